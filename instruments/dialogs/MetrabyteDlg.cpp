/*
 * Runs the settings form of an analog board and applies the result to the device. While the form
 * is open, each change of the device number asks that board for its channels and shows the mode it
 * reports. On OK, accept checks all fields before it changes a member, and
 * CAnalogDevice::Configure then copies the members to the device and starts it.
 */
#include "MetrabyteDlg.h"

#include "devices/dialogs/SerialDeviceCfg.h"
#include "platform/ui/DialogExchange.h"
#include "instruments/analog/AnalogDevice.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/TextRoom.h"
#include "platform/ui/UiSeams.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

constexpr int kMaxAlias = 14;

// The position here is the gain index, so the order must stay: 0 to 3 are bipolar, 4 to 7
// unipolar, and index 6 is 0 to 2.5 V.
const char* const kGainItems[8] = {
    "Bipolar,  +-10    V ",  "Bipolar,  +- 5     V",  "Bipolar,  +-2.5   V",   "Bipolar,  +-1.25  V",
    "Unipolar,  0 to 10  V", "Unipolar,  0 to 5    V", "Unipolar,  0 to 2.5 V", "Unipolar, 0 to 1.25V",
};

} // namespace

CMetrabyteDlg::CMetrabyteDlg(CDevice* device, QWidget* parent) : QDialog(parent), m_device(device)
{
    setWindowTitle("Analog Keithley Metrabyte Settings");
    m_aliasEdit = new QLineEdit(this);
    m_aliasEdit->setMaxLength(kMaxAlias);
    m_deviceNumberEdit = new QLineEdit(this);
    m_samplingEdit = new QLineEdit(this);
    m_modeLabel = new QLabel(this);
    m_gainCombo = new QComboBox(this);
    for (const char* item : kGainItems)
        m_gainCombo->addItem(item);

    auto* form = new QFormLayout;
    form->addRow("Alias Device Name", m_aliasEdit);
    form->addRow("Device Number (0-3)", m_deviceNumberEdit);
    form->addRow("Sampling Time  (s)", m_samplingEdit);
    form->addRow("Current Mode:", m_modeLabel);
    form->addRow("Gain:", m_gainCombo);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    AddOkCancelButtons(this, layout);

    connect(m_deviceNumberEdit, &QLineEdit::textChanged, this, [this] { RefreshMode(); });
    ReserveTitleRoom(this);
}

int CMetrabyteDlg::DoModal()
{
    ShowText(m_aliasEdit, m_alias);
    {
        // The first fill is not a change of the user's.
        const QSignalBlocker quiet(m_deviceNumberEdit);
        m_deviceNumberEdit->setText(QString::number(m_deviceNumber));
    }
    ShowDouble(m_samplingEdit, m_samplingTime);
    // An index outside the list leaves the box with no selection; Configure turns the resulting -1
    // into gain 0.
    m_gainCombo->setCurrentIndex(m_gainIndex >= 0 && m_gainIndex < 8 ? m_gainIndex : -1);
    const bool editable = !m_configured;
    m_aliasEdit->setEnabled(editable);
    m_deviceNumberEdit->setEnabled(editable);
    m_samplingEdit->setEnabled(editable);
    m_gainCombo->setEnabled(editable);
    // Called by hand, since the blocked signal did not refresh the mode for the first number.
    RefreshMode();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CMetrabyteDlg::RefreshMode()
{
    // The board asked is the one in the edit, as the user sees it.
    const QString text = m_deviceNumberEdit->text().trimmed();
    // Empty or non-numeric text leaves ok false, and the range test comes before the query, so
    // only boards 0 to 3 are asked. Typing 12 first asks board 1, then shows the invalid-number
    // text.
    bool ok = false;
    const int number = text.toInt(&ok);
    // The mode text tells a board that cannot be asked, at every keystroke
    // without a box; the start that follows OK tells why.
    bool driverMissing = false;
    if (ok && number >= 0 && number <= 3)
        m_modeText = CAnalogDevice::ModeText(QueryAnalogChannels(0, number, &driverMissing));
    else
        m_modeText = "Invalide device number";
    m_modeLabel->setText(DecodeCoreText(m_modeText));
}

void CMetrabyteDlg::accept()
{
    // Work is done on copies, so an OK that is refused leaves the members as they were, even if
    // the user then cancels.
    std::string alias = m_alias;
    int number = m_deviceNumber;
    double seconds = m_samplingTime;
    // The alias is locked once the device is configured, so it is neither read nor checked again.
    if (!m_configured) {
        if (!ReadText(m_aliasEdit, kMaxAlias, alias))
            return;
    }
    if (!ReadInt(m_deviceNumberEdit, 0, 3, number) || !ReadDouble(m_samplingEdit, 0.001, 1000.0, seconds))
        return;
    if (!m_configured && !CheckDeviceAlias(m_device, alias, m_aliasEdit))
        return;
    m_alias = alias;
    m_deviceNumber = number;
    m_samplingTime = seconds;
    m_gainIndex = m_gainCombo->currentIndex();
    QDialog::accept();
}

// Gives 0 on cancel with the device's settings untouched, otherwise the result of Start. The
// device is marked configured before the start, so it stays so whatever Start returns, and the
// next run shows the fields locked.
int CAnalogDevice::Configure()
{
    CMetrabyteDlg dlg(this);
    dlg.m_alias = m_alias;
    dlg.m_configured = m_configured;
    dlg.m_samplingTime = m_samplingTime;
    dlg.m_deviceNumber = m_deviceNumber;
    dlg.m_modeText = "Undefined Mode";
    dlg.m_gainIndex = m_gainIndex;
    if (dlg.DoModal() != IDOK)
        return 0;
    m_alias = dlg.m_alias;
    m_deviceNumber = dlg.m_deviceNumber;
    SetSamplingTime(dlg.m_samplingTime);
    m_gainIndex = dlg.m_gainIndex < 0 ? 0 : dlg.m_gainIndex;
    m_configured = 1;
    return Start();
}
