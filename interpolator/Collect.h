#pragma once
// The collection engine of a running survey. The processing threads push GPS
// fixes, magnetometer samples, target lines, headings and cable lengths into
// per-stream rings; the engine thread drains them in the order of their time
// stamps through the stores and writes one output row per magnetometer sample.
//
// Threads and locks:
// - AddSample: processing threads and the UI thread; takes the stream mutex only
//   (cable streams 4 and 5 take the engine mutex only).
// - A cable counter's lengths (stream 4) wait, by their time stamps, for the rows
//   of the samples recorded from then on; stream 5 (the layback command) is in
//   force at once, for every sample not yet placed.
// - Run / RunFromMailbox: the engine thread; engine mutex, the stream mutex
//   inside it, the last-output mutex inside it. Alarm lines are shown after the
//   engine mutex is released.
// - The network output's thread sends the queued rows through m_net (its only
//   user once rows flow); the engine reads only whether the last row was delivered.
//   The serial output's thread alike writes the queued rows to m_serial (made
//   by the engine thread with the first row); it opens a failed port again.
//   Its warning (port down, rows dropped) joins the engine's alarm lines.
// - Sensor table calls, SetOutputFile, Reset, the queries: any thread; each takes
//   the engine mutex (or the stream mutex for the history, the last-output mutex
//   for the last positions) with a time-out. All three mutexes are re-entrant:
//   the time-gap reset runs inside the engine thread's pass. Reset on the UI
//   thread does not wait: finding a pass running, it is left to the engine thread,
//   which makes it before its next pass or played row.
// - The output file is the engine's from SetOutputFile on: only the engine closes
//   it, under the engine mutex (or in its destructor, after the threads are joined).
//   A change that finds the engine mutex busy waits in the file queue (its own
//   lock, never held across a write) and the engine thread makes it before its
//   next pass or played row (or the destructor closes it), so no pass ever writes
//   a file that was let go. The device hears of the log file (OnLogFileClosed,
//   OnLogFileReplaced, ReportLogFileSize) only from the thread holding the engine
//   mutex, in the order the engine made its changes (and from StartThread's and
//   the destructor's caller while no engine thread runs).
// - The device's central meridian calls run on the feeding thread.
// - Which logged line a row's time lies in the engine asks the device's line
//   record (its own lock) for every row; before a pass whose rows reach a
//   closing hour it may wait (PERIOD_END_WAIT_MS, holding no engine lock) for the
//   first device to close that period.
#include "interpolator/CircleBuffer.h"
#include "interpolator/GpsMagn.h"
#include "platform/Sync.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class CForwardQueue;
class CSerialOutputWatch;
class ITimerClock;
class CInterpolator;
struct ComPort;

// The network endpoint rows are sent to (the output devices' socket).
class CNetOutput
{
public:
    virtual ~CNetOutput() = default;
    // Non-zero when the endpoint can send.
    virtual int EnsureConnected() = 0;
    // Bytes sent, -1 on an error.
    virtual int Send(const char* bytes, int length) = 0;
    virtual int IsConnected() const = 0;
};

class CCollect : public gps_magn
{
public:
    enum { STREAM_GPS, STREAM_MAGN, STREAM_TARGET, STREAM_HEADING, STREAM_CABLE, STREAM_CABLE_AND_OFFSET };
    static constexpr int HISTORY_SIZE = 1024;

    CCollect(int ringSize, int ringCount, double dilutionThreshold, int gpsLogLimit, int fixCapacity,
             int gpsLogRing, int gpsLogRecord, const char* gpsName, int halfWidth, int rows, int channels,
             int magCapacity, int magLogRing, int magLogTemp, const char* magName, int magLogLimit,
             int targetCount);
    ~CCollect() override;

    // Set before StartThread.
    CInterpolator* m_device = nullptr;
    int m_gridMode = 0;
    int m_geographic = 0;
    int m_mailboxMode = 0;
    std::unique_ptr<CNetOutput> m_net;
    ComPort* m_serial = nullptr;   // owned; closed with the engine
    // Writes one text to the serial output on the engine's serial thread
    // (WritePortString unless replaced, as the tests do).
    std::function<void(const std::string&)> m_serialWriter;
    // How long the port has kept a row is measured on it (the steady clock
    // unless given, as the tests do).
    ITimerClock* m_serialClock = nullptr;
    int m_timeGapLimit = 60000;
    int m_timeGapSwitch = 0;
    // Processing thread only: which magnetometer family described the table.
    int m_tableOwnerKind = 0;
    CCriticalSection m_feedSection;

