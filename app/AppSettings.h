#pragma once
// The settings the program remembers between runs (varnok.ini), held as members
// of the application object (CVarnokApp derives from this class). LoadSettings
// fills them once at start-up; SaveSettings writes them all back in one rewrite
// of the file at exit and at the other fixed moments (new, continued or closed
// survey, plan import, before the elevated copy starts).
//
// Colours are red + 256 green + 65536 blue. Reals are kept as text in the file:
// a present key whose text does not begin with a number keeps the member's value.
#include "app/survey/UserFlags.h"
#include "devices/links/CommDrvService.h"
#include "magnetometers/T70ChannelDefaults.h"
#include "platform/WinTypes.h"

#include <QFont>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class CProfileFile;
struct SettingsEntry;

// Five font parameters of "ANNOTATION FONT PARAMETERS" ("%d %d %d %d %d").
struct AnnotationFontParams
{
    int nPointSize = 80;  // tenths of a point
    int nHeight = -11;    // logical units
    int nWeight = 400;
    BYTE bItalic = 0;
    int crColor = 0;      // text colour
};

// "CLIP REGION FOR IMPORT": degrees.
struct ClipRegion
{
    double dWest = -180.0;
    double dSouth = -90.0;
    double dEast = 180.0;
    double dNorth = 90.0;
};

// One head of the "Helvo 12" coil slots.
struct HelvoCoilDefaults
{
    double dScale;
    double dMax;
    double dMin;
    double dGrid;
    BOOL bWrap;
};

class CAppSettings
{
public:
    CAppSettings();
    virtual ~CAppSettings();

    // Fill the members from the application's profile file, with their side
    // effects in reading order / write them all back (one atomic rewrite).
    void LoadSettings();
    void SaveSettings();
    // A write of the settings file at path that failed: the operator hears of
    // it once per file in a run, with the file the write went to (through a
    // link, where it leads) and the reason (err), since the
    // settings are written at many moments, in a box and on standard error;
    // while m_bQuietSaveFailures is set (an exit that asks nothing) only on
    // standard error. Any thread: a worker's box is queued to the UI thread,
    // never waited for.
    void SaySettingsNotWritten(const std::string& path, int err);
    std::atomic<bool> m_bQuietSaveFailures{false};

    // Hooks of the objects the settings feed (the application object overrides
    // them once those objects exist). The defaults keep the values here.
    virtual void ApplyFlagFontText(const std::string& text);       // "FLAG FONT" read
    virtual std::string GetFlagFontText() const;                   // "FLAG FONT" to write
    // Right after the port mapping: the degree character, the flag string
    // interface and the user flags file.
    virtual void OnUserFlagSettingsRead();

    // The tool-tip font made from the "TOOLTIPS" values on the status-bar font.
    QFont MakeTooltipFont() const;

    // ---- "DATABAR" (font and colour are program-wide, below)
    BOOL m_bShowDataBar = 1;          // "Show data bar"
    int m_nBarPosition = 1;           // "BAR POSITION": light bar position
    BOOL m_bShowLightBar = 1;         // "Show light bar": chart-recorder object made only when set

    // ---- "DEBUG"
    BOOL m_bConsoleWindow = 0;        // "Console window"
    BOOL m_bDisplayWdjWarning = 0;    // "Display wdj.sys warning"

    // ---- "INFO"
    BOOL m_bInfoDialog = 0;           // "Info dialog"
    BOOL m_bPasswordProtection = 0;   // "Password protection"
    BOOL m_bTX90AutoClose = 1;        // "TX90AutoClose"
    BOOL m_bWarningIncrement = 0;     // "WarningIncrement"
    int m_nTimerCheckInterval = 5000; // "TimerCheckInterval", ms
    BOOL m_bKeithleyIntDevice = 0;    // "KeithleyIntDevice"
    BOOL m_bWindows98FontProblem = 0; // "Windows98FontProblem": annotations in 8-point Fixedsys
    int m_nNewSurveyStartDefault = 1; // "New Survey start default" 0..3
    BOOL m_bAllowSavingSlotLayout = 0;          // "Allow saving slot layout"
    double m_dPlaybackScreenInterval = 10.0;    // "Playback screen interval, ms" (written as integer)
    double m_dMFilterParameter = -1.0;          // "M FILTER PARAMETER" (filter on when > 0)
    double m_dSpikeFilterParameter = 1.0;       // "SPIKE FILTER PARAMETER"
    BOOL m_bDoNotConfigureT70 = 0;              // "DO NOT CONFIGURE T70"
    BOOL m_bStoreT70Configuration = 0;          // "STORE T70 CONFIGURATION"
    double m_dT64CalibrationMultiplier = 1.0;   // "Multiplier for T64 Calibration"
    int m_nSurveyUnits = 0;                     // "SURVEY UNITS" 0 metres, 1 feet
    BOOL m_bDisableNoPrinterWarning = 0;        // "Disable no printer warning"
    BOOL m_bUseCrossTrackIndicator = 1;         // "USE CROSS TRACK INDICATOR": always 1
    BOOL m_bWarnOnLaybackChange = 1;            // "WARN ON LAYBACK CHANGE"
    int m_nCheckDaysForOldVersion = 365;        // "Check days for old version"

