// The map's background layers (survey area, world outline, graticule and
// north arrow) and the frame with its status texts.
#include "MapWnd.h"

#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "interpolator/geodesy/CoordinateText.h"
#include "map/MapDrawing.h"
#include "map/WorldOutline.h"
#include "platform/ui/FontTable.h"
#include "platform/ui/StringDecode.h"

#include <QFontMetrics>
#include <QPolygon>

#include <cmath>
#include <functional>
#include <cstdio>

using namespace mapdraw;

namespace {

constexpr double FEET_PER_METRE = 3.280839895013123;

// The size is the plain difference of the edges, so used as a clip the right and bottom edges
// themselves lie outside: edges 0 and 100 admit pixels 0 to 99.
QRect AreaRect(const WndRect& r)
{
    return QRect(static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right - r.left),
                 static_cast<int>(r.bottom - r.top));
}

// The format must hold exactly one conversion for a double; output beyond 127 characters is cut.
std::string Format(const char* format, double value)
{
    char text[128];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

bool InFeet() { return GetSurveyContext().GetSettings().surveyUnits == 1; }

} // namespace

int CMapWnd::DrawSurveyArea()
{
    // The shorter list decides, so lists of unequal length are not read past their end.
    const size_t n = std::min(surveyAreaLons.size(), surveyAreaLats.size());
    if (!surfacesReady.load() || n == 0)
        return 0;
    MainPainter p(*this);
    if (!p)
        return 0;
    p->setClipRect(AreaRect(mapArea));
    p->setPen(SolidPen(surveyAreaColour, 0));
    p->setBrush(Colour(surveyAreaColour));
    QPolygon polygon;
    for (size_t i = 0; i < n; ++i) {
        int x = 0, y = 0;
        // The return value is not tested: each position adds one vertex, which keeps the polygon's
        // point order.
        GeoToScreenClipped(surveyAreaLons[i], surveyAreaLats[i], x, y, nullptr, 0);
        polygon << QPoint(x, y);
    }
    // With the odd-even rule, an area that the outline encloses twice stays unfilled.
    p->drawPolygon(polygon, Qt::OddEvenFill);
    return 1;
}

int CMapWnd::DrawWorldOutline()
{
    if (!surfacesReady.load())
        return 0;
    MainPainter p(*this);
    if (!p)
        return 0;
    p->setClipRect(AreaRect(mapArea));
    p->setPen(SolidPen(0x000080, 0));
    const WorldOutline& world = GetWorldOutline();
    // One pointer runs through the points of successive lines, which lie one after another in a
    // single array.
    const float* point = world.points;
    for (int line = 0; line < world.lineCount; ++line) {
        // Reset for each line, so the end of one line is not joined to the start of the next.
        bool previous = false;
        double px = 0, py = 0;
        // The pointer advances in the loop header, also for points that do not project; skipping
        // one would shift the points that follow.
        for (int i = 0; i < world.pointCounts[line]; ++i, point += 2) {
            double x = 0, y = 0;
            // Each pair holds the latitude first, hence the swapped indices.
            const bool projected = GeoToScreenExact(point[1], point[0], x, y) != 0;
            QPoint a, b;
            if (projected && previous && ClipSegmentToView({px, py}, {x, y}, a, b, mapArea))
                p->drawLine(a, b);
            previous = projected;
            px = x;
            py = y;
        }
    }
    return 1;
}

