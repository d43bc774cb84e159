// The magnetometer page's Next against the TX90 tool stand-in, the T64
// simulator on a pty and the shipped magnetometer patterns.
#include "wizard/dialogs/SurveyWizard.h"
#include "wizard/dialogs/WizardPages.h"

#include "RegExpTestSupport.h"
#include "devices/PtyFixture.h"
#include "devices/WizardRunning.h"
#include "magnetometers/MagHostTestSupport.h"
#include "magnetometers/T76Mag.h"
#include "magnetometers/T76Menu.h"
#include "platform/ui/UiSeams.h"
#include "tools/T64Sim.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// These are beginnings of messages. The responder and Asked compare just the start of a text, so
// the endings that vary need not be repeated here.
const char* const kUndetected = "Magnetometer or helvo 12 has not been detected.";
const char* const kMismatch = "Magnetometer has not been configured. It can be because:\n 1. It is not connected to "
                              "computer or not powered up.\n2. Number of magnetic sensors";
const char* const kToolFailed = "T70/T71/T73 configuration tool failed. ";

// Opens the survey wizard on the magnetometer page. Message boxes are answered from a table, so a
// test decides by message start whether the page may go on.
class MagPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetMessageBoxResponder([this](const std::string& text, UINT) {
            messages.push_back(text);
            // The first entry whose key starts the message decides. A message without an entry is
            // answered Cancel, which makes the page stay, so a test has to allow each way forward
            // explicitly.
            for (const auto& [start, answer] : answers)
                if (text.rfind(start, 0) == 0)
                    return answer;
            return IDCANCEL;
        });
        answers[kUndetected] = IDOK;
        BindRegExpLibrary();
        RemoveTx90Files();
        wizardRunning = 1;
        sheet = std::make_unique<CSurveyWizard>("Survey Wizard", nullptr, 0);
        sheet->show();
        page = sheet->m_magPage;
        sheet->m_filePage->m_nUnits = 0;
        sheet->SetActivePage(IDD_WIZARD_MAG);
    }
    void TearDown() override
    {
        // The sheet goes first, while the responder is still there to take a message raised during
        // its destruction.
        sheet.reset();
        wizardRunning = 0;
        RemoveTx90Files();
        SetMessageBoxResponder(nullptr);
    }
    int Page() const { return sheet->GetActivePage()->IDD(); }
    void Next() { QTest::mouseClick(sheet->m_nextButton, Qt::LeftButton); }
    // Sets the fields as a user would. Setting an index from code does not emit activated, so the
    // signal is sent by hand. The type comes last because its handler looks at the cycle time and
    // may change or lock it.
    void Choose(int type, int port = 2, int baud = 6, const char* cycle = "0.1")
    {
        page->m_portList->setCurrentIndex(port);
        page->m_baudList->setCurrentIndex(baud);
        page->m_cycleEdit->setText(cycle);
        page->m_typeList->setCurrentIndex(type);
        Q_EMIT page->m_typeList->activated(type);
    }
    bool Asked(const char* start) const
    {
        for (const std::string& m : messages)
            if (m.rfind(start, 0) == 0)
                return true;
        return false;
    }

    TestMagHost host;
    std::map<std::string, int> answers;
    std::unique_ptr<CSurveyWizard> sheet;
    CWizardMagPage* page = nullptr;
    std::vector<std::string> messages;
};

std::string LastToolLine()
{
    const std::string ini = GetTx90CfgIniPath();
    std::ifstream last(ini.substr(0, ini.size() - std::string("tx90cfg.ini").size()) + "tx90cfg.last");
    std::string line;
    std::getline(last, line);
    return line;
}

} // namespace

