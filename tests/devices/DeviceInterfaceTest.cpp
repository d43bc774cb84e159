/*
 * Checks the interface through which a printing library pulls channel data, using a source whose
 * values can be worked out from channel and record number. A refresh runs in a fixed order:
 * AddChannel registers a channel, SetInterval selects a window of records, GetChannelData hands
 * out the array pointers, and Commit fills those arrays. The pointers are therefore taken before
 * the data is in them. Commit also drops channels that were not asked for since the last window,
 * so the requests have to be repeated for each refresh.
 */
#include "devices/DeviceInterface.h"

#include "platform/Trace.h"
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A source of records one second apart whose channel k holds 100 * k + the record index.
class TableSource : public CDeviceInterface
{
public:
    TableSource(int records, const char* channels) : m_records(records)
    {
        SetNameAndChannels("M1", channels);
    }

    // The time of record i is i itself, so a window from 10 to 19 selects records 10 to 19: both
    // ends count, which makes 10 records.
    int GetStartStopSamples(double start, double stop) override
    {
        return SelectWindow(start, stop, m_records, [](int i) { return static_cast<double>(i); });
    }

    // The caller must provide room for one double per channel of the source, not just for the
    // registered ones. Record 10 of a three-channel source reads as 10, 110, 210 with time 10.
    int GetRecord(void* values, double* time, int index) override
    {
        if (index < 0 || index >= m_records || index >= failFrom)
            return -1;
        auto* v = static_cast<double*>(values);
        for (int k = 0; k < GetChannelCount(); ++k)
            v[k] = 100.0 * k + index;
        *time = index;
        return GetChannelCount();
    }

    // Index of the first record that refuses to be read, although the window still counts it. The
    // default lies far above the record counts used here, so reads fail only after a test lowers
    // it.
    int failFrom = 1 << 30;

private:
    int m_records;
};

struct Data
{
    // The odd start values show whether a refused request wrote to its outputs: after a failure
    // they must still be -7 and nullptr.
    int n = -7;
    double* times = nullptr;
    double* values = nullptr;
    int kind = -7;
    int size = -7;
};

int Get(CDeviceInterface& di, const char* channel, Data& d)
{
    // The call wants the address of a void pointer, so the typed pointer goes through a local. It
    // starts from the old value, so a refused call that leaves it alone leaves d.values as it was.
    void* v = d.values;
    int r = di.GetChannelData(channel, &d.n, &d.times, &v, &d.kind, &d.size);
    d.values = static_cast<double*>(v);
    return r;
}

} // namespace

TEST(DeviceInterface, NamesAndChannels)
{
    CDeviceInterface di;
    std::string name = "x", channels = "x";
    di.GetNameAndChannels(name, channels);
    EXPECT_EQ(name, "");
    EXPECT_EQ(channels, "");
    EXPECT_EQ(di.Commit(), -1);
    EXPECT_EQ(di.GetCount(), 100);

    // Names are split at runs of spaces and tabs. The list is given back with one space after each
    // name, the last included.
    di.SetNameAndChannels("GPS1", "  Lon\tLat  Q ");
    EXPECT_EQ(di.GetChannelCount(), 3);
    di.GetNameAndChannels(name, channels);
    EXPECT_EQ(name, "GPS1");
    EXPECT_EQ(channels, "Lon Lat Q ");
    EXPECT_EQ(di.GetChannelName(1, name), 1);
    EXPECT_EQ(name, "Lat");
    EXPECT_EQ(di.GetChannelName(3, name), -1);
    EXPECT_EQ(di.GetName(name), 1);
    EXPECT_EQ(name, "GPS1");

    // The base has no source of its own.
    std::string texts[3], message;
    EXPECT_EQ(di.GetNames(3, texts, message), -1);
    EXPECT_EQ(di.SetInterval(0, 10), -1);
    EXPECT_EQ(di.CheckSource(), -1);
    EXPECT_EQ(di.AddSample(nullptr, 0, 0), 0);
    EXPECT_EQ(di.GetValueType(), 0);
    EXPECT_EQ(di.GetValueSize(), 8);
}

