/*
 * Turns samples into the points of one curve in a slot and draws them. A value comes from one
 * channel or from a linear formula of several, Place maps it to a pixel across the slot, and the
 * result is either one live line or part of a longer history stroke. InitPosition must run first,
 * since both ways of drawing continue from the position and value window it leaves; a history
 * redraw must end with FlushHistory. Live and history drawing keep separate windows but share the
 * pen and the value code, and they hold the slot's draw mutex. Live values also feed a detector of
 * maxima and minima that asks the view to set flags.
 */
#include "Trace.h"

#include "display/ChartContext.h"
#include "display/ChartViewBase.h"
#include "display/Slot.h"
#include "display/SlotWnd.h"
#include "devices/Device.h"
#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "output/chartprinter/PrintSlotDesc.h"
#include "platform/Archive.h"
#include "platform/NumberText.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

// The 1 is the class schema. The layout of the fields follows the version number that Serialize
// writes itself.
IMPLEMENT_SERIAL(CTrace, CObject, 1)

namespace {

// Far outside any image, but well inside int and the rasteriser's range.
constexpr double POSITION_LIMIT = 1e6;

// The clamp must come before the cast, because converting a double outside the range of int is
// undefined. NaN would pass through the clamp, so Place rejects non-finite values first.
int ToPosition(double x)
{
    return static_cast<int>(std::clamp(x, -POSITION_LIMIT, POSITION_LIMIT));
}

// Keeps at most size - 1 characters and always terminates the field, so a 40-byte field holds 39.
// The size must be at least 1, or size - 1 wraps round. Bytes after the terminator stay as they
// were.
void CopyCut(char* field, std::size_t size, const std::string& text)
{
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

} // namespace

namespace {
// One colour and one ratio for the whole process, starting as black and 1.0; Serialize does not
// store them.
COLORREF g_lastTraceColor = 0;
double g_lastTraceRatio = 1.0;
} // namespace

COLORREF GetLastTraceColor() { return g_lastTraceColor; }
void SetLastTraceColor(COLORREF colour) { g_lastTraceColor = colour; }
double GetLastTraceRatio() { return g_lastTraceRatio; }
void SetLastTraceRatio(double ratio) { g_lastTraceRatio = ratio; }

// Chooses the format by size: 250000 gives 2.500E+05, 12.5 gives 12.500 and 0.05 gives 0.0500000.
// Zero takes the exponent form, as it is below 1e-6.
const char* RangeNumberFormat(double x)
{
    if (x > 100000)
        return "%.3E";
    if (x >= 1)
        return "%.3f";
    if (x < 1e-6)
        return "%.7E";
    return "%.7f";
}

std::string FormatRangeNumber(double x)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, RangeNumberFormat(x), x);
    return buf;
}

// Returns the number of channel terms, 0 for a plain constant, or -1 for blank text, unequal
// bracket counts or a constant that cannot be read. For "2*[3]-[1]+5" the channels are {2, 0}, the
// coefficients {2, -1} and the constant 5, and it returns 2. On -1 the constant is left untouched,
// while both lists have been emptied.
int ParseChannelFormula(const std::string& text, std::vector<int>& channels, std::vector<double>& coefficients,
                        double& constant)
{
    channels.clear();
    coefficients.clear();
    if (text.find_first_not_of(" \t") == std::string::npos)
        return -1;
    if (std::count(text.begin(), text.end(), '[') != std::count(text.begin(), text.end(), ']'))
        return -1;

    const std::size_t lastClose = text.rfind(']');
    if (lastClose == std::string::npos) {
        double value = 0;
        if (!ParseRealPrefix(text, value))
            return -1;
        constant = value;
        return 0;
    }

    // The text after the last bracket is the constant term; when it is missing or does not start
    // with a number, the constant is 0.
    double tail = 0;
    if (lastClose + 1 < text.size() && !ParseRealPrefix(text.substr(lastClose + 1), tail))
        tail = 0;
    constant = tail;

    std::size_t previousClose = std::string::npos;
    for (std::size_t open = text.find('['); open != std::string::npos; open = text.find('[', open + 1)) {
        int number = 0;
        CTextScanner scan(text.substr(open + 1));
        if (!scan.Int(number))
            break;
        // A coefficient is the text between the previous closing bracket and this opening one.
        // Spaces are dropped so that a sign set apart from its number, as in "- 2*[1]", still
        // belongs to it.
        const std::size_t from = previousClose == std::string::npos ? 0 : previousClose + 1;
        std::string coefficientText;
        for (std::size_t i = from; i < open && coefficientText.size() < 99; ++i)
            if (text[i] != ' ')
                coefficientText += text[i];
        double coefficient = 0;
        // No number before the bracket means a factor of one, with its sign taken from the text:
        // "-[1]" gives -1 and "+[1]" gives 1.
        if (!ParseRealPrefix(coefficientText, coefficient))
            coefficient = coefficientText.find('-') != std::string::npos ? -1.0 : 1.0;
        // Formulas count channels from 1, the sample's value array from 0.
        channels.push_back(number - 1);
        coefficients.push_back(coefficient);
        previousClose = text.find(']', open);
        if (previousClose == std::string::npos)
            break;
    }
    return static_cast<int>(channels.size());
}

