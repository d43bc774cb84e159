#pragma once
// A device's data-flow alarm window.
#include "platform/Sync.h"

#include <atomic>
#include <mutex>
#include <string>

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
    // Each given line is copied (cut to 199 bytes), each null line emptied.
    void SetText(const char* line1, const char* line2, const char* line3)
    {
        std::lock_guard lock(m_textMutex);
        const char* given[3] = {line1, line2, line3};
        for (int i = 0; i < 3; ++i) {
            m_lines[i] = given[i] ? given[i] : "";
            if (m_lines[i].size() > 199)
                m_lines[i].resize(199);
        }
    }
    bool GetLines(std::string lines[3]) const
    {
        std::lock_guard lock(m_textMutex);
        for (int i = 0; i < 3; ++i)
            lines[i] = m_lines[i];
        return true;
    }
    // 1 empties the lines and shows the window, 0 hides it.
    void ShowAlarm(int show)
    {
        if (!show) {
            Hide();
            return;
        }
        SetText(nullptr, nullptr, nullptr);
        Show();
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
    mutable std::mutex m_textMutex;
    std::string m_lines[3];
};
