#pragma once
// Wave files of the voice alarms, read for the sound output.
#include <QAudioFormat>
#include <QByteArray>
#include <QString>

// The PCM samples and format of a RIFF wave file (8 or 16 bit PCM); false for
// anything else, including a damaged file.
bool ReadWaveFile(const QString& path, QAudioFormat& format, QByteArray& pcm);
