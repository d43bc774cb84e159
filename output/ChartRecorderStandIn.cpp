#include "ChartRecorderStandIn.h"

namespace {

class CStandInStatus : public IRecorderStatus
{
public:
    explicit CStandInStatus(std::shared_ptr<CStandInRecorderChannel::StatusLine> line) : m_line(std::move(line)) {}
    void SetText(const std::string& text) override { m_text = text; }
    // The line shows the text once it is updated.
    void Update() override
    {
        std::lock_guard lock(m_line->lock);
        m_line->text = m_text;
    }
    void Release() override { delete this; }

private:
    ~CStandInStatus() override = default;
    std::shared_ptr<CStandInRecorderChannel::StatusLine> m_line;
    std::string m_text;
};

} // namespace

CStandInRecorderChannel::CStandInRecorderChannel(std::string alias, int channelCount, int gps)
    : m_alias(std::move(alias)), m_channelCount(channelCount), m_gps(gps)
{
}

void CStandInRecorderChannel::Release() { delete this; }

void CStandInRecorderChannel::AddSample(double timeMs, int count, const double* values)
{
    if (count <= 0 || !values)
        return;
    m_lastTime = timeMs;
    ++m_samples;
}

int CStandInRecorderChannel::GetStatus(IRecorderStatus** status)
{
    if (!status)
        return -1;
    *status = new CStandInStatus(m_status);
    return 0;
}

std::string CStandInRecorderChannel::GetStatusText() const
{
    std::lock_guard lock(m_status->lock);
    return m_status->text;
}

int CStandInChartRecorder::CreateChannel(const std::string& alias, int channelCount, int gps, int, double, int,
                                         IRecorderChannel** channel)
{
    if (!channel || channelCount < 0)
        return -1;
    *channel = new CStandInRecorderChannel(alias, channelCount, gps);
    return 0;
}

int CStandInChartRecorder::Start(int period)
{
    m_period = period;
    m_running = true;
    return 0;
}

int CStandInChartRecorder::Stop()
{
    m_running = false;
    return 0;
}

int CStandInLightBar::Refresh()
{
    ++m_refreshes;
    Changed();
    return 0;
}

void CStandInLightBar::SetLogging(int on)
{
    m_logging = on ? 1 : 0;
    Changed();
}

void CStandInLightBar::Release()
{
    SetViewCallback(nullptr);
    delete this;
}

void CStandInLightBar::SetViewCallback(std::function<void()> changed)
{
    std::lock_guard lock(m_viewLock);
    m_changed = std::move(changed);
}

void CStandInLightBar::Changed()
{
    std::lock_guard lock(m_viewLock);
    if (m_changed)
        m_changed();
}

bool MakeStandInChartRecorder(IChartRecorder** recorder, ILightBar** lightBar, int barPosition)
{
    if (!recorder)
        return false;
    *recorder = new CStandInChartRecorder;
    if (lightBar)
        *lightBar = new CStandInLightBar(barPosition);
    return true;
}
