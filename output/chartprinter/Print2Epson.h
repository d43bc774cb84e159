#pragma once
// Raster line printer: packs bitmap rows into the dot columns of bit-image lines
// (8 or 24 dots high), queues up to 64 finished lines and sends them one by one
// on a print thread of its own through SendToEpson.
//
// Threads: the producer (one thread: the chart printer's plotting thread) calls
// ResetLine, AddRows, FlushLine and GetFreeLines; the print thread runs the print
// loop and SendToEpson. The queue mutex guards the queue slots and indexes; the
// counters and flags the two threads share are atomic. Construction, destruction
// and StopPrintThread belong to the owner's thread. A class that overrides
// SendToEpson calls StopPrintThread in its own destructor, before its members go.
#include "platform/Sync.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class CPrint2Epson
{
public:
    static constexpr int QUEUE_LINES = 64;

    explicit CPrint2Epson(int capacity);
    virtual ~CPrint2Epson();
    CPrint2Epson(const CPrint2Epson&) = delete;
    CPrint2Epson& operator=(const CPrint2Epson&) = delete;

    // Printer types 2 and 4 take 8-dot lines, 3 and 5 24-dot lines; others keep
    // the line height. Empties the line and the queue.
    void ResetLine(int printerType);
    void AddRows(const std::uint8_t* rows, int rowBytes, int count);
    // Free queue places; at 0 the queue counts as full until ResetLine.
    int GetFreeLines();
    virtual void FlushLine();
    // One finished line, on the print thread.
    virtual void SendToEpson(const std::uint8_t* line, int length);
    void StopPrintThread();

    int IsReady() const { return m_bNotReady.load() ? 0 : 1; }
    int GetBytesPerColumn() const { return m_nBytesPerColumn.load(); }

protected:
    // True once the print thread has been asked to stop.
    bool IsPrintThreadStopping() const { return m_bStop.load() != 0; }

private:
    void PrintLoop();

    // Producer only.
    std::vector<std::uint8_t> m_line;
    int m_nCapacity;
    std::uint8_t m_nCurrentBit = 0x80;
    std::atomic<int> m_bNotReady{1};
    std::atomic<int> m_nBytesPerColumn{3};
    int m_nColumnByte = 0;

    std::mutex m_queueMutex;
    CEvent m_wake{false, false};
    // Guarded by m_queueMutex.
    std::vector<std::uint8_t> m_queue;
    std::array<int, QUEUE_LINES> m_slotLength{};
    std::atomic<int> m_nHead{0};
    int m_nTail = 0;
    unsigned m_resets = 0;

    // Print thread only.
    std::vector<std::uint8_t> m_send;

    std::thread m_thread;
    CEvent m_finished{true, false};
    std::atomic<int> m_bStop{0};
    std::atomic<int> m_nQueued{0};
    std::atomic<int> m_bQueueFull{0};
};
