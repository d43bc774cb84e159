/*
 * Runs a serial link in which a reader thread moves bytes from the port into a ring shared by the
 * attached clients, and an optional modem thread turns pulse edges into injected text lines.
 * OnReceive offers a block to the tap, then gives it either to the raw sink or to
 * StoreReceivedLocked, which finds line ends and queues time stamps for each client. Both thread
 * loops run while m_isOpen is set, so closing clears it before StopThreads wakes and joins them.
 * The pulse queue has its own mutex, which is taken inside the ring mutex when lines are injected.
 */
#include "Serial.h"

#include "ComPort.h"
#include "SerialClient.h"
#include "devices/SurveyContext.h"
#include "instruments/timing/TimeSource.h"
#include "platform/Trace.h"

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

// Masking wraps an index only because both sizes are powers of two: (65535 + 1) & 65535 is 0.
constexpr unsigned kRingMask = LINK_RING_SIZE - 1;
constexpr unsigned kPpsMask = PPS_TIMES_SIZE - 1;

std::atomic<DWORD> g_readWaitMs{10};
// Indexed by the COM number itself, hence 257 slots; OpenPort claims only 1 to 256.
std::atomic<const void*> g_portInUse[MAX_COM_NUMBER + 1];

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace

const int g_baudTable[16] = {110,   300,   600,   1200,  2400,   4800,   9600,   14400,
                             19200, 38400, 56000, 57600, 115200, 230400, 460800, 921600};
const BYTE g_parityTable[5] = {NOPARITY, EVENPARITY, ODDPARITY, MARKPARITY, SPACEPARITY};
const BYTE g_stopBitsTable[3] = {ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS};

int GetBaudRate(int index) { return index >= 0 && index <= 14 ? g_baudTable[index] : -1; }
void SetReadWaitMs(DWORD ms) { g_readWaitMs.store(ms); }
DWORD GetReadWaitMs() { return g_readWaitMs.load(); }
int LinkIsReinterpolating() { return IsReinterpolating(); }
const void* GetComPortInUse(int comNumber)
{
    return comNumber >= 0 && comNumber <= MAX_COM_NUMBER ? g_portInUse[comNumber].load() : nullptr;
}

int FormatTextTimeStamp(const TimeStamp& stamp, char* out)
{
    time_t secs = static_cast<time_t>(stamp.time);
    tm local{};
    localtime_r(&secs, &local);
    // The pattern yields 19 characters, which leaves room in the 23 for three digits and the
    // closing null.
    size_t n = std::strftime(out, 23, " %m/%d/%y %H:%M:%S.", &local);
    n += static_cast<size_t>(std::snprintf(out + n, 23 - n, "%03d", stamp.millitm % 1000));
    return static_cast<int>(n);
}

// --- construction

CSerial::CSerial() : m_ring(new char[LINK_RING_SIZE]()), m_ppsTimes(new TimeStamp[PPS_TIMES_SIZE]) {}

// The threads use this object's members, so they are joined before anything is destroyed. Virtual
// calls made here reach CSerial's own versions, so a derived class has to stop what it added in
// its own destructor.
CSerial::~CSerial()
{
    m_isOpen.store(0);
    StopThreads();
    if (m_port)
        CloseConnection();
    std::lock_guard lock(m_ringMutex);
    // Readers still attached must not reach into a freed link.
    for (CSerialClient* c : m_clients)
        c->m_link = nullptr;
    m_clients.clear();
}

// Dropping the present port makes the next OpenPort build one with the new factory. Call it only
// while the link is closed, because the running threads use m_port without a lock.
void CSerial::SetPortFactory(PortFactory factory)
{
    m_portFactory = std::move(factory);
    m_port.reset();
}

// --- settings and opening

int CSerial::Init(int baudIndex, int portIndex, int parityIndex, int stopIndex, int dataBits)
{
    m_isOpen.store(0);
    m_comNumber = portIndex + 1;
    // A bad baud index is refused, but by then the link is already marked closed and the COM
    // number replaced.
    if (baudIndex < 0 || baudIndex > 15)
        return -14;
    m_baudRate = g_baudTable[baudIndex];
    m_dataBits = static_cast<BYTE>(dataBits);
    // Parity and stop indexes are clamped instead of refused: parity index 9 becomes 4,
    // SPACEPARITY.
    m_parity = g_parityTable[std::clamp(parityIndex, 0, 4)];
    m_stopBits = g_stopBitsTable[std::clamp(stopIndex, 0, 2)];
    ResetRing();
    return 1;
}

