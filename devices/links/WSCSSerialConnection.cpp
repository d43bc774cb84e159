/*
 * Gives one link two back ends and sends its calls to the real-time driver port or to the base
 * link, depending on m_driverActive. Init and Open raise that flag when the COM number is mapped,
 * and OpenPort looks the mapping up again and either opens the driver port or clears the flag and
 * falls back. While the driver port is open, its reader thread passes framed, stamped data through
 * DeliverLine or DeliverRecord to ProcessDriverData, which fills the ring the clients read from.
 * Closing stops that reader before the port is closed and the ring is reset.
 */
#include "WSCSSerialConnection.h"

#include "SerialClient.h"
#include "devices/SurveyContext.h"
#include "platform/ui/UiSeams.h"

#include <algorithm>

namespace {
// Masking turns a difference of ring positions into a distance, which holds only while
// LINK_RING_SIZE is a power of two.
constexpr unsigned kRingMask = LINK_RING_SIZE - 1;
} // namespace

CWSCSSerialConnection::CWSCSSerialConnection() = default;

CWSCSSerialConnection::CWSCSSerialConnection(const std::string& host, const std::string& service,
                                             const std::string& protocol)
    : CTCPConnection(host, service, protocol)
{
}

// The reader thread calls back into this object, so it has to end while the members still exist.
CWSCSSerialConnection::~CWSCSSerialConnection() { CWSCSSerialConnection::CloseConnection(); }

int CWSCSSerialConnection::GetLinkType() { return LINK_TYPE_DRIVER; }

bool CWSCSSerialConnection::IsDriverPort(int comNumber) const
{
    CommDrvPortRecord record;
    return GetCommDrvPortRecord(comNumber, record) == 1;
}

void CWSCSSerialConnection::SetDriverOptions(int delimiter, int waitMs)
{
    // Both values reach the reader through Start, so a running reader keeps its old ones until the
    // port is opened again.
    m_delimiter = static_cast<BYTE>(delimiter);
    m_waitMs = waitMs;
}

void CWSCSSerialConnection::SetTransportMode(int mode)
{
    if (mode != 0) {
        // Close before clearing the flag: CloseConnection chooses its branch by it, and with the
        // flag already 0 the driver's reader and port would stay open.
        CloseConnection();
        m_driverActive.store(0);
    }
    CTCPConnection::SetTransportMode(mode);
}

int CWSCSSerialConnection::Init(int baudIndex, int portIndex, int parityIndex, int stopIndex, int dataBits)
{
    // Port indexes count from 0 and COM numbers from 1, so index 2 asks for COM3. The flag is only
    // raised here; an unmapped port leaves it as it was.
    if (IsDriverPort(portIndex + 1))
        m_driverActive.store(1);
    return CTCPConnection::Init(baudIndex, portIndex, parityIndex, stopIndex, dataBits);
}

int CWSCSSerialConnection::Open(int baudIndex, int portIndex, int parityIndex, int stopIndex, int dataBits)
{
    if (IsDriverPort(portIndex + 1))
        m_driverActive.store(1);
    // A flag left over from an earlier driver port also passes this test; OpenPort then finds no
    // mapping and clears it.
    if (!m_driverActive.load())
        return CSerial::Open(baudIndex, portIndex, parityIndex, stopIndex, dataBits);
    m_driverBaudCode = static_cast<std::uint16_t>(CommDrvBaudCode(baudIndex));
    // An index outside the table keeps the previous m_baudRate, while parity and stop indexes are
    // clamped: parity 7 takes entry 4.
    if (baudIndex >= 0 && baudIndex <= 15)
        m_baudRate = g_baudTable[baudIndex];
    if (IsOpen())
        CloseConnection();
    m_comNumber = portIndex + 1;
    m_dataBits = static_cast<BYTE>(dataBits);
    m_parity = g_parityTable[std::clamp(parityIndex, 0, 4)];
    m_stopBits = g_stopBitsTable[std::clamp(stopIndex, 0, 2)];
    return OpenPort();
}

