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
};
