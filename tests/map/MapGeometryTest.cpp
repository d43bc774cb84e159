/*
 * Checks the map window's projection, scale, grid, commands and dragging against reference values
 * or numbers worked out by hand. Tests write centre and extent fields of a CMapWnd straight away,
 * and the derived scale follows when SetMapArea or UpdateScale runs, so that call has to come
 * before a screen position is asked for. Commands take another path: QueueOperation holds one
 * operation and RunPendingOperation carries it out and asks the attached view for a redraw. Views
 * and survey contexts are handed over by address, so each must be detached before it dies.
 */
#include "MapTestSupport.h"

#include "map/MapViewLink.h"
#include "map/MapWnd.h"
#include "map/OrthographicProjection.h"
#include "platform/NumberText.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

using namespace maptest;

namespace {

// Radius of the sphere in metres, the same as +R in the PROJ call, so that unit-disc results can
// be compared with its metres.
constexpr double R = 6378137.0;

// A map whose area is w x h pixels at the origin.
void SetArea(CMapWnd& map, int w, int h) { map.SetMapArea({0, 0, w, h}); }

// A view that counts redraw requests. The other overrides do nothing or report failure, except
// that the window counts as alive and a document as present.
struct CountingView : CMapViewLink
{
    int redraws = 0;
    // Handed out by reference, so the view has to outlive whoever holds the lock.
    std::recursive_mutex drawLock;
    void RedrawView() override { ++redraws; }
    std::recursive_mutex& GetDrawLock() override { return drawLock; }
    bool IsWindowAlive() const override { return true; }
    bool HasDocument() const override { return true; }
    void SetDocumentTitle(const std::string&) override {}
    void CloseFrame() override {}
    bool GetScreenRect(WndRect&) const override { return false; }
    bool GetFramePlacement(WindowPlacementRecord&) const override { return false; }
    bool ApplyFramePlacement(const WindowPlacementRecord&) override { return false; }
};

} // namespace

// Reference values from PROJ: proj +proj=ortho +R=6378137 +lon_0 +lat_0.
TEST(MapProjection, MatchesTheOrthographicReference)
{
    struct Case
    {
        // Angles are in degrees, east and north in metres from the tangent point.
        double lon0, lat0, lon, lat, east, north;
    };
    const Case cases[] = {
        {10, 55, 10.01, 55.02, 638.184021, 2226.435391},
        {10, 55, 12, 53, 133960.275568, -220678.360010},
        {-70, -33, -60, -40, 848433.953151, -817727.026697},
        {0, 0, 90, 0, 6378137.0, 0.0},
        {0, 0, 45, 45, 3189068.5, 4510023.924037},
        {170, 10, -175, 12, 1614709.751490, 259508.000076},
        {0, 89, 100, 80, 1090725.665445, 301917.803335},
    };
    for (const Case& c : cases) {
        double x = 0, y = 0;
        ASSERT_EQ(ProjectOrthographic(c.lon0, c.lat0, c.lon, c.lat, x, y, 0, 0.0, 1.0), 0);
        // x comes back as 180 times the unit-disc east value and y as -90 times the north value.
        // For the point 45, 45 seen from 0, 0 the east value is cos 45 * sin 45 = 0.5, so x is 90
        // and R * 90 / 180 gives 3189068.5 m.
        EXPECT_NEAR(R * x / 180.0, c.east, 1e-5) << c.lon << " " << c.lat;
        EXPECT_NEAR(-R * y / 90.0, c.north, 1e-5) << c.lon << " " << c.lat;
        if (std::hypot(c.east, c.north) >= R)
            continue; // the rim itself lies off the disc for the inverse
        double lon = 0, lat = 0;
        // The inverse takes plain unit-disc values, so both scalings, and the sign of y, are
        // undone first. It returns radians, hence the factor 57.2957... below.
        ASSERT_EQ(UnprojectOrthographic(c.lon0, c.lat0, x / 180.0, y / -90.0, lon, lat, 0, 0.0, 1.0), 0);
        // The remainder makes longitudes a full turn apart count as equal: 185 against -175
        // differs by 360, which leaves 0.
        EXPECT_NEAR(std::remainder(lon * 57.29577951308232 - c.lon, 360.0), 0.0, 1e-9);
        EXPECT_NEAR(lat * 57.29577951308232, c.lat, 1e-9);
    }
    // The rim of the disc projects; beyond it is the far side.
    double x = 7, y = 7;
    EXPECT_EQ(ProjectOrthographic(0, 0, 90, 0, x, y, 0, 0.0, 1.0), 0);
    // A thousandth of a degree past the rim is already refused with -3, while exactly 90 degrees
    // away, the pole included, is accepted.
    EXPECT_EQ(ProjectOrthographic(0, 0, 90.001, 0, x, y, 0, 0.0, 1.0), -3);
    EXPECT_EQ(ProjectOrthographic(0, 0, 0, -90.0, x, y, 0, 0.0, 1.0), 0);
}

