// The real-time serial driver: mapping lines, counter arithmetic, the stand-in
// library's ports on ptys read through the port reader and the driver link, and
// the path without the library.
#include "devices/PtyFixture.h"
#include "devices/links/CommDrvService.h"
#include "devices/DeviceArray.h"
#include "devices/links/Serial.h"
#include "devices/links/SerialBinTrigger.h"
#include "devices/links/SerialClient.h"
#include "devices/SurveyContext.h"
#include "devices/links/WCSCSerial.h"
#include "devices/links/WSCSSerialConnection.h"
#include "platform/DynLib.h"
#include "platform/Paths.h"
#include "platform/SerialPort.h"
#include "platform/ui/UiSeams.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

// The application's context as far as the driver goes: its service.
struct DriverContext : CSurveyContext
{
    CCommDrvService* service = nullptr;
    // Construction installs the object as the program-wide context and destruction clears it, so
    // two of them must not overlap. The service is only pointed to and has to outlive the context.
    explicit DriverContext(CCommDrvService* s) : service(s) { SetSurveyContext(this); }
    ~DriverContext() override { SetSurveyContext(nullptr); }
    CCommDrvService* GetCommDrvService() const override { return service; }
};

TEST(CommDrvMapping, DefaultRecordPrintsAndReadsBack)
{
    const CommDrvPortRecord def;
    const std::string line = FormatCommDrvPortLine(3, def);
    EXPECT_EQ(line, "COM3 0x2001 0 0x3f8 0x4 0 0 0x81 0 0.000");
    CommDrvPortRecord back;
    // The field is moved off its default first, so the comparison below shows that the scanner
    // really wrote it.
    back.fifo = 0;
    int com = 0;
    // The count includes the COM number itself: COM3 and nine values make 10.
    EXPECT_EQ(ScanCommDrvPortLine(line, com, back), 10);
    EXPECT_EQ(com, 3);
    EXPECT_EQ(back, def);
    EXPECT_EQ(CommDrvFifoText(def.fifo), "8");

    // This record moves the fields away from their defaults, with a negative correction and the
    // highest COM number, to catch fields that are swapped or skipped.
    CommDrvPortRecord pci;
    pci.flags = 0x3001;
    pci.subPort = 2;
    pci.baseAddress = 0x135e;
    pci.irq = 0x8018;
    pci.cardNumber = 1;
    pci.cardSegment = 0xffff;
    pci.fifo = 0xC1;
    pci.rawCounter = 1;
    pci.timeCorrection = -12.5;
    EXPECT_EQ(ScanCommDrvPortLine(FormatCommDrvPortLine(256, pci), com, back), 10);
    EXPECT_EQ(com, 256);
    EXPECT_EQ(back, pci);
}

TEST(CommDrvMapping, ParsePortTextTakesLinesOfAtLeastEightFields)
{
    struct Case
    {
        const char* line;
        bool taken;
    };
    const Case cases[] = {
        {"COM4 0x2001 0 0x2f8 0x3 0 0 0x41", true},          // eight: raw counter and correction default
        {"COM5 0x2001 0 0x2f8 0x3 0 0", false},              // seven
        {"COM0 0x2001 0 0x3f8 0x4 0 0 0x81 0 0.000", false}, // outside 1..256
        {"COM257 0x2001 0 0x3f8 0x4 0 0 0x81 0 0.000", false},
        {"COM-3 0x2001 0 0x3f8 0x4 0 0 0x81 0 0.000", false},
        {"COMX 0x2001 0 0x3f8 0x4 0 0 0x81 0 0.000", false},
        {"", false},
    };
    for (const Case& c : cases) {
        // A new service for each line makes the count depend on that line alone.
        CCommDrvService s;
        s.ParsePortText(c.line);
        EXPECT_EQ(s.GetPortCount(), c.taken ? 1 : 0) << c.line;
    }
    CCommDrvService s;
    s.ParsePortText("COM4 0x2001 0 0x2f8 0x3 0 0 0x41");
    // Ports are keyed from 0, so COM4 is found under 3.
    const CommDrvPortRecord& r = s.Ports().at(3);
    EXPECT_EQ(r.baseAddress, 0x2f8);
    EXPECT_EQ(r.fifo, 0x41);
    EXPECT_EQ(r.rawCounter, 0);
    EXPECT_EQ(r.timeCorrection, 0.0);
    // a FIFO value wider than its byte keeps only the byte, the next field stays in place
    s.ParsePortText("COM9 0x2001 0 0x2f8 0x3 0 0 0x1c1 1 2.5");
    EXPECT_EQ(s.Ports().at(8).fifo, 0xC1);
    EXPECT_EQ(s.Ports().at(8).rawCounter, 1);
    std::string text;
    // The first argument is a position in the list, not a port number: 0 is COM4, 1 is COM9, and 2
    // is past the end and returns 0. The short line is written back with its two missing fields
    // filled in.
    EXPECT_EQ(s.GetPortText(0, text), 1);
    EXPECT_EQ(text, "COM4 0x2001 0 0x2f8 0x3 0 0 0x41 0 0.000");
    EXPECT_EQ(s.GetPortText(2, text), 0);
}

