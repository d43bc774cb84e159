/*
 * Checks CCircleBuffer as a first-in, first-out store of byte records, each kept behind a 4-byte
 * length word. Put and Get are driven to the exact size limits, across the end of the ring and
 * against a std::deque that serves as the model. Other tests follow the error state, which a
 * refused Put sets and which then blocks later non-empty records until a successful Get or a
 * Reset. The flush tests check the bytes that reach a file and that a failed write loses nothing.
 */
#include "interpolator/CircleBuffer.h"

#include "platform/Trace.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {
// The seed shifts the whole pattern, so records made with neighbouring seeds differ from their
// first byte and a mixed-up order shows. Values wrap at 256.
std::vector<unsigned char> Bytes(int n, int seed)
{
    std::vector<unsigned char> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = static_cast<unsigned char>(seed * 31 + i);
    return v;
}

// Copies the record out, so that later calls on the ring cannot change what a test compares. An
// empty vector stands for a null result, which is unambiguous because empty records are not
// stored.
std::vector<unsigned char> GetRecord(CCircleBuffer& ring)
{
    int n = -1;
    const unsigned char* p = ring.Get(n);
    if (!p)
        return {};
    return {p, p + n};
}

// The sink is global and holds a pointer to this object, so the destructor must take it off before
// the object goes. Captures must not be nested: the end of the inner one would silence the outer
// one too.
struct TraceCapture
{
    std::string text;
    TraceCapture() { SetTraceSink([this](const std::string& s) { text += s; }); }
    ~TraceCapture() { SetTraceSink(nullptr); }
};
}

TEST(CircleBuffer, LargestRecordAndItsRefusals)
{
    struct Case { int tempSize; int n; int put; int error; };
    // With the length word, 2042 bytes take 2046 and fit, while 2043 take 2047 and are refused: a
    // ring of 2048 holds at most 2046 in one record. The temporary buffer must hold the length
    // word as well, so 2040 allows 2036 bytes.
    const Case cases[] = {
        {2048, 2042, 1, CCircleBuffer::ERR_NONE},
        {2048, 2043, 0, CCircleBuffer::ERR_FULL},
        {2040, 2037, 0, CCircleBuffer::ERR_TEMP_TOO_SMALL},
        {2040, 2036, 1, CCircleBuffer::ERR_NONE},
    };
    for (const Case& c : cases) {
        CCircleBuffer ring(2048, c.tempSize);
        const auto data = Bytes(c.n, 1);
        EXPECT_EQ(ring.Put(c.n, data.data()), c.put) << c.tempSize << " " << c.n;
        EXPECT_EQ(ring.GetError(), c.error) << c.tempSize << " " << c.n;
        if (c.put) {
            EXPECT_EQ(GetRecord(ring), data);
        }
    }
}

TEST(CircleBuffer, RecordsWrapAtEveryOffsetIncludingInsideTheLengthWord)
{
    // Start the ring at each offset near the end, so the length word and the body
    // straddle the end in every possible split.
    constexpr int capacity = 40;
    for (int start = capacity - 12; start < capacity; ++start) {
        for (int n : {1, 3, 7, 20}) {
            CCircleBuffer ring(capacity, 64);
            // Records of 5..9 bytes in all move both positions to start.
            for (int pos = 0; pos < start;) {
                // Steps of 5 go on until 5 to 9 bytes remain, which the last record takes whole.
                // For start 28 the totals are 5, 5, 5, 5 and 8. A rest below 5 could not hold a
                // length word and a byte of data.
                const int total = (start - pos >= 10 || start - pos < 5) ? 5 : start - pos;
                const auto pad = Bytes(total - 4, pos);
                ASSERT_EQ(ring.Put(total - 4, pad.data()), 1);
                ASSERT_EQ(GetRecord(ring), pad);
                pos += total;
            }
            // Without this check a padding mistake would leave the intended split untested. At
            // start 39, one byte of the length word lies before the end and three after it.
            ASSERT_EQ(ring.GetReadPos(), start);
            const auto a = Bytes(n, start), b = Bytes(5, n);
            ASSERT_EQ(ring.Put(n, a.data()), 1);
            ASSERT_EQ(ring.Put(5, b.data()), 1);
            EXPECT_EQ(GetRecord(ring), a) << start << " " << n;
            EXPECT_EQ(GetRecord(ring), b) << start << " " << n;
            EXPECT_EQ(ring.Used(), 0);
        }
    }
}

