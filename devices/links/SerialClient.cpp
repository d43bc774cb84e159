/*
 * Lets one consumer read a link's shared byte ring through its own cursor, paired with a queue of
 * time stamps that must advance in step with the lines or records read. Attaching puts the reader
 * in the link's client array and starts it at the current write position. The line reads wait for
 * bytes, let Collect gather them up to the terminator, then append the terminator or a text stamp;
 * when the link has a record length, the timed and stamped reads go to ReadFixedRecord instead. If
 * a needed stamp is missing, the cursor jumps to the write position and the queue is emptied,
 * which brings both back in step. Cursor and stamp changes happen under the link's ring mutex.
 */
#include "SerialClient.h"

#include "Serial.h"
#include "platform/Trace.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

namespace {
// Wrapping a position with a mask equals a modulo only while both sizes are powers of two.
constexpr unsigned kRingMask = LINK_RING_SIZE - 1;
constexpr unsigned kStampMask = LINK_STAMP_QUEUE_SIZE - 1;
const char kHex[] = "0123456789abcdef";

void Yield() { std::this_thread::yield(); }
} // namespace

CSerialClient::CSerialClient() = default;

CSerialClient::~CSerialClient() { DetachFromLink(); }

// A connection that is not a CSerial, null included, is refused before the present attachment is
// touched.
int CSerialClient::AttachToLink(CConnection* connection, int timeStampMode, int maxLength, int terminator)
{
    CSerial* link = dynamic_cast<CSerial*>(connection);
    if (!link)
        return -1;
    // Ends any earlier attachment before the events and buffer are replaced, so no link can signal
    // an event being destroyed, and a failed allocation below leaves the reader unattached.
    DetachFromLink();
    m_terminator = terminator;
    m_timeStampMode = timeStampMode;
    m_maxLength = maxLength;
    m_dataEvent = std::make_unique<CEvent>(false, false);
    if (terminator != -1)
        m_lineEvent = std::make_unique<CEvent>(false, false);
    if (maxLength > 0) {
        // The spare bytes take the closing null and the overhang of a hex pair: with maxLength 5,
        // a pair begun at length 4 fills indexes 4 and 5.
        m_lineBuffer.reset(new (std::nothrow) char[static_cast<size_t>(maxLength) + 3]);
        if (!m_lineBuffer) {
            m_lineEvent.reset();
            m_dataEvent.reset();
            return -9;
        }
    }
    // Detaching keeps the stamp queue, so a reader that attaches again reuses it.
    if (!m_stamps)
        m_stamps.reset(new TimeStamp[LINK_STAMP_QUEUE_SIZE]);
    m_lineLength = 0;
    m_overrun = false;
    m_discardToTerminator = false;
    m_atLineStart = 1;
    m_firstByteValid = 0;
    // The reader thread walks the client array under the ring mutex, so a
    // reader joins it only under that mutex, whenever it attaches.
    std::lock_guard lock(link->m_ringMutex);
    m_link = link;
    // Needs m_link set first, since the start position comes from the link; bytes stored before
    // the attachment are not read.
    ResetCursorLocked();
    m_index = static_cast<int>(link->m_clients.size());
    link->m_clients.push_back(this);
    return 1;
}

int CSerialClient::DetachFromLink()
{
    CSerial* link = m_link;
    int result = 0;
    if (link) {
        std::lock_guard lock(link->m_ringMutex);
        auto& clients = link->m_clients;
        // Trusts the index only if that slot really holds this reader, so another client can't be
        // removed by mistake.
        if (m_index >= 0 && m_index < static_cast<int>(clients.size()) && clients[m_index] == this) {
            clients.erase(clients.begin() + m_index);
            // Every reader behind the gap moves down one place: after index 1 goes, the reader at
            // 2 becomes 1 and the one at 3 becomes 2.
            for (size_t i = static_cast<size_t>(m_index); i < clients.size(); ++i)
                clients[i]->m_index = static_cast<int>(i);
            result = 1;
        }
        m_link = nullptr;
    }
    m_index = -1;
    // The events go only after the reader has left the client array, because the link signals them
    // through that array under the mutex.
    m_lineEvent.reset();
    m_dataEvent.reset();
    m_lineBuffer.reset();
    return result;
}