int CSerial::Open(int baudIndex, int portIndex, int parityIndex, int stopIndex, int dataBits)
{
    // A thread that has finished but was not joined still counts as joinable, and assigning a new
    // std::thread over it would end the program; CloseConnection joins it first.
    if (IsOpen() || m_readerThread.joinable())
        CloseConnection();
    m_comNumber = portIndex + 1;
    if (baudIndex < 0 || baudIndex > 15)
        return 0;
    m_baudRate = g_baudTable[baudIndex];
    m_dataBits = static_cast<BYTE>(dataBits);
    m_parity = g_parityTable[std::clamp(parityIndex, 0, 4)];
    m_stopBits = g_stopBitsTable[std::clamp(stopIndex, 0, 2)];
    // Each failed attempt is followed by a 10 ms pause, so a port that stays unavailable holds the
    // caller for at least 1010 ms.
    for (int attempt = 0; attempt < 101; ++attempt) {
        int rc = OpenPort();
        if (rc)
            return rc;
        SleepMs(10);
    }
    Trace("CSerial::Open: COM%d could not be opened%s%s\n", m_comNumber, m_port ? ": " : "",
          m_port ? m_port->LastError().c_str() : "");
    return 0;
}

int CSerial::OpenPort()
{
    if (IsOpen() || m_readerThread.joinable())
        CloseConnection();
    ResetRing();
    if (m_comNumber < 1 || m_comNumber > MAX_COM_NUMBER || g_portInUse[m_comNumber].load())
        return 0;
    const std::string path = GetComPortPath(m_comNumber);
    if (path.empty())
        return 0;
    if (!m_port)
        m_port = m_portFactory ? m_portFactory() : std::make_unique<CPosixSerialPort>();
    m_port->ClearWake();
    // StopThreads leaves this event set. Left so, it would cut short the new threads' pauses and
    // make HandleHangUp give up at its first wait.
    m_stopEvent.Reset();
    m_readerDone.Reset();
    m_readHungUp.store(false);
    m_hungUp.store(false);
    if (!m_port->Open(path))
        return 0;
    // Closing the port on failure lets Open's next attempt start again from a closed port.
    if (!ApplyPortSettings()) {
        m_port->Close();
        m_isOpen.store(0);
        return 0;
    }
    // Must come before the threads start, since their loops leave as soon as they find the link
    // closed.
    m_isOpen.store(1, std::memory_order_release);
    // Creating a thread can throw. If the modem thread fails, the reader is already running, so
    // the handler joins it before the port is closed.
    try {
        m_readerThread = std::thread([this] { ReaderLoop(); });
        if (m_ppsMode.load() != 0) {
            // Set before the thread exists, so that StopThreads cannot take a thread that has not
            // begun for one that has ended. The mode is tested only here: SetPpsLogging starts no
            // thread by itself.
            m_modemRunning.store(true);
            m_modemThread = std::thread([this] { ModemLoop(); });
        }
    } catch (const std::system_error&) {
        m_isOpen.store(0);
        StopThreads();
        m_port->Close();
        return 0;
    }
    m_port->SetDtr(true);
    // The port's address marks the owner of the number; CloseConnection compares it before it
    // frees the slot.
    g_portInUse[m_comNumber].store(m_port.get());
    return 1;
}

int CSerial::ApplyPortSettings()
{
    if (!m_port || !m_port->IsOpen())
        return 0;
    SerialSettings s;
    s.baud = m_baudRate;
    s.dataBits = m_dataBits;
    s.parity = m_parity;
    s.stopBits = m_stopBits;
    s.parityCheck = true;
    s.dtr = true;
    s.rts = true;
    if (!m_port->Apply(s)) {
        Trace("CSerial::ApplyPortSettings: COM%d: %s\n", m_comNumber, m_port->LastError().c_str());
        return 0;
    }
    return 1;
}

// --- closing

