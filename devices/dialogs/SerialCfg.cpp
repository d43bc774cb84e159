/*
 * Edits the connection settings of a serial device in nested dialogs. PortSettingDialog copies the
 * device's fields into CSerialCfg, runs it and copies them back only after OK; CSerialCfg does the
 * same with its advanced, filter and script dialogs. A change in an inner dialog therefore reaches
 * the device only when the outer one is accepted too. The last three entries of the port list are
 * not plain ports but the connection modes 1 to 3, and their positions are counted from the end of
 * the list.
 */
#include "SerialCfg.h"

#include "devices/DeviceClient.h"
#include "devices/links/PortEntries.h"
#include "devices/SerialDevice.h"
#include "devices/SurveyContext.h"
#include "devices/dialogs/SerialPrefixDlg.h"
#include "devices/dialogs/SerialStartupCommands.h"
#include "devices/dialogs/SettingsExchange.h"
#include "platform/ui/DialogExchange.h"
#include "platform/Trace.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/TextRoom.h"
#include "platform/ui/UiSeams.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

namespace {

// An index outside the list clears the selection instead of picking a neighbour, so a stored value
// that no longer fits shows as an empty box and is read back as -1.
void SelectIndex(QComboBox* list, int index) { list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1); }

QComboBox* MakeList(QWidget* parent, const QStringList& items)
{
    auto* list = new QComboBox(parent);
    list->addItems(items);
    return list;
}

} // namespace

// --- advanced settings

void PpsLineToPin(int ppsLine, int& pinIndex, int& logSerialData)
{
    // One signed number carries two settings: the magnitude is the pin's list index plus one, the
    // sign tells whether serial data is logged. 3 becomes index 2 with logging, -3 index 2
    // without. 0 becomes index -1, which shows no pin.
    pinIndex = std::abs(ppsLine) - 1;
    logSerialData = ppsLine >= 0 ? 1 : 0;
}

// Inverse of PpsLineToPin. The offset of one is needed because a zero index could not carry a
// sign: index 0 without logging gives -1. With no pin selected, index -1 gives 0 for either flag.
int PinToPpsLine(int pinIndex, int logSerialData) { return logSerialData ? pinIndex + 1 : -(pinIndex + 1); }

CSerialAdvDlg::CSerialAdvDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Advanced Serial Port Settings");
    m_advancedCheck = new QCheckBox("Use advanced port settings below:", this);
    // The position of an entry is the value that gets stored, so reordering or inserting entries
    // changes the meaning of saved settings. Index 0 of the data bits, parity and stop bits lists
    // is also what CSerialCfg::OnAdvanced falls back to.
    m_dataBitsList = MakeList(this, {"8", "7", "6", "5"});
    m_parityList = MakeList(this, {"No parity", "Even", "Odd", "Mark", "Space"});
    m_stopBitsList = MakeList(this, {"1", "1.5", "2"});
    m_ppsModeList = MakeList(this, {"Disabled", "Raising edge", "Falling edge"});
    m_ppsPinList = MakeList(this, {"DCD(1)", "DSR(6)", "CTS(8)", "RING(9)", "Either of 1,6,8, 9"});
    m_ppsPrefixEdit = new QLineEdit(this);
    m_logCheck = new QCheckBox("Log serial data", this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_advancedCheck);
    auto* port = new QFormLayout;
    port->addRow("Data bits:", m_dataBitsList);
    port->addRow("Parity:", m_parityList);
    port->addRow("Stop bits:", m_stopBitsList);
    layout->addLayout(port);
    auto* pps = new QFormLayout;
    pps->addRow("PPS(pulse)  log :", m_ppsModeList);
    pps->addRow("PPS pin:", m_ppsPinList);
    pps->addRow("PPS log prefix:", m_ppsPrefixEdit);
    layout->addLayout(pps);
    layout->addWidget(m_logCheck);
    AddOkCancelButtons(this, layout);

    // UpdateEnables looks at the members, not at the controls, so the controls must be read first.
    // The clicked and activated signals come from user actions only; filling the controls by code
    // doesn't run these handlers.
    connect(m_advancedCheck, &QCheckBox::clicked, this, [this] {
        ExchangeFromControls();
        UpdateEnables();
    });
    connect(m_ppsModeList, &QComboBox::activated, this, [this] {
        ExchangeFromControls();
        UpdateEnables();
    });
    ReserveTitleRoom(this);
}

