#pragma once
// One reader of a link's byte ring: its own cursor, its own queue of line time
// stamps and its own line buffer, so every consumer of a device reads the same
// bytes at its own pace.
//
// Threads: the reads, waits, ResetCursor/ResetTimeStamps and Attach/Detach run
// on the one consumer thread that owns the reader, SetHexMode before it reads;
// the Get* queries and SetMinInterval on any thread. The link's threads reach
// the reader only under the link's ring mutex. A consumer copies a line out of
// the ring without that mutex and takes it only to commit its cursor and take
// the line's stamp, so it never holds up the link's reader thread for longer.
#include "platform/Sync.h"
#include "platform/TimeStamp.h"

#include <atomic>
#include <memory>

class CConnection;
class CSerial;

// Time stamp mode of a reader whose terminator is the first byte of a record
// rather than the last: each line is stamped when its terminator arrived, not
// when the byte after the previous terminator did.
constexpr int LINK_STAMP_AT_TERMINATOR = 2;

class CSerialClient
{
    friend class CSerial;
    // Links that store whole blocks or records under their own stamps.
    friend class CWSCSSerialConnection;
    friend class CSerialBinTrigger;

public:
    CSerialClient();
    ~CSerialClient();
    CSerialClient(const CSerialClient&) = delete;
    CSerialClient& operator=(const CSerialClient&) = delete;

    // 1, or -1 (no link), -12 (data event), -8 (line event), -9 (line buffer).
    int AttachToLink(CConnection* link, int timeStampMode, int maxLength, int terminator);
    int DetachFromLink();
    int Detach() { return DetachFromLink(); }

    int ReadByte();
    int HasUnreadData();
    int WaitForData(DWORD ms);
    const TimeStamp* NextTimeStamp();
    int GetUnreadBytes();
    int GetFillPercent();
    double GetLineDelay() const { return m_newestLineTime.load() - m_lastDeliveredTime.load(); }
    double GetLastLineTime() const { return m_newestLineTime.load(); }
    double GetLastDeliveredTime() const { return m_lastDeliveredTime.load(); }
    void ResetCursor();
    void ResetTimeStamps();
    // Where the reader stands, to read again from there: its cursor and its
    // time-stamp queue's read position (consumer thread).
    struct ReadMark
    {
        unsigned cursor = 0;
        unsigned stampRead = 0;
    };
    ReadMark GetReadMark();
    void RestoreReadMark(const ReadMark& mark);

    // Line length including the terminator, or 0 / -1 / -2 / -3 / -4. Line
    // buffers hold maxLength + 3 bytes; record buffers maxLength + 24.
    int ReadLineTimed(char* buffer, double* timeMs);
    int ReadLine(char* buffer);
    int ReadRecord(char* buffer, double* timeMs);
    // The line without its terminator (and one CR), a blank and the text time
    // stamp, CR LF; buffer must hold maxLength bytes.
    int ReadLineStamped(char* buffer, double* timeMs);
    int ReadRecordStamped(char* buffer, double* timeMs);

    void SetHexMode(int on) { m_hexMode = on; }
    int GetHexMode() const { return m_hexMode; }
    void SetMinInterval(double ms) { m_minInterval.store(ms); }
    double GetMinInterval() const { return m_minInterval.load(); }
    int GetTerminator() const { return m_terminator; }
    int GetIndex() const { return m_index; }
    CSerial* GetLink() const { return m_link; }
    CEvent* GetLineEvent() { return m_lineEvent.get(); }
    CEvent* GetDataEvent() { return m_dataEvent.get(); }
    // Waits for the line event unless bytes are unread already; the link sets
    // the event only for a reader waiting here.
    DWORD WaitForLine(DWORD ms);
    // How many lines or records the reads have gone past, whether they
    // delivered them or dropped them (too long); consumer thread.
    unsigned GetRecordsRead() const { return m_recordsRead; }

private:
    // All *Locked members run under the link's ring mutex.
    void ResetCursorLocked();
    void ClearStampsLocked();
    void PushStampLocked(const TimeStamp& stamp);
    const TimeStamp* NextTimeStampLocked();
    // Link side, at the end of a stored block: wakes the consumer when it waits
    // and a line (or any byte, for a data waiter) came for it.
    void SignalLocked();
    // Collects bytes up to the terminator: 1 line complete (its stamp in *stamp
    // when one was queued), 0 nothing more now, -2 the buffer ran full, -5 no
    // stamp for the line (the cursor was reset).
    int Collect(TimeStamp* stamp, bool* haveStamp, bool needStamp);
    int ReadFixedRecord(char* buffer, double* timeMs, bool stamped);

    std::atomic<unsigned> m_cursor{0}; // changed under the ring mutex
    unsigned m_cursorAtReset = 0;
    int m_lineLength = 0;
    int m_maxLength = 0;
    std::unique_ptr<CEvent> m_lineEvent;
    std::unique_ptr<CEvent> m_dataEvent;
    int m_timeStampMode = 0;
    int m_hexMode = 0;
    std::unique_ptr<TimeStamp[]> m_stamps;
    unsigned m_stampWrite = 0;
    unsigned m_stampRead = 0;
    TimeStamp m_firstByteStamp;
    int m_firstByteValid = 0;
    std::atomic<double> m_lastDeliveredTime{0.0};
    std::atomic<double> m_newestLineTime{0.0};
    std::unique_ptr<char[]> m_lineBuffer;
    int m_atLineStart = 1;
    std::atomic<double> m_minInterval{-1.0};
    CSerial* m_link = nullptr;
    int m_index = -1;
    int m_terminator = 13;
    unsigned m_recordsRead = 0;

    bool m_overrun = false;            // the writer caught up or the ring was reset: drop what was collected
    bool m_discardToTerminator = false; // the line overflowed: drop its tail
    bool m_dataPending = false;        // link side: bytes came in this block
    bool m_linePending = false;        // link side: a line ended in this block
    // The consumer waits on the line or the data event; only then does the
    // link set it, so a busy link does not signal a reader that is not waiting.
    std::atomic<bool> m_lineWaiting{false};
    std::atomic<bool> m_dataWaiting{false};
};
