// Routes typed in: single routes, parallel sets on either or both sides, and
// the refusals that keep names unique and one word.
#include "interpolator/geodesy/Geodesy.h"
#include "interpolator/geodesy/OracleTool.h"
#include "map/RouteEntry.h"
#include "map/SurveyLines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

// Base line of about 1.7 km running north-east, with parallel routes 250 m apart. creationType,
// azimuth and distance keep their defaults, so a test that needs them sets them itself.
RouteEntryValues Base(const std::string& annotation, int side, int total)
{
    RouteEntryValues v;
    v.startLat = 55.0;
    v.startLon = 10.0;
    v.endLat = 55.01;
    v.endLon = 10.02;
    v.annotation = annotation;
    v.multipleRoutes = 1;
    // Counts the routes per side without the base line: 2 gives 3 routes on one side and 5 on
    // both.
    v.totalRoutes = total;
    v.side = side;
    v.separation = 250.0;
    return v;
}

// Names come in the order of routesByName, which is not plain text order: the table round trip
// gets L9 before L10. Expected lists have to follow it.
std::vector<std::string> Names(const CSurveyLines& set)
{
    std::vector<std::string> names;
    for (const auto& [name, line] : set.routesByName)
        names.push_back(name);
    return names;
}

// Signed offset of a point from the base line, metres, right of start->end positive.
double Offset(const RouteEntryValues& v, double lon, double lat)
{
    // Keeps the part of the distance that lies across the base line: 250 m at 90 degrees to the
    // left gives 250 * sin(-90) = -250. The triangle is treated as flat, a good approximation at
    // these lengths.
    double az = 0, back = 0, d = 0, azp = 0;
    Wgs84Inverse(v.startLon, v.startLat, v.endLon, v.endLat, az, back, d);
    Wgs84Inverse(v.startLon, v.startLat, lon, lat, azp, back, d);
    return d * std::sin((azp - az) * M_PI / 180.0);
}

} // namespace

TEST(RouteEntry, BothSidesNumberAcrossFromLeftToRightAgainstGeodSolve)
{
    // The trailing number of L10 is the first number used and the rest becomes the prefix before
    // '#'. With two routes per side L#10 lies farthest left and the base line itself is L#12.
    const RouteEntryValues v = Base("L10", ROUTE_SIDE_BOTH, 2);
    CSurveyLines set;
    ASSERT_EQ(AddEnteredRoutes(set, v, 1.0), ROUTE_ENTRY_ADDED);
    EXPECT_EQ(Names(set), (std::vector<std::string>{"L#10", "L#11", "L#12", "L#13", "L#14"}));
    const double offsets[5] = {-500, -250, 0, 250, 500};
    for (int i = 0; i < 5; ++i) {
        const CSurveyLine& r = set.routesByName.at("L#" + std::to_string(10 + i));
        EXPECT_NEAR(Offset(v, r.startLon, r.startLat), offsets[i], 1e-3) << i;
        EXPECT_EQ(r.state, CSurveyLine::STATE_PLANNED);
    }
    // The checks above need no outside tool, so the skip comes after them and they run either way.
    if (!ToolOnPath("GeodSolve"))
        GTEST_SKIP() << "GeodSolve not on PATH";
    double az = 0, back = 0, d = 0;
    Wgs84Inverse(v.startLon, v.startLat, v.endLon, v.endLat, az, back, d);
    std::vector<std::string> lines;
    for (int i = 0; i < 5; ++i) {
        // The sign of the offset goes into the azimuth because the distance is passed without
        // sign. Both ends are offset along the azimuth measured at the base start.
        const double side = offsets[i] < 0 ? az - 90.0 : az + 90.0;
        char l[160];
        std::snprintf(l, sizeof l, "%.9f %.9f %.12f %.6f", v.startLat, v.startLon, side, std::fabs(offsets[i]));
        lines.emplace_back(l);
        std::snprintf(l, sizeof l, "%.9f %.9f %.12f %.6f", v.endLat, v.endLon, side, std::fabs(offsets[i]));
        lines.emplace_back(l);
    }
    // Each route gave two input lines, start then end, so route i is found in rows 2i and 2i+1,
    // latitude first.
    const auto ends = RunTool("GeodSolve", "-p 9", lines);
    ASSERT_EQ(ends.size(), 10u);
    for (int i = 0; i < 5; ++i) {
        const CSurveyLine& r = set.routesByName.at("L#" + std::to_string(10 + i));
        EXPECT_NEAR(r.startLat, ends[2 * i][0], 1e-8) << i;
        EXPECT_NEAR(r.startLon, ends[2 * i][1], 1e-8) << i;
        EXPECT_NEAR(r.endLat, ends[2 * i + 1][0], 1e-8) << i;
        EXPECT_NEAR(r.endLon, ends[2 * i + 1][1], 1e-8) << i;
    }
}

