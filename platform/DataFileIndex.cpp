/*
 * Finds date and time stamps in data files, reads the files record by record and builds an index
 * from time to file position. ReadDataRecord is the core: it fills the buffer and a DataRecord
 * that says where the record starts, how long it is and where its stamp lies. DataRecordTime and
 * StripRecordStamp then need that same buffer and record, unchanged since the read.
 * IndexDataFileByTime joins these steps, and FindRecordAtTime searches the result. Times are
 * seconds counted from the start of 1970, taken from the stamp with no time zone applied.
 */
#include "DataFileIndex.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace {

// Leading sign and digits of the part, as atoi reads them; saturates far beyond
// every valid field so that no overflow can make a bad field look valid.
long PartValue(std::string_view s)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        negative = s[i++] == '-';
    long v = 0;
    // The cap is applied at each digit, so the product stays near 1,000,000,000 at most and fits a
    // 32-bit long.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        v = std::min(v * 10 + (s[i] - '0'), 100000000L);
    return negative ? -v : v;
}

// Splits at the separator: the part before it and the rest after it (empty when
// the separator is missing, which makes the missing parts 0).
std::string_view TakePart(std::string_view& s, char separator)
{
    const std::size_t at = s.find(separator);
    std::string_view part = s.substr(0, at);
    s = at == std::string_view::npos ? std::string_view() : s.substr(at + 1);
    return part;
}

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Leaves p behind the word, so repeated calls walk through the text; at its end the word is empty.
std::string_view NextWord(const char*& p)
{
    while (*p && IsBlank(*p))
        ++p;
    const char* start = p;
    while (*p && !IsBlank(*p))
        ++p;
    return {start, static_cast<std::size_t>(p - start)};
}

// Exact for 1970 to 2049, the years ParseTimeDate accepts, because 2000 was a leap year.
bool IsLeapYear(long year) { return year % 4 == 0; }

// Entry m - 1 holds the days before month m, and the last entry is the length of the year. The
// second row is for leap years.
const int CUMULATIVE_DAYS[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

} // namespace

// Looks only at the last colon and the last slash, each of which needs its twin three characters
// earlier, as in 12:34:56 and 01/02/03. The digits are not checked, so ParseTimeDate may still
// refuse the text.
int HasDateTime(const char* text)
{
    if (!text)
        return 0;
    const char* c = std::strrchr(text, ':');
    const char* d = std::strrchr(text, '/');
    if (!c || !d || c - text < 3 || d - text < 3)
        return 0;
    return c[-3] == ':' && d[-3] == '/' ? 1 : 0;
}

int StripTimeStamp(char* text)
{
    if (!HasDateTime(text))
        return 0;
    char* d = std::strrchr(text, '/');
    // The last slash stands five characters into the date, so d - 6 is the character before it. In
    // "abc 01/02/03 04:05:06" that is the blank, and "abc" with a line end remains. A date at the
    // very start has no such character and the text is left alone.
    if (d - text < 6)
        return 0;
    d[-6] = '\r';
    d[-5] = '\n';
    d[-4] = '\0';
    return 1;
}

int ParseTimeDate(const char* text, double* seconds)
{
    if (!text || !seconds)
        return 0;
    const char* d = std::strrchr(text, '/');
    if (!d || d - text < 5 || d[-3] != '/')
        return 0;
    const char* p = d - 5;
    std::string_view date = NextWord(p);
    std::string_view clock = NextWord(p);
    if (date.empty() || clock.empty())
        return 0;

    // The calls must stay in this order, since each one removes its part from the front. A clock
    // of 12:34 leaves the later parts empty and gives 0 for them.
    const long month = PartValue(TakePart(date, '/'));
    const long day = PartValue(TakePart(date, '/'));
    const long twoDigitYear = PartValue(date);
    const long hour = PartValue(TakePart(clock, ':'));
    const long minute = PartValue(TakePart(clock, ':'));
    const long second = PartValue(TakePart(clock, '.'));
    const long millis = PartValue(clock);

    // Only two-digit years: longer ones would leave the window in which the
    // leap rule below is exact.
    if (twoDigitYear < 0 || twoDigitYear > 99)
        return 0;
    // 70 to 99 become 1970 to 1999 and 00 to 49 become 2000 to 2049; 50 to 69 fall before 1970 and
    // are refused next.
    const long year = twoDigitYear < 50 ? 2000 + twoDigitYear : 1900 + twoDigitYear;
    if (year < 1970)
        return 0;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59 || millis < 0 || millis > 999)
        return 0;

    // For 01/01/00 this is 365 * 30 plus 7 leap days, or 10957 days. The month comes from the
    // ordinary row, and a leap day of the same year is added only after February.
    long days = 365 * (year - 1970);
    for (long y = 1970; y < year; ++y)
        days += IsLeapYear(y) ? 1 : 0;
    days += CUMULATIVE_DAYS[0][month - 1];
    if (month > 2 && IsLeapYear(year))
        days += 1;
    days += day - 1;
    *seconds = 86400.0 * static_cast<double>(days) + 3600.0 * hour + 60.0 * minute + second + millis / 1000.0;
    return 1;
}

