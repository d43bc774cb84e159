/*
 * Exercises the named route set from name ordering through adding, removing, copying and cursor
 * traversal to activation, position searches, geometry queries and drawing pens. The small helpers
 * read the set back in map order, so an expected list checks order as well as content. Searches
 * and selections report the chosen ends through output parameters and can also turn and activate
 * the stored route, so tests compare both. Calls signal failure with -1, and several tests then
 * check that nothing else changed.
 */
#include "RouteTestSupport.h"

#include "interpolator/geodesy/Geodesy.h"
#include "map/GpxExport.h"
#include "map/SurveyLines.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace routetest;

namespace {
std::vector<std::string> Names(const CSurveyLines& set)
{
    std::vector<std::string> names;
    for (const auto& r : set.routesByName)
        names.push_back(r.first);
    return names;
}
// States come in the same name order as Names, so {2, 0, 0, 1} for routes A to D means A done, B
// and C planned, D active.
std::vector<int> States(const CSurveyLines& set)
{
    std::vector<int> states;
    for (const auto& r : set.routesByName)
        states.push_back(r.second.state);
    return states;
}
}

TEST(RouteNames, OrderByPrefixThenNumberValueThenBytes)
{
    struct Case
    {
        const char* a;
        const char* b;
    } precedes[] = {
        {"R1", "R1a"}, {"R1a", "R2"}, {"R2", "R10"}, {"L9", "L10"}, {"9", "10"}, {"A", "A0"},
        {"L01", "L1"},     // equal numbers: bytes
        {"R01", "R1"},     // likewise
        {"Lin9", "Line10"}, // different prefixes: bytes
        {"R99999999999999999999", "R100000000000000000000"}, // longer than any integer
        {"R0000000000000000000000002", "R10"},                // leading zeros ignored
        {"Z", "\xC3\x98st"},                                  // bytes compare unsigned
    };
    // Both directions are checked because a comparator that said true twice would break the strict
    // ordering a map relies on.
    for (const auto& c : precedes) {
        EXPECT_TRUE(CompareRouteNames(c.a, c.b)) << c.a << " < " << c.b;
        EXPECT_FALSE(CompareRouteNames(c.b, c.a)) << c.b << " < " << c.a;
    }
    // A name must not precede itself, or a sorted map would take two equal names for different
    // keys.
    EXPECT_FALSE(CompareRouteNames("R7", "R7"));

    CSurveyLines set;
    // Added out of order on purpose: plain byte order would give R1, R10, R1a, R2, while number
    // order puts R10 last.
    for (const char* n : {"R2", "R10", "R1a", "R1"})
        set.AddRoute(n, 0, 0, 1, 1);
    EXPECT_EQ(Names(set), (std::vector<std::string>{"R1", "R1a", "R2", "R10"}));
}

TEST(SurveyLines, AddingKeepsNamesUniqueAndOneWord)
{
    CSurveyLines set;
    EXPECT_EQ(set.AddRoute("L1", 1, 2, 3, 4), 0);
    // A refused duplicate must leave the first route untouched, so startLon stays 1 and does not
    // become 9.
    EXPECT_EQ(set.AddRoute("L1", 9, 9, 9, 9), -1);
    EXPECT_EQ(Route(set, "L1").startLon, 1.0);
    EXPECT_EQ(Route(set, "L1").state, 0);
    // An empty name or one holding a space, tab or line break is refused, and the size check after
    // the loop shows that none was stored.
    for (const char* bad : {"", "North 1", "L\t2", "L\r\n3"})
        EXPECT_EQ(set.AddRoute(bad, 0, 0, 1, 1), -1) << bad;
    EXPECT_EQ(set.routesByName.size(), 1u);

    CSurveyLine active;
    // A line added with state 1 also makes its name the active one. The refused L1 carries the
    // same state, so a count of 1 afterwards shows it did not overwrite the planned L1.
    active.state = 1;
    EXPECT_EQ(set.AddRouteLine("L2", active), 0);
    EXPECT_EQ(set.activeName, "L2");
    EXPECT_EQ(set.AddRouteLine("L1", active), -1);
    EXPECT_EQ(set.CountByState(1), 1);
    for (const char* bad : {"", "North 1", "L\t4"})
        EXPECT_EQ(set.AddRouteLine(bad, CSurveyLine()), -1) << bad;
    EXPECT_EQ(set.routesByName.size(), 2u);
}

