#include "MapDrawSupport.h"

#include "map/Polygone.h"

#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace maptest;

namespace {

constexpr QRgb RED = 0xFF0000, WHITE = 0xFFFFFF;
constexpr double M = MISSING_VALUE;

// Keeps the process-wide defaults a test changes.
struct DefaultsKeeper
{
    CMapWnd::ProcessDefaults saved = CMapWnd::GetProcessDefaults();
    ~DefaultsKeeper() { CMapWnd::GetProcessDefaults() = saved; }
};

// The longitude and latitude under a screen pixel.
void Under(CMapWnd& map, int x, int y, double& lon, double& lat)
{
    ASSERT_EQ(map.ScreenToGeo(x, y), 1);
    lon = map.cursorLon;
    lat = map.cursorLat;
}

// Overlays are placed at the exact projection, truncated.
void Exact(CMapWnd& map, double lon, double lat, int& x, int& y)
{
    double fx = 0, fy = 0;
    ASSERT_EQ(map.GeoToScreenExact(lon, lat, fx, fy), 1);
    x = static_cast<int>(fx);
    y = static_cast<int>(fy);
}

int Count(const QImage& image, const QRect& r, QRgb colour)
{
    int n = 0;
    for (int y = std::max(0, r.top()); y <= std::min(image.height() - 1, r.bottom()); ++y)
        for (int x = std::max(0, r.left()); x <= std::min(image.width() - 1, r.right()); ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) == colour;
    return n;
}

} // namespace

TEST(MapPaint, FirstRedrawOnlyCentresAndTwoFixesMakeATrack)
{
    DrawContext context;
    DrawnTrack t;
    CMapWnd& map = *t.map;
    map.viewHeightM = 400.0;
    map.gpsMarkSymbol = 1;
    map.positionColour = 0x0000FF;
    t.Push(10.0, 55.0);
    EXPECT_EQ(t.DrawNew(), 0); // nothing drawn yet: the view must rebuild
    EXPECT_EQ(t.Redraw(), 1);
    EXPECT_EQ(map.centreOnFirstFix, 0);
    EXPECT_DOUBLE_EQ(map.centreLon, 10.0);
    EXPECT_DOUBLE_EQ(map.centreLat, 55.0);
    EXPECT_EQ(map.markSaved, 0);
    // One stored fix: background and overlays, no mark.
    EXPECT_EQ(t.Redraw(), 1);
    EXPECT_EQ(map.markSaved, 0);
    EXPECT_FALSE(map.statusTexts[0].empty());
    EXPECT_EQ(map.statusTexts[2].rfind("North UP GRID:", 0), 0u) << map.statusTexts[2];
    // A second fix comes on incrementally, with its mark.
    double lon, lat;
    Under(map, static_cast<int>(map.originX) + 30, static_cast<int>(map.originY), lon, lat);
    t.Push(lon, lat);
    ASSERT_EQ(t.DrawNew(), 1);
    EXPECT_EQ(map.markSaved, 1);
    EXPECT_EQ(map.markX, static_cast<int>(map.originX) + 30);
    EXPECT_EQ(t.window.pixel(map.markX + 5, map.markY - 5), map.GetMainImage().pixel(map.markX + 5, map.markY - 5));
    // The full picture has the older fix's track point and the mark.
    ASSERT_EQ(t.Redraw(), 1);
    EXPECT_EQ(map.markSaved, 1);
    const int ox = static_cast<int>(map.originX), oy = static_cast<int>(map.originY);
    EXPECT_EQ(Count(map.GetMainImage(), QRect(ox - 2, oy, 5, 1), RED), 3) << "large point at 400 m";
}

