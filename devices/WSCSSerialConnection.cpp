/*
 * Lets one link object run either as an ordinary serial or TCP connection or on a port served by
 * the driver. The atomic m_driverActive picks the side: while it is set, the overrides for
 * reading, writing, endpoint and reader loop do nothing, and bytes come in through
 * ProcessDriverData instead. While it is clear, they pass the call to the base class. Both sides
 * share the ring, its write position and the open mark, so the flag has to be right before a base
 * method is called.
 */
#include "WSCSSerialConnection.h"

#include "SerialClient.h"

#include <algorithm>

namespace {
constexpr unsigned kRingMask = LINK_RING_SIZE - 1;
} // namespace

CWSCSSerialConnection::CWSCSSerialConnection() = default;

CWSCSSerialConnection::CWSCSSerialConnection(const std::string& host, const std::string& service,
                                             const std::string& protocol)
    : CTCPConnection(host, service, protocol)
{
}

CWSCSSerialConnection::~CWSCSSerialConnection() { CWSCSSerialConnection::CloseConnection(); }

int CWSCSSerialConnection::GetLinkType() { return LINK_TYPE_DRIVER; }

// The driver's port mapping arrives with the driver service; until then no COM
// number is mapped and every port opens as an ordinary one.
bool CWSCSSerialConnection::IsDriverPort(int) const { return false; }

void CWSCSSerialConnection::SetDriverOptions(int delimiter, int waitMs)
{
    m_delimiter = static_cast<BYTE>(delimiter);
    m_waitMs = waitMs;
}

void CWSCSSerialConnection::SetTransportMode(int mode)
{
    // The close comes before the flag is cleared, so that a link on the driver is closed the
    // driver's way.
    if (mode != 0) {
        CloseConnection();
        m_driverActive.store(0);
    }
    CTCPConnection::SetTransportMode(mode);
}

int CWSCSSerialConnection::Init(int baudIndex, int portIndex, int parityIndex, int stopIndex, int dataBits)
{
    if (IsDriverPort(portIndex + 1))
        m_driverActive.store(1);
    return CTCPConnection::Init(baudIndex, portIndex, parityIndex, stopIndex, dataBits);
}

int CWSCSSerialConnection::Open(int baudIndex, int portIndex, int parityIndex, int stopIndex, int dataBits)
{
    if (IsDriverPort(portIndex + 1))
        m_driverActive.store(1);
    // With the flag clear the base opens the port. Otherwise the settings are stored here, with
    // the table indexes held in range: a parity index of 7 is taken as 4.
    if (!m_driverActive.load())
        return CSerial::Open(baudIndex, portIndex, parityIndex, stopIndex, dataBits);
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
    // A std::thread stays joinable after its function has returned, so a closed link can still
    // have a reader thread to deal with.
    if (IsOpen() || m_readerThread.joinable())
        CloseConnection();
    ResetRing();
    if (IsSocketMode() || !IsDriverPort(m_comNumber)) {
        // Cleared before the base opens the port, because ReaderLoop returns at once while the
        // flag is set.
        m_driverActive.store(0);
        return CTCPConnection::OpenPort();
    }
    // A mapped port opens only through the driver port reader.
    return 0;
}

int CWSCSSerialConnection::CloseConnection()
{
    // The driver side has only the open mark and the ring to reset. The flag itself stays set, so
    // the link remains on the driver.
    if (m_driverActive.load()) {
        m_isOpen.store(0, std::memory_order_release);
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
    if (m_driverActive.load())
        return 0;
    return CTCPConnection::SetEndpoint(host, service, protocol, errorText);
}

int CWSCSSerialConnection::Write(const char* bytes, int count)
{
    if (m_driverActive.load())
        return 0;
    return CTCPConnection::Write(bytes, count);
}

int CWSCSSerialConnection::WriteByte(BYTE byte)
{
    const char c = static_cast<char>(byte);
    // The qualified name calls this class's Write directly, even if a derived class overrides it.
    return CWSCSSerialConnection::Write(&c, 1);
}

int CWSCSSerialConnection::ReadAvailable(char* buffer, int size)
{
    if (m_driverActive.load())
        return 0;
    return CTCPConnection::ReadAvailable(buffer, size);
}

int CWSCSSerialConnection::ApplyPortSettings()
{
    return m_driverActive.load() ? 1 : CTCPConnection::ApplyPortSettings();
}

void CWSCSSerialConnection::Cleanup()
{
    CTCPConnection::Cleanup();
    CloseConnection();
}

int CWSCSSerialConnection::ReaderLoop()
{
    if (m_driverActive.load())
        return 0;
    return CTCPConnection::ReaderLoop();
}

// Takes a block whole or not at all: 0 means nothing was stored and no reader was moved. The lock
// is held until the stamps are pushed, so a reader that takes it sees the bytes together with
// their time.
int CWSCSSerialConnection::ProcessDriverData(const char* bytes, int count, const TimeStamp& stamp)
{
    if (count <= 0)
        return 0;
    std::lock_guard lock(m_ringMutex);
    // Room before the slowest reader; a reader that has read everything has the whole ring.
    unsigned room = LINK_RING_SIZE;
    for (CSerialClient* c : m_clients) {
        // The mask handles the wrap, which needs a ring size that is a power of two. In a ring of
        // 16 with the cursor at 2 and the write position at 14, (2 - 14) & 15 leaves 4 places, so
        // a block of 3 is taken and one of 4 refused.
        const unsigned free = c->m_cursor == m_writePosition ? LINK_RING_SIZE
                                                             : ((c->m_cursor - m_writePosition) & kRingMask);
        room = std::min(room, free);
    }
    // A block that fills the room exactly would make that reader's ring look empty.
    if (room <= static_cast<unsigned>(count))
        return 0;
    for (int i = 0; i < count; ++i) {
        m_ring[m_writePosition] = bytes[i];
        m_writePosition = (m_writePosition + 1) & kRingMask;
    }
    m_hookPosition = m_writePosition;
    const double ms = TimeStampToMs(stamp);
    for (CSerialClient* c : m_clients) {
        c->PushStampLocked(stamp);
        c->m_newestLineTime.store(ms);
    }
    return 1;
}
