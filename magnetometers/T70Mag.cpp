/*
 * Decodes ASCII or packed lines into samples and judges, names and describes the channels in them.
 * One T70Tables object holds rows, calibrations and limits together with the sample layout that
 * Publish derives from them. A published object is not changed again: a change is made on a copy,
 * and Publish swaps the pointer under a mutex, so a parser or quality check that took its pointer
 * once works with one consistent set to the end. Lines pass through ParseString to the parser of
 * the current format, are calibrated there and then pushed into the ring.
 */
#include "T70Mag.h"
#include "platform/Units.h"

#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "display/VoiceAlarm.h"
#include "interpolator/geodesy/NumericHelpers.h"
#include "magnetometers/AutoCalib.h"
#include "magnetometers/T70ChannelDefaults.h"
#include "magnetometers/Tx90Config.h"
#include "platform/Archive.h"
#include "platform/NumberText.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int T70_TABLE_SENSORS = T70_ENTRIES / T70_CHANNELS;

// Table entry of a sensor's channel; -1 where the tables have none (counter
// rows 16 to 18, or a position beyond the eighth).
int Entry(int sensor, int channel)
{
    if (sensor < 0 || sensor >= T70_TABLE_SENSORS || channel < 0 || channel >= T70_CHANNELS)
        return -1;
    return sensor * T70_CHANNELS + channel;
}

// The count indexes the selected flags and the calibration tables, so it is held to what those
// have room for.
int ClampCount(int n)
{
    return std::clamp(n, 0, T70_CHANNELS);
}

// A count of 3 selects channels 0, 1 and 2 and switches the others off. It serves devices built
// from a sensor type and files older than the stored selection, so the counts must be set before
// it is called.
void SelectFirstChannels(T70Tables& t)
{
    for (T70CounterRow& r : t.rows)
        for (int j = 0; j < T70_CHANNELS; ++j)
            r.selected[j] = j < r.channelCount ? 1 : 0;
}

void ReadEntry(CArchive& ar, T70Tables& t, int e)
{
    // The order must match the one Serialize writes. Loading an entry also copies its layback
    // flag, scale and bias into the program-wide defaults, so devices created afterwards start
    // from them.
    ar >> t.layback[e] >> t.a3[e] >> t.a2[e] >> t.scale[e] >> t.bias[e] >> t.qcOff[e] >> t.qcMax[e] >> t.qcMin[e];
    T7xCalibrationEntry& d = GetT70ChannelDefaults()[e];
    d.nUseForLayback = t.layback[e];
    d.fScale = t.scale[e];
    d.fBias = t.bias[e];
}

// Two BCD digits per byte, most significant digit in the high nibble.
long long Bcd(const unsigned char* p, int bytes)
{
    // The bytes 0x12 0x34 give 12 x 100 + 34 = 1234. Four bytes hold up to eight digits.
    long long v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v * 100 + (p[i] >> 4) * 10 + (p[i] & 0x0F);
    return v;
}

std::string Numbers(const std::string& head, const std::vector<int>& list)
{
    std::string line = head;
    for (int n : list) {
        // The length is tested before each number, head included, so a long list ends after a
        // whole number and not in the middle of one.
        if (line.size() > 160)
            break;
        line += std::to_string(n) + " ";
    }
    return line;
}

} // namespace

IMPLEMENT_SERIAL(CT70Mag, CMag, 1)

