// The external output of the interpolator: the user's columns and the GGA sentence.
#include "interpolator/Interpolator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// XORs the bytes and gives two upper-case hex digits, zero-padded, worked out apart from the
// formatter so that the tests can check its checksums. A lone "p" gives "70".
std::string Xor(const std::string& s)
{
    unsigned char x = 0;
    for (unsigned char c : s)
        x ^= c;
    char hex[3];
    std::snprintf(hex, sizeof hex, "%2.2X", x);
    return hex;
}

struct Output : CInterpolator
{
    // The header fixes the column numbers counted from 0: with the default one, DATE is 0, TIME 1
    // and A 2.
    explicit Output(const std::string& header = "DATE TIME A B C") { CollectFieldNames(header); }
    std::string Format(const std::string& row)
    {
        // The starting text shows that the formatter replaces its output even when a row yields
        // nothing: the expected result is then empty, not "unchanged".
        std::string text = "unchanged";
        EXPECT_EQ(FormatInterpolatorOutput(row, text), 1);
        return text;
    }
};

} // namespace

TEST(InterpolatorOutput, FormatsTheChosenColumns)
{
    struct Case
    {
        const char* what;
        // A field is its column, name, decimals and format: 0 copies the word, 1 writes a decimal
        // number, 2 degrees and minutes, 3 degrees, minutes and seconds. The angle formats keep
        // the sign when the degrees are 0 (-0.5 gives -0d30.00) and carry rounded minutes:
        // 45.9999999999 becomes 46d0, not 45d60.
        std::vector<CInterpolator::OutField> fields;
        // Mode 0 puts the fields on one line, 1 gives each its own. Separator 0 is a space, 1 a
        // tab, 2 a comma.
        int mode, separator, names, checksum;
        const char* prefix;
        const char* postfix;
        const char* row;
        std::string expected;
    };
    // Here the checksum covers the whole line, prefix and "$" included, unlike that of the GGA
    // sentence.
    const std::string single = "$P1.50,2.25";
    const Case cases[] = {
        {"single, comma, checksum over prefix and values", {{2, "A", 2, 1}, {3, "B", 2, 1}}, 0, 2, 0, 1, "$P", "",
         "d t 1.5 2.25 x", single + "*" + Xor(single) + "\r\n"},
        {"multi, names, postfix after the separator", {{2, "X", 1, 1}, {4, "Y", 0, 0}}, 1, 0, 1, 0, "A", "Z",
         "d t 1.5 2.25 abc", "AX 1.5 Z\r\nAY abc Z\r\n"},
        {"multi with checksum per line", {{2, "X", 0, 0}, {3, "Y", 0, 0}}, 1, 1, 0, 1, "", "", "d t p q",
         "p*70\r\nq*71\r\n"},
        {"tab, postfix in single mode", {{3, "B", 0, 0}, {2, "A", 0, 0}}, 0, 1, 0, 0, "", "#", "d t 7 8",
         "8\t7\t#\r\n"},
        {"a last field beyond the row leaves the line open", {{2, "A", 2, 1}, {9, "Z", 2, 1}}, 0, 2, 0, 1, "", "",
         "d t 1.5", "1.50,"},
        {"a skipped first field takes the prefix with it", {{9, "Z", 0, 0}, {2, "A", 0, 0}}, 0, 0, 0, 0, "P", "",
         "d t v", "v\r\n"},
        {"degrees and minutes", {{2, "A", 2, 2}, {3, "B", 2, 2}, {4, "C", 7, 2}}, 0, 0, 0, 0, "", "",
         "d t -12.5 -0.5 45.9999999999", "-12d30.00 -0d30.00 46d0.0000000\r\n"},
        {"degrees, minutes and seconds", {{2, "A", 1, 3}, {3, "B", 0, 3}}, 0, 0, 0, 0, "", "", "d t 45.5125 -0.25",
         "45d30m45.0 -0d15m0\r\n"},
        {"an unknown format writes nothing", {{2, "A", 0, 4}, {3, "B", 0, 0}}, 0, 0, 0, 0, "", "", "d t x y",
         "y\r\n"},
        {"no field chosen", {}, 0, 0, 0, 1, "P", "Q", "d t x", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Output o;
        o.m_outFields = c.fields;
        o.m_iOutMode = c.mode;
        o.m_iOutSeparator = c.separator;
        o.m_bOutNames = c.names;
        o.m_bOutChecksum = c.checksum;
        o.m_sOutPrefix = c.prefix;
        o.m_sOutPostfix = c.postfix;
        EXPECT_EQ(o.Format(c.row), c.expected);
    }
}

TEST(InterpolatorOutput, LongPrefixesAndNamesOverflowNothing)
{
    Output o;
    o.m_sOutPrefix = std::string(3000, 'p');
    o.m_sOutPostfix = std::string(3000, 'q');
    o.m_iOutMode = 1;
    for (int i = 0; i < 3; ++i)
        o.m_outFields.push_back({2, std::string(1000, 'n'), 0, 0});
    o.m_bOutNames = 1;
    const std::string text = o.Format("d t " + std::string(5000, 'v'));
    // Each of the three lines holds prefix, name, separator, value, separator, postfix and CR LF:
    // 12004 characters, with nothing cut.
    EXPECT_EQ(text.size(), 3u * (3000 + 1000 + 1 + 5000 + 1 + 3000 + 2));
}

TEST(InterpolatorOutput, DecimationSendsEveryNthRowAndRestartsAfterAChange)
{
    Output o;
    o.m_outFields = {{2, "A", 0, 0}};
    o.m_iOutDecimation = 3;
    std::string sent;
    for (int i = 1; i <= 6; ++i)
        sent += o.Format("d t " + std::to_string(i));
    EXPECT_EQ(sent, "3\r\n6\r\n");
    // Row 7 moves the counter on to 1. Left so, row 9 would be sent; set to 0, it makes row 10 the
    // third.
    o.Format("d t 7");
    o.m_iOutCounter = 0; // what a confirmed configuration does
    EXPECT_EQ(o.Format("d t 8"), "");
    EXPECT_EQ(o.Format("d t 9"), "");
    EXPECT_EQ(o.Format("d t 10"), "10\r\n");
}

TEST(InterpolatorOutput, FieldNamesFindTheQualityAndHeightColumns)
{
    // The two spaces before LINE must not produce an empty name, which would make the count 18.
    Output o("F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 F11 F12 F13 F14 GPS_QC GPS_HEIGHT  LINE");
    EXPECT_EQ(o.GetFieldNameCount(), 17);
    EXPECT_EQ(o.m_iQcColumn, 14);
    EXPECT_EQ(o.m_iHeightColumn, 15);
    EXPECT_EQ(o.m_saFieldNames.back(), "LINE");
}

TEST(InterpolatorOutput, GgaSentenceByteForByte)
{
    struct Case
    {
        const char* header;
        const char* row;
        std::string expected;
    };
    // Latitude takes two digits of degrees and longitude three, then minutes: -73.25 becomes
    // 07315.0000000 with W in place of the sign. Without a GPS_QC column the quality stays empty,
    // while a latitude of 123 empties the position and sets quality 0 although the row says 1.
    const Case cases[] = {
        {"LAT LON GPS_QC GPS_HEIGHT", "45.5 -73.25 1 12.300",
         "$MLGGA,,4530.0000000,N,07315.0000000,W,1,,,12.300,M,,M,,0000*44\r\n"},
        {"LAT LON GPS_QC GPS_HEIGHT", "5.5 8 2 0.000", "$MLGGA,,0530.0000000,N,00800.0000000,E,2,,,0.000,M,,M,,0000*"},
        {"LAT LON GPS_QC GPS_HEIGHT", "-0.5 -0.25 1 1.0", "$MLGGA,,0030.0000000,S,00015.0000000,W,1,,,1.0,M,,M,,0000*"},
        {"LAT LON GPS_HEIGHT", "45.5 -73.25 12.300", "$MLGGA,,4530.0000000,N,07315.0000000,W,,,,12.300,M,,M,,0000*"},
        {"LAT LON GPS_QC GPS_HEIGHT", "45.9999999999 0 1 1", "$MLGGA,,4600.0000000,N,00000.0000000,E,1,,,1,M,,M,,0000*"},
        // A row without a position gives no fix rather than a wrong one.
        {"LAT LON GPS_QC GPS_HEIGHT", "-99999999.0000000 -99999999.0000000 1 1.0",
         "$MLGGA,,,,,,0,,,1.0,M,,M,,0000*"},
        {"LAT LON GPS_QC GPS_HEIGHT", "123.0 10.0 1 1.0", "$MLGGA,,,,,,0,,,1.0,M,,M,,0000*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        Output o(c.header);
        o.m_bGga = 1;
        o.m_iGgaLatField = 0;
        o.m_iGgaLonField = 1;
        const std::string text = o.Format(c.row);
        ASSERT_GE(text.size(), c.expected.size());
        // Most expected texts stop at the star, so this compares the beginning and the checksum is
        // worked out below.
        EXPECT_EQ(text.substr(0, c.expected.size()), c.expected);
        const size_t star = text.find('*');
        // The sentence's checksum runs over what lies between "$" and "*", leaving out both.
        EXPECT_EQ(text.substr(star + 1), Xor(text.substr(1, star - 1)) + "\r\n");
    }
}

TEST(InterpolatorOutput, GgaLeadsTheRecordAndShareItsChecksumInSingleMode)
{
    Output o("LAT LON GPS_QC GPS_HEIGHT");
    o.m_bGga = 1;
    o.m_iGgaLatField = 0;
    o.m_iGgaLonField = 1;
    o.m_outFields = {{2, "Q", 0, 0}};
    o.m_bOutChecksum = 1;
    const std::string text = o.Format("45.5 -73.25 1 12.300");
    const std::string gga = "$MLGGA,,4530.0000000,N,07315.0000000,W,1,,,12.300,M,,M,,0000*44\r\n";
    // The line's checksum also takes in the GGA sentence before it, with its own checksum and CR
    // LF.
    EXPECT_EQ(text, gga + "1*" + Xor(gga + "1") + "\r\n");

    // Without both fields chosen there is no sentence.
    o.m_iGgaLonField = -1;
    // With the sentence gone, the checksum covers the single character "1", whose code is hex 31.
    EXPECT_EQ(o.Format("45.5 -73.25 1 12.300"), "1*31\r\n");
}
