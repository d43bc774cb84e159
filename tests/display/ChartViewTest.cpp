// The slot window's view half, the chart view's drawing threads, default
// layouts, templates, flags and the auto-centre timer.
#include "ChartTestSupport.h"
#include "ScriptedDevice.h"

#include "display/CloneWnd.h"
#include "display/VarnokView.h"
#include "display/dialogs/FlagTextDlg.h"
#include "devices/Device.h"
#include "devices/DeviceClient.h"
#include "devices/SerialDevice.h"
#include "devices/links/SerialDemo.h"
#include "platform/MailboxTable.h"
#include "platform/PeriodicTimer.h"
#include "platform/ui/UiSeams.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <tuple>
#include <thread>

namespace {

std::vector<double> Borders(CSlotWnd& w) { return w.GetRelativeBorders(); }

void AddSlots(CSlotWnd& w, int n)
{
    for (int i = 0; i < n; ++i) {
        auto* s = new CSlotEx;
        s->SetName("S" + std::to_string(i + 1));
        w.AddSlot(s);
    }
}

} // namespace

TEST(SlotWndBorders, DragsAndHits)
{
    RecordingView view;
    CSlotWnd w;
    w.SetView(&view);
    AddSlots(w, 2);
    w.SetClientRect(QRect(0, 0, 801, 300));
    w.ComputeBorderPixels();
    EXPECT_EQ(w.GetPixelBorders(), (std::vector<WORD>{400, 801}));
    EXPECT_EQ(w.HitTestBorder(402, 10), 0);
    EXPECT_EQ(w.HitTestBorder(403, 10), -1);
    EXPECT_EQ(w.HitTestBorder(398, 10), 0);
    EXPECT_EQ(w.HitTestBorder(800, 10), -1); // the far edge
    w.MoveBorder(0, 600);
    EXPECT_NEAR(Borders(w)[0], 600.0 / 801, 1e-12);
    EXPECT_DOUBLE_EQ(Borders(w)[1], 1.0);

    struct Case
    {
        std::vector<double> before;
        int border, position, extent;
        std::vector<double> after;
    };
    const Case cases[] = {
        {{0.2, 0.4, 1.0}, 0, 600, 1000, {0.6, 0.7, 1.0}},          // past the neighbour: later borders rescale
        {{0.2, 0.4, 1.0}, 1, 50, 1000, {0.2, 0.201, 1.0}},         // before the previous border: held after it
        {{0.2, 0.4, 1.0}, 0, -300, 1000, {0.001, 0.4, 1.0}},       // left of the client
        {{0.2, 0.4, 1.0}, 1, 5000, 1000, {0.2, 0.999, 1.0}},       // right of the client
        {{0.5, 1.0, 1.0}, 1, 300, 1000, {0.5, 0.501, 1.0}},        // two borders at the edge
    };
    for (const Case& c : cases) {
        CSlotWnd t;
        t.SetView(&view);
        AddSlots(t, static_cast<int>(c.before.size()));
        t.GetRelativeBorders() = c.before;
        t.SetClientRect(QRect(0, 0, c.extent, 100));
        t.ComputeBorderPixels();
        t.MoveBorder(c.border, c.position);
        const std::vector<double> got = Borders(t);
        ASSERT_EQ(got.size(), c.after.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i], c.after[i], 1e-9) << "border " << c.border << " to " << c.position << " [" << i << "]";
            if (i) {
                EXPECT_GT(got[i], got[i - 1]);
            }
        }
    }

    // Extent 0: nothing to measure against, nothing moves and nothing is divided by.
    CSlotWnd z;
    z.SetView(&view);
    AddSlots(z, 2);
    z.GetRelativeBorders() = {1.0, 1.0};
    z.MoveBorder(0, 10);
    EXPECT_EQ(Borders(z), (std::vector<double>{1.0, 1.0}));
}

