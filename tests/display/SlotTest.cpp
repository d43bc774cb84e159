// Slot scaling, time axis, drawing into images, grid, marks, read-out and records.
#include "ChartTestSupport.h"

#include "output/chartprinter/PrintSlotDesc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(SlotScale, DataRangeRule)
{
    // The limits count only in the fixed cases; the 100 and 0 in the other rows are not compared.
    struct Case
    {
        int fixed, method;
        double before, width, range, limitA, limitB;
    };
    // Unfixed, widths of 1e10 and 1e-10 are still accepted, while 1e11 is refused and the old
    // range stays, or 1.0 if that was 0. Fixed at 100 to 0 and narrowed to 50, method 0 keeps the
    // centre (75 to 25), method 1 the upper limit (100 to 50) and method 2 the lower one (50 to
    // 0).
    const Case cases[] = {
        {0, 0, 10, 50, 50, 100, 0},
        {0, 0, 10, 1e11, 10, 100, 0},
        {0, 0, 0, 1e11, 1.0, 100, 0},
        {0, 0, 10, 1e10, 1e10, 100, 0},
        {0, 0, 10, 1e-10, 1e-10, 100, 0},
        {1, 0, 100, 50, 50, 75, 25},
        {1, 1, 100, 50, 50, 100, 50},
        {1, 2, 100, 50, 50, 50, 0},
    };
    for (const Case& c : cases) {
        CSlotEx s;
        if (c.fixed) {
            s.SetFixedRange(1, 100, 0, c.method);
        } else {
            s.SetDataScale(c.before);
            // A range of 0 is brought in through a record, by saving a default slot and
            // overwriting its stored range.
            if (c.before == 0) { // a stored range of 0
                CSlotEx zero;
                const Bytes b = StoreBytes([&](CArchive& ar) { zero.Serialize(ar); });
                Bytes patched = b;
                const double z = 0;
                // The range is a double that follows the 4-byte version number, so it takes up
                // bytes 4 to 11.
                std::memcpy(patched.data() + 4, &z, 8);
                LoadBytes(patched, [&](CArchive& ar) { s.Serialize(ar); });
            }
        }
        s.SetDataScale(c.width);
        EXPECT_DOUBLE_EQ(s.GetDataRange(), c.range) << c.width << " method " << c.method;
        if (c.fixed) {
            EXPECT_DOUBLE_EQ(s.GetLimitA(), c.limitA) << c.method;
            EXPECT_DOUBLE_EQ(s.GetLimitB(), c.limitB) << c.method;
        }
    }
}

TEST(SlotScale, NumbersFormattedBySize)
{
    // From 1 up to and including 100000 a number has three decimals; larger ones switch to an
    // exponent. 0.5 gets seven decimals, and 5e-7 an exponent with seven.
    const std::pair<double, const char*> cases[] = {
        {123456.0, "1.235E+05"}, {100000.0, "100000.000"}, {1.0, "1.000"}, {0.5, "0.5000000"}, {5e-7, "5.0000000E-07"}};
    for (auto [x, text] : cases)
        EXPECT_EQ(FormatRangeNumber(x), text) << x;

    Chart chart(200, 100);
    chart.strips[0]->SetFixedRange(1, 100, 0, 0);
    // Layout runs before the label is read.
    ASSERT_TRUE(chart.strips[0]->Layout());
    EXPECT_EQ(chart.strips[0]->GetRangeLabel(), "fix:100.000");

    chart.AddTrace(0, 0);
    EXPECT_EQ(chart.strips[0]->GetDescription(), "S1 , Vert Scaling(in s): 100.000 , Hrz Scaling: 100.000, 1 Trace");
    chart.AddTrace(0, 1);
    // The second trace changes the count and also the word, from Trace to Traces.
    EXPECT_EQ(chart.strips[0]->GetDescription(), "S1 , Vert Scaling(in s): 100.000 , Hrz Scaling: 100.000, 2 Traces");
}

