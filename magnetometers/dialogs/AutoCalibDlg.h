#pragma once
// The automatic calibration of one analog channel: live readings are averaged
// while the operator enters reference values; two or more points give scale
// and bias by least squares. UI thread only; the readings arrive through the
// average (CCalibAverage), which any thread may feed.
#include "magnetometers/AutoCalib.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;

class CCalibRangeDlg : public QDialog
{
public:
    explicit CCalibRangeDlg(QWidget* parent = nullptr);
    int DoModal();
    void accept() override;

    unsigned m_min = 0;
    unsigned m_max = 99999;
    QLineEdit* m_minEdit;
    QLineEdit* m_maxEdit;
};

class CAutoCalibDlg : public QDialog
{
public:
    explicit CAutoCalibDlg(QWidget* parent = nullptr);
    ~CAutoCalibDlg() override;

    int DoModal();

    // What a feeding device feeds (from its own thread).
    CCalibAverage& GetAverage() { return m_average; }
    void AddReading(double value) { m_average.AddReading(value); }

    // Set before DoModal.
    std::string m_title;
    std::string m_directions;
    double m_valueMultiplier = 1.0;
    int m_useForLayback = 0;
    int m_depthFlag = 0;
    int m_mode = 0;
    // Line-reader mode: the next line of the instrument (false when none
    // waits) and which number of it is the reading (1-based).
    std::function<bool(std::string& line)> m_lineReader;
    int m_fieldNumber = -1;
    // Called when readings stop (OK and Cancel), before the dialog ends: the
    // feeding device lets go of the average here.
    std::function<void()> m_stopFeeding;
    // Asks where to save the report; empty for no report. Tests answer here.
    std::function<std::string()> m_askReportPath;

    // Results after OK.
    double m_scale = 1.0;
    double m_bias = 0.0;

    void OnTimer();
    void OnAdd();
    void OnDelete(int row);
    void OnResetAverage();
    void OnRange();
    const std::vector<CalibPoint>& GetPoints() const { return m_points; }

    void accept() override;
    void reject() override;

    QLineEdit* m_valueEdit;
    QCheckBox* m_laybackCheck;
    QCheckBox* m_depthCheck;
    QComboBox* m_modeCombo;
    QTableWidget* m_list;
    QLabel* m_currentLabel;
    QLabel* m_averageLabel;
    QLabel* m_scaleLabel;
    QLabel* m_biasLabel;

private:
    void StopReadings();
    void Recompute();
    void ShowPoints();
    void ApplyModeRule();

    CCalibAverage m_average;
    std::vector<CalibPoint> m_points;
    QTimer* m_timer;
    QLabel* m_directionsLabel;
};
