/*
 * Sends trigger bytes on a periodic timer and, outside mode 2, builds fixed-length records that
 * end with their delay after the trigger. TriggerTick queues the time of each trigger;
 * AssembleRecords counts received bytes and, at each record end, takes the oldest queued time.
 * This works only while triggers and records stay in step. When they do not, the queue, ring and
 * counters are cleared, and m_restoreCount makes the ticks purge and incoming data drop for a
 * while. Mode 2 only polls and receives through CSerial::OnReceive. The ring mutex covers both the
 * trigger queue and the ring.
 */
#include "SerialBinTrigger.h"

#include "SerialClient.h"
#include "instruments/timing/TimeSource.h"
#include "platform/Threads.h"
#include "platform/Trace.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace {
constexpr unsigned kRingMask = LINK_RING_SIZE - 1;
constexpr unsigned kTriggerMask = TRIGGER_TIMES_SIZE - 1;
} // namespace

CSerialBinTrigger::CSerialBinTrigger() : m_triggerTimes(TRIGGER_TIMES_SIZE, 0.0) {}

CSerialBinTrigger::~CSerialBinTrigger()
{
    StopTimer();
    CSerialBinTrigger::CloseConnection();
}

// The 4 is the appended delay: 20 data bytes and a 2-byte raw counter make 26. Mode 2 has no fixed
// records, hence 0.
int CSerialBinTrigger::GetRecordLength()
{
    return m_mode.load() == 2 ? 0 : m_recordLengthData + 4 + m_rawCounterBytes.load();
}
int CSerialBinTrigger::GetTriggerMode() { return m_mode.load(); }

void CSerialBinTrigger::SetTrigger(int baudIndex, int portIndex, const char* bytes, int count, double intervalMs,
                                   int recordLength, int suspended)
{
    // Copied by count, so the trigger may contain zero bytes. Null or a count of 0 or less leaves
    // it empty, and SendTrigger then sends nothing.
    m_triggerBytes.assign(bytes ? bytes : "", bytes && count > 0 ? static_cast<size_t>(count) : 0);
    m_intervalMs.store(intervalMs);
    m_recordLengthData.store(recordLength);
    m_suspended.store(suspended);
    m_byteCount = 0;
    m_nTriggers.store(0);
    m_nRecords.store(0);
    m_comNumber = portIndex + 1;
    if (baudIndex >= 0 && baudIndex <= 15)
        m_baudRate = g_baudTable[baudIndex];
}

// --- the timer

int CSerialBinTrigger::StartTimer()
{
    ResetRing();
    StopTimer();
    {
        std::lock_guard lock(m_ringMutex);
        m_triggerRead = m_triggerWrite; // trigger times pair with the stamps just cleared
    }
    const double interval = m_intervalMs.load();
    // Fractions are cut off and 1 is the least period: 2.7 gives 2, and 0.4 gives 1.
    const DWORD period = interval >= 1.0 ? static_cast<DWORD>(interval) : 1;
    m_timer = std::make_unique<CPeriodicTimer>(m_timerClock);
    m_timer->SetPriority(THREAD_PRIORITY_TIME_CRITICAL);
    m_timerStopped.Reset();
    m_timerId.store(1);
    if (!m_timer->Start(period, [this] { OnTimerTick(); })) {
        m_timerId.store(0);
        m_timer.reset();
        CloseConnection();
        return 0;
    }
    m_isOpen.store(1, std::memory_order_release);
    return 1;
}

