#pragma once
// Time base of the collection engine, Julian day numbers and the small time and
// signal helpers of the engine and the instruments.
//
// Threads: the time base is set by the feeding thread that brings the first fix
// and read by any thread (atomics). The zone offsets are kept for every thread
// under one lock of their own: the engine thread asks for them for every row and
// checks the zone (CheckZone) once a pass; the feeding thread asks when it sets
// the time base; a query thread may ask at any time.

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
// daylight saving included. The zone is read only when an instant lies outside
// the spans whose offsets are kept (an hour at most each, ending where the zone
// moves its clock), or after CheckZone has let them go.
long ZoneBiasSeconds(double t);
// Lets the offsets kept go when the zone may have changed: at once when TZ
// differs from what it was as they were read; with TZ unset (the system's zone,
// whose file may be replaced) when they were read a second or more ago. Setting
// the time base checks too. Cheap: no read of the zone itself.
void CheckZone();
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
