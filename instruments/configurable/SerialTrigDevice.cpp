/*
 * Runs an instrument that answers a trigger string. Starting turns the text settings into trigger
 * bytes, creates the link for playback, file replay or a live port, and gives a live link its
 * trigger settings before the base class starts. Binary records have their length and checksum
 * tested and are then converted to samples by the binary parser, with bad ones reported to the
 * link; text records take the base class's path. The byte conversion also serves the check of
 * entered settings and the loading of trigger device files, so all three judge a trigger string by
 * the same code.
 */
#include "instruments/configurable/SerialTrigDevice.h"

#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "devices/links/SerialBinTrigger.h"
#include "devices/links/SerialDemo.h"
#include "instruments/dialogs/SerialTriggerDlg.h"
#include "platform/Archive.h"
#include "platform/TextFile.h"
#include "platform/Trace.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

IMPLEMENT_SERIAL(CSerialTrigDevice, CSerialDevice, 1)

namespace {

// Returns -1 for a character that is no hexadecimal digit, which keeps it apart from the valid
// value 0.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The termination's byte: -1 when empty, -2 when not a number from 0 to 255.
int TerminationByte(const std::string& text)
{
    std::size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos)
        return -1;
    const std::size_t e = text.find_last_not_of(" \t");
    const std::string digits = text.substr(b, e - b + 1);
    // Limiting the length first keeps atoi within range, and the digit test refuses signs. So
    // "013" gives 13, while "256", "-1" and "0010" give -2.
    if (digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
        return -2;
    const int v = std::atoi(digits.c_str());
    return v <= 255 ? v : -2;
}

// The leading integer of a file line: false when the line does not begin with one.
bool LeadingNumber(const std::string& line, long& value)
{
    const char* s = line.c_str();
    while (*s == ' ' || *s == '\t')
        ++s;
    // The test for a digit is needed because strtol answers 0 for text without a number. What
    // follows the number is ignored, so "80  ; record length" gives 80.
    if (!std::isdigit(static_cast<unsigned char>(*s)) &&
        !((*s == '-' || *s == '+') && std::isdigit(static_cast<unsigned char>(s[1]))))
        return false;
    char* end = nullptr;
    // strtol sets errno only on failure, so an old value must be cleared before the call for the
    // overflow test to mean anything.
    errno = 0;
    value = std::strtol(s, &end, 10);
    return errno == 0;
}

} // namespace

int MakeTriggerBytes(const std::string& text, int triggerType, const std::string& termination, std::string& bytes)
{
    // The result is assigned only at the very end, so a caller that gets 0 is left with an empty
    // byte string and not with part of one.
    bytes.clear();
    std::string out;
    if (triggerType == TRIG_TYPE_HEX) {
        for (std::size_t i = 0; i < text.size(); i += 2) {
            const int hi = HexValue(text[i]);
            // A last digit without a partner becomes a byte of its own: "41F" gives 0x41 and 0x0F.
            // CheckTriggerSettings refuses odd lengths, but Start and LoadTriggerFile accept them
            // through this branch.
            if (i + 1 == text.size()) {
                if (hi < 0)
                    return 0;
                out += static_cast<char>(hi);
                break;
            }
            const int lo = HexValue(text[i + 1]);
            if (hi < 0 || lo < 0)
                return 0;
            out += static_cast<char>(hi * 16 + lo);
        }
    } else {
        out = text;
    }
    const int term = TerminationByte(termination);
    if (term == -2)
        return 0;
    // An empty termination (-1) adds nothing, whereas "0" does append a zero byte.
    if (term >= 0)
        out += static_cast<char>(term);
    bytes = out;
    return 1;
}

bool CheckTriggerSettings(const std::string& text, int triggerType, const std::string& termination,
                          std::string& message)
{
    // The order of the tests selects the message. Odd length is tested separately because
    // MakeTriggerBytes accepts it, and with the termination already checked the last failure can
    // only be a bad digit. On success the message is left untouched.
    std::string bytes;
    if (text.empty())
        message = "Trigger string can not be empty. Please correct and try again";
    else if (triggerType == TRIG_TYPE_HEX && text.size() % 2 != 0)
        message = "Trigger HEX string has odd length. Please correct and try again";
    else if (TerminationByte(termination) == -2)
        message = "Trigger termination must be a decimal number from 0 to 255. Please correct and try again";
    else if (!MakeTriggerBytes(text, triggerType, termination, bytes))
        message = "Trigger HEX string must be pairs of hexadecimal digits. Please correct and try again";
    else
        return true;
    return false;
}

