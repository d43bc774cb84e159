// The collection engine end to end: streams fed as the processing threads feed
// them, drained as the engine thread drains them, rows in a real output file.
#include "CollectTestUtil.h"
#include "WaitUntil.h"
#include "ZoneReads.h"

#include "devices/DeviceArray.h"
#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "output/NetSocket.h"
#include "platform/MailboxTable.h"
#include "platform/Socket.h"
#include "platform/TimeStamp.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <random>
#include <thread>

using namespace itest;

namespace {
// North along the central meridian from 50 N, about 2.2 m a second.
constexpr double LAT0 = 50.0;
constexpr double DLAT = 0.00002;

void Fix(CCollect& e, double ms, double lon = 3.0, double lat = LAT0, double quality = 1)
{
    const double v[6] = {lon, lat, quality, 8, 10.0, 0};
    e.AddSample(CCollect::STREAM_GPS, T0 + ms, 6, v);
}

void Mag(CCollect& e, double ms, double field, double depth = 6.0)
{
    const double v[4] = {field, 1.0, depth, 2.0};
    e.AddSample(CCollect::STREAM_MAGN, T0 + ms, 4, v);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
        out.push_back(l);
    return out;
}

std::vector<double> Numbers(const std::string& row)
{
    std::vector<double> out;
    std::istringstream in(row);
    std::string w;
    while (in >> w)
        out.push_back(std::strtod(w.c_str(), nullptr));
    return out;
}

class CollectTest : public EngineTest
{
protected:
    void TearDown() override
    {
        SetOpenSurvey(nullptr);
        EngineTest::TearDown();
    }
    // One sensor (field, signal, depth, altitude), one target 1 m to starboard,
    // grid output, cable 10 m, 2 m from antenna to tow point, depth 6 m: layback 10 m.
    std::unique_ptr<CCollect> Engine(int targets = 1, int magCapacity = 32000, int fixCapacity = 32000)
    {
        auto e = MakeEngine(targets, magCapacity, fixCapacity);
        e->m_device = &dev;
        e->m_gridMode = 1;
        e->m_falseEasting = 500000.0;
        EXPECT_EQ(e->SetChannelCodes(3, 1, 2), 1);
        e->CommitSensorTable(0);
        const double cable[2] = {10.0, 2.0};
        EXPECT_EQ(e->AddSample(CCollect::STREAM_CABLE_AND_OFFSET, 0, 2, cable), 1);
        if (targets > 0) {
            const std::string line = "1 11:23:09   0   0.0    10.0      1.0      0.0     0.0      0.0 50  -0.5   0.8";
            e->AddSample(CCollect::STREAM_TARGET, T0, static_cast<int>(line.size()), line.data());
            e->DrainOnce();
        }
        return e;
    }
    // Fixes every second for 30 s, samples every 250 ms, drained each second.
    std::string Replay(CCollect& e)
    {
        const std::string path = Path("S.Survey.Interpolator.int");
        std::FILE* f = std::fopen(path.c_str(), "wb+");
        EXPECT_EQ(e.SetOutputFile(f, 0), 1);
        for (int s = 0; s <= 30; ++s) {
            Fix(e, s * 1000.0, 3.0, LAT0 + DLAT * s);
            for (int q = 0; q < 4 && s < 30; ++q)
                Mag(e, s * 1000.0 + q * 250.0, 48000.0 + s + q * 0.25);
            e.DrainOnce();
        }
        e.SetOutputFile(nullptr, 0);
        return ReadFile(path);
    }

    TestDevice dev;
    CDeviceArray survey;
};
}

TEST_F(CollectTest, ReplayedStreamsGiveTheOutputFileByteForByte)
{
    auto e = Engine();
    const std::string text = Replay(*e);
    const std::string expected = ReadFile(std::string(VARNOK_FIXTURES) + "/interpolator/replay_rows.int");
    EXPECT_EQ(text, expected);

    // What the bytes say, checked apart from the fixture: the samples from the
    // first fix on wait for the GPS to be ready (10 m from its first fix,
    // reached at 5 s), those after the next to last fix for the last; all lie
    // on the meridian with the fish 10 m behind the antenna, following it.
    const auto lines = Lines(text);
    ASSERT_EQ(lines.size(), 1u + 30u * 4u);
    EXPECT_EQ(lines[0].rfind("MAG1 SIGNAL1 DEPTH1(m) ALTITUDE1(m) DATE TIME GPS_EASTING", 0), 0u);
    double previousShift = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto v = Numbers(lines[i]);
        ASSERT_GE(v.size(), 15u) << lines[i];
        EXPECT_EQ(v[6], 500000.0);                  // GPS easting
        EXPECT_EQ(v[8], 500000.0);                  // shift easting
        EXPECT_NEAR(v[7] - v[9], 10.0, 0.002) << i; // layback along the track
        EXPECT_GT(v[9], previousShift) << i;        // the fish moves with the vessel
        previousShift = v[9];
        EXPECT_EQ(v[10], 1.0);                      // one target
        EXPECT_NEAR(v[11], 500001.0, 1e-3);         // 1 m to starboard
        EXPECT_NEAR(v[12], v[7], 1e-3);
    }
    EXPECT_EQ(lines.back().substr(0, 13), "48029.750000 ");
    EXPECT_NE(lines[1].find("11/14/23 22:13:20.000 "), std::string::npos) << lines[1];

    // The layback point of the newest row not later than a time.
    double x = 0, y = 0;
    ASSERT_EQ(e->GetPositionAtTime(T0 + 20100, &x, &y, 2, nullptr, nullptr), 1);
    const auto at20 = Numbers(lines[1 + 80]);
    EXPECT_NEAR(x, at20[8], 5e-4);
    EXPECT_NEAR(y, at20[9], 5e-4);
    ASSERT_EQ(e->GetPositionAtTime(T0 + 20100, &x, &y, 1, nullptr, nullptr), 1);
    EXPECT_NEAR(x, 3.0, 1e-9);
    EXPECT_NEAR(y, LAT0 + DLAT * 20 - 10.0 / 111200.0, 2e-6);
    EXPECT_EQ(e->GetPositionAtTime(T0 + 20100, &x, &y, 0, nullptr, nullptr), 0);
    EXPECT_EQ(e->GetPositionAtTime(T0 + 20100, &x, &y, 5, nullptr, nullptr), 0);
    EXPECT_EQ(e->GetPositionAtTime(T0 - 1000, &x, &y, 2, nullptr, nullptr), 0);   // before the first row
}

