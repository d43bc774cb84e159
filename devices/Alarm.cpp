#include "Alarm.h"

#include "devices/Device.h"
#include "devices/SurveyContext.h"

#include <mutex>

namespace {
std::mutex g_factoryLock;
AlarmViewFactory g_factory;
std::atomic<ITimerClock*> g_clock{nullptr};
constexpr DWORD kWaitMs = 100;
} // namespace

void SetAlarmViewFactory(AlarmViewFactory factory)
{
    std::lock_guard lock(g_factoryLock);
    g_factory = std::move(factory);
}

void SetAlarmTimerClock(ITimerClock* clock) { g_clock = clock; }

CAlarm::CAlarm(CDevice* device) : m_timer(g_clock.load()), m_device(device) {}

CAlarm::~CAlarm()
{
    m_closing = true;
    m_timer.Stop();
    m_view.reset();
}

void CAlarm::Create()
{
    {
        std::lock_guard lock(m_textMutex);
        for (auto& l : m_lines)
            l.clear();
    }
    if (m_view)
        return;
    AlarmViewFactory factory;
    {
        std::lock_guard lock(g_factoryLock);
        factory = g_factory;
    }
    if (factory)
        m_view.reset(factory(this));
}

void CAlarm::SetText(const char* line1, const char* line2, const char* line3)
{
    CTimedLock lock(m_textMutex, kWaitMs);
    if (!lock.Locked())
        return;
    if (m_closing) {
        m_closingEvent.Set();
        return;
    }
    if (m_unbound)
        return;
    const char* given[3] = {line1, line2, line3};
    for (int i = 0; i < 3; ++i) {
        m_lines[i] = given[i] ? given[i] : "";
        if (m_lines[i].size() > MAX_LINE)
            m_lines[i].resize(MAX_LINE);
    }
}

int CAlarm::CountLines() const
{
    if (!m_visible)
        return 0;
    CTimedLock lock(m_textMutex, kWaitMs);
    if (!lock.Locked())
        return 0;
    int n = 0;
    for (const auto& l : m_lines)
        n += l.empty() ? 0 : 1;
    return n;
}

bool CAlarm::GetLines(std::string lines[3]) const
{
    CTimedLock lock(m_textMutex, kWaitMs);
    if (!lock.Locked() || m_closing)
        return false;
    for (int i = 0; i < 3; ++i)
        lines[i] = m_lines[i];
    return true;
}

void CAlarm::SetVisible(bool visible, bool beep)
{
    m_visible = visible;
    if (m_view)
        m_view->SetVisible(visible, beep);
}

void CAlarm::ShowAlarm(int show)
{
    CDevice* device = m_device;
    if (!GetOpenSurvey() || m_unbound || m_closing || IsPlaybackMode() || (device && device->IsEventMarkDevice()))
        return;
    if (!show) {
        SetVisible(false, false);
        return;
    }
    {
        CTimedLock lock(m_textMutex, kWaitMs);
        if (lock.Locked())
            for (auto& l : m_lines)
                l.clear();
    }
    // The operator hears a warning that comes up, not one already showing.
    SetVisible(true, !m_visible);
}

void CAlarm::SetLastDataTime(double timeMs)
{
    CTimedLock lock(m_watchdogMutex, kWaitMs);
    if (lock.Locked())
        m_lastDataTime = timeMs;
}

int CAlarm::StartWatchdog()
{
    StopWatchdog();
    const int interval = GetSurveyContext().GetSettings().timerCheckInterval;
    const DWORD period = interval > 0 ? static_cast<DWORD>(interval) : 5000;
    return m_timer.Start(period, period, [this] { Tick(); }) ? 1 : 0;
}

void CAlarm::StopWatchdog()
{
    if (!m_timer.IsRunning())
        return;
    m_timer.Stop();
    SetVisible(false, false);
}

void CAlarm::OnOk()
{
    if (CDevice* device = m_device)
        device->ClearDataError();
    SetVisible(false, false);
}

void CAlarm::Tick()
{
    ++m_ticks;
    CDevice* device = m_device;
    // Asked every tick, so that it covers exactly the time since the last one.
    const bool bytesArrived = device && device->TakeBytesArrived();
    CTimedLock lock(m_watchdogMutex, kWaitMs);
    if (!lock.Locked())
        return;
    m_byteTicks = bytesArrived ? m_byteTicks + 1 : 0;
    // Before the first sample only bytes that came for a whole tick without
    // making one are worth a word, and then their stopping too.
    if (m_lastDataTime == 0 && m_byteTicks < 2 && !m_flowStopped)
        return;
    if (m_previousTime == 0 && m_lastDataTime != 0) {
        m_previousTime = m_lastDataTime;
    } else if (m_previousTime == m_lastDataTime && device) {
        // No sample since the last tick. Only the same stamp tells it: after the
        // clock is set back a flowing device's samples are stamped before the
        // one that tick saw.
        // Several devices may be of one type: the operator knows them by their aliases.
        const std::string alias = device->GetAlias();
        const std::string name = alias.empty() ? device->GetName() : alias;
        // Bytes that keep coming without making a record are no stopped flow.
        const std::string text = bytesArrived ? "Data from " + name + " arrive but make no record!\n"
                                              : "Stop data flow from " + name + "!\n";
        const char* hint = bytesArrived ? "Please check the device's parsing rule!" : nullptr;
        {
            std::lock_guard quality(device->GetQualityLock());
            QualityCondition& q = device->GetQualityConditions()[0];
            q.text = text.substr(0, QualityCondition::MAX_TEXT);
            if (q.state == 0)
                q.state = 1;
        }
        device->ShowAlarm();
        if (m_visible)
            SetText(text.c_str(), nullptr, hint);
        m_flowStopped = 1;
        // the light bar's light follows the samples' checks, which stopped too
        device->SetRecorderFlowStopped(1);
    } else {
        m_previousTime = m_lastDataTime;
        if (m_visible && m_flowStopped)
            ShowAlarm(0);
        m_flowStopped = 0;
        if (device) {
            {
                std::lock_guard quality(device->GetQualityLock());
                QualityCondition& q = device->GetQualityConditions()[0];
                if (q.state != 0)
                    q.state = 3;
            }
            device->SetRecorderFlowStopped(0);
        }
    }
    if (device)
        device->PrintErrorConditions();
}
