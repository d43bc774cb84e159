#pragma once
// The real-time serial driver service: the driver library bound by name, the
// mapping of COM numbers to board ports, opening and closing driver ports, the
// driver's error texts and the high-resolution time base that dates the
// driver's character counters.
//
// Threads: LoadDriver, Unload, the mapping calls (Get/SetPortRecord,
// ParsePortText, GetPortText, ClosePorts), OpenDriverPort, CloseDriverPort and
// InitTimeBase run on the UI thread while no driver port reader runs (the
// mapping is changed only with no driver port open). The entry-point wrappers
// are also called by driver port reader threads; the error text has its own
// lock. GetTimeStamp, GetTimeBase, SetTimeCorrection and GetTimeCorrection may
// run on any thread.
#include "drivers/commdrv/CommDrvApi.h"
#include "platform/DynLib.h"
#include "platform/TimeStamp.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The board settings of one mapped COM number.
struct CommDrvPortRecord
{
    std::int32_t subPort = 0;
    std::uint16_t baseAddress = 0x3F8; // ISA: I/O base; PCI: vendor ID
    std::uint16_t irq = 4;             // ISA: interrupt; PCI: device ID
    std::uint16_t cardNumber = 0;
    std::uint16_t cardSegment = 0;
    std::uint16_t flags = 0x2001;      // COMMDRV_FLAG_PCI; the rest goes to the driver as is
    std::int32_t portParameter = 0;
    std::int32_t driverHandle = -1;
    std::int32_t eventHandle = -1;
    BYTE fifo = 0x81;                  // 16550 FIFO control: bit 0 on, bits 7..6 trigger level
    std::int32_t rawCounter = 0;
    double timeCorrection = 0.0;       // ms added to this port's times

    bool operator==(const CommDrvPortRecord&) const = default;
};

constexpr std::uint16_t COMMDRV_FLAG_PCI = 0x1000;
constexpr int COMMDRV_MAX_COM = 256;

// The mapping line "COM%d %#hx %#x %#hx %#hx %#hx %#hx %#hx %d %.3lf".
std::string FormatCommDrvPortLine(int comNumber, const CommDrvPortRecord& record);
// Scans a mapping line into record (fields not read keep their values) and
// returns the number of fields converted (the COM word counts as one). A COM
// number outside 1..256 converts nothing.
int ScanCommDrvPortLine(const std::string& line, int& comNumber, CommDrvPortRecord& record);
// "Disabled", "1", "4", "8" or "14".
std::string CommDrvFifoText(BYTE fifo);
// Trigger level in characters: 1, 4, 8 or 14.
int CommDrvFifoLength(BYTE fifo);

// One row of a mapping file or of the mapping dialog's list.
struct CommDrvMappingRow
{
    int comNumber = 0;
    CommDrvPortRecord record;
};
// The mapping file: a header line with the local time of saving, then one
// mapping line per row. false when the file cannot be written.
bool SaveCommDrvMappingFile(const std::string& path, const std::vector<CommDrvMappingRow>& rows);
// Reads the rows up to the first line that is not a whole mapping line (all
// ten fields, at most 97 characters); a last line without its line end is not
// read. false when the file cannot be opened (rows untouched).
bool LoadCommDrvMappingFile(const std::string& path, std::vector<CommDrvMappingRow>& rows);

// Driver codes of the program's serial settings.
int CommDrvBaudCode(int baudIndex);
int CommDrvParityCode(int windowsParity);
int CommDrvStopBitsCode(int windowsStopBits);
int CommDrvDataBitsCode(int dataBits);
// The text of a negative driver result -1 .. -52; empty for anything else.
std::string CommDrvErrorText(int result);

// The time base as the service and each port reader hold it.
struct CommDrvTimeBase
{
    TimeStamp baseStamp;              // zone and daylight fields go into every stamp
    std::int64_t baseMicros = 0;      // µs since 1601 at counter zero
    std::int64_t counterHigh = 0;     // counter µs at the start, low 32 bits cleared
    std::int64_t epochOffset = 116444736000000000LL; // 100 ns from 1601 to 1970
};

// A 32-bit driver counter as 100 ns since 1970, each wrap since the time base
// adding 4294967295 µs. The wraps follow from nowCounter, the full counter
// (ReadCounter) read after the character arrived, not from the counter going
// down: that misses the wraps of a port silent for a wrap period and takes a
// FIFO correction that dates a line before the previous one for a wrap.
// serviceCorrectionMs is subtracted and portCorrectionMs added.
std::int64_t CommDrvCounterTo100ns(const CommDrvTimeBase& base, std::uint32_t counter, std::int64_t nowCounter,
                                   int serviceCorrectionMs, double portCorrectionMs);
// 100 ns since 1970 as a stamp with the zone fields of baseStamp.
void CommDrv100nsToStamp(std::int64_t t, const TimeStamp& baseStamp, TimeStamp& out);

class CCommDrvService
{
public:
    CCommDrvService();
    ~CCommDrvService();
    CCommDrvService(const CCommDrvService&) = delete;
    CCommDrvService& operator=(const CCommDrvService&) = delete;

