/*
 * Runs a magnetometer that is set up by typing commands one character at a time between its output
 * lines, and turns those lines into samples. Channel names come from the setup dialogue or the
 * archive, and index tables built from them tell the parser which values are depths and fields.
 * SendCycleRate prepares the commands, then ParseString hands incoming lines to TypeStep, which
 * types the cycle rate first and the tuning second. This command state is guarded by m_lock, and
 * the first thread to work on a sequence owns it until it ends. The result, m_sequenceOk, decides
 * whether CheckQuality looks at the readings or just raises the alarm.
 */
#include "T76Mag.h"

#include "devices/Alarm.h"
#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "devices/links/Connection.h"
#include "devices/links/Serial.h"
#include "display/VoiceAlarm.h"
#include "interpolator/geodesy/Igrf.h"
#include "magnetometers/MagTuning.h"
#include "magnetometers/T76Menu.h"
#include "platform/Archive.h"
#include "platform/Trace.h"
#include "platform/Units.h"
#include "platform/ui/UiSeams.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

IMPLEMENT_SERIAL(CT76Mag, CMag, 1)

std::atomic<int> CT76Mag::s_lineCounter{0};
// Both counters are static, so devices of this class share them; TypeStep sets them to zero when a
// sequence begins.
std::atomic<int> CT76Mag::s_mismatchCounter{0};

