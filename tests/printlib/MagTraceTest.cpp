#include "CanvasPages.h"
#include "printlib/MagSlot.h"
#include "printlib/MagTrace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A 100 mm wide, 200 mm high slot at x 10, y 50; the page's default window is
// ten minutes, so 3 s per mm.
struct TraceFixture : ::testing::Test
{
    void SetUp() override
    {
        page.legendColumns = 0; // no legend unless a test asks for it
        slot.left = 10, slot.right = 110, slot.top = 50, slot.bottom = 250;
        slot.page = &page;
        trace.m_slot = &slot;
    }
    void Lend(const std::vector<double>& seconds, const std::vector<double>& v)
    {
        times = seconds;
        values = v;
        const double start = 946684800; // 01/01/00 00:00:00
        for (double& t : times)
            t += start;
        trace.m_times = times.data();
        trace.m_values = values.data();
        trace.m_count = static_cast<int>(values.size());
    }
    void Fixed(double lower, double upper)
    {
        trace.m_scaleType = CMagTrace::SCALE_RIGHT;
        trace.m_lowerLimit = lower, trace.m_upperLimit = upper;
    }
    int GridLines() const
    {
        int n = 0;
        for (const auto& l : page.lines)
            n += l.x1 == l.x2 && l.y1 == 50 && l.y2 == 250;
        return n;
    }
    CRecordingPage page;
    CMagSlot slot;
    CMagTrace trace;
    std::vector<double> times, values;
};

} // namespace

TEST_F(TraceFixture, ValueToXWrapsAndPlacesPerScaleType)
{
    slot.page = nullptr; // keep the test on the mapping alone
    trace.m_lowerLimit = 0, trace.m_scaleFactor = 1;
    struct Case
    {
        int type;
        double value, x;
        int wrap, outside;
    } cases[] = {
        {0, 160, 70, 1, 0},  {0, -30, 80, -1, 0}, {0, 100, 110, 0, 0}, {0, 0, 10, 0, 0},
        {0, 250, 60, 2, 0},  {1, 30, 40, 0, 0},   {1, 130, 140, 0, 1}, {2, 0, 110, 0, 0},
        {2, 100, 10, 0, 0},  {7, 50, -1, 0, 1},
    };
    for (const Case& c : cases) {
        trace.m_scaleType = c.type;
        int outside = -5, wrap = -5;
        EXPECT_DOUBLE_EQ(trace.ValueToX(c.value, &outside, &wrap), c.x) << c.type << " " << c.value;
        EXPECT_EQ(wrap, c.wrap) << c.type << " " << c.value;
        EXPECT_EQ(outside, c.outside) << c.type << " " << c.value;
    }
    // The missing-value mark gets a large negative count, not an overflow.
    trace.m_scaleType = 0;
    int outside, wrap;
    trace.ValueToX(-99999999, &outside, &wrap);
    EXPECT_EQ(wrap, -1000000);
    trace.m_dataScale = 1e-300;
    trace.ValueToX(1e10, &outside, &wrap);
    EXPECT_EQ(wrap, 1000000000);
}

TEST_F(TraceFixture, TimeWindowFromPageTexts)
{
    ASSERT_EQ(trace.ComputeTimeWindow(), 1);
    EXPECT_DOUBLE_EQ(trace.m_secondsPerMm, 3.0);
    int outside;
    EXPECT_DOUBLE_EQ(trace.TimeToY(trace.m_windowStart + 30, &outside), 60);
    EXPECT_EQ(outside, 0);
    trace.TimeToY(trace.m_windowStop + 1, &outside);
    EXPECT_EQ(outside, 1);
    std::strcpy(page.startDate, "garbage");
    EXPECT_EQ(trace.ComputeTimeWindow(), -1);
}

