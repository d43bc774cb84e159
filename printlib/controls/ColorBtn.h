#pragma once
// The library's own colour button (namespace ostrix: the program's, of the same
// name, may be linked beside it). UI thread only.
#include <QColor>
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
// then emits colorChanged. Not the program's palette button: the library's
// dialogs have always picked through the system colour dialog.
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

} // namespace ostrix