    int IsConstructionFailed() const { return m_constructionFailed; }
    int AddSample(int stream, double time, int count, const void* values);
    int SetChannelCodes(int channelCount, int depthChannel, int secondDepthChannel);
    int SetChannelCodesWithList(int channelCount, int depthChannel, const int* list, int listLength);
    int SetSensorNames(int rowCount, const std::vector<std::string>& names, const std::vector<int>& flags);
    void CommitSensorTable(int extraRow);
    // Hands the engine its output file (null: none); the engine owns it from here
    // on and closes it when it lets go of it. The file it had gets the rows gathered
    // for it, is closed, its length goes to the device (OnLogFileClosed) and the byte
    // count starts again. 1 when done at once; 2 when a pass holds the engine: the
    // engine thread does it when that pass ends, and a change still waiting when
    // the next one comes is dropped, its file closed unwritten. A file the hourly
    // change moved away from the log's name before the engine took it is
    // replaced by the live file of that name. Any thread.
    // A row goes to the file when its own time lies in a logged line of the
    // survey (CInterpolator::GetLoggedLineAt): the engine runs behind the
    // recording, so after a stop (null) the running engine keeps its file for the
    // stopped line's last rows. It keeps it for as long as the survey's line is
    // still started (the line's STOP waits for the operator's answer); once the
    // line has stopped, it lets go of it when the samples have gone past the
    // STOP and none up to it still waits for its fix, or at a reset; and when
    // another file comes or the engine goes.
    int SetOutputFile(std::FILE* file, int gapResetSwitch);
    void SetMasterClockActive(int flag) { m_masterClock.store(flag); }
    // The depth channels' length factor; any thread.
    void SetDepthScale(float factor);
    // Rows the serial output skipped: the port had kept an earlier one longer
    // than a write may take (COM_WRITE_WAIT_MS), the row itself waited that
    // long, the far end did not take it, the port held it that long, or the
    // port was down.
    long long GetSerialRowsSkipped() const { return m_serialSkipped.load(); }
    // Rows the network output dropped because its far end fell too far behind.
    long long GetNetRowsDropped() const { return m_netDropped.load(); }
    // Rows the network output may fall behind before new ones are dropped.
    static constexpr std::size_t NET_QUEUE_ROWS = 256;
    int StartThread();
    // Empties the fix, sample and auxiliary stores. On the UI thread while a pass
    // holds the engine it returns at once and the engine makes it when the pass
    // ends; elsewhere it waits for the engine (a time-out skips it).
    void Reset() override;
    int GetLastOutputPositions(double out[10], std::string& dateTime, int& geographic);
    int GetPositionAtTime(double time, double* x, double* y, int kind, double* gpsX, double* gpsY);
    int GetHistoryPositionAtTime(double time, double* lon, double* lat);
    int GetSensorPositionAtTime(double time, double* lon, double* lat, double* gradX, double* gradY);
    void SetHeading(double heading, int flag);

    // Engine pass: drains every ring once (what the thread does on each event).
    void DrainOnce();
    // How long a pass whose rows reach a closing hour of incremental logging waits
    // for the first device to close the period of the logged line.
    static constexpr int PERIOD_END_WAIT_MS = 500;
    // How many samples dispatched before the first fix wait for it.
    static constexpr std::size_t BEFORE_BASE_LIMIT = 1024;
    // How many cable counter lengths wait for the rows of their samples; beyond
    // it the oldest is taken as in force.
    static constexpr std::size_t CABLE_CHANGE_LIMIT = 32000;
    int IsWrongCentralMeridian() const { return m_wrongMeridian.load(); }
    int IsSensorTableCommitted() const { return m_committed.load(); }
    long long GetDroppedRingBytes() const { return m_droppedBytes.load(); }
    int GetDroppedRings() const { return m_droppedRings.load(); }
    int GetQueuedBytes(int stream);
    long long GetBytesWritten() const { return m_bytesWritten.load(); }
    int GetMailbox() const { return m_mailbox; }
    void GetAlarmLines(std::string lines[3]);
    // The name the finished hour's file gets (exposed for the tests) from the
    // date and time words of its first and last rows ("03/15/24 10:12:00.000"),
    // as a raw file's is from its records; empty when they are not a date and a
    // time. A further copy of the same hours (copy 2, 3, ...) has its number
    // after the hours.
    static std::string RotatedFileName(const std::string& logName, const std::string& firstRowTime,
                                       const std::string& lastRowTime, int copy = 1);

