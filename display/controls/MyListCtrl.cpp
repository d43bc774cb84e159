/*
 * Extends a table widget with check box rows and with in-place editing through a text box or a
 * drop list laid over a cell. A mouse press or double click finds the cell, PlaceEditor scrolls it
 * into view and supplies the rectangle, and the editor takes the focus. Each editor ends through
 * its Finish, which hands the text, or null for a cancelled edit, to EndEdit; that updates the
 * cell and emits endLabelEdit. The current editor is held in m_editor so that scrolling can commit
 * it.
 */
#include "MyListCtrl.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>

namespace {
bool Contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// Marks checked rows so they stand out even when the check box column is narrow.
class CheckedRowDelegate : public QStyledItemDelegate
{
public:
    // The list is also the parent and so deletes the delegate, which keeps m_list valid for the
    // delegate's lifetime.
    explicit CheckedRowDelegate(CMyListCtrl* list) : QStyledItemDelegate(list), m_list(list) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // The check state lives in column 0, but this runs for each cell, so the whole row takes
        // the colours.
        if (!m_list->HasCheckBoxes() || !m_list->IsRowChecked(index.row()))
            return;
        option->backgroundBrush = QBrush(QColor(255, 0, 0));
        option->palette.setColor(QPalette::Text, QColor(255, 255, 0));
        // The text colour of selected rows is set as well, or a checked row would lose its yellow
        // text when selected.
        option->palette.setColor(QPalette::HighlightedText, QColor(255, 255, 0));
    }

private:
    CMyListCtrl* m_list;
};
} // namespace

// --- edit box

CInPlaceEdit::CInPlaceEdit(CMyListCtrl* list, int row, int column, const QString& text)
    : QLineEdit(list->viewport()), m_list(list), m_row(row), m_column(column)
{
    // The box is a child of the viewport, so cell rectangles from visualRect can be used as its
    // geometry directly.
    setFont(list->font());
    setText(text);
    selectAll();
}

void CInPlaceEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // Announces the edit when the box gets the focus, not when it is created.
    m_list->BeginEdit(m_row, m_column, text());
}

void CInPlaceEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    Finish();
}

void CInPlaceEdit::keyPressEvent(QKeyEvent* event)
{
    // These keys end the edit and are not passed on to QLineEdit. Escape sets m_cancelled before
    // Finish reads it; Return and Enter keep the text.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        m_cancelled = event->key() == Qt::Key_Escape;
        Finish();
        m_list->setFocus();
        return;
    }
    // The base class goes first, so the width below is measured with the new character included. A
    // text 90 pixels wide asks for 103; the box grows but does not shrink again when text is
    // deleted.
    QLineEdit::keyPressEvent(event);
    // the box widens with its text, up to the list's right edge
    const int wanted = fontMetrics().horizontalAdvance(text()) + 5 + 8;
    if (wanted > width())
        resize(std::min(wanted, m_list->viewport()->width() - x()), height());
}

void CInPlaceEdit::Finish()
{
    // Hiding a focused box makes it lose the focus, which leads back here through focusOutEvent;
    // the flag lets the edit end only once.
    if (m_finished)
        return;
    m_finished = true;
    const QString t = text();
    m_list->EndEdit(m_row, m_column, m_cancelled ? nullptr : &t);
    hide();
    // Finish runs inside the box's own event handlers, so deletion has to wait until they have
    // returned.
    deleteLater();
}

// --- drop list

int CInPlaceList::DropRows(int choices)
{
    // A third of the choices, held between 3 and 10 rows: 5 choices show 3 rows, 15 show 5 and 60
    // show 10.
    const int n = choices / 3;
    return std::min(n >= 3 ? n : 3, 10);
}

CInPlaceList::CInPlaceList(CMyListCtrl* list, int row, int column, const QStringList& choices, int selection)
    : QComboBox(list->viewport()), m_list(list), m_row(row), m_column(column)
{
    setFont(list->font());
    addItems(choices);
    setCurrentIndex(selection);
    setMaxVisibleItems(DropRows(count()));
}

void CInPlaceList::focusOutEvent(QFocusEvent* event)
{
    QComboBox::focusOutEvent(event);
    // the drop-down part takes the focus while it is open
    if (!view()->isVisible())
        Finish();
}

void CInPlaceList::keyPressEvent(QKeyEvent* event)
{
    // Ends the edit as in the text box: only Escape discards the choice.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        m_cancelled = event->key() == Qt::Key_Escape;
        Finish();
        m_list->setFocus();
        return;
    }
    QComboBox::keyPressEvent(event);
}

