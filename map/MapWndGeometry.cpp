// The map's view geometry and its zoom, pan, fit and drag commands.
#include "MapWnd.h"

#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "interpolator/geodesy/CoordinateText.h"
#include "interpolator/geodesy/NumericHelpers.h"
#include "map/MapContext.h"
#include "map/MapViewLink.h"
#include "map/OrthographicProjection.h"
#include "platform/NumberText.h"

#include <QPainter>

#include <cmath>
#include <mutex>

namespace {

constexpr double RAD_TO_DEG = 57.29577951308232;

// The view's draw lock when there is a view; nothing otherwise.
std::unique_lock<std::recursive_mutex> LockView(CMapViewLink* view)
{
    return view ? std::unique_lock(view->GetDrawLock()) : std::unique_lock<std::recursive_mutex>();
}

} // namespace

void CMapWnd::SetMapArea(const WndRect& area)
{
    // An empty area is refused before mapArea changes, so the last usable rectangle, origin and
    // scale stay in force together.
    std::lock_guard guard(mapLock);
    if (area.right - area.left <= 0 || area.bottom - area.top <= 0)
        return;
    mapArea = area;
    // The window's middle becomes the pixel on which the view centre is drawn: an area from 0,0 to
    // 800,600 gives the origin 400,300.
    originX = (area.left + area.right) / 2.0;
    originY = (area.top + area.bottom) / 2.0;
    UpdateScale();
}

// Turns the view size in metres into degrees and then into the pixel scales that the projecting
// methods use. Anything that changes viewWidthM, viewHeightM or mapArea has to run this before the
// view bounds are refreshed, since those are built from widthDeg and heightDeg.
void CMapWnd::UpdateScale()
{
    const int w = mapArea.right - mapArea.left;
    const int h = mapArea.bottom - mapArea.top;
    // An empty window (minimised) has no shape to follow: keep the scale.
    if (w <= 0 || h <= 0)
        return;
    if (keepAspect) {
        if (viewWidthM >= LARGEST_EXTENT)
            viewWidthM = LARGEST_EXTENT;
        if (viewHeightM >= LARGEST_EXTENT)
            viewHeightM = LARGEST_EXTENT;
        // Height leads and width follows the window's shape: 3000 m of height in an 800 by 600
        // window gives 4000 m of width. A width set on its own therefore does not last while
        // keepAspect is on.
        viewWidthM = viewHeightM * w / h;
    }
    widthDeg = viewWidthM / METRES_PER_DEGREE;
    heightDeg = viewHeightM / METRES_PER_DEGREE;
    // Projected x carries twice the units of y for the same distance (UnprojectScreen divides by
    // 180 and by 90), so widthDeg spans half the window while heightDeg spans all of it. In an 800
    // by 600 window 4 degrees wide and 3 high, scaleX is 100 and scaleY 200, which makes square
    // pixels.
    scaleX = (w / 2) / widthDeg;
    scaleY = h / heightDeg;
}

int CMapWnd::IsValidWidthM(double m)
{
    return std::fabs(m / METRES_PER_DEGREE) <= 180.0 && m >= SMALLEST_EXTENT ? 1 : 0;
}

int CMapWnd::IsValidHeightM(double m)
{
    return m / METRES_PER_DEGREE <= 180.0 && m >= SMALLEST_EXTENT ? 1 : 0;
}

// Projects with the rotation switched off, whatever the orientation is. The grid relies on this to
// get upright and level lines. On failure px and py keep their old values.
int CMapWnd::GeoToScreen(double lon, double lat, int& px, int& py) const
{
    double x = 0, y = 0;
    if (ProjectOrthographic(centreLon, centreLat, lon, lat, x, y, 0, 0.0, 1.0) != 0)
        return 0;
    px = RoundHalfEven(scaleX * x + originX);
    py = RoundHalfEven(scaleY * y + originY);
    return 1;
}

