// A synthetic track through the fix store and the target store joined as the
// engine joins them; prints antenna and tow points for a hand-checked case.
#include "InterpolatorTestUtil.h"

#include "interpolator/TrackPoint.h"

#include <gtest/gtest.h>
#include <cstdio>

using namespace itest;

namespace {
class Harness : public EngineGps, public TrackPoint
{
public:
    Harness() : TrackPoint(1) { AllocateArrays(GetCapacity(), 8); }

    int wantsTimeBase = 0;
    int hasTimeBase = 0;
    int timeBaseCalls = 0;
    int towSlot = -1;
    double replaceTow[2] = {0, 0};
    bool replace = false;

    int WantsTimeBase() override { return wantsTimeBase; }
    int HasTimeBase() override { return hasTimeBase; }
    int OnTimeBaseFixed() override
    {
        ++timeBaseCalls;
        hasTimeBase = 1;
        return 0;
    }
    int OnTowPointFound(int slot, double* x, double* y) override
    {
        towSlot = slot;
        if (replace) {
            *x = replaceTow[0];
            *y = replaceTow[1];
        }
        return 1;
    }
    int GetTargetCount() override { return GetCount(); }
    const TRACKDATA* GetTargetRecord(int i) override { return GetRecord(i); }
    int StoreTargets(int fix) override { return TrackPoint::StoreTargets(fix); }
    int InterpolateTargets(int c, int n, int slot, double f, double x, double y, const double*) override
    {
        return TrackPoint::InterpolateTargets(c, n, slot, f, x, y);
    }
};
}

TEST(TrackHarness, AntennaAndTowPointsAroundACorner)
{
    // 2 m a second: north from (0, 0) to (0, 20), then east to (20, 20).
    // A target 1 m to the east of the antenna (plain offsets).
    Harness h;
    ASSERT_EQ(h.ParseLine("1 11:23:09   0   0.0    10.0      1.0      0.0     0.0      0.0 50  -0.5   0.8"), 1);
    for (int i = 0; i <= 20; ++i) {
        h.wantsTimeBase = i >= 2;
        const double x = i <= 10 ? 0.0 : 2.0 * (i - 10);
        const double y = i <= 10 ? 2.0 * i : 20.0;
        ASSERT_EQ(AddFix(h, 1000.0 * i, x, y), 1) << i;
    }
    EXPECT_EQ(h.timeBaseCalls, 1);
    EXPECT_EQ(h.GetReadyIndex(), 4);

    struct Case { double ms, layback, ax, ay, tx, ty, heading; };
    const Case cases[] = {
        {12500, 5, 5, 20, 0, 20, 0},      // the tow point is at the corner
        {12500, 7, 5, 20, 0, 18, 0},      // still on the northbound leg
        {12500, 3, 5, 20, 2, 20, 90},     // already round it
        {20000, 4, 20, 20, 16, 20, 90},
        {21000, 0, 22, 20, 22, 20, 90},   // beyond the newest fix
        {3000, 10, 0, 6, 0, -4, 0},       // behind the first fix: along fix 0 to the ready fix
    };
    std::printf("  time s  layback m   antenna            tow point          target\n");
    for (const Case& c : cases) {
        double ax, ay, tx, ty, heading, gx, gy;
        ASSERT_EQ(h.TrackPositionBehind(3, At(c.ms), c.layback, &ax, &ay, &tx, &ty, nullptr, nullptr, &heading), 1);
        ASSERT_EQ(h.GetTargetPosition(0, 3, gx, gy), 1);
        std::printf("  %6.1f  %9.1f   (%6.2f, %6.2f)   (%6.2f, %6.2f)   (%6.2f, %6.2f)\n", c.ms / 1000, c.layback, ax,
                    ay, tx, ty, gx, gy);
        EXPECT_NEAR(ax, c.ax, 1e-9) << c.ms << " " << c.layback;
        EXPECT_NEAR(ay, c.ay, 1e-9) << c.ms << " " << c.layback;
        EXPECT_NEAR(tx, c.tx, 1e-9) << c.ms << " " << c.layback;
        EXPECT_NEAR(ty, c.ty, 1e-9) << c.ms << " " << c.layback;
        EXPECT_NEAR(heading, c.heading, 1e-9) << c.ms << " " << c.layback;
        EXPECT_NEAR(gx, c.ax + 1, 1e-6) << c.ms;
        EXPECT_NEAR(gy, c.ay, 1e-6) << c.ms;
        EXPECT_EQ(h.towSlot, 3);
    }

    // The tow-point hook sees the outputs and may replace the point.
    h.replace = true;
    h.replaceTow[0] = 7;
    h.replaceTow[1] = 8;
    double ax, ay, tx, ty;
    ASSERT_EQ(h.TrackPositionBehind(5, At(12500), 5, &ax, &ay, &tx, &ty, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(h.towSlot, 5);
    EXPECT_EQ(tx, 7);
    EXPECT_EQ(ty, 8);
}
