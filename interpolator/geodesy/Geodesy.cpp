// Vincenty's direct and inverse solutions in the form of the NGS routines
// (modified Rainsford's method with Helmert's elliptical terms).
#include "interpolator/geodesy/Geodesy.h"

#include <geodesic.h>

#include <algorithm>
#include <cmath>

ELLIPSOID g_Ellipsoids[ELLIPSOID_COUNT] = {
    {"WGS-84", 1984, 6378137.0, 6356752.1, 298.257223563},
    {"GRS-80", 1980, 6378137.0, 6356752.3, 298.257222101},
    {"WGS-72", 1972, 6378135.0, 6356750.5, 298.26},
    {"Australian", 1965, 6378160.0, 6356774.7, 298.25},
    {"Krasovsky", 1940, 6378245.0, 6356863.0, 298.3},
    {"International", 1924, 6378388.0, 6356911.9, 297.0},
    {"Hayford-1909", 1909, 6378388.0, 6356911.9, 297.0},
    {"Clarke-1880", 1880, 6378249.145, 6356514.9, 293.465},
    {"Clarke-1866", 1866, 6378206.4, 6356583.8, 294.9786982},
    {"Airy", 1830, 6377563.396, 6356256.9, 299.3249646},
    {"Bessel", 1841, 6377397.155, 6356079.0, 299.1528128},
    {"Everest", 1830, 6377299.365, 6356098.359, 300.80172554},
    {"User defined", 1984, 6378137.0, 6356752.1, 298.257223563},
};

// The reference points into the shared table, so one held for row 12 sees every later
// SetUserEllipsoid call.
const ELLIPSOID& GetEllipsoid(int index)
{
    if (index < 0 || index >= ELLIPSOID_COUNT)
        index = 0;
    return g_Ellipsoids[index];
}

void SetUserEllipsoid(double a, double invf)
{
    ELLIPSOID& e = g_Ellipsoids[ELLIPSOID_USER];
    e.a = a;
    e.invf = invf;
    // An invf of 0 stands for a sphere: b equals a and the division is skipped. invf itself stays
    // 0, so a caller that forms f as 1/invf has to treat that case apart.
    e.b = invf != 0.0 ? a * (1.0 - 1.0 / invf) : a;
}

namespace {
const double PI = 4.0 * std::atan(1.0);
// An angle in radians. On the Earth's radius it is about 0.3 micrometres, so both iterations stop
// far below a millimetre.
constexpr double EPS = 0.5e-13;
}

