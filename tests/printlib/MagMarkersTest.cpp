/*
 * Draws event markers on a page that records its markers and lines instead of printing them, then
 * compares the recorded positions and text strokes. The fixture lends its vectors to the marker
 * graph, either as plain doubles or as binary text records, and Draw maps their times to heights
 * in the slot. Marks that stand too close are thinned unless all are printed, and labels show a
 * value, a time or the contents of a record. The last test feeds random input to markers and
 * traces alike.
 */
#include "CanvasPages.h"
#include "platform/DataFileIndex.h"
#include "printlib/MagMarkers.h"
#include "printlib/MagSlot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

// Slot 100 mm wide at x 10, 200 mm high at y 50; window 14:00..14:10, 3 s per mm.
struct MarkersFixture : ::testing::Test
{
    void SetUp() override
    {
        // With no legend columns the page records slot output only, so marker counts need no
        // allowance for a legend symbol.
        page.legendColumns = 0;
        std::strcpy(page.startTime, "14:00:00");
        std::strcpy(page.stopTime, "14:10:00");
        ASSERT_TRUE(ParseTimeDate("01/01/00 14:00:00", &start));
        slot.left = 10, slot.right = 110, slot.top = 50, slot.bottom = 250;
        slot.page = &page;
        marks.m_slot = &slot;
        marks.m_position = 4;
    }
    // The first sample lies 30 s into the window, 10 mm below the slot top at y 60. The graph gets
    // plain pointers into the fixture's vectors, which must stay unchanged in size until it has
    // drawn.
    void LendValues(int n, double stepSeconds, double value)
    {
        times.clear();
        values.assign(n, value);
        for (int i = 0; i < n; ++i)
            times.push_back(start + 30 + i * stepSeconds);
        marks.m_dataType = 0, marks.m_sampleSize = 8;
        marks.m_times = times.data(), marks.m_values = values.data(), marks.m_count = n;
    }
    // Records of size bytes: name, zero, count, numbers.
    void AddRecord(const std::string& name, int count, double a, double b, double seconds)
    {
        std::vector<unsigned char> r(recordSize, 0);
        std::memcpy(r.data(), name.data(), std::min(name.size(), r.size()));
        // The numbers follow the name's zero directly, so they are seldom aligned and have to be
        // copied bytewise: for "F1" the count is at byte 3 and the doubles at 7 and 15. They need
        // 20 bytes; a name that leaves less goes in without them.
        const std::size_t at = name.size() + 1;
        if (at + 4 + 16 <= r.size()) {
            std::memcpy(&r[at], &count, 4);
            std::memcpy(&r[at + 4], &a, 8);
            std::memcpy(&r[at + 12], &b, 8);
        }
        records.insert(records.end(), r.begin(), r.end());
        times.push_back(start + seconds);
        marks.m_dataType = 1, marks.m_sampleSize = static_cast<int>(recordSize);
        // Growing the vectors may have moved their storage, so the pointers are lent anew after
        // every record.
        marks.m_times = times.data(), marks.m_values = records.data();
        marks.m_count = static_cast<int>(times.size());
    }
    CRecordingPage page;
    CMagSlot slot;
    CMagMarkers marks;
    double start = 0;
    std::vector<double> times, values;
    std::vector<unsigned char> records;
    std::size_t recordSize = 64;
};

} // namespace

TEST_F(MarkersFixture, SeparationThinsMarksUnlessAllArePrinted)
{
    // The nine marks run from y 60 to 100. With 20 mm as the least distance, those at 60, 80 and
    // 100 remain.
    LendValues(9, 15, 1.0); // 5 mm apart
    marks.Draw();
    ASSERT_EQ(page.markers.size(), 3u);
    EXPECT_DOUBLE_EQ(page.markers[0][1], 60);
    EXPECT_DOUBLE_EQ(page.markers[1][1], 80);
    EXPECT_DOUBLE_EQ(page.markers[2][1], 100);
    EXPECT_DOUBLE_EQ(page.markers[0][0], 14); // slot left + position
    EXPECT_EQ(marks.m_count, 9);              // data kept for the next fetch to replace

    page.markers.clear();
    marks.m_printAll = 1;
    marks.Draw();
    EXPECT_EQ(page.markers.size(), 9u);

    // Outside the window: never drawn.
    page.markers.clear();
    // The second sample comes at 1030 s, past the 600 s window, and is left out even though all
    // marks are printed.
    LendValues(2, 1000, 1.0);
    marks.Draw();
    EXPECT_EQ(page.markers.size(), 1u);
}