TEST(SurveyLines, RemovingTheRouteAtTheCursorContinuesTheTraversal)
{
    CSurveyLines set;
    for (const char* n : {"A", "B", "C"})
        set.AddRoute(n, 0, 0, 1, 1);
    set.Rewind();
    CSurveyLine line;
    std::string name;
    // This returns A and leaves the cursor on B. Erasing a map element invalidates iterators to
    // it, so RemoveRoute has to move the cursor on to C before B goes.
    set.GetNext(line, name);
    EXPECT_EQ(set.RemoveRoute("B"), 0);
    EXPECT_EQ(set.RemoveRoute("B"), -1);
    ASSERT_EQ(set.GetNext(line, name), 0);
    EXPECT_EQ(name, "C");
    EXPECT_EQ(set.GetNext(line, name), -1);
}

TEST(SurveyLines, CopyTakesEverythingAndLeavesTheCursorAtTheEnd)
{
    CSurveyLines a;
    a.AddRoute("A", 1, 2, 3, 4);
    a.SetRouteCoverage("A", 42.0);
    a.ActivateRoute("A", 0, 75.0);
    a.plannedColour = 0x123456;
    a.acceptanceLimit = 60.0;
    a.manualDeactivationOnly = 1;
    // The source's cursor now stands at its first route, so the end position found in b cannot
    // have been copied from it.
    a.Rewind();
    CSurveyLines b;
    // A route already in the target must vanish, since assignment replaces the content and does
    // not merge it.
    b.AddRoute("X", 0, 0, 0, 0);
    b = a;
    EXPECT_EQ(Names(b), std::vector<std::string>{"A"});
    EXPECT_EQ(Route(b, "A").coverage, 42.0);
    EXPECT_EQ(Route(b, "A").state, 1);
    EXPECT_EQ(b.activeName, "A");
    EXPECT_EQ(b.plannedColour, 0x123456u);
    EXPECT_EQ(b.acceptanceLimit, 60.0);
    EXPECT_EQ(b.manualDeactivationOnly, 1);
    EXPECT_TRUE(b.cursor == b.routesByName.end());
    // Self-assignment must not empty the map before reading from it.
    b.Assign(b);
    EXPECT_EQ(Names(b), std::vector<std::string>{"A"});
}

TEST(SurveyLines, ActivationDemotesByCoverageAgainstTheLimit)
{
    CSurveyLines set;
    for (const char* n : {"A", "B", "C", "D"})
        set.AddRoute(n, 0, 0, 1, 1);
    // With four routes active at once, activating D has to demote the other three, each by its own
    // coverage: A at 80 reaches 75 and becomes 2, B at 50 and C without coverage become 0.
    set.SetAllStates(1);
    set.SetRouteCoverage("A", 80.0); // complete: done
    set.SetRouteCoverage("B", 50.0); // incomplete: planned
    set.SetRouteCoverage("D", 80.0); // the one activated again
    // The second argument asks for reversal, so D, added from (0, 0) to (1, 1), now starts at
    // longitude 1.
    EXPECT_EQ(set.ActivateRoute("D", 1, 75.0), 1);
    EXPECT_EQ(States(set), (std::vector<int>{2, 0, 0, 1}));
    EXPECT_EQ(set.activeName, "D");
    EXPECT_EQ(Route(set, "D").startLon, 1.0); // reversed

    // A limit of 0 does not make a route without coverage done.
    set.SetRouteState("C", 1);
    set.SetRouteState("D", 0);
    // An unknown name still demotes the active route C, but activeName keeps its old value D.
    set.ActivateRoute("nothing", 0, 0.0);
    EXPECT_EQ(set.CountByState(1), 0);
    EXPECT_EQ(Route(set, "C").state, 0);
    EXPECT_EQ(set.activeName, "D");
}

