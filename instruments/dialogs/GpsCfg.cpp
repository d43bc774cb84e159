/*
 * One settings form serves two devices, whose Configure methods copy their settings into it, run
 * it, and copy them back only on IDOK before starting the device. Inside the form, DataToControls
 * and ControlsToData move values between members and widgets, and accept holds the rules that tie
 * the QC threshold to the differential mode. Port settings go straight to the device, so a port
 * confirmed from the button is not undone by cancelling the form.
 */
#include "GpsCfg.h"

#include "devices/SerialDevice.h"
#include "devices/dialogs/SerialDeviceCfg.h"
#include "devices/dialogs/SettingsExchange.h"
#include "devices/SurveyContext.h"
#include "platform/ui/DialogExchange.h"
#include "instruments/gps/AVRDevice.h"
#include "instruments/gps/Gps.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

constexpr const char* kDifferentialQc =
    "GPS QC indicator should be >= 2 and <= 5 for differential mode.\nPlease correct and try again!";
constexpr const char* kInvalidData =
    "Warning! GPS QC=0 is requested to allow program to accept INVALID GPS DATA.\n"
    "If this option is set, it disables warning of invalid GPS.\n"
    "Please press \"Yes\" to proceed and \"No\" to return to the dialog.";

} // namespace

CGpsCfg::CGpsCfg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("GPS Settings");
    m_aliasEdit = new QLineEdit;
    m_aliasEdit->setMaxLength(14);
    m_portButton = new QPushButton("Port Settings");
    m_verifyBox = new QCheckBox("Verify message checksum");
    m_differentialBox = new QCheckBox("Differential GPS fix required");
    m_satellitesSpin = new QSpinBox;
    m_satellitesSpin->setRange(0, 100000);
    m_qcSpin = new QSpinBox;
    // The upper limit of 5 is kept here, so accept has only the lower one to test.
    m_qcSpin->setRange(0, 5);
    m_parserCombo = new QComboBox;

    auto* form = new QFormLayout;
    form->addRow("Alias Device Name", m_aliasEdit);
    form->addRow(m_portButton);
    form->addRow(m_verifyBox);
    form->addRow(m_differentialBox);
    form->addRow("Number of satellites not less:", m_satellitesSpin);
    form->addRow("Min GPS QC indicator:", m_qcSpin);
    form->addRow("Message parser", m_parserCombo);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    AddOkCancelButtons(this, layout);

    connect(m_portButton, &QPushButton::clicked, this, [this] { OnPortSettings(); });
    // The clicked signal comes from the user alone, not from setChecked, so filling the form
    // leaves the stored QC as it is.
    connect(m_differentialBox, &QCheckBox::clicked, this, [this] { OnDifferentialClicked(); });
}

