/*
 * Draws dots, lines and text into a one-bit raster held by the caller. Both text sizes run through
 * one layout routine, which takes its measures and glyph rows from a TextFont and merges each row
 * into the bitmap with clipping. The large glyphs are the small ones doubled in both directions,
 * built once on first use.
 */
#include "RasterDraw.h"

#include <array>
#include <cstdlib>

namespace {

// ORs width bits (most significant first) into one bitmap row from dot x on,
// dropping what falls outside the row.
void OrRowBits(std::uint8_t* row, int stride, int x, std::uint32_t bits, int width)
{
    if (bits == 0)
        return;
    // Rounds down for negative x too: x = -3 gives byte -1 and shift 5, so three dots are dropped
    // and the rest start at byte 0.
    const int byte = x >= 0 ? x / 8 : -((-x + 7) / 8);
    const int shift = x - byte * 8;
    // The row is moved to the top of 32 bits, then right by the shift. Width 8 at x = 13 turns
    // 0xFF into 0x07 for byte 1 and 0xF8 for byte 2.
    const std::uint32_t v = (bits << (32 - width)) >> shift;
    for (int i = 0; i < 4; ++i) {
        const auto part = static_cast<std::uint8_t>(v >> (24 - 8 * i));
        const int at = byte + i;
        if (part && at >= 0 && at < stride)
            row[at] |= part;
    }
}

struct TextFont
{
    int width;
    int height;
    int advance;
    int wrapLimit;
    int lineStep;
    std::uint32_t (*rowBits)(unsigned char c, int r);
};

std::uint32_t Row8(unsigned char c, int r)
{
    return RasterGlyph8(c)[r];
}

std::uint32_t Row16(unsigned char c, int r)
{
    const std::uint8_t* g = RasterGlyph16(c);
    return static_cast<std::uint32_t>(g[2 * r]) << 8 | g[2 * r + 1];
}

void DrawText(const TextFont& f, std::uint8_t* bitmap, int stride, int rows, const char* text, int x, int& y)
{
    const int x0 = x;
    for (const char* p = text; p && *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        for (int r = 0; r < f.height; ++r) {
            const int at = y + r;
            if (at >= 0 && at < rows)
                OrRowBits(bitmap + static_cast<std::size_t>(at) * stride, stride, x, f.rowBits(c, r), f.width);
        }
        x += f.advance;
        // Both limits plus one advance make 1728, so a glyph may still start at the limit itself.
        // The p[1] test avoids a second line step after the last character.
        if (x > f.wrapLimit && p[1]) {
            y += f.lineStep;
            x = x0;
        }
    }
    // Done for empty or null text as well, which leaves one blank line.
    y += f.lineStep;
}

std::array<std::uint8_t, 256 * 32> MakeFont16()
{
    std::array<std::uint8_t, 256 * 32> t{};
    for (int c = 0; c < 256; ++c) {
        const std::uint8_t* g = RasterGlyph8(static_cast<unsigned char>(c));
        for (int r = 0; r < 8; ++r) {
            std::uint16_t wide = 0;
            // Each dot becomes two side by side: 0xA0 widens to 0xCC00.
            for (int k = 0; k < 8; ++k)
                if (g[r] & (0x80 >> k))
                    wide |= static_cast<std::uint16_t>(0xC000 >> (2 * k));
            for (int half = 0; half < 2; ++half) {
                t[c * 32 + (2 * r + half) * 2] = static_cast<std::uint8_t>(wide >> 8);
                t[c * 32 + (2 * r + half) * 2 + 1] = static_cast<std::uint8_t>(wide);
            }
        }
    }
    return t;
}

} // namespace

void SetRasterPixel(std::uint8_t* bitmap, int stride, int x, int y)
{
    // The sign needs its own test, since -3 / 8 is 0 and would pass the stride test.
    if (x < 0 || x / 8 >= stride)
        return;
    bitmap[static_cast<std::size_t>(y) * stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
}

int DrawRasterLine(std::uint8_t* bitmap, int stride, int x0, int y0, int x1, int y1)
{
    const int dx = std::abs(x1 - x0);
    const int dy = std::abs(y1 - y0);
    const int m = dx > dy ? dx : dy;
    const int sx = x1 > x0 ? 1 : x1 < x0 ? -1 : 0;
    const int sy = y1 > y0 ? 1 : y1 < y0 ? -1 : 0;
    int ax = 0, ay = 0, x = x0, y = y0;
    // m + 2 rounds: the first dot is set twice, the last one set is (x1, y1).
    for (int i = 0; i < m + 2; ++i) {
        SetRasterPixel(bitmap, stride, x, y);
        ax += dx;
        ay += dy;
        // The test is strict, so the longer axis first steps in the second round. From (0, 0) to
        // (4, 2) the dots are (0, 0) twice, (1, 0), (2, 1), (3, 1) and (4, 2).
        if (ax > m) {
            x += sx;
            ax -= m;
        }
        if (ay > m) {
            y += sy;
            ay -= m;
        }
    }
    return 1;
}

void DrawRasterText8(std::uint8_t* bitmap, int stride, int rows, const char* text, int x, int& y)
{
    static const TextFont font{8, 8, 10, 1718, 10, Row8};
    DrawText(font, bitmap, stride, rows, text, x, y);
}

void DrawRasterText16(std::uint8_t* bitmap, int stride, int rows, const char* text, int x, int& y)
{
    static const TextFont font{16, 16, 18, 1710, 18, Row16};
    DrawText(font, bitmap, stride, rows, text, x, y);
}

const std::uint8_t* RasterGlyph16(unsigned char c)
{
    // Initialised once even when several threads draw; the returned pointer stays valid while the
    // program runs.
    static const std::array<std::uint8_t, 256 * 32> table = MakeFont16();
    return table.data() + c * 32;
}
