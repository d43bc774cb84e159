/*
 * Lets the user edit a status output's settings and its list of device rows, then applies them to
 * the live object. EditStatusOutput copies the live values and entries into a CStatusOutputCfg,
 * whose Load fills the controls and whose accept checks them and writes them back to its members.
 * Rows are added and changed through CAddDeviceToStatus and exist only as text in the tree until
 * OK, when each is matched to a survey device by alias. The live object changes only after OK, and
 * the output is then stopped, started or both as the enabled flag requires.
 */
#include "StatusOutputCfg.h"

#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/links/CommDrvService.h"
#include "devices/links/ComPort.h"
#include "output/StatusOutput.h"
#include "platform/Trace.h"
#include "platform/WinTypes.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/TextRoom.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <map>

namespace {
// The row number in this table is what m_baudIndex holds, so 19200 is index 8. Inserting or
// reordering entries changes the meaning of stored indexes. The entries must be plain digits,
// because accept reads the chosen text back with toInt.
const char* const kBauds[] = {"110",   "300",   "600",   "1200",   "2400",   "4800",   "9600",  "14400",
                              "19200", "38400", "56000", "57600", "115200", "128000", "256000"};
// Limit on a cell's text, counted in UTF-8 bytes and not in characters.
constexpr int kCellRoom = 99;

// Every read of a row goes through here, so the checks in accept and the entries built from the
// same row see identical text.
std::string Cell(const QTreeWidgetItem* item, int column)
{
    std::string s = item->text(column).toStdString();
    if (s.size() > static_cast<size_t>(kCellRoom))
        s.resize(kCellRoom);
    return s;
}
} // namespace

