#pragma once
// The outside chart-recorder component: one channel per device and a light bar.
#include "platform/TimeStamp.h"

#include <string>

// The program's time-stamp function: the recorder's clock.
using RecorderClockFn = void (*)(TimeStamp& out);

// A channel's status line (the data-file size shows there).
class IRecorderStatus
{
public:
    virtual ~IRecorderStatus() = default;
    virtual void SetText(const std::string& text) = 0;
    virtual void Update() = 0;
    virtual void Release() = 0;
};

class IRecorderChannel
{
public:
    virtual ~IRecorderChannel() = default;
    virtual void Release() = 0;
    virtual void SetState(int state) = 0;
    virtual void AddSample(double /*timeMs*/, int /*count*/, const double* /*values*/) {}
    // 1 while the device's raw records are rejected, 0 once they are good again.
    virtual void SetBadData(int /*bad*/) {}
    // 1 once the data-flow watchdog finds the device's samples stopped, 0 once
    // they flow again.
    virtual void SetFlowStopped(int /*stopped*/) {}
    // 0 or above and the interface in *status (released by the caller); below 0 none.
    virtual int GetStatus(IRecorderStatus** /*status*/) { return -1; }
};

class IChartRecorder
{
public:
    virtual ~IChartRecorder() = default;
    // 0 or above on success (the channel is written), below 0 a failure code.
    virtual int CreateChannel(const std::string& alias, int channelCount, int gps, int reserved, double range,
                              int timeoutMs, IRecorderChannel** channel) = 0;
    virtual void SetClock(RecorderClockFn /*clock*/) {}
    // Recording: 0 or above on success.
    virtual int Start(int /*period*/) { return 0; }
    virtual int Stop() { return 0; }
    virtual void Finish() {}
    // 1 once a man-over-board alarm begins, 0 once it ends.
    virtual void SetManOverBoardState(int /*state*/) {}
    // The survey lets go of the object.
    virtual void Release() {}
};

class ILightBar
{
public:
    virtual ~ILightBar() = default;
    // 0 or above on success.
    virtual int Refresh() = 0;
    virtual void SetPosition(int /*position*/) {}
    // The man-over-board switch-off setting: 1 while the command is off.
    virtual void SetManOverBoardDisabled(int /*disabled*/) {}
    virtual void Show() {}
    virtual void SetLogging(int /*on*/) {}
    virtual int GetPosition() { return 0; }
    virtual void Release() {}
};
