// The magnetometer store's direct-port side: raw records, commands and the
// raw log.
#include "interpolator/AuxPositions.h"
#include "interpolator/Magn.h"
#include "interpolator/geodesy/EngineTime.h"
#include "platform/TimeStamp.h"
#include "platform/Trace.h"

#include <charconv>
#include <cstring>
#include <ctime>

namespace {

constexpr double VOLTS_PER_COUNT = 4.096 / 4095.0;
constexpr double BIPOLAR_OFFSET = 2.048;

// Two BCD digits of one byte; -1 for a nibble above 9.
int Bcd(unsigned char b, int kind)
{
    // Kind 2 bytes carry each BCD pair with 0x33 added. The subtraction wraps within one byte:
    // 0x45 gives 0x12, read as 12, while 0x00 gives 0xCD and is refused by the nibble test.
    if (kind == 2)
        b = static_cast<unsigned char>(b - 0x33);
    const int hi = b >> 4, lo = b & 0x0F;
    return hi > 9 || lo > 9 ? -1 : hi * 10 + lo;
}

// Blanks and leading plus signs are trimmed here because from_chars accepts neither. An all-blank
// field is a failure, not zero.
bool AsciiNumber(const char* p, int width, double& value)
{
    int a = 0, b = width;
    while (a < b && (p[a] == ' ' || p[a] == '+'))
        ++a;
    while (b > a && p[b - 1] == ' ')
        --b;
    if (a == b)
        return false;
    const auto r = std::from_chars(p + a, p + b, value);
    // The number must fill the whole trimmed field, so "12 3" is refused instead of being read as
    // 12.
    return r.ec == std::errc() && r.ptr == p + b;
}

// Read position inside one record. A Take that fails moves nothing, and one that succeeds advances
// the pointer and the remaining count together.
struct Cursor
{
    const unsigned char* p;
    int left;
    // The record must still hold n bytes: a cut record is never read past.
    bool Take(int n, const unsigned char*& at)
    {
        if (left < n)
            return false;
        at = p;
        p += n;
        left -= n;
        return true;
    }
};

} // namespace