int CGpsCfg::DoModal()
{
    // A configured device counts as having its port settled; accept then opens the port settings
    // only for a new one.
    m_portConfigured = m_configured;
    DataToControls();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CGpsCfg::DataToControls()
{
    m_aliasEdit->setText(DecodeCoreText(m_alias));
    m_aliasEdit->setEnabled(!m_configured);
    m_verifyBox->setChecked(m_verify != 0);
    m_differentialBox->setChecked(m_differential != 0);
    m_satellitesSpin->setValue(m_minSatellites);
    m_qcSpin->setValue(m_minQc);
    // Emptied first, so that a second run does not double the entries. Entry 0 is the built-in
    // parser and pattern i stands at i + 1; with two patterns, an m_parser of 3 is out of range
    // and falls back to 0.
    m_parserCombo->clear();
    m_parserCombo->addItem("Build-in GGA/VTG");
    for (const std::string& name : m_patternNames)
        m_parserCombo->addItem(DecodeCoreText(name));
    m_parserCombo->setEnabled(!m_patternNames.empty());
    m_parserCombo->setCurrentIndex(m_parser >= 0 && m_parser < m_parserCombo->count() ? m_parser : 0);
}

void CGpsCfg::ControlsToData()
{
    m_alias = m_aliasEdit->text().toStdString();
    m_verify = m_verifyBox->isChecked() ? 1 : 0;
    m_differential = m_differentialBox->isChecked() ? 1 : 0;
    m_minSatellites = m_satellitesSpin->value();
    m_minQc = m_qcSpin->value();
    m_parser = m_parserCombo->currentIndex() < 0 ? 0 : m_parserCombo->currentIndex();
}

// Moves the QC to a value that suits the new mode: ticking raises 0 or 1 to 2 and keeps 4,
// unticking lowers 4 to 1 and keeps 0.
void CGpsCfg::OnDifferentialClicked()
{
    ControlsToData();
    if (m_differential && m_minQc < 2)
        m_minQc = 2;
    else if (!m_differential && m_minQc >= 2)
        m_minQc = 1;
    m_qcSpin->setValue(m_minQc);
}

void CGpsCfg::OnPortSettings()
{
    if (m_device && m_device->PortSettingDialog())
        m_portConfigured = 1;
}

void CGpsCfg::accept()
{
    ControlsToData();
    if (!CheckDeviceAlias(m_device, m_alias, m_aliasEdit, MB_ICONWARNING))
        return;
    // The QC can still be lowered by hand after the box was ticked, so the pair is checked again
    // here.
    if (m_differential && m_minQc < 2) {
        AfxMessageBox(kDifferentialQc, MB_ICONINFORMATION);
        return;
    }
    if (!m_differential && m_minQc == 0 && AfxMessageBox(kInvalidData, MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING) != IDYES)
        return;
    QDialog::accept();
    if (!m_portConfigured && m_device)
        m_device->PortSettingDialog();
}

// --- the devices' settings, run through this dialog

int CGps::Configure()
{
    CGpsCfg dlg;
    // One list of fields serves both directions, true towards the dialog and false back to the
    // device, so a setting added here is copied both ways.
    auto exchange = [&](bool out) {
        ExchangeSetting(out, m_alias, dlg.m_alias);
        ExchangeSetting(out, m_differential, dlg.m_differential);
        ExchangeSetting(out, m_minSatellites, dlg.m_minSatellites);
        ExchangeSetting(out, m_minQc, dlg.m_minQc);
        ExchangeSetting(out, m_verifyChecksum, dlg.m_verify);
    };
    dlg.m_device = this;
    dlg.m_configured = m_configured;
    exchange(true);
    const bool patterns = m_sentenceSet.GetUserCount() > 0;
    if (patterns) {
        m_sentenceSet.GetUserPatternNames(dlg.m_patternNames);
        // The shift by one makes room for the built-in entry: pattern 0 is entry 1, and entry 0
        // goes back as -1.
        dlg.m_parser = GetSelectedPattern() + 1;
    }
    if (dlg.DoModal() != IDOK)
        return 0;
    exchange(false);
    // Set only after the dialog has closed, because PortSettingDialog, which the form may open,
    // starts from the stored GPS defaults only while this is 0.
    m_configured = 1;
    if (patterns)
        SetSelectedPattern(dlg.m_parser - 1);
    return Start();
}

// An unconfigured device starts from the defaults kept for the GPS kind, which overwrite its
// indexes before the dialog opens; cancelling therefore has to put the old pair back. An accepted
// pair becomes the new default.
int CGps::PortSettingDialog()
{
    const int port = m_portIndex;
    const int baud = m_baudIndex;
    if (!m_configured)
        GetSurveyContext().GetKindPortDefaults("GPS", m_portIndex, m_baudIndex);
    if (!CSerialDevice::PortSettingDialog()) {
        m_portIndex = port;
        m_baudIndex = baud;
        return 0;
    }
    GetSurveyContext().SetKindPortDefaults("GPS", m_portIndex, m_baudIndex);
    return 1;
}

int CAVRDevice::Configure()
{
    CGpsCfg dlg;
    // Only these three settings belong to the receiver; what the user enters for checksum, QC or
    // parser is not copied back.
    auto exchange = [&](bool out) {
        ExchangeSetting(out, m_alias, dlg.m_alias);
        ExchangeSetting(out, m_differential, dlg.m_differential);
        ExchangeSetting(out, m_minSatellites, dlg.m_minSatellites);
    };
    dlg.m_device = this;
    dlg.m_configured = m_configured;
    exchange(true);
    // The receiver has no QC threshold: one that never blocks the dialog.
    dlg.m_minQc = m_differential ? 2 : 1;
    if (dlg.DoModal() != IDOK)
        return 0;
    exchange(false);
    m_configured = 1;
    return Start();
}
