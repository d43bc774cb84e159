#pragma once
// A device whose client hands out records already stamped, as a link reader
// would: the writer tests choose every date and time, and see each record the
// device forwards to the re-transmitters.
#include "devices/DeviceTestSupport.h"
#include "devices/PtyFixture.h"
#include "platform/DataFileIndex.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Milliseconds since 1970 of a local date and time.
inline double LocalMs(int year, int month, int day, int hour, int minute, int second, int ms)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm)) * 1000.0 + ms;
}

// The local zone for the duration of a test ("America/New_York" keeps
// daylight saving); the zone the run had comes back after it.
struct ZoneScope
{
    explicit ZoneScope(const char* zone)
    {
        if (const char* tz = std::getenv("TZ")) {
            had = true;
            old = tz;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope()
    {
        if (had)
            ::setenv("TZ", old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    bool had = false;
    std::string old;
};

// The local date and time texts of an instant (ms since 1970), as a record's stamp reads.
inline void LocalTexts(double ms, std::string& date, std::string& time)
{
    const std::time_t secs = static_cast<std::time_t>(ms / 1000.0);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
    date = buf;
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms - static_cast<double>(secs) * 1000.0));
    time = buf;
}

// 1 November 2026 in New York: 01:59:59 EDT (05:59:59 UTC) is followed by 01:00:00 EST.
constexpr double kEdt0100 = 1793509200.0;
constexpr double kEst0100 = kEdt0100 + 3600.0;

// The text stamp (with its leading blank) of an instant (seconds), in the zone in force.
inline std::string StampOf(double instant)
{
    std::string date, time;
    LocalTexts(instant * 1000.0, date, time);
    return " " + date + " " + time;
}
// The stamp time (seconds, local calendar) that an instant reads.
inline double ReadingOf(double instant)
{
    double t = 0;
    ParseTimeDate(StampOf(instant).c_str(), &t);
    return t;
}
// Instants from first to last, step apart.
inline std::vector<double> Every(double first, double last, double step)
{
    std::vector<double> out;
    for (double t = first; t <= last + 1e-9; t += step)
        out.push_back(t);
    return out;
}
inline std::vector<double> Join(std::vector<double> a, const std::vector<double>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// "raw", a blank, then " mm/dd/yy hh:mm:ss.mmm" and CR LF: what the link's
// stamped read gives for a line.
inline std::string StampedRecord(const std::string& raw, const std::string& date, const std::string& time)
{
    return raw + "  " + date + " " + time + "\r\n";
}

// A device whose lines end at the byte `terminator` (0: none set); its parser
// takes a record that begins with 'U', reading the count of its bytes before
// the stamp.
class CLineEndDevice : public CTestDevice
{
public:
    explicit CLineEndDevice(int terminator) : m_terminator(terminator) { SetChannelCount(1); }
    int GetTerminator() override { return m_terminator; }
    int ParseString(const char* line, double time, CSampleRing* ring, int length) override
    {
        if (!line || !ring || length < 24 || line[0] != 'U')
            return 0;
        SampleRecord s;
        s.Init(1);
        s.values[0] = length - 24;
        s.time = time;
        ring->Push(s);
        return 1;
    }

private:
    int m_terminator;
};

// Recorded files whose records only the device's line end tells apart: a
// record of a carriage-return device holding a line feed, and a piece without
// a stamp (a line cut short) before a stamped record of a line-feed device or
// of one that sets no line end. Record i is stamped 01/15/24 12:00:0i.000.
struct LineEndCase
{
    int terminator;
    std::string file;
    std::vector<std::string> records;
};
inline std::vector<LineEndCase> LineEndCases()
{
    auto stamped = [](const std::string& raw, int i) {
        return raw + " 01/15/24 12:00:0" + std::to_string(i) + ".000\r\n";
    };
    const std::string cutShort = "UU cut short\r\n" + stamped("UU7", 0) + stamped("UU89", 1);
    return {{'\r', stamped("UU\nAB", 0) + stamped("UU\n\n", 1), {"UU\nAB", "UU\n\n"}},
            {'\n', cutShort, {"UU7", "UU89"}},
            {0, cutShort, {"UU7", "UU89"}}};
}

class CRecordClient : public CDeviceClient
{
public:
    void Feed(const std::string& record, double timeMs = 0)
    {
        std::lock_guard lock(m_mutex);
        m_records.push_back({record, timeMs});
        m_ready.notify_all();
    }
    int GetStringTimeFormatted(std::string& line, double* time) override
    {
        std::unique_lock lock(m_mutex);
        if (m_records.empty())
            m_ready.wait_for(lock, std::chrono::milliseconds(10));
        if (m_records.empty()) {
            line.clear();
            return 0;
        }
        line = m_records.front().first;
        if (time)
            *time = m_records.front().second;
        m_records.pop_front();
        return static_cast<int>(line.size());
    }
    void WakeUp() override { m_ready.notify_all(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::pair<std::string, double>> m_records;
};

class CRecordDevice : public CTestDevice
{
public:
    CDeviceClient* CreateDeviceClient(int /*minIntervalMs*/) override
    {
        auto* c = new CRecordClient;
        c->Attach(this);
        client = c;
        return c;
    }
    void ForwardRawData(const char* data, int length) override
    {
        std::lock_guard lock(m_forwardLock);
        m_forwarded.emplace_back(data, static_cast<std::size_t>(length));
    }
    std::vector<std::string> Forwarded()
    {
        std::lock_guard lock(m_forwardLock);
        return m_forwarded;
    }
    std::size_t ForwardedCount()
    {
        std::lock_guard lock(m_forwardLock);
        return m_forwarded.size();
    }
    CRecordClient* client = nullptr;

private:
    std::mutex m_forwardLock;
    std::vector<std::string> m_forwarded;
};