    // --- overrides
    int OnTimeBaseFixed() override;
    int ConfigureMagnetometer() override;
    void WriteOutputRecord(int length, const unsigned char* record, int index, unsigned int time) override;
    int TimeGapResetSwitch() override { return m_timeGapSwitch; }
    int TimeGapLimit() override { return m_timeGapLimit; }
    int RowFlag(int row) override;
    double CableAt(unsigned int time) override;

private:
    void Run();
    void RunFromMailbox();
    // Dispatches what the rings hold, oldest first across them, as the
    // instruments' stamps order it: the rows then do not depend on which
    // feeding thread came first. Fixes and samples fed at or after drainBefore
    // wait for the next pass.
    void DrainRings(double drainBefore);
    // Takes the ring's oldest entry into its head; false when it has none.
    bool TakeHead(int ring);
    void Dispatch(int ring, std::vector<double>& buffer, int count, const std::string& text);
    // Decodes a sample into the store, which writes every row the fixes now reach.
    void StoreSample(const double* record, int count);
    void RotateOutputFile(unsigned int time);
    // Engine mutex held: the date and hour of the last row in a log taken before
    // this engine wrote any, for its first row to follow.
    void ReadEarlierRun();
    // Before a pass whose rows reach a closing hour: the line record moves a line
    // logged across it on only once the first device has seen the hour, and the
    // rows after the period's end belong to the next number. Answers the time
    // from which fixes and samples fed since the look are left to the next pass.
    double WaitForPeriodEnd();
    // Names the finished hours moved to temp beside the log by the rows the file
    // holds; a file without rows goes. The operator hears when the name was taken.
    void KeepFinishedFile(const std::string& temp, const std::string& logName);
    struct OutputFileChange
    {
        std::FILE* file;
        int gapResetSwitch;
        double madeAtMs;   // the clock of the records' stamps
    };
    // Engine mutex held: the change waiting in the queue, if any; a given change.
    void TakeQueuedOutputFile();
    // Engine mutex held: a reset left to the engine thread, if any; the reset itself.
    void TakeQueuedReset();
    void ResetStores();
    void ChangeOutputFile(const OutputFileChange& change);
    // Closes the file the engine let go of and reports its length to the device.
    void CloseOutputFile(std::FILE* file);
    // Engine mutex held: lets go of a stopped log once every row its line can
    // still have has come (see SetOutputFile).
    void FinishOutputFile();
    // Engine mutex held: whether a stopped log's line has its STOP, and when.
    bool StoppedLineEnded(double& stopMs) const;
    void LetGoOfOutputFile();
    void SetAlarm(const char* l1, const char* l2, const char* l3);
    void ClearAlarm();
    void ClearAlarmIf(const char* line1);
    void ShowAlarmLines();
    int StoreCable(int stream, double time, int count, const double* values);
    // A re-interpolation feed waits for room (it took the lock without a time-out);
    // a live one drops the full ring.
    int QueueLocked(int stream, double time, int count, const void* values, std::unique_lock<CTimedMutex>& lock,
                    bool reinterpolating);
    void DropRing(int ring);
    // Hands the text to the serial thread, in turn after those still waiting;
    // true while the serial output has a warning (its lines are set).
    bool QueueSerial(const std::string& text);
    // The serial thread: one text to the port (or the tests' writer).
    void WriteSerial(const std::string& text, std::chrono::steady_clock::time_point queuedAt);
    void DropSerialRows(long count);
    // Hands the text to the network thread; false (counted) when its queue is full.
    bool QueueNet(const std::string& text);
    void SendNet(const std::string& text);
    // Writes the rows gathered in this pass in one go; a failed write leaves the
    // file on its last whole row. Engine mutex held.
    void FlushOutputRows();
    void AppendDateTime(std::string& row, unsigned int time, char* dateTime);
    // The local wall-clock time of a time since the base, in ms from the base
    // day's midnight: the zone's offset at that instant, so that a change of the
    // clock since the first fix shows as it does in the raw records.
    double WallClockMs(double time) const;
    int LocalHour(double time) const;
    double CycleNowMs();