// Returns 1 for a parsed record, 0 for a malformed one and 2 for text that does not start with
// m_prefix. Each row holds a field value, then one count per channel in use, and the row m_timeRow
// is followed by the time. On 0, out may be partly filled, so callers must use it only after a 1.
int Magn::ParseRecord(const char* text, int length, int kind, RawSample& out)
{
    if (!text || length <= 0 || kind < 0 || kind > 2)
        return 0;
    // Up to two line-end characters left over from the previous record may precede the prefix.
    int start = 0;
    while (start < 2 && start < length && (text[start] == '\r' || text[start] == '\n'))
        ++start;
    if (start >= length || text[start] != m_prefix)
        return 2;
    Cursor c{reinterpret_cast<const unsigned char*>(text) + start + 1, length - start - 1};
    out.values.clear();
    out.time = 0;
    bool haveTime = false;
    for (int r = 0; r < m_rows; ++r) {
        const unsigned char* f = nullptr;
        double field = 0;
        if (kind == 0) {
            if (!c.Take(10, f) || !AsciiNumber(reinterpret_cast<const char*>(f), 10, field))
                return 0;
        } else {
            if (!c.Take(4, f))
                return 0;
            const int a = Bcd(f[0], kind), b = Bcd(f[1], kind), d = Bcd(f[2], kind), e = Bcd(f[3], kind);
            if (a < 0 || b < 0 || d < 0 || e < 0)
                return 0;
            // Four BCD bytes make eight digits, three of them decimals: 05 01 23 45 gives 5000 +
            // 10 + 2.3 + 0.045 = 5012.345.
            field = a * 1000.0 + b * 10.0 + d * 0.1 + e * 0.001;
        }
        out.values.push_back(field);
        for (int ch = 0; ch < m_channels; ++ch) {
            // A channel without a code takes no bytes from the record and adds no value, so the
            // codes must match the sender's layout or all later fields shift.
            const int code = GetCode(r, ch);
            if (code == CODE_NONE)
                continue;
            double count = 0;
            if (kind == 0) {
                if (!c.Take(5, f) || !AsciiNumber(reinterpret_cast<const char*>(f), 5, count))
                    return 0;
            } else {
                if (!c.Take(2, f))
                    return 0;
                const int a = Bcd(f[0], kind), b = Bcd(f[1], kind);
                if (a < 0 || b < 0)
                    return 0;
                count = a * 100.0 + b;
            }
            // Written as a negated range so that NaN, which from_chars can produce from text, is
            // refused too.
            if (!(count >= 0 && count <= 9999))
                return 0;
            double volts = count * VOLTS_PER_COUNT;
            if (code == CODE_BIPOLAR)
                volts -= BIPOLAR_OFFSET;
            out.values.push_back(volts);
        }
        if (r != m_timeRow)
            continue;
        int t[5] = {0, 0, 0, 0, 0}; // day, hour, minute, second, hundredths
        if (kind == 0) {
            if (!c.Take(17, f))
                return 0;
            int n = 0;
            // Collects runs of digits and treats any other character as a separator, so
            // 123/14:05:09.50 yields 123, 14, 5, 9 and 50. Fewer than five runs refuse the record.
            for (int i = 0; i < 17 && n < 5;) {
                if (f[i] < '0' || f[i] > '9') {
                    ++i;
                    continue;
                }
                int v = 0;
                for (; i < 17 && f[i] >= '0' && f[i] <= '9'; ++i)
                    v = v * 10 + (f[i] - '0');
                t[n++] = v;
            }
            if (n < 5)
                return 0;
        } else {
            if (!c.Take(6, f))
                return 0;
            int b[6];
            for (int i = 0; i < 6; ++i)
                if ((b[i] = Bcd(f[i], kind)) < 0)
                    return 0;
            // The day needs three digits and so spans two BCD bytes: 01 23 gives 123. The other
            // four bytes map straight to hour, minute, second and hundredths.
            t[0] = b[0] * 100 + b[1];
            std::copy(b + 2, b + 6, t + 1);
        }
        // Days count from m_startDay. The limit of 30 also keeps the result in range: 30 days are
        // 2,592,000,000 ms, which fits an unsigned 32-bit value but not a signed one.
        const int day = t[0] - m_startDay;
        if (day < 0 || day > 30) {
            TraceText("Time ERROR:");
            TraceText(" Overflow. Time interval between current and base too big\n");
            return 0;
        }
        if (t[1] > 24 || t[2] > 60 || t[3] > 60) {
            TraceText("Time ERROR");
            TraceText("Incorrect time value. Skipped\n");
            return 0;
        }
        // Milliseconds since the start of m_startDay, computed in 64 bits before narrowing. One
        // day later at 02:03:04.05 gives 93,600,000 + 180,000 + 4,000 + 50 = 93,784,050.
        out.time = static_cast<unsigned int>((day * 24 + t[1]) * 3600000LL + t[2] * 60000LL + t[3] * 1000LL +
                                             t[4] * 10LL);
        haveTime = true;
    }
    // When m_timeRow lies past the last row the record carries no time, and it is accepted with
    // time 0.
    return haveTime || m_rows <= m_timeRow ? 1 : 0;
}

// Text without the record prefix counts as the echo of a command: it clears m_echoPending, which
// lets SendCommand work again, and stores no sample although 1 is returned.
int Magn::AddRawSample(const char* text, int length, int kind)
{
    RawSample s;
    const int r = ParseRecord(text, length, kind, s);
    if (r == 2) {
        m_echoPending = 0;
        return 1;
    }
    if (r != 1)
        return 0;
    std::vector<double> record;
    record.reserve(s.values.size() + 1);
    // The time goes first in the array, but the count passed to AddSample covers only the values
    // behind it.
    record.push_back(GetTimeBase() + s.time);
    record.insert(record.end(), s.values.begin(), s.values.end());
    if (m_laybackDepth != NO_DEPTH)
        Trace("depth %f scale %f\n", m_laybackDepth, m_depthScale);
    return AddSample(record.data(), static_cast<int>(s.values.size()), 4);
}

// Allows one command in flight. The pending mark stays until AddRawSample meets text without the
// prefix, and further commands return 0 until then. A null command is kept as an empty string.
int Magn::SendCommand(const char* command)
{
    if (m_echoPending) {
        TraceText("Error");
        TraceText("Command can not been sent: previous echo did not arrive.");
        return 0;
    }
    m_echoPending = 1;
    m_lastCommand = command ? command : "";
    Trace("Sending command: %s\n", m_lastCommand.c_str());
    EchoCommand(m_lastCommand.c_str());
    return 1;
}

void Magn::EchoCommand(const char* command) { Trace("Command %s\n", command); }

// ---------------------------------------------------------------- raw log

namespace {

// Appends the bytes of v in host byte order with no padding. Callers name T explicitly because it
// fixes the field width in the file.
template <class T>
void Put(std::vector<unsigned char>& out, T v)
{
    const auto* p = reinterpret_cast<const unsigned char*>(&v);
    out.insert(out.end(), p, p + sizeof v);
}

} // namespace

