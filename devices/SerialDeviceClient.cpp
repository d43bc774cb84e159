#include "SerialDeviceClient.h"

#include "Device.h"
#include "devices/links/Serial.h"
#include "devices/links/SerialClient.h"
#include "platform/Archive.h"
#include "platform/Trace.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

IMPLEMENT_SERIAL(CSerialDeviceClient, CDeviceClient, 1)

namespace {
// Room beyond maxLength: a fixed record read adds its delay bytes and text stamp.
constexpr int kBufferSlack = 64;
constexpr DWORD kClosedLinkPauseMs = 50;
} // namespace

CSerialDeviceClient::~CSerialDeviceClient()
{
    if (m_reader) {
        if (m_device) {
            CTimedLock lock(m_device->GetMutex(), 5000);
            FreeReader();
        } else {
            FreeReader();
        }
    }
    m_lineBuffer.reset();
    m_readBuffer.reset();
    m_prefixes.clear();
}

void CSerialDeviceClient::FreeReader()
{
    if (m_reader) {
        m_reader->DetachFromLink();
        m_reader.reset();
    }
}

void CSerialDeviceClient::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << m_ownVersion;
        CDeviceClient::Serialize(ar);
        return;
    }
    ar >> m_ownVersion;
    if (m_ownVersion != 1)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    CDeviceClient::Serialize(ar);
}

int CSerialDeviceClient::Init(CDevice* device, int timeStampMode, int maxLength, int terminator, int hexOption)
{
    if (!device)
        return 0;
    FreeReader();
    if (!Attach(device))
        return 0;
    CConnection* link = device->GetLink();
    if (!link) {
        Detach();
        return 0;
    }
    std::unique_ptr<CSerialClient> reader(new (std::nothrow) CSerialClient);
    if (!reader) {
        Detach();
        return 0;
    }
    const size_t size = static_cast<size_t>(maxLength > 0 ? maxLength : 0) + kBufferSlack;
    m_lineBuffer.reset(new (std::nothrow) char[size]);
    m_readBuffer.reset(new (std::nothrow) char[size]);
    if (!m_lineBuffer || !m_readBuffer) {
        m_lineBuffer.reset();
        m_readBuffer.reset();
        Detach();
        return 0;
    }
    m_lineBuffer[0] = 0;
    m_maxLength = maxLength;
    switch (link->GetLinkType()) {
    case LINK_TYPE_COM:
    case LINK_TYPE_REPLAY:
    case LINK_TYPE_NETWORK:
    case LINK_TYPE_DRIVER:
        reader->SetHexMode(hexOption);
        break;
    default:
        break;
    }
    if (reader->AttachToLink(link, timeStampMode, maxLength, terminator) == 1) {
        m_reader = std::move(reader);
        return 1;
    }
    m_lineBuffer.reset();
    m_readBuffer.reset();
    reader->DetachFromLink();
    Detach();
    return 0;
}

bool CSerialDeviceClient::PassesFilter(const char* buffer) const
{
    for (const std::string& prefix : m_prefixes) {
        if (std::strncmp(buffer, prefix.c_str(), prefix.size()) != 0)
            continue;
        if (m_prefixPolicy == 0)
            return true;
        if (m_prefixPolicy == 1)
            return false;
    }
    return m_prefixes.empty() || m_prefixPolicy != 0;
}

int CSerialDeviceClient::ReadFiltered(char* buffer, double* time, bool stamped)
{
    if (!m_device)
        return 0;
    // Wait for a line before taking the device mutex: the mutex is not fair,
    // and a reader that waited while holding it would starve the device's
    // other readers (the data-file writer among them) for seconds.
    if (CSerialClient* r = m_reader.get()) {
        CSerial* link = r->GetLink();
        if (link && link->IsOpen() && !r->HasUnreadData()) {
            // An owner that waits for itself gets its answer at once, from
            // record links too (whose reads would wait on their own).
            if (m_readWaitMs == 0)
                return 0;
            if (link->GetRecordLength() <= 0) {
                // Through the reader's own wait: a bare wait on the event is never
                // woken and sleeps out its whole time-out (200 s while re-interpolating).
                if (r->GetLineEvent())
                    r->WaitForLine(m_readWaitMs < 0 ? GetReadWaitMs() : static_cast<DWORD>(m_readWaitMs));
                if (!r->HasUnreadData())
                    return 0;
            }
        }
    }
    CTimedLock lock(m_device->GetMutex(), INFINITE);
    if (!lock.Locked()) {
        if (stamped)
            Trace("CSerialDeviceClient::GetStringTimeFormatted time out\n");
        return 0;
    }
    if (!m_reader || !buffer)
        return 0;
    const int result = stamped ? m_reader->ReadLineStamped(buffer, time) : m_reader->ReadLineTimed(buffer, time);
    // Only a line just read is filtered: no line and the reader's error codes
    // pass unchanged, whatever an earlier line left in the buffer.
    if (result <= 0)
        return result;
    if (stamped && m_unfilteredLogging)
        return result;
    return PassesFilter(buffer) ? result : 0;
}

