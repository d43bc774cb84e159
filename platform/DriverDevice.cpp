/*
 * Turns a device name into an IDriverDevice: a parallel port waited on with poll, another Linux
 * node driven by ioctl, or a simulator built from a .sim file. OpenDriverDevice tries them in that
 * order and takes simulators from a table of factories by kind, which holds the built-in ones
 * before it is searched. Simulated boards have no thread of their own: an event read enters
 * CEventQueue::Wait, which calls DueTimes under the board's mutex until events are due, a stop
 * arrives or the time runs out. ReplyEvents or ReplyInterrupts then packs the result for the
 * caller.
 */
#include "DriverDevice.h"

#include "Paths.h"
#include "TimeStamp.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <linux/ppdev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

// Guards g_folder and, once the built-ins are in, the factory table. It is not recursive, so code
// that holds it must not call GetDriverSimulatorFolder or RegisterDriverSimulator.
std::mutex g_mutex;
std::string g_folder;

std::map<std::string, DriverSimulatorFactory>& Factories()
{
    static std::map<std::string, DriverSimulatorFactory> factories;
    return factories;
}

// "\\.\wdjdrv0" gives "wdjdrv0". What follows the prefix is taken as it stands, so it may still
// hold a slash; OpenDriverDevice refuses that before building a path.
std::string BaseName(const std::string& name)
{
    const std::string prefix = "\\\\.\\";
    if (name.compare(0, prefix.size(), prefix) == 0)
        return name.substr(prefix.size());
    return FileNameOf(name);
}

class CNodeDevice : public IDriverDevice
{
public:
    explicit CNodeDevice(int fd) : m_fd(fd) {}
    ~CNodeDevice() override { ::close(m_fd); }
    bool IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override
    {
        // One buffer serves both directions, so it has the larger of the two sizes. The vector
        // starts zeroed, so bytes beyond the input reach the driver as zero.
        std::vector<char> buf(std::max(inSize, outSize));
        if (in && inSize)
            std::memcpy(buf.data(), in, inSize);
        if (ioctl(m_fd, static_cast<unsigned long>(code), buf.data()) != 0) {
            m_lastError = static_cast<DWORD>(errno);
            return false;
        }
        if (out && outSize)
            std::memcpy(out, buf.data(), outSize);
        // The ioctl result carries no answer length here, so success reports the full size of the
        // caller's buffer.
        if (returned)
            *returned = outSize;
        return true;
    }

private:
    int m_fd;
};

std::int64_t PcMs()
{
    TimeStamp now;
    GetPcClockTime(now);
    return now.time * 1000 + now.millitm;
}

// Eight 16-bit fields in UTC: year, month from 1, day, hour, minute, second, millisecond, weekday
// from Sunday = 0. For ms = 1500 that is 1970, 1, 1, 0, 0, 1, 500, 4.
void CalendarRecord(std::int64_t ms, std::int16_t rec[8])
{
    time_t secs = static_cast<time_t>(ms / 1000);
    tm t{};
    gmtime_r(&secs, &t);
    const std::int16_t r[8] = {static_cast<std::int16_t>(t.tm_year + 1900), static_cast<std::int16_t>(t.tm_mon + 1),
                               static_cast<std::int16_t>(t.tm_mday),        static_cast<std::int16_t>(t.tm_hour),
                               static_cast<std::int16_t>(t.tm_min),         static_cast<std::int16_t>(t.tm_sec),
                               static_cast<std::int16_t>(ms % 1000),        static_cast<std::int16_t>(t.tm_wday)};
    std::memcpy(rec, r, sizeof r);
}

// Records of 16 bytes that fit in 2048 bytes after the 4-byte count: 2044 / 16 = 127. DueTimes
// stops there, and later events stay due for the next read.
constexpr int kMaxEventRecords = (2048 - 4) / 16;

// Layout of the answer: an int32 count, then record i at byte 4 + 16 * i. The count is cut to what
// outSize holds, the rest of the buffer is zero, and the whole outSize is reported as returned.
bool ReplyEvents(const std::vector<std::int64_t>& times, void* out, DWORD outSize, DWORD* returned, DWORD& error)
{
    if (!out || outSize < 4) {
        error = EINVAL;
        return false;
    }
    std::memset(out, 0, outSize);
    const std::int32_t n = static_cast<std::int32_t>(std::min<std::size_t>(times.size(), (outSize - 4) / 16));
    std::memcpy(out, &n, 4);
    for (std::int32_t i = 0; i < n; ++i) {
        std::int16_t rec[8];
        SimCardRecord(times[i], rec);
        std::memcpy(static_cast<char*>(out) + 4 + 16 * i, rec, sizeof rec);
    }
    if (returned)
        *returned = outSize;
    return true;
}

