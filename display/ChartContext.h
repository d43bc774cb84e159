#pragma once
// What chart drawing and the chart view read of program-wide state: the
// survey's user flags, the playback speed, the screens, the chart windows'
// settings, and the application services the view calls (opening a chart
// window, adding a flag). The application installs its context
// at start-up; tests install their own. Without one, no flags, no playback
// speed and the screens of the running GUI.
//
// Threads: read by the drawing threads; installed on the UI thread while no
// view draws.
#include "platform/Sync.h"
#include "platform/WinTypes.h"

#include <QSize>
#include <string>
#include <vector>

class CSampleRing;
class CSlotWnd;

// "SLOTS DEFAULTS" and "HELVO 12 SLOTS DEFAULTS": what built slots start with.
struct SlotDefaults
{
    double verticalScaleS = 60.0;
    double magScale = 50.0;
    double signalScale = 100.0;
    double depthScale = 20.0;
    double gradientScale = 25.0;
    COLORREF gridColour = 65280;
    COLORREF mag1Colour = 255;
    COLORREF mag2Colour = 255;
    double gridTimeStepS = 10.0;
    double gridMagStep = 25.0;
    double gridSignalStep = 50.0;
    double gridDepthStep = 10.0;
    double gridGradStep = 10.0;
    double maxDepth = 100.0;
    int depthWrap = 0;
    double maxDepthAlt = 100.0;
    double depthAltGrid = 10.0;
    double maxSignal = 1500.0;
    double minSignal = 500.0;
    int signalWrap = 0;
    struct Coil
    {
        double scale, max, min, grid;
        int wrap;
    };
    Coil coils[3] = {{3000.0, 6000.0, 0.0, 1000.0, 1}, {300.0, 600.0, 0.0, 100.0, 1}, {30.0, 60.0, 0.0, 10.0, 1}};
};

// "SLOTS WINDOW DEFAULTS": the look of built windows and loaded templates.
struct SlotWindowDefaults
{
    int layout = 0; // "HORIZONTAL SLOTS": 1 stacked top to bottom
    std::string faceName = "Courier New";
    int fontSize = 80;
    int reservedFont = -11;
    int fontWeight = 400;
    int italic = 0;
    COLORREF textColour = 0;
    COLORREF background = 0xFFFFFF;
    COLORREF border = 0x7F7F7F;
};

struct ChartFlagMark
{
    std::string name;
    double timeMs = 0; // <= 0: the flag has no time
};

class CChartContext
{
public:
    virtual ~CChartContext() = default;
    virtual std::vector<ChartFlagMark> GetUserFlags() const { return {}; }
    virtual COLORREF GetUserFlagColor() const { return 0; }
    // -1 without a playback dialog.
    virtual double GetPlaybackSpeedFactor() const { return -1.0; }
    virtual int GetMonitorCount() const;
    virtual QSize GetVirtualScreenSize() const;

    // --- settings of chart windows ("INFO" and the slot defaults)
    virtual int IsWindows98FontProblem() const { return 0; }
    virtual int IsSlotLayoutSavingAllowed() const { return 0; }
    virtual SlotDefaults GetSlotDefaults() const { return {}; }
    virtual SlotWindowDefaults GetSlotWindowDefaults() const { return {}; }
    // The data bar's font size (tenths of a point) and text colour ("DATABAR").
    virtual void GetDataBarLook(int& fontTenths, COLORREF& text) const
    {
        fontTenths = 100;
        text = 0x00FF00;
    }
    // The survey's length unit: 1 feet, 0 metres.
    virtual int IsFeetUnit() const { return 0; }

    // --- services of the application (UI thread)
    // Opens a new chart window; its view binds to the selected device's active
    // display. 0 when no window could be made.
    virtual int OpenChartWindow() { return 0; }
    // Closes the chart window frame holding this view (the user cannot).
    virtual void CloseChartFrame(void* /*view*/) {}
    // The ring of plotted GPS positions (first two values, time in ms), or null;
    // read it holding the lock its drawing thread fills it under (null: none).
    virtual CSampleRing* GetGpsTrackStore() const { return nullptr; }
    virtual CTimedMutex* GetGpsTrackLock() const { return nullptr; }
    virtual int HasInterpolatorDevice() const { return 0; }
    // The age (ms) of the survey's GPS's last fix, by the one rule that judges
    // it current; 0 without a GPS or before its first fix.
    virtual int GetGpsFixAge(double& /*ageMs*/) const { return 0; }
    // Stores a user flag (kind 0 GPS, 1 FISH); 1 when stored.
    virtual int AddFlag(int /*kind*/, double /*x*/, double /*y*/, double /*timeMs*/, const std::string& /*label*/,
                        const double* /*values4*/, int /*nameOnly*/)
    {
        return 0;
    }
    // The "name only" choice of the flag-label dialog, one per kind.
    virtual int GetFlagNameOnly(int /*kind*/) const { return 0; }
    virtual void SetFlagNameOnly(int /*kind*/, int /*on*/) {}
    // The display's "Display (Slots)" command (configuration dialog); 1 on OK.
    virtual int ConfigureDisplay(CSlotWnd* /*display*/) { return 0; }
    // The application's user-flags list command.
    virtual void ListFlags() {}
};

// nullptr restores the defaults. The context must outlive its installation.
void SetChartContext(CChartContext* context);
CChartContext& GetChartContext();
