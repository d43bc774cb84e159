/*
 * Turns two positions into a distance, a true and a magnetic azimuth and the text that shows them,
 * and supplies the angle, colour and time helpers of the rescue display. MeasureReadoutText chains
 * the geodesic, the declination and the formatting, and CMapWnd's mouse handling feeds it. The
 * measure state goes from 1, waiting for the anchor click, to 2, anchored; the read-out text is
 * built in state 2.
 */
#include "MapMeasure.h"

#include "MapWnd.h"
#include "devices/SurveyContext.h"
#include "interpolator/geodesy/CoordinateText.h"
#include "interpolator/geodesy/Geodesy.h"
#include "interpolator/geodesy/Igrf.h"
#include "map/MapContext.h"
#include "platform/TimeStamp.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace {

constexpr double METRES_PER_NM = 1852.0;
constexpr double METRES_PER_FT = 0.3048;

int ClockYear()
{
    TimeStamp now;
    GetPcClockTime(now);
    const time_t t = static_cast<time_t>(now.time);
    struct tm local = {};
    if (!localtime_r(&t, &local))
        return 0;
    return local.tm_year + 1900;
}

} // namespace

int DeclinationForThisYear(double lon, double lat, double& decl)
{
    double F = 0, I = 0, D = 0;
    if (IgrfField(static_cast<double>(ClockYear()), lon, lat, 0.0, F, I, D) != 0)
        return 0;
    // Moves a negative declination into [0, 360): -3.5 becomes 356.5. FormatMeasureText still gets
    // the right answer from that, as 10 - 356.5 = -346.5 wraps to 13.5.
    decl = D < 0 ? D + 360.0 : D;
    return 1;
}

std::string FormatMeasureText(double distanceM, double trueAz, int haveDecl, double decl, int feet,
                              int degreeChar)
{
    const char* format;
    double shown;
    if (feet) {
        // The limit itself keeps the small unit: exactly 1852 m reads 6076.1ft, and anything
        // longer goes to nautical miles.
        const bool nm = distanceM > METRES_PER_NM;
        format = nm ? "D: %.3lfnm Az:%.1lf%c M:%.1lf%c" : "D: %.1lfft Az:%.1lf%c M:%.1lf%c";
        shown = nm ? distanceM / METRES_PER_NM : distanceM / METRES_PER_FT;
    } else {
        const bool km = distanceM > 1000.0;
        format = km ? "D: %.3lfkm Az:%.1lf%c M:%.1lf%c" : "D: %.1lfm Az:%.1lf%c M:%.1lf%c";
        shown = km ? distanceM / 1000.0 : distanceM;
    }
    const char c = static_cast<char>(degreeChar);
    if (!haveDecl) {
        // cut the magnetic part of the format: everything from " M:"
        std::string head = format;
        // The cut also takes away the last two conversions, so the call below passes three values
        // instead of five.
        head.resize(head.find(" M:"));
        char buf[96];
        std::snprintf(buf, sizeof buf, head.c_str(), shown, trueAz, c);
        return std::string(buf) + " M:n/a";
    }
    double magnetic = trueAz - decl;
    // With both angles in [0, 360) the difference stays below 360, so only a negative one needs
    // lifting: 5 - 12 = -7 is shown as 353.
    while (magnetic < 0)
        magnetic += 360.0;
    char buf[128];
    std::snprintf(buf, sizeof buf, format, shown, trueAz, c, magnetic, c);
    return buf;
}

int MeasureInverse(double lon1, double lat1, double lon2, double lat2, double& distance, double& azimuth)
{
    distance = azimuth = 0.0;
    if (lon1 == lon2 && lat1 == lat2)
        return 1;
    double s = 0, azi1 = 0, back = 0;
    if (Wgs84InverseKarney(lon1, lat1, lon2, lat2, azi1, back, s) != 0)
        return 0;
    distance = s;
    // Adding 0.0 turns a negative zero into a plain one, which would otherwise print as "-0.0".
    azimuth = (azi1 < 0 ? azi1 + 360.0 : azi1) + 0.0;
    return 1;
}

