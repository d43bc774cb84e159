/*
 * Turns fixed-layout binary records into scaled channel values, and stores and loads the layout as
 * text or archive data. ParseRecord tests length and checksum, then each channel copies its bytes
 * into its scratch buffer, runs its converter and applies scale and bias. AddChannel derives
 * length and converter from the type number, and Copy and both loaders go through it. The loaders
 * empty the parser first and select the checksum last, because that selection takes its range from
 * the buffer size.
 */
#include "instruments/configurable/BinaryParser.h"

#include "devices/DeviceArray.h"
#include "platform/Archive.h"
#include "platform/NumberText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* const kBinaryTypeLabels[BIN_TYPE_COUNT] = {
    "short (2 bytes)", "unsigned short (2 bytes)", "int (4 bytes)", "unsigned int (4 bytes)", "float (4 bytes)",
    "double (8 bytes)", "char (1 byte)", "unsigned char (1 byte)", "int long (8 bytes)"};

namespace {

// Indexed by BinaryConversionType, like the converters and the labels; a new type needs an entry
// at the same position in all three.
constexpr int kTypeLength[BIN_TYPE_COUNT] = {2, 2, 4, 4, 4, 8, 1, 1, 8};
constexpr BinaryConverterFn kConverters[BIN_TYPE_COUNT] = {ConvertInt16, ConvertUInt16, ConvertInt32,
                                                           ConvertUInt32, ConvertFloat, ConvertDouble,
                                                           ConvertInt8, ConvertUInt8, ConvertInt64Low};

// Copies instead of casting the pointer, which avoids alignment and aliasing trouble. The bytes
// are taken in the host's order, and scratch must hold at least sizeof(T) of them.
template <typename T> T FromScratch(const unsigned char* scratch)
{
    T v;
    std::memcpy(&v, scratch, sizeof v);
    return v;
}

// A line of at most 'limit' characters without its line end; false at the end.
bool ReadLine(std::istream& in, std::string& line, std::size_t limit)
{
    if (!std::getline(in, line))
        return false;
    // The whole line has already been taken from the stream, so the part cut off does not come
    // back as the next line.
    if (line.size() > limit)
        line.resize(limit);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return true;
}

// Text after the number is ignored, so "64 ;buffer size" gives 64; a line without a leading number
// gives 0.
int LeadingInt(const std::string& line)
{
    return static_cast<int>(std::strtol(line.c_str(), nullptr, 10));
}

// Decimals and stop may be written with a fraction; it is dropped.
int TruncatedInt(const std::string& text)
{
    const double v = AtofC(text);
    // Written as a negated range test so that NaN fails it too; converting a double outside the
    // int range is undefined. Within it, 3.9 gives 3 and -1.9 gives -1.
    if (!(v > -2147483648.0 && v < 2147483648.0))
        return 0;
    return static_cast<int>(v);
}

} // namespace

unsigned ReadUInt16BE(const unsigned char* bytes)
{
    // The bytes 0x12 0x34 give 0x1234 on any host.
    return (static_cast<unsigned>(bytes[0]) << 8) | bytes[1];
}

// Adds the first byte alone, then big-endian words from offset 1 that start before count - 2, and
// keeps 16 bits. Fewer than 4 bytes give 0xFFFF instead of a sum.
unsigned BinaryWordSum(const unsigned char* bytes, int count)
{
    if (count < 4)
        return 0xFFFF;
    unsigned sum = bytes[0];
    for (int offset = 1; offset < count - 2; offset += 2)
        sum += ReadUInt16BE(bytes + offset);
    return sum & 0xFFFF;
}

bool BinaryChecksumOk(const unsigned char* record, int start, int stop)
{
    // stop is exclusive, and the two bytes before it hold the checksum. The record's real length
    // is unknown here, so the caller must hold at least stop bytes.
    if (!record || start < 0 || stop - start < 2)
        return false;
    // This count ends the sum before the checksum word. For the 7 bytes 01 00 02 00 03 00 06 it is
    // 6: the words at 1 and 3 are added to the first byte, 1 + 2 + 3 = 6, which matches the last
    // two bytes.
    const unsigned sum = BinaryWordSum(record + start, stop - start - 1);
    return record[stop - 1] == (sum & 0xFF) && record[stop - 2] == (sum >> 8);
}

