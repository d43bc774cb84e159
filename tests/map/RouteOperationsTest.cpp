/*
 * Checks the operations that move, lengthen, trim and renumber the routes of a CSurveyLines set.
 * The tests build a small set, run an operation on it and compare the stored ends with expected
 * positions. Moves and length changes are measured by GeodSolve through Oracle, and those tests
 * are skipped without the tool; trimming, sorting and race-track numbering need no tool. An empty
 * list of names stands for the whole set. Where a test runs several operations, a copy taken
 * beforehand often serves both as the reference and to restore the set between steps.
 */
#include "RouteTestSupport.h"
#include "interpolator/geodesy/OracleTool.h"

#include "interpolator/geodesy/Geodesy.h"
#include "map/SurveyLines.h"
#include "platform/Trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

using namespace routetest;

namespace {
struct Leg
{
    double azimuth, distance;
};

// Twelve decimals of a degree are about a tenth of a micrometre on the ground, so passing
// coordinates as text adds nothing noticeable to the 0.1 mm tolerances.
std::string Num(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.12f", v);
    return buf;
}

// Distance and azimuth from point 1 to point 2 by GeographicLib.
Leg Oracle(double lon1, double lat1, double lon2, double lat2)
{
    // GeodSolve wants latitude before longitude, the reverse of this function's arguments. With -i
    // it answers with the azimuth at point 1, the azimuth at point 2 and the distance.
    const auto rows = RunTool("GeodSolve", "-i -p 9", {Num(lat1) + " " + Num(lon1) + " " + Num(lat2) + " " + Num(lon2)});
    // NaN makes EXPECT_NEAR fail, so a missing or malformed answer from the tool cannot pass as a
    // result.
    if (rows.size() != 1 || rows[0].size() != 3)
        return {NAN, NAN};
    // Brings azimuths into 0 to 360 degrees: due west arrives as -90 and is returned as 270.
    return {rows[0][0] < 0 ? rows[0][0] + 360.0 : rows[0][0], rows[0][2]};
}

class RouteOperations : public ::testing::Test
{
protected:
    // A skip in SetUp keeps the test body from running, so tests that call Oracle should use this
    // fixture.
    void SetUp() override
    {
        if (!ToolOnPath("GeodSolve"))
            GTEST_SKIP() << "GeographicLib's GeodSolve is not installed";
    }
    // How far and where to each end of the route moved.
    void ExpectMoved(const CSurveyLine& before, const CSurveyLine& after, double azimuth, double distance)
    {
        const Leg s = Oracle(before.startLon, before.startLat, after.startLon, after.startLat);
        const Leg e = Oracle(before.endLon, before.endLat, after.endLon, after.endLat);
        EXPECT_NEAR(s.distance, distance, 1e-4);
        EXPECT_NEAR(e.distance, distance, 1e-4);
        // The azimuth may differ a little between the two ends because meridians converge: 0.01
        // degrees of longitude at 55 N turn north by about 0.008 degrees.
        EXPECT_NEAR(s.azimuth, azimuth, 0.01);
        EXPECT_NEAR(e.azimuth, azimuth, 0.01);
    }
};
}

TEST_F(RouteOperations, TranslateAlongAndAcrossTheGeneralDirection)
{
    CSurveyLines set;
    set.AddRoute("NS", 10.0, 55.01, 10.0, 55.0); // drawn from north to south
    set.AddRoute("EW", 10.0, 55.0, 10.01, 55.0);
    set.AddRoute("Other", 11.0, 56.0, 11.0, 56.1);
    const CSurveyLines before = set;

    // Forward is towards the northern end whichever way the route was drawn, so NS moves north
    // although it runs south. A name that is not in the set is passed over.
    set.TranslateRoutes(100.0, 0.0, ROUTE_END_NORTH, {"NS", "nobody"});
    ExpectMoved(before.routesByName.at("NS"), Route(set, "NS"), 0.0, 100.0);
    EXPECT_GT(Route(set, "NS").startLat, Route(set, "NS").endLat); // still starts in the north
    EXPECT_EQ(Route(set, "EW").startLon, 10.0);                     // not selected

    set = before;
    set.TranslateRoutes(0.0, 50.0, ROUTE_END_EAST, {"EW"}); // right of east is south
    ExpectMoved(before.routesByName.at("EW"), Route(set, "EW"), 180.0, 50.0);

    set = before;
    set.TranslateRoutes(-100.0, -50.0, ROUTE_END_WEST, {"EW"}); // back along west is east; left is south
    const CSurveyLine& moved = Route(set, "EW");
    const Leg s = Oracle(10.0, 55.0, moved.startLon, moved.startLat);
    // The two shifts are at right angles: 100 m east and 50 m south make 111.8 m at 90 + 26.57 =
    // 116.57 degrees.
    EXPECT_NEAR(s.distance, std::hypot(100.0, 50.0), 0.01);
    EXPECT_NEAR(s.azimuth, 90.0 + std::atan2(50.0, 100.0) * 57.29577951308232, 0.01);
    EXPECT_LT(moved.startLon, moved.endLon); // keeps its own start
}

