/*
 * Turns raw link bytes into text lines by means of a regular expression. The link's reader thread
 * puts bytes and their times into a ring; the parser thread copies the unread part into a flat
 * buffer, matches the pattern there and injects one line per record back into the link. The read
 * index moves on only by what the matching consumed, so an incomplete record stays in the ring and
 * is tried again with more bytes behind it. A start stops the old thread and the trigger timer,
 * rebuilds buffers and pattern, starts the base device, and only then launches the timer and a new
 * thread.
 */
#include "instruments/configurable/SerialBinaryDevice.h"
#include "instruments/configurable/PatternDescription.h"

#include "devices/Alarm.h"
#include "devices/links/Connection.h"
#include "devices/QualityAlarm.h"
#include "devices/dialogs/SettingsExchange.h"
#include "devices/SurveyContext.h"
#include "output/ChartRecorder.h"
#include "instruments/timing/TimeSource.h"
#include "instruments/dialogs/SerialBinDeviceCfg.h"
#include "platform/Archive.h"
#include "platform/ui/UiSeams.h"
#include "platform/Trace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <map>
#include <sstream>

IMPLEMENT_SERIAL(CSerialBinaryDevice, CSerialDevice, 1)

int PatternCompileOptions(int mode)
{
    // Extended syntax ignores unescaped blanks in the pattern, so a literal blank must be escaped.
    // Duplicate names let alternatives share one field name. In binary mode "." must also match
    // byte 10, which is an ordinary data value there.
    return REGEXP_DUPNAMES | REGEXP_EXTENDED | (mode == PATTERN_BINARY ? REGEXP_DOTALL : 0);
}

CSerialBinaryDevice::CSerialBinaryDevice()
{
    m_name = "GenericPatternDevice";
    m_channelCount = 1;
    // Matches the '\n' that ParseBuffer puts at the end of a binary-mode line.
    m_terminator = 10;
    GetSurveyContext().GetKindPortDefaults("Pattern", m_portIndex, m_baudIndex);
}

CSerialBinaryDevice::~CSerialBinaryDevice()
{
    // The order matters: the timer's ticks write to the link, the sink feeds the ring, and the
    // parser thread uses the compiled pattern. Each source is shut off before the thing it uses
    // goes away.
    StopTrigger();
    if (m_link)
        m_link->SetRawSink(nullptr, nullptr);
    StopParserThread();
    ReleasePattern();
}

void CSerialBinaryDevice::ReleasePattern()
{
    // The name table is part of the compiled pattern, so it is only forgotten here, not freed.
    // ParseBuffer tests m_code alone, therefore all five members have to be reset together.
    RegExpFree(m_study);
    RegExpFree(m_code);
    m_study = nullptr;
    m_code = nullptr;
    m_nameTable = nullptr;
    m_nameCount = 0;
    m_nameEntrySize = 0;
}

// --- survey record

