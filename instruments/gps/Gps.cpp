/*
 * Turns lines from a GPS receiver into eight-value samples and keeps the last fix, course and
 * speed beside them. A line goes through Parse, which handles VTG itself and passes others to the
 * built-in GGA and GGK reader or to the selected sentence pattern; both end in PushSample. Course
 * and speed sit in atomics as thousandths, so a VTG line shows up in the position samples after
 * it. The fix goes from StoreFix to GetLastFix under one mutex. CheckQuality works on finished
 * samples and drives the alarms and the recorder state.
 */
#include "Gps.h"

#include "devices/Alarm.h"
#include "devices/DeviceArray.h"
#include "devices/links/PortEntries.h"
#include "devices/Sample.h"
#include "devices/links/Serial.h"
#include "devices/SurveyContext.h"
#include "display/VoiceAlarm.h"
#include "instruments/gps/GpsSentence.h"
#include "map/MapWnd.h"
#include "output/ChartRecorder.h"
#include "platform/Archive.h"
#include "platform/NumberText.h"

#include <cctype>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <thread>

IMPLEMENT_SERIAL(CGps, CSerialDevice, 1)

namespace {

// The order is the sample layout: both readers fill their values in it, OnNewSample takes 0 and 1
// as the position, and CheckQuality takes 2 and 3 as quality and satellites. Moving a name means
// changing all of those.
constexpr const char* kChannelNames[CGps::CHANNELS] = {"Lon", "Lat", "QC", "nSV", "height", "utc", "speed", "heading"};
// Longest text of the fields read from a built-in sentence.
constexpr std::size_t kMaxField = 30;

// Cuts toward zero and holds the result to the int range, since converting a double beyond that
// range is undefined in C++. So -2.7 gives -2 and 1e12 gives INT_MAX.
int Truncated(double v)
{
    const double t = std::trunc(v);
    return t >= INT_MAX ? INT_MAX : t <= INT_MIN ? INT_MIN : static_cast<int>(t);
}

// Comma-separated fields of a sentence, from a position on.
class FieldCursor
{
public:
    FieldCursor(const std::string& line, std::size_t pos) : m_line(line), m_pos(pos) {}

