/*
 * Sends the survey's position, line number and time to the titler box from a background thread,
 * one line per cycle. Start opens a stream (a serial port, or a TCP peer for the telnet device),
 * probes the box and launches the thread; StopThread wakes and joins the thread before the stream
 * closes. Positions and line numbers reach the thread through atomics, so the threads that set
 * them do not wait for the port. Stream, watch and stop event belong to one run and must exist
 * before its thread starts.
 */
#include "Titler.h"

#include "devices/links/ComPort.h"
#include "instruments/timing/TimeSource.h"
#include "output/SerialOutputWatch.h"
#include "platform/Archive.h"
#include "platform/Format.h"
#include "platform/Profile.h"
#include "platform/SerialPort.h"
#include "platform/Socket.h"
#include "platform/Sync.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <termios.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace {

std::mutex g_settingsLock;
TitlerDialogRunner g_dialog;
std::string g_telnetTarget;

constexpr const char* kTelnetDevice = "\\\\.\\TELNET";
// Slices of a write, so a stop is not held up by a port that takes nothing.
constexpr int kWriteSliceMs = 50;

class CSerialTitlerStream : public ITitlerStream
{
public:
    // Fills error when the port opened but refused its settings; a port that does not open leaves
    // it empty, and Start picks its message by that.
    bool Open(const std::string& path, std::string& error)
    {
        if (!m_port.Open(path))
            return false;
        SerialSettings s;
        s.baud = 9600;
        s.dataBits = 8;
        s.parity = 0;
        s.stopBits = 0;
        s.parityCheck = true;
        s.dtr = true;
        s.rts = true;
        if (!m_port.Apply(s)) {
            error = m_port.LastError();
            m_port.Close();
            return false;
        }
        return true;
    }
    std::string LastError() const { return m_port.LastError(); }

    void DiscardInput() override
    {
        if (m_port.Fd() >= 0)
            tcflush(m_port.Fd(), TCIFLUSH);
    }
    // Loops over slices until all bytes are out, the deadline has passed or Wake was called. The
    // deadline is checked after a slice, so even a timeout of 0 gets one attempt. An error after
    // some bytes went out returns their count, not -1.
    int Write(const void* bytes, int count, int timeoutMs) override
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int done = 0;
        while (done < count && !m_woken.load()) {
            const int n = m_port.Write(static_cast<const char*>(bytes) + done, static_cast<size_t>(count - done),
                                       kWriteSliceMs);
            if (n < 0)
                return done > 0 ? done : -1;
            done += n;
            if (std::chrono::steady_clock::now() >= deadline)
                break;
        }
        return done;
    }
    int Read(void* buffer, int size, int timeoutMs) override
    {
        switch (m_port.WaitReadable(timeoutMs)) {
        case PortWait::Readable:
            return std::max(m_port.Read(buffer, static_cast<size_t>(size)), -1);
        case PortWait::Timeout:
        case PortWait::Woken:
            return 0;
        default:
            return -1;
        }
    }
    void Wake() override
    {
        // The flag goes up before the port is woken, so a Write that comes out of its slice sees
        // it and stops. It stays set: a woken stream takes no more bytes, and the next Start makes
        // a new one.
        m_woken.store(true);
        m_port.Wake();
    }
    void Shutdown() override
    {
        m_port.SetDtr(false);
        m_port.Purge();
        m_port.Close();
    }
    bool Reopen() override { return m_port.Reopen(); }

private:
    CPosixSerialPort m_port;
    std::atomic<bool> m_woken{false};
};

class CSocketTitlerStream : public ITitlerStream
{
public:
    explicit CSocketTitlerStream(std::unique_ptr<CSocket> socket) : m_socket(std::move(socket)) {}

    void DiscardInput() override
    {
        char buffer[256];
        while (m_socket->Read(buffer, sizeof buffer, 0) > 0) {
        }
    }
    int Write(const void* bytes, int count, int timeoutMs) override
    {
        return m_socket->Write(bytes, count, timeoutMs);
    }
    int Read(void* buffer, int size, int timeoutMs) override
    {
        const int n = m_socket->Read(buffer, size, timeoutMs);
        return n >= 0 ? n : -1;
    }
    void Wake() override { m_socket->Wake(); }
    void Shutdown() override { m_socket->Close(); }

private:
    std::unique_ptr<CSocket> m_socket;
};

std::unique_ptr<ITitlerStream> OpenSerialStream(const std::string& path, std::string& settingsError)
{
    if (path.empty())
        return nullptr;
    auto stream = std::make_unique<CSerialTitlerStream>();
    if (!stream->Open(path, settingsError)) {
        Trace("Video titler: %s\n", stream->LastError().c_str());
        return nullptr;
    }
    return stream;
}

