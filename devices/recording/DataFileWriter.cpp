#include "DataFileWriter.h"

#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/DeviceClient.h"
#include "devices/links/Serial.h"
#include "devices/recording/Line.h"
#include "instruments/timing/EventMarks.h"
#include "instruments/timing/TimeSource.h"
#include "output/ChartRecorder.h"
#include "platform/DataFileIndex.h"
#include "platform/Words.h"
#include "platform/Paths.h"
#include "platform/Threads.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <utility>
#include <unistd.h>

namespace {

std::atomic<int> g_startupSkipCount{0};

constexpr int kStampTail = 23; // date, blank, time, CR LF
constexpr double kSizeDisplayMs = 1000.0;
constexpr double kFlushMs = 5000.0;
// Bounds the wait for a line; a line or the stop ends it at once.
constexpr DWORD kIdleWaitMs = 1000;


// The integer a word starts with, as atoi reads it; kept small, since a
// record's text is outside input.
int LeadingInt(const std::string& word)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < word.size() && (word[i] == '-' || word[i] == '+'))
        negative = word[i++] == '-';
    int value = 0;
    for (int digits = 0; digits < 6 && i < word.size() && std::isdigit(static_cast<unsigned char>(word[i])); ++digits)
        value = value * 10 + (word[i++] - '0');
    return negative ? -value : value;
}

std::string TwoDigits(int n)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%2.2d", n);
    return buf;
}

constexpr std::size_t kStampBytes = RECORD_STAMP_BYTES;
constexpr std::size_t kChunk = 65536;

// The stamp (" mm/dd/yy hh:mm:ss.mmm") of the last record in a file, read from
// its end back however long that record is; empty when there is none.
std::string LastStamp(std::ifstream& in)
{
    std::string last;
    in.clear();
    in.seekg(0, std::ios::end);
    std::streamoff end = in.tellg();
    while (last.empty() && end > 0) {
        const std::streamoff from = end > static_cast<std::streamoff>(kChunk) ? end - kChunk : 0;
        const std::size_t tail = static_cast<std::size_t>(end - from);
        std::string piece(tail + kStampBytes - 1, '\0');
        in.clear();
        in.seekg(from);
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        piece.resize(static_cast<std::size_t>(in.gcount()));
        for (std::size_t i = std::min(tail, piece.size()); i-- > 0;)
            if (i + kStampBytes <= piece.size() && IsRecordStamp(piece.data() + i)) {
                last = piece.substr(i, kStampBytes - 2);
                break;
            }
        end = from;
    }
    return last;
}

// The stamps (" mm/dd/yy hh:mm:ss.mmm") of the first and the last record of a
// closed period. Records are found by the stamp that ends each, not by line
// feeds: a binary record may hold line feeds and blanks of its own. Empty when
// the file holds no record; false when it cannot be read.
bool FirstAndLastStamp(const std::string& path, std::string& first, std::string& last)
{
    first.clear();
    last.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string buf;
    // From the start: the first record ends in the first stamp.
    for (std::size_t keep = 0; first.empty();) {
        buf.erase(0, buf.size() - keep);
        const std::size_t had = buf.size();
        buf.resize(had + kChunk);
        in.read(buf.data() + had, static_cast<std::streamsize>(kChunk));
        buf.resize(had + static_cast<std::size_t>(in.gcount()));
        for (std::size_t i = 0; i + kStampBytes <= buf.size(); ++i)
            if (IsRecordStamp(buf.data() + i)) {
                first = buf.substr(i, kStampBytes - 2);
                break;
            }
        if (!in)
            break;
        keep = std::min(buf.size(), kStampBytes - 1);
    }
    if (!first.empty())
        last = LastStamp(in);
    return true;
}