// A new survey's map shows the whole earth until its first fix, then the boat in
// the middle at the scale the map was made with; a view zoomed in meanwhile
// keeps its zoom.
TEST(MapPaint, AMapWaitingOnTheWholeEarthCentresOnItsFirstFixAtItsOwnScale)
{
    for (const double zoomed : {0.0, 50000.0}) {
        SCOPED_TRACE(zoomed);
        DrawContext context;
        DrawnTrack t;
        CMapWnd& map = *t.map;
        map.keepAspect = 0;
        map.viewWidthM = 3000.0;
        map.viewHeightM = 2000.0;
        map.ShowWholeEarthUntilFirstFix();
        EXPECT_EQ(t.Redraw(), 1); // drawn before any fix: the earth, still waiting
        EXPECT_EQ(map.centreOnFirstFix, 1);
        EXPECT_EQ(map.viewHeightM, CMapWnd::LARGEST_EXTENT);
        if (zoomed > 0)
            map.viewWidthM = map.viewHeightM = zoomed;
        const QImage earth = map.GetMainImage().copy();
        t.Push(-63.5, 44.6);
        EXPECT_EQ(t.DrawNew(), 0); // nothing drawn: the view rebuilds
        EXPECT_EQ(t.Redraw(), 1);
        EXPECT_EQ(map.centreOnFirstFix, 0);
        // That picture is already the one around the boat, not the earth's.
        const QImage first = map.GetMainImage().copy();
        EXPECT_TRUE(first != earth);
        EXPECT_EQ(t.Redraw(), 1);
        EXPECT_TRUE(map.GetMainImage() == first);
        EXPECT_DOUBLE_EQ(map.centreLon, -63.5);
        EXPECT_DOUBLE_EQ(map.centreLat, 44.6);
        EXPECT_EQ(map.viewWidthM, zoomed > 0 ? zoomed : 3000.0);
        EXPECT_EQ(map.viewHeightM, zoomed > 0 ? zoomed : 2000.0);
        // The next fix, 20 pixels east of the first, is drawn there with the boat's mark.
        double lon = 0, lat = 0;
        const int ox = static_cast<int>(map.originX), oy = static_cast<int>(map.originY);
        Under(map, ox + 20, oy, lon, lat);
        t.Push(lon, lat);
        ASSERT_EQ(t.DrawNew(), 1);
        EXPECT_EQ(map.markX, ox + 20);
        EXPECT_EQ(map.markY, oy);
    }
}

TEST(MapPaint, EdgeIsConfirmedByTwoFixesBeforeTheViewScrolls)
{
    for (const int rotated : {0, 1}) {
        DefaultsKeeper keep;
        CMapWnd::GetProcessDefaults().autoScrollMargin = 50;
        DrawContext context;
        DrawnTrack t(400, 300);
        CMapWnd& map = *t.map;
        map.viewHeightM = 1000.0;
        if (rotated)
            map.SetOrientation(4, 0.0);
        t.Push(10.0, 55.0);
        t.Redraw();
        const double widthDeg = map.widthDeg;
        const int y = static_cast<int>(map.originY);
        double lon, lat;
        Under(map, static_cast<int>(map.mapArea.right) - 30, y, lon, lat);
        t.Push(lon, lat);
        EXPECT_EQ(t.DrawNew(), 0) << rotated; // in the margin: the view wants a rebuild
        EXPECT_EQ(map.pendingEdgeSide, 1);
        EXPECT_EQ(map.pendingEdgeCode, 0);
        // The view rebuilds: not yet confirmed, no scroll.
        t.Redraw();
        EXPECT_DOUBLE_EQ(map.centreLon, 10.0) << rotated;
        Under(map, static_cast<int>(map.mapArea.right) - 20, y, lon, lat);
        t.Push(lon, lat);
        t.DrawNew();
        EXPECT_EQ(map.pendingEdgeCode, -1);
        t.Redraw();
        EXPECT_EQ(map.pendingEdgeCode, 0);
        if (rotated)
            EXPECT_NEAR(map.centreLon - 10.0, widthDeg / 2.0, 1e-6 * widthDeg) << "half a width on";
        else
            EXPECT_DOUBLE_EQ(map.centreLon, lon);
    }
}

TEST(MapPaint, MarksHideOutsideTheViewWithoutAutoScroll)
{
    DrawContext context;
    DrawnTrack t;
    CMapWnd& map = *t.map;
    map.viewHeightM = 400.0;
    map.gpsMarkSymbol = 1;
    t.Push(10.0, 55.0);
    t.Redraw();
    t.Push(10.0001, 55.0);
    ASSERT_EQ(t.DrawNew(), 1);
    EXPECT_EQ(map.markSaved, 1);
    map.SetAutoScroll(0);
    t.Push(11.0, 55.0); // far east of the view
    EXPECT_EQ(t.DrawNew(), 1);
    EXPECT_EQ(map.markSaved, 0);
    EXPECT_DOUBLE_EQ(map.centreLon, 10.0);
    t.Push(10.0002, 55.0);
    EXPECT_EQ(t.DrawNew(), 1);
    EXPECT_EQ(map.markSaved, 1);
    // With auto-scroll on, a fix outside asks for a rebuild instead.
    map.SetAutoScroll(1);
    t.Push(11.0, 55.0);
    EXPECT_EQ(t.DrawNew(), 0);
}

