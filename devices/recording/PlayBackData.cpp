/*
 * Merges the stamped records of several recorded device files into one table in the order they
 * were written, lays the lines of a line-number file over it, and feeds the records to the
 * devices' mailboxes. The order of calls is Allocate, AddFile, SortRecords, then LoadLines, which
 * places and sorts the table once more with the line file's help. Play, Prime and Reinterpolate
 * then walk a range of the table. An entry holds no text but a file handle and an offset: a run
 * reads the record again as it comes to it, so the files stay open until CloseFileEntry or Clear.
 * A run on another thread is steered through the stop flag and signal, the atomics and the small
 * locks; the table itself has no lock and must not change while a run goes on.
 */
#include "PlayBackData.h"

#include "instruments/timing/TimeSource.h"
#include "instruments/gps/Gps.h"
#include "platform/DataFileIndex.h"
#include "platform/Format.h"
#include "platform/MailboxTable.h"
#include "platform/NumberText.h"
#include "platform/Trace.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>
#include <thread>
#include <tuple>

namespace {

// The range from '\t' to '\r' takes in tab, newline, vertical tab, form feed and carriage return.
// Unlike isspace this depends on no locale and takes negative chars.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The next blank-separated word of the text (empty at its end).
std::string_view NextWord(std::string_view& text)
{
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    std::size_t j = i;
    while (j < text.size() && !IsBlank(text[j]))
        ++j;
    // At the text's end i and j both equal its size, which substr accepts and answers with an
    // empty word. The blank after the word stays in the text and is skipped by the next call.
    std::string_view word = text.substr(i, j - i);
    text.remove_prefix(j);
    return word;
}

// Leading sign and digits as %d reads them; false when there are none.
bool ParseIntWord(std::string_view word, int& value)
{
    // Reading ends at the first non-digit: "12abc" gives 12. A lone "-" or "+x" gives false and
    // leaves value as it was.
    std::size_t i = 0;
    bool negative = false;
    if (i < word.size() && (word[i] == '-' || word[i] == '+'))
        negative = word[i++] == '-';
    if (i >= word.size() || word[i] < '0' || word[i] > '9')
        return false;
    long long v = 0;
    // Clamped at each digit, so v cannot overflow however long the word is: 99999999999 reads as
    // 2147483647, with a minus sign as -2147483647.
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i)
        v = std::min(v * 10 + (word[i] - '0'), 2147483647LL);
    value = static_cast<int>(negative ? -v : v);
    return true;
}

// The order of the table: slot, then sub, then order within it. No two records share both
// fileIndex and ordinal, so the last two keys leave no ties and the unstable std::sort still has
// one possible result. MapLinesToRecords searches by the first three keys and must be changed
// along with them.
bool RecordBefore(const PlaybackRecord& a, const PlaybackRecord& b)
{
    if (a.slot != b.slot)
        return a.slot < b.slot;
    if (a.sub != b.sub)
        return a.sub < b.sub;
    if (a.order != b.order)
        return a.order < b.order;
    // Equal stamps keep each file's own order, so no device sees its lines reversed.
    if (a.fileIndex != b.fileIndex)
        return a.fileIndex < b.fileIndex;
    return a.ordinal < b.ordinal;
}

// Records are sorted and merged in runs of this size, asking for a cancel in between.
constexpr std::size_t SORT_RUN = 1 << 15;

// Replaces a record's sort keys and leaves its time, the stamp as read, alone. The table is out of
// order after this until SortTable has run.
void Take(PlaybackRecord& r, const RecordPlace& place)
{
    r.instant = place.instant;
    r.slot = place.slot;
    r.sub = place.sub;
    r.order = place.order;
    r.outside = place.outside;
}

} // namespace

