/*
 * Keeps a device's newest samples in a fixed ring and answers time windows from it. Creation sizes
 * two parallel stores, a row of channel values and a time for each slot; a new sample then fills
 * the slot at the write position, which steps on and returns to zero at the end. Stored times are
 * UTC seconds plus the daylight offset, while readers ask in local clock seconds, so the zone
 * offset is added to a query and subtracted from a result. A window has to be selected before
 * records can be read.
 */
#include "VarnokPrintInterface.h"

#include "devices/Sample.h"
#include "platform/Trace.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <new>

CVarnokPrintInterface::CVarnokPrintInterface()
{
    tzset();
    // timezone counts seconds west of UTC for standard time, so daylight saving is kept apart.
    // Both are read once: the samples of a ring share one offset and a clock change does not shift
    // them against each other.
    m_zoneOffset = static_cast<double>(::timezone);
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    m_daylightMs = tm.tm_isdst > 0 ? 3600000.0 : 0.0;
}

CVarnokPrintInterface::CVarnokPrintInterface(double zoneOffsetSeconds, double daylightMs)
    : m_zoneOffset(zoneOffsetSeconds), m_daylightMs(daylightMs)
{
}

CVarnokPrintInterface::~CVarnokPrintInterface()
{
    // Waits for a reader still inside a call.
    std::lock_guard lock(m_lock);
}

int CVarnokPrintInterface::Create(int n, const std::string* texts, std::string& message)
{
    if (n < 3 || !texts)
        return -1;
    std::lock_guard lock(m_lock);
    // Readers hold pointers into the stores: a second ring would pull them away.
    if (m_times) {
        message = "CVarnokPrintInterface::Create Already created.";
        return -1;
    }
    const long requested = std::strtol(texts[2].c_str(), nullptr, 10);
    if (requested <= 0) {
        message = "CVarnokPrintInterface::Create  Sample number <=0";
        return -1;
    }
    SetNameAndChannels(texts[0], texts[1]);
    const int channels = CDeviceInterface::GetChannelCount();
    // Without channels one value per sample is still reserved, so the array is never empty.
    const long long total = static_cast<long long>(requested) * std::max(channels, 1);
    if (requested > 0x7fffffff || total > (1LL << 31)) {
        message = "CVarnokPrintInterface::Create Can not allocate data storage.";
        return -1;
    }
    std::unique_ptr<double[]> values(new (std::nothrow) double[static_cast<std::size_t>(total)]());
    if (!values) {
        message = "CVarnokPrintInterface::Create Can not allocate data storage.";
        return -1;
    }
    std::unique_ptr<CVarnokData[]> times(new (std::nothrow) CVarnokData[static_cast<std::size_t>(requested)]);
    if (!times) {
        message = "CVarnokPrintInterface::Create Can not allocate time storage.";
        return -1;
    }
    // The members change only after both allocations worked; after a failure m_times is still
    // null, and AddSample and the window search go on returning -1.
    m_values = std::move(values);
    m_times = std::move(times);
    m_channelCount = channels;
    m_ringLength = static_cast<int>(requested);
    m_writePos = 0;
    m_wrapped = 0;
    return 1;
}

int CVarnokPrintInterface::CreateWithChannels(int sampleCount, int channelCount, const std::string& alias,
                                              const std::vector<std::string>& names)
{
    constexpr std::size_t room = 1023;
    std::string list;
    if (!names.empty()) {
        const std::size_t count = std::min<std::size_t>(names.size(), std::max(channelCount, 0));
        for (std::size_t i = 0; i < count; ++i) {
            // A name that does not fit together with its blank ends the list: it and the later
            // ones are left out, not cut short.
            if (list.size() + names[i].size() + 1 > room)
                break;
            list += names[i] + ' ';
        }
    } else {
        // Unnamed channels are numbered, so 3 gives "1 2 3 "; the room limit ends the list at 282
        // at the latest.
        for (int i = 1; i <= channelCount && list.size() + 5 <= room; ++i)
            list += std::to_string(i) + ' ';
    }
    const std::string texts[3] = {alias, list, std::to_string(sampleCount)};
    std::string error;
    const int result = Create(3, texts, error);
    if (result == -1)
        Trace("%s\n", error.c_str());
    return result;
}

int CVarnokPrintInterface::AddSample(const double* values, int count, double timeMs)
{
    std::lock_guard lock(m_lock);
    if (!m_values || !m_times)
        return -1;
    double* slot = m_values.get() + static_cast<std::size_t>(m_writePos) * m_channelCount;
    // Null values or a negative count take nothing, so the whole row becomes missing.
    const int take = values ? std::clamp(count, 0, m_channelCount) : 0;
    std::copy(values, values + take, slot);
    std::fill(slot + take, slot + m_channelCount, MISSING_VALUE);
    CVarnokData& e = m_times[m_writePos];
    // With a zone offset of 18000 s and 3600000 ms of daylight, 1700000000000 ms is stored as
    // 1700003600 and GetLastTime gives 1699985600, four hours behind UTC.
    e.SetTime((m_daylightMs + timeMs) / 1000.0);
    e.SetIndexValue(m_writePos);
    m_last.store(e.GetTime());
    // The oldest slot once this one is written: in a wrapped ring of 4, writing slot 1 leaves slot
    // 2 oldest, and writing slot 3 leaves slot 0. It can be the new sample itself, so the time
    // must be set before this.
    const int oldest = !m_wrapped ? 0 : (m_writePos == m_ringLength - 1 ? 0 : m_writePos + 1);
    m_first.store(m_times[oldest].GetTime());
    if (++m_writePos == m_ringLength) {
        m_writePos = 0;
        m_wrapped = 1;
    }
    return 1;
}

