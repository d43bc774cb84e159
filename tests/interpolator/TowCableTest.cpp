/*
 * Checks a tow cable model that works in feet, knots and pounds-force and returns depth, layback
 * and tension through its last three arguments. One case pins figures converted to metres and
 * newtons at three knots; the others cover a cable without drag, finned bodies at rest, added
 * weight and zero length.
 */
#include "interpolator/TowCable.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kFt = 0.3048;
constexpr double kLbfToN = 4.44822190946;

// The length is truncated before scaling, so 328.08 ft gives 3290 segments and 0 ft still gives
// 10.
int SegmentsFor(double lengthFt) { return 10 * static_cast<int>(lengthFt) + 10; }

}  // namespace

TEST(TowCable, MetricCgTowSteelHundredMetresThreeKnots) {
    const double lengthFt = 100.0 / kFt;
    double depth = 0, layback = 0, tension = 0;
    ASSERT_EQ(TowCableModel(TOW_CABLE_STEEL_HALF, TOW_MODEL_T71_CG, SegmentsFor(lengthFt), lengthFt, 3.0, 0.0, depth,
                            layback, tension),
              1);
    EXPECT_NEAR(depth * kFt, 36.8, 0.05);
    EXPECT_NEAR(layback * kFt, 92.7, 0.05);
    EXPECT_NEAR(tension * kLbfToN, 215.8, 0.05);
}

// Below 1 ft/s there is no drag at all, so the cable hangs straight down.
TEST(TowCable, NoFlowHangsStraight) {
    for (int model : {TOW_MODEL_T71_CG, TOW_MODEL_T64}) {
        for (double knots : {0.0, 0.5}) {
            const double lengthFt = 50.0;
            const int n = SegmentsFor(lengthFt);
            double depth = -1, layback = -1, tension = -1;
            TowCableModel(TOW_CABLE_KEVLAR, model, n, lengthFt, knots, 0.0, depth, layback, tension);
            SCOPED_TRACE(testing::Message() << "model " << model << " knots " << knots);
            EXPECT_DOUBLE_EQ(layback, 0.0);
            // The depth comes out slightly greater than the cable length: with 510 segments it is
            // 513 * 50 / 512, about 50.098 ft.
            EXPECT_NEAR(depth, (n + 3) * lengthFt / (n + 2), 1e-9);
            EXPECT_GT(tension, 0.0);
        }
    }
}

// The finned bodies carry a 0/0 in their lift term when the boat stands still.
TEST(TowCable, FinnedBodiesStayFiniteAtRestAndAddedWeightSinksDeeper) {
    for (int model : {TOW_MODEL_T70, TOW_MODEL_T71_NOSE}) {
        double depth, layback, tension;
        TowCableModel(TOW_CABLE_STEEL_3_8, model, 110, 10.0, 0.0, 0.0, depth, layback, tension);
        EXPECT_TRUE(std::isfinite(depth) && std::isfinite(layback) && std::isfinite(tension));
        EXPECT_DOUBLE_EQ(layback, 0.0);

        double lightDepth, heavyDepth, tLight, tHeavy;
        TowCableModel(TOW_CABLE_STEEL_HALF, model, 1000, 100.0, 4.0, 0.0, lightDepth, layback, tLight);
        // Only the sixth argument, the added weight, differs from the call above; layback is
        // overwritten and not compared.
        TowCableModel(TOW_CABLE_STEEL_HALF, model, 1000, 100.0, 4.0, 50.0, heavyDepth, layback, tHeavy);
        EXPECT_GT(heavyDepth, lightDepth);
        EXPECT_GT(tHeavy, tLight);
    }
}

TEST(TowCable, ZeroLengthAndTexts) {
    // Starting at -1 shows that a zero-length cable still writes its zeros instead of leaving
    // depth and layback untouched.
    double depth = -1, layback = -1, tension = -1;
    TowCableModel(TOW_CABLE_STEEL_HALF, TOW_MODEL_T64, 10, 0.0, 3.0, 0.0, depth, layback, tension);
    EXPECT_EQ(depth, 0.0);
    EXPECT_EQ(layback, 0.0);
    EXPECT_STREQ(TowCableTypeText(1), "3/8 inch steel");
    EXPECT_STREQ(TowSensorModelText(2), "K-T71 CG tow");
    EXPECT_STREQ(TowSensorModelText(7), "");
}