CT70Mag::CT70Mag()
    : m_auxNames{"Signal", "Depth", "Altimeter", "Brightness", "RF Effort", "Heater", "Pitch/+28Volts", "Roll/+21Volts"}
{
    m_name = "T72";
    m_channelCount = 2;
    m_maxHardwareChannels = 145;
    m_maxSamples = GetT70MaxSample();
    m_fastestSamplingRate = 0.1;
    m_samplingInterval = 0.1;
    m_portIndex = 2;
    m_baudIndex = 8;
    ResolveMissingFileToProgramFolder(m_replayFile);

    auto t = std::make_shared<T70Tables>();
    t->rows[0].enabled = 1;
    const T7xCalibrationEntry* d = GetT70ChannelDefaults();
    for (int e = 0; e < T70_ENTRIES; ++e) {
        t->layback[e] = d[e].nUseForLayback;
        t->depthAlt[e] = d[e].nField2;
        t->scale[e] = d[e].fScale;
        t->bias[e] = d[e].fBias;
        // Limit checks start switched off for each entry; CheckQuality skips an entry while this
        // flag is set.
        t->qcOff[e] = 1;
    }
    // The layout is not applied to the device here, so m_channelCount keeps the 2 set above, and
    // the history for the one enabled row is allocated separately.
    Publish(std::move(t), false);
    AllocSensorHistory(1);
}

CT70Mag::CT70Mag(int portIndex, int baudIndex, int sensorType, double cycleSeconds, const std::string& alias,
                 const float scales[4], const float biases[4], int layback1, int layback2)
    : CT70Mag()
{
    m_alias = alias;
    m_dataFormat = 0;
    m_maxHardwareChannels = 16;
    m_portIndex = portIndex;
    m_baudIndex = baudIndex;
    // Kept in hundredths of a second: 0.5 becomes 50, and smaller fractions are cut off.
    m_cycleTime = static_cast<int>(cycleSeconds * 100);

    auto t = std::make_shared<T70Tables>();
    // Types 0 to 2 mean one sensor with one to three channels, types 3 to 5 two sensors with the
    // same choice. Type 4 gives two sensors with 4 % 3 + 1 = 2 channels each. A type outside 0 to
    // 5 enables no row.
    const int sensors = sensorType >= 3 ? 2 : 1;
    const int channels = sensorType % 3 + 1;
    for (int s = 0; s < sensors && sensorType >= 0 && sensorType <= 5; ++s) {
        t->rows[s].enabled = 1;
        t->rows[s].channelCount = channels;
    }
    SelectFirstChannels(*t);
    // These tables are built fresh, so the program-wide defaults copied by the delegated
    // constructor no longer count; each entry starts at scale 1.
    for (int e = 0; e < T70_ENTRIES; ++e) {
        t->scale[e] = 1.0f;
        t->qcOff[e] = 1;
    }
    for (int s = 0; s < 2; ++s) {
        for (int c = 1; c <= 2; ++c) {
            // Channels 1 and 2 of both sensors take the caller's factors in turn: sensor 1,
            // channel 2 uses scales[3] and biases[3]. The depthAlt flag makes Calibrate convert
            // them to feet when the survey uses feet.
            const int e = s * T70_CHANNELS + c;
            t->scale[e] = scales[s * 2 + c - 1];
            t->bias[e] = biases[s * 2 + c - 1];
            t->depthAlt[e] = 1;
        }
        t->layback[s * T70_CHANNELS + 1] = s == 0 ? layback1 : layback2;
    }
    m_configured = 1;
    Publish(std::move(t));
    // Must follow Publish, which sets m_gradient from the number of enabled rows.
    if (m_gradient)
        ++m_maxHardwareChannels;
    ConfigureT70WithTool(*this, false);
}

CT70Mag::~CT70Mag()
{
    m_auxNames.clear();
}

std::shared_ptr<const T70Tables> CT70Mag::GetTables() const
{
    // The lock covers just the copying of the pointer. The caller then shares ownership, so its
    // tables stay alive even if a new set is published meanwhile.
    std::lock_guard lock(m_tablesMutex);
    return m_tables;
}

void CT70Mag::EditTables(const std::function<void(T70Tables&)>& edit)
{
    // The lock is not held from the copy to the publishing, so two edits must not overlap: the
    // later one would replace the earlier one's result. If edit throws, the published tables are
    // unchanged.
    auto copy = std::make_shared<T70Tables>(*GetTables());
    edit(*copy);
    Publish(std::move(copy));
}

