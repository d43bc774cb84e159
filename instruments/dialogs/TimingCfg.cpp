/*
 * Lets the user edit the settings of four timing devices and restarts the device after OK. A
 * device's Configure copies its settings into the dialog's members, DoModal puts those into the
 * controls, and accept checks the controls and writes the members back before Configure copies
 * them to the device and calls Start. The three devices that go through RunTimingDialog describe
 * the copying once, in a lambda that runs in both directions; the master clock copies by hand.
 * Until accept has passed its checks neither the members nor the device change, so a cancelled
 * dialog leaves the old settings in force.
 */
#include "TimingCfg.h"

#include "instruments/timing/EventMarkDevice.h"
#include "instruments/timing/MasterClockDevice.h"
#include "instruments/timing/PpsDevice.h"
#include "instruments/timing/TriggerDevice.h"
#include "devices/dialogs/SerialDeviceCfg.h"
#include "devices/dialogs/SettingsExchange.h"
#include "platform/ui/DialogExchange.h"
#include "platform/ui/TextRoom.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <cstdio>

namespace {

constexpr int kMaxAlias = 14;

// Leaves alias untouched when it is fixed or refused, so the caller must load it with the current
// alias first. The text goes through a local because a text that ReadText takes can still be
// turned down by CheckDeviceAlias.
bool ReadAlias(CDevice* device, QLineEdit* edit, bool fixed, std::string& alias)
{
    if (fixed)
        return true;
    std::string text;
    if (!ReadText(edit, kMaxAlias, text) || !CheckDeviceAlias(device, text, edit))
        return false;
    alias = text;
    return true;
}

void ShowInt(QLineEdit* edit, int value) { edit->setText(QString::number(value)); }

// A parallel port address as the TTL dialog shows it ("0x378").
void ShowAddress(QLineEdit* edit, int address)
{
    // The precision of 3 pads short addresses with zeros: 0x20 becomes "0x020" and 888 becomes
    // "0x378". The longest 32-bit result, "0xffffffff", takes 11 bytes with its terminator, so 16
    // are enough.
    char text[16];
    std::snprintf(text, sizeof text, "%#3.3x", address);
    edit->setText(text);
}

// Maps Qt's result to the IDOK and IDCANCEL the callers compare with. Closing the window or
// pressing Escape rejects the dialog and so counts as a cancel.
int Exec(QDialog& dialog) { return dialog.exec() == QDialog::Accepted ? IDOK : IDCANCEL; }

// A timing device's settings round: the dialog shows the device's settings
// (the alias fixed once configured); OK takes them back and restarts the device.
template <class Dialog, class Exchange>
int RunTimingDialog(CDevice& device, Dialog& dlg, const Exchange& exchange, int& configured)
{
    // This has to come before DoModal, which fills the controls from the dialog's members.
    exchange(true);
    // Taken from the flag before it is set below: the first round lets the user choose the alias,
    // and later rounds show it disabled.
    dlg.m_aliasFixed = configured;
    if (dlg.DoModal() != IDOK)
        return 0;
    // Reached only after accept has stored checked values. The device is marked configured before
    // Start runs, so the alias stays fixed even if Start fails.
    exchange(false);
    configured = 1;
    return device.Start();
}

} // namespace

// --- pulse per second

