/*
 * Checks how time stamps at the end of data lines are read, removed and searched, and how a file
 * of stamped records is turned into an index of times and offsets. The indexing tests follow one
 * path: count the records to size the array, fill it, then in some tests read each record back
 * from its offset and strip its stamp. Records either end at a line feed or run on to their stamp,
 * and counting, indexing and reading must be given the same choice. The last test damages files at
 * random with a fixed seed and checks that the results still agree with each other.
 */
#include "platform/DataFileIndex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

// Seconds of a UTC calendar time: the stamps' own reckoning.
double CalendarSeconds(int year, int month, int day, int h, int m, int s)
{
    // struct tm counts years from 1900 and months from zero. timegm takes the fields as UTC, so
    // the results do not depend on the machine's time zone, and it carries surplus days over into
    // the next month.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    return static_cast<double>(timegm(&tm));
}

// A file in memory-backed storage holding the given bytes, rewound.
std::FILE* FileWith(const std::string& bytes)
{
    // The C library deletes a temporary file once it is closed, so callers just need fclose. The
    // rewind also separates writing from reading, which C requires on a stream used for both.
    std::FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

} // namespace

TEST(ParseTimeDate, ReadsTheStampAtTheEndOfTheLine)
{
    struct Case
    {
        const char* line;
        double expected; // < 0: refused
    };
    // Two-digit years fall into a window: 70 reads as 1970, 99 as 1999, 24 as 2024 and 49 as 2049,
    // while 55 and 69 are refused. Day numbers are limited to 1 to 31 whatever the month, so 31
    // February 2024 carries over to 2 March.
    const Case cases[] = {
        {"12.5 3 01/15/24 12:34:56.789\r\n", CalendarSeconds(2024, 1, 15, 12, 34, 56) + 0.789},
        {"x 01/15/70 00:00:01.000", CalendarSeconds(1970, 1, 15, 0, 0, 1)},
        {"x 12/31/49 23:59:59.999", CalendarSeconds(2049, 12, 31, 23, 59, 59) + 0.999},
        {"x 01/01/99 00:00:00.000", CalendarSeconds(1999, 1, 1, 0, 0, 0)},
        {"x 02/29/24 06:00:00.000", CalendarSeconds(2024, 2, 29, 6, 0, 0)},
        {"x 02/31/24 06:00:00.000", CalendarSeconds(2024, 3, 2, 6, 0, 0)}, // day not checked against the month
        // a device date inside the line: the stamp at the end counts
        {"$GPZDA 03/04/21 10:00:00 05/06/22 07:08:09.010", CalendarSeconds(2022, 5, 6, 7, 8, 9) + 0.010},
        {"x 01/15/55 12:00:00.000", -1}, // 1955 is before 1970
        {"x 01/15/69 12:00:00.000", -1},
        {"x 00/15/24 12:00:00.000", -1},
        {"x 13/15/24 12:00:00.000", -1},
        {"x 01/00/24 12:00:00.000", -1},
        {"x 01/32/24 12:00:00.000", -1},
        {"x 01/15/24 24:00:00.000", -1},
        {"x 01/15/24 12:60:00.000", -1},
        {"x 01/15/24 12:00:60.000", -1},
        {"x 01/15/24 12:00:00.1000", -1},
        {"x 01/15/24 -1:00:00.000", -1},
        {"x 01/15/2024 12:00:00.000", -1}, // not a two-digit year
        {"x 01/15/99999999999999999999 12:00:00.000", -1},
        {"x 01/15/24", -1},   // no time word
        {"/5/24 1:2:3.4", -1}, // the date does not fit before the last '/'
        {"no stamp", -1},
    };
    for (const Case& c : cases) {
        // A start value that no stamp can give shows whether a refused line wrote to the output.
        double seconds = -12345.0;
        const int ok = ParseTimeDate(c.line, &seconds);
        if (c.expected < 0) {
            EXPECT_EQ(ok, 0) << c.line;
            EXPECT_EQ(seconds, -12345.0) << c.line; // output untouched
        } else {
            EXPECT_EQ(ok, 1) << c.line;
            EXPECT_NEAR(seconds, c.expected, 1e-6) << c.line;
        }
    }
}