void CSerialBinaryDevice::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        // The loading branch reads the fields in exactly this order. A new field needs a higher
        // RECORD_VERSION and a version test below, or older surveys are read out of step.
        ar << RECORD_VERSION << m_regExp << m_mode << m_inputBufferSize << m_parseBufferSize << m_dataLength;
        ar << m_description << m_separatorKind << m_outputPrefix;
        ar << m_triggerInterval << m_triggerString;
        ar << static_cast<int>(m_conversions.size());
        for (const RegExpConversion& c : m_conversions)
            ar << c.hex << c.decimals << c.bias << c.scale;
        m_binaryParser.Store(ar);
        CSerialDevice::Serialize(ar);
        return;
    }
    const int version = LoadRecordVersion(ar, 1, RECORD_VERSION);
    ar >> m_regExp >> m_mode >> m_inputBufferSize >> m_parseBufferSize >> m_dataLength;
    // PrepareParser allocates by these sizes, so a damaged record is refused here before it can
    // ask for a senseless amount of memory.
    if (!IsPatternBufferSizeValid(m_inputBufferSize) || !IsPatternBufferSizeValid(m_parseBufferSize))
        AfxThrowArchiveException(CArchiveException::badIndex, ar.GetFilePath());
    ar >> m_description >> m_separatorKind >> m_outputPrefix;
    // Version 1 records hold neither trigger nor conversions. Resetting them first keeps values of
    // an earlier configuration from surviving such a load.
    m_conversions.clear();
    m_triggerInterval = 0;
    m_triggerString.clear();
    if (version >= 2) {
        int count = 0;
        ar >> m_triggerInterval >> m_triggerString >> count;
        if (count < 0)
            AfxThrowArchiveException(CArchiveException::badIndex, ar.GetFilePath());
        for (int i = 0; i < count; ++i) {
            RegExpConversion c;
            ar >> c.hex >> c.decimals >> c.bias >> c.scale;
            m_conversions.push_back(c);
        }
    }
    m_binaryParser.Load(ar);
    CSerialDevice::Serialize(ar);
    // In binary mode the parser's channels decide the count, so this comes after the base class
    // has loaded its own fields.
    if (m_mode == PATTERN_BINARY)
        SetChannelCount(m_binaryParser.GetChannelCount());
}

// --- quality

void CSerialBinaryDevice::CheckQuality(double /*time*/, int /*count*/, const double* /*values*/)
{
    const char* lines[3] = {nullptr, nullptr, nullptr};
    // An overrun hides a length mismatch while both flags are set. The flags are sticky: the alarm
    // stays until ClearDataError resets the overrun or FinishConfigure resets both.
    if (m_overrun.load()) {
        lines[0] = "Dropping serial data. Please increase RX buffer size!";
        lines[2] = "Press \"Ok\" to dismiss this warning.";
    } else if (m_binaryError.load()) {
        lines[0] = "Error parsing binary data: length mismatch";
        lines[2] = "Please check binary parser settings!";
    }
    if (lines[0]) {
        SetRecorderState(1);
        ShowAlarm();
        if (m_alarmWindow && m_alarmWindow->IsVisible())
            m_alarmWindow->SetText(lines[0], "", lines[2]);
        return;
    }
    EndQualityAlarm(*this);
}

// --- raw intake and record taking

int CSerialBinaryDevice::InstallRawDataCallback()
{
    if (m_link)
        m_link->SetRawSink(this, OnRawBytes);
    return 0;
}

void CSerialBinaryDevice::OnRawBytes(void* user, const char* bytes, int count)
{
    auto* self = static_cast<CSerialBinaryDevice*>(user);
    if (!self || !bytes || count <= 0)
        return;
    self->NoteBytesArrived();
    std::lock_guard lock(self->m_queueMutex);
    const int size = static_cast<int>(self->m_ring.size());
    // Destroy leaves the ring empty, and bytes that arrive in that state are dropped. The two
    // vectors are indexed alike, so they must have the same size.
    if (size == 0 || self->m_ringTimes.size() != self->m_ring.size())
        return;
    // One stamp serves the whole delivery, so records that arrive in one block get the same time.
    TimeStamp stamp;
    GetTimeStamp(stamp);
    for (int i = 0; i < count; ++i) {
        self->m_ring[static_cast<std::size_t>(self->m_writeIndex)] = static_cast<unsigned char>(bytes[i]);
        self->m_ringTimes[static_cast<std::size_t>(self->m_writeIndex)] = stamp;
        if (++self->m_writeIndex >= size) {
            self->m_writeIndex = 0;
            self->m_wrapped = 1;
        }
        // One slot always stays free, because a full ring would look empty. With 2048 slots and
        // the read index at 0, the 2048th unread byte brings the write index back to 0 and counts
        // as an overrun; the rest of the delivery is dropped too.
        if (self->m_writeIndex == self->m_readIndex) {
            // Equal indices read as empty: the unread bytes are given up.
            self->m_overrun.store(1);
            self->m_dataSignal = true;
            self->m_wake.notify_one();
            return;
        }
    }
    const int w = self->m_writeIndex;
    const int r = self->m_readIndex;
    // Across the wrap the size is added: with 2048 slots, w = 10 and r = 2040 give 18 unread
    // bytes.
    const int unread = w >= r ? w - r : size + w - r;
    // The parser thread is woken only once m_dataLength bytes wait, which spares it passes over
    // fragments too short to hold a record.
    if (unread >= self->m_dataLength) {
        self->m_dataSignal = true;
        self->m_wake.notify_one();
    }
}

