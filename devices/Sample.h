#pragma once
// Samples, the fixed-capacity rings that carry them and the per-device
// latest-values mailbox.
#include "platform/Sync.h"

#include <memory>

// A channel that a record does not carry holds this; every consumer reads it as "no value".
constexpr double MISSING_VALUE = -99999999.0;

// One parsed record of a device. Owns its values.
struct SampleRecord
{
    double* values = nullptr;
    double time = 0.0;  // ms since 1970
    int count = 0;
    int logging = 0;    // the survey was logging when the sample went into a ring
    int valid = 1;      // 0 hides the record (CSampleRing::SetValidBack)

    SampleRecord() = default;
    ~SampleRecord() { Free(); }
    SampleRecord(const SampleRecord&) = delete;
    SampleRecord& operator=(const SampleRecord&) = delete;

    // n values, all 0.0; false when they cannot be allocated (count stays 0).
    bool Init(int n);
    void Free();
};

// Fixed-capacity ring of records; all storage is made once by Allocate, so a
// push never allocates. No lock of its own: the owner's lock guards it.
class CSampleRing
{
public:
    CSampleRing() { Init(); }
    ~CSampleRing() { Free(); }
    CSampleRing(const CSampleRing&) = delete;
    CSampleRing& operator=(const CSampleRing&) = delete;

    void Init();
    int Allocate(int capacity, int valuesPerSample);
    int Push(const SampleRecord& sample);
    SampleRecord* GetLatest(int& index);
    SampleRecord* GetOldest();
    int GetCount() const;
    void SetValidBack(int flag);
    // Empties the ring in place, keeping its storage.
    void Empty()
    {
        m_empty = 1;
        m_write = 0;
        m_wrapped = 0;
    }
    void Free();

    int GetValuesPerSample() const { return m_valuesPerSample; }
    int GetCapacity() const { return m_capacity; }
    int GetWrite() const { return m_write; }
    int IsWrapped() const { return m_wrapped; }
    int IsEmpty() const { return m_empty; }
    int GetWrapCount() const { return m_wrapCount; }
    // Slot by position (0 .. capacity-1), null outside.
    SampleRecord* GetSlot(int i) { return (i >= 0 && i < m_capacity) ? m_slots[i].get() : nullptr; }

private:
    int m_valuesPerSample = 0;
    std::unique_ptr<std::unique_ptr<SampleRecord>[]> m_slots;
    int m_capacity = 0;
    int m_write = 0;
    int m_wrapped = 0;
    int m_empty = 1;
    int m_wrapCount = 0;
};

// Latest-values mailbox of a device: written by its processing thread, read
// by the map and the status output; both sides wait at most 100 ms.
class CLatestValues
{
public:
    CLatestValues() = default;
    ~CLatestValues() { Free(); }
    CLatestValues(const CLatestValues&) = delete;
    CLatestValues& operator=(const CLatestValues&) = delete;

    void Init(int n);
    void Free();
    // 0 stored, -1 not stored.
    int Store(double time, const double* values, int count);
    // 0 new values since the last Take, 1 nothing new (values copied all the
    // same), -1 not read. The last four outputs may be null.
    int Take(int n, double* values, double* time = nullptr, int* storeCount = nullptr,
             int* countsValid = nullptr, int* counters = nullptr);

    // The GPS mailbox counts the third value of each stored record by kind 0..4.
    void SetCountTypes(int on) { m_countTypes = on; }
    int GetCountTypes() const { return m_countTypes; }
    int GetSize() const { return m_n; }

    static constexpr int TYPE_COUNTERS = 5;
    static constexpr unsigned WAIT_MS = 100;

private:
    int m_n = 0;
    std::unique_ptr<double[]> m_values;
    double m_time = 0.0;
    int m_read = 0;
    bool m_hasMutex = false;
    CTimedMutex m_mutex;
    int m_storeCount = 0;
    int m_countTypes = 0;
    int m_typeCounters[TYPE_COUNTERS] = {};
};
