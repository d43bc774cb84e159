/*
 * Checks geodesic distances and azimuths on ellipsoids, and courses on a sphere, against fixed
 * values, against each other and against the GeodSolve tool where it is installed. Random pairs
 * run through the inverse solution, whose azimuth and distance the direct solution must carry back
 * to the second point. The radian functions take latitude first, while the degree functions take
 * longitude first. The ellipsoid table is shared and writable, so a test that changes its user row
 * restores it.
 */
#include "interpolator/geodesy/Geodesy.h"
#include "OracleTool.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

namespace {
const double PI = 4.0 * std::atan(1.0);
const double RAD = PI / 180.0;

// Brings an angle into (-pi, pi], so that azimuths or longitudes a whole turn apart compare as
// equal. fmod keeps the sign and leaves less than one turn, so a single correction is enough:
// 3pi/2 becomes -pi/2, and -pi becomes pi.
double WrapPi(double a)
{
    a = std::fmod(a, 2.0 * PI);
    if (a > PI)
        a -= 2.0 * PI;
    if (a <= -PI)
        a += 2.0 * PI;
    return a;
}

struct GeoPair
{
    // Degrees. lon2 can pass 180 by up to half a degree on short lines, so differences of
    // longitude need WrapPi.
    double lat1, lon1, lat2, lon2;
};

// Points spread over the globe, kept away from nearly antipodal pairs.
std::vector<GeoPair> RandomPairs(unsigned seed, int count)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> lat(-89.0, 89.0), lon(-180.0, 180.0), near(-0.5, 0.5);
    std::vector<GeoPair> pairs;
    // The size grows only when a pair is accepted. A rejected draw is repeated in the same slot,
    // so every third pair kept is a short line.
    while (static_cast<int>(pairs.size()) < count) {
        GeoPair p{lat(gen), lon(gen), 0, 0};
        if (pairs.size() % 3 == 0) {   // short lines as survey work has them
            p.lat2 = std::clamp(p.lat1 + near(gen), -89.9, 89.9);
            p.lon2 = p.lon1 + near(gen);
        } else {
            p.lat2 = lat(gen);
            p.lon2 = lon(gen);
        }
        // The cosine of the angle between the points on a sphere: 1 where they coincide, -1 where
        // they are antipodal.
        const double c = std::sin(p.lat1 * RAD) * std::sin(p.lat2 * RAD)
                         + std::cos(p.lat1 * RAD) * std::cos(p.lat2 * RAD) * std::cos((p.lon2 - p.lon1) * RAD);
        if (c > -0.98)   // more than about 11 degrees from antipodal
            pairs.push_back(p);
    }
    return pairs;
}
}

TEST(Ellipsoids, TableRowsAndUserRow)
{
    // Pins the record's size, so a changed field or padding stops the build.
    static_assert(sizeof(ELLIPSOID) == 48);
    EXPECT_STREQ(g_Ellipsoids[0].name, "WGS-84");
    EXPECT_STREQ(g_Ellipsoids[8].name, "Clarke-1866");
    EXPECT_EQ(g_Ellipsoids[8].year, 1866);
    EXPECT_DOUBLE_EQ(g_Ellipsoids[8].invf, 294.9786982);
    EXPECT_STREQ(g_Ellipsoids[11].name, "Everest");
    EXPECT_DOUBLE_EQ(g_Ellipsoids[11].b, 6356098.359);
    EXPECT_STREQ(g_Ellipsoids[12].name, "User defined");
    EXPECT_EQ(g_Ellipsoids[12].year, 1984);
    EXPECT_EQ(g_Ellipsoids[12].a, g_Ellipsoids[0].a);
    EXPECT_EQ(g_Ellipsoids[12].invf, g_Ellipsoids[0].invf);
    // Names are zero-padded to the full field.
    for (const ELLIPSOID& e : g_Ellipsoids)
        for (std::size_t i = std::strlen(e.name); i < sizeof e.name; ++i)
            EXPECT_EQ(e.name[i], '\0');
    // An index outside the table falls back to the first row, on either side.
    EXPECT_EQ(&GetEllipsoid(13), &g_Ellipsoids[0]);
    EXPECT_EQ(&GetEllipsoid(-1), &g_Ellipsoids[0]);

    // The row is global and outlives this test; the checks above expect it to equal WGS-84 again
    // on a repeated run.
    const ELLIPSOID saved = g_Ellipsoids[ELLIPSOID_USER];
    SetUserEllipsoid(6378388.0, 297.0);
    EXPECT_EQ(GetEllipsoid(12).a, 6378388.0);
    // The semi-minor axis is derived from the two arguments: 6378388 - 6378388 / 297 =
    // 6356911.946.
    EXPECT_NEAR(GetEllipsoid(12).b, 6356911.946, 1e-3);
    g_Ellipsoids[ELLIPSOID_USER] = saved;
}