// --- detector

void PeakDetector::Setup(double dataStep, double timeStep)
{
    m_direction = 0;
    m_dataStep = dataStep;
    m_timeStep = timeStep;
    m_started = 0;
    // The time step is in seconds and sample times are in milliseconds, so the slope is in data
    // units per millisecond: steps of 5 and 10 give 5 / 10000 = 0.0005. A zero time step sets no
    // steepness limit.
    m_slope = timeStep == 0 ? 0 : dataStep / (timeStep * 1000.0);
}

// Follows the curve outward and reports an extreme once the value has come back from it by more
// than the data step. Direction 1 seeks a maximum, 0 a minimum. With steps 5 and 10 and factor 1,
// feeding 100 at 0 ms, 90 at 1000 and 97 at 3000 returns 1 on the third call, with the minimum 90
// at 1000: 7 exceeds 5, and 7 / 2000 exceeds 0.0005.
int PeakDetector::Feed(double value, double timeMs, double factor, double& extremeTime, double& extremeValue)
{
    if (!m_started) {
        m_started = 1;
        m_extremeValue = value;
        m_extremeTime = timeMs;
        m_direction = 0;
        return -1;
    }
    const double d = (timeMs - m_extremeTime) * factor;
    // Samples that do not advance in time are ignored, which also keeps the division by d below
    // away from zero.
    if (d <= 0)
        return -1;
    // How far the value has come back from the extreme being followed.
    const double back = m_direction == 1 ? m_extremeValue - value : value - m_extremeValue;
    if (back < 0) { // further out: a new extreme
        m_extremeValue = value;
        m_extremeTime = timeMs;
        return -1;
    }
    if (back <= m_dataStep)
        return -1;
    // A maximum (0) or a minimum (1) when steep enough; the direction turns either way.
    const int result = back / d > m_slope ? (m_direction == 1 ? 0 : 1) : -1;
    // The search turns round and restarts at this sample even when the return was too slow to
    // report. The two output arguments are written then as well, so a caller must go by the
    // result.
    m_direction = 1 - m_direction;
    extremeTime = m_extremeTime;
    extremeValue = m_extremeValue;
    m_extremeValue = value;
    m_extremeTime = timeMs;
    return result;
}

// --- trace

CTrace::CTrace()
{
    m_detector.Setup(5.0, 10.0);
    CreatePen();
}

CTrace::~CTrace()
{
    DetachFromSlot();
}

// The lock keeps the trace from being removed while a draw that holds the same mutex is using it.
// Does nothing for a trace without a slot.
void CTrace::DetachFromSlot()
{
    CSlot* slot = m_slot;
    if (!slot)
        return;
    std::lock_guard lock(slot->GetDrawMutex());
    slot->RemoveTrace(this);
    m_slot = nullptr;
    m_termChannels.clear();
    m_termCoefficients.clear();
}

void CTrace::SetColor(COLORREF colour)
{
    m_colour = colour;
    CreatePen();
}

// The pen caches the colour and the slot's pen width (1 without a slot), so it must be made again
// when either changes. The flat cap keeps line ends from reaching past their end points.
void CTrace::CreatePen()
{
    const int width = m_slot ? m_slot->GetTracePenWidth() : 1;
    m_pen = QPen(ToQColor(m_colour), width);
    m_pen.setCapStyle(Qt::FlatCap);
}

void CTrace::SetFormula(const std::string& formula)
{
    m_formula = formula;
    // -1 marks the formula as not yet parsed; the next ComputeValue parses it.
    m_termCount = -1;
}

