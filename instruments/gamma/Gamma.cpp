/*
 * Turns the output of two gamma-ray spectrometers into samples on a ring. A text reading is
 * checked and decoded from a single line. A binary reading takes a longer path through its own
 * client: ProcessData calls ReadString, which locks the device's mutex and runs ReadRecordLocked
 * over the link's bytes, and the counts left in m_roi then go to ParseCounts. The device's channel
 * mode decides where a binary record ends, so the client looks it up on each read.
 */
#include "instruments/gamma/Gamma.h"

#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "devices/links/Serial.h"
#include "instruments/NumericInstruments.h"
#include "instruments/dialogs/Em61CfgDlg.h"
#include "platform/Archive.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

IMPLEMENT_SERIAL(CGR800, CSerialDevice, 1)
IMPLEMENT_SERIAL(CGR820, CSerialDevice, 1)
IMPLEMENT_SERIAL(CGR820DeviceClient, CSerialDeviceClient, 1)

namespace {

std::atomic<int> g_gr820Clients{0};

// The instrument's digit rule: below '9' + 1 a digit, else a letter from 'A'.
int DigitValue(char c)
{
    // '7' gives 55 - 48 = 7 and 'C' gives 67 - 55 = 12; letters are expected in upper case.
    const int code = static_cast<unsigned char>(c);
    return code < 58 ? code - 48 : code - 55;
}

// The length of mode 4, the longest record; it sizes each client's buffer, so a longer mode would
// have to raise it.
constexpr int kMaxRecord = 2112;

} // namespace

int GR820RecordLength(int mode)
{
    // Each length is a 64-byte leading part plus 0, 512, 1024, 1024 or 2048 bytes.
    // ReadRecordLocked repeats these numbers less one as its end positions, so both places must
    // change together.
    static const int lengths[] = {64, 576, 1088, 1088, 2112};
    return mode >= 0 && mode <= 4 ? lengths[mode] : 0;
}

bool GR820ChecksumOk(const unsigned char* record, int length)
{
    // The bytes 55 55 AB AA make the words 0x5555 and 0xAAAB, whose sum 0x10000 has zero low bits
    // and passes. A last odd byte is left out of the sum.
    unsigned sum = 0;
    for (int i = 0; i + 1 < length; i += 2)
        sum += static_cast<unsigned>(record[i]) | (static_cast<unsigned>(record[i + 1]) << 8);
    return (sum & 0xFFFF) == 0;
}

// --- GR800

CGR800::CGR800()
{
    m_name = "GR800";
    m_channelCount = 12;
    m_maxHardwareChannels = 20;
    m_maxSamples = GetGr800MaxSample();
    m_fastestSamplingRate = 1.0;
    m_samplingInterval = 1.0;
    // A line feed ends each reading.
    m_terminator = 10;
    m_maxLineLength = 4000;
    m_baudIndex = 9;
    m_portIndex = 3;
}

void CGR800::Serialize(CArchive& ar) { SerializeVersionOne(ar, *this); }

int CGR800::Configure()
{
    // Cancel leaves every setting as it was and returns 0; otherwise the result is that of Start.
    CGammaCfgDlg dlg(false);
    dlg.m_device = this;
    dlg.m_alias = m_alias;
    dlg.m_channels = m_channelCount;
    dlg.m_maxChannels = m_maxHardwareChannels;
    dlg.m_configured = m_configured;
    if (dlg.DoModal() != IDOK)
        return 0;
    SetChannelCount(dlg.m_channels);
    m_alias = dlg.m_alias;
    m_configured = 1;
    return Start();
}

int CGR800::ParseString(const char* line, double time, CSampleRing* ring, int length)
{
    if (!ring || !line || length < 4)
        return -1;
    // The check digit is the third character from the end, and the two after it are not read. The
    // minimum length of 4 leaves at least one character to sum.
    const int checkAt = length - 3;
    int sum = 0;
    for (int i = 0; i < checkAt; ++i)
        sum += DigitValue(line[i]);
    // Only the low four bits of the digit sum count: a sum of 43 leaves 11, which matches 'B'.
    if ((sum & 15) != DigitValue(line[checkAt]))
        return -1;
    const int n = GetChannelCount();
    // Six leading characters and six per channel must come before the check digit. With 12
    // channels that is 78, so the line needs at least 81 characters.
    if (n < 0 || checkAt < 6 * n + 6)
        return -1;
    SampleRecord s;
    if (!s.Init(n))
        return -1;
    for (int j = 0; j < n; ++j) {
        // Channel j takes characters 6 + 6j to 11 + 6j, high digit first: "0001F4" becomes 500.
        // The leading six enter the check sum but no channel.
        long value = 0;
        for (int i = 6 + 6 * j; i < 12 + 6 * j; ++i)
            value = value * 16 + DigitValue(line[i]);
        s.values[j] = static_cast<double>(value);
    }
    s.time = time;
    ring->Push(s);
    return 1;
}