// Reference values from GeographicLib's GeodSolve (WGS-84): lat1 lon1 lat2 lon2,
// forward azimuth, azimuth at point 2 (degrees) and distance (metres).
TEST(GeodesicInverse, MatchesFixedReferences)
{
    struct Case
    {
        // Degrees and metres. azi2 is the course onward at point 2, while the function returns the
        // direction back to point 1, hence the 180 added in the comparison.
        double lat1, lon1, lat2, lon2, azi1, azi2, s12;
    };
    const Case cases[] = {
        {0, 0, 0, 1, 90.0, 90.0, 111319.490793274},
        {10, 20, -30, 40, 154.80940850138063, 151.07574111731304, 4917385.849115388},
        {54.3, 8.7, 54.31, 8.71, 30.31542145823441, 30.32354280274618, 1289.476231972},
        {-45.123456789, 170.5, -44.9, -179.8, 91.57864219912466, 84.71006662163782, 764602.339917367},
        {89.5, 0, -10, 100, 80.08433004099496, 179.49823903402245, 11117477.873102700},
        {-70, -60, -71, -61, -161.99840779234410, -161.05572772227686, 117624.976928525},
        {35, 139, 37.5, -122, 53.95943243472680, 123.40720623235478, 8432997.331025375},
        {51.477, -0.001, 40.7128, -74.006, -71.52858745497784, -128.75378943955513, 5594657.661051679},
        {-33.86, 151.21, -34.6, -58.38, 155.01335757511248, 25.22144967733960, 11825211.605793372},
        {60, 5, 60, 5.000001, 89.99999956698730, 90.00000043301270, 0.055800002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lat1 << " " << c.lon1 << " -> " << c.lat2 << " " << c.lon2);
        double faz, baz, s;
        EXPECT_EQ(GeodesicInverse(c.lat1 * RAD, c.lon1 * RAD, c.lat2 * RAD, c.lon2 * RAD, faz, baz, s,
                                  WGS84_A, WGS84_F), 0);
        EXPECT_NEAR(s, c.s12, 1e-3);
        // On a line of centimetres the inputs' own rounding limits the azimuth: allow a
        // nanometre sideways at the far end there.
        const double azTol = std::max(1e-9, 1e-9 / c.s12);
        // For the 5.58 cm line the tolerance is 1e-9 / 0.0558, about 1.8e-8 rad; from one metre
        // upwards it is 1e-9.
        EXPECT_NEAR(WrapPi(faz - c.azi1 * RAD), 0.0, azTol);
        EXPECT_NEAR(WrapPi(baz - (c.azi2 + 180.0) * RAD), 0.0, azTol);
        // The back azimuth lies in (0, 2pi] for distinct points; coincident points give 0 instead,
        // as tested further down.
        EXPECT_GT(baz, 0.0);
        EXPECT_LE(baz, 2.0 * PI);
    }
    // The worked example: forward pi/2, back 3pi/2.
    double faz, baz, s;
    GeodesicInverse(0, 0, 0, RAD, faz, baz, s, WGS84_A, WGS84_F);
    EXPECT_NEAR(s, 111319.49, 0.005);
    EXPECT_NEAR(faz, PI / 2, 1e-12);
    EXPECT_NEAR(baz, 3 * PI / 2, 1e-12);
}

