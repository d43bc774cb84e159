/*
 * Rewrites the instrument's raw bytes as stamped text lines. Start stops the old parser thread,
 * sizes the buffers and starts a new thread; ParserThread compiles the expression pair of the
 * chosen sentence and runs the base class's loop, whose buffers reach ParseRecords through
 * ParseBuffer. In the two pulse modes an accepted pulse mark fixes the start of a second, and the
 * record counter times the sample interval gives the offset from it. Buffers and expression lists
 * may change just while the thread is stopped, because it reads them without a lock of their own.
 */
#include "magnetometers/T52Mag.h"

#include "devices/SurveyContext.h"
#include "devices/links/Connection.h"
#include "instruments/gps/Gps.h"
#include "platform/Archive.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <algorithm>
#include <limits>
#include <chrono>
#include <cstdio>
#include <cstring>

IMPLEMENT_SERIAL(CT52Mag, CSerialBinaryDevice, 1)

namespace {

constexpr int kBufferSize = 65536;
constexpr int kLoadedBufferSize = 131072;

// Three digits give 1000, the modulus at which a three-digit fiducial wraps. Counts below 0 are
// taken as 0 and give 1; counts above the maximum are cut to it, which keeps the product within 64
// bits.
std::int64_t PowerOfTen(int digits)
{
    std::int64_t v = 1;
    for (int i = 0; i < std::clamp(digits, 0, T52_MAX_FIDUCIAL_DIGITS); ++i)
        v *= 10;
    return v;
}

std::string Trimmed(const std::string& s)
{
    const char* blanks = " \t\r\n\f\v";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

int SurveyGpsTimeOfDay(double* utcSeconds)
{
    double utc = 0;
    if (!GetGpsPosition(nullptr, nullptr, nullptr, &utc))
        return 0;
    *utcSeconds = utc;
    return 1;
}

} // namespace

// For "$12*03" the length is 6 and the star is at index 3. '1' xor '2' is 0x31 ^ 0x32 = 0x03, so
// the digits "03" match, and with three positions the fiducial is 12 because the scan stops at
// '$'.
bool T52CheckRecord(const unsigned char* text, int length, int positions, std::int64_t* fiducial)
{
    if (fiducial)
        *fiducial = 0;
    if (!text || length <= 3 || text[length - 3] != '*')
        return false;
    const int star = length - 3;
    if (fiducial) {
        std::int64_t value = 0;
        std::int64_t weight = 1;
        const int digits = std::clamp(positions, 0, T52_MAX_FIDUCIAL_DIGITS);
        // Digits are taken from right to left with a growing weight, so a fiducial shorter than
        // positions is still read correctly.
        for (int i = star - 1; i >= 0 && i >= star - digits; --i) {
            if (text[i] < '0' || text[i] > '9')
                break;
            value += (text[i] - '0') * weight;
            weight *= 10;
        }
        *fiducial = value;
    }
    unsigned char check = 0;
    for (int i = 1; i < star; ++i)
        check ^= text[i];
    static const char hex[] = "0123456789ABCDEF";
    return text[star + 1] == hex[check >> 4] && text[star + 2] == hex[check & 15];
}

CT52Mag::CT52Mag()
{
    m_name = "KT52MAG";
    m_inputBufferSize = kBufferSize;
    m_parseBufferSize = kBufferSize;
    m_dataLength = 80;
    m_regExp.clear();
    // A virtual call inside the constructor reaches this class's own PortKind, so the defaults are
    // those of "KT52" even if a class is derived from this one.
    GetSurveyContext().GetKindPortDefaults(PortKind(), m_portIndex, m_baudIndex);
    m_gpsTimeOfDay = SurveyGpsTimeOfDay;
}

CT52Mag::~CT52Mag()
{
    // The thread runs this class's body: it must end before this part goes.
    if (m_link)
        m_link->SetRawSink(nullptr, nullptr);
    StopParserThread();
}

// --- survey record

void CT52Mag::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << RECORD_VERSION << m_timeMode << m_ppsAcceptance << m_sampleRate << m_webPort << m_useSystemBrowser
           << m_fiducialCheck << m_fiducialPositions;
        CSerialBinaryDevice::Serialize(ar);
        return;
    }
    // Version 1 records end before the fiducial settings, which then keep the values the device
    // already has.
    const int version = LoadRecordVersion(ar, 1, RECORD_VERSION);
    ar >> m_timeMode >> m_ppsAcceptance >> m_sampleRate >> m_webPort >> m_useSystemBrowser;
    if (version >= 2)
        ar >> m_fiducialCheck >> m_fiducialPositions;
    CSerialBinaryDevice::Serialize(ar);
    // The larger sizes take effect at the next Start, which allocates the buffers from them.
    m_inputBufferSize = kLoadedBufferSize;
    m_parseBufferSize = kLoadedBufferSize;
}

