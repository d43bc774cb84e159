#pragma once
// Instruments whose lines carry a few numbers: cable counter, speedometer
// (fed by the counter-board link), two-axis tilt sensor, the three-coil
// Helvo 12 EM instrument and the ORE TrackPoint acoustic positioning system.
//
// Threads: Start, Configure and the settings belong to the UI thread while the
// device is stopped; ParseString runs on the processing thread and every
// display pump and keeps no state between calls.
#include "devices/SerialDevice.h"

#include <atomic>

class CSerialDeviceClient;

// Cable-length unit scales to metres.
constexpr double CABLE_SCALE_METRES = 1.0;
constexpr double CABLE_SCALE_FEET = 0.3048;
constexpr double CABLE_SCALE_FATHOMS = 1.8288;

class CCableDevice : public CSerialDevice
{
    DECLARE_SERIAL(CCableDevice)

public:
    CCableDevice();
    void Serialize(CArchive& ar) override;
    int Configure() override;
    int GetShortDescription(std::string& text) override;
    int ParseString(const char* line, double time, CSampleRing* ring, int length) override;
    int GetChannelCount() const override { return 1; }
    int GetChannelName(int index, std::string& text) override;

    // 0 metres, 1 feet, 2 fathoms; another value keeps the scale.
    void SetUnits(int units);
    int GetUnits() const { return m_units; }
    double GetScale() const { return m_scale; }
    // The cable-length field (counted from 1) is kept as the channel count.
    int GetFieldNumber() const { return m_channelCount; }
    void SetFieldNumber(int k) { m_channelCount = k; }

private:
    double m_scale = CABLE_SCALE_METRES;
    int m_units = 0;
};

class CSpeedDevice : public CSerialDevice
{
    DECLARE_SERIAL(CSpeedDevice)

public:
    CSpeedDevice();
    void Serialize(CArchive& ar) override;
    int Start() override;
    int Configure() override;
    int GetDescription(std::string& text) override;
    int GetShortDescription(std::string& text) override;

    double m_scale = 1.0;
    int m_pollingMs = 100;
    int m_counterIndex = 0;
};

class CTiltMeter : public CSerialDevice
{
    DECLARE_SERIAL(CTiltMeter)

public:
    CTiltMeter();
    void Serialize(CArchive& ar) override;
    int Configure() override;
    int ParseString(const char* line, double time, CSampleRing* ring, int length) override;
};

class CHelvo12Device : public CSerialDevice
{
    DECLARE_SERIAL(CHelvo12Device)

public:
    CHelvo12Device();
    // The survey wizard's systems 7, 8 and 9 have 1, 2 and 3 coils.
    CHelvo12Device(int portIndex, int baudIndex, int systemIndex, const std::string& alias);
    void Serialize(CArchive& ar) override;
    int Configure() override;
    int GetShortDescription(std::string& text) override;
    int ParseString(const char* line, double time, CSampleRing* ring, int length) override;
};

class COre : public CSerialDevice
{
    DECLARE_SERIAL(COre)

public:
    COre();
    ~COre() override;
    void Serialize(CArchive& ar) override;
    int Configure() override;
    int GetShortDescription(std::string& text) override;
};

// The simple record of a serial instrument: version 1, then the serial device's record.
void SerializeVersionOne(CArchive& ar, CSerialDevice& device);
// One sample of count values at time into the ring; false when the record cannot hold them.
bool PushValues(CSampleRing* ring, const double* values, int count, double time);

// The client's last line: 1 with the text and its length + 1, the client's
// line emptied; 0 when the client holds none.
int ReadDeviceClientLine(std::string& buffer, int& length, CSerialDeviceClient* client);
// Degrees of one 16-bit two's-complement tilt value: -32768 is -90, 32767 is +90.
double TiltDegrees(std::int16_t v);
