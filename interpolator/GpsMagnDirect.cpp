// The direct-port mode of the joined stores: ports, the magnetometer's
// commands and clock, and the run loop.
#include "devices/links/ComPort.h"
#include "instruments/gps/GpsSentence.h"
#include "interpolator/GpsMagn.h"
#include "interpolator/geodesy/EngineTime.h"
#include "platform/Trace.h"

#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr int READ_BUFFER = 2048;
constexpr int SYNC_TIMEOUT_S = 5;

// Counts from 1: 1 February gives 32. A month out of range returns the day unchanged.
int DayOfYear(int day, int month, int year)
{
    if (month < 1 || month > 12)
        return day;
    return static_cast<int>(JulianDay(month, day, year) - JulianDay(1, 1, year)) + 1;
}

std::string Format(const char* format, int a, int b = 0)
{
    char buf[32];
    // Longer text is cut to 31 characters. A format with one placeholder ignores b.
    std::snprintf(buf, sizeof buf, format, a, b);
    return buf;
}

} // namespace

void gps_magn::SetPorts(ComPort* gps, ComPort* mag, ComPort* target, ComPort* heading)
{
    // The order must match the PORT_ enum, which indexes all the per-port arrays.
    ComPort* ports[PORT_COUNT] = {gps, mag, target, heading};
    const auto now = std::chrono::steady_clock::now();
    for (int i = 0; i < PORT_COUNT; ++i) {
        m_ports[i] = ports[i];
        m_portActive[i] = ports[i] ? 1 : 0;
        // A port just opened starts at a record boundary; synchronising it now
        // would swallow the magnetometer's first echo, so only a record that
        // fails to parse asks for it.
        m_portSynced[i] = ports[i] ? 1 : 0;
        m_portErrors[i] = 0;
        if (ports[i])
            ports[i]->terminator1 = ports[i]->terminator2 = 13;
    }
    // Starts the data-flow timeouts now; otherwise the first pass would measure silence from the
    // clock's epoch.
    m_lastData[0] = m_lastData[1] = now;
}

// Pumps RunLoop instead of sleeping, because the echo comes in through the magnetometer port.
// Records of the other ports are handled meanwhile, so fixes and headings can change during a
// wait. On timeout m_echoPending stays set, and the next command waits again.
int gps_magn::WaitForEcho()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(m_echoTimeoutS);
    while (m_echoPending) {
        if (std::chrono::steady_clock::now() >= deadline) {
            Trace("Can not get command echo in %.0f sec\n", m_echoTimeoutS);
            return 0;
        }
        RunLoop(20);
    }
    return 1;
}

int gps_magn::SendCommand(const char* command)
{
    if (!m_ports[PORT_MAG]) {
        TraceText("MAG serial port is not available\n");
        return 0;
    }
    if (!m_portProcessing) {
        TraceText("Port processing was not started\n");
        return 0;
    }
    // Keeps at most one command without an echo. A return of 1 means written; a caller that needs
    // the echo calls WaitForEcho afterwards.
    if (!WaitForEcho())
        return 0;
    m_echoPending = 1;
    m_lastCommand = command ? command : "";
    Trace("Sending command: %s\n", m_lastCommand.c_str());
    WritePortString(m_ports[PORT_MAG], m_lastCommand.c_str());
    return 1;
}

int gps_magn::ConfigureMagnetometer()
{
    // Cleared first and set only after the last echo, so a sequence that breaks off leaves the
    // store not ready.
    m_magReady = 0;
    auto send = [&](const std::string& command) {
        if (SendCommand(command.c_str()) && WaitForEcho())
            return true;
        Trace("Can not configure MAG. Last command %s\n", command.c_str());
        return false;
    };
    TraceText("----- Start magnetometer configuration ------- \n");
    if (!send("F00") || !send(Format("C%4.4d", m_samplingInterval)))
        return 0;
    TraceText("Set analog channels:\n");
    // One command per row and channel, with the channel before the row: channel 2 of row 3 sends
    // A1203 when it has a code, A0203 when not.
    for (int r = 0; r < m_rows; ++r)
        for (int c = 0; c < m_channels; ++c)
            if (!send(Format(GetCode(r, c) != CODE_NONE ? "A1%1.1d%2.2d" : "A0%1.1d%2.2d", c, r)))
                return 0;
    TraceText("Set Julian clock format:\n");
    for (int r = 0; r < m_rows; ++r)
        if (!send(Format("OJ00000%2.2d", r)))
            return 0;
    // Follows the loop that sends the zero form to every row; sent earlier, it would be followed
    // by the zero form for the same row.
    if (!send(Format("OJ11111%2.2d", m_timeRow)))
        return 0;
    if (!m_julianClock) {
        TraceText("Disable julain clock:\n");
        if (!send("J0"))
            return 0;
    } else {
        TraceText("Enable julain clock:\n");
        if (!send(Format("J1%2.2d", m_timeRow)))
            return 0;
    }
    m_magReady = 1;
    return 1;
}

