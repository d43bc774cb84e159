/*
 * Formats trace text and passes it to an installed sink, to standard error while enabled, or to
 * both. Trace does the formatting and TraceText the output; both look at two atomic flags first.
 * g_hasSink mirrors g_sink, which is touched only under g_sinkMutex.
 */
#include "Trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace {
std::atomic<bool> g_enabled{false};
std::atomic<bool> g_hasSink{false}; // lets Trace skip formatting when nobody reads
std::mutex g_sinkMutex;
std::function<void(const std::string&)> g_sink;
}

void SetTraceEnabled(bool on) { g_enabled = on; }
bool IsTraceEnabled() { return g_enabled; }

void SetTraceSink(std::function<void(const std::string&)> sink)
{
    std::lock_guard lock(g_sinkMutex);
    g_sink = std::move(sink);
    g_hasSink = static_cast<bool>(g_sink);
}

void TraceText(const std::string& text)
{
    // Called per sample in places: nothing to do costs no lock.
    if (!g_enabled.load(std::memory_order_relaxed) && !g_hasSink.load(std::memory_order_relaxed))
        return;
    {
        // The sink runs under this lock, so it must not call Trace or SetTraceSink itself: the
        // mutex is not recursive.
        std::lock_guard lock(g_sinkMutex);
        if (g_sink)
            g_sink(text);
    }
    if (g_enabled) {
        // write(2) directly: unbuffered and whole, even from several threads
        ssize_t rc = ::write(STDERR_FILENO, text.data(), text.size());
        (void)rc;
    }
}

void Trace(const char* fmt, ...)
{
    if (!g_enabled.load(std::memory_order_relaxed) && !g_hasSink.load(std::memory_order_relaxed))
        return;
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    // n leaves out the final NUL: 1023 characters still fit, 1024 take the second pass.
    if (static_cast<size_t>(n) < sizeof buf) {
        TraceText(std::string(buf, static_cast<size_t>(n)));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    // The first pass used up ap, so it is started anew.
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    big.resize(static_cast<size_t>(n));
    TraceText(big);
}
