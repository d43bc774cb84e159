/*
 * Drives the page layout view the way a user does, with mouse, keys and menu commands, and reads
 * the results from the view and its page. A right click stores the click point, and later commands
 * such as adding a slot, centring or zooming act on that point, so most command tests call MenuAt
 * first. Positions are given in page millimetres and turned into client pixels by At, which
 * follows the current scale and origin. Menus and dialogs block the event that opens them, so the
 * code that closes them is queued beforehand.
 */
#include "PreviewTestSupport.h"
#include "PrintTestSupport.h"
#include "printlib/InterfaceArray.h"
#include "printlib/MagSlot.h"
#include "printlib/PageTime.h"
#include "printlib/dialogs/MagPageLayoutControl.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QScrollBar>
#include <QTest>

#include <memory>

namespace {

// A 400 x 560 view on an A4 page with two 40 mm slots from the left margin.
struct ViewFixture : ::testing::Test
{
    void SetUp() override
    {
        view.resize(400, 560);
        CMagPage& page = view.page;
        page.paperWidth = 210;
        page.paperHeight = 297;
        page.drawLogo = 0;
        page.SetStartTime("10:00:00", "05/06/15");
        page.SetStopTime("10:10:00", "05/06/15");
        page.AddSlot(40, nullptr);
        page.AddSlot(40, nullptr);
        view.show();
        view.FitPage(-1, -1);
    }
    // A scrolling view gets its mouse events and paints in the viewport, so clicks and grabs go
    // there, while keys go to the view itself.
    QWidget* Client() { return view.viewport(); }
    QPoint At(double x, double y) const { return QPoint(view.PageToClientX(x), view.PageToClientY(y)); }
    // The enabled state of each "Page menu" command after a right click at p.
    std::map<int, bool> MenuAt(QPoint p)
    {
        std::map<int, bool> enabled;
        // The menu runs its own event loop inside the mouse press below, so the timer has to be
        // set first; it fires in that loop, reads the actions and closes the menu, which lets the
        // press return. With no menu open the map stays empty.
        QTimer::singleShot(20, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            // The search also goes into submenus. Actions without a command id, such as
            // separators, are skipped.
            for (QAction* a : menu->findChildren<QAction*>())
                if (a->data().isValid())
                    enabled[a->data().toInt()] = a->isEnabled();
            menu->close();
        });
        QTest::mousePress(Client(), Qt::RightButton, {}, p);
        return enabled;
    }
    CMagPageLayoutControl view;
    Messages boxes;
};

} // namespace

TEST_F(ViewFixture, FitCentresThePageAndPaintsIt)
{
    const QSize client = Client()->size();
    // The tighter direction decides, less 5 percent. For a client of exactly 400 x 560, 560 / 297
    // = 1.886 is below 400 / 210 = 1.905, so the scale is about 1.79 pixels per mm and the page
    // about 376 x 532.
    EXPECT_DOUBLE_EQ(view.scale, 0.95 * std::min(client.width() / 210.0, client.height() / 297.0));
    EXPECT_EQ(view.originX, (client.width() - view.bitmapWidth) / 2);
    EXPECT_EQ(view.originY, (client.height() - view.bitmapHeight) / 2);
    const QImage shot = Client()->grab().toImage();
    // Three pixels above the lower edge lies in the strip left free below the centred page, so the
    // background shows.
    EXPECT_EQ(shot.pixelColor(client.width() / 2, client.height() - 3), view.palette().color(QPalette::Button));
    // Inside the slot band, away from lines: paper.
    const QPoint inSlot = At(45 + 20, 150);
    EXPECT_EQ(shot.pixelColor(inSlot.x() + 1, inSlot.y()), QColor(Qt::white));
    // The slot's right border is drawn.
    const QPoint border = At(65 + 40 - 0.0, 150);
    // Rounding to whole pixels can shift the line by one, so its neighbours on both sides count as
    // well.
    bool dark = false;
    for (int dx = -1; dx <= 1; ++dx)
        dark |= shot.pixelColor(border.x() + dx, border.y()).lightness() < 128;
    EXPECT_TRUE(dark);
}

