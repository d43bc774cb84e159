/*
 * Converts between numbers and text without regard to LC_NUMERIC. Reads of reals all end in
 * ScanDouble, which finds the extent of the number by hand and gives just that span to from_chars;
 * the integer, hex and word reads walk the text themselves. Long, Hex and Word work on a local
 * index and store it in m_pos only on success, so a caller can try another kind of field at the
 * same place after a failure. The formatters are built on to_chars.
 */
#include "NumberText.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace {

// The cast matters for bytes above 127: as negative ints they would be undefined input for
// isspace.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

bool ParseRealPrefix(const std::string& text, double& value)
{
    CTextScanner sc(text);
    return sc.Real(value);
}

double TextToReal(const std::string& text)
{
    double v = 0.0;
    return ParseRealPrefix(text, v) ? v : 0.0;
}

void CTextScanner::SkipBlanks()
{
    while (m_pos < m_text.size() && IsBlank(m_text[m_pos]))
        ++m_pos;
}

bool CTextScanner::Long(long long& value)
{
    size_t i = m_pos;
    while (i < m_text.size() && IsBlank(m_text[i]))
        ++i;
    bool neg = false;
    if (i < m_text.size() && (m_text[i] == '+' || m_text[i] == '-'))
        neg = m_text[i++] == '-';
    if (i >= m_text.size() || !IsDigit(m_text[i]))
        return false;
    unsigned long long n = 0;
    while (i < m_text.size() && IsDigit(m_text[i])) {
        n = n * 10 + static_cast<unsigned>(m_text[i++] - '0');
        if (n > static_cast<unsigned long long>(LLONG_MAX))
            n = static_cast<unsigned long long>(LLONG_MAX);
    }
    value = neg ? -static_cast<long long>(n) : static_cast<long long>(n);
    m_pos = i;
    return true;
}

bool CTextScanner::Int(int& value)
{
    long long v = 0;
    if (!Long(v))
        return false;
    // Long has already moved the cursor past the whole digit run, so "3000000000" gives INT_MAX
    // and leaves none of its digits for the next read.
    value = static_cast<int>(v < INT_MIN ? INT_MIN : (v > INT_MAX ? INT_MAX : v));
    return true;
}

bool CTextScanner::Hex(unsigned long& value)
{
    size_t i = m_pos;
    while (i < m_text.size() && IsBlank(m_text[i]))
        ++i;
    bool neg = false;
    if (i < m_text.size() && (m_text[i] == '+' || m_text[i] == '-'))
        neg = m_text[i++] == '-';
    // The prefix is taken only when a hex digit follows it. "0x1F" reads as 31, while "0xg" reads
    // as 0 from the first character and leaves the cursor on the x.
    if (i + 2 < m_text.size() && m_text[i] == '0' && (m_text[i + 1] == 'x' || m_text[i + 1] == 'X')
        && std::isxdigit(static_cast<unsigned char>(m_text[i + 2])))
        i += 2;
    if (i >= m_text.size() || !std::isxdigit(static_cast<unsigned char>(m_text[i])))
        return false;
    unsigned long long n = 0;
    while (i < m_text.size() && std::isxdigit(static_cast<unsigned char>(m_text[i]))) {
        char c = m_text[i++];
        unsigned d = IsDigit(c) ? static_cast<unsigned>(c - '0') : static_cast<unsigned>(std::tolower(c) - 'a' + 10);
        n = n * 16 + d;
        if (n > ULONG_MAX)
            n = ULONG_MAX;
    }
    // A minus sign wraps as in unsigned arithmetic, so "-1" gives ULONG_MAX.
    value = static_cast<unsigned long>(neg ? (0 - n) : n);
    m_pos = i;
    return true;
}

bool CTextScanner::Real(double& value)
{
    // The view starts at the cursor, so r.used counts from there, blanks and sign included, and is
    // added to m_pos. D exponents stay off here: "1.5D3" reads as 1.5 and stops at the D.
    const ScannedDouble r = ScanDouble(std::string_view(m_text).substr(m_pos));
    if (r.used == 0)
        return false;
    value = r.value;
    m_pos += r.used;
    return true;
}

bool CTextScanner::Float(float& value)
{
    double v = 0.0;
    if (!Real(v))
        return false;
    value = static_cast<float>(v);
    return true;
}

bool CTextScanner::Word(std::string& value)
{
    size_t i = m_pos;
    while (i < m_text.size() && IsBlank(m_text[i]))
        ++i;
    size_t b = i;
    while (i < m_text.size() && !IsBlank(m_text[i]))
        ++i;
    if (i == b)
        return false;
    value = m_text.substr(b, i - b);
    m_pos = i;
    return true;
}

bool CTextScanner::Literal(char c)
{
    if (m_pos < m_text.size() && m_text[m_pos] == c) {
        ++m_pos;
        return true;
    }
    return false;
}

std::string FormatFixed(double value, int decimals)
{
    // The largest double has 309 digits before the point, which leaves room for about 200
    // decimals; a result that does not fit comes back as "0".
    char buf[512];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return "0";
    return std::string(buf, ptr);
}

std::string FormatGeneral(double value)
{
    // Six significant digits as in %g: 1234567 becomes "1.23457e+06".
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
    if (ec != std::errc())
        return "0";
    return std::string(buf, ptr);
}

std::string FormatHexUpper(unsigned long value)
{
    char buf[32];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, 16);
    std::string s(buf, ptr);
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

ScannedDouble ScanDouble(std::string_view text, bool dExponent)
{
    ScannedDouble r;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    // The sign is taken off here and put back at the end, because from_chars accepts no leading
    // plus.
    if (i < n && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const std::size_t start = i;
    std::size_t digits = 0;
    while (i < n && IsDigit(text[i]))
        ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && IsDigit(text[i]))
            ++i, ++digits;
    }
    // One digit on either side of the point is enough, so "5." and ".5" are numbers; a lone "." or
    // sign is not, and used stays 0.
    if (digits == 0)
        return r;
    std::size_t exponentAt = std::string_view::npos;
    if (i < n && (text[i] == 'e' || text[i] == 'E' || (dExponent && (text[i] == 'd' || text[i] == 'D')))) {
        exponentAt = i;
        // j looks ahead and i follows only if the exponent has a digit. In "2e+x" the number is
        // just "2", with used 1, and the e is left to the caller.
        std::size_t j = i + 1;
        if (j < n && (text[j] == '+' || text[j] == '-'))
            ++j;
        if (j < n && IsDigit(text[j])) {
            while (j < n && IsDigit(text[j]))
                ++j;
            i = j;
        }
    }
    double v = 0.0;
    std::string converted;
    const char* first = text.data() + start;
    const char* last = text.data() + i;
    // True only if an exponent was accepted: exponentAt is npos without a marker and equals i when
    // no digits followed. from_chars knows no D, so "1.5D3" is copied and converted as "1.5e3".
    if (exponentAt < i && (text[exponentAt] == 'd' || text[exponentAt] == 'D')) {
        converted.assign(first, last);
        converted[exponentAt - start] = 'e';
        first = converted.data();
        last = first + converted.size();
    }
    auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
    // from_chars leaves v at 0 when the result is out of range, which would turn "1e999" into 0
    // instead of infinity.
    if (ec == std::errc::result_out_of_range || ptr != last) {
        // overflow or underflow: strtod in the C locale gives atof's answer
        static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
        std::string copy(first, last);
        v = strtod_l(copy.c_str(), nullptr, cLocale);
    }
    r.value = negative ? -v : v;
    r.used = i;
    return r;
}
