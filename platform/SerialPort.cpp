/*
 * Drives a tty through a non-blocking descriptor: opening locks it, applying sets raw mode,
 * framing, rate and the DTR and RTS lines, and poll does the waiting for reads and writes. Two
 * wake paths share one latched flag: an eventfd releases the poll for input, and a signal
 * interrupts the modem-line ioctl. Reopening puts a fresh device under the same descriptor number
 * and applies the remembered settings again. The scripted port keeps the byte handling and
 * replaces modem-line waits, status and waking with a queue under its own mutex.
 */
#include "SerialPort.h"

#include "Trace.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

bool SetTtyBaudRateTermios2(int fd, int baud);
int GetTtyBaudRateTermios2(int fd);
int GetTtyInputBaudRateTermios2(int fd);

namespace {

struct RateCode
{
    int baud;
    speed_t code;
};
constexpr RateCode kRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}};

// Matches the rate exactly; on false, code is left unset, so callers must test the result before
// using it.
bool RateToCode(int baud, speed_t& code)
{
    for (const RateCode& r : kRates)
        if (r.baud == baud) {
            code = r.code;
            return true;
        }
    return false;
}

// The signal that ends a TIOCMIWAIT: its handler does nothing, and it is
// installed without SA_RESTART so the ioctl returns EINTR.
int ModemWakeSignal() { return SIGRTMIN + 4; }

// A real function is needed: an ignored signal would not interrupt the ioctl, and the default
// action would end the process.
void NoOpHandler(int) {}

void InstallModemWakeHandler()
{
    // Signal handlers belong to the whole process, so one installation serves every port object.
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = NoOpHandler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(ModemWakeSignal(), &sa, nullptr);
    });
}

int ModemMaskToTiocm(unsigned mask)
{
    int m = 0;
    if (mask & MODEM_DCD)
        m |= TIOCM_CAR;
    if (mask & MODEM_DSR)
        m |= TIOCM_DSR;
    if (mask & MODEM_CTS)
        m |= TIOCM_CTS;
    if (mask & MODEM_RI)
        m |= TIOCM_RNG;
    return m;
}

} // namespace

bool IsStandardBaudRate(int baud)
{
    speed_t code;
    return RateToCode(baud, code);
}

bool SetTtyBaudRate(int fd, int baud)
{
    speed_t code;
    if (RateToCode(baud, code)) {
        termios t{};
        if (tcgetattr(fd, &t) != 0)
            return false;
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
        t.c_cflag &= ~CIBAUD; // input as output: a rate set by termios2 would stay behind
        return tcsetattr(fd, TCSANOW, &t) == 0;
    }
    // A rate missing from the table, such as 31250, goes through termios2; zero and negative rates
    // are refused.
    return baud > 0 && SetTtyBaudRateTermios2(fd, baud);
}

// Read through termios2, which holds the rate as a plain number, also when no termios code exists
// for it.
int GetTtyBaudRate(int fd) { return GetTtyBaudRateTermios2(fd); }
int GetTtyInputBaudRate(int fd) { return GetTtyInputBaudRateTermios2(fd); }

bool RaiseThreadToTimeCritical(const char* who)
{
    sched_param sp{};
    sp.sched_priority = sched_get_priority_max(SCHED_FIFO) - 10;
    // The error comes back as the return value, not in errno, so rc still holds the real-time
    // refusal for the trace after setpriority has failed as well.
    int rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
    if (rc == 0)
        return true;
    // Refused real time: the highest nice level for this thread alone.
    pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -20) == 0)
        return true;
    Trace("%s: time-critical priority refused (%s), running at normal priority\n", who, std::strerror(rc));
    return false;
}

void MakeRawTermios(const SerialSettings& s, termios& t)
{
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | IGNPAR);
    // With IGNPAR and PARMRK cleared above, a byte that fails the parity check is read as 0,
    // neither dropped nor marked.
    if (s.parityCheck && s.parity != 0)
        t.c_iflag |= INPCK;
    else
        t.c_iflag &= ~INPCK;
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // The framing bits are cleared before any are set because CSIZE is a field of several bits:
    // adding CS7 to a left-over CS8 would still give CS8.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    switch (s.dataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
    }
    switch (s.parity) {
    case 1: t.c_cflag |= PARENB | PARODD; break;          // odd
    case 2: t.c_cflag |= PARENB; break;                   // even
    case 3: t.c_cflag |= PARENB | CMSPAR | PARODD; break; // mark
    case 4: t.c_cflag |= PARENB | CMSPAR; break;          // space
    default: break;
    }
    if (s.stopBits == 1 || s.stopBits == 2)
        t.c_cflag |= CSTOPB;
    // CLOCAL makes the driver ignore the carrier line, so losing DCD does not hang up the port;
    // CREAD enables the receiver.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