TEST_F(ViewFixture, MenuGraysWhatTheClickPointCannotUse)
{
    const double slotLeft = view.page.slots[0]->left;
    auto onSlot = MenuAt(At(slotLeft + 10, 150));
    ASSERT_FALSE(onSlot.empty());
    EXPECT_FALSE(onSlot[ID_PAGE_ADDSLOT]);
    for (int id : {ID_PAGE_DELETESLOT, ID_PAGE_TRACES, ID_PAGE_SETFLAG, ID_PAGE_LISTFLAGS})
        EXPECT_TRUE(onSlot[id]) << id;
    EXPECT_TRUE(onSlot[ID_PAGE_ZOOMTWICE]);
    EXPECT_FALSE(onSlot[ID_PAGE_RESETZOOM]);

    auto beside = MenuAt(At(170, 150));
    EXPECT_TRUE(beside[ID_PAGE_ADDSLOT]);
    for (int id : {ID_PAGE_DELETESLOT, ID_PAGE_TRACES, ID_PAGE_SETFLAG, ID_PAGE_LISTFLAGS})
        EXPECT_FALSE(beside[id]) << id;

    // Three doublings are the limit, after which the menu offers only the way back.
    for (int i = 0; i < 3; ++i)
        view.OnCommand(ID_PAGE_ZOOMTWICE);
    auto zoomed = MenuAt(QPoint(10, 10));
    EXPECT_FALSE(zoomed[ID_PAGE_ZOOMTWICE]);
    EXPECT_TRUE(zoomed[ID_PAGE_RESETZOOM]);
}

TEST_F(ViewFixture, AddAndDeleteSlotsAtTheClickPoint)
{
    // In the free area: a slot as wide as from the last border to the click, in whole minimum widths.
    const double last = view.page.slots[1]->right;
    // The 35 mm are cut to 30, as the rest is less than one more minimum width. A pixel is about
    // 0.56 mm here, too little for rounding to change the result.
    MenuAt(At(last + 35, 150));
    view.OnCommand(ID_PAGE_ADDSLOT);
    ASSERT_EQ(view.page.slotCount, 3);
    EXPECT_NEAR(view.page.slots[2]->right - view.page.slots[2]->left, 30, 1e-9);
    // Above the slot band: nothing.
    MenuAt(At(last + 60, 20));
    view.OnCommand(ID_PAGE_ADDSLOT);
    EXPECT_EQ(view.page.slotCount, 3);

    // Delete asks; No keeps the slot, Yes closes the gap.
    const double firstLeft = view.page.slots[0]->left;
    MenuAt(At(firstLeft + 5, 150));
    boxes.answer = IDNO;
    view.OnCommand(ID_PAGE_DELETESLOT);
    EXPECT_EQ(view.page.slotCount, 3);
    // Exactly one text is held, so the refused add above the band showed no message.
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Would you like to delete slot?"});
    boxes.answer = IDYES;
    view.OnCommand(ID_PAGE_DELETESLOT);
    ASSERT_EQ(view.page.slotCount, 2);
    // The following slot has moved to the deleted one's left edge.
    EXPECT_DOUBLE_EQ(view.page.slots[0]->left, firstLeft);
}

