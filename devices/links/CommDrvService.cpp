/*
 * Runs the ports of a serial board through a driver library whose functions are looked up by name,
 * and turns its microsecond counter into clock time. Work goes in one order: LoadDriver binds the
 * functions, the mapping is filled from records or text lines, InitTimeBase ties the counter to
 * the system clock, then OpenDriverPort opens the mapped ports. Once a new library has loaded,
 * LoadDriver calls Unload, which empties both mapping and time base, so these must be set after
 * it. The wrappers share one error text that Call empties before each driver call; callers read it
 * to tell a missing function from a genuine result of 0.
 */
#include "CommDrvService.h"

#include "devices/SurveyContext.h"

#include "platform/NumberText.h"
#include "platform/TextFile.h"
#include "platform/Trace.h"

#include <cstdio>
#include <ctime>

namespace {

constexpr std::int64_t kHundredNsPerSecond = 10000000;
// Unload sweeps handles 0 to 31, whether or not a mapping record knows them.
constexpr int kDriverHandles = 32;

// Ordered by driver result: -n selects entry n - 1, so an entry inserted or moved changes the text
// of the codes after it.
const char* const kDriverErrors[53] = {
    "Buffer not set or an attempt to change the buffer \nwhile the port is active was made. ",
    "Port is not opened when it should have been opened or\n port is opened when it should have been closed. "
    "WCSCVxDOpenPort()\n could return this if the port was already opened. \nWCSCVxDSetPortCharacteristics() "
    "could return this if \nthe port was not opened. ",
    "Transmit buffer full. ",
    "Receive buffer empty. ",
    "Syntax error. ",
    "Invalid buffer size. ",
    "Invalid port. ",
    "Handler changed. ",
    "Invalid baud rate. ",
    "Invalid parity. ",
    "Invalid data length. ",
    "Invalid # stopbits. ",
    "Invalid protocol. ",
    "IRQ changed. ",
    "Port changed. ",
    "Invalid threshold. ",
    "Invalid IRQ. ",
    "Interrupts not enabled. ",
    "Invalid break syntax. ",
    "Fatal error. ",
    "CTS error. ",
    "Invalid RS232 address. This usually means that\n a serial chip is not at the specified address. ",
    "Environment variable not set. ",
    "Error issuing IOCTL call . ",
    "Error issuing atexit() cleanup . ",
    "Error mapping for direct calls. ",
    "Error opening Device . ",
    "Error allocating memory . ",
    "Error on external micro card. ",
    "Card changed error . ",
    "Card type error . ",
    "Not supported . ",
    "Card command buffer full. ",
    "Parent port error. ",
    "No sub-device for this port. ",
    "Unknown error ",
    "External card busy ",
    "No more timers available ",
    "INT14 vector was changed ",
    "INT08 vector was changed ",
    "DPMI error ",
    "TSR buffer too small or non-existent ",
    "No asynchronous resources left. ",
    "No timer resources left ",
    "No \"other\" timer resources left ",
    "File I/O error. ",
    "Hardware memory exceeded 64K. ",
    "Kernel driver wcsccdrv.sys not loaded. ",
    "Could not start background communication thread. ",
    "NT virtual device driver cdrvvdd.dll was not found. ",
    "No PCI BIOS present ",
    "TSR not loaded ",
    "Timeout ",
};

const char kNoLibrary[] = "There is no library WCSCVxDn loaded";
const char kInitFailed[] = "Can not init COMM/DRV service. Check if wcsccdrv.sys is started";


// Wall-clock time on the scale InitTimeBase needs. The constant added is the span from 1601 to
// 1970 in 100 ns units, so a clock reading of 1 s after 1970 gives 116444736010000000.
std::int64_t SystemTime100nsSince1601()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * kHundredNsPerSecond + ts.tv_nsec / 100 + 116444736000000000LL;
}

