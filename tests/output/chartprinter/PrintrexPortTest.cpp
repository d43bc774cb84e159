/*
 * Runs the printer protocol against a simulated parallel port and checks the exact register
 * writes, strobed bytes and time-outs. A bitmap goes through the printer to the port, and the
 * bytes logged there are decoded and compared dot by dot with the bitmap. The fixture installs the
 * port and a clock that moves with each status read, so both must be in place before a printer
 * opens its port. Thermal rows are sent within the call, while Epson lines leave on a print
 * thread, so those tests wait in real time for bytes or free lines.
 */
#include "ChartStreamDecoder.h"
#include "output/chartprinter/ParallelPortPins.h"
#include "output/chartprinter/PrintTimeout.h"
#include "output/chartprinter/Printrex.h"
#include "output/chartprinter/RasterDraw.h"
#include "platform/ParallelPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Bit 0x80 is set while the printer is not busy, 0x10 while it is selected and 0x20 at paper end,
// so 0xB0 is 0x80 + 0x20 + 0x10.
constexpr std::uint8_t kReady = 0x90;     // not busy, selected, paper in
constexpr std::uint8_t kBusy = 0x10;      // selected but busy
constexpr std::uint8_t kOffline = 0x80;   // not busy, not selected
constexpr std::uint8_t kPaperOut = 0xB0;  // not busy, selected, paper end

// Ticks move only when the protocol reads the status register or sleeps, so
// every time-out is counted in status reads.
class StepClock : public IPrintClock
{
public:
    std::uint64_t TickMs() override { return now.load(); }
    void SleepMs(unsigned ms) override { now += ms; }
    // Atomic because the print thread can move the clock while the test reads it. The large start
    // value leaves room to step back without passing zero.
    std::atomic<std::uint64_t> now{5000000};
};

class PrintrexPort : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Hands out the same simulated port on each open, so its log spans repeated
        // initialisations. The base address is recorded even when the open is made to fail.
        SetParallelPortOpener([this](int base) -> std::shared_ptr<IParallelPort> {
            opened = base;
            return portOpens ? sim : nullptr;
        });
        SetPrintClock(&clock);
        sim->SetStatus(kReady);
        // Time moves before the test's own hook runs. With an Epson model the hook can be called
        // on the print thread.
        sim->SetStatusReadHook([this] {
            ++clock.now;
            if (onStatusRead)
                onStatusRead();
        });
        // Stands for a printer that was initialised before; the test of the first initialisation
        // sets it back to 0.
        g_nPrinterInitCount = 1;
    }
    void TearDown() override
    {
        // The opener and the clock refer to this fixture, so both are withdrawn before it is
        // destroyed. The pin table and the port in use are global too and would carry over into
        // the next test.
        SetParallelPortOpener(nullptr);
        SetPrintClock(nullptr);
        SetupParallelPortPins(0);
        SetPrinterPortInUse(0);
    }

    // A printer plotting on the simulated port with the log emptied.
    void Open(CPrintrex& p, int model)
    {
        p.SetModel(model);
        p.BeginPlotting();
        // A failed assertion here leaves only this helper, not the calling test. Plotting must
        // have begun by now, because that is what puts the port in use.
        ASSERT_EQ(p.InitPrinterPort(), 0);
        sim->ClearLog();
    }

    static bool WaitFor(const std::function<bool()>& done)
    {
        // Waits in real time, up to 2000 * 5 ms = 10 seconds, independent of the simulated clock.
        for (int i = 0; i < 2000; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Members of the fixture outlive the printers that the test bodies create as locals, so a
    // printer can still use the port and clock while it is destroyed.
    std::shared_ptr<CSimParallelPort> sim = std::make_shared<CSimParallelPort>();
    StepClock clock;
    std::function<void()> onStatusRead;
    bool portOpens = true;
    int opened = -1;
};

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values)
{
    return std::vector<std::uint8_t>(values.begin(), values.end());
}

