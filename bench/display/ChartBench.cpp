// Chart drawing against its floor in the same run: a full redraw of 16 traces
// of 100 000 points into a 1920 x 1080 image, and the draw of one new sample,
// each beside bare QPainter::drawPolyline calls of the same points into the
// same image. Report the ratios (ours / floor).
#include "display/SlotEx.h"
#include "display/SlotWnd.h"
#include "display/Trace.h"
#include "devices/Sample.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Times the chart's two ways of drawing, each next to plain polylines in the same image. All four
// benchmarks share one Rig, built on first use, which fills the ring, draws the strips twice and
// brings the draw cursor to the newest record. The floors take their plot rectangles from those
// strips, so they need the finished Rig. BM_NewSample goes on pushing into the same ring.
constexpr int kPoints = 100000;
constexpr int kSlots = 4;
constexpr int kTracesPerSlot = 4;
constexpr int kTraces = kSlots * kTracesPerSlot;
constexpr double kStepMs = 10.0;

// Sines of 30 and 5 around 50 keep each value between 15 and 85, inside the data scale of 100.
double Value(int trace, long i)
{
    return 50 + 30 * std::sin(i * 0.001 * (trace + 1)) + 5 * std::sin(i * 0.37 + trace);
}

struct Rig
{
    CSlotWnd wnd;
    QImage screen{1920, 1080, QImage::Format_RGB32};
    std::vector<CSlotEx*> strips;
    // Number of the next sample and, times 10 ms, its place in time. It is never reset, so the
    // times keep rising from one benchmark to the next.
    long next = 0;

    Rig()
    {
        wnd.SetLayout(1);
        wnd.SetClientRect(QRect(0, 0, 1920, 1080));
        wnd.CreateRing(kPoints, kTraces);
        for (int s = 0; s < kSlots; ++s) {
            auto* slot = new CSlotEx;
            // 1,000,000 ms, the time that 100000 samples cover.
            slot->SetTimeSpan(kPoints * kStepMs);
            slot->SetDataScale(100);
            for (int t = 0; t < kTracesPerSlot; ++t) {
                auto* trace = new CTrace;
                trace->SetChannel(s * kTracesPerSlot + t);
                trace->SetColor(0x40 * t);
                trace->SetActive(1);
                slot->AddTrace(trace);
            }
            wnd.AddSlot(slot);
            strips.push_back(slot);
        }
        for (int i = 0; i < kPoints; ++i)
            Push();
        screen.fill(Qt::white);
        Redraw(); // anchors
        Redraw(); // centres
        wnd.SnapshotNewest();
        // Leaves no older record for the cursor to catch up on, as BM_NewSample moves it by just
        // one per sample.
        while (wnd.GetDrawRecord() != wnd.ResetWalkToNewest())
            wnd.AdvanceCursor();
    }

    void Push()
    {
        SampleRecord r;
        r.Init(kTraces);
        for (int t = 0; t < kTraces; ++t)
            r.values[t] = Value(t, next);
        r.time = 1e12 + next * kStepMs;
        ++next;
        wnd.GetRing()->Push(r);
    }

    void Redraw()
    {
        wnd.SnapshotNewest();
        // An image takes one painter at a time; this one ends when the function returns.
        QPainter p(&screen);
        for (CSlotEx* s : strips)
            s->Draw(&p, 1);
    }
};

Rig& TheRig()
{
    // A local static is built on the first call, which comes after main has created the
    // QApplication.
    static Rig rig;
    return rig;
}

// The points the full redraw draws, as polylines in the same image.
std::vector<std::vector<QPoint>> FloorPolylines(const Rig& rig)
{
    std::vector<std::vector<QPoint>> lines;
    for (int s = 0; s < kSlots; ++s) {
        const WndRect& plot = rig.strips[s]->GetPlotRect();
        const int w = plot.right - plot.left;
        const int h = plot.bottom - plot.top;
        for (int t = 0; t < kTracesPerSlot; ++t) {
            std::vector<QPoint> line;
            line.reserve(kPoints);
            // x spreads the points over the plot width: with w = 1000, point 50000 lies at 500. y
            // scales the value from 0..100 to the plot height in the same way.
            for (int i = 0; i < kPoints; ++i)
                line.emplace_back(plot.left + static_cast<int>(static_cast<long>(i) * w / kPoints),
                                  plot.top + static_cast<int>(Value(s * kTracesPerSlot + t, i) / 100 * h));
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

void BM_FullRedraw(benchmark::State& state)
{
    Rig& rig = TheRig();
    for (auto _ : state)
        rig.Redraw();
    state.SetItemsProcessed(state.iterations() * kTraces * kPoints);
}

void BM_FullRedrawFloor(benchmark::State& state)
{
    Rig& rig = TheRig();
    // Built outside the timed loop, so working out the points is not charged to the floor.
    const auto lines = FloorPolylines(rig);
    QPen pen(Qt::red, 1);
    pen.setCapStyle(Qt::FlatCap);
    for (auto _ : state) {
        QPainter p(&rig.screen);
        p.setPen(pen);
        for (const auto& line : lines)
            p.drawPolyline(line.data(), static_cast<int>(line.size()));
    }
    state.SetItemsProcessed(state.iterations() * kTraces * kPoints);
}

void BM_NewSample(benchmark::State& state)
{
    Rig& rig = TheRig();
    for (auto _ : state) {
        // One record in and one cursor step per iteration, so the cursor keeps pace with the ring.
        rig.Push();
        rig.wnd.SnapshotNewest();
        rig.wnd.AdvanceCursor();
        QPainter p(&rig.screen);
        for (CSlotEx* s : rig.strips)
            s->DrawNewData(&p, 1);
    }
}

void BM_NewSampleFloor(benchmark::State& state)
{
    Rig& rig = TheRig();
    const auto lines = FloorPolylines(rig);
    QPen pen(Qt::red, 1);
    pen.setCapStyle(Qt::FlatCap);
    long i = 0;
    for (auto _ : state) {
        QPainter p(&rig.screen);
        p.setPen(pen);
        for (const auto& line : lines) {
            // k runs from 0 to 99998 and then starts over, so the second point, k + 1, stays
            // inside the line.
            const long k = i % (kPoints - 1);
            p.drawPolyline(line.data() + k, 2);
        }
        ++i;
    }
}

} // namespace

BENCHMARK(BM_FullRedrawFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullRedraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewSampleFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewSample)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // Qt picks its platform when QApplication is built, so this has to come first; offscreen needs
    // no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv); // the chart view bench needs widgets
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
