#pragma once
// Our own chart-recorder component, standing in for the outside one so that
// every path that needs a recorder runs: one channel per device that takes
// every sample and the device's quality state, the channel's status line
// (data-file size, bad data) and the light bar (position, logging).
//
// Threads: channels are fed by the devices' processing threads and the
// data-file writers while the UI thread starts, stops and releases; every
// object guards its state with its own lock or atomics. Objects free
// themselves on Release, as the outside component's do.
#include "output/ChartRecorder.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CStandInRecorderChannel : public IRecorderChannel
{
public:
    CStandInRecorderChannel(std::string alias, int channelCount, int gps);
    void Release() override;
    void SetState(int state) override { m_state = state; }
    void AddSample(double timeMs, int count, const double* values) override;
    void SetBadData(int bad) override { m_bad = bad; }
    int GetStatus(IRecorderStatus** status) override;

    const std::string& GetAlias() const { return m_alias; }
    int GetChannelCount() const { return m_channelCount; }
    int IsGps() const { return m_gps; }
    int GetState() const { return m_state; }
    int GetBadData() const { return m_bad; }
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
    std::atomic<long long> m_samples{0};
    std::atomic<double> m_lastTime{0};
    std::shared_ptr<StatusLine> m_status = std::make_shared<StatusLine>();
};

class CStandInChartRecorder : public IChartRecorder
{
public:
    int CreateChannel(const std::string& alias, int channelCount, int gps, int reserved, double range, int timeoutMs,
                      IRecorderChannel** channel) override;
    int Start(int period) override;
    int Stop() override;
    void Finish() override { Stop(); }
    void Release() override { delete this; }

    bool IsRunning() const { return m_running; }
    int GetPeriod() const { return m_period; }

private:
    ~CStandInChartRecorder() override = default;
    std::atomic<bool> m_running{false};
    std::atomic<int> m_period{0};
};

class CStandInLightBar : public ILightBar
{
public:
    // The bar starts where the settings left it ("BAR POSITION").
    explicit CStandInLightBar(int position) : m_position(position) {}
    int Refresh() override;
    void SetLogging(int on) override;
    int GetPosition() override { return m_position; }
    void Release() override;

    void SetPosition(int position) { m_position = position; }
    int IsLogging() const { return m_logging; }
    int GetRefreshCount() const { return m_refreshes; }
    // Tells a window that shows the bar (UI thread, through a queued call).
    void SetViewCallback(std::function<void()> changed);

private:
    ~CStandInLightBar() override = default;
    void Changed();

    std::atomic<int> m_position;
    std::atomic<int> m_logging{0};
    std::atomic<int> m_refreshes{0};
    std::mutex m_viewLock;
    std::function<void()> m_changed;
};

// The factory the program installs (SetChartRecorderFactory): a recorder and a
// light bar at the settings' position.
bool MakeStandInChartRecorder(IChartRecorder** recorder, ILightBar** lightBar, int barPosition);
