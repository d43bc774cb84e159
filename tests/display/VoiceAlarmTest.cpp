// Voice alarms: which file plays while alarms are raised and cleared, the
// silent player without a sound device, stopping, and the wave files.
#include "RecordingVoiceSink.h"

#include "devices/DeviceArray.h"
#include "display/VoiceAlarmSound.h"
#include "platform/Trace.h"

#include <gtest/gtest.h>

#include <QFile>
#include <atomic>
#include <filesystem>
#include <random>
#include <unistd.h>
#include <thread>

// Runs the voice alarm player against a sink that records file names instead of sounding them.
// SetVoiceAlarm raises or clears a kind, the player picks the next file when the current one ends,
// and the sink holds each file until Release, which lets a test change alarms while one is
// playing. Alarms are accepted only between start and stop; outside that, raising returns 0. The
// last test leaves the player aside and reads the wave files themselves.
TEST(VoiceAlarm, MostRecentActiveAlarmRepeatsAndClearingHandsOver)
{
    CRecordingVoiceSink sink;
    StartVoiceAlarms();
    EXPECT_EQ(SetVoiceAlarm(VOICE_MAG_RANGE, 1), 1);
    EXPECT_EQ(sink.WaitPlayed(1), "magrange-wo-1.wav");
    SetVoiceAlarm(VOICE_GPS_LOST, 1);
    sink.Release();
    EXPECT_EQ(sink.WaitPlayed(2), "lostgps-wo-1.wav");
    sink.Release();
    EXPECT_EQ(sink.WaitPlayed(3), "lostgps-wo-1.wav");
    SetVoiceAlarm(VOICE_GPS_LOST, 0);
    sink.Release();
    EXPECT_EQ(sink.WaitPlayed(4), "magrange-wo-1.wav");
    SetVoiceAlarm(VOICE_MAG_RANGE, 0);
    sink.Release();
    StopVoiceAlarms();
    EXPECT_EQ(sink.Played().size(), 4u);
}

TEST(VoiceAlarm, ReRaisedAlarmKeepsItsStampAndPlace)
{
    CRecordingVoiceSink sink;
    StartVoiceAlarms();
    SetVoiceAlarm(VOICE_MAG_NOISE, 1);
    EXPECT_EQ(sink.WaitPlayed(1), "magnoise-wo-1.wav");
    const int stamp = GetVoiceAlarmStamp(VOICE_MAG_NOISE);
    EXPECT_GT(stamp, 0);
    SetVoiceAlarm(VOICE_MAG_SIGNAL, 1);
    SetVoiceAlarm(VOICE_MAG_NOISE, 1);
    // Raising an active alarm again must not renew its stamp. MAG_SIGNAL therefore stays the most
    // recent and plays next; a renewed stamp would play the noise file twice.
    EXPECT_EQ(GetVoiceAlarmStamp(VOICE_MAG_NOISE), stamp);
    sink.Release();
    EXPECT_EQ(sink.WaitPlayed(2), "magsig-wo-1.wav");
    SetVoiceAlarm(VOICE_MAG_SIGNAL, 0);
    SetVoiceAlarm(VOICE_MAG_NOISE, 0);
    sink.Release();
}

TEST(VoiceAlarm, KindsOutsideTheTableAndSilentPlayerDoNothing)
{
    {
        CRecordingVoiceSink sink;
        StartVoiceAlarms();
        EXPECT_EQ(SetVoiceAlarm(10, 1), 0);
        EXPECT_EQ(SetVoiceAlarm(-1, 1), 0);
        EXPECT_STREQ(GetVoiceAlarmFile(10), "");
        // Kind 9 is the last one with a file, so 10 is the first value past the end.
        EXPECT_STREQ(GetVoiceAlarmFile(9), "gpsfixnotvalid-wo-1.wav");
    }
    std::vector<std::string> traces;
    SetTraceSink([&](const std::string& t) { traces.push_back(t); });
    {
        // With a device count of 0 the start succeeds quietly, but raising returns 0 and leaves
        // the stamp at 0.
        CRecordingVoiceSink silent(0);
        StartVoiceAlarms();
        EXPECT_EQ(SetVoiceAlarm(VOICE_MAG_RANGE, 1), 0);
        EXPECT_EQ(GetVoiceAlarmStamp(VOICE_MAG_RANGE), 0);
        StopVoiceAlarms();
        EXPECT_TRUE(silent.Played().empty());
    }
    // The sink lambda refers to the local vector, so it is detached before the vector goes away.
    SetTraceSink(nullptr);
    EXPECT_NE(std::find(traces.begin(), traces.end(), "Sound devices found: 0\n"), traces.end());
}

