#pragma once
// Latitudes and longitudes typed by the operator.
#include <string>

// Decimal degrees, degrees and minutes, or degrees, minutes and seconds, separated
// by anything that is not part of a number; the text is negative when it holds
// the negative hemisphere letter (s for latitudes, w for longitudes, either case)
// or when its degrees are negative, also "-0". Only the first 199 characters count;
// text without a number is 0.
double ParseCoordinate(const std::string& text, char negativeLetter);