    // 0 when the library loaded and its initialisation succeeded; -1 with the
    // error text otherwise.
    int LoadDriver(const std::string& libraryName);
    int Unload();
    // 1 when the driver is initialised (retrying the initialisation once).
    int IsReady();
    bool HasLibrary() const { return m_library != nullptr; }
    // The driver initialised, without retrying; any thread.
    bool IsInitialised() const { return m_ready.load() != 0; }
    // 1 and the text when there is one, else 0.
    int GetLastError(std::string& text) const;
    const std::string& GetLibraryName() const { return m_libraryName; }

    // The mapping, by COM index (COM number - 1).
    int GetPortRecord(int comIndex, CommDrvPortRecord* record) const;
    int SetPortRecord(int comIndex, const CommDrvPortRecord* record);
    int GetPortCount() const { return static_cast<int>(m_ports.size()); }
    int GetPortText(int n, std::string& text) const;
    void ParsePortText(const std::string& text);
    void ClosePorts();
    const std::map<int, CommDrvPortRecord>& Ports() const { return m_ports; }

    // Driver handle, or -1 with the error text.
    int OpenDriverPort(CommDrvPortRecord& record, int baudCode, int windowsParity, int windowsStopBits, int dataBits);
    int CloseDriverPort(CommDrvPortRecord& record);

    void InitTimeBase();
    bool IsTimeBaseReady() const { return m_timeBaseReady.load(std::memory_order_acquire); }
    void GetTimeBase(CommDrvTimeBase& base) const;
    // Counter frequency (per second), counter and system time (100 ns since
    // 1601) of the time base's start; false when it is not set.
    bool GetTimeBaseReference(std::int64_t& frequency, std::int64_t& referenceCount, std::int64_t& baseTime) const;
    void SetTimeCorrection(int ms) { m_timeCorrection.store(ms); }
    int GetTimeCorrection() const { return m_timeCorrection.load(); }
    // 1 and the current time from the counter; 0 (stamp untouched) before InitTimeBase.
    int GetTimeStamp(TimeStamp& stamp);
    // The time of a counter reading (µs of the monotonic counter).
    void CounterToTime(std::int64_t counterMicros, TimeStamp& stamp) const;
    // The counter: monotonic microseconds.
    static std::int64_t ReadCounter();

    // Entry-point wrappers: each empties the error text first; without the
    // library or the entry point they set its text and return 0.
    int Init();
    int OpenPort(const CommDrvPortRecord& record);
    int Cleanup(int handle);
    int SetPortCharacteristics(int handle, int baudCode, int parityCode, int dataBitsCode, int stopBitsCode);
    int PutRegister(int handle, int reg, int value);
    int WaitForEvent(int handle, int event, int waitMs, int delimiter);
    int BytesInRcvBuf(int handle);
    int GetPacket(int handle, int byteCount, void* buffer);
    int DeleteEvent(int handle, int event);
    int PutPacket(int handle, int count, const void* bytes);
    int Flush(int handle);

    void SetErrorText(const std::string& text);

private:
    template <class Fn, class... Args>
    int Call(Fn fn, const char* missingText, Args... args);
    void ClearEntryPoints();

    HMODULE m_library = nullptr;
    std::atomic<int> m_ready{0};
    mutable std::mutex m_errorMutex;
    std::string m_errorText;
    std::string m_libraryName;
    std::map<int, CommDrvPortRecord> m_ports;

    WCSCVxDInitFn m_init = nullptr;
    WCSCVxDOpenPortFn m_openPort = nullptr;
    WCSCVxDCleanupFn m_cleanup = nullptr;
    WCSCVxDSetPortCharacteristicsFn m_setPortCharacteristics = nullptr;
    WCSCVxDPutRegisterFn m_putRegister = nullptr;
    WCSCVxDWaitForEventFn m_waitForEvent = nullptr;
    WCSCVxDBytesInRcvBufFn m_bytesInRcvBuf = nullptr;
    WCSCVxDGetPacketFn m_getPacket = nullptr;
    WCSCVxDDeleteEventFn m_deleteEvent = nullptr;
    WCSCVxDPutPacketFn m_putPacket = nullptr;
    WCSCVxDFlushFn m_flush = nullptr;
    WCSCVxDSizeOfRcvBufFn m_sizeOfRcvBuf = nullptr;
    WCSCVxDCallbackOnEventFn m_callbackOnEvent = nullptr;
    WCSCVxDSetBaudDivFn m_setBaudDiv = nullptr;

    mutable std::mutex m_timeLock;
    CommDrvTimeBase m_timeBase;
    std::int64_t m_referenceCount = 0;
    std::atomic<bool> m_timeBaseReady{false};
    std::atomic<int> m_timeCorrection{0};
};

// The program's one service is the survey context's (GetSurveyContext); these
// reach it from any thread.
// 1 and a copy of the record when the service is ready and COM comNumber (1-based) is mapped.
int GetCommDrvPortRecord(int comNumber, CommDrvPortRecord& record);
// 1 and the service's time when it is ready and its time base set; else 0.
int GetCommDrvTimeStamp(TimeStamp& stamp);
int GetCommDrvTimeBase(std::int64_t& frequency, std::int64_t& referenceCount, std::int64_t& baseTime);
int SetCommDrvTimeCorrection(int ms);