// Borders set straight into the chart (no loader checks them) still give
// positions: no number gives 0, one beyond any window is held a million pixels
// out, and each keeps its low 16 bits as every border does.
TEST(SlotWndBorders, BordersThatAreNoNumberOrFarOutGivePositions)
{
    RecordingView view;
    CSlotWnd w;
    w.SetView(&view);
    AddSlots(w, 5);
    const double nan = std::nan(""), inf = HUGE_VAL;
    w.GetRelativeBorders() = {nan, inf, -inf, 1e300, 0.5};
    w.SetClientRect(QRect(0, 0, 300, 100));
    w.ComputeBorderPixels();
    const WORD far = static_cast<WORD>(1000000), farBefore = static_cast<WORD>(-1000000);
    EXPECT_EQ(w.GetPixelBorders(), (std::vector<WORD>{0, far, farBefore, far, 150}));
    WndRect r{};
    w.GetSlotRect(1, r); // from no number to far out
    EXPECT_EQ(r.left, -1000000);
    EXPECT_EQ(r.right, 4000000);
}

TEST(SlotWndSlots, SelectionWrapsAndSwapKeepsSizes)
{
    RecordingView view;
    CSlotWnd w;
    w.SetView(&view);
    AddSlots(w, 3);
    w.GetRelativeBorders() = {0.2, 0.5, 1.0};
    EXPECT_EQ(w.GetCurrentSlot(), nullptr);
    w.OnViewSetFocus();
    EXPECT_EQ(w.GetCurrentSlot(), w.GetSlot(0));
    w.SelectPrevSlot();
    EXPECT_EQ(w.GetCurrentSlot(), w.GetSlot(2));
    w.SelectNextSlot();
    EXPECT_EQ(w.GetCurrentSlot(), w.GetSlot(0));
    EXPECT_FALSE(w.GetSlot(2)->IsCurrent());

    CSlot* a = w.GetSlot(0);
    CSlot* c = w.GetSlot(2);
    w.SwapSlots(a, c);
    EXPECT_EQ(w.GetSlot(0), c);
    EXPECT_EQ(w.GetSlot(2), a);
    EXPECT_EQ(a->GetIndex(), 2);
    const std::vector<double> b = Borders(w);
    EXPECT_NEAR(b[0], 0.5, 1e-12);
    EXPECT_NEAR(b[1], 0.8, 1e-12);
    EXPECT_NEAR(b[2], 1.0, 1e-12);
    CSlotEx stranger;
    w.SwapSlots(a, &stranger);
    EXPECT_EQ(w.GetSlot(2), a);
}

TEST(SlotWndLayouts, DefaultLayoutsByType)
{
    TestChartContext context;
    struct Case
    {
        int type;
        std::vector<std::string> names;
        std::vector<int> traces;
        std::vector<std::string> channelNames;
        int channels;
    };
    const Case cases[] = {
        {0, {"MAG", "Signal"}, {2, 1}, {}, 4},
        {1, {"MAG", "Signal", "Depth"}, {2, 1, 1}, {}, 4},
        {2, {"MAG", "Signal", "Fish"}, {2, 1, 2}, {}, 5},
        {3, {"MAG1 / MAG2", "Sig1 / Sig2", "Grad"}, {2, 2, 1}, {}, 5},
        {4, {"MAG1 / MAG2", "Sig1 / Sig2", "Depth1/Depth2", "Grad"}, {2, 2, 2, 1}, {}, 7},
        {5, {"MAG1 / MAG2", "Sig1 / Sig2", "Fish", "Grad"}, {2, 2, 4, 1}, {}, 9},
        {6, {"MAG1/MAG2", "Signal"}, {2, 1}, {"field a", "field b", "signal"}, 3},
        {6, {"SLOT1", "Tuning"}, {2, 1}, {"", "Tuning"}, 2},
        {42, {"A", "SLOT2"}, {2, 1}, {"A", ""}, 2},
    };
    for (const Case& c : cases) {
        CScriptedDevice device(c.channels);
        device.names = c.channelNames;
        CSlotWnd w;
        w.Attach(&device);
        w.CreateDefaultSlots(c.type);
        ASSERT_EQ(w.GetSlotCount(), static_cast<int>(c.names.size())) << "type " << c.type;
        for (int i = 0; i < w.GetSlotCount(); ++i) {
            EXPECT_EQ(w.GetSlot(i)->GetName(), c.names[i]) << "type " << c.type;
            EXPECT_EQ(w.GetSlot(i)->GetTraceCount(), c.traces[i]) << "type " << c.type << " slot " << i;
        }
        EXPECT_EQ(w.GetRelativeBorders().size(), c.names.size());
        EXPECT_DOUBLE_EQ(w.GetRelativeBorders().back(), 1.0);
    }

    // The second-trace rule: channel 0 again in MAG2 COLOR at ten times the ratio.
    context.screen = {};
    CScriptedDevice device(4);
    CSlotWnd w;
    w.Attach(&device);
    w.CreateDefaultSlots(0);
    CTrace* first = w.GetSlot(0)->GetTrace(0);
    CTrace* second = w.GetSlot(0)->GetTrace(1);
    EXPECT_EQ(second->GetChannel(), 0);
    EXPECT_DOUBLE_EQ(second->GetRatio(), first->GetRatio() * 10);
    EXPECT_EQ(second->GetUnits(), "nT");
    EXPECT_DOUBLE_EQ(w.GetSlot(0)->GetTimeSpan(), 60000.0);
    EXPECT_DOUBLE_EQ(w.GetSlot(0)->GetDataRange(), 50.0);
    // Type 6 "field", "field", "signal": both field channels in one slot.
    CScriptedDevice named(3);
    named.names = {"field a", "field b", "signal"};
    CSlotWnd six;
    six.Attach(&named);
    six.CreateDefaultSlots(6);
    EXPECT_EQ(six.GetSlot(0)->GetTrace(0)->GetChannel(), 0);
    EXPECT_EQ(six.GetSlot(0)->GetTrace(1)->GetChannel(), 1);
    EXPECT_EQ(six.GetSlot(1)->GetTrace(0)->GetChannel(), 2);
}

