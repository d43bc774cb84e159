#include "TextRoom.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QHeaderView>
#include <QSpacerItem>
#include <QStyle>
#include <QTableView>
#include <QTreeView>

namespace {

// A title bar's icon, its three buttons and the margins around them.
constexpr int kFrameControls = 110;

} // namespace

int TitleBarWidth(const QWidget* window)
{
    QFont bold = window->font();
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(window->windowTitle()) + kFrameControls;
}

void ReserveTitleRoom(QWidget* window)
{
    QLayout* top = window->layout();
    if (!top)
        return;
    const QMargins m = top->contentsMargins();
    // A spacer counts for the width, and as an empty item it gets no spacing.
    auto* strut = new QSpacerItem(TitleBarWidth(window) - m.left() - m.right(), 0, QSizePolicy::Minimum,
                                  QSizePolicy::Fixed);
    auto* box = qobject_cast<QBoxLayout*>(top);
    if (box && (box->direction() == QBoxLayout::TopToBottom || box->direction() == QBoxLayout::BottomToTop))
        box->addSpacerItem(strut);
    else if (auto* grid = qobject_cast<QGridLayout*>(top))
        grid->addItem(strut, grid->rowCount(), 0, 1, -1);
    else if (auto* form = qobject_cast<QFormLayout*>(top))
        form->setItem(form->rowCount(), QFormLayout::SpanningRole, strut);
    else
        delete strut;
}

void FitColumnsToTitles(QAbstractItemView* view)
{
    const auto* tree = qobject_cast<QTreeView*>(view);
    const auto* table = qobject_cast<QTableView*>(view);
    QHeaderView* header = tree ? tree->header() : table ? table->horizontalHeader() : nullptr;
    if (!header || !header->model())
        return;
    const QStyle* style = header->style();
    // The header draws its title between a margin each side and the section's border.
    const int margins = 2 * style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 2;
    int total = 0;
    for (int i = 0; i < header->count(); ++i) {
        if (header->isSectionHidden(i))
            continue;
        const QString title = header->model()->headerData(i, Qt::Horizontal).toString();
        const int need = header->fontMetrics().horizontalAdvance(title) + margins;
        if (header->sectionSize(i) < need)
            header->resizeSection(i, need);
        total += header->sectionSize(i);
    }
    if (table && table->verticalHeader()->isVisibleTo(view))
        total += table->verticalHeader()->sizeHint().width();
    // Room for the frame and for a vertical scroll bar once the rows fill the view.
    view->setMinimumWidth(total + 2 * view->frameWidth() +
                          style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view));
}