TEST(MapProjection, RotatedViewTurnsTheScreenAndBack)
{
    CMapWnd map;
    SetArea(map, 400, 400);
    map.centreLon = 10;
    map.centreLat = 55;
    double px = 0, py = 0;
    // The area is 400 pixels wide and the point lies on the centre meridian, so its column is 400
    // / 2 = 200.
    ASSERT_EQ(map.GeoToScreenExact(10.0, 55.001, px, py), 1);
    EXPECT_NEAR(px, 200.0, 1e-9);
    EXPECT_LT(py, 200.0); // north is up
    map.SetOrientation(3, 90.0);
    ASSERT_EQ(map.GeoToScreenExact(10.0, 55.001, px, py), 1);
    EXPECT_LT(px, 200.0); // heading 90 up: north lies to the left
    EXPECT_NEAR(py, 200.0, 1e-6);
    // ScreenToGeo takes whole pixels, so rounding costs up to half a pixel. That is why the
    // tolerances here are far wider than those of the projection test.
    ASSERT_EQ(map.ScreenToGeo(static_cast<int>(std::lround(px)), static_cast<int>(std::lround(py))), 1);
    EXPECT_NEAR(map.cursorLon, 10.0, 1e-3);
    EXPECT_NEAR(map.cursorLat, 55.001, 1e-4);
    // Off the globe nothing changes.
    map.viewWidthM = map.viewHeightM = CMapWnd::LARGEST_EXTENT;
    // The extents were written directly; without this call the old scale would still apply and the
    // corner would lie on the globe.
    map.UpdateScale();
    // A marker value: it must survive the failing call below.
    map.cursorLon = 1.5;
    EXPECT_EQ(map.ScreenToGeo(0, 0), 0);
    EXPECT_EQ(map.cursorLon, 1.5);
}

TEST(MapGeometry, ScaleExtentsAndAzimuths)
{
    CMapWnd map;
    map.viewHeightM = 1000.0;
    SetArea(map, 2000, 1000);
    // The width follows from the height and the shape of the area: 1000 m * 2000 / 1000 pixels =
    // 2000 m.
    EXPECT_DOUBLE_EQ(map.viewWidthM, 2000.0);
    // The scale is half the area's width in pixels, 1000, over the view width in degrees.
    EXPECT_DOUBLE_EQ(map.scaleX, 1000.0 / (2000.0 / CMapWnd::METRES_PER_DEGREE));
    // An empty area keeps the scale.
    const double scale = map.scaleX;
    // With a width of 0 pixels a recomputed scale would be useless for later divisions, so the
    // last good one has to stay.
    map.SetMapArea({0, 0, 0, 500});
    map.UpdateScale();
    EXPECT_EQ(map.scaleX, scale);

    EXPECT_EQ(CMapWnd::IsValidWidthM(0.05), 0);
    // The lower limit itself is a valid width.
    EXPECT_EQ(CMapWnd::IsValidWidthM(0.1), 1);
    EXPECT_EQ(CMapWnd::IsValidWidthM(2.1e7), 0);

    struct Az
    {
        double in, out;
    };
    // Values from 0 to 360 stay as they are, 360 included. Others move by whole turns until they
    // just enter that range, so 720 stops at 360 and -360 stops at 0.
    for (const Az& a : {Az{-90, 270}, Az{720, 360}, Az{360, 360}, Az{-360, 0}, Az{45, 45}, Az{361, 1}}) {
        map.SetOrientation(3, a.in);
        EXPECT_DOUBLE_EQ(map.rotationDeg, a.out) << a.in;
    }
    // A huge azimuth from a file comes back at once.
    map.SetOrientation(4, 1e300);
    // Taking 360 off 1e300 leaves the same double, so a loop of subtractions would never end. Just
    // the range is checked, since no meaningful angle is left.
    EXPECT_GE(map.rotationDeg, 0.0);
    EXPECT_LE(map.rotationDeg, 360.0);
    // Orientation 0 ignores the azimuth passed with it.
    map.SetOrientation(0, 30);
    EXPECT_EQ(map.rotationDeg, 0.0);
    // rotationSin is -1 with no rotation, so it is not the plain sine of rotationDeg and must not
    // be used as such.
    EXPECT_EQ(map.rotationSin, -1.0);
}