TEST_F(CollectTest, ReinterpolationKeepsSamplesBeforeTheGpsIsReady)
{
    SetOpenSurvey(&survey);
    survey.m_reinterpolating = 1;
    auto e = Engine();
    const std::string text = Replay(*e);
    const auto lines = Lines(text);
    ASSERT_EQ(lines.size(), 1u + 30u * 4u);
    EXPECT_NE(lines[1].find("22:13:20.000 500000.000 "), std::string::npos) << lines[1];
    EXPECT_NEAR(Numbers(lines[1])[7] - Numbers(lines[1])[9], 10.0, 0.002);
    // The recorded streams give the rows the live run gave.
    EXPECT_EQ(text, ReadFile(std::string(VARNOK_FIXTURES) + "/interpolator/replay_rows.int"));
}

namespace {
// One recorded line as a playback feeds it: a fix each second from 0 to 12 s
// and a sample every 100 ms from 0.05 s to 12.95 s, its depth (which the
// layback takes) changing from sample to sample; one more sample has the time
// of the fix of 8 s and comes before it.
struct Record
{
    bool fix;
    double ms;
    int index;
};

std::vector<Record> RecordedLine()
{
    std::vector<Record> line;
    for (int i = 0; i < 130; ++i) {
        if (i == 80)
            line.push_back({false, 8000.0, 1000});
        if (i % 10 == 0)
            line.push_back({true, i * 100.0, i / 10});
        line.push_back({false, i * 100.0 + 50.0, i});
    }
    return line;
}
} // namespace

// The playback feeds a line's records in time order, but the engine's passes
// fall anywhere among them, and a feeding thread may hand on a sample before
// another has handed on the line's first fix: the rows are the same all the
// same, one for every sample from the line's first fix to its last (the
// samples after the last fix have no place).
TEST_F(CollectTest, AReinterpolatedLineGivesTheSameRowsHoweverItsStreamsComeIn)
{
    SetOpenSurvey(&survey);
    survey.m_reinterpolating = 1;
    const std::vector<Record> line = RecordedLine();
    auto feed = [](CCollect& e, const Record& r) {
        if (r.fix)
            Fix(e, r.ms, 3.0, LAT0 + DLAT * r.index);
        else
            Mag(e, r.ms, 48000.0 + r.index * 0.01, 4.0 + (r.index % 7) * 0.5);
    };
    struct Order
    {
        const char* name;
        // The records in the order they are fed; a pass after those marked.
        std::function<void(std::vector<Record>& fed, std::vector<bool>& passAfter)> make;
    };
    const Order orders[] = {
        {"in time order, a pass after each", [&](auto& fed, auto& pass) {
             fed = line;
             pass.assign(fed.size(), true);
         }},
        {"in time order, passes every seventh", [&](auto& fed, auto& pass) {
             fed = line;
             pass.assign(fed.size(), false);
             for (size_t i = 6; i < pass.size(); i += 7)
                 pass[i] = true;
         }},
        {"the first samples before the first fix", [&](auto& fed, auto& pass) {
             fed.assign(line.begin() + 1, line.begin() + 5);
             fed.push_back(line[0]);
             fed.insert(fed.end(), line.begin() + 5, line.end());
             pass.assign(fed.size(), true);
         }},
        {"in time order, a pass every second", [&](auto& fed, auto& pass) {
             fed = line;
             pass.assign(fed.size(), false);
             for (size_t i = 10; i < pass.size(); i += 11)
                 pass[i] = true;
         }},
    };
    std::string first;
    for (const Order& order : orders) {
        SCOPED_TRACE(order.name);
        std::vector<Record> fed;
        std::vector<bool> passAfter;
        order.make(fed, passAfter);
        ASSERT_EQ(fed.size(), line.size());
        auto e = Engine(0);
        const std::string path = Path(std::string("line ") + order.name);
        ASSERT_EQ(e->SetOutputFile(std::fopen(path.c_str(), "wb+"), 0), 1);
        for (size_t i = 0; i < fed.size(); ++i) {
            feed(*e, fed[i]);
            if (passAfter[i])
                e->DrainOnce();
        }
        e->DrainOnce();
        e->SetOutputFile(nullptr, 0);
        const std::string text = ReadFile(path);
        const auto rows = Lines(text);
        ASSERT_EQ(rows.size(), 1u + 121u) << text;
        EXPECT_EQ(rows[1].substr(0, 13), "48000.000000 ");
        EXPECT_EQ(rows.back().substr(0, 13), "48001.190000 ");
        if (first.empty())
            first = text;
        EXPECT_EQ(text, first);
    }
}

// Samples handed on before the first fix wait for it, the newest of them only:
// a magnetometer may run long before the GPS has its first fix.
TEST_F(CollectTest, SamplesBeforeTheFirstFixWaitForItUpToALimit)
{
    SetOpenSurvey(&survey);
    survey.m_reinterpolating = 1;
    auto e = Engine(0);
    const int early = static_cast<int>(CCollect::BEFORE_BASE_LIMIT) + 6;
    for (int i = 0; i < early; ++i) {
        Mag(*e, (i - early) * 10.0, 47000.0 + i);
        if (i % 16 == 15)
            e->DrainOnce();
    }
    e->DrainOnce();
    for (int s = 0; s <= 6; ++s)
        Fix(*e, s * 1000.0, 3.0, LAT0 + DLAT * s);
    e->DrainOnce();
    ASSERT_EQ(dev.rows.size(), CCollect::BEFORE_BASE_LIMIT);
    EXPECT_EQ(dev.rows.front().substr(0, 13), "47006.000000 ");
}