// Periodic events on the PC clock, read with a bounded wait that a stop ends.
class CEventQueue
{
public:
    // Collects the due events into times, waiting for some at most
    // SIM_EVENT_WAIT_MS; a stop ends the wait with times left empty.
    template <class Due>
    void Wait(std::unique_lock<std::mutex>& lock, std::vector<std::int64_t>& times, Due due)
    {
        // The deadline runs on the steady clock while the events follow the PC clock, so moving
        // the PC clock changes what is due but not how long a read can block.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SIM_EVENT_WAIT_MS);
        for (;;) {
            // The flag is consumed by the wait that sees it: one stop ends one wait. A stop that
            // comes while nobody waits is kept and ends the next wait at once.
            if (m_stop) {
                m_stop = false;
                return;
            }
            due(times);
            if (!times.empty() || std::chrono::steady_clock::now() >= deadline)
                return;
            // Nothing signals a due event, so the clock is looked at again every 5 ms. The mutex
            // is released during the sleep, which is what lets a stop get in.
            m_cv.wait_for(lock, std::chrono::milliseconds(5));
        }
    }
    // Call with the mutex that Wait's lock holds; otherwise the flag could be set between a
    // waiter's check and its sleep.
    void Stop()
    {
        m_stop = true;
        m_cv.notify_all();
    }

private:
    std::condition_variable m_cv;
    bool m_stop = false;
};

// Event times of a period on the PC clock from next on; next moves past them.
void DueTimes(std::int64_t now, std::int64_t periodMs, std::int64_t& next, std::vector<std::int64_t>& times)
{
    if (periodMs <= 0)
        return;
    // Zero means not started yet: the first event falls on the next multiple of the period after
    // now. With now = 12345 and a period of 1000, next becomes 13000.
    if (next == 0)
        next = (now / periodMs + 1) * periodMs;
    // Catches up on everything missed since the last read: with next = 13000, a period of 1000 and
    // now = 15200, it adds 13000, 14000 and 15000 and leaves next at 16000.
    while (next <= now && static_cast<int>(times.size()) < kMaxEventRecords) {
        times.push_back(next);
        next += periodMs;
    }
}

class CTimeCardSimulator : public IDriverDevice
{
public:
    // The seconds are widened to 64 bits before the multiplication, so a large offset does not
    // overflow an int. Negative offsets are kept, while a negative event period becomes 0, meaning
    // no events.
    explicit CTimeCardSimulator(const CProfileFile& cfg)
        : m_offsetMs(static_cast<std::int64_t>(cfg.GetInt("Simulator", "OffsetSeconds", 0)) * 1000 +
                     cfg.GetInt("Simulator", "OffsetMs", 0)),
          m_fail(cfg.GetInt("Simulator", "FailReads", 0) != 0),
          m_year1601(cfg.GetInt("Simulator", "Year1601", 0) != 0),
          m_eventPeriod(std::max(0, cfg.GetInt("Simulator", "EventPeriodMs", 0)))
    {
    }
    bool IoControl(DWORD code, const void*, DWORD, void* out, DWORD outSize, DWORD* returned) override
    {
        if (code == TIMECARD_IOCTL_STOP) {
            std::lock_guard lock(m_mutex);
            m_events.Stop();
            return true;
        }
        if (code == TIMECARD_IOCTL_READ_EVENTS) {
            std::vector<std::int64_t> times;
            {
                std::unique_lock lock(m_mutex);
                m_events.Wait(lock, times,
                              [&](std::vector<std::int64_t>& t) { DueTimes(PcMs(), m_eventPeriod, m_next, t); });
            }
            // Events are scheduled on the unshifted PC clock and moved into the card's time only
            // here. With an offset of 500 ms, the event at 13000 is reported as 13500.
            for (auto& t : times)
                t += m_offsetMs;
            return ReplyEvents(times, out, outSize, returned, m_lastError);
        }
        if (code != TIMECARD_IOCTL_READ_CLOCK || !out || outSize < 16) {
            m_lastError = EINVAL;
            return false;
        }
        if (m_fail) {
            m_lastError = EIO;
            return false;
        }
        const std::int64_t ms = PcMs() + m_offsetMs;
        std::int16_t rec[8];
        if (m_year1601)
            SimCardRecord(ms, rec);
        else
            CalendarRecord(ms, rec);
        std::memset(out, 0, outSize);
        std::memcpy(out, rec, sizeof rec);
        if (returned)
            *returned = outSize;
        return true;
    }

private:
    std::int64_t m_offsetMs;
    bool m_fail;
    bool m_year1601;
    std::int64_t m_eventPeriod;
    std::mutex m_mutex;
    CEventQueue m_events;
    std::int64_t m_next = 0;
};

