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
#include <ctime>
#include <iterator>
#include <new>
#include <string_view>
#include <thread>

namespace {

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
    std::string_view word = text.substr(i, j - i);
    text.remove_prefix(j);
    return word;
}

// Leading sign and digits as %d reads them; false when there are none.
bool ParseIntWord(std::string_view word, int& value)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < word.size() && (word[i] == '-' || word[i] == '+'))
        negative = word[i++] == '-';
    if (i >= word.size() || word[i] < '0' || word[i] > '9')
        return false;
    long long v = 0;
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i)
        v = std::min(v * 10 + (word[i] - '0'), 2147483647LL);
    value = static_cast<int>(negative ? -v : v);
    return true;
}

bool RecordBefore(const PlaybackRecord& a, const PlaybackRecord& b)
{
    if (a.instant != b.instant)
        return a.instant < b.instant;
    // Equal stamps keep each file's own order, so no device sees its lines reversed.
    if (a.fileIndex != b.fileIndex)
        return a.fileIndex < b.fileIndex;
    return a.offset < b.offset;
}

// Records are sorted and merged in runs of this size, asking for a cancel in between.
constexpr std::size_t SORT_RUN = 1 << 15;

// How far a file's stamps may go back on the one before (the jitter of a
// clock) and still be read as the same hour.
constexpr double ORDER_SLACK_S = 1.0;

long OffsetAt(std::int64_t s)
{
    const std::time_t t = static_cast<std::time_t>(s);
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return 0;
    return tm.tm_gmtoff;
}

// The zone's offsets (seconds east of UTC) under which some instant reads a
// given local time, the earliest instant's first; kept for one minute of
// readings, since a file's stamps come minute after minute.
class ReadingOffsets
{
public:
    // The instants (whole seconds) that read local, earliest first: 0, 1 or 2.
    int Instants(std::int64_t local, std::int64_t out[2])
    {
        const std::int64_t minute = local >= 0 ? local / 60 : (local - 59) / 60;
        if (minute != m_minute) {
            m_minute = minute;
            m_count = 0;
            // Every offset in force within half a day either side of the reading.
            m_before = OffsetAt(local - 50400);
            for (const long o : {m_before, OffsetAt(local), OffsetAt(local + 50400)}) {
                if (OffsetAt(local - o) != o || (m_count == 1 && m_offsets[0] == o) || m_count == 2)
                    continue;
                m_offsets[m_count++] = o;
            }
            if (m_count == 2 && m_offsets[0] < m_offsets[1])
                std::swap(m_offsets[0], m_offsets[1]);
        }
        for (int i = 0; i < m_count; ++i)
            out[i] = local - m_offsets[i];
        return m_count;
    }
    // The offset before a change, for a reading the change skipped.
    long Before() const { return m_before; }

private:
    std::int64_t m_minute = INT64_MIN;
    int m_count = 0;
    long m_offsets[2] = {0, 0};
    long m_before = 0;
};

} // namespace

std::vector<double> StampInstants(const std::vector<double>& local)
{
    std::vector<double> instants(local.size(), 0.0);
    ReadingOffsets zone;
    // Readings of a repeated hour before any other: both instants, until a
    // reading after them decides.
    std::vector<std::pair<double, double>> leading;
    double previous = std::nan("");
    for (std::size_t i = 0; i < local.size(); ++i) {
        const double whole = std::floor(local[i]);
        const double fraction = local[i] - whole;
        std::int64_t at[2] = {0, 0};
        const int n = zone.Instants(static_cast<std::int64_t>(whole), at);
        double instant = 0.0;
        if (n == 0) {
            // A reading the clock skipped as it went on: as the hour before read.
            instant = whole - static_cast<double>(zone.Before()) + fraction;
        } else if (n == 1) {
            instant = static_cast<double>(at[0]) + fraction;
        } else if (std::isnan(previous)) {
            leading.emplace_back(static_cast<double>(at[0]) + fraction, static_cast<double>(at[1]) + fraction);
            continue;
        } else {
            const double first = static_cast<double>(at[0]) + fraction;
            instant = first >= previous - ORDER_SLACK_S ? first : static_cast<double>(at[1]) + fraction;
        }
        if (!leading.empty()) {
            // Back from this reading: each the latest that comes before the next.
            double next = instant;
            for (std::size_t k = leading.size(); k-- > 0;) {
                const auto [first, second] = leading[k];
                next = second <= next + ORDER_SLACK_S ? second : first;
                instants[k] = next;
            }
            leading.clear();
        }
        instants[i] = instant;
        previous = instant;
    }
    // A file of the repeated hour alone: from its first time on.
    for (std::size_t k = 0; k < leading.size(); ++k) {
        const auto [first, second] = leading[k];
        instants[k] = k == 0 || first >= previous - ORDER_SLACK_S ? first : second;
        previous = instants[k];
    }
    return instants;
}