TEST(MapGeometry, ClippedScreenCodes)
{
    CMapWnd map;
    map.keepAspect = 0;
    map.viewWidthM = map.viewHeightM = 1000.0;
    SetArea(map, 200, 100);
    int px = 0, py = 0, side = 9;
    // Return codes: 0 inside, -1 off to the left or right, -2 off above, -3 off on both axes or
    // not on the visible half of the globe. Side is 1 past the right edge and -1 past the left
    // edge or above.
    EXPECT_EQ(map.GeoToScreenClipped(0, 0, px, py, &side, 0), 0);
    EXPECT_EQ(px, 100);
    EXPECT_EQ(py, 50);
    EXPECT_EQ(side, 0);
    // The window spans x = 180 sin(lon) up to widthDeg: lon widthDeg / pi near the centre.
    const double widthDeg = map.widthDeg / M_PI;
    EXPECT_EQ(map.GeoToScreenClipped(widthDeg * 1.1, 0, px, py, &side, 0), -1);
    EXPECT_EQ(side, 1);
    EXPECT_EQ(map.GeoToScreenClipped(-widthDeg * 1.1, 0, px, py, &side, 0), -1);
    EXPECT_EQ(side, -1);
    EXPECT_EQ(map.GeoToScreenClipped(0, map.heightDeg, px, py, &side, 0), -2);
    EXPECT_EQ(side, -1);
    EXPECT_EQ(map.GeoToScreenClipped(widthDeg * 1.1, -map.heightDeg, px, py, &side, 0), -3);
    EXPECT_EQ(side, 1);
    // Longitude 180 is the far side of the globe seen from 0, so there is no screen position to
    // compare with the edges.
    EXPECT_EQ(map.GeoToScreenClipped(180, 0, px, py, &side, 0), -3);
    // The margin pulls the edge in.
    EXPECT_EQ(map.GeoToScreenClipped(widthDeg * 0.9, 0, px, py, &side, 0), 0);
    // At 0.9 of the half width the point is at column 100 + 90 = 190, inside 200 but beyond 200 -
    // 20 = 180.
    EXPECT_EQ(map.GeoToScreenClipped(widthDeg * 0.9, 0, px, py, &side, 20), -1);
}

TEST(MapGeometry, GridSteps)
{
    struct Case
    {
        double width, height;
        int feet;
        double step;
    };
    // A step of -1 means no grid. One side of 200 km still gets a grid when the other is 100 km. A
    // limit belongs to the finer step: 5000 m gives 500, 5001 gives 1000. In feet mode the steps
    // are round in feet or nautical miles: 30.48 m is 100 ft, 0.1524 m is half a foot, and 92601
    // m, just over 50 nautical miles, gives 10 of them, 18520 m.
    const Case cases[] = {
        {150000, 120000, 0, -1},  {600, 400, 0, 50},  {600, 400, 1, 30.48}, {100000, 200000, 0, 10000},
        {5000, 6000, 0, 500},     {5001, 6000, 0, 1000}, {8, 8, 0, 0.5},   {3, 3, 1, 0.1524},
        {92601, 92601, 1, 18520},
    };
    for (const Case& c : cases) {
        // Installs itself as the survey context for one case and removes itself again. It is
        // declared before the map, so it is still there when the map is destroyed.
        struct Units : CSurveyContext
        {
            int feet;
            explicit Units(int f) : feet(f) { SetSurveyContext(this); }
            ~Units() override { SetSurveyContext(nullptr); }
            SurveySettings GetSettings() const override
            {
                SurveySettings s;
                s.surveyUnits = feet;
                return s;
            }
        } units(c.feet);
        CMapWnd map;
        map.viewWidthM = c.width;
        map.viewHeightM = c.height;
        map.UpdateGridStep();
        EXPECT_DOUBLE_EQ(map.gridStep, c.step) << c.width << " " << c.height << " " << c.feet;
    }
}

TEST(MapGeometry, PanningClampsAtThePoleAndWrapsTheDateLine)
{
    CMapWnd map;
    map.centreLat = 89.9;
    // A negative step moves north: 89.9 + 1 would be 90.9, which is held at 90.
    map.PanLatitude(-1.0);
    EXPECT_EQ(map.centreLat, 90.0);
    map.centreLon = 179.5;
    map.PanLongitude(1.0);
    // A positive step moves east: 180.5 becomes -179.5.
    EXPECT_DOUBLE_EQ(map.centreLon, -179.5);
    map.PanLongitude(1e12); // a nonsense step still returns
    EXPECT_GE(map.centreLon, -180.0);
    EXPECT_LE(map.centreLon, 180.0);
}