// Walks from the oldest slot to the newest and returns the first whose time is at or after key, so
// a key before the whole ring gives the oldest slot. Needs at least one sample and relies on times
// rising in ring order.
int CVarnokPrintInterface::FindSlot(double key) const
{
    const int newest = Newest();
    if (m_times[newest].GetTime() < key)
        return -1;
    int i = m_wrapped ? (newest + 1) % m_ringLength : 0;
    for (; i != newest; i = (i + 1) % m_ringLength)
        if (m_times[i].GetTime() >= key)
            return i;
    return newest;
}

int CVarnokPrintInterface::GetStartStopSamples(double start, double stop)
{
    std::lock_guard lock(m_lock);
    // Cleared first, so a failed search leaves no count from the previous window.
    m_count = m_firstIndex = m_lastIndex = 0;
    if (!m_times || (m_writePos == 0 && !m_wrapped))
        return -1;
    const double a = m_zoneOffset + start;
    const double b = m_zoneOffset + stop;
    const int i0 = FindSlot(a);
    int i1 = FindSlot(b);
    if (i0 < 0)
        return -1;
    // A stop after the newest sample is pulled back to it; a start after it has already failed.
    const int newest = Newest();
    if (b > m_times[newest].GetTime())
        i1 = newest;
    // A window that comes down to a single slot is refused.
    if (i1 < 0 || i0 == i1)
        return -1;
    m_firstIndex = i0;
    m_lastIndex = i1;
    m_windowStart = a;
    m_windowStop = b;
    // Both ends count. In a ring of 10, slots 8 to 2 run over the end: 10 - 8 + 2 + 1 = 5.
    m_count = i0 < i1 ? i1 - i0 + 1 : m_ringLength - i0 + i1 + 1;
    if (m_times[i1].GetTime() < m_times[i0].GetTime())
        Trace("CVarnokPrintInterface::GetStartStopSamples 1\n");
    return m_count;
}

int CVarnokPrintInterface::GetRecord(void* values, double* time, int index)
{
    std::lock_guard lock(m_lock);
    if (!m_values || !m_times || m_windowStart <= 0 || m_windowStop <= 0 || index < 0 || !values || !time)
        return -1;
    // An index past the end of the ring wraps: with 10 slots, 11 reads slot 1. The caller's buffer
    // needs room for m_channelCount doubles.
    const int slot = index % m_ringLength;
    const double* from = m_values.get() + static_cast<std::size_t>(slot) * m_channelCount;
    std::copy(from, from + m_channelCount, static_cast<double*>(values));
    *time = m_times[slot].GetTime() - m_zoneOffset;
    return m_channelCount;
}

int CVarnokPrintInterface::GetNames(int n, std::string* texts, std::string& /*message*/)
{
    if (n < 3 || !texts)
        return -1;
    std::lock_guard lock(m_lock);
    GetNameAndChannels(texts[0], texts[1]);
    // Here the third text is the channel count, whereas Create takes the ring length in that
    // place.
    texts[2] = std::to_string(CDeviceInterface::GetChannelCount());
    return 1;
}

int CVarnokPrintInterface::StampText(int slot, std::string& time, std::string& date)
{
    const std::time_t t = static_cast<std::time_t>(m_times[slot].GetTime());
    std::tm tm{};
    localtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%H:%M:%S", &tm);
    time = buffer;
    std::strftime(buffer, sizeof buffer, "%m/%d/%y", &tm);
    date = buffer;
    return 1;
}

int CVarnokPrintInterface::GetStartTime(std::string& time, std::string& date)
{
    std::lock_guard lock(m_lock);
    if (!m_times)
        return -1;
    // Once the ring has wrapped, the next slot to be overwritten holds the oldest sample.
    return StampText(m_wrapped ? m_writePos : 0, time, date);
}

int CVarnokPrintInterface::GetStopTime(std::string& time, std::string& date)
{
    std::lock_guard lock(m_lock);
    if (!m_times)
        return -1;
    return StampText(Newest(), time, date);
}

// Before the first sample both times are minus the zone offset, not zero.
double CVarnokPrintInterface::GetFirstTime() { return m_first.load() - m_zoneOffset; }
double CVarnokPrintInterface::GetLastTime() { return m_last.load() - m_zoneOffset; }

// The selection cycle shares the window fields between readers: each call
// runs under the ring's lock.
void CVarnokPrintInterface::ClearChannels()
{
    std::lock_guard lock(m_lock);
    // The base must be named: an unqualified call would reach this override again and never end.
    // The same holds for the forwarding calls below.
    CDeviceInterface::ClearChannels();
}

void CVarnokPrintInterface::ReallocChannelBuffers()
{
    std::lock_guard lock(m_lock);
    CDeviceInterface::ReallocChannelBuffers();
}

int CVarnokPrintInterface::SetInterval(double start, double stop)
{
    std::lock_guard lock(m_lock);
    return CDeviceInterface::SetInterval(start, stop);
}

int CVarnokPrintInterface::AddChannel(const std::string& channel)
{
    std::lock_guard lock(m_lock);
    return CDeviceInterface::AddChannel(channel);
}

int CVarnokPrintInterface::RemoveChannel(const std::string& channel)
{
    std::lock_guard lock(m_lock);
    return CDeviceInterface::RemoveChannel(channel);
}

int CVarnokPrintInterface::Commit()
{
    std::lock_guard lock(m_lock);
    return CDeviceInterface::Commit();
}

int CVarnokPrintInterface::GetChannelData(const std::string& channel, int* n, double** times, void** values,
                                          int* kind, int* size)
{
    std::lock_guard lock(m_lock);
    return CDeviceInterface::GetChannelData(channel, n, times, values, kind, size);
}
