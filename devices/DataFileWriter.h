#pragma once
// A device's raw data-file writer.
#include <atomic>
#include <cstdio>
#include <string>

class CDevice;

class CDataFileWriter
{
public:
    explicit CDataFileWriter(CDevice* device) : m_device(device) {}
    ~CDataFileWriter() { Close(); }
    CDataFileWriter(const CDataFileWriter&) = delete;
    CDataFileWriter& operator=(const CDataFileWriter&) = delete;

    // Opens the file for appending; 1 done, 0 failed.
    int Open(const std::string& path, int /*creationMode*/)
    {
        Close();
        m_file = std::fopen(path.c_str(), "ab");
        return m_file ? 1 : 0;
    }
    void Close()
    {
        if (m_file)
            std::fclose(m_file);
        m_file = nullptr;
    }
    void SetLogging(int on) { m_logging = on; }
    int GetLogging() const { return m_logging; }
    // Shows the file size through the device's recorder channel.
    void ShowFileSize() {}
    CDevice* GetDevice() const { return m_device; }

private:
    CDevice* m_device;
    std::FILE* m_file = nullptr;
    std::atomic<int> m_logging{0};
};