TEST(SlotWndLayouts, CoilSlotsAndTemplates)
{
    TestChartContext context;
    CScriptedDevice device(3);
    CSlotWnd coils;
    coils.Attach(&device);
    coils.CreateCoilSlots(9);
    ASSERT_EQ(coils.GetSlotCount(), 3);
    const double ranges[] = {3000, 300, 30};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(coils.GetSlot(i)->GetName(), "COIL " + std::to_string(i + 1));
        EXPECT_DOUBLE_EQ(coils.GetSlot(i)->GetDataRange(), ranges[i]);
        EXPECT_NEAR(coils.GetRelativeBorders()[i], (i + 1) / 3.0, 1e-12);
    }

    QTemporaryDir dir;
    const std::string path = dir.filePath("layout").toStdString();
    coils.GetRelativeBorders() = {0.1, 0.6, 1.0};
    ASSERT_TRUE(coils.SaveLayoutFile(path));
    CSlotWnd loaded;
    ASSERT_EQ(loaded.LoadLayoutFile(path), 1);
    ASSERT_EQ(loaded.GetSlotCount(), 3);
    EXPECT_EQ(loaded.GetSlot(2)->GetName(), "COIL 3");
    EXPECT_EQ(loaded.GetRelativeBorders(), (std::vector<double>{0.1, 0.6, 1.0}));
    EXPECT_EQ(loaded.GetSlot(1)->GetOwner(), &loaded);

    EXPECT_EQ(loaded.LoadLayoutFile(dir.filePath("missing").toStdString()), 0);
    EXPECT_FALSE(coils.SaveLayoutFile(dir.filePath("no/such/folder/x").toStdString()));
    CSlotWnd fallback;
    fallback.Attach(&device);
    if (!fallback.LoadLayoutTemplate("no such template"))
        fallback.CreateDefaultSlots(0);
    EXPECT_EQ(fallback.GetSlotCount(), 2);

    // Damaged templates: cut and flipped bytes load nothing and never crash.
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::mt19937 rng(35);
    for (int round = 0; round < 300; ++round) {
        std::vector<char> b = bytes;
        if (round % 2)
            b.resize(rng() % b.size());
        else
            for (int k = 0; k < 4; ++k)
                b[rng() % b.size()] = static_cast<char>(rng());
        const std::string p = dir.filePath("fuzz").toStdString();
        std::ofstream(p, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
        CSlotWnd w;
        if (!w.LoadLayoutFile(p)) {
            EXPECT_EQ(w.GetSlotCount(), 0);
        }
    }
}