// Callers set the members before this call and may take them over only after IDOK: toggling a box
// writes into the members at once, so they can differ from the start values even after Cancel.
int CSerialAdvDlg::DoModal()
{
    ExchangeToControls();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CSerialAdvDlg::ExchangeToControls()
{
    m_advancedCheck->setChecked(m_useAdvancedSettings != 0);
    SelectIndex(m_dataBitsList, m_dataBitsIndex);
    SelectIndex(m_parityList, m_parityIndex);
    SelectIndex(m_stopBitsList, m_stopBitsIndex);
    SelectIndex(m_ppsModeList, m_ppsMode);
    SelectIndex(m_ppsPinList, m_ppsPinIndex);
    ShowText(m_ppsPrefixEdit, m_ppsPrefix);
    m_logCheck->setChecked(m_logSerialData != 0);
    UpdateEnables();
}

void CSerialAdvDlg::ExchangeFromControls()
{
    m_useAdvancedSettings = m_advancedCheck->isChecked() ? 1 : 0;
    m_dataBitsIndex = m_dataBitsList->currentIndex();
    m_parityIndex = m_parityList->currentIndex();
    m_stopBitsIndex = m_stopBitsList->currentIndex();
    m_ppsMode = m_ppsModeList->currentIndex();
    m_ppsPinIndex = m_ppsPinList->currentIndex();
    m_ppsPrefix = EncodeCoreText(m_ppsPrefixEdit->text());
    m_logSerialData = m_logCheck->isChecked() ? 1 : 0;
}

void CSerialAdvDlg::UpdateEnables()
{
    // Two independent groups: the check box governs the frame format, while the pin, prefix and
    // logging depend on the PPS mode alone. Mode 0 is "Disabled" and -1 means no selection; both
    // turn the second group off.
    const bool advanced = m_useAdvancedSettings != 0;
    for (QWidget* w : {static_cast<QWidget*>(m_dataBitsList), static_cast<QWidget*>(m_parityList),
                       static_cast<QWidget*>(m_stopBitsList)})
        w->setEnabled(advanced);
    const bool pps = m_ppsMode > 0;
    for (QWidget* w : {static_cast<QWidget*>(m_ppsPinList), static_cast<QWidget*>(m_ppsPrefixEdit),
                       static_cast<QWidget*>(m_logCheck)})
        w->setEnabled(pps);
}

void CSerialAdvDlg::accept()
{
    ExchangeFromControls();
    QDialog::accept();
}

// --- communication setup

CSerialCfg::CSerialCfg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Communication Setup");
    m_portRadio = new QRadioButton("Serial port / TCP", this);
    m_fileRadio = new QRadioButton("Data file", this);
    m_portList = new QComboBox(this);
    m_portList->setMaxVisibleItems(20);
    m_baudList = new QComboBox(this);
    // The list position is the baud index kept in m_baudIndex, so the entries have to stay in the
    // order of BaudTexts.
    for (const std::string& b : BaudTexts())
        m_baudList->addItem(QString::fromStdString(b));
    m_baudLabel = new QLabel("Baud Rate", this);
    m_hostEdit = new QLineEdit(this);
    m_hostLabel = new QLabel("Host:", this);
    m_serviceEdit = new QLineEdit(this);
    m_serviceLabel = new QLabel("Port:", this);
    m_noteLabel = new QLabel(this);
    m_advancedButton = new QPushButton("Advanced...", this);
    m_scriptCheck = new QCheckBox("Send startup script to device", this);
    m_scriptButton = new QPushButton("Edit script...", this);
    m_filterButton = new QPushButton("Serial filter...", this);
    m_rateEdit = new QLineEdit(this);
    auto* up = new QToolButton(this);
    up->setArrowType(Qt::UpArrow);
    auto* down = new QToolButton(this);
    down->setArrowType(Qt::DownArrow);
    m_fileButton = new QPushButton("File name:", this);
    m_fileEdit = new QLineEdit(this);
    m_pacingCheck = new QCheckBox("sample rate from file", this);
    m_switchCheck = new QCheckBox("Change  port <-> file next start", this);

    auto* layout = new QVBoxLayout(this);
    auto* portBox = new QGroupBox(this);
    auto* grid = new QGridLayout(portBox);
    grid->addWidget(m_portRadio, 0, 0, 1, 2);
    grid->addWidget(new QLabel("Port:", this), 1, 0);
    grid->addWidget(m_portList, 1, 1);
    grid->addWidget(m_baudLabel, 2, 0);
    grid->addWidget(m_baudList, 2, 1);
    grid->addWidget(m_hostLabel, 3, 0);
    grid->addWidget(m_hostEdit, 3, 1);
    grid->addWidget(m_serviceLabel, 4, 0);
    grid->addWidget(m_serviceEdit, 4, 1);
    grid->addWidget(m_noteLabel, 5, 0, 1, 2);
    grid->addWidget(m_advancedButton, 6, 0);
    grid->addWidget(m_filterButton, 6, 1);
    grid->addWidget(m_scriptCheck, 7, 0);
    grid->addWidget(m_scriptButton, 7, 1);
    layout->addWidget(portBox);
    auto* fileBox = new QGroupBox(this);
    auto* fileGrid = new QGridLayout(fileBox);
    fileGrid->addWidget(m_fileRadio, 0, 0, 1, 2);
    fileGrid->addWidget(m_fileButton, 1, 0);
    fileGrid->addWidget(m_fileEdit, 1, 1);
    fileGrid->addWidget(new QLabel("Data sampling rate, ms:", this), 2, 0);
    auto* rateRow = new QHBoxLayout;
    rateRow->addWidget(m_rateEdit);
    rateRow->addWidget(up);
    rateRow->addWidget(down);
    fileGrid->addLayout(rateRow, 2, 1);
    fileGrid->addWidget(m_pacingCheck, 3, 0, 1, 2);
    fileGrid->addWidget(m_switchCheck, 4, 0, 1, 2);
    layout->addWidget(fileBox);
    AddOkCancelButtons(this, layout);
    // The two sources sit in different boxes: without a group of their own the
    // radios would not exclude each other.
    auto* source = new QButtonGroup(this);
    source->addButton(m_portRadio);
    source->addButton(m_fileRadio);

    connect(m_portRadio, &QRadioButton::clicked, this, &CSerialCfg::OnSourceChanged);
    connect(m_fileRadio, &QRadioButton::clicked, this, &CSerialCfg::OnSourceChanged);
    connect(m_pacingCheck, &QCheckBox::clicked, this, &CSerialCfg::OnSourceChanged);
    connect(m_scriptCheck, &QCheckBox::clicked, this, &CSerialCfg::OnSourceChanged);
    connect(m_portList, &QComboBox::activated, this, &CSerialCfg::OnPortChanged);
    connect(m_advancedButton, &QPushButton::clicked, this, &CSerialCfg::OnAdvanced);
    connect(m_filterButton, &QPushButton::clicked, this, &CSerialCfg::OnSerialFilter);
    connect(m_scriptButton, &QPushButton::clicked, this, &CSerialCfg::OnEditScript);
    connect(m_fileButton, &QPushButton::clicked, this, &CSerialCfg::OnFileName);
    // Arrow buttons change the rate text only; m_replayPauseMs follows when the dialog is
    // accepted.
    connect(up, &QToolButton::clicked, this, [this] { StepRate(1); });
    connect(down, &QToolButton::clicked, this, [this] { StepRate(-1); });
}

