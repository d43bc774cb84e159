// What the map draws on top of its background: the GPS and fish marks and
// the on-track plots.
#include "MapWnd.h"

#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "interpolator/geodesy/Geodesy.h"
#include "map/MapContext.h"
#include "map/MapDrawing.h"
#include "map/MapSymbols.h"
#include "platform/ui/FontTable.h"

#include <QFontMetrics>
#include <QPolygon>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace mapdraw;

namespace {

// GetMarkHeading and GetSurveyCourses turn this value, like 99999.0, into a course of 0.
constexpr double NO_HEADING = 9999.0;

// All four edges count as inside, so a point exactly on right or bottom is accepted.
bool Inside(const WndRect& r, int x, int y) { return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom; }

} // namespace

// Without a survey, or when the heading is either marker value or not finite, the result is 0, so
// the mark is drawn unturned instead of at a meaningless angle.
double CMapWnd::GetMarkHeading()
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return 0.0;
    const double h = survey->GetGpsAndGyroHeading(nullptr, nullptr);
    return h == NO_HEADING || h == 99999.0 || !std::isfinite(h) ? 0.0 : h;
}

// Both outputs are set on every path. The GPS course falls back to 0, while the gyro value is
// passed on as it came, so a caller has to test compass for 99999.0 before using it.
void CMapWnd::GetSurveyCourses(double& cog, double& compass)
{
    cog = 0.0;
    compass = 99999.0;
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return;
    double gps = 99999.0, gyro = 99999.0;
    survey->GetGpsAndGyroHeading(&gps, &gyro);
    cog = gps == NO_HEADING || gps == 99999.0 ? 0.0 : gps;
    compass = gyro;
}

void CMapWnd::LoadOrientationIndicator()
{
    // The side of 2 * indicatorRadius must match what SaveSquare and RestoreSquare use, because
    // ComposeMark takes its radius from the image width.
    markImage = MakeOrientationIndicator(2 * indicatorRadius, orientation != 0);
    maskImage = markImage.copy();
}

// ---------------------------------------------------------------- outlines

void CMapWnd::DrawVehicleOutline(int table, QPainter& painter, int r, double angle)
{
    if (table < 1 || table > 4)
        return;
    const std::vector<double> t = GetMapContext().GetVehicleOutline(table);
    // Outline coordinates are fractions of r with y pointing up, and angle turns clockwise. The
    // point (0, 1) lands at the top centre (r, 0) for angle 0 and swings to the right edge for 90.
    const double a = angle * DEG_TO_RAD;
    const double c = std::cos(a), s = std::sin(a);
    auto px = [&](double x, double y) { return static_cast<int>(r + r * (x * c + y * s)); };
    auto py = [&](double x, double y) { return static_cast<int>(r + r * (x * s - y * c)); };
    // Each segment takes four numbers, x and y of both ends. The i + 3 bound drops an incomplete
    // group at the end of the table.
    for (size_t i = 0; i + 3 < t.size(); i += 4)
        painter.drawLine(px(t[i], t[i + 1]), py(t[i], t[i + 1]), px(t[i + 2], t[i + 3]), py(t[i + 2], t[i + 3]));
}

