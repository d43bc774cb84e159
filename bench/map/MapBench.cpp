// Map drawing against its floor in the same run: a full redraw of a track of
// 1 000 000 fixes into a 1920 x 1080 image, and the incremental draw of one
// fix, each beside a bare QPainter::drawPolyline of the same points into the
// same image plus one copy of the image (what reaches the window). Report
// the ratios (ours / floor).
#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "map/MapViewLink.h"
#include "map/MapWnd.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr int kFixes = 1000000;
constexpr int kWidth = 1920, kHeight = 1080;

class BenchGps : public CDevice
{
public:
    BenchGps()
    {
        SetAlias("GPS");
        m_channelCount = 2;
        m_maxSamples = kFixes / 2;
    }
};

// Stands in for the window: a fixed 1920 x 1080 client area, and a RedrawView that does nothing,
// so drawing happens only when the benchmarks ask for it.
struct BenchView : CMapViewLink
{
    std::recursive_mutex lock;
    void RedrawView() override {}
    std::recursive_mutex& GetDrawLock() override { return lock; }
    bool IsWindowAlive() const override { return true; }
    bool HasDocument() const override { return false; }
    void SetDocumentTitle(const std::string&) override {}
    void CloseFrame() override {}
    bool GetScreenRect(WndRect&) const override { return false; }
    bool GetFramePlacement(WindowPlacementRecord&) const override { return false; }
    bool ApplyFramePlacement(const WindowPlacementRecord&) override { return false; }
    bool GetClientRect(WndRect& r) const override
    {
        r = {0, 0, kWidth, kHeight};
        return true;
    }
};

// A lawn-mower survey: lines 2 km long, 20 m apart, a fix every metre.
void Position(long i, double& lon, double& lat)
{
    const long line = i / 2000, along = i % 2000;
    const double east = (line % 2 ? 2000 - along : along) - 1000.0;
    // 500 lines of 2000 fixes make the full million; later fixes start again on the first line.
    const double north = (line % 500) * 20.0 - 5000.0;
    // 111319.49 is metres per degree; for longitude it shrinks by the cosine of 55 degrees.
    lat = 55.0 + north / 111319.49;
    lon = 10.0 + east / (111319.49 * std::cos(55.0 * 0.017453292519943295));
}

struct Rig
{
    CDeviceArray survey;
    BenchGps* gps = new BenchGps;
    CMapWnd* map = new CMapWnd;
    BenchView view;
    QImage window{kWidth, kHeight, QImage::Format_RGB32};
    long next = 0;

    Rig()
    {
        SetOpenSurvey(&survey);
        survey.AddDevice(gps);
        gps->GetDisplays().Add(map);
        map->Attach(gps);
        map->SetView(&view);
        map->viewHeightM = 20000.0; // the whole survey in view
        map->positionMode = 1;
        // The million fixes go in through the same Push that BM_NewFix uses.
        for (int i = 0; i < kFixes; ++i)
            Push();
        // The survey's middle in the middle of the view.
        map->centreOnFirstFix = 0;
        map->recentreRequest = 0;
        // 10 E, 55 N is the origin that Position measures from.
        map->centreLon = 10.0;
        map->centreLat = 55.0;
        Redraw();
        map->SnapshotNewest();
        // Steps the cursor up to the newest record, so that BM_NewFix later has just its own fix
        // to draw.
        while (map->GetCursorRecord() != map->GetRing()->GetSlot(map->newestIndex))
            map->NextFix();
    }
    // The map is detached from the view, and the open survey cleared, before those members are
    // destroyed.
    ~Rig()
    {
        map->SetView(nullptr);
        SetOpenSurvey(nullptr);
    }
    void Push()
    {
        // Position and time both use next before it is incremented, one second per fix. The record
        // is in the ring before AddFix is called.
        SampleRecord r;
        r.Init(2);
        Position(next, r.values[0], r.values[1]);
        r.time = 1e12 + next * 1000.0;
        ++next;
        map->GetRing()->Push(r);
        map->AddFix();
    }
    void Redraw()
    {
        // The snapshot comes first so that the redraw includes fixes pushed since the last one.
        map->SnapshotNewest();
        QPainter p(&window);
        map->Redraw(&p, &view);
    }
};

