/*
 * Runs an analog-input board as a survey device and turns its scans into ring samples or data-file
 * lines. Start creates the board object on its first call, takes the channel count from the
 * hardware and starts acquisition; a client can attach only once that object exists. ReadRecord
 * feeds both output paths: ProcessData hands the record to ParseAnalogBlock, which pushes a
 * sample, while GetStringTimeFormatted renders it through FormatAnalogLine. Both take the record
 * out of the same reader, so one client serves one path at a time.
 */
#include "AnalogDevice.h"

#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "platform/Archive.h"
#include "platform/NumberText.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

IMPLEMENT_SERIAL(CAnalogDevice, CDevice, 1)
IMPLEMENT_SERIAL(CAnalogDeviceClient, CDeviceClient, 1)

namespace {

const char* const kMode16 = "16 channels single ended mode";
const char* const kMode8 = "8 channels differentiel mode";

} // namespace

std::string FormatAnalogLine(const AnalogRecord& record)
{
    std::string line;
    // Room for 16 values of 12 characters, comma included, plus the 24-character stamp. This is
    // capacity and not a limit: a longer value only costs a reallocation.
    line.reserve(16 * 12 + 32);
    for (int c = 0; c < 16; ++c) {
        line += FormatFixed(static_cast<double>(record.volts[c]), 5);
        if (c < 15)
            line += ',';
    }
    // The time counts milliseconds. Rounding before the split turns 1999.6 into 2 s and 0 ms;
    // rounding the remainder alone would give 1 s and 1000 ms.
    const long long total = std::llround(record.time);
    long long seconds = total / 1000;
    int ms = static_cast<int>(total % 1000);
    // Integer division truncates toward zero, so a time before the epoch leaves a negative
    // remainder: -1 splits into 0 s and -1 ms, which becomes -1 s and 999 ms here.
    if (ms < 0) {
        ms += 1000;
        --seconds;
    }
    const time_t t = static_cast<time_t>(seconds);
    tm local{};
    // The reentrant form fills the caller's own struct, so lines formatted on several threads do
    // not share a buffer.
    localtime_r(&t, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, " %m/%d/%y %H:%M:%S.", &local);
    char millis[16];
    std::snprintf(millis, sizeof millis, "%03d\r\n", ms);
    return line + stamp + millis;
}

// --- the device

CAnalogDevice::CAnalogDevice()
{
    m_name = "AnalogDevice";
    m_channelCount = 16;
    m_maxHardwareChannels = 16;
    m_maxSamples = GetAnalogMaxSample();
    m_fastestSamplingRate = 0.1;
    m_samplingInterval = 1.0;
    ChangeDeviceInstanceCount("CAnalogDevice", 1);
}

CAnalogDevice::~CAnalogDevice()
{
    // Readers go before the board they read (CDevice::Remove frees it then).
    if (m_index >= 0)
        CDevice::Remove();
    CDevice::RemoveDisplays();
    CDevice::RemovePrinterClient();
    CDevice::CloseDataFile();
    CDevice::RemoveClients();
    // Balances the +1 of the constructor and must use the same name.
    ChangeDeviceInstanceCount("CAnalogDevice", -1);
}

// Keeps three fields on one value: the board is started with m_samplingTime, the other two belong
// to the base class. The constructor's 0.1 for the fastest rate is replaced by the first call.
void CAnalogDevice::SetSamplingTime(double seconds)
{
    m_samplingTime = seconds;
    m_fastestSamplingRate = seconds;
    m_samplingInterval = seconds;
}

std::string CAnalogDevice::ModeText(int channels)
{
    if (channels == 8)
        return kMode8;
    if (channels == 16)
        return kMode16;
    return "Could not determine channels mode";
}

void CAnalogDevice::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        // The version goes ahead of the base data, so that loading can reject an unknown form
        // before it reads anything else.
        ar << 2;
        CDevice::Serialize(ar);
        ar << m_deviceNumber << m_samplingTime << m_gainIndex;
        return;
    }
    int version = 0;
    ar >> version;
    if (version != 1 && version != 2)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    m_analogVersion = version;
    CDevice::Serialize(ar);
    double seconds = 1.0;
    ar >> m_deviceNumber >> seconds;
    // Version 1 ends with the sampling time; the gain index then keeps the value it had, 0 in a
    // new object.
    if (version >= 2)
        ar >> m_gainIndex;
    SetSamplingTime(seconds);
}

