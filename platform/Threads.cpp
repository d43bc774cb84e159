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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

bool SetCurrentThreadPriority(int priority)
{
    const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
    if (priority >= THREAD_PRIORITY_HIGHEST) {
        sched_param sp{};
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
    if (base == -1 && errno != 0)
        base = 0;
    int nice = base + NiceFor(priority);
    nice = nice < -20 ? -20 : nice > 19 ? 19 : nice;
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0) {
        Trace("SetCurrentThreadPriority: nice %d refused (%s)\n", nice, std::strerror(errno));
        return false;
    }
    return true;
}

void SetNumericLocaleC() { std::setlocale(LC_NUMERIC, "C"); }

ScannedDouble ScanDouble(std::string_view text)
{
    ScannedDouble r;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const std::size_t start = i;
    std::size_t digits = 0;
    while (i < n && IsDigit(text[i]))
        ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && IsDigit(text[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return r;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < n && (text[j] == '+' || text[j] == '-'))
            ++j;
        if (j < n && IsDigit(text[j])) {
            while (j < n && IsDigit(text[j]))
                ++j;
            i = j;
        }
    }
    double v = 0.0;
    const char* first = text.data() + start;
    const char* last = text.data() + i;
    auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range || ptr != last) {
        // overflow or underflow: strtod in the C locale gives atof's answer
        static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
        std::string copy(first, last);
        v = strtod_l(copy.c_str(), nullptr, cLocale);
    }
    r.value = negative ? -v : v;
    r.used = i;
    return r;
}
