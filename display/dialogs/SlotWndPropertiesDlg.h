#pragma once
// "Slot window properties": background and slot border colours, the
// auto-centre time, orientation and the same-time-scale choice of one chart
// window.
#include "platform/WinTypes.h"

#include <QDialog>
#include <string>

class CColorStatic;
class CSlotWnd;
class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;

class CSlotWndPropertiesDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CSlotWndPropertiesDlg(QWidget* parent = nullptr);

    void ToControls();
    void FromControls();

    // Members: the font record passes through unchanged.
    std::string m_faceName = "Courier New";
    int m_fontSize = 80;
    int m_reservedFont = 0;
    int m_fontWeight = 400;
    int m_italic = 0;
    COLORREF m_textColour = 0;
    COLORREF m_background = 0xFFFFFF;
    COLORREF m_border = 0x7F7F7F;
    int m_autoCenter = 0;
    int m_vertical = 0;
    int m_sameTimeScale = 0;
    int m_fontButtonDisabled = 0;
    // Stand-in for the system colour chooser (tests): false for Cancel.
    std::function<bool(COLORREF&)> m_colourChooser;

    QPushButton* BackgroundButton() const { return m_backgroundButton; }
    QPushButton* BorderButton() const { return m_borderButton; }
    QPushButton* FontButton() const { return m_fontButton; }
    QSpinBox* AutoCenterEdit() const { return m_autoCenterEdit; }
    QComboBox* OrientationList() const { return m_orientation; }
    QCheckBox* SameTimeScaleBox() const { return m_sameScale; }

private:
    bool ChooseColour(COLORREF& colour);

    QPushButton* m_backgroundButton = nullptr;
    QPushButton* m_borderButton = nullptr;
    QPushButton* m_fontButton = nullptr;
    CColorStatic* m_backgroundSwatch = nullptr;
    CColorStatic* m_borderSwatch = nullptr;
    QSpinBox* m_autoCenterEdit = nullptr;
    QComboBox* m_orientation = nullptr;
    QCheckBox* m_sameScale = nullptr;
};

// The dialog on a slot window, applied on OK: 1, Cancel 0.
int EditSlotWndProperties(CSlotWnd& wnd, QWidget* parent = nullptr,
                          const std::function<int(CSlotWndPropertiesDlg&)>& run = {});
