/*
 * Loads and saves the program's settings through one table of entries, which may have a reader, a
 * writer or both. The section methods further down build the table once; LoadSettings runs its
 * readers and SaveSettings its writers, both in table order, so an entry can rely on values read
 * before it. Some readers do more than fill a field: they settle the survey path, change the
 * current folder or pass values on to the wizard, the analog driver and the port mapping. The
 * values live in CAppSettings members and in the globals defined here. A save that fails is
 * reported once for each file.
 */
#include "AppSettings.h"

#include "AppSettingsTable.h"
#include "DateText.h"
#include "devices/links/Serial.h"
#include "instruments/analog/AnalogDriverName.h"
#include "interpolator/geodesy/CoordinateText.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>

// Filled by ReadRecentFile while the settings load; that table entry has no writer.
std::string g_strCurrentSurveyPath;
BOOL g_bExitWindows = 0;
// The start values of these numbers equal the defaults given for the same keys in DataBarAndCom,
// so the state before loading matches that of an empty settings file. Change both together.
int g_nDataBarFont = 80;
int g_nDataBarRed = 0;
int g_nDataBarGreen = 255;
int g_nDataBarBlue = 0;
int g_nComPort = 0;
int g_nComBaud = 12;
int g_nComDelay = 1000;
BOOL g_bUseDefaultCfgFile = 1;
std::string g_strGpsProfileFile;

const char* const DEFAULT_FTP_SITE = "ftp://updates.tervanik.example/pub/mag/Software/";

namespace {

// The stored value that means "leave the current folder alone".
const char* const NO_CURRENT_DIRECTORY = "C:\\";
// The Windows default of the user-flag file, mapped into the settings folder.
const char* const WINDOWS_USER_FLAG_FILE = "c:\\flags.dat";

// Absolute means a leading slash, so a Windows path such as C:\data counts as relative here, and
// so does an empty one.
bool IsAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

// Resolves against the current folder and folds out dots, whether or not the file exists: in
// /data, "a/../b.Survey" becomes "/data/b.Survey". On an error the text comes back unchanged.
std::string MakeAbsolute(const std::string& path)
{
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    return ec ? path : abs.lexically_normal().string();
}

bool SameTextNoCase(const std::string& a, const char* b)
{
    std::string lb(b);
    if (a.size() != lb.size())
        return false;
    // The casts matter: tolower is undefined for negative values, which a plain char holds for
    // bytes above 127 where char is signed.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(lb[i])))
            return false;
    return true;
}

std::string DefaultUserFlagFile()
{
    const std::string profile = GetAppProfilePath();
    const std::string folder = FolderOf(profile);
    // A profile /cfg/app.ini gives /cfg/flags.dat. A profile without a folder part gives the bare
    // name, which is then relative to the current folder.
    return folder.empty() ? std::string("flags.dat") : JoinPath(folder, "flags.dat");
}

// The system font that status bars use: face and italic flag of the tool-tip font.
QFont StatusBarFont()
{
    // The font database needs the GUI application object, so a call made without one gets a plain
    // QFont.
    if (!qGuiApp)
        return QFont();
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont);
}

// The first blank-separated word of a value ("%s").
std::string FirstWord(const std::string& text)
{
    // Leading text up to the first blank is kept; a value without a word gives an empty string.
    CTextScanner sc(text);
    std::string w;
    return sc.Word(w) ? w : std::string();
}

} // namespace

// ---------------------------------------------------------------- CAppSettings

CAppSettings::CAppSettings()
{
    // The table reads this setting with TextKeep, which is given no default, so the start value
    // has to be set here.
    m_strFtpSite = DEFAULT_FTP_SITE;
    // Without a GUI application the system font cannot be asked; LoadSettings tries again if the
    // face is still empty by then.
    if (qGuiApp) {
        const QFont sys = StatusBarFont();
        m_szTooltipFace = CutToArray(sys.family().toStdString(), 32);
        m_bTooltipItalic = sys.italic() ? 1 : 0;
        // Comes last because the font is built from the face and the italic flag set just above.
        m_tooltipFont = MakeTooltipFont();
    }
}

CAppSettings::~CAppSettings() = default;

void CAppSettings::ApplyFlagFontText(const std::string& text) { ParseFlagLabelFont(text, m_flagLabelFont); }

