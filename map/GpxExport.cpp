/*
 * Writes survey lines as GPX routes and builds geodesic polylines, both by stepping along the
 * ellipsoid from one point to the next. An export runs header, route blocks, footer; each writer
 * returns 0 or -1, the results are or-ed together, and FinishGpxFile decides from the total
 * whether the file is kept. Coordinates are in degrees everywhere except inside the two solver
 * wrappers, and the longitude usually comes before the latitude in the arguments.
 */
#include "map/GpxExport.h"

#include "interpolator/geodesy/Geodesy.h"
#include "map/SurveyLines.h"
#include "platform/NumberText.h"
#include "platform/TextFile.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"

#include <cmath>

namespace {
constexpr double DEG_TO_RAD = 0.017453292519943295;
// A remainder this close to the step is the end point itself, not one step more.
constexpr double STEP_TOLERANCE = 1e-6;

// Returns 0 or -1 so that callers can combine results with |=: one failure turns the total into -1
// and later successes cannot clear it.
int Put(CTextFile& file, const std::string& line) { return file.WriteString(line + "\n") ? 0 : -1; }

// Inverse and direct problems in degrees on the given ellipsoid.
void Inverse(double lon1, double lat1, double lon2, double lat2, double a, double f, double& faz, double& s)
{
    // The solver takes latitude first and radians. The azimuth is handed on to Direct unchanged,
    // so it needs no conversion; the back azimuth is dropped.
    double baz;
    EllipsoidInverse(lat1 * DEG_TO_RAD, lon1 * DEG_TO_RAD, lat2 * DEG_TO_RAD, lon2 * DEG_TO_RAD, faz, baz, s, a, f);
}
void Direct(double& lon, double& lat, double faz, double s, double a, double f)
{
    double lat2, lon2, baz;
    GeodesicDirect(lat * DEG_TO_RAD, lon * DEG_TO_RAD, lat2, lon2, faz, baz, s, a, f);
    lat = lat2 / DEG_TO_RAD;
    // Brings the longitude back into -180 to 180 after a step across the date line: 181 becomes
    // -179.
    lon = std::remainder(lon2 / DEG_TO_RAD, 360.0);
}
}

std::string EscapeGpxText(const std::string& name)
{
    // The name is judged as a whole: a single invalid byte makes all of it be read as
    // Windows-1252.
    const std::string utf8 = IsValidUtf8(name) ? name : DecodeWindows1252(name).toStdString();
    std::string out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Without the cast, a signed char would make the bytes of multi-byte UTF-8 characters
            // negative, and they would be replaced as control characters.
            out += static_cast<unsigned char>(c) < 0x20 && c != '\t' ? '?' : c;
        }
    }
    return out;
}

std::string GpxLongitudeText(double lon)
{
    // Rounded first to the decimals written, so none rounds up to 180 in the text.
    double l = std::round(std::remainder(lon, 360.0) * 1e10) / 1e10;
    // Both 180 and 179.99999999999, which rounds to 180 at ten decimals, end up as -180.
    if (l >= 180.0)
        l -= 360.0;
    return FormatFixed(l + 0.0, 10); // + 0.0: no "-0"
}

