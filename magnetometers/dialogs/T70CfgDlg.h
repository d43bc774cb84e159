/*
 * Pairs the values being edited with the Qt widgets that show them, one QDialog class for each
 * settings task. Only CT70CfgDlg is given the device. The four smaller dialogs hold plain value
 * members, so whoever opens one has to carry its values to and from the settings. The widget
 * pointers have no initializer here, so a constructor must set them before other code reads them.
 */
#pragma once
// The T7x settings dialog and its sub-dialogs: sensors and their analog
// channels, quality limits, record format, cycle time, and the calibration
// of every analog channel (manual, angle, automatic, QC range). It edits
// copies; CT70Mag::Configure takes them back on OK. UI thread only.
#include "magnetometers/T70Settings.h"

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

class CTX90TotalSensorDlg : public QDialog
{
public:
    static constexpr int IDD = 277;
    explicit CTX90TotalSensorDlg(QWidget* parent = nullptr);
    int DoModal();
    void accept() override;

    int m_count = 1;
    QSpinBox* m_spin;
};

class CSelectAnalogChannelsDlg : public QDialog
{
public:
    static constexpr int IDD = 409;
    CSelectAnalogChannelsDlg(const std::vector<std::string>& names, QWidget* parent = nullptr);
    int DoModal();
    void accept() override;

    // Has room for T70_CHANNELS entries however many names the constructor is given, so a list row
    // beyond that has no place here.
    int m_selected[T70_CHANNELS] = {};
    QListWidget* m_list;
};

class CAnalogQC : public QDialog
{
public:
    static constexpr int IDD = 186;
    explicit CAnalogQC(QWidget* parent = nullptr);
    int DoModal();
    void accept() override;

    // The limits are floats while a QSpinBox holds whole numbers, so they are converted on the way
    // in and out.
    float m_min = 0;
    float m_max = 0;
    int m_off = 0;
    QSpinBox* m_minSpin;
    QSpinBox* m_maxSpin;
    QCheckBox* m_offCheck;
};

class CAngleCalibrationDlg : public QDialog
{
public:
    static constexpr int IDD = 408;
    explicit CAngleCalibrationDlg(QWidget* parent = nullptr);
    int DoModal();
    void accept() override;

    int m_sensor = 1;  // shown 1-based
    int m_channel = 1;
    T70AngleRecord m_record;
    QCheckBox* m_enableCheck;
    QLineEdit* m_aEdit;
    QLineEdit* m_x0Edit;
    QLineEdit* m_biasEdit;
    QLabel* m_sensorLabel;
    QLabel* m_channelLabel;
};

class CT70CfgDlg : public QDialog
{
public:
    static constexpr int IDD = 156;
    CT70CfgDlg(CT70Mag* device, QWidget* parent = nullptr);

    int DoModal();
    void accept() override;

    void OnSensorPressed(int sensor);
    void OnSelect(int sensor);
    void OnManualCalibration();
    void OnAutoCalibration();
    void OnQcRange();
    void OnPitchRoll();
    void OnPortSettings();
    void RefreshButtons();
    int ChosenSensor() const;
    int ChosenChannel() const;

    T70Settings m_s;

    QLineEdit* m_aliasEdit;
    QComboBox* m_formatList;
    QLineEdit* m_cycleEdit;
    QCheckBox* m_storeCheck;
    // This array and the three below have one row per sensor, so the same sensor index must be
    // used in all of them.
    QCheckBox* m_sensorCheck[MAG_SENSORS];
    QLineEdit* m_countEdit[MAG_SENSORS];
    QPushButton* m_selectButton[MAG_SENSORS];
    // For example, m_limitEdit[2][1] is the 8th RMS limit of the third sensor.
    QLineEdit* m_limitEdit[MAG_SENSORS][4]; // signal, 8th RMS, field min, field max
    QComboBox* m_sensorList;
    QComboBox* m_channelList;
    QPushButton* m_manualButton;
    QPushButton* m_autoButton;
    QPushButton* m_qcButton;
    QPushButton* m_pitchRollButton;
    QPushButton* m_portButton;

private:
    void ShowSensorState(int sensor);
    bool ReadCounts();
    std::string ChooserCaption(const char* format) const;

    // A plain pointer that no destructor here releases; the device must stay alive as long as the
    // dialog uses it.
    CT70Mag* m_device;
};
