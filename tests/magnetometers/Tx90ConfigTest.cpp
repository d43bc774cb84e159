// The counter module's tool: its settings file, its command line and the
// three moments it runs, against the stand-in beside the tests.
#include "FileTestSupport.h"
#include "MagHostTestSupport.h"
#include "MagTestSupport.h"
#include "magnetometers/T70Mag.h"
#include "magnetometers/Tx90Config.h"
#include "platform/Paths.h"
#include "platform/ui/UiSeams.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// These lines stand in the order the reader expects them. "Total counter=2" switches on the first
// two rows and "Was cancelled=0" lets the rows be filled, so a test adds just the lines it is
// about.
const std::vector<std::string> kSixKeys = {"Port=3",          "New Baud Rate=5", "Format=1",
                                           "Cycle Time=20",   "Total counter=2", "Was cancelled=0"};

// The first list is taken by value, so kSixKeys itself stays unchanged. Nested calls put lines on
// both sides of it: With(head, With(kSixKeys, tail)) gives head, the six keys, then tail.
std::vector<std::string> With(std::vector<std::string> lines, const std::vector<std::string>& more)
{
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

struct Tx90Fixture : ::testing::Test
{
    TestMagHost host;
    TestSurveyContext context;
    MessageRecorder boxes{IDCANCEL};
    Tx90Fixture() { RemoveTx90Files(); }
    ~Tx90Fixture() override
    {
        // The replacement dialog may hold references to locals of the test body, such as the
        // counter of questions asked, so it must not stay installed after the test.
        SetTx90TotalSensorDialog(nullptr);
        RemoveTx90Files();
    }
};

// Collects what one read of the settings file gives. The transport starts at -1, a value that no
// file here asks for, so a transport left unset cannot pass for 0, 1 or 2.
struct Read
{
    int rc = 0;
    Tx90Result r;
    T70CounterRow rows[T70_ROWS];
    int transport = -1;
    std::string host, port;
};

Read ReadIni(const std::vector<std::string>& lines)
{
    WriteTx90File("tx90cfg.ini", lines);
    Read x;
    // No channel list in these tests names row 12, so its flag shows whether the reader wiped the
    // table: 0 after a completed read, still 1 after a cancelled one.
    x.rows[12].enabled = 1; // cleared by a completed read
    x.rc = ReadTX90CfgIni(x.r, x.rows, x.transport, x.host, x.port);
    return x;
}

} // namespace