void CTrace::SetDetection(int on, int onlyWhenLogging, const std::string& prefix, double dataStep, double timeStep,
                          int markKind)
{
    m_detectionOn = on;
    m_flagOnlyWhenLogging = onlyWhenLogging;
    m_labelPrefix = prefix;
    m_dataStep = dataStep;
    m_timeStep = timeStep;
    m_markKind = markKind;
    // Setup also forgets the extreme being followed, so detection starts afresh with the next live
    // sample.
    m_detector.Setup(dataStep, timeStep);
}

int CTrace::GetDeviceChannelCount() const
{
    if (!m_slot || !m_slot->GetOwner() || !m_slot->GetOwner()->GetRing())
        return 0;
    return m_slot->GetOwner()->GetRing()->GetValuesPerSample();
}

int CTrace::GetValidChannel() const
{
    // Gives -1 without a ring too, since the channel count is then 0; the stored channel number
    // itself is kept.
    return m_channel >= 0 && m_channel < GetDeviceChannelCount() ? m_channel : -1;
}

std::string CTrace::GetLabel() const
{
    char buf[512];
    const std::string ratio = FormatRangeNumber(m_ratio);
    if (m_singleChannel)
        std::snprintf(buf, sizeof buf, "Channel %d , Hrz Ratio: %s", m_channel + 1, ratio.c_str());
    else
        std::snprintf(buf, sizeof buf, "Combination %s , Hrz Ratio: %s", m_formula.c_str(), ratio.c_str());
    return buf;
}

// False means the sample has no value for this trace, and callers then draw nothing for it. With
// "2*[3]-[1]+5", a third value of 10 and a first of 3 give 5 + 20 - 3 = 22.
bool CTrace::ComputeValue(const SampleRecord& sample, double& value)
{
    if (!sample.values)
        return false;
    if (m_singleChannel) {
        if (m_channel < 0 || m_channel >= sample.count)
            return false;
        value = sample.values[m_channel];
        return true;
    }
    if (m_termCount == -1)
        m_termCount = ParseChannelFormula(m_formula, m_termChannels, m_termCoefficients, m_constant);
    double sum = m_constant;
    if (m_termCount > 0) {
        for (int i = 0; i < m_termCount; ++i) {
            const int ch = m_termChannels[i];
            // Channel numbers are checked against the device only when typed.
            if (ch < 0 || ch >= sample.count)
                return false;
            sum += m_termCoefficients[i] * sample.values[ch];
        }
    }
    value = sum;
    return true;
}

// Maps a value to a pixel between 0 and the slot's extent and moves the window low..high by whole
// widths when the value leaves it. With extent 200 and window 0..10, the value 23 gives pixel 460,
// so position 60, window 20..30 and wrapped 1; -3 gives -60, so position 140, window -10..0 and
// wrapped -1. Returns false when no position can be computed.
bool CTrace::Place(double value, double& low, double& high, int& position, int& wrapped) const
{
    wrapped = 0;
    const int extent = m_slot->GetDataExtent();
    const double width = m_slot->GetDataRange() * m_ratio;
    const bool fixed = m_slot->IsFixedRange();
    const double a = m_slot->GetLimitA();
    const double b = m_slot->GetLimitB();
    if (fixed) {
        // With fixed limits the window is centred between them and scaled by the ratio. Here low
        // is the value at position 0, on the side of limit b, so it is the larger end when a < b.
        const double c = (a + b) / 2;
        const double h = std::fabs(b - a) * m_ratio / 2;
        low = a > b ? c - h : c + h;
        high = a > b ? c + h : c - h;
    }
    if (extent <= 0 || width == 0 || !std::isfinite(width))
        return false;
    const double x = (value - low) / width * extent;
    if (!std::isfinite(x))
        return false;
    int p = ToPosition(x);
    if (fixed) {
        // When a < b, low is the upper end and p is negative inside the window, hence the sign
        // change. Fixed limits do not wrap, so a value outside them gives a position outside the
        // slot.
        position = a < b ? -p : p;
        return true;
    }
    const int q = p / extent;
    const int r = p % extent;
    if (p < 0) {
        // The remainder of a negative p is zero or negative, so the position is counted back from
        // the far edge. An exact -200 with extent 200 gives position 200 and a window two widths
        // down, which has the value at its upper end.
        position = extent - std::abs(r);
        low += (q - 1) * width;
        high += (q - 1) * width;
        wrapped = -1;
    } else if (p < extent) {
        position = p;
    } else {
        position = r;
        low += q * width;
        high += q * width;
        wrapped = 1;
    }
    return true;
}

