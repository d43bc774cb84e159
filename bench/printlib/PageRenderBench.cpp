// A whole page of the sample layout "two mags, depths, altimeters and
// gradient" (A4 landscape at 8 px/mm, a 20-minute window) rendered from a
// device of nine channels at 10 Hz and at 50 Hz, against its floor in the same
// run: replaying, straight into the same image, the very lines, points, pens,
// fills and clips that the render itself drew (recorded once from it). The
// "ratio" counter is render / floor; "samples" counts the values the page's
// traces hold, "points" the points its curves drew. Times are the thread's
// processor time.
#include "devices/DeviceInterface.h"
#include "printlib/InterfaceArray.h"
#include "printlib/MagPageWithDC.h"
#include "printlib/MagSlot.h"
#include "platform/DataFileIndex.h"
#include "tools/SamplePages.h"

#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <ctime>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr double kPixelsPerMm = 8;
constexpr double kWindow = 1200; // the sample pages' window, s
const char* const kChannels = "signal1 signal2 mag1 mag2 depth1 depth2 alt1 alt2 grad";
constexpr int kChannelCount = 9;

// The counter module's channels: slow anomalies and swell over a level, a
// little noise, so the curves wander across their slots as survey data does.
class CBenchInterface : public CDeviceInterface
{
public:
    CBenchInterface(double start, double hz)
    {
        SetNameAndChannels(samplepages::kDevice, kChannels);
        static const double levels[kChannelCount] = {80, 75, 50000, 50010, 20, 22, 5, 6, 1};
        std::uint32_t seed = 12345;
        const int n = static_cast<int>(kWindow * hz) + 1;
        for (int i = 0; i < n; ++i) {
            const double t = i / hz;
            m_times.push_back(start + t);
            for (int c = 0; c < kChannelCount; ++c) {
                seed = seed * 1664525u + 1013904223u;
                const double noise = (seed >> 8) / double(1 << 24) - 0.5;
                m_values.push_back(levels[c] + 1.5 * std::sin(t / 40 + c) + 0.6 * std::sin(t / 6 + 2 * c) +
                                   0.05 * noise);
            }
        }
        m_firstTime = m_times.front();
        m_lastTime = m_times.back();
    }
    int GetNames(int n, std::string* texts, std::string&) override
    {
        if (n < 1)
            return -1;
        texts[0] = m_name;
        if (n > 1)
            GetNameAndChannels(texts[0], texts[1]);
        if (n > 2)
            texts[2] = "bench";
        return 1;
    }
    int GetStartStopSamples(double start, double stop) override
    {
        return SelectWindow(start, stop, static_cast<int>(m_times.size()), [this](int i) { return m_times[i]; });
    }
    int GetRecord(void* values, double* time, int index) override
    {
        if (index < 0 || index >= static_cast<int>(m_times.size()))
            return -1;
        std::copy_n(&m_values[std::size_t(index) * kChannelCount], kChannelCount, static_cast<double*>(values));
        *time = m_times[index];
        return 1;
    }

private:
    std::vector<double> m_times, m_values;
};

// What the page drew on its painter, in device pixels, in order.
struct Op
{
    enum Kind { PEN, BRUSH, LINE, POLYLINE, POLYGON, CLIP, UNCLIP } kind;
    QPen pen = {};
    QBrush brush = {};
    QPoint a = {}, b = {};
    std::vector<QPoint> points = {};
    QRect rect = {};
};