// Each target needs room for 9 bytes, eight characters and the zero. Fractions of a second are
// dropped.
void FormatTimeDate(double seconds, char* timeText, char* dateText)
{
    const auto t = static_cast<std::uint32_t>(static_cast<std::int64_t>(seconds));
    char text[40];
    std::snprintf(text, sizeof text, "%2.2d:%2.2d:%2.2d", static_cast<int>(t / 3600 % 24),
                  static_cast<int>(t / 60 % 60), static_cast<int>(t % 60));
    std::memcpy(timeText, text, 9);
    std::uint32_t days = t / 86400;
    int y = 70;
    for (;;) {
        const std::uint32_t length = y % 4 == 0 ? 366 : 365;
        if (days < length)
            break;
        days -= length;
        // Year 99 is followed by 0, which stands for 2000 and counts as a leap year.
        y = (y + 1) % 100;
    }
    const int* table = CUMULATIVE_DAYS[y % 4 == 0 ? 1 : 0];
    int month = 1;
    // Day 31, counted from 0, is not below table[1] = 31 but is below 59, so the month is 2 and
    // the day 31 - 31 + 1 = 1.
    while (month < 12 && static_cast<std::uint32_t>(table[month]) <= days)
        ++month;
    const int day = static_cast<int>(days) - table[month - 1] + 1;
    std::snprintf(text, sizeof text, "%2.2d/%2.2d/%2.2d", month, day, y);
    std::memcpy(dateText, text, 9);
}

// A 9 in the shape matches any digit and other characters match themselves. The caller must
// provide RECORD_STAMP_BYTES readable bytes.
bool IsRecordStamp(const char* p)
{
    static constexpr char shape[] = " 99/99/99 99:99:99.999\r\n";
    static_assert(sizeof shape - 1 == RECORD_STAMP_BYTES);
    for (int i = 0; i < RECORD_STAMP_BYTES; ++i)
        if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(p[i])) : p[i] != shape[i])
            return false;
    return true;
}

// The buffer needs DATA_LINE_READ + 1 bytes, the last for the closing zero. In the stamp-ended
// layout a record may hold line feeds: with one at byte 40 of 100, 40 bytes are kept, 60 are
// added, and the record has length 100 and stampAt 76.
bool ReadDataRecord(std::FILE* file, char* buffer, DataRecord& record, DataRecordLayout layout)
{
    if (!file || !buffer)
        return false;
    // Bytes of earlier pieces without a stamp, kept for the record whose stamp
    // follows (stamp-ended records only).
    int kept = 0;
    std::int64_t start = 0;
    // getc_unlocked requires the stream lock to be held, so each return below has to release it.
    flockfile(file);
    for (;;) {
        const std::int64_t pieceStart = ftello(file);
        if (kept == 0)
            start = pieceStart;
        // One piece: up to and including a line feed, at most one read.
        int at = kept;
        int n = 0;
        bool lineFeed = false;
        int c = 0;
        while (n < DATA_LINE_READ && (c = getc_unlocked(file)) != EOF) {
            if (at == DATA_LINE_READ) {
                // Kept pieces and this one make more than one read: the record begins here.
                std::memmove(buffer, buffer + kept, static_cast<std::size_t>(n));
                at = n;
                kept = 0;
                start = pieceStart;
            }
            buffer[at++] = static_cast<char>(c);
            ++n;
            if (c == '\n') {
                lineFeed = true;
                break;
            }
        }
        // At the end of the file, kept bytes that no stamp followed are dropped and not reported
        // as a record.
        if (n == 0) {
            funlockfile(file);
            return false;
        }
        buffer[at] = '\0';
        const char* piece = buffer + kept;
        if (lineFeed && at >= RECORD_STAMP_BYTES && IsRecordStamp(buffer + at - RECORD_STAMP_BYTES)) {
            record.offset = start;
            record.length = at;
            record.stampAt = at - RECORD_STAMP_BYTES;
            funlockfile(file);
            return true;
        }
        // A text line's stamp may stand before its end, and a zero byte ends the text.
        if (HasDateTime(piece)) {
            // Only this piece is the record, so it moves to the front together with its closing
            // zero.
            if (kept > 0)
                std::memmove(buffer, piece, static_cast<std::size_t>(n) + 1);
            record.offset = pieceStart;
            record.length = n;
            // Tells DataRecordTime and StripRecordStamp to search the text for the stamp.
            record.stampAt = -1;
            funlockfile(file);
            return true;
        }
        kept = layout == DATA_RECORDS_STAMP_ENDED ? at : 0;
    }
}

