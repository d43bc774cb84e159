#pragma once
// What slots and traces need of the chart view that shows their display: the
// flag time and label under the mouse or at a found extreme, and the flag
// commands posted to it.
//
// Threads: the flag time and label are set by drawing threads and read by the
// UI thread (one lock); PostCommand is called from drawing threads and must
// hand the command to the UI thread.
#include <mutex>
#include <string>

// Context-menu commands of the chart view that add a flag at the flag time.
constexpr int ID_SET_GPS_FLAG = 32819;
constexpr int ID_SET_FISH_FLAG = 32823;

class CChartViewBase
{
public:
    virtual ~CChartViewBase() = default;

    void SetFlagTime(double timeMs)
    {
        std::lock_guard lock(m_flagLock);
        m_flagTime = timeMs;
    }
    double GetFlagTime() const
    {
        std::lock_guard lock(m_flagLock);
        return m_flagTime;
    }
    void SetFlagLabel(const std::string& label)
    {
        std::lock_guard lock(m_flagLock);
        m_flagLabel = label;
    }
    std::string GetFlagLabel() const
    {
        std::lock_guard lock(m_flagLock);
        return m_flagLabel;
    }
    virtual void PostCommand(int /*id*/) {}

private:
    mutable std::mutex m_flagLock;
    double m_flagTime = -1;
    std::string m_flagLabel;
};
