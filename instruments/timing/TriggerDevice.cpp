/*
 * Runs a counter board as a pulse generator and records its events through the parse shared with
 * the pulse device. Live, Start opens the link and launches a thread that waits for an open
 * survey, polls until its devices are ready, and then sends the board its requests; in playback a
 * demo link replaces the board and no thread runs. The stop flag and stop event work as a pair:
 * Start clears both before a launch, and StopTriggerThread sets both and joins.
 */
#include "TriggerDevice.h"

#include "PpsDevice.h"
#include "devices/Alarm.h"
#include "devices/DeviceArray.h"
#include "devices/links/Interrupt.h"
#include "devices/links/SerialClient.h"
#include "devices/links/SerialDemo.h"
#include "devices/SurveyContext.h"
#include "platform/Archive.h"
#include "platform/DriverDevice.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <cstring>

IMPLEMENT_SERIAL(CTriggerDevice, CDevice, 1)

namespace {

// Shared by all trigger devices and read at the start of each pause; 0.01 turns a 1000 ms pause
// into 10 ms.
std::atomic<double> g_pauseScale{1.0};

} // namespace

void MakePulseRequest(int counter, int periodMs, int durationMs, int start, std::int32_t out[5])
{
    out[0] = counter;
    out[1] = 3;
    // Times go out in thousandths of a millisecond: a period of 100 ms is sent as 100000 and a
    // duration of 1 ms as 1000.
    out[2] = periodMs * 1000;
    out[3] = durationMs * 1000;
    out[4] = start;
}

void CTriggerDevice::SetPauseScale(double scale) { g_pauseScale.store(scale); }

CTriggerDevice::CTriggerDevice()
{
    m_name = "TriggerDevice";
    m_channelCount = 1;
    m_maxHardwareChannels = 1000;
    m_maxSamples = GetTriggerMaxSample();
    m_fastestSamplingRate = 0.1;
    m_samplingInterval = 0.1;
    m_hasDisplay = 0;
    m_hasPrinterLayout = 0;
    ChangeDeviceInstanceCount("CTriggerDevice", 1);
}

CTriggerDevice::~CTriggerDevice()
{
    // The thread works on this object's members, and destroying a std::thread that is still
    // joinable ends the program.
    StopTriggerThread();
    ChangeDeviceInstanceCount("CTriggerDevice", -1);
}

int CTriggerDevice::Remove()
{
    // Joins before the base class removes the device. The caller must not hold a lock the thread
    // is waiting for, or the join never returns.
    StopTriggerThread();
    return CDevice::Remove();
}

void CTriggerDevice::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << 1 << m_counter << m_durationMs << m_periodMs << m_synchronize << m_filterMode << m_tolerance;
        CDevice::Serialize(ar);
        return;
    }
    int version = 0;
    ar >> version;
    if (version != 1)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    ar >> m_counter >> m_durationMs >> m_periodMs >> m_synchronize >> m_filterMode >> m_tolerance;
    CDevice::Serialize(ar);
}

CDeviceClient* CTriggerDevice::CreateDeviceClient(int minIntervalMs)
{
    return CreateEventLineClient(this, minIntervalMs);
}

int CTriggerDevice::GetReplayChannel()
{
    // The cast gives null for a missing link as well as for a live one, so both report channel 0.
    auto* demo = dynamic_cast<CSerialDemo*>(m_link);
    return demo && IsPlaybackMode() ? demo->GetChannel() : 0;
}

int CTriggerDevice::Start()
{
    if (IsPlaybackMode()) {
        if (!m_link) {
            auto* demo = new CSerialDemo;
            demo->SetChannelMode();
            demo->Init(0, 0, 0, 0, 8);
            m_link = demo;
        }
        return CDevice::Start() & 1;
    }
    if (!m_link) {
        auto* link = new CInterrupt;
        link->SetEventText("TRIG ");
        const int selector =
            GetSurveyContext().GetSettings().keithleyIntDevice ? INT_SELECTOR_CARD_FIRST : INT_SELECTOR_COUNTER;
        // On failure m_link stays null, so the next Start tries to open the board again.
        if (link->OpenEventSource(selector, m_counter, 0) != 1) {
            link->Release();
            delete link;
            AfxMessageBox("Can not open Keithley CM-10 device.\nPlease check kei.sys driver started.");
            return 0;
        }
        m_link = link;
    }
    // The pulse period doubles as the interval given to the link's filter.
    m_link->SetCounterScale(m_filterMode, static_cast<double>(m_periodMs), m_tolerance);
    const int result = CDevice::Start();
    // A thread from an earlier start must be joined first, because assigning to a joinable
    // std::thread ends the program. The stop call leaves flag and event set, so both are cleared
    // before the new thread can look at them.
    StopTriggerThread();
    m_stop.store(false);
    m_stopEvent.Reset();
    m_threadDone.Reset();
    m_thread = std::thread([this] { TriggerThread(); });
    return result & 1;
}