// The instant the local hour of a record began: its instant less the minutes,
// seconds and milliseconds its time text reads. NaN when unknown.
double HourStartMs(double recordMs, const std::string& date, const std::string& time)
{
    int hour = 0, minute = 0, second = 0, millis = 0;
    if (std::sscanf(time.c_str(), "%d:%d:%d.%d", &hour, &minute, &second, &millis) != 4)
        return std::numeric_limits<double>::quiet_NaN();
    if (!(recordMs > 0) && !RecordTimeToMs(date, time, recordMs))
        return std::numeric_limits<double>::quiet_NaN();
    double start = recordMs - ((minute * 60.0 + second) * 1000.0 + millis);
    auto local = [](double ms) {
        const std::time_t s = static_cast<std::time_t>(std::floor(ms / 1000.0));
        std::tm tm{};
        localtime_r(&s, &tm);
        return tm;
    };
    // Where a zone moves its clock on by less than an hour, the hour began at the move.
    while (start < recordMs && local(start).tm_hour != hour)
        start += 1000.0;
    // An hour the zone repeats began at its first reading.
    const std::tm before = local(start - 1);
    if (before.tm_hour == hour)
        start -= 1 + (before.tm_min * 60.0 + before.tm_sec) * 1000.0 + 999;
    return start;
}

// Names one closed period by the stamps of its first and last records; the
// period text its line takes, empty when it holds no record or cannot be read.
// Without texts of the line's end, those of its last record.
std::string NameClosedPeriod(const std::string& tempName, const std::string& fileName, std::string& endDate,
                             std::string& endTime, std::atomic<bool>* toldKeptAside)
{
    std::string first, last;
    if (!FirstAndLastStamp(tempName, first, last)) {
        Trace("Cannot open closed period %s\n", tempName.c_str());
        return {};
    }
    std::string from, to, date, time;
    if (MakeIncrementalFileName(first, from, 0, nullptr, nullptr) != 1 ||
        MakeIncrementalFileName(last, to, 1, &date, &time) != 1) {
        // Not one record in it.
        ::unlink(tempName.c_str());
        return {};
    }
    if (endDate.empty() || endTime.empty()) {
        endDate = date;
        endTime = time;
    }
    const std::string period = from + "__" + to.substr(10) + ".";
    const std::string target = InsertPeriodText(fileName, period);
    // Never over another period's file: a continued survey, or a clock set
    // back, closes the same hours twice. The later records keep the name with
    // the next free number beside the earlier file, where the operator finds them.
    int copy = 1;
    const std::string kept = RenameToFreePeriodName(tempName, [&](int n) {
        copy = n;
        return InsertPeriodText(fileName, NumberedPeriodText(period, n));
    });
    if (kept.empty()) {
        Trace("Closed period kept as %s: cannot rename it to %s: %s\n", tempName.c_str(), target.c_str(),
              std::strerror(errno));
        PostMessageBox("The data file could not be named " + target + ". It was kept as " + tempName + ".");
        copy = 1;
    } else if (kept != target) {
        Trace("%s exists; the closed period is kept as %s\n", target.c_str(), kept.c_str());
        // Once a survey: with the clock set back every later hour meets its earlier file.
        if (toldKeptAside && !toldKeptAside->exchange(true))
            PostMessageBox("The data file " + target + " already exists. The records of its hours were saved as " +
                           kept + ", and those of any later period that meets an existing file likewise.");
    }
    return NumberedPeriodText(period, copy);
}

// Names one closed period: works on its own copies, so it may outlive the
// rotation that started it; the line record and the survey's told flag are
// kept alive by the writer, which joins this thread before it goes. The
// period's line ends at endMs (NaN when not known), whose texts are endDate and
// endTime, in the line's turn (no line: nothing to close).
void IncrementalRenameThread(std::string tempName, std::string fileName, CLine* line, int turn, double endMs,
                             std::string endDate, std::string endTime, std::atomic<bool>* toldKeptAside)
{
    const std::string period = NameClosedPeriod(tempName, fileName, endDate, endTime, toldKeptAside);
    if (!line)
        return;
    // A period without a record closes no line, and the later ones do not wait for it.
    if (period.empty())
        line->PassPeriodEnd(turn);
    else
        line->NewLinePeriod(period, endDate, endTime, endMs, turn);
}

} // namespace