void CT52Mag::CheckQuality(double /*time*/, int /*count*/, const double* /*values*/) {}

// --- names and expressions

int CT52Mag::GetChannelName(int index, std::string& text)
{
    if (m_selectedSentence >= 0)
        return m_sentenceSet.GetFieldName(m_sentenceSet.UserToEntry(m_selectedSentence), index, text);
    if (index >= 0 && index < m_channelCount) {
        text = std::to_string(index + 1);
        return 1;
    }
    return 0;
}

int CT52Mag::LoadRegExpFile(std::string& path)
{
    const int result = CDevice::LoadRegExpFile(path);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "r"), std::fclose);
    if (!f) {
        AfxMessageBox("Error: Cannot find RegExp for K-T52 device.\nPlease check Varnok installation",
                      MB_ICONEXCLAMATION);
        return result;
    }
    // The old lists are dropped after the file has opened, so a missing file leaves the earlier
    // expressions in place.
    m_dataExpressions.clear();
    m_ppsExpressions.clear();
    char buffer[1023]; // 1022 characters and the terminator
    while (std::fgets(buffer, sizeof buffer, f.get())) {
        std::string line(buffer);
        // A longer line reads on as further lines, as a fixed buffer would.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (line.rfind("#data", 0) == 0)
            m_dataExpressions.push_back(Trimmed(line.size() > 5 ? line.substr(5) : std::string()));
        else if (line.rfind("#pps", 0) == 0)
            m_ppsExpressions.push_back(Trimmed(line.size() > 5 ? line.substr(5) : std::string()));
    }
    // Entry 0 of each list serves the case of no selected sentence and entry k + 1 serves sentence
    // k, hence one more than the user count. A mismatch is just reported here; ParserThread checks
    // its slot against both lists before using it.
    if (m_dataExpressions.size() != m_ppsExpressions.size())
        AfxMessageBox("PPS (#pps) and DATA (#data) tag mismatch in REGEX file", MB_ICONEXCLAMATION);
    if (static_cast<int>(m_dataExpressions.size()) != m_sentenceSet.GetUserCount() + 1)
        AfxMessageBox("Parsing regex and data/pps tag mismatch in REGEX file", MB_ICONEXCLAMATION);
    return result;
}

// --- the parser thread

