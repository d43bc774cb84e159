/*
 * Turns Windows-style thread priorities into Linux scheduling for the calling thread. High ones
 * try SCHED_FIFO first; when that is refused, and for the others, an offset is added to the main
 * thread's nice value and the sum is set on this thread alone.
 */
#include "Threads.h"

#include "Trace.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The thresholds run from high to low, so a value between two constants takes the lower one's
// result: 5 gives -10, -3 gives 19.
int NiceFor(int priority)
{
    if (priority >= THREAD_PRIORITY_TIME_CRITICAL)
        return -15;
    if (priority >= THREAD_PRIORITY_HIGHEST)
        return -10;
    if (priority >= THREAD_PRIORITY_ABOVE_NORMAL)
        return -5;
    if (priority >= THREAD_PRIORITY_NORMAL)
        return 0;
    if (priority >= THREAD_PRIORITY_BELOW_NORMAL)
        return 5;
    if (priority >= THREAD_PRIORITY_LOWEST)
        return 10;
    return 19;
}


} // namespace

bool SetCurrentThreadPriority(int priority)
{
    const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
    if (priority >= THREAD_PRIORITY_HIGHEST) {
        sched_param sp{};
        // Linux gives 1 to 99 here, so time-critical gets 1 + 98 / 2 = 50 and highest 1 + 98 / 3 =
        // 33.
        const int lo = sched_get_priority_min(SCHED_FIFO), hi = sched_get_priority_max(SCHED_FIFO);
        // leave room above us for the kernel's own real-time threads
        sp.sched_priority = priority >= THREAD_PRIORITY_TIME_CRITICAL ? lo + (hi - lo) / 2 : lo + (hi - lo) / 3;
        const int rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
        if (rc == 0)
            return true;
        Trace("SetCurrentThreadPriority: SCHED_FIFO refused (%s), using nice\n", std::strerror(rc));
    } else {
        // back to the time-sharing class in case the thread was real-time before
        sched_param sp{};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &sp);
    }
    // relative to the main thread, as Windows priorities are relative to the process class
    errno = 0;
    int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    // -1 is also a valid nice value; only errno, cleared before the call, tells a failure.
    if (base == -1 && errno != 0)
        base = 0;
    int nice = base + NiceFor(priority);
    // A base of 10 with idle's 19 gives 29, cut to 19.
    nice = nice < -20 ? -20 : nice > 19 ? 19 : nice;
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0) {
        Trace("SetCurrentThreadPriority: nice %d refused (%s)\n", nice, std::strerror(errno));
        return false;
    }
    return true;
}

// Changes the whole process, not just the calling thread.
void SetNumericLocaleC() { std::setlocale(LC_NUMERIC, "C"); }