TEST(CommDrvMapping, ScannerSurvivesMutatedLines)
{
    // The fixed seed produces the same mutated lines on every run, so a failure can be repeated.
    std::mt19937 rng(15);
    const std::string seed = "COM12 0x3001 0x7 0x135e 0x8018 0x1 0xffff 0xc1 1 -12.500";
    for (int round = 0; round < 3000; ++round) {
        std::string line = seed;
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the length. That is valid for an insertion at the end, but
            // erasing and overwriting need an existing character, hence their checks.
            const size_t at = rng() % (line.size() + 1);
            switch (rng() % 3) {
            case 0: line.insert(at, 1, static_cast<char>(rng() % 256)); break;
            case 1: if (at < line.size()) line.erase(at, 1); break;
            default: if (at < line.size()) line[at] = static_cast<char>(rng() % 256); break;
            }
        }
        // About one line in twenty gets a run of 5000 digits, to try numbers and lines far beyond
        // normal length.
        if (rng() % 20 == 0)
            line.append(5000, '9');
        CommDrvPortRecord r;
        int com = -1;
        const int fields = ScanCommDrvPortLine(line, com, r);
        ASSERT_GE(fields, 0);
        ASSERT_LE(fields, 10);
        // The COM number means something only if at least one field was read; then it has to lie
        // within 1..256 whatever the rest of the line holds.
        if (fields > 0) {
            ASSERT_GE(com, 1);
            ASSERT_LE(com, 256);
        }
    }
}

TEST(CommDrvCodes, BaudParityStopAndDataBits)
{
    // The table is not in step with the index: index 6, which the link tests below pass, becomes
    // driver code 7 (9600), while index 7 becomes 12. Indexes 0 and 13 to 15 have no rate and give
    // 0.
    const int bauds[16] = {0, 2, 3, 4, 5, 6, 7, 12, 8, 9, 9, 10, 11, 0, 0, 0};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(CommDrvBaudCode(i), bauds[i]) << i;
    // The driver numbers odd and even the other way round from the callers.
    EXPECT_EQ(CommDrvParityCode(1), 2); // odd
    EXPECT_EQ(CommDrvParityCode(2), 1); // even
    EXPECT_EQ(CommDrvStopBitsCode(1), 0);
    EXPECT_EQ(CommDrvStopBitsCode(2), 1);
    EXPECT_EQ(CommDrvDataBitsCode(7), 2);
    EXPECT_EQ(CommDrvErrorText(-7), "Invalid port. ");
    EXPECT_EQ(CommDrvErrorText(-52), "TSR not loaded ");
    // A code without a text gives an empty string.
    EXPECT_EQ(CommDrvErrorText(-53), "");
}

TEST(CommDrvTime, CounterWrapsFollowFromTheTimeSinceTheTimeBase)
{
    constexpr std::int64_t kPeriod = 1LL << 32;
    CommDrvTimeBase base;
    base.baseMicros = 13400000000000000LL;
    // Starting five periods up shows that only the distance from counterHigh counts, not the
    // absolute counter time.
    base.counterHigh = 5 * kPeriod;
    // µs after the time base's period start at which a counter is dated
    auto at = [&](std::uint32_t counter, std::int64_t now) {
        // This undoes the conversion: adding epochOffset and dividing by ten gives microseconds
        // again, and taking off the base leaves the distance from counterHigh. A counter of 1000
        // seen at 1500 comes out as 1000.
        return (CommDrvCounterTo100ns(base, counter, base.counterHigh + now, 0, 0.0) + base.epochOffset) / 10 -
               base.baseMicros - base.counterHigh;
    };
    // A wrap is counted as 4294967295 µs, one less than kPeriod, so three wraps are dated 3 µs
    // short of three full periods.
    constexpr std::int64_t kWrap = 4294967295LL;
    // From 4294967000 to 100: 395 µs later (a wrap adds 4294967295), not 71 minutes earlier.
    EXPECT_EQ(at(100u, kPeriod + 150) - at(4294967000u, kPeriod - 200), 395);
    // The time of reading decides which period a counter belongs to. Counter 4294966996 read at
    // 2^32 + 250 is 550 µs old and stays in the first period. Counter 4294967286 read at 5 belongs
    // to the period before and is dated -9. The silent port's 505033704 is what is left of
    // 4800001000 after one period of 2^32.
    struct Case
    {
        const char* what;
        std::uint32_t counter;
        std::int64_t now;
        std::int64_t dated;
    } cases[] = {
        {"in the first period", 1000u, 1500, 1000},
        {"after a wrap", 100u, kPeriod + 200, kWrap + 100},
        // The previous line came at 1000; the next an hour and twenty minutes later.
        {"port silent for longer than a period", 505033704u, 4800001000LL + 10, kWrap + 505033704},
        {"reader started three periods after the time base", 7u, 3 * kPeriod + 50, 3 * kWrap + 7},
        {"FIFO correction back over a wrap", 4294966996u, kPeriod + 250, 4294966996LL},
        {"FIFO correction back before the time base's period", 4294967286u, 5, 4294967286LL - kWrap},
    };
    for (const Case& c : cases)
        EXPECT_EQ(at(c.counter, c.now), c.dated) << c.what;
    // the service correction is subtracted and the port's added, both in ms
    EXPECT_EQ(CommDrvCounterTo100ns(base, 100u, base.counterHigh + 200, 5, 1.5) -
                  CommDrvCounterTo100ns(base, 100u, base.counterHigh + 200, 0, 0.0),
              -35000);
    TimeStamp stamp;
    // 17000000001234567 units of 100 ns are 1700000000 s and 123.4567 ms; the fraction of a
    // millisecond is cut off. Zone and daylight flag are copied from the stamp passed in.
    CommDrv100nsToStamp(17000000001234567LL, TimeStamp{0, 0, -60, 1}, stamp);
    EXPECT_EQ(stamp.time, 1700000000);
    EXPECT_EQ(stamp.millitm, 123);
    EXPECT_EQ(stamp.timezone, -60);
    EXPECT_EQ(stamp.dstflag, 1);
}

