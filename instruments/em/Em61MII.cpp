/*
 * Decodes the EM61 MARK II binary record for two kinds of device, both through
 * DecodeEm61MIIRecord. CEm61MII works over a trigger link, which Start keeps paused until the
 * instrument has been initialised. CEm61FreeRun receives a continuous byte stream, from which
 * ParseBuffer cuts records by pattern and injects them into the link with their time stamps. In
 * both, Start sends the initialisation string and a missing answer leads to a warning, not a
 * failure. The free-run Start and the parser share m_waiting, m_errorAnswer and m_answerEvent to
 * pass that answer between threads.
 */
#include "instruments/em/Em61MII.h"

#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "devices/dialogs/SerialDeviceCfg.h"
#include "devices/links/SerialBinTrigger.h"
#include "output/ChartRecorder.h"
#include "platform/Archive.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <thread>

IMPLEMENT_SERIAL(CEm61MII, CSerialTrigDevice, 1)
IMPLEMENT_SERIAL(CEm61FreeRun, CSerialBinaryDevice, 1)

const char kEm61RecordPattern[] =
    "(?<a>[T,D,E,F,M,N,P,Q,S])(?<a_range>.)(?<ch1>..)(?<ch2>..)(?<ch3>..)(?<ch4>..)(?<tx>..)(?<volt>.)\x7F\x7F";

namespace {

// Stands in for the four channel readings when the standard model reports no current.
constexpr double kMissing = -99999999.0;
// Indexed by a two-bit code from the record; codes 2 and 3 mean the same gain.
constexpr double kGain[4] = {1, 10, 100, 100};
constexpr double kHighPowerFactor[4] = {1.71644, 2.5398, 3.735, 6.0756};
// In the order of the decoded values. The last name belongs to the triggered device, which adds a
// latency; the free-run device stops before it.
const char* const kChannelNames[] = {"id", "ch1", "ch2", "ch3", "ch4", "current", "voltage", "latency"};

// The model chosen last in either Configure. A new device of either class starts with it.
std::atomic<int> g_lastModel{0};

// High byte first, and the cast restores the sign: 0xFF 0x38 is 0xFF38, which gives -200.
int Int16BE(const unsigned char* p) { return static_cast<std::int16_t>((p[0] << 8) | p[1]); }

// The checks both decoders make; the mode letter in *mode.
bool RecordFrame(const unsigned char* r, int n, bool lowerCase, char* mode)
{
    if (!r || n != EM61MII_RECORD || (r[13] != 0x7F && r[14] != 0x7F))
        return false;
    // The record pattern admits more mode letters than are decoded; those other than D and T end
    // here. Lower case counts for the high-power models alone and is folded to upper case, 'd'
    // (0x64) becoming 'D' (0x44).
    const char m = static_cast<char>(r[0]);
    const bool upper = m == 'D' || m == 'T';
    const bool lower = lowerCase && (m == 'd' || m == 't');
    if (!upper && !lower)
        return false;
    *mode = static_cast<char>(m & ~0x20);
    return true;
}

// Fills the id, current and voltage; slots 1 to 4 are the decoder's. The voltage is a signed byte
// in steps of 0.15, so 80 gives 12.0.
void FillCommon(const unsigned char* r, char mode, double* v)
{
    v[0] = mode == 'D' ? 0 : 1;
    v[5] = Int16BE(r + 10);
    v[6] = static_cast<std::int8_t>(r[12]) * 0.15;
}

// Each channel has two bits of the range byte, channel 0 the highest. The byte 0x64 is 01 10 01 00
// and gives the gains 10, 100, 10 and 1.
double GainOf(const unsigned char* r, int channel) { return kGain[(r[1] >> (6 - 2 * channel)) & 3]; }

bool PushSample(CSampleRing* ring, const double* values, int count, double time)
{
    SampleRecord s;
    if (!s.Init(ring->GetValuesPerSample()))
        return false;
    // The ring decides the width of a sample: values beyond it are dropped, and the loop never
    // reads past count.
    for (int i = 0; i < std::min(count, s.count); ++i)
        s.values[i] = values[i];
    s.time = time;
    ring->Push(s);
    return true;
}

} // namespace