// Each call sends the first step whose flag is clear, so four calls send, say, S07, M30, H12 and
// D032. The first three return 0 and the fourth 1. The flags stay set afterwards, so a call in the
// same minute returns 1 without sending, while one in another minute starts again.
int gps_magn::SetMagTimeFromGps(int day, int month, int year, int hour, int minute, int second)
{
    m_julianDay = DayOfYear(day, month, year);
    // The steps go out one per fix: a minute that turned in between would
    // leave the clock a minute wrong.
    if (m_secondsSet && minute != m_clockMinute) {
        TraceText("Time setting error. Resetting time now\n");
        // The same call goes on to send the seconds afresh.
        m_secondsSet = m_minutesSet = m_hoursSet = m_daySet = 0;
    }
    std::string command;
    if (!m_secondsSet) {
        if (m_delayedClockStart)
            Trace("Time GPS->MAGN setting: %ld %2.2d:%2.2d:%2.2d Wait for %d sec\n", m_julianDay, hour, minute,
                  second, m_delaySeconds);
        else
            Trace("Time GPS->MAGN setting: %ld %2.2d:%2.2d:%2.2d\n", m_julianDay, hour, minute, second);
        m_clockMinute = minute;
        command = Format("S%2.2d", second);
        m_secondsSet = 1;
    } else if (!m_minutesSet) {
        command = Format("M%2.2d", minute);
        m_minutesSet = 1;
    } else if (!m_hoursSet) {
        command = Format("H%2.2d", hour);
        m_hoursSet = 1;
    } else if (!m_daySet) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "D%3.3ld", m_julianDay);
        command = buf;
        m_daySet = 1;
    } else {
        return 1;
    }
    if (!SendCommand(command.c_str()))
        return -1;
    if (!m_daySet)
        return 0;
    if (m_delayedClockStart) {
        // The clock start goes out in the same call as the day, so this call blocks until the
        // day's echo has come.
        if (!WaitForEcho() || !SendCommand(Format("J1%2.2d", m_timeRow).c_str()))
            return -1;
        Trace("MagClock started at: %ld %2.2d:%2.2d:%2.2d\n", m_julianDay, hour, minute, second);
    }
    TraceText("----- End magnetometer configuration ------- \n");
    return 1;
}

int gps_magn::ParseHeading(const char* text)
{
    if (!text)
        return 0;
    const char* found = nullptr;
    // Keeps the last match that has a line end somewhere after it; a sentence still being received
    // is passed over.
    for (const char* p = std::strstr(text, "$HEHDT"); p; p = std::strstr(p + 1, "$HEHDT")) {
        // complete: a line end follows
        if (std::strpbrk(p, "\r\n"))
            found = p;
    }
    if (!found)
        return 0;
    const char* comma = std::strchr(found, ',');
    const char* end = std::strpbrk(found, "\r\n");
    // The comma must belong to this sentence, not to a later one.
    if (!comma || comma > end)
        return 0;
    char* stop = nullptr;
    const double h = std::strtod(comma + 1, &stop);
    // No number after the comma, as in an empty field, leaves the previous heading in force.
    if (stop == comma + 1)
        return 0;
    m_heading = static_cast<float>(h);
    return 1;
}

int gps_magn::ParseGpsText(const std::string& line)
{
    if (!m_gpsRules)
        return 0;
    double lon = 0, lat = 0, course = 0, speed = 0, height = 0, qc = 0, hdop = 0, seconds = 0;
    int satellites = 0, hour = 0, minute = 0;
    if (!ParseGpsSentence(*m_gpsRules, m_gpsPattern, 1, line, &lon, &lat, &course, &speed, &height, &qc, &hdop,
                          &satellites, &hour, &minute, &seconds))
        return 0;
    // Laid out as AddFix expects: the time stamp, then five values, the fourth unused. 12:30:15
    // adds 45,015,000 ms to the day's midnight.
    const double record[6] = {m_gpsDayMs + ((hour * 60.0 + minute) * 60.0 + seconds) * 1000.0, lon, lat, qc, 0.0,
                              height};
    // Both a discarded fix (0) and one lacking a needed heading (-1) become 0, which SyncRawPorts
    // counts as a failed record.
    return AddFix(record, 5) == 1 ? 1 : 0;
}