TEST(SlotTimeAxis, ScrollsOnlyPastOneSpanAndClearsWhenTimeGoesBack)
{
    Chart chart(1000, 100);
    CSlotEx* s = chart.strips[0];
    ASSERT_TRUE(s->Layout());
    s->SetTimeSpan(100000);

    // The arguments are the window's start, the last time drawn and the newest time, in ms. The
    // newest lies exactly one span after the start, so it lands on the right edge at 1000 and
    // nothing scrolls.
    s->SetTimeState(0, 50000, 100000);
    EXPECT_EQ(s->AdvanceTime(), 0);
    EXPECT_EQ(s->GetNewTimePos(), 1000);

    // One millisecond past the span is enough to scroll, but only by part of the width, so that
    // older data stays in view.
    s->SetTimeState(0, 99000, 100001);
    EXPECT_EQ(s->AdvanceTime(), 1);
    EXPECT_GT(s->GetScrollAmount(), 0);
    EXPECT_LT(s->GetScrollAmount(), 1000);
    EXPECT_LE(s->GetNewTimePos(), 1000);

    // The newest time, 40000, is before the last one drawn, 60000. The scroll amount is then the
    // whole plot width, which leaves nothing of the old picture, and the window starts again at
    // 40000 with position 0.
    s->SetTimeState(50000, 60000, 40000);
    EXPECT_EQ(s->AdvanceTime(), 1);
    EXPECT_EQ(s->GetScrollAmount(), 1000);
    EXPECT_DOUBLE_EQ(s->GetWindowStart(), 40000);
    EXPECT_EQ(s->GetNewTimePos(), 0);
}

TEST(SlotDrawing, HistoryAndNewSamplesReachTheImageAcrossAWrap)
{
    Chart chart(100, 100);
    // Colours are COLORREF values with red in the lowest byte, so 0x0000FF is red.
    chart.AddTrace(0, 0, 0x0000FF); // red
    CSlotEx* s = chart.strips[0];
    s->SetTimeSpan(100000);
    s->SetDataScale(10);
    chart.Push(1000, {5});
    chart.Redraw(); // anchors the window
    chart.Push(2000, {5});
    chart.Redraw(); // centres the trace on 5
    const QColor red(255, 0, 0);
    // With a range of 10 centred on 5 the window is 0 to 10, so the value 5 falls on the middle
    // row of 100.
    EXPECT_EQ(RowsOfColour(s->GetBitmap(), 0, red), std::vector<int>{50});

    // 25 leaves the window 0..10 upwards: up to the top edge, on from the bottom edge to 50.
    chart.Push(11000, {25});
    EXPECT_EQ(chart.DrawNew(), std::vector<int>{1});
    // The window moves by whole ranges, from 0..10 to 20..30, which puts 25 on row 50 again.
    EXPECT_DOUBLE_EQ(chart.strips[0]->GetTrace(0)->GetWindowLow(), 20);
    const int x = s->GetNewTimePos();
    // The window starts at the first sample, 1 s. 11 s is 10 s later, and 100 s fill 100 pixels.
    EXPECT_EQ(x, 10);
    const std::vector<int> column = RowsOfColour(s->GetBitmap(), x, red);
    ASSERT_FALSE(column.empty());
    EXPECT_EQ(column.front(), 0);
    EXPECT_EQ(column.back(), 99);
    EXPECT_NE(std::find(column.begin(), column.end(), 50), column.end());
    // Between the columns the line climbs from 50 to the top.
    EXPECT_FALSE(RowsOfColour(s->GetBitmap(), 5, red).empty());
    // Columns to the right of the newest point stay empty.
    EXPECT_TRUE(RowsOfColour(s->GetBitmap(), 50, red).empty());

    // The screen got the plot at the plot rectangle.
    const WndRect& plot = s->GetPlotRect();
    // The bitmap has its own origin, so a plot position has to be shifted by the plot rectangle's
    // corner to be found on the screen.
    EXPECT_EQ(chart.screen.pixelColor(plot.left + x, plot.top + 50), red);
}