double ConvertInt16(const unsigned char* s) { return FromScratch<std::int16_t>(s); }
double ConvertUInt16(const unsigned char* s) { return FromScratch<std::uint16_t>(s); }
double ConvertInt32(const unsigned char* s) { return FromScratch<std::int32_t>(s); }
double ConvertUInt32(const unsigned char* s) { return FromScratch<std::uint32_t>(s); }
double ConvertFloat(const unsigned char* s) { return FromScratch<float>(s); }
double ConvertDouble(const unsigned char* s) { return FromScratch<double>(s); }
double ConvertInt8(const unsigned char* s) { return FromScratch<std::int8_t>(s); }
double ConvertUInt8(const unsigned char* s) { return FromScratch<std::uint8_t>(s); }
// On a little-endian host a field holding 4294967297 (0x100000001) comes out as 1.
double ConvertInt64Low(const unsigned char* s) { return FromScratch<std::int32_t>(s); }

double CBinaryChannel::GetValue(const unsigned char* record, int length, int held)
{
    // Start and stop come from files: their difference may not fit an int.
    const long long span = m_stop == -1 ? m_length : static_cast<long long>(m_stop) - m_start + 1;
    // m_stop is inclusive, so start 4 and stop 7 give 4 bytes. Clamping makes the value fit an int
    // while 33 still marks a range too long for the 32-byte scratch buffer.
    const int n = static_cast<int>(std::clamp<long long>(span, -1, 33));
    // The triggered link leaves four further bytes behind a record, but a
    // field never reaches past what the caller actually holds.
    const long long reach = std::min<long long>(static_cast<long long>(length) + 4, held);
    // With length 20 the reach is 24 when 64 bytes are held, but 22 when only 22 are. A refused
    // field gives plain 0, without scale or bias.
    if (n > 32 || !record || length < 0 || m_length == 0 || !m_converter || m_start < 0 ||
        static_cast<long long>(m_start) + std::max(n, 0) > reach)
        return 0;
    // A range may be shorter than its type, and bytes left from the previous record would then
    // enter the value. With zeros, a 2-byte FF FF read as a 4-byte int gives 65535 on a
    // little-endian host. An empty range converts to 0 and so yields the bias.
    std::memset(m_scratch, 0, sizeof m_scratch);
    if (n > 0)
    {
        // Big-endian fields are reversed so that the lowest byte lands at scratch[0], where the
        // converters of a little-endian host expect it.
        const unsigned char* field = record + m_start;
        if (m_bigEndian)
            for (int i = 0; i < n; ++i)
                m_scratch[i] = field[n - 1 - i];
        else
            std::memcpy(m_scratch, field, static_cast<std::size_t>(n));
    }
    return m_converter(m_scratch) * m_scale + m_bias;
}

void CBinaryChannel::FormatValue(double value, std::string& out) const
{
    char text[BINARY_MAX_TEXT + 1];
    // Decimals are not bounded by the editor: the text is cut at its limit.
    const int decimals = std::clamp(m_decimals, 0, BINARY_MAX_TEXT);
    const int n = std::snprintf(text, sizeof text, "%.*f", decimals, value);
    // snprintf returns the length the full text would have had: 1.5 with 1023 decimals reports
    // 1025, although only 1023 characters were stored. A negative error result becomes an empty
    // text.
    out.assign(text, static_cast<std::size_t>(std::clamp(n, 0, BINARY_MAX_TEXT)));
}

int CBinaryParser::AddChannel(const std::string& name, int type, int bigEndian, int start, double scale,
                              double bias, int decimals, int stop)
{
    // Guards the two table lookups below, since type numbers also come from files.
    if (type < 0 || type >= BIN_TYPE_COUNT)
        return 0;
    CBinaryChannel channel;
    channel.m_name = name.substr(0, BINARY_MAX_NAME);
    channel.m_type = type;
    channel.m_length = kTypeLength[type];
    channel.m_converter = kConverters[type];
    channel.m_bigEndian = bigEndian;
    channel.m_start = start;
    channel.m_stop = stop;
    channel.m_scale = scale;
    channel.m_bias = bias;
    channel.m_decimals = decimals;
    m_channels.push_back(channel);
    return 1;
}

