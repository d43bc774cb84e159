// The interpolator's external output: the user's columns of each record row,
// formatted for the network and serial outputs, with an optional GGA sentence.
#include "Interpolator.h"

#include "interpolator/geodesy/NumericHelpers.h"
#include "platform/Format.h"
#include "platform/Trace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kMaxFields = 100;
constexpr double kMissing = -99999999.0;

// The fields are views into row, so row must outlive them. A run of blanks counts as one
// separator, and columns after the hundredth are left off.
std::vector<std::string_view> SplitRow(const std::string& row)
{
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < row.size() && static_cast<int>(fields.size()) < kMaxFields) {
        while (i < row.size() && row[i] == ' ')
            ++i;
        if (i >= row.size())
            break;
        const size_t start = i;
        while (i < row.size() && row[i] != ' ')
            ++i;
        fields.push_back(std::string_view(row).substr(start, i - start));
    }
    return fields;
}

double FieldValue(std::string_view field)
{
    return ConvertNumberText(std::string(field).c_str());
}

// Whole units and the rest of |v| x perUnit, rounded first to the printed
// decimals so that a carry reaches the whole part ("59.99999" never prints as 60).
bool SplitRounded(double magnitude, long long perUnit, int decimals, long long& whole, long long& restScaled,
                  long long& scale)
{
    // Works in whole counts of the smallest printed digit: 12.99999 degrees in minutes with 2
    // decimals is 77999.94, rounds to 78000, and divides by 6000 into 13 and 0.
    scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    const double total = magnitude * static_cast<double>(perUnit) * static_cast<double>(scale);
    // Keeps llround within the range of long long, whose limit is about 9.22e18. On false whole
    // and restScaled are untouched, so the caller must print the value another way.
    if (!std::isfinite(total) || total > 9.0e18)
        return false;
    const long long units = std::llround(total);
    whole = units / (perUnit * scale);
    restScaled = units % (perUnit * scale);
    return true;
}

void AppendScaled(std::string& out, long long scaled, long long scale, int decimals, int width)
{
    // Zero padding keeps the places: 5007 at scale 1000 with 3 decimals and width 2 prints as
    // 05.007.
    const long long ip = scaled / scale;
    const long long fp = scaled % scale;
    if (decimals > 0)
        out += Format("%0*lld.%0*lld", width, ip, decimals, fp);
    else
        out += Format("%0*lld", width, ip);
}

// "%dd" with the minutes (format 2) or "%dd%dm" with the seconds (format 3).
// Values between -1 and 0 keep their sign on the degrees ("-0d30.00").
void AppendDegrees(std::string& out, double v, int format, int decimals)
{
    const bool negative = v < 0;
    const double m = std::fabs(v);
    long long whole = 0, rest = 0, scale = 1;
    if (format == 2) {
        if (!SplitRounded(m, 60, decimals, whole, rest, scale)) {
            out += Format("%.*f", decimals, v);
            return;
        }
        out += Format("%s%lldd", negative ? "-" : "", whole);
        AppendScaled(out, rest, scale, decimals, 1);
        return;
    }
    if (!SplitRounded(m, 3600, decimals, whole, rest, scale)) {
        out += Format("%.*f", decimals, v);
        return;
    }
    // 12.5125 with 1 decimal gives whole 12 and a rest of 18450 tenths of a second; 18450 / 600 is
    // 30 minutes and the remaining 450 prints as 45.0, so 12d30m45.0.
    const long long minutes = rest / (60 * scale);
    out += Format("%s%lldd%lldm", negative ? "-" : "", whole, minutes);
    AppendScaled(out, rest % (60 * scale), scale, decimals, 1);
}

unsigned char XorOf(const std::string& s, size_t from)
{
    unsigned char x = 0;
    for (size_t i = from; i < s.size(); ++i)
        x ^= static_cast<unsigned char>(s[i]);
    return x;
}

} // namespace

void CInterpolator::RebuildOutFormatText()
{
    m_saOutFormatText.clear();
    for (const OutField& f : m_outFields) {
        char text[32];
        std::snprintf(text, sizeof text, "%%.%dlf%%c", static_cast<int>(f.decimals));
        m_saOutFormatText.emplace_back(text);
    }
}

int CInterpolator::GetFieldNameCount() const
{
    CTimedLock<CTimedMutex> lock(m_hOutMutex, 100);
    return lock.Locked() ? static_cast<int>(m_saFieldNames.size()) : 0;
}

void CInterpolator::CollectFieldNames(const std::string& header)
{
    CTimedLock<CTimedMutex> lock(m_hOutMutex, 100);
    if (!lock.Locked())
        return;
    m_saFieldNames.clear();
    // Cleared before the scan, so a header without these columns leaves no index from an earlier
    // one.
    m_iQcColumn = -1;
    m_iHeightColumn = -1;
    size_t i = 0;
    while (i < header.size()) {
        while (i < header.size() && header[i] == ' ')
            ++i;
        const size_t start = i;
        while (i < header.size() && header[i] != ' ')
            ++i;
        if (i == start)
            break;
        const std::string word = header.substr(start, i - start);
        // The size before the push is the word's own index: in "TIME GPS_QC GPS_HEIGHT" the two
        // become 1 and 2.
        if (word == "GPS_QC")
            m_iQcColumn = static_cast<int>(m_saFieldNames.size());
        else if (word == "GPS_HEIGHT")
            m_iHeightColumn = static_cast<int>(m_saFieldNames.size());
        Trace("%s\n", word.c_str());
        m_saFieldNames.push_back(word);
    }
}