TEST(MapPaint, HeadingUpRotatesAndRebuildsForEveryFix)
{
    DrawContext context;
    DrawnTrack t;
    CMapWnd& map = *t.map;
    t.Push(10.0, 55.0);
    t.Redraw();
    map.SetOrientation(1, 0.0);
    t.Push(10.0001, 55.0);
    EXPECT_EQ(t.DrawNew(), 0);
    EXPECT_EQ(map.orientation, 1);
}

TEST(MapPaint, BackgroundLayersAndFlags)
{
    DrawContext context;
    context.flags.push_back({"F1", 0, 2.0, 2.0});
    context.style.markColour = 0x00FF00;
    DrawnTrack t(400, 300);
    CMapWnd& map = *t.map;
    map.viewHeightM = 2.0e6;
    map.surveyAreaColour = 0x00FFFF; // yellow
    map.surveyAreaLons = {-3, 3, 3, -3};
    map.surveyAreaLats = {-3, -3, 3, 3};
    t.Push(0.0, 0.0);
    t.Redraw();
    t.Redraw();
    const QImage& image = map.GetMainImage();
    const int ox = static_cast<int>(map.originX), oy = static_cast<int>(map.originY);
    // The equator and the Greenwich meridian in red through the centre, the
    // graticule in navy, the coast of West Africa in dark red, the survey
    // area filled, the flag's cross in its colour.
    EXPECT_GT(Count(image, QRect(map.mapArea.left + 5, oy - 1, 60, 3), RED), 40);
    EXPECT_GT(Count(image, QRect(ox - 1, map.mapArea.top + 5, 3, 40), RED), 30);
    EXPECT_GT(Count(image, QRect(map.mapArea.left, map.mapArea.top, 390, 290), 0x000080), 100);
    EXPECT_GT(Count(image, QRect(map.mapArea.left, map.mapArea.top, 390, 290), 0x800000), 20);
    int fx, fy;
    map.GeoToScreenClipped(1.0, 1.0, fx, fy, nullptr, 0);
    EXPECT_EQ(image.pixel(fx, fy) & 0xFFFFFF, 0xFFFF00u);
    Exact(map, 2.0, 2.0, fx, fy);
    EXPECT_EQ(image.pixel(fx + 3, fy + 3) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(image.pixel(fx - 3, fy + 3) & 0xFFFFFF, 0x00FF00u);
    EXPECT_TRUE(map.statusTexts[2].empty()) << "no grid beyond 100 km";
    EXPECT_FALSE(map.statusTexts[1].empty());
}

TEST(MapPaint, NorthArrowOnlyWhenRotated)
{
    for (const int orientation : {0, 4}) {
        DrawContext context;
        context.outline = {0, -0.5, 0, 0.5};
        DrawnTrack t(400, 300);
        CMapWnd& map = *t.map;
        map.loggedPositionColour = 0x0000FF;
        map.SetOrientation(orientation, 30.0);
        t.Push(10.0, 55.0);
        t.Redraw();
        const int R = 300 / 5;
        const int red = Count(map.GetMainImage(), QRect(0, 0, 2 * R, 2 * R), RED);
        if (orientation)
            EXPECT_GT(red, 20);
        else
            EXPECT_EQ(red, 0);
    }
}

TEST(MapStatus, TextsInMetresAndFeet)
{
    struct Case
    {
        double metres;
        int feet;
        const char* extent;
        const char* grid;
    };
    const Case cases[] = {
        {1500, 0, "1.5 Km", "GRID:2km"},   {1000, 0, "1000.0 m", "GRID:1000m"}, {5000, 0, "5.0 Km", "GRID:5km"},
        {0.5, 0, "0.5 m", "GRID:0.5m"},    {1000, 1, "3280.8 f", "GRID:3281f"}, {3704, 1, "2.0 mi", "GRID:2mi"},
        {0, 0, "", ""},                    {1000001, 0, "", "GRID:1000km"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CMapWnd::FormatExtentText(c.metres, c.feet), c.extent) << c.metres;
        EXPECT_EQ(CMapWnd::FormatGridText(c.metres, c.feet), c.grid) << c.metres;
    }
    OpenSurvey open;
    CMapWnd map;
    map.SetOrientation(2, 12.0);
    EXPECT_EQ(map.FormatOrientationText(), "Route: NO_PLANNED_ROUTE 12.0\xB0 ");
    map.SetOrientation(4, 7.5);
    EXPECT_EQ(map.FormatOrientationText(), "Head:7.5\xB0 ");
    map.SetOrientation(1, 0.0);
    EXPECT_EQ(map.FormatOrientationText(), "Heading UP ");
}

TEST(MapLayers, RoutesOfUnknownStateHideNoOtherRoute)
{
    OpenSurvey open;
    CSurveyLines& routes = open.survey->m_routes;
    routes.AddRoute("R1", 10.0, 55.0, 10.01, 55.0);
    routes.AddRoute("R2", 10.0, 55.001, 10.01, 55.001);
    routes.AddRoute("R3", 10.0, 55.002, 10.01, 55.002);
    routes.routesByName["R2"].state = 7;
    routes.SetRouteState("R3", 1);
    CMapWnd map;
    ASSERT_EQ(map.RebuildRouteLayer(1), 1);
    std::vector<std::string> names;
    int runIn = 0;
    for (const auto& layer : map.polygonLayers) {
        if (layer->kind == CPolygone::KIND_ACTIVE_RUN_IN) {
            ++runIn;
            EXPECT_EQ(layer->points.front()->penStyle, 2);
            continue;
        }
        ASSERT_EQ(layer->points.size(), 2u); // shorter than the densifying step
        EXPECT_EQ(layer->points.front()->label, layer->points.back()->label);
        EXPECT_EQ(layer->points.front()->hasPen, 1);
        names.push_back(layer->points.front()->label);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"R1", "R3"}));
    EXPECT_EQ(runIn, 1);
    EXPECT_NEAR(map.centreLon, 10.005, 1e-3);
    // Rebuilding replaces the route layers and keeps plan layers.
    map.polygonLayers.push_back(std::make_unique<CPolygone>(CPolygone::KIND_PLAN));
    map.RebuildRouteLayer(0);
    EXPECT_EQ(map.polygonLayers.size(), 4u);
    map.RemoveLayers(CPolygone::KIND_PLAN);
    EXPECT_EQ(map.polygonLayers.size(), 3u);
}