    // ---- "PORTS": port index and baud index per kind of instrument
    int m_nKT41Port = 1, m_nKT41BD = 6;         // "KT41Port", "KT41BD"
    int m_nKT70Port = 1, m_nKT70BD = 6;         // "KT70Port", "KT70BD"
    int m_nKT27XPort = 1, m_nKT27XBD = 6;       // "KT27XPort", "KT27XBD"
    int m_nGPSPort = 1, m_nGPSBD = 6;           // "GPSPort", "GPSBD"
    int m_nGyroPort = 1, m_nGyroBD = 6;         // "GyroPort", "GyroBD"
    int m_nOrePort = 1, m_nOreBD = 6;           // "OrePort", "OreBD" (acoustic positioning)
    int m_nCablePort = 1, m_nCableBD = 6;       // "CablePort", "CableBD"
    int m_nKT76Port = 1, m_nKT76BD = 3;         // "KT76Port", "KT76BD" (1200 baud)
    int m_nHelvo12Port = 1, m_nHelvo12BD = 6;   // "Helvo12Port", "Helvo12BD"
    int m_nPreConfPort = 1, m_nPreConfBD = 6;   // "PreConfPort", "PreConfBD"
    int m_nPatternPort = 1, m_nPatternBD = 6;   // "PatternPort", "PatternBD"
    std::string m_szDasDriverName = "KMB1700.DLL"; // "DAS driver name" (first word, < 100)
    BOOL m_bCheckGpggaChecksum = 1;             // "CHECK GPGGA CHECKSUM"

