/*
 * Feeds CAuxPositions hand-worked tracks, one sample at a time, and compares the points it writes
 * with coordinates where x runs east and y north. The track tests set up their points with
 * SetPoint and then call Step with the slot number k rising by one until the store wraps, because
 * a point's direction can come from the motion between a sample and the one before. State carries
 * over from step to step, so the order of the calls is part of the expected result. The last test
 * covers refused settings and the free vector functions.
 */
#include "InterpolatorTestUtil.h"

#include "devices/Sample.h"
#include "interpolator/AuxPositions.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace itest;

namespace {
constexpr double M = MISSING_VALUE;

struct Sample
{
    double gx, gy, lx, ly, tx, ty;
};

// Runs sample k and returns the points it appended.
std::vector<double> Step(CAuxPositions& aux, const Sample& s, int k, double direction = 99999.0, int heading = 0)
{
    const double tx[2] = {s.tx, M}, ty[2] = {s.ty, M};
    // Each point takes 16 bytes, its x and y as two doubles, so three points need 48. Compute is
    // not told the size of the buffer, so the count must come from the same object.
    std::vector<unsigned char> bytes(static_cast<size_t>(16 * aux.GetCount()));
    EXPECT_EQ(aux.Compute(s.gx, s.gy, s.lx, s.ly, tx, ty, k, bytes.data(), direction, heading), 16 * aux.GetCount());
    std::vector<double> xy(bytes.size() / 8);
    // Copying the bytes avoids reading a byte buffer through a double pointer, which the aliasing
    // rules forbid.
    std::memcpy(xy.data(), bytes.data(), bytes.size());
    return xy;
}

// Point i has its x at 2i and its y at 2i + 1. The tolerance absorbs the rounding of sine and
// cosine, which can leave a tiny rest where the exact answer is 0.
void ExpectPoint(const std::vector<double>& xy, int i, double x, double y, const char* what)
{
    EXPECT_NEAR(xy[2 * i], x, 1e-9) << what << " point " << i;
    EXPECT_NEAR(xy[2 * i + 1], y, 1e-9) << what << " point " << i;
}
}

TEST(AuxPositions, KindsFromThePositionsPage)
{
    struct Case { int reference; double azimuth; int kind; };
    // With reference 2 the azimuth decides: the match with 180 allows an error of 0.01 degrees but
    // not one of 0.02.
    const Case cases[] = {
        {0, 180, CAuxPositions::KIND_GPS},
        {1, 180, CAuxPositions::KIND_SHIFTED},
        {2, 180, CAuxPositions::KIND_TOWED_TARGET},
        {2, 180.01, CAuxPositions::KIND_TOWED_TARGET},
        {2, 179.98, CAuxPositions::KIND_TARGET},
        {2, 90, CAuxPositions::KIND_TARGET},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CAuxPositions::KindFor(c.reference, c.azimuth), c.kind) << c.reference << " " << c.azimuth;
}