// Draws the outline k times larger and shrinks it. With k = 4 and r = 16 a 128 pixel square
// becomes 32 pixels. The caller's large image has to cover 2 * k * r each way, since copy() fills
// whatever lies beyond an image with zero pixels.
void CMapWnd::DrawVehicleOutlineSmooth(int k, QImage& large, int table, QPainter& target, int r, double angle)
{
    if (k <= 0 || large.isNull())
        return;
    large.fill(Qt::white);
    {
        QPainter p(&large);
        // The target's pen is used at the enlarged size, so its line ends up about k times thinner
        // after the reduction. That is why RenderGpsMark picks a separate width for this case.
        p.setPen(target.pen());
        DrawVehicleOutline(table, p, k * r, angle);
    }
    // Area averaging stands in for the halftone stretch.
    const QImage small = large.copy(0, 0, 2 * k * r, 2 * k * r)
                             .scaled(2 * r, 2 * r, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    target.drawImage(0, 0, small);
}

void CMapWnd::RenderGpsMark(double angle)
{
    // With symbol 0 markImage keeps what it holds, such as the picture from
    // LoadOrientationIndicator, and is not turned with the heading.
    if (gpsMarkSymbol == 0)
        return;
    const int side = 2 * indicatorRadius;
    if (markImage.size() != QSize(side, side))
        markImage = QImage(side, side, QImage::Format_RGB32);
    // White is the neutral value for the AND in ComposeMark, so only the outline's own pixels
    // change the map.
    markImage.fill(Qt::white);
    {
        QPainter p(&markImage);
        p.setPen(SolidPen(gpsMarkColour, antiAliasMark ? antiAliasWidth : gpsMarkWidth));
        if (antiAliasMark && !smoothImage.isNull())
            DrawVehicleOutlineSmooth(antiAliasFactor, smoothImage, gpsMarkSymbol, p, indicatorRadius, angle);
        else
            DrawVehicleOutline(gpsMarkSymbol, p, indicatorRadius, angle);
    }
    maskImage = markImage.copy();
}

// ---------------------------------------------------------------- squares

void CMapWnd::SaveSquare(QImage& save, int x, int y, int r)
{
    // The square may reach past the image border. copy() still returns the full size, and
    // RestoreSquare skips the pixels that lie outside, so no clipping is needed here. Save and
    // restore must be given the same centre and radius.
    save = mainImage.copy(x - r, y - r, 2 * r, 2 * r);
}

void CMapWnd::RestoreSquare(const QImage& save, int x, int y, int r)
{
    const int x0 = x - r, y0 = y - r;
    for (int j = 0; j < save.height(); ++j) {
        const int py = y0 + j;
        if (py < 0 || py >= mainImage.height())
            continue;
        // The row pointers are read as QRgb, so both images must hold 32 bits per pixel.
        auto* dst = reinterpret_cast<QRgb*>(mainImage.scanLine(py));
        const auto* src = reinterpret_cast<const QRgb*>(save.constScanLine(j));
        for (int i = 0; i < save.width(); ++i) {
            const int px = x0 + i;
            if (px >= 0 && px < mainImage.width())
                dst[px] = src[i];
        }
    }
}

// The mark ANDed onto the map: its white leaves the map as it is.
void CMapWnd::ComposeMark(const QImage& image, int x, int y)
{
    const int r = image.width() / 2;
    const int x0 = x - r, y0 = y - r;
    for (int j = 0; j < image.height(); ++j) {
        const int py = y0 + j;
        if (py < 0 || py >= mainImage.height())
            continue;
        auto* dst = reinterpret_cast<QRgb*>(mainImage.scanLine(py));
        const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(j));
        for (int i = 0; i < image.width(); ++i) {
            const int px = x0 + i;
            // A white source pixel keeps the map pixel and a black one gives black. Other colours
            // mix with what is below: pure red over pure green becomes black. The OR keeps the
            // result opaque.
            if (px >= 0 && px < mainImage.width())
                dst[px] = (dst[px] & src[i]) | 0xFF000000u;
        }
    }
}

// The fish through its mask: its background stays transparent.
void CMapWnd::ComposeFish(int x, int y)
{
    // The mask is read with the fish image's row and column numbers, so it must be at least as
    // large as fishImage. A mask pixel with red 0 lets the fish through.
    const int x0 = x - fishRadius, y0 = y - fishRadius;
    for (int j = 0; j < fishImage.height(); ++j) {
        const int py = y0 + j;
        if (py < 0 || py >= mainImage.height())
            continue;
        auto* dst = reinterpret_cast<QRgb*>(mainImage.scanLine(py));
        const auto* src = reinterpret_cast<const QRgb*>(fishImage.constScanLine(j));
        const auto* mask = reinterpret_cast<const QRgb*>(fishMaskImage.constScanLine(j));
        for (int i = 0; i < fishImage.width(); ++i) {
            const int px = x0 + i;
            if (px >= 0 && px < mainImage.width() && qRed(mask[i]) == 0)
                dst[px] = src[i];
        }
    }
}