QPoint CTrace::Point(int timePos, int dataPos) const
{
    // In the vertical layout time runs along x, and the data axis is flipped because y grows
    // downward on the screen.
    if (m_slot->IsVerticalLayout())
        return {timePos, m_slot->GetDataExtent() - dataPos};
    return {dataPos, timePos};
}

// Sets the starting point for live and history drawing from one sample, without drawing. Returns 0
// when the trace is inactive or has no slot, or when the sample has no usable value.
int CTrace::InitPosition(const SampleRecord* sample)
{
    if (!m_active || !m_slot || !sample)
        return 0;
    std::lock_guard lock(m_slot->GetDrawMutex());
    double value = 0;
    if (!ComputeValue(*sample, value))
        return 0;
    m_currentValue = value;
    m_historyPath.clear();
    m_run.open = false;
    // A requested recentring is done once: a value of 50 with a width of 10 gives the window
    // 45..55 and the middle position. With fixed limits the request stays pending.
    if (m_recentre && !m_slot->IsFixedRange()) {
        const double width = m_slot->GetDataRange() * m_ratio;
        m_low = value - width / 2;
        m_high = value + width / 2;
        m_position = m_newPosition = m_historyPosition = m_slot->GetDataExtent() / 2;
        m_recentre = 0;
    } else {
        int position = 0;
        int wrapped = 0;
        if (!Place(value, m_low, m_high, position, wrapped))
            return 0;
        m_position = m_historyPosition = position;
    }
    m_lastValue = value;
    // History drawing gets its own copy of the window, so wraps met while redrawing old samples do
    // not move the live one.
    m_historyLow = m_low;
    m_historyHigh = m_high;
    return 1;
}

// Adds one sample to the stroke; most of the drawing is put off until FlushHistory. Only the first
// segment uses fromT, as later ones continue from the last point. A sample without a value adds
// nothing, so the next point is joined straight across the gap.
int CTrace::DrawHistorySegment(QPainter* dc, const SampleRecord* sample, int fromT, int toT)
{
    if (!m_active || !m_slot || !sample)
        return 0;
    std::lock_guard lock(m_slot->GetDrawMutex());
    double value = 0;
    int position = 0;
    int wrapped = 0;
    const int step = Step(dc, *sample, false, m_historyLow, m_historyHigh, value, position, wrapped);
    if (step != STEP_PLACED)
        return step;
    if (m_historyPath.empty() && !m_run.open)
        AddHistoryPoint(Point(fromT, m_historyPosition));
    if (wrapped == 0) {
        AddHistoryPoint(Point(toT, position));
    } else {
        // On a wrap the stroke runs to the edge it leaves by and is drawn. The path is then
        // cleared, because FlushHistory keeps the last point and the stroke would otherwise cross
        // the whole slot to the opposite edge.
        const int extent = m_slot->GetDataExtent();
        AddHistoryPoint(Point(toT, wrapped > 0 ? extent : 0));
        FlushHistory(dc);
        m_historyPath.clear();
        AddHistoryPoint(Point(toT, wrapped > 0 ? 0 : extent));
        AddHistoryPoint(Point(toT, position));
    }
    m_historyPosition = position;
    // Bounds the memory and the length of a single polyline during a long redraw.
    if (m_historyPath.size() >= 4096)
        FlushHistory(dc);
    return 1;
}

// Many samples share a time-axis pixel. The path through them covers the
// pixels between their lowest and highest point, so the first, lowest,
// highest and last of them draw the same.
void CTrace::AddHistoryPoint(QPoint p)
{
    const bool vertical = m_slot->IsVerticalLayout();
    const int key = vertical ? p.x() : p.y();
    const int other = vertical ? p.y() : p.x();
    if (m_run.open && key == m_run.key) {
        m_run.low = std::min(m_run.low, other);
        m_run.high = std::max(m_run.high, other);
        m_run.last = other;
        return;
    }
    CloseRun();
    m_run = {true, key, other, other, other, other};
}

