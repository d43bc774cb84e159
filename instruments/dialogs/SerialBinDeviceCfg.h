#pragma once
// The pattern device's settings dialog, its advanced settings and the
// binary-parser channel table. The caller fills the members, runs DoModal and
// reads them back on IDOK. UI thread only.
#include "instruments/configurable/BinaryParser.h"
#include "instruments/configurable/PatternDescription.h"

#include <QDialog>

#include <functional>
#include <string>

class CSerialDevice;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class CMyListCtrl;

class CBinaryParserDlg : public QDialog
{
public:
    // shortTemplate: no start and stop columns, names read-only, no row buttons.
    CBinaryParserDlg(CBinaryParser& parser, bool shortTemplate, QWidget* parent = nullptr);
    int DoModal();
    void OnAddChannel();
    void OnRemove();
    void OnRemoveAll();
    void accept() override;

    int m_checksum = 0; // handed back to the caller, which applies it
    CMyListCtrl* m_table;
    QComboBox* m_checksumCombo = nullptr;

private:
    void AddRow(const CBinaryChannel& channel);
    CBinaryParser& m_parser;
    bool m_short;
    int m_nextChannel = 1;
};

class CBinAdvDlg : public QDialog
{
public:
    explicit CBinAdvDlg(QWidget* parent = nullptr);
    int DoModal();
    void accept() override;

    int m_separatorKind = 0;
    int m_inputBufferSize = 2048;
    int m_parseBufferSize = 2048;
    std::string m_outputPrefix;

    QComboBox* m_separatorCombo;
    QSpinBox* m_inputSpin;
    QSpinBox* m_parseSpin;
    QLineEdit* m_prefixEdit;
};

class CSerialBinDeviceCfg : public QDialog
{
public:
    explicit CSerialBinDeviceCfg(QWidget* parent = nullptr);

    // IDOK or IDCANCEL; cancelled at once without the expression library.
    int DoModal();
    void DataToControls();
    void ControlsToData();
    void OnDeviceType();
    void OnBinaryParser();
    void OnPortSettings();
    void OnAdvanced();
    void OnSave();
    void OnLoad();
    // The checks shared by OK and Save; true when the values may be used.
    bool Validate();
    void accept() override;

    CSerialDevice* m_device = nullptr;
    int m_configured = 0;
    std::string m_alias;
    std::string m_regExp;
    int m_deviceType = 0;
    int m_dataLength = 0;
    std::string m_description;
    CBinaryParser m_parser;
    int m_inputBufferSize = 2048;
    int m_parseBufferSize = 2048;
    int m_separatorKind = 0;
    std::string m_outputPrefix;
    std::string m_filePath;

    // File choosers (empty: cancelled); tests replace them.
    std::function<std::string(const std::string& start)> m_askSavePath;
    std::function<std::string(const std::string& start)> m_askOpenPath;
    // Runs the channel table; tests replace it.
    std::function<int(CBinaryParserDlg&)> m_runParserDialog;

    QLineEdit* m_aliasEdit;
    QLineEdit* m_regExpEdit;
    QComboBox* m_typeCombo;
    QSpinBox* m_lengthSpin;
    QLineEdit* m_descriptionEdit;
    QPushButton* m_parserButton;

private:
    // out: the values into d; otherwise d's into the values.
    void ExchangeDescription(bool out, PatternDescription& d);
};
