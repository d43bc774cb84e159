// Whole sample pages rendered into images by the page's own curve drawing and
// by a plain reference that visits every sample (the drawing as it was before
// the render learnt to skip work): the two images, and the very points each
// curve drew, must be the same, on clean survey data and on data with gaps,
// missing values, wild spikes, curves that wrap at every sample and curves
// that step into the next wrap where they stand.
#include "devices/DeviceInterface.h"
#include "platform/DataFileIndex.h"
#include "printlib/InterfaceArray.h"
#include "printlib/MagPageWithDC.h"
#include "printlib/MagSlot.h"
#include "printlib/MagTrace.h"
#include "tools/SamplePages.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double kPixelsPerMm = 8;
const char* const kChannels = "signal1 signal2 mag1 mag2 depth1 depth2 alt1 alt2 grad";
constexpr int kChannelCount = 9;

// The counter module over a table of records built once.
class CRecordsInterface : public CDeviceInterface
{
public:
    CRecordsInterface(std::vector<double> times, std::vector<double> values)
        : m_table(std::move(times)), m_values(std::move(values))
    {
        SetNameAndChannels(samplepages::kDevice, kChannels);
        m_firstTime = m_table.front();
        m_lastTime = m_table.back();
    }
    int GetNames(int n, std::string* texts, std::string&) override
    {
        if (n < 1)
            return -1;
        texts[0] = m_name;
        if (n > 1)
            GetNameAndChannels(texts[0], texts[1]);
        if (n > 2)
            texts[2] = "records";
        return 1;
    }
    int GetStartStopSamples(double start, double stop) override
    {
        return SelectWindow(start, stop, static_cast<int>(m_table.size()), [this](int i) { return m_table[i]; });
    }
    int GetRecord(void* values, double* time, int index) override
    {
        if (index < 0 || index >= static_cast<int>(m_table.size()))
            return -1;
        std::copy_n(&m_values[std::size_t(index) * kChannelCount], kChannelCount, static_cast<double*>(values));
        *time = m_table[index];
        return 1;
    }

private:
    std::vector<double> m_table, m_values;
};

// Survey-like channels: slow anomalies and swell over a level with a little noise.
double Smooth(int c, double t, std::uint32_t& seed)
{
    static const double levels[kChannelCount] = {80, 75, 50000, 50010, 20, 22, 5, 6, 1};
    seed = seed * 1664525u + 1013904223u;
    const double noise = (seed >> 8) / double(1 << 24) - 0.5;
    return levels[c] + 1.5 * std::sin(t / 40 + c) + 0.6 * std::sin(t / 6 + 2 * c) + 0.05 * noise;
}

// Records every 1/hz s over the seconds from start; keep(t) drops a record,
// value(c, t, smooth) gives channel c.
CRecordsInterface* MakeDevice(double start, double seconds, double hz, const std::function<bool(double)>& keep,
                              const std::function<double(int, double, double)>& value)
{
    std::vector<double> times, values;
    std::uint32_t seed = 12345;
    for (int i = 0; i <= static_cast<int>(seconds * hz); ++i) {
        const double t = i / hz;
        if (!keep(t))
            continue;
        times.push_back(start + t);
        for (int c = 0; c < kChannelCount; ++c)
            values.push_back(value(c, t, Smooth(c, t, seed)));
    }
    return new CRecordsInterface(std::move(times), std::move(values));
}