// Lays out the sample: for each enabled row its field and then its channels, with the gradient
// last if there are two or more sensors. With rows 0 and 2 enabled, having two channels and one,
// row is {0, 2}, first is {0, 3}, the index ends at 5 and the gradient makes 6 channels.
void CT70Mag::Publish(std::shared_ptr<T70Tables> t, bool applyLayout)
{
    int index = 0;
    // The derived members are rebuilt from nothing because t may be a copy of an already published
    // set.
    t->sensors = 0;
    std::fill(std::begin(t->first), std::end(t->first), 0);
    std::fill(std::begin(t->row), std::end(t->row), 0);
    for (int k = 0; k < T70_ROWS; ++k) {
        T70CounterRow& r = t->rows[k];
        r.channelCount = ClampCount(r.channelCount);
        if (!r.enabled)
            continue;
        t->row[t->sensors] = k;
        t->first[t->sensors++] = index;
        index += r.channelCount + 1;
    }
    t->gradient = t->sensors >= 2 ? 1 : 0;
    t->channels = index + t->gradient;
    if (applyLayout) {
        m_channelCount = t->channels;
        m_gradient = t->gradient;
        AllocSensorHistory(t->sensors);
    }
    // The move empties t, so this has to come after the last use of it.
    std::lock_guard lock(m_tablesMutex);
    m_tables = std::move(t);
}

// --- the record

void CT70Mag::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        // One snapshot serves the whole record, so an edit in between cannot mix two sets of
        // tables in the file.
        const std::shared_ptr<const T70Tables> t = GetTables();
        ar << RECORD_VERSION;
        CMag::Serialize(ar);
        ar << m_dataFormat.load();
        for (const T70CounterRow& r : t->rows)
            ar << r.enabled << r.channelCount;
        // Saving also writes the layback flag, scale and bias back into the program-wide defaults,
        // as ReadEntry does on loading.
        T7xCalibrationEntry* d = GetT70ChannelDefaults();
        for (int e = 0; e < T70_ENTRIES; ++e) {
            ar << t->layback[e] << t->a3[e] << t->a2[e] << t->scale[e] << t->bias[e] << t->qcOff[e] << t->qcMax[e]
               << t->qcMin[e];
            d[e].nUseForLayback = t->layback[e];
            d[e].fScale = t->scale[e];
            d[e].fBias = t->bias[e];
        }
        ar << m_cycleTime;
        for (int e = 0; e < T70_ENTRIES; ++e)
            ar << t->depthAlt[e];
        // The number of angle records goes first because the loader has no other way to tell where
        // they end.
        ar << static_cast<int>(t->angles.size());
        for (const auto& [key, a] : t->angles)
            ar << key << a.enabled << a.a << a.x0 << a.bias;
        for (const T70CounterRow& r : t->rows)
            for (int s : r.selected)
                ar << s;
        return;
    }

    int version = 0;
    ar >> version;
    if (version < 1 || version > RECORD_VERSION)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    m_loadedVersion70 = version;
    CMag::Serialize(ar);
    // Starting from the current tables gives the fields an older version does not contain the
    // values the device already had.
    auto t = std::make_shared<T70Tables>(*GetTables());
    int format = 0;
    ar >> format;
    m_dataFormat = format;
    for (T70CounterRow& r : t->rows) {
        ar >> r.enabled >> r.channelCount;
        // A damaged count would select channels the tables do not have.
        r.channelCount = ClampCount(r.channelCount);
    }
    if (version == 2 || version == 3) {
        // Versions 2 and 3 stored six channels for six sensors. The index still steps by
        // T70_CHANNELS, so each value lands in the entry the current tables use for that sensor
        // and channel.
        for (int s = 0; s < 6; ++s)
            for (int c = 0; c < 6; ++c)
                ReadEntry(ar, *t, s * T70_CHANNELS + c);
        if (version == 3)
            ar >> m_cycleTime;
    } else if (version >= 4) {
        for (int e = 0; e < T70_ENTRIES; ++e)
            ReadEntry(ar, *t, e);
        ar >> m_cycleTime;
        // Each later version appends one part: 5 the depth flags, 6 the angle records, 7 the
        // channel selection. The reads must stay in this order.
        if (version >= 5)
            for (int e = 0; e < T70_ENTRIES; ++e)
                ar >> t->depthAlt[e];
        if (version >= 6) {
            t->angles.clear();
            int count = 0;
            ar >> count;
            for (int i = 0; i < count; ++i) {
                int key = 0;
                T70AngleRecord a;
                ar >> key >> a.enabled >> a.a >> a.x0 >> a.bias;
                t->angles[key] = a;
            }
        }
    }
    if (version >= 7) {
        for (T70CounterRow& r : t->rows)
            for (int& s : r.selected)
                ar >> s;
    } else {
        SelectFirstChannels(*t);
    }
    // Published after the whole record has been read, so an archive exception leaves the earlier
    // tables in use.
    Publish(std::move(t));
    ConfigureT70WithTool(*this, true);
}