int GetIncrementalLogHours(int index)
{
    static constexpr int hours[] = {1, 2, 3, 4, 8, 12, 24};
    return index >= 0 && index <= 6 ? hours[index] : -1;
}

int MakeIncrementalFileName(const std::string& record, std::string& name, int hourOffset, std::string* date,
                            std::string* time)
{
    std::size_t blanks = 0;
    for (char c : record)
        blanks += c == ' ' ? 1 : 0;
    std::vector<std::string> words = SplitWords(record);
    if (blanks < 2 || words.size() < 2)
        return -1;
    std::string d = words[words.size() - 2].substr(0, 119);
    std::string t = words.back().substr(0, 119);
    if (date)
        *date = d;
    if (time)
        *time = t;
    for (char& c : d)
        if (c == '/')
            c = '_';
    name += d + "__" + TwoDigits(LeadingInt(t) + hourOffset);
    return 1;
}

void ResetStartupSkipCount() { g_startupSkipCount = 0; }
int GetStartupSkipCount() { return g_startupSkipCount; }

bool IsIncrementalClosingHour(int hours, int lastHour, int hour)
{
    switch (hours) {
    case -1: return false;
    case 12: return (lastHour == 23 && hour == 0) || (lastHour == 12 && hour == 13);
    case 24: return lastHour == 23 && hour == 0;
    default: return hours > 0 && hour % hours == 0;
    }
}

bool IsIncrementalClosingRecord(int hours, bool sameDate, int lastHour, int hour)
{
    if (hours == -1)
        return false;
    return !sameDate || (hour != lastHour && IsIncrementalClosingHour(hours, lastHour, hour));
}

bool IsAnotherIncrementalPeriod(int hours, bool sameDate, int lastHour, int hour)
{
    if (hours == -1)
        return false;
    // The hour each one's period began at: a day closes at 0 (and 13 for twelve hours).
    auto begins = [hours](int h) {
        switch (hours) {
        case 12: return h < 13 ? 0 : 13;
        case 24: return 0;
        default: return hours > 0 ? h - h % hours : h;
        }
    };
    return !sameDate || begins(lastHour) != begins(hour);
}

std::string FormatDataFileSize(std::uint64_t size)
{
    char buf[64];
    if (size < 1048576ull)
        std::snprintf(buf, sizeof buf, "%.2lf Kb", static_cast<double>(size) / 1024.0);
    else if (size < 1073741824ull)
        std::snprintf(buf, sizeof buf, "%.2lf Mb", static_cast<double>(size) / 1048576.0);
    else
        std::snprintf(buf, sizeof buf, "%.2lf GB", static_cast<double>(size) / 1073741824.0);
    return buf;
}

std::string IncrementalClosingTimesText(int checked, int index)
{
    if (!checked)
        return {};
    const int h = GetIncrementalLogHours(index);
    if (h == -1)
        return "Invalid log interval";
    if (h == 12)
        return "Closed at midnight and noon";
    if (h == 24)
        return "Closed at midnight";
    std::string text;
    for (int hour = 0; hour < 24; hour += h)
        text += (text.empty() ? "" : ",") + std::to_string(hour);
    return text;
}

std::string InsertPeriodText(const std::string& fileName, const std::string& period)
{
    static const std::string marker = ".Survey.";
    const std::size_t pos = fileName.rfind(marker);
    const std::size_t separator = LastSeparator(fileName);
    if (pos != std::string::npos && (separator == std::string::npos || pos > separator))
        return fileName.substr(0, pos + marker.size()) + period + fileName.substr(pos + marker.size());
    std::string p = period;
    if (!p.empty() && p.back() == '.')
        p.pop_back();
    return fileName + "." + p;
}