// The telnet device: a device path, or host:port of a TCP peer.
std::unique_ptr<ITitlerStream> OpenTelnetStream(std::string& settingsError)
{
    const std::string target = GetTelnetTarget();
    if (target.empty())
        return nullptr;
    if (target[0] == '/')
        return OpenSerialStream(target, settingsError);
    // The last colon separates host from port: "titler:4001" gives "titler" and "4001". Without a
    // colon, or with no host before it, nothing is opened.
    const size_t colon = target.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return nullptr;
    std::uint16_t port = 0;
    in_addr address{};
    SocketError error;
    if (!LookupService(target.substr(colon + 1), "tcp", &port) ||
        !LookupHost(target.substr(0, colon), &address, 2000, &error)) {
        Trace("Video titler: no address for %s %s\n", target.c_str(), error.text.c_str());
        return nullptr;
    }
    auto socket = TcpConnect(address, port, 3000, &error);
    if (!socket) {
        Trace("Video titler: %s\n", error.text.c_str());
        return nullptr;
    }
    return std::make_unique<CSocketTitlerStream>(std::move(socket));
}

} // namespace

// The index counts from 0, the name from 1: index 12 gives n = 13 and so the telnet device. Start
// uses the name to recognise that device; COM ports are opened by GetComPortPath.
std::string TitlerDeviceName(int portIndex)
{
    const int n = portIndex + 1;
    if (n > 12)
        return kTelnetDevice;
    char name[32];
    std::snprintf(name, sizeof name, n > 9 ? "\\\\.\\COM%d" : "COM%d", n);
    return name;
}

void RegisterTelnetTarget(const std::string& target)
{
    std::lock_guard lock(g_settingsLock);
    g_telnetTarget = target;
}

std::string GetTelnetTarget()
{
    {
        std::lock_guard lock(g_settingsLock);
        if (!g_telnetTarget.empty())
            return g_telnetTarget;
    }
    return GetProfileString("PORT MAP", "TELNET", "");
}

void SetTitlerDialogRunner(TitlerDialogRunner runner)
{
    std::lock_guard lock(g_settingsLock);
    g_dialog = std::move(runner);
}

std::string BuildTitlerLine(double lon, double lat, int lineNumber, const std::string& timeText)
{
    const std::string number = std::to_string(lineNumber);
    std::string line = "S=\\A0" + Format("%.6lf %.6lf", lon, lat) + "\\O" + number + "\\O" + timeText + "\\A1\n";
    if (line.size() < 64)
        return line;
    line = "S=\\A0\\O" + number + "\\O" + timeText + "\\A1\n";
    if (line.size() < 64)
        return line;
    line = "S=\\A0\\O\\O" + timeText + "\\A1\n";
    if (line.size() < 64)
        return line;
    return "S=\\E\n";
}

std::string FormatTitlerTime(long long seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    char text[64] = "";
    if (localtime_r(&t, &local))
        std::strftime(text, sizeof text, "%m/%d/%y %H:%M:%S", &local);
    return text;
}

CTitler::CTitler() = default;

CTitler::~CTitler()
{
    if (m_running.load() || m_thread.joinable() || m_stream)
        StopThread();
}

void CTitler::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << 1 << m_portIndex << m_enabled;
        return;
    }
    LoadRecordVersion(ar, 1, 1);
    ar >> m_portIndex >> m_enabled;
}

int CTitler::Start()
{
    if (m_running.load() || m_thread.joinable() || m_stream)
        StopThread();
    // StopThread leaves this at 0, and Run would then end before its first line.
    m_keepRunning.store(1);
    if (!m_enabled)
        return 1;

    const std::string device = TitlerDeviceName(m_portIndex);
    std::string settingsError;
    m_stream = device == kTelnetDevice ? OpenTelnetStream(settingsError)
                                       : OpenSerialStream(GetComPortPath(m_portIndex + 1), settingsError);
    if (!m_stream) {
        if (!settingsError.empty()) {
            AfxMessageBox(settingsError);
        } else {
            AfxMessageBox(Format("Could not open com%d", m_portIndex + 1));
        }
        return 0;
    }
    m_stopEvent = std::make_unique<CEvent>(false, false);
    m_watch = std::make_unique<CSerialOutputWatch>(
        device == kTelnetDevice ? std::string("VIDEO TITLER TELNET") : "VIDEO TITLER COM" + std::to_string(m_portIndex + 1));
    m_watch->CreateWindow();

    // The box answers a bare line feed; fewer than four bytes back means it is
    // off or not there, which only earns a warning.
    m_stream->DiscardInput();
    m_stream->Write("\n", 1, kWriteTimeoutMs);
    char answer[5];
    int answered = 0;
    // One deadline covers all five bytes: each read gets the time that is left, so an answer may
    // come in pieces without stretching the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
    while (answered < 5) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        const int n = m_stream->Read(answer + answered, 5 - answered, static_cast<int>(left));
        if (n < 0)
            break;
        answered += n;
    }

    // Set before the thread exists, because SendEchoed refuses to send while it is 0 and the first
    // line could be lost.
    m_running.store(1);
    try {
        m_thread = std::thread(TitlerThread, this);
    } catch (const std::system_error&) {
        m_running.store(0);
        CloseStream();
        AfxMessageBox("Could not create video titler thread");
        return 0;
    }
    if (answered < 4)
        AfxMessageBox("video titler Not Responding. Check if video titler  and Camera power are ON");
    return 1;
}

