#pragma once
// The reader of one real-time serial driver port: a thread that waits for the
// driver's receive events, takes the characters with their microsecond
// counters, cuts them into delimited lines (or fixed-length records), dates
// each by its first character and hands it to its user.
//
// Threads: Start, StopThread, SetRecordLength and SetHalfDuplex run on the
// owner's thread (the link's or the dialog's) while the reader thread is not
// running or is being stopped; the delivery runs on the reader thread;
// ReadDirect and WriteDirect may run on any thread and share the port with the
// reader under the lock. GetError may run on any thread.
#include "CommDrvService.h"
#include "platform/TimeStamp.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Receives one line (delimiter included) or record with its time; on the reader thread.
using CommDrvDeliverFn = int (*)(void* user, const char* bytes, int count, const TimeStamp& stamp);

class CWCSCSerial
{
public:
    static constexpr int PACKET_SIZE = 16384;
    static constexpr int LINE_SIZE = 2048;

    CWCSCSerial();
    ~CWCSCSerial();
    CWCSCSerial(const CWCSCSerial&) = delete;
    CWCSCSerial& operator=(const CWCSCSerial&) = delete;

    int Start(CCommDrvService* service, int driverHandle, int comNumber, void* user, CommDrvDeliverFn deliver,
              int waitMs, int delimiter, int fifo, int rawCounter, double portCorrection);
    int StopThread();
    // Characters waiting in the driver, up to size; 0 without service or data.
    int ReadDirect(char* buffer, int size);
    // The driver's result; 0 without a driver port.
    int WriteDirect(const char* bytes, int count);
    int GetError(std::string& text) const;

    // Records of this many characters instead of delimited lines (0: lines).
    void SetRecordLength(int length) { m_recordLength = length; }
    void SetHalfDuplex(int on) { m_halfDuplex = on; }
    bool IsRunning() const { return m_thread.joinable(); }
    int GetDriverHandle() const { return m_driverHandle; }
    // Lines dropped for reaching LINE_SIZE characters without a delimiter.
    int GetDroppedLines() const { return m_droppedLines.load(); }

    // Dates the first of count 8-byte driver entries that arrived in one FIFO
    // interrupt of fifoLength characters back to its own arrival.
    static void CorrectFifo(BYTE* entries, int count, int fifoLength);
    // A delimited line with " <counter>" inserted before its delimiter (before
    // a CR that precedes a CR or LF delimiter).
    static void InsertRawCounter(std::vector<char>& line, BYTE delimiter, std::uint32_t counter);

private:
    void Run();
    // 1 when the event came, 0 at the time-out, -1 when a driver error ended
    // the wait (error text set); the lock is held on return.
    int AwaitEvent(int event, int delimiter, std::unique_lock<std::mutex>& lock);
    void LineLoop();
    void RecordLoop();
    void SetError(const std::string& text);
    // now: the counter read after the entries were taken.
    void StampOf(std::uint32_t counter, std::int64_t now, TimeStamp& out);

    mutable std::mutex m_errorMutex;
    std::string m_errorText;
    int m_waitMs = 1000;
    BYTE m_delimiter = 13;
    std::vector<BYTE> m_packet;
    bool m_packetLocked = false;
    std::vector<char> m_line;
    std::thread m_thread;
    int m_driverHandle = -1;
    std::atomic<bool> m_stop{false};
    int m_fifoLength = 1;
    int m_rawCounter = 0;
    double m_portCorrection = 0.0;
    int m_comNumber = 0;
    int m_halfDuplex = 0;
    void* m_user = nullptr;
    CCommDrvService* m_service = nullptr;
    CommDrvDeliverFn m_deliver = nullptr;
    CommDrvTimeBase m_timeBase;
    bool m_timeBaseCopied = false;
    int m_recordLength = 0;
    std::mutex m_lock;
    std::atomic<int> m_droppedLines{0};
};