std::string InsertEventMarks(const std::string& record, const std::string& marks)
{
    if (marks.empty())
        return record;
    // The second blank from the end stands in front of the date.
    std::size_t pos = record.rfind(' ');
    if (pos == std::string::npos || pos == 0)
        return record;
    pos = record.rfind(' ', pos - 1);
    if (pos == std::string::npos)
        return record;
    // A binary record has one blank before its stamp, not two: the marks get
    // a blank of their own so they never run into the record's bytes.
    const bool oneBlank = pos == 0 || record[pos - 1] != ' ';
    return record.substr(0, pos) + (oneBlank ? " " : "") + marks + record.substr(pos);
}

// --- the writer

CDataFileWriter::~CDataFileWriter()
{
    if (m_thread.joinable()) {
        m_stop = true;
        if (m_client)
            m_client->WakeUp();
        m_thread.join();
    }
    WaitForRenames();
    std::lock_guard lock(m_lock);
    m_file.Close();
    delete m_client; // detaches itself from the device
    m_client = nullptr;
}

int CDataFileWriter::Open(CDevice* device, const std::string& fileName, int creationMode)
{
    if (!device)
        return 0;
    if (!m_client) {
        m_client = device->CreateDeviceClient(-1);
        if (!m_client)
            return 0;
        // Reads answer at once; Run waits for the next line itself.
        m_client->SetReadWait(0);
    }
    m_device = device;
    if (const CDeviceArray* survey = device->GetDeviceArray())
        m_surveyNumber = survey->GetSurveyNumber();
    m_fileName = fileName;
    m_creationMode = creationMode;
    if (!m_file.Open(fileName, creationMode)) {
        AfxMessageBox("Could not open file " + fileName);
        delete m_client;
        m_client = nullptr;
        return 0;
    }
    // A file an earlier run left records in: its last record is the one the
    // first record of this run follows. Read before any record of this run,
    // so the survey knows every file's before it decides for them all.
    if (m_file.GetLength() > 0) {
        std::ifstream in(m_fileName, std::ios::binary);
        const std::vector<std::string> words = SplitWords(in ? LastStamp(in) : std::string());
        if (words.size() == 2) {
            m_lastDate = words[0];
            m_lastHour = LeadingInt(words[1]);
            m_holdsEarlierRun = true;
            if (CDeviceArray* survey = device->GetDeviceArray())
                survey->m_earlierRun.Note(words[0], words[1]);
        }
    }
    m_stop = false;
    try {
        m_thread = std::thread([this] {
            SetCurrentThreadPriority(THREAD_PRIORITY_HIGHEST);
            Run();
        });
    } catch (const std::system_error&) {
        m_file.Close();
        return 0;
    }
    return 1;
}

std::string CDataFileWriter::GetSizeText() const
{
    std::lock_guard lock(m_textLock);
    return m_sizeText;
}

int CDataFileWriter::ShowFileSize()
{
    if (!m_client || !m_device)
        return 0;
    const std::string text = FormatDataFileSize(m_size);
    if (!m_device->ShowRecorderStatus(text))
        return 0;
    std::lock_guard lock(m_textLock);
    m_sizeText = text;
    return 1;
}

void CDataFileWriter::SetLogging(int on)
{
    if (on) {
        m_stopMs = kNotStopping;
        m_logging = 1;
        return;
    }
    if (!m_logging)
        return;
    // The records still on their way to this thread when logging stops were
    // stamped before the stop: they belong to the line and are written.
    TimeStamp now;
    GetTimeStamp(now);
    m_stopMs = TimeStampToMs(now);
    m_logging = 0;
}

bool CDataFileWriter::StampedBeforeTheStop(double time)
{
    double stop = m_stopMs.load();
    if (stop == kNotStopping || !(time > 0))
        return false;
    if (time <= stop)
        return true;
    // Records come in their order: from the first one after the stop on, none is the line's.
    m_stopMs.compare_exchange_strong(stop, kNotStopping);
    return false;
}

bool CDataFileWriter::MayWrite(bool logging)
{
    const bool trigger = dynamic_cast<ITriggerSyncDevice*>(m_device) != nullptr;
    if (!logging) {
        auto* t = dynamic_cast<ITriggerSyncDevice*>(m_device);
        if (t && t->IsLoggingSynchronizedWithTrigger())
            g_startupSkipCount = m_recordCount + 20;
        return true;
    }
    if (trigger || IsOfClassNamed(*m_device, "CT27XMag"))
        return static_cast<unsigned>(g_startupSkipCount.load()) < static_cast<unsigned>(m_recordCount.load());
    return true;
}