// A test chart: a diagonal, a frame and some text.
std::vector<std::uint8_t> ChartRows(int stride, int rows)
{
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(stride) * rows, 0);
    // The diagonal makes the rows differ, so a swapped or missing row shows. The upright at column
    // 5 would move to column 2 if the bits of a byte were reversed.
    DrawRasterLine(bits.data(), stride, 0, 0, stride * 8 - 1, rows - 1);
    DrawRasterLine(bits.data(), stride, 5, 0, 5, rows - 1);
    int y = 2;
    DrawRasterText8(bits.data(), stride, rows, "12:00 Mag 48213.5", 20, y);
    return bits;
}

void ExpectImageMatches(const DecodedChart& chart, int firstRow, const std::vector<std::uint8_t>& bits, int stride,
                        int rows)
{
    const QImage img = chart.ToImage();
    ASSERT_GE(img.height(), firstRow + rows);
    ASSERT_GE(img.width(), stride * 8);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < stride * 8; ++x) {
            // The highest bit is the leftmost dot: column 10 is byte 1, shifted right by 5.
            const bool dot = (bits[y * stride + x / 8] >> (7 - x % 8)) & 1;
            ASSERT_EQ(img.pixel(x, firstRow + y) == qRgb(0, 0, 0), dot) << x << "," << y;
        }
}

} // namespace

TEST(PrintTimeout, ExpiresOnlyWhenMoreThanTheRequestedTimeHasPassed)
{
    StepClock clock;
    SetPrintClock(&clock);
    PrintTimeout t;
    PrintTimeoutStart(t, 1000);
    clock.now += 1000;
    EXPECT_EQ(PrintTimeoutExpired(t), 0);
    clock.now += 1;
    EXPECT_EQ(PrintTimeoutExpired(t), 1);
    EXPECT_EQ(t.elapsed, 1001);
    PrintTimeoutStart(t, 1000);
    // The clock now stands before the start of the wait. Treating that as expired keeps a wait
    // from hanging when the counter jumps back.
    clock.now -= 5;
    EXPECT_EQ(PrintTimeoutExpired(t), 1) << "a counter that went back ends the wait";
    SetPrintClock(nullptr);
}

TEST_F(PrintrexPort, PinTableFollowsTheBaseAndThePortInUseFollowsPlotting)
{
    // Control pins use the base plus 2 and status pins the base plus 1: 0x3BC gives 0x3BE and
    // 0x3BD. The table is indexed by pin number less one.
    SetupParallelPortPins(0x3BC);
    for (int pin : {1, 16})
        EXPECT_EQ(g_ParallelPortPins[pin - 1].reg, 0x3BE) << pin;
    for (int pin : {10, 11, 12, 13, 15})
        EXPECT_EQ(g_ParallelPortPins[pin - 1].reg, 0x3BD) << pin;
    EXPECT_EQ(GetParallelPortPinBase(), 0x3BC);

    SetPrinterPortInUse(0);
    CPrintrex p;
    p.m_nPortAddress = 0x278;
    EXPECT_EQ(GetPrinterPortHandle(), 0);
    p.BeginPlotting();
    EXPECT_EQ(GetPrinterPortHandle(), 0x278);
    EXPECT_EQ(p.InitPrinterPort(), 0);
    EXPECT_EQ(opened, 0x278);
    p.StopPlotting();
    EXPECT_EQ(GetPrinterPortHandle(), 0);
}

