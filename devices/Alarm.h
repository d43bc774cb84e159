#pragma once
// A device's data-flow alarm window.
#include "platform/Sync.h"

#include <atomic>

class CDevice;

class CAlarm
{
public:
    explicit CAlarm(CDevice* device) : m_device(device) {}

    void SetClosing() { m_closing = true; }
    void ClearClosing() { m_closing = false; }
    bool IsClosing() const { return m_closing; }
    void StartWatchdog() { m_watchdog = true; }
    void StopWatchdog() { m_watchdog = false; }
    bool IsWatchdogRunning() const { return m_watchdog; }
    bool IsVisible() const { return m_visible; }
    void Show() { m_visible = true; }
    void Hide()
    {
        m_visible = false;
        m_closed.Set();
    }
    // Waits for the window's closing event.
    DWORD WaitClosed(DWORD ms) { return m_closed.Wait(ms); }
    void Unbind() { m_device = nullptr; }
    CDevice* GetDevice() const { return m_device; }

private:
    CDevice* m_device;
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_watchdog{false};
    std::atomic<bool> m_visible{false};
    CEvent m_closed{true, false};
};
