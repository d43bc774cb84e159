// The measure read-out and the pointer position in the status bar.
#include "map/MapContext.h"
#include "map/MapMeasure.h"
#include "map/MapWnd.h"

#include "devices/SurveyContext.h"
#include "interpolator/geodesy/CoordinateText.h"
#include "interpolator/geodesy/Geodesy.h"
#include "interpolator/geodesy/Igrf.h"
#include "platform/TimeStamp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

namespace {

// The degree sign as the single byte 176, the same code the tests pass to the formatter.
const std::string DEG(1, static_cast<char>(176));

struct FixedClock : IClock
{
    std::int64_t seconds = 0;
    void Now(TimeStamp& out) override
    {
        out = {};
        out.time = seconds;
    }
};

// Installs a fixed clock for its lifetime. The destructor sets null, not the clock that was there
// before, so when a second scope is opened inside a first one, both should last to the end of the
// test.
struct ClockScope
{
    FixedClock clock;
    explicit ClockScope(std::int64_t s)
    {
        clock.seconds = s;
        SetPcClock(&clock);
    }
    ~ClockScope() { SetPcClock(nullptr); }
};

constexpr std::int64_t MID_2015 = 1435000000; // June 2015, inside the field model
// Past the years for which DeclinationForThisYear gives a value, which makes the read-out show
// M:n/a.
constexpr std::int64_t DEC_2026 = 1797000000;

// Records the last position sent to the status bar. The -1 start values cannot be mistaken for a
// valid flag of 0 or 1.
struct StatusContext : CMapContext
{
    int calls = 0, valid = -1;
    double lon = -1, lat = -1;
    void ShowStatusPosition(double x, double y, int v) override
    {
        ++calls;
        lon = x;
        lat = y;
        valid = v;
    }
};

struct FeetContext : CSurveyContext
{
    // Read anew at each GetSettings call, so a test can change units between two read-outs.
    int feet = 0;
    SurveySettings GetSettings() const override
    {
        SurveySettings s;
        s.surveyUnits = feet;
        return s;
    }
};

// The contexts are declared before the map and so outlive it. The area is 400 by 400 pixels, which
// puts 10 E 55 N at pixel 200, 200.
struct MeasureMap : ::testing::Test
{
    StatusContext status;
    FeetContext units;
    CMapWnd map;
    void SetUp() override
    {
        SetMapContext(&status);
        SetSurveyContext(&units);
        map.SetMapArea({0, 0, 400, 400});
        map.centreLon = 10;
        map.centreLat = 55;
    }
    void TearDown() override
    {
        SetMapContext(nullptr);
        SetSurveyContext(nullptr);
    }
};

} // namespace

TEST(MeasureText, UnitsSwitchAboveTheirThresholds)
{
    struct Case
    {
        double metres;
        int feet;
        const char* distance;
    };
    // The larger unit starts above its threshold, not on it: 1000 m stays in metres, and 1852 m,
    // one nautical mile, is still 6076.1 ft. 1852.5 m is 1.0003 miles and prints as 1.000nm.
    const Case cases[] = {
        {1000.0, 0, "D: 1000.0m"},  {1000.1, 0, "D: 1.000km"}, {0.0, 0, "D: 0.0m"},
        {1852.0, 1, "D: 6076.1ft"}, {1852.5, 1, "D: 1.000nm"}, {30.48, 1, "D: 100.0ft"},
    };
    for (const Case& c : cases) {
        const std::string text = FormatMeasureText(c.metres, 12.34, 1, 0.0, c.feet, 176);
        EXPECT_EQ(text, std::string(c.distance) + " Az:12.3" + DEG + " M:12.3" + DEG) << c.metres;
    }
}

TEST(MeasureText, MagneticAzimuthTakesTheDeclinationOff)
{
    struct Case
    {
        double trueAz, decl, magnetic;
    };
    // a pointer on the anchor reads azimuth 0: M is minus the declination
    const Case cases[] = {{0, -5, 5.0}, {0, 5, 355.0}, {0, 0, 0.0}, {90, -5, 95.0}, {90, 355, 95.0}};
    for (const Case& c : cases) {
        char want[64];
        std::snprintf(want, sizeof want, "D: 0.0m Az:%.1f%s M:%.1f%s", c.trueAz, DEG.c_str(), c.magnetic, DEG.c_str());
        EXPECT_EQ(FormatMeasureText(0.0, c.trueAz, 1, c.decl, 0, 176), want) << c.trueAz << " " << c.decl;
    }
    // no declination: never the true azimuth under the magnetic label
    EXPECT_EQ(FormatMeasureText(1500.0, 45.0, 0, 0.0, 0, 176), "D: 1.500km Az:45.0" + DEG + " M:n/a");
    EXPECT_EQ(FormatMeasureText(10.0, 45.0, 0, 0.0, 1, 176), "D: 32.8ft Az:45.0" + DEG + " M:n/a");
}

