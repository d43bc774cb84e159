#pragma once
// The program's one clock: the time card when one is open and usable, else the
// real-time serial driver service's clock when it delivers, else the PC clock.
#include "platform/TimeStamp.h"
#include "platform/WinTypes.h"

#include <cstdint>

// What the card's driver answers: eight signed 16-bit fields.
struct TimeCardRecord
{
    std::int16_t year = 0;
    std::int16_t month = 0; // 1 .. 12
    std::int16_t day = 0;   // 1 .. 31
    std::int16_t hour = 0;
    std::int16_t minute = 0;
    std::int16_t second = 0;
    std::int16_t millisecond = 0;
    std::int16_t weekday = 0;
};
static_assert(sizeof(TimeCardRecord) == 16);

// 1 when a card device opened and its clock was read, else 0. Call once at
// start-up, before any link opens.
int OpenTimeCard();
void CloseTimeCard();
// Converts a card reading onto the PC clock of the opening moment.
void TimeCardToTimeStamp(const TimeCardRecord& card, TimeStamp& out);
// Fills the current time; never fails. Cheap and thread-safe.
void GetTimeStamp(TimeStamp& out);

// The application's time-card-usable flag (set at start-up, cleared when no
// card opened).
void SetTimeCardInUse(int on);
int IsTimeCardInUse();

// The real-time serial driver service's clock: returns 1 and fills the stamp
// when the service is ready. The service registers it; nullptr removes it.
using CommDrvClockFn = int (*)(TimeStamp& out);
void SetCommDrvClock(CommDrvClockFn clock);

// Card seconds: days from year 0 in 365-day years, modulo 2^32.
std::uint32_t TimeCardSeconds(const TimeCardRecord& r);