// Unlike GeoToScreen this applies the current rotation, and it leaves the result unrounded and
// unbounded, so a caller must limit the values before casting them to int.
int CMapWnd::GeoToScreenExact(double lon, double lat, double& px, double& py) const
{
    double x = 0, y = 0;
    if (ProjectOrthographic(centreLon, centreLat, lon, lat, x, y, orientation, rotationSin, rotationCos) != 0)
        return 0;
    px = scaleX * x + originX;
    py = scaleY * y + originY;
    return 1;
}

// Returns 0 for a point inside the view, -1 when it is out sideways, -2 when out vertically and -3
// when out both ways or not projectable. In the last case side stays 0 and px and py are
// untouched; otherwise the pixel is written even for a point outside.
short CMapWnd::GeoToScreenClipped(double lon, double lat, int& px, int& py, int* side, int margin) const
{
    if (side)
        *side = 0;
    double x = 0, y = 0;
    if (ProjectOrthographic(centreLon, centreLat, lon, lat, x, y, orientation, rotationSin, rotationCos) != 0)
        return -3;
    px = RoundHalfEven(scaleX * x + originX);
    py = RoundHalfEven(scaleY * y + originY);
    int code = 0;
    // The margin is in pixels and is converted to projected units: 20 pixels at a scaleX of 100 is
    // 0.2. A positive margin shrinks the accepted area on each edge.
    const double mx = margin / scaleX;
    if (x >= widthDeg - mx) {
        code = -1;
        if (side)
            *side = 1;
    } else if (x <= mx - widthDeg) {
        code = -1;
        if (side)
            *side = -1;
    }
    const double h = heightDeg / 2.0;
    const double my = margin / scaleY;
    if (y >= h - my) {
        // Subtracting lets the two tests add up to -3. The vertical test runs last, so for a point
        // beyond a corner side tells top (-1) or bottom (1), not left or right.
        code -= 2;
        if (side)
            *side = 1;
    } else if (y <= my - h) {
        code -= 2;
        if (side)
            *side = -1;
    }
    return static_cast<short>(code);
}

// Reverses GeoToScreenExact: pixel offsets become fractions of 180 and 90 units, and the angles
// come back in radians. Y is negated because projected y grows downwards like screen rows. On
// failure lon and lat are left as they were.
int CMapWnd::UnprojectScreen(double px, double py, double& lon, double& lat) const
{
    const double X = (px - originX) / (scaleX * 180.0);
    const double Y = -(py - originY) / (scaleY * 90.0);
    double l = 0, p = 0;
    if (UnprojectOrthographic(centreLon, centreLat, X, Y, l, p, orientation, rotationSin, rotationCos) != 0)
        return 0;
    lon = l * RAD_TO_DEG;
    lat = p * RAD_TO_DEG;
    return 1;
}

int CMapWnd::ScreenToGeo(int px, int py)
{
    double lon = 0, lat = 0;
    if (!UnprojectScreen(px, py, lon, lat))
        return 0;
    // Stored after success alone, so a pixel that cannot be unprojected leaves the last good
    // cursor position in place.
    cursorLon = lon;
    cursorLat = lat;
    return 1;
}

namespace {

double WrapLongitude(double lon)
{
    if (lon > 180.0 || lon < -180.0) {
        // Shifting by 180 lets fmod work on a range starting at zero: 190 becomes 370, then 10,
        // then -170. For -190 the remainder is -10, which is raised to 350 and ends as 170.
        // Exactly 180 and -180 never get here and keep their sign.
        lon = std::fmod(lon + 180.0, 360.0);
        if (lon < 0)
            lon += 360.0;
        lon -= 180.0;
    }
    return lon;
}

} // namespace

