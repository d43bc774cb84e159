#include "VarnokPrintInterface.h"

#include <cmath>
#include <ctime>

namespace {
double ToLocalSeconds(double timeMs)
{
    const std::time_t t = static_cast<std::time_t>(std::floor(timeMs / 1000.0));
    std::tm tm{};
    localtime_r(&t, &tm);
    return timeMs / 1000.0 + static_cast<double>(tm.tm_gmtoff);
}
}

int CVarnokPrintInterface::CreateWithChannels(int sampleCount, int channelCount, const std::string& alias,
                                              const std::vector<std::string>& names)
{
    if (sampleCount <= 0 || channelCount <= 0 || static_cast<int>(names.size()) < channelCount)
        return -1;
    std::string channels;
    for (int i = 0; i < channelCount; ++i)
        channels += names[i] + ' ';
    SetNameAndChannels(alias, channels);
    std::lock_guard lock(m_lock);
    m_ring.assign(sampleCount, Entry{});
    m_capacity = sampleCount;
    m_next = m_held = 0;
    return 1;
}

int CVarnokPrintInterface::GetNames(int n, std::string* texts, std::string& /*message*/)
{
    if (n < 3 || !texts)
        return -1;
    GetNameAndChannels(texts[0], texts[1]);
    texts[2] = std::to_string(GetChannelCount());
    return 1;
}

const CVarnokPrintInterface::Entry* CVarnokPrintInterface::At(int index) const
{
    if (index < 0 || index >= m_held)
        return nullptr;
    const int oldest = m_held < m_capacity ? 0 : m_next;
    return &m_ring[(oldest + index) % m_capacity];
}

int CVarnokPrintInterface::GetStartStopSamples(double start, double stop)
{
    std::lock_guard lock(m_lock);
    return SelectWindow(start, stop, m_held, [this](int i) { return At(i)->time; });
}

int CVarnokPrintInterface::GetRecord(void* values, double* time, int index)
{
    std::lock_guard lock(m_lock);
    const Entry* e = At(index);
    if (!e)
        return -1;
    auto* v = static_cast<double*>(values);
    for (std::size_t k = 0; k < e->values.size(); ++k)
        v[k] = e->values[k];
    *time = e->time;
    return static_cast<int>(e->values.size());
}

double CVarnokPrintInterface::GetFirstTime()
{
    std::lock_guard lock(m_lock);
    const Entry* e = At(0);
    return e ? e->time : 0.0;
}

double CVarnokPrintInterface::GetLastTime()
{
    std::lock_guard lock(m_lock);
    const Entry* e = At(m_held - 1);
    return e ? e->time : 0.0;
}

int CVarnokPrintInterface::AddSample(const double* values, double timeMs)
{
    const int m = GetChannelCount();
    std::lock_guard lock(m_lock);
    if (m_capacity <= 0 || !values)
        return 0;
    Entry& e = m_ring[m_next];
    e.time = ToLocalSeconds(timeMs);
    e.values.assign(values, values + m);
    m_next = (m_next + 1) % m_capacity;
    if (m_held < m_capacity)
        ++m_held;
    return 1;
}