TEST(ParseTimeDate, ReadsBackEveryTextFormatTimeDateWrites)
{
    const double from = CalendarSeconds(1970, 1, 1, 0, 0, 0);
    const double to = CalendarSeconds(2049, 12, 31, 23, 59, 59);
    // The fixed seed gives the same times on each run, so a failing stamp can be reproduced.
    std::mt19937_64 rng(7);
    std::vector<double> times = {from, to, CalendarSeconds(2000, 2, 29, 12, 0, 0), CalendarSeconds(2024, 12, 31, 0, 0, 0)};
    // Times are cut to whole seconds because the formatted text has no fraction. That is what
    // allows the exact comparison further down.
    for (int i = 0; i < 5000; ++i)
        times.push_back(std::floor(from + (to - from) * std::generate_canonical<double, 53>(rng)));
    for (double t : times) {
        // Nine characters hold the eight of a time such as 12:34:56, or of a date, and the
        // terminating zero.
        char time[9], date[9];
        FormatTimeDate(t, time, date);
        const std::string stamp = std::string(date) + " " + time;
        double back = 0;
        ASSERT_EQ(ParseTimeDate(stamp.c_str(), &back), 1) << stamp;
        ASSERT_EQ(back, t) << stamp;
    }
}

TEST(TimeStampText, DetectsAndStripsTheStamp)
{
    char line[] = "12.5 7 01/15/24 12:34:56.789\r\n";
    EXPECT_EQ(HasDateTime(line), 1);
    // Stripping works in place. It also takes the blank before the date but puts the line end
    // back, so the rest reads like a line that never had a stamp.
    EXPECT_EQ(StripTimeStamp(line), 1);
    EXPECT_STREQ(line, "12.5 7\r\n");

    char plain[] = "12.5 7 no stamp: here\r\n";
    EXPECT_EQ(HasDateTime(plain), 0);
    EXPECT_EQ(StripTimeStamp(plain), 0);
    EXPECT_STREQ(plain, "12.5 7 no stamp: here\r\n");
    // Both separators are present here, but the text is far too short to hold a date and a time.
    EXPECT_EQ(HasDateTime(":/"), 0);
    EXPECT_EQ(HasDateTime(""), 0);
}

TEST(FindRecordAtTime, FirstElementNotEarlierThanTheTime)
{
    // The times must already be in rising order for the search to work; equal neighbours are
    // allowed.
    CDataFileString index[5];
    const double times[5] = {10, 20, 20, 20, 30};
    for (int i = 0; i < 5; ++i)
        index[i].SetTime(times[i]);
    EXPECT_EQ(FindRecordAtTime(index, 5, 5), 0);   // before the first
    EXPECT_EQ(FindRecordAtTime(index, 5, 10), 0);
    EXPECT_EQ(FindRecordAtTime(index, 5, 15), 1);
    EXPECT_EQ(FindRecordAtTime(index, 5, 20), 1);  // the first of equal times
    EXPECT_EQ(FindRecordAtTime(index, 5, 25), 4);
    EXPECT_EQ(FindRecordAtTime(index, 5, 30), 4);
    EXPECT_EQ(FindRecordAtTime(index, 5, 31), -1); // after the last
    EXPECT_EQ(FindRecordAtTime(index, 1, 5), 0);
    EXPECT_EQ(FindRecordAtTime(index, 0, 5), -1);

    // a wrapped ring: newest at 1, oldest at 2
    const double ring[4] = {50, 60, 20, 30};
    // From oldest to newest the slots run 2, 3, 0, 1 with the times 20, 30, 50, 60. The result is
    // a slot number and not a rank: for 40 the first time not earlier is 50, in slot 0.
    auto at = [&](int i) { return ring[i]; };
    EXPECT_EQ(FindTimedRecord(4, 1, true, at, 10), 2);
    EXPECT_EQ(FindTimedRecord(4, 1, true, at, 40), 0);
    EXPECT_EQ(FindTimedRecord(4, 1, true, at, 55), 1);
    EXPECT_EQ(FindTimedRecord(4, 1, true, at, 61), -1);
}

