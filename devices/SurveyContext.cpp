/*
 * Gives code that holds no pointer to the open survey access to its state, devices, interpolator
 * and GPS track, and to the settings of the current context. Two process-wide atomic pointers
 * carry this: the context, which falls back to a default object, and the open survey, which is
 * null until SetOpenSurvey is called. The survey functions load the pointer once into a local,
 * test it and return a neutral value when it is null. Settings are fetched from the context at the
 * time of each call, so nothing here caches them.
 */
#include "SurveyContext.h"

#include "devices/GpsFix.h"
#include "devices/GpsTrackStore.h"
#include "display/DisplayArray.h"
#include "platform/Units.h"

#include "devices/links/CommDrvService.h"
#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/Sample.h"
#include "devices/recording/ServiceLog.h"
#include "devices/UserFlagsRecord.h"
#include "instruments/gps/Gps.h"
#include "platform/Paths.h"
#include "platform/ui/UiSeams.h"

#include <atomic>
#include <cmath>

namespace {
CSurveyContext g_defaultContext;
// Not null in use: it starts at the default context, and SetSurveyContext(nullptr) returns to that
// one. GetSurveyContext relies on this and dereferences without a test.
std::atomic<CSurveyContext*> g_context{&g_defaultContext};
std::atomic<CDeviceArray*> g_openSurvey{nullptr};
std::atomic<int> g_autoCentralMeridian{0};

constexpr char CABLE_LAYBACK[] = "[Cable layback]";

// Stops at the first device that satisfies pred. Empty slots in the device list are skipped, so
// pred can take a reference; without an open survey the answer is 0.
template <typename Pred>
int AnyDevice(Pred pred)
{
    CDeviceArray* s = GetOpenSurvey();
    if (!s)
        return 0;
    for (CDevice* d : s->m_devices)
        if (d && pred(*d))
            return 1;
    return 0;
}

int MaxSample(MaxSampleKind kind) { return GetSurveyContext().GetSettings().maxSample[kind]; }
} // namespace

int CSurveyContext::AskPortTaken(const std::string& message, const std::string& question, int& dontAskAgain)
{
    return AskPortTakenDialog(message, question, dontAskAgain);
}

// Overwrites the whole record with its default values, so nothing the caller had put in it
// remains.
void CSurveyContext::GetUserFlags(UserFlagsRecord& record) const { record = UserFlagsRecord{}; }

int CSurveyContext::IsCommDrvReady() const
{
    const CCommDrvService* service = GetCommDrvService();
    return service && service->IsInitialised() ? 1 : 0;
}

// The pointer is stored, not owned: a context passed in must stay alive until another one, or
// null, replaces it.
void SetSurveyContext(CSurveyContext* context) { g_context = context ? context : &g_defaultContext; }
CSurveyContext& GetSurveyContext() { return *g_context.load(); }

CDeviceArray* GetOpenSurvey() { return g_openSurvey.load(); }
// Only swaps the pointer: the previous survey is not deleted, and null makes the functions here
// answer as if no survey were open.
void SetOpenSurvey(CDeviceArray* survey) { g_openSurvey.store(survey); }

int IsPlaybackMode()
{
    CDeviceArray* s = GetOpenSurvey();
    return s ? s->m_playback.load() : 0;
}

int IsSurveyLogging()
{
    CDeviceArray* s = GetOpenSurvey();
    return s ? s->IsLogging() : 0;
}

int IsReinterpolating()
{
    CDeviceArray* s = GetOpenSurvey();
    return s ? s->m_reinterpolating.load() : 0;
}

int GetSurveyFileVersion()
{
    CDeviceArray* s = GetOpenSurvey();
    // No open survey gives -1 here, not the 0 that the neighbouring functions return.
    return s ? s->m_formatVersion : -1;
}

double GetCurrentHeading()
{
    CDeviceArray* s = GetOpenSurvey();
    // The two separate headings are received and dropped; only the combined return value is passed
    // on. The 0.0 given without a survey is also a valid heading, so a caller that must tell them
    // apart has to check GetOpenSurvey.
    double gps = 0, gyro = 0;
    return s ? s->GetGpsAndGyroHeading(&gps, &gyro) : 0.0;
}

double GetTotalLayback()
{
    CDeviceArray* s = GetOpenSurvey();
    return s ? s->m_interpolator.GetTotalLayback() : 0.0;
}

// Kept apart from the survey object, so the value stays when another survey is opened.
int GetAutoCentralMeridian() { return g_autoCentralMeridian; }
void SetAutoCentralMeridian(int value) { g_autoCentralMeridian = value; }

int GetPlayBackRequest() { return GetSurveyContext().GetPlayBackRequest(); }