TEST(SlotDrawing, ScrollingMovesTheCurveAndClearsTheStripBeyondIt)
{
    Chart chart(100, 100);
    chart.AddTrace(0, 0, 0x0000FF);
    CSlotEx* s = chart.strips[0];
    s->SetTimeSpan(100000);
    chart.Push(1000, {5});
    chart.Redraw();
    chart.Push(2000, {5});
    chart.Redraw();
    for (int i = 3; i <= 100; ++i) { // a flat line to the right edge
        chart.Push(i * 1000.0, {5});
        chart.DrawNew();
    }
    const QColor red(255, 0, 0);
    // A segment stops short of its end point, which the next one starts from.
    EXPECT_EQ(RowsOfColour(s->GetBitmap(), 98, red), std::vector<int>{50});
    // One second past the span: the image moves left, the new point is drawn at the new position.
    chart.Push(101500, {8});
    // The window began at 1000 and holds 100000 ms, so it ended at 101000; the sample at 101500 is
    // 500 ms beyond it and forces a scroll.
    EXPECT_EQ(chart.DrawNew(), std::vector<int>{1});
    ASSERT_GT(s->GetScrollAmount(), 0);
    const int x = s->GetNewTimePos();
    EXPECT_LT(x, 100);
    // Looks one column before x, because the segment stops short of its end point.
    EXPECT_FALSE(RowsOfColour(s->GetBitmap(), x - 1, red).empty());
    // Runs over the bitmap's real width. Anything red here would be left over from the curve
    // before the image was moved.
    for (int col = x + 1; col < s->GetBitmap().width(); ++col)
        EXPECT_TRUE(RowsOfColour(s->GetBitmap(), col, red).empty()) << col;
    // Column 10 now shows a later piece of the flat line, still on row 50: the scroll shifts the
    // picture sideways only.
    EXPECT_EQ(RowsOfColour(s->GetBitmap(), 10, red), std::vector<int>{50});
}

TEST(SlotDrawing, FirstSamplesAnchorAndNewDataAsksForARedraw)
{
    Chart chart(100, 100);
    chart.AddTrace(0, 0);
    // DrawNew returns one result per slot: 0 asks the caller for a full redraw, 1 means the new
    // samples were drawn.
    chart.Push(1000, {1});
    EXPECT_EQ(chart.DrawNew(), std::vector<int>{0}); // first draw: history anchors, caller redraws
    chart.Push(2000, {1});
    EXPECT_EQ(chart.DrawNew(), std::vector<int>{0}); // restart pending
    chart.Push(3000, {1});
    EXPECT_EQ(chart.DrawNew(), std::vector<int>{1});
}

TEST(SlotDrawing, HeaderWiderThanThreeQuartersIsNotDrawn)
{
    Chart narrow(60, 60);
    narrow.AddTrace(0, 0);
    // Three quarters of a 60 pixel chart are at most 45 pixels, far less than this name needs.
    narrow.strips[0]->SetName("A very long slot name that cannot fit");
    narrow.Push(1000, {1});
    narrow.Redraw();
    narrow.Push(2000, {1});
    narrow.Redraw();
    EXPECT_EQ(narrow.strips[0]->GetLastHeader(), "");

    Chart wide(600, 60);
    wide.AddTrace(0, 0);
    wide.Push(1000, {1});
    wide.Redraw();
    wide.Push(2000, {1});
    wide.Redraw();
    // rfind with position 0 can match only at the very start, so this tests the prefix and leaves
    // the range text after the bracket open.
    EXPECT_EQ(wide.strips[0]->GetLastHeader().rfind("S1  100s [", 0), 0u);
}

