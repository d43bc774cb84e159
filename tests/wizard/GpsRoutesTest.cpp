/*
 * Checks the route part of the GPS wizard from the typed answers to the written GPX file. Answers
 * become a base route, either from two points or from a start point with azimuth and length;
 * GenerateParallelRoutes then fills the arrays of start and end points that the summary, the
 * survey lines and the GPX writer read. That order matters, because the later steps work on the
 * geometry the earlier ones leave behind. Positions in the geometry are in radians and distances
 * in metres, while the answers hold degrees and survey units. Expected positions come from the
 * GeodSolve program, and written files are also read back with gpsbabel and ogrinfo, so those
 * tools must be installed.
 */
#include "wizard/GpsRoutes.h"

#include "FileTestSupport.h"
#include "map/SurveyLines.h"
#include "platform/TextFile.h"
#include "platform/ui/UiSeams.h"
#include "wizard/WizardNavigation.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// Radians in one degree. Dividing a stored position by it gives degrees.
constexpr double RAD = 0.017453292519943295;

// A base route from the equator northwards, L metres long, by its start point.
GpsRouteGeometry NorthRoute(GpsWizardAnswers& a, double length)
{
    // The length is read in the survey units already set in the answers, so a test that wants feet
    // must set nUnits before calling this.
    a.nMethod = 1;
    a.strStartLon = "0";
    a.strStartLat = "0";
    a.dAzimuth = 0;
    a.dLength = length;
    GpsRouteGeometry g;
    BaseRouteFromStartPoint(a, g);
    return g;
}

