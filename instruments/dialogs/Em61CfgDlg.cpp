/*
 * Two modal settings forms, each tied to a serial device through m_device, follow one path.
 * DoModal puts the members into the widgets and waits for the form to close; accept reads the
 * widgets back, has the alias checked and closes the form only when the checks pass. The port
 * settings are a dialog of the device itself, opened by the button, or by accept for an
 * unconfigured device whose port was not confirmed. Members are written while accept is still
 * checking, so they count only after IDOK.
 */
#include "instruments/dialogs/Em61CfgDlg.h"

#include "devices/SerialDevice.h"
#include "devices/dialogs/SerialDeviceCfg.h"
#include "platform/ui/DialogExchange.h"
#include "platform/ui/UiSeams.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// --- EM61

CEm61CfgDlg::CEm61CfgDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("EM 61 Settings");
    m_sensorsEdit = new QLineEdit;
    m_aliasEdit = new QLineEdit;
    m_aliasEdit->setMaxLength(14);
    m_samplingEdit = new QLineEdit;
    m_batteryEdit = new QLineEdit;
    auto* port = new QPushButton("Port Settings");
    auto* form = new QFormLayout;
    form->addRow("Number of Sensors:", m_sensorsEdit);
    form->addRow("Alias Device Name", m_aliasEdit);
    form->addRow("Sampling Time  (s)", m_samplingEdit);
    form->addRow("Battery Warning (V):", m_batteryEdit);
    form->addRow(port);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    AddOkCancelButtons(this, layout);
    connect(port, &QPushButton::clicked, this, [this] { OnPortSettings(); });
}

int CEm61CfgDlg::DoModal()
{
    m_sensorsEdit->setText(QString::number(m_sensors));
    ShowText(m_aliasEdit, m_alias);
    ShowDouble(m_samplingEdit, m_samplingTime);
    ShowDouble(m_batteryEdit, m_batteryWarning);
    // A configured device keeps its sensor count and alias; the sampling time and battery limit
    // stay open to change.
    m_sensorsEdit->setEnabled(!m_configured);
    m_aliasEdit->setEnabled(!m_configured);
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CEm61CfgDlg::OnPortSettings()
{
    if (m_device && m_device->PortSettingDialog())
        m_portConfirmed = 1;
}

void CEm61CfgDlg::accept()
{
    // The chain stops at the first field that fails and the form stays open, though fields before
    // it may already be stored.
    if (!ReadInt(m_sensorsEdit, 1, m_maxSensors, m_sensors) || !ReadText(m_aliasEdit, 14, m_alias) ||
        !ReadDouble(m_samplingEdit, 0.0625, 1, m_samplingTime) ||
        !ReadDouble(m_batteryEdit, 0.1, 99.9, m_batteryWarning))
        return;
    if (!CheckDeviceAlias(m_device, m_alias, m_aliasEdit, MB_ICONWARNING))
        return;
    QDialog::accept();
    // The result is not used: cancelling the port settings here does not take back the OK.
    if (!m_configured && !m_portConfirmed && m_device)
        m_device->PortSettingDialog();
}

// --- GR800 and GR820

CGammaCfgDlg::CGammaCfgDlg(bool gr820, QWidget* parent) : QDialog(parent), m_gr820(gr820)
{
    setWindowTitle(gr820 ? "GR820 Settings" : "GR800 Settings");
    m_aliasEdit = new QLineEdit;
    m_aliasEdit->setMaxLength(14);
    auto* port = new QPushButton("Port Settings");
    auto* form = new QFormLayout;
    form->addRow("Alias Device Name", m_aliasEdit);
    // Just one of the two widgets is created; the other pointer stays null, and DoModal and accept
    // test it to know which form they serve.
    if (gr820) {
        m_modeCombo = new QComboBox;
        // The position in the list is the m_mode value, so the order must stay: mode 3 is 512
        // channels from the down detectors alone.
        m_modeCombo->addItems({"ROI", "ROI 256 channels from Down Detectors",
                               "ROI 256 channels from Down Detectors +256 channels from  Up Detectors ",
                               "ROI 512 channels from Down Detectors",
                               "ROI 512 channels from Down Detectors + 512 channels from  Up Detectors "});
        form->addRow("Channels Mode:", m_modeCombo);
    } else {
        m_channelsEdit = new QLineEdit;
        form->addRow("Number of predefined Accumulators:", m_channelsEdit);
    }
    form->addRow(port);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    AddOkCancelButtons(this, layout);
    connect(port, &QPushButton::clicked, this, [this] { OnPortSettings(); });
}

int CGammaCfgDlg::DoModal()
{
    ShowText(m_aliasEdit, m_alias);
    m_aliasEdit->setEnabled(!m_configured);
    // A mode outside 0 to 4, say 7, shows the first entry, and OK then stores 0.
    if (m_modeCombo)
        m_modeCombo->setCurrentIndex(m_mode >= 0 && m_mode <= 4 ? m_mode : 0);
    if (m_channelsEdit) {
        m_channelsEdit->setText(QString::number(m_channels));
        m_channelsEdit->setEnabled(!m_configured);
    }
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CGammaCfgDlg::OnPortSettings()
{
    if (m_device && m_device->PortSettingDialog())
        m_portConfirmed = 1;
}

void CGammaCfgDlg::accept()
{
    if (!ReadText(m_aliasEdit, 14, m_alias))
        return;
    if (m_channelsEdit && !ReadInt(m_channelsEdit, 1, m_maxChannels, m_channels))
        return;
    if (m_modeCombo)
        m_mode = m_modeCombo->currentIndex();
    if (!CheckDeviceAlias(m_device, m_alias, m_aliasEdit, MB_ICONWARNING))
        return;
    QDialog::accept();
    if (!m_configured && !m_portConfirmed && m_device)
        m_device->PortSettingDialog();
}