namespace {

// One stamped record of a line-number file.
struct LineRecord
{
    signed char kind; // 1 START, -1 STOP, 0 neither
    int number;
    // The layback is 0 when the record names none; the time is the stamp as parsed, before any
    // placing.
    double layback, time;
};

// Lines without a readable stamp are left out, so an index counts stamped records, not lines of
// the file. Times, kinds and places are matched by that index later. A file that opens but holds
// no stamped record gives true and an empty list; false means it did not open.
bool ReadLineRecords(const std::string& path, std::vector<LineRecord>& records)
{
    records.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    char buffer[DATA_LINE_BUFFER];
    // A line longer than DATA_LINE_READ characters comes in pieces, and a later piece counts as a
    // record just when it has a date and time of its own.
    while (std::fgets(buffer, DATA_LINE_READ + 1, file)) {
        double t = 0.0;
        if (!HasDateTime(buffer) || !ParseTimeDate(buffer, &t))
            continue;
        std::string_view rest(buffer);
        const std::string_view kind = NextWord(rest);
        NextWord(rest); // "LINE"
        int number = 0;
        if (!ParseIntWord(NextWord(rest), number))
            number = 0;
        const std::string_view next = NextWord(rest);
        double layback = 0.0;
        if (next.find('/') == std::string_view::npos) {
            layback = AtofC(next);
            // Written as a negation so that NaN, which fails every comparison, becomes 0 along
            // with the negative values.
            if (!(layback >= 0.0))
                layback = 0.0;
        }
        // Any other first word gives 0. Such a record neither starts nor stops a line in
        // BuildLines, but a started line still takes its number and layback from it.
        const signed char which = kind == "START" ? 1 : kind == "STOP" ? -1 : 0;
        records.push_back({which, number, layback, t});
    }
    std::fclose(file);
    return true;
}

// The lines of a line-number file's records, each at its place: a START and
// its STOP. With unstopped, a START that the next START (or the file's end)
// follows before any STOP makes a line too, without its STOP: the program or
// the computer stopped while it was logged, and its records were written.
void BuildLines(const std::vector<LineRecord>& records, const std::vector<RecordPlace>& places,
                std::vector<PlaybackLine>& lines, bool unstopped)
{
    lines.clear();
    PlaybackLine current;
    // A STOP with no START before it (written as a line was already stopped)
    // stops nothing: it makes no line.
    bool started = false;
    // Ends a line that got no STOP. It is kept with its stop equal to its start, a placeholder
    // MapLinesToRecords replaces by the last record in it, or dropped when unstopped is false. The
    // reset happens either way.
    auto keepUnstopped = [&] {
        if (started && unstopped) {
            current.stopped = false;
            current.stop = current.start;
            current.stopInstant = current.startInstant;
            lines.push_back(current);
        }
        current = PlaybackLine();
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        const LineRecord& r = records[i];
        if (r.kind > 0) {
            keepUnstopped();
            started = true;
            current.start = r.time;
            current.startInstant = places[i].instant;
            current.slot = places[i].slot;
        }
        if (!started)
            continue;
        current.number = r.number;
        current.firstRecord = current.lastRecord = 0;
        current.layback = r.layback;
        if (r.kind < 0) {
            current.stop = r.time;
            current.stopInstant = places[i].instant;
            current.stopSub = places[i].sub;
            lines.push_back(current);
            current = PlaybackLine();
            started = false;
        }
    }
    // A START still waiting at the file's end has no later START to close it.
    keepUnstopped();
}

// Keeps one entry for each record, readable or not as a START or STOP, since the places that come
// back are looked up by the same index.
std::vector<double> LineTimes(const std::vector<LineRecord>& records)
{
    std::vector<double> times;
    times.reserve(records.size());
    for (const LineRecord& r : records)
        times.push_back(r.time);
    return times;
}

// Runs parallel to LineTimes: entry i tells what record i is.
std::vector<signed char> LineKinds(const std::vector<LineRecord>& records)
{
    std::vector<signed char> kinds;
    kinds.reserve(records.size());
    for (const LineRecord& r : records)
        kinds.push_back(r.kind);
    return kinds;
}

// The line file's records placed by their own order alone.
std::vector<RecordPlace> OwnLinePlaces(const std::vector<LineRecord>& records)
{
    // The line file is the sole file passed, so its index is 0 and its places are the front list.
    // That list is copied into the return value before the temporary result goes.
    return PlaceSurveyRecords({LineTimes(records)}, 0, LineKinds(records)).places.front();
}

} // namespace

// Reads the lines without any device records, so firstRecord and lastRecord stay 0, and a line
// without its STOP is left out because nothing here tells where it ended. When the file cannot be
// opened the result is false and lines is empty.
bool ReadLineTable(const std::string& path, std::vector<PlaybackLine>& lines)
{
    lines.clear();
    std::vector<LineRecord> records;
    if (!ReadLineRecords(path, records))
        return false;
    // The records were written in turn: their order tells the instants of a repeated hour.
    BuildLines(records, OwnLinePlaces(records), lines, false);
    return true;
}

// A failed allocation is not reported here, but it leaves the capacity at 0, and AddFile then
// refuses every file.
CPlayBackData::CPlayBackData(int fileCapacity)
{
    Allocate(fileCapacity);
}

CPlayBackData::~CPlayBackData()
{
    Clear();
}

void CPlayBackData::Log(const std::string& text)
{
    TraceText("CPlayBackData: " + text + "\n");
}

void CPlayBackData::AddSpeedSample(double ratio)
{
    std::lock_guard lock(m_speedLock);
    // A running mean that needs no list of samples: two samples of mean 1.0 and a new ratio of 4.0
    // give (2 * 1.0 + 4.0) / 3 = 2.0.
    m_speedMean = (m_speedSamples * m_speedMean + ratio) / (m_speedSamples + 1);
    ++m_speedSamples;
}

double CPlayBackData::GetSpeedMean() const
{
    std::lock_guard lock(m_speedLock);
    return m_speedMean;
}

void CPlayBackData::ResetSpeedMean()
{
    std::lock_guard lock(m_speedLock);
    // Resetting the count is enough. GetSpeedMean goes on giving the old mean until the next
    // sample, which then replaces it because the old one is weighted by 0.
    m_speedSamples = 0;
}

// Drops all that was loaded, closing its files, and sizes the arrays that are indexed by file. The
// capacity is set last: when any step fails it stays 0 and nothing can be added. A negative n
// counts as 0.
int CPlayBackData::Allocate(int n)
{
    Clear();
    if (n < 0)
        n = 0;
    try {
        m_mailboxes.assign(static_cast<std::size_t>(n), 0);
    } catch (const std::bad_alloc&) {
        Log("Can not allocate basic space 1\n");
        return 0;
    }
    // The records point into this array (lastFeed), so it is allocated once at its full size and
    // must outlive them. The trailing parentheses zero it; a failed nothrow new gives null, hence
    // a test here in place of a catch.
    m_lastFeed.reset(new (std::nothrow) double[static_cast<std::size_t>(n) + 1]());
    if (!m_lastFeed) {
        Clear();
        Log("Can not allocate basic space 1a\n");
        return 0;
    }
    try {
        m_kinds.assign(static_cast<std::size_t>(n), 0);
        m_layouts.assign(static_cast<std::size_t>(n), DATA_RECORDS_LINES);
    } catch (const std::bad_alloc&) {
        Clear();
        Log("Can not allocate basic space 1b\n");
        return 0;
    }
    try {
        m_files.assign(static_cast<std::size_t>(n), nullptr);
    } catch (const std::bad_alloc&) {
        Clear();
        Log("Can not allocate basic space 2\n");
        return 0;
    }
    try {
        m_paths.assign(static_cast<std::size_t>(n), std::string());
    } catch (const std::bad_alloc&) {
        Clear();
        Log("Can not allocate basic space 3\n");
        return 0;
    }
    m_fileCapacity = n;
    return 1;
}

