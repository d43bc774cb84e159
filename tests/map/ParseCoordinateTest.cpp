/*
 * Runs ParseCoordinate over a table of texts, each with the hemisphere letter that negates it and
 * the expected degrees, then over texts longer than it reads.
 */
#include "map/ParseCoordinate.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(ParseCoordinate, ReadsDegreesMinutesSecondsAndHemisphere)
{
    struct Case
    {
        const char* text;
        // The letter that makes the value negative, 's' or 'w', given in lower case but matched in
        // either: "S45.5" and "w120" both negate.
        char letter;
        double expected;
    } cases[] = {
        {"45 30", 's', 45.5},
        {"45 30 S", 's', -45.5},
        {"-45 30", 's', -45.5},
        {"-45 30 S", 's', -45.5}, // negated once
        {"S45.5", 's', -45.5},
        {"45 30 15", 's', 45.0 + 30.0 / 60.0 + 15.0 / 3600.0},
        {"45 -30", 's', 45.5}, // only the degrees' sign counts
        {"45.5 N", 's', 45.5},
        {"120 30 W", 'w', -120.5},
        {"120 30 E", 'w', 120.5},
        {"w120", 'w', -120.0},
        {"12d30", 's', 12e30}, // d between digits is an exponent, not a separator
        {"-0 30", 's', -0.5},  // keeps its sign between -1 and 0
        {"-0.25", 'w', -0.25},
        {"0 30 S", 's', -0.5},
        {"", 's', 0.0},
        {"north", 's', 0.0},
        {"55,5", 's', 55.0 + 5.0 / 60.0}, // a comma separates numbers
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ParseCoordinate(c.text, c.letter), c.expected) << c.text;
}

TEST(ParseCoordinate, ReadsOnlyTheFirst199Characters)
{
    std::string text = "12 30";
    // Pads to 199 characters, so the appended S is the 200th and must not negate 12.5.
    text.resize(199, ' ');
    EXPECT_DOUBLE_EQ(ParseCoordinate(text + "S", 's'), 12.5);
    // 199 nines still fit in a double; 100000 would overflow.
    EXPECT_DOUBLE_EQ(ParseCoordinate(std::string(100000, '9'), 's'), ParseCoordinate(std::string(199, '9'), 's'));
}
