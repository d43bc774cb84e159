#pragma once
// The map engine of a GPS device: a display that keeps the fixes in its own
// sample ring with the values the map draws beside the track, the view's
// geometry (extent, centre, rotated orthographic projection), the zoom, pan
// and fit commands, the on-track plot formulas and the map's settings record.
//
// Threads: the UI thread configures, opens, closes and serialises the map.
// The view's command worker runs the zoom, pan and fit callbacks and the
// drawing threads paint and call AddFix; both hold mapLock while they touch
// the geometry (re-entrant: CentreAtMouse runs the zoom callbacks inside it).
// Drag runs on the UI thread under the view's draw lock. The formulas and the
// term cache are shared with the UI thread under plotLock; plotsDirty is
// atomic. Ctrl and Shift are captured on the UI thread when a command is
// queued (QueueOperation) and read by the worker.
#include "display/DisplayArray.h"
#include "display/WndPlacement.h"
#include "map/Formula.h"
#include "map/Polygone.h"
#include "platform/WinTypes.h"

#include <QImage>
#include <QPen>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CArchive;
class CDevice;
class CMapViewLink;
class QPainter;
class QPoint;
class QPointF;
class CRunningMedianFilter;
class CSampleRing;
struct SampleRecord;

// Font as the map's settings keep it.
struct MapFontDesc
{
    COLORREF colour = 0;
    int size = 0; // tenths of a point
    std::string face; // at most 31 characters
    int height = 0;
    int weight = 0;
    BYTE italic = 0;
};

// Triangular-weighted moving average over the valid values of one column of
// a sample ring, between two ring records. Incremental: moving the window
// adds the new samples and drops the old ones. Records are addressed by
// their running number (wrap count times capacity plus slot), so a slot that
// the ring overwrites cannot disturb the sums.
class CTriangularAverage
{
public:
    void Reset();
    // 0, or -1 (inactive) with two valid values or fewer.
    int Init(CSampleRing& ring, long long oldest, long long newest, int column);
    // Moves the window; the filter goes inactive when it empties.
    void Advance(CSampleRing& ring, long long newOldest, long long newNewest);
    double Result() const;
    bool IsActive() const { return m_active; }
    int GetCount() const { return static_cast<int>(m_values.size()); }

private:
    void AddNewer(double v);
    void RemoveOlder();

    struct Entry
    {
        long long number;
        double value;
    };
    std::deque<Entry> m_values;
    int m_column = 0;
    long long m_newestSeen = -1; // running number of the newest record looked at
    double m_olderSum = 0;
    double m_newerSum = 0;
    double m_sum = 0; // weighted
    bool m_active = false;
};

class CMapWnd : public CDisplay
{
    DECLARE_SERIAL(CMapWnd)

public:
    static constexpr int VERSION = 12;
    static constexpr double SPHERE_RADIUS = 6378137.0;
    static constexpr double METRES_PER_DEGREE = 111319.49079327358;
    static constexpr double LARGEST_EXTENT = 20037508.342789244;
    static constexpr double SMALLEST_EXTENT = 0.1;
    static constexpr double DEG_TO_RAD = 0.017453292519943295;
    static constexpr int EXTRA_VALUES = 13;
    static constexpr int FACE_MAX = 31;

    // Plot indices.
    enum { PLOT_STACK = 0, PLOT_GRADIENT = 1, PLOT_AMPLITUDE = 2, PLOT_VALUE = 3, PLOT_COUNT = 4 };

    // Shared by all maps of the program; a new map copies them. Written on
    // the UI thread only.
    struct ProcessDefaults
    {
        int antiAliasMark = 0;
        int antiAliasFactor = 4;
        int antiAliasWidth = 1;
        int cogEnabled = 0;
        double cogLength = 0;
        double cogTime = 0;
        int cogType = 0;
        int cogDisplay = 0;
        int autoScrollMargin = 0;
        int routeUp = 0;
    };
    static ProcessDefaults& GetProcessDefaults();

    CMapWnd();
    ~CMapWnd() override;

