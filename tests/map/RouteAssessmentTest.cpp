// Route assessment over recorded GPS files: swath and gap rules, route ends,
// the actions, unreadable and empty files, a cancelled reading, and routes
// across 180 degrees. The files are GGA records as the GPS data files hold
// them, read with the GPS rules the program ships.
#include "RegExpTestSupport.h"
#include "RouteTestSupport.h"

#include "instruments/configurable/RegExpSet.h"
#include "interpolator/geodesy/Geodesy.h"
#include "instruments/gps/GpsSentence.h"
#include "map/RouteAssessment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

using namespace routetest;

namespace {

// Writes whole degrees padded to width, then minutes in nine characters with six decimals, then
// the hemisphere. The sign goes only into the letter: 45.25 with width 2 gives "4515.000000,N",
// and -12.5 with width 3 gives "01230.000000,W".
std::string NmeaField(double degrees, int width, char positive, char negative)
{
    const double a = std::fabs(degrees);
    const int whole = static_cast<int>(a);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%0*d%09.6f,%c", width, whole, (a - whole) * 60.0, degrees < 0 ? negative : positive);
    return buf;
}

// Takes longitude first but writes latitude first, as GGA orders them. The checksum is a constant
// *00, not computed, so these tests need a reader that accepts it.
std::string Gga(double lon, double lat, int quality = 1)
{
    return "$GPGGA,101500.00," + NmeaField(lat, 2, 'N', 'S') + "," + NmeaField(lon, 3, 'E', 'W') + "," +
           std::to_string(quality) + ",08,0.9,12.5,M,40.1,M,,*00";
}

// A data file of GGA records, each after the date and time the writer puts first.
void WriteFixes(const std::string& path, const std::vector<Geo>& fixes)
{
    // Binary mode keeps \r\n as written on every platform. With no fixes the file is still
    // created, at zero bytes, which the empty file test relies on.
    std::ofstream f(path, std::ios::binary);
    for (const Geo& g : fixes)
        f << "15/12/26 10:15:00.00 " << Gga(g.lon, g.lat) << "\r\n";
}

// Points along a route from (0,0) east to (1000,0), every step metres from first
// to last, shifted north by beside.
std::vector<Geo> Along(double first, double last, double step, double beside = 0.0)
{
    std::vector<Geo> fixes;
    // The 1e-9 keeps the last point when repeated adding of step lands a hair above it. Along(0,
    // 1000, 50) gives 21 fixes.
    for (double a = first; a <= last + 1e-9; a += step)
        fixes.push_back(At(a, beside));
    return fixes;
}

// Fresh rules, routes and messages for one scenario, with R1, 1000 m long, as the starting route.
// Run changes route states, so tests build a new one wherever an earlier verdict would interfere.
struct Assessment
{
    CRegExpSet rules;
    CSurveyLines routes;
    std::vector<std::string> messages;

    Assessment()
    {
        EXPECT_TRUE(BindRegExpLibrary());
        EXPECT_EQ(rules.Load(VARNOK_SOURCE_DIR "/resources/regexp/GPS.regexp"), 4);
        std::string errors;
        EXPECT_EQ(rules.CompileAll(errors), 0) << errors;
        AddAt(routes, "R1", 0, 0, 1000, 0);
    }
    int Run(const std::vector<std::string>& files, int countEnds, int action = ASSESS_MARK_DONE,
            double swath = 20.0, double maxSep = 100.0, const AssessmentProgress& progress = {})
    {
        return AssessRouteCoverage(rules, routes, files, swath, maxSep, 0, action, countEnds, messages, progress);
    }
    // Throws when the route is gone, so after ASSESS_REMOVE ask RouteExists instead.
    int State(const std::string& name) const { return routes.routesByName.at(name).state; }
};

} // namespace