TEST(SlotGrid, DataLinesEveryStepAndNoneBelowThreePixels)
{
    Chart chart(100, 200);
    CSlotEx* s = chart.strips[0];
    // The arguments are colour, data step, time step, then the switches for data lines and time
    // lines; only data lines are on.
    s->SetGrid(0x00FF00, 10, 10, 1, 0);
    s->SetDataScale(100);
    chart.Redraw();
    const QColor green(0, 255, 0);
    std::vector<int> expected;
    // 200 pixels for a range of 100 is 2 pixels per unit, so a step of 10 gives a line every 20
    // rows.
    for (int y = 0; y < 200; y += 20)
        expected.push_back(y);
    EXPECT_EQ(RowsOfColour(s->GetBitmap(), 30, green), expected);

    // The same step now covers 200 * 10 / 2000 = 1 pixel. Lines that close would fill the plot, so
    // none are drawn.
    s->SetDataScale(2000);
    chart.Redraw();
    EXPECT_TRUE(RowsOfColour(s->GetBitmap(), 30, green).empty());

    // The range goes back to one that showed lines before, so their absence now is due to the
    // digital mode alone.
    s->SetDataScale(100);
    s->SetDigitalMode(1, 0, 1);
    chart.Redraw();
    EXPECT_TRUE(RowsOfColour(s->GetBitmap(), 30, green).empty());
}

TEST(SlotGrid, TimeLinesFollowTheTimeStep)
{
    Chart chart(100, 50);
    CSlotEx* s = chart.strips[0];
    s->SetTimeSpan(100000);
    s->SetGrid(0x00FF00, 10, 25, 0, 1); // every 25 s: 101 * 25 / 100 = 25 pixels
    chart.Redraw();
    std::vector<int> columns;
    for (int x = 0; x < s->GetBitmap().width(); ++x)
        if (s->GetBitmap().pixelColor(x, 10) == QColor(0, 255, 0))
            columns.push_back(x);
    // The step is cut to whole pixels before it is repeated. Multiples of the exact 25.25 would
    // put the last line at 101 instead of 100.
    EXPECT_EQ(columns, (std::vector<int>{0, 25, 50, 75, 100}));
}

TEST(SlotGrid, ScrollingKeepsGridLinesWhole)
{
    // Data rows and time columns must survive the strip a scroll clears, as a
    // full redraw would show them.
    Chart chart(100, 200);
    CSlotEx* s = chart.strips[0];
    // The window holds 20 s and the samples run to 60 s, so the image scrolls many times over
    // while the loop runs.
    s->SetTimeSpan(20000);
    s->SetGrid(0x00FF00, 10, 5, 1, 1);
    s->SetDataScale(100);
    const QColor green(0, 255, 0);
    chart.Push(1000, {0});
    chart.Redraw();
    for (int t = 2; t <= 60; ++t) {
        chart.Push(t * 1000.0, {0});
        chart.DrawNew();
    }
    const QImage& img = s->GetBitmap();
    // Row 20 is a data line, 10 units at 2 pixels each. The chart has no trace that could cover
    // it, so each pixel that is not green is a gap left by a scroll.
    int gaps = 0;
    for (int x = 0; x < img.width(); ++x)
        gaps += img.pixelColor(x, 20) != green;
    EXPECT_EQ(gaps, 0);
    // Row 10 lies halfway between the data lines at 0 and 20, so green here comes from time lines
    // only. They are about 25 pixels apart, which gives at least four across the plot.
    int timeColumns = 0;
    for (int x = 0; x < img.width(); ++x)
        timeColumns += img.pixelColor(x, 10) == green;
    EXPECT_GE(timeColumns, 4);
}

