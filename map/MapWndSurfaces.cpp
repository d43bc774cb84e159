// The map's drawing surfaces, their layout, and the primitives the track,
// marks and overlays share: track points, the inverting rubber-band lines,
// segment clipping and the point-in-polygon test.
#include "MapWnd.h"

#include "display/ChartContext.h"
#include "map/MapContext.h"
#include "map/MapDrawing.h"
#include "map/MapSymbols.h"
#include "map/MapViewLink.h"
#include "platform/ui/FontTable.h"

#include <QFontMetrics>

#include <algorithm>
#include <cmath>

using namespace mapdraw;

namespace mapdraw {

// Qt measures dash lengths in pen widths, so the pattern, given in pixels, is divided by the
// width: {7, 3} at width 2 becomes 3.5 and 1.5. Width 0 divides by 1, as Qt draws such a pen one
// pixel wide.
QPen DashedPen(COLORREF c, int width, const double* pattern, int count)
{
    QPen pen(Colour(c));
    pen.setWidth(std::max(0, width));
    pen.setCapStyle(Qt::FlatCap);
    if (pattern && count > 0) {
        const double w = std::max(1, width);
        QList<qreal> dashes;
        for (int i = 0; i < count; ++i)
            dashes.append(pattern[i] / w);
        // Qt wants an even number of entries, so an odd list repeats its last one as the closing
        // gap.
        if (dashes.size() % 2)
            dashes.append(dashes.back());
        pen.setDashPattern(dashes);
    }
    return pen;
}

double FixValue(const SampleRecord* fix, int i)
{
    if (!fix || !fix->values || i < 0 || i >= fix->count)
        return MISSING_VALUE;
    return fix->values[i];
}

} // namespace mapdraw

// Two painters cannot be active on one QImage, so a nested MainPainter borrows the one already
// registered and saves its state. The outermost opens a painter and registers it. Without a
// surface nothing is opened, which is why users test the object first.
MainPainter::MainPainter(CMapWnd& map) : m_map(map)
{
    if (map.mainPainter) {
        m_painter = map.mainPainter;
        m_painter->save();
    } else if (!map.mainImage.isNull()) {
        m_own = std::make_unique<QPainter>(&map.mainImage);
        m_painter = m_own.get();
        map.mainPainter = m_painter;
    }
}

// The owner withdraws the shared pointer before its painter ends; a borrower just restores the
// state saved by the constructor. Nested objects must therefore go before the one that owns the
// painter.
MainPainter::~MainPainter()
{
    if (m_own) {
        m_map.mainPainter = nullptr;
        m_own->end();
    } else if (m_painter) {
        m_painter->restore();
    }
}

