/*
 * Builds the settings dialogs of serial devices from a table of templates, checks what the user
 * typed, and applies the generic device's answers to the device. A template id picks the fields,
 * the constructor makes one widget for each and files it by control id, and the exchange methods
 * skip an id that has no widget. The caller fills the dialog's members first (LoadFromDevice, then
 * ListUserPatterns), runs DoModal and reads the members back after IDOK. CSerialDevice::Configure
 * follows that order and ends by starting the device. Calibrations travel through a map keyed by
 * channel number or field name, and Configure and OnManualCalibration must form those keys alike.
 */
#include "SerialDeviceCfg.h"

#include "devices/SerialDevice.h"
#include "platform/ui/DialogExchange.h"
#include "platform/Trace.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <atomic>
#include <climits>
#include <cstdio>

namespace {

// Length limits that ExchangeFromControls hands to ReadText for the alias and the trigger text.
constexpr int kMaxAlias = 14;
constexpr int kMaxTrigger = 80;

// The table is built on the first call and lives until the program ends, so the pointers
// FindSerialCfgTemplate returns stay valid. The order of a template's fields is their order on
// screen.
const std::vector<SerialCfgTemplate>& Templates()
{
    static const SerialCfgField alias{IDC_CFG_ALIAS, "Alias Device Name:", {}};
    static const SerialCfgField port{IDC_CFG_PORT_SETTINGS, "Port Settings", {}};
    static const SerialCfgField terminator{IDC_CFG_TERMINATOR, "Termination char (Ascii Decimal)", {}};
    // "Not used" takes index 0 of the parser list, so user pattern i sits at index i + 1. The rest
    // of the code relies on this shift.
    static const SerialCfgField parser{IDC_CFG_PARSER, "Custom data parser: ", {"Not used"}};
    static const SerialCfgField battery{IDC_CFG_BATTERY, "Battery Warning (V):", {}};
    static const SerialCfgField em61Model{
        IDC_CFG_EM61_MODEL, "EM61 model:", {"Standard EM61MII", "High Power 1 x 0.5 m", "High Power 1 x 1 m"}};
    // An id may carry a different label in each template: IDC_CFG_FIELD_COUNT is a field limit, a
    // cable length channel or a fix field position. The widget kind, the range check and the
    // member follow the id, not the label.
    static const std::vector<SerialCfgTemplate> templates = {
        {138,
         "Generic Serial Device Settings",
         {alias,
          {IDC_CFG_MAX_LENGTH, "Max string length:", {}},
          {IDC_CFG_FIELD_COUNT, "Max number of field to parse:", {}},
          terminator,
          {IDC_CFG_BINARY, "Binary or BCD data", {}},
          parser,
          {IDC_CFG_CHANNEL, "Channel:", {}},
          {IDC_CFG_CALIBRATE, "Manual Calibration...", {}},
          port},
         {}},
        {162,
         "Speedometer setup",
         {alias,
          {IDC_CFG_MAX_LENGTH, "Polling interval, ms:", {}},
          {IDC_CFG_SCALE, "Scale:", {}},
          {IDC_CFG_COUNTER, "Device counter:", {"Counter 1", "Counter 2", "Counter 3", "Counter 4", "Counter 5"}}},
         {}},
        {165, "Gyro compass settings", {alias, {IDC_CFG_CORRECTION, "Correction:", {}}, parser, port}, {}},
        {166, "ORE Trackpoint settings", {alias, port}, {}},
        {180,
         "Cable device settings",
         {alias,
          {IDC_CFG_UNITS, "Units:", {"meters", "feet", "fathoms"}},
          {IDC_CFG_FIELD_COUNT, "Cable length channel:", {}},
          terminator,
          parser,
          port},
         {}},
        {258,
         "Helvo 12 EM settings",
         {alias, {IDC_CFG_COILS, "Number of coils:", {"1 coil system", "2 coil system", "3 coil system"}}, port},
         {}},
        {266,
         "Serial Event Mark Device Settings",
         {alias,
          {IDC_CFG_MAX_LENGTH, "Max string length:", {}},
          {IDC_CFG_FIELD_COUNT, "Fix field position:", {}},
          terminator,
          port},
         {}},
        {273, "Crossbow tilt sensor", {alias, port}, {}},
        {275,
         "EM 61 MARKII  Settings",
         {alias,
          {IDC_CFG_SAMPLE_INTERVAL, "Sample interval, ms:", {}},
          battery,
          {IDC_CFG_MISSING_TRIGGERS, "Max. allowed number of missing triggers", {}},
          em61Model,
          port},
         {}},
        {327, "NMEA Echo Sounder settings", {alias, parser, port}, {}},
        {1544,
         "EM 61 MARKII  Free Run Settings",
         {alias,
          battery,
          em61Model,
          {IDC_CFG_INIT_COMMAND,
           "Initialization command:",
           {"HX - high gain, auto mode", " LL - low gain, auto mode"}},
          port},
         {"This device is EXPERIMENTAL", "Please contact the manufacturer", "for details"}},
    };
    return templates;
}

// These three tests choose the widget for an id, and an id that matches none becomes a line edit.
// A new drop list must therefore be added to IsList, or its items are ignored.
bool IsButton(int id) { return id == IDC_CFG_PORT_SETTINGS || id == IDC_CFG_CALIBRATE; }
bool IsCheck(int id) { return id == IDC_CFG_BINARY; }
bool IsList(int id)
{
    return id == IDC_CFG_COUNTER || id == IDC_CFG_UNITS || id == IDC_CFG_COILS || id == IDC_CFG_EM61_MODEL ||
           id == IDC_CFG_PARSER || id == IDC_CFG_INIT_COMMAND || id == IDC_CFG_CHANNEL;
}

// An index outside the list clears the selection: with three items, 2 selects the last one, while
// 3 or -1 selects nothing.
void SelectIndex(QComboBox* list, int index) { list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1); }

} // namespace