TEST(GeodesicDirect, ReproducesInverseToAMillimetre)
{
    for (const ELLIPSOID* e : {&g_Ellipsoids[0], &g_Ellipsoids[8], &g_Ellipsoids[10]}) {
        const double f = 1.0 / e->invf;
        for (const GeoPair& p : RandomPairs(7, 300)) {
            const double lat1 = p.lat1 * RAD, lon1 = p.lon1 * RAD, lat2 = p.lat2 * RAD, lon2 = p.lon2 * RAD;
            double faz, baz, s;
            ASSERT_EQ(GeodesicInverse(lat1, lon1, lat2, lon2, faz, baz, s, e->a, f), 0);
            double rlat, rlon, rbaz;
            // Outputs stand between inputs here: rlat, rlon and rbaz are written, faz and s are
            // read.
            GeodesicDirect(lat1, lon1, rlat, rlon, faz, rbaz, s, e->a, f);
            // Position error in metres on the ellipsoid's scale.
            const double dn = (rlat - lat2) * e->a;
            // A step in longitude shrinks with the cosine of the latitude: at 60 degrees it covers
            // half the metres it does at the equator.
            const double de = WrapPi(rlon - lon2) * e->a * std::cos(lat2);
            EXPECT_LT(std::hypot(dn, de), 1e-3) << e->name << " " << p.lat1 << " " << p.lon1 << " "
                                                << p.lat2 << " " << p.lon2;
            EXPECT_NEAR(WrapPi(rbaz - baz), 0.0, 1e-9);
        }
    }
}

TEST(GeodesicInverse, CoincidentAndAntipodalPointsTerminate)
{
    // Starting at 1 shows that the zeros below are written by the call.
    double faz = 1, baz = 1, s = 1;
    EXPECT_EQ(GeodesicInverse(0.3, 0.2, 0.3, 0.2, faz, baz, s, WGS84_A, WGS84_F), 0);
    EXPECT_EQ(s, 0.0);
    EXPECT_EQ(faz, 0.0);
    EXPECT_EQ(baz, 0.0);
    // A whole turn apart is the same point.
    EXPECT_EQ(GeodesicInverse(0.3, -PI, 0.3, PI, faz, baz, s, WGS84_A, WGS84_F), 0);
    // The longitudes differ by 2pi only as far as a double can hold it, so the distance is near
    // zero rather than compared exactly.
    EXPECT_NEAR(s, 0.0, 1e-6);

    struct Case
    {
        double lat1, lon1, lat2, lon2, s12;   // GeodSolve distances
    };
    // Between opposite points on the equator the shortest way runs over a pole: 20003931 m,
    // against about 20037508 m along the equator.
    const Case cases[] = {
        {0, 0, 0.5, 179.5, 19936288.578965314},
        {12.5, -170, -12.5, 10.2, 20000239.437724669},
        {0, 0, 0, 180, 20003931.458625457},
        {0, 0, 0, 179.9, 19981666.935089},
        {30, 0, -30, 180, 20003931.458625457},
        {90, 0, -90, 0, 20003931.458625457},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lat1 << " " << c.lon1 << " -> " << c.lat2 << " " << c.lon2);
        const int rc = GeodesicInverse(c.lat1 * RAD, c.lon1 * RAD, c.lat2 * RAD, c.lon2 * RAD, faz, baz, s,
                                       WGS84_A, WGS84_F);
        // -1 means the iteration ran out. The outputs must still be finite then, and the distance
        // within 1 percent, about 200 km here.
        EXPECT_TRUE(rc == 0 || rc == -1);
        EXPECT_TRUE(std::isfinite(s) && std::isfinite(faz) && std::isfinite(baz));
        // Where it converges it is right; the best value reached stays near the truth.
        EXPECT_NEAR(s, c.s12, rc == 0 ? 1e-3 : 0.01 * c.s12);
    }
}

