/*
 * Lets the operator edit a T52's settings and applies them to the running device. Configure copies
 * the device's fields into the dialog, runs it and, on IDOK, stops parsing, writes the values
 * back, rebuilds the channel calibrations and starts the device again. Calibrations travel between
 * dialog and device in a map keyed by field name when a sentence pattern is chosen, otherwise by
 * channel number counted from 1. While controls are being loaded by code, m_filling keeps their
 * change handlers quiet. A request for web configuration is just noted in the dialog and carried
 * out after the restart.
 */
#include "KT52Cfg.h"

#include "devices/SerialDevice.h"
#include "devices/SurveyContext.h"
#include "devices/dialogs/SerialDeviceCfg.h"
#include "devices/links/Connection.h"
#include "platform/ui/DialogExchange.h"
#include "magnetometers/T52Mag.h"
#include "magnetometers/dialogs/KT52WebConfig.h"
#include "platform/Trace.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

// Shared by the refusal on choosing the mode and the refusal on OK.
constexpr const char* kNoGps = "Cannot use GPS time stamp - no GPS device included in the survey";

// The GPS need not have a fix yet: the survey is set up before it runs.
bool SurveyHasGps() { return HasGpsDevice() != 0; }

} // namespace

CKT52Cfg::CKT52Cfg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("K-T52 Magnetometer Settings");
    m_aliasEdit = new QLineEdit;
    m_aliasEdit->setMaxLength(14);
    m_stringLengthEdit = new QLineEdit;
    m_fieldCountEdit = new QLineEdit;
    m_terminationEdit = new QLineEdit;
    m_parserCombo = new QComboBox;
    m_channelCombo = new QComboBox;
    m_timeModeCombo = new QComboBox;
    // The position in this list is the stored m_timeMode: 0 for no PPS, 1 for the PC clock, 2 for
    // GPS. The enable rule and both GPS checks compare against these numbers, so the order must
    // not change.
    m_timeModeCombo->addItems({"Don't use K-T52 PPS", "Use K-T52 PPS with PC clock", "Use K-T52 PPS with GPS"});
    m_ppsEdit = new QLineEdit;
    m_sampleRateEdit = new QLineEdit;
    m_fiducialBox = new QCheckBox("Use Fiducial && Checksum");
    m_fiducialEdit = new QLineEdit;
    m_portButton = new QPushButton("Port Settings");
    m_calibrationButton = new QPushButton("Manual Calibration...");
    m_webButton = new QPushButton("K-T52 web configure...");

    auto* form = new QFormLayout;
    form->addRow("Alias Device Name:", m_aliasEdit);
    form->addRow("Data parser: ", m_parserCombo);
    form->addRow("Max number of field to parse:", m_fieldCountEdit);
    form->addRow("Max string length:", m_stringLengthEdit);
    form->addRow("Termination char (Ascii Decimal)", m_terminationEdit);
    auto* channelRow = new QHBoxLayout;
    channelRow->addWidget(m_channelCombo, 1);
    channelRow->addWidget(m_calibrationButton);
    form->addRow("Channel:", channelRow);
    form->addRow("Use PPS:", m_timeModeCombo);
    form->addRow("PPS acceptance interval, ms:", m_ppsEdit);
    form->addRow("K-T52 sample rate, ms:", m_sampleRateEdit);
    form->addRow(m_fiducialBox);
    form->addRow("Fiducial positions:", m_fiducialEdit);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_portButton);
    buttons->addWidget(m_webButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    AddOkCancelButtons(this, layout);

    // Signals are connected after the time mode list is filled: adding the first item moves the
    // index from -1 to 0, which would otherwise call OnTimeModeChanged on a half-built dialog.
    connect(m_portButton, &QPushButton::clicked, this, [this] { OnPortSettings(); });
    connect(m_calibrationButton, &QPushButton::clicked, this, [this] { OnCalibration(); });
    connect(m_webButton, &QPushButton::clicked, this, [this] { OnWebConfigure(); });
    connect(m_parserCombo, &QComboBox::currentIndexChanged, this, [this] { OnParserChanged(); });
    connect(m_timeModeCombo, &QComboBox::currentIndexChanged, this, [this] { OnTimeModeChanged(); });
    // The text changes with each keystroke, so the channel list follows the count while it is
    // being typed.
    connect(m_fieldCountEdit, &QLineEdit::textChanged, this, [this] {
        if (!m_filling)
            FillChannelCombo();
    });
    // clicked comes from the user and not from setChecked, which is why DataToControls applies the
    // enable rule itself.
    connect(m_fiducialBox, &QCheckBox::clicked, this, [this] { ApplyEnableRule(); });
}

