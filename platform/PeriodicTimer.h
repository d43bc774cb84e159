#pragma once
// Periodic and one-shot timers, one thread per timer, in place of multimedia
// timers and timer queues. Deadlines are absolute on a monotonic clock, so a slow
// callback does not shift later ticks; ticks missed while a callback overran are
// skipped, keeping the phase. A callback may stop its own timer; stopping from
// any other thread waits for a running callback to finish.
#include "WinTypes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

class ITimerClock
{
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~ITimerClock() = default;
    virtual time_point Now() = 0;
    // Called with `lock` held (the lock of `cv`): waits until the clock reaches
    // `deadline` or `stopped()` is true. True when the deadline was reached.
    virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                           const std::function<bool()>& stopped) = 0;
};

// The steady clock; the default of every timer.
ITimerClock& SteadyTimerClock();

// A clock that moves only when told to, for tests.
class CManualTimerClock : public ITimerClock
{
public:
    time_point Now() override;
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                   const std::function<bool()>& stopped) override;

    void Advance(std::chrono::milliseconds by);
    // True once `count` waiters sleep towards a deadline still ahead, within the
    // real time-out: the timers have caught up with the clock.
    bool WaitForSleepers(int count, DWORD timeoutMs = 5000);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    time_point m_now{std::chrono::hours(1)};
    std::multiset<time_point> m_deadlines;
};

class CPeriodicTimer
{
public:
    using Callback = std::function<void()>;

    explicit CPeriodicTimer(ITimerClock* clock = nullptr);
    ~CPeriodicTimer(); // stops; must not be destroyed from its own callback
    CPeriodicTimer(const CPeriodicTimer&) = delete;
    CPeriodicTimer& operator=(const CPeriodicTimer&) = delete;

    // First tick after dueMs, then every periodMs; periodMs 0 makes it one-shot.
    // A running timer is stopped first. False when the thread cannot start, or
    // when called from the timer's own callback.
    bool Start(DWORD dueMs, DWORD periodMs, Callback callback);
    bool Start(DWORD periodMs, Callback callback) { return Start(periodMs, periodMs, std::move(callback)); }
    bool StartOneShot(DWORD delayMs, Callback callback) { return Start(delayMs, 0, std::move(callback)); }

    // From the callback: no further tick, returns at once. From elsewhere: waits
    // until a running callback has returned and the thread has ended.
    void Stop();
    bool IsRunning() const { return m_running; }
    // Priority of the timer thread (THREAD_PRIORITY_*), applied when it starts.
    void SetPriority(int priority) { m_priority = priority; }

private:
    void Run(ITimerClock::time_point deadline, DWORD periodMs, Callback callback);
    void Join();

    ITimerClock& m_clock;
    std::mutex m_controlMutex; // serialises Start and Stop from outside
    std::mutex m_mutex;        // the wait's lock
    std::condition_variable m_cv;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};
    std::atomic<int> m_priority{0};
    std::atomic<std::thread::id> m_threadId{};
    std::thread m_thread;
};
