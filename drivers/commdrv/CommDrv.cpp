// Stand-in for the real-time serial driver's library. A board port is an
// ordinary tty, chosen by the port file "<config>/varnok-drivers/cdrvxd32.ports"
// (lines "baseAddress cardNumber subPort path"; ISA ports 0x3F8, 0x2F8, 0x3E8,
// 0x2E8 of card 0 default to /dev/ttyS0..3). A thread per open port reads the
// tty and keeps every character with the low 32 bits of the monotonic
// microsecond clock at its arrival: one read is one "FIFO interrupt", so its
// characters share a counter as a 16550's do.
#include "drivers/commdrv/CommDrvApi.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/eventfd.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>

// Sets a rate that has no termios speed constant; of the rates offered below, 14400 needs it.
bool SetTtyBaudRateTermios2(int fd, int baud);

// Plain C names with default visibility, so the functions can be found by name in the shared
// library.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A handle is an index into the port table, so valid handles are 0..31.
constexpr int kMaxPorts = 32;
// The receive buffer in characters; when no delimiter comes, the delimiter event
// still fires at kEventThreshold so the reader can drop the overlong line.
constexpr size_t kRcvEntries = 4096;
constexpr size_t kEventThreshold = 2048;

// One received character with the time of the read that brought it. WCSCVxDGetPacket spreads it
// over VXD_ENTRY_SIZE bytes for the caller.
struct Entry
{
    unsigned char ch;
    std::uint32_t counter;
};

// One open tty with its reader thread. The table holds one reference and each running call
// another, so the port outlives a cleanup until the last call returns. The mutex guards the
// buffer, the flags and the arrival counts; the descriptors are set before the thread starts and
// stay the same until the destructor.
struct Port
{
    int fd = -1;
    // An eventfd that the destructor writes to; it gets the reader out of a poll that has no
    // timeout.
    int wakeFd = -1;
    std::string path;
    std::thread reader;
    std::mutex mutex;
    // Signalled by the reader for new characters and by the cleanup for a closed port.
    std::condition_variable arrived;
    std::deque<Entry> rcv;
    bool closing = false;
    int fifo = 0;
    // Reads of the tty so far and those a wait for any data has reported: that
    // event fires once per arrival, not while a partial record waits.
    std::uint64_t arrivals = 0;
    std::uint64_t seenArrivals = 0;
    // Signalled when the buffer has been emptied or shortened, for a reader waiting for room.
    std::condition_variable drained;

    // A port still open when the library is unloaded stops its thread here.
    ~Port()
    {
        // No thread means that the open failed halfway; WCSCVxDOpenPort has dealt with the
        // descriptors by then.
        if (!reader.joinable())
            return;
        {
            // Setting the flag under the mutex keeps it from falling between the reader's test and
            // its wait, where the wake-up would be lost.
            std::lock_guard lock(mutex);
            closing = true;
        }
        // The reader can be blocked in two places, waiting for room or in poll, so both the
        // condition and the eventfd are needed to stop it.
        drained.notify_all();
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(wakeFd, &one, sizeof one);
        // The join must come before the closes, or the thread could still read from a descriptor
        // that is gone.
        reader.join();
        ::close(fd);
        ::close(wakeFd);
    }
};

// Guards the table alone. No function here holds it together with a port's mutex, which rules out
// a deadlock between the two; keep it so.
std::mutex g_tableMutex;
std::array<std::shared_ptr<Port>, kMaxPorts> g_ports;

// The counter wraps about every 71.6 minutes (2^32 microseconds). Unsigned 32-bit subtraction
// still gives the right distance across one wrap. The raw clock is not bent by time adjustment.
std::uint32_t MicroCounter()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    const std::uint64_t us = static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
    return static_cast<std::uint32_t>(us);
}

std::string PortFilePath()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // A variable that is set but empty counts as unset and falls back to HOME.
    if (xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"))
        base = std::string(home) + "/.config";
    return base + "/varnok-drivers/cdrvxd32.ports";
}

// The port file is searched first, so a line there overrides the default for the same address. The
// first matching line wins, and an empty result means no such port.
std::string FindPortPath(unsigned baseAddress, unsigned cardNumber, int subPort)
{
    std::ifstream in(PortFilePath());
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string base, card, sub, path;
        // A line with fewer than four fields is skipped. The path is read as one field and so ends
        // at the first blank.
        if (!(fields >> base >> card >> sub >> path))
            continue;
        char* end = nullptr;
        // The conversions set errno on overflow but never clear it, so an old error would make a
        // good line fail.
        errno = 0;
        // Base 0 takes hex and decimal alike: "0x3F8" and "1016" name the same port.
        const unsigned long b = std::strtoul(base.c_str(), &end, 0);
        const unsigned long c = std::strtoul(card.c_str(), &end, 0);
        const long s = std::strtol(sub.c_str(), &end, 0);
        if (errno == 0 && b == baseAddress && c == cardNumber && s == subPort)
            return path;
    }
    // The position gives the tty number: 0x2F8 is at index 1, so it becomes /dev/ttyS1.
    static const unsigned isa[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    for (int i = 0; i < 4; ++i)
        if (baseAddress == isa[i] && cardNumber == 0 && subPort == 0)
            return "/dev/ttyS" + std::to_string(i);
    return {};
}

