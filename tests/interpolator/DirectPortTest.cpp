// The engine classes reading their own ports: raw magnetometer records, the
// command dialogue with the magnetometer on a pty, its clock, the raw log.
#include "InterpolatorTestUtil.h"

#include "../devices/PtyFixture.h"
#include "devices/links/ComPort.h"
#include "interpolator/GpsMagn.h"
#include "platform/TimeStamp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

using namespace itest;

namespace {

// Two sensor rows: row 0 with a unipolar channel 0, row 1 with a bipolar
// channel 0; the time follows row 1.
std::unique_ptr<gps_magn> TwoRows()
{
    // Two rows of two channels, so a full record decodes to four values: field and channel 0 of
    // row 0, then the same for row 1.
    auto g = std::make_unique<gps_magn>(1.0, 0, 64, 0, 0, "GPS", 0, 2, 2, 64, 0, 0, "MAG", 0, 0);
    g->SetChannelCode(0, 0, Magn::CODE_PLAIN);
    g->SetChannelCode(1, 0, Magn::CODE_BIPOLAR);
    g->CommitChannels();
    return g;
}

// Each value has add put on top and is then cut to one byte: with 0x33, 0x47 becomes 0x7A and 0x95
// becomes 0xC8.
std::string Bytes(std::initializer_list<int> b, int add = 0)
{
    std::string s;
    for (int v : b)
        s += static_cast<char>(v + add);
    return s;
}

// The same sample in each of the three forms.
std::string Ascii(const std::string& time = "001 12:34:56.78  ")
{
    // The pieces join into one literal: the prefix, then ten characters of field and five of
    // channel code for each row, then seventeen of time, 48 in all.
    return "$ 47123.456" "04095" " 48000.001" "02048" + time;
}
// Two decimal digits go in each byte, so six bytes hold a row: 47 12 34 56 is 47123.456 and 40 95
// is code 4095. The day takes two bytes, hundreds first, so day 71 gives 0x00 0x71. Hour and
// minute must arrive already packed, 0x12 meaning twelve. The prefix stays outside the shift by
// add, and the whole record is 19 bytes.
std::string Bcd(int add, int day = 1, int hour = 0x12, int minute = 0x34)
{
    return "$" + Bytes({0x47, 0x12, 0x34, 0x56, 0x40, 0x95, 0x48, 0x00, 0x00, 0x01, 0x20, 0x48, day / 100,
                        ((day % 100) / 10) * 16 + day % 10, hour, minute, 0x56, 0x78},
                       add);
}

// Milliseconds with day 1 counted as a full 24 hours: 36 h, 34 min, 56 s and 78 hundredths make
// 131696780.
constexpr unsigned int TIME = (1u * 24 + 12) * 3600000u + 34u * 60000u + 56u * 1000u + 780u;

// A magnetometer on a pty that echoes every command it gets (or not).
struct EchoingMag
{
    Pty pty;
    // Atomic because the test thread changes it while the peer thread is reading it.
    std::atomic<bool> echo{true};
    std::atomic<bool> stop{false};
    std::mutex lock;
    // Filled by the peer thread and read by the test thread, so it is touched only under lock.
    std::vector<std::string> commands;
    std::thread peer;
    ComPort* port = nullptr;

    explicit EchoingMag(int com)
    {
        RegisterComPortPath(com, pty.slavePath);
        // not overlapped: the port layer ends each command with a line feed then
        port = OpenComPort(com - 1, 9600, 0, 1, 8, 2048, 13, 0);
        peer = std::thread([this] {
            // Outlives a single read, so a command that arrives in pieces is put together before
            // it is cut at its line feed.
            std::string pending;
            while (!stop) {
                pending += pty.Read(1, 20);
                size_t nl;
                while ((nl = pending.find('\n')) != std::string::npos) {
                    const std::string command = pending.substr(0, nl);
                    pending.erase(0, nl + 1);
                    {
                        // The command is stored before its echo goes out, so once the engine has
                        // read an echo, the matching command is already in the list.
                        std::lock_guard g(lock);
                        commands.push_back(command);
                    }
                    if (echo)
                        pty.Write(command + "\r");
                }
            }
        });
    }
    ~EchoingMag()
    {
        // The peer uses pty, lock and commands, so it must be stopped and joined before they are
        // destroyed. Destroying a std::thread that is still joinable would end the program.
        stop = true;
        peer.join();
        ClosePort(port);
        RegisterComPortPath(9, "");
    }
    // Returns a copy made under the lock, so the caller can compare it while the peer goes on
    // adding.
    std::vector<std::string> Commands()
    {
        std::lock_guard g(lock);
        return commands;
    }
};

} // namespace

