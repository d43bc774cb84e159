#pragma once
// One reader of a link's byte ring: its own cursor, its own queue of line time
// stamps and its own line buffer, so every consumer of a device reads the same
// bytes at its own pace.
#include "platform/Sync.h"
#include "platform/TimeStamp.h"

#include <atomic>
#include <memory>

class CConnection;
class CSerial;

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

private:
    // All *Locked members run under the link's ring mutex.
    void ResetCursorLocked();
    void ClearStampsLocked();
    void PushStampLocked(const TimeStamp& stamp);
    const TimeStamp* NextTimeStampLocked();
    unsigned ReadEndLocked() const;
    // Collects bytes up to the terminator: 1 line complete (its stamp in *stamp,
    // null when none was queued and none is needed), 0 nothing more now, -2 the
    // buffer ran full, -5 no stamp for the line (the cursor was reset).
    int CollectLocked(const TimeStamp** stamp, bool needStamp);
    int ReadFixedRecord(char* buffer, double* timeMs, bool stamped);

    unsigned m_cursor = 0;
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

    bool m_overrun = false;            // the writer caught up: drop what was collected
    bool m_discardToTerminator = false; // the line overflowed: drop its tail
    bool m_dataPending = false;        // reader thread: set the data event after the block
};
