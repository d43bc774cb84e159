/*
 * Draws dots, lines and text into byte bitmaps and checks which bits come out set. Each row is a
 * run of stride bytes whose high bit is the leftmost dot. Most tests draw into a zeroed Bitmap and
 * compare its bytes, its lit dots or its guard area; the last one copies a plain buffer into a
 * QImage. Text positions are checked against the font's own dots through GlyphDot, so a changed
 * glyph shape does not break them, while a shifted one does.
 */
#include "output/chartprinter/RasterDraw.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace {

// A bitmap with guard bytes after it, so a write past its end shows.
struct Bitmap
{
    // The cast makes the size product a std::size_t, and the 64 extra zero bytes form the guard
    // area.
    Bitmap(int stride, int rows) : stride(stride), rows(rows), bytes(static_cast<std::size_t>(stride) * rows + 64, 0) {}
    std::uint8_t* data() { return bytes.data(); }
    // With stride 2, dot (9, 1) is byte 1 * 2 + 9 / 8 = 3, shifted by 7 - 1 = 6, so mask 0x40.
    // Nothing checks the range: x must lie in 0 to stride * 8 - 1.
    bool Dot(int x, int y) const { return (bytes[y * stride + x / 8] >> (7 - x % 8)) & 1; }
    // A set makes the comparison independent of the order in which dots were drawn. The guard
    // bytes are not scanned.
    std::set<std::pair<int, int>> Dots() const
    {
        std::set<std::pair<int, int>> d;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < stride * 8; ++x)
                if (Dot(x, y))
                    d.insert({x, y});
        return d;
    }
    // Sees nonzero bytes in the 64 bytes after the last row; a write before the buffer goes
    // unnoticed.
    bool GuardClean() const
    {
        for (std::size_t i = static_cast<std::size_t>(stride) * rows; i < bytes.size(); ++i)
            if (bytes[i])
                return false;
        return true;
    }
    int stride;
    int rows;
    std::vector<std::uint8_t> bytes;
};

// A glyph is 8 bytes, one per row, so col and row must both be 0 to 7.
bool GlyphDot(unsigned char c, int col, int row)
{
    return (RasterGlyph8(c)[row] >> (7 - col)) & 1;
}

} // namespace

TEST(RasterDraw, PixelSetsTheBitOfItsColumnAndIgnoresDotsOutsideTheRow)
{
    Bitmap b(2, 2);
    SetRasterPixel(b.data(), 2, 0, 0);
    SetRasterPixel(b.data(), 2, 9, 1);
    SetRasterPixel(b.data(), 2, -1, 0);
    // Without a range check, column 16 of row 0 would land in byte 2, the start of row 1. That is
    // why byte 2 must stay zero.
    SetRasterPixel(b.data(), 2, 16, 0);
    EXPECT_EQ(b.bytes[0], 0x80);
    EXPECT_EQ(b.bytes[1], 0x00);
    EXPECT_EQ(b.bytes[2], 0x00);
    EXPECT_EQ(b.bytes[3], 0x40);
    EXPECT_TRUE(b.GuardClean());
}

TEST(RasterDraw, LinesSetTheExpectedDots)
{
    using Dots = std::set<std::pair<int, int>>;
    // Direction matters: from (0,0) to (3,1) the line steps down only at x = 3, while drawn
    // backwards it stays on row 1 until x = 1.
    struct Case
    {
        int x0, y0, x1, y1;
        Dots expected;
    } cases[] = {
        {5, 5, 5, 5, {{5, 5}}},
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 0}, {3, 1}}},
        {3, 1, 0, 0, {{3, 1}, {2, 1}, {1, 1}, {0, 0}}},
        {2, 0, 2, 3, {{2, 0}, {2, 1}, {2, 2}, {2, 3}}},
        {0, 3, 3, 0, {{0, 3}, {1, 2}, {2, 1}, {3, 0}}},
    };
    for (const Case& c : cases) {
        Bitmap b(1, 8);
        EXPECT_EQ(DrawRasterLine(b.data(), 1, c.x0, c.y0, c.x1, c.y1), 1);
        EXPECT_EQ(b.Dots(), c.expected) << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
    }
    // A long shallow line: one dot per column, both ends, never off by a row.
    Bitmap b(40, 20);
    DrawRasterLine(b.data(), 40, 10, 3, 300, 17);
    const Dots dots = b.Dots();
    // Columns 10 to 300 inclusive make 291 dots, so no column is skipped or doubled.
    EXPECT_EQ(dots.size(), 291u);
    EXPECT_TRUE(dots.count({10, 3}));
    EXPECT_TRUE(dots.count({300, 17}));
    for (const auto& [x, y] : dots) {
        // Row on the exact line: at x = 155 it is 3 + 145 * 14 / 290 = 10.
        const double ideal = 3 + (x - 10) * 14.0 / 290.0;
        EXPECT_LE(std::abs(y - ideal), 1.0) << x;
    }
}

