/*
 * Drives the chart printer against a simulated parallel port and hand-moved clocks, then checks
 * what it computes, what it draws and what it sends. Values reach a trace through a trace set or
 * SetTraceValue, DrawTraces turns them into dots of the current block's bitmap, and PlotStep sends
 * finished rows to the port, where the log can be decoded back into text lines and raster rows.
 * Most fixture tests call these steps from the test thread and set the row counters themselves, so
 * a result depends on no timing. Two tests start the real plotting thread and wait on the steady
 * clock instead.
 */
#include "ChartStreamDecoder.h"
#include "ManualClock.h"
#include "output/chartprinter/ParallelPortPins.h"
#include "output/chartprinter/PrintTimeout.h"
#include "output/chartprinter/Printrex.h"
#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "interpolator/geodesy/CoordinateText.h"
#include "platform/ParallelPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Time that moves only when someone sleeps or the port status is read, so the printer's waits and
// timeouts pass without real delay. The counters are atomic because the printer's threads and the
// test thread both use them.
class StepClock : public IPrintClock
{
public:
    std::uint64_t TickMs() override { return now.load(); }
    void SleepMs(unsigned ms) override
    {
        now += ms;
        if (ms == 1000)
            ++settleSleeps;
    }
    std::atomic<std::uint64_t> now{5000000};
    std::atomic<int> settleSleeps{0}; // the plotting thread's second once its chart has begun
};

// The bitmap packs eight dots to a byte, leftmost in the highest bit: x = 10 is byte 1, bit 5.
// There is no range check, so x must stay below stride * 8 and y below the rows of a block.
bool Dot(const CPrintrex& p, int x, int y)
{
    const int stride = p.GetDerived().stride;
    return (p.GetBitmap()[static_cast<std::size_t>(y) * stride + x / 8] >> (7 - x % 8)) & 1;
}

// The end column and end row are not part of the area.
bool AnyDot(const CPrintrex& p, int x0, int x1, int y0, int y1)
{
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (Dot(p, x, y))
                return true;
    return false;
}

// Dots off the dotted column marks.
bool AnyTraceDot(const CPrintrex& p, int x0, int x1, int y0, int y1)
{
    // Column marks stand at every multiple of the whole dots per centimetre, so those columns are
    // skipped, along with any trace dot on them. Time lines are not skipped; callers choose rows
    // between them.
    const int whole = p.GetDerived().wholeDotsPerCm;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (x % whole != 0 && Dot(p, x, y))
                return true;
    return false;
}

class ChartRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The flag is read when the port is opened, so a test can clear it after SetUp to make
        // opening fail.
        SetParallelPortOpener([this](int) -> std::shared_ptr<IParallelPort> { return portOpens ? sim : nullptr; });
        SetPrintClock(&clock);
        SetPcClock(&pc);
        sim->SetStatus(0x90);
        // Each status poll costs one millisecond of printer time, so a loop waiting for the
        // printer reaches its timeout instead of spinning for good.
        sim->SetStatusReadHook([this] { ++clock.now; });
        g_nPrinterInitCount = 1;
    }
    void TearDown() override
    {
        // The opener and the clocks are global and point into this fixture, so they must be
        // unhooked before it is destroyed. The printers are locals of the test body and are
        // already gone by now.
        SetParallelPortOpener(nullptr);
        SetPrintClock(nullptr);
        SetPcClock(nullptr);
        SetupParallelPortPins(0);
        SetPrinterPortInUse(0);
    }
    // A printer initialised on the simulated port, driven from the test thread.
    void Init(CPrintrex& p, int model, bool separators = false)
    {
        // Model and separator setting come first because initialising uses them; the separator
        // columns, for one, are ready afterwards.
        p.SetModel(model);
        p.m_plotSlotSeparators = separators ? 1 : 0;
        p.BeginPlotting();
        ASSERT_EQ(p.InitPrinter(), 1);
        // Drops the initialisation bytes and the banner, so a test that decodes the log sees just
        // what it sent itself.
        sim->ClearLog();
    }
    // One trace value at a row of the current block.
    static void Draw(CPrintrex& p, int record, double value, double row, double timeMs)
    {
        // DrawTraces draws all traces in one pass, so a test with several sets the values of the
        // others before calling this.
        p.SetTraceValue(record, value, timeMs);
        p.m_rowPos = row;
        ASSERT_EQ(p.DrawTraces(), 1);
        // Marks the rows up to here as drawn, so the next call continues from this row.
        p.m_rowsDrawn = row;
    }

    std::shared_ptr<CSimParallelPort> sim = std::make_shared<CSimParallelPort>();
    StepClock clock;
    ManualClock pc;
    bool portOpens = true;
};

} // namespace