TEST(SurveyLines, DeactivationMarksDoneOnlyByCrossTrackCoverage)
{
    struct Case
    {
        int markDone;
        double limit, coverage;
        int startState, expected;
    } cases[] = {
        {0, 75.0, 100.0, 1, 0}, {1, 75.0, 100.0, 1, 2}, {1, 75.0, 75.0, 1, 2}, {1, 75.0, 74.9, 1, 0},
        {1, 0.0, 0.0, 1, 0},    {1, 75.0, 10.0, 2, 0},  // a done route with low coverage becomes planned
    };
    // Reaching the limit counts as done: against 75, a coverage of 75.0 gives state 2 and 74.9
    // gives 0. With markDone off even 100 falls back to planned, and a limit of 0 with coverage 0
    // stays planned too.
    for (const auto& c : cases) {
        CSurveyLines set;
        set.markDoneByCrossTrack = c.markDone;
        set.acceptanceLimit = c.limit;
        set.AddRoute("A", 0, 0, 1, 1);
        set.SetRouteState("A", c.startState);
        set.SetRouteCoverage("A", c.coverage);
        EXPECT_EQ(set.DeactivateRoute("A"), 1);
        EXPECT_EQ(Route(set, "A").state, c.expected) << c.markDone << " " << c.coverage;
    }
    CSurveyLines set;
    // An unknown name is reported with -1 by both calls, here on an empty set.
    EXPECT_EQ(set.DeactivateRoute("A"), -1);
    EXPECT_EQ(set.SetRouteCoverage("A", 5.0), -1);
}

TEST(SurveyLines, SelectAdjacentRouteStepsInNameOrderAndOrients)
{
    CSurveyLines set;
    // Three parallel routes, 1000 m long and 100 m apart, stored running north.
    AddAt(set, "L1", 0, -500, 0, 500);
    AddAt(set, "L2", 100, -500, 100, 500);
    AddAt(set, "L3", 200, -500, 200, 500);
    double sLon, sLat, eLon, eLat;
    std::string name;

    // From no active route: the first, oriented so its nearer end is the start.
    const Geo north = At(0, 400);
    ASSERT_EQ(set.SelectAdjacentRoute(0, north.lon, north.lat, sLon, sLat, eLon, eLat, name), 1);
    EXPECT_EQ(name, "L1");
    // The position is 400 m north of the middle, so L1's northern end is 100 m away and its
    // southern end 900 m. The route is turned round and starts at the higher latitude, in the set
    // as well as in the outputs.
    EXPECT_GT(sLat, eLat);
    EXPECT_EQ(Route(set, "L1").startLat, sLat);

    // Two more steps pass L2 and arrive at L3; the state list then shows that the routes passed on
    // the way are planned again.
    ASSERT_EQ(set.SelectAdjacentRoute(0, north.lon, north.lat, sLon, sLat, eLon, eLat, name), 1);
    ASSERT_EQ(set.SelectAdjacentRoute(0, north.lon, north.lat, sLon, sLat, eLon, eLat, name), 1);
    EXPECT_EQ(name, "L3");
    EXPECT_EQ(States(set), (std::vector<int>{0, 0, 1}));
    // There is no wrap-around: a step past the last name fails and leaves L3 active.
    EXPECT_EQ(set.SelectAdjacentRoute(0, north.lon, north.lat, sLon, sLat, eLon, eLat, name), -1);
    EXPECT_EQ(States(set), (std::vector<int>{0, 0, 1}));

    // Direction 1 steps backwards. From L1 nothing comes before, while with no active name the
    // backward step begins at the last route.
    set.activeName = "L1";
    EXPECT_EQ(set.SelectAdjacentRoute(1, north.lon, north.lat, sLon, sLat, eLon, eLat, name), -1);
    set.activeName.clear();
    ASSERT_EQ(set.SelectAdjacentRoute(1, north.lon, north.lat, sLon, sLat, eLon, eLat, name), 1);
    EXPECT_EQ(name, "L3");
    set.RemoveRoute("L3");
    // With the active route removed, a step forward is refused and does not start over at L1.
    EXPECT_EQ(set.SelectAdjacentRoute(0, north.lon, north.lat, sLon, sLat, eLon, eLat, name), -1);

    CSurveyLines empty;
    EXPECT_EQ(empty.SelectAdjacentRoute(0, 0, 0, sLon, sLat, eLon, eLat, name), -1);
}