// A model without a case gets the standard name, so a number from an archive always yields a
// usable one.
const char* Em61MIITypeName(int model)
{
    switch (model) {
    case EM61MII_HP_1X05: return "EM61MIIHP_1x05m";
    case EM61MII_HP_1X1: return "EM61MIIHP_1x1m";
    default: return "EM61MII";
    }
}

int GetLastEm61MIIModel() { return g_lastModel.load(); }
void SetLastEm61MIIModel(int model) { g_lastModel.store(model); }

bool IsEm61MIIAcknowledge(const char* bytes, int count)
{
    // The count is tested first because the comparisons read two bytes. The mixed form "oK" is not
    // accepted.
    return count >= 2 && (std::memcmp(bytes, "OK", 2) == 0 || std::memcmp(bytes, "Ok", 2) == 0 ||
                          std::memcmp(bytes, "ok", 2) == 0);
}

// Returns 1 with v filled, or 0 with v untouched, since each refusal comes before the first write.
int DecodeEm61MIIRecord(const unsigned char* r, int n, int model, double v[EM61MII_VALUES])
{
    const bool highPower = model == EM61MII_HP_1X05 || model == EM61MII_HP_1X1;
    char mode = 0;
    if (!RecordFrame(r, n, highPower, &mode))
        return 0;
    const int current = Int16BE(r + 10);
    // The standard model divides by the measured current. A raw value of 100 at gain 10 and
    // current 2000 gives 100 * 28999.8 / 20000, about 145.
    if (!highPower) {
        for (int k = 0; k < 4; ++k) {
            // No current gives no reading, but the record itself is sound.
            v[1 + k] = current == 0 ? kMissing : Int16BE(r + 2 + 2 * k) * 28999.8 / (GainOf(r, k) * current);
        }
        // The current is tested again so that the missing-value marker is not doubled.
        if (current != 0 && mode == 'D')
            v[4] *= 2;
    } else {
        // Unlike the standard model, the high-power models refuse the whole record when the
        // current is zero or negative.
        if (current <= 0)
            return 0;
        // Scales the reading to a nominal current, which depends on the level the measured current
        // lies in. For the 1x05 model 1400 gives 1840 / 1400, about 1.31, while 1000 gives 920 /
        // 1000, or 0.92.
        double norm = 1;
        if (model == EM61MII_HP_1X05)
            norm = current > 1350 ? 1840.0 / current : 920.0 / current;
        else
            norm = current > 1650 ? 2230.0 / current : 1123.0 / current;
        // With a raw value of 100, gain 10 and a norm of 1, the first channel becomes 48.333 *
        // 1.71644, about 82.96.
        for (int k = 0; k < 4; ++k)
            v[1 + k] = Int16BE(r + 2 + 2 * k) * 4.8333 / GainOf(r, k) * kHighPowerFactor[k] * norm;
    }
    FillCommon(r, mode, v);
    return 1;
}

// --- triggered device

CEm61MII::CEm61MII() : m_model(GetLastEm61MIIModel())
{
    m_name = "EM61MII";
    // The seven decoded values and the latency that ParseString appends.
    m_channelCount = 8;
    m_maxHardwareChannels = 8;
    SetOutputFlags(1, 1);
    m_startPaused = 1;
}

CEm61MII::~CEm61MII() = default;