TEST(VoiceAlarm, StopWaitsForThePlayingFile)
{
    std::vector<std::string> traces;
    SetTraceSink([&](const std::string& t) { traces.push_back(t); });
    CRecordingVoiceSink sink;
    StartVoiceAlarms();
    SetVoiceAlarm(VOICE_MAG_TUNE, 1);
    EXPECT_EQ(sink.WaitPlayed(1), "magtune-wo-1.wav");
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        StopVoiceAlarms();
        stopped = true;
    });
    // Gives the stopper time to return early if it did not wait for the file.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(stopped); // the file still plays
    // The file must be released before the join; the stopper is waiting for it, and the join would
    // not return.
    sink.ReleaseAll();
    stopper.join();
    SetTraceSink(nullptr);
    EXPECT_EQ(SetVoiceAlarm(VOICE_MAG_TUNE, 1), 0);
    EXPECT_NE(std::find(traces.begin(), traces.end(), "Voice thread terminated\n"), traces.end());
}

TEST(VoiceAlarm, TheOpenSurveyRunsThePlayer)
{
    // Passing false lets files end without Release, so the survey can close while stopping waits
    // for the player.
    CRecordingVoiceSink sink(1, false);
    {
        // Nothing here calls StartVoiceAlarms: the lifetime of CDeviceArray starts and stops the
        // player.
        CDeviceArray survey;
        EXPECT_EQ(SetVoiceAlarm(VOICE_MAG_DEPTH, 1), 1);
        EXPECT_EQ(sink.WaitPlayed(1), "magdepth-wo-1.wav");
    }
    EXPECT_EQ(SetVoiceAlarm(VOICE_MAG_DEPTH, 1), 0);
}

// Many processing threads raise and clear alarms while the survey closes.
TEST(VoiceAlarm, RaisingFromManyThreadsWhileStopping)
{
    CRecordingVoiceSink sink(1, false);
    StartVoiceAlarms();
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([k] {
            // Every third call clears, the others raise; the offset k makes the threads work on
            // different kinds at the same step.
            for (int i = 0; i < 2000; ++i)
                SetVoiceAlarm((k + i) % VOICE_ALARM_COUNT, i % 3 != 0);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Stopping comes before the joins so that calls can still arrive during and after it.
    StopVoiceAlarms();
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(SetVoiceAlarm(0, 1), 0);
}

TEST(VoiceAlarm, WaveFilesAreReadableAndDamagedOnesAreRefused)
{
    QByteArray original;
    for (int kind = 0; kind < VOICE_ALARM_COUNT; ++kind) {
        const QString path = QString(VARNOK_SOURCE_DIR) + "/resources/sounds/" + GetVoiceAlarmFile(kind);
        QAudioFormat format;
        QByteArray pcm;
        ASSERT_TRUE(ReadWaveFile(path, format, pcm)) << GetVoiceAlarmFile(kind);
        EXPECT_EQ(format.sampleFormat(), QAudioFormat::Int16);
        EXPECT_GT(pcm.size(), 10000);
        if (kind == 0) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            original = f.readAll();
        }
    }
    const QString damaged = QString::fromStdString(std::filesystem::temp_directory_path() /
                                                   ("voice-fuzz-" + std::to_string(getpid()) + ".wav"));
    // The fixed seed repeats the same damage on each run.
    std::mt19937 rng(21);
    for (int round = 0; round < 300; ++round) {
        // Either the whole file or at most its first 199 bytes, to cover both bad headers and cut
        // files.
        QByteArray bytes = original.left(rng() % 2 ? original.size() : static_cast<int>(rng() % 200));
        // Changes stay within the first 64 bytes, where the header is. An empty array is skipped,
        // since the modulo would divide by zero.
        for (int m = 0; m < 4 && !bytes.isEmpty(); ++m)
            bytes[static_cast<int>(rng() % std::min<qsizetype>(bytes.size(), 64))] = static_cast<char>(rng());
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        QAudioFormat format;
        QByteArray pcm;
        // Damage may leave a readable file, so both results are accepted; the samples must never
        // exceed the bytes in the file, whatever size the header claims.
        if (ReadWaveFile(damaged, format, pcm)) {
            EXPECT_LE(pcm.size(), bytes.size());
        }
    }
    QFile::remove(damaged);
}