int CT52Mag::ParseRecords(int n, T52ParserState& state)
{
    const unsigned char* buffer = m_parseBuffer.data();
    const int size = std::min(n, static_cast<int>(m_parseBuffer.size()));
    // Ends up as the end of the last non-empty match, whether or not that record was accepted.
    // Bytes behind it, such as a record that has half arrived, are not reported as consumed.
    int consumed = 0;
    int offset = 0;
    const std::int64_t modulus = PowerOfTen(m_fiducialPositions);
    int start = 0;
    int end = 0;
    while (offset <= size && RegExpSearch(state.data, buffer, size, offset, &start, &end) == 1) {
        if (end <= start) {
            // An empty match holds no record and would be found again forever.
            offset = start + 1;
            continue;
        }
        // Set before the checks below, so that a rejected record is consumed too and not found
        // again in the next pass.
        consumed = end;
        offset = end;
        std::int64_t fiducial = 0;
        // The match includes the two line-end bytes, which the check must not see, hence the
        // length less two. A failed check ends this pass.
        if (m_fiducialCheck && !T52CheckRecord(buffer + start, end - start - 2, m_fiducialPositions, &fiducial))
            break;
        {
            // The stop request is looked at for each record, so a full buffer does not hold up
            // StopParserThread until its end.
            std::lock_guard lock(m_queueMutex);
            if (m_stopSignal)
                break;
        }
        // A record takes the arrival time of its first byte, not that of its last.
        TimeStamp stamp = m_parseTimes[static_cast<std::size_t>(start)];
        std::string text(reinterpret_cast<const char*>(buffer + start), static_cast<std::size_t>(end - start));
        if (m_timeMode != T52_TIME_ARRIVAL) {
            int ppsStart = 0;
            int ppsEnd = 0;
            if (RegExpSearch(state.pps, buffer + start, end - start, 0, &ppsStart, &ppsEnd) == 1) {
                if (m_timeMode == T52_TIME_PPS_PC) {
                    // The mark is taken to belong to the nearest full second if it lies within the
                    // acceptance window. With 400 ms, a mark at 12.950 or at 13.120 gives a second
                    // start of 13.000. One at 13.500 fits neither side, so the earlier second and
                    // its counter run on.
                    if (stamp.millitm >= 1000 - m_ppsAcceptance) {
                        state.secondStart = stamp;
                        state.secondStart.time += 1;
                        state.secondStart.millitm = 0;
                        m_recordCounter.store(0);
                    } else if (stamp.millitm < m_ppsAcceptance) {
                        state.secondStart = stamp;
                        state.secondStart.millitm = 0;
                        m_recordCounter.store(0);
                    }
                } else {
                    double utc = 0;
                    if (m_gpsTimeOfDay && m_gpsTimeOfDay(&utc)) {
                        const double second = static_cast<double>(static_cast<std::int64_t>(utc));
                        // A GPS fix at 43200.7 gives a base of 43201. If the next mark still sees
                        // the same GPS second, the fix has not moved on, so the base stays and the
                        // counter is not reset: time continues from the earlier mark. The same
                        // happens when the GPS delivers nothing.
                        if (state.lastGpsSecond >= 0 && state.lastGpsSecond == second) {
                            state.gpsBase = state.lastGpsSecond + 1;
                        } else {
                            m_recordCounter.store(0);
                            state.lastGpsSecond = second;
                            state.gpsBase = second + 1;
                        }
                    }
                }
            }
            // The counter is -1 from StartParsing until a pulse mark is accepted. Records before
            // that have no time base and are dropped, not injected with a wrong time.
            const std::int64_t counter = m_recordCounter.load();
            // a counter from a damaged record whose time would not fit is skipped
            if (counter < 0 || counter > std::numeric_limits<std::int64_t>::max() / std::max(m_sampleRate, 1))
                continue;
            const std::int64_t offsetMs = counter * static_cast<std::int64_t>(m_sampleRate);
            if (m_timeMode == T52_TIME_PPS_PC) {
                stamp = state.secondStart;
                // With 100 ms between records, counter 12 gives 1200 ms: one second is carried
                // into the time and 200 ms remain.
                stamp.time += offsetMs / 1000;
                stamp.millitm = static_cast<std::uint16_t>(offsetMs % 1000);
            } else {
                // In GPS mode the time goes into the text as an extra last field, so the line end
                // is removed first and put back after it. The stamp stays the arrival time.
                while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
                    text.pop_back();
                text += ' ';
                text += FormatTimeOfDay(state.gpsBase + static_cast<double>(offsetMs) / 1000.0);
                text += "\r\n";
            }
            std::int64_t step = 1;
            if (m_fiducialCheck) {
                if (state.lastFiducial >= 0) {
                    // The difference counts lost records as well. With three positions, a fiducial
                    // of 1 after 998 gives 1 - 998 = -997, and adding 1000 makes it 3. Without the
                    // fiducial check each record counts as one.
                    step = fiducial - state.lastFiducial;
                    if (step < 0)
                        step += modulus;
                }
                state.lastFiducial = fiducial;
            }
            m_recordCounter.store(counter + step);
        }
        if (m_link)
            m_link->InjectData(text.data(), static_cast<int>(text.size()), stamp);
    }
    return consumed;
}