// Where Vincenty's iteration runs out, the WGS-84 form answers as GeodSolve -i -p 9 does.
TEST(Wgs84Inverse, NearlyAntipodalPairsAgreeWithGeodSolve)
{
    struct Case
    {
        double lon1, lat1, lon2, lat2, faz, baz, s;
    };
    // The second row is the first one reversed: its forward azimuth -15.557 is the first row's
    // back azimuth 344.443 less a full turn.
    const Case cases[] = {
        {0, 0, 179.7, 0.5, 15.55688279349054, 164.44251389085494 + 180, 19944127.420750458},
        {179.7, 0.5, 0, 0, -15.55748610914505, -164.44311720650947 + 180, 19944127.420750458},
        {0, 0, 179.5, 0, 55.96649514015864, 124.03350485984137 + 180, 19980861.908890963},
        {20, 10, -160.2, -10, 19.67757576970020, 160.32242423029979 + 180, 20000239.437724669},
        {0, -30, 179.8, 29.9, 161.89052473632697, 18.09073724573950 + 180, 19989832.827609532},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lon1 << " " << c.lat1 << " -> " << c.lon2 << " " << c.lat2);
        double faz = 0, baz = 0, s = 0;
        ASSERT_EQ(GeodesicInverse(c.lat1 * RAD, c.lon1 * RAD, c.lat2 * RAD, c.lon2 * RAD, faz, baz, s, WGS84_A,
                                  WGS84_F),
                  -1); // the case reaches the other solution
        // Longitude comes first and angles are in degrees, unlike in the call above; swapped
        // arguments would still compile.
        ASSERT_EQ(Wgs84Inverse(c.lon1, c.lat1, c.lon2, c.lat2, faz, baz, s), 0);
        EXPECT_NEAR(faz, c.faz, 1e-9);
        EXPECT_NEAR(baz, c.baz, 1e-9);
        EXPECT_NEAR(s, c.s, 1e-6);
        // in radians on a named ellipsoid, as the plan, GPX and route writers ask
        ASSERT_EQ(EllipsoidInverse(c.lat1 * RAD, c.lon1 * RAD, c.lat2 * RAD, c.lon2 * RAD, faz, baz, s, WGS84_A,
                                   WGS84_F),
                  0);
        EXPECT_NEAR(faz / RAD, c.faz, 1e-9);
        EXPECT_NEAR(baz / RAD, c.baz, 1e-9);
        EXPECT_NEAR(s, c.s, 1e-6);
    }
    double faz = 1, baz = 2, s = 3;
    // A NaN input returns -1 and leaves the outputs alone, so a caller has to look at the return
    // value before using them.
    EXPECT_EQ(Wgs84InverseKarney(0, 0, NAN, 0, faz, baz, s), -1);
    EXPECT_EQ(s, 3.0); // untouched
}

TEST(GreatCircle, DistancesAndCourses)
{
    struct Case
    {
        double lon1, lat1, lon2, lat2, distance, course;
    };
    // Metres per degree on a sphere of radius 6371110 m, about 111197, against 111319 along the
    // WGS-84 equator.
    const double deg = 6371110.0 * PI / 180.0;
    const Case cases[] = {
        {0, 0, 1, 0, deg, 90},
        {0, 1, 0, 0, deg, 180},   // due south
        {0, 0, 0, 1, deg, 0},
        {1, 0, 0, 0, deg, 270},
        {5, 5, 5, 5, 0, 0},
        {0, 0, 90, 0, 90 * deg, 90},
        {10, 50, 10, -40, 90 * deg, 180},
    };
    for (const Case& c : cases) {
        double d = -1, course = -1;
        EXPECT_EQ(GreatCircle(c.lon1, c.lat1, c.lon2, c.lat2, d, course), 0);
        // The tolerance is relative, but never below 1e-6 m, so the coincident pair with distance
        // 0 still has some room.
        EXPECT_NEAR(d, c.distance, 1e-6 * std::max(1.0, c.distance));
        EXPECT_NEAR(course, c.course, 1e-9);
    }
    // North-east and south-west at the equator are 45 and 225 degrees on a sphere.
    double d, course;
    // About 11 m each way, short enough for the sphere to act as a plane and the course to be 45
    // degrees.
    GreatCircle(0, 0, 1e-4, 1e-4, d, course);
    EXPECT_NEAR(course, 45.0, 1e-6);
    GreatCircle(0, 0, -1e-4, -1e-4, d, course);
    EXPECT_NEAR(course, 225.0, 1e-6);
    // Rounding never pushes the course out of acos' domain.
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> lat(-89.0, 89.0), lon(-180.0, 180.0), tiny(-1e-7, 1e-7);
    // i % 4 picks the kind of pair: 0 has the same latitude, 1 the same latitude and almost the
    // same longitude, 2 almost the same latitude, 3 almost the same point.
    for (int i = 0; i < 20000; ++i) {
        const double lo = lon(gen), la = lat(gen);
        GreatCircle(lo, la, i % 2 ? lo + tiny(gen) : lon(gen), la + (i % 4 < 2 ? 0.0 : tiny(gen)), d, course);
        ASSERT_FALSE(std::isnan(course)) << i;
        ASSERT_GE(course, 0.0);
        // North is 0; a result of 360 would fail.
        ASSERT_LT(course, 360.0);
    }
}

