/*
 * Renders chart pages and checks what reaches the paper, first as recorded strokes in millimetres,
 * then as pixels of a real image. The first half draws on pages that log each line, pen and
 * polygon, so a test can look up exact coordinates or the strokes of a text fitted into a box. The
 * second half paints the same kind of page through a QPainter onto an A4 image and reads colours
 * back, which covers scaling, clamping and pen handling. Coordinates run from the sheet's top left
 * corner, with the slot band at 25 to 190 mm across and 50 to 292 mm down.
 */
#include "CanvasPages.h"
#include "PrintTestSupport.h"
#include "platform/DataFileIndex.h"
#include "printlib/InterfaceArray.h"
#include "printlib/MagMarkers.h"
#include "printlib/MagPageWithDC.h"
#include "printlib/MagSlot.h"
#include "printlib/MagTrace.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstring>

namespace {

// A recording page whose renders count as printed pages.
class CPrintedRecordingPage : public CRecordingPage
{
public:
    // The page counter moves on by this step after a render for print: with 4 pages printed, step
    // 1 gives 5 and step 0 leaves 4.
    int GetPageStep() override { return step; }
    int step = 1;
};

// The match is exact and keeps the direction: a line recorded from its other end does not count as
// the same one.
bool HasLine(const std::vector<RecordedLine>& lines, RecordedLine l)
{
    return std::find(lines.begin(), lines.end(), l) != lines.end();
}

// Counts only level lines that run from exactly x1 to exactly x2, so label strokes and shorter
// lines do not disturb the number.
int HorizontalLinesAcross(const std::vector<RecordedLine>& lines, double x1, double x2)
{
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const RecordedLine& l) {
        return l.x1 == x1 && l.x2 == x2 && l.y1 == l.y2;
    }));
}

// Hands a new trace to the slot by raw pointer and returns it for further setup; the tests never
// delete it themselves. The name must fit the trace's own character array, as it is copied without
// a length check.
CMagTrace* AddTrace(CMagSlot* slot, const char* name, int r, int g, int b)
{
    auto* t = new CMagTrace;
    std::strcpy(t->m_name, name);
    t->m_colour[0] = r, t->m_colour[1] = g, t->m_colour[2] = b;
    slot->AddGraph(t);
    return t;
}

} // namespace

TEST(PageRender, A4DefaultsFrameHeaderAndFooter)
{
    // All expected positions follow from the page's defaults on A4: the band's right edge is 210 -
    // 20 = 190 and its bottom 297 - 5 = 292.
    CRecordingPage page;
    page.RenderPageForPrint();
    const auto& L = page.lines;
    // slot band and footer outline
    for (RecordedLine l : {RecordedLine{25, 50, 190, 50}, {190, 50, 190, 292}, {190, 292, 25, 292}, {25, 292, 25, 50}})
        EXPECT_TRUE(HasLine(L, l)) << l.x1 << "," << l.y1 << " " << l.x2 << "," << l.y2;
    // header box and footer line
    for (RecordedLine l : {RecordedLine{85, 10, 205, 10}, {205, 10, 205, 40}, {205, 40, 85, 40}, {85, 40, 85, 10},
                           {25, 285, 190, 285}})
        EXPECT_TRUE(HasLine(L, l)) << l.x1 << "," << l.y1 << " " << l.x2 << "," << l.y2;
    // page number and survey texts in their boxes
    EXPECT_TRUE(ContainsStrokes(L, Strokes("page 1", 195, 0, 205, 10, 2, 5, 0.6)));
    EXPECT_TRUE(ContainsStrokes(L, Strokes("Survey:", 25, 42, 190, 48, 1, 1, 0.9)));
    EXPECT_TRUE(ContainsStrokes(L, Strokes("Logging: OFF", 25, 15, 83, 20, 1, 1, 0.9)));
    // the emblem is drawn first, with the null pen, in the logo colour
    ASSERT_GE(page.ops.size(), 3u);
    EXPECT_EQ(page.ops[0].op, "pen");
    // A recorded pen holds style, width, red, green and blue in that order.
    EXPECT_EQ(page.ops[0].v, (std::vector<double>{5, 0, 220, 220, 220}));
    EXPECT_EQ(page.ops[1].op, "brush");
    EXPECT_EQ(page.ops[2].op, "polygon");
    for (const RecordedOp& op : page.ops)
        if (op.op == "polygon")
            for (std::size_t i = 0; i + 1 < op.v.size(); i += 2) {
                // The points of a polygon are stored as x, y pairs. The emblem keeps a tenth of
                // the 165 mm band free on both sides, so x stays between 41.5 and 173.5.
                EXPECT_GE(op.v[i], 25 + 0.1 * 165 - 1e-9);
                EXPECT_LE(op.v[i], 25 + 0.9 * 165 + 1e-9);
                EXPECT_GT(op.v[i + 1], 50);
                EXPECT_LT(op.v[i + 1], 292);
            }
}