int CMapWnd::DrawGraticule()
{
    if (!surfacesReady.load())
        return 0;
    MainPainter p(*this);
    if (!p)
        return 0;
    // Drawn before this method sets its clip, and so beneath the graticule lines.
    DrawNorthArrow(*p);
    p->setClipRect(AreaRect(mapArea));
    // A graticule line is an arc of a circle on the globe; the projection
    // keeps an arc within radius (1 - cos(angle / 2)) of its chord, so a piece
    // is halved until that is below half a pixel, and a piece that cannot
    // reach the view, even bent by that much, is left out. The cost follows
    // what is seen, not the zoom: a few pieces at each halving.
    const double globe = std::max(std::fabs(scaleX) * 180.0, std::fabs(scaleY) * 90.0); // pixels per radius
    const double left = mapArea.left, right = mapArea.right, top = mapArea.top, bottom = mapArea.bottom;
    // Bounds the recursion: 5 degrees halved 48 times is about 2e-14 degrees.
    constexpr int deepest = 48;
    // meridian: lon fixed, t is the latitude; else lat fixed, t is the longitude.
    std::function<void(bool, double, double, double, bool, QPointF, bool, QPointF, int)> piece;
    // Draws the arc from t0 to t1 or splits it in two. near0 and near1 tell whether the ends
    // project; a and b are their screen points and mean something only where the flag is set. It
    // is a std::function because the lambda calls itself.
    piece = [&](bool meridian, double fixed, double t0, double t1, bool near0, QPointF a, bool near1, QPointF b,
                int depth) {
        if (!near0 && !near1)
            return;
        // A parallel is a smaller circle than a meridian: at latitude 60 its radius is half the
        // globe's, and at the poles practically zero, so pieces there are not split for their
        // bend.
        const double radius = meridian ? globe : globe * std::cos(fixed * DEG_TO_RAD);
        // With a radius of 1000 pixels a 5 degree piece bends by 1000 (1 - cos 2.5°), about 0.95
        // pixel, and is halved; the 2.5 degree halves bend by about 0.24 and are drawn as chords.
        const double sagitta = radius * (1.0 - std::cos((t1 - t0) * DEG_TO_RAD / 2.0));
        // The view test needs both screen points. A piece that crosses the horizon has only one,
        // so it is halved without the test until its visible parts have two projected ends.
        if (near0 && near1) {
            const double reach = sagitta + 1.0;
            if (std::max(a.x(), b.x()) + reach < left || std::min(a.x(), b.x()) - reach > right ||
                std::max(a.y(), b.y()) + reach < top || std::min(a.y(), b.y()) - reach > bottom)
                return;
            if (sagitta <= 0.5 || depth >= deepest) {
                QPoint from, to;
                if (ClipSegmentToView(a, b, from, to, mapArea))
                    p->drawLine(from, to);
                return;
            }
        } else if (depth >= deepest) {
            return; // the horizon lies within a hair of the near end
        }
        const double t = (t0 + t1) / 2.0;
        double x = 0, y = 0;
        const bool near = meridian ? GeoToScreenExact(fixed, t, x, y) != 0 : GeoToScreenExact(t, fixed, x, y) != 0;
        // Both halves get the same projected midpoint, so it is computed once and the chords meet
        // there.
        piece(meridian, fixed, t0, t, near0, a, near, {x, y}, depth + 1);
        piece(meridian, fixed, t, t1, near, {x, y}, near1, b, depth + 1);
    };
    // Each line is drawn on its own, in pieces of 5 degrees to start with.
    auto line = [&](bool meridian, double fixed, double from, double to) {
        double x = 0, y = 0;
        // Leaves the screen point in the shared x and y, so the caller must copy it before the
        // next call overwrites it.
        auto at = [&](double t) {
            return meridian ? GeoToScreenExact(fixed, t, x, y) != 0 : GeoToScreenExact(t, fixed, x, y) != 0;
        };
        bool nearA = at(from);
        QPointF a(x, y);
        // The span must be a multiple of 5 degrees, or its remainder is not drawn: -90 to 90 gives
        // 36 pieces, -180 to 180 gives 72.
        for (double t = from + 5.0; t <= to; t += 5.0) {
            const bool nearB = at(t);
            const QPointF b(x, y);
            piece(meridian, fixed, t - 5.0, t, nearA, a, nearB, b, 0);
            nearA = nearB;
            a = b;
        }
    };
    p->setPen(SolidPen(0x800000, 0));
    // Stops at 175 because 180 is the same meridian as -180.
    for (int lon = -180; lon < 180; lon += 5)
        line(true, lon, -90, 90);
    for (int lat = -90; lat <= 90; lat += 5)
        line(false, lat, -180, 180);
    // The zero meridian and the equator come last, so their wider pen covers the thin lines
    // already drawn there.
    p->setPen(SolidPen(0x0000FF, 2));
    line(true, 0, -90, 90);
    line(false, 0, -180, 180);
    return 1;
}

void CMapWnd::DrawNorthArrow(QPainter& painter)
{
    if (orientation == 0)
        return;
    const int smaller = static_cast<int>(std::min(clientRect.right - clientRect.left, clientRect.bottom - clientRect.top));
    // In a client area of 600 by 400 the radius is 80 and the pen width 2.
    const int R = smaller / 5;
    painter.save();
    painter.setPen(SolidPen(loggedPositionColour, smaller > 200 ? 2 : 0));
    // The opposite of the map's rotation.
    DrawVehicleOutline(4, painter, R, -rotationDeg);
    painter.restore();
}