TEST(MapLayers, PlanPointsWithoutPenTakeTheDefaultPen)
{
    DrawContext context;
    DrawnTrack t(400, 300);
    CMapWnd& map = *t.map;
    map.viewHeightM = 1000.0;
    map.userMapColour = 0x00FF00;
    t.Push(10.0, 55.0);
    t.Redraw();
    auto layer = std::make_unique<CPolygone>(CPolygone::KIND_PLAN);
    const double d = 0.001;
    CGpsPoint& a = layer->Add(10.0 - 2 * d, 55.0);
    CGpsPoint& b = layer->Add(10.0, 55.0);
    b.hasPen = 1;
    b.penColour = 0x0000FF;
    layer->Add(10.0 + 2 * d, 55.0);
    (void)a;
    map.polygonLayers.push_back(std::move(layer));
    t.Redraw();
    int x1, x2, x3, y;
    Exact(map, 10.0 - 2 * d, 55.0, x1, y);
    Exact(map, 10.0, 55.0, x2, y);
    Exact(map, 10.0 + 2 * d, 55.0, x3, y);
    EXPECT_EQ(t.At((x1 + x2) / 2, y), RED);
    EXPECT_EQ(t.At((x2 + x3) / 2, y), 0x00FF00u);
}

TEST(MapAutoLogging, EnteringAndLeavingPostStartAndStopOnce)
{
    for (const int source : {0, 1}) {
        DrawContext context;
        DrawnTrack t;
        context.survey = t.open.survey;
        CMapWnd& map = *t.map;
        map.autoLogEnabled = 1;
        map.autoLogSource = source;
        map.autoLogResetInterpolator = 1;
        map.surveyAreaLons = {9.9, 10.1, 10.1, 9.9};
        map.surveyAreaLats = {54.9, 54.9, 55.1, 55.1};
        // Fish positions follow the fix: the extra values start after the two channels.
        auto push = [&](double lon, double lat) {
            t.Push(lon, lat, {lon, lat});
            t.DrawNew();
        };
        map.plotFishPosition = 0;
        push(9.0, 55.0);
        push(10.0, 55.0);
        push(10.01, 55.0); // still pending: not posted again
        QCoreApplication::processEvents();
        push(10.02, 55.0);
        push(11.0, 55.0);
        push(11.1, 55.0);
        QCoreApplication::processEvents();
        push(11.2, 55.0);
        QCoreApplication::processEvents();
        ASSERT_EQ(context.logging.size(), 2u) << source;
        EXPECT_EQ(context.logging[0], std::make_pair(1, source == 0 ? 1 : 0)) << "the fish never resets the engine";
        EXPECT_EQ(context.logging[1], std::make_pair(0, 0));
    }
}

