/*
 * Draws the map's marks and overlay icons with QPainter instead of loading image files. The two
 * mark functions paint a new image of the wanted size on each call, while GetMapIcon hands out
 * references to icons painted once and kept for the life of the program.
 */
#include "MapSymbols.h"

#include <QPainter>
#include <QPainterPath>

#include <mutex>

QImage MakeOrientationIndicator(int side, bool rotated)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    const double c = side / 2.0;
    // Cross hairs with a gap at the fix; the rotated form adds a ring, so the
    // operator sees at a glance that north is not up.
    p.setPen(QPen(Qt::black, 1));
    // For side 32 the centre is 16, so the upper line ends at 12 and the lower one starts at 20,
    // leaving eight pixels open.
    p.drawLine(QPointF(c, 2), QPointF(c, c - 4));
    p.drawLine(QPointF(c, c + 4), QPointF(c, side - 3));
    p.drawLine(QPointF(2, c), QPointF(c - 4, c));
    p.drawLine(QPointF(c + 4, c), QPointF(side - 3, c));
    if (rotated)
        p.drawEllipse(QPointF(c, c), c / 2, c / 2);
    return image;
}

QImage MakeFishImage(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 128, 0));
    const double s = side;
    p.drawEllipse(QRectF(s * 0.1, s * 0.3, s * 0.6, s * 0.4));
    QPainterPath tail;
    // The tail's tip lies inside the body so that no gap shows: at side 100 the body ends at x =
    // 70 and the tail starts at 65.
    tail.moveTo(s * 0.65, s * 0.5);
    tail.lineTo(s * 0.95, s * 0.2);
    tail.lineTo(s * 0.95, s * 0.8);
    tail.closeSubpath();
    p.drawPath(tail);
    return image;
}

namespace {

QImage MakeIcon(int id)
{
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    switch (id) {
    case ICON_ROUTE_START:
        p.setPen(QPen(QColor(0, 128, 0), 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(16, 16), 7, 7);
        p.drawLine(16, 9, 16, 23);
        break;
    case ICON_ROUTE_END:
        p.setPen(QPen(QColor(192, 0, 0), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(10, 10, 12, 12);
        p.drawLine(10, 10, 22, 22);
        p.drawLine(10, 22, 22, 10);
        break;
    case ICON_MOB_FLAG:
        p.setPen(QPen(Qt::black, 2));
        p.drawLine(12, 28, 12, 4);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 0, 0));
        p.drawPolygon(QPolygonF({QPointF(12, 4), QPointF(28, 9), QPointF(12, 14)}));
        break;
    default:
        return {};
    }
    return image;
}

} // namespace

const QImage& GetMapIcon(int id)
{
    static std::once_flag once;
    static QImage start, end, mob, none;
    // call_once lets several threads ask for their first icon together: one paints all three and
    // the others wait. Later calls just read.
    std::call_once(once, [] {
        start = MakeIcon(ICON_ROUTE_START);
        end = MakeIcon(ICON_ROUTE_END);
        mob = MakeIcon(ICON_MOB_FLAG);
    });
    switch (id) {
    case ICON_ROUTE_START:
        return start;
    case ICON_ROUTE_END:
        return end;
    case ICON_MOB_FLAG:
        return mob;
    default:
        // A static null image, because the function returns a reference and a temporary would be
        // gone at once.
        return none;
    }
}