    void Serialize(CArchive& ar) override;
    int AttachAndOpen(CDevice* device) override;
    int Attach(CDevice* device) override;
    int OpenView() override;
    int Close() override;
    int Configure() override;
    int StoreWindowPos() override;
    int GetSlotCount() override { return 1; }
    int FillPrintSlots(PrintSlotDesc** records) override;
    bool HasFrameWindow() override;
    void RefreshView() override { RedrawView(); }
    int UpdateCaption();

    // --- view link
    void SetView(CMapViewLink* view);
    CMapViewLink* GetView() const { return view; }
    // Asks the view for a full redraw; nothing without a view.
    virtual void RedrawView();
    // The next paint rebuilds the whole picture. Any thread; takes mapLock.
    int InvalidateLayers();
    // Centres the map on a position before any fix is drawn (a playback that
    // has not started yet); the first fix still centres it. UI thread; takes mapLock.
    void CentreOnPosition(double lon, double lat);
    void SetAutoScroll(int on);
    int GetOrientation() const { return orientation; }
    int LoadLayoutTemplate(const std::string& name);
    void RecreateGdiObjects() {}

    // --- drawing surfaces and primitives (drawing threads, mapLock held)
    // 1 when the surfaces match the window's client rectangle; else records
    // the new rectangle and answers 0 (also for no window).
    int CheckClientRect(CMapViewLink* window);
    int PrepareSurfaces(CMapViewLink* window);
    int DrawTrackPoint(int x, int y, int logged);
    int DrawPredictorLine(int x, int y, int* record, double course, double speed, int eraseOnly,
                          const double* pattern, int count, int width);
    void DrawPredictors(int x, int y, double cog, double compass, double speed, int eraseOnly);
    int DrawMobLine(int eraseOnly, int x1, int y1, int x2, int y2);
    // UI thread (mouse moves): takes mapLock and hands the picture to the view.
    void DrawMeasureLine();
    static int ClipSegmentToView(const QPointF& a, const QPointF& b, QPoint& outA, QPoint& outB,
                                 const WndRect& rect);
    static int PointInPolygon(int n, const double* lons, const double* lats, double lon, double lat);
    const QImage& GetMainImage() const { return mainImage; }

    // --- marks, on-track plots and polygon layers
    void RenderGpsMark(double angle);
    int DrawGpsMark(int x, int y, double gradLon, double gradLat, double gradEast, double gradNorth, int noFish,
                    SampleRecord* fix, SampleRecord* previous);
    int DrawFishMark(int x, int y, double gradLon, double gradLat, double gradEast, double gradNorth,
                     SampleRecord* fix, SampleRecord* previous);
    void RestoreUnderGpsMark();
    void RestoreUnderFishMark();
    void DrawGradientNeedle(double lon, double lat, double east, double north);
    void DrawStackPlot(double lon, double lat, double value, double average, double course);
    void DrawLateralGradient(double lon1, double lat1, double lon2, double lat2, double value1, double value2);
    void DrawAmplitudePlot(double lon, double lat, double value, double average);
    int DrawValueLabel(double lon, double lat, double value, int check, int recordOnly);
    static void DrawVehicleOutline(int table, QPainter& painter, int r, double angle);
    static void DrawVehicleOutlineSmooth(int k, QImage& large, int table, QPainter& target, int r, double angle);
    int DrawLayersAndFlags();
    int RemoveLayers(int kind);
    int RebuildRouteLayer(int centre);
    // Places the orientation indicator in the mark surfaces (the bitmap mark).
    void LoadOrientationIndicator();
    // The heading the GPS mark shows: the gyro's, else the GPS course; 0 when
    // none is known.
    virtual double GetMarkHeading();
    // The survey's GPS course (0 when unknown) and gyro heading (99999 when none).
    virtual void GetSurveyCourses(double& cog, double& compass);

    // --- background layers and status texts
    int DrawSurveyArea();
    int DrawWorldOutline();
    int DrawGraticule();
    void DrawNorthArrow(QPainter& painter);
    int DrawFrameAndStatus();
    void DrawWidthText(QPainter& painter);
    void DrawHeightText(QPainter& painter);
    // The scale texts of a window extent; empty when none is shown.
    static std::string FormatExtentText(double metres, int feet);
    // "GRID:.." for the grid step in metres; empty without a step.
    static std::string FormatGridText(double step, int feet);
    std::string FormatOrientationText();