// Where Vincenty's iteration runs out (nearly antipodal ends), the route still
// moves along its own geodesic: 15.557 degrees at the start, as GeodSolve gives it.
TEST_F(RouteOperations, NearlyAntipodalRoutesMoveAlongTheirGeodesic)
{
    CSurveyLines set;
    set.AddRoute("Far", 0.0, 0.0, 179.7, 0.5);
    const CSurveyLines before = set;
    const double azimuth = Oracle(0.0, 0.0, 179.7, 0.5).azimuth;
    ASSERT_NEAR(azimuth, 15.5569, 1e-4);
    set.TranslateRoutes(100.0, 0.0, ROUTE_END_NORTH, {});
    Leg s = Oracle(0.0, 0.0, Route(set, "Far").startLon, Route(set, "Far").startLat);
    EXPECT_NEAR(s.distance, 100.0, 1e-4);
    EXPECT_NEAR(s.azimuth, azimuth, 0.01);
    set = before;
    set.TranslateRoutes(0.0, 50.0, ROUTE_END_NORTH, {});
    s = Oracle(0.0, 0.0, Route(set, "Far").startLon, Route(set, "Far").startLat);
    EXPECT_NEAR(s.azimuth, azimuth + 90.0, 0.01);
}

TEST_F(RouteOperations, MoveByFixedDistancesEastAndNorth)
{
    CSurveyLines set;
    set.AddRoute("A", 10.0, 55.0, 10.02, 55.01);
    const CSurveyLine before = Route(set, "A");
    set.MoveRoutes(0.0, -50.0, {});
    ExpectMoved(before, Route(set, "A"), 180.0, 50.0);
    // Taken by value, since the second move changes the stored route and has to be measured from
    // here.
    const CSurveyLine middle = Route(set, "A");
    set.MoveRoutes(-120.0, 0.0, {});
    ExpectMoved(middle, Route(set, "A"), 270.0, 120.0);
}

TEST_F(RouteOperations, ChangeLengthAtTheChosenEnd)
{
    CSurveyLines set;
    set.AddRoute("Flat", 10.0, 55.0, 10.01, 55.0); // equal latitudes
    set.AddRoute("Down", 10.0, 55.01, 10.0, 55.0);
    set.AddRoute("Up", 10.1, 55.0, 10.1, 55.01);
    const CSurveyLines before = set;
    auto length = [](const CSurveyLine& l) { return Oracle(l.startLon, l.startLat, l.endLon, l.endLat).distance; };

    // With equal latitudes neither end is the northern one, and the route's end is then the one
    // that moves.
    set.ChangeRouteLength(-30.0, ROUTE_END_NORTH, {"Flat"});
    EXPECT_EQ(Route(set, "Flat").startLon, 10.0); // its end moves, not its start
    EXPECT_NEAR(length(Route(set, "Flat")), length(before.routesByName.at("Flat")) - 30.0, 1e-4);

    set = before;
    // The northern end is the start of Down and the end of Up, so the same call has to move
    // different ends of the two routes.
    set.ChangeRouteLength(25.0, ROUTE_END_NORTH, {"Down", "Up"});
    for (const char* n : {"Down", "Up"}) {
        const CSurveyLine &a = Route(set, n), &b = before.routesByName.at(n);
        EXPECT_NEAR(length(a), length(b) + 25.0, 1e-4) << n;
        EXPECT_NEAR(std::min(a.startLat, a.endLat), 55.0, 1e-12) << n; // southern end stays
        EXPECT_EQ(a.startLat > a.endLat, b.startLat > b.endLat) << n;   // own direction kept
    }

    set = before;
    set.ChangeRouteLength(10.0, ROUTE_END_BOTH, {});
    for (const auto& [n, b] : before.routesByName) {
        const CSurveyLine& a = Route(set, n);
        EXPECT_NEAR(length(a), length(b) + 20.0, 1e-4) << n;
        // Measuring the start on its own tells 10 m at each end from 20 m at one end.
        EXPECT_NEAR(Oracle(b.startLon, b.startLat, a.startLon, a.startLat).distance, 10.0, 1e-4) << n;
    }
}