// Follows one complete file through the reader, then varies the order of the keys, the number of
// keys and the cancel flag. The return code tells whether the six keys were found, and the rows
// tell whether the tool's selection was taken.
TEST_F(Tx90Fixture, SettingsFileTable)
{
    // the six keys, in order, with network settings anywhere and a channel list
    Read x = ReadIni(With({"[TX90]", "Host name=boat.local extra", "TCP=1", "TCP/IP port=4001"},
                          With(kSixKeys, {"Counter1=2 3"})));
    EXPECT_EQ(x.rc, 1);
    EXPECT_EQ(x.r.port, 3);
    EXPECT_EQ(x.r.newBaudRate, 5);
    EXPECT_EQ(x.r.format, 1);
    EXPECT_EQ(x.r.cycleTime, 20);
    EXPECT_EQ(x.r.totalCounter, 2);
    EXPECT_EQ(x.transport, 1);
    // The host name ends at the first blank, so "boat.local extra" gives "boat.local".
    EXPECT_EQ(x.host, "boat.local");
    EXPECT_EQ(x.port, "4001");
    // "Total counter=2" enables rows 0 and 1 even though only Counter1 has a list. Row 0 is
    // therefore on with no channels.
    EXPECT_EQ(x.rows[0].enabled, 1);
    EXPECT_EQ(x.rows[0].channelCount, 0);
    EXPECT_EQ(x.rows[1].enabled, 1);
    EXPECT_EQ(x.rows[1].channelCount, 2);
    // The file counts channels from 1 and the table from 0: "2 3" sets entries 1 and 2.
    EXPECT_EQ(std::vector<int>(x.rows[1].selected, x.rows[1].selected + 8), (std::vector<int>{0, 1, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(x.rows[12].enabled, 0);

    // a key out of its order is ignored
    x = ReadIni({"Port=3", "Format=1", "New Baud Rate=5", "Format=0", "Cycle Time=20", "Total counter=1",
                 "Was cancelled=0"});
    // "Format=1" comes while the baud rate is awaited and is passed over. "Format=0" comes in its
    // turn, so the read completes with format 0.
    EXPECT_EQ(x.rc, 1);
    EXPECT_EQ(x.r.format, 0);

    // ending before the sixth key
    EXPECT_EQ(ReadIni({"Port=3", "New Baud Rate=5", "Format=1", "Cycle Time=20", "Total counter=2"}).rc, 0);

    // a cancelled tool leaves the rows alone
    x = ReadIni({"Port=3", "New Baud Rate=5", "Format=1", "Cycle Time=20", "Total counter=0", "Was cancelled=1"});
    // A cancelled tool still counts as a complete read, so a caller cannot tell a cancel from the
    // return code alone.
    EXPECT_EQ(x.rc, 1);
    EXPECT_EQ(x.rows[12].enabled, 1);
}

// Numbers from the file become table indexes, so each is given here below, above and far beyond
// its range. The values in range on the same lines must still be taken.
TEST_F(Tx90Fixture, OutsideValuesNeverIndexPastTheirTables)
{
    const std::string longHost(5000, 'h');
    Read x = ReadIni({"Host name=" + longHost, "TCP/IP port=" + longHost, "Port=1", "New Baud Rate=99", "Format=0",
                      "Cycle Time=10", "Total counter=2", "Was cancelled=0", "Counter=1 2", "CounterX=1",
                      "Counter0=0 9 -3 4 99999999999", "Counter7=8"});
    ASSERT_EQ(x.rc, 1);
    // A baud rate of 99 is replaced by 0 and does not make the read fail.
    EXPECT_EQ(x.r.newBaudRate, 0);
    // 5000 characters are cut to 255 for the host and the port alike, and the keys after these
    // long lines are still found.
    EXPECT_EQ(x.host.size(), 255u);
    EXPECT_EQ(x.port.size(), 255u);
    // Of "0 9 -3 4 99999999999" just the 4 lies within 1 to 8, so one channel counts, at index 3.
    // "Counter" without a number and "CounterX" add nothing to row 0.
    EXPECT_EQ(x.rows[0].channelCount, 1);
    EXPECT_EQ(x.rows[0].selected[3], 1);
    // Channel 8 of Counter7 is the upper end of both ranges and lands in row 7 at index 7.
    EXPECT_EQ(x.rows[7].channelCount, 1);
    EXPECT_EQ(x.rows[7].selected[7], 1);

    // a count beyond the table is ignored, so the count question comes
    int asked = 0;
    // Takes the place of the dialog that asks for the number of sensors. Its answer of 3 must end
    // up as the total and enable rows 0 to 2, with row 3 still off.
    SetTx90TotalSensorDialog([&](int& n) {
        ++asked;
        n = 3;
        return IDOK;
    });
    x = ReadIni({"Port=1", "New Baud Rate=5", "Format=0", "Cycle Time=10", "Total counter=40", "Was cancelled=0"});
    EXPECT_EQ(x.rc, 1);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(x.r.totalCounter, 3);
    EXPECT_EQ(x.rows[2].enabled, 1);
    EXPECT_EQ(x.rows[3].enabled, 0);
}

// Builds files from scraps of real keys, separators and awkward numbers, which gets further into
// the parser than random bytes would. Whether a round's file reads completely is left open; the
// rule checked is that a channel count fits the eight entries of its row.
TEST_F(Tx90Fixture, ShortFuzzOfTheSettingsFile)
{
    // A scrap file may well bring up the count question. A fixed answer keeps the rounds from
    // waiting for an operator.
    SetTx90TotalSensorDialog([](int& n) {
        n = 8;
        return IDOK;
    });
    // The seed is fixed, so a failing round comes back the same on the next run. The generator
    // relies on unsigned arithmetic wrapping round.
    unsigned seed = 7;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    const std::vector<std::string> pieces = {"Port=", "New Baud Rate=", "Format=", "Cycle Time=", "Total counter=",
                                             "Was cancelled=", "Counter", "TCP=", "Host name=", "=", "-", "9",
                                             "99999999999", " ", "\t", "\r\n", "\n", "\xff", "0"};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        // Gives 0 to 59 pieces, so an empty text is possible too.
        const int n = static_cast<int>(next() % 60);
        for (int i = 0; i < n; ++i)
            text += pieces[next() % pieces.size()];
        // The whole text goes in as a single entry, because the pieces bring their own line ends.
        WriteTx90File("tx90cfg.ini", {text});
        Read x;
        x.rc = ReadTX90CfgIni(x.r, x.rows, x.transport, x.host, x.port);
        for (const T70CounterRow& r : x.rows)
            ASSERT_TRUE(r.channelCount >= 0 && r.channelCount <= 8);
    }
}

TEST_F(Tx90Fixture, TransportGivesTheNetworkPortIndex)
{
    // Each pair holds the TCP value in the file and the port index expected from it. With 1 or 2
    // the network index replaces the file's port; with 0 the "Port=3" of the six keys stands.
    for (const auto& [tcp, port] : {std::pair{1, 256}, std::pair{2, 257}, std::pair{0, 3}}) {
        // Answers for the run of the tool: exit code 0 and a successful start. The settings file
        // written by the test is then read as if the tool had just left it.
        host.answer = [](int* code) {
            *code = 0;
            return 1;
        };
        WriteTx90File("tx90cfg.ini", With({"TCP=" + std::to_string(tcp)}, With(kSixKeys, {"Counter0=1"})));
        CT70Mag t70;
        ConfigureT70WithTool(t70, false);
        EXPECT_EQ(t70.m_portIndex, port);
        EXPECT_EQ(t70.m_connectionMode, tcp);
        // The device's baud index is one above the number in the file, so "New Baud Rate=5"
        // becomes 6.
        EXPECT_EQ(t70.m_baudIndex, 6);
        EXPECT_EQ(t70.GetCycleTime(), 20);
        EXPECT_EQ(t70.GetDataFormat(), 1);
    }
    EXPECT_TRUE(boxes.texts.empty());
}

// The file is complete but gives neither a sensor count nor a channel list, and the operator
// declines to give a count. That brings a warning, while port, baud rate and the rest still reach
// the device.
TEST_F(Tx90Fixture, NoSensorsAndTheCountQuestionCancelled)
{
    host.answer = [](int* code) {
        *code = 0;
        return 1;
    };
    SetTx90TotalSensorDialog([](int&) { return IDCANCEL; });
    WriteTx90File("tx90cfg.ini", {"Port=3", "New Baud Rate=5", "Format=0", "Cycle Time=20", "Total counter=0",
                                  "Was cancelled=0"});
    CT70Mag t70;
    ConfigureT70WithTool(t70, false);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Could not parse tx90cfg.ini\n Check sensor/channels in the next dialog!");
    // the values read are applied all the same
    EXPECT_EQ(t70.m_portIndex, 3);
}

// Checks the argument list as a whole, since its order and its empty places matter as much as its
// values. The table's indexes 0, 1 and 2 are passed as channels 1, 2 and 3.
TEST_F(Tx90Fixture, CommandLineOfATwoCounterSystem)
{
    T70CounterRow rows[T70_ROWS];
    rows[0].enabled = 1;
    rows[0].selected[0] = rows[0].selected[1] = 1;
    rows[1].enabled = 1;
    rows[1].selected[2] = 1;
    rows[3].selected[0] = 1; // not enabled: not passed
    Tx90Call call;
    call.portIndex = 2;
    call.dataFormat = 1;
    // The index 8 is passed as 7, for the current and the new baud rate alike. This is the
    // counterpart of the step up by one when the file is read.
    call.baudIndex = 8;
    call.autoClose = 1;
    call.cycleTime = 10;
    call.transport = 0;
    call.rows = rows;
    // Host and port are not set, yet they keep their places as two empty arguments after "TCP",
    // "0". The eight counter names are passed in any case, and a row that is off gives its name
    // without channels.
    const std::vector<std::string> expected = {
        "TX90",     "Port", "2",        "Format",   "1",        "CurrentBaudRate", "7",        "NewBaudRate",
        "7",        "AutoClose", "1",   "CycleTime", "10",      "TCP",             "0",        "",
        "",         "Counter0", "1",    "2",        "Counter1", "3",               "Counter2", "Counter3",
        "Counter4", "Counter5", "Counter6", "Counter7"};
    EXPECT_EQ(MakeTx90Arguments(call), expected);
}

TEST_F(Tx90Fixture, SurveyLoadRunsTheToolByTheSettings)
{
    host.answer = [](int* code) {
        *code = 0;
        return 1;
    };
    WriteTx90File("tx90cfg.ini", With(kSixKeys, {"Counter0=1", "Counter1=1 2"}));
    CT70Mag source;
    // The stored survey says format 0 while the settings file says 1, and the stored bytes serve
    // all the loads below.
    source.SetDataFormat(0);
    const std::vector<std::uint8_t> bytes = Store(source);

    // a load with the store request passes StoreConfig once and clears it
    host.store = 1;
    // With configuring switched off, the store request is what makes the tool run in the first
    // load.
    host.doNotConfigure = 1;
    {
        CT70Mag loaded;
        Load(loaded, bytes);
        ASSERT_EQ(host.runs.size(), 1u);
        const std::vector<std::string>& a = host.runs[0];
        // The two empty network arguments stand at 15 and 16, so "StoreConfig" takes place 17 and
        // moves the counters on by one.
        EXPECT_EQ(a[17], "StoreConfig");
        EXPECT_EQ(a[18], "Counter0");
        EXPECT_EQ(host.store, 0);
        EXPECT_EQ(loaded.GetTables()->rows[1].channelCount, 2);
        // Two sensors with one and two channels give 2 fields + 3 channels + 1 gradient = 6.
        EXPECT_EQ(loaded.GetChannelCount(), 6);
    }
    // the same settings without the store request: nothing runs
    {
        CT70Mag loaded;
        Load(loaded, bytes);
        EXPECT_EQ(host.runs.size(), 1u);
    }
    // in playback nothing runs
    host.doNotConfigure = 0;
    struct Playback : TestSurveyContext
    {
        // Configuring is allowed again by now, so the playback answer is what this load has to
        // respect.
        int GetPlayBackRequest() const override { return 1; }
    } playback;
    {
        CT70Mag loaded;
        Load(loaded, bytes);
        EXPECT_EQ(host.runs.size(), 1u);
    }
}

// Here no answer is set on the host, so a real process is started and both directions are covered:
// the command line it receives and the settings file it leaves. The constructor with arguments
// runs the tool itself, which is why the boxes are checked straight after it.
TEST_F(Tx90Fixture, StandInEndToEnd)
{
    // exit 0: the wizard's system learns the two sensors the tool reported
    WriteTx90File("tx90cfg.script", With({"exit=0", "[tx90cfg.ini]"}, With(kSixKeys, {"Counter0=1 2", "Counter1=1"})));
    const float scales[4] = {1, 1, 1, 1}, biases[4] = {0, 0, 0, 0};
    {
        CT70Mag t70(1, 6, 0, 0.5, "T70", scales, biases, 0, 0);
        EXPECT_TRUE(boxes.texts.empty());
        const auto t = t70.GetTables();
        EXPECT_EQ(t->rows[0].channelCount, 2);
        EXPECT_EQ(t->rows[1].channelCount, 1);
        EXPECT_EQ(t70.GetChannelCount(), 3 + 2 + 1);
        // The constructor was given port 1; the 3 comes from the tool's file and wins.
        EXPECT_EQ(t70.m_portIndex, 3);
    }
    std::ifstream last(FolderOf(GetTx90CfgIniPath()) + "/tx90cfg.last");
    std::string line;
    std::getline(last, line);
    // The constructor's 1, 6 and 0.5 arrive as port 1, baud rate 5 and cycle time 50. The three
    // blanks after "TCP 0" come from joining two empty arguments.
    EXPECT_EQ(line, "TX90cfg.exe TX90 Port 1 Format 0 CurrentBaudRate 5 NewBaudRate 5 AutoClose 1 CycleTime 50 TCP 0   "
                    "Counter0 1 Counter1 Counter2 Counter3 Counter4 Counter5 Counter6 Counter7");

    // without a script the tool hands the command line's settings back
    RemoveTx90Files();
    {
        CT70Mag t70(1, 6, 3, 0.5, "T70", scales, biases, 0, 0);
        EXPECT_TRUE(boxes.texts.empty());
        EXPECT_EQ(t70.GetTables()->rows[1].channelCount, 1);
        EXPECT_EQ(t70.m_portIndex, 1);
        // The baud index makes the round trip: 6 goes out as 5 and comes back as 6.
        EXPECT_EQ(t70.m_baudIndex, 6);
        EXPECT_EQ(t70.GetCycleTime(), 50);
    }

    // a failing tool is reported, a missing one too, each naming its system
    WriteTx90File("tx90cfg.script", With({"exit=3", "[tx90cfg.ini]"}, kSixKeys));
    { CT70Mag t70(1, 6, 0, 0.5, "T70A", scales, biases, 0, 0); }
    // This program cannot be started at all, so the exit code in the script plays no part in the
    // second failure.
    host.program = "/no/such/tx90cfg";
    { CT70Mag t70(1, 6, 0, 0.5, "T70B", scales, biases, 0, 0); }
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"T70 configuration failed for T70A. Restart survey.",
                                                     "T70 configuration failed for T70B. Restart survey."}));
}

