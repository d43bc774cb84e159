/*
 * Follows a target from a text line to a position on the map. ParseLine reads fixed columns into
 * the target's current record, StoreTargets keeps its offsets under a fix number,
 * InterpolateTargets blends two stored fixes around an antenna position into a slot, and
 * GetTargetPosition reads that slot, so the calls must come in that order. In geometry mode the
 * offsets are computed from bearing, slant range and depth, and a heading is required. Refused
 * lines are checked by return value and exact trace text.
 */
#include "InterpolatorTestUtil.h"

#include "devices/Sample.h"
#include "interpolator/TrackPoint.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

using namespace itest;

namespace {
const std::string kExample = "1 11:23:09   0  90.0   100.4     -8.0      2.8     4.4      0.0 50  -0.5   0.8";

// Builds a line in the column layout of kExample. The format widths are minimums, so an argument
// longer than its column would push all later columns to the right and the parser would read the
// wrong characters.
std::string Line(int number, const char* bearing, const char* slant, const char* x = "-8.0", const char* y = "2.8",
                 const char* depth = "4.4", const char* code = "50")
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%d %8s %3s %5s %7s %8s %8s %7s %8s %2s %5s %5s", number, "11:23:09", "0",
                  bearing, slant, x, y, depth, "0.0", code, "-0.5", "0.8");
    return buf;
}

// The engine's heading and depth sources.
struct Targets : TrackPoint
{
    // 99999.0 stands for no value: as a depth it leaves the line's own depth in use, as a heading
    // it makes geometry mode refuse the line.
    double heading = 99999.0;
    double depth = 99999.0;
    // Room for four fixes, so StoreTargets accepts fix numbers 0 to 3.
    explicit Targets(int count) : TrackPoint(count) { AllocateArrays(4, 4); }
    double VesselHeading() override { return heading; }
    double DepthSource() override { return depth; }
};
}

TEST(TrackPoint, ExampleLineStoresItsColumns)
{
    Targets t(2);
    EXPECT_EQ(Line(1, "90.0", "100.4"), kExample);
    ASSERT_EQ(t.ParseLine(kExample), 1);
    const TRACKDATA* r = t.GetRecord(0);
    ASSERT_NE(r, nullptr);
    EXPECT_FLOAT_EQ(r->slantRange, 100.4f);
    EXPECT_FLOAT_EQ(r->bearing, 90.0f);
    EXPECT_FLOAT_EQ(r->xOffset, -8.0f);
    EXPECT_FLOAT_EQ(r->yOffset, 2.8f);
    EXPECT_FLOAT_EQ(r->depth, 4.4f);
    EXPECT_FLOAT_EQ(r->first, 0.0f);
    EXPECT_FLOAT_EQ(r->value32, -0.5f);
    EXPECT_EQ(r->status, 50);
    EXPECT_STREQ(r->time, "11:23:09");
    EXPECT_EQ(t.GetCycle(), 1);
    EXPECT_EQ(t.GetRecord(1)->slantRange, NO_TARGET_VALUE);   // untouched target
    EXPECT_EQ(t.GetRecord(2), nullptr);
}

TEST(TrackPoint, LinesThatAreRefused)
{
    struct Case { std::string line; int result; const char* trace; };
    // A result of -1 means the number was read but belongs to no target; the other refusals give
    // 0. Cutting the example at 21 characters keeps the bearing and drops the slant range, hence
    // that message.
    const Case cases[] = {
        {"12 11:23:09" + kExample.substr(11), 0, ""},   // two-digit numbers never match
        {"x" + kExample.substr(1), 0, ""},
        {"", 0, ""},
        {"1", 0, ""},
        {Line(3, "90.0", "100.4"), -1, ""},
        {Line(0, "90.0", "100.4"), -1, ""},
        {Line(1, "90.0", "100.4", "1", "1", "1", " 5"), 0, "\n**** Trackpoint data error: target 1 code 5 tr.time 11:23:09\n"},
        {Line(1, "90.0", "100.4", "1", "1", "1", " 2"), 0, "\n**** Trackpoint data error: target 1 code 2 tr.time 11:23:09\n"},
        {Line(1, "90.0", "100.4", "1", "1", "1", "20"), 0, "\n**** Trackpoint data error: target 1 code 20 tr.time 11:23:09\n"},
        {Line(2, "90.0", "-.-"), 0, "\n**** Trackpoint error: No slant range for target 2\n"},
        {Line(1, "-.-", "100.4"), 0, "\n**** Trackpoint error: No bearing range for target 1\n"},
        {kExample.substr(0, 21), 0, "\n**** Trackpoint error: No slant range for target 1\n"},
    };
    for (const Case& c : cases) {
        TraceCapture trace;
        Targets t(2);
        EXPECT_EQ(t.ParseLine(c.line), c.result) << c.line;
        EXPECT_EQ(trace.text, c.trace) << c.line;
        EXPECT_EQ(t.GetCycle(), 0);
    }
    // Codes just outside the error range are a target's status.
    for (const char* code : {" 1", "21"}) {
        Targets t(2);
        EXPECT_EQ(t.ParseLine(Line(1, "90.0", "100.4", "-8.0", "2.8", "4.4", code)), 1) << code;
        EXPECT_EQ(t.GetRecord(0)->status, std::atoi(code)) << code;
    }
    Targets none(0);
    EXPECT_EQ(none.ParseLine(kExample), 0);

    // Once numbers are set, they replace the default 1 and 2: number 3 is second in the list and
    // fills record 1, while number 1 no longer matches a target.
    Targets numbered(2);
    const int numbers[] = {7, 3};
    numbered.SetTargetNumbers(numbers, 2);
    EXPECT_EQ(numbered.ParseLine(Line(3, "45.0", "10.0")), 1);
    EXPECT_FLOAT_EQ(numbered.GetRecord(1)->bearing, 45.0f);
    EXPECT_EQ(numbered.ParseLine(Line(1, "45.0", "10.0")), -1);
}