TEST(MapAutoLogging, AnAreaAcrossThe180thMeridianLogsOnBothSidesOfIt)
{
    DrawContext context;
    DrawnTrack t;
    context.survey = t.open.survey;
    CMapWnd& map = *t.map;
    map.autoLogEnabled = 1;
    map.surveyAreaLons = {179.99, -179.99, -179.99, 179.99};
    map.surveyAreaLats = {-45.01, -45.01, -44.99, -44.99};
    // Eastbound along 45 S: out, in on the east side, in on the west side, out.
    const struct
    {
        double lon;
        size_t requests;
    } track[] = {{179.985, 0}, {179.996, 1}, {-179.996, 1}, {-179.991, 1}, {-179.985, 2}};
    for (const auto& at : track) {
        t.Push(at.lon, -45.0);
        t.DrawNew();
        QCoreApplication::processEvents();
        EXPECT_EQ(context.logging.size(), at.requests) << at.lon;
    }
    ASSERT_EQ(context.logging.size(), 2u);
    EXPECT_EQ(context.logging[0].first, 1);
    EXPECT_EQ(context.logging[1].first, 0);
}

// Plan and route files of Windows origin carry their labels in Windows-1252,
// flag names are typed in as UTF-8: both draw the same letters.
TEST(MapLayers, LabelsAndFlagNamesOfEitherEncodingDrawTheSameLetters)
{
    auto draw = [](const std::string& label, const std::string& flagName) {
        DrawContext context;
        context.flags = {{flagName, 0, 10.0005, 55.0005}};
        DrawnTrack t(400, 300);
        t.map->viewHeightM = 1000.0;
        t.Push(10.0, 55.0);
        auto layer = std::make_unique<CPolygone>(CPolygone::KIND_PLAN);
        layer->Add(9.999, 54.999).label = label;
        layer->Add(10.001, 54.999);
        t.map->polygonLayers.push_back(std::move(layer));
        t.Redraw();
        return t.map->GetMainImage().copy();
    };
    const QImage windows = draw("S\xFC" "d", "\xC4nde");
    const QImage utf8 = draw("S\xC3\xBC" "d", "\xC3\x84nde");
    EXPECT_TRUE(windows == utf8);
    EXPECT_FALSE(windows == draw("S?d", "?nde"));
}

namespace {
class CRecordingDevice : public CPlotDevice
{
public:
    CRecordingDevice() : CPlotDevice("MAG", 1) {}
    int StartLogging() override { return ++starts, 1; }
    int StopLogging() override { return ++stops, 1; }
    int starts = 0, stops = 0;
};
} // namespace

TEST(MapAutoLogging, TheProgramsOwnStartAndStopRunOnceAndNeverInPlayback)
{
    OpenSurvey open;
    auto* device = new CRecordingDevice;
    open.survey->AddDevice(device);
    CMapContext program;
    program.RunAutoLogging(1, 1);
    program.RunAutoLogging(1, 1);
    EXPECT_TRUE(open.survey->IsLogging());
    EXPECT_EQ(device->starts, 1);
    program.RunAutoLogging(0, 0);
    program.RunAutoLogging(0, 0);
    EXPECT_FALSE(open.survey->IsLogging());
    EXPECT_EQ(device->stops, 1);

    open.survey->m_playback.store(1);
    program.RunAutoLogging(1, 0);
    EXPECT_FALSE(open.survey->IsLogging());
    EXPECT_EQ(device->starts, 1);
    open.survey->m_playback.store(0);
}