// A tool that cannot write its settings file whole has failed: the earlier
// file stays as it was, and the operator learns that the configuration failed.
TEST_F(Tx90Fixture, AToolThatCannotWriteItsSettingsFileFails)
{
    WriteTx90File("tx90cfg.ini", With(kSixKeys, {"Counter0=1 2"}));
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string earlier = read(GetTx90CfgIniPath());
    // The row of 4000 semicolons makes this file outgrow the limit set below, which leaves just
    // 100 bytes beyond the earlier file.
    const std::vector<std::string> longer = With(kSixKeys, {"Counter0=1 2", "Counter1=1", std::string(4000, ';')});
    // The script is itself longer than the limit allows, so it has to be written before the limit
    // applies.
    WriteTx90File("tx90cfg.script", With({"exit=0", "[tx90cfg.ini]"}, longer));
    const float scales[4] = {1, 1, 1, 1}, biases[4] = {0, 0, 0, 0};
    {
        FileSizeLimit full(earlier.size() + 100); // the tool inherits it
        CT70Mag t70(1, 6, 0, 0.5, "T70", scales, biases, 0, 0);
        // The new file would have given the second sensor one channel. A count of 0 shows that
        // nothing of the unfinished file was taken.
        EXPECT_EQ(t70.GetTables()->rows[1].channelCount, 0);
    }
    EXPECT_EQ(read(GetTx90CfgIniPath()), earlier);
    ASSERT_FALSE(boxes.texts.empty());
    EXPECT_EQ(boxes.texts.front(), "T70 configuration failed for T70. Restart survey.");
}
