#pragma once
// The playback engine: feeds every device of a played-back survey the lines of
// its own recorded data file, in time order across all files, through the
// device's mailbox. Three runs over a range of records: Play (paced by the
// recorded time differences over the speed), Prime (one line per file after a
// seek, the GPS position last) and Reinterpolate (no pacing, one
// acknowledgement per line so the interpolator can compute positions again).
//
// Threads: files, sorting and the line table are built on the UI thread before
// any run; afterwards the tables are read-only. One run at a time, on a worker
// thread (Prime on the UI thread while no worker runs). RequestStop, the speed,
// the speed mean and what has been played (PlayedInstantAt) may be used from
// any thread; Acknowledge runs on the consuming device's processing thread.
// Clear and the destructor need every run ended.
#include "devices/recording/SurveyInstants.h"
#include "platform/DataFileIndex.h"
#include "platform/Sync.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CGps;

// Recorded-file kinds: what a re-interpolation feeds and how.
enum PlaybackFileKind
{
    PLAYBACK_KIND_OTHER = 0, // the interpolator's own file and devices not fed again
    PLAYBACK_KIND_MAG = 1,   // magnetometers, EM, positioning and cable counter
    PLAYBACK_KIND_GPS = 2,
    PLAYBACK_KIND_GYRO = 3,
};

// One stamped record of one recorded file.
struct PlaybackRecord
{
    std::FILE* file = nullptr; // the file table's, not owned
    std::int64_t offset = 0;   // of the record's first byte
    double time = 0.0;         // seconds, local calendar of the stamps
    double instant = 0.0;      // seconds since 1970 UTC: when it was stamped
    int mailbox = 0;           // consumer of the file's lines, 0 for none
    double* lastFeed = nullptr; // the file's last-feed time in the file table
    int kind = 0;
    int fileIndex = 0;
    int ordinal = 0; // its place among its file's records
    // Where it goes in the order the survey was written (RecordPlace).
    int slot = 0;
    int sub = 0;
    double order = 0.0;
    bool outside = false;
};

// One survey line of the line-number file.
struct PlaybackLine
{
    int number = 0;
    double start = 0.0; // seconds, local calendar of the stamps
    double stop = 0.0;
    double startInstant = 0.0; // seconds since 1970 UTC
    double stopInstant = 0.0;
    int firstRecord = 0;
    int lastRecord = 0;
    double layback = 0.0; // 0 when absent or negative
    int slot = 0;    // of its records (RecordPlace)
    int stopSub = 0; // the part of the line its STOP was written in
    // False for a line whose START has no STOP (the program or the computer
    // stopped while it was logged): it runs to the last record written in it,
    // and stop is that record's.
    bool stopped = true;
};

// The complete lines (START followed by STOP) of a line-number file; false
// when the file cannot be opened. A STOP without its START makes no line, nor
// does a START without its STOP here: only the recorded files tell whether
// such a line holds records (LoadLines).
bool ReadLineTable(const std::string& path, std::vector<PlaybackLine>& lines);

class CPlayBackData
{
public:
    static constexpr int DEFAULT_MAX_SYNC_ERRORS = 20;
    static constexpr int ACK_WAIT_MS = 40000;
    static constexpr int HANDSHAKE_TIMEOUT_MS = 10000;

    explicit CPlayBackData(int fileCapacity);
    virtual ~CPlayBackData();
    CPlayBackData(const CPlayBackData&) = delete;
    CPlayBackData& operator=(const CPlayBackData&) = delete;

    // --- notifications; a bare engine logs to the trace and replays without pauses
    virtual void Log(const std::string& text);
    virtual void OnPosition(int /*record*/) {}
    virtual void OnFinished(int /*record*/) {}
    virtual void Delay(int /*ms*/) {}
    virtual void OnRecord() {}
    virtual void OnError(int /*code*/) {}
    // Asked before each record of a re-interpolation on the worker thread: a
    // non-zero error code ends the whole run as too many sync errors do.
    virtual int ReinterpolationFault() { return 0; }
    virtual void AddSpeedSample(double ratio);

