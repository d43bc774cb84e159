// A data trace of 100 000 samples drawn on an A4 page image at 8 px/mm,
// against its floor in the same run: one bare QPainter::drawPolyline of the
// same points into the same image. The "ratio" counter is ours / floor.
#include "printlib/MagPageWithDC.h"
#include "printlib/MagSlot.h"
#include "printlib/MagTrace.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int kPoints = 100000;

struct Rig
{
    QImage image{1680, 2376, QImage::Format_RGB32};
    std::vector<double> times, values;
    double start = 0;

    Rig()
    {
        image.fill(Qt::white);
        start = 946684800; // the page's default window begins here
        for (int i = 0; i < kPoints; ++i) {
            times.push_back(start + 600.0 * i / kPoints);
            values.push_back(50 + 30 * std::sin(i * 0.001) + 5 * std::sin(i * 0.37));
        }
    }
};

void BM_TraceDrawAgainstPolyline(benchmark::State& state)
{
    Rig rig;
    QPainter painter(&rig.image);
    CMagPageWithDC page(&painter, 210, 297);
    page.minSlotWidth = 1;
    page.AddSlot(160, nullptr);
    CMagSlot* slot = page.GetSlot(0);
    auto* trace = new CMagTrace;
    trace->m_scaleType = CMagTrace::SCALE_RIGHT;
    trace->m_lowerLimit = 0, trace->m_upperLimit = 100;
    trace->m_drawGrid = 0;
    trace->m_minGraphStep = 0; // every sample drawn, as the floor does
    slot->AddGraph(trace);

    // the floor: the same points as the trace places them
    std::vector<QPoint> floor;
    for (int i = 0; i < kPoints; ++i)
        floor.push_back(page.ToDevice(slot->left + rig.values[i] / 100 * (slot->right - slot->left),
                                      slot->top + (slot->bottom - slot->top) * i / kPoints));
    using clock = std::chrono::steady_clock;
    double ours = 0, base = 0;
    for (auto _ : state) {
        auto t0 = clock::now();
        painter.setPen(QPen(Qt::black, 0));
        painter.drawPolyline(floor.data(), kPoints);
        auto t1 = clock::now();
        trace->m_times = rig.times.data();
        trace->m_values = rig.values.data();
        trace->m_count = kPoints;
        trace->m_dataType = 0, trace->m_sampleSize = 8;
        trace->Draw();
        auto t2 = clock::now();
        base += std::chrono::duration<double>(t1 - t0).count();
        ours += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = base > 0 ? ours / base : 0;
    state.SetItemsProcessed(state.iterations() * kPoints);
}

} // namespace

BENCHMARK(BM_TraceDrawAgainstPolyline)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv); // the layout view bench needs widgets
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