// A curve drawn the plain way, as it was drawn before: the median from a copy
// of every finite value, then each sample placed and measured against the last
// one drawn; a value or time that is not finite breaks the curve.
class CReferenceTrace : public CMagTrace
{
public:
    void Draw() override
    {
        if (!Page() || ComputeTimeWindow() < 0)
            return;
        const int placeable = Scale();
        if (placeable)
            DrawGrid();
        DrawLegend();
        if (placeable)
            Line();
        ForgetData();
    }

private:
    const double* Values() const
    {
        if (!m_values || !m_times || m_count <= 0 || m_dataType != 0 || m_sampleSize != 8)
            return nullptr;
        return static_cast<const double*>(m_values);
    }
    int Scale()
    {
        const double width = m_slot->right - m_slot->left;
        double k;
        if (m_scaleType == SCALE_RIGHT || m_scaleType == SCALE_LEFT) {
            k = width / (m_upperLimit - m_lowerLimit);
        } else {
            if (const double* v = Values()) {
                std::vector<double> work;
                std::copy_if(v, v + m_count, std::back_inserter(work), [](double x) { return std::isfinite(x); });
                if (!work.empty()) {
                    const auto middle = work.begin() + static_cast<long>(work.size() / 2);
                    std::nth_element(work.begin(), middle, work.end());
                    double median = *middle;
                    if (work.size() % 2 == 0)
                        median = (*std::max_element(work.begin(), middle) + median) / 2;
                    m_upperLimit = median + m_dataScale / 2;
                    m_lowerLimit = median - m_dataScale / 2;
                }
            }
            k = width / m_dataScale;
        }
        m_scaleFactor = std::fabs(k);
        return std::isfinite(k) && k != 0 && std::isfinite(m_secondsPerMm) && m_secondsPerMm != 0;
    }
    // Where a value lands across the slot, and in which wrap.
    double X(double value, int* wrap) const
    {
        const double x0 = m_slot->left, x1 = m_slot->right;
        const double k = m_scaleFactor, L = m_lowerLimit, S = m_dataScale;
        *wrap = 0;
        switch (m_scaleType) {
        case SCALE_WRAPPED: {
            const double h = value - L;
            if (S != 0 && std::isfinite(S) && (h > S || h < 0)) {
                double n = std::trunc(h / S);
                if (h < 0)
                    n -= 1;
                n = std::clamp(n, -1e9, 1e9);
                *wrap = static_cast<int>(n);
                value -= n * S;
            }
            return (value - L) * k + x0;
        }
        case SCALE_RIGHT: return (value - L) * k + x0;
        case SCALE_LEFT: return x1 - (value - L) * k;
        default: return -1.0;
        }
    }
    void Line()
    {
        CMagPage* page = Page();
        const double* values = Values();
        if (!values)
            return;
        const double x0 = m_slot->left, x1 = m_slot->right;
        m_slot->BeginClip();
        page->AllocPoints(m_count);
        const double gapLimit = m_minGraphStep > 0 ? 10 * m_minGraphStep : 10.0;
        const double labelLeft = x0 + 1, labelRight = x0 + 1 + m_wrapLabelWidth, half = m_wrapLabelHeight / 2;
        double lastLabelY = 0, prevX = 0, prevY = 0;
        int prevWrap = 0, i = 0;
        bool pieceStarts = true;
        for (int j = 0; j < m_count; ++j) {
            // A value or time that is not finite is a gap: the curve stops and starts anew.
            if (!std::isfinite(values[j]) || !std::isfinite(m_times[j])) {
                if (i > 1) {
                    page->SelectPen(m_lineStyle, m_lineWidth, m_colour[0], m_colour[1], m_colour[2]);
                    page->DrawPoints(i);
                }
                i = 0;
                pieceStarts = true;
                continue;
            }
            int wrap;
            const double x = X(values[j], &wrap);
            const double y = (m_times[j] - m_windowStart) / m_secondsPerMm + m_slot->top;
            if (pieceStarts) {
                page->SetPoint(x, y, i++);
                pieceStarts = false;
            } else {
                const double d = std::fabs(y - prevY);
                if (wrap == prevWrap && m_minGraphStep > 0 && std::hypot(prevX - x, d) < m_minGraphStep)
                    continue;
                if (d > gapLimit) {
                    page->DrawPoints(i);
                    page->SetPoint(x, y, 0);
                    i = 1;
                } else {
                    page->SetPoint(x, y, i++);
                    if (wrap != prevWrap) {
                        page->SelectPen(m_lineStyle, m_lineWidth, m_colour[0], m_colour[1], m_colour[2]);
                        const double w = std::fabs(double(wrap) - double(prevWrap)) * (x1 - x0);
                        const double beyond = x < prevX ? x + w : x - w;
                        const double back = x < prevX ? prevX - w : prevX + w;
                        page->SetPoint(beyond, y, i - 1);
                        page->DrawPoints(i);
                        page->SetPoint(back, prevY, 0);
                        page->SetPoint(x, y, 1);
                        i = 2;
                    }
                    if (m_labelWraps && m_scaleType == SCALE_WRAPPED && wrap != prevWrap &&
                        y - lastLabelY >= m_wrapLabelSpacing) {
                        page->SelectPen(0, page->lineWidth, m_colour[0], m_colour[1], m_colour[2]);
                        const std::string text = FormatValue(values[j], 2, m_units);
                        page->DrawStrokeText(text.c_str(), labelLeft, y - half, labelRight, y + half, 0, -1, 1, 0);
                        lastLabelY = y;
                    }
                }
            }
            prevX = x, prevY = y, prevWrap = wrap;
        }
        page->SelectPen(m_lineStyle, m_lineWidth, m_colour[0], m_colour[1], m_colour[2]);
        page->DrawPoints(i);
        page->AllocPoints(0);
        m_slot->EndClip();
    }
};

