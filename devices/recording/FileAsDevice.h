#pragma once
// Data interfaces over a recorded data file: its stamped lines indexed by time,
// each line re-read from disk when the printing library asks for it. Used from
// the printing library's calls only, one caller at a time (no lock).
#include "devices/DeviceInterface.h"
#include "platform/DataFileIndex.h"

#include <cstdio>
#include <memory>
#include <string>

class CDevice;
class CSampleRing;

class CFileAsDevice : public CDeviceInterface
{
public:
    CFileAsDevice();
    ~CFileAsDevice() override;

    int GetStartStopSamples(double start, double stop) override;
    int GetRecord(void* values, double* time, int index) override;
    int CheckSource() override;
    // texts: name, blank-separated channel names, data-file path.
    int Create(int n, const std::string* texts, std::string& message) override;
    int GetNames(int n, std::string* texts, std::string& message) override;
    int GetStartTime(std::string& time, std::string& date) override;
    int GetStopTime(std::string& time, std::string& date) override;

    // Opens and indexes the file, replacing the previous one; 1, or -1 when it
    // cannot be opened or holds no stamped line (the previous file then stays).
    virtual int OpenFile(const std::string& path);

    void CloseFile();
    const std::string& GetPath() const { return m_path; }
    int GetIndexSize() const { return m_indexSize; }

protected:
    int OpenIndexed(const std::string& path, const IndexLineFilter& accept,
                    DataRecordLayout layout = DATA_RECORDS_LINES);
    // Reads the indexed record into the line buffer (its bytes in m_lineLength);
    // false when it cannot be reached.
    bool ReadLine(int index);
    int FormatEndTime(double seconds, const char* operation, std::string& time, std::string& date);
    bool HasWindow() const { return m_windowStart > 0 && m_windowStop > 0; }

    std::string m_path;
    std::FILE* m_file = nullptr;
    std::unique_ptr<CDataFileString[]> m_index;
    int m_indexSize = 0;
    DataRecordLayout m_layout = DATA_RECORDS_LINES;
    char m_line[DATA_LINE_BUFFER] = {};
    int m_lineLength = 0;
};

// How the records a device writes are told apart: one a line when its lines end
// at a line feed, else (binary records) each up to the stamp that ends it.
DataRecordLayout RecordLayoutOf(CDevice& device);

// A device's recorded file in playback, decoded by the device's own parser so that
// printed values are scaled as in a live survey. The device is not owned and must
// outlive the interface.
class CDeviceFromFile : public CFileAsDevice
{
public:
    CDeviceFromFile();
    ~CDeviceFromFile() override;

    void AttachDevice(CDevice* device);
    CDevice* GetDevice() const { return m_device; }

    int GetRecord(void* values, double* time, int index) override;
    // Lines the attached device's parser refuses take no element.
    int OpenFile(const std::string& path) override;

private:
    CDevice* m_device = nullptr;
    std::unique_ptr<CSampleRing> m_ring;
};
