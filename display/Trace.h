#pragma once
// One curve of a slot: one channel of the display's device, or a linear
// combination of channels written as a display formula. It keeps its own data
// window (the values mapped onto the slot's data axis), wraps it when the
// signal leaves it, and may flag the extremes of its signal.
//
// Threads: drawing (InitPosition, DrawHistorySegment, FlushHistory,
// DrawSample) runs on the chart view's drawing threads; the dialogs edit a
// trace on the UI thread. Both hold the slot's drawing mutex, which every
// drawing call takes itself.
#include "platform/Object.h"
#include "platform/WinTypes.h"

#include <QPen>
#include <QPoint>
#include <memory>
#include <string>
#include <vector>

class CArchive;
class CSlot;
class QPainter;
struct PrintTraceDesc;
struct SampleRecord;

// printf format of a data range or ratio by its size.
const char* RangeNumberFormat(double x);
std::string FormatRangeNumber(double x);

// Reads a display formula such as "3.28*[3] + 3.28*[4]": the term count
// (0 for a pure constant, -1 on error), 0-based channels, coefficients and
// the constant.
int ParseChannelFormula(const std::string& text, std::vector<int>& channels, std::vector<double>& coefficients,
                        double& constant);

// The last confirmed trace colour and ratio: every trace the dialogs make
// starts with them. UI thread only.
COLORREF GetLastTraceColor();
void SetLastTraceColor(COLORREF colour);
double GetLastTraceRatio();
void SetLastTraceRatio(double ratio);

// Finds alternating minima and maxima that stand out by a data step and a slope.
class PeakDetector
{
public:
    // dataStep in data units, timeStep in seconds.
    void Setup(double dataStep, double timeStep);
    // -1 nothing, 0 a maximum, 1 a minimum (then the extreme's time and value).
    int Feed(double value, double timeMs, double factor, double& extremeTime, double& extremeValue);

    int GetDirection() const { return m_direction; }

private:
    int m_direction = 0; // 0 following a minimum, 1 following a maximum
    double m_dataStep = 1.0;
    double m_slope = 0.1; // per ms
    double m_timeStep = 10.0;
    int m_started = 0;
    double m_extremeValue = 0;
    double m_extremeTime = 0;
};

class CTrace : public CObject
{
    DECLARE_SERIAL(CTrace)

public:
    static constexpr int VERSION = 5;

    CTrace();
    ~CTrace() override;
    CTrace(const CTrace&) = delete;
    CTrace& operator=(const CTrace&) = delete;

    void Serialize(CArchive& ar) override;

    // Leaves its slot (under the slot's drawing mutex) and renumbers the rest.
    void DetachFromSlot();
    void SetColor(COLORREF colour);
    void CreatePen();
    int GetDeviceChannelCount() const;
    // The channel when the device's samples carry it, else -1.
    int GetValidChannel() const;
    std::string GetLabel() const;

    // Value of the trace for a sample; false when the sample does not carry it.
    bool ComputeValue(const SampleRecord& sample, double& value);
    // Newest sample of a history redraw: window and position, nothing drawn.
    int InitPosition(const SampleRecord* sample);
    // Next older sample of a history redraw, from time position fromT to toT.
    int DrawHistorySegment(QPainter* dc, const SampleRecord* sample, int fromT, int toT);
    // Draws what the history walk has gathered.
    void FlushHistory(QPainter* dc);
    // A new sample from the slot's last time position to its new one. In
    // digital mode only the value is taken (1): the slot draws the read-out.
    int DrawSample(QPainter* dc, const SampleRecord* sample);
    int FillPrintTrace(PrintTraceDesc* record) const;

