/*
 * Runs the settings of a serial device whose records are split by a regular expression with named
 * groups. The main dialog copies its members into controls, and back again before its checks,
 * saving, loading and the channel table, so each of these works on what is on screen. In binary
 * mode the named groups and the channels of m_parser must agree in name and order: the channel
 * table edits m_parser in place, and Validate compares the two before OK or Save goes through. The
 * advanced dialog works on its own copies, which return to the main dialog only on OK.
 */
#include "instruments/dialogs/SerialBinDeviceCfg.h"

#include "devices/SerialDevice.h"
#include "devices/dialogs/SerialDeviceCfg.h"
#include "devices/dialogs/SettingsExchange.h"
#include "platform/ui/DialogExchange.h"
#include "display/controls/MyListCtrl.h"
#include "instruments/configurable/SerialBinaryDevice.h"
#include "platform/File.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/TextRoom.h"
#include "platform/ui/UiSeams.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

constexpr const char* kFilter = "Text files (*.txt);;All files (*)";
constexpr const char* kBadRule = "Error in parsing rule. Please correct and try again!";
constexpr const char* kNoGroups = "Ill-defined parsing rule: no data channels defined. Please correct and try again!";
constexpr const char* kCannotOpen = "Cannot open output file!\n";

// The pattern's group names in name-table order; false when it does not compile.
bool GroupNames(const std::string& regExp, int mode, std::vector<std::string>& names)
{
    // Emptied first, so a rule that fails to compile leaves no names behind from an earlier call.
    names.clear();
    RegExpCode* code = RegExpCompile(regExp.c_str(), PatternCompileOptions(mode));
    if (!code)
        return false;
    // The names are collected before the compiled pattern is freed, and the free runs whether or
    // not the listing worked. Zero groups still count as success here; the callers test for an
    // empty list themselves.
    const bool ok = RegExpListGroupNames(code, names) >= 0;
    RegExpFree(code);
    return ok;
}

// Column order of the channel table. The titles and widths in the constructor follow it by
// position, so a new column needs an entry at the same place in both. COL_COUNT stays last because
// it gives the number of columns.
enum Column
{
    COL_NAME,
    COL_START,
    COL_STOP,
    COL_TYPE,
    COL_BIG,
    COL_SCALE,
    COL_BIAS,
    COL_DECIMALS,
    COL_COUNT
};

// A cell's number; false when it does not read as one.
bool CellNumber(QTableWidget* t, int row, int col, double& value)
{
    const QTableWidgetItem* item = t->item(row, col);
    if (!item)
        return false;
    const std::string text = item->text().toStdString();
    char* end = nullptr;
    // strtod takes a leading number and ignores the rest, so "12 ms" gives 12 while "ms" fails. On
    // failure value is left untouched, which accept relies on.
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str())
        return false;
    value = v;
    return true;
}

// Limits the value before the cast, since converting a double outside the int range is undefined
// in C++. A cell with 3e9 gives 2147483647, and 2.9 gives 2 because the cast drops the fraction.
int ClampToInt(double v)
{
    return v > 2147483647.0 ? 2147483647 : v < -2147483648.0 ? INT32_MIN : static_cast<int>(v);
}

} // namespace

// --- channel table