// Builds a receive buffer in the driver's layout: one entry of VXD_ENTRY_SIZE bytes for each
// character, with its counter at offset 4, low byte first. The other bytes stay zero.
std::vector<BYTE> Entries(const std::vector<std::uint32_t>& counters)
{
    std::vector<BYTE> e(counters.size() * VXD_ENTRY_SIZE);
    for (size_t i = 0; i < counters.size(); ++i)
        for (int b = 0; b < 4; ++b)
            e[i * VXD_ENTRY_SIZE + 4 + b] = static_cast<BYTE>(counters[i] >> (8 * b));
    return e;
}

std::uint32_t FirstCounter(const std::vector<BYTE>& e)
{
    // The top byte is made unsigned before the shift, since a value of 128 or more shifted by 24
    // does not fit an int.
    return e[4] | e[5] << 8 | e[6] << 16 | static_cast<std::uint32_t>(e[7]) << 24;
}

TEST(CommDrvReader, FifoCorrectionDatesTheFirstCharacterBack)
{
    std::vector<std::uint32_t> c(8, 5000);
    c.push_back(5800);
    auto e = Entries(c);
    CWCSCSerial::CorrectFifo(e.data(), 9, 8);
    // The pause between the FIFO's eight characters and the ninth is 5800 - 5000 = 800. The first
    // character is moved back by 8/9 of it, 711 after rounding down.
    EXPECT_EQ(FirstCounter(e), 5000u - 711u);
    // not one interrupt's worth, or nothing after the FIFO: unchanged
    c[3] = 5001;
    e = Entries(c);
    CWCSCSerial::CorrectFifo(e.data(), 9, 8);
    EXPECT_EQ(FirstCounter(e), 5000u);
    e = Entries(std::vector<std::uint32_t>(8, 5000));
    CWCSCSerial::CorrectFifo(e.data(), 8, 8);
    EXPECT_EQ(FirstCounter(e), 5000u);
    // A FIFO size of 0 leaves the entries as they are.
    CWCSCSerial::CorrectFifo(e.data(), 8, 0);
    EXPECT_EQ(FirstCounter(e), 5000u);
}

TEST(CommDrvReader, RawCounterGoesBeforeTheLineEnd)
{
    auto with = [](std::string line, BYTE delimiter) {
        std::vector<char> v(line.begin(), line.end());
        // The largest 32-bit value gives the longest text, ten digits.
        CWCSCSerial::InsertRawCounter(v, delimiter, 4294967295u);
        return std::string(v.begin(), v.end());
    };
    EXPECT_EQ(with("AB\r\n", '\n'), "AB 4294967295\r\n");
    EXPECT_EQ(with("AB\n", '\n'), "AB 4294967295\n");
    EXPECT_EQ(with("x=1;", ';'), "x=1 4294967295;");
    // A carriage return counts as part of the line end only when the delimiter is a newline. With
    // ';' it is ordinary data, so the counter goes after it.
    EXPECT_EQ(with("x\r;", ';'), "x\r 4294967295;");
}