// --- GR-820

CGR820::CGR820()
{
    m_name = "GR-820";
    m_channelCount = 8;
    m_maxHardwareChannels = 8;
    m_maxSamples = GetGr820MaxSample();
    m_fastestSamplingRate = 1.0;
    m_samplingInterval = 1.0;
    // 85 is 'U', the sync byte, so the mark stands at the start of a record and not at its end.
    m_terminator = 85;
    m_maxLineLength = 3000;
    m_baudIndex = 12;
    m_portIndex = 3;
}

CGR820::~CGR820() = default;

void CGR820::SetRecordLength()
{
    if (GR820RecordLength(m_channelMode) == 0)
        m_channelMode = 0;
    // The mode is corrected first, so the length taken here is never 0.
    m_recordLength = GR820RecordLength(m_channelMode);
}

void CGR820::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << 1;
        CSerialDevice::Serialize(ar);
        ar << m_channelMode;
        return;
    }
    // Loading must follow the stored order: version, base settings, mode. The record length is not
    // stored but derived again from the mode.
    LoadRecordVersion(ar, 1, 1);
    CSerialDevice::Serialize(ar);
    ar >> m_channelMode;
    SetRecordLength();
}

CDeviceClient* CGR820::CreateDeviceClient(int minIntervalMs)
{
    auto* client = new CGR820DeviceClient;
    // "U" begins a record: each record is stamped when its own first byte arrived.
    if (!client->Init(this, LINK_STAMP_AT_TERMINATOR, m_maxLineLength, 85)) {
        // A client that fails to initialise is deleted here, so the caller gets either a ready one
        // or null.
        delete client;
        return nullptr;
    }
    client->SetMinInterval(minIntervalMs);
    return client;
}

int CGR820::Configure()
{
    CGammaCfgDlg dlg(true);
    dlg.m_device = this;
    dlg.m_alias = m_alias;
    dlg.m_mode = m_channelMode;
    dlg.m_configured = m_configured;
    if (dlg.DoModal() != IDOK)
        return 0;
    m_alias = dlg.m_alias;
    m_channelMode = dlg.m_mode;
    m_configured = 1;
    SetRecordLength();
    return Start();
}

int CGR820::ParseCounts(const void* data, double time, CSampleRing* ring)
{
    if (!ring)
        return -1;
    if (!data)
        return 0;
    // The data must hold four bytes for each value copied, up to 32 in all; no length is passed to
    // check it.
    const auto* roi = static_cast<const unsigned char*>(data);
    SampleRecord s;
    // The smallest of the ring's width, the channel count and 8 wins, which keeps reads inside the
    // eight counts.
    if (!s.Init(std::clamp(std::min(ring->GetValuesPerSample(), GetChannelCount()), 0, 8)))
        return 0;
    for (int i = 0; i < s.count; ++i) {
        const unsigned char* p = roi + 4 * i;
        // Low byte first: E8 03 00 00 gives 1000. Widening to unsigned before the shift keeps
        // counts of 2^31 and more positive.
        s.values[i] = static_cast<double>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                          (static_cast<std::uint32_t>(p[2]) << 16) |
                                          (static_cast<std::uint32_t>(p[3]) << 24));
    }
    s.time = time;
    ring->Push(s);
    return 1;
}

// --- the GR-820 client

CGR820DeviceClient::CGR820DeviceClient() : m_record(kMaxRecord, 0) { g_gr820Clients.fetch_add(1); }

CGR820DeviceClient::~CGR820DeviceClient() { g_gr820Clients.fetch_sub(1); }

int CGR820DeviceClient::GetLiveCount() { return g_gr820Clients.load(); }

void CGR820DeviceClient::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
        ar << 1;
    else
        LoadRecordVersion(ar, 1, 1);
    CSerialDeviceClient::Serialize(ar);
}