std::string CAppSettings::GetFlagFontText() const { return FormatFlagLabelFont(m_flagLabelFont); }

// Runs as a table action behind the FLAG FILE section, since it passes on the degree symbol read
// there.
void CAppSettings::OnUserFlagSettingsRead() { SetDegreeCharacter(m_nDegreeSymbol); }

// Starts from the system font and lays the stored values over it. An empty face, a height of 0 or
// a weight of 0 or less keeps what the system font has; the italic flag is applied in either
// state.
QFont CAppSettings::MakeTooltipFont() const
{
    QFont f = StatusBarFont();
    if (!m_szTooltipFace.empty())
        f.setFamily(QString::fromStdString(m_szTooltipFace));
    // Windows font heights may be negative, so the sign is dropped: -13 and 13 both give 13
    // pixels.
    if (m_nTooltipHeight != 0)
        f.setPixelSize(std::abs(m_nTooltipHeight));
    // Clamped to the range Qt accepts for a weight.
    if (m_nTooltipWeight > 0)
        f.setWeight(static_cast<QFont::Weight>(std::clamp(m_nTooltipWeight, 1, 1000)));
    f.setItalic(m_bTooltipItalic != 0);
    // the stored width is an average character width: stretch the face to it
    if (m_nTooltipWidth > 0 && qGuiApp) {
        // Measured with the family, size, weight and slant already set, so this step has to stay
        // last. A stored width of 9 against a natural 6 gives a stretch of 150 percent. The test
        // for a natural width above 0 keeps the division valid.
        const int natural = QFontMetrics(f).averageCharWidth();
        if (natural > 0)
            f.setStretch(std::clamp(static_cast<int>(std::lround(100.0 * m_nTooltipWidth / natural)), 1, 4000));
    }
    return f;
}

void CAppSettings::ReadRecentFile(const CProfileFile& profile)
{
    std::string path = profile.GetString("Recent File List", "File1", "");
    if (path.empty()) {
        // With no recent file the demo survey in the program folder becomes the current path;
        // whether it exists is not checked here.
        path = JoinPath(GetProgramFolder(), "demosurvey/DemoT70.Survey");
    } else {
        // May change path, so the tests below look at the result. A path that is already absolute,
        // or whose file is not found, goes on as it is.
        ResolveMissingFileToProgramFolder(path);
        // the current folder may change right after this: keep the survey where it was found
        if (!IsAbsolute(path) && FileExists(path))
            path = MakeAbsolute(path);
    }
    g_strCurrentSurveyPath = path;
}

void CAppSettings::ReadCurrentDirectory(const CProfileFile& profile)
{
    const std::string dir = profile.GetString("GPS", "CurrentDirectory", NO_CURRENT_DIRECTORY);
    if (dir == NO_CURRENT_DIRECTORY)
        return;
    // The settings file itself must not move with the current folder.
    const std::string profilePath = GetAppProfilePath();
    // Started in /a with the profile "app.ini" and a stored folder /b, the later saves would go to
    // /b/app.ini without this step. It has to come before chdir, because the text is resolved
    // against the folder that is current now.
    if (!profilePath.empty() && !IsAbsolute(profilePath))
        SetAppProfilePath(MakeAbsolute(profilePath));
    if (::chdir(dir.c_str()) != 0)
        return; // as the system does: a folder that cannot be entered is ignored
}

// Copies the calibration table into the separate fields of the wizard. The first index is the
// magnetometer, 0 or 1; in the second, 1 is depth and 2 altitude. The layback flags come from the
// depth entries alone. TowDepthToCalibration adds this action behind the CALIBRATION_ entries,
// because it needs their values.
void CAppSettings::ApplyT7xCalibrationToWizard()
{
    const T7xCalibrationEntry& d1 = m_T7xCalibration[0][1];
    const T7xCalibrationEntry& a1 = m_T7xCalibration[0][2];
    const T7xCalibrationEntry& d2 = m_T7xCalibration[1][1];
    const T7xCalibrationEntry& a2 = m_T7xCalibration[1][2];
    m_fMag1DepthScale = d1.fScale;
    m_fMag1DepthBias = d1.fBias;
    m_fMag1AltScale = a1.fScale;
    m_fMag1AltBias = a1.fBias;
    m_fMag2DepthScale = d2.fScale;
    m_fMag2DepthBias = d2.fBias;
    m_fMag2AltScale = a2.fScale;
    m_fMag2AltBias = a2.fBias;
    m_bUseDepth1ForLayback = d1.nUseForLayback;
    m_bUseDepth2ForLayback = d2.nUseForLayback;
}

