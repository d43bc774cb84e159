/*
 * Exercises the page model without drawing anything: where header cells and slots land on the
 * paper, which requests are refused, how the median of a curve's values is found and remembered,
 * and what a copied page takes along. Slots form one gapless band starting at x = 25, so adding,
 * removing or moving a slot is checked through its neighbours' edges too. Tests build their own
 * pages, so no slot or remembered median passes from one test to another. The larger median tests
 * take a plain sort as the truth and demand exact equality.
 */
#include "printlib/BaseGraph.h"
#include "printlib/MagPage.h"
#include "printlib/MagSlot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {
constexpr double A4W = 210, A4H = 297;
}

TEST(PageModel, DefaultGeometryOnA4)
{
    CMagPage page(A4W, A4H);
    double x, y, w, h;
    // Twelve legend cells fill the header box 85..205 x 10..40 row by row.
    ASSERT_EQ(page.GetLegendCell(0, &x, &y, &w, &h), 1);
    EXPECT_DOUBLE_EQ(x, 85);
    EXPECT_DOUBLE_EQ(y, 10);
    EXPECT_DOUBLE_EQ(w, 30);
    EXPECT_DOUBLE_EQ(h, 10);
    // Cells are 30 x 10, four to a row. Cell 11 is column 3 of row 2, starting at 175, 30, so its
    // far corner must meet the corner of the box.
    ASSERT_EQ(page.GetLegendCell(11, &x, &y, &w, &h), 1);
    EXPECT_DOUBLE_EQ(x + w, 205);
    EXPECT_DOUBLE_EQ(y + h, 40);
    ASSERT_EQ(page.GetHeaderLine(2, &x, &y, &w, &h), 1);
    EXPECT_DOUBLE_EQ(y, 10);
    EXPECT_DOUBLE_EQ(h, 5);
    EXPECT_EQ(page.GetHeaderLine(11, &x, &y, &w, &h), 0);

    // The width comes out as 30, not 35: it is cut down to a whole step of 10, giving 25..55.
    ASSERT_EQ(page.AddSlot(35, nullptr), 1);
    const CMagSlot* s = page.GetSlot(0);
    EXPECT_DOUBLE_EQ(s->left, 25);
    EXPECT_DOUBLE_EQ(s->right, 55);
    EXPECT_DOUBLE_EQ(s->top, 50);
    EXPECT_DOUBLE_EQ(s->bottom, A4H - 12);
    EXPECT_EQ(s->page, &page);
    EXPECT_EQ(page.GetSlot(100), nullptr);
    EXPECT_EQ(page.GetSlot(-1), nullptr);
}

TEST(PageModel, AddSlotRefusals)
{
    struct Case
    {
        double width;
        int result;
        const char* error;
    };
    const Case cases[] = {
        {9, 0, "Can not create slot less than 1 cm."},
        {-20, 0, "Can not create slot: too big"},
        {A4W + 10, 0, "Can not create slot: too big"},
        {35, 1, ""},
    };
    for (const Case& c : cases) {
        // A fresh page for each case keeps an earlier accepted slot from using up the band and
        // changing the next result.
        CMagPage page(A4W, A4H);
        std::string error;
        EXPECT_EQ(page.AddSlot(c.width, &error), c.result) << c.width;
        EXPECT_EQ(error, c.error) << c.width;
    }

    // The right bound is the paper edge, not the margin.
    CMagPage page(A4W, A4H);
    ASSERT_EQ(page.AddSlot(150, nullptr), 1); // 25..175
    std::string error;
    EXPECT_EQ(page.AddSlot(30, &error), 1); // ends at 205, inside the margin
    // The band already ends at 205, so this slot would end at 215, beyond the paper's 210. The
    // width itself is acceptable, hence a different message from the table's.
    EXPECT_EQ(page.AddSlot(10, &error), 0);
    EXPECT_EQ(error, "There is no space for new slot");

    CMagPage narrow(A4W, A4H);
    // The usual minimum of 10 would refuse slots 1 wide. Lowering it lets the slot count run out
    // before the paper does.
    narrow.minSlotWidth = 0.01;
    for (int i = 0; i < CMagPage::MAX_SLOTS; ++i)
        ASSERT_EQ(narrow.AddSlot(1, nullptr), 1);
    // The text of the earlier refusal must go first, because the check below is that a full page
    // refuses without giving any message.
    error.clear();
    EXPECT_EQ(narrow.AddSlot(1, &error), 0);
    EXPECT_TRUE(error.empty());
}