// Writes the top left position for corner 0 and the bottom right for any other value. The second
// case also refreshes windowWidthM, windowHeightM and metresPerPixel, which scales the route
// labels in DrawLayersAndFlags, so it does more than format text.
void CMapWnd::FormatCornerPosition(std::string& text, int corner)
{
    double lon = 0, lat = 0;
    const bool first = corner == 0;
    if (!UnprojectScreen(first ? mapArea.left : mapArea.right, first ? mapArea.top : mapArea.bottom, lon, lat)) {
        // When the corner cannot be unprojected, the bounds kept by the pan methods stand in for
        // it.
        lat = first ? viewTop : viewBottom;
        lon = first ? viewLeft : viewRight;
    }
    if (!first) {
        const double w = mapArea.right - mapArea.left;
        const double h = mapArea.bottom - mapArea.top;
        double l = 0, p = 0;
        // Measured around 0,0 without rotation, so the size does not depend on where the map is
        // centred. The angles are in radians, and multiplying by the sphere's radius gives metres.
        // If this fails, the earlier sizes remain.
        if (UnprojectOrthographic(0.0, 0.0, w / (scaleX * 180.0), h / (scaleY * 90.0), l, p, 0, 0.0, 1.0) == 0) {
            windowWidthM = std::fabs(l) * SPHERE_RADIUS;
            windowHeightM = std::fabs(p) * SPHERE_RADIUS;
            if (windowWidthM != 0.0 && w > 0)
                metresPerPixel = windowWidthM / w;
        }
    }
    // A corner beyond the 180th meridian is read on the far side of it.
    lon = WrapLongitude(lon);
    const int format = GetMapContext().GetCoordinateFormat();
    // A format other than 0, 1 or 2 leaves the caller's text unchanged.
    if (format == 0)
        text = FormatFixed(lon, 7) + " " + FormatFixed(lat, 7);
    else if (format == 1 || format == 2)
        text = FormatCoordinate(lon, format) + " " + FormatCoordinate(lat, format);
}

void CMapWnd::UpdateGridStep()
{
    struct Row
    {
        double above;
        double step;
    };
    // Rows must run from large to small because the first one exceeded wins. A smaller extent of
    // 7000 m passes over 50000 and 10000, matches 5000 and gets a 1000 m step. The last row
    // catches zero and tiny extents.
    static constexpr Row metres[] = {{50000, 10000}, {10000, 5000}, {5000, 1000}, {1000, 500}, {500, 100},
                                     {100, 50},      {50, 10},      {10, 1},      {-1e300, 0.5}};
    static constexpr Row feet[] = {{92600, 18520}, {18520, 9260}, {9260, 1852},  {1852, 914.4},   {926, 304.8},
                                   {91.44, 30.48}, {15.24, 3.048}, {3.048, 0.3048}, {-1e300, 0.1524}};
    const double b = std::min(viewWidthM, viewHeightM);
    // Written as a negation so that a NaN extent is caught along with one above 100 km. The step
    // of -1 makes DrawCoordinateGrid draw nothing.
    if (!(b <= 100000.0)) {
        gridStep = -1.0;
        return;
    }
    const bool inFeet = GetSurveyContext().GetSettings().surveyUnits == 1;
    for (const Row& r : inFeet ? feet : metres)
        if (b > r.above) {
            gridStep = r.step;
            return;
        }
    gridStep = inFeet ? 0.1524 : 0.5;
}