TEST(DataFileIndex, IndexesStampedLinesWithTheirOffsets)
{
    const std::string text = "header without stamp\r\n"
                             "1 2 01/15/24 12:00:00.000\r\n"
                             "bad 01/15/55 12:00:01.000\r\n" // stamp that does not parse
                             "3 4 01/15/24 12:00:02.500\r\n"
                             "5 6 01/15/24 12:00:03.000"; // last line without its end still counts
    std::FILE* f = FileWith(text);
    // Counting looks for the form of a stamp and not for a valid date, so the 1955 line is
    // included. The count is thus an upper limit for the index, which drops that line and holds
    // three. The position is put back to the start, ready for the indexing pass.
    EXPECT_EQ(CountDatedLines(f), 4);
    EXPECT_EQ(std::ftell(f), 0);

    CDataFileString index[4];
    const int n = IndexDataFileByTime(f, index, 4);
    ASSERT_EQ(n, 3);
    const double base = CalendarSeconds(2024, 1, 15, 12, 0, 0);
    EXPECT_EQ(index[0].GetTime(), base);
    EXPECT_EQ(index[1].GetTime(), base + 2.5);
    EXPECT_EQ(index[2].GetTime(), base + 3);
    // Offsets point at the first byte of the line, with the skipped header and the refused line
    // still counted in.
    EXPECT_EQ(index[1].GetOffset(), static_cast<std::int64_t>(text.find("3 4")));
    EXPECT_EQ(index[1].GetFile(), f);

    // a filter takes lines out
    std::rewind(f);
    // The filter is handed the line and keeps it by returning true. Turning away the line that
    // starts with 3 leaves two of the three.
    const int odd = IndexDataFileByTime(f, index, 4, [](const char* line, int, double) { return line[0] != '3'; });
    EXPECT_EQ(odd, 2);
    std::fclose(f);
}

TEST(DataFileIndex, StopsAtTheCapacityOfAFileThatGrewAfterCounting)
{
    std::FILE* f = FileWith("1 01/15/24 12:00:00.000\r\n2 01/15/24 12:00:01.000\r\n");
    const int counted = CountDatedLines(f);
    ASSERT_EQ(counted, 2);
    // A file being both read and written needs a positioning call when it changes from one to the
    // other.
    std::fseek(f, 0, SEEK_END);
    std::fputs("3 01/15/24 12:00:02.000\r\n4 01/15/24 12:00:03.000\r\n", f); // still being written
    std::rewind(f);
    // One element more than the capacity passed on. Its time of -7 would be overwritten if
    // indexing went on to the third line.
    std::vector<CDataFileString> index(counted + 1);
    index[counted].SetTime(-7); // guard element past the capacity
    EXPECT_EQ(IndexDataFileByTime(f, index.data(), counted), counted);
    EXPECT_EQ(index[counted].GetTime(), -7);
    std::fclose(f);
}

TEST(DataFileIndex, EmptyFileCancelAndLongLines)
{
    std::FILE* empty = FileWith("");
    CDataFileString index[1];
    EXPECT_EQ(CountDatedLines(empty), 0);
    EXPECT_EQ(IndexDataFileByTime(empty, index, 1), 0);
    std::fclose(empty);
    // A missing file gives -1, which keeps it apart from an empty one, where the count is 0.
    EXPECT_EQ(CountDatedLines(nullptr), -1);

    std::FILE* f = FileWith("1 01/15/24 12:00:00.000\r\n");
    // The callback asks whether to stop. Answering true at once gives a count of 0 although the
    // file has a stamped line.
    EXPECT_EQ(CountDatedLines(f, [] { return true; }), 0);
    std::fclose(f);

    // A line longer than one read is read in pieces; only the piece with the stamp counts.
    std::FILE* lng = FileWith(std::string(9000, '7') + " 01/15/24 12:00:00.000\r\n");
    EXPECT_EQ(CountDatedLines(lng), 1);
    std::fclose(lng);
}