// At a live start the first fix may come before the magnetometer has described
// its table, and the GPS places samples only once the vessel has moved 10 m
// from its first fix (at 5 s here): the rows still begin at the first fix.
TEST_F(CollectTest, ALiveStartGivesRowsFromTheFirstFixOn)
{
    auto e = MakeEngine(0);
    e->m_device = &dev;
    e->m_gridMode = 1;
    e->m_falseEasting = 500000.0;
    const double cable[2] = {10.0, 2.0};
    e->AddSample(CCollect::STREAM_CABLE_AND_OFFSET, 0, 2, cable);
    ASSERT_EQ(e->SetOutputFile(std::fopen(Path("live.int").c_str(), "wb+"), 0), 1);
    Fix(*e, 0);
    e->DrainOnce();
    ASSERT_EQ(e->SetChannelCodes(3, 1, 2), 1);
    e->CommitSensorTable(0);
    // A sample from before the first fix, handed on after it: no place on the track.
    Mag(*e, -500, 47999.0);
    for (int s = 0; s <= 12; ++s) {
        if (s > 0)
            Fix(*e, s * 1000.0, 3.0, LAT0 + DLAT * s);
        for (int q = 1; q <= 4 && s < 12; ++q)
            Mag(*e, s * 1000.0 + q * 250.0, 48000.0 + s + q * 0.25);
        e->DrainOnce();
    }
    const auto lines = Lines(ReadFile(Path("live.int")));
    ASSERT_EQ(lines.size(), 1u + 12u * 4u);
    EXPECT_EQ(lines[1].substr(0, 13), "48000.250000 ");
    EXPECT_EQ(lines.back().substr(0, 13), "48012.000000 ");
}

TEST_F(CollectTest, AnHourlyFileTakesTheWaitingRowsOfThePassThatEndsIt)
{
    // Hourly files; the samples come a second apart from 22:59:10 (T0 is 22:13:20).
    dev.hours = 1;
    dev.logName = Path("S.Survey.Interpolator.int");
    auto e = Engine(0);
    ASSERT_EQ(e->SetOutputFile(std::fopen(dev.logName.c_str(), "wb+"), 0), 1);
    const double start = 2750000.0;
    auto feed = [&](int s) {
        Fix(*e, start + s * 1000.0, 3.0, LAT0 + DLAT * s);
        Mag(*e, start + s * 1000.0 + 500.0, 48000.0 + s);
    };
    for (int s = 0; s < 45; ++s) {
        feed(s);
        e->DrainOnce();
    }
    // One pass from 22:59:55 to 23:00:04: its rows before the hour are still
    // waiting to be written when the row at 23:00:00.500 ends the file.
    for (int s = 45; s < 55; ++s)
        feed(s);
    e->DrainOnce();

    const std::string finished = ReadFile(Path("S.Survey.11_14_23__22__23.Interpolator.int"));
    const auto old = Lines(finished);
    ASSERT_GE(old.size(), 2u);
    EXPECT_EQ(old.front().rfind("MAG1 ", 0), 0u);
    EXPECT_NE(old.back().find(" 11/14/23 22:59:59.500 "), std::string::npos) << old.back();
    const std::string current = ReadFile(dev.logName);
    const auto now = Lines(current);
    ASSERT_GE(now.size(), 2u);
    EXPECT_EQ(now[0].rfind("MAG1 ", 0), 0u) << now[0];
    EXPECT_NE(now[1].find(" 11/14/23 23:00:00.500 "), std::string::npos) << now[1];
    // The size shown is the new file's: its rows, not the finished hour's.
    EXPECT_EQ(e->GetBytesWritten(), static_cast<long long>(current.size() - now[0].size() - 1));
}

TEST_F(CollectTest, CentralMeridianCheck)
{
    auto e = Engine(0);
    Fix(*e, 0, 9.0);
    EXPECT_EQ(e->IsWrongCentralMeridian(), 0);
    EXPECT_EQ(dev.suggested, 999999.0);
    Fix(*e, 1000, 9.01);
    EXPECT_EQ(e->IsWrongCentralMeridian(), 1);
    EXPECT_EQ(dev.suggested, 9.0);
    std::string lines[3];
    e->GetAlarmLines(lines);
    EXPECT_EQ(lines[0], "Wrong INTERPOLATOR central meridian!");
    EXPECT_EQ(lines[1], "The correct value should be 9\n");
    EXPECT_EQ(lines[2], "Please adjust in Output Devices/Interpolator/UTM!");
    // Nothing is drained while the meridian is wrong.
    const int queued = e->GetQueuedBytes(0);
    e->DrainOnce();
    EXPECT_EQ(e->GetQueuedBytes(0), queued);
    EXPECT_EQ(dev.alarm[0], "Wrong INTERPOLATOR central meridian!");
    // A fix without a position says nothing about the meridian.
    Fix(*e, 2000, MISSING_VALUE, MISSING_VALUE);
    EXPECT_EQ(e->IsWrongCentralMeridian(), 1);
    Fix(*e, 3000, 4.0);
    EXPECT_EQ(e->IsWrongCentralMeridian(), 0);

    // Across the date line the difference wraps: 177 E and 179 W are 4 degrees apart.
    dev.meridian = 177.0;
    Fix(*e, 4000, -179.0);
    EXPECT_EQ(e->IsWrongCentralMeridian(), 0);
    // A receiver without a fix says 0, 0 with quality 0: no word on the meridian,
    // nor a move of it.
    Fix(*e, 4500, 0.0, 0.0, 0);
    EXPECT_EQ(e->IsWrongCentralMeridian(), 0);
    SetAutoCentralMeridian(1);
    Fix(*e, 4600, 0.0, 0.0, 0);
    EXPECT_EQ(dev.meridian, 177.0);
    EXPECT_EQ(GetAutoCentralMeridian(), 1);

    dev.meridian = -3.0;
    SetAutoCentralMeridian(1);
    Fix(*e, 5000, 7.5, LAT0);
    EXPECT_EQ(dev.meridian, 9.0);
    EXPECT_EQ(GetAutoCentralMeridian(), 0);
    EXPECT_EQ(e->IsWrongCentralMeridian(), 0);
}