TEST_F(TraceFixture, WrappedDrawCentresOnMedianAndBreaksAtTheEdge)
{
    // Median 50 puts the scale at 0..100; 99 -> 120 leaves through the right edge.
    Lend({0, 3, 6, 9, 12}, {20, 50, 50, 99, 120});
    trace.m_minGraphStep = 0;
    std::strcpy(trace.m_units, "nT");
    trace.Draw();
    EXPECT_DOUBLE_EQ(trace.m_lowerLimit, 0);
    EXPECT_DOUBLE_EQ(trace.m_upperLimit, 100);
    ASSERT_EQ(page.polylines.size(), 2u);
    EXPECT_EQ(page.polylines[0], (std::vector<double>{30, 50, 60, 51, 60, 52, 109, 53, 130, 54}));
    EXPECT_EQ(page.polylines[1], (std::vector<double>{9, 53, 30, 54}));
    // The value after the jump is printed at the left edge, in the trace colour.
    int labelLines = 0;
    for (const auto& l : page.lines)
        labelLines += l.x1 >= 11 - 1e-9 && l.x2 <= 21 + 1e-9 && l.y1 >= 53 - 1e-9 && l.y1 <= 55 + 1e-9;
    EXPECT_GT(labelLines, 10);
    EXPECT_EQ(trace.m_values, nullptr); // data forgotten
    EXPECT_EQ(trace.m_count, 0);
}

TEST_F(TraceFixture, StatsComeFromTheFiniteValues)
{
    // Odd and even counts, the extremes anywhere; missing and endless values
    // anywhere, also first, take no part, with the page's median or without a page.
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        std::vector<double> values;
        double maximum, minimum, centre;
    };
    const Case cases[] = {
        {{5}, 5, 5, 5},
        {{5, 7}, 7, 5, 6},
        {{3, 9, -2, 4, 8}, 9, -2, 4},
        {{3, nan, 9, -2, nan, 4}, 9, -2, 3.5},
        {{nan, 1, 2, 3}, 3, 1, 2},
        {{inf, 1, -inf, 2, 3, nan}, 3, 1, 2},
        {{1, 2, 3, 4, 5, 6, 7, -1e300}, 7, -1e300, 3.5},
        {{1e300, 2, 3, 4, 5, 6, 7}, 1e300, 2, 5},
    };
    for (CMagSlot* owner : {&slot, static_cast<CMagSlot*>(nullptr)})
        for (const Case& c : cases) {
            CMagSlot bare;
            trace.m_slot = owner ? owner : &bare;
            page.ClearMedianCache(); // a new render
            Lend(std::vector<double>(c.values.size(), 0.0), c.values);
            ASSERT_EQ(trace.ComputeStats(), 1);
            EXPECT_EQ(trace.m_maximum, c.maximum) << c.values.size();
            EXPECT_EQ(trace.m_minimum, c.minimum) << c.values.size();
            if (owner)
                EXPECT_EQ(trace.m_centre, c.centre) << c.values.size();
            else
                EXPECT_EQ(trace.m_centre, (c.maximum + c.minimum) / 2) << c.values.size();
        }
    trace.m_slot = &slot;
    Lend({0, 1}, {nan, inf});
    EXPECT_EQ(trace.ComputeStats(), -1); // nothing to centre on
}

