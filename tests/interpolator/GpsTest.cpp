/*
 * Feeds hand-made fixes to the interpolator's GPS ring and checks what it keeps and what it
 * answers. AddFix decides whether a fix is stored, replaces the last, is skipped or is refused;
 * stored values are read back by index, or through TrackPositionBehind, which finds the antenna at
 * a time and a point a layback behind it along the track. The order of the fixes matters, since
 * distance, jump and track heading are measured from the fix before. TraceCapture collects the
 * trace text, so it is made before the fixes whose messages are checked.
 */
#include "InterpolatorTestUtil.h"

#include "devices/Sample.h"

#include <gtest/gtest.h>
#include <cmath>
#include <random>

using namespace itest;

TEST(Gps, SameTimeReplacesThePreviousFixWhole)
{
    TraceCapture trace;
    EngineGps gps;
    ASSERT_EQ(AddFix(gps, 0, 0, 0), 1);
    ASSERT_EQ(AddFix(gps, 1000, 0, 3, 1), 1);
    // A fix at the newest fix's time overwrites slot 1, so the position stays 2. Its distance runs
    // from fix 0 to y 4.
    ASSERT_EQ(AddFix(gps, 1000, 0, 4, 2, 7.5), 1);
    EXPECT_EQ(gps.GetPosition(), 2);
    EXPECT_EQ(gps.FixY(1), 4.0);
    EXPECT_EQ(gps.FixQuality(1), 2);   // not the replaced fix's quality
    EXPECT_EQ(gps.FixDistance(1), 4.0);
    EXPECT_NE(trace.text.find("***** 2-st GPS sample replaces 1-st ******\n"), std::string::npos);
}

TEST(Gps, SingleJumpIsSkippedOnceAndAcceptedTheSecondTime)
{
    TraceCapture trace;
    EngineGps gps;
    AddFix(gps, 0, 0, 0);
    EXPECT_EQ(AddFix(gps, 1000, 0, 1000.0), 1);
    EXPECT_EQ(gps.GetPosition(), 2);   // exactly the limit is no jump
    EXPECT_EQ(trace.text.find("jump"), std::string::npos);

    // From y 1000 the step is 1000.1 m, past the 1000 m limit. The return is still 1, so the
    // unchanged position is what shows the skip.
    EXPECT_EQ(AddFix(gps, 2000, 0, 2000.1), 1);
    EXPECT_EQ(gps.GetPosition(), 2);
    EXPECT_NE(trace.text.find("\nWarning: GPS jump 1000.100 meters Skipped 1\n"), std::string::npos);

    EXPECT_EQ(AddFix(gps, 3000, 0, 2000.1), 1);   // the second jump in a row stands
    EXPECT_EQ(gps.GetPosition(), 3);
    EXPECT_EQ(gps.FixY(2), 2000.1);
    // 1000 m for the first step plus 1000.1 m for the accepted jump; the skipped fix added
    // nothing.
    EXPECT_DOUBLE_EQ(gps.FixDistance(2), 2000.1);

    EXPECT_EQ(AddFix(gps, 4000, 0, 3000.3), 1);   // the count started again
    EXPECT_EQ(gps.GetPosition(), 3);
}

TEST(Gps, ReadyOnceTheStartDistanceIsCovered)
{
    TraceCapture trace;
    EngineGps gps;
    gps.SetStartDistance(10.0);
    // The track reaches 0, 3, 6 and 9 m, short of the 10 m start distance, so there is no ready
    // index and the latest time reads 0.
    for (int i = 0; i < 4; ++i)
        AddFix(gps, i * 1000.0, 0, 3.0 * i);
    EXPECT_EQ(gps.GetReadyIndex(), -1);
    EXPECT_EQ(gps.LatestFixTime(), 0u);
    EXPECT_NE(trace.text.find("GPS not ready!\n"), std::string::npos);
    EXPECT_NE(trace.text.find("ms time delay = 3000 9.000000\n"), std::string::npos);

    // At 12 m the start distance is passed. The ready index is 3, one before the newest fix, while
    // the latest time is the newest fix's own.
    AddFix(gps, 4000, 0, 12.0);
    EXPECT_EQ(gps.GetReadyIndex(), 3);
    EXPECT_NE(trace.text.find("GPS Ready!\n"), std::string::npos);
    EXPECT_EQ(gps.LatestFixTime(), At(4000));

    gps.ClearFixes();
    EXPECT_EQ(gps.GetPosition(), 0);
    EXPECT_EQ(gps.LatestFixTime(), 0u);
    // The first fix after a clear starts a new track: its distance is 0 although it lies over 100
    // m from the last fix cleared.
    AddFix(gps, 5000, 100, 100);
    EXPECT_EQ(gps.FixDistance(0), 0.0);
}

