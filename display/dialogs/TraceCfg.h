#pragma once
// "Trace Configuration": one trace's channel or formula, ratio, units,
// colour and min/max flagging. Edits copies; the slot dialog applies them.
// UI thread only.
#include "display/dialogs/SlotCfg.h"

#include <QDialog>
#include <string>

class QGroupBox;

class CTraceCfg : public QDialog
{
    Q_OBJECT
public:
    // channelCount: the device's channels, or -1 when the slot's window has no device.
    explicit CTraceCfg(CTrace* trace, int channelCount, QWidget* parent = nullptr);
    void LoadFromTrace();
    void ToControls();
    bool FromControls();
    void done(int result) override;
    // Writes the members into the trace (the caller holds the slot's drawing mutex).
    void ApplyToTrace() const;

    CTrace* m_trace = nullptr;
    int m_channelCount = -1;
    COLORREF m_colour = 0;
    int m_singleChannel = 1;
    int m_channelNumber = 1; // counted from 1
    double m_ratio = 1.0;
    std::string m_formula;
    double m_dataStep = 5.0;
    int m_detectionOn = 0;
    double m_timeStep = 10.0;
    std::string m_labelPrefix;
    std::string m_units;
    int m_flagOnlyWhenLogging = 1;
    int m_markKind = 0;
    ColourChooser m_colourChooser;

    QRadioButton* SingleRadio() const { return m_single; }
    QRadioButton* FormulaRadio() const { return m_combination; }
    QLineEdit* ChannelEdit() const { return m_channelEdit; }
    QLineEdit* FormulaEdit() const { return m_formulaEdit; }
    QLineEdit* RatioEdit() const { return m_ratioEdit; }
    QLineEdit* UnitsEdit() const { return m_unitsEdit; }
    QPushButton* ColourButton() const { return m_colourButton; }
    QCheckBox* DetectionBox() const { return m_detectionBox; }
    QRadioButton* MarkFishRadio() const { return m_markFish; }

private:
    void UpdateEnabled();

    QRadioButton* m_single = nullptr;
    QRadioButton* m_combination = nullptr;
    QLineEdit* m_channelEdit = nullptr;
    QLineEdit* m_formulaEdit = nullptr;
    QLineEdit* m_ratioEdit = nullptr;
    QLineEdit* m_unitsEdit = nullptr;
    QPushButton* m_colourButton = nullptr;
    CColorStatic* m_swatch = nullptr;
    QCheckBox* m_detectionBox = nullptr;
    QLineEdit* m_prefixEdit = nullptr;
    QLineEdit* m_dataStepEdit = nullptr;
    QLineEdit* m_timeStepEdit = nullptr;
    QRadioButton* m_markGps = nullptr;
    QRadioButton* m_markFish = nullptr;
    QCheckBox* m_onlyLoggedBox = nullptr;
};
