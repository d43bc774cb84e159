/*
 * Wraps writes to a serial port so that a failure stops further writes until a timed reopening
 * works, and builds the warning lines from the outcome. A write passes through Ready, the port
 * call and Written in that order; WriteText and WriteRecord do all three, while other callers must
 * keep the order themselves. The down flag is read without the lock on the usual path, but it
 * changes only under it, as do the times and the window.
 */
#include "SerialOutputWatch.h"

#include "devices/Alarm.h"
#include "devices/links/ComPort.h"
#include "platform/Trace.h"

#include <chrono>

CSerialOutputWatch::CSerialOutputWatch(std::string name, ITimerClock* clock)
    : m_name(std::move(name)), m_clock(clock ? *clock : SteadyTimerClock())
{
}

CSerialOutputWatch::~CSerialOutputWatch() = default;

void CSerialOutputWatch::CreateWindow()
{
    std::lock_guard lock(m_lock);
    if (m_window)
        return;
    m_window = std::make_unique<CAlarm>(nullptr);
    m_window->Create();
}

bool CSerialOutputWatch::Ready(const std::function<bool()>& reopen)
{
    if (!m_down.load())
        return true;
    std::lock_guard lock(m_lock);
    const time_point now = m_clock.Now();
    if (now - m_lastTry < std::chrono::milliseconds(REOPEN_EVERY_MS)) {
        Tell();
        return false;
    }
    // Set before the attempt, so a failed reopening also waits a full period: after a try at 5000
    // ms the next comes at 6000 ms at the earliest. reopen runs with m_lock held and must not call
    // a method here that takes it.
    m_lastTry = now;
    if (!reopen()) {
        Tell();
        return false;
    }
    m_down = false;
    Trace("%s: open again\n", m_name.c_str());
    Tell();
    return true;
}

void CSerialOutputWatch::Written(bool ok)
{
    // A good write on a port that is up takes the lock only while a warning shows, so that Tell
    // can take it down once the drops are old enough.
    if (ok && !m_down.load() && !m_shown.load())
        return;
    std::lock_guard lock(m_lock);
    if (!ok && !m_down.load()) {
        m_down = true;
        // The first try comes a full period on: the device is not back that soon.
        m_lastTry = m_clock.Now();
        Trace("%s: the port failed; it is opened again when it can be\n", m_name.c_str());
    }
    Tell();
}

bool CSerialOutputWatch::WriteText(ComPort* port, const std::string& text)
{
    if (!Ready([port] { return ReopenComPort(port) == 1; }))
        return false;
    const int written = WritePortString(port, text.c_str());
    Written(written >= 0);
    return written == 1;
}

long CSerialOutputWatch::WriteRecord(ComPort* port, const std::string& record, time_point queuedAt, int maxAgeMs)
{
    if (!Ready([port] { return ReopenComPort(port) == 1; }))
        return 1;
    long lost = 0;
    const int written = WritePortRecord(port, record, queuedAt, m_clock.Now(), maxAgeMs, lost);
    Written(written >= 0);
    // A record that did not go whole adds one to those the port gave up: with lost at 2, a whole
    // write returns 2 and any other 3.
    return lost + (written == 1 ? 0 : 1);
}

void CSerialOutputWatch::Dropped(long count)
{
    if (count <= 0)
        return;
    std::lock_guard lock(m_lock);
    m_dropped += count;
    m_lastDrop = m_clock.Now();
    Tell();
}

bool CSerialOutputWatch::MakeLines(std::string lines[3]) const
{
    // The total is not reset, so 3 drops now and 2 much later read as 5.
    const long dropped = m_dropped.load();
    const bool recentDrops =
        dropped > 0 && m_clock.Now() - m_lastDrop < std::chrono::milliseconds(DROPS_SHOWN_MS);
    const std::string count = dropped > 0 ? std::to_string(dropped) + " records dropped" : std::string();
    if (m_down.load()) {
        lines[0] = m_name + " COMMUNICATION ERROR!";
        lines[1] = "Please check the port and its cable: it is opened again once it is back.";
        lines[2] = count;
        return true;
    }
    if (recentDrops) {
        lines[0] = m_name + ": " + count + "!";
        lines[1] = "They could not go out in time: port down, busy or not read.";
        lines[2] = "";
        return true;
    }
    for (int i = 0; i < 3; ++i)
        lines[i].clear();
    return false;
}

bool CSerialOutputWatch::GetLines(std::string lines[3]) const
{
    std::lock_guard lock(m_lock);
    return MakeLines(lines);
}

void CSerialOutputWatch::Tell()
{
    std::string lines[3];
    const bool show = MakeLines(lines);
    m_shown = show;
    if (!m_window)
        return;
    if (!show) {
        if (m_window->IsVisible())
            m_window->ShowAlarm(0);
        return;
    }
    // Showing empties the lines: they are given after it.
    if (!m_window->IsVisible())
        m_window->ShowAlarm(1);
    m_window->SetText(lines[0].c_str(), lines[1].c_str(), lines[2].c_str());
}
