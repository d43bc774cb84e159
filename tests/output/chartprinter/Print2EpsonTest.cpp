#include "output/chartprinter/Print2Epson.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Keeps every line it is sent; a test can hold the print thread inside a send.
class RecordingPrinter : public CPrint2Epson
{
public:
    explicit RecordingPrinter(int capacity) : CPrint2Epson(capacity) {}
    ~RecordingPrinter() override
    {
        Release();
        StopPrintThread();
    }

    void SendToEpson(const std::uint8_t* line, int length) override
    {
        std::unique_lock lock(m_mutex);
        ++m_entered;
        m_cv.notify_all();
        m_cv.wait_for(lock, 10s, [&] { return !m_hold; });
        m_lines.emplace_back(line, line + length);
        m_cv.notify_all();
    }

    void Hold()
    {
        std::lock_guard lock(m_mutex);
        m_hold = true;
    }
    void Release()
    {
        std::lock_guard lock(m_mutex);
        m_hold = false;
        m_cv.notify_all();
    }
    bool WaitEntered(int n)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, 10s, [&] { return m_entered >= n; });
    }
    bool WaitLines(std::size_t n)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, 10s, [&] { return m_lines.size() >= n; });
    }
    std::vector<std::vector<std::uint8_t>> Lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_hold = false;
    int m_entered = 0;
    std::vector<std::vector<std::uint8_t>> m_lines;
};

// Rows of rowBytes bytes, row r with the single dot in column first + r.
std::vector<std::uint8_t> DiagonalRows(int count, int rowBytes, int first = 0)
{
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(count) * rowBytes, 0);
    for (int r = 0; r < count; ++r) {
        const int x = first + r;
        rows[r * rowBytes + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    return rows;
}

// One complete line whose only dot sits in column x of its top row.
void QueueMarkedLine(CPrint2Epson& p, int x, int rowBytes)
{
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(rowBytes) * 8, 0);
    rows[x / 8] = static_cast<std::uint8_t>(0x80 >> (x % 8));
    p.AddRows(rows.data(), rowBytes, 8);
}

// 8-dot lines; the print thread is held inside sending a first line marked at x.
bool HoldFirstSend(RecordingPrinter& p, int x, int rowBytes)
{
    p.ResetLine(2);
    p.Hold();
    QueueMarkedLine(p, x, rowBytes);
    return p.WaitEntered(1);
}

int MarkedColumn(const std::vector<std::uint8_t>& line)
{
    for (std::size_t i = 0; i < line.size(); ++i)
        if (line[i])
            return static_cast<int>(i);
    return -1;
}

// Every column with a dot.
std::vector<int> MarkedColumns(const std::vector<std::uint8_t>& line)
{
    std::vector<int> columns;
    for (std::size_t i = 0; i < line.size(); ++i)
        if (line[i])
            columns.push_back(static_cast<int>(i));
    return columns;
}