// --- start and records

int CT70Mag::Start()
{
    // Live packed records end with '*'. Playback and ASCII data end with a line feed, character
    // 10.
    m_terminator = m_dataFormat == 1 && !IsPlaybackMode() ? '*' : 10;
    return CSerialDevice::Start();
}

int CT70Mag::ParseString(const char* line, double time, CSampleRing* ring, int length)
{
    if (!ring)
        return -1;
    if (!line || length < 0)
        length = 0;
    // Taken once per line and passed on, so decoding and calibration use the same layout.
    const std::shared_ptr<const T70Tables> t = GetTables();
    switch (m_dataFormat.load()) {
    case 0: return ParseAscii(line, time, ring, length, *t);
    case 1: return ParsePacked(line, time, ring, length, *t);
    default: return -3;
    }
}

double CT70Mag::Calibrate(double x, int sensor, int channel, const T70Tables& t, double feet) const
{
    // A channel without a table entry is returned unchanged.
    const int e = Entry(sensor, channel);
    if (e < 0)
        return x;
    const auto angle = t.angles.find(sensor * 256 + channel);
    if (angle != t.angles.end() && angle->second.enabled) {
        const T70AngleRecord& a = angle->second;
        // For an enabled angle record the reading becomes a sine. With a = 1, x0 = 0 and x = 500,
        // v is 0.5 and the result 30 degrees plus the bias. At or beyond 1 and -1 the result is
        // fixed at 90 degrees either way, since the arcsine does not exist past those points.
        // Scale and feet are not applied to angles.
        const double v = (x - a.x0) * a.a / 1000.0;
        if (v >= 1)
            return a.bias + 90;
        if (v <= -1)
            return a.bias - 90;
        return std::asin(v) / 0.017453292519943295 + a.bias;
    }
    // Scale comes first, then bias, then the unit: 10 with scale 2 and bias 1 gives 21, which is
    // converted to feet for depth, altitude and layback channels. The bias is therefore in the
    // unit before conversion.
    x = x * t.scale[e] + t.bias[e];
    if (t.depthAlt[e] || t.layback[e])
        x *= feet;
    return x;
}

