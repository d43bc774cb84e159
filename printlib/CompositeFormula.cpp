/*
 * Turns a text such as 2.5*[D][C]+[D][E]-3 into weighted device channels plus a constant, and
 * computes their sum at even time steps. Parse fills the parallel lists of devices, channels and
 * coefficients, where one index means one term. The sample pointers, times and counts of the terms
 * must then be set before Resample, which finds the time span common to the terms, picks a step
 * and writes the results. Clearing the terms drops the results too.
 */
#include "CompositeFormula.h"

#include "PageTime.h"
#include "platform/Trace.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

CCompositeFormula::CCompositeFormula(const CCompositeFormula& other) { *this = other; }

// The term buffers are copied as pointers, so both formulas read the same samples, while the
// results are copied by value. If there is no memory for them, the copy just has no results.
CCompositeFormula& CCompositeFormula::operator=(const CCompositeFormula& other)
{
    if (this == &other)
        return *this;
    m_constant = other.m_constant;
    m_text = other.m_text;
    m_devices = other.m_devices;
    m_channels = other.m_channels;
    m_coefficients = other.m_coefficients;
    m_termValues = other.m_termValues;
    m_termTimes = other.m_termTimes;
    m_termCounts = other.m_termCounts;
    m_step = other.m_step;
    m_autoStep = other.m_autoStep;
    FreeResults();
    if (other.m_resultCount > 0 && other.m_resultValues && other.m_resultTimes) {
        const int n = other.m_resultCount;
        if (ReserveResults(n)) {
            std::copy_n(other.m_resultValues.get(), n, m_resultValues.get());
            std::copy_n(other.m_resultTimes.get(), n, m_resultTimes.get());
            m_resultCount = n;
        }
    }
    return *this;
}

CCompositeFormula::~CCompositeFormula() { ClearTerms(); }

void CCompositeFormula::FreeResults()
{
    m_resultValues.reset();
    m_resultTimes.reset();
    m_resultCount = 0;
    m_resultRoom = 0;
}

bool CCompositeFormula::ReserveResults(int count)
{
    // The room stays from one resample to the next: each render resamples.
    m_resultCount = 0;
    // The arrays are reused when the new count is no larger: 100 results make room for 110, so a
    // later 95 needs 105 and fits, while 101 needs 111 and allocates afresh.
    const std::size_t need = static_cast<std::size_t>(count) + 10;
    if (m_resultValues && m_resultTimes && need <= m_resultRoom)
        return true;
    FreeResults();
    m_resultValues.reset(new (std::nothrow) double[need]);
    m_resultTimes.reset(new (std::nothrow) double[need]);
    if (!m_resultValues || !m_resultTimes) {
        FreeResults();
        return false;
    }
    m_resultRoom = need;
    return true;
}

void CCompositeFormula::ClearTerms()
{
    m_devices.clear();
    m_channels.clear();
    m_coefficients.clear();
    m_termValues.clear();
    m_termTimes.clear();
    m_termCounts.clear();
    m_text.clear();
    FreeResults();
}

namespace {
bool IsSeparator(char c) { return c == '[' || c == ']' || c == '*'; }
} // namespace

std::string CCompositeFormula::WithoutBlanks(const char* formula)
{
    std::string text;
    for (const char* p = formula ? formula : ""; *p; ++p)
        if (*p != ' ')
            text += *p;
    return text;
}