int CSerialBinaryDevice::TakeRecords()
{
    // The lock covers just the copy, so the reader thread is not held up while the pattern is
    // matched. The read index stays where it is; ParserThread moves it after matching.
    std::lock_guard lock(m_queueMutex);
    const int size = static_cast<int>(m_ring.size());
    const int room = static_cast<int>(m_parseBuffer.size());
    if (size == 0 || room == 0 || m_parseTimes.size() != m_parseBuffer.size())
        return 0;
    int n = 0;
    auto copy = [&](int from, int to) {
        // A parse buffer smaller than the unread part takes the oldest bytes first; the others
        // stay in the ring for a later pass.
        const int k = std::min(to - from, room - n);
        if (k <= 0)
            return;
        std::memcpy(&m_parseBuffer[static_cast<std::size_t>(n)], &m_ring[static_cast<std::size_t>(from)],
                    static_cast<std::size_t>(k));
        std::copy_n(m_ringTimes.begin() + from, k, m_parseTimes.begin() + n);
        n += k;
    };
    // Equal indices are an empty ring, wrapped or not: consumed bytes are never read twice.
    if (m_readIndex < m_writeIndex) {
        copy(m_readIndex, m_writeIndex);
    } else if (m_readIndex > m_writeIndex) {
        // The two pieces are laid end to end, so a record that crosses the ring's end becomes
        // contiguous. With size 2048, r = 2040 and w = 10 this copies 8 bytes, then 10.
        copy(m_readIndex, size);
        copy(0, m_writeIndex);
    }
    return n;
}

// --- parsing

int CSerialBinaryDevice::ParseBuffer(int n)
{
    int c = 0;
    const unsigned char* buffer = m_parseBuffer.data();
    // The variable c is where the search begins, and start and end are counted from there. If the
    // first match has start 3 and end 15, its time is that of byte 3 and the next search begins at
    // 15; a match there with end 12 moves c to 27.
    while (c < n && m_code) {
        int start = 0;
        int end = 0;
        std::string line;
        // ParseString later skips the prefix and exactly one more character, so the separator has
        // to remain a single character.
        if (!m_outputPrefix.empty())
            line = m_outputPrefix + m_separator;
        if (m_mode == PATTERN_BINARY) {
            std::map<std::string, std::string> groups;
            // Without a match the loop ends and c stays put: the bytes from there on are not
            // consumed and are searched again when more have arrived.
            if (RegExpMatchBinary(m_code, m_study, m_nameTable, m_nameEntrySize, m_nameCount, buffer + c, n - c,
                                  groups, &start, &end) < 0)
                break;
            // The loop follows the parser's channels, not the pattern's groups, and finds each
            // group by the channel's name. A channel without a group leaves an empty field, so the
            // later values keep their places.
            for (std::size_t i = 0; i < m_outputNames.size(); ++i) {
                if (i > 0)
                    line += m_separator;
                auto it = groups.find(m_outputNames[i]);
                if (it == groups.end())
                    continue;
                std::string text;
                // A failed conversion only raises the flag for CheckQuality; the line is still
                // sent with whatever text came back.
                if (m_binaryParser.FormatChannelValue(reinterpret_cast<const unsigned char*>(it->second.data()),
                                                      static_cast<int>(it->second.size()), static_cast<int>(i),
                                                      text) != 0)
                    m_binaryError.store(1);
                line += text;
            }
            line += '\n';
        } else {
            std::ostringstream out;
            if (RegExpFormatRecord(m_code, m_study, m_nameTable, m_nameEntrySize, m_nameCount, buffer + c, n - c,
                                   out, m_separator, &start, &end, &m_conversions) < 0)
                break;
            line += out.str();
        }
        // An empty match carries no record and would find itself again
        // forever: it only moves the search on by one byte.
        if (end <= start) {
            // For an empty match at start 4 this adds 5, stepping past the bytes before it as
            // well.
            c += std::max(start, 0) + 1;
            continue;
        }
        const TimeStamp stamp = m_parseTimes[static_cast<std::size_t>(std::clamp(c + start, 0, n - 1))];
        if (m_link)
            m_link->InjectData(line.data(), static_cast<int>(line.size()), stamp);
        c += end;
    }
    // An empty match at the very end pushes c to n + 1. The limit keeps the read index from
    // overtaking the bytes actually taken.
    return std::min(c, n);
}