TEST(RouteEntry, SidesCountsAndNames)
{
    struct Case
    {
        const char* annotation;
        int side, total;
        std::vector<std::string> names;
        std::vector<double> offsets; // in name order
    };
    // The base line gets the highest number in a left set, the lowest in a right set and the
    // middle one with both sides. Without trailing digits the numbering starts at 1.
    const Case cases[] = {
        {"A5", ROUTE_SIDE_LEFT, 2, {"A#5", "A#6", "A#7"}, {-500, -250, 0}},
        {"A5", ROUTE_SIDE_RIGHT, 2, {"A#5", "A#6", "A#7"}, {0, 250, 500}},
        {"line", ROUTE_SIDE_RIGHT, 0, {"line#1"}, {0}},
        {"", ROUTE_SIDE_BOTH, 1, {"#1", "#2", "#3"}, {-250, 0, 250}},
    };
    for (const Case& c : cases) {
        const RouteEntryValues v = Base(c.annotation, c.side, c.total);
        CSurveyLines set;
        ASSERT_EQ(AddEnteredRoutes(set, v, 1.0), ROUTE_ENTRY_ADDED) << c.annotation;
        ASSERT_EQ(Names(set), c.names) << c.annotation;
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            const CSurveyLine& r = set.routesByName.at(c.names[i]);
            EXPECT_NEAR(Offset(v, r.endLon, r.endLat), c.offsets[i], 0.01) << c.annotation << " " << i;
        }
    }
}

TEST(RouteEntry, SingleRoutesAzimuthAndFeet)
{
    CSurveyLines set;
    RouteEntryValues v = Base("", 0, 0);
    v.multipleRoutes = 0;
    ASSERT_EQ(AddEnteredRoutes(set, v, 1.0), ROUTE_ENTRY_ADDED);
    EXPECT_EQ(Names(set), std::vector<std::string>{"1"});
    EXPECT_EQ(AddEnteredRoutes(set, v, 1.0), ROUTE_ENTRY_NAMES_TAKEN);
    EXPECT_EQ(set.GetCount(), 1);

    // by azimuth and distance: the end lies distance x factor away
    v.annotation = "AZ";
    v.creationType = ROUTE_BY_AZIMUTH;
    v.azimuth = 30.0;
    v.distance = 1000.0;
    // The end fields are cleared to show that azimuth and distance alone place the end: 1000 *
    // 0.3048 = 304.8 m.
    v.endLat = v.endLon = 0.0;
    ASSERT_EQ(AddEnteredRoutes(set, v, 0.3048), ROUTE_ENTRY_ADDED);
    const CSurveyLine& r = set.routesByName.at("AZ");
    double az = 0, back = 0, d = 0;
    Wgs84Inverse(r.startLon, r.startLat, r.endLon, r.endLat, az, back, d);
    EXPECT_NEAR(d, 304.8, 1e-3);
    EXPECT_NEAR(az, 30.0, 1e-5); // the route line keeps 9 decimals
}

TEST(RouteEntry, RefusalsAddNothing)
{
    CSurveyLines set;
    // One taken name in the middle of L#10 to L#14 refuses the whole set. The count of 1 further
    // down shows that L#10 and L#11 were not added first.
    set.AddRoute("L#12", 0, 0, 1, 1);
    // a name of the set taken
    EXPECT_EQ(AddEnteredRoutes(set, Base("L10", ROUTE_SIDE_BOTH, 2), 1.0), ROUTE_ENTRY_NAMES_TAKEN);
    // names must stay one word, for one route and as a prefix
    RouteEntryValues blank = Base("two words", 0, 0);
    blank.multipleRoutes = 0;
    EXPECT_EQ(AddEnteredRoutes(set, blank, 1.0), ROUTE_ENTRY_NAMES_TAKEN);
    EXPECT_EQ(AddEnteredRoutes(set, Base("my line 3", ROUTE_SIDE_RIGHT, 1), 1.0), ROUTE_ENTRY_NAMES_TAKEN);
    // a longitude typed into a latitude field
    RouteEntryValues swapped = Base("X", ROUTE_SIDE_RIGHT, 1);
    swapped.startLat = 120.0;
    EXPECT_EQ(AddEnteredRoutes(set, swapped, 1.0), ROUTE_ENTRY_BAD_LATITUDE);
    EXPECT_EQ(set.GetCount(), 1);
    // a base without length adds nothing, without a refusal
    RouteEntryValues point = Base("P", ROUTE_SIDE_BOTH, 3);
    point.endLat = point.startLat;
    point.endLon = point.startLon;
    // ADDED does not prove that the set grew, as the unchanged count shows.
    EXPECT_EQ(AddEnteredRoutes(set, point, 1.0), ROUTE_ENTRY_ADDED);
    EXPECT_EQ(set.GetCount(), 1);
}
