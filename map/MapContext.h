#pragma once
// What the map engine reads of program-wide state that the application owns:
// the coordinate text format, the way a map view is opened,
// the vehicle outlines, the user flags, the man-over-board position, the
// surface size settings, and the UI thread for the automatic logging. The
// application installs its context at start-up; tests install their own.
// Without one: decimal degrees, no view, no outlines or flags.
//
// Threads: the getters are read by the drawing threads and the command worker;
// RunAutoLogging runs on the UI thread; installed on the UI thread while no map
// draws.
#include "platform/WinTypes.h"

#include <functional>
#include <string>
#include <vector>

class CImportProgress;
class CMapWnd;
class CMapViewLink;

// One user flag as the map draws it.
struct MapFlag
{
    std::string name;
    int kind = 0; // 3 man over board
    double lon = 0.0;
    double lat = 0.0;
};

// How the user flags are drawn.
struct MapFlagStyle
{
    std::string face = "Courier New";
    int pointSize = 110; // tenths of a point
    int weight = 400;
    int italic = 0;
    COLORREF labelColour = 0;
    COLORREF markColour = 0;
    int showNames = 1;
};

// The survey routes dialog's annotation scaling of route labels.
struct MapAnnotationScaling
{
    int on = 0;
    double sizeM = 12.0;
    int minPixels = 1;
    int maxPixels = 32;
};

class CMapContext
{
public:
    virtual ~CMapContext() = default;
    // 0 decimal degrees, 1 degrees and minutes, 2 degrees, minutes and seconds.
    virtual int GetCoordinateFormat() const { return 0; }
    // Opens a new document of the map template for the map; the view it makes
    // registers itself with the map (CMapWnd::SetView). 0 when it cannot.
    virtual int OpenMapDocument(CMapWnd* /*map*/) { return 0; }

    // Outline table 1 boat, 2 plane, 3 truck, 4 north arrow: x, y pairs, every
    // four numbers one segment. Empty when unknown.
    virtual std::vector<double> GetVehicleOutline(int /*table*/) const { return {}; }
    // 1 and the position while a man-over-board alarm is open, else 0.
    virtual int GetManOverBoardPosition(double& /*lon*/, double& /*lat*/) const { return 0; }
    // 1 and a copy of the flags with their style when the survey has flags.
    virtual int GetUserFlags(std::vector<MapFlag>& /*flags*/, MapFlagStyle& /*style*/) const { return 0; }
    // "GPS WINDOW AUTO SIZE", "GPS WINDOW BITMAP WIDTH" and "... HEIGHT".
    virtual void GetBitmapSize(int& autoSize, int& width, int& height) const
    {
        autoSize = 0;
        width = 1600;
        height = 1200;
    }
    virtual MapAnnotationScaling GetAnnotationScaling() const { return {}; }

    // --- the map view's hooks (UI thread)
    // The map "C&reate survey plan..." handed over while it opens the view;
    // taken once. Null when none is pending.
    virtual CMapWnd* TakePendingPlanMap() { return nullptr; }
    // Allows the view's frame to close and closes it later; view is the widget.
    virtual void CloseMapFrame(void* /*view*/) {}
    // The main window's title; false without a main window.
    virtual bool GetMainWindowTitle(std::string& /*title*/) const { return false; }
    virtual void SetMainWindowTitle(const std::string& /*title*/) {}
    // The "Tooltip font..." look: face, height in pixels (negative: character
    // height), weight, italic, text and background colours.
    struct TooltipLook
    {
        std::string face;
        int height = -12;
        int weight = 400;
        int italic = 0;
        COLORREF text = 0;
        COLORREF background = 14811135;
    };
    virtual TooltipLook GetTooltipLook() const { return {}; }
    // "Enable automatic logging": 1 on OK with the three values changed, 0 on Cancel.
    virtual int RunAutoLoggingDialog(int& /*source*/, int& /*enabled*/, int& /*resetEngine*/) { return 0; }
    // "UTM parameters for plan file" on the five values of a UTM record: 1 on
    // OK with the values changed, 0 on Cancel.
    virtual int RunUtmForMapSheet(double& /*centralMeridian*/, int& /*ellipsoid*/, double& /*falseEasting*/,
                                  double& /*falseNorthing*/, double& /*scale*/)
    {
        return 0;
    }
    // Runs long import work (reading or converting GIS and plan files) on a
    // worker behind a progress window with Cancel while the UI thread serves
    // its events; returns what the work returned. Without a window (the
    // default): on the calling thread.
    virtual int RunImportWork(const std::string& title, const std::function<int(CImportProgress&)>& work);
    // "Define survey area" on longitude, latitude pairs and their names: 1 on OK.
    virtual int RunSurveyAreaDialog(std::vector<double>& /*points*/, std::vector<std::string>& /*names*/)
    {
        return 0;
    }
    // The application's plan file after "Add plan elements....": empty for none.
    virtual std::string GetPlanFileName() const { return {}; }
    // The closed view's map look becomes the next survey-plan map's.
    virtual void SaveMapDefaults(const CMapWnd& /*map*/) {}
    // A survey-plan view closed: its temporary survey and the map go.
    virtual void ClosePlanMap(CMapWnd* /*map*/) {}
    // "USE CROSS TRACK INDICATOR" and "Allow saving slot layout".
    virtual int IsCrossTrackEnabled() const { return 1; }
    virtual int IsLayoutSavingAllowed() const { return 0; }
    // The main window's status bar: the pointer's longitude and latitude, or
    // its no-position form when valid is 0.
    virtual void ShowStatusPosition(double /*lon*/, double /*lat*/, int /*valid*/) {}
    // The man-over-board window closed: the application forgets it and ends
    // the emergency, stopping logging when stopLogging is set.
    virtual void EndManOverBoard(int /*stopLogging*/) {}
    // Runs one of the application's own commands (survey routes, user flags,
    // plan elements, units) with its id: 1 when what it made is on every open
    // map already (a plan file written by "Add plan elements...."), else 0.
    virtual int RunAppCommand(int /*id*/) { return 0; }

    // Queues fn to the UI thread and returns at once.
    virtual void PostUiCall(std::function<void()> fn);
    // UI thread: the automatic start (start 1) or stop (0) of logging; a start
    // resets the collection engine first when resetEngine is set.
    virtual void RunAutoLogging(int start, int resetEngine);
};

// nullptr restores the defaults. The context must outlive its installation.
void SetMapContext(CMapContext* context);
CMapContext& GetMapContext();