TEST(PageModel, SlotBordersMoveAndFit)
{
    CMagPage page(A4W, A4H);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(page.AddSlot(40, nullptr), 1);
    // Removing the first closes the band.
    page.RemoveSlot(0);
    ASSERT_EQ(page.slotCount, 2);
    // Three slots of 40 covered 25..145. With the first gone the others move left by 40, to 25..65
    // and 65..105.
    EXPECT_DOUBLE_EQ(page.GetSlot(0)->left, 25);
    EXPECT_DOUBLE_EQ(page.GetSlot(1)->right, 105);
    page.RemoveSlot(5); // nothing there

    CMagSlot* last = page.GetSlot(1);
    // A moved border stops at the right margin, 190, whereas a newly added slot may reach the
    // paper edge.
    ASSERT_EQ(page.MoveSlotBorder(last, 1000, 0), 1);
    EXPECT_DOUBLE_EQ(last->right, A4W - 20);
    page.MoveSlotBorder(last, -1000, 0);
    EXPECT_DOUBLE_EQ(last->right - last->left, 10);
    // The slot is 10 wide here. Adding 14 gives 24, which is cut down to 20, the same stepping as
    // in AddSlot.
    page.MoveSlotBorder(last, 14, 0);
    EXPECT_DOUBLE_EQ(last->right - last->left, 20);
    // Growing the first slot leaves the next its minimum.
    CMagSlot* first = page.GetSlot(0);
    page.MoveSlotBorder(first, 1000, 0);
    EXPECT_DOUBLE_EQ(last->right - last->left, 10);
    // Neighbours each store their own copy of the shared edge, so a move has to update both or the
    // band would tear.
    EXPECT_DOUBLE_EQ(first->right, last->left);
    CMagSlot stranger;
    EXPECT_EQ(page.MoveSlotBorder(&stranger, 10, 0), 0);

    CMagPage fit(195, A4H); // printable width 150
    ASSERT_EQ(fit.AddSlot(100, nullptr), 1);
    ASSERT_EQ(fit.AddSlot(60, nullptr), 1);
    // Writing the field directly makes the slots 100 wide each, 200 in all. Fitting them into 150
    // scales both by 0.75, so 25..125 becomes 25..100 and the second ends at 175.
    fit.GetSlot(1)->right = fit.GetSlot(1)->left + 100;
    fit.FitSlotsToMargins();
    EXPECT_DOUBLE_EQ(fit.GetSlot(0)->left, 25);
    EXPECT_DOUBLE_EQ(fit.GetSlot(0)->right, 100);
    EXPECT_DOUBLE_EQ(fit.GetSlot(1)->right, 175);

    int index = -1;
    EXPECT_EQ(fit.FindSlotAt(100, 60, &index), fit.GetSlot(0)); // shared edge: the first
    EXPECT_EQ(index, 0);
    EXPECT_EQ(fit.FindSlotAt(100, 10, &index), nullptr);
}

TEST(PageModel, MedianIsCachedPerRender)
{
    CMagPage page(A4W, A4H);
    double odd[] = {3, 1, 2};
    double even[] = {4, 1, 3, 2};
    EXPECT_DOUBLE_EQ(page.GetMedian(3, odd), 2);
    EXPECT_DOUBLE_EQ(page.GetMedian(4, even), 2.5);
    odd[0] = 100; // same array and count: the render's value stands
    EXPECT_DOUBLE_EQ(page.GetMedian(3, odd), 2);
    page.ClearMedianCache();
    EXPECT_DOUBLE_EQ(page.GetMedian(3, odd), 2);
    // The array is now {100, 50, 2}, whose middle value is 50. The remembered 2 can only give way
    // because the cache was cleared.
    odd[1] = 50;
    page.ClearMedianCache();
    EXPECT_DOUBLE_EQ(page.GetMedian(3, odd), 50);
}

