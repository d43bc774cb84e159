#include "Line.h"

#include "devices/recording/DataFileWriter.h"
#include "devices/links/Serial.h"
#include "devices/SurveyContext.h"
#include "instruments/timing/TimeSource.h"
#include "platform/Archive.h"
#include "platform/Trace.h"
#include "platform/Words.h"
#include "platform/ui/UiSeams.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <unistd.h>

IMPLEMENT_SERIAL(CLine, CObject, 1)

namespace {
std::mutex g_dialogLock;
LineDialogRunner g_dialog;

// The period text ("mm_dd_yy__hh__hh.") of the lines a line file was left
// with, from its first and its last record; empty when it holds no record
// that reads as one. The file is outside input: only its head and its tail
// are read.
std::string EarlierLinesPeriod(const std::string& path)
{
    constexpr std::streamoff kPiece = 4096;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    if (size <= 0)
        return {};
    auto piece = [&](std::streamoff from) {
        std::string bytes(static_cast<std::size_t>(std::min(kPiece, size - from)), '\0');
        in.clear();
        in.seekg(from);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
        return bytes;
    };
    // The lines whose last two words read as a date and a time, whole ones only.
    auto stamped = [](const std::string& text, bool fromEnd) {
        std::vector<std::string> lines;
        for (std::size_t from = 0, nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
            lines.push_back(text.substr(from, nl - from));
        if (fromEnd)
            std::reverse(lines.begin(), lines.end());
        double ms = 0;
        for (const std::string& line : lines) {
            const std::vector<std::string> words = SplitWords(line);
            if (words.size() >= 2 && RecordTimeToMs(words[words.size() - 2], words.back(), ms))
                return line;
        }
        return std::string();
    };
    const std::string first = stamped(piece(0), false);
    std::string tail = piece(std::max<std::streamoff>(0, size - kPiece));
    if (size > kPiece) // a cut first line is not a record
        tail.erase(0, tail.find('\n') == std::string::npos ? tail.size() : tail.find('\n') + 1);
    const std::string last = stamped(tail, true);
    std::string from, to;
    if (first.empty() || last.empty() || MakeIncrementalFileName(first, from, 0, nullptr, nullptr) != 1 ||
        MakeIncrementalFileName(last, to, 1, nullptr, nullptr) != 1)
        return {};
    return from + "__" + to.substr(10) + ".";
}

std::string Layback()
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2lf", GetTotalLayback());
    return buf;
}
} // namespace

void SetLineDialogRunner(LineDialogRunner runner)
{
    std::lock_guard lock(g_dialogLock);
    g_dialog = std::move(runner);
}

CLine::~CLine()
{
    Close();
}

void CLine::Serialize(CArchive& ar)
{
    std::lock_guard lock(m_lock);
    if (ar.IsStoring()) {
        ar << 1 << m_lineNumber << m_bytesWritten;
        return;
    }
    m_loadedVersion = LoadRecordVersion(ar, 1, 1);
    ar >> m_lineNumber >> m_bytesWritten;
}

int CLine::OpenFile(const std::string& surveyPath, int creationMode, int reset)
{
    std::lock_guard lock(m_lock);
    if (m_file.IsOpen())
        return 1;
    m_fileName = surveyPath + ".LineNumber";
    m_creationMode = creationMode;
    if (reset) {
        m_lineNumber = 0;
        m_bytesWritten = 0;
    }
    if (!m_file.Open(m_fileName, creationMode)) {
        AfxMessageBox("Could not open file " + m_fileName);
        return 0;
    }
    m_earlierPeriod = m_file.GetLength() > 0 ? EarlierLinesPeriod(m_fileName) : std::string();
    return 1;
}

int CLine::StartLine()
{
    std::lock_guard lock(m_lock);
    if (m_started)
        return 1;
    m_started = 1;
    return WriteStartOrStop(0);
}

int CLine::StopLine()
{
    std::lock_guard lock(m_lock);
    if (!m_started)
        return 1;
    m_started = 0;
    return WriteStartOrStop(1);
}