TEST_F(PrintrexPort, PinsDriveAndReadTheirRegisterBits)
{
    CPrintrex p;
    Open(p, 0);
    // Sending a byte leaves both output registers in a known state, which the expected writes
    // below start from.
    p.SendByte(0x00); // data 0; control 0x14: initialize high, interrupt enable
    using W = CSimParallelPort::Write;
    // The steps build on each other: pin 9 writes 0x81 because pin 2 is still high from the step
    // before. A pin that can't be driven returns 0 and writes nothing.
    struct Step
    {
        int pin, level, result;
        std::vector<W> writes;
    } steps[] = {
        {16, 0, 1, {{2, 0x10}}}, // interrupt enable stays on in every control byte
        {1, 0, 1, {{2, 0x11}}},  // strobe is inverted: level 0 sets the bit
        {1, 1, 1, {{2, 0x10}}},
        {16, 1, 1, {{2, 0x14}}},
        {2, 1, 1, {{0, 0x01}}},
        {9, 1, 1, {{0, 0x81}}},
        {2, 0, 1, {{0, 0x80}}},
        {11, 1, 0, {}}, // input
        {14, 1, 0, {}}, // not connected
        {20, 1, 0, {}}, // ground
        {0, 1, 0, {}},
        {26, 1, 0, {}},
    };
    for (const Step& s : steps) {
        sim->ClearLog();
        EXPECT_EQ(p.WritePin(s.pin, s.level), s.result) << s.pin;
        EXPECT_EQ(sim->Writes(), s.writes) << "pin " << s.pin << " level " << s.level;
    }

    // Four of the five pins' bits are tried alone; for pins 13 and 15 the complement, 0xEF and
    // 0xF7, shows that the other bits don't leak in.
    struct Read
    {
        int pin;
        std::uint8_t status;
        int level;
    } reads[] = {
        {11, 0x80, 1}, {11, 0x00, 0}, {13, 0x10, 1}, {13, 0xEF, 0},
        {12, 0x20, 1}, {10, 0x40, 1}, {15, 0x08, 1}, {15, 0xF7, 0},
    };
    for (const Read& r : reads) {
        sim->SetStatus(r.status);
        EXPECT_EQ(p.ReadPin(r.pin), r.level) << r.pin << " " << int(r.status);
    }
    sim->ClearLog();
    EXPECT_EQ(p.ReadPin(20), 0);
    EXPECT_EQ(sim->StatusReads(), 0);
    EXPECT_TRUE(sim->Writes().empty());
    // Reading the strobe clears its bit before sampling.
    p.WritePin(1, 0);
    sim->ClearLog();
    // Driving the strobe to 0 left the control byte at 0x15, so the single write expected from the
    // read is 0x14.
    p.ReadPin(1);
    EXPECT_EQ(sim->Writes(), (std::vector<W>{{2, 0x14}}));
}

// For model 0 the read that finds the time-out passed is number 2 + 1001 = 1003. With 1002 busy
// reads that one already sees a ready printer and the byte goes out; with 1003 it is still busy
// and the byte is given up. Model 1 behaves the same way around 2000 ms.
TEST_F(PrintrexPort, SendByteWaitsForBusyUpToTheModelsTimeOut)
{
    // Two reads come before the wait starts; each read is one millisecond.
    struct Case
    {
        int model;
        int busyReads;
        int sent;
    } cases[] = {{0, 1002, 1}, {0, 1003, 0}, {1, 2002, 1}, {1, 2003, 0}, {2, 0, 1}};
    for (const Case& c : cases) {
        CPrintrex p;
        Open(p, c.model);
        sim->ScriptStatus({{kBusy, c.busyReads}});
        EXPECT_EQ(p.SendByte(0x5A), c.sent) << c.model << " busy for " << c.busyReads;
        EXPECT_EQ(sim->Strobed(), c.sent ? Bytes({0x5A}) : Bytes({}));
        if (c.sent) {
            using W = CSimParallelPort::Write;
            // The data must be on the lines before the strobe bit is set and cleared again, or the
            // printer could take the old byte.
            EXPECT_EQ(sim->Writes(), (std::vector<W>{{0, 0x5A}, {2, 0x15}, {2, 0x14}}));
        }
    }
}