// ---------------------------------------------------------------- marks

void CMapWnd::DrawPlotsAt(SampleRecord* fix, SampleRecord* previous, int atFish, int ownToo)
{
    if (!fix)
        return;
    int enabled[PLOT_COUNT] = {};
    {
        // The flags are copied so that plotLock is not held while drawing.
        std::lock_guard guard(plotLock);
        for (int p = 0; p < PLOT_COUNT; ++p)
            enabled[p] = plotFormulas[p].enabled;
    }
    // n is the index of the fish longitude, and the computed values follow it at fixed offsets up
    // to n + 12. The boat's position is at 0 and 1. If count were 20 and extraValueCount 13, n
    // would be 7 and the label value would sit at 19.
    const int n = fix->count - extraValueCount;
    for (int p = 0; p < PLOT_COUNT; ++p) {
        if (!enabled[p])
            continue;
        const bool fishPlot = plotAtFish[p] != 0;
        // DrawGpsMark passes (noFish, 1) and DrawFishMark (1, 0). When both run for one fix with
        // noFish 0, each plot is therefore drawn once, by the mark it belongs to.
        if (fishPlot ? !atFish : !ownToo)
            continue;
        const int lonIndex = fishPlot ? n : 0;
        const double lon = FixValue(fix, lonIndex), lat = FixValue(fix, lonIndex + 1);
        switch (p) {
        case PLOT_STACK:
            DrawStackPlot(lon, lat, FixValue(fix, n + 9), FixValue(fix, n + 6), FixValue(fix, n + 8));
            break;
        case PLOT_GRADIENT:
            // The older record is read with indices computed from fix, so both need the same
            // layout. Without a previous fix there is no triangle.
            if (previous)
                DrawLateralGradient(FixValue(previous, lonIndex), FixValue(previous, lonIndex + 1), lon, lat,
                                    FixValue(previous, n + 10), FixValue(fix, n + 10));
            break;
        case PLOT_AMPLITUDE:
            DrawAmplitudePlot(lon, lat, FixValue(fix, n + 11), FixValue(fix, n + 7));
            break;
        case PLOT_VALUE:
            // The time is kept only for a label that was really drawn, because DrawAll starts its
            // label replay at the fix with exactly this time.
            if (DrawValueLabel(lon, lat, FixValue(fix, n + 12), 1, 0) == 1)
                lastLabelTime = fix->time;
            break;
        default:
            break;
        }
    }
}

// Moves the boat's mark: old picture restored, lasting track and plots added, new square saved,
// mark put on top. Anything drawn after SaveSquare disappears at the next move.
int CMapWnd::DrawGpsMark(int x, int y, double gradLon, double gradLat, double gradEast, double gradNorth,
                         int noFish, SampleRecord* fix, SampleRecord* previous)
{
    if (!surfacesReady.load() || mainImage.isNull())
        return 0;
    MainPainter p(*this);
    // The measure line is toggled before the squares are touched and again at the end, so that it
    // does not get caught in a saved square.
    if (measureState == 2)
        ToggleMeasureLine(*p);
    // The heading is relative to north, so the map's own rotation is taken off to get the angle on
    // screen.
    RenderGpsMark(GetMarkHeading() - rotationDeg);
    // The fish is drawn after the boat, so its saved square can contain pixels of the boat's mark.
    // When the two are close it has to be put back first, in reverse order of drawing.
    if (fishSaved && std::hypot(x - fishX, y - fishY) < indicatorDiagonal)
        RestoreUnderFishMark();
    if (markSaved)
        RestoreSquare(markSaveImage, markX, markY, indicatorRadius);
    // This goes onto the map before SaveSquare, so the track point becomes part of the saved
    // background and survives the mark moving on.
    DrawTrackPoint(x, y, fix ? fix->logging : 0);
    // With a separate fish mark the needle is left to DrawFishMark, which would otherwise draw it
    // twice.
    if (noFish)
        DrawGradientNeedle(gradLon, gradLat, gradEast, gradNorth);
    DrawPlotsAt(fix, previous, noFish, 1);
    SaveSquare(markSaveImage, x, y, indicatorRadius);
    markSaved = 1;
    ComposeMark(markImage, x, y);
    markX = x;
    markY = y;
    if (measureState == 2)
        ToggleMeasureLine(*p);
    return 1;
}

