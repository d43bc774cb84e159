#pragma once
// An analog-input board as a survey device: up to 16 channels in volts, sampled
// at a fixed interval by its CAnalog. It has no port; its readers take scan
// records from the board's ring through CAnalogDeviceClient.
//
// Threads: Start, Configure, Serialize and destruction run on the UI thread.
// The board writes its ring on its own notification thread. Each client reads
// on its owner's thread (processing thread, display pumps, data-file writer):
// a read takes the device mutex, a wait for the next record does not, so one
// idle reader never holds up the others.
#include "devices/Device.h"
#include "devices/DeviceClient.h"
#include "instruments/analog/Analog.h"

#include <string>

class CAnalogDevice : public CDevice
{
    DECLARE_SERIAL(CAnalogDevice)

public:
    CAnalogDevice();
    ~CAnalogDevice() override;

    void Serialize(CArchive& ar) override;
    CDeviceClient* CreateDeviceClient(int minIntervalMs) override;
    int Start() override;
    int Configure() override;
    int GetDescription(std::string& text) override;
    int GetShortDescription(std::string& text) override;
    int ParseAnalogBlock(const void* block, CSampleRing* ring) override;
    // No port, so no port settings dialog to accept.
    int PortSettingDialog() override { return 0; }

    CAnalog* GetAnalog() const { return m_analogBoard; }
    // The board's answer to a channel-count query, as the mode text shows it.
    static std::string ModeText(int channels);

    int m_analogVersion = 2;
    int m_deviceNumber = 0;   // 0..3
    double m_samplingTime = 1.0; // s
    int m_gainIndex = 0;      // 0..7

private:
    void SetSamplingTime(double seconds);
};

class CAnalogDeviceClient : public CDeviceClient
{
    DECLARE_SERIAL(CAnalogDeviceClient)

public:
    CAnalogDeviceClient() = default;
    ~CAnalogDeviceClient() override;

    void Serialize(CArchive& ar) override;
    int Attach(CDevice* device) override;
    int ReadString(std::string& line, double* time) override;
    int GetBufferFill() override;
    int GetPendingBytes() override;
    double GetLineDelay() override;
    // The device's line of the raw data file; the record is consumed.
    int GetStringTimeFormatted(std::string& line, double* time = nullptr) override;
    int ProcessData(CSampleRing* ring) override;
    void WakeUp() override;
    void WaitForData(DWORD ms) override;

    // The next record, waiting up to waitMs for one; 1 with it, else 0.
    int ReadRecord(AnalogRecord& record, DWORD waitMs = 1000);
    CAnalogClient* GetAnalogClient() const { return m_analogClient; }

private:
    int m_clientVersion = 1;
    AnalogRecord m_record{};
    CAnalogClient* m_analogClient = nullptr;
};

// The data-file line of one scan: 16 values, its local time with milliseconds, CR LF.
std::string FormatAnalogLine(const AnalogRecord& record);