// Hands out a counted reference, so a cleanup on another thread cannot destroy the port while the
// caller uses it. Null for a handle out of range or a free entry.
std::shared_ptr<Port> Get(int handle)
{
    if (handle < 0 || handle >= kMaxPorts)
        return nullptr;
    std::lock_guard lock(g_tableMutex);
    return g_ports[static_cast<size_t>(handle)];
}

// The thread's body and the one place that adds to the buffer. The plain pointer stays valid
// because the destructor joins the thread before the port goes away.
void ReadLoop(Port* p)
{
    pollfd fds[2] = {{p->fd, POLLIN, 0}, {p->wakeFd, POLLIN, 0}};
    unsigned char buf[4096];
    for (;;) {
        size_t room = 0;
        {
            // A full receive buffer leaves the rest in the tty, so a fast
            // writer waits instead of losing characters.
            std::unique_lock lock(p->mutex);
            p->drained.wait(lock, [p] { return p->closing || p->rcv.size() < kRcvEntries; });
            if (p->closing)
                return;
            // With 4000 characters waiting, at most 96 are read. Other threads can only remove
            // characters, so the room found here is still there when the read ones are stored.
            room = std::min(sizeof buf, kRcvEntries - p->rcv.size());
        }
        // Waits without the mutex, so callers can take characters out meanwhile.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(p->fd, buf, room);
            if (n > 0) {
                // Stamped before the lock is taken, so a busy caller does not add to the arrival
                // time.
                const std::uint32_t counter = MicroCounter();
                std::lock_guard lock(p->mutex);
                for (ssize_t i = 0; i < n; ++i)
                    p->rcv.push_back({buf[i], counter});
                // Counts reads, not characters; WCSCVxDWaitForEvent compares it with seenArrivals.
                ++p->arrivals;
                p->arrived.notify_all();
                continue;
            }
        }
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // The far end went away: wait for it without spinning.
            pollfd w{p->wakeFd, POLLIN, 0};
            // After at most 50 ms the tty is polled again, while a closing port ends the wait at
            // once.
            if (::poll(&w, 1, 50) > 0)
                return;
        }
    }
}

// Returns 0 for a rate without a constant, such as 14400. That value is also B0, which means hang
// up, so the caller must test it before setting a speed.
speed_t SpeedOf(int baud)
{
    switch (baud) {
    case 110: return B110;
    case 150: return B150;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return 0;
    }
}

} // namespace

EXPORT int WCSCVxDInit() { return 0; }

// Returns the handle, or a negative error code when the port is unknown, already open, cannot be
// opened or finds the table full. The unnamed parameters have no effect.
EXPORT int WCSCVxDOpenPort(int subPort, std::uint16_t baseAddress, std::uint16_t, std::uint16_t cardNumber,
                           std::uint16_t, std::uint16_t, int)
{
    const std::string path = FindPortPath(baseAddress, cardNumber, subPort);
    if (path.empty())
        return -VXD_ERR_INVALID_PORT;
    // Held to the end, so two callers cannot open the same path or take the same entry.
    std::lock_guard lock(g_tableMutex);
    int handle = -1;
    for (int i = 0; i < kMaxPorts; ++i) {
        // The loop goes through the whole table even after finding a free entry, because the same
        // path may be open further on.
        if (g_ports[static_cast<size_t>(i)] && g_ports[static_cast<size_t>(i)]->path == path)
            return -VXD_ERR_PORT_STATE;
        if (!g_ports[static_cast<size_t>(i)] && handle < 0)
            handle = i;
    }
    if (handle < 0)
        return -VXD_ERR_INVALID_PORT;
    auto p = std::make_shared<Port>();
    p->path = path;
    // O_NONBLOCK keeps the open from waiting for a carrier and lets WCSCVxDPutPacket keep its time
    // limit. O_NOCTTY keeps the tty from becoming the process's controlling terminal.
    p->fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (p->fd < 0)
        return -VXD_ERR_OPEN_DEVICE;
    termios t{};
    // A path that is no tty fails here and is used as it is. For a tty, raw mode passes the bytes
    // unchanged and CLOCAL ignores the modem lines.
    if (tcgetattr(p->fd, &t) == 0) {
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        tcsetattr(p->fd, TCSANOW, &t);
    }
    p->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The destructor closes nothing without a thread, so the tty is closed by hand here.
    if (p->wakeFd < 0) {
        ::close(p->fd);
        return -VXD_ERR_OPEN_DEVICE;
    }
    // Started last, since the loop reads both descriptors without a lock.
    p->reader = std::thread(ReadLoop, p.get());
    g_ports[static_cast<size_t>(handle)] = p;
    return handle;
}

