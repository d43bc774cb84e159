// Displays: the data pump, plug-in windows, the display and slot-window records.
#include "ChartTestSupport.h"

#include "display/DisplayArray.h"
#include "display/RecordBounds.h"
#include "devices/Device.h"
#include "devices/DeviceClient.h"
#include "output/chartprinter/PrintSlotDesc.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <random>
#include <thread>

namespace {

// A client that hands the display one sample per pump.
class CCountingClient : public CDeviceClient
{
public:
    // Returns -10 without a ring and 1 after pushing one sample, so a pump that reaches this
    // client adds exactly one record per call.
    int ProcessData(CSampleRing* ring) override
    {
        if (!ring)
            return -10;
        SampleRecord r;
        // The record is sized from the ring, so the loop below fills as many values as the ring
        // keeps per sample, whatever channel count the device has.
        r.Init(ring->GetValuesPerSample());
        // The count goes up before the values are made. With two channels the first sample has
        // time 1000 and values 1, 2, and the second has time 2000 and values 2, 3.
        r.time = 1000.0 * ++m_count;
        for (int i = 0; i < r.count; ++i)
            r.values[i] = m_count + i;
        ring->Push(r);
        return 1;
    }

private:
    int m_count = 0;
};

class CChartTestDevice : public CDevice
{
public:
    // Zero makes CreateDeviceClient return null, which is how a test gets a device that refuses to
    // attach.
    int giveClient = 1;
    std::vector<std::string> names;
    // Two channels make 0 and 1 the valid channel numbers; the tests that use channels 2 and 5 as
    // invalid ones depend on this.
    CChartTestDevice() { SetChannelCount(2); }
    std::string GetAlias() const override { return "MAG1"; }
    int GetChannelName(int index, std::string& text) override
    {
        // An index outside the names given falls back to the base class, so a test that sets no
        // names still gets the stock channel names.
        if (index < 0 || index >= static_cast<int>(names.size()))
            return CDevice::GetChannelName(index, text);
        text = names[index];
        return 1;
    }
    CDeviceClient* CreateDeviceClient(int /*minIntervalMs*/) override
    {
        if (!giveClient)
            return nullptr;
        auto* c = new CCountingClient;
        c->Attach(this);
        return c;
    }
};

} // namespace

// A plug-in window that records what it is given.
class CTestPluginWindow : public CPluginDataWindow
{
    // The runtime class lets an archive create this window from the class stored in the record,
    // which a plug-in list needs when it is loaded.
    DECLARE_SERIAL(CTestPluginWindow)

public:
    // The window leaves its list here, in the most derived destructor, while OnData and the
    // members it writes still exist. Left to the base destructor, a pump on another thread could
    // deliver to an object already partly destroyed.
    ~CTestPluginWindow() override { AttachToList(nullptr); }
    int tag = 0;
    // Atomic because OnData runs on whichever thread pumps, which in one test below is not the
    // main thread.
    std::atomic<int> samples{0};
    double last = 0;
    void OnData(const double* values, int count) override
    {
        ++samples;
        last = count > 0 ? values[0] : 0;
    }
    // Only the tag is stored, since the base version is not called. Both branches must handle the
    // same fields in the same order, or whatever follows in the archive is read from the wrong
    // place.
    void Serialize(CArchive& ar) override
    {
        if (ar.IsStoring())
            ar << tag;
        else
            ar >> tag;
    }
};
IMPLEMENT_SERIAL(CTestPluginWindow, CPluginDataWindow, 1)

