// The serial terminal: text and hexadecimal display, trimming, the rate
// estimate, sending, echo removal, saving, and its tap on a live link.
#include "devices/DeviceTestSupport.h"
#include "devices/DialogTestSupport.h"

#include "devices/links/Connection.h"
#include "devices/SerialDevice.h"
#include "devices/links/PortEntries.h"
#include "devices/dialogs/TerminalDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace {

// Feeds byte blocks straight into the terminal with ShowBlock() and compares the text it keeps,
// its widgets and the rate it works out. Tests that send or tap use LinkedDevice, whose pty plays
// the instrument at the other end of a running link. Typed characters are remembered until their
// echo returns, so sending and display share state. The tap test alone adds a second thread; there
// the data reach the display through queued calls, and the test has to run the event loop to see
// them.
constexpr int kCom = 235;

// A generic device started on a pty, for its link.
struct LinkedDevice
{
    // Members are built in this order and destroyed in reverse, so the pty is there before the
    // constructor body starts the device and remains until after the survey scope has ended.
    TestSurveyContext context;
    MessageRecorder boxes;
    ComPty port{kCom};
    OpenSurveyScope open;
    CSerialDevice* device = new CSerialDevice;
    LinkedDevice()
    {
        device->SetAlias("MAG1");
        device->m_portIndex = kCom - 1;
        // The device joins the survey before it is started, and the fixture itself never deletes
        // it.
        open.survey->AddDevice(device);
        device->Start();
    }
    CConnection* Link() const { return device->GetLink(); }
};

// Answers the file question without an operator: it keeps the name the terminal proposed, then
// puts the test's own path in its place. The copy must come first because the same string carries
// both.
class SavingTerminal : public CTerminalDlg
{
public:
    std::string proposed;
    std::string target;
    bool ChooseSaveFile(std::string& path) override
    {
        proposed = path;
        path = target;
        return true;
    }
};

} // namespace

TEST(TerminalDlg, TextDisplayBreaksLinesOnceAcrossBlocks)
{
    CTerminalDlg dlg;
    dlg.ShowBlock("1.5\r\n2.5\r\n");
    EXPECT_EQ(dlg.m_displayEdit->toPlainText(), "1.5\n2.5\n");
    dlg.OnClear();
    // The break falls between two blocks. The terminal has to remember the trailing CR, so that
    // the LF opening the next block does not add an empty line.
    dlg.ShowBlock("3.5\r");
    dlg.ShowBlock("\n4.5\n");
    EXPECT_EQ(dlg.GetDisplayText(), "3.5\r\n4.5\r\n");
    EXPECT_EQ(dlg.m_displayEdit->toPlainText(), "3.5\n4.5\n");

    // The device's own terminator ends lines too.
    CTerminalDlg star;
    star.m_lineEnd = '*';
    // The terminator itself is not shown; a line break takes its place.
    star.ShowBlock("A*B*");
    EXPECT_EQ(star.GetDisplayText(), "A\r\nB\r\n");
}

TEST(TerminalDlg, ReceivedTextIsShownAsUtf8ElseAsWindows1252)
{
    // In the second case 0xB0 without a lead byte is not valid UTF-8, so the block is read as
    // Windows-1252, where 0xB0 is the degree sign and 0x80 the euro sign.
    const struct
    {
        std::string bytes;
        QString shown;
    } cases[] = {
        {"48\xc2\xb0 N\r\n", QString::fromUtf8("48\u00b0 N\n")},    // UTF-8 degree sign
        {"48\xb0 N \x80\r\n", QString::fromUtf8("48\u00b0 N \u20ac\n")}, // a lone byte: Windows-1252
    };
    for (const auto& c : cases) {
        CTerminalDlg dlg;
        dlg.ShowBlock(c.bytes);
        EXPECT_EQ(dlg.m_displayEdit->toPlainText(), c.shown);
    }
}

TEST(TerminalDlg, HexDisplayWritesTwoDigitsPerByte)
{
    CTerminalDlg dlg;
    dlg.m_hexCheck->setChecked(true);
    dlg.OnHexDisplay();
    dlg.ShowBlock(std::string("\x24\xA0", 2));
    EXPECT_EQ(dlg.GetDisplayText(), "24 A0 ");
    EXPECT_EQ(dlg.GetRateText(), "N/A");

    CTerminalDlg wide;
    wide.m_hexDisplay = 1;
    // A byte takes three characters, two digits and a space. The 60th starts at 59 * 3 = 177, and
    // its space is replaced by the break at 179. The 61st byte is there to show how the next row
    // begins.
    wide.ShowBlock(std::string(61, '\x01'));
    const std::string& text = wide.GetDisplayText();
    // (2 + length + 2) is first a multiple of the width after the 60th byte.
    EXPECT_EQ(text.find("\r\n"), 179u);
    EXPECT_EQ(text.substr(177, 7), "01\r\n01 ");
}