void CAppSettings::LoadSettings()
{
    // Makes up for a constructor that ran before the GUI application existed. It stands before the
    // table loop, so the readers start with the system's face and slant in place.
    if (m_szTooltipFace.empty() && qGuiApp) {
        const QFont sys = StatusBarFont();
        m_szTooltipFace = CutToArray(sys.family().toStdString(), 32);
        m_bTooltipItalic = sys.italic() ? 1 : 0;
    }
    // The readers share this one object, even though ReadCurrentDirectory among them may replace
    // the path that GetAppProfilePath returns.
    const CProfileFile profile(GetAppProfilePath());
    for (const SettingsEntry& e : Table())
        if (e.read)
            e.read(*this, profile);
}

void CAppSettings::SaveSettings()
{
    const std::string path = GetAppProfilePath();
    // Without a profile path saving is silently skipped.
    if (path.empty())
        return;
    // Held over the load, the writers and Save, so another holder of this lock cannot change the
    // file between reading and writing it.
    auto lock = LockProfileFiles();
    CProfileFile profile(path);
    for (const SettingsEntry& e : Table())
        if (e.write)
            e.write(*this, profile);
    // A failed write leaves the old file.
    if (profile.Save())
        return;
    // Fetched before anything else, since unlocking and the text work that follows may change
    // errno.
    const int err = errno;
    // The box may run an event loop that writes settings again.
    lock.unlock();
    SaySettingsNotWritten(path, err);
}

void CAppSettings::SaySettingsNotWritten(const std::string& path, int err)
{
    // A link that stands names no file the operator can look for: the file
    // is where it leads, maybe in a folder that is not there.
    const std::string file = FileWrittenThrough(path);
    {
        std::lock_guard lock(m_notWrittenLock);
        // Insert reports false for a file already in the set, so a repeated failure ends here,
        // before trace and box. The braces free the lock before the message goes out.
        if (!m_notWritten.insert(file).second)
            return;
    }
    const std::string text = "Settings file could not be written:\n" + file + "\n" + std::strerror(err);
    // Standard error reaches the session's log also where nobody answers a
    // box (a close on a shutdown signal clicks its boxes away).
    TraceText(text + "\n");
    if (!IsTraceEnabled())
        std::fprintf(stderr, "%s\n", text.c_str());
    // Quiet mode drops the box alone; the text has gone to the trace or to standard error by then.
    if (!m_bQuietSaveFailures)
        PostMessageBox(text, MB_ICONWARNING);
}

// Built on the first call, which the language runs once even with several threads, and shared by
// loading and saving. The entries get the settings object as an argument, so the table is not tied
// to one instance.
const std::vector<SettingsEntry>& CAppSettings::Table()
{
    static const std::vector<SettingsEntry> table = [] {
        std::vector<SettingsEntry> t;
        SettingsTableBuilder b{t};
        // The order of these calls is the reading order, and two places depend on it.
        // DataBarAndCom settles the survey path before StatusGpsDebugInfo enters the stored
        // folder, or a relative path would be looked up in the wrong place. FlagFile reads the
        // degree symbol before the action in CommDrvPortMapping applies it.
        b.DataBarAndCom();
        b.StatusGpsDebugInfo();
        b.Ports();
        b.SurveyWizard();
        b.SlotsDefaults();
        b.SlotsWindowDefaults();
        b.GpsWindowDefaults();
        b.Helvo12SlotsDefaults();
        b.FlagFile();
        b.DeviceBufferSizes();
        b.CommDrvPortMapping();
        b.TowDepthToCalibration();
        b.GpxExport();
        b.Interpolator();
        b.NewLinesCreate();
        b.GdalEm62UpdateCheck();
        b.RouteAnnotationFonts();
        b.DisplayRefreshRate();
        b.Tooltips();
        b.CogPredictor();
        b.Flags();
        b.GpxWizard();
        b.StartUpParameters();
        b.GpsWindowBitmapSize();
        return t;
    }();
    return table;
}

