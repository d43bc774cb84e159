#pragma once
// The open survey: the devices in order and what belongs to the survey as a whole.
//
// Threads: the device list and every operation here run on the UI thread.
// Workers read m_playback, m_reinterpolating, m_logging, m_playbackDialog, the
// incremental logging settings and the gps time offset without a lock (all
// atomic), the current-values table (its own locks) and the route set through
// the locked operations, which any thread may call: each holds m_routesLock
// for exactly one call into the routes.
// GetGpsAndGyroHeading may run on any thread: it walks the list under
// m_devicesLock, which the list's own changes take.
// Processing threads walk m_transmitters while counted in m_transmitterUsers
// and m_transmittersClosing is clear; the UI thread changes the list only
// after setting the flag and seeing the count at 0.
#include "devices/CurrentDataValues.h"
#include "devices/recording/EarlierRun.h"
#include "devices/recording/Line.h"
#include "interpolator/Interpolator.h"
#include "map/SurveyLines.h"
#include "output/chartprinter/Printrex.h"
#include "output/StatusOutput.h"
#include "output/Titler.h"
#include "platform/Object.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CDevice;
class CCloneWnd;
class CDisplay;
class CPlayBackData;
class CSerialDevice;
class CServiceLog;
class CTransmitter;
class IChartRecorder;
class ILightBar;

// Makes the outside chart-recorder object; a build without that component
// installs none, and every recorder call is then left out.
using ChartRecorderFactory = std::function<bool(IChartRecorder** recorder, ILightBar** lightBar)>;
void SetChartRecorderFactory(ChartRecorderFactory factory);

// The format version of the survey file read last (FORMAT_VERSION before any).
int GetArchiveVersion();

class CDeviceArray : public CObject
{
    DECLARE_SERIAL(CDeviceArray)

public:
    static constexpr int FORMAT_VERSION = 13;
    static constexpr int FILE_MAGIC = 2364006;
    static constexpr int INCREMENTAL_PERIODS = 7;

    // The survey file's top-level record (versions 1 to 13 load).
    void Serialize(CArchive& ar) override;
    // 1 loaded, 0 not (file missing, or any archive or other error: the partly
    // loaded survey is the caller's to discard). A name holding "Default.hrw"
    // means the default hardware file of the settings folder.
    int LoadProject(const std::string& fileName);
    // 1 written, 0 not ("Project File Could Not Be written" shown; an existing
    // file is left as it was).
    int SaveProject(const std::string& fileName, int serviceLog);
    // Hands the active route (or none) to every map view and rebuilds the
    // maps' route layers. The route lock is held only to read the route: the
    // maps' drawing threads ask the survey for routes under their map lock.
    int UpdateRouteDisplays();
    // The routes dialog on a copy of the routes, taken back on OK (1), and the
    // route assessment over recorded GPS files; both run on the UI thread.
    int EditSurveyLines();
    int AssessRoutes();

    CDeviceArray();
    ~CDeviceArray() override;
    CDeviceArray(const CDeviceArray&) = delete;
    CDeviceArray& operator=(const CDeviceArray&) = delete;
    // A number no other survey object of this run of the program has: what a
    // worker posts to the main window for this survey carries it, and is
    // dropped once another survey, or none, is open.
    int GetSurveyNumber() const { return m_surveyNumber; }

    virtual int CloseDevices();
    virtual CDevice* GetCurrentDevice() const { return GetDevice(m_currentIndex); }
    virtual CDevice* GetActiveDevice() const { return GetDevice(m_activeIndex); }
    virtual CDisplay* GetSelectedDeviceDisplay() const;
    virtual CDevice* GetSelectedDevice() const { return GetDevice(m_selectedIndex); }
    void SetSelectedIndex(int index) { m_selectedIndex = index; }
    virtual int LoadSurveyLogs(const std::string& surveyBase, int creationMode, int reset);
    virtual int CloseDataFiles();
    virtual int StartLogging();
    // With yieldToAlarm set, a man-over-board alarm raised while the
    // line-number question waited keeps the logging going (its track is the
    // rescue's record): nothing stops and 0 is returned.
    virtual int StopLogging(int yieldToAlarm = 0);
    // The operator's and the automatic stop: the interpolator's logging, then
    // the devices' yielding to an alarm; the interpolator then goes on with
    // the devices that went on.
    int StopLoggingUnlessAlarm();
    virtual int IsLogging() const { return m_logging; }
    virtual int OpenDisplays();
    // Takes every device's display windows down, as a re-interpolation runs:
    // the survey then no longer holds them, so it is not saved until they are
    // open again (IsSavable).
    virtual int RemoveDisplays();
    bool IsSavable() const { return !m_displaysRemoved; }
    virtual int CreatePrinterClients();
    virtual int RemovePrinterClients();
    virtual int SetupChartPrinter();
    virtual int StopChartPrinter();
    virtual int GetChartPrinterState() const { return m_chartPrinter.IsPlotting(); }
    virtual int StopRecorder();
    virtual int StartRecorder();
    virtual int IsRecorderRunning() const { return m_recorderRunning; }

