#include "MapDrawSupport.h"

#include "map/Polygone.h"

#include <gtest/gtest.h>

#include <QPointF>

#include <cmath>

using namespace maptest;

namespace {

constexpr double M = MISSING_VALUE;
constexpr QRgb WHITE = 0xFFFFFF, BLACK = 0x000000;

// A map with its surfaces ready over a view of w x h, white, centred at 10 E 55 N.
struct Surfaces
{
    DrawContext context;
    HeadingMap map;
    SizedView view;
    explicit Surfaces(int w = 300, int h = 200, double heightM = 300.0) : view(w, h)
    {
        map.centreLon = 10.0;
        map.centreLat = 55.0;
        map.viewHeightM = heightM;
        map.CheckClientRect(&view);
        EXPECT_EQ(map.PrepareSurfaces(&view), 1);
        const_cast<QImage&>(map.GetMainImage()).fill(Qt::white);
        std::string text;
        map.FormatCornerPosition(text, 1); // measures metresPerPixel
    }
    QImage& Image() { return const_cast<QImage&>(map.GetMainImage()); }
    QRgb At(int x, int y) { return Image().pixel(x, y) & 0xFFFFFF; }
    int CentreX() const { return static_cast<int>(map.originX); }
    int CentreY() const { return static_cast<int>(map.originY); }
};

// Pixels that differ between two images inside a rectangle.
int Differences(const QImage& a, const QImage& b)
{
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += (a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF);
    return n;
}

// Left half white, right half black, a red band across: every inverting
// line crosses all three.
void Pattern(QImage& image)
{
    QPainter p(&image);
    p.fillRect(0, 0, image.width() / 2, image.height(), Qt::white);
    p.fillRect(image.width() / 2, 0, image.width(), image.height(), Qt::black);
    p.fillRect(0, 90, image.width(), 20, QColor(200, 30, 40));
}

} // namespace

// ---------------------------------------------------------------- surfaces and primitives

TEST(MapSurfaces, LayoutFollowsTheWindowAndKeepsTheSurface)
{
    Surfaces s(300, 200);
    const WndRect& a = s.map.mapArea;
    const int inset = s.map.lineHeight + 2;
    EXPECT_GT(s.map.lineHeight, 5);
    EXPECT_EQ(a.left, inset);
    EXPECT_EQ(a.top, inset);
    EXPECT_EQ(a.right, 300 - inset);
    EXPECT_EQ(a.bottom, 200 - inset);
    EXPECT_EQ(s.map.originX, inset + (300 - 2 * inset) / 2);
    // The surface is the configured bitmap, so a resize keeps it.
    const QImage* surface = &s.map.GetMainImage();
    EXPECT_EQ(surface->size(), QSize(400, 300));
    const qint64 key = surface->cacheKey();
    EXPECT_EQ(s.map.CheckClientRect(&s.view), 1);
    s.view.width = 350;
    EXPECT_EQ(s.map.CheckClientRect(&s.view), 0);
    EXPECT_EQ(s.map.surfacesReady.load(), 0);
    s.map.markSaved = 1;
    ASSERT_EQ(s.map.PrepareSurfaces(&s.view), 1);
    EXPECT_EQ(s.map.GetMainImage().cacheKey(), key);
    EXPECT_EQ(s.map.mapArea.right, 350 - inset);
    EXPECT_EQ(s.map.markSaved, 0);
    EXPECT_EQ(s.map.markX, -1);
    // A window larger than the bitmap makes it grow; no window, no surfaces.
    s.view.width = 900;
    s.map.CheckClientRect(&s.view);
    ASSERT_EQ(s.map.PrepareSurfaces(&s.view), 1);
    EXPECT_GE(s.map.GetMainImage().width(), 900);
    EXPECT_EQ(s.map.CheckClientRect(nullptr), 0);
}

