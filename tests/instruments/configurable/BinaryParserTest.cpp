// Binary records: the conversion table, the word-sum checksum, the definition
// text and the survey-file form.
#include "instruments/configurable/BinaryParser.h"
#include "platform/Archive.h"
#include "platform/File.h"

#include <gtest/gtest.h>

#include <climits>

#include <cstring>
#include <random>
#include <sstream>

namespace {

// Feeds raw bytes, definition text and archived surveys to the binary record parser and checks the
// doubles, text and channel tables that come out. A test sets up its own parser, adds channels
// with AddChannel and then calls ParseRecord, or writes the definition out and reads it back into
// a second parser. Tests share no state, so they can run in any order. Within a test the order
// does count: m_bufferSize is set before SetChecksumFunction, because choosing a checksum takes
// the end of the checked range from it.
struct ConversionCase
{
    const char* what;
    int type;
    int bigEndian;
    int start;
    // Offset of the last byte, inclusive; -1 leaves the width to the type. Start 3 and stop 4 make
    // a two-byte field, and 0x01 0x02 read big endian give 258.
    int stop;
    std::vector<unsigned char> record;
    double expected;
};

TEST(BinaryParserTest, ConversionTable)
{
    // memcpy takes the host's own byte order, while the rows using fbytes and dbytes are marked
    // little endian, so the table expects a little-endian host. The reversed copy dbe serves the
    // big endian row.
    float f = -1.5f;
    std::vector<unsigned char> fbytes(4);
    std::memcpy(fbytes.data(), &f, 4);
    double d = 1234.5678;
    std::vector<unsigned char> dbytes(8);
    std::memcpy(dbytes.data(), &d, 8);
    std::vector<unsigned char> dbe(dbytes.rbegin(), dbytes.rend());
    // 0x12 0x34 is 0x12 * 256 + 0x34 = 4660 big endian and 0x34 * 256 + 0x12 = 13330 little
    // endian. In the 64-bit rows the upper four bytes are ignored, so the 1 in byte 4 does not
    // show in the result. The last three rows have no usable bytes and fall back to the bias, 0
    // here.
    const ConversionCase cases[] = {
        {"short big endian", BIN_INT16, 1, 0, -1, {0x12, 0x34}, 4660},
        {"short little endian", BIN_INT16, 0, 0, -1, {0x12, 0x34}, 13330},
        {"short negative", BIN_INT16, 0, 0, -1, {0xFE, 0xFF}, -2},
        {"unsigned short", BIN_UINT16, 0, 0, -1, {0xFE, 0xFF}, 65534},
        {"unsigned int", BIN_UINT32, 0, 0, -1, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0},
        {"int", BIN_INT32, 0, 0, -1, {0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {"float", BIN_FLOAT, 0, 0, -1, fbytes, -1.5},
        {"double", BIN_DOUBLE, 0, 0, -1, dbytes, 1234.5678},
        {"double big endian", BIN_DOUBLE, 1, 0, -1, dbe, 1234.5678},
        {"char", BIN_INT8, 0, 1, -1, {0x00, 0x80}, -128},
        {"unsigned char", BIN_UINT8, 0, 1, -1, {0x00, 0x80}, 128},
        {"64-bit low word", BIN_INT64_LOW, 0, 0, -1, {2, 0, 0, 0, 1, 0, 0, 0}, 2},
        {"64-bit low word negative", BIN_INT64_LOW, 0, 0, -1, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, -1},
        {"partial field zero-extended", BIN_INT32, 1, 3, 4, {0, 0, 0, 0x01, 0x02}, 258},
        {"partial little endian", BIN_INT32, 0, 0, 1, {0x01, 0x02, 0xAA}, 513},
        {"stop before start gives the bias", BIN_INT16, 1, 2, 0, {1, 2, 3}, 0},
        {"field beyond the record", BIN_INT32, 0, 2, -1, {1, 2, 3}, 0},
        {"negative start", BIN_INT16, 0, -1, -1, {1, 2, 3}, 0},
    };
    for (const ConversionCase& c : cases)
    {
        CBinaryParser parser;
        ASSERT_EQ(parser.AddChannel("x", c.type, c.bigEndian, c.start, 1, 0, 2, c.stop), 1);
        // Starts at a value no row expects, so a zero result has to be written by ParseRecord and
        // cannot be a leftover.
        double value = 99;
        ASSERT_EQ(parser.ParseRecord(c.record.data(), static_cast<int>(c.record.size()), &value, 1), 1) << c.what;
        EXPECT_DOUBLE_EQ(value, c.expected) << c.what;
    }
}

TEST(BinaryParserTest, ScaleBiasUnknownTypeAndOutputs)
{
    CBinaryParser parser;
    // Type codes 9 and -1 are refused with 0 and add no channel, which the count of 2 below
    // confirms.
    EXPECT_EQ(parser.AddChannel("bad", 9, 0, 0, 1, 0, 2, -1), 0);
    EXPECT_EQ(parser.AddChannel("bad", -1, 0, 0, 1, 0, 2, -1), 0);
    ASSERT_EQ(parser.AddChannel("a", BIN_UINT8, 0, 0, 0.5, 10, 2, -1), 1);
    ASSERT_EQ(parser.AddChannel("b", BIN_UINT8, 0, 1, 1, 0, 2, -1), 1);
    EXPECT_EQ(parser.GetChannelCount(), 2);
    const unsigned char rec[] = {4, 7};
    double values[3] = {9, 9, 9};
    ASSERT_EQ(parser.ParseRecord(rec, 2, values, 3), 1);
    // 4 * 0.5 + 10 = 12: the scale is applied before the bias.
    EXPECT_EQ(values[0], 12);
    EXPECT_EQ(values[1], 7);
    // With room for three values and only two channels, the spare output is set to 0 and does not
    // keep its 9.
    EXPECT_EQ(values[2], 0);
    // Room for fewer values than there are channels is accepted; only the first channel is stored
    // and the second must not be written past the variable.
    double one = 9;
    ASSERT_EQ(parser.ParseRecord(rec, 2, &one, 1), 1);
    EXPECT_EQ(one, 12);
    parser.m_bufferSize = 3;
    values[0] = 9;
    EXPECT_EQ(parser.ParseRecord(rec, 2, values, 3), 0);
    EXPECT_EQ(values[0], 9); // a short record leaves the outputs alone
}

TEST(BinaryParserTest, FieldNeverReadsPastTheBytesHeld)
{
    // A field may reach four bytes past the stated length only where the
    // caller holds them.
    CBinaryParser parser;
    parser.AddChannel("tail", BIN_UINT32, 0, 2, 1, 0, 0, -1);
    const unsigned char rec[] = {0, 0, 1, 0, 0, 0};
    double value = 9;
    // The last argument says six bytes are held, so bytes 2 to 5 (1, 0, 0, 0) are read although
    // the stated length is 2. The next call leaves it out, the field then counts as out of reach,
    // and the result is 0.
    ASSERT_EQ(parser.ParseRecord(rec, 2, &value, 1, 6), 1);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(parser.ParseRecord(rec, 2, &value, 1), 1);
    EXPECT_EQ(value, 0);

    // Start and stop from a file, as far apart as an int allows.
    CBinaryParser wide;
    // The distance from start to stop does not fit an int in either channel: INT_MAX + 2 here,
    // INT_MIN - INT_MAX below. Neither field may touch memory outside the six bytes, and both give
    // 0.
    wide.AddChannel("wide", BIN_UINT8, 0, -2, 1, 0, 0, INT_MAX);
    wide.AddChannel("far", BIN_UINT8, 0, INT_MAX, 1, 0, 0, INT_MIN);
    double values[2] = {9, 9};
    wide.ParseRecord(rec, 6, values, 2, 6);
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[1], 0);
}

TEST(BinaryParserTest, WordSumCoversFirstByteAndOddWords)
{
    unsigned char rec[10] = {0x01, 0x10, 0x02, 0x20, 0x03, 0x30, 0x04, 0x99, 0, 0};
    // The first byte is added alone, then the big endian words at offsets 1, 3 and 5: 0x01 +
    // 0x1002 + 0x2003 + 0x3004 = 0x600A. Byte 7 is left over, and the last two bytes hold the sum
    // with the high byte first.
    const unsigned sum = (0x01 + 0x1002 + 0x2003 + 0x3004) & 0xFFFF;
    rec[8] = static_cast<unsigned char>(sum >> 8);
    rec[9] = static_cast<unsigned char>(sum & 0xFF);
    CBinaryParser parser;
    parser.m_bufferSize = 10;
    parser.AddChannel("w", BIN_UINT16, 1, 1, 1, 0, 0, -1);
    parser.SetChecksumFunction(1);
    // The stop was taken from m_bufferSize at the moment the function was chosen.
    EXPECT_EQ(parser.m_checksumStop, 10);
    double value = 0;
    EXPECT_EQ(parser.ParseRecord(rec, 10, &value, 1), 1);
    EXPECT_EQ(value, 0x1002);
    rec[7] = 0x00; // not covered
    EXPECT_EQ(parser.ParseRecord(rec, 10, &value, 1), 1);
    // Picks the lone first byte, the two ends of the word range and both bytes of the stored sum.
    // The copy starts fresh on each pass, so exactly one bit differs, and a failed checksum must
    // leave the output at 42.
    for (int covered : {0, 1, 6, 8, 9})
    {
        unsigned char bad[10];
        std::memcpy(bad, rec, 10);
        bad[covered] ^= 0x01;
        value = 42;
        EXPECT_EQ(parser.ParseRecord(bad, 10, &value, 1), 0) << covered;
        EXPECT_EQ(value, 42);
    }
    // Three bytes are too few for a sum, and the function answers 0xFFFF.
    EXPECT_EQ(BinaryWordSum(rec, 3), 0xFFFFu);
    EXPECT_FALSE(BinaryChecksumOk(rec, 0, 1));
    parser.SetChecksumFunction(7); // unknown: unchanged
    EXPECT_EQ(parser.m_checksumChoice, 1);
    parser.SetChecksumFunction(0);
    EXPECT_EQ(parser.CheckChecksum(rec), 1);
}

TEST(BinaryParserTest, FormatChannelValue)
{
    CBinaryParser parser;
    parser.AddChannel("a", BIN_INT16, 1, 0, 0.1, 0, 3, -1);
    const unsigned char bytes[] = {0x00, 0x0C, 0x00};
    std::string text;
    // Success is 0 and failure -1 here, unlike ParseRecord, where 1 means success. 0x000C is 12,
    // and 12 * 0.1 with three decimals prints as 1.200.
    EXPECT_EQ(parser.FormatChannelValue(bytes, 2, 0, text), 0);
    EXPECT_EQ(text, "1.200");
    // Three bytes offered for a two-byte type are refused, and the text becomes "0" so that no
    // older value stays in it.
    EXPECT_EQ(parser.FormatChannelValue(bytes, 3, 0, text), -1);
    EXPECT_EQ(text, "0");
    EXPECT_EQ(parser.FormatChannelValue(bytes, 2, 1, text), -1);
    EXPECT_EQ(parser.FormatChannelValue(bytes, 2, -1, text), -1);
    parser.GetChannel(0)->m_decimals = 5000; // the editor leaves decimals unbounded
    EXPECT_EQ(parser.FormatChannelValue(bytes, 2, 0, text), 0);
    EXPECT_EQ(text.size(), static_cast<std::size_t>(BINARY_MAX_TEXT));
}

TEST(BinaryParserTest, DefinitionTextRoundTripAndShortRow)
{
    CBinaryParser parser;
    parser.m_bufferSize = 12;
    parser.AddChannel("Heading", BIN_INT16, 1, 1, 0.01, -5, 2, -1);
    parser.AddChannel("Depth", BIN_FLOAT, 0, 3, 1, 0, 4, 6);
    parser.SetChecksumFunction(1);
    std::stringstream text;
    parser.WriteFile(text);
    // The column order differs from AddChannel's arguments: the type code comes after scale and
    // bias. The checksum stop of 12 was copied from the buffer size.
    EXPECT_EQ(text.str(), "#Binary Parser version: 1\n12 ;buffer size\n1 ;check sum func\n0 ;check sum start\n"
                          "12 ;check sum stop\n2 ;total channels\n"
                          "Name,Start,Big Endian,Scale,Bias,Conv. type,Decimals,Stop\n"
                          "Heading,1,1,0.0100000000,-5.0000000000,0,2,-1\n"
                          "Depth,3,0,1.0000000000,0.0000000000,4,4,6\n");
    CBinaryParser back;
    back.ReadFile(text);
    ASSERT_EQ(back.GetChannelCount(), 2);
    EXPECT_EQ(back.m_bufferSize, 12);
    EXPECT_EQ(back.m_checksumChoice, 1);
    EXPECT_EQ(back.m_checksumStop, 12);
    EXPECT_EQ(back.GetChannel(0)->m_scale, 0.01);
    EXPECT_EQ(back.GetChannel(0)->m_bias, -5);
    EXPECT_EQ(back.GetChannel(1)->m_stop, 6);
    EXPECT_EQ(back.GetChannel(1)->m_decimals, 4);

    // Row b has seven fields where eight are needed, and reading ends there: the complete row c is
    // not taken either, although the header announces three channels. The channels read earlier
    // are replaced.
    std::istringstream shortRow("#Binary Parser version: 1\n4 ;b\n0 ;c\n0 ;s\n0 ;s\n3 ;total\nheader\n"
                                "a,,0,0,1,0,0,2.7,-1\n" // runs of commas are one separator; fraction dropped
                                "b,0,0,1,0,0,2\n"
                                "c,0,0,1,0,0,2,-1\n");
    back.ReadFile(shortRow);
    ASSERT_EQ(back.GetChannelCount(), 1);
    EXPECT_EQ(back.GetChannel(0)->m_decimals, 2);
    // An unknown type, 12, drops only its own row, and reading goes on with b. The 300-character
    // name must not upset the split into rows.
    std::istringstream unknownType("#\n4\n0\n0\n0\n2\nh\n" + std::string(300, 'n') + ",0,0,1,0,12,2,-1\nb,0,0,1,0,1,2,-1\n");
    back.ReadFile(unknownType);
    ASSERT_EQ(back.GetChannelCount(), 1);
    EXPECT_EQ(back.GetChannel(0)->m_type, BIN_UINT16);
}

TEST(BinaryParserTest, DefinitionNumbersReadAsAtofDoesWithoutHexInfOrNan)
{
    // The C library's atof would take 0x10 as 16 and would accept nan and inf. Here the digits end
    // at the x, leaving 0, and the two words give 0 as well.
    std::istringstream text("#\n4\n0\n0\n0\n2\nh\n"
                            "a,0,0,nan,0x10,0,0x3,inf\n"
                            "b,0,0,1e-1,-2.5,0,3.9,1\n");
    CBinaryParser parser;
    parser.ReadFile(text);
    ASSERT_EQ(parser.GetChannelCount(), 2);
    EXPECT_EQ(parser.GetChannel(0)->m_scale, 0.0);
    EXPECT_EQ(parser.GetChannel(0)->m_bias, 0.0);
    EXPECT_EQ(parser.GetChannel(0)->m_decimals, 0);
    EXPECT_EQ(parser.GetChannel(0)->m_stop, 0);
    EXPECT_EQ(parser.GetChannel(1)->m_scale, 0.1);
    EXPECT_EQ(parser.GetChannel(1)->m_bias, -2.5);
    EXPECT_EQ(parser.GetChannel(1)->m_decimals, 3);
}

TEST(BinaryParserTest, SurveyFormRoundTripAndOldFormat)
{
    CBinaryParser parser;
    parser.m_bufferSize = 8;
    parser.AddChannel(std::string(150, 'n'), BIN_UINT32, 1, 2, 2.5, 1, 3, 5);
    parser.SetChecksumFunction(1);
    CMemFile file;
    {
        // The inner scope ends the archive before Data() is called, so whatever it still holds has
        // reached the file.
        CArchive ar(&file, CArchive::store);
        parser.Store(ar);
    }
    CMemFile in(file.Data());
    CArchive ar(&in, CArchive::load);
    CBinaryParser back;
    back.Load(ar, 13);
    ASSERT_EQ(back.GetChannelCount(), 1);
    EXPECT_EQ(back.GetChannel(0)->m_name.size(), static_cast<std::size_t>(BINARY_MAX_NAME));
    EXPECT_EQ(back.GetChannel(0)->m_stop, 5);
    EXPECT_EQ(back.GetChannel(0)->m_scale, 2.5);
    EXPECT_EQ(back.m_checksumStop, 8);
    EXPECT_EQ(back.m_version, 1);

    // Format 12: no version, no stop.
    CMemFile old;
    {
        CArchive out(&old, CArchive::store);
        // Buffer size, three checksum settings and the channel count, with no version in front.
        // The literal types matter: 1.0 and 0.0 go out as doubles and the rest as ints, and a
        // plain 1 for the scale would shift what follows.
        out << 4 << 0 << 0 << 0 << 2;
        for (const char* name : {"a", "b"})
            out << std::string(name) << 0 << BIN_INT16 << 0 << 1.0 << 0.0 << 2;
    }
    CMemFile oldIn(old.Data());
    CArchive oldAr(&oldIn, CArchive::load);
    back.Load(oldAr, 12);
    ASSERT_EQ(back.GetChannelCount(), 2);
    // The missing stop becomes -1, so the type sets the width. The version falls back to 0
    // although the earlier load had left 1.
    EXPECT_EQ(back.GetChannel(1)->m_stop, -1);
    EXPECT_EQ(back.m_version, 0);

    CBinaryParser copy;
    copy = parser;
    EXPECT_EQ(copy.GetChannelCount(), 1);
    EXPECT_EQ(copy.m_checksumChoice, 1);
}

// Has no expectations: it passes if damaged definitions neither crash nor hang the reader, the
// record conversion and the formatting. The fixed seed repeats the same 2000 texts on every run.
TEST(BinaryParserTest, DefinitionReaderSurvivesMutations)
{
    CBinaryParser parser;
    parser.m_bufferSize = 6;
    // Stop 30 already lies far beyond the eight-byte record, so even the undamaged text exercises
    // the range checks.
    parser.AddChannel("a", BIN_DOUBLE, 1, 0, 1, 0, 2, 30);
    parser.AddChannel("b", BIN_INT8, 0, 4, 1, 0, 2, -1);
    std::ostringstream out;
    parser.WriteFile(out);
    const std::string base = out.str();
    std::mt19937 rng(24);
    const unsigned char rec[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int round = 0; round < 2000; ++round)
    {
        std::string text = base;
        for (int k = 0; k < 4; ++k)
            text[rng() % text.size()] = static_cast<char>(rng() % 256);
        std::istringstream in(text);
        CBinaryParser back;
        back.ReadFile(in);
        double values[4];
        back.ParseRecord(rec, 8, values, 4);
        std::string value;
        for (int i = 0; i < back.GetChannelCount(); ++i)
            back.FormatChannelValue(rec, 8, i, value);
    }
}

} // namespace