TEST(Gps, AntennaAndTowPointInterpolatedAndExtrapolated)
{
    // Due north at 2 m/s, one fix a second; heights rise 1 m a second.
    EngineGps gps;
    // Even fixes have quality 1 and odd ones 2, so the quality returned tells which fix of a pair
    // it came from.
    for (int i = 0; i < 15; ++i)
        AddFix(gps, i * 1000.0, 5.0, 2.0 * i, 1 + i % 2, i);
    // At 7500 ms the antenna is halfway between fixes 7 and 8, at y 15, and a layback of 5 puts
    // the tow point at 10, right on fix 5. The expected quality 1 is fix 4's: a point on a fix
    // counts with the pair ending there. A negative layback puts the point ahead: -1 + 4 = 3.
    struct Case { double ms; double layback; double antennaY; double towY; int quality; };
    const Case cases[] = {
        {7500, 5.0, 15.0, 10.0, 1},
        {14000, 0.0, 28.0, 28.0, 2},
        {15500, 3.0, 31.0, 28.0, 2},   // after the newest fix: from the last two
        {-500, -4.0, -1.0, 3.0, 1},    // before the first: from fixes 0 and 1
    };
    for (const Case& c : cases) {
        double ax, ay, tx, ty, heading;
        int quality;
        float height;
        ASSERT_EQ(gps.TrackPositionBehind(0, At(c.ms), c.layback, &ax, &ay, &tx, &ty, &quality, &height, &heading), 1)
            << c.ms;
        EXPECT_DOUBLE_EQ(ax, 5.0) << c.ms;
        EXPECT_NEAR(ay, c.antennaY, 1e-9) << c.ms;
        EXPECT_DOUBLE_EQ(tx, 5.0) << c.ms;
        EXPECT_NEAR(ty, c.towY, 1e-9) << c.ms;
        // The height belongs to the tow point, not the antenna: y 10 gives 5. It is a float, hence
        // the wider tolerance.
        EXPECT_NEAR(height, c.towY / 2.0, 1e-5) << c.ms;
        EXPECT_EQ(quality, c.quality) << c.ms;   // of the older fix of the pair
        EXPECT_EQ(heading, 0.0) << c.ms;
    }
}