Rig& TheRig()
{
    // Built on the first call and shared by all four benchmarks, so the million pushes happen
    // once. Fixes added by one benchmark remain for those that follow.
    static Rig rig;
    return rig;
}

std::vector<QPoint> FloorPoints(Rig& rig)
{
    std::vector<QPoint> points;
    points.reserve(kFixes);
    // Takes the latest million fixes: with next at 1000003 it covers 3 to 1000002. They are
    // projected with the map's own transform, so the floor strokes the same pixels.
    for (long i = rig.next - kFixes; i < rig.next; ++i) {
        double lon, lat;
        Position(i, lon, lat);
        int x = 0, y = 0;
        rig.map->GeoToScreenClipped(lon, lat, x, y, nullptr, 0);
        points.emplace_back(x, y);
    }
    return points;
}

void BM_FullRedraw(benchmark::State& state)
{
    Rig& rig = TheRig();
    for (auto _ : state)
        rig.Redraw();
    state.SetItemsProcessed(state.iterations() * kFixes);
}

void BM_FullRedrawFloor(benchmark::State& state)
{
    Rig& rig = TheRig();
    // Projecting the points happens before the loop and is not part of the floor's time.
    const auto points = FloorPoints(rig);
    QImage surface(kWidth, kHeight, QImage::Format_RGB32);
    surface.fill(Qt::white);
    for (auto _ : state) {
        {
            // This painter ends with the inner scope, before the surface is copied to the window
            // image.
            QPainter p(&surface);
            // In Qt a pen of width 0 is cosmetic, always one pixel wide.
            p.setPen(QPen(Qt::red, 0));
            p.drawPolyline(points.data(), static_cast<int>(points.size()));
        }
        QPainter w(&rig.window);
        w.drawImage(0, 0, surface);
    }
    state.SetItemsProcessed(state.iterations() * kFixes);
}

void BM_NewFix(benchmark::State& state)
{
    Rig& rig = TheRig();
    for (auto _ : state) {
        // Producing the fix and moving the cursor to it are kept out of the timing; only the
        // drawing counts.
        state.PauseTiming();
        rig.Push();
        rig.map->SnapshotNewest();
        rig.map->NextFix();
        state.ResumeTiming();
        QPainter p(&rig.window);
        // If the map declines the incremental draw, the run is marked as failed rather than timed
        // as something else. The break is needed because SkipWithError does not leave the loop.
        if (!rig.map->DrawNewData(&p, &rig.view)) {
            state.SkipWithError("the fix was not drawn incrementally");
            break;
        }
    }
}

void BM_NewFixFloor(benchmark::State& state)
{
    Rig& rig = TheRig();
    const auto points = FloorPoints(rig);
    QImage surface(kWidth, kHeight, QImage::Format_RGB32);
    surface.fill(Qt::white);
    long i = 0;
    for (auto _ : state) {
        {
            QPainter p(&surface);
            p.setPen(QPen(Qt::red, 0));
            // The modulo stops at kFixes - 1 because two points are read: the last start, 999998,
            // ends on 999999.
            p.drawPolyline(points.data() + i % (kFixes - 1), 2);
        }
        QPainter w(&rig.window);
        w.drawImage(0, 0, surface);
        ++i;
    }
}

} // namespace

// Benchmarks run in the order registered, so BM_NewFix, which adds fixes to the shared rig, comes
// last.
BENCHMARK(BM_FullRedrawFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullRedraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewFixFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewFix)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // Qt picks its platform plugin in the QApplication constructor, so this must be set first;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
