#pragma once
// Settings dialogs of the EM61 metal detector and the two gamma-ray
// spectrometers: alias, channel choice, port settings. The caller fills the
// members, runs DoModal and reads them back on IDOK. UI thread only.
#include <QDialog>

#include <string>

class CSerialDevice;
class QComboBox;
class QLineEdit;

class CEm61CfgDlg : public QDialog
{
public:
    static constexpr int IDD = 157;

    explicit CEm61CfgDlg(QWidget* parent = nullptr);
    int DoModal();
    void OnPortSettings();
    void accept() override;

    CSerialDevice* m_device = nullptr;
    int m_sensors = 3;
    int m_maxSensors = 3;
    std::string m_alias;
    double m_samplingTime = 1.0;
    double m_batteryWarning = 11.0;
    int m_configured = 0;
    int m_portConfirmed = 0;

    QLineEdit* m_sensorsEdit;
    QLineEdit* m_aliasEdit;
    QLineEdit* m_samplingEdit;
    QLineEdit* m_batteryEdit;
};

// GR800 (channel count) and GR820 (channel mode) settings.
class CGammaCfgDlg : public QDialog
{
public:
    // gr820: the "Channels Mode:" list in place of the accumulator count.
    explicit CGammaCfgDlg(bool gr820, QWidget* parent = nullptr);
    int DoModal();
    void OnPortSettings();
    void accept() override;

    CSerialDevice* m_device = nullptr;
    bool m_gr820;
    std::string m_alias;
    int m_channels = 12;
    int m_maxChannels = 20;
    int m_mode = 0;
    int m_configured = 0;
    int m_portConfirmed = 0;

    QLineEdit* m_aliasEdit;
    QLineEdit* m_channelsEdit = nullptr;
    QComboBox* m_modeCombo = nullptr;
};
