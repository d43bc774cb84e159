#pragma once
// "GPS window virtual bitmap": the size of the map's off-screen picture, or
// the virtual desktop's size. The caller copies the three settings in and,
// after OK, out. UI thread only.
#include "platform/WinTypes.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;

class CGPSBitmapSizeDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CGPSBitmapSizeDlg(QWidget* parent = nullptr);

    // Dialog data exchange; FromControls is false (and the dialog stays
    // open) when a size is outside 100 to 1000000.
    void ToControls();
    bool FromControls();
    void accept() override;

    BOOL m_bAutoSize = 1;
    int m_nWidth = 1600;
    int m_nHeight = 1200;

    QCheckBox* AutoSizeBox() const { return m_auto; }
    QLineEdit* WidthEdit() const { return m_width; }
    QLineEdit* HeightEdit() const { return m_height; }

private:
    void UpdateEnabling();

    QCheckBox* m_auto = nullptr;
    QLineEdit* m_width = nullptr;
    QLineEdit* m_height = nullptr;
    QLabel* m_desktopWidth = nullptr;
    QLabel* m_desktopHeight = nullptr;
};