TEST(Display, PumpFillsTheRingAndFeedsPluginWindows)
{
    CChartTestDevice device;
    auto* wnd = new CSlotWnd;
    device.GetDisplays().Add(wnd);
    EXPECT_EQ(wnd->PumpData(), -1); // no client yet
    ASSERT_EQ(wnd->Attach(&device), 1);
    auto* plugin = new CTestPluginWindow;
    plugin->AttachToList(&wnd->GetPluginList());
    EXPECT_EQ(wnd->PumpData(), 1);
    EXPECT_EQ(wnd->PumpData(), 1);
    EXPECT_EQ(plugin->samples, 2);
    // The second sample starts with 2, so this shows that the plug-in window got the newest sample
    // and not the first one again.
    EXPECT_DOUBLE_EQ(plugin->last, 2);
    EXPECT_EQ(wnd->GetRing()->GetCount(), 2);
    EXPECT_EQ(wnd->GetRing()->GetCapacity(), 2 * device.GetMaxSamples());
    EXPECT_EQ(device.GetClientCount(), 1);
    device.RemoveDisplays(); // deletes the display, its client and its plug-in window
    EXPECT_EQ(device.GetClientCount(), 0);

    // A device that makes no client: Attach reports 0, and pumping gives the same -1 as for a
    // display that was never attached.
    CChartTestDevice mute;
    mute.giveClient = 0;
    auto* quiet = new CSlotWnd;
    mute.GetDisplays().Add(quiet);
    EXPECT_EQ(quiet->Attach(&mute), 0);
    EXPECT_EQ(quiet->PumpData(), -1);
}

// Races changes to the plug-in list against deliveries. There is little to compare at the end: the
// test passes when nothing crashes or hangs and the list is left empty.
TEST(Display, PluginWindowsComeAndGoWhileThePumpRuns)
{
    CChartTestDevice device;
    auto* wnd = new CSlotWnd;
    device.GetDisplays().Add(wnd);
    ASSERT_EQ(wnd->Attach(&device), 1);
    std::atomic<bool> stop{false};
    std::thread pump([&] {
        while (!stop)
            wnd->PumpData();
    });
    for (int i = 0; i < 300; ++i) {
        auto* w = new CTestPluginWindow;
        w->AttachToList(&wnd->GetPluginList());
        delete w; // leaves the list, waiting for a delivery in progress
    }
    // The flag must be set before the join, or the pump loop never ends, and the join must come
    // before RemoveDisplays, because the thread still uses the display.
    stop = true;
    pump.join();
    EXPECT_EQ(wnd->GetPluginList().GetCount(), 0);
    device.RemoveDisplays();
}

// Checks the order of steps in the destructor. If it asked for the mutex before opening the gate,
// the two threads would block each other until the wait timed out after 5 seconds, and released
// would stay 0.
TEST(Display, DeletingReleasesADrawingThreadHeldAtAResetEvent)
{
    auto* wnd = new CSlotWnd;
    // Closes the gate first, so that the wait in the thread succeeds only when something opens it
    // later.
    wnd->ResetDrawEvents();
    std::atomic<int> holding{0};
    std::atomic<int> released{0};
    // A drawing thread inside its loop (display mutex held) stopped at the reset gate.
    std::thread drawer([&, wnd] {
        CMutexLock lock(wnd->GetDisplayMutex());
        CEvent& gate = wnd->GetNewDataEvent();
        // Set after the mutex is taken and the event is fetched, so the main thread cannot start
        // deleting before the drawing thread owns the lock.
        holding = 1;
        released = gate.Wait(5000) == WAIT_OBJECT_0;
    });
    while (!holding)
        std::this_thread::yield();
    delete wnd; // opens the gate first, then waits for the thread's mutex
    drawer.join();
    EXPECT_EQ(released, 1);
}

TEST(DisplayArray, RemovingTheMiddleRenumbersAndEveryCountIsTraced)
{
    std::vector<std::string> traces;
    // The sink holds a reference to the local vector, so it is removed as soon as the one count
    // has been traced.
    SetTraceSink([&](const std::string& t) { traces.push_back(t); });
    CDisplayArray empty;
    EXPECT_EQ(empty.GetTotalDisplay(), 0);
    SetTraceSink(nullptr);
    ASSERT_FALSE(traces.empty());
    EXPECT_EQ(traces.back(), "GetTotalDisplay() = 0\n");

    CDisplayArray array;
    CDisplay* a = array.Add(new CDisplay);
    CDisplay* b = array.Add(new CDisplay);
    CDisplay* c = array.Add(new CDisplay);
    EXPECT_EQ(array.GetCurrentDisplay(), c);
    // Deleting a display takes it out of its array. The one after it moves down, so c goes from
    // index 2 to 1 while a stays at 0.
    delete b;
    EXPECT_EQ(array.GetTotalDisplay(), 2);
    EXPECT_EQ(a->GetIndex(), 0);
    EXPECT_EQ(c->GetIndex(), 1);
    // With two displays left, index 2 is the first one past the end: reading it gives null, and
    // removing at a bad index returns 0 without effect on the caller.
    EXPECT_EQ(array.GetDisplay(2), nullptr);
    EXPECT_EQ(array.RemoveAt(5), 0);
}

