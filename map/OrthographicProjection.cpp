/*
 * Maps longitude and latitude in degrees onto a globe seen from above a centre point, and back.
 * The forward direction rejects points on the far half; the metre offsets reuse it unrotated and
 * undo its scale.
 */
#include "map/OrthographicProjection.h"

#include <cmath>

namespace {
constexpr double DEG_TO_RAD = 0.017453292519943295;
}

int ProjectOrthographic(double lon0, double lat0, double lon, double lat, double& x, double& y,
                        int rotate, double sinRot, double cosRot)
{
    const double phi0 = lat0 * DEG_TO_RAD;
    const double phi = lat * DEG_TO_RAD;
    const double d = (lon - lon0) * DEG_TO_RAD;
    const double X = std::sin(d) * std::cos(phi);
    const double Y = std::cos(phi0) * std::sin(phi) - std::sin(phi0) * std::cos(d) * std::cos(phi);
    // A negative cosine of the angle from the centre means the far side; x and y stay unset.
    if (std::sin(phi0) * std::sin(phi) + std::cos(phi0) * std::cos(phi) * std::cos(d) < 0.0)
        return -3;
    if (rotate) {
        x = 180.0 * (X * cosRot - Y * sinRot);
        y = -90.0 * (X * sinRot + Y * cosRot);
    } else {
        x = 180.0 * X;
        y = -90.0 * Y;
    }
    return 0;
}

// Takes unit-circle coordinates with north positive, not the scaled forward output, and returns
// radians.
int UnprojectOrthographic(double lon0, double lat0, double X, double Y, double& lon, double& lat,
                          int rotate, double sinRot, double cosRot)
{
    double xr = X, yr = Y;
    if (rotate) {
        xr = X * cosRot + Y * sinRot;
        yr = Y * cosRot - X * sinRot;
    }
    const double rho = std::sqrt(xr * xr + yr * yr);
    if (!(rho < 1.0))
        return -1;
    const double phi0 = lat0 * DEG_TO_RAD;
    const double cosk = std::sqrt(1.0 - rho * rho);
    lat = std::asin(cosk * std::sin(phi0) + yr * std::cos(phi0));
    lon = lon0 * DEG_TO_RAD +
          std::atan2(xr * rho, rho * std::cos(phi0) * cosk - yr * rho * std::sin(phi0));
    return 0;
}

int LocalMetres(double lon0, double lat0, double lon, double lat, double& east, double& north)
{
    double x = 0.0, y = 0.0;
    if (ProjectOrthographic(lon0, lat0, lon, lat, x, y, 0, 0.0, 1.0) != 0)
        return -3;
    // Times 180 and 90, the factors both give 6378137, so the projection's scaling cancels and
    // north turns positive again.
    east = x * 35434.09444444445;
    north = y * -70868.1888888889;
    return 0;
}