// --- under the ring mutex

void CSerialClient::ResetCursorLocked()
{
    const unsigned at = m_link ? m_link->m_writePosition.load() : 0;
    m_cursor.store(at);
    m_cursorAtReset = at;
    ClearStampsLocked();
}

// Pending marks are cleared even when nobody waits; such a reader finds the bytes through
// HasUnreadData instead. The exchange lets one wait cause at most one Set from here.
void CSerialClient::SignalLocked()
{
    if (m_linePending) {
        m_linePending = false;
        if (m_lineEvent && m_lineWaiting.exchange(false))
            m_lineEvent->Set();
    }
    if (m_dataPending) {
        m_dataPending = false;
        if (m_dataWaiting.exchange(false))
            m_dataEvent->Set();
    }
}

void CSerialClient::ClearStampsLocked() { m_stampRead = m_stampWrite; }

void CSerialClient::PushStampLocked(const TimeStamp& stamp)
{
    m_stamps[m_stampWrite] = stamp;
    m_stampWrite = (m_stampWrite + 1) & kStampMask;
    // Equal positions mean an empty queue, so one slot stays free and a push that would close the
    // gap gives up the oldest stamp.
    if (m_stampWrite == m_stampRead) {
        Trace("-------- Time buffer overwrite! ---------\n");
        m_stampRead = (m_stampRead + 1) & kStampMask; // the oldest stamp gives way
    }
}

// The result points into the queue, whose slots are reused as it wraps; Collect and
// ReadFixedRecord therefore copy the stamp before releasing the mutex.
const TimeStamp* CSerialClient::NextTimeStampLocked()
{
    if (m_stampRead == m_stampWrite)
        return nullptr;
    const TimeStamp* s = &m_stamps[m_stampRead];
    m_stampRead = (m_stampRead + 1) & kStampMask;
    return s;
}

// --- consumer side

int CSerialClient::Collect(TimeStamp* stamp, bool* haveStamp, bool needStamp)
{
    CSerial* link = m_link;
    char* ring = link->m_ring.get();
    char* line = m_lineBuffer.get();
    // Held in locals: stores into the line buffer would otherwise make every
    // byte load them again.
    const int terminator = m_terminator;
    const bool hex = m_hexMode != 0;
    const int maxLength = m_maxLength;
    *haveStamp = false;
    // Runs again after an overrun or after the tail of an overlong line, so one call can skip
    // damaged input and still return the next line.
    for (;;) {
        // The bytes below the read end stay put until the writer laps this
        // reader, which it then marks as overrun: so they are copied without
        // the ring mutex, and the copy is kept only if no overrun came meanwhile.
        unsigned pos = m_cursor.load();
        const unsigned end = link->ReadEnd();
        // Progress is kept in locals and stored only under the mutex below, so a copy spoiled by
        // an overrun can be dropped whole.
        int length = m_lineLength;
        bool discard = m_discardToTerminator;
        bool ended = false;
        bool full = false;
        while (pos != end) {
            const unsigned char b =
                static_cast<unsigned char>(std::atomic_ref<char>(ring[pos]).load(std::memory_order_relaxed));
            pos = (pos + 1) & kRingMask;
            // Tested before the hex conversion and the zero filter, so the raw byte decides and a
            // terminator of 0 still ends a line. A terminator of -1 matches no byte.
            if (terminator >= 0 && b == static_cast<unsigned>(terminator)) {
                ended = true;
                break;
            }
            if (discard)
                continue;
            // Each byte becomes two lowercase digits, 0x3f giving "3f", so a line holds about half
            // as many raw bytes as in text mode.
            if (hex) {
                if (length < maxLength) {
                    line[length++] = kHex[b >> 4];
                    line[length++] = kHex[b & 15];
                    continue;
                }
            } else {
                // Zero bytes are dropped in text mode, as they would cut short the null-terminated
                // line.
                if (b == 0)
                    continue;
                if (length < maxLength) {
                    line[length++] = static_cast<char>(b);
                    continue;
                }
            }
            full = true;
            break;
        }

        std::lock_guard lock(link->m_ringMutex);
        // The bytes just copied may have been overwritten, so neither they nor the partial line
        // are kept, and the next pass loads the cursor afresh.
        if (m_overrun) {
            m_overrun = false;
            m_lineLength = 0;
            m_discardToTerminator = false;
            continue;
        }
        m_cursor.store(pos);
        // The overflow is reported once, here. The line's stamp stays queued until a later pass
        // reaches its terminator and drops both together.
        if (full) {
            m_lineLength = 0;
            m_discardToTerminator = true;
            return -2;
        }
        // The partial line stays in the buffer, and the next call appends to it from this length.
        if (!ended) {
            m_lineLength = length;
            m_discardToTerminator = discard;
            return 0;
        }
        // One stamp is taken for each terminator passed, also for a discarded line; otherwise
        // later lines would get the stamps of earlier ones.
        const TimeStamp* s = NextTimeStampLocked();
        if (!s && needStamp) {
            ResetCursorLocked();
            m_lineLength = 0;
            m_discardToTerminator = false;
            return -5;
        }
        ++m_recordsRead;
        if (discard) {
            // the tail of a line that did not fit; its stamp goes with it
            m_lineLength = 0;
            m_discardToTerminator = false;
            continue;
        }
        m_lineLength = length;
        if (s) {
            *stamp = *s;
            *haveStamp = true;
        }
        return 1;
    }
}

