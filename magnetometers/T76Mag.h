#pragma once
// The T76 and T64 marine magnetometers: ASCII lines of a label and numbers in
// the order the instrument's own menu assigns (learnt from its parameter
// listing), depths in feet when the survey is, a gradient channel for two or
// more sensors, and cycle-rate and tuning commands typed into the running
// instrument one character every third data line against its echo.
//
// Threads: ParseString (processing thread, display pumps) types the command
// sequence under m_lock; SendCycleRate, Start and Configure (UI thread)
// queue one under the same lock. Only the owner thread types. The channel
// names and tables change only while the device is stopped.
#include "magnetometers/Mag.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

constexpr int T76_TABLE = 100;

// The modeless window that shows a command sequence or the menu dialogue.
// Its implementation marshals every call to the UI thread.
class IT76MessageWindow
{
public:
    virtual ~IT76MessageWindow() = default;
    // Appends a line (raw: unchanged, else cut at its time stamp); the cancelled flag.
    virtual int AddText(const std::string& text, int raw) = 0;
    virtual int IsCancelled() = 0;
    // Closes the window and enables the main window again; the window is gone afterwards.
    virtual void Close() = 0;
};
// Makes the window (disabling the main window), kept in front of the others
// when asked; null when it cannot.
using T76MessageWindowFactory = std::function<IT76MessageWindow*(bool stayOnTop)>;
void SetT76MessageWindowFactory(T76MessageWindowFactory factory);
// A window from the installed factory for the set-up dialogue; null without
// one. It stays where windows go: the questions the dialogue asks, and its
// calibration dialog, open in front of it.
IT76MessageWindow* CreateT76MessageWindow();

// What the parameter listing teaches: channel names, sensor count and the
// field and depth channel tables (-1 terminated).
struct T76Layout
{
    std::vector<std::string> names;
    int sensors = 1;
    int field[T76_TABLE];
    int depth[T76_TABLE];
    T76Layout();
};
// Lines are "%d <listing line>" with the sensor number in front; `next` is
// the number of "---------- Next" lines seen. Positions and sensor numbers
// outside the tables are ignored; an existing "grad" is not added again.
T76Layout LearnT76Channels(const std::vector<std::string>& lines, int next);
// Fills the tables from the names; with two or more sensors "grad" ends the
// names, once however often this runs.
void BuildT76Tables(T76Layout& layout);
// Cuts a reader line 5 characters before its last '/' (the time stamp).
std::string CutT76TimeStamp(const std::string& line);

// The instrument's depth coefficients for a fitted scale and bias: false
// when the scale is 0 or a coefficient is above 65535.
bool ComputeT76DepthCoefficients(double scale, double bias, int& h, int& m, int& sign);

class CSerial;
class CSerialClient;

// What a set-up dialogue learnt, taken over by the device on its own thread.
struct T76SetupOutcome
{
    int echo = 0;
    bool learnt = false;
    T76Layout layout;
};

class CT76Mag : public CMag
{
    DECLARE_SERIAL(CT76Mag)

public:
    static constexpr int RECORD_VERSION = 4;

    CT76Mag();
    // The survey wizard's device; configured.
    CT76Mag(int portIndex, int baudIndex, double cycleSeconds, const std::string& alias, int depthForPosition);
    ~CT76Mag() override;

    void Serialize(CArchive& ar) override;
    void CheckQuality(double time, int count, const double* values) override;
    int Start() override;
    int Configure() override;
    int OnNoData() override;
    int ParseString(const char* line, double time, CSampleRing* ring, int length) override;
    int GetChannelName(int index, std::string& text) override;

    void GetChannelNames(std::vector<std::string>& names) const { names = m_channelNames; }
    int GetSensorChannels(int sensor, int& count, int& depthOffset) const;
    int SendCycleRate();
    void BuildTuningCommand();
    // The set-up dialogue over a link of its own: detects the instrument,
    // learns its layout from its menu (optionally calibrating its depth
    // sensor) and leaves it running; 1 when it completed. Blocks its caller;
    // the installed runner keeps the windows alive meanwhile.
    virtual int QueryParameters();
    // Answers the menu's prompts (each prompt's value replaced by the new
    // one); 1 when the menu prompt came back.
    int SetParameter(CSerial* link, CSerialClient* reader, IT76MessageWindow* window, const std::string& command,
                     int count, const char* const prompts[], const char* const values[], int withSecond,
                     const std::string& second);
    // The depth sensor's coefficients from the automatic calibration; 1 when
    // the menu dialogue ended normally, 0 when cancelled or not open.
    int CalibrateDepth(CSerial* link, CSerialClient* reader, IT76MessageWindow* window);
    // Takes a learnt layout as the device's channels.
    void ApplyLayout(const T76Layout& layout);

    // One data line of a pending sequence (the typing step).
    void TypeStep(const std::string& line);
    // Writes one character to the instrument.
    virtual void TypeChar(char c);

    std::string GetCommand() const;
    std::string GetTuningCommand() const;
    int GetPhase() const;
    int GetSequenceOk() const { return m_sequenceOk.load(); }
    int GetSensorCount() const { return m_sensorCount; }
    const int* GetFieldTable() const { return m_fieldIndex; }
    const int* GetDepthTable() const { return m_depthIndex; }

    std::vector<std::string> m_channelNames;
    double m_cycleTime = 1.0;
    double m_tuning = 50000.0;
    int m_tuningSource = 3;
    int m_echo = 0;
    int m_depthCalibrationAtSetup = 0;
    int m_commandsPending = 1;
    double m_latitude = 0, m_longitude = 0;
    int m_positionKnown = 0;
    int m_useDepthForPosition = 0;

    // The program-wide counters of the typing step.
    static std::atomic<int> s_lineCounter;
    static std::atomic<int> s_mismatchCounter;

private:
    // The dialogue itself; touches no device state but the outcome.
    int RunSetupDialogue(T76SetupOutcome& outcome);
    void DefaultNames();
    void BuildTuningCommandLocked();
    void EndSequenceLocked(bool ok);
    void Append(const std::string& line);

    mutable std::mutex m_lock;
    std::string m_command;
    std::string m_tuningCommand;
    int m_typed = 0;
    int m_phase = 0;
    bool m_started = false;
    std::thread::id m_owner;
    std::atomic<int> m_sequenceOk{1};
    std::atomic<int> m_startSkip{0};
    IT76MessageWindow* m_window = nullptr;
    int m_sensorCount = 1;
    int m_fieldIndex[T76_TABLE];
    int m_depthIndex[T76_TABLE];
};