int CT70Mag::ParseAscii(const char* line, double time, CSampleRing* ring, int length, const T70Tables& t)
{
    const int n = ring->GetValuesPerSample();
    SampleRecord sample;
    if (n < 1 || !sample.Init(n))
        return 0;
    // The last value of a sample with a gradient is computed here and not read from the line, so
    // one number fewer is parsed.
    const int gradient = t.gradient && n >= 2;
    const int parsed = n - gradient;
    const std::string text(line ? line : "", static_cast<std::size_t>(length));
    if (ParseNumbers(text.c_str(), sample.values, parsed) < 1)
        return 0;
    sample.time = time;
    // The fields themselves are not calibrated, since the loop below starts one place after each,
    // so the difference can be taken beforehand. The test keeps the second sensor's field inside
    // the parsed part.
    if (gradient && t.first[1] < parsed)
        sample.values[n - 1] = sample.values[t.first[0]] - sample.values[t.first[1]];
    if (!m_calibrationSuspended) {
        const double feet = GetSurveyContext().GetSettings().surveyUnits == 1 ? FEET_PER_METRE : 1.0;
        for (int s = 0; s < t.sensors; ++s) {
            const int r = t.row[s];
            // The line carries just the selected channels, without gaps, while the tables are
            // indexed by channel number. With channels 0, 1 and 4 selected, channel 4 is the third
            // value after the field, at first + 3, but uses the calibration of channel 4.
            int order = 0;
            for (int j = 0; j < T70_CHANNELS; ++j) {
                if (!t.rows[r].selected[j])
                    continue;
                const int i = t.first[s] + order++ + 1;
                if (i < parsed)
                    sample.values[i] = Calibrate(sample.values[i], r, j, t, feet);
            }
        }
    }
    ring->Push(sample);
    return 1;
}

int CT70Mag::ParsePacked(const char* line, double time, CSampleRing* ring, int length, const T70Tables& t)
{
    // The line is shared with the device's other readers: decode a copy.
    std::vector<unsigned char> b(line, line + length);
    int len = length;
    // Byte 0 is left alone. From byte 1 on, each byte has 0x33 taken off, so 0x45 becomes 0x12,
    // the digits 1 and 2. The end byte 0x20 is tested before the subtraction, and len then
    // excludes it.
    for (int i = 1; i < length; ++i) {
        if (b[static_cast<std::size_t>(i)] == 0x20) {
            len = i;
            break;
        }
        b[static_cast<std::size_t>(i)] = static_cast<unsigned char>(b[static_cast<std::size_t>(i)] - 0x33);
    }
    const int n = ring->GetValuesPerSample();
    SampleRecord sample;
    if (n < 1 || !sample.Init(n))
        return 0;
    const int limit = std::min(n, m_channelCount);
    // The short form is the leading byte and one or two groups of four bytes, without further
    // channels: 1 + 4 = 5 or 1 + 8 = 9.
    const bool shortForm = len == 5 || len == 9;
    int p = 1;
    int sensor = 0;
    for (int r = 0; r < T70_ROWS; ++r) {
        const T70CounterRow& row = t.rows[r];
        if (!row.enabled)
            continue;
        // Each sensor's values go to its own place in the sample, so a group
        // missing from a short record leaves zeros rather than shifting the rest.
        int v = t.first[sensor++];
        if (v >= limit)
            break;
        // Too few bytes for this sensor's field: its places in the sample are left as they are,
        // and the loop goes on.
        if (p + 4 > len)
            continue;
        if (shortForm) {
            // Three of the group's four bytes are decoded: the digits 501234 give 50.1234. The
            // fourth is stepped over.
            sample.values[v] = static_cast<double>(Bcd(&b[static_cast<std::size_t>(p)], 3)) * 100 / 1000000.0;
            p += 4;
            continue;
        }
        // Eight digits with three implied decimals: 50012345 becomes 50012.345. Each channel after
        // it takes two bytes, so four digits without decimals.
        sample.values[v++] = static_cast<double>(Bcd(&b[static_cast<std::size_t>(p)], 4)) / 1000.0;
        p += 4;
        for (int c = 0; c < row.channelCount && v < limit; ++c, ++v) {
            if (p + 2 > len)
                continue;
            sample.values[v] = static_cast<double>(Bcd(&b[static_cast<std::size_t>(p)], 2));
            p += 2;
        }
        // One byte after each sensor's group is stepped over before the next sensor begins.
        p += 1;
    }
    sample.time = time;
    const int gradient = t.gradient && n >= 2;
    if (gradient && t.first[1] < n - 1)
        sample.values[n - 1] = sample.values[t.first[0]] - sample.values[t.first[1]];
    if (!m_calibrationSuspended) {
        const double feet = GetSurveyContext().GetSettings().surveyUnits == 1 ? FEET_PER_METRE : 1.0;
        for (int s = 0; s < t.sensors; ++s)
            for (int m = 0; m < t.rows[t.row[s]].channelCount; ++m) {
                // Packed channels follow one another from channel 0, so the position m is also the
                // table's channel number. The selected flags, which ParseAscii needs, play no part
                // here.
                const int i = t.first[s] + m + 1;
                if (i < n - gradient)
                    sample.values[i] = Calibrate(sample.values[i], t.row[s], m, t, feet);
            }
    }
    ring->Push(sample);
    return 1;
}

