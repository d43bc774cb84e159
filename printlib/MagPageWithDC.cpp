/*
 * Converts page millimetres to device pixels and paints them through the attached painter; without
 * one, nothing is drawn. Coordinates pass through ToDevice, with scales set by the constructor or
 * AttachDC. A curve goes through AllocPoints, SetPoint and DrawPoints in that order, sharing one
 * point buffer. BeginDrawing remembers the painter's pen, brush and font; EndDrawing, a change of
 * painter or destruction puts them back.
 */
#include "MagPageWithDC.h"

#include "platform/ui/MarkerSymbol.h"

#include <QPainter>
#include <QPaintDevice>
#include <QPolygon>

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// A missing value can lie 10^8 slot widths off the page: clamp before the
// conversion to int, far enough out that nothing on the device moves.
constexpr double PIXEL_LIMIT = 1.0e6;

int ToPixel(double v)
{
    // NaN fails the comparison and lands on the negative limit with minus infinity; std::clamp
    // would let it through to an undefined conversion to int.
    if (!std::isfinite(v))
        return v > 0 ? static_cast<int>(PIXEL_LIMIT) : -static_cast<int>(PIXEL_LIMIT);
    return static_cast<int>(std::clamp(v, -PIXEL_LIMIT, PIXEL_LIMIT));
}

Qt::PenStyle PenStyleOf(int style)
{
    switch (style) {
    case 1: return Qt::DashLine;
    case 2: return Qt::DotLine;
    case 3: return Qt::DashDotLine;
    case 4: return Qt::DashDotDotLine;
    case 5: return Qt::NoPen;
    default: return Qt::SolidLine;
    }
}

} // namespace

CMagPageWithDC::CMagPageWithDC(QPainter* dc, double width, double height) : CMagPage(width, height), m_dc(dc)
{
    if (m_dc && m_dc->device())
        SetScales(m_dc->device()->width(), m_dc->device()->height());
}

// If a drawing is still open this touches the painter, which must therefore outlive the page or be
// detached first.
CMagPageWithDC::~CMagPageWithDC() { RestoreSaved(); }

void CMagPageWithDC::SetScales(int widthPx, int heightPx)
{
    deviceWidth = widthPx;
    deviceHeight = heightPx;
    // For example, 2100 pixels across 210 mm give 10 pixels per mm; a paper size of zero gives
    // scale 0 instead of a division by zero.
    scaleX = paperWidth > 0 ? widthPx / paperWidth : 0;
    scaleY = paperHeight > 0 ? heightPx / paperHeight : 0;
}

void CMagPageWithDC::RestoreSaved()
{
    if (m_dc && m_saved) {
        m_dc->setPen(m_savedPen);
        m_dc->setBrush(m_savedBrush);
        m_dc->setFont(m_savedFont);
    }
    m_saved = false;
}

void CMagPageWithDC::AttachDC(QPainter* dc, int widthPx, int heightPx)
{
    // Must come before m_dc changes, or the old painter's pen, brush and font would be set on the
    // new one.
    RestoreSaved();
    m_dc = dc;
    if (m_dc)
        SetScales(widthPx, heightPx);
}

QPoint CMagPageWithDC::ToDevice(double x, double y) const
{
    // The added half makes truncation round to the nearest pixel on the page: 25.07 mm at 10
    // pixels per mm gives 251.2, so 251.
    return QPoint(ToPixel(x * scaleX + 0.5), ToPixel(y * scaleY + 0.5));
}

// A width that rounds to 0 still shows, since Qt paints a zero-width pen one pixel wide.
int CMagPageWithDC::PenPixels(double widthMm) const { return std::max(0, ToPixel(widthMm * scaleX + 0.5)); }

void CMagPageWithDC::Line(double x1, double y1, double x2, double y2)
{
    if (!m_dc)
        return;
    const Qt::BGMode mode = m_dc->backgroundMode();
    // In opaque mode Qt would fill the gaps of a dashed line with the background colour.
    m_dc->setBackgroundMode(Qt::TransparentMode);
    m_dc->drawLine(ToDevice(x1, y1), ToDevice(x2, y2));
    m_dc->setBackgroundMode(mode);
}