// "%hx": the low 16 bits of what was read.
bool ScanHex16(CTextScanner& sc, std::uint16_t& out)
{
    // Read into a local so that a failed scan leaves out as it was; 0x12001 would be stored as
    // 0x2001.
    unsigned long v = 0;
    if (!sc.Hex(v))
        return false;
    out = static_cast<std::uint16_t>(v);
    return true;
}

} // namespace

// ---------------------------------------------------------------- text forms

std::string FormatCommDrvPortLine(int comNumber, const CommDrvPortRecord& r)
{
    // A default record as COM5 gives "COM5 0x2001 0 0x3f8 0x4 0 0 0x81 0 0.000"; the # flag puts
    // no 0x before a zero. ScanCommDrvPortLine reads the fields in this same order, so change both
    // together. The port parameter and the driver and event handles are not part of the line.
    char buf[160];
    std::snprintf(buf, sizeof buf, "COM%d %#hx %#x %#hx %#hx %#hx %#hx %#hx %d ", comNumber,
                  static_cast<unsigned short>(r.flags), static_cast<unsigned>(r.subPort),
                  static_cast<unsigned short>(r.baseAddress), static_cast<unsigned short>(r.irq),
                  static_cast<unsigned short>(r.cardNumber), static_cast<unsigned short>(r.cardSegment),
                  static_cast<unsigned short>(r.fifo), static_cast<int>(r.rawCounter));
    return buf + FormatFixed(r.timeCorrection, 3);
}

// Fields are stored as they are converted, so a line that breaks off leaves the earlier ones in r,
// and the count tells the caller how far it got. A whole line gives 10; one that ends after the
// FIFO value gives 8.
int ScanCommDrvPortLine(const std::string& line, int& comNumber, CommDrvPortRecord& r)
{
    CTextScanner sc(line);
    std::string word;
    if (!sc.Word(word))
        return 0;
    // The number behind the first three characters, read as atoi does.
    int com = 0;
    // The three leading characters are skipped without being compared with "COM". A word of three
    // characters or fewer leaves com at 0, which the range check below rejects.
    if (word.size() > 3) {
        CTextScanner num(word.substr(3));
        if (!num.Int(com))
            com = 0;
    }
    if (com < 1 || com > COMMDRV_MAX_COM)
        return 0;
    // Set once the number has passed the range check, so a rejected line leaves the caller's value
    // alone.
    comNumber = com;
    int fields = 1;
    unsigned long sub = 0;
    std::uint16_t fifo = 0;
    int raw = 0;
    double correction = 0.0;
    if (!ScanHex16(sc, r.flags))
        return fields;
    ++fields;
    if (!sc.Hex(sub))
        return fields;
    // Passing through 32 unsigned bits restores negative values: -1 is written as 0xffffffff and
    // comes back as -1.
    r.subPort = static_cast<std::int32_t>(static_cast<std::uint32_t>(sub));
    ++fields;
    // These four must stay in the order FormatCommDrvPortLine prints them, since nothing in the
    // line names a field.
    for (std::uint16_t* f : {&r.baseAddress, &r.irq, &r.cardNumber, &r.cardSegment}) {
        if (!ScanHex16(sc, *f))
            return fields;
        ++fields;
    }
    if (!ScanHex16(sc, fifo))
        return fields;
    // Scanned as 16 bits, but the record keeps the low byte.
    r.fifo = static_cast<BYTE>(fifo);
    ++fields;
    if (!sc.Int(raw))
        return fields;
    r.rawCounter = raw;
    ++fields;
    if (!sc.Real(correction))
        return fields;
    r.timeCorrection = correction;
    return fields + 1;
}