bool CheckDeviceAlias(CDevice* device, const std::string& alias, QWidget* aliasControl, UINT type)
{
    const char* refusal = nullptr;
    // Emptiness is tested first, so the device is asked only about a real name.
    if (alias.empty())
        refusal = "You must define an Alias name for this device.\nAlias Name must be unique.\nOnce you have "
                  "started a survey you can not ever change the alias.";
    else if (device && device->IsAliasUsed(alias))
        refusal = "Alias name already used by an other devices.\nAlias must be unique.\nOnce you have started a "
                  "survey you can not ever change the alias.";
    if (!refusal)
        return true;
    AfxMessageBox(refusal, type);
    FocusControl(aliasControl);
    return false;
}

bool AskToCorrectShortLineLength(long long length)
{
    // Exactly 50 passes without a question; 49 asks.
    if (length >= 50)
        return false;
    // The message is well under 512 characters even with the longest number, and snprintf would
    // cut it rather than overrun.
    char text[512];
    std::snprintf(text, sizeof text,
                  "Max. string length (%lld) appeared to be too short (<50). \nNote that it should also accomodate "
                  "ASCII time stamp (21 chars) in addition to the device data.\nPlease press \"Yes\" to correct "
                  "this issue or press \"No\" to continue.",
                  length);
    return AfxMessageBox(text, MB_ICONQUESTION | MB_YESNO) == IDYES;
}

const SerialCfgTemplate* FindSerialCfgTemplate(int id)
{
    for (const SerialCfgTemplate& t : Templates())
        if (t.id == id)
            return &t;
    return nullptr;
}

// --- channel calibration