TEST(Gps, FailuresGiveTheMissingValueNeverACoordinate)
{
    // Starting from ordinary numbers shows that a failed call overwrites all four outputs.
    double out[4] = {1, 2, 3, 4};
    auto expectMissing = [&](const char* what) {
        for (double v : out)
            EXPECT_EQ(v, MISSING_VALUE) << what;
    };
    EngineGps gps(8);
    EXPECT_EQ(gps.TrackPositionBehind(0, At(0), 1, &out[0], &out[1], &out[2], &out[3], nullptr, nullptr, nullptr), 0);
    expectMissing("empty");
    AddFix(gps, 0, 0, 0);
    EXPECT_EQ(gps.TrackPositionBehind(0, At(0), 1, &out[0], &out[1], &out[2], &out[3], nullptr, nullptr, nullptr), 0);
    expectMissing("one fix");

    // Twelve fixes pass through eight slots, so fixes 0 to 3 are gone and the track kept starts no
    // earlier than 4000 ms, at y 16.
    for (int i = 1; i < 12; ++i)
        AddFix(gps, i * 1000.0, 0, 4.0 * i);
    ASSERT_TRUE(gps.IsWrapped());
    // This success puts coordinates back into the outputs, so the next failure cannot pass on
    // values left from an earlier one.
    EXPECT_EQ(gps.TrackPositionBehind(0, At(10500), 1, &out[0], &out[1], &out[2], &out[3], nullptr, nullptr, nullptr), 1);
    EXPECT_DOUBLE_EQ(out[1], 42.0);
    EXPECT_DOUBLE_EQ(out[3], 41.0);
    EXPECT_EQ(gps.TrackPositionBehind(0, At(1000), 1, &out[0], &out[1], &out[2], &out[3], nullptr, nullptr, nullptr), 0);
    expectMissing("before the oldest fix kept");
    EXPECT_EQ(gps.TrackPositionBehind(0, At(10500), 500, &out[0], &out[1], &out[2], &out[3], nullptr, nullptr, nullptr), 0);
    expectMissing("layback beyond the kept track");
}

TEST(Gps, FixesWithoutQualityOrPositionAreDiscarded)
{
    TraceCapture trace;
    EngineGps gps;
    gps.SetMinimumQuality(1);
    EXPECT_EQ(AddFix(gps, 0, 1, 1, 0), 0);
    EXPECT_NE(trace.text.find("**** Bad GPS quality: 0 Discarded\n"), std::string::npos);
    EXPECT_EQ(AddFix(gps, 0, 1, 1, MISSING_VALUE), 0);

    // With the minimum at 0, the refusals below come from the missing position or quality itself.
    gps.SetMinimumQuality(0);
    EXPECT_EQ(AddFix(gps, 0, MISSING_VALUE, 1, 1), 0);   // a receiver without a fix
    EXPECT_EQ(AddFix(gps, 0, 1, MISSING_VALUE, 1), 0);
    // The count given to AddFix leaves out the time in element 0: 2 means x and y, 3 adds the
    // quality, and the height may be absent.
    const double shortRecord[3] = {T0, 1.0, 2.0};   // x and y only: no quality to read
    EXPECT_EQ(gps.AddFix(shortRecord, 2), 0);
    EXPECT_EQ(gps.GetPosition(), 0);

    // Quality 0 is the receiver's "no fix": never a place on the track, and the
    // minimum quality still works above it.
    EXPECT_EQ(AddFix(gps, 0, 1, 1, 0), 0);
    EXPECT_EQ(AddFix(gps, 0, 1, 1, 0.5), 0);
    gps.SetMinimumQuality(2);
    EXPECT_EQ(AddFix(gps, 0, 1, 1, 1), 0);
    gps.SetMinimumQuality(0);
    EXPECT_EQ(gps.GetPosition(), 0);

    const double noHeight[4] = {T0, 1.0, 2.0, 4.0};
    EXPECT_EQ(gps.AddFix(noHeight, 3), 1);
    EXPECT_EQ(gps.FixQuality(0), 4);

    // Whatever a device delivers, only real positions enter the track.
    std::mt19937 rng(11);
    const double odd[] = {MISSING_VALUE, std::nan(""), INFINITY, -INFINITY, 1e300, -1e300, 0.0, 3.5};
    EngineGps fuzzed(64);
    for (int round = 0; round < 3000; ++round) {
        double record[6] = {T0 + 1000.0 * round};
        // About one value in three comes from the odd list, and a count of 0 to 5 also cuts
        // records short.
        for (int i = 1; i < 6; ++i)
            record[i] = rng() % 3 ? static_cast<double>(rng() % 2000) : odd[rng() % 8];
        fuzzed.AddFix(record, static_cast<int>(rng() % 6));
    }
    // Before the ring wraps, slots from the position on hold no fix and must not be checked.
    for (int i = 0; i < (fuzzed.IsWrapped() ? fuzzed.GetCapacity() : fuzzed.GetPosition()); ++i) {
        ASSERT_TRUE(std::isfinite(fuzzed.FixX(i)) && std::isfinite(fuzzed.FixY(i))) << i;
        ASSERT_NE(fuzzed.FixX(i), MISSING_VALUE);
        ASSERT_NE(fuzzed.FixY(i), MISSING_VALUE);
    }
}