TEST(SlotMarks, FlagInsideTheWindowDrawsALine)
{
    TestChartContext context;
    // Only F1 falls inside the 100 s window; the second flag lies far behind its end and the third
    // has time 0.
    context.flags = {{"F1", 51000}, {"late", 500000}, {"none", 0}};
    Chart chart(100, 50);
    chart.AddTrace(0, 0);
    chart.strips[0]->SetTimeSpan(100000);
    chart.Push(1000, {1});
    chart.Redraw();
    chart.Push(2000, {1});
    chart.Redraw();
    const QColor blue(0, 0, 255);
    // Window starts at the oldest sample (1 s): 50 s later is pixel 50.
    EXPECT_EQ(RowsOfColour(chart.strips[0]->GetBitmap(), 50, blue).size(), 50u);
    // Counts blue along a single row, so the result is the number of marks: the two flags outside
    // the window must add none.
    int marked = 0;
    for (int x = 0; x < chart.strips[0]->GetBitmap().width(); ++x)
        marked += chart.strips[0]->GetBitmap().pixelColor(x, 45) == blue;
    EXPECT_EQ(marked, 1);
}

TEST(SlotReadout, ValueFormatsAndDigitalDrawing)
{
    Chart chart(200, 100);
    CSlotEx* s = chart.strips[0];
    s->SetDigits(1);
    CTrace* t = chart.AddTrace(0, 0, 0x0000FF);
    t->SetUnits("nT");
    s->SetDigitalMode(1, 0, 1);
    ASSERT_TRUE(s->Layout());
    // The format string is ready only after this call. It takes the decimals from SetDigits, hence
    // the .1 below.
    s->CreateDigitalFont();
    EXPECT_STREQ(s->GetValueFormat(), "%5.1f%s");
    EXPECT_EQ(s->FormatValue(12.34, ""), " 12.3");
    // With one decimal this value would read 0.0, so it is shown with an exponent instead.
    EXPECT_EQ(s->FormatValue(0.000001, "nT"), "1e-06nT");

    chart.Push(1000, {48123.4});
    chart.Redraw();
    chart.Push(2000, {48123.4});
    chart.Redraw();
    // Text edges are smoothed into mixed colours, so the test accepts reddish pixels and asks only
    // for more than 20, whatever font is installed.
    int red = 0;
    const QImage& img = s->GetBitmap();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            red += c.red() > 150 && c.green() < 100;
        }
    EXPECT_GT(red, 20);
}

TEST(SlotReadout, NewDataShowsTheNewValueOfEveryTrace)
{
    Chart chart(200, 100);
    CSlotEx* s = chart.strips[0];
    chart.AddTrace(0, 0, 0x0000FF);
    chart.AddTrace(0, 1, 0x00FF00);
    s->SetDigitalMode(1, 0, 1);
    chart.Push(1000, {1.5, 2.5});
    chart.Redraw();
    chart.Push(2000, {1.5, 2.5});
    chart.Redraw();
    // An independent copy, since the slot goes on drawing into its own bitmap.
    const QImage before = s->GetBitmap().copy();

    chart.Push(3000, {71.5, 82.5});
    EXPECT_EQ(chart.DrawNew(), std::vector<int>{1});
    const QImage live = s->GetBitmap().copy();
    EXPECT_NE(live, before);
    // A full redraw shows the newest values of both traces: the live image is the same.
    chart.Redraw();
    // Comparing with a full redraw catches a trace whose old number was left standing or was only
    // partly painted over.
    EXPECT_EQ(live, s->GetBitmap());
}

TEST(SlotRecord, VersionsLoadAndZeroSpansAreWidened)
{
    auto record = [](int version, double span, int fixed, double a, double b) {
        return StoreBytes([&](CArchive& ar) {
            // Version, data range and time span come first. Version 3 added the digits, the two
            // limits and the fixed flag, version 4 one more number; the count at the end says that
            // no traces follow.
            ar << version << 10.0 << span << std::string("s") << 0 << 1 << 0x7F7F7F << 2;
            if (version >= 3)
                ar << 2 << a << b << fixed;
            if (version >= 4)
                ar << 0;
            ar.WriteCount(0);
        });
    };
    for (int version = 1; version <= 4; ++version) {
        CSlot s;
        ASSERT_EQ(LoadCause(record(version, 20000, 1, 80, 20), s), CArchiveException::none) << version;
        // From version 3 on the range follows from the stored limits, 80 - 20 = 60. Older records
        // have no limits, so the stored 10 applies.
        EXPECT_DOUBLE_EQ(s.GetDataRange(), version >= 3 ? 60 : 10) << version;
        EXPECT_DOUBLE_EQ(s.GetBaseTimeSpan(), 20000);
    }
    for (int version : {0, 5}) {
        CSlot s;
        EXPECT_EQ(LoadCause(record(version, 20000, 0, 0, 0), s), CArchiveException::badSchema) << version;
    }
    CSlot zero;
    // A span of 0 and two equal limits load without an error but are widened, so scaling never has
    // a zero span or range to divide by.
    ASSERT_EQ(LoadCause(record(4, 0, 1, 7, 7), zero), CArchiveException::none);
    EXPECT_GT(zero.GetTimeSpan(), 0);
    EXPECT_GT(zero.GetDataRange(), 0);
    EXPECT_NE(zero.GetLimitA(), zero.GetLimitB());
}

