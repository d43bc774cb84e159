#pragma once
// Scoped wait-and-release of a mutex that may not exist yet.
#include "platform/Sync.h"

class CMutexLock
{
public:
    // Waits without limit; a null mutex is not waited on.
    explicit CMutexLock(CTimedMutex* mutex) : m_mutex(mutex)
    {
        if (m_mutex) {
            m_mutex->lock();
            m_acquired = 1;
        }
    }
    ~CMutexLock()
    {
        if (m_acquired)
            m_mutex->unlock();
    }
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

    int IsAcquired() const { return m_acquired; }

private:
    CTimedMutex* m_mutex;
    int m_acquired = 0;
};
