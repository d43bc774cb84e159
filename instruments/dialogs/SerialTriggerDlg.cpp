/*
 * Edits the settings of a serial trigger device: the trigger string and its timing, and the layout
 * of the data. DataToControls shows the members, and ControlsToData reads and range-checks the
 * fields, returning false at the first one that fails. OK, Save and the channel table stop on that
 * false, while a change of data type and a load carry on. Binary channels sit in m_parser, which
 * the channel table edits in place; its buffer size and checksum are set after the table returns
 * OK.
 */
#include "instruments/dialogs/SerialTriggerDlg.h"

#include "devices/SerialDevice.h"
#include "devices/dialogs/SerialDeviceCfg.h"
#include "platform/ui/DialogExchange.h"
#include "instruments/configurable/SerialTrigDevice.h"
#include "instruments/dialogs/SerialBinDeviceCfg.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr const char* kFilter = "All files (*)";
} // namespace

CSerialTriggerDlg::CSerialTriggerDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Generic Serial Trigger");
    m_aliasEdit = new QLineEdit;
    // ControlsToData passes the same limit of 14 to ReadText, so the two have to change together.
    m_aliasEdit->setMaxLength(14);
    m_dataTypeCombo = new QComboBox;
    m_dataTypeCombo->addItems({"ASCII  TEXT", "BINARY"});
    m_triggerTypeCombo = new QComboBox;
    m_triggerTypeCombo->addItems({"ASCII TEXT", "HEX CODES"});
    m_triggerEdit = new QLineEdit;
    m_triggerTermEdit = new QLineEdit;
    m_intervalEdit = new QLineEdit;
    m_missingEdit = new QLineEdit;
    m_syncCheck = new QCheckBox("Trigger sync mode");
    m_lengthEdit = new QLineEdit;
    m_terminatorEdit = new QLineEdit;
    m_fieldsEdit = new QLineEdit;
    m_parserButton = new QPushButton("Binary Parser...");

    auto* device = new QGroupBox("Device");
    auto* deviceForm = new QFormLayout(device);
    deviceForm->addRow("Alias Device Name:", m_aliasEdit);
    deviceForm->addRow("Data type:", m_dataTypeCombo);
    auto* trigger = new QGroupBox("Trigger");
    auto* triggerForm = new QFormLayout(trigger);
    triggerForm->addRow("Trigger type:", m_triggerTypeCombo);
    triggerForm->addRow("Trigger string:", m_triggerEdit);
    triggerForm->addRow("Trigger termination character, decimal:", m_triggerTermEdit);
    triggerForm->addRow("Trigger sample interval, ms:", m_intervalEdit);
    triggerForm->addRow("Max. allowed number of missing triggers", m_missingEdit);
    triggerForm->addRow(m_syncCheck);
    auto* data = new QGroupBox("Data");
    auto* dataForm = new QFormLayout(data);
    dataForm->addRow("Data string length:", m_lengthEdit);
    dataForm->addRow("Data termination character, decimal:", m_terminatorEdit);
    dataForm->addRow("Max number of fields to parse:", m_fieldsEdit);
    dataForm->addRow(m_parserButton);

    auto* save = new QPushButton("Save...");
    auto* load = new QPushButton("Load...");
    auto* port = new QPushButton("Port Settings");
    auto* row = new QHBoxLayout;
    for (QPushButton* b : {save, load, port})
        row->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(device);
    layout->addWidget(trigger);
    layout->addWidget(data);
    layout->addLayout(row);
    AddOkCancelButtons(this, layout);

    connect(m_dataTypeCombo, &QComboBox::activated, this, [this] { OnDataType(); });
    connect(m_parserButton, &QPushButton::clicked, this, [this] { OnBinaryParser(); });
    connect(port, &QPushButton::clicked, this, [this] { OnPortSettings(); });
    connect(save, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(load, &QPushButton::clicked, this, [this] { OnLoad(); });

    m_askSavePath = [this](const std::string& start) {
        return QFileDialog::getSaveFileName(this, QString(), DecodeCoreText(start), kFilter).toStdString();
    };
    m_askOpenPath = [this](const std::string& start) {
        return QFileDialog::getOpenFileName(this, QString(), DecodeCoreText(start), kFilter).toStdString();
    };
    m_runParserDialog = [](CBinaryParserDlg& dlg) { return dlg.DoModal(); };
}