TEST(CommDrvService, WithoutTheLibraryEveryCallFailsQuietly)
{
    CCommDrvService s;
    std::string text;
    EXPECT_EQ(s.IsReady(), 0);
    // The return value tells whether there is a text: 0 before the first failure, 1 after one.
    EXPECT_EQ(s.GetLastError(text), 0);
    EXPECT_EQ(s.LoadDriver("nosuchdriver.dll"), -1);
    EXPECT_EQ(s.GetLastError(text), 1);
    EXPECT_EQ(text, "Can not load library nosuchdriver.dll");
    EXPECT_EQ(s.IsReady(), 0);
    // The mapping read from the settings is kept for writing back, but no port is a driver port.
    s.ParsePortText("COM3 0x2001 0 0x3f8 0x4 0 0 0x81 0 0.000");
    EXPECT_EQ(s.GetPortCount(), 1);
    CommDrvPortRecord r;
    EXPECT_EQ(s.GetPortRecord(2, &r), -1);
    EXPECT_EQ(s.OpenDriverPort(r, 7, 0, 0, 8), -1);
    s.GetLastError(text);
    EXPECT_EQ(text, "There is no library WCSCVxDn loaded");
    TimeStamp stamp;
    EXPECT_EQ(s.GetTimeStamp(stamp), 0); // no time base yet
}

// ---------------------------------------------------------------- over the stand-in library

// The stand-in library beside the program, with one board port on a pty.
class DriverPort : public ::testing::Test
{
protected:
    // A skip or a failed ASSERT here keeps the test body from running, but TearDown still runs. It
    // therefore has to cope with a context that was never created.
    void SetUp() override
    {
        if (!FileExists(MapLibraryName("cdrvxd32.dll")))
            GTEST_SKIP() << "stand-in driver library not built";
        ASSERT_FALSE(m_pty.slavePath.empty());
        const std::filesystem::path folder = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "varnok-drivers";
        std::filesystem::create_directories(folder);
        // The line offers base 0x2e0, card 0, sub-port 1 on the pty, and m_record is given the
        // same address and sub-port below. The temporary stream closes at the end of the
        // statement, so the file is complete before the driver is loaded.
        std::ofstream(folder / "cdrvxd32.ports") << "# base card sub path\n0x2e0 0 1 " << m_pty.slavePath << "\n";
        ASSERT_EQ(m_service.LoadDriver("cdrvxd32.dll"), 0);
        m_record.baseAddress = 0x2e0;
        m_record.subPort = 1;
        m_context = std::make_unique<DriverContext>(&m_service);
        // The responder answers message boxes without a dialog and may run on another thread than
        // the test, so the list is guarded by a mutex. It also notes which thread asked.
        SetMessageBoxResponder([this](const std::string& text, UINT) {
            std::lock_guard lock(m_boxMutex);
            m_boxes.push_back(text);
            m_boxOnUiThread = IsUiThread();
            return IDOK;
        });
    }
    void TearDown() override
    {
        // The responder captures the fixture, so it has to go before the fixture does.
        SetMessageBoxResponder(nullptr);
        m_context.reset();
    }
    std::vector<std::string> Boxes()
    {
        std::lock_guard lock(m_boxMutex);
        return m_boxes;
    }

    Pty m_pty;
    // Declared ahead of m_context, which points to it, so that it is destroyed later.
    CCommDrvService m_service;
    std::unique_ptr<DriverContext> m_context;
    CommDrvPortRecord m_record;
    std::mutex m_boxMutex;
    std::vector<std::string> m_boxes;
    bool m_boxOnUiThread = false;
};