    // --- painting (drawing threads; window is the CMapViewLink)
    int DrawNewData(QPainter* dc, void* window) override;
    int Redraw(QPainter* dc, void* window) override;
    int Repaint(QPainter* dc, void* window) override;
    int DrawAll();

    // --- geometry
    // The part of the view that shows the map; a rectangle without width or
    // height keeps the scale.
    void SetMapArea(const WndRect& area);
    void UpdateScale();
    static int IsValidWidthM(double m);
    static int IsValidHeightM(double m);
    void SetFullLongitudeExtent() { viewWidthM = LARGEST_EXTENT; }
    void SetFullLatitudeExtent() { viewHeightM = LARGEST_EXTENT; }
    // Shows the whole earth until the first fix, which then centres the map at
    // the extent it has now (the scale the survey's map was made with), unless
    // the view was zoomed in meanwhile. Takes mapLock.
    void ShowWholeEarthUntilFirstFix();
    void SetMinLongitudeExtent() { viewWidthM = SMALLEST_EXTENT; }
    void SetMinLatitudeExtent() { viewHeightM = SMALLEST_EXTENT; }
    int GeoToScreen(double lon, double lat, int& px, int& py) const;
    int GeoToScreenExact(double lon, double lat, double& px, double& py) const;
    short GeoToScreenClipped(double lon, double lat, int& px, int& py, int* side, int margin) const;
    int ScreenToGeo(int px, int py);
    void FormatCornerPosition(std::string& text, int corner);
    void UpdateGridStep();
    // The coordinate grid in the painter's pen: the two axes through the
    // centre, then at most 100 lines each way.
    void DrawCoordinateGrid(QPainter& painter);
    int PanLatitude(double d);
    int PanLongitude(double d);
    int PanBy(double dLon, double dLat);
    void SetOrientation(int mode, double azimuth);
    void ToggleOrientation();
    // An angle in degrees brought into 0 to 360 (a positive multiple of 360 is 360).
    static double NormaliseAzimuth(double degrees);

    // --- zoom, pan and fit callbacks (command worker; 1 done, 0 nothing changed)
    int ZoomInXY();
    int ZoomInX();
    int ZoomInY();
    int ZoomOutXY();
    int ZoomOutX();
    int ZoomOutY();
    int PanNorth();
    int PanSouth();
    int PanEast();
    int PanWest();
    int CentreAtMouse();
    int FitActiveRoute();
    int FitAllRoutes();
    void Drag(int x, int y);
    void ClearDragHistory();

    using Operation = int (CMapWnd::*)();
    // UI thread: stores the callback with the key state of the moment; false
    // (dropped) while another one is pending.
    bool QueueOperation(Operation op, bool ctrl, bool shift);
    // Worker: runs the pending callback and empties it; 0 when none.
    int RunPendingOperation();

    // --- track store
    void AddFix();
    void SnapshotNewest();
    void NextFix();
    SampleRecord* GetCursorRecord() const { return cursorRecord; }
    SampleRecord* PeekBeforeCursor();
    SampleRecord* RewindBackward();
    SampleRecord* PreviousFix();
    void SetTrackValid(int flag);
    virtual void RemoveDeviceFromPlots(CDevice* device);
    void SmoothAlongTrack(double window, const int* columns, double* results, int count,
                          const double* startTimes, double& course);
    // The running number of a ring slot (wrap count times capacity plus slot).
    static long long RecordNumber(const CSampleRing& ring, int slot);

    // --- archive and locks
    int loadedVersion = 0;
    std::recursive_mutex mapLock;
    std::recursive_mutex plotLock;
    std::mutex operationLock;
    Operation pendingOperation = nullptr; // under operationLock
    std::atomic<int> ctrlDown{0};
    std::atomic<int> shiftDown{0};