int Magn::OpenRawLog(const std::string& folder)
{
    CloseRawLog();
    // On a size rollover the argument is m_logFolder itself. Self-assignment leaves a std::string
    // unchanged.
    m_logFolder = folder;
    TimeStamp stamp0;
    GetPcClockTime(stamp0);
    const std::time_t now = static_cast<std::time_t>(stamp0.time);
    std::tm t = {};
    localtime_r(&now, &t);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%2.2d_%2.2d_%2.2d__%2.2d_%2.2d_%2.2d", t.tm_mon + 1, t.tm_mday, t.tm_year,
                  t.tm_hour, t.tm_min, t.tm_sec);
    char name[1024];
    // The running counter keeps names distinct when two logs are opened within the same second.
    std::snprintf(name, sizeof name, "%s%s__%d.dat", m_name.c_str(), stamp, m_logFileCount++);
    m_logPath = folder.empty() ? name : folder + "/" + name;
    m_logFile = std::fopen(m_logPath.c_str(), "wb");
    if (!m_logFile) {
        // The error code is set only while ReportError runs, then cleared so that it does not
        // linger.
        m_error = 9;
        ReportError();
        m_error = 0;
        return 0;
    }
    Trace("\nMAG log: %s\n", m_logPath.c_str());

    // The header is built in memory and written in one call. Its field order and widths are the
    // file format, so readers depend on both.
    std::vector<unsigned char> h;
    h.insert(h.end(), {'M', 'A', 'G', 'N'});
    Put<int>(h, m_rows);
    Put<int>(h, m_channels);
    Put<int>(h, m_timeRow);
    Put<int>(h, static_cast<int>(m_julianDay));
    Put<double>(h, m_falseEasting);
    Put<double>(h, m_falseNorthing);
    Put<double>(h, m_scaleFactor);
    const int points = m_aux ? m_aux->GetCount() : 0;
    Put<int>(h, TargetCount());
    Put<int>(h, 4);
    // Bit 0 tells that auxiliary points follow, 0x10 that a time correction is set; both together
    // give 0x11.
    Put<int>(h, (points > 0 ? 1 : 0) | (m_timeCorrection ? 0x10 : 0));
    Put<double>(h, m_cable);
    // The fields so far take 4 + 16 + 24 + 12 + 8 = 64 bytes. Another field placed above would be
    // cut off here.
    h.resize(64, 0);
    for (int code : m_codes)
        Put<int>(h, code);
    // The point count is written even when it is zero. The arrays after it are stored whole, one
    // after another, and not point by point.
    Put<int>(h, points);
    for (int i = 0; i < points; ++i)
        Put<float>(h, m_aux->GetDistance(i));
    for (int i = 0; i < points; ++i)
        Put<float>(h, m_aux->GetAzimuth(i));
    for (int i = 0; i < points; ++i)
        Put<int>(h, m_aux->GetKind(i));
    for (int i = 0; i < points; ++i)
        Put<int>(h, m_aux->GetFlag(i));
    for (int i = 0; i < points; ++i)
        Put<int>(h, m_aux->GetType(i));
    const bool ok = std::fwrite(h.data(), 1, h.size(), m_logFile) == h.size();
    // The header counts towards the size limit that LogRawRecord checks.
    m_logBytes = static_cast<long long>(h.size());
    if (!ok) {
        m_error = 10;
        ReportError();
        m_error = 0;
    }
    return ok ? 1 : 0;
}

void Magn::CloseRawLog()
{
    if (m_logFile)
        std::fclose(m_logFile);
    // The null pointer makes a second close do nothing and turns LogRawRecord into a no-op.
    m_logFile = nullptr;
}

void Magn::LogRawRecord(const unsigned char* record, int length)
{
    if (!m_logFile || !record || length <= 0)
        return;
    // Each record costs its length plus a 4-byte length prefix. With a limit of 1000 and 900 bytes
    // written, a 97-byte record needs 1001 and starts a new file. A limit of zero or less disables
    // this, and a record larger than the limit is still written to the new file.
    if (m_logSizeLimit > 0 && m_logBytes + length + 4 > m_logSizeLimit && !OpenRawLog(m_logFolder))
        return;
    const std::int32_t n = length;
    if (std::fwrite(&n, sizeof n, 1, m_logFile) != 1 ||
        std::fwrite(record, 1, static_cast<size_t>(length), m_logFile) != static_cast<size_t>(length)) {
        m_error = 10;
        ReportError();
        m_error = 0;
        return;
    }
    m_logBytes += length + 4;
}