// State, index and buffer are members, so when the bytes run out in mid-record the next call
// carries on at the same place. A return of 0 also covers a missing time stamp and a failed
// checksum.
int CGR820DeviceClient::ReadRecordLocked(std::string* out, TimeStamp* stamp)
{
    CSerialClient* reader = GetReader();
    CSerial* link = reader ? reader->GetLink() : nullptr;
    if (!link)
        return -1;
    if (!link->IsOpen()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return -1;
    }
    auto* device = dynamic_cast<CGR820*>(m_device);
    const int mode = device ? device->GetChannelMode() : 0;
    for (;;) {
        const int b = reader->ReadByte();
        if (b < 0)
            return 0;
        if (m_state == 0) {
            m_index = 0;
            if (b != 'U')
                continue;
            const TimeStamp* s = reader->NextTimeStamp();
            if (!s) {
                reader->ResetTimeStamps();
                return 0;
            }
            m_time = *s;
            // Taken after the first sync byte has been read, so restoring it resumes at the second
            // byte of the attempt.
            m_mark = reader->GetReadMark();
            m_record[0] = static_cast<unsigned char>(b);
            m_index = 1;
            m_state = 1;
            continue;
        }
        // The link queues a stamp for every sync byte: one inside a record is not a record's.
        if (b == 'U')
            reader->NextTimeStamp();
        const int r = m_index;
        if (m_state == 1) {
            if (b != 'U') {
                // A lone 'U' is no record start; the search begins again at the byte after it.
                reader->RestoreReadMark(m_mark);
                m_state = 0;
                continue;
            }
            m_state = 2;
        }
        m_record[static_cast<std::size_t>(r)] = static_cast<unsigned char>(b);
        m_index = r + 1;
        bool complete = false;
        // States 2 to 4 cover bytes up to 29, 31 and 63, and states 5 and 6 the rest. Mode 2, for
        // example, passes from 5 to 6 at byte 575 and completes at byte 1087, a length of 1088.
        switch (m_state) {
        case 2:
            if (r == 29)
                m_state = 3;
            break;
        case 3:
            if (r == 31)
                m_state = 4;
            break;
        case 4:
            if (r == 63) {
                if (mode != 0)
                    m_state = 5;
                else
                    complete = true;
            }
            break;
        case 5:
            if (mode == 1 && r == 575)
                complete = true;
            else if (mode == 3 && r == 1087)
                complete = true;
            else if ((mode == 2 && r == 575) || (mode == 4 && r == 1087))
                m_state = 6;
            else if (mode < 1 || mode > 4) {
                m_state = 0;
                return 0;
            }
            break;
        case 6:
            if ((mode == 2 && r == 1087) || (mode == 4 && r == 2111))
                complete = true;
            else if (mode != 2 && mode != 4) {
                m_state = 0;
                return 0;
            }
            break;
        default:
            break;
        }
        if (!complete)
            continue;
        m_state = 0;
        const int length = r + 1;
        if (!GR820ChecksumOk(m_record.data(), length)) {
            // Resume right after the first sync byte: a real record may start inside this one.
            reader->RestoreReadMark(m_mark);
            return 0;
        }
        // Bytes 32 to 63 hold the eight counts. They are copied only after the checksum passes, so
        // a bad record leaves the previous counts in place.
        std::copy_n(m_record.begin() + 32, 32, m_roi);
        if (out)
            out->assign(reinterpret_cast<const char*>(m_record.data()), static_cast<std::size_t>(length));
        if (stamp)
            *stamp = m_time;
        return length;
    }
}

int CGR820DeviceClient::ReadString(std::string& line, double* time)
{
    line.clear();
    if (!m_device)
        return -1;
    TimeStamp stamp{};
    int n = 0;
    {
        CTimedLock lock(m_device->GetMutex(), INFINITE);
        n = ReadRecordLocked(&line, &stamp);
    }
    if (n > 0) {
        if (time)
            *time = TimeStampToMs(stamp);
        return n;
    }
    // The wait comes after the lock's scope has closed, so the mutex is free meanwhile.
    if (n == 0)
        if (CSerialClient* reader = GetReader())
            reader->WaitForData(1);
    return n;
}

int CGR820DeviceClient::GetStringTimeFormatted(std::string& line, double* time)
{
    line.clear();
    if (!m_device)
        return 0;
    TimeStamp stamp{};
    int n = 0;
    {
        CTimedLock lock(m_device->GetMutex(), INFINITE);
        n = ReadRecordLocked(&line, &stamp);
    }
    if (n <= 0) {
        if (n == 0)
            if (CSerialClient* reader = GetReader())
                reader->WaitForData(1);
        return 0;
    }
    char text[32];
    // The text stamp goes directly after the binary bytes, and the returned size includes it and
    // the line end.
    const int k = FormatTextTimeStamp(stamp, text);
    line.append(text, static_cast<std::size_t>(k));
    line += "\r\n";
    if (time)
        *time = TimeStampToMs(stamp);
    return static_cast<int>(line.size());
}

int CGR820DeviceClient::ProcessData(CSampleRing* ring)
{
    std::string record;
    double time = 0;
    // This call also fills m_roi as a side effect, so it must come before ParseCounts. Without a
    // device it returns -1 and reads nothing.
    const int n = ReadString(record, &time);
    if (!m_device)
        return -10;
    if (n <= 0)
        return 0;
    return m_device->ParseCounts(m_roi, time, ring);
}