int CSerialBinTrigger::OpenWithRetry()
{
    const int mode = m_mode.load();
    if (mode != 1 && mode != 2)
        return 0;
    for (int attempt = 0; attempt < 101; ++attempt) {
        if (StartTimer())
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// Do not call this with the ring mutex held: Stop waits for the running tick, and that tick may
// itself be waiting for the mutex.
void CSerialBinTrigger::StopTimer()
{
    m_timerId.store(0);
    if (m_timer) {
        m_timer->Stop(); // waits for a tick that is running
        m_timer.reset();
    }
}

void CSerialBinTrigger::OnTimerTick()
{
    if (m_mode.load() == 2)
        PollTick();
    else
        TriggerTick();
}

void CSerialBinTrigger::SendTrigger()
{
    if (!m_triggerBytes.empty())
        Write(m_triggerBytes.data(), static_cast<int>(m_triggerBytes.size()));
}

void CSerialBinTrigger::PollTick()
{
    if (m_timerId.load() && IsOpen()) {
        if (!m_suspended.load())
            SendTrigger();
        return;
    }
    if (m_timer)
        m_timer->Stop();
    m_timerStopped.Set();
}

void CSerialBinTrigger::TriggerTick()
{
    // Lowers the count by one but never below 0, even if the receiving side sets a new value
    // meanwhile. A count of 3 means three ticks purge the port and send no trigger.
    int restore = m_restoreCount.load();
    while (restore > 0 && !m_restoreCount.compare_exchange_weak(restore, restore - 1)) {
    }
    if (restore > 0) {
        CSerial::Purge(0);
        Trace("Resoring connection... %d\n", restore - 1);
        return;
    }
    if (!m_timerId.load() || !IsOpen()) {
        if (m_timer)
            m_timer->Stop();
        m_timerStopped.Set();
        return;
    }
    if (m_suspended.load())
        return;
    if (m_flushPending.load()) {
        // before the trigger goes out: the flush purges the port
        std::lock_guard lock(m_ringMutex);
        FlushAfterLockTimeoutLocked();
    }
    TimeStamp t;
    // Read before sending, so the delay of a record includes the time the trigger takes to go out.
    GetTimeStamp(t);
    SendTrigger();
    m_nTriggers.fetch_add(1);
    const double ms = TimeStampToMs(t);
    std::lock_guard lock(m_ringMutex);
    for (size_t k = 0; k < m_clients.size(); ++k) {
        CSerialClient* c = m_clients[k];
        // Queued once per trigger however many clients there are, because each record takes
        // exactly one time off the queue.
        if (k == 0) {
            m_triggerTimes[m_triggerWrite] = ms;
            m_triggerWrite = (m_triggerWrite + 1) & kTriggerMask;
        }
        if (c->m_timeStampMode) {
            c->PushStampLocked(t);
            c->m_newestLineTime.store(ms);
        }
    }
}

int CSerialBinTrigger::CloseConnection()
{
    StopTimer();
    return CWSCSSerialConnection::CloseConnection();
}

// --- receiving

int CSerialBinTrigger::OnReceive()
{
    if (m_mode.load() == 2)
        return CSerial::OnReceive();
    if (!IsOpen() || m_suspended.load()) {
        m_stopEvent.Wait(500);
        return 0;
    }
    char block[2048];
    for (;;) {
        const int n = ReadAvailable(block, sizeof block);
        if (n <= 0)
            return 1;
        if (!AssembleRecords(block, n, nullptr))
            return 0;
    }
}

int CSerialBinTrigger::ProcessDriverData(const char* bytes, int count, const TimeStamp& stamp)
{
    // The raw counter is not record data: counted as such it would shift every record after it.
    const int raw = m_rawCounterBytes.load();
    // With a 2-byte counter, a block of 22 is passed on as 20 data bytes and a tail of 2.
    if (raw > 0 && count > raw)
        return AssembleRecords(bytes, count - raw, &stamp, bytes + count - raw, raw);
    return AssembleRecords(bytes, count, &stamp);
}

// Polls with try_lock because a std::recursive_mutex has no timed lock. On true the caller owns
// the mutex and must release it; AssembleRecords hands it to a unique_lock.
bool CSerialBinTrigger::LockRing(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_ringMutex.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void CSerialBinTrigger::FlushAfterLockTimeoutLocked()
{
    // The exchange clears the flag as it tests it, so one time-out causes one flush, whether the
    // timer or the receiving side gets here first.
    if (!m_flushPending.exchange(false))
        return;
    m_triggerRead = m_triggerWrite;
    ResetRing();
}

void CSerialBinTrigger::ResetAfterMissingRecordsLocked()
{
    m_flushPending = false;
    m_triggerRead = m_triggerWrite;
    ResetRing();
    m_byteCount = 0;
    m_nTriggers.store(0);
    m_nRecords.store(0);
    // Set last; from here on AssembleRecords drops data until the ticks have counted this down.
    m_restoreCount.store(m_iMissingTriggers.load());
}

int CSerialBinTrigger::AssembleRecords(const char* bytes, int count, const TimeStamp* stamp, const char* tail,
                                       int tailCount)
{
    if (m_restoreCount.load() > 0)
        return 0; // dropped while the link recovers
    if (count <= 0)
        return 1;
    if (!IsOpen()) {
        std::this_thread::yield();
        return 0;
    }
    // One lock for the whole block, as a received block is stored.
    if (!LockRing(5000)) {
        // The readers hold the ring: start over as after missing records,
        // and empty the trigger times and the ring once the mutex is free,
        // so no record after the restore pairs with an old trigger.
        m_flushPending = true;
        m_byteCount = 0;
        m_nTriggers.store(0);
        m_nRecords.store(0);
        m_restoreCount.store(m_iMissingTriggers.load());
        return 0;
    }
    std::unique_lock lock(m_ringMutex, std::adopt_lock);
    FlushAfterLockTimeoutLocked();
    auto store = [this](char b) {
        PutByteLocked(b);
        for (CSerialClient* c : m_clients)
            if (m_writePosition.load(std::memory_order_relaxed) == c->m_cursor.load(std::memory_order_relaxed)) {
                // Clears the stamps of a reader that was lapped, since they belong to overwritten
                // records.
                c->ClearStampsLocked();
                c->m_overrun = true;
            }
    };
    for (int i = 0; i < count; ++i) {
        if (!IsOpen()) {
            m_hookPosition.store(m_writePosition.load());
            lock.unlock();
            std::this_thread::yield();
            return 0;
        }
        store(bytes[i]);
        // The count carries over between blocks, so a record may arrive in pieces: with length 20,
        // blocks of 12 and 8 complete one.
        if (++m_byteCount < m_recordLengthData)
            continue;
        m_byteCount = 0;
        const int triggers = m_nTriggers.load();
        const int records = m_nRecords.load();
        // A record can be paired only if a trigger time is waiting and no more than
        // m_iMissingTriggers triggers are unanswered. Otherwise every later delay would be
        // measured from the wrong trigger, so all is started afresh.
        if (triggers - records > m_iMissingTriggers.load() || m_triggerRead == m_triggerWrite ||
            m_recordError.exchange(0)) {
            Trace("Was disconnected: flushing all buffers... %d %d %d\n", 0, static_cast<int>(m_triggerRead),
                  static_cast<int>(m_triggerWrite));
            Trace("m_nTriggers: %d\n", triggers);
            Trace("m_nRecords: %d\n", records);
            Trace("m_iMissingTriggers: %d\n", m_iMissingTriggers.load());
            ResetAfterMissingRecordsLocked();
            return 0;
        }
        TimeStamp done;
        if (stamp)
            done = *stamp;
        else
            GetTimeStamp(done);
        const double triggerTime = m_triggerTimes[m_triggerRead];
        m_triggerRead = (m_triggerRead + 1) & kTriggerMask;
        const auto delay = static_cast<std::int32_t>(TimeStampToMs(done) - triggerTime);
        const auto u = static_cast<std::uint32_t>(delay);
        // Stored lowest byte first: a delay of 1000 ms is 0x3E8 and goes in as E8 03 00 00.
        for (int b = 0; b < 4; ++b)
            store(static_cast<char>((u >> (8 * b)) & 0xFF));
        for (int b = 0; b < tailCount; ++b)
            store(tail[b]);
        // The tail belongs to the first record finished in this block; a second one must not get
        // it again.
        tailCount = 0;
        m_hookPosition.store(m_writePosition.load());
        m_nRecords.fetch_add(1);
        for (CSerialClient* c : m_clients) {
            if (c->m_lineEvent)
                c->m_lineEvent->Set();
            if (c->m_dataEvent)
                c->m_dataEvent->Set();
        }
    }
    m_hookPosition.store(m_writePosition.load());
    return 1;
}