// The runner is copied under the lock and called without it. It edits copies of the settings, so
// Cancel changes nothing; OK with the titler enabled restarts a running one through Start.
int CTitler::Configure()
{
    TitlerDialogRunner dialog;
    {
        std::lock_guard lock(g_settingsLock);
        dialog = g_dialog;
    }
    int enabled = m_enabled;
    int portIndex = m_portIndex;
    m_cancelled = !dialog || !dialog(enabled, portIndex);
    if (m_cancelled)
        return 0;
    m_enabled = enabled ? 1 : 0;
    m_portIndex = portIndex;
    if (m_enabled)
        return Start();
    if (m_running.load() || m_thread.joinable())
        StopThread();
    return 1;
}

// The order matters: clear the flag, end the pause, wake the stream, join, then close. The timed
// wait decides when the user is told of a slow stop; the join still waits for the thread
// afterwards.
int CTitler::StopThread()
{
    m_keepRunning.store(0);
    {
        // Taken and released empty: the thread tests m_keepRunning under this lock before it
        // sleeps, so it has either seen the 0 or is already waiting when the notify comes.
        // Otherwise the notify could fall between test and sleep and the pause would run its full
        // length.
        std::lock_guard lock(m_pauseLock);
    }
    m_pause.notify_all();
    if (m_stream)
        m_stream->Wake();
    if (m_thread.joinable()) {
        if (m_stopEvent && m_stopEvent->Wait(kStopTimeoutMs) != WAIT_OBJECT_0)
            AfxMessageBox("Can't Stop the Titler Thread");
        // Every wait of the thread is bounded and woken above, so this ends;
        // the port must not close under it.
        m_thread.join();
    }
    m_running.store(0);
    CloseStream();
    return 1;
}

void CTitler::CloseStream()
{
    if (m_stream)
        m_stream->Shutdown();
    m_stream.reset();
    m_stopEvent.reset();
    m_watch.reset();
}

int CTitler::WriteEchoed(const char* bytes, int count)
{
    bool failed = false;
    return SendEchoed(bytes, count, failed);
}

int CTitler::SendEchoed(const char* bytes, int count, bool& failed)
{
    failed = false;
    if (!m_running.load() || !m_stream)
        return 0;
    // Leftover input, such as a late echo from the line before, would otherwise pass for the first
    // byte's echo.
    m_stream->DiscardInput();
    for (int i = 0; i < count; ++i) {
        if (!m_keepRunning.load())
            return 0;
        const int written = m_stream->Write(bytes + i, 1, kWriteTimeoutMs);
        if (written != 1) {
            // A negative result alone blames the port; a timeout or a stop returns 0 with failed
            // still false.
            failed = written < 0;
            return 0;
        }
        char echo;
        const int read = m_stream->Read(&echo, 1, kReadTimeoutMs);
        if (read != 1) {
            failed = read < 0;
            return 0;
        }
    }
    return 1;
}

void CTitler::TitlerThread(CTitler* titler)
{
    titler->Run();
}

// Each cycle reads the current values anew, so no lines pile up while the port is down. A line cut
// short by a missing echo is not resent; the next cycle sends a fresh one.
void CTitler::Run()
{
    while (m_keepRunning.load()) {
        TimeStamp now;
        GetTimeStamp(now);
        const std::string line = BuildTitlerLine(m_lon.load(), m_lat.load(), m_lineNumber.load(),
                                                 FormatTitlerTime(now.time));
        if (m_watch->Ready([this] { return m_stream->Reopen(); })) {
            bool failed = false;
            SendEchoed(line.data(), static_cast<int>(line.size()), failed);
            m_watch->Written(!failed);
        }
        std::unique_lock lock(m_pauseLock);
        m_pause.wait_for(lock, std::chrono::milliseconds(kCyclePauseMs), [this] { return !m_keepRunning.load(); });
    }
    // Comes after the last use of stream and watch, and ends StopThread's timed wait.
    m_stopEvent->Set();
}

// Configure calls Start itself when the titler is enabled, so a 0 without Cancel means that this
// start failed too and the dialog returns. With no dialog installed Configure counts as Cancel,
// which ends the loop.
int StartTitler(CTitler& titler)
{
    if (titler.Start())
        return 1;
    // Cancel ends the loop: the run goes on without the titler.
    for (;;) {
        if (titler.Configure())
            return 1;
        if (titler.ConfigureWasCancelled())
            return 0;
    }
}
