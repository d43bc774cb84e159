/*
 * Collects time-stamped characters from a serial driver on a thread of its own and hands them to a
 * callback as delimited lines or fixed-length records. Start stores the settings and launches Run,
 * which picks LineLoop or RecordLoop by m_recordLength. Both loops wait in AwaitEvent without
 * m_lock and get it back held, then empty the driver's buffer, date the data by its first
 * character and deliver it under that lock. ReadDirect and half-duplex writes take the same lock,
 * so they fit in between. Errors are kept as text, and one still set when the loop ends is shown
 * to the user.
 */
#include "WCSCSerial.h"

#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>

namespace {

// The driver writes its entries little-endian: byte 0 the character, 4..7 the counter.
std::uint32_t CounterAt(const BYTE* entry)
{
    // Widened before shifting, so a top byte of 0x80 or more cannot reach an int's sign bit. Bytes
    // 01 02 00 00 give 513.
    return static_cast<std::uint32_t>(entry[4]) | static_cast<std::uint32_t>(entry[5]) << 8 |
           static_cast<std::uint32_t>(entry[6]) << 16 | static_cast<std::uint32_t>(entry[7]) << 24;
}

void SetCounterAt(BYTE* entry, std::uint32_t v)
{
    for (int b = 0; b < 4; ++b)
        entry[4 + b] = static_cast<BYTE>(v >> (8 * b));
}

// Room for the raw counter text (" 4294967295") behind a full line.
constexpr int kLineSlack = 16;

} // namespace

CWCSCSerial::CWCSCSerial() : m_packet(PACKET_SIZE)
{
    // Reserved once, so that a full line with its counter text fits without reallocating.
    m_line.reserve(LINE_SIZE + kLineSlack);
    // Locking keeps the driver's buffer out of swap; without it the reader still works.
    m_packetLocked = ::mlock(m_packet.data(), m_packet.size()) == 0;
    if (!m_packetLocked) {
        // Readable through GetError until Start or StopThread clears it.
        SetError("CWCSCSerial::CWCSCSerial: can not lock memory for driver.");
        Trace("CWCSCSerial::CWCSCSerial: can not lock memory for driver.\n");
    }
    GetPcClockTime(m_timeBase.baseStamp);
}

CWCSCSerial::~CWCSCSerial()
{
    // The thread writes into m_packet, so it must end before the memory is unlocked and freed.
    StopThread();
    if (m_packetLocked)
        ::munlock(m_packet.data(), m_packet.size());
}

void CWCSCSerial::SetError(const std::string& text)
{
    // A mutex apart from m_lock: AwaitEvent and the loops report errors while they hold m_lock.
    std::lock_guard lock(m_errorMutex);
    m_errorText = text;
}

int CWCSCSerial::GetError(std::string& text) const
{
    std::lock_guard lock(m_errorMutex);
    // Empty text means no error; the caller's string is then left alone.
    if (m_errorText.empty())
        return 0;
    text = m_errorText;
    return 1;
}

int CWCSCSerial::Start(CCommDrvService* service, int driverHandle, int comNumber, void* user,
                       CommDrvDeliverFn deliver, int waitMs, int delimiter, int fifo, int rawCounter,
                       double portCorrection)
{
    // The thread reads the fields below without a lock, so the old one must be gone before they
    // change and the new one starts after they are all set.
    StopThread();
    m_service = service;
    m_driverHandle = driverHandle;
    m_comNumber = comNumber;
    m_user = user;
    m_deliver = deliver;
    m_waitMs = waitMs;
    m_delimiter = static_cast<BYTE>(delimiter);
    m_rawCounter = rawCounter;
    m_portCorrection = portCorrection;
    m_stop.store(false);
    SetError("");
    // A disabled FIFO interrupts per character: nothing to correct.
    m_fifoLength = (fifo & 1) ? CommDrvFifoLength(static_cast<BYTE>(fifo)) : 0;
    // Copied at the first start that has a service; later starts keep that copy while the flag is
    // set.
    if (!m_timeBaseCopied && service) {
        // Lines dated against a time base that was never set would read as 1601.
        if (!service->IsTimeBaseReady())
            service->InitTimeBase();
        service->GetTimeBase(m_timeBase);
        m_timeBaseCopied = true;
    }
    m_thread = std::thread([this] { Run(); });
    return 1;
}

int CWCSCSerial::StopThread()
{
    // The loops test this between waits. Do not call StopThread or Start from the deliver
    // callback: it runs on this thread, which cannot join itself.
    m_stop.store(true);
    SetError("");
    // Every driver wait ends within waitMs, so the join is bounded.
    if (m_thread.joinable())
        m_thread.join();
    return 0;
}

void CWCSCSerial::Run()
{
    // Looked at when the thread starts, so a new record length takes effect with the next Start.
    if (m_recordLength == 0)
        LineLoop();
    else
        RecordLoop();
    std::string error;
    if (GetError(error))
        PostMessageBox(error, MB_OK | MB_ICONERROR);
}