namespace {

// Empty until a factory is installed; a command sequence then runs without a window.
T76MessageWindowFactory g_windowFactory;

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

void SetT76MessageWindowFactory(T76MessageWindowFactory factory)
{
    g_windowFactory = std::move(factory);
}

IT76MessageWindow* CreateT76MessageWindow()
{
    return g_windowFactory ? g_windowFactory(false) : nullptr;
}

// --- the listing

T76Layout::T76Layout()
{
    // Minus one marks an unused entry and ends the list, so readers of the tables can stop at it.
    std::fill(field, field + T76_TABLE, -1);
    std::fill(depth, depth + T76_TABLE, -1);
}

// Cuts from five characters before the last slash, where a date of the form 12/05/07 begins: "ab
// 12/05/07" has its last slash at index 8 and becomes "ab ". A line whose last slash is nearer to
// the start, or that has none, is returned whole.
std::string CutT76TimeStamp(const std::string& line)
{
    const std::size_t slash = line.rfind('/');
    if (slash != std::string::npos && slash >= 5)
        return line.substr(0, slash - 5);
    return line;
}

// Lists the positions of the depth and field names. With two sensors and the names field1,
// signal1, depth1, field2, signal2, depth2 the field table is 0, 3 and the depth table 2, 5, and
// "grad" is added as index 6. With one sensor the field table stays empty and no gradient is
// added.
void BuildT76Tables(T76Layout& layout)
{
    std::fill(layout.field, layout.field + T76_TABLE, -1);
    std::fill(layout.depth, layout.depth + T76_TABLE, -1);
    // The last entry stays the end mark.
    int nf = 0, nd = 0;
    bool hasGrad = false;
    for (std::size_t i = 0; i < layout.names.size(); ++i) {
        const std::string& name = layout.names[i];
        if (name == "grad")
            hasGrad = true;
        if (layout.sensors >= 2 && Contains(name, "field") && nf < T76_TABLE - 1)
            layout.field[nf++] = static_cast<int>(i);
        if (Contains(name, "depth") && nd < T76_TABLE - 1)
            layout.depth[nd++] = static_cast<int>(i);
    }
    // The gradient goes last because ParseString writes it into the last value of the sample.
    // Names that already hold it are left alone, so tables can be rebuilt from a finished list.
    if (layout.sensors >= 2 && !hasGrad)
        layout.names.push_back("grad");
}

// Each usable line gives a sensor number, a name and, after the colon, a position within that
// sensor. The channel index is the position less one plus the channels counted so far for lower
// sensors, so a sensor's lines must come after those of the sensors below it. If sensor 0 has
// three channels, position 2 of sensor 1 becomes 1 + 3 = index 4.
T76Layout LearnT76Channels(const std::vector<std::string>& lines, int next)
{
    T76Layout layout;
    // The argument is the highest sensor number counted from zero, so 1 means two sensors; a
    // negative value is taken as one sensor.
    layout.sensors = std::max(0, next) + 1;
    std::vector<std::string> names(T76_TABLE);
    int counts[T76_TABLE] = {};
    for (const std::string& stored : lines) {
        if (!Contains(stored, "display position"))
            continue;
        const std::string line = CutT76TimeStamp(stored);
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // Text without a number converts to 0, which the lower limit on positions rejects below.
        // Sensor 0 is valid, so a missing sensor number is recognised by the end pointer instead.
        const long p = std::strtol(line.c_str() + colon + 1, nullptr, 10);
        char* end = nullptr;
        const long s = std::strtol(line.c_str(), &end, 10);
        // Positions and sensor numbers come from the instrument: keep them inside the tables.
        if (p < 1 || p > T76_TABLE || s < 0 || s >= T76_TABLE || end == line.c_str())
            continue;
        const char* q = end;
        while (*q && std::isspace(static_cast<unsigned char>(*q)))
            ++q;
        const char* w = q;
        while (*w && !std::isspace(static_cast<unsigned char>(*w)))
            ++w;
        std::string name(q, w);
        if (name.empty())
            continue;
        // The one-based suffix is added only with several sensors; GetSensorChannels relies on it
        // to find "field1" or "depth2".
        if (next > 0)
            name += std::to_string(s + 1);
        long index = p - 1;
        for (long k = 0; k < s; ++k)
            index += counts[k];
        // Checked again because the channels of lower sensors can push a valid position past the
        // table.
        if (index >= T76_TABLE)
            continue;
        names[static_cast<std::size_t>(index)] = name;
        ++counts[s];
    }
    // The list ends at the first gap, so names after a missing position are dropped rather than
    // shifted to a wrong index.
    const auto firstEmpty = std::find_if(names.begin(), names.end(), [](const std::string& n) { return n.empty(); });
    names.erase(firstEmpty, names.end());
    layout.names = std::move(names);
    for (std::size_t i = 0; i < layout.names.size(); ++i)
        Trace("%d %s\n", static_cast<int>(i), layout.names[i].c_str());
    Trace("Total fields: %d\n", static_cast<int>(layout.names.size()));
    BuildT76Tables(layout);
    return layout;
}

// Converts a scale and bias to two integers and a sign flag: scale 0.02 and bias -1 give h = 2000,
// m = 50 and sign = 1. When it returns false the outputs are left untouched.
bool ComputeT76DepthCoefficients(double scale, double bias, int& h, int& m, int& sign)
{
    if (scale == 0 || !std::isfinite(scale) || !std::isfinite(bias))
        return false;
    // Checked as doubles: a huge or tiny scale would overflow the integers.
    const double hd = std::round(1e5 * std::fabs(scale));
    const double md = std::round(std::fabs(bias / scale));
    // Dividing by a tiny scale can give infinity, which this form of the test also rejects.
    if (!(hd <= 65535.0) || !(md <= 65535.0))
        return false;
    h = static_cast<int>(hd);
    m = static_cast<int>(md);
    sign = bias / scale <= 0 ? 1 : 0;
    return true;
}

// --- the device

CT76Mag::CT76Mag()
{
    m_name = "T64Mag";
    m_channelCount = 5;
    m_maxHardwareChannels = 5;
    m_signalLowLimit[0] = 10.0f;
    std::fill(m_fieldIndex, m_fieldIndex + T76_TABLE, -1);
    std::fill(m_depthIndex, m_depthIndex + T76_TABLE, -1);
    // Both this and the history allocation use m_channelCount, so the count has to be set first.
    DefaultNames();
    AllocSensorHistory(m_channelCount);
}

CT76Mag::CT76Mag(int portIndex, int baudIndex, double cycleSeconds, const std::string& alias, int depthForPosition)
    : CT76Mag()
{
    m_name = "T64";
    m_portIndex = portIndex;
    m_baudIndex = baudIndex;
    // Half a second matches the floor in SendCycleRate, which never sends less than five tenths.
    m_cycleTime = std::max(cycleSeconds, 0.5);
    m_alias = alias;
    m_useDepthForPosition = depthForPosition;
    m_configured = 1;
}

CT76Mag::~CT76Mag()
{
    // A sequence may still have its window open here; it is closed under the lock that guards
    // m_window.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_window) {
        m_window->Close();
        m_window = nullptr;
    }
}