// Works on the auxiliary sphere: point 1 is moved to its reduced latitude, the loop finds the arc
// y that matches the distance s, and the end point is turned back into ellipsoid latitude and
// longitude. All angles are radians. lon2 is lon1 plus a difference and is not wrapped;
// Wgs84Direct does that.
int GeodesicDirect(double lat1, double lon1, double& lat2, double& lon2,
                   double faz, double& baz, double s, double a, double f)
{
    const double r = 1.0 - f;
    // Tangent of the reduced latitude. cu and su below are its cosine and sine, obtained without
    // another trigonometric call.
    double tu = r * std::sin(lat1) / std::cos(lat1);
    const double sf = std::sin(faz);
    const double cf = std::cos(faz);
    double b = 0.0;
    if (cf != 0.0)
        b = std::atan2(tu, cf) * 2.0;
    const double cu = 1.0 / std::sqrt(tu * tu + 1.0);
    const double su = tu * cu;
    const double sa = cu * sf;
    const double c2a = -sa * sa + 1.0;
    // Helmert's expansion parameter, (root - 1) / (root + 1), built in two steps. c becomes the
    // series' scale factor and d the negative of its second coefficient, which explains the signs
    // in the loop.
    double x = std::sqrt((1.0 / r / r - 1.0) * c2a + 1.0) + 1.0;
    x = (x - 2.0) / x;
    double c = 1.0 - x;
    c = (x * x / 4.0 + 1.0) / c;
    double d = (0.375 * x * x - 1.0) * x;
    // tu is reused from here: it is now the arc without its correction, the loop's first guess and
    // its constant term.
    tu = s / r / a / c;
    double y = tu;
    double sy, cy, cz, e;
    // Fixed-point iteration: c keeps the previous arc while y becomes tu plus the correction. A
    // NaN makes the comparison false, so the loop ends and the NaN reaches the outputs.
    do {
        sy = std::sin(y);
        cy = std::cos(y);
        cz = std::cos(b + y);
        e = cz * cz * 2.0 - 1.0;
        c = y;
        x = e * cy;
        y = e + e - 1.0;
        y = (((sy * sy * 4.0 - 3.0) * y * cz * d / 6.0 + x) * d / 4.0 - cz) * sy * d + tu;
    } while (std::fabs(y - c) > EPS);
    // b and sa are now the cosine and sine parts of the azimuth at point 2, both scaled by the
    // cosine of its reduced latitude. Their root times r therefore undoes the reduction for lat2.
    b = cu * cy * cf - su * sy;
    c = r * std::sqrt(sa * sa + b * b);
    d = su * cy + cu * sy * cf;
    lat2 = std::atan2(d, c);
    c = cu * cy - su * sy * cf;
    x = std::atan2(sy * sf, c);
    c = ((-3.0 * c2a + 4.0) * f + 4.0) * c2a * f / 16.0;
    d = ((e * cy * c + cz) * sy * c + y) * sa;
    lon2 = lon1 + x - (1.0 - c) * d * f;
    // atan2 gives the direction of travel at point 2; half a turn more points it back to point 1.
    baz = std::atan2(sa, b) + PI;
    return 0;
}

namespace {
// State of one step of the inverse iteration for a longitude difference x on the
// auxiliary sphere.
struct InverseStep
{
    // tu1 and tu2 are the sine and cosine parts of the forward azimuth; sy, cy and y are the sine,
    // cosine and size of the arc. c2a is the squared cosine of the azimuth at the equator, cz the
    // cosine of twice the arc to the midpoint, and next the improved longitude difference.
    double sx, cx, tu1, tu2, sy, cy, y, c2a, cz, e, next;
};

// The parameters s, baz and faz are not a distance and azimuths here. They carry products of the
// reduced latitudes: cos·cos, cos of point 1 times sin of point 2, and sin·sin.
inline void EvalInverse(double x, double s, double baz, double faz, double cu2, double su1,
                        double f, double dlon, InverseStep& st)
{
    st.sx = std::sin(x);
    st.cx = std::cos(x);
    st.tu1 = cu2 * st.sx;
    st.tu2 = baz - su1 * cu2 * st.cx;
    st.sy = std::sqrt(st.tu1 * st.tu1 + st.tu2 * st.tu2);
    st.cy = s * st.cx + faz;
    st.y = std::atan2(st.sy, st.cy);
    const double sa = st.sy != 0.0 ? s * st.sx / st.sy : 0.0;
    st.c2a = -sa * sa + 1.0;
    st.cz = faz + faz;
    // Along the equator c2a is 0 and so are both latitudes, so cz stays 0 and the division is
    // avoided.
    if (st.c2a > 0.0)
        st.cz = -st.cz / st.c2a + st.cy;
    st.e = st.cz * st.cz * 2.0 - 1.0;
    const double c = ((-3.0 * st.c2a + 4.0) * f + 4.0) * st.c2a * f / 16.0;
    double nx = ((st.e * st.cy * c + st.cz) * st.sy * c + st.y) * sa;
    st.next = (1.0 - c) * nx * f + dlon;
}
}