// --- quality

void CT70Mag::SetAutoCalibFeed(CCalibAverage* feed)
{
    // CheckQuality holds the same mutex while it adds a reading, so once a call with null has
    // returned, the old feed is no longer used and its owner may destroy it.
    std::lock_guard lock(m_autoCalibMutex);
    m_autoCalibFeed = feed;
}

void CT70Mag::CheckQuality(double /*time*/, int n, const double* values)
{
    const std::shared_ptr<const T70Tables> t = GetTables();
    {
        std::lock_guard lock(m_autoCalibMutex);
        // The dialog names a counter row; its values lie where that row's sensor begins.
        const int r = m_autoCalibSensor;
        const int* row = std::find(t->row, t->row + t->sensors, r);
        if (m_autoCalibFeed && row != t->row + t->sensors) {
            // With row = {0, 2} and first = {0, 3}, channel 0 of counter row 2 is value 3 + 0 + 1
            // = 4. A row that is switched off is not found and feeds nothing.
            const int i = t->first[row - t->row] + m_autoCalibChannel + 1;
            if (i >= 0 && i < n)
                m_autoCalibFeed->AddReading(values[i]);
        }
    }
    const int sensors = t->sensors;
    std::vector<int> above, below, signal, noise;
    std::vector<double> fields;
    // A sensor is judged by the limits of its own counter row and named by
    // that row's number: rows switched off leave gaps among the sensors.
    for (int s = 0; s < sensors; ++s) {
        const int f = t->first[s];
        const int r = t->row[s];
        // A sensor the sample does not reach counts as 0, so that fields has one entry per sensor
        // for the history update.
        const double x = f < n ? values[f] : 0.0;
        // Limits exist for eight sensors; rows beyond them go unchecked.
        if (r < MAG_SENSORS && f < n) {
            if (x < m_lowFieldLimit[r])
                below.push_back(r + 1);
            if (x > m_highFieldLimit[r])
                above.push_back(r + 1);
            if (t->rows[r].channelCount >= 1 && f + 1 <= n - 1 &&
                static_cast<float>(values[f + 1]) < m_signalLowLimit[r])
                signal.push_back(r + 1);
        }
        fields.push_back(x);
    }

    std::string message;
    int analog = 0, depth = 0, altitude = 0;
    // The gradient channel closes the sample and is no analog channel.
    const int analogEnd = n - (t->gradient ? 1 : 0);
    for (int s = 0; s < sensors; ++s) {
        const int end = s + 1 < sensors ? t->first[s + 1] : analogEnd;
        const int r = t->row[s];
        // Starts two places after the field, because the field and the signal beside it were
        // judged above. k is 1 for the first channel looked at here.
        for (int i = t->first[s] + 2; i < end && i < n; ++i) {
            const int k = i - t->first[s] - 1;
            const int e = Entry(r, k);
            if (e < 0 || t->qcOff[e])
                continue;
            const float v = static_cast<float>(values[i]);
            if (!(v < t->qcMin[e] || v > t->qcMax[e]))
                continue;
            // A low altitude takes over the message and keeps a later depth fault from replacing
            // it. Other channels are listed while neither depth nor low altitude has been found.
            if (k == 1 && altitude == 0) {
                ++depth;
                message = "Mag Depth out of limits!";
            } else if (k == 2 && v < t->qcMin[e]) {
                ++altitude;
                message = "Mag Altitude too low!!!";
            } else if (k == 2) {
                message = "Mag Altitude too high";
            } else if (message.size() < 160 && depth == 0 && altitude == 0) {
                message += "[mag" + std::to_string(r + 1) + " chan" + std::to_string(k + 1) + "]";
                ++analog;
            }
        }
    }

    // The history has to take in this sample before GetNoiseRms is asked below.
    UpdateSensorHistory(sensors, fields.data());
    for (int s = 0; s < sensors; ++s)
        if (t->row[s] < MAG_SENSORS && GetNoiseRms(s) > m_noiseLimit[t->row[s]])
            noise.push_back(t->row[s] + 1);

    // Slot 0 is for the field range, slot 1 for signal, depth, altitude and analog channels, slot
    // 2 for noise; null means nothing to report. The pointers refer to lines, which therefore must
    // not change between their assignment and ReportQuality.
    std::string lines[3];
    const char* texts[3] = {nullptr, nullptr, nullptr};
    if (!above.empty() || !below.empty()) {
        if (!above.empty())
            lines[0] = Numbers("Sensors above limit: ", above);
        // The text so far is passed as the head, so the length limit in Numbers applies to both
        // lists together.
        if (!below.empty())
            lines[0] = Numbers(lines[0] + "Sensors below limit: ", below);
        texts[0] = lines[0].c_str();
        SetVoiceAlarm(VOICE_MAG_RANGE, 1);
    }
    if (!signal.empty() || analog || depth || altitude) {
        if (!signal.empty())
            lines[1] = "Signal low: ";
        if (depth)
            SetVoiceAlarm(VOICE_MAG_DEPTH, 1);
        if (altitude)
            SetVoiceAlarm(VOICE_MAG_ALTITUDE, 1);
        if (analog)
            SetVoiceAlarm(VOICE_MAG_ANALOG, 1);
        if (!signal.empty())
            SetVoiceAlarm(VOICE_MAG_SIGNAL, 1);
        lines[1] = Numbers(lines[1], signal);
        // Depth and altitude faults replace the whole line, including the list of weak signals,
        // whose alarm has still been raised.
        if (depth || altitude)
            lines[1] = message;
        else if (analog > 0)
            lines[1] += "Analog QC: " + message + " ";
        texts[1] = lines[1].c_str();
    }
    if (!noise.empty()) {
        lines[2] = Numbers("8th diffrence RMS below limit for sensors: ", noise);
        texts[2] = lines[2].c_str();
        SetVoiceAlarm(VOICE_MAG_NOISE, 1);
    }
    ReportQuality(texts);

    // The six alarms raised above are each cleared here when this sample shows no such fault, so
    // an alarm does not outlast its cause.
    if (noise.empty())
        SetVoiceAlarm(VOICE_MAG_NOISE, 0);
    if (signal.empty())
        SetVoiceAlarm(VOICE_MAG_SIGNAL, 0);
    if (above.empty() && below.empty())
        SetVoiceAlarm(VOICE_MAG_RANGE, 0);
    if (!analog)
        SetVoiceAlarm(VOICE_MAG_ANALOG, 0);
    if (!depth)
        SetVoiceAlarm(VOICE_MAG_DEPTH, 0);
    if (!altitude)
        SetVoiceAlarm(VOICE_MAG_ALTITUDE, 0);
}

