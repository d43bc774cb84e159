#pragma once
// The library's own colour button and line-style list, the same controls the
// program shows (the library links nothing of the program, so it carries its
// own; the namespace keeps them apart where both are linked). UI thread only.
#include <QComboBox>
#include <functional>
#include <QPushButton>

namespace ostrix {

// An RGB colour, red in the low byte.
using Rgb = unsigned int;
inline Rgb PackRgb(int r, int g, int b) { return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16); }
inline int RedOf(Rgb c) { return c & 0xFF; }
inline int GreenOf(Rgb c) { return (c >> 8) & 0xFF; }
inline int BlueOf(Rgb c) { return (c >> 16) & 0xFF; }
QColor ToQColor(Rgb c);

// A push button showing its colour; a click lets the user pick another and
// then emits colorChanged.
class CColorBtn : public QPushButton
{
    Q_OBJECT
public:
    explicit CColorBtn(const QString& text = {}, QWidget* parent = nullptr);
    Rgb m_color = 0xFFFFFF;
    // Tests answer in place of the system chooser: false for Cancel.
    static std::function<bool(Rgb&)> s_chooser;

Q_SIGNALS:
    void colorChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void OnClicked();
    Rgb m_swatchColor = 0;
    bool m_swatchValid = false;
};

// Drop-down list of the six pen styles drawn as lines (index = pen style) or
// of the twelve marker symbols (index = symbol), drawn in m_color.
class CLineStyleCombo : public QComboBox
{
    Q_OBJECT
public:
    enum { MODE_PEN_STYLES = 0, MODE_MARKERS = 1 };
    explicit CLineStyleCombo(QWidget* parent = nullptr, int mode = MODE_PEN_STYLES);
    Rgb m_color = 0;
    void SetDrawColor(Rgb color);
    static Qt::PenStyle PenStyleOf(int style);
    void DrawItem(QPainter& painter, const QRect& rect, int index, bool selected) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_mode;
};

} // namespace ostrix