TEST_F(PrintrexPort, InitialisationResetsThePrinterFromTheSecondTimeOn)
{
    g_nPrinterInitCount = 0;
    CPrintrex p;
    p.BeginPlotting();
    EXPECT_EQ(p.InitPrinterPort(), 0);
    const auto writes = sim->Writes();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0], (CSimParallelPort::Write{2, 0x10})) << "initialize line pulled low";
    EXPECT_EQ(writes[1], (CSimParallelPort::Write{2, 0x14}));
    EXPECT_EQ(sim->Strobed(), Bytes({0x1B, 0x18}));
    sim->ClearLog();
    EXPECT_EQ(p.InitPrinterPort(), 0);
    EXPECT_EQ(sim->Strobed(), Bytes({0x1B, 0x40, 0x1B, 0x18}));

    sim->ClearLog();
    sim->SetStatus(kOffline);
    // The result tells the failures apart: 2 for a printer that is off line, 4 for a port that
    // does not open.
    EXPECT_EQ(p.InitPrinterPort(), 2);
    EXPECT_EQ(p.IsOnline(1), 0);
    portOpens = false;
    EXPECT_EQ(p.InitPrinterPort(), 4);
    EXPECT_EQ(p.IsOnline(1), 0);
    EXPECT_EQ(p.SendByte(1), 0) << "no port, nothing sent";
}

TEST_F(PrintrexPort, OnlineWaitsTwoSecondsForSelectAndPaperEndIsRead)
{
    CPrintrex p;
    Open(p, 0);
    // After the scripted reads the port falls back to its steady status, here ready. As with the
    // busy wait, 2 + 2000 reads may fail and the next one still counts.
    sim->ScriptStatus({{0x80, 2002}});
    EXPECT_EQ(p.IsOnline(0), 1) << "selected on the last read before the time-out";
    sim->ScriptStatus({{0x80, 2003}});
    EXPECT_EQ(p.IsOnline(0), 0);
    sim->SetStatus(kPaperOut);
    EXPECT_EQ(p.IsPaperOut(0), 1);
    sim->SetStatus(kReady);
    EXPECT_EQ(p.IsPaperOut(0), 0);

    // The Epson models answer from the state of the last line unless forced.
    p.SetModel(3);
    p.BeginPlotting();
    // The port now reports off line and paper end, yet the unforced questions must answer from the
    // remembered state without a single status read.
    sim->SetStatus(kOffline | 0x20);
    sim->ClearLog();
    EXPECT_EQ(p.IsOnline(0), 1);
    EXPECT_EQ(p.IsPaperOut(0), 0);
    EXPECT_EQ(sim->StatusReads(), 0);
    EXPECT_EQ(p.IsPaperOut(1), 1);
}

TEST_F(PrintrexPort, ThermalRowsGoOutAsOneRasterCommand)
{
    CPrintrex p;
    Open(p, 0);
    const auto bits = ChartRows(216, 300);
    EXPECT_EQ(p.SendRasterRows(bits.data(), 300), 1);
    const auto sent = sim->Strobed();
    ASSERT_EQ(sent.size(), 4u + 300 * 216);
    // The row count goes low byte first: 300 is 0x012C, sent as 2C 01.
    EXPECT_EQ(std::vector<std::uint8_t>(sent.begin(), sent.begin() + 4), Bytes({0x1B, 0x5A, 0x2C, 0x01}));
    const DecodedChart chart = DecodeChartStream(sent, 216);
    EXPECT_FALSE(chart.truncated);
    EXPECT_EQ(chart.rasterCommands, 1);
    ExpectImageMatches(chart, 0, bits, 216, 300);

    // The command's two count bytes hold at most 65535 rows: more is refused whole.
    sim->ClearLog();
    // The bitmap holds just 300 rows, so the refusal has to come before any row data is read.
    EXPECT_EQ(p.SendRasterRows(bits.data(), 65536), 0);
    EXPECT_TRUE(sim->Strobed().empty());

    // Text lines end with a carriage return on the thermal models.
    sim->ClearLog();
    p.AddEventMark("MARK 7");
    p.SendEventMarks();
    EXPECT_EQ(sim->Strobed(), Bytes({'M', 'A', 'R', 'K', ' ', '7', 0x0D}));
    EXPECT_TRUE(p.GetEventMarks().empty());
}