void CSerialCfg::StepRate(int delta)
{
    bool ok = false;
    const int v = m_rateEdit->text().trimmed().toInt(&ok);
    // The arrows move by 1 ms and stop at 20 and 10000. Text that isn't a number starts over at
    // 20, so stepping down from 20 or from an empty field both give 20.
    m_rateEdit->setText(QString::number(std::clamp(ok ? v + delta : 20, 20, 10000)));
}

void CSerialCfg::FillPortList()
{
    // Clearing the list drops its selection, so this has to run before ExchangeToControls selects
    // the stored port.
    m_portList->clear();
    for (const std::string& e : BuildPortEntries())
        m_portList->addItem(QString::fromStdString(e));
}

int CSerialCfg::DoModal()
{
    // The order matters: the list must be filled before an entry can be selected, and
    // OnPortChanged reads the controls back into the members, so it would overwrite the settings
    // with blanks if they hadn't been shown first.
    FillPortList();
    ExchangeToControls();
    // While the device has a link, the choice between port and file is locked.
    m_portRadio->setEnabled(!m_hasLink);
    m_fileRadio->setEnabled(!m_hasLink);
    // A mode other than 0 overrides the stored port index, because its entry moves when the number
    // of ports changes. With 20 entries mode 1 selects index 17, mode 2 index 18 and mode 3 index
    // 19.
    if (m_connectionMode != 0)
        m_portList->setCurrentIndex(m_portList->count() - 4 + m_connectionMode);
    OnPortChanged();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CSerialCfg::ExchangeToControls()
{
    m_portRadio->setChecked(m_portOrFile == 1);
    m_fileRadio->setChecked(m_portOrFile != 1);
    SelectIndex(m_portList, m_portIndex);
    SelectIndex(m_baudList, m_baudIndex);
    ShowText(m_hostEdit, m_host);
    ShowText(m_serviceEdit, m_service);
    m_noteLabel->setText(DecodeCoreText(m_note));
    m_scriptCheck->setChecked(m_sendStartupScript != 0);
    m_rateEdit->setText(QString::number(m_replayPauseMs));
    ShowText(m_fileEdit, m_replayFile);
    m_pacingCheck->setChecked(m_replayPacing != 0);
    m_switchCheck->setChecked(m_switchSourceOnLoad != 0);
    // Comes last because the enable states are worked out from the radios and check boxes just
    // set.
    UpdateEnables();
}

void CSerialCfg::TakeChoices()
{
    // Takes over everything that can't be invalid as typed. The sampling rate is missing on
    // purpose: this also runs on each change of port, when a half-typed rate must not matter.
    m_portOrFile = m_portRadio->isChecked() ? 1 : 0;
    m_portIndex = m_portList->currentIndex();
    m_baudIndex = m_baudList->currentIndex();
    m_host = EncodeCoreText(m_hostEdit->text());
    m_service = EncodeCoreText(m_serviceEdit->text());
    m_sendStartupScript = m_scriptCheck->isChecked() ? 1 : 0;
    m_replayFile = EncodeCoreText(m_fileEdit->text());
    m_replayPacing = m_pacingCheck->isChecked() ? 1 : 0;
    m_switchSourceOnLoad = m_switchCheck->isChecked() ? 1 : 0;
}

bool CSerialCfg::ExchangeFromControls()
{
    // The rate is checked before anything is taken, so a refused value leaves the members as they
    // were. Typed values are accepted from 20 to 100000 ms.
    unsigned rate = 0;
    if (!ReadUnsigned(m_rateEdit, 20, 100000, rate))
        return false;
    TakeChoices();
    m_replayPauseMs = rate;
    return true;
}

void CSerialCfg::UpdateEnables()
{
    const bool port = m_portRadio->isChecked();
    // Keeps the member in step with the radios, so that it is current after each change of source
    // and not just after OK.
    m_portOrFile = port ? 1 : 0;
    for (QWidget* w : {static_cast<QWidget*>(m_portList), static_cast<QWidget*>(m_baudList),
                       static_cast<QWidget*>(m_hostEdit), static_cast<QWidget*>(m_serviceEdit),
                       static_cast<QWidget*>(m_advancedButton)})
        w->setEnabled(port);
    for (QWidget* w : {static_cast<QWidget*>(m_fileEdit), static_cast<QWidget*>(m_fileButton),
                       static_cast<QWidget*>(m_pacingCheck)})
        w->setEnabled(!port);
    // The rate field is open only for a data file that doesn't supply its own sample rate.
    m_rateEdit->setEnabled(!port && !m_pacingCheck->isChecked());
    // Pattern devices don't get the serial filter, whichever source is chosen. The script button
    // likewise depends on its check box alone.
    m_filterButton->setEnabled(!m_patternDevice);
    m_scriptButton->setEnabled(m_scriptCheck->isChecked());
}

void CSerialCfg::OnSourceChanged() { UpdateEnables(); }

void CSerialCfg::OnPortChanged()
{
    TakeChoices();
    const int count = m_portList->count();
    const int k = m_portIndex;
    // Maps the last three entries to modes 1 to 3 and the rest to 0: with 20 entries, index 16
    // gives 0, 17 gives 1 and 19 gives 3. The test for k >= 0 keeps an empty selection at 0 even
    // when the list is so short that count - 3 is negative.
    m_connectionMode = k >= 0 && k >= count - 3 ? k - (count - 4) : 0;
    const int mode = m_connectionMode;
    // The modes 1 to 3 need a service port, but only 1 and 3 a host; the baud rate and the
    // advanced settings apply to mode 0 alone.
    m_serviceLabel->setVisible(mode > 0);
    m_serviceEdit->setVisible(mode > 0);
    m_hostLabel->setVisible(mode == 1 || mode == 3);
    m_hostEdit->setVisible(mode == 1 || mode == 3);
    m_baudList->setVisible(mode == 0);
    m_baudLabel->setVisible(mode == 0);
    m_advancedButton->setVisible(mode == 0);
    // Emptied first so that the note of the previous port disappears. List indexes start at 0 and
    // port numbers at 1, hence k + 1 in the check.
    m_note.clear();
    if (mode == 0 && k >= 0 && k < 256 && IsDriverComPort(k + 1))
        m_note = " * denotes real time COMM/DRV port";
    m_noteLabel->setText(DecodeCoreText(m_note));
}

void CSerialCfg::OnFileName()
{
    // The typed name is where the file chooser starts; when it is cancelled the edit field keeps
    // its text.
    std::string path = EncodeCoreText(m_fileEdit->text());
    if (ChooseFile(path))
        ShowText(m_fileEdit, path);
}

bool CSerialCfg::ChooseFile(std::string& path)
{
    const QString chosen = QFileDialog::getOpenFileName(this, QString(), DecodeCoreText(path));
    // An empty result means the user cancelled; path is left untouched then.
    if (chosen.isEmpty())
        return false;
    path = EncodeCoreText(chosen);
    return true;
}

void CSerialCfg::OnSerialFilter()
{
    CSerialPrefixDlg dlg(this);
    // One table serves both directions: true fills the dialog from the members, false takes its
    // values back. A new setting needs just one line here and can't be copied one way only.
    auto exchange = [&](bool out) {
        ExchangeSetting(out, m_prefixes, dlg.m_prefixes);
        ExchangeSetting(out, m_unfilteredLogging, dlg.m_unfilteredLogging);
        ExchangeSetting(out, m_prefixPolicy, dlg.m_policy);
    };
    exchange(true);
    if (dlg.DoModal() != IDOK)
        return;
    exchange(false);
}

void CSerialCfg::OnEditScript()
{
    CSerialStartupCommands dlg(this);
    auto exchange = [&](bool out) {
        ExchangeSetting(out, m_startupCommands, dlg.m_startupCommands);
        ExchangeSetting(out, m_shutdownCommands, dlg.m_shutdownCommands);
        ExchangeSetting(out, m_commandTermination, dlg.m_termination);
        ExchangeSetting(out, m_customTermination, dlg.m_customTermination);
        ExchangeSetting(out, m_commandIntervalMs, dlg.m_commandIntervalMs);
        ExchangeSetting(out, m_charIntervalMs, dlg.m_charIntervalMs);
        ExchangeSetting(out, m_showTerminal, dlg.m_showTerminal);
        ExchangeSetting(out, m_hexCommands, dlg.m_hexCommands);
    };
    exchange(true);
    // Passed in only, since the dialog needs the base name but has nothing to return for it.
    dlg.m_baseName = m_scriptBaseName;
    if (dlg.DoModal() != IDOK)
        return;
    exchange(false);
}

void CSerialCfg::OnAdvanced()
{
    CSerialAdvDlg dlg(this);
    dlg.m_dataBitsIndex = m_dataBitsIndex;
    dlg.m_parityIndex = m_parityIndex;
    dlg.m_useAdvancedSettings = m_useAdvancedSettings;
    dlg.m_stopBitsIndex = m_stopBitsIndex;
    dlg.m_ppsMode = m_ppsMode;
    // The device keeps pin and logging in one signed value while the dialog edits them apart, so
    // this pair is converted instead of copied.
    PpsLineToPin(m_ppsLine, dlg.m_ppsPinIndex, dlg.m_logSerialData);
    dlg.m_ppsPrefix = m_ppsPrefix;
    if (dlg.DoModal() != IDOK)
        return;
    m_useAdvancedSettings = dlg.m_useAdvancedSettings;
    // With the advanced settings off, the three format indexes go back to 0, that is 8 data bits,
    // no parity and 1 stop bit. If 7 bits (index 1) had been chosen and the box was then cleared,
    // 0 is stored. The PPS settings below are kept in either case.
    m_dataBitsIndex = m_useAdvancedSettings ? dlg.m_dataBitsIndex : 0;
    m_parityIndex = m_useAdvancedSettings ? dlg.m_parityIndex : 0;
    m_stopBitsIndex = m_useAdvancedSettings ? dlg.m_stopBitsIndex : 0;
    m_ppsMode = dlg.m_ppsMode;
    m_ppsLine = PinToPpsLine(dlg.m_ppsPinIndex, dlg.m_logSerialData);
    m_ppsPrefix = dlg.m_ppsPrefix;
}

void CSerialCfg::accept()
{
    const int count = m_portList->count();
    const int k = m_portList->currentIndex();
    Trace("m_Port=%d count=%d\n", k, count);
    // Has to come before the host check, which uses m_host as just read from the edit field. A
    // refused rate keeps the dialog open.
    if (!ExchangeFromControls())
        return;
    const bool multicast = k >= 0 && k == count - 1;
    // The last entry is multicast. An invalid host address keeps the dialog open and puts the
    // focus on the field to correct.
    if (multicast && !IsValidMulticastHost(m_host)) {
        AfxMessageBox(kMulticastInvalidText, MB_ICONWARNING);
        FocusControl(m_hostEdit);
        return;
    }
    // Works out the mode again from the final selection, with the same mapping as OnPortChanged:
    // last entry 3, the one before it 2, the third from the end 1, and a port or no selection 0.
    if (multicast)
        m_connectionMode = 3;
    else if (k >= 0 && k == count - 2)
        m_connectionMode = 2;
    else if (k >= 0 && k == count - 3)
        m_connectionMode = 1;
    else
        m_connectionMode = 0;
    QDialog::accept();
}

// --- the serial device's port settings

namespace {

// Instrument kinds that remember their port and baud rate for new devices.
const char* PortDefaultsKind(const CSerialDevice& device)
{
    static const std::pair<const char*, const char*> kinds[] = {
        {"CGyro", "Gyro"},     {"COre", "Ore"},       {"CCableDevice", "Cable"}, {"CHelvo12Device", "Helvo12"},
        {"CT41Mag", "KT41"},   {"CT70Mag", "KT70"},   {"CT27XMag", "KT27X"},     {"CT76Mag", "KT76"},
        // The pre-configured device is a pattern device: it must be found first.
        {"CSerialPreconfiguredRegExpDevice", "PreConf"}, {"CSerialBinaryDevice", "Pattern"}};
    // The first match wins, so the order of the table decides for a device that fits several
    // classes. A null result means that no defaults are read or saved for the device.
    for (const auto& [cls, kind] : kinds)
        if (IsOfClassNamed(device, cls))
            return kind;
    return nullptr;
}

} // namespace

int CSerialDevice::PortSettingDialog()
{
    Trace("m_iIsTCP=%d\n", m_connectionMode);
    const char* kind = PortDefaultsKind(*this);
    // Remembered values are offered only to a device not yet configured; a configured one keeps
    // its own port and baud rate.
    if (kind && !m_configured)
        GetSurveyContext().GetKindPortDefaults(kind, m_portIndex, m_baudIndex);

    CSerialCfg dlg;
    // Holds the fields that both sides store alike. Those that differ in type or sense are
    // converted one by one below, and each needs its counterpart after the dialog.
    auto exchange = [&](bool out) {
        ExchangeSetting(out, m_baudIndex, dlg.m_baudIndex);
        ExchangeSetting(out, m_portIndex, dlg.m_portIndex);
        ExchangeSetting(out, m_replayFile, dlg.m_replayFile);
        ExchangeSetting(out, m_replayPacing, dlg.m_replayPacing);
        ExchangeSetting(out, m_prefixes, dlg.m_prefixes);
        ExchangeSetting(out, m_prefixPolicy, dlg.m_prefixPolicy);
        ExchangeSetting(out, m_unfilteredLogging, dlg.m_unfilteredLogging);
        ExchangeSetting(out, m_switchSourceOnLoad, dlg.m_switchSourceOnLoad);
        ExchangeSetting(out, m_host, dlg.m_host);
        ExchangeSetting(out, m_service, dlg.m_service);
        ExchangeSetting(out, m_connectionMode, dlg.m_connectionMode);
        ExchangeSetting(out, m_dataBitsIndex, dlg.m_dataBitsIndex);
        ExchangeSetting(out, m_parityIndex, dlg.m_parityIndex);
        ExchangeSetting(out, m_useAdvancedSettings, dlg.m_useAdvancedSettings);
        ExchangeSetting(out, m_stopBitsIndex, dlg.m_stopBitsIndex);
        ExchangeSetting(out, m_ppsMode, dlg.m_ppsMode);
        ExchangeSetting(out, m_ppsLine, dlg.m_ppsLine);
        ExchangeSetting(out, m_ppsPrefix, dlg.m_ppsPrefix);
        ExchangeSetting(out, m_sendStartupScript, dlg.m_sendStartupScript);
        ExchangeSetting(out, m_commandTermination, dlg.m_commandTermination);
        ExchangeSetting(out, m_customTermination, dlg.m_customTermination);
        ExchangeSetting(out, m_showTerminal, dlg.m_showTerminal);
        ExchangeSetting(out, m_hexCommands, dlg.m_hexCommands);
        ExchangeSetting(out, m_startupCommands, dlg.m_startupCommands);
        ExchangeSetting(out, m_shutdownCommands, dlg.m_shutdownCommands);
    };
    exchange(true);
    // Negative values are raised to 0 before the cast, since -1 would turn into a huge unsigned
    // number. The two command intervals below are treated the same way.
    dlg.m_replayPauseMs = static_cast<unsigned>(std::max(0, m_replayPauseMs));
    // The two flags have opposite senses: replaying from a file is 1 on the device but 0 in the
    // dialog, and it is turned round again on the way back.
    dlg.m_portOrFile = m_replayFromFile ? 0 : 1;
    dlg.m_hasLink = m_link ? 1 : 0;
    dlg.m_commandIntervalMs = static_cast<unsigned>(std::max(0, m_commandIntervalMs));
    dlg.m_charIntervalMs = static_cast<unsigned>(std::max(0, m_charIntervalMs));
    dlg.m_scriptBaseName = m_name;
    dlg.m_patternDevice = IsOfClassNamed(*this, "CSerialBinaryDevice") ? 1 : 0;
    // Cancel returns 0 before any of the dialog's values has been copied to the device.
    if (dlg.DoModal() != IDOK)
        return 0;

    exchange(false);
    m_replayPauseMs = static_cast<int>(dlg.m_replayPauseMs);
    m_replayFromFile = dlg.m_portOrFile ? 0 : 1;
    m_commandIntervalMs = static_cast<int>(dlg.m_commandIntervalMs);
    m_charIntervalMs = static_cast<int>(dlg.m_charIntervalMs);
    // The clients are handed the filter explicitly, so a changed one must be passed on to each of
    // them; empty slots in the list are skipped.
    for (CDeviceClient* client : m_clients)
        if (client)
            client->SetPrefixFilter(m_prefixes, m_prefixPolicy, m_unfilteredLogging);
    // The accepted port and baud rate become the starting values for the next new device of this
    // kind.
    if (kind)
        GetSurveyContext().SetKindPortDefaults(kind, m_portIndex, m_baudIndex);
    return 1;
}