// ---------------------------------------------------------------- sections

void SettingsTableBuilder::DataBarAndCom()
{
    const char* s = "DATABAR";
    IntRange(s, "Font", SETTING_GLOBAL(g_nDataBarFont), 80, 40, 500, 100);
    IntRange(s, "Red", SETTING_GLOBAL(g_nDataBarRed), 0, 0, 255, 0);
    IntRange(s, "Green", SETTING_GLOBAL(g_nDataBarGreen), 255, 0, 255, 255);
    IntRange(s, "Blue", SETTING_GLOBAL(g_nDataBarBlue), 0, 0, 255, 0);
    Int(s, "Show data bar", SETTING_MEMBER(m_bShowDataBar), 1);
    Int(s, "BAR POSITION", SETTING_MEMBER(m_nBarPosition), 1);
    Int(s, "Show light bar", SETTING_MEMBER(m_bShowLightBar), 1);

    s = "COM";
    IntRange(s, "Port", SETTING_GLOBAL(g_nComPort), 0, 0, 3, 0);
    IntRange(s, "Baud", SETTING_GLOBAL(g_nComBaud), 12, 0, 14, 12);
    IntRange(s, "Delay", SETTING_GLOBAL(g_nComDelay), 1000, 1, 10000, 1000);

    // read only: the recent-file list is written by its own code
    Action([](CAppSettings& a, const CProfileFile& p) { a.ReadRecentFile(p); });
}

void SettingsTableBuilder::StatusGpsDebugInfo()
{
    Int("Status", "Use Default Cfg File", SETTING_GLOBAL(g_bUseDefaultCfgFile), 1);

    Text("GPS", "Profile File", SETTING_GLOBAL(g_strGpsProfileFile), "");
    // Reading may change the folder of the whole process, and with it the meaning of relative
    // paths used afterwards. Saving stores whichever folder is current at that time.
    Add({[](CAppSettings& a, const CProfileFile& p) { a.ReadCurrentDirectory(p); },
         [](CAppSettings&, CProfileFile& p) {
             char buf[2001];
             // If getcwd fails, as for a path that does not fit the buffer, the key is not
             // written.
             if (::getcwd(buf, sizeof buf))
                 p.WriteString("GPS", "CurrentDirectory", buf);
         }});

    Int("DEBUG", "Console window", SETTING_MEMBER(m_bConsoleWindow), 0);
    Int("DEBUG", "Display wdj.sys warning", SETTING_MEMBER(m_bDisplayWdjWarning), 0);

    const char* s = "INFO";
    Int(s, "Info dialog", SETTING_MEMBER(m_bInfoDialog), 0);
    Int(s, "Password protection", SETTING_MEMBER(m_bPasswordProtection), 0);
    Int(s, "TX90AutoClose", SETTING_MEMBER(m_bTX90AutoClose), 1);
    Int(s, "WarningIncrement", SETTING_MEMBER(m_bWarningIncrement), 0);
    Int(s, "TimerCheckInterval", SETTING_MEMBER(m_nTimerCheckInterval), 5000);
    Int(s, "KeithleyIntDevice", SETTING_MEMBER(m_bKeithleyIntDevice), 0);
    Int(s, "ExitWindows", SETTING_GLOBAL(g_bExitWindows), 0);
    Int(s, "Windows98FontProblem", SETTING_MEMBER(m_bWindows98FontProblem), 0);
    Int(s, "New Survey start default", SETTING_MEMBER(m_nNewSurveyStartDefault), 1);
    Int(s, "Allow saving slot layout", SETTING_MEMBER(m_bAllowSavingSlotLayout), 0);
    // read as a real, written as its whole part with the integer writer
    Add({[](CAppSettings& a, const CProfileFile& p) {
             double v = 0;
             // Text that does not start with a number leaves the member as it was. "10.7" is used
             // as 10.7 in this session, but saved as 10.
             if (ParseRealPrefix(p.GetString("INFO", "Playback screen interval, ms", "10"), v))
                 a.m_dPlaybackScreenInterval = v;
         },
         [](CAppSettings& a, CProfileFile& p) {
             const double w = std::trunc(a.m_dPlaybackScreenInterval);
             // Limited before the cast, because converting a double beyond the range of int is
             // undefined: 1e12 is written as INT_MAX.
             const int n = w >= INT_MAX ? INT_MAX : (w <= INT_MIN ? INT_MIN : static_cast<int>(w));
             p.WriteInt("INFO", "Playback screen interval, ms", n);
         }});
    Real(s, "M FILTER PARAMETER", SETTING_MEMBER(m_dMFilterParameter), "-1.0", 5);
    Real(s, "SPIKE FILTER PARAMETER", SETTING_MEMBER(m_dSpikeFilterParameter), "1.0", 5);
    Int(s, "DO NOT CONFIGURE T70", SETTING_MEMBER(m_bDoNotConfigureT70), 0);
    Int(s, "STORE T70 CONFIGURATION", SETTING_MEMBER(m_bStoreT70Configuration), 0);
    Real(s, "Multiplier for T64 Calibration", SETTING_MEMBER(m_dT64CalibrationMultiplier), "1.0", 9);
    // 0 is meters and 1 feet, the code the map commands pass to OnUnits and the route dialogs test
    // for.
    Int(s, "SURVEY UNITS", SETTING_MEMBER(m_nSurveyUnits), 0);
    Int(s, "Disable no printer warning", SETTING_MEMBER(m_bDisableNoPrinterWarning), 0);
    // read, but the indicator is always offered
    Add({[](CAppSettings& a, const CProfileFile& p) {
             // The value read is replaced on the next line, so a 0 in the file turns into 1 at the
             // next save unless the member is changed in between.
             a.m_bUseCrossTrackIndicator = p.GetInt("INFO", "USE CROSS TRACK INDICATOR", 0);
             a.m_bUseCrossTrackIndicator = 1;
         },
         [](CAppSettings& a, CProfileFile& p) {
             p.WriteInt("INFO", "USE CROSS TRACK INDICATOR", a.m_bUseCrossTrackIndicator);
         }});
    Int(s, "WARN ON LAYBACK CHANGE", SETTING_MEMBER(m_bWarnOnLaybackChange), 1);
    Int(s, "Check days for old version", SETTING_MEMBER(m_nCheckDaysForOldVersion), 365);
}