void CT76Mag::DefaultNames()
{
    m_channelNames.clear();
    for (int i = 1; i <= m_channelCount; ++i)
        m_channelNames.push_back("Channel" + std::to_string(i));
}

void CT76Mag::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        // The version goes ahead of the base class data so that reading can choose the fields to
        // expect. Reading must keep this same order.
        ar << RECORD_VERSION;
        CMag::Serialize(ar);
        ar << m_cycleTime << m_tuning << m_tuningSource << m_latitude << m_longitude << m_useDepthForPosition;
        ar << static_cast<int>(m_channelNames.size());
        for (const std::string& name : m_channelNames)
            ar << name;
        return;
    }
    int version = 0;
    ar >> version;
    if (version < 1 || version > RECORD_VERSION)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    CMag::Serialize(ar);
    ar >> m_cycleTime >> m_tuning >> m_tuningSource;
    // Fields that an older record lacks keep the values the object already had.
    if (version >= 2)
        ar >> m_latitude >> m_longitude;
    if (version >= 3)
        ar >> m_useDepthForPosition;
    if (version >= 4) {
        int n = 0;
        ar >> n;
        // Checked before the list is sized, so a damaged count is refused instead of being
        // allocated.
        if (n < 0 || n > T76_TABLE)
            AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
        m_channelNames.assign(static_cast<std::size_t>(n), std::string());
        for (std::string& name : m_channelNames)
            ar >> name;
        // The index tables are not stored but rebuilt from the names. The sensor count is the
        // number of names containing "field", and at least one.
        T76Layout layout;
        layout.names = m_channelNames;
        layout.sensors = 0;
        for (const std::string& name : m_channelNames)
            if (Contains(name, "field"))
                ++layout.sensors;
        layout.sensors = std::max(1, layout.sensors);
        BuildT76Tables(layout);
        m_sensorCount = layout.sensors;
        std::copy(layout.field, layout.field + T76_TABLE, m_fieldIndex);
        std::copy(layout.depth, layout.depth + T76_TABLE, m_depthIndex);
    } else {
        DefaultNames();
    }
    AllocSensorHistory(m_channelCount);
    // A configured device from the archive counts as already tuned; otherwise CheckQuality would
    // raise the failure alarm without any command having been sent.
    if (m_configured)
        m_sequenceOk = 1;
}

// Names, counts and tables are replaced together because the tables hold indices into the names.
void CT76Mag::ApplyLayout(const T76Layout& layout)
{
    m_channelNames = layout.names;
    m_channelCount = m_maxHardwareChannels = static_cast<int>(layout.names.size());
    m_sensorCount = layout.sensors;
    std::copy(layout.field, layout.field + T76_TABLE, m_fieldIndex);
    std::copy(layout.depth, layout.depth + T76_TABLE, m_depthIndex);
}

int CT76Mag::GetChannelName(int index, std::string& text)
{
    if (index < 0 || index >= static_cast<int>(m_channelNames.size()))
        return 0;
    text = m_channelNames[static_cast<std::size_t>(index)];
    return 1;
}