void CSerial::StopThreads()
{
    if (m_port)
        m_port->Wake();
    m_stopEvent.Set();
    // The modem wait ends on a signal that can slip in just before the wait
    // starts, so the wake is repeated until both threads are out.
    for (int i = 0; i < 500; ++i) {
        bool readerOut = !m_readerThread.joinable() || m_readerDone.IsSet();
        bool modemOut = !m_modemThread.joinable() || !m_modemRunning.load();
        if (readerOut && modemOut)
            break;
        if (m_port)
            m_port->Wake();
        // The waits add up to at most 50 x 2 ms + 450 x 20 ms, about 9 s; after that the joins
        // wait without a limit.
        m_readerDone.Wait(i < 50 ? 2 : 20);
    }
    if (m_readerThread.joinable())
        m_readerThread.join();
    if (m_modemThread.joinable())
        m_modemThread.join();
}

int CSerial::CloseConnection()
{
    m_isOpen.store(0, std::memory_order_release);
    StopThreads();
    // Consumers waiting for a line learn at once that none will come.
    WakeAllReaders();
    if (m_port && m_port->IsOpen()) {
        m_port->SetDtr(false);
        m_port->Purge();
        // The slot is emptied only if it still holds this port, so another link's claim on the
        // same number survives.
        const void* mine = m_port.get();
        if (m_comNumber >= 0 && m_comNumber <= MAX_COM_NUMBER)
            g_portInUse[m_comNumber].compare_exchange_strong(mine, nullptr);
        m_port->Close();
    }
    // The link is already marked closed, so this skips the purge; it rewinds the ring and flags an
    // overrun for each client.
    ResetRing();
    return 1;
}

// Returns 0 while shares remain and 1 once the link itself is cleaned up: after two AddShare calls
// the first two releases only count down and the third closes. The exchange loop is needed because
// AddShare and RemoveShare change the count without this lock.
int CSerial::Release()
{
    std::lock_guard lock(m_releaseLock);
    int count = m_shareCount.load();
    while (count > 0) {
        if (m_shareCount.compare_exchange_weak(count, count - 1))
            return 0;
    }
    Cleanup();
    return 1;
}

void CSerial::Cleanup()
{
    if (IsOpen() || m_readerThread.joinable() || (m_port && m_port->IsOpen()))
        CloseConnection();
}

// --- queries

int CSerial::GetClientCount()
{
    std::lock_guard lock(m_ringMutex);
    return static_cast<int>(m_clients.size());
}

int CSerial::GetLinkType() { return LINK_TYPE_COM; }

void CSerial::GetPortSettings(int* portIndex, int* baudIndex)
{
    if (portIndex)
        *portIndex = m_comNumber - 1;
    // Finds the index by its rate, so 115200 gives 12. A rate not among the first 15 entries
    // leaves *baudIndex untouched, so callers should preset it.
    if (baudIndex)
        for (int i = 0; i <= 14; ++i)
            if (g_baudTable[i] == m_baudRate) {
                *baudIndex = i;
                break;
            }
}

void CSerial::AddShare() { m_shareCount.fetch_add(1); }
void CSerial::RemoveShare() { m_shareCount.fetch_sub(1); }
void CSerial::GetShareCount(int* count)
{
    if (count)
        *count = m_shareCount.load();
}
void CSerial::SetTransportMode(int mode) { m_transportMode = mode; }
int CSerial::GetTransportMode() { return m_transportMode; }
int CSerial::ProcessDriverData(const char*, int, const TimeStamp&) { return 0; }

// --- writing

int CSerial::Write(const char* bytes, int count)
{
    if (!IsOpen() || !m_port) {
        SleepMs(500); // a polling writer must not spin on a closed link
        return 0;
    }
    // Nothing to send counts as success, but only on an open link, as the test above comes first.
    if (count <= 0)
        return 1;
    int written;
    {
        // Keeps the bytes of two writers apart. In half-duplex mode ReaderLoop holds the same lock
        // while receiving, so sending and receiving take turns.
        std::lock_guard lock(m_writeLock);
        written = m_port->Write(bytes, static_cast<size_t>(count), 1000);
    }
    if (written != count) {
        Trace("CSerial::Write: COM%d took %d of %d bytes\n", m_comNumber, written < 0 ? 0 : written, count);
        return 0;
    }
    return 1;
}

int CSerial::WriteByte(BYTE byte)
{
    char c = static_cast<char>(byte);
    return Write(&c, 1);
}

void CSerial::Purge(DWORD)
{
    if (IsOpen() && m_port)
        m_port->Purge();
}

// --- reading