void SettingsTableBuilder::Ports()
{
    const char* s = "PORTS";
    Int(s, "KT41Port", SETTING_MEMBER(m_nKT41Port), 1);
    Int(s, "KT41BD", SETTING_MEMBER(m_nKT41BD), 6);
    Int(s, "KT70Port", SETTING_MEMBER(m_nKT70Port), 1);
    Int(s, "KT70BD", SETTING_MEMBER(m_nKT70BD), 6);
    Int(s, "KT27XPort", SETTING_MEMBER(m_nKT27XPort), 1);
    Int(s, "KT27XBD", SETTING_MEMBER(m_nKT27XBD), 6);
    Int(s, "GPSPort", SETTING_MEMBER(m_nGPSPort), 1);
    Int(s, "GPSBD", SETTING_MEMBER(m_nGPSBD), 6);
    Int(s, "GyroPort", SETTING_MEMBER(m_nGyroPort), 1);
    Int(s, "GyroBD", SETTING_MEMBER(m_nGyroBD), 6);
    Int(s, "OrePort", SETTING_MEMBER(m_nOrePort), 1);
    Int(s, "OreBD", SETTING_MEMBER(m_nOreBD), 6);
    Int(s, "CablePort", SETTING_MEMBER(m_nCablePort), 1);
    Int(s, "CableBD", SETTING_MEMBER(m_nCableBD), 6);
    Int(s, "KT76Port", SETTING_MEMBER(m_nKT76Port), 1);
    // The one device in this section with a BD default of 3; the others use 6.
    Int(s, "KT76BD", SETTING_MEMBER(m_nKT76BD), 3);
    Int(s, "Helvo12Port", SETTING_MEMBER(m_nHelvo12Port), 1);
    Int(s, "Helvo12BD", SETTING_MEMBER(m_nHelvo12BD), 6);
    Int(s, "PreConfPort", SETTING_MEMBER(m_nPreConfPort), 1);
    Int(s, "PreConfBD", SETTING_MEMBER(m_nPreConfBD), 6);
    Int(s, "PatternPort", SETTING_MEMBER(m_nPatternPort), 1);
    Int(s, "PatternBD", SETTING_MEMBER(m_nPatternBD), 6);
    Add({[](CAppSettings& a, const CProfileFile& p) {
             // Cuts the value to its first word, so "A.DLL old" becomes "A.DLL", and that short
             // form is what the next save writes. The name is handed to the analog driver code in
             // the same step, which keeps the two alike.
             a.m_szDasDriverName = FirstWord(CutToArray(p.GetString("PORTS", "DAS driver name", "KMB1700.DLL"), 100));
             SetDriverLinxDllName(a.m_szDasDriverName.c_str());
         },
         [](CAppSettings& a, CProfileFile& p) { p.WriteString("PORTS", "DAS driver name", a.m_szDasDriverName); }});
    Int(s, "CHECK GPGGA CHECKSUM", SETTING_MEMBER(m_bCheckGpggaChecksum), 1);
}