// Gives 1 only when the board started and the base class result has its lowest bit set.
int CAnalogDevice::Start()
{
    bool failed = false;
    bool unasked = false;
    // The channel query, Init and the gain belong to the call that creates the board object; later
    // calls go straight to its Start.
    if (!m_analogBoard) {
        m_analogBoard = new CAnalog;
        if (m_deviceNumber >= 0 && m_deviceNumber <= 3) {
            bool driverMissing = false;
            const int channels = QueryAnalogChannels(0, m_deviceNumber, &driverMissing);
            if (channels == 0) {
                // A board that cannot be asked has no mode to report, and opening
                // it at once would only say the same again: it is told once, here.
                char text[64];
                std::snprintf(text, sizeof text, "Could not open analog device %d!", m_deviceNumber);
                AfxMessageBox(driverMissing ? "Could not open DriverLINX driver." : text,
                              driverMissing ? MB_ICONERROR : MB_ICONWARNING);
                // Skips the board's Start below and with it a second message box; the base class
                // is still started.
                unasked = failed = true;
            } else if (channels != m_channelCount) {
                // The mode change is announced once for a new device; with m_isNew at 0 the
                // hardware's count is taken over silently.
                if (m_isNew) {
                    // Taken before SetChannelCount overwrites the old count; the message names the
                    // other of the two modes as the new one.
                    const bool was16 = m_channelCount == 16;
                    char text[512];
                    std::snprintf(text, sizeof text,
                                  "Analog Device %d was set to %s\nNow it has been set to %s.\nTo Change to a different "
                                  "mode you must quit this program and select Driver Linx from the Control Panel, set "
                                  "the desired hardware configuration and reboot the computer.",
                                  m_deviceNumber, was16 ? kMode16 : kMode8, was16 ? kMode8 : kMode16);
                    AfxMessageBox(text);
                    m_isNew = 0;
                }
                // The hardware's answer replaces the stored count before Init and Start are given
                // it.
                SetChannelCount(channels);
            }
        }
        if (m_analogBoard->Init(m_deviceNumber, m_samplingTime, m_channelCount) == 1)
            m_analogBoard->SetGain(m_gainIndex);
        else
            failed = true;
    }
    // Also refuses a channel count of 0 (a damaged survey file) rather than
    // run an acquisition that divides by it.
    if (!unasked && m_analogBoard->Start(m_deviceNumber, m_samplingTime, m_channelCount) != 1) {
        char text[64];
        std::snprintf(text, sizeof text, "Could not open analog device %d!", m_deviceNumber);
        AfxMessageBox(text, MB_ICONWARNING);
        failed = true;
    }
    const int result = CDevice::Start();
    return failed ? 0 : (result & 1);
}

int CAnalogDevice::ParseAnalogBlock(const void* block, CSampleRing* ring)
{
    if (!ring || !block)
        return -1;
    const auto& record = *static_cast<const AnalogRecord*>(block);
    // The smallest of ring width, channel count and the record's 16 values: a ring of 16 on an
    // 8-channel board gives n = 8. The lower bound keeps a negative count out of Init.
    const int n = std::clamp(std::min(ring->GetValuesPerSample(), GetChannelCount()), 0, 16);
    SampleRecord s;
    if (!s.Init(n))
        return 0;
    for (int i = 0; i < n; ++i)
        s.values[i] = record.volts[i];
    s.time = record.time;
    ring->Push(s);
    return 1;
}

// Returns null when Attach fails, as it does while Start has not yet created the board object.
CDeviceClient* CAnalogDevice::CreateDeviceClient(int /*minIntervalMs*/)
{
    auto* client = new CAnalogDeviceClient;
    if (!client->Attach(this)) {
        delete client;
        return nullptr;
    }
    return client;
}

int CAnalogDevice::GetDescription(std::string& text)
{
    const int displays = m_displays.GetTotalDisplay();
    CDisplay* first = displays > 0 ? m_displays.GetDisplay(0) : nullptr;
    // The slot count is that of the first display alone, 0 without displays.
    const int slotCount = first ? first->GetSlotCount() : 0;
    char tail[160];
    std::snprintf(tail, sizeof tail, ", Device%d , Sampling Rate%.3lf, %d Windows,%d Slots", m_deviceNumber,
                  m_samplingTime, displays, slotCount);
    // Name and alias are joined outside the fixed buffer, so their length cannot cut the numbers
    // in the tail.
    text = m_name + ", " + m_alias + tail;
    return 1;
}

