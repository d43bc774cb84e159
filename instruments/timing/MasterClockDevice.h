#pragma once
// The master clock card device: at a fixed interval compares the GPS second of
// a GPS-disciplined clock card (through the maker's library) with the
// program's clock, records rate, lock state and correction as a five-channel
// status line, and on request publishes the correction so that the real-time
// serial driver's clock follows GPS time.
//
// Threads: Start, Configure, the settings and the destructor run on the UI
// thread. The polling thread computes under the device's record lock and
// signals each client's new-status event; clients read the status line under
// the same lock on the processing thread and display pumps. The polling thread
// stops on its stop event and is joined.
#include "devices/Device.h"
#include "devices/DeviceClient.h"
#include "drivers/mcrtime/McrTimeApi.h"
#include "platform/DynLib.h"
#include "platform/Sync.h"
#include "platform/TimeStamp.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

// Seconds of a card date for differences only, modulo 2^32: a year above 80
// gains 1900, others 2000 (four-digit years on both sides keep differences).
std::uint32_t McrDateToSeconds(int year, int month, int day, int hour, int minute, int second);

// One comparison of the card's second with the PC clock.
struct MasterClockInputs
{
    McrTime card;
    int gpsLock = 0;
    double frequency = 1e6;        // counter ticks per second
    std::int64_t referenceCount = 0; // the serial driver clock's time base
    std::int64_t baseTime = 0;       // 100 ns since 1601 at referenceCount
    TimeStamp now;                   // GetTimeStamp, for its zone fields
};

struct MasterClockState
{
    std::uint32_t previousSecond = 0;
    bool havePrevious = false;
    std::int64_t previousCount = 0;
    int intervalSeconds = 1;
};

struct MasterClockResult
{
    double rate = 0;    // relative counter rate error
    int status = 0;     // 1 with GPS lock
    int correctionMs = 0;
    TimeStamp cardStamp; // the PC time of the card's second
};

MasterClockResult ComputeMasterClock(const MasterClockInputs& in, MasterClockState& state);

class CMasterClockDevice : public CDevice
{
    DECLARE_SERIAL(CMasterClockDevice)

public:
    CMasterClockDevice();
    ~CMasterClockDevice() override;

    void Serialize(CArchive& ar) override;
    void CheckQuality(double time, int count, const double* values) override;
    CDeviceClient* CreateDeviceClient(int minIntervalMs) override;
    int Start() override;
    int Configure() override;
    int GetDescription(std::string& text) override;
    int GetShortDescription(std::string& text) override;
    int ParseString(const char* line, double time, CSampleRing* ring, int length) override;
    int GetChannelName(int index, std::string& text) override;
    int PortSettingDialog() override { return 1; }

    bool IsLibraryAvailable() const { return m_libraryAvailable; }
    // One poll as the thread makes it (tests call it directly); false when
    // the serial driver's time base or the record lock was not there.
    bool Poll();
    // The status line and card stamp under the record lock (clients).
    bool ReadStatus(std::string& text, TimeStamp& stamp, DWORD lockMs);
    std::string GetDriverVersionText();
    std::string GetHwSignature();

    int m_intervalSeconds = 1;             // changed only while the thread is stopped
    std::atomic<int> m_useCorrection{0};   // read by the processing thread too

private:
    void PollingThread();
    // Stops the thread if it runs (Configure restarts it through Start).
    void StopPolling();

    std::string m_statusText;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    CEvent m_stopEvent{false, false};
    std::atomic<int> m_timeBaseSet{0};
    MasterClockState m_state;
    TimeStamp m_lastCardStamp;
    HMODULE m_library = nullptr;
    McrGetHwStatusFn m_getHwStatus = nullptr;
    McrGetTimeFn m_getTime = nullptr;
    McrGetDriverVersionFn m_getDriverVersion = nullptr;
    McrGetHwSignatureFn m_getHwSignature = nullptr;
    bool m_libraryAvailable = false;
};

class CMasterClockClient : public CDeviceClient
{
public:
    ~CMasterClockClient() override = default;
    int ReadString(std::string& line, double* time) override;
    int GetStringTimeFormatted(std::string& line, double* time = nullptr) override;
    int ProcessData(CSampleRing* ring) override;
    // A new status line is there.
    void WakeUp() override { m_newStatus.Set(); }

private:
    CEvent m_newStatus{false, false};
    TimeStamp m_lastStamp;
};