int CWSCSSerialConnection::OpenPort()
{
    // A reader thread can outlive the open state, so the flag alone does not show that the link is
    // idle.
    if (IsOpen() || m_readerThread.joinable() || m_driverPort.IsRunning())
        CloseConnection();
    ResetRing();
    CommDrvPortRecord record;
    if (IsSocketMode() || GetCommDrvPortRecord(m_comNumber, record) != 1) {
        m_driverActive.store(0);
        return CTCPConnection::OpenPort();
    }
    m_portRecord = record;
    return OpenDriverPort();
}

int CWSCSSerialConnection::OpenDriverPort()
{
    m_service = GetSurveyContext().GetCommDrvService();
    if (!m_service || m_portRecord.driverHandle >= 0)
        return 0;
    std::string error;
    m_rawCounterBytes.store(0); // GetRecordLength below is the record without it
    if (m_service->OpenDriverPort(m_portRecord, m_driverBaudCode, m_parity, m_stopBits, m_dataBits) < 0) {
        m_service->GetLastError(error);
        AfxMessageBox(error, MB_OK | MB_ICONERROR);
        return 0;
    }
    // A triggered binary link assembles its own records; every other link takes lines.
    const int recordLength = GetRecordLength();
    const bool records = recordLength > 0 && GetTriggerMode() != 2;
    // Only the triggered link adds the 4-byte delay to what the port delivers;
    // a link with a record length of its own takes records of that length.
    const bool triggered = GetTriggerMode() == 1;
    m_driverPort.SetRecordLength(records ? (triggered ? recordLength - 4 : recordLength) : 0);
    // Set before Start, because the reader may deliver its first record at once.
    m_rawCounterBytes.store(records && m_portRecord.rawCounter ? 4 : 0);
    m_driverPort.SetHalfDuplex(m_halfDuplex.load());
    m_driverPort.Start(m_service, m_portRecord.driverHandle, m_comNumber, this, records ? &DeliverRecord : &DeliverLine,
                       m_waitMs, m_delimiter, m_portRecord.fifo, m_portRecord.rawCounter, m_portRecord.timeCorrection);
    if (m_driverPort.GetError(error))
        AfxMessageBox(error, MB_OK | MB_ICONERROR);
    // An error here undoes the whole open, in the order of a normal close: first the reader, then
    // the port it reads.
    if (m_service->GetLastError(error)) {
        AfxMessageBox(error, MB_OK | MB_ICONERROR);
        // Not handed out as open: the reader and the driver port must not stay behind.
        m_driverPort.StopThread();
        m_service->CloseDriverPort(m_portRecord);
        m_rawCounterBytes.store(0);
        return 0;
    }
    m_driverActive.store(1);
    // Stored last with release order, so a thread that reads the flag with acquire also sees the
    // setup above.
    m_isOpen.store(1, std::memory_order_release);
    return 1;
}

int CWSCSSerialConnection::DeliverLine(void* user, const char* bytes, int count, const TimeStamp& stamp)
{
    // The qualified name bypasses virtual dispatch: lines are stored by this class even if a
    // derived class overrides ProcessDriverData. DeliverRecord dispatches virtually, so such a
    // class can handle its own records.
    return static_cast<CWSCSSerialConnection*>(user)->CWSCSSerialConnection::ProcessDriverData(bytes, count, stamp);
}

int CWSCSSerialConnection::DeliverRecord(void* user, const char* bytes, int count, const TimeStamp& stamp)
{
    return static_cast<CWSCSSerialConnection*>(user)->ProcessDriverData(bytes, count, stamp);
}

