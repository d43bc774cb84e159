#pragma once
// Small helpers shared by the engine store tests.
#include "interpolator/Gps.h"
#include "interpolator/geodesy/EngineTime.h"
#include "platform/Trace.h"

#include <string>

namespace itest {

// An absolute fix time (ms since 1970) away from midnight in any zone's day.
constexpr double T0 = 1700000000000.0;

struct TraceCapture
{
    std::string text;
    TraceCapture() { SetTraceSink([this](const std::string& s) { text += s; }); }
    ~TraceCapture() { SetTraceSink(nullptr); }
};

// Feeds a fix at T0 + ms: x, y, quality, (unused), height.
inline int AddFix(Gps& gps, double ms, double x, double y, double quality = 1, double height = 0)
{
    const double record[6] = {T0 + ms, x, y, quality, 0.0, height};
    return gps.AddFix(record, 5);
}

// The store's time for T0 + ms.
inline unsigned int At(double ms)
{
    return static_cast<unsigned int>(RelativeMs(T0 + ms));
}

// The fix store as the engine builds it.
struct EngineGps : Gps
{
    explicit EngineGps(int capacity = 32000) : Gps(0, 0, 0, 3.0, 2000000, capacity, 65535, 2048, "gps", 2) {}
};

}
