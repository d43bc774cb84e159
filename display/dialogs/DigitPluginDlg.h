#pragma once
// "Select data to display": the read-out's formula, format, colours and alarm,
// with "Advanced display parameters" for the display range.
#include "platform/WinTypes.h"

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class CColorBtn;
class CPluginDigitWindow;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class CAdvPluginDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CAdvPluginDlg(QWidget* parent = nullptr);
    QCheckBox* m_filter;
    QLineEdit* m_min;
    QLineEdit* m_max;
};

class CDigitPluginDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CDigitPluginDlg(QWidget* parent = nullptr);
    void LoadFrom(const CPluginDigitWindow& w);
    void StoreTo(CPluginDigitWindow& w) const;
    // The channel list offered ("[alias][channel]"); filled from the survey.
    void SetChannels(const std::vector<std::string>& names);
    void accept() override;

    QLineEdit* m_formulaEdit;
    QPushButton* m_clear;
    QLineEdit* m_biasEdit;
    QLineEdit* m_scaleEdit;
    QComboBox* m_channel;
    QPushButton* m_add;
    QSpinBox* m_interval;
    QCheckBox* m_alarmOn;
    QLineEdit* m_low;
    QLineEdit* m_high;
    QCheckBox* m_beep;
    QLineEdit* m_annotation;
    QLineEdit* m_units;
    QSpinBox* m_width;
    QSpinBox* m_digits;
    CColorBtn* m_textColor;
    CColorBtn* m_backColor;
    CColorBtn* m_alarmColor;
    QLabel* m_sample;
    QComboBox* m_format;
    QPushButton* m_advanced;

    std::vector<std::string> m_names;
    std::vector<double> m_coefficients;
    int m_rangeFilter = 0;
    double m_displayMin = -10000.0;
    double m_displayMax = 10000.0;
    // Stands in for exec of the advanced dialog in tests.
    std::function<int(CAdvPluginDlg&)> m_runAdvanced;

private:
    void RebuildFormula();
    void RebuildSample();
    void OnAdd();
    void OnAdvanced();
    void EnableAlarm();
    std::string m_formula;
};