TEST_F(ViewFixture, DraggingARightBorderKeepsTheMinimumWidths)
{
    // Scale up so a pixel is well under a millimetre.
    view.resize(800, 1100);
    // The scale and origin depend on the client size, so the page is fitted again before the
    // border pixel is computed.
    view.FitPage(-1, -1);
    CMagSlot* first = view.page.slots[0];
    CMagSlot* second = view.page.slots[1];
    const int border = view.PageToClientX(first->right);
    const int y = view.PageToClientY(150);

    // Just right of the shared border lies on the next slot's left border: no drag.
    QTest::mousePress(Client(), Qt::LeftButton, {}, QPoint(border + 2, y));
    EXPECT_EQ(view.dragSlot, nullptr);
    QTest::mouseRelease(Client(), Qt::LeftButton, {}, QPoint(border + 2, y));
    // The grab zone reaches from the border to the left: these three pixels start a drag of the
    // first slot.
    for (int offset : {0, -1, -2}) {
        QTest::mousePress(Client(), Qt::LeftButton, {}, QPoint(border + offset, y));
        EXPECT_EQ(view.dragSlot, first) << offset;
        QTest::mouseRelease(Client(), Qt::LeftButton, {}, QPoint(border + offset, y));
    }
    EXPECT_EQ(view.tooltipText.rfind("Slot: ", 0), 0u);

    // Less than one minimum width: the border stays.
    const double right = first->right;
    QTest::mousePress(Client(), Qt::LeftButton, {}, QPoint(border, y));
    QTest::mouseMove(Client(), QPoint(view.PageToClientX(right + 7), y));
    EXPECT_DOUBLE_EQ(first->right, right);
    // Far past the next slot's right border: stops one minimum width before it.
    QTest::mouseMove(Client(), QPoint(view.PageToClientX(second->right + 30), y));
    // The border is shared, so a wider first slot narrows the second, which must keep one minimum
    // width.
    EXPECT_DOUBLE_EQ(first->right, second->right - view.page.minSlotWidth);
    // Both parts have to be false: the drag is still under way, and lastPaintRendered is not set
    // during it.
    EXPECT_FALSE(view.lastPaintRendered || view.dragSlot == nullptr);
    QTest::mouseRelease(Client(), Qt::LeftButton, {}, QPoint(view.PageToClientX(second->right + 30), y));
    EXPECT_EQ(view.dragSlot, nullptr);
    EXPECT_DOUBLE_EQ(second->right - second->left, view.page.minSlotWidth);

    // Off the slots the read-out gives the page position only.
    QTest::mousePress(Client(), Qt::LeftButton, {}, At(200, 20));
    EXPECT_EQ(view.tooltipText, "No slot\nPage: 200mm");
    QTest::mouseRelease(Client(), Qt::LeftButton, {}, At(200, 20));
}

TEST_F(ViewFixture, KeysAndCommandsStepTheWindow)
{
    // Page Up moves to later times and Page Down to earlier ones, by one window length: 10:00 goes
    // to 10:10, then back through 10:00 to 09:50.
    QTest::keyClick(&view, Qt::Key_PageUp);
    EXPECT_STREQ(view.page.startTime, "10:10:00.000");
    QTest::keyClick(&view, Qt::Key_PageDown);
    QTest::keyClick(&view, Qt::Key_PageDown);
    EXPECT_STREQ(view.page.startTime, "09:50:00.000");
    view.PageStep(0);
    EXPECT_STREQ(view.page.startTime, "10:00:00.000");
    // Step 0 moved one window later; a value such as 7 that stands for no step leaves the window
    // alone.
    view.PageStep(7);
    EXPECT_STREQ(view.page.startTime, "10:00:00.000");

    // Centre on the time at the click height: the middle of the band is 10:05.
    const double band = (view.page.slotAreaTop + view.page.slots[0]->bottom) / 2;
    // Half of the half-height below the middle is three quarters down the band, so 7.5 of the 10
    // minutes have passed. Centring on 10:07:30 puts the start 5 minutes earlier, at 10:02:30.
    MenuAt(At(100, band + (band - view.page.slotAreaTop) / 2)); // 10:07:30
    view.OnCommand(ID_PAGE_CENTER);
    EXPECT_NEAR(DateTimeToSeconds(view.page.startDate, view.page.startTime),
                DateTimeToSeconds("05/06/15", "10:02:30"), 3); // a pixel is about two seconds
}

TEST_F(ViewFixture, ZoomDoublesAboutTheClickAndPaintsOnlyTheVisiblePart)
{
    // Before any right click the click point is (-1, -1).
    const int ox = view.originX, fitWidth = view.bitmapWidth;
    view.OnCommand(ID_PAGE_ZOOMTWICE);
    EXPECT_EQ(view.zoomSteps, 1);
    // The distance from click point to origin doubles and is then laid off from the client centre.
    // With a client 400 wide and an origin of 12, this gives 200 + 13 * 2 = 226.
    EXPECT_EQ(view.originX, Client()->width() / 2 + (ox + 1) * 2);
    EXPECT_TRUE(view.horizontalScrollBar()->isVisible());

    // The clicked page point moves to the centre.
    MenuAt(At(105, 150));
    view.OnCommand(ID_PAGE_ZOOMTWICE);
    EXPECT_NEAR(At(105, 150).x(), Client()->width() / 2, 2);
    EXPECT_NEAR(At(105, 150).y(), Client()->height() / 2, 2);
    view.OnCommand(ID_PAGE_ZOOMTWICE);
    EXPECT_EQ(view.zoomSteps, 3);
    EXPECT_EQ(view.bitmapWidth, fitWidth * 8);
    const int paints = view.paintCount;
    Client()->repaint();
    EXPECT_GT(view.paintCount, paints);
    EXPECT_TRUE(view.lastPaintRendered);
    QScrollBar* bar = view.verticalScrollBar();
    const int extent = view.bitmapHeight - Client()->height();
    // An extent that is no multiple of ten gets an extra tenth: 4000 stays 4000, but 4003 becomes
    // 4403.
    EXPECT_EQ(bar->maximum(), extent % 10 == 0 ? extent : extent + extent / 10);
    EXPECT_EQ(bar->pageStep(), extent / 10);
    bar->setValue(bar->value() + 17);
    EXPECT_EQ(view.originY, -bar->value());

    view.OnCommand(ID_PAGE_RESETZOOM);
    EXPECT_EQ(view.zoomSteps, 0);
    EXPECT_FALSE(view.horizontalScrollBar()->isVisible());
}