int CSerial::ReadAvailable(char* buffer, int size)
{
    if (!m_port)
        return 0;
    int n = m_port->Read(buffer, static_cast<size_t>(size));
    // A hang-up is only noted here and looks like "no data" to the caller, which ends its read
    // loop; ReaderLoop then acts on the flag.
    if (n == -2) {
        m_readHungUp.store(true);
        return 0;
    }
    if (n < 0) {
        m_port->Purge();
        return 0;
    }
    return n;
}

// With a line hook that holds data back, readers may go only as far as the hook has been run;
// otherwise they may go up to the last stored byte.
unsigned CSerial::ReadEnd() const
{
    if (m_lineHook.load() && m_lineHookNoHold.load() == 0)
        return m_hookPosition.load();
    return m_writePosition.load();
}

// Does not look for free space: the oldest byte is simply overwritten. Overruns are found by
// comparing the new write position with each client's cursor afterwards.
void CSerial::PutByteLocked(char byte)
{
    const unsigned at = m_writePosition.load(std::memory_order_relaxed);
    // A reader copies without the ring mutex; it can meet this store only
    // after the writer has lapped it, and then drops what it copied.
    std::atomic_ref<char>(m_ring[at]).store(byte, std::memory_order_relaxed);
    // Release is all a reader needs to see the byte; a stronger store would
    // fence every byte received.
    m_writePosition.store((at + 1) & kRingMask, std::memory_order_release);
}

// Example with a holding hook: bytes were injected from 100. If the hook position is also 100,
// nothing received is waiting and it moves to the end. If it is 90, ten received bytes still await
// the hook, so it stays.
void CSerial::ReleaseInjectedLocked(unsigned before)
{
    const bool held = m_lineHook.load() && m_lineHookNoHold.load() == 0;
    if (!held || m_hookPosition.load() == before)
        m_hookPosition.store(m_writePosition.load());
}

void CSerial::SignalReadersLocked()
{
    for (CSerialClient* c : m_clients)
        c->SignalLocked();
}

// Sets the events directly, with no look at pending data, so that waiting consumers wake even
// though nothing arrived.
void CSerial::WakeAllReaders()
{
    std::lock_guard lock(m_ringMutex);
    for (CSerialClient* c : m_clients) {
        if (c->m_lineEvent)
            c->m_lineEvent->Set();
        c->m_dataEvent->Set();
    }
}

// Each byte is stored first and then checked against every client, since clients may differ in
// terminator and stamp mode. Returns false if the link closes partway; the bytes before that stay
// in the ring.
bool CSerial::StoreReceivedLocked(const char* bytes, int count)
{
    TimeStamp stamp;
    for (int i = 0; i < count; ++i) {
        if (!IsOpen())
            return false;
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        PutByteLocked(static_cast<char>(b));
        const unsigned writePosition = m_writePosition.load(std::memory_order_relaxed);
        bool haveStamp = false; // one reading of the clock serves every reader of this byte
        bool lineEnded = false;
        for (size_t k = 0; k < m_clients.size(); ++k) {
            CSerialClient* c = m_clients[k];
            c->m_dataPending = true;
            // Equal positions right after a store mean the writer has caught up with this reader,
            // and to the reader the ring would look empty. Its queued stamps belong to lines now
            // overwritten, so they are dropped unless re-interpolation is running.
            if (writePosition == c->m_cursor.load(std::memory_order_relaxed)) {
                Trace("*************** Flush time buffer  1 ************ client %p\n", static_cast<void*>(c));
                if (!LinkIsReinterpolating())
                    c->ClearStampsLocked();
                c->m_overrun = true;
                continue;
            }
            // -1 means the reader has no lines; it gets pending data but no stamps.
            if (c->m_terminator == -1)
                continue;
            if (b == static_cast<unsigned>(c->m_terminator)) {
                lineEnded = true;
                // Only the first client's terminator drives the hook, so the hook runs once per
                // line however many clients are attached.
                if (k == 0) {
                    if (LineHookFn hook = m_lineHook.load()) {
                        std::lock_guard hl(m_hookLock);
                        // A position of 0 means the byte just stored was the last in the ring, so
                        // the end is 65536; 0 would put the end before the data.
                        unsigned end = writePosition == 0 ? LINK_RING_SIZE : writePosition;
                        hook(m_lineHookUser, m_ring.get(), m_ring.get() + end, LINK_RING_SIZE, c->m_terminator);
                    }
                    // Moved only after the hook returns, so held readers do not see a line before
                    // the hook has had it.
                    m_hookPosition.store(writePosition);
                }
                if (c->m_timeStampMode) {
                    // A terminator that begins its record is that record's stamp.
                    const bool own = !c->m_firstByteValid || c->m_timeStampMode == LINK_STAMP_AT_TERMINATOR;
                    // A line whose first byte came at t1 and terminator at t2 gets t1, or t2 in
                    // LINK_STAMP_AT_TERMINATOR mode. An empty line has no first byte and takes the
                    // terminator's time.
                    if (own && !haveStamp) {
                        GetTimeStamp(stamp);
                        haveStamp = true;
                    }
                    const TimeStamp& lineStamp = own ? stamp : c->m_firstByteStamp;
                    c->PushStampLocked(lineStamp);
                    c->m_newestLineTime.store(TimeStampToMs(lineStamp));
                    c->m_firstByteValid = 0;
                }
                c->m_linePending = true;
                c->m_atLineStart = 1;
            } else if (c->m_atLineStart && !c->m_hexMode) {
                if (c->m_timeStampMode) {
                    if (!haveStamp) {
                        GetTimeStamp(stamp);
                        haveStamp = true;
                    }
                    c->m_firstByteStamp = stamp;
                    c->m_firstByteValid = 1;
                }
                c->m_atLineStart = 0;
            }
        }
        // Follows the first client alone. If its terminator is -1, no byte can match, and this
        // becomes false.
        m_atLineBoundary = !m_clients.empty() && b == static_cast<unsigned>(m_clients[0]->m_terminator);
        if (lineEnded && m_ppsPending.load(std::memory_order_acquire))
            InjectPpsLinesLocked();
    }
    return true;
}