// Fills the next free index of all the per-file arrays. The count goes up last, so a file that
// fails leaves its index to the next one. The file's records enter the table when SortRecords next
// runs.
int CPlayBackData::AddFile(const std::string& path, int mailbox, int kind, DataRecordLayout layout)
{
    if (m_fileCount >= m_fileCapacity) {
        Log(Format("Can not add file: %s. No space allocated", path.c_str()));
        return 0;
    }
    // Opened in binary so that the offsets kept in the table count the file's bytes as they are.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        Log(Format("Can not open file: %s. Skiped", path.c_str()));
        return 0;
    }
    const auto i = static_cast<std::size_t>(m_fileCount);
    try {
        m_paths[i] = path;
    } catch (const std::bad_alloc&) {
        Log(Format("Can allocate name for: %s. Skiped", path.c_str()));
        std::fclose(file);
        return 0;
    }
    m_files[i] = file;
    m_mailboxes[i] = mailbox;
    m_kinds[i] = kind;
    m_layouts[i] = layout;
    m_lastFeed[i] = 0.0;
    ++m_fileCount;
    m_filesAdded = 1;
    return 1;
}

// Works in two passes over the files, one to count the records and size the table, one to fill it,
// then places and sorts them. Gives 1 when the table is sorted and 0 without a file, on a cancel
// or for lack of memory. m_sorted is raised at the very end, and RunRange refuses to play without
// it.
int CPlayBackData::SortRecords()
{
    if (!m_filesAdded)
        return 0;
    TraceText(Format("nFiles = %d\n", m_fileCount));
    // A cancel holds for the rest of the sort: a count cut short reads as an
    // empty file, and must not pass for a sorted survey without records.
    bool cancel = false;
    // Once true it stays true without asking m_cancelled again, so an answer that changes back
    // cannot revive the sort. Without an m_cancelled it is false.
    const CancelCheck cancelled = [this, &cancel] { return cancel || (cancel = m_cancelled && m_cancelled()); };
    std::size_t capacity = 0;
    m_records.clear();
    m_recordCount = 0;
    m_sorted = 0;
    // Closed entries hold a null handle and add nothing. The max keeps a negative count from
    // turning into a huge unsigned size.
    for (int i = 0; i < m_fileCount; ++i)
        if (std::FILE* f = m_files[static_cast<std::size_t>(i)])
            capacity += static_cast<std::size_t>(
                std::max(0, CountDatedLines(f, cancelled, m_layouts[static_cast<std::size_t>(i)])));
    if (cancel)
        return 0;
    TraceText(Format("*** Start sorting %zu\n", capacity));
    try {
        m_records.resize(capacity);
    } catch (const std::bad_alloc&) {
        Log("Can not allocate memory for DATA array\n");
        // This closes the files too and sets the capacity to 0: Allocate and AddFile have to run
        // again before another sort.
        Clear();
        return 0;
    }

    // Index every file in table order.
    char buffer[DATA_LINE_BUFFER];
    std::size_t n = 0;
    std::vector<std::vector<double>> times(static_cast<std::size_t>(m_fileCount));
    for (int i = 0; i < m_fileCount; ++i) {
        std::FILE* f = m_files[static_cast<std::size_t>(i)];
        if (!f)
            continue;
        std::rewind(f);
        DataRecord record;
        // The bound on n protects the table if a file yields more records now than it did when
        // they were counted.
        while (n < capacity && ReadDataRecord(f, buffer, record, m_layouts[static_cast<std::size_t>(i)])) {
            double t = 0.0;
            if (!DataRecordTime(buffer, record, &t))
                continue;
            PlaybackRecord& r = m_records[n++];
            r.file = f;
            r.offset = record.offset;
            r.time = t;
            r.mailbox = m_mailboxes[static_cast<std::size_t>(i)];
            r.lastFeed = &m_lastFeed[static_cast<std::size_t>(i)];
            r.kind = m_kinds[static_cast<std::size_t>(i)];
            r.fileIndex = i;
            // Taken before the push, so it is the record's index in times[i]: 0 for the file's
            // first stamped record. The placing answers by the same two indices, file and ordinal.
            r.ordinal = static_cast<int>(times[static_cast<std::size_t>(i)].size());
            times[static_cast<std::size_t>(i)].push_back(t);
            // m_recordCount and m_sorted are still 0 from the start of the sort, so emptying the
            // records is all that is left to undo.
            if (cancelled()) {
                m_records.clear();
                return 0;
            }
        }
    }
    // Counted lines whose time did not read leave unused entries at the end; kept, they would be
    // sorted in as records without a file.
    m_records.resize(n);
    m_recordCount = static_cast<int>(n);
    // A file's records are in the order they were written: that order tells
    // the instants of an hour the zone repeats, and where the clock went back,
    // until the line file tells more.
    const SurveyPlaces placed = PlaceSurveyRecords(times, -1, {}, cancelled);
    if (placed.cancelled) {
        m_records.clear();
        m_recordCount = 0;
        return 0;
    }
    m_undecided = placed.undecided;
    for (PlaybackRecord& r : m_records)
        Take(r, placed.places[static_cast<std::size_t>(r.fileIndex)][static_cast<std::size_t>(r.ordinal)]);
    // On a cancel here the records and their count remain while m_sorted stays 0: nothing plays,
    // and LoadLines would read the lines without mapping them.
    if (!SortTable(cancelled))
        return 0;
    m_sorted = 1;
    return 1;
}

