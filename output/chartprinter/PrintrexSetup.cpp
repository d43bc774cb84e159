// The chart printer's settings dialog and the playback clock.
#include "Printrex.h"

#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"

namespace {

// Guards both callbacks below; it is held only while one is copied or replaced, never while one
// runs.
std::mutex g_seamLock;
PrintrexDialogRunner g_dialog;
PlaybackClockSource g_clock;

// Returns a copy, so the callbacks run without the lock and may themselves call the setters
// without a deadlock.
PlaybackClockSource Clock()
{
    std::lock_guard lock(g_seamLock);
    return g_clock;
}

} // namespace

void SetPrintrexDialogRunner(PrintrexDialogRunner runner)
{
    std::lock_guard lock(g_seamLock);
    g_dialog = std::move(runner);
}

void SetPlaybackClockSource(PlaybackClockSource source)
{
    std::lock_guard lock(g_seamLock);
    g_clock = std::move(source);
}

int PlaybackPositionTime(std::string& timeText, std::string& dateText, double& seconds)
{
    const PlaybackClockSource clock = Clock();
    // A clock without a position callback gives 0, just like a callback that fails.
    return clock.positionTime && clock.positionTime(timeText, dateText, seconds) ? 1 : 0;
}

int CPrintrex::Configure()
{
    PrintrexDialogRunner runner;
    {
        std::lock_guard lock(g_seamLock);
        runner = g_dialog;
    }
    if (!runner)
        return 0;
    CDeviceArray* survey = GetOpenSurvey();
    PrintrexCfgValues v;
    v.interpolator = survey && survey->m_interpolator.m_bEnabled ? 1 : 0;
    v.eventMarks = HasEventMarkDevice() ? 1 : 0;
    v.chartSpeed = m_chartSpeed;
    // The member holds ten times the dialog's column: 120 is shown as 12 and stored as 120 again.
    v.column = m_annotationColumn10 / 10;
    v.printAnnotations = m_printAnnotations;
    v.annotationInterval = m_annotationInterval;
    v.model = m_nModel;
    v.portIndex = m_nPortIndex;
    v.portAddress = m_nPortAddress;
    v.marksOnly = m_marksOnly;
    v.latLonFormat = m_latLonFormat;
    // Without an interpolator the dialog works with two modes: index 1 stands for mode 5, index 0
    // for the others.
    if (v.interpolator)
        v.printModeIndex = m_printMode;
    else
        v.printModeIndex = m_printMode == 5 ? 1 : 0;
    // The dialog edits only the copy in v, so a false result leaves the settings untouched.
    if (!runner(v))
        return 0;
    m_chartSpeed = v.chartSpeed;
    m_annotationInterval = v.annotationInterval;
    m_printAnnotations = v.printAnnotations;
    m_nPortAddress = v.portAddress;
    // A list without a selection gives -1: keep the mode it could not show.
    if (v.printModeIndex >= 0)
        m_printMode = !v.interpolator && v.printModeIndex == 1 ? 5 : v.printModeIndex;
    m_nPortIndex = v.portIndex;
    m_marksOnly = v.marksOnly;
    m_latLonFormat = v.latLonFormat;
    m_annotationColumn10 = v.column * 10;
    // A model outside 0 to 5, such as -1, keeps the current one.
    if (v.model >= 0 && v.model <= 5)
        SetModel(v.model);
    return 1;
}

int CPrintrex::RenewPlaybackClock(double at)
{
    if (!IsPlaybackMode())
        return 0;
    const PlaybackClockSource clock = Clock();
    std::string timeText, dateText;
    double s = 0;
    if (!clock.positionTime || !clock.positionTime(timeText, dateText, s))
        return 0;
    const double f = clock.speedFactor ? clock.speedFactor() : -1.0;
    if (f > 0) {
        // Fits playback milliseconds = m_playOffset + m_speedFactor * at. With s = 10, a factor of
        // 2 and at = 3000 the offset is 4000, so at 3500 gives 11000.
        m_playOffset = s * 1000.0 - f * at;
        m_speedFactor = f;
    } else {
        // Without a positive factor the last speed stays and only the offset is moved to the new
        // position.
        m_playOffset = s * 1000.0 - m_speedFactor * at;
    }
    return 1;
}