int CTriggerDevice::GetDescription(std::string& text) { return NameAliasText(*this, ", ", text); }

int CTriggerDevice::GetShortDescription(std::string& text) { return NameAliasText(*this, ",", text); }

int CTriggerDevice::ParseString(const char* line, double time, CSampleRing* ring, int)
{
    return ParseEventLine(*this, line, time, ring,
                          "Error Trigger Pulse filtering: filtering shuts off.\n Please restart survey if you want filtering");
}

// --- the trigger thread

void CTriggerDevice::StopTriggerThread()
{
    // Flag before event: Pause wakes on the event and then reads the flag, so the other order
    // could let the thread carry on.
    m_stop.store(true);
    m_stopEvent.Set();
    if (m_thread.joinable())
        m_thread.join();
}

bool CTriggerDevice::Pause(int ms)
{
    const DWORD scaled = static_cast<DWORD>(ms * g_pauseScale.load());
    // Waiting on the event instead of sleeping lets a stop cut the pause short.
    m_stopEvent.Wait(scaled);
    return !m_stop.load();
}

void CTriggerDevice::Alarm(const char* text)
{
    if (CAlarm* alarm = GetAlarmWindow()) {
        alarm->ShowAlarm(1);
        alarm->SetText(text, nullptr, nullptr);
    }
}

bool CTriggerDevice::AllDevicesReady()
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return false;
    auto lock = survey->LockDevices();
    for (CDevice* d : survey->m_devices) {
        if (!d)
            continue;
        // The link is read only once the processing thread runs: the device
        // has finished starting then.
        bool ready = d->IsRunning();
        // A running device without a link counts as ready; one with a link needs it to be an open
        // CSerial.
        if (CConnection* link = ready ? d->GetLink() : nullptr) {
            auto* serial = dynamic_cast<CSerial*>(link);
            ready = serial && serial->IsOpen();
        }
        if (!ready)
            return false;
    }
    return true;
}

void CTriggerDevice::StartPulses()
{
    auto* link = dynamic_cast<CInterrupt*>(m_link);
    if (!link)
        return;
    std::unique_ptr<IDriverDevice> separate;
    if (GetSurveyContext().GetSettings().keithleyIntDevice) {
        separate = OpenDriverDevice("\\\\.\\KeithlDrv");
        if (!separate) {
            Alarm("Error starting CTM-10 pulse generation");
            return;
        }
    }
    std::int32_t request[5];
    unsigned char reply[256] = {};
    MakePulseRequest(m_counter, m_periodMs, m_durationMs, 0, request);
    int rc = link->DeviceRequest(COUNTER_IOCTL_PULSE, request, reply, sizeof request, sizeof reply, separate.get());
    if (rc == 0) {
        // The start request follows only when the same settings were accepted with the start field
        // at 0.
        MakePulseRequest(m_counter, m_periodMs, m_durationMs, 1, request);
        rc = link->DeviceRequest(COUNTER_IOCTL_PULSE, request, reply, sizeof request, sizeof reply, separate.get());
    }
    separate.reset();
    std::int32_t status = 0;
    std::memcpy(&status, reply, sizeof status);
    // A request the driver refused counts as the board's error too.
    if (rc != 0 || status != 0)
        Alarm("Error starting CTM-10 multifunction card.");
}

void CTriggerDevice::TriggerThread()
{
    int waits = 0;
    // Gives the survey up to eleven one-second pauses to appear.
    while (!GetOpenSurvey() && waits < 11) {
        if (!Pause(1000)) {
            m_threadDone.Set();
            return;
        }
        ++waits;
    }
    if (GetOpenSurvey() && Pause(1000)) {
        int count = 0;
        // The survey is fetched again because it may have closed during the pause. The inner scope
        // releases the device lock before AllDevicesReady takes it.
        if (CDeviceArray* survey = GetOpenSurvey()) {
            auto lock = survey->LockDevices();
            count = survey->GetDeviceCount();
        }
        Trace("n_devices = %d\n", count);
        // Twenty rounds with half-second pauses allow about ten seconds for the devices to get
        // ready.
        for (int round = 0; round < 20 && !m_stop.load(); ++round) {
            if (AllDevicesReady()) {
                Trace("All devices are ready!\n");
                StartPulses();
                m_threadDone.Set();
                return;
            }
            if (!Pause(500))
                break;
        }
    }
    // A requested stop ends quietly; the alarm covers both a survey that never opened and devices
    // that were not ready in time.
    if (!m_stop.load())
        Alarm("Trigger timeout: not all devices are ready.");
    m_threadDone.Set();
}
