/*
 * Holds the current event marks in two fixed tables of atomics and formats them as text. A pulse
 * counter is addressed by the index its holder acquired, a serial mark by the device that owns it.
 * FormatEventMarks takes no lock and loads each value separately, so its text is not a snapshot of
 * one moment.
 */
#include "EventMarks.h"

#include <atomic>
#include <mutex>

namespace {

struct TtlEntry
{
    std::atomic<long> slot{-1};
    std::atomic<long> counter{0};
};

struct SerialEntry
{
    std::atomic<const CDevice*> owner{nullptr};
    std::atomic<long> mark{0};
};

TtlEntry g_ttl[EVENT_MARK_ENTRIES];
SerialEntry g_serial[EVENT_MARK_ENTRIES];
// Finding a device's entry and claiming a free one are one step: two threads
// handling the same device's first line must not claim two entries.
std::mutex g_serialClaimLock;

void AppendNumber(std::string& out, long n)
{
    out += std::to_string(n);
    out += ' ';
}

} // namespace

void ResetEventMarks()
{
    for (auto& e : g_ttl) {
        e.slot = -1;
        e.counter = 0;
    }
    std::lock_guard lock(g_serialClaimLock);
    for (auto& e : g_serial) {
        e.owner = nullptr;
        e.mark = 0;
    }
}

std::string FormatEventMarks()
{
    std::string out;
    for (auto& e : g_ttl)
        if (e.slot.load() != -1)
            AppendNumber(out, e.counter.load());
    for (auto& e : g_serial)
        if (e.owner.load())
            AppendNumber(out, e.mark.load());
    return out;
}

void SetTtlEventMark(int entry, long slot, long counter)
{
    if (entry < 0 || entry >= EVENT_MARK_ENTRIES)
        return;
    // The counter goes in before the slot, because a reader tests the slot first and must not find
    // a newly active entry with its old counter.
    g_ttl[entry].counter = counter;
    g_ttl[entry].slot = slot;
}

bool StoreSerialEventMark(const CDevice* owner, long mark)
{
    if (!owner)
        return false;
    std::lock_guard lock(g_serialClaimLock);
    // The whole table is searched before a free entry is claimed. If the owner holds entry 3 and
    // entry 0 has just been freed, a single pass would claim entry 0 as a second one.
    for (auto& e : g_serial)
        if (e.owner.load() == owner) {
            e.mark.exchange(mark);
            return true;
        }
    for (auto& e : g_serial) {
        const CDevice* expected = nullptr;
        if (e.owner.compare_exchange_strong(expected, owner)) {
            e.mark.exchange(mark);
            return true;
        }
    }
    return false;
}

void ReleaseSerialEventMark(const CDevice* owner)
{
    std::lock_guard lock(g_serialClaimLock);
    for (auto& e : g_serial) {
        const CDevice* expected = owner;
        e.owner.compare_exchange_strong(expected, nullptr);
    }
}

int AcquireTtlEventMark()
{
    for (int i = 0; i < EVENT_MARK_ENTRIES; ++i) {
        long expected = -1;
        // Test and claim are one atomic step, so two threads cannot get the same entry without a
        // lock. The counter keeps its last value until a new one is set.
        if (g_ttl[i].slot.compare_exchange_strong(expected, 1))
            return i;
    }
    return -1;
}

void ReleaseTtlEventMark(int entry)
{
    if (entry >= 0 && entry < EVENT_MARK_ENTRIES)
        g_ttl[entry].slot = -1;
}

void SetTtlEventMarkValue(int entry, long counter)
{
    if (entry >= 0 && entry < EVENT_MARK_ENTRIES)
        g_ttl[entry].counter.exchange(counter);
}

long GetTtlEventMarkValue(int entry)
{
    return entry >= 0 && entry < EVENT_MARK_ENTRIES ? g_ttl[entry].counter.load() : 0;
}