void CSerialBinaryDevice::ParserThread()
{
    for (;;) {
        {
            std::unique_lock lock(m_queueMutex);
            // The wait gives up the mutex while it sleeps. A timeout without a signal just begins
            // another wait.
            if (!m_wake.wait_for(lock, std::chrono::milliseconds(1000), [this] { return m_stopSignal || m_dataSignal; }))
                continue;
            if (m_stopSignal)
                return;
            // Cleared before the ring is read, so bytes that arrive during matching raise the
            // signal again and cause another pass.
            m_dataSignal = false;
        }
        const int n = TakeRecords();
        const int consumed = n > 0 ? ParseBuffer(n) : 0;
        std::lock_guard lock(m_queueMutex);
        if (!m_ring.empty())
            m_readIndex = static_cast<int>((m_readIndex + consumed) % static_cast<int>(m_ring.size()));
    }
}

void CSerialBinaryDevice::StopParserThread()
{
    // Covers a thread never started or already joined, so the start, destroy and destructor paths
    // may all call this.
    if (!m_parserThread.joinable())
        return;
    {
        // Setting the flag under the mutex prevents a lost wake-up between the thread's test of
        // the condition and its sleep.
        std::lock_guard lock(m_queueMutex);
        m_stopSignal = true;
    }
    m_wake.notify_all();
    // The thread stops cooperatively: it is never terminated.
    m_parserThread.join();
    // The flag must be lowered again after the join, or the next parser thread would return at
    // once.
    std::lock_guard lock(m_queueMutex);
    m_stopSignal = false;
}

