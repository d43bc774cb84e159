/*
 * Checks number parsing that must not depend on the process locale, and thread priority changes
 * that the system may refuse. The locale test switches LC_NUMERIC for the whole process, so it
 * ends by setting it back through SetNumericLocaleC.
 */
#include "platform/NumberText.h"
#include "platform/Threads.h"
#include "platform/Trace.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cmath>
#include <sched.h>
#include <sys/resource.h>
#include <thread>

TEST(ScanDouble, ReadsAsAtofWithoutHexInfinityOrNan)
{
    struct Case
    {
        const char* text;
        double value;
        // Characters consumed, leading blanks included: "  -3e2x" uses 2 + 4 = 6. Zero means no
        // number was found, which tells "abc" from a real 0 such as the one in "0x1A".
        std::size_t used;
    };
    // An exponent mark without digits is left unread, so "1e+" uses 1. Out-of-range numbers are
    // still consumed whole. 4503599627370497.5 lies halfway between two doubles, so the scan has
    // to round it as the compiler rounds the literal.
    const Case cases[] = {
        {"12.5", 12.5, 4},      {"  -3e2x", -300.0, 6}, {"+.5", 0.5, 3},        {"5.", 5.0, 2},
        {"\t7 8", 7.0, 2},      {"1,5", 1.0, 1},        {"1e", 1.0, 1},         {"1e+", 1.0, 1},
        {"2E-3;", 0.002, 4},    {"0x1A", 0.0, 1},       {"inf", 0.0, 0},        {"-inf", 0.0, 0},
        {"nan", 0.0, 0},        {"NAN(1)", 0.0, 0},     {"", 0.0, 0},           {".", 0.0, 0},
        {"-", 0.0, 0},          {"abc", 0.0, 0},        {"1e400", HUGE_VAL, 5}, {"-1e400", -HUGE_VAL, 6},
        {"1e-400", 0.0, 6},     {"4503599627370497.5", 4503599627370497.5, 18},
    };
    for (const Case& c : cases) {
        ScannedDouble r = ScanDouble(c.text);
        EXPECT_EQ(r.value, c.value) << c.text;
        EXPECT_EQ(r.used, c.used) << c.text;
    }
    // -0.0 compares equal to 0.0, so only the sign bit can show that the minus was kept.
    EXPECT_TRUE(std::signbit(ScanDouble("-0").value));
    EXPECT_EQ(AtofC("  42.25 m"), 42.25);
}

TEST(ScanDouble, ExponentMarksAndIntegerSaturation)
{
    const struct
    {
        const char* text;
        // Lets D or d mark an exponent: "1.5D3" gives 1500 with it, and without it stops at 1.5
        // after 3 characters.
        bool dExponent;
        double value;
        std::size_t used;
    } cases[] = {
        {"1e;", false, 1.0, 1},   {"1E;", false, 1.0, 1},     {"1.5D3", true, 1500.0, 5}, {"1.5d-2", true, 0.015, 6},
        {"1.5D3", false, 1.5, 3}, {"2D;", true, 2.0, 1},      {"1e;", true, 1.0, 1},
    };
    for (const auto& c : cases) {
        const ScannedDouble r = ScanDouble(c.text, c.dExponent);
        EXPECT_EQ(r.value, c.value) << c.text << " " << c.dExponent;
        EXPECT_EQ(r.used, c.used) << c.text << " " << c.dExponent;
    }
    // Values beyond the int range stick at the nearest limit, and the scan still succeeds.
    const struct
    {
        const char* text;
        int value;
    } ints[] = {{"2147483647", INT_MAX}, {"2147483648", INT_MAX}, {"99999999999999", INT_MAX},
                {"-2147483648", INT_MIN}, {"-2147483649", INT_MIN}, {" -7x", -7}};
    for (const auto& c : ints) {
        int v = 0;
        CTextScanner scan(c.text);
        ASSERT_TRUE(scan.Int(v)) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

// Checks the comma only where such a locale is installed.
TEST(ScanDouble, IgnoresADecimalCommaLocale)
{
    const char* comma = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name)) {
            // The successful setlocale call has already switched the locale, so the search stops
            // here.
            comma = name;
            break;
        }
    if (!comma)
        GTEST_SKIP() << "no decimal-comma locale installed (setup.sh generates de_DE.UTF-8)";
    // the locale really reads commas, or the checks below would prove nothing
    EXPECT_STREQ(std::localeconv()->decimal_point, ",");
    EXPECT_EQ(std::strtod("1,5", nullptr), 1.5);
    EXPECT_EQ(ScanDouble("1.5").value, 1.5);
    EXPECT_EQ(ScanDouble("1,5").used, 1u);
    SetNumericLocaleC();
    EXPECT_STREQ(std::localeconv()->decimal_point, ".");
}

TEST(Threads, PriorityIsBestEffortAndARefusalIsTraced)
{
    std::string traced;
    SetTraceSink([&](const std::string& s) { traced += s; });
    bool high = false, normal = false;
    int policy = -1;
    std::thread t([&] {
        high = SetCurrentThreadPriority(THREAD_PRIORITY_TIME_CRITICAL);
        // 0 means the calling thread, so the policy is read in the worker, before the next call
        // sets it back to normal.
        policy = sched_getscheduler(0);
        normal = SetCurrentThreadPriority(THREAD_PRIORITY_NORMAL);
    });
    t.join();
    SetTraceSink(nullptr);
    EXPECT_TRUE(normal);
    // Real-time scheduling usually needs extra rights, so a refusal passes as long as it was
    // traced.
    if (policy != SCHED_FIFO) {
        EXPECT_NE(traced.find("SCHED_FIFO refused"), std::string::npos) << traced;
    }
    if (!high) {
        EXPECT_NE(traced.find("refused"), std::string::npos);
    }
}