bool SaveCommDrvMappingFile(const std::string& path, const std::vector<CommDrvMappingRow>& rows)
{
    CTextFile file;
    if (!file.Open(path, CTextFile::modeReplace))
        return false;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char when[40];
    std::strftime(when, sizeof when, " %m/%d/%y %H:%M:%S.", &local);
    bool ok = file.WriteLine(std::string("COMM/DRV port mapping file ") + when);
    // WriteLine stands before && ok so that the remaining rows are still written after one has
    // failed; the failure stays in ok.
    for (const CommDrvMappingRow& row : rows)
        ok = file.WriteLine(FormatCommDrvPortLine(row.comNumber, row.record)) && ok;
    // Close comes first in the expression so that it runs even after a failed write, and its own
    // failure also makes the result false.
    return file.Close() && ok;
}

// The result says only that the file could be opened. A damaged line ends the reading but still
// gives true with the rows before it, so a caller that needs to know must look at rows.
bool LoadCommDrvMappingFile(const std::string& path, std::vector<CommDrvMappingRow>& rows)
{
    constexpr size_t kMaxLine = 97;
    CTextFile file;
    if (!file.Open(path, CTextFile::modeRead))
        return false;
    // Cleared only after the open succeeded, which keeps the caller's list when the file cannot be
    // read.
    rows.clear();
    std::string line;
    bool terminated = true;
    // The first line is taken as the header and dropped unchecked; a file without one would lose
    // its first mapping row here. An empty file gives true and no rows.
    if (!file.ReadLine(line, &terminated))
        return true;
    while (file.ReadLine(line, &terminated) && terminated) {
        if (line.size() > kMaxLine)
            break;
        CommDrvMappingRow row;
        // Stricter than ParsePortText, which accepts a line from 8 fields on.
        if (ScanCommDrvPortLine(line, row.comNumber, row.record) != 10)
            break;
        rows.push_back(row);
    }
    return true;
}

// Bit 0 switches the FIFO on, and the trigger level counts only then. The default 0x81 has bit 0
// set and 2 in bits 7..6, which gives "8".
std::string CommDrvFifoText(BYTE fifo)
{
    if (!(fifo & 1))
        return "Disabled";
    return std::to_string(CommDrvFifoLength(fifo));
}

// Looks at bits 7..6 alone, so it returns a level even when bit 0 says the FIFO is off. The mask
// keeps the index within 0..3.
int CommDrvFifoLength(BYTE fifo)
{
    static const int levels[4] = {1, 4, 8, 14};
    return levels[(fifo >> 6) & 3];
}

// Indexes from 10 on move down by one, so 9 and 10 share code 9 and 12 reaches the last entry, 11.
// Anything outside 0..12 gives code 0.
int CommDrvBaudCode(int baudIndex)
{
    static const int codes[12] = {0, 2, 3, 4, 5, 6, 7, 12, 8, 9, 10, 11};
    int i = baudIndex >= 10 ? baudIndex - 1 : baudIndex;
    return i >= 0 && i < 12 ? codes[i] : 0;
}

// The driver numbers even and odd the other way round from Windows: odd (1) becomes 2 and even (2)
// becomes 1. Unknown values become no parity.
int CommDrvParityCode(int windowsParity)
{
    static const int codes[5] = {0, 2, 1, 3, 4};
    return windowsParity >= 0 && windowsParity < 5 ? codes[windowsParity] : 0;
}

// Windows uses 2 for two stop bits; its value 1, one and a half, is sent to the driver as one stop
// bit.
int CommDrvStopBitsCode(int windowsStopBits) { return windowsStopBits == 2 ? 1 : 0; }

// Eight bits give 3, and so does any length outside 5..8.
int CommDrvDataBitsCode(int dataBits)
{
    // Five data bits have no code of their own in the driver's table: the
    // stand-in takes 0 as five.
    return dataBits >= 5 && dataBits <= 8 ? dataBits - 5 : 3;
}

// Turns -1 into index 0 and -7 into index 6, "Invalid port. ". The range check keeps the index
// inside the table, and an empty string means the result has no text here.
std::string CommDrvErrorText(int result)
{
    if (result >= 0 || result < -52)
        return {};
    return kDriverErrors[-result - 1];
}