TEST_F(TraceFixture, MissingAndEndlessValuesAreGapsInTheCurve)
{
    // Wrapped, centred on the finite values' median 50 (scale 0..100): a NaN
    // ends one piece and the next sample starts another; an endless value
    // draws nothing, neither across the slot nor off it.
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    trace.m_minGraphStep = 0;
    trace.m_drawGrid = 0;
    Lend({0, 3, 6, 9, 12, 15, 18, 21, 24}, {40, 50, nan, 60, 50, inf, 55, -inf, 45});
    trace.Draw();
    EXPECT_DOUBLE_EQ(trace.m_lowerLimit, 0);
    EXPECT_DOUBLE_EQ(trace.m_upperLimit, 100);
    ASSERT_EQ(page.polylines.size(), 2u);
    EXPECT_EQ(page.polylines[0], (std::vector<double>{50, 50, 60, 51}));
    EXPECT_EQ(page.polylines[1], (std::vector<double>{70, 53, 60, 54}));
    // The same on a fixed scale, where the thinning walk measures each step.
    page.polylines.clear();
    Fixed(0, 100);
    trace.m_minGraphStep = 0.5;
    Lend({0, 3, 6, 9, 12, 15, 18, 21, 24}, {40, 50, nan, 60, 50, inf, 55, -inf, 45});
    trace.Draw();
    ASSERT_EQ(page.polylines.size(), 2u);
    EXPECT_EQ(page.polylines[0], (std::vector<double>{50, 50, 60, 51}));
    EXPECT_EQ(page.polylines[1], (std::vector<double>{70, 53, 60, 54}));
}

TEST_F(TraceFixture, WrapLabelsAtMostOncePerSpacing)
{
    trace.m_minGraphStep = 0;
    trace.m_drawGrid = 0;
    Lend({0, 3, 6, 9, 12, 15, 18}, {50, 50, 50, 50, 120, 20, 120});
    trace.Draw(); // scale 0..100: wraps at 12 s, 15 s and 18 s (y 54, 55, 56)
    std::vector<double> labelYs;
    for (const auto& l : page.lines)
        if (l.x1 >= 11 && l.x1 <= 21)
            labelYs.push_back(l.y1);
    ASSERT_FALSE(labelYs.empty());
    for (double y : labelYs)
        EXPECT_TRUE(y >= 53 - 1e-9 && y <= 55 + 1e-9) << y;
}

TEST_F(TraceFixture, GapsBreakTheCurveAndDenseSamplesAreThinned)
{
    Fixed(0, 100);
    // 15 mm apart (45 s): default step 0.5 -> gap limit 5 mm.
    Lend({0, 3, 48, 51}, {10, 20, 30, 40});
    trace.Draw();
    EXPECT_EQ(page.polylines.size(), 2u);

    // Step 0: the limit is 10 mm; 9 mm is joined, 15 mm is not.
    page.polylines.clear();
    trace.m_minGraphStep = 0;
    Lend({0, 27, 72}, {10, 20, 30});
    trace.Draw();
    ASSERT_EQ(page.polylines.size(), 1u);
    EXPECT_EQ(page.polylines[0].size(), 4u);

    // Thinning: 0.3 mm from the last drawn point is skipped, 1 mm is not.
    page.polylines.clear();
    trace.m_minGraphStep = 0.5;
    Lend({0, 0.9, 3}, {50, 50, 50});
    trace.Draw();
    ASSERT_EQ(page.polylines.size(), 1u);
    EXPECT_EQ(page.polylines[0], (std::vector<double>{60, 50, 60, 51}));
}

TEST_F(TraceFixture, DenseCurveKeepsEachSampleAtLeastTheLeastStepFromTheLastDrawn)
{
    // 20 000 samples over the ten minutes, wandering in x, with runs whose
    // steps across are the least step exactly: the points drawn
    // are those that lie at least 0.5 mm from the point drawn before them.
    Fixed(0, 100);
    std::vector<double> t, v;
    unsigned seed = 99;
    for (int i = 0; i < 20000; ++i) {
        t.push_back((i / 2) * 0.06); // pairs of one time: steps straight across
        seed = seed * 1664525u + 1013904223u;
        const double noise = double(seed >> 8) / double(1 << 24);
        v.push_back(i % 500 < 100 ? 40 + (i % 2) * 0.5 : 50 + 20 * std::sin(i / 300.0) + noise);
    }
    Lend(t, v);
    trace.m_minGraphStep = 0.5;
    trace.Draw();
    std::vector<double> expected;
    double lastX = 0, lastY = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double x = (v[i] - 0) * trace.m_scaleFactor + 10;
        const double y = (times[i] - trace.m_windowStart) / trace.m_secondsPerMm + 50;
        if (i > 0 && std::hypot(lastX - x, std::fabs(y - lastY)) < 0.5)
            continue;
        expected.push_back(x), expected.push_back(y);
        lastX = x, lastY = y;
    }
    ASSERT_EQ(page.polylines.size(), 1u);
    EXPECT_GT(expected.size(), 2000u);
    EXPECT_EQ(page.polylines[0], expected);
}