TEST(PageRender, TimeGridLinesAndLabelsAreBounded)
{
    struct Case
    {
        double grid;
        const char* stop;
        int lines;
    };
    // Ten minutes at 30 s make 20 steps and so 21 lines, both ends included. A grid of 0 must end
    // without drawing, and 0.01 s over an hour, which would ask for 360001 lines, stops at 1001.
    for (Case c : {Case{30, "00:10:00.000", 21}, Case{0, "00:10:00.000", 0}, Case{0.01, "01:00:00.000", 1001}}) {
        CRecordingPage page;
        page.timeGrid = c.grid;
        std::strcpy(page.stopTime, c.stop);
        page.DrawTimeGrid();
        EXPECT_EQ(HorizontalLinesAcross(page.lines, 25, 190), c.lines) << c.grid;
        if (c.grid == 30) {
            EXPECT_TRUE(HasLine(page.lines, {25, 50, 190, 50}));
            EXPECT_TRUE(HasLine(page.lines, {25, 285, 190, 285})); // the window's end at the band's bottom
            // The labels go to a page of their own, so that grid lines are not among the strokes
            // searched.
            CRecordingPage labels;
            labels.timeGrid = c.grid;
            labels.DrawTimeLabels();
            // 21 labels, the first "00:00:00" centred on the top grid line
            const double g = 30 * 235.0 / 600;
            // One grid step is 30 * 235 / 600 = 11.75 mm high, as 600 s fill the 235 mm from 50 to
            // 285. The first label's box therefore reaches from 44.125 to 55.875.
            EXPECT_TRUE(ContainsStrokes(labels.lines, Strokes("00:00:00", 190, 50 - g / 2, 210, 50 + g / 2, 1, -1, 0.8)));
            EXPECT_TRUE(ContainsStrokes(labels.lines, Strokes("00:10:00", 190, 285 - g / 2, 210, 285 + g / 2, 1, -1, 0.8)));
        }
    }
}

TEST(PageRender, LabelBoxesTakeAtMostTwentyMillimetresOfTheRightMargin)
{
    // A margin of 30 gives a box from 180 to 200, leaving 10 mm free; a margin of 12 is narrower
    // than the limit and is filled from 198 to 210.
    for (auto [margin, width] : {std::pair{30.0, 20.0}, std::pair{12.0, 12.0}}) {
        CRecordingPage page;
        page.rightMargin = margin;
        page.DrawTimeLabels();
        const double x1 = 210 - margin;
        const double g = 30 * 235.0 / 600;
        EXPECT_TRUE(ContainsStrokes(page.lines, Strokes("00:00:00", x1, 50 - g / 2, x1 + width, 50 + g / 2, 1, -1, 0.8)))
            << margin;
    }
}

TEST(PageRender, SlotLabelsShareTheFooterAmongLabelledGraphs)
{
    CRecordingPage page;
    page.minSlotWidth = 1;
    ASSERT_EQ(page.AddSlot(60, nullptr), 1);
    CMagSlot* slot = page.GetSlot(0);
    AddTrace(slot, "Mag", 255, 0, 0);
    // The markers stand between the two traces but take no label column, so the 60 mm slot is
    // split in two and the second column, 55 to 85, belongs to graphs[2].
    slot->AddGraph(new CMagMarkers);
    AddTrace(slot, "Alt", 0, 0, 255);
    page.DrawSlots();
    std::string label, scale;
    slot->graphs[0]->GetSlotLabel(label);
    slot->graphs[0]->GetScaleLabel(scale);
    // footer strip 285..292 in two rows; columns 30 wide in graph order
    EXPECT_TRUE(ContainsStrokes(page.lines, Strokes(label.c_str(), 25, 285, 55, 288.5, 1, -1, 0.9)));
    EXPECT_TRUE(ContainsStrokes(page.lines, Strokes(scale.c_str(), 25, 288.5, 55, 292, 1, -1, 0.9)));
    slot->graphs[2]->GetSlotLabel(label);
    EXPECT_TRUE(ContainsStrokes(page.lines, Strokes(label.c_str(), 55, 285, 85, 288.5, 1, -1, 0.9)));
    // each label in its trace's colour; the border first
    std::vector<std::vector<double>> pens;
    for (const RecordedOp& op : page.ops)
        if (op.op == "pen")
            pens.push_back(op.v);
    // One pen for the border and one for each labelled trace; a fourth would mean that the markers
    // had selected one for a label.
    ASSERT_EQ(pens.size(), 3u);
    EXPECT_EQ(pens[1], (std::vector<double>{0, 0, 255, 0, 0}));
    EXPECT_EQ(pens[2], (std::vector<double>{0, 0, 0, 0, 255}));
}