TEST(MapCommands, ZoomLimitsAndModifiers)
{
    struct Case
    {
        int (CMapWnd::*op)();
        double width;
        bool ctrl;
        double want;
    };
    // Zooming doubles or halves the extent, and with Ctrl the XY zooms use a factor of 1.1
    // instead. Results are held to the limits: 0.15 halved is 0.075 and becomes 0.1.
    const Case cases[] = {
        {&CMapWnd::ZoomInX, 0.15, false, 0.1},
        {&CMapWnd::ZoomInX, 1000, false, 500},
        {&CMapWnd::ZoomOutX, 1.5e7, false, CMapWnd::LARGEST_EXTENT},
        {&CMapWnd::ZoomOutXY, 1000, true, 1100},
        {&CMapWnd::ZoomOutXY, 1000, false, 2000},
        {&CMapWnd::ZoomInXY, 1100, true, 1000},
        {&CMapWnd::ZoomOutX, 1000, true, 2000}, // Ctrl only softens the XY zooms
    };
    for (const Case& c : cases) {
        CMapWnd map;
        CountingView view;
        map.SetView(&view);
        map.keepAspect = 0;
        map.viewWidthM = c.width;
        map.viewHeightM = c.width;
        ASSERT_TRUE(map.QueueOperation(c.op, c.ctrl, false));
        EXPECT_FALSE(map.QueueOperation(&CMapWnd::PanNorth, false, false)); // one at a time
        // Cleared so that the 1 found after the run is known to come from the operation.
        map.recentreRequest = 0;
        EXPECT_EQ(map.RunPendingOperation(), 1);
        EXPECT_NEAR(map.viewWidthM, c.want, 1e-9) << c.width;
        EXPECT_EQ(map.recentreRequest, 1);
        EXPECT_EQ(view.redraws, 1);
        // The slot was emptied by the first run, so nothing is carried out twice.
        EXPECT_EQ(map.RunPendingOperation(), 0);
        // The view is declared after the map and so is destroyed first; the map must not keep its
        // address.
        map.SetView(nullptr);
    }
}

TEST(MapCommands, CentreAtMouseAndFits)
{
    CMapWnd map;
    map.centreLon = 5;
    map.centreLat = 5;
    EXPECT_EQ(map.CentreAtMouse(), 1); // the mouse has not moved: 0, 0
    EXPECT_EQ(map.centreLon, 0.0);
    EXPECT_EQ(map.centreLat, 0.0);
    map.mouseLat = 90.0;
    // The pole is refused as a centre.
    EXPECT_EQ(map.CentreAtMouse(), 0);
    map.mouseLat = 10;
    map.mouseLon = 20;
    map.keepAspect = 0;
    map.viewWidthM = map.viewHeightM = 1000;
    map.ctrlDown = 1;
    EXPECT_EQ(map.CentreAtMouse(), 1);
    EXPECT_EQ(map.centreLat, 10.0);
    // With Ctrl held, centring also zooms in by the small factor.
    EXPECT_NEAR(map.viewWidthM, 1000 / 1.1, 1e-9);

    EXPECT_EQ(map.FitActiveRoute(), 0); // no survey
    OpenSurvey open;
    EXPECT_EQ(map.FitActiveRoute(), 0);
    EXPECT_EQ(map.FitAllRoutes(), 0);
    // The failed fits have left the centre where the mouse put it.
    EXPECT_EQ(map.centreLon, 20.0);
    // A route straight north leaves no east-west span: the view keeps a width it can divide by.
    CSurveyLines lines;
    lines.AddRoute("N1", 10.0, 55.0, 10.0, 55.01);
    // State 1 marks the route that FitActiveRoute looks for.
    lines.routesByName.at("N1").state = 1;
    open.survey->LockedCopyLines(lines);
    EXPECT_EQ(map.FitActiveRoute(), 1);
    EXPECT_NEAR(map.centreLat, 55.005, 1e-9);
    EXPECT_EQ(map.viewWidthM, CMapWnd::SMALLEST_EXTENT);
    // The route spans 0.01 degrees of latitude, about 1113 m, and the view is made twice as high.
    EXPECT_NEAR(map.viewHeightM, 2 * 1113.0, 10.0);
    EXPECT_TRUE(std::isfinite(map.scaleX));
    EXPECT_EQ(map.FitAllRoutes(), 1);
}