int IsProgressCancelled() { return GetSurveyContext().IsProgressCancelled(); }
int GetNewSurveyChoice() { return GetSurveyContext().GetSettings().newSurveyChoice; }

int HasCableDevice()
{
    // Matched by class name, which spares this file the cable device's header.
    return AnyDevice([](const CDevice& d) { return IsOfClassNamed(d, "CCableDevice"); });
}

int HasGpsDevice()
{
    // Asks the device's own IsGpsDevice, whereas the position functions below look for the CGps
    // type; a 1 here does not promise a position there.
    return AnyDevice([](const CDevice& d) { return d.IsGpsDevice(); });
}

int HasEventMarkDevice()
{
    return AnyDevice([](const CDevice& d) { return d.IsEventMarkDevice(); });
}

void SetSurveyDisplayRate(double x)
{
    // The survey receives the reciprocal: x = 4 is passed on as 0.25. x must not be 0.
    if (CDeviceArray* s = GetOpenSurvey())
        s->SetDisplayRate(1.0 / x);
}

int SetGpsDisplayModeAll()
{
    CDeviceArray* s = GetOpenSurvey();
    return s ? s->SetGpsDisplayMode() : 0;
}

int StopChartPrinterIfRunning()
{
    CDeviceArray* s = GetOpenSurvey();
    // The result is 1 only when this call stopped a printer; no survey and an idle printer both
    // give 0.
    if (!s || !s->GetChartPrinterState())
        return 0;
    s->StopChartPrinter();
    return 1;
}

int StartChartPrinterIfIdle()
{
    CDeviceArray* s = GetOpenSurvey();
    if (!s || s->GetChartPrinterState())
        return 0;
    return s->SetupChartPrinter();
}

namespace {
// Gate for the interpolator functions below. It gives null both without a survey and while the
// engine is not running; they then return 0 and leave the caller's output variables untouched.
CInterpolator* RunningEngine()
{
    CDeviceArray* s = GetOpenSurvey();
    return s && s->m_interpolator.IsEngineRunning() ? &s->m_interpolator : nullptr;
}
} // namespace

int IsInterpolatorRunning() { return RunningEngine() ? 1 : 0; }

int GetInterpolatedPosition(double time, double* a, double* b, double* c, double* d, int kind)
{
    CInterpolator* e = RunningEngine();
    return e ? e->GetPositionAtTime(time, a, b, c, d, kind) : 0;
}

int GetInterpolatedFishPosition(double time, double* lon, double* lat)
{
    CInterpolator* e = RunningEngine();
    return e ? e->GetFishPositionAtTime(time, lon, lat) : 0;
}

int GetInterpolatedSensorPosition(double time, double* lon, double* lat, double* c, double* d)
{
    CInterpolator* e = RunningEngine();
    return e ? e->GetSensorPositionAtTime(time, lon, lat, c, d) : 0;
}

long long GetInterpolatorOutputSize()
{
    CInterpolator* e = RunningEngine();
    return e ? e->GetOutputSize() : 0;
}

int SetInterpolatorMasterClockActive(int active)
{
    CInterpolator* e = RunningEngine();
    return e ? e->SetMasterClockActive(active) : 0;
}

void PublishCableLayback(double meters)
{
    CDeviceArray* s = GetOpenSurvey();
    if (!s)
        return;
    // The stored value is in survey units, where 1 means feet: 10 m is stored as about 32.8 under
    // that setting and as 10 otherwise.
    const double v = GetSurveyContext().GetSettings().surveyUnits == 1 ? meters * FEET_PER_METRE : meters;
    s->m_currentValues.SetValues({CABLE_LAYBACK}, &v, 1);
}

// Call this before the surveyUnits setting is changed. The old unit is taken from the settings, so
// after the change both would be equal and the value would stay unconverted.
void ConvertCableLayback(int newUnits)
{
    CDeviceArray* s = GetOpenSurvey();
    const int units = GetSurveyContext().GetSettings().surveyUnits;
    if (!s || newUnits == units)
        return;
    double v = 0;
    if (s->m_currentValues.GetValue(CABLE_LAYBACK, v) != 0)
        return;
    // The units are known to differ here, so newUnits alone gives the direction: 1 turns metres
    // into feet, otherwise feet become metres, such as 100 into about 30.48.
    v = newUnits == 1 ? v * FEET_PER_METRE : v / FEET_PER_METRE;
    s->m_currentValues.SetValues({CABLE_LAYBACK}, &v, 1);
}