// Follows the same restore, draw, save and compose order as DrawGpsMark, and must come after it,
// since the saved square should include the boat's new mark. It answers 1 on every path, even when
// there is no image to draw.
int CMapWnd::DrawFishMark(int x, int y, double gradLon, double gradLat, double gradEast, double gradNorth,
                          SampleRecord* fix, SampleRecord* previous)
{
    if (mainImage.isNull() || fishImage.isNull())
        return 1;
    if (fishSaved)
        RestoreSquare(fishSaveImage, fishX, fishY, fishRadius);
    DrawGradientNeedle(gradLon, gradLat, gradEast, gradNorth);
    DrawPlotsAt(fix, previous, 1, 0);
    SaveSquare(fishSaveImage, x, y, fishRadius);
    fishSaved = 1;
    ComposeFish(x, y);
    fishX = x;
    fishY = y;
    return 1;
}

void CMapWnd::RestoreUnderGpsMark()
{
    if (!markSaved)
        return;
    RestoreSquare(markSaveImage, markX, markY, indicatorRadius);
    // Clearing the flag keeps the next DrawGpsMark from putting the same old pixels back a second
    // time.
    markSaved = 0;
}

void CMapWnd::RestoreUnderFishMark()
{
    if (!fishSaved)
        return;
    RestoreSquare(fishSaveImage, fishX, fishY, fishRadius);
    fishSaved = 0;
}

// ---------------------------------------------------------------- plots

void CMapWnd::DrawGradientNeedle(double lon, double lat, double east, double north)
{
    // DrawAll passes MISSING_VALUE for all four arguments to get a mark without a needle.
    if (Missing(lon) || Missing(lat) || Missing(east) || Missing(north) || !plotGradient)
        return;
    // Written as a negated comparison so that a NaN scale is rejected too.
    if (!(std::fabs(metresPerPixel) >= 0.00001))
        return;
    int x = 0, y = 0;
    if (GeoToScreenClipped(lon, lat, x, y, nullptr, 0) == -3)
        return;
    // Screen y grows downwards, hence the minus for north. The 1e6 limit below keeps the
    // conversion to int in range.
    const double dxd = east * gradientScale / metresPerPixel, dyd = -(north * gradientScale / metresPerPixel);
    if (!std::isfinite(dxd) || !std::isfinite(dyd) || std::fabs(dxd) > 1e6 || std::fabs(dyd) > 1e6)
        return;
    const int dx = static_cast<int>(dxd), dy = static_cast<int>(dyd);
    const double h = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
    if (h < 2.0)
        return;
    // M is a quarter of the map's shorter side and the longest half-needle wanted at large
    // gradients.
    const double M = std::min(mapArea.right - mapArea.left, mapArea.bottom - mapArea.top) / 4.0;
    if (M < 10.0)
        return;
    // Up to M / 2 the length is true, from M on it is held at M, and between them the cosine
    // blends the two without a jump. For M = 100, h = 75 gives c = 0.707 and f = 1.098, about 82
    // pixels; h = 200 gives f = 0.5.
    double f = 1.0;
    if (h >= M) {
        f = M / h;
    } else if (h > M / 2.0) {
        const double c = std::cos((h - M / 2.0) * M_PI / M);
        f = c + (M / h) * (1.0 - c);
    }
    if (!Inside(mapArea, x, y))
        return;
    MainPainter p(*this);
    if (!p)
        return;
    p->setPen(SolidPen(gradientColour, 0));
    p->drawLine(x, y, x + static_cast<int>(f * dx), y + static_cast<int>(f * dy));
    p->drawLine(x, y, x - static_cast<int>(f * dx), y - static_cast<int>(f * dy));
}

