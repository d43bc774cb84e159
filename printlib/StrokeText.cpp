/*
 * Draws a text as line strokes scaled into a box, or only reports the box it would take. A first
 * pass over the glyphs finds the extent of their points; from that come the scale factors and, for
 * a proportional fit, the shrunken and aligned box. A caller passing corners gets the four corner
 * points and nothing is drawn. Otherwise a second pass, with the same advances, maps each point
 * into the box and passes the strokes to Line.
 */
#include "MagPage.h"
#include "StrokeFont.h"

#include <cmath>
#include <limits>

namespace {

const StrokeGlyph* GlyphOf(char c)
{
    // Plain char may be signed, so without the cast bytes above 127 would index before the table.
    // They yield null, and both passes skip them without advancing.
    const auto code = static_cast<unsigned char>(c);
    return code < 128 ? &GetStrokeFont().glyphs[code] : nullptr;
}

// Page factor of one axis; a text with no extent along it has none.
double Factor(double boxLength, double textLength)
{
    // Infinity loses to the other axis when the smaller factor is chosen. The scaled helper below
    // keeps a zero offset from being multiplied by it, which would give NaN.
    return textLength > 0 ? boxLength / textLength : std::numeric_limits<double>::infinity();
}

} // namespace

void CMagPage::DrawStrokeText(const char* text, double x1, double y1, double x2, double y2, int fit, int align,
                              double scale, int vertical, double* corners)
{
    if (!text || !*text)
        return;

    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool any = false;
    int advance = 0;
    for (const char* c = text; *c; ++c) {
        const StrokeGlyph* glyph = GlyphOf(*c);
        if (!glyph)
            continue;
        for (const StrokePoint& p : glyph->points) {
            const double x = p.x + advance, y = p.y;
            // The first point seeds the bounds, so the origin does not count unless a stroke
            // reaches it.
            if (!any) {
                minX = maxX = x;
                minY = maxY = y;
                any = true;
            }
            minX = std::min(minX, x), maxX = std::max(maxX, x);
            minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
        advance += glyph->advance;
    }
    if (!any) {
        // Nothing to draw; a measuring caller gets an empty box at the corner.
        if (corners)
            for (int i = 0; i < 4; ++i)
                corners[2 * i] = x1, corners[2 * i + 1] = y1;
        return;
    }

    double sx = Factor(x2 - x1, maxX - minX);
    double sy = Factor(y2 - y1, maxY - minY);
    if (fit >= 1 && fit <= 3) {
        // Fit 1 takes the smaller factor so the whole text fits: 50 x 20 units in a 100 x 20 box
        // give 2 and 1, so 1. Fit 2 follows the height and fit 3 the width, each falling back to
        // the other when its own is infinite.
        if (fit == 1)
            sx = sy = (sy / sx > 1) ? sx : sy;
        else if (fit == 2)
            sx = sy = std::isfinite(sy) ? sy : sx;
        else
            sx = sy = std::isfinite(sx) ? sx : sy;
        sx = sy = sx * std::fabs(scale);
        if (!std::isfinite(sx))
            return; // a single point: no size to fit
        // Half the room left on each axis: a text 50 wide in a box of 100 leaves hx = 25, and
        // centring gives 25 to 75. A large scale can make these negative, and the text then spills
        // over the box.
        const double hx = (std::fabs(x2 - x1) - std::fabs(maxX - minX) * sx) / 2;
        const double hy = (std::fabs(y2 - y1) - std::fabs(maxY - minY) * sx) / 2;
        switch (align) {
        // Codes 1 to 7 pin the text to an edge or corner, and -1 centres it. Code 0 and unlisted
        // codes leave the box whole; horizontal text then sits at x1, y2, where drawing starts.
        case 0: break;
        case 1: y1 += hy, x2 -= 2 * hx, y2 -= hy; break;
        case 2: x2 -= 2 * hx, y2 -= 2 * hy; break;
        case 3: x1 += hx, x2 -= hx, y2 -= 2 * hy; break;
        case 4: x1 += 2 * hx, y2 -= 2 * hy; break;
        case 5: x1 += 2 * hx, y1 += hy, y2 -= hy; break;
        case 6: x1 += 2 * hx, y1 += 2 * hy; break;
        case 7: x1 += hx, y1 += 2 * hy, x2 -= hx; break;
        case -1: x1 += hx, y1 += hy, x2 -= hx, y2 -= hy; break;
        default: break;
        }
    }

    if (corners) {
        const double w = std::fabs(x2 - x1), h = std::fabs(y2 - y1);
        const double horizontal[8] = {x1, y1, x1, y2, x2, y2, x2, y1};
        // Vertical text is the box turned a quarter about (x1, y1): its width runs along y and its
        // height towards smaller x, matching the drawing loop below.
        const double turned[8] = {x1, y1, x1, y1 + w, x1 - h, y1 + w, x1 - h, y1};
        for (int i = 0; i < 8; ++i)
            corners[i] = vertical ? turned[i] : horizontal[i];
        return;
    }

    // Stretching a flat text: its one extent maps onto the box edge.
    auto scaled = [](double offset, double factor) { return offset == 0 ? 0.0 : offset * factor; };
    const double h = std::fabs(y2 - y1);
    double prevX = 0, prevY = 0;
    advance = 0;
    for (const char* c = text; *c; ++c) {
        const StrokeGlyph* glyph = GlyphOf(*c);
        if (!glyph)
            continue;
        for (const StrokePoint& p : glyph->points) {
            const double u = p.x + advance - minX, v = p.y - minY;
            double px, py;
            if (vertical) {
                px = (x1 - h) + scaled(v, sy);
                py = y1 + scaled(u, sx);
            } else {
                px = x1 + scaled(u, sx);
                py = y2 - scaled(v, sy);
            }
            // The previous point carries over between glyphs, so a glyph has to open with a move
            // or it would be joined to the one before.
            if (p.pen)
                Line(prevX, prevY, px, py);
            prevX = px, prevY = py;
        }
        advance += glyph->advance;
    }
}
