#pragma once
// "K-T52 Magnetometer Settings": alias, record layout, per-channel
// calibration, pulse-per-second time stamping, sample rate, fiducial and
// checksum, port settings and the way into the instrument's web
// configuration. The caller fills the members, runs DoModal and reads them
// back on IDOK. UI thread only.
//
// The T52's Configure lives with this dialog, so the device's file stays
// free of widgets.
#include "devices/Device.h"

#include <QDialog>

#include <map>
#include <string>
#include <vector>

class CSerialDevice;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

class CKT52Cfg : public QDialog
{
public:
    explicit CKT52Cfg(QWidget* parent = nullptr);

    // IDOK or IDCANCEL.
    int DoModal();
    void DataToControls();
    // The enable rule of the controls.
    void ApplyEnableRule();
    void FillChannelCombo();
    void OnParserChanged();
    void OnTimeModeChanged();
    void OnCalibration();
    void OnPortSettings();
    void OnWebConfigure();
    void accept() override;

    CSerialDevice* m_device = nullptr;
    std::string m_alias;
    unsigned m_stringLength = 2000;
    int m_fieldCount = 1;
    int m_maxHardwareChannels = 1;
    int m_termination = 10;
    int m_parserChoice = 0;
    int m_timeMode = 0;
    int m_ppsAcceptance = 400;
    int m_sampleRate = 100;
    int m_fiducialCheck = 0;
    int m_fiducialPositions = 3;
    int m_configured = 0;
    int m_webConfigRequested = 0;
    std::vector<std::string> m_patternNames;
    std::vector<std::vector<std::string>> m_patternFields;
    std::map<std::string, ChannelCalibration> m_calibrations;

    QLineEdit* m_aliasEdit;
    QLineEdit* m_stringLengthEdit;
    QLineEdit* m_fieldCountEdit;
    QLineEdit* m_terminationEdit;
    QComboBox* m_parserCombo;
    QComboBox* m_channelCombo;
    QComboBox* m_timeModeCombo;
    QLineEdit* m_ppsEdit;
    QLineEdit* m_sampleRateEdit;
    QCheckBox* m_fiducialBox;
    QLineEdit* m_fiducialEdit;
    QPushButton* m_portButton;
    QPushButton* m_calibrationButton;
    QPushButton* m_webButton;

private:
    // Reads and range-checks every field; false after telling the user.
    bool ControlsToData();
    bool m_filling = false;
};
