#include "GpsFix.h"

#include "devices/SurveyContext.h"
#include "instruments/timing/TimeSource.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

double GpsFixAgeMs(IGpsFixSource* gps, double fixTimeMs)
{
    if (IsPlaybackMode())
        return gps ? std::max(0.0, gps->GetLastSentenceTime() - fixTimeMs) : 0.0;
    TimeStamp now;
    GetTimeStamp(now);
    return TimeStampToMs(now) - fixTimeMs;
}

std::string FixAgeText(double ageMs)
{
    if (std::isnan(ageMs))
        return "age unknown";
    const double seconds = std::floor(std::fabs(ageMs) / 1000.0);
    const long long s = seconds < 1e15 ? static_cast<long long>(seconds) : 999999999999999LL;
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return std::string(text) + (IsFixAhead(ageMs) ? " ahead of the clock" : " old");
}