// Returns what the command prints. The exit status is dropped, so a command that fails shows up
// only through empty or unexpected output.
std::string RunCommand(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        while (size_t n = fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// Binary mode keeps the carriage returns, which the byte comparison of the GPX file relies on. A
// file that cannot be opened reads as empty.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Point of GeodSolve's direct problem: "lat lon".
std::pair<double, double> GeodDirect(double lat, double lon, double azi, double s)
{
    char line[160];
    std::snprintf(line, sizeof line, "echo '%.15f %.15f %.15f %.15f' | GeodSolve -p 12", lat, lon, azi, s);
    std::istringstream in(RunCommand(line));
    // If the program prints nothing, both values stay NAN. EXPECT_NEAR fails on NAN, so a missing
    // GeodSolve cannot pass unnoticed.
    double lat2 = NAN, lon2 = NAN;
    in >> lat2 >> lon2;
    return {lat2, lon2};
}

// While it lives, message boxes are answered with IDOK and their texts are kept, so a test can
// check them without a user.
struct MessageLog
{
    MessageLog()
    {
        // The responder captures this, so the destructor has to remove it before the object is
        // gone. Two logs alive at once would replace each other's responder.
        SetMessageBoxResponder([this](const std::string& t, UINT) {
            texts.push_back(t);
            return IDOK;
        });
    }
    ~MessageLog() { SetMessageBoxResponder(nullptr); }
    std::vector<std::string> texts;
};

} // namespace

// Each row generates routes from a base route 2000 m long and checks their number, total length
// and area.
TEST(GpsRoutes, GenerationTable)
{
    struct Case
    {
        const char* what;
        int parallel, side, count, useMax;
        double separation, maxDistance;
        int units;
        int routes;
        // The factor is the number of strips between neighbouring routes: five routes enclose four
        // strips, so 100 m apart and 2000 m long they cover 4 x 100 x 2000 = 800000 square metres.
        double areaFactor; // area / (s x L), s in metres
    };
    // With useMax on, the routes per side are maxDistance / separation rounded to the nearest
    // whole number: 1000 / 300 = 3.33 gives 3, 1050 / 300 = 3.5 gives 4, and 100 / 300 = 0.33
    // gives none. The count of 99 in those rows shows that the typed number is then ignored.
    const Case cases[] = {
        {"parallel off", 0, 2, 2, 0, 100, 0, 0, 1, 0},
        {"both sides, 2 per side", 1, 2, 2, 0, 100, 0, 0, 5, 4},
        {"left only", 1, 0, 3, 0, 100, 0, 0, 4, 3},
        {"right only", 1, 1, 1, 0, 50, 0, 0, 2, 1},
        {"unknown side: base only", 1, 7, 3, 0, 100, 0, 0, 1, 0},
        {"max 1000 / 300 rounds to 3", 1, 1, 99, 1, 300, 1000, 0, 4, 3},
        {"max 1050 / 300 rounds to 4", 1, 1, 99, 1, 300, 1050, 0, 5, 4},
        {"max 100 / 300 rounds to 0", 1, 2, 99, 1, 300, 100, 0, 1, 0},
        {"feet", 1, 1, 1, 0, 100, 0, 1, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GpsWizardAnswers a;
        a.nUnits = c.units;
        // In feet the length is typed as about 6561.68, which is again 2000 m, so the expected
        // totals below need no case of their own.
        GpsRouteGeometry g = NorthRoute(a, c.units == 1 ? 2000 / 0.3048 : 2000);
        a.bCreateParallel = c.parallel;
        a.nSide = c.side;
        a.nParallelRoutes = c.count;
        a.bUseMaxDistance = c.useMax;
        a.dSeparation = c.separation;
        a.dMaxDistance = c.maxDistance;
        EXPECT_EQ(GenerateParallelRoutes(a, g), c.routes);
        ASSERT_EQ(g.Count(), c.routes);
        EXPECT_EQ(g.endLons.size(), g.startLats.size());
        // The separation is typed in survey units: 100 feet become 30.48 m, and the one strip of
        // the feet row covers 30.48 x 2000 = 60960 square metres.
        const double L = 2000, s = c.separation * MetresPerUnit(c.units);
        EXPECT_NEAR(g.totalDistance, c.routes * L, 1e-6);
        EXPECT_NEAR(g.area, c.areaFactor * s * L, 1e-3);
    }
}

// Compares both ends of every route with GeodSolve, including the order in which the routes are
// numbered.
TEST(GpsRoutes, BothSidesRunFarLeftToFarRightAndMatchGeodSolve)
{
    GpsWizardAnswers a;
    GpsRouteGeometry g = NorthRoute(a, 1000);
    a.nSide = 2;
    a.nParallelRoutes = 2;
    a.dSeparation = 100;
    ASSERT_EQ(GenerateParallelRoutes(a, g), 5);
    EXPECT_NEAR(g.azimuth, 0.0, 1e-9);
    // Heading north, left is west: longitudes climb from route 1 to route 5.
    const double offsets[5] = {-200, -100, 0, 100, 200};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        // The base route has offset 0. It is compared with its own position, without a call to
        // GeodSolve.
        const double k = std::abs(offsets[i]);
        const double azi = offsets[i] < 0 ? -90 : 90;
        auto [sLat, sLon] = k ? GeodDirect(0, 0, azi, k) : std::pair<double, double>{0, 0};
        EXPECT_NEAR(g.startLats[i] / RAD, sLat, 1e-9);
        EXPECT_NEAR(g.startLons[i] / RAD, sLon, 1e-9);
        // Index 2 is the base route, the middle one of five. The ends of the other routes are laid
        // off at right angles from its end, just as their starts are from its start.
        const double endLat = g.endLats[2] / RAD;
        auto [eLat, eLon] = k ? GeodDirect(endLat, 0, azi, k) : std::pair<double, double>{endLat, 0};
        EXPECT_NEAR(g.endLats[i] / RAD, eLat, 1e-9);
        EXPECT_NEAR(g.endLons[i] / RAD, eLon, 1e-9);
    }
}

// Going from a start point also fills in the end coordinates as text, so the answers describe the
// same route either way it was entered.
TEST(GpsRoutes, StartPointWritesTheEndTextsAndAzimuthComesBackInDegrees)
{
    GpsWizardAnswers a;
    a.strStartLon = "0";
    a.strStartLat = "0";
    a.dAzimuth = 90;
    a.dLength = 1000;
    GpsRouteGeometry g;
    BaseRouteFromStartPoint(a, g);
    auto [lat, lon] = GeodDirect(0, 0, 90, 1000);
    char expected[64];
    // The end texts carry nine decimals, so the expected longitude is formatted the same way and
    // compared as a string.
    std::snprintf(expected, sizeof expected, "%.9f", lon);
    EXPECT_EQ(a.strEndLon, expected);
    EXPECT_EQ(a.strEndLat, "0.000000000");
    a.bCreateParallel = 0;
    EXPECT_EQ(GenerateParallelRoutes(a, g), 1);
    // The azimuth goes in and comes back in degrees, unlike the positions, which stay in radians.
    EXPECT_NEAR(g.azimuth, 90.0, 1e-9);
    EXPECT_NEAR(g.totalDistance, 1000.0, 1e-6);
    EXPECT_EQ(g.area, 0.0);
    (void)lat;

    // Feet: the length is in survey units.
    a.nUnits = 1;
    a.dLength = 100;
    BaseRouteFromStartPoint(a, g);
    // 100 feet x 0.3048 = 30.48 m: baseLength is in metres whatever the survey units are.
    EXPECT_NEAR(g.baseLength, 30.48, 1e-12);
}

TEST(GpsRoutes, TwoPointsParseHemispheresAndDueWestIsMinus90)
{
    GpsWizardAnswers a;
    // Degrees and minutes with a hemisphere letter: 10 30 W is -10.5 and 45 30 S is -45.5. The end
    // point uses signed decimals, so both ways of typing meet in one route.
    a.strStartLon = "10 30 W";
    a.strStartLat = "45 30 S";
    a.strEndLon = "-10.6";
    a.strEndLat = "-45.5";
    GpsRouteGeometry g;
    ASSERT_EQ(BaseRouteFromTwoPoints(a, g), 0);
    EXPECT_NEAR(g.startLat / RAD, -45.5, 1e-12);
    EXPECT_NEAR(g.startLon / RAD, -10.5, 1e-12);
    a.bCreateParallel = 0;
    GenerateParallelRoutes(a, g);
    // Heading due west along a parallel starts a little south of west.
    EXPECT_LT(g.azimuth, -90.0);
    // The shortest path between two points on a southern parallel bends towards the pole. Over 0.1
    // degrees of longitude at 45.5 S the start leans by only about 0.04 degrees, well inside this
    // bound.
    EXPECT_GT(g.azimuth, -91.0);

    // The equator is itself a shortest path, so here the azimuth is exactly due west.
    a.strStartLat = a.strEndLat = "0";
    ASSERT_EQ(BaseRouteFromTwoPoints(a, g), 0);
    GenerateParallelRoutes(a, g);
    EXPECT_NEAR(g.azimuth, -90.0, 1e-9);

    a.strEndLon = a.strStartLon;
    a.strEndLat = a.strStartLat;
    // Two equal points have no direction, so no base route can be made. The geometry left behind
    // must also fail the distance check, which is what gives the user a message.
    EXPECT_EQ(BaseRouteFromTwoPoints(a, g), -1);
    EXPECT_FALSE(CheckBaseDistance(g).empty());
}

TEST(GpsRoutes, BuildRoutesNamesFromThePrefix)
{
    GpsWizardAnswers a;
    GpsRouteGeometry g = NorthRoute(a, 500);
    a.nSide = 1;
    a.nParallelRoutes = 2;
    GenerateParallelRoutes(a, g);
    // Names are the prefix followed by the route number from 1: "1", "2", "3" without a prefix and
    // "L1", "L2", "L3" with one.
    for (const std::string prefix : {"", "L"}) {
        a.strPrefix = prefix;
        CSurveyLines routes;
        // A route left from before must vanish. The count of 3 below would be 4 if BuildRoutes
        // only added to the list.
        routes.AddRoute("stale", 0, 0, 1, 1);
        BuildRoutes(a, g, routes);
        ASSERT_EQ(routes.GetCount(), 3);
        for (int i = 1; i <= 3; ++i) {
            const auto it = routes.routesByName.find(prefix + std::to_string(i));
            ASSERT_NE(it, routes.routesByName.end()) << prefix << i;
            // Survey lines hold degrees, so the radians of the geometry are converted for the
            // comparison. The names count from 1 and the arrays from 0.
            EXPECT_NEAR(it->second.startLon, g.startLons[i - 1] / RAD, 1e-12);
            EXPECT_NEAR(it->second.endLat, g.endLats[i - 1] / RAD, 1e-12);
        }
    }
}

TEST(GpsRoutes, SummaryTexts)
{
    struct Case
    {
        int units;
        int routes;
        double distance, area;
        const char* distanceText;
        const char* areaText;
    };
    // In metric units 10000 m still shows as metres and 10500 m as kilometres. In feet, 1000 m is
    // 3280.8 f, while 2000 m / 1609.344 shows as 1.24 miles, written "m". 3704 m is two nautical
    // miles of 1852 m, and 3429904 is 1852 squared. A single route encloses nothing, so its area
    // reads N/A.
    const Case cases[] = {
        {0, 5, 10000, 4e6, "10000.0 m", "4000000.0 sq.m"},
        {0, 5, 10500, 10000000, "10.50 km", "10.000 sq.km"},
        {1, 1, 1000, 0, "3280.8 f", "N/A"},
        {1, 1, 2000, 0, "1.24 m", "N/A"},
        {1, 2, 2000, 4046.8564224, "1.24 m", "1.000000000000 acr"},
        {2, 3, 2500, 2e6, "2.50 km", "2.000 sq.km"},
        {3, 3, 1609.344, 2589988.110336, "1.00 m", "1.000 sq.m"},
        {4, 3, 3704, 3429904, "2.00 n.m.", "1.000 sq.n.m"},
        {9, 3, 3704, 3429904, "before", "before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distanceText);
        GpsRouteGeometry g;
        // The number of routes is taken from the point arrays, so only their size matters here,
        // not the positions.
        g.startLats.assign(c.routes, 0.0);
        g.totalDistance = c.distance;
        g.area = c.area;
        // One decimal is shown, so -89.96 rounds to -90.0.
        g.azimuth = -89.96;
        // The marker "before" shows which texts are left alone: for unknown units 9 the distance
        // and area keep it, while the number of routes and the azimuth are still written.
        RouteSummaryTexts t{"", "before", "before", ""};
        FormatRouteSummary(c.units, g, t);
        EXPECT_EQ(t.distance, c.distanceText);
        EXPECT_EQ(t.area, c.areaText);
        EXPECT_EQ(t.routes, std::to_string(c.routes));
        EXPECT_EQ(t.azimuth, "-90.0");
    }
}

// Each row starts from the default answers, which pass, and changes only what its check looks at.
// A value is refused only while the option that uses it is on.
TEST(GpsRoutes, PageChecks)
{
    struct Case
    {
        const char* what;
        void (*change)(GpsWizardAnswers&);
        const char* message; // start of the message, "" passes
    };
    // The caps protect against counts that a small divisor produces: 1e9 / 0.01 is 10^11 routes.
    // The cap on routes per side is itself allowed; one more is refused.
    const Case cases[] = {
        {"defaults pass", [](GpsWizardAnswers&) {}, ""},
        {"separation 0", [](GpsWizardAnswers& a) { a.dSeparation = 0; }, "Route serapation"},
        {"max distance 0", [](GpsWizardAnswers& a) { a.bUseMaxDistance = 1, a.dMaxDistance = 0; }, "Maximum  distance"},
        {"max distance off: 0 accepted", [](GpsWizardAnswers& a) { a.dMaxDistance = 0; }, ""},
        {"count 0", [](GpsWizardAnswers& a) { a.nParallelRoutes = 0; }, "Number of parallel routese"},
        {"count 0 with max distance", [](GpsWizardAnswers& a) { a.nParallelRoutes = 0, a.bUseMaxDistance = 1; }, ""},
        {"alternation 0", [](GpsWizardAnswers& a) { a.nAlternateCount = 0; }, "Alternation count"},
        {"alternation off: 0 accepted", [](GpsWizardAnswers& a) { a.nAlternateCount = 0, a.bAlternate = 0; }, ""},
        {"parallel off skips its checks",
         [](GpsWizardAnswers& a) {
             // Each of these zeros would be refused with parallel routes on. Switching them off
             // has to skip all three checks.
             a.bCreateParallel = 0, a.dSeparation = 0, a.nParallelRoutes = 0, a.nAlternateCount = 0;
         },
         ""},
        {"route point separation 0",
         [](GpsWizardAnswers& a) { a.bInsertRoutePoints = 1, a.nRoutePointsType = 0, a.dRoutePointsSeparation = 0; },
         "Route point separation"},
        {"route point number 0", [](GpsWizardAnswers& a) { a.bInsertRoutePoints = 1, a.nRoutePointsNumber = 0; },
         "Total route points"},
        {"route points off: 0 accepted", [](GpsWizardAnswers& a) { a.nRoutePointsNumber = 0; }, ""},
        {"10^11 routes", [](GpsWizardAnswers& a) { a.bUseMaxDistance = 1, a.dMaxDistance = 1e9, a.dSeparation = 0.01; },
         "Too many parallel routes"},
        {"count above the cap", [](GpsWizardAnswers& a) { a.nParallelRoutes = MAX_PARALLEL_ROUTES_PER_SIDE + 1; },
         "Too many parallel routes"},
        {"count at the cap", [](GpsWizardAnswers& a) { a.nParallelRoutes = MAX_PARALLEL_ROUTES_PER_SIDE; }, ""},
        {"route point spacing 1e-9 m",
         [](GpsWizardAnswers& a) { a.bInsertRoutePoints = 1, a.nRoutePointsType = 0, a.dRoutePointsSeparation = 1e-9; },
         "Too many route points"},
        {"10^9 route points", [](GpsWizardAnswers& a) { a.bInsertRoutePoints = 1, a.nRoutePointsNumber = 1000000000; },
         "Too many route points"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GpsWizardAnswers a;
        c.change(a);
        const std::string m = CheckParallelRoutesPage(a, 1000);
        // Only the start of the message is compared. For a passing row this compares two empty
        // strings and proves nothing, which is why the next line also checks that the message is
        // empty.
        EXPECT_EQ(m.substr(0, std::string(c.message).size()), c.message);
        EXPECT_EQ(m.empty(), *c.message == 0) << m;
    }

    GpsWizardAnswers a;
    a.strStartLon = "1";
    a.strStartLat = "2";
    a.strEndLon = "3";
    // The end latitude is still blank here, and one blank field out of four is enough for the
    // message.
    EXPECT_EQ(CheckTwoPointsPage(a).rfind("Some of Lat/Lon coordinates are blank fields.", 0), 0u);
    a.strEndLat = "4";
    EXPECT_EQ(CheckTwoPointsPage(a), "");
    a.dLength = 0;
    EXPECT_EQ(CheckStartPointPage(a), "Route length is zero or negative. Please correct.");
    a.dLength = 1;
    EXPECT_EQ(CheckStartPointPage(a), "");
    // The length is valid by now, so only the cleared latitude can cause the message.
    a.strStartLat.clear();
    EXPECT_EQ(CheckStartPointPage(a).rfind("Some of", 0), 0u);

    // Blanks, tabs and line breaks are refused in a prefix. Characters special to XML are
    // accepted, because the GPX writer escapes them, and so are an empty prefix and letters
    // outside ASCII.
    for (const char* bad : {"A B", "A\tB", "A\r\n"})
        EXPECT_FALSE(CheckRoutePrefix(bad).empty()) << bad;
    for (const char* good : {"", "L", "<&", "Süd-"})
        EXPECT_TRUE(CheckRoutePrefix(good).empty()) << good;
}

// Runs the wizard's page order for combinations of GPS setup, route creation and route method,
// forwards and backwards.
TEST(GpsRoutes, NavigationTable)
{
    GpsWizardAnswers a;
    struct Case
    {
        // Method 0 leads to the two-point page and method 1 to the start-point page; 5 stands for
        // an unknown method, which has no page.
        int gps, routes, method;
        // A 0 means that no page follows. GpsRouteMethodPage answers -1 when routes are not wanted
        // and 0 when they are but the method is unknown.
        int afterType, afterGps, gpsRoutePage, backFrom2Points, backFromStart, backFromParallel;
        bool typeNext;
    };
    const Case cases[] = {
        {1, 1, 0, IDD_WIZARD_GPS, IDD_GPS_WIZARD_2POINTS, IDD_GPS_WIZARD_2POINTS, IDD_WIZARD_GPS, IDD_WIZARD_GPS,
         IDD_GPS_WIZARD_2POINTS, true},
        {0, 1, 1, IDD_GPS_WIZARD_START_POINT, IDD_GPS_WIZARD_START_POINT, IDD_GPS_WIZARD_START_POINT,
         IDD_GPS_WIZARD_TYPE, IDD_GPS_WIZARD_TYPE, IDD_GPS_WIZARD_START_POINT, true},
        {1, 0, 1, IDD_WIZARD_GPS, 0, -1, IDD_WIZARD_GPS, IDD_WIZARD_GPS, IDD_GPS_WIZARD_START_POINT, true},
        {0, 0, 0, IDD_GPS_WIZARD_2POINTS, 0, -1, IDD_GPS_WIZARD_TYPE, IDD_GPS_WIZARD_TYPE, IDD_GPS_WIZARD_2POINTS,
         false},
        {0, 1, 5, 0, 0, 0, IDD_GPS_WIZARD_TYPE, IDD_GPS_WIZARD_TYPE, 0, true},
    };
    for (const Case& c : cases) {
        // The trace joins the three inputs as digits, so 101 means GPS setup on, routes off,
        // method 1.
        SCOPED_TRACE(testing::Message() << c.gps << c.routes << c.method);
        a.bSetupGps = c.gps;
        a.bCreateRoutes = c.routes;
        a.nMethod = c.method;
        // With GPS setup on, the receiver page comes before the route pages. With both options off
        // a page is still named, but GpsWizardTypeHasNext is false.
        EXPECT_EQ(GpsWizardNext(IDD_GPS_WIZARD_TYPE, a), c.afterType);
        EXPECT_EQ(GpsWizardNext(IDD_WIZARD_GPS, a), c.afterGps);
        EXPECT_EQ(GpsRouteMethodPage(a), c.gpsRoutePage);
        EXPECT_EQ(GpsWizardBack(IDD_GPS_WIZARD_2POINTS, a), c.backFrom2Points);
        EXPECT_EQ(GpsWizardBack(IDD_GPS_WIZARD_START_POINT, a), c.backFromStart);
        EXPECT_EQ(GpsWizardBack(IDD_GPS_WIZARD_PARALLEL, a), c.backFromParallel);
        EXPECT_EQ(GpsWizardTypeHasNext(a), c.typeNext);
        // These four results do not depend on the answers, so they are the same for every row.
        EXPECT_EQ(GpsWizardNext(IDD_GPS_WIZARD_2POINTS, a), IDD_GPS_WIZARD_PARALLEL);
        EXPECT_EQ(GpsWizardNext(IDD_GPS_WIZARD_PARALLEL, a), 0);
        EXPECT_EQ(GpsWizardBack(IDD_GPS_WIZARD_UPLOAD, a), 0);
        EXPECT_EQ(GpsWizardBack(IDD_WIZARD_GPS, a), 0);
    }
}

// Two routes of 0.001 degrees along the equator, points off.
TEST(GpsRoutes, GpxFileIsByteExact)
{
    QTemporaryDir dir;
    GpsWizardAnswers a;
    a.strStartLon = "0";
    a.strStartLat = "0";
    a.strEndLon = "0.001";
    a.strEndLat = "0";
    GpsRouteGeometry g;
    ASSERT_EQ(BaseRouteFromTwoPoints(a, g), 0);
    // The right side of an eastward route is south: the second route starts at
    // the direct point 100 m due south.
    a.nSide = 1;
    a.nParallelRoutes = 1;
    // Without alternation the second route runs the same way as the first, so its start is the
    // point due south of the first start.
    a.bAlternate = 0;
    ASSERT_EQ(GenerateParallelRoutes(a, g), 2);
    const std::string path = dir.filePath("r.gpx").toStdString();
    ASSERT_EQ(WriteGpxRouteFile(path, a, g), 0);
    // Turns radians into degrees with ten decimals, the form in which the file holds positions.
    auto deg = [](double r) {
        char b[40];
        std::snprintf(b, sizeof b, "%.10f", r / RAD);
        return std::string(b);
    };
    // Lines end in a carriage return and line feed on every platform, so the file has to be
    // written without any newline translation.
    auto point = [&](double lat, double lon, const std::string& name, const char* sym) {
        return "<rtept lat=\"" + deg(lat) + "\" lon=\"" + deg(lon) + "\">\r\n<name>" + name + "</name>\r\n<sym>" +
               sym + "</sym>\r\n</rtept>\r\n";
    };
    std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<gpx\r\nversion=\"1.0\"\r\n"
        "creator=\"Brelvon2000 - https://www.tervanik.com\"\r\n"
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\r\n"
        "xmlns=\"http://www.topografix.com/GPX/1/0\"\r\n"
        "xsi:schemaLocation=\"http://www.topografix.com/GPX/1/0 http://www.topografix.com/GPX/1/0/gpx.xsd\">\r\n";
    // The start point carries the route's number as its name. The end is called "2" because it is
    // the second point of its route; with points inserted between them that number grows.
    for (int i = 0; i < 2; ++i)
        expected += "<rte>\r\n<name>" + std::to_string(i + 1) + "</name>\r\n" +
                    point(g.startLats[i], g.startLons[i], std::to_string(i + 1), "Square, Green") +
                    point(g.endLats[i], g.endLons[i], "2", "Square, Red") + "</rte>\r\n";
    expected += "</gpx>\r\n";
    EXPECT_EQ(ReadAll(path), expected);
    // The expected text was built from the computed geometry, so it cannot show an error in the
    // geometry itself. These checks compare the positions with known values.
    EXPECT_EQ(deg(g.startLats[0]), "0.0000000000");
    EXPECT_EQ(deg(g.endLons[0]), "0.0010000000");
    auto [lat, lon] = GeodDirect(0, 0, 180, 100);
    EXPECT_NEAR(g.startLats[1] / RAD, lat, 1e-10);
    (void)lon;
}

TEST(GpsRoutes, GpxRoutePointsAlternationAndReadBack)
{
    QTemporaryDir dir;
    GpsWizardAnswers a;
    GpsRouteGeometry g = NorthRoute(a, 400);
    a.nSide = 1;
    a.nParallelRoutes = 2;
    a.bAlternate = 1;
    a.nAlternateCount = -1; // taken as 1
    a.bInsertRoutePoints = 1;
    a.nRoutePointsType = 1;
    a.nRoutePointsNumber = 3;
    // Both characters are special in XML and must come out as &lt; and &amp;, or a reader would
    // reject the file.
    a.strPrefix = "<&";
    ASSERT_EQ(GenerateParallelRoutes(a, g), 3);
    const std::string path = dir.filePath("p.gpx").toStdString();
    ASSERT_EQ(WriteGpxRouteFile(path, a, g), 0);
    // The corrected count is stored back in the answers, not just used while writing.
    EXPECT_EQ(a.nAlternateCount, 1);
    const std::string text = ReadAll(path);
    EXPECT_NE(text.find("<rte>\r\n<name>&lt;&amp;1</name>\r\n<rtept"), std::string::npos);
    // Every route: its name, points 2, 3, 4 and the end 5.
    std::string names;
    // The step of 6 is the length of the "<name>" tag; the name runs from there to the next "<".
    // Route names and point names are collected in the order they stand in the file.
    for (size_t at = 0; (at = text.find("<name>", at)) != std::string::npos; at += 6)
        names += text.substr(at + 6, text.find('<', at + 6) - at - 6) + ",";
    // Each route's name comes twice in a row, once for the route and once for its start point.
    EXPECT_EQ(names, "&lt;&amp;1,&lt;&amp;1,2,3,4,5,&lt;&amp;2,&lt;&amp;2,2,3,4,5,&lt;&amp;3,&lt;&amp;3,2,3,4,5,");

    // Read back by two independent readers; route 2 runs end to start.
    const std::string csv = RunCommand("gpsbabel -r -i gpx -f '" + path + "' -o unicsv -F - 2>&1");
    std::istringstream lines(csv);
    std::string header, line;
    std::getline(lines, header);
    std::vector<double> lats;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string no, lat;
        std::getline(f, no, ',');
        // The first column is the running number and the second the latitude; the rest of the line
        // is not needed.
        std::getline(f, lat, ',');
        lats.push_back(std::stod(lat));
    }
    // Three routes of five points each: the start, three inserted points and the end. Route 1 has
    // indexes 0 to 4, route 2 has 5 to 9 and route 3 has 10 to 14.
    ASSERT_EQ(lats.size(), 15u) << csv;
    EXPECT_LT(lats[0], lats[4]);   // route 1 northwards
    EXPECT_GT(lats[5], lats[9]);   // route 2 southwards
    EXPECT_LT(lats[10], lats[14]); // route 3 northwards
    // Three inserted points cut the 400 m into four steps of 100 m. A degree of latitude at the
    // equator is about 110574 m, so one step is about 0.0009 degrees.
    EXPECT_NEAR(lats[1] - lats[0], 100.0 / 110574.0, 1e-6);
    const std::string ogr = RunCommand("ogrinfo -ro -al -so '" + path + "' routes 2>&1");
    EXPECT_NE(ogr.find("Feature Count: 3"), std::string::npos) << ogr;
}

TEST(GpsRoutes, RoutePointsFromATinySpacingStayBounded)
{
    QTemporaryDir dir;
    GpsWizardAnswers a;
    GpsRouteGeometry g = NorthRoute(a, 1000);
    a.bCreateParallel = 0;
    a.bInsertRoutePoints = 1;
    a.nRoutePointsType = 0;
    // Over 1000 m this spacing asks for 10^12 points. The page check would refuse it, but it is
    // not called here, so the writer has to keep the bound on its own.
    a.dRoutePointsSeparation = 1e-9;
    GenerateParallelRoutes(a, g);
    const std::string path = dir.filePath("t.gpx").toStdString();
    ASSERT_EQ(WriteGpxRouteFile(path, a, g), 0);
    const std::string text = ReadAll(path);
    size_t points = 0;
    for (size_t at = 0; (at = text.find("<rtept", at)) != std::string::npos; ++at)
        ++points;
    // The cap counts the inserted points only; the start and the end come on top.
    EXPECT_EQ(points, static_cast<size_t>(MAX_ROUTE_POINTS) + 2);
}

TEST(GpsRoutes, GpxFileThatCannotBeOpenedIsReported)
{
    MessageLog log;
    GpsWizardAnswers a;
    GpsRouteGeometry g = NorthRoute(a, 100);
    GenerateParallelRoutes(a, g);
    EXPECT_EQ(WriteGpxRouteFile("/nonexistent-folder/x.gpx", a, g), -1);
    // Exactly one message: the failure is reported once, not again by each step that sees it.
    ASSERT_EQ(log.texts.size(), 1u);
    EXPECT_EQ(log.texts[0], "Can not open output GPX file.\nPlease check file name");
}

// The route file replaces an earlier one only when whole: a full disk or a
// route end typed as a number too large to be one (no position) leaves the
// earlier file as it was and nothing beside it, with a message that says why.
TEST(GpsRoutes, AnEarlierGpxFileStaysUntilTheNewOneIsWhole)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("r.gpx").toStdString();
    const std::string earlier = "<gpx>earlier</gpx>\n";
    const struct
    {
        const char* endLon;
        rlim_t fileSize;
        const char* message;
    } cases[] = {
        {"0.01", 4096, "Can not write output GPX file %s.\nPlease check the disk"},
        {"1e999", RLIM_INFINITY,
         "Can not write output GPX file %s.\nRoute 1 has a point that is not a valid position. Please check the "
         "route coordinates"},
    };
    // In the first row the routes are about 1113 m long with a point every metre, so the file far
    // exceeds 4096 bytes and fails partway through. In the second, 1e999 is too large for a
    // double, so the end is no valid position.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endLon);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << earlier;
        GpsWizardAnswers a;
        a.strStartLon = "0";
        a.strStartLat = "0";
        a.strEndLon = c.endLon;
        a.strEndLat = "0";
        GpsRouteGeometry g;
        BaseRouteFromTwoPoints(a, g);
        a.nParallelRoutes = 1;
        a.bInsertRoutePoints = 1;
        a.nRoutePointsType = 0;
        a.dRoutePointsSeparation = 1;
        GenerateParallelRoutes(a, g);
        // Created after the routes are generated, so only messages from writing the file are
        // counted.
        MessageLog log;
        {
            // The limit covers the write alone; the test's own file work stays outside this block.
            FileSizeLimit limit(c.fileSize);
            EXPECT_EQ(WriteGpxRouteFile(path, a, g), -1);
        }
        char message[300];
        std::snprintf(message, sizeof message, c.message, path.c_str());
        EXPECT_EQ(log.texts, std::vector<std::string>{message});
        // The earlier text is shorter than 100 characters, so a changed file still differs, while
        // a failure does not print a whole route file.
        EXPECT_EQ(ReadAll(path).substr(0, 100), earlier);
        // A partly written file left beside the old one would show up as a second name here.
        EXPECT_EQ(FileNamesIn(dir.path().toStdString()), std::vector<std::string>{"r.gpx"});
    }
}

