/*
 * Draws a combo box whose items carry no text, only their index. The drop list paints through
 * CStyleDelegate and the closed box through paintEvent; both end in DrawItem, so an entry looks
 * alike in either place. The mode, fixed at construction, decides whether an index selects a pen
 * style or a marker type.
 */
#include "platform/ui/LineStyleCombo.h"

#include "platform/ui/MarkerSymbol.h"

#include <QAbstractItemView>
#include <algorithm>
#include <QApplication>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStyledItemDelegate>
#include <QStylePainter>

namespace {

// A COLORREF holds red in its low byte, then green, then blue: 0x00FF8000 becomes red 0, green
// 128, blue 255.
QColor FromColorRef(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

class CStyleDelegate : public QStyledItemDelegate
{
public:
    // The combo is also the delegate's parent, so the delegate goes with it and m_combo stays
    // valid for its lifetime.
    explicit CStyleDelegate(CLineStyleCombo* combo) : QStyledItemDelegate(combo), m_combo(combo) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        m_combo->DrawItem(*painter, option.rect, index.row(), option.state & QStyle::State_Selected,
                          option.state & QStyle::State_Enabled);
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {60, 18}; }

private:
    CLineStyleCombo* m_combo;
};

} // namespace

CLineStyleCombo::CLineStyleCombo(QWidget* parent, int mode) : QComboBox(parent), m_mode(mode)
{
    // Markers 0 to 11, where 0 draws no symbol, or the six pen styles 0 to 5.
    const int items = mode == MODE_MARKERS ? 12 : 6;
    for (int i = 0; i < items; ++i)
        addItem(QString());
    setCurrentIndex(0);
    setItemDelegate(new CStyleDelegate(this));
    setMinimumWidth(70);
}

void CLineStyleCombo::SetDrawColor(COLORREF color)
{
    // Setting m_color directly changes the next painting but does not ask for one; update() does.
    m_color = color;
    update();
}

Qt::PenStyle CLineStyleCombo::PenStyleOf(int style)
{
    static const Qt::PenStyle styles[] = {Qt::SolidLine,      Qt::DashLine,          Qt::DotLine,
                                          Qt::DashDotLine,    Qt::DashDotDotLine,    Qt::NoPen};
    // A number outside the table, such as the -1 of a combo without a selection, gives a solid
    // line.
    return style >= 0 && style < 6 ? styles[style] : Qt::SolidLine;
}

void CLineStyleCombo::DrawItem(QPainter& painter, const QRect& rect, int index, bool selected, bool enabled) const
{
    // The view's painter is shared between items, so the pen, brush and background mode set below
    // must not leak into the next one.
    painter.save();
    const QColor face = enabled ? QColor(Qt::white) : QApplication::palette().color(QPalette::Button);
    const QColor ink = FromColorRef(m_color);
    if (m_mode == MODE_MARKERS) {
        painter.fillRect(rect, face);
        const QRect r = rect.adjusted(3, 3, -3, -3);
        painter.setPen(QPen(ink, 0, Qt::SolidLine));
        painter.setBrush(ink);
        // In an item 18 high, r is 12 high and the symbol's half-width is 6, provided the item is
        // at least as wide.
        DrawMarkerSymbol(&painter, r.center().x(), r.center().y(), index,
                         std::min(r.width(), r.height()) / 2);
        if (selected) {
            // The brush still holds the ink from the symbol; left set, it would fill the selection
            // frame and cover it.
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(Qt::black, 0, Qt::DotLine));
            painter.drawRect(r.adjusted(-2, -2, 1, 1));
        }
    } else {
        const QRect r = rect.adjusted(2, 2, -2, -2);
        painter.fillRect(r, face);
        painter.setBackgroundMode(Qt::TransparentMode);
        painter.setPen(QPen(ink, 0, PenStyleOf(index)));
        const int y = r.top() + r.height() / 2;
        painter.drawLine(r.left(), y, r.right(), y);
        if (selected) {
            painter.setPen(QPen(Qt::black, 0, Qt::DotLine));
            // drawRect with a thin pen reaches one pixel past the rectangle's right and bottom, so
            // one is taken off to keep the frame inside r.
            painter.drawRect(r.adjusted(0, 0, -1, -1));
        }
    }
    painter.restore();
}

void CLineStyleCombo::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The style draws only the frame and arrow; DrawItem then paints the current item into the
    // edit field, unselected.
    option.currentText.clear();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    DrawItem(painter, field, currentIndex(), false, isEnabled());
}