TEST(DisplayRecord, VersionsCloneRectanglesAndPluginWindows)
{
    TestChartContext context; // one 1000 x 800 screen
    CDisplay stored;
    auto* plugin = new CTestPluginWindow;
    plugin->tag = 7;
    plugin->AttachToList(&stored.GetPluginList());
    // The screen's middle is (500, 400). The first rectangle, 200 by 200 and right of the screen,
    // should load as 500, 400, 700, 600. The second starts at x 0 and is expected at 500 to 600 as
    // well. The third stays where it is.
    stored.GetCloneRects() = {{1200, 100, 1400, 300}, {0, 10, 100, 110}, {100, 100, 200, 200}};
    stored.GetWindowRect() = {1, 2, 3, 4};
    const Bytes v4 = StoreBytes([&](CArchive& ar) { stored.Serialize(ar); });

    CDisplay loaded;
    ASSERT_EQ(LoadCause(v4, loaded), CArchiveException::none);
    ASSERT_EQ(loaded.GetPluginList().GetCount(), 1);
    auto* back = dynamic_cast<CTestPluginWindow*>(loaded.GetPluginList().GetWindows()[0]);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->tag, 7);
    // The window must belong to the list it was loaded into, since its destructor uses that link
    // to leave the list.
    EXPECT_EQ(back->GetOwnerList(), &loaded.GetPluginList());
    const auto& clones = loaded.GetCloneRects();
    ASSERT_EQ(clones.size(), 3u);
    // Moved to the middle of the one screen, size kept.
    EXPECT_EQ(clones[0].left, 500);
    EXPECT_EQ(clones[0].top, 400);
    EXPECT_EQ(clones[0].right, 700);
    EXPECT_EQ(clones[0].bottom, 600);
    EXPECT_EQ(clones[1].left, 500);
    EXPECT_EQ(clones[1].right, 600);
    EXPECT_EQ(clones[2].left, 100);
    EXPECT_EQ(loaded.GetWindowRect().bottom, 4);

    // The same bytes are loaded with two monitors. Now x 1200 can be on a screen, so the rectangle
    // keeps its place: the move is decided on loading and is not part of the record.
    context.monitors = 2;
    CDisplay twoScreens;
    ASSERT_EQ(LoadCause(v4, twoScreens), CArchiveException::none);
    EXPECT_EQ(twoScreens.GetCloneRects()[0].left, 1200);

    // Version 1 restores the index only: the plug-in list keeps what it had.
    CDisplay old;
    auto* kept = new CTestPluginWindow;
    kept->AttachToList(&old.GetPluginList());
    ASSERT_EQ(LoadCause(StoreBytes([](CArchive& ar) { ar << 1 << 3; }), old), CArchiveException::none);
    EXPECT_EQ(old.GetIndex(), 3);
    EXPECT_EQ(old.GetPluginList().GetCount(), 1);

    // These are the versions just outside the accepted range, and both must be refused by number
    // before any further field is read.
    for (int version : {0, 5}) {
        CDisplay d;
        EXPECT_EQ(LoadCause(StoreBytes([&](CArchive& ar) { ar << version << 0; }), d), CArchiveException::badSchema);
    }
    CDisplay cut;
    // Cutting the last 8 bytes leaves a valid start, so the load fails only when it runs out of
    // data.
    EXPECT_EQ(LoadCause(Bytes(v4.begin(), v4.end() - 8), cut), CArchiveException::endOfFile);
}

