#pragma once
// The digital read-out: one number, a weighted sum of named channels of the
// survey's current-values table plus a bias, as decimals or as degrees and
// minutes (and seconds) with the hemisphere letter, refreshed by a timer, with
// a range alarm that colours the window and beeps.
//
// Threads: Refresh runs on the timer thread; it takes the drawing lock and
// posts a repaint. Paint, options and Start/Stop run on the UI thread. Stop
// waits for a running refresh, so none outlives the window.
#include "display/PluginDataWindow.h"
#include "platform/PeriodicTimer.h"
#include "platform/WinTypes.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CCurrentDataValues;
class CDigitPluginDlg;

namespace Readout {
// " +%lg*%s" per term (" %lg*%s" for a coefficient not above 0), then the bias
// text, with "+" before it when its value is positive.
std::string BuildFormula(const std::vector<std::string>& names, const std::vector<double>& coefficients,
                         const std::string& biasText);
// 1 with "[Lat]", 2 with "[Lon]" (both: 2), else `previous`.
int HemisphereKind(const std::string& formula, int previous);
// The shown text of `value` (already absolute for a hemisphere kind, which
// gives `letter`). Rounded to the shown digits before the split, so no 60.00
// minutes; units are appended, never formatted.
std::string FormatValue(double value, int format, int width, int digits, const std::string& units,
                        const std::string& letter, int degreeChar);
// The "Sample:" pattern of the options dialog.
std::string SamplePattern(int format, int width, int digits, const std::string& units, int degreeChar);
} // namespace Readout

class CPluginDigitWindow : public CPluginDataWindow
{
    DECLARE_SERIAL(CPluginDigitWindow)

public:
    CPluginDigitWindow();
    ~CPluginDigitWindow() override;

    int Start() override;
    int Stop() override;
    bool IsRunning() const { return m_timer.IsRunning(); }
    void Serialize(CArchive& ar) override;

    // Opens the window in `view` at `rect` (client coordinates), docked.
    int CreateDocked(QWidget* view, const QRect& rect);

    // One refresh against `values`; 0 when a name is missing (nothing changes).
    int RefreshFrom(CCurrentDataValues& values);
    // Runs the options dialog; `run` stands in for exec in tests.
    int EditOptions(const std::function<int(CDigitPluginDlg&)>& run = {});

    std::string GetText() const;
    bool IsAlarm() const;
    void BuildFormat();

    void Paint(QPainter& p, const QRect& client) override;
    bool FillMenu(QMenu& menu) override;
    void OnDoubleClick() override;

    // Settings (UI thread while stopped).
    std::string m_formula;
    std::vector<std::string> m_names;
    std::vector<double> m_coefficients;
    std::string m_biasText;
    double m_bias = 0.0;
    COLORREF m_textColor = 0;
    COLORREF m_backColor = 0xFFFFFF;
    COLORREF m_alarmColor = 0x0000FF;
    std::string m_annotation;
    std::string m_units;
    int m_refreshMs = 1000;
    double m_alarmLow = -100000.0;
    double m_alarmHigh = 100000.0;
    int m_alarmOn = 0;
    int m_digits = 2;
    int m_width = 5;
    int m_beep = 0;
    int m_captionHeight = 0;
    int m_format = 0;
    int m_hemisphere = 0;
    int m_rangeFilter = 0;
    double m_displayMin = -10000.0;
    double m_displayMax = 10000.0;
    int m_digitSchemaRead = 0;

private:
    void Refresh();

    CPeriodicTimer m_timer;
    mutable std::mutex m_drawLock; // the text and the alarm state
    std::string m_text;
    bool m_alarm = false;
};
