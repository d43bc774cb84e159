#pragma once
// What the GPS device offers other parts of the program about its last fix,
// and the one rule by which every part judges whether that fix is current.
#include <string>

class IGpsFixSource
{
public:
    virtual ~IGpsFixSource() = default;
    // 1 and the last fix (degrees, sample time in ms, UTC seconds of day when
    // utcSeconds is given) when a fix has come in and could be read, else 0
    // and nothing written.
    virtual int GetLastFix(double* lon, double* lat, double* timeMs, double* utcSeconds) = 0;
};

// A fix is current while it is at most this old: the receiver sends one a
// second, so five missed in a row are an outage, not a late line; and after
// as long the data-flow watchdog (its default period) calls a silent device
// stopped.
constexpr double CURRENT_FIX_MS = 5000.0;
// How far a fix may lie ahead of the clock and still be current. The fix is
// stamped by a link's reader and the present read afterwards, both from the
// one program clock, which may yet step back a little: a time service's
// correction, a switch between the time card, the serial driver's clock and
// the PC clock. The playback lets recorded stamps go back as far and still
// reads them in order. A fix further ahead was had before the clock was set
// back, and nothing has confirmed it since.
constexpr double FIX_AHEAD_TOLERANCE_MS = 1000.0;

// How old a fix of the given sample time is, in ms; negative when it lies
// ahead. Live on the program's clock, which stamps the samples. In playback a
// sample carries the moment the playback fed it, and the recording's time is
// what ages a fix: the age is the recorded time between the moment played when
// the fix came and the moment played now (a recorded outage or silence ages
// it, a paused playback does not, and a fix of a later moment than the one
// played lies ahead). NaN when the playback cannot tell: without its engine,
// for a fix fed before what it keeps, and while it re-interpolates (the
// recording then runs through unpaced). UI thread.
double GpsFixAgeMs(double fixTimeMs);
// When the fix was had, in ms since 1970, as the operator reads it beside its
// position: live its sample time; in playback the moment of the recording
// played when the fix came, not the moment of the wall clock it was fed at.
// NaN when the playback cannot tell (as for GpsFixAgeMs). UI thread.
double GpsFixRecordedMs(double fixTimeMs);
// NaN (an age nobody can tell) is no current fix.
inline bool IsFixCurrent(double ageMs) { return ageMs >= -FIX_AHEAD_TOLERANCE_MS && ageMs <= CURRENT_FIX_MS; }
inline bool IsFixAhead(double ageMs) { return ageMs < -FIX_AHEAD_TOLERANCE_MS; }

// The age as the operator reads it: "00:01:27 old", "00:10:00 ahead of the
// clock" (in playback "of the moment played"), "age unknown".
std::string FixAgeText(double ageMs);
// Why a flag cannot go at the GPS's position now, as a box says it after
// "Can not set ... flag - "; empty when the last fix is current.
std::string WhyNoCurrentFix(bool hasFix, double ageMs);