// The pointer stays in m_ports, but SyncRawPorts skips the port until SetPorts makes it active
// again. m_portFailure is not reset there.
void gps_magn::DisablePort(int which, const char* message)
{
    TraceText(message);
    m_portActive[which] = 0;
    m_portFailure = 1;
    OnOutOfLimits();
}

int gps_magn::ReadRecords(int which, std::vector<std::string>& records)
{
    ComPort* port = m_ports[which];
    if (!m_portSynced[which]) {
        if (!SyncPort(port, SYNC_TIMEOUT_S))
            return -1;
        m_portSynced[which] = 1;
    }
    // The extra byte holds the closing zero set below, which bounds the string search even when
    // the buffer is full.
    char buffer[READ_BUFFER + 1];
    const int lines = ReadPortString(port, buffer, READ_BUFFER);
    buffer[READ_BUFFER] = 0;
    if (lines <= 0)
        return 0;
    const char* p = buffer;
    while (*p) {
        // Splits at each terminator and leaves it out: two records ended by CR give two strings
        // without it. Two terminators in a row give an empty record.
        const char* end = std::strchr(p, port->terminator1);
        if (!end)
            break;
        records.emplace_back(p, static_cast<size_t>(end - p));
        p = end + 1;
    }
    return static_cast<int>(records.size());
}

void gps_magn::SyncRawPorts()
{
    static const char* const syncFailed[PORT_COUNT] = {
        "GPS port syncronization failure. Port disabled\n", "MAGN port syncronization failure. Port disabled\n",
        "TRACKPOINT port syncronization failure. Port disabled\n",
        "HEADING port syncronization failure. Port disabled\n"};
    static const char* const tooMany[PORT_COUNT] = {
        "Error GPS synchronisation. Port desabled\n", "Error MAG synchronisation. Port desabled\n",
        "Error TRACKPOINT synchronisation. Port desabled\n", "Error HEADING synchronisation. Port desabled\n"};
    static const char* const parseFailed[PORT_COUNT] = {
        "Error parsing GPS raw data. Trying to synchronise...\n",
        "Error parsing MAGN raw data. Trying to syncronize...\n", "", ""};
    const auto now = std::chrono::steady_clock::now();
    for (int w = 0; w < PORT_COUNT; ++w) {
        if (!m_portActive[w] || !m_ports[w])
            continue;
        std::vector<std::string> records;
        const int n = ReadRecords(w, records);
        if (n < 0) {
            DisablePort(w, syncFailed[w]);
            continue;
        }
        // Only GPS and magnetometer have a flow timeout; m_lastData and m_flowTimeoutS have just
        // these two entries, so the enum order matters here.
        if (w <= PORT_MAG) {
            if (n > 0)
                m_lastData[w] = now;
            else if (now - m_lastData[w] > std::chrono::duration<double>(m_flowTimeoutS[w])) {
                DisablePort(w, w == PORT_GPS ? "***** Stop data flow for GPS. Port disabled.\n"
                                             : "****** Stop data flow for MAG. Port disabled.\n");
                continue;
            }
        }
        for (const std::string& r : records) {
            int ok = 1;
            switch (w) {
            case PORT_GPS: ok = ParseGpsText(r); break;
            case PORT_MAG: ok = AddRawSample(r.data(), static_cast<int>(r.size()), m_recordKind); break;
            case PORT_TARGET: ok = ParseLine(r) == 1; break;
            // ReadRecords cut off the CR that ParseHeading needs to see a complete sentence, so it
            // is put back. The result is ignored: a line without a heading is no port error.
            case PORT_HEADING: ParseHeading((r + "\r").c_str()); break;
            }
            if (ok)
                continue;
            TraceText(parseFailed[w]);
            // Makes the next ReadRecords synchronise first; the records already split off are
            // still handled.
            m_portSynced[w] = 0;
            // The count covers all failures since SetPorts, and good records do not lower it. With
            // a limit of 5 the sixth failure disables the port and drops the rest of the batch.
            if (++m_portErrors[w] > m_errorLimit[w]) {
                DisablePort(w, tooMany[w]);
                break;
            }
        }
    }
}

void gps_magn::RunLoop(int waitMs)
{
    // Reading comes first so that the pass handles what has just arrived. WaitForEcho depends on
    // this to see its echo.
    ReadAllPorts(waitMs);
    SyncRawPorts();
}
