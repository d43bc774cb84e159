/*
 * Keeps parsed records in a fixed-size ring and the newest values of a device in a small mailbox.
 * Push copies a record into the slot at m_write and steps on; after the last slot it starts again
 * at 0 and overwrites the oldest. The ring takes no lock, while the mailbox guards itself with its
 * own mutex, and Store and Take give up with -1 when they cannot get it in time. Allocate must
 * have run before a push can keep anything, and CLatestValues::Init before Store or Take can
 * succeed.
 */
#include "Sample.h"

#include "devices/SurveyContext.h"

#include <algorithm>
#include <chrono>
#include <new>

bool SampleRecord::Init(int n)
{
    // Drops an earlier array first, so a repeated Init does not leak and a failed one leaves count
    // at 0.
    Free();
    if (n > 0) {
        values = new (std::nothrow) double[n]();
        if (!values)
            return false;
    }
    count = std::max(n, 0);
    logging = 0;
    valid = 1;
    return true;
}

void SampleRecord::Free()
{
    delete[] values;
    values = nullptr;
    count = 0;
}

void CSampleRing::Init()
{
    m_slots.reset();
    m_valuesPerSample = 0;
    m_capacity = 0;
    m_write = 0;
    m_wrapped = 0;
    m_empty = 1;
    m_wrapCount = 0;
}

int CSampleRing::Allocate(int capacity, int valuesPerSample)
{
    Free();
    m_valuesPerSample = valuesPerSample;
    if (valuesPerSample <= 0 || capacity <= 0)
        return 0;
    m_slots.reset(new (std::nothrow) std::unique_ptr<SampleRecord>[capacity]);
    if (!m_slots)
        return 0;
    int made = 0;
    // Running out of memory ends the loop early and the ring works with the complete records it
    // has: 1000 asked for and 600 made gives a capacity of 600. Slots below m_capacity are
    // therefore never null.
    for (; made < capacity; ++made) {
        std::unique_ptr<SampleRecord> rec(new (std::nothrow) SampleRecord);
        if (!rec || !rec->Init(valuesPerSample))
            break;
        m_slots[made] = std::move(rec);
    }
    m_capacity = made;
    return made;
}

int CSampleRing::Push(const SampleRecord& sample)
{
    m_empty = 0;
    if (m_capacity <= 0)
        return 1;

    // A replayed file may repeat a record; while re-interpolating every record counts.
    if (IsPlaybackMode() && !IsReinterpolating()) {
        SampleRecord* newest = nullptr;
        // The newest record lies just before m_write; with m_write at 0 it is in the last slot,
        // provided the ring has wrapped.
        if (m_write > 0)
            newest = m_slots[m_write - 1].get();
        else if (m_wrapped)
            newest = m_slots[m_capacity - 1].get();
        if (newest && newest->time == sample.time)
            return 1;
    }

    SampleRecord& slot = *m_slots[m_write];
    const int given = sample.values ? sample.count : 0;
    // Writes the whole slot, since it may still hold an overwritten record: with 4 channels and 2
    // given values, channels 2 and 3 become MISSING_VALUE.
    for (int i = 0; i < m_valuesPerSample; ++i)
        slot.values[i] = i < given ? sample.values[i] : MISSING_VALUE;
    slot.logging = IsSurveyLogging() ? 1 : 0;
    slot.valid = 1;
    slot.time = sample.time;

    // With a capacity of 3, the third push takes m_write to 3 and back to 0. From then on m_write
    // also marks the oldest record, which GetOldest relies on.
    if (++m_write >= m_capacity) {
        ++m_wrapCount;
        m_wrapped = 1;
        m_write = 0;
    }
    return 1;
}

SampleRecord* CSampleRing::GetLatest(int& index)
{
    index = -1;
    if (m_empty || m_capacity <= 0)
        return nullptr;
    int i = m_write > 0 ? m_write - 1 : m_capacity - 1;
    if (m_write == 0 && !m_wrapped)
        return nullptr;
    SampleRecord* rec = m_slots[i].get();
    if (!rec->valid)
        return nullptr;
    index = i;
    return rec;
}

SampleRecord* CSampleRing::GetOldest()
{
    if (m_empty || m_capacity <= 0)
        return nullptr;
    return m_wrapped ? m_slots[m_write].get() : m_slots[0].get();
}

int CSampleRing::GetCount() const
{
    return m_wrapped ? m_capacity : m_write;
}

void CSampleRing::SetValidBack(int flag)
{
    for (int i = m_write - 1; i >= 0; --i)
        m_slots[i]->valid = flag;
}

void CSampleRing::Free()
{
    Init();
}

// --- CLatestValues

void CLatestValues::Init(int n)
{
    std::lock_guard lock(m_mutex);
    m_values.reset();
    m_time = 0.0;
    m_read = 0;
    m_storeCount = 0;
    m_countTypes = 0;
    std::fill(std::begin(m_typeCounters), std::end(m_typeCounters), 0);
    m_n = n;
    if (n > 0) {
        m_values.reset(new (std::nothrow) double[n]);
        if (m_values)
            std::fill(m_values.get(), m_values.get() + n, MISSING_VALUE);
    }
    m_hasMutex = true;
}

void CLatestValues::Free()
{
    std::lock_guard lock(m_mutex);
    m_values.reset();
    m_hasMutex = false;
}

int CLatestValues::Store(double time, const double* values, int count)
{
    CTimedLock lock(m_mutex, WAIT_MS);
    // m_hasMutex is false before Init and after Free, so a late caller is turned away.
    if (!lock.Locked() || !m_hasMutex)
        return -1;
    if (m_values && values) {
        const int k = std::min(count, m_n);
        for (int i = 0; i < k; ++i)
            m_values[i] = values[i];
    }
    ++m_storeCount;
    m_time = time;
    m_read = 0;
    if (m_countTypes == 1 && values && count >= 3) {
        const double v = values[2];
        // Truncation toward zero; out-of-range values are counted nowhere.
        if (v > -1.0 && v < 5.0) {
            // Both -0.5 and 0.9 count as kind 0, and 4.9 counts as kind 4.
            const int k = static_cast<int>(v);
            if (k >= 0 && k <= 4)
                ++m_typeCounters[k];
        }
    }
    return 0;
}

int CLatestValues::Take(int n, double* values, double* time, int* storeCount, int* countsValid, int* counters)
{
    CTimedLock lock(m_mutex, WAIT_MS);
    if (!lock.Locked() || !m_hasMutex || !m_values)
        return -1;
    if (values) {
        const int k = std::min(n, m_n);
        for (int i = 0; i < k; ++i)
            values[i] = m_values[i];
    }
    if (time)
        *time = m_time;
    const int result = m_read == 1 ? 1 : 0;
    m_read = 1;
    if (storeCount)
        *storeCount = m_storeCount;
    // Restarts the count even if the caller did not ask for it, so it covers the stores since the
    // last successful Take.
    m_storeCount = 0;
    if (m_countTypes == 1 && countsValid && counters) {
        *countsValid = 1;
        for (int i = 0; i < TYPE_COUNTERS; ++i) {
            counters[i] = m_typeCounters[i];
            m_typeCounters[i] = 0;
        }
    }
    return result;
}