int NearestRecord(const PlaybackRecord* records, int n, double t)
{
    if (!records || n <= 0)
        return 0;
    if (t > records[n - 1].instant)
        return n - 1;
    if (t <= records[0].instant)
        return 0;
    int lo = 0;
    int hi = n - 1;
    // instant(lo) < t <= instant(hi)
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        if (records[mid].instant < t)
            lo = mid;
        else
            hi = mid;
    }
    return t - records[lo].instant < records[hi].instant - t ? lo : hi;
}

bool ReadLineTable(const std::string& path, std::vector<PlaybackLine>& lines)
{
    lines.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    struct Entry
    {
        bool start, stop;
        int number;
        double layback, time;
    };
    std::vector<Entry> entries;
    std::vector<double> times;
    char buffer[DATA_LINE_BUFFER];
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
            if (!(layback >= 0.0))
                layback = 0.0;
        }
        entries.push_back({kind == "START", kind == "STOP", number, layback, t});
        times.push_back(t);
    }
    std::fclose(file);
    // The records were written in turn: their order tells the instants of a repeated hour.
    const std::vector<double> instants = StampInstants(times);
    PlaybackLine current;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        current.number = e.number;
        current.firstRecord = current.lastRecord = 0;
        current.layback = e.layback;
        if (e.start) {
            current.start = e.time;
            current.startInstant = instants[i];
        } else if (e.stop) {
            current.stop = e.time;
            current.stopInstant = instants[i];
            lines.push_back(current);
            current = PlaybackLine();
        }
    }
    return true;
}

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
    m_speedSamples = 0;
}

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

int CPlayBackData::AddFile(const std::string& path, int mailbox, int kind, DataRecordLayout layout)
{
    if (m_fileCount >= m_fileCapacity) {
        Log(Format("Can not add file: %s. No space allocated", path.c_str()));
        return 0;
    }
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

int CPlayBackData::SortRecords()
{
    if (!m_filesAdded)
        return 0;
    TraceText(Format("nFiles = %d\n", m_fileCount));
    // A cancel holds for the rest of the sort: a count cut short reads as an
    // empty file, and must not pass for a sorted survey without records.
    bool cancel = false;
    const CancelCheck cancelled = [this, &cancel] { return cancel || (cancel = m_cancelled && m_cancelled()); };
    std::size_t capacity = 0;
    m_records.clear();
    m_recordCount = 0;
    m_sorted = 0;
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
        Clear();
        return 0;
    }

    // Index every file in table order.
    char buffer[DATA_LINE_BUFFER];
    std::size_t n = 0;
    std::vector<double> times;
    for (int i = 0; i < m_fileCount; ++i) {
        std::FILE* f = m_files[static_cast<std::size_t>(i)];
        if (!f)
            continue;
        std::rewind(f);
        const std::size_t begin = n;
        DataRecord record;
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
            if (cancelled()) {
                m_records.clear();
                return 0;
            }
        }
        // A file's lines are in the order they were stamped: that order tells
        // the instants of an hour the zone repeats.
        times.clear();
        for (std::size_t k = begin; k < n; ++k)
            times.push_back(m_records[k].time);
        const std::vector<double> instants = StampInstants(times);
        for (std::size_t k = begin; k < n; ++k)
            m_records[k].instant = instants[k - begin];
    }
    m_records.resize(n);
    m_recordCount = static_cast<int>(n);

    // Sorted in runs that are merged pairwise: a cancel is asked between steps,
    // never inside a comparison, so the ordering stays consistent.
    for (std::size_t at = 0; at < n; at += SORT_RUN) {
        std::sort(m_records.begin() + static_cast<std::ptrdiff_t>(at),
                  m_records.begin() + static_cast<std::ptrdiff_t>(std::min(n, at + SORT_RUN)), RecordBefore);
        if (cancelled())
            return 0;
    }
    for (std::size_t width = SORT_RUN; width < n; width *= 2) {
        for (std::size_t at = 0; at + width < n; at += 2 * width) {
            const auto first = m_records.begin() + static_cast<std::ptrdiff_t>(at);
            std::inplace_merge(first, first + static_cast<std::ptrdiff_t>(width),
                               m_records.begin() + static_cast<std::ptrdiff_t>(std::min(n, at + 2 * width)),
                               RecordBefore);
            if (cancelled())
                return 0;
        }
    }
    m_sorted = 1;
    return 1;
}