bool ReadDataRecordAt(std::FILE* file, std::int64_t offset, char* buffer, DataRecord& record,
                      DataRecordLayout layout)
{
    if (!file || !buffer || fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0)
        return false;
    return ReadDataRecord(file, buffer, record, layout);
}

bool DataRecordTime(const char* buffer, const DataRecord& record, double* seconds)
{
    if (!buffer)
        return false;
    // Starting at the stamp matters when the data before it holds a zero byte, which would end a
    // search from the front too early.
    return ParseTimeDate(record.stampAt >= 0 ? buffer + record.stampAt : buffer, seconds) == 1;
}

// Returns the new length including the line end; a stampAt of 76 gives 78. Without a stamp to
// remove, the text and its length stay as they were.
int StripRecordStamp(char* buffer, const DataRecord& record)
{
    if (!buffer)
        return 0;
    if (record.stampAt < 0)
        return StripTimeStamp(buffer) ? static_cast<int>(std::strlen(buffer)) : record.length;
    buffer[record.stampAt] = '\r';
    buffer[record.stampAt + 1] = '\n';
    buffer[record.stampAt + 2] = '\0';
    return record.stampAt + 2;
}

// Gives -1 without a file and 0 when cancelled, and leaves an open file at its start in both other
// outcomes.
int CountDatedLines(std::FILE* file, const CancelCheck& cancelled, DataRecordLayout layout)
{
    if (!file)
        return -1;
    std::rewind(file);
    char buffer[DATA_LINE_BUFFER];
    DataRecord record;
    int count = 0;
    while (ReadDataRecord(file, buffer, record, layout)) {
        if (cancelled && cancelled()) {
            std::rewind(file);
            return 0;
        }
        ++count;
    }
    std::rewind(file);
    return count;
}

// Starts at the file's current position, so the caller must rewind for a full index. Records with
// an unreadable time or refused by the filter use no slot, and the result is the number of slots
// filled.
int IndexDataFileByTime(std::FILE* file, CDataFileString* index, int capacity, const IndexLineFilter& accept,
                        DataRecordLayout layout)
{
    if (!file || !index)
        return 0;
    char buffer[DATA_LINE_BUFFER];
    DataRecord record;
    int n = 0;
    while (n < capacity && ReadDataRecord(file, buffer, record, layout)) {
        double seconds = 0.0;
        if (!DataRecordTime(buffer, record, &seconds))
            continue;
        if (accept && !accept(buffer, record.length, seconds))
            continue;
        index[n].SetTime(seconds);
        index[n].SetPosition(file, record.offset);
        ++n;
    }
    return n;
}

int FindTimedRecord(int n, int newest, bool wrapped, const std::function<double(int)>& timeAt, double t)
{
    if (n <= 0 || newest < 0 || newest >= n)
        return -1;
    // With the newest record known to reach t, the scan below can fall back on it.
    if (timeAt(newest) < t)
        return -1;
    // Scans from the oldest record towards the newest. For n = 5 and newest = 1 in a wrapped ring
    // it tries 2, 3, 4 and 0, and then returns 1 untested.
    const int start = wrapped ? (newest + 1) % n : 0;
    const int end = wrapped ? newest : std::min(newest + 1, n - 1);
    for (int i = start; i != end; i = (i + 1) % n)
        if (timeAt(i) >= t)
            return i;
    return newest;
}

int FindRecordAtTime(const CDataFileString* index, int n, double t)
{
    if (!index)
        return -1;
    // The index is passed as an unwrapped ring whose last entry is the newest, so its times should
    // be in ascending order.
    return FindTimedRecord(n, n - 1, false, [index](int i) { return index[i].GetTime(); }, t);
}
