/*
 * Draws a column of marks down a slot: a symbol and a label at the page y of a sample, and for
 * text records a line across the slot as well. Draw works out the time window, picks the value
 * path or the text path by m_dataType and finishes with the legend entry. Both paths ask Skipped
 * for a mark's y and whether to leave it out, handing it the y of the last mark drawn, and build
 * labels with TimeText or FormatNumber.
 */
#include "MagMarkers.h"

#include "MagPage.h"
#include "MagSlot.h"
#include "platform/DataFileIndex.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

int Digits(int digits) { return std::clamp(digits, 0, 17); }

// Whole degrees of a magnitude, kept in int range for absurd values.
int WholeDegrees(double magnitude)
{
    return static_cast<int>(std::clamp(std::trunc(magnitude), 0.0, 2147483647.0));
}

} // namespace

CMagMarkers::CMagMarkers() = default;

// The base and trace state come over through CopyFrom and CopyTraceFields, this class's own
// settings one by one, so a setting added to the class must be added here too or clones fall back
// to its default.
CBaseGraph* CMagMarkers::Clone() const
{
    auto* m = new CMagMarkers;
    m->CopyFrom(*this);
    m->CopyTraceFields(*this);
    m->m_symbol = m_symbol;
    m->m_position = m_position;
    m->m_symbolSize = m_symbolSize;
    m->m_textWidth = m_textWidth;
    m->m_textHeight = m_textHeight;
    m->m_minSeparation = m_minSeparation;
    m->m_digits = m_digits;
    m->m_format = m_format;
    m->m_printTime = m_printTime;
    m->m_printAll = m_printAll;
    return m;
}

int CMagMarkers::GetColors(int* r, int* g, int* b, int* lineStyle, int* symbol) const
{
    // The base call comes first because it may fill in a symbol of its own, which the marker's
    // symbol then replaces.
    CMagTrace::GetColors(r, g, b, lineStyle, symbol);
    if (symbol)
        *symbol = m_symbol;
    return 1;
}

// Works on the magnitude and prints the minus on its own, so -0.5 reads -0:30.0' although its
// whole degrees are 0. With one digit, -12.5 gives degrees -12, minutes 30 and the text -12:30.0'.
void CMagMarkers::FormatDegMin(double value, int* degrees, double* minutes, std::string* text, int digits)
{
    const double a = std::fabs(value);
    const int d = WholeDegrees(a);
    const double m = (a - d) * 60;
    if (degrees)
        *degrees = value < 0 ? -d : d;
    if (minutes)
        *minutes = m;
    if (text) {
        char buffer[400];
        std::snprintf(buffer, sizeof buffer, "%s%d:%.*f'", value < 0 ? "-" : "", d, Digits(digits), m);
        *text = buffer;
    }
}

// As FormatDegMin, with the minutes cut to a whole number and the rest turned into seconds:
// 12.3456 leaves 0.3456 degrees, which is 20.736 minutes, so 20 minutes and 44.16 seconds.
void CMagMarkers::FormatDegMinSec(double value, int* degrees, int* minutes, double* seconds, std::string* text,
                                  int digits)
{
    const double a = std::fabs(value);
    const int d = WholeDegrees(a);
    const int m = static_cast<int>(std::trunc((a - d) * 60));
    const double s = (a - d - m / 60.0) * 3600;
    if (degrees)
        *degrees = value < 0 ? -d : d;
    if (minutes)
        *minutes = m;
    if (seconds)
        *seconds = s;
    if (text) {
        char buffer[400];
        std::snprintf(buffer, sizeof buffer, "%s%d:%d:%.*f\"", value < 0 ? "-" : "", d, m, Digits(digits), s);
        *text = buffer;
    }
}

// The degree formats append m_units here when asked; the decimal format leaves through
// FormatValue, which is handed the units itself.
std::string CMagMarkers::FormatNumber(double value, bool withUnits) const
{
    std::string text;
    if (m_format == FORMAT_DEG_MIN)
        FormatDegMin(value, nullptr, nullptr, &text, m_digits);
    else if (m_format == FORMAT_DEG_MIN_SEC)
        FormatDegMinSec(value, nullptr, nullptr, nullptr, &text, m_digits);
    else
        return FormatValue(value, m_digits, m_units);
    return withUnits ? text + m_units : text;
}

std::string CMagMarkers::TimeText(double seconds)
{
    char time[32] = {}, date[32] = {};
    FormatTimeDate(seconds, time, date);
    return time;
}

// The distance is measured from the last mark drawn, not the last sample. With a separation of 20
// and a mark at 100, samples at 110 and 115 are dropped and one at 120 is drawn. Sample 0 has no
// predecessor and is exempt, and m_printAll lifts the rule but not the window test.
bool CMagMarkers::Skipped(int index, double time, double lastY, double* y) const
{
    int outside = 0;
    *y = TimeToY(time, &outside);
    return outside || (index > 0 && !m_printAll && *y - lastY < m_minSeparation);
}

void CMagMarkers::Draw()
{
    CMagPage* page = Page();
    if (!page || ComputeTimeWindow() < 0)
        return;
    // A window without length places no mark.
    if (std::isfinite(m_secondsPerMm) && m_secondsPerMm != 0) {
        if (m_dataType == 1)
            DrawTextMarks();
        else
            DrawValueMarks();
    }
    // Reached even when no mark could be placed, so the graph still takes its legend cell.
    DrawLegend();
}

