// Start-up command scripts: what arrives at the instrument's end of a pty, the
// ".startup" file, and the script editor dialog driven headless.
#include "DeviceTestSupport.h"
#include "PtyFixture.h"

#include "devices/SerialDevice.h"
#include "devices/dialogs/SerialStartupCommands.h"
#include "devices/StartupScript.h"
#include "platform/TextFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace {

// Kept clear of the numbers 201 to 206 of the serial device tests, as paths are registered by COM
// number.
constexpr int kCom = 211;

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t)
{
    // The steady clock does not jump when the system time is set. The cast rounds down to whole
    // milliseconds, which is one reason the lower limits in the tests sit a little under the
    // nominal times.
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

std::string TempPath(const std::string& name)
{
    // The process id in the name keeps test runs that go on at the same time apart. Creating a
    // directory that already exists is no error, so this can run for each name.
    const auto dir = std::filesystem::temp_directory_path() / ("varnok-script-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// A started generic device on a pty.
struct DeviceOnPty
{
    // Members are destroyed in reverse order, so the survey closes while the message recorder, the
    // context and the pty still exist. Keep the pty first and the survey after what it uses.
    Pty pty;
    TestSurveyContext context;
    MessageRecorder boxes;
    OpenSurveyScope open;
    CSerialDevice* dev = new CSerialDevice;
    int com;

    // Maps the pty and adds the device but does not start it. Each test calls Start itself, after
    // setting what has to be in place by then.
    explicit DeviceOnPty(int comNumber) : com(comNumber)
    {
        RegisterComPortPath(com, pty.slavePath);
        dev->SetAlias("S");
        dev->m_portIndex = com - 1;
        open.survey->AddDevice(dev);
    }
    ~DeviceOnPty() { RegisterComPortPath(com, ""); }
};

} // namespace

TEST(StartupScript, TerminationAndHexBytes)
{
    // The custom text counts only when the termination is "Custom": "NONE" with "0D" still sends
    // nothing, and "Custom" with an empty text adds no bytes.
    const struct
    {
        std::string termination, custom, bytes;
    } terms[] = {{"CRLF", "", "\r\n"}, {"LF", "", "\n"},         {"CR", "", "\r"},
                 {"NONE", "0D", ""},   {"Custom", "0D0A", "\r\n"}, {"Custom", "", ""}};
    for (const auto& t : terms)
        EXPECT_EQ(TerminationBytes(t.termination, t.custom), t.bytes) << t.termination << " " << t.custom;

    // The text is read in pairs of digits. "0D0" gives one byte because the last digit has no
    // partner, a blank beside a digit is passed over so that " D" and "D " both give 0x0D, and the
    // pair "zz" adds nothing.
    const struct
    {
        std::string hex, bytes;
    } hexes[] = {{"0D0A41", "\r\nA"}, {"0D0", "\r"}, {" D", "\r"}, {"D ", "\r"}, {"zz41", "A"}, {"", ""}};
    for (const auto& h : hexes) {
        std::string bytes = "stale";
        ParseTermination(h.hex, bytes);
        EXPECT_EQ(bytes, h.bytes) << h.hex;
    }
}

TEST(StartupScript, CommandsArriveWithTheirIntervals)
{
    DeviceOnPty d(kCom);
    ASSERT_EQ(d.dev->Start(), 1);
    d.dev->m_startupCommands = {"*1", "*2"};
    d.dev->m_commandTermination = "CR";
    d.dev->m_commandIntervalMs = 100;
    const auto t0 = Clock::now();
    EXPECT_EQ(d.dev->SendCommandScript(0), 0);
    // The interval follows the last command too: 2 * 100 ms = 200 ms, with 5 ms of tolerance.
    EXPECT_GE(MsSince(t0), 195);
    EXPECT_EQ(d.pty.Read(6, 2000), "*1\r*2\r");

    // Byte by byte with a character interval.
    d.dev->m_startupCommands = {"*1"};
    d.dev->m_charIntervalMs = 50;
    d.dev->m_commandIntervalMs = 10;
    const auto t1 = Clock::now();
    EXPECT_EQ(d.dev->SendCommandScript(0), 0);
    // Three bytes, "*1" and the CR, at 50 ms each plus the 10 ms command interval make 160 ms.
    EXPECT_GE(MsSince(t1), 155);
    EXPECT_EQ(d.pty.Read(3, 2000), "*1\r");

    // HEX commands carry their own termination.
    d.dev->m_charIntervalMs = 0;
    d.dev->m_hexCommands = 1;
    d.dev->m_startupCommands = {"0D0A41", "0D0"};
    // The CR termination is still set but is not added here: the two commands give 3 + 1 bytes,
    // and the last "0" of "0D0" is dropped.
    EXPECT_EQ(d.dev->SendCommandScript(0), 0);
    EXPECT_EQ(d.pty.Read(4, 2000), "\r\nA\r");

    // Removing the device sends the shut-down commands through the open link.
    d.dev->m_hexCommands = 0;
    d.dev->m_shutdownCommands = {"BYE"};
    d.dev->Destroy();
    EXPECT_EQ(d.pty.Read(4, 2000), "BYE\r");
    delete d.dev;

    CSerialDevice loose;
    EXPECT_EQ(loose.SendCommandScript(0), -1); // no link
}

TEST(StartupScript, StartSendsOnItsThreadAndRemoveStopsIt)
{
    DeviceOnPty d(kCom + 1);
    d.dev->m_sendStartupScript = 1;
    d.dev->m_commandTermination = "LF";
    // The long interval holds the sender between its two commands, so Destroy is certain to meet
    // it waiting once HELLO has been read.
    d.dev->m_commandIntervalMs = 10000;
    d.dev->m_startupCommands = {"HELLO", "NEVER"};
    ASSERT_EQ(d.dev->Start(), 1);
    EXPECT_EQ(d.pty.Read(6, 3000), "HELLO\n");
    const auto t0 = Clock::now();
    d.dev->Destroy(); // the sender still sleeps its 10 s: it is stopped and joined
    // Anything well under 10 s shows that the wait was interrupted and not slept through.
    EXPECT_LT(MsSince(t0), 5000);
    EXPECT_EQ(d.pty.Read(1, 200), ""); // "NEVER" never went out
    delete d.dev;
}

TEST(StartupScript, FileRoundTripAndMalformedFiles)
{
    StartupScript out;
    out.termination = "Custom";
    out.customTermination = "0D0A";
    out.hexCommands = 1;
    out.commandIntervalMs = 250;
    out.charIntervalMs = 5;
    out.startupCommands = {"*1", "SET RATE 10"};
    out.shutdownCommands = {"STOP"};
    const std::string path = TempPath("dev.startup");
    ASSERT_EQ(SaveStartupScript(path, out), 1);
    std::ifstream raw(path, std::ios::binary);
    std::string first;
    std::getline(raw, first);
    // getline removes only the line feed, so the CR left over shows that lines end in CRLF. The
    // spelling of the heading is part of the file format and has to stay as it is.
    EXPECT_EQ(first, "Varnok startup device commads file\r");

    StartupScript in;
    in.startupCommands = {"stale"};
    EXPECT_EQ(LoadStartupScript(path, in), 1);
    EXPECT_EQ(in.termination, "Custom");
    EXPECT_EQ(in.customTermination, "0D0A");
    EXPECT_EQ(in.hexCommands, 1);
    EXPECT_EQ(in.commandIntervalMs, 250);
    EXPECT_EQ(in.charIntervalMs, 5);
    EXPECT_EQ(in.startupCommands, out.startupCommands);
    EXPECT_EQ(in.shutdownCommands, out.shutdownCommands);

    // An empty custom termination, a value line without a number, too few commands.
    {
        CTextFile f;
        ASSERT_TRUE(f.Open(path, CTextFile::modeWrite));
        // Each setting is the text before the semicolon and is found by its position; the words
        // after it are not checked. The count promises three commands and the file ends after two,
        // so the shut-down list is never reached.
        for (const char* l : {"anything at all", "LF ;command termination", " ;command custom termination",
                              "x ;use HEX commands", "100 ;command send interval, ms", "0 ;char", "3 ;number",
                              "A", "B"})
            f.WriteLine(l);
    }
    StartupScript bad;
    bad.hexCommands = 7;
    bad.shutdownCommands = {"kept"};
    // -1 means read in part: values found up to the break are taken, while a line without a number
    // and the lists not reached keep what the caller had. 1 is a whole file, and 0 one that cannot
    // be opened.
    EXPECT_EQ(LoadStartupScript(path, bad), -1);
    EXPECT_EQ(bad.termination, "LF");
    EXPECT_EQ(bad.customTermination, "");
    EXPECT_EQ(bad.hexCommands, 7);
    EXPECT_EQ(bad.commandIntervalMs, 100);
    EXPECT_EQ(bad.startupCommands, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(bad.shutdownCommands, std::vector<std::string>{"kept"});

    // A count line without a number keeps the list.
    {
        CTextFile f;
        ASSERT_TRUE(f.Open(path, CTextFile::modeWrite));
        for (const char* l : {"t", "CR ;", ";", "0", "10", "0", "none ;number"})
            f.WriteLine(l);
    }
    StartupScript noCount;
    noCount.startupCommands = {"kept"};
    EXPECT_EQ(LoadStartupScript(path, noCount), -1);
    EXPECT_EQ(noCount.startupCommands, std::vector<std::string>{"kept"});
    EXPECT_EQ(LoadStartupScript(TempPath("missing.startup"), noCount), 0);
}

namespace {

// The dialog with its file choice scripted.
class ScriptedDialog : public CSerialStartupCommands
{
public:
    std::string file;
    std::string proposed;

protected:
    bool ChooseFile(bool, std::string& path) override
    {
        // Keeps the name the dialog suggests before replacing it with the scripted one. An empty
        // file name stands for a cancelled choice.
        proposed = path;
        path = file;
        return !file.empty();
    }
};

} // namespace

TEST(StartupScriptDialog, EnableRulesAndRangeCheck)
{
    MessageRecorder boxes;
    ScriptedDialog dlg;
    // Lower case on purpose: the entry "CR" must be found whatever the case of the stored text.
    dlg.m_termination = "cr";
    dlg.m_startupCommands = {"*1", "*2"};
    dlg.ExchangeToControls();
    EXPECT_EQ(dlg.m_terminationList->currentText(), "CR");
    EXPECT_EQ(dlg.m_startupEdit->toPlainText(), "*1\n*2\n");
    EXPECT_FALSE(dlg.m_customEdit->isEnabled());
    // Entry 4 is "Custom", the one choice that opens the custom field. HEX commands carry their
    // own ending, so ticking that box closes both the field and the list.
    dlg.m_terminationList->setCurrentIndex(4);
    EXPECT_TRUE(dlg.m_customEdit->isEnabled());
    dlg.m_hexCheck->setChecked(true);
    EXPECT_FALSE(dlg.m_customEdit->isEnabled());
    EXPECT_FALSE(dlg.m_terminationList->isEnabled());

    dlg.m_commandIntervalEdit->setText("5");
    // 5 is below the lower limit of 10, so the exchange reports it in one box and fails. 10000,
    // the upper limit itself, is accepted further down.
    EXPECT_FALSE(dlg.ExchangeFromControls());
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Enter an integer between 10 and 10000."});
    dlg.m_commandIntervalEdit->setText("10000");
    // Empty lines between commands are dropped, and the CR before the last line feed must not end
    // up in "B".
    dlg.m_startupEdit->setPlainText("A\n\n\nB\r\n");
    ASSERT_TRUE(dlg.ExchangeFromControls());
    EXPECT_EQ(dlg.m_startupCommands, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(dlg.m_termination, "Custom");
    EXPECT_EQ(dlg.m_hexCommands, 1);
    EXPECT_EQ(dlg.m_commandIntervalMs, 10000u);
}

TEST(StartupScriptDialog, SaveAndLoadReproduceTheContent)
{
    ScriptedDialog out;
    out.m_baseName = "T70";
    out.m_termination = "LF";
    out.m_commandIntervalMs = 300;
    out.m_startupCommands = {"GO"};
    out.m_shutdownCommands = {"HALT", "OFF"};
    out.ExchangeToControls();
    out.m_charIntervalEdit->setText("20"); // as shown, not yet taken
    out.file = TempPath("dlg.startup");
    out.OnSave();
    EXPECT_EQ(out.proposed, "T70.startup");

    ScriptedDialog in;
    in.ExchangeToControls();
    in.file = out.file;
    in.OnLoad();
    EXPECT_EQ(in.m_terminationList->currentText(), "LF");
    // OnSave takes what the controls show: the 20 was typed but never exchanged into the members,
    // and still reached the file.
    EXPECT_EQ(in.m_charIntervalEdit->text(), "20");
    EXPECT_EQ(in.m_commandIntervalEdit->text(), "300");
    EXPECT_EQ(in.m_shutdownEdit->toPlainText(), "HALT\nOFF\n");
    ASSERT_TRUE(in.ExchangeFromControls());
    EXPECT_EQ(in.m_startupCommands, std::vector<std::string>{"GO"});
}

TEST(StartupScript, MutatedFilesNeverCrashOrInventLines)
{
    StartupScript good;
    good.startupCommands = {"*1", "*2"};
    good.shutdownCommands = {"S"};
    const std::string path = TempPath("fuzz.startup");
    ASSERT_EQ(SaveStartupScript(path, good), 1);
    std::ifstream in(path, std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::mt19937 rng(5);
    for (int i = 0; i < 300; ++i) {
        std::string bytes = original;
        if (i % 4 == 0)
            bytes.resize(rng() % bytes.size());
        for (int k = 0; k < 4 && !bytes.empty(); ++k)
            bytes[rng() % bytes.size()] = static_cast<char>("0123456789\r\n;x-"[rng() % 15]);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        StartupScript s;
        LoadStartupScript(path, s);
        // A changed count may claim far more commands than the file has lines; the lists must
        // still hold no more than was really there.
        EXPECT_LE(s.startupCommands.size() + s.shutdownCommands.size(), 12u);
    }
}