TEST(ChartPrinter, DerivedValuesFollowTheModel)
{
    // The stride is the paper width in bytes: 216 * 8 is the 1728 dots of model 0, or 80.04 dots
    // per cm, with 80 as the whole number. For models 4 and 5 the loaded flag replaces 47.24 by
    // exactly 47.
    struct Case
    {
        int model;
        bool loaded;
        int R, stride, whole;
        double dotsPerCm;
    } cases[] = {
        {0, false, 790, 216, 80, 1728 / 21.59}, {1, false, 790, 296, 80, 2368 / 29.591},
        {2, false, 240, 120, 47, 120 / 2.54},   {3, false, 710, 120, 47, 120 / 2.54},
        {4, false, 240, 196, 47, 120 / 2.54},   {5, false, 720, 196, 47, 120 / 2.54},
        {4, true, 240, 196, 47, 47.0},          {5, true, 720, 196, 47, 47.0},
    };
    for (const Case& c : cases) {
        CPrintrex p;
        p.SetModel(c.model, c.loaded);
        const CPrintrex::Derived d = p.GetDerived();
        EXPECT_EQ(d.rowsPerBlock, c.R) << c.model;
        EXPECT_EQ(d.stride, c.stride) << c.model;
        EXPECT_EQ(d.wholeDotsPerCm, c.whole) << c.model;
        EXPECT_DOUBLE_EQ(d.dotsPerCm, c.dotsPerCm) << c.model << " loaded " << c.loaded;
    }
    CPrintrex p;
    EXPECT_NEAR(p.GetDerived().rowsPerSecond, 11.85, 1e-9);
}

TEST(ChartPrinter, AllocateTraceClampsColumnWidthScaleAndName)
{
    // Column plus width must stay on the chart, 19 columns for model 0 and 17 for model 2. So 17 +
    // 4 keeps its column and is cut to width 2, while column 25 on model 2 moves to 16 to leave
    // room for width 1. The least width is 0.2, names keep four characters, and a fixed range
    // takes its scale from its ends: 300 - 100 = 200.
    struct Case
    {
        int model;
        std::string name;
        double column, scale, width, left, right;
        int fixed;
        double wantColumn, wantWidth, wantScale;
        std::string wantName;
    } cases[] = {
        {2, "Mag", 25, 10, 1, 0, 1, 0, 16, 1, 10, "Mag"},
        {0, "Mag", 15, 10, 4, 0, 1, 0, 15, 4, 10, "Mag"},
        {0, "Mag", 17, 10, 4, 0, 1, 0, 17, 2, 10, "Mag"},
        {0, "Mag", 1, 10, 0.1, 0, 1, 0, 1, 0.2, 10, "Mag"},
        {0, "Mag", 1, 5, 2, 100, 300, 1, 1, 2, 200, "Mag"},
        {0, "Mag", 1, -5, 2, 0, 1, 0, 1, 2, 1.0, "Mag"},
        {0, "Mag", 1, 0, 2, 0, 1, 0, 1, 2, 1.0, "Mag"}, // 0 would divide by zero when drawn
        {0, "Gradient", 1, 1, 1, 0, 1, 0, 1, 1, 1, "Grad"},
    };
    for (const Case& c : cases) {
        CPrintrex p;
        p.SetModel(c.model);
        const int i = p.AllocateTrace(c.name, c.column, c.scale, c.width, c.left, c.right, c.fixed);
        ASSERT_EQ(i, 0);
        const CPrintrex::TraceRecord r = p.GetTrace(i);
        EXPECT_DOUBLE_EQ(r.column, c.wantColumn) << c.column;
        EXPECT_DOUBLE_EQ(r.width, c.wantWidth) << c.column << "+" << c.width;
        EXPECT_DOUBLE_EQ(r.scale, c.wantScale) << c.scale;
        EXPECT_STREQ(r.name, c.wantName.c_str());
    }

    // There are 32 trace slots. An empty name becomes ch and the slot number, a full table answers
    // -1, and a freed slot is handed out again under its old number. Trace sets run out after
    // twelve.
    CPrintrex p;
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(p.AllocateTrace(i == 7 ? "" : "t", 0, 1, 1, 0, 1, 0), i);
    EXPECT_STREQ(p.GetTrace(7).name, "ch7");
    EXPECT_EQ(p.AllocateTrace("x", 0, 1, 1, 0, 1, 0), -1);
    p.FreeTrace(3);
    EXPECT_EQ(p.AllocateTrace("x", 0, 1, 1, 0, 1, 0), 3);
    for (int i = 0; i < 12; ++i)
        ASSERT_NE(p.CreateTraceSet(0), nullptr);
    EXPECT_EQ(p.CreateTraceSet(0), nullptr);
}