TEST(ChartFlags, ChannelValuesAtTheFlagTime)
{
    CSampleRing ring;
    ring.Allocate(4, 2);
    auto push = [&](double t, double a, double b) {
        SampleRecord r;
        r.Init(2);
        r.time = t;
        r.values[0] = a;
        r.values[1] = b;
        ring.Push(r);
    };
    push(1000, 10, 100);
    push(2000, 20, 200);
    push(2000, 30, 300); // same time as the record before it
    push(4000, 50, 500);
    push(5000, 60, 600); // wraps: 1000 is gone
    double v[4];
    ASSERT_EQ(InterpolateAtTime(&ring, 3000, v), 1);
    EXPECT_DOUBLE_EQ(v[0], 40);
    EXPECT_DOUBLE_EQ(v[1], 400);
    EXPECT_DOUBLE_EQ(v[2], 0.0);
    EXPECT_DOUBLE_EQ(v[3], 0.0);
    ASSERT_EQ(InterpolateAtTime(&ring, 2000, v), 1);
    EXPECT_TRUE(std::isfinite(v[0]));
    EXPECT_EQ(InterpolateAtTime(&ring, 1500, v), 0); // older than the ring
    EXPECT_DOUBLE_EQ(v[0], 0.0);
    CSampleRing empty;
    EXPECT_EQ(InterpolateAtTime(&empty, 1, v), 0);
}

namespace {

const char kNoFix[] = "Can not set GPS flag - the GPS had no fix at that time";
const char kNoTrack[] = "Can not set GPS flag - no GPS position at that time";
const char kNoFish[] = "Can not set flag at FISH position - the INTERPOLATOR has no position for that time";

// A plotted GPS track (QC third, eight values as the GPS's), a chart of one
// slot shown in a view whose flag commands run here, and the flags it adds;
// the boxes the commands show are answered and kept.
struct GpsTrackContext : TestChartContext
{
    using Flag = std::tuple<double, double, std::string>;
    CSampleRing track;
    int interpolator = 0;
    std::vector<Flag> added;
    std::vector<std::string> boxes;
    CSlotWnd chart;
    CVarnokView view;
    GpsTrackContext()
    {
        track.Allocate(8, 8);
        SetMessageBoxResponder([this](const std::string& text, UINT) {
            boxes.push_back(text);
            return IDOK;
        });
        chart.CreateRing(16, 1);
        AddSlots(chart, 1);
        view.resize(200, 100);
        view.Bind(&chart);
    }
    ~GpsTrackContext() override
    {
        view.Unbind();
        SetMessageBoxResponder(nullptr);
    }
    // Either the flag and no box, or no flag and the one box that says why.
    void ExpectFlagOrBox(const char* box, const Flag& flag) const
    {
        if (box) {
            EXPECT_TRUE(added.empty());
            EXPECT_EQ(boxes, std::vector<std::string>{box});
            return;
        }
        EXPECT_EQ(added, std::vector<Flag>{flag});
        EXPECT_TRUE(boxes.empty());
    }
    CSampleRing* GetGpsTrackStore() const override { return const_cast<CSampleRing*>(&track); }
    int HasInterpolatorDevice() const override { return interpolator; }
    bool hasFix = true;
    double fixAge = 0; // ms
    int GetGpsFixAge(double& ageMs) const override
    {
        ageMs = fixAge;
        return hasFix;
    }
    int AddFlag(int, double x, double y, double, const std::string& label, const double*, int) override
    {
        added.emplace_back(x, y, label);
        return 1;
    }
    void Push(double t, double lon, double lat, double qc)
    {
        SampleRecord r;
        r.Init(8);
        r.time = t;
        r.values[0] = lon;
        r.values[1] = lat;
        r.values[2] = qc;
        r.values[3] = 8;
        track.Push(r);
    }
};

} // namespace

