#pragma once
// Thread priorities (best effort), the numeric locale, and locale-free number text.
#include <cstddef>
#include <string_view>

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// Sets the calling thread's priority. Time-critical and highest ask for SCHED_FIFO
// and fall back to a lower nice value; the others use nice values. A refusal is
// traced and returns false; it is never fatal.
bool SetCurrentThreadPriority(int priority);

// LC_NUMERIC "C": printf and scanf keep the decimal point whatever the desktop's locale.
void SetNumericLocaleC();


