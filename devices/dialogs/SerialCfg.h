#pragma once
// "Communication Setup": where a serial device's data come from (COM port, TCP
// server, UDP port, multicast group or a replayed data file), and the way to
// its advanced port, PPS, prefix-filter and start-up script settings; and
// "Advanced Serial Port Settings". Both edit only their members; the caller
// copies them back on OK. UI thread only.
#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CSerialAdvDlg : public QDialog
{
public:
    static constexpr int IDD = 120;

    explicit CSerialAdvDlg(QWidget* parent = nullptr);

    int DoModal();
    void ExchangeToControls();
    void ExchangeFromControls();
    void accept() override;

    int m_dataBitsIndex = 0;
    int m_parityIndex = 0;
    int m_useAdvancedSettings = 0;
    int m_stopBitsIndex = 0;
    int m_ppsMode = 0;
    int m_ppsPinIndex = 0;
    std::string m_ppsPrefix;
    int m_logSerialData = 0;

    QCheckBox* m_advancedCheck;
    QComboBox* m_dataBitsList;
    QComboBox* m_parityList;
    QComboBox* m_stopBitsList;
    QComboBox* m_ppsModeList;
    QComboBox* m_ppsPinList;
    QLineEdit* m_ppsPrefixEdit;
    QCheckBox* m_logCheck;

private:
    void UpdateEnables();
};

// The advanced dialog's pin and logging choice of a ppsLine, and back: the pin
// is |ppsLine| - 1; a negative line logs no serial data.
void PpsLineToPin(int ppsLine, int& pinIndex, int& logSerialData);
int PinToPpsLine(int pinIndex, int logSerialData);

class CSerialCfg : public QDialog
{
public:
    static constexpr int IDD = 183;

    explicit CSerialCfg(QWidget* parent = nullptr);

    int DoModal();
    void ExchangeToControls();
    // False when a value is refused (the user was told).
    bool ExchangeFromControls();
    void OnPortChanged();
    void OnSourceChanged();
    void OnFileName();
    void OnAdvanced();
    void OnSerialFilter();
    void OnEditScript();
    void accept() override;

    std::vector<std::string> m_prefixes;
    int m_baudIndex = -1;
    int m_portIndex = -1;
    std::string m_replayFile;
    unsigned m_replayPauseMs = 100;
    int m_replayPacing = 0;
    int m_switchSourceOnLoad = 0;
    std::string m_host;
    std::string m_service;
    std::string m_note;
    int m_portOrFile = 1;
    int m_hasLink = 0;
    int m_connectionMode = 0;
    int m_patternDevice = 0;
    int m_dataBitsIndex = 0;
    int m_parityIndex = 0;
    int m_useAdvancedSettings = 0;
    int m_stopBitsIndex = 0;
    int m_ppsMode = 0;
    int m_ppsLine = 5;
    std::string m_ppsPrefix;
    int m_unfilteredLogging = 0;
    int m_prefixPolicy = 0;
    int m_sendStartupScript = 0;
    std::vector<std::string> m_startupCommands;
    std::vector<std::string> m_shutdownCommands;
    std::string m_commandTermination = "CRLF";
    std::string m_customTermination;
    unsigned m_commandIntervalMs = 100;
    unsigned m_charIntervalMs = 0;
    int m_showTerminal = 0;
    int m_hexCommands = 0;
    std::string m_scriptBaseName = "device";

    QRadioButton* m_portRadio;
    QRadioButton* m_fileRadio;
    QComboBox* m_portList;
    QComboBox* m_baudList;
    QLabel* m_baudLabel;
    QLineEdit* m_hostEdit;
    QLabel* m_hostLabel;
    QLineEdit* m_serviceEdit;
    QLabel* m_serviceLabel;
    QLabel* m_noteLabel;
    QPushButton* m_advancedButton;
    QCheckBox* m_scriptCheck;
    QPushButton* m_scriptButton;
    QPushButton* m_filterButton;
    QLineEdit* m_rateEdit;
    QPushButton* m_fileButton;
    QLineEdit* m_fileEdit;
    QCheckBox* m_pacingCheck;
    QCheckBox* m_switchCheck;

protected:
    // The replay file to use; false when the user cancelled.
    virtual bool ChooseFile(std::string& path);

private:
    void FillPortList();
    void UpdateEnables();
    // Reads only what the radios and lists hold (no range checks).
    void TakeChoices();
    void StepRate(int delta);
};