TEST(MarkerFormats, DegreesMinutesAndSeconds)
{
    std::string text;
    int d, m;
    double minutes, seconds;
    CMagMarkers::FormatDegMin(12.5, &d, &minutes, &text, 1);
    EXPECT_EQ(text, "12:30.0'");
    EXPECT_EQ(d, 12);
    CMagMarkers::FormatDegMin(-12.5, &d, &minutes, &text, 1);
    EXPECT_EQ(text, "-12:30.0'");
    EXPECT_EQ(d, -12);
    CMagMarkers::FormatDegMinSec(12.5125, &d, &m, &seconds, &text, 2);
    EXPECT_EQ(text, "12:30:45.00\"");
    EXPECT_EQ(m, 30);
    // The whole degrees are 0 and an integer cannot hold a negative zero, so the sign has to be
    // put into the text itself. The rest is 0.5125 * 60 = 30.75 minutes, or 30 minutes and 45
    // seconds.
    CMagMarkers::FormatDegMinSec(-0.5125, &d, &m, &seconds, &text, 2);
    EXPECT_EQ(text, "-0:30:45.00\"");
    // 0.99999 * 60 is 59.9994, which one decimal rounds to 60.0 while the degrees stay at 12.
    CMagMarkers::FormatDegMin(12.99999, nullptr, nullptr, &text, 1);
    EXPECT_EQ(text, "12:60.0'"); // no carry
    CMagMarkers::FormatDegMin(1.5, nullptr, nullptr, &text, 1000); // the dialog allows 1000 digits
    EXPECT_EQ(text, "1:30.00000000000000000'");
}

TEST_F(MarkersFixture, LabelsShowValueOrTime)
{
    LendValues(1, 1, 12.5);
    marks.m_format = CMagMarkers::FORMAT_DEG_MIN;
    marks.m_digits = 1;
    // The units are plain text: a percent sign in them must reach the label as typed and not act
    // as a format.
    std::strcpy(marks.m_units, "%s");
    marks.Draw();
    const double tx0 = 14 + 0.5 + 2;
    EXPECT_TRUE(ContainsStrokes(page.lines, Strokes("12:30.0'%s", tx0, 59, tx0 + 18, 61)));

    page.lines.clear();
    // The graph reads the fixture's own times, so this edit moves the mark: 309 s at 3 s per mm is
    // 103 mm, which gives y 153.
    times[0] = start + 5 * 60 + 9; // 14:05:09
    marks.m_printTime = 1;
    marks.Draw();
    EXPECT_TRUE(ContainsStrokes(page.lines, Strokes("14:05:09", tx0, 152, tx0 + 18, 154)));
}

TEST_F(MarkersFixture, TextMarksDrawFlagsAndSkipBadRecords)
{
    marks.m_printAll = 1;
    marks.m_digits = 1;
    AddRecord("F1", 2, 1.5, 2.5, 30);   // y 60
    AddRecord("F2", 2, 3.0, 4.0, 33);   // y 61: too close for texts
    AddRecord("F3", 3, 0, 0, 90);       // three numbers: not drawn
    AddRecord(std::string(70, 'N'), 2, 0, 0, 120); // no room for the numbers
    marks.Draw();
    ASSERT_EQ(page.markers.size(), 2u);
    const double tx0 = 10 + 4 + 0.5 + 2;
    EXPECT_TRUE(ContainsStrokes(page.lines, Strokes("F1", tx0, 58, tx0 + 18, 60)));
    EXPECT_TRUE(ContainsStrokes(page.lines, Strokes("1.5 2.5", tx0, 60.5, tx0 + 18, 62.1)));
    EXPECT_FALSE(ContainsStrokes(page.lines, Strokes("F2", tx0, 59, tx0 + 18, 61)));
    int across = 0;
    for (const auto& l : page.lines)
        across += l.x1 == 10 && l.x2 == 110 && l.y1 == l.y2;
    // A drawn flag has one line across the whole slot. F2 keeps its mark and line although its
    // texts were left out.
    EXPECT_EQ(across, 2);
}

TEST_F(MarkersFixture, LongNamesAreCutInsideTheirRecord)
{
    recordSize = 200;
    const std::string longName(150, 'A');
    AddRecord(longName, 2, 1, 2, 30);
    marks.Draw();
    ASSERT_EQ(page.markers.size(), 1u);
    const double tx0 = 10 + 4 + 0.5 + 2;
    // The name is cut to 99 characters for printing, yet the numbers are still found behind all
    // 150.
    EXPECT_TRUE(ContainsStrokes(page.lines, Strokes(std::string(99, 'A').c_str(), tx0, 58, tx0 + 18, 60)));

    // A record with no terminating zero is not read past its end.
    page.markers.clear();
    records.assign(200, 'B');
    marks.m_count = 1;
    marks.m_values = records.data();
    marks.Draw();
    EXPECT_TRUE(page.markers.empty());
}