void CMapWnd::DrawCoordinateGrid(QPainter& painter)
{
    if (!(gridStep > 0.0) || !plotGrid)
        return;
    const int left = mapArea.left, right = mapArea.right, top = mapArea.top, bottom = mapArea.bottom;
    const int cx = static_cast<int>(originX), cy = static_cast<int>(originY);
    painter.drawLine(left, cy, right, cy);
    painter.drawLine(cx, top, cx, bottom);
    const double cosLat = std::cos(centreLat * DEG_TO_RAD);
    // A degree of longitude shrinks with the cosine of the latitude, so more degrees are needed
    // for the same metres: at 60 degrees north the step is twice that at the equator.
    const double lonStep = gridStep / (cosLat * METRES_PER_DEGREE);
    const double latStep = gridStep / METRES_PER_DEGREE;
    constexpr int most = 100;
    int px = 0, py = 0;
    if (std::isfinite(lonStep) && lonStep > 0.0) {
        // Lines go outwards from the centre until one leaves the window or cannot be projected.
        // The cap of 100 in each direction bounds the work when the lines fall close together.
        // GeoToScreen has to come first in the condition, as px is not valid until it succeeds.
        for (int i = 1; i <= most && GeoToScreen(centreLon + i * lonStep, centreLat, px, py) && px < right; ++i)
            painter.drawLine(px, bottom, px, top);
        for (int i = 1; i <= most && GeoToScreen(centreLon - i * lonStep, centreLat, px, py) && px > left; ++i)
            painter.drawLine(px, bottom, px, top);
    }
    for (int i = 1; i <= most && GeoToScreen(centreLon, centreLat - i * latStep, px, py) && py < bottom; ++i)
        painter.drawLine(right, py, left, py);
    for (int i = 1; i <= most && GeoToScreen(centreLon, centreLat + i * latStep, px, py) && py > top; ++i)
        painter.drawLine(right, py, left, py);
}

// A view reaching over a pole is folded back onto the far side: a top edge at 95 degrees is read
// as 85.
void CMapWnd::UpdateLatitudeBounds()
{
    viewTop = centreLat + heightDeg / 2.0;
    viewBottom = centreLat - heightDeg / 2.0;
    if (viewTop > 90.0)
        viewTop = 180.0 - viewTop;
    if (viewBottom < -90.0)
        viewBottom = -180.0 - viewBottom;
}

// A single turn is enough because the centre was wrapped beforehand. For a view across the 180th
// meridian viewLeft ends up greater than viewRight: a centre of 179 with a width of 4 gives 177
// and -179.
void CMapWnd::UpdateLongitudeBounds()
{
    viewLeft = centreLon - widthDeg / 2.0;
    viewRight = centreLon + widthDeg / 2.0;
    if (viewLeft < -180.0)
        viewLeft += 360.0;
    if (viewRight > 180.0)
        viewRight -= 360.0;
}

// A positive d moves the centre south. Callers pass 0 after setting the centre or scale
// themselves, to clamp the latitude, refresh the bounds and drop the rubber bands.
int CMapWnd::PanLatitude(double d)
{
    if (orientation) {
        double x = 0, y = 0;
        // On a turned map the step has to follow the screen's vertical. The shift is projected
        // north up to get its length on screen, then unprojected with the rotation to find the
        // place lying there. If either call fails, the centre stays put.
        if (ProjectOrthographic(centreLon, centreLat, centreLon, centreLat - d, x, y, 0, 0.0, 1.0) == 0) {
            double lon = 0, lat = 0;
            if (UnprojectOrthographic(centreLon, centreLat, 0.0, y / -90.0, lon, lat, orientation, rotationSin,
                                      rotationCos) == 0) {
                centreLon = lon * RAD_TO_DEG;
                centreLat = lat * RAD_TO_DEG;
            }
        }
    } else {
        centreLat -= d;
    }
    centreLat = std::clamp(centreLat, -90.0, 90.0);
    UpdateLatitudeBounds();
    ClearRubberBands();
    return 1;
}

// The sideways counterpart of PanLatitude: a positive d moves the centre east, or towards the
// screen's right on a turned map, and 0 just wraps the longitude and refreshes the bounds.
int CMapWnd::PanLongitude(double d)
{
    if (orientation) {
        double x = 0, y = 0;
        if (ProjectOrthographic(centreLon, centreLat, centreLon + d, centreLat, x, y, 0, 0.0, 1.0) == 0) {
            double lon = 0, lat = 0;
            if (UnprojectOrthographic(centreLon, centreLat, x / 180.0, 0.0, lon, lat, orientation, rotationSin,
                                      rotationCos) == 0) {
                centreLon = lon * RAD_TO_DEG;
                centreLat = lat * RAD_TO_DEG;
            }
        }
    } else {
        centreLon += d;
    }
    centreLon = WrapLongitude(centreLon);
    UpdateLongitudeBounds();
    ClearRubberBands();
    return 1;
}