int CKT52Cfg::DoModal()
{
    DataToControls();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

// Loads the members into the controls with the handlers muted, then runs once, in a fixed order,
// what the handlers would have done. Without the mute, a stored GPS mode could raise the message
// box while loading, and clearing the parser list would overwrite m_parserChoice before it is
// used.
void CKT52Cfg::DataToControls()
{
    m_filling = true;
    ShowText(m_aliasEdit, m_alias);
    m_stringLengthEdit->setText(QString::number(m_stringLength));
    m_fieldCountEdit->setText(QString::number(m_fieldCount));
    m_terminationEdit->setText(QString::number(m_termination));
    m_parserCombo->clear();
    // Entry 0 stands for a plain count of fields and pattern n sits at entry n + 1. Because this
    // entry is always added, the upper bound of the clamp below is never negative.
    m_parserCombo->addItem("Number of fields");
    for (const std::string& name : m_patternNames)
        m_parserCombo->addItem(DecodeCoreText(name));
    m_parserCombo->setCurrentIndex(std::clamp(m_parserChoice, 0, m_parserCombo->count() - 1));
    m_parserCombo->setEnabled(!m_patternNames.empty() && !m_configured);
    m_timeModeCombo->setCurrentIndex(std::clamp(m_timeMode, 0, 2));
    m_ppsEdit->setText(QString::number(m_ppsAcceptance));
    m_sampleRateEdit->setText(QString::number(m_sampleRate));
    m_fiducialBox->setChecked(m_fiducialCheck != 0);
    m_fiducialEdit->setText(QString::number(m_fiducialPositions));
    m_aliasEdit->setEnabled(!m_configured);
    m_filling = false;
    // These two read the controls, so they come after all of them are loaded.
    ApplyEnableRule();
    FillChannelCombo();
    for (std::size_t i = 0; i < m_patternNames.size(); ++i) {
        Trace("Device: %s\n", m_patternNames[i].c_str());
        if (i < m_patternFields.size())
            for (const std::string& f : m_patternFields[i])
                Trace("\t\t%s\n", f.c_str());
    }
}

// The record layout can be edited only for a device not yet configured and without a pattern,
// since a pattern brings its own layout. The acceptance interval belongs to mode 1 alone, the
// sample rate to modes 1 and 2.
void CKT52Cfg::ApplyEnableRule()
{
    // A combo without a selection reports -1, which counts as entry 0 here and in the other
    // handlers.
    const int choice = std::max(m_parserCombo->currentIndex(), 0);
    const bool layout = choice == 0 && !m_configured;
    m_fieldCountEdit->setEnabled(layout);
    m_stringLengthEdit->setEnabled(layout);
    m_terminationEdit->setEnabled(layout);
    const int mode = m_timeModeCombo->currentIndex();
    m_ppsEdit->setEnabled(mode == 1);
    m_sampleRateEdit->setEnabled(mode == 1 || mode == 2);
    m_fiducialEdit->setEnabled(m_fiducialBox->isChecked());
}

// Rebuilds the list from the controls, not the members, so it matches what is on screen before OK.
// The selection goes back to the first channel.
void CKT52Cfg::FillChannelCombo()
{
    m_channelCombo->clear();
    const int choice = std::max(m_parserCombo->currentIndex(), 0);
    if (choice == 0) {
        // The text may be half typed or out of range at this point, so it is bounded here and an
        // enormous number cannot build an enormous list. A text of 3 gives channel #1 to channel
        // #3; 0 gives an empty list.
        const int n = std::clamp(LeadingInt(m_fieldCountEdit->text().toStdString()), 0, 10000);
        for (int i = 1; i <= n; ++i)
            m_channelCombo->addItem(QString::asprintf("channel #%d", i));
    } else if (choice - 1 < static_cast<int>(m_patternFields.size())) {
        // Entry 2 of the parser list reads m_patternFields[1], as entry 0 is not a pattern.
        for (const std::string& f : m_patternFields[static_cast<std::size_t>(choice - 1)])
            m_channelCombo->addItem(DecodeCoreText(f));
    }
    if (m_channelCombo->count() > 0)
        m_channelCombo->setCurrentIndex(0);
}

void CKT52Cfg::OnParserChanged()
{
    if (m_filling)
        return;
    m_parserChoice = std::max(m_parserCombo->currentIndex(), 0);
    ApplyEnableRule();
    FillChannelCombo();
}

// Takes the new mode, or returns to the previous one when GPS time is chosen in a survey without a
// GPS device.
void CKT52Cfg::OnTimeModeChanged()
{
    if (m_filling)
        return;
    const int old = m_timeMode;
    m_timeMode = m_timeModeCombo->currentIndex();
    if (m_timeMode == 2 && !SurveyHasGps()) {
        AfxMessageBox(kNoGps, MB_ICONINFORMATION);
        m_webConfigRequested = 0;
        m_timeMode = old;
        // Setting the index back would enter this handler again, so it is muted for that one call.
        m_filling = true;
        m_timeModeCombo->setCurrentIndex(old);
        m_filling = false;
    }
    ApplyEnableRule();
}

// Edits the calibration of the selected channel in m_calibrations. The device sees the change only
// if the whole dialog ends with OK.
void CKT52Cfg::OnCalibration()
{
    const int choice = std::max(m_parserCombo->currentIndex(), 0);
    const int selected = std::max(m_channelCombo->currentIndex(), 0);
    // The key must be the one Configure looks up: without a pattern, the third entry (index 2)
    // gives "3", not "channel #3".
    std::string name = choice == 0 ? std::to_string(selected + 1) : m_channelCombo->currentText().toStdString();
    // The reference stays valid while the calibration dialog runs, because a map does not move its
    // elements.
    ChannelCalibration& c = m_calibrations[name]; // a new name gets the default record
    CCalibrateChannel dlg(this);
    char caption[300];
    // The name is cut to 250 characters; with the 24 before it and the ending zero that makes 275,
    // within the buffer.
    std::snprintf(caption, sizeof caption, "Calibration for channel %.250s", name.c_str());
    dlg.m_title = caption;
    dlg.m_bias = static_cast<float>(c.bias);
    dlg.m_scale = static_cast<float>(c.scale);
    dlg.m_interpolatorFlag = c.interpolator;
    dlg.m_depthFlag = c.depth;
    dlg.m_showLayback = 1;
    if (dlg.DoModal() != IDOK)
        return;
    c.bias = dlg.m_bias;
    c.scale = dlg.m_scale;
    c.interpolator = dlg.m_interpolatorFlag;
    c.depth = dlg.m_depthFlag;
}

void CKT52Cfg::OnPortSettings()
{
    // The configured mark keeps accept from opening the port dialog a second time.
    if (m_device && m_device->PortSettingDialog())
        m_configured = 1;
}

void CKT52Cfg::OnWebConfigure()
{
    // Goes through the normal OK, so the settings are checked and stored first. Each refusal in
    // accept clears the request again; otherwise a later plain OK would start the web
    // configuration.
    m_webConfigRequested = 1;
    accept();
}

// Reads straight into the members and stops at the first bad field, so a failure can leave earlier
// members already changed. That does no harm to the device, as Configure copies nothing back
// unless the dialog ends with IDOK.
bool CKT52Cfg::ControlsToData()
{
    // ReadInt fills an int while the member is unsigned; the range of 1 to 100000 makes the later
    // cast exact.
    int stringLength = 0;
    if (!ReadText(m_aliasEdit, 14, m_alias) || !ReadInt(m_stringLengthEdit, 1, 100000, stringLength) ||
        !ReadInt(m_fieldCountEdit, 0, std::max(m_maxHardwareChannels, 0), m_fieldCount) ||
        !ReadInt(m_terminationEdit, 0, 255, m_termination) || !ReadInt(m_ppsEdit, 1, 500, m_ppsAcceptance) ||
        !ReadInt(m_sampleRateEdit, 1, 1000000, m_sampleRate) || !ReadInt(m_fiducialEdit, 1, 100, m_fiducialPositions))
        return false;
    m_stringLength = static_cast<unsigned>(stringLength);
    m_parserChoice = std::max(m_parserCombo->currentIndex(), 0);
    m_timeMode = m_timeModeCombo->currentIndex();
    m_fiducialCheck = m_fiducialBox->isChecked() ? 1 : 0;
    return CheckDeviceAlias(m_device, m_alias, m_aliasEdit, MB_ICONWARNING);
}

// Closes the dialog only when the fields, the GPS rule and the line length all pass; each refusal
// leaves it open.
void CKT52Cfg::accept()
{
    if (!ControlsToData()) {
        m_webConfigRequested = 0;
        return;
    }
    // Checked again here because the mode may have been loaded from stored settings without
    // passing through OnTimeModeChanged.
    if (m_timeMode == 2 && !SurveyHasGps()) {
        AfxMessageBox(kNoGps, MB_ICONINFORMATION);
        m_webConfigRequested = 0;
        return;
    }
    // The corrected length is shown and the dialog stays open, so the operator confirms it with
    // another OK.
    if (AskToCorrectShortLineLength(m_stringLength)) {
        m_stringLength = 2000;
        m_stringLengthEdit->setText("2000");
        m_webConfigRequested = 0;
        return;
    }
    // A device set up for the first time still needs its port, which is asked for once this dialog
    // is accepted. The answer does not undo the OK.
    const bool askPort = !m_configured && m_device;
    QDialog::accept();
    if (askPort)
        m_device->PortSettingDialog();
}

// --- the device's settings, run through this dialog

int CT52Mag::Configure()
{
    // The dialog works on copies, so Cancel leaves the device untouched and still parsing.
    CKT52Cfg dlg;
    dlg.m_device = this;
    dlg.m_alias = m_alias;
    dlg.m_fieldCount = m_channelCount;
    dlg.m_maxHardwareChannels = m_maxHardwareChannels;
    dlg.m_termination = m_terminator;
    dlg.m_stringLength = static_cast<unsigned>(std::max(m_maxLineLength, 0));
    dlg.m_configured = m_configured;
    dlg.m_timeMode = m_timeMode;
    dlg.m_ppsAcceptance = m_ppsAcceptance;
    dlg.m_sampleRate = m_sampleRate;
    dlg.m_fiducialPositions = m_fiducialPositions;
    dlg.m_fiducialCheck = m_fiducialCheck;
    const int users = m_sentenceSet.GetUserCount();
    if (users > 0) {
        m_sentenceSet.GetUserPatternNames(dlg.m_patternNames);
        for (int u = 0; u < users; ++u)
            dlg.m_patternFields.push_back(m_sentenceSet.GetUserFieldNames(u));
        // Shifts past the plain count entry: sentence 1 becomes choice 2, and -1, no sentence,
        // becomes 0. The inverse is applied after OK.
        dlg.m_parserChoice = m_selectedSentence + 1;
    }
    // Gives the stored calibrations their names so the dialog can find them. The lists may differ
    // in length; the loop ends with the shorter.
    if (m_configured) {
        std::vector<std::string> keys;
        if (m_selectedSentence >= 0 && m_selectedSentence < users)
            keys = m_sentenceSet.GetUserFieldNames(m_selectedSentence);
        else
            for (int i = 0; i < m_channelCount; ++i)
                keys.push_back(std::to_string(i + 1));
        for (std::size_t i = 0; i < keys.size() && i < m_channelCalibrations.size(); ++i)
            dlg.m_calibrations[keys[i]] = m_channelCalibrations[i];
    }
    if (dlg.DoModal() != IDOK)
        return 0;
    // The parser thread reads these settings: it stops before they change.
    StopParsing();

    // Must be taken before m_configured is set below, since the calibration rebuild depends on it.
    const bool firstTime = !m_configured;
    SetChannelCount(dlg.m_fieldCount);
    m_alias = dlg.m_alias;
    m_maxLineLength = static_cast<int>(std::min<unsigned>(dlg.m_stringLength, INT_MAX));
    m_terminator = dlg.m_termination;
    m_timeMode = dlg.m_timeMode;
    m_ppsAcceptance = dlg.m_ppsAcceptance;
    m_sampleRate = dlg.m_sampleRate;
    m_fiducialCheck = dlg.m_fiducialCheck;
    m_fiducialPositions = dlg.m_fiducialPositions;
    SetRecordCounter(-1);
    m_configured = 1;

    // A channel whose calibration was never opened has no entry and gets the default record.
    auto fromTable = [&](const std::string& name) {
        auto it = dlg.m_calibrations.find(name);
        return it == dlg.m_calibrations.end() ? ChannelCalibration{} : it->second;
    };
    if (users > 0)
        m_selectedSentence = dlg.m_parserChoice - 1;
    if (users > 0 && m_selectedSentence >= 0 && m_selectedSentence < users) {
        // The limits go through locals, so the operator's values stand unless the pattern supplies
        // its own.
        int terminator = m_terminator;
        int maxLength = m_maxLineLength;
        if (m_sentenceSet.GetEntryLimits(m_selectedSentence, terminator, maxLength) == 1) {
            m_terminator = terminator;
            m_maxLineLength = maxLength;
        }
        SetChannelCount(m_sentenceSet.GetFieldCount(m_selectedSentence));
        const std::vector<std::string> fields = m_sentenceSet.GetUserFieldNames(m_selectedSentence);
        // Built aside because the loop still reads the old records. An edited field takes its
        // entry from the dialog; an unlisted one on a configured device keeps the record at its
        // position. With two old records and a new pattern of three unlisted fields, the first two
        // keep theirs and the third gets the default.
        std::vector<ChannelCalibration> rebuilt;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const bool listed = dlg.m_calibrations.count(fields[i]) != 0;
            if (!firstTime && !listed && i < m_channelCalibrations.size())
                rebuilt.push_back(m_channelCalibrations[i]);
            else
                rebuilt.push_back(fromTable(fields[i]));
        }
        m_channelCalibrations = std::move(rebuilt);
    } else if (firstTime || m_channelCalibrations.empty()) {
        m_channelCalibrations.clear();
        for (int i = 0; i < m_channelCount; ++i)
            m_channelCalibrations.push_back(fromTable(std::to_string(i + 1)));
    } else {
        // Replaces just the records the dialog holds and leaves the others as they are.
        for (std::size_t i = 0; i < m_channelCalibrations.size(); ++i)
            if (auto it = dlg.m_calibrations.find(std::to_string(i + 1)); it != dlg.m_calibrations.end())
                m_channelCalibrations[i] = it->second;
    }
    GetSurveyContext().SetKindPortDefaults(PortKind(), m_portIndex, m_baudIndex);
    const int result = Start();

    if (dlg.m_webConfigRequested) {
        // The web dialog needs the link to itself, so parsing stops and the raw sink is taken off
        // first. Both are restored afterwards, the callback before the parser.
        StopParsing();
        if (m_link)
            m_link->SetRawSink(nullptr, nullptr);
        KT52WebSettings s;
        s.webPort = m_webPort;
        s.useSystemBrowser = m_useSystemBrowser;
        s.baudIndex = m_baudIndex;
        s.fiducialPositions = m_fiducialPositions;
        s.sampleRate = m_sampleRate;
        s.fiducialCheck = m_fiducialCheck;
        // Runs even without a link; the dialog then keeps its start button disabled.
        RunKT52WebConfig(s, m_link);
        InstallRawDataCallback();
        m_webPort = s.webPort;
        m_useSystemBrowser = s.useSystemBrowser;
        // The form submitted in the browser may have changed these, so they replace the values
        // accepted above.
        m_sampleRate = s.sampleRate;
        m_fiducialCheck = s.fiducialCheck;
        m_fiducialPositions = s.fiducialPositions;
        if (s.baudIndex != m_baudIndex) {
            m_baudIndex = s.baudIndex;
            // The new baud rate is stored first, then the port is restarted. The qualified name
            // calls the base class version directly, whatever CT52Mag overrides.
            CSerialDevice::Start();
        }
        StartParsing();
    }
    return result;
}