// Gives false on a cancel, with no record lost but the order unfinished. For 100000 records: four
// runs are sorted, three of 32768 and one of 1696; the first round merges them in pairs, the
// second merges the two halves.
bool CPlayBackData::SortTable(const std::function<bool()>& cancelled)
{
    // Sorted in runs that are merged pairwise: a cancel is asked between steps,
    // never inside a comparison, so the ordering stays consistent.
    const std::size_t n = m_records.size();
    for (std::size_t at = 0; at < n; at += SORT_RUN) {
        std::sort(m_records.begin() + static_cast<std::ptrdiff_t>(at),
                  m_records.begin() + static_cast<std::ptrdiff_t>(std::min(n, at + SORT_RUN)), RecordBefore);
        if (cancelled && cancelled())
            return false;
    }
    for (std::size_t width = SORT_RUN; width < n; width *= 2) {
        // A run with no partner after it is left for a later round, and the last partner may be
        // shorter than width.
        for (std::size_t at = 0; at + width < n; at += 2 * width) {
            const auto first = m_records.begin() + static_cast<std::ptrdiff_t>(at);
            std::inplace_merge(first, first + static_cast<std::ptrdiff_t>(width),
                               m_records.begin() + static_cast<std::ptrdiff_t>(std::min(n, at + 2 * width)),
                               RecordBefore);
            if (cancelled && cancelled())
                return false;
        }
    }
    return true;
}

// Gives 1 when the lines are mapped onto the records, 0 when the table was not sorted or a cancel
// came, and -1 without records or when the file cannot be read. Without records the earlier lines
// stay; an unreadable file finds them already emptied.
int CPlayBackData::LoadLines(const std::string& path)
{
    if (m_recordCount <= 0)
        return -1;
    m_lines.clear();
    m_unplayed.clear();
    std::vector<LineRecord> lineRecords;
    if (!ReadLineRecords(path, lineRecords))
        return -1;
    m_linePath = path;
    // Without an order there is nothing to map onto: these lines keep record indices of 0, and
    // those without a STOP are left out.
    if (!m_sorted) {
        BuildLines(lineRecords, OwnLinePlaces(lineRecords), m_lines, false);
        return 0;
    }
    // The line file and the recorded files tell together when each record was
    // written and in which line: the devices record only while a line is
    // logged. The line file goes last.
    const auto lineFile = static_cast<std::size_t>(m_fileCount);
    std::vector<std::vector<double>> times(lineFile + 1);
    // The table is sorted across files, so each file's stamps are put back in their own order by
    // ordinal. Ordinals may come in any order: 2, 0, 1 grows the list to three at once and then
    // fills it.
    for (const PlaybackRecord& r : m_records) {
        std::vector<double>& t = times[static_cast<std::size_t>(r.fileIndex)];
        if (t.size() <= static_cast<std::size_t>(r.ordinal))
            t.resize(static_cast<std::size_t>(r.ordinal) + 1);
        t[static_cast<std::size_t>(r.ordinal)] = r.time;
    }
    times[lineFile] = LineTimes(lineRecords);
    const SurveyPlaces placed =
        PlaceSurveyRecords(times, static_cast<int>(lineFile), LineKinds(lineRecords), m_cancelled);
    if (placed.cancelled) {
        // The lines are still empty here. Marking the table unsorted makes RunRange refuse it, so
        // SortRecords has to run again before anything plays.
        m_sorted = 0;
        return 0;
    }
    m_undecided = placed.undecided;
    // The line file's index here equals m_fileCount, which the next added file would take. As -1
    // it keeps standing for m_linePath in UndecidedReadingsText.
    for (UndecidedReadings& u : m_undecided)
        if (u.file == static_cast<int>(lineFile))
            u.file = -1;
    // The new places may change the order, and the mapping below finds records by binary search,
    // so the table must be sorted again first.
    for (PlaybackRecord& r : m_records)
        Take(r, placed.places[static_cast<std::size_t>(r.fileIndex)][static_cast<std::size_t>(r.ordinal)]);
    if (!SortTable(m_cancelled)) {
        m_sorted = 0;
        return 0;
    }
    BuildLines(lineRecords, placed.places[lineFile], m_lines, true);
    // The mapping comes first because NameUnplayed reads the record ranges it sets.
    MapLinesToRecords();
    NameUnplayed();
    return 1;
}

// Turns each line's START and STOP places into a first and last index of the sorted table. The
// tuples compare slot first, then sub, then order, as RecordBefore does.
void CPlayBackData::MapLinesToRecords()
{
    const int n = m_recordCount;
    auto key = [](int slot, int sub, double order) { return std::make_tuple(slot, sub, order); };
    auto recordKey = [&](int i) {
        const PlaybackRecord& r = m_records[static_cast<std::size_t>(i)];
        return key(r.slot, r.sub, r.order);
    };
    // The first record not before a key.
    auto from = [&](const std::tuple<int, int, double>& k) {
        // A lower bound: records below lo lie before the key, those from hi on do not. When every
        // record lies before the key the answer is n, one past the table.
        int lo = 0, hi = n;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (recordKey(mid) < k)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    };
    std::vector<PlaybackLine> mapped;
    for (PlaybackLine line : m_lines) {
        // The records written in the line, from its START to its STOP; a line
        // without its STOP to the last record written in it.
        const int first = from(key(line.slot, 0, line.startInstant));
        // One past the line's last record. The next double above the STOP's instant lets a record
        // placed exactly at the STOP belong to the line. Without a STOP, the largest sub and order
        // pass the rest of the slot, so the search ends where the next slot begins.
        const int after = line.stopped
                              ? from(key(line.slot, line.stopSub, std::nextafter(line.stopInstant, INFINITY)))
                              : from(key(line.slot, INT_MAX, INFINITY));
        // With first 10 and after 15 the line holds the five records 10 to 14; equal values mean
        // it holds none.
        if (first < after) {
            line.firstRecord = first;
            line.lastRecord = after - 1;
            if (!line.stopped) {
                line.stop = m_records[static_cast<std::size_t>(after - 1)].time;
                line.stopInstant = m_records[static_cast<std::size_t>(after - 1)].instant;
            }
        } else if (line.stopped) {
            // None: the record the line would begin at, as the nearest by time was.
            line.firstRecord = line.lastRecord = std::clamp(first, 0, n - 1);
        } else {
            // A START without a STOP or records (one written as logging
            // stopped at the hour) has nothing to play.
            continue;
        }
        mapped.push_back(line);
    }
    // Lines left out shift the ones after them, so a line index taken before the mapping may mean
    // another line now.
    m_lines.swap(mapped);
}

