// The age of a GPS fix: when it is current.
#include "devices/DeviceTestSupport.h"
#include "devices/GpsFix.h"

#include <gtest/gtest.h>

#include <cmath>

// A fix is current up to five seconds old, and from a moment ahead of the
// clock (two clocks' jitter); one further ahead was had before the clock was
// set back, and nothing has confirmed it since. An age nobody can tell is no
// current fix either.
TEST(GpsFixAge, CurrentFromAMomentAheadOfTheClockToFiveSecondsOld)
{
    const struct
    {
        double ageMs;
        bool current;
    } cases[] = {{0, true},        {5000, true},           {5001, false},      {87000, false},
                 {-1000, true},    {-1001, false},         {-600000, false},   {-3600000, false},
                 {NAN, false},     {INFINITY, false},      {-INFINITY, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ageMs);
        EXPECT_EQ(IsFixCurrent(c.ageMs), c.current);
    }
}

// The age as the operator reads it, its hours past a day too; a playback that
// cannot tell it (here, one without its engine) says so.
TEST(GpsFixAge, TheAgeInWords)
{
    const struct
    {
        double ageMs;
        const char* text;
    } cases[] = {{87000, "00:01:27 old"},
                 {90061000, "25:01:01 old"},
                 {-500, "00:00:00 old"},
                 {-600000, "00:10:00 ahead of the clock"},
                 {NAN, "age unknown"}};
    for (const auto& c : cases)
        EXPECT_EQ(FixAgeText(c.ageMs), c.text) << c.ageMs;
    OpenSurveyScope open;
    open.survey->m_playback = 1;
    EXPECT_EQ(FixAgeText(-600000), "00:10:00 ahead of the moment played");
    EXPECT_TRUE(std::isnan(GpsFixAgeMs(1000)));
}