void CEm61MII::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << RECORD_VERSION << m_batteryWarning << m_missingLimit << m_model;
        CSerialTrigDevice::Serialize(ar);
        return;
    }
    // The own fields stand before the base class's. Version 1 has only the battery warning,
    // version 2 adds the limit and version 3 the model; fields that are absent keep their
    // constructed values.
    const int version = LoadRecordVersion(ar, 1, RECORD_VERSION);
    ar >> m_batteryWarning;
    if (version >= 2)
        ar >> m_missingLimit;
    if (version >= 3)
        ar >> m_model;
    CSerialTrigDevice::Serialize(ar);
    // Set after the base class has loaded, so that the name follows the stored model.
    if (version >= 3)
        m_name = Em61MIITypeName(m_model);
}

int CEm61MII::Start()
{
    // The link must come up paused, so that triggers do not mix with the initialisation dialogue
    // below. SetSuspended(0) releases it at the end.
    if (!m_replayFromFile) {
        m_startPaused = 1;
        m_dataType = TRIG_DATA_BINARY;
    }
    if (!CSerialTrigDevice::Start())
        return 0;
    SetOutputFlags(1, 1);
    if (m_replayFromFile)
        return 1;
    CSerialBinTrigger* link = GetTriggerLink();
    if (!link)
        return 1;
    for (std::size_t i = 0; i < m_initString.size(); ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_charMs));
        link->WriteByte(static_cast<BYTE>(m_initString[i]));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(m_answerMs));
    char answer[2] = {};
    int got = 0;
    // One read may bring a single byte, so reading goes on until both are there or nothing more is
    // available.
    while (got < 2) {
        const int n = link->ReadAvailable(answer + got, 2 - got);
        if (n <= 0)
            break;
        got += n;
    }
    if (!IsEm61MIIAcknowledge(answer, got))
        AfxMessageBox("Cannot use initialize EM61 MARK II. Go ahead anyway.", MB_ICONWARNING);
    // Leftovers of the answer must not be taken for the start of a record, so the queues are
    // emptied before triggering resumes.
    link->Purge(0x0F); // both queues, pending and queued
    // The limit is in place before the link is released and begins to count.
    link->m_iMissingTriggers.store(m_missingLimit);
    link->SetSuspended(0);
    return 1;
}

int CEm61MII::Configure()
{
    CSerialDeviceCfg dlg(275);
    dlg.LoadFromDevice(*this);
    dlg.m_sampleIntervalMs = m_triggerInterval;
    dlg.m_batteryWarning = m_batteryWarning;
    dlg.m_maxMissingTriggers = m_missingLimit;
    dlg.m_em61Model = m_model;
    if (dlg.DoModal() != IDOK)
        return 0;
    m_triggerInterval = dlg.m_sampleIntervalMs;
    m_alias = dlg.m_alias;
    m_batteryWarning = dlg.m_batteryWarning;
    m_missingLimit = dlg.m_maxMissingTriggers;
    m_model = dlg.m_em61Model;
    m_configured = 1;
    // Makes this model the default for devices created later.
    SetLastEm61MIIModel(m_model);
    m_name = Em61MIITypeName(m_model);
    return Start();
}

// Gives -1 without a ring or for a bad record, 0 when the sample could not be pushed, and 7 on
// success, although the latency makes eight values.
int CEm61MII::ParseString(const char* line, double time, CSampleRing* ring, int length)
{
    if (!ring)
        return -1;
    double v[EM61MII_VALUES + 1] = {};
    if (!DecodeEm61MIIRecord(reinterpret_cast<const unsigned char*>(line), length, m_model, v)) {
        Trace("set paring error %d\n", length);
        SetLinkRecordError();
        return -1;
    }
    v[EM61MII_VALUES] = GetRecordLatency(line);
    if (!PushSample(ring, v, EM61MII_VALUES + 1, time))
        return 0;
    SetRecorderState(v[6] <= m_batteryWarning ? 1 : 0);
    return 7;
}