std::string CMapWnd::FormatExtentText(double w, int feet)
{
    // Written as a negation so that a NaN is refused along with zero and negative widths.
    if (!(w > 0.0) || w > 1000000.0)
        return {};
    // The mile here is the nautical one of 1852 m: 3704 m reads "2.0 mi", while exactly 1852 m is
    // still given in feet.
    if (feet)
        return w > 1852.0 ? Format("%.1f mi", w / 1852.0) : Format("%.1f f", w * FEET_PER_METRE);
    return w > 1000.0 ? Format("%.1f Km", w / 1000.0) : Format("%.1f m", w);
}

std::string CMapWnd::FormatGridText(double step, int feet)
{
    if (!(step > 0.0))
        return {};
    // The thresholds compare the step in metres even when the text is in feet: a step of 0.3048 m
    // is below 1 and reads "GRID:1.0f".
    if (feet) {
        if (step >= 1852.0)
            return Format("GRID:%.0fmi", step / 1852.0);
        return Format(step >= 1.0 ? "GRID:%.0ff" : "GRID:%.1ff", step * FEET_PER_METRE);
    }
    if (step > 1000.0)
        return Format("GRID:%.0fkm", step / 1000.0);
    return Format(step >= 1.0 ? "GRID:%.0fm" : "GRID:%.1fm", step);
}

// Each text ends in a space because DrawFrameAndStatus appends the grid text directly.
std::string CMapWnd::FormatOrientationText()
{
    const char degree = static_cast<char>(GetDegreeCharacter());
    char text[160];
    switch (orientation) {
    case 0:
        return "North UP ";
    case 1:
        return "Heading UP ";
    case 2: {
        // Stays as the name when no survey is open.
        std::string name = "NO_PLANNED_ROUTE";
        if (CDeviceArray* survey = GetOpenSurvey())
            survey->GetRouteName(name);
        // The name is cut at 100 characters to leave room in the buffer for the angle after it.
        std::snprintf(text, sizeof text, "Route: %.100s %.1f%c ", name.c_str(), rotationDeg, degree);
        return text;
    }
    default:
        std::snprintf(text, sizeof text, "Head:%.1f%c ", rotationDeg, degree);
        return text;
    }
}

int CMapWnd::DrawFrameAndStatus()
{
    if (!surfacesReady.load())
        return 0;
    MainPainter p(*this);
    if (!p)
        return 0;
    // Must come before the grid label, which reads gridStep below.
    UpdateGridStep();
    const bool feet = InFeet();
    // Metres per displayed unit: a predictor length of 30.48 m reads 100.0f.
    const double unitFactor = feet ? 0.3048 : 1.0;
    const char* unitLetter = feet ? "f" : "m";

    const QPen border = SolidPen(borderColour, 0);
    // DrawCoordinateGrid uses the painter's current pen, so this colour serves the frame and the
    // grid alike.
    p->setPen(border);
    const QPoint bl(static_cast<int>(mapArea.left), static_cast<int>(mapArea.bottom));
    const QPoint tl(static_cast<int>(mapArea.left), static_cast<int>(mapArea.top));
    const QPoint tr(static_cast<int>(mapArea.right), static_cast<int>(mapArea.top));
    const QPoint br(static_cast<int>(mapArea.right), static_cast<int>(mapArea.bottom));
    p->drawPolyline(QPolygon({bl, tl, tr, br, bl}));
    DrawCoordinateGrid(*p);

    QFont font = MakeMappedFont(annotationFontDesc.face, annotationFontDesc.size / 10.0);
    font.setItalic(annotationFontDesc.italic != 0);
    p->setFont(font);
    p->setBackgroundMode(Qt::TransparentMode);
    const QFontMetrics metrics(font, &mainImage);
    // Measured with the font; the fall-back is the widest character per letter.
    auto measure = [&](const QString& text) {
        const QRect r = metrics.boundingRect(text);
        if (r.width() > 0 && metrics.height() > 0)
            return QSize(metrics.horizontalAdvance(text), metrics.height());
        return QSize(static_cast<int>(text.size()) * charWidth, lineHeight);
    };
    auto put = [&](const QString& text, const QRect& rect) {
        // The background is filled first, so the text replaces whatever was drawn in its
        // rectangle.
        p->fillRect(rect, Colour(backgroundColour));
        p->setPen(Colour(annotationFontDesc.colour));
        p->drawText(rect, Qt::AlignCenter, text);
    };

    std::string topLeft;
    FormatCornerPosition(topLeft, 0);
    if (cogEnabled) {
        char text[96];
        if (cogType == 1)
            std::snprintf(text, sizeof text, " Predictor: %.1f min", cogTime);
        else
            std::snprintf(text, sizeof text, " Predictor: %.1f%s", cogLength / unitFactor, unitLetter);
        topLeft += text;
    }
    statusTexts[0] = topLeft;
    QString t = DecodeCoreText(topLeft);
    QSize s = measure(t);
    // The text starts at the map's left edge but at the client area's top, which puts it in the
    // margin when the map area begins lower.
    put(t, QRect(static_cast<int>(mapArea.left), static_cast<int>(clientRect.top), s.width(), s.height()));

    std::string bottomRight;
    FormatCornerPosition(bottomRight, 1);
    statusTexts[1] = bottomRight;
    t = DecodeCoreText(bottomRight);
    s = measure(t);
    put(t, QRect(static_cast<int>(mapArea.right) - s.width(), static_cast<int>(clientRect.bottom) - s.height(),
                 s.width(), s.height()));

    // Cleared first, so without a grid step the orientation text disappears too.
    statusTexts[2].clear();
    if (gridStep > 0.0) {
        statusTexts[2] = FormatOrientationText() + FormatGridText(gridStep, feet);
        t = DecodeCoreText(statusTexts[2]);
        s = measure(t);
        put(t, QRect(static_cast<int>(mapArea.right) - s.width(), static_cast<int>(clientRect.top), s.width(),
                     s.height()));
    }
    // The painter may belong to a running paint operation, so later drawing finds the opaque mode
    // again.
    p->setBackgroundMode(Qt::OpaqueMode);
    DrawWidthText(*p);
    DrawHeightText(*p);
    return 1;
}