// Needs the line event, which exists only with a terminator other than -1. Success means that some
// byte is unread, or that the event was set, not that a whole line is ready.
DWORD CSerialClient::WaitForLine(DWORD ms)
{
    // Raised before the look at the ring, so a line stored after the look
    // finds the flag and sets the event.
    m_lineWaiting.store(true);
    DWORD r = WAIT_OBJECT_0;
    if (!HasUnreadData())
        r = m_lineEvent->Wait(ms);
    m_lineWaiting.store(false);
    return r;
}

int CSerialClient::ReadByte()
{
    if (!m_link)
        return -1;
    std::lock_guard lock(m_link->m_ringMutex);
    const unsigned at = m_cursor.load();
    if (at == m_link->ReadEnd())
        return -1;
    // The unsigned conversion keeps a 0xFF byte at 255, distinct from the -1 for no data. No stamp
    // is taken here, so the queue does not follow bytes read this way.
    const unsigned char b = static_cast<unsigned char>(m_link->m_ring[at]);
    m_cursor.store((at + 1) & kRingMask);
    return b;
}

int CSerialClient::HasUnreadData()
{
    if (!m_link)
        return 0;
    std::lock_guard lock(m_link->m_ringMutex);
    return m_cursor.load() != m_link->ReadEnd() ? 1 : 0;
}

// Returns 1 after a timeout too, so the caller has to check for bytes itself.
int CSerialClient::WaitForData(DWORD ms)
{
    if (!m_dataEvent)
        return 1;
    m_dataWaiting.store(true);
    if (!HasUnreadData())
        m_dataEvent->Wait(ms);
    m_dataWaiting.store(false);
    return 1;
}

CSerialClient::ReadMark CSerialClient::GetReadMark()
{
    ReadMark mark;
    if (!m_link)
        return mark;
    std::lock_guard lock(m_link->m_ringMutex);
    mark.cursor = m_cursor.load();
    mark.stampRead = m_stampRead;
    return mark;
}

// Moves only the two positions: the partial line and the record count stay as they are. The mark
// is useful only while its bytes and stamps have not been overwritten.
void CSerialClient::RestoreReadMark(const ReadMark& mark)
{
    if (!m_link)
        return;
    std::lock_guard lock(m_link->m_ringMutex);
    m_cursor.store(mark.cursor & kRingMask);
    m_stampRead = mark.stampRead & kStampMask;
}

const TimeStamp* CSerialClient::NextTimeStamp()
{
    if (!m_link)
        return nullptr;
    std::lock_guard lock(m_link->m_ringMutex);
    return NextTimeStampLocked();
}