TEST(MeasureText, DeclinationComesFromTheClocksYear)
{
    double decl = -1;
    {
        ClockScope clock(MID_2015);
        ASSERT_EQ(DeclinationForThisYear(-71.0, 42.0, decl), 1);
        double F = 0, I = 0, D = 0;
        // The clock stands in June, yet the field is taken for 2015.0: the whole year shares one
        // declination.
        ASSERT_EQ(IgrfField(2015.0, -71.0, 42.0, 0.0, F, I, D), 0);
        ASSERT_LT(D, 0); // west off New England: brought to 0 or above
        EXPECT_DOUBLE_EQ(decl, D + 360.0);
    }
    ClockScope clock(DEC_2026);
    // Outside the model's years the call fails, and the caller has to show n/a.
    EXPECT_EQ(DeclinationForThisYear(-71.0, 42.0, decl), 0);
}

TEST_F(MeasureMap, PointerOnAndOffTheGlobe)
{
    map.UpdateMouseReadout(200, 200);
    EXPECT_EQ(status.valid, 1);
    EXPECT_NEAR(status.lon, 10.0, 1e-9);
    EXPECT_NEAR(status.lat, 55.0, 1e-9);
    EXPECT_NEAR(map.mouseLon, 10.0, 1e-9);
    EXPECT_TRUE(map.measureText.empty()); // the tool is off

    // the whole earth in view: the corner lies off the disc
    map.viewWidthM = map.viewHeightM = CMapWnd::LARGEST_EXTENT;
    map.UpdateScale();
    // Off the globe the mouse position goes back to 0, 0 instead of keeping the last good one, so
    // the valid flag is what tells it from a real position there.
    map.UpdateMouseReadout(0, 0);
    EXPECT_EQ(status.valid, 0);
    EXPECT_EQ(map.mouseLon, 0.0);
    EXPECT_EQ(map.mouseLat, 0.0);

    // no scale yet: nothing at all
    CMapWnd blank;
    // With a scale of 0 no pixel can be turned into a position, so the status bar is not even told
    // that it is invalid.
    blank.scaleX = 0;
    status.calls = 0;
    blank.UpdateMouseReadout(10, 10);
    EXPECT_EQ(status.calls, 0);
}

TEST_F(MeasureMap, ClickAnchorsAndMovesMeasure)
{
    ClockScope clock(MID_2015);
    map.UpdateMouseReadout(200, 200);
    map.StartMeasureAtMouse(); // tool off: nothing
    EXPECT_EQ(map.measureState, 0);
    EXPECT_EQ(map.measureAnchorLon, 0.0);

    // State 0 is off, 1 is on without an anchor, and 2 is anchored. StartMeasureAtMouse anchors at
    // the last position UpdateMouseReadout stored, so that call has to come first.
    map.measureState = 1;
    map.StartMeasureAtMouse();
    ASSERT_EQ(map.measureState, 2);
    EXPECT_NEAR(map.measureAnchorLon, 10.0, 1e-9);
    EXPECT_NEAR(map.measureAnchorLat, 55.0, 1e-9);

    // on the anchor: 0 m, azimuth 0, M the negated declination
    map.UpdateMouseReadout(200, 200);
    double decl = 0;
    ASSERT_EQ(DeclinationForThisYear(10.0, 55.0, decl), 1);
    EXPECT_EQ(map.measureText, FormatMeasureText(0, 0, 1, decl, 0, GetDegreeCharacter()));
    EXPECT_EQ(map.measureText.rfind("D: 0.0m Az:0.0", 0), 0u);

    // to the east of the anchor: the geodesic from it
    map.UpdateMouseReadout(300, 200);
    double faz = 0, baz = 0, s = 0;
    Wgs84Inverse(10.0, 55.0, map.mouseLon, map.mouseLat, faz, baz, s);
    EXPECT_GT(s, 0);
    // Wgs84Inverse can give westerly azimuths as negative values, while the read-out counts from 0
    // to 360.
    EXPECT_EQ(map.measureText, FormatMeasureText(s, faz < 0 ? faz + 360 : faz, 1, decl, 0, GetDegreeCharacter()));
    EXPECT_NE(map.measureText.find("Az:9"), std::string::npos) << map.measureText; // about east

    units.feet = 1;
    map.UpdateMouseReadout(300, 200);
    // The unit depends on the distance, so the expected text is chosen by the same 1852 m limit.
    EXPECT_NE(map.measureText.find(s > 1852 ? "nm Az:" : "ft Az:"), std::string::npos) << map.measureText;

    // Replaces the 2015 clock while the anchor stays, so the magnetic part alone is lost.
    ClockScope later(DEC_2026);
    map.UpdateMouseReadout(300, 200);
    EXPECT_NE(map.measureText.find(" M:n/a"), std::string::npos) << map.measureText;
}

