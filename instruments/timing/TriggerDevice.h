#pragma once
// The counter-board trigger device: makes a counter/timer board generate a
// periodic trigger pulse train for other instruments once every device of the
// survey runs, and records the time of every pulse as a sample of value 0.
//
// Threads: Start, Remove, Configure and the settings belong to the UI thread;
// ParseString runs on the processing thread and display pumps and only reads.
// The trigger thread reads the survey's device list under its lock and
// issues the board requests; Remove and the destructor stop it (flag and
// event) and join it.
#include "devices/recording/DataFileWriter.h"
#include "devices/Device.h"
#include "platform/Sync.h"

#include <atomic>
#include <thread>

class CTriggerDevice : public CDevice, public ITriggerSyncDevice
{
    DECLARE_SERIAL(CTriggerDevice)

public:
    CTriggerDevice();
    ~CTriggerDevice() override;

    void Serialize(CArchive& ar) override;
    int Remove() override;
    CDeviceClient* CreateDeviceClient(int minIntervalMs) override;
    int Start() override;
    int Configure() override;
    int GetDescription(std::string& text) override;
    int GetShortDescription(std::string& text) override;
    int ParseString(const char* line, double time, CSampleRing* ring, int length) override;
    int GetReplayChannel() override;
    int PortSettingDialog() override { return 1; }

    int IsLoggingSynchronizedWithTrigger() const override { return m_synchronize; }
    // Waits for the trigger thread; true when it has ended (tests).
    bool WaitTriggerThread(DWORD ms) { return m_threadDone.Wait(ms) == WAIT_OBJECT_0; }
    // Tests shorten the thread's pauses (1 s, 500 ms) by this factor.
    static void SetPauseScale(double scale);

    int m_synchronize = 0;
    int m_filterMode = 0;
    double m_tolerance = 1.0;
    int m_counter = 1;
    int m_durationMs = 1;
    int m_periodMs = 100;

private:
    void TriggerThread();
    // False when the device is being stopped.
    bool Pause(int ms);
    void Alarm(const char* text);
    void StopTriggerThread();
    bool AllDevicesReady();
    void StartPulses();

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    CEvent m_stopEvent{true, false};
    CEvent m_threadDone{true, true};
};

// The five int32 of the pulse-generator request.
void MakePulseRequest(int counter, int periodMs, int durationMs, int start, std::int32_t out[5]);