TEST(DeviceInterface, WindowCycleFillsRequestedChannels)
{
    TableSource src(50, "F1 F2 F3");
    EXPECT_EQ(src.AddChannel("F9"), -1);
    EXPECT_FALSE(src.IsCollected("F9"));

    Data untouched;
    // F1 exists in the source but has not been added yet, so the request is refused.
    EXPECT_EQ(Get(src, "F1", untouched), -1);
    EXPECT_EQ(untouched.n, -7);
    EXPECT_EQ(untouched.times, nullptr);

    ASSERT_EQ(src.AddChannel("F3"), 1);
    // Adding a channel a second time succeeds too.
    ASSERT_EQ(src.AddChannel("F3"), 1);
    ASSERT_EQ(src.AddChannel("F1"), 1);
    ASSERT_EQ(src.SetInterval(10, 19), 10);
    Data f1, f3;
    ASSERT_EQ(Get(src, "F1", f1), 1);
    ASSERT_EQ(Get(src, "F3", f3), 1);
    EXPECT_EQ(f1.n, 10);
    EXPECT_EQ(f1.kind, 0);
    EXPECT_EQ(f1.size, 8);
    // The channels share one array of times, since their records come from the same window.
    EXPECT_EQ(f1.times, f3.times);
    ASSERT_EQ(src.Commit(), 1);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(f1.times[i], 10 + i);
        EXPECT_EQ(f1.values[i], 10 + i);
        // F3 is the third channel, so its values start at 200: slot 0 holds record 10, which gives
        // 210.
        EXPECT_EQ(f3.values[i], 200 + 10 + i);
    }

    // A smaller window keeps the arrays handed out before.
    ASSERT_EQ(src.SetInterval(30, 34), 5);
    Data again;
    ASSERT_EQ(Get(src, "F1", again), 1);
    EXPECT_EQ(again.times, f1.times);
    EXPECT_EQ(again.values, f1.values);
    EXPECT_EQ(again.n, 5);
    ASSERT_EQ(Get(src, "F3", again), 1);
    ASSERT_EQ(src.Commit(), 1);
    EXPECT_EQ(f1.values[0], 30);
    // The second Commit wrote slots 0 to 4 only. Slot 5 still has record 15 from the first window,
    // 10 + 5.
    EXPECT_EQ(f1.values[5], 15); // beyond the window: last refresh's value

    // A larger window fills fresh arrays.
    ASSERT_EQ(src.SetInterval(0, 49), 50);
    Data big;
    ASSERT_EQ(Get(src, "F1", big), 1);
    EXPECT_EQ(big.n, 50);
    ASSERT_EQ(src.Commit(), 1);
    EXPECT_EQ(big.values[49], 49);
    EXPECT_EQ(big.times[49], 49);
}