TEST(MapSurfaces, TrackPointFollowsTheModeAndTheViewSize)
{
    Surfaces s;
    struct Case
    {
        int mode;
        double width, height;
        int pixels; // 1: (x-1, y) only; 3: x-1..x+1
    };
    const Case cases[] = {{0, 400, 400, 3}, {0, 600, 501, 1}, {0, 600, 400, 3}, {1, 10, 10, 1}, {2, 1e5, 1e5, 3},
                          {3, 10, 10, 0}};
    for (const Case& c : cases) {
        s.Image().fill(Qt::white);
        s.map.positionMode = c.mode;
        s.map.viewWidthM = c.width;
        s.map.viewHeightM = c.height;
        s.map.positionColour = 0x0000FF; // red
        s.map.DrawTrackPoint(50, 60, 0);
        EXPECT_EQ(s.At(49, 60) == 0xFF0000, c.pixels > 0) << c.mode << " " << c.width;
        EXPECT_EQ(s.At(50, 60) == 0xFF0000, c.pixels == 3) << c.mode << " " << c.width;
        EXPECT_EQ(s.At(51, 60) == 0xFF0000, c.pixels == 3) << c.mode << " " << c.width;
    }
    // A logged fix takes the logged mode and colour.
    s.Image().fill(Qt::white);
    s.map.loggedPositionMode = 1;
    s.map.loggedPositionColour = 0x00FF00;
    s.map.DrawTrackPoint(50, 60, 1);
    EXPECT_EQ(s.At(49, 60), 0x00FF00u);
    EXPECT_EQ(s.At(50, 60), WHITE);
}

TEST(MapSurfaces, RubberBandsDrawnTwiceRestoreThePixels)
{
    Surfaces s;
    Pattern(s.Image());
    const QImage before = s.Image().copy();
    s.map.cogEnabled = 1;
    s.map.gpsMarkSymbol = 1;
    s.map.cogLength = 40 * s.map.metresPerPixel + s.map.indicatorRadius * s.map.metresPerPixel;
    s.map.cogTime = 1.0;
    const int x = 150, y = 100;
    struct Case
    {
        int type, display;
        double cog, compass, speed;
    };
    // Solid, dotted and dashed pens, one and two lines.
    const Case cases[] = {{0, 0, 60, 99999, 0}, {0, 0, 60, 200, 0}, {1, 0, 250, 99999, 10}, {1, 1, 100, 30, 10},
                          {0, 2, 99999, 300, 0}};
    for (const Case& c : cases) {
        s.map.cogType = c.type;
        s.map.cogDisplay = c.display;
        s.map.DrawPredictors(x, y, c.cog, c.compass, c.speed, 0);
        EXPECT_GT(Differences(before, s.Image()), 20) << c.type << c.display;
        s.map.DrawPredictors(x, y, c.cog, c.compass, c.speed, 1);
        EXPECT_EQ(Differences(before, s.Image()), 0) << c.type << c.display;
    }
    // The line starts on the mark's rim and points along the course.
    s.map.cogType = 0;
    s.map.cogDisplay = 1;
    s.map.DrawPredictors(x, y, 90, 99999, 0, 0);
    EXPECT_EQ(s.map.cogLine[0], x + s.map.indicatorRadius);
    EXPECT_EQ(s.map.cogLine[1], y);
    EXPECT_NEAR(s.map.cogLine[2], x + s.map.indicatorRadius + 40, 1);
    // The bitmap mark has no predictor, but the recorded line is still erased;
    // "by time" at speed 0 gives no length: erased, nothing new.
    s.map.gpsMarkSymbol = 0;
    s.map.DrawPredictors(x, y, 90, 99999, 0, 0);
    EXPECT_EQ(Differences(before, s.Image()), 0);
    EXPECT_EQ(s.map.cogLine[2], 0);
    s.map.gpsMarkSymbol = 1;
    s.map.DrawPredictors(x, y, 90, 99999, 0, 0);
    s.map.cogType = 1; // also erased with the solid pen it was drawn with
    s.map.DrawPredictors(x, y, 90, 99999, 0, 0);
    EXPECT_EQ(Differences(before, s.Image()), 0);

    // The man-over-board line.
    EXPECT_EQ(s.map.DrawMobLine(0, 20, 30, 280, 170), 1);
    EXPECT_GT(Differences(before, s.Image()), 100);
    EXPECT_EQ(s.map.DrawMobLine(1, 0, 0, 0, 0), 0);
    EXPECT_EQ(Differences(before, s.Image()), 0);
}