void CTrace::CloseRun()
{
    if (!m_run.open)
        return;
    const bool vertical = m_slot && m_slot->IsVerticalLayout();
    auto add = [&](int other) {
        const QPoint p = vertical ? QPoint(m_run.key, other) : QPoint(other, m_run.key);
        if (m_historyPath.empty() || m_historyPath.back() != p)
            m_historyPath.push_back(p);
    };
    // Positions 10, 40, 5, 20 on one time pixel become 10, 5, 40, 20. Entering by the first and
    // leaving by the last keeps the joins to the neighbouring pixels; repeated points are dropped,
    // so a single sample adds one point.
    add(m_run.first);
    add(m_run.low);
    add(m_run.high);
    add(m_run.last);
    m_run.open = false;
}

void CTrace::FlushHistory(QPainter* dc)
{
    // The newest time pixel is still held in the open run, so it must be closed or the end of the
    // stroke would be missing.
    CloseRun();
    if (dc && m_historyPath.size() >= 2) {
        dc->setPen(m_pen);
        dc->drawPolyline(m_historyPath.data(), static_cast<int>(m_historyPath.size()));
    }
    // The next stroke starts where this one ended.
    if (!m_historyPath.empty()) {
        const QPoint last = m_historyPath.back();
        m_historyPath.clear();
        m_historyPath.push_back(last);
    }
}

// Runs for live samples only. The detector is fed even when there is no view, so it keeps
// following the curve and just the flag is lost. While detection is off, or waits for logging, it
// is not fed at all.
void CTrace::DetectExtremes(double value, double timeMs)
{
    if (!m_detectionOn || (m_flagOnlyWhenLogging && !IsSurveyLogging()))
        return;
    const double factor = IsPlaybackMode() ? GetChartContext().GetPlaybackSpeedFactor() : 1.0;
    double extremeTime = 0;
    double extremeValue = 0;
    const int found = m_detector.Feed(value, timeMs, factor, extremeTime, extremeValue);
    CChartViewBase* view = m_slot->GetOwner() ? m_slot->GetOwner()->GetView() : nullptr;
    if (found >= 0 && view) {
        view->SetFlagTime(extremeTime);
        view->SetFlagLabel(m_labelPrefix + (found == 0 ? "_max_" : "_min_"));
        view->PostCommand(m_markKind == 1 ? ID_CHART_FISH_FLAG : ID_CHART_GPS_FLAG);
    }
}

// The part shared by live and history drawing; the caller holds the draw mutex and passes the
// window to use. STEP_PLACED means the caller still has to draw, while other results are final and
// are returned as they are. A slot that shows digits only needs no painter.
int CTrace::Step(QPainter* dc, const SampleRecord& sample, bool live, double& low, double& high, double& value,
                 int& position, int& wrapped)
{
    if (!ComputeValue(sample, value))
        return 0;
    if (live) {
        m_currentValue = value;
        DetectExtremes(value, sample.time);
    }
    if (m_slot->IsDigitalOnly()) {
        m_lastValue = value; // the slot draws the read-out once all its traces have stepped
        return 1;
    }
    if (!dc || !Place(value, low, high, position, wrapped))
        return 0;
    return STEP_PLACED;
}

// Draws from the previous position to the new one, between the slot's last and new time positions,
// which must be set before the call.
int CTrace::DrawSample(QPainter* dc, const SampleRecord* sample)
{
    if (!m_active || !m_slot || !sample)
        return 0;
    std::lock_guard lock(m_slot->GetDrawMutex());
    double value = 0;
    int position = 0;
    int wrapped = 0;
    const int step = Step(dc, *sample, true, m_low, m_high, value, position, wrapped);
    if (step != STEP_PLACED)
        return step;
    const int t0 = m_slot->GetLastTimePos();
    const int t1 = m_slot->GetNewTimePos();
    const int extent = m_slot->GetDataExtent();
    dc->setPen(m_pen);
    if (wrapped == 0) {
        dc->drawLine(Point(t0, m_position), Point(t1, position));
    } else {
        // With extent 200, going from position 190 up into the next window at 60 draws 190 to 200,
        // then 0 to 60. A jump over several windows is drawn as a single wrap too.
        const int leave = wrapped > 0 ? extent : 0;
        const int enter = wrapped > 0 ? 0 : extent;
        dc->drawLine(Point(t0, m_position), Point(t1, leave));
        dc->drawLine(Point(t1, enter), Point(t1, position));
    }
    m_position = m_newPosition = position;
    m_lastValue = value;
    return 1;
}