// A point that is no number would make a file no reader takes ("nan"): it is
// refused whole, latitude as well as longitude.
TEST(GpsRoutes, RoutePointsThatAreNoNumberAreRefused)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("p.gpx").toStdString();
    const struct
    {
        double lon, lat;
        int rc;
    } cases[] = {{10, 55, 0}, {NAN, 55, -1}, {10, -NAN, -1}, {INFINITY, 55, -1}, {10, -INFINITY, -1}};
    for (const auto& c : cases) {
        {
            // The file is closed at the end of this block, so what was written is on disk before
            // it is read back.
            CTextFile file;
            ASSERT_TRUE(file.Open(path, CTextFile::modeWrite));
            EXPECT_EQ(WriteGpxSurveyRoutePoint(file, c.lon, c.lat, "P", 2), c.rc) << c.lon << " " << c.lat;
        }
        // A refused point leaves the file empty, without even an opening tag, so the position must
        // be checked before anything is written.
        EXPECT_EQ(ReadAll(path).empty(), c.rc != 0) << c.lon << " " << c.lat << "\n" << ReadAll(path);
    }
}

TEST(GpsRoutes, RoutePointsAcross180KeepLongitudesInRange)
{
    // Eastwards and westwards across 180, and a route that ends on it.
    const struct
    {
        const char *startLon, *endLon;
        // The least number of points expected on each side of 180. At 10 degrees north, 0.02
        // degrees are about 2190 m, so a spacing of 300 m puts at least three on either side. The
        // last route is only about 550 m long and has just its end on the far side.
        int each;
    } cases[] = {{"179.99", "-179.99", 3}, {"-179.99", "179.99", 3}, {"179.995", "180", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.startLon);
        QTemporaryDir dir;
        GpsWizardAnswers a;
        a.strStartLon = c.startLon;
        a.strStartLat = "10";
        a.strEndLon = c.endLon;
        a.strEndLat = "10";
        GpsRouteGeometry g;
        ASSERT_EQ(BaseRouteFromTwoPoints(a, g), 0);
        a.bCreateParallel = 0;
        a.bInsertRoutePoints = 1;
        a.nRoutePointsType = 0;
        a.dRoutePointsSeparation = 300;
        GenerateParallelRoutes(a, g);
        const std::string path = dir.filePath("x.gpx").toStdString();
        ASSERT_EQ(WriteGpxRouteFile(path, a, g), 0);
        const std::string text = ReadAll(path);
        int east = 0, west = 0;
        for (size_t at = 0; (at = text.find("lon=\"", at)) != std::string::npos;) {
            at += 5;
            const std::string lon = text.substr(at, text.find('"', at) - at);
            const double v = std::stod(lon);
            // The range includes -180 but not 180, so each meridian has only one way to be
            // written.
            EXPECT_TRUE(v >= -180.0 && v < 180.0) << lon;
            (v > 0 ? east : west) += 1;
        }
        // points on both sides of 180 (the one ending on it: its end written as -180)
        EXPECT_GE(east, c.each);
        EXPECT_GE(west, c.each);
    }
}