// One simulated counter/timer board, shared by the handles opened on its name.
struct CounterBoard
{
    std::mutex mutex;
    CEventQueue events;
    int pulsesPerSecond = 1000;
    bool failPulse = false;
    // Start time of each counter in PC-clock ms, indexed by the request's counter number 1 to 5,
    // so element 0 stays unused. -1 marks a counter never started, which reads as 0.
    std::int64_t counterStart[6] = {-1, -1, -1, -1, -1, -1};
    std::int64_t pulsePeriodMs = 0; // 0: generator stopped
    std::int64_t nextPulse = 0;
};

// The map holds weak pointers, so a board lives only as long as some handle uses it. Handles
// opened meanwhile share its state and the settings of the first open; after the last one closes,
// the next open builds a fresh board from cfg.
std::shared_ptr<CounterBoard> BoardFor(const std::string& key, const CProfileFile& cfg)
{
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<CounterBoard>> boards;
    std::lock_guard lock(mutex);
    if (auto b = boards[key].lock())
        return b;
    auto b = std::make_shared<CounterBoard>();
    b->pulsesPerSecond = std::max(0, cfg.GetInt("Simulator", "PulsesPerSecond", 1000));
    b->failPulse = cfg.GetInt("Simulator", "FailPulse", 0) != 0;
    boards[key] = b;
    return b;
}

class CCounterSimulator : public IDriverDevice
{
public:
    explicit CCounterSimulator(std::shared_ptr<CounterBoard> board) : m_board(std::move(board)) {}
    bool IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override
    {
        CounterBoard& b = *m_board;
        // A short input leaves the remaining arguments zero, and bytes past the fifth argument are
        // ignored.
        std::int32_t args[5] = {};
        if (in)
            std::memcpy(args, in, std::min<std::size_t>(inSize, sizeof args));
        if (code == COUNTER_IOCTL_READ_EVENTS) {
            std::vector<std::int64_t> times;
            {
                std::unique_lock lock(b.mutex);
                b.events.Wait(lock, times,
                              [&](std::vector<std::int64_t>& t) { DueTimes(PcMs(), b.pulsePeriodMs, b.nextPulse, t); });
            }
            return ReplyEvents(times, out, outSize, returned, m_lastError);
        }
        // The counter answer fills bytes up to 32, which sets the minimum size. The range check on
        // args[0] also keeps the index into counterStart within its six elements.
        if (!out || outSize < 32 || args[0] < 1 || args[0] > 5) {
            m_lastError = EINVAL;
            return false;
        }
        std::memset(out, 0, outSize);
        std::lock_guard lock(b.mutex);
        const std::int64_t now = PcMs();
        if (code == COUNTER_IOCTL_PULSE) {
            // A simulated pulse failure is reported in the answer's first int32; the I/O control
            // itself still succeeds, and the generator keeps its former state.
            std::int32_t status = b.failPulse ? 1 : 0;
            if (!b.failPulse) {
                if (args[4]) {
                    // args[2] / 1000 is the period in ms, at least 1: 2500 gives 2, and 500 gives
                    // 1. A zero period would mean a stopped generator. The first event comes one
                    // full period after the start, not on a multiple of the period.
                    b.pulsePeriodMs = std::max<std::int64_t>(1, args[2] / 1000);
                    b.nextPulse = now + b.pulsePeriodMs;
                } else {
                    b.pulsePeriodMs = 0;
                    b.events.Stop();
                }
            }
            std::memcpy(out, &status, 4);
        } else if (code == COUNTER_IOCTL_COUNTER) {
            if (args[2] == 1)
                b.counterStart[args[0]] = now;
            const std::int64_t start = b.counterStart[args[0]];
            // At 1000 pulses per second, 2500 ms after the start reads 2500, and 70000 ms reads
            // 70000 % 65535 = 4465. The modulo keeps the value in 0 to 65534, so it fits the
            // 16-bit field.
            const std::uint16_t count =
                start < 0 ? 0 : static_cast<std::uint16_t>(((now - start) * b.pulsesPerSecond / 1000) % 65535);
            std::memcpy(static_cast<char*>(out) + 12, &count, 2);
            std::int16_t rec[8];
            SimCardRecord(now, rec);
            std::memcpy(static_cast<char*>(out) + 16, rec, sizeof rec);
        } else {
            m_lastError = EINVAL;
            return false;
        }
        if (returned)
            *returned = outSize;
        return true;
    }

private:
    std::shared_ptr<CounterBoard> m_board;
};

