/*
 * Draws one marker per call from integer offsets around the centre. Outline types are built from
 * lines or an arc, which ignore the brush, while the filled types use shapes that the brush fills.
 * So one painter setup serves both kinds.
 */
#include "MarkerSymbol.h"

#include <QPainter>
#include <QPolygon>
#include <cmath>

void DrawMarkerSymbol(QPainter* dc, int x, int y, int type, int s)
{
    if (!dc || type < 1 || type > 11)
        return;
    const int left = x - s, right = x + s, top = y - s, bottom = y + s;
    auto line = [dc](int x1, int y1, int x2, int y2) { dc->drawLine(x1, y1, x2, y2); };
    // the triangle's base line and apex
    const int m = static_cast<int>(y + s * std::sqrt(3.0) / 3);
    // The triangle is equilateral with its centroid at y: the base lies a third of the height
    // below, the apex two thirds above. For y = 100 and s = 9, m is 105 and a is 89.
    const int a = static_cast<int>(y - 2 * s * std::sqrt(3.0) / 3);
    switch (type) {
    case 1:
        line(left, y, right, y);
        line(x, top, x, bottom);
        break;
    case 2: {
        // Shortens the diagonals to the plus sign's reach: s = 10 gives e = 7.
        const int e = static_cast<int>(s * std::sqrt(2.0) / 2);
        line(x + e, y - e, x - e, y + e);
        line(x - e, y - e, x + e, y + e);
        break;
    }
    case 3: {
        // The two slanted strokes stand at 60 degrees to the level one: s = 10 gives h = 8 and w =
        // 5.
        const int h = static_cast<int>(s * std::sqrt(3.0) / 2);
        const int w = s / 2;
        line(left, y, right, y);
        line(x - w, y + h, x + w, y - h);
        line(x - w, y - h, x + w, y + h);
        break;
    }
    // Qt counts arc angles in sixteenths of a degree, so this is a full circle.
    case 4: dc->drawArc(QRect(QPoint(left, top), QPoint(right, bottom)), 0, 360 * 16); break;
    case 5:
        line(left, m, right, m);
        line(right, m, x, a);
        line(x, a, left, m);
        break;
    case 6:
        line(left, y, x, bottom);
        line(x, bottom, right, y);
        line(right, y, x, top);
        line(x, top, left, y);
        break;
    case 7:
        line(left, top, left, bottom);
        line(left, bottom, right, bottom);
        line(right, bottom, right, top);
        line(right, top, left, top);
        break;
    case 8: dc->drawEllipse(QRect(QPoint(left, top), QPoint(right, bottom))); break;
    case 9: dc->drawPolygon(QPolygon({QPoint(left, m), QPoint(right, m), QPoint(x, a)})); break;
    case 10:
        dc->drawPolygon(QPolygon({QPoint(left, y), QPoint(x, bottom), QPoint(right, y), QPoint(x, top)}));
        break;
    case 11: dc->drawRect(QRect(QPoint(left, top), QPoint(right, bottom))); break;
    default: break;
    }
}
