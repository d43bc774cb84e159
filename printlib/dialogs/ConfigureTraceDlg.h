#pragma once
// "Configure Trace" and "Configure markers": the settings of one graph of a
// slot, with the devices and channels of the page's catalogue. They change
// the graph only after OK (CMagTrace::Configure, CMagMarkers::Configure).
// UI thread only.
#include "printlib/DeviceCatalogue.h"

#include <QDialog>
#include <string>
#include <vector>

class CMagTrace;
class CMagMarkers;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class CLineStyleCombo;
namespace ostrix {
class CColorBtn;
}

// What both graph dialogs share: name, units, kind, device and channel,
// formula and step, and the name and formula checks of OK.
class CGraphDlgBase : public QDialog
{
    Q_OBJECT
public:
    // catalogue: the devices this dialog offers; otherNames: names a new name
    // must not repeat.
    CGraphDlgBase(const DeviceCatalogue& catalogue, std::vector<std::string> otherNames, QWidget* parent);

    DeviceCatalogue m_catalogue;
    std::vector<std::string> m_otherNames;

    QLineEdit* m_name = nullptr;
    QLineEdit* m_units = nullptr;
    QComboBox* m_kind = nullptr;
    QComboBox* m_device = nullptr;
    QComboBox* m_channel = nullptr;
    QLineEdit* m_formula = nullptr;
    QPushButton* m_addTerm = nullptr;
    QLineEdit* m_step = nullptr;
    QCheckBox* m_autoStep = nullptr;

    void OnDeviceChanged();
    void OnAddTerm();
    // Enabled states from the current choices.
    virtual void UpdateEnabled() = 0;

protected:
    // Selects the last device named device (else the first) and in it the
    // first channel named channel (else the first).
    void SelectDeviceChannel(const char* device, const char* channel);
    // The checks of OK; false after telling the user.
    bool CheckNameAndFormula(const char* emptyText, const char* existsFormat, bool dumpFormula);
    void FillDevices();
    // The "Basic" group: name, units, kind, device, channel, formula and step.
    QGroupBox* BasicGroup(const char* nameLabel, const char* kindLabel);
    // Names, device, channel, units, formula and kind into a trace or marker
    // set; false without a device.
    bool CopyCommonTo(CMagTrace& t) const;
};

class CConfigureTraceDlg : public CGraphDlgBase
{
    Q_OBJECT
public:
    CConfigureTraceDlg(const DeviceCatalogue& catalogue, std::vector<std::string> otherNames, int uniformPens,
                       QWidget* parent = nullptr);
    void SetFromTrace(const CMagTrace& trace);
    // Copies every field back; false (trace unchanged) with no device chosen.
    bool CopyToTrace(CMagTrace& trace) const;
    void UpdateEnabled() override;
    void accept() override;

    int m_uniformPens = 0;
    QComboBox* m_scaleType = nullptr;
    QLineEdit* m_dataScale = nullptr;
    QLineEdit* m_lower = nullptr;
    QLineEdit* m_upper = nullptr;
    QCheckBox* m_labelWraps = nullptr;
    QCheckBox* m_drawGrid = nullptr;
    QLineEdit* m_gridInterval = nullptr;
    QCheckBox* m_gridLabels = nullptr;
    QLineEdit* m_labelOffset = nullptr;
    QLineEdit* m_labelHeight = nullptr;
    QLineEdit* m_labelDigits = nullptr;
    ostrix::CColorBtn* m_colour = nullptr;
    CLineStyleCombo* m_lineStyle = nullptr;
    QLineEdit* m_lineWidth = nullptr;
    ostrix::CColorBtn* m_gridColour = nullptr;
    CLineStyleCombo* m_gridStyle = nullptr;
    QLineEdit* m_gridWidth = nullptr;
    QLineEdit* m_minStep = nullptr;

private:
    // Values read in accept(), copied back by CopyToTrace.
    struct Numbers
    {
        double step = 1, dataScale = 100, lower = 0, upper = 100, interval = 10, minStep = 0.5;
        double offset = 10, height = 2, width = 0, gridWidth = 0;
        int digits = 0;
    } m_numbers;
};

class CConfigureMarkersDlg : public CGraphDlgBase
{
    Q_OBJECT
public:
    CConfigureMarkersDlg(const DeviceCatalogue& catalogue, std::vector<std::string> otherNames,
                         QWidget* parent = nullptr);
    void SetFromMarkers(const CMagMarkers& markers);
    bool CopyToMarkers(CMagMarkers& markers) const;
    void UpdateEnabled() override;
    void accept() override;

    ostrix::CColorBtn* m_colour = nullptr;
    QLineEdit* m_position = nullptr;
    CLineStyleCombo* m_symbol = nullptr;
    QLineEdit* m_symbolSize = nullptr;
    QLineEdit* m_digits = nullptr;
    QLineEdit* m_textHeight = nullptr;
    QLineEdit* m_textWidth = nullptr;
    QLineEdit* m_minSeparation = nullptr;
    QCheckBox* m_printAll = nullptr;
    QCheckBox* m_printTime = nullptr;
    QComboBox* m_format = nullptr;

private:
    struct Numbers
    {
        double step = 1, position = 0, size = 1, textHeight = 2, textWidth = 18, separation = 20;
        int digits = 7;
    } m_numbers;
};
