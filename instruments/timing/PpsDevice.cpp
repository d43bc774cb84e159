/*
 * Turns stamped event lines into samples that mark a moment, and runs the pulse device fed by the
 * time card. Start makes the link on its first call, opens the card input unless in playback, and
 * hands over the filter settings. Lines then reach ParseString, which passes them to
 * ParseEventLine. That function, the client factory and the naming helper take the device as an
 * argument, so the trigger device shares them.
 */
#include "PpsDevice.h"

#include "devices/Alarm.h"
#include "devices/links/Interrupt.h"
#include "devices/Sample.h"
#include "devices/links/SerialClient.h"
#include "devices/SerialDeviceClient.h"
#include "devices/SurveyContext.h"
#include "platform/Archive.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

IMPLEMENT_SERIAL(CPpsDevice, CDevice, 1)

CDeviceClient* CreateEventLineClient(CDevice* device, int minIntervalMs)
{
    auto* client = new CSerialDeviceClient;
    // A client that cannot attach is deleted here, so the caller gets an initialized client or
    // null.
    if (!client->Init(device, 1, 300, 10)) {
        delete client;
        return nullptr;
    }
    client->SetMinInterval(minIntervalMs);
    return client;
}

int NameAliasText(const CDevice& device, const char* separator, std::string& text)
{
    text = device.GetName() + separator + device.GetAlias();
    return 1;
}

int ParseEventLine(CDevice& device, const char* line, double time, CSampleRing* ring, const char* failureText)
{
    if (!ring)
        return -1;
    // The error mark does not end the parse: such a line still yields a sample, as does a null
    // line. The alarm is touched only while hidden, so repeated error lines leave a visible one
    // alone.
    if (line && line[0] == 'E') {
        CAlarm* alarm = device.GetAlarmWindow();
        if (alarm && !alarm->IsVisible()) {
            alarm->ShowAlarm(1);
            alarm->SetText(failureText, nullptr, nullptr);
        }
    }
    SampleRecord s;
    if (!s.Init(1))
        return 0;
    s.time = time;
    ring->Push(s);
    return 1;
}

CPpsDevice::CPpsDevice()
{
    m_name = "PpsDevice";
    m_channelCount = 1;
    m_maxHardwareChannels = 1000;
    m_maxSamples = GetPpsMaxSample();
    m_fastestSamplingRate = 0.1;
    m_samplingInterval = 0.1;
    m_hasDisplay = 0;
    m_hasPrinterLayout = 0;
    ChangeDeviceInstanceCount("CPpsDevice", 1);
}

CPpsDevice::~CPpsDevice() { ChangeDeviceInstanceCount("CPpsDevice", -1); }

void CPpsDevice::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        // The reading branch must take the fields in this same order; m_interval comes before
        // m_tolerance, unlike their declaration.
        ar << 1 << m_filterMode << m_interval << m_tolerance;
        CDevice::Serialize(ar);
        return;
    }
    int version = 0;
    ar >> version;
    if (version != 1)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    ar >> m_filterMode >> m_interval >> m_tolerance;
    CDevice::Serialize(ar);
}

CDeviceClient* CPpsDevice::CreateDeviceClient(int minIntervalMs) { return CreateEventLineClient(this, minIntervalMs); }

int CPpsDevice::Start()
{
    if (!m_link) {
        auto* link = new CInterrupt;
        m_link = link;
        // Playback feeds the link itself: no card is opened. Live, a missing
        // card is told once (the link is made once); the device still starts
        // and the data-flow watchdog shows the silence.
        if (!IsPlaybackMode() && link->OpenEventSource(INT_SELECTOR_CARD, -1, m_interruptNumber) != 1) {
            Trace("PPS device %s: no time-card event input\n", m_alias.c_str());
            AfxMessageBox("Can not open the time card event input for the PPS device " + m_alias +
                              ".\nNo pulses will be recorded.",
                          MB_ICONINFORMATION);
        }
    }
    // Sent on every start, not only for a new link, so changed settings reach the link that is
    // kept between runs.
    m_link->SetCounterScale(m_filterMode, m_interval, m_tolerance);
    return CDevice::Start() & 1;
}

int CPpsDevice::GetDescription(std::string& text) { return NameAliasText(*this, ", ", text); }

int CPpsDevice::GetShortDescription(std::string& text) { return NameAliasText(*this, ",", text); }

int CPpsDevice::ParseString(const char* line, double time, CSampleRing* ring, int)
{
    return ParseEventLine(*this, line, time, ring,
                          "Error PPS filtering: filtering shuts off.\nPlease restart survey if you want to restore.");
}