// --- CPosixSerialPort

CPosixSerialPort::CPosixSerialPort()
{
    // Non-blocking, so that ClearWake returns at once when no wake is pending.
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    InstallModemWakeHandler();
}

CPosixSerialPort::~CPosixSerialPort()
{
    Close();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void CPosixSerialPort::SetError(const char* what)
{
    // The reason is taken first, before locking and string building can change errno. Callers must
    // likewise call this before any cleanup, as OpenDevice does before closing. The state mutex
    // must not be held here, since it is not recursive.
    const char* reason = std::strerror(errno);
    std::lock_guard lock(m_stateMutex);
    m_lastError = std::string(what) + " " + m_path + ": " + reason;
}

std::string CPosixSerialPort::Path() const
{
    std::lock_guard lock(m_stateMutex);
    return m_path;
}

std::string CPosixSerialPort::LastError() const
{
    std::lock_guard lock(m_stateMutex);
    return m_lastError;
}

int CPosixSerialPort::OpenDevice(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting for carrier and makes later reads and writes return
    // at once; O_NOCTTY keeps the tty from becoming the controlling terminal of the process.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetError("open");
        return -1;
    }
    if (!isatty(fd)) {
        errno = ENOTTY;
        SetError("open");
        ::close(fd);
        return -1;
    }
    // flock keeps out every other user of the port, root included; TIOCEXCL
    // keeps out programs that do not lock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        SetError("lock");
        ::close(fd);
        return -1;
    }
    ioctl(fd, TIOCEXCL);
    return fd;
}

bool CPosixSerialPort::Open(const std::string& path)
{
    Close();
    {
        std::lock_guard lock(m_stateMutex);
        m_path = path;
    }
    m_fd = OpenDevice(path);
    return m_fd >= 0;
}

void CPosixSerialPort::Close()
{
    if (m_fd < 0)
        return;
    // The exclusive mark belongs to the tty, not to this descriptor, so it could outlive the close
    // while something else holds the tty open.
    ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);
    m_fd = -1;
}

bool CPosixSerialPort::Apply(const SerialSettings& s)
{
    {
        // Remembered even when the port is closed or a later step fails, so that Reopen can apply
        // them.
        std::lock_guard lock(m_stateMutex);
        m_settings = s;
        m_haveSettings = true;
    }
    if (m_fd < 0)
        return false;
    termios t{};
    if (tcgetattr(m_fd, &t) != 0) {
        SetError("tcgetattr");
        return false;
    }
    MakeRawTermios(s, t);
    speed_t code;
    const bool standard = RateToCode(s.baud, code);
    if (standard) {
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
        t.c_cflag &= ~CIBAUD; // input as output: a rate set by termios2 would stay behind
    }
    if (tcsetattr(m_fd, TCSANOW, &t) != 0) {
        SetError("tcsetattr");
        return false;
    }
    // This comes after tcsetattr, which puts the framing in place with the old rate; the helper
    // then reads those attributes back and changes only the rate.
    if (!standard && !SetTtyBaudRateTermios2(m_fd, s.baud)) {
        SetError("baud rate");
        return false;
    }
    // Pseudo-terminals have no modem lines: failing to set them is no error.
    int dtr = TIOCM_DTR;
    int rts = TIOCM_RTS;
    ioctl(m_fd, s.dtr ? TIOCMBIS : TIOCMBIC, &dtr);
    ioctl(m_fd, s.rts ? TIOCMBIS : TIOCMBIC, &rts);
    return true;
}

bool CPosixSerialPort::Reopen()
{
    SerialSettings settings;
    bool haveSettings;
    std::string path;
    {
        // Copied out and unlocked, because Open, SetError and Apply below lock the same mutex
        // again.
        std::lock_guard lock(m_stateMutex);
        settings = m_settings;
        haveSettings = m_haveSettings;
        path = m_path;
    }
    if (m_fd < 0) {
        if (!Open(path))
            return false;
    } else {
        // Let go of the old device, then swap the new one in under its number:
        // the number is never free for another file while writers may use it.
        ioctl(m_fd, TIOCNXCL);
        // flock locks belong to each separate open, so the lock on the old descriptor would refuse
        // OpenDevice's lock on the same device, even within this process.
        flock(m_fd, LOCK_UN);
        const int fd = OpenDevice(path);
        if (fd < 0) {
            flock(m_fd, LOCK_EX | LOCK_NB); // keep the old one ours while it lasts
            ioctl(m_fd, TIOCEXCL);
            return false;
        }
        // Both numbers share one open device and its lock after this, so closing the temporary one
        // does not release the lock.
        const int swapped = ::dup2(fd, m_fd);
        ::close(fd);
        if (swapped < 0) {
            SetError("dup2");
            return false;
        }
    }
    // If Apply was never called there are no settings to restore, and opening alone is success.
    return !haveSettings || Apply(settings);
}