    // --- view geometry
    int autoScroll = 1;
    double widthDeg = 1.0, heightDeg = 1.0;
    double centreLon = 0.0, centreLat = 0.0;
    double scaleX = 0.0, scaleY = 0.0;
    double originX = 50.0, originY = 50.0;
    int indicatorRadius = 33;
    double indicatorDiagonal = 33.0 * 1.4142135623730951;
    WindowPlacementRecord placement;
    CMapViewLink* view = nullptr;
    WndRect mapArea{0, 0, 100, 100};
    double viewWidthM = 1000.0, viewHeightM = 1000.0;
    int recentreRequest = 1;
    int centreOnFirstFix = 1;
    double firstFixWidthM = 0.0, firstFixHeightM = 0.0; // 0: the first fix keeps the scale
    int pendingEdgeSide = 0, pendingEdgeCode = 0;
    double windowWidthM = 0.0, windowHeightM = 0.0;
    double viewTop = 0.0, viewLeft = 0.0, viewBottom = 0.0, viewRight = 0.0;
    double cursorLon = 0.0, cursorLat = 0.0;
    double metresPerPixel = 10000.0;
    int orientation = 0;
    double rotationDeg = 0.0;
    double trueAzimuth = 0.0;
    double rotationSin = 0.0, rotationCos = 1.0;
    std::atomic<int> layersValid{0};

    // --- drawing surfaces (under mapLock)
    WndRect clientRect{0, 0, 0, 0};
    WndRect preparedRect{0, 0, 0, 0};
    int lineHeight = 0, charWidth = 0;
    std::atomic<int> surfacesReady{0};
    QImage mainImage;
    QImage markSaveImage, markImage, maskImage, smoothImage;
    QImage fishImage, fishSaveImage, fishMaskImage;
    int markSaved = 0, markX = -1, markY = -1;
    int fishRadius = 8;
    int fishSaved = 0, fishX = -1, fishY = -1;
    int measureLine[4] = {0, 0, 0, 0};
    int mobLine[4] = {0, 0, 0, 0};
    int cogLine[4] = {0, 0, 0, 0};
    int compassLine[4] = {0, 0, 0, 0};
    // The pens the two predictor lines were drawn with: they are erased with
    // the same pen even when the settings changed in between.
    std::unique_ptr<QPen> cogLinePen, compassLinePen;
    // The painter of the selected main surface while a paint operation runs.
    QPainter* mainPainter = nullptr;
    // What the last full composition wrote in the margins (top-left, bottom-right,
    // grid and orientation, width, height).
    std::string statusTexts[5];
    // The polygon layers in drawing order, and the survey area of the plan.
    std::vector<std::unique_ptr<CPolygone>> polygonLayers;
    std::vector<double> surveyAreaLons, surveyAreaLats;
    // A start (1) or stop (2) of logging posted to the UI thread and not yet run.
    std::atomic<int> autoLogPending{0};
    int displayMode = 0;    // set to 3 by the survey while it plays back
    int laybackOption = 0;  // held across a layback change by the application

    // --- appearance
    int userMapEnabled = 0;
    MapFontDesc annotationFontDesc;
    COLORREF backgroundColour = 0xFFFFFF;
    COLORREF borderColour = 0x7F7F7F;
    COLORREF positionColour = 0x000000;
    COLORREF loggedPositionColour = 0x0000FF;
    COLORREF userMapColour = 0x007F00;
    COLORREF surveyAreaColour = 0xE6E6E6;
    std::string userMapFile;
    int plotFishPosition = 0;
    int keepAspect = 1;
    int plotGrid = 1;
    double gridStep = -1.0;
    int plotGradient = 0;
    COLORREF gradientColour = 0x000000;
    double gradientScale = 10.0;
    int gpsMarkSymbol = 0;
    COLORREF gpsMarkColour = 0x0000FF;
    int gpsMarkWidth = 0;
    int antiAliasMark = 0;
    int antiAliasFactor = 0, antiAliasWidth = 0;
    int positionMode = 0, loggedPositionMode = 0;