TEST(MapSurfaces, MeasureLineShowsOnWhiteAndBlackAndMovesCleanly)
{
    Surfaces s;
    Pattern(s.Image());
    const QImage before = s.Image().copy();
    s.map.SetView(&s.view);
    s.map.measureState = 2;
    // Anchor on the white half, mouse on the black half, on one screen row.
    const int y = s.CentreY() - 20;
    s.map.ScreenToGeo(40, y);
    s.map.measureAnchorLon = s.map.cursorLon;
    s.map.measureAnchorLat = s.map.cursorLat;
    s.map.ScreenToGeo(260, y);
    s.map.mouseLon = s.map.cursorLon;
    s.map.mouseLat = s.map.cursorLat;
    s.map.DrawMeasureLine();
    int onWhite = 0, onBlack = 0;
    for (int x = 40; x <= 260; ++x) {
        onWhite += before.pixel(x, y) == qRgb(255, 255, 255) && s.At(x, y) == BLACK;
        onBlack += before.pixel(x, y) == qRgb(0, 0, 0) && s.At(x, y) == WHITE;
    }
    EXPECT_GT(onWhite, 10);
    EXPECT_GT(onBlack, 10);
    EXPECT_EQ(s.view.shown.size(), QSize(300, 200));
    // Moving the mouse back onto the anchor's row end leaves no trace of the old line.
    s.map.mouseLon = s.map.measureAnchorLon;
    s.map.mouseLat = s.map.measureAnchorLat;
    s.map.DrawMeasureLine();
    EXPECT_LE(Differences(before, s.Image()), 1);
    s.map.SetView(nullptr);
}

TEST(MapSurfaces, ClipSegmentToView)
{
    const WndRect r{0, 0, 100, 100};
    QPoint a, b;
    // Inside: unchanged.
    EXPECT_EQ(CMapWnd::ClipSegmentToView({10, 10}, {90.7, 50}, a, b, r), 1);
    EXPECT_EQ(a, QPoint(10, 10));
    EXPECT_EQ(b, QPoint(90, 50));
    // Far outside to far outside through the area: cut to the circle around it.
    ASSERT_EQ(CMapWnd::ClipSegmentToView({-1e7, -1e7 + 3}, {1e7, 1e7 + 3}, a, b, r), 1);
    const double radius = 100 / std::sqrt(2.0);
    EXPECT_NEAR(std::hypot(a.x() - 50, a.y() - 50), radius, 2);
    EXPECT_NEAR(std::hypot(b.x() - 50, b.y() - 50), radius, 2);
    // Beside the area, and wholly on one side of it.
    EXPECT_EQ(CMapWnd::ClipSegmentToView({-1e7, 1e7}, {1e7 - 300, -1e7 + 600 + 1e5}, a, b, r), 0);
    EXPECT_EQ(CMapWnd::ClipSegmentToView({-50, -10}, {-5, 300}, a, b, r), 0);
    EXPECT_EQ(CMapWnd::ClipSegmentToView({-5e9, 20}, {5e9, 21}, a, b, r), 1); // near horizontal
    EXPECT_EQ(a, QPoint(0, 20));
    EXPECT_EQ(b.x(), 100);
    EXPECT_EQ(CMapWnd::ClipSegmentToView({30, -1e9}, {30, 1e9}, a, b, r), 1); // vertical
    EXPECT_EQ(a, QPoint(30, 0));
    EXPECT_EQ(b, QPoint(30, 100));
    // One end inside: the other is cut on its own side.
    ASSERT_EQ(CMapWnd::ClipSegmentToView({50, 50}, {1e6, 1e6 + 10}, a, b, r), 1);
    EXPECT_EQ(a, QPoint(50, 50));
    EXPECT_NEAR(std::hypot(b.x() - 50, b.y() - 50), radius, 2);
    // An end between the area and the circle stays where it is.
    ASSERT_EQ(CMapWnd::ClipSegmentToView({50, 50}, {103, 52}, a, b, r), 1);
    EXPECT_EQ(b, QPoint(103, 52));
    // Not a number: nothing.
    EXPECT_EQ(CMapWnd::ClipSegmentToView({NAN, 0}, {1, 1}, a, b, r), 0);
}