    // ---- "SURVEY WIZARD": remembered answers of the survey wizards
    std::string m_strWizardFile = "test.Survey"; // "FILE"
    int m_nWizardUnits = 0;             // "WIZARD UNITS" 1 feet
    int m_nWizardGpsPort = 1;           // "GPS PORT"
    int m_nWizardGpsBaud = 6;           // "GPS BAUD"
    BOOL m_bWizardDifferential = 0;     // "DIFFERENTIAL"
    int m_nWizardSatellites = 0;        // "SATELLITES"
    int m_nWizardMagPort = 0;           // "MAG PORT"
    int m_nWizardMagBaud = 6;           // "MAG BAUD"
    int m_nWizardMagType = 0;           // "MAG TYPE"
    double m_dWizardMagCycle = 0.1;     // "MAG CYCLE", s
    BOOL m_bUsePredefGpsLayout = 1;     // "Use predef. GPS window layout"
    BOOL m_bRealTimeLayback = 0;        // "REAL-TIME LAYBACK"
    BOOL m_bUseT64DepthForLayback = 0;  // "USE T64 DEPTH FOR LAYBACK"
    BOOL m_bParallelGeometry = 0;       // "PARALLEL GEOMETRY"
    BOOL m_bReverseMagOrder = 0;        // "REVERSE MAG ORDER"
    double m_dDistanceA = 10.0;         // "DISTANCE A": GPS to winch, m
    double m_dDistanceB = 100.0;        // "DISTANCE B": tow cable length
    double m_dDistanceC = 10.0;         // "DISTANCE C": rear magnetometer offset
    double m_dDistanceC1 = 2.0;         // "DISTANCE C1" (missing key: 0.75)
    double m_dDistanceC2 = 2.0;         // "DISTANCE C2" (missing key: 0.75)
    double m_dDistanceD = 0.0;          // "DISTANCE D": GPS starboard offset, may be negative
    double m_dCentralMeridian = 0.0;    // "CENTAL MERIDIAN", degrees
    BOOL m_bDrawFishPosition = 0;       // "DRAW FISH POSITION"
    BOOL m_bUsePrinter = 0;             // "USE PRINTER": written, never read
    double m_dPaperSpeed = 0.5;         // "PAPER SPEED", mm/s
    int m_nGpsTextOrigin = 10;          // "GPS TEXT ORIGIN"
    BOOL m_bWantGpsText = 1;            // "WANT GPS TEXT"
    double m_dUpdateTime = 10.0;        // "UPDATE TIME"
    int m_nPrintType = 0;               // "PRINT TYPE"
    int m_nPrinterType = 3;             // "PRINTER TYPE"
    int m_nCalibrationDefault = 0;      // "CALIBRATION DEFAULT": read, never written
    float m_fMag1DepthBias = 0.0f;      // "MAG1 DEPTH BIAS"  } replaced after reading by the
    float m_fMag2DepthBias = 0.0f;      // "MAG2 DEPTH BIAS"  } T7x calibration entries of
    float m_fMag1AltBias = 0.0f;        // "MAG1 ALT BIAS"    } sensors 0 and 1, channels
    float m_fMag2AltBias = 0.0f;        // "MAG2 ALT BIAS"    } 1 (depth) and 2 (altitude)
    float m_fMag1DepthScale = 1.0f;     // "MAG1 DEPTH SCALE"
    float m_fMag2DepthScale = 1.0f;     // "MAG2 DEPTH SCALE"
    float m_fMag1AltScale = 1.0f;       // "MAG1 ALT SCALE"
    float m_fMag2AltScale = 1.0f;       // "MAG2 ALT SCALE"
    BOOL m_bUseDepth1ForLayback = 0;    // "USE DEPTH 1 FOR LAYBACK"
    BOOL m_bUseDepth2ForLayback = 0;    // "USE DEPTH 2 FOR LAYBACK"
    std::string m_strGdiPrinterLayout;  // "GDI PRINTER LAYOUT": page layout file
    BOOL m_bUseWinGdiPrinter = 0;       // "USE WIN GDI PRINTER"

    // ---- "SLOTS DEFAULTS": default slots of new chart windows and the chart printer
    double m_dVerticalScale = 60.0;           // "VERTICAL SCALE, s"
    double m_dMagHorizontalScale = 50.0;      // "MAG HORIZONTAL SCALE"
    double m_dSignalHorizontalScale = 100.0;  // "SIGNAL HORIZONTAL SCALE"
    double m_dDepthHorizontalScale = 20.0;    // "DEPTH HORIZONLAT SCALE"
    double m_dAltimeterHorizontalScale = 20.0;// "ALTIMITER HORIZONTAL SCALE"
    double m_dGradientHorizontalScale = 25.0; // "GRADINET HORIZONTAL SCALE"
    int m_crGridColor = 65280;                // "GRID COLOR"
    int m_crMag1Color = 255;                  // "MAG1 COLOR"
    int m_crMag2Color = 16711680;             // "MAG2 COLOR"
    double m_dGridVerticalSpace = 10.0;       // "GRID VERTICAL SPACE"
    double m_dGridMagHorSpace = 25.0;         // "GRID MAG HOR. SPACE"
    double m_dGridSignalHorSpace = 50.0;      // "GRID SIGNAL HOR. SPACE"
    double m_dGridDepthHorSpace = 10.0;       // "GRID DEPTH HOR. SPACE"
    double m_dGridAltimeterHorSpace = 10.0;   // "GRID ALTIMITER HOR. SPACE"
    double m_dGridGradHorSpace = 10.0;        // "GRID GRAD HOR. SPACE"
    double m_dMinSignal = 500.0;              // "MIN. SIGNAL"
    double m_dMaxSignal = 1500.0;             // "MAX. SIGNAL"
    double m_dMaxDepth = 100.0;               // "MAX. DEPTH"
    double m_dMaxDepthAlt = 100.0;            // "MAX. DEPTH+ALT"
    double m_dDepthAltGrid = 0.0;             // "DEPTH+ALT GRID" (missing key: 10)
    BOOL m_bDepthWrap = 0;                    // "DEPTH WRAP(0)"
    BOOL m_bSignalWrap = 0;                   // "SIGNAL WRAP(0)"

