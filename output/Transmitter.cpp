/*
 * Passes device records on to a network socket and a serial port without making the sender wait
 * for the write. Send checks that the record's alias is listed and pushes a copy to the queue of
 * each output in use; each queue has a thread that delivers its records in order. Open builds an
 * output before its queue, and CloseLocked ends the queues first, because their threads use the
 * outputs. Open, Close and Send exclude each other through a lock that they give up on after a
 * limited wait. Records that cannot be kept are counted as dropped.
 */
#include "Transmitter.h"

#include "devices/links/ComPort.h"
#include "output/NetSocket.h"
#include "output/SerialOutputWatch.h"
#include "platform/Archive.h"
#include "platform/Trace.h"

#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <cstring>

CForwardQueue::CForwardQueue(std::size_t capacity, std::function<void(const std::string&)> deliver, int maxWaitMs,
                             ITimerClock* clock, std::function<void(long)> stale)
    : CForwardQueue(
          capacity, [deliver = std::move(deliver)](const std::string& r, time_point) { deliver(r); }, maxWaitMs,
          clock, std::move(stale))
{
}

// The thread starts inside the initialiser list and enters Run at once, so the members Run uses
// must be constructed before m_thread. A null clock falls back to the steady one; a maxWaitMs of 0
// switches the age limit off.
CForwardQueue::CForwardQueue(std::size_t capacity,
                             std::function<void(const std::string&, ITimerClock::time_point)> deliver, int maxWaitMs,
                             ITimerClock* clock, std::function<void(long)> stale)
    : m_capacity(capacity), m_maxWait(maxWaitMs), m_clock(clock ? *clock : SteadyTimerClock()),
      m_deliver(std::move(deliver)), m_stale(std::move(stale)), m_thread([this] { Run(); })
{
}

// Stopping goes before delivering: a delivery in progress is finished, records still waiting are
// discarded.
CForwardQueue::~CForwardQueue()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

// Refuses a record when the queue is full or its oldest record has waited longer than the limit.
// The record being delivered still counts as the oldest, so a stuck output shows here: with a
// limit of 500 ms and a front record queued at 1000, a push at 1500 is taken and one at 1501
// refused.
bool CForwardQueue::Push(std::string record)
{
    {
        std::lock_guard lock(m_lock);
        if (m_records.size() >= m_capacity)
            return false;
        time_point now{};
        if (m_maxWait.count() > 0) {
            now = m_clock.Now();
            if (!m_records.empty() && now - m_records.front().first > m_maxWait)
                return false;
        }
        m_records.emplace_back(now, std::move(record));
    }
    m_wake.notify_one();
    return true;
}

void CForwardQueue::Run()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_records.empty(); });
        if (m_stop)
            return;
        // A record kept past the limit would reach the far end as if it were
        // current: it is dropped instead.
        long stale = 0;
        if (m_maxWait.count() > 0) {
            const time_point now = m_clock.Now();
            while (!m_records.empty() && now - m_records.front().first > m_maxWait) {
                m_records.pop_front();
                ++stale;
            }
        }
        if (stale > 0) {
            if (m_stale) {
                lock.unlock();
                m_stale(stale);
                lock.lock();
            }
            continue; // a stop or newer records may have come meanwhile
        }
        // The record stays at the front, with its time, until it is delivered.
        const std::string record = std::move(m_records.front().second);
        const time_point queuedAt = m_records.front().first;
        lock.unlock();
        m_deliver(record, queuedAt);
        lock.lock();
        m_records.pop_front();
    }
}

// Not recursive: a holder that asks again waits its full time and gets false, which is why Open
// lets Close release the lock before taking it itself.
bool CBoundedLock::TryLockFor(int ms)
{
    std::unique_lock lock(m_lock);
    if (!m_free.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_held; }))
        return false;
    m_held = true;
    return true;
}

void CBoundedLock::Unlock()
{
    {
        std::lock_guard lock(m_lock);
        m_held = false;
    }
    m_free.notify_one();
}

namespace {
struct Held
{
    CBoundedLock& lock;
    bool owns;
    Held(CBoundedLock& l, int ms) : lock(l), owns(l.TryLockFor(ms)) {}
    ~Held()
    {
        if (owns)
            lock.Unlock();
    }
};
}

CTransmitter::CTransmitter(ITimerClock* clock) : m_clock(clock) {}