TEST_F(TraceFixture, GridLinesOnlyForOneToHundredSteps)
{
    trace.m_drawGridLabels = 0;
    Fixed(0, 1000);
    trace.m_gridInterval = 5;
    trace.Draw();
    EXPECT_EQ(GridLines(), 0);
    trace.m_gridInterval = 10;
    trace.Draw();
    EXPECT_EQ(GridLines(), 101);
    page.lines.clear();
    trace.m_gridInterval = 0;
    trace.Draw();
    EXPECT_EQ(GridLines(), 0);
}

TEST_F(TraceFixture, GridLabelsOnWhiteAwayFromTheEdges)
{
    Fixed(0, 100);
    trace.m_gridInterval = 50;
    trace.m_gridLabelDigits = 2;
    std::strcpy(trace.m_units, "nT");
    trace.Draw();
    std::vector<const RecordedOp*> polygons;
    for (const auto& op : page.ops)
        if (op.op == "polygon")
            polygons.push_back(&op);
    ASSERT_EQ(polygons.size(), 1u); // 0 and 100 lie on the edges
    EXPECT_DOUBLE_EQ(polygons[0]->v[0], 61); // x(50) + height / 2
    EXPECT_DOUBLE_EQ(polygons[0]->v[1], 60); // top + offset
    // Not for the wrapped scale.
    page.ops.clear();
    trace.m_scaleType = 0;
    trace.Draw();
    for (const auto& op : page.ops)
        EXPECT_NE(op.op, "polygon");
}

TEST(TraceText, ValuesFormatWithClampedDigitsAndLiteralUnits)
{
    EXPECT_EQ(CMagTrace::FormatValue(12.5, 2, "nT"), "12.50nT");
    EXPECT_EQ(CMagTrace::FormatValue(1, 1000, "%s%n"), "1.00000000000000000%s%n");
    EXPECT_EQ(CMagTrace::FormatValue(2.5, -3, nullptr), "2");
}

TEST_F(TraceFixture, SizelessScaleOrWindowSkipsGridAndCurve)
{
    auto drawWith = [&](auto setup) {
        page.lines.clear();
        page.polylines.clear();
        Lend({0, 3}, {10, 20});
        setup();
        trace.Draw();
        EXPECT_EQ(page.polylines.size(), 0u);
        EXPECT_EQ(GridLines(), 0);
        EXPECT_EQ(trace.m_count, 0);
    };
    drawWith([&] { trace.m_scaleType = 0, trace.m_dataScale = 0; });
    drawWith([&] { Fixed(5, 5); });
    drawWith([&] {
        Fixed(0, 100);
        std::strcpy(page.stopTime, page.startTime);
    });
}

TEST_F(TraceFixture, ScaleBarFitsHalfTheLegendCell)
{
    Fixed(0, 100);
    page.legendColumns = 4;
    struct
    {
        double leftInset, bar;
    } cases[] = {{85, 10}, {65, 5}};
    for (auto c : cases) {
        page.lines.clear();
        page.headerBoxLeftInset = c.leftInset; // cell width (inset - 5) / 4
        page.legendCounter = 0;
        trace.DrawLegend();
        EXPECT_EQ(page.legendCounter, 1);
        ASSERT_FALSE(page.lines.empty());
        EXPECT_DOUBLE_EQ(page.lines[0].x2 - page.lines[0].x1, c.bar);
        EXPECT_EQ(page.lines[0].y1, page.lines[0].y2);
    }
    page.legendColumns = 0;
    page.lines.clear();
    trace.DrawLegend();
    EXPECT_TRUE(page.lines.empty());
}