void CWCSCSerial::CorrectFifo(BYTE* entries, int count, int fifoLength)
{
    // Moves the first character's counter back to about when it arrived, if one interrupt served a
    // whole FIFO. That is assumed when the first n entries carry the same counter; entry n must be
    // present to measure the gap.
    const int n = fifoLength;
    if (n <= 0 || n >= count)
        return;
    const std::uint32_t first = CounterAt(entries);
    for (int i = 1; i < n; ++i)
        if (CounterAt(entries + i * VXD_ENTRY_SIZE) != first)
            return;
    const std::uint32_t d = CounterAt(entries + n * VXD_ENTRY_SIZE) - first;
    // The gap d is taken to span n + 1 character times. With n = 4, first = 1000 and entry 4 at
    // 1500, d is 500, lower is 500 - 100 = 400 and the counter becomes 600. Unsigned arithmetic
    // keeps this right when the counter wraps.
    const auto lower = static_cast<std::uint32_t>(d - d / (n + 1.0));
    SetCounterAt(entries, first - lower);
}

void CWCSCSerial::InsertRawCounter(std::vector<char>& line, BYTE delimiter, std::uint32_t counter)
{
    const std::string text = " " + std::to_string(counter);
    // Needs a line that is not empty; LineLoop calls this just after storing the delimiter. The
    // text goes before the line end, and before a CR that precedes it: "12.5\r\n" with counter 7
    // becomes "12.5 7\r\n".
    auto at = line.end() - 1;
    if ((delimiter == '\r' || delimiter == '\n') && line.size() >= 2 && line[line.size() - 2] == '\r')
        at = line.end() - 2;
    line.insert(at, text.begin(), text.end());
}

void CWCSCSerial::StampOf(std::uint32_t counter, std::int64_t now, TimeStamp& out)
{
    // The service's correction is fetched for each stamp, so a change applies from the next line
    // or record; the port's own was given to Start.
    const std::int64_t t =
        CommDrvCounterTo100ns(m_timeBase, counter, now, m_service->GetTimeCorrection(), m_portCorrection);
    CommDrv100nsToStamp(t, m_timeBase.baseStamp, out);
}

int CWCSCSerial::AwaitEvent(int event, int delimiter, std::unique_lock<std::mutex>& lock)
{
    // Waits without m_lock; otherwise ReadDirect and half-duplex writes could be held up for
    // m_waitMs.
    const int rc = m_service->WaitForEvent(m_driverHandle, event, m_waitMs, delimiter);
    // Taken on a timeout or error as well. The caller's lock object lives for one pass of its
    // loop, which releases it.
    lock = std::unique_lock(m_lock);
    if (rc == VXD_WAIT_TIMEOUT)
        return 0;
    if (rc != 0) {
        const std::string text = CommDrvErrorText(rc);
        // The fallback text matters: an empty one would count as no error, and Run would show
        // nothing.
        SetError(text.empty() ? "Unknown error " : text);
        return -1;
    }
    return 1;
}

void CWCSCSerial::LineLoop()
{
    // Without the library every driver call answers 0 at once: nothing to wait for.
    if (!m_service || !m_service->HasLibrary() || !m_user || !m_deliver)
        return;
    // These, like m_line, outlive a pass, since a line may arrive over several events and keeps
    // the stamp of its first character.
    bool atStart = true;
    std::uint32_t raw = 0;
    TimeStamp lineStamp;
    m_line.clear();
    while (!m_stop.load()) {
        std::unique_lock<std::mutex> lock;
        const int event = AwaitEvent(VXD_EVENT_RCVCHR, m_delimiter, lock);
        if (event < 0)
            break;
        if (event == 0)
            continue;
        int bytes = m_service->BytesInRcvBuf(m_driverHandle);
        if (bytes > PACKET_SIZE) {
            Trace("CWCSCSerial::Process(): Data exceeds allocated buffer ...\n");
            bytes = PACKET_SIZE;
        }
        if (bytes <= 0)
            continue;
        // A negative result becomes 0 and one too large is cut, so the loop below stays inside the
        // packet.
        const int got = std::clamp(m_service->GetPacket(m_driverHandle, bytes, m_packet.data()), 0, bytes);
        const std::int64_t now = CCommDrvService::ReadCounter();
        const int entries = got / VXD_ENTRY_SIZE;
        for (int i = 0; i < entries; ++i) {
            BYTE* e = m_packet.data() + i * VXD_ENTRY_SIZE;
            if (atStart) {
                // Saved first, because CorrectFifo overwrites the counter in the packet; the raw
                // value is what goes into the line.
                raw = CounterAt(e);
                CorrectFifo(e, entries - i, m_fifoLength);
                StampOf(CounterAt(e), now, lineStamp);
                atStart = false;
            }
            m_line.push_back(static_cast<char>(e[0]));
            if (e[0] == m_delimiter) {
                if (m_rawCounter)
                    InsertRawCounter(m_line, m_delimiter, raw);
                // The callback runs with m_lock held, so calling ReadDirect from it would
                // deadlock. The data is valid until it returns, as m_line is then cleared.
                m_deliver(m_user, m_line.data(), static_cast<int>(m_line.size()), lineStamp);
                m_line.clear();
                atStart = true;
            } else if (static_cast<int>(m_line.size()) >= LINE_SIZE) {
                // The delimiter is tested first, so a line whose delimiter is character number
                // LINE_SIZE is still delivered. Otherwise the text is dropped and counted, and
                // entries left in this packet begin a new line.
                Trace("COM%d(*): Can not find delimeter char in the data stream\n", m_comNumber);
                m_line.clear();
                atStart = true;
                m_droppedLines.fetch_add(1);
                m_service->Flush(m_driverHandle);
            }
        }
        SetError("");
    }
    std::string pending;
    // The error that ended the loop says more than the event that went with it.
    if (m_service->DeleteEvent(m_driverHandle, VXD_EVENT_RCVCHR) < 0 && !GetError(pending))
        SetError("Can not remove VXD_EVENT_RCVCHR for port handle " + std::to_string(m_driverHandle));
}