// A survey with routes replayed into the map fix by fix, the way the view
// draws it, with all four plots: the picture as the operator sees it.
// VARNOK_MAP_PNG names a file to keep it in.
TEST(MapPaint, ReplayedSurveyWithRoutesAndPlots)
{
    DrawContext context;
    context.outline = {0, 1, 0, -1, -0.3, -0.5, 0, 1, 0.3, -0.5, 0, 1, -0.3, -0.5, 0.3, -0.5};
    DrawnTrack t(800, 600, 400);
    CMapWnd& map = *t.map;
    CSurveyLines& routes = t.open.survey->m_routes;
    const double dLat = 40.0 / 111319.49, dLon = 1.0 / (111319.49 * std::cos(55.0 * CMapWnd::DEG_TO_RAD));
    for (int i = 0; i < 6; ++i)
        routes.AddRoute("L" + std::to_string(10 + i), 10.0 - 400 * dLon, 55.0 + i * dLat, 10.0 + 400 * dLon,
                        55.0 + i * dLat);
    routes.SetRouteState("L10", 2);
    routes.SetRouteState("L11", 2);
    routes.SetRouteState("L12", 1);
    context.flags.push_back({"WRECK", 0, 10.0 + 100 * dLon, 55.0 + 3.5 * dLat});
    context.style.markColour = 0x008000;
    map.viewHeightM = 1100.0;
    map.gpsMarkSymbol = 1;
    map.gpsMarkColour = 0x000000;
    map.plotFishPosition = 1;
    map.surveyAreaLons = {10.0 - 450 * dLon, 10.0 + 450 * dLon, 10.0 + 450 * dLon, 10.0 - 450 * dLon};
    map.surveyAreaLats = {55.0 - dLat, 55.0 - dLat, 55.0 + 6 * dLat, 55.0 + 6 * dLat};
    map.averageWindow = 300.0;
    map.stackScale = 2.0;
    map.gradientLimit = 0.05;
    map.maxAmplitude = 8.0;
    map.valueStep = 5.0;
    map.valueDistance = 150.0;
    map.valueDigits = 1;
    map.positionMode = 2;
    map.loggedPositionMode = 2;
    for (int p = 0; p < CMapWnd::PLOT_COUNT; ++p) {
        map.plotAtFish[p] = p == CMapWnd::PLOT_STACK ? 0 : 1;
        map.plotFormulas[p].enabled = 1;
    }
    ASSERT_EQ(map.RebuildRouteLayer(0), 1);
    map.centreLon = 10.0;
    map.centreLat = 55.0 + 2.5 * dLat;
    map.recentreRequest = 0;
    map.centreOnFirstFix = 0;
    map.SetAutoScroll(0);
    // Three lines sailed at 10 m/s, a magnetic anomaly by the second; the
    // fish 30 m behind the boat. Extra values: the fish position, then the
    // plot values (the map smooths them itself).
    int full = 0;
    for (int line = 0; line < 3; ++line)
        for (int k = 0; k <= 80; ++k) {
            const double east = line % 2 ? 400 - 10 * k : -400 + 10 * k, north = line * 40.0;
            const double lon = 10.0 + east * dLon, lat = 55.0 + north / 111319.49;
            const double back = line % 2 ? 30 : -30;
            const double v = 100.0 + 25.0 * std::exp(-std::pow((east - 50) / 60.0, 2) - std::pow((north - 40) / 50.0, 2));
            t.Push(lon, lat, {lon + back * dLon, lat, M, M, M, M, M, M, M, v, v, v, v});
            map.GetRing()->GetSlot(map.newestIndex)->logging = line > 0 ? 1 : 0;
            if (!t.DrawNew()) {
                ++full;
                t.Redraw();
            }
        }
    EXPECT_LE(full, 3) << "fix by fix, not rebuilt";
    if (const char* path = std::getenv("VARNOK_MAP_PNG"))
        t.window.save(path);
    const QRect all(0, 0, 800, 600);
    EXPECT_GT(Count(t.window, all, 0x0000FF), 100) << "planned routes";
    EXPECT_GT(Count(t.window, all, 0x808080), 100) << "done routes";
    EXPECT_GT(Count(t.window, all, 0xFF0000), 100) << "active route, logged track, positive plots";
    EXPECT_GT(Count(t.window, all, 0x008000), 10) << "fish and flag";
    EXPECT_EQ(map.markSaved, 1);
    // The whole picture rebuilt keeps what the fixes drew.
    t.Redraw();
    EXPECT_GT(Count(t.window, all, 0x0000FF), 100);
    EXPECT_EQ(map.markSaved, 1);
}

