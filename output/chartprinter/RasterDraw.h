#pragma once
// Drawing on a one-bit raster: dot (x, y) is bit 7 - x % 8 of byte y * stride + x / 8,
// a set bit is a printed dot. The primitives only set dots.
#include <cstdint>

// Does nothing left of the bitmap or past its stride; y must lie inside it.
void SetRasterPixel(std::uint8_t* bitmap, int stride, int x, int y);
// Both end dots included; returns 1. Every dot must lie inside the bitmap.
int DrawRasterLine(std::uint8_t* bitmap, int stride, int x0, int y0, int x1, int y1);

// Text with the top left corner of the first glyph at (x, y), wrapping back to x
// below once past the width of a 1728-dot row; y comes back one text line below the
// last line written. Dots outside the bitmap's stride and its rows are dropped.
void DrawRasterText8(std::uint8_t* bitmap, int stride, int rows, const char* text, int x, int& y);
void DrawRasterText16(std::uint8_t* bitmap, int stride, int rows, const char* text, int x, int& y);

// Glyph of code c: 8 rows of one byte, or 16 rows of two bytes (left byte first),
// top row first, most significant bit leftmost.
const std::uint8_t* RasterGlyph8(unsigned char c);
const std::uint8_t* RasterGlyph16(unsigned char c);
