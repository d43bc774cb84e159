#pragma once
// A report-style table whose cells the user edits in place: a double click
// opens an edit box over the cell, a click in a choice column a drop list of
// fixed choices; read-only columns refuse both. The editor writes its text
// back into the cell when it loses the focus; Escape cancels. The owning
// dialog hears of each edit through beginLabelEdit / endLabelEdit.
// UI thread only.
#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>
#include <string>
#include <vector>

class CMyListCtrl;

class CInPlaceEdit : public QLineEdit
{
    Q_OBJECT
public:
    CInPlaceEdit(CMyListCtrl* list, int row, int column, const QString& text);
    int GetRow() const { return m_row; }
    int GetColumn() const { return m_column; }
    // Writes the text back and goes, as on losing the focus.
    void Commit() { Finish(); }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Finish();
    CMyListCtrl* m_list;
    int m_row;
    int m_column;
    bool m_cancelled = false;
    bool m_finished = false;
};

class CInPlaceList : public QComboBox
{
    Q_OBJECT
public:
    CInPlaceList(CMyListCtrl* list, int row, int column, const QStringList& choices, int selection);
    int GetRow() const { return m_row; }
    int GetColumn() const { return m_column; }
    // Rows the drop-down part shows for a number of choices.
    static int DropRows(int choices);
    void Commit() { Finish(); }

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hidePopup() override;

private:
    void Finish();
    CMyListCtrl* m_list;
    int m_row;
    int m_column;
    bool m_cancelled = false;
    bool m_finished = false;
};

class CMyListCtrl : public QTableWidget
{
    Q_OBJECT
public:
    explicit CMyListCtrl(QWidget* parent = nullptr);

    int SetReadOnlyColumns(const std::vector<int>& columns);
    int SetListColumns(const std::vector<int>& columns);
    // ranges: (column, first choice, last choice) three at a time, into choices.
    void SetListChoices(const std::vector<int>& ranges, const QStringList& choices);
    // The row under a viewport point (or -1) and its column.
    int HitTestCell(const QPoint& point, int* column) const;
    CInPlaceEdit* ShowInPlaceEdit(int row, int column);
    CInPlaceList* ShowInPlaceList(int row, int column, const QStringList& choices, int selection);

    // Check boxes in the first column; a checked row is drawn yellow on red.
    void SetCheckBoxes(bool on);
    bool HasCheckBoxes() const { return m_checkBoxes; }
    bool IsRowChecked(int row) const;

    bool IsReadOnlyColumn(int column) const;
    bool IsListColumn(int column) const;
    // The editor over a cell now, if any.
    QWidget* GetEditor() const { return m_editor; }
    // Writes an open editor's text into its cell, as losing the focus does;
    // a dialog calls it before reading the cells on OK.
    void CommitEditor();

    // Called by the editors.
    void BeginEdit(int row, int column, const QString& text);
    void EndEdit(int row, int column, const QString* text);

Q_SIGNALS:
    void beginLabelEdit(int row, int column, const QString& text);
    // cancelled: the cell keeps its text.
    void endLabelEdit(int row, int column, const QString& text, bool cancelled);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    bool PlaceEditor(int row, int column, int minWidth, QRect& rect);
    void OpenChoices(int row, int column);

    std::vector<int> m_readOnly;
    std::vector<int> m_listColumns;
    std::vector<int> m_ranges;
    QStringList m_choices;
    QWidget* m_editor = nullptr;
    bool m_checkBoxes = false;
};