TEST(ChartPrinter, TraceSetTakesChannelsAndFormulasAndChecksTheCount)
{
    CPrintrex p;
    p.m_printAnnotations = 1;
    CPrintrexTraceSet* set = p.CreateTraceSet(1);
    // The first argument counts channels from 0, so 1 picks the value 20. Formulas count from 1:
    // [1] is 10 and [3] is 30, which makes the third trace 50.
    set->AddTrace(1, 1, "", 0, 1, 1, 0, 1, 0, 0, "one");
    set->AddTrace(0, 1, "2*[1] + [4]", 0, 1, 1, 0, 1, 0, 1, "form");
    set->AddTrace(0, 1, "2*[1] + [3]", 0, 1, 1, 0, 1, 0, 2, "f2");
    set->AddTrace(0, 1, "((", 0, 1, 1, 0, 1, 0, 3, "bad");
    set->AddTrace(9, 1, "", 0, 1, 1, 0, 1, 0, 4, "far");
    const double values[3] = {10, 20, 30};
    set->AddSample(1000, 3, values);
    const auto traces = set->GetTraces();
    ASSERT_EQ(traces.size(), 5u);
    auto value = [&](int t) { return p.GetTrace(traces[t].record).value; };
    EXPECT_EQ(value(0), 20);
    EXPECT_EQ(value(1), CPrintrex::MISSING_VALUE) << "[4] is past the three channels";
    EXPECT_EQ(value(2), 2 * 10 + 30);
    EXPECT_EQ(value(3), 0) << "an unparsable formula shows its constant";
    EXPECT_EQ(value(4), CPrintrex::MISSING_VALUE);
    EXPECT_EQ(p.GetTrace(traces[0].record).valueTime, 1000);
    EXPECT_EQ(p.GetTracesInUse(), 5);
    // Releasing the set also gives back its trace slots; the pointer must not be used afterwards.
    set->Release();
    EXPECT_EQ(p.GetTracesInUse(), 0);
    EXPECT_EQ(p.GetTraceSetCount(), 0);
}

TEST_F(ChartRender, PlotStepsCarryRowsRestartAndSendAllButTheNewest19)
{
    CPrintrex p;
    Init(p, 0);
    const double rps = 11.85;
    // One block of 790 rows at 11.85 rows per second lasts about 66667 ms.
    const double block = 790 * 1000 / rps;
    const double start = p.m_blockStart;

    // 800 rows in with 775 sent: 15 rows carry over, the step goes on at row 10.
    p.m_rowsSent = 775;
    // Rounded up so that the clock is not a fraction of a millisecond short of the row. The excess
    // is at most 1 ms, about 0.012 row, which the tolerance of 0.02 below allows for.
    pc.ms = static_cast<long long>(std::ceil(start + 800 * 1000 / rps));
    ASSERT_EQ(p.PlotStep(), 1);
    EXPECT_DOUBLE_EQ(p.m_blockStart, start + block);
    EXPECT_NEAR(p.m_rowPos, 10, 0.02);
    EXPECT_EQ(p.m_carried, 14) << "one carried row goes out per step";
    EXPECT_EQ(p.m_carriedSent, 1);

    // A pause longer than a block starts the block at now.
    p.m_carried = 0;
    // Three blocks later there is no sensible row to go on from, so the step begins a new block at
    // the current time instead of moving ahead by one block length.
    pc.ms = static_cast<long long>(p.m_blockStart + 3 * block);
    ASSERT_EQ(p.PlotStep(), 1);
    EXPECT_DOUBLE_EQ(p.m_blockStart, static_cast<double>(pc.ms.load()));
    EXPECT_EQ(p.m_rowsSent, 0);

    // 125.6 with 100 sent sends 6; 119 sends none.
    EXPECT_EQ(p.m_carried, 50) << "the old block's rows stay due";
    // Clears the rows still due and the log, so the counts below come from the current block
    // alone.
    p.m_carried = 0;
    sim->ClearLog();
    const double s = p.m_blockStart;
    p.m_rowsSent = 100;
    pc.ms = static_cast<long long>(std::ceil(s + 119 * 1000 / rps));
    ASSERT_EQ(p.PlotStep(), 1);
    EXPECT_EQ(p.m_rowsSent, 100);
    EXPECT_TRUE(sim->Strobed().empty());
    // Row 125.6 counts as 125 whole rows; less the newest 19 that leaves 106, and 100 are already
    // out. At row 119 the same sum gives exactly 100, so nothing is sent.
    pc.ms = static_cast<long long>(std::ceil(s + 125.6 * 1000 / rps));
    ASSERT_EQ(p.PlotStep(), 1);
    EXPECT_EQ(p.m_rowsSent, 106);
    const DecodedChart chart = DecodeChartStream(sim->Strobed(), 216);
    EXPECT_EQ(chart.rasterCommands, 1);
    EXPECT_EQ(chart.rows.size(), 6u);
}