    // 1, or 0 when the file table cannot be made.
    int Allocate(int n);
    // 1 when the file was opened and taken into the table, else 0 (logged).
    // The layout tells its records apart (a binary device's run up to their stamps).
    int AddFile(const std::string& path, int mailbox, int kind, DataRecordLayout layout = DATA_RECORDS_LINES);
    // 1 when every stamped record of the open files is indexed and sorted by
    // time; 0 without files, on allocation failure or when cancelled.
    int SortRecords();
    // 1; 0 when the table was read but the records are not sorted; -1 without
    // records or without a line-number file.
    int LoadLines(const std::string& path);

    void Play(int line, int start);
    void Prime(int line, int start);
    void Reinterpolate(int line, int start);
    // The consumer has taken the last record fed by Reinterpolate.
    void Acknowledge();
    // Ends the current run at the next record (or pause, or wait).
    void RequestStop();
    // Ends every run and waits for it (a window's worker thread); the devices
    // the runs feed may then go.
    virtual void StopRuns() { RequestStop(); }

    // The readings that nothing in the survey placed for sure (file -1: the
    // line-number file), after SortRecords and LoadLines.
    const std::vector<UndecidedReadings>& GetUndecidedReadings() const { return m_undecided; }
    // The operator's text about them; empty when there are none.
    std::string UndecidedReadingsText() const;
    // The records no line plays: the line file tells no line that holds them.
    const std::vector<UndecidedReadings>& GetUnplayedRecords() const { return m_unplayed; }
    // What the operator is told as the survey opens: the lines without a
    // STOP, the records no line plays and the readings nothing placed; empty
    // when there is none of them.
    std::string OpeningText() const;

    int GetLineNumber(int i) const;
    double GetLineLayback(int i) const;
    // Closes every file, frees every table, all counts 0.
    void Clear();

    // Asked while indexing and between sort steps; true ends the sort.
    void SetCancelCheck(std::function<bool()> cancelled) { m_cancelled = std::move(cancelled); }
    // The GPS device that judges position sentences (none: no line is one).
    void SetGpsDevice(const CGps* gps) { m_gps = gps; }
    void SetPositionSentenceTest(std::function<bool(const std::string&)> test) { m_isPosition = std::move(test); }
    // Wall clock in ms (the time stamp's seconds × 1000 + ms unless replaced).
    void SetClock(std::function<double()> clock) { m_clock = std::move(clock); }
    // The acknowledgement wait and the mailbox handshake of a re-interpolation.
    void SetHandshakeTimes(int ackWaitMs, int mailboxTimeoutMs)
    {
        m_ackWaitMs = ackWaitMs;
        m_handshakeTimeoutMs = mailboxTimeoutMs;
    }

    // --- state
    int GetRecordCount() const { return m_recordCount; }
    int GetLineCount() const { return static_cast<int>(m_lines.size()); }
    int GetFileCount() const { return m_fileCount; }
    int IsSorted() const { return m_sorted; }
    double GetRecordTime(int i) const { return m_records[static_cast<std::size_t>(i)].time; }
    double GetRecordInstant(int i) const { return m_records[static_cast<std::size_t>(i)].instant; }
    const PlaybackRecord& GetRecord(int i) const { return m_records[static_cast<std::size_t>(i)]; }
    const PlaybackLine& GetLine(int i) const { return m_lines[static_cast<std::size_t>(i)]; }
    // A table of one line over every record when the survey has none.
    void AddWholeSurveyLine();
    const std::string& GetFilePath(int i) const { return m_paths[static_cast<std::size_t>(i)]; }
    // Entry i is the interpolator's own file: its lines keep their stamps.
    void SetInterpolatorFile(int i) { m_interpolatorFile = i; }
    // Closes file i and empties its entry (its records are then skipped).
    void CloseFileEntry(int i);
    // The index of the line the last run played (0 before any).
    int GetRunLine() const { return m_runLine.load(); }
    void SetRunLine(int line) { m_runLine.store(line); }
    // When (seconds since 1970 UTC) the record a re-interpolation fed last was stamped.
    double GetCurrentRecordInstant() const { return m_currentRecordInstant.load(); }
    // The moment of the recording (seconds since 1970 UTC) that Play and Prime
    // had reached at a time of the wall clock (ms): the record they fed last by
    // then, and while a play waited for its next record, as far towards it as
    // its speed had gone. NaN before anything was played, and for a time
    // before the last PLAYED_MARKS records played.
    double PlayedInstantAt(double wallMs) const;
    double PlayedInstantNow() const { return PlayedInstantAt(Now()); }
    static constexpr std::size_t PLAYED_MARKS = 1 << 16;
    int IsAborted() const { return m_abort.load(); }
    void SetAborted(int on) { m_abort.store(on); }
    int IsStopRequested() const { return m_stop.load(); }
    // A stop holds until cleared: whoever starts a worker's run clears it on
    // its own thread before the worker starts, so a stop that comes before
    // the run has begun still ends it (Prime clears it itself).
    void ClearStop();
    double GetSpeed() const { return m_speed.load(); }
    void SetSpeed(double speed) { m_speed.store(speed); }
    double GetSpeedMean() const;
    void ResetSpeedMean();