TEST(MapCommands, DragPansEverySecondStepByTwiceTheDistance)
{
    CMapWnd map;
    map.keepAspect = 0;
    map.viewWidthM = map.viewHeightM = 1000;
    SetArea(map, 200, 200);
    map.ClearDragHistory();
    const double lon0 = map.centreLon;
    std::vector<double> centres;
    for (int step = 0; step < 11; ++step) {
        map.Drag(100 + 2 * step, 100);
        centres.push_back(map.centreLon);
    }
    // The first five calls just fill the position history; the sixth is the first that can pan.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(centres[i], lon0) << i;
    // Each pan moves by twice the distance of the two oldest positions
    // (2 pixels; a pixel is 1 / (scaleX pi) degrees near the tangent point).
    const double pan = -2.0 * 2.0 / (map.scaleX * M_PI);
    double expected = lon0;
    for (int i = 5; i < 11; ++i) {
        if ((i - 5) % 2 == 0)
            expected += pan;
        EXPECT_NEAR(centres[i], expected, std::fabs(pan) * 1e-3) << i;
    }
    // Rotating drag: a degree every step.
    CMapWnd rot;
    SetArea(rot, 200, 200);
    rot.SetOrientation(4, 10.0);
    for (int step = 0; step < 8; ++step)
        rot.Drag(100 - step, 100);
    // Of the eight calls five fill the history and three turn the map: 10 - 3 = 7.
    EXPECT_DOUBLE_EQ(rot.rotationDeg, 7.0);
}

TEST(MapGeometry, GridLinesAndCornerTexts)
{
    CMapWnd map;
    map.keepAspect = 0;
    map.viewWidthM = 600;
    map.viewHeightM = 400;
    map.centreLon = 10;
    map.centreLat = 0;
    SetArea(map, 400, 400);
    map.UpdateGridStep();
    ASSERT_EQ(map.gridStep, 50.0);
    QImage image(400, 400, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        p.setPen(Qt::black);
        map.DrawCoordinateGrid(p);
    }
    // Vertical lines every 50 m east and west of the centre column.
    int px = 0, py = 0;
    // The centre is on the equator, where a degree of longitude has its full length, so 50 m can
    // be turned into degrees with METRES_PER_DEGREE alone.
    ASSERT_EQ(map.GeoToScreen(10 + 50 / CMapWnd::METRES_PER_DEGREE, 0, px, py), 1);
    // About 52 pixels: 50 m * pi * 200 pixels / 600 m.
    const int spacing = px - 200;
    EXPECT_GT(spacing, 5);
    std::vector<int> columns;
    for (int x = 0; x < 400; ++x)
        if (image.pixelColor(x, 10) == Qt::black)
            columns.push_back(x);
    ASSERT_GE(columns.size(), 5u);
    EXPECT_NE(std::find(columns.begin(), columns.end(), 200), columns.end());
    EXPECT_NE(std::find(columns.begin(), columns.end(), 200 + spacing), columns.end());
    EXPECT_NE(std::find(columns.begin(), columns.end(), 200 - spacing), columns.end());
    // No grid above 100 km.
    map.plotGrid = 0;
    // The grid is switched off through plotGrid here; extent and step are still those of the first
    // picture.
    QImage blank(400, 400, QImage::Format_RGB32);
    blank.fill(Qt::white);
    {
        QPainter p(&blank);
        map.DrawCoordinateGrid(p);
    }
    // This pixel lies on the centre column, which carried a line before.
    EXPECT_EQ(blank.pixelColor(200, 10), QColor(Qt::white));

    std::string text;
    map.FormatCornerPosition(text, 0);
    // Longitude comes first. The left edge is about 191 m west of 10 degrees, which gives 9.998.
    EXPECT_EQ(text.substr(0, 4), "9.99");
    map.FormatCornerPosition(text, 1);
    EXPECT_GT(map.windowWidthM, 0.0);
    EXPECT_NEAR(map.metresPerPixel, map.windowWidthM / 400, 1e-9);
    // A corner beyond the globe falls back on the stored bounds.
    map.viewWidthM = map.viewHeightM = CMapWnd::LARGEST_EXTENT;
    map.UpdateScale();
    map.PanLatitude(0);
    map.PanLongitude(0);
    map.FormatCornerPosition(text, 0);
    EXPECT_EQ(text, FormatFixed(map.viewLeft, 7) + " " + FormatFixed(map.viewTop, 7));
}
