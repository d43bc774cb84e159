// The data bar shows the focused display's newest sample.
#include "ChartTestSupport.h"

#include "display/DataBar.h"
#include "display/DataBarSource.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QMainWindow>
#include <QTest>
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

// Nine decimals fill a cell: each value is cut inside its own cell, and a
// blank's width of background parts it from the next.
TEST(DataBar, LongValuesAreClippedToTheirCellsWithAGapBetween)
{
    Bar b;
    b.frame.show();
    CSlotWnd w;
    w.CreateRing(8, 3);
    Push(w, {49821.1040000001, 1115.0, 52345.987654321}, 3);
    SetDataBarSource(&w);
    b.bar->UpdateValues();
    ASSERT_EQ(b.Cell(0), "49821.104000000 ");
    CDataBarStatic* first = b.bar->GetCell(0);
    CDataBarStatic* second = b.bar->GetCell(1);
    ASSERT_EQ(first->y(), second->y());
    const QImage image = b.bar->widget()->grab().toImage();
    const int gap = QFontMetrics(first->font()).horizontalAdvance(QLatin1Char(' '));
    // Text pixels are green on black; the columns of a row of cells in turn.
    auto ink = [&](int x) {
        for (int y = first->y(); y < first->y() + first->height(); ++y)
            if (qGreen(image.pixel(x, y)) > 64)
                return true;
        return false;
    };
    int lastOfFirst = -1, firstOfSecond = -1;
    for (int x = first->x(); x <= first->geometry().right(); ++x)
        if (ink(x))
            lastOfFirst = x;
    for (int x = second->x(); x <= second->geometry().right() && firstOfSecond < 0; ++x)
        if (ink(x))
            firstOfSecond = x;
    ASSERT_GE(lastOfFirst, 0);
    ASSERT_GE(firstOfSecond, 0);
    EXPECT_LE(lastOfFirst, first->geometry().right() - gap);
    EXPECT_GE(firstOfSecond - lastOfFirst, gap + 2);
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

TEST(DataBar, SizeNegotiationByLayoutMode)
{
    for (int follows : {1, 0}) {
        QMainWindow frame;
        auto* bar = new CDataBar;
        bar->Create(&frame, 0, 0, 0, follows);
        const int h = bar->GetBarHeight();
        struct Case
        {
            int length;
            DWORD mode;
            QSize size, floating;
        } cases[] = {
            {-1, LM_STRETCH | LM_HORZ | LM_HORZDOCK, {0x7FFF, h}, {10000, h}},
            {-1, LM_STRETCH | LM_VERTDOCK, {10000, 0x7FFF}, {10000, h}},
            {-1, LM_HORZ | LM_HORZDOCK, {10000, h}, {10000, h}},
            {-1, LM_MRUWIDTH, {10000, h}, {10000, h}},
            {500, LM_COMMIT, {500, h}, {follows ? 500 : 10000, h}},
            {90, LM_LENGTHY | LM_COMMIT, {500, 90}, {follows ? 500 : 10000, follows ? 90 : h}},
            {-1, LM_STRETCH | LM_VERTDOCK, {follows ? 500 : 10000, 0x7FFF}, {follows ? 500 : 10000, follows ? 90 : h}},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(bar->CalcDynamicLayout(c.length, c.mode), c.size) << follows << " " << c.mode;
            EXPECT_EQ(bar->GetFloatingSize(), c.floating) << follows << " " << c.mode;
        }
    }
}

TEST(DataBar, FloatingAndSideDockedBarsKeepTheirSize)
{
    Bar b;
    b.frame.setCentralWidget(new QWidget); // the frame's window area
    b.frame.show();
    const int w = b.bar->GetCellWidth(), h = b.bar->GetCellHeight();
    QWidget* body = b.bar->widget();
    EXPECT_EQ(body->height(), b.bar->GetBarHeight()); // docked at the top: two rows

    b.bar->setFloating(true);
    QApplication::processEvents();
    EXPECT_LE(b.bar->width(), b.frame.width()); // never the default 10000

    // the user narrows the floating bar to three cells a row
    const int extra = b.bar->width() - body->width();
    b.bar->resize(3 * (w + 1) + 4 + extra, 6 * (h + 1) + (b.bar->height() - body->height()));
    QApplication::processEvents();
    EXPECT_EQ(b.bar->GetFloatingSize(), body->size());
    EXPECT_EQ(b.bar->GetCell(3)->x(), 0);
    EXPECT_EQ(b.bar->GetCell(3)->y(), h + 1);

    // docked at a side it keeps that width and flows down the column
    b.frame.addDockWidget(Qt::LeftDockWidgetArea, b.bar);
    b.bar->setFloating(false);
    QApplication::processEvents();
    EXPECT_FALSE(b.bar->isFloating());
    EXPECT_NEAR(body->width(), b.bar->GetFloatingSize().width(), 24);
    EXPECT_GT(body->height(), 6 * (h + 1));
    EXPECT_GE(b.bar->GetCell(31)->y(), 8 * (h + 1));

    // back at the top it takes the floating height, no more than its rows need
    b.frame.addDockWidget(Qt::TopDockWidgetArea, b.bar);
    b.bar->setFloating(false);
    QApplication::processEvents();
    EXPECT_LT(b.bar->LayoutCells(body->width()), b.bar->GetFloatingSize().height());
    EXPECT_EQ(body->height(), b.bar->LayoutCells(body->width()));
    EXPECT_EQ(b.bar->GetCell(1)->y(), 0);
}

TEST(DataBar, DraggedOntoASideItTakesItsSideWidth)
{
    // the frame lays out a dock dropped by a drag from its size hint, after
    // any size the bar asks for while docking
    Bar b;
    b.frame.setCentralWidget(new QWidget);
    b.frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&b.frame));
    // the title is pressed and the bar dragged to the frame's left edge
    auto onBar = [&b](QPoint inFrame) { return b.bar->mapFromGlobal(b.frame.mapToGlobal(inFrame)); };
    QTest::mousePress(b.bar, Qt::LeftButton, {}, QPoint(30, 8));
    const QPoint drop(2, 200);
    for (const QPoint at : {QPoint(40, 30), QPoint(40, 60), QPoint(20, 120), drop})
        QTest::mouseMove(b.bar, onBar(at));
    QTest::mouseRelease(b.bar, Qt::LeftButton, {}, onBar(drop));
    const int half = b.frame.width() / 2; // the floating width 10000, capped
    EXPECT_TRUE(QTest::qWaitFor([&b, half] { return !b.bar->isFloating() && b.bar->widget()->width() == half; }, 3000));
    EXPECT_EQ(b.frame.dockWidgetArea(b.bar), Qt::LeftDockWidgetArea);
    EXPECT_FALSE(b.bar->isFloating());
    EXPECT_EQ(b.bar->widget()->width(), half);
}