// A page that records each canvas call it passes on to its painter.
class CRecordingPageWithDC : public CMagPageWithDC
{
public:
    CRecordingPageWithDC(QPainter* dc) : CMagPageWithDC(dc, 297, 210), m_dc(dc) {}
    void Line(double x1, double y1, double x2, double y2) override
    {
        CMagPageWithDC::Line(x1, y1, x2, y2);
        ops.push_back({Op::LINE, {}, {}, ToDevice(x1, y1), ToDevice(x2, y2)});
    }
    void Polygon(const double* xy, int count, int ignored) override
    {
        CMagPageWithDC::Polygon(xy, count, ignored);
        std::vector<QPoint> p;
        for (int i = 0; i + 1 < count; i += 2)
            p.push_back(ToDevice(xy[i], xy[i + 1]));
        ops.push_back({Op::POLYGON, {}, {}, {}, {}, p});
    }
    void Polyline(const double* xy, int count) override
    {
        CMagPageWithDC::Polyline(xy, count);
        std::vector<QPoint> p;
        for (int i = 0; i + 1 < count; i += 2)
            p.push_back(ToDevice(xy[i], xy[i + 1]));
        ops.push_back({Op::POLYLINE, {}, {}, {}, {}, p});
    }
    int AllocPoints(int n) override
    {
        m_points.assign(std::size_t(std::max(n, 0)), QPoint());
        return CMagPageWithDC::AllocPoints(n);
    }
    void SetPoint(double x, double y, int index) override
    {
        CMagPageWithDC::SetPoint(x, y, index);
        if (index >= 0 && index < static_cast<int>(m_points.size()))
            m_points[std::size_t(index)] = ToDevice(x, y);
    }
    void DrawPoints(int n) override
    {
        CMagPageWithDC::DrawPoints(n);
        n = std::min(n, static_cast<int>(m_points.size()));
        if (n > 1) {
            ops.push_back({Op::POLYLINE, {}, {}, {}, {}, std::vector<QPoint>(m_points.begin(), m_points.begin() + n)});
            points += n;
        }
    }
    void SelectPen(int style, double width, int r, int g, int b) override
    {
        CMagPageWithDC::SelectPen(style, width, r, g, b);
        ops.push_back({Op::PEN, m_dc->pen()});
    }
    void SelectBrush(int r, int g, int b) override
    {
        CMagPageWithDC::SelectBrush(r, g, b);
        ops.push_back({Op::BRUSH, {}, m_dc->brush()});
    }
    void SetClipRect(double left, double top, double right, double bottom) override
    {
        CMagPageWithDC::SetClipRect(left, top, right, bottom);
        ops.push_back({Op::CLIP, {}, {}, {}, {}, {}, QRect(ToDevice(left, top), ToDevice(right, bottom)).normalized()});
    }
    void ResetClip() override
    {
        CMagPageWithDC::ResetClip();
        ops.push_back({Op::UNCLIP});
    }

    std::vector<Op> ops;
    long long points = 0;

private:
    QPainter* m_dc;
    std::vector<QPoint> m_points;
};

void Replay(QPainter& p, const std::vector<Op>& ops)
{
    for (const Op& op : ops)
        switch (op.kind) {
        case Op::PEN: p.setPen(op.pen); break;
        case Op::BRUSH: p.setBrush(op.brush); break;
        case Op::LINE: p.drawLine(op.a, op.b); break;
        case Op::POLYLINE: p.drawPolyline(op.points.data(), static_cast<int>(op.points.size())); break;
        case Op::POLYGON: p.drawPolygon(op.points.data(), static_cast<int>(op.points.size())); break;
        case Op::CLIP: p.setClipRect(op.rect); break;
        case Op::UNCLIP: p.setClipping(false); break;
        }
}

void BM_SamplePageAgainstItsStrokes(benchmark::State& state)
{
    const double hz = static_cast<double>(state.range(0));
    const samplepages::Layout& layout = samplepages::Layouts()[5];
    double start = 0;
    ParseTimeDate("01/01/27 00:00:00", &start);
    CBenchInterface device(start, hz);
    CInterfaceArray array;
    array.AddInterface(&device);

    QImage image(int(297 * kPixelsPerMm), int(210 * kPixelsPerMm), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);

    // The floor's strokes, recorded from one render of the page.
    CRecordingPageWithDC recorder(&painter);
    samplepages::MakePage(recorder, layout, {false, false});
    recorder.interfaceArray = &array;
    recorder.RenderPageForPrint();
    long long samples = 0;
    for (int s = 0; s < recorder.slotCount; ++s)
        samples += recorder.GetSlot(s)->graphCount;
    samples *= static_cast<long long>(kWindow * hz);

    CMagPageWithDC page(&painter, 297, 210);
    samplepages::MakePage(page, layout, {false, false});
    page.interfaceArray = &array;

    // The thread's own processor time: the machine may be busy with other work.
    auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec + t.tv_nsec * 1e-9;
    };
    double ours = 0, base = 0;
    for (auto _ : state) {
        image.fill(Qt::white);
        const double t0 = now();
        painter.save();
        Replay(painter, recorder.ops);
        painter.restore();
        const double t1 = now();
        page.RenderPageForPrint();
        const double t2 = now();
        base += t1 - t0;
        ours += t2 - t1;
    }
    painter.end();
    state.counters["ratio"] = base > 0 ? ours / base : 0;
    state.counters["samples"] = static_cast<double>(samples);
    state.counters["points"] = static_cast<double>(recorder.points);
    array.RemoveDevice(samplepages::kDevice);
}

} // namespace

BENCHMARK(BM_SamplePageAgainstItsStrokes)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
