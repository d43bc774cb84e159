#pragma once
// The layout view's pop-up read-out: a frameless tip that stands just above a
// point of its owner, sized to its (multi-line) text. UI thread only.
#include <QFont>
#include <QPoint>
#include <QWidget>
#include <string>

class CToolTip2 : public QWidget
{
    Q_OBJECT
public:
    CToolTip2();
    // Keeps the owner whose client coordinates place the tip; creates the font.
    void Create(QWidget* owner);
    // Trailing white space is dropped.
    void SetText(const std::string& text);
    // 0 for an empty text or while shown (the tip does not move); else shows
    // the tip above point (owner coordinates) and returns 1.
    int Show(QPoint point);
    void Hide();

    std::string m_text;
    QWidget* m_owner = nullptr;
    int m_shown = 0;
    QPoint m_position;
    QFont m_font;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The tip's rectangle in owner coordinates for the stored point.
    QRect TipRect() const;
    void Place();
};
