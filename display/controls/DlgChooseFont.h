#pragma once
// The font dialog of the tool-tip font command: screen fonts with their effects,
// a text and a background colour, and a way back to the default font.
#include "platform/WinTypes.h"

#include <QDialog>
#include <QFont>

class CColorBtn;
class QFontDialog;
class QPushButton;

class CDlgChooseFont : public QDialog
{
    Q_OBJECT
public:
    static constexpr int MIN_POINTS = 4;
    static constexpr int MAX_POINTS = 32;

    CDlgChooseFont(const QFont& font, COLORREF text, COLORREF background, QWidget* parent = nullptr);
    void accept() override;

    // What the caller reads after OK.
    QFont m_font;
    COLORREF m_textColor;
    COLORREF m_backColor;
    int m_restoreDefaults = 0;

    QFontDialog* m_fonts;
    CColorBtn* m_text;
    CColorBtn* m_background;
    QPushButton* m_restore;
};
