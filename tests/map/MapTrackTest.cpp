/*
 * Checks the numbers behind a map's track: the triangular average, the parsing and evaluation of
 * plot formulas, and the values a map derives from GPS fixes. The map cases share a fixture that
 * pushes a record into the map's ring and then calls AddFix, so they need no view or drawing
 * thread. MISSING_VALUE stands for an absent value throughout. The last case changes formulas from
 * a second thread while fixes arrive.
 */
#include "MapTestSupport.h"

#include "map/Formula.h"
#include "map/MapWnd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <random>
#include <thread>

using namespace maptest;

namespace {

constexpr double M = MISSING_VALUE;

// The triangular average recomputed from scratch over the valid values.
double Recomputed(const std::vector<double>& all)
{
    std::vector<double> v;
    for (double x : all)
        if (x != M)
            v.push_back(x);
    const size_t n = v.size();
    if (n == 0)
        return M;
    const size_t h = n / 2;
    double s = 0, w = 0;
    for (size_t i = 0; i < n; ++i) {
        // The weights rise to the middle and fall again: four values get 1, 2, 2, 1, so 1, 2, 3, 4
        // average (1 + 4 + 6 + 4) / 6 = 2.5.
        const double weight = static_cast<double>(std::min(i + 1, n - i));
        s += weight * v[i];
        w += weight;
    }
    (void)h;
    return s / w;
}

void Push(CSampleRing& ring, double time, std::vector<double> values)
{
    SampleRecord s;
    s.Init(static_cast<int>(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        s.values[i] = values[i];
    s.time = time;
    ring.Push(s);
}

} // namespace

TEST(TriangularAverage, SmallWindows)
{
    CSampleRing ring;
    ring.Allocate(8, 1);
    for (double v : {1.0, 2.0, 3.0})
        Push(ring, v, {v});
    CTriangularAverage f;
    EXPECT_EQ(f.Init(ring, 0, 1, 0), -1); // two values: no average
    EXPECT_FALSE(f.IsActive());
    ASSERT_EQ(f.Init(ring, 0, 2, 0), 0);
    EXPECT_DOUBLE_EQ(f.Result(), 2.0);
    Push(ring, 4, {4.0});
    f.Advance(ring, 0, 3);
    EXPECT_DOUBLE_EQ(f.Result(), 2.5);
}

TEST(TriangularAverage, IncrementalMatchesRecomputedThroughAWrappedRing)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> value(-50.0, 50.0);
    const int capacity = 23;
    CSampleRing ring;
    ring.Allocate(capacity, 1);
    CTriangularAverage f;
    std::vector<double> series;
    // Shorter than the 23-slot ring, so the window's records are still stored after older ones
    // have been overwritten.
    const int window = 9; // records
    for (int i = 0; i < 200; ++i) {
        const double v = rng() % 5 == 0 ? M : value(rng);
        series.push_back(v);
        Push(ring, i, {v});
        const long long newest = i;
        const long long oldest = std::max(0, i - window + 1);
        // Init is retried until it finds enough valid values; a window thinned to two or fewer by
        // missing values may go inactive and start over here.
        if (f.IsActive())
            f.Advance(ring, oldest, newest);
        else
            f.Init(ring, oldest, newest, 0);
        const std::vector<double> inWindow(series.begin() + oldest, series.end());
        int valid = 0;
        for (double x : inWindow)
            valid += x != M;
        if (f.IsActive())
            EXPECT_NEAR(f.Result(), Recomputed(inWindow), 1e-9) << i;
        else
            EXPECT_LE(valid, 2) << i;
    }
    EXPECT_GT(ring.GetWrapCount(), 5);
}

TEST(Formula, ParseTable)
{
    OpenSurvey open;
    open.Add("MAG", 3);
    open.Add("A", 2);
    open.Add("B", 1);
    struct Case
    {
        const char* text;
        int result;
        int error;
        int terms;
        std::vector<double> scales;
        std::vector<int> channels;
        double bias;
    };
    // Channels are written from 1 and stored from 0, so [MAG#3] gives 2, while MAG, with three
    // channels, refuses #0 and #4 with error 5. A constant without a term lands in bias.
    const Case cases[] = {
        {"[MAG#1]-[MAG#2]", 0, 0, 2, {1, -1}, {0, 1}, 0},
        {"0.5*[A#1]+0.5*[B#1]+100", 0, 0, 2, {0.5, 0.5}, {0, 0}, 100},
        {"2.5*[MAG#1]-2.5*[A#2]+100", 0, 0, 2, {2.5, -2.5}, {0, 1}, 100},
        {"- 3[A#1]", 0, 0, 1, {-1}, {0}, 0},
        {"+[A#1]", 0, 0, 1, {1}, {0}, 0},
        {"[MAG#3]", 0, 0, 1, {1}, {2}, 0},
        {"0x1A*[A#1]inf", 0, 0, 1, {0}, {0}, 0},
        {"[A#1]+[B#1", -1, 2, 0, {}, {}, 0},
        {"2*A#1", -2, 1, 0, {}, {}, 0},
        {"[XYZ#1]", -1, 4, 0, {}, {}, 0},
        {"[MAG#0]", -1, 5, 0, {}, {}, 0},
        {"[MAG#4]", -1, 5, 0, {}, {}, 0},
        {"[MAG1]", -1, 6, 0, {}, {}, 0},
        {"[]+[MAG#1]", -1, 6, 0, {}, {}, 0},
        {"]+[MAG#1][", -1, 2, 0, {}, {}, 0},
    };
    for (const Case& c : cases) {
        CFormula f;
        f.enabled = 1;
        EXPECT_EQ(f.Parse(std::string(c.text), 1), c.result) << c.text;
        EXPECT_EQ(f.errorCode, c.error) << c.text;
        if (c.result != 0)
            continue;
        ASSERT_EQ(f.termCount, c.terms) << c.text;
        for (int i = 0; i < c.terms; ++i) {
            EXPECT_EQ(f.termScales[i], c.scales[i]) << c.text;
            EXPECT_EQ(f.termChannels[i], c.channels[i]) << c.text;
        }
        EXPECT_EQ(f.bias, c.bias) << c.text;
    }
    // A term too long to be a device's alias and channel is refused, not skipped.
    CFormula tooLong;
    EXPECT_EQ(tooLong.Parse("[" + std::string(200, 'M') + "#1]", 1), -1);
    EXPECT_EQ(tooLong.errorCode, CFormula::ERR_TERM);
    CFormula missing("[XYZ#1]", 0);
    EXPECT_EQ(missing.ErrorMessage(), "Formula not accepted: no such device XYZ");
    CFormula off;
    off.enabled = 1;
    off.Parse(std::string("[MAG1]"), 1);
    EXPECT_EQ(off.enabled, 0);
}

TEST(Formula, EvaluatesOnlyFreshTerms)
{
    OpenSurvey open;
    open.Add("A", 2);
    CFormula f;
    ASSERT_EQ(f.Parse(std::string("2*[A#1]-[A#2]+1"), 1), 0);
    double v = 0;
    // With no value yet, Evaluate must fail and also overwrite the 0 in v with the missing marker.
    EXPECT_EQ(f.Evaluate(v), -1);
    EXPECT_EQ(v, M);
    // Both terms must be fresh: with only the first marked the result is refused, with both it is
    // 2 * 10 - 4 + 1 = 17.
    f.termValues = {10, 4};
    f.termFresh = {1, 0};
    EXPECT_EQ(f.Evaluate(v), -1);
    f.termFresh = {1, 1};
    EXPECT_EQ(f.Evaluate(v), 0);
    EXPECT_EQ(v, 17.0);
    f.SetEnabled(0);
    EXPECT_EQ(f.Evaluate(v), -1);
}

namespace {

// A GPS-like device with two channels and a map attached to it.
struct Track
{
    // Must stay the first member: members are initialised in declaration order, and gps and mag
    // are added to this survey.
    OpenSurvey open;
    CPlotDevice* gps = open.Add("GPS", 2, 8);
    CPlotDevice* mag = open.Add("MAG", 3);
    CMapWnd* map = new CMapWnd;
    Track()
    {
        gps->GetDisplays().Add(map);
        map->Attach(gps);
    }
    // Pushes one fix into the map's ring and lets the map take it in.
    double* Fix(double time, double lon, double lat)
    {
        // Only the position is pushed; the derived values are read after AddFix. The returned
        // pointer refers to the newest record, so callers take it again after each fix.
        Push(*map->GetRing(), time, {lon, lat});
        map->AddFix();
        int index = -1;
        return map->GetRing()->GetLatest(index)->values;
    }
};

} // namespace

TEST(MapTrack, SpeedNeedsAFixAfterThePreviousOne)
{
    Track t;
    ASSERT_NE(t.map->GetRing(), nullptr);
    // The two GPS channels come first and the map's 13 derived values follow, which is why the
    // plot test reads them at n plus an index.
    EXPECT_EQ(t.map->GetRing()->GetValuesPerSample(), 2 + 13);
    EXPECT_EQ(t.map->GetRing()->GetCapacity(), 16);
    t.Fix(1000, 10.0, 55.0);
    EXPECT_EQ(t.map->smoothedSpeed, 0.0);
    t.Fix(2000, 10.0, 55.0001); // 11.1 m in a second
    EXPECT_NEAR(t.map->smoothedSpeed, 11.1, 0.1);
    t.Fix(2000, 10.0, 55.0002); // same time: no speed sample
    EXPECT_NEAR(t.map->smoothedSpeed, 11.1, 0.1);
    t.Fix(1500, 10.0, 55.0003); // back in time: none either
    // Dividing by a zero or negative time step would spoil the speed, so both fixes must leave it
    // as it was.
    EXPECT_TRUE(std::isfinite(t.map->smoothedSpeed));
    EXPECT_NEAR(t.map->smoothedSpeed, 11.1, 0.1);
}

TEST(MapTrack, PlotValuesAndSmoothing)
{
    Track t;
    t.map->plotFormulas[CMapWnd::PLOT_STACK].text = "[MAG#1]";
    t.map->plotFormulas[CMapWnd::PLOT_STACK].enabled = 1;
    t.map->plotFormulas[CMapWnd::PLOT_VALUE].text = "2*[MAG#3]+1";
    t.map->plotFormulas[CMapWnd::PLOT_VALUE].enabled = 1;
    t.map->averageWindow = 1e9;
    // Makes the next AddFix parse the changed texts, after which the flag is back at 0.
    t.map->plotsDirty = 1;
    const int n = 2;
    // No value since the parse: nothing to plot.
    double* v = t.Fix(1000, 10.0, 55.0);
    EXPECT_EQ(t.map->plotsDirty.load(), 0);
    EXPECT_EQ(v[n + 9], M);
    EXPECT_EQ(v[n + 6], M); // the first fix after a formula change
    for (int i = 1; i <= 4; ++i) {
        // Channel 1 feeds the stack plot with i; channel 3 gives 2 * 5 + 1 = 11 for the value
        // plot.
        t.mag->Publish({static_cast<double>(i), 0, 5});
        v = t.Fix(1000 + 1000 * i, 10.0, 55.0 + 0.0001 * i);
        EXPECT_EQ(v[n + 9], i);
        EXPECT_EQ(v[n + 12], 11.0);
    }
    // Values 1..4 in the window: 2.5; the course runs north.
    EXPECT_DOUBLE_EQ(v[n + 6], 2.5);
    EXPECT_NEAR(v[n + 8], 0.0, 1e-6);
    // A fix without new values plots the last ones.
    v = t.Fix(6000, 10.0, 55.0005);
    EXPECT_EQ(v[n + 9], 4.0);

    // The device leaves the survey: its plots stop.
    t.map->RemoveDeviceFromPlots(t.mag);
    EXPECT_EQ(t.map->plotFormulas[CMapWnd::PLOT_STACK].enabled, 0);
    // With new values published, missing results show that the plots stopped, not that the data
    // ran out.
    t.mag->Publish({9, 9, 9});
    v = t.Fix(7000, 10.0, 55.0006);
    EXPECT_EQ(v[n + 9], M);
    EXPECT_EQ(v[n + 12], M);
}

TEST(MapTrack, CursorsWalkAWrappedRingOnce)
{
    Track t;
    for (int i = 0; i < 21; ++i) // 16 slots
        t.Fix(1000.0 * (i + 1), 10.0, 55.0 + 0.0001 * i);
    t.map->SnapshotNewest();
    ASSERT_NE(t.map->newestRecord, nullptr);
    EXPECT_EQ(t.map->newestRecord->time, 21000.0);
    // RewindBackward already returns the newest fix, so the 16 kept ones are that one plus 15
    // steps back. Of the times 1000 to 21000 the first five are overwritten, leaving 6000 as the
    // oldest.
    std::vector<double> times{t.map->RewindBackward()->time};
    while (SampleRecord* r = t.map->PreviousFix())
        times.push_back(r->time);
    ASSERT_EQ(times.size(), 16u);
    EXPECT_EQ(times.back(), 6000.0);
    // Hidden fixes stop the walk.
    t.map->SetTrackValid(0);
    t.map->RewindBackward();
    EXPECT_EQ(t.map->PreviousFix(), nullptr);
}

TEST(MapTrack, SettingsChangeWhileFixesArrive)
{
    Track t;
    t.map->averageWindow = 50;
    std::atomic<bool> stop{false};
    std::thread ui([&] {
        for (int i = 0; !stop.load(); ++i) {
            {
                // Takes plotLock before the formula's own lock; code that nests the two must keep
                // this order, or two threads can deadlock.
                std::lock_guard guard(t.map->plotLock);
                CFormula& f = t.map->plotFormulas[i % 4];
                std::lock_guard fl(f.lock);
                // Every third text names a channel MAG lacks, so refused formulas are mixed in
                // with accepted ones.
                f.text = i % 3 ? "[MAG#1]-[MAG#2]" : "[MAG#9]";
                f.enabled = 1;
            }
            // Raised after both locks are released, so a fix that sees it finds the text already
            // written.
            t.map->plotsDirty.fetch_add(1);
            if (i % 5 == 0)
                t.map->RemoveDeviceFromPlots(t.mag);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 3000; ++i) {
        t.mag->Publish({1.0 * i, 2.0, 3.0});
        t.Fix(1000.0 * (i + 1), 10.0, 55.0 + 1e-5 * i);
    }
    // The thread uses t, so it must be stopped and joined before t is destroyed.
    stop = true;
    ui.join();
    EXPECT_TRUE(std::isfinite(t.map->smoothedSpeed));
}