int CEm61MII::CheckRawRecord(const char* record, int length)
{
    // The data file's record carries the 22-character text time stamp after the binary part.
    double v[EM61MII_VALUES];
    // The length is tested before 22 is subtracted: a 15-byte record arrives here as 37 bytes. The
    // decoded values are discarded, since only the success of decoding counts.
    if (!record || length < 22 ||
        !DecodeEm61MIIRecord(reinterpret_cast<const unsigned char*>(record), length - 22, EM61MII_STANDARD, v)) {
        SetLinkRecordError();
        return 0;
    }
    return 1;
}

int CEm61MII::GetChannelName(int index, std::string& text)
{
    if (index < 0 || index >= 8)
        return 0;
    text = kChannelNames[index];
    return 1;
}

// --- free-run device

CEm61FreeRun::CEm61FreeRun() : m_model(GetLastEm61MIIModel())
{
    m_name = "EM61MII";
    m_regExp = kEm61RecordPattern;
    m_inputBufferSize = 2048;
    m_parseBufferSize = 2048;
    m_mode = PATTERN_ASCII;
    // The widths in kEm61RecordPattern add up to this: 1 + 1 + 4 * 2 + 2 + 1 and the two closing
    // 0x7F bytes.
    m_dataLength = 15;
    m_channelCount = 7;
    m_maxHardwareChannels = 7;
    SetOutputFlags(1, 1);
    // Recognises the reply to the initialisation string. If compiling it or reading its group
    // names fails, ParseBuffer cannot leave the waiting state by itself, and Start's timeout ends
    // it.
    m_answerCode = RegExpCompile("(?<ov>OV|ER)", REGEXP_EXTENDED | REGEXP_DUPNAMES | REGEXP_DOTALL);
    if (m_answerCode) {
        m_answerStudy = RegExpStudy(m_answerCode);
        if (RegExpGroupNames(m_answerCode, m_answerStudy, &m_answerEntrySize, &m_answerTable, &m_answerCount) < 0)
            m_answerTable = nullptr;
    }
}

CEm61FreeRun::~CEm61FreeRun()
{
    // The parser thread reads the answer pattern: it stops first.
    StopParserThread();
    RegExpFree(m_answerStudy);
    RegExpFree(m_answerCode);
}

void CEm61FreeRun::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << 1 << m_batteryWarning << m_model << m_initCommand;
        CSerialBinaryDevice::Serialize(ar);
        return;
    }
    LoadRecordVersion(ar, 1, 1);
    ar >> m_batteryWarning >> m_model >> m_initCommand;
    CSerialBinaryDevice::Serialize(ar);
    // The string is derived from the stored command, by the same rule as in Configure.
    m_initString = m_initCommand == 1 ? "LX" : "HX";
    m_name = Em61MIITypeName(m_model);
}

// Returns how many of the n bytes are finished with. An incomplete record at the end is not
// counted, so its bytes can be matched again once the rest has come.
int CEm61FreeRun::ParseBuffer(int n)
{
    const unsigned char* buffer = m_parseBuffer.data();
    int c = 0;
    while (c < n && m_code) {
        std::map<std::string, std::string> groups;
        int start = 0;
        int end = 0;
        // Until the answer is found no record is taken. Its bytes are not skipped afterwards: the
        // record search starts at the same place and passes over them.
        if (m_waiting.load()) {
            if (!m_answerCode || !m_answerTable ||
                RegExpMatchBinary(m_answerCode, m_answerStudy, m_answerTable, m_answerEntrySize, m_answerCount,
                                  buffer + c, n - c, groups, &start, &end) < 0)
                break;
            m_waiting.store(0);
            // "ER" sets only the flag and leaves the event alone, so Start waits out its time and
            // then reports the error.
            if (buffer[c + start] == 'E')
                m_errorAnswer.store(1);
            else
                m_answerEvent.Set();
        }
        if (RegExpMatchBinary(m_code, m_study, m_nameTable, m_nameEntrySize, m_nameCount, buffer + c, n - c, groups,
                              &start, &end) < 0)
            break;
        // An empty match would leave c where it is and loop forever, so the search moves one byte
        // past it.
        if (end <= start) {
            c += std::max(start, 0) + 1;
            continue;
        }
        std::string record(reinterpret_cast<const char*>(buffer + c + start), static_cast<std::size_t>(end - start));
        record.append(4, '\0');
        // The record gets the time of its first byte. Match offsets count from c: with c at 20 and
        // a match from 3 to 18, the record starts at byte 23 and the search goes on at 38.
        const TimeStamp stamp = m_parseTimes[static_cast<std::size_t>(c + start)];
        if (m_link)
            m_link->InjectData(record.data(), static_cast<int>(record.size()), stamp);
        c += end;
    }
    // The step past an empty match at the very end can carry c to n + 1.
    return std::min(c, n);
}