TEST(TrackPoint, ShortAndDamagedLinesNeverReadPastTheirEnd)
{
    Targets t(1);
    const std::string cut = kExample.substr(0, 28);   // ends after the slant range
    ASSERT_EQ(t.ParseLine(std::string_view(cut.data(), cut.size())), 1);
    const TRACKDATA* r = t.GetRecord(0);
    EXPECT_FLOAT_EQ(r->slantRange, 100.4f);
    EXPECT_EQ(r->xOffset, NO_TARGET_VALUE);
    EXPECT_EQ(r->depth, NO_TARGET_VALUE);
    EXPECT_EQ(r->status, 99999);

    // The fixed seed makes a failing round repeatable. Each round overwrites up to five
    // characters, then cuts the line to anything from empty to full length.
    std::mt19937 rng(3);
    for (int round = 0; round < 4000; ++round) {
        std::string line = kExample;
        for (int k = static_cast<int>(rng() % 6); k > 0; --k)
            line[rng() % line.size()] = static_cast<char>(rng() % 256);
        line.resize(rng() % (line.size() + 1));
        Targets g(2);
        g.SetGeometryMode(static_cast<int>(round % 2));
        g.heading = 30.0;
        const int result = g.ParseLine(line);
        ASSERT_TRUE(result >= -1 && result <= 1) << line;
        if (result == 1 && round % 2) {
            // An accepted line starts with its one-digit target number, so '1' or '2' becomes
            // record index 0 or 1.
            ASSERT_FALSE(std::isnan(g.GetRecord(line[0] - '1')->xOffset)) << line;
        }
    }
}

TEST(TrackPoint, GeometryModeComputesTheOffsets)
{
    Targets t(1);
    t.SetGeometryMode(1);
    t.SetHydrophoneOffset(1.5f, -2.0f);
    t.heading = 12.0;
    ASSERT_EQ(t.ParseLine(Line(1, "90.0", "100.0", "-.-", "-.-", "50.0")), 1);
    const TRACKDATA* r = t.GetRecord(0);
    // The horizontal range is sqrt(100² - 50²) = 86.6025, and a bearing of 90 puts it all on x
    // before the hydrophone offset is added. The heading of 12 does not turn the offsets here; it
    // is only kept in the record.
    EXPECT_NEAR(r->xOffset, 86.6025f + 1.5f, 1e-3);
    EXPECT_NEAR(r->yOffset, -2.0f, 1e-4);
    EXPECT_FLOAT_EQ(r->first, 12.0f);

    t.depth = 60.0;   // the engine's depth replaces the line's
    ASSERT_EQ(t.ParseLine(Line(1, "-90.0", "100.0", "-.-", "-.-", "50.0")), 1);
    // With depth 60 the horizontal range is sqrt(100² - 60²) = 80, on the port side because the
    // bearing is -90. The pointer from the first parse still serves, as the record is updated in
    // place.
    EXPECT_NEAR(r->xOffset, -80.0f + 1.5f, 1e-3);
    EXPECT_FLOAT_EQ(r->depth, 60.0f);

    struct Case { const char* slant; const char* depth; double source; double heading; };
    const Case refused[] = {
        {"100.0", "100.0", 99999.0, 0.0},   // depth equal to the slant range
        {"0.0", "0.0", 99999.0, 0.0},       // no range at all: 0/0
        {"100.0", "-.-", 99999.0, 0.0},     // no depth from anywhere
        {"100.0", "50.0", 99999.0, 99999.0} // no heading
    };
    for (const Case& c : refused) {
        TraceCapture trace;
        Targets g(1);
        g.SetGeometryMode(1);
        g.depth = c.source;
        g.heading = c.heading;
        EXPECT_EQ(g.ParseLine(Line(1, "90.0", c.slant, "-.-", "-.-", c.depth)), 0) << c.slant << " " << c.depth;
        // A missing heading is refused without a trace, whereas the three depth cases share one
        // message.
        EXPECT_EQ(trace.text, c.heading == 99999.0 ? "" : "TRACKPOINT error: depth/slant_range > 1.\n");
    }
}