TEST(RouteAssessment, ShippedGgaRuleReadsPositions)
{
    Assessment a;
    double lon = 0, lat = 0;
    ASSERT_EQ(a.rules.GetUserCount(), 3); // GGA first, then RMC and GLL
    // The leading "x " stands where data files have the date and time: the sentence must be found
    // inside a line, not only at its start.
    ASSERT_EQ(ParseGpsSentence(a.rules, 0, 0, "x " + Gga(-12.5, -45.25), &lon, &lat, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              1);
    // The minutes here are exactly 30 and 15, so the six decimals of the record lose nothing and
    // 1e-9 can hold.
    EXPECT_NEAR(lon, -12.5, 1e-9);
    EXPECT_NEAR(lat, -45.25, 1e-9);
    // quality 0 is no fix
    EXPECT_EQ(ParseGpsSentence(a.rules, 0, 0, Gga(1, 1, 0), &lon, &lat, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
}

TEST(RouteAssessment, SwathGapsAndRouteEnds)
{
    struct Case
    {
        const char* what;
        std::vector<Geo> fixes;
        int countEnds;
        int state;
    };
    // The limits are Run's defaults, swath 20 and separation 100. Starting at 150 m leaves 150 m
    // uncovered, which fails only when ends count; a single fix at 10 m leaves 990 m to the far
    // end.
    const Case cases[] = {
        {"every 50 m", Along(0, 1000, 50), 1, CSurveyLine::STATE_DONE},
        {"from 150 m, ends counted", Along(150, 1000, 50), 1, CSurveyLine::STATE_PLANNED},
        {"from 150 m, ends not counted", Along(150, 1000, 50), 0, CSurveyLine::STATE_DONE},
        {"30 m beside", Along(0, 1000, 50, 30.0), 0, CSurveyLine::STATE_PLANNED},
        {"beyond the end", Along(1010, 2000, 50), 0, CSurveyLine::STATE_PLANNED},
        {"one fix 10 m in", {At(10, 0)}, 1, CSurveyLine::STATE_PLANNED},
        {"a gap of 150 m", [] {
             // Fixes stop at 400 m and resume at 550 m. The 150 m between them exceeds 100, and
             // such an inner gap fails the route even with ends not counted.
             auto f = Along(0, 400, 50);
             auto g = Along(550, 1000, 50);
             f.insert(f.end(), g.begin(), g.end());
             return f;
         }(), 0, CSurveyLine::STATE_PLANNED},
    };
    for (const Case& c : cases) {
        Assessment a;
        WriteFixes("fixes.GPS.1", c.fixes);
        // Run returns 0 when the files could be read, whatever the verdict; the verdict is only in
        // the route's state.
        ASSERT_EQ(a.Run({"fixes.GPS.1"}, c.countEnds), 0) << c.what;
        EXPECT_EQ(a.State("R1"), c.state) << c.what;
        EXPECT_TRUE(a.messages.empty()) << c.what;
    }
}

TEST(RouteAssessment, ActionsAndEarlierStates)
{
    WriteFixes("r1.GPS.1", Along(0, 1000, 50));
    {
        Assessment a;
        // R2 lies 500 m north of the fixes, far outside the swath.
        AddAt(a.routes, "R2", 0, 500, 1000, 500);
        a.routes.SetRouteState("R2", CSurveyLine::STATE_DONE);
        ASSERT_EQ(a.Run({"r1.GPS.1"}, 1), 0);
        EXPECT_EQ(a.State("R1"), CSurveyLine::STATE_DONE);
        EXPECT_EQ(a.State("R2"), CSurveyLine::STATE_PLANNED); // done before, no fixes now
    }
    {
        Assessment a;
        AddAt(a.routes, "R2", 0, 500, 1000, 500);
        ASSERT_EQ(a.Run({"r1.GPS.1"}, 1, ASSESS_REMOVE), 0);
        EXPECT_EQ(a.routes.RouteExists("R1"), 0);
        EXPECT_NE(a.routes.RouteExists("R2"), 0);
    }
    {
        Assessment a;
        // Same fixes that mark R1 done above, but this action leaves both the route and its state
        // alone.
        ASSERT_EQ(a.Run({"r1.GPS.1"}, 1, ASSESS_STATISTICS), 0);
        EXPECT_EQ(a.routes.GetCount(), 1);
        EXPECT_EQ(a.State("R1"), CSurveyLine::STATE_PLANNED);
    }
}

TEST(RouteAssessment, MissingAndEmptyFiles)
{
    WriteFixes("r1.GPS.1", Along(0, 1000, 50));
    WriteFixes("empty.GPS.1", {});
    Assessment a;
    ASSERT_EQ(a.Run({"missing.GPS.1", "r1.GPS.1", "empty.GPS.1"}, 1), 0);
    EXPECT_EQ(a.State("R1"), CSurveyLine::STATE_DONE);
    // A missing file adds two messages, a heading and its name, and an empty one adds a single
    // line. Neither stops the readable file from being judged.
    EXPECT_EQ(a.messages, (std::vector<std::string>{"File not found:\n", "missing.GPS.1",
                                                     "File empty.GPS.1 has zero bytes!\n"}));

    Assessment b;
    b.routes.SetRouteState("R1", CSurveyLine::STATE_DONE);
    // With no file to judge from, Run returns -1 and keeps the done state, whereas a readable file
    // without fixes near a route resets it to planned.
    EXPECT_EQ(b.Run({"empty.GPS.1", "missing.GPS.1"}, 1), -1);
    EXPECT_EQ(b.State("R1"), CSurveyLine::STATE_DONE); // nothing changed
    EXPECT_EQ(b.Run({}, 1), -1);
}

TEST(RouteAssessment, CancelJudgesWhatWasRead)
{
    WriteFixes("r1.GPS.1", Along(0, 1000, 25));
    WriteFixes("r1.GPS.2", Along(0, 1000, 25));
    Assessment a;
    int calls = 0, last = -1;
    // Nonzero cancels. Percent runs over all files together, so with two equal files 25 falls
    // halfway through the first, and it must never go backwards.
    auto cancelHalfway = [&](int percent) {
        ++calls;
        EXPECT_GE(percent, last);
        last = percent;
        return percent >= 25 ? 1 : 0;
    };
    ASSERT_EQ(a.Run({"r1.GPS.1", "r1.GPS.2"}, 1, ASSESS_MARK_DONE, 20.0, 100.0, cancelHalfway), 0);
    EXPECT_EQ(a.State("R1"), CSurveyLine::STATE_PLANNED); // the fixes read end near 500 m
    EXPECT_LT(calls, 30);                                 // the second file stops at its first line
    Assessment b;
    // A new run starts its percent again, so last must be reset or the EXPECT_GE would fail. With
    // one file, 25 percent is about the first 250 m.
    last = -1;
    ASSERT_EQ(b.Run({"r1.GPS.1"}, 0, ASSESS_MARK_DONE, 20.0, 100.0, cancelHalfway), 0);
    EXPECT_EQ(b.State("R1"), CSurveyLine::STATE_DONE); // without ends what was read is whole
}

TEST(RouteAssessment, RoutesAcross180Degrees)
{
    // about 1.1 km across the date line, and a second route on its west side
    Assessment a;
    // Drops R1, so the centre comes from E and W alone.
    a.routes.RemoveAll();
    a.routes.AddRoute("E", 179.995, -16.5, -179.995, -16.5);
    a.routes.AddRoute("W", 179.990, -16.52, 179.999, -16.52);
    double lat0 = 0, lon0 = 0;
    RouteSetCentre(a.routes, lat0, lon0);
    // Either sign is right near the date line. Averaging E's raw longitudes, 179.995 and -179.995,
    // would give 0, on the other side of the globe.
    EXPECT_GT(std::fabs(lon0), 179.9);
    std::vector<Geo> fixes;
    for (int i = 0; i <= 40; ++i) {
        // 40 steps of 0.00025 degrees, about 27 m each, well under the separation limit. Past 180
        // the longitude wraps: 180.005 becomes -179.995. W lies 0.02 degrees south, over 2 km
        // away, so it stays planned.
        const double lon = 179.995 + 0.01 * i / 40.0;
        fixes.push_back({lon > 180.0 ? lon - 360.0 : lon, -16.5});
    }
    WriteFixes("dateline.GPS.1", fixes);
    ASSERT_EQ(a.Run({"dateline.GPS.1"}, 1), 0);
    EXPECT_EQ(a.State("E"), CSurveyLine::STATE_DONE);
    EXPECT_EQ(a.State("W"), CSurveyLine::STATE_PLANNED);
}

TEST(RouteAssessment, SurvivesLongAndBrokenLines)
{
    {
        std::ofstream f("noise.GPS.1", std::ios::binary);
        // The first 30 characters of the record end right after the latitude's N, so it has no
        // longitude.
        f << std::string(10000, 'x') << "\n" << Gga(10, 55).substr(0, 30) << "\n\0\0\r\r\n";
        // Well formed, but 99 and 999 degrees are out of range.
        f << "$GPGGA,101500.00,9999.999999,N,99999.999999,E,1,08,0.9,1,M,1,M,,*00\r\n";
        // The record follows 5000 dollar signs and has no line end, so the file's end must close
        // the line.
        f << std::string(5000, '$') << Gga(10.001, 55.0);
    }
    Assessment a;
    EXPECT_EQ(a.Run({"noise.GPS.1"}, 1), 0);
    EXPECT_EQ(a.State("R1"), CSurveyLine::STATE_PLANNED);

    // mutated records: no crash, no hang, every verdict one of the states
    std::mt19937 gen(49);
    const std::string alphabet = "$GPA,.-0123456789NSEW*\r\n \xb0";
    for (int round = 0; round < 200; ++round) {
        std::string bytes;
        for (int i = 0; i < 20; ++i) {
            std::string line = Gga(10.0 + gen() % 100 / 1e4, 55.0) + "\r\n";
            // Up to three bytes change per record. The alphabet includes \r and \n, so a record
            // can be split, and an overwritten line end can join two.
            for (int k = 0; k < 3; ++k)
                line[gen() % line.size()] = alphabet[gen() % alphabet.size()];
            bytes += line;
        }
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before Run opens it.
        std::ofstream("fuzz.GPS.1", std::ios::binary) << bytes;
        Assessment f;
        // Alternates between counting the ends and not. However damaged the records are, a file
        // with bytes in it must give 0, not -1.
        ASSERT_EQ(f.Run({"fuzz.GPS.1"}, round % 2), 0);
        EXPECT_TRUE(f.State("R1") == CSurveyLine::STATE_PLANNED || f.State("R1") == CSurveyLine::STATE_DONE);
    }
}