void SettingsTableBuilder::FlagFile()
{
    const char* s = "FLAG FILE";
    // The Windows default (root of drive C:) lives in the settings folder here.
    Add({[](CAppSettings& a, const CProfileFile& p) {
             // A missing key and the Windows default in any letter case, such as C:\FLAGS.DAT,
             // both become flags.dat in the settings folder; other paths are taken as written. The
             // writer stores the resolved path, so a later load takes it as it stands.
             std::string v = p.GetString("FLAG FILE", "USER FLAG FILE", WINDOWS_USER_FLAG_FILE);
             a.m_strUserFlagFile = SameTextNoCase(v, WINDOWS_USER_FLAG_FILE) ? DefaultUserFlagFile() : v;
         },
         [](CAppSettings& a, CProfileFile& p) { p.WriteString("FLAG FILE", "USER FLAG FILE", a.m_strUserFlagFile); }});
    Int(s, "USER FLAG COLOR", SETTING_MEMBER(m_crUserFlagColor), 0);
    Int(s, "USER FLAG APPEND MODE", SETTING_MEMBER(m_bUserFlagAppendMode), 0);
    Int(s, "USER FLAG AUTOSAVE MODE", SETTING_MEMBER(m_bUserFlagAutosaveMode), 1);
    Int(s, "PLOT FLAG ID", SETTING_MEMBER(m_bPlotFlagId), 1);
    Int(s, "USER FLAG FORMAT", SETTING_MEMBER(m_nUserFlagFormat), 0);
    Int(s, "ASCII symbol for degree", SETTING_MEMBER(m_nDegreeSymbol), 176);
    // The whole font is one text, read by ParseFlagLabelFont and written by FormatFlagLabelFont. A
    // change to the format has to be made in both, or saved fonts no longer load.
    Add({[](CAppSettings& a, const CProfileFile& p) { a.ApplyFlagFontText(p.GetString("FLAG FILE", "FLAG FONT", "default")); },
         [](CAppSettings& a, CProfileFile& p) { p.WriteString("FLAG FILE", "FLAG FONT", a.GetFlagFontText()); }});
}

void SettingsTableBuilder::DeviceBufferSizes()
{
    const char* s = "DEFAULT DEVICE BUFFER SIZES";
    Int(s, "Default slot duration", SETTING_MEMBER(m_nDefaultSlotDuration), 120);
    Int(s, "QRDMMaxSample", SETTING_MEMBER(m_nQRDMMaxSample), 2000);
    Int(s, "EM61MaxSample", SETTING_MEMBER(m_nEM61MaxSample), 2000);
    Int(s, "AnalogMaxSample", SETTING_MEMBER(m_nAnalogMaxSample), 2000);
    Int(s, "DeviceMaxSample", SETTING_MEMBER(m_nDeviceMaxSample), 2000);
    Int(s, "GPSMaxSample", SETTING_MEMBER(m_nGPSMaxSample), 7200);
    Int(s, "GR800MaxSample", SETTING_MEMBER(m_nGR800MaxSample), 2000);
    Int(s, "GR820MaxSample", SETTING_MEMBER(m_nGR820MaxSample), 2000);
    Int(s, "PPSMaxSample", SETTING_MEMBER(m_nPPSMaxSample), 2000);
    Int(s, "T41MaxSample", SETTING_MEMBER(m_nT41MaxSample), 2000);
    Int(s, "T70MaxSample", SETTING_MEMBER(m_nT70MaxSample), 18000);
    Int(s, "T27XMaxSample", SETTING_MEMBER(m_nT27XMaxSample), 18000);
    Int(s, "TriggerMaxSample", SETTING_MEMBER(m_nTriggerMaxSample), 2000);
}

