// The wizard's geometry rules.
#include "interpolator/Interpolator.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Point
{
    float distance;
    float azimuth;
};

// Fails the calling test if a point's type is not 1, but still copies that point, so the caller's
// size and index checks see the full list.
std::vector<Point> Points(const CInterpolator& ip)
{
    std::vector<Point> out;
    for (const auto& p : ip.m_posPoints) {
        EXPECT_EQ(p.type, 1);
        out.push_back({p.distance, p.azimuth});
    }
    return out;
}

} // namespace

TEST(InterpolatorWizard, SensorPointsFromTheGeometry)
{
    // Distances carry no sign: the side is in the azimuth, 90 for starboard and 270 for port. In
    // the first case the points lie at d - c1 = 2 - 5 = -3, giving {3, 270}, and d + c2 = 2 + 5 =
    // 7, giving {7, 90}. An offset of zero is expected at azimuth 90.
    struct Case
    {
        const char* name;
        double c, c1, c2, d;
        int geometry, reverse;
        std::vector<Point> points;
        int gradient;
        // Expected to be c1 + c2 in each case, even where the gradient ends up off: the simple
        // case has 9 + 9 = 18 with a single point.
        double separation;
    } cases[] = {
        {"transverse", 0, 5, 5, 2, 0, 0, {{3, 270}, {7, 90}}, 1, 10},
        {"transverse reversed", 0, 5, 5, 2, 0, 1, {{7, 90}, {3, 270}}, 1, 10},
        {"transverse to port", 0, 5, 1, -3, 0, 0, {{8, 270}, {2, 270}}, 1, 6},
        {"transverse, no spread", 0, 0, 0, 2, 0, 0, {{2, 90}, {2, 90}}, 0, 0},
        {"longitudinal", 10, 0, 0, 0, 1, 0, {{10, 180}, {0, 90}}, 0, 0},
        {"longitudinal to port", 4, 1, 2, -3, 1, 0, {{5, 270 - 53.130102f}, {3, 270}}, 0, 3},
        {"simple", 0, 9, 9, -3, -1, 1, {{3, 270}}, 0, 18},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CInterpolator ip;
        // Set beforehand so that the cases expecting 0 prove the call clears the flag; only a
        // transverse pair with some spread keeps it.
        ip.m_bGradient = 1;
        EXPECT_EQ(ip.ApplyWizardSettings(0, 21, 4, 50, k.c, k.c1, k.c2, k.d, k.geometry, nullptr, nullptr, k.reverse,
                                         1),
                  0);
        const auto got = Points(ip);
        // Must stop here on a mismatch, as the loop below indexes both lists by the same count.
        ASSERT_EQ(got.size(), k.points.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].distance, k.points[i].distance, 1e-4) << i;
            EXPECT_NEAR(got[i].azimuth, k.points[i].azimuth, 1e-4) << i;
        }
        EXPECT_EQ(ip.m_bGradient, k.gradient);
        EXPECT_EQ(ip.m_dGradSeparation, k.separation);
        EXPECT_EQ(ip.m_dGradLag, k.separation);
        // The tow distance of 4 plus the cable length of 50.
        EXPECT_EQ(ip.m_dCableLayback, 54.0);
        EXPECT_EQ(ip.m_dGpsTowDistance, 4.0);
        EXPECT_EQ(ip.m_dCentralMeridian.load(), 21.0);
    }
}

TEST(InterpolatorWizard, KeepOutputsDecidesWhetherOutputsAndTablesReset)
{
    // Gives the fields values unlike the expected defaults, so a field left untouched can be told
    // from one that was reset.
    auto configured = [](CInterpolator& ip) {
        ip.m_iNetPort = 5000;
        ip.m_bNetEnabled = 1;
        ip.m_sNetHost = "survey-pc";
        ip.m_iSerialPort = 4;
        ip.m_iSerialBaudIndex = 12;
        ip.m_iSerialBaud = 115200;
        ip.m_bSerialOut = 1;
        ip.m_bGeographic = 0;
        ip.m_fCoefB[1][2] = 3.5f;
        ip.m_bTrkEnabled = 1;
        ip.m_sTrkTargetList = "3 5";
        ip.m_bUseTowPoint = 1;
        ip.m_dTowPointX = 2;
        ip.m_iEllipsoid = 7;
        ip.m_dFalseEasting = 500000;
    };
    CInterpolator kept;
    configured(kept);
    // The last argument decides: 1 keeps the outputs and tables, 0 below resets them.
    kept.ApplyWizardSettings(0, 0, 0, 10, 0, 0, 0, 0, -1, nullptr, nullptr, 0, 1);
    EXPECT_EQ(kept.m_iNetPort, 5000);
    EXPECT_EQ(kept.m_bSerialOut, 1);
    EXPECT_EQ(kept.m_bGeographic, 0);
    EXPECT_EQ(kept.m_fCoefB[1][2], 3.5f);

    CInterpolator reset;
    configured(reset);
    reset.ApplyWizardSettings(0, 0, 0, 10, 0, 0, 0, 0, -1, nullptr, nullptr, 0, 0);
    EXPECT_EQ(reset.m_iNetPort, 0);
    EXPECT_EQ(reset.m_bNetEnabled, 0);
    EXPECT_EQ(reset.m_sNetHost, "localhost");
    EXPECT_EQ(reset.m_szLogName, "NoFile");
    EXPECT_EQ(reset.m_iSerialPort, 0);
    EXPECT_EQ(reset.m_iSerialBaudIndex, 6);
    EXPECT_EQ(reset.m_iSerialBaud, 9600);
    EXPECT_EQ(reset.m_bSerialOut, 0);
    EXPECT_EQ(reset.m_bGeographic, 1);
    EXPECT_EQ(reset.m_fCoefB[1][2], 0.0f);

    // Target tracking, tow point and projection settings return to defaults whichever way the flag
    // is set.
    for (CInterpolator* ip : {&kept, &reset}) {
        EXPECT_EQ(ip->m_bTrkEnabled, 0);
        EXPECT_EQ(ip->m_sTrkTargetList, "");
        EXPECT_EQ(ip->m_iTrkFilterSize, 2);
        EXPECT_EQ(ip->m_bUseTowPoint, 0);
        EXPECT_EQ(ip->m_dTowPointX, 0.0);
        EXPECT_EQ(ip->m_iEllipsoid, 0);
        EXPECT_EQ(ip->m_dFalseEasting, 0.0);
        EXPECT_EQ(ip->m_dScaleFactor, 0.9996);
        EXPECT_EQ(ip->m_iSpareFlag, 0);
    }
}