TEST(SlotRecord, SavingWhileTheChartDrawsReadsWholeLimits)
{
    // Drawing moves an unfixed slot's limits with its trace window; a save on
    // the UI thread meanwhile must not read them half-written.
    Chart chart(100, 100);
    chart.AddTrace(0, 0);
    chart.strips[0]->SetTimeSpan(100000);
    // Tells the saving loop when to stop; it is atomic because two threads use it.
    std::atomic<bool> done{false};
    std::thread drawing([&] {
        for (int i = 1; i <= 300; ++i) {
            // The values rise by 37 a sample, so the trace window, and the limits with it, keeps
            // moving during the saves.
            chart.Push(i * 1000.0, {i * 37.0});
            if (i % 8 == 0)
                chart.Redraw();
            else
                chart.DrawNew();
        }
        done = true;
    });
    // Saves for as long as the drawing goes on.
    while (!done.load()) {
        // Runs on the test's own thread while the other one draws; both reach the same limits, so
        // access to them has to be guarded within the chart.
        const Bytes b = StoreBytes([&](CArchive& ar) { chart.wnd.Serialize(ar); });
        EXPECT_FALSE(b.empty());
    }
    // The thread uses chart and done by reference, so it must have ended before they go out of
    // scope.
    drawing.join();
}

TEST(SlotRecord, NumbersThatSizeFormatsAndPensAreBounded)
{
    const Bytes b = StoreBytes([&](CArchive& ar) {
        // pen widths and digits far beyond what the dialogs allow
        ar << 4 << 10.0 << 20000.0 << std::string("s") << 0 << 2000000000 << 0x7F7F7F << 2000000000;
        // The first number is the digits. Loading cuts it to MAX_DIGITS instead of refusing the
        // record.
        ar << 200000000 << 80.0 << 20.0 << 0 << 0;
        ar.WriteCount(0);
    });
    CSlot s;
    ASSERT_EQ(LoadCause(b, s), CArchiveException::none);
    EXPECT_EQ(s.GetDigits(), CSlot::MAX_DIGITS);
    CSlotEx shown(s);
    shown.SetDigitalMode(1, 0, 1);
    shown.CreateDigitalFont();
    // The bounded 100 decimals end up in the format string, which therefore has a limited length
    // even for a damaged record.
    EXPECT_STREQ(shown.GetValueFormat(), "%5.100f%s");

    CSlot negative;
    const Bytes n = StoreBytes([&](CArchive& ar) {
        ar << 4 << 10.0 << 20000.0 << std::string("s") << 0 << 1 << 0x7F7F7F << -5 << -3 << 80.0 << 20.0 << 0 << 0;
        ar.WriteCount(0);
    });
    ASSERT_EQ(LoadCause(n, negative), CArchiveException::none);
    // The stored -3 is raised to 0, since a negative precision has no place in a printf format.
    EXPECT_EQ(negative.GetDigits(), 0);
}

