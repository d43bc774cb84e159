/*
 * A list whose rows show a line or marker sample before their text. Each row carries a pointer to
 * its GraphListItem in a data role; the delegate reads it back while painting and passes it to
 * DrawEntry, which does the drawing. The list does not own these items: nothing here deletes them,
 * so each must outlive its row or be replaced first.
 */
#include "printlib/controls/ListBoxWithColorLine.h"

#include "platform/ui/LineStyleCombo.h"
#include "platform/ui/MarkerSymbol.h"
#include "printlib/controls/ColorBtn.h"

#include <QApplication>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {

constexpr int GRAPH_ITEM_ROLE = Qt::UserRole + 1;

class CGraphItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The base class's paint is not called, so a row without an item stays blank even if it
        // has text.
        const auto* item = reinterpret_cast<const GraphListItem*>(index.data(GRAPH_ITEM_ROLE).value<quintptr>());
        if (!item || index.row() < 0)
            return;
        CListBoxWithColorLine::DrawEntry(*painter, option.rect, index.data(Qt::DisplayRole).toString(), item,
                                         option.state & QStyle::State_Selected);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // The 63 pixels are the room DrawEntry puts before the text when it draws a sample, so the
        // two must change together. The minimum height leaves space for the marker.
        size.setWidth(size.width() + 63);
        size.setHeight(std::max(size.height(), 16));
        return size;
    }
};

} // namespace

CListBoxWithColorLine::CListBoxWithColorLine(QWidget* parent) : QListWidget(parent)
{
    setItemDelegate(new CGraphItemDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
}

int CListBoxWithColorLine::AddEntry(const QString& text, GraphListItem* item)
{
    auto* entry = new QListWidgetItem(text);
    entry->setData(GRAPH_ITEM_ROLE, QVariant::fromValue(reinterpret_cast<quintptr>(item)));
    addItem(entry);
    return count() - 1;
}

// The former pointer is overwritten, not freed; a caller that still needs it must fetch it with
// ItemData first. An index without a row does nothing.
void CListBoxWithColorLine::SetEntry(int index, const QString& text, GraphListItem* item)
{
    if (QListWidgetItem* entry = this->item(index)) {
        entry->setText(text);
        entry->setData(GRAPH_ITEM_ROLE, QVariant::fromValue(reinterpret_cast<quintptr>(item)));
    }
}

GraphListItem* CListBoxWithColorLine::ItemData(int index) const
{
    const QListWidgetItem* entry = item(index);
    return entry ? reinterpret_cast<GraphListItem*>(entry->data(GRAPH_ITEM_ROLE).value<quintptr>()) : nullptr;
}

// The pointer is read before the row is deleted, and the caller gets it back to keep or free. For
// an index without a row the result is null and deleting the null row is harmless.
GraphListItem* CListBoxWithColorLine::TakeEntry(int index)
{
    GraphListItem* data = ItemData(index);
    delete takeItem(index);
    return data;
}

// Returns the x where the text starts, or 0 when there is no item and nothing was drawn. The
// painter's state is saved and restored, as the same painter may go on to other rows.
int CListBoxWithColorLine::DrawEntry(QPainter& painter, const QRect& rect, const QString& text,
                                     const GraphListItem* item, bool selected)
{
    if (!item)
        return 0;
    painter.save();
    const int left = rect.left(), top = rect.top(), bottom = rect.top() + rect.height();
    const int mid = (top + bottom) / 2;
    painter.setPen(Qt::white);
    painter.setBrush(Qt::NoBrush);
    // An outline drawn by Qt reaches one pixel beyond the rectangle's width and height, hence the
    // reduction by 1.
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
    int textX = 8;
    const QColor colour = item->hasColour ? ostrix::ToQColor(item->colour) : QColor(Qt::black);
    // A symbol of 0 or more wins over the line, and is black when the item has no colour. An item
    // with neither symbol nor colour shows its text alone. In a 16-pixel row the marker's size
    // argument is 16 / 2 - 2 = 6.
    if (item->symbol >= 0) {
        painter.setPen(QPen(colour, 0, CLineStyleCombo::PenStyleOf(item->penStyle)));
        painter.setBrush(colour);
        DrawMarkerSymbol(&painter, left + 5 + (left + 55) / 2, mid, item->symbol, (bottom - top) / 2 - 2);
        textX = left + 63;
    } else if (item->hasColour) {
        painter.setPen(QPen(colour, 0, CLineStyleCombo::PenStyleOf(item->penStyle)));
        painter.drawLine(left + 5, mid, left + 55, mid);
        textX = left + 63;
    }
    // The fill starts two pixels before the text, so the selection highlight leaves the sample
    // uncovered.
    const QRect textArea(QPoint(textX - 2, top), QPoint(rect.right(), rect.bottom()));
    painter.fillRect(textArea, selected ? QApplication::palette().color(QPalette::Highlight) : QColor(Qt::white));
    painter.setPen(selected ? Qt::white : Qt::black);
    painter.setBackgroundMode(Qt::TransparentMode);
    const int textHeight = painter.fontMetrics().height();
    // Drawing at a point places the baseline, so the ascent is added to the centred top: in a
    // 16-pixel row at top 0, a font 14 high with ascent 11 gives 1 + 11 = 12.
    painter.drawText(QPoint(textX, (top + bottom - textHeight) / 2 + painter.fontMetrics().ascent()), text);
    painter.restore();
    return textX;
}
