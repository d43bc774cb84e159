#pragma once
// A voice-alarm sink that records what would be played. Each file "plays"
// until the test releases it, so the test decides when the voice thread
// moves on.
#include "display/VoiceAlarm.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class CRecordingVoiceSink : public IVoiceAlarmSink
{
public:
    explicit CRecordingVoiceSink(int devices = 1, bool gated = true) : m_devices(devices), m_gated(gated)
    {
        SetVoiceAlarmSink(this);
    }
    ~CRecordingVoiceSink() override
    {
        ReleaseAll();
        StopVoiceAlarms();
        SetVoiceAlarmSink(nullptr);
    }

    int CountOutputDevices() override { return m_devices; }
    void PlaySync(const std::string& fileName) override
    {
        std::unique_lock lock(m_mutex);
        m_played.push_back(fileName);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_gated || m_released > 0; });
        if (m_gated)
            --m_released;
    }
    void Pause(int /*ms*/) override {}

    // Name of the n-th file played (from 1), once it has started; "" when it
    // did not start within 10 s.
    std::string WaitPlayed(std::size_t n)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_played.size() >= n; });
        return m_played.size() >= n ? m_played[n - 1] : std::string();
    }
    // Lets the file now playing end.
    void Release()
    {
        std::lock_guard lock(m_mutex);
        ++m_released;
        m_changed.notify_all();
    }
    // Every file from now on plays to its end at once.
    void ReleaseAll()
    {
        std::lock_guard lock(m_mutex);
        m_gated = false;
        m_changed.notify_all();
    }
    std::vector<std::string> Played()
    {
        std::lock_guard lock(m_mutex);
        return m_played;
    }

private:
    int m_devices;
    bool m_gated;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_played;
    int m_released = 0;
};