// Takes over the settings and the clock. The open outputs, their queues and the drop counts are
// not copied: the copy needs its own Open before it sends.
CTransmitter::CTransmitter(const CTransmitter& other)
    : m_portIndex(other.m_portIndex), m_baudRate(other.m_baudRate), m_host(other.m_host),
      m_aliases(other.m_aliases), m_netPort(other.m_netPort), m_netMode(other.m_netMode),
      m_enabled(other.m_enabled), m_serialOut(other.m_serialOut), m_netOut(other.m_netOut), m_clock(other.m_clock)
{
}

CTransmitter::~CTransmitter()
{
    CloseLocked();
}

void CTransmitter::Assign(int portIndex, int baudRate, const std::string& host, int netPort, int netMode,
                          int serialOut, int netOut, const std::vector<std::string>& aliases)
{
    m_portIndex = portIndex;
    m_baudRate = baudRate;
    m_host = host;
    m_netPort = netPort;
    m_netMode = netMode;
    m_serialOut = serialOut;
    m_netOut = netOut;
    m_aliases = aliases;
}

void CTransmitter::GetSettings(int& portIndex, int& baudRate, std::string& host, int& netPort, int& netMode,
                               int& serialOut, int& netOut, std::vector<std::string>& aliases) const
{
    portIndex = m_portIndex;
    baudRate = m_baudRate;
    host = m_host;
    netPort = m_netPort;
    netMode = m_netMode;
    serialOut = m_serialOut;
    netOut = m_netOut;
    aliases = m_aliases;
}

// Closes what was open, then opens the outputs that are switched on. One may fail while the other
// works: the result is -1 and errorText names the failed one, but the good output stays open and
// serves Send.
int CTransmitter::Open(std::string& errorText)
{
    errorText.clear();
    if (Close() != 0) {
        errorText = "Transmitter: busy";
        return -1;
    }
    if (!m_enabled)
        return 0;
    Held lock(m_lock, CLOSE_LOCK_MS);
    if (!lock.owns) {
        errorText = "Transmitter: busy";
        return -1;
    }
    int result = 0;
    if (m_netOut) {
        // A port outside 0..65535 would wrap to another port: refused as unopenable.
        if (m_netPort >= 0 && m_netPort <= 65535)
            m_net = std::make_unique<CNetSocket>(static_cast<std::uint16_t>(m_netPort), m_host, m_netMode);
        if (!m_net || m_net->GetError() != 0) {
            errorText += "Transmitter: Error opening TCP/IP ";
            result = -1;
        }
        // A socket that reported an error gets its queue too, since EnsureConnected runs ahead of
        // each Send. The raw pointer stays valid because CloseLocked ends the queue before it
        // frees m_net.
        if (m_net)
            m_netQueue = std::make_unique<CForwardQueue>(NET_QUEUE, [net = m_net.get()](const std::string& r) {
                net->EnsureConnected();
                net->Send(r.data(), static_cast<int>(r.size()));
            });
    }
    if (m_serialOut) {
        m_port = OpenComPort(m_portIndex, m_baudRate, 0, 1, 8, 2048, 10, 1);
        if (!m_port) {
            errorText += "Transmitter: Error opening COM" + std::to_string(m_portIndex + 1);
            result = -1;
        } else {
            // A GPS sends its sentences in bursts: they wait their turn. Records
            // are lost only while the port has kept the oldest of them longer
            // than a Send may wait for the lock.
            m_serialLabel = "COM" + std::to_string(m_portIndex + 1);
            m_serialWatch = std::make_unique<CSerialOutputWatch>("RE-TRANSMITTER " + m_serialLabel, m_clock);
            m_serialWatch->CreateWindow();
            m_portQueue = std::make_unique<CForwardQueue>(
                CForwardQueue::UNBOUNDED, [this](const std::string& r, ITimerClock::time_point queuedAt) {
                    DeliverSerial(r, queuedAt);
                },
                SEND_LOCK_MS, m_clock,
                [this](long stale) { DropSerial(stale); });
        }
    }
    return result;
}

// The caller holds the lock or is the destructor. Resetting a queue joins its thread, so this
// waits for a delivery in progress and discards the records behind it. The watch goes last, as the
// serial queue's thread uses it.
void CTransmitter::CloseLocked()
{
    // The writer threads go first: they use the outputs.
    m_netQueue.reset();
    m_portQueue.reset();
    if (m_net) {
        m_net->Close();
        m_net.reset();
    }
    if (m_port) {
        ClosePort(m_port);
        m_port = nullptr;
    }
    m_serialWatch.reset();
}