TEST_F(PrintrexPort, RasterTransferIsAbandonedOnABusyTimeOutOrAStop)
{
    // Header: two status reads per byte; then one before the loop and one per byte.
    CPrintrex p;
    Open(p, 1);
    const auto bits = ChartRows(296, 4);
    // The script covers the four header bytes, the read before the loop and ten raster bytes. Busy
    // status follows, and the transfer ends on the first read more than 1000 ms later, which makes
    // 1001 reads.
    sim->ScriptStatus({{kReady, 8 + 1 + 10}});
    sim->SetStatus(kBusy);
    EXPECT_EQ(p.SendRasterRows(bits.data(), 4), 0);
    EXPECT_EQ(sim->Strobed().size(), 4u + 10);
    EXPECT_EQ(sim->StatusReads(), 8 + 1 + 10 + 1001) << "raster bytes wait 1000 ms whatever the model";

    sim->ClearLog();
    sim->SetStatus(kReady);
    // Stops plotting from inside the transfer, at the 50th status read. A byte takes at least one
    // read, so fewer than 50 can have been strobed.
    onStatusRead = [&] {
        if (sim->StatusReads() == 50)
            p.StopPlotting();
    };
    EXPECT_EQ(p.SendRasterRows(bits.data(), 4), 0);
    EXPECT_LT(sim->Strobed().size(), 50u);
    // The hook refers to the local printer and must be gone before that is destroyed.
    onStatusRead = nullptr;
}

// The last two header bytes are the column count, low byte first: 20 06 is 0x20 + 6 * 256 = 1568
// columns, and three bytes for each make 4704. The event text adds eight bytes before the first
// line.
TEST_F(PrintrexPort, EpsonLinesCarryTheirHeaderDotsAndLineFeed)
{
    struct Case
    {
        int model;
        int rowsPerLine;
        std::vector<std::uint8_t> header;
        std::size_t dataBytes;
    } cases[] = {
        {3, 24, Bytes({0x1B, 0x33, 0x18, 0x1B, 0x2A, 0x21, 0xC0, 0x03}), 2880},
        {2, 8, Bytes({0x1B, 0x33, 0x18, 0x1B, 0x2A, 0x02, 0xC0, 0x03}), 960},
        {5, 24, Bytes({0x1B, 0x33, 0x18, 0x1B, 0x2A, 0x21, 0x20, 0x06}), 4704},
    };
    for (const Case& c : cases) {
        CPrintrex p;
        Open(p, c.model);
        const int stride = CPrintrex::GetModelValues(c.model).bytesPerLine;
        const auto bits = ChartRows(stride, 2 * c.rowsPerLine);
        p.AddEventMark("EVENT 3");
        p.AddRows(bits.data(), stride, 2 * c.rowsPerLine);
        const std::size_t line = c.header.size() + c.dataBytes + 1;
        ASSERT_TRUE(WaitFor([&] { return sim->Strobed().size() >= 8 + 2 * line; })) << c.model;
        const auto sent = sim->Strobed();
        ASSERT_EQ(sent.size(), 8 + 2 * line);
        EXPECT_EQ(std::vector<std::uint8_t>(sent.begin(), sent.begin() + 8), Bytes({'E', 'V', 'E', 'N', 'T', ' ', '3', 0x0A}));
        EXPECT_EQ(std::vector<std::uint8_t>(sent.begin() + 8, sent.begin() + 8 + c.header.size()), c.header);
        EXPECT_EQ(sent[8 + line - 1], 0x0A);
        // The thermal row width passed here has no effect, as the stream contains no raster
        // command.
        const DecodedChart chart = DecodeChartStream(sent, 216);
        EXPECT_EQ(chart.text, std::vector<std::string>{"EVENT 3"});
        EXPECT_EQ(chart.bitImageLines, 2);
        ExpectImageMatches(chart, 0, bits, stride, 2 * c.rowsPerLine);
    }
}