void CBinaryParser::RemoveAll()
{
    m_channels.clear();
    m_bufferSize = 0;
    m_checksumStart = 0;
    m_checksumStop = 0;
    m_checksumOn = false;
    m_checksumChoice = 0;
    // Points into a caller's buffer and is not owned, so it is dropped and not freed.
    m_record = nullptr;
}

// Choice 1 fixes the range at the buffer size of this moment; after a change of m_bufferSize it
// has to be selected again. Choice 0 leaves the range fields as they are.
void CBinaryParser::SetChecksumFunction(int choice)
{
    if (choice == 0)
    {
        m_checksumOn = false;
        m_checksumChoice = 0;
    }
    else if (choice == 1)
    {
        m_checksumOn = true;
        m_checksumChoice = 1;
        m_checksumStart = 0;
        m_checksumStop = m_bufferSize;
    }
}

int CBinaryParser::CheckChecksum(const unsigned char* record) const
{
    if (!m_checksumOn)
        return 1;
    // The fallback is the record last seen by ParseRecord or FormatChannelValue, so the caller's
    // buffer must still exist when null is passed.
    return BinaryChecksumOk(record ? record : m_record, m_checksumStart, m_checksumStop) ? 1 : 0;
}

int CBinaryParser::ParseRecord(const unsigned char* record, int length, double* values, int valueCount, int held)
{
    // Must come before the checksum test, which reads up to the buffer size.
    if (!record || length < m_bufferSize)
        return 0;
    m_record = record;
    // The checksum range ends at the buffer size, which the length reaches.
    if (!CheckChecksum(record))
        return 0;
    // Also turns the default of -1 into the record length.
    if (held < length)
        held = length;
    // Cleared only after both tests have passed. Outputs beyond the last channel stay 0: with 3
    // channels and 5 outputs, the last two.
    for (int i = 0; i < valueCount; ++i)
        values[i] = 0;
    const int n = std::min(valueCount, GetChannelCount());
    for (int i = 0; i < n; ++i)
        values[i] = m_channels[static_cast<std::size_t>(i)].GetValue(record, length, held);
    return 1;
}

int CBinaryParser::FormatChannelValue(const unsigned char* bytes, int length, int index, std::string& text)
{
    text = "0";
    CBinaryChannel* channel = GetChannel(index);
    // Compared with the length of the type, not with the span from start to stop.
    if (!channel || channel->m_length != length)
        return -1;
    m_record = bytes;
    channel->FormatValue(channel->GetValue(bytes, length, length), text);
    return 0;
}

int CBinaryParser::GetChannelNames(std::vector<std::string>& names) const
{
    // Names are appended; the caller's list is not emptied first, so the returned channel count
    // can be smaller than its size.
    for (const CBinaryChannel& c : m_channels)
        names.push_back(c.m_name);
    return GetChannelCount();
}

CBinaryChannel* CBinaryParser::GetChannel(int index)
{
    // The pointer leads into the vector: adding or removing channels can invalidate it.
    return index >= 0 && index < GetChannelCount() ? &m_channels[static_cast<std::size_t>(index)] : nullptr;
}

const CBinaryChannel* CBinaryParser::GetChannel(int index) const
{
    return index >= 0 && index < GetChannelCount() ? &m_channels[static_cast<std::size_t>(index)] : nullptr;
}

void CBinaryParser::Copy(const CBinaryParser& other)
{
    m_bufferSize = other.m_bufferSize;
    m_checksumStart = other.m_checksumStart;
    m_checksumStop = other.m_checksumStop;
    m_checksumOn = other.m_checksumOn;
    m_checksumChoice = other.m_checksumChoice;
    // Copying a parser onto itself would lose its channels here, which is why operator= tests for
    // that case.
    m_channels.clear();
    for (const CBinaryChannel& c : other.m_channels)
        AddChannel(c.m_name, c.m_type, c.m_bigEndian, c.m_start, c.m_scale, c.m_bias, c.m_decimals, c.m_stop);
    // The record belongs to the other parser's caller and is not taken over.
    m_record = nullptr;
}