// --- channel names and description

int CT70Mag::GetChannelName(int a, std::string& text)
{
    if (a < 0 || a >= m_channelCount)
        return 0;
    const std::shared_ptr<const T70Tables> t = GetTables();
    if (m_gradient && a == m_channelCount - 1) {
        text = "grad";
        return 1;
    }
    const int sensors = t->sensors;
    // A single sensor gives plain names such as "mag"; two or more give "mag1" and "mag2", counted
    // by sensor order and not by counter row.
    const bool numbered = sensors >= 2;
    for (int s = 0; s < sensors; ++s) {
        const int first = t->first[s];
        // The last sensor has no successor to end its range. The open end does no harm, as the
        // index was checked against m_channelCount and the gradient was handled above.
        const int end = s + 1 < sensors ? t->first[s + 1] : 10000;
        if (a < first || a >= end)
            continue;
        const std::string number = numbered ? std::to_string(s + 1) : std::string();
        const int d = a - first;
        switch (d) {
        case 0: text = "mag" + number; return 1;
        case 1: text = "signal" + number; return 1;
        case 2: text = "depth" + number; return 1;
        case 3: text = "alt" + number; return 1;
        default: break;
        }
        // Positions 0 to 3 have fixed names; from 4 on they are matched with the selected channels
        // from number 3 upward. If 4 and 6 are the selected ones there, position 4 is "RF Effort"
        // and position 5 "Pitch/+28Volts".
        int position = 4;
        for (int j = 3; j < T70_CHANNELS; ++j) {
            if (!t->rows[t->row[s]].selected[j])
                continue;
            if (position++ == d) {
                text = m_auxNames[static_cast<std::size_t>(j)] + number;
                return 1;
            }
        }
        return 0;
    }
    return 0;
}

