/*
 * Builds screen records in memory, hands them to Autoconfigure and checks the slots, graphs, time
 * grid and duration it leaves on a CMagPage. Screen owns the records and passes Autoconfigure an
 * array of raw pointers to them, so it has to outlive the call. The fixture supplies the page, the
 * interface array and a message box responder that stores texts instead of opening windows. Where
 * a test compares several screens, each gets a new Screen and page, so no slot carries over.
 */
#include "devices/PrintLibraryExports.h"
#include "output/chartprinter/PrintSlotDesc.h"
#include "platform/ui/UiSeams.h"
#include "printlib/InterfaceArray.h"
#include "printlib/MagMarkers.h"
#include "printlib/MagPage.h"
#include "printlib/MagSlot.h"
#include "printlib/MagTrace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Screen records as the program builds them: Init, then the item's values.
struct Screen
{
    std::vector<std::unique_ptr<PrintSlotDesc>> slots;
    std::vector<std::unique_ptr<PrintTraceDesc>> traces;
    std::vector<PrintSlotDesc*> pointers;

    // Traces are named T0, T1 and so on, with red 10, 20 and so on, so a test can tell from a
    // graph which trace it came from. The returned reference stays valid through later calls,
    // because the vectors hold pointers and growth moves those, not the records.
    PrintSlotDesc& Add(int width, double duration, int traceCount = 1, int type = 0, int markerKind = 0)
    {
        auto s = std::make_unique<PrintSlotDesc>();
        s->Init();
        s->width = width;
        s->duration = duration;
        s->type = type;
        s->markerKind = markerKind;
        for (int i = 0; i < traceCount; ++i) {
            auto t = std::make_unique<PrintTraceDesc>();
            t->Init();
            std::snprintf(t->name, sizeof t->name, "T%d", i);
            std::strcpy(t->device, "Mag");
            std::strcpy(t->channel, "F");
            t->red = 10 * (i + 1);
            s->traces[s->traceCount++] = t.get();
            traces.push_back(std::move(t));
        }
        slots.push_back(std::move(s));
        pointers.push_back(slots.back().get());
        return *slots.back();
    }
    int Run(CMagPage& page, CInterfaceArray& array)
    {
        return Autoconfigure(static_cast<int>(pointers.size()), pointers.data(), &page, &array);
    }
};

struct LayoutFixture : ::testing::Test
{
    void SetUp() override
    {
        SetMessageBoxResponder([this](const std::string& text, UINT) {
            boxes.push_back(text);
            return IDOK;
        });
    }
    // The responder captures this fixture, so it must be gone before the fixture is destroyed.
    void TearDown() override { SetMessageBoxResponder(nullptr); }
    CMagPage page{215, 297}; // 170 mm between the margins
    CInterfaceArray array;
    Screen screen;
    std::vector<std::string> boxes;
};

} // namespace

TEST_F(LayoutFixture, DurationAndGridFollowTheScreen)
{
    struct Case
    {
        std::vector<double> durations;
        double gridOn; // time interval of a slot with its grid on, 0 for none
        double duration, grid;
    };
    // The duration is twice the longest record: 120 s gives 240 and 300 s gives 600. With no slot
    // grid the interval is 20 s for 240 and 30 s for 600; a slot's own interval of 15 s replaces
    // it.
    for (const Case& c : {Case{{60, 120}, 0, 240, 20}, Case{{300}, 0, 600, 30}, Case{{300}, 15, 600, 15}}) {
        Screen s;
        for (double d : c.durations) {
            PrintSlotDesc& r = s.Add(100, d);
            r.timeGridOn = c.gridOn > 0;
            r.timeInterval = c.gridOn;
        }
        CMagPage p(215, 297);
        ASSERT_EQ(s.Run(p, array), 1);
        EXPECT_DOUBLE_EQ(p.GetDuration(), c.duration);
        EXPECT_DOUBLE_EQ(p.timeGrid, c.grid);
    }
}