// --- the trigger device file

int SaveTriggerFile(const std::string& path, const TriggerFileData& d)
{
    // The first nine lines are read back by position, so their order is fixed. Alias, trigger
    // string and termination carry no remark because the loader takes those lines whole; the
    // parser's own text follows them.
    std::ostringstream out;
    out << d.maxHardwareChannels << "  ; max. hardware channel\n";
    out << d.recordLength << "  ; record length\n";
    out << d.terminator << "  ; termination char\n";
    out << d.alias << "\n";
    out << d.dataType << "  ; device type\n";
    out << d.channels << "  ; channels number\n";
    out << d.triggerType << "  ; trigger type\n";
    out << d.triggerString << "\n";
    out << d.triggerTermination << "\n";
    d.parser.WriteFile(out);
    CTextFile file;
    if (!file.Open(path, CTextFile::modeReplace))
        return 0;
    const bool written = file.WriteString(out.str());
    // Close comes first in the condition so that the file is closed even after a failed write.
    // Success needs both.
    return file.Close() && written ? 1 : 0;
}

int LoadTriggerFile(const std::string& path, TriggerFileData& data, std::string& message)
{
    // Returns 1 when loaded, 0 when the file cannot be opened, and -1 with a message when a number
    // is unusable. The caller's data changes only in the first case, because everything is
    // collected in a local copy.
    CTextFile file;
    if (!file.Open(path, CTextFile::modeRead))
        return 0;
    std::vector<std::string> lines;
    std::string line;
    std::string rest;
    while (file.ReadLine(line)) {
        if (line.size() > 999)
            line.resize(999);
        // The nine fixed lines are kept apart; whatever follows is passed on to the parser's
        // reader.
        if (lines.size() < 9)
            lines.push_back(line);
        else
            rest += line + "\n";
    }
    // Pads a short file, so a missing number is reported as an unusable line and a missing text
    // line reads as empty.
    lines.resize(9);
    // Lines 1, 2, 3, 5, 6 and 7 and the range each may take.
    struct Item
    {
        int line;
        long low;
        long high;
        int* target;
    };
    TriggerFileData d;
    const Item items[] = {
        {1, 0, 1000, &d.maxHardwareChannels}, {2, 1, TRIG_MAX_RECORD_LENGTH, &d.recordLength},
        {3, 0, 255, &d.terminator},           {5, 0, 1, &d.dataType},
        {6, 1, 1000, &d.channels},            {7, 0, 1, &d.triggerType},
    };
    for (const Item& item : items) {
        long v = 0;
        if (!LeadingNumber(lines[static_cast<std::size_t>(item.line - 1)], v) || v < item.low || v > item.high) {
            message = "The trigger device file " + path + " cannot be used: line " + std::to_string(item.line) +
                      " must begin with a number from " + std::to_string(item.low) + " to " +
                      std::to_string(item.high) + ".";
            return -1;
        }
        *item.target = static_cast<int>(v);
    }
    d.alias = lines[3];
    d.triggerString = lines[7];
    d.triggerTermination = lines[8];
    std::string bytes;
    // An invalid trigger is only traced and does not stop the load, so the other settings can
    // still be used. Start makes the same conversion again.
    if (!MakeTriggerBytes(d.triggerString, d.triggerType, d.triggerTermination, bytes))
        Trace("LoadTriggerFile: %s: the trigger string or its termination is not valid\n", path.c_str());
    std::istringstream in(rest);
    d.parser.ReadFile(in);
    data = d;
    return 1;
}

// --- the device

CSerialTrigDevice::CSerialTrigDevice()
{
    m_name = "SerialBinDevice";
    m_terminator = 10;
    m_channelCount = 1;
    m_configured = 0;
    SetOutputFlags(1, 1);
}

CSerialTrigDevice::~CSerialTrigDevice() = default;

// Null when there is no link or when it is a demo link for playback or replay, so callers must
// test the result.
CSerialBinTrigger* CSerialTrigDevice::GetTriggerLink() const { return dynamic_cast<CSerialBinTrigger*>(m_link); }

void CSerialTrigDevice::SetLinkRecordError()
{
    if (CSerialBinTrigger* link = GetTriggerLink())
        link->SetRecordError(1);
}