namespace {

// Both modes undo themselves when the same line is drawn twice. NOT_XOR inverts fully with a black
// pen, XOR with a white one.
constexpr QPainter::CompositionMode NOT_XOR = QPainter::RasterOp_NotSourceXorDestination;
constexpr QPainter::CompositionMode XOR = QPainter::RasterOp_SourceXorDestination;

bool IsZero(const int* line) { return !line[0] && !line[1] && !line[2] && !line[3]; }

void Clear(int* line) { std::fill(line, line + 4, 0); }

inline QRgb Opaque(COLORREF c)
{
    // COLORREF keeps red in its low byte: 0x0000FF gives qRgb(255, 0, 0).
    return qRgb(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

} // namespace

// ---------------------------------------------------------------- surfaces

int CMapWnd::CheckClientRect(CMapViewLink* window)
{
    // Tells whether the surfaces still fit the window. A changed rectangle is kept in preparedRect
    // for PrepareSurfaces to lay out from, and the ready flag drops. If the rectangle cannot be
    // read, both stay as they were.
    WndRect r;
    if (!window || !window->GetClientRect(r))
        return 0;
    clientRect = r;
    if (surfacesReady.load() && r.left == preparedRect.left && r.top == preparedRect.top &&
        r.right == preparedRect.right && r.bottom == preparedRect.bottom)
        return 1;
    preparedRect = r;
    surfacesReady.store(0);
    return 0;
}

// Works from preparedRect, so CheckClientRect has to run first. The ready flag falls at the start
// and rises at the very end, so each early return leaves the surfaces unready.
int CMapWnd::PrepareSurfaces(CMapViewLink* /*window*/)
{
    surfacesReady.store(0);
    const int clientW = std::max(0, static_cast<int>(preparedRect.right - preparedRect.left));
    const int clientH = std::max(0, static_cast<int>(preparedRect.bottom - preparedRect.top));
    if (clientW <= 0 || clientH <= 0)
        return 0;

    // The main surface is screen-sized once, so a resize only lays out again;
    // a window larger than it (a second monitor) makes it grow.
    int autoSize = 0, w = 1600, h = 1200;
    GetMapContext().GetBitmapSize(autoSize, w, h);
    if (autoSize) {
        const QSize screen = GetChartContext().GetVirtualScreenSize();
        if (screen.width() > 0 && screen.height() > 0) {
            w = screen.width();
            h = screen.height();
        }
    }
    w = std::max(w, clientW);
    h = std::max(h, clientH);
    if (mainImage.isNull() || mainImage.width() < clientW || mainImage.height() < clientH) {
        if (mainPainter)
            return 0; // cannot replace the surface under a running painter
        mainImage = QImage(std::max(1, w), std::max(1, h), QImage::Format_RGB32);
        if (mainImage.isNull())
            return 0;
        mainImage.fill(Qt::white);
    }

    // The size is stored in tenths, so 85 asks for 8.5. The weight drops to a multiple of ten and
    // into 100 to 900: 457 becomes 450.
    QFont font = MakeMappedFont(annotationFontDesc.face, annotationFontDesc.size / 10.0);
    font.setWeight(static_cast<QFont::Weight>(std::clamp(annotationFontDesc.weight / 10 * 10, 100, 900)));
    font.setItalic(annotationFontDesc.italic != 0);
    QFontMetrics metrics(font, &mainImage);
    lineHeight = metrics.height() + metrics.leading();
    charWidth = metrics.maxWidth();

    // Leaves one text line plus two pixels on each side. With lineHeight 16 an 800 by 600 window
    // at 0, 0 gets a map area from 18 to 782 and 18 to 582, with its origin at 400, 300.
    const int inset = lineHeight + 2;
    mapArea = {preparedRect.left + inset, preparedRect.top + inset, preparedRect.right - inset,
               preparedRect.bottom - inset};
    originX = mapArea.left + (mapArea.right - mapArea.left) / 2;
    originY = mapArea.top + (mapArea.bottom - mapArea.top) / 2.0;

    const int side = 2 * indicatorRadius;
    if (markSaveImage.isNull())
        markSaveImage = QImage(side, side, QImage::Format_RGB32);
    if (markImage.isNull())
        LoadOrientationIndicator();
    if (maskImage.isNull())
        maskImage = markImage.copy();
    if (smoothImage.isNull() && antiAliasFactor > 0)
        smoothImage = QImage(side * antiAliasFactor, side * antiAliasFactor, QImage::Format_RGB32);
    // The smoothing image is optional: failing to get it turns antiAliasMark off, whereas a
    // missing image in the later check fails the whole preparation.
    if (smoothImage.isNull() || antiAliasFactor <= 0)
        antiAliasMark = 0;
    if (fishSaveImage.isNull())
        fishSaveImage = QImage(2 * fishRadius, 2 * fishRadius, QImage::Format_RGB32);
    if (fishImage.isNull())
        fishImage = MakeFishImage(2 * fishRadius);
    if (fishMaskImage.isNull()) {
        // White where the fish image shows its background, black elsewhere.
        fishMaskImage = QImage(fishImage.size(), QImage::Format_RGB32);
        const QRgb background = fishImage.pixel(0, 0);
        for (int y = 0; y < fishImage.height(); ++y)
            for (int x = 0; x < fishImage.width(); ++x)
                fishMaskImage.setPixel(x, y, fishImage.pixel(x, y) == background ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    }
    if (markSaveImage.isNull() || markImage.isNull() || maskImage.isNull() || fishSaveImage.isNull() ||
        fishImage.isNull() || fishMaskImage.isNull())
        return 0;

    UpdateScale();
    markSaved = fishSaved = 0;
    markX = markY = fishX = fishY = -1;
    surfacesReady.store(1);
    return 1;
}

int CMapWnd::InvalidateLayers()
{
    std::lock_guard guard(mapLock);
    ClearRubberBands();
    surfacesReady.store(0);
    layersValid.store(0);
    return 1;
}

// Forgets the lines without touching the surface. Call it when the pixels are being replaced;
// otherwise a line still visible would stay on the picture.
void CMapWnd::ClearRubberBands()
{
    Clear(measureLine);
    Clear(mobLine);
    Clear(cogLine);
    Clear(compassLine);
}

// Keeps the address, not ownership: MainPainter objects made later borrow this painter, so it must
// stay alive and active while registered.
void CMapWnd::SelectMainSurface(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing, false);
    mainPainter = &painter;
}

void CMapWnd::FillBackground(QPainter& painter)
{
    const QRect r(0, 0, static_cast<int>(clientRect.right - clientRect.left),
                  static_cast<int>(clientRect.bottom - clientRect.top));
    painter.fillRect(r, Colour(backgroundColour));
    // Nothing drawn before is on the surface any more: the rubber bands
    // would otherwise be "erased" onto the fresh picture.
    ClearRubberBands();
}

void CMapWnd::CopyToContext(QPainter* dc)
{
    if (!dc)
        return;
    const QRect r(static_cast<int>(clientRect.left), static_cast<int>(clientRect.top),
                  static_cast<int>(clientRect.right - clientRect.left),
                  static_cast<int>(clientRect.bottom - clientRect.top));
    dc->drawImage(r.topLeft(), mainImage, r);
}

// ---------------------------------------------------------------- track point

int CMapWnd::DrawTrackPoint(int x, int y, int logged)
{
    int mode = logged ? loggedPositionMode : positionMode;
    const QRgb c = Opaque(logged ? loggedPositionColour : positionColour);
    if (mode == 3 || mainImage.isNull())
        return 1;
    // Mode 0 picks by the shorter side of the view: 800 by 600 metres gives one pixel, 800 by 400
    // gives three in a row.
    if (mode == 0)
        mode = std::min(viewWidthM, viewHeightM) > 500.0 ? 1 : 2;
    // Writes straight into the 32-bit scan line, which has no bounds check, so points off the
    // surface are dropped here.
    auto put = [&](int px, int py) {
        if (px >= 0 && py >= 0 && px < mainImage.width() && py < mainImage.height())
            reinterpret_cast<QRgb*>(mainImage.scanLine(py))[px] = c;
    };
    if (mode == 1) {
        put(x - 1, y);
    } else {
        put(x, y);
        put(x - 1, y);
        put(x + 1, y);
    }
    return 1;
}

// ---------------------------------------------------------------- rubber bands

void CMapWnd::DrawInvertingLine(QPainter& painter, const int* line, const QPen& pen, int rop)
{
    // The same call repeated removes the line again, provided coordinates, pen and mode are
    // identical. Antialiasing is off because blended edge pixels would not return to their old
    // colour.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setCompositionMode(static_cast<QPainter::CompositionMode>(rop));
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(line[0], line[1], line[2], line[3]);
    painter.restore();
}

int CMapWnd::DrawPredictorLine(int x, int y, int* record, double course, double speed, int eraseOnly,
                               const double* pattern, int count, int width)
{
    // Length in metres: fixed for type 0, speed times time for type 1. Speed 10 and cogTime 6 give
    // about 1852. Other types give 0 and so draw no line.
    const double distance = cogType == 0 ? cogLength : cogType == 1 ? speed * 30.86667 * cogTime : 0.0;
    const QPen pen = pattern && count > 0 ? DashedPen(gpsMarkColour, width, pattern, count)
                                          : SolidPen(gpsMarkColour, width);
    MainPainter p(*this);
    if (!p)
        return 0;
    // The pen of the last drawing is kept per record. Erasing with a pen of another width or
    // pattern would leave stray pixels.
    std::unique_ptr<QPen>& drawnWith = record == compassLine ? compassLinePen : cogLinePen;
    if (!IsZero(record)) {
        DrawInvertingLine(*p, record, drawnWith ? *drawnWith : pen, NOT_XOR);
        Clear(record);
    }
    // Reached after the erase, so switching the predictor off also removes the line on the
    // picture.
    if (!cogEnabled || eraseOnly || gpsMarkSymbol == 0)
        return 0;
    if (std::fabs(metresPerPixel) < 0.00001)
        return 0;
    // The line starts at the rim of the mark, so the radius comes off its length: 1852 metres at
    // 10 metres per pixel and radius 16 leave 169.2 pixels. The negated test also stops NaN.
    const double length = distance / metresPerPixel - indicatorRadius;
    if (!(length > 0.0) || !std::isfinite(course))
        return 0;
    // Courses run clockwise from the top and screen y grows downwards, so course 90 starts at x +
    // indicatorRadius, y.
    const double a = course * DEG_TO_RAD;
    const double sx = x + indicatorRadius * std::sin(a);
    const double sy = y - indicatorRadius * std::cos(a);
    const int line[4] = {static_cast<int>(sx), static_cast<int>(sy), static_cast<int>(sx + length * std::sin(a)),
                         static_cast<int>(sy - length * std::cos(a))};
    DrawInvertingLine(*p, line, pen, NOT_XOR);
    std::copy(line, line + 4, record);
    drawnWith = std::make_unique<QPen>(pen);
    return 1;
}

void CMapWnd::DrawPredictors(int x, int y, double cog, double compass, double speed, int eraseOnly)
{
    static constexpr double dashes[2] = {7, 3};
    static constexpr double dots[2] = {2, 5};
    const double* timePattern = cogType == 1 ? dashes : nullptr;
    const int timeCount = cogType == 1 ? 2 : 0;
    const bool hasCog = cog != 99999.0;
    const bool hasCompass = compass != 99999.0;
    switch (cogDisplay) {
    case 0:
        if (hasCog) {
            // With both lines shown the course line is dotted to tell it from the compass line;
            // alone it takes the normal pattern.
            if (hasCompass)
                DrawPredictorLine(x, y, cogLine, cog, speed, eraseOnly, dots, 2, 2);
            else
                DrawPredictorLine(x, y, cogLine, cog, speed, eraseOnly, timePattern, timeCount, 2);
        }
        if (!hasCompass)
            return;
        DrawPredictorLine(x, y, compassLine, compass, speed, eraseOnly, timePattern, timeCount, 2);
        break;
    case 1:
        if (hasCog)
            DrawPredictorLine(x, y, cogLine, cog, speed, eraseOnly, timePattern, timeCount, 2);
        break;
    case 2:
        if (hasCompass)
            DrawPredictorLine(x, y, compassLine, compass, speed, eraseOnly, timePattern, timeCount, 2);
        break;
    default:
        break;
    }
}

int CMapWnd::DrawMobLine(int eraseOnly, int x1, int y1, int x2, int y2)
{
    static constexpr double dashes[2] = {7, 3};
    const QPen pen = DashedPen(0x000000, 3, dashes, 2);
    MainPainter p(*this);
    if (!p)
        return 0;
    if (!IsZero(mobLine)) {
        DrawInvertingLine(*p, mobLine, pen, NOT_XOR);
        Clear(mobLine);
    }
    if (eraseOnly)
        return 0;
    const int line[4] = {x1, y1, x2, y2};
    DrawInvertingLine(*p, line, pen, NOT_XOR);
    std::copy(line, line + 4, mobLine);
    return 1;
}

namespace {

// XOR with the black of the measure pen would change nothing: a white pen
// inverts every pixel it crosses, on white and black alike.
QPen MeasurePen()
{
    QPen pen(Qt::white);
    pen.setWidth(0);
    pen.setStyle(Qt::DotLine);
    return pen;
}

} // namespace

void CMapWnd::ToggleMeasureLine(QPainter& painter)
{
    // Draws the recorded line once more and keeps the record: a visible line vanishes, an erased
    // one returns.
    if (!IsZero(measureLine))
        DrawInvertingLine(painter, measureLine, MeasurePen(), XOR);
}

void CMapWnd::DrawMeasureLine()
{
    if (measureState != 2)
        return;
    // Both outlive the locked block so that ShowPicture runs after mapLock is released, with its
    // own copy of the pixels.
    QImage picture;
    CMapViewLink* window = nullptr;
    {
        std::lock_guard guard(mapLock);
        if (!surfacesReady.load() || mainImage.isNull())
            return;
        int ax = 0, ay = 0, bx = 0, by = 0;
        if (GeoToScreenClipped(measureAnchorLon, measureAnchorLat, ax, ay, nullptr, 0) == -3 ||
            GeoToScreenClipped(mouseLon, mouseLat, bx, by, nullptr, 0) == -3)
            return;
        const int line[4] = {ax, ay, bx, by};
        if (!std::equal(line, line + 4, measureLine)) {
            MainPainter p(*this);
            if (!p)
                return;
            ToggleMeasureLine(*p);
            DrawInvertingLine(*p, line, MeasurePen(), XOR);
            std::copy(line, line + 4, measureLine);
        }
        window = view;
        if (window)
            picture = mainImage.copy(static_cast<int>(clientRect.left), static_cast<int>(clientRect.top),
                                     static_cast<int>(clientRect.right - clientRect.left),
                                     static_cast<int>(clientRect.bottom - clientRect.top));
    }
    if (window)
        window->ShowPicture(picture);
}

// ---------------------------------------------------------------- geometry helpers

int CMapWnd::ClipSegmentToView(const QPointF& a, const QPointF& b, QPoint& outA, QPoint& outB, const WndRect& rect)
{
    // Truncation of a coordinate past the int range is undefined: such a point
    // is far outside any view anyway.
    auto trunc = [](double v) { return static_cast<double>(static_cast<long long>(std::clamp(v, -1e15, 1e15))); };
    if (!std::isfinite(a.x()) || !std::isfinite(a.y()) || !std::isfinite(b.x()) || !std::isfinite(b.y()))
        return 0;
    double ax = trunc(a.x()), ay = trunc(a.y()), bx = trunc(b.x()), by = trunc(b.y());
    const double left = rect.left, right = rect.right, top = rect.top, bottom = rect.bottom;
    auto inside = [&](double x, double y) { return x >= left && x <= right && y >= top && y <= bottom; };
    auto put = [&](double x1, double y1, double x2, double y2) {
        outA = QPoint(static_cast<int>(x1), static_cast<int>(y1));
        outB = QPoint(static_cast<int>(x2), static_cast<int>(y2));
    };
    if (inside(ax, ay) && inside(bx, by)) {
        put(ax, ay, bx, by);
        return 1;
    }
    if ((ax < left && bx < left) || (ax > right && bx > right) || (ay > bottom && by > bottom) ||
        (ay < top && by < top))
        return 0;
    const double dx = bx - ax, dy = by - ay;
    const double slope = dx != 0.0 ? dy / dx : 0.0;
    // Vertical or nearly so: x stays and y is clamped. In a 0 to 100 area, (50, -20) to (50, 300)
    // becomes (50, 0) to (50, 100).
    if (dx == 0.0 || std::fabs(slope) >= 100000.0) {
        auto onEdge = [&](double& y) { y = std::clamp(y, top, bottom); };
        onEdge(ay);
        onEdge(by);
        put(ax, ay, bx, by);
        return 1;
    }
    if (dy == 0.0 || std::fabs(slope) <= 0.000001) {
        auto onEdge = [&](double& x) { x = std::clamp(x, left, right); };
        onEdge(ax);
        onEdge(bx);
        put(ax, ay, bx, by);
        return 1;
    }
    // Cut to the circle around the area; the clip region does the exact cut.
    // The cut never reaches beyond the segment's own ends.
    const double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0;
    // Half the diagonal of a square on the longer side, so the circle encloses the area: 565.7 for
    // 800 by 600.
    const double radius = std::max(right - left, bottom - top) / std::sqrt(2.0);
    const double fx = ax - cx, fy = ay - cy;
    // Solves |f + t d| = radius for t, with 0 at a and 1 at b. For a 0 to 100 area and (-100,
    // -100) to (200, 200), t is 1/3 and 2/3, which gives (0, 0) and (100, 100). dx is nonzero
    // here, so qa is positive.
    const double qa = dx * dx + dy * dy;
    const double qb = 2.0 * (fx * dx + fy * dy);
    const double qc = fx * fx + fy * fy - radius * radius;
    const double disc = qb * qb - 4.0 * qa * qc;
    if (disc < 0.0)
        return 0;
    const double root = std::sqrt(disc);
    const double t1 = (-qb - root) / (2.0 * qa);
    const double t2 = (-qb + root) / (2.0 * qa);
    if (t2 < 0.0 || t1 > 1.0)
        return 0;
    const double s = std::max(t1, 0.0), e = std::min(t2, 1.0);
    put(ax + s * dx, ay + s * dy, ax + e * dx, ay + e * dy);
    return 1;
}

// Casts a ray east from the position and flips the answer at each edge crossed, so an odd count
// means inside. The outline may be left open: j starts at the last vertex and closes it.
int CMapWnd::PointInPolygon(int n, const double* lons, const double* lats, double lon, double lat)
{
    if (n <= 0 || !lons || !lats)
        return 0;
    // Each edge takes the short way round, as the map draws it: an area across
    // the 180th meridian has its longitudes made continuous from the first
    // vertex, and the position is taken to the turn of the globe nearest it.
    std::vector<double> x(static_cast<size_t>(n));
    x[0] = lons[0];
    double west = x[0], east = x[0];
    for (int i = 1; i < n; ++i) {
        // From 179 to -179 the remainder is +2, so the vertex becomes 181.
        x[i] = x[i - 1] + std::remainder(lons[i] - lons[i - 1], 360.0);
        west = std::min(west, x[i]);
        east = std::max(east, x[i]);
    }
    // With that outline spanning 179 to 181, a position at -179.5 moves to 180.5.
    lon += 360.0 * std::round(((west + east) / 2.0 - lon) / 360.0);
    int inside = 0;
    for (int i = 0, j = n - 1; i < n; j = i++) {
        const double yi = lats[i], yj = lats[j];
        // Half-open ranges keep a vertex from counting twice where the outline passes through it,
        // and skip level edges, so yj - yi cannot be zero.
        if ((yi <= lat && lat < yj) || (yj <= lat && lat < yi)) {
            const double cut = x[i] + (lat - yi) * (x[j] - x[i]) / (yj - yi);
            if (lon < cut)
                inside = !inside;
        }
    }
    return inside;
}
