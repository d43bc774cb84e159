// The plain COM-port layer and the COM-number mapping, on pseudo-terminals.
#include "devices/PtyFixture.h"
#include "devices/links/ComPort.h"
#include "platform/Profile.h"
#include "platform/SerialPort.h"
#include "platform/Trace.h"

#include "devices/links/PortEntries.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <termios.h>
#include <vector>

namespace {

// The lookup order is fixed step by step: a registered path wins over the PORT MAP setting, which
// wins over the default rule. COM numbers count from 1 here, and an empty string means no path, as
// for 0, 150 and 257.
TEST(ComPortMap, SettingsAndRegisteredPathsOverTheDefaultRule)
{
    EXPECT_EQ(GetComPortPath(1), "/dev/ttyS0");
    EXPECT_EQ(GetComPortPath(33), "/dev/ttyUSB0");
    EXPECT_EQ(GetComPortPath(66), "/dev/ttyACM1");
    EXPECT_EQ(GetComPortPath(150), "");
    EXPECT_EQ(GetComPortPath(0), "");
    EXPECT_EQ(GetComPortPath(257), "");

    const std::string ini = std::string(std::getenv("XDG_CONFIG_HOME")) + "/portmap-test.ini";
    // The profile path is process-wide, so it is set back to empty below, before the file is
    // removed.
    SetAppProfilePath(ini);
    WriteProfileString("PORT MAP", "COM3", "/dev/ttyUSB7");
    WriteProfileString("PORT MAP", "COM150", "/dev/serial/by-id/gps");
    EXPECT_EQ(GetComPortPath(3), "/dev/ttyUSB7");
    EXPECT_EQ(GetComPortPath(150), "/dev/serial/by-id/gps");
    // The reverse lookup follows the settings too and returns 0 when no COM number leads to the
    // path.
    EXPECT_EQ(FindComNumberForPath("/dev/ttyUSB7"), 3);
    EXPECT_EQ(FindComNumberForPath("/dev/ttyS2"), 0); // COM3 is mapped elsewhere
    EXPECT_EQ(FindComNumberForPath("/dev/ttyS3"), 4);

    RegisterComPortPath(3, "/dev/pts/99");
    EXPECT_EQ(GetComPortPath(3), "/dev/pts/99");
    // Registering an empty path withdraws the registration, and the setting shows through again.
    RegisterComPortPath(3, "");
    EXPECT_EQ(GetComPortPath(3), "/dev/ttyUSB7");
    SetAppProfilePath("");
    std::remove(ini.c_str());
}

// Each test gets four ptys registered as COM221 to COM224. The port table outlives a single test,
// so it is reset before and after; otherwise the counts and table indexes checked below would
// depend on what ran earlier.
class ComPortTest : public ::testing::Test
{
protected:
    static constexpr int kFirstCom = 221;
    void SetUp() override
    {
        ResetPortTable();
        for (int i = 0; i < 4; ++i) {
            ptys.push_back(std::make_unique<Pty>());
            RegisterComPortPath(kFirstCom + i, ptys.back()->slavePath);
        }
    }
    void TearDown() override
    {
        for (int i = 0; i < 4; ++i)
            RegisterComPortPath(kFirstCom + i, "");
        ResetPortTable();
    }
    // Here i is the index into ptys. OpenComPort counts ports from 0 while registration counts
    // from 1, so Open(0) passes 220 and reaches COM221.
    ComPort* Open(int i, int baud = 9600, int parity = 0, int stop = 1, int overlapped = 1, int bufferSize = 2048)
    {
        return OpenComPort(kFirstCom - 1 + i, baud, parity, stop, 8, bufferSize, '\n', overlapped);
    }
    std::vector<std::unique_ptr<Pty>> ptys;
};

TEST_F(ComPortTest, SettingsAreMappedAndRestoredAtClose)
{
    // Terminal settings belong to the device and not to a descriptor, so this second descriptor
    // sees what OpenComPort sets and what ClosePort puts back. It stays open over all cases.
    int probe = ::open(ptys[0]->slavePath.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(probe, 0);
    termios before{};
    tcgetattr(probe, &before);
    struct Case
    {
        int baud, stop, expectBaud;
        // Rates 56000 and 230400 are expected to run at 9600, and stop values 2 and 15 both set
        // two stop bits.
        bool twoStop;
    } cases[] = {{56000, 1, 9600, false}, {230400, 2, 9600, true}, {4800, 15, 4800, true}, {115200, 1, 115200, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        ComPort* p = Open(0, c.baud, 1, c.stop);
        ASSERT_NE(p, nullptr);
        termios t{};
        tcgetattr(probe, &t);
        EXPECT_EQ(GetTtyBaudRate(probe), c.expectBaud);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop);
        EXPECT_EQ(t.c_cflag & PARODD, static_cast<tcflag_t>(PARODD));
        EXPECT_EQ(t.c_lflag & ICANON, 0u);
        // The port object keeps the rate that was asked for, even where the line itself runs at
        // 9600.
        EXPECT_EQ(p->baud, c.baud);
        ClosePort(p);
        termios after{};
        tcgetattr(probe, &after);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
    }
    ::close(probe);
    EXPECT_EQ(OpenComPort(150 - 1, 9600, 0, 1, 8, 2048, '\n', 1), nullptr); // nothing there
}

TEST_F(ComPortTest, LinesAtTheLimitOverflowAndEmptyLines)
{
    ComPort* p = Open(0, 9600, 0, 1, 0, 10); // maxLine 8, read at once
    ASSERT_NE(p, nullptr);
    // Traced through: eight characters just fit, nine are discarded and counted, "ok" and "end"
    // arrive, and the two empty lines count as neither. That gives three received and one
    // discarded.
    ptys[0]->Write("12345678\n123456789\nok\n\n\nend\n");
    char out[256];
    std::string got;
    ASSERT_TRUE(WaitUntil([&] {
        int n = ReadPortString(p, out, sizeof out);
        if (n > 0)
            got += out;
        return got.find("end") != std::string::npos;
    }));
    EXPECT_EQ(got, "12345678\nok\nend\n");
    EXPECT_EQ(p->stringsDiscarded, 1);
    EXPECT_EQ(p->stringsReceived, 3);
    char stats[512] = {};
    // PrintPortStatistics writes to a FILE, so a memory stream catches its text. The stream must
    // be closed before stats is searched, as closing flushes it.
    FILE* f = fmemopen(stats, sizeof stats, "w");
    PrintPortStatistics(f, p);
    std::fclose(f);
    // The label is matched letter for letter, spelling included.
    EXPECT_NE(std::string(stats).find("Strings recieved 3\n"), std::string::npos);
    ClosePort(p);
}

TEST_F(ComPortTest, TableOfTenAndReadAllPorts)
{
    // Eleven overlapped ports: the eleventh opens but stays outside the table.
    std::vector<std::unique_ptr<Pty>> more;
    std::vector<ComPort*> ports;
    for (int i = 0; i < 11; ++i) {
        more.push_back(std::make_unique<Pty>());
        RegisterComPortPath(240 + i, more.back()->slavePath);
        ports.push_back(OpenComPort(239 + i, 9600, 0, 1, 8, 2048, '\n', 1));
        ASSERT_NE(ports.back(), nullptr);
    }
    EXPECT_EQ(GetPortTableCount(), 10);
    EXPECT_EQ(ports[10]->tableIndex, -1);
    more[10]->Write("lost\n");
    // Waiting for queued bytes shows that the line has reached the handle. The empty read below
    // then comes from the port being outside the table, not from data still on its way.
    ASSERT_TRUE(WaitUntil([&] { return ports[10]->handle->QueuedBytes() > 0; }));
    char lost[64] = "";
    ReadAllPorts(10);
    EXPECT_EQ(ReadPortString(ports[10], lost, sizeof lost), 0);
    EXPECT_STREQ(lost, "");
    for (ComPort* p : ports)
        ClosePort(p);
    for (int i = 0; i < 11; ++i)
        RegisterComPortPath(240 + i, "");
    EXPECT_EQ(GetPortTableCount(), 0);

    // Closing the second of three frees its entry for the next port.
    ComPort* a = Open(0);
    ComPort* b = Open(1);
    ComPort* c = Open(2);
    ClosePort(b);
    ComPort* d = Open(3);
    ASSERT_TRUE(a && c && d);
    // a, b and c took entries 0, 1 and 2, so the entry freed by b is number 1.
    EXPECT_EQ(d->tableIndex, 1);
    ptys[0]->Write("A1\n");
    ptys[2]->Write("C1\n");
    ptys[3]->Write("D1\n");
    std::string seen[3];
    ComPort* order[3] = {a, c, d};
    char out[256];
    ASSERT_TRUE(WaitUntil([&] {
        // For overlapped ports this pass over the table collects the input; ReadPortString then
        // hands out finished lines. Lines may come in different rounds, so seen gathers them until
        // all three ports have one.
        ReadAllPorts(100);
        for (int i = 0; i < 3; ++i)
            if (ReadPortString(order[i], out, sizeof out) > 0)
                seen[i] += out;
        return !seen[0].empty() && !seen[1].empty() && !seen[2].empty();
    }));
    EXPECT_EQ(seen[0], "A1\n");
    EXPECT_EQ(seen[1], "C1\n");
    EXPECT_EQ(seen[2], "D1\n");
    // Nothing arrives: the wait is bounded and does not spin.
    auto t0 = std::chrono::steady_clock::now();
    ReadAllPorts(50);
    auto waited = std::chrono::steady_clock::now() - t0;
    // The lower bound sits a little under the 50 ms asked for, to allow for timer inaccuracy.
    EXPECT_GE(waited, std::chrono::milliseconds(40));
    EXPECT_LT(waited, std::chrono::milliseconds(1000));
    ClosePort(a);
    ClosePort(c);
    ClosePort(d);
    t0 = std::chrono::steady_clock::now();
    ReadAllPorts(50); // an empty table pauses too
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(40));
}

TEST_F(ComPortTest, WriteAndSync)
{
    ComPort* ov = Open(0, 9600, 0, 1, 1);
    ComPort* plain = Open(1, 9600, 0, 1, 0);
    ASSERT_TRUE(ov && plain);
    WritePortString(ov, "$STATUS,1");
    WritePortString(plain, "$STATUS,2");
    EXPECT_EQ(ptys[0]->Read(9, 1000), "$STATUS,1");
    // The port opened without overlapped mode sends the line end after the string: nine characters
    // become ten.
    EXPECT_EQ(ptys[1]->Read(10, 1000), "$STATUS,2\n");

    ptys[1]->Write("tail of old\nnew li");
    // Synchronising drops input up to a line end and keeps what follows. "tail of old" goes, "new
    // li" stays in the line buffer, and the "ne" written next completes it to "new line".
    ASSERT_TRUE(WaitUntil([&] { return SyncPort(plain, 1) == 1; }));
    EXPECT_EQ(plain->synced, 1);
    // The length comes from lineOffset, so the check does not rely on a terminating zero.
    EXPECT_EQ(std::string(plain->lineBuffer.get(), static_cast<size_t>(plain->lineOffset)), "new li");
    ptys[1]->Write("ne\n");
    char out[256];
    std::string got;
    ASSERT_TRUE(WaitUntil([&] {
        if (ReadPortString(plain, out, sizeof out) > 0)
            got += out;
        return !got.empty();
    }));
    EXPECT_EQ(got, "new line\n");

    // The far end goes away while an overlapped port is being synchronised.
    std::vector<std::string> traces;
    // The sink refers to a local vector, so it is removed right after the call, ahead of the
    // ASSERT that could leave the test early.
    SetTraceSink([&](const std::string& t) { traces.push_back(t); });
    ptys[0]->CloseMaster();
    EXPECT_EQ(SyncPort(ov, 1), 0);
    SetTraceSink(nullptr);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0], "Error SYNC COM" + std::to_string(kFirstCom) + " WaitForSingleObject\n");
    ClosePort(ov);
    ClosePort(plain);
}