int CTransmitter::Close()
{
    Held lock(m_lock, CLOSE_LOCK_MS);
    if (!lock.owns)
        return -1;
    CloseLocked();
    return 0;
}

// n is the new total. The first drop is traced, then each step into another hundred: from 95, 10
// more make 105 and are traced because 105 / 100 is 1 and 95 / 100 is 0; one more makes 106 and is
// not.
void CTransmitter::CountDrop(std::atomic<long>& drops, const char* what, long count)
{
    const long n = drops += count;
    if (n == count || n / 100 != (n - count) / 100)
        Trace("Transmitter: %s busy, %ld records dropped\n", what, n);
}

void CTransmitter::DropSerial(long count)
{
    CountDrop(m_serialDrops, m_serialLabel.c_str(), count);
    m_serialWatch->Dropped(count);
}

void CTransmitter::DeliverSerial(const std::string& record, ITimerClock::time_point queuedAt)
{
    if (const long lost = m_serialWatch->WriteRecord(m_port, record, queuedAt, SEND_LOCK_MS))
        DropSerial(lost);
}

// Returns -1 when the lock stays taken for SEND_LOCK_MS and 0 otherwise, also for a disabled
// transmitter, an unlisted alias or a dropped record. Drops show in the counts, not in the result.
int CTransmitter::Send(const std::string& alias, const char* data, int length)
{
    if (!m_enabled)
        return 0;
    Held lock(m_lock, SEND_LOCK_MS);
    if (!lock.owns)
        return -1;
    if (!data || length <= 0 || (!m_netQueue && !m_portQueue))
        return 0;
    if (std::find(m_aliases.begin(), m_aliases.end(), alias) == m_aliases.end())
        return 0;
    // "AB", a zero byte and "CD" with length 5 go to the port as 2 bytes and to the network as all
    // 5.
    if (m_portQueue && m_serialOut) {
        // The port takes text: the record up to its first zero byte.
        const std::size_t n = strnlen(data, static_cast<std::size_t>(length));
        if (!m_portQueue->Push(std::string(data, n)))
            DropSerial(1);
    }
    if (m_netQueue && m_netOut)
        if (!m_netQueue->Push(std::string(data, static_cast<std::size_t>(length))))
            CountDrop(m_netDrops, "TCP/IP");
    return 0;
}

// Describes the settings, not whether an output is open. An unknown m_netMode adds no text.
std::string CTransmitter::Describe() const
{
    std::string text;
    const std::string port = std::to_string(m_netPort);
    if (m_netOut) {
        switch (m_netMode) {
        case NET_SERVER: text = "TCP server port:" + port + " "; break;
        case NET_CLIENT: text = "TCP client " + m_host + ":" + port + " "; break;
        case NET_UDP: text = "UDP " + m_host + ":" + port + " "; break;
        case NET_BROADCAST: text = "UDP broadcast:" + port + " "; break;
        case NET_MULTICAST: text = "Multicast " + m_host + ":" + port + " "; break;
        default: break;
        }
    } else {
        text = "-- no tcp/udp --";
    }
    if (m_serialOut)
        text += " COM" + std::to_string(m_portIndex + 1) + ", baud:" + std::to_string(m_baudRate);
    else
        text += "   -- no serial -- ";
    text += "  Devices: ";
    for (std::size_t i = 0; i < m_aliases.size(); ++i)
        text += (i ? "," : "") + m_aliases[i];
    return text;
}

// Takes a numeric IPv4 address; a host name does not parse and gives false, since nothing is
// looked up. The top byte decides: 224 and 239 are in, 240 is out.
bool CTransmitter::IsMulticastHost(const std::string& host)
{
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) != 1)
        return false;
    const unsigned first = ntohl(address.s_addr) >> 24;
    return first >= 224 && first <= 239;
}

// Both branches must keep the same order, in which m_enabled comes before m_netMode and the
// aliases come last.
void CTransmitter::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << 1 << m_portIndex << m_baudRate << m_host << m_netPort << m_enabled << m_netMode << m_serialOut
           << m_netOut;
        StoreTextList(ar, m_aliases);
        return;
    }
    LoadRecordVersion(ar, 1, 1);
    ar >> m_portIndex >> m_baudRate >> m_host >> m_netPort >> m_enabled >> m_netMode >> m_serialOut >> m_netOut;
    LoadTextList(ar, m_aliases);
}