void CBinaryParser::WriteFile(std::ostream& out) const
{
    char line[BINARY_MAX_NAME + 400];
    // ReadFile finds these lines by position and not by label, so their order and number are part
    // of the format.
    out << "#Binary Parser version: 1\n";
    out << m_bufferSize << " ;buffer size\n";
    out << m_checksumChoice << " ;check sum func\n";
    out << m_checksumStart << " ;check sum start\n";
    out << m_checksumStop << " ;check sum stop\n";
    out << GetChannelCount() << " ;total channels\n";
    out << "Name,Start,Big Endian,Scale,Bias,Conv. type,Decimals,Stop\n";
    for (const CBinaryChannel& c : m_channels)
    {
        std::snprintf(line, sizeof line, "%s,%d,%d,%.10f,%.10f,%d,%d,%d\n", c.m_name.c_str(), c.m_start,
                      c.m_bigEndian, c.m_scale, c.m_bias, c.m_type, c.m_decimals, c.m_stop);
        out << line;
    }
}

void CBinaryParser::ReadFile(std::istream& in)
{
    constexpr std::size_t kLine = 999;
    RemoveAll();
    std::string line;
    int header[5] = {};
    // The version line is passed over without a test of its content.
    if (!ReadLine(in, line, kLine))
        return;
    // Order: buffer size, checksum choice, start, stop, channel count. If the text ends within
    // these lines, the parser stays empty.
    for (int& value : header)
    {
        if (!ReadLine(in, line, kLine))
            return;
        value = LeadingInt(line);
    }
    m_bufferSize = header[0];
    m_checksumStart = header[2];
    m_checksumStop = header[3];
    const int choice = header[1];
    if (ReadLine(in, line, kLine))
    {
        // Ends at the stated count or at the end of the text, whichever comes first.
        for (int row = 0; row < header[4] && ReadLine(in, line, kLine); ++row)
        {
            std::vector<std::string> items;
            std::size_t pos = 0;
            while (pos < line.size() && items.size() < 8)
            {
                // A run of commas counts as one separator, so an empty field gives no item. Such a
                // row falls short of 8 items and ends the list; the rows before it are kept.
                const std::size_t begin = line.find_first_not_of(',', pos);
                if (begin == std::string::npos)
                    break;
                const std::size_t end = line.find(',', begin);
                items.push_back(line.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
                pos = end == std::string::npos ? line.size() : end;
            }
            if (items.size() < 8)
                break;
            // The file's column order differs from the parameter order, hence the indexes. A row
            // with an unknown type is left out and reading goes on.
            AddChannel(items[0], LeadingInt(items[5]), LeadingInt(items[2]), LeadingInt(items[1]),
                       AtofC(items[3]), AtofC(items[4]), TruncatedInt(items[6]), TruncatedInt(items[7]));
        }
    }
    // Choice 1 replaces the start and stop just read with 0 and the buffer size.
    SetChecksumFunction(choice);
}

void CBinaryParser::Store(CArchive& ar) const
{
    // The leading 1 is the version that Load reads into m_version; it announces the stop at the
    // end of each channel.
    ar << 1 << m_bufferSize << m_checksumChoice << m_checksumStart << m_checksumStop << GetChannelCount();
    for (const CBinaryChannel& c : m_channels)
    {
        ar << c.m_name << c.m_start << c.m_type << c.m_bigEndian << c.m_scale << c.m_bias << c.m_decimals
           << c.m_stop;
    }
}

void CBinaryParser::Load(CArchive& ar)
{
    Load(ar, GetArchiveVersion());
}

void CBinaryParser::Load(CArchive& ar, int formatVersion)
{
    RemoveAll();
    m_version = 0;
    // Earlier forms carry no version here; m_version stays 0, no stop is read, and each channel
    // keeps -1, the length of its type.
    if (formatVersion >= 13)
        ar >> m_version;
    int choice = 0;
    int count = 0;
    ar >> m_bufferSize >> choice >> m_checksumStart >> m_checksumStop >> count;
    if (count < 0)
        AfxThrowArchiveException(CArchiveException::badIndex, ar.GetFilePath());
    // The list grows as it is read: a corrupt count meets the end of the stream.
    for (int i = 0; i < count; ++i)
    {
        std::string name;
        int start = 0;
        int type = 0;
        int bigEndian = 0;
        double scale = 1;
        double bias = 0;
        int decimals = 0;
        int stop = -1;
        ar >> name >> start >> type >> bigEndian >> scale >> bias >> decimals;
        if (m_version >= 1)
            ar >> stop;
        AddChannel(name, type, bigEndian, start, scale, bias, decimals, stop);
    }
    SetChecksumFunction(choice);
}