TEST_F(LayoutFixture, SlotsShareThePrintableWidthAndCarryTheirTraces)
{
    PrintSlotDesc& wide = screen.Add(300, 60, 2);
    // The limits are given high first: 100 and 0 must come out as lower 0 and upper 100.
    wide.limitA = 100, wide.limitB = 0, wide.dataScale = 2, wide.dataGridOn = 1, wide.dataInterval = 25;
    wide.traces[1]->scaling = 3;
    wide.traces[1]->reserved = 0.4;
    PrintSlotDesc& narrow = screen.Add(100, 60);
    narrow.limitA = -5, narrow.limitB = 5, narrow.gridRed = 7, narrow.penWidth = 0.3;
    ASSERT_EQ(screen.Run(page, array), 1);
    ASSERT_EQ(page.slotCount, 2);
    // 127.5 and 42.5 mm asked; the page keeps whole multiples of its 1 mm minimum
    EXPECT_DOUBLE_EQ(page.minSlotWidth, 1.0);
    EXPECT_DOUBLE_EQ(page.slots[0]->right - page.slots[0]->left, 127);
    EXPECT_DOUBLE_EQ(page.slots[1]->right - page.slots[1]->left, 42);
    ASSERT_EQ(page.slots[0]->graphCount, 2);
    auto* a = dynamic_cast<CMagTrace*>(page.slots[0]->graphs[0]);
    auto* b = dynamic_cast<CMagTrace*>(page.slots[0]->graphs[1]);
    auto* c = dynamic_cast<CMagTrace*>(page.slots[1]->graphs[0]);
    ASSERT_TRUE(a && b && c);
    EXPECT_STREQ(a->m_name, "T0");
    EXPECT_STREQ(a->m_deviceName, "Mag");
    EXPECT_EQ(a->m_drawGrid, 1);
    EXPECT_DOUBLE_EQ(a->m_gridInterval, 25);
    EXPECT_EQ(b->m_drawGrid, 0); // only the slot's first trace draws the grid
    // The slot's data scale 2 times the trace's own scaling 3.
    EXPECT_DOUBLE_EQ(b->m_dataScale, 6);
    EXPECT_DOUBLE_EQ(b->m_lineWidth, 0.4);
    EXPECT_EQ(b->m_colour[0], 20);
    EXPECT_DOUBLE_EQ(a->m_lowerLimit, 0);
    EXPECT_DOUBLE_EQ(a->m_upperLimit, 100);
    EXPECT_DOUBLE_EQ(c->m_lowerLimit, -5);
    EXPECT_DOUBLE_EQ(c->m_upperLimit, 5);
    EXPECT_EQ(c->m_gridColour[0], 7);
    EXPECT_DOUBLE_EQ(c->m_gridLineWidth, 0.3);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(LayoutFixture, FlagAndPositionColumnsShareTheOnlySlot)
{
    PrintSlotDesc& flags = screen.Add(0, 0, 1, 1, 1);
    flags.digits = 6;
    screen.Add(0, 0, 2, 1, 2);
    // The two records before this one have width 0 and get no slot of their own, so this one takes
    // the whole width and their marker columns land in it.
    screen.Add(200, 60);
    ASSERT_EQ(screen.Run(page, array), 1);
    ASSERT_EQ(page.slotCount, 1);
    CMagSlot* slot = page.slots[0];
    // The first marker record's column starts 2 mm into the slot, those of the second a third of
    // the slot further on. Its two traces stand 20 mm apart, at shift + 2 and shift + 22.
    const double shift = (slot->right - slot->left) / 3;
    ASSERT_EQ(slot->graphCount, 4); // the trace, then three marker columns
    auto* f = dynamic_cast<CMagMarkers*>(slot->graphs[1]);
    auto* p0 = dynamic_cast<CMagMarkers*>(slot->graphs[2]);
    auto* p1 = dynamic_cast<CMagMarkers*>(slot->graphs[3]);
    ASSERT_TRUE(f && p0 && p1);
    EXPECT_DOUBLE_EQ(f->m_position, 2);
    EXPECT_DOUBLE_EQ(f->m_textWidth, 24);
    EXPECT_EQ(f->m_symbol, 7);
    EXPECT_EQ(f->m_printAll, 1);
    EXPECT_EQ(f->m_digits, 6);
    EXPECT_DOUBLE_EQ(p0->m_position, shift + 2);
    EXPECT_DOUBLE_EQ(p1->m_position, shift + 22);
    EXPECT_EQ(p0->m_symbol, 10);
    EXPECT_EQ(p1->m_symbol, 0);
    EXPECT_DOUBLE_EQ(p0->m_textWidth, 18);
    EXPECT_EQ(p0->m_printAll, 0);
}

TEST_F(LayoutFixture, NoChartWidthLeavesThePageAndSaysSo)
{
    page.minSlotWidth = 1;
    // A slot that is already there shows whether the page gets cleared; it must survive both the
    // run below and the calls with null.
    ASSERT_EQ(page.AddSlot(50, nullptr), 1);
    screen.Add(0, 60);
    screen.Add(0, 30);
    screen.Run(page, array);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "There is no water fall slots on the screen.\nCan not create page layout");
    EXPECT_EQ(page.slotCount, 1);
    // null page or array, or no records: nothing
    EXPECT_EQ(Autoconfigure(1, screen.pointers.data(), nullptr, &array), -1);
    EXPECT_EQ(Autoconfigure(1, screen.pointers.data(), &page, nullptr), -1);
    EXPECT_EQ(page.slotCount, 1);
}

TEST_F(LayoutFixture, ARunningTimerKeepsTheWindow)
{
    std::strcpy(page.startTime, "10:00:00.000");
    std::strcpy(page.stopTime, "10:05:00.000");
    // Without a timer the 600 s record would stretch the page to 1200 s; with one the 10:00 to
    // 10:05 window stays, 300 s, while the slot is still laid out.
    page.timerId = 99; // as if a print timer ran
    screen.Add(100, 600);
    ASSERT_EQ(screen.Run(page, array), 1);
    page.timerId = 0;
    EXPECT_STREQ(page.startTime, "10:00:00.000");
    EXPECT_DOUBLE_EQ(page.GetDuration(), 300);
    EXPECT_EQ(page.slotCount, 1);
}
