#pragma once
// The live print data interface of a device: a ring of its newest samples.
#include "devices/DeviceInterface.h"

#include <mutex>
#include <string>
#include <vector>

class CVarnokPrintInterface : public CDeviceInterface
{
public:
    // -1 on failure.
    int CreateWithChannels(int sampleCount, int channelCount, const std::string& alias,
                           const std::vector<std::string>& names);
    int CheckSource() override { return 1; }
    int GetNames(int n, std::string* texts, std::string& message) override;
    int GetStartStopSamples(double start, double stop) override;
    int GetRecord(void* values, double* time, int index) override;
    double GetFirstTime() override;
    double GetLastTime() override;
    // Time in ms since 1970 (UTC), kept as local-calendar seconds.
    int AddSample(const double* values, double timeMs) override;

private:
    struct Entry
    {
        double time = 0.0; // local-calendar seconds
        std::vector<double> values;
    };
    const Entry* At(int index) const; // index counts from the oldest held

    std::mutex m_lock;
    std::vector<Entry> m_ring;
    int m_capacity = 0;
    int m_next = 0;
    int m_held = 0;
};