TEST_F(ChartRender, MovingWindowTracesWrapAndLabelTheNewLevel)
{
    CPrintrex p;
    // Column 2 starts at dot 160 and a width of 2 cm is 160 dots. A scale of 100 across it makes
    // 1.6 dots per unit.
    const int up = p.AllocateTrace("up", 2, 100, 2, 0, 1, 0);
    const int down = p.AllocateTrace("dn", 6, 100, 2, 0, 1, 0);
    Init(p, 0);
    p.SetTraceValue(down, 1000, 1000); // drawn in the same pass
    // The first value of a moving trace goes to the middle, dot 240, so the base becomes 1000 - 50
    // = 950.
    Draw(p, up, 1000, 0, 1000);
    EXPECT_EQ(p.GetTrace(up).prevX, 240);
    EXPECT_DOUBLE_EQ(p.GetTrace(up).base, 950);

    p.SetTraceValue(down, 940, 200000);
    // 1060 is 110 above the base, or 176 dots, past the width of 160. The base rises by one scale
    // to 1050 and the value lands 10 * 1.6 = 16 dots in, at 176.
    Draw(p, up, 1060, 30, 200000);
    // 1060: out at the right edge, in again on row 30 from 160 to 176.
    const CPrintrex::TraceRecord u = p.GetTrace(up);
    EXPECT_EQ(u.prevX, 176);
    EXPECT_DOUBLE_EQ(u.base, 1050);
    EXPECT_TRUE(Dot(p, 320, 30));
    EXPECT_TRUE(Dot(p, 161, 30) && Dot(p, 176, 30));
    EXPECT_FALSE(Dot(p, 178, 30));
    EXPECT_EQ(u.lastLabelTime, 200000);
    EXPECT_TRUE(AnyDot(p, 161, 240, 14, 30)) << "label \" 1060.0\" at x 160 above the row";
    // 940 against base 950: out at the left edge, in from the right to 304.
    const CPrintrex::TraceRecord d = p.GetTrace(down);
    // Column 6 starts at dot 480. 940 lies below the base, which drops by one scale to 850, so the
    // value lands 90 * 1.6 = 144 dots in, at 624.
    const int X0 = static_cast<int>(6 * p.GetDerived().dotsPerCm);
    EXPECT_EQ(d.prevX, X0 + 160 - 16);
    EXPECT_DOUBLE_EQ(d.base, 850);
    EXPECT_TRUE(Dot(p, X0 + 160, 30) && Dot(p, X0 + 144, 30));
    EXPECT_FALSE(Dot(p, X0 + 142, 30));

    // Centring puts the next value in the middle.
    p.CenterAllTraces();
    // Without centring, 5000 would lie dozens of scales above the base; now the base is chosen
    // anew from this value.
    Draw(p, up, 5000, 40, 300000);
    EXPECT_EQ(p.GetTrace(up).prevX, 240);
}

