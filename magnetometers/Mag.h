#pragma once
// The base of every magnetometer model and itself the generic serial
// magnetometer: field, signal and noise limits per sensor, the noise monitor
// (RMS of 8th differences) and the quality report through which the models
// publish their alarms.
//
// Every model counts as a "CMag" instance: the catalogue offers the generic
// magnetometer only while no magnetometer exists.
//
// Threads: the histories, windows and alarm lines belong to the processing
// thread (CheckQuality) while the device runs, and to the UI thread while it
// is stopped or being configured. Construction, destruction and the settings
// run on the UI thread.
#include "devices/SerialDevice.h"

#include <functional>
#include <string>
#include <vector>

constexpr int MAG_SENSORS = 8;

// What the magnetometer settings dialog edits (the limits are sensor 0's).
struct MagCfgValues
{
    int channelCount = 0;
    int maxChannels = 0;
    std::string alias;
    int configured = 0;
    double highLimit = 0;
    double lowLimit = 0;
    double noiseLimit = 0;
    int binary = 0;
    // Which dialog: 137 (T41, T27X), 192 (QRDM: the count is sensors),
    // 208/278 (T76 after / before the first configuration: count is sensors).
    int templateId = 137;
    int tuningSource = 0;
    double cycleTime = 1.0;
    double tuning = 50000.0;
    double signal = 10.0;
    int depthCalibration = 0;
    int depthForFish = 0;
};
class CMag;
// Runs the magnetometer settings dialog on the values; IDOK or IDCANCEL.
// Without a dialog installed, configuring a model is cancelled.
using MagCfgDialog = std::function<int(CMag& device, MagCfgValues& values)>;
void SetMagCfgDialog(MagCfgDialog dialog);

class CMag : public CSerialDevice
{
    DECLARE_SERIAL(CMag)

public:
    static constexpr int RECORD_VERSION = 2;

    CMag();
    // The survey wizard's device: port and baud indexes, alias; configured.
    CMag(int portIndex, int baudIndex, const std::string& alias);
    ~CMag() override;

    void Serialize(CArchive& ar) override;
    int Configure() override;
    // The port dialog; a model never configured starts from the port and
    // baud last chosen for that model, and the choice is remembered.
    int PortSettingDialog() override;

    // 1, or 0 when memory ran out (everything is freed then).
    int AllocSensorHistory(int sensors);
    // One value per monitored sensor; a new count starts every history
    // afresh. 0 when that allocation failed.
    int UpdateSensorHistory(int count, const double* values);
    void FreeSensorHistory();
    // Calibration entries for the fields of the selected sentence; the number made.
    int InitChannelCalibration();

    // Current RMS of sensor i's 8th differences (0 before the ninth value).
    double GetNoiseRms(int sensor) const;
    int GetMonitoredSensorCount() const { return static_cast<int>(m_histories.size()); }
    int GetLoadedMagVersion() const { return m_loadedMagVersion; }
    int HasGradient() const { return m_gradient; }
    void SetConfigured(int on) { m_configured = on; }

    float m_signalLowLimit[MAG_SENSORS];
    double m_noiseLimit[MAG_SENSORS];
    double m_lowFieldLimit[MAG_SENSORS];
    double m_highFieldLimit[MAG_SENSORS];
    int m_windowLength = 20;

protected:
    // The installed settings dialog on the values; IDCANCEL without one.
    // It fills in the settings every model shares (alias, hardware channels,
    // configured, the first sensor's limits) and takes them back on IDOK,
    // marking the device configured; the rest is the model's own.
    int RunCfgDialog(MagCfgValues& values);
    // The models' common end of CheckQuality: texts[i] is line i's text when
    // its test failed in this sample, null when it passed.
    void ReportQuality(const char* const texts[3]);
    // The same from the sensor lists of the three tests (field too high, too
    // low, noise too high); an empty list is a passed test.
    void ReportSensorQuality(const std::string& high, const std::string& low, const std::string& noisy);

    int m_loadedMagVersion = 0;
    int m_gradient = 0;

private:
    struct SensorHistory
    {
        double levels[10] = {};
        int depth = 0;
        std::vector<double> window; // [0] the RMS, then the squared 8th differences
        int position = 1;
    };
    std::vector<SensorHistory> m_histories;
};