TEST(SurveyLines, OrientActiveRouteKeepsEqualDistancesAndFarSideEnds)
{
    CSurveyLines set;
    EXPECT_EQ(set.OrientActiveRoute(0, 0), -1);
    // 1/512 has an exact binary form, so both ends lie exactly as far from the origin and the
    // distances really compare equal.
    set.AddRoute("A", ORIGIN_LON - 1.0 / 512.0, ORIGIN_LAT, ORIGIN_LON + 1.0 / 512.0, ORIGIN_LAT);
    set.ActivateRoute("A", 0, 75.0);
    const CSurveyLine before = Route(set, "A");
    EXPECT_EQ(set.OrientActiveRoute(ORIGIN_LON, ORIGIN_LAT), 0); // equal distances
    EXPECT_EQ(Route(set, "A").startLon, before.startLon);
    // This position is the antipode of the origin. Neither end can be projected from there, so
    // there are no distances to compare and the route keeps its direction.
    EXPECT_EQ(set.OrientActiveRoute(-170.0, -55.0), 0); // both ends behind the horizon
    EXPECT_EQ(Route(set, "A").startLon, before.startLon);
    const Geo east = At(90, 0);
    set.OrientActiveRoute(east.lon, east.lat);
    // From 90 m east of the middle the eastern end is the nearer one, so the old end becomes the
    // start.
    EXPECT_EQ(Route(set, "A").startLon, before.endLon);
}

// Holds three north-south routes and the variables a search writes to. Find takes the position in
// metres about the origin and resets coverage to -1 first, so a search that does not write it can
// be told from one that does.
class ClosestRoute : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // North-south routes about 127 m west and east of the origin's meridian,
        // placed exactly symmetric so their distances from it are equal.
        const double d = 1.0 / 512.0, s = At(0, -500).lat, n = At(0, 500).lat;
        set.AddRoute("L1", ORIGIN_LON - d, s, ORIGIN_LON - d, n);
        set.AddRoute("L2", ORIGIN_LON + d, s, ORIGIN_LON + d, n);
        AddAt(set, "L3", 5000, -500, 5000, 500); // 5 km east
    }
    int Find(double east, double north, double radius, int noActivate = 0)
    {
        const Geo p = At(east, north);
        coverage = -1.0;
        return set.FindClosestRoute(p.lon, p.lat, radius, noActivate, sLon, sLat, eLon, eLat, name, &coverage);
    }
    CSurveyLines set;
    double sLon = 0, sLat = 0, eLon = 0, eLat = 0, coverage = -1.0;
    std::string name;
};

TEST_F(ClosestRoute, EqualDistancesGoToTheEarlierNameAndTheNearerEndStarts)
{
    set.SetRouteCoverage("L1", 33.0);
    // On the meridian between L1 and L2 the distances tie and the earlier name wins. The northern
    // end is 200 m off along the route and the southern 800 m, hence the reversal.
    ASSERT_EQ(Find(0, 300, 1000), 1);
    EXPECT_EQ(name, "L1");
    EXPECT_GT(sLat, eLat); // reversed: the northern end is nearer
    EXPECT_EQ(coverage, 33.0);
    EXPECT_EQ(Route(set, "L1").state, 1);
    EXPECT_EQ(Route(set, "L1").startLat, sLat);

    ASSERT_EQ(Find(60, -300, 1000, 1), 1); // nearer L2, not activated
    EXPECT_EQ(name, "L2");
    // At 300 m south the southern end is nearer and is already the start, so the ends come back in
    // stored order.
    EXPECT_LT(sLat, eLat);
    EXPECT_EQ(Route(set, "L2").state, 0);
}

TEST_F(ClosestRoute, RadiusRules)
{
    // L3 lies 1000 m from this position, outside a radius of 500 but well inside the 10000 passed
    // further down.
    EXPECT_EQ(Find(4000, 0, 500), -1);
    set.activationRadius = 500.0; // wins over the caller's radius
    EXPECT_EQ(Find(4000, 0, 10000), -1);
    // The mark overrides activationRadius as well, which is still 500 here.
    ASSERT_EQ(Find(4000, 0, -99999999.0), 1); // the missing mark searches 100 km
    EXPECT_EQ(name, "L3");
    // Zero hands the choice back to the radius passed by the caller.
    set.activationRadius = 0.0;
    // Beside the line beyond its end: near the line, far from both ends.
    EXPECT_EQ(Find(127, 900, 200), -1);
    // L2 ends at 500 m north. At 900 the gap to that end is about 400 m and exceeds the radius of
    // 200, at 650 it is about 150 m and fits.
    EXPECT_EQ(Find(127, 650, 200), 1);
}

TEST_F(ClosestRoute, PositionAtARouteEndStopsTheSearch)
{
    // Copied before the search, because the search can turn the stored route round and the
    // comparison needs the ends as they were added.
    const CSurveyLine l2 = Route(set, "L2");
    set.SetRouteCoverage("L2", 50.0);
    coverage = -1.0;
    ASSERT_EQ(set.FindClosestRoute(l2.endLon, l2.endLat, 10, 0, sLon, sLat, eLon, eLat, name, &coverage), 1);
    EXPECT_EQ(name, "L2");
    EXPECT_EQ(sLon, l2.endLon);
    // Both ends of L2 share one longitude, so it is this latitude that shows which end became the
    // start.
    EXPECT_EQ(sLat, l2.endLat);
    EXPECT_EQ(coverage, -1.0); // left unwritten
}