int CPosixSerialPort::Read(void* buffer, std::size_t size)
{
    if (m_fd < 0)
        return -1;
    for (;;) {
        ssize_t n = ::read(m_fd, buffer, size);
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0)
            return 0;
        if (errno == EINTR)
            continue;
        // An empty queue can show up as 0 or as EAGAIN; both mean nothing to read yet.
        if (errno == EAGAIN)
            return 0;
        // The device itself is gone, as when a USB adapter is unplugged; the separate code lets
        // the caller tell this from other errors. No error text is set.
        if (errno == EIO || errno == ENXIO || errno == ENODEV)
            return -2;
        SetError("read");
        return -1;
    }
}

int CPosixSerialPort::Write(const void* bytes, std::size_t count, int timeoutMs)
{
    if (m_fd < 0)
        return -1;
    // One deadline covers the whole call, not each piece: with 100 ms allowed and 60 ms used, the
    // next poll gets 40. The first write is tried even with a time-out of 0.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const char* p = static_cast<const char*>(bytes);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(m_fd, p + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            SetError("write");
            // Bytes already accepted take precedence over the error: failing after 10 of 50
            // returns 10, with the reason in LastError.
            return done > 0 ? static_cast<int>(done) : -1;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        // The result of poll is not needed: whether it ended by room, time-out or signal, the loop
        // tries the write again and judges by that.
        pollfd pfd{m_fd, POLLOUT, 0};
        ::poll(&pfd, 1, static_cast<int>(left.count()));
    }
    return static_cast<int>(done);
}

int CPosixSerialPort::QueuedBytes()
{
    int n = 0;
    if (m_fd < 0 || ioctl(m_fd, FIONREAD, &n) != 0)
        return 0;
    return n;
}

int CPosixSerialPort::UnsentBytes()
{
    int n = 0;
    if (m_fd < 0 || ioctl(m_fd, TIOCOUTQ, &n) != 0 || n < 0)
        return 0;
    return n;
}

void CPosixSerialPort::DropUnsent()
{
    if (m_fd >= 0)
        tcflush(m_fd, TCOFLUSH);
}