EXPORT int WCSCVxDCleanup(int handle)
{
    std::shared_ptr<Port> p;
    {
        std::lock_guard lock(g_tableMutex);
        if (handle < 0 || handle >= kMaxPorts || !g_ports[static_cast<size_t>(handle)])
            return -VXD_ERR_PORT_STATE;
        // Empties the entry, so later calls with this handle fail and a new open may reuse the
        // number.
        p = std::move(g_ports[static_cast<size_t>(handle)]);
    }
    {
        // Wakes a wait on this port: it answers that the port is closed.
        std::lock_guard lock(p->mutex);
        p->closing = true;
        p->arrived.notify_all();
    }
    return 0; // the port closes when its last user lets go of it
}

EXPORT int WCSCVxDSetPortCharacteristics(int handle, int baudCode, int parityCode, int dataBitsCode, int stopBitsCode,
                                         int)
{
    // Indexed by the baud code: 7 is 9600 and 12 is 14400. The range check below must follow the
    // length of this table.
    static const int bauds[] = {110, 150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 14400};
    auto p = Get(handle);
    if (!p)
        return -VXD_ERR_PORT_STATE;
    if (baudCode < 0 || baudCode > 12)
        return -VXD_ERR_BAUD;
    if (parityCode < 0 || parityCode > 4)
        return -VXD_ERR_PARITY;
    if (dataBitsCode < 0 || dataBitsCode > 3)
        return -VXD_ERR_DATA_LENGTH;
    if (stopBitsCode < 0 || stopBitsCode > 1)
        return -VXD_ERR_STOP_BITS;
    // Starts from the present settings, so what this call does not cover, such as raw mode, is
    // kept.
    termios t{};
    if (tcgetattr(p->fd, &t) != 0)
        return 0; // not a tty: nothing to set
    // The fields are cleared first because the new values are OR-ed in; bits of the old size or
    // parity would otherwise mix with them. Codes 7, 0, 3, 0 give 9600 baud, no parity, 8 data
    // bits and one stop bit.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= sizes[dataBitsCode];
    // codes: 0 none, 1 even, 2 odd, 3 mark, 4 space
    static const tcflag_t parities[] = {0, PARENB, PARENB | PARODD, PARENB | CMSPAR | PARODD, PARENB | CMSPAR};
    t.c_cflag |= parities[parityCode];
    if (stopBitsCode == 1)
        t.c_cflag |= CSTOPB;
    const int baud = bauds[baudCode];
    const speed_t speed = SpeedOf(baud);
    if (speed) {
        t.c_cflag &= ~CIBAUD; // input as output: an odd rate set before would stay behind
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
    }
    if (tcsetattr(p->fd, TCSANOW, &t) != 0)
        return -VXD_ERR_BAUD;
    // For a rate without a constant the framing has been set above, and the rate follows in a call
    // of its own.
    if (!speed && !SetTtyBaudRateTermios2(p->fd, baud))
        return -VXD_ERR_BAUD;
    return 0;
}

EXPORT int WCSCVxDPutRegister(int handle, int reg, int value)
{
    auto p = Get(handle);
    if (!p)
        return -VXD_ERR_PORT_STATE;
    if (reg == VXD_REG_FIFO) {
        std::lock_guard lock(p->mutex);
        p->fifo = value;
    }
    return 0;
}

// Waits until the event is there, the time is up or the port is closed. VXD_EVENT_RCV asks for any
// new data; every other event code is taken as a wait for the delimiter. The characters stay in
// the buffer, so a delimiter wait succeeds again at once until WCSCVxDGetPacket removes it.
EXPORT int WCSCVxDWaitForEvent(int handle, int event, int waitMs, int delimiter, int)
{
    auto p = Get(handle);
    if (!p)
        return -VXD_ERR_PORT_STATE;
    std::unique_lock lock(p->mutex);
    const auto ready = [&] {
        if (p->closing)
            return true;
        // Both tests are needed: after a flush the count may still be ahead while the buffer is
        // empty.
        if (event == VXD_EVENT_RCV)
            return p->arrivals != p->seenArrivals && !p->rcv.empty();
        if (p->rcv.size() >= kEventThreshold)
            return true;
        const auto d = static_cast<unsigned char>(delimiter);
        return std::any_of(p->rcv.begin(), p->rcv.end(), [d](const Entry& e) { return e.ch == d; });
    };
    // A negative time counts as 0, which tests the condition once and returns.
    if (!p->arrived.wait_for(lock, std::chrono::milliseconds(std::max(waitMs, 0)), ready))
        return VXD_WAIT_TIMEOUT;
    if (p->closing)
        return -VXD_ERR_PORT_STATE;
    // Marks all reads so far as reported, so several reads before one wait give a single event. A
    // delimiter wait leaves this alone.
    if (event == VXD_EVENT_RCV)
        p->seenArrivals = p->arrivals;
    return 0;
}

