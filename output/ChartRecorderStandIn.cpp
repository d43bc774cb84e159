/*
 * Keeps per-device sample counts and states in channels and shows them as the lights of a bar. The
 * recorder adds each channel it creates to a shared list, and the light bar reads that same list
 * when asked for its lights. The two hold the list, not each other, so either may be released
 * first. The light bar's setters store a value and then tell the view, if there is one, to update.
 */
#include "ChartRecorderStandIn.h"

#include <algorithm>

// Holds plain pointers it does not own: a channel enters in its constructor and leaves in Release.
// Lights come out in order of creation.
struct RecorderChannelList
{
    std::mutex lock;
    std::vector<CStandInRecorderChannel*> channels;
};

namespace {

std::mutex g_viewFactoryLock;
LightBarViewFactory g_viewFactory;

// Text set here stays private to this object until Update copies it to the line it shares with the
// channel.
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

void SetLightBarViewFactory(LightBarViewFactory factory)
{
    std::lock_guard lock(g_viewFactoryLock);
    g_viewFactory = std::move(factory);
}

CStandInRecorderChannel::CStandInRecorderChannel(std::string alias, int channelCount, int gps,
                                                 std::shared_ptr<RecorderChannelList> list)
    : m_alias(std::move(alias)), m_channelCount(channelCount), m_gps(gps), m_list(std::move(list))
{
    if (m_list) {
        std::lock_guard lock(m_list->lock);
        m_list->channels.push_back(this);
    }
}

void CStandInRecorderChannel::Release()
{
    // Taking the channel out under the lock before deleting it keeps GetLights, which reads under
    // the same lock, from touching a freed channel.
    if (m_list) {
        std::lock_guard lock(m_list->lock);
        std::erase(m_list->channels, this);
    }
    delete this;
}

void CStandInRecorderChannel::AddSample(double timeMs, int count, const double* values)
{
    // An empty call leaves count and time alone. Otherwise one call is one sample however many
    // values it brings: count 3 adds 1.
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

CStandInChartRecorder::CStandInChartRecorder() : m_list(std::make_shared<RecorderChannelList>()) {}

int CStandInChartRecorder::CreateChannel(const std::string& alias, int channelCount, int gps, int, double, int,
                                         IRecorderChannel** channel)
{
    if (!channel || channelCount < 0)
        return -1;
    *channel = new CStandInRecorderChannel(alias, channelCount, gps, m_list);
    return 0;
}

int CStandInChartRecorder::Start(int period)
{
    m_period = period;
    // The clock is loaded once, so the pointer tested is the one called even if SetClock runs
    // meanwhile. Without a clock the start time keeps its former value.
    if (RecorderClockFn clock = m_clock) {
        TimeStamp now;
        clock(now);
        m_startTime = TimeStampToMs(now);
    }
    m_running = true;
    return 0;
}

int CStandInChartRecorder::Stop()
{
    m_running = false;
    return 0;
}

CStandInLightBar::CStandInLightBar(std::shared_ptr<RecorderChannelList> list) : m_list(std::move(list)) {}

CStandInLightBar::~CStandInLightBar() = default;

int CStandInLightBar::Refresh()
{
    ++m_refreshes;
    Changed();
    return 0;
}

void CStandInLightBar::SetPosition(int position)
{
    m_position = position;
    Changed();
}

void CStandInLightBar::SetManOverBoardDisabled(int disabled)
{
    m_mobDisabled = disabled ? 1 : 0;
    Changed();
}

void CStandInLightBar::Show()
{
    // Copied so that the factory runs without its global lock held.
    LightBarViewFactory factory;
    {
        std::lock_guard lock(g_viewFactoryLock);
        factory = g_viewFactory;
    }
    m_shown = 1;
    std::lock_guard lock(m_viewLock);
    // The view is made once and reused by later calls; without a factory the bar still counts as
    // shown.
    if (!m_view && factory)
        m_view = factory(*this);
    if (m_view)
        m_view->Update();
}

void CStandInLightBar::SetLogging(int on)
{
    m_logging = on ? 1 : 0;
    Changed();
}

void CStandInLightBar::Release()
{
    {
        // Waits for an update in progress on another thread.
        std::lock_guard lock(m_viewLock);
        delete m_view;
        m_view = nullptr;
    }
    // The inner block has ended by here, because the mutex must be unlocked before it is destroyed
    // with the bar.
    delete this;
}

std::vector<LightBarLight> CStandInLightBar::GetLights() const
{
    std::vector<LightBarLight> lights;
    if (!m_list)
        return lights;
    std::lock_guard lock(m_list->lock);
    for (const CStandInRecorderChannel* c : m_list->channels)
        lights.push_back({c->GetAlias(), c->GetState(), c->GetBadData(), c->IsFlowStopped(), c->GetSampleCount()});
    return lights;
}

ILightBarView* CStandInLightBar::GetView()
{
    std::lock_guard lock(m_viewLock);
    return m_view;
}

void CStandInLightBar::Changed()
{
    // Held through Update so that Release cannot delete the view meanwhile. Update must therefore
    // not call GetView or a setter of the bar on this thread, while GetLights takes only the
    // list's lock.
    std::lock_guard lock(m_viewLock);
    if (m_view)
        m_view->Update();
}

bool MakeStandInChartRecorder(IChartRecorder** recorder, ILightBar** lightBar)
{
    if (!recorder)
        return false;
    auto* r = new CStandInChartRecorder;
    *recorder = r;
    if (lightBar)
        *lightBar = new CStandInLightBar(r->GetChannelList());
    return true;
}