// A GPS flag goes on the plotted GPS track at the flag time; where the
// receiver said it had no fix (QC 0, its position 0, 0) there is none, and
// the operator is told so, as where the track has no records around it.
TEST(ChartFlags, AGpsFlagOnlyWhereTheTrackHasAFix)
{
    const struct
    {
        const char* name;
        double olderQc, newerQc, flagTime;
        const char* box; // null: the flag is set
    } cases[] = {{"fix", 2, 1, 1500, nullptr},
                 {"newer without fix", 2, 0, 1500, kNoFix},
                 {"older without fix", 0, 2, 1500, kNoFix},
                 {"before the track", 2, 1, 500, kNoTrack}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GpsTrackContext context;
        context.Push(1000, 3.0, 52.0, c.olderQc);
        context.Push(2000, c.newerQc ? 3.5 : 0.0, c.newerQc ? 52.5 : 0.0, c.newerQc);
        context.view.SetFlagTime(c.flagTime);
        context.view.OnSetGpsFlag();
        context.ExpectFlagOrBox(c.box, {3.25, 52.25, ""});
    }
}

// F11 and F12 ask for a label only where the flag can be placed: while the
// receiver reports no fix, before the track has two records (or any), or
// with no position from the interpolator, the operator is told at once and
// asked nothing.
TEST(ChartFlags, TheFlagKeysSayWhyThereIsNoFlagBeforeAskingForItsLabel)
{
    const struct
    {
        const char* name;
        int key;
        std::vector<double> qcs; // one record a second
        const char* box;         // null: asked, and the flag is set
    } cases[] = {{"fix", Qt::Key_F11, {2, 1}, nullptr},
                 {"no fix now", Qt::Key_F11, {2, 0}, kNoFix},
                 {"never a fix", Qt::Key_F11, {0, 0}, kNoFix},
                 {"one record", Qt::Key_F11, {1}, kNoTrack},
                 {"nothing from the receiver", Qt::Key_F11, {}, kNoTrack},
                 {"fish before the receiver's first word", Qt::Key_F12, {}, kNoFish},
                 {"fish without a position", Qt::Key_F12, {2, 1}, kNoFish}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GpsTrackContext context;
        context.interpolator = 1;
        for (std::size_t i = 0; i < c.qcs.size(); ++i)
            context.Push(1000.0 * static_cast<double>(i + 1), 3.0 + 0.5 * static_cast<double>(i), 52.0, c.qcs[i]);
        bool asked = false;
        QTimer::singleShot(0, [&asked] {
            if (auto* dlg = qobject_cast<CFlagTextDlg*>(QApplication::activeModalWidget())) {
                asked = true;
                dlg->LabelEdit()->setText("buoy");
                dlg->OkButton()->click();
            }
        });
        QTest::keyClick(&context.view, static_cast<Qt::Key>(c.key));
        QCoreApplication::processEvents();
        EXPECT_EQ(asked, !c.box);
        context.ExpectFlagOrBox(c.box, {3.5, 52.0, "buoy"});
    }
}

// The keys flag where the boat is now: the track's newest record stays the
// last fix while the receiver sends quality 0 with empty position fields, or
// nothing, so past five seconds (or from ahead of the clock) they say why
// there is no flag and ask for no label. The GPS's fix rules the FISH flag too.
TEST(ChartFlags, TheFlagKeysWantACurrentFix)
{
    const std::string old = "the GPS has no current fix (last fix 00:00:35 old)";
    const struct
    {
        const char* name;
        int key;
        bool hasFix;
        double age;
        std::string box; // empty: asked for a label
    } cases[] = {{"five seconds", Qt::Key_F11, true, 5000, ""},
                 {"35 s without a fix", Qt::Key_F11, true, 35000, "Can not set GPS flag - " + old},
                 {"ahead of the clock", Qt::Key_F11, true, -600000,
                  "Can not set GPS flag - the GPS has no current fix (last fix 00:10:00 ahead of the clock)"},
                 {"no fix ever", Qt::Key_F11, false, 0, "Can not set GPS flag - the GPS has no fix"},
                 {"fish, 35 s without a fix", Qt::Key_F12, true, 35000, "Can not set flag at FISH position - " + old}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GpsTrackContext context;
        context.interpolator = 1;
        context.hasFix = c.hasFix;
        context.fixAge = c.age;
        context.Push(1000, 3.0, 52.0, 2);
        context.Push(2000, 3.5, 52.0, 1);
        bool asked = false;
        QTimer::singleShot(0, [&asked] {
            if (auto* dlg = qobject_cast<CFlagTextDlg*>(QApplication::activeModalWidget())) {
                asked = true;
                dlg->reject();
            }
        });
        QTest::keyClick(&context.view, static_cast<Qt::Key>(c.key));
        QCoreApplication::processEvents();
        EXPECT_EQ(asked, c.box.empty());
        EXPECT_EQ(context.boxes, c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box});
        EXPECT_TRUE(context.added.empty());
    }
}

