#pragma once
// Reference ellipsoids, the direct and inverse geodesic problems on an ellipsoid
// and great-circle distance and course on a sphere.
#include <cstdint>

struct ELLIPSOID
{
    char name[20];        // zero-padded
    std::int32_t year;
    double a;             // semi-major axis, metres
    double b;             // semi-minor axis, metres
    double invf;          // inverse flattening
};
static_assert(sizeof(ELLIPSOID) == 48, "ellipsoid rows are 48 bytes");

constexpr int ELLIPSOID_COUNT = 13;
constexpr int ELLIPSOID_USER = 12;   // row overwritten by the settings

// Rows 0..11 never change; row 12 is the user-defined ellipsoid.
extern ELLIPSOID g_Ellipsoids[ELLIPSOID_COUNT];

// A row by index; an index outside the table gives row 0 (WGS-84).
const ELLIPSOID& GetEllipsoid(int index);
// Overwrites the user-defined row (12) with a new axis pair.
void SetUserEllipsoid(double a, double invf);

// The program's WGS-84 pair for callers outside the UTM settings.
constexpr double WGS84_A = 6378137.0;
constexpr double WGS84_F = 1.0 / 298.257223563;

// Angles in radians, distance in metres, f the flattening (not its inverse).
// Back azimuth: the azimuth at point 2 towards point 1, in (0, 2pi].
int GeodesicDirect(double lat1, double lon1, double& lat2, double& lon2,
                   double faz, double& baz, double s, double a, double f);

// Returns 0 when the iteration converged. Nearly antipodal points may not converge:
// after GEODESIC_MAX_ITERATIONS the outputs hold the iterate with the smallest change
// reached and the result is -1. Coincident points give distance 0 and both azimuths 0.
constexpr int GEODESIC_MAX_ITERATIONS = 1000;
int GeodesicInverse(double lat1, double lon1, double lat2, double lon2,
                    double& faz, double& baz, double& s, double a, double f);
// GeodesicInverse where it converges, Karney's solution (PROJ's geodesic) where
// it does not: 0, or -1 only for values that are not finite.
int EllipsoidInverse(double lat1, double lon1, double lat2, double lon2,
                     double& faz, double& baz, double& s, double a, double f);

// Degrees in and out (longitude first), distance in metres on a sphere of
// radius 6371110 m, course in degrees [0, 360). Returns 0.
int GreatCircle(double lon1, double lat1, double lon2, double lat2,
                double& distance, double& course);

// The same problems on WGS-84 in degrees (longitude first, azimuths in degrees from
// north), for the work outside the UTM settings: routes, GPX, plans, measurements.
// Wgs84Inverse solves with EllipsoidInverse: 0, or -1 only for values that are
// not finite. The back azimuth points from point 2 to point 1.
// Wgs84Direct gives longitudes in [-180, 180].
int Wgs84Inverse(double lon1, double lat1, double lon2, double lat2,
                 double& faz, double& baz, double& distance);
// Karney's solution (PROJ's geodesic), which converges for every pair: forward
// azimuth in [-180, 180], back azimuth in [0, 360]. 0, or -1 for values that are
// not finite (the outputs are then unchanged).
int Wgs84InverseKarney(double lon1, double lat1, double lon2, double lat2,
                       double& faz, double& baz, double& distance);
void Wgs84Direct(double lon1, double lat1, double azimuth, double distance,
                 double& lon2, double& lat2);