TEST(AuxPositions, OffsetsFollowTheDirectionOfTravel)
{
    TraceCapture trace;
    CAuxPositions aux(8, 3);
    // Distance, azimuth and point index come first. The azimuth counts clockwise from the
    // direction of travel, so 90 is starboard and 180 astern.
    ASSERT_EQ(aux.SetPoint(10, 90, 0, 1, CAuxPositions::KIND_GPS, 1), 1);
    ASSERT_EQ(aux.SetPoint(3, 180, 1, 1, CAuxPositions::KIND_SHIFTED, 1), 1);
    ASSERT_EQ(aux.SetPoint(2, 0, 2, 1, CAuxPositions::KIND_TARGET, 1), 1);
    EXPECT_NE(trace.text.find("type=1 angle=90.000000\n"), std::string::npos);

    // Due north: nothing known at the first sample, then every point is placed.
    auto first = Step(aux, {0, 0, 0, -10, 4, 1}, 0);
    for (int i = 0; i < 3; ++i)
        ExpectPoint(first, i, M, M, "first sample");
    // All three references move 5 north, so the direction is 0. The points become 0 + 10 at y 5,
    // -5 - 3 = -8 and 6 + 2 = 8.
    auto second = Step(aux, {0, 5, 0, -5, 4, 6}, 1);
    ExpectPoint(second, 0, 10, 5, "10 m to starboard of the antenna");
    ExpectPoint(second, 1, 0, -8, "3 m behind the layback point");
    ExpectPoint(second, 2, 4, 8, "2 m ahead of the target");
    EXPECT_EQ(aux.X(1, 0), second[0]);

    // Stationary: each point repeats its previous output.
    auto third = Step(aux, {0, 5, 0, -5, 4, 6}, 2);
    EXPECT_EQ(third, second);

    // With a heading the direction is known at once: east, so starboard is south.
    CAuxPositions headed(8, 1);
    headed.SetPoint(10, 90, 0, 1, CAuxPositions::KIND_SHIFTED, 1);
    // Heading 90 plus azimuth 90 makes 180, due south, so (0, 0) gives (0, -10).
    ExpectPoint(Step(headed, {0, 0, 0, 0, M, M}, 0, 90.0, 1), 0, 0, -10, "heading known");
    // The antenna kind takes the direction of travel even without a heading.
    CAuxPositions travel(8, 1);
    travel.SetPoint(10, 90, 0, 1, CAuxPositions::KIND_GPS, 1);
    ExpectPoint(Step(travel, {0, 0, 0, 0, M, M}, 0, 0.0, 0), 0, 10, 0, "direction of travel");
    ExpectPoint(Step(travel, {0, 0, 0, 0, M, M}, 1, 99999.0, 0), 0, 10, 0, "no direction, no motion");
    // Before the reference has moved, the direction of travel from the track
    // places the first sample, and the first after a reset.
    CAuxPositions shifted(8, 1);
    shifted.SetPoint(10, 90, 0, 1, CAuxPositions::KIND_SHIFTED, 1);
    ExpectPoint(Step(shifted, {0, 0, 0, -10, M, M}, 0, 0.0, 0), 0, 10, -10, "first sample, track due north");
    ExpectPoint(Step(shifted, {0, 5, 0, -5, M, M}, 1, 0.0, 0), 0, 10, -5, "from its motion");
    shifted.Reset();
    // The slot number runs on to 2, yet after Reset this counts as a first sample: 90 + 90 = 180
    // puts the point 10 south of (0, -5).
    ExpectPoint(Step(shifted, {0, 5, 0, -5, M, M}, 2, 90.0, 0), 0, 0, -15, "first after a reset, track due east");
}

TEST(AuxPositions, TowedPointTrailsTheTarget)
{
    CAuxPositions aux(8, 1);
    aux.SetPoint(5, 180, 0, 1, CAuxPositions::KIND_TOWED_TARGET, 1);
    ExpectPoint(Step(aux, {0, 0, 0, 0, 0, 0}, 0), 0, M, M, "first sample");
    // There is no earlier output to be pulled from, so the target's own motion north gives the
    // direction and the point lies 5 behind (0, 10).
    ExpectPoint(Step(aux, {0, 0, 0, 0, 0, 10}, 1), 0, 0, 5, "behind where the target came from");
    const double len = std::hypot(10.0, 5.0);
    // The point is drawn along the line from its last output (0, 5) to the target (10, 10). That
    // line is 11.18 long, and 5 back from the target is about (5.53, 7.76).
    ExpectPoint(Step(aux, {0, 0, 0, 0, 10, 10}, 2), 0, 10 - 5 * 10 / len, 10 - 5 * 5 / len, "towards the last output");
    const std::vector<double> before = {aux.X(2, 0), aux.Y(2, 0)};
    // The target is now only about 0.53 from the last output, less than the distance of 5, so the
    // point is not pushed away.
    ExpectPoint(Step(aux, {0, 0, 0, 0, 6, 8}, 3), 0, before[0], before[1], "closer than the distance: stays");

    aux.Reset();
    ExpectPoint(Step(aux, {0, 0, 0, 0, 6, 20}, 4), 0, M, M, "first sample after reset");
}

