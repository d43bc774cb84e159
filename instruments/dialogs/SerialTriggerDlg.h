#pragma once
// The triggered serial device's settings: trigger, answer format, binary
// parser, and the trigger device file. The caller fills the members, runs
// DoModal and reads them back on IDOK. UI thread only.
#include "instruments/configurable/BinaryParser.h"

#include <QDialog>

#include <functional>
#include <string>

class CBinaryParserDlg;
class CSerialDevice;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

class CSerialTriggerDlg : public QDialog
{
public:
    static constexpr int IDD = 329;

    explicit CSerialTriggerDlg(QWidget* parent = nullptr);

    int DoModal();
    void DataToControls();
    // False after telling the user which value is refused.
    bool ControlsToData();
    void ApplyEnableRules();
    void OnDataType();
    void OnBinaryParser();
    void OnPortSettings();
    void OnSave();
    void OnLoad();
    void accept() override;

    CSerialDevice* m_device = nullptr;
    std::string m_triggerString = "A";
    double m_triggerInterval = 1000.0;
    std::string m_alias;
    int m_terminator = 10;
    int m_dataStringLength = 15;
    int m_channelCount = 1;
    int m_triggerType = 0;
    std::string m_triggerTermination;
    int m_configured = 0;
    CBinaryParser m_parser;
    std::string m_triggerFilePath;
    int m_dataType = 0;
    int m_missingTriggerLimit = 20;
    int m_syncMode = 0;
    int m_maxHardwareChannels = 0; // kept only for the trigger device file

    // Seams for tests: the file dialogs (empty: cancelled) and the parser editor.
    std::function<std::string(const std::string& start)> m_askSavePath;
    std::function<std::string(const std::string& start)> m_askOpenPath;
    std::function<int(CBinaryParserDlg&)> m_runParserDialog;

    QLineEdit* m_aliasEdit;
    QComboBox* m_dataTypeCombo;
    QComboBox* m_triggerTypeCombo;
    QLineEdit* m_triggerEdit;
    QLineEdit* m_triggerTermEdit;
    QLineEdit* m_intervalEdit;
    QLineEdit* m_missingEdit;
    QCheckBox* m_syncCheck;
    QLineEdit* m_lengthEdit;
    QLineEdit* m_terminatorEdit;
    QLineEdit* m_fieldsEdit;
    QPushButton* m_parserButton;
};