int CWSCSSerialConnection::CloseConnection()
{
    if (m_driverActive.load()) {
        // The reader must end first, or it could use a port being closed and put data into the
        // ring after its reset.
        m_driverPort.StopThread();
        if (m_service && m_service->CloseDriverPort(m_portRecord) < 0) {
            std::string error;
            m_service->GetLastError(error);
            AfxMessageBox(error, MB_OK | MB_ICONERROR);
        }
        m_isOpen.store(0, std::memory_order_release);
        m_rawCounterBytes.store(0);
        ResetRing();
        return 1;
    }
    return CTCPConnection::CloseConnection();
}

int CWSCSSerialConnection::Release()
{
    // Only the last user closes: the other devices keep reading the link.
    const int result = CTCPConnection::Release();
    if (result == 1)
        CloseConnection();
    return result;
}

int CWSCSSerialConnection::SetEndpoint(const std::string& host, const std::string& service,
                                       const std::string& protocol, std::string* errorText)
{
    // A driver port has no network endpoint; the request is refused with 0 and errorText stays
    // untouched.
    if (m_driverActive.load())
        return 0;
    return CTCPConnection::SetEndpoint(host, service, protocol, errorText);
}

int CWSCSSerialConnection::Write(const char* bytes, int count)
{
    if (m_driverActive.load())
        return m_driverPort.WriteDirect(bytes, count);
    return CTCPConnection::Write(bytes, count);
}

int CWSCSSerialConnection::WriteByte(BYTE byte)
{
    const char c = static_cast<char>(byte);
    return CWSCSSerialConnection::Write(&c, 1);
}

int CWSCSSerialConnection::ReadAvailable(char* buffer, int size)
{
    // These characters come straight from the driver and bypass the ring, so they carry no stamp.
    if (m_driverActive.load())
        return m_driverPort.ReadDirect(buffer, size);
    return CTCPConnection::ReadAvailable(buffer, size);
}

int CWSCSSerialConnection::ApplyPortSettings()
{
    // Reports success without sending anything; the driver was given its settings in
    // OpenDriverPort.
    return m_driverActive.load() ? 1 : CTCPConnection::ApplyPortSettings();
}

void CWSCSSerialConnection::Cleanup()
{
    CTCPConnection::Cleanup();
    CloseConnection();
}

int CWSCSSerialConnection::ReaderLoop()
{
    // The driver port's own thread fills the ring, so the base loop has nothing to read.
    if (m_driverActive.load())
        return 0;
    return CTCPConnection::ReaderLoop();
}

int CWSCSSerialConnection::ProcessDriverData(const char* bytes, int count, const TimeStamp& stamp)
{
    if (count <= 0)
        return 0;
    // Held until the readers are signalled, so no reader holding this lock sees part of a line or
    // a line without its stamp.
    std::lock_guard lock(m_ringMutex);
    // Room before the slowest reader; a reader that has read everything has the whole ring.
    unsigned room = LINK_RING_SIZE;
    for (CSerialClient* c : m_clients) {
        // In a ring of 16, for example, write position 14 and cursor 3 leave (3 - 14) & 15 = 5
        // free. Four bytes fit; five would end on the cursor and are refused.
        const unsigned free = c->m_cursor == m_writePosition ? LINK_RING_SIZE
                                                             : ((c->m_cursor - m_writePosition) & kRingMask);
        room = std::min(room, free);
    }
    // A block that fills the room exactly would make that reader's ring look empty.
    if (room <= static_cast<unsigned>(count))
        return 0;
    for (int i = 0; i < count; ++i)
        PutByteLocked(bytes[i]);
    m_hookPosition.store(m_writePosition.load());
    const double ms = TimeStampToMs(stamp);
    for (CSerialClient* c : m_clients) {
        // Every client gets its own copy of the stamp, since each reads the ring at its own pace.
        c->PushStampLocked(stamp);
        c->m_newestLineTime.store(ms);
        // A whole line came: a reader waiting for one wakes now, not at the
        // end of its wait (200 s while re-interpolating).
        c->m_dataPending = true;
        c->m_linePending = true;
    }
    SignalReadersLocked();
    return 1;
}