TEST(CircleBuffer, KeepsOrderAgainstAQueueUnderRandomTraffic)
{
    // The fixed seed gives the same traffic in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    CCircleBuffer ring(257, 100);
    std::deque<std::vector<unsigned char>> model;
    int refused = 0;
    for (int step = 0; step < 20000; ++step) {
        if (rng() % 2) {
            const int n = 1 + static_cast<int>(rng() % 60);
            const auto data = Bytes(n, step);
            const int used = ring.Used();
            // Read before Put, because Put may change the error and the checks below need the
            // state it started from.
            const int refusing = ring.GetError();
            if (ring.Put(n, data.data())) {
                ASSERT_EQ(refusing, 0);
                model.push_back(data);
                ASSERT_EQ(ring.Used(), used + n + 4);
            } else {
                ++refused;
                // A refusal needs a reason: an earlier error, or too little room. With 200 bytes
                // used, 56 remain, so 51 bytes of data fit and 52 do not. The temporary buffer of
                // 100 is never the cause, as the largest record takes 64.
                ASSERT_TRUE(refusing || 257 - used - 1 <= n + 4);
            }
        } else {
            const auto got = GetRecord(ring);
            if (model.empty()) {
                ASSERT_TRUE(got.empty());
            } else {
                ASSERT_EQ(got, model.front());
                model.pop_front();
            }
        }
        ASSERT_LE(ring.Used(), 256);
    }
    // Guards the test itself: with no refusals, the branch above would have proved nothing.
    EXPECT_GT(refused, 0);
}

TEST(CircleBuffer, RefusalIsStickyUntilAGetSucceeds)
{
    TraceCapture trace;
    CCircleBuffer ring(64, 64);
    const auto big = Bytes(40, 1), small = Bytes(2, 2);
    ASSERT_EQ(ring.Put(40, big.data()), 1);
    // The first record takes 44 of 64 bytes, which leaves 19 for one that needs 44. This first
    // refusal only sets the error; the trace comes with the next refused Put.
    EXPECT_EQ(ring.Put(40, big.data()), 0);
    EXPECT_EQ(ring.GetError(), CCircleBuffer::ERR_FULL);
    EXPECT_EQ(trace.text, "");

    EXPECT_EQ(ring.Put(2, small.data()), 0);   // fits, but the ring is still refusing
    EXPECT_EQ(trace.text, "Circle buffer full\n");
    EXPECT_EQ(ring.ReportError(), 1);
    EXPECT_EQ(ring.GetError(), CCircleBuffer::ERR_FULL);   // reporting does not clear

    // Succeeds despite the error but does not clear it or queue anything: the next Get still
    // returns the big record.
    EXPECT_EQ(ring.Put(0, nullptr), 1);   // empty records are never refused
    EXPECT_EQ(GetRecord(ring), big);
    EXPECT_EQ(ring.GetError(), CCircleBuffer::ERR_NONE);
    EXPECT_EQ(ring.Put(2, small.data()), 1);

    trace.text.clear();
    CCircleBuffer narrow(64, 10);
    // 7 bytes and the length word make 11, one more than the temporary buffer holds.
    EXPECT_EQ(narrow.Put(7, big.data()), 0);
    EXPECT_EQ(narrow.Put(1, small.data()), 0);
    EXPECT_EQ(trace.text, "Temporary buffer too small for string\n");
    EXPECT_EQ(GetRecord(narrow), std::vector<unsigned char>{});   // nothing to get: still refusing
    narrow.Reset();
    EXPECT_EQ(narrow.Put(1, small.data()), 1);
}