void CMagPageWithDC::Polygon(const double* xy, int count, int)
{
    // count is the number of doubles, two per point: four corners are passed as 8.
    if (!m_dc || !xy || count < 2)
        return;
    QPolygon points;
    points.reserve(count / 2);
    for (int i = 0; i + 1 < count; i += 2)
        points << ToDevice(xy[i], xy[i + 1]);
    m_dc->drawPolygon(points);
}

void CMagPageWithDC::Polyline(const double* xy, int count)
{
    if (!m_dc || !xy || count < 2)
        return;
    QPolygon points;
    points.reserve(count / 2);
    for (int i = 0; i + 1 < count; i += 2)
        points << ToDevice(xy[i], xy[i + 1]);
    m_dc->drawPolyline(points);
}

int CMagPageWithDC::AllocPoints(int n)
{
    // The room stays for the next curve, as it was: a render asks for every
    // trace's samples, and a curve only draws the points it has set.
    m_room = 0;
    if (n <= 0)
        return 0;
    if (m_points.size() < static_cast<std::size_t>(n)) {
        try {
            m_points.resize(static_cast<std::size_t>(n));
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    m_room = n;
    return n;
}

void CMagPageWithDC::SetPoint(double x, double y, int index)
{
    // After a failed AllocPoints the room is 0, so points are dropped and DrawPoints draws
    // nothing.
    if (index >= 0 && index < m_room)
        m_points[static_cast<std::size_t>(index)] = ToDevice(x, y);
}

void CMagPageWithDC::DrawPoints(int n)
{
    n = std::min(n, m_room);
    if (m_dc && n > 1)
        m_dc->drawPolyline(m_points.data(), n);
}

void CMagPageWithDC::BeginDrawing()
{
    if (!m_dc)
        return;
    m_savedPen = m_dc->pen();
    m_savedBrush = m_dc->brush();
    m_savedFont = m_dc->font();
    // Only one state is kept: a second call before EndDrawing replaces it.
    m_saved = true;
}

void CMagPageWithDC::EndDrawing() { RestoreSaved(); }

void CMagPageWithDC::SelectPen(int style, double width, int r, int g, int b)
{
    if (!m_dc)
        return;
    if (uniformPens)
        width = uniformPenWidth;
    QPen pen(QColor(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255)));
    pen.setStyle(PenStyleOf(style));
    pen.setWidth(PenPixels(width));
    m_dc->setPen(pen);
}

void CMagPageWithDC::SelectBrush(int r, int g, int b)
{
    if (m_dc)
        m_dc->setBrush(QColor(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255)));
}

int CMagPageWithDC::IsOpaque() { return m_dc && m_dc->backgroundMode() == Qt::OpaqueMode ? 1 : 0; }

int CMagPageWithDC::SetOpaque(int flag)
{
    if (!m_dc)
        return 0;
    const int was = IsOpaque();
    m_dc->setBackgroundMode(flag ? Qt::OpaqueMode : Qt::TransparentMode);
    return was;
}

void CMagPageWithDC::SetClipRect(double left, double top, double right, double bottom)
{
    // Normalizing lets the corners come in either order.
    if (m_dc)
        m_dc->setClipRect(QRect(ToDevice(left, top), ToDevice(right, bottom)).normalized());
}

void CMagPageWithDC::ResetClip()
{
    if (m_dc)
        m_dc->setClipping(false);
}

void CMagPageWithDC::DrawMarker(double x, double y, double size, int symbol)
{
    if (!m_dc)
        return;
    const QBrush previous = m_dc->brush();
    // The symbol gets the pen's colour as its fill; the caller's brush is put back afterwards.
    m_dc->setBrush(m_dc->pen().color());
    const QPoint p = ToDevice(x, y);
    DrawMarkerSymbol(m_dc, p.x(), p.y(), symbol, PenPixels(size));
    m_dc->setBrush(previous);
}
