#pragma once
// Event marks from hardware and from instruments: the TTL event-mark device
// counts pulses of a parallel port or the time card's event input through its
// link CTTLMark; the serial event-mark device takes the mark from a numeric
// field of each line. Both keep their current mark in the program-wide tables
// that the raw data files, the interpolator and the chart printer show.
//
// Threads: Start, Configure and the settings run on the UI thread while the
// device is stopped. CTTLMark::OnEvent runs on the link's event thread;
// CSerialEventMark::ParseString on the processing thread and display pumps,
// UpdateMark on the data-file writer thread; both touch only the mark tables
// (atomic entries).
#include "devices/recording/DataFileWriter.h"
#include "devices/links/Interrupt.h"
#include "devices/SerialDevice.h"

class CTTLMark : public CInterrupt
{
public:
    ~CTTLMark() override;
    void OnEvent(const TimeStamp* stamp) override;

    unsigned m_holdoffMs = 0;
    int m_increment = 1;
    int m_reset = 1;
    int m_startCount = 0;
    int m_portChoice = 0;
    int m_interruptNumber = 7;
    int m_portAddress = 888;
    int m_tableIndex = -1;
    double m_lastMarkTime = 0; // seconds
    long m_markNumber = 0;
};

class CEventMarkDevice : public CSerialDevice
{
    DECLARE_SERIAL(CEventMarkDevice)

public:
    CEventMarkDevice();
    ~CEventMarkDevice() override;

    void Serialize(CArchive& ar) override;
    int Start() override;
    int Configure() override;
    int GetDescription(std::string& text) override;
    int GetShortDescription(std::string& text) override;
    int GetChannelName(int index, std::string& text) override;

    int m_holdoffMs = 200;
    int m_increment = 1;
    int m_reset = 1;
    int m_startCount = 0;
    int m_portChoice = 0; // LPT1, LPT2, LPT3
    int m_interruptNumber = 7;
    int m_portAddress = 888;
};

class CSerialEventMark : public CSerialDevice, public IRecordMarkDevice
{
    DECLARE_SERIAL(CSerialEventMark)

public:
    CSerialEventMark();
    ~CSerialEventMark() override;

    void Serialize(CArchive& ar) override;
    int Configure() override;
    int GetShortDescription(std::string& text) override;
    int ParseString(const char* line, double time, CSampleRing* ring, int length) override;
    // The table update of ParseString without a sample (data-file writer).
    void UpdateMark(const std::string& line) override;

    int GetFieldNumber() const { return m_fieldNumber; }
    void SetFieldNumber(int n) { m_fieldNumber = n; }

private:
    // The field-number-th number of the line; false when the line has fewer
    // numbers or the field number is below 1.
    bool FindMark(const char* line, double& value) const;

    int m_fieldNumber = 1;
};