// GeographicLib as an independent reference, where installed.
TEST(GeodesicOracle, AgreesWithGeodSolve)
{
    if (!ToolOnPath("GeodSolve"))
        GTEST_SKIP() << "GeodSolve not on PATH";
    for (int ell : {0, 8}) {
        const ELLIPSOID& e = g_Ellipsoids[ell];
        const double f = 1.0 / e.invf;
        char eopt[96];
        // Ten decimals of the inverse flattening hold the semi-minor axis to about 4e-9 m, far
        // below the millimetre compared later.
        std::snprintf(eopt, sizeof eopt, "-e %.3f 1/%.10f", e.a, e.invf);
        // The row number shifts the seed, so each ellipsoid gets its own pairs.
        const auto pairs = RandomPairs(11 + ell, 500);
        std::vector<std::string> lines;
        for (const GeoPair& p : pairs) {
            char l[128];
            // Twelve decimals of a degree are about 1e-7 m on the ground, so the rounding in the
            // text does not show in the comparison.
            std::snprintf(l, sizeof l, "%.12f %.12f %.12f %.12f", p.lat1, p.lon1, p.lat2, p.lon2);
            lines.emplace_back(l);
        }
        const auto inv = RunTool("GeodSolve", std::string("-i -p 9 ") + eopt, lines);
        // Results are matched to pairs by index, so a missing row has to end the test before the
        // loop reads past the end or compares the wrong pair.
        ASSERT_EQ(inv.size(), pairs.size());
        std::vector<std::string> dirLines;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            const GeoPair& p = pairs[i];
            ASSERT_EQ(inv[i].size(), 3u);
            double faz, baz, s;
            ASSERT_EQ(GeodesicInverse(p.lat1 * RAD, p.lon1 * RAD, p.lat2 * RAD, p.lon2 * RAD, faz, baz, s, e.a, f), 0);
            // An inverse row holds azimuth at point 1, azimuth at point 2 and distance, in degrees
            // and metres.
            EXPECT_NEAR(s, inv[i][2], 1e-3) << i;
            EXPECT_NEAR(WrapPi(faz - inv[i][0] * RAD), 0.0, 1e-9) << i;
            EXPECT_NEAR(WrapPi(baz - (inv[i][1] + 180.0) * RAD), 0.0, 1e-9) << i;
            char l[128];
            // The tool's own azimuth and distance go into the direct problem, so an error in
            // GeodesicInverse cannot leak into the second half.
            std::snprintf(l, sizeof l, "%.12f %.12f %.12f %.6f", p.lat1, p.lon1, inv[i][0], inv[i][2]);
            dirLines.emplace_back(l);
        }
        // Without -i the tool solves the direct problem and answers latitude, longitude and
        // azimuth at point 2.
        const auto dir = RunTool("GeodSolve", std::string("-p 9 ") + eopt, dirLines);
        ASSERT_EQ(dir.size(), pairs.size());
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            const GeoPair& p = pairs[i];
            ASSERT_EQ(dir[i].size(), 3u);
            double lat2, lon2, baz;
            // The distance is rounded to a micrometre because the tool was given it with six
            // decimals; both sides then start from the same length.
            GeodesicDirect(p.lat1 * RAD, p.lon1 * RAD, lat2, lon2, inv[i][0] * RAD, baz,
                           std::round(inv[i][2] * 1e6) / 1e6, e.a, f);
            const double dn = (lat2 - dir[i][0] * RAD) * e.a;
            const double de = WrapPi(lon2 - dir[i][1] * RAD) * e.a * std::cos(lat2);
            EXPECT_LT(std::hypot(dn, de), 1e-3) << i;
            EXPECT_NEAR(WrapPi(baz - (dir[i][2] + 180.0) * RAD), 0.0, 1e-9) << i;
        }
    }
}
