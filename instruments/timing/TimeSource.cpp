#include "TimeSource.h"

#include "platform/DriverDevice.h"
#include "platform/Sync.h"
#include "platform/Trace.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Lives for the whole program so that a stamp taken during shut-down never
// meets a deleted lock.
CCriticalSection g_lock;
std::unique_ptr<IDriverDevice> g_card;      // guarded by g_lock
std::atomic<bool> g_cardOpen{false};        // g_card is set
std::atomic<int> g_cardInUse{1};
std::atomic<CommDrvClockFn> g_commDrvClock{nullptr};

// Guarded by g_lock.
TimeStamp g_openStamp;      // PC stamp taken when the card was opened
std::uint32_t g_openCardSeconds = 0;
bool g_offsetValid = false;
TimeCardRecord g_lastRecord;

constexpr std::uint32_t kMonthStart[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

bool ReadCard(TimeCardRecord& rec, DWORD& error)
{
    unsigned char request[128] = {};
    unsigned char reply[128] = {};
    DWORD returned = 0;
    if (!g_card->IoControl(TIMECARD_IOCTL_READ_CLOCK, request, sizeof request, reply, sizeof reply, &returned)) {
        error = g_card->LastError();
        return false;
    }
    std::memcpy(&rec, reply, sizeof rec);
    return true;
}

} // namespace

std::uint32_t TimeCardSeconds(const TimeCardRecord& r)
{
    // Unsigned so that the wrap the card's counting needs is defined.
    const int m = r.month < 1 ? 1 : (r.month > 12 ? 12 : r.month);
    std::uint32_t days = static_cast<std::uint32_t>(r.year) * 365u + kMonthStart[m - 1] + static_cast<std::uint32_t>(r.day);
    return ((days * 24u + static_cast<std::uint32_t>(r.hour)) * 60u + static_cast<std::uint32_t>(r.minute)) * 60u +
           static_cast<std::uint32_t>(r.second);
}

void SetTimeCardInUse(int on) { g_cardInUse.store(on, std::memory_order_release); }
int IsTimeCardInUse() { return g_cardInUse.load(std::memory_order_acquire); }
void SetCommDrvClock(CommDrvClockFn clock) { g_commDrvClock.store(clock, std::memory_order_release); }

int OpenTimeCard()
{
    std::lock_guard lock(g_lock);
    if (!g_card) {
        char name[32];
        for (int i = 0; i <= 4 && !g_card; ++i) {
            if (i < 4)
                std::snprintf(name, sizeof name, "\\\\.\\wdjdrv%d", i);
            else
                std::snprintf(name, sizeof name, "\\\\.\\wdjdrv");
            g_card = OpenDriverDevice(name);
        }
    }
    if (!g_card) {
        g_cardInUse.store(0);
        return 0;
    }
    g_cardOpen.store(true, std::memory_order_release);
    GetPcClockTime(g_openStamp);
    TimeCardRecord rec;
    DWORD error = 0;
    if (!ReadCard(rec, error)) {
        Trace("IOCTL_WDJ_REQUEST, Error %d pt1\n", static_cast<int>(error));
        return 0;
    }
    g_lastRecord = rec;
    g_openCardSeconds = TimeCardSeconds(rec);
    g_offsetValid = true;
    return 1;
}

void CloseTimeCard()
{
    std::lock_guard lock(g_lock);
    g_cardOpen.store(false, std::memory_order_release);
    g_card.reset();
    g_offsetValid = false;
    g_openStamp = TimeStamp{};
}

void TimeCardToTimeStamp(const TimeCardRecord& card, TimeStamp& out)
{
    std::lock_guard lock(g_lock);
    // Only the distance from the opening reading counts, in modular 32-bit
    // arithmetic, added to the full 64-bit PC seconds of that moment: exact
    // whichever way the card's own count overflowed, and past 2038 too.
    std::int64_t seconds;
    if (g_offsetValid) {
        std::int32_t delta = static_cast<std::int32_t>(TimeCardSeconds(card) - g_openCardSeconds);
        seconds = g_openStamp.time + delta;
    } else {
        seconds = static_cast<std::int32_t>(TimeCardSeconds(card));
    }
    out.time = seconds;
    out.millitm = static_cast<std::uint16_t>(card.millisecond);
    out.timezone = g_openStamp.timezone;
    out.dstflag = g_openStamp.dstflag;
}

void GetTimeStamp(TimeStamp& out)
{
    if (!g_cardInUse.load(std::memory_order_acquire) || !g_cardOpen.load(std::memory_order_acquire)) {
        CommDrvClockFn clock = g_commDrvClock.load(std::memory_order_acquire);
        if (!clock || !clock(out))
            GetPcClockTime(out);
        return;
    }
    std::lock_guard lock(g_lock);
    if (!g_card) {
        GetPcClockTime(out);
        return;
    }
    TimeCardRecord rec;
    DWORD error = 0;
    if (ReadCard(rec, error)) {
        g_lastRecord = rec;
        TimeCardToTimeStamp(rec, out);
    } else {
        Trace("IOCTL_WDJ_REQUEST, Error %d pt2\n", static_cast<int>(error));
        GetPcClockTime(out);
    }
}
