#include "CurrentDataValues.h"

CCurrentDataValues::CCurrentDataValues() = default;

CCurrentDataValues::~CCurrentDataValues()
{
    Clear();
}

void CCurrentDataValues::SetValues(const std::vector<std::string>& names, const double* values, int count)
{
    const std::size_t n = std::min<std::size_t>(names.size(), count > 0 && values ? count : 0);
    for (std::size_t k = 0; k < n; ++k) {
        const std::string& name = names[k];
        std::shared_ptr<CTimedMutex> m;
        {
            std::lock_guard lock(m_mapLock);
            auto& slot = m_mutexes[name];
            if (!slot)
                slot = std::make_shared<CTimedMutex>();
            m = slot;
        }
        CTimedLock nameLock(*m, WRITE_WAIT_MS);
        if (!nameLock.Locked())
            continue; // this name keeps its old value for this sample
        std::lock_guard lock(m_mapLock);
        // Clear() may have run meanwhile: only a name whose lock is still ours is written.
        auto it = m_mutexes.find(name);
        if (it != m_mutexes.end() && it->second == m)
            m_values[name] = values[k];
    }
}

int CCurrentDataValues::GetValue(const std::string& name, double& value)
{
    std::shared_ptr<CTimedMutex> m;
    {
        std::lock_guard lock(m_mapLock);
        auto it = m_mutexes.find(name);
        if (it == m_mutexes.end())
            return -1;
        m = it->second;
    }
    CTimedLock nameLock(*m, READ_WAIT_MS);
    if (!nameLock.Locked())
        return -1;
    std::lock_guard lock(m_mapLock);
    auto mit = m_mutexes.find(name);
    if (mit == m_mutexes.end() || mit->second != m)
        return -1; // cleared while we waited
    auto it = m_values.find(name);
    value = it != m_values.end() ? it->second : 0.0;
    return 0;
}

void CCurrentDataValues::Clear()
{
    std::lock_guard lock(m_mapLock);
    // A thread still waiting on a name's lock holds its own reference to it.
    m_mutexes.clear();
    m_values.clear();
}

std::shared_ptr<CTimedMutex> CCurrentDataValues::GetNameLock(const std::string& name)
{
    std::lock_guard lock(m_mapLock);
    auto it = m_mutexes.find(name);
    return it != m_mutexes.end() ? it->second : nullptr;
}
