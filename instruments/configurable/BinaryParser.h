#pragma once
// Fixed-layout binary records turned into channel values: each channel takes
// a byte range, converts it by one of nine number types (optionally from
// big-endian order) and scales it; an optional 16-bit word-sum checksum is
// verified first.
//
// Threads: one parser converts one record at a time; only its owner's parsing
// thread calls ParseRecord and FormatChannelValue. Editing happens on a copy
// on the UI thread, assigned back while the owner is stopped.
#include <istream>
#include <ostream>
#include <string>
#include <vector>

class CArchive;

using BinaryConverterFn = double (*)(const unsigned char* scratch);

enum BinaryConversionType
{
    BIN_INT16 = 0,
    BIN_UINT16 = 1,
    BIN_INT32 = 2,
    BIN_UINT32 = 3,
    BIN_FLOAT = 4,
    BIN_DOUBLE = 5,
    BIN_INT8 = 6,
    BIN_UINT8 = 7,
    BIN_INT64_LOW = 8,
    BIN_TYPE_COUNT = 9
};

// The editor's labels of the conversion types, by type number.
extern const char* const kBinaryTypeLabels[BIN_TYPE_COUNT];

constexpr int BINARY_MAX_NAME = 99;
constexpr int BINARY_MAX_TEXT = 1023;

unsigned ReadUInt16BE(const unsigned char* bytes);
unsigned BinaryWordSum(const unsigned char* bytes, int count);
// The word sum over start .. stop - 2 against the big-endian word at stop - 2.
bool BinaryChecksumOk(const unsigned char* record, int start, int stop);

double ConvertInt16(const unsigned char* scratch);
double ConvertUInt16(const unsigned char* scratch);
double ConvertInt32(const unsigned char* scratch);
double ConvertUInt32(const unsigned char* scratch);
double ConvertFloat(const unsigned char* scratch);
double ConvertDouble(const unsigned char* scratch);
double ConvertInt8(const unsigned char* scratch);
double ConvertUInt8(const unsigned char* scratch);
// The low four bytes as a signed 32-bit integer; the high four do not count.
double ConvertInt64Low(const unsigned char* scratch);

class CBinaryChannel
{
public:
    // The channel's value from a record of the stated length of which the
    // caller holds 'held' bytes; 0 (before scaling) when the field lies outside.
    double GetValue(const unsigned char* record, int length, int held);
    // The value as text with the channel's decimals, at most BINARY_MAX_TEXT characters.
    void FormatValue(double value, std::string& out) const;

    std::string m_name;
    unsigned char m_scratch[32] = {};
    int m_start = 0;
    int m_stop = -1; // -1: the type's length
    int m_length = 0;
    int m_bigEndian = 0;
    double m_scale = 1.0;
    double m_bias = 0.0;
    int m_decimals = 2;
    BinaryConverterFn m_converter = nullptr;
    int m_type = 0;
};

class CBinaryParser
{
public:
    CBinaryParser() = default;
    CBinaryParser(const CBinaryParser& other) { Copy(other); }
    CBinaryParser& operator=(const CBinaryParser& other)
    {
        if (this != &other)
            Copy(other);
        return *this;
    }

    // 0 for an unknown conversion type, else 1.
    int AddChannel(const std::string& name, int type, int bigEndian, int start, double scale, double bias,
                   int decimals, int stop);
    void RemoveAll();
    // 0: none; 1: word sum over the whole buffer; other values change nothing.
    void SetChecksumFunction(int choice);
    // The selected test on the record (the current one when null); 1 without a test.
    int CheckChecksum(const unsigned char* record = nullptr) const;
    // 0 when the record is short or fails its checksum (outputs untouched);
    // else the outputs are zeroed, channel i's value goes to output i, and 1.
    // held: bytes the caller holds from record on (at least length; -1: length).
    int ParseRecord(const unsigned char* record, int length, double* values, int valueCount, int held = -1);
    // text is "0" first; -1 for an unknown channel or a length other than its
    // type's, else the value with the channel's decimals and 0.
    int FormatChannelValue(const unsigned char* bytes, int length, int index, std::string& text);
    int GetChannelNames(std::vector<std::string>& names) const;
    CBinaryChannel* GetChannel(int index);
    const CBinaryChannel* GetChannel(int index) const;
    int GetChannelCount() const { return static_cast<int>(m_channels.size()); }
    void Copy(const CBinaryParser& other);

    // The definition text embedded in description files.
    void WriteFile(std::ostream& out) const;
    void ReadFile(std::istream& in);
    // The survey-file form.
    void Store(CArchive& ar) const;
    void Load(CArchive& ar); // in the form of the survey file read last
    void Load(CArchive& ar, int formatVersion);

    int m_version = 0;
    int m_bufferSize = 0;
    int m_checksumStart = 0;
    int m_checksumStop = 0;
    int m_checksumChoice = 0;

private:
    const unsigned char* m_record = nullptr;
    bool m_checksumOn = false;
    std::vector<CBinaryChannel> m_channels;
};
