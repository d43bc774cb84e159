/*
 * Turns decimal degrees into texts of degrees and minutes, with or without seconds, and back. The
 * formatters split the absolute value and put the sign on the degrees alone; the parsers take the
 * sign from the first number and apply it to the whole. FormatCoordinate and ParseCoordinateByMode
 * choose the notation by the same mode numbers.
 */
#include "interpolator/geodesy/CoordinateText.h"

#include "interpolator/geodesy/NumericHelpers.h"
#include "platform/NumberText.h"

#include <atomic>
#include <cmath>

namespace {
std::atomic<int> g_degreeCharacter{176};

// Degrees as text; "-0" for a value between -1 and 0, whose whole degrees are 0.
std::string DegreesPart(double value, int whole, int character)
{
    std::string text = (value < 0 && whole == 0) ? "-0" : std::to_string(whole);
    // The character becomes a single byte, so 176 is the Latin-1 degree sign and not a UTF-8
    // sequence.
    text += static_cast<char>(character < 0 ? g_degreeCharacter.load() : character);
    return text;
}
} // namespace

int DegreesToDmText(double degrees, int* wholeDegrees, double* minutes, std::string* text, int character)
{
    const double m = std::fabs(degrees);
    int d = static_cast<int>(m);
    const double min = (m - d) * 60.0;
    if (degrees < 0)
        d = -d;
    // For -0.5 this is 0, so only the text shows the sign.
    if (wholeDegrees)
        *wholeDegrees = d;
    if (minutes)
        *minutes = min;
    if (!text)
        return 0;
    *text = DegreesPart(degrees, d, character) + FormatFixed(min, 6) + "'";
    return static_cast<int>(text->size());
}

int DegreesToDmsText(double degrees, int* wholeDegrees, int* wholeMinutes, double* seconds, std::string* text,
                     int character)
{
    const double m = std::fabs(degrees);
    const int whole = static_cast<int>(m);
    // For -12.5078125 this gives 30 minutes, and the remaining 0.0078125 degrees make 28.125
    // seconds; the degrees become -12.
    const int min = static_cast<int>((m - whole) * 60.0);
    const double sec = (m - whole - min / 60.0) * 3600.0;
    const int d = degrees < 0 ? -whole : whole;
    if (wholeDegrees)
        *wholeDegrees = d;
    if (wholeMinutes)
        *wholeMinutes = min;
    if (seconds)
        *seconds = sec;
    if (!text)
        return 0;
    *text = DegreesPart(degrees, d, character) + std::to_string(min) + "'" + FormatFixed(sec, 4) + "\"";
    return static_cast<int>(text->size());
}

double ParseDmText(const std::string& text)
{
    double v[2];
    ParseNumbers(text.c_str(), v, 2);
    // signbit is needed because -0.0 < 0 is false: "-0" with 30 minutes gives -0.5, where a plain
    // comparison would give 0.5.
    return std::signbit(v[0]) ? v[0] - v[1] / 60.0 : v[0] + v[1] / 60.0;
}

double ParseDmsText(const std::string& text)
{
    double v[3];
    ParseNumbers(text.c_str(), v, 3);
    return std::signbit(v[0]) ? v[0] - v[1] / 60.0 - v[2] / 3600.0 : v[0] + v[1] / 60.0 + v[2] / 3600.0;
}

std::string FormatCoordinate(double value, int mode)
{
    std::string text;
    switch (mode) {
    case 0: return FormatFixed(value, 8);
    case 1: DegreesToDmText(value, nullptr, nullptr, &text, -1); return text;
    case 2: DegreesToDmsText(value, nullptr, nullptr, nullptr, &text, -1); return text;
    default: return {};
    }
}

double ParseCoordinateByMode(const std::string& text, int mode)
{
    if (mode != 1 && mode != 2)
        return AtofC(text);
    double v[3];
    ParseNumbers(text.c_str(), v, mode == 1 ? 2 : 3);
    // The sizes are added first and the sign is set last. Only mode 2 asks for a third number, so
    // v[2] must not be read in mode 1.
    double magnitude = std::fabs(v[0]) + v[1] / 60.0;
    if (mode == 2)
        magnitude += v[2] / 3600.0;
    return std::signbit(v[0]) ? -magnitude : magnitude;
}

void SetDegreeCharacter(int character) { g_degreeCharacter = character; }
int GetDegreeCharacter() { return g_degreeCharacter; }