TEST_F(ViewFixture, CatalogueListsDevicesByNameWithTheirChannelRanges)
{
    EXPECT_EQ(view.CollectDevices(), -1); // no array
    CInterfaceArray array;
    view.page.interfaceArray = &array;
    EXPECT_EQ(view.CollectDevices(), -1); // no device
    std::unique_ptr<CTableInterface> mag(MakeTable("MAG", "F1 F2", 0, 1, 1, [](double) {
        return std::vector<double>{1, 2};
    }));
    std::unique_ptr<CTableInterface> gps(MakeTable("GPS", "Lon Lat Alt", 0, 1, 1, [](double) {
        return std::vector<double>{1, 2, 3};
    }));
    std::unique_ptr<CTableInterface> none(new CTableInterface("EVENT", "", {}, {}));
    array.AddInterface(mag.get());
    array.AddInterface(gps.get());
    array.AddInterface(none.get());
    ASSERT_EQ(view.CollectDevices(), 1);
    EXPECT_EQ(view.catalogue.deviceNames, (std::vector<std::string>{"EVENT", "GPS", "MAG"}));
    EXPECT_EQ(view.catalogue.channelNames, (std::vector<std::string>{"Lon", "Lat", "Alt", "F1", "F2"}));
    // Two numbers per device, in the sorted order: index of the first channel, then the channel
    // count. EVENT has 0 and 0, GPS starts at 0 with 3, and MAG starts at 3 with 2.
    EXPECT_EQ(view.catalogue.channelRanges, (std::vector<std::uint16_t>{0, 0, 0, 3, 3, 2}));
    // The tables are declared after the array and so destroyed before it; the array lets go of
    // them while they still exist.
    array.Clear();
}

TEST_F(ViewFixture, ListFlagsCallsTheHostOnlyWithItsContext)
{
    int calls = 0;
    view.listFlagsCallback = [](void* ctx) { ++*static_cast<int*>(ctx); };
    view.OnCommand(ID_PAGE_LISTFLAGS);
    EXPECT_EQ(calls, 0);
    view.callbackContext = &calls;
    view.OnCommand(ID_PAGE_LISTFLAGS);
    EXPECT_EQ(calls, 1);
}

TEST_F(ViewFixture, DoubleClickEditsTheSlotOrThePage)
{
    CInterfaceArray array;
    std::unique_ptr<CTableInterface> mag(MakeTable("MAG", "F1", 0, 1, 1, [](double) { return std::vector<double>{1}; }));
    array.AddInterface(mag.get());
    view.page.interfaceArray = &array;
    struct Case
    {
        QPoint at;
        const char* title;
    };
    const double secondLeft = view.page.slots[1]->left;
    for (Case c : {Case{At(secondLeft + 10, 150), "Data to draw for slot #2"},
                   Case{At(5, 150), "Configure printer page"}, Case{At(170, 30), "Configure printer page"}}) {
        std::string title;
        // The dialog blocks inside the double click, so its handler is queued first. It notes the
        // title and rejects the dialog, which lets the click return.
        WhenModal([&](QWidget* w) {
            title = w->windowTitle().toStdString();
            static_cast<QDialog*>(w)->reject();
        });
        QTest::mouseDClick(Client(), Qt::LeftButton, {}, c.at);
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(view.clickX, c.at.x());
    }
    array.Clear();
}
