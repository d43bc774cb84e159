#pragma once
// The replay link: lines from a recorded data file, paced by their recorded
// time stamps (or by a fixed pause) and replayed again and again, or lines
// that the playback sends into an in-process mailbox. They pass through the
// same byte ring and readers as the bytes of a port.
#include "Serial.h"

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

constexpr int REPLAY_LINE_SIZE = 2048;

class CSerialDemo : public CSerial
{
public:
    CSerialDemo();
    CSerialDemo(const std::string& fileName, int pacing, int pauseMs);
    ~CSerialDemo() override;

    int CloseConnection() override;
    int Release() override;
    int GetLinkType() override;
    void SetReplayFile(const std::string& fileName, int pacing, int pauseMs) override;
    void SetChannelMode() override;
    int Write(const char* bytes, int count) override;
    int Init(int baudIndex, int portIndex, int parityIndex, int stopIndex, int dataBits) override;
    int WriteByte(BYTE byte) override;
    int ReadAvailable(char* buffer, int size) override;
    int OpenPort() override;
    int ApplyPortSettings() override;
    void Cleanup() override;
    int ReaderLoop() override;

    // The mailbox handle in channel mode (1 .. 200), 0 when none.
    int GetChannel() const { return m_channel.load(); }
    int IsChannelMode() const { return m_channelMode.load(); }
    std::string GetFileName();

    // Time of a line's recorded text stamp (" %m/%d/%y %H:%M:%S.mmm" in local
    // time) in ms since 1970, or -1 when the line carries none.
    static double ParseLineTime(std::string_view line);

    // How the replay thread pauses between lines (tests record the pauses).
    using PauseFn = std::function<void(int ms)>;
    void SetPauseFunction(PauseFn pause);

protected:
    int ReadReplay(char* buffer, int size);
    void StartReaderThread();
    // Marks the link closed and waits until the reader thread has ended.
    void StopReaderThread();
    void Pause(int ms);

    CCriticalSection m_replayLock; // the file, the line buffer and pacing; sockets in the network link

private:
    // Next line of the file into m_lineBuffer; false at the end of the file.
    bool ReadFileLine();
    void CloseFile();

    std::string m_fileName;
    int m_pacing = 1;
    int m_pauseMs = 100;
    std::FILE* m_file = nullptr;
    double m_lastLineTime = -1;
    int m_pendingOffset = -1;
    int m_lineLength = 0; // bytes in m_lineBuffer: a line may hold NUL bytes
    std::atomic<int> m_channel{0};
    std::atomic<int> m_channelMode{0};
    char m_lineBuffer[REPLAY_LINE_SIZE + 1] = {};
    PauseFn m_pause;
};