TEST_F(MagPageTest, TheToolRunsWithTheBuiltCommandLineAndItsAnswerIsCompared)
{
    // The stand-in hands back what it was told: one sensor, one channel.
    Choose(0);
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_INT_YES);
    ASSERT_EQ(host.runs.size(), 1u);
    // Compares the start of the line. The choices reach the tool converted: baud index 6 is passed
    // as 5 and the cycle 0.1 as CycleTime 10.
    EXPECT_EQ(LastToolLine().rfind("TX90cfg.exe TX90 Port 2 Format 0 CurrentBaudRate 5 NewBaudRate 5 AutoClose 1 "
                                   "CycleTime 10 Counter0 1 Counter1",
                                   0),
              0u)
        << LastToolLine();
    EXPECT_FALSE(Asked(kMismatch));
    EXPECT_EQ(page->m_sensorTable[0].channelCount, 1);

    // Two sensors with two channels asked, one sensor reported: Cancel stays, OK goes on.
    const std::vector<std::string> oneSensor = {"exit=0",        "[tx90cfg.ini]",   "Port=2",
                                                "New Baud Rate=5", "Format=0",        "Cycle Time=10",
                                                "Total counter=1", "Was cancelled=0", "Counter0=1 2"};
    WriteTx90File("tx90cfg.script", oneSensor);
    // The previous Next left the page, so it has to be activated again before another type is
    // tried.
    sheet->SetActivePage(IDD_WIZARD_MAG);
    Choose(4);
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_MAG);
    EXPECT_TRUE(Asked(kMismatch));
    // The tool's answer is the same as before; with OK as the reply, the same mismatch now lets
    // the wizard go on.
    answers[kMismatch] = IDOK;
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_CALIB);

    // A failing tool: Cancel retries from the page.
    messages.clear();
    // Now the tool reports failure by its exit code. Its message has no entry in the answers, so
    // it is cancelled and the page stays.
    WriteTx90File("tx90cfg.script", {"exit=3"});
    sheet->SetActivePage(IDD_WIZARD_MAG);
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_MAG);
    EXPECT_TRUE(Asked(kToolFailed));
    EXPECT_EQ(page->m_strTemplate, "double_kt7x_depth_m.bin");
}

// With doNotConfigure set, the sensor table is filled from the chosen type alone and the tool is
// not started.
TEST_F(MagPageTest, UnconfiguredT7xPassesWithoutTheToolAndLocksTheCycleTime)
{
    host.doNotConfigure = 1;
    struct Case
    {
        int t;
        bool cycleEnabled;
    };
    // Without configuration the cycle time cannot be passed on, so the box is locked for these
    // types, except for type 6.
    for (const Case& c : {Case{0, false}, Case{5, false}, Case{6, true}, Case{7, false}}) {
        Choose(c.t);
        EXPECT_EQ(page->m_cycleEdit->isEnabled(), c.cycleEnabled) << c.t;
    }
    Choose(4);
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_CALIB);
    EXPECT_TRUE(host.runs.empty());
    EXPECT_FALSE(Asked(kMismatch));
    EXPECT_EQ(page->m_sensorTable[1].enabled, 1);
    EXPECT_EQ(page->m_sensorTable[1].channelCount, 2);

    // Configured again, the box opens for the T7x types.
    host.doNotConfigure = 0;
    // The type is chosen again because the box is updated when a type is picked, not when the
    // host's setting changes.
    Choose(0);
    EXPECT_TRUE(page->m_cycleEdit->isEnabled());
}

TEST_F(MagPageTest, RefusalsKeepThePage)
{
    // Keeps the tool out of the test, so that each refusal comes from the page's own fields.
    host.doNotConfigure = 1;
    struct Case
    {
        int t, port, baud;
        const char* cycle;
        const char* message;
    };
    // Each row spoils one value: no port, no baud rate, a cycle just above the limit of 100, and
    // no type. An index of -1 means that nothing is selected.
    const Case cases[] = {
        {0, -1, 6, "0.1", "Please specify port and baud rate for magnetometer!"},
        {0, 2, -1, "0.1", "Please specify port and baud rate for magnetometer!"},
        {0, 2, 6, "101", "Enter a number between 0 and 100."},
        {-1, 2, 6, "0.1", "Con not configure T70/T71/T73 magnetometer"},
    };
    for (const Case& c : cases) {
        messages.clear();
        Choose(c.t, c.port, c.baud, c.cycle);
        Next();
        EXPECT_EQ(Page(), IDD_WIZARD_MAG) << c.message;
        ASSERT_FALSE(messages.empty()) << c.message;
        EXPECT_EQ(messages.back(), c.message);
    }
    // Helvo 12 needs neither port nor configuration.
    messages.clear();
    Choose(8, -1, -1);
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_INT_YES);
    EXPECT_EQ(page->m_strTemplate, "helvo12_2_coil_m.bin");
}