    // --- on-track plots
    CFormula plotFormulas[PLOT_COUNT];
    double averageWindow = 1000.0;
    double gradientLimit = 0.0;
    double maxAmplitude = 0.0;
    double stackScale = 1.0;
    double stackAzimuth = 90.0;
    int valueDigits = 0;
    double valueDistance = 0.0;
    double valueStep = 100.0;
    double rangeMax = 0.0, rangeMin = 0.0;
    int useRange = 0;
    std::atomic<int> plotsDirty{0};
    int plotRestarts = 0;
    struct TermRef
    {
        CDevice* device = nullptr;
        int plot = -1;
        int term = -1;
    };
    std::vector<TermRef> termCache; // under plotLock
    std::vector<double> termBuffer;
    int plotAtFish[PLOT_COUNT] = {0, 0, 0, 0};
    MapFontDesc plotFontDesc;
    COLORREF positiveColour = 0x0000FF;
    COLORREF negativeColour = 0xFF0000;
    CTriangularAverage plotFilters[PLOT_COUNT];
    int stackLastX = -1, stackLastY = -1, stackLastValid = 0;
    double lastLabelLon = 0, lastLabelLat = 0;
    double lastLabelTime = 0;
    double lastLabelValue = 1000;

    // --- track
    int extraValueCount = EXTRA_VALUES;
    double prevFixLon = -99999999.0, prevFixLat = -99999999.0, prevFixTime = 0.0;
    double smoothedSpeed = 0.0;
    std::unique_ptr<CRunningMedianFilter> speedFilter;
    int newestIndex = -1, forwardCursor = -1, backwardCursor = -1;
    SampleRecord* newestRecord = nullptr;
    SampleRecord* cursorRecord = nullptr;

    // --- auto-logging, COG predictor, drag and measure state
    int autoLogSource = 0;
    int autoLogEnabled = 0;
    int autoLogResetInterpolator = 0;
    int cogEnabled = 0;
    double cogLength = 0;
    double cogTime = 0;
    int cogType = 0;
    int cogDisplay = 0;
    int dragHistoryLength = 5;
    std::deque<int> dragXs, dragYs;
    // 0 off, 1 waiting for the anchor, 2 measuring. Written by the UI thread
    // under mapLock only: a drawing thread toggles the line twice per mark and
    // must see one state throughout.
    int measureState = 0;
    void SetMeasureState(int state);
    // UI thread (mouse moves): the status bar read-out of the pointer and,
    // while measuring, measureText; a point off the globe reads 0, 0.
    void UpdateMouseReadout(int x, int y);
    // UI thread: a click while the tool waits anchors at the mouse position.
    void StartMeasureAtMouse();
    double measureAnchorLon = 0, measureAnchorLat = 0;
    double mouseLat = 0, mouseLon = 0;
    std::string measureText;
    double clipRegion[4] = {-90, 90, -180, 180};

private:
    void StoreRecord(CArchive& ar);
    void LoadRecord(CArchive& ar);
    void CheckLoadedRecord();
    void UpdateLatitudeBounds();
    void UpdateLongitudeBounds();
    void ClearRubberBands();
    // Opens a painter on the main surface unless a paint operation has one.
    friend class MainPainter;
    void SelectMainSurface(QPainter& painter);
    void FillBackground(QPainter& painter);
    void CopyToContext(QPainter* dc);
    void ToggleMeasureLine(QPainter& painter);
    void DrawInvertingLine(QPainter& painter, const int* line, const QPen& pen, int rop);
    void ComposeMark(const QImage& image, int x, int y);
    void ComposeFish(int x, int y);
    void SaveSquare(QImage& save, int x, int y, int r);
    void RestoreSquare(const QImage& save, int x, int y, int r);
    void DrawPlotsAt(SampleRecord* fix, SampleRecord* previous, int atFish, int previousAvailable);
    void RequestAutoLogging(int start);
    void BeginPaint(QPainter& painter);
    void EndPaint();
    void CheckAutoLogging(SampleRecord* fix, int n);
    void CentreOn(double lon, double lat);
    std::shared_ptr<int> aliveToken = std::make_shared<int>(0);
    int ZoomIn(bool x, bool y, bool ctrlFactor);
    int ZoomOut(bool x, bool y, bool ctrlFactor);
    int FinishCommand();
    int UnprojectScreen(double px, double py, double& lon, double& lat) const;
    void MakeRing(CDevice* device);
    void ResetSpeed();
    void RebuildTermCache(double fixTime);
    void TakeTermValues();
    int WalkBackToStart(int newestSlot, double tStart, double seriesStart);
};