TEST(RouteTrim, CutsTheChosenSideAtTheFlagSegment)
{
    // Flags on a line running north through 10.005 E; its left side is the west.
    const double f1Lon = 10.005, f1Lat = 54.99, f2Lon = 10.005, f2Lat = 55.01;
    struct Case
    {
        double sLon, eLon, lat;
        // 0 trims the left side and 1 the right, seen from flag 1 towards flag 2 and not along the
        // route.
        int side;
        bool startCut, endCut;
    } cases[] = {
        {10.0, 10.01, 55.0, 0, true, false},  // west to east, trim left: the start moves
        {10.0, 10.01, 55.0, 1, false, true},  // trim right: the end moves
        {10.01, 10.0, 55.0, 0, false, true},  // east to west, trim left: the west end, its end
        {10.01, 10.0, 55.0, 1, true, false},
        {10.0, 10.01, 55.02, 0, false, false}, // misses the segment
    };
    for (const auto& c : cases) {
        CSurveyLines set;
        set.AddRoute("R", c.sLon, c.lat, c.eLon, c.lat);
        set.TrimRoutes(f1Lon, f1Lat, f2Lon, f2Lat, c.side, {});
        const CSurveyLine& r = set.routesByName.at("R");
        EXPECT_NEAR(r.startLon, c.startCut ? 10.005 : c.sLon, 1e-9) << c.sLon << " side " << c.side;
        EXPECT_NEAR(r.endLon, c.endCut ? 10.005 : c.eLon, 1e-9) << c.sLon << " side " << c.side;
        // The shortest line between two points of equal latitude arches towards the pole, here by
        // about 1e-7 degrees in the middle, so the cut point is not exactly on the parallel.
        EXPECT_NEAR(r.startLat, c.lat, 1e-6);
        // Compared exactly: a route that is not cut must keep its longitudes to the last bit.
        EXPECT_EQ(c.startCut || c.endCut, r.startLon != c.sLon || r.endLon != c.eLon);
    }

    // An end lying exactly on the segment meets it there.
    CSurveyLines set;
    set.AddRoute("R", 10.0, 55.0, 10.005, 55.0);
    set.TrimRoutes(f1Lon, f1Lat, f2Lon, f2Lat, 0, {});
    EXPECT_NEAR(set.routesByName.at("R").startLon, 10.005, 1e-9);
    // A route with an end beyond the first flag's horizon is not cut.
    set.AddRoute("Far", 10.0, 55.0, -170.0, -55.0);
    set.TrimRoutes(f1Lon, f1Lat, f2Lon, f2Lat, 1, {"Far"});
    EXPECT_EQ(set.routesByName.at("Far").startLon, 10.0);
    EXPECT_EQ(set.routesByName.at("Far").endLon, -170.0);
}