PortWait CPosixSerialPort::WaitReadable(int timeoutMs)
{
    // Checked first, so a Wake that came before this call still ends it, even on a closed port.
    if (m_woken.load(std::memory_order_acquire))
        return PortWait::Woken;
    if (m_fd < 0)
        return PortWait::Error;
    pollfd pfd[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    int rc = ::poll(pfd, 2, timeoutMs);
    // A signal is reported as a time-out, so Timeout can come before timeoutMs has passed.
    if (rc < 0)
        return errno == EINTR ? PortWait::Timeout : PortWait::Error;
    if (rc == 0)
        return PortWait::Timeout;
    // Waking wins over input; the bytes stay queued. The eventfd is not read here, so later waits
    // end at once too, until ClearWake.
    if (pfd[1].revents & POLLIN)
        return PortWait::Woken;
    if (pfd[0].revents & POLLNVAL)
        return PortWait::Error;
    // A hang-up can arrive with bytes still queued; they are offered first, and HungUp follows
    // once the queue is empty.
    if (pfd[0].revents & (POLLHUP | POLLERR)) {
        if ((pfd[0].revents & POLLIN) && QueuedBytes() > 0)
            return PortWait::Readable;
        return PortWait::HungUp;
    }
    return (pfd[0].revents & POLLIN) ? PortWait::Readable : PortWait::Timeout;
}

void CPosixSerialPort::Wake()
{
    // Set before the modem mutex is taken: a waiter that locks it first is seen as waiting below,
    // and one that locks it later sees this flag and does not block.
    m_woken.store(true, std::memory_order_release);
    if (m_wakeFd >= 0) {
        std::uint64_t one = 1;
        ssize_t rc = ::write(m_wakeFd, &one, sizeof one);
        (void)rc;
    }
    // A signal that lands after the waiter's check but before its ioctl is lost:
    // it is sent again until the waiter has left (bounded).
    std::unique_lock lock(m_modemWaitMutex);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (m_modemWaiting && std::chrono::steady_clock::now() < giveUp) {
        // The waiter clears m_modemWaiting under this mutex before it returns, so the signal goes
        // to a thread still inside WaitModemChange.
        pthread_kill(m_modemWaiter, ModemWakeSignal());
        // Waiting gives up the mutex, which the waiter needs to report that it has left.
        m_modemWaitEnded.wait_for(lock, std::chrono::milliseconds(2));
    }
}

void CPosixSerialPort::ClearWake()
{
    m_woken.store(false, std::memory_order_release);
    if (m_wakeFd >= 0) {
        std::uint64_t v;
        // One read resets the counter to 0 however many times Wake has added to it.
        ssize_t rc = ::read(m_wakeFd, &v, sizeof v);
        (void)rc;
    }
}

int CPosixSerialPort::WaitModemChange(unsigned mask)
{
    if (m_fd < 0)
        return -1;
    {
        std::lock_guard lock(m_modemWaitMutex);
        if (m_woken.load(std::memory_order_acquire))
            return 0;
        m_modemWaiting = true;
        m_modemWaiter = pthread_self();
    }
    // Blocks without the mutex, or Wake could never get in to send its signal.
    int rc = BlockForModemChange(m_fd, ModemMaskToTiocm(mask));
    // Saved at once, since locking and notifying may change errno before it is judged below.
    int err = errno;
    {
        std::lock_guard lock(m_modemWaitMutex);
        m_modemWaiting = false;
    }
    m_modemWaitEnded.notify_all();
    if (rc == 0)
        return 1;
    if (err == EINTR)
        return 0;
    errno = err;
    SetError("TIOCMIWAIT");
    return -1;
}

int CPosixSerialPort::BlockForModemChange(int fd, int tiocmMask) { return ioctl(fd, TIOCMIWAIT, tiocmMask); }

bool CPosixSerialPort::GetModemStatus(unsigned& bits)
{
    int m = 0;
    if (m_fd < 0 || ioctl(m_fd, TIOCMGET, &m) != 0)
        return false;
    bits = 0;
    if (m & TIOCM_CAR)
        bits |= MODEM_DCD;
    if (m & TIOCM_DSR)
        bits |= MODEM_DSR;
    if (m & TIOCM_CTS)
        bits |= MODEM_CTS;
    if (m & TIOCM_RNG)
        bits |= MODEM_RI;
    return true;
}

bool CPosixSerialPort::SetDtr(bool on)
{
    if (m_fd < 0)
        return false;
    int dtr = TIOCM_DTR;
    return ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &dtr) == 0;
}

void CPosixSerialPort::Purge()
{
    if (m_fd >= 0)
        tcflush(m_fd, TCIOFLUSH);
}

// --- CScriptedSerialPort

void CScriptedSerialPort::PushModemStatus(unsigned bits)
{
    std::lock_guard lock(m_mutex);
    m_script.push_back(bits);
    m_cv.notify_all();
}

std::size_t CScriptedSerialPort::PendingModemChanges()
{
    std::lock_guard lock(m_mutex);
    return m_script.size();
}

int CScriptedSerialPort::WaitModemChange(unsigned mask)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Tested before the queue, so statuses pushed before a wake stay queued until after
        // ClearWake.
        if (m_scriptWoken)
            return 0;
        while (!m_script.empty()) {
            unsigned next = m_script.front();
            m_script.pop_front();
            // Compares whole statuses and skips changes outside the mask, though they are still
            // recorded. From status 0 with mask 1, a pushed 2 differs in bit 2 only and is passed
            // over; a following 3 differs from 2 in bit 1, so the call returns 1 with m_status at
            // 3.
            unsigned changed = next ^ m_status;
            m_status = next;
            if (changed & mask)
                return 1;
        }
        // bounded: a lost notification costs at most this long
        m_cv.wait_for(lock, std::chrono::milliseconds(200));
    }
}

bool CScriptedSerialPort::GetModemStatus(unsigned& bits)
{
    std::lock_guard lock(m_mutex);
    bits = m_status;
    return true;
}

void CScriptedSerialPort::Wake()
{
    // Releases WaitReadable. It sends no signal here, because the scripted wait never registers
    // itself as a modem waiter.
    CPosixSerialPort::Wake();
    std::lock_guard lock(m_mutex);
    // Set under m_mutex, so a waiter cannot miss it between testing the flag and starting to wait.
    m_scriptWoken = true;
    m_cv.notify_all();
}

void CScriptedSerialPort::ClearWake()
{
    // Both latches have to go: WaitReadable tests the one in the base class, WaitModemChange the
    // one here.
    CPosixSerialPort::ClearWake();
    std::lock_guard lock(m_mutex);
    m_scriptWoken = false;
}
