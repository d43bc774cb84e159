#pragma once
// The position interpolator device of a survey.
#include "devices/DeviceRecord.h"
#include "display/DisplayArray.h"
#include "output/chartprinter/Printer.h"
#include "platform/Sync.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class CArchive;
class CDeviceArray;
class CEarlierRun;
class CDevice;
class CDeviceClient;
class CAlarm;
class CCollect;
class CDeviceInterfaceBase;
struct PrintSlotDesc;

class CInterpolator
{
public:
    static constexpr int RECORD_VERSION = 9;
    static constexpr int SENSORS = 16;
    static constexpr int CHANNELS = 8;
    static constexpr int POS_CAPACITY = 100;

    // One column of the external output.
    struct OutField
    {
        unsigned field = 0;
        std::string name;
        unsigned decimals = 0;
        unsigned format = 0;
    };
    struct PosPoint
    {
        int type = 0;
        float azimuth = 0;
        float distance = 0;
    };

    CInterpolator();
    virtual ~CInterpolator();
    CInterpolator(const CInterpolator&) = delete;
    CInterpolator& operator=(const CInterpolator&) = delete;
    // The survey: set on the UI thread (again when the survey's setup runs while
    // the engine works), read by the engine thread's questions below: atomic.
    void SetOwner(CDeviceArray* owner) { m_owner.store(owner); }
    CDeviceArray* GetOwner() const { return m_owner.load(); }
    // UI thread. 0 without an owner; 1 when not in use (a running engine is
    // removed); else 1 when the engine started.
    virtual int Start();
    // UI thread; stops and destroys the engine. 0 without an owner.
    virtual int Remove();
    // Tow-point offset plus cable out, and the offset alone (metres). The
    // re-interpolation run sets them from its worker thread: atomic.
    virtual double GetTotalLayback() const { return m_dTotalLayback.load(); }
    double GetTowPointOffset() const { return m_dTowPointOffset.load(); }
    void SetLayback(double total, double towPointOffset)
    {
        m_dTotalLayback = total;
        m_dTowPointOffset = towPointOffset;
    }
    // UI thread. StartLogging: 1 when a log file went to the engine, 0 without
    // one; StopLogging: 1, 0 without an engine. The engine owns the file it was
    // given and closes it once the stopped line's rows have come and no pass
    // writes it any more (Collect.h).
    virtual int StartLogging();
    virtual int StopLogging();
    virtual void ResetEngine();
    virtual void SetLengthFactor(float factor);
    // Stream 5: a new cable out and tow-point offset for the running engine.
    virtual void AddLaybackRecord(double cableOut, double towPointOffset);
    virtual int GetMagnetometerSensorCount() const;
    // "%.2lf Mb" above 1048575 bytes, else "%.2lf Kb".
    static std::string FormatLogSize(long long bytes);
    // The engine (null while stopped). UI thread, or under GetLock().
    CCollect* GetEngine() const { return m_engine.get(); }
    // Creates the positions' print interface (live, or from the log file in
    // playback) and hands it to the printing library. UI thread.
    void RegisterPrintInterface(int targets);
    CDeviceInterfaceBase* GetPrintInterface() const { return m_printInterface; }
    // The towed point's track as a slot of the automatic print layout: 2 when
    // filled, else 0 (the caller frees the record then).
    int FillPositionPrintSlot(PrintSlotDesc* slot);
    // The sheet "Interpolator params": the result of Start after a confirmed change
    // (in playback the re-interpolation's), 0 when cancelled or refused. UI thread.
    virtual int Configure();
    // The "Interpolator Wizard" while the engine runs: 1 after a confirmed wizard.
    virtual int RunWizard();
    // In playback: asks how to re-interpolate and where the old log file goes, then
    // sets the survey's re-interpolation flag. 0 when cancelled; newName stays empty
    // when there is no old file.
    int ChooseReinterpolation(std::string& newName, std::string& oldName);
    // Moves the old log away and lets the playback run every line into a new one:
    // the result of Start, 0 when the old file could not be moved.
    int HandOverReinterpolation(const std::string& newName, const std::string& oldName);
    // Derives the layback geometry from the wizard's distances (metres): A GPS-winch,
    // B cable, C rear sensor, C1/C2 the transverse sensors, D GPS starboard offset;
    // geometry 1 longitudinal, 0 transverse, else one sensor. The two pointers are unused.
    // keepOutputs 0 also resets the calibration tables and every output. Result of Start
    // when in use, else 0.
    int ApplyWizardSettings(int inUse, double centralMeridian, double a, double b, double c, double c1, double c2,
                            double d, int geometry, void* unused1, void* unused2, int reverse, int keepOutputs);
    // "Configure interpolator output": 1 when the changes were taken.
    virtual int ConfigureOutput();
    // The collection engine's answers; 0 while no engine runs.
    virtual int IsEngineRunning() const { return m_engine ? 1 : 0; }
    // 1 while the running engine refuses every fix for a wrong central meridian.
    int IsEngineWrongCentralMeridian() const;
    virtual int GetPositionAtTime(double time, double* a, double* b, double* c, double* d, int kind);
    // The towed point at a flag's time, longitude first: in playback from the
    // history of the rows played, else as GetPositionAtTime kind 1. 1 when found.
    virtual int GetFishPositionAtTime(double time, double* lon, double* lat);
    // The gradient pair's position: longitude first, as the map takes it.
    virtual int GetSensorPositionAtTime(double time, double* lon, double* lat, double* c, double* d);
    virtual long long GetOutputSize() const;
    virtual int SetMasterClockActive(int active);
    // The running engine's magnetometer-part flag.
    virtual int HasMagnetometerPart() const;
    // 1 while a network client is connected to the engine's output.
    virtual int HasNetworkClient() const;
    // The recorded file of the interpolator: survey base, its name and alias.
    std::string DataFileNameFor(const std::string& surveyBase) const
    {
        return surveyBase + "." + m_device.name + "." + m_device.alias;
    }
    virtual void SetDataFileName(const char* surveyBase) { m_dataFileName = DataFileNameFor(surveyBase ? surveyBase : ""); }
    const std::string& GetDataFileName() const { return m_dataFileName; }
    // The mailbox the running engine reads in playback; 0 without one.
    virtual int GetEngineMailbox() const;