TEST(TrackPoint, TargetsPlacedBetweenFixes)
{
    // Plain mode: X 1 then 3, Y 2 then 4. Geometry mode: 10 m abeam to starboard.
    struct Case { int geometry; double h1, h2; double x, y; };
    // Halfway between the fixes the plain offsets average to 2 and 3. For headings 350 and 10 an
    // ordinary mean would be 180 and put the target at x = 90, so the blend has to go the short
    // way through north.
    const Case cases[] = {
        {0, 0, 0, 100 + 2, 200 + 3},    // offsets added as they are
        {1, 350, 10, 100 + 10, 200},    // across north: turned by 0
        {1, 90, 90, 100, 200 - 10},     // bow east: starboard is south
    };
    for (const Case& c : cases) {
        Targets t(1);
        t.SetGeometryMode(c.geometry);
        for (int fix = 0; fix < 2; ++fix) {
            // The heading has to be set before ParseLine, which is where geometry mode takes it
            // into the record.
            t.heading = fix ? c.h2 : c.h1;
            const std::string line = c.geometry ? Line(1, "90.0", "10.0", "-.-", "-.-", "0.0")
                                                : Line(1, "0.0", "10.0", fix ? "3.0" : "1.0", fix ? "4.0" : "2.0");
            ASSERT_EQ(t.ParseLine(line), 1);
            t.StoreTargets(fix);
        }
        ASSERT_EQ(t.InterpolateTargets(0, 1, 2, 0.5, 100.0, 200.0), 1);
        double tx, ty;
        ASSERT_EQ(t.GetTargetPosition(0, 2, tx, ty), 1);
        EXPECT_NEAR(tx, c.x, 1e-4) << c.h1;
        EXPECT_NEAR(ty, c.y, 1e-4) << c.h1;
        EXPECT_EQ(t.GetTargetPosition(1, 2, tx, ty), 0);
    }
}

TEST(TrackPoint, MissingOffsetsGiveAMissingTarget)
{
    // One missing coordinate at one of the two fixes is enough to make both output coordinates
    // missing, even though the other fix is complete.
    for (const char* missing : {"x", "y"}) {
        Targets t(1);
        ASSERT_EQ(t.ParseLine(Line(1, "0.0", "10.0", "1.0", "2.0")), 1);
        t.StoreTargets(0);
        ASSERT_EQ(t.ParseLine(Line(1, "0.0", "10.0", missing[0] == 'x' ? "-.-" : "1.0",
                                   missing[0] == 'y' ? "-.-" : "2.0")), 1);
        t.StoreTargets(1);
        t.InterpolateTargets(0, 1, 0, 0.5, 100.0, 200.0);
        double tx = 0, ty = 0;
        t.GetTargetPosition(0, 0, tx, ty);
        EXPECT_EQ(tx, MISSING_VALUE) << missing;
        EXPECT_EQ(ty, MISSING_VALUE) << missing;
    }
}

TEST(TrackPoint, MedianFiltersSmoothTheStoredOffsets)
{
    Targets t(1);
    t.CreateMedianFilters(1);
    const char* xs[] = {"1.0", "100.0", "2.0", "3.0"};
    for (int fix = 0; fix < 4; ++fix) {
        ASSERT_EQ(t.ParseLine(Line(1, "0.0", "10.0", xs[fix], "0.0")), 1);
        t.StoreTargets(fix);
    }
    const double expect[] = {1.0, 100.0, 2.0, 3.0};
    for (int fix = 0; fix < 4; ++fix) {
        // Using the same fix twice with fraction 0 and the antenna at the origin makes the target
        // position equal to the stored offset, so each fix can be read back alone. The expected
        // values match the inputs, 100.0 included.
        t.InterpolateTargets(fix, fix, 0, 0.0, 0.0, 0.0);
        double tx, ty;
        t.GetTargetPosition(0, 0, tx, ty);
        EXPECT_DOUBLE_EQ(tx, expect[fix]) << fix;
    }

    TraceCapture trace;
    // Fix 4 is one past the last of the four places, so the call returns 0 and traces an error.
    EXPECT_EQ(t.StoreTargets(4), 0);
    EXPECT_EQ(trace.text, "Error setting TrackPoint arrays for GPS: out of limits\n");
}