// Keeps only the file name of path and places it in the survey's folder; the directories in path
// are dropped. A survey without a folder of its own uses that of the current survey path, and when
// neither is known the result is empty.
std::string MakeSurveyRelativePath(const std::string& path)
{
    CDeviceArray* s = GetOpenSurvey();
    if (!s)
        return {};
    std::string folder = s->m_surveyFolder;
    if (folder.empty()) {
        const std::string survey = GetSurveyContext().GetCurrentSurveyPath();
        if (survey.empty())
            return {};
        folder = FolderOf(survey);
    }
    return JoinPath(folder, FileNameOf(path));
}

void AppendSurveyInfoLine(const std::string& text, int flag)
{
    CDeviceArray* s = GetOpenSurvey();
    // The line is dropped without notice when there is no survey, no log object or logging to it
    // is switched off.
    if (s && s->m_serviceLog && s->m_serviceLogEnabled)
        s->m_serviceLog->Append(text, flag);
}

int GetQrdmMaxSample() { return MaxSample(MAXSAMPLE_QRDM); }
int GetEm61MaxSample() { return MaxSample(MAXSAMPLE_EM61); }
int GetAnalogMaxSample() { return MaxSample(MAXSAMPLE_ANALOG); }
int GetDeviceMaxSample() { return MaxSample(MAXSAMPLE_DEVICE); }
int GetGpsMaxSample() { return MaxSample(MAXSAMPLE_GPS); }
int GetGr800MaxSample() { return MaxSample(MAXSAMPLE_GR800); }
int GetGr820MaxSample() { return MaxSample(MAXSAMPLE_GR820); }
int GetPpsMaxSample() { return MaxSample(MAXSAMPLE_PPS); }
int GetT41MaxSample() { return MaxSample(MAXSAMPLE_T41); }
int GetT70MaxSample() { return MaxSample(MAXSAMPLE_T70); }
int GetTriggerMaxSample() { return MaxSample(MAXSAMPLE_TRIGGER); }
int GetDefaultSlotDuration() { return GetSurveyContext().GetSettings().defaultSlotDuration; }

int GetMaxRefreshRate(int which)
{
    if (IsPlaybackMode())
        return -1;
    const SurveySettings s = GetSurveyContext().GetSettings();
    static constexpr int intervals[] = {5, 10, 20, 40, 100, 1000};
    const int choice = which == 0 ? s.maxDisplayRefreshRate : s.maxInterpolatorRefreshRate;
    // The setting is a choice from 1 to 6, not an interval: 3 gives intervals[2], which is 20,
    // while 0 or 7 gives -1. Playback gives -1 whatever the setting.
    return choice >= 1 && choice <= 6 ? intervals[choice - 1] : -1;
}

namespace {
// The first display of the survey's first GPS device: the plotted track.
CDisplay* GpsTrackDisplay()
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return nullptr;
    for (CDevice* d : survey->m_devices)
        if (auto* gps = dynamic_cast<CGps*>(d))
            return gps->GetDisplays().GetDisplay(0);
    return nullptr;
}
} // namespace

CSampleRing* GetGpsTrackStore()
{
    CDisplay* display = GpsTrackDisplay();
    return display ? display->GetRing() : nullptr;
}

// Belongs to the same display as the ring from GetGpsTrackStore. Each call searches afresh, so the
// two match only while the first GPS device and its display stay the same.
CTimedMutex* GetGpsTrackLock()
{
    CDisplay* display = GpsTrackDisplay();
    return display ? display->GetDisplayMutex() : nullptr;
}

bool GpsTrackEndsWithoutFix(CSampleRing* track)
{
    int index = -1;
    const SampleRecord* newest = track ? track->GetLatest(index) : nullptr;
    // Index 2 exists only with more than two values per sample. Truncation makes 0.4 count as 0,
    // but not 1.0; a null or empty track gives false.
    return newest && track->GetValuesPerSample() > 2 && std::trunc(newest->values[2]) == 0;
}

int GetGpsFixAge(double* ageMs)
{
    double t = 0;
    // Without a position *ageMs is left untouched. A null ageMs is allowed and turns the call into
    // a plain test for a fix.
    if (!GetGpsPosition(nullptr, nullptr, &t))
        return 0;
    if (ageMs)
        *ageMs = GpsFixAgeMs(t);
    return 1;
}

int IsGpsPositionSentence(const char* text)
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey || !text)
        return 0;
    for (CDevice* d : survey->m_devices)
        if (auto* gps = dynamic_cast<CGps*>(d))
            return gps->IsPositionSentence(text);
    return 0;
}

int GetGpsPosition(double* lon, double* lat, double* timeMs, double* utcSeconds)
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return 0;
    for (CDevice* d : survey->m_devices)
        if (auto* gps = dynamic_cast<CGps*>(d))
            return gps->GetLastFix(lon, lat, timeMs, utcSeconds);
    return 0;
}
