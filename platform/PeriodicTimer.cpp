/*
 * Runs a callback on a thread of its own at absolute deadlines taken from a replaceable clock.
 * Start fixes the first deadline and hands it to Run, which waits, calls back and moves the
 * deadline on until m_stop is set or a one-shot has fired. Stopping sets m_stop under m_mutex,
 * notifies m_cv and then joins, except in the callback, where the thread would wait for itself.
 * With the manual clock, a test calls WaitForSleepers before each Advance so that the timers are
 * already waiting.
 */
#include "PeriodicTimer.h"

#include "Threads.h"
#include "Trace.h"

#include <exception>

namespace {

class CSteadyTimerClock : public ITimerClock
{
public:
    time_point Now() override { return std::chrono::steady_clock::now(); }
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                   const std::function<bool()>& stopped) override
    {
        return !cv.wait_until(lock, deadline, stopped);
    }
};

} // namespace

ITimerClock& SteadyTimerClock()
{
    static CSteadyTimerClock clock;
    return clock;
}

ITimerClock::time_point CManualTimerClock::Now()
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

bool CManualTimerClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                  time_point deadline, const std::function<bool()>& stopped)
{
    // An iterator, not the value, so that each waiter removes its own entry even when several
    // share a deadline.
    std::multiset<time_point>::iterator mine;
    {
        std::lock_guard own(m_mutex);
        mine = m_deadlines.insert(deadline);
    }
    m_changed.notify_all();
    bool reached = false;
    // Polls the clock: Advance does not know the waiters' condition variables.
    for (;;) {
        // Tested before the deadline, so a stop wins over a tick due at the same moment.
        if (stopped())
            break;
        {
            std::lock_guard own(m_mutex);
            if (m_now >= deadline) {
                reached = true;
                break;
            }
        }
        cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    {
        std::lock_guard own(m_mutex);
        m_deadlines.erase(mine);
    }
    m_changed.notify_all();
    return reached;
}

void CManualTimerClock::Advance(std::chrono::milliseconds by)
{
    {
        std::lock_guard lock(m_mutex);
        m_now += by;
    }
    m_changed.notify_all();
}

bool CManualTimerClock::WaitForSleepers(int count, DWORD timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        int ahead = 0;
        // Counts only deadlines strictly after m_now: a waiter whose time has come but whose entry
        // is still listed is not asleep.
        for (auto it = m_deadlines.upper_bound(m_now); it != m_deadlines.end(); ++it)
            ++ahead;
        return ahead >= count;
    });
}

CPeriodicTimer::CPeriodicTimer(ITimerClock* clock) : m_clock(clock ? *clock : SteadyTimerClock()) {}

CPeriodicTimer::~CPeriodicTimer() { Stop(); }

bool CPeriodicTimer::Start(DWORD dueMs, DWORD periodMs, Callback callback)
{
    if (m_threadId.load() == std::this_thread::get_id())
        return false;
    std::lock_guard control(m_controlMutex);
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    Join();
    // Cleared only after the old thread has ended, or that thread could miss its stop and run on.
    m_stop = false;
    // Set before the thread exists: a one-shot that fires at once clears it, and setting it later
    // would undo that.
    m_running = true;
    try {
        // the first deadline counts from now, not from when the thread gets going
        const auto first = m_clock.Now() + std::chrono::milliseconds(dueMs);
        m_thread = std::thread(&CPeriodicTimer::Run, this, first, periodMs, std::move(callback));
    } catch (const std::exception& e) {
        m_running = false;
        Trace("CPeriodicTimer::Start: no thread: %s\n", e.what());
        return false;
    }
    return true;
}

void CPeriodicTimer::Stop()
{
    {
        // under the wait's lock, so the timer cannot miss the notification
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_threadId.load() == std::this_thread::get_id())
        return; // the thread ends when the callback returns
    std::lock_guard control(m_controlMutex);
    Join();
}

void CPeriodicTimer::Join()
{
    // A thread that ended by itself is still joinable, and assigning to a joinable std::thread
    // would terminate the program.
    if (m_thread.joinable())
        m_thread.join();
    m_running = false;
}

void CPeriodicTimer::Run(ITimerClock::time_point deadline, DWORD periodMs, Callback callback)
{
    m_threadId = std::this_thread::get_id();
    if (m_priority != THREAD_PRIORITY_NORMAL)
        SetCurrentThreadPriority(m_priority);
    const std::chrono::milliseconds period(periodMs);
    for (;;) {
        {
            // m_mutex is held for the wait only, so that the callback can call Stop, which locks
            // it.
            std::unique_lock lock(m_mutex);
            if (!m_clock.WaitUntil(lock, m_cv, deadline, [this] { return m_stop.load(); }))
                break;
        }
        if (m_stop)
            break;
        try {
            callback();
        } catch (const std::exception& e) {
            Trace("CPeriodicTimer: callback failed: %s\n", e.what());
        } catch (...) {
            Trace("CPeriodicTimer: callback failed\n");
        }
        if (periodMs == 0 || m_stop)
            break;
        deadline += period;
        // A callback that overran by a whole period or more: one late tick now,
        // the missed ones are dropped, the phase is kept.
        const auto now = m_clock.Now();
        // With period 100, a tick due at 100 whose callback returns at 450 has its next deadline
        // at 200; 250 / 100 = 2 moves it to 400, which fires at once, and 500 follows.
        if (now - deadline >= period)
            deadline += period * ((now - deadline) / period);
    }
    m_threadId = std::thread::id();
    m_running = false;
}