bool WaitForFreeLines(CPrint2Epson& p, int n)
{
    for (int i = 0; i < 1000; ++i) {
        if (p.GetFreeLines() == n)
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

} // namespace

TEST(Print2Epson, RowsArePackedIntoDotColumnsAndALineGoesOutWhenFull)
{
    struct Case
    {
        int printerType;
        int bytesPerColumn;
    } cases[] = {{2, 1}, {4, 1}, {3, 3}, {5, 3}};
    for (const Case& c : cases) {
        RecordingPrinter p(32);
        ASSERT_TRUE(p.IsReady());
        p.ResetLine(c.printerType);
        EXPECT_EQ(p.GetBytesPerColumn(), c.bytesPerColumn);
        const int rowsPerLine = 8 * c.bytesPerColumn;
        const auto rows = DiagonalRows(rowsPerLine, 4);
        p.AddRows(rows.data(), 4, rowsPerLine - 1);
        EXPECT_EQ(p.GetFreeLines(), 64) << "a line goes out only once its last row is in";
        p.AddRows(rows.data() + (rowsPerLine - 1) * 4, 4, 1);
        ASSERT_TRUE(p.WaitLines(1));
        const auto line = p.Lines()[0];
        ASSERT_EQ(line.size(), static_cast<std::size_t>(32 * c.bytesPerColumn));
        std::vector<std::uint8_t> expected(line.size(), 0);
        // Bitmap row r becomes bit 7 - r % 8 of byte r / 8 of its column; here column r.
        for (int r = 0; r < rowsPerLine; ++r)
            expected[r * c.bytesPerColumn + r / 8] = static_cast<std::uint8_t>(0x80 >> (r % 8));
        EXPECT_EQ(line, expected) << "type " << c.printerType;
    }
}

TEST(Print2Epson, ResetLineKeepsTheLineHeightForOtherTypesAndRowsAreCutToTheCapacity)
{
    RecordingPrinter p(16);
    EXPECT_EQ(p.GetBytesPerColumn(), 3);
    p.ResetLine(4);
    EXPECT_EQ(p.GetBytesPerColumn(), 1);
    p.ResetLine(-1);
    EXPECT_EQ(p.GetBytesPerColumn(), 1);
    p.ResetLine(5);
    p.ResetLine(0);
    EXPECT_EQ(p.GetBytesPerColumn(), 3);

    // Rows wider than the line: only the first capacity / 8 bytes count.
    p.ResetLine(2);
    std::vector<std::uint8_t> rows(8 * 6, 0xFF);
    p.AddRows(rows.data(), 6, 8);
    ASSERT_TRUE(p.WaitLines(1));
    EXPECT_EQ(p.Lines()[0], std::vector<std::uint8_t>(16, 0xFF));
}

TEST(Print2Epson, AFullQueueStopsSendingAndRefusesLinesUntilReset)
{
    RecordingPrinter p(64);
    ASSERT_TRUE(HoldFirstSend(p, 0, 8));
    for (int i = 1; i < 64; ++i)
        QueueMarkedLine(p, i, 8);
    EXPECT_EQ(p.GetFreeLines(), 0);
    QueueMarkedLine(p, 63, 8); // not queued
    p.Release();
    ASSERT_TRUE(p.WaitLines(1));

    p.ResetLine(-1);
    EXPECT_EQ(p.GetFreeLines(), 64);
    QueueMarkedLine(p, 40, 8);
    ASSERT_TRUE(p.WaitLines(2));
    const auto lines = p.Lines();
    EXPECT_EQ(MarkedColumn(lines[0]), 0);
    EXPECT_EQ(MarkedColumn(lines[1]), 40) << "nothing else was sent while the queue counted as full";
}

// A line that finds no slot is dropped whole: it neither overwrites a waiting
// line nor prints under the rows that come after it.
TEST(Print2Epson, ALineFlushedIntoAFullQueueIsDroppedWhole)
{
    RecordingPrinter p(128);
    ASSERT_TRUE(HoldFirstSend(p, 0, 16));
    for (int i = 1; i <= 64; ++i)
        QueueMarkedLine(p, i, 16); // the 65th line has no slot left
    p.Release();
    ASSERT_TRUE(p.WaitLines(64));
    ASSERT_TRUE(WaitForFreeLines(p, 64));
    QueueMarkedLine(p, 100, 16);
    ASSERT_TRUE(p.WaitLines(65));
    const auto lines = p.Lines();
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(MarkedColumns(lines[i]), std::vector<int>{i});
    EXPECT_EQ(MarkedColumns(lines[64]), std::vector<int>{100});
}

TEST(Print2Epson, ResetWhileALineIsBeingSentLeavesAnEmptyQueue)
{
    RecordingPrinter p(32);
    ASSERT_TRUE(HoldFirstSend(p, 1, 4));
    p.ResetLine(-1);
    p.Release();
    ASSERT_TRUE(p.WaitLines(1));
    QueueMarkedLine(p, 2, 4);
    ASSERT_TRUE(p.WaitLines(2));
    EXPECT_TRUE(WaitForFreeLines(p, 64)) << "the reset send must not count against the new queue";
    EXPECT_EQ(MarkedColumn(p.Lines()[1]), 2);
}

// One call brings more lines than the queue holds while the printer is busy:
// the queue takes 64 and drops the rest, and no waiting line is overwritten,
// sent twice or printed over by a dropped one.
TEST(Print2Epson, OneCallThatOverfillsTheQueueKeepsEveryWaitingLine)
{
    constexpr int rowBytes = 16, lines = 70;
    RecordingPrinter p(rowBytes * 8);
    p.ResetLine(2);
    p.Hold();
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(rowBytes) * 8 * lines, 0);
    for (int i = 0; i < lines; ++i)
        rows[static_cast<std::size_t>(i) * 8 * rowBytes + i / 8] = static_cast<std::uint8_t>(0x80 >> (i % 8));
    p.AddRows(rows.data(), rowBytes, 8 * lines);
    ASSERT_TRUE(p.WaitEntered(1));
    p.Release();
    ASSERT_TRUE(p.WaitLines(64));
    // Never 0 from here on, so asking does not mark the queue full.
    ASSERT_TRUE(WaitForFreeLines(p, 64));
    const auto sent = p.Lines();
    ASSERT_EQ(sent.size(), 64u);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(MarkedColumns(sent[i]), std::vector<int>{i});
    QueueMarkedLine(p, 100, rowBytes);
    ASSERT_TRUE(p.WaitLines(65));
    EXPECT_EQ(MarkedColumns(p.Lines()[64]), std::vector<int>{100});
}
