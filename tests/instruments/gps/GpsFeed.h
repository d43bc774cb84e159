#pragma once
// A sentence handed to a real receiver as its link hands it over, for tests of
// the parts that read the receiver's fix.
#include "devices/Sample.h"
#include "instruments/gps/Gps.h"

#include <string>

// The receiver's parse result (1 for a position sentence; its quality decides the fix).
inline int FeedGpsSentence(CGps& gps, const std::string& line, double timeMs)
{
    CSampleRing ring;
    ring.Allocate(8, CGps::CHANNELS);
    return gps.ParseString(line.c_str(), timeMs, &ring, static_cast<int>(line.size()));
}

// A position without a checksum, which the receiver takes whatever its setting.
inline constexpr const char* kGpsFixSentence = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";
inline constexpr double kGpsFixLon = 11.0 + 31.0 / 60.0;
inline constexpr double kGpsFixLat = 48.0 + 7.038 / 60.0;