void CT52Mag::ParserThread()
{
    // GetParserChoice's -1 for no sentence maps to the first expression pair, sentence 0 to the
    // second, and so on.
    const int slot = m_selectedSentence + 1;
    if (m_dataExpressions.empty() || m_ppsExpressions.empty())
        return;
    if (slot < 0 || slot >= static_cast<int>(m_dataExpressions.size()) ||
        slot >= static_cast<int>(m_ppsExpressions.size())) {
        Trace("%s: no K-T52 expressions for parser %d, parsing stopped\n", m_alias.c_str(), m_selectedSentence);
        return;
    }
    // A fresh state keeps the second start, GPS second and fiducial of an earlier run from being
    // carried into this one.
    T52ParserState& state = m_parserState;
    state = T52ParserState();
    std::string error;
    int at = 0;
    state.data = RegExpCompile(m_dataExpressions[static_cast<std::size_t>(slot)].c_str(), 0, &error, &at);
    state.pps = RegExpCompile(m_ppsExpressions[static_cast<std::size_t>(slot)].c_str(), 0, &error, &at);
    // The base class's loop returns when the thread is told to stop. The compiled expressions must
    // live until then, so they are freed below and not earlier.
    if (state.data && state.pps)
        CSerialBinaryDevice::ParserThread();
    else
        Trace("%s: K-T52 expression does not compile at %d: %s\n", m_alias.c_str(), at, error.c_str());
    RegExpFree(state.data);
    RegExpFree(state.pps);
    // Clears the two pointers, so that the state does not keep expressions that have just been
    // freed.
    state = T52ParserState();
}

int CT52Mag::ParseBuffer(int n)
{
    return n > 0 ? ParseRecords(n, m_parserState) : 0;
}

void CT52Mag::StopParsing()
{
    if (!m_parserThread.joinable())
        return;
    StopParserThread();
    Trace("Parsing stopped\n");
}

void CT52Mag::StartParsing()
{
    if (m_parserThread.joinable() || IsPlaybackMode() || m_replayFromFile)
        return;
    {
        // The signals are cleared before the thread exists; otherwise it would meet the stop
        // request of the previous run and end at once.
        std::lock_guard lock(m_queueMutex);
        m_stopSignal = false;
        m_dataSignal = false;
    }
    m_recordCounter.store(-1);
    m_parserThread = std::thread([this] { ParserThread(); });
}

int CT52Mag::Start()
{
    // The thread must be gone before the vectors are reassigned, since that can move the memory
    // ParseRecords reads from. The indices are reset together with the ring because old positions
    // could lie outside a smaller one.
    StopParsing();
    {
        std::lock_guard lock(m_queueMutex);
        m_ring.assign(static_cast<std::size_t>(std::max(m_inputBufferSize, 1)), 0);
        m_ringTimes.assign(m_ring.size(), TimeStamp{});
        m_parseBuffer.assign(static_cast<std::size_t>(std::max(m_parseBufferSize, 1)), 0);
        m_parseTimes.assign(m_parseBuffer.size(), TimeStamp{});
        m_writeIndex = m_readIndex = m_wrapped = 0;
        m_dataSignal = false;
    }
    const int result = CSerialDevice::Start();
    StartParsing();
    return result;
}
