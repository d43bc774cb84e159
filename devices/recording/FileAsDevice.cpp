/*
 * Serves a recorded file as a source of samples. Opening it builds an index of record times and
 * offsets, and a requested time span becomes a range of positions in that index. GetRecord then
 * re-reads one position into the shared line buffer and converts it, either by parsing the numbers
 * in the text or, with a device attached, through that device's decoder and a one-slot ring. The
 * file has to be open and a window set before GetRecord delivers values.
 */
#include "devices/recording/FileAsDevice.h"

#include "devices/Device.h"
#include "devices/Sample.h"
#include "interpolator/geodesy/NumericHelpers.h"
#include "platform/Trace.h"

#include <algorithm>
#include <new>

CFileAsDevice::CFileAsDevice() = default;

CFileAsDevice::~CFileAsDevice() { CloseFile(); }

// The index elements carry the file handle that ReadLine reads through, so the index is dropped
// together with the file.
void CFileAsDevice::CloseFile()
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    m_index.reset();
    m_indexSize = 0;
    m_path.clear();
    m_line[0] = '\0';
    m_lineLength = 0;
}

int CFileAsDevice::OpenFile(const std::string& path) { return OpenIndexed(path, {}); }

int CFileAsDevice::OpenIndexed(const std::string& path, const IndexLineFilter& accept, DataRecordLayout layout)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return -1;
    // Counted without the filter, so n is an upper bound: if the filter refuses 2 of 10 records,
    // 10 elements are allocated and filled is 8.
    const int n = CountDatedLines(file, {}, layout);
    if (n <= 0) {
        std::fclose(file);
        return -1;
    }
    CloseFile();
    std::unique_ptr<CDataFileString[]> index(new (std::nothrow) CDataFileString[n]);
    if (!index) {
        std::fclose(file);
        return -1;
    }
    const int filled = IndexDataFileByTime(file, index.get(), n, accept, layout);
    if (filled <= 0) {
        std::fclose(file);
        return -1;
    }
    m_file = file;
    m_index = std::move(index);
    m_indexSize = filled;
    m_layout = layout;
    m_path = path;
    m_firstTime = m_index[0].GetTime();
    m_lastTime = m_index[filled - 1].GetTime();
    return 1;
}

int CFileAsDevice::Create(int n, const std::string* texts, std::string& message)
{
    // OpenFile is virtual, so a CDeviceFromFile indexes through its device here. The names change
    // only once the file is open.
    if (n < 3 || !texts || OpenFile(texts[2]) == -1) {
        message = "Can not load data file.";
        return -1;
    }
    SetNameAndChannels(texts[0], texts[1]);
    return 1;
}

int CFileAsDevice::GetNames(int n, std::string* texts, std::string& /*message*/)
{
    if (n < 3 || !texts)
        return -1;
    GetNameAndChannels(texts[0], texts[1]);
    texts[2] = m_path;
    return 1;
}

int CFileAsDevice::FormatEndTime(double seconds, const char* operation, std::string& time, std::string& date)
{
    if (!m_index)
        return -1;
    char t[9], d[9];
    FormatTimeDate(seconds, t, d);
    time = t;
    date = d;
    Trace("CFileAsDevice::%s %s %s\n", operation, t, d);
    return 1;
}

int CFileAsDevice::GetStartTime(std::string& time, std::string& date)
{
    return FormatEndTime(m_firstTime, "GetStartTime", time, date);
}

int CFileAsDevice::GetStopTime(std::string& time, std::string& date)
{
    return FormatEndTime(m_lastTime, "GetStopTime", time, date);
}

