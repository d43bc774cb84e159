#pragma once
// Page seconds: the page's own count of seconds (day 1 is 1 March 1980, years
// run March to February, whole seconds in unsigned 32-bit arithmetic), and the
// conversions between it and the page's month-first date and time texts.
// Pure functions, any thread.
#include <ctime>

// Page seconds of a date ("MM/DD/YY") and a time ("HH:MM:SS[.mmm]"); 0 when a
// field is out of range.
double DateTimeToSeconds(const char* date, const char* time);
// Writes "MM/DD/YY" and "HH:MM:SS.mmm" into 40-byte buffers (either may be
// null); a value of 0 or less writes empty texts.
void SecondsToDateTime(double seconds, char* date, char* time);
// Adds to each target value the source series linearly interpolated at its
// time; both series ascend in time. Targets the walk does not reach keep their values.
void AddInterpolatedSeries(const double* targetTimes, double* targetValues, int targetCount,
                           const double* sourceTimes, const double* sourceValues, int sourceCount);

// Local calendar texts of seconds since 1970 as the window writes them from the
// clock: "HH:MM:SS" and "MM/DD/YY" with 2000 written as year 100.
void FormatLocalWindowTexts(std::time_t seconds, char* time, char* date);
