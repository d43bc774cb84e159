#pragma once
// The "Device start up commands" dialog: edits a device's start-up and
// shut-down command lists and their options, and saves or loads them as a
// ".startup" file. It changes nothing in the device; its caller copies the
// members back on OK. UI thread only.
#include "devices/StartupScript.h"

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;

class CSerialStartupCommands : public QDialog
{
public:
    static constexpr int IDD = 422;

    explicit CSerialStartupCommands(QWidget* parent = nullptr);

    // Exchange between the members and the controls; false when a value is
    // out of range (the user is told and the dialog stays open).
    void ExchangeToControls();
    bool ExchangeFromControls();
    int DoModal();

    void OnSave();
    void OnLoad();
    void accept() override;

    std::vector<std::string> m_startupCommands;
    std::vector<std::string> m_shutdownCommands;
    std::string m_termination = "CRLF";
    int m_terminationIndex = 0;
    std::string m_customTermination;
    unsigned m_commandIntervalMs = 10;
    unsigned m_charIntervalMs = 0;
    std::string m_baseName = "device";
    int m_hexCommands = 0;
    int m_showTerminal = 0;

    // The controls, by their ids: 1830, 1834, 1645, 1730, 1831, 1833, 1731, 1832.
    QPlainTextEdit* m_startupEdit;
    QPlainTextEdit* m_shutdownEdit;
    QComboBox* m_terminationList;
    QLineEdit* m_customEdit;
    QLineEdit* m_commandIntervalEdit;
    QLineEdit* m_charIntervalEdit;
    QCheckBox* m_hexCheck;
    QCheckBox* m_terminalCheck;

protected:
    // The file to save to or load from; false when the user cancelled.
    virtual bool ChooseFile(bool save, std::string& path);

private:
    void UpdateEnables();
    StartupScript ScriptFromControls();
};

// The termination choice whose text begins with the given one (from the
// second item on, wrapping, case ignored); -1 when none.
int FindTerminationChoice(const std::string& termination);