int CSerial::OnReceive()
{
    if (!IsOpen()) {
        m_stopEvent.Wait(500);
        return 0;
    }
    char block[2048];
    for (;;) {
        int n = ReadAvailable(block, sizeof block);
        if (n <= 0)
            break;
        // The quick test spares the lock when no tap is set; the pointer is loaded again under the
        // lock because it may have been removed meanwhile.
        if (m_rawTap.load()) {
            if (!IsOpen())
                return 0;
            std::lock_guard tl(m_tapLock);
            if (RawBlockFn tap = m_rawTap.load())
                tap(m_rawTapUser, block, n);
        }
        if (m_rawSink.load()) {
            std::unique_lock sl(m_sinkLock);
            // A raw sink takes the block for itself: nothing of it reaches the ring or the
            // clients.
            if (RawBlockFn sink = m_rawSink.load()) {
                sink(m_rawSinkUser, block, n);
                continue;
            }
        }
        {
            std::lock_guard lock(m_ringMutex);
            // Readers are signalled even when the link closed partway, because some of the block
            // may already be stored.
            bool stillOpen = StoreReceivedLocked(block, n);
            SignalReadersLocked();
            if (!stillOpen)
                return 0;
        }
        // A block that is not full means the port had no more to give for now, which saves another
        // read.
        if (n < static_cast<int>(sizeof block))
            break;
    }
    return 1;
}

// The ring mutex is held for the whole text, so received bytes cannot land in the middle of it.
int CSerial::InjectData(const char* bytes, int count, const TimeStamp& stamp)
{
    std::lock_guard lock(m_ringMutex);
    const double ms = TimeStampToMs(stamp);
    const unsigned before = m_writePosition.load();
    for (int i = 0; i < count; ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        PutByteLocked(static_cast<char>(b));
        const unsigned writePosition = m_writePosition.load(std::memory_order_relaxed);
        for (CSerialClient* c : m_clients) {
            if (writePosition == c->m_cursor.load(std::memory_order_relaxed)) {
                Trace("*************** Flush time buffer  #2 *********** %d %d %p\n", static_cast<int>(writePosition),
                      static_cast<int>(c->m_cursor.load()), static_cast<void*>(c));
                if (!LinkIsReinterpolating())
                    c->ClearStampsLocked();
                c->m_overrun = true;
                continue;
            }
            // The last byte is stamped even when it is no terminator: with '\n' as terminator,
            // "A\nB" queues two stamps and "A\n" one.
            if (c->m_timeStampMode && (b == static_cast<unsigned>(c->m_terminator) || i == count - 1)) {
                c->PushStampLocked(stamp);
                c->m_newestLineTime.store(ms);
                c->m_linePending = true;
            }
        }
    }
    ReleaseInjectedLocked(before);
    SignalReadersLocked();
    return 1;
}

