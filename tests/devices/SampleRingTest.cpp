/*
 * Checks a ring that holds recent samples and a mailbox that hands the last stored values to a
 * reader. The ring tests push records through one helper, then read back the count, the wrap count
 * and the newest and oldest record. Playback and logging state reaches the ring through a globally
 * registered survey, so the tests that depend on it register one for their own scope. The mailbox
 * tests alternate storing and taking, because a take also reports what arrived since the previous
 * take and starts that count again.
 */
#include "devices/SurveyContext.h"
#include "devices/DeviceArray.h"
#include "devices/Sample.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Pushes one sample with the given values and time.
void PushValues(CSampleRing& ring, std::vector<double> v, double time)
{
    SampleRecord s;
    // A failed ASSERT returns from this helper alone, not from the calling test, and compiles only
    // because the helper returns void.
    ASSERT_TRUE(s.Init(static_cast<int>(v.size())));
    for (std::size_t i = 0; i < v.size(); ++i)
        s.values[i] = v[i];
    s.time = time;
    // Push answers 1 even when the record is not kept, as with a zero-width ring or a repeated
    // playback time, so callers must check the count or the newest record.
    EXPECT_EQ(ring.Push(s), 1);
}

// An open survey for the duration of a test.
struct OpenSurvey
{
    CDeviceArray survey;
    // The member is built before this body runs and destroyed after the destructor's body, so the
    // registered pointer never outlives the survey.
    OpenSurvey() { SetOpenSurvey(&survey); }
    ~OpenSurvey() { SetOpenSurvey(nullptr); }
};

} // namespace

TEST(SampleRing, CapacityAndWrapTable)
{
    struct Case
    {
        int capacity;
        int pushes;
        int count;
        int latestIndex;
        int oldestSlot;
        int wrapCount;
    };
    // With capacity 3 and 7 pushes the slots written are 0, 1, 2, 0, 1, 2, 0. The newest is then
    // in slot 0, the oldest in slot 1, and the write position has returned to 0 twice. Filling the
    // ring exactly already counts as one wrap.
    const Case cases[] = {
        {1, 1, 1, 0, 0, 1},
        {1, 5, 1, 0, 0, 5},
        {3, 2, 2, 1, 0, 0},
        {3, 3, 3, 2, 0, 1},
        {3, 4, 3, 0, 1, 1},
        {3, 7, 3, 0, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " pushes " << c.pushes);
        CSampleRing ring;
        ASSERT_EQ(ring.Allocate(c.capacity, 2), c.capacity);
        for (int i = 0; i < c.pushes; ++i)
            PushValues(ring, {double(i), double(i) * 2}, 1000.0 * i);
        EXPECT_EQ(ring.GetCount(), c.count);
        EXPECT_EQ(ring.GetWrapCount(), c.wrapCount);
        int index = -2;
        SampleRecord* latest = ring.GetLatest(index);
        ASSERT_NE(latest, nullptr);
        EXPECT_EQ(index, c.latestIndex);
        EXPECT_EQ(latest->time, 1000.0 * (c.pushes - 1));
        EXPECT_EQ(latest->values[0], c.pushes - 1);
        EXPECT_EQ(ring.GetOldest(), ring.GetSlot(c.oldestSlot));
    }
}

TEST(SampleRing, EmptyRingAndZeroWidth)
{
    CSampleRing ring;
    // Starts at a value that is not -1, to prove that a failed lookup overwrites it.
    int index = 7;
    EXPECT_EQ(ring.GetLatest(index), nullptr);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(ring.GetOldest(), nullptr);
    EXPECT_EQ(ring.GetCount(), 0);

    // A width of zero refuses the whole allocation: the capacity stays 0 although 5 was asked for.
    EXPECT_EQ(ring.Allocate(5, 0), 0);
    EXPECT_EQ(ring.GetCapacity(), 0);
    EXPECT_EQ(ring.GetSlot(0), nullptr);
    PushValues(ring, {1.0}, 1.0); // stores nothing, never crashes
    EXPECT_EQ(ring.GetLatest(index), nullptr);

    ASSERT_EQ(ring.Allocate(2, 3), 2);
    EXPECT_EQ(ring.GetLatest(index), nullptr);
}

TEST(SampleRing, ValuesAreFittedToTheRingWidth)
{
    CSampleRing ring;
    ASSERT_EQ(ring.Allocate(4, 4), 4);
    PushValues(ring, {1, 2}, 10);
    int index;
    SampleRecord* r = ring.GetLatest(index);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->count, 4);
    EXPECT_EQ(r->values[0], 1);
    EXPECT_EQ(r->values[1], 2);
    EXPECT_EQ(r->values[2], MISSING_VALUE);
    EXPECT_EQ(r->values[3], MISSING_VALUE);

    // Six values into a width of four: the first four are kept, the rest cut off.
    PushValues(ring, {1, 2, 3, 4, 5, 6}, 20);
    r = ring.GetLatest(index);
    EXPECT_EQ(r->values[3], 4);
    EXPECT_EQ(r->valid, 1);
    EXPECT_EQ(r->logging, 0);
}