TEST(TerminalDlg, DisplayIsCutAtALineStart)
{
    CTerminalDlg dlg;
    const std::string line = "123456789\r\n"; // as shown: 11 characters
    std::string tenLines;
    for (int i = 0; i < 10; ++i)
        tenLines += "123456789\r";
    // 100 blocks of ten lines make 100 * 110 = 11000 characters as shown, enough to pass the limit
    // of 10000. The bounds allow one line and one block above it.
    for (int i = 0; i < 100; ++i)
        dlg.ShowBlock(tenLines);
    const std::string& text = dlg.GetDisplayText();
    EXPECT_LE(text.size(), 10000u + line.size() + 10 * line.size());
    EXPECT_GT(text.size(), 9000u);
    EXPECT_EQ(text.substr(0, line.size()), line);

    // A stream without line ends is cut too.
    CTerminalDlg endless;
    for (int i = 0; i < 100; ++i)
        endless.ShowBlock(std::string(1000, 'x'));
    EXPECT_LE(endless.GetDisplayText().size(), 11000u);
}

TEST(TerminalDlg, RateFollowsTheIntervalsBetweenCarriageReturns)
{
    CTerminalDlg dlg;
    double now = 1000;
    // Time comes from the local variable, so the test sets the intervals exactly. One CR gives no
    // interval and no rate; 100 ms between two gives 1000 / 100 = 10 lines a second.
    dlg.m_clock = [&] { return now; };
    dlg.ShowBlock("1\r\n");
    EXPECT_EQ(dlg.GetRateText(), "N/A");
    now += 100;
    dlg.ShowBlock("2\r\n");
    EXPECT_EQ(dlg.GetRateText(), "10");
    EXPECT_EQ(dlg.m_rateLabel->text(), "10");
    now += 100;
    dlg.ShowBlock("3\r\n");
    EXPECT_EQ(dlg.GetRateText(), "10");
    now += 400; // a slow line moves the running mean: 100 + (400 - 100) / 2
    dlg.ShowBlock("4\r\n");
    // The mean is now 250 ms, and 1000 / 250 gives 4.
    EXPECT_EQ(dlg.GetRateText(), "4");
    dlg.OnFreeze();
    EXPECT_EQ(dlg.m_intervalCount, 0);
    EXPECT_EQ(dlg.m_lastCrTime, 0);
}

TEST(TerminalDlg, SendAppliesChecksumTerminationAndHex)
{
    LinkedDevice linked;
    ASSERT_NE(linked.Link(), nullptr);
    // The checksum is the XOR of the characters after the dollar sign: 50, 4D, 54 and 4B give 02,
    // and an empty command gives 00. Hexadecimal input goes out as bytes but is shown as it was
    // typed.
    struct Case
    {
        const char* command;
        int hex;
        int checksum;
        const char* termination;
        std::string wire;
        const char* shown;
    } cases[] = {
        {"PMTK", 0, 1, "CRLF", "$PMTK*02\r\n", "$PMTK*02\r\n"},
        {"0D0A", 1, 0, "NONE", "\r\n", "0D0A"},
        {"AT", 0, 0, "LFCR", "AT\n\r", "AT\n\r"},
        {"", 0, 1, "CR", "$*00\r", "$*00\r"},
    };
    for (const Case& c : cases) {
        CTerminalDlg dlg;
        dlg.m_link = linked.Link();
        dlg.m_commandEdit->setText(c.command);
        dlg.m_formatList->setCurrentIndex(c.hex);
        dlg.m_checksumCheck->setChecked(c.checksum != 0);
        dlg.m_terminationList->setCurrentText(c.termination);
        dlg.OnSend();
        EXPECT_EQ(linked.port.pty.Read(c.wire.size(), 2000), c.wire) << c.command;
        EXPECT_EQ(dlg.m_commandSent, c.shown);
        EXPECT_EQ(dlg.m_terminationList->currentText(), c.termination);
    }
    EXPECT_EQ(BuildTerminalCommand("PMTK", 0, 1, "CRLF"), "$PMTK*02\r\n");
}

TEST(TerminalDlg, TypedCharactersGoOutAndTheirEchoIsShownOnce)
{
    LinkedDevice linked;
    CTerminalDlg dlg;
    dlg.m_link = linked.Link();
    dlg.m_typeCheck->click();
    EXPECT_EQ(dlg.m_typeThrough, 1);
    EXPECT_FALSE(dlg.m_sendButton->isEnabled());
    EXPECT_FALSE(dlg.m_hexCheck->isEnabled());
    dlg.OnTypedChar('A');
    dlg.OnTypedChar('\b');
    dlg.OnTypedChar('B');
    EXPECT_EQ(linked.port.pty.Read(3, 2000), "A\bB");
    // The instrument answers the backspace with backspace, space, backspace. The whole echo is
    // swallowed: A is rubbed out, B appears once, and just "ok" is new.
    dlg.ShowBlock("A\b \bBok");
    EXPECT_EQ(dlg.GetDisplayText(), "Bok");
    EXPECT_TRUE(dlg.m_typedChars.empty());
    // A different byte drops the typed character it stood for.
    dlg.OnTypedChar('C');
    dlg.ShowBlock("X");
    EXPECT_EQ(dlg.GetDisplayText(), "BokCX");
}