// The next line a reader of the link gets, with its time.
std::string NextLine(CSerialClient& reader, double& t, bool stamped)
{
    char buf[4096];
    int n = 0;
    // n is kept outside the lambda so that the length of the line is still known after the wait.
    // If the wait runs out, the result is an empty string.
    WaitUntil([&] { return (n = stamped ? reader.ReadLineStamped(buf, &t) : reader.ReadLineTimed(buf, &t)) > 0; });
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Collects what the reader thread delivers. Tests declare it before the reader, so it is destroyed
// after the reader that still holds its address.
struct Delivered
{
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<TimeStamp> stamps;
    // The reader takes a plain function and a user pointer, so the object comes back through user.
    // Line and stamp are stored under one lock and share an index.
    static int Deliver(void* user, const char* bytes, int count, const TimeStamp& stamp)
    {
        auto* d = static_cast<Delivered*>(user);
        std::lock_guard lock(d->mutex);
        d->lines.emplace_back(bytes, static_cast<size_t>(count));
        d->stamps.push_back(stamp);
        return 1;
    }
    size_t Count()
    {
        std::lock_guard lock(mutex);
        return lines.size();
    }
    // The reader thread may append while a test waits: the newest line is read under the lock.
    std::string Last()
    {
        std::lock_guard lock(mutex);
        return lines.empty() ? std::string() : lines.back();
    }
};

TEST_F(DriverPort, ReaderDeliversDelimitedLinesWithRawCounterAndTime)
{
    // Opening comes first because it fills in the driverHandle that Start is given.
    ASSERT_GE(m_service.OpenDriverPort(m_record, 7, 0, 0, 8), 0);
    Delivered out;
    CWCSCSerial reader;
    reader.Start(&m_service, m_record.driverHandle, 7, &out, &Delivered::Deliver, 50, ';', 0x81, 1, 0.0);
    // Taken before the write, so the stamp of the first line can be compared with the PC clock at
    // about that moment.
    TimeStamp before;
    GetPcTime(before);
    m_pty.Write("x=1;y=2;");
    ASSERT_TRUE(WaitUntil([&] { return out.Count() == 2; }));
    // Searching backwards from position 0 matches only at the start, so this is a prefix test. The
    // counter that follows differs from run to run and is checked separately.
    EXPECT_EQ(out.lines[0].rfind("x=1 ", 0), 0u);
    EXPECT_EQ(out.lines[0].back(), ';');
    EXPECT_GT(std::strtoul(out.lines[0].c_str() + 4, nullptr, 10), 0u);
    EXPECT_EQ(out.lines[1].rfind("y=2 ", 0), 0u);
    // dated from the driver's counter on the time base: the PC clock within a second
    EXPECT_NEAR(TimeStampToMs(out.stamps[0]), TimeStampToMs(before), 1000.0);

    // A line that reaches 2048 characters without a delimiter is never delivered.
    m_pty.Write(std::string(2100, 'z'));
    ASSERT_TRUE(WaitUntil([&] { return reader.GetDroppedLines() == 1; }));
    // The first ';' ends whatever is left of the z run, so "ok" starts a line of its own.
    m_pty.Write(";ok;");
    ASSERT_TRUE(WaitUntil([&] { return out.Last().rfind("ok ", 0) == 0; }));
    for (const std::string& l : out.lines)
        EXPECT_LT(l.size(), 2048u);
    reader.StopThread();
    EXPECT_EQ(m_service.CloseDriverPort(m_record), 0);
}

TEST_F(DriverPort, ReaderSurvivesRandomBytes)
{
    ASSERT_GE(m_service.OpenDriverPort(m_record, 7, 0, 0, 8), 0);
    Delivered out;
    CWCSCSerial reader;
    reader.Start(&m_service, m_record.driverHandle, 7, &out, &Delivered::Deliver, 20, '\n', 0xC1, 1, 0.0);
    std::mt19937 rng(120);
    std::string noise;
    // One character in four may be any byte, the others are a, b or c. A newline thus turns up
    // about once in 1024 characters, some 39 times in 40000, which mixes short lines with overlong
    // ones.
    for (int i = 0; i < 40000; ++i)
        noise.push_back(static_cast<char>(rng() % 4 == 0 ? rng() % 256 : 'a' + rng() % 3));
    // long runs without a delimiter too
    noise.insert(10000, std::string(5000, 'q'));
    m_pty.Write(noise);
    // A flush after an overlong line may take what follows it: repeat the last line.
    ASSERT_TRUE(WaitUntil([&] {
        m_pty.Write("\nend\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard lock(out.mutex);
        return !out.lines.empty() && out.lines.back().rfind("end ", 0) == 0;
    }, 10000));
    std::lock_guard lock(out.mutex);
    for (const std::string& l : out.lines) {
        // The extra 11 are the space and up to ten digits of the raw counter.
        EXPECT_LE(l.size(), static_cast<size_t>(CWCSCSerial::LINE_SIZE) + 11);
        EXPECT_EQ(l.back(), '\n');
    }
    reader.StopThread();
    m_service.CloseDriverPort(m_record);
}

TEST_F(DriverPort, RecordReaderAppendsTheRawCounterAsFourBytes)
{
    ASSERT_GE(m_service.OpenDriverPort(m_record, 7, 0, 0, 8), 0);
    Delivered out;
    CWCSCSerial reader;
    // With a record length set, records are cut by count and the delimiter passed to Start is 0.
    // The length is set before the thread starts.
    reader.SetRecordLength(15);
    reader.Start(&m_service, m_record.driverHandle, 7, &out, &Delivered::Deliver, 50, 0, 0x01, 1, 0.0);
    // 25 characters make one record of 15 and leave 10 waiting; the five written next complete the
    // second record. Each is delivered with 19 bytes, 15 of data and 4 of counter.
    m_pty.Write("ABCDEFGHIJKLMNO" "abcdefghij");
    ASSERT_TRUE(WaitUntil([&] { return out.Count() == 1; }));
    m_pty.Write("klmno");
    ASSERT_TRUE(WaitUntil([&] { return out.Count() == 2; }));
    EXPECT_EQ(out.lines[0].size(), 19u);
    EXPECT_EQ(out.lines[0].substr(0, 15), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(out.lines[1].substr(0, 15), "abcdefghijklmno");
    reader.StopThread();
    m_service.CloseDriverPort(m_record);
}

TEST_F(DriverPort, LineDatedBeforeThePreviousOneByTheFifoCorrectionIsNotAWrap)
{
    ASSERT_GE(m_service.OpenDriverPort(m_record, 7, 0, 0, 8), 0);
    // Both writes wait in the driver, so the reader gets them in one packet:
    // "y" arrived with "x;", and the correction for a one-character FIFO dates
    // it half the pause back, before the line "x;".
    const int handle = m_record.driverHandle;
    m_pty.Write("x;y");
    // Each character takes a whole entry in the driver's buffer, so "x;y" is three entries.
    // Waiting for them fixes the arrival order before the pause begins.
    ASSERT_TRUE(WaitUntil([&] { return m_service.BytesInRcvBuf(handle) == 3 * VXD_ENTRY_SIZE; }));
    // The pause gives the correction something to work on: half of 40 ms moves "y" about 20 ms
    // back, ahead of "x;", which arrived together with it.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    m_pty.Write("z;");
    ASSERT_TRUE(WaitUntil([&] { return m_service.BytesInRcvBuf(handle) == 5 * VXD_ENTRY_SIZE; }));
    Delivered out;
    CWCSCSerial reader;
    reader.Start(&m_service, handle, 7, &out, &Delivered::Deliver, 50, ';', 0x01, 0, 0.0);
    ASSERT_TRUE(WaitUntil([&] { return out.Count() == 2; }));
    reader.StopThread();
    EXPECT_EQ(out.lines[1], "yz;");
    const double first = TimeStampToMs(out.stamps[0]);
    const double second = TimeStampToMs(out.stamps[1]);
    EXPECT_LT(second, first);
    EXPECT_GT(second, first - 1000.0); // not 71.6 minutes later
    m_service.CloseDriverPort(m_record);
}

TEST_F(DriverPort, TriggeredLinkKeepsItsRecordsWholeWithTheRawCounter)
{
    CommDrvPortRecord mapped = m_record;
    mapped.rawCounter = 1;
    ASSERT_EQ(m_service.SetPortRecord(42, &mapped), 0); // COM43
    CManualTimerClock timerClock;
    CSerialBinTrigger link;
    link.SetTimerClock(&timerClock);
    link.SetTrigger(6, 42, "T", 1, 1000, 15, 0);
    // The options are set before Init and Open, while no reader is running yet.
    link.SetDriverOptions('\n', 50);
    ASSERT_EQ(link.Init(6, 42, 0, 0, 8), 1);
    ASSERT_EQ(link.Open(6, 42, 0, 0, 8), 1);
    ASSERT_EQ(link.IsDriverActive(), 1);
    ASSERT_EQ(link.StartTimer(), 1);
    // the data, the delay from the trigger, the raw counter of the first character
    EXPECT_EQ(link.GetRecordLength(), 23);
    CSerialClient reader;
    ASSERT_EQ(reader.AttachToLink(&link, 1, 64, -1), 1);
    // The test ticks the link by hand, and each tick sends one "T".
    link.OnTimerTick();
    link.OnTimerTick();
    EXPECT_EQ(m_pty.Read(2, 2000), "TT");
    // Microseconds cut to 32 bits, the same form as the driver's counter, so that the two can be
    // subtracted below.
    const auto sent = static_cast<std::uint32_t>(GetMonotonicNs() / 1000);
    m_pty.Write("ABCDEFGHIJKLMNO" "abcdefghijklmno");
    auto le32 = [](const std::string& r, size_t at) {
        std::uint32_t u = 0;
        // Going through unsigned char keeps bytes above 127 from being sign-extended over the
        // higher bits.
        for (size_t b = 0; b < 4; ++b)
            u |= static_cast<std::uint32_t>(static_cast<unsigned char>(r[at + b])) << (8 * b);
        return u;
    };
    for (const char* data : {"ABCDEFGHIJKLMNO", "abcdefghijklmno"}) {
        char buf[128];
        double t = 0;
        int n = 0;
        // A negative result ends the wait too. It becomes an empty string below, and the size
        // check then reports it.
        ASSERT_TRUE(WaitUntil([&] { return (n = reader.ReadLineTimed(buf, &t)) != 0; }));
        const std::string r(buf, static_cast<size_t>(std::max(n, 0)));
        ASSERT_EQ(r.size(), 23u);
        EXPECT_EQ(r.substr(0, 15), data);
        const auto delay = static_cast<std::int32_t>(le32(r, 15)); // ms from the trigger before the write
        EXPECT_GT(delay, -100);
        EXPECT_LT(delay, 5000);
        // The unsigned difference stays right over a counter wrap: 100 minus 4294967000 gives 396.
        // A counter from before the write would give a huge value and fail.
        EXPECT_LT(le32(r, 19) - sent, 5000000u);                  // received after the write
    }
    reader.DetachFromLink();
    link.CloseConnection();
}

TEST_F(DriverPort, LinkWithItsOwnRecordLengthGetsWholeRecords)
{
    ASSERT_EQ(m_service.SetPortRecord(42, &m_record), 0); // COM43
    CWSCSSerialConnection link;
    link.m_recordLength = 19; // as the free-running EM61 MK2 sets it
    link.SetDriverOptions('\n', 50);
    ASSERT_EQ(link.Init(6, 42, 0, 0, 8), 1);
    ASSERT_EQ(link.Open(6, 42, 0, 0, 8), 1);
    ASSERT_EQ(link.IsDriverActive(), 1);
    CSerialClient reader;
    ASSERT_EQ(reader.AttachToLink(&link, 1, 64, -1), 1);
    const std::string a = "ABCDEFGHIJKLMNOPQRS";
    const std::string b = "abcdefghijklmnopqrs";
    // Both records go out in one write of 38 bytes without a line end, so only the record length
    // can separate them. The mapped record has its raw counter off, and each record stays at 19
    // bytes.
    m_pty.Write(a + b);
    for (const std::string& expected : {a, b}) {
        char buf[128];
        double t = 0;
        int n = 0;
        ASSERT_TRUE(WaitUntil([&] { return (n = reader.ReadLineTimed(buf, &t)) != 0; }));
        EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max(n, 0))), expected);
    }
    reader.DetachFromLink();
    link.CloseConnection();
}

