#pragma once
// The main frame's bar of current values: up to 32 cells showing the newest
// sample of the current chart or map window's display, flowing into rows
// across the frame's width.
//
// Threads: UI thread only; the newest sample is copied under the display's
// mutex with a short time-out.
#include "platform/WinTypes.h"

#include <QDockWidget>
#include <QFont>
#include <QString>
#include <vector>

class QMainWindow;

// One value cell: its text in its colour on its background, nothing else.
class CDataBarStatic : public QWidget
{
    Q_OBJECT
public:
    explicit CDataBarStatic(QWidget* parent = nullptr);
    void SetText(const QString& text);
    const QString& GetText() const { return m_text; }

    COLORREF m_background = 0;
    COLORREF m_textColour = 0x00FF00;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

// Layout mode flags of a bar's size negotiation.
enum : DWORD
{
    LM_STRETCH = 0x01,  // as long as the dock side allows
    LM_HORZ = 0x02,     // horizontal orientation
    LM_MRUWIDTH = 0x04, // the most recently used (docked) size
    LM_HORZDOCK = 0x08, // docked at the top or bottom
    LM_VERTDOCK = 0x10, // docked at the left or right
    LM_LENGTHY = 0x20,  // the length given is a height
    LM_COMMIT = 0x40,   // the size is kept
};

class CDataBar : public QDockWidget
{
    Q_OBJECT
public:
    static constexpr int CELLS = 32;
    static constexpr int DEFAULT_WIDTH = 10000;

    CDataBar();
    // parent frame, dialog template, bar style, bar identifier, option; non-zero on success
    BOOL Create(QMainWindow* parent, UINT templateId, UINT style, UINT barId, int option);
    // Shows the newest sample of the display feeding the bar.
    void UpdateValues();
    UINT GetBarId() const { return m_nBarId; }

    CDataBarStatic* GetCell(int index) const;
    int GetCellWidth() const { return m_cellWidth; }
    int GetCellHeight() const { return m_cellHeight; }
    // Places the cells in rows within width; the height they need.
    int LayoutCells(int width);
    // The bar's size for a dock side, floating or a length the user dragged
    // (LM_* flags); lays the cells out within the frame's width.
    QSize CalcDynamicLayout(int length, DWORD mode);
    QSize GetFloatingSize() const { return m_floatSize; }
    QSize GetDockedSize() const { return m_dockSize; }
    int GetBarHeight() const { return m_barHeight; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateCells();
    // Sizes the bar for where it is now: a stripe at the top or bottom, a
    // column at a side, or a window of its own.
    void FitToPlace();
    bool IsSideDocked() const;
    // Height of the bar docked at the top or bottom of a frame this wide.
    int StripeHeight(int floatingHeight, int width);
    // Width of the bar docked at a side: the floating width, from one cell
    // to half the frame.
    int SideWidth() const;

    QSize m_floatSize{DEFAULT_WIDTH, 47};
    QSize m_dockSize{DEFAULT_WIDTH, 47};
    bool m_floatFollows = false;
    bool m_fitting = false;

    UINT m_nBarId = 0;
    QWidget* m_body = nullptr;
    std::vector<CDataBarStatic*> m_cells;
    int m_cellWidth = 78;
    int m_cellHeight = 21;
    int m_barHeight = 47;
};