std::string MeasureReadoutText(double anchorLon, double anchorLat, double lon, double lat, int feet, int degreeChar)
{
    double distance = 0, azimuth = 0;
    if (!MeasureInverse(anchorLon, anchorLat, lon, lat, distance, azimuth))
        return "D: n/a Az:n/a M:n/a";
    double decl = 0;
    const int haveDecl = DeclinationForThisYear(anchorLon, anchorLat, decl);
    return FormatMeasureText(distance, azimuth, haveDecl, decl, feet, degreeChar);
}

double WrapAzimuth(double az)
{
    // An infinity would never leave the loops below, since subtracting 360 does not change it.
    if (!std::isfinite(az))
        return 0;
    while (az > 360.0)
        az -= 360.0;
    while (az < 0.0)
        az += 360.0;
    return az;
}

double RelativeBearing(double trueAz, double heading)
{
    double r = trueAz - heading;
    if (!std::isfinite(r))
        return 0;
    // Gives the short way round: azimuth 350 at heading 10 is 340 at first, then -20, which is to
    // port.
    while (r > 180.0)
        r -= 360.0;
    while (r < -180.0)
        r += 360.0;
    return r;
}

const char* BearingWords(double r)
{
    // A limit belongs to the sector further aft: 45 is STARBOARD, -45 is PORT SIDE, and 135 and
    // -135 are both AFT.
    if (r >= 0) {
        if (r < 45)
            return "FORWARD";
        if (r < 135)
            return "STARBOARD";
        return "AFT";
    }
    if (r > -45)
        return "FORWARD";
    if (r > -135)
        return "PORT SIDE";
    return "AFT";
}

unsigned MobDistanceColour(double d)
{
    if (d > 100.0)
        return MOB_RED;
    return d < 10.0 ? MOB_GREEN : MOB_BLACK;
}

unsigned MobBearingColour(double r) { return std::fabs(r) > 10.0 ? MOB_RED : MOB_BLACK; }

std::string FormatMobDistance(double distanceM, int feet)
{
    char buf[64];
    if (feet)
        std::snprintf(buf, sizeof buf, "%.0lf", distanceM / METRES_PER_FT);
    else
        std::snprintf(buf, sizeof buf, "%.0lfm", distanceM);
    return buf;
}

std::string FormatElapsed(long long seconds)
{
    // The remainder of a negative number is negative in C++, hence the second step: -1 becomes
    // 86399 and reads 23:59:59. Whole days drop out, so 90061 reads 01:01:01.
    const long long s = ((seconds % 86400) + 86400) % 86400;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return buf;
}

std::string FormatLocalClock(long long seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    struct tm local = {};
    if (!localtime_r(&t, &local))
        return {};
    char buf[32];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
    return buf;
}

std::string MobLatitudeText(double lat)
{
    std::string dm;
    DegreesToDmText(lat, nullptr, nullptr, &dm, -1);
    return dm + (lat >= 0 ? "N" : "S");
}

std::string MobLongitudeText(double lon)
{
    std::string dm;
    DegreesToDmText(lon, nullptr, nullptr, &dm, -1);
    return dm + (lon >= 0 ? "E" : "W");
}

// ---------------------------------------------------------------- the map's read-out

void CMapWnd::UpdateMouseReadout(int x, int y)
{
    double lon = 0, lat = 0;
    int onGlobe = 0;
    {
        std::lock_guard g(mapLock);
        // Written as a negated test so that a NaN scale is refused as well.
        if (!(scaleX > 0) || !(scaleY > 0))
            return;
        onGlobe = UnprojectScreen(x, y, lon, lat);
        if (!onGlobe)
            lon = lat = 0;
        // the worker's centre-at-mouse reads these under the lock
        mouseLat = lat;
        mouseLon = lon;
    }
    GetMapContext().ShowStatusPosition(lon, lat, onGlobe);
    if (measureState != 2)
        return;
    measureText = MeasureReadoutText(measureAnchorLon, measureAnchorLat, lon, lat,
                                     GetSurveyContext().GetSettings().surveyUnits == 1, GetDegreeCharacter());
}

void CMapWnd::StartMeasureAtMouse()
{
    if (measureState != 1)
        return;
    // The anchor is the position UpdateMouseReadout stored last, so that must have run for the
    // click's point first.
    std::lock_guard guard(mapLock);
    measureAnchorLat = mouseLat;
    measureAnchorLon = mouseLon;
    measureState = 2;
}

void CMapWnd::SetMeasureState(int state)
{
    std::lock_guard guard(mapLock);
    measureState = state;
}