TEST_F(CollectTest, StreamRingSizesAndOverflow)
{
    auto e = MakeEngine(0);
    std::vector<double> v(253, 1.0);
    // Before the table is committed a magnetometer sample is dropped.
    EXPECT_EQ(e->AddSample(CCollect::STREAM_MAGN, T0, 4, v.data()), 0);
    EXPECT_EQ(e->GetQueuedBytes(1), 0);
    // 253 values can never fit; 252 fit an empty ring.
    EXPECT_EQ(e->AddSample(CCollect::STREAM_HEADING, T0, 253, v.data()), 0);
    EXPECT_EQ(e->AddSample(CCollect::STREAM_HEADING, T0, 0x20000001, v.data()), 0);
    EXPECT_EQ(e->GetQueuedBytes(3), 0);
    EXPECT_EQ(e->AddSample(CCollect::STREAM_HEADING, T0, 252, v.data()), 1);
    EXPECT_EQ(e->GetQueuedBytes(3), 2040);
    // With a group already queued the ring is emptied, counted, and the new one stored.
    TraceCapture trace;
    EXPECT_EQ(e->AddSample(CCollect::STREAM_HEADING, T0, 252, v.data()), 1);
    EXPECT_EQ(e->GetQueuedBytes(3), 2040);
    EXPECT_EQ(e->GetDroppedRings(), 1);
    EXPECT_EQ(e->GetDroppedRingBytes(), 2040);
    EXPECT_NE(trace.text.find("stream 3 full"), std::string::npos);
    // Text: 2022 bytes fit, 2023 do not.
    std::string text(2023, 'x');
    EXPECT_EQ(e->AddSample(CCollect::STREAM_TARGET, T0, 2023, text.data()), 0);
    EXPECT_EQ(e->AddSample(CCollect::STREAM_TARGET, T0, 2022, text.data()), 1);
    // Stream 5 is stored at once; a cable counter's length (stream 4) is taken
    // for the samples from its time on (ARowsLaybackIsTheOneInForceWhenItsSampleWasRecorded).
    const double cable[2] = {12.0, 3.5};
    EXPECT_EQ(e->AddSample(CCollect::STREAM_CABLE_AND_OFFSET, T0, 2, cable), 1);
    EXPECT_EQ(e->m_cable, 12.0);
    EXPECT_EQ(e->m_shift, 3.5);
    EXPECT_EQ(e->AddSample(CCollect::STREAM_CABLE, T0, 1, cable + 1), 1);
    // Every group drains whole.
    e->DrainOnce();
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(e->GetQueuedBytes(s), 0) << s;
}

TEST_F(CollectTest, FeedersOfOneStreamQueueEveryGroupWhole)
{
    auto e = MakeEngine(0);
    const double heading = 90.0;
    ASSERT_EQ(e->AddSample(CCollect::STREAM_HEADING, T0, 1, &heading), 1);
    const int group = e->GetQueuedBytes(CCollect::STREAM_HEADING);
    e->DrainOnce();
    ASSERT_GT(group, 0);
    // two processing threads feed the same ring while the UI thread asks its size
    const int each = (2047 / group - 1) / 2;
    std::atomic<int> stored{0};
    auto feed = [&] {
        for (int i = 0; i < each; ++i)
            stored += e->AddSample(CCollect::STREAM_HEADING, T0 + i, 1, &heading);
    };
    std::thread a(feed), b(feed);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(e->GetQueuedBytes(CCollect::STREAM_HEADING) % group, 0);
    a.join();
    b.join();
    EXPECT_GT(stored.load(), 0);
    EXPECT_EQ(e->GetQueuedBytes(CCollect::STREAM_HEADING), stored.load() * group);
    EXPECT_EQ(e->GetDroppedRings(), 0);
}

TEST_F(CollectTest, ReinterpolatingFeederWaitsForTheEngineThread)
{
    SetOpenSurvey(&survey);
    survey.m_reinterpolating = 1;
    auto e = Engine(0);
    // Samples before the table is committed are queued while re-interpolating.
    auto fresh = MakeEngine(0);
    const double one[4] = {1, 2, 3, 4};
    EXPECT_EQ(fresh->AddSample(CCollect::STREAM_MAGN, T0, 4, one), 1);
    EXPECT_GT(fresh->GetQueuedBytes(1), 0);

    ASSERT_EQ(e->StartThread(), 1);
    EXPECT_EQ(e->StartThread(), 0);
    std::vector<double> v(252, 1.0);
    std::thread feeder([&] {
        for (int i = 0; i < 5; ++i) {
            Fix(*e, i * 1000.0, 3.0, LAT0 + DLAT * i);
            e->AddSample(CCollect::STREAM_HEADING, T0, 252, v.data());
        }
    });
    double x, y;
    for (int i = 0; i < 200; ++i)
        e->GetPositionAtTime(T0 + i, &x, &y, 1, nullptr, nullptr);
    feeder.join();
    EXPECT_EQ(e->GetDroppedRings(), 0);
}

TEST_F(CollectTest, TimeGapResetAndStoreOverrun)
{
    {
        auto e = Engine(0);
        e->m_timeGapSwitch = 1;
        e->m_timeGapLimit = 10000;
        for (int s = 0; s <= 6; ++s)
            Fix(*e, s * 1000.0, 3.0, LAT0 + DLAT * s);
        e->DrainOnce();
        TraceCapture trace;
        Mag(*e, 16000, 1.0);   // 10000 ms ahead of the newest fix
        e->DrainOnce();
        EXPECT_EQ(trace.text.find("Reset interpolator!"), std::string::npos);
        EXPECT_EQ(dev.recorderFlags.size(), 0u);
        Mag(*e, 16001, 2.0);
        e->DrainOnce();
        EXPECT_NE(trace.text.find("Reset interpolator!"), std::string::npos);
        EXPECT_EQ(dev.recorderFlags, std::vector<int>{2});
        EXPECT_EQ(e->GetPosition(), 0);
        EXPECT_EQ(e->GetInputIndex(), 0);
    }
    {
        // A store of 8 full of waiting samples drops its oldest, one at a time,
        // and writes the rest in order once the fixes reach them.
        SetOpenSurvey(&survey);
        survey.m_reinterpolating = 1;
        dev.rows.clear();
        auto e = Engine(0, 8);
        Fix(*e, 0);
        e->DrainOnce();
        TraceCapture trace;
        for (int i = 1; i <= 10; ++i)
            Mag(*e, i * 100.0, i);
        e->DrainOnce();
        EXPECT_EQ(e->GetDroppedSamples(), 3);
        EXPECT_NE(trace.text.find("oldest waiting sample dropped"), std::string::npos);
        for (int s = 1; s <= 6; ++s)
            Fix(*e, s * 1000.0, 3.0, LAT0 + DLAT * s);
        Mag(*e, 5000, 11);
        e->DrainOnce();
        ASSERT_EQ(dev.rows.size(), 8u);
        for (size_t i = 0; i < dev.rows.size(); ++i)
            EXPECT_EQ(Numbers(dev.rows[i])[0], 4.0 + static_cast<double>(i));
    }
}

