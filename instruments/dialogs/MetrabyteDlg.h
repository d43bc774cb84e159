#pragma once
// Settings of the analog board device: alias, board number, sampling time and
// input range, with the channel mode the board reports. UI thread only.
#include <QDialog>

#include <string>

class CDevice;
class QComboBox;
class QLabel;
class QLineEdit;

class CMetrabyteDlg : public QDialog
{
public:
    static constexpr int IDD = 140;
    explicit CMetrabyteDlg(CDevice* device, QWidget* parent = nullptr);
    int DoModal();
    void accept() override;
    // Asks the board for the number in the device number edit.
    void RefreshMode();

    CDevice* m_device;
    int m_configured = 0;
    std::string m_alias;
    int m_deviceNumber = 0;
    double m_samplingTime = 1.0;
    std::string m_modeText;
    int m_gainIndex = -1;

    QLineEdit* m_aliasEdit;
    QLineEdit* m_deviceNumberEdit;
    QLineEdit* m_samplingEdit;
    QLabel* m_modeLabel;
    QComboBox* m_gainCombo;
};