int GeodesicInverse(double lat1, double lon1, double lat2, double lon2,
                    double& faz, double& baz, double& s, double a, double f)
{
    if (lat1 == lat2 && lon1 == lon2) {
        faz = 0.0;
        baz = 0.0;
        s = 0.0;
        return 0;
    }
    const double r = 1.0 - f;
    double tu1 = r * std::sin(lat1) / std::cos(lat1);
    double tu2 = r * std::sin(lat2) / std::cos(lat2);
    const double cu1 = 1.0 / std::sqrt(tu1 * tu1 + 1.0);
    const double su1 = cu1 * tu1;
    const double cu2 = 1.0 / std::sqrt(tu2 * tu2 + 1.0);
    const double ss = cu1 * cu2;
    const double bz = ss * tu2;
    const double fz = bz * tu1;
    const double dlon = lon2 - lon1;

    double x = dlon;
    InverseStep st{};
    bool converged = false;
    double bestChange = INFINITY, bestX = x;
    for (int i = 0; i < GEODESIC_MAX_ITERATIONS; ++i) {
        EvalInverse(x, ss, bz, fz, cu2, su1, f, dlon, st);
        if (st.sy == 0.0) {
            // The points coincide on the auxiliary sphere (e.g. a whole turn apart).
            faz = 0.0;
            baz = 0.0;
            s = 0.0;
            return 0;
        }
        const double change = std::fabs(x - st.next);
        // Written as a negated test so that a NaN also leaves the loop; isfinite then keeps it
        // from counting as converged.
        if (!(change > EPS)) {
            converged = std::isfinite(st.next);
            break;
        }
        if (change < bestChange) {
            bestChange = change;
            bestX = x;
        }
        x = st.next;
    }
    // st holds the last iterate, not the best one, and everything below reads st, so the step is
    // evaluated again at bestX.
    if (!converged)
        EvalInverse(bestX, ss, bz, fz, cu2, su1, f, dlon, st);

    // The forward azimuth is left between -pi and pi, while the back azimuth is shifted to lie
    // above 0.
    faz = std::atan2(st.tu1, st.tu2);
    baz = std::atan2(cu1 * st.sx, bz * st.cx - su1 * cu2) + PI;
    double xx = std::sqrt((1.0 / r / r - 1.0) * st.c2a + 1.0) + 1.0;
    xx = (xx - 2.0) / xx;
    double c = 1.0 - xx;
    c = (xx * xx / 4.0 + 1.0) / c;
    const double d = (0.375 * xx * xx - 1.0) * xx;
    xx = st.e * st.cy;
    double dist = 1.0 - st.e - st.e;
    // a * r is the semi-minor axis; the bracket is the arc less its elliptical correction.
    dist = ((((st.sy * st.sy * 4.0 - 3.0) * dist * st.cz * d / 6.0 - xx) * d / 4.0 + st.cz) * st.sy * d
            + st.y) * c * a * r;
    s = dist;
    return converged ? 0 : -1;
}

// Haversine distance, then the course from the spherical law of cosines. One degree along a
// meridian gives 6371110 * pi / 180, about 111196.8 m.
int GreatCircle(double lon1, double lat1, double lon2, double lat2,
                double& distance, double& course)
{
    if (lon1 == lon2 && lat1 == lat2) {
        distance = 0.0;
        course = 0.0;
        return 0;
    }
    const double rad = PI / 180.0;
    const double p1 = lat1 * rad, p2 = lat2 * rad;
    const double l1 = lon1 * rad, l2 = lon2 * rad;
    const double sp = std::sin((p1 - p2) / 2.0);
    const double sl = std::sin((l1 - l2) / 2.0);
    // Rounding can lift the root just above 1 for antipodal points, where asin would give NaN.
    const double h = std::min(1.0, std::sqrt(sp * sp + std::cos(p1) * std::cos(p2) * sl * sl));
    const double d = 2.0 * std::asin(h);
    distance = d * 6371110.0;

    double c;
    if (lon1 == lon2) {
        c = p2 < p1 ? PI : 0.0;
    } else {
        double arg = (std::sin(p2) - std::sin(p1) * std::cos(d)) / (std::cos(p1) * std::sin(d));
        arg = std::clamp(arg, -1.0, 1.0);   // rounding may step just outside acos' domain
        c = std::acos(arg);
        // acos covers only 0 to 180 degrees, so a westward course is mirrored: 90 becomes 270. The
        // sine of the difference also handles the date line: from 179 to -179 it is positive,
        // hence east.
        if (!(std::sin(l2 - l1) > 0.0))
            c = 2.0 * PI - c;
    }
    course = c / rad;
    // Mirroring a course of 0 gives 360, which is brought back to 0.
    if (course >= 360.0)
        course -= 360.0;
    return 0;
}