// A late UI thread: a crossing while the request of the crossing before still
// waits asks nothing, and the first fix after that request ran asks again.
TEST(MapPaint, ACrossingWhileALoggingRequestWaitsIsAskedForByTheNextFix)
{
    DrawContext context;
    DrawnTrack t(300, 200, 64);
    context.survey = t.open.survey;
    CMapWnd& map = *t.map;
    map.autoLogEnabled = 1;
    map.surveyAreaLons = {9.99, 10.005, 10.005, 9.99};
    map.surveyAreaLats = {54.99, 54.99, 55.01, 55.01};
    auto fix = [&](double lon) {
        t.Push(lon, 55.0);
        if (!t.DrawNew())
            t.Redraw();
    };
    auto starts = [&] {
        std::vector<int> s;
        for (const auto& request : context.logging)
            s.push_back(request.first);
        return s;
    };
    fix(10.0);  // in: the start is posted
    fix(10.01); // out before it ran
    fix(10.02);
    EXPECT_EQ(map.autoLogPending.load(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(starts(), std::vector<int>{1});
    EXPECT_EQ(t.open.survey->IsLogging(), 1);
    fix(10.02); // still out, now logging: the stop is asked for
    QCoreApplication::processEvents();
    EXPECT_EQ(starts(), (std::vector<int>{1, 0}));
    EXPECT_EQ(t.open.survey->IsLogging(), 0);
    EXPECT_EQ(map.autoLogPending.load(), 0);
}

// The drawing thread draws fix by fix while the UI thread invalidates the
// picture, rebuilds the route layers and runs the posted logging requests.
TEST(MapPaint, DrawingThreadAndUiThreadShareTheMap)
{
    DrawContext context;
    DrawnTrack t(300, 200, 64);
    context.survey = t.open.survey;
    CMapWnd& map = *t.map;
    t.open.survey->m_routes.AddRoute("A1", 10.0, 55.0, 10.01, 55.0);
    map.autoLogEnabled = 1;
    map.surveyAreaLons = {9.99, 10.005, 10.005, 9.99};
    map.surveyAreaLats = {54.99, 54.99, 55.01, 55.01};
    t.Push(10.0, 55.0);
    t.Redraw();
    std::atomic<bool> done{false};
    std::atomic<bool> caughtUp{true};
    std::thread drawing([&] {
        for (int i = 0; i < 400; ++i) {
            // Into or out of the area: the request of the last crossing has run
            // first. While one waits, later fixes leave it alone, however late
            // the UI thread is, and the first fix after it asks again.
            if (i % 50 == 0) {
                caughtUp = WaitUntil([&] { return !map.autoLogPending.load(); }, 30000) && caughtUp;
            }
            std::lock_guard lock(t.view.drawLock);
            t.Push(10.0 + (i % 100) * 0.0001, 55.0);
            if (!t.DrawNew())
                t.Redraw();
        }
        done = true;
    });
    while (!done) {
        map.InvalidateLayers();
        map.RebuildRouteLayer(0);
        QCoreApplication::processEvents();
    }
    drawing.join();
    ASSERT_TRUE(caughtUp);
    ASSERT_TRUE(WaitUntil(
        [&] {
            QCoreApplication::processEvents();
            return !map.autoLogPending.load();
        },
        30000));
    // In, out, in, out ...: every crossing started or stopped logging once.
    std::vector<int> starts;
    for (const auto& request : context.logging)
        starts.push_back(request.first);
    EXPECT_EQ(starts, (std::vector<int>{1, 0, 1, 0, 1, 0, 1, 0}));
}