TEST(DeviceInterface, CommitReleasesChannelsNotAskedFor)
{
    TableSource src(20, "A B");
    ASSERT_EQ(src.AddChannel("A"), 1);
    ASSERT_EQ(src.AddChannel("B"), 1);
    ASSERT_EQ(src.SetInterval(0, 4), 5);
    Data a;
    ASSERT_EQ(Get(src, "A", a), 1);
    // what goes is said in the trace only, never on standard error
    std::string trace;
    SetTraceSink([&trace](const std::string& t) { trace += t; });
    testing::internal::CaptureStderr();
    // Only A was requested after SetInterval, so Commit fills A and drops B.
    ASSERT_EQ(src.Commit(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(trace, "channel B deleted\n");
    EXPECT_TRUE(src.IsCollected("A"));
    EXPECT_FALSE(src.IsCollected("B"));

    // Nothing asked for since the window: every channel goes, times are still read.
    ASSERT_EQ(src.SetInterval(5, 9), 5);
    trace.clear();
    ASSERT_EQ(src.Commit(), 1);
    SetTraceSink(nullptr);
    EXPECT_EQ(trace, "channel A deleted\n");
    // The pointer dates from the first window, but five records fit the same array, so it now
    // shows times 5 to 9.
    EXPECT_EQ(a.times[0], 5);
    EXPECT_EQ(a.times[4], 9);
    // With no channel left Commit returns -1. Adding and requesting A again is enough to make it
    // work, with no new SetInterval.
    EXPECT_EQ(src.Commit(), -1);
    ASSERT_EQ(src.AddChannel("A"), 1);
    ASSERT_EQ(Get(src, "A", a), 1);
    EXPECT_EQ(src.Commit(), 1);
}

TEST(DeviceInterface, RemovedChannelIsNotFilled)
{
    TableSource src(20, "A B");
    ASSERT_EQ(src.AddChannel("A"), 1);
    ASSERT_EQ(src.AddChannel("B"), 1);
    ASSERT_EQ(src.SetInterval(0, 4), 5);
    Data a, b;
    ASSERT_EQ(Get(src, "A", a), 1);
    ASSERT_EQ(Get(src, "B", b), 1);
    // The channel is removed between request and Commit. From then on it is unknown to removal and
    // request alike, while the pending request for A must still be served.
    EXPECT_EQ(src.RemoveChannel("B"), 1);
    EXPECT_EQ(src.RemoveChannel("B"), -1);
    EXPECT_EQ(Get(src, "B", b), -1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(src.Commit(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(a.values[4], 4);
}

TEST(DeviceInterface, PartialFillKeepsTheRest)
{
    TableSource src(40, "A");
    ASSERT_EQ(src.AddChannel("A"), 1);
    ASSERT_EQ(src.SetInterval(0, 9), 10);
    Data a;
    ASSERT_EQ(Get(src, "A", a), 1);
    ASSERT_EQ(src.Commit(), 1);
    ASSERT_EQ(src.SetInterval(20, 29), 10);
    ASSERT_EQ(Get(src, "A", a), 1);
    // Records 20 to 23 can be read and 24 refuses. Commit still returns 1, and slots 4 to 9 keep
    // the first window's values and times.
    src.failFrom = 24;
    ASSERT_EQ(src.Commit(), 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(a.values[i], 20 + i);
    for (int i = 4; i < 10; ++i) {
        EXPECT_EQ(a.values[i], i);
        EXPECT_EQ(a.times[i], i);
    }
}

TEST(DeviceInterface, NegativeStartLeavesTheSelection)
{
    TableSource src(20, "A");
    ASSERT_EQ(src.AddChannel("A"), 1);
    ASSERT_EQ(src.SetInterval(2, 6), 5);
    Data a;
    ASSERT_EQ(Get(src, "A", a), 1);
    // The refusal has to come before anything is changed: the start stays at 2 and the count at 5.
    EXPECT_EQ(src.SetInterval(-1, 6), -1);
    EXPECT_EQ(src.GetWindowStart(), 2);
    EXPECT_EQ(src.GetCount(), 5);
    // The request made before the refused window still stands.
    testing::internal::CaptureStderr();
    EXPECT_EQ(src.Commit(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(a.values[0], 2);
    // A window the source cannot serve passes its -1 on.
    EXPECT_EQ(src.SetInterval(100, 200), -1);
}

TEST(DeviceInterface, AWindowGrownByTheLibraryGetsRoomForEveryRecord)
{
    TableSource src(40, "A");
    ASSERT_EQ(src.AddChannel("A"), 1);
    ASSERT_EQ(src.SetInterval(0, 9), 10);
    // The library asks the source for a wider window before it sets it.
    ASSERT_EQ(src.GetStartStopSamples(0, 29), 30);
    // Room must be judged by what the arrays were made for, 10 records, and not by the selection,
    // which the direct call before this one may already have widened. Otherwise 30 records would
    // be written into 10 slots.
    ASSERT_EQ(src.SetInterval(0, 29), 30);
    Data a;
    ASSERT_EQ(Get(src, "A", a), 1);
    ASSERT_EQ(a.n, 30);
    ASSERT_EQ(src.Commit(), 1);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(a.values[i], i);
        EXPECT_EQ(a.times[i], i);
    }
}
