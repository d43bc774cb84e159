// One paint of the layout view, at fit and after three "Zoom twice" steps,
// against its floor in the same run: the same page rendered into an image of
// the viewport's size. A page of 10 slots x 5 traces, each trace a channel of
// 36 000 samples across the window. The "ratio" counter is view / floor.
#include "devices/DeviceInterface.h"
#include "printlib/InterfaceArray.h"
#include "printlib/MagPageWithDC.h"
#include "printlib/MagSlot.h"
#include "printlib/MagTrace.h"
#include "printlib/dialogs/MagPageLayoutControl.h"

#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kSlots = 10, kTraces = 5, kSamples = 36000;
constexpr double kStart = 1430870400.0 + 36000; // 6 May 2015 10:00, local calendar

// A device of kTraces channels sampled kSamples times across ten minutes.
class CFakeInterface : public CDeviceInterface
{
public:
    explicit CFakeInterface(int index)
    {
        SetNameAndChannels("DEV" + std::to_string(index), "c0 c1 c2 c3 c4");
        for (int i = 0; i < kSamples; ++i)
            m_times.push_back(kStart + 600.0 * i / kSamples);
        m_firstTime = m_times.front();
        m_lastTime = m_times.back();
        m_seed = index;
    }
    int GetStartStopSamples(double start, double stop) override
    {
        return SelectWindow(start, stop, kSamples, [this](int i) { return m_times[i]; });
    }
    int GetRecord(void* values, double* time, int index) override
    {
        auto* out = static_cast<double*>(values);
        for (int c = 0; c < kTraces; ++c)
            out[c] = 50 + 30 * std::sin(index * 0.001 * (c + 1) + m_seed) + 5 * std::sin(index * 0.37);
        *time = m_times[index];
        return 1;
    }

private:
    std::vector<double> m_times;
    int m_seed = 0;
};

struct Rig
{
    CInterfaceArray array;
    std::vector<std::unique_ptr<CFakeInterface>> devices;
    CMagPageLayoutControl view;

    Rig()
    {
        CMagPage& page = view.page;
        page.paperWidth = 210;
        page.paperHeight = 297;
        page.minSlotWidth = 1;
        page.SetStartTime("10:00:00", "05/06/15");
        page.SetStopTime("10:10:00", "05/06/15");
        page.interfaceArray = &array;
        for (int s = 0; s < kSlots; ++s) {
            devices.push_back(std::make_unique<CFakeInterface>(s));
            array.AddInterface(devices.back().get());
            page.AddSlot(16, nullptr);
            CMagSlot* slot = page.GetSlot(s);
            for (int t = 0; t < kTraces; ++t) {
                auto* trace = new CMagTrace;
                std::snprintf(trace->m_deviceName, sizeof trace->m_deviceName, "DEV%d", s);
                std::snprintf(trace->m_channelName, sizeof trace->m_channelName, "c%d", t);
                trace->m_scaleType = CMagTrace::SCALE_RIGHT;
                trace->m_colour[t % 3] = 200;
                slot->AddGraph(trace);
            }
        }
        view.resize(800, 1000);
        view.show();
        view.FitPage(-1, -1);
    }

    // The floor: the page fitted into an image of the viewport's size.
    void RenderFloor()
    {
        const QSize size = view.viewport()->size();
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        CMagPageWithDC page(nullptr, 210, 297);
        page.AttachDC(&p, size.width(), size.height());
        page.CopyFrom(view.page);
        page.RenderPageForPrint();
        page.AttachDC(nullptr, 0, 0);
    }
};

void RunPaint(benchmark::State& state, int zoomSteps)
{
    Rig rig;
    rig.view.clickX = rig.view.viewport()->width() / 2;
    rig.view.clickY = rig.view.viewport()->height() / 2;
    for (int i = 0; i < zoomSteps; ++i)
        rig.view.OnCommand(ID_PAGE_ZOOMTWICE);
    // The view paints into a window-sized image (a paint event, as on screen).
    QImage screen(rig.view.viewport()->size(), QImage::Format_RGB32);
    using clock = std::chrono::steady_clock;
    double ours = 0, base = 0;
    const int paints = rig.view.paintCount;
    for (auto _ : state) {
        auto t0 = clock::now();
        rig.RenderFloor();
        auto t1 = clock::now();
        rig.view.viewport()->render(&screen);
        auto t2 = clock::now();
        base += std::chrono::duration<double>(t1 - t0).count();
        ours += std::chrono::duration<double>(t2 - t1).count();
    }
    if (rig.view.paintCount == paints || !rig.view.lastPaintRendered)
        state.SkipWithError("the view did not render");
    state.counters["ratio"] = base > 0 ? ours / base : 0;
    state.counters["bitmap_Mpx"] = rig.view.bitmapWidth * double(rig.view.bitmapHeight) / 1e6;
}

void BM_ViewPaintAtFit(benchmark::State& state) { RunPaint(state, 0); }
void BM_ViewPaintZoomedThreeTimes(benchmark::State& state) { RunPaint(state, 3); }

} // namespace

BENCHMARK(BM_ViewPaintAtFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewPaintZoomedThreeTimes)->Unit(benchmark::kMillisecond);