    int m_ringSize;
    std::vector<std::unique_ptr<CCircleBuffer>> m_rings;
    std::thread m_thread;
    CTimedMutex m_streamMutex;
    CTimedMutex m_engineMutex;
    CTimedMutex m_lastOutputMutex;
    CEvent m_dataEvent{false, false};
    int m_constructionFailed = 1;
    std::atomic<int> m_stop{0};
    std::atomic<int> m_committed{0};
    int m_rowCounter = 0;
    std::FILE* m_outFile = nullptr;
    long long m_fileLength = 0;
    std::atomic<long long> m_bytesWritten{0};   // read by the UI thread
    double m_lastOutput[10];
    std::string m_lastDateTime;
    std::atomic<int> m_wrongMeridian{0};
    int m_mailbox = 0;
    std::vector<double> m_history;   // HISTORY_SIZE x {time, gps x, layback x, gps y, layback y}
    int m_historyNext = 0;
    int m_historyWrapped = 0;
    std::mutex m_alarmLock;
    std::string m_alarm[3];
    int m_alarmQuiet = 50;
    int m_recordCounter = 0;
    std::atomic<int> m_masterClock{0};
    // Engine mutex: the output file was stopped at this time (the records' clock)
    // and waits for the stopped line's last rows. Read without the mutex by the
    // engine thread's idle wait.
    std::atomic<bool> m_finishing{false};
    double m_finishAfterMs = 0;
    // Stream mutex: the order in which entries were queued across the rings, and
    // that of each ring's entries, oldest first.
    unsigned long long m_queueOrder = 0;
    std::vector<std::deque<unsigned long long>> m_entryOrders;
    // The newest fix or sample fed (ms since 1970), the time of the last row made
    // (ms since the time base, -1 before the first) and the closing hour last waited for.
    std::atomic<double> m_newestSampleMs{0};
    std::atomic<double> m_lastRowTime{-1};
    std::atomic<double> m_periodEndAwaited{0};
    // Engine thread: the oldest entry of each ring, taken out to be dispatched
    // in time order (queue order on equal times); one left to the next pass waits here.
    struct Head
    {
        bool waiting = false;
        double time = 0;
        unsigned long long order = 0;
        std::vector<double> buffer;
        std::string text;
        int count = 0;
    };
    std::vector<Head> m_heads;
    // Engine mutex: the cable counter's changes of length {time stamp (ms since
    // 1970), length} not yet reached by a row, oldest first.
    std::deque<std::pair<double, double>> m_cableChanges;
    // Engine mutex: samples that came before the first fix set the time base,
    // the newest BEFORE_BASE_LIMIT of them.
    std::deque<std::vector<double>> m_beforeBase;
    int m_lastHour = -1;   // local
    long m_lastDay = 0;    // local, a Julian day
    // Engine mutex: the date and hour ("03/15/24", 10) of the last row an
    // earlier run left in the log, until this run's first row has followed it.
    std::string m_earlierDate;
    int m_earlierHour = 0;
    // The zone offset the time base was set with (engine thread).
    long m_baseZoneBias = 0;
    std::vector<std::string> m_sensorNames;
    std::vector<int> m_rowFlags;
    std::atomic<int> m_droppedRings{0};
    std::atomic<long long> m_droppedBytes{0};
    int m_writeFailed = 0;
    // An output file change waiting for the engine thread (the latest only).
    std::mutex m_fileQueueLock;
    std::optional<OutputFileChange> m_fileQueue;
    std::atomic<bool> m_fileQueued{false};
    std::atomic<bool> m_resetQueued{false};
    // Engine mutex: the file the last hourly change moved away from the log's name.
    bool m_movedAwayKnown = false;
    unsigned long long m_movedAwayDev = 0;
    unsigned long long m_movedAwayIno = 0;
    std::string m_movedAwayName;
    bool m_toldFinishedAside = false;
    // Whether the serial output's port is down and its rows dropped: its lines
    // join the engine's warnings. Made with the queue, gone after it.
    std::unique_ptr<CSerialOutputWatch> m_serialWatch;
    std::string m_serialAlarm; // engine thread: the serial warning's first line shown
    // The serial output's writer (its own thread); the engine never waits on the port.
    std::unique_ptr<CForwardQueue> m_serialQueue;
    std::atomic<long long> m_serialSkipped{0};
    // The network output's sender (its own thread); the engine never waits on a client.
    std::unique_ptr<CForwardQueue> m_netQueue;
    std::atomic<int> m_netFailed{0};   // the last row sent was not delivered whole
    std::atomic<long long> m_netDropped{0};

    // Engine thread, under the engine mutex: the pass being drained and the rows
    // it has formatted but not yet written.
    static constexpr size_t PENDING_LIMIT = 1 << 16;
    struct PendingRow
    {
        size_t end;        // offset behind the row's line end in m_pending
        size_t rowBytes;   // 0 for the header line
    };
    bool m_inCycle = false;
    bool m_cycleNowKnown = false;
    double m_cycleNowMs = 0;
    std::string m_pending;
    std::vector<PendingRow> m_pendingRows;
    long long m_bytesReported = -1;
    // Reused per row: no allocation in the steady state.
    std::string m_row, m_header, m_external, m_route;
    std::vector<double> m_targetPairs, m_pointPairs;
    long m_dateDay = -1;
    char m_dateText[24] = "";
};