    // ---- "SLOTS WINDOW DEFAULTS": chart windows made by the survey wizard
    BOOL m_bHorizontalSlots = 0;              // "HORIZONTAL SLOTS"
    std::string m_szSlotsFontName = "Courier New"; // "ANNOTATION FONT NAME" (< 32)
    AnnotationFontParams m_slotsFont;         // "ANNOTATION FONT PARAMETERS"
    int m_crSlotsBackground = 16777215;       // "BACKGROUND COLOR"
    int m_crSlotsBorder = 8355711;            // "BORDER COLOR"
    int m_nAutoCenterTime = 5;                // "AUTOCENTER TIME", minutes
    BOOL m_bUsePredefinedLayout = 1;          // "Use pre-defined lauout"

    // ---- "GPS WINDOW DEFAULTS": map windows and the plan import
    std::string m_szGpsFontName = "Courier New"; // "ANNOTATION FONT NAME" (< 32)
    AnnotationFontParams m_gpsFont;           // "ANNOTATION FONT PARAMETERS"
    int m_crGpsBackground = 16777215;         // "BACKGROUND COLOR"
    int m_crGpsPosition = 0;                  // "POSITION COLOR"
    int m_crGpsLoggedPosition = 255;          // "LOGGED POSITION COLOR"
    int m_crGpsBorder = 8355711;              // "BORDER COLOR"
    int m_crUserMap = 65280;                  // "USER MAP COLOR"
    int m_crSurveyArea = 15132390;            // "SURVEY AREA COLOR"
    int m_nGpsMarkType = 0;                   // "GPS MARK TYPE"
    int m_crGpsMark = 0;                      // "GPS MARK COLOR"
    int m_nGpsMarkLineWidth = 0;              // "GPS MARK LINE WIDTH"
    BOOL m_bUserMap = 0;                      // "USER MAP"
    std::string m_strUserMapFile;             // "USER MAP FILE"
    ClipRegion m_clipRegion;                  // "CLIP REGION FOR IMPORT"
    BOOL m_bDoNotClipMap = 0;                 // "DO NOT CLIP MAP DURING IMPORT"
    BOOL m_bConvertPolygonsToLines = 0;       // "Convert polygons into lines"
    BOOL m_bKeepGpsAspectRatio = 1;           // "KEEP GPS MAP ASECT RATIO"
    BOOL m_bDrawGpsGrid = 1;                  // "DRAW GPS GRID LINES"
    int m_nGpsScrollMargin = 50;              // "GPS widnow scroll margin"
    int m_nGpsScrollMode = 1;                 // "GPS window scroll mode"
    int m_nGpsMarkDrawMode = 0;               // "GPS mark draw mode"
    int m_nGpsLoggedMarkMode = 0;             // "GPS logged mark mode"

    // ---- "HELVO 12 SLOTS DEFAULTS": coils 1..3 (missing keys: 3000/6000/0/1000,
    // 300/600/0/100, 30/60/0/10, wrap 1)
    HelvoCoilDefaults m_helvoCoil[3] = {
        {3000.0, 6000.0, 0.0, 1000.0, 1},
        {30.0, 60.0, 0.0, 10.0, 1},
        {0.0, 0.0, 0.0, 0.0, 1},
    };

    // ---- "FLAG FILE"
    std::string m_strUserFlagFile;            // "USER FLAG FILE" (default: flags.dat in the settings folder)
    int m_crUserFlagColor = 0;                // "USER FLAG COLOR"
    BOOL m_bUserFlagAppendMode = 0;           // "USER FLAG APPEND MODE"
    BOOL m_bUserFlagAutosaveMode = 1;         // "USER FLAG AUTOSAVE MODE"
    BOOL m_bPlotFlagId = 1;                   // "PLOT FLAG ID"
    int m_nUserFlagFormat = 0;                // "USER FLAG FORMAT" 0 degrees, 1 d m, 2 d m s
    int m_nDegreeSymbol = 176;                // "ASCII symbol for degree"
    FlagLabelFont m_flagLabelFont;            // "FLAG FONT" (kept here until the flag list takes it)