    // --- What the collection engine asks of its device. The engine thread calls
    // these under the engine mutex, except the alarm lines (after releasing it)
    // and the central meridian calls (on the feeding threads, while the UI thread
    // may save the survey: the meridian is atomic).
    virtual double GetCentralMeridian() const { return m_dCentralMeridian; }
    virtual void SetCentralMeridian(double meridian) { m_dCentralMeridian = meridian; }
    virtual void SetSuggestedCentralMeridian(double meridian) { m_dSuggestedCm = meridian; }
    double GetSuggestedCentralMeridian() const { return m_dSuggestedCm.load(); }
    // Seconds after which a row counts as backlog; 0 for none.
    virtual int GetAutoResetSec() const { return m_iAutoResetSec; }
    // Alarm window: shown with the three lines, hidden when line 1 is empty.
    virtual void ShowAlarmLines(const std::string& l1, const std::string& l2, const std::string& l3);
    // The log file's path; the engine reopens it after moving the finished hour away.
    virtual std::string GetLogFileName() const
    {
        std::lock_guard lock(m_logNameLock);
        return m_sLogFileName;
    }
    // The engine replaced the open log file (hourly files); null when it has none.
    // The file is the engine's: only whether there is one counts here.
    // These three come from the thread holding the engine (Collect.h), in the order
    // of its changes; they touch only m_iLogFileSize (atomic) and m_szSizeText,
    // which Start also writes before logging gives the engine a file.
    virtual void OnLogFileReplaced(std::FILE* file);
    // The engine closed the log file it let go of; length in bytes.
    virtual void OnLogFileClosed(long long length);
    // The log size (size at open plus the bytes written since) as text.
    virtual void ReportLogFileSize(long long bytes);
    // Hours per output file (1, 2, 3, 4, 8, 12, 24) of the owner survey's incremental
    // logging; -1 while it is off or without an owner. The UI thread changes the
    // survey's choice while the engine runs: the survey keeps it atomic.
    virtual int GetIncrementalLogHours() const;
    // The owner survey's decision on the records an earlier run left (its
    // files close together or not at all); null without an owner.
    virtual CEarlierRun* GetEarlierRun() const;
    // The survey's line number (in playback the played line's).
    virtual int GetLineNumber() const;
    // The logged line a time lies in (ms since 1970, the clock of the recorded
    // lines' stamps): 1 and its number, 0 when it lies in none.
    virtual int GetLoggedLineAt(double timeMs, int& line) const;
    // When (that clock) the survey's newest logged line stopped: infinity while
    // it is started, 0 when none was logged.
    virtual double GetLastLineStop() const;
    // When (that clock) a period end of incremental logging last moved the logged
    // line on; 0 for never.
    virtual double GetLinePeriodEndTime() const;
    // 1 and the active route's name, else 0.
    virtual int GetRouteName(std::string& name) const
    {
        name = "NO_PLANNED_ROUTE";
        return 0;
    }
    virtual std::string FormatEventMarks() const { return {}; }
    virtual int GetFieldNameCount() const;
    // Engine thread: the column names of the record header (blank-separated).
    virtual void CollectFieldNames(const std::string& header);
    // Engine thread: 1 with the external output text of a row (empty when
    // none is due), 0 when the settings are busy.
    virtual int FormatInterpolatorOutput(const std::string& row, std::string& text);
    // flag 1: the row came with a warning; -1: a good row.
    virtual void ReportToRecorder(double absoluteMs, int flag);
    // Engine thread: fixed holds the row's antenna and layback point (x, y,
    // x, y). The engine hands them over, since m_engine itself is reset by
    // the UI thread while the engine's last pass may still be writing.
    virtual void PushPrintPositions(int index, const double fixed[4], const std::vector<double>& points,
                                    const std::vector<double>& targets, unsigned int time);
    // Version 9 when written; versions 1 to 9 load.
    void Serialize(CArchive& ar);