CBinaryParserDlg::CBinaryParserDlg(CBinaryParser& parser, bool shortTemplate, QWidget* parent)
    : QDialog(parent), m_parser(parser), m_short(shortTemplate)
{
    setWindowTitle("Binary Parser");
    m_table = new CMyListCtrl;
    m_table->setColumnCount(COL_COUNT);
    m_table->setHorizontalHeaderLabels(
        {"Channel name", "Start byte", "Stop byte", "Type", "Big Endian", "Scale", "Bias", "Decimals"});
    const int widths[COL_COUNT] = {70, 70, 70, 130, 70, 40, 40, 70};
    for (int c = 0; c < COL_COUNT; ++c)
        m_table->setColumnWidth(c, widths[c]);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Data Channels:"));
    layout->addWidget(m_table);
    // The short form hides the byte columns instead of leaving them out, so the COL_ indexes hold
    // in both forms. It makes no checksum combo, which is why that pointer is tested for null
    // below and in accept.
    if (m_short) {
        m_table->setColumnHidden(COL_START, true);
        m_table->setColumnHidden(COL_STOP, true);
    } else {
        auto* row = new QHBoxLayout;
        auto* add = new QPushButton("Add channel");
        auto* remove = new QPushButton("Remove");
        auto* removeAll = new QPushButton("Remove all");
        row->addWidget(add);
        row->addWidget(remove);
        row->addWidget(removeAll);
        layout->addLayout(row);
        m_checksumCombo = new QComboBox;
        m_checksumCombo->addItems({"No checksum", "3DM-GX1 (16 bit)"});
        auto* form = new QFormLayout;
        form->addRow("Checksum:", m_checksumCombo);
        layout->addLayout(form);
        connect(add, &QPushButton::clicked, this, [this] { OnAddChannel(); });
        connect(remove, &QPushButton::clicked, this, [this] { OnRemove(); });
        connect(removeAll, &QPushButton::clicked, this, [this] { OnRemoveAll(); });
    }
    AddOkCancelButtons(this, layout);
    FitColumnsToTitles(m_table);

    // several rows may be picked for "Remove"
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    if (m_short)
        m_table->SetReadOnlyColumns({COL_NAME});
    m_table->SetListColumns({COL_TYPE, COL_BIG});
    QStringList choices;
    for (const char* label : kBinaryTypeLabels)
        choices << label;
    // Both list columns share one choice list, and each triple names a column with its first and
    // last index in it. With N type labels the type column takes 0 to N-1, and Big Endian takes N
    // and N+1, the "No" and "Yes" added after the labels.
    const int types = static_cast<int>(choices.size());
    choices << "No" << "Yes";
    m_table->SetListChoices({COL_TYPE, 0, types - 1, COL_BIG, types, types + 1}, choices);
    for (int i = 0; i < m_parser.GetChannelCount(); ++i)
        AddRow(*m_parser.GetChannel(i));
    // Taken from the parser in both forms, so the short form, which has no combo, hands the same
    // value back.
    m_checksum = m_parser.m_checksumChoice;
    if (m_checksumCombo)
        m_checksumCombo->setCurrentIndex(m_checksum == 1 ? 1 : 0);
}

