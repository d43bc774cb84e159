/*
 * Checks the stroke font's glyph table against known points, then the lines that DrawStrokeText
 * makes from those glyphs. Tests on a CRecordingPage compare the recorded end points, or the
 * extent of all lines, with the box passed in; the last test draws into a QImage and looks at
 * single pixels. The expected figures derive from glyph units, so a change to the font data shifts
 * the drawing results as well.
 */
#include "CanvasPages.h"
#include "printlib/StrokeFont.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct Extent
{
    // Starts inside out, so the first line replaces all four values; with no lines the extent
    // stays that way and its width is negative.
    double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
};

// Looks at both ends of each line, since a stroke may run in either direction. Page y grows
// downwards, so top is the smallest y.
Extent ExtentOf(const std::vector<RecordedLine>& lines)
{
    Extent e;
    for (const auto& l : lines) {
        e.left = std::min({e.left, l.x1, l.x2});
        e.right = std::max({e.right, l.x1, l.x2});
        e.top = std::min({e.top, l.y1, l.y2});
        e.bottom = std::max({e.bottom, l.y1, l.y2});
    }
    return e;
}

} // namespace

TEST(StrokeText, TellingGlyphsHaveTheirExactPoints)
{
    const StrokeFont& font = GetStrokeFont();
    const StrokeGlyph& dash = font.glyphs[int('-')];
    EXPECT_EQ(dash.advance, 26);
    // Stops here on a wrong count, before the points are indexed below.
    ASSERT_EQ(dash.points.size(), 2u);
    EXPECT_EQ((std::vector<int>{dash.points[0].x, dash.points[0].y, dash.points[0].pen != 0, dash.points[1].x,
                                dash.points[1].y, dash.points[1].pen != 0}),
              (std::vector<int>{4, 9, 0, 22, 9, 1}));
    const StrokeGlyph& slash = font.glyphs[int('/')];
    EXPECT_EQ(slash.advance, 23);
    std::vector<int> got;
    for (const auto& p : slash.points)
        got.insert(got.end(), {p.x, p.y, p.pen != 0});
    // Two moves and four drawn strokes: x spans 2 to 21 and y spans -7 to 25, the 19 by 32 units
    // that the drawing tests below count on.
    EXPECT_EQ(got, (std::vector<int>{20, 25, 0, 2, -7, 1, 3, -7, 1, 20, 25, 0, 21, 25, 1, 3, -7, 1}));
    EXPECT_EQ(font.glyphs[int(' ')].advance, 16);
    EXPECT_EQ(font.glyphs[int('0')].advance, 20);
    EXPECT_EQ(font.glyphs[int('I')].advance, 12);
    EXPECT_EQ(font.glyphs[int('M')].advance, 26);
    EXPECT_EQ(font.glyphs[int('m')].advance, 34);
    // Every glyph stays in the frame and starts with a move.
    for (const auto& g : font.glyphs) {
        if (!g.points.empty()) {
            EXPECT_EQ(g.points[0].pen, 0);
        }
        for (const auto& p : g.points) {
            EXPECT_TRUE(p.x >= 0 && p.x <= 32 && p.y >= -7 && p.y <= 25);
        }
    }
    EXPECT_EQ(font.glyphs[int('H')].points[0].y, 21); // capitals 21 high
}

TEST(StrokeText, DashFitsInsideAsOneCentredLine)
{
    CRecordingPage page;
    // The dash is 18 units long (4 to 22) and the box 18 wide, so the factor is 1. Having no
    // height, it lies midway between 10 and 14.
    page.DrawStrokeText("-", 10, 10, 28, 14, 1, -1, 1, 0);
    ASSERT_EQ(page.lines.size(), 1u);
    const auto& l = page.lines[0];
    EXPECT_DOUBLE_EQ(l.x1, 10);
    EXPECT_DOUBLE_EQ(l.y1, 12);
    EXPECT_DOUBLE_EQ(l.x2, 28);
    EXPECT_DOUBLE_EQ(l.y2, 12);
}