void CWCSCSerial::RecordLoop()
{
    // Without the library every driver call answers 0 at once: nothing to wait for.
    if (!m_service || !m_service->HasLibrary() || !m_user || !m_deliver)
        return;
    const int length = std::min(m_recordLength, LINE_SIZE);
    // Four spare bytes for the raw counter.
    std::vector<char> record(static_cast<size_t>(length) + 4);
    while (!m_stop.load()) {
        std::unique_lock<std::mutex> lock;
        const int event = AwaitEvent(VXD_EVENT_RCV, 0, lock);
        if (event < 0)
            break;
        if (event == 0)
            continue;
        // Takes whole records and leaves a remainder in the driver until more arrives: with length
        // 10 and 25 characters waiting, two records go out and 5 stay.
        while (!m_stop.load() && m_service->BytesInRcvBuf(m_driverHandle) >= length * VXD_ENTRY_SIZE) {
            const int got = m_service->GetPacket(m_driverHandle, length * VXD_ENTRY_SIZE, m_packet.data());
            if (got != length * VXD_ENTRY_SIZE)
                break;
            const std::int64_t now = CCommDrvService::ReadCounter();
            const std::uint32_t raw = CounterAt(m_packet.data());
            // Looks at this record alone, so a record no longer than the FIFO keeps its counter
            // unchanged.
            CorrectFifo(m_packet.data(), length, m_fifoLength);
            TimeStamp stamp;
            StampOf(CounterAt(m_packet.data()), now, stamp);
            for (int i = 0; i < length; ++i)
                record[static_cast<size_t>(i)] = static_cast<char>(m_packet[static_cast<size_t>(i) * VXD_ENTRY_SIZE]);
            int size = length;
            if (m_rawCounter) {
                // Here the counter is appended as four binary bytes, lowest first, not as text: a
                // record of 10 is delivered as 14 bytes.
                for (int b = 0; b < 4; ++b)
                    record[static_cast<size_t>(length + b)] = static_cast<char>(raw >> (8 * b));
                size += 4;
            }
            m_deliver(m_user, record.data(), size, stamp);
        }
        SetError("");
    }
    std::string pending;
    // The error that ended the loop says more than the event that went with it.
    if (m_service->DeleteEvent(m_driverHandle, VXD_EVENT_RCV) < 0 && !GetError(pending))
        SetError("Can not remove VXD_EVENT_RCV for port handle " + std::to_string(m_driverHandle));
}

int CWCSCSerial::ReadDirect(char* buffer, int size)
{
    if (!m_service || !buffer || size <= 0)
        return 0;
    // Keeps the thread from taking packets at the same time. Characters read here are gone from
    // the driver and do not reach the callback.
    std::lock_guard lock(m_lock);
    // size counts characters, while the driver counts bytes at VXD_ENTRY_SIZE per character.
    const int entries = std::min(m_service->BytesInRcvBuf(m_driverHandle) / VXD_ENTRY_SIZE,
                                 std::min(size, PACKET_SIZE / VXD_ENTRY_SIZE));
    if (entries <= 0)
        return 0;
    std::vector<BYTE> packet(static_cast<size_t>(entries) * VXD_ENTRY_SIZE);
    const int got = std::clamp(m_service->GetPacket(m_driverHandle, entries * VXD_ENTRY_SIZE, packet.data()), 0,
                               entries * VXD_ENTRY_SIZE) / VXD_ENTRY_SIZE;
    // Copies the characters and drops their counters.
    for (int i = 0; i < got; ++i)
        buffer[i] = static_cast<char>(packet[static_cast<size_t>(i) * VXD_ENTRY_SIZE]);
    return got;
}

int CWCSCSerial::WriteDirect(const char* bytes, int count)
{
    if (!m_service || m_driverHandle < 0)
        return 0;
    // In half duplex a write waits until the thread has finished its current packet, callback
    // included; in full duplex it goes straight to the driver.
    if (m_halfDuplex) {
        std::lock_guard lock(m_lock);
        return m_service->PutPacket(m_driverHandle, count, bytes);
    }
    return m_service->PutPacket(m_driverHandle, count, bytes);
}
