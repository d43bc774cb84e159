#pragma once
// The tow depth planning aid: recomputes the cable shape on every change. UI thread only.
#include <QDialog>

#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

class CTowDepthDlg : public QDialog
{
public:
    void accept() override;
    explicit CTowDepthDlg(QWidget* parent = nullptr);

    // Values exchanged with the caller; set before exec(), read after OK.
    double m_dCableLength = 100.0;
    int m_iModel = 0;
    double m_dSpeed = 3.0;
    int m_iUnits = 0; // 0 metric, 1 English
    double m_dWeight = 0.0;
    int m_iCableType = 0;
    std::string m_sResult;

    // Reads the controls and writes the result; false (after the library's
    // message) when an entry is out of range.
    bool Compute();

    QComboBox* m_units = nullptr;
    QComboBox* m_model = nullptr;
    QComboBox* m_cable = nullptr;
    QLineEdit* m_speedEdit = nullptr;
    QLineEdit* m_lengthEdit = nullptr;
    QLineEdit* m_weightEdit = nullptr;
    QLabel* m_lengthUnit = nullptr;
    QLabel* m_weightUnit = nullptr;
    QPlainTextEdit* m_resultEdit = nullptr;
    QPushButton* m_computeButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool ReadControls();
    void ShowControls();
    void OnUnitsChanged(int index);
    void OnInputChanged();
    void SetUnitLabels();

    bool m_shown = false;
    bool m_updating = false;
    int m_shownUnits = 0;
};
