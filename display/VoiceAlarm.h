#pragma once
// Spoken alarms of the quality checks. Each of the ten kinds has a wave file;
// while any alarm is active the voice thread keeps playing the file of the
// most recently raised active one, a pause after each. The open survey starts
// the player and stops it.
//
// Threads: StartVoiceAlarms, StopVoiceAlarms and SetVoiceAlarmSink run on the
// UI thread. SetVoiceAlarm may run on any thread (the devices' processing
// threads); the stamps are atomic and the player's lifetime is guarded, so a
// call racing StopVoiceAlarms either reaches the running player or does
// nothing. The sink is called on the voice thread only.
#include <string>

constexpr int VOICE_ALARM_COUNT = 10;

enum VoiceAlarmKind
{
    VOICE_GPS_LOST = 0,
    VOICE_GPS_QUALITY = 1,
    VOICE_MAG_RANGE = 2,
    VOICE_MAG_NOISE = 3,
    VOICE_MAG_SIGNAL = 4,
    VOICE_MAG_ANALOG = 5,
    VOICE_MAG_TUNE = 6,
    VOICE_MAG_DEPTH = 7,
    VOICE_MAG_ALTITUDE = 8,
    VOICE_GPS_FIX = 9
};

// Where the sound goes: the real output, or a recorder in tests.
class IVoiceAlarmSink
{
public:
    virtual ~IVoiceAlarmSink() = default;
    // Wave-output devices present; 0 keeps the player silent.
    virtual int CountOutputDevices() = 0;
    // Plays the file (a bare file name) to its end.
    virtual void PlaySync(const std::string& fileName) = 0;
    // The pause after each file.
    virtual void Pause(int ms) = 0;
};

// The sink of players started from now on; null restores the sound output.
// The sink must outlive the player.
void SetVoiceAlarmSink(IVoiceAlarmSink* sink);

void StartVoiceAlarms();
// on 1 raises, 0 clears alarm kind 0..9; 0 without a running player.
int SetVoiceAlarm(int kind, int on);
void StopVoiceAlarms();

// The file of an alarm kind ("" outside 0..9), and its raise stamp (0 inactive).
const char* GetVoiceAlarmFile(int kind);
int GetVoiceAlarmStamp(int kind);
// Full path of a voice-alarm file: the "sounds" folder beside the program.
std::string GetVoiceAlarmPath(const std::string& fileName);

// The sound output through Qt Multimedia.
IVoiceAlarmSink* GetSoundOutputSink();