void CMagMarkers::DrawValueMarks()
{
    CMagPage* page = Page();
    const double* values = NumericValues();
    if (!page || !values)
        return;
    // With the slot's left edge at 50, a position of 10 and a symbol size of 4, the symbol is
    // centred on 60 and a label 18 wide runs from 64 to 82.
    const double X = m_slot->left + m_position;
    const double tx0 = X + m_symbolSize / 2 + 2, tx1 = tx0 + m_textWidth;
    // Samples are left out with continue, not return, so the clip opened here is closed by EndClip
    // below.
    m_slot->BeginClip();
    page->SelectPen(0, page->lineWidth, m_colour[0], m_colour[1], m_colour[2]);
    double lastY = 0;
    for (int i = 0; i < m_count; ++i) {
        double y;
        if (Skipped(i, m_times[i], lastY, &y))
            continue;
        const std::string text = m_printTime ? TimeText(m_times[i]) : FormatNumber(values[i], true);
        page->DrawStrokeText(text.c_str(), tx0, y - m_textHeight / 2, tx1, y + m_textHeight / 2, 0, -1, 1, 0);
        page->DrawMarker(X, y, m_symbolSize, m_symbol);
        lastY = y;
    }
    m_slot->EndClip();
}

void CMagMarkers::DrawTextMarks()
{
    CMagPage* page = Page();
    if (!page || !m_values || !m_times || m_count <= 0 || m_sampleSize < 1)
        return;
    const auto* records = static_cast<const unsigned char*>(m_values);
    const std::size_t size = static_cast<std::size_t>(m_sampleSize);
    const double x0 = m_slot->left, x1 = m_slot->right, X = x0 + m_position;
    const double tx0 = X + m_symbolSize / 2 + 2, tx1 = tx0 + m_textWidth;
    m_slot->BeginClip();
    page->SelectPen(0, page->lineWidth, m_colour[0], m_colour[1], m_colour[2]);
    double lastY = 0;
    for (int i = 0; i < m_count; ++i) {
        const unsigned char* record = records + static_cast<std::size_t>(i) * size;
        // Everything is read inside the record: a name without its zero, or a
        // count or numbers past the end, make the record unreadable.
        const void* zero = std::memchr(record, 0, size);
        if (!zero)
            continue;
        const std::size_t nameLength = static_cast<const unsigned char*>(zero) - record;
        // Name, its zero, a four-byte count and two doubles: a four-letter name needs 25 bytes, so
        // a 24-byte record is passed over.
        if (nameLength + 1 + 4 + 16 > size)
            continue;
        std::int32_t n;
        // The count and the numbers follow a name of varying length and may lie unaligned, hence
        // memcpy instead of a cast pointer.
        std::memcpy(&n, record + nameLength + 1, 4);
        if (n != 2)
            continue;
        double numbers[2];
        std::memcpy(numbers, record + nameLength + 5, 16);
        const std::string name(reinterpret_cast<const char*>(record), std::min<std::size_t>(nameLength, 99));
        double y;
        if (Skipped(i, m_times[i], lastY, &y))
            continue;
        // Marks may stand closer than their labels are tall when m_printAll is set or the
        // separation is small. With a text height of 2, a mark 3 below the last one gets its line
        // and symbol but no label.
        if (std::fabs(lastY - y) > 2 * m_textHeight) {
            page->DrawStrokeText(name.c_str(), tx0, y - m_textHeight, tx1, y, 0, -1, 1, 0);
            const std::string text = m_printTime ? TimeText(m_times[i])
                                                 : FormatNumber(numbers[0], false) + " " + FormatNumber(numbers[1], false);
            // The name sits above the mark's y; this smaller second row starts half a unit below
            // it, leaving room for the line.
            page->DrawStrokeText(text.c_str(), tx0, y + 0.5, tx1, y + 0.5 + 0.8 * m_textHeight, 0, -1, 1, 0);
        }
        page->Line(x0, y, x1, y);
        page->DrawMarker(X, y, m_symbolSize, m_symbol);
        lastY = y;
    }
    m_slot->EndClip();
}

void CMagMarkers::DrawLegend()
{
    CMagPage* page = Page();
    if (!page)
        return;
    // The counter is shared by the page's graphs and gives each legend entry its own cell, so it
    // must advance once per entry.
    const int c = page->legendCounter++;
    double x, y, w, h;
    if (!page->GetLegendCell(c, &x, &y, &w, &h))
        return;
    // A symbol too large for the cell is shrunk: in a cell 6 high a size of 4 exceeds half the
    // height and becomes 2.4.
    const double s = h / 2 < m_symbolSize ? 0.4 * h : m_symbolSize;
    page->DrawMarker(x + h / 2, y + h / 2, s, m_symbol);
    page->DrawStrokeText(m_name, x + h, y, x + w, y + h / 2, 1, 1, 0.8, 0);
    char text[400] = "all";
    // The separation is a length on paper, shown as the time it spans: 20 at 3 seconds per mm
    // reads "sep: 60s".
    if (!m_printAll)
        std::snprintf(text, sizeof text, "sep: %.0lfs", m_minSeparation * m_secondsPerMm);
    page->DrawStrokeText(text, x + h, y + h / 2, x + w, y + h, 1, 1, 0.8, 0);
}