// Records of a binary device, each its own bytes and the stamp the writer
// puts after them: line feeds, carriage returns, blanks and zero bytes of the
// record's own do not end it; only its stamp does.
TEST(DataFileIndex, ABinaryRecordRunsAcrossItsOwnLineFeedsUpToItsStamp)
{
    using namespace std::string_literals;
    struct Case
    {
        const char* what;
        std::string raw; // the device's record
        bool indexed;    // false: a piece without a stamp, before the record that follows
    };
    // A row's position matters, because it becomes the seconds of the stamp written after it. The
    // last two rows belong together: a line of junk without a stamp, then a line that brings its
    // own stamp with more text behind it.
    const std::vector<Case> cases = {
        {"line feed, carriage return, blank and zero bytes", "UU\0\n\r \x7f\0\x01\n\0"s, true},
        {"a pair that reads as a line end, then text", "UU\x05\r\nAB 01/1\r\n\0\x09"s, true},
        {"a line feed just before the stamp", "UU\x11\x12\n"s, true},
        {"a line feed first", "\nUU\0\0"s, true},
        {"a record of the longest mode", [] {
             std::string r(2112, '\0');
             r[0] = r[1] = 'U';
             for (std::size_t i = 2; i < r.size(); ++i)
                 r[i] = static_cast<char>(i * 7);
             return r;
         }(),
         true},
        {"a piece beyond one read", std::string(3000, 'a') + "\n", false},
        {"pieces up to one read", std::string(3000, 'b') + "\n\x01", true},
        {"text whose stamp stands before its end", "junk\n", false},
        {"", "1 2 01/15/24 12:00:07.000 tail", true},
    };
    const double base = CalendarSeconds(2024, 1, 15, 12, 0, 0);
    std::string bytes;
    std::vector<std::int64_t> starts;
    std::vector<std::string> fed;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // Pieces without a stamp go into the file but get no start and no expected text. The next
        // record must begin after them and not swallow them.
        if (!c.indexed) {
            bytes += c.raw; // without a stamp of its own
            continue;
        }
        starts.push_back(static_cast<std::int64_t>(bytes.size()));
        // This row already holds a stamp, so just a line end is added. Stripping takes away the
        // stamp and the text behind it, which leaves "1 2" and the line end.
        if (c.raw.find(" 01/15/24") != std::string::npos) {
            bytes += c.raw + "\r\n";
            fed.push_back("1 2\r\n");
            continue;
        }
        // The row number is the last digit of the seconds, so row 4 is stamped 12:00:04.500. The
        // leading 0 is fixed, which limits the table to ten rows.
        bytes += c.raw + " 01/15/24 12:00:0" + std::to_string(i) + ".500\r\n";
        fed.push_back(c.raw + "\r\n");
    }

    std::FILE* f = FileWith(bytes);
    const int n = CountDatedLines(f, {}, DATA_RECORDS_STAMP_ENDED);
    // Nine rows less the two pieces without a stamp make seven.
    ASSERT_EQ(n, 7);
    std::vector<CDataFileString> index(n);
    ASSERT_EQ(IndexDataFileByTime(f, index.data(), n, {}, DATA_RECORDS_STAMP_ENDED), n);
    char buffer[DATA_LINE_BUFFER];
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(index[i].GetOffset(), starts[static_cast<std::size_t>(i)]);
        DataRecord record;
        ASSERT_TRUE(ReadDataRecordAt(f, index[i].GetOffset(), buffer, record, DATA_RECORDS_STAMP_ENDED));
        // The records hold zero bytes of their own, so the returned length has to be used to build
        // the text; a plain C string would end too early.
        const int length = StripRecordStamp(buffer, record);
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), fed[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(index[0].GetTime(), base + 0.5);
    // Element 4 is still row 4, since the first skipped piece is row 5. The last element is row 8,
    // whose own stamp says second 7.
    EXPECT_EQ(index[4].GetTime(), base + 4.5);
    EXPECT_EQ(index[6].GetTime(), base + 7);
    std::fclose(f);

    // A device whose lines end at a line feed records one line a record, as
    // ever; a zero byte of its own no longer hides its stamp.
    std::FILE* lines = FileWith("A\0B 01/15/24 12:00:00.000\r\n"s + "junk\r\n" + "C 01/15/24 12:00:01.000\r\n");
    CDataFileString two[2];
    ASSERT_EQ(CountDatedLines(lines), 2);
    ASSERT_EQ(IndexDataFileByTime(lines, two, 2), 2);
    EXPECT_EQ(two[0].GetOffset(), 0);
    // The first line is 3 + 1 + 21 + 2 = 27 bytes and the junk line is 6, so the third line starts
    // at 33.
    EXPECT_EQ(two[1].GetOffset(), 33);
    std::fclose(lines);
}

