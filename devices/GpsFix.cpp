#include "GpsFix.h"

#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "devices/recording/PlayBackData.h"
#include "instruments/timing/TimeSource.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {
// The playback that can tell which moment of the recording a fix's stamp
// stands for; none while a re-interpolation runs the recording through as
// fast as it is taken, with no moment played that a stamp would tell.
CPlayBackData* PlayedMoments()
{
    CDeviceArray* survey = GetOpenSurvey();
    CPlayBackData* engine = survey ? survey->m_playbackDialog.load() : nullptr;
    return engine && !IsReinterpolating() ? engine : nullptr;
}
} // namespace

double GpsFixAgeMs(double fixTimeMs)
{
    if (!IsPlaybackMode()) {
        TimeStamp now;
        GetTimeStamp(now);
        return TimeStampToMs(now) - fixTimeMs;
    }
    CPlayBackData* engine = PlayedMoments();
    if (!engine)
        return std::numeric_limits<double>::quiet_NaN();
    // Instants keep the stamps' milliseconds; their difference in seconds does not.
    return std::round((engine->PlayedInstantNow() - engine->PlayedInstantAt(fixTimeMs)) * 1000.0);
}

double GpsFixRecordedMs(double fixTimeMs)
{
    if (!IsPlaybackMode())
        return fixTimeMs;
    CPlayBackData* engine = PlayedMoments();
    if (!engine)
        return std::numeric_limits<double>::quiet_NaN();
    const double instant = engine->PlayedInstantAt(fixTimeMs);
    return std::isnan(instant) ? instant : std::round(instant * 1000.0);
}

std::string FixAgeText(double ageMs)
{
    if (std::isnan(ageMs))
        return "age unknown";
    const double seconds = std::floor(std::fabs(ageMs) / 1000.0);
    const long long s = seconds < 1e15 ? static_cast<long long>(seconds) : 999999999999999LL;
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    if (!IsFixAhead(ageMs))
        return std::string(text) + " old";
    return std::string(text) + (IsPlaybackMode() ? " ahead of the moment played" : " ahead of the clock");
}

std::string WhyNoCurrentFix(bool hasFix, double ageMs)
{
    if (!hasFix)
        return "the GPS has no fix";
    if (IsFixCurrent(ageMs))
        return {};
    return "the GPS has no current fix (last fix " + FixAgeText(ageMs) + ")";
}