// Each call adds one line from the previous stack point, so fixes must come in track order. A
// missing value or unusable position clears stackLastValid, which leaves a gap and starts a new
// line at the next good fix.
void CMapWnd::DrawStackPlot(double lon, double lat, double value, double average, double course)
{
    if (!surfacesReady.load())
        return;
    if (Missing(lon) || Missing(lat) || Missing(value) || Missing(average) || Missing(course) ||
        !std::isfinite(course) || !std::isfinite(stackAzimuth)) {
        stackLastValid = 0;
        return;
    }
    int x = 0, y = 0;
    if (GeoToScreenClipped(lon, lat, x, y, nullptr, 0) == -3) {
        stackLastValid = 0;
        return;
    }
    const double e = value - average;
    // Perpendicular to the track, on the side that faces the stack azimuth.
    double d = course + 90.0;
    if (d >= 0.0)
        d -= 360.0;
    // d is brought into the half circle from stackAzimuth - 90 to stackAzimuth + 90. For course 30
    // and azimuth 0, d goes 120, -240, back to 120, and since that exceeds 90 it ends at -60.
    const double lowest = stackAzimuth - 90.0;
    if (d < lowest)
        d += 360.0 * std::ceil((lowest - d) / 360.0);
    if (d > stackAzimuth + 90.0)
        d -= 180.0;
    double dx = 0.0, dy = 0.0;
    // A value equal to the average, or an unusable scale, leaves the offset at zero, and the stack
    // line passes through the track itself.
    if (e != 0.0 && std::fabs(metresPerPixel) >= 0.00001) {
        const double k = e * stackScale / metresPerPixel;
        dx = std::sin(d * DEG_TO_RAD) * k;
        dy = -std::cos(d * DEG_TO_RAD) * k;
    }
    const double tx = std::clamp(x + dx, -1e6, 1e6), ty = std::clamp(y + dy, -1e6, 1e6);
    const int px = static_cast<int>(tx), py = static_cast<int>(ty);
    if (stackLastValid) {
        MainPainter p(*this);
        if (p) {
            // The new end decides the colour of the whole segment, and a difference of exactly 0
            // takes the negative colour.
            p->setPen(SolidPen(e > 0.0 ? positiveColour : negativeColour, 0));
            p->drawLine(stackLastX, stackLastY, px, py);
        }
    }
    stackLastX = px;
    stackLastY = py;
    stackLastValid = 1;
}

void CMapWnd::DrawLateralGradient(double lon1, double lat1, double lon2, double lat2, double value1, double value2)
{
    if (Missing(lon1) || Missing(lat1) || Missing(lon2) || Missing(lat2) || Missing(value1) || Missing(value2))
        return;
    double distance = 0.0, course = 0.0;
    GreatCircle(lon1, lat1, lon2, lat2, distance, course);
    // Two fixes at the same place have no gradient; this also avoids the division by zero.
    if (!(distance > 0.0))
        return;
    const double g = (value2 - value1) / distance;
    if (std::fabs(g) < gradientLimit)
        return;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (GeoToScreenClipped(lon1, lat1, x1, y1, nullptr, 0) == -3 ||
        GeoToScreenClipped(lon2, lat2, x2, y2, nullptr, 0) == -3)
        return;
    if ((x1 == x2 && y1 == y2) || !Inside(mapArea, x1, y1) || !Inside(mapArea, x2, y2))
        return;
    // Half the track step turned by a right angle, so the base is as wide as the triangle is long.
    // From (100, 100) to (120, 100) it is (0, 10): for a rising value the base runs from (100,
    // 110) to (100, 90) and the tip is at (120, 100). A falling value swaps the ends, so the tip
    // points to the higher value.
    const double wx = (y1 - y2) / 2.0, wy = (x2 - x1) / 2.0;
    QPolygon triangle;
    COLORREF colour = positiveColour;
    if (g > 0.0) {
        triangle << QPoint(static_cast<int>(x1 + wx), static_cast<int>(y1 + wy))
                 << QPoint(static_cast<int>(x1 - wx), static_cast<int>(y1 - wy)) << QPoint(x2, y2);
    } else {
        colour = negativeColour;
        triangle << QPoint(static_cast<int>(x2 + wx), static_cast<int>(y2 + wy))
                 << QPoint(static_cast<int>(x2 - wx), static_cast<int>(y2 - wy)) << QPoint(x1, y1);
    }
    MainPainter p(*this);
    if (!p)
        return;
    p->setPen(SolidPen(colour, 0));
    p->setBrush(Colour(colour));
    p->drawPolygon(triangle);
}