void CInPlaceList::hidePopup()
{
    QComboBox::hidePopup();
    Finish();
    m_list->setFocus();
}

void CInPlaceList::Finish()
{
    if (m_finished)
        return;
    // Set before EndEdit and hide(), since losing the focus while being hidden calls this method
    // again.
    m_finished = true;
    const QString t = currentText();
    m_list->EndEdit(m_row, m_column, m_cancelled ? nullptr : &t);
    hide();
    deleteLater();
}

// --- list

CMyListCtrl::CMyListCtrl(QWidget* parent) : QTableWidget(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Qt's own cell editors are switched off, so editing by mouse goes through the in-place
    // editors here.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
    setItemDelegate(new CheckedRowDelegate(this));
    // A check changes the colours of the whole row, not only of its own cell.
    connect(this, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* it) {
        if (m_checkBoxes && it->column() == 0)
            viewport()->update();
    });
}

void CMyListCtrl::SetCheckBoxes(bool on)
{
    m_checkBoxes = on;
    // Only rows that exist now are prepared. Switching on keeps a check state already present, so
    // a repeated call does not clear the user's checks.
    for (int r = 0; r < rowCount(); ++r) {
        QTableWidgetItem* it = item(r, 0);
        if (!it)
            setItem(r, 0, it = new QTableWidgetItem);
        if (on) {
            it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
            if (!it->data(Qt::CheckStateRole).isValid())
                it->setCheckState(Qt::Unchecked);
        } else {
            it->setFlags(it->flags() & ~Qt::ItemIsUserCheckable);
            // An empty value, unlike Qt::Unchecked, makes the box itself disappear and also makes
            // IsRowChecked answer false.
            it->setData(Qt::CheckStateRole, QVariant());
        }
    }
    viewport()->update();
}

bool CMyListCtrl::IsRowChecked(int row) const
{
    const QTableWidgetItem* it = item(row, 0);
    // A row without an item in column 0 counts as unchecked.
    return it && it->checkState() == Qt::Checked;
}

int CMyListCtrl::SetReadOnlyColumns(const std::vector<int>& columns)
{
    m_readOnly = columns;
    return static_cast<int>(m_readOnly.size());
}

int CMyListCtrl::SetListColumns(const std::vector<int>& columns)
{
    m_listColumns = columns;
    return static_cast<int>(m_listColumns.size());
}

// The ranges are triples of column, first choice and last choice, both ends included: {2, 0, 3}
// offers choices 0 to 3 in column 2. An incomplete triple at the end is dropped, so 7 numbers keep
// 6.
void CMyListCtrl::SetListChoices(const std::vector<int>& ranges, const QStringList& choices)
{
    m_ranges.assign(ranges.begin(), ranges.begin() + static_cast<long>(ranges.size() / 3 * 3));
    m_choices = choices;
}

bool CMyListCtrl::IsReadOnlyColumn(int column) const { return Contains(m_readOnly, column); }
bool CMyListCtrl::IsListColumn(int column) const { return Contains(m_listColumns, column); }

int CMyListCtrl::HitTestCell(const QPoint& point, int* column) const
{
    const int row = rowAt(point.y());
    const int col = columnAt(point.x());
    // Written even on a miss, as -1 when the point lies beside the columns; callers go by the
    // returned row.
    if (column)
        *column = col;
    return row >= 0 && col >= 0 ? row : -1;
}

bool CMyListCtrl::PlaceEditor(int row, int column, int minWidth, QRect& rect)
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return false;
    // A column no wider than the minimum, which a hidden one of width 0 is too, gets no editor.
    if (columnWidth(column) <= minWidth)
        return false;
    // Scrolling comes first because it moves the cell, and the rectangle must be the one
    // afterwards. It may also commit an editor still open, through scrollContentsBy.
    scrollTo(model()->index(row, column));
    rect = visualRect(model()->index(row, column));
    // QRect's right edge is inclusive, so the last usable pixel is the viewport width minus 1.
    rect.setRight(std::min(rect.right(), viewport()->width() - 1));
    return rect.isValid();
}

CInPlaceEdit* CMyListCtrl::ShowInPlaceEdit(int row, int column)
{
    QRect rect;
    if (!PlaceEditor(row, column, 4, rect))
        return nullptr;
    QTableWidgetItem* it = item(row, column);
    auto* edit = new CInPlaceEdit(this, row, column, it ? it->text() : QString());
    // Only the horizontal part of the cell's alignment is taken over.
    if (it)
        edit->setAlignment(Qt::Alignment(it->textAlignment()) & Qt::AlignHorizontal_Mask);
    edit->setGeometry(rect);
    m_editor = edit;
    edit->show();
    edit->setFocus();
    return edit;
}