int CSerialTrigDevice::GetRecordLatency(const char* record) const
{
    // The latency is a little-endian 32-bit number right behind the record's data, so the caller
    // must supply m_dataStringLength + 4 bytes. The bytes 2C 01 00 00 give 300 and FF FF FF FF
    // gives -1. The cast to unsigned char prevents sign extension from spoiling the higher bits.
    std::uint32_t u = 0;
    for (int b = 0; b < 4; ++b)
        u |= static_cast<std::uint32_t>(static_cast<unsigned char>(record[m_dataStringLength + b])) << (8 * b);
    return static_cast<std::int32_t>(u);
}

void CSerialTrigDevice::FollowParserChannels()
{
    // A binary parser without channels leaves the count alone; ParseString then delivers just a
    // mark for each record.
    if (m_dataType == TRIG_DATA_BINARY && m_binaryParser.GetChannelCount() > 0)
        SetChannelCount(m_binaryParser.GetChannelCount());
}

void CSerialTrigDevice::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << RECORD_VERSION << m_triggerString << m_triggerInterval << m_dataStringLength;
        ar << m_terminator << m_dataType << m_triggerType;
        ar << m_triggerTermination << m_triggerFilePath;
        ar << m_missingTriggerLimit << m_syncMode;
        m_binaryParser.Store(ar);
        CSerialDevice::Serialize(ar);
        return;
    }
    const int version = LoadRecordVersion(ar, 1, RECORD_VERSION);
    ar >> m_triggerString >> m_triggerInterval >> m_dataStringLength;
    // Version 1 records have only the three fields above in front of the base class's part; the
    // other members keep their current values.
    if (version >= 2) {
        ar >> m_terminator >> m_dataType >> m_triggerType;
        ar >> m_triggerTermination >> m_triggerFilePath;
        ar >> m_missingTriggerLimit >> m_syncMode;
        m_binaryParser.Load(ar);
    }
    CSerialDevice::Serialize(ar);
    // Comes last so that the parser's channel count prevails over the one in place after the base
    // class has loaded.
    FollowParserChannels();
}

int CSerialTrigDevice::Start()
{
    const int binary = m_dataType == TRIG_DATA_BINARY;
    // Binary records without parser channels carry no values to display, so both output flags are
    // switched off.
    const int hasDisplay = !(binary && m_binaryParser.GetChannelCount() == 0);
    SetOutputFlags(hasDisplay, hasDisplay);

    // After a failure m_triggerBytes is empty and the link gets a trigger of length 0, while the
    // start itself goes on.
    if (!MakeTriggerBytes(m_triggerString, m_triggerType, m_triggerTermination, m_triggerBytes))
        Trace("CSerialTrigDevice::Start: %s: the trigger string \"%s\" or its termination \"%s\" is not valid; "
              "no trigger is sent\n",
              m_alias.c_str(), m_triggerString.c_str(), m_triggerTermination.c_str());

    int initFailed = 0;
    const int playback = IsPlaybackMode();
    // A link kept from an earlier start is reused and not initialised again; only the trigger
    // settings below are applied afresh. Playback takes precedence over replay from a file.
    if (!m_link) {
        CSerial* serial = nullptr;
        if (playback) {
            auto* demo = new CSerialDemo;
            demo->SetChannelMode();
            serial = demo;
        } else if (m_replayFromFile) {
            serial = new CSerialDemo(m_replayFile, m_replayPacing, m_replayPauseMs);
        } else {
            auto* trigger = new CSerialBinTrigger;
            trigger->SetTransportMode(m_connectionMode);
            serial = trigger;
        }
        m_link = serial;
        serial->SetPpsLogging(m_ppsMode, m_ppsLine, m_ppsPrefix.c_str());
        // The index counts down from eight data bits: 0 means 8 and 1 means 7. A failed Init is
        // remembered and not returned at once, so the base class still starts, but the final
        // result is 0.
        if (serial->Init(m_baudIndex, m_portIndex, m_parityIndex, m_stopBitsIndex, 8 - m_dataBitsIndex) != 1)
            initFailed = 1;
    }
    if (CSerialBinTrigger* link = GetTriggerLink()) {
        // Applied on each start and ahead of the base start, so the link does not begin with the
        // previous trigger.
        link->SetTrigger(m_baudIndex, m_portIndex, m_triggerBytes.data(), static_cast<int>(m_triggerBytes.size()),
                         m_triggerInterval, m_dataStringLength, m_startPaused);
        link->m_iMissingTriggers.store(m_missingTriggerLimit);
        link->SetSyncMode(m_syncMode);
        link->SetRecordError(0);
        link->SetTriggerModeValue(binary ? 1 : 2);
    }
    // Binary records and their delay must fit the readers' buffers.
    if (binary && m_maxLineLength < m_dataStringLength + 4)
        m_maxLineLength = m_dataStringLength + 4;
    const int result = CSerialDevice::Start();
    if (CSerialBinTrigger* link = GetTriggerLink())
        link->OpenWithRetry();
    if (initFailed || !m_link)
        return 0;
    return result;
}

