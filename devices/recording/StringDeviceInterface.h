#pragma once
// A ring of fixed-size text records served to the printing library: the user
// flags, one record per flag (its text, a zero byte, an int32 count k and k
// doubles, the rest zero) at the flag's time.
//
// Threads: AddRecord and Clear run on the UI thread, the printing library reads
// from its own threads; one lock guards the records, times and positions. The
// first and last time are atomic and read without it.
#include "devices/DeviceInterface.h"
#include "platform/DataFileIndex.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class CStringDeviceInterface : public CDeviceInterface
{
public:
    // Room for capacity records of recordSize bytes; without memory the interface
    // has no ring and refuses everything (HasRing).
    CStringDeviceInterface(const std::string& name, const std::string& channels, int capacity, int recordSize);
    ~CStringDeviceInterface() override;

    int GetValueSize() override { return m_recordSize; }
    short GetValueType() override { return 1; }
    int CheckSource() override { return 1; }
    int Create(int /*n*/, const std::string* /*texts*/, std::string& /*message*/) override { return -1; }
    // Selects every stored record whatever the window: the library decides what it draws.
    int GetStartStopSamples(double start, double stop) override;
    int GetRecord(void* values, double* time, int index) override;
    int GetNames(int n, std::string* texts, std::string& message) override;
    int GetStartTime(std::string& time, std::string& date) override;
    int GetStopTime(std::string& time, std::string& date) override;
    double GetFirstTime() override;
    double GetLastTime() override;

    // time in ms (UTC outside playback); length is the text's. 1 stored, -1 when
    // there is no ring or the record does not fit.
    virtual int AddRecord(const char* text, const double* items, int count, double time, int length);

    void Clear();
    bool HasRing() const { return static_cast<bool>(m_records); }
    int GetCapacity() const { return m_capacity; }

private:
    class TimedIndex : public base_timed_array
    {
    public:
        int index = 0;
    };
    bool Playback() const;
    double ReadingOffset() const;

    std::mutex m_lock;
    std::unique_ptr<unsigned char[]> m_records;
    int m_valuesPerRecord = 0;
    int m_capacity = 0;
    int m_recordSize = 20;
    int m_valueKind = 1;
    std::unique_ptr<TimedIndex[]> m_ringTimes;
    int m_write = 0;
    int m_wrapped = 0;
    double m_zoneOffset = 0.0;     // seconds west of UTC (0 in playback)
    double m_daylightOffset = 0.0; // ms
    std::atomic<double> m_first{0.0};
    std::atomic<double> m_last{0.0};
};
