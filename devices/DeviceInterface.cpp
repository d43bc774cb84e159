/*
 * Collects a window of records into one buffer per chosen channel, with one array of times shared
 * by them. SetNameAndChannels gives the names that AddChannel accepts, SetInterval sizes the
 * arrays for a window, GetChannelData hands out their pointers and marks the channel as wanted,
 * and Commit then fills those same arrays. Both SetInterval and Commit clear the marks, so
 * GetChannelData has to be called for each channel again before the next Commit.
 */
#include "DeviceInterface.h"
#include "platform/Trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>
#include <type_traits>

CDeviceInterface::CDeviceInterface() = default;
CDeviceInterface::~CDeviceInterface() = default;

// Zero-filled; a negative count is taken as 0. A failed allocation throws nothing and leaves data
// null and room 0, which callers must test.
CDeviceInterface::Buffer CDeviceInterface::NewBuffer(int values)
{
    Buffer b;
    const std::size_t n = values > 0 ? static_cast<std::size_t>(values) : 0;
    // Zero-length windows still need a valid pointer to hand out.
    b.data.reset(new (std::nothrow) unsigned char[n ? n * GetValueSize() : 1]());
    b.room = b.data ? static_cast<int>(n) : 0;
    return b;
}

bool CDeviceInterface::NewTimes(int values)
{
    const std::size_t n = values > 0 ? static_cast<std::size_t>(values) : 0;
    m_times.reset(new (std::nothrow) double[n ? n : 1]());
    m_timesRoom = m_times ? static_cast<int>(n) : 0;
    return static_cast<bool>(m_times);
}

bool CDeviceInterface::IsChannelName(const std::string& channel) const
{
    for (const auto& n : m_channelNames)
        if (n == channel)
            return true;
    return false;
}

void CDeviceInterface::ClearChannels()
{
    m_collected.clear();
}

void CDeviceInterface::ReallocChannelBuffers()
{
    for (auto& [name, buf] : m_collected)
        buf = NewBuffer(m_count);
}

void CDeviceInterface::SetNameAndChannels(const std::string& name, const std::string& channels)
{
    m_name = name;
    m_channelNames.clear();
    // Names are split at white space, so a channel name cannot contain a blank.
    std::istringstream in(channels);
    std::string word;
    while (in >> word)
        m_channelNames.push_back(word);
}

void CDeviceInterface::GetNameAndChannels(std::string& name, std::string& channels)
{
    name = m_name;
    channels.clear();
    for (const auto& n : m_channelNames) {
        channels += n;
        channels += ' ';
    }
}

int CDeviceInterface::SetInterval(double start, double stop)
{
    if (start < 0)
        return -1;
    m_requested.clear();
    if (GetStartStopSamples(start, stop) == -1)
        return -1;
    // Against what the arrays hold, not the last count: the library may have
    // moved the count itself (GetStartStopSamples), or a growth failed.
    bool grow = !m_times || m_count > m_timesRoom;
    // One array that is too small has them all rebuilt. With room for 100, a window of 60 reuses
    // the arrays and one of 150 replaces them, which ends the life of pointers handed out earlier.
    for (const auto& [name, buf] : m_collected)
        grow = grow || !buf.data || m_count > buf.room;
    if (grow) {
        ReallocChannelBuffers();
        if (!NewTimes(m_count))
            return -1;
        for (const auto& [name, buf] : m_collected)
            if (!buf.data)
                return -1;
    }
    return m_count;
}

int CDeviceInterface::AddChannel(const std::string& channel)
{
    if (!IsChannelName(channel))
        return -1;
    // Adding a channel twice keeps its buffer and data and still returns 1.
    if (!m_collected.count(channel)) {
        Buffer buf = NewBuffer(m_count);
        if (!buf.data)
            return -1;
        m_collected.emplace(channel, std::move(buf));
    }
    if (!m_times && !NewTimes(m_count))
        return -1;
    return 1;
}

int CDeviceInterface::RemoveChannel(const std::string& channel)
{
    auto it = m_collected.find(channel);
    if (it == m_collected.end())
        return -1;
    m_collected.erase(it);
    m_requested.erase(channel);
    return 1;
}

// The arrays stay owned here and hold old values or zeros until Commit. Any output pointer may be
// null; asking for the channel marks it as wanted either way.
int CDeviceInterface::GetChannelData(const std::string& channel, int* n, double** times, void** values, int* kind,
                                     int* size)
{
    auto it = m_collected.find(channel);
    if (it == m_collected.end())
        return -1;
    if (n)
        *n = m_count;
    if (times)
        *times = m_times.get();
    if (values)
        *values = it->second.data.get();
    if (kind)
        *kind = GetValueType();
    if (size)
        *size = GetValueSize();
    m_requested.insert(channel);
    return 1;
}

int CDeviceInterface::Commit()
{
    if (!m_times || m_collected.empty())
        return -1;
    const int m = GetChannelCount();
    if (m <= 0)
        return -1;
    const std::size_t valueSize = static_cast<std::size_t>(GetValueSize());
    // Holds one whole record, a value for every channel whether collected or not: 3 channels of 8
    // bytes take 24.
    std::unique_ptr<unsigned char[]> scratch(new (std::nothrow) unsigned char[m * valueSize]());
    if (!scratch)
        return -1;

    struct Pair
    {
        unsigned char* buffer;
        std::size_t place;
    };
    std::vector<Pair> pairs;
    // A source that moved its count without a successful window leaves the
    // arrays smaller than the count: never write past them.
    int fill = std::min(m_count, m_timesRoom);
    // k is both the channel's position among the names and the place of its value within a record.
    for (int k = 0; k < m; ++k) {
        const std::string& name = m_channelNames[k];
        auto it = m_collected.find(name);
        if (it == m_collected.end())
            continue;
        if (m_requested.count(name)) {
            pairs.push_back({it->second.data.get(), static_cast<std::size_t>(k)});
            fill = std::min(fill, it->second.room);
        } else {
            Trace("channel %s deleted\n", name.c_str());
            // Not asked for in this window, so its buffer is freed; AddChannel must bring the
            // channel back before it can be read again.
            m_collected.erase(it);
        }
    }

    for (int i = 0; i < fill; ++i) {
        double t = 0.0;
        // The first record refused ends the filling. Rows already copied stay, later ones keep
        // what they held, and the result is still 1.
        if (GetRecord(scratch.get(), &t, m_firstIndex + i) == -1)
            break;
        // Spreads one record over the channel buffers: with 8-byte values, place 2 and row 5,
        // bytes 16 to 23 of the record go to byte 40 of that channel's buffer.
        auto copy = [&](auto size) {
            for (const Pair& p : pairs)
                std::memcpy(p.buffer + i * size, scratch.get() + p.place * size, size);
        };
        // The usual numbers get a copy of fixed size, which needs no call per value.
        if (valueSize == sizeof(double))
            copy(std::integral_constant<std::size_t, sizeof(double)>{});
        else
            copy(valueSize);
        m_times[i] = t;
    }
    m_requested.clear();
    return 1;
}

int CDeviceInterface::GetName(std::string& name)
{
    name = m_name;
    return 1;
}

int CDeviceInterface::GetChannelName(int index, std::string& name)
{
    if (index < 0 || index >= GetChannelCount())
        return -1;
    name = m_channelNames[index];
    return 1;
}

int CDeviceInterface::AddSample(const double* /*values*/, int /*count*/, double /*timeMs*/)
{
    return 0;
}