// The preview and the print name a page alike; only printing counts it.
TEST(PageRender, PrintedPagesCountOnlyWhenPrintedAndThePreviewNamesThePagePrinted)
{
    for (int step : {1, 0}) {
        CPrintedRecordingPage page;
        page.step = step;
        page.printedPages = 4;
        page.RenderPageForPrint();
        EXPECT_EQ(page.printedPages, step ? 5 : 4);
        // The name is the count so far plus one, 4 + 1 = 5, whether or not this render is counted
        // afterwards.
        EXPECT_TRUE(ContainsStrokes(page.lines, Strokes("page 5", 195, 0, 205, 10, 2, 5, 0.6))) << step;
    }
}

TEST(PageRender, HeaderNamesPlaybackAndTheWindowsLines)
{
    CInterfaceArray array;
    // Type 1 is a playback. It must win over loggingOn below, so the header says "Playback plot"
    // and not "Logging ON".
    array.SetType(1);
    array.SetTotalLines(1);
    // line 7 covers the default window 00:00..00:10 of 01/01/00
    double t0 = 0;
    ASSERT_TRUE(ParseTimeDate("01/01/00 00:00:00", &t0));
    array.AddLine(7, "7", t0, t0 + 600);
    CRecordingPage page;
    page.interfaceArray = &array;
    page.loggingOn = 1;
    // This text differs from the line in the array on purpose: the header has to show 7, found by
    // the window's time, and not 3.
    page.SetLineText("3");
    page.RenderPageForPrint();
    EXPECT_TRUE(ContainsStrokes(page.lines, Strokes("Playback plot", 25, 15, 83, 20, 1, 1, 0.9)));
    EXPECT_TRUE(ContainsStrokes(page.lines, Strokes("Line: 7", 25, 20, 83, 25, 1, 1, 0.9)));
    EXPECT_FALSE(ContainsStrokes(page.lines, Strokes("Logging ON", 25, 15, 83, 20, 1, 1, 0.9)));
}

// --- on a device

namespace {

// A4 at 4 pixels per millimetre, white.
struct ImageFixture : ::testing::Test
{
    // 210 x 4 = 840 and 297 x 4 = 1188, so a page of A4 size gets a scale of exactly 4.
    QImage image{840, 1188, QImage::Format_RGB32};
    void SetUp() override { image.fill(Qt::white); }
    // Rounds to the nearest pixel: 25 mm is 100.5 cut to 100.
    QRgb At(double xMm, double yMm) const { return image.pixel(int(xMm * 4 + 0.5), int(yMm * 4 + 0.5)); }
};

} // namespace

TEST_F(ImageFixture, RenderPaintsFrameEmblemAndLeavesThePainterAsItWas)
{
    QPainter painter(&image);
    // A pen the page does not use itself, so finding it again shows that it was put back.
    const QPen before(Qt::green, 3);
    painter.setPen(before);
    {
        CMagPageWithDC page(&painter, 210, 297);
        EXPECT_DOUBLE_EQ(page.scaleX, 4);
        page.RenderPageForPrint();
        // Checked while the page still exists: the render itself restores the pen, not the page's
        // destructor.
        EXPECT_EQ(painter.pen(), before);
    }
    painter.end();
    EXPECT_EQ(At(25, 150), qRgb(0, 0, 0));   // left edge of the outline
    EXPECT_EQ(At(190, 60), qRgb(0, 0, 0));   // right edge
    EXPECT_EQ(At(100, 285), qRgb(0, 0, 0));  // footer line
    EXPECT_EQ(At(150, 40), qRgb(0, 0, 0));   // header box bottom
    // A point in the footer strip, below the line at 285. With no slots there are no labels, so
    // the paper stays white.
    EXPECT_EQ(At(105.5, 289), qRgb(255, 255, 255));
    // the emblem's peak stands in the middle of the band in the logo colour
    int logo = 0;
    // The column is the middle of the band, (25 + 190) / 2 = 107.5 mm, and the rows span 50 to 285
    // mm.
    for (int y = 200; y < 1140; ++y)
        logo += image.pixel(int(107.5 * 4), y) == qRgb(220, 220, 220);
    EXPECT_GT(logo, 100);
}