void SettingsTableBuilder::CommDrvPortMapping()
{
    Add({[](CAppSettings& a, const CProfileFile& p) {
             // The count decides how many port keys are looked up, so keys beyond it are ignored.
             // Zero or a negative number reads none.
             int total = p.GetInt("COMM/DRV PORT MAPPING", "Total ports", 0);
             // a hand-edited count must not hold up the start: no more lines than ports
             if (total > MAX_COM_NUMBER) {
                 Trace("COMM/DRV PORT MAPPING: \"Total ports\" %d cut to %d\n", total, MAX_COM_NUMBER);
                 total = MAX_COM_NUMBER;
             }
             // Keys in the file count from 1, so a total of 2 reads port1 and port2. A missing key
             // hands an empty text to ParsePortText.
             for (int i = 1; i <= total; ++i)
                 a.m_commDrv.ParsePortText(p.GetString("COMM/DRV PORT MAPPING", "port" + std::to_string(i), ""));
         },
         [](CAppSettings& a, CProfileFile& p) {
             const int count = a.m_commDrv.GetPortCount();
             p.WriteInt("COMM/DRV PORT MAPPING", "Total ports", count);
             std::string line;
             // GetPortText counts from 0 and the keys from 1: entry 0 goes to port1. An entry
             // without text writes no line, but keeps its number and stays in the total, so those
             // behind it do not move up.
             for (int n = 0; n < count; ++n)
                 if (a.m_commDrv.GetPortText(n, line))
                     p.WriteString("COMM/DRV PORT MAPPING", "port" + std::to_string(n + 1), line);
         }});
    // the degree character, the flag string interface and the user flags file
    Action([](CAppSettings& a, const CProfileFile&) { a.OnUserFlagSettingsRead(); });
}

void SettingsTableBuilder::TowDepthToCalibration()
{
    const char* s = "Tow depth parameters";
    Real(s, "Cable Length", SETTING_MEMBER(m_dCableLength), "100.0", 6);
    Int(s, "Mag model", SETTING_MEMBER(m_nMagModel), 0);
    Int(s, "Tow depth units", SETTING_MEMBER(m_nTowDepthUnits), 0);
    Real(s, "Tow speed", SETTING_MEMBER(m_dTowSpeed), "5.0", 6);
    Real(s, "Additional weight", SETTING_MEMBER(m_dAdditionalWeight), "0.0", 6);
    Int(s, "Cable type", SETTING_MEMBER(m_nCableType), 0);

    Int("How to re-interpolate layback", "Use line by line layback", SETTING_MEMBER(m_bUseLineByLineLayback), 1);

    s = "Default for dbl click";
    Int(s, "Default dblclick action", SETTING_MEMBER(m_nDefaultDblclickAction), 1);
    Int(s, "Allow multiple copies to run", SETTING_MEMBER(m_bAllowMultipleCopies), 0);
    Int(s, "Number of history files", SETTING_MEMBER(m_nHistoryFiles), 1);
    Int(s, "Varnok priority", SETTING_MEMBER(m_nVarnokPriority), 0);
    Int(s, "Disable MOB", SETTING_MEMBER(m_bDisableMOB), 0);

    for (int sensor = 0; sensor < T7X_SENSORS; ++sensor)
        for (int channel = 0; channel < T7X_CHANNELS; ++channel) {
            // The key carries both indexes: CALIBRATION_1_2 is m_T7xCalibration[1][2], the
            // altitude entry of the second magnetometer.
            const std::string key = "CALIBRATION_" + std::to_string(sensor) + "_" + std::to_string(channel);
            // Captured by value, because the loop variables and the key are gone by the time a
            // load or a save runs the entry.
            Add({[=](CAppSettings& a, const CProfileFile& p) {
                     T7xCalibrationEntry& e = a.m_T7xCalibration[sensor][channel];
                     // A missing key gives a layback flag of 0, scale 1 and bias 0. The && chain
                     // stops at the first part that does not parse, and the fields after that part
                     // are not touched.
                     CTextScanner sc(p.GetString("T7x calibration", key, "0 0 1 0"));
                     (void)(sc.Int(e.nUseForLayback) && sc.Int(e.nField2) && sc.Float(e.fScale) && sc.Float(e.fBias));
                 },
                 [=](CAppSettings& a, CProfileFile& p) {
                     const T7xCalibrationEntry& e = a.m_T7xCalibration[sensor][channel];
                     // Written in the order the reader expects: flag, nField2, scale, bias. Change
                     // both sides together, or stored calibrations are misread.
                     p.WriteString("T7x calibration", key,
                                   std::to_string(e.nUseForLayback) + " " + std::to_string(e.nField2) + " "
                                       + FormatGeneral(e.fScale) + " " + FormatGeneral(e.fBias));
                 }});
        }
    Action([](CAppSettings& a, const CProfileFile&) { a.ApplyT7xCalibrationToWizard(); });
}