TEST(RouteSort, NumbersParallelRoutesAcrossAndCrossRoutesAlongTheBase)
{
    CSurveyLines set;
    AddAt(set, "Base", 0, 0, 0, 1000);         // runs north
    AddAt(set, "East2", 400, 1000, 400, 0);    // parallel, drawn the other way
    AddAt(set, "East1", 200, 0, 200, 1000);
    AddAt(set, "West", -200, 100, -200, 900);
    AddAt(set, "XFar", -300, 300, 500, 300);   // exactly perpendicular: cross group
    AddAt(set, "XBack", 500, -100, -300, -80); // crosses behind the base start
    AddAt(set, "Dot", 50, 50, 50, 50);         // no length: numbered last
    set.SetRouteState("East1", 2);
    set.SetRouteCoverage("East1", 90.0);
    set.activeName = "West";

    // Numbers start one above the last argument, so 100 gives L101. Parallel routes come first by
    // where they cross the line east of the base start (-200, 0, 200, 400). Cross routes follow by
    // where they cross the base: XBack at -87.5 m, then XFar at 300 m.
    ASSERT_EQ(set.SortRoutes("Base", 0, 0, "L", 100), 0);
    // Sorting replaces the names, so routes are recognised by the easting of their start, which
    // differs for all seven. Rounding to a metre absorbs the conversion error.
    auto startEast = [&](const std::string& n) {
        double e, no;
        LocalMetres(ORIGIN_LON, ORIGIN_LAT, set.routesByName.at(n).startLon, set.routesByName.at(n).startLat, e, no);
        return std::round(e);
    };
    std::vector<std::string> names;
    for (const auto& r : set.routesByName)
        names.push_back(r.first);
    EXPECT_EQ(names, (std::vector<std::string>{"L101", "L102", "L103", "L104", "L105", "L106", "L107"}));
    EXPECT_EQ(startEast("L101"), -200);
    EXPECT_EQ(startEast("L102"), 0); // the base: key 0
    EXPECT_EQ(startEast("L103"), 200);
    EXPECT_EQ(set.routesByName.at("L103").state, 2);
    EXPECT_EQ(set.routesByName.at("L103").coverage, 90.0);
    EXPECT_EQ(startEast("L104"), 400);
    EXPECT_EQ(startEast("L105"), 500); // XBack
    EXPECT_EQ(startEast("L106"), -300); // XFar
    EXPECT_EQ(startEast("L107"), 50);
    // SortRoutes does not touch activeName, although the route that was West is now L101.
    EXPECT_EQ(set.activeName, "West");

    // Ones in both flags reverse the order inside each group, but the parallel group still comes
    // first. An empty prefix gives bare numbers.
    ASSERT_EQ(set.SortRoutes("L102", 1, 1, "", 0), 0);
    EXPECT_EQ(startEast("1"), 400);
    EXPECT_EQ(startEast("4"), -200);
    EXPECT_EQ(startEast("5"), -300);
    EXPECT_EQ(startEast("6"), 500);
}

TEST(RouteSort, FortyFiveDegreesFromTheBaseSplitsTheGroups)
{
    // one degree either side of the bound: 44 degrees is parallel, 46 across
    const double a44 = 44.0 * M_PI / 180.0, a46 = 46.0 * M_PI / 180.0;
    CSurveyLines set;
    AddAt(set, "Base", 0, 0, 0, 1000);
    AddAt(set, "Steep", 300, 0, 300 + 1000 * std::sin(a44), 1000 * std::cos(a44));
    AddAt(set, "Shallow", 300, 0, 300 + 1000 * std::sin(a46), 1000 * std::cos(a46));
    AddAt(set, "Far", 5000, 0, 5000, 1000);
    ASSERT_EQ(set.SortRoutes("Base", 0, 0, "L", 0), 0);
    // Steep and Shallow share their start, so here the ends tell the routes apart: 995 m east for
    // Steep and 1019 m for Shallow.
    auto endEast = [&](const std::string& n) {
        double e, no;
        LocalMetres(ORIGIN_LON, ORIGIN_LAT, set.routesByName.at(n).endLon, set.routesByName.at(n).endLat, e, no);
        return std::round(e);
    };
    // parallel by their crossing east of the base start (0, 300, 5000), then the cross route
    EXPECT_EQ(endEast("L1"), 0);
    EXPECT_EQ(endEast("L2"), std::round(300 + 1000 * std::sin(a44)));
    EXPECT_EQ(endEast("L3"), 5000);
    EXPECT_EQ(endEast("L4"), std::round(300 + 1000 * std::sin(a46)));
}