bool ReplyInterrupts(std::int32_t count, void* out, DWORD outSize, DWORD* returned, DWORD& error)
{
    if (!out || outSize < 4) {
        error = EINVAL;
        return false;
    }
    std::memcpy(out, &count, 4);
    if (returned)
        *returned = 4;
    return true;
}

class CInterruptSimulator : public IDriverDevice
{
public:
    explicit CInterruptSimulator(const CProfileFile& cfg) : m_period(std::max(0, cfg.GetInt("Simulator", "PeriodMs", 0))) {}
    bool IoControl(DWORD code, const void*, DWORD, void* out, DWORD outSize, DWORD* returned) override
    {
        if (code == INTERRUPT_IOCTL_STOP) {
            std::lock_guard lock(m_mutex);
            m_events.Stop();
            return true;
        }
        if (code != INTERRUPT_IOCTL_WAIT) {
            m_lastError = EINVAL;
            return false;
        }
        std::vector<std::int64_t> times;
        {
            std::unique_lock lock(m_mutex);
            m_events.Wait(lock, times, [&](std::vector<std::int64_t>& t) { DueTimes(PcMs(), m_period, m_next, t); });
        }
        // The number of due times is the interrupt count, at most kMaxEventRecords a wait. A
        // timeout or a stop leaves the list empty, and the call succeeds with 0.
        return ReplyInterrupts(static_cast<std::int32_t>(times.size()), out, outSize, returned, m_lastError);
    }

private:
    std::int64_t m_period;
    std::mutex m_mutex;
    CEventQueue m_events;
    std::int64_t m_next = 0;
};

// A real parallel port through ppdev: the interrupt enable bit of the control
// register is set at opening; a wait polls for the next interrupt.
class CPpdevInterrupt : public IDriverDevice
{
public:
    // Takes ownership of both descriptors; the port must already be claimed. The control register
    // is read first so that its other bits survive the write.
    CPpdevInterrupt(int fd, int wake) : m_fd(fd), m_wake(wake)
    {
        unsigned char control = 0;
        if (ioctl(m_fd, PPRCONTROL, &control) == 0) {
            control |= 0x10;
            ioctl(m_fd, PPWCONTROL, &control);
        }
    }
    ~CPpdevInterrupt() override
    {
        ioctl(m_fd, PPRELEASE);
        ::close(m_fd);
        ::close(m_wake);
    }
    bool IoControl(DWORD code, const void*, DWORD, void* out, DWORD outSize, DWORD* returned) override
    {
        if (code == INTERRUPT_IOCTL_STOP) {
            // The eventfd stays readable until it is read, so a stop sent before the wait begins
            // still ends it. No mutex is needed between the two calls.
            const std::uint64_t one = 1;
            return ::write(m_wake, &one, sizeof one) == sizeof one;
        }
        if (code != INTERRUPT_IOCTL_WAIT) {
            m_lastError = EINVAL;
            return false;
        }
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
        int count = 0;
        // A timeout or a failed poll leaves count at 0, which is still answered as success.
        // Reading the eventfd resets it, so several stops before one wait count as one.
        if (::poll(fds, 2, static_cast<int>(SIM_EVENT_WAIT_MS)) > 0) {
            if (fds[1].revents & POLLIN) {
                std::uint64_t v;
                (void)!::read(m_wake, &v, sizeof v);
            }
            // PPCLRIRQ fetches the number of interrupts and clears it in one step. It is checked
            // apart from the wake-up, so interrupts that arrive together with a stop are still
            // reported.
            if ((fds[0].revents & POLLIN) && ioctl(m_fd, PPCLRIRQ, &count) != 0)
                count = 0;
        }
        return ReplyInterrupts(count, out, outSize, returned, m_lastError);
    }

private:
    int m_fd;
    int m_wake;
};

std::unique_ptr<IDriverDevice> OpenPpdevInterrupt(const std::string& node)
{
    int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    int wake = eventfd(0, EFD_CLOEXEC);
    // The port must be claimed before its registers can be used. Until the CPpdevInterrupt exists,
    // nothing else owns the two descriptors, so the failure path closes them itself.
    if (wake < 0 || ioctl(fd, PPCLAIM) != 0) {
        if (wake >= 0)
            ::close(wake);
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<CPpdevInterrupt>(fd, wake);
}

void RegisterBuiltIns()
{
    // Both RegisterDriverSimulator and OpenDriverDevice run this before they touch the table. A
    // simulator registered under a built-in kind therefore replaces it and is not overwritten
    // later.
    static std::once_flag once;
    std::call_once(once, [] {
        Factories()["timecard"] = [](const CProfileFile& cfg) { return std::make_unique<CTimeCardSimulator>(cfg); };
        Factories()["counter"] = [](const CProfileFile& cfg) {
            return std::make_unique<CCounterSimulator>(BoardFor(cfg.Path(), cfg));
        };
        Factories()["interrupt"] = [](const CProfileFile& cfg) { return std::make_unique<CInterruptSimulator>(cfg); };
    });
}

} // namespace

