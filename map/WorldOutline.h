#pragma once
// The map's built-in coarse world outline: shorelines and national borders.

struct WorldOutline
{
    int lineCount;
    const int* pointCounts;  // points of each polyline
    const float* points;     // latitude, longitude pairs in degrees, all lines in order
};
const WorldOutline& GetWorldOutline();
