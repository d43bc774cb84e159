// The open survey's side of playback: the engine over its recorded files.
#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/recording/FileAsDevice.h"
#include "devices/recording/PlayBackData.h"
#include "devices/PrinterClient.h"
#include "devices/PrintLibraryExports.h"
#include "devices/SurveyContext.h"
#include "instruments/NumericInstruments.h"
#include "instruments/gps/Gps.h"
#include "instruments/gps/Gyro.h"
#include "magnetometers/Mag.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <string>

namespace {


// What a re-interpolation feeds of a device's file.
int PlaybackKindOf(CDevice* device)
{
    if (dynamic_cast<CGps*>(device))
        return PLAYBACK_KIND_GPS;
    if (dynamic_cast<CGyro*>(device))
        return PLAYBACK_KIND_GYRO;
    if (dynamic_cast<CMag*>(device) || dynamic_cast<CHelvo12Device*>(device) || dynamic_cast<COre*>(device) ||
        dynamic_cast<CCableDevice*>(device))
        return PLAYBACK_KIND_MAG;
    return PLAYBACK_KIND_OTHER;
}

} // namespace

int CDeviceArray::PreparePlayback()
{
    CSurveyContext& context = GetSurveyContext();
    CPlayBackData* engine = context.CreatePlaybackDialog(PLAYBACK_FILE_CAPACITY);
    if (!engine)
        return 0;
    m_playbackDialog = engine;
    engine->m_minFeedInterval = context.GetSettings().playbackScreenInterval;

    // The interpolator's own file first: its lines keep their stamps.
    if (engine->AddFile(m_interpolator.GetDataFileName(), m_interpolator.GetEngineMailbox(), PLAYBACK_KIND_OTHER))
        engine->SetInterpolatorFile(0);
    m_interpolator.RegisterPrintInterface(m_interpolator.m_bTrkEnabled ? m_interpolator.m_iTrkTargets : 0);
    const CGps* gps = nullptr;
    for (CDevice* d : m_devices) {
        if (!d)
            continue;
        if (!gps)
            gps = dynamic_cast<const CGps*>(d);
        if (const int mailbox = d->GetReplayChannel())
            engine->AddFile(d->GetDataFileName(), mailbox, PlaybackKindOf(d), RecordLayoutOf(*d));
    }
    engine->SetGpsDevice(gps);
    // The processing threads hand each re-interpolated sample the instant of
    // the record being fed, then, once the sample is handed on, let the next one go.
    SetReinterpolationAcknowledge(
        [engine](double& recordMs) {
            recordMs = engine->GetCurrentRecordInstant() * 1000.0;
            return true;
        },
        [engine] { engine->Acknowledge(); });

    context.OpenLoadingWindow();
    engine->SetCancelCheck([&context] { return context.IsProgressCancelled() != 0; });
    TraceText("Sorting data...\n");
    engine->SortRecords();
    TraceText("End sorting data...\n");
    if (context.IsProgressCancelled()) {
        m_playbackState = 1;
        context.CloseLoadingWindow();
        return 0;
    }
    if (engine->GetRecordCount() <= 0) {
        AfxMessageBox("There is no data in this survey. Can not play it back.", MB_ICONINFORMATION);
        m_playbackState = 1;
        context.CloseLoadingWindow();
        return 0;
    }
    engine->LoadLines(m_currentLine.GetFileName());
    if (context.IsProgressCancelled()) {
        m_playbackState = 1;
        context.CloseLoadingWindow();
        return 0;
    }
    context.CloseLoadingWindow();
    engine->SetCancelCheck({});
    // Readings of a repeated hour that nothing placed play where they were put
    // by a guess, a line cut short plays without its STOP, records outside
    // every line are not played: the operator hears which, once, rather than
    // meets them an hour off or misses them.
    if (const std::string told = engine->OpeningText(); !told.empty()) {
        engine->Log(told);
        AfxMessageBox(told, MB_ICONINFORMATION);
    }

    if (IsPrintLibraryLoaded() && m_interfaceArray) {
        if (engine->GetLineCount() > 0) {
            if (auto total = PRINT_EXPORT(SetTotalLines))
                total(m_interfaceArray, engine->GetLineCount());
            if (auto add = PRINT_EXPORT(AddSurveyLine))
                for (int i = 0; i < engine->GetLineCount(); ++i) {
                    const PlaybackLine& line = engine->GetLine(i);
                    const std::string name = std::to_string(line.number);
                    add(m_interfaceArray, line.number, name.c_str(), line.start, line.stop);
                }
        }
        for (CDevice* d : m_devices)
            if (d)
                d->CreatePrintInterface(1);
    }
    context.ShowPlaybackDialog(engine);
    return 1;
}

void CDeviceArray::StopPlayback()
{
    if (CPlayBackData* engine = m_playbackDialog.load())
        engine->StopRuns();
}

void CDeviceArray::DeletePlayback()
{
    CPlayBackData* engine = m_playbackDialog.exchange(nullptr);
    if (!engine)
        return;
    SetReinterpolationAcknowledge(nullptr, nullptr);
    delete engine;
}