TEST(DirectPortRecord, DecodesAsciiAndBothBcdForms)
{
    auto g = TwoRows();
    // The index doubles as the record kind passed to ParseRecord: 0 for ASCII, 1 for plain BCD, 2
    // for BCD with 0x33 added to each byte.
    const std::string records[] = {Ascii(), Bcd(0), Bcd(0x33)};
    for (int kind = 0; kind < 3; ++kind) {
        Magn::RawSample s;
        const std::string& r = records[kind];
        ASSERT_EQ(g->ParseRecord(r.data(), static_cast<int>(r.size()), kind, s), 1) << kind;
        ASSERT_EQ(s.values.size(), 4u);
        EXPECT_NEAR(s.values[0], 47123.456, 1e-9) << kind;
        EXPECT_NEAR(s.values[1], 4.096, 1e-12);                                  // full scale
        EXPECT_NEAR(s.values[2], 48000.001, 1e-9);
        // Code 2048 of 4095 lies just above the middle: 2.0485 less 2.048 leaves about 0.0005, not
        // zero.
        EXPECT_NEAR(s.values[3], 2048.0 / 4095.0 * 4.096 - 2.048, 1e-12);       // bipolar midpoint
        EXPECT_EQ(s.time, TIME) << kind;
    }
    // up to two line ends before the prefix; without it, an echo
    Magn::RawSample s;
    const std::string led = "\r\n" + Ascii();
    EXPECT_EQ(g->ParseRecord(led.data(), static_cast<int>(led.size()), 0, s), 1);
    const std::string three = "\r\n\r" + Ascii();
    // Result 2 stands for input that isn't a record, as opposed to 0 for a record that is refused.
    // A third line end is enough to get it.
    EXPECT_EQ(g->ParseRecord(three.data(), static_cast<int>(three.size()), 0, s), 2);
    EXPECT_EQ(g->ParseRecord("F00", 3, 0, s), 2);
    // a digit that is no BCD digit
    std::string bad = Bcd(0);
    // Index 1 is the first byte after the prefix; its low half is 10, beyond the digits 0 to 9.
    bad[1] = static_cast<char>(0x4A);
    EXPECT_EQ(g->ParseRecord(bad.data(), static_cast<int>(bad.size()), 1, s), 0);
}