// Walks the text piece by piece between brackets and stars; the characters after a piece help
// decide its role. In 2.5*[D][C]-3, 2.5 becomes the coefficient, D is followed by ][ and so is a
// device, C is followed by ] alone and closes the term, and -3 is left over as the constant.
// Returns 1, or -1 with no terms left.
int CCompositeFormula::Parse(const char* formula, int autoStep, double step)
{
    const std::string text = WithoutBlanks(formula);
    ClearTerms();

    double coefficient = 1.0;
    std::string device;
    bool constantPending = false;
    std::size_t pos = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsSeparator(text[i]))
            ++i;
        std::size_t j = i;
        while (j < text.size() && !IsSeparator(text[j]))
            ++j;
        if (j == i)
            break;
        const std::string token = text.substr(i, j - i);
        i = j;
        // Just separators lie between pos and this piece, so the search lands on the piece itself,
        // even when the same name came earlier in the text.
        const std::size_t at = text.find(token, pos);
        if (at == std::string::npos)
            continue;
        pos = at + token.size();
        const char next = pos < text.size() ? text[pos] : 0;
        const char after = pos + 1 < text.size() ? text[pos + 1] : 0;
        if (next == ']' && after == '[') {
            device = token;
        } else if (next == ']') {
            if (device.empty()) {
                ClearTerms();
                return -1;
            }
            m_coefficients.push_back(coefficient);
            m_devices.push_back(device);
            m_channels.push_back(token);
            device.clear();
            constantPending = false;
            coefficient = 1.0;
        } else if (token.size() == 1) {
            if (token == "+")
                coefficient = 1.0;
            else if (token == "-")
                coefficient = -1.0;
            else {
                ClearTerms();
                return -1;
            }
        } else {
            // Read as atof would: the leading number, nothing when there is none.
            const char* b = token.c_str();
            const char* e = b + token.size();
            // from_chars takes no leading plus, so it is stepped over; +-3 must then be refused by
            // hand, or it would read as -3.
            const bool plus = *b == '+';
            double v = 0;
            auto r = std::from_chars(plus ? b + 1 : b, e, v);
            if (r.ec != std::errc() || !std::isfinite(v) || (plus && b[1] == '-'))
                v = 0;
            // Zero doubles as the mark for no number, so a written 0.0 is refused as well.
            if (v == 0) {
                ClearTerms();
                return -1;
            }
            coefficient = v;
            constantPending = true;
        }
    }
    if (constantPending)
        m_constant = coefficient;
    m_step = step;
    m_autoStep = autoStep;
    Dump();
    return 1;
}

void CCompositeFormula::Dump() const
{
    std::string text;
    char buf[64];
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%lf * ", m_coefficients[i]);
        text += buf;
        text += "[" + m_devices[i] + "][" + m_channels[i] + "] ";
    }
    std::snprintf(buf, sizeof buf, " %lf\n", m_constant);
    text += buf;
    TraceText(text);
}

// Returns 1 with the results set, or -1 when a term lacks samples, the terms share no time, the
// span needs too many steps or memory runs out. With no terms the span is 0, giving success with
// no results.
int CCompositeFormula::Resample()
{
    const std::size_t terms = m_devices.size();
    if (m_termValues.size() < terms || m_termTimes.size() < terms || m_termCounts.size() < terms)
        return -1;
    double start = 0, end = 0, candidate = 1.0;
    for (std::size_t k = 0; k < terms; ++k) {
        const int n = m_termCounts[k];
        if (!m_termValues[k] || !m_termTimes[k] || n <= 0)
            return -1;
        const double first = m_termTimes[k][0];
        const double last = m_termTimes[k][n - 1];
        if (k == 0) {
            start = first;
            end = last;
        } else {
            start = std::max(start, first);
            end = std::min(end, last);
        }
        // The smallest mean spacing wins, with 1.0 as the ceiling: 101 samples over 10 give 0.1.
        if (n >= 2)
            candidate = std::min(candidate, (last - first) / (n - 1));
    }
    if (start > end)
        return -1;
    if (m_autoStep)
        m_step = candidate;
    // Samples of one time, times out of order or a stored 0 give no usable step.
    const double step = m_step > 0 && std::isfinite(m_step) ? m_step : 1.0;
    const double wanted = (end - start) / step;
    // Written so that NaN fails too, and tested before the cast to int, which is undefined for a
    // value out of range.
    if (!(wanted <= MAX_RESULT_COUNT)) {
        FreeResults();
        return -1;
    }
    // The fraction is cut and the end point left out: 4 to 10 at a step of 0.5 gives 12 results,
    // at 4 to 9.5.
    const int count = static_cast<int>(wanted);
    if (!ReserveResults(count))
        return -1;
    m_resultCount = count;
    if (terms > 0 && std::count(m_devices.begin(), m_devices.end(), m_devices[0]) == static_cast<long>(terms)) {
        ResampleOneDevice(start, step, count);
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        m_resultValues[i] = 0;
        m_resultTimes[i] = start + step * i;
    }

    // Terms of one device share its sample times: sum them into one series.
    std::vector<std::string> order;
    std::vector<const double*> seriesTimes;
    std::vector<std::size_t> seriesCounts;
    if (m_seriesWork.size() < terms)
        m_seriesWork.resize(terms);
    for (std::size_t k = 0; k < terms; ++k) {
        const auto n = static_cast<std::size_t>(m_termCounts[k]);
        const double c = m_coefficients[k];
        const double* v = m_termValues[k];
        // Finds the device's series by first appearance: terms of A, B, A give 0, 1, 0. An index
        // equal to the size means a new device.
        const std::size_t d = std::find(order.begin(), order.end(), m_devices[k]) - order.begin();
        std::vector<double>& values = m_seriesWork[d];
        if (d == order.size()) {
            order.push_back(m_devices[k]);
            seriesTimes.push_back(m_termTimes[k]);
            seriesCounts.push_back(n);
            values.resize(n);
            for (std::size_t i = 0; i < n; ++i)
                values[i] = c * v[i];
        } else {
            // Channels of one device may hold different counts: keep the shorter.
            seriesCounts[d] = std::min(seriesCounts[d], n);
            // The tail beyond the shorter count keeps partial sums, but the count passed on below
            // stops before it.
            for (std::size_t i = 0; i < seriesCounts[d]; ++i)
                values[i] += c * v[i];
        }
    }
    for (std::size_t d = 0; d < order.size(); ++d)
        AddInterpolatedSeries(m_resultTimes.get(), m_resultValues.get(), count, seriesTimes[d],
                              m_seriesWork[d].data(), static_cast<int>(seriesCounts[d]));
    for (int i = 0; i < count; ++i)
        m_resultValues[i] += m_constant;
    return 1;
}

