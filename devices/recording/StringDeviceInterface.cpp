/*
 * Keeps the newest records in a ring and hands them out by position. AddRecord fills the slot at
 * m_write and moves on, overwriting the oldest once the ring has wrapped. A reader first calls
 * GetStartStopSamples, which sets the window and the positions, then GetRecord, which refuses
 * until that window is set. Outside playback, times are stored as UTC plus daylight saving, and
 * the zone is taken off only on reading.
 */
#include "devices/recording/StringDeviceInterface.h"

#include "devices/SurveyContext.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

CStringDeviceInterface::CStringDeviceInterface(const std::string& name, const std::string& channels, int capacity,
                                               int recordSize)
{
    SetNameAndChannels(name, channels);
    tzset();
    m_zoneOffset = static_cast<double>(timezone);
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    m_daylightOffset = tm.tm_isdst > 0 ? 3600000.0 : 0.0;
    if (capacity <= 0 || recordSize <= 0)
        return;
    // Both arrays or neither: m_capacity stays 0 unless both exist, and the other methods test
    // m_records alone.
    m_records.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(capacity) * recordSize]());
    m_ringTimes.reset(new (std::nothrow) TimedIndex[capacity]);
    if (!m_records || !m_ringTimes) {
        m_records.reset();
        m_ringTimes.reset();
        return;
    }
    m_capacity = capacity;
    m_recordSize = recordSize;
    m_valuesPerRecord = 1;
}

CStringDeviceInterface::~CStringDeviceInterface()
{
    // A reader still inside a call finishes before the ring goes.
    std::lock_guard lock(m_lock);
}

bool CStringDeviceInterface::Playback() const { return IsPlaybackMode() != 0; }

// Seconds to take off a stored time to get local time. With a zone 18000 s west and daylight
// saving on, 36000 s UTC is stored as 39600 and read as 21600, which is 06:00.
double CStringDeviceInterface::ReadingOffset() const { return Playback() ? 0.0 : m_zoneOffset; }

void CStringDeviceInterface::Clear()
{
    std::lock_guard lock(m_lock);
    if (!m_records)
        return;
    // Only the positions go back; old bytes and times stay until AddRecord overwrites them.
    m_write = 0;
    m_wrapped = 0;
}

int CStringDeviceInterface::AddRecord(const char* text, const double* items, int count, double time, int length)
{
    if (!m_records)
        return -1;
    const int k = count > 0 && items ? count : 0;
    const int textLength = text && length > 0 ? length : 0;
    // The 5 bytes are the zero after the text and the count. The sum must stay below the record
    // size: with 32 bytes and two doubles, a text of 10 fits (31) and one of 11 does not.
    if (static_cast<long long>(textLength) + 5 + 8LL * k >= m_recordSize)
        return -1;
    std::lock_guard lock(m_lock);
    if (!Playback())
        time += m_daylightOffset;
    unsigned char* record = m_records.get() + static_cast<std::size_t>(m_write) * m_recordSize;
    std::memset(record, 0, m_recordSize);
    if (textLength)
        std::memcpy(record, text, textLength);
    const std::int32_t k32 = k;
    // Copied bytewise, since the text's length leaves the count and doubles at unaligned offsets.
    std::memcpy(record + textLength + 1, &k32, 4);
    if (k)
        std::memcpy(record + textLength + 5, items, 8 * static_cast<std::size_t>(k));
    m_ringTimes[m_write].SetTime(time / 1000.0);
    m_ringTimes[m_write].index = m_write;
    m_last = time / 1000.0;
    // The oldest record once this one is in: with capacity 4 and wrapped, writing slot 1 leaves
    // slot 2 oldest, and writing slot 3 leaves slot 0.
    const int oldest = m_wrapped && m_write + 1 < m_capacity ? m_write + 1 : 0;
    m_first = m_ringTimes[oldest].GetTime();
    if (++m_write >= m_capacity) {
        m_write = 0;
        m_wrapped = 1;
    }
    return 1;
}

int CStringDeviceInterface::GetStartStopSamples(double start, double stop)
{
    std::lock_guard lock(m_lock);
    m_count = 0;
    m_firstIndex = 0;
    m_lastIndex = 0;
    if (!m_records || (m_write == 0 && !m_wrapped))
        return -1;
    const double offset = ReadingOffset();
    m_windowStart = start + offset;
    m_windowStop = stop + offset;
    // With capacity 4, wrapped and m_write 1, the first is 1, the last 0 and the count 4.
    m_firstIndex = m_wrapped ? m_write : 0;
    m_lastIndex = m_write > 0 ? m_write - 1 : m_capacity - 1;
    m_count = m_wrapped ? m_capacity : m_write;
    return m_count;
}

int CStringDeviceInterface::GetRecord(void* values, double* time, int index)
{
    std::lock_guard lock(m_lock);
    if (!m_records || !(m_windowStart > 0 && m_windowStop > 0) || index < 0)
        return -1;
    // Counting on from the first position may run past the end: 5 means slot 1 in a ring of 4.
    index %= m_capacity;
    // The whole record is copied, so values needs room for m_recordSize bytes whatever the text's
    // length.
    std::memcpy(values, m_records.get() + static_cast<std::size_t>(index) * m_recordSize, m_recordSize);
    if (time)
        *time = m_ringTimes[index].GetTime() - ReadingOffset();
    return m_valuesPerRecord;
}

int CStringDeviceInterface::GetNames(int n, std::string* texts, std::string& /*message*/)
{
    if (n < 3 || !texts)
        return -1;
    std::lock_guard lock(m_lock);
    GetNameAndChannels(texts[0], texts[1]);
    texts[2] = std::to_string(m_valuesPerRecord);
    return 1;
}

double CStringDeviceInterface::GetFirstTime() { return m_first - ReadingOffset(); }

double CStringDeviceInterface::GetLastTime() { return m_last - ReadingOffset(); }

namespace {
// Local-calendar seconds as "%H:%M:%S" and "%m/%d/%y".
void FormatCalendar(double seconds, std::string& time, std::string& date)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // The seconds are already local, so localtime_r would apply the zone twice.
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    time = buf;
    std::strftime(buf, sizeof buf, "%m/%d/%y", &tm);
    date = buf;
}
} // namespace

int CStringDeviceInterface::GetStartTime(std::string& time, std::string& date)
{
    std::lock_guard lock(m_lock);
    if (!m_records)
        return -1;
    FormatCalendar(m_first - ReadingOffset(), time, date);
    return 1;
}

int CStringDeviceInterface::GetStopTime(std::string& time, std::string& date)
{
    std::lock_guard lock(m_lock);
    if (!m_records)
        return -1;
    FormatCalendar(m_last - ReadingOffset(), time, date);
    return 1;
}