void CInterpolator::BuildGgaSentence(const std::vector<std::string_view>& fields, std::string& out) const
{
    const int names = static_cast<int>(m_saFieldNames.size());
    const int n = static_cast<int>(fields.size());
    // Unset fields are -1. The choice must fit the collected header as well as this row, else
    // nothing is appended and the caller's text stays as it was.
    if (m_iGgaLatField < 0 || m_iGgaLonField < 0 || m_iGgaLatField >= names || m_iGgaLonField >= names ||
        m_iGgaLatField >= n || m_iGgaLonField >= n)
        return;
    const size_t start = out.size();
    out += Format("$%sGGA,,", m_sGgaTalker.c_str());
    const double lat = FieldValue(fields[static_cast<size_t>(m_iGgaLatField)]);
    const double lon = FieldValue(fields[static_cast<size_t>(m_iGgaLonField)]);
    // A row without a position (missing value, or no coordinate at all) says so
    // with empty position fields and no fix, as a receiver without one would.
    const bool valid = lat != kMissing && lon != kMissing && std::isfinite(lat) && std::isfinite(lon) &&
                       std::fabs(lat) <= 90.0 && std::fabs(lon) <= 180.0;
    long long deg = 0, rest = 0, scale = 1;
    // Latitude -33.5 becomes 33 degrees and 30 minutes, printed as 3330.0000000,S; the sign goes
    // into the letter alone.
    if (valid && SplitRounded(std::fabs(lat), 60, 7, deg, rest, scale)) {
        out += Format("%2.2lld", deg);
        AppendScaled(out, rest, scale, 7, 2);
        out += Format(",%c,", lat < 0 ? 'S' : 'N');
        // The result needs no test: at 180 degrees the count is 1.08e11, far below the limit.
        SplitRounded(std::fabs(lon), 60, 7, deg, rest, scale);
        out += Format("%3.3lld", deg);
        AppendScaled(out, rest, scale, 7, 2);
        out += Format(",%c,", lon < 0 ? 'W' : 'E');
        if (m_iQcColumn >= 0 && m_iQcColumn < n)
            out.append(fields[static_cast<size_t>(m_iQcColumn)]);
    } else {
        // Four commas leave latitude, longitude and their letters empty and put the 0 where the
        // quality column goes otherwise.
        out.append(",,,,0");
    }
    out.append(",,,");
    if (m_iHeightColumn >= 0 && m_iHeightColumn < n)
        out.append(fields[static_cast<size_t>(m_iHeightColumn)]);
    out.append(",M,,M,,0000*");
    // The sum covers what stands between the $ and the *, both left out: start + 1 skips the
    // first, and the shortened copy drops the second.
    const unsigned char x = XorOf(out.substr(0, out.size() - 1), start + 1);
    out += Format("%2.2X\r\n", x);
}

int CInterpolator::FormatInterpolatorOutput(const std::string& row, std::string& text)
{
    CTimedLock<CTimedMutex> lock(m_hOutMutex, 100);
    if (!lock.Locked())
        return 0;
    text.clear();
    // With a decimation of 3, two rows return 1 with empty text and the third is formatted. The
    // test is for equality, so a change of the decimation must also reset the counter, as
    // Serialize does.
    if (++m_iOutCounter != m_iOutDecimation)
        return 1;
    m_iOutCounter = 0;

    const std::vector<std::string_view> fields = SplitRow(row);
    const char sep = m_iOutSeparator == 1 ? '\t' : m_iOutSeparator == 2 ? ',' : ' ';
    if (m_bGga)
        BuildGgaSentence(fields, text);
    // In mode 1 a column makes a line of its own with prefix, postfix and checksum; otherwise the
    // prefix goes with column 0 and the line end with the last one.
    const bool multi = m_iOutMode == 1;
    const size_t count = m_outFields.size();
    for (size_t b = 0; b < count; ++b) {
        const OutField& f = m_outFields[b];
        if (f.field >= kMaxFields || f.field >= fields.size())
            continue;
        const size_t start = text.size();
        if (!m_sOutPrefix.empty() && (multi || b == 0))
            text += m_sOutPrefix;
        if (m_bOutNames) {
            text += f.name;
            text += sep;
        }
        const std::string_view field = fields[f.field];
        const int decimals = static_cast<int>(f.decimals);
        switch (f.format) {
        // Copies the row's own text, so digits are not rounded and a missing value passes as it
        // came.
        case 0:
            text.append(field);
            text += sep;
            break;
        case 1:
            text += Format("%.*f", decimals, FieldValue(field));
            text += sep;
            break;
        case 2:
        case 3:
            AppendDegrees(text, FieldValue(field), static_cast<int>(f.format), decimals);
            text += sep;
            break;
        default:
            break;
        }
        // A postfix follows the last separator; without one that separator is dropped: 1.5 and 2
        // with commas give "1.5,2,#" for the postfix # and "1.5,2" for none.
        if (b + 1 == count || multi) {
            if (!m_sOutPostfix.empty())
                text += m_sOutPostfix;
            else if (text.size() > start && text.back() == sep)
                text.pop_back();
            // The sum is taken before the * is added, and in mode 1 it starts at this column's
            // line, leaving out the lines before it.
            if (m_bOutChecksum)
                text += Format("*%2.2X", XorOf(text, multi ? start : 0));
            text += "\r\n";
        }
    }
    return 1;
}