TEST(ChartView, AutoCentrePeriods)
{
    EXPECT_EQ(AutoCenterPeriodMs(0), 0);
    EXPECT_EQ(AutoCenterPeriodMs(-5), 0);
    EXPECT_EQ(AutoCenterPeriodMs(3), 180000);
    EXPECT_EQ(AutoCenterPeriodMs(100000), 0x7FFFFFFFLL); // 6e9 ms would wrap

    CManualTimerClock clock;
    RecordingView unusedView;
    CSlotWnd w;
    w.CreateRing(16, 1);
    AddSlots(w, 2);
    CVarnokView view;
    view.SetTimerClock(&clock);
    view.resize(200, 100);
    view.Bind(&w);
    EXPECT_EQ(view.StartAutoCenterTimer(0), 0);
    EXPECT_FALSE(view.IsAutoCenterRunning());
    ASSERT_EQ(view.StartAutoCenterTimer(3), 1);
    EXPECT_EQ(view.GetAutoCenterPeriod(), 180000);
    ASSERT_TRUE(clock.WaitForSleepers(1));
    ASSERT_TRUE(WaitFor([&] { return view.IsIncrementalValid() == 1; }));
    clock.Advance(std::chrono::milliseconds(180000));
    EXPECT_TRUE(WaitFor([&] { return view.IsIncrementalValid() == 0 || view.GetFullRedrawCount() > 1; }));
    view.Unbind();
    EXPECT_EQ(w.GetView(), nullptr);
}

namespace {

// Two slots on a scripted two-channel device, channel 0 traced in the first.
struct ScriptedChart
{
    TestChartContext context;
    CScriptedDevice device{2};
    CSlotWnd* w = new CSlotWnd;
    CScriptedClient* client = nullptr; // set once attached
    ScriptedChart()
    {
        device.GetDisplays().Add(w);
        if (w->Attach(&device) == 1)
            client = device.client;
        AddSlots(*w, 2);
        auto* t = new CTrace;
        t->SetChannel(0);
        t->SetActive(1);
        w->GetSlot(0)->AddTrace(t);
    }
    ~ScriptedChart() { device.RemoveDisplays(); }
    // Shown in the view: true once drawn whole and then drawing sample by sample.
    bool Show(CVarnokView& view)
    {
        view.resize(300, 200);
        view.Bind(w);
        return WaitFor([&] { return view.GetFullRedrawCount() >= 1 && view.IsIncrementalValid(); });
    }
};

} // namespace

TEST(ChartView, BacklogDrainsWithoutDrawingAndRedrawsOnce)
{
    ScriptedChart chart;
    CSlotWnd* w = chart.w;
    CScriptedClient* client = chart.client;
    ASSERT_NE(client, nullptr);
    {
        CVarnokView view;
        ASSERT_TRUE(chart.Show(view));

        // Live and in step: every sample is drawn incrementally.
        client->available = 3;
        ASSERT_TRUE(WaitFor([&] { return client->pumped.load() == 3; }));
        const int before = view.GetFullRedrawCount();

        // 2500 ms behind: the backlog is pumped without drawing and redrawn once.
        client->lagMs = 2500;
        client->available = 50;
        ASSERT_TRUE(WaitFor([&] { return client->pumped.load() == 53; }));
        client->lagMs = 0;
        ASSERT_TRUE(WaitFor([&] { return view.GetFullRedrawCount() >= before + 1 && view.IsIncrementalValid(); }));
        EXPECT_EQ(w->GetRing()->GetCount(), 53);
        EXPECT_LE(view.GetFullRedrawCount(), before + 2);
    }
    EXPECT_EQ(w->GetView(), nullptr);
}