TEST(DirectPortRecord, TimeFieldAgainstTheStartDay)
{
    auto g = TwoRows();
    // Times count from this day, so day 70 is 30 days on and still accepted, while day 71 is 31
    // days on and refused.
    g->m_startDay = 40;
    struct Case
    {
        int day, hour, minute;
        int result;
        const char* trace;
    };
    // Both time limits are inclusive: hour 24 and minute 60 pass, hour 25 and minute 61 don't.
    // Hours and minutes are written in BCD, hence the hex.
    const Case cases[] = {
        {70, 0x12, 0x34, 1, ""},                                         // 30 days on
        {71, 0x12, 0x34, 0, " Overflow. Time interval between current and base too big"},
        {39, 0x12, 0x34, 0, " Overflow."},                               // before the start day
        {40, 0x25, 0x00, 0, "Incorrect time value. Skipped"},
        {40, 0x24, 0x60, 1, ""},
        {40, 0x10, 0x61, 0, "Incorrect time value. Skipped"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so a message from an earlier case can't satisfy this one.
        TraceCapture trace;
        Magn::RawSample s;
        const std::string r = Bcd(0, c.day, c.hour, c.minute);
        EXPECT_EQ(g->ParseRecord(r.data(), static_cast<int>(r.size()), 1, s), c.result) << c.day;
        EXPECT_NE(trace.text.find(c.trace), std::string::npos) << trace.text;
        if (c.result && c.day == 70) {
            // 732 hours, 34 minutes and 56.78 seconds make 2637296780 ms. That is past the signed
            // 32-bit limit of 2147483647 but fits an unsigned int.
            EXPECT_EQ(s.time, ((30u * 24 + 12) * 3600u + 34u * 60u + 56u) * 1000u + 780u);
        }
    }
    // ASCII time: the same check
    Magn::RawSample s;
    // Day 41 is one day after the start day and so within range, which leaves hour 25 as the
    // reason for the refusal.
    const std::string r = Ascii("041 25:00:00.00  ");
    EXPECT_EQ(g->ParseRecord(r.data(), static_cast<int>(r.size()), 0, s), 0);
}

TEST(DirectPortRecord, ACutOrRandomRecordIsNeverReadPast)
{
    auto g = TwoRows();
    const std::string records[] = {Ascii(), Bcd(0), Bcd(0x33)};
    for (int kind = 0; kind < 3; ++kind) {
        // Runs through each proper prefix, up to the record that lacks just its last byte; even an
        // ASCII record short of one trailing space must be refused.
        for (size_t n = 1; n < records[kind].size(); ++n) {
            // a copy of exactly n bytes on the heap: a read past it is caught
            // by the sanitizers, and the decoder must refuse it anyway
            std::unique_ptr<char[]> cut(new char[n]);
            std::memcpy(cut.get(), records[kind].data(), n);
            Magn::RawSample s;
            EXPECT_EQ(g->ParseRecord(cut.get(), static_cast<int>(n), kind, s), 0) << kind << " " << n;
        }
    }
    // The fixed seed gives the same records on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        // Lengths run from 0 to 47: past the 19 bytes of a BCD record, but always short of the 48
        // of an ASCII one.
        std::string r(rng() % 48, '\0');
        for (char& ch : r)
            ch = static_cast<char>(rng() % 4 ? '0' + rng() % 10 : rng() % 256);
        // About half the records get the prefix, so that the decoder goes on into the fields
        // instead of stopping at the first byte.
        if (!r.empty() && rng() % 2)
            r[0] = '$';
        Magn::RawSample s;
        const int result = g->ParseRecord(r.data(), static_cast<int>(r.size()), static_cast<int>(rng() % 3), s);
        // Random bytes may happen to form a good record, so no exact result is expected, only one
        // that isn't negative and no more than four values.
        EXPECT_GE(result, 0);
        EXPECT_LE(s.values.size(), 4u);
    }
}

TEST(DirectPortCommands, ConfigurationSequenceWithEchoes)
{
    EchoingMag mag(9);
    ASSERT_TRUE(mag.port);
    auto g = TwoRows();
    g->SetPorts(nullptr, mag.port, nullptr, nullptr);
    // without running port processing nothing is sent
    {
        TraceCapture trace;
        // The port is already set here, so the refusal comes from processing not having been
        // started.
        EXPECT_EQ(g->SendCommand("F00"), 0);
        EXPECT_NE(trace.text.find("Port processing was not started"), std::string::npos);
    }
    g->StartPortProcessing();
    TraceCapture trace;
    ASSERT_EQ(g->ConfigureMagnetometer(), 1) << trace.text;
    EXPECT_EQ(g->m_magReady, 1);
    const std::vector<std::string> want = {"F00",       "C0010",     "A1000",     "A0100",     "A1001",
                                           "A0101",     "OJ0000000", "OJ0000001", "OJ1111101", "J0"};
    EXPECT_EQ(mag.Commands(), want);
    EXPECT_NE(trace.text.find("----- Start magnetometer configuration ------- \n"), std::string::npos);
    EXPECT_NE(trace.text.find("Disable julain clock:\n"), std::string::npos);
    EXPECT_NE(trace.text.find("Sending command: OJ1111101\n"), std::string::npos);

    // the Julian clock on: enabled with the time row
    g->m_julianClock = 1;
    g->m_samplingInterval = 100;
    ASSERT_EQ(g->ConfigureMagnetometer(), 1);
    // The list keeps growing over both runs. The first left ten commands at 0 to 9, so the second
    // begins at index 10.
    const std::vector<std::string> again = mag.Commands();
    EXPECT_EQ(again[10], "F00");
    // The interval goes out as four digits: 100 gives C0100 here.
    EXPECT_EQ(again[11], "C0100");
    EXPECT_EQ(again.back(), "J101");
}

