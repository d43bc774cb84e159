#pragma once
// The program-wide default calibration of the T7x channels: 16 sensors x 8
// channels, entry index sensor x 8 + channel. The application keeps it with
// its settings ("T7x calibration"); new T70 devices start from it and the
// T70 record writes its channels back into it.
//
// Threads: UI thread only (device construction, survey files, settings).

constexpr int T7X_SENSORS = 16;
constexpr int T7X_CHANNELS = 8;

struct T7xCalibrationEntry
{
    int nUseForLayback = 0; // field 1: the channel feeds the layback
    int nField2 = 0;        // field 2: the channel is a depth or altitude
    float fScale = 1.0f;
    float fBias = 0.0f;
};

// The table of T7X_SENSORS x T7X_CHANNELS entries.
T7xCalibrationEntry* GetT70ChannelDefaults();
// The application installs its settings table; null restores a built-in one.
void SetT70ChannelDefaults(T7xCalibrationEntry* table);
