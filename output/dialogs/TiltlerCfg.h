#pragma once
// "Video Titler": switches the titler on and picks its port. UI thread only.
#include <QDialog>

class QCheckBox;
class QComboBox;

class CTiltlerCfg : public QDialog
{
public:
    static constexpr int IDD = 150;
    explicit CTiltlerCfg(QWidget* parent = nullptr);

    void ToControls();
    void FromControls();
    void accept() override;

    int m_enabled = 0;
    int m_portIndex = -1; // -1: nothing selected

    QCheckBox* m_check;
    QComboBox* m_port;

private:
    void UpdateControls();
};

// The titler's settings dialog for CTitler::Configure; 1 on OK, 0 on Cancel.
// A port the list does not offer (the telnet device) stays as it was unless
// the user picks another.
int RunTiltlerCfgDialog(int& enabled, int& portIndex);