void CDataFileWriter::Run()
{
    m_size = m_file.GetLength();
    ShowFileSize();
    double lastSizeShown = 0;
    double lastFlush = 0;
    std::string record;
    while (!m_stop) {
        std::unique_lock lock(m_lock);
        if (!m_client)
            return;
        double time = 0;
        const int n = m_client->GetStringTimeFormatted(record, &time);
        // An empty device line: only blanks before the date and time.
        const bool empty =
            n > kStampTail && record.find_first_not_of(' ') >= static_cast<std::size_t>(n - kStampTail);
        if (n <= 0 || empty) {
            CDeviceClient* client = m_client;
            lock.unlock();
            // Woken by the next line (or by the stop), not by a clock.
            if (n <= 0 && !m_stop)
                client->WaitForData(kIdleWaitMs);
            continue;
        }
        ++m_recordCount;
        const bool logging = m_logging != 0 || StampedBeforeTheStop(time);
        const bool allowed = MayWrite(logging);

        if (!m_device->CheckRawRecord(record.data(), static_cast<int>(record.size()))) {
            m_device->SetRecorderBadData(1);
            m_rejected = 1;
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (m_rejected) {
            m_device->SetRecorderBadData(0);
            m_rejected = 0;
        }
        if (auto* marks = dynamic_cast<IRecordMarkDevice*>(m_device))
            marks->UpdateMark(record);
        record = InsertEventMarks(record, FormatEventMarks());

        m_device->ForwardRawData(record.data(), static_cast<int>(record.size()));

        if (logging && allowed) {
            RotateIncremental(record, time);
            if (m_file.Write(record.data(), record.size())) {
                m_size += record.size();
                m_lastWrittenMs = time > 0 ? time : std::numeric_limits<double>::quiet_NaN();
            } else {
                Trace("Write to %s failed: %s\n", m_fileName.c_str(), std::strerror(errno));
                m_stopMs = kNotStopping;
                m_logging = 0;
                PostMainWindowMessage(WM_USER + 1, 1, m_surveyNumber);
            }
        }
        if (time - lastSizeShown > kSizeDisplayMs && !m_stop && ShowFileSize())
            lastSizeShown = time;
        if (time - lastFlush > kFlushMs && !m_stop) {
            m_file.Sync();
            lastFlush = time;
        }
    }
    m_stop = false;
}

void CDataFileWriter::RotateIncremental(const std::string& record, double timeMs)
{
    if (!m_client || !m_device)
        return;
    CDeviceArray* survey = m_device->GetDeviceArray();
    if (!survey || !survey->m_incrementalLogging)
        return;
    const std::vector<std::string> words = SplitWords(record);
    if (words.empty())
        return;
    const int hour = LeadingInt(words.back());
    const std::string& date = words.size() >= 2 ? words[words.size() - 2] : m_lastDate;
    const int hours = GetIncrementalLogHours(survey->m_incrementalPeriod);
    const int previous = m_lastHour;
    const bool sameDate = date == m_lastDate;
    const bool earlierRun = std::exchange(m_holdsEarlierRun, false);
    // The survey decides once whether its earlier run's records close as a
    // period of their own: then every file closes with them, the line file
    // once. Otherwise the earlier run's last period, whichever file holds its
    // last record, goes on in this run; a file whose records end in a period
    // before it closes them alone, as that period's line closed with the
    // other files in the earlier run. Within a run the closing hours close.
    Closing closing = Closing::none;
    if (earlierRun) {
        const CEarlierRun::Decision run = survey->m_earlierRun.Decide(hours, date, hour);
        if (run.closes)
            closing = Closing::earlierRun;
        else if (run.known && IsAnotherIncrementalPeriod(hours, date == run.date, run.hour, hour))
            closing = Closing::period;
        else if (previous != -1 && IsAnotherIncrementalPeriod(hours, sameDate, previous, hour))
            closing = Closing::ownRecords;
    } else if (previous != -1 && IsIncrementalClosingRecord(hours, sameDate, previous, hour)) {
        closing = Closing::period;
    }
    m_lastHour = hour;
    m_lastDate = date;
    if (closing == Closing::none)
        return;

    // The temporary name lives beside the data file: a rename never crosses
    // file systems, and the name is unique while its period is being named.
    const std::string folder = FolderOf(m_fileName);
    std::string temp = JoinPath(folder.empty() ? "." : folder, "varnok_tmpXXXXXX");
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        Trace("No temporary name for closing %s: %s\n", m_fileName.c_str(), std::strerror(errno));
        return;
    }
    ::close(fd);
    m_file.Sync();
    if (::rename(m_fileName.c_str(), temp.c_str()) != 0) {
        // The open file keeps taking records under its own name.
        Trace("Could not close period of %s: %s\n", m_fileName.c_str(), std::strerror(errno));
        ::unlink(temp.c_str());
        return;
    }
    CLine& surveyLine = survey->m_currentLine;
    double endMs = std::numeric_limits<double>::quiet_NaN();
    int turn = 0;
    if (closing == Closing::earlierRun) {
        // Ends with its last record; the lines of this run go on in the current files.
        turn = surveyLine.ClaimEarlierRunEnd();
    } else if (closing == Closing::period) {
        // The period, and its line, end where the hour of this record began: every
        // device's closed file holds its records up to there. A clock set back ends
        // it at its last record.
        const double hourStart =
            HourStartMs(timeMs, words.size() >= 2 ? words[words.size() - 2] : std::string(), words.back());
        endMs = hourStart - 1;
        if (std::isnan(endMs) || m_lastWrittenMs > endMs)
            endMs = m_lastWrittenMs;
        // The first device whose hour changes moves the line on, at once: the other
        // devices' records of the new hour may be in their new files well before
        // the first device of the survey has a record of it. Without a known hour,
        // the first device of the survey does.
        turn = !std::isnan(hourStart) || m_device->GetIndex() == 0 ? surveyLine.ClaimPeriodEnd(hourStart, endMs) : 0;
    }
    CLine* line = turn > 0 ? &surveyLine : nullptr;
    m_file.Close();
    m_size = 0;
    if (!m_file.Open(m_fileName, CREATE_ALWAYS))
        Trace("Could not open file %s\n", m_fileName.c_str());
    m_tempName = temp;
    std::string endDate, endTime;
    if (!std::isnan(endMs))
        InstantRecordTexts(endMs, endDate, endTime);
    StartRename(temp, line, turn, endMs, endDate, endTime, &survey->m_toldPeriodKeptAside);
}

void CDataFileWriter::StartRename(const std::string& tempName, CLine* line, int turn, double endMs,
                                  const std::string& endDate, const std::string& endTime,
                                  std::atomic<bool>* toldKeptAside)
{
    std::lock_guard lock(m_renameLock);
    // Renames that have ended are joined here, so the list stays short.
    for (auto it = m_renames.begin(); it != m_renames.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = m_renames.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread t([tempName, fileName = m_fileName, line, turn, endMs, endDate, endTime, toldKeptAside, done] {
            IncrementalRenameThread(tempName, fileName, line, turn, endMs, endDate, endTime, toldKeptAside);
            *done = true;
        });
        m_renames.push_back({std::move(t), done});
    } catch (const std::system_error&) {
        Trace("Closed period kept as %s: no thread to name it\n", tempName.c_str());
        // The line's later periods close without it.
        if (line)
            line->PassPeriodEnd(turn);
    }
}

void CDataFileWriter::WaitForRenames()
{
    std::vector<Rename> renames;
    {
        std::lock_guard lock(m_renameLock);
        renames.swap(m_renames);
    }
    for (Rename& r : renames)
        r.thread.join();
}