TEST_F(ChartRender, FixedRangeTracesPlaceValuesInsideTheRangeOnly)
{
    CPrintrex p;
    const int fwd = p.AllocateTrace("fwd", 2, 1, 2, 0, 100, 1);
    const int rev = p.AllocateTrace("rev", 6, 1, 2, 100, 0, 1);
    const int flat = p.AllocateTrace("flat", 10, 1, 2, 50, 50, 1);
    Init(p, 0);
    p.SetTraceValue(rev, 25, 1000);
    p.SetTraceValue(flat, 50, 1000);
    Draw(p, fwd, 25, 5, 1000);
    // A quarter of the range is a quarter of the 160 dots: 40.
    EXPECT_EQ(p.GetTrace(fwd).prevX, 160 + 40);
    // A range may run backwards: 25 between 100 and 0 is three quarters of the way, 120 dots.
    EXPECT_EQ(p.GetTrace(rev).prevX, static_cast<int>(6 * p.GetDerived().dotsPerCm) + 120);
    // Equal ends would make the scale zero. The rows checked lie between the time lines at 0 and
    // 79, which would otherwise count as dots.
    EXPECT_FALSE(AnyTraceDot(p, 800, 960, 1, 79)) << "a range with equal ends draws nothing";

    // The range takes in its left end but not its right, so a value of exactly 100 draws no stroke
    // from the point at row 5.
    Draw(p, fwd, 100, 20, 2000);
    EXPECT_FALSE(AnyTraceDot(p, 150, 330, 6, 24)) << "the right end itself lies outside";

    // The missing value on a fine scale stays a sane offset.
    const int fine = p.AllocateTrace("fine", 12, 1, 2, 0, 1e-6, 1);
    // Divided by a range of 1e-6 the missing value becomes far too large for an int, and
    // converting such a double is undefined in C++. The position is therefore held at -1000000.
    Draw(p, fine, CPrintrex::MISSING_VALUE, 30, 3000);
    EXPECT_EQ(p.GetTrace(fine).prevX, -1000000);
}

TEST_F(ChartRender, TwoTracesAtOneColumnLabelOnce)
{
    CPrintrex p;
    const int a = p.AllocateTrace("a", 2, 100, 2, 0, 1, 0);
    const int b = p.AllocateTrace("b", 2, 100, 2, 0, 1, 0);
    Init(p, 0);
    const double t = 1.7e12;
    p.SetTraceValue(b, 1000, t);
    Draw(p, a, 1000, 0, t);
    // Both traces leave their window in the same pass, 1200 against a base of 950, so each has
    // reason to print a label at the same spot. The lower slot prints and the other stays silent,
    // its label time still 0.
    p.SetTraceValue(b, 1200, t + 2000);
    Draw(p, a, 1200, 30, t + 2000);
    EXPECT_EQ(p.GetTrace(a).lastLabelTime, t + 2000);
    EXPECT_EQ(p.GetTrace(b).lastLabelTime, 0);
}

TEST_F(ChartRender, GridTimeLinesLabelsAndSeparators)
{
    // A time line comes every centimetre, ten to a block: 9 * 79 = 711 is the last for model 0 and
    // 9 * 24 = 216 for model 2. Labels start 0.3 column right of the chart: 19.3 * 80 = 1544 and
    // 17.3 * 47 = 813.
    struct Case
    {
        int model;
        int step, last, labelX, font;
    } cases[] = {{0, 79, 711, 1544, 16}, {2, 24, 216, 813, 8}};
    for (const Case& c : cases) {
        CPrintrex p;
        Init(p, c.model);
        const int stride = p.GetDerived().stride;
        for (int row = 0; row < p.RowsPerBlock(); ++row) {
            const bool line = row % c.step == 0 && row <= c.last;
            // Byte 11 holds dots 88 to 95. Its left half falls between column marks on both
            // models, so just a time line can set it.
            EXPECT_EQ(p.GetBitmap()[static_cast<std::size_t>(row) * stride + 11] & 0xF0, line ? 0xF0 : 0) << row;
            if (line) {
                // Room for eight characters, each two dots wider than the font.
                EXPECT_TRUE(AnyDot(p, c.labelX, c.labelX + 8 * (c.font + 2), row, row + c.font)) << row;
                EXPECT_FALSE(AnyDot(p, c.labelX - 10, c.labelX, row + 1, row + c.font)) << row;
            }
        }
        // Column marks: four rows on, four off.
        EXPECT_TRUE(Dot(p, 3 * p.GetDerived().wholeDotsPerCm, 3));
        // Rows 0 to 3 of a mark are set and rows 4 to 7 are blank, so row 3 is the last set one.
        EXPECT_FALSE(Dot(p, 3 * p.GetDerived().wholeDotsPerCm, 5));
    }

    CPrintrex p;
    p.SetPlaybackSpeedFactor(6);
    Init(p, 0);
    EXPECT_TRUE(AnyDot(p, 1544, 1700, 0, 16));
    EXPECT_FALSE(AnyDot(p, 1544, 1700, 79, 95)) << "fast playback labels the first line only";

    CPrintrex s;
    s.AllocateTrace("sep", 2.5, 1, 3, 0, 1, 0);
    Init(s, 0, true);
    // The trace spans 2.5 to 5.5, and its separators go to the whole columns below each end.
    EXPECT_EQ(s.m_separators, (std::vector<std::uint16_t>{2, 5}));
    // Separators are three dots wide around dots 160 and 400. Rows 5 and 6 are in the blank part
    // of the column marks, so these dots can come from the separators alone.
    EXPECT_TRUE(Dot(s, 159, 5) && Dot(s, 160, 5) && Dot(s, 161, 5) && Dot(s, 400, 6));
}

