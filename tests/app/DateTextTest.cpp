// Date texts on the program's time scale (seconds since 1980-02-29 00:00:00) and
// the locale-free number reading the stored texts rely on.
#include "app/DateText.h"
#include "platform/NumberText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <random>

TEST(DateText, TextToSeconds)
{
    struct Case
    {
        const char* date;
        const char* time;
        int order;
        double expected;
    } cases[] = {
        {"01/17/2017", "00:00:00", 1, 1163980800.0},
        {"13/01/2017", "00:00:00", 1, 0},
        {"03/01/1980", "00:00:00", 1, 86400.0},
        {"01/17/2017", "12:30:15.250", 1, 1163980800.0 + 45015.25},
        {"01/17/2017", "25:00:00", 1, 0},
        {"01/17/2017", "10:60:00", 1, 0},
        {"01/17/2017", "10:00:60", 1, 0},
        {"01/17/2017", "", 1, 0},
        {"17/01/17", "00:00:00", 0, 1163980800.0},
        {"0/17/2017", "00:00:00", 1, 0},
        // overflowing or meaningless years and times are no date
        {"12/31/9999999999999", "00:00:00", 1, 0},
        {"12/31/-1", "00:00:00", 1, 0},
        {"01/17/2017", "10:00:-1e300", 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(DateTextToSeconds(c.date, c.time, c.order), c.expected) << c.date << " " << c.time;
    }
    EXPECT_DOUBLE_EQ(DateTextToSeconds("02/30/17", "00:00:00", 1), DateTextToSeconds("03/02/17", "00:00:00", 1));
    // day/month/year fields hold at most two digits: a four-digit year reads its first two
    EXPECT_DOUBLE_EQ(DateTextToSeconds("17/01/2017", "00:00:00", 0), DateTextToSeconds("01/17/2020", "00:00:00", 1));
    EXPECT_GT(DateTextToSeconds("03/01/80", "00:00:00", 1), DateTextToSeconds("12/31/99", "00:00:00", 1));
    EXPECT_DOUBLE_EQ(DateTextToSeconds("12/31/99", "00:00:00", 1), DateTextToSeconds("12/31/1999", "00:00:00", 1));
    // two-digit years up to 80 are this century's
    for (const char* yy : {"50", "69", "80"})
        EXPECT_DOUBLE_EQ(DateTextToSeconds(std::string("06/30/") + yy, "00:00:00", 1),
                         DateTextToSeconds(std::string("06/30/20") + yy, "00:00:00", 1))
            << yy;
}

TEST(DateText, SurvivesMutatedTexts)
{
    // bounded mutation loop: whatever the text, a finite result in the stored range
    std::mt19937 rng(10);
    const std::string alphabet = "0123456789/:.-+eE 9";
    for (int i = 0; i < 20000; ++i) {
        std::string date = "12/31/2017", time = "23:59:59.999";
        std::string& s = rng() % 2 ? date : time;
        for (int k = rng() % 4; k >= 0; --k) {
            const size_t at = rng() % (s.size() + 1);
            switch (rng() % 3) {
            case 0: s.insert(at, std::string(1 + rng() % 12, alphabet[rng() % alphabet.size()])); break;
            case 1: if (at < s.size()) s.erase(at, 1); break;
            default: if (at < s.size()) s[at] = alphabet[rng() % alphabet.size()]; break;
            }
        }
        const double v = DateTextToSeconds(date, time, static_cast<int>(rng() % 2));
        ASSERT_TRUE(v >= 0 && v < 4294967296.0) << date << " " << time;
    }
}

TEST(DateText, SecondsToText)
{
    std::string date, time;
    SecondsToDateText(86400, &date, &time, 1);
    EXPECT_EQ(date, "03/01/80");
    EXPECT_EQ(time, "00:00:00.000");
    SecondsToDateText(1163980800.0 + 45015.25, &date, &time, 1);
    EXPECT_EQ(date, "01/17/17");
    EXPECT_EQ(time, "12:30:15.250");
    SecondsToDateText(1163980800.0, &date, nullptr, 2);
    EXPECT_EQ(date, "17/01/17");
    SecondsToDateText(0, &date, &time, 1);
    EXPECT_EQ(date, "");
    EXPECT_EQ(time, "");
    SecondsToDateText(86400, &date, &time, 0);
    EXPECT_EQ(date, "");
    // milliseconds that round up to 1000 carry into the seconds, and across midnight into the date
    SecondsToDateText(86400 + 100.9996, &date, &time, 1);
    EXPECT_EQ(time, "00:01:41.000");
    SecondsToDateText(2 * 86400 - 0.0002, &date, &time, 1);
    EXPECT_EQ(date, "03/02/80");
    EXPECT_EQ(time, "00:00:00.000");
    // every day of a leap-year span comes back as it went in
    for (double s = DateTextToSeconds("12/25/1999", "00:00:00", 1); s < DateTextToSeconds("03/05/2001", "00:00:00", 1);
         s += 86400) {
        SecondsToDateText(s + 3723.5, &date, &time, 1);
        EXPECT_DOUBLE_EQ(DateTextToSeconds(date, time, 1), s + 3723.5) << date;
    }
}

TEST(SettingsText, RealsReadWithoutLocaleOrExtensions)
{
    // a decimal-comma locale must not change how stored texts read or write
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    struct Case
    {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"  12.5", true, 12.5}, {"-0.75xyz", true, -0.75}, {"+3", true, 3}, {".5", true, 0.5}, {"5.", true, 5},
        {"1e3", true, 1000},    {"2e", true, 2},           {"1,5", true, 1}, {"0x1A", true, 0}, {"inf", false, 0},
        {"nan", false, 0},      {"", false, 0},            {"-", false, 0},  {".", false, 0},   {"abc", false, 0},
    };
    for (const Case& c : cases) {
        double v = -99;
        EXPECT_EQ(ParseRealPrefix(c.text, v), c.ok) << c.text;
        if (c.ok)
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        else
            EXPECT_DOUBLE_EQ(v, -99) << c.text;
    }
    EXPECT_EQ(FormatFixed(-3.25, 5), "-3.25000");
    EXPECT_EQ(FormatFixed(0.1, 6), "0.100000");
    EXPECT_EQ(FormatGeneral(1.25f), "1.25");
    EXPECT_EQ(FormatGeneral(1e-7), "1e-07");
    EXPECT_EQ(FormatHexUpper(0x1a2b), "1A2B");
    std::setlocale(LC_NUMERIC, saved.c_str());
}
