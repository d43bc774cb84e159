/*
 * Turns user flags into text lines for the survey file and back. Store writes one line per flag
 * with FlagLine, and Load rebuilds the list with ParseFlagLine; both hold the lock throughout. The
 * columns are separated by blanks, so writer and reader must agree on their order.
 */
#include "UserFlags.h"

#include "platform/NumberText.h"

#include <cstdio>
#include <ctime>
#include <sstream>

namespace {

// "%d %.8lf %.8lf %.3lf %s  %s %s %s " and the values as "%.2lf ".
std::string FlagLine(const UserFlag& f)
{
    // The reader splits at blanks, so "Buoy 7" is written as "Buoy~7" and turned back on reading.
    std::string name = f.name;
    for (char& c : name)
        if (c == ' ')
            c = '~';
    std::string date = f.dateText, time = f.timeText;
    // If either text is missing, both are made from the time, in local time: 1500 ms gives second
    // 1 and ".500".
    if (date.empty() || time.empty()) {
        const auto ms = static_cast<long long>(f.timeMs);
        const std::time_t secs = static_cast<std::time_t>(ms / 1000);
        std::tm tm{};
        localtime_r(&secs, &tm);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%2.2d/%2.2d/%2.2d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
        date = buf;
        std::snprintf(buf, sizeof buf, "%2.2d:%2.2d:%2.2d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                      static_cast<int>(ms % 1000));
        time = buf;
    }
    std::string line = std::to_string(f.kind) + " " + FormatFixed(f.lon, 8) + " " + FormatFixed(f.lat, 8) + " " +
                       FormatFixed(f.timeMs, 3) + " " + name + "  " + date + " " + time + " " +
                       (f.line == -1 ? std::string("NoLine") : std::to_string(f.line)) + " ";
    for (double v : f.values)
        line += FormatFixed(v, 2) + " ";
    return line;
}

bool ParseFlagLine(const std::string& line, UserFlag& f)
{
    std::istringstream in(line);
    std::string kind, lon, lat, time, name, date, clock, lineNo;
    // All eight leading columns must be there, or the line is refused.
    if (!(in >> kind >> lon >> lat >> time >> name >> date >> clock >> lineNo))
        return false;
    double k = 0;
    if (!ParseRealPrefix(kind, k) || !ParseRealPrefix(lon, f.lon) || !ParseRealPrefix(lat, f.lat) ||
        !ParseRealPrefix(time, f.timeMs))
        return false;
    f.kind = static_cast<int>(k);
    for (char& c : name)
        if (c == '~')
            c = ' ';
    // Longer texts are cut to 99 and 19 characters.
    f.name = name.substr(0, 99);
    f.dateText = date.substr(0, 19);
    f.timeText = clock.substr(0, 19);
    double n = -1;
    // "NoLine" and unreadable numbers both give -1.
    f.line = lineNo != "NoLine" && ParseRealPrefix(lineNo, n) ? static_cast<int>(n) : -1;
    std::string v;
    // Values missing at the end become 0, so a shorter line still loads.
    for (double& value : f.values)
        value = in >> v && ParseRealPrefix(v, value) ? value : 0.0;
    return true;
}

} // namespace

void CUserFlags::Store(UserFlagsRecord& record) const
{
    std::lock_guard lock(m_lock);
    // Copies the label font; the lines are then built afresh.
    record = m_font;
    record.lines.clear();
    for (const UserFlag& f : m_flags)
        record.lines.push_back(FlagLine(f));
}

void CUserFlags::Load(const UserFlagsRecord& record)
{
    std::lock_guard lock(m_lock);
    m_font = record;
    m_font.lines.clear();
    m_flags.clear();
    for (const std::string& line : record.lines) {
        UserFlag f;
        if (ParseFlagLine(line, f))
            m_flags.push_back(f);
    }
    m_saved = 0;
}