TEST(CircleBuffer, EmptyRecordLeavesTheRingAlone)
{
    CCircleBuffer ring(32, 32);
    EXPECT_EQ(ring.Put(0, nullptr), 1);
    EXPECT_EQ(ring.Used(), 0);
    EXPECT_EQ(ring.GetWritePos(), 0);
    int n = 5;
    EXPECT_EQ(ring.Get(n), nullptr);
}

TEST(CircleBuffer, RingWithoutBuffersStaysUnusable)
{
    TraceCapture trace;
    CCircleBuffer ring(0, 16);
    EXPECT_EQ(ring.GetError(), CCircleBuffer::ERR_ALLOCATE);
    const auto data = Bytes(4, 1);
    EXPECT_EQ(ring.Put(4, data.data()), 0);
    EXPECT_EQ(trace.text, "Allocate error\n");
    int n;
    EXPECT_EQ(ring.Get(n), nullptr);
    // Reset clears a refusal for lack of room, but not the missing buffers: the next Put still
    // fails.
    ring.Reset();
    EXPECT_EQ(ring.Put(4, data.data()), 0);
    EXPECT_EQ(ring.FlushToFile(stdout), 0);
}

TEST(CircleBuffer, FlushWritesTheOlderTailFirstAndEmptiesTheRing)
{
    TraceCapture trace;
    CCircleBuffer ring(32, 32);
    const auto pad = Bytes(20, 1), a = Bytes(6, 2), b = Bytes(8, 3);
    ASSERT_EQ(ring.Put(20, pad.data()), 1);
    GetRecord(ring);   // read and write at 24
    // The record takes 10 bytes: 8 fill the ring up to its end and 2 go to the start. The next one
    // takes 12 and ends at 14, behind the read position of 24.
    ASSERT_EQ(ring.Put(6, a.data()), 1);   // 24..33 -> wraps to 2
    ASSERT_EQ(ring.Put(8, b.data()), 1);
    ASSERT_LT(ring.GetWritePos(), ring.GetReadPos());

    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ring.FlushToFile(f), 22);
    EXPECT_EQ(ring.Used(), 0);
    EXPECT_EQ(ring.GetReadPos(), 0);
    EXPECT_EQ(ring.GetWritePos(), 0);
    EXPECT_EQ(trace.text, "buffer flushed\n");

    // The file gets the records as they lie in the ring, length words included, low byte first. 8
    // bytes from the tail and 14 from the start make the 22.
    std::vector<unsigned char> expect = {6, 0, 0, 0};
    expect.insert(expect.end(), a.begin(), a.end());
    expect.insert(expect.end(), {8, 0, 0, 0});
    expect.insert(expect.end(), b.begin(), b.end());
    // Larger than the 22 bytes expected, so that surplus output would be read and fail the
    // comparison.
    std::vector<unsigned char> got(64);
    std::rewind(f);
    got.resize(std::fread(got.data(), 1, got.size(), f));
    EXPECT_EQ(got, expect);

    EXPECT_EQ(ring.FlushToFile(f), 0);   // empty: writes nothing
    EXPECT_EQ(std::ftell(f), 22);
    std::fclose(f);
    EXPECT_EQ(ring.FlushToFile(nullptr), 0);
}

TEST(CircleBuffer, FailedFlushKeepsTheContent)
{
    // On Linux this device opens normally but fails each write as if the disk were full. Other
    // systems may lack it, hence the skip.
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (!full)
        GTEST_SKIP() << "no /dev/full";
    CCircleBuffer ring(64, 64);
    const auto a = Bytes(10, 1);
    ring.Put(10, a.data());
    // 14 bytes would fit in the stream's own buffer, so the failure shows only if the data is
    // pushed out before FlushToFile returns.
    EXPECT_EQ(ring.FlushToFile(full), 0);
    std::fclose(full);
    EXPECT_EQ(ring.Used(), 14);
    EXPECT_EQ(GetRecord(ring), a);
}