TEST_F(MarkersFixture, LegendShowsSymbolAndSeparationInSeconds)
{
    page.legendColumns = 4;
    std::strcpy(marks.m_name, "ev");
    marks.Draw(); // no data: the legend alone
    double x, y, w, h;
    ASSERT_TRUE(page.GetLegendCell(0, &x, &y, &w, &h));
    ASSERT_EQ(page.markers.size(), 1u);
    EXPECT_DOUBLE_EQ(page.markers[0][0], x + h / 2);
    // The separation is shown as time: 20 mm at 3 s per mm is 60 s.
    EXPECT_TRUE(ContainsStrokes(page.lines, Strokes("sep: 60s", x + h, y + h / 2, x + w, y + h, 1, 1, 0.8)));
    EXPECT_TRUE(ContainsStrokes(page.lines, Strokes("ev", x + h, y, x + w, y + h / 2, 1, 1, 0.8)));
    page.lines.clear();
    // Sets the page back to its first legend cell, so the second drawing lands where the strokes
    // are expected.
    page.legendCounter = 0;
    marks.m_printAll = 1;
    marks.Draw();
    EXPECT_TRUE(ContainsStrokes(page.lines, Strokes("all", x + h, y + h / 2, x + w, y + h, 1, 1, 0.8)));
}

TEST_F(MarkersFixture, CloneCarriesMarkerFields)
{
    marks.m_symbol = 7, marks.m_minSeparation = 3, marks.m_printTime = 1;
    std::strcpy(marks.m_name, "ev");
    std::unique_ptr<CBaseGraph> clone(marks.Clone());
    auto* m = dynamic_cast<CMagMarkers*>(clone.get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->m_symbol, 7);
    EXPECT_EQ(m->m_minSeparation, 3);
    EXPECT_EQ(m->m_printTime, 1);
    EXPECT_STREQ(m->m_name, "ev");
    EXPECT_EQ(m->HasSlotLabel(), 0);
    int symbol = 0;
    EXPECT_EQ(m->GetColors(nullptr, nullptr, nullptr, nullptr, &symbol), 1);
    EXPECT_EQ(symbol, 7);
}

TEST_F(MarkersFixture, RandomRecordsAndValuesNeverReadPastTheirBuffers)
{
    // Flag records come from the host; values may hold any double.
    std::mt19937 rng(56);
    marks.m_printAll = 1;
    for (int round = 0; round < 2000; ++round) {
        const int size = 1 + int(rng() % 48), count = 1 + int(rng() % 8);
        // The buffer holds the records and nothing more, so a read past the last one leaves the
        // allocation, where a memory checker can notice it.
        std::vector<unsigned char> bytes(std::size_t(size) * count);
        // About one byte in four is forced to zero, so that names end at varied places and some
        // records hold no zero at all.
        for (auto& b : bytes)
            b = rng() % 4 ? static_cast<unsigned char>(rng()) : 0;
        std::vector<double> t(count);
        for (double& s : t)
            s = start + double(rng() % 700);
        marks.m_dataType = 1, marks.m_sampleSize = size;
        marks.m_format = int(rng() % 4), marks.m_digits = int(rng() % 2000) - 100;
        marks.m_values = bytes.data(), marks.m_times = t.data(), marks.m_count = count;
        marks.Draw();

        CMagTrace trace;
        trace.m_slot = &slot;
        trace.m_scaleType = int(rng() % 4);
        // Zero, negative, tiny, huge and non-finite values reach the scale, limits and grid
        // interval, so divisions, logarithms and loops over grid lines meet their extremes. The
        // limits may also be equal or reversed.
        const double odd[] = {0, -1, 1e-300, 1e300, NAN, INFINITY, -99999999, 100};
        trace.m_dataScale = odd[rng() % 8];
        trace.m_lowerLimit = odd[rng() % 8], trace.m_upperLimit = odd[rng() % 8];
        trace.m_gridInterval = odd[rng() % 8];
        std::vector<double> v(count);
        for (double& x : v)
            x = odd[rng() % 8];
        trace.m_values = v.data(), trace.m_times = t.data(), trace.m_count = count;
        trace.Draw();
    }
    // No output is compared; getting here without a crash or a hang is the result.
    SUCCEED();
}