TEST_F(ChartRender, AnnotationsComeEveryIntervalOrOnAChangedMark)
{
    CPrintrex p;
    Init(p, 0);
    p.SetPosition(12.5, 47.25, 0);
    p.m_rowPos = 100;
    // The interval is 8186 ms, and the text prints on that very millisecond.
    p.m_now = p.m_lastAnnotation + 8185;
    EXPECT_EQ(p.DrawPositionText(), 0);
    p.m_now = p.m_lastAnnotation + 8186;
    EXPECT_EQ(p.DrawPositionText(), 1);
    EXPECT_TRUE(AnyDot(p, 880, 1000, 100, 116)) << "\"12.500000 47.250000\" at column 11";

    // A path that never ends is clipped at the paper's edge, not wrapped down the chart.
    p.m_now += 10000;
    p.m_annotationColumn10 = 180;
    ASSERT_EQ(p.DrawPositionText(), 1);
    EXPECT_FALSE(AnyTraceDot(p, 0, 1500, 117, 140));

    p.m_marksOnly = 1;
    p.m_lastMarks = "";
    // However long ago the last text was, elapsed time alone prints nothing in this mode.
    p.m_now += 1e9;
    EXPECT_EQ(p.DrawPositionText(), 0) << "marks only with an unchanged text";
}

// On the narrow models the annotation at its default column would run into
// the time labels: it moves left, whole, and the labels print as they were.
// A text longer than all the room left of them starts at the left edge and is
// cut before them.
TEST_F(ChartRender, AnnotationsLeaveTheTimeLabelsAlone)
{
    struct Case
    {
        int model, format;
        double a;
    } cases[] = {{3, 0, 12.5}, {3, 1, 12.5}, {2, 2, -147.25}, {0, 2, -147.25}, {5, 0, 12.5},
                 {2, 0, 1e80},  {3, 0, 1e80}};
    for (const Case& c : cases) {
        SCOPED_TRACE("model " + std::to_string(c.model) + " format " + std::to_string(c.format));
        CPrintrex p;
        p.m_latLonFormat = c.format;
        Init(p, c.model);
        const CPrintrex::Derived d = p.GetDerived();
        // Everything from here to the paper's edge belongs to the time labels.
        const int labelX = static_cast<int>((d.columns + 0.3) * d.wholeDotsPerCm);
        const int font = c.model == 2 || c.model == 4 ? 8 : 16;
        const int advance = font == 8 ? 10 : 18;
        const int row = static_cast<int>(2 * d.rowsPerCm); // the third time line and its label
        const int right = d.stride * 8;
        ASSERT_TRUE(AnyDot(p, labelX, right, row, row + font));
        // A copy of each dot in the label area, taken before and after the annotation, shows both
        // overprinting and erasing.
        auto labels = [&] {
            std::vector<bool> dots;
            for (int y = row; y < row + font; ++y)
                for (int x = labelX; x < right; ++x)
                    dots.push_back(Dot(p, x, y));
            return dots;
        };
        const std::vector<bool> before = labels();

        p.SetPosition(c.a, -47.25, 0);
        p.m_rowPos = row;
        // Well past the annotation interval, so the text is due now.
        p.m_now = p.m_lastAnnotation + 1e7;
        ASSERT_EQ(p.DrawPositionText(), 1);
        const std::string text = p.PositionText(c.a, -47.25);
        const int whole = static_cast<int>(text.size() - 1) * advance; // without the trailing blank
        EXPECT_TRUE(labels() == before) << "the annotation reached the time labels";
        // The text is there, its first and last characters included; a cut
        // text keeps the glyphs that end left of the labels.
        const int x0 = std::max(0, std::min(11 * d.wholeDotsPerCm, labelX - whole));
        // A cut text keeps whole characters. With 1e80 on model 2 the text is longer than the 813
        // dots available and starts at 0, which leaves 81 characters, 810 dots.
        const int width = std::min(whole, (labelX - x0) / advance * advance);
        EXPECT_TRUE(AnyTraceDot(p, x0, x0 + advance, row, row + font));
        EXPECT_TRUE(AnyTraceDot(p, x0 + width - advance, x0 + width, row, row + font));
        // Starts one row down because a time line runs along the first row.
        EXPECT_FALSE(AnyTraceDot(p, 0, x0, row + 1, row + font));
    }
}