// Fields are read in the order they were written, each group only if the record's version has it;
// otherwise the members keep their present values. A new field therefore goes at the end with a
// higher version.
void CTrace::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << VERSION << m_channel << static_cast<int>(m_colour) << m_index << m_ratio << m_name << m_formula
           << m_singleChannel << m_detectionOn << m_labelPrefix << m_dataStep << m_timeStep << m_markKind
           << m_units << m_flagOnlyWhenLogging;
        return;
    }
    const int version = LoadRecordVersion(ar, 1, VERSION);
    int colour = 0;
    ar >> m_channel >> colour >> m_index >> m_ratio >> m_name;
    m_colour = static_cast<COLORREF>(colour);
    if (version >= 2)
        ar >> m_formula >> m_singleChannel;
    if (version >= 3)
        ar >> m_detectionOn >> m_labelPrefix >> m_dataStep >> m_timeStep >> m_markKind;
    if (version >= 4)
        ar >> m_units;
    if (version >= 5)
        ar >> m_flagOnlyWhenLogging;
    // The parsed formula, the detector and the pen are derived from the stored fields, so they are
    // renewed after loading.
    m_termCount = -1;
    m_active = 1;
    if (version >= 3)
        m_detector.Setup(m_dataStep, m_timeStep);
    CreatePen();
}

// Fills the description of this trace for the chart printer, or returns -1 without a record or a
// device. Text fields are cut to 39 characters.
int CTrace::FillPrintTrace(PrintTraceDesc* record) const
{
    CSlotWnd* window = m_slot ? m_slot->GetOwner() : nullptr;
    CDevice* device = window ? window->GetDevice() : nullptr;
    if (!record || !device)
        return -1;
    const std::string alias = device->GetAlias();
    CopyCut(record->name, 40, m_name);
    CopyCut(record->units, 40, m_units);
    CopyCut(record->device, 40, alias);
    record->type = m_singleChannel ? 0 : 1;
    if (m_singleChannel) {
        std::string channel;
        device->GetChannelName(m_channel, channel);
        CopyCut(record->channel, 40, channel);
        record->formula[0] = '\0';
        if (m_name.empty()) {
            // The ratio is truncated for the default name: channel "mag" with ratio 2.5 becomes
            // "mag2", and with 1.7 it stays "mag".
            const int ratio = static_cast<int>(m_ratio);
            CopyCut(record->name, 40, ratio == 1 ? channel : channel + std::to_string(ratio));
        }
    } else {
        record->channel[0] = '\0';
        std::string rewritten;
        std::vector<std::string> named;
        // Replaces channel numbers by device and channel names: with alias "A" and channel 2 named
        // "depth", "[2]*0.5" becomes "[A][depth]*0.5". Brackets without a number are copied
        // unchanged.
        for (std::size_t i = 0; i < m_formula.size(); ++i) {
            int number = 0;
            const std::size_t close = m_formula.find(']', i);
            if (m_formula[i] == '[' && close != std::string::npos && CTextScanner(m_formula.substr(i + 1)).Int(number)) {
                std::string channel;
                device->GetChannelName(number - 1, channel);
                named.push_back(channel);
                rewritten += "[" + alias + "][" + channel + "]";
                i = close;
            } else {
                rewritten += m_formula[i];
            }
        }
        // A formula of 40 characters or more is left out whole, since a cut one would read as a
        // different formula.
        if (rewritten.size() < 40)
            CopyCut(record->formula, sizeof record->formula, rewritten);
        else
            record->formula[0] = '\0';
        auto has = [&](const char* n) { return std::find(named.begin(), named.end(), n) != named.end(); };
        // These names replace the trace's own. A formula using both "alt" and "depth" is printed
        // as "tdepth".
        if (has("alt"))
            CopyCut(record->name, 40, has("depth") ? "tdepth" : "alt");
        else if (has("depth"))
            CopyCut(record->name, 40, "depth");
    }
    record->scaling = m_ratio;
    // A COLORREF holds red in its lowest byte: 0xFF8000 gives red 0, green 128 and blue 255.
    record->red = m_colour & 0xFF;
    record->green = (m_colour >> 8) & 0xFF;
    record->blue = (m_colour >> 16) & 0xFF;
    record->reserved = 0.2;
    return 0;
}
