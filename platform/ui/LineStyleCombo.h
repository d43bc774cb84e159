#pragma once
// A combo box whose items are pen styles drawn as lines (item index = pen style:
// solid, dash, dot, dash-dot, dash-dot-dot, none), or marker symbols, drawn in
// m_color. The program's dialogs and the printing library's use it alike.
// UI thread only.
#include "platform/WinTypes.h"

#include <QComboBox>

class CLineStyleCombo : public QComboBox
{
    Q_OBJECT
public:
    enum { MODE_PEN_STYLES = 0, MODE_MARKERS = 1 };
    explicit CLineStyleCombo(QWidget* parent = nullptr, int mode = MODE_PEN_STYLES);

    COLORREF m_color = 0;
    // Draws the items in color from now on.
    void SetDrawColor(COLORREF color);
    int GetMode() const { return m_mode; }
    // Qt's pen style for a pen style number (5 draws nothing).
    static Qt::PenStyle PenStyleOf(int style);
    // Paints item index into the rectangle, as the drop list shows it.
    void DrawItem(class QPainter& painter, const QRect& rect, int index, bool selected, bool enabled) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_mode;
};
