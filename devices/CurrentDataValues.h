#pragma once
// The survey-wide table of the latest value of every named channel
// ("[alias][channel]"), one lock per name.
#include "platform/Sync.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CCurrentDataValues
{
public:
    CCurrentDataValues();
    ~CCurrentDataValues();
    CCurrentDataValues(const CCurrentDataValues&) = delete;
    CCurrentDataValues& operator=(const CCurrentDataValues&) = delete;

    // Names and values are paired by position; surplus entries of either are ignored.
    void SetValues(const std::vector<std::string>& names, const double* values, int count);
    void SetValues(const std::vector<std::string>& names, const std::vector<double>& values)
    {
        SetValues(names, values.data(), static_cast<int>(values.size()));
    }
    // 0 and the value; -1 (value untouched) for an unknown name or a busy lock.
    int GetValue(const std::string& name, double& value);
    void Clear();

    // The lock of one name, null before its first store. Holding it keeps
    // writers and readers of that name waiting.
    std::shared_ptr<CTimedMutex> GetNameLock(const std::string& name);

    static constexpr unsigned WRITE_WAIT_MS = 1000;
    static constexpr unsigned READ_WAIT_MS = 100;

private:
    // Guards both maps for look-up and insertion only; never held while waiting
    // for a name's lock.
    std::mutex m_mapLock;
    std::map<std::string, double> m_values;
    std::map<std::string, std::shared_ptr<CTimedMutex>> m_mutexes;
};