    // ---- "DEFAULT DEVICE BUFFER SIZES"
    int m_nDefaultSlotDuration = 120;         // "Default slot duration"
    int m_nQRDMMaxSample = 2000;              // "QRDMMaxSample"
    int m_nEM61MaxSample = 2000;              // "EM61MaxSample"
    int m_nAnalogMaxSample = 2000;            // "AnalogMaxSample"
    int m_nDeviceMaxSample = 2000;            // "DeviceMaxSample"
    int m_nGPSMaxSample = 7200;               // "GPSMaxSample"
    int m_nGR800MaxSample = 2000;             // "GR800MaxSample"
    int m_nGR820MaxSample = 2000;             // "GR820MaxSample"
    int m_nPPSMaxSample = 2000;               // "PPSMaxSample"
    int m_nT41MaxSample = 2000;               // "T41MaxSample"
    int m_nT70MaxSample = 18000;              // "T70MaxSample"
    int m_nT27XMaxSample = 18000;             // "T27XMaxSample"
    int m_nTriggerMaxSample = 2000;           // "TriggerMaxSample"

    // ---- "COMM/DRV PORT MAPPING": the real-time serial driver service holds
    // the mapping; its library is loaded before the settings are read
    CCommDrvService m_commDrv;

    // ---- "Tow depth parameters"
    double m_dCableLength = 100.0;            // "Cable Length"
    int m_nMagModel = 0;                      // "Mag model"
    int m_nTowDepthUnits = 0;                 // "Tow depth units"
    double m_dTowSpeed = 3.0;                 // "Tow speed" (missing key: 5.0)
    double m_dAdditionalWeight = 0.0;         // "Additional weight"
    int m_nCableType = 0;                     // "Cable type"

    // ---- "How to re-interpolate layback"
    BOOL m_bUseLineByLineLayback = 1;         // "Use line by line layback"

    // ---- "Default for dbl click"
    int m_nDefaultDblclickAction = 1; // "Default dblclick action" 0 continue, 1 template
    BOOL m_bAllowMultipleCopies = 0;  // "Allow multiple copies to run"
    int m_nHistoryFiles = 1;          // "Number of history files"
    int m_nVarnokPriority = 0;        // "Varnok priority": 0 high, else normal
    BOOL m_bDisableMOB = 0;           // "Disable MOB"

    // ---- "T7x calibration": [sensor][channel]
    T7xCalibrationEntry m_T7xCalibration[T7X_SENSORS][T7X_CHANNELS];

    // ---- "GPX export"
    double m_dGpxRouteInterval = 100.0; // "Route interval", m
    std::string m_strGpxFile;           // "GPX file"
    BOOL m_bAlternateGpxLines = 1;      // "Alternate GPX lines"
    int m_nAlternationCounter = 1;      // "Alternation counter"

    // ---- "Interpolator"
    double m_dInterpolatorStartDistance = 10.0; // "Interpolator start distance"

    // ---- "New line(s) create"
    double m_dNewLineLat1 = 0.0, m_dNewLineLon1 = 0.0; // "Lat1", "Lon1"
    double m_dNewLineLat2 = 0.0, m_dNewLineLon2 = 0.0; // "Lat2", "Lon2"
    std::string m_strLineAnnotation;          // "Line annotation"
    BOOL m_bMultipleLines = 0;                // "Multiple lines"
    int m_nTotalLines = 1;                    // "Total lines"
    int m_nLineSide = 0;                      // "Line side" 0 right, 1 left, 2 both
    double m_dLineSeparation = 100.0;         // "Line separation"
    int m_nLineCreationType = 0;              // "Line creation type"
    double m_dLineAzimuth = 0.0;              // "Line Azimuth"
    double m_dLineDistance = 0.0;             // "Line distance" (missing key: 100)
    double m_dLineAssessmentSwath = 2.0;      // "Line assesment swath"
    double m_dLineMaxSeparation = 2.0;        // "Line max separation"
    int m_nLineAssessmentParsingRule = 0;     // "Line assesment parsing rule"
    int m_nLineAssessmentAction = 0;          // "Line assesment action"
    BOOL m_bLineAssessmentDisableComplete = 0;// "Line assesment disable complete lines"
    BOOL m_bDoNotCountLineEnds = 0;           // "Do not count line ends"
    BOOL m_bUseMouseButtons45 = 1;            // "Use mouse buttons 4 and 5"
    int m_nSkipLinesForRaceTrack = 3;         // "Skip lines for race track"
    std::string m_strRaceTrackPrefix;         // "Prefix for race track"

    // ---- "Use dynamic interface to GDAL library"
    BOOL m_bUseGdal = 1;              // "Use GADL"