namespace {
struct StepClock : IClock
{
    std::int64_t seconds = 1000;
    void Now(TimeStamp& out) override
    {
        out = {};
        out.time = seconds++;
    }
};
}

TEST_F(CollectTest, PlaybackRowsFromTheMailbox)
{
    StepClock clock;
    SetPcClock(&clock);
    auto e = MakeEngine(0);
    e->m_device = &dev;
    e->m_mailboxMode = 1;
    e->SetChannelCodes(3, 1, 2);
    e->CommitSensorTable(0);
    ASSERT_EQ(e->StartThread(), 1);
    ASSERT_GT(e->GetMailbox(), 0);
    // Fed samples are ignored in playback.
    const double v[4] = {1, 2, 3, 4};
    EXPECT_EQ(e->AddSample(CCollect::STREAM_MAGN, T0, 4, v), 0);
    const std::string rows[2] = {
        "48000.000000 1.000 6.000 2.000 11/14/23 22:13:25.000 500000.000 1000.000 500000.000 990.000 0 0 1 10.000 1 R 2.00 10.00 ",
        "48001.000000 1.000 6.000 2.000 11/14/23 22:13:26.000 500000.000 1002.000 500000.000 992.000 0 0 1 10.000 1 R 2.00 10.00 ",
    };
    for (const std::string& r : rows) {
        ASSERT_TRUE(WaitUntil([&] { return MailboxSend(e->GetMailbox(), r.c_str(), static_cast<int>(r.size())) > 0; }));
        double last[10];
        std::string when;
        int geo;
        EXPECT_TRUE(WaitUntil([&] {
            return e->GetLastOutputPositions(last, when, geo) == 1 && when == r.substr(r.find('/') - 2, 21);
        })) << when;
    }
    double x = 0, y = 0;
    EXPECT_TRUE(WaitUntil([&] { return e->GetHistoryPositionAtTime(1000250.0, &x, &y) == 0; }));
    // A quarter of the way from the first row's layback (990) to the second's (992).
    EXPECT_EQ(e->GetHistoryPositionAtTime(1000250.0, &x, &y), 0);
    EXPECT_EQ(x, 500000.0);
    EXPECT_EQ(y, 990.5);
    EXPECT_EQ(e->GetHistoryPositionAtTime(1000750.0, &x, &y), 0);
    EXPECT_EQ(y, 991.5);
    EXPECT_EQ(e->GetHistoryPositionAtTime(1003000.0, &x, &y), -1);
    e.reset();
    SetPcClock(nullptr);
}

// A played row goes to the network output as it came, with its terminating zero byte.
TEST_F(CollectTest, PlayedRowsGoToTheNetworkWithTheirZeroByte)
{
    auto rx = UdpOpen(MakeInAddr("127.0.0.1"), 0, false);
    ASSERT_TRUE(rx);
    auto e = MakeEngine(0);
    e->m_device = &dev;
    e->m_mailboxMode = 1;
    e->SetChannelCodes(3, 1, 2);
    e->CommitSensorTable(0);
    e->m_net = std::make_unique<CNetSocket>(rx->LocalPort(), "127.0.0.1", CNetSocket::UDP);
    ASSERT_EQ(e->StartThread(), 1);
    const std::string row =
        "48000.000000 1.000 6.000 2.000 11/14/23 22:13:25.000 500000.000 1000.000 500000.000 990.000 0 0 1 10.000 ";
    ASSERT_TRUE(WaitUntil([&] { return MailboxSend(e->GetMailbox(), row.c_str(), static_cast<int>(row.size())) > 0; }));
    char buf[4096];
    const int n = rx->Read(buf, sizeof buf, 10000);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), row + std::string(1, '\0'));
    e.reset();
}

TEST_F(CollectTest, ReplayedRowsSurviveDamage)
{
    auto e = MakeEngine(0);
    e->SetChannelCodes(3, 1, 2);
    e->CommitSensorTable(0);
    const std::string row =
        "48000.000000 1.000 6.000 2.000 11/14/23 22:13:25.000 500000.000 1000.000 500000.000 990.000 0 0 1 10.000 ";
    std::mt19937 rng(27);
    const char alphabet[] = "0123456789 /:.-eE+x\t";
    for (int i = 0; i < 3000; ++i) {
        std::string r = row;
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int k = 0; k < edits && !r.empty(); ++k) {
            const size_t at = rng() % r.size();
            switch (rng() % 3) {
            case 0: r[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
            case 1: r.erase(at, 1 + rng() % 8); break;
            default: r.resize(at); break;
            }
        }
        e->StoreOutputRow(r.c_str(), static_cast<int>(r.size()), i & 1);
    }
    EXPECT_EQ(e->StoreOutputRow(row.c_str(), static_cast<int>(row.size()), 0), 1);
}

TEST_F(CollectTest, KnownHeadingKeepsTheFishBehindAlongIt)
{
    auto e = Engine(0);
    const double north = 0.0;
    e->AddSample(CCollect::STREAM_HEADING, T0, 1, &north);
    e->DrainOnce();
    const auto lines = Lines(Replay(*e));
    ASSERT_EQ(lines.size(), 1u + 30u * 4u);
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto v = Numbers(lines[i]);
        EXPECT_EQ(v[8], 500000.0) << i;
        EXPECT_NEAR(v[7] - v[9], 10.0, 0.002) << i;
    }
}