CAddDeviceToStatus::CAddDeviceToStatus(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Add device to status output");
    m_deviceCombo = new QComboBox(this);
    m_channelEdit = new QLineEdit(this);
    m_formatEdit = new QLineEdit(this);
    auto* form = new QFormLayout;
    form->addRow("Device name: ", m_deviceCombo);
    form->addRow(new QLabel("Please enter channels separated by space:", this));
    form->addRow("Channels:", m_channelEdit);
    form->addRow(new QLabel("Please enter format string below:", this));
    form->addRow("Format:", m_formatEdit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CAddDeviceToStatus::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    ReserveTitleRoom(this);
}

// The caller sets the device list, mode, channels, format and index first; they are shown here and
// replaced only by a successful accept. After IDCANCEL they still hold what the caller put in.
int CAddDeviceToStatus::DoModal()
{
    Trace("CAddDeviceToStatus::OnInitDialog m_pDevices:%p\n", static_cast<const void*>(m_pDevices));
    // Emptied first so that a repeated call does not list the devices twice.
    m_deviceCombo->clear();
    if (m_pDevices)
        for (const std::string& a : *m_pDevices) {
            Trace("CAddDeviceToStatus::OnInitDialog: device %s\n", a.c_str());
            m_deviceCombo->addItem(DecodeCoreText(a));
        }
    // Rows follow the order of *m_pDevices, so the index can be used directly in that vector. It
    // must be set after the rows exist, as Qt shows no selection for an index outside the list.
    m_deviceCombo->setCurrentIndex(m_deviceIndex);
    m_channelEdit->setText(DecodeCoreText(m_channels));
    m_formatEdit->setText(DecodeCoreText(m_format));
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

// Each failed check returns before QDialog::accept, so the dialog stays open with the typed text
// and the members are untouched.
void CAddDeviceToStatus::accept()
{
    const std::string channels = m_channelEdit->text().toStdString();
    const std::string format = m_formatEdit->text().toStdString();
    // Channels made only of spaces and tabs count as missing. The format test below is narrower: a
    // format of one space passes it and is left to the format check.
    if (channels.find_first_not_of(" \t") == std::string::npos) {
        AfxMessageBox("Please specify channels to output.", MB_ICONEXCLAMATION);
        return;
    }
    if (format.empty()) {
        AfxMessageBox("Please specify output format.", MB_ICONEXCLAMATION);
        return;
    }
    // Mode 0 is ASCII and any other value is treated as binary, so exactly one of the two format
    // checks runs.
    if (m_recordMode == 0 && !CheckAsciiFormat(channels, format)) {
        AfxMessageBox("Error format parsing. Please check and try again.", MB_ICONEXCLAMATION);
        return;
    }
    if (m_recordMode != 0 && !CheckBinaryFormat(channels, format)) {
        AfxMessageBox("Error format parsing. Only D,F,I,S,C codes are allowed in binary mode.\nPlease check and try "
                      "again.",
                      MB_ICONEXCLAMATION);
        return;
    }
    m_channels = channels;
    m_format = format;
    // This is -1 when the device list is empty, which is why the callers test the range before
    // using it.
    m_deviceIndex = m_deviceCombo->currentIndex();
    QDialog::accept();
}

// The survey pointer is kept, not owned, and accept walks it to find devices, so it has to outlive
// the dialog. It may be null.
CStatusOutputCfg::CStatusOutputCfg(CDeviceArray* survey, QWidget* parent) : QDialog(parent), m_survey(survey)
{
    setWindowTitle("Configure status output");
    m_enableCheck = new QCheckBox("Enable status output via serial port", this);
    m_periodSpin = new QSpinBox(this);
    // The spin box clamps whatever Load sets: a stored period of 50 shows as 100, and OK then
    // stores 100.
    m_periodSpin->setRange(100, 10000);
    m_formatCombo = new QComboBox(this);
    // The row number is the record mode itself, 0 for ASCII and 1 for binary, so the order must
    // stay.
    m_formatCombo->addItems({"ASCII", "Binary"});
    m_portCombo = new QComboBox(this);
    m_baudCombo = new QComboBox(this);
    for (const char* b : kBauds)
        m_baudCombo->addItem(b);
    m_list = new QTreeWidget(this);
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({"Device", "Channels", "Format"});
    m_list->setColumnWidth(0, 100);
    m_list->setColumnWidth(1, 120);
    m_list->setColumnWidth(2, 120);
    m_headerEdit = new QLineEdit(this);
    // four bytes as the field writes them, "0x00 0x00 0x00 0x00", and the frame
    m_headerEdit->setMinimumWidth(m_headerEdit->fontMetrics().horizontalAdvance(QStringLiteral("0x00 0x00 0x00 0x00")) +
                                  16);
    m_addButton = new QPushButton("Add...", this);
    m_deleteButton = new QPushButton("Delete...", this);
    m_modifyButton = new QPushButton("Modify...", this);
    auto* form = new QFormLayout;
    form->addRow(m_enableCheck);
    form->addRow("Status output period (ms):", m_periodSpin);
    form->addRow("Format:", m_formatCombo);
    form->addRow("Serial Port:", m_portCombo);
    form->addRow("Baud rate:", m_baudCombo);
    form->addRow(new QLabel("Status data to output:", this));
    form->addRow(m_list);
    auto* rowButtons = new QHBoxLayout;
    rowButtons->addWidget(m_addButton);
    rowButtons->addWidget(m_deleteButton);
    rowButtons->addWidget(m_modifyButton);
    form->addRow(rowButtons);
    form->addRow("Binary Header ( 4bytes, hexdecimal):", m_headerEdit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CStatusOutputCfg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The clicked signal comes only from the user, not from setChecked, so Load has to call
    // UpdateEnabling itself.
    connect(m_enableCheck, &QCheckBox::clicked, this, [this] { UpdateEnabling(); });
    connect(m_formatCombo, &QComboBox::currentIndexChanged, this, [this] { UpdateEnabling(); });
    connect(m_addButton, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(m_deleteButton, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(m_modifyButton, &QPushButton::clicked, this, [this] { OnModify(); });
}

// The tree and the port list are cleared before filling, so calling this again starts afresh from
// the members.
void CStatusOutputCfg::Load()
{
    m_list->clear();
    for (const auto& e : m_entries) {
        int count = 0;
        std::string channels, format;
        e->GetChannelText(count, channels, 200, format, 200);
        m_list->addTopLevelItem(new QTreeWidgetItem(
            QStringList{DecodeCoreText(e->m_alias), DecodeCoreText(channels), DecodeCoreText(format)}));
    }
    // The port scan is done once and its result is shared by all the entries built below.
    const std::map<int, std::string> present = ListComPorts();
    m_portCombo->clear();
    // All 256 ports get a row whether present or not, so row n is always COM n+1: m_portIndex 2
    // means COM3. A port that has a CommDrv record is shown with a star, as in "COM3*".
    for (int com = 1; com <= 256; ++com) {
        CommDrvPortRecord record{};
        const std::string text = GetCommDrvPortRecord(com, record) ? "COM" + std::to_string(com) + "*"
                                                                   : ComPortEntryText(com, present);
        m_portCombo->addItem(DecodeCoreText(text));
    }
    m_enableCheck->setChecked(m_enabled != 0);
    m_periodSpin->setValue(m_periodMs);
    m_formatCombo->setCurrentIndex(m_recordMode);
    m_portCombo->setCurrentIndex(m_portIndex);
    m_baudCombo->setCurrentIndex(m_baudIndex);
    m_headerEdit->setText(DecodeCoreText(m_header));
    UpdateEnabling();
}

int CStatusOutputCfg::DoModal()
{
    Load();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

// The device list stays enabled when output is off, so its rows can still be viewed. The header
// belongs to binary mode only. Disabling does not clear a control, and accept still reads its
// value.
void CStatusOutputCfg::UpdateEnabling()
{
    const bool on = m_enableCheck->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{m_periodSpin, m_formatCombo, m_baudCombo, m_portCombo,
                                                      m_addButton, m_deleteButton, m_modifyButton})
        w->setEnabled(on);
    m_headerEdit->setEnabled(on && m_formatCombo->currentIndex() != 0);
}

void CStatusOutputCfg::OnAdd()
{
    CAddDeviceToStatus dlg(this);
    dlg.m_pDevices = &m_devices;
    // The mode is taken from the combo and not from m_recordMode, which stays at its old value
    // until OK.
    dlg.m_recordMode = m_formatCombo->currentIndex();
    if (dlg.DoModal() != IDOK)
        return;
    // With no valid device index the row gets an empty alias.
    const QString alias = dlg.m_deviceIndex >= 0 && dlg.m_deviceIndex < static_cast<int>(m_devices.size())
                              ? DecodeCoreText(m_devices[static_cast<size_t>(dlg.m_deviceIndex)])
                              : QString();
    m_list->addTopLevelItem(
        new QTreeWidgetItem(QStringList{alias, DecodeCoreText(dlg.m_channels), DecodeCoreText(dlg.m_format)}));
}

void CStatusOutputCfg::OnDelete()
{
    // Deleting a tree item also removes it from the tree, so no separate take is needed. With no
    // current item nothing happens.
    if (QTreeWidgetItem* item = m_list->currentItem())
        delete item;
}

void CStatusOutputCfg::OnModify()
{
    QTreeWidgetItem* item = m_list->currentItem();
    if (!item)
        return;
    CAddDeviceToStatus dlg(this);
    dlg.m_pDevices = &m_devices;
    dlg.m_recordMode = m_formatCombo->currentIndex();
    dlg.m_channels = Cell(item, 1);
    dlg.m_format = Cell(item, 2);
    const std::string device = Cell(item, 0);
    // An alias that is no longer in the list preselects the first device. With duplicate aliases
    // the first match is used.
    dlg.m_deviceIndex = 0;
    for (size_t i = 0; i < m_devices.size(); ++i)
        if (m_devices[i] == device) {
            dlg.m_deviceIndex = static_cast<int>(i);
            break;
        }
    if (dlg.DoModal() != IDOK)
        return;
    // If no device is selected the row keeps its old name, while channels and format are still
    // updated.
    if (dlg.m_deviceIndex >= 0 && dlg.m_deviceIndex < static_cast<int>(m_devices.size()))
        item->setText(0, DecodeCoreText(m_devices[static_cast<size_t>(dlg.m_deviceIndex)]));
    item->setText(1, DecodeCoreText(dlg.m_channels));
    item->setText(2, DecodeCoreText(dlg.m_format));
}

// All checks run before the first member is written, so a rejected OK leaves the previous values
// whole.
void CStatusOutputCfg::accept()
{
    const int mode = m_formatCombo->currentIndex();
    const std::string header = m_headerEdit->text().toStdString();
    if (mode != 0) {
        unsigned char bytes[4];
        // The parsed bytes serve only as a check; the header is stored as the text the user typed.
        // In ASCII mode the text is stored unchecked.
        if (!ParseBinaryHeader(bytes, header)) {
            AfxMessageBox("Incorrect 4 bytes binary header. Please correct and try again,\n(Example: 0x80 0x00 0x00 "
                          "x00)",
                          MB_ICONERROR);
            return;
        }
    }
    // Rows were checked against the mode chosen when they were added or modified, and the mode may
    // have changed since. A row with %lf entered under ASCII has to be caught here once the combo
    // says Binary, where only the letter codes are allowed.
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = m_list->topLevelItem(i);
        const std::string device = Cell(item, 0), channels = Cell(item, 1), format = Cell(item, 2);
        const bool ok = mode == 0 ? CheckAsciiFormat(channels, format) : CheckBinaryFormat(channels, format);
        if (!ok) {
            const std::string text = std::string(mode == 0 ? "ASCII" : "Binary") + " mode: wrong format for device " +
                                     device + ".\nChannels: " + channels + "\nFormat: " + format +
                                     (mode == 0 ? "\nPlease correct (use %lf or %.0lf)."
                                                : "\nPlease correct (use D,F,I,S,C formats).");
            AfxMessageBox(text, MB_ICONERROR);
            return;
        }
    }
    m_enabled = m_enableCheck->isChecked() ? 1 : 0;
    m_periodMs = m_periodSpin->value();
    m_recordMode = mode;
    m_portIndex = m_portCombo->currentIndex();
    m_baudIndex = m_baudCombo->currentIndex();
    // The rate is read from the selected row's text, so row 8 gives 19200. With nothing selected
    // the earlier m_baudRate stays.
    if (m_baudIndex >= 0 && m_baudIndex < m_baudCombo->count())
        m_baudRate = m_baudCombo->itemText(m_baudIndex).toInt();
    m_header = header;
    // The entries are rebuilt from the rows, which hold no device pointers, so each device is
    // looked up again by alias. The !found test ends the search at the first match.
    m_entries.clear();
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = m_list->topLevelItem(i);
        const std::string device = Cell(item, 0);
        CDevice* found = nullptr;
        if (m_survey)
            for (int d = 0; d < m_survey->GetDeviceCount() && !found; ++d)
                if (CDevice* dev = m_survey->GetDevice(d); dev && dev->GetAlias() == device)
                    found = dev;
        // A row whose alias matches no device of the survey produces no entry.
        if (found)
            m_entries.push_back(std::make_unique<CStatusData>(found, Cell(item, 1), Cell(item, 2)));
    }
    QDialog::accept();
}

// Returns 0 on Cancel, and also when the output was off and stays off. Otherwise the result is
// that of Stop when switching off, or of Start when it ends up on.
int EditStatusOutput(CStatusOutput& status, CDeviceArray* survey)
{
    CStatusOutputCfg dlg(survey);
    dlg.m_enabled = status.m_enabled;
    dlg.m_portIndex = status.m_portIndex;
    dlg.m_baudIndex = status.m_baudIndex;
    dlg.m_baudRate = status.m_baudRate;
    dlg.m_periodMs = status.m_periodMs;
    dlg.m_recordMode = status.m_recordMode;
    dlg.m_header = status.m_header;
    // Each entry is duplicated, because the dialog clears and rebuilds its own list on OK while
    // the live entries must survive until the output is stopped.
    for (const auto& e : status.m_entries)
        dlg.m_entries.push_back(std::make_unique<CStatusData>(*e));
    Trace("CStatusOutput::Edit m_pDeviceArray=%p\n", static_cast<void*>(survey));
    const int total = survey ? survey->GetDeviceCount() : 0;
    for (int i = 0; i < total; ++i) {
        CDevice* d = survey->GetDevice(i);
        Trace("CStatusOutput::Edit total devices: %d device: %d %p\n", total, i, static_cast<void*>(d));
        const std::string alias = d ? d->GetAlias() : std::string();
        Trace("device %d name %s\n", i, alias.c_str());
        // A null device adds an empty name, so the names keep the same positions as the survey's
        // devices.
        dlg.m_devices.push_back(alias);
    }
    if (dlg.DoModal() != IDOK)
        return 0;
    // Saved before the flag is overwritten, since the old state decides whether there is something
    // to stop. From 1 to 0 the output is stopped, from 1 to 1 it is stopped and started again, and
    // from 0 to 1 it is only started.
    const int wasEnabled = status.m_enabled;
    status.m_enabled = dlg.m_enabled;
    status.m_portIndex = dlg.m_portIndex;
    status.m_baudIndex = dlg.m_baudIndex;
    status.m_baudRate = dlg.m_baudRate;
    status.m_periodMs = dlg.m_periodMs;
    status.m_recordMode = dlg.m_recordMode;
    status.m_header = dlg.m_header;
    if (!status.m_enabled)
        return wasEnabled ? status.Stop() : 0;
    // A running output is stopped before its entries are cleared, so the list is not replaced
    // while it is running.
    if (wasEnabled)
        status.Stop();
    status.m_entries.clear();
    for (const auto& e : dlg.m_entries)
        status.m_entries.push_back(std::make_unique<CStatusData>(*e));
    // The owner and the new entries must be in place before Start, which therefore comes last.
    status.SetOwner(survey);
    return status.Start();
}