int CSerialBinaryDevice::PrepareParser()
{
    // The sizes may have been changed since the survey was loaded, so they are tested again. Start
    // catches the exception. The parser thread must already be stopped here, because the pattern
    // is replaced without the lock.
    if (!IsPatternBufferSizeValid(m_inputBufferSize) || !IsPatternBufferSizeValid(m_parseBufferSize))
        throw std::length_error("input or parse buffer size out of range");
    {
        std::lock_guard lock(m_queueMutex);
        m_ring.assign(static_cast<std::size_t>(std::max(m_inputBufferSize, 1)), 0);
        m_ringTimes.assign(m_ring.size(), TimeStamp{});
        m_parseBuffer.assign(static_cast<std::size_t>(std::max(m_parseBufferSize, 1)), 0);
        m_parseTimes.assign(m_parseBuffer.size(), TimeStamp{});
        m_writeIndex = m_readIndex = m_wrapped = 0;
        m_dataSignal = false;
    }
    ReleasePattern();
    std::string error;
    int offset = 0;
    m_code = RegExpCompile(m_regExp.c_str(), PatternCompileOptions(m_mode), &error, &offset);
    if (!m_code) {
        // Not silent: a pattern from a file or a survey may not compile.
        char text[512];
        std::snprintf(text, sizeof text, "Error in parsing rule at offset %d: %.400s", offset, error.c_str());
        Trace("%s: %s\n", m_alias.c_str(), text);
        ShowAlarm();
        if (m_alarmWindow)
            m_alarmWindow->SetText(text, "", "Please check the device's parsing rule!");
    } else {
        m_study = RegExpStudy(m_code, 0, nullptr);
        // Without a name table no field can be found, so the pattern is given up and ParseBuffer
        // has nothing to run.
        if (RegExpGroupNames(m_code, m_study, &m_nameEntrySize, &m_nameTable, &m_nameCount) < 0)
            ReleasePattern();
    }
    // In binary mode the names come from the parser settings and exist even when the pattern
    // failed; in ASCII mode they come from the compiled pattern, so a failure leaves no channels.
    m_outputNames.clear();
    if (m_mode == PATTERN_BINARY)
        m_binaryParser.GetChannelNames(m_outputNames);
    else if (m_code)
        RegExpListGroupNames(m_code, m_outputNames);
    SetChannelCount(static_cast<int>(m_outputNames.size()));
    m_maxHardwareChannels = static_cast<int>(m_outputNames.size());
    static const char* const separators[3] = {",", " ", "\t"};
    // A kind outside 0 to 2 keeps the separator used so far.
    if (m_separatorKind >= 0 && m_separatorKind <= 2)
        m_separator = separators[m_separatorKind];
    return 0;
}

// --- start and stop

void CSerialBinaryDevice::OnTriggerTimer()
{
    if (!m_link)
        return;
    for (char b : m_triggerString)
        m_link->Write(&b, 1);
}

void CSerialBinaryDevice::StopTrigger()
{
    // Waits for a tick that is writing.
    m_triggerTimer.Stop();
}

int CSerialBinaryDevice::Start()
{
    // Buffer allocation, the size test and thread creation all report by exceptions derived from
    // std::exception, so this one handler covers them.
    try {
        return StartParsing();
    } catch (const std::exception& e) {
        // Settings set in code or by a later edit can still ask for more than
        // there is: the survey goes on without this device.
        StopParserThread();
        StopTrigger();
        std::string description;
        GetShortDescription(description);
        Trace("%s: start failed: %s\n", m_alias.c_str(), e.what());
        char text[600];
        std::snprintf(text, sizeof text, "Could not start device %.200s: %.300s", description.c_str(), e.what());
        AfxMessageBox(text, MB_ICONWARNING);
        return 0;
    }
}

int CSerialBinaryDevice::StartParsing()
{
    StopParserThread();
    StopTrigger();
    // Needs the parser thread stopped, and comes before the base start so that ring and pattern
    // are ready when bytes begin to arrive.
    PrepareParser();
    const int result = CSerialDevice::Start();
    // The timer starts once the link is made: its ticks write to the link.
    if (!m_triggerString.empty() && m_triggerInterval > 0) {
        // The upper limit keeps the value within a DWORD, where the conversion from double would
        // otherwise be undefined. An interval of 0.5 truncates to 0 and is raised to 1.
        const DWORD period = std::max<DWORD>(1, static_cast<DWORD>(std::min(m_triggerInterval, 4.0e9)));
        if (!m_triggerTimer.Start(period, [this] { OnTriggerTimer(); }))
            return 0;
    }
    if (!IsPlaybackMode() && !m_replayFromFile && !m_parserThread.joinable())
        m_parserThread = std::thread([this] { ParserThread(); });
    return result;
}

int CSerialBinaryDevice::Destroy()
{
    StopTrigger();
    // Not under the queue mutex: clearing waits for a delivery that needs it.
    if (m_link)
        m_link->SetRawSink(nullptr, nullptr);
    StopParserThread();
    ReleasePattern();
    {
        // Empty vectors are the idle state: OnRawBytes and TakeRecords return early on them until
        // PrepareParser fills them again.
        std::lock_guard lock(m_queueMutex);
        m_ring.clear();
        m_ringTimes.clear();
        m_parseBuffer.clear();
        m_parseTimes.clear();
    }
    return CSerialDevice::Destroy();
}

