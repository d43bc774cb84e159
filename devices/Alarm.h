#pragma once
// A device's data-flow alarm: up to three warning lines, shown in a small
// window, and a watchdog that warns when the device's samples stop arriving.
// The alarm itself is headless; the window is a view the application installs.
//
// Threads: SetLastDataTime, SetText and ShowAlarm may run on any thread (the
// processing thread, the quality checks, the watchdog's timer thread); the
// lines are guarded by m_textMutex, the two times by m_watchdogMutex, each
// waited for at most 100 ms (a time-out skips the step). Create, StartWatchdog,
// StopWatchdog, OnOk and the destructor run on the UI thread; StopWatchdog
// waits for a running tick.
#include "platform/PeriodicTimer.h"
#include "platform/Sync.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class CAlarm;
class CDevice;

// The alarm's window. SetVisible may be called from any thread: the view
// carries it over to the UI thread. The view reads the lines through
// CAlarm::GetLines and answers OK through CAlarm::OnOk.
class IAlarmView
{
public:
    virtual ~IAlarmView() = default;
    virtual void SetVisible(bool visible, bool beep) = 0;
};
// Makes the window of an alarm (UI thread); without a factory alarms have none.
using AlarmViewFactory = std::function<IAlarmView*(CAlarm* alarm)>;
void SetAlarmViewFactory(AlarmViewFactory factory);
// The clock of the watchdogs made from now on (null: the steady clock).
void SetAlarmTimerClock(ITimerClock* clock);

class CAlarm
{
public:
    static constexpr std::size_t MAX_LINE = 199;

    // A device's alarm; null for an alarm that belongs to no device (the
    // interpolator's), which shows like any other.
    explicit CAlarm(CDevice* device);
    ~CAlarm();
    CAlarm(const CAlarm&) = delete;
    CAlarm& operator=(const CAlarm&) = delete;

    // Empties the lines and makes the (hidden) window.
    void Create();
    // Each given line is copied (cut to 199 bytes), each null line emptied;
    // nothing once its device is gone.
    void SetText(const char* line1, const char* line2, const char* line3);
    // While visible, the number of non-empty lines; 0 while hidden.
    int CountLines() const;
    // show 1: empties the lines and shows the window; 0 hides it. Only with a
    // survey open, outside playback, not once its device is gone (Unbind), not
    // for an event-mark device, and not while closing.
    void ShowAlarm(int show);
    void SetLastDataTime(double timeMs);
    // Period and first delay: "TimerCheckInterval". 1 when the timer runs.
    int StartWatchdog();
    void StopWatchdog();

    // The window's refresh: false when the lines are busy (skip this tick).
    bool GetLines(std::string lines[3]) const;
    // The window's OK button: the device's data error is cleared, the window hides.
    void OnOk();
    // The window was closed without OK.
    void OnCancel() { SetVisible(false, false); }

    void SetClosing() { m_closing = true; }
    void ClearClosing() { m_closing = false; }
    bool IsClosing() const { return m_closing; }
    // Waits for a SetText made while closing.
    DWORD WaitClosed(DWORD ms) { return m_closingEvent.Wait(ms); }
    bool IsVisible() const { return m_visible; }
    bool IsWatchdogRunning() const { return m_timer.IsRunning(); }
    void Unbind()
    {
        m_unbound = true;
        m_device = nullptr;
    }
    CDevice* GetDevice() const { return m_device; }
    int GetTicks() const { return m_ticks; }
    int IsFlowStopped() const { return m_flowStopped; }

private:
    void Tick();
    void SetVisible(bool visible, bool beep);

    std::atomic<bool> m_closing{false};
    CEvent m_closingEvent{false, false};
    std::string m_lines[3];
    mutable CTimedMutex m_textMutex;
    CTimedMutex m_watchdogMutex;
    double m_lastDataTime = 0;
    double m_previousTime = 0;
    int m_byteTicks = 0; // ticks in a row in which the device's bytes came (watchdog thread)
    CPeriodicTimer m_timer;
    std::atomic<int> m_ticks{0};
    std::atomic<int> m_flowStopped{0};
    std::atomic<bool> m_visible{false};
    std::atomic<CDevice*> m_device;
    std::atomic<bool> m_unbound{false};   // the device it was made for is gone
    std::unique_ptr<IAlarmView> m_view;
};
