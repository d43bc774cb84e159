/*
 * Walks the received bytes once with a single index. Printable bytes gather in a line buffer that
 * a line feed, a carriage return or the end of input moves to the text list, while an escape byte
 * selects a command whose length is checked before its data is read. Both kinds of dot data are
 * unpacked to one byte per dot and appended to the same row list, so rows of different widths can
 * follow one another. The resulting chart can be queried dot by dot or turned into an image.
 */
#pragma once
// Turns the bytes a chart printer received back into what it would print: the
// dot rows of thermal raster commands and Epson bit-image lines, stacked in
// arrival order, and the text lines between them.
#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

struct DecodedChart
{
    // One entry per dot row: one byte per dot, 1 = printed.
    std::vector<std::vector<std::uint8_t>> rows;
    std::vector<std::string> text;
    int resets = 0;     // ESC @
    int bitImageLines = 0;
    int rasterCommands = 0;
    // Set when a command asks for more bytes than are left. Decoding stops there; rows and text
    // found earlier are kept, and the cut command adds no rows.
    bool truncated = false;

    bool Dot(int x, int y) const
    {
        return y >= 0 && y < static_cast<int>(rows.size()) && x >= 0 && x < static_cast<int>(rows[y].size()) &&
               rows[y][x];
    }
    // White paper, black dots.
    QImage ToImage() const
    {
        // Starting at 1, with a height of at least 1, gives an empty chart a valid white image of
        // one pixel.
        int width = 1;
        for (const auto& r : rows)
            width = std::max(width, static_cast<int>(r.size()));
        QImage img(width, std::max<int>(1, static_cast<int>(rows.size())), QImage::Format_RGB32);
        img.fill(Qt::white);
        for (int y = 0; y < static_cast<int>(rows.size()); ++y)
            for (int x = 0; x < static_cast<int>(rows[y].size()); ++x)
                if (rows[y][x])
                    img.setPixel(x, y, qRgb(0, 0, 0));
        return img;
    }
};

// thermalRowBytes: the bytes of one thermal dot row (216 or 296).
inline DecodedChart DecodeChartStream(const std::vector<std::uint8_t>& s, int thermalRowBytes)
{
    DecodedChart out;
    std::string line;
    std::size_t i = 0;
    const auto need = [&](std::size_t n) {
        if (i + n > s.size()) {
            out.truncated = true;
            return false;
        }
        return true;
    };
    const auto endText = [&] {
        // A line end with nothing before it adds no entry, so the line feed closing a bit-image
        // line leaves no blank text.
        if (!line.empty())
            out.text.push_back(line);
        line.clear();
    };
    while (i < s.size()) {
        const std::uint8_t b = s[i++];
        if (b == 0x0A || b == 0x0D) {
            endText();
            continue;
        }
        if (b != 0x1B) {
            line += static_cast<char>(b);
            continue;
        }
        if (!need(1))
            break;
        const std::uint8_t cmd = s[i++];
        if (cmd == 0x40) {
            ++out.resets;
        } else if (cmd == 0x18) {
        } else if (cmd == 0x33) {
            if (!need(1))
                break;
            ++i;
        } else if (cmd == 0x2A) {
            if (!need(3))
                break;
            const int mode = s[i];
            // Low byte first: C0 03 gives 0xC0 + 3 * 256 = 960 columns. Mode 0x21 then takes 2880
            // data bytes and makes 24 rows.
            const int columns = s[i + 1] | s[i + 2] << 8;
            i += 3;
            const int bytesPerColumn = mode == 0x21 ? 3 : 1;
            if (!need(static_cast<std::size_t>(columns) * bytesPerColumn))
                break;
            const std::size_t first = out.rows.size();
            out.rows.resize(first + 8 * bytesPerColumn, std::vector<std::uint8_t>(columns, 0));
            for (int x = 0; x < columns; ++x)
                for (int j = 0; j < bytesPerColumn; ++j) {
                    const std::uint8_t v = s[i + x * bytesPerColumn + j];
                    // The highest bit is the topmost dot: bit 0x80 of a column's second byte lands
                    // in row first + 8.
                    for (int bit = 0; bit < 8; ++bit)
                        out.rows[first + j * 8 + bit][x] = (v >> (7 - bit)) & 1;
                }
            i += static_cast<std::size_t>(columns) * bytesPerColumn;
            ++out.bitImageLines;
        } else if (cmd == 0x5A) {
            if (!need(2))
                break;
            const int count = s[i] | s[i + 1] << 8;
            i += 2;
            if (!need(static_cast<std::size_t>(count) * thermalRowBytes))
                break;
            for (int r = 0; r < count; ++r) {
                std::vector<std::uint8_t> row(static_cast<std::size_t>(thermalRowBytes) * 8, 0);
                for (int x = 0; x < thermalRowBytes * 8; ++x)
                    row[x] = (s[i + x / 8] >> (7 - x % 8)) & 1;
                out.rows.push_back(std::move(row));
                i += thermalRowBytes;
            }
            ++out.rasterCommands;
        } else {
            // An unhandled command stays in the text with its escape byte, so a comparison of the
            // text shows it.
            line += '\x1B';
            line += static_cast<char>(cmd);
        }
    }
    endText();
    return out;
}