// A drawing thread toggles the measure line twice per mark under the map's
// lock: the tool switched on and off meanwhile must not split the pair.
TEST_F(MeasureMap, DrawingSeesOneMeasureStatePerMark)
{
    std::atomic<bool> done{false};
    std::atomic<int> marks{0}, split{0};
    std::thread drawing([&] {
        while (!done) {
            std::lock_guard guard(map.mapLock);
            // Without volatile the compiler could read the state once and the loop would never
            // notice a change.
            const volatile int& state = map.measureState; // read anew each time
            const int first = state;
            // Many reads under one lock give a setter that does not wait for the lock ample time
            // to show up as a split.
            for (int k = 0; k < 5000; ++k)
                if (state != first) {
                    ++split;
                    break;
                }
            ++marks;
        }
    });
    // Runs until the thread has finished 300 marks, so the two really overlap. Odd rounds also
    // pass through the anchored state.
    for (int i = 0; marks < 300; ++i) {
        map.SetMeasureState(1);
        if (i % 2)
            map.StartMeasureAtMouse();
        map.SetMeasureState(0);
    }
    // The thread loops until this is set, so it has to come before the join.
    done = true;
    drawing.join();
    EXPECT_EQ(split.load(), 0);
}

// Distances and azimuths as GeodSolve -i gives them, nearly antipodal pairs
// included, where the iteration of Vincenty's inverse runs out.
TEST(MeasureGeodesic, AgreesWithGeodSolveEverywhere)
{
    struct Case
    {
        double lat1, lon1, lat2, lon2, azimuth, metres;
    };
    // Latitude comes first here, but longitude first in the call below. Between opposite points on
    // the equator the shortest way runs over a pole: the earth is flattened, so 20003931 m beats
    // the 20037508 m of half the equator, and the azimuth is 0.
    const Case cases[] = {
        {0, 0, 0, 179.5, 55.96649514016, 19980861.908891},
        {0, 0, 0.5, 179.7, 15.55688279349, 19944127.420750},
        {10, 20, -10, -160.2, 19.67757576970, 20000239.437725},
        {0, 0, 0, 180, 0.0, 20003931.458625},
        {-30, 0, 29.9, 179.8, 161.89052473633, 19989832.827610},
        {89.9, 0, -89.9, 180, 0.0, 20003931.458625},
        {55, 10, 55.0009, 10.0015, 43.77263004957, 138.752933},
    };
    for (const Case& c : cases) {
        double s = -1, az = -1;
        ASSERT_EQ(MeasureInverse(c.lon1, c.lat1, c.lon2, c.lat2, s, az), 1);
        EXPECT_NEAR(s, c.metres, 1e-3) << c.lat2 << " " << c.lon2;
        EXPECT_NEAR(az, c.azimuth, 1e-7) << c.lat2 << " " << c.lon2;
    }
    double s = -1, az = -1;
    // Coinciding points are a success with distance and azimuth 0, whereas a coordinate that is
    // not a number is a failure.
    EXPECT_EQ(MeasureInverse(10, 55, 10, 55, s, az), 1);
    EXPECT_EQ(s, 0.0);
    EXPECT_EQ(az, 0.0);
    EXPECT_EQ(MeasureInverse(0, 0, 0, NAN, s, az), 0);
}

TEST(MeasureGeodesic, ReadoutNearTheAntipodeShowsTheTrueDistance)
{
    ClockScope clock(DEC_2026); // no declination: the magnetic part reads n/a
    EXPECT_EQ(MeasureReadoutText(0, 0, 179.5, 0, 0, 176), "D: 19980.862km Az:56.0" + DEG + " M:n/a");
    // Latitude 91 does not exist, so the distance and both azimuths read n/a.
    EXPECT_EQ(MeasureReadoutText(0, 0, 0, 91, 0, 176), "D: n/a Az:n/a M:n/a");
}