    // The next field (up to a comma or the end of the line; empty once the
    // line has ended); false when it is longer than max.
    bool Next(std::string& field, std::size_t max = kMaxField)
    {
        // Only a position beyond the size means the line has ended. At exactly the size one empty
        // field is still due: after "A," the cursor stands at 2 of 2 and gives an empty field
        // before it moves to 3.
        if (m_pos > m_line.size()) {
            field.clear();
            m_commaFollows = false;
            return true;
        }
        std::size_t end = m_line.find(',', m_pos);
        if (end == std::string::npos)
            end = m_line.size();
        field.assign(m_line, m_pos, end - m_pos);
        m_commaFollows = end < m_line.size();
        m_pos = end + 1;
        return field.size() <= max;
    }
    // Whether the field just read ended at a comma.
    bool CommaFollows() const { return m_commaFollows; }

private:
    // Held by reference, so the line must outlive the cursor and stay unchanged.
    const std::string& m_line;
    std::size_t m_pos;
    bool m_commaFollows = false;
};

// The word after the first '$' up to the first comma, upper-cased; false
// when it has more than 30 characters or no comma ends it.
bool SentenceWord(const std::string& line, std::string& word, std::size_t& after)
{
    // Text ahead of the '$' is skipped. For "x$gpgga,12" the word is GPGGA and after is 8, the
    // start of the field behind the comma.
    const std::size_t dollar = line.find('$');
    if (dollar == std::string::npos)
        return false;
    word.clear();
    for (std::size_t i = dollar + 1; i < line.size(); ++i) {
        if (line[i] == ',') {
            after = i + 1;
            return true;
        }
        if (word.size() == kMaxField)
            return false;
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
    }
    return false;
}

// Waits at most ms for the lock. Trying in short steps rather than a timed
// lock: the fix is held for a few copies only, and thread checkers follow it.
bool LockWithin(std::mutex& m, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!m.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Quality 0 is the receiver's "no fix": its position is 0, 0 or stale. The
// sample still goes to the quality alarm, which reads QC the same way.
bool SaysFix(double qc) { return Truncated(qc) != 0; }

bool IsVtg(const std::string& line) { return line.size() >= 6 && line[0] == '$' && line.compare(3, 3, "VTG") == 0; }

} // namespace

int GetGpsCount() { return GetDeviceInstanceCount("CGps"); }

int ToThousandths(double value)
{
    return Truncated(value * 1000.0);
}

int NmeaChecksumOk(const std::string& line, int enabled)
{
    if (!enabled || !GetSurveyContext().GetSettings().checkGpsChecksum)
        return 1;
    for (unsigned char c : line)
        if ((c < 0x20 || c > 0x7F) && c != '\r' && c != '\n')
            return 0;
    const std::size_t star = line.find('*');
    if (star == std::string::npos)
        return 1;
    std::string digits;
    NmeaChecksumText(line.substr(0, star), digits);
    return line.compare(star + 1, 2, digits) == 0 ? 1 : 0;
}

double NmeaTimeToSeconds(double t)
{
    // The digits are taken apart by hundreds: 123519 gives 12 hours and 35 minutes, so 19 + 2100 +
    // 43200 = 45319 seconds. 240000 comes to 86400 and wraps to 0.
    const double hours = std::trunc(t / 10000);
    const double minutes = std::trunc((t - hours * 10000) / 100);
    double s = t - hours * 10000 - minutes * 100 + minutes * 60 + hours * 3600;
    if (s >= 86400)
        s -= 86400;
    return s;
}

std::string FormatTimeOfDay(double seconds)
{
    if (seconds >= 86400)
        seconds -= 86400;
    const int hours = Truncated(seconds) / 3600;
    const int minutes = (Truncated(seconds) - hours * 3600) / 60;
    // 3661.5 leaves 1.5 after one hour and one minute. With three decimals that is five
    // characters, so a zero goes in front and the result is 01:01:01.500.
    const double rest = seconds - hours * 3600 - minutes * 60;
    char buf[128];
    const std::string sec = FormatFixed(rest, 3);
    std::snprintf(buf, sizeof buf, "%2.2d:%2.2d:%s%s", hours, minutes, sec.size() < 6 ? "0" : "", sec.c_str());
    return buf;
}

void ReadVtgCourseSpeed(const std::string& line, double& course, double& speed)
{
    course = speed = 0;
    std::size_t comma = 0;
    for (int field = 1; field <= 5; ++field) {
        comma = line.find(',', comma);
        if (comma == std::string::npos)
            return;
        ++comma;
        // A field counts only when another comma follows it, so a number cut off at the end of the
        // line is not taken. In "$GPVTG,54.5,T,34.5,M,5.5,N" field 1 gives course 54.5 and field 5
        // speed 5.5.
        if (field == 1 && line.find(',', comma) != std::string::npos)
            course = AtofC(std::string_view(line).substr(comma, kMaxField));
        if (field == 5 && line.find(',', comma) != std::string::npos)
            speed = AtofC(std::string_view(line).substr(comma, kMaxField));
    }
}

// --- construction

CGps::CGps()
{
    ChangeDeviceInstanceCount("CGps", 1);
    m_name = "GPS";
    m_portIndex = 4;
    m_baudIndex = 6;
    m_channelCount = CHANNELS;
    m_maxSamples = GetGpsMaxSample();
    m_fastestSamplingRate = 0.5;
    m_samplingInterval = 1.0;
    m_hasPrinterLayout = 0;
    // -1 selects the built-in GGA and GGK reader; 0 and up name a pattern of the sentence set.
    m_selectedSentence = -1;
    m_verifyChecksum = GetSurveyContext().GetSettings().checkGpsChecksum;
}

CGps::CGps(int port, int baud, int differential, int minSatellites, const char* alias) : CGps()
{
    m_portIndex = port;
    m_baudIndex = baud;
    m_differential = differential;
    m_minSatellites = minSatellites;
    m_minQc = differential ? 2 : 1;
    m_alias = alias ? alias : "";
    m_configured = 1;
}

CGps::~CGps() { ChangeDeviceInstanceCount("CGps", -1); }

// --- record

void CGps::Serialize(CArchive& ar)
{
    // Loading has to read in the order written here: version, device fields, base class data. A
    // new field needs a higher RECORD_VERSION and its own version test after the existing ones, or
    // older records would be read out of step. Fields an older record lacks keep the values the
    // object already has.
    if (ar.IsStoring()) {
        ar << RECORD_VERSION << m_differential << m_minSatellites << m_minQc << m_verifyChecksum;
        CSerialDevice::Serialize(ar);
        return;
    }
    ar >> m_objectVersion;
    if (m_objectVersion < 1 || m_objectVersion > RECORD_VERSION)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    if (m_objectVersion >= 2)
        ar >> m_differential >> m_minSatellites;
    if (m_objectVersion >= 3)
        ar >> m_minQc;
    if (m_objectVersion >= 4) {
        ar >> m_verifyChecksum;
        // Loading a device also changes the program-wide setting, which NmeaChecksumOk consults
        // beside the device's flag.
        GetSurveyContext().SetCheckGpsChecksum(m_verifyChecksum);
    }
    CSerialDevice::Serialize(ar);
    if (m_objectVersion >= 2)
        m_channelCount = CHANNELS;
    if (m_latestValues)
        m_latestValues->SetCountTypes(1);
}

// --- operations

int CGps::Start()
{
    if (!m_latestValues) {
        m_latestValues = new CLatestValues;
        m_latestValues->Init(CHANNELS);
        m_latestValues->SetCountTypes(1);
    }
    return CSerialDevice::Start();
}

// The index is a plain int in the device, so it is reached through atomic_ref: the UI thread may
// change it while parsing threads read it, and a plain read there would be a data race.
int CGps::GetSelectedPattern() const { return std::atomic_ref<const int>(m_selectedSentence).load(); }

void CGps::SetSelectedPattern(int pattern) { std::atomic_ref<int>(m_selectedSentence).store(pattern); }

int CGps::GetChannelName(int index, std::string& text)
{
    if (index < 0 || index >= CHANNELS)
        return 0;
    text = kChannelNames[index];
    return 1;
}

int CGps::GetDescription(std::string& text)
{
    // Port indexes below 256 are COM ports counted from 0, so index 4 reads COM5. A rate index
    // outside the 16 entries shows 0 instead of reading past the table.
    const int baud = m_baudIndex >= 0 && m_baudIndex < 16 ? g_baudTable[m_baudIndex] : 0;
    // A port the real-time serial driver maps is marked "(*)".
    const char* mapped = m_portIndex < 256 && IsDriverComPort(m_portIndex + 1) ? "(*)" : "";
    char port[600];
    if (m_portIndex < 256)
        std::snprintf(port, sizeof port, "COM%d%s,%dBd", m_portIndex + 1, mapped, baud);
    else if (m_portIndex == 256)
        std::snprintf(port, sizeof port, "TCP/IP %s:%s", m_host.c_str(), m_service.c_str());
    else
        std::snprintf(port, sizeof port, "UDP Port: %s", m_service.c_str());
    // The port text carries the rate and the driver's mark already.
    const int windows = m_displays.GetTotalDisplay();
    text = m_name + ", " + m_alias + ", " + port + ", " + std::to_string(windows) +
           (windows == 1 ? " Window" : " Windows");
    return 1;
}

int CGps::ShowDisplay()
{
    if (!m_hasDisplay)
        return 0;
    if (CDisplay* d = GetDisplay()) {
        d->Configure();
        // Adding the display a second time would list it twice (and delete
        // it twice at removal): a display whose view is gone reopens instead.
        if (!d->HasFrameWindow() && m_owner) {
            m_owner->m_selectedIndex = m_index;
            d->AttachAndOpen(this);
        }
        return 1;
    }
    auto* map = new CMapWnd;
    map->Configure();
    AddDisplay(map);
    return 1;
}

int CGps::OnNewSample(SampleRecord* sample)
{
    if (!sample || !sample->values || sample->count < 2 || !m_owner)
        return 0;
    m_owner->m_titler.SetPosition(sample->values[0], sample->values[1], sample->time);
    return 1;
}

int CGps::GetLastFix(double* lon, double* lat, double* time, double* utcSeconds)
{
    // LockWithin already holds the mutex on success, so adopt_lock only adds the release; a plain
    // lock_guard would lock it a second time. Testing m_hasFix and copying under one lock keeps
    // the four values from a single fix.
    if (!LockWithin(m_fixLock, 1000))
        return 0;
    std::lock_guard lock(m_fixLock, std::adopt_lock);
    if (!m_hasFix)
        return 0;
    if (lon)
        *lon = m_fixLon;
    if (lat)
        *lat = m_fixLat;
    if (time)
        *time = m_fixTime;
    if (utcSeconds)
        *utcSeconds = m_fixUtc;
    return 1;
}

void CGps::StoreFix(double lon, double lat, double time, double utcSeconds)
{
    // After 100 ms the fix is dropped rather than holding up the parsing thread; the previous one
    // stays whole until a later sentence replaces it.
    if (!LockWithin(m_fixLock, 100))
        return;
    std::lock_guard lock(m_fixLock, std::adopt_lock);
    m_fixLon = lon;
    m_fixLat = lat;
    m_fixTime = time;
    m_fixUtc = utcSeconds;
    m_hasFix = true;
}

int CGps::IsPositionSentence(const std::string& line) const
{
    const int pattern = GetSelectedPattern();
    if (pattern < 0)
        return line.size() >= 6 && line.compare(3, 3, "GGA") == 0 ? 1 : 0;
    std::map<std::string, std::string> fields;
    return m_sentenceSet.MatchNamed(pattern, line, fields) == 1 ? 1 : 0;
}

// --- parsing

int CGps::ParseString(const char* line, double time, CSampleRing* ring, int length)
{
    return Parse(std::string(line ? line : "", line && length > 0 ? static_cast<std::size_t>(length) : 0), time,
                 ring, true);
}

int CGps::DecodeString(const char* line, double time, CSampleRing* ring, int length)
{
    return Parse(std::string(line ? line : "", line && length > 0 ? static_cast<std::size_t>(length) : 0), time,
                 ring, false);
}

int CGps::Parse(const std::string& text, double time, CSampleRing* ring, bool live)
{
    if (!ring)
        return -1;
    // VTG is taken here even when a pattern is selected, so a pattern does not get to see such a
    // line. It gives no sample, hence the 0, and its values wait in the atomics for the next
    // position sentence.
    if (IsVtg(text)) {
        if (live) {
            double course = 0, speed = 0;
            ReadVtgCourseSpeed(text, course, speed);
            m_course = ToThousandths(course);
            m_speed = ToThousandths(speed);
        }
        return 0;
    }
    // Read once, so that a change by the UI thread in between can't pass a negative index to the
    // pattern reader.
    const int pattern = GetSelectedPattern();
    return pattern < 0 ? ParseBuiltIn(text, time, ring, live) : ParseWithPattern(text, time, ring, pattern, live);
}

void CGps::PushSample(CSampleRing* ring, double time, const double (&values)[CHANNELS])
{
    SampleRecord sample;
    if (!sample.Init(CHANNELS))
        return;
    for (int i = 0; i < CHANNELS; ++i)
        sample.values[i] = values[i];
    sample.time = time;
    ring->Push(sample);
}

int CGps::ParseBuiltIn(const std::string& line, double time, CSampleRing* ring, bool live)
{
    std::string word;
    std::size_t pos = 0;
    if (!SentenceWord(line, word, pos))
        return 0;
    const bool gga = word.size() >= 5 && word.compare(2, 3, "GGA") == 0;
    // GGA stands in the word itself behind two talker characters, but with PTNL the sentence kind
    // is the next field, which the cursor has to read before the common ones.
    const bool ggk = !gga && word == "PTNL";
    if (!gga && !ggk)
        return 0;

    FieldCursor fields(line, pos);
    std::string timeText, latText, ns, lonText, ew, quality, satellites, skipped;
    if (gga) {
        if (!NmeaChecksumOk(line, m_verifyChecksum))
            return 0;
    } else {
        std::string next;
        if (!fields.Next(next))
            return 0;
        for (char& c : next)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (next != "GGK")
            return 0;
    }
    if (!fields.Next(timeText))
        return 0;
    if (ggk)
        fields.Next(skipped, std::string::npos); // the date
    // Both forms share this order from the latitude on. The chain reads left to right and stops at
    // the first field that is too long, so reordering it would mix up the fields. Hemisphere texts
    // may have any length, as they are only searched for a letter.
    if (!fields.Next(latText) || !fields.Next(ns, std::string::npos) || !fields.Next(lonText) ||
        !fields.Next(ew, std::string::npos) || !fields.Next(quality) || !fields.Next(satellites))
        return 0;
    // A receiver without a position may send these fields empty, and such a line gives no sample.
    // The comma shows that the satellite count was not cut off.
    if (latText.size() < 2 || lonText.size() < 2 || !fields.CommaFollows())
        return 0;
    std::string height;
    fields.Next(skipped, std::string::npos); // HDOP or DOP
    fields.Next(height, std::string::npos);
    height.resize(std::min(height.size(), kMaxField));

    double lat = NmeaDegrees(AtofC(latText));
    double lon = NmeaDegrees(AtofC(lonText));
    if (ns.find_first_of("Ss") != std::string::npos)
        lat = -lat;
    if (ew.find_first_of("Ww") != std::string::npos)
        lon = -lon;
    const double utc = AtofC(timeText);
    const double qc = AtofC(quality);

    // The fix keeps seconds of day while the utc channel keeps the sentence's own number: 123519
    // is stored here as 45319 and pushed below as 123519.
    if (live && SaysFix(qc))
        StoreFix(lon, lat, time, NmeaTimeToSeconds(utc));
    // Until a course has been received the heading channel holds NO_COURSE / 1000, that is 9999.
    const double values[CHANNELS] = {lon,
                                     lat,
                                     qc,
                                     AtofC(satellites),
                                     AtofC(height),
                                     utc,
                                     m_speed.load() / 1000.0,
                                     m_course.load() / 1000.0};
    PushSample(ring, time, values);
    return 1;
}

int CGps::ParseWithPattern(const std::string& line, double time, CSampleRing* ring, int pattern, bool live)
{
    // The current values go in as a start, since ParseGpsSentence leaves them alone when the
    // pattern has no such fields. They are copies, so a line that fails halfway changes nothing in
    // the device.
    double course = m_course.load() / 1000.0;
    double speed = m_speed.load() / 1000.0;
    double lon = 0, lat = 0, height = 0, qc = 0, hdop = 0, seconds = 0;
    int satellites = 0, hour = 0, minute = 0;
    if (!ParseGpsSentence(m_sentenceSet, pattern, m_verifyChecksum, line, &lon, &lat, &course, &speed, &height, &qc,
                          &hdop, &satellites, &hour, &minute, &seconds))
        return -1;
    // Puts the time back into the form the built-in reader pushes: 12, 35 and 19 give (1200 + 35)
    // * 100 + 19 = 123519.
    const double utc = (hour * 100.0 + minute) * 100.0 + seconds;
    const double values[CHANNELS] = {lon, lat, qc, static_cast<double>(satellites), height, utc, speed, course};
    PushSample(ring, time, values);
    if (!live)
        return 1;
    m_course = ToThousandths(course);
    m_speed = ToThousandths(speed);
    if (SaysFix(qc))
        StoreFix(lon, lat, time, NmeaTimeToSeconds(utc));
    return 1;
}

// --- quality

void CGps::CheckQuality(double /*time*/, int count, const double* values)
{
    if (!values || count < 4)
        return;
    const int qc = Truncated(values[2]);
    const int satellites = Truncated(values[3]);
    const bool fewSatellites = static_cast<unsigned>(m_minSatellites) > static_cast<unsigned>(satellites);
    const bool bad = qc < m_minQc || fewSatellites;

    // A good sample marks raised conditions with 3 instead of resetting them to 0, and leaves
    // slots at 0 alone. PrintErrorConditions runs after the lock scopes have closed.
    if (!bad) {
        SetRecorderState(0);
        std::lock_guard lock(m_qualityLock);
        for (int i = 0; i < 2; ++i)
            if (m_qualityConditions[i].state != 0)
                m_qualityConditions[i].state = 3;
        if (m_alarmWindow && m_alarmWindow->IsVisible())
            m_alarmWindow->ShowAlarm(0);
    } else {
        SetRecorderState(1);
        ShowAlarm();
        if (m_alarmWindow && m_alarmWindow->IsVisible()) {
            char line1[200] = "";
            char line2[200] = "";
            // The first matching cause gives the text: no fix at all, then a differential device
            // below its minimum, then the plain number. With a differential minimum of 2, quality
            // 1 gives the lost-signal text. Satellites are judged apart, so both lines can be
            // filled at once.
            if (qc == 0 && m_minQc != 0) {
                std::snprintf(line1, sizeof line1, "GPS fix not valid - GPS QC=0. Please check GPS!");
                SetVoiceAlarm(VOICE_GPS_FIX, 1);
            } else if (m_differential && qc < m_minQc) {
                std::snprintf(line1, sizeof line1, "GPS has lost differential signal.");
                SetVoiceAlarm(VOICE_GPS_LOST, 1);
            } else if (qc < m_minQc) {
                std::snprintf(line1, sizeof line1, "GPS QC=%d indicator less then requred: %d", qc, m_minQc);
            }
            if (fewSatellites) {
                std::snprintf(line2, sizeof line2, "Number of satellites  %d less then %d", satellites, m_minSatellites);
                SetVoiceAlarm(VOICE_GPS_QUALITY, 1);
            }
            const char* lines[2] = {line1, line2};
            std::lock_guard lock(m_qualityLock);
            for (int i = 0; i < 2; ++i) {
                QualityCondition& q = m_qualityConditions[i];
                // Only a slot at 0 takes a new text, so a fault lasting over many samples keeps
                // its first wording.
                if (lines[i][0] && q.state == 0) {
                    q.text = std::string(lines[i]).substr(0, QualityCondition::MAX_TEXT - 1);
                    q.state = 1;
                }
            }
            m_alarmWindow->SetText(line1, line2, nullptr);
        }
    }

    // Each voice alarm is cleared once its own cause is gone, even if another remains or the
    // window is hidden. The tests are the exact opposites of those that raise the alarms and must
    // change with them.
    if (qc != 0 || m_minQc == 0)
        SetVoiceAlarm(VOICE_GPS_FIX, 0);
    if (!m_differential || qc >= m_minQc)
        SetVoiceAlarm(VOICE_GPS_LOST, 0);
    if (!fewSatellites)
        SetVoiceAlarm(VOICE_GPS_QUALITY, 0);
    PrintErrorConditions();
}