int CAnalogDevice::GetShortDescription(std::string& text)
{
    text = m_name + "," + m_alias + ",Device" + std::to_string(m_deviceNumber);
    return 1;
}

// --- the client

CAnalogDeviceClient::~CAnalogDeviceClient()
{
    if (m_device) {
        // ReadRecord uses the reader under this mutex, so the reader must not be deleted without
        // it. Without a device there is no mutex to take.
        std::lock_guard lock(m_device->GetMutex());
        if (m_analogClient)
            m_analogClient->Detach();
        delete m_analogClient;
        m_analogClient = nullptr;
    } else {
        delete m_analogClient;
        m_analogClient = nullptr;
    }
}

void CAnalogDeviceClient::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << 1;
        CDeviceClient::Serialize(ar);
        return;
    }
    ar >> m_clientVersion;
    if (m_clientVersion != 1)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    CDeviceClient::Serialize(ar);
}

int CAnalogDeviceClient::Attach(CDevice* device)
{
    if (!CDeviceClient::Attach(device))
        return 0;
    // A device of another class gives null here and fails in the same way as one without a board.
    auto* analogDevice = dynamic_cast<CAnalogDevice*>(device);
    CAnalog* analog = analogDevice ? analogDevice->GetAnalog() : nullptr;
    if (!analog) {
        Detach();
        // Cleared so that the destructor takes its branch without the device mutex.
        m_device = nullptr;
        return 0;
    }
    auto* reader = new CAnalogClient;
    if (reader->Attach(analog) != 1) {
        delete reader;
        Detach();
        m_device = nullptr;
        return 0;
    }
    // The reader is published only after it is attached, under the mutex ReadRecord holds when it
    // tests the pointer again.
    std::lock_guard lock(device->GetMutex());
    m_analogClient = reader;
    return 1;
}

// Reads, waits once if nothing was there, then reads again. With waitMs at 0 both reads follow
// each other directly; a wait that brings no record is not repeated.
int CAnalogDeviceClient::ReadRecord(AnalogRecord& record, DWORD waitMs)
{
    if (!m_device || !m_analogClient)
        return 0;
    for (int round = 0; round < 2; ++round) {
        {
            std::lock_guard lock(m_device->GetMutex());
            // Tested again because the first test was made without the mutex.
            if (!m_analogClient)
                return 0;
            if (m_analogClient->Read(record, 0))
                return 1;
        }
        if (round == 0 && waitMs > 0)
            m_analogClient->WaitForData(waitMs);
    }
    return 0;
}

// The board delivers records and not text, so there is never a line here; GetStringTimeFormatted
// makes the text form.
int CAnalogDeviceClient::ReadString(std::string& /*line*/, double* /*time*/) { return 0; }

int CAnalogDeviceClient::GetBufferFill() { return m_analogClient ? m_analogClient->GetFillPercent() : 0; }
int CAnalogDeviceClient::GetPendingBytes() { return m_analogClient ? m_analogClient->GetPending() : 0; }
double CAnalogDeviceClient::GetLineDelay() { return m_analogClient ? m_analogClient->GetDelay() : 0.0; }

// Gives 0 when no record came within ReadRecord's default second, -10 without a device, else the
// result of ParseAnalogBlock.
int CAnalogDeviceClient::ProcessData(CSampleRing* ring)
{
    if (!ReadRecord(m_record)) {
        std::this_thread::yield();
        return 0;
    }
    if (!m_device)
        return -10;
    return m_device->ParseAnalogBlock(&m_record, ring);
}

int CAnalogDeviceClient::GetStringTimeFormatted(std::string& line, double* time)
{
    // The writer waits for the next record itself (WaitForData).
    if (!ReadRecord(m_record, 0)) {
        std::this_thread::yield();
        return 0;
    }
    line = FormatAnalogLine(m_record);
    if (time)
        *time = m_record.time;
    // The length includes the closing CR LF; 0 is left to mean that no record was there.
    return static_cast<int>(line.size());
}

void CAnalogDeviceClient::WakeUp()
{
    // Takes no device mutex, so a wake-up need not wait for a read in progress.
    if (m_analogClient)
        m_analogClient->WakeUp();
}

void CAnalogDeviceClient::WaitForData(DWORD ms)
{
    if (m_analogClient)
        m_analogClient->WaitForData(ms);
    else
        CDeviceClient::WaitForData(ms);
}