TEST(PageModel, MedianOfManyValuesIsTheMiddleOfTheirOrder)
{
    // Odd and even counts: the middle value, or the mean of the two middle
    // values, of the sorted samples. Spread values with repeats; values crowded
    // about one level beside far outliers; a few levels; and values whose every
    // 59th (where an evenly spread look at 60000 of them falls) is on the upper
    // level, so that such a look misjudges the middle, by a little or not at all.
    auto spreadLook = [](int i, int n) {
        // The look takes 1023 evenly spaced indexes, first and last included. Up to n = 1023 it
        // touches every index, so blind() then leaves all values at 100.
        for (int s = 0; s < 1023; ++s)
            if (static_cast<long long>(s) * (n - 1) / 1022 == i)
                return true;
        return false;
    };
    auto blind = [&](int n, int extra) {
        std::vector<double> v(std::size_t(n), 100.0);
        // Low values go only where the look does not fall. With n = 60001, extra 0 gives 30000 of
        // them and the median stays 100; extra 5 gives 30005 and the median drops to -1.004,
        // though the look sees nothing but 100.
        for (int i = 0, low = 0; i < n && low < n / 2 + extra; ++i)
            if (!spreadLook(i, n))
                v[std::size_t(i)] = -1 - 1e-3 * low++;
        return v;
    };
    struct Shape
    {
        const char* name;
        std::function<std::vector<double>(int n)> values;
    };
    auto generated = [](double (*f)(int, unsigned)) {
        return [f](int n) {
            std::vector<double> v;
            // The seed restarts at 7 on each call, so a shape yields the same samples on every
            // run.
            unsigned seed = 7;
            for (int i = 0; i < n; ++i) {
                seed = seed * 1664525u + 1013904223u;
                v.push_back(f(i, seed));
            }
            return v;
        };
    };
    const Shape shapes[] = {
        {"spread", generated([](int, unsigned r) { return double(r >> 20) / 16 - 100; })},
        {"outliers", generated([](int i, unsigned r) {
             // The crowd lies within about 0.00002 above 50000, while every 101st value is 1e300
             // or -1e12. Dividing the whole range into even steps would put the crowd in a single
             // step.
             return i % 101 == 0 ? (i % 2 ? 1e300 : -1e12) : 50000 + double(r >> 8) * 1e-12;
         })},
        {"levels", generated([](int i, unsigned) { return i % 2 ? 3.0 : -2.0 + (i % 7 == 0); })},
        {"look sees the upper half", [&](int n) { return blind(n, 0); }},
        {"look misjudges the middle", [&](int n) { return blind(n, 5); }},
    };
    for (const Shape& shape : shapes)
        for (int n : {1, 2, 1001, 1000, 60000, 60001}) {
            const std::vector<double> v = shape.values(n);
            std::vector<double> sorted = v;
            std::sort(sorted.begin(), sorted.end());
            const double expected = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
            // A new page per case matters: the cache goes by array and count, and a later vector
            // may get the same address.
            CMagPage page(A4W, A4H);
            const std::vector<double> lent = v;
            double maximum = 0, minimum = 0;
            EXPECT_EQ(page.GetMedian(n, lent.data(), &maximum, &minimum), expected) << shape.name << " " << n;
            EXPECT_EQ(maximum, sorted.back()) << shape.name << " " << n;
            EXPECT_EQ(minimum, sorted.front()) << shape.name << " " << n;
            // Finding the median must not reorder the caller's samples, since their order is the
            // curve's order in time.
            EXPECT_EQ(lent, v) << "the lent values stay as they were";
        }
}