namespace {

constexpr double DEG_TO_RAD = 0.017453292519943295;

// Karney's solution on any ellipsoid, degrees: 0, or -1 for values that are not
// finite (outputs then unchanged).
int KarneyInverse(const geod_geodesic& g, double lon1, double lat1, double lon2, double lat2, double& faz,
                  double& baz, double& distance)
{
    double s = 0, azi1 = 0, azi2 = 0;
    // geod_inverse takes latitude first, the reverse of this function's order.
    geod_inverse(&g, lat1, lon1, lat2, lon2, &s, &azi1, &azi2);
    if (!std::isfinite(s) || !std::isfinite(azi1) || !std::isfinite(azi2))
        return -1;
    faz = azi1;
    baz = azi2 + 180.0; // azi2 is the direction of travel at point 2
    distance = s;
    return 0;
}

} // namespace

int Wgs84InverseKarney(double lon1, double lat1, double lon2, double lat2,
                       double& faz, double& baz, double& distance)
{
    // Initialised once, even with several threads calling, and only read afterwards.
    static const geod_geodesic wgs84 = [] {
        geod_geodesic g;
        geod_init(&g, WGS84_A, WGS84_F);
        return g;
    }();
    return KarneyInverse(wgs84, lon1, lat1, lon2, lat2, faz, baz, distance);
}

// When both solutions fail, faz, baz and s keep what GeodesicInverse left in them.
int EllipsoidInverse(double lat1, double lon1, double lat2, double lon2,
                     double& faz, double& baz, double& s, double a, double f)
{
    if (GeodesicInverse(lat1, lon1, lat2, lon2, faz, baz, s, a, f) == 0)
        return 0;
    // Vincenty's iteration leaves nearly antipodal points tens of kilometres off.
    geod_geodesic g;
    geod_init(&g, a, f);
    double fd = 0, bd = 0;
    if (KarneyInverse(g, lon1 / DEG_TO_RAD, lat1 / DEG_TO_RAD, lon2 / DEG_TO_RAD, lat2 / DEG_TO_RAD, fd, bd, s) != 0)
        return -1;
    faz = fd * DEG_TO_RAD;
    baz = bd * DEG_TO_RAD;
    return 0;
}

// The forward azimuth is not normalised to 0..360: a line leaving 10 degrees west of north gives
// -10, not 350.
int Wgs84Inverse(double lon1, double lat1, double lon2, double lat2,
                 double& faz, double& baz, double& distance)
{
    const int rc = EllipsoidInverse(lat1 * DEG_TO_RAD, lon1 * DEG_TO_RAD, lat2 * DEG_TO_RAD, lon2 * DEG_TO_RAD, faz,
                                    baz, distance, WGS84_A, WGS84_F);
    faz /= DEG_TO_RAD;
    baz /= DEG_TO_RAD;
    return rc;
}

// The start is passed by value, so a caller may give the same variables for start and end. lat2
// and lon2 hold radians until the last two statements.
void Wgs84Direct(double lon1, double lat1, double azimuth, double distance,
                 double& lon2, double& lat2)
{
    double baz = 0.0;
    GeodesicDirect(lat1 * DEG_TO_RAD, lon1 * DEG_TO_RAD, lat2, lon2, azimuth * DEG_TO_RAD, baz,
                   distance, WGS84_A, WGS84_F);
    lat2 /= DEG_TO_RAD;
    // Brings the unwrapped longitude into range: 181 becomes -179.
    lon2 = std::remainder(lon2 / DEG_TO_RAD, 360.0);
}
