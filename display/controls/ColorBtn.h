#pragma once
// Colour controls: CColorBtn, a button showing a swatch that opens a palette
// of 20 colours shared by every colour button of the process (most recently
// chosen colours keep their places; a custom colour replaces the least
// recently chosen one); CColorStatic, a plain colour sample. UI thread only.
#include "platform/WinTypes.h"

#include <QDialog>
#include <functional>
#include <QPushButton>
#include <QRect>
#include <QWidget>

// --- the shared palette
COLORREF GetPaletteColor(int index);
int GetPaletteRank(int index);
// Cell i was chosen: it becomes the most recent.
void ChoosePaletteEntry(int index);
// A colour from the system chooser: its entry, or the least recently chosen
// entry replaced by it; then chosen. Returns the index.
int ChooseCustomColor(COLORREF colour);
// Back to the 20 standard colours and their first ranks (tests).
void ResetPalette();
// Where the pop-up opens: below the button, above it when it would leave the
// screen at the bottom, moved left when it would leave at the right.
QPoint PlacePalettePopup(const QRect& button, const QSize& popup, const QRect& screen);

class CColorBtnDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CColorBtnDlg(QWidget* button);
    int m_chosen = -1;
    // A stand-in for the system chooser in tests: returns false for Cancel.
    std::function<bool(COLORREF&)> m_customChooser;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRect CellRect(int i) const;
    void OnOther();
};

class CColorBtn : public QPushButton
{
    Q_OBJECT
public:
    explicit CColorBtn(const QString& text = {}, QWidget* parent = nullptr);
    COLORREF m_color = 0xFFFFFF;
    // Opens the palette below the button; true when a colour was chosen.
    bool RunPalette();
    // The width the swatch and the arrow take at the right; the text keeps
    // the rest.
    int SwatchWidth() const { return height() + 8; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

class CColorStatic : public QWidget
{
    Q_OBJECT
public:
    explicit CColorStatic(QWidget* parent = nullptr);
    COLORREF m_color = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
};