// A page on an A4 landscape image that keeps the device points of every curve it draws.
class CCurvePage : public CMagPageWithDC
{
public:
    explicit CCurvePage(QPainter* painter) : CMagPageWithDC(painter, 297, 210) {}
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
        if (n > 1)
            curves.emplace_back(m_points.begin(), m_points.begin() + n);
    }
    std::vector<std::vector<QPoint>> curves;

private:
    std::vector<QPoint> m_points;
};

struct Render
{
    QImage image;
    std::vector<std::vector<QPoint>> curves;
};

struct Scenario
{
    const char* name;
    int layout;
    double hz;
    std::function<bool(double)> keep;
    std::function<double(int, double, double)> value;
    std::function<void(CMagTrace&, int)> adjust; // per trace, by its place on the page
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class PageRenderIdentity : public ::testing::TestWithParam<Scenario>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ParseTimeDate("01/01/27 00:00:00", &m_start));
        const Scenario& s = GetParam();
        m_device.reset(MakeDevice(m_start, 1500, s.hz, s.keep, s.value));
        m_array.AddInterface(m_device.get());
    }
    void TearDown() override { m_array.RemoveDevice(samplepages::kDevice); }

    // Lays the scenario's page out on page; its traces become reference traces when asked.
    void Lay(CMagPage& page, bool reference)
    {
        const Scenario& s = GetParam();
        ASSERT_TRUE(samplepages::MakePage(page, samplepages::Layouts()[std::size_t(s.layout)], {false, false}));
        page.interfaceArray = &m_array;
        int n = 0;
        for (int i = 0; i < page.slotCount; ++i) {
            CMagSlot* slot = page.GetSlot(i);
            for (int j = 0; j < slot->graphCount; ++j) {
                auto* trace = dynamic_cast<CMagTrace*>(slot->graphs[j]);
                ASSERT_NE(trace, nullptr);
                if (s.adjust)
                    s.adjust(*trace, n);
                ++n;
                if (!reference)
                    continue;
                auto* plain = new CReferenceTrace;
                plain->CopyFrom(*trace);
                plain->CopyTraceFields(*trace);
                slot->graphs[j] = plain;
                delete trace;
            }
        }
    }

    // The reference render of the window that starts at the time text.
    Render Reference(const char* start)
    {
        Render r{QImage(int(297 * kPixelsPerMm), int(210 * kPixelsPerMm), QImage::Format_RGB32), {}};
        r.image.fill(Qt::white);
        QPainter painter(&r.image);
        CCurvePage page(&painter);
        Lay(page, true);
        page.SetWindowStart(start, "01/01/27");
        page.RenderPageForPrint();
        r.curves = page.curves;
        return r;
    }

    static void ExpectSame(const Render& ours, const Render& reference)
    {
        ASSERT_EQ(ours.curves.size(), reference.curves.size());
        for (std::size_t i = 0; i < ours.curves.size(); ++i) {
            const auto& a = ours.curves[i];
            const auto& b = reference.curves[i];
            const auto [pa, pb] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
            ASSERT_TRUE(pa == a.end() && pb == b.end())
                << "curve " << i << " of " << a.size() << " points against " << b.size() << ", point "
                << (pa - a.begin()) << " at "
                << (pa == a.end() ? std::string("its end") : std::to_string(pa->x()) + "," + std::to_string(pa->y()))
                << " against "
                << (pb == b.end() ? std::string("its end") : std::to_string(pb->x()) + "," + std::to_string(pb->y()));
        }
        int differing = 0, firstX = -1, firstY = -1;
        for (int y = 0; y < ours.image.height(); ++y)
            for (int x = 0; x < ours.image.width(); ++x)
                if (ours.image.pixel(x, y) != reference.image.pixel(x, y) && differing++ == 0)
                    firstX = x, firstY = y;
        EXPECT_EQ(differing, 0) << "first at " << firstX << "," << firstY;
    }

    double m_start = 0;
    std::unique_ptr<CRecordsInterface> m_device;
    CInterfaceArray m_array;
};