TEST_F(TraceFixture, TextsAndClone)
{
    std::strcpy(trace.m_name, "mag");
    std::strcpy(trace.m_units, "nT");
    std::strcpy(trace.m_deviceName, "G1");
    std::strcpy(trace.m_channelName, "F");
    std::string text;
    trace.GetDescription(text);
    EXPECT_EQ(text, "name:mag single: G1[F], nT ");
    trace.m_kind = CBaseGraph::KIND_FORMULA;
    std::strcpy(trace.m_formula, "1.*[G1][F]");
    trace.GetDescription(text);
    EXPECT_EQ(text, "name:mag comp.: 1.*[G1][F], nT ");

    struct
    {
        int type, grid;
        const char *slotLabel, *scaleLabel;
    } cases[] = {{0, 1, "mag,nT W:10.00", "[100.00]"},
                 {1, 0, "mag,nT R", "[0.00:100.00]"},
                 {2, 1, "mag,nT L:10.00", "[100.00:0.00]"},
                 {9, 0, "mag,nT W", ""}};
    for (auto c : cases) {
        trace.m_scaleType = c.type, trace.m_drawGrid = c.grid;
        trace.GetSlotLabel(text);
        EXPECT_EQ(text, c.slotLabel);
        trace.GetScaleLabel(text);
        EXPECT_EQ(text, c.scaleLabel);
    }

    trace.m_wrapLabelWidth = 17;
    trace.m_colour[1] = 200;
    Lend({0}, {1});
    std::unique_ptr<CBaseGraph> clone(trace.Clone());
    auto* t = dynamic_cast<CMagTrace*>(clone.get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->m_slot, &slot);
    EXPECT_EQ(t->m_wrapLabelWidth, 17);
    EXPECT_EQ(t->m_colour[1], 200);
    EXPECT_STREQ(t->m_formula, "1.*[G1][F]");
    EXPECT_EQ(t->m_values, nullptr);
    int r, g, b, style, symbol;
    EXPECT_EQ(t->GetColors(&r, &g, &b, &style, &symbol), 1);
    EXPECT_EQ(g, 200);
    EXPECT_EQ(symbol, -1);
}

TEST_F(TraceFixture, WrappingCurveRendersIntoAnImage)
{
    // 4 px per mm; a line rising through the right edge twice, labelled at the left.
    QImage image(int(120 * 4), int(260 * 4), QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        CImagePage ipage(&image, 4.0, 120, 260);
        ipage.legendColumns = 0;
        slot.page = &ipage;
        trace.m_minGraphStep = 0;
        trace.m_drawGrid = 0;
        trace.m_colour[0] = 255;
        std::vector<double> t, v;
        for (int i = 0; i <= 40; ++i) {
            t.push_back(i * 3.0);
            v.push_back(20 + i * 5.0); // median 120: scale 70..170
        }
        Lend(t, v);
        trace.Draw();
        slot.page = &page;
    }
    if (const char* out = std::getenv("VARNOK_SAVE_IMAGES"))
        image.save(QString(out) + "/wrapping-trace.png");
    const QColor red(255, 0, 0);
    // Nothing outside the slot.
    for (int y = 0; y < image.height(); y += 4)
        for (int x : {0, 30, 445, 470})
            ASSERT_NE(image.pixelColor(x, y), red) << x << "," << y;
    // Sample 0 (20, wrap -1) at x 10 + (120 - 70) = 60 mm, y 50 mm.
    EXPECT_EQ(image.pixelColor(240, 200), red);
    // The first jump (70 reached at 30 s) is labelled in 11..21 mm at y 60.
    int labelPixels = 0;
    for (int y = 236; y <= 244; ++y)
        for (int x = 44; x <= 84; ++x)
            labelPixels += image.pixelColor(x, y) == red;
    EXPECT_GT(labelPixels, 10);
}
