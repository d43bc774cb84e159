// Settings files the operator saves from the device dialogs replace the
// earlier file only when whole.
#include "FileTestSupport.h"

#include "devices/dialogs/MapCommDrvPortsDlg.h"
#include "devices/dialogs/SerialStartupCommands.h"
#include "devices/dialogs/TerminalDlg.h"

#include <gtest/gtest.h>

namespace {

// These three subclasses replace the file prompt with a path set by the test, so a save runs
// without a user.
class ScriptSaved : public CSerialStartupCommands
{
public:
    std::string file;

protected:
    bool ChooseFile(bool, std::string& path) override
    {
        path = file;
        return true;
    }
};

class MappingSaved : public CMapCommDrvPortsDlg
{
public:
    using CMapCommDrvPortsDlg::CMapCommDrvPortsDlg;
    std::string file;

protected:
    // Hands back the path itself, where the other two fill a reference and return true for an
    // accepted choice.
    std::string AskSaveFileName() override { return file; }
};

class TerminalSaved : public CTerminalDlg
{
public:
    std::string file;

protected:
    bool ChooseSaveFile(std::string& path) override
    {
        path = file;
        return true;
    }
};

} // namespace

TEST(KeptFiles, DeviceDialogsKeepTheEarlierFile)
{
    ScriptSaved script;
    script.m_startupCommands = {"*1"};
    // Comes after m_startupCommands is filled, so the exchange runs with the test's command in
    // place.
    script.ExchangeToControls();
    MappingSaved mapping(nullptr);
    TerminalSaved terminal;
    terminal.ShowBlock("12.5 nT\r\n13.0 nT\r\n");
    // The lambdas hold the dialogs by reference, and each dialog is set up once and reused for
    // every path its lambda receives.
    ExpectEarlierFilesStay({
        {"start up commands",
         [&](const std::string& path) {
             // file must be set before OnSave, because the override returns whatever the member
             // holds when it is asked.
             script.file = path;
             script.OnSave();
             return -1;
         },
         "Can not write the start up commands file {path}", "Can not write the start up commands file {path}"},
        {"COMM-DRV port mapping",
         [&](const std::string& path) {
             mapping.file = path;
             mapping.OnSave();
             return -1;
         },
         "Can not open output file!", "Can not open output file!"},
        {"terminal",
         [&](const std::string& path) {
             terminal.file = path;
             terminal.OnSave();
             return -1;
         },
         "Can not write the file {path}", "Can not write the file {path}"},
    });
}