// Adds to the 32-bit counter the number of wraps that brings it nearest to nowCounter. With
// counterHigh 0, counter 100 and nowCounter 4294967496, offset is 6442451044 and wraps is 1.
// nowCounter must be read within half a period, about 35 minutes, of the character, or the wrong
// wrap is chosen.
std::int64_t CommDrvCounterTo100ns(const CommDrvTimeBase& base, std::uint32_t counter, std::int64_t nowCounter,
                                   int serviceCorrectionMs, double portCorrectionMs)
{
    constexpr std::int64_t kPeriod = 1LL << 32;
    // The period in which the counter lies nearest to now; -1 for a counter the
    // FIFO correction took back before the time base's period.
    const std::int64_t offset = nowCounter - base.counterHigh - counter + kPeriod / 2;
    // Plain division rounds toward zero, so negative offsets need their own form to round down.
    // With counterHigh 0, counter 4294967290 and nowCounter 50, offset is -2147483592 and wraps
    // must be -1, not 0.
    const std::int64_t wraps = offset >= 0 ? offset / kPeriod : -((kPeriod - 1 - offset) / kPeriod);
    const std::int64_t us = base.baseMicros + base.counterHigh + counter + wraps * 4294967295LL;
    return us * 10 - (base.epochOffset + serviceCorrectionMs * 10000LL) +
           static_cast<std::int64_t>(portCorrectionMs * 10000.0);
}

// Splits t into whole seconds and milliseconds, cutting off the rest: 151234567 gives 15 s and 123
// ms.
void CommDrv100nsToStamp(std::int64_t t, const TimeStamp& baseStamp, TimeStamp& out)
{
    out.time = t / kHundredNsPerSecond;
    out.millitm = static_cast<std::uint16_t>((t % kHundredNsPerSecond) / 10000);
    out.timezone = baseStamp.timezone;
    out.dstflag = baseStamp.dstflag;
}

// ---------------------------------------------------------------- service

CCommDrvService::CCommDrvService() { GetPcClockTime(m_timeBase.baseStamp); }

// Closes what the driver holds and frees the library, so driver port readers must have stopped
// before the service is destroyed.
CCommDrvService::~CCommDrvService() { Unload(); }

void CCommDrvService::SetErrorText(const std::string& text)
{
    std::lock_guard lock(m_errorMutex);
    m_errorText = text;
}

// Reading does not clear the text; it stays until the next SetErrorText, which every wrapper call
// makes. When there is no error, the caller's string is left unchanged.
int CCommDrvService::GetLastError(std::string& text) const
{
    std::lock_guard lock(m_errorMutex);
    if (m_errorText.empty())
        return 0;
    text = m_errorText;
    return 1;
}

