#include "Line.h"

#include "devices/recording/DataFileWriter.h"
#include "devices/links/Serial.h"
#include "devices/SurveyContext.h"
#include "instruments/timing/TimeSource.h"
#include "platform/Archive.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <cmath>
#include <cstdio>
#include <ctime>

IMPLEMENT_SERIAL(CLine, CObject, 1)

namespace {
std::mutex g_dialogLock;
LineDialogRunner g_dialog;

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
    return 1;
}

int CLine::StartLine()
{
    std::lock_guard lock(m_lock);
    if (m_started)
        return 1;
    m_started = 1;
    return WriteRecord(0);
}

int CLine::StopLine()
{
    std::lock_guard lock(m_lock);
    if (!m_started)
        return 1;
    m_started = 0;
    return WriteRecord(1);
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

void CLine::NewLinePeriod(const std::string& period, const std::string& date, const std::string& time)
{
    std::lock_guard lock(m_lock);
    // A survey that has closed its line file has nothing left to rotate.
    if (!m_file.IsOpen())
        return;
    WriteText("STOP  LINE " + std::to_string(m_lineNumber) + " " + Layback() + " " + date + " " + time + "\r\n");
    m_file.Close();

    const std::string target = InsertPeriodText(m_fileName, period);
    if (!RenameNoReplace(m_fileName, target))
        Trace("Could not rename %s to %s\n", m_fileName.c_str(), target.c_str());

    // Kept, not emptied: when the move failed, the file still holds the period.
    if (!m_file.Open(m_fileName, OPEN_ALWAYS)) {
        Trace("Could not open file %s\n", m_fileName.c_str());
        return;
    }
    ++m_lineNumber;
    ++m_periodSteps;
    std::string newDate, newTime;
    if (!ShiftRecordTime(date, time, 1, newDate, newTime)) {
        newDate = date;
        newTime = time;
    }
    WriteText("START LINE " + std::to_string(m_lineNumber) + " " + Layback() + " " + newDate + " " + newTime + "\r\n");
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

int CLine::GetLineNumber(int& periodSteps) const
{
    std::lock_guard lock(m_lock);
    periodSteps = m_periodSteps;
    return m_lineNumber;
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

bool ShiftRecordTime(const std::string& date, const std::string& time, int ms, std::string& newDate,
                     std::string& newTime)
{
    int month = 0, day = 0, year = 0, hour = 0, minute = 0;
    double seconds = 0;
    char tail = 0;
    if (std::sscanf(date.c_str(), "%d/%d/%d%c", &month, &day, &year, &tail) != 3 ||
        std::sscanf(time.c_str(), "%d:%d:%lf%c", &hour, &minute, &seconds, &tail) != 3)
        return false;
    // Calendar arithmetic only: the texts are local times and stay so.
    std::tm tm{};
    tm.tm_year = (year < 70 ? year + 100 : year % 100);
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    long long total = static_cast<long long>(timegm(&tm)) * 1000 + std::llround(seconds * 1000.0) + ms;
    const std::time_t secs = static_cast<std::time_t>(std::floor(total / 1000.0));
    const long millis = static_cast<long>(total - static_cast<long long>(secs) * 1000);
    std::tm out{};
    gmtime_r(&secs, &out);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%2.2ld/%2.2ld/%2.2ld", static_cast<long>(out.tm_mon + 1),
                  static_cast<long>(out.tm_mday), static_cast<long>(out.tm_year % 100));
    newDate = buf;
    std::snprintf(buf, sizeof buf, "%2.2ld:%2.2ld:%2.2ld.%3.3ld", static_cast<long>(out.tm_hour),
                  static_cast<long>(out.tm_min), static_cast<long>(out.tm_sec), millis);
    newTime = buf;
    return true;
}