TEST_F(ChartRender, BannerNamesEveryTraceBeforeTheChart)
{
    CPrintrex p;
    // The traces must exist before InitPrinter, which writes the banner naming them. Init is not
    // used here because it would clear that text from the log.
    p.AllocateTrace("Mag1", 2, 50, 3, 0, 1, 0);
    p.AllocateTrace("", 6, 50, 3, 10, 20, 1);
    // A range of 200-digit ends: its line is long but must stay whole, line end included.
    p.AllocateTrace("wide", 8, 1, 3, -1e200, 1e200, 1);
    p.AllocateTrace("next", 12, 50, 3, 0, 1, 0);
    p.SetModel(0);
    p.BeginPlotting();
    ASSERT_EQ(p.InitPrinter(), 1);
    const DecodedChart chart = DecodeChartStream(sim->Strobed(), 216);
    // The bar after each decoded line makes line ends searchable: finding it just before the last
    // trace's name shows that the long line before was ended properly.
    std::string all;
    for (const auto& t : chart.text)
        all += t + "|";
    EXPECT_NE(all.find("TERVANIK"), std::string::npos) << all;
    // A moving trace is listed with its scale and value, a fixed one with its range and both ends;
    // the unnamed trace in slot 1 appears as ch1.
    EXPECT_NE(all.find("Trace Name:Mag1 Origin:2 Width:3 Scale:50.000 Value:0.0"), std::string::npos) << all;
    EXPECT_NE(all.find("Trace Name:ch1 Origin:6 Width:3 Fix. Range:10.000 Min: 10.000 Max: 20.000"),
              std::string::npos)
        << all;
    const std::size_t wide = all.find("Trace Name:wide");
    ASSERT_NE(wide, std::string::npos) << all;
    const std::string wideLine = all.substr(wide, all.find('|', wide) - wide);
    // Three numbers of about 200 digits each put the line well over 400 characters.
    EXPECT_GT(wideLine.size(), 400u);
    EXPECT_EQ(wideLine.substr(wideLine.size() - 4), ".000") << wideLine;
    EXPECT_NE(all.find("|Trace Name:next Origin:12"), std::string::npos) << all;
}

TEST_F(ChartRender, FullEpsonQueueReportsCodeFiveAndStops)
{
    // A printer that never becomes ready: the print thread drains nothing.
    sim->SetStatusReadHook([this] {
        ++clock.now;
        std::this_thread::sleep_for(1ms);
    });
    CPrintrex p;
    // The printer is initialised while it still reports ready; the status changes afterwards, so
    // the rows are what gets stuck.
    Init(p, 2);
    sim->SetStatus(0x10);
    // Setting the counter back queues the same 200 rows again, until the queue is full and the
    // code appears. Four rounds are the most it may take.
    for (int i = 0; i < 4 && p.GetLastReportedCode() == 0; ++i) {
        p.m_rowsSent = 0;
        ASSERT_EQ(p.SendRows(200), 1);
    }
    EXPECT_EQ(p.GetLastReportedCode(), 5);
    EXPECT_EQ(p.m_rowsSent, 200) << "the rows were taken before the queue filled";
    // The print thread still has undelivered rows here; it must end before the printer and the
    // hook it calls go away.
    p.StopPlotting();
}