    // ---- "EM62 MII device type"
    int m_nEM62DeviceType = 0;        // "Device type"

    // ---- "Update check data"
    int m_nVersionCheckType = 0;      // "Version check type" 3: no check
    std::string m_strFtpSite;         // "FTP site"
    std::string m_strBetaInfoFileName = "varnok-beta.txt";         // "Beta info file name"
    std::string m_strReleasedInfoFileName = "varnok-released.txt"; // "Released info file name"
    // Dates on the DateTextToSeconds scale; the background version check writes them.
    std::atomic<double> m_tLatestBetaDate{0.0};     // "Date of latest beta on FTP"
    std::atomic<double> m_tLatestReleasedDate{0.0}; // "Date of latest released on FTP"

    // ---- "Route annotations fonts"
    BOOL m_bScaleAnnotationFonts = 1; // "Scale annotation fonts"
    double m_dAnnotationSizeMeters = 12.0; // "Size in meters" (missing key: 10)
    int m_nAnnotationMinPixels = 1;   // "Min size in pixels"
    int m_nAnnotationMaxPixels = 32;  // "Max size in pixels"

    // ---- "Display refresh rate": 0 none, 1 200Hz, 2 100Hz, 3 50Hz, 4 25Hz, 5 10Hz, 6 1Hz
    int m_nMaxDisplayRefreshRate = 2;      // "Maximum display refresh rate"
    int m_nMaxInterpolatorRefreshRate = 0; // "Maximum INTERPOLATOR refresh rate"

    // ---- "TOOLTIPS"
    int m_crTooltipColor = 0;               // "Color"
    int m_crTooltipBackground = 14811135;   // "Background"
    std::string m_szTooltipFace;            // "Face" (< 32; initially the status-bar font's)
    int m_nTooltipHeight = -19;             // "Height"
    int m_nTooltipWeight = 400;             // "Weight"
    int m_nTooltipWidth = 0;                // "Width"
    BYTE m_bTooltipItalic = 0;              // "Italic" (initially the status-bar font's)
    QFont m_tooltipFont;                    // made again after every read of the section

    // ---- "COG PREDICTOR AND ANTIALIAS": defaults of new map windows
    BOOL m_bAntialias = 1;            // "Antialias"
    int m_nAntialiasOrder = 8;        // "Order"
    int m_nAntialiasPenWidth = 16;    // "PenWidth"
    BOOL m_bUseCogPredictor = 1;      // "Use COG predictor"
    int m_nCogType = 0;               // "COG type" 0 distance, 1 time
    int m_nCogDisplayType = 0;        // "COG display type"
    double m_dCogDistance = 100.0;    // "COG distance", m
    double m_dCogTime = 1.0;          // "COG time", minutes

    // ---- "FLAGS"
    int m_nGpsFlagDecorations = 0;    // "GPS  flag decorations" (two blanks)
    int m_nFishFlagDecorations = 0;   // "Fish flag decorations"

