#pragma once
// Text time stamps at the end of recorded data-file lines (" %m/%d/%y %H:%M:%S.mmm")
// and the index of a data file's lines by time. Times are seconds since 1970 in the
// calendar the stamps were written in (no zone conversion), milliseconds as fraction.
// Pure functions: any thread.
#include <cstdint>
#include <cstdio>
#include <functional>

// Bytes of the buffer lines are read into, and the most one read takes: a longer
// line is read as several pieces.
constexpr int DATA_LINE_BUFFER = 4096;
constexpr int DATA_LINE_READ = DATA_LINE_BUFFER - 3;

// 1 when the text ends in a stamp (its last '/' and last ':' are each the second
// of a date or clock), else 0.
int HasDateTime(const char* text);
// Replaces the stamp and its leading blank by CR LF: the line as the device sent it.
// 0 (text unchanged) when the text holds no stamp.
int StripTimeStamp(char* text);
// 1 and the seconds for a valid stamp (found by the text's last '/'); 0 with the
// output unchanged otherwise. Two-digit years 00..49 are 2000..2049, 70..99 are
// 1970..1999; 50..69 and anything but a two-digit year are refused.
int ParseTimeDate(const char* text, double* seconds);
// "%2.2d:%2.2d:%2.2d" and "%2.2d/%2.2d/%2.2d" (month, day, two-digit year); each
// output holds at least 9 characters.
void FormatTimeDate(double seconds, char* timeText, char* dateText);

// An element that carries a time in seconds.
class base_timed_array
{
public:
    virtual void CopyTime(const base_timed_array& other) { m_time = other.m_time; }
    virtual double GetTime() const { return m_time; }
    virtual void SetTime(double time) { m_time = time; }
    virtual ~base_timed_array() = default;

protected:
    double m_time = 0.0;
};

// One indexed line of a data file: its time, the open file (not owned; shared by
// the whole index) and the offset of its first character.
class CDataFileString : public base_timed_array
{
public:
    virtual void CopyPosition(const CDataFileString& other)
    {
        m_file = other.m_file;
        m_offset = other.m_offset;
    }
    ~CDataFileString() override = default;

    std::FILE* GetFile() const { return m_file; }
    std::int64_t GetOffset() const { return m_offset; }
    void SetPosition(std::FILE* file, std::int64_t offset)
    {
        m_file = file;
        m_offset = offset;
    }

private:
    std::FILE* m_file = nullptr;
    std::int64_t m_offset = 0;
};

// The stamp the data-file writer ends every record with: a blank,
// "mm/dd/yy hh:mm:ss.mmm", CR LF.
constexpr int RECORD_STAMP_BYTES = 24;
// True when the RECORD_STAMP_BYTES bytes at p have the shape of that stamp.
bool IsRecordStamp(const char* p);

// How a file's records are told apart. A device whose lines end at a line feed
// records one line a record. A device whose lines end at another byte (binary
// records) may record line feeds of its own: its record runs across them up to
// the stamp that ends it, a piece without a stamp belonging to the record whose
// stamp follows.
enum DataRecordLayout
{
    DATA_RECORDS_LINES = 0,
    DATA_RECORDS_STAMP_ENDED = 1,
};

// One record as ReadDataRecord found it.
struct DataRecord
{
    std::int64_t offset = 0; // of its first byte
    int length = 0;          // its bytes in the buffer, which may hold zero bytes
    int stampAt = -1;        // where the stamp that ends it begins; -1 for a text line's stamp elsewhere
};

// The next stamped record from the file's position into buffer
// (DATA_LINE_BUFFER bytes; a zero byte follows the record); what holds no stamp
// is passed over. A record ends in its stamp; a text line may hold its stamp
// elsewhere (HasDateTime). A record is never longer than one read: earlier
// pieces that would make it so are left out, and a longer line is read as
// pieces, as ever. False at the end of the file.
bool ReadDataRecord(std::FILE* file, char* buffer, DataRecord& record, DataRecordLayout layout);
// The record that begins at offset (one ReadDataRecord gave); false when the
// file cannot be positioned or read there.
bool ReadDataRecordAt(std::FILE* file, std::int64_t offset, char* buffer, DataRecord& record,
                      DataRecordLayout layout);
// The seconds of the record's stamp; false (output unchanged) when it has none
// that parses.
bool DataRecordTime(const char* buffer, const DataRecord& record, double* seconds);
// Replaces the stamp and its leading blank by CR LF (as StripTimeStamp) and
// returns the bytes left: the device's own record followed by CR LF. The length
// unchanged when the record holds no stamp.
int StripRecordStamp(char* buffer, const DataRecord& record);

// True when the user asked to stop a long count.
using CancelCheck = std::function<bool()>;

// The number of stamped records of the file; 0 when cancelled, -1 without a
// file. The file is rewound afterwards.
int CountDatedLines(std::FILE* file, const CancelCheck& cancelled = {},
                    DataRecordLayout layout = DATA_RECORDS_LINES);

// Decides whether a stamped record takes an element (record, its length, its time).
using IndexLineFilter = std::function<bool(const char* line, int length, double seconds)>;
// Fills index[0 .. capacity-1] from the file's current position with the
// records whose stamp parses, in file order; stops at capacity (a file still
// being written may have grown since it was counted). Returns the number filled.
int IndexDataFileByTime(std::FILE* file, CDataFileString* index, int capacity,
                        const IndexLineFilter& accept = {}, DataRecordLayout layout = DATA_RECORDS_LINES);

// The first element whose time is not earlier than t; -1 when the newest is
// earlier than t. The ring's oldest element follows the newest once wrapped.
int FindTimedRecord(int n, int newest, bool wrapped, const std::function<double(int)>& timeAt, double t);
// The same over a file index (n elements, newest n - 1, not wrapped).
int FindRecordAtTime(const CDataFileString* index, int n, double t);