// Takes shifts in real longitude and latitude, as Drag measures them, so here both projections use
// the rotation and no extra turn is added. A positive dLat moves south. A target that cannot be
// projected leaves the centre where it was.
int CMapWnd::PanBy(double dLon, double dLat)
{
    if (orientation) {
        double x = 0, y = 0;
        if (ProjectOrthographic(centreLon, centreLat, centreLon + dLon, centreLat - dLat, x, y, orientation,
                                rotationSin, rotationCos) == 0) {
            double lon = 0, lat = 0;
            if (UnprojectOrthographic(centreLon, centreLat, x / 180.0, y / -90.0, lon, lat, orientation,
                                      rotationSin, rotationCos) == 0) {
                centreLon = lon * RAD_TO_DEG;
                centreLat = lat * RAD_TO_DEG;
            }
        }
    } else {
        centreLat -= dLat;
        centreLon += dLon;
    }
    centreLat = std::clamp(centreLat, -90.0, 90.0);
    UpdateLatitudeBounds();
    centreLon = WrapLongitude(centreLon);
    UpdateLongitudeBounds();
    ClearRubberBands();
    return 1;
}

// Results lie from 0 to 360 with both ends possible: 370 gives 10, -90 gives 270, and 720 gives
// 360 rather than 0.
double CMapWnd::NormaliseAzimuth(double a)
{
    // fmod, not a loop: a huge azimuth from a file must not hang the caller.
    if (!std::isfinite(a))
        return 0.0;
    if (a > 360.0) {
        a = std::fmod(a, 360.0);
        if (a == 0.0)
            a = 360.0;
    } else if (a < 0.0) {
        a = std::fmod(a, 360.0);
        if (a < 0.0)
            a += 360.0;
    }
    return a;
}

// Keeps the azimuth as given in trueAzimuth and the normalised one in rotationDeg. The sine and
// cosine are worked out once here, so projecting a point needs no trigonometry for the turn. The
// callers in ToggleOrientation and Drag hold the view's draw lock.
void CMapWnd::SetOrientation(int mode, double azimuth)
{
    trueAzimuth = azimuth;
    orientation = mode;
    const double a = NormaliseAzimuth(azimuth);
    if (mode != 0) {
        rotationDeg = a;
        rotationSin = std::sin(a * DEG_TO_RAD);
        rotationCos = std::cos(a * DEG_TO_RAD);
    } else {
        rotationDeg = 0.0;
        rotationSin = -1.0;
    }
    // The bitmap mark shows whether north is up.
    if (gpsMarkSymbol == 0 && !markImage.isNull())
        LoadOrientationIndicator();
}

// Any turned mode goes back to 0. From 0 the map turns to the active route's azimuth, and without
// one it stays at 0. The inner block releases the draw lock before the redraw.
void CMapWnd::ToggleOrientation()
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return;
    {
        auto lock = LockView(view);
        if (orientation == 0) {
            double azimuth = 0;
            if (survey->LockedGetActiveRouteAzimuth(azimuth) == 1) {
                orientation = 2;
                rotationDeg = azimuth;
            }
        } else {
            orientation = 0;
        }
        SetOrientation(orientation, rotationDeg);
    }
    InvalidateLayers();
    RedrawView();
}

// ---------------------------------------------------------------- commands

int CMapWnd::FinishCommand()
{
    InvalidateLayers();
    RedrawView();
    return 1;
}