namespace {

QFont ScaleFont()
{
    QFont font = MakeMappedFont("Arial", 9);
    // A pixel size replaces the point size given above, so the scale texts do not grow with the
    // screen's resolution.
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

void CMapWnd::DrawWidthText(QPainter& painter)
{
    // Stored before the test, so the kept text is empty whenever nothing is drawn.
    statusTexts[3] = surfacesReady.load() ? FormatExtentText(windowWidthM, InFeet()) : std::string();
    if (statusTexts[3].empty())
        return;
    painter.save();
    const QFont font = ScaleFont();
    const QFontMetrics fm(font, &mainImage);
    const QString text = QString::fromLatin1(statusTexts[3].c_str());
    const int width = static_cast<int>(mapArea.right - mapArea.left);
    // Centres by an estimate, characters times average width: 6 characters of 7 pixels in a 400
    // pixel map start 179 pixels from its left edge.
    int x = static_cast<int>(mapArea.left) + (width - static_cast<int>(text.size()) * fm.averageCharWidth()) / 2;
    if (x < mapArea.left)
        x = static_cast<int>(mapArea.left);
    const int y = static_cast<int>(mapArea.bottom) - (fm.height() + fm.leading());
    painter.setFont(font);
    painter.setPen(Colour(annotationFontDesc.colour));
    painter.setBackgroundMode(Qt::TransparentMode);
    // drawText takes the baseline, hence the ascent added to the top of the text.
    painter.drawText(x, y + fm.ascent(), text);
    painter.restore();
}

void CMapWnd::DrawHeightText(QPainter& painter)
{
    statusTexts[4] = surfacesReady.load() ? FormatExtentText(windowHeightM, InFeet()) : std::string();
    if (statusTexts[4].empty())
        return;
    painter.save();
    const QFont font = ScaleFont();
    const QFontMetrics fm(font, &mainImage);
    const QString text = QString::fromLatin1(statusTexts[4].c_str());
    const int height = static_cast<int>(mapArea.bottom - mapArea.top);
    const int half = (height - static_cast<int>(text.size()) * fm.averageCharWidth()) / 2;
    // The text starts here and runs upwards; one longer than the map is high starts at the bottom
    // edge.
    const int y = static_cast<int>(mapArea.bottom) - (half > 0 ? half : 0);
    painter.setFont(font);
    painter.setPen(Colour(annotationFontDesc.colour));
    painter.setBackgroundMode(Qt::TransparentMode);
    // Reading upwards along the left edge: the text's top lies on the edge.
    painter.translate(static_cast<int>(mapArea.left), y);
    // The rotation must follow the translation, so that the offset is measured along the unrotated
    // screen axes.
    painter.rotate(-90);
    painter.drawText(0, fm.ascent(), text);
    painter.restore();
}
