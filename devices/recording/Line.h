#pragma once
// The survey's line record: the current line number and the ".LineNumber"
// file with a START record when logging starts and a STOP record when it stops.
//
// Threads: the UI thread starts, stops, configures and closes; a device's
// writer thread claims a period end (ClaimPeriodEnd, ClaimEarlierRunEnd) and
// its rename thread closes the period (NewLinePeriod, or PassPeriodEnd for an
// empty one), in the order of the claims. One lock guards the file, the
// number, the started flag, the claims and the periods waiting for their turn.
// The interpolator's engine thread asks which line a time lies in (GetLineAt):
// the spans have a lock of their own, never held across a file write.
#include "platform/Object.h"
#include "platform/RawFile.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CArchive;

class CLine : public CObject
{
    DECLARE_SERIAL(CLine)

public:
    CLine() = default;
    ~CLine() override;
    CLine(const CLine&) = delete;
    CLine& operator=(const CLine&) = delete;

    // Record: version 1, line number, bytes written.
    void Serialize(CArchive& ar) override;
    // 1 when the file is open (or already was), 0 when it cannot be opened.
    int OpenFile(const std::string& surveyPath, int creationMode, int reset);
    int StartLine();
    int StopLine();
    // Writes one start (0) or stop (1) record; 0 without a file or on failure.
    int WriteRecord(int stop);
    // The record text of now; its time (ms) goes to timeMs.
    std::string FormatRecord(int stop, double* timeMs) const;
    int Close();
    // The line-number side of an incremental rotation: date and time are the
    // texts of the period's last record, endMs the instant it was stamped (the
    // texts alone name two instants in the hour a zone repeats); without that
    // instant (NaN) the texts are read as local time. The next line's START
    // reads the local time of the instant after it. turn is what ClaimPeriodEnd
    // gave: the periods close in the order they were claimed, whichever rename
    // comes first (0: at once). With no line started (stopped as the period
    // ended), or one started only after the period ended (logging started again
    // in a later hour), the file is closed and named only: no STOP, no START,
    // and the number stays; the lines started after the period ended go on in
    // the current file.
    void NewLinePeriod(const std::string& period, const std::string& date, const std::string& time,
                       double endMs = std::numeric_limits<double>::quiet_NaN(), int turn = 0);
    // A device's writer closes a period that began a new one at boundaryMs and
    // ends at endMs (ms since 1970): the first writer to meet that boundary
    // moves a line started before endMs on at once, so a row asked for by its
    // time finds the next number from there on whichever device's hour changes
    // first, and gets the period end's turn (1, 2, ...): it then closes the
    // line's period (NewLinePeriod with endMs and the turn), or passes the turn
    // when the period holds no record (PassPeriodEnd). 0 for any other writer,
    // and without a line file.
    int ClaimPeriodEnd(double boundaryMs, double endMs);
    // A device's writer closes the period an earlier run left in its file, as
    // the survey decided this run begins in another: the first such claim,
    // made before any other, gets a turn and closes the line file with the
    // earlier run's records, named by what they hold; the lines of this run,
    // started after them, go on in the current file under their numbers. 0
    // for any later claim, and without a line file.
    int ClaimEarlierRunEnd();
    void PassPeriodEnd(int turn);
    // Runs the line-number dialog; 1 when a number was entered.
    int Configure();