// --- the reader thread

int CSerial::ReaderLoop()
{
    m_readerThreadId.store(1);
    RaiseThreadToTimeCritical("CSerial::ReaderLoop");
    while (IsOpen()) {
        PortWait w = m_port->WaitReadable(1000);
        if (!IsOpen())
            break;
        switch (w) {
        case PortWait::Readable:
            if (m_ppsLine.load() < 0 && m_ppsMode.load() != 0) {
                // Data is ignored while the line carries only the pulse.
                char sink[2048];
                while (ReadAvailable(sink, sizeof sink) > 0) {
                }
            } else if (m_halfDuplex.load()) {
                std::lock_guard lock(m_writeLock);
                OnReceive();
            } else {
                OnReceive();
            }
            // Handled here, after the half-duplex lock is free, because the retries can go on
            // until the link is closed and would block every writer.
            if (m_readHungUp.load())
                HandleHangUp();
            break;
        case PortWait::HungUp:
            HandleHangUp();
            break;
        case PortWait::Error:
            Trace("CSerial::ReaderLoop: COM%d wait failed\n", m_comNumber);
            m_stopEvent.Wait(500);
            break;
        case PortWait::Woken:
        case PortWait::Timeout:
            break;
        }
    }
    m_readerThreadId.store(0);
    // Set as the last step, since StopThreads takes it as the sign that the loop is over.
    m_readerDone.Set();
    return 1;
}

// Runs on the reader thread and keeps it until the port is back or the link closes. The link still
// counts as open meanwhile, and the stop event cuts the one-second pause short.
void CSerial::HandleHangUp()
{
    m_hungUp.store(true);
    m_hangUpCount.fetch_add(1);
    Trace("CSerial::ReaderLoop: COM%d hung up (%s), retrying\n", m_comNumber, m_port->Path().c_str());
    // Bytes still in the ring stay readable; the port is tried again each second.
    while (IsOpen()) {
        if (m_stopEvent.Wait(1000) == WAIT_OBJECT_0 || !IsOpen())
            return;
        if (m_port->Reopen()) {
            m_readHungUp.store(false);
            m_hungUp.store(false);
            m_port->SetDtr(true);
            Trace("CSerial::ReaderLoop: COM%d open again\n", m_comNumber);
            return;
        }
    }
}

// The sign of the line number only says whether data is ignored, so 3 and -3 both watch CTS.
// Numbers outside 1 to 4 in size watch all the lines.
unsigned CSerial::PpsMask() const
{
    switch (std::abs(m_ppsLine.load())) {
    case 1: return MODEM_DCD;
    case 2: return MODEM_DSR;
    case 3: return MODEM_CTS;
    case 4: return MODEM_RI;
    default: return MODEM_ALL;
    }
}

void CSerial::ModemLoop()
{
    // Read once, so another line chosen later is watched only after the link is reopened.
    const unsigned mask = PpsMask();
    bool traced = false;
    while (IsOpen()) {
        int r = m_port->WaitModemChange(mask);
        if (!IsOpen())
            break;
        if (r < 0) {
            if (!traced)
                Trace("CSerial: COM%d modem lines cannot be watched: %s\n", m_comNumber, m_port->LastError().c_str());
            traced = true;
            m_stopEvent.Wait(1000);
            continue;
        }
        if (r == 0)
            continue;
        unsigned bits = 0;
        if (!m_port->GetModemStatus(bits))
            continue;
        // Mode 1 logs when the line is found on, mode 2 when it is found off, so one pulse gives
        // one edge, not two.
        const bool on = (bits & mask) != 0;
        const int mode = m_ppsMode.load();
        if ((mode == 1 && on) || (mode == 2 && !on))
            LogPpsEdge();
        if (mode != 0) {
            const bool ignoring = m_ppsLine.load() < 0;
            {
                // A line being received is not cut: its pulse is injected
                // after its terminator.
                std::lock_guard lock(m_ringMutex);
                if (ignoring || m_atLineBoundary)
                    InjectPpsLinesLocked();
            }
            if (ignoring)
                m_port->Purge();
        }
    }
    m_modemRunning.store(false);
    m_readerDone.Set(); // lets StopThreads look again at once
}