// Slots come and go on the UI thread while the new-data thread draws each sample
// into every slot: the slot list is walked under the slot mutex the UI thread
// changes it under.
TEST(ChartView, SlotsComeAndGoWhileNewDataIsDrawn)
{
    ScriptedChart chart;
    CSlotWnd* w = chart.w;
    CScriptedClient* client = chart.client;
    ASSERT_NE(client, nullptr);
    {
        CVarnokView view;
        ASSERT_TRUE(chart.Show(view));
        client->available = 1 << 30;
        // Samples drawn one by one again, into the slots a change left.
        auto drawnIncrementally = [&] {
            const int from = client->pumped.load();
            return WaitFor([&] { return view.IsIncrementalValid() && client->pumped.load() > from + 3; }, 20000);
        };
        for (int round = 0; round < 40; ++round) {
            auto* extra = new CSlotEx;
            extra->SetName("Extra");
            w->AddSlot(extra);
            ASSERT_TRUE(drawnIncrementally()) << "round " << round;
            {
                std::lock_guard slots(w->GetSlotMutex());
                delete w->GetSlot(w->GetSlotCount() - 1);
            }
            ASSERT_TRUE(drawnIncrementally()) << "round " << round;
        }
        client->available = 0;
        EXPECT_EQ(w->GetSlotCount(), 2);
    }
}

TEST(ChartView, KeysFollowTheLayout)
{
    CSlotWnd w;
    w.CreateRing(8, 1);
    AddSlots(w, 2);
    CVarnokView view;
    view.resize(200, 100);
    view.Bind(&w);
    EXPECT_EQ(view.CommandForKey(Qt::Key_Right, {}), ID_SLOT_NEXT);
    EXPECT_EQ(view.CommandForKey(Qt::Key_Up, {}), ID_SLOT_ZOOM_OUT);
    EXPECT_EQ(view.MenuText(ID_SLOT_NEXT), "&Next Slot \tRight Arrow");
    EXPECT_EQ(view.MenuText(ID_SLOT_ZOOM_IN), "&Divide Hz Scale factor by 2\tDOWN");
    {
        std::lock_guard slots(w.GetSlotMutex()); // as the properties dialog sets it
        w.SetLayout(1);
    }
    // the menu names the keys of the layout it is opened in
    EXPECT_EQ(view.MenuText(ID_SLOT_NEXT), "&Next Slot \tDOWN");
    EXPECT_EQ(view.MenuText(ID_SLOT_PREV), "&Prev Slot \tUP");
    EXPECT_EQ(view.MenuText(ID_SLOT_ZOOM_OUT), "&Multiply Hz Scale factor by 2 for Current Slot\tRight Arrow");
    EXPECT_EQ(view.MenuText(ID_SLOT_ZOOM_IN), "&Divide Hz Scale factor by 2\tLeft Arrow");
    EXPECT_EQ(view.MenuText(ID_SLOT_CENTER), "&Center All Traces Of the Current Slot\tHOME");
    EXPECT_EQ(view.CommandForKey(Qt::Key_Down, {}), ID_SLOT_NEXT);
    EXPECT_EQ(view.CommandForKey(Qt::Key_Right, {}), ID_SLOT_ZOOM_OUT);
    EXPECT_EQ(view.CommandForKey(Qt::Key_Up, Qt::ControlModifier), ID_WINDOW_ZOOM_OUT);
    EXPECT_EQ(view.CommandForKey(Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier), ID_EVERY_CENTER);

    // Down in the vertical layout selects, Left zooms the current slot in by 2.
    auto press = [&](int key) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &e);
    };
    press(Qt::Key_Down);
    EXPECT_EQ(w.GetCurrentSlot(), w.GetSlot(0));
    const double range = w.GetSlot(0)->GetDataRange();
    press(Qt::Key_Left);
    EXPECT_DOUBLE_EQ(w.GetSlot(0)->GetDataRange(), range / 2);
    EXPECT_TRUE(view.SaveSlotsTo("/nonexistent-folder/x") == 0);
}