// Gives the number of channels that follow the sensor's field and the depth's offset among them,
// or -1 when there is no depth or it is not used for position. For field1, signal1, depth1, field2
// sensor 0 gets count 2 and offset 1. It returns 0 only for a sensor number out of range.
int CT76Mag::GetSensorChannels(int sensor, int& count, int& depthOffset) const
{
    if (sensor < 0 || sensor >= m_sensorCount)
        return 0;
    const int n = static_cast<int>(m_channelNames.size());
    auto indexOf = [&](const std::string& name) {
        for (int i = 0; i < n; ++i)
            if (m_channelNames[static_cast<std::size_t>(i)] == name)
                return i;
        return -1;
    };
    depthOffset = -1;
    if (m_sensorCount == 1) {
        // The field is taken to be the first channel, hence the one less here and in the offset:
        // depth at index 2 has offset 1.
        count = m_channelCount - 1;
        const int depth = indexOf("depth");
        // Without a depth channel there is no offset (not "index - 1").
        if (m_useDepthForPosition && depth >= 0)
            depthOffset = depth - 1;
        return 1;
    }
    count = 0;
    const int first = indexOf("field" + std::to_string(sensor + 1));
    // A sensor without a named field is still valid, but has no channels.
    if (first < 0)
        return 1;
    const std::string nextField = "field" + std::to_string(sensor + 2);
    const std::string depthName = "depth" + std::to_string(sensor + 1);
    // The last sensor has no following field name, so its run goes on to the end of the list.
    for (int i = first + 1; i < n && m_channelNames[static_cast<std::size_t>(i)] != nextField; ++i) {
        if (m_useDepthForPosition && m_channelNames[static_cast<std::size_t>(i)] == depthName)
            depthOffset = count;
        ++count;
    }
    return 1;
}

// --- commands

void CT76Mag::BuildTuningCommandLocked()
{
    // The caller holds m_lock. Source 1 sends a fixed command, source 3 first works out the tuning
    // from the position, and other sources use the stored tuning as it is.
    char text[100];
    if (m_tuningSource == 1) {
        std::snprintf(text, sizeof text, "TA\r");
        m_tuningCommand = text;
        return;
    }
    if (m_tuningSource == 3) {
        double lat = 0, lon = 0;
        // A zero latitude or longitude counts as no position; the last stored coordinates are then
        // used for the field model.
        if (GetGpsTuningPosition(lat, lon) && lat != 0 && lon != 0) {
            m_latitude = lat;
            m_longitude = lon;
            m_positionKnown = 1;
            Trace("POSITION %lf %lf\n", lat, lon);
        }
        double f = 0, inclination = 0, declination = 0;
        // When the model reports an error the previous tuning stays in force.
        if (IgrfField(2010.0, m_longitude, m_latitude, 0.0, f, inclination, declination) == 0) {
            Trace("IGRF tuning based on GPS %lf\n", f);
            m_tuning = static_cast<double>(static_cast<long long>(f + 0.5));
        }
    }
    // The command carries hundreds, cut and not rounded: a tuning of 48650 sends T486.
    std::snprintf(text, sizeof text, "T%d\r", static_cast<int>(m_tuning / 100));
    m_tuningCommand = text;
}

void CT76Mag::BuildTuningCommand()
{
    std::lock_guard<std::mutex> lock(m_lock);
    BuildTuningCommandLocked();
}

// Only prepares the commands; the characters go out later, as lines arrive in TypeStep. In a
// replay there is no instrument to command, so the sequence counts as done.
int CT76Mag::SendCycleRate()
{
    if (m_replayFromFile) {
        m_sequenceOk = 1;
        return 1;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_phase = 0;
    char text[100];
    // The rate is sent in tenths of a second, rounded, and at least 5: 1.2 seconds gives C12.
    std::snprintf(text, sizeof text, "C%d\r", std::max(5, static_cast<int>(m_cycleTime * 10 + 0.5)));
    m_command = text;
    m_typed = 0;
    BuildTuningCommandLocked();
    return 1;
}

std::string CT76Mag::GetCommand() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_command;
}

std::string CT76Mag::GetTuningCommand() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_tuningCommand;
}

int CT76Mag::GetPhase() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_phase;
}

void CT76Mag::TypeChar(char c)
{
    if (!m_link)
        return;
    if (auto* serial = dynamic_cast<CSerial*>(m_link))
        serial->WriteByte(static_cast<BYTE>(c));
    else
        m_link->Write(&c, 1);
}

void CT76Mag::Append(const std::string& line)
{
    if (m_window)
        m_window->AddText(line, 0);
}