void CMapWnd::DrawAmplitudePlot(double lon, double lat, double value, double average)
{
    if (!surfacesReady.load() || Missing(lon) || Missing(lat) || Missing(value))
        return;
    int sign = 0;
    // Without a range, a dot needs a deviation of at least maxAmplitude from the average. With
    // one, only the limits count and the average may be missing. Values strictly between the
    // limits give no dot.
    if (!useRange) {
        if (Missing(average) || std::fabs(value - average) < maxAmplitude)
            return;
        sign = value - average > 0.0 ? 1 : value - average < 0.0 ? -1 : 0;
    } else if (value <= rangeMin) {
        sign = -1;
    } else if (value >= rangeMax) {
        sign = 1;
    }
    if (sign == 0)
        return;
    int x = 0, y = 0;
    if (GeoToScreenClipped(lon, lat, x, y, nullptr, 0) == -3 || !Inside(mapArea, x, y))
        return;
    MainPainter p(*this);
    if (!p)
        return;
    const COLORREF colour = sign > 0 ? positiveColour : negativeColour;
    p->setPen(SolidPen(colour, 0));
    p->setBrush(Colour(colour));
    p->drawEllipse(QRect(x - 2, y - 2, 4, 4));
}

// With check set, labels are thinned out against the last one. With recordOnly set nothing is
// drawn and the fix just becomes the new reference, which DrawAll uses to find label places. The
// result is 1 when the fix was accepted.
int CMapWnd::DrawValueLabel(double lon, double lat, double value, int check, int recordOnly)
{
    if (!surfacesReady.load() || Missing(lon) || Missing(lat) || Missing(value))
        return 0;
    double distance = 0.0, course = 0.0;
    GreatCircle(lastLabelLon, lastLabelLat, lon, lat, distance, course);
    // Either condition alone is enough for a new label. With a step of 10, a change of 12 is
    // labelled however short the distance.
    if (check && std::fabs(lastLabelValue - value) < valueStep && distance < valueDistance)
        return 0;
    lastLabelLon = lon;
    lastLabelLat = lat;
    if (recordOnly) {
        lastLabelValue = value;
        return 1;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", std::clamp(valueDigits, 0, 10), value);
    int x = 0, y = 0;
    if (GeoToScreenClipped(lon, lat, x, y, nullptr, 0) == -3 || !Inside(mapArea, x, y))
        return 0;
    MainPainter p(*this);
    if (!p)
        return 0;
    QFont font = MakeMappedFont(plotFontDesc.face, plotFontDesc.size / 10.0);
    font.setItalic(plotFontDesc.italic != 0);
    p->setFont(font);
    p->setPen(Colour(plotFontDesc.colour));
    p->setBackgroundMode(Qt::TransparentMode);
    // drawText takes the baseline, so adding the ascent puts the top of the text at y.
    p->drawText(x, y + QFontMetrics(font, &mainImage).ascent(), QString::fromLatin1(text));
    lastLabelValue = value;
    return 1;
}
