// The voice alarms' sound output through Qt Multimedia.
#include "VoiceAlarmSound.h"

#include "VoiceAlarm.h"

#include "platform/Trace.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QMediaDevices>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

quint32 Le32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    // The top byte is widened to unsigned first, as shifting a value of 128 or more by 24 would
    // overflow an int. Bytes 44 AC 00 00 in hex give 68 + 172 * 256 = 44100.
    return b[0] | (b[1] << 8) | (b[2] << 16) | (quint32(b[3]) << 24);
}

quint16 Le16(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<quint16>(b[0] | (b[1] << 8));
}

} // namespace

// Walks the chunks after the 12-byte RIFF header until the data chunk, accepting only 8 or 16 bit
// samples with format tag 1. The format may already be filled in when false is returned, so use
// the outputs only on true.
bool ReadWaveFile(const QString& path, QAudioFormat& format, QByteArray& pcm)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > 64 * 1024 * 1024)
        return false;
    const QByteArray all = f.readAll();
    if (all.size() < 12 || std::memcmp(all.constData(), "RIFF", 4) != 0 || std::memcmp(all.constData() + 8, "WAVE", 4))
        return false;
    bool haveFormat = false;
    qsizetype pos = 12;
    while (pos + 8 <= all.size()) {
        const char* chunk = all.constData() + pos;
        const quint32 size = Le32(chunk + 4);
        const qsizetype body = pos + 8;
        // Compared with the bytes left instead of adding to the position, so a huge size cannot
        // wrap. A file cut short inside a chunk is refused.
        if (size > static_cast<quint32>(all.size() - body))
            return false;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            const quint16 tag = Le16(chunk + 8);
            const quint16 bits = Le16(chunk + 22);
            if (tag != 1 || (bits != 8 && bits != 16))
                return false;
            format.setChannelCount(Le16(chunk + 10));
            format.setSampleRate(static_cast<int>(Le32(chunk + 12)));
            format.setSampleFormat(bits == 8 ? QAudioFormat::UInt8 : QAudioFormat::Int16);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return false;
            pcm = all.mid(body, size);
            return format.isValid();
        }
        // Chunks are padded to an even length: a body at 20 with size 5 puts the next chunk at 26.
        pos = body + size + (size & 1);
    }
    return false;
}

namespace {

class CSoundOutputSink : public IVoiceAlarmSink
{
public:
    int CountOutputDevices() override
    {
        if (!QCoreApplication::instance())
            return 0;
        return static_cast<int>(QMediaDevices::audioOutputs().size());
    }

    void PlaySync(const std::string& fileName) override
    {
        QAudioFormat format;
        QByteArray pcm;
        if (!ReadWaveFile(QString::fromStdString(GetVoiceAlarmPath(fileName)), format, pcm)) {
            Trace("Voice alarm file %s not played\n", fileName.c_str());
            // Returning early does not make the voice thread spin, because its loop still pauses
            // before the next try.
            return;
        }
        // The buffer reads straight from pcm, and both are declared before the sink so that they
        // outlive it.
        QBuffer buffer(&pcm);
        buffer.open(QIODevice::ReadOnly);
        QAudioSink sink(QMediaDevices::defaultAudioOutput(), format);
        QEventLoop loop;
        QObject::connect(&sink, &QAudioSink::stateChanged, &loop, [&](QAudio::State s) {
            if (s == QAudio::IdleState || s == QAudio::StoppedState)
                loop.quit();
        });
        // A device that stalls must not hold the voice thread for ever.
        const qint64 ms = format.durationForBytes(static_cast<qint32>(pcm.size())) / 1000;
        // The duration comes in microseconds. For 88200 bytes of 16 bit mono at 44100 Hz that is
        // 1000 ms, so the loop is ended after 3000 ms at the latest.
        QTimer::singleShot(static_cast<int>(ms) + 2000, &loop, &QEventLoop::quit);
        sink.start(&buffer);
        // If starting failed, the stop was signalled before the loop ran and its quit had no
        // effect; entering the loop would then wait out the whole timeout.
        if (sink.state() != QAudio::StoppedState)
            loop.exec();
        sink.stop();
    }

    void Pause(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

} // namespace

IVoiceAlarmSink* GetSoundOutputSink()
{
    static CSoundOutputSink sink;
    return &sink;
}