TEST_F(MagPageTest, AProtonMagnetometerCyclesAtOneSecondAndIsAskedForItsChannels)
{
    // A cycle of 0.5 is kept for type 0 but raised to 1 when type 6 is chosen, while 2.5 is long
    // enough and stays.
    Choose(0, 2, 6, "0.5");
    Choose(6, 2, 6, "0.5");
    EXPECT_EQ(page->m_cycleEdit->text(), "1");
    Choose(6, 2, 6, "2.5");
    EXPECT_EQ(page->m_cycleEdit->text(), "2.5");

    // The T64 on a pty, its dialogue on a clock that moves only when told.
    struct Clock : IT76Clock
    {
        long long now = 0;
        long long NowMs() override { return now; }
        // Moves the clock by the full time but sleeps a fiftieth of it, so 1000 ms cost 20 ms. The
        // short sleep lets the simulator's thread answer before the dialogue reaches its time
        // limit.
        void Pause(int ms) override
        {
            now += ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms / 50));
        }
    } clock;
    struct Window : IT76MessageWindow
    {
        int AddText(const std::string&, int) override { return 0; }
        int IsCancelled() override { return 0; }
        void Close() override {}
    } window;
    // The clock and the window are locals handed over by address, so both are reset at the end of
    // the test before they go out of scope.
    SetT76Clock(&clock);
    SetT76MessageWindowFactory([&](bool) { return &window; });
    {
        PtyPort port(231);
        CT64Sim sim(port.pty.master, CT64Sim::Normal, 2, 0, 0.01);
        sim.Start();
        // List index 230 is port 231, since the list counts from 0. The simulator has to run while
        // Next is handled, because the dialogue takes place inside that click.
        Choose(6, 230);
        Next();
        sim.Stop();
    }
    EXPECT_EQ(Page(), IDD_WIZARD_INT_YES);
    EXPECT_EQ(page->m_channelNames, (std::vector<std::string>{"field1", "signal1", "field2", "signal2", "grad"}));
    EXPECT_EQ(page->m_strTemplate, "kt64_m.bin");

    // Nothing answers on a port mapped to nothing: Cancel stays, OK goes on.
    sheet->SetActivePage(IDD_WIZARD_MAG);
    Choose(6, 199);
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_MAG);
    EXPECT_TRUE(Asked("Magnetometer has not been configured. It can be because:\n 1. It is not connected to computer "
                      "or not powered up.\n2. Program can not access serial port"));
    // This key is shorter than the message and so matches whatever reason follows it.
    answers["Magnetometer has not been configured."] = IDOK;
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_INT_YES);
    SetT76MessageWindowFactory(nullptr);
    SetT76Clock(nullptr);
}

TEST_F(MagPageTest, PatternTypesFollowTheBuiltInOnesAndNameTheirMagnetometer)
{
    ASSERT_EQ(page->m_typeList->count(), 11);
    EXPECT_EQ(page->m_typeList->itemText(10), "Field and signal ($MAG field,signal)");
    // The pattern entry at index 10 needs neither port nor baud rate, and Next does not start the
    // tool for it.
    Choose(10, -1, -1);
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_INT_YES);
    EXPECT_EQ(page->m_strKeyword, "FIELDMAG");
    EXPECT_EQ(page->m_strTemplate, "kt64");
    EXPECT_TRUE(host.runs.empty());
}
