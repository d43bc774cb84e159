#pragma once
// Serial ports on a file descriptor: termios (termios2 for the rates termios has
// no code for), exclusive open, a wake-up descriptor so a reader blocked in poll
// can be released, and modem-line waits (TIOCMIWAIT) that can be interrupted.
// The port sits behind ISerialPort so tests can script the modem lines, which
// pseudo-terminals do not have.
//
// Threads: Open, Close and Apply run while no other thread uses the port (before
// its reader and modem threads start, after they are joined). Read, WaitReadable
// and Reopen belong to the reader thread, WaitModemChange to the modem thread.
// Write, QueuedBytes, UnsentBytes, DropUnsent, Purge, SetDtr, GetModemStatus, Fd, Path and LastError may
// run on any thread, also while the reader reopens the port: Reopen puts the new
// device under the old descriptor number, so a write reaches the old port or the
// new one, never a file that took the number meanwhile. Wake and ClearWake run on
// any thread.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <pthread.h>

struct SerialSettings
{
    int baud = 9600;       // bits per second, any rate the driver takes
    int dataBits = 8;      // 5 .. 8
    int parity = 0;        // Windows codes: 0 none, 1 odd, 2 even, 3 mark, 4 space
    int stopBits = 0;      // Windows codes: 0 one, 1 one and a half, 2 two
    bool parityCheck = true;
    bool dtr = true;
    bool rts = true;
};

// Modem-line bits of GetModemStatus and WaitModemChange.
constexpr unsigned MODEM_DCD = 1;
constexpr unsigned MODEM_DSR = 2;
constexpr unsigned MODEM_CTS = 4;
constexpr unsigned MODEM_RI = 8;
constexpr unsigned MODEM_ALL = MODEM_DCD | MODEM_DSR | MODEM_CTS | MODEM_RI;

enum class PortWait
{
    Readable, // bytes are queued
    Woken,    // Wake was called
    HungUp,   // the other end went away and nothing is left to read
    Error,
    Timeout
};

class ISerialPort
{
public:
    virtual ~ISerialPort() = default;

    // Opens the device for reading and writing, exclusively (a second open of the
    // same device fails, also from another process).
    virtual bool Open(const std::string& path) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual std::string Path() const = 0;
    // Raw mode with the given framing; the settings are remembered for Reopen.
    virtual bool Apply(const SerialSettings& settings) = 0;
    // Closes and opens the same device again with the last settings (hang-up).
    virtual bool Reopen() = 0;

    // Never blocks: > 0 bytes read, 0 nothing queued, -1 error, -2 hung up.
    virtual int Read(void* buffer, std::size_t size) = 0;
    // Bytes written within the time-out (short when it ran out), -1 on error.
    virtual int Write(const void* bytes, std::size_t count, int timeoutMs) = 0;
    virtual int QueuedBytes() = 0;
    // Bytes written that the port has not yet sent (held back by flow control
    // or the line's rate); 0 where the driver cannot tell, as a
    // pseudo-terminal's cannot.
    virtual int UnsentBytes() = 0;
    // Throws away what the port has not yet sent.
    virtual void DropUnsent() = 0;
    // Waits at most timeoutMs for input; ends early once Wake was called.
    virtual PortWait WaitReadable(int timeoutMs) = 0;
    // Releases WaitReadable and WaitModemChange on any thread. Latched until ClearWake.
    virtual void Wake() = 0;
    virtual void ClearWake() = 0;

    // Blocks until one of the masked lines changes: 1 changed, 0 woken, -1 the
    // port has no modem lines (pseudo-terminal) or failed.
    virtual int WaitModemChange(unsigned mask) = 0;
    virtual bool GetModemStatus(unsigned& bits) = 0;
    virtual bool SetDtr(bool on) = 0;
    virtual void Purge() = 0; // drops both queues
    virtual int Fd() const = 0;
    virtual std::string LastError() const = 0;
};

// The real port on a tty device.
class CPosixSerialPort : public ISerialPort
{
public:
    CPosixSerialPort();
    ~CPosixSerialPort() override;

    bool Open(const std::string& path) override;
    void Close() override;
    bool IsOpen() const override { return m_fd >= 0; }
    std::string Path() const override;
    bool Apply(const SerialSettings& settings) override;
    bool Reopen() override;
    int Read(void* buffer, std::size_t size) override;
    int Write(const void* bytes, std::size_t count, int timeoutMs) override;
    int QueuedBytes() override;
    int UnsentBytes() override;
    void DropUnsent() override;
    PortWait WaitReadable(int timeoutMs) override;
    void Wake() override;
    void ClearWake() override;
    int WaitModemChange(unsigned mask) override;
    bool GetModemStatus(unsigned& bits) override;
    bool SetDtr(bool on) override;
    void Purge() override;
    int Fd() const override { return m_fd; }
    std::string LastError() const override;

protected:
    void SetError(const char* what);
    // The open, locked device, or -1 with the error set.
    int OpenDevice(const std::string& path);
    // Blocks until a masked line changes: TIOCMIWAIT's result and errno.
    virtual int BlockForModemChange(int fd, int tiocmMask);

    std::atomic<int> m_fd{-1};
    int m_wakeFd = -1; // eventfd
    std::atomic<bool> m_woken{false};
    mutable std::mutex m_stateMutex; // the path, the last error, the settings
    std::string m_path;
    std::string m_lastError;
    SerialSettings m_settings;
    bool m_haveSettings = false;

    // The thread blocked in TIOCMIWAIT, so Wake can interrupt it with a signal.
    std::mutex m_modemWaitMutex;
    std::condition_variable m_modemWaitEnded;
    bool m_modemWaiting = false;
    pthread_t m_modemWaiter{};
};

// A real port for the bytes (a pseudo-terminal in tests) whose modem lines are
// scripted: each pushed status is one change that WaitModemChange reports.
class CScriptedSerialPort : public CPosixSerialPort
{
public:
    // Queues a new modem status; a waiting reader sees it as one change.
    void PushModemStatus(unsigned bits);
    // Number of pushed states not yet taken by WaitModemChange.
    std::size_t PendingModemChanges();

    int WaitModemChange(unsigned mask) override;
    bool GetModemStatus(unsigned& bits) override;
    void Wake() override;
    void ClearWake() override;

private:
    std::mutex m_mutex;
    std::condition_variable_any m_cv;
    std::deque<unsigned> m_script;
    unsigned m_status = 0;
    bool m_scriptWoken = false;
};

struct termios;
// Raw mode with the framing of the settings, applied to t (the rate is not touched).
// 1.5 stop bits become CSTOPB: a UART sends 1.5 for "two" at five data bits,
// the only width at which 1.5 exists; at wider words the far end receives two,
// which a receiver set for 1.5 accepts.
void MakeRawTermios(const SerialSettings& s, struct termios& t);

// Pure helpers on a tty descriptor (also used by tests to read the settings back).
// Sets any rate: termios codes where one exists, else termios2 with BOTHER.
bool SetTtyBaudRate(int fd, int baud);
// The output and input rates as the kernel holds them, in bits per second; -1 on failure.
int GetTtyBaudRate(int fd);
int GetTtyInputBaudRate(int fd);
// Whether termios has a code for the rate.
bool IsStandardBaudRate(int baud);

// Best effort: raises the calling thread to real-time priority, else to the
// highest nice level; false (and a trace line) when both are refused.
bool RaiseThreadToTimeCritical(const char* who);