TEST(TerminalDlg, FrozenOutputIsSavedByteForByte)
{
    SavingTerminal dlg;
    dlg.m_alias = "MAG1";
    dlg.target = (std::filesystem::temp_directory_path() / ("terminal-" + std::to_string(getpid()) + ".txt")).string();
    dlg.ShowBlock("1.5\r\n");
    EXPECT_FALSE(dlg.m_saveButton->isEnabled());
    // Saving is possible only while the display is frozen, and blocks that arrive in that state
    // are dropped.
    dlg.m_freezeCheck->click();
    EXPECT_TRUE(dlg.m_saveButton->isEnabled());
    EXPECT_FALSE(dlg.m_hexCheck->isEnabled());
    dlg.ShowBlock("ignored\r\n");
    dlg.OnSave();
    EXPECT_EQ(dlg.proposed, "MAG1_ascii.txt");
    std::ifstream in(dlg.target, std::ios::binary);
    // The instrument's LF after the break is kept as the display holds it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1.5\r\n\n");
    std::filesystem::remove(dlg.target);
    // Set directly because the hexadecimal box is disabled while frozen. It changes the proposed
    // name from "_ascii" to "_hex".
    dlg.m_hexDisplay = 1;
    dlg.target = "/nonexistent-dir/x.txt"; // not creatable: the operator is told
    MessageRecorder boxes(IDCANCEL);
    dlg.OnSave();
    EXPECT_EQ(dlg.proposed, "MAG1_hex.txt");
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Can not write the file /nonexistent-dir/x.txt"});
}

TEST(TerminalDlg, TapShowsLiveDataAndCloseEndsItWhileDataFlow)
{
    LinkedDevice linked;
    CConnection* link = linked.Link();
    ASSERT_NE(link, nullptr);
    std::atomic<bool> stop{false};
    std::thread instrument([&] {
        while (!stop)
            linked.port.pty.Write("12345.678\r\n");
    });
    for (int round = 0; round < 20; ++round) {
        CTerminalDlg dlg;
        dlg.m_link = link;
        dlg.InstallTap();
        EXPECT_NE(link->m_rawTap.load(), nullptr);
        // The loop must process events while it waits, or the queued display calls would never
        // run.
        ASSERT_TRUE(WaitUntil([&] {
            QApplication::processEvents();
            return dlg.GetDisplayText().find("12345.678\r\n") != std::string::npos;
        }));
        dlg.OnClose();
        EXPECT_EQ(link->m_rawTap.load(), nullptr);
        // Calls queued before the close may still be pending. Running the event loop once more
        // must not change the text.
        const std::string shown = dlg.GetDisplayText();
        QApplication::processEvents();
        EXPECT_EQ(dlg.GetDisplayText(), shown); // nothing after Close
    }
    // The writer has to be told to stop before join(), which would otherwise wait forever, and it
    // must be gone before the pty it writes to is destroyed.
    stop = true;
    instrument.join();
    // Late queued calls for closed terminals find no target.
    QApplication::processEvents();
}

TEST(TerminalDlg, RandomTrafficKeepsTheDisplayBounded)
{
    // The fixed seed makes a failing run repeatable.
    std::mt19937 random(16);
    CTerminalDlg dlg;
    dlg.m_maxDisplay = 2000;
    for (int i = 0; i < 400; ++i) {
        // Display mode, typing mode and line end change every 50 blocks, so text kept from one
        // mode is trimmed under another.
        if (i % 50 == 0) {
            dlg.m_hexDisplay = static_cast<int>(random() % 2);
            dlg.m_typeThrough = static_cast<int>(random() % 2);
            dlg.m_lineEnd = static_cast<int>(random() % 256);
        }
        if (dlg.m_typeThrough && random() % 4 == 0)
            dlg.m_typedChars.push_back(static_cast<char>(random()));
        std::string block(random() % 300, '\0');
        for (char& c : block)
            c = static_cast<char>(random() % 4 == 0 ? "\r\n$*"[random() % 4] : random());
        dlg.ShowBlock(block);
        // Kept: the limit, at most one partial line, and the new block (hex: three characters a byte).
        ASSERT_LE(dlg.GetDisplayText().size(), 2000u + 2000u + 3 * 300u + 2);
    }
    // The result is not checked: the call just has to return for strings of 0 to 19 characters,
    // including the empty one.
    for (int i = 0; i < 1000; ++i) {
        std::string host(random() % 20, '\0');
        for (char& c : host)
            c = "0123456789.-x "[random() % 14];
        IsValidMulticastHost(host);
    }
}