int CSerialClient::GetUnreadBytes()
{
    if (!m_link)
        return 0;
    std::lock_guard lock(m_link->m_ringMutex);
    // The mask corrects the unsigned difference once the writer has wrapped: in a ring of 16,
    // write position 2 and cursor 14 give 4.
    return static_cast<int>((m_link->m_writePosition.load() - m_cursor.load()) & kRingMask);
}

// Rounds down and stays below 100, since at most LINK_RING_SIZE - 1 bytes can count as unread.
int CSerialClient::GetFillPercent() { return GetUnreadBytes() * 100 / LINK_RING_SIZE; }

void CSerialClient::ResetCursor()
{
    if (!m_link)
        return;
    std::lock_guard lock(m_link->m_ringMutex);
    ResetCursorLocked();
}

void CSerialClient::ResetTimeStamps()
{
    if (!m_link)
        return;
    std::lock_guard lock(m_link->m_ringMutex);
    ClearStampsLocked();
}

int CSerialClient::ReadLineTimed(char* buffer, double* timeMs)
{
    CSerial* link = m_link;
    if (!link || !link->IsOpen()) {
        Yield();
        return -1;
    }
    // Fixed-length records may contain the terminator value as data, so they bypass the terminator
    // and line buffer checks.
    if (link->GetRecordLength() > 0)
        return ReadRecord(buffer, timeMs);
    if (m_terminator == -1) {
        Yield();
        return -3;
    }
    if (m_maxLength < 1 || !m_lineBuffer) {
        Yield();
        return -4;
    }
    const DWORD wait = GetReadWaitMs();
    if (LinkIsReinterpolating() && WaitForLine(wait) == WAIT_TIMEOUT)
        return 0;
    if (!HasUnreadData())
        WaitForLine(wait);
    // The link may have closed during the wait.
    if (!link->IsOpen())
        return -1;

    TimeStamp stamp;
    bool haveStamp;
    // No pause after a partial line: the next call waits for its end.
    const int r = Collect(&stamp, &haveStamp, true);
    if (r == -2)
        return -2;
    // Covers both an unfinished line and the reset after a missing stamp; the caller sees 0 for
    // either.
    if (r != 1)
        return 0;
    // The terminator counts towards the limit: with maxLength 80, 79 characters pass and 80 return
    // -2.
    if (m_lineLength >= m_maxLength) {
        m_lineLength = 0;
        return -2;
    }
    m_lineBuffer[m_lineLength++] = static_cast<char>(m_terminator);
    m_lineBuffer[m_lineLength] = 0;
    std::memcpy(buffer, m_lineBuffer.get(), static_cast<size_t>(m_lineLength) + 1);
    const int n = m_lineLength;
    m_lineLength = 0;
    const double t = TimeStampToMs(stamp);
    if (timeMs)
        *timeMs = t;
    // A line too close to the last delivered one is consumed and reported as 0, though buffer and
    // time are already written. With an interval of 100 and a last delivery at 1000, a line at
    // 1060 is dropped and one at 1100 passes; dropped lines don't move the reference time.
    const double minInterval = m_minInterval.load();
    if (minInterval > 0 && t - m_lastDeliveredTime.load() < minInterval)
        return 0;
    m_lastDeliveredTime.store(t);
    return n;
}

int CSerialClient::ReadLine(char* buffer)
{
    CSerial* link = m_link;
    if (!link || !link->IsOpen()) {
        Yield();
        return -1;
    }
    if (m_terminator == -1) {
        Yield();
        return -3;
    }
    if (m_maxLength < 1 || !m_lineBuffer) {
        Yield();
        return -4;
    }
    if (!HasUnreadData())
        WaitForLine(100);
    TimeStamp stamp;
    bool haveStamp;
    // A stamp is taken if queued but not required, so a line without one is still delivered.
    // Minimum interval and last delivered time play no part here.
    const int r = Collect(&stamp, &haveStamp, false);
    if (r == -2)
        return -2;
    if (r != 1)
        return 0;
    if (m_lineLength >= m_maxLength) {
        m_lineLength = 0;
        return -2;
    }
    m_lineBuffer[m_lineLength++] = static_cast<char>(m_terminator);
    m_lineBuffer[m_lineLength] = 0;
    std::memcpy(buffer, m_lineBuffer.get(), static_cast<size_t>(m_lineLength) + 1);
    int n = m_lineLength;
    m_lineLength = 0;
    return n;
}