// --- pulse per second

int CSerial::SetPpsLogging(int mode, int line, const char* prefix)
{
    CTimedLock lock(m_ppsMutex, INFINITE);
    m_ppsMode.store(mode);
    m_ppsLine.store(line);
    // Changed under the mutex that FormatNextPpsLine holds while reading it; null keeps the
    // present prefix.
    if (prefix)
        m_ppsPrefix = prefix;
    return 1;
}

int CSerial::LogPpsEdge()
{
    TimeStamp stamp;
    // Taken before the mutex, so that waiting for it does not make the pulse look late.
    GetTimeStamp(stamp);
    CTimedLock lock(m_ppsMutex, 1000);
    if (!lock.Locked())
        return 0;
    m_ppsTimes[m_ppsWrite] = stamp;
    m_ppsWrite = (m_ppsWrite + 1) & kPpsMask;
    // Equal indexes mean empty, so the queue holds at most 65535 edges.
    if (m_ppsWrite == m_ppsRead) // full: the oldest edge gives way
        m_ppsRead = (m_ppsRead + 1) & kPpsMask;
    m_ppsPending.store(true, std::memory_order_release);
    return 1;
}

// Takes the oldest edge off the queue. With the default prefix, counter 7 and '\n', the line is
// "$VARNOKPPS 7" plus the newline. Returns 0 when the queue is empty or its mutex is not free in
// time.
int CSerial::FormatNextPpsLine(std::string& line, int terminator, TimeStamp* stamp)
{
    CTimedLock lock(m_ppsMutex, 1000);
    if (!lock.Locked())
        return 0;
    if (m_ppsRead == m_ppsWrite) {
        m_ppsPending.store(false);
        return 0;
    }
    if (stamp)
        *stamp = m_ppsTimes[m_ppsRead];
    char number[16];
    std::snprintf(number, sizeof number, " %d", m_ppsCounter);
    line = m_ppsPrefix + number;
    line.push_back(static_cast<char>(terminator));
    // The number runs from 0 to 3599 and then starts again.
    if (++m_ppsCounter >= 3600)
        m_ppsCounter = 0;
    m_ppsRead = (m_ppsRead + 1) & kPpsMask;
    m_ppsPending.store(m_ppsRead != m_ppsWrite);
    return 1;
}

// The caller must hold the ring mutex. It empties the whole queue, and each line carries its
// edge's time and not the time of injection.
void CSerial::InjectPpsLinesLocked()
{
    if (m_clients.empty())
        return;
    const int terminator = m_clients[0]->m_terminator >= 0 ? m_clients[0]->m_terminator : '\n';
    std::string line;
    TimeStamp stamp;
    const unsigned before = m_writePosition.load();
    while (FormatNextPpsLine(line, terminator, &stamp)) {
        for (char ch : line)
            PutByteLocked(ch);
        const double ms = TimeStampToMs(stamp);
        for (CSerialClient* c : m_clients) {
            if (!c->m_timeStampMode)
                continue;
            c->PushStampLocked(stamp);
            c->m_newestLineTime.store(ms);
            if (c->m_lineEvent)
                c->m_lineEvent->Set();
        }
    }
    ReleaseInjectedLocked(before);
    m_atLineBoundary = true;
}

int CSerial::InjectPpsLines()
{
    {
        // This lock is released before the ring mutex is taken. Holding it would reverse the order
        // used by InjectPpsLinesLocked, and two threads could then block each other.
        CTimedLock lock(m_ppsMutex, 1000);
        if (lock.Locked() && m_ppsRead == m_ppsWrite)
            return 0;
    }
    std::lock_guard lock(m_ringMutex);
    if (m_clients.empty())
        return 0;
    InjectPpsLinesLocked();
    return 1;
}

void CSerial::ResetRing()
{
    if (IsOpen() && m_port)
        m_port->Purge();
    // The mutex is recursive, so callers that already hold it may reset the ring as well.
    std::lock_guard lock(m_ringMutex);
    m_writePosition.store(0);
    m_hookPosition.store(0);
    m_atLineBoundary = true;
    for (CSerialClient* c : m_clients) {
        c->ResetCursorLocked();
        c->m_overrun = true; // the consumer drops its partial line on its next read
    }
}
