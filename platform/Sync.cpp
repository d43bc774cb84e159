#include "Sync.h"

#include <algorithm>
#include <chrono>

struct CEvent::Waiter
{
    std::mutex m;
    std::condition_variable cv;
    bool signalled = false;
};

CEvent::CEvent(bool manualReset, bool initialState) : m_manual(manualReset), m_state(initialState) {}

CEvent::~CEvent() = default;

void CEvent::Set()
{
    std::lock_guard lock(m_mutex);
    m_state = true;
    if (m_manual)
        m_cv.notify_all();
    else
        m_cv.notify_one();
    for (Waiter* w : m_waiters) {
        std::lock_guard wl(w->m);
        w->signalled = true;
        w->cv.notify_one();
    }
}

void CEvent::Reset()
{
    std::lock_guard lock(m_mutex);
    m_state = false;
}

bool CEvent::IsSet() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

bool CEvent::TryConsume()
{
    std::lock_guard lock(m_mutex);
    if (!m_state)
        return false;
    if (!m_manual)
        m_state = false;
    return true;
}

void CEvent::AddWaiter(Waiter* w)
{
    std::lock_guard lock(m_mutex);
    m_waiters.push_back(w);
}

void CEvent::RemoveWaiter(Waiter* w)
{
    std::lock_guard lock(m_mutex);
    m_waiters.erase(std::remove(m_waiters.begin(), m_waiters.end(), w), m_waiters.end());
}

DWORD CEvent::Wait(DWORD timeoutMs)
{
    std::unique_lock lock(m_mutex);
    auto ready = [this] { return m_state; };
    if (timeoutMs == INFINITE)
        m_cv.wait(lock, ready);
    else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return WAIT_TIMEOUT;
    if (!m_manual)
        m_state = false;
    return WAIT_OBJECT_0;
}

DWORD CEvent::WaitAny(const std::vector<CEvent*>& events, DWORD timeoutMs)
{
    if (events.size() == 1 && events[0])
        return events[0]->Wait(timeoutMs);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Waiter w;
    for (CEvent* e : events)
        if (e)
            e->AddWaiter(&w);
    DWORD result = WAIT_TIMEOUT;
    for (;;) {
        {
            std::lock_guard wl(w.m);
            w.signalled = false;
        }
        bool found = false;
        for (size_t i = 0; i < events.size() && !found; ++i)
            if (events[i] && events[i]->TryConsume()) {
                result = WAIT_OBJECT_0 + static_cast<DWORD>(i);
                found = true;
            }
        if (found)
            break;
        std::unique_lock wl(w.m);
        if (timeoutMs == INFINITE) {
            w.cv.wait(wl, [&] { return w.signalled; });
        } else if (!w.cv.wait_until(wl, deadline, [&] { return w.signalled; })) {
            break;
        }
    }
    for (CEvent* e : events)
        if (e)
            e->RemoveWaiter(&w);
    return result;
}
