/*
 * Keeps a table of alarms whose stamps say which are active and in what order they were raised,
 * and plays the newest on a thread. Raising an alarm takes the next number from a shared counter
 * and signals the player's event; clearing one only zeroes its stamp. The thread scans the table
 * before each file, so a change takes effect after the current file and pause. Starting first
 * stops the previous player, and stopping joins the thread before the player is deleted.
 */
#include "VoiceAlarm.h"

#include "platform/Paths.h"
#include "platform/Sync.h"
#include "platform/Trace.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace {

struct VoiceAlarm
{
    std::atomic<int> stamp{0};
    const char* file;
};

VoiceAlarm g_alarms[VOICE_ALARM_COUNT] = {
    {0, "lostgps-wo-1.wav"},  {0, "gpsbelow-wo-1.wav"}, {0, "magrange-wo-1.wav"},       {0, "magnoise-wo-1.wav"},
    {0, "magsig-wo-1.wav"},   {0, "maganalog-wo-1.wav"}, {0, "magtune-wo-1.wav"},       {0, "magdepth-wo-1.wav"},
    {0, "magalt-wo-1.wav"},   {0, "gpsfixnotvalid-wo-1.wav"},
};
std::atomic<int> g_raiseCounter{0};

class CVoiceAlarmPlayer
{
public:
    explicit CVoiceAlarmPlayer(IVoiceAlarmSink* sink) : m_sink(sink) {}

    void Run();

    IVoiceAlarmSink* m_sink;
    CEvent m_event{true, false};
    std::thread m_thread;
    std::atomic<int> m_stop{0};
};

// Guards the player's lifetime against SetVoiceAlarm on other threads.
std::mutex g_playerMutex;
CVoiceAlarmPlayer* g_player = nullptr;
IVoiceAlarmSink* g_sink = nullptr;

void CVoiceAlarmPlayer::Run()
{
    while (!m_stop) {
        // The event stays set while any alarm is active, so this returns at once between files.
        // The timeout merely brings the loop back to its stop test.
        if (m_event.Wait(2000) != WAIT_OBJECT_0)
            continue;
        // StopVoiceAlarms also sets the event; without this test, an active alarm would be played
        // once more before the thread ended.
        if (m_stop)
            break;
        int chosen = -1;
        int best = 0;
        for (int i = 0; i < VOICE_ALARM_COUNT; ++i) {
            const int s = g_alarms[i].stamp.load();
            // The highest stamp wins. If kind 2 has stamp 1 and kind 5 has stamp 2, kind 5 plays;
            // once it is cleared, kind 2 is heard again.
            if (s > 0 && s >= best) {
                best = s;
                chosen = i;
            }
        }
        if (chosen < 0) {
            m_event.Reset();
            // An alarm raised between the scan and the reset would wait unheard.
            for (const VoiceAlarm& a : g_alarms)
                if (a.stamp.load() > 0) {
                    m_event.Set();
                    break;
                }
            continue;
        }
        m_sink->PlaySync(g_alarms[chosen].file);
        m_sink->Pause(1000);
    }
    m_stop = 0;
    Trace("Voice thread terminated\n");
}

} // namespace

void SetVoiceAlarmSink(IVoiceAlarmSink* sink)
{
    g_sink = sink;
}

void StartVoiceAlarms()
{
    StopVoiceAlarms();
    IVoiceAlarmSink* sink = g_sink ? g_sink : GetSoundOutputSink();
    auto* player = new CVoiceAlarmPlayer(sink);
    const int devices = sink->CountOutputDevices();
    Trace("Sound devices found: %d\n", devices);
    g_raiseCounter = 0;
    for (VoiceAlarm& a : g_alarms)
        a.stamp = 0;
    // Without a device the thread is never started, and SetVoiceAlarm then returns 0 because it is
    // not joinable.
    if (devices != 0)
        player->m_thread = std::thread([player] { player->Run(); });
    std::lock_guard lock(g_playerMutex);
    // Published last, after the stamps are zeroed, so an alarm raised during the start is refused
    // instead of being wiped.
    g_player = player;
}

int SetVoiceAlarm(int kind, int on)
{
    if (kind < 0 || kind >= VOICE_ALARM_COUNT)
        return 0;
    std::lock_guard lock(g_playerMutex);
    if (!g_player || !g_player->m_thread.joinable())
        return 0;
    std::atomic<int>& stamp = g_alarms[kind].stamp;
    if (on) {
        // Two threads raising the same alarm give it one stamp.
        int inactive = 0;
        const int next = ++g_raiseCounter;
        // Succeeds only from 0, so raising an active alarm again keeps its place: with stamp 3 and
        // next 4 it stays 3, and 4 goes unused.
        stamp.compare_exchange_strong(inactive, next);
        g_player->m_event.Set();
    } else {
        stamp = 0;
    }
    return 1;
}

void StopVoiceAlarms()
{
    CVoiceAlarmPlayer* player;
    {
        // The lock covers only taking the pointer. The join can last a whole file and its pause,
        // and SetVoiceAlarm callers must not wait for that.
        std::lock_guard lock(g_playerMutex);
        player = g_player;
        g_player = nullptr;
    }
    if (!player)
        return;
    if (player->m_thread.joinable()) {
        player->m_stop = 1;
        // Set after the stop flag, so the woken thread finds the flag already raised.
        player->m_event.Set();
        player->m_thread.join();
    }
    delete player;
}

const char* GetVoiceAlarmFile(int kind)
{
    return kind >= 0 && kind < VOICE_ALARM_COUNT ? g_alarms[kind].file : "";
}

int GetVoiceAlarmStamp(int kind)
{
    return kind >= 0 && kind < VOICE_ALARM_COUNT ? g_alarms[kind].stamp.load() : 0;
}

std::string GetVoiceAlarmPath(const std::string& fileName)
{
    return JoinPath(JoinPath(GetProgramFolder(), "sounds"), fileName);
}