    // --- device list
    int GetDeviceCount() const { return static_cast<int>(m_devices.size()); }
    CDevice* GetDevice(int index) const;
    // Appends, sets index and owner, selects the named sentence when given.
    CDevice* AddDevice(CDevice* device, const char* sentence = nullptr);
    int RemoveAt(int index);
    // Holds the device list still for a worker that walks it; the list's own
    // changes take it too.
    std::unique_lock<std::mutex> LockDevices() { return std::unique_lock(m_devicesLock); }
    // Removes empty entries and gives every device its position as index;
    // 1 when anything changed.
    int CompactDevices();
    void GetSerialDevices(std::vector<CSerialDevice*>& list);
    int HasEm61Device();

    // --- a survey run
    int StartAllDevices();
    // Builds the playback window over the recorded files: 1 when it is up, 0
    // otherwise (m_playbackState then says the survey must close).
    int PreparePlayback();
    static constexpr int PLAYBACK_FILE_CAPACITY = 15;
    // Ends a play or re-interpolation and joins its thread: it reads the devices.
    void StopPlayback();
    void DeletePlayback();

    // The device configuration dialog, modal: the input devices, or the
    // display and printer set-up; both return 1.
    int ConfigureDevices();
    int ShowDeviceConfig();

    // --- the routes, each under m_routesLock; results as the routes give them
    int LockedFindRouteAt(double lon, double lat, double& startLon, double& startLat, double& endLon,
                          double& endLat, std::string& name, double radius, int lookOnly,
                          double* coverage = nullptr);
    int LockedGetActiveRouteEnds(double& startLon, double& startLat, double& endLon, double& endLat,
                                 std::string& name);
    int LockedGetActiveRouteMidpoint(double& midLon, double& midLat, double& length, double& azimuth,
                                     double& eastWest, double& northSouth, std::string& name);
    int LockedGetActiveRouteAzimuth(double& azimuth);
    int LockedGetBoundingBox(double& midLon, double& midLat, double& eastWest, double& northSouth);
    // direction 0 next, 1 previous; the route found becomes the active one.
    int LockedSelectAdjacentRoute(int direction, double lon, double lat, double& startLon, double& startLat,
                                  double& endLon, double& endLat, std::string& name);
    // The pen and polyline of the route at the iteration cursor, which moves on.
    int LockedGetRouteStyles(COLORREF& colour, int& width, int& style, std::vector<double>& lons,
                             std::vector<double>& lats, std::string& name);
    int LockedGetActiveRoutePolyline(COLORREF& colour, int& width, int& style, std::vector<double>& lons,
                                     std::vector<double>& lats, std::string& name, double length);
    void LockedResetRouteIteration();
    int LockedRewindRoutes();
    // The route at the iteration cursor, which moves on; -1 past the last.
    int LockedListRoutes(CSurveyLine& line, std::string& name);
    int LockedSetRouteCoverage(const std::string& name, double coverage);
    int LockedDeactivateRoute(const std::string& name);
    int LockedReverseActiveRoute();
    int LockedOrientActiveRoute(double lon, double lat);
    // Replaces the survey's routes by a copy of these; LockedGetLines copies them out.
    void LockedCopyLines(const CSurveyLines& lines);
    void LockedGetLines(CSurveyLines& lines);
    // Number of routes (the route assessment needs some).
    int GetLockedLineFlag();
    // The routes' start-logging-on-activation option.
    int GetLockedCounter();
    // 1 and the active route's name, else 0 and "NO_PLANNED_ROUTE".
    int GetRouteName(std::string& name);

    // --- display forwarding
    void SetDisplayRate(double value);
    // Every GPS display's mode becomes 3; returns the number of devices.
    int SetGpsDisplayMode();
    // Every GPS display draws its whole picture again (flags or units changed).
    void RefreshGpsDisplays();
    // The layback option of the first map display; 0 without one.
    int GetMapOption();
    void SetMapOption(int value);
    int SaveAllDisplayPlacements();
    // Both outputs start at 99999; the gyro's heading when there is one, else
    // the GPS heading, else 0.
    double GetGpsAndGyroHeading(double* gps, double* gyro);
    // The cross-track windows of the GPS displays: units (0 metres, 1 feet) and
    // the route option for each; 1 when any display holds one.
    void SetCrossTrackMode(int units);
    void SetCrossTrackOption(int option);
    int HasCrossTrackPlugin();
    // Null: every display's view keeps its clones' rectangles in the display
    // and closes them (the survey is closing); else every view drops that
    // clone from its list (it is being destroyed). UI thread.
    void DetachCloneWindow(CCloneWnd* clone = nullptr);
    // Every display's view stops its read-out and horizon timers. UI thread.
    void StopPluginWindows();