// The caller holds m_lock. The empty command is what tells ParseString and OnNoData that nothing
// is pending, and clearing the owner lets another thread run the next sequence.
void CT76Mag::EndSequenceLocked(bool ok)
{
    m_command.clear();
    m_typed = 0;
    m_phase = 0;
    m_started = false;
    m_owner = std::thread::id();
    m_sequenceOk = ok ? 1 : 0;
    if (!ok)
        ShowAlarm();
    if (m_window) {
        m_window->Close();
        m_window = nullptr;
    }
}

// Takes one received line as one step. Phase 0 types the cycle rate command, phases 1 to 4 let
// four lines pass, and phase 5 types the tuning command. Both the typing and the echo check happen
// only on every third line.
void CT76Mag::TypeStep(const std::string& line)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const std::thread::id self = std::this_thread::get_id();
    // The first thread to arrive claims the sequence and lines from others are ignored, so the
    // counters and the echo check follow a single stream of lines.
    if (m_owner == std::thread::id())
        m_owner = self;
    else if (m_owner != self)
        return;
    if (m_command.empty())
        return;
    if (m_phase >= 1 && m_phase <= 4) {
        ++m_phase;
        Append(line);
        return;
    }
    if (m_phase == 0 && !m_started) {
        // Made again when typing starts, so that tuning by position uses the latest coordinates.
        BuildTuningCommandLocked();
        m_started = true;
        if (g_windowFactory)
            m_window = g_windowFactory(true);
        s_lineCounter = 0;
        s_mismatchCounter = 0;
    }
    if (++s_lineCounter % 3 != 0) {
        Append(line);
        return;
    }
    // A command with no characters left is closed with a carriage return.
    const char c = m_typed < static_cast<int>(m_command.size()) ? m_command[static_cast<std::size_t>(m_typed)] : '\r';
    // The line must begin with what has been typed so far: after C and 1 of C12 it must start with
    // "C1". The first character and the carriage return are sent without this comparison.
    if (c != '\r' && m_typed != 0 && line.compare(0, static_cast<std::size_t>(m_typed), m_command, 0,
                                                  static_cast<std::size_t>(m_typed)) != 0) {
        const int mismatches = ++s_mismatchCounter;
        // The first four mismatches send nothing and wait for a later line to match. From the
        // fifth on, the last character is typed again if m_echo is set; otherwise the sequence
        // ends as failed.
        if (mismatches <= 4) {
            Trace("*** Tuning error %d\n", mismatches);
        } else if (m_echo) {
            TypeChar(m_command[static_cast<std::size_t>(m_typed - 1)]);
        } else {
            Append(line);
            TypeChar('C');
            TypeChar('\r');
            EndSequenceLocked(false);
            return;
        }
        Append(line);
        return;
    }
    Trace("Send %c %d\n", c == '\r' ? ' ' : c, m_typed);
    TypeChar(c);
    if (c != '\r') {
        // The return that closes the cycle rate brings in the tuning command and starts the pause;
        // the return that closes the tuning ends the sequence as successful.
        ++m_typed;
    } else if (m_phase == 0) {
        m_command = m_tuningCommand;
        m_typed = 0;
        m_phase = 1;
    } else {
        Append(line);
        EndSequenceLocked(true);
        return;
    }
    Append(line);
}

// Lets the user cancel a sequence even while no lines arrive. Only the owning thread may end it,
// and an unclaimed sequence is claimed here. The result is 0 in each case.
int CT76Mag::OnNoData()
{
    if (!m_link)
        return 0;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_command.empty())
        return 0;
    const std::thread::id self = std::this_thread::get_id();
    if (m_owner == std::thread::id())
        m_owner = self;
    if (m_owner == self && m_window && m_window->IsCancelled())
        EndSequenceLocked(false);
    return 0;
}

// --- lines