// Collects the records placed outside the lines that no line's range covers either, and sums them
// up as runs for OpeningText.
void CPlayBackData::NameUnplayed()
{
    m_unplayed.clear();
    // A stopped line without records still points at one record and would play it, so that record
    // counts as played here.
    std::vector<char> played(m_records.size(), 0);
    for (const PlaybackLine& line : m_lines)
        for (int i = line.firstRecord; i <= line.lastRecord && i < m_recordCount; ++i)
            played[static_cast<std::size_t>(i)] = 1;
    std::vector<const PlaybackRecord*> left;
    for (std::size_t i = 0; i < m_records.size(); ++i)
        if (m_records[i].outside && !played[i])
            left.push_back(&m_records[i]);
    // The records were gathered in table order, where files are mixed; sorted by file and ordinal,
    // neighbours in a file stand side by side and can be joined into runs.
    std::sort(left.begin(), left.end(), [](const PlaybackRecord* a, const PlaybackRecord* b) {
        return std::tie(a->fileIndex, a->ordinal) < std::tie(b->fileIndex, b->ordinal);
    });
    for (std::size_t i = 0; i < left.size(); ++i) {
        const PlaybackRecord& r = *left[i];
        UndecidedReadings* run = m_unplayed.empty() ? nullptr : &m_unplayed.back();
        // Ordinals 4, 5, 6 and 9 of one file give a run of three records and a run of one.
        if (run && i > 0 && run->file == r.fileIndex && left[i - 1]->ordinal + 1 == r.ordinal) {
            ++run->count;
            run->last = r.time;
        } else {
            m_unplayed.push_back({r.fileIndex, 1, r.time, r.time, 0, r.slot});
        }
    }
}