EXPORT int WCSCVxDBytesInRcvBuf(int handle)
{
    auto p = Get(handle);
    if (!p)
        return -VXD_ERR_PORT_STATE;
    std::lock_guard lock(p->mutex);
    // Counted in bytes of the packed form, not in characters, to match the byteCount of
    // WCSCVxDGetPacket.
    return static_cast<int>(p->rcv.size()) * VXD_ENTRY_SIZE;
}

// Takes the oldest entries out of the buffer without waiting and returns the bytes written, 0 when
// there are none.
EXPORT int WCSCVxDGetPacket(int handle, int byteCount, void* buffer)
{
    auto p = Get(handle);
    if (!p)
        return -VXD_ERR_PORT_STATE;
    if (!buffer || byteCount < VXD_ENTRY_SIZE)
        return 0;
    std::lock_guard lock(p->mutex);
    // Whole entries only: room for two and a half entries yields two, and the rest of the caller's
    // buffer is not touched.
    const size_t n = std::min(p->rcv.size(), static_cast<size_t>(byteCount / VXD_ENTRY_SIZE));
    auto* out = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i < n; ++i) {
        const Entry e = p->rcv.front();
        p->rcv.pop_front();
        unsigned char* slot = out + i * VXD_ENTRY_SIZE;
        // Layout of an entry: the character in byte 0, the counter in bytes 4 to 7 with the lowest
        // byte first, zeros elsewhere. A counter of 0x01020304 is stored as 04 03 02 01.
        std::memset(slot, 0, VXD_ENTRY_SIZE);
        slot[0] = e.ch;
        for (int b = 0; b < 4; ++b)
            slot[4 + b] = static_cast<unsigned char>(e.counter >> (8 * b));
    }
    if (n > 0)
        p->drained.notify_all();
    return static_cast<int>(n) * VXD_ENTRY_SIZE;
}

// Nothing to remove: WCSCVxDWaitForEvent works out its condition on each call. Just the handle is
// checked.
EXPORT int WCSCVxDDeleteEvent(int handle, int)
{
    return Get(handle) ? 0 : -VXD_ERR_PORT_STATE;
}

// Tries for about one second and returns the bytes the tty took, which may be fewer than asked. It
// does not take the port's mutex, so receiving goes on during a slow send.
EXPORT int WCSCVxDPutPacket(int handle, int count, const void* bytes)
{
    auto p = Get(handle);
    if (!p)
        return -VXD_ERR_PORT_STATE;
    const auto* data = static_cast<const char*>(bytes);
    int sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (data && sent < count && std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = ::write(p->fd, data + sent, static_cast<size_t>(count - sent));
        if (n > 0) {
            // The tty may take part of the data; the next round goes on from there.
            sent += static_cast<int>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // A full output queue is waited on for at most 20 ms at a time, so the deadline is
            // looked at regularly.
            pollfd w{p->fd, POLLOUT, 0};
            ::poll(&w, 1, 20);
        } else {
            // Any other error ends the send, and the caller gets the count reached so far.
            break;
        }
    }
    return sent;
}

// Drops the characters collected here and wakes a reader that was waiting for room; what the tty
// itself still holds will arrive afterwards.
EXPORT int WCSCVxDFlush(int handle, int)
{
    auto p = Get(handle);
    if (!p)
        return -VXD_ERR_PORT_STATE;
    std::lock_guard lock(p->mutex);
    p->rcv.clear();
    p->drained.notify_all();
    return 0;
}

// In packed bytes, like WCSCVxDBytesInRcvBuf, so the two can be compared directly.
EXPORT int WCSCVxDSizeOfRcvBuf(int handle)
{
    return Get(handle) ? static_cast<int>(kRcvEntries) * VXD_ENTRY_SIZE : -VXD_ERR_PORT_STATE;
}

// Refused for every handle; events are to be had through WCSCVxDWaitForEvent.
EXPORT int WCSCVxDCallbackOnEvent(int, int, void (*)(int, int)) { return -VXD_ERR_NOT_SUPPORTED; }

// Refused as well; rates are chosen by code in WCSCVxDSetPortCharacteristics.
EXPORT int WCSCVxDSetBaudDiv(int, int) { return -VXD_ERR_NOT_SUPPORTED; }