    // Clears the closing mark of every alarm window (not of event-mark devices).
    void RearmAlarmWindows();
    // Stops every alarm window's watchdog and marks it closing.
    void StopAlarmTimers();

    // --- other operations
    int GetLineNumber() const;
    // PC-minus-GPS time-of-day offset, only while the serial driver's service is ready.
    void SetGpsTimeOffset(const double* values, double timeMs);
    double GetGpsTimeOffset() const;
    int LoadPrinterObject();
    void ReleasePrinterObject();
    int BindPrintLibrary();
    int LoadPrintLayout();
    void HandOverNoPrinterWarning();
    int ReleasePrintLibrary();
    // Lays out the given page (the survey's own when null): the layout editor
    // hands over the copy it edits. The duration is not used.
    int AutoconfigurePrintLayout(int duration, int ask, void* page = nullptr);
    // Makes the service log when there is none; 0 when it cannot be made.
    int OpenServiceLog(const std::string& fileName);

    std::vector<CDevice*> m_devices;
    std::mutex m_devicesLock;
    int m_formatVersion = FORMAT_VERSION;
    std::recursive_mutex m_routesLock;
    CSurveyLines m_routes; // under m_routesLock
    IChartRecorder* m_recorderObject = nullptr;
    ILightBar* m_lightBarInterface = nullptr;
    std::atomic<int> m_playback{0};
    std::atomic<int> m_reinterpolating{0};
    // The playback window (its engine), made by PreparePlayback.
    std::atomic<CPlayBackData*> m_playbackDialog{nullptr};
    std::vector<std::string> m_catalogue;
    int m_activeIndex = -1;
    int m_currentIndex = -1;
    int m_selectedIndex = -1;
    CLine m_currentLine;
    CTitler m_titler;
    CInterpolator m_interpolator;
    std::string m_commentFileName = "NoName";
    CStatusOutput m_statusOutput;
    CPrintrex m_chartPrinter;
    std::atomic<int> m_logging{0};
    // The logging running is a man-over-board alarm's: one it started, one
    // opened with the survey while it was in progress, or one that a stop
    // asking its question left to an alarm raised meanwhile. That alarm's end
    // stops it. Any stop clears it (UI thread).
    int m_alarmStartedLogging = 0;
    // UI thread: RemoveDisplays took the windows down and no OpenDisplays came since.
    bool m_displaysRemoved = false;
    int m_recorderRunning = 0;
    int m_loadFailed = 0;
    int m_passwordProtected = 0;
    int m_passwordAsked = 0;
    int m_passwordRefused = 0;
    std::string m_password;
    std::string m_flagsFileName;
    int m_flagsSetting1 = 0;
    int m_flagsSetting2 = 0;
    int m_flagsSetting3 = 1;
    void* m_page = nullptr;
    void* m_interfaceArray = nullptr;
    // The page's "Don't show this warning again": the library may write it
    // while the page lives, so it is handed over when the page goes.
    int m_disableNoPrinterWarning = 0;
    std::string m_pageFileName;
    int m_printedPages = 0;
    CCurrentDataValues m_currentValues;
    std::atomic<std::int64_t> m_gpsTimeOffset{0};
    std::vector<CTransmitter*> m_transmitters;
    std::atomic<int> m_transmitterUsers{0};
    std::atomic<int> m_transmittersClosing{0};
    // Set by the UI thread; read by the raw-file writers and the interpolator's
    // engine thread at each record, so atomic.
    std::atomic<int> m_incrementalLogging{0};
    std::atomic<int> m_incrementalPeriod{0};
    // Set by the rename thread of the first closed period that found its name
    // taken and was kept under a numbered one: the operator is told once.
    std::atomic<bool> m_toldPeriodKeptAside{false};
    // Whether the records an earlier run left close as a period of their own,
    // decided once for every file of the survey.
    CEarlierRun m_earlierRun;
    std::vector<std::string> m_assessmentFiles;
    std::string m_createdText;
    std::string m_savedText;
    int m_serviceLogEnabled = 1;
    std::string m_surveyFolder;
    int m_playbackState = 0;
    // The service log (null until OpenServiceLog).
    CServiceLog* m_serviceLog = nullptr;

private:
    int m_surveyNumber = 0;
};