// The new library is loaded before the old one is let go, so a wrong name leaves the present
// driver and mapping in place. Of the functions looked up, only WCSCVxDInit is required here;
// another missing one is reported by its wrapper when it is called.
int CCommDrvService::LoadDriver(const std::string& libraryName)
{
    SetErrorText("");
    HMODULE lib = LoadLibrary(libraryName);
    if (!lib) {
        SetErrorText("Can not load library " + libraryName);
        return -1;
    }
    Unload();
    m_library = lib;
    m_libraryName = libraryName;
    m_init = GetProc<WCSCVxDInitFn>(lib, "WCSCVxDInit");
    m_openPort = GetProc<WCSCVxDOpenPortFn>(lib, "WCSCVxDOpenPort");
    m_cleanup = GetProc<WCSCVxDCleanupFn>(lib, "WCSCVxDCleanup");
    m_setPortCharacteristics = GetProc<WCSCVxDSetPortCharacteristicsFn>(lib, "WCSCVxDSetPortCharacteristics");
    m_putRegister = GetProc<WCSCVxDPutRegisterFn>(lib, "WCSCVxDPutRegister");
    m_waitForEvent = GetProc<WCSCVxDWaitForEventFn>(lib, "WCSCVxDWaitForEvent");
    m_bytesInRcvBuf = GetProc<WCSCVxDBytesInRcvBufFn>(lib, "WCSCVxDBytesInRcvBuf");
    m_getPacket = GetProc<WCSCVxDGetPacketFn>(lib, "WCSCVxDGetPacket");
    m_deleteEvent = GetProc<WCSCVxDDeleteEventFn>(lib, "WCSCVxDDeleteEvent");
    m_putPacket = GetProc<WCSCVxDPutPacketFn>(lib, "WCSCVxDPutPacket");
    m_flush = GetProc<WCSCVxDFlushFn>(lib, "WCSCVxDFlush");
    m_sizeOfRcvBuf = GetProc<WCSCVxDSizeOfRcvBufFn>(lib, "WCSCVxDSizeOfRcvBuf");
    m_callbackOnEvent = GetProc<WCSCVxDCallbackOnEventFn>(lib, "WCSCVxDCallbackOnEvent");
    m_setBaudDiv = GetProc<WCSCVxDSetBaudDivFn>(lib, "WCSCVxDSetBaudDiv");
    if (!m_init) {
        // Unload empties the error text, so the message has to be set after it.
        Unload();
        SetErrorText("Can not access COMM/DRV functions. Check if COMM/DRV is properly installed");
        return -1;
    }
    if (m_init() == 0) {
        m_ready.store(1);
        return 0;
    }
    // The library stays loaded when its initialisation fails, which lets IsReady try again later,
    // for instance once the kernel driver has been started.
    SetErrorText(kInitFailed);
    return -1;
}

void CCommDrvService::ClearEntryPoints()
{
    m_init = nullptr;
    m_openPort = nullptr;
    m_cleanup = nullptr;
    m_setPortCharacteristics = nullptr;
    m_putRegister = nullptr;
    m_waitForEvent = nullptr;
    m_bytesInRcvBuf = nullptr;
    m_getPacket = nullptr;
    m_deleteEvent = nullptr;
    m_putPacket = nullptr;
    m_flush = nullptr;
    m_sizeOfRcvBuf = nullptr;
    m_callbackOnEvent = nullptr;
    m_setBaudDiv = nullptr;
}

// Also the reset step of LoadDriver, so it must work with no library loaded. The time correction
// set by SetTimeCorrection survives it, while mapping, time base and library name do not.
int CCommDrvService::Unload()
{
    // Cleared first, so that IsInitialised already answers false on other threads while the ports
    // are being closed.
    m_ready.store(0);
    if (m_library) {
        // Every port the driver may still hold, whoever opened it.
        for (int handle = 0; handle < kDriverHandles; ++handle) {
            if (m_deleteEvent)
                m_deleteEvent(handle, VXD_EVENT_RCVCHR);
            if (m_cleanup)
                m_cleanup(handle);
        }
        FreeLibrary(m_library);
    }
    m_library = nullptr;
    SetErrorText("");
    m_libraryName.clear();
    ClearEntryPoints();
    {
        // Base, reference count and flag change under one lock, so a reader holding it cannot see
        // a mixture of old and new values.
        std::lock_guard lock(m_timeLock);
        m_timeBase = CommDrvTimeBase{};
        m_referenceCount = 0;
        m_timeBaseReady.store(false, std::memory_order_release);
        GetPcClockTime(m_timeBase.baseStamp);
    }
    // m_library is null by now, so the wrappers reached from here return before using a function
    // pointer into the freed library. What is left to do is to empty the mapping.
    ClosePorts();
    return 0;
}

// Not a plain query: while the driver is not initialised, each call runs its initialisation again.
// Use IsInitialised where that must not happen.
int CCommDrvService::IsReady()
{
    if (!m_library)
        return 0;
    if (!m_ready.load() && m_init) {
        if (m_init() != 0) {
            SetErrorText(kInitFailed);
            return 0;
        }
        m_ready.store(1);
        // Removes the message left by an earlier failed initialisation.
        SetErrorText("");
    }
    return m_ready.load();
}

