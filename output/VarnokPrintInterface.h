#pragma once
// The live print data interface of a device: a ring of its newest samples.
//
// Threads: AddSample runs on the device's processing thread; the printing
// library reads (SetInterval, AddChannel, GetChannelData, Commit, GetNames,
// the times) on the UI and timer threads. One lock guards the ring and the
// selected window, held for one call at a time; the first and last times are
// atomic and read without it. Create runs once, before any other call.
#include "devices/DeviceInterface.h"
#include "platform/DataFileIndex.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One ring element: a sample's internal time and the slot it holds.
class CVarnokData : public base_timed_array
{
public:
    virtual void SetIndex(const CVarnokData& other) { m_index = other.m_index; }
    int GetIndex() const { return m_index; }
    void SetIndexValue(int index) { m_index = index; }

private:
    int m_index = 0;
};

class CVarnokPrintInterface : public CDeviceInterface
{
public:
    // Zone and daylight offsets from the local clock now.
    CVarnokPrintInterface();
    // Fixed offsets: zone in seconds (UTC minus local standard time), daylight in ms.
    CVarnokPrintInterface(double zoneOffsetSeconds, double daylightMs);
    ~CVarnokPrintInterface() override;

    void ClearChannels() override;
    void ReallocChannelBuffers() override;
    int GetStartStopSamples(double start, double stop) override;
    int GetRecord(void* values, double* time, int index) override;
    int CheckSource() override { return 1; }
    // texts: device name, blank-separated channel names, ring length.
    int Create(int n, const std::string* texts, std::string& message) override;
    int GetNames(int n, std::string* texts, std::string& message) override;
    int GetStartTime(std::string& time, std::string& date) override;
    int GetStopTime(std::string& time, std::string& date) override;
    int SetInterval(double start, double stop) override;
    int AddChannel(const std::string& channel) override;
    int RemoveChannel(const std::string& channel) override;
    int Commit() override;
    int GetChannelData(const std::string& channel, int* n, double** times, void** values, int* kind,
                       int* size) override;
    double GetFirstTime() override;
    double GetLastTime() override;
    // count values are taken from values (at most the channel count; the rest
    // are missing); time in ms since 1970 UTC. 1, or -1 before Create.
    int AddSample(const double* values, int count, double timeMs) override;

    // -1 on failure (the reason goes to the trace).
    int CreateWithChannels(int sampleCount, int channelCount, const std::string& alias,
                           const std::vector<std::string>& names);

    double GetZoneOffset() const { return m_zoneOffset; }
    int GetRingLength() const { return m_ringLength; }

private:
    int FindSlot(double key) const; // lock held; -1 for none
    int Newest() const { return m_writePos == 0 ? m_ringLength - 1 : m_writePos - 1; }
    int StampText(int slot, std::string& time, std::string& date);

    // Recursive: the base's window calls reach GetStartStopSamples and
    // GetRecord, which lock again.
    mutable std::recursive_mutex m_lock;
    std::unique_ptr<double[]> m_values;
    int m_channelCount = 0;
    int m_ringLength = 0;
    std::unique_ptr<CVarnokData[]> m_times;
    int m_writePos = 0;
    int m_wrapped = 0;
    double m_zoneOffset = 0.0;
    double m_daylightMs = 0.0;
    std::atomic<double> m_first{0.0};
    std::atomic<double> m_last{0.0};
};
