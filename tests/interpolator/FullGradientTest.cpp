#include "devices/Sample.h"
#include "interpolator/FullGradient.h"

#include <gtest/gtest.h>
#include <vector>

namespace {
// The magnetometer store's per-sample arrays for two sensor rows.
struct Store
{
    int capacity;
    int rows = 2;
    std::vector<double> fields, x, y;
    std::vector<unsigned int> times;
    int next = 0;
    int wrapped = 0;

    explicit Store(int cap) : capacity(cap), fields(2 * cap), x(cap), y(cap), times(cap) {}

    // Puts the next sample (travelling north) and hands it to the gradient.
    int Add(CFullGradient& g, double north, double a, double b, unsigned int t, double east = 0.0)
    {
        const int l = next;
        fields[2 * l] = a;
        fields[2 * l + 1] = b;
        x[l] = east;
        y[l] = north;
        times[l] = t;
        if (++next == capacity) {
            next = 0;
            wrapped = 1;
        }
        return g.AddSample(fields.data(), x.data(), y.data(), times.data(), rows, l, wrapped, capacity);
    }
};
}

TEST(FullGradient, EntryEachLagAveragedSinceThePreviousEnd)
{
    // Due north 0.4 m a sample, 100 ms apart; B reads 2 nT above A, both rise 1 nT a sample.
    Store s(100);
    CFullGradient g(2.0, 1.0, 0, 1);
    std::vector<int> stored;
    for (int k = 0; k < 10; ++k)
        if (s.Add(g, 0.4 * k, 50000 + k, 50002 + k, 1000 + 100 * k))
            stored.push_back(k);
    EXPECT_EQ(stored, (std::vector<int>{3, 6, 9}));

    double mx, my, gx, gy;
    EXPECT_EQ(g.GetAtTime(1149, mx, my, gx, gy), -1);   // before the oldest entry
    ASSERT_EQ(g.GetAtTime(1150, mx, my, gx, gy), 0);    // samples 0..3
    EXPECT_DOUBLE_EQ(mx, 0.0);
    EXPECT_NEAR(my, 0.6, 1e-12);
    EXPECT_NEAR(gx, -1.0, 1e-12);   // cross part: normal of north is west
    EXPECT_NEAR(gy, 3.0 / 1.2, 1e-9);   // along track: 3 nT over 1.2 m
    EXPECT_EQ(g.GetAtTime(1449, mx, my, gx, gy), 1);    // taken before
    ASSERT_EQ(g.GetAtTime(99999, mx, my, gx, gy), 0);   // the newest: samples 6..9
    EXPECT_NEAR(my, 3.0, 1e-12);
    EXPECT_EQ(g.EntryTime(g.GetNewest()), 1750u);
}

TEST(FullGradient, SamplesWithoutReadingOrPositionDoNotMoveTheStretch)
{
    struct Case { const char* what; double a3; double y3; double meanY; };
    const Case cases[] = {
        // No valid reading: no entry at 3, the stretch ends at 4 and averages all five.
        {"reading below 40000", 39999.9, 1.2, (0 + 0.4 + 0.8 + 1.2 + 1.6) / 5},
        // No position: skipped, and left out of the average.
        {"no layback point", 50000, MISSING_VALUE, (0 + 0.4 + 0.8 + 1.6) / 4},
    };
    for (const Case& c : cases) {
        Store s(100);
        CFullGradient g(2.0, 1.0, 0, 1);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(s.Add(g, 0.4 * k, 50000, 50000, 100 * k), 0) << c.what;
        EXPECT_EQ(s.Add(g, c.y3, c.a3, 50000, 300), 0) << c.what;
        EXPECT_EQ(s.Add(g, 1.6, 50000, 50000, 400), 1) << c.what;
        double mx, my, gx, gy;
        ASSERT_EQ(g.GetAtTime(400, mx, my, gx, gy), 0) << c.what;
        EXPECT_NEAR(my, c.meanY, 1e-12) << c.what;
        EXPECT_GT(my, -1.0) << c.what;
    }
}

TEST(FullGradient, AveragesAcrossTheWrapOfTheSampleStore)
{
    Store s(5);
    CFullGradient g(2.0, 1.0, 0, 1);
    for (int k = 0; k < 7; ++k)
        s.Add(g, 0.4 * k, 50000, 50000, 100 * k);
    double mx, my, gx, gy;
    ASSERT_EQ(g.GetAtTime(100000, mx, my, gx, gy), 0);   // samples 3..6 in slots 3, 4, 0, 1
    EXPECT_NEAR(my, (1.2 + 1.6 + 2.0 + 2.4) / 4, 1e-12);
    EXPECT_NEAR(gx, 0.0, 1e-12);
}

TEST(FullGradient, UnusablePairsAreInvalid)
{
    struct Case { const char* what; int a, b, rows; double separation; };
    const Case cases[] = {
        {"same row twice", 1, 1, 2, 2.0},
        {"row outside the table", 0, 2, 2, 2.0},
        {"negative row", -1, 0, 2, 2.0},
        {"one row", 0, 1, 1, 2.0},
        {"no separation", 0, 1, 2, 0.0},
    };
    for (const Case& c : cases) {
        Store s(10);
        s.rows = c.rows;
        CFullGradient g(c.separation, 1.0, c.a, c.b);
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(s.Add(g, 0.4 * k, 50000, 50000, 100 * k), 0) << c.what;
        EXPECT_TRUE(g.IsInvalid()) << c.what;
        double mx, my, gx, gy;
        EXPECT_EQ(g.GetAtTime(1000, mx, my, gx, gy), -1) << c.what;
    }
}
