/*
 * Paints the menu icons on transparent 16 x 16 pixmaps when MapMenuPicture is asked for one; a
 * command without a picture gets a null icon.
 */
#include "MapMenuPictures.h"

#include "map/MapView.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

constexpr int kSide = 16;

QPixmap Magnifier(bool plus)
{
    QPixmap pm(kSide, kSide);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 2.2, Qt::SolidLine, Qt::RoundCap));
    // The handle is drawn before the lens, whose filled disc then covers the handle's inner end.
    p.drawLine(QPointF(10.2, 10.2), QPointF(14.5, 14.5));
    p.setPen(QPen(QColor(40, 40, 40), 1.3));
    p.setBrush(QColor(225, 240, 255));
    p.drawEllipse(QPointF(6.5, 6.5), 5.0, 5.0);
    p.setPen(QPen(plus ? QColor(0, 120, 0) : QColor(190, 0, 0), 1.6));
    p.drawLine(QPointF(4.0, 6.5), QPointF(9.0, 6.5));
    if (plus)
        p.drawLine(QPointF(6.5, 4.0), QPointF(6.5, 9.0));
    return pm;
}

// An arrow pointing to the right, turned by the given number of degrees.
QPixmap Arrow(int degrees)
{
    QPixmap pm(kSide, kSide);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The origin moves to the middle first, so that the turn keeps the arrow centred and its
    // outline can use coordinates around 0.
    p.translate(kSide / 2.0, kSide / 2.0);
    p.rotate(degrees);
    QPainterPath arrow;
    arrow.moveTo(-6.5, -2.0);
    arrow.lineTo(0.5, -2.0);
    arrow.lineTo(0.5, -5.5);
    arrow.lineTo(7.0, 0.0);
    arrow.lineTo(0.5, 5.5);
    arrow.lineTo(0.5, 2.0);
    arrow.lineTo(-6.5, 2.0);
    arrow.closeSubpath();
    p.setPen(QPen(QColor(20, 60, 130), 1.0));
    p.setBrush(QColor(70, 130, 220));
    p.drawPath(arrow);
    return pm;
}

} // namespace

QIcon MapMenuPicture(int command)
{
    switch (command) {
    case mapcmd::ZOOM_IN_XY: return QIcon(Magnifier(true));
    case mapcmd::ZOOM_OUT_XY: return QIcon(Magnifier(false));
    case mapcmd::PAN_EAST: return QIcon(Arrow(0));
    // Qt's y axis points down, so a positive angle turns clockwise: 90 points the arrow down for
    // south and 270 up for north.
    case mapcmd::PAN_SOUTH: return QIcon(Arrow(90));
    case mapcmd::PAN_WEST: return QIcon(Arrow(180));
    case mapcmd::PAN_NORTH: return QIcon(Arrow(270));
    default: return QIcon();
    }
}
