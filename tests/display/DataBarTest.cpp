// The data bar shows the focused display's newest sample.
#include "ChartTestSupport.h"

#include "display/DataBar.h"
#include "display/DataBarSource.h"

#include <QMainWindow>
#include <gtest/gtest.h>

namespace {

struct Bar
{
    QMainWindow frame;
    CDataBar* bar = new CDataBar;
    Bar()
    {
        frame.resize(1200, 400);
        bar->Create(&frame, 0, 0, 0, 1);
    }
    ~Bar() { SetDataBarSource(nullptr), SetDataBarCellLimit(-1); }
    QString Cell(int i) const { return bar->GetCell(i)->GetText(); }
};

void Push(CSlotWnd& w, std::initializer_list<double> head, int count)
{
    SampleRecord r;
    r.Init(count);
    r.time = 1000;
    int i = 0;
    for (double v : head)
        r.values[i++] = v;
    for (; i < count; ++i)
        r.values[i] = i;
    w.GetRing()->Push(r);
}

} // namespace

TEST(DataBar, ShowsTheNewestValuesOfTheFocusedDisplay)
{
    Bar b;
    CSlotWnd w;
    w.CreateRing(8, 40);
    Push(w, {1.5, 0.25}, 40);
    SetDataBarSource(&w);
    b.bar->UpdateValues();
    EXPECT_EQ(b.Cell(0), "1.500000000 ");
    EXPECT_EQ(b.Cell(1), "0.250000000 ");
    EXPECT_EQ(b.Cell(31), "31.000000000 ");

    SetDataBarCellLimit(3);
    b.bar->UpdateValues();
    EXPECT_EQ(b.Cell(2), "2.000000000 ");
    EXPECT_EQ(b.Cell(3), "");

    // leaving the focus empties every cell
    w.OnViewKillFocus();
    EXPECT_EQ(GetDataBarSource(), nullptr);
    b.bar->UpdateValues();
    for (int i = 0; i < CDataBar::CELLS; ++i)
        EXPECT_EQ(b.Cell(i), "") << i;
}

TEST(DataBar, ADisplayThatGoesIsNoLongerRead)
{
    Bar b;
    {
        CSlotWnd w;
        w.CreateRing(8, 2);
        Push(w, {7}, 2);
        SetDataBarSource(&w);
        b.bar->UpdateValues();
        EXPECT_EQ(b.Cell(0), "7.000000000 ");
    }
    EXPECT_EQ(GetDataBarSource(), nullptr);
    b.bar->UpdateValues();
    EXPECT_EQ(b.Cell(0), "");
}

TEST(DataBar, CellsWrapIntoRowsInANarrowFrame)
{
    Bar b;
    const int w = b.bar->GetCellWidth(), h = b.bar->GetCellHeight();
    EXPECT_EQ(b.bar->LayoutCells(40 * (w + 1)), h); // one row
    const int perRow = 5;
    EXPECT_GT(b.bar->LayoutCells(perRow * (w + 1)), h);
    EXPECT_EQ(b.bar->GetCell(perRow - 1)->y(), 0);
    EXPECT_EQ(b.bar->GetCell(perRow)->x(), 0);
    EXPECT_EQ(b.bar->GetCell(perRow)->y(), h + 1);
}
