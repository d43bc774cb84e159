/*
 * Checks the transverse Mercator conversions in both directions against worked examples, round
 * trips and an external GeographicLib tool. SetUtmParameters sets the central meridian and
 * ellipsoid for all threads, so a test has to set them before it converts. The grid convergence of
 * the last conversion is remembered per thread. GeoToUtm returns coordinates at scale 1 without
 * false easting, so the tests multiply by 0.9996 themselves where they want UTM scale.
 */
#include "interpolator/geodesy/Geodesy.h"
#include "interpolator/geodesy/Utm.h"
#include "OracleTool.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

namespace {
void UseWgs84(double centralMeridian)
{
    SetUtmParameters(centralMeridian, g_Ellipsoids[0].a, g_Ellipsoids[0].invf);
}
}

TEST(Utm, CentralMeridianPointAndWorkedExamples)
{
    UseWgs84(9.0);
    double x, y, k, gamma = -1;
    GeoToUtm(54.0, 9.0, x, y, k, &gamma);
    // Exact comparison is intended: with no longitude difference, x, k and gamma must come out
    // without any rounding error.
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(k, 1.0);
    EXPECT_EQ(gamma, 0.0);
    EXPECT_EQ(x * 0.9996 + 500000.0, 500000.0);

    GeoToUtm(54.0, 12.0, x, y, k, &gamma);
    // As a rough check, convergence is the longitude difference times the sine of the latitude: 3
    // * sin(54) = 2.427 degrees.
    EXPECT_NEAR(gamma, 2.43, 0.005);
    EXPECT_EQ(GetGridConvergence(), gamma);
    // GeographicLib's TransverseMercatorProj for the same point.
    EXPECT_NEAR(x, 196699.578225, 0.01);
    EXPECT_NEAR(y, 5990083.743890, 0.01);
    EXPECT_NEAR(gamma, 2.427822643189, 1e-7);
    EXPECT_NEAR(k, 1.000474595049, 1e-9);
    double lat, lon;
    // The inverse takes scaled coordinates together with their scale and expects no false easting,
    // so x goes in as about 196620.9 and not 696620.9.
    UtmToGeographic(x * 0.9996, y * 0.9996, 0.9996, lat, lon);
    EXPECT_NEAR(lat, 54.0, 1e-9);
    EXPECT_NEAR(lon, 12.0, 1e-9);

    // Snyder's worked example: Clarke 1866, 40.5 N 73.5 W about 75 W, k0 0.9996.
    SetUtmParameters(-75.0, 6378206.4, 294.9786982);
    // Setting new parameters also resets the remembered convergence, which was about 2.43 until
    // here.
    EXPECT_EQ(GetGridConvergence(), 0.0);
    GeoToUtm(40.5, -73.5, x, y, k);
    EXPECT_NEAR(x * 0.9996, 127106.467, 0.0015);
    EXPECT_NEAR(y * 0.9996, 4484124.435, 0.0015);
    EXPECT_NEAR(k * 0.9996, 0.99979887, 1e-8);
    UtmToGeographic(x * 0.9996, y * 0.9996, 0.9996, lat, lon);
    EXPECT_NEAR(lat, 40.5, 1e-9);
    EXPECT_NEAR(lon, -73.5, 1e-9);
}

TEST(Utm, RoundTripInsideAZone)
{
    for (int ell : {0, 4, 8, 10}) {
        const ELLIPSOID& e = g_Ellipsoids[ell];
        SetUtmParameters(-123.0, e.a, e.invf);
        // Southern points give a negative y, and the inverse has no hemisphere argument, so the
        // sign alone must bring them back. The tolerance of 1e-9 degree is about 0.1 mm on the
        // ground.
        for (double lat = -80.0; lat <= 84.0; lat += 2.5)
            for (double dl = -3.0; dl <= 3.0; dl += 0.75) {
                double x, y, k, la, lo;
                GeoToUtm(lat, -123.0 + dl, x, y, k);
                UtmToGeographic(x * 0.9996, y * 0.9996, 0.9996, la, lo);
                EXPECT_NEAR(la, lat, 1e-9) << e.name << " " << lat << " " << dl;
                EXPECT_NEAR(lo, -123.0 + dl, 1e-9) << e.name << " " << lat << " " << dl;
            }
    }
}

TEST(Utm, OriginLatitudeShiftsNorthing)
{
    UseWgs84(0.0);   // the origin arguments replace the program's meridian and latitude
    double x, y, k, xm, ym, km, x1, y1, k1, g1;
    // The origin latitude and longitude come first, then the point. With origin latitude 0 the
    // northing counts from the equator, and the next call gives the northing of the later origin
    // itself.
    GeographicToTmWithOrigin(0.0, 3.0, 47.25, 3.5, x, y, k);
    GeographicToTmWithOrigin(0.0, 3.0, 47.0, 3.0, xm, ym, km);
    GeographicToTmWithOrigin(47.0, 3.0, 47.25, 3.5, x1, y1, k1, &g1);
    // Moving the origin latitude only subtracts a constant from y, 47 degrees' worth here, so x
    // and k must stay identical to the last bit.
    EXPECT_EQ(x1, x);
    EXPECT_NEAR(y1, y - ym, 1e-6);
    EXPECT_EQ(k1, k);
    EXPECT_NEAR(g1, 0.5 * std::sin(47.25 * 3.14159265358979 / 180.0), 0.01);
    EXPECT_EQ(GetGridConvergence(), g1);
}