// Shrinks the chosen extents by 2, or by 1.1 when the caller allows it and Ctrl is down, and falls
// back to the minimum extent when the result would be too small. UpdateScale must precede the zero
// pans, which rebuild the bounds from the new degrees.
int CMapWnd::ZoomIn(bool x, bool y, bool ctrlFactor)
{
    std::lock_guard guard(mapLock);
    const double factor = ctrlFactor && ctrlDown.load() ? 1.1 : 2.0;
    if (x) {
        const double w = viewWidthM / factor;
        if (IsValidWidthM(w))
            viewWidthM = w;
        else
            SetMinLongitudeExtent();
    }
    if (y) {
        const double h = viewHeightM / factor;
        if (IsValidHeightM(h))
            viewHeightM = h;
        else
            SetMinLatitudeExtent();
    }
    recentreRequest = 1;
    UpdateScale();
    if (y)
        PanLatitude(0);
    if (x)
        PanLongitude(0);
    return FinishCommand();
}

int CMapWnd::ZoomOut(bool x, bool y, bool ctrlFactor)
{
    std::lock_guard guard(mapLock);
    const double factor = ctrlFactor && ctrlDown.load() ? 1.1 : 2.0;
    if (x) {
        if (IsValidWidthM(viewWidthM * 2.0))
            viewWidthM *= factor;
        else
            SetFullLongitudeExtent();
    }
    if (y) {
        if (IsValidHeightM(viewHeightM * 2.0))
            viewHeightM *= factor;
        else
            SetFullLatitudeExtent();
    }
    recentreRequest = 1;
    UpdateScale();
    if (y)
        PanLatitude(0);
    if (x)
        PanLongitude(0);
    return FinishCommand();
}

int CMapWnd::ZoomInXY() { return ZoomIn(true, true, true); }
int CMapWnd::ZoomInX() { return ZoomIn(true, false, false); }
int CMapWnd::ZoomInY() { return ZoomIn(false, true, false); }
int CMapWnd::ZoomOutXY() { return ZoomOut(true, true, true); }
int CMapWnd::ZoomOutX() { return ZoomOut(true, false, false); }
int CMapWnd::ZoomOutY() { return ZoomOut(false, true, false); }

int CMapWnd::PanNorth()
{
    std::lock_guard guard(mapLock);
    // One step is a twentieth of the view's height. The sign is negative because PanLatitude
    // counts southwards.
    PanLatitude(-heightDeg / 20.0);
    return FinishCommand();
}

int CMapWnd::PanSouth()
{
    std::lock_guard guard(mapLock);
    PanLatitude(heightDeg / 20.0);
    return FinishCommand();
}

int CMapWnd::PanEast()
{
    std::lock_guard guard(mapLock);
    PanLongitude(viewWidthM / METRES_PER_DEGREE / 20.0);
    return FinishCommand();
}

int CMapWnd::PanWest()
{
    std::lock_guard guard(mapLock);
    PanLongitude(-viewWidthM / METRES_PER_DEGREE / 20.0);
    return FinishCommand();
}

// Takes mapLock and may then call a zoom that takes it again, so that lock has to be recursive.
int CMapWnd::CentreAtMouse()
{
    std::lock_guard guard(mapLock);
    // The negated test also turns away NaN, and the command ends without a redraw.
    if (!(mouseLat > -90.0 && mouseLat < 90.0 && mouseLon > -180.0 && mouseLon < 180.0))
        return 0;
    centreLat = mouseLat;
    PanLatitude(0);
    centreLon = mouseLon;
    PanLongitude(0);
    // Ctrl wins over Shift. As ctrlDown is also what ZoomIn reads, this zooms in by 1.1, while the
    // Shift branch zooms out by 2.
    if (ctrlDown.load())
        return ZoomInXY();
    if (shiftDown.load())
        return ZoomOutXY();
    return FinishCommand();
}

namespace {

// A route running straight north-south (or a point) has no span one way:
// the view keeps to extents the scale can divide by.
double FitExtent(double span)
{
    // Doubling leaves room around the route: a 500 m span is shown in a 1000 m view.
    const double m = 2.0 * span;
    if (!std::isfinite(m))
        return CMapWnd::LARGEST_EXTENT;
    return std::clamp(m, CMapWnd::SMALLEST_EXTENT, CMapWnd::LARGEST_EXTENT);
}

} // namespace