void SettingsTableBuilder::Interpolator()
{
    Real("Interpolator", "Interpolator start distance", SETTING_MEMBER(m_dInterpolatorStartDistance), "10.0", 2);
}

void SettingsTableBuilder::GdalEm62UpdateCheck()
{
    // The Keep entries name no default; a start value belongs with the member, as the constructor
    // sets it for the FTP site. The key text must stay as spelled, since stored files are searched
    // for it.
    IntKeep("Use dynamic interface to GDAL library", "Use GADL", SETTING_MEMBER(m_bUseGdal));
    IntKeep("EM62 MII device type", "Device type", SETTING_MEMBER(m_nEM62DeviceType));

    const char* s = "Update check data";
    IntKeep(s, "Version check type", SETTING_MEMBER(m_nVersionCheckType));
    TextKeep(s, "FTP site", SETTING_MEMBER(m_strFtpSite));
    TextKeep(s, "Beta info file name", SETTING_MEMBER(m_strBetaInfoFileName));
    TextKeep(s, "Released info file name", SETTING_MEMBER(m_strReleasedInfoFileName));
    // One body serves both dates, the beta one first. Each entry captures its own beta and key.
    for (int beta = 1; beta >= 0; --beta) {
        const char* key = beta ? "Date of latest beta on FTP" : "Date of latest released on FTP";
        Add({[=](CAppSettings& a, const CProfileFile& p) {
                 // An atomic cannot be copied, so the entry picks the member by reference; the
                 // writer takes its value with load().
                 std::atomic<double>& t = beta ? a.m_tLatestBetaDate : a.m_tLatestReleasedDate;
                 // The file keeps the date alone and the time is set to midnight here, so a time
                 // of day in the member does not survive a save and a load.
                 t = DateTextToSeconds(p.GetString("Update check data", key, "01/01/98"), "00:00:00.000", 1);
             },
             [=](CAppSettings& a, CProfileFile& p) {
                 std::string date;
                 SecondsToDateText(beta ? a.m_tLatestBetaDate.load() : a.m_tLatestReleasedDate.load(), &date, nullptr, 1);
                 p.WriteString("Update check data", key, date);
             }});
    }
}

void SettingsTableBuilder::DisplayRefreshRate()
{
    IntKeep("Display refresh rate", "Maximum display refresh rate", SETTING_MEMBER(m_nMaxDisplayRefreshRate));
    IntKeep("Display refresh rate", "Maximum INTERPOLATOR refresh rate", SETTING_MEMBER(m_nMaxInterpolatorRefreshRate));
}

void SettingsTableBuilder::StartUpParameters()
{
    // These entries just fill the members and start nothing, so code that acts on them has to run
    // after LoadSettings.
    const char* s = "START UP PARAMETERS";
    TextKeep(s, "START UP SHORT CUT", SETTING_MEMBER(m_strStartUpShortCut));
    IntKeep(s, "TYPE", SETTING_MEMBER(m_nStartUpType));
    IntKeep(s, "AUTOCLOSE", SETTING_MEMBER(m_bStartUpAutoClose));
    IntKeep(s, "AUTOLOGGING", SETTING_MEMBER(m_bStartUpAutoLogging));
    IntKeep(s, "AUTOSTARTSURVEY", SETTING_MEMBER(m_bStartUpAutoStartSurvey));
}