TEST(RasterDraw, FontBlanksZeroSpaceAndTwoFiftyFiveAndDrawsPrintables)
{
    for (int c : {0, 32, 255})
        for (int r = 0; r < 8; ++r)
            EXPECT_EQ(RasterGlyph8(static_cast<unsigned char>(c))[r], 0) << c;
    for (int c = 1; c < 255; ++c) {
        if (c == 32)
            continue;
        int dots = 0;
        for (int r = 0; r < 8; ++r)
            dots += __builtin_popcount(RasterGlyph8(static_cast<unsigned char>(c))[r]);
        EXPECT_GT(dots, 0) << c;
    }
    // Letters differ from each other, so text stays readable.
    std::set<std::vector<std::uint8_t>> distinct;
    // Codes 33 to 126 are 94 characters; two with the same eight rows would collapse into one set
    // entry.
    for (int c = 33; c < 127; ++c)
        distinct.insert(std::vector<std::uint8_t>(RasterGlyph8(c), RasterGlyph8(c) + 8));
    EXPECT_EQ(distinct.size(), 94u);
}

TEST(RasterDraw, WideFontDoublesEveryDot)
{
    for (int c = 0; c < 256; ++c) {
        const std::uint8_t* g16 = RasterGlyph16(static_cast<unsigned char>(c));
        for (int row = 0; row < 16; ++row)
            for (int col = 0; col < 16; ++col) {
                // A wide row takes two bytes. Row 5, column 9 is bit 6 of byte 11 and must equal
                // dot (4, 2) of the small glyph.
                const bool wide = (g16[row * 2 + col / 8] >> (7 - col % 8)) & 1;
                ASSERT_EQ(wide, GlyphDot(static_cast<unsigned char>(c), col / 2, row / 2))
                    << "code " << c << " at " << col << "," << row;
            }
    }
}

TEST(RasterDraw, TextGlyphsLandOnTheirDotsAcrossByteBoundaries)
{
    // 0 and 8 start on a byte boundary; 3 and 13 split the glyph over two bytes.
    for (int x : {0, 3, 8, 13}) {
        Bitmap b(8, 12);
        int y = 2;
        DrawRasterText8(b.data(), 8, 12, "A", x, y);
        // The call moves y down by a text line of 10 rows: 8 of glyph and 2 of paper.
        EXPECT_EQ(y, 12);
        for (int row = 0; row < 12; ++row)
            for (int col = 0; col < 64; ++col) {
                const bool in = col >= x && col < x + 8 && row >= 2 && row < 10;
                // The && keeps GlyphDot from being called with a column or row outside the glyph.
                ASSERT_EQ(b.Dot(col, row), in && GlyphDot('A', col - x, row - 2)) << x << ": " << col << "," << row;
            }
    }
    // At x = 3 glyph columns 0..4 fill bits 4..0 of byte 0, columns 5..7 bits 7..5 of byte 1.
    Bitmap b(2, 8);
    int y = 0;
    DrawRasterText8(b.data(), 2, 8, "\xDB", 3, y);
    EXPECT_EQ(b.bytes[0], 0x1F);
    EXPECT_EQ(b.bytes[1], 0xE0);
}