// "Display (All slots)" that leaves no slot deletes the display, and its clone
// closes with it.
TEST(ChartView, DisplayLeftWithoutSlotsIsDeletedWithItsClone)
{
    struct EmptyingContext : TestChartContext
    {
        int ConfigureDisplay(CSlotWnd* d) override
        {
            // Slots change under the slot mutex alone; the drawing threads walk them under it.
            std::lock_guard slots(d->GetSlotMutex());
            while (d->GetSlotCount())
                delete d->GetSlot(0);
            return 1;
        }
    } context;
    CScriptedDevice device(2);
    auto* w = new CSlotWnd;
    device.GetDisplays().Add(w);
    ASSERT_EQ(w->Attach(&device), 1);
    AddSlots(*w, 1);
    CVarnokView view;
    view.resize(100, 100);
    view.Bind(w);
    QPointer<CCloneWnd> clone = view.OnCloneWindow();
    ASSERT_TRUE(clone && clone->isVisible());
    EXPECT_TRUE(view.RunCommand(ID_DISPLAY_SLOTS));
    EXPECT_EQ(view.GetDisplay(), nullptr);
    EXPECT_EQ(device.GetDisplays().GetTotalDisplay(), 0);
    EXPECT_TRUE(view.GetClones().empty());
    EXPECT_TRUE(WaitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return clone.isNull();
    }));
}

namespace {

// A one-channel instrument on a replay link fed through its mailbox.
class CLinkedDevice : public CSerialDevice
{
public:
    explicit CLinkedDevice(CConnection* link)
    {
        m_link = link;
        SetChannelCount(1);
    }
    ~CLinkedDevice() override { m_link = nullptr; }
    int OnNoData() override { return ++noData; }
    std::atomic<int> noData{0};
};

} // namespace

// While the link is quiet the view's thread sleeps until a line comes, so the
// paint (which takes the drawing lock) never waits for it; lines still arrive.
TEST(ChartView, AQuietLinkLeavesTheDrawingLockFree)
{
    TestChartContext context;
    CSerialDemo link;
    link.SetChannelMode();
    ASSERT_EQ(link.Init(6, 0, 0, 0, 8), 1);
    ASSERT_EQ(link.OpenPort(), 1);
    CLinkedDevice device(&link);
    auto* w = new CSlotWnd;
    device.GetDisplays().Add(w);
    ASSERT_EQ(w->Attach(&device), 1);
    AddSlots(*w, 1);
    auto* t = new CTrace;
    t->SetChannel(0);
    t->SetActive(1);
    w->GetSlot(0)->AddTrace(t);
    {
        CVarnokView view;
        view.resize(300, 200);
        view.Bind(w);
        ASSERT_TRUE(WaitFor([&] { return view.GetFullRedrawCount() >= 1 && device.noData.load() >= 1; }));
        const int quietBefore = device.noData.load();
        // For a quiet second the UI thread takes the picture every 10 ms.
        qint64 worst = 0;
        QTimer grab;
        QObject::connect(&grab, &QTimer::timeout, [&] {
            QElapsedTimer one;
            one.start();
            view.GrabSurface();
            worst = std::max(worst, one.elapsed());
        });
        QElapsedTimer span;
        span.start();
        grab.start(10);
        EXPECT_TRUE(QTest::qWaitFor([&] { return span.elapsed() >= 1000; }, 5000));
        grab.stop();
        EXPECT_LT(worst, 100) << "ms the UI thread waited for the drawing lock";
        // The thread looked for data about once a second, not every few ms.
        EXPECT_LE(device.noData.load() - quietBefore, 3);

        for (std::string line : {"1.5\n", "2.5\n", "3.5\n"})
            ASSERT_EQ(MailboxSend(link.GetChannel(), line.data(), static_cast<int>(line.size())),
                      static_cast<int>(line.size()));
        EXPECT_TRUE(WaitFor([&] {
            std::lock_guard drawing(*view.GetDrawingLock()); // the pump writes the ring under it
            return w->GetRing()->GetCount() >= 1;
        }));
        QElapsedTimer stop;
        stop.start();
        view.Unbind();
        EXPECT_LT(stop.elapsed(), 500);
    }
    device.RemoveDisplays();
    link.CloseConnection();
}