TEST(DirectPortCommands, AnEchoThatNeverComesEndsTheConfiguration)
{
    EchoingMag mag(9);
    ASSERT_TRUE(mag.port);
    mag.echo = false;
    auto g = TwoRows();
    g->SetPorts(nullptr, mag.port, nullptr, nullptr);
    g->StartPortProcessing();
    // Keeps the wait short. The message shows whole seconds, so 0.3 is reported as 0 sec.
    g->m_echoTimeoutS = 0.3;
    TraceCapture trace;
    EXPECT_EQ(g->ConfigureMagnetometer(), 0);
    EXPECT_EQ(g->m_magReady, 0);
    EXPECT_NE(trace.text.find("Can not get command echo in 0 sec"), std::string::npos) << trace.text;
    EXPECT_NE(trace.text.find("Can not configure MAG. Last command F00\n"), std::string::npos);
    // One entry shows that F00 was neither repeated nor followed by the next command.
    EXPECT_EQ(mag.Commands(), std::vector<std::string>{"F00"});

    // the store without ports refuses while an echo is pending
    Magn& base = *g;
    TraceCapture second;
    // The qualified name bypasses virtual dispatch, so the base class's own SendCommand runs
    // instead of the one in gps_magn.
    EXPECT_EQ(base.Magn::SendCommand("J0"), 0);
    EXPECT_NE(second.text.find("Command can not been sent: previous echo did not arrive."), std::string::npos);
    g->m_echoPending = 0;
    EXPECT_EQ(base.Magn::SendCommand("J0"), 1);
    EXPECT_NE(second.text.find("Sending command: J0\nCommand J0\n"), std::string::npos);

    auto bare = TwoRows();
    TraceCapture third;
    // This object has neither ports nor processing started; the message shows that the missing
    // port is what gets reported.
    EXPECT_EQ(bare->SendCommand("F00"), 0);
    EXPECT_NE(third.text.find("MAG serial port is not available"), std::string::npos);
}

TEST(DirectPortCommands, ClockSettingRestartsWhenTheMinuteTurns)
{
    EchoingMag mag(9);
    ASSERT_TRUE(mag.port);
    auto g = TwoRows();
    g->SetPorts(nullptr, mag.port, nullptr, nullptr);
    g->StartPortProcessing();
    TraceCapture trace;
    // 15 February 2026: day 46
    EXPECT_EQ(g->SetMagTimeFromGps(15, 2, 2026, 10, 20, 30), 0);
    EXPECT_EQ(g->SetMagTimeFromGps(15, 2, 2026, 10, 20, 31), 0);
    // Seconds 30 and minute 20 are already out. The new minute drops that progress and starts
    // again with S00, so three more calls are needed after this one.
    EXPECT_EQ(g->SetMagTimeFromGps(15, 2, 2026, 10, 21, 0), 0); // the minute turned
    EXPECT_NE(trace.text.find("Time setting error. Resetting time now\n"), std::string::npos);
    EXPECT_EQ(g->SetMagTimeFromGps(15, 2, 2026, 10, 21, 1), 0);
    EXPECT_EQ(g->SetMagTimeFromGps(15, 2, 2026, 10, 21, 2), 0);
    EXPECT_EQ(g->SetMagTimeFromGps(15, 2, 2026, 10, 21, 3), 1);
    EXPECT_EQ(g->m_julianDay, 46);
    EXPECT_NE(trace.text.find("Time GPS->MAGN setting: 46 10:20:30\n"), std::string::npos);
    EXPECT_NE(trace.text.find("----- End magnetometer configuration ------- \n"), std::string::npos);
    // the last echo comes in with the next pass
    for (int i = 0; i < 100 && g->m_echoPending; ++i)
        g->RunLoop(20);
    // S30 and M20 belong to the abandoned attempt; the other four are the complete one, with the
    // day padded to three digits.
    EXPECT_EQ(mag.Commands(), (std::vector<std::string>{"S30", "M20", "S00", "M21", "H10", "D046"}));
    // with the clock set nothing more goes out, but the day still follows the
    // fix: 1 March of a leap year
    EXPECT_EQ(g->SetMagTimeFromGps(1, 3, 2024, 10, 21, 4), 1);
    // 31 days of January, 29 of February and 1 of March.
    EXPECT_EQ(g->m_julianDay, 61);
    EXPECT_EQ(mag.Commands().size(), 6u);
}