int CFileAsDevice::GetStartStopSamples(double start, double stop)
{
    if (!m_index)
        return -1;
    const int first = FindRecordAtTime(m_index.get(), m_indexSize, start);
    int last = FindRecordAtTime(m_index.get(), m_indexSize, stop);
    // A stop past the end is cut to the last record: with records from 100 to 200 s and a stop of
    // 250, last is m_indexSize - 1.
    if (first >= 0 && m_index[m_indexSize - 1].GetTime() < stop)
        last = m_indexSize - 1;
    if (first < 0 || first >= m_indexSize || last < 0 || last >= m_indexSize)
        return -1;
    return StoreWindow(start, stop, first, last);
}

bool CFileAsDevice::ReadLine(int index)
{
    if (!m_index || index < 0 || index >= m_indexSize)
        return false;
    const CDataFileString& e = m_index[index];
    DataRecord record;
    if (!ReadDataRecordAt(e.GetFile(), e.GetOffset(), m_line, record, m_layout))
        return false;
    m_lineLength = record.length;
    return true;
}

int CFileAsDevice::GetRecord(void* values, double* time, int index)
{
    if (!HasWindow() || !ReadLine(index))
        return -1;
    if (time)
        *time = m_index[index].GetTime();
    return ParseNumbers(m_line, static_cast<double*>(values), GetChannelCount());
}

// Tests the first record only and needs no window: three channel names over a record that yields
// two numbers give -1.
int CFileAsDevice::CheckSource()
{
    if (!ReadLine(0))
        return -1;
    const int n = GetChannelCount();
    std::unique_ptr<double[]> values(new (std::nothrow) double[n > 0 ? n : 1]);
    if (!values)
        return -1;
    return ParseNumbers(m_line, values.get(), n) == n ? 1 : -1;
}

CDeviceFromFile::CDeviceFromFile() = default;

CDeviceFromFile::~CDeviceFromFile()
{
    m_ring.reset();
    CloseFile();
}

void CDeviceFromFile::AttachDevice(CDevice* device)
{
    // Cleared first and set last, so a device is held only together with an allocated ring;
    // otherwise GetRecord falls back to parsing plain numbers.
    m_device = nullptr;
    m_ring.reset();
    if (!device)
        return;
    auto ring = std::make_unique<CSampleRing>();
    // One slot is enough, since each record is copied out before the next is decoded.
    if (!ring->Allocate(1, device->GetChannelCount()))
        return;
    m_ring = std::move(ring);
    m_device = device;
}

int CDeviceFromFile::OpenFile(const std::string& path)
{
    if (!m_device)
        return OpenIndexed(path, {});
    return OpenIndexed(
        path,
        [this](const char* line, int length, double seconds) {
            // Index times are in seconds and the decoder takes milliseconds: 12.5 becomes 12500.
            return m_device->DecodeString(line, seconds * 1000.0, m_ring.get(), length) != 0;
        },
        RecordLayoutOf(*m_device));
}

int CDeviceFromFile::GetRecord(void* values, double* time, int index)
{
    if (!m_device)
        return CFileAsDevice::GetRecord(values, time, index);
    if (!HasWindow() || !ReadLine(index))
        return -1;
    const double t = m_index[index].GetTime();
    if (time)
        *time = t;
    m_device->DecodeString(m_line, t * 1000.0, m_ring.get(), m_lineLength);
    const SampleRecord* sample = m_ring->GetSlot(0);
    // The caller's record holds one value per channel name.
    const int n = std::min(m_ring->GetValuesPerSample(), GetChannelCount());
    auto* out = static_cast<double*>(values);
    // Channels the sample does not fill read 0: two values for four channels give both values,
    // then 0 and 0.
    for (int k = 0; k < n; ++k)
        out[k] = sample && k < sample->count ? sample->values[k] : 0.0;
    return n;
}

DataRecordLayout RecordLayoutOf(CDevice& device)
{
    // A terminator of 0 or a line feed means one record a line; a carriage return, for example,
    // selects the stamp-ended layout.
    const int terminator = device.GetTerminator();
    return terminator != 0 && terminator != '\n' ? DATA_RECORDS_STAMP_ENDED : DATA_RECORDS_LINES;
}