    // --- settings
    CSlot* GetSlot() const { return m_slot; }
    void SetSlot(CSlot* slot) { m_slot = slot; }
    int GetIndex() const { return m_index; }
    void SetIndex(int index) { m_index = index; }
    COLORREF GetColor() const { return m_colour; }
    const std::string& GetName() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }
    double GetRatio() const { return m_ratio; }
    void SetRatio(double ratio) { m_ratio = ratio; }
    int GetChannel() const { return m_channel; }
    void SetChannel(int channel) { m_channel = channel; }
    int IsActive() const { return m_active; }
    void SetActive(int active) { m_active = active; }
    int IsSingleChannel() const { return m_singleChannel; }
    const std::string& GetFormula() const { return m_formula; }
    // Switches to a formula trace; the formula is parsed at the next sample.
    void SetFormula(const std::string& formula);
    void SetSingleChannel(int single) { m_singleChannel = single; }
    const std::string& GetUnits() const { return m_units; }
    void SetUnits(const std::string& units) { m_units = units; }
    // Min/max detection; sets the detector up again.
    void SetDetection(int on, int onlyWhenLogging, const std::string& prefix, double dataStep, double timeStep,
                      int markKind);
    int IsDetectionOn() const { return m_detectionOn; }
    int IsFlagOnlyWhenLogging() const { return m_flagOnlyWhenLogging; }
    const std::string& GetLabelPrefix() const { return m_labelPrefix; }
    double GetDataStep() const { return m_dataStep; }
    double GetTimeStep() const { return m_timeStep; }
    int GetMarkKind() const { return m_markKind; }
    int GetTermCount() const { return m_termCount; }
    double GetConstant() const { return m_constant; }

    // --- drawing state
    double GetCurrentValue() const { return m_currentValue; }
    double GetWindowLow() const { return m_low; }
    double GetWindowHigh() const { return m_high; }
    int GetPosition() const { return m_position; }
    void RequestRecentre() { m_recentre = 1; }

private:
    // Maps a value onto the data axis with the window of low/high, wrapping
    // that window when allowed. wrapped: +1 left upwards, -1 downwards, 0 not.
    bool Place(double value, double& low, double& high, int& position, int& wrapped) const;
    QPoint Point(int timePos, int dataPos) const;
    // Feeds the detector and posts a flag command for a found extreme.
    void DetectExtremes(double value, double timeMs);
    // Common start of history and live drawing: the value (live: also the
    // current value and the detector), then in chart mode the position.
    // 0 nothing, 1 a read-out value (digital mode), STEP_PLACED placed.
    static constexpr int STEP_PLACED = 2;
    int Step(QPainter* dc, const SampleRecord& sample, bool live, double& low, double& high, double& value,
             int& position, int& wrapped);
    void AddHistoryPoint(QPoint p);
    void CloseRun();

    COLORREF m_colour = 255;
    QPen m_pen;
    CSlot* m_slot = nullptr;
    int m_index = -1;
    std::string m_name;
    double m_ratio = 1.0;
    int m_channel = 0;
    int m_position = 0;
    int m_newPosition = 0;
    double m_lastValue = 0;
    double m_currentValue = 0;
    double m_low = 0;
    double m_high = 0;
    int m_historyPosition = 0;
    double m_historyLow = 0;
    double m_historyHigh = 0;
    int m_recentre = 0;
    int m_active = 0;
    int m_singleChannel = 1;
    std::string m_formula = "[1]";
    int m_termCount = -1;
    std::vector<int> m_termChannels;
    std::vector<double> m_termCoefficients;
    double m_constant = 0;
    int m_detectionOn = 0;
    int m_flagOnlyWhenLogging = 1;
    std::string m_labelPrefix = "mag";
    double m_dataStep = 5.0;
    double m_timeStep = 10.0;
    int m_markKind = 0;
    PeakDetector m_detector;
    std::string m_units;
    std::vector<QPoint> m_historyPath; // points of the history walk not yet drawn
    struct
    {
        bool open = false;
        int key = 0; // time-axis pixel shared by the run
        int first = 0, low = 0, high = 0, last = 0;
    } m_run;
};