    std::atomic<double> m_minFeedInterval{10.0}; // wall-clock ms per file
    double m_yieldThreshold = 10.0;
    int m_maxSyncErrors = DEFAULT_MAX_SYNC_ERRORS;
    // Cleared when a re-interpolation gives up, set when the operator has seen why.
    CEvent m_doneSignal{false, true};

protected:
    // The range of a run: the line's records, else all; a start inside replaces the first.
    bool RunRange(int line, int start, int& first, int& last) const;
    // The start every run shares: its range, the stop cleared, every file's last
    // feed forgotten; the line buffer, or null when there is nothing to run.
    std::unique_ptr<char[]> BeginRun(int line, int start, int& first, int& last);
    // Record r into buffer (DATA_LINE_BUFFER bytes; stamp removed unless the
    // interpolator's own file): the bytes it holds, which a binary record may
    // hold zero bytes among; 0 when the file cannot be positioned or read.
    int ReadRecordLine(const PlaybackRecord& r, char* buffer, bool strip) const;
    // Record r as it stands in its file; false when it cannot be reached.
    bool ReadRecord(const PlaybackRecord& r, char* buffer, DataRecord& record) const;
    bool IsPositionSentence(const char* line) const;
    // A run reached the record of `instant` at wallMs; until its next record
    // (of `next`) the recording's time goes on at `speed`.
    void MarkPlayed(double wallMs, double instant, double next, double speed);
    // A run ended: the recording's time stands where it had got.
    void StandPlayed();
    // Whether anything judges position sentences (a GPS device or a test).
    bool HasPositionTest() const;
    double Now() const;

    // Sorts the record table into the order the survey was written, asking
    // for a cancel between steps; false when cancelled.
    bool SortTable(const std::function<bool()>& cancelled);
    // Each line's first and last record: its own records from its START to
    // its STOP; a line without a STOP and without records goes.
    void MapLinesToRecords();
    // The records outside every logged line that no line plays, into m_unplayed.
    void NameUnplayed();

    std::vector<PlaybackRecord> m_records;
    std::vector<UndecidedReadings> m_undecided;
    std::vector<UndecidedReadings> m_unplayed;
    std::string m_linePath;
    std::vector<PlaybackLine> m_lines;
    int m_fileCount = 0;
    int m_fileCapacity = 0;
    // The file table, one column per property.
    std::vector<std::FILE*> m_files;
    std::vector<int> m_mailboxes;
    std::vector<std::string> m_paths;
    std::unique_ptr<double[]> m_lastFeed; // fixed address: records point into it
    std::vector<int> m_kinds;
    std::vector<DataRecordLayout> m_layouts;
    int m_filesAdded = 0;
    int m_interpolatorFile = -1;
    int m_recordCount = 0;
    int m_sorted = 0;
    std::atomic<int> m_stop{0};
    CEvent m_stopSignal{true, false};
    std::atomic<double> m_speed{1.0};
    mutable std::mutex m_speedLock;
    double m_speedMean = 0.0;
    int m_speedSamples = 0;
    std::atomic<double> m_currentRecordInstant{0.0};
    std::atomic<int> m_abort{0};
    CEvent m_ackSignal{false, true};
    std::mutex m_ackLock;
    std::atomic<int> m_runLine{0};
    int m_ackWaitMs = ACK_WAIT_MS;
    int m_handshakeTimeoutMs = HANDSHAKE_TIMEOUT_MS;
    std::function<bool()> m_cancelled;
    const CGps* m_gps = nullptr;
    std::function<bool(const std::string&)> m_isPosition;
    std::function<double()> m_clock;
    struct PlayedMark
    {
        double wallMs, instant, next, speed;
    };
    mutable std::mutex m_playedLock;
    std::deque<PlayedMark> m_played; // by wall time, one per millisecond at most
};