namespace {

// A path without a slash is returned whole.
std::string FileName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Up to three parts, about lines without a STOP, records no line plays and stamps that stay
// undecided, with a blank line between them. A part with nothing to tell is left out, so an empty
// text means there is nothing to report.
std::string CPlayBackData::OpeningText() const
{
    std::string unstopped;
    for (const PlaybackLine& line : m_lines)
        if (!line.stopped) {
            char fromTime[16], fromDate[16], toTime[16], toDate[16];
            FormatTimeDate(line.start, fromTime, fromDate);
            FormatTimeDate(line.stop, toTime, toDate);
            unstopped += Format("Line %d: %s %s to %s %s, %d records\n", line.number, fromDate, fromTime, toDate,
                                toTime, line.lastRecord - line.firstRecord + 1);
        }
    std::string text;
    if (!unstopped.empty())
        text = "Some lines have no STOP: the program or the computer stopped while they were logged.\n" + unstopped +
               "Each plays, and is interpolated again, up to the next line's START or to the last record written "
               "in it.";
    std::string unplayed;
    for (const UndecidedReadings& u : m_unplayed) {
        char fromTime[16], fromDate[16], toTime[16], toDate[16];
        FormatTimeDate(u.first, fromTime, fromDate);
        FormatTimeDate(u.last, toTime, toDate);
        unplayed += Format("%s: %d records, %s %s to %s %s\n",
                           FileName(u.file < m_fileCount ? m_paths[static_cast<std::size_t>(u.file)] : "").c_str(),
                           u.count, fromDate, fromTime, toDate, toTime);
    }
    if (!unplayed.empty())
        text += std::string(text.empty() ? "" : "\n\n") +
                "Some records lie outside every line of the line-number file, as their stamps read (lines written "
                "in another order than they were logged, or an edited file), and nothing in the survey tells in "
                "which line they were recorded:\n" +
                unplayed + "They are not played, nor interpolated again.";
    const std::string undecided = UndecidedReadingsText();
    if (!undecided.empty())
        text += std::string(text.empty() ? "" : "\n\n") + undecided;
    return text;
}

// Sorts the undecided readings into two groups: a negative slot marks the hour repeated at the end
// of daylight saving, any other slot a clock that was set back. Reading the slots against m_lines
// makes sense after LoadLines has mapped them.
std::string CPlayBackData::UndecidedReadingsText() const
{
    auto entry = [this](const UndecidedReadings& u, const std::string& where) {
        const std::string& path =
            u.file < 0 ? m_linePath : u.file < m_fileCount ? m_paths[static_cast<std::size_t>(u.file)] : m_linePath;
        char fromTime[16], fromDate[16], toTime[16], toDate[16];
        FormatTimeDate(u.first, fromTime, fromDate);
        FormatTimeDate(u.last, toTime, toDate);
        return Format("%s: %d records, %s %s to %s, %s\n", FileName(path).c_str(), u.count, fromDate, fromTime,
                      toTime, where.c_str());
    };
    std::string hour, back;
    for (const UndecidedReadings& u : m_undecided) {
        if (u.slot < 0) {
            // firstPass counts the records placed in the first pass: of 10 records, 10 means all
            // in the first, 0 all in the second and 4 some in each.
            hour += entry(u, u.firstPass == u.count ? "played in the first pass"
                             : u.firstPass == 0     ? "played in the second pass"
                                                    : "played partly in each pass");
            continue;
        }
        // Names the line that shares the readings' slot; if several do, the last one found stands.
        std::string where = "played between lines";
        for (const PlaybackLine& line : m_lines)
            if (line.slot == u.slot)
                where = Format("played in line %d", line.number);
        back += entry(u, where);
    }
    std::string text;
    if (!hour.empty())
        text = "Some records were stamped in the hour that the clock went through twice as daylight saving "
               "ended, and nothing in the survey tells in which pass of that hour they were recorded:\n" +
               hour + "Their positions, and the lines they play in, may be an hour off.";
    if (!back.empty())
        text += std::string(text.empty() ? "" : "\n\n") +
                "Some records were stamped in a time that the clock went through twice as it was set back, and "
                "nothing in the survey tells in which line they were recorded:\n" +
                back + "They may play, and be interpolated again, in another line than their own.";
    return text;
}

// Gives a survey without lines one line, number 0, that spans the whole table. It does nothing
// when lines exist. The first and last entries are the survey's ends just in a sorted table.
void CPlayBackData::AddWholeSurveyLine()
{
    if (!m_lines.empty() || m_recordCount <= 0)
        return;
    PlaybackLine line;
    line.number = 0;
    line.firstRecord = 0;
    line.lastRecord = m_recordCount - 1;
    line.start = m_records.front().time;
    line.stop = m_records.back().time;
    line.startInstant = m_records.front().instant;
    line.stopInstant = m_records.back().instant;
    m_lines.push_back(line);
}

// An index out of range gives 0, which is also the number AddWholeSurveyLine uses, so it does not
// prove that the line is missing.
int CPlayBackData::GetLineNumber(int i) const
{
    return i >= 0 && i < GetLineCount() ? m_lines[static_cast<std::size_t>(i)].number : 0;
}

double CPlayBackData::GetLineLayback(int i) const
{
    return i >= 0 && i < GetLineCount() ? m_lines[static_cast<std::size_t>(i)].layback : 0.0;
}

// The entry stays as a gap: m_fileCount and the other files' indices do not move, so each record's
// fileIndex still fits. SortRecords passes over the null handle.
void CPlayBackData::CloseFileEntry(int i)
{
    if (i < 0 || i >= m_fileCount)
        return;
    const auto k = static_cast<std::size_t>(i);
    if (m_files[k])
        std::fclose(m_files[k]);
    m_files[k] = nullptr;
    m_paths[k].clear();
    m_mailboxes[k] = 0;
    // The records keep their old handle: forget it so nothing reads a closed file.
    for (PlaybackRecord& r : m_records)
        if (r.fileIndex == i)
            r.file = nullptr;
}

// The records go together with the files and the feed times they point to. A run must have ended
// first, as it holds references into the table. The stop flag, the speed mean and the played marks
// are left as they are, and the capacity of 0 calls for Allocate before the next AddFile.
void CPlayBackData::Clear()
{
    for (std::FILE*& f : m_files)
        if (f) {
            std::fclose(f);
            f = nullptr;
        }
    m_records.clear();
    m_lines.clear();
    m_undecided.clear();
    m_unplayed.clear();
    m_linePath.clear();
    m_files.clear();
    m_mailboxes.clear();
    m_paths.clear();
    m_kinds.clear();
    m_layouts.clear();
    m_lastFeed.reset();
    m_fileCount = 0;
    m_fileCapacity = 0;
    m_filesAdded = 0;
    m_interpolatorFile = -1;
    m_recordCount = 0;
    m_sorted = 0;
}

// Notes that at wallMs the recording stood at instant and moves on at speed until next. Dropping
// marks at or after wallMs keeps the list rising by wall time, which the binary search in
// PlayedInstantAt needs.
void CPlayBackData::MarkPlayed(double wallMs, double instant, double next, double speed)
{
    std::lock_guard lock(m_playedLock);
    // Records fed within one millisecond are one moment to whatever was stamped
    // in it; and a clock set back leaves nothing marked after its new present.
    while (!m_played.empty() && m_played.back().wallMs >= wallMs)
        m_played.pop_back();
    // If the next record's instant is earlier than this one's, the recording's time stands still
    // instead of running back.
    m_played.push_back({wallMs, instant, std::max(instant, next), speed});
    if (m_played.size() > PLAYED_MARKS)
        m_played.pop_front();
}

// Freezes the recording's time where it is now. Without this mark of speed 0 it would run on to
// the next record's instant after the play had stopped. When nothing was marked yet there is
// nothing to hold.
void CPlayBackData::StandPlayed()
{
    const double now = Now();
    const double at = PlayedInstantAt(now);
    if (!std::isnan(at))
        MarkPlayed(now, at, at, 0.0);
}

// Instants are in seconds, wall times in milliseconds. A mark at wall time 10000 with instant 500,
// speed 2 and next 503 gives 502 at 11000, and at 13000 it gives 503, as 506 lies beyond next.
// Before the oldest mark still kept the answer is NaN.
double CPlayBackData::PlayedInstantAt(double wallMs) const
{
    std::lock_guard lock(m_playedLock);
    const auto after = std::upper_bound(m_played.begin(), m_played.end(), wallMs,
                                        [](double t, const PlayedMark& m) { return t < m.wallMs; });
    if (after == m_played.begin())
        return std::nan("");
    const PlayedMark& m = *std::prev(after);
    return std::min(m.instant + (wallMs - m.wallMs) / 1000.0 * m.speed, m.next);
}

// Both are needed: the flag ends the loops between two records, the signal wakes a Reinterpolate
// waiting for an acknowledgement.
void CPlayBackData::RequestStop()
{
    m_stop.store(1);
    m_stopSignal.Set();
}

// Prime calls this itself. Play and Reinterpolate do not: a stop still set ends them before their
// first record.
void CPlayBackData::ClearStop()
{
    m_stop.store(0);
    m_stopSignal.Reset();
}

// Says the record sent last was taken; Reinterpolate waits for this before it sends the next one.
void CPlayBackData::Acknowledge()
{
    std::lock_guard lock(m_ackLock);
    m_ackSignal.Set();
}

// Milliseconds since 1970, or whatever scale m_clock uses when one is set: 5 seconds and 250
// milliseconds give 5250.
double CPlayBackData::Now() const
{
    if (m_clock)
        return m_clock();
    TimeStamp stamp;
    GetTimeStamp(stamp);
    return static_cast<double>(stamp.time) * 1000.0 + stamp.millitm;
}

// A line index out of range, such as -1, selects the whole table. A start outside the range is
// ignored: for a line of records 10 to 14, start 12 plays 12 to 14, start 20 plays all five.
bool CPlayBackData::RunRange(int line, int start, int& first, int& last) const
{
    if (m_recordCount <= 0 || !m_sorted)
        return false;
    if (line >= 0 && line < GetLineCount()) {
        first = m_lines[static_cast<std::size_t>(line)].firstRecord;
        last = m_lines[static_cast<std::size_t>(line)].lastRecord;
    } else {
        first = 0;
        last = m_recordCount - 1;
    }
    first = std::clamp(first, 0, m_recordCount - 1);
    last = std::clamp(last, 0, m_recordCount - 1);
    if (start >= first && start <= last)
        first = start;
    return true;
}

// The buffer needs DATA_LINE_BUFFER bytes. A failed read leaves it an empty string, so a caller
// that looks at the text anyway, as Prime does, does not see the record before.
bool CPlayBackData::ReadRecord(const PlaybackRecord& r, char* buffer, DataRecord& record) const
{
    buffer[0] = '\0';
    const auto k = static_cast<std::size_t>(r.fileIndex);
    const DataRecordLayout layout = k < m_layouts.size() ? m_layouts[k] : DATA_RECORDS_LINES;
    if (ReadDataRecordAt(r.file, r.offset, buffer, record, layout))
        return true;
    buffer[0] = '\0';
    return false;
}

// Gives the length to send, 0 when the record could not be read.
int CPlayBackData::ReadRecordLine(const PlaybackRecord& r, char* buffer, bool strip) const
{
    DataRecord record;
    if (!ReadRecord(r, buffer, record))
        return 0;
    return strip ? StripRecordStamp(buffer, record) : record.length;
}

bool CPlayBackData::HasPositionTest() const { return m_isPosition || m_gps; }

// The installed test goes before the GPS device's own. With neither no sentence passes, and
// Reinterpolate, which sends nothing before a position, then sends nothing at all.
bool CPlayBackData::IsPositionSentence(const char* line) const
{
    if (m_isPosition)
        return m_isPosition(line);
    return m_gps && m_gps->IsPositionSentence(line) != 0;
}

// Null means there is nothing to play or no memory for the buffer, and the callers return at once.
std::unique_ptr<char[]> CPlayBackData::BeginRun(int line, int start, int& first, int& last)
{
    if (!RunRange(line, start, first, last))
        return nullptr;
    m_runLine.store(line);
    // With its last feed at 0, each file's first record has a gap counted from 1970 and is not
    // held back by the minimum feed interval in Play.
    for (int i = 0; i < m_fileCount; ++i)
        m_lastFeed[static_cast<std::size_t>(i)] = 0.0;
    return std::unique_ptr<char[]>(new (std::nothrow) char[DATA_LINE_BUFFER]);
}

// Plays the records with their recorded pauses divided by the speed. When BeginRun gives no buffer
// it returns without calling OnFinished.
void CPlayBackData::Play(int line, int start)
{
    int first = 0, last = 0;
    const std::unique_ptr<char[]> buffer = BeginRun(line, start, first, last);
    if (!buffer)
        return;
    // Spaces the position reports so that a run makes about 50: a range of 1000 reports at every
    // 20th record, a short one at each.
    const int step = std::max(1, (last - first) / 50);
    int n = 0;
    int c = first;
    for (; c <= last && !m_stop.load(); ++c) {
        const PlaybackRecord& r = m_records[static_cast<std::size_t>(c)];
        if (c != first) {
            // Stamps hold whole milliseconds; their difference in seconds since
            // 1970 does not, and truncating 1.999999 would halve a pause.
            const double recordedMs =
                std::round((r.instant - m_records[static_cast<std::size_t>(c - 1)].instant) * 1000.0);
            // Read at every record: the speed slider acts on the running play.
            const double speed = m_speed.load();
            // Stamps weeks apart (or garbage) would not fit an int.
            const double wait = recordedMs / (speed > 0 ? speed : 1.0);
            // A recorded pause of 2000 ms at speed 4 waits 500 ms. Casting a value an int cannot
            // hold is undefined, hence the bounds; wait == wait fails for NaN alone, which then
            // means no wait.
            const int d = wait >= static_cast<double>(INT_MAX)   ? INT_MAX
                          : wait <= static_cast<double>(INT_MIN) ? INT_MIN
                          : wait == wait                         ? static_cast<int>(wait)
                                                                 : 0;
            const double before = Now();
            Delay(d);
            // The sample is the speed really reached: 2000 recorded milliseconds that took 500
            // give 4. A wait too short to measure, or a clock set back during it, gives no sample.
            const double elapsed = Now() - before;
            if (elapsed > 0)
                AddSpeedSample(recordedMs / elapsed);
            // A stop during the wait leaves before this record is sent and before c moves on.
            if (m_stop.load())
                break;
        }
        if (n % step == 0)
            OnPosition(c);
        OnRecord();
        const double now = Now();
        const double speed = m_speed.load();
        // Until the next record is due the recording's time runs on towards it; at the last record
        // it stands.
        MarkPlayed(now, r.instant, c < last ? m_records[static_cast<std::size_t>(c + 1)].instant : r.instant,
                   speed > 0 ? speed : 1.0);
        // lastFeed is shared by the records of one file, so the gap is that file's own, whatever
        // the others sent meanwhile.
        const double gap = now - *r.lastFeed;
        if (gap < m_yieldThreshold)
            std::this_thread::yield();
        // A record too close behind its file's last fed one is dropped, not delayed, and the feed
        // time stays. With an interval of 100 ms, records due at 0, 60 and 120 feed the first and
        // the third.
        if (gap < m_minFeedInterval.load()) {
            std::this_thread::yield();
        } else {
            *r.lastFeed = now;
            // The interpolator's file is sent with its stamps, the others without. A mailbox of 0
            // means the record has nowhere to go.
            const int length = ReadRecordLine(r, buffer.get(), r.fileIndex != m_interpolatorFile);
            if (length > 0 && r.mailbox)
                MailboxSend(r.mailbox, buffer.get(), length);
        }
        ++n;
    }
    // Stands the recording's time before OnFinished, so whoever asks for it from there finds it at
    // rest. c is one past the range after a full run, otherwise the first record not played.
    StandPlayed();
    OnFinished(c);
}

// Sends records without pauses until each file has delivered one, with the position last, so the
// other devices have their values when it arrives. A file with no record in the range never
// delivers, and the run then goes on to the range's end.
void CPlayBackData::Prime(int line, int start)
{
    // On the UI thread with no worker running: an earlier run's stop is over.
    ClearStop();
    int first = 0, last = 0;
    const std::unique_ptr<char[]> buffer = BeginRun(line, start, first, last);
    if (!buffer)
        return;
    std::vector<char> delivered(static_cast<std::size_t>(m_fileCount), 0);
    int deliveredCount = 0;
    // Primed at once: the recording's time stands at the last record read.
    const double now = Now();
    for (int c = first; c <= last && !m_stop.load(); ++c) {
        const PlaybackRecord& r = m_records[static_cast<std::size_t>(c)];
        MarkPlayed(now, r.instant, r.instant, 0.0);
        const int length = ReadRecordLine(r, buffer.get(), r.fileIndex != m_interpolatorFile);
        const bool position = IsPositionSentence(buffer.get());
        bool skipped = false;
        if (r.mailbox && length > 0) {
            // With three files a position is sent once two have delivered; earlier ones are passed
            // over, not kept for later. With a single file it goes at once.
            if (position && deliveredCount != m_fileCount - 1)
                skipped = true;
            else
                MailboxSend(r.mailbox, buffer.get(), length);
        }
        // The GPS file has delivered once its position went: a course line
        // before it must not end the run without one.
        const bool gpsWithoutPosition = r.kind == PLAYBACK_KIND_GPS && HasPositionTest() && !position;
        // A record that is unreadable or has no mailbox counts as delivered too, so such a file
        // does not hold up the run.
        if (!skipped && !gpsWithoutPosition && !delivered[static_cast<std::size_t>(r.fileIndex)]) {
            delivered[static_cast<std::size_t>(r.fileIndex)] = 1;
            if (++deliveredCount == m_fileCount)
                break;
        }
    }
}

// Feeds the records as fast as the devices acknowledge them, without the recorded pauses. After a
// fault or too many missing acknowledgements m_abort stays set, and a later call returns at once.
void CPlayBackData::Reinterpolate(int line, int start)
{
    if (m_abort.load())
        return;
    int first = 0, last = 0;
    const std::unique_ptr<char[]> buffer = BeginRun(line, start, first, last);
    if (!buffer)
        return;
    const int step = std::max(1, (last - first) / 50);

    // Nothing has been sent yet that could be acknowledged, so the signal is set by hand to let
    // the first wait pass.
    m_ackSignal.Set();
    WakeAllMailboxes();
    SetMailboxTimeout(m_handshakeTimeoutMs);
    bool gps = false;
    int errors = 0;
    int n = 0;
    // n counts the records passed over as well, so the progress follows the place in the range and
    // not the number sent.
    for (int c = first; c <= last && !m_stop.load(); ++c, ++n) {
        // Asked before each record, including kinds that are not sent. A fault ends the run as a
        // lost acknowledgement does, with its own code for OnError.
        if (const int fault = ReinterpolationFault()) {
            m_abort.store(1);
            m_doneSignal.Reset();
            OnError(fault);
            break;
        }
        const PlaybackRecord& r = m_records[static_cast<std::size_t>(c)];
        if (r.kind == PLAYBACK_KIND_OTHER)
            continue;
        if (n % step == 0)
            OnPosition(c);
        DataRecord record;
        if (!ReadRecord(r, buffer.get(), record))
            continue;
        if (r.kind == PLAYBACK_KIND_GPS) {
            if (!IsPositionSentence(buffer.get()))
                continue;
            // Opens the gate: gyro and other records before the first position are not sent.
            gps = true;
        }
        if (r.kind == PLAYBACK_KIND_GYRO) {
            const std::string_view text(buffer.get());
            // The sentence type is characters 3 to 5, as in "$HEHDT,123.4". The length is tested
            // first because substr throws when the text is shorter than its start.
            if (text.size() < 6 || (text.substr(3, 3) != "HDT" && text.substr(3, 3) != "HDM"))
                continue;
        }
        const int length = r.fileIndex != m_interpolatorFile ? StripRecordStamp(buffer.get(), record) : record.length;
        // A record longer than a mailbox holds never reaches its device, so
        // nothing would ever say it was taken.
        if (!r.mailbox || length <= 0 || length > MAILBOX_CAPACITY || !gps)
            continue;
        // Waits for the previous record's acknowledgement, so a device is not handed a record
        // before the last one was taken. Index 1 is the stop signal.
        const DWORD waited = CEvent::WaitAny({&m_ackSignal, &m_stopSignal}, DWORD(m_ackWaitMs));
        if (waited == WAIT_OBJECT_0 + 1)
            break;
        // A missing acknowledgement is counted and the record still goes out, until the count
        // reaches the limit. The count covers the whole run and is not reset by a success: with a
        // limit of 3 the third timeout aborts.
        if (waited == WAIT_TIMEOUT) {
            ++errors;
            TraceText(Format("Sync error %d\nData: %s\n", errors, buffer.get()));
            if (errors >= m_maxSyncErrors) {
                m_abort.store(1);
                m_doneSignal.Reset();
                OnError(1);
                break;
            }
        }
        // Stored before the send, so a device that asks on receiving the record already finds its
        // instant.
        m_currentRecordInstant.store(r.instant);
        MailboxSend(r.mailbox, buffer.get(), length);
        std::this_thread::yield();
    }
    // The loop above is left by break and never by return, so the mailbox timeout set for this run
    // is taken back however it ends.
    SetMailboxTimeout(0);
}
