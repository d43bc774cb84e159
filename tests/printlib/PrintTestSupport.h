#pragma once
// A device data interface over a fixed table of samples, for feeding the
// interface array without a device.
#include "devices/DeviceInterface.h"

#include <string>
#include <vector>

class CTableInterface : public CDeviceInterface
{
public:
    // channels: blank-separated names; rows[i] holds one value per channel.
    CTableInterface(const std::string& name, const std::string& channels, std::vector<double> times,
                    std::vector<std::vector<double>> rows)
        : m_table(std::move(times)), m_rows(std::move(rows))
    {
        SetNameAndChannels(name, channels);
        if (!m_table.empty()) {
            m_firstTime = m_table.front();
            m_lastTime = m_table.back();
        }
    }
    ~CTableInterface() override { ++deleted; }

    int GetNames(int n, std::string* texts, std::string& /*message*/) override
    {
        if (n < 1 || m_name.empty())
            return -1;
        texts[0] = m_name;
        std::string channels;
        if (n > 1)
            GetNameAndChannels(texts[0], texts[1]);
        if (n > 2)
            texts[2] = "table";
        return 1;
    }
    int GetStartStopSamples(double start, double stop) override
    {
        return SelectWindow(start, stop, static_cast<int>(m_table.size()), [this](int i) { return m_table[i]; });
    }
    int GetRecord(void* values, double* time, int index) override
    {
        if (index < 0 || index >= static_cast<int>(m_table.size()))
            return -1;
        auto* out = static_cast<double*>(values);
        for (std::size_t k = 0; k < m_rows[index].size(); ++k)
            out[k] = m_rows[index][k];
        *time = m_table[index];
        return 1;
    }

    static inline int deleted = 0;

private:
    std::vector<double> m_table;
    std::vector<std::vector<double>> m_rows;
};

// Samples every step seconds from first to last (inclusive) of f(t) per channel.
template <class F>
CTableInterface* MakeTable(const std::string& name, const std::string& channels, double first, double last,
                           double step, F f)
{
    std::vector<double> times;
    std::vector<std::vector<double>> rows;
    for (int i = 0; first + i * step <= last + 1e-9; ++i) {
        const double t = first + i * step;
        times.push_back(t);
        rows.push_back(f(t));
    }
    return new CTableInterface(name, channels, times, rows);
}