TEST_F(CollectTest, GradientPairPositionAtATime)
{
    auto e = MakeEngine(0);
    e->m_device = &dev;
    e->m_gridMode = 1;
    e->m_falseEasting = 500000.0;
    e->SetChannelCodes(0, -1, -1);
    e->SetChannelCodes(0, -1, -1);
    e->CommitSensorTable(0);
    e->SetFullGradient(2.0, 5.0, 1, 2);
    for (int s = 0; s <= 30; ++s) {
        Fix(*e, s * 1000.0, 3.0, LAT0 + DLAT * s);
        const double v[2] = {48000.0 + s, 48002.0 + s};
        e->AddSample(CCollect::STREAM_MAGN, T0 + s * 1000.0, 2, v);
        e->DrainOnce();
    }
    double lon = 0, lat = 0, gx = 0, gy = 0;
    ASSERT_EQ(e->GetSensorPositionAtTime(T0 + 25000, &lon, &lat, &gx, &gy), 1);
    EXPECT_NEAR(lon, 3.0, 1e-9);
    EXPECT_GT(lat, LAT0);
    EXPECT_LT(lat, LAT0 + DLAT * 25);
    EXPECT_EQ(e->GetSensorPositionAtTime(T0 + 1000, &lon, &lat, &gx, &gy), 0);
}

TEST_F(CollectTest, GridFixWithoutPositionIsNotProjected)
{
    auto e = Engine(0);
    Fix(*e, 0);
    Fix(*e, 1000, MISSING_VALUE, MISSING_VALUE);
    e->DrainOnce();
    EXPECT_EQ(e->GetPosition(), 1);
}

TEST_F(CollectTest, TowedModelSkipsAPreviousSampleWithoutPosition)
{
    // Eight fixes kept: a sample older than the oldest kept fix has no position,
    // and the next sample must not follow that missing point.
    SetOpenSurvey(&survey);
    survey.m_reinterpolating = 1;
    auto e = Engine(0, 32000, 8);
    for (int s = 0; s <= 12; ++s)
        Fix(*e, s * 1000.0, 3.0, LAT0 + DLAT * s);
    e->DrainOnce();
    Mag(*e, 500, 1.0);
    Mag(*e, 11000, 2.0);
    e->DrainOnce();
    ASSERT_EQ(dev.rows.size(), 2u);
    EXPECT_EQ(Numbers(dev.rows[0])[9], MISSING_VALUE);
    const auto v = Numbers(dev.rows[1]);
    EXPECT_EQ(v[8], 500000.0);
    EXPECT_NEAR(v[7] - v[9], 10.0, 0.002);
}

// A receiver that loses its fix goes on sending, with quality 0 and a position
// of 0, 0: such a fix never enters the track, live or re-interpolated, and the
// rows of the stretch stay on the line between the fixes around it.
TEST_F(CollectTest, FixesThatSayThereIsNoneStayOffTheTrack)
{
    for (const bool reinterpolating : {false, true}) {
        SCOPED_TRACE(reinterpolating ? "re-interpolated" : "live");
        SetOpenSurvey(reinterpolating ? &survey : nullptr);
        survey.m_reinterpolating = reinterpolating ? 1 : 0;
        dev.rows.clear();
        auto e = Engine(0);
        for (int s = 0; s <= 40; ++s) {
            if (s >= 12 && s < 18)
                Fix(*e, s * 1000.0, 0.0, 0.0, 0);
            else
                Fix(*e, s * 1000.0, 3.0, LAT0 + DLAT * s);
            for (int q = 0; q < 4 && s < 40; ++q)
                Mag(*e, s * 1000.0 + q * 250.0, 48000.0 + s + q * 0.25);
            e->DrainOnce();
        }
        ASSERT_EQ(dev.rows.size(), 160u);
        double previous = 0;
        for (const std::string& row : dev.rows) {
            const auto v = Numbers(row);
            ASSERT_GE(v.size(), 13u) << row;
            EXPECT_EQ(v[6], 500000.0) << row;
            EXPECT_GT(v[7], previous) << row;
            previous = v[7];
            EXPECT_NEAR(v[7] - v[9], 10.0, 0.002) << row;
            EXPECT_EQ(v[12], 1.0) << row;   // GPS_QC
        }
    }
}

// The engine takes what its rings hold in the order of the instruments' time
// stamps, not in the order it was queued: a heading queued after the fixes it
// belongs with still comes before them, and the tow point, which needs it, is
// found for every fix.
TEST_F(CollectTest, AHeadingQueuedAfterItsFixesStillComesBeforeThem)
{
    auto e = Engine(0);
    e->SetTowPointOffset(1, 0.0, -2.0);
    for (int s = 0; s <= 10; ++s) {
        Fix(*e, s * 1000.0, 3.0, LAT0 + DLAT * s);
        Mag(*e, s * 1000.0 + 500.0, 48000.0 + s);
    }
    const double north = 0.0;
    for (int s = 0; s <= 10; ++s)
        ASSERT_EQ(e->AddSample(CCollect::STREAM_HEADING, T0 + s * 1000.0 - 100.0, 1, &north), 1);
    e->DrainOnce();
    std::string lines[3];
    e->GetAlarmLines(lines);
    EXPECT_EQ(lines[0], "");
    ASSERT_EQ(dev.rows.size(), 10u);
    for (const std::string& row : dev.rows)
        EXPECT_NEAR(Numbers(row)[7] - Numbers(row)[9], 10.0, 0.002) << row;
}