TEST_F(PrintrexPort, EpsonLineIsDroppedWhenPaperIsOutOrThePrinterOffLine)
{
    struct Case
    {
        std::uint8_t status;
        int paperOut;
        int online;
    } cases[] = {{kPaperOut, 1, 1}, {kOffline, 0, 0}};
    for (const Case& c : cases) {
        CPrintrex p;
        Open(p, 2);
        sim->SetStatus(c.status);
        const auto bits = ChartRows(120, 8);
        p.AddRows(bits.data(), 120, 8);
        // All 64 lines being free again shows that the print thread has dealt with the line. Only
        // then do the unforced questions below reflect the status it met.
        ASSERT_TRUE(WaitFor([&] { return p.GetFreeLines() == 64; }));
        EXPECT_EQ(p.IsPaperOut(0), c.paperOut);
        EXPECT_EQ(p.IsOnline(0), c.online);
        EXPECT_TRUE(sim->Strobed().empty());
    }
}

TEST_F(PrintrexPort, EpsonLinesLeftWhenPlottingStopsAreNotStarted)
{
    CPrintrex p;
    Open(p, 2);
    sim->SetStatus(kBusy);
    const auto bits = ChartRows(120, 16);
    p.AddRows(bits.data(), 120, 16);
    // Plotting stops while the port is still busy. Making the port ready first would let the print
    // thread send whole lines.
    p.StopPlotting();
    sim->SetStatus(kReady);
    ASSERT_TRUE(WaitFor([&] { return p.GetFreeLines() == 64; }));
    // A line already started may have sent its header; no second line begins.
    const auto sent = sim->Strobed();
    // Eight bytes are exactly one line header, so any dot data or a second header would exceed the
    // limit.
    EXPECT_LE(sent.size(), 8u);
}

// Calls the protocol in random order under random status bytes. The waits end because status reads
// move the clock, and each result must stay at 1 or below.
TEST_F(PrintrexPort, ProtocolSurvivesRandomStatusBytes)
{
    // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    std::mt19937 rng(29);
    CPrintrex p;
    Open(p, 0);
    // Sized for three rows of the wider thermal model, the most that the random row count below
    // can ask for.
    std::vector<std::uint8_t> rows(296 * 3, 0xA5);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::pair<std::uint8_t, int>> script;
        for (int i = 0; i < 8; ++i)
            script.push_back({static_cast<std::uint8_t>(rng()), static_cast<int>(rng() % 40)});
        sim->ScriptStatus(script);
        sim->SetStatus(static_cast<std::uint8_t>(rng()));
        // Gives -2 to 27, so numbers beyond both ends of the connector's pins are tried as well.
        const int pin = static_cast<int>(rng() % 30) - 2;
        switch (rng() % 7) {
        case 0: EXPECT_LE(p.SendByte(static_cast<std::uint8_t>(rng())), 1); break;
        case 1: EXPECT_LE(p.IsOnline(1), 1); break;
        case 2: EXPECT_LE(p.IsPaperOut(1), 1); break;
        case 3: EXPECT_LE(p.SendRasterRows(rows.data(), static_cast<int>(rng() % 4)), 1); break;
        case 4: EXPECT_LE(p.ReadPin(pin), 1); break;
        case 5: EXPECT_LE(p.WritePin(pin, static_cast<int>(rng() % 2)), 1); break;
        case 6: p.SetModel(static_cast<int>(rng() % 2)); break;
        }
    }
}