void CCompositeFormula::ResampleOneDevice(double start, double step, int count)
{
    // The terms of one device share its times: their sum, interpolated at each
    // result time, in one sweep that neither stores the sum nor passes over
    // the results again. The arithmetic is the general way's, to the bit: the
    // sum term by term, the walk and interpolation of AddInterpolatedSeries,
    // then 0 + that + the constant.
    const std::size_t terms = m_devices.size();
    std::size_t n = static_cast<std::size_t>(m_termCounts[0]);
    for (std::size_t k = 1; k < terms; ++k)
        n = std::min(n, static_cast<std::size_t>(m_termCounts[k]));
    const double* sourceTimes = m_termTimes[0];
    auto sum = [&](std::size_t i) {
        double value = m_coefficients[0] * m_termValues[0][i];
        for (std::size_t k = 1; k < terms; ++k)
            value += m_coefficients[k] * m_termValues[k][i];
        return value;
    };
    double* values = m_resultValues.get();
    double* times = m_resultTimes.get();
    int j = 0;
    if (n >= 2) {
        std::size_t i = 0;
        // Both indexes just move forward, since the result times rise: a time inside the interval
        // is answered, otherwise the next interval is tried. With sums 10 at time 1 and 20 at time
        // 2, a time of 1.5 gives 10 + 10 * 0.5 / 1 = 15, before the constant.
        while (j < count) {
            const double t = start + step * j;
            const double t0 = sourceTimes[i];
            const double t1 = sourceTimes[i + 1];
            if (t0 <= t && t <= t1) {
                const double span = t1 - t0;
                const double low = sum(i);
                // Adding to 0 rather than assigning keeps the bit match: 0 + -0.0 is 0.0, where an
                // assignment would keep -0.0.
                double value = 0;
                // Two samples of one time: the target sits on them, no slope to follow.
                if (span > 0)
                    value += low + (sum(i + 1) - low) * (t - t0) / span;
                else
                    value += low;
                value += m_constant;
                times[j] = t;
                values[j] = value;
                ++j;
            } else {
                if (i + 2 >= n)
                    break;
                ++i;
            }
        }
    }
    // Result times past the last shared sample, or all of them when there are fewer than two
    // samples, get the constant alone.
    for (; j < count; ++j) {
        double value = 0;
        value += m_constant;
        times[j] = start + step * j;
        values[j] = value;
    }
}
