#include "GpsFix.h"

#include "devices/SurveyContext.h"
#include "instruments/timing/TimeSource.h"

#include <algorithm>

double GpsFixAgeMs(IGpsFixSource* gps, double fixTimeMs)
{
    if (IsPlaybackMode())
        return gps ? std::max(0.0, gps->GetLastSentenceTime() - fixTimeMs) : 0.0;
    TimeStamp now;
    GetTimeStamp(now);
    return TimeStampToMs(now) - fixTimeMs;
}