int CSerialTrigDevice::Configure()
{
    CSerialTriggerDlg dlg;
    dlg.m_device = this;
    dlg.m_triggerString = m_triggerString;
    dlg.m_triggerInterval = m_triggerInterval;
    dlg.m_alias = m_alias;
    dlg.m_terminator = m_terminator;
    dlg.m_dataStringLength = m_dataStringLength;
    dlg.m_channelCount = m_channelCount;
    dlg.m_triggerType = m_triggerType;
    dlg.m_triggerTermination = m_triggerTermination;
    dlg.m_configured = m_configured;
    dlg.m_parser = m_binaryParser;
    dlg.m_triggerFilePath = m_triggerFilePath;
    dlg.m_dataType = m_dataType;
    dlg.m_missingTriggerLimit = m_missingTriggerLimit;
    dlg.m_syncMode = m_syncMode;
    if (dlg.DoModal() != IDOK)
        return 0;
    // Nothing is copied back before OK, so cancelling leaves the device as it was.
    m_triggerString = dlg.m_triggerString;
    m_triggerInterval = dlg.m_triggerInterval;
    m_alias = dlg.m_alias;
    m_terminator = dlg.m_terminator;
    m_dataStringLength = dlg.m_dataStringLength;
    SetChannelCount(dlg.m_channelCount);
    m_triggerType = dlg.m_triggerType;
    m_triggerTermination = dlg.m_triggerTermination;
    m_binaryParser = dlg.m_parser;
    m_triggerFilePath = dlg.m_triggerFilePath;
    m_dataType = dlg.m_dataType;
    m_missingTriggerLimit = dlg.m_missingTriggerLimit;
    m_syncMode = dlg.m_syncMode;
    m_configured = 1;
    // In binary mode this replaces the dialog's channel count with that of the parser, so it must
    // follow both assignments above.
    FollowParserChannels();
    return Start();
}

int CSerialTrigDevice::CheckRawRecord(const char* record, int length)
{
    if (m_dataType != TRIG_DATA_BINARY)
        return 1;
    // The length has to be tested before the checksum, because CheckChecksum gets only a pointer
    // and cannot tell where the record ends. Text records pass without any test.
    if (!record || length < m_binaryParser.m_bufferSize ||
        !m_binaryParser.CheckChecksum(reinterpret_cast<const unsigned char*>(record))) {
        SetLinkRecordError();
        return 0;
    }
    return 1;
}

int CSerialTrigDevice::ParseString(const char* line, double time, CSampleRing* ring, int length)
{
    if (m_dataType != TRIG_DATA_BINARY)
        return CSerialDevice::ParseString(line, time, ring, length);
    // Returns -1 without a ring, 0 when the sample cannot be set up and 1 once a sample is pushed.
    if (!ring)
        return -1;
    SampleRecord s;
    if (!s.Init(ring->GetValuesPerSample()))
        return 0;
    // Without channels the value 1 merely marks that a record arrived at this time.
    if (m_binaryParser.GetChannelCount() == 0) {
        if (s.count > 0)
            s.values[0] = 1;
    } else {
        // A copy per call: ParseRecord remembers the record it checks, and
        // several threads parse the same device.
        CBinaryParser parser(m_binaryParser);
        // A record that cannot be parsed sets the link's error mark, but a sample with its time is
        // pushed all the same.
        if (!line || !parser.ParseRecord(reinterpret_cast<const unsigned char*>(line), length, s.values, s.count))
            SetLinkRecordError();
    }
    s.time = time;
    ring->Push(s);
    return 1;
}

int CSerialTrigDevice::GetChannelName(int index, std::string& text)
{
    if (m_dataType != TRIG_DATA_BINARY)
        return CSerialDevice::GetChannelName(index, text);
    const CBinaryChannel* channel = m_binaryParser.GetChannel(index);
    // For an unknown index the text is left as the caller passed it.
    if (!channel)
        return 0;
    text = channel->m_name;
    return 1;
}
