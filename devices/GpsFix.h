#pragma once
// What the GPS device offers other parts of the program about its last fix.
class IGpsFixSource
{
public:
    virtual ~IGpsFixSource() = default;
    // 1 and the last fix (degrees, sample time in ms, UTC seconds of day when
    // utcSeconds is given) when a fix has come in and could be read, else 0
    // and nothing written.
    virtual int GetLastFix(double* lon, double* lat, double* timeMs, double* utcSeconds) = 0;
    // Sample time (ms) of the newest position sentence, whatever quality it
    // reported; 0 before any.
    virtual double GetLastSentenceTime() { return 0; }
};

// A fix is current while it is at most this old: the receiver sends one a
// second, so five missed in a row are an outage, not a late line; and after
// as long the data-flow watchdog (its default period) calls a silent device
// stopped.
constexpr double CURRENT_FIX_MS = 5000.0;

// How old a fix of the given sample time is, in ms. Live on the program's
// clock, which stamps the samples. In playback a sample carries the moment the
// playback fed it, so that clock tells how long the playback has stood, not
// how old the position is at the playback's moment: there the newest position
// sentence fed is the clock (a recorded stretch of quality 0 still ages the
// fix, a paused playback does not). UI thread.
double GpsFixAgeMs(IGpsFixSource* gps, double fixTimeMs);
inline bool IsFixCurrent(double ageMs) { return ageMs <= CURRENT_FIX_MS; }