TEST(RasterDraw, TextAdvancesWrapsAndMovesDownOneTextLine)
{
    // The row is 216 * 8 = 1728 dots, and a glyph needs its spacing to fit too. From 1708, B
    // starts at 1718 and 1718 + 10 = 1728 fits; from 1709 it wraps. Wide glyphs step by 18, so
    // 1692 fits and 1693 wraps. An empty text still moves y by one line.
    struct Case
    {
        bool wide;
        const char* text;
        int x;
        int dy;
    } cases[] = {
        {false, "", 0, 10},        {true, "", 0, 18},         {false, "AB", 1718, 20},
        {false, "AB", 1709, 20},   {false, "AB", 1708, 10},   {true, "AB", 1693, 36},
        {true, "AB", 1692, 18},    {false, "ABC", 1700, 20},
    };
    for (const Case& c : cases) {
        Bitmap b(216, 60);
        int y = 4;
        (c.wide ? DrawRasterText16 : DrawRasterText8)(b.data(), 216, 60, c.text, c.x, y);
        EXPECT_EQ(y, 4 + c.dy) << c.text << " at " << c.x << (c.wide ? " wide" : "");
        EXPECT_TRUE(b.GuardClean());
    }
    // The second glyph of a wrapped text starts the next text line at the start column.
    Bitmap b(216, 30);
    int y = 0;
    DrawRasterText8(b.data(), 216, 30, "\xDB\xDB", 1718, y);
    EXPECT_TRUE(b.Dot(1718, 0));
    EXPECT_TRUE(b.Dot(1725, 7));
    EXPECT_FALSE(b.Dot(1727, 0));
    EXPECT_TRUE(b.Dot(1718, 10));
    EXPECT_TRUE(b.Dot(1725, 17));
    // Spacing: two dots of paper between glyphs.
    Bitmap s(4, 8);
    y = 0;
    DrawRasterText8(s.data(), 4, 8, "\xDB\xDB", 0, y);
    // The first glyph fills columns 0 to 7, and the second fills 10 to 17, which leaves the top
    // two bits of byte 1 clear.
    EXPECT_EQ(s.bytes[0], 0xFF);
    EXPECT_EQ(s.bytes[1], 0x3F);
    EXPECT_EQ(s.bytes[2], 0xC0);
}

TEST(RasterDraw, TextIsClippedToTheBitmap)
{
    // Right edge: a narrow bitmap, text past its stride must not spill into the next row.
    Bitmap b(4, 20);
    int y = 0;
    // Only columns 20 to 31 of the first glyph fit. A wrapped second glyph would light rows 18 and
    // 19, so this also shows that a narrow stride clips text rather than wrapping it.
    DrawRasterText16(b.data(), 4, 20, "\xDB\xDB", 20, y);
    for (int row = 0; row < 20; ++row)
        for (int col = 0; col < 32; ++col)
            ASSERT_EQ(b.Dot(col, row), col >= 20 && row < 16) << col << "," << row;
    // Bottom and top: rows outside the bitmap are left alone.
    Bitmap bottom(4, 5);
    y = 1;
    DrawRasterText8(bottom.data(), 4, 5, "\xDB", 0, y);
    EXPECT_TRUE(bottom.GuardClean());
    // Glyph rows 0 to 3 land on bitmap rows 1 to 4; the last of them starts at byte 16.
    EXPECT_EQ(bottom.bytes[4 * 4], 0xFF);
    Bitmap top(4, 5);
    // From y = -6 only glyph rows 6 and 7 are visible, on rows 0 and 1. From x = -3 five columns
    // remain, hence 0xF8.
    y = -6;
    DrawRasterText8(top.data(), 4, 5, "\xDB", -3, y);
    EXPECT_EQ(top.bytes[0], 0xF8);
    EXPECT_EQ(top.bytes[4], 0xF8);
    EXPECT_EQ(top.bytes[8], 0x00);
    EXPECT_EQ(y, 4);
}

TEST(RasterDraw, GlyphSheetRendersAsAnImage)
{
    // Every code drawn in a 16 x 16 grid; probing the image finds each glyph's dots.
    const int stride = 20, rows = 160;
    std::vector<std::uint8_t> bits(stride * rows, 0);
    for (int c = 0; c < 256; ++c) {
        // Code 0 would end the string at once, so a space stands in; both glyphs are blank.
        const char text[2] = {static_cast<char>(c ? c : ' '), 0};
        // A fresh y for each glyph, because the call changes it.
        int y = (c / 16) * 10;
        DrawRasterText8(bits.data(), stride, rows, text, (c % 16) * 10, y);
    }
    // Format_Mono also puts the leftmost pixel in the high bit, so rows can be copied unchanged;
    // index 1 is set to black.
    QImage img(stride * 8, rows, QImage::Format_Mono);
    img.setColor(0, qRgb(255, 255, 255));
    img.setColor(1, qRgb(0, 0, 0));
    for (int y = 0; y < rows; ++y)
        std::memcpy(img.scanLine(y), bits.data() + y * stride, stride);
    // The enlarged sheet is saved for viewing only when the variable is set.
    if (const char* out = std::getenv("VARNOK_GLYPH_SHEET"))
        img.scaled(img.width() * 4, img.height() * 4).save(out);
    for (int c : {65, 103, 1, 0xB3, 0xE0})
        for (int r = 0; r < 8; ++r)
            for (int k = 0; k < 8; ++k)
                ASSERT_EQ(img.pixelIndex((c % 16) * 10 + k, (c / 16) * 10 + r), GlyphDot(c, k, r) ? 1 : 0) << c;
}