namespace {

// Builds the bytes of an array holding one chart display with two strips, the first with one trace
// and the second with two. The record tests below share it as their known good input.
Bytes ChartRecord()
{
    Chart chart(200, 100, 2);
    chart.AddTrace(0, 0);
    chart.AddTrace(1, 1, 0xFF00);
    chart.AddTrace(1, 2);
    chart.strips[1]->SetGrid(0x00FF00, 10, 10, 1, 1);
    CDisplayArray array;
    // The array owns what it holds: hand it a copy of the chart made from its record.
    const Bytes wndBytes = StoreBytes([&](CArchive& ar) { ar.WriteObject(&chart.wnd); });
    // ReadObject creates a new heap object, which the array can delete. The chart's own window is
    // a member of a local and must not be handed over.
    CObject* copy = nullptr;
    LoadBytes(wndBytes, [&](CArchive& ar) { copy = ar.ReadObject(); });
    array.Add(static_cast<CDisplay*>(copy));
    return StoreBytes([&](CArchive& ar) { array.Serialize(ar); });
}

} // namespace

TEST(DisplayArrayRecord, ChartDisplaysRoundTripWithSlotsAndTraces)
{
    const Bytes b = ChartRecord();
    CDisplayArray loaded;
    ASSERT_EQ(LoadCause(b, loaded), CArchiveException::none);
    ASSERT_EQ(loaded.GetTotalDisplay(), 1);
    EXPECT_EQ(loaded.GetCurrentIndex(), 0);
    auto* wnd = dynamic_cast<CSlotWnd*>(loaded.GetDisplay(0));
    ASSERT_TRUE(wnd);
    ASSERT_EQ(wnd->GetSlotCount(), 2);
    EXPECT_EQ(wnd->GetSlot(1)->GetTraceCount(), 2);
    EXPECT_EQ(wnd->GetSlot(1)->GetOwner(), wnd);
    EXPECT_EQ(wnd->GetRelativeBorders(), (std::vector<double>{0.5, 1.0}));
    // Storing the loaded array again must give the same bytes, which also covers fields that have
    // no check of their own here.
    EXPECT_EQ(StoreBytes([&](CArchive& ar) { loaded.Serialize(ar); }), b);

    CDisplayArray refused;
    Bytes v2 = b;
    // The record starts with its version as a little-endian integer, so changing the first byte
    // from 1 to 2 changes just the version.
    v2[0] = 2;
    EXPECT_EQ(LoadCause(v2, refused), CArchiveException::badSchema);
}

TEST(DisplayArrayRecord, SurvivesMutatedRecords)
{
    const Bytes b = ChartRecord();
    // The fixed seed makes each run try the same 1500 records, so a failure can be repeated.
    std::mt19937 rng(23);
    for (int round = 0; round < 1500; ++round) {
        Bytes m = b;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = rng() % m.size();
            switch (rng() % 3) {
            case 0:
                m[at] = static_cast<std::uint8_t>(rng());
                break;
            // Cuts the record at a random place, which may be its very start.
            case 1:
                m.erase(m.begin() + static_cast<long>(at), m.end());
                break;
            default:
                // Bytes of 0xFF turn counts, lengths and indexes into huge or negative numbers,
                // which random bytes reach less often.
                m[at] = 0xFF;
                break;
            }
            // A cut at 0 leaves nothing, and the next edit would then take a remainder by zero.
            // One byte keeps the size positive.
            if (m.empty())
                m.push_back(1);
        }
        CDisplayArray into;
        LoadCause(m, into); // any archive error is fine; a crash or hang is not
    }
}