    int GetLineNumber() const;
    // The logged line a time (ms since 1970, the clock of the records' stamps and
    // of every device's lines) lies in, from its START to its STOP record, both
    // included: 1 and its number, 0 when it lies in none. Recent lines only.
    int GetLineAt(double timeMs, int& number) const;
    // When (that clock) the newest logged line stopped: infinity while it is
    // started, 0 when none was logged.
    double GetLastLineStop() const;
    // When (the records' clock) a period end last moved a started line on; 0 for never.
    double GetLastPeriodEndTime() const;
    void SetLineNumber(int line);
    int IsStarted() const;
    int GetBytesWritten() const;
    int GetLoadedVersion() const { return m_loadedVersion; }
    std::string GetFileName() const;

private:
    int WriteText(const std::string& text);
    // m_lock held: the START or STOP record of now, its time kept as the span's.
    int WriteStartOrStop(int stop);
    // m_lock held: a started line's span ends at endMs, the next (number) begins after it.
    void MoveSpansOn(double endMs, int number);
    // m_lock held: whether a period end at endMs (NaN: unknown) moves the line
    // on: a started line, unless the operator started it after endMs.
    bool PeriodEndMovesLine(double endMs) const;
    // m_lock held: the records of the closed period's file from offset on go
    // to the reopened current file.
    void CarryRecordsOver(const std::string& closedFile, std::uint64_t offset);
    // m_lock held: the claimed period ends whose turn has come, in turn.
    void CloseReadyPeriods();
    // m_lock held: STOP, the closed period's name, the next number's START.
    void ClosePeriod(const std::string& period, const std::string& date, const std::string& time, double endMs,
                     bool spansMoved, bool earlierRun);
    static double NowMs();

    struct Span
    {
        int number;
        double startMs;
        double stopMs;   // infinity while the line is started
    };
    static constexpr std::size_t SPAN_LIMIT = 64;

    mutable std::recursive_mutex m_lock;
    int m_loadedVersion = 0;
    int m_lineNumber = 0;
    int m_bytesWritten = 0;
    int m_started = 0;
    CRawFile m_file;
    std::string m_fileName;
    int m_creationMode = 0;
    mutable std::mutex m_spanLock;
    std::deque<Span> m_spans;   // oldest first
    double m_periodEndMs = 0;
    // The instant (the records' clock) the operator started the started line;
    // -infinity once a period's end has moved it on: that START follows the
    // period's end, whatever a clock set back shows later.
    double m_lineStartMs = 0;
    // The operator's START records written to the open file since its period
    // began, oldest first: the instant and the offset of each, so the period's
    // end can leave the lines begun after it to the next file.
    struct FileStart
    {
        double ms;
        std::uint64_t offset;
    };
    std::vector<FileStart> m_fileStarts;
    // The boundary of the period end a writer claimed last.
    double m_claimedBoundaryMs = std::numeric_limits<double>::quiet_NaN();
    // A claimed period end, until its turn has come: two closings a clock set
    // back makes in a moment have their renames in either order.
    struct PeriodEnd
    {
        bool spansMoved = false; // by the claim
        bool movesLine = false;  // a started line ran across it as it was claimed
        bool named = false;      // its rename has come
        bool passed = false;     // its period held no record
        bool earlierRun = false; // the period an earlier run left
        std::string period, date, time;
        double endMs = std::numeric_limits<double>::quiet_NaN();
    };
    std::map<int, PeriodEnd> m_periodEnds;
    // The period text of the lines an earlier run left in the file, named by
    // what they hold, until they close; empty when it left none.
    std::string m_earlierPeriod;
    int m_lastTurn = 0;   // the turn claimed last
    int m_closedTurn = 0; // every turn up to this one has closed
};

// The local date and time texts of an instant (ms since 1970), as a record's
// stamp reads them ("mm/dd/yy", "hh:mm:ss.mmm").
void InstantRecordTexts(double ms, std::string& date, std::string& time);
// The instant (ms since 1970) a record's local date and time texts name; false
// when they do not read as a date and a time. In an hour the zone repeats the
// texts name two instants, and the one taken may not be the record's.
bool RecordTimeToMs(const std::string& date, const std::string& time, double& ms);

// The line-number dialog: shows the number, 1 and the entered number on OK.
// The application installs it; without one Configure answers 0.
using LineDialogRunner = std::function<int(int& lineNumber)>;
void SetLineDialogRunner(LineDialogRunner runner);