CPpsCfg::CPpsCfg(CDevice* device, QWidget* parent) : QDialog(parent), m_device(device)
{
    setWindowTitle("PPS device settings");
    // The controls get the dialog as parent, so Qt deletes them with it and the class needs no
    // destructor for them.
    m_aliasEdit = new QLineEdit(this);
    m_filterCheck = new QCheckBox("Real time interval correction", this);
    m_intervalEdit = new QLineEdit(this);
    m_toleranceEdit = new QLineEdit(this);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow("Alias Device Name:", m_aliasEdit);
    form->addRow(m_filterCheck);
    form->addRow("Expected interval:", m_intervalEdit);
    form->addRow("Tolerance, ms:", m_toleranceEdit);
    layout->addLayout(form);
    AddOkCancelButtons(this, layout);
    // The signal comes only when the box changes state. DoModal therefore also calls UpdateEnabled
    // itself, for the case where the stored mode equals the state the box already has.
    connect(m_filterCheck, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
}

void CPpsCfg::UpdateEnabled()
{
    m_intervalEdit->setEnabled(m_filterCheck->isChecked());
    m_toleranceEdit->setEnabled(m_filterCheck->isChecked());
}

int CPpsCfg::DoModal()
{
    ShowText(m_aliasEdit, m_alias);
    m_aliasEdit->setEnabled(!m_aliasFixed);
    m_filterCheck->setChecked(m_filterMode != 0);
    ShowDouble(m_intervalEdit, m_interval);
    ShowDouble(m_toleranceEdit, m_tolerance);
    UpdateEnabled();
    return Exec(*this);
}

// Values are read into locals and moved to the members only when all of them pass. A refusal
// returns without calling QDialog::accept, so the dialog stays open with what the user typed.
void CPpsCfg::accept()
{
    std::string alias = m_alias;
    double interval = m_interval, tolerance = m_tolerance;
    // The checks stop at the first refusal, so the user deals with one field at a time. Interval
    // and tolerance are read whether or not the correction box is ticked, though UpdateEnabled
    // disables their fields when it is clear.
    if (!ReadAlias(m_device, m_aliasEdit, m_aliasFixed, alias) || !ReadDouble(m_intervalEdit, 1, 100000, interval) ||
        !ReadDouble(m_toleranceEdit, 1, 10000, tolerance))
        return;
    m_alias = alias;
    m_filterMode = m_filterCheck->isChecked() ? 1 : 0;
    m_interval = interval;
    m_tolerance = tolerance;
    QDialog::accept();
}

int CPpsDevice::Configure()
{
    CPpsCfg dlg(this);
    // One list serves both directions, with out true for device to dialog and false for the way
    // back. A new setting needs one line here plus its handling in DoModal and accept.
    auto exchange = [&](bool out) {
        ExchangeSetting(out, m_alias, dlg.m_alias);
        ExchangeSetting(out, m_filterMode, dlg.m_filterMode);
        ExchangeSetting(out, m_interval, dlg.m_interval);
        ExchangeSetting(out, m_tolerance, dlg.m_tolerance);
    };
    return RunTimingDialog(*this, dlg, exchange, m_configured);
}

// --- TTL event marks

CEventMarkDlg::CEventMarkDlg(CDevice* device, QWidget* parent) : QDialog(parent), m_device(device)
{
    setWindowTitle("TTL event mark setup");
    m_aliasEdit = new QLineEdit(this);
    m_resetCheck = new QCheckBox("Reset counter number to starting value", this);
    m_startEdit = new QLineEdit(this);
    m_incrementEdit = new QLineEdit(this);
    m_holdoffEdit = new QLineEdit(this);
    m_portList = new QComboBox(this);
    // The order of these entries is the meaning of m_portChoice and the index into the tables of
    // OnPortChosen, so the three must change together.
    m_portList->addItems({"LPT1", "LPT2", "LPT3"});
    m_irqEdit = new QLineEdit(this);
    m_addressEdit = new QLineEdit(this);

    auto* logical = new QGroupBox("Logical device parameters:", this);
    auto* logicalForm = new QFormLayout(logical);
    logicalForm->addRow("Alias device name:", m_aliasEdit);
    logicalForm->addRow(m_resetCheck);
    logicalForm->addRow("Starting count number:", m_startEdit);
    logicalForm->addRow("Counter increment:", m_incrementEdit);
    logicalForm->addRow("Holdoff time, ms:", m_holdoffEdit);
    auto* hardware = new QGroupBox("Hardware parameters:", this);
    auto* hardwareForm = new QFormLayout(hardware);
    hardwareForm->addRow("Parallel port:", m_portList);
    hardwareForm->addRow("IRQ:", m_irqEdit);
    hardwareForm->addRow("Address:", m_addressEdit);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(logical);
    layout->addWidget(hardware);
    AddOkCancelButtons(this, layout);
    connect(m_resetCheck, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
    // The activated signal comes from a user's choice and not from setCurrentIndex. DoModal can
    // thus select the stored port without the standard values overwriting a stored IRQ and address
    // that differ from them.
    connect(m_portList, &QComboBox::activated, this, [this](int index) { OnPortChosen(index); });
}

// The starting count matters only when the counter is reset, so its field follows the reset box.
void CEventMarkDlg::UpdateEnabled() { m_startEdit->setEnabled(m_resetCheck->isChecked()); }

// Fills in the usual values for the chosen port. Index 1, for example, shows 5 and "0x278". Only
// the fields change: the user may still type over them, and the members wait for accept.
void CEventMarkDlg::OnPortChosen(int index)
{
    static constexpr int kIrq[3] = {7, 5, 9};
    static constexpr int kAddress[3] = {0x378, 0x278, 0x3BC};
    if (index < 0 || index > 2)
        return;
    ShowInt(m_irqEdit, kIrq[index]);
    ShowAddress(m_addressEdit, kAddress[index]);
}

int CEventMarkDlg::DoModal()
{
    ShowText(m_aliasEdit, m_alias);
    m_aliasEdit->setEnabled(!m_aliasFixed);
    m_resetCheck->setChecked(m_reset != 0);
    ShowInt(m_startEdit, m_startCount);
    ShowInt(m_incrementEdit, m_increment);
    ShowInt(m_holdoffEdit, m_holdoffMs);
    // A stored choice outside 0 to 2 shows the first port, and OK then stores 0. The IRQ and
    // address fields still show their own stored values.
    m_portList->setCurrentIndex(m_portChoice >= 0 && m_portChoice <= 2 ? m_portChoice : 0);
    ShowInt(m_irqEdit, m_interruptNumber);
    ShowAddress(m_addressEdit, m_portAddress);
    UpdateEnabled();
    return Exec(*this);
}

// Like the other accept methods it works on locals first. The address is checked last, after the
// alias and the decimal fields have passed, and still before the first member is written.
void CEventMarkDlg::accept()
{
    std::string alias = m_alias;
    int start = m_startCount, increment = m_increment, holdoff = m_holdoffMs, irq = m_interruptNumber;
    if (!ReadAlias(m_device, m_aliasEdit, m_aliasFixed, alias) || !ReadInt(m_startEdit, -10000, 10000, start) ||
        !ReadInt(m_incrementEdit, -10000, 10000, increment) || !ReadInt(m_holdoffEdit, 0, 10000, holdoff) ||
        !ReadInt(m_irqEdit, 3, 15, irq))
        return;
    bool ok = false;
    // Base 16 takes the text with or without its prefix: "0x378" and "378" both give 888. Text
    // that is not hexadecimal or does not fit an int gives 0 with ok false, so ok has to be tested
    // rather than the value.
    const int address = m_addressEdit->text().trimmed().toInt(&ok, 16);
    if (!ok) {
        AfxMessageBox("Please enter a hexadecimal port address.", MB_ICONEXCLAMATION);
        FocusControl(m_addressEdit);
        return;
    }
    m_alias = alias;
    m_reset = m_resetCheck->isChecked() ? 1 : 0;
    m_startCount = start;
    m_increment = increment;
    m_holdoffMs = holdoff;
    // The index is stored apart from the IRQ and address, which may have been edited after the
    // port was chosen.
    m_portChoice = m_portList->currentIndex();
    m_interruptNumber = irq;
    m_portAddress = address;
    QDialog::accept();
}

int CEventMarkDevice::Configure()
{
    CEventMarkDlg dlg(this);
    auto exchange = [&](bool out) {
        ExchangeSetting(out, m_alias, dlg.m_alias);
        ExchangeSetting(out, m_reset, dlg.m_reset);
        ExchangeSetting(out, m_startCount, dlg.m_startCount);
        ExchangeSetting(out, m_increment, dlg.m_increment);
        ExchangeSetting(out, m_holdoffMs, dlg.m_holdoffMs);
        ExchangeSetting(out, m_portChoice, dlg.m_portChoice);
        ExchangeSetting(out, m_interruptNumber, dlg.m_interruptNumber);
        ExchangeSetting(out, m_portAddress, dlg.m_portAddress);
    };
    return RunTimingDialog(*this, dlg, exchange, m_configured);
}

// --- trigger

CTriggerCfg::CTriggerCfg(CDevice* device, QWidget* parent) : QDialog(parent), m_device(device)
{
    setWindowTitle("Trigger settings");
    m_aliasEdit = new QLineEdit(this);
    m_counterEdit = new QLineEdit(this);
    m_periodEdit = new QLineEdit(this);
    m_durationEdit = new QLineEdit(this);
    m_syncCheck = new QCheckBox("Synchronize logging with trigger", this);
    m_filterCheck = new QCheckBox("Real time interval correction", this);
    m_toleranceEdit = new QLineEdit(this);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow("Alias Device Name:", m_aliasEdit);
    form->addRow("Counter:", m_counterEdit);
    form->addRow("Period, ms:", m_periodEdit);
    form->addRow("Duration. ms:", m_durationEdit);
    form->addRow(m_syncCheck);
    form->addRow(m_filterCheck);
    form->addRow("Tolerance, ms:", m_toleranceEdit);
    layout->addLayout(form);
    AddOkCancelButtons(this, layout);
    connect(m_filterCheck, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
}

// Of the numeric fields only the tolerance depends on the correction box; counter, period and
// duration stay editable.
void CTriggerCfg::UpdateEnabled() { m_toleranceEdit->setEnabled(m_filterCheck->isChecked()); }

int CTriggerCfg::DoModal()
{
    ShowText(m_aliasEdit, m_alias);
    m_aliasEdit->setEnabled(!m_aliasFixed);
    ShowInt(m_counterEdit, m_counter);
    ShowInt(m_periodEdit, m_periodMs);
    ShowInt(m_durationEdit, m_durationMs);
    m_syncCheck->setChecked(m_synchronize != 0);
    m_filterCheck->setChecked(m_filterMode != 0);
    ShowDouble(m_toleranceEdit, m_tolerance);
    UpdateEnabled();
    return Exec(*this);
}

// Each number is checked against its own range first, and the relation between duration and period
// after that, when both are known to be valid numbers.
void CTriggerCfg::accept()
{
    std::string alias = m_alias;
    int counter = m_counter, period = m_periodMs, duration = m_durationMs;
    double tolerance = m_tolerance;
    if (!ReadAlias(m_device, m_aliasEdit, m_aliasFixed, alias) || !ReadInt(m_counterEdit, 1, 5, counter) ||
        !ReadInt(m_periodEdit, 1, 100000, period) || !ReadInt(m_durationEdit, 1, 100000, duration) ||
        !ReadDouble(m_toleranceEdit, 1, 10000, tolerance))
        return;
    // The pulse must end before the next one begins. With a period of 100 a duration of 99 passes
    // and 100 is refused. As the duration is at least 1, the shortest period that gets through is
    // 2.
    if (duration >= period) {
        AfxMessageBox("Duration must be less then period\nPlease correct your input", MB_OK);
        FocusControl(m_durationEdit);
        return;
    }
    m_alias = alias;
    m_counter = counter;
    m_periodMs = period;
    m_durationMs = duration;
    m_synchronize = m_syncCheck->isChecked() ? 1 : 0;
    m_filterMode = m_filterCheck->isChecked() ? 1 : 0;
    m_tolerance = tolerance;
    QDialog::accept();
}

int CTriggerDevice::Configure()
{
    CTriggerCfg dlg(this);
    // The same two-way list as for the other devices: RunTimingDialog calls it with true before
    // the dialog and with false after OK.
    auto exchange = [&](bool out) {
        ExchangeSetting(out, m_alias, dlg.m_alias);
        ExchangeSetting(out, m_counter, dlg.m_counter);
        ExchangeSetting(out, m_periodMs, dlg.m_periodMs);
        ExchangeSetting(out, m_durationMs, dlg.m_durationMs);
        ExchangeSetting(out, m_synchronize, dlg.m_synchronize);
        ExchangeSetting(out, m_filterMode, dlg.m_filterMode);
        ExchangeSetting(out, m_tolerance, dlg.m_tolerance);
    };
    return RunTimingDialog(*this, dlg, exchange, m_configured);
}

// --- master clock

CMasterClockCfg::CMasterClockCfg(CDevice* device, QWidget* parent) : QDialog(parent), m_device(device)
{
    setWindowTitle("Master Clock GPSPCI configuration");
    m_driverLabel = new QLabel(this);
    m_signatureLabel = new QLabel(this);
    m_aliasEdit = new QLineEdit(this);
    m_intervalEdit = new QLineEdit(this);
    m_correctionCheck = new QCheckBox("Use Master Clock to correct time", this);
    auto* info = new QGroupBox("Master Clock card information:", this);
    auto* infoForm = new QFormLayout(info);
    infoForm->addRow("MCR driver:", m_driverLabel);
    infoForm->addRow("MCR Hardware signature:", m_signatureLabel);
    auto* correction = new QGroupBox("Correction information:", this);
    auto* correctionLayout = new QVBoxLayout(correction);
    correctionLayout->addWidget(m_correctionCheck);
    auto* form = new QFormLayout;
    form->addRow("Alias device name:", m_aliasEdit);
    form->addRow("Interrogation interval, s:", m_intervalEdit);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(info);
    layout->addLayout(form);
    layout->addWidget(correction);
    AddOkCancelButtons(this, layout);
    ReserveTitleRoom(this);
}

// The driver text and signature are labels for information: they are shown here and accept does
// not read them back.
int CMasterClockCfg::DoModal()
{
    m_driverLabel->setText(QString::fromStdString(m_driverText));
    m_signatureLabel->setText(QString::fromStdString(m_signature));
    ShowText(m_aliasEdit, m_alias);
    m_aliasEdit->setEnabled(!m_aliasFixed);
    ShowInt(m_intervalEdit, m_intervalSeconds);
    m_correctionCheck->setChecked(m_useCorrection != 0);
    return Exec(*this);
}

// The interval is in whole seconds, unlike the millisecond fields of the other dialogs, and has to
// lie between 1 and 10000000.
void CMasterClockCfg::accept()
{
    std::string alias = m_alias;
    int interval = m_intervalSeconds;
    if (!ReadAlias(m_device, m_aliasEdit, m_aliasFixed, alias) || !ReadInt(m_intervalEdit, 1, 10000000, interval))
        return;
    m_alias = alias;
    m_intervalSeconds = interval;
    m_useCorrection = m_correctionCheck->isChecked() ? 1 : 0;
    QDialog::accept();
}

int CMasterClockDevice::Configure()
{
    // Without the library the dialog is not opened at all. The result 0 is the same as for a
    // cancel, and the settings stay as they were.
    if (!m_libraryAvailable) {
        AfxMessageBox("Can not load Master Clock GPSPCI driver.\nPlease ckeck if card and its driver are installed",
                      MB_ICONINFORMATION);
        return 0;
    }
    // This round is written out instead of using RunTimingDialog, because StopPolling has to come
    // between OK and the copy back, and because two texts go to the dialog without returning.
    CMasterClockCfg dlg(this);
    dlg.m_driverText = GetDriverVersionText();
    dlg.m_signature = GetHwSignature();
    dlg.m_alias = m_alias;
    dlg.m_aliasFixed = m_configured;
    dlg.m_intervalSeconds = m_intervalSeconds;
    dlg.m_useCorrection = m_useCorrection.load();
    if (dlg.DoModal() != IDOK)
        return 0;
    // Comes after the test for IDOK, so a cancel does not interrupt polling. It comes before the
    // members change, and Start then begins again with the complete new set.
    StopPolling();
    m_alias = dlg.m_alias;
    m_intervalSeconds = dlg.m_intervalSeconds;
    m_useCorrection = dlg.m_useCorrection;
    m_configured = 1;
    return Start();
}