int CBinaryParserDlg::DoModal()
{
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

// Appends one channel as text. accept rebuilds the channel from that text alone, so each format
// used here has to be one that accept can read back.
void CBinaryParserDlg::AddRow(const CBinaryChannel& c)
{
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    auto cell = [&](int col, const QString& text) {
        auto* item = new QTableWidgetItem(text);
        item->setTextAlignment(Qt::AlignCenter);
        m_table->setItem(row, col, item);
    };
    char text[64];
    cell(COL_NAME, DecodeCoreText(c.m_name));
    cell(COL_START, QString::number(c.m_start));
    // A negative stop byte means none and shows as words, which accept turns back into -1.
    cell(COL_STOP, c.m_stop < 0 ? QString("not used") : QString::number(c.m_stop));
    // The range test keeps the label lookup inside its array. An unknown type leaves the cell
    // empty, and OK then stores type 0 unless the user picks one.
    const bool knownType = c.m_type >= 0 && c.m_type < static_cast<int>(std::size(kBinaryTypeLabels));
    cell(COL_TYPE, knownType ? QString(kBinaryTypeLabels[c.m_type]) : QString());
    cell(COL_BIG, c.m_bigEndian == 1 ? "Yes" : "No");
    // Ten significant digits show 0.1 as 0.1, and they are also what OK stores: a scale of 1/3
    // comes back as 0.3333333333.
    std::snprintf(text, sizeof text, "%.10g", c.m_scale);
    cell(COL_SCALE, text);
    std::snprintf(text, sizeof text, "%.10g", c.m_bias);
    cell(COL_BIAS, text);
    cell(COL_DECIMALS, QString::number(c.m_decimals));
}

void CBinaryParserDlg::OnAddChannel()
{
    CBinaryChannel c;
    // The number goes on counting after a removal: add Channel1 and Channel2, remove Channel1, and
    // the next one is Channel3. OnRemoveAll starts it at 1 again.
    c.m_name = "Channel" + std::to_string(m_nextChannel++);
    AddRow(c);
}

void CBinaryParserDlg::OnRemove()
{
    QList<int> rows;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        rows.push_back(index.row());
    // Rows go from the bottom up because a removal moves up the rows below it. With rows 1 and 3
    // picked, removing 1 first would turn the old row 3 into row 2, and the second removal would
    // hit the wrong row.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int row : rows)
        m_table->removeRow(row);
}

void CBinaryParserDlg::OnRemoveAll()
{
    m_table->setRowCount(0);
    m_nextChannel = 1;
}

void CBinaryParserDlg::accept()
{
    // Closes a cell edit that is still open, because the loop below reads only the text held by
    // the table's items.
    m_table->CommitEditor();
    if (m_checksumCombo)
        m_checksum = m_checksumCombo->currentIndex();
    // The buttons change only the table; the parser is rewritten here, in row order, so Cancel
    // leaves its channels as they were.
    m_parser.RemoveAll();
    // These four live outside the loop so that their last good value carries over to the next row.
    // In the first row the fallback is 0.
    double start = 0;
    double scale = 0;
    double bias = 0;
    double decimals = 0;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem* nameItem = m_table->item(row, COL_NAME);
        const std::string name = nameItem ? EncodeCoreText(nameItem->text()) : std::string();
        // Unlike the start byte, the stop byte does not carry over. Its text must read as a number
        // and hold only digits, minus signs and spaces: "7" gives 7, while "not used", "12a" and
        // "3.5" give -1.
        int stop = -1;
        if (!m_short) {
            // A value that does not read keeps the row before's.
            CellNumber(m_table, row, COL_START, start);
            double s = 0;
            const QTableWidgetItem* stopItem = m_table->item(row, COL_STOP);
            if (stopItem && CellNumber(m_table, row, COL_STOP, s) &&
                stopItem->text().toStdString().find_first_not_of("-0123456789 ") == std::string::npos)
                stop = ClampToInt(s);
        }
        CellNumber(m_table, row, COL_SCALE, scale);
        CellNumber(m_table, row, COL_BIAS, bias);
        CellNumber(m_table, row, COL_DECIMALS, decimals);
        const QTableWidgetItem* typeItem = m_table->item(row, COL_TYPE);
        const QTableWidgetItem* bigItem = m_table->item(row, COL_BIG);
        // Text that matches no label, an empty cell included, ends up as type 0.
        int typeIndex = 0;
        for (int t = 0; typeItem && t < static_cast<int>(std::size(kBinaryTypeLabels)); ++t)
            if (typeItem->text() == kBinaryTypeLabels[t])
                typeIndex = t;
        // The short form stores start 0 and stop -1 for each channel, whatever the hidden columns
        // show.
        m_parser.AddChannel(name, typeIndex, bigItem && bigItem->text() == "Yes" ? 1 : 0,
                            m_short ? 0 : ClampToInt(start), scale, bias, ClampToInt(decimals), stop);
    }
    QDialog::accept();
}

// --- advanced settings