int CPlayBackData::LoadLines(const std::string& path)
{
    if (m_recordCount <= 0)
        return -1;
    m_lines.clear();
    if (!ReadLineTable(path, m_lines))
        return -1;
    if (!m_sorted)
        return 0;
    const PlaybackRecord* r = m_records.data();
    const int n = m_recordCount;
    for (PlaybackLine& line : m_lines) {
        int first = NearestRecord(r, n, line.startInstant);
        if (r[first].instant < line.startInstant && first + 1 < n)
            ++first;
        int last = NearestRecord(r, n, line.stopInstant);
        if (r[last].instant > line.stopInstant && last > 0)
            --last;
        line.firstRecord = first;
        line.lastRecord = last;
    }
    return 1;
}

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

int CPlayBackData::GetLineNumber(int i) const
{
    return i >= 0 && i < GetLineCount() ? m_lines[static_cast<std::size_t>(i)].number : 0;
}

double CPlayBackData::GetLineLayback(int i) const
{
    return i >= 0 && i < GetLineCount() ? m_lines[static_cast<std::size_t>(i)].layback : 0.0;
}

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

void CPlayBackData::Clear()
{
    for (std::FILE*& f : m_files)
        if (f) {
            std::fclose(f);
            f = nullptr;
        }
    m_records.clear();
    m_lines.clear();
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

void CPlayBackData::MarkPlayed(double wallMs, double instant, double next, double speed)
{
    std::lock_guard lock(m_playedLock);
    // Records fed within one millisecond are one moment to whatever was stamped
    // in it; and a clock set back leaves nothing marked after its new present.
    while (!m_played.empty() && m_played.back().wallMs >= wallMs)
        m_played.pop_back();
    m_played.push_back({wallMs, instant, std::max(instant, next), speed});
    if (m_played.size() > PLAYED_MARKS)
        m_played.pop_front();
}

void CPlayBackData::StandPlayed()
{
    const double now = Now();
    const double at = PlayedInstantAt(now);
    if (!std::isnan(at))
        MarkPlayed(now, at, at, 0.0);
}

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

void CPlayBackData::RequestStop()
{
    m_stop.store(1);
    m_stopSignal.Set();
}

void CPlayBackData::ClearStop()
{
    m_stop.store(0);
    m_stopSignal.Reset();
}

void CPlayBackData::Acknowledge()
{
    std::lock_guard lock(m_ackLock);
    m_ackSignal.Set();
}

double CPlayBackData::Now() const
{
    if (m_clock)
        return m_clock();
    TimeStamp stamp;
    GetTimeStamp(stamp);
    return static_cast<double>(stamp.time) * 1000.0 + stamp.millitm;
}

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

int CPlayBackData::ReadRecordLine(const PlaybackRecord& r, char* buffer, bool strip) const
{
    DataRecord record;
    if (!ReadRecord(r, buffer, record))
        return 0;
    return strip ? StripRecordStamp(buffer, record) : record.length;
}

bool CPlayBackData::HasPositionTest() const { return m_isPosition || m_gps; }

bool CPlayBackData::IsPositionSentence(const char* line) const
{
    if (m_isPosition)
        return m_isPosition(line);
    return m_gps && m_gps->IsPositionSentence(line) != 0;
}

std::unique_ptr<char[]> CPlayBackData::BeginRun(int line, int start, int& first, int& last)
{
    if (!RunRange(line, start, first, last))
        return nullptr;
    m_runLine.store(line);
    ClearStop();
    for (int i = 0; i < m_fileCount; ++i)
        m_lastFeed[static_cast<std::size_t>(i)] = 0.0;
    return std::unique_ptr<char[]>(new (std::nothrow) char[DATA_LINE_BUFFER]);
}

void CPlayBackData::Play(int line, int start)
{
    int first = 0, last = 0;
    const std::unique_ptr<char[]> buffer = BeginRun(line, start, first, last);
    if (!buffer)
        return;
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
            const int d = wait >= static_cast<double>(INT_MAX)   ? INT_MAX
                          : wait <= static_cast<double>(INT_MIN) ? INT_MIN
                          : wait == wait                         ? static_cast<int>(wait)
                                                                 : 0;
            const double before = Now();
            Delay(d);
            const double elapsed = Now() - before;
            if (elapsed > 0)
                AddSpeedSample(recordedMs / elapsed);
            if (m_stop.load())
                break;
        }
        if (n % step == 0)
            OnPosition(c);
        OnRecord();
        const double now = Now();
        const double speed = m_speed.load();
        MarkPlayed(now, r.instant, c < last ? m_records[static_cast<std::size_t>(c + 1)].instant : r.instant,
                   speed > 0 ? speed : 1.0);
        const double gap = now - *r.lastFeed;
        if (gap < m_yieldThreshold)
            std::this_thread::yield();
        if (gap < m_minFeedInterval.load()) {
            std::this_thread::yield();
        } else {
            *r.lastFeed = now;
            const int length = ReadRecordLine(r, buffer.get(), r.fileIndex != m_interpolatorFile);
            if (length > 0 && r.mailbox)
                MailboxSend(r.mailbox, buffer.get(), length);
        }
        ++n;
    }
    StandPlayed();
    OnFinished(c);
}

