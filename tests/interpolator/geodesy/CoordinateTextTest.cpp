/*
 * Checks that coordinates turn into degree, minute and second texts and back again. The first test
 * pins exact strings and the split values, the second feeds written texts to the parsers and
 * compares the numbers. Both lean on a degree character that stays set between calls, so a test
 * that changes it has to put 176 back.
 */
#include "interpolator/geodesy/CoordinateText.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(CoordinateText, DegreesAndMinutesTexts)
{
    const std::string deg(1, static_cast<char>(176));
    int d = 0, m = 0;
    double minutes = 0, seconds = 0;
    std::string text;
    // The result is the text's length: "-12d30.000000'" has 14 characters.
    EXPECT_EQ(DegreesToDmText(-12.5, &d, &minutes, &text, 'd'), 14);
    EXPECT_EQ(text, "-12d30.000000'");
    EXPECT_EQ(d, -12);
    EXPECT_EQ(minutes, 30.0);

    DegreesToDmsText(12.51, &d, &m, &seconds, &text, -1);
    EXPECT_EQ(text, "12" + deg + "30'36.0000\"");
    EXPECT_EQ(m, 30);
    EXPECT_NEAR(seconds, 36.0, 1e-9);

    // between -1 and 0 the sign stays in the text
    DegreesToDmText(-0.5, &d, &minutes, &text, -1);
    EXPECT_EQ(text, "-0" + deg + "30.000000'");
    // An int has no negative zero, so d and minutes alone cannot tell -0.5 from 0.5.
    EXPECT_EQ(d, 0);
    DegreesToDmsText(-0.51, nullptr, nullptr, nullptr, &text, -1);
    EXPECT_EQ(text, "-0" + deg + "30'36.0000\"");

    EXPECT_EQ(FormatCoordinate(-120.5, 0), "-120.50000000");
    EXPECT_EQ(FormatCoordinate(-120.5, 1), "-120" + deg + "30.000000'");
    // Modes 0 to 2 have a format; 3 gives an empty text.
    EXPECT_EQ(FormatCoordinate(-120.5, 3), "");
    SetDegreeCharacter('*');
    EXPECT_EQ(FormatCoordinate(1.25, 1), "1*15.000000'");
    SetDegreeCharacter(176);
}

TEST(CoordinateText, ParsersReadWhatTheTextsWrite)
{
    EXPECT_NEAR(ParseDmsText("-12 30 36"), -12.51, 1e-12);
    EXPECT_EQ(ParseDmText("12"), 12.0);
    EXPECT_EQ(ParseDmText("-0 30"), -0.5);
    EXPECT_NEAR(ParseDmsText("-0 30 36"), -0.51, 1e-12);
    EXPECT_EQ(ParseCoordinateByMode("-120 30", 1), -120.5);
    EXPECT_EQ(ParseCoordinateByMode("-0 30", 1), -0.5);
    EXPECT_NEAR(ParseCoordinateByMode("-0 30 36", 2), -0.51, 1e-12);
    EXPECT_EQ(ParseCoordinateByMode(" -7.25", 0), -7.25);
    // The values include -0.51 and -0.0001, whose sign survives only in the text.
    for (double v : {-120.5, -0.51, -0.0001, 0.0, 0.75, 59.999, 179.123456}) {
        for (int mode : {0, 1, 2}) {
            const std::string text = FormatCoordinate(v, mode);
            EXPECT_NEAR(ParseCoordinateByMode(text, mode), v, 1e-6) << text;
        }
        std::string dm;
        DegreesToDmText(v, nullptr, nullptr, &dm, -1);
        EXPECT_NEAR(ParseDmText(dm), v, 1e-6) << dm;
    }
}