void CT70Mag::WriteChannelDescription()
{
    const std::shared_ptr<const T70Tables> t = GetTables();
    const std::string prefix = FormatNameAlias();
    AppendSurveyInfoLine("Device,Alias,BrelvonName,VarnokName,Scale,Bias,Interpolator,Pitch/Roll,Date,Time", 1);
    // Runs on across the sensors: with two selected channels each, the first sensor takes columns
    // 1 to 3 and the second starts at 4. The gradient channel gets no line.
    int c = 1;
    for (int s = 1; s <= t->sensors; ++s) {
        AppendSurveyInfoLine(prefix + "K-T70_" + std::to_string(c) + ",mag" + std::to_string(s) + ",,,", 1);
        ++c;
        // Columns are numbered by sensor; flags and calibrations are the sensor's own row's.
        const int r = t->row[s - 1];
        if (!t->rows[r].enabled)
            continue;
        for (int j = 0; j < T70_CHANNELS; ++j) {
            if (!t->rows[r].selected[j])
                continue;
            std::string line = prefix + "K-T70_" + std::to_string(c) + ",\"" + m_auxNames[static_cast<std::size_t>(j)] +
                               std::to_string(s) + "\",";
            // The key is built from the counter row, as in Calibrate, so the description shows the
            // record that is applied to the values. For an enabled angle its factor and zero point
            // stand in the scale and bias columns.
            const auto angle = t->angles.find(r * 256 + j);
            const int e = Entry(r, j);
            if (angle != t->angles.end() && angle->second.enabled)
                line += FormatFixed(angle->second.a, 6) + "," + FormatFixed(angle->second.x0, 6) + ",No,Yes";
            else if (e >= 0)
                line += FormatFixed(t->scale[e], 6) + "," + FormatFixed(t->bias[e], 6) + "," +
                        (t->layback[e] ? "Yes" : "No") + ",No";
            else
                line += FormatFixed(1.0, 6) + "," + FormatFixed(0.0, 6) + ",No,No";
            AppendSurveyInfoLine(line, 1);
            ++c;
        }
    }
    AppendSurveyInfoLine("", 1);
}
