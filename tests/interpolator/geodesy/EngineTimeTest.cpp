#include "interpolator/geodesy/EngineTime.h"
#include "WaitUntil.h"
#include "interpolator/ZoneReads.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace std::chrono;

namespace {
// Puts the process into a time zone for the test and back afterwards.
class ZoneScope
{
public:
    explicit ZoneScope(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope()
    {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> m_old;
};

double UtcMs(year_month_day date, hours h, minutes m = minutes{0})
{
    return static_cast<double>(duration_cast<milliseconds>((sys_days{date} + h + m).time_since_epoch()).count());
}

// UTC minus local seconds at an instant, as the C library gives it for that instant alone.
long LibraryBias(double ms)
{
    const std::time_t t = static_cast<std::time_t>(std::floor(ms / 1000.0));
    std::tm local{};
    localtime_r(&t, &local);
    return -local.tm_gmtoff;
}

long JdnOf(year_month_day date)
{
    return static_cast<long>(sys_days{date}.time_since_epoch().count()) + 2440588L;
}
}

TEST(JulianDay, CalendarSwitchAndKnownDays)
{
    EXPECT_EQ(JulianDay(10, 4, 1582), 2299160);
    EXPECT_EQ(JulianDay(10, 15, 1582), 2299161);
    EXPECT_EQ(JulianDay(1, 1, 1970), 2440588);
    EXPECT_EQ(JulianDay(1, 1, 2000), 2451545);
    EXPECT_EQ(JulianDay(1, 1, 1000), 2086308);   // Julian calendar
    EXPECT_EQ(JulianDay(1, 1, 1), 1721424);
    EXPECT_EQ(JulianDay(12, 31, -1), 1721423);   // 1 BC is followed by AD 1: no year 0

    int d, m, y;
    JulianDayToDate(2299160, d, m, y);
    EXPECT_EQ(d * 10000 + m * 100, 41000);
    EXPECT_EQ(y, 1582);
    JulianDayToDate(2299161, d, m, y);
    EXPECT_EQ(d, 15);
    EXPECT_EQ(m, 10);
    EXPECT_EQ(y, 1582);
    JulianDayToDate(JulianDay(1, 1, 2000), d, m, y);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(y, 2000);
}

TEST(JulianDay, AgreesWithChronoAndInvertsOnBothSidesOfTheSwitch)
{
    for (sys_days day = sys_days{1582y / October / 15}; day < sys_days{2300y / January / 1}; day += days{7}) {
        const year_month_day ymd{day};
        const int y = static_cast<int>(ymd.year()), m = static_cast<unsigned>(ymd.month()),
                  dd = static_cast<unsigned>(ymd.day());
        const long j = JulianDay(m, dd, y);
        ASSERT_EQ(j, JdnOf(ymd)) << y << "-" << m << "-" << dd;
        int rd, rm, ry;
        JulianDayToDate(j, rd, rm, ry);
        ASSERT_EQ(rd * 100 + rm * 10000 + ry * 1000000LL, dd * 100 + m * 10000 + y * 1000000LL) << j;
    }
    // Julian calendar days before the switch convert back to themselves.
    for (long j = 1721424; j <= 2299160; j += 11) {
        int d, m, y;
        JulianDayToDate(j, d, m, y);
        ASSERT_EQ(JulianDay(m, d, y), j) << d << "." << m << "." << y;
    }
}

TEST(SplitDayMs, DaysAndTimeOfDay)
{
    int d, mo, y, h, mi, s, ms;
    const long base = JulianDay(3, 14, 2024);
    SplitDayMs(base, 86400000u + 3600000u + 60000u + 1000u + 1u, d, mo, y, h, mi, s, ms);
    EXPECT_EQ(d, 15);
    EXPECT_EQ(mo, 3);
    EXPECT_EQ(y, 2024);
    EXPECT_EQ(h * 10000000 + mi * 100000 + s * 1000 + ms, 1 * 10000000 + 1 * 100000 + 1 * 1000 + 1);
    SplitDayMs(JulianDay(12, 31, 2023), 86400000u, d, mo, y, h, mi, s, ms);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(mo, 1);
    EXPECT_EQ(y, 2024);
    EXPECT_EQ(h + mi + s + ms, 0);
    SplitDayMs(base, 4294967295u, d, mo, y, h, mi, s, ms);   // the largest time: 49 days later
    EXPECT_EQ(JulianDay(mo, d, y), base + 49);
    EXPECT_EQ(h, 17);
}

TEST(GpsTimeOffsetMs, TimeOfDayDifferenceAcrossMidnight)
{
    const auto day = 2024y / June / 3;
    EXPECT_EQ(GpsTimeOffsetMs(UtcMs(day, 12h, 34min) + 57289, 123456.789), 500);
    EXPECT_EQ(GpsTimeOffsetMs(UtcMs(day, 12h, 34min) + 56289, 123456.789), -500);
    EXPECT_EQ(GpsTimeOffsetMs(UtcMs(day, 12h), 240000.5), 0);
    EXPECT_EQ(GpsTimeOffsetMs(UtcMs(day, 12h), -0.5), 0);
    // The PC has passed midnight, the receiver has not yet: +300 ms, not -24 h.
    EXPECT_EQ(GpsTimeOffsetMs(UtcMs(day, 0h) + 200, 235959.9), 300);
    // The receiver has passed midnight, the PC has not.
    EXPECT_EQ(GpsTimeOffsetMs(UtcMs(day, 23h, 59min) + 59800, 0.1), -300);
    EXPECT_EQ(GpsTimeOffsetMs(UtcMs(day, 0h), 240000.0), 0);
    EXPECT_EQ(GpsTimeOffsetMs(UtcMs(day, 0h) + 5, 5.0), -4995);   // 00:00:05 read as hhmmss
    EXPECT_EQ(GpsTimeOffsetMs(UtcMs(day, 0h) + 250, -0.0), 250);   // negative zero is midnight
    // exactly 12 h apart either way is +12 h: the range is (-12 h, +12 h]
    EXPECT_EQ(GpsTimeOffsetMs(UtcMs(day, 18h), 60000.0), 43200000);
    EXPECT_EQ(GpsTimeOffsetMs(UtcMs(day, 6h), 180000.0), 43200000);
    EXPECT_EQ(GpsTimeOffsetMs(UtcMs(day, 6h) + 1, 180000.0), -43199999);
}

TEST(EngineHelpers, ZoneMeridianTriggerAndMinuteWindow)
{
    const std::pair<double, double> meridians[] = {
        {7.5, 9}, {-0.1, -3}, {-180, -177}, {179.9, 177}, {180, -177}, {367.5, 9}, {-187, 171}, {0, 3},
    };
    for (auto [lon, cm] : meridians)
        EXPECT_EQ(UtmZoneCentralMeridian(lon), cm) << lon;

    EXPECT_EQ(HysteresisTrigger(0, 2, 1), 0);
    const std::pair<float, int> steps[] = {{1.5f, 0}, {2.5f, 1}, {3.0f, 0}, {0.4f, 0}, {2.5f, 1}};
    for (auto [v, r] : steps)
        EXPECT_EQ(HysteresisTrigger(v, 2, 0), r) << v;

    EXPECT_EQ(ModuloWindow(600000 + 5000, 60000, 15000, 45000), -5000);
    EXPECT_EQ(ModuloWindow(600000 - 10000, 60000, 15000, 45000), 10000);
    EXPECT_EQ(ModuloWindow(600000 + 30000, 60000, 15000, 45000), 0);
    EXPECT_EQ(ModuloWindow(-5000, 60000, 15000, 45000), 5000);   // remainder keeps the sign
}

TEST(TimeBase, LocalMidnightOnBothSidesOfDaylightSaving)
{
    struct Case
    {
        const char* zone;
        year_month_day day;
        hours at;                // UTC time of the fix
        year_month_day local;    // its local date
        double base;             // UTC ms of that local midnight
    };
    const Case cases[] = {
        // Berlin, the spring change on 31 March 2024 at 01:00 UTC.
        {"Europe/Berlin", 2024y / March / 30, 12h, 2024y / March / 30, UtcMs(2024y / March / 29, 23h)},
        {"Europe/Berlin", 2024y / April / 1, 12h, 2024y / April / 1, UtcMs(2024y / March / 31, 22h)},
        {"Europe/Berlin", 2024y / January / 15, 23h, 2024y / January / 16, UtcMs(2024y / January / 15, 23h)},
        // New York: the evening's fix belongs to the previous local day.
        {"America/New_York", 2024y / July / 15, 2h, 2024y / July / 14, UtcMs(2024y / July / 14, 4h)},
        // The same fix in Berlin, right after: a base is set in the zone now in force.
        {"Europe/Berlin", 2024y / July / 15, 2h, 2024y / July / 15, UtcMs(2024y / July / 14, 22h)},
        {"America/New_York", 2024y / November / 4, 12h, 2024y / November / 4, UtcMs(2024y / November / 4, 5h)},
        // Lord Howe Island moves its clock by half an hour: +11:00 in summer, +10:30 in winter.
        {"Australia/Lord_Howe", 2024y / January / 15, 0h, 2024y / January / 15,
         UtcMs(2024y / January / 14, 13h)},
        {"Australia/Lord_Howe", 2024y / July / 15, 0h, 2024y / July / 15,
         UtcMs(2024y / July / 14, 13h, 30min)},
    };
    for (const Case& c : cases) {
        ZoneScope zone(c.zone);
        const double t = UtcMs(c.day, c.at) + 123;
        EXPECT_EQ(SetTimeBase(t), JdnOf(c.local)) << c.zone;
        EXPECT_EQ(GetTimeBase(), c.base) << c.zone;
        EXPECT_EQ(AbsoluteMs(RelativeMs(t)), t);
        EXPECT_EQ(RelativeMs(c.base + 3600000.0), 3600000);
    }
}

// The offsets kept across rows hold up to the second a zone moves its clock and
// from it on, asked in any order, also where the move is not on a whole hour of UTC.
TEST(ZoneBias, KeptOffsetsChangeExactlyWhereTheZoneMovesItsClock)
{
    struct Case
    {
        const char* zone;
        double change;   // the first instant of the new offset
    };
    const Case cases[] = {
        {"America/New_York", UtcMs(2026y / November / 1, 6h)},    // back: 02:00 EDT is 01:00 EST
        {"America/New_York", UtcMs(2026y / March / 8, 7h)},       // forward
        {"Australia/Lord_Howe", UtcMs(2026y / April / 4, 15h)},   // back half an hour
        {"Australia/Lord_Howe", UtcMs(2026y / October / 3, 15h, 30min)},
        {"Asia/Kathmandu", UtcMs(1985y / December / 31, 18h, 30min)},   // +05:30 to +05:45
    };
    const double offsets[] = {-86400e3, -3601e3, -3600e3, -1800e3, -1001, -1000, -1, 0, 1, 999, 1000,
                              1799e3,   3599e3,  3600e3,  5400e3,  86400e3};
    std::mt19937 shuffle(7);
    for (const Case& c : cases) {
        ZoneScope zone(c.zone);
        CheckZone();
        ASSERT_NE(LibraryBias(c.change - 1), LibraryBias(c.change)) << c.zone;
        std::vector<double> at(std::begin(offsets), std::end(offsets));
        for (int round = 0; round < 3; ++round) {
            std::shuffle(at.begin(), at.end(), shuffle);
            for (double d : at)
                ASSERT_EQ(ZoneBiasSeconds(c.change + d), LibraryBias(c.change + d)) << c.zone << " " << d << " ms";
        }
    }
}

// Another TZ is seen at the next check; the system's zone (TZ unset), whose file
// may be replaced while the program runs, is read again within a second.
TEST(ZoneBias, AnotherZoneIsSeenAtTheNextCheck)
{
    const double summer = UtcMs(2024y / July / 15, 12h);
    {
        ZoneScope zone("America/New_York");
        CheckZone();
        EXPECT_EQ(ZoneBiasSeconds(summer), 4 * 3600);
        ZoneScope other("Europe/Berlin");
        CheckZone();
        EXPECT_EQ(ZoneBiasSeconds(summer), -2 * 3600);
    }
    std::optional<std::string> old;
    if (const char* tz = std::getenv("TZ"))
        old = tz;
    unsetenv("TZ");
    CheckZone();
    const long system = ZoneBiasSeconds(summer);
    const long reads = ZoneReads();
    EXPECT_TRUE(WaitUntil([&] {
        CheckZone();
        return ZoneBiasSeconds(summer) == system && ZoneReads() > reads;
    }));
    if (old)
        setenv("TZ", old->c_str(), 1);
    tzset();
}

TEST(TimeBase, LocalCalendarToUtc)
{
    {
        ZoneScope zone("Europe/Berlin");
        EXPECT_EQ(LocalToUtcMs(UtcMs(2024y / July / 15, 12h) + 250), UtcMs(2024y / July / 15, 10h) + 250);
        EXPECT_EQ(LocalToUtcMs(UtcMs(2024y / January / 15, 12h)), UtcMs(2024y / January / 15, 11h));
        // Just before and after the spring change, read on the local clock.
        EXPECT_EQ(LocalToUtcMs(UtcMs(2024y / March / 31, 1h, 59min)), UtcMs(2024y / March / 31, 0h, 59min));
        EXPECT_EQ(LocalToUtcMs(UtcMs(2024y / March / 31, 3h, 1min)), UtcMs(2024y / March / 31, 1h, 1min));
    }
    {
        ZoneScope zone("Australia/Lord_Howe");
        EXPECT_EQ(LocalToUtcMs(UtcMs(2024y / January / 15, 12h)), UtcMs(2024y / January / 15, 1h));
        EXPECT_EQ(LocalToUtcMs(UtcMs(2024y / July / 15, 12h)), UtcMs(2024y / July / 15, 1h, 30min));
    }
    {
        ZoneScope zone("UTC");
        EXPECT_EQ(LocalToUtcMs(1.7e12), 1.7e12);
    }
}