// ---------------------------------------------------------------- mapping

int CCommDrvService::GetPortRecord(int comIndex, CommDrvPortRecord* record) const
{
    // Without a library a mapped port is reported as absent, although SetPortRecord keeps it.
    if (!record || !m_library)
        return -1;
    auto it = m_ports.find(comIndex);
    if (it == m_ports.end())
        return -1;
    *record = it->second;
    return 0;
}

int CCommDrvService::SetPortRecord(int comIndex, const CommDrvPortRecord* record)
{
    // Kept without the library too, so a start without the driver does not
    // lose the mapping when the settings are written back.
    if (!record || comIndex < 0 || comIndex >= COMMDRV_MAX_COM)
        return -1;
    // Replaces the whole record, handles included, so the record of an open port must not be
    // overwritten or its driver handle is lost.
    m_ports[comIndex] = *record;
    return 0;
}

// n is a position in the list, not a COM index: with COM1 and COM5 mapped, n = 1 gives the line of
// COM5.
int CCommDrvService::GetPortText(int n, std::string& text) const
{
    if (n < 0 || n >= GetPortCount())
        return 0;
    auto it = m_ports.begin();
    std::advance(it, n);
    text = FormatCommDrvPortLine(it->first + 1, it->second);
    return 1;
}

void CCommDrvService::ParsePortText(const std::string& text)
{
    CommDrvPortRecord record;
    int comNumber = 0;
    // Eight fields reach up to the FIFO value. A shorter line is ignored, and a missing raw
    // counter or time correction keeps its default of 0.
    if (ScanCommDrvPortLine(text, comNumber, record) >= 8)
        SetPortRecord(comNumber - 1, &record);
}

// Closes the ports whose records hold a handle, then forgets the whole mapping, not just the open
// ports.
void CCommDrvService::ClosePorts()
{
    for (auto& [index, record] : m_ports)
        if (record.driverHandle >= 0)
            CloseDriverPort(record);
    m_ports.clear();
}

// ---------------------------------------------------------------- ports

int CCommDrvService::OpenDriverPort(CommDrvPortRecord& record, int baudCode, int windowsParity, int windowsStopBits,
                                    int dataBits)
{
    std::string error;
    record.driverHandle = OpenPort(record);
    // The text is checked before the handle, because Call returns 0 when the library or function
    // is missing, and 0 also passes as a handle.
    if (GetLastError(error))
        return -1;
    if (record.driverHandle < 0) {
        SetErrorText(CommDrvErrorText(record.driverHandle));
        Trace("%s\n", CommDrvErrorText(record.driverHandle).c_str());
        record.driverHandle = -1;
        return -1;
    }
    int rc = SetPortCharacteristics(record.driverHandle, baudCode, CommDrvParityCode(windowsParity),
                                    CommDrvDataBitsCode(dataBits), CommDrvStopBitsCode(windowsStopBits));
    if (rc < 0) {
        // Cleanup goes through Call, which empties the error text, so the reason is stored
        // afterwards.
        Cleanup(record.driverHandle);
        record.driverHandle = -1;
        SetErrorText(CommDrvErrorText(rc));
        return -1;
    }
    rc = PutRegister(record.driverHandle, VXD_REG_FIFO, record.fifo);
    // Putting a negative result into the error text lets the check below handle it together with a
    // missing WCSCVxDPutRegister.
    if (rc < 0)
        SetErrorText(CommDrvErrorText(rc));
    if (GetLastError(error)) {
        // A port that is not handed out must not stay open in the driver.
        Cleanup(record.driverHandle);
        // Restores the copy taken by GetLastError, since Cleanup has just emptied the shared text.
        SetErrorText(error);
        record.driverHandle = -1;
        return -1;
    }
    return record.driverHandle;
}