TEST(SlotTimeAxis, AStoredScrollStepScrollsNoFurtherThanThePlot)
{
    Chart chart(1000, 100);
    // A huge step as a stored chart could hold it. The new time is 1 ms past the span, so a scroll
    // is due, and it is limited to the plot's 1000 pixels.
    chart.wnd.SetScrollStep(2000000000);
    CSlotEx* s = chart.strips[0];
    ASSERT_TRUE(s->Layout());
    s->SetTimeSpan(100000);
    s->SetTimeState(0, 99000, 100001);
    EXPECT_EQ(s->AdvanceTime(), 1);
    EXPECT_EQ(s->GetScrollAmount(), 1000);
}

TEST(SlotRecord, SlotExRoundTripsWithItsTracesAndAnOldSlotBecomesASlotEx)
{
    CSlotEx s;
    s.SetName("mag");
    s.SetGrid(0x112233, 5, 30, 1, 1);
    s.SetDigitalMode(1, 1, 1);
    auto* t = new CTrace;
    t->SetChannel(1);
    s.AddTrace(t);
    // WriteObject stores the class along with the data, which lets ReadObject create the right
    // type by itself.
    const Bytes b = StoreBytes([&](CArchive& ar) { ar.WriteObject(&s); });
    CObject* o = nullptr;
    LoadBytes(b, [&](CArchive& ar) { o = ar.ReadObject(); });
    // The caller owns the object that was read. Were it of another class, the cast would give null
    // and the assertion below would end the test.
    std::unique_ptr<CSlotEx> loaded(dynamic_cast<CSlotEx*>(o));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->GetTraceCount(), 1);
    // The trace must point to the slot that was loaded, not to the one that was saved.
    EXPECT_EQ(loaded->GetTrace(0)->GetSlot(), loaded.get());
    // Saving the loaded slot again must give the same bytes, which also covers stored fields that
    // no getter here checks.
    EXPECT_EQ(StoreBytes([&](CArchive& ar) { ar.WriteObject(loaded.get()); }), b);

    CSlot old;
    old.SetName("old");
    old.AddTrace(new CTrace);
    // The conversion takes the traces over and leaves the old slot empty, so no trace belongs to
    // two slots.
    CSlotEx converted(old);
    EXPECT_EQ(converted.GetName(), "old");
    EXPECT_EQ(converted.GetTraceCount(), 1);
    EXPECT_EQ(old.GetTraceCount(), 0);
    // Set to 1 beforehand, so the zeros expected below must have been written by GetGrid.
    COLORREF colour = 1;
    double dataStep = 0;
    double timeStep = 0;
    int dataOn = 1;
    int timeOn = 1;
    converted.GetGrid(&colour, &dataStep, &timeStep, &dataOn, &timeOn);
    EXPECT_EQ(colour, 0u);
    EXPECT_DOUBLE_EQ(timeStep, 50);
    EXPECT_EQ(converted.GetGridPenStyle(), Qt::DotLine);
    EXPECT_EQ(dataOn + timeOn, 0);
}

TEST(SlotPrint, SlotsAndTracesFillTheirRecords)
{
    Chart chart(200, 100, 3);
    chart.AddTrace(0, 0);
    // One record per slot of the chart; each is initialised before its pointer is handed over.
    PrintSlotDesc records[3];
    PrintSlotDesc* pointers[3];
    for (int i = 0; i < 3; ++i) {
        records[i].Init();
        pointers[i] = &records[i];
    }
    // Traces need the device; without one they are left initialised.
    EXPECT_EQ(chart.wnd.FillPrintSlots(pointers), 3);
    EXPECT_STREQ(records[1].name, "S2");
    EXPECT_EQ(records[0].traceCount, 1);
    // The duration is in seconds, whereas the slot's time span is kept in milliseconds.
    EXPECT_DOUBLE_EQ(records[0].duration, 100.0);
    // The trace records are created while the slots are filled and belong to the caller, who has
    // to delete them.
    for (auto& r : records)
        for (int i = 0; i < r.traceCount; ++i)
            delete r.traces[i];
}