TEST(PageModel, MedianAndExtremesComeFromTheFiniteValuesAlone)
{
    // Missing (NaN) and endless values are gaps in a curve: they take no part
    // in its median or extremes, wherever they lie, in few values or many.
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    struct Pattern
    {
        const char* name;
        std::function<double(int i, int n, double v)> value;
    };
    const Pattern patterns[] = {
        {"one NaN first", [&](int i, int, double v) { return i == 0 ? nan : v; }},
        {"one NaN in the middle", [&](int i, int, double v) { return i == 3 ? nan : v; }},
        {"NaN every 7th", [&](int i, int, double v) { return i % 7 == 2 ? nan : v; }},
        {"NaN every 2nd", [&](int i, int, double v) { return i % 2 ? nan : v; }},
        {"+inf every 5th", [&](int i, int, double v) { return i % 5 == 1 ? inf : v; }},
        {"-inf first and +inf last", [&](int i, int n, double v) { return i == 0 ? -inf : i == n - 1 ? inf : v; }},
        {"all kinds", [&](int i, int, double v) { return i % 11 == 0 ? nan : i % 13 == 0 ? inf : i % 17 == 0 ? -inf : v; }},
    };
    for (const Pattern& pattern : patterns)
        for (int n : {7, 8, 60000, 60001}) {
            std::vector<double> v, finite;
            for (int i = 0; i < n; ++i) {
                v.push_back(pattern.value(i, n, std::sin(i * 0.01) * 10 + i * 1e-4));
                // NaN has to be kept out before sorting, because it breaks the ordering std::sort
                // relies on.
                if (std::isfinite(v.back()))
                    finite.push_back(v.back());
            }
            std::sort(finite.begin(), finite.end());
            const std::size_t m = finite.size();
            // The count of finite values decides between odd and even, not n. With n = 7 and NaN
            // at every 2nd place four values remain, so the mean of two is expected.
            const double expected = m % 2 ? finite[m / 2] : (finite[m / 2 - 1] + finite[m / 2]) / 2;
            CMagPage page(A4W, A4H);
            double maximum = 0, minimum = 0;
            EXPECT_EQ(page.GetMedian(n, v.data(), &maximum, &minimum), expected) << pattern.name << " " << n;
            EXPECT_EQ(maximum, finite.back()) << pattern.name << " " << n;
            EXPECT_EQ(minimum, finite.front()) << pattern.name << " " << n;
        }
    // Nothing finite: no median and no extremes.
    const double none[] = {nan, inf, -inf, nan};
    CMagPage page(A4W, A4H);
    double maximum = 0, minimum = 0;
    // NaN equals nothing, itself included, so isnan is needed. The extremes start at 0 to show
    // that they are overwritten as well.
    EXPECT_TRUE(std::isnan(page.GetMedian(4, none, &maximum, &minimum)));
    EXPECT_TRUE(std::isnan(maximum) && std::isnan(minimum));
}

TEST(PageModel, CopyIsDeepAndTextsAreCut)
{
    CMagPage page(A4W, A4H);
    ASSERT_EQ(page.AddSlot(50, nullptr), 1);
    auto* g = new CBaseGraph;
    std::snprintf(g->m_deviceName, sizeof g->m_deviceName, "Mag1");
    ASSERT_EQ(page.GetSlot(0)->AddGraph(g), 1);
    const unsigned char blob[] = {1, 2, 3};
    page.SetPrinterBlob(3, blob);
    page.SetPrintFileName("out");
    page.pageFileName = "Line7.page";
    page.printReady = 0;

    // The odd size shows that CopyFrom replaces the paper dimensions too.
    CMagPage copy(10, 10);
    copy.CopyFrom(page);
    ASSERT_EQ(copy.slotCount, 1);
    EXPECT_NE(copy.GetSlot(0), page.GetSlot(0));
    // The back pointers of copied slots and graphs must lead to the copy; otherwise they would
    // still refer to the source page's objects.
    EXPECT_EQ(copy.GetSlot(0)->page, &copy);
    ASSERT_EQ(copy.GetSlot(0)->graphCount, 1);
    EXPECT_NE(copy.GetSlot(0)->graphs[0], g);
    EXPECT_EQ(copy.GetSlot(0)->graphs[0]->m_slot, copy.GetSlot(0));
    EXPECT_STREQ(copy.GetSlot(0)->graphs[0]->m_deviceName, "Mag1");
    EXPECT_NE(copy.printerBlob, page.printerBlob);
    unsigned char back[8] = {};
    EXPECT_EQ(copy.GetPrinterBlob(8, back), 1);
    EXPECT_EQ(back[2], 3);
    EXPECT_STREQ(copy.printFileName, "out");
    EXPECT_EQ(copy.printReady, 1); // the timer's state stays the copy's own
    EXPECT_DOUBLE_EQ(copy.paperWidth, A4W);

    char name[11];
    // The name has 10 characters and needs 11 with its terminator. A refusal still leaves an empty
    // string, so the buffer can be read either way.
    EXPECT_EQ(copy.GetFileName(name, 10), -1); // no room for the terminator
    EXPECT_STREQ(name, "");
    EXPECT_EQ(copy.GetFileName(name, 11), 1);
    EXPECT_STREQ(name, "Line7.page");

    page.SetLineText(std::string(300, 'x').c_str());
    // Overlong text is cut and stays terminated: 99 characters here, and 39 for the start time.
    EXPECT_EQ(std::string(page.lineText).size(), 99u);
    page.SetStartTime(std::string(100, '1').c_str(), "01/01/00");
    EXPECT_EQ(std::string(page.startTime).size(), 39u);
}