TEST(MapSurfaces, PointInPolygonCountsTheLowerLatitudeOfAnEdge)
{
    const double lons[] = {0, 10, 10, 0};
    const double lats[] = {0, 0, 10, 10};
    struct Case
    {
        double lon, lat;
        int inside;
    };
    const Case cases[] = {{5, 5, 1}, {15, 5, 0}, {-1, 5, 0}, {5, 0, 1}, {5, 10, 0}, {5, -0.001, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(CMapWnd::PointInPolygon(4, lons, lats, c.lon, c.lat), c.inside) << c.lon << " " << c.lat;
    EXPECT_EQ(CMapWnd::PointInPolygon(0, lons, lats, 5, 5), 0);

    // An area across the 180th meridian holds what lies between its edges on
    // either side of it, however the position's longitude is written.
    const double dateLons[] = {179.99, -179.99, -179.99, 179.99};
    const double dateLats[] = {-45.01, -45.01, -44.99, -44.99};
    const Case across[] = {{179.996, -45, 1}, {-179.99637, -45, 1}, {180, -45, 1},    {-180.004, -45, 1},
                           {179.98, -45, 0},  {-179.98951, -45, 0}, {0, -45, 0},      {179.996, -44.98, 0},
                           {539.996, -45, 1}, {-0.004, -45, 0}};
    for (const Case& c : across)
        EXPECT_EQ(CMapWnd::PointInPolygon(4, dateLons, dateLats, c.lon, c.lat), c.inside) << c.lon << " " << c.lat;
}

// The graticule's 45 S parallel and 180th meridian lie where they belong to
// within a pixel from survey zoom out to a continent, and the corners name
// longitudes within 180 degrees either side.
TEST(MapSurfaces, GraticuleLinesLieOnTheirLatitudeAndLongitudeAtEveryZoom)
{
    for (const double heightM : {300.0, 20000.0, 200000.0, 3000000.0}) {
        for (const double centre : {179.97, -179.999}) {
            Surfaces s(300, 200, heightM);
            s.map.centreLon = centre;
            s.map.centreLat = -45.0;
            s.map.UpdateScale();
            ASSERT_EQ(s.map.DrawGraticule(), 1);
            // Every point of the line within the view has a drawn pixel at most one away.
            auto onLine = [&](double lon, double lat) {
                double x = 0, y = 0;
                const WndRect& area = s.map.mapArea;
                if (!s.map.GeoToScreenExact(lon, lat, x, y) || x < area.left + 2 || x > area.right - 2 ||
                    y < area.top + 2 || y > area.bottom - 2)
                    return -1;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if (s.At(static_cast<int>(std::lround(x)) + dx, static_cast<int>(std::lround(y)) + dy) != WHITE)
                            return 1;
                return 0;
            };
            int probed = 0;
            const double span = heightM * 2.0 / CMapWnd::METRES_PER_DEGREE;
            for (int i = -20; i <= 20; ++i) {
                const int parallel = onLine(centre + i * span / 20.0, -45.0);
                const int meridian = onLine(180.0, -45.0 + i * span / 40.0);
                EXPECT_NE(parallel, 0) << heightM << " m, lon " << centre + i * span / 20.0;
                EXPECT_NE(meridian, 0) << heightM << " m, lat " << -45.0 + i * span / 40.0;
                probed += (parallel == 1) + (meridian == 1);
            }
            EXPECT_GT(probed, 10) << heightM;

            for (const int corner : {0, 1}) {
                std::string text;
                s.map.FormatCornerPosition(text, corner);
                const double lon = std::stod(text);
                EXPECT_LE(std::fabs(lon), 180.0) << heightM << " m: " << text;
                // Still the corner's own meridian, only named the short way round.
                double x = 0, y = 0;
                ASSERT_TRUE(s.map.GeoToScreenExact(lon, std::stod(text.substr(text.find(' '))), x, y));
                EXPECT_NEAR(x, corner ? s.map.mapArea.right : s.map.mapArea.left, 1.0) << text;
            }
        }
    }
}

// ---------------------------------------------------------------- marks

namespace {

// The mark's bow: the pixel half-way out from the centre in the given screen direction.
QRgb Bow(Surfaces& s, int x, int y, int dx, int dy)
{
    const int r = s.map.indicatorRadius;
    return s.At(x + dx * r / 2, y + dy * r / 2);
}

} // namespace

TEST(MapMarks, BowFollowsHeadingMinusRotation)
{
    Surfaces s;
    s.map.gpsMarkSymbol = 1;
    s.map.gpsMarkColour = 0x000000;
    s.map.heading = 90.0;
    const int x = s.CentreX(), y = s.CentreY();
    ASSERT_EQ(s.map.DrawGpsMark(x, y, M, M, M, M, 1, nullptr, nullptr), 1);
    EXPECT_EQ(Bow(s, x, y, 1, 0), BLACK);
    EXPECT_EQ(Bow(s, x, y, 0, -1), WHITE);
    // The map turned by the same 90 degrees: the bow points up; the old mark is gone.
    s.map.SetOrientation(4, 90.0);
    s.map.DrawGpsMark(x, y, M, M, M, M, 1, nullptr, nullptr);
    EXPECT_EQ(Bow(s, x, y, 0, -1), BLACK);
    EXPECT_EQ(Bow(s, x, y, 1, 0), WHITE);
    // Moved elsewhere: the background comes back, but for the track point.
    s.map.DrawGpsMark(60, 60, M, M, M, M, 1, nullptr, nullptr);
    EXPECT_EQ(Bow(s, x, y, 0, -1), WHITE);
    EXPECT_EQ(Bow(s, 60, 60, 0, -1), BLACK);
    s.map.RestoreUnderGpsMark();
    EXPECT_EQ(Bow(s, 60, 60, 0, -1), WHITE);
    EXPECT_EQ(s.map.markSaved, 0);
}

TEST(MapMarks, MarkIsAndedOntoTheMapAndAntiAliased)
{
    Surfaces s;
    s.map.gpsMarkSymbol = 1;
    s.map.gpsMarkColour = 0x0000FF; // red
    const int x = s.CentreX(), y = s.CentreY();
    // Red ANDed onto white is red; onto black it stays black.
    s.map.DrawGpsMark(x, y, M, M, M, M, 1, nullptr, nullptr);
    EXPECT_EQ(Bow(s, x, y, 0, -1), 0xFF0000u);
    s.map.RestoreUnderGpsMark();
    s.Image().fill(Qt::black);
    s.map.DrawGpsMark(x, y, M, M, M, M, 1, nullptr, nullptr);
    EXPECT_EQ(Bow(s, x, y, 0, -1), BLACK);

    // Factor 4: drawn four times larger, then shrunk: the edges blend.
    s.map.RestoreUnderGpsMark();
    s.Image().fill(Qt::white);
    s.map.antiAliasMark = 1;
    s.map.antiAliasFactor = 4;
    s.map.antiAliasWidth = 4;
    s.map.gpsMarkColour = 0x000000;
    s.map.smoothImage = QImage();
    s.map.surfacesReady.store(0);
    s.map.CheckClientRect(&s.view);
    ASSERT_EQ(s.map.PrepareSurfaces(&s.view), 1);
    EXPECT_EQ(s.map.smoothImage.width(), 4 * 2 * s.map.indicatorRadius);
    s.map.heading = 30.0; // a slanting bow: partly covered pixels
    s.map.DrawGpsMark(x, y, M, M, M, M, 1, nullptr, nullptr);
    int grey = 0, dark = 0;
    for (int j = y - s.map.indicatorRadius; j < y; ++j)
        for (int i = x; i < x + s.map.indicatorRadius; ++i) {
            const int v = qRed(s.Image().pixel(i, j));
            grey += v > 20 && v < 235;
            dark += v < 128;
        }
    EXPECT_GT(grey, 10);
    EXPECT_GT(dark, 5);
}

TEST(MapMarks, FishMarkIsAMaskedCopy)
{
    Surfaces s;
    s.Image().fill(QColor(10, 20, 30));
    s.map.DrawFishMark(100, 100, M, M, M, M, nullptr, nullptr);
    EXPECT_EQ(s.At(100 - 8, 100 - 8), 0x0A141Eu); // the image's background is transparent
    EXPECT_EQ(s.At(100 - 3, 100), 0x008000u);     // the fish body
    s.map.RestoreUnderFishMark();
    EXPECT_EQ(s.At(100 - 3, 100), 0x0A141Eu);
}

// ---------------------------------------------------------------- plots

namespace {

// Screen position of a point 'east' metres east of the view centre.
void EastOf(Surfaces& s, double metres, double& lon, double& lat)
{
    lat = s.map.centreLat;
    lon = s.map.centreLon + metres / (6371110.0 * std::cos(lat * CMapWnd::DEG_TO_RAD) * CMapWnd::DEG_TO_RAD);
}

} // namespace

TEST(MapPlots, LateralGradientTrianglePointsToTheHigherValue)
{
    struct Case
    {
        double older, newer;
        bool drawn;
        bool positive; // colour, and the base lies at the older fix
    };
    const Case cases[] = {{10, 12, true, true}, {12, 10, true, false}, {10, 10.5, false, false}};
    for (const Case& c : cases) {
        Surfaces s;
        s.map.gradientLimit = 0.01;
        s.map.positiveColour = 0x0000FF;
        s.map.negativeColour = 0xFF0000;
        double lon1, lat1, lon2, lat2;
        EastOf(s, -50, lon1, lat1);
        EastOf(s, 50, lon2, lat2);
        s.map.DrawLateralGradient(lon1, lat1, lon2, lat2, c.older, c.newer);
        int x1, y1, x2, y2;
        s.map.GeoToScreenClipped(lon1, lat1, x1, y1, nullptr, 0);
        s.map.GeoToScreenClipped(lon2, lat2, x2, y2, nullptr, 0);
        const int half = (x2 - x1) / 2;
        ASSERT_GT(half, 10);
        const QRgb colour = c.positive ? 0xFF0000 : 0x0000FF;
        // The base spans the segment's length across the track at one end.
        const int baseX = c.positive ? x1 : x2;
        const int tipX = c.positive ? x2 : x1;
        if (!c.drawn) {
            EXPECT_EQ(s.At(baseX, y1 - half + 3), WHITE);
            continue;
        }
        EXPECT_EQ(s.At(baseX, y1 - half + 3), colour) << c.older << " " << c.newer;
        EXPECT_EQ(s.At(baseX, y1 + half - 3), colour);
        EXPECT_EQ(s.At(tipX, y1 - half + 3), WHITE);
        EXPECT_EQ(s.At((x1 + x2) / 2, y1), colour);
    }
}

TEST(MapPlots, AmplitudeDotsByRangeOrAverage)
{
    Surfaces s;
    s.map.positiveColour = 0x0000FF;
    s.map.negativeColour = 0xFF0000;
    s.map.useRange = 1;
    s.map.rangeMin = 10;
    s.map.rangeMax = 20;
    struct Case
    {
        int useRange;
        double value, average;
        QRgb dot;
    };
    const Case cases[] = {{1, 15, M, WHITE}, {1, 25, M, 0xFF0000}, {1, 5, M, 0x0000FF},
                          {0, 15, 10, 0xFF0000}, {0, 5, 10, 0x0000FF}, {0, 12, 10, WHITE}, {0, 25, M, WHITE}};
    s.map.maxAmplitude = 4;
    for (const Case& c : cases) {
        s.Image().fill(Qt::white);
        s.map.useRange = c.useRange;
        s.map.DrawAmplitudePlot(s.map.centreLon, s.map.centreLat, c.value, c.average);
        int x, y;
        s.map.GeoToScreenClipped(s.map.centreLon, s.map.centreLat, x, y, nullptr, 0);
        EXPECT_EQ(s.At(x, y), c.dot) << c.useRange << " " << c.value;
    }
}

TEST(MapPlots, StackWiggleBreaksAtAMissingValue)
{
    Surfaces s;
    s.map.stackScale = s.map.metresPerPixel; // one pixel per unit
    s.map.positiveColour = 0x0000FF;
    s.map.negativeColour = 0xFF0000;
    // A track heading east, the stack azimuth 90: offsets point... north or south.
    double lon[4], lat[4];
    for (int i = 0; i < 4; ++i)
        EastOf(s, -150 + 100 * i, lon[i], lat[i]);
    s.map.DrawStackPlot(lon[0], lat[0], 30, 10, 90); // +20 px
    s.map.DrawStackPlot(lon[1], lat[1], 30, 10, 90);
    const int y0 = s.map.stackLastY;
    int cx, cy;
    s.map.GeoToScreenClipped(lon[1], lat[1], cx, cy, nullptr, 0);
    EXPECT_EQ(std::abs(y0 - cy), 20);
    int xa, ya;
    s.map.GeoToScreenClipped(lon[0], lat[0], xa, ya, nullptr, 0);
    EXPECT_EQ(s.At((xa + cx) / 2, y0), 0xFF0000u); // the positive wiggle
    s.map.DrawStackPlot(lon[2], lat[2], M, 10, 90);
    EXPECT_EQ(s.map.stackLastValid, 0);
    s.map.DrawStackPlot(lon[3], lat[3], 30, 10, 90);
    int x2, y2, x3, y3;
    s.map.GeoToScreenClipped(lon[2], lat[2], x2, y2, nullptr, 0);
    s.map.GeoToScreenClipped(lon[3], lat[3], x3, y3, nullptr, 0);
    EXPECT_EQ(s.At((cx + x2) / 2, y0), WHITE); // the gap
    EXPECT_EQ(s.At((x2 + x3) / 2, y0), WHITE);
    // A huge course or azimuth still ends (the side is found with a remainder).
    s.map.stackAzimuth = 1e300;
    s.map.DrawStackPlot(lon[3], lat[3], 30, 10, 1e300);
    s.map.stackAzimuth = -1e18;
    s.map.DrawStackPlot(lon[3], lat[3], 30, 10, 7e17);
}

TEST(MapPlots, ValueLabelSpacing)
{
    Surfaces s;
    s.map.valueStep = 100;
    s.map.valueDistance = 500;
    s.map.valueDigits = 99; // bounded
    double lon, lat;
    EastOf(s, -200, lon, lat);
    ASSERT_EQ(s.map.DrawValueLabel(lon, lat, 1000.0, 1, 1), 1); // the last label, recorded only
    double lon2, lat2;
    EastOf(s, 100, lon2, lat2); // 300 m on
    EXPECT_EQ(s.map.DrawValueLabel(lon2, lat2, 1050.0, 1, 0), 0);
    const QImage before = s.Image().copy();
    EXPECT_EQ(s.map.DrawValueLabel(lon2, lat2, 1150.0, 1, 0), 1);
    EXPECT_GT(Differences(before, s.Image()), 10);
    EXPECT_EQ(s.map.lastLabelValue, 1150.0);
}