TEST(DataFileIndex, SurvivesMutatedFiles)
{
    using namespace std::string_literals;
    // The sample mixes two plain lines with a binary record that contains line feeds, a slash and
    // 300 more line feeds before its stamp, so damage can hit many kinds of boundary.
    const std::string good = "1.5 2 01/15/24 12:00:00.000\r\n2.5 3 01/15/24 12:00:01.250\r\n" +
                             "UU\0\n\r 9/1\n"s + std::string(300, '\n') + " 01/15/24 12:00:02.500\r\n";
    std::mt19937 rng(19);
    for (int round = 0; round < 800; ++round) {
        // Odd rounds treat the bytes as records that end at their stamp and even rounds as lines.
        // The same layout goes to all the calls below.
        const auto layout = round % 2 ? DATA_RECORDS_STAMP_ENDED : DATA_RECORDS_LINES;
        std::string bytes = good + good;
        // One round in fifty gets a run of 5000 to 8999 equal characters, either line feeds or
        // letters, to press on the limit of a single read.
        if (round % 50 == 7)
            bytes.insert(rng() % bytes.size(), std::string(5000 + rng() % 4000, rng() % 2 ? '\n' : 'x'));
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = rng() % bytes.size();
            switch (rng() % 3) {
            case 0: bytes[at] = static_cast<char>(rng()); break;
            case 1: bytes.erase(at, 1 + rng() % 4); break;
            // The inserted character is one of the eight that stamps, separators and line ends are
            // made of, the zero byte included, because those are the likeliest to confuse the
            // search.
            default: bytes.insert(at, 1, "/:. \n0\r\0"[rng() % 8]); break;
            }
            // An erase may take the last byte. The next edit takes a remainder by the size, so the
            // text must not stay empty.
            if (bytes.empty())
                bytes = "/";
        }
        std::FILE* f = FileWith(bytes);
        const int n = CountDatedLines(f, {}, layout);
        ASSERT_GE(n, 0);
        // At least one element is made, so the array is not empty when nothing was counted. The
        // capacity passed on is still n.
        std::vector<CDataFileString> index(n > 0 ? n : 1);
        const int filled = IndexDataFileByTime(f, index.data(), n, {}, layout);
        // Damaged stamps may be counted and then fail to parse, so fewer entries than counted is
        // fine but more never is.
        ASSERT_LE(filled, n);
        // Each record reads back alone from its offset, in file order, whole.
        char buffer[DATA_LINE_BUFFER];
        for (int i = 0; i < filled; ++i) {
            DataRecord record;
            ASSERT_TRUE(ReadDataRecordAt(f, index[i].GetOffset(), buffer, record, layout));
            ASSERT_EQ(record.offset, index[i].GetOffset());
            ASSERT_LE(record.length, DATA_LINE_READ);
            if (i + 1 < filled) {
                // A record may end exactly where the next begins but must not reach into it.
                ASSERT_LE(record.offset + record.length, index[i + 1].GetOffset());
            }
            double t = 0;
            // The time is read from the buffer before the stamp is stripped from it; in the other
            // order there would be no stamp left to read.
            ASSERT_TRUE(DataRecordTime(buffer, record, &t));
            ASSERT_EQ(t, index[i].GetTime());
            ASSERT_LE(StripRecordStamp(buffer, record), record.length);
        }
        std::fclose(f);
    }
}