int CSerialTriggerDlg::DoModal()
{
    DataToControls();
    // Set only as the dialog opens: a device that is already configured keeps its alias.
    m_aliasEdit->setEnabled(!m_configured);
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CSerialTriggerDlg::DataToControls()
{
    ShowText(m_aliasEdit, m_alias);
    m_dataTypeCombo->setCurrentIndex(m_dataType == 1 ? 1 : 0);
    m_triggerTypeCombo->setCurrentIndex(m_triggerType == 1 ? 1 : 0);
    ShowText(m_triggerEdit, m_triggerString);
    ShowText(m_triggerTermEdit, m_triggerTermination);
    ShowDouble(m_intervalEdit, m_triggerInterval);
    m_missingEdit->setText(QString::number(m_missingTriggerLimit));
    m_syncCheck->setChecked(m_syncMode != 0);
    m_lengthEdit->setText(QString::number(m_dataStringLength));
    m_terminatorEdit->setText(QString::number(m_terminator));
    m_fieldsEdit->setText(QString::number(m_channelCount));
    // Filling the combo from code does not raise activated, so the enabled states are set here
    // directly.
    ApplyEnableRules();
}

bool CSerialTriggerDlg::ControlsToData()
{
    // The chain stops at the first field that fails. Fields before it are already stored, while
    // later ones, the combos and the check box keep their old members, so after false the members
    // can be a mix. The terminator is one byte written in decimal, such as 13 for a carriage
    // return.
    if (!ReadText(m_aliasEdit, 14, m_alias) || !ReadText(m_triggerEdit, 1000, m_triggerString) ||
        !ReadText(m_triggerTermEdit, 100, m_triggerTermination) ||
        !ReadDouble(m_intervalEdit, 1, 1.0e9, m_triggerInterval) ||
        !ReadInt(m_missingEdit, 1, 10000, m_missingTriggerLimit) ||
        !ReadInt(m_lengthEdit, 1, TRIG_MAX_RECORD_LENGTH, m_dataStringLength) ||
        !ReadInt(m_terminatorEdit, 0, 255, m_terminator) || !ReadInt(m_fieldsEdit, 1, 1000, m_channelCount))
        return false;
    m_dataType = m_dataTypeCombo->currentIndex() == 1 ? 1 : 0;
    m_triggerType = m_triggerTypeCombo->currentIndex() == 1 ? 1 : 0;
    m_syncMode = m_syncCheck->isChecked() ? 1 : 0;
    return true;
}

void CSerialTriggerDlg::ApplyEnableRules()
{
    // Reads the combo and not m_dataType, because that member keeps its old value when
    // ControlsToData fails. The terminator and field count apply to ASCII, the channel table and
    // missing-trigger limit to binary.
    const bool ascii = m_dataTypeCombo->currentIndex() != 1;
    m_terminatorEdit->setEnabled(ascii);
    m_fieldsEdit->setEnabled(ascii);
    m_parserButton->setEnabled(!ascii);
    m_missingEdit->setEnabled(!ascii);
}

void CSerialTriggerDlg::OnDataType()
{
    // The result of ControlsToData is ignored, so a bad number elsewhere does not block the change
    // of type. The choice is noted first and set again afterwards, and the enabled states follow
    // it.
    const int chosen = m_dataTypeCombo->currentIndex();
    ControlsToData();
    m_dataTypeCombo->setCurrentIndex(chosen);
    ApplyEnableRules();
}

void CSerialTriggerDlg::OnBinaryParser()
{
    if (!ControlsToData())
        return;
    // false asks for the full table with start and stop bytes, row buttons and checksum, since no
    // named groups supply the channels here.
    CBinaryParserDlg dlg(m_parser, false, this);
    if (m_runParserDialog(dlg) != IDOK)
        return;
    // The data length is read again before it becomes the parser's buffer size. The table only
    // hands back the checksum choice, so it is applied here, and Cancel skips all of this.
    ControlsToData();
    m_parser.m_bufferSize = m_dataStringLength;
    m_parser.SetChecksumFunction(dlg.m_checksum);
}

void CSerialTriggerDlg::OnPortSettings()
{
    if (m_device && m_device->PortSettingDialog())
        m_configured = 1;
}

void CSerialTriggerDlg::OnSave()
{
    if (!ControlsToData())
        return;
    const std::string path = m_askSavePath(m_triggerFilePath);
    if (path.empty())
        return;
    // The sample interval, the missing-trigger limit and the sync mode are not copied, so they do
    // not travel with the file.
    TriggerFileData d;
    d.maxHardwareChannels = m_maxHardwareChannels;
    d.recordLength = m_dataStringLength;
    d.terminator = m_terminator;
    d.alias = m_alias;
    d.dataType = m_dataType;
    d.channels = m_channelCount;
    d.triggerType = m_triggerType;
    d.triggerString = m_triggerString;
    d.triggerTermination = m_triggerTermination;
    d.parser = m_parser;
    // Remembered before the save is tried, so the next chooser starts from this path even after a
    // failure.
    m_triggerFilePath = path;
    if (!SaveTriggerFile(path, d))
        AfxMessageBox("The trigger device file " + path + " could not be saved.", MB_ICONWARNING);
}

void CSerialTriggerDlg::OnLoad()
{
    // Keeps typed values that the file does not carry, such as the interval, from being lost when
    // DataToControls refills the fields. If a field does not read, it and those after it go back
    // to their stored values.
    ControlsToData();
    const std::string path = m_askOpenPath(m_triggerFilePath);
    if (path.empty())
        return;
    m_triggerFilePath = path;
    TriggerFileData d;
    std::string message;
    const int result = LoadTriggerFile(path, d, message);
    // Only a result of 1 applies the loaded data. With -1 the message is shown first, and any
    // other value ends the load silently with the settings unchanged.
    if (result == -1)
        AfxMessageBox(message, MB_ICONWARNING);
    if (result != 1)
        return;
    m_maxHardwareChannels = d.maxHardwareChannels;
    m_dataStringLength = d.recordLength;
    m_terminator = d.terminator;
    // A configured device keeps its own alias; only a new one takes the alias from the file.
    if (!m_configured)
        m_alias = d.alias;
    m_dataType = d.dataType;
    m_channelCount = d.channels;
    m_triggerType = d.triggerType;
    m_triggerString = d.triggerString;
    m_triggerTermination = d.triggerTermination;
    m_parser = d.parser;
    DataToControls();
}

void CSerialTriggerDlg::accept()
{
    if (!ControlsToData())
        return;
    std::string message;
    // The trigger settings are checked together, since the string, its type and its termination
    // are passed as one set. On failure the focus goes to the trigger string and the dialog stays
    // open.
    if (!CheckTriggerSettings(m_triggerString, m_triggerType, m_triggerTermination, message)) {
        AfxMessageBox(message, MB_ICONWARNING);
        FocusControl(m_triggerEdit);
        return;
    }
    if (!CheckDeviceAlias(m_device, m_alias, m_aliasEdit, MB_ICONWARNING))
        return;
    QDialog::accept();
    // Skipped when the Port Settings button has already succeeded, because that sets m_configured.
    if (!m_configured && m_device)
        m_device->PortSettingDialog();
}