// One page rendered over a window, then moved on and back: each render must
// equal the reference's of its window, whatever the page kept from the last.
TEST_P(PageRenderIdentity, RendersTheImageThePlainDrawingDoes)
{
    Render ours{QImage(int(297 * kPixelsPerMm), int(210 * kPixelsPerMm), QImage::Format_RGB32), {}};
    QPainter painter(&ours.image);
    CCurvePage page(&painter);
    Lay(page, false);
    std::size_t points = 0;
    for (const char* start : {"00:00:00", "00:04:10", "00:00:00"}) {
        SCOPED_TRACE(start);
        ours.image.fill(Qt::white);
        page.curves.clear();
        page.SetWindowStart(start, "01/01/27");
        page.RenderPageForPrint();
        ours.curves = page.curves;
        const Render reference = Reference(start);
        ExpectSame(ours, reference);
        for (const auto& c : page.curves)
            points += c.size();
    }
    // The pages really draw their curves.
    EXPECT_GT(points, 3000u);
}

double Nan() { return std::numeric_limits<double>::quiet_NaN(); }

const Scenario kScenarios[] = {
    // The sample page the benchmark renders, at 10 and at 50 Hz.
    {"TwoMagsDepthsAlts10Hz", 5, 10, [](double) { return true; }, [](int, double, double v) { return v; }, {}},
    {"TwoMagsDepthsAlts50Hz", 5, 50, [](double) { return true; }, [](int, double, double v) { return v; }, {}},
    // Holes in the record, missing and endless values, spikes far off the
    // scale, a signal that wraps at almost every sample, a channel frozen
    // on one value.
    {"GapsMissingValuesAndSpikes50Hz", 5, 50,
     [](double t) { return !(t > 300 && t < 345) && !(t > 700 && t < 702) && !(t > 1000 && t < 1000.5); },
     [](int c, double t, double v) {
         const int i = static_cast<int>(std::lround(t * 50));
         if (c == 2 && ((t > 500 && t < 505) || i % 997 == 0))
             return Nan();
         if (c == 3 && i % 1499 == 0)
             return i % 2 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
         if (c == 4 && i % 733 == 0)
             return v + 1e12;
         if (c == 0)
             return v + 40 * std::sin(i * 1.3);
         if (c == 5)
             return 22.0;
         return v;
     },
     {}},
    // Runs of samples one whole scale (10) above their neighbours: they land
    // where the last drawn one did, but in the next wrap, which the curve must
    // show however the 16-sample blocks of the walk fall across the step.
    {"StepsOfOneWholeScaleIntoTheNextWrap50Hz", 5, 50, [](double) { return true; },
     [](int c, double t, double v) {
         const int i = static_cast<int>(std::lround(t * 50));
         if ((c == 0 || c == 2) && (i / (97 + 13 * c)) % 2 == 1)
             return v + 10.0;
         return v;
     },
     {}},
    // Fixed scales either way, no least step, a wide one, and labels at every wrap.
    {"FixedScalesAndSteps", 4, 25, [](double) { return true; },
     [](int c, double t, double v) { return c == 2 ? v + 3 * std::sin(t / 2) : v; },
     [](CMagTrace& trace, int n) {
         if (n == 0) {
             trace.m_minGraphStep = 0;
             trace.m_wrapLabelSpacing = 0;
         } else if (n == 2) {
             trace.m_scaleType = CMagTrace::SCALE_LEFT;
             trace.m_lowerLimit = 49990, trace.m_upperLimit = 50005;
         } else if (n == 4) {
             trace.m_scaleType = CMagTrace::SCALE_RIGHT;
             trace.m_lowerLimit = 19, trace.m_upperLimit = 24;
             trace.m_minGraphStep = 3;
         }
     }},
};

INSTANTIATE_TEST_SUITE_P(SamplePages, PageRenderIdentity, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
