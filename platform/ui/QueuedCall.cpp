/*
 * Hands every caller the same mutex, built on first use.
 */
#include "QueuedCall.h"

std::mutex& QueuedCallHandOverLock()
{
    static std::mutex lock;
    return lock;
}
