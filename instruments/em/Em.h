#pragma once
// The electromagnetic conductivity meters on a serial port: the EM31 sends its
// readings by itself; the EM61 is polled, one "A" per sampling time after its
// initialisation string, and answers each poll with one record.
//
// Threads: settings, Start, Configure, Destroy and Serialize belong to the UI
// thread. ParseString runs on the processing thread and display pumps and
// keeps no state. The EM61 poll timer's thread only writes to the link; Start
// and Destroy stop it and wait for a running tick.
#include "devices/SerialDevice.h"
#include "platform/PeriodicTimer.h"

#include <atomic>
#include <memory>
#include <string>

class CEm31 : public CSerialDevice
{
    DECLARE_SERIAL(CEm31)

public:
    CEm31();
    ~CEm31() override;
    void Serialize(CArchive& ar) override;
    int ParseString(const char* line, double time, CSampleRing* ring, int length) override;
    int GetChannelName(int index, std::string& text) override;
};

class CEm61 : public CSerialDevice
{
    DECLARE_SERIAL(CEm61)

public:
    CEm61();
    ~CEm61() override;
    void Serialize(CArchive& ar) override;
    int Destroy() override;
    int Start() override;
    int Configure() override;
    int ParseString(const char* line, double time, CSampleRing* ring, int length) override;
    int GetChannelName(int index, std::string& text) override;

    // One tick of the poll timer: "A" to the instrument.
    void OnPollTimer();
    bool IsPolling() const { return m_timerId.load() != 0; }
    // Tests: the poll timer's clock and the pauses of Start.
    void SetTimerClock(ITimerClock* clock) { m_timerClock = clock; }
    void SetStartPauses(int settleMs, int charMs)
    {
        m_settleMs = settleMs;
        m_charMs = charMs;
    }

    std::string m_initString = "HX";
    double m_samplingTime = 1.0;
    double m_batteryWarning = 11.0;

private:
    void StopPolling();

    std::atomic<int> m_timerId{0};
    std::atomic<int> m_idle{1};
    std::unique_ptr<CPeriodicTimer> m_timer;
    ITimerClock* m_timerClock = nullptr;
    int m_settleMs = 2000;
    int m_charMs = 30;
};

// The EM31 range index of a line's second character (0 to 3).
int Em31RangeIndex(char c);
// The EM61 scales of a range code; false for a code without scales.
bool Em61RangeScales(int code, double& upper, double& lower);
