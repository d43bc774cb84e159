#pragma once
// The pieces of the measure read-out and the man-over-board window that are
// plain arithmetic and text: declination for the clock's year, the measure
// text, the relative bearing words and the colours. Any thread.
#include <string>

// The field model's declination at the place (degrees, longitude first) for
// the calendar year of the PC clock; 0 when the model has none for that year
// (the model ends in 2020), else 1 and decl in [0, 360).
int DeclinationForThisYear(double lon, double lat, double& decl);

// The measure read-out text for a distance in metres and a true azimuth in
// degrees. haveDecl 0 shows "M:n/a": the true azimuth under the magnetic label
// would mislead.
std::string FormatMeasureText(double distanceM, double trueAz, int haveDecl, double decl, int feet,
                              int degreeChar);

// The geodesic from point 1 to point 2 on WGS-84 (degrees, longitude first):
// distance in metres and forward azimuth in [0, 360); 0 and 0 for one point.
// 0 when the positions are no numbers on the globe.
int MeasureInverse(double lon1, double lat1, double lon2, double lat2, double& distance, double& azimuth);
// The read-out from the anchor to the pointer; "n/a" where there is no answer.
std::string MeasureReadoutText(double anchorLon, double anchorLat, double lon, double lat, int feet, int degreeChar);

// Brings an angle into [0, 360] the way the rescue window does.
double WrapAzimuth(double az);
// true azimuth - heading brought into [-180, 180].
double RelativeBearing(double trueAz, double heading);
// "FORWARD", "STARBOARD", "AFT" or "PORT SIDE".
const char* BearingWords(double relativeBearing);

// Text colours as 0x00BBGGRR.
constexpr unsigned MOB_RED = 0x0000FF, MOB_GREEN = 0x008000, MOB_BLACK = 0;
unsigned MobDistanceColour(double distanceM);
unsigned MobBearingColour(double relativeBearing);

// "%.0lfm", or feet as "%.0lf" without a unit.
std::string FormatMobDistance(double distanceM, int feet);
// Whole seconds as "%H:%M:%S" of a time span (hours within the day).
std::string FormatElapsed(long long seconds);
// Seconds since 1970 as local "%H:%M:%S".
std::string FormatLocalClock(long long seconds);
// Degrees and decimal minutes with the hemisphere letter.
std::string MobLatitudeText(double lat);
std::string MobLongitudeText(double lon);
