// The chart view against its floor in the same run: samples through the
// view's new-data thread (pump, 16 traces in 4 slots, the posted update)
// beside bare CSlot::DrawNewData of the same samples; the paint of a
// 1920 x 1080 view beside a bare QPainter::drawImage of the same surface.
// Report the ratios (ours / floor).
#include "display/SlotEx.h"
#include "display/SlotWnd.h"
#include "display/Trace.h"
#include "display/VarnokView.h"
#include "devices/Device.h"
#include "devices/DeviceClient.h"
#include "devices/Sample.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

// Four slots of four traces give the 16 channels that the device, the ring and both pump
// benchmarks agree on.
constexpr int kSlots = 4;
constexpr int kTracesPerSlot = 4;
constexpr int kTraces = kSlots * kTracesPerSlot;
constexpr int kBatch = 200;

// Hands out synthetic samples against a credit count. The benchmark thread raises available, and
// each ProcessData call spends one credit on one record, so the counter is atomic.
class CFeedClient : public CDeviceClient
{
public:
    std::atomic<int> available{0};
    long next = 0;
    int ProcessData(CSampleRing* ring) override
    {
        // Without a ring or a credit the call returns 0 and leaves next alone, so the sequence has
        // no gaps.
        if (!ring || available.load() <= 0)
            return 0;
        SampleRecord r;
        r.Init(ring->GetValuesPerSample());
        // Values swing between 20 and 80, and channel t oscillates t + 1 times as fast as channel
        // 0.
        for (int t = 0; t < r.count; ++t)
            r.values[t] = 50 + 30 * std::sin(next * 0.01 * (t + 1));
        // next advances here, after the values were computed from it, so the first record holds 50
        // everywhere and carries time 1e12 + 10.
        r.time = 1e12 + 10.0 * ++next;
        ring->Push(r);
        // The credit is spent only after the push, so a reader that sees zero knows the last
        // record is in the ring.
        --available;
        return 1;
    }
};

class CFeedDevice : public CDevice
{
public:
    // Null until CreateDeviceClient runs. BM_ViewPump dereferences it, so the client must exist
    // before its loop starts.
    CFeedClient* client = nullptr;
    CFeedDevice() { SetChannelCount(kTraces); }
    CDeviceClient* CreateDeviceClient(int) override
    {
        client = new CFeedClient;
        client->Attach(this);
        return client;
    }
};

void Fill(CSlotWnd& wnd)
{
    for (int s = 0; s < kSlots; ++s) {
        auto* slot = new CSlotEx;
        slot->SetTimeSpan(60000);
        slot->SetDataScale(100);
        for (int t = 0; t < kTracesPerSlot; ++t) {
            auto* trace = new CTrace;
            // Each trace gets its own channel: slot 2, trace 3 shows channel 2 * 4 + 3 = 11.
            trace->SetChannel(s * kTracesPerSlot + t);
            trace->SetActive(1);
            slot->AddTrace(trace);
        }
        wnd.AddSlot(slot);
    }
}

void BM_ViewPumpFloor(benchmark::State& state)
{
    CSlotWnd wnd;
    wnd.SetClientRect(QRect(0, 0, 1920, 1080));
    wnd.CreateRing(4000, kTraces);
    Fill(wnd);
    QImage screen(1920, 1080, QImage::Format_RGB32);
    long next = 0;
    for (auto _ : state) {
        // One painter serves the whole batch of 200 samples, so its setup is spread over them.
        QPainter p(&screen);
        for (int i = 0; i < kBatch; ++i) {
            SampleRecord r;
            r.Init(kTraces);
            for (int t = 0; t < kTraces; ++t)
                r.values[t] = 50 + 30 * std::sin(next * 0.01 * (t + 1));
            r.time = 1e12 + 10.0 * ++next;
            wnd.GetRing()->Push(r);
            // Each record is pushed, snapshotted, stepped to and drawn before the next one, so
            // nothing is merged across samples.
            wnd.SnapshotNewest();
            wnd.AdvanceCursor();
            for (int s = 0; s < wnd.GetSlotCount(); ++s)
                wnd.GetSlot(s)->DrawNewData(&p, 1);
        }
    }
}

void BM_ViewPump(benchmark::State& state)
{
    CFeedDevice device;
    auto* wnd = new CSlotWnd;
    device.GetDisplays().Add(wnd);
    wnd->Attach(&device);
    Fill(*wnd);
    {
        // The inner scope destroys the view before RemoveDisplays is called on the device whose
        // display it was bound to.
        CVarnokView view;
        view.resize(1920, 1080);
        view.Bind(wnd);
        for (auto _ : state) {
            device.client->available = kBatch;
            // Zero credits means that the samples were pushed, not that they were painted; the
            // processEvents call below handles what was posted to this thread.
            while (device.client->available.load() > 0)
                std::this_thread::yield();
            QCoreApplication::processEvents();
        }
    }
    device.RemoveDisplays();
}

void BM_ViewPaintFloor(benchmark::State& state)
{
    QImage surface(1920, 1080, QImage::Format_RGB32);
    surface.fill(Qt::white);
    QImage target(1920, 1080, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter p(&target);
        p.drawImage(0, 0, surface);
    }
}

void BM_ViewPaint(benchmark::State& state)
{
    CSlotWnd wnd;
    // No record is ever pushed into this ring, so the timing covers painting the slots without
    // samples.
    wnd.CreateRing(100, kTraces);
    Fill(wnd);
    CVarnokView view;
    view.resize(1920, 1080);
    view.Bind(&wnd);
    QImage target(1920, 1080, QImage::Format_RGB32);
    for (auto _ : state)
        view.render(&target);
    // Here the window is a local object, so the view lets go of it while both still exist.
    view.Unbind();
}

} // namespace

BENCHMARK(BM_ViewPumpFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewPump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewPaintFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ViewPaint)->Unit(benchmark::kMicrosecond);