TEST(RouteSort, RefusesUnknownOrDegenerateBasesAndBlankPrefixes)
{
    CSurveyLines set;
    AddAt(set, "A", 0, 0, 0, 100);
    AddAt(set, "Dot", 5, 5, 5, 5);
    AddAt(set, "Far", 0, 0, 0, 100);
    set.routesByName.at("Far").endLon = -170.0;
    set.routesByName.at("Far").endLat = -55.0;
    // A base needs to exist, to have length and to have an end that is not on the far side of the
    // earth; otherwise no direction to sort by is taken from it.
    for (const char* base : {"Nope", "Dot", "Far"})
        EXPECT_EQ(set.SortRoutes(base, 0, 0, "L", 0), -1) << base;
    EXPECT_EQ(set.SortRoutes("A", 0, 0, "Line ", 0), -1);
    EXPECT_EQ(set.RenumberForRaceTrack(2, "R 1"), -1);
    EXPECT_EQ(set.RouteExists("A"), 1);
    EXPECT_EQ(set.RouteExists("Dot"), 1);
}

TEST(RaceTrack, OrderExamplesAndPermutations)
{
    struct Case
    {
        int n, k;
        std::vector<int> order;
    } cases[] = {
        {10, 2, {1, 4, 2, 5, 3, 6, 9, 7, 10, 8}},
        {12, 3, {1, 5, 2, 6, 3, 7, 4, 8, 9, 11, 10, 12}},
        {20, 4, {1, 6, 2, 7, 3, 8, 4, 9, 5, 10, 15, 11, 16, 12, 17, 13, 18, 14, 19, 20}},
        {7, 2, {1, 4, 2, 5, 3, 6, 7}},
        {3, 100000, {1, 3, 2}},
        {0, 2, {}},
    };
    // With k = 2 the order goes up 3 and back 2: 1, 4, 2, 5, 3, 6, then 9, 7, 10, 8. Where too few
    // numbers remain for the full step a smaller one is used: for n = 12 and k = 3 the last four
    // come as 9, 11, 10, 12.
    for (const auto& c : cases)
        EXPECT_EQ(CSurveyLines::RaceTrackOrder(c.n, c.k), c.order) << c.n << " " << c.k;

    // Covers k below zero, zero and beyond n. Sorted, the order must be 1 to n exactly: a number
    // left out would lose a route and a repeated one would give two routes the same name.
    for (int n = 1; n <= 80; ++n)
        for (int k = -1; k <= n + 2; ++k) {
            std::vector<int> order = CSurveyLines::RaceTrackOrder(n, k);
            std::sort(order.begin(), order.end());
            std::vector<int> all(n);
            std::iota(all.begin(), all.end(), 1);
            ASSERT_EQ(order, all) << n << " " << k;
        }
}

TEST(RaceTrack, RenumbersRoutesInVisitingOrder)
{
    CSurveyLines set;
    for (char c = 'A'; c <= 'J'; ++c)
        set.AddRoute(std::string(1, c), c, 0, c, 1);
    set.SetRouteState("D", 2);
    std::vector<std::string> traced;
    SetTraceSink([&](const std::string& t) { traced.push_back(t); });
    EXPECT_EQ(set.RenumberForRaceTrack(2, ""), 0);
    // The sink holds a reference to the local traced, so it is removed before the test ends.
    SetTraceSink(nullptr);
    // The start longitude holds the route's old letter and survives the renaming. The order 1, 4,
    // 2, 5 turns into A, D, B, E, so D becomes route 2 and brings its state along.
    const char expected[] = "ADBECFIGJH"; // the routes renamed 1 to 10
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(set.routesByName.at(std::to_string(i + 1)).startLon, expected[i]) << i + 1;
    EXPECT_EQ(set.routesByName.at("2").state, 2);
    ASSERT_EQ(traced.size(), 10u);
    EXPECT_EQ(traced[1], "i=1  4\n");

    // Three routes with skip 0 and two routes with skip 3 both return 0 and keep their names, so 0
    // alone does not prove a renumbering.
    for (int skip : {0, 3}) {
        CSurveyLines two;
        two.AddRoute("A", 0, 0, 1, 1);
        two.AddRoute("B", 0, 0, 1, 1);
        if (skip == 0)
            two.AddRoute("C", 0, 0, 1, 1);
        EXPECT_EQ(two.RenumberForRaceTrack(skip, "P"), 0);
        EXPECT_EQ(two.RouteExists("A"), 1) << skip; // unchanged
    }
}