CInPlaceList* CMyListCtrl::ShowInPlaceList(int row, int column, const QStringList& choices, int selection)
{
    QRect rect;
    if (!PlaceEditor(row, column, 9, rect))
        return nullptr;
    auto* list = new CInPlaceList(this, row, column, choices, selection);
    // A combo box may need more height than the row offers, so it can cover part of the row below.
    list->setGeometry(rect.left(), rect.top(), rect.width(), std::max(rect.height(), list->sizeHint().height()));
    m_editor = list;
    list->show();
    list->setFocus();
    return list;
}

void CMyListCtrl::BeginEdit(int row, int column, const QString& text) { Q_EMIT beginLabelEdit(row, column, text); }

// A null text means the edit was cancelled and leaves the cell alone; an empty string is a real
// value and clears it. The signal comes after the cell is written, so receivers already find the
// new text there, and its last argument is true for a cancelled edit.
void CMyListCtrl::EndEdit(int row, int column, const QString* text)
{
    if (m_editor && (qobject_cast<CInPlaceEdit*>(m_editor) || qobject_cast<CInPlaceList*>(m_editor)))
        m_editor = nullptr;
    if (text) {
        if (QTableWidgetItem* it = item(row, column))
            it->setText(*text);
        else
            setItem(row, column, new QTableWidgetItem(*text));
    }
    Q_EMIT endLabelEdit(row, column, text ? *text : QString(), text == nullptr);
}

void CMyListCtrl::OpenChoices(int row, int column)
{
    // The first triple for the column decides; later ones for the same column are ignored.
    for (size_t i = 0; i + 2 < m_ranges.size(); i += 3) {
        if (m_ranges[i] != column)
            continue;
        // Only the first 100 characters are compared, so a longer choice is not found as the
        // current one and the first entry stays selected.
        const QString cell = item(row, column) ? item(row, column)->text().left(100) : QString();
        QStringList choices;
        int selection = 0;
        // A last index beyond the choices is cut off and negative indexes are skipped, so a range
        // that does not fit the list reads nothing outside it.
        for (int k = m_ranges[i + 1]; k <= m_ranges[i + 2] && k < m_choices.size(); ++k) {
            if (k < 0)
                continue;
            // The position counts within the offered choices, not within m_choices: with the range
            // 4 to 6, a match at 5 selects entry 1.
            if (m_choices[k] == cell)
                selection = static_cast<int>(choices.size()); // the last equal one
            choices << m_choices[k];
        }
        ShowInPlaceList(row, column, choices, selection);
        break;
    }
    selectRow(row);
}

void CMyListCtrl::mousePressEvent(QMouseEvent* event)
{
    int column = -1;
    const int row = HitTestCell(event->position().toPoint(), &column);
    // outside every cell nothing happens, not even a new selection
    if (row < 0)
        return;
    QTableWidget::mousePressEvent(event);
    // The base class has already handled the press and its selection; only a left press on a
    // writable list column opens the choices.
    if (event->button() == Qt::LeftButton && !IsReadOnlyColumn(column) && IsListColumn(column))
        OpenChoices(row, column);
}

void CMyListCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    int column = -1;
    const int row = HitTestCell(event->position().toPoint(), &column);
    if (row < 0)
        return;
    QTableWidget::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton || IsReadOnlyColumn(column))
        return;
    // the drop list the first click opened gives way to the edit box
    if (auto* open = qobject_cast<CInPlaceList*>(m_editor))
        open->Commit();
    // Any writable column gets the text box on a double click, a list column included, so a value
    // outside the choices can be typed there.
    ShowInPlaceEdit(row, column);
    selectRow(row);
}

// Does nothing when no editor is open, so it can be called at any scroll.
void CMyListCtrl::CommitEditor()
{
    if (auto* edit = qobject_cast<CInPlaceEdit*>(m_editor))
        edit->Commit();
    else if (auto* list = qobject_cast<CInPlaceList*>(m_editor))
        list->Commit();
}

void CMyListCtrl::scrollContentsBy(int dx, int dy)
{
    // an open editor commits before the cells move under it
    CommitEditor();
    QTableWidget::scrollContentsBy(dx, dy);
}
