/*
 * Checks the arithmetic behind a page's time window: date and time texts to seconds and back,
 * moving and resizing the window, following the clock, and adding one sampled series onto another.
 * The window is kept as texts, so each operation reads them into seconds, calculates, and writes
 * texts again; rounding and unreadable input matter for that reason. A fuzz run at the end pushes
 * random texts through both conversions.
 */
#include "printlib/MagPage.h"
#include "printlib/PageTime.h"
#include "ManualClock.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <random>
#include <string>

TEST(PageTime, TextsToSecondsAndBack)
{
    struct Case
    {
        const char* date;
        const char* time;
        double seconds;
    };
    // Dates are month/day/year, and seconds count from 29 February 1980: 626054400 is 7246 days of
    // 86400 s, which leads to 1 January 2000. Texts that do not read as a time give 0.
    const Case cases[] = {
        {"01/01/00", "00:00:00.000", 626054400},
        {"01/01/00", "00:10:00.000", 626055000},
        {"12/31/99", "23:59:59.5", 626054399.5},
        {"02/29/04", "12:00:00", 757425600},
        {"03/01/80", "00:00:00", 3155846400.0}, // 80 is 2080
        {"01/01/100", "00:00:00", 626054400},   // the clock's way of writing 2000
        {"13/01/00", "00:00:00", 0},
        {"01/01/00", "00:60:00", 0},
        {"01/00/00", "00:00:00", 0},
        {"01/01/00", "00:00:60", 0},
        {"01/01/00", "00:00:nan", 0},
        {"", "", 0},
        {"01/01/00", "24:00:00", 626054400 + 86400}, // hour 24 is accepted
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(DateTimeToSeconds(c.date, c.time), c.seconds) << c.date << " " << c.time;

    char date[40], time[40];
    SecondsToDateTime(626054399.5, date, time);
    EXPECT_STREQ(date, "12/31/99");
    EXPECT_STREQ(time, "23:59:59.500");
    SecondsToDateTime(757425600, date, time);
    EXPECT_STREQ(date, "02/29/04");
    EXPECT_STREQ(time, "12:00:00.000");
    // 0 is what unreadable texts give, so it turns back into empty texts and not into a date.
    SecondsToDateTime(0, date, time);
    EXPECT_STREQ(date, "");
    EXPECT_STREQ(time, "");

    // A fraction that rounds to a whole second carries into the next one
    // (a window centred where the view was clicked lies anywhere in a second).
    SecondsToDateTime(626054399.9996, date, time);
    // 999.6 ms rounds to 1000, and the carry runs on through seconds, minutes, hours, day, month
    // and year.
    EXPECT_STREQ(date, "01/01/00");
    EXPECT_STREQ(time, "00:00:00.000");
    EXPECT_DOUBLE_EQ(DateTimeToSeconds(date, time), 626054400);
    // one that rounds to the last millisecond stays in its second
    SecondsToDateTime(626054399.9994, date, time);
    EXPECT_STREQ(date, "12/31/99");
    EXPECT_STREQ(time, "23:59:59.999");
    // a fraction of exactly 999.5 ms rounds up, so it carries too
    SecondsToDateTime(1.9995, date, time);
    EXPECT_STREQ(time, "00:00:02.000");
}

TEST(PageTime, WindowOperations)
{
    CMagPage page(210, 297);
    EXPECT_DOUBLE_EQ(page.GetDuration(), 600);

    // The second argument picks the end that stays: 1 holds the stop time and moves the start, 0
    // does the opposite.
    page.SetDuration(300, 1);
    EXPECT_STREQ(page.startTime, "00:05:00.000");
    EXPECT_STREQ(page.startDate, "01/01/00");
    EXPECT_STREQ(page.stopTime, "00:10:00.000");

    CMagPage keepStart(210, 297);
    keepStart.SetDuration(300, 0);
    EXPECT_STREQ(keepStart.startTime, "00:00:00.000");
    EXPECT_STREQ(keepStart.stopTime, "00:05:00.000");

    CMagPage back(210, 297);
    // Shifts by whole window lengths: -1 moves both ends back 600 s, here across midnight into the
    // previous year.
    back.ShiftWindow(-1);
    EXPECT_STREQ(back.startTime, "23:50:00.000");
    EXPECT_STREQ(back.startDate, "12/31/99");
    EXPECT_STREQ(back.stopTime, "00:00:00.000");
    EXPECT_STREQ(back.stopDate, "01/01/00");
    back.SetStopTime("00:00:00", "12/31/99"); // negative length: stays
    back.ShiftWindow(1);
    EXPECT_STREQ(back.startTime, "23:50:00.000");

    CMagPage at(210, 297);
    char date[40], time[40];
    // The top of the slot area is the window's start and 297 - 12 = 285 mm its stop. The text
    // buffers are optional, as the call with null pointers shows.
    EXPECT_DOUBLE_EQ(at.TimeAtY(at.slotAreaTop, date, time), 626054400);
    EXPECT_STREQ(time, "00:00:00.000");
    EXPECT_DOUBLE_EQ(at.TimeAtY(297 - 12, nullptr, nullptr), 626055000);
    // The clicked time, 00:10, becomes the middle, with half of the 600 s on either side.
    at.CenterWindowAtY(297 - 12);
    EXPECT_STREQ(at.startTime, "00:05:00.000");
    EXPECT_STREQ(at.stopTime, "00:15:00.000");

    at.SetWindowStart("10:00:00", "05/06/15");
    // The start keeps the text as given, while the stop is calculated from the old length and so
    // gets milliseconds.
    EXPECT_STREQ(at.startTime, "10:00:00");
    EXPECT_STREQ(at.stopTime, "10:10:00.000");
    EXPECT_STREQ(at.stopDate, "05/06/15");
}

TEST(PageTime, WindowFollowsTheClock)
{
    // The window is written in local time, so the zone is fixed to make the expected texts hold on
    // any machine.
    setenv("TZ", "UTC", 1);
    tzset();
    ManualClock clock;
    clock.ms = 1430906400000LL; // 6 May 2015 10:00:00
    // The clock is a local object that stays registered until the reset at the end of this test,
    // which must come before it goes out of scope.
    SetPcClock(&clock);
    CMagPage page(210, 297);
    page.SetWindowToNow();
    EXPECT_STREQ(page.startTime, "09:50:00");
    EXPECT_STREQ(page.stopTime, "10:00:00");
    EXPECT_STREQ(page.stopDate, "05/06/15");
    // A flag a minute ago: the window is centred on it and ends 4 minutes from now.
    EXPECT_DOUBLE_EQ(page.SetOnFlagPlot(1430906400 - 60), 240);
    // The flag fell at 09:59, and 300 s on either side give 09:54 to 10:04. The returned 240 is
    // the wait in seconds until that end.
    EXPECT_STREQ(page.startTime, "09:54:00");
    EXPECT_STREQ(page.stopTime, "10:04:00");

    clock.ms = 946684800000LL; // 1 Jan 2000
    page.SetWindowToNow();
    // The year 2000 is written as 100, and the duration below shows that the window can read this
    // form back.
    EXPECT_STREQ(page.stopDate, "01/01/100");
    EXPECT_DOUBLE_EQ(page.GetDuration(), 600);
    SetPcClock(nullptr);
}

TEST(PageTime, InterpolatedSeries)
{
    const double st[] = {0, 10};
    const double sv[] = {0, 100};
    const double tt[] = {5, 10};
    double tv[] = {1, 1};
    AddInterpolatedSeries(tt, tv, 2, st, sv, 2);
    // The interpolated value is added to what the target holds: 50 at time 5 plus the 1 already
    // there.
    EXPECT_DOUBLE_EQ(tv[0], 51);
    EXPECT_DOUBLE_EQ(tv[1], 101);

    // Two source samples of one time and a target there: the value, not 0/0.
    const double same[] = {4, 4, 8};
    const double vals[] = {7, 7, 11};
    const double at[] = {4, 6};
    double out[] = {0, 0};
    AddInterpolatedSeries(at, out, 2, same, vals, 3);
    EXPECT_DOUBLE_EQ(out[0], 7);
    // Halfway from 4 to 8 the value is halfway from 7 to 11.
    EXPECT_DOUBLE_EQ(out[1], 9);

    // Targets past the source keep their values; one source sample adds nothing.
    const double late[] = {20};
    double keep[] = {3};
    AddInterpolatedSeries(late, keep, 1, st, sv, 2);
    // Time 5 would lie inside the source, but a single sample gives no interval to interpolate in.
    AddInterpolatedSeries(tt, keep, 1, st, sv, 1);
    EXPECT_DOUBLE_EQ(keep[0], 3);
}

TEST(PageTime, WindowTextsSurviveFuzz)
{
    // The fixed seed repeats the same texts in each run, so a failure can be reproduced.
    std::mt19937 rng(55);
    const std::string alphabet = "0123456789:/.-+ e";
    for (int i = 0; i < 20000; ++i) {
        std::string date, time;
        // Lengths start at 0, so empty texts are among the inputs.
        for (int n = rng() % 14; n > 0; --n)
            date += alphabet[rng() % alphabet.size()];
        for (int n = rng() % 16; n > 0; --n)
            time += alphabet[rng() % alphabet.size()];
        const double s = DateTimeToSeconds(date.c_str(), time.c_str());
        char d[40], t[40];
        SecondsToDateTime(s, d, t);
        // Only the length is checked: whatever the seconds are, both texts must fit their 40
        // character buffers with the terminator.
        ASSERT_LT(std::string(d).size(), 40u);
        ASSERT_LT(std::string(t).size(), 40u);
    }
}
