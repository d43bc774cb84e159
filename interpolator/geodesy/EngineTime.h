#pragma once
// Time base of the collection engine, Julian day numbers and the small time and
// signal helpers of the engine and the instruments.

// Sets the time base to the local midnight (in UTC ms) of the local date of t (ms
// since 1970, UTC) and returns the Julian day number of that local date. The zone
// offset is the one in force at t.
long SetTimeBase(double t);
// The current time base (UTC ms), 0 until set.
double GetTimeBase();
// The zone offset (UTC minus local, seconds) the time base was set with: that in
// force at the fix that set it.
long GetTimeBaseZoneBias();
// UTC minus local time in seconds at the instant t (ms since 1970, UTC),
// daylight saving included.
long ZoneBiasSeconds(double t);
long long RelativeMs(double t);
double AbsoluteMs(int ms);
// Local calendar time in ms (as if it were UTC) to the same instant in UTC ms.
double LocalToUtcMs(double localMs);

// Gregorian dates from 15 October 1582, Julian ones before; no year 0.
long JulianDay(int month, int day, int year);
void JulianDayToDate(long julianDay, int& day, int& month, int& year);
void SplitDayMs(long julianDay, unsigned int ms, int& day, int& month, int& year,
                int& hour, int& minute, int& second, int& millisecond);

// PC time of day minus GPS time of day (hhmmss.sss) in ms, wrapped into
// (-12 h, +12 h]; 0 for a GPS time outside 0..240000.
long GpsTimeOffsetMs(double pcMs, double gpsHhmmss);

double UtmZoneCentralMeridian(double lon);

// Program-wide trigger used by the magnetometer decoder (engine thread only).
int HysteresisTrigger(float value, float threshold, int reset);
long ModuloWindow(long a, long b, long low, long high);