TEST(DirectPortRawLog, HeaderTablesAndRecords)
{
    struct Clock : IClock
    {
        void Now(TimeStamp& out) override
        {
            out = {};
            out.time = 1781000000; // 2026-06-09, local time as the zone has it
        }
    } clock;
    // Replaces the clock for the whole process, with a pointer to an object local to this test.
    SetPcClock(&clock);
    const auto dir = std::filesystem::temp_directory_path() / ("rawlog" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto g = TwoRows();
    g->m_cable = 12.5;
    // Matches the clock's date: 151 days up to the end of May plus 9.
    g->m_julianDay = 160;
    ASSERT_EQ(g->OpenRawLog(dir.string()), 1);
    const unsigned char record[3] = {1, 2, 3};
    g->LogRawRecord(record, 3);
    const std::string path = g->RawLogPath();
    g->CloseRawLog();
    // Comes before the checks below, because a failed ASSERT leaves the body at once and the
    // pointer would outlive the local clock.
    SetPcClock(nullptr);

    const std::string name = std::filesystem::path(path).filename().string();
    EXPECT_EQ(name.rfind("MAG06_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 7), "__0.dat");
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);
    // 91 bytes: a 64-byte header, four 4-byte channel codes, two more 4-byte fields, the second
    // being the record's length, and the 3 record bytes.
    ASSERT_EQ(bytes.size(), 64u + 4 * 4 + 4 + 4 + 3);
    EXPECT_EQ(bytes.substr(0, 4), "MAGN");
    int v[4];
    // Copied out, not read through a cast pointer, since the characters of a string needn't be
    // aligned for an int.
    std::memcpy(v, bytes.data() + 4, sizeof v);
    EXPECT_EQ(v[0], 2);   // rows
    EXPECT_EQ(v[1], 2);   // channels
    EXPECT_EQ(v[2], 1);   // time row
    EXPECT_EQ(v[3], 160); // Julian day
    double cable = 0;
    // The cable value fills the last eight bytes of the header, 56 to 63.
    std::memcpy(&cable, bytes.data() + 56, sizeof cable);
    EXPECT_EQ(cable, 12.5);
    int codes[4];
    std::memcpy(codes, bytes.data() + 64, sizeof codes);
    EXPECT_EQ(codes[0], Magn::CODE_PLAIN);
    // Codes are stored row by row with two channels each, so row 1, channel 0 is at 1 * 2 + 0 = 2.
    EXPECT_EQ(codes[2], Magn::CODE_BIPOLAR);
    // The length 7 must be given, because the literal contains zero bytes and would otherwise end
    // after the first one. The four bytes in front are the count 3, low byte first.
    EXPECT_EQ(bytes.substr(bytes.size() - 7), std::string("\x03\0\0\0\x01\x02\x03", 7));
}