// Closing a port that is not open succeeds and does nothing, so it can be repeated.
int CCommDrvService::CloseDriverPort(CommDrvPortRecord& record)
{
    if (record.driverHandle < 0)
        return 0;
    // The event goes before the port it belongs to. Its result is not reported, because Cleanup
    // empties the error text again.
    if (record.eventHandle > 0)
        DeleteEvent(record.driverHandle, record.eventHandle);
    const int rc = Cleanup(record.driverHandle);
    // Both handles are given up before the result is examined, so a failed close is not tried
    // again on the same handle.
    record.driverHandle = -1;
    record.eventHandle = -1;
    std::string error;
    if (GetLastError(error))
        return -1;
    if (rc < 0) {
        SetErrorText(CommDrvErrorText(rc));
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- time base

std::int64_t CCommDrvService::ReadCounter() { return GetMonotonicNs() / 1000; }

// Pairs one counter reading with one clock reading; later times are counter values added to that
// pair, so a later change of the system clock does not move them until this runs again.
void CCommDrvService::InitTimeBase()
{
    // The two clocks are read back to back and before taking the lock, because any wait between
    // them would become a constant error in all times.
    const std::int64_t us0 = ReadCounter();
    const std::int64_t system = SystemTime100nsSince1601();
    std::lock_guard lock(m_timeLock);
    m_referenceCount = us0;
    m_timeBase.baseMicros = system / 10 - us0;
    // Keeps the part of the counter that the driver's 32-bit values lack: a start at 4294968296
    // gives 4294967296.
    m_timeBase.counterHigh = us0 & ~static_cast<std::int64_t>(0xFFFFFFFF);
    m_timeBase.epochOffset = 116444736000000000LL;
    GetPcClockTime(m_timeBase.baseStamp);
    m_timeBaseReady.store(true, std::memory_order_release);
}

void CCommDrvService::GetTimeBase(CommDrvTimeBase& base) const
{
    std::lock_guard lock(m_timeLock);
    base = m_timeBase;
}

bool CCommDrvService::GetTimeBaseReference(std::int64_t& frequency, std::int64_t& referenceCount,
                                           std::int64_t& baseTime) const
{
    std::lock_guard lock(m_timeLock);
    // Relaxed order is enough here because the lock, under which the flag is also written, already
    // orders it with the values.
    if (!m_timeBaseReady.load(std::memory_order_relaxed))
        return false;
    frequency = 1000000;
    referenceCount = m_referenceCount;
    // Gives back the system time read by InitTimeBase, cut to whole microseconds.
    baseTime = (m_timeBase.baseMicros + m_referenceCount) * 10;
    return true;
}

// Takes the full 64-bit counter, so no wraps have to be worked out. A positive correction makes
// the stamp earlier: 5 ms takes off 50000 units of 100 ns. The result means something only after
// InitTimeBase.
void CCommDrvService::CounterToTime(std::int64_t counterMicros, TimeStamp& stamp) const
{
    std::lock_guard lock(m_timeLock);
    const std::int64_t t = (m_timeBase.baseMicros + counterMicros) * 10 - m_timeBase.epochOffset -
                           m_timeCorrection.load() * 10000LL;
    CommDrv100nsToStamp(t, m_timeBase.baseStamp, stamp);
}

int CCommDrvService::GetTimeStamp(TimeStamp& stamp)
{
    if (!IsTimeBaseReady())
        return 0;
    CounterToTime(ReadCounter(), stamp);
    return 1;
}

// ---------------------------------------------------------------- entry points

template <class Fn, class... Args>
int CCommDrvService::Call(Fn fn, const char* missingText, Args... args)
{
    // Emptied before every call, so text found afterwards belongs to this call or a later one. The
    // lock is not held during the driver call, so a long WaitForEvent does not block other users
    // of the text.
    SetErrorText("");
    if (!m_library) {
        SetErrorText(kNoLibrary);
        return 0;
    }
    if (!fn) {
        SetErrorText(missingText);
        return 0;
    }
    // A negative driver result is passed on without setting any text; the caller turns it into one
    // with CommDrvErrorText.
    return fn(args...);
}

int CCommDrvService::Init() { return Call(m_init, "There is no WCSCVxDInit function loaded"); }

// The FIFO setting is not among these arguments; OpenDriverPort writes it to the register once the
// port is open.
int CCommDrvService::OpenPort(const CommDrvPortRecord& r)
{
    return Call(m_openPort, "There is no WCSCVxDOpenPort function loaded", static_cast<int>(r.subPort), r.baseAddress,
                r.irq, r.cardNumber, r.cardSegment, r.flags, static_cast<int>(r.portParameter));
}

int CCommDrvService::Cleanup(int handle)
{
    return Call(m_cleanup, "There is no WCSCVxDCleanup function loaded", handle);
}

int CCommDrvService::SetPortCharacteristics(int handle, int baudCode, int parityCode, int dataBitsCode,
                                            int stopBitsCode)
{
    return Call(m_setPortCharacteristics, "There is no WWCSCVxDSetPortCharacteristics function loaded", handle,
                baudCode, parityCode, dataBitsCode, stopBitsCode, 4);
}

int CCommDrvService::PutRegister(int handle, int reg, int value)
{
    return Call(m_putRegister, "There is no WCSCVxDPutRegister function loaded", handle, reg, value);
}

int CCommDrvService::WaitForEvent(int handle, int event, int waitMs, int delimiter)
{
    return Call(m_waitForEvent, "There is no WCSCVxDWaitForEvent function loaded", handle, event, waitMs, delimiter,
                0);
}

int CCommDrvService::BytesInRcvBuf(int handle)
{
    return Call(m_bytesInRcvBuf, "There is no WCSCVxDBytesInRcvBuf function loaded", handle);
}

int CCommDrvService::GetPacket(int handle, int byteCount, void* buffer)
{
    return Call(m_getPacket, "There is no WCSCVxDGetPacket function loaded", handle, byteCount, buffer);
}

int CCommDrvService::DeleteEvent(int handle, int event)
{
    return Call(m_deleteEvent, "There is no WCSCVxDDeleteEvent function loaded", handle, event);
}

int CCommDrvService::PutPacket(int handle, int count, const void* bytes)
{
    return Call(m_putPacket, "There is no WCSCVxDPutPacket function loaded", handle, count, bytes);
}

int CCommDrvService::Flush(int handle)
{
    return Call(m_flush, "There is no WCSCVxDFlush function loaded", handle, 0);
}

// ---------------------------------------------------------------- accessors

int GetCommDrvPortRecord(int comNumber, CommDrvPortRecord& record)
{
    CCommDrvService* s = GetSurveyContext().GetCommDrvService();
    // IsReady may run the driver's initialisation, unlike the check in GetCommDrvTimeStamp.
    if (!s || !s->IsReady())
        return 0;
    return s->GetPortRecord(comNumber - 1, &record) == 0 ? 1 : 0;
}

int GetCommDrvTimeStamp(TimeStamp& stamp)
{
    CCommDrvService* s = GetSurveyContext().GetCommDrvService();
    if (!s || !s->IsInitialised())
        return 0;
    return s->GetTimeStamp(stamp);
}

// Asks for the time base alone, not for an initialised driver; on 0 the three outputs are left
// unchanged.
int GetCommDrvTimeBase(std::int64_t& frequency, std::int64_t& referenceCount, std::int64_t& baseTime)
{
    CCommDrvService* s = GetSurveyContext().GetCommDrvService();
    return s && s->GetTimeBaseReference(frequency, referenceCount, baseTime) ? 1 : 0;
}

int SetCommDrvTimeCorrection(int ms)
{
    CCommDrvService* s = GetSurveyContext().GetCommDrvService();
    // A correction is refused until InitTimeBase has run, and the caller learns it from the 0.
    if (!s || !s->IsTimeBaseReady())
        return 0;
    s->SetTimeCorrection(ms);
    return 1;
}
