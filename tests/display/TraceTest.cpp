// Display formulas, the data window of a trace, extremes and the trace record.
#include "ChartTestSupport.h"

#include "output/chartprinter/PrintSlotDesc.h"

#include <gtest/gtest.h>

// Follows a sample from formula text to plotted position, then covers the trace's extremes, stored
// form and label. A formula is parsed into channels, coefficients and a constant; CTrace computes
// a value from a SampleRecord with them, and InitPosition or DrawSample places it in the data
// window. The tests that draw lay out a chart strip first. The extreme detector runs alone and
// then through DrawSample, where a find reaches the view as a command.
TEST(ChannelFormula, ParsesTermsCoefficientsAndConstant)
{
    struct Case
    {
        const char* text;
        int result;
        std::vector<int> channels;
        std::vector<double> coefficients;
        double constant;
    };
    // Brackets count channels from one, the result from zero, so [3] yields 2. A blank after the
    // sign loses the constant: "+100" gives 100, "+ 100" gives 0. A broken term ends parsing but
    // keeps the terms before it, so "[1][x][2]" returns 1.
    const Case cases[] = {
        {"3.28*[3] + 3.28*[4]", 2, {2, 3}, {3.28, 3.28}, 0},
        {"[1]-[2]+100", 2, {0, 1}, {1, -1}, 100},
        {"[1]-[2]+ 100", 2, {0, 1}, {1, -1}, 0},
        {"-2*[1]-2.5", 1, {0}, {-2}, -2.5},
        {"12.5", 0, {}, {}, 12.5},
        {"[1][x][2]", 1, {0}, {1}, 0},
        {"2[1", -1, {}, {}, 0},
        {"", -1, {}, {}, 0},
        {" \t ", -1, {}, {}, 0},
        {"abc", -1, {}, {}, 0},
        {"inf", -1, {}, {}, 0},
    };
    for (const Case& c : cases) {
        std::vector<int> channels;
        std::vector<double> coefficients;
        double constant = 0;
        EXPECT_EQ(ParseChannelFormula(c.text, channels, coefficients, constant), c.result) << c.text;
        if (c.result < 0)
            continue;
        EXPECT_EQ(channels, c.channels) << c.text;
        EXPECT_EQ(coefficients, c.coefficients) << c.text;
        EXPECT_DOUBLE_EQ(constant, c.constant) << c.text;
    }
}

TEST(ChannelFormula, TermBeyondTheSampleDrawsNothingAndAFailedFormulaPlotsItsConstant)
{
    CTrace t;
    t.SetActive(1);
    SampleRecord r;
    r.Init(2);
    r.values[0] = 3;
    r.values[1] = 4;
    double v = 0;
    t.SetFormula("2*[1]+[2]+1");
    t.SetSingleChannel(0);
    ASSERT_TRUE(t.ComputeValue(r, v));
    EXPECT_DOUBLE_EQ(v, 11);
    t.SetFormula("[1]+[9]");
    // [9] means index 8 in a record of two values and [0] means index -1; either makes the whole
    // value fail.
    EXPECT_FALSE(t.ComputeValue(r, v));
    t.SetFormula("[0]");
    EXPECT_FALSE(t.ComputeValue(r, v));
    t.SetFormula("2[1");
    // A formula that failed to parse still yields a value; its term count of -1 tells it from a
    // plain constant, which has 0 terms.
    ASSERT_TRUE(t.ComputeValue(r, v));
    EXPECT_EQ(t.GetTermCount(), -1);
}

TEST(TraceWindow, WrapsByWholeWindowsAndFixedRangeFollowsTheLimits)
{
    Chart chart(200, 100);
    CTrace* t = chart.AddTrace(0, 0);
    CSlotEx* slot = chart.strips[0];
    ASSERT_TRUE(slot->Layout());
    ASSERT_EQ(slot->GetDataExtent(), 100);
    slot->SetDataScale(10);

    SampleRecord r;
    r.Init(1);
    // InitPosition carries out the pending request, so it must follow it. Recentring at 5 puts the
    // window back to 0..10 before each case.
    auto recentreAt = [&](double v) {
        r.values[0] = v;
        t->RequestRecentre();
        ASSERT_TRUE(t->InitPosition(&r));
        EXPECT_DOUBLE_EQ(t->GetWindowLow(), v - 5);
        EXPECT_EQ(t->GetPosition(), 50);
    };
    QImage img(201, 100, QImage::Format_RGB32);
    QPainter p(&img);
    struct Case
    {
        double value, low, high;
        int position;
    };
    // Extent 100 at scale 10 makes the window 10 units wide, and position is the distance from its
    // low end times 10: -3 in -10..0 gives 70. The edge value -10 ends at the top of -20..-10,
    // position 100.
    for (const Case& c : {Case{25, 20, 30, 50}, Case{-3, -10, 0, 70}, Case{7, 0, 10, 70}, Case{-10, -20, -10, 100}}) {
        recentreAt(5);
        r.values[0] = c.value;
        ASSERT_TRUE(t->DrawSample(&p, &r)) << c.value;
        EXPECT_DOUBLE_EQ(t->GetWindowLow(), c.low) << c.value;
        EXPECT_DOUBLE_EQ(t->GetWindowHigh(), c.high) << c.value;
        EXPECT_EQ(t->GetPosition(), c.position) << c.value;
    }

    slot->SetFixedRange(1, 100, 0, 0);
    t->SetRatio(2);
    r.values[0] = 50;
    ASSERT_TRUE(t->InitPosition(&r));
    // Ratio 2 doubles the span of 100 about its middle, 50.
    EXPECT_DOUBLE_EQ(t->GetWindowLow(), -50);
    EXPECT_DOUBLE_EQ(t->GetWindowHigh(), 150);
    EXPECT_EQ(t->GetPosition(), 50);
    // Limits the other way round turn the axis over.
    slot->SetFixedRange(1, 0, 100, 0);
    t->SetRatio(1);
    r.values[0] = 25;
    ASSERT_TRUE(t->InitPosition(&r));
    EXPECT_EQ(t->GetPosition(), 75);
}

