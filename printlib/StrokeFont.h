#pragma once
// The single-stroke vector font every page text is drawn with, so a text needs
// nothing from the device but lines and scales to any box. Font units: x to
// the right of the glyph origin, y up from the baseline; capitals are 21 high.
#include <cstdint>
#include <vector>

struct StrokePoint
{
    std::int8_t x;
    std::int8_t y;
    std::uint8_t pen; // nonzero: a stroke from the previous point; 0: a move
};

struct StrokeGlyph
{
    std::int8_t advance = 0;
    std::vector<StrokePoint> points;
};

struct StrokeFont
{
    StrokeGlyph glyphs[128];
};

// Read-only; built once from the source table. Codes 128..255 have no glyph.
const StrokeFont& GetStrokeFont();