TEST_F(ChartRender, PlottingThreadSendsRowsAndStops)
{
    CPrintrex p;
    const int t = p.AllocateTrace("m", 2, 100, 2, 0, 1, 0);
    p.SetModel(0);
    ASSERT_EQ(p.StartPlotting(), 1);
    // The chart's time starts when the thread has set up; a busy machine may start it late.
    const auto started = std::chrono::steady_clock::now() + 30s;
    // Clock time added before the thread has set up would not count as chart time, and too few
    // rows would follow. Real time limits the wait, since the printer's own clock runs at its own
    // pace.
    while (clock.settleSleeps.load() == 0 && std::chrono::steady_clock::now() < started)
        std::this_thread::yield();
    ASSERT_GT(clock.settleSleeps.load(), 0);
    // Let the clock run 10 s of chart while values arrive.
    for (int i = 0; i < 100; ++i) {
        // A hundred steps of 100 ms are 10 s, about 118 rows. Less the newest 19 held back, some
        // 99 can be sent, so asking for 50 leaves a wide margin.
        pc.ms += 100;
        p.SetTraceValue(t, 1000 + 10 * std::sin(i / 5.0), static_cast<double>(pc.ms.load()));
        std::this_thread::sleep_for(1ms);
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s; // generous: the machine may be busy
    while (DecodeChartStream(sim->Strobed(), 216).rows.size() < 50 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(p.StopPlotting(), 1);
    EXPECT_EQ(p.IsPlotting(), 0);
    const DecodedChart chart = DecodeChartStream(sim->Strobed(), 216);
    EXPECT_GE(chart.rows.size(), 50u);
    EXPECT_EQ(p.GetLastReportedCode(), 0);
}

TEST_F(ChartRender, WithoutAPortTheThreadReportsCodeFour)
{
    portOpens = false;
    CPrintrex p;
    // Starting succeeds even so, because the port is opened on the new thread; the failure shows
    // later as code 4 and a thread that has ended by itself.
    ASSERT_EQ(p.StartPlotting(), 1);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (p.IsPlotting() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(p.IsPlotting(), 0);
    EXPECT_EQ(p.GetLastReportedCode(), 4);
    // Stopping after the thread has ended by itself still answers 1.
    EXPECT_EQ(p.StopPlotting(), 1);
}

TEST(ChartPrinter, AnnotationPositionFollowsModeAndFormat)
{
    // The degree sign is a single byte supplied by a function, so the expected texts are built
    // from it rather than written out.
    const std::string deg(1, static_cast<char>(GetDegreeCharacter()));
    // Modes 0 and 3 print both coordinates in the chosen format, with the sign on the degrees
    // alone. Mode 2 drops the fraction, so -47.25 becomes -47 and not -48. Mode 5 and format 7
    // give an empty text.
    const struct
    {
        int mode, format;
        std::string text;
    } cases[] = {
        {0, 0, "12.500000 -47.250000 "},
        {0, 1, "12" + deg + "30.000000' -47" + deg + "15.000000' "},
        {3, 2, "12" + deg + "30'0.0000\" -47" + deg + "15'0.0000\" "},
        {2, 1, "12 -47 "},
        {5, 0, ""},
        {1, 7, ""},
    };
    for (const auto& c : cases) {
        CPrintrex p;
        p.m_printMode = c.mode;
        p.m_latLonFormat = c.format;
        EXPECT_EQ(p.PositionText(12.5, -47.25), c.text) << c.mode << "/" << c.format;
    }
}

TEST_F(ChartRender, PlaybackBannerAndClockFollowThePlayedRecord)
{
    CDeviceArray survey;
    survey.m_playback = 1;
    // The survey and the clock source are global settings that refer to locals of this test.
    SetOpenSurvey(&survey);
    const double recordSeconds = 1781000000.0;
    double speed = 3.0;
    // Hands out the played record's time and date as text and its time in seconds; the second
    // function gives the playback speed, which the test changes later through the captured
    // variable.
    SetPlaybackClockSource({[&](std::string& t, std::string& d, double& s) {
                                t = "12:34:56";
                                d = "06/15/26";
                                s = recordSeconds;
                                return 1;
                            },
                            [&] { return speed; }});
    CPrintrex p;
    p.AllocateTrace("Mag1", 2, 50, 3, 0, 1, 0);
    p.SetPlaybackSpeedFactor(4.0); // the survey's 1 / display rate
    p.SetModel(0);
    p.BeginPlotting();
    ASSERT_EQ(p.InitPrinter(), 1);
    const DecodedChart chart = DecodeChartStream(sim->Strobed(), 216);
    std::string all;
    for (const auto& t : chart.text)
        all += t + "|";
    // The banner shows the factor of 4 set above; the playback speed of 3 has taken over by the
    // time InitPrinter returns.
    EXPECT_NE(all.find("PLAYBACK MODE 12:34:56 06/15/26 at data speed 4.00 "), std::string::npos) << all;
    EXPECT_EQ(p.GetPlaybackSpeedFactor(), 3.0) << "the playback window's speed";
    // Data time is the offset plus the factor times the PC time, so 100 ms on the PC are 300 ms of
    // data. The offset is chosen so that the start of the block falls on the played record.
    EXPECT_DOUBLE_EQ(p.GetPlaybackOffset() + 3.0 * p.m_blockStart, recordSeconds * 1000.0);

    // Each step ties data time to the record again; an unknown speed keeps the factor.
    speed = -1;
    p.PlotStep();
    EXPECT_EQ(p.GetPlaybackSpeedFactor(), 3.0);
    EXPECT_DOUBLE_EQ(p.GetPlaybackOffset() + 3.0 * p.m_now, recordSeconds * 1000.0);

    // TearDown does not reset these two, so they are cleared here, before the locals they refer to
    // disappear.
    SetPlaybackClockSource({});
    SetOpenSurvey(nullptr);
}
