#pragma once
// The multi-sensor magnetometer system of the T7x family: up to eight
// sensors behind a counter module, each with up to eight analog auxiliary
// channels, sending ASCII records or packed excess-3 BCD records.
//
// Threads: the counter table and the channel tables form one snapshot that
// the parser and the quality check (processing thread, display pumps) take
// whole; the settings (UI thread) publish a changed copy with EditTables, so
// a reader never sees half an edit. The data format, the calibration-
// suspended flag and the automatic-calibration selection are atomic. The
// sample layout (first channels, channel count, gradient) follows the
// counter table and changes only while the device is stopped.
#include "magnetometers/Mag.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CCalibAverage;
struct T70Settings;

constexpr int T70_ROWS = 19;
constexpr int T70_CHANNELS = 8;
constexpr int T70_ENTRIES = 128; // 16 sensors x 8 channels

struct T70CounterRow
{
    int enabled = 0;
    int channelCount = 0; // analog channels, 0..8
    int selected[T70_CHANNELS] = {};
};

// Channel calibrated as an angle: asin(A x (x - x0) / 1000) + bias, in degrees.
struct T70AngleRecord
{
    int enabled = 0;
    double a = 0;
    double x0 = 0;
    double bias = 0;
};

struct T70Tables
{
    T70CounterRow rows[T70_ROWS];
    int layback[T70_ENTRIES] = {};
    int depthAlt[T70_ENTRIES] = {};
    float a3[T70_ENTRIES] = {};
    float a2[T70_ENTRIES] = {};
    float scale[T70_ENTRIES] = {};
    float bias[T70_ENTRIES] = {};
    int qcOff[T70_ENTRIES] = {};
    float qcMax[T70_ENTRIES] = {};
    float qcMin[T70_ENTRIES] = {};
    std::map<int, T70AngleRecord> angles; // key sensor x 256 + channel

    // The sample layout, made from the rows when the tables are published:
    // each enabled sensor's field index and counter row in row order, their number, whether
    // a gradient channel ends the sample, and the channel count.
    int first[T70_ROWS] = {};
    int row[T70_ROWS] = {}; // each enabled sensor's counter row, in the same order
    int sensors = 0;
    int gradient = 0;
    int channels = 0;
};

class CT70Mag : public CMag
{
    DECLARE_SERIAL(CT70Mag)

public:
    static constexpr int RECORD_VERSION = 7;

    CT70Mag();
    // The survey wizard's system: sensor type 0..5 (one or two sensors with
    // one to three analog channels), cycle time in seconds, the depth and
    // altimeter scales and biases of sensors 1 and 2 (depth 1, alt 1, depth 2,
    // alt 2) and the two depth layback flags.
    CT70Mag(int portIndex, int baudIndex, int sensorType, double cycleSeconds, const std::string& alias,
            const float scales[4], const float biases[4], int layback1, int layback2);
    ~CT70Mag() override;

    void Serialize(CArchive& ar) override;
    void CheckQuality(double time, int count, const double* values) override;
    // The settings round: the counter module's tool, then the settings dialog.
    int Configure() override;
    int Start() override;
    int ParseString(const char* line, double time, CSampleRing* ring, int length) override;
    int GetChannelName(int index, std::string& text) override;
    void WriteChannelDescription() override;

    int GetDataFormat() const { return m_dataFormat; }
    void SetDataFormat(int format) { m_dataFormat = format; }
    int GetCycleTime() const { return m_cycleTime; }
    void SetCycleTime(int hundredths) { m_cycleTime = hundredths; }

    // The current tables; a reader keeps what it took for the whole record.
    std::shared_ptr<const T70Tables> GetTables() const;
    // UI thread: edits a copy and publishes it whole; the sample layout is
    // then made again from the counter table.
    void EditTables(const std::function<void(T70Tables&)>& edit);

    // UI thread: the running automatic calibration's average, fed by the
    // quality check with the chosen channel; null stops the feed. Clearing
    // waits for a feed in progress, so no reading arrives afterwards.
    void SetAutoCalibFeed(CCalibAverage* feed);

    std::atomic<int> m_calibrationSuspended{0};
    std::atomic<int> m_autoCalibChannel{0};
    std::atomic<int> m_autoCalibSensor{0};
    std::vector<std::string> m_auxNames;

private:
    friend void ApplyT70Settings(CT70Mag& device, const T70Settings& s);

    // Makes the layout from the rows, publishes the tables and gives the
    // device the layout's channel count, gradient flag and sensor history.
    void Publish(std::shared_ptr<T70Tables> tables, bool applyLayout = true);
    int ParseAscii(const char* line, double time, CSampleRing* ring, int length, const T70Tables& t);
    int ParsePacked(const char* line, double time, CSampleRing* ring, int length, const T70Tables& t);
    double Calibrate(double x, int sensor, int channel, const T70Tables& t, double feet) const;

    int m_loadedVersion70 = 0;
    std::atomic<int> m_dataFormat{0};
    int m_cycleTime = 10;
    mutable std::mutex m_tablesMutex;
    std::mutex m_autoCalibMutex;
    CCalibAverage* m_autoCalibFeed = nullptr;
    std::shared_ptr<const T70Tables> m_tables;
};