TEST(StrokeText, SlashInSquareIsFullHeightAndCentred)
{
    CRecordingPage page;
    // The glyph's 32 units fill the box height at factor 1, which leaves 32 - 19 = 13 across, or
    // 6.5 on each side.
    page.DrawStrokeText("/", 0, 0, 32, 32, 1, -1, 1, 0);
    ASSERT_EQ(page.lines.size(), 4u);
    const Extent e = ExtentOf(page.lines);
    EXPECT_DOUBLE_EQ(e.bottom - e.top, 32);
    EXPECT_DOUBLE_EQ(e.right - e.left, 19);
    EXPECT_DOUBLE_EQ(e.left, 6.5);
}

TEST(StrokeText, FitHeightAlignRightKeepsRightEndWhenTooWide)
{
    CRecordingPage page;
    // The box is 10 by 10: the height is met exactly, the right end holds at 60 and the surplus
    // width passes the left edge at 50.
    page.DrawStrokeText("12345", 50, 0, 60, 10, 2, 5, 1, 0);
    const Extent e = ExtentOf(page.lines);
    EXPECT_NEAR(e.right, 60, 1e-9);
    EXPECT_LT(e.left, 50); // grew to the left
    EXPECT_NEAR(e.bottom - e.top, 10, 1e-9);
}

TEST(StrokeText, CornersMeasureWithoutDrawing)
{
    CRecordingPage page;
    double c[8] = {};
    // "/" is 19 x 32 units; box height rules: factor 2.
    page.DrawStrokeText("/", 5, 7, 105, 71, 1, 2, 1, 0, c);
    EXPECT_TRUE(page.lines.empty());
    const double want[8] = {5, 7, 5, 71, 43, 71, 43, 7};
    for (int i = 0; i < 8; ++i)
        EXPECT_DOUBLE_EQ(c[i], want[i]) << i;

    // Turned a quarter: runs down from the top edge, glyph tops toward +x.
    page.DrawStrokeText("/", 5, 7, 105, 71, 1, 2, 1, 1, c);
    const double turned[8] = {5, 7, 5, 45, -59, 45, -59, 7};
    for (int i = 0; i < 8; ++i)
        EXPECT_DOUBLE_EQ(c[i], turned[i]) << i;
}

TEST(StrokeText, BlanksEmptyAndHighCodesDrawNothing)
{
    CRecordingPage page;
    for (const char* text : {"", "   ", "\xC4\xE9", static_cast<const char*>(nullptr)})
        page.DrawStrokeText(text, 0, 0, 50, 10, 1, -1, 1, 0);
    EXPECT_TRUE(page.lines.empty());
    // Blanks at the end take no room in the stretched width, as the dash reaches the right edge at
    // 50.
    page.DrawStrokeText("  -  ", 0, 0, 50, 10, 0, 0, 1, 0); // stretched, flat: on the bottom edge
    ASSERT_EQ(page.lines.size(), 1u);
    EXPECT_DOUBLE_EQ(page.lines[0].y1, 10);
    EXPECT_DOUBLE_EQ(page.lines[0].x2, 50);
}

TEST(StrokeText, VerticalTextRunsDownTheBox)
{
    CRecordingPage page;
    // The dash comes out 18 long, from y 10 to 28, which equals the box's width and runs past its
    // bottom at 14.
    page.DrawStrokeText("-", 20, 10, 38, 14, 3, 2, 1, 1);
    ASSERT_EQ(page.lines.size(), 1u);
    const auto& l = page.lines[0];
    // A flat text aligned top-left has no height, so it sits on the left edge.
    EXPECT_DOUBLE_EQ(l.x1, 20);
    EXPECT_DOUBLE_EQ(l.x2, 20);
    EXPECT_DOUBLE_EQ(l.y1, 10);
    EXPECT_DOUBLE_EQ(l.y2, 28);
}

TEST(StrokeText, DrawsIntoAnImage)
{
    QImage image(100, 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The page covers 100 by 40 on an image of 100 by 40 pixels, so box coordinates are pixel
        // positions. It goes out of scope before the pixels are read.
        CImagePage page(&image, 1.0, 100, 40);
        page.SelectPen(0, 0, 0, 0, 0);
        page.DrawStrokeText("-", 10, 10, 90, 30, 1, -1, 1, 0);
    }
    // The dash lies at the box's middle height, y 20; the other two probes are three pixels above
    // it and left of the box.
    EXPECT_EQ(image.pixelColor(50, 20), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(50, 17), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(5, 20), QColor(Qt::white));
}