CBinAdvDlg::CBinAdvDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Advanced settings");
    m_separatorCombo = new QComboBox;
    m_separatorCombo->addItems({"COMMA", "SPACE", "TAB"});
    m_inputSpin = new QSpinBox;
    // A spin box pulls a value into its range: a stored input buffer size of 50 shows as 100, and
    // OK then stores 100.
    m_inputSpin->setRange(100, 100000);
    m_parseSpin = new QSpinBox;
    m_parseSpin->setRange(100, 1000000);
    m_prefixEdit = new QLineEdit;
    auto* form = new QFormLayout;
    form->addRow("Output field separator:", m_separatorCombo);
    form->addRow("Input buffer size:", m_inputSpin);
    form->addRow("Parsing buffer size:", m_parseSpin);
    form->addRow("Output prefix:", m_prefixEdit);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    AddOkCancelButtons(this, layout);
}

int CBinAdvDlg::DoModal()
{
    // A separator kind outside 0 to 2 has no entry in the list, so it shows as COMMA and OK stores
    // 0.
    m_separatorCombo->setCurrentIndex(m_separatorKind >= 0 && m_separatorKind <= 2 ? m_separatorKind : 0);
    m_inputSpin->setValue(m_inputBufferSize);
    m_parseSpin->setValue(m_parseBufferSize);
    m_prefixEdit->setText(DecodeCoreText(m_outputPrefix));
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CBinAdvDlg::accept()
{
    m_separatorKind = m_separatorCombo->currentIndex();
    m_inputBufferSize = m_inputSpin->value();
    m_parseBufferSize = m_parseSpin->value();
    m_outputPrefix = m_prefixEdit->text().toStdString();
    QDialog::accept();
}

// --- the settings dialog

CSerialBinDeviceCfg::CSerialBinDeviceCfg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Generic Pattern Device");
    m_aliasEdit = new QLineEdit;
    m_regExpEdit = new QLineEdit;
    m_typeCombo = new QComboBox;
    m_typeCombo->addItems({"ASCII", "BINARY"});
    m_lengthSpin = new QSpinBox;
    m_lengthSpin->setRange(0, 100000);
    m_descriptionEdit = new QLineEdit;
    m_parserButton = new QPushButton("Binary Parser...");
    auto* port = new QPushButton("Port Settings");
    auto* save = new QPushButton("Save...");
    auto* load = new QPushButton("Load...");
    auto* advanced = new QPushButton("Advanced...");
    auto* form = new QFormLayout;
    form->addRow("Alias Device Name:", m_aliasEdit);
    form->addRow("Parsing rule (regular expression):", m_regExpEdit);
    form->addRow("Device type:", m_typeCombo);
    form->addRow("Device string length:", m_lengthSpin);
    form->addRow("Device description:", m_descriptionEdit);
    auto* row = new QHBoxLayout;
    for (QPushButton* b : {m_parserButton, port, save, load, advanced})
        row->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(row);
    AddOkCancelButtons(this, layout);
    // activated is raised when the user picks an entry, not by setCurrentIndex, so DataToControls
    // can fill the combo without starting OnDeviceType.
    connect(m_typeCombo, &QComboBox::activated, this, [this] { OnDeviceType(); });
    connect(m_parserButton, &QPushButton::clicked, this, [this] { OnBinaryParser(); });
    connect(port, &QPushButton::clicked, this, [this] { OnPortSettings(); });
    connect(save, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(load, &QPushButton::clicked, this, [this] { OnLoad(); });
    connect(advanced, &QPushButton::clicked, this, [this] { OnAdvanced(); });

    m_askSavePath = [this](const std::string& start) {
        return QFileDialog::getSaveFileName(this, QString(), DecodeCoreText(start), kFilter).toStdString();
    };
    m_askOpenPath = [this](const std::string& start) {
        return QFileDialog::getOpenFileName(this, QString(), DecodeCoreText(start), kFilter).toStdString();
    };
    m_runParserDialog = [](CBinaryParserDlg& dlg) { return dlg.DoModal(); };
}

int CSerialBinDeviceCfg::DoModal()
{
    // Validate and OnBinaryParser both compile the rule with this library, so it has to be there
    // before the dialog opens.
    if (!RegExpIsLoaded()) {
        AfxMessageBox("RegExp library pcre.dll is not loaded!\nCannot add or configure this device!\n\n"
                      "Please re-install Varnok!\n",
                      MB_ICONWARNING);
        return IDCANCEL;
    }
    DataToControls();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

// Runs when the dialog opens and after a load. A device type other than 1 shows as ASCII, and the
// parser button is set here because filling the combo does not do it.
void CSerialBinDeviceCfg::DataToControls()
{
    m_aliasEdit->setText(DecodeCoreText(m_alias));
    m_aliasEdit->setEnabled(!m_configured);
    m_regExpEdit->setText(DecodeCoreText(m_regExp));
    m_typeCombo->setCurrentIndex(m_deviceType == 1 ? 1 : 0);
    m_lengthSpin->setValue(m_dataLength);
    m_descriptionEdit->setText(DecodeCoreText(m_description));
    m_parserButton->setEnabled(m_deviceType == 1);
}

void CSerialBinDeviceCfg::ControlsToData()
{
    m_alias = m_aliasEdit->text().toStdString();
    m_regExp = m_regExpEdit->text().toStdString();
    m_deviceType = m_typeCombo->currentIndex() == 1 ? 1 : 0;
    m_dataLength = m_lengthSpin->value();
    m_description = m_descriptionEdit->text().toStdString();
}

void CSerialBinDeviceCfg::OnDeviceType()
{
    ControlsToData();
    m_parserButton->setEnabled(m_deviceType == 1);
}

void CSerialBinDeviceCfg::OnPortSettings()
{
    // A successful port dialog marks the device as configured, which also keeps accept from
    // opening the port dialog again.
    if (m_device && m_device->PortSettingDialog())
        m_configured = 1;
}

void CSerialBinDeviceCfg::OnAdvanced()
{
    CBinAdvDlg dlg(this);
    // One list serves both directions, true to fill the dialog and false to take its values back,
    // so a setting added here travels both ways.
    auto exchange = [&](bool out) {
        ExchangeSetting(out, m_inputBufferSize, dlg.m_inputBufferSize);
        ExchangeSetting(out, m_parseBufferSize, dlg.m_parseBufferSize);
        ExchangeSetting(out, m_separatorKind, dlg.m_separatorKind);
        ExchangeSetting(out, m_outputPrefix, dlg.m_outputPrefix);
    };
    exchange(true);
    if (dlg.DoModal() != IDOK)
        return;
    exchange(false);
}

void CSerialBinDeviceCfg::OnBinaryParser()
{
    ControlsToData();
    std::vector<std::string> groups;
    // The rule must compile and name at least one group before the table opens, since each named
    // group becomes one channel.
    if (!GroupNames(m_regExp, m_deviceType, groups)) {
        AfxMessageBox(kBadRule, MB_ICONWARNING);
        return;
    }
    if (groups.empty()) {
        AfxMessageBox(kNoGroups, MB_ICONWARNING);
        return;
    }
    // Only the counts are compared, so types and scales already set survive when they match. If
    // groups a, b become a, c, the old channels show again; Validate then finds the names differ
    // and empties the parser, and the next press builds a and c.
    if (m_parser.GetChannelCount() != static_cast<int>(groups.size())) {
        m_parser.RemoveAll();
        // New channels start as BIN_INT16, not big-endian, with scale 1, bias 0, three decimals
        // and no stop byte. They stay in m_parser even when the table is then cancelled.
        for (const std::string& name : groups)
            m_parser.AddChannel(name, BIN_INT16, 0, 0, 1, 0, 3, -1);
    }
    CBinaryParserDlg dlg(m_parser, true, this);
    if (m_runParserDialog(dlg) == IDOK)
        ControlsToData();
}

bool CSerialBinDeviceCfg::Validate()
{
    if (m_regExp.empty()) {
        AfxMessageBox("Parsing rule (regular expression) is empty!\nPlease correct and try again!", MB_ICONWARNING);
        return false;
    }
    std::vector<std::string> groups;
    if (!GroupNames(m_regExp, m_deviceType, groups)) {
        AfxMessageBox(kBadRule, MB_ICONWARNING);
        return false;
    }
    if (groups.empty()) {
        AfxMessageBox(kNoGroups, MB_ICONWARNING);
        return false;
    }
    // ASCII mode needs only a valid rule; the channels matter in binary mode alone.
    if (m_deviceType == 1) {
        std::vector<std::string> channels;
        m_parser.GetChannelNames(channels);
        // Length, names and order must all match. Emptying the parser makes its count differ from
        // the number of groups, and that is what gets OnBinaryParser to build fresh channels.
        if (channels != groups) {
            m_parser.RemoveAll();
            AfxMessageBox("Please press \"Binary parser\" button and define data channels.", MB_ICONWARNING);
            return false;
        }
    }
    return true;
}

void CSerialBinDeviceCfg::accept()
{
    // Both checks below work on the members, so the controls are read first. A failed check
    // returns with the dialog still open.
    ControlsToData();
    if (!CheckDeviceAlias(m_device, m_alias, m_aliasEdit, MB_ICONWARNING))
        return;
    if (!Validate())
        return;
    QDialog::accept();
    // A device that is not configured yet gets its port dialog once this one has been accepted;
    // the result is not used here.
    if (!m_configured && m_device)
        m_device->PortSettingDialog();
}

// Used for saving and loading alike, so both cover the same settings. The alias, m_device and
// m_configured are not among them, and a load leaves them as they are.
void CSerialBinDeviceCfg::ExchangeDescription(bool out, PatternDescription& d)
{
    ExchangeSetting(out, m_description, d.description);
    ExchangeSetting(out, m_regExp, d.regExp);
    ExchangeSetting(out, m_deviceType, d.mode);
    ExchangeSetting(out, m_inputBufferSize, d.inputBufferSize);
    ExchangeSetting(out, m_parseBufferSize, d.parseBufferSize);
    ExchangeSetting(out, m_dataLength, d.dataLength);
    ExchangeSetting(out, m_separatorKind, d.separatorKind);
    ExchangeSetting(out, m_outputPrefix, d.outputPrefix);
    ExchangeSetting(out, m_parser, d.parser);
}

void CSerialBinDeviceCfg::OnSave()
{
    ControlsToData();
    // The description is required only for saving; OK goes through with an empty one.
    if (m_description.empty()) {
        AfxMessageBox("Please enter unique description string to identify the device.\n", MB_ICONWARNING);
        return;
    }
    if (!Validate())
        return;
    const std::string path = m_askSavePath(m_filePath);
    if (path.empty())
        return;
    PatternDescription d;
    ExchangeDescription(true, d);
    // The whole text is built in memory and handed over in one call. m_filePath changes only when
    // that call succeeds, so a failed save keeps the earlier path for the next chooser.
    std::ostringstream out;
    WritePatternDescription(out, d);
    if (!ReplaceFileWith(path, out.str())) {
        AfxMessageBox(kCannotOpen, MB_ICONWARNING);
        return;
    }
    m_filePath = path;
}

void CSerialBinDeviceCfg::OnLoad()
{
    // Typed values go into the members first, because DataToControls at the end overwrites the
    // controls from them.
    ControlsToData();
    const std::string path = m_askOpenPath(m_filePath);
    if (path.empty())
        return;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        AfxMessageBox(kCannotOpen, MB_ICONWARNING);
        return;
    }
    // Kept once the file opens, even if reading it then fails.
    m_filePath = path;
    PatternDescription d;
    // d begins with the current settings, so a field the reader does not set keeps its present
    // value.
    ExchangeDescription(true, d);
    if (ReadPatternDescription(in, d))
        ExchangeDescription(false, d);
    else
        m_description = d.description; // a file that ends early gives only its description
    DataToControls();
}