TEST_F(ClosestRoute, SkipsDoneRoutesWhenAskedAndRoutesWithoutLengthOrBeyondTheHorizon)
{
    set.SetRouteState("L1", 2);
    set.noDoneReactivation = 1;
    // From 90 m west L1 is the nearer route, but it is done and noDoneReactivation is set, so L2
    // is taken although it lies farther off.
    ASSERT_EQ(Find(-90, 0, 1000), 1);
    EXPECT_EQ(name, "L2");

    CSurveyLines odd;
    const Geo p = At(50, 0);
    // A has no length and sits 50 m away, well within the radius, so it would be found if it were
    // not skipped. B lies on the far side of the globe.
    odd.AddRoute("A", p.lon, p.lat, p.lon, p.lat);
    odd.AddRoute("B", -170.0, -50.0, -160.0, -50.0);
    EXPECT_EQ(odd.FindClosestRoute(ORIGIN_LON, ORIGIN_LAT, 1000, 0, sLon, sLat, eLon, eLat, name), -1);
    CSurveyLines empty;
    EXPECT_EQ(empty.FindClosestRoute(0, 0, 1000, 0, sLon, sLat, eLon, eLat, name), -1);
}

TEST(SurveyLines, ActiveRouteQueries)
{
    CSurveyLines set;
    // Starting values of -1 make it visible when a failed query writes to its outputs.
    double a = -1, mLon = -1, mLat = -1, len = -1, az = -1, ew = -1, ns = -1;
    std::string name;
    EXPECT_EQ(set.GetActiveRouteAzimuth(a), -1);
    EXPECT_EQ(set.GetBoundingBox(mLon, mLat, ew, ns), -1);
    EXPECT_EQ(mLon, -1); // nothing written

    set.AddRoute("W", 10.5, 55.0, 10.0, 55.0); // due west
    set.AddRoute("N", 10.0, 55.0, 10.0, 55.5);
    set.ActivateRoute("W", 0, 75.0);
    ASSERT_EQ(set.GetActiveRouteAzimuth(a), 1);
    EXPECT_NEAR(a, 270.0, 0.25); // a geodesic leaving due west at 55 N bends north
    double faz, baz, s;
    Wgs84Inverse(10.5, 55.0, 10.0, 55.0, faz, baz, s);
    // The inverse solution may give a negative azimuth, which the query turns into 0 to 360: about
    // -90 becomes about 270.
    EXPECT_DOUBLE_EQ(a, faz < 0 ? faz + 360.0 : faz);

    ASSERT_EQ(set.GetActiveRouteGeometry(mLon, mLat, len, az, ew, ns, name), 1);
    EXPECT_EQ(name, "W");
    // These figures belong to W alone: the middle of 10.0 and 10.5 is 10.25, and with both ends at
    // latitude 55 the north-south extent is exactly 0.
    EXPECT_DOUBLE_EQ(mLon, 10.25);
    EXPECT_DOUBLE_EQ(len, s);
    EXPECT_DOUBLE_EQ(ew, s);
    EXPECT_EQ(ns, 0.0);

    // The box spans both routes, active or not: longitudes 10.0 to 10.5 and latitudes 55.0 to
    // 55.5, so its centre is 10.25, 55.25.
    ASSERT_EQ(set.GetBoundingBox(mLon, mLat, ew, ns), 0);
    EXPECT_DOUBLE_EQ(mLon, 10.25);
    EXPECT_DOUBLE_EQ(mLat, 55.25);
    // The height is measured along the meridian through the centre, so the check uses longitude
    // 10.25 for both points.
    Wgs84Inverse(10.25, 55.5, 10.25, 55.0, faz, baz, s);
    EXPECT_DOUBLE_EQ(ns, s);
}