// --- lines and names

int CSerialBinaryDevice::ParseString(const char* line, double time, CSampleRing* ring, int length)
{
    if (!m_outputPrefix.empty()) {
        // Undoes what ParseBuffer put in front: with the prefix "GPS" the four characters "GPS,"
        // are skipped. They are counted, not compared, and a line shorter than that yields no
        // sample.
        const int skip = static_cast<int>(m_outputPrefix.size()) + 1;
        if (!line || length < skip)
            return 0;
        line += skip;
        length -= skip;
    }
    return CSerialDevice::ParseString(line, time, ring, length);
}

int CSerialBinaryDevice::GetChannelName(int index, std::string& text)
{
    // The text is filled even for an index without a name, for instance "4" for index 3. The
    // result depends on the channel count instead.
    if (index >= 0 && index < static_cast<int>(m_outputNames.size()))
        text = m_outputNames[static_cast<std::size_t>(index)];
    else
        text = std::to_string(index + 1);
    return index >= 0 && index < m_channelCount ? 1 : 0;
}

void CSerialBinaryDevice::WriteChannelDescription()
{
    CSerialDevice::WriteChannelDescription();
    if (m_conversions.empty())
        return;
    AppendSurveyInfoLine("Device,Alias,Channel,Scale,Bias,Decimals,Date,Time", 0);
    // Conversion i belongs to output channel i, so the rows follow the order of the output names.
    for (std::size_t i = 0; i < m_conversions.size(); ++i) {
        const RegExpConversion& c = m_conversions[i];
        std::string name;
        GetChannelName(static_cast<int>(i), name);
        const char* kind = c.hex == 0 ? "ASCII" : c.hex == 1 ? "HEX" : "Unknown";
        char text[400];
        std::snprintf(text, sizeof text, "\"%.200s\",\"%s\",%.8f,%.8f,%d", name.c_str(), kind, c.scale, c.bias,
                      c.decimals);
        AppendSurveyInfoLine(FormatNameAlias() + text, 1);
    }
    AppendSurveyInfoLine("", 1);
}

// --- settings

int CSerialBinaryDevice::FinishConfigure()
{
    GetSurveyContext().SetKindPortDefaults(PortKind(), m_portIndex, m_baudIndex);
    m_configured = 1;
    // Both flags are cleared before the restart, so an alarm about the old settings does not carry
    // over to the new ones.
    m_overrun.store(0);
    m_binaryError.store(0);
    return Start();
}

int CSerialBinaryDevice::Configure()
{
    CSerialBinDeviceCfg dlg;
    // One list serves both directions, so a setting added here is both shown and taken back. The
    // device's members are written only after OK; cancelling leaves them as they were.
    auto exchange = [&](bool out) {
        ExchangeSetting(out, m_alias, dlg.m_alias);
        ExchangeSetting(out, m_regExp, dlg.m_regExp);
        ExchangeSetting(out, m_mode, dlg.m_deviceType);
        ExchangeSetting(out, m_binaryParser, dlg.m_parser);
        ExchangeSetting(out, m_dataLength, dlg.m_dataLength);
        ExchangeSetting(out, m_inputBufferSize, dlg.m_inputBufferSize);
        ExchangeSetting(out, m_parseBufferSize, dlg.m_parseBufferSize);
        ExchangeSetting(out, m_description, dlg.m_description);
        ExchangeSetting(out, m_separatorKind, dlg.m_separatorKind);
        ExchangeSetting(out, m_outputPrefix, dlg.m_outputPrefix);
    };
    dlg.m_device = this;
    exchange(true);
    dlg.m_configured = m_configured;
    if (dlg.DoModal() != IDOK)
        return 0;
    exchange(false);
    return FinishConfigure();
}