// A cable counter's length takes effect for the samples recorded from its time
// stamp on, however long they wait for the fixes that place them, and each
// sample's layback takes its own depth.
TEST_F(CollectTest, ARowsLaybackIsTheOneInForceWhenItsSampleWasRecorded)
{
    struct Case
    {
        const char* name;
        int gpsLagS;               // the fix of second s comes with the samples of s + lag
        double cableAtMs, cable;   // the counter's new length (10 m before)
        std::vector<std::pair<double, float>> depths;   // the sensor's depth from a time on
    };
    const Case cases[] = {
        {"cable paid out while the GPS lags 2 s", 2, 10000, 60.0, {{0, 6.0f}}},
        {"cable paid out before the GPS is ready", 0, 3000, 60.0, {{0, 6.0f}}},
        // The first sample's point lies along the track, the later ones follow it.
        {"sensor rising while the GPS lags 2 s", 2, 1e9, 60.0, {{0, 6.0f}, {250, 8.0f}, {20000, 9.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto depthAt = [&](double ms) {
            float d = 0;
            for (const auto& [from, depth] : c.depths)
                if (ms >= from)
                    d = depth;
            return d;
        };
        dev.rows.clear();
        auto e = Engine(0);
        for (int s = 0; s <= 30; ++s) {
            if (c.cableAtMs == s * 1000.0) {
                ASSERT_EQ(e->AddSample(CCollect::STREAM_CABLE, T0 + c.cableAtMs, 1, &c.cable), 1);
            }
            for (int q = 0; q < 4 && s < 28; ++q) {
                const double ms = s * 1000.0 + q * 250.0;
                Mag(*e, ms, 48000.0 + ms / 1000.0, depthAt(ms));
            }
            if (s >= c.gpsLagS)
                Fix(*e, (s - c.gpsLagS) * 1000.0, 3.0, LAT0 + DLAT * (s - c.gpsLagS));
            e->DrainOnce();
        }
        ASSERT_EQ(dev.rows.size(), 112u);
        for (const std::string& row : dev.rows) {
            const auto v = Numbers(row);
            const double ms = std::round((v[0] - 48000.0) * 1000.0);
            const bool paidOut = ms >= c.cableAtMs;
            EXPECT_EQ(v.back(), paidOut ? c.cable : 10.0) << row;   // Cable(m)
            // Paid out, the fish stays where it was until the vessel has drawn
            // the new length out: only the rows before it are placed at once.
            if (!paidOut) {
                EXPECT_NEAR(v[7] - v[9], Magn::Layback(10.0, 2.0, depthAt(ms)), 0.002) << row;
            }
        }
    }
}

// While no row reaches them, the counter's lengths wait for the rows to come: a
// length it repeats is no change, and past the limit the oldest change is taken
// as in force. A length that comes after a later one still takes its own time.
// The layback command is in force at once, over them all.
TEST_F(CollectTest, ACableCounterKeepsItsChangesForTheRowsToComeUpToALimit)
{
    SetTimeBase(T0);
    {
        auto e = Engine(0);
        const double sixty = 60.0, thirty = 30.0;
        e->AddSample(CCollect::STREAM_CABLE, T0 + 10000, 1, &sixty);
        e->AddSample(CCollect::STREAM_CABLE, T0 + 5000, 1, &thirty);
        EXPECT_EQ(e->CableAt(At(4999)), 10.0);
        EXPECT_EQ(e->CableAt(At(5000)), 30.0);
        EXPECT_EQ(e->CableAt(At(9999)), 30.0);
        EXPECT_EQ(e->CableAt(At(10000)), 60.0);
    }
    auto e = Engine(0);   // cable 10 m
    const std::size_t limit = CCollect::CABLE_CHANGE_LIMIT;
    double length = 20.0;
    for (std::size_t i = 0; i <= limit; ++i)
        e->AddSample(CCollect::STREAM_CABLE, T0 + static_cast<double>(i), 1, &length);
    EXPECT_EQ(e->m_cable, 10.0);
    for (std::size_t i = 0; i < limit; ++i) {
        length = i % 2 ? 20.0 : 30.0;
        e->AddSample(CCollect::STREAM_CABLE, T0 + static_cast<double>(limit + 1 + i), 1, &length);
    }
    EXPECT_EQ(e->m_cable, 20.0);
    const double command[2] = {40.0, 2.0};
    e->AddSample(CCollect::STREAM_CABLE_AND_OFFSET, 0, 2, command);
    EXPECT_EQ(e->CableAt(At(3.0 * static_cast<double>(limit))), 40.0);
}

namespace {
// Milliseconds since 1970 of a UTC calendar time.
double UtcMs(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<double>(timegm(&t)) * 1000.0;
}

bool HasRow(const std::vector<std::string>& rows, const std::string& dateTime)
{
    return std::any_of(rows.begin(), rows.end(),
                       [&](const std::string& r) { return r.find(" " + dateTime + " ") != std::string::npos; });
}

std::vector<std::string> FinishedFiles(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string() != "S.Survey.Interpolator.int")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

// Rows at ten a second across the autumn's change of the clock: each carries
// its own local time, and the zone is read when it can change, not for every row
// (a read stats the zone's file when TZ is unset).
TEST_F(CollectTest, TheZoneIsReadWhenItMayChangeNotForEveryRow)
{
    setenv("TZ", "America/New_York", 1);
    tzset();
    auto e = Engine(0);
    const long readsBefore = ZoneReads();
    const double first = UtcMs(2026, 11, 1, 5, 59, 0);
    for (int i = 0; i < 120; ++i) {
        const double at = first + i * 1000.0;
        Fix(*e, at - T0, 3.0, LAT0 + DLAT * i);
        for (int k = 0; k < 10; ++k)
            Mag(*e, at - T0 + k * 100.0, 48000.0);
        e->DrainOnce();
    }
    const std::vector<std::string>& rows = dev.rows;
    ASSERT_GE(rows.size(), 1000u);
    for (const char* t : {"11/01/26 01:59:00.000", "11/01/26 01:59:59.900", "11/01/26 01:00:00.000",
                          "11/01/26 01:00:58.900"})
        EXPECT_TRUE(HasRow(rows, t)) << t;
    EXPECT_FALSE(HasRow(rows, "11/01/26 02:00:00.000"));
    EXPECT_LE(ZoneReads() - readsBefore, 3) << rows.size() << " rows";

    // A zone changed while the engine runs reaches the rows of its next pass.
    setenv("TZ", "Europe/Berlin", 1);
    for (int i = 120; i < 122; ++i) {
        const double at = first + i * 1000.0;
        Fix(*e, at - T0, 3.0, LAT0 + DLAT * i);
        Mag(*e, at - T0, 48000.0);
        e->DrainOnce();
    }
    EXPECT_TRUE(HasRow(rows, "11/01/26 07:01:00.000")) << rows.back();
}

// A line logged across a change of the clock: every row carries the local date
// and time of its own sample, as the raw records do, and the hourly files change
// with the local hour, as the raw files do; the engine waits for the first
// device to close a period at those hours only. The autumn's repeated hour
// stays in one file, closed when the hour after it begins.
TEST_F(CollectTest, RowsCarryTheirOwnLocalTimeAcrossAClockChange)
{
    setenv("TZ", "America/New_York", 1);
    tzset();
    struct ClockChangeDevice : TestDevice
    {
        mutable std::atomic<int> periodEndAsks{0};
        // The time the engine asks the line record about before it asks for the
        // period's end: the hour the period ends at.
        mutable std::atomic<double> lineAskedAt{0}, periodEndAt{0};
        int GetLoggedLineAt(double timeMs, int& number) const override
        {
            lineAskedAt = timeMs;
            return TestDevice::GetLoggedLineAt(timeMs, number);
        }
        double GetLinePeriodEndTime() const override
        {
            ++periodEndAsks;
            periodEndAt = lineAskedAt.load();
            return 1e300;   // closed already: no wait
        }
    } clockDev;
    clockDev.logName = Path("S.Survey.Interpolator.int");
    const std::vector<std::string>& rows = clockDev.rows;
    // Seconds of samples (at .250 and .750) and fixes from a UTC start; the
    // vessel keeps sailing north between the blocks.
    auto run = [&](CCollect& e, double startMs, double firstMs, int seconds) {
        for (int i = 0; i < seconds; ++i) {
            const double at = startMs + i * 1000.0;
            const double s = (at - firstMs) / 1000.0;
            Fix(e, at - T0, 3.0, LAT0 + DLAT * s);
            Mag(e, at - T0 + 250.0, 48000.0);
            Mag(e, at - T0 + 750.0, 48000.0);
            e.DrainOnce();
        }
    };
    // An engine logging to a new file of the given period, nothing kept from before.
    auto start = [&](int hours) {
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        clockDev.rows.clear();
        clockDev.periodEndAsks = 0;
        clockDev.hours = hours;
        auto e = Engine(0);
        e->m_device = &clockDev;
        EXPECT_EQ(e->SetOutputFile(std::fopen(clockDev.logName.c_str(), "wb+"), 0), 1);
        return e;
    };
    {
        SCOPED_TRACE("autumn: 02:00 EDT is 01:00 EST; two-hour files");
        auto e = start(2);
        const double first = UtcMs(2026, 11, 1, 5, 59, 30);
        run(*e, first, first, 60);
        EXPECT_TRUE(HasRow(rows, "11/01/26 01:59:59.750")) << rows.back();
        EXPECT_TRUE(HasRow(rows, "11/01/26 01:00:00.250")) << rows.back();
        EXPECT_FALSE(HasRow(rows, "11/01/26 02:00:00.250"));
        EXPECT_EQ(FinishedFiles(m_dir), std::vector<std::string>{});
        EXPECT_EQ(clockDev.periodEndAsks.load(), 0);
        // The hour after the repeated one ends its file.
        run(*e, UtcMs(2026, 11, 1, 6, 59, 50), first, 20);
        EXPECT_EQ(clockDev.periodEndAsks.load(), 1);
        EXPECT_EQ(clockDev.periodEndAt.load(), UtcMs(2026, 11, 1, 7, 0, 0));
        e->SetOutputFile(nullptr, 0);
        ASSERT_EQ(FinishedFiles(m_dir), std::vector<std::string>{"S.Survey.11_01_26__01__02.Interpolator.int"});
        const std::string finished = ReadFile(Path(FinishedFiles(m_dir)[0]));
        for (const char* t : {"11/01/26 01:59:30.250 ", "11/01/26 01:00:00.250 ", "11/01/26 01:59:59.750 "})
            EXPECT_NE(finished.find(t), std::string::npos) << t;
        EXPECT_NE(ReadFile(clockDev.logName).find("11/01/26 02:00:00.250 "), std::string::npos);
    }
    {
        SCOPED_TRACE("spring: 02:00 EST is 03:00 EDT; hourly files");
        auto e = start(1);
        const double first = UtcMs(2026, 3, 8, 6, 59, 30);
        run(*e, first, first, 60);
        e->SetOutputFile(nullptr, 0);
        EXPECT_TRUE(HasRow(rows, "03/08/26 01:59:59.750"));
        EXPECT_TRUE(HasRow(rows, "03/08/26 03:00:00.250")) << rows.back();
        ASSERT_EQ(FinishedFiles(m_dir), std::vector<std::string>{"S.Survey.03_08_26__01__02.Interpolator.int"});
        EXPECT_NE(ReadFile(clockDev.logName).find("03/08/26 03:00:00.250 "), std::string::npos);
    }
    {
        // Lord Howe Island moves its clock by half an hour: its local hours then
        // begin at the half hour of UTC.
        SCOPED_TRACE("Lord Howe autumn: 02:00 at +11:00 is 01:30 at +10:30; hourly files");
        setenv("TZ", "Australia/Lord_Howe", 1);
        tzset();
        auto e = start(1);
        const double first = UtcMs(2026, 4, 4, 14, 59, 30);
        run(*e, first, first, 60);
        EXPECT_TRUE(HasRow(rows, "04/05/26 01:59:59.750"));
        EXPECT_TRUE(HasRow(rows, "04/05/26 01:30:00.250")) << rows.back();
        EXPECT_EQ(clockDev.periodEndAsks.load(), 0);
        run(*e, UtcMs(2026, 4, 4, 15, 29, 50), first, 20);
        EXPECT_EQ(clockDev.periodEndAsks.load(), 1);
        EXPECT_EQ(clockDev.periodEndAt.load(), UtcMs(2026, 4, 4, 15, 30, 0));
        e->SetOutputFile(nullptr, 0);
        EXPECT_TRUE(HasRow(rows, "04/05/26 02:00:00.250")) << rows.back();
        ASSERT_EQ(FinishedFiles(m_dir), std::vector<std::string>{"S.Survey.04_05_26__01__02.Interpolator.int"});
    }
}