int CSerialClient::ReadLineStamped(char* buffer, double* timeMs)
{
    CSerial* link = m_link;
    if (!link || !link->IsOpen()) {
        // The link's stop event stays set while it is closed, so it cannot
        // pace a data-file writer that polls a closed link.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return -1;
    }
    if (link->GetRecordLength() > 0)
        return ReadRecordStamped(buffer, timeMs);
    if (m_terminator == -1)
        return -3;
    if (m_maxLength < 1 || !m_lineBuffer)
        return -4;
    if (!HasUnreadData())
        WaitForLine(10);

    TimeStamp stamp;
    bool haveStamp;
    const int r = Collect(&stamp, &haveStamp, true);
    if (r == -5) {
        Trace("Flushing RX buffer...\n");
        return 0;
    }
    if (r == -2)
        return -2;
    if (r != 1)
        return 0;
    int len = m_lineLength;
    m_lineLength = 0;
    // Removes the CR left over when lines end in CR LF and the terminator is LF.
    if (len > 0 && m_lineBuffer[len - 1] == '\r')
        --len;
    // Room is checked before anything is written.
    if (len + 25 >= m_maxLength)
        return -2;
    std::memcpy(buffer, m_lineBuffer.get(), static_cast<size_t>(len));
    buffer[len] = ' ';
    int n = FormatTextTimeStamp(stamp, buffer + len + 1);
    // Copies three bytes to include the closing null, which the returned length leaves out.
    std::memcpy(buffer + len + 1 + n, "\r\n", 3);
    const double t = TimeStampToMs(stamp);
    if (timeMs)
        *timeMs = t;
    m_lastDeliveredTime.store(t);
    return len + 1 + n + 2;
}

int CSerialClient::ReadFixedRecord(char* buffer, double* timeMs, bool stamped)
{
    CSerial* link = m_link;
    if (!link)
        return -1;
    const int n = link->GetRecordLength();
    // Without a line event there is nothing to wait on, so the call goes straight to the check for
    // an empty ring.
    if (!HasUnreadData() && m_lineEvent && WaitForLine(10) == WAIT_TIMEOUT)
        return 0;
    TimeStamp stamp;
    {
        std::lock_guard lock(link->m_ringMutex);
        if (m_cursor.load() == link->m_writePosition.load()) {
            Yield();
            return 0;
        }
        if (n >= m_maxLength + 24)
            return -2;
        const int unread = static_cast<int>((link->m_writePosition.load() - m_cursor.load()) & kRingMask);
        // An incomplete record stays in the ring untouched: with a length of 19 and 12 bytes
        // unread, the call returns 0 and a later one reads all 19.
        if (unread < n)
            return 0;
        const TimeStamp* s = NextTimeStampLocked();
        if (!s) {
            ResetCursorLocked();
            Trace(stamped ? "Flushing RX buffer n_bytes = %d\n" : "Flushing RX buffer 2 n_bytes = %d\n", n);
            return 0;
        }
        stamp = *s;
        unsigned at = m_cursor.load();
        // Goes byte by byte because a record may run past the end of the ring. The mutex is held
        // throughout, so no overrun check like the one in Collect is needed.
        for (int i = 0; i < n; ++i) {
            buffer[i] = link->m_ring[at];
            at = (at + 1) & kRingMask;
        }
        m_cursor.store(at);
        // Drops any partial line left by an earlier line read, so it can't be joined to later
        // text.
        m_lineLength = 0;
        ++m_recordsRead;
    }
    const double t = TimeStampToMs(stamp);
    if (timeMs)
        *timeMs = t;
    m_lastDeliveredTime.store(t);
    if (!stamped)
        return n;
    // The text stamp follows the last record byte directly, and the result counts both.
    return n + FormatTextTimeStamp(stamp, buffer + n);
}

int CSerialClient::ReadRecord(char* buffer, double* timeMs) { return ReadFixedRecord(buffer, timeMs, false); }

int CSerialClient::ReadRecordStamped(char* buffer, double* timeMs) { return ReadFixedRecord(buffer, timeMs, true); }