// Parameters change on one thread while another converts: every conversion uses one
// whole set, and each thread's grid convergence stays its own.
TEST(Utm, ParameterChangesAreWholeAndConvergenceIsPerThread)
{
    const ELLIPSOID& w = g_Ellipsoids[0];
    const ELLIPSOID& c = g_Ellipsoids[8];
    // These results for two parameter sets serve as fingerprints: 11 degrees lies east of meridian
    // 9 but west of 15, so even the sign of x differs.
    double xa, ya, ka, xb, yb, kb;
    SetUtmParameters(9.0, w.a, w.invf);
    GeoToUtm(54.0, 11.0, xa, ya, ka);
    SetUtmParameters(15.0, c.a, c.invf);
    GeoToUtm(54.0, 11.0, xb, yb, kb);
    ASSERT_NE(xa, xb);

    std::atomic<bool> stop{false};
    std::thread setter([&] {
        for (int i = 0; i < 20000 && !stop.load(); ++i) {
            if (i % 2)
                SetUtmParameters(9.0, w.a, w.invf);
            else
                SetUtmParameters(15.0, c.a, c.invf);
        }
    });
    int mixed = 0;
    for (int i = 0; i < 200000; ++i) {
        double x, y, k;
        GeoToUtm(54.0, 11.0, x, y, k);
        // The same input with the same parameters repeats bit for bit, so exact comparison works.
        // A meridian from one set with an ellipsoid from the other would match neither
        // fingerprint.
        const bool isA = x == xa && y == ya && k == ka;
        const bool isB = x == xb && y == yb && k == kb;
        mixed += !(isA || isB);
    }
    stop = true;
    // The thread uses locals of this test by reference, so it has to finish before they go. Which
    // set it leaves behind is open, hence the fresh UseWgs84 below.
    setter.join();
    EXPECT_EQ(mixed, 0);

    UseWgs84(9.0);
    double x, y, k, mine;
    GeoToUtm(54.0, 12.0, x, y, k, &mine);
    std::thread other([] {
        double ox, oy, ok;
        // Longitude 6 lies west of meridian 9, which makes this thread's convergence negative,
        // while the main thread must still see its own positive value.
        GeoToUtm(10.0, 6.0, ox, oy, ok);
        EXPECT_LT(GetGridConvergence(), 0.0);
    });
    other.join();
    EXPECT_EQ(GetGridConvergence(), mine);
}

TEST(UtmOracle, AgreesWithTransverseMercatorProj)
{
    if (!ToolOnPath("TransverseMercatorProj"))
        GTEST_SKIP() << "TransverseMercatorProj not on PATH";
    for (int ell : {0, 8}) {
        const ELLIPSOID& e = g_Ellipsoids[ell];
        SetUtmParameters(27.0, e.a, e.invf);
        std::vector<std::string> lines;
        std::vector<std::pair<double, double>> pts;
        for (double lat = -80.0; lat <= 84.0; lat += 4.0)
            for (double dl = -3.0; dl <= 3.0; dl += 1.0) {
                pts.emplace_back(lat, 27.0 + dl);
                char l[64];
                std::snprintf(l, sizeof l, "%.6f %.6f", lat, 27.0 + dl);
                lines.emplace_back(l);
            }
        char args[96];
        // A scale of 1 and meridian 27 match what GeoToUtm returns, so the tool's x, y,
        // convergence and scale can be compared without conversion.
        std::snprintf(args, sizeof args, "-s -l 27 -k 1 -p 6 -e %.3f 1/%.10f", e.a, e.invf);
        const auto ref = RunTool("TransverseMercatorProj", args, lines);
        ASSERT_EQ(ref.size(), pts.size());
        for (std::size_t i = 0; i < pts.size(); ++i) {
            ASSERT_EQ(ref[i].size(), 4u);
            double x, y, k, g;
            GeoToUtm(pts[i].first, pts[i].second, x, y, k, &g);
            // Snyder's series stay within millimetres of the exact projection inside a zone.
            EXPECT_NEAR(x, ref[i][0], 0.005) << pts[i].first << " " << pts[i].second;
            EXPECT_NEAR(y, ref[i][1], 0.005) << pts[i].first << " " << pts[i].second;
            EXPECT_NEAR(g, ref[i][2], 1e-6) << pts[i].first << " " << pts[i].second;
            EXPECT_NEAR(k, ref[i][3], 1e-8) << pts[i].first << " " << pts[i].second;
            double lat, lon;
            // The inverse starts from the tool's coordinates and not from GeoToUtm's, so errors in
            // the two directions cannot cancel each other.
            UtmToGeographic(ref[i][0], ref[i][1], 1.0, lat, lon);
            EXPECT_NEAR(lat, pts[i].first, 6e-8);
            // Degrees of longitude shrink towards the poles, so the limit grows to keep the same
            // distance, about 7 mm: at latitude 80 it is 6e-8 / 0.174, or 3.5e-7 degree.
            EXPECT_NEAR(lon, pts[i].second, 6e-8 / std::cos(lat * 3.14159265358979 / 180.0));
        }
    }
}