int CEm61FreeRun::Start()
{
    CSerialBinaryDevice::Start();
    {
        std::lock_guard lock(m_queueMutex);
        if (m_link)
            m_link->m_recordLength = EM61MII_RECORD;
    }
    if (m_replayFromFile || IsPlaybackMode())
        return 1;
    // Results of an earlier start are cleared before m_waiting lets the parser thread report new
    // ones.
    m_errorAnswer.store(0);
    m_answerEvent.Reset();
    // Waiting before the command goes out: a quick answer must not pass unseen.
    m_waiting.store(1);
    if (auto* serial = dynamic_cast<CSerial*>(m_link))
        for (std::size_t i = 0; i < m_initString.size(); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(m_charMs));
            serial->WriteByte(static_cast<BYTE>(m_initString[i]));
        }
    // Only "OV" ends the wait early. Silence and "ER" both run into the timeout, and the flag
    // chooses the message.
    if (m_answerEvent.Wait(static_cast<DWORD>(m_answerMs)) == WAIT_TIMEOUT) {
        // Ends the search for an answer, so that the parser takes records even from an instrument
        // that did not reply.
        m_waiting.store(0);
        if (m_errorAnswer.load())
            AfxMessageBox("EM POLYCORDER receiving error.\n\"ER\" was received from the device.\nGoing ahead anyway.",
                          MB_ICONWARNING);
        else
            AfxMessageBox("Cannot use initialize EM61 MARK II. Going ahead anyway.", MB_ICONWARNING);
    }
    return 1;
}

int CEm61FreeRun::Configure()
{
    CSerialDeviceCfg dlg(1544);
    dlg.LoadFromDevice(*this);
    dlg.m_batteryWarning = m_batteryWarning;
    dlg.m_em61Model = m_model;
    dlg.m_initCommand = m_initCommand;
    if (dlg.DoModal() != IDOK)
        return 0;
    m_alias = dlg.m_alias;
    m_batteryWarning = dlg.m_batteryWarning;
    m_model = dlg.m_em61Model;
    SetLastEm61MIIModel(m_model);
    m_initCommand = dlg.m_initCommand;
    // Has to be set before Start, which sends this string.
    m_initString = m_initCommand == 1 ? "LX" : "HX";
    m_name = Em61MIITypeName(m_model);
    m_configured = 1;
    return Start();
}

int CEm61FreeRun::ParseString(const char* line, double time, CSampleRing* ring, int length)
{
    if (!ring)
        return -1;
    double v[EM61MII_VALUES] = {};
    if (!DecodeEm61MIIRecord(reinterpret_cast<const unsigned char*>(line), length, m_model, v))
        return -1;
    if (!PushSample(ring, v, EM61MII_VALUES, time))
        return 0;
    SetRecorderState(v[6] <= m_batteryWarning ? 1 : 0);
    return 7;
}

int CEm61FreeRun::GetChannelName(int index, std::string& text)
{
    // Stops at seven, although the shared table has an eighth name for the latency.
    if (index < 0 || index >= 7)
        return 0;
    text = kChannelNames[index];
    return 1;
}
