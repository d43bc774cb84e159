// The automatic calibration's fit, average and report, and the T7x feed.
#include "MagTestSupport.h"
#include "magnetometers/AutoCalib.h"
#include "magnetometers/T70Mag.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

// Runs the calibration from points to report. FitCalibration takes reading and value pairs,
// returns scale and bias, and writes a predicted value and difference back into each point;
// FormatCalibReport prints those, so the report tests fit first. CCalibAverage gathers readings on
// its own, and the last test fills it through CT70Mag::CheckQuality, from a second thread too.
std::vector<CalibPoint> Points(std::initializer_list<std::pair<double, double>> list)
{
    std::vector<CalibPoint> p;
    for (const auto& [reading, value] : list)
        p.push_back({reading, value});
    return p;
}

} // namespace

TEST(AutoCalib, FitTable)
{
    struct Case
    {
        const char* name;
        std::vector<CalibPoint> points;
        int mode;
        int rc;
        double scale, bias;
    };
    // For "line" the slope is (20 - 10) / (200 - 100) = 0.1 and the bias 10 - 0.1 * 100 = 0. In
    // "angle" a straight line would have slope 0.06; mode 1 expects scale 1 instead, as 30 degrees
    // is the arcsine of 500 / 1000.
    const Case cases[] = {
        {"line", Points({{100, 10}, {200, 20}}), 0, 1, 0.1, 0.0},
        {"one point", Points({{100, 10}}), 0, 0, 7, 8},
        {"equal readings", Points({{100, 10}, {100, 20}}), 0, -1, 7, 8},
        {"equal values", Points({{100, 5}, {200, 5}}), 0, 1, 0.0, 5.0},
        {"angle", Points({{0, 0}, {500, 30}}), 1, 1, 1.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CalibPoint> p = c.points;
        // A fit that fails must leave these alone, so the rows with rc 0 and -1 expect 7 and 8
        // back.
        double scale = 7, bias = 8;
        EXPECT_EQ(FitCalibration(p, c.mode, scale, bias), c.rc);
        EXPECT_NEAR(scale, c.scale, 1e-9);
        EXPECT_NEAR(bias, c.bias, 1e-9);
        if (c.rc == 1)
            for (const CalibPoint& q : p) {
                EXPECT_NEAR(q.predicted, q.value, 1e-9);
                EXPECT_NEAR(q.difference, 0, 1e-9);
            }
        else
            EXPECT_EQ(p[0].predicted, -99999);
    }
    double x0 = 1;
    // A zero scale is refused, since the offset divides by it; for -2 and 5 the result is 5 / 2,
    // positive despite the scale's sign.
    EXPECT_FALSE(AngleOffset(0.0, 5.0, x0));
    EXPECT_TRUE(AngleOffset(-2.0, 5.0, x0));
    EXPECT_EQ(x0, 2.5);
}

TEST(AutoCalib, AverageTakesReadingsInTheRange)
{
    CCalibAverage a;
    for (double v : {-5.0, 10.0, 20.0, 100000.0})
        a.AddReading(v);
    double last = 0, avg = 0;
    int n = 0;
    ASSERT_TRUE(a.Read(last, avg, n));
    EXPECT_EQ(n, 2);
    EXPECT_EQ(last, 20.0);
    EXPECT_EQ(avg, 15.0);
    EXPECT_EQ(a.Take(), 15.0);
    // Take also starts a new average: were 10 and 20 still counted, this would give 23.3 and not
    // 40.
    a.AddReading(40);
    ASSERT_TRUE(a.Read(last, avg, n));
    EXPECT_EQ(avg, 40.0);
    // Changing the range drops what was gathered. The old 40 would otherwise pull the average to
    // 47.5.
    ASSERT_TRUE(a.SetRange(50, 60));
    a.AddReading(40);
    a.AddReading(55);
    ASSERT_TRUE(a.Read(last, avg, n));
    EXPECT_EQ(avg, 55.0);
    // Disallowing blocks new readings but keeps the average so far, so the count stays 1.
    a.Allow(false);
    a.AddReading(56);
    ASSERT_TRUE(a.Read(last, avg, n));
    EXPECT_EQ(n, 1);
}

TEST(AutoCalib, ReportBytes)
{
    std::vector<CalibPoint> p = Points({{100, 10}, {200, 20}});
    double scale = 0, bias = 0;
    ASSERT_EQ(FitCalibration(p, 0, scale, bias), 1);
    EXPECT_EQ(FormatCalibReport("Calibration for sensor 1 channel 2:Depth", 0, p, scale, bias, false),
              "Calibration for sensor 1 channel 2:Depth DEPTH /ALT CALIBRATION# Reading\tValue\tPred.\tDifference\n"
              "1 100.00\t10.00\t10.00\t0.00\t\n2 200.00\t20.00\t20.00\t0.00\t\n Results  scale: 0.100000     "
              "bias: 0.000000\n\n Roll/Pitch bias: 0.000000\n");

    // line-reader mode adds the instrument's set-up values
    p = Points({{100, 1}, {300, 2}});
    // Scale is 1 / 200 = 0.005 and bias 1 - 0.5 = 0.5. The set-up values follow: 0.005 with 5
    // decimals is 500, and 0.5 / 0.005 is 100.
    ASSERT_EQ(FitCalibration(p, 0, scale, bias), 1);
    const std::string r = FormatCalibReport("T64", 0, p, scale, bias, true);
    EXPECT_NE(r.find("\n Results  scale: 0.005000     bias: 0.500000\n\n Roll/Pitch bias: 100.000000\n"
                     "K-T64 setup values:\ndepth  scale factor : 500\ndepth  bias sign (0 = add, 1=subtract) :0\n"
                     "depth  bias : 100\ndepth  decimals : 5\n"),
              std::string::npos)
        << r;

    // a zero scale has no x0 and no set-up values
    p = Points({{100, 5}, {200, 5}});
    ASSERT_EQ(FitCalibration(p, 0, scale, bias), 1);
    ASSERT_EQ(scale, 0.0);
    const std::string z = FormatCalibReport("T64", 1, p, scale, bias, true);
    EXPECT_EQ(z.rfind("T64 PITCH / ROLL CALIBRATION", 0), 0u);
    EXPECT_NE(z.find("\n Roll/Pitch bias: n/a\n"), std::string::npos);
    EXPECT_EQ(z.find("K-T64"), std::string::npos);
    EXPECT_EQ(z.find("inf"), std::string::npos);

    // a scale that is almost zero still gives a bounded bias number
    const std::string tiny = FormatCalibReport("T64", 0, p, 1e-300, 5, true);
    // 5 / 1e-300 is far beyond any 64-bit integer, so the printed number stops at 10^18.
    EXPECT_NE(tiny.find("depth  bias : 1000000000000000000\n"), std::string::npos) << tiny;
}

TEST(AutoCalib, T70FeedsTheChosenChannelUntilCleared)
{
    CT70Mag t70;
    for (float& limit : t70.m_signalLowLimit)
        limit = 0; // no alarm: only the feed matters here
    t70.EditTables([](T70Tables& t) {
        t.rows[0].enabled = t.rows[1].enabled = 1;
        t.rows[0].channelCount = t.rows[1].channelCount = 2;
        for (T70CounterRow& r : t.rows)
            r.selected[0] = r.selected[1] = 1;
    });
    // sensor 2's second analog channel: first[1] = 3, so index 3 + 1 + 1
    CCalibAverage average;
    t70.m_autoCalibSensor = 1;
    t70.m_autoCalibChannel = 1;
    t70.SetAutoCalibFeed(&average);
    // Sensor 1 takes indexes 0 to 2 and sensor 2 indexes 3 to 5, so only the 77 may reach the
    // average.
    std::vector<double> v = {50000, 30, 12, 50010, 31, 77, -10};
    t70.CheckQuality(0, static_cast<int>(v.size()), v.data());
    double last = 0, avg = 0;
    int n = 0;
    ASSERT_TRUE(average.Read(last, avg, n));
    EXPECT_EQ(n, 1);
    EXPECT_EQ(last, 77.0);

    // a feed from the processing thread while the dialog lets go: nothing
    // arrives once the reference is cleared
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        std::vector<double> w = v;
        while (!stop) {
            w[5] += 1;
            t70.CheckQuality(0, static_cast<int>(w.size()), w.data());
        }
    });
    // The comma refreshes n before each test; reaching 20 proves the feeder is delivering before
    // the feed is cleared.
    while (average.Read(last, avg, n), n < 20)
        std::this_thread::yield();
    t70.SetAutoCalibFeed(nullptr);
    ASSERT_TRUE(average.Read(last, avg, n));
    const int stopped = n;
    // The feeder keeps calling CheckQuality here, so a reading that still got through would raise
    // the count above stopped.
    for (int i = 0; i < 2000; ++i)
        std::this_thread::yield();
    stop = true;
    feeder.join();
    ASSERT_TRUE(average.Read(last, avg, n));
    EXPECT_EQ(n, stopped);
}
