/*
 * Turns hardware events into stamped text lines in the link's ring. OpenEventSource creates a
 * source, whose thread or poll timer passes each event's stamp to the link's OnEvent. There the
 * plain link runs the pulse filter and injects its event text once per resulting stamp, while the
 * speedometer builds a new text from the count and the elapsed time. The event lock is held across
 * these steps, so settings change only between events. Closing must end the source's activity
 * before its driver or the link goes away.
 */
#include "Interrupt.h"

#include "instruments/timing/TimeSource.h"
#include "platform/DriverDevice.h"
#include "platform/Trace.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

const char* const kCounterDriver = "\\\\.\\KeithlDrv";

// The named selectors are negative; other values are appended as a number, so selector 2 gives
// "\\.\wdjdrv2".
std::string DriverName(int selector)
{
    char name[40];
    if (selector == INT_SELECTOR_CARD_FIRST)
        return "\\\\.\\wdjdrv0";
    if (selector == INT_SELECTOR_COUNTER)
        return kCounterDriver;
    if (selector == INT_SELECTOR_CARD)
        return "\\\\.\\wdjdrv";
    std::snprintf(name, sizeof name, "\\\\.\\wdjdrv%d", selector);
    return name;
}

// The parallel port behind a base address: LPT1, LPT2 and LPT3 in their
// usual places.
int ParportIndex(int address)
{
    switch (address) {
    case 0x378: return 0;
    case 0x278: return 1;
    case 0x3BC: return 2;
    default: return -1;
    }
}

// Accepts only the year 1601, where Windows file time begins, so a record with a present-day year
// is refused. The day is checked against 31 whatever the month.
bool ValidEventRecord(const TimeCardRecord& r)
{
    return r.year == 1601 && r.month >= 1 && r.month <= 12 && r.day >= 1 && r.day <= 31 && r.hour >= 0 &&
           r.hour <= 23 && r.minute >= 0 && r.minute <= 59 && r.second >= 0 && r.second <= 59 &&
           r.millisecond >= 0 && r.millisecond <= 999 && r.weekday >= 0 && r.weekday <= 6;
}

// Splits milliseconds into whole seconds and a remainder cut to whole milliseconds: 12345.6 gives
// time 12 and millitm 345. The other fields come from the stamp passed as like.
TimeStamp StampAt(double ms, const TimeStamp& like)
{
    TimeStamp s = like;
    s.time = static_cast<std::int64_t>(std::floor(ms / 1000.0));
    s.millitm = static_cast<std::uint16_t>(ms - 1000.0 * static_cast<double>(s.time));
    return s;
}

} // namespace

// --- the event source

IntDevice::IntDevice(CInterrupt* owner) : m_owner(owner) {}

// A virtual call in a destructor reaches only this class's Close, which is why CEventCounter calls
// its own Close in its own destructor.
IntDevice::~IntDevice() { Close(); }

// Tries the kernel driver first and falls back to the parallel port. m_pathFlag stays 0 on the
// driver path and becomes 1 on the interrupt path, and Close picks the matching stop request from
// it. Returns 0 if a thread is already running, or if no driver or thread could be started.
int IntDevice::Open()
{
    if (m_thread.joinable())
        return 0;
    const int selector = m_owner->GetSelector();
    const std::string name = DriverName(selector);
    if (selector >= INT_SELECTOR_CARD)
        Trace("Connecting to %s\n", name.c_str());
    m_driver = OpenDriverDevice(name);
    if (m_driver) {
        // Reset before the thread starts, because an earlier Close may have left the count above 0
        // and the loop would end at once.
        m_stopCount.store(0);
        try {
            m_thread = std::thread([this] { ReadEvents(); });
        } catch (...) {
            m_driver.reset();
            return 0;
        }
        return 1;
    }
    // No driver: wait for the parallel port's interrupt instead.
    m_pathFlag = 2;
    // The default address 888 is 0x378 and gives index 0; an unknown address gives -1, no driver
    // is opened and Open fails.
    const int index = ParportIndex(m_portAddress);
    if (index >= 0)
        m_driver = OpenDriverDevice("\\\\.\\parport" + std::to_string(index));
    if (!m_driver) {
        m_pathFlag = 0;
        return 0;
    }
    m_stopCount.store(0);
    try {
        m_thread = std::thread([this] { InterruptLoop(); });
    } catch (...) {
        m_driver.reset();
        m_pathFlag = 0;
        return 0;
    }
    m_pathFlag = 1;
    Trace("Driver X started\n");
    return 1;
}