TEST_F(ImageFixture, CanvasScalesPensAndClampsWildCoordinates)
{
    QPainter painter(&image);
    CMagPageWithDC page(&painter, 210, 297);
    page.SelectPen(0, 0.5, 10, 20, 30);
    EXPECT_EQ(painter.pen().width(), 2); // 0.5 mm x 4 + 0.5, cut
    // From here the uniform width replaces the one asked for: the next pen asks for 0 and still
    // gets 0.5 x 4 + 0.5, cut to 2. Its style is left alone.
    page.uniformPens = 1;
    page.uniformPenWidth = 0.5;
    page.SelectPen(5, 0, 1, 2, 3); // the null pen too
    EXPECT_EQ(painter.pen().width(), 2);
    EXPECT_EQ(painter.pen().style(), Qt::NoPen);
    // a missing value wrapped 10^8 slot widths away, and no number at all
    EXPECT_EQ(page.ToDevice(1e8 * 100, 10).x(), 1000000);
    EXPECT_EQ(page.ToDevice(-1e300, 10).x(), -1000000);
    page.uniformPens = 0;
    page.SelectPen(0, 0, 0, 0, 0);
    // Only has to come back: neither the far end nor the NaN may upset the drawing that follows.
    page.Line(10, 10, 1e12, std::nan(""));
    // The result is the number of points granted; with 0 there is no buffer, and the drawing call
    // after it must cope with that.
    EXPECT_EQ(page.AllocPoints(0), 0);
    page.DrawPoints(5); // no buffer: nothing
    EXPECT_EQ(page.AllocPoints(3), 3);
    page.SetPoint(10, 100, 0);
    page.SetPoint(50, 100, 1);
    page.SetPoint(1, 1, 3); // outside the buffer
    // Draws the first two of three points, a level line from 10 to 50 mm at 100 mm, which the
    // pixel at (30, 100) confirms below.
    page.DrawPoints(2);
    EXPECT_EQ(page.SetOpaque(1), 0);
    EXPECT_EQ(page.IsOpaque(), 1);
    painter.end();
    EXPECT_EQ(At(30, 100), qRgb(0, 0, 0));
    // without a device nothing is drawn and nothing breaks
    CMagPageWithDC none(nullptr, 210, 297);
    none.RenderPageForPrint();
    EXPECT_EQ(none.IsOpaque(), 0);
}

TEST_F(ImageFixture, DataTracesDrawFromTheArrayInTheirColour)
{
    double t0 = 0;
    ASSERT_TRUE(ParseTimeDate("01/01/00 00:00:00", &t0));
    // A constant 50 over the whole default window, so the trace is one straight vertical line.
    CTableInterface* table = MakeTable("Mag", "F", t0, t0 + 600, 1, [](double) { return std::vector<double>{50}; });
    CInterfaceArray array;
    array.AddInterface(table);
    QPainter painter(&image);
    {
        CMagPageWithDC page(&painter, 210, 297);
        page.interfaceArray = &array;
        page.drawLogo = 0;
        page.minSlotWidth = 1;
        ASSERT_EQ(page.AddSlot(100, nullptr), 1);
        CMagTrace* t = AddTrace(page.GetSlot(0), "F", 255, 0, 0);
        // The device and channel names tie the trace to the table and must match those given to
        // MakeTable; the name set by AddTrace is separate.
        std::strcpy(t->m_deviceName, "Mag");
        std::strcpy(t->m_channelName, "F");
        t->m_scaleType = 1; // fixed 0..100: 50 lies in the middle of the slot
        t->m_lowerLimit = 0, t->m_upperLimit = 100;
        t->m_drawGrid = 0;
        page.RenderPageForPrint();
        EXPECT_EQ(t->m_values, nullptr); // the lent buffers were dropped after drawing
    }
    painter.end();
    int red = 0;
    // The slot runs from 25 to 125 mm, so 50 of 100 lies at 75 mm. Of the 860 rows between 60 and
    // 275 mm more than 700 must be red.
    for (int y = 240; y < 1100; ++y)
        red += image.pixel(int(75 * 4 + 0.5), y) == qRgb(255, 0, 0);
    EXPECT_GT(red, 700);
    // The array only borrows the table, so it has to let go of it before the table is deleted
    // here.
    array.RemoveDevice("Mag");
    delete table;
}
