// Stand-in for the clock card's library: the card's GPS second is the PC's
// current UTC second (plus "OffsetMs"), stamped with the monotonic microsecond
// counter the real-time serial driver's clock counts. The small file
// <XDG_CONFIG_HOME>/varnok-drivers/mcrtime.sim ("Key=Value" lines) is read at
// every call: "GpsLock=0" reports a lost GPS signal, "OffsetMs" puts the card
// ahead of the PC.
#include "McrTimeApi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#define MCR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

long Setting(const char* key, long def)
{
    const char* home = std::getenv("XDG_CONFIG_HOME");
    std::string folder = home && *home ? home : std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.config";
    std::ifstream in(folder + "/varnok-drivers/mcrtime.sim");
    std::string line;
    const std::string prefix = std::string(key) + "=";
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return def;
}

std::int64_t Nanos(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

} // namespace

MCR_EXPORT int McrGetHwStatus(McrHwStatus* status)
{
    if (!status)
        return 0;
    *status = McrHwStatus{};
    status->state = 1;
    status->gpsLock = Setting("GpsLock", 1) ? 1 : 0;
    return 1;
}

MCR_EXPORT int McrGetTime(McrTime* out)
{
    if (!out)
        return 0;
    // Both clocks read together: the counter value at the start of the card's second.
    const std::int64_t mono = Nanos(CLOCK_MONOTONIC_RAW);
    const std::int64_t real = Nanos(CLOCK_REALTIME) + Setting("OffsetMs", 0) * 1000000LL;
    const std::int64_t intoSecond = ((real % 1000000000LL) + 1000000000LL) % 1000000000LL;
    const time_t second = static_cast<time_t>((real - intoSecond) / 1000000000LL);
    tm t{};
    gmtime_r(&second, &t);
    *out = McrTime{};
    out->year = t.tm_year + 1900;
    out->month = t.tm_mon + 1;
    out->day = t.tm_mday;
    out->hour = t.tm_hour;
    out->minute = t.tm_min;
    out->second = t.tm_sec;
    out->performanceCount = (mono - intoSecond) / 1000;
    return 1;
}

MCR_EXPORT int McrGetDriverVersion(McrDriverVersion* version)
{
    if (!version)
        return 0;
    version->major = 2;
    version->minor = 5;
    return 1;
}

MCR_EXPORT int McrGetHwSignature(char* text, int size)
{
    if (!text || size <= 0)
        return 0;
    std::snprintf(text, static_cast<std::size_t>(size), "%s", "GPSPCI simulator");
    return 1;
}
