#pragma once
// A device's raw data-file writer: its own client reads every line of the
// device with its text time stamp, hands it to the re-transmitters and, while
// logging, appends it to the device's data file; incremental logging closes
// the file on hour boundaries and names each closed period by its hours.
//
// Threads: Open, the destructor and SetLogging run on the UI thread (the writer
// thread clears the logging flag itself when a write fails);
// ShowFileSize on the UI thread or the writer thread. The writer thread alone
// reads the client and writes the file; m_lock holds it off the destructor for
// one record at a time. Each closed period is named by a rename thread of its
// own, working on its own copies of the names; the destructor joins them.
#include "platform/RawFile.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CDevice;
class CDeviceClient;
class CLine;

// A pulse-generator trigger device: with its option set, the first records
// after the start of logging wait for the trigger count.
class ITriggerSyncDevice
{
public:
    virtual ~ITriggerSyncDevice() = default;
    virtual int IsLoggingSynchronizedWithTrigger() const = 0;
};

// A device whose records carry an event mark of their own.
class IRecordMarkDevice
{
public:
    virtual ~IRecordMarkDevice() = default;
    virtual void UpdateMark(const std::string& record) = 0;
};

// Hours by interval index 0..6 (1, 2, 3, 4, 8, 12, 24); -1 for any other.
int GetIncrementalLogHours(int index);
// Appends the record's date ('/' as '_'), "__" and its hour plus hourOffset
// ("%2.2d") to name; the date and time words go to the outputs given. 1, or
// -1 when the record has fewer than two blanks.
int MakeIncrementalFileName(const std::string& record, std::string& name, int hourOffset, std::string* date,
                            std::string* time);
// The trigger synchronisation count, shared by every writer.
void ResetStartupSkipCount();
int GetStartupSkipCount();

// True when a record in hour follows one in lastHour at a closing time.
bool IsIncrementalClosingHour(int hours, int lastHour, int hour);
// True when a record closes the period of the record before it: a closing
// hour, or another date (midnight ends every period, however long the break).
bool IsIncrementalClosingRecord(int hours, bool sameDate, int lastHour, int hour);
// True when two records lie in different periods, a closing time between them
// (the file an earlier run left against the first record of this one).
bool IsAnotherIncrementalPeriod(int hours, bool sameDate, int lastHour, int hour);
// "%.2lf Kb", "%.2lf Mb" or "%.2lf GB".
std::string FormatDataFileSize(std::uint64_t size);
// The incremental dialog's "Files are closed at:" text.
std::string IncrementalClosingTimesText(int checked, int index);
// The file name with the period text after ".Survey."; a name without it
// gets the period (without its last point) appended after a point.
std::string InsertPeriodText(const std::string& fileName, const std::string& period);
// The record with the event-mark text put in front of its date.
std::string InsertEventMarks(const std::string& record, const std::string& marks);

class CDataFileWriter
{
public:
    CDataFileWriter() = default;
    ~CDataFileWriter();
    CDataFileWriter(const CDataFileWriter&) = delete;
    CDataFileWriter& operator=(const CDataFileWriter&) = delete;

    // 1 when the file is open and the writer thread runs, 0 otherwise.
    int Open(CDevice* device, const std::string& fileName, int creationMode);
    // Shows the size text on the device's chart-recorder channel; 1 when shown.
    int ShowFileSize();
    // The hour check and, at a closing time, the rotation (writer thread);
    // timeMs is the instant the record was stamped (unknown: 0).
    void RotateIncremental(const std::string& record, double timeMs = 0);

    // Off: the records stamped up to now that this thread has still to read
    // are written all the same, as they come.
    void SetLogging(int on);
    int GetLogging() const { return m_logging; }
    std::uint64_t GetSize() const { return m_size; }
    std::string GetSizeText() const;
    int GetRecordCount() const { return m_recordCount; }
    const std::string& GetFileName() const { return m_fileName; }
    // Waits until every started rename of a closed period has ended.
    void WaitForRenames();

private:
    struct Rename
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void Run();
    bool MayWrite(bool logging);
    void StartRename(const std::string& tempName, CLine* line, int turn, double endMs, const std::string& endDate,
                     const std::string& endTime, std::atomic<bool>* toldKeptAside);
    // Writer thread: a record stamped up to the moment logging was switched off.
    bool StampedBeforeTheStop(double time);

    static constexpr double kNotStopping = -1.0;

    // What a record's hour closes: nothing; the period before it, and its line
    // with it; the records an earlier run left, with the survey's other files;
    // or this file's records alone, of a period the earlier run closed already.
    enum class Closing { none, period, earlierRun, ownRecords };

    int m_lastHour = -1;
    std::string m_lastDate;
    // Set by Open before the writer thread starts, then the writer thread's:
    // m_lastHour and m_lastDate are those of the last record an earlier run
    // left in the file, until this run's first record is written.
    bool m_holdsEarlierRun = false;
    std::mutex m_lock;
    CDevice* m_device = nullptr;
    // The survey a failed write is reported for (0: none).
    int m_surveyNumber = 0;
    CDeviceClient* m_client = nullptr;
    int m_rejected = 0;
    std::atomic<int> m_logging{0};
    // The moment logging was switched off while the records before it are
    // still coming; kNotStopping otherwise.
    std::atomic<double> m_stopMs{kNotStopping};
    // Writer thread: the instant of the last record written (NaN when unknown).
    double m_lastWrittenMs = std::numeric_limits<double>::quiet_NaN();
    CRawFile m_file;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::atomic<std::uint64_t> m_size{0};
    mutable std::mutex m_textLock;
    std::string m_sizeText;
    std::string m_fileName;
    std::string m_tempName;
    int m_creationMode = 0;
    std::atomic<int> m_recordCount{0};
    std::mutex m_renameLock;
    std::vector<Rename> m_renames;
};