TEST_F(DriverPort, ADriverErrorEndsTheReaderWithAMessageOnTheUiThread)
{
    ASSERT_GE(m_service.OpenDriverPort(m_record, 7, 0, 0, 8), 0);
    Delivered out;
    CWCSCSerial reader;
    reader.Start(&m_service, m_record.driverHandle, 7, &out, &Delivered::Deliver, 2000, '\n', 0x81, 0, 0.0);
    // the port goes away under the waiting reader
    m_service.Cleanup(m_record.driverHandle);
    // The reader thread's message has to be shown on the UI thread, which here is the one running
    // the test. Without processing events in this loop the box would never appear.
    ASSERT_TRUE(WaitUntil([&] {
        QCoreApplication::processEvents();
        return !Boxes().empty();
    }));
    // Driver errors are positive constants while the text lookup takes the negative code.
    EXPECT_EQ(Boxes()[0], CommDrvErrorText(-VXD_ERR_PORT_STATE));
    EXPECT_TRUE(m_boxOnUiThread);
    reader.StopThread();
}

TEST_F(DriverPort, MappedComNumberOpensThroughTheDriver)
{
    CommDrvPortRecord mapped = m_record;
    mapped.rawCounter = 1;
    mapped.fifo = 0xC1;
    ASSERT_EQ(m_service.SetPortRecord(40, &mapped), 0); // COM41
    CWSCSSerialConnection link;
    link.SetDriverOptions('\n', 100);
    ASSERT_EQ(link.Open(6, 40, 0, 0, 8), 1);
    EXPECT_EQ(link.IsDriverActive(), 1);
    EXPECT_EQ(link.GetLinkType(), LINK_TYPE_DRIVER);
    CSerialClient reader;
    ASSERT_EQ(reader.AttachToLink(&link, 1, 2100, '\n'), 1);

    m_pty.Write("$GPGGA,1*00\r\n");
    double t = 0;
    const std::string line = NextLine(reader, t, true);
    EXPECT_EQ(line.rfind("$GPGGA,1*00 ", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    TimeStamp now;
    GetPcTime(now);
    EXPECT_NEAR(t, TimeStampToMs(now), 2000.0);

    // A line that nearly fills the reader's buffer still takes its counter whole.
    m_pty.Write(std::string(2046, 'a') + "\r\n");
    const std::string full = NextLine(reader, t, true);
    EXPECT_GT(full.size(), 2048u);
    EXPECT_EQ(full.substr(full.size() - 2), "\r\n");

    // Commands go out through the driver.
    EXPECT_EQ(link.Write("PING\r\n", 6), 6);
    EXPECT_EQ(m_pty.Read(6, 2000), "PING\r\n");
    // The network role is refused while the driver owns the port.
    EXPECT_EQ(link.SetEndpoint("127.0.0.1", "5000", "udp", nullptr), 0);
    link.CloseConnection();
    EXPECT_FALSE(link.IsOpen());
    // closed in the driver: it opens again
    ASSERT_EQ(link.Open(6, 40, 0, 0, 8), 1);
    reader.DetachFromLink();
}

TEST_F(DriverPort, AReaderWaitingForADriverLineWakesWithIt)
{
    CommDrvPortRecord mapped = m_record;
    mapped.rawCounter = 1;
    mapped.fifo = 0xC1;
    ASSERT_EQ(m_service.SetPortRecord(40, &mapped), 0);
    CWSCSSerialConnection link;
    link.SetDriverOptions('\n', 100);
    ASSERT_EQ(link.Open(6, 40, 0, 0, 8), 1);
    CSerialClient reader;
    ASSERT_EQ(reader.AttachToLink(&link, 1, 2100, '\n'), 1);
    // The read wait is a program-wide setting. At 20 seconds, a return within 5 can only come from
    // the arriving line and not from the wait running out.
    SetReadWaitMs(20000);
    std::thread writer([&] {
        // The delay lets the main thread reach its wait before the line is written.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        m_pty.Write("$GPGGA,2*00\r\n");
    });
    const auto t0 = std::chrono::steady_clock::now();
    char buf[2200];
    double t = 0;
    const int n = reader.ReadLineTimed(buf, &t);
    writer.join();
    // Put back before the checks, so that later tests do not inherit the long wait.
    SetReadWaitMs(10);
    EXPECT_GT(n, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    link.CloseConnection();
    reader.DetachFromLink();
}

TEST_F(DriverPort, AStandardRateAfterAnOddOneSetsTheInputRateToo)
{
    const int handle = m_service.OpenPort(m_record);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(m_service.SetPortCharacteristics(handle, 12, 0, 3, 0), 0); // 14400
    ASSERT_EQ(m_service.SetPortCharacteristics(handle, 7, 0, 3, 0), 0);  // 9600
    // The driver's port is still open, and a second descriptor on the same terminal reads the
    // settings it made.
    const int fd = ::open(m_pty.slavePath.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(GetTtyBaudRate(fd), 9600);
    // Input and output rate are separate terminal settings, so a correct output rate alone does
    // not show that the input rate left 14400.
    EXPECT_EQ(GetTtyInputBaudRate(fd), 9600);
    ::close(fd);
}

TEST_F(DriverPort, MappedPortThatDoesNotExistShowsTheDriverText)
{
    CommDrvPortRecord missing;
    // The ports file lists only 0x2e0, so the mapping is accepted but opening the port fails.
    missing.baseAddress = 0x123;
    ASSERT_EQ(m_service.SetPortRecord(41, &missing), 0);
    CWSCSSerialConnection link;
    EXPECT_EQ(link.Open(6, 41, 0, 0, 8), 0);
    // This has to stop the test on a wrong count, as the next line reads the first element.
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0], "Invalid port. ");
}

TEST(CommDrvLink, WithoutTheLibraryAMappedComNumberIsAnOrdinaryPort)
{
    CCommDrvService service;
    EXPECT_EQ(service.LoadDriver("nosuchdriver.dll"), -1);
    // The raw counter is switched on in this mapping, so a line without one shows below that the
    // driver path was not taken.
    service.ParsePortText("COM42 0x2001 0 0x3f8 0x4 0 0 0x81 1 0.000");
    DriverContext context(&service);
    Pty pty;
    // Registration counts from 1 and Open from 0: 42 here and 41 below are the same port.
    RegisterComPortPath(42, pty.slavePath);
    CWSCSSerialConnection link;
    ASSERT_EQ(link.Open(6, 41, 0, 0, 8), 1);
    EXPECT_EQ(link.IsDriverActive(), 0);
    CSerialClient reader;
    ASSERT_EQ(reader.AttachToLink(&link, 1, 256, '\n'), 1);
    pty.Write("plain\n");
    double t = 0;
    EXPECT_EQ(NextLine(reader, t, false), "plain\n"); // no raw counter: not the driver
    reader.DetachFromLink();
    link.CloseConnection();
    RegisterComPortPath(42, "");
}

TEST_F(DriverPort, ProgramWideAccessorsNameComPortsFromOne)
{
    CommDrvPortRecord mapped = m_record;
    mapped.fifo = 0xC1;
    ASSERT_EQ(m_service.SetPortRecord(4, &mapped), 0); // COM5
    CommDrvPortRecord got;
    // The program-wide function counts from 1 and the service from 0, so record 4 is asked for as
    // COM5. Asking for 4 finds nothing and returns 0.
    EXPECT_EQ(GetCommDrvPortRecord(5, got), 1);
    EXPECT_EQ(got, mapped);
    EXPECT_EQ(GetCommDrvPortRecord(4, got), 0);
    // The driver clock stamps once a survey has set its time base.
    CDeviceArray survey;
    TimeStamp stamp;
    EXPECT_EQ(GetCommDrvTimeStamp(stamp), 1);
}

} // namespace
