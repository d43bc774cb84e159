#pragma once
// Events and locks in place of the Win32 kernel objects.
#include "WinTypes.h"

#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

// A Win32 critical section is re-entrant; code that relies on that uses this.
using CCriticalSection = std::recursive_mutex;
#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer does not follow pthread_mutex_clocklock, which the standard
// timed mutexes take: it would report every timed lock as never taken and
// miss the races behind it. A polled try_lock keeps its view whole.
template <class M>
class CPolledTimedMutex
{
public:
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }
    template <class R, class P>
    bool try_lock_for(const std::chrono::duration<R, P>& d)
    {
        return try_lock_until(std::chrono::steady_clock::now() + d);
    }
    template <class C, class D>
    bool try_lock_until(const std::chrono::time_point<C, D>& t)
    {
        while (!m_mutex.try_lock()) {
            if (C::now() >= t)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return true;
    }

private:
    M m_mutex;
};
using CTimedMutex = CPolledTimedMutex<std::recursive_mutex>;
using CPlainTimedMutex = CPolledTimedMutex<std::mutex>;
#else
// Mutexes taken with a time-out (WaitForSingleObject on a mutex).
using CTimedMutex = std::recursive_timed_mutex;
using CPlainTimedMutex = std::timed_mutex;
#endif

// Manual- or auto-reset event. Wait returns WAIT_OBJECT_0 or WAIT_TIMEOUT.
class CEvent
{
public:
    explicit CEvent(bool manualReset = false, bool initialState = false);
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Set();
    void Reset();
    // Auto-reset events wake exactly one waiter and clear themselves.
    DWORD Wait(DWORD timeoutMs = INFINITE);
    bool IsSet() const;

    // WaitForMultipleObjects with bWaitAll = FALSE: WAIT_OBJECT_0 + index of the
    // first signalled event (lowest index wins), or WAIT_TIMEOUT.
    static DWORD WaitAny(const std::vector<CEvent*>& events, DWORD timeoutMs = INFINITE);
    static DWORD WaitAny(std::initializer_list<CEvent*> events, DWORD timeoutMs = INFINITE)
    {
        return WaitAny(std::vector<CEvent*>(events), timeoutMs);
    }

    struct Waiter;

private:
    bool TryConsume();
    void AddWaiter(Waiter* w);
    void RemoveWaiter(Waiter* w);

    const bool m_manual;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_state;
    std::vector<Waiter*> m_waiters;
};

// Scoped timed lock of a mutex: true when it was taken within the time-out.
template <class M>
class CTimedLock
{
public:
    CTimedLock(M& m, DWORD timeoutMs) : m_mutex(m)
    {
        if (timeoutMs == INFINITE) {
            m_mutex.lock();
            m_locked = true;
        } else {
            // A free mutex is taken without reading the clock the time-out needs:
            // the engine locks once for every entry it drains.
            m_locked = m_mutex.try_lock() || m_mutex.try_lock_for(std::chrono::milliseconds(timeoutMs));
        }
    }
    ~CTimedLock()
    {
        if (m_locked)
            m_mutex.unlock();
    }
    CTimedLock(const CTimedLock&) = delete;
    CTimedLock& operator=(const CTimedLock&) = delete;
    bool Locked() const { return m_locked; }

private:
    M& m_mutex;
    bool m_locked = false;
};