TEST(AuxPositions, MissingReferenceGivesMissingPoints)
{
    CAuxPositions aux(8, 3);
    aux.SetPoint(5, 180, 0, 1, CAuxPositions::KIND_TOWED_TARGET, 1);
    aux.SetPoint(5, 90, 1, 1, CAuxPositions::KIND_TARGET, 1);
    aux.SetPoint(5, 90, 2, 1, CAuxPositions::KIND_TARGET, 1);
    Step(aux, {0, 0, 0, 0, 0, 0}, 0);
    Step(aux, {0, 0, 0, 0, 0, 10}, 1);
    // Direction and heading are both given here, so the missing target alone must make the points
    // missing.
    auto lost = Step(aux, {0, 0, 0, 0, M, M}, 2, 0.0, 1);   // no target this sample
    for (int i = 0; i < 3; ++i)
        ExpectPoint(lost, i, M, M, "target lost");
    // The slot before this one has no target to measure motion from, and no direction is given, so
    // even a valid target cannot place the points yet.
    auto back = Step(aux, {0, 0, 0, 0, 0, 20}, 3);
    for (int i = 0; i < 3; ++i)
        ExpectPoint(back, i, M, M, "target back: motion unknown again");
}

TEST(AuxPositions, FirstSampleAfterAWrapFollowsTheLastSlot)
{
    CAuxPositions aux(3, 1);
    aux.SetPoint(1, 0, 0, 1, CAuxPositions::KIND_SHIFTED, 1);
    Step(aux, {0, 0, 0, 0, M, M}, 0);
    Step(aux, {0, 0, 0, 1, M, M}, 1);
    auto last = Step(aux, {0, 0, 0, 2, M, M}, 2);
    ExpectPoint(last, 0, 0, 3, "last slot");
    EXPECT_TRUE(aux.IsStoreFull());
    // Slot 0 follows slot 2 here. Taken as a first sample, with no direction given, the point
    // would be missing instead of repeating y = 3.
    ExpectPoint(Step(aux, {0, 0, 0, 2, M, M}, 0), 0, 0, 3, "stationary after the wrap");
}

TEST(AuxPositions, RefusedPointsAndVectorHelpers)
{
    struct Case { int index; float azimuth; const char* trace; };
    // The aux object has two points, so indexes 0 and 1 exist. The first message counts points
    // from one, the second prints the index itself. NaN needs its own case because it fails every
    // range comparison.
    const Case cases[] = {
        {2, 10.0f, "Wrong number for auxiliary point 3. Does not exist\n"},
        {-1, 10.0f, "Wrong number for auxiliary point 0. Does not exist\n"},
        {1, 360.0f, "Wrong anlge for auxiliary point  1\n"},
        {0, -0.5f, "Wrong anlge for auxiliary point  0\n"},
        {0, std::numeric_limits<float>::quiet_NaN(), "Wrong anlge for auxiliary point  0\n"},
    };
    CAuxPositions aux(4, 2);
    for (const Case& c : cases) {
        TraceCapture trace;
        EXPECT_EQ(aux.SetPoint(1, c.azimuth, c.index, 1, CAuxPositions::KIND_GPS, 1), 0);
        EXPECT_EQ(trace.text, c.trace);
    }

    double x, y;
    // -270 is the same direction as 90, due east. x is the sine and y the cosine, as for a compass
    // bearing.
    ASSERT_EQ(UnitVector(-270.0, x, y), 1);
    EXPECT_NEAR(x, 1.0, 1e-12);
    EXPECT_NEAR(y, 0.0, 1e-12);
    ASSERT_EQ(UnitVector(1e300, x, y), 1);   // reduced at once, not 360 at a time
    EXPECT_NEAR(std::hypot(x, y), 1.0, 1e-12);
    EXPECT_EQ(UnitVector(std::nan(""), x, y), 0);
    // The normal lies to the left of the vector and has length 1 whatever the input's length: (0,
    // 2) gives (-1, 0).
    ASSERT_EQ(Normal(0.0, 2.0, x, y), 1);
    EXPECT_EQ(x, -1.0);
    EXPECT_EQ(y, 0.0);
    TraceCapture trace;
    EXPECT_EQ(Normal(0.0, 0.0, x, y), -1);
    EXPECT_EQ(trace.text, "Error get_normal: max component X = 0\n");
}