    DeviceRecordFields m_device;
    CDisplayArray m_displays;
    CPrinter m_printerLayout;

    std::atomic<double> m_dTotalLayback{0};
    std::atomic<double> m_dTowPointOffset{0};
    int m_bEnabled = 0;
    double m_dCableLayback = 0;
    int m_iSpareFlag = 1;
    int m_iLaybackChannel[SENSORS][CHANNELS] = {};
    float m_fCoefB[SENSORS][CHANNELS] = {};
    float m_fCoefC[SENSORS][CHANNELS] = {};
    float m_fScale[SENSORS][CHANNELS];
    float m_fBias[SENSORS][CHANNELS] = {};
    int m_iTrkFilterSize = 1;
    int m_bTrkMedian = 0;
    int m_bTrkEnabled = 0;
    int m_iTrkTargets = 0;
    float m_fHydrophoneX = 0;
    float m_fHydrophoneY = 0;
    int m_bTrkGyro = 0;
    std::vector<PosPoint> m_posPoints;
    std::atomic<double> m_dCentralMeridian{0};
    int m_iEllipsoid = 0;
    double m_dFalseEasting = 0;
    double m_dFalseNorthing = 0;
    double m_dScaleFactor = 0.9996;
    double m_dUserSemiMajor = 6378137.0;
    double m_dUserInvFlattening = 298.257223563;
    int m_bInternalUtm = 1;
    int m_bGeographic = 0;
    int m_iNetPort = 44965;
    int m_bNetEnabled = 0;
    std::string m_szLogName = "log.dat"; // a 200-byte field in the record
    int m_iSerialPort = 2;
    int m_iSerialBaudIndex = 9;
    int m_iSerialBaud = 38400;
    int m_bSerialOut = 0;
    double m_dTowPointX = 0;
    double m_dTowPointY = 0;
    int m_bUseTowPoint = 0;
    std::string m_sTrkTargetList;
    std::vector<std::string> m_saSpare;
    double m_dGradSeparation = 1.0;
    double m_dGradLag = 1.0;
    int m_bGradient = 1;
    int m_iGradSensor1 = 1;
    int m_iGradSensor2 = 2;
    std::vector<OutField> m_outFields;
    int m_bOutNames = 0;
    int m_iOutMode = 0;
    std::string m_sOutPrefix;
    std::string m_sOutPostfix;
    int m_iOutSeparator = 0;
    int m_bOutChecksum = 0;
    int m_iOutDecimation = 1;
    int m_bGga = 0;
    std::string m_sGgaTalker = "ML";
    int m_iGgaLatField = -1;
    int m_iGgaLonField = -1;
    int m_iNetMode = 0;
    std::string m_sNetHost = "localhost";
    int m_iAutoResetSec = 10;
    int m_bNoResetWhileLogging = 1;
    double m_dGpsTowDistance = 0;
    // The output file's size when last closed or found: set by the UI thread and
    // the engine's, read by the engine's size report.
    std::atomic<int> m_iLogFileSize{0};
    // The output file: set by StartLogging on the UI thread, read by the
    // engine's hourly rotation.
    mutable std::mutex m_logNameLock;
    std::string m_sLogFileName;
    // UI thread: the file last handed to the engine, null while not logging. The
    // engine owns it (and may replace it by the next hour's): never written or
    // closed here.
    std::FILE* m_pLogFile = nullptr;
    std::string m_szSizeText;
    std::atomic<double> m_dSuggestedCm{999999.0};
    // Read by the engine thread under m_hOutMutex; changed on the UI thread under it.
    std::vector<std::string> m_saFieldNames;
    std::vector<std::string> m_saOutFormatText;
    int m_iQcColumn = -1;
    int m_iHeightColumn = -1;
    int m_iOutCounter = 0;
    mutable CTimedMutex m_hOutMutex;
    // The output formats' printf texts, made from the decimals.
    void RebuildOutFormatText();
    // Feeds one sample of a device into the collection engine; the caller
    // holds GetLock(). Nothing while no engine runs.
    virtual void CollectSample(CDevice* device, CDeviceClient* client, double timeMs, int count,
                               const double* values);
    // The positions (up to five pairs, the first unused value -99999999), the
    // time text and the geographic flag of the engine's last output row; 1
    // when there is one.
    virtual int GetLastOutputPositions(double* positions, std::string& timeText, int& geographic);
    // Guards every feed into the collection engine (the processing threads).
    CCriticalSection& GetLock() { return m_lock; }

private:
    void SerializeSettings(CArchive& ar, int version);
    // Writes the GGA sentence of the row's fields; under m_hOutMutex.
    void BuildGgaSentence(const std::vector<std::string_view>& fields, std::string& out) const;
    void DropPrintInterface();

    std::unique_ptr<CCollect> m_engine;
    std::unique_ptr<CAlarm> m_alarm;
    CDeviceInterfaceBase* m_printInterface = nullptr;

    std::atomic<CDeviceArray*> m_owner{nullptr};
    CCriticalSection m_lock;
    std::string m_dataFileName;
};