int CLine::WriteStartOrStop(int stop)
{
    double timeMs = 0;
    const std::string text = FormatRecord(stop, &timeMs);
    {
        // The span is the record's: a survey without its line file still logs lines.
        std::lock_guard spans(m_spanLock);
        if (!stop) {
            m_spans.push_back({m_lineNumber, timeMs, std::numeric_limits<double>::infinity()});
            if (m_spans.size() > SPAN_LIMIT)
                m_spans.pop_front();
        } else if (!m_spans.empty() && std::isinf(m_spans.back().stopMs)) {
            m_spans.back().stopMs = timeMs;
        }
    }
    if (!stop)
        m_lineStartMs = timeMs;
    if (!m_file.IsOpen())
        return 0;
    const std::uint64_t offset = m_file.GetLength();
    if (!WriteText(text))
        return 0;
    if (!stop)
        m_fileStarts.push_back({timeMs, offset});
    return 1;
}

std::string CLine::FormatRecord(int stop, double* timeMs) const
{
    TimeStamp now;
    GetTimeStamp(now);
    char stamp[32];
    FormatTextTimeStamp(now, stamp);
    if (timeMs)
        *timeMs = TimeStampToMs(now);
    std::lock_guard lock(m_lock);
    return (stop ? "STOP  LINE " : "START LINE ") + std::to_string(m_lineNumber) + " " + Layback() + " " + stamp +
           (stop ? " \r\n" : "\r\n");
}

int CLine::WriteText(const std::string& text)
{
    if (!m_file.Write(text.data(), text.size()))
        return 0;
    m_bytesWritten += static_cast<int>(text.size());
    m_file.Sync();
    return 1;
}

int CLine::WriteRecord(int stop)
{
    std::lock_guard lock(m_lock);
    if (!m_file.IsOpen())
        return 0;
    return WriteText(FormatRecord(stop, nullptr));
}

int CLine::Close()
{
    std::lock_guard lock(m_lock);
    if (m_file.IsOpen()) {
        StopLine();
        m_file.Close();
    }
    m_started = 0;
    return 1;
}

void CLine::NewLinePeriod(const std::string& period, const std::string& date, const std::string& time,
                          double endMs, int turn)
{
    std::lock_guard lock(m_lock);
    if (turn <= 0) {
        ClosePeriod(period, date, time, endMs, false, false);
        return;
    }
    const auto it = m_periodEnds.find(turn);
    if (it == m_periodEnds.end())
        return;
    PeriodEnd& end = it->second;
    end.named = true;
    end.period = period;
    end.date = date;
    end.time = time;
    end.endMs = endMs;
    CloseReadyPeriods();
}

void CLine::PassPeriodEnd(int turn)
{
    std::lock_guard lock(m_lock);
    const auto it = m_periodEnds.find(turn);
    if (it == m_periodEnds.end())
        return;
    it->second.passed = true;
    CloseReadyPeriods();
}

void CLine::CloseReadyPeriods()
{
    for (auto it = m_periodEnds.find(m_closedTurn + 1); it != m_periodEnds.end() && (it->second.named || it->second.passed);
         it = m_periodEnds.find(m_closedTurn + 1)) {
        const PeriodEnd end = std::move(it->second);
        m_periodEnds.erase(it);
        ++m_closedTurn;
        if (end.named)
            ClosePeriod(end.period, end.date, end.time, end.endMs, end.spansMoved, end.earlierRun);
    }
}