TEST_F(ComPortTest, EnumerationListsRegisteredPorts)
{
    std::map<std::string, int> names;
    EXPECT_EQ(EnumSerialPorts(names), 1);
    // Only membership is checked, not the size of the map, since the machine's own ports may be
    // listed as well.
    EXPECT_EQ(names.count("COM" + std::to_string(kFirstCom)), 1u);
    EXPECT_EQ(names.count("COM" + std::to_string(kFirstCom + 3)), 1u);
}

TEST(ComPortMap, PortsMappedToPathsThatExistAreListed)
{
    Pty pty;
    ASSERT_FALSE(pty.slavePath.empty());
    const std::string ini = std::string(std::getenv("XDG_CONFIG_HOME")) + "/portmap-list-test.ini";
    SetAppProfilePath(ini);
    WriteProfileString("PORT MAP", "COM140", pty.slavePath);
    WriteProfileString("PORT MAP", "COM141", "/dev/no-such-port");
    std::map<std::string, int> names;
    EXPECT_EQ(EnumSerialPorts(names), 1);
    EXPECT_EQ(names.count("COM140"), 1u);
    EXPECT_EQ(names.count("COM141"), 0u);
    const std::vector<std::string> entries = BuildPortEntries();
    // Entries are indexed from 0, so COM140 is at 139. A mapped path that does not exist keeps its
    // entry but reads n/a, while the enumeration leaves it out.
    EXPECT_EQ(entries[139], "COM140  " + pty.slavePath);
    EXPECT_EQ(entries[140], "COM141  n/a");
    SetAppProfilePath("");
    std::remove(ini.c_str());
}

} // namespace