TEST(SurveyLines, PensAndPolylinesOfTheRouteLayer)
{
    CSurveyLines set;
    set.AddRoute("A", 10.0, 55.0, 10.0, 55.0 + 25000.0 / 111250.0); // about 25 km north
    set.AddRoute("B", 10.0, 55.0, 10.1, 55.0);
    set.AddRoute("C", 10.0, 55.0, 10.1, 55.0);
    set.ActivateRoute("B", 0, 75.0);
    set.SetRouteState("C", 2);
    COLORREF colour;
    int width, style;
    std::vector<double> lons{99}, lats{99};
    std::string name;
    // GetRoutePen walks the set's cursor, one route for each call, so it needs the rewind and
    // returns -1 after the third route.
    set.Rewind();
    ASSERT_EQ(set.GetRoutePen(colour, width, style, lons, lats, name), 0);
    EXPECT_EQ(name, "A");
    // A COLORREF keeps red in its low byte, so this is blue for the planned route, and 0x0000FF
    // below is red for the active one.
    EXPECT_EQ(colour, 0xFF0000u);
    EXPECT_EQ(style, 2);
    EXPECT_EQ(lons.size(), 3u); // cleared, then start, 10 km, end
    ASSERT_EQ(set.GetRoutePen(colour, width, style, lons, lats, name), 0);
    EXPECT_EQ(colour, 0x0000FFu);
    EXPECT_EQ(width, 3);
    ASSERT_EQ(set.GetRoutePen(colour, width, style, lons, lats, name), 0);
    EXPECT_EQ(colour, 0x808080u);
    EXPECT_EQ(set.GetRoutePen(colour, width, style, lons, lats, name), -1);

    // The active route's polyline continues beyond its start, away from its end.
    ASSERT_EQ(set.GetActiveRoutePolyline(-1.0, colour, width, style, lons, lats, name), 0);
    EXPECT_EQ(name, "B");
    EXPECT_EQ(width, 0);
    EXPECT_EQ(lons.front(), 10.0);
    // B runs from 10.0 to 10.1, and the extension covers about the same length the other way,
    // ending near 9.9.
    EXPECT_NEAR(lons.back(), 9.9, 1e-4);
    EXPECT_NEAR(lats.back(), 55.0, 1e-3);
    set.SetAllStates(0);
    EXPECT_EQ(set.GetActiveRoutePolyline(-1.0, colour, width, style, lons, lats, name), -1);
    // Failure also empties the vectors, so points of an earlier route cannot be drawn by mistake.
    EXPECT_TRUE(lons.empty());
}

TEST(SurveyLines, ReverseActiveRoute)
{
    CSurveyLines set;
    EXPECT_EQ(set.ReverseActiveRoute(), -1);
    set.AddRoute("A", 1, 2, 3, 4);
    // An empty set gives -1, but a set without an active route gives 0, so the return value alone
    // does not say that a route was turned.
    EXPECT_EQ(set.ReverseActiveRoute(), 0); // none active: nothing changes
    EXPECT_EQ(Route(set, "A").startLon, 1.0);
    // Setting the state is enough for the reversal to find the route; ActivateRoute is not needed
    // first.
    set.SetRouteState("A", 1);
    set.ReverseActiveRoute();
    EXPECT_EQ(Route(set, "A").startLon, 3.0);
    EXPECT_EQ(Route(set, "A").startLat, 4.0);
}

TEST(GeodesicPolyline, PointsEverySpacingWithALongLastLeg)
{
    // What is left over joins the last leg and gets no point of its own. With a spacing of 10000,
    // 25000 gives legs of 10000 and 15000, and 30000.5 gives two of 10000 and one of 10000.5.
    struct Case
    {
        double length;
        std::size_t points;
    } cases[] = {{5000, 2}, {10000.5, 2}, {25000, 3}, {30000.5, 4}};
    for (const auto& c : cases) {
        double lon2, lat2;
        Wgs84Direct(10.0, 55.0, 30.0, c.length, lon2, lat2);
        std::vector<double> lons, lats;
        EXPECT_EQ(BuildGeodesicPolyline(lons, lats, 10.0, 55.0, lon2, lat2, 10000.0), 0);
        ASSERT_EQ(lons.size(), c.points) << c.length;
        // Compared exactly: the last point must be the given end itself, not one computed along
        // the line.
        EXPECT_EQ(lons.back(), lon2);
        double faz, baz, s;
        Wgs84Inverse(10.0, 55.0, lons[1], lats[1], faz, baz, s);
        // With two points the second is the route's end, so the whole length is expected;
        // otherwise it lies one spacing from the start.
        EXPECT_NEAR(s, c.points == 2 ? c.length : 10000.0, 1e-3);
    }
}