    // ---- "GPX WIZARD": answers of the GPS survey wizard
    int m_nGpxWizardType = 0;                 // "GPX WIZARD TYPE"
    int m_nGpxWizardUnits = 0;                // "GPX WIZARD UNITS"
    std::string m_strGpxWizardStartLon;       // "GPX WIZARD START LON" (as typed)
    std::string m_strGpxWizardStartLat;       // "GPX WIZARD START LAT"
    std::string m_strGpxWizardEndLon;         // "GPX WIZARD END LON"
    std::string m_strGpxWizardEndLat;         // "GPX WIZARD END LAT"
    double m_dGpxWizardAzimuth = 0.0;         // "GPX WIZARD AZIMUTH"
    double m_dGpxWizardLength = 200.0;        // "GPX WIZARD LENGTH"
    BOOL m_bGpxWizardCreateParallel = 1;      // "GPX WIZARD CREATE PARALLEL"
    int m_nGpxWizardParallelSide = 0;         // "GPX WIZARD PARALLEL SIDE"
    double m_dGpxWizardRouteSpacing = 100.0;  // "GPX WIZARD ROUTE SPACING"
    int m_nGpxWizardParallelRoutes = 2;       // "GPX WIZARD N PARALLEL ROUTES"
    BOOL m_bGpxWizardUseMaxDistance = 0;      // "GPX WIZARD USE MAX DISTANCE"
    double m_dGpxWizardMaxDistance = 10000.0; // "GPX WIZARD MAX DISTANCE"
    BOOL m_bGpxWizardAlternateRoutes = 1;     // "GPX WIZARD ALTERNATE ROUTES"
    int m_nGpxWizardAlternateCount = 1;       // "GPX WIZARD ALTERNATE COUNT"
    BOOL m_bGpxWizardInsertRoutePoints = 0;   // "GPX WIZARD INSERT ROUTE POINTS"
    int m_nGpxWizardRoutePointsType = 1;      // "GPX WIZARD ROUTE POINTS TYPE"
    double m_dGpxWizardRoutePointsSeparation = 1000.0; // "GPX WIZARD ROUTE POINTS SEPARATION"
    int m_nGpxWizardRoutePointsNumber = 10;   // "GPX WIZARD ROUTE POINTS NUMBER"
    int m_nGpxWizardHowToUpload = 0;          // "GPX WIZARD HOW TO UPLOAD"
    BOOL m_bGpxWizardStartBaseCamp = 0;       // "GPX WIZARD START BASE CAMP"
    std::string m_strGpxWizardBaseCampProgram;// "GPX WIZARD BASE CAMP PROGRAM"
    std::string m_strGpxWizardUploadFile;     // "GPX WIZARD UPLOAD FILE"
    std::string m_strGpxWizardSaveFile;       // "GPX WIZARD SAVE FILE"
    std::string m_strVarnokTxtFile;           // "VARNOK TXT FILE"
    BOOL m_bSetupGpsAsPathOfGpsSurvey = 1;    // "SETUP GPS AS PATH OF GPS SURVEY"
    BOOL m_bSetupRoutesAsPathOfGpsSurvey = 1; // "SETUP ROUTES AS PATH OF GPS SURVEY"
    BOOL m_bSaveAsVarnokTxt = 1;              // "SAVE AS VARNOK TXT"
    BOOL m_bSaveAsGpx = 1;                    // "SAVE AS GPX"

    // ---- "START UP PARAMETERS": the autostart shortcut
    std::string m_strStartUpShortCut; // "START UP SHORT CUT": empty while autostart is off
    int m_nStartUpType = 0;           // "TYPE" 0 all users, 1 current user
    BOOL m_bStartUpAutoClose = 1;     // "AUTOCLOSE"
    BOOL m_bStartUpAutoLogging = 1;   // "AUTOLOGGING"
    BOOL m_bStartUpAutoStartSurvey = 1; // "AUTOSTARTSURVEY"

    // ---- "GPS WINDOW BITMAP SIZE"
    int m_nGpsBitmapHeight = 1200;    // "GPS WINDOW BITMAP HEIGHT"
    int m_nGpsBitmapWidth = 1600;     // "GPS WINDOW BITMAP WIDTH"
    BOOL m_bGpsBitmapAutoSize = 1;    // "GPS WINDOW AUTO SIZE"

private:
    friend struct SettingsTableBuilder;
    static const std::vector<SettingsEntry>& Table();
    void ReadRecentFile(const CProfileFile& profile);
    void ReadCurrentDirectory(const CProfileFile& profile);
    void ApplyT7xCalibrationToWizard();

    std::mutex m_notWrittenLock;
    std::set<std::string> m_notWritten; // settings files the operator was told of
};

// Program-wide values of the application shell that live in the settings file.
extern std::string g_strCurrentSurveyPath; // "Recent File List" "File1" at start-up
extern BOOL g_bExitWindows;                // "INFO" "ExitWindows": log off after Exit Program
extern int g_nDataBarFont;                 // "DATABAR" "Font": tenths of a point, 40..500
extern int g_nDataBarRed;                  // "DATABAR" "Red"
extern int g_nDataBarGreen;                // "DATABAR" "Green"
extern int g_nDataBarBlue;                 // "DATABAR" "Blue"
extern int g_nComPort;                     // "COM" "Port" 0..3 (kept, governs nothing)
extern int g_nComBaud;                     // "COM" "Baud" 0..14
extern int g_nComDelay;                    // "COM" "Delay" 1..10000
extern BOOL g_bUseDefaultCfgFile;          // "Status" "Use Default Cfg File"
extern std::string g_strGpsProfileFile;    // "GPS" "Profile File"

// The default "FTP site" of the version check.
extern const char* const DEFAULT_FTP_SITE;