void CPlayBackData::Prime(int line, int start)
{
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
            if (position && deliveredCount != m_fileCount - 1)
                skipped = true;
            else
                MailboxSend(r.mailbox, buffer.get(), length);
        }
        // The GPS file has delivered once its position went: a course line
        // before it must not end the run without one.
        const bool gpsWithoutPosition = r.kind == PLAYBACK_KIND_GPS && HasPositionTest() && !position;
        if (!skipped && !gpsWithoutPosition && !delivered[static_cast<std::size_t>(r.fileIndex)]) {
            delivered[static_cast<std::size_t>(r.fileIndex)] = 1;
            if (++deliveredCount == m_fileCount)
                break;
        }
    }
}

void CPlayBackData::Reinterpolate(int line, int start)
{
    if (m_abort.load())
        return;
    int first = 0, last = 0;
    const std::unique_ptr<char[]> buffer = BeginRun(line, start, first, last);
    if (!buffer)
        return;
    const int step = std::max(1, (last - first) / 50);

    m_ackSignal.Set();
    WakeAllMailboxes();
    SetMailboxTimeout(m_handshakeTimeoutMs);
    bool gps = false;
    int errors = 0;
    int n = 0;
    for (int c = first; c <= last && !m_stop.load(); ++c, ++n) {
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
            gps = true;
        }
        if (r.kind == PLAYBACK_KIND_GYRO) {
            const std::string_view text(buffer.get());
            if (text.size() < 6 || (text.substr(3, 3) != "HDT" && text.substr(3, 3) != "HDM"))
                continue;
        }
        const int length = r.fileIndex != m_interpolatorFile ? StripRecordStamp(buffer.get(), record) : record.length;
        if (!r.mailbox || length <= 0 || !gps)
            continue;
        const DWORD waited = CEvent::WaitAny({&m_ackSignal, &m_stopSignal}, DWORD(m_ackWaitMs));
        if (waited == WAIT_OBJECT_0 + 1)
            break;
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
        m_currentRecordInstant.store(r.instant);
        MailboxSend(r.mailbox, buffer.get(), length);
        std::this_thread::yield();
    }
    SetMailboxTimeout(0);
}