void CLine::ClosePeriod(const std::string& period, const std::string& date, const std::string& time, double endMs,
                        bool spansMoved, bool earlierRun)
{
    // A survey that has closed its line file has nothing left to rotate.
    if (!m_file.IsOpen())
        return;
    double end = endMs;
    const bool known = !std::isnan(end) || RecordTimeToMs(date, time, end);
    // Logging stopped before the period's end and started again after it: the
    // first record after the start closes the period only now. The lines
    // begun after its end are not the period's: they go on in the current
    // file, under their numbers and with their own START times. Every line
    // of this run begun after an earlier run's period, whatever its clock read.
    const auto after =
        earlierRun ? m_fileStarts.begin()
                   : std::find_if(m_fileStarts.begin(), m_fileStarts.end(), [&](const FileStart& s) { return s.ms > end; });
    const bool carries = after != m_fileStarts.end();
    const std::uint64_t carryFrom = carries ? after->offset : 0;
    // A line file that holds no line of the earlier run has no period to close.
    if (earlierRun && (carries ? carryFrom : m_file.GetLength()) == 0)
        return;
    // A line stopped as its period ended (a stop at the hour, while a writer
    // still wrote the records stamped before it) has its STOP already, and one
    // started after it is the next period's: the period's end stops and starts
    // nothing, and the number stays.
    const bool logging = !earlierRun && PeriodEndMovesLine(end);
    if (logging)
        WriteText("STOP  LINE " + std::to_string(m_lineNumber) + " " + Layback() + " " + date + " " + time + "\r\n");
    m_file.Close();

    // The earlier run's lines are named by what they hold, as each device's
    // earlier records are: the writer whose claim closes them may have
    // records of another hour.
    const std::string target =
        InsertPeriodText(m_fileName, earlierRun && !m_earlierPeriod.empty() ? m_earlierPeriod : period);
    m_earlierPeriod.clear();
    const bool moved = RenameNoReplace(m_fileName, target);
    if (!moved)
        Trace("Could not rename %s to %s\n", m_fileName.c_str(), target.c_str());

    // Kept, not emptied: when the move failed, the file still holds the period.
    const bool reopened = m_file.Open(m_fileName, OPEN_ALWAYS);
    if (!reopened)
        Trace("Could not open file %s\n", m_fileName.c_str());
    // Only out of the file just named: a name taken already is another
    // period's file. A current file that did not open takes nothing, and the
    // closed one keeps the lines.
    if (moved) {
        if (carries)
            CarryRecordsOver(target, carryFrom);
        m_fileStarts.clear();
    }
    if (!logging) {
        // The writer that claimed this end moved the line on; the stop came
        // first in the file, so the line ran on under its number to its STOP.
        // (A line started after the end was not moved on.)
        std::lock_guard spans(m_spanLock);
        for (std::size_t i = m_spans.size(); spansMoved && i-- > 1;) {
            if (m_spans[i - 1].stopMs != endMs)
                continue;
            m_spans[i - 1].stopMs = m_spans[i].stopMs;
            m_spans.erase(m_spans.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
        return;
    }
    if (!reopened)
        return;
    ++m_lineNumber;
    const double endAt = known ? end : NowMs();
    // The line goes on under the next number from the period's end on; a
    // writer that claimed this period end has moved the spans on already.
    if (!spansMoved)
        MoveSpansOn(endAt, m_lineNumber);
    // The START's text is the local time of its own instant: after a clock
    // moved on, the period's last text plus 1 ms may be a time that never was.
    std::string startDate = date, startTime = time;
    if (known)
        InstantRecordTexts(endAt + 1, startDate, startTime);
    // This START follows the period's end whatever a clock set back shows later.
    m_lineStartMs = -std::numeric_limits<double>::infinity();
    WriteText("START LINE " + std::to_string(m_lineNumber) + " " + Layback() + " " + startDate + " " + startTime +
              "\r\n");
}

void CLine::CarryRecordsOver(const std::string& closedFile, std::uint64_t offset)
{
    std::ifstream in(closedFile, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    const auto from = static_cast<std::streamoff>(offset);
    std::string records(size > from ? static_cast<std::size_t>(size - from) : 0, '\0');
    if (records.empty() || !in.seekg(from) || !in.read(records.data(), static_cast<std::streamsize>(records.size()))) {
        Trace("Could not read the lines after the period's end in %s\n", closedFile.c_str());
        return;
    }
    // Taken from the closed file only once the current one holds them: at
    // worst they are in both, never in neither. They were counted as written.
    if (!m_file.Write(records.data(), records.size())) {
        Trace("Could not carry the lines after the period's end over to %s\n", m_fileName.c_str());
        return;
    }
    m_file.Sync();
    if (::truncate(closedFile.c_str(), static_cast<off_t>(offset)) != 0)
        Trace("Could not end %s at the period's end: %s\n", closedFile.c_str(), std::strerror(errno));
}

bool CLine::PeriodEndMovesLine(double endMs) const
{
    return m_started && !(m_lineStartMs > endMs);
}

int CLine::ClaimPeriodEnd(double boundaryMs, double endMs)
{
    std::lock_guard lock(m_lock);
    if (!m_file.IsOpen() || boundaryMs == m_claimedBoundaryMs)
        return 0;
    m_claimedBoundaryMs = boundaryMs;
    // The periods claimed before this one and not closed yet that move the line on each take a number.
    int number = m_lineNumber + 1;
    for (const auto& [earlier, pending] : m_periodEnds)
        number += pending.movesLine ? 1 : 0;
    const int turn = ++m_lastTurn;
    PeriodEnd& end = m_periodEnds[turn];
    end.movesLine = PeriodEndMovesLine(endMs);
    if (end.movesLine && !std::isnan(endMs)) {
        MoveSpansOn(endMs, number);
        end.spansMoved = true;
    }
    return turn;
}

int CLine::ClaimEarlierRunEnd()
{
    std::lock_guard lock(m_lock);
    // Once any period of this run has closed, the earlier run's records went with it.
    if (!m_file.IsOpen() || m_lastTurn > 0)
        return 0;
    const int turn = ++m_lastTurn;
    m_periodEnds[turn].earlierRun = true;
    return turn;
}

double CLine::NowMs()
{
    TimeStamp now;
    GetTimeStamp(now);
    return TimeStampToMs(now);
}

void CLine::MoveSpansOn(double endMs, int number)
{
    std::lock_guard spans(m_spanLock);
    m_periodEndMs = NowMs();
    if (m_spans.empty() || !std::isinf(m_spans.back().stopMs))
        return;
    m_spans.back().stopMs = endMs;
    m_spans.push_back({number, endMs + 1, std::numeric_limits<double>::infinity()});
    if (m_spans.size() > SPAN_LIMIT)
        m_spans.pop_front();
}

int CLine::Configure()
{
    LineDialogRunner dialog;
    {
        std::lock_guard lock(g_dialogLock);
        dialog = g_dialog;
    }
    int number = GetLineNumber();
    if (!dialog || !dialog(number))
        return 0;
    SetLineNumber(number);
    return 1;
}

int CLine::GetLineNumber() const
{
    std::lock_guard lock(m_lock);
    return m_lineNumber;
}

int CLine::GetLineAt(double timeMs, int& number) const
{
    std::lock_guard spans(m_spanLock);
    for (auto it = m_spans.rbegin(); it != m_spans.rend(); ++it)
        if (timeMs >= it->startMs && timeMs <= it->stopMs) {
            number = it->number;
            return 1;
        }
    return 0;
}

double CLine::GetLastLineStop() const
{
    std::lock_guard spans(m_spanLock);
    return m_spans.empty() ? 0 : m_spans.back().stopMs;
}

double CLine::GetLastPeriodEndTime() const
{
    std::lock_guard spans(m_spanLock);
    return m_periodEndMs;
}

void CLine::SetLineNumber(int line)
{
    std::lock_guard lock(m_lock);
    m_lineNumber = line;
}

int CLine::IsStarted() const
{
    std::lock_guard lock(m_lock);
    return m_started;
}

int CLine::GetBytesWritten() const
{
    std::lock_guard lock(m_lock);
    return m_bytesWritten;
}

std::string CLine::GetFileName() const
{
    std::lock_guard lock(m_lock);
    return m_fileName;
}

namespace {
// The calendar fields of a record's date and time texts, and its seconds.
bool ReadRecordTime(const std::string& date, const std::string& time, std::tm& tm, double& seconds)
{
    int month = 0, day = 0, year = 0, hour = 0, minute = 0;
    char tail = 0;
    if (std::sscanf(date.c_str(), "%d/%d/%d%c", &month, &day, &year, &tail) != 3 ||
        std::sscanf(time.c_str(), "%d:%d:%lf%c", &hour, &minute, &seconds, &tail) != 3)
        return false;
    tm = {};
    tm.tm_year = (year < 70 ? year + 100 : year % 100);
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    return true;
}
} // namespace

bool RecordTimeToMs(const std::string& date, const std::string& time, double& ms)
{
    std::tm tm{};
    double seconds = 0;
    if (!ReadRecordTime(date, time, tm, seconds))
        return false;
    // The texts are the local time of the records' stamps: the zone says which offset was in force.
    tm.tm_isdst = -1;
    const std::time_t at = std::mktime(&tm);
    if (at == static_cast<std::time_t>(-1))
        return false;
    ms = static_cast<double>(at) * 1000.0 + static_cast<double>(std::llround(seconds * 1000.0));
    return true;
}

void InstantRecordTexts(double ms, std::string& date, std::string& time)
{
    TimeStamp stamp{};
    const double seconds = std::floor(ms / 1000.0);
    stamp.time = static_cast<std::int64_t>(seconds);
    stamp.millitm = static_cast<std::uint16_t>(std::clamp(std::llround(ms - seconds * 1000.0), 0LL, 999LL));
    char text[32];
    FormatTextTimeStamp(stamp, text);
    const std::vector<std::string> words = SplitWords(text);
    date = words.size() == 2 ? words[0] : std::string();
    time = words.size() == 2 ? words[1] : std::string();
}
