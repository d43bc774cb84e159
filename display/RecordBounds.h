#pragma once
// Bounds for what survey and layout records of the chart display say about
// sizes: a damaged record must not size a window, a slot or the pictures
// drawn for them beyond any screen (each costs memory by its area).
#include "display/WndPlacement.h"

#include <cstddef>
#include <vector>

// Screen coordinates stay within +-32767; a side is at most this many pixels
// (two 4K screens side by side fit).
constexpr long kMaxRecordCoordinate = 32767;
constexpr long kMaxRecordExtent = 8192;

// True when every corner is inside the coordinate range and neither side is
// negative or longer than kMaxRecordExtent.
inline bool IsRecordRectSane(const WndRect& r)
{
    for (long v : {static_cast<long>(r.left), static_cast<long>(r.top), static_cast<long>(r.right),
                   static_cast<long>(r.bottom)})
        if (v < -kMaxRecordCoordinate || v > kMaxRecordCoordinate)
            return false;
    const long w = static_cast<long>(r.right) - r.left;
    const long h = static_cast<long>(r.bottom) - r.top;
    return w >= 0 && h >= 0 && w <= kMaxRecordExtent && h <= kMaxRecordExtent;
}

// Relative slot borders as a record may hold them: for `slots` slots, that
// many increasing values in (0, 1] whose last is 1 (within rounding, which is
// then made exact). False for anything else.
bool AreSlotBordersValid(std::vector<double>& borders, std::size_t slots);
