/*
 * Sums degrees, minutes and seconds as magnitudes and applies the sign once at the end.
 */
#include "map/ParseCoordinate.h"

#include "interpolator/geodesy/NumericHelpers.h"

#include <cctype>
#include <cmath>

double ParseCoordinate(const std::string& text, char negativeLetter)
{
    const std::string buffer = text.substr(0, 199);
    double v[3];
    ParseNumbers(buffer.c_str(), v, 3);
    // Every field counts by magnitude, so "-10 30" gives 10 + 30 / 60 = 10.5 and then -10.5, not
    // -9.5.
    const double magnitude = std::fabs(v[0]) + std::fabs(v[1]) / 60.0 + std::fabs(v[2]) / 3600.0;
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(negativeLetter)));
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(negativeLetter)));
    // signbit: "-0 30" is half a degree south, not north
    const bool negative = buffer.find(upper) != std::string::npos ||
                          buffer.find(lower) != std::string::npos || std::signbit(v[0]);
    return negative ? -magnitude : magnitude;
}
