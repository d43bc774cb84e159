#pragma once
// The program-wide event marks: ten TTL mark entries (a slot and a counter)
// and ten serial event-mark entries (an owning device and its mark).
//
// Threads: any thread; every entry is read with atomic operations, and a
// serial entry is found or claimed under one lock.
#include <string>

class CDevice;

constexpr int EVENT_MARK_ENTRIES = 10;

// Clears both tables (start of a survey run).
void ResetEventMarks();
// The counter of each active TTL entry, then the mark of each held serial
// entry, each as "%ld "; empty when no mark is active.
std::string FormatEventMarks();

// A TTL entry is active while its slot is not -1.
void SetTtlEventMark(int entry, long slot, long counter);
// Stores the device's mark in its own serial entry, or in the first free one;
// false when all ten belong to other devices.
bool StoreSerialEventMark(const CDevice* owner, long mark);
// The device gives up its serial entry.
void ReleaseSerialEventMark(const CDevice* owner);

// Takes the first free TTL entry; its index, or -1 when all ten are taken.
int AcquireTtlEventMark();
// The entry becomes free; its counter stays.
void ReleaseTtlEventMark(int entry);
// The counter of a taken entry.
void SetTtlEventMarkValue(int entry, long counter);
long GetTtlEventMarkValue(int entry);
