#pragma once
// Our own chart-recorder component, standing in for the outside one so that
// every path that needs a recorder runs: one channel per device that takes
// every sample and the device's quality state, the channel's status line
// (data-file size, bad data), whether a man-over-board alarm is in progress,
// and the light bar (position, man-over-board switch, logging, one light per
// channel) with a small window of its own.
//
// Threads: channels are fed by the devices' processing threads, the data-file
// writers and the data-flow watchdogs while the UI thread starts, stops and
// releases; every object guards its state with its own lock or atomics.
// Objects free themselves on Release, as the outside component's do. The light
// bar's window is made, shown and deleted on the UI thread; its update call
// may come from any thread.
#include "output/ChartRecorder.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One light of the bar: a device's channel and how its data stands.
struct LightBarLight
{
    std::string alias;
    int state = 0; // quality state from the device's checks: 0 good
    int bad = 0;   // raw records rejected
    int stopped = 0; // no sample for a watchdog period
    long long samples = 0;
};

// The channels of one recorder, shared with its light bar.
struct RecorderChannelList;

class CStandInRecorderChannel : public IRecorderChannel
{
public:
    CStandInRecorderChannel(std::string alias, int channelCount, int gps,
                            std::shared_ptr<RecorderChannelList> list = nullptr);
    void Release() override;
    void SetState(int state) override { m_state = state; }
    void AddSample(double timeMs, int count, const double* values) override;
    void SetBadData(int bad) override { m_bad = bad; }
    void SetFlowStopped(int stopped) override { m_stopped = stopped ? 1 : 0; }
    int GetStatus(IRecorderStatus** status) override;

    const std::string& GetAlias() const { return m_alias; }
    int GetChannelCount() const { return m_channelCount; }
    int IsGps() const { return m_gps; }
    int GetState() const { return m_state; }
    int GetBadData() const { return m_bad; }
    int IsFlowStopped() const { return m_stopped; }
    long long GetSampleCount() const { return m_samples; }
    double GetLastTime() const { return m_lastTime; }
    std::string GetStatusText() const;

    // The status line: shared with the status objects handed out, which may
    // outlive a released channel for a moment.
    struct StatusLine
    {
        std::mutex lock;
        std::string text;
    };

private:
    ~CStandInRecorderChannel() override = default;

    const std::string m_alias;
    const int m_channelCount;
    const int m_gps;
    std::atomic<int> m_state{0};
    std::atomic<int> m_bad{0};
    std::atomic<int> m_stopped{0};
    std::atomic<long long> m_samples{0};
    std::atomic<double> m_lastTime{0};
    std::shared_ptr<StatusLine> m_status = std::make_shared<StatusLine>();
    std::shared_ptr<RecorderChannelList> m_list;
};

class CStandInChartRecorder : public IChartRecorder
{
public:
    CStandInChartRecorder();
    int CreateChannel(const std::string& alias, int channelCount, int gps, int reserved, double range, int timeoutMs,
                      IRecorderChannel** channel) override;
    void SetClock(RecorderClockFn clock) override { m_clock = clock; }
    int Start(int period) override;
    int Stop() override;
    void Finish() override { Stop(); }
    void SetManOverBoardState(int state) override { m_manOverBoard = state; }
    void Release() override { delete this; }

    bool IsRunning() const { return m_running; }
    int GetPeriod() const { return m_period; }
    RecorderClockFn GetClock() const { return m_clock; }
    int GetManOverBoardState() const { return m_manOverBoard; }
    // Recording start on the recorder's clock (ms since 1970), 0 before a start.
    double GetStartTime() const { return m_startTime; }
    const std::shared_ptr<RecorderChannelList>& GetChannelList() const { return m_list; }

private:
    ~CStandInChartRecorder() override = default;
    std::atomic<bool> m_running{false};
    std::atomic<int> m_period{0};
    std::atomic<RecorderClockFn> m_clock{nullptr};
    std::atomic<double> m_startTime{0};
    std::atomic<int> m_manOverBoard{0};
    std::shared_ptr<RecorderChannelList> m_list;
};

class CStandInLightBar;

// The window that shows a light bar. Update may be called from any thread.
class ILightBarView
{
public:
    virtual ~ILightBarView() = default;
    virtual void Update() = 0;
};
// Made by the bar's Show on the UI thread; the program installs it, tests may
// leave it out (the bar then works without a window).
using LightBarViewFactory = std::function<ILightBarView*(CStandInLightBar& bar)>;
void SetLightBarViewFactory(LightBarViewFactory factory);

class CStandInLightBar : public ILightBar
{
public:
    // Lights for the channels of list (none without one).
    explicit CStandInLightBar(std::shared_ptr<RecorderChannelList> list = nullptr);
    int Refresh() override;
    void SetPosition(int position) override;
    void SetManOverBoardDisabled(int disabled) override;
    void Show() override;
    void SetLogging(int on) override;
    int GetPosition() override { return m_position; }
    void Release() override;

    int IsLogging() const { return m_logging; }
    int IsManOverBoardDisabled() const { return m_mobDisabled; }
    int IsShown() const { return m_shown; }
    int GetRefreshCount() const { return m_refreshes; }
    std::vector<LightBarLight> GetLights() const;
    ILightBarView* GetView();

private:
    ~CStandInLightBar() override;
    void Changed();

    std::shared_ptr<RecorderChannelList> m_list;
    std::atomic<int> m_position{1};
    std::atomic<int> m_mobDisabled{0};
    std::atomic<int> m_logging{0};
    std::atomic<int> m_shown{0};
    std::atomic<int> m_refreshes{0};
    std::mutex m_viewLock;
    ILightBarView* m_view = nullptr;
};

// The factory the program installs (SetChartRecorderFactory): a recorder and
// the light bar that shows its channels.
bool MakeStandInChartRecorder(IChartRecorder** recorder, ILightBar** lightBar);