// Both detectors share one setup and see the same rise from 4 to 10, so elapsed time decides: 1000
// is flagged, 20000 is not. The turn shows only at the next sample, so Feed reports the time and
// value of the earlier one.
TEST(PeakDetector, FlagsSteepExtremesAndPassesOverSlowOnes)
{
    double time = 0;
    double value = 0;
    PeakDetector steep;
    steep.Setup(5, 10);
    EXPECT_EQ(steep.Feed(10, 1000, 1.0, time, value), -1);
    EXPECT_EQ(steep.Feed(4, 2000, 1.0, time, value), -1); // a new minimum
    EXPECT_EQ(steep.Feed(10, 3000, 1.0, time, value), 1);
    EXPECT_DOUBLE_EQ(time, 2000);
    EXPECT_DOUBLE_EQ(value, 4);
    EXPECT_EQ(steep.GetDirection(), 1);

    PeakDetector slow;
    slow.Setup(5, 10);
    slow.Feed(4, 1000, 1.0, time, value);
    EXPECT_EQ(slow.Feed(10, 21000, 1.0, time, value), -1);
    EXPECT_EQ(slow.GetDirection(), 1); // switched all the same
    EXPECT_EQ(slow.Feed(3, 21000, 1.0, time, value), -1); // no time has passed
}

TEST(PeakDetector, AFoundExtremePostsTheFlagCommandToTheView)
{
    Chart chart(200, 100);
    CTrace* t = chart.AddTrace(0, 0);
    t->SetDetection(1, 0, "mag", 5, 10, 1);
    ASSERT_TRUE(chart.strips[0]->Layout());
    QImage img(201, 100, QImage::Format_RGB32);
    QPainter p(&img);
    SampleRecord r;
    r.Init(1);
    for (auto [time, v] : {std::pair{1000.0, 10.0}, {2000.0, 4.0}, {3000.0, 11.0}}) {
        r.time = time;
        r.values[0] = v;
        t->DrawSample(&p, &r);
    }
    // One minimum gives exactly one command; the label joins the "mag" from SetDetection with the
    // kind of extreme.
    EXPECT_EQ(chart.view.commands, std::vector<int>{ID_CHART_FISH_FLAG});
    EXPECT_DOUBLE_EQ(chart.view.GetFlagTime(), 2000);
    EXPECT_EQ(chart.view.GetFlagLabel(), "mag_min_");
}

TEST(TraceRecord, EveryVersionLoadsItsItemsAndOthersAreRefused)
{
    CTrace stored;
    stored.SetChannel(3);
    stored.SetColor(0x123456);
    stored.SetIndex(2);
    stored.SetRatio(2.5);
    stored.SetName("n");
    stored.SetFormula("[1]+[2]");
    stored.SetSingleChannel(0);
    stored.SetDetection(1, 0, "fish", 7, 3, 1);
    stored.SetUnits("nT");
    const Bytes v5 = StoreBytes([&](CArchive& ar) { stored.Serialize(ar); });

    CTrace loaded;
    ASSERT_EQ(LoadCause(v5, loaded), CArchiveException::none);
    EXPECT_EQ(StoreBytes([&](CArchive& ar) { loaded.Serialize(ar); }), v5);
    // Neither trace was given SetActive, yet the loaded one is active.
    EXPECT_TRUE(loaded.IsActive());

    // Each version appends its items after the older ones, so this order and these types are the
    // file format.
    auto record = [](int version) {
        return StoreBytes([&](CArchive& ar) {
            ar << version << 3 << 0x123456 << 2 << 2.5 << std::string("n");
            if (version >= 2)
                ar << std::string("[1]+[2]") << 0;
            if (version >= 3)
                ar << 1 << std::string("fish") << 7.0 << 3.0 << 1;
            if (version >= 4)
                ar << std::string("nT");
            if (version >= 5)
                ar << 0;
        });
    };
    for (int version = 1; version <= 5; ++version) {
        CTrace t;
        ASSERT_EQ(LoadCause(record(version), t), CArchiveException::none) << version;
        EXPECT_EQ(t.GetChannel(), 3);
        EXPECT_EQ(t.IsSingleChannel(), version >= 2 ? 0 : 1) << version;
        EXPECT_EQ(t.GetUnits(), version >= 4 ? "nT" : "") << version;
    }
    // Number 6 carries the same items as version 5, so the number alone causes the refusal.
    for (int version : {0, 6}) {
        CTrace t;
        EXPECT_EQ(LoadCause(record(version), t), CArchiveException::badSchema) << version;
    }
    const Bytes v3 = record(3);
    CTrace shortened;
    EXPECT_EQ(LoadCause(Bytes(v3.begin(), v3.end() - 3), shortened), CArchiveException::endOfFile);
}

// Channel index 2 is shown as 3. A small ratio gets seven decimals, a large one an exponent:
// 123456 becomes 1.235E+05.
TEST(TraceLabel, RatioFormattedBySize)
{
    CTrace t;
    t.SetChannel(2);
    t.SetRatio(0.5);
    EXPECT_EQ(t.GetLabel(), "Channel 3 , Hrz Ratio: 0.5000000");
    t.SetFormula("[1]-[2]");
    t.SetSingleChannel(0);
    t.SetRatio(123456.0);
    EXPECT_EQ(t.GetLabel(), "Combination [1]-[2] , Hrz Ratio: 1.235E+05");
}