CCalibrateChannel::CCalibrateChannel(QWidget* parent) : QDialog(parent)
{
    m_a3Edit = new QLineEdit(this);
    m_a2Edit = new QLineEdit(this);
    m_scaleEdit = new QLineEdit(this);
    m_biasEdit = new QLineEdit(this);
    m_laybackCheck = new QCheckBox("use for layback calculations", this);
    m_depthCheck = new QCheckBox("Channel represents depth/alt.", this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Linear calibration =    Original *scale + Bias", this));
    layout->addWidget(new QLabel("y  =  A3*(x**3)  +  A2*(x**2)   +  A1*x   +   A0", this));
    auto* form = new QFormLayout;
    form->addRow("A3:", m_a3Edit);
    form->addRow("A2:", m_a2Edit);
    form->addRow("Scale:", m_scaleEdit);
    form->addRow("Bias:", m_biasEdit);
    layout->addLayout(form);
    layout->addWidget(m_laybackCheck);
    layout->addWidget(m_depthCheck);
    AddOkCancelButtons(this, layout);

    // clicked comes from the user and not from setChecked, so ApplyLaybackRule can set the boxes
    // without calling itself again. Both flags are read first because the rule writes both back to
    // the boxes; a depth tick not yet read would be lost.
    connect(m_laybackCheck, &QCheckBox::clicked, this, [this] {
        m_interpolatorFlag = m_laybackCheck->isChecked() ? 1 : 0;
        m_depthFlag = m_depthCheck->isChecked() ? 1 : 0;
        ApplyLaybackRule();
    });
}

int CCalibrateChannel::DoModal()
{
    setWindowTitle(DecodeCoreText(m_title));
    ExchangeToControls();
    // A hidden box still holds its state, so a layback flag set by the caller comes back unchanged
    // when the box is not shown.
    m_laybackCheck->setVisible(m_showLayback == 1);
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

// Layback use implies a depth channel, so the depth box is ticked and locked while layback is on.
// Turning layback off unlocks the depth box but leaves it ticked: depth 0, layback on, layback off
// ends with depth 1.
void CCalibrateChannel::ApplyLaybackRule()
{
    if (m_interpolatorFlag) {
        m_depthFlag = 1;
        m_depthCheck->setEnabled(false);
    } else {
        m_depthCheck->setEnabled(true);
    }
    m_laybackCheck->setChecked(m_interpolatorFlag != 0);
    m_depthCheck->setChecked(m_depthFlag != 0);
}

void CCalibrateChannel::ExchangeToControls()
{
    ShowFloat(m_a3Edit, m_a3);
    ShowFloat(m_a2Edit, m_a2);
    ShowFloat(m_scaleEdit, m_scale);
    ShowFloat(m_biasEdit, m_bias);
    ApplyLaybackRule();
}

// The four numbers go into locals first, so a refused one leaves the members as they were. Reading
// stops at the first refusal.
bool CCalibrateChannel::ExchangeFromControls()
{
    double a3 = 0, a2 = 0, scale = 0, bias = 0;
    if (!ReadDouble(m_a3Edit, a3) || !ReadDouble(m_a2Edit, a2) || !ReadDouble(m_scaleEdit, scale) ||
        !ReadDouble(m_biasEdit, bias))
        return false;
    m_a3 = static_cast<float>(a3);
    m_a2 = static_cast<float>(a2);
    m_scale = static_cast<float>(scale);
    m_bias = static_cast<float>(bias);
    m_interpolatorFlag = m_laybackCheck->isChecked() ? 1 : 0;
    // A disabled box still reports its tick, so depth reads 1 while layback holds it locked.
    m_depthFlag = m_depthCheck->isChecked() ? 1 : 0;
    return true;
}

// A refused value keeps the dialog open.
void CCalibrateChannel::accept()
{
    if (ExchangeFromControls())
        QDialog::accept();
}

// --- serial device configuration

CSerialDeviceCfg::CSerialDeviceCfg(int templateId, QWidget* parent) : QDialog(parent), m_templateId(templateId)
{
    // An unknown template id gives a dialog with just the OK and Cancel buttons, and every control
    // lookup then returns null.
    const SerialCfgTemplate* t = FindSerialCfgTemplate(templateId);
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    if (t) {
        setWindowTitle(t->caption);
        int row = 0;
        for (const SerialCfgField& f : t->fields) {
            QWidget* w = nullptr;
            if (IsButton(f.id)) {
                auto* b = new QPushButton(f.label, this);
                grid->addWidget(b, row++, 1);
                w = b;
            } else if (IsCheck(f.id)) {
                auto* c = new QCheckBox(f.label, this);
                // The check box carries its own text, so it spans the label column and the value
                // column.
                grid->addWidget(c, row++, 0, 1, 2);
                w = c;
            } else {
                if (IsList(f.id)) {
                    auto* l = new QComboBox(this);
                    for (const char* item : f.items)
                        l->addItem(item);
                    w = l;
                } else {
                    w = new QLineEdit(this);
                }
                // The row advances after the widget is placed, so the label and its widget share
                // one row.
                grid->addWidget(new QLabel(f.label, this), row, 0);
                grid->addWidget(w, row++, 1);
            }
            // Filed before the lookups below, which connect signals to the controls this template
            // turned out to have.
            m_controls[f.id] = w;
        }
        for (const char* note : t->notes)
            layout->addWidget(new QLabel(note, this));
    }
    AddOkCancelButtons(this, layout);
    if (auto* b = qobject_cast<QPushButton*>(Control(IDC_CFG_PORT_SETTINGS)))
        connect(b, &QPushButton::clicked, this, &CSerialDeviceCfg::OnPortSettings);
    if (auto* b = qobject_cast<QPushButton*>(Control(IDC_CFG_CALIBRATE)))
        connect(b, &QPushButton::clicked, this, &CSerialDeviceCfg::OnManualCalibration);
    // activated reports a choice by the user, not one made in code, so DoModal has to apply the
    // parser rule itself for the initial selection.
    if (QComboBox* parser = List(IDC_CFG_PARSER))
        connect(parser, &QComboBox::activated, this, &CSerialDeviceCfg::OnParserChanged);
    // textChanged also fires when code sets new text, so the channel list follows both typing and
    // ExchangeToControls.
    if (QLineEdit* fields = Edit(IDC_CFG_FIELD_COUNT))
        connect(fields, &QLineEdit::textChanged, this, [this] { BuildChannelList(); });
}

QWidget* CSerialDeviceCfg::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}
// The typed lookups give null both for a missing control and for one of another kind, because
// qobject_cast of null is null. Callers can thus test one pointer.
QLineEdit* CSerialDeviceCfg::Edit(int id) const { return qobject_cast<QLineEdit*>(Control(id)); }
QComboBox* CSerialDeviceCfg::List(int id) const { return qobject_cast<QComboBox*>(Control(id)); }
QCheckBox* CSerialDeviceCfg::Check(int id) const { return qobject_cast<QCheckBox*>(Control(id)); }

// Copies the device's values but keeps a pointer to the device, which must outlive the dialog. An
// already configured device locks the dialog.
void CSerialDeviceCfg::LoadFromDevice(CSerialDevice& device)
{
    m_device = &device;
    m_alias = device.GetAlias();
    m_terminatorChar = device.m_terminator;
    m_maxLength = device.m_maxLineLength;
    m_fieldCount = device.GetChannelCount();
    m_maxChannels = device.GetMaxHardwareChannels();
    m_locked = device.IsConfigured();
}

// Call this before DoModal, which puts the names in the list. Row i of m_fieldNameTable holds the
// field names of pattern i.
bool CSerialDeviceCfg::ListUserPatterns(const CRegExpSet& set, int selected)
{
    if (set.GetUserCount() <= 0)
        return false;
    set.GetUserPatternNames(m_parserNames);
    for (int i = 0; i < set.GetUserCount(); ++i)
        m_fieldNameTable.push_back(set.GetUserFieldNames(i));
    // Shifts past "Not used": no selection (-1) becomes 0, and pattern 2 becomes list index 3.
    m_parserChoice = selected + 1;
    return true;
}

int CSerialDeviceCfg::DoModal()
{
    QComboBox* parser = List(IDC_CFG_PARSER);
    // The names must be in the list before ExchangeToControls selects m_parserChoice. With "Not
    // used" alone, a choice of 2 would be out of range and select nothing.
    if (parser)
        for (const std::string& name : m_parserNames)
            parser->addItem(DecodeCoreText(name));
    ExchangeToControls();

    if (m_locked) {
        for (int id : {IDC_CFG_FIELD_COUNT, IDC_CFG_ALIAS, IDC_CFG_TERMINATOR, IDC_CFG_BINARY, IDC_CFG_COILS,
                       IDC_CFG_EM61_MODEL, IDC_CFG_COUNTER})
            if (QWidget* w = Control(id))
                w->setEnabled(false);
        // The line length stays editable on a locked device when m_noPortDialog is 1.
        if (QWidget* w = Control(IDC_CFG_MAX_LENGTH); w && m_noPortDialog != 1)
            w->setEnabled(false);
    }
    if (parser) {
        // The parser rule is skipped when locked, since it would enable the field count, length
        // and terminator that were just disabled.
        if (m_parserNames.empty() || m_locked)
            parser->setEnabled(false);
        else
            ApplyParserRule();
    }
    // ExchangeToControls sets the field count before the parser selection, so a list built by that
    // text change did not yet know the chosen pattern. This call builds it for the final choice.
    BuildChannelList();
    for (std::size_t i = 0; i < m_fieldNameTable.size(); ++i) {
        Trace("Device: %s\n", i < m_parserNames.size() ? m_parserNames[i].c_str() : "");
        for (const std::string& name : m_fieldNameTable[i])
            Trace("\t\t%s\n", name.c_str());
    }

    if (exec() != QDialog::Accepted)
        return IDCANCEL;
    // After OK, a device that was not yet configured goes on to its port settings. The result of
    // that dialog is not looked at, so IDOK is returned either way.
    if (m_device && !m_locked && !m_noPortDialog)
        m_device->PortSettingDialog();
    return IDOK;
}

void CSerialDeviceCfg::ExchangeToControls()
{
    if (QLineEdit* e = Edit(IDC_CFG_ALIAS))
        ShowText(e, m_alias);
    for (auto [id, value] : {std::pair{IDC_CFG_MAX_LENGTH, m_maxLength}, std::pair{IDC_CFG_FIELD_COUNT, m_fieldCount},
                             std::pair{IDC_CFG_TERMINATOR, m_terminatorChar}, std::pair{IDC_CFG_BYTES, m_recordBytes},
                             std::pair{IDC_CFG_MISSING_TRIGGERS, m_maxMissingTriggers}})
        if (QLineEdit* e = Edit(id))
            e->setText(QString::number(value));
    for (auto [id, value] : {std::pair{IDC_CFG_SCALE, m_scale}, std::pair{IDC_CFG_CORRECTION, m_correction},
                             std::pair{IDC_CFG_SAMPLE_INTERVAL, m_sampleIntervalMs},
                             std::pair{IDC_CFG_BATTERY, m_batteryWarning}})
        if (QLineEdit* e = Edit(id))
            ShowDouble(e, value);
    if (QLineEdit* e = Edit(IDC_CFG_TRIGGER))
        ShowText(e, m_triggerText);
    if (QCheckBox* c = Check(IDC_CFG_BINARY))
        c->setChecked(m_binaryData != 0);
    // The channel list is missing here because no member holds its selection; BuildChannelList
    // fills it and selects its first entry.
    for (auto [id, value] : {std::pair{IDC_CFG_COUNTER, m_counter}, std::pair{IDC_CFG_UNITS, m_units},
                             std::pair{IDC_CFG_COILS, m_coils}, std::pair{IDC_CFG_EM61_MODEL, m_em61Model},
                             std::pair{IDC_CFG_INIT_COMMAND, m_initCommand},
                             std::pair{IDC_CFG_PARSER, m_parserChoice}})
        if (QComboBox* l = List(id))
            SelectIndex(l, value);
}

// Works in two passes: all typed fields are read into locals and checked, then the members are
// written. A refusal therefore changes no member.
bool CSerialDeviceCfg::ExchangeFromControls()
{
    // The locals start from the members, so a field the template lacks keeps its value when the
    // locals are written back.
    std::string alias = m_alias;
    int maxLength = m_maxLength, fieldCount = m_fieldCount, terminator = m_terminatorChar, bytes = m_recordBytes,
        missing = m_maxMissingTriggers;
    double scale = m_scale, correction = m_correction, interval = m_sampleIntervalMs, battery = m_batteryWarning;
    std::string trigger = m_triggerText;

    if (QLineEdit* e = Edit(IDC_CFG_ALIAS); e && !ReadText(e, kMaxAlias, alias))
        return false;
    if (QLineEdit* e = Edit(IDC_CFG_MAX_LENGTH); e && !ReadInt(e, 1, 100000, maxLength))
        return false;
    if (QLineEdit* e = Edit(IDC_CFG_FIELD_COUNT)) {
        // With a device, the count is limited to what its hardware allows; without one, any int is
        // accepted.
        const bool ok = m_device ? ReadInt(e, 0, m_maxChannels, fieldCount) : ReadInt(e, INT_MIN, INT_MAX, fieldCount);
        if (!ok)
            return false;
    }
    if (QLineEdit* e = Edit(IDC_CFG_TERMINATOR); e && !ReadInt(e, 0, 255, terminator))
        return false;
    if (QLineEdit* e = Edit(IDC_CFG_SCALE); e && !ReadDouble(e, scale))
        return false;
    if (QLineEdit* e = Edit(IDC_CFG_CORRECTION); e && !ReadDouble(e, -180, 180, correction))
        return false;
    if (QLineEdit* e = Edit(IDC_CFG_TRIGGER); e && !ReadText(e, kMaxTrigger, trigger))
        return false;
    if (QLineEdit* e = Edit(IDC_CFG_SAMPLE_INTERVAL); e && !ReadDouble(e, 20, 1000000, interval))
        return false;
    if (QLineEdit* e = Edit(IDC_CFG_BYTES); e && !ReadInt(e, 1, 80, bytes))
        return false;
    if (QLineEdit* e = Edit(IDC_CFG_BATTERY); e && !ReadDouble(e, 0, 1000, battery))
        return false;
    if (QLineEdit* e = Edit(IDC_CFG_MISSING_TRIGGERS); e && !ReadInt(e, 1, 10000, missing))
        return false;

    // The alias is checked against other devices after the ranges have passed, and not at all
    // without a device.
    if (m_device && Edit(IDC_CFG_ALIAS) && !CheckDeviceAlias(m_device, alias, Edit(IDC_CFG_ALIAS)))
        return false;

    m_alias = alias;
    m_maxLength = maxLength;
    m_fieldCount = fieldCount;
    m_terminatorChar = terminator;
    m_scale = scale;
    m_correction = correction;
    m_triggerText = trigger;
    m_sampleIntervalMs = interval;
    m_recordBytes = bytes;
    m_batteryWarning = battery;
    m_maxMissingTriggers = missing;
    if (QCheckBox* c = Check(IDC_CFG_BINARY))
        m_binaryData = c->isChecked() ? 1 : 0;
    // The pairs hold member addresses, so one loop can write them all. A list with nothing
    // selected stores -1.
    for (auto [id, member] : {std::pair{IDC_CFG_COUNTER, &m_counter}, std::pair{IDC_CFG_UNITS, &m_units},
                              std::pair{IDC_CFG_COILS, &m_coils}, std::pair{IDC_CFG_EM61_MODEL, &m_em61Model},
                              std::pair{IDC_CFG_INIT_COMMAND, &m_initCommand},
                              std::pair{IDC_CFG_PARSER, &m_parserChoice}})
        if (QComboBox* l = List(id))
            *member = l->currentIndex();
    return true;
}

// A chosen pattern brings its own field count, line length and terminator, so those three can be
// edited only while the list shows "Not used" or no selection.
void CSerialDeviceCfg::ApplyParserRule()
{
    QComboBox* parser = List(IDC_CFG_PARSER);
    const bool free = !parser || parser->currentIndex() <= 0;
    for (int id : {IDC_CFG_FIELD_COUNT, IDC_CFG_MAX_LENGTH, IDC_CFG_TERMINATOR})
        if (QWidget* w = Control(id))
            w->setEnabled(free);
}

void CSerialDeviceCfg::BuildChannelList()
{
    QComboBox* parser = List(IDC_CFG_PARSER);
    QComboBox* channels = List(IDC_CFG_CHANNEL);
    if (!parser || !channels)
        return;
    const int choice = parser->currentIndex();
    if (choice <= 0) {
        // This text is read while the user types and has not been range checked, hence the cap of
        // 4096 entries below.
        const int n = Edit(IDC_CFG_FIELD_COUNT) ? LeadingInt(EncodeCoreText(Edit(IDC_CFG_FIELD_COUNT)->text())) : 0;
        channels->clear();
        char text[32];
        for (int i = 1; i <= n && i <= 4096; ++i) {
            std::snprintf(text, sizeof text, "channel #%d", i);
            channels->addItem(text);
        }
    } else if (static_cast<std::size_t>(choice - 1) < m_fieldNameTable.size()) {
        channels->clear();
        for (const std::string& name : m_fieldNameTable[choice - 1])
            channels->addItem(DecodeCoreText(name));
    }
    // -1 marks an empty list, and OnManualCalibration does nothing in that case.
    channels->setCurrentIndex(channels->count() > 0 ? 0 : -1);
}

void CSerialDeviceCfg::OnParserChanged()
{
    // Stored at once, ahead of OK, because the dialog is still open.
    m_parserChoice = List(IDC_CFG_PARSER)->currentIndex();
    ApplyParserRule();
    BuildChannelList();
}

void CSerialDeviceCfg::OnManualCalibration()
{
    QComboBox* parser = List(IDC_CFG_PARSER);
    QComboBox* channels = List(IDC_CFG_CHANNEL);
    if (!parser || !channels || channels->currentIndex() < 0)
        return;
    // Without a pattern the key is the channel number counted from 1, so the third entry gives
    // "3"; with one it is the field name. Configure looks entries up by these same keys.
    const std::string key = parser->currentIndex() <= 0 ? std::to_string(channels->currentIndex() + 1)
                                                        : EncodeCoreText(channels->currentText());
    // Creates a default entry on the first visit, and that entry stays even after Cancel.
    // References into a std::map stay valid when other entries are added.
    ChannelCalibration& entry = m_calibrationTable[key];
    CCalibrateChannel dlg(this);
    dlg.m_title = "Calibration for channel " + key;
    dlg.m_scale = static_cast<float>(entry.scale);
    dlg.m_bias = static_cast<float>(entry.bias);
    dlg.m_depthFlag = entry.depth;
    dlg.m_interpolatorFlag = entry.interpolator;
    dlg.m_showLayback = m_showLayback;
    if (dlg.DoModal() != IDOK)
        return;
    entry.scale = dlg.m_scale;
    entry.bias = dlg.m_bias;
    entry.depth = dlg.m_depthFlag;
    entry.interpolator = dlg.m_interpolatorFlag;
}

// Once port settings were accepted here, the lock keeps DoModal from opening them again after OK.
void CSerialDeviceCfg::OnPortSettings()
{
    if (m_device && m_device->PortSettingDialog())
        m_locked = 1;
}

void CSerialDeviceCfg::accept()
{
    if (!ExchangeFromControls())
        return;
    // ExchangeFromControls has already written the members at this point, so these later checks
    // work on the new values.
    if (QLineEdit* trigger = Edit(IDC_CFG_TRIGGER); trigger && m_triggerText.empty()) {
        AfxMessageBox("Trigger string can not be empty. Please correct and try again", MB_ICONWARNING);
        FocusControl(trigger);
        return;
    }
    // Yes puts 2000 in the field and leaves the dialog open for another OK: 40 becomes 2000, which
    // then passes. No closes the dialog with the short length.
    if (AskToCorrectShortLineLength(m_maxLength)) {
        m_maxLength = 2000;
        ExchangeToControls();
        return;
    }
    QDialog::accept();
}

// --- the generic serial device's configuration

namespace {

// Unlike operator[], this lookup does not add an entry for a missing key; it returns the default
// calibration.
ChannelCalibration Lookup(const std::map<std::string, ChannelCalibration>& table, const std::string& key)
{
    auto it = table.find(key);
    return it == table.end() ? ChannelCalibration{} : it->second;
}

} // namespace

int CSerialDevice::Configure()
{
    const CRegExpSet& set = GetSentenceSet();
    // Taken before m_configured is set below; it later decides whether old calibrations are
    // updated or a new set is built.
    const bool wasConfigured = m_configured != 0;

    CSerialDeviceCfg dlg(138);
    dlg.LoadFromDevice(*this);
    dlg.m_binaryData = m_binaryData;
    dlg.m_showLayback = IsOfClassNamed(*this, "CMag") ? 1 : 0;
    const bool userPatterns = dlg.ListUserPatterns(set, m_selectedSentence);
    if (wasConfigured) {
        const std::vector<std::string> selected = set.GetUserFieldNames(m_selectedSentence);
        // Loads the current calibrations under the keys the dialog uses: field names for a
        // selected pattern, otherwise "1", "2" and so on. Each loop stops at the shorter of its
        // two limits.
        if (m_selectedSentence >= 0 && m_selectedSentence < set.GetUserCount()) {
            for (std::size_t k = 0; k < m_channelCalibrations.size() && k < selected.size(); ++k)
                dlg.m_calibrationTable[selected[k]] = m_channelCalibrations[k];
        } else {
            for (int k = 0; k < m_channelCount && k < static_cast<int>(m_channelCalibrations.size()); ++k)
                dlg.m_calibrationTable[std::to_string(k + 1)] = m_channelCalibrations[k];
        }
    }
    // On Cancel none of the values below are copied and the device is not started.
    if (dlg.DoModal() != IDOK)
        return 0;

    // The processing thread reads the count and the sentence while this runs.
    SetChannelCount(dlg.m_fieldCount);
    m_alias = dlg.m_alias;
    m_terminator = dlg.m_terminatorChar;
    m_maxLineLength = dlg.m_maxLength;
    // The atomic store lets another thread that also reads atomically see the old or the new
    // value, not a mixture.
    std::atomic_ref<int>(m_binaryData).store(dlg.m_binaryData);
    m_configured = 1;
    // Built aside: the processing thread calibrates with the current set.
    std::vector<ChannelCalibration> calibrations = m_channelCalibrations;
    bool sentenceChosen = false;
    if (userPatterns) {
        // "Not used" (0) becomes -1, which is stored as no selected sentence.
        const int sentence = dlg.m_parserChoice - 1;
        std::atomic_ref<int>(m_selectedSentence).store(sentence);
        const std::vector<std::string> fields = set.GetUserFieldNames(sentence);
        if (dlg.m_parserChoice > 0 && sentence < set.GetUserCount()) {
            sentenceChosen = true;
            // the sentence fixes how its lines end and how long they may be
            set.GetEntryLimits(sentence, m_terminator, m_maxLineLength);
            // Replaces the typed count set above with the number of fields in the pattern.
            SetChannelCount(static_cast<int>(fields.size()));
            if (wasConfigured && !calibrations.empty()) {
                // A device configured before keeps its calibration for a field that has no entry
                // in the table. Fields are matched by position in the vector and by name in the
                // table.
                for (std::size_t k = 0; k < calibrations.size() && k < fields.size(); ++k)
                    if (dlg.m_calibrationTable.count(fields[k]))
                        calibrations[k] = dlg.m_calibrationTable[fields[k]];
            } else {
                // The first configuration builds one calibration per field in field order, with
                // defaults for channels the user did not calibrate.
                calibrations.clear();
                for (const std::string& name : fields)
                    calibrations.push_back(Lookup(dlg.m_calibrationTable, name));
            }
        }
    }
    if (!sentenceChosen) {
        // Builds one entry per channel, reading the count after it was updated: with 3 channels
        // the keys are "1", "2" and "3".
        if (!wasConfigured || calibrations.empty()) {
            calibrations.clear();
            for (int k = 1; k <= GetChannelCount(); ++k)
                calibrations.push_back(Lookup(dlg.m_calibrationTable, std::to_string(k)));
        } else {
            // Entry k matches key k + 1, and an entry whose key is missing from the table stays as
            // it was.
            for (std::size_t k = 0; k < calibrations.size(); ++k) {
                auto it = dlg.m_calibrationTable.find(std::to_string(k + 1));
                if (it != dlg.m_calibrationTable.end())
                    calibrations[k] = it->second;
            }
        }
    }
    // The finished set is handed over in one call, before Start.
    SetChannelCalibrations(std::move(calibrations));
    return Start();
}