int CT76Mag::ParseString(const char* line, double time, CSampleRing* ring, int length)
{
    // Start sets this counter to zero, so the first three lines of a run are dropped;
    // reinterpolation uses them all.
    if (!IsReinterpolating() && m_startSkip.load() < 3) {
        ++m_startSkip;
        return 0;
    }
    // A null line or a length of zero or less becomes an empty text, which is rejected further
    // down.
    const std::string text(line ? line : "", line && length > 0 ? static_cast<std::size_t>(length) : 0);
    if (m_link && !m_replayFromFile && !IsPlaybackMode()) {
        bool pending;
        {
            // The lock is held only for this look, because TypeStep locks the same mutex itself
            // and would otherwise block forever.
            std::lock_guard<std::mutex> lock(m_lock);
            pending = !m_command.empty();
        }
        if (pending)
            TypeStep(text.c_str());
    }
    // The first word is not a value and is skipped: from "A 1 2" the base class parser gets "1 2".
    const char* p = text.c_str();
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (!*p)
        return 0;
    while (*p && !std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    // A line of one word has no values.
    if (!*p || !p[1])
        return 0;
    ++p;
    const int result = CSerialDevice::ParseString(p, time, ring, static_cast<int>(std::strlen(p)));
    // Only a new sample is worked on: otherwise the previous one would be converted again.
    if (result != 1)
        return result;
    int index = -1;
    SampleRecord* sample = ring->GetLatest(index);
    if (!sample)
        return result;
    // Depths are converted in the stored sample itself. The loop ends at the -1 mark, and an index
    // beyond a short sample is passed over.
    if (GetSurveyContext().GetSettings().surveyUnits == 1)
        for (int i = 0; i < T76_TABLE && m_depthIndex[i] >= 0; ++i)
            if (m_depthIndex[i] < sample->count)
                sample->values[m_depthIndex[i]] *= FEET_PER_METRE;
    // The last value is overwritten with the first field less the second: 50010.5 and 50000.0 give
    // 10.5. Both fields must be present in this sample.
    if (m_sensorCount > 1 && m_fieldIndex[0] >= 0 && m_fieldIndex[1] >= 0 && m_fieldIndex[0] < sample->count &&
        m_fieldIndex[1] < sample->count)
        sample->values[sample->count - 1] = sample->values[m_fieldIndex[0]] - sample->values[m_fieldIndex[1]];
    return result;
}

// --- quality

void CT76Mag::CheckQuality(double /*time*/, int count, const double* values)
{
    // Until a sequence has succeeded the readings are not judged at all; voice alarm 6 reports
    // this and is cleared on the first pass that gets further.
    if (!m_sequenceOk) {
        ShowAlarm();
        if (m_alarmWindow)
            m_alarmWindow->SetText("Tune  and cycle rate change failure.", "Please check and try again!", "");
        SetVoiceAlarm(6, 1);
        return;
    }
    SetVoiceAlarm(6, 0);
    std::string above, below, signal, eighth;
    std::vector<double> fields;
    int nf = 0, ns = 0;
    // The shorter of the two limits the loop, since values and names can differ in number.
    const int n = std::min(count, static_cast<int>(m_channelNames.size()));
    for (int i = 0; i < n; ++i) {
        const std::string& name = m_channelNames[static_cast<std::size_t>(i)];
        if (Contains(name, "field")) {
            ++nf;
            fields.push_back(values[i]);
            // Field and signal limits come from entry 0 for all sensors, unlike the noise limit
            // below, which is kept per sensor.
            if (values[i] > m_highFieldLimit[0])
                above += std::to_string(nf) + " ";
            if (values[i] < m_lowFieldLimit[0])
                below += std::to_string(nf) + " ";
        }
        if (Contains(name, "signal")) {
            ++ns;
            if (values[i] < m_signalLowLimit[0])
                signal += std::to_string(ns) + " ";
        }
    }
    if (!fields.empty()) {
        // The history must take in the new fields before the noise is read from it.
        UpdateSensorHistory(static_cast<int>(fields.size()), fields.data());
        for (int i = 0; i < static_cast<int>(fields.size()) && i < MAG_SENSORS; ++i)
            if (GetNoiseRms(i) > m_noiseLimit[i])
                eighth += std::to_string(i + 1) + " ";
    }
    std::string lines[3];
    // A null entry means that this check found nothing. The others point into lines, which
    // therefore has to live until ReportQuality returns.
    const char* texts[3] = {nullptr, nullptr, nullptr};
    if (!above.empty() || !below.empty()) {
        lines[0] = "Sensors above limit: " + above + "Sensors below limit: " + below;
        texts[0] = lines[0].c_str();
    }
    if (!signal.empty()) {
        lines[1] = "Signal low: " + signal;
        texts[1] = lines[1].c_str();
    }
    if (!eighth.empty()) {
        lines[2] = "8th diffrence RMS below limit for sensors: " + eighth;
        texts[2] = lines[2].c_str();
    }
    // Set on every pass, so each alarm also goes off again once its cause is gone.
    SetVoiceAlarm(2, texts[0] ? 1 : 0);
    SetVoiceAlarm(4, texts[1] ? 1 : 0);
    SetVoiceAlarm(3, texts[2] ? 1 : 0);
    ReportQuality(texts);
}

// --- start and settings

int CT76Mag::QueryParameters()
{
    // Played back data has no instrument to question, so the setup counts as done.
    if (IsPlaybackMode() || m_replayFromFile) {
        m_sequenceOk = 1;
        return 1;
    }
    T76SetupOutcome outcome;
    const int result = RunT76Dialogue([&] { return RunSetupDialogue(outcome); });
    // The flag is only ever switched on here; a later dialogue without echo leaves it set.
    if (outcome.echo)
        m_echo = 1;
    // A listing without channels would leave the device without any: the
    // old names stay then, as after a failed detection.
    if (outcome.learnt)
        ApplyLayout(outcome.layout);
    return result;
}

int CT76Mag::Start()
{
    // Without a link the setup dialogue runs first, and its result does not stop the start.
    if (!m_link)
        QueryParameters();
    // Reset before the device runs, so that the new run's own first lines are the ones skipped.
    m_startSkip = 0;
    const int started = CSerialDevice::Start();
    if (auto* serial = dynamic_cast<CSerial*>(m_link))
        serial->ResetRing();
    if (!started)
        return 0;
    // Only queues the commands; they are typed as lines come in.
    if (m_commandsPending)
        SendCycleRate();
    return 1;
}

int CT76Mag::Configure()
{
    MagCfgValues v;
    v.templateId = m_configured ? 208 : 278;
    // The dialog counts channels in pairs beyond three fixed ones: 5 channels show as 1, and 1 is
    // turned back into 2 x 1 + 3 = 5 below.
    v.channelCount = (m_channelCount - 3) / 2;
    v.tuningSource = m_tuningSource;
    v.cycleTime = m_cycleTime;
    v.tuning = m_tuning;
    v.signal = m_signalLowLimit[0];
    v.depthCalibration = m_depthCalibrationAtSetup;
    v.depthForFish = m_useDepthForPosition;
    if (RunCfgDialog(v) != IDOK)
        return 0;
    m_channelCount = m_maxHardwareChannels = 2 * v.channelCount + 3;
    // Every channel keeps a name until the next listing.
    while (static_cast<int>(m_channelNames.size()) < m_channelCount)
        m_channelNames.push_back("Channel" + std::to_string(m_channelNames.size() + 1));
    m_depthCalibrationAtSetup = v.depthCalibration;
    m_signalLowLimit[0] = static_cast<float>(v.signal);
    m_useDepthForPosition = v.depthForFish;
    // Compared before the new values are stored below. An earlier failed sequence also causes the
    // commands to be sent again.
    m_commandsPending = (!m_link || v.cycleTime != m_cycleTime || v.tuning != m_tuning ||
                         v.tuningSource != m_tuningSource || !m_sequenceOk)
                            ? 1
                            : 0;
    m_tuningSource = v.tuningSource;
    m_cycleTime = v.cycleTime;
    m_tuning = v.tuning;
    // The sensor history must fit the new channel count before data arrive; if it cannot be
    // allocated, the device is not started.
    if (!AllocSensorHistory(m_channelCount))
        return 0;
    return Start();
}