TEST(SlotWndRecord, OldVersionsGetEqualBorders)
{
    // Version 3: no "same time scale" and no borders; four strips.
    const Bytes v3 = StoreBytes([](CArchive& ar) {
        ar << 3 << 1.0 << 100000.0;
        StoreWndPlacement(ar, WindowPlacementRecord{});
        ar << 80 << 0 << 400 << BYTE{0} << 0 << std::string("Courier New") << 0 << 1 << 0xFFFFFF << 0 << 0x7F7F7F;
        // This 4 is the display record's own version, separate from the 3 that starts the slot
        // window's record.
        ar << 4 << 0 << 0 << 0 << -1 << -1 << -1 << -1; // display record
        ar.WriteCount(4);
        // Four separate slots are needed: an archive writes an address it has already seen as a
        // reference to the first object, not as another object.
        CSlotEx s[4];
        for (CSlotEx& one : s)
            ar.WriteObject(&one);
    });
    CSlotWnd wnd;
    ASSERT_EQ(LoadCause(v3, wnd), CArchiveException::none);
    EXPECT_EQ(wnd.GetRelativeBorders(), (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
    EXPECT_EQ(wnd.IsVerticalLayout(), 1);
}

TEST(SlotWndRecord, BordersOutOfOrderOrBeyondTheWindowBecomeEqualParts)
{
    // NaN compares false with everything, so a check that looks only for a border smaller than the
    // last would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> thirds = {1.0 / 3, 2.0 / 3, 1.0};
    struct Case
    {
        std::vector<double> stored;
        int slots;
        std::vector<double> loaded;
    };
    const Case cases[] = {
        {{0.3, 0.55, 1.0}, 3, {0.3, 0.55, 1.0}},
        {{0.5, 1.0 - 1e-12}, 2, {0.5, 1.0}}, // a sum of shares that misses 1 by rounding
        {{0.7, 0.2, 1.0}, 3, thirds},
        {{0.33, 0.66, 20.0}, 3, thirds},
        {{0.33, nan, 1.0}, 3, thirds},
        {{0.33, 0.66, nan}, 3, thirds},
        {{0.0, 0.5, 1.0}, 3, thirds},  // a slot of no width
        {{-0.5, 0.5, 1.0}, 3, thirds},
        {{0.4, 0.4, 1.0}, 3, thirds},
        {{0.5, 0.9}, 2, {0.5, 1.0}},    // short of the far edge
        {{0.5, 1.0}, 3, thirds},        // fewer than the slots
        {{0.2, 0.4, 1.0}, 2, {0.5, 1.0}}, // more than the slots
        {{1.0}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.stored) + " for " + std::to_string(c.slots));
        Chart chart(200, 100, c.slots);
        // The borders are written straight into the window's vector, so even a bad list reaches
        // the record and the correction has to happen on loading.
        chart.wnd.GetRelativeBorders() = c.stored;
        const Bytes b = StoreBytes([&](CArchive& ar) { chart.wnd.Serialize(ar); });
        CSlotWnd loaded;
        ASSERT_EQ(LoadCause(b, loaded), CArchiveException::none);
        EXPECT_EQ(loaded.GetRelativeBorders(), c.loaded);
        // Every slot lies inside the window, each after the one before.
        loaded.SetClientRect(QRect(0, 0, 300, 300));
        loaded.ComputeBorderPixels();
        const std::vector<WORD>& pixels = loaded.GetPixelBorders();
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(c.slots));
        // The first border is compared with 0 and each later one with its neighbour, so a slot
        // without any width fails.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            EXPECT_GT(pixels[i], i ? pixels[i - 1] : 0);
        // Without slots there are no borders, and back() on an empty vector is undefined.
        if (c.slots) {
            EXPECT_EQ(pixels.back(), 300);
        }
    }
}

TEST(DisplayRecords, RectanglesNoScreenHoldsAreNotKept)
{
    TestChartContext context; // one 1000 x 800 screen
    const WndRect huge{0, 0, 100000, 100000};
    Chart chart(200, 100, 2);
    chart.wnd.GetFramePlacement().rcNormalPosition = huge;
    chart.wnd.GetWindowRect() = {0, 0, 30000, 20};
    // Only the second rectangle, 200 by 100, may survive. The others are 70000 wide, start at x
    // -2000000, or are 8990 high. They are dropped, not moved to the middle like a clone that is
    // merely off the screen.
    chart.wnd.GetCloneRects() = {
        {10, 10, 70010, 110}, {10, 10, 210, 110}, {-2000000, 0, 100, 100}, {10, 10, 110, 9000}};
    CSlotWnd loaded;
    ASSERT_EQ(LoadCause(StoreBytes([&](CArchive& ar) { chart.wnd.Serialize(ar); }), loaded), CArchiveException::none);
    const WndRect& placement = loaded.GetFramePlacement().rcNormalPosition;
    EXPECT_EQ(placement.right - placement.left, 0);
    // A right edge of -1 marks a window rectangle that was refused; the stored one was 30000 wide.
    EXPECT_EQ(loaded.GetWindowRect().right, -1);
    ASSERT_EQ(loaded.GetCloneRects().size(), 1u);
    EXPECT_EQ(loaded.GetCloneRects()[0].right, 210);

    // A mini window's placement: the default rectangle instead.
    struct PlainPluginWindow : CPluginDataWindow
    {
    };
    // This type keeps the base Serialize, which stores the placement. CTestPluginWindow would not
    // do here, as its override writes only the tag.
    PlainPluginWindow plugin;
    plugin.m_placement.rcNormalPosition = {5, 5, 40005, 40005};
    PlainPluginWindow back;
    ASSERT_EQ(LoadCause(StoreBytes([&](CArchive& ar) { plugin.Serialize(ar); }), back), CArchiveException::none);
    const WndRect& r = back.m_placement.rcNormalPosition;
    EXPECT_EQ(r.right - r.left, 100);
    EXPECT_EQ(r.bottom - r.top, 100);
}