int CSerialDeviceClient::ReadString(std::string& line, double* time)
{
    const int n = ReadFiltered(m_readBuffer.get(), time, false);
    if (n > 0)
        line.assign(m_readBuffer.get(), static_cast<size_t>(n));
    else
        line.clear();
    return n;
}

int CSerialDeviceClient::GetStringTimeFormatted(std::string& line, double* time)
{
    const int n = ReadFiltered(m_readBuffer.get(), time, true);
    if (n > 0)
        line.assign(m_readBuffer.get(), static_cast<size_t>(n));
    else
        line.clear();
    return n;
}

int CSerialDeviceClient::ProcessData(CSampleRing* ring)
{
    double time = 0;
    const int n = ReadFiltered(m_lineBuffer.get(), &time, false);
    if (n > 0) {
        if (!m_device)
            return -10;
        return m_device->ParseString(m_lineBuffer.get(), time, ring, n);
    }
    if (!m_device)
        return -10;
    m_device->OnNoData();
    return 0;
}

unsigned CSerialDeviceClient::GetRecordsRead() const { return m_reader ? m_reader->GetRecordsRead() : 0; }
int CSerialDeviceClient::GetBufferFill() { return m_reader ? m_reader->GetFillPercent() : 0; }
int CSerialDeviceClient::GetPendingBytes() { return m_reader ? m_reader->GetUnreadBytes() : 0; }
double CSerialDeviceClient::GetLineDelay() { return m_reader ? m_reader->GetLineDelay() : 0.0; }
double CSerialDeviceClient::GetLastLineTime() { return m_reader ? m_reader->GetLastLineTime() : 0.0; }
double CSerialDeviceClient::GetLastDeliveredTime() { return m_reader ? m_reader->GetLastDeliveredTime() : 0.0; }

int CSerialDeviceClient::SetPrefixFilter(const std::vector<std::string>& prefixes, int policy, int unfilteredLogging)
{
    if (!m_device)
        return 0;
    CTimedLock lock(m_device->GetMutex(), INFINITE);
    if (m_reader) {
        m_prefixes = prefixes;
        m_prefixPolicy = policy;
        m_unfilteredLogging = unfilteredLogging;
    }
    return 0;
}

void CSerialDeviceClient::SetMinInterval(int ms)
{
    if (!m_device)
        return;
    CTimedLock lock(m_device->GetMutex(), INFINITE);
    if (m_reader)
        m_reader->SetMinInterval(ms);
}

void CSerialDeviceClient::WakeUp()
{
    if (!m_reader)
        return;
    if (CEvent* e = m_reader->GetLineEvent())
        e->Set();
    if (CEvent* e = m_reader->GetDataEvent())
        e->Set();
}

void CSerialDeviceClient::WaitForData(DWORD ms)
{
    CSerialClient* r = m_reader.get();
    CSerial* link = r ? r->GetLink() : nullptr;
    // A closed link raises no event and answers every read at once: pause,
    // but not so long that a reopened link or a stop goes unheard.
    if (!link || !link->IsOpen()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<DWORD>(ms, kClosedLinkPauseMs)));
        return;
    }
    // Record links raise the data event only.
    if (link->GetRecordLength() > 0)
        r->WaitForData(ms);
    else if (r->GetLineEvent())
        r->WaitForLine(ms);
    else
        CDeviceClient::WaitForData(ms);
}

int CSerialDeviceClient::ReadLineRaw(std::string& line) const
{
    if (!m_lineBuffer || !m_lineBuffer[0])
        return 0;
    line = m_lineBuffer.get();
    return 1;
}

void CSerialDeviceClient::ClearLine()
{
    if (m_lineBuffer)
        m_lineBuffer[0] = 0;
}
