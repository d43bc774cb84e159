// The page's time window: texts in, page seconds for the arithmetic, texts out.
#include "InterfaceArray.h"
#include "MagPage.h"
#include "PageTime.h"
#include "platform/TimeStamp.h"
#include "platform/Trace.h"

#include <cmath>

namespace {

// Seconds since 1970 of the PC clock, which tests replace.
std::time_t Now()
{
    TimeStamp now;
    GetPcClockTime(now);
    return static_cast<std::time_t>(now.time);
}

} // namespace

// Takes the time before the date, the reverse of DateTimeToSeconds. The texts are not checked
// here; one with a field out of range later counts as 0 seconds.
void CMagPage::SetStartTime(const char* time, const char* date)
{
    CopyPageText(startTime, sizeof startTime, time);
    CopyPageText(startDate, sizeof startDate, date);
}

void CMagPage::SetStopTime(const char* time, const char* date)
{
    CopyPageText(stopTime, sizeof stopTime, time);
    CopyPageText(stopDate, sizeof stopDate, date);
}

void CMagPage::GetStartTexts(char* time, char* date) const
{
    CopyPageText(time, sizeof startTime, startTime);
    CopyPageText(date, sizeof startDate, startDate);
}

void CMagPage::GetStopTexts(char* time, char* date) const
{
    CopyPageText(time, sizeof stopTime, stopTime);
    CopyPageText(date, sizeof stopDate, stopDate);
}

double CMagPage::GetDuration() const
{
    return DateTimeToSeconds(stopDate, stopTime) - DateTimeToSeconds(startDate, startTime);
}

// Both ends arrive as finished numbers because callers work them out from the very texts that are
// overwritten here.
void CMagPage::WriteWindow(double start, double stop)
{
    SecondsToDateTime(start, startDate, startTime);
    SecondsToDateTime(stop, stopDate, stopTime);
}

// For a window from 12:00 to 13:00 and 1800 seconds, a nonzero keepStop gives 12:30 to 13:00, and
// 0 gives 12:00 to 12:30.
void CMagPage::SetDuration(double seconds, int keepStop)
{
    const double start = DateTimeToSeconds(startDate, startTime);
    const double stop = DateTimeToSeconds(stopDate, stopTime);
    if (keepStop)
        WriteWindow(stop - seconds, stop);
    else
        WriteWindow(start, start + seconds);
}

void CMagPage::SetStopFromDuration(double seconds)
{
    SecondsToDateTime(DateTimeToSeconds(startDate, startTime) + seconds, stopDate, stopTime);
}

// Moves by exactly one window length so that successive pages join without a gap: 10:00 to 10:10
// becomes 10:10 to 10:20. An empty or reversed window stays where it is.
void CMagPage::ShiftWindow(int direction)
{
    const double start = DateTimeToSeconds(startDate, startTime);
    const double stop = DateTimeToSeconds(stopDate, stopTime);
    const double length = stop - start;
    if (!(length > 0))
        return;
    const double by = direction >= 0 ? length : -length;
    WriteWindow(start + by, stop + by);
}

void CMagPage::SetWindowStart(const char* time, const char* date)
{
    // Read before SetStartTime replaces the start it is measured from.
    const double length = GetDuration();
    SetStartTime(time, date);
    SetStopFromDuration(length);
}

void CMagPage::SetWindowToNow()
{
    const auto length = static_cast<std::time_t>(std::trunc(GetDuration()));
    const std::time_t now = Now();
    FormatLocalWindowTexts(now - length, startTime, startDate);
    FormatLocalWindowTexts(now, stopTime, stopDate);
}

void CMagPage::SetWindowOnData(CInterfaceArray* array)
{
    char startTime[40] = {}, startDate[40] = {}, stopTime[40] = {}, stopDate[40] = {};
    const bool playback = array && array->GetType() == 1;
    if (playback)
        array->GetStartStopTimes(startTime, startDate, stopTime, stopDate, nullptr, nullptr);
    // The data's stop time only has to be present: the window moves to the data's start and keeps
    // its own length.
    if (playback && startTime[0] && stopTime[0])
        SetWindowStart(startTime, startDate);
    else
        SetWindowToNow();
}

// Centres the window on the flag and returns the seconds until its end, which PrintOnFlag uses as
// its delay. With a 600 s window and a flag 10 s old that is 290; a result of 0 or less means the
// window has already ended.
double CMagPage::SetOnFlagPlot(double flagSeconds)
{
    const double half = GetDuration() / 2;
    const auto now = static_cast<double>(Now());
    const double result = flagSeconds + half - now;
    FormatLocalWindowTexts(static_cast<std::time_t>(std::trunc(flagSeconds - half)), startTime, startDate);
    FormatLocalWindowTexts(static_cast<std::time_t>(std::trunc(flagSeconds + half)), stopTime, stopDate);
    Trace("SetOnFlagPlot start: %s %s\n", startTime, startDate);
    Trace("SetOnFlagPlot stop: %s %s\n", stopTime, stopDate);
    return result;
}

double CMagPage::TimeAtY(double y, char* date, char* time) const
{
    const double start = DateTimeToSeconds(startDate, startTime);
    const double stop = DateTimeToSeconds(stopDate, stopTime);
    const double band = SlotBandHeight();
    // With a band 1000 high and a 600 s window, a y 250 below slotAreaTop is 150 s after the
    // start. A zero band gives the start instead of dividing by it.
    const double t = band != 0 ? start + (y - slotAreaTop) * (stop - start) / band : start;
    if (date && time)
        SecondsToDateTime(t, date, time);
    return t;
}

void CMagPage::CenterWindowAtY(double y)
{
    const double t = TimeAtY(y, nullptr, nullptr);
    const double half = GetDuration() / 2;
    WriteWindow(t - half, t + half);
}