int WriteGpxHeader(CTextFile& file, const std::string& product)
{
    int rc = Put(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    rc |= Put(file, "<gpx");
    rc |= Put(file, "version=\"1.0\"");
    // The product goes into the quoted attribute unescaped, so it must not contain a quote, '&' or
    // '<'.
    rc |= Put(file, "creator=\"" + product + " - https://www.tervanik.com\"");
    rc |= Put(file, "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"");
    rc |= Put(file, "xmlns=\"http://www.topografix.com/GPX/1/0\"");
    rc |= Put(file, "xsi:schemaLocation=\"http://www.topografix.com/GPX/1/0 "
                    "http://www.topografix.com/GPX/1/0/gpx.xsd\">");
    return rc;
}

int WriteGpxFooter(CTextFile& file) { return Put(file, "</gpx>"); }

bool FinishGpxFile(CTextFile& file, int rc)
{
    rc |= WriteGpxFooter(file);
    // Close is reached only when every write succeeded; an earlier failure or a failing Close
    // leads to Discard.
    if (rc == 0 && file.Close())
        return true;
    file.Discard();
    AfxMessageBox("GPX Export failure. The GPX file could not be written completely.\nPlease check the disk",
                  MB_OK | MB_ICONEXCLAMATION);
    return false;
}

int WriteGpxRoutePoint(CTextFile& file, double lon, double lat, const std::string& name, int number)
{
    // The -1 passes through the route's result to FinishGpxFile, so one bad point makes the whole
    // export fail.
    if (!std::isfinite(lon) || !std::isfinite(lat))
        return -1;
    const std::string text = EscapeGpxText(name);
    int rc = Put(file, "<rtept lat=\"" + FormatFixed(lat, 10) + "\" lon=\"" + GpxLongitudeText(lon) + "\">");
    // Point 3 of route L5 is named "L5/3".
    rc |= Put(file, "<name>" + (number < 0 ? text : text + "/" + std::to_string(number)) + "</name>");
    rc |= Put(file, "</rtept>");
    return rc;
}

int WriteGpxRoute(CTextFile& file, double lon1, double lat1, double lon2, double lat2,
                  const std::string& name, double separation, double a, double f)
{
    int rc = Put(file, "<rte>");
    rc |= Put(file, "<name>" + EscapeGpxText(name) + "</name>");
    double faz, distance;
    Inverse(lon1, lat1, lon2, lat2, a, f, faz, distance);
    // Written as a negation so that a NaN separation also lands here. Such a route, or one no
    // longer than a separation, gets just its two ends, without numbers.
    if (!(separation > 0.0) || separation + STEP_TOLERANCE >= distance) {
        rc |= WriteGpxRoutePoint(file, lon1, lat1, name, -1);
        rc |= WriteGpxRoutePoint(file, lon2, lat2, name, -1);
        return rc | Put(file, "</rte>");
    }
    rc |= WriteGpxRoutePoint(file, lon1, lat1, name, 1);
    int n = 2;
    double lon = lon1, lat = lat1, remaining = distance;
    // An upper bound for the loop. With 100 m and a separation of 30, points fall at 0, 30, 60 and
    // 90 and the end follows as number 5. With 90 m the loop breaks at 60, where 30 remain, so the
    // end is not written twice.
    const double steps = std::floor(distance / separation);
    for (double i = 0; i < steps; ++i) {
        Direct(lon, lat, faz, separation, a, f);
        rc |= WriteGpxRoutePoint(file, lon, lat, name, n++);
        // The azimuth changes along a geodesic, so each step aims afresh at the end point, which
        // also keeps errors from building up.
        Inverse(lon, lat, lon2, lat2, a, f, faz, remaining);
        if (separation + STEP_TOLERANCE >= remaining)
            break;
    }
    // The end is written from the given coordinates, not from the stepped ones.
    rc |= WriteGpxRoutePoint(file, lon2, lat2, name, n);
    return rc | Put(file, "</rte>");
}

int ExportRoutesToGpx(const CSurveyLines& routes, const std::string& path, double separationMetres,
                      int alternate, int routesPerDirection)
{
    CTextFile file;
    if (!file.Open(path, CTextFile::modeReplace)) {
        AfxMessageBox("Can not open output GPX file.\nPlease check file name", MB_OK | MB_ICONEXCLAMATION);
        return -1;
    }
    int rc = WriteGpxHeader(file);
    bool forward = true;
    int alternation = 0;
    int count = 0;
    double refLon = 0.0, refLat = 0.0;
    for (const auto& [name, route] : routes.routesByName) {
        // A copy, because Reverse must not change the caller's set.
        CSurveyLine line = route;
        if (alternate) {
            const double dLon = line.endLon - line.startLon, dLat = line.endLat - line.startLat;
            if (count == 0) {
                refLon = dLon;
                // The first route sets the reference direction. A negative dot product means more
                // than a right angle away from it: against (0, 1), a route of (0.1, -1) gives -1
                // and is turned.
                refLat = dLat;
            } else if (dLon * refLon + dLat * refLat < 0.0) {
                line.Reverse();
            }
        }
        ++count;
        if (forward)
            rc |= WriteGpxRoute(file, line.startLon, line.startLat, line.endLon, line.endLat, name,
                                separationMetres, WGS84_A, WGS84_F);
        else
            rc |= WriteGpxRoute(file, line.endLon, line.endLat, line.startLon, line.startLat, name,
                                separationMetres, WGS84_A, WGS84_F);
        // With routesPerDirection 2 the routes run forward, forward, back, back. A value of 0 or
        // less never matches, so all run forward.
        if (alternate && ++alternation == routesPerDirection) {
            alternation = 0;
            forward = !forward;
        }
    }
    // The operator has already been told of the failure in FinishGpxFile, so no second message is
    // shown.
    if (!FinishGpxFile(file, rc))
        return -1;
    if (count == 0)
        AfxMessageBox("GPX Export failure. No routes were exported", MB_OK | MB_ICONINFORMATION);
    else
        AfxMessageBox("GPX Export completed. Total exported routes " + std::to_string(count) + ".",
                      MB_OK | MB_ICONINFORMATION);
    return count;
}

int BuildGeodesicPolyline(std::vector<double>& lons, std::vector<double>& lats, double lon1,
                          double lat1, double lon2, double lat2, double spacing)
{
    lons.push_back(lon1);
    lats.push_back(lat1);
    double faz, distance;
    Inverse(lon1, lat1, lon2, lat2, WGS84_A, WGS84_F, faz, distance);
    if (spacing > 0.0 && !(distance < spacing)) {
        // The loop places k - 1 points, one fewer than would fit, so the last leg is never a short
        // stub: 100 m at spacing 30 gives points at 30 and 60 and a last leg of 40.
        const double k = std::floor(distance / spacing);
        double lon = lon1, lat = lat1, remaining;
        for (double i = 1; i < k; ++i) {
            Direct(lon, lat, faz, spacing, WGS84_A, WGS84_F);
            lons.push_back(lon);
            lats.push_back(lat);
            Inverse(lon, lat, lon2, lat2, WGS84_A, WGS84_F, faz, remaining);
        }
    }
    lons.push_back(lon2);
    lats.push_back(lat2);
    return 0;
}
