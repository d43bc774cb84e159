#pragma once
// Numbers and fields from instrument text, float medians, rounding and segment
// clipping. Number text is read without the C locale: the decimal point is always '.'.

// Characters a number may start with, and those it continues over.
constexpr const char* NUMBER_START_CHARS = "-0123456789.";
constexpr const char* NUMBER_CHARS = "-0123456789.EeDd+";

// Converts the number text at p as the C library does (optional sign, digits,
// decimal point, exponent), also taking D or d as the exponent letter; never hex,
// infinities or NaN. 0 when no number starts there.
double ConvertNumberText(const char* p);

// Sets the count values to 0, then reads up to count numbers; returns how many.
int ParseNumbers(const char* text, double* values, int count);
// The n-th number (from 1) with the letter rule of the instrument lines, 0 if none.
double GetNthNumber(const char* text, int n);
// As ParseNumbers without clearing; pos ends behind the last number read, or null
// when the text ran out of number starts.
int ParseNumbersAdvance(const char*& pos, double* values, int count);
// Field starts point into text (never modified); runs of separators make no empty
// fields. Returns the number of fields found (0..count).
int SplitFields(const char* text, const char** starts, int count, char separator);

void SortFloats(float* values, int count);
// Sorts the array; an empty array leaves median unchanged.
void MedianOfFloats(float* values, int count, float& median);
int RoundHalfEven(double value);

int SegmentIntersection(double x1, double y1, double x2, double y2,
                        double x3, double y3, double x4, double y4, double& x, double& y);
// Clips the segment (x[0], y[0])-(x[1], y[1]) to the rectangle, border included:
// 1 both ends inside (unchanged), 2 one end moved to the border, 3 both ends moved,
// 0 the segment lies outside.
int ClipSegmentToRect(double xmin, double ymin, double xmax, double ymax, double x[2], double y[2]);

#include <string>

// Appends v as printf's "%.<precision>f" writes it (precision 0..9), followed by
// one blank. Exact to the byte, at a fraction of printf's cost.
void AppendFixedNumber(std::string& out, double v, int precision);