namespace {
// A heading source as the engine supplies it.
struct HeadingGps : EngineGps
{
    double heading = NO_HEADING;
    double HeadingAt(unsigned int) override { return heading; }
};
}

TEST(Gps, TowPointOffsetFollowsTheHeadingAndNeedsOne)
{
    HeadingGps gps;
    gps.SetTowPointOffset(1, 1.0, 2.0);   // 1 m to starboard, 2 m to the bow
    // Without a heading the offset cannot be turned to east and north, so the fix is refused with
    // -1 rather than stored unshifted.
    EXPECT_EQ(AddFix(gps, 0, 10, 20), -1);
    EXPECT_EQ(AddFix(gps, 1000, 10, 20), -1);
    EXPECT_EQ(gps.GetPosition(), 0);

    gps.heading = 90.0;   // bow east, starboard south
    // Heading east, 2 m to the bow adds 2 to x (10 to 12) and 1 m to starboard takes 1 from y (20
    // to 19).
    EXPECT_EQ(AddFix(gps, 2000, 10, 20), 1);
    EXPECT_NEAR(gps.FixX(0), 12.0, 1e-12);
    EXPECT_NEAR(gps.FixY(0), 19.0, 1e-12);
    EXPECT_EQ(gps.FixHeading(0), 90.0);

    gps.heading = 0.0;
    // A first argument of 0 turns the offset off, so x stays 10. The track from (12, 19) to (10,
    // 20) bears about 297 degrees, which tells it apart from the source's 0.
    gps.SetTowPointOffset(0, 1.0, 2.0);
    AddFix(gps, 3000, 10, 20);
    EXPECT_EQ(gps.FixX(1), 10.0);
    EXPECT_EQ(gps.FixHeading(1), 0.0);   // the heading source wins over the track
}

TEST(Gps, HeadingsFromTrackAndTheirInterpolation)
{
    EXPECT_DOUBLE_EQ(TrackBearing(0, 0, 0, 1), 0.0);
    EXPECT_DOUBLE_EQ(TrackBearing(0, 0, 1, 0), 90.0);
    EXPECT_DOUBLE_EQ(TrackBearing(0, 0, 0, -1), 180.0);
    EXPECT_DOUBLE_EQ(TrackBearing(0, 0, -1, 0), 270.0);

    // g is the share of the way from h1 to h2 along the shorter arc: 10 to 350 is a turn of -20,
    // and a quarter of it gives 5. Results wrap to 0, not 360, and a missing heading yields the
    // other one unchanged.
    struct Case { double h1, h2, g, expect; };
    const Case cases[] = {
        {350, 10, 0.5, 0},
        {10, 350, 0.25, 5},
        {90, NO_HEADING, 0.3, 90},
        {NO_HEADING, 45, 0.3, 45},
        {-10, 370, 0.5, 0},
        {12.3, 45.6, 0.5, 28.95},   // fractional headings interpolate too
        {0, 180, 0.5, 90},          // a half turn ends (and turns clockwise)
        {270, 90, 0.5, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(InterpolateHeading(c.h1, c.h2, c.g), c.expect, 1e-9) << c.h1 << " " << c.h2;

    EngineGps gps;
    AddFix(gps, 0, 0, 0);
    AddFix(gps, 1000, 1, 1);
    AddFix(gps, 2000, 0, 2);
    // The first fix has no earlier one to take a bearing from; the later ones use the step that
    // led to them.
    EXPECT_EQ(gps.FixHeading(0), NO_HEADING);
    EXPECT_DOUBLE_EQ(gps.FixHeading(1), 45.0);
    EXPECT_DOUBLE_EQ(gps.FixHeading(2), 315.0);
}