TEST(SampleRing, SetValidBackHidesAndShowsTheTrack)
{
    CSampleRing ring;
    ASSERT_EQ(ring.Allocate(4, 1), 4);
    PushValues(ring, {1}, 1);
    PushValues(ring, {2}, 2);
    // Hidden records stay in the ring: the newest lookup skips them, while the oldest is still
    // returned with its valid flag cleared.
    ring.SetValidBack(0);
    int index;
    EXPECT_EQ(ring.GetLatest(index), nullptr);
    EXPECT_EQ(index, -1);
    ASSERT_NE(ring.GetOldest(), nullptr);
    EXPECT_EQ(ring.GetOldest()->valid, 0); // down to slot 0
    ring.SetValidBack(1);
    ASSERT_NE(ring.GetLatest(index), nullptr);
    EXPECT_EQ(index, 1);
    ring.SetValidBack(0);
    // A record pushed after hiding is valid by itself, although the two before it stay hidden.
    PushValues(ring, {3}, 3);
    ASSERT_NE(ring.GetLatest(index), nullptr);
    EXPECT_EQ(index, 2);
}

TEST(SampleRing, PlaybackDropsARepeatedTimeUnlessReinterpolating)
{
    OpenSurvey open;
    struct Case
    {
        int playback;
        int reinterpolating;
        int expected;
    };
    const Case cases[] = {{0, 0, 2}, {1, 0, 1}, {1, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "playback " << c.playback << " reinterpolating " << c.reinterpolating);
        open.survey.m_playback = c.playback;
        open.survey.m_reinterpolating = c.reinterpolating;
        CSampleRing ring;
        ASSERT_EQ(ring.Allocate(3, 1), 3);
        PushValues(ring, {1}, 5000);
        PushValues(ring, {2}, 5000);
        EXPECT_EQ(ring.GetCount(), c.expected);
    }
    // The newest record across the wrap (write back at 0) is compared too.
    open.survey.m_playback = 1;
    open.survey.m_reinterpolating = 0;
    CSampleRing ring;
    ASSERT_EQ(ring.Allocate(2, 1), 2);
    PushValues(ring, {1}, 1);
    PushValues(ring, {2}, 2);
    // The first two pushes filled slots 0 and 1. This one repeats the time in slot 1 and is
    // dropped; had it been stored, the write position would be 1.
    PushValues(ring, {3}, 2);
    EXPECT_EQ(ring.GetWrapCount(), 1);
    EXPECT_EQ(ring.GetWrite(), 0);
}

TEST(SampleRing, LoggingFlagFollowsTheSurvey)
{
    OpenSurvey open;
    open.survey.m_logging = 1;
    CSampleRing ring;
    ASSERT_EQ(ring.Allocate(1, 1), 1);
    PushValues(ring, {1}, 1);
    int index;
    EXPECT_EQ(ring.GetLatest(index)->logging, 1);
}

TEST(LatestValues, TakeAndStoreCounts)
{
    CLatestValues box;
    double v[3] = {0, 0, 0};
    EXPECT_EQ(box.Store(1.0, v, 3), -1); // no mailbox yet
    EXPECT_EQ(box.Take(3, v), -1);

    box.Init(3);
    double t = -1;
    int stores = -1;
    // The first take after Init answers 0 although nothing was stored; the store count tells the
    // difference.
    EXPECT_EQ(box.Take(3, v, &t, &stores), 0);
    EXPECT_EQ(v[0], MISSING_VALUE);
    EXPECT_EQ(t, 0.0);
    EXPECT_EQ(stores, 0);

    const double a[2] = {1.5, 2.5};
    EXPECT_EQ(box.Store(100.0, a, 2), 0);
    const double b[5] = {7, 8, 9, 10, 11};
    EXPECT_EQ(box.Store(200.0, b, 5), 0);

    EXPECT_EQ(box.Take(3, v, &t, &stores), 0);
    EXPECT_EQ(v[0], 7);
    EXPECT_EQ(v[2], 9);
    EXPECT_EQ(t, 200.0);
    EXPECT_EQ(stores, 2);

    v[0] = 0;
    // An answer of 1 means nothing new came, yet the last values are still copied out.
    EXPECT_EQ(box.Take(3, v, &t, &stores), 1);
    EXPECT_EQ(v[0], 7);
    EXPECT_EQ(stores, 0);

    double small[1];
    EXPECT_EQ(box.Store(300.0, a, 2), 0);
    EXPECT_EQ(box.Take(1, small), 0);
    EXPECT_EQ(small[0], 1.5);

    box.Free();
    EXPECT_EQ(box.Store(1.0, a, 2), -1);
}

TEST(LatestValues, GpsMailboxCountsQualityKinds)
{
    CLatestValues box;
    box.Init(3);
    box.SetCountTypes(1);
    // The third value is truncated and counted if it lands in 0 to 4. So 4.9 joins 4, while 5 and
    // -1 are counted nowhere: nine stores, seven counted.
    const double qualities[] = {0, 1, 1, 4, 4.9, 5, -1, -0.5, 2};
    for (double q : qualities) {
        const double v[3] = {10, 20, q};
        EXPECT_EQ(box.Store(1.0, v, 3), 0);
    }
    int valid = 0;
    int counters[5] = {-1, -1, -1, -1, -1};
    int stores = 0;
    double v[3];
    EXPECT_EQ(box.Take(3, v, nullptr, &stores, &valid, counters), 0);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(stores, 9);
    // -0.5 truncates to 0 like the cast it is.
    EXPECT_EQ(counters[0], 2);
    EXPECT_EQ(counters[1], 2);
    EXPECT_EQ(counters[2], 1);
    EXPECT_EQ(counters[3], 0);
    EXPECT_EQ(counters[4], 2);
    // The take before this one cleared the counters, and the outputs passed as null are skipped.
    EXPECT_EQ(box.Take(3, v, nullptr, nullptr, &valid, counters), 1);
    EXPECT_EQ(counters[1], 0);
}