void RegisterDriverSimulator(const std::string& kind, DriverSimulatorFactory factory)
{
    RegisterBuiltIns();
    std::lock_guard lock(g_mutex);
    Factories()[kind] = std::move(factory);
}

void SetDriverSimulatorFolder(const std::string& folder)
{
    std::lock_guard lock(g_mutex);
    g_folder = folder;
}

std::string GetDriverSimulatorFolder()
{
    std::lock_guard lock(g_mutex);
    // An empty folder means the default, so setting an empty string restores it. The folder is
    // looked up at each open that reaches the simulators; devices already open are unaffected.
    return g_folder.empty() ? JoinPath(GetCommonAppDataFolder(), "varnok-drivers") : g_folder;
}

std::unique_ptr<IDriverDevice> OpenDriverDevice(const std::string& name, DWORD* error)
{
    RegisterBuiltIns();
    const std::string base = BaseName(name);
    if (error)
        *error = 0;
    // The name becomes part of two paths, so anything that could lead out of /dev or the simulator
    // folder is refused with EINVAL.
    if (base.empty() || base.find('/') != std::string::npos || base == "." || base == "..") {
        if (error)
            *error = EINVAL;
        return nullptr;
    }
    const std::string node = "/dev/" + base;
    // Once the parport node exists there is no fallback to a simulator: whatever step of opening
    // it fails, the caller gets EBUSY.
    if (base.compare(0, 7, "parport") == 0 && FileExists(node)) {
        if (auto port = OpenPpdevInterrupt(node))
            return port;
        if (error)
            *error = EBUSY;
        return nullptr;
    }
    // Any failure to open the node, not just its absence, moves on to the simulator file.
    int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0)
        return std::make_unique<CNodeDevice>(fd);
    const std::string file = JoinPath(GetDriverSimulatorFolder(), base + ".sim");
    if (!FileExists(file)) {
        if (error)
            *error = ENOENT;
        return nullptr;
    }
    CProfileFile cfg(file);
    const std::string kind = cfg.GetString("Simulator", "Kind", "");
    DriverSimulatorFactory factory;
    {
        // The factory is copied under the lock and called after it is released, so a factory may
        // itself use the functions that take g_mutex.
        std::lock_guard lock(g_mutex);
        auto it = Factories().find(kind);
        if (it != Factories().end())
            factory = it->second;
    }
    if (!factory) {
        if (error)
            *error = ENODEV;
        return nullptr;
    }
    return factory(cfg);
}

void SimCardRecord(std::int64_t ms, std::int16_t out[8])
{
    // The card counts from year 1601 in 365-day years; the simulator shows the
    // PC time within its current 365-day span.
    static constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    constexpr std::int64_t kYearMs = 365LL * 86400 * 1000;
    // Adding one span before the second modulo brings times before 1970 into 0 to kYearMs - 1 as
    // well.
    std::int64_t r = ((ms % kYearMs) + kYearMs) % kYearMs;
    int day = static_cast<int>(r / 86400000);
    r %= 86400000;
    int month = 0;
    // Ends within the table because day is below 365, the sum of the months. Day 59 leaves 28
    // after January and 0 after February, giving March 1. Leap days are not counted, so 1 January
    // 1973, day 1096, comes out as January 2.
    while (day >= kMonthDays[month])
        day -= kMonthDays[month++];
    out[0] = 1601;
    out[1] = static_cast<std::int16_t>(month + 1);
    out[2] = static_cast<std::int16_t>(day + 1);
    out[3] = static_cast<std::int16_t>(r / 3600000);
    out[4] = static_cast<std::int16_t>(r / 60000 % 60);
    out[5] = static_cast<std::int16_t>(r / 1000 % 60);
    out[6] = static_cast<std::int16_t>(r % 1000);
    // The weekday is that of the PC date, not of the date in 1601: day 0, 1 January 1970, was a
    // Thursday, hence the 4 with Sunday as 0.
    out[7] = static_cast<std::int16_t>((ms / 86400000 + 4) % 7);
}