TEST(DisplayRecords, EachSideAndCornerOfARectangleHasItsOwnBound)
{
    // Both limits are inclusive: a side of exactly the extent passes and one more fails. The
    // rectangles at the far corner are only 10 or 11 units across, so there the coordinate decides
    // and not the size.
    const long side = kMaxRecordExtent, corner = kMaxRecordCoordinate;
    struct Case
    {
        WndRect r;
        bool sane;
    } cases[] = {
        {{0, 0, side, side}, true},
        {{0, 0, side + 1, 10}, false},
        {{0, 0, 10, side + 1}, false}, // too tall but narrow
        {{10, 0, 9, 10}, false},
        {{0, 10, 10, 9}, false},
        {{-corner, -corner, -corner + 10, -corner + 10}, true},
        {{corner - 10, corner - 10, corner, corner}, true},
        {{-corner - 1, 0, 10, 10}, false},
        {{0, -corner - 1, 10, 10}, false},
        {{corner - 10, 0, corner + 1, 10}, false},
        {{0, corner - 10, 10, corner + 1}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsRecordRectSane(c.r), c.sane) << c.r.left << " " << c.r.top << " " << c.r.right << " " << c.r.bottom;
}

TEST(SlotWndCursors, AFullWalkReturnsEveryRecordNewestFirst)
{
    CSlotWnd wnd;
    // Fourteen samples go into ten places, so times 0 to 3 are overwritten and the walk has to run
    // from 13 down to 4.
    wnd.CreateRing(10, 1);
    SampleRecord r;
    r.Init(1);
    for (int i = 0; i < 14; ++i) {
        r.time = i;
        wnd.GetRing()->Push(r);
    }
    // The walk starts from the snapshot, so it is taken after the last push. The first record
    // comes from the reset itself and the rest from PreviousRecord, whose null ends the loop.
    wnd.SnapshotNewest();
    std::vector<double> times{wnd.ResetWalkToNewest()->time};
    while (SampleRecord* p = wnd.PreviousRecord())
        times.push_back(p->time);
    EXPECT_EQ(times, (std::vector<double>{13, 12, 11, 10, 9, 8, 7, 6, 5, 4}));
}

TEST(SlotWnd, AttachRemovesTracesOfChannelsTheDeviceLacks)
{
    std::vector<std::string> messages;
    // Answers each message box with OK, so the test does not wait for a user, and keeps the text
    // for the check at the end.
    SetMessageBoxResponder([&](const std::string& text, UINT) {
        messages.push_back(text);
        return IDOK;
    });
    CChartTestDevice device; // two channels
    auto* wnd = new CSlotWnd;
    auto* slot = new CSlotEx;
    wnd->AddSlot(slot);
    // Channels 5 and 2 are beyond the device's two, 2 being the first number past the end. They
    // stand apart in the list, so removing one must not make the check miss the other.
    for (int channel : {0, 5, 1, 2}) {
        auto* t = new CTrace;
        t->SetChannel(channel);
        slot->AddTrace(t);
    }
    device.GetDisplays().Add(wnd);
    wnd->Attach(&device);
    SetMessageBoxResponder(nullptr);
    ASSERT_EQ(slot->GetTraceCount(), 2);
    EXPECT_EQ(slot->GetTrace(1)->GetChannel(), 1);
    // The trace for channel 1 was third and becomes second, so its index must follow.
    EXPECT_EQ(slot->GetTrace(1)->GetIndex(), 1);
    EXPECT_EQ(messages, std::vector<std::string>(2, "A trace has been defined to plot an invalid sensors.\nTrace will be removed"));
    device.RemoveDisplays();
}

TEST(SlotWnd, RemovingASlotSharesItsSpaceAmongTheOthers)
{
    Chart chart(100, 50, 3);
    // The slots take 0.2, 0.3 and 0.5 of the window. The freed 0.3 is split equally, giving 0.35
    // and 0.65 and so borders at 0.35 and 1.0. Sharing by size would put the first border near
    // 0.29.
    chart.wnd.GetRelativeBorders() = {0.2, 0.5, 1.0};
    delete chart.strips[1];
    ASSERT_EQ(chart.wnd.GetSlotCount(), 2);
    EXPECT_EQ(chart.wnd.GetSlot(1), chart.strips[2]);
    EXPECT_EQ(chart.strips[2]->GetIndex(), 1);
    const std::vector<double>& borders = chart.wnd.GetRelativeBorders();
    ASSERT_EQ(borders.size(), 2u);
    EXPECT_DOUBLE_EQ(borders[0], 0.35);
    EXPECT_DOUBLE_EQ(borders[1], 1.0);
}

TEST(TracePrint, ChannelNamesAndRewrittenFormulas)
{
    CChartTestDevice device;
    device.names = {"alt", "depth"};
    auto* wnd = new CSlotWnd;
    auto* slot = new CSlotEx;
    wnd->AddSlot(slot);
    device.GetDisplays().Add(wnd);
    wnd->Attach(&device);
    auto* channel = new CTrace;
    channel->SetChannel(1);
    channel->SetRatio(3);
    channel->SetColor(0x030201);
    slot->AddTrace(channel);
    auto* formula = new CTrace;
    // Channel numbers in a formula count from 1, while SetChannel counts from 0: [1] is rewritten
    // with "alt" and [2] with "depth".
    formula->SetFormula("[1]-[2]");
    formula->SetSingleChannel(0);
    slot->AddTrace(formula);

    PrintTraceDesc a;
    a.Init();
    ASSERT_EQ(channel->FillPrintTrace(&a), 0);
    EXPECT_EQ(a.type, 0);
    EXPECT_STREQ(a.name, "depth3");
    EXPECT_STREQ(a.channel, "depth");
    EXPECT_STREQ(a.device, "MAG1");
    // Red is the low byte of the colour, so 0x030201 gives 1, 2 and 3. The weights check all three
    // at once: swapping red and blue would give 123 instead of 321.
    EXPECT_EQ(a.red + a.green * 10 + a.blue * 100, 1 + 20 + 300);
    EXPECT_DOUBLE_EQ(a.reserved, 0.2);

    PrintTraceDesc b;
    b.Init();
    ASSERT_EQ(formula->FillPrintTrace(&b), 0);
    EXPECT_EQ(b.type, 1);
    EXPECT_STREQ(b.name, "tdepth");
    EXPECT_STREQ(b.formula, "[MAG1][alt]-[MAG1][depth]");
    EXPECT_STREQ(b.channel, "");

    // A trace that is in no slot has no display or device to take names from, and the call reports
    // -1.
    CTrace loose;
    EXPECT_EQ(loose.FillPrintTrace(&b), -1);
    device.RemoveDisplays();
}

TEST(DisplayArrayRecord, ADisplayNamedTwiceIsRefused)
{
    CDisplay d;
    // The second write of the same address stores a reference, so loading yields one pointer
    // twice. An array that took both would own the display twice and delete it twice.
    const Bytes twice = StoreBytes([&](CArchive& ar) {
        ar << 1 << 0;
        ar.WriteCount(2);
        ar.WriteObject(&d);
        ar.WriteObject(&d);
    });
    CDisplayArray array;
    EXPECT_EQ(LoadCause(twice, array), CArchiveException::badIndex);
    // The display read before the error stays in the array, so a failed load does not mean an
    // empty one.
    EXPECT_EQ(array.GetTotalDisplay(), 1);
}