int CMapWnd::FitActiveRoute()
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return 0;
    std::lock_guard guard(mapLock);
    double midLon, midLat, length, azimuth, eastWest, northSouth;
    std::string name;
    if (survey->LockedGetActiveRouteMidpoint(midLon, midLat, length, azimuth, eastWest, northSouth, name) != 1)
        return 0;
    centreLon = midLon;
    centreLat = midLat;
    viewWidthM = FitExtent(eastWest);
    viewHeightM = FitExtent(northSouth);
    // The scale comes first because the bounds below are computed from the widthDeg and heightDeg
    // it sets.
    UpdateScale();
    PanLongitude(0);
    UpdateLatitudeBounds();
    return FinishCommand();
}

int CMapWnd::FitAllRoutes()
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return 0;
    std::lock_guard guard(mapLock);
    double midLon, midLat, eastWest, northSouth;
    if (survey->LockedGetBoundingBox(midLon, midLat, eastWest, northSouth) < 0)
        return 0;
    centreLon = midLon;
    centreLat = midLat;
    viewWidthM = FitExtent(eastWest);
    viewHeightM = FitExtent(northSouth);
    UpdateScale();
    PanLongitude(0);
    PanLatitude(0);
    return FinishCommand();
}

// UI thread: the view's draw lock keeps the drawing threads out (it comes
// before mapLock, so mapLock is not taken here).
void CMapWnd::Drag(int x, int y)
{
    dragXs.push_back(x);
    dragYs.push_back(y);
    if (static_cast<int>(dragXs.size()) <= dragHistoryLength)
        return;
    dragXs.pop_front();
    dragYs.pop_front();
    if (orientation == 4) {
        const double step = dragXs.back() < dragXs.front() ? -1.0 : 1.0;
        rotationDeg = NormaliseAzimuth(rotationDeg + step);
        auto lock = LockView(view);
        SetOrientation(4, rotationDeg);
    } else {
        if (dragXs.size() < 2)
            return;
        const int ax = dragXs.front(), ay = dragYs.front();
        dragXs.pop_front();
        dragYs.pop_front();
        const int bx = dragXs.front(), by = dragYs.front();
        double lonA, latA, lonB, latB;
        if (!UnprojectScreen(ax, ay, lonA, latA) || !UnprojectScreen(bx, by, lonB, latB))
            return;
        auto lock = LockView(view);
        // Two positions are used up per move, so the map pans on every second event and the
        // doubled step makes up for the one between. A pointer going from 10.00 to 10.01 degrees
        // east gives -0.02, moving the centre west so the map follows the pointer.
        PanBy(2.0 * (lonA - lonB), 2.0 * (latB - latA));
    }
    FinishCommand();
}

void CMapWnd::ClearDragHistory()
{
    dragXs.clear();
    dragYs.clear();
}

// There is a single slot, and a request is refused until the earlier one has finished. The key
// states are stored after that check, so a refused request cannot change the modifiers of the
// command that is waiting or running.
bool CMapWnd::QueueOperation(Operation op, bool ctrl, bool shift)
{
    std::lock_guard guard(operationLock);
    if (pendingOperation)
        return false;
    ctrlDown.store(ctrl ? 1 : 0);
    shiftDown.store(shift ? 1 : 0);
    pendingOperation = op;
    return true;
}

int CMapWnd::RunPendingOperation()
{
    Operation op = nullptr;
    {
        std::lock_guard guard(operationLock);
        op = pendingOperation;
    }
    if (!op)
        return 0;
    // Runs outside operationLock so that QueueOperation can answer at once during a long command.
    // The slot is cleared afterwards, which is what keeps new requests out until then. A result of
    // 0 can mean an empty slot or a command that did nothing.
    const int result = (this->*op)();
    std::lock_guard guard(operationLock);
    pendingOperation = nullptr;
    return result;
}
