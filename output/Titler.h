#pragma once
// The video titler: a box on a serial port that writes the survey's position,
// line number and time into the camera's picture. Every line goes out one byte
// at a time, each byte waiting for the box's echo, about ten lines a second.
//
// Threads: Start, Configure, StopThread, Serialize and the settings
// (m_portIndex, m_enabled) belong to the UI thread. SetPosition (the GPS's
// processing thread) and SetLineNumber (UI thread) may run on any thread: the
// values are atomic, read by the titler thread, which alone runs TitlerThread
// and WriteEchoed while the titler runs. A port that fails (an unplugged
// adapter) is opened again by the titler thread, and the titler's warning
// window names it while it is down (CSerialOutputWatch).
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CArchive;
class CEvent;
class CSerialOutputWatch;

// The bytes behind the titler's port name: a serial port, or a TCP peer for
// the telnet device.
class ITitlerStream
{
public:
    virtual ~ITitlerStream() = default;
    // Drops input that arrived before now.
    virtual void DiscardInput() = 0;
    // Bytes written within timeoutMs (fewer once woken), -1 on error.
    virtual int Write(const void* bytes, int count, int timeoutMs) = 0;
    // Waits at most timeoutMs for input: bytes read, 0 none (or woken), -1 when
    // the peer is gone or the read failed.
    virtual int Read(void* buffer, int size, int timeoutMs) = 0;
    // Any thread: ends the waits of the thread using the stream.
    virtual void Wake() = 0;
    // Drops DTR where there is one, discards both directions and closes.
    virtual void Shutdown() = 0;
    // The thread using the stream: opens the same device again after a
    // failure; true when it is open again. A TCP peer is not called again.
    virtual bool Reopen() { return false; }
};

// The device a port index names: "COM9" up to index 8, "\\.\COM10" .. "\\.\COM12",
// and "\\.\TELNET" from index 12 on.
std::string TitlerDeviceName(int portIndex);
// What the telnet device leads to: a device path ("/dev/pts/3") or host:port.
// A target registered here wins over the settings ("PORT MAP", "TELNET"); an
// empty text removes the registration.
void RegisterTelnetTarget(const std::string& target);
std::string GetTelnetTarget();

// The line for one cycle, line feed included: the full form while it stays
// below 64 characters, else the shorter forms in turn.
std::string BuildTitlerLine(double lon, double lat, int lineNumber, const std::string& timeText);
// Whole seconds since 1970 as local "%m/%d/%y %H:%M:%S".
std::string FormatTitlerTime(long long seconds);

// The settings dialog: enabled and port index in and out; 1 on OK, 0 on Cancel.
// The application installs it; without one Configure answers as Cancel.
using TitlerDialogRunner = std::function<int(int& enabled, int& portIndex)>;
void SetTitlerDialogRunner(TitlerDialogRunner runner);

class CTitler
{
public:
    CTitler();
    virtual ~CTitler(); // stops a running titler
    CTitler(const CTitler&) = delete;
    CTitler& operator=(const CTitler&) = delete;

    // 1 when the titler runs or is switched off, 0 on failure (after its message).
    virtual int Start();
    // 0 on Cancel, 1 on OK with the titler switched off, else the result of Start.
    virtual int Configure();
    // Whether the last Configure ended with Cancel (no dialog counts as Cancel).
    bool ConfigureWasCancelled() const { return m_cancelled; }
    // Stops the thread, then closes the port; returns 1. The thread is always
    // joined before the port closes.
    int StopThread();
    bool IsRunning() const { return m_running.load() != 0; }
    // Version 1: port index and enabled flag.
    void Serialize(CArchive& ar);

    void SetLineNumber(int line) { m_lineNumber.store(line); }
    int GetLineNumber() const { return m_lineNumber.load(); }
    void SetPosition(double lon, double lat, double time)
    {
        m_lon.store(lon);
        m_lat.store(lat);
        m_positionTime.store(time);
    }
    void GetPosition(double& lon, double& lat, double& time) const
    {
        lon = m_lon.load();
        lat = m_lat.load();
        time = m_positionTime.load();
    }

    // Titler thread: sends the bytes, each after the echo of the one before;
    // 1 when every byte was echoed (whatever came back), else 0 and the rest
    // of the line stays unsent.
    int WriteEchoed(const char* bytes, int count);
    // The port's state as the operator is told it; null while stopped (UI thread).
    const CSerialOutputWatch* GetPortWatch() const { return m_watch.get(); }

    int m_portIndex = 0;
    int m_enabled = 0;

    // Echo and handshake wait.
    static constexpr int kReadTimeoutMs = 1000;
    static constexpr int kWriteTimeoutMs = 5000;
    static constexpr int kStopTimeoutMs = 3000;
    static constexpr int kCyclePauseMs = 100;

private:
    static void TitlerThread(CTitler* titler);
    void Run();
    void CloseStream();
    // WriteEchoed's work; failed tells a port that failed from a box that did
    // not answer.
    int SendEchoed(const char* bytes, int count, bool& failed);

    std::atomic<int> m_running{0};
    std::atomic<int> m_keepRunning{1};
    std::atomic<int> m_lineNumber{0};
    std::atomic<double> m_lon{0.0};
    std::atomic<double> m_lat{0.0};
    std::atomic<double> m_positionTime{0.0};
    bool m_cancelled = false;

    std::unique_ptr<ITitlerStream> m_stream; // set and reset only while no thread runs
    std::unique_ptr<CSerialOutputWatch> m_watch; // with the stream
    std::unique_ptr<CEvent> m_stopEvent;
    std::thread m_thread;
    std::mutex m_pauseLock;
    std::condition_variable m_pause;
};

// Starts the titler at the start of a run; while it fails its settings dialog
// comes back until it starts, the user switches it off (1) or cancels (0).
int StartTitler(CTitler& titler);