// Thread body of the driver path. A reply holds a 32-bit record count followed by 16-byte records.
// The stop count is tested between requests only, so a batch already received is still delivered
// in full.
void IntDevice::ReadEvents()
{
    const DWORD code = m_owner->GetSelector() == INT_SELECTOR_COUNTER ? COUNTER_IOCTL_READ_EVENTS
                                                                      : TIMECARD_IOCTL_READ_EVENTS;
    Trace("Int device - process start %d\n", static_cast<int>(code));
    std::vector<unsigned char> in(INT_EVENT_BUFFER), out(INT_EVENT_BUFFER);
    while (m_stopCount.load() == 0) {
        DWORD returned = 0;
        if (!m_driver->IoControl(code, in.data(), INT_EVENT_BUFFER, out.data(), INT_EVENT_BUFFER, &returned)) {
            Trace("OTHER ERROR\n");
            // A driver that fails at once must not spin the thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        std::int32_t count = 0;
        std::memcpy(&count, out.data(), 4);
        // Keeps a bad count inside the buffer: (2048 - 4) / 16 allows 127 records, the last ending
        // at byte 2036.
        const int n = std::clamp(count, 0, (INT_EVENT_BUFFER - 4) / 16);
        for (int i = 0; i < n; ++i) {
            TimeCardRecord r;
            std::memcpy(&r, out.data() + 4 + 16 * i, sizeof r);
            if (!ValidEventRecord(r)) {
                Trace("Wrong time structure Year: %d %d  Month: %d Day:%d Hour: %d Minute: %d Sec:%d  mSec %d "
                      "Weekdat %d\n",
                      i, r.year, r.month, r.day, r.hour, r.minute, r.second, r.millisecond, r.weekday);
                continue;
            }
            TimeCardToTimeStamp(r, m_current);
            m_owner->OnEvent(&m_current);
        }
    }
    // Takes back the one that Close added.
    m_stopCount.fetch_sub(1);
}

// Thread body of the parallel-port path. The driver reports only how many interrupts came, so each
// stamp is taken here, when the event is handled. The stop count is tested before each event, so a
// backlog is dropped on closing.
void IntDevice::InterruptLoop()
{
    while (m_stopCount.load() == 0) {
        std::int32_t count = 0;
        DWORD returned = 0;
        if (!m_driver->IoControl(INTERRUPT_IOCTL_WAIT, nullptr, 0, &count, sizeof count, &returned)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        for (int i = 0; i < count && m_stopCount.load() == 0; ++i) {
            GetTimeStamp(m_current);
            m_owner->OnEvent(&m_current);
        }
    }
}

void IntDevice::Close()
{
    if (!m_thread.joinable() || m_pathFlag == 2)
        return;
    // Raised before the stop request: the request completes the pending read, and the thread must
    // then find the count set or it would start another read and the join would wait on it.
    m_stopCount.fetch_add(1);
    if (m_pathFlag == 1) {
        m_driver->IoControl(INTERRUPT_IOCTL_STOP, nullptr, 0, nullptr, 0, nullptr);
        m_pathFlag = 0;
    } else if (m_owner->GetSelector() != INT_SELECTOR_COUNTER) {
        DWORD returned = 0;
        if (!m_driver->IoControl(TIMECARD_IOCTL_STOP, nullptr, 0, nullptr, 0, &returned))
            Trace("DeviceIoControl, %d\n", static_cast<int>(m_driver->LastError()));
    }
    m_thread.join();
    // Released only after the join, since the thread uses the driver until it ends.
    m_driver.reset();
}

int IntDevice::DeviceRequest(DWORD code, const void* in, void* out, DWORD inSize, DWORD outSize,
                             IDriverDevice* handle)
{
    IDriverDevice* target = handle ? handle : m_driver.get();
    if (!target)
        return -1;
    DWORD returned = 0;
    if (!target->IoControl(code, in, inSize, out, outSize, &returned)) {
        Trace("DeviceIoControl, %d\n", static_cast<int>(target->LastError()));
        return -1;
    }
    return 0;
}

// --- the counter source

CEventCounter::~CEventCounter() { Close(); }

// Starts no thread; the timer calls ReadEvents instead. The owner's selector is set here because
// CSpeedometer does not set it when opening.
int CEventCounter::Open()
{
    m_owner->SetSelector(INT_SELECTOR_COUNTER);
    m_driver = OpenDriverDevice(kCounterDriver);
    if (!m_driver)
        return 0;
    std::int32_t request[8] = {m_counterNumber, 0, 1};
    unsigned char reply[32] = {};
    if (DeviceRequest(COUNTER_IOCTL_COUNTER, request, reply, sizeof request, sizeof reply, nullptr) != 0)
        return 0;
    // A period of 0 or less becomes 1 ms.
    const DWORD period = static_cast<DWORD>(std::max(1, m_pollPeriodMs));
    return m_timer.Start(period, [this] { ReadEvents(); }) ? 1 : 0;
}

void CEventCounter::Close()
{
    // Stopped before the driver is released, because the timer's callback sends its requests
    // through it.
    m_timer.Stop();
    m_driver.reset();
}

// Extends the board's raw count past its wrap. With 65530 as the previous raw and extended count,
// a raw 4 is taken as one wrap: 65535 + 4 = 65539, a delta of 9. At most one wrap is counted per
// reading, so polls must come more often than the counter goes round.
void CEventCounter::TakeCount(int raw)
{
    if (raw < m_previousRaw)
        ++m_wrapCount;
    // The board's counter wraps after 65535 counts.
    const int extended = m_wrapCount * 65535 + raw;
    m_delta = extended - m_extended;
    m_previousRaw = raw;
    m_extended = extended;
}

void CEventCounter::ReadEvents()
{
    std::int32_t request[8] = {m_counterNumber, 0, 0};
    unsigned char reply[32] = {};
    // A failed reading changes nothing, so the next good one includes its counts in the delta.
    if (DeviceRequest(COUNTER_IOCTL_COUNTER, request, reply, sizeof request, sizeof reply, nullptr) != 0)
        return;
    std::uint16_t raw = 0;
    std::memcpy(&raw, reply + 12, 2);
    TakeCount(raw);
    TimeCardRecord r;
    std::memcpy(&r, reply + 16, sizeof r);
    TimeCardToTimeStamp(r, m_current);
    // Without new counts no event is sent, so the speedometer's next speed spans the whole time
    // since the last event.
    if (m_delta != 0)
        m_owner->OnEvent(&m_current);
}

// --- the link

CInterrupt::~CInterrupt()
{
    // The source calls OnEvent on this object, so it is stopped while the members still exist.
    // CSpeedometer does the same in its own destructor, before its override and fields are gone.
    CloseSource();
}

int CInterrupt::OpenEventSource(int selector, int portOrCounter, int interrupt)
{
    ResetRing();
    // Must precede the change of m_selector: the old source reads the selector from this link to
    // choose its stop request.
    CloseSource();
    auto source = std::make_unique<IntDevice>(this);
    m_selector = selector;
    m_portOrCounter = portOrCounter;
    source->m_portAddress = portOrCounter;
    source->m_interrupt = interrupt;
    m_source = std::move(source);
    // Set before the source starts, as the first event can arrive before Open returns; it does not
    // depend on Open's result.
    m_isOpen.store(1, std::memory_order_release);
    return m_source->Open();
}

void CInterrupt::SetCounterScale(int mode, double intervalMs, double toleranceMs)
{
    std::lock_guard lock(m_eventLock);
    m_filterMode = mode;
    m_interval = intervalMs;
    m_tolerance = toleranceMs;
    // Zero means no reference pulse yet, so the next event passes and becomes the reference. An
    // error mark left in the event text stays until SetEventText replaces it.
    m_lastPulse = 0;
    m_misses = 0;
}

int CInterrupt::GetFilterMode() const
{
    std::lock_guard lock(m_eventLock);
    return m_filterMode;
}

// The returned length includes the added newline, so "PPS" gives 4. Even an empty text gives 1,
// and 0 can only mean refusal, with the old text kept.
int CInterrupt::SetEventText(const std::string& text)
{
    if (text.size() > 255)
        return 0;
    std::lock_guard lock(m_eventLock);
    m_eventText = text + "\n";
    return static_cast<int>(text.size()) + 1;
}

std::string CInterrupt::GetEventText() const
{
    std::lock_guard lock(m_eventLock);
    return m_eventText;
}

// Without a source the result is -1 even if a handle is given.
int CInterrupt::DeviceRequest(DWORD code, const void* in, void* out, DWORD inSize, DWORD outSize,
                              IDriverDevice* handle)
{
    return m_source ? m_source->DeviceRequest(code, in, out, inSize, outSize, handle) : -1;
}

// Must not be called with m_eventLock held: Close joins the event thread, which may be waiting for
// that lock in OnEvent. The source object itself remains.
void CInterrupt::CloseSource()
{
    if (m_source)
        m_source->Close();
}

int CInterrupt::CloseConnection()
{
    if (!m_source)
        return 0;
    // Only counters 1 to 5 get this request; a port address such as 888 or the speedometer's -1
    // skips it.
    if (m_portOrCounter >= 1 && m_portOrCounter <= 5) {
        // The pulse generator completes the pending event read as it stops.
        std::int32_t request[5] = {m_portOrCounter, 3, 0, 0, 0};
        unsigned char reply[256] = {};
        std::unique_ptr<IDriverDevice> counter;
        // Here the source's own driver is the time card, so the counter board is opened just for
        // this request. Otherwise the null handle selects the source's driver.
        if (m_selector == INT_SELECTOR_CARD_FIRST)
            counter = OpenDriverDevice(kCounterDriver);
        m_source->DeviceRequest(COUNTER_IOCTL_PULSE, request, reply, sizeof request, sizeof reply, counter.get());
    }
    m_source->Close();
    m_isOpen.store(0, std::memory_order_release);
    // Comes after the open flag is cleared, so woken readers find the link closed.
    WakeAllReaders();
    return 1;
}

int CInterrupt::Release()
{
    CloseConnection();
    m_source.reset();
    return CConnection::Release();
}

// Compares each event with the time expected from the last pulse, in milliseconds. With interval
// 1000, tolerance 1 and last pulse 5000, an event at 5999 to 6001 passes and 5400 is dropped. One
// at 8000 first yields filled-in stamps 6000 and 7000, then itself. One at 8400 yields 6000, 7000
// and 8000 but is dropped, and 8000 becomes the last pulse.
void CInterrupt::RunPulseFilterLocked(const TimeStamp& stamp, std::vector<TimeStamp>& out)
{
    const double t = static_cast<double>(stamp.time) * 1000.0 + stamp.millitm;
    if (m_filterMode == 0 || m_lastPulse == 0) {
        if (m_filterMode != 0)
            m_lastPulse = t;
        out.push_back(stamp);
        return;
    }
    const double e = m_lastPulse + m_interval;
    if (t >= e - m_tolerance && t <= e + m_tolerance) {
        m_lastPulse = t;
        m_misses = 0;
        out.push_back(stamp);
        return;
    }
    bool failed = false;
    if (t < e - m_tolerance) {
        ++m_misses;
        // Misses add up until a pulse arrives on time: at interval 1000 the filter gives up on an
        // early event that brings them above 2000.
        failed = m_misses > 2 * static_cast<int>(m_interval);
    } else {
        m_lastPulse = e;
        while (t > m_lastPulse) {
            // Limits the lines one long gap can produce, and also ends the loop when the interval
            // is 0.
            if (static_cast<int>(out.size()) == INT_MAX_SYNTHETIC) {
                failed = true;
                break;
            }
            out.push_back(StampAt(m_lastPulse, stamp));
            ++m_misses;
            m_lastPulse += m_interval;
        }
        if (!failed) {
            // Steps back to the last filled-in pulse, as the loop ends one interval beyond it.
            m_lastPulse -= m_interval;
            if (std::fabs(t - (m_lastPulse + m_interval)) <= m_tolerance) {
                out.push_back(stamp);
                m_lastPulse = t;
                m_misses = 0;
                Trace("*** %d  %ld %hu    %ld %hu\n", static_cast<int>(out.size()), static_cast<long>(stamp.time),
                      stamp.millitm, static_cast<long>(out.front().time), out.front().millitm);
            }
        }
    }
    if (failed) {
        // Events pass unfiltered from now on, until SetCounterScale sets a mode again. The mark is
        // made before OnEvent writes, so stamps already filled in for this event carry it too:
        // "PPS" becomes "EPS".
        m_filterMode = 0;
        if (!m_eventText.empty())
            m_eventText[0] = 'E';
    }
}

void CInterrupt::WriteEventLocked(const std::vector<TimeStamp>& stamps)
{
    for (const TimeStamp& s : stamps)
        InjectData(m_eventText.data(), static_cast<int>(m_eventText.size()), s);
}

void CInterrupt::OnEvent(const TimeStamp* stamp)
{
    if (!stamp)
        return;
    std::vector<TimeStamp> stamps;
    std::lock_guard lock(m_eventLock);
    RunPulseFilterLocked(*stamp, stamps);
    WriteEventLocked(stamps);
}

// --- the speedometer link

CSpeedometer::~CSpeedometer() { CloseSource(); }

int CSpeedometer::OpenEventSource(int, int pollPeriodMs, int counterNumber)
{
    ResetRing();
    CloseSource();
    auto source = std::make_unique<CEventCounter>(this);
    source->m_pollPeriodMs = pollPeriodMs;
    source->m_counterNumber = counterNumber;
    // Keeps CloseConnection from sending the pulse request for this link.
    m_portOrCounter = -1;
    m_source = std::move(source);
    m_isOpen.store(1, std::memory_order_release);
    return m_source->Open();
}

int CSpeedometer::Release()
{
    CInterrupt::Release();
    return 1;
}

void CSpeedometer::ConfigureCounter(int, double factor)
{
    std::lock_guard lock(m_eventLock);
    m_factor = factor;
    m_configured = 1;
}

// Speed is the count delta times the factor, divided by the seconds since the previous event: 20
// counts, factor 0.5 and 2 s give 5.00. The first event only sets the reference time and writes no
// line. The pulse filter is not used.
void CSpeedometer::OnEvent(const TimeStamp* stamp)
{
    auto* counter = dynamic_cast<CEventCounter*>(m_source.get());
    if (!stamp || !counter)
        return;
    const double t = static_cast<double>(stamp->time) + stamp->millitm * 0.001;
    std::lock_guard lock(m_eventLock);
    // Two readings within the same millisecond give no speed: nothing is
    // written rather than an infinite value.
    if (m_started && t != m_previousTime) {
        const double speed = counter->GetDelta() * m_factor / (t - m_previousTime);
        char text[80];
        std::snprintf(text, sizeof text, " %.2lf %ld \n", speed, static_cast<long>(counter->GetExtendedCount()));
        m_eventText = text;
        WriteEventLocked({*stamp});
    }
    m_previousTime = t;
    m_started = 1;
}
