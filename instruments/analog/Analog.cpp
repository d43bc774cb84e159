/*
 * Runs a continuous analog scan through a driver library and turns filled driver buffers into
 * time-stamped records in a ring. Start closes any earlier task, opens the driver, fills the
 * 184-byte request and submits it. The driver then posts notifications to CAnalogWnd, whose thread
 * hands them to OnDriverMessage, and ProcessBuffer converts, stamps and stores the scans. Readers
 * copy records out without a lock and detect by sequence number that they were overtaken. Locks
 * nest in one order: dispatch lock, state lock, then driver lock or ring mutex. Stop and Close
 * must be entered without the state lock.
 */
#include "Analog.h"

#include "AnalogDriverName.h"
#include "drivers/drvlnx32/DrvLnx32Api.h"
#include "instruments/timing/TimeSource.h"
#include "platform/DynLib.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace {

// Requests and lists carry 32-bit addresses: every block handed to the driver
// lives below 4 GB.
void* LowAlloc(std::size_t size)
{
    // Sixteen extra bytes in front hold the mapped size for LowFree and keep the returned address
    // 16-byte aligned: a 184-byte request maps 200 bytes. Anonymous pages start out zeroed, so
    // fields that are not written read as 0.
    const std::size_t total = size + 16;
    void* p = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    std::memcpy(p, &total, sizeof total);
    return static_cast<char*>(p) + 16;
}

// Takes only null or a pointer from LowAlloc. Accepting null lets FreeBuffers clean up after an
// allocation that failed halfway.
void LowFree(void* p)
{
    if (!p)
        return;
    char* base = static_cast<char*>(p) - 16;
    std::size_t total = 0;
    std::memcpy(&total, base, sizeof total);
    ::munmap(base, total);
}

std::uint32_t Low32(const void* p)
{
    // Drops the upper half of the address, so the result identifies only memory that came from
    // LowAlloc.
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

template <class T>
void Put(void* base, int offset, T v)
{
    // Copied bytewise because the driver's layouts are packed: 32-bit fields sit at offsets such
    // as 10 and 14, where a direct access would be misaligned.
    std::memcpy(static_cast<char*>(base) + offset, &v, sizeof v);
}

template <class T>
T Get(const void* base, int offset)
{
    T v;
    std::memcpy(&v, static_cast<const char*>(base) + offset, sizeof v);
    return v;
}

// All driver calls of all boards go through this lock.
std::recursive_mutex& DriverLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// The library path and the outcome of loading it, guarded by lock. When loaded is true and module
// is null the attempt has failed, and it is not repeated until SetDriverLinxLibrary is called.
struct LibraryChoice
{
    std::mutex lock;
    std::string path = "DRVLNX32.DLL";
    bool loaded = false;
    HMODULE module = nullptr;
};

LibraryChoice& TheLibrary()
{
    static LibraryChoice choice;
    return choice;
}

// Loaded once per choice and never unloaded: the library's own threads may
// still be running when a board lets go of it.
HMODULE DriverLibrary()
{
    LibraryChoice& c = TheLibrary();
    std::lock_guard held(c.lock);
    if (!c.loaded) {
        c.module = LoadLibrary(c.path);
        c.loaded = true;
    }
    return c.module;
}

template <class Fn>
Fn Bind(const char* name)
{
    // The first lookup loads the library. Callers test the result for null before they use it.
    return GetProc<Fn>(DriverLibrary(), name);
}

double NowMs()
{
    TimeStamp t;
    GetTimeStamp(t);
    return TimeStampToMs(t);
}

// Returns 0 when the driver does not open. With append set, a name "abc" is tried as "abc$" first,
// and a refusal is followed by a second try with a null name. An empty name becomes the pattern
// "*.Dll" and gets no "$".
std::uint32_t OpenDriverName(std::uint32_t window, const std::string& name, bool append)
{
    auto open = Bind<DrvLnxOpenFn>("OpenDriverLINX");
    if (!open)
        return 0;
    std::string file = name.empty() ? std::string("*.Dll") : name;
    if (append && !name.empty())
        file += "$";
    std::lock_guard held(DriverLock());
    std::uint32_t driver = open(window, file.c_str());
    if (!driver && append)
        driver = open(window, nullptr);
    return driver;
}

void CloseDriver(std::uint32_t driver)
{
    auto select = Bind<DrvLnxSelectFn>("SelectDriverLINX");
    auto close = Bind<DrvLnxCloseFn>("CloseDriverLINX");
    // Select and close share one hold of the lock, so no other board can select its own driver in
    // between.
    std::lock_guard held(DriverLock());
    if (select)
        select(driver);
    if (close)
        close(driver);
}

// Reads the board's descriptor; false when it cannot be read.
struct Descriptor
{
    bool analogInput = false;
    int channelCount = 0;
    int mode = 0;
    bool initialised = true;
};

// Leaves out untouched when it returns false, so the defaults of Descriptor stay in place.
bool ReadDescriptor(std::uint32_t window, int deviceNumber, Descriptor& out)
{
    auto getLdd = Bind<DrvLnxGetLddFn>("GetLDD");
    auto lock = Bind<DrvLnxLockLddFn>("LockLDD");
    auto unlock = Bind<DrvLnxUnlockLddFn>("UnlockLDD");
    auto freeLdd = Bind<DrvLnxFreeLddFn>("FreeLDD");
    if (!getLdd || !lock || !unlock || !freeLdd)
        return false;
    std::lock_guard held(DriverLock());
    void* handle = getLdd(window, deviceNumber);
    if (!handle)
        return false;
    const void* ldd = lock(handle);
    if (!ldd) {
        // A handle that could not be locked still has to be freed; the success path below unlocks
        // first and then frees.
        freeLdd(handle);
        return false;
    }
    out.analogInput = (Get<std::uint8_t>(ldd, 18) & 2) != 0;
    out.channelCount = Get<std::uint16_t>(ldd, 178);
    out.mode = 0;
    // The order of the pairs is the order of preference: the first field with bit 0 set wins. With
    // the bit set at both 232 and 228 the mode is 2, not 1; with none set it stays 0, which
    // CheckCapability treats as failure.
    for (const auto& [offset, mode] : {std::pair{232, 2}, std::pair{236, 3}, std::pair{228, 1}}) {
        if (Get<std::uint32_t>(ldd, offset) & 1) {
            out.mode = mode;
            break;
        }
    }
    out.initialised = Get<std::uint32_t>(ldd, 46) != 0;
    unlock(handle);
    freeLdd(handle);
    return true;
}

} // namespace

void SetDriverLinxLibrary(const std::string& windowsPath)
{
    LibraryChoice& c = TheLibrary();
    std::lock_guard held(c.lock);
    c.path = windowsPath.empty() ? std::string("DRVLNX32.DLL") : windowsPath;
    // Makes the next DriverLibrary call load again, even for the same path. The earlier module is
    // not freed, as its threads may still run.
    c.loaded = false;
    c.module = nullptr;
}

float AnalogGainForIndex(int index)
{
    static const float kGains[] = {-1, -2, -4, -8, 1, 2, 4, 8};
    // Indices 0 to 3 give the negative gains and 4 to 7 the positive ones, so 5 gives 2. An index
    // outside the table falls back to -1.
    return index >= 0 && index < 8 ? kGains[index] : -1.0f;
}

int AnalogSamplesPerBuffer(int channels, double period)
{
    // Scans counted in double first: a tiny period must not overflow the int.
    double scans = 1.0;
    // Aims at a quarter of a second per buffer, between 1 and 100 scans. A period of 0.1 s gives
    // floor(2.5) = 2 scans, so 16 channels need 32 samples; 0.001 s would give 250 scans and is
    // capped at 100.
    if (period <= 0.25)
        scans = std::min(std::floor(1.0 / (4.0 * period)), 100.0);
    return std::clamp(channels * static_cast<int>(scans), channels, 100 * channels);
}

int QueryAnalogChannels(std::uint32_t window, int deviceNumber, bool* driverMissing)
{
    const std::uint32_t driver = OpenDriverName(window, GetDriverLinxDllName(), true);
    // Written in both cases, so a caller can tell a driver that did not open from a board without
    // analog input; both return 0.
    if (driverMissing)
        *driverMissing = !driver;
    if (!driver) {
        if (!driverMissing)
            AfxMessageBox("Could not open DriverLINX driver.", MB_ICONERROR);
        return 0;
    }
    Descriptor d;
    int result = 0;
    if (ReadDescriptor(window, deviceNumber, d) && d.analogInput) {
        Trace("Total channels=%d\n", d.channelCount);
        // Rounded to the two sizes the program handles: 12 channels count as 8, and 32 as 16.
        result = d.channelCount < 16 ? 8 : 16;
    }
    CloseDriver(driver);
    return result;
}

// ---------------------------------------------------------------------------
// CAnalogWnd

CAnalogWnd* CAnalogWnd::Create(CAnalog* analog)
{
    void* p = LowAlloc(sizeof(CAnalogWnd));
    if (!p)
        return nullptr;
    // Built in place in low memory because the address of m_target inside the object must fit in
    // 32 bits. Such an object has to go through Destroy, since delete would not match the mapping.
    return new (p) CAnalogWnd(analog);
}

void CAnalogWnd::Destroy(CAnalogWnd* wnd)
{
    if (!wnd)
        return;
    wnd->~CAnalogWnd();
    LowFree(wnd);
}

CAnalogWnd::CAnalogWnd(CAnalog* analog)
    : m_analog(analog)
{
    // The target is filled in before the thread starts and before anyone can ask for the handle.
    m_target.post = &CAnalogWnd::PostThunk;
    m_target.context = this;
    m_thread = std::thread([this] { Run(); });
}

CAnalogWnd::~CAnalogWnd()
{
    {
        std::lock_guard held(m_lock);
        // Set under the lock so that Run cannot miss it between testing its condition and going to
        // sleep.
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

std::uint32_t CAnalogWnd::Handle() const
{
    return Low32(&m_target);
}

void CAnalogWnd::Attach(CAnalog* analog)
{
    // Once this returns after Attach(nullptr), no notification can still be using the old board.
    // The mutex is not recursive, so a call from inside a dispatch would deadlock.
    std::lock_guard held(m_dispatchLock);
    m_analog = analog;
}

void CAnalogWnd::PostThunk(void* context, unsigned message, std::uint32_t wParam, std::uint32_t lParam)
{
    static_cast<CAnalogWnd*>(context)->Post(message, wParam, lParam);
}

// Only queues the message, so the driver's calling thread does not run board code or wait for a
// conversion.
void CAnalogWnd::Post(unsigned message, std::uint32_t wParam, std::uint32_t lParam)
{
    {
        std::lock_guard held(m_lock);
        m_queue.push_back({message, wParam, lParam});
    }
    m_wake.notify_one();
}

void CAnalogWnd::Run()
{
    std::unique_lock held(m_lock);
    for (;;) {
        m_wake.wait(held, [this] { return m_quit || !m_queue.empty(); });
        // Tested before the queue, so messages still waiting at shutdown are dropped.
        if (m_quit)
            return;
        const Message m = m_queue.front();
        m_queue.pop_front();
        // Released while the board handles the message; otherwise Post would block for the length
        // of a conversion.
        held.unlock();
        {
            std::lock_guard dispatch(m_dispatchLock);
            if (m.msg == kDrvLnxMessage && m_analog)
                m_analog->OnDriverMessage(m.wParam, m.lParam);
        }
        held.lock();
    }
}

// ---------------------------------------------------------------------------
// CAnalog

CAnalog::CAnalog()
    : m_ring(new Slot[kAnalogRingSize])
{
}

CAnalog::~CAnalog()
{
    // Stop while the window still dispatches, so the end notification arrives.
    if (m_opened || m_driver)
        Stop();
    if (m_wnd) {
        // Detaching waits for a running dispatch, and only then are the window and its thread
        // destroyed.
        m_wnd->Attach(nullptr);
        CAnalogWnd::Destroy(m_wnd);
        m_wnd = nullptr;
    }
    std::lock_guard held(m_ringMutex);
    // Readers may outlive the board. With m_analog cleared, their Read and Detach return 0 instead
    // of reaching into freed memory.
    for (CAnalogClient* r : m_readers)
        if (r)
            r->m_analog = nullptr;
    m_readers.clear();
}

std::uint32_t CAnalog::WindowHandle() const
{
    return m_wnd ? m_wnd->Handle() : 0;
}

std::uint16_t* CAnalog::Buffer(int index) const
{
    return index >= 0 && index < kAnalogBuffers ? m_buffers[index] : nullptr;
}

bool CAnalog::HasChannels() const
{
    std::lock_guard held(m_ringMutex);
    return !m_readers.empty();
}

void CAnalog::SetTask(int deviceNumber, double period, int channels)
{
    m_deviceNumber = deviceNumber;
    m_period = period;
    m_channels = channels;
    // One scan a buffer until the acquisition sizes its buffers.
    m_samplesPerBuffer = channels;
    // In bytes: raw samples are 16 bits wide, so 16 channels take 32.
    m_bufferSize = 2 * channels;
}

// Prepares the window and the settings without opening the driver. Returns 1, or -16 when the
// window cannot be created.
int CAnalog::Init(int deviceNumber, double period, int channels)
{
    std::lock_guard held(m_stateLock);
    SetTask(deviceNumber, period, channels);
    m_opened = 0;
    m_taskActive = 0;
    if (!m_wnd) {
        // Attached from birth: attaching later would take the dispatch lock
        // under the state lock, the reverse of a running dispatch.
        m_wnd = CAnalogWnd::Create(this);
        if (!m_wnd)
            return -16;
    }
    ResetRing();
    return 1;
}

void CAnalog::SetGain(int index)
{
    std::lock_guard held(m_stateLock);
    // Takes effect at the next StartAcquisition, which encodes the gain into the gain list; a
    // running task keeps its codes.
    m_gain = AnalogGainForIndex(index);
}

int CAnalog::Start(int deviceNumber, double period, int channels)
{
    // Must come before the state lock is taken. Close releases that lock to let the end
    // notification in, and with a recursive lock held twice one release would not free it.
    Stop();
    std::lock_guard held(m_stateLock);
    SetTask(deviceNumber, period, channels);
    m_skipFactor = 1;
    m_skipCount = 0;
    ResetRing();
    // Periods beyond what the settings allow (a damaged survey file) would
    // double the skip factor past its range.
    if (channels < 1 || channels > 16 || !(period > 0.0) || period > kMaxPeriod) {
        // A NaN period also ends here, because the test is written as !(period > 0.0).
        m_opened = 0;
        return 0;
    }
    const int opened = Open();
    m_opened = opened == 1 ? 1 : 0;
    if (!m_opened)
        return 0;
    return StartAcquisition();
}

// Returns 1 when the driver is open, 0 when the driver or the board refuses, -16 without a window
// and -17 without a request block. Start takes anything but 1 as failure.
int CAnalog::Open()
{
    std::lock_guard held(m_stateLock);
    if (!m_wnd) {
        // Attached from birth: attaching later would take the dispatch lock
        // under the state lock, the reverse of a running dispatch.
        m_wnd = CAnalogWnd::Create(this);
        if (!m_wnd)
            return -16;
    }
    if (!m_request) {
        m_request = static_cast<unsigned char*>(LowAlloc(184));
        if (!m_request) {
            AfxMessageBox("Not enough memory to create DriverLINX Service Request", MB_ICONERROR);
            return -17;
        }
    }
    if (m_driver)
        return 1;
    m_driver = OpenDriverName(WindowHandle(), GetDriverLinxDllName(), true);
    if (!m_driver) {
        AfxMessageBox("Could not open DriverLINX driver.", MB_ICONERROR);
        return 0;
    }
    if (!CheckCapability()) {
        AfxMessageBox("Error initializing DriverLINX", MB_ICONERROR);
        // The driver stays open after this failure; m_driver remains set, so the next Stop or the
        // destructor closes it.
        return 0;
    }
    return 1;
}

int CAnalog::CheckCapability()
{
    Descriptor d;
    if (!ReadDescriptor(WindowHandle(), m_deviceNumber, d))
        return 0;
    if (!d.analogInput) {
        AfxMessageBox("This board does not perform analog input.", MB_ICONERROR);
        m_mode = 0;
    } else {
        m_mode = d.mode;
        // The board's own count replaces the one passed to Start. This has to happen before
        // StartAcquisition, which sizes the buffers and the gain list from m_channels.
        m_channels = d.channelCount >= 16 ? 16 : 8;
    }
    if (!d.initialised) {
        // Reuses m_request, which Open has allocated by now; StartAcquisition rewrites the fields
        // it needs afterwards.
        Put<std::uint32_t>(m_request, 4, WindowHandle());
        Put<std::uint16_t>(m_request, 8, static_cast<std::uint16_t>(m_deviceNumber));
        Put<std::uint32_t>(m_request, 10, 0);
        Put<std::uint32_t>(m_request, 14, 0);
        Put<std::uint32_t>(m_request, 18, 4);
        Put<std::uint16_t>(m_request, 150, 0);
        Put<std::uint16_t>(m_request, 160, 0);
        Put<std::uint32_t>(m_request, 156, 0);
        if (Submit(m_request) != 0)
            return 0;
    }
    return m_mode != 0;
}

// Sends a request and returns the driver's first result, 0 for success, or -1 when the library or
// an entry is absent. On failure the field at offset 18 is overwritten, so callers set it anew
// before reusing the request.
int CAnalog::Submit(void* request)
{
    auto select = Bind<DrvLnxSelectFn>("SelectDriverLINX");
    auto submit = Bind<DrvLnxRequestFn>("DriverLINX");
    if (!select || !submit)
        return -1;
    std::lock_guard held(DriverLock());
    // Selecting and submitting under one hold keeps another board from changing the selected
    // driver in between.
    select(m_driver);
    const int result = submit(request);
    if (result != 0) {
        // The driver shows its own message for the error.
        Put<std::uint32_t>(request, 18, 10);
        submit(request);
        if (m_taskActive && m_request && Get<std::uint32_t>(m_request, 18) != 1) {
            // Value 1 at this offset is what Close sends to end a task. Here it ends a running
            // task after another request has failed.
            Put<std::uint32_t>(request, 18, 1);
            submit(request);
        } else {
            // With no task left to end, this makes OnDriverMessage ignore further buffers and not
            // restart the task.
            m_stopping = 1;
        }
    }
    return result;
}

// Fills the request and starts the task. Expects an open driver, a non-zero mode and the state
// lock held, as Start provides. On failure it returns 0 and leaves the driver for Close.
int CAnalog::StartAcquisition()
{
    unsigned char* sr = m_request;
    Put<std::uint32_t>(sr, 4, WindowHandle());
    Put<std::uint16_t>(sr, 8, static_cast<std::uint16_t>(m_deviceNumber));
    Put<std::uint32_t>(sr, 10, 1);
    Put<std::uint32_t>(sr, 14, static_cast<std::uint32_t>(m_mode));
    Put<std::uint32_t>(sr, 18, 0);

    // Sizes are computed only together with a new allocation, so m_samplesPerBuffer always matches
    // the buffers the driver writes. Close frees the list, so a new Start sizes it again.
    if (!m_bufferList) {
        m_samplesPerBuffer = AnalogSamplesPerBuffer(m_channels, m_period);
        m_bufferSize = 2 * m_samplesPerBuffer;
        m_bufferList = static_cast<unsigned char*>(LowAlloc(50));
        m_values = static_cast<float*>(LowAlloc(sizeof(float) * m_samplesPerBuffer));
        if (!m_bufferList || !m_values) {
            FreeBuffers();
            return 0;
        }
        m_valueCount = m_samplesPerBuffer;
        // A marker: this value in a record means that no conversion has filled that sample yet.
        std::fill(m_values, m_values + m_valueCount, -1000000.0f);
        Put<std::uint16_t>(m_bufferList, 0, kAnalogBuffers);
        Put<std::uint16_t>(m_bufferList, 4, 1);
        Put<std::uint32_t>(m_bufferList, 6, static_cast<std::uint32_t>(m_bufferSize));
        for (int i = 0; i < kAnalogBuffers; ++i) {
            m_buffers[i] = static_cast<std::uint16_t*>(LowAlloc(m_bufferSize));
            if (!m_buffers[i]) {
                FreeBuffers();
                return 0;
            }
            // Ten addresses from offset 10 on end exactly at byte 50, the size of the list.
            // Raising kAnalogBuffers requires a larger list.
            Put<std::uint32_t>(m_bufferList, 10 + 4 * i, Low32(m_buffers[i]));
        }
    }
    Put<std::uint32_t>(sr, 156, Low32(m_bufferList));
    Put<std::uint32_t>(sr, 52, 8);
    Put<std::uint32_t>(sr, 48, 0);
    Put<std::uint16_t>(sr, 56, 253);
    Put<std::uint32_t>(sr, 58, 3);
    Put<std::uint32_t>(sr, 62, 0);
    Put<std::uint32_t>(sr, 66, 1);

    // Slow periods are sampled faster and thinned out later. A period of 2 s is halved to 1 and
    // then 0.5 s, giving a skip factor of 4, and ProcessBuffer keeps one buffer in four. Such
    // periods have one scan per buffer, so records stay 2 s apart. GetPeriod then reports 0.5.
    while (1.0 / m_period < 1.2) {
        m_period /= 2.0;
        m_skipFactor *= 2;
    }

    auto sec2tics = Bind<DrvLnxSec2TicsFn>("Sec2Tics");
    auto gain2code = Bind<DrvLnxGain2CodeFn>("Gain2Code");
    if (!sec2tics || !gain2code)
        return 0;
    Put<std::int32_t>(sr, 70, sec2tics(0, 1, 253, static_cast<float>(m_period)));
    Put<std::int32_t>(sr, 74, sec2tics(0, 1, 253, 0.000025f));
    Put<std::uint32_t>(sr, 78, static_cast<std::uint32_t>(m_channels));
    Put<std::uint32_t>(sr, 86, 1);
    Put<std::uint32_t>(sr, 120, 1);
    Put<std::uint16_t>(sr, 160, static_cast<std::uint16_t>(m_channels));
    Put<std::uint32_t>(sr, 164, 0);

    if (!m_gainList) {
        // Four bytes per entry, a channel number and a gain code. The spare entries leave room for
        // the code written behind the last channel, at offset 66 for 16 channels.
        m_gainList = static_cast<unsigned char*>(LowAlloc(4 * (16 + 2)));
        if (!m_gainList)
            return 0;
    }
    const auto code = static_cast<std::uint16_t>(gain2code(0, 1, m_gain));
    for (int i = 0; i < m_channels; ++i) {
        Put<std::uint16_t>(m_gainList, 4 * i, static_cast<std::uint16_t>(i));
        Put<std::uint16_t>(m_gainList, 4 * i + 2, code);
    }
    Put<std::uint16_t>(m_gainList, 4 * m_channels + 2, code);
    Put<std::uint32_t>(sr, 180, Low32(m_gainList));

    if (Submit(sr) != 0) {
        m_taskActive = 0;
        return 0;
    }
    m_stopping = 0;
    // The state lock held by Start keeps the first buffer notification out until the task number,
    // flags and start time are set.
    m_taskNumber = Get<std::uint16_t>(sr, 24);
    m_taskActive = 1;
    // The clock is read only here and at a restart. Later scan times are counted on from it by the
    // period, so delays in notification do not show up as jitter.
    m_nextScanTime = NowMs();
    return 1;
}

void CAnalog::Stop()
{
    // Both flags are set before the lock is requested, so notifications still in the queue are
    // ignored as soon as they are dispatched.
    m_opened = 0;
    m_stopping = 1;
    {
        // Waits for a buffer being processed, whose records are then discarded with the rest. The
        // lock is dropped again because Close needs to release it completely.
        std::lock_guard held(m_stateLock);
        ResetRing();
    }
    Close();
}

void CAnalog::Close()
{
    std::unique_lock held(m_stateLock);
    if (!m_driver)
        return;
    if (m_taskActive && m_request) {
        // Reset and flagged before the request goes out, so an end that arrives before the wait
        // begins is not lost.
        m_taskEnded.Reset();
        m_waitingForEnd = true;
        Put<std::uint32_t>(m_request, 18, 1);
        const int result = Submit(m_request);
        held.unlock();
        // The notification thread needs the state lock to deliver the end.
        if (result == 0 && m_taskEnded.Wait(kCloseWaitMs) != WAIT_OBJECT_0)
            Trace("Analog device %d: no end of task from the driver within %d ms\n", m_deviceNumber, kCloseWaitMs);
        // From here on the request and buffers are released, whether the end was confirmed or the
        // wait timed out.
        held.lock();
        m_waitingForEnd = false;
        m_taskActive = 0;
    }
    FreeBuffers();
    CloseDriver(m_driver);
    m_driver = 0;
    LowFree(m_request);
    m_request = nullptr;
}

// The pointers are nulled, so a second call does nothing and StartAcquisition knows to allocate
// again.
void CAnalog::FreeBuffers()
{
    LowFree(m_bufferList);
    m_bufferList = nullptr;
    LowFree(m_gainList);
    m_gainList = nullptr;
    LowFree(m_values);
    m_values = nullptr;
    m_valueCount = 0;
    for (auto& b : m_buffers) {
        LowFree(b);
        b = nullptr;
    }
}

void CAnalog::OnDriverMessage(std::uint32_t wParam, std::uint32_t lParam)
{
    std::lock_guard held(m_stateLock);
    // The low 16 bits of wParam carry the notification code.
    const unsigned code = wParam & 0xFFFF;
    if (code == kDrvLnxTaskEnded || code == kDrvLnxTaskAborted) {
        m_taskActive = 0;
        if (m_waitingForEnd) {
            m_taskEnded.Set();
            return;
        }
        if (m_stopping || !m_request || !m_driver)
            return;
        // The task ended without being asked to, so the same request is submitted again as a
        // start. If that fails, Submit sets m_stopping, because m_taskActive is already 0, and no
        // further restart follows.
        Put<std::uint32_t>(m_request, 18, 0);
        if (Submit(m_request) == 0) {
            m_taskActive = 1;
            m_stopping = 0;
            m_taskNumber = Get<std::uint16_t>(m_request, 24);
        }
        // Time starts afresh from the clock, so the gap shows in the time stamps.
        m_nextScanTime = NowMs();
    } else if (code == kDrvLnxBufferFilled) {
        // Bits 16 to 23 hold the buffer index: an lParam of 0x00030000 means buffer 3.
        const unsigned index = (lParam >> 16) & 0xFF;
        if (m_stopping || index >= kAnalogBuffers)
            return;
        ProcessBuffer(static_cast<int>(index));
        m_taskActive = 1;
    }
}

void CAnalog::ProcessBuffer(int index)
{
    if (!m_opened || !m_request || !m_values || !m_buffers[index])
        return;
    const int scans = m_samplesPerBuffer / m_channels;
    // With a skip factor of 4 the counter runs 0, 1, 2 for the ignored buffers, and the fourth is
    // converted. The scan time advances for ignored buffers too, or the records would be stamped
    // too early.
    if (m_skipFactor > 1 && m_skipCount < m_skipFactor - 1) {
        Trace("idle count=%d loops=%d %d\n", m_skipCount, m_skipFactor, scans);
        ++m_skipCount;
        m_nextScanTime += scans * m_period * 1000.0;
        return;
    }
    m_skipCount = 0;

    unsigned char sr[184];
    // Works on a copy because m_request must stay the running task's request, to be used again for
    // a restart or a stop. The conversion writes its volts to m_values through the 32-bit address
    // below.
    std::memcpy(sr, m_request, sizeof sr);
    Put<std::uint32_t>(sr, 14, 0);
    Put<std::uint32_t>(sr, 18, 12);
    Put<std::uint32_t>(sr, 86, 11);
    Put<std::uint16_t>(sr, 90, static_cast<std::uint16_t>(index));
    Put<std::uint16_t>(sr, 92, 0);
    Put<std::uint16_t>(sr, 94, static_cast<std::uint16_t>(m_samplesPerBuffer));
    Put<std::uint32_t>(sr, 96, Low32(m_values));
    Put<std::uint32_t>(sr, 100, 4);
    Put<float>(sr, 104, 0.0f);
    Put<float>(sr, 108, 0.0f);
    if (Submit(sr) != 0)
        Trace("Analog device %d: buffer %d not converted, its scans keep the previous values\n", m_deviceNumber, index);

    double last = m_lastScanTime.load();
    for (int s = 0; s < scans; ++s) {
        // Zeroed first, so a board with 8 channels leaves volts 8 to 15 at 0. Values lie scan by
        // scan: scan 1, channel 3 of 8 is at index 11.
        AnalogRecord r{};
        for (int c = 0; c < m_channels; ++c)
            r.volts[c] = m_values[s * m_channels + c];
        r.time = m_nextScanTime + m_period * 1000.0 * s;
        WriteRecord(r);
        last = r.time;
        m_lastScanTime = last;
    }
    // At 0.1 s and 2 scans, a buffer starting at T gives T and T + 100 ms, and the next one starts
    // at T + 200 ms.
    m_nextScanTime = last + m_period * 1000.0;

    // Readers are woken once per buffer, after all its records are published. The mutex keeps a
    // reader from detaching while its event is set.
    std::lock_guard held(m_ringMutex);
    for (CAnalogClient* reader : m_readers)
        if (reader && reader->m_event)
            reader->m_event->Set();
}

// Has a single writer, the notification thread, so the counter can be read relaxed. A sequence of
// 0 marks the slot as being written, and the fence ensures that a reader who sees any new word
// also sees the changed sequence. Record 65536 reuses slot 0 with sequence 65537, so a reader
// still expecting 1 there notices.
void CAnalog::WriteRecord(const AnalogRecord& r)
{
    const std::uint64_t n = m_written.load(std::memory_order_relaxed);
    Slot& slot = m_ring[n % kAnalogRingSize];
    std::uint64_t words[9];
    std::memcpy(words, &r, sizeof words);
    slot.seq.store(0, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (int i = 0; i < 9; ++i)
        slot.words[i].store(words[i], std::memory_order_relaxed);
    slot.seq.store(n + 1, std::memory_order_release);
    // Published last, so positions below m_written have been written completely at least once.
    m_written.store(n + 1, std::memory_order_release);
}

void CAnalog::ResetRing()
{
    // Readers skip what is in the ring; positions keep counting so a reader
    // can never mistake an old record for a new one.
    std::lock_guard held(m_ringMutex);
    const std::uint64_t w = m_written.load(std::memory_order_acquire);
    for (CAnalogClient* reader : m_readers)
        if (reader)
            reader->m_readPos = w;
}

// ---------------------------------------------------------------------------
// CAnalogClient

CAnalogClient::~CAnalogClient()
{
    Detach();
}

int CAnalogClient::Attach(CAnalog* analog)
{
    if (!analog)
        return 0;
    // Created before the reader joins the list, since ProcessBuffer signals the event of listed
    // readers. Attach expects a reader that is not attached yet.
    m_event = std::make_unique<CEvent>(false, false);
    std::lock_guard held(analog->m_ringMutex);
    m_analog = analog;
    // Starts at the write position, so the reader gets only records stored after it attached.
    m_readPos = analog->m_written.load(std::memory_order_acquire);
    m_index = static_cast<int>(analog->m_readers.size());
    analog->m_readers.push_back(this);
    return 1;
}

int CAnalogClient::Detach()
{
    CAnalog* analog = m_analog;
    if (!analog)
        return 0;
    std::lock_guard held(analog->m_ringMutex);
    m_analog = nullptr;
    auto& readers = analog->m_readers;
    if (m_index < 0 || m_index >= static_cast<int>(readers.size()) || readers[m_index] != this)
        return 0;
    readers.erase(readers.begin() + m_index);
    // Later readers move up one place, and their stored index must follow or their own Detach
    // would fail the check above. Removing reader 1 of 0 to 2 turns reader 2 into 1.
    for (std::size_t i = m_index; i < readers.size(); ++i)
        if (readers[i])
            readers[i]->m_index = static_cast<int>(i);
    m_index = -1;
    return 1;
}

int CAnalogClient::Read(AnalogRecord& out, DWORD timeoutMs)
{
    if (!m_analog || !m_event)
        return 0;
    // Waits even when records are pending; the signal given after each successful read lets the
    // following call through at once. That also means a 0 can come before the timeout, when the
    // last record has just been taken.
    m_event->Wait(timeoutMs);
    CAnalog& a = *m_analog;
    if (!a.m_opened)
        return 0;
    for (;;) {
        const std::uint64_t w = a.m_written.load(std::memory_order_acquire);
        std::uint64_t pos = m_readPos;
        if (pos >= w)
            return 0;
        // The ring holds the newest 65536 records. With 70000 written and the reader at 1000, the
        // oldest one left is 4464, so 3464 are counted as lost.
        if (w - pos > static_cast<std::uint64_t>(kAnalogRingSize)) {
            const std::uint64_t oldest = w - kAnalogRingSize;
            Trace("Analog reader lapped: %llu records lost\n", static_cast<unsigned long long>(oldest - pos));
            m_lost += oldest - pos;
            m_readPos = pos = oldest;
        }
        CAnalog::Slot& slot = a.m_ring[pos % kAnalogRingSize];
        const std::uint64_t s1 = slot.seq.load(std::memory_order_acquire);
        std::uint64_t words[9];
        for (int i = 0; i < 9; ++i)
            words[i] = slot.words[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        const std::uint64_t s2 = slot.seq.load(std::memory_order_relaxed);
        // A whole record shows sequence pos + 1 both before and after the copy; anything else
        // means the writer has reused the slot.
        if (s1 != pos + 1 || s2 != s1) {
            // Overwritten while we looked: resume past the record being written.
            const std::uint64_t now = a.m_written.load(std::memory_order_acquire);
            // One further than the oldest record, whose slot is the next to be overwritten: with
            // 70000 written, reading resumes at 4465. The maximum with pos + 1 guarantees progress
            // on every pass.
            const std::uint64_t oldest = now > static_cast<std::uint64_t>(kAnalogRingSize) ? now - kAnalogRingSize + 1 : 0;
            const std::uint64_t next = std::max(oldest, pos + 1);
            Trace("Analog reader lapped: %llu records lost\n", static_cast<unsigned long long>(next - pos));
            m_lost += next - pos;
            m_readPos = next;
            continue;
        }
        // Copied only after the check, so out is unchanged whenever the result is 0.
        std::memcpy(&out, words, sizeof out);
        m_readPos = pos + 1;
        m_lastTime = out.time;
        m_event->Set();
        return 1;
    }
}

void CAnalogClient::WaitForData(DWORD timeoutMs)
{
    // The same event that Read waits on, so WakeUp ends either wait.
    if (m_event)
        m_event->Wait(timeoutMs);
}

void CAnalogClient::WakeUp()
{
    if (m_event)
        m_event->Set();
}

int CAnalogClient::GetPending() const
{
    if (!m_analog)
        return 0;
    const std::uint64_t w = m_analog->m_written.load(std::memory_order_acquire);
    const std::uint64_t pos = m_readPos;
    // The comparison comes first because the unsigned difference would wrap if the position had
    // moved past w. Capped at the ring size, as older records are gone.
    return pos >= w ? 0 : static_cast<int>(std::min<std::uint64_t>(w - pos, kAnalogRingSize));
}

int CAnalogClient::GetFillPercent() const
{
    // Rounded down: 655 pending records still give 0 and 32768 give 50. The product stays below
    // 6.6 million and fits an int.
    return GetPending() * 100 / kAnalogRingSize;
}

double CAnalogClient::GetDelay() const
{
    // Milliseconds between the board's newest scan and the last record read here. Before the first
    // Read, m_lastTime is 0 and the result is the whole time stamp.
    return m_analog ? m_analog->GetLastScanTime() - m_lastTime : 0.0;
}

void CAnalogClient::Reset()
{
    // Skips pending records for this reader alone and does not count them as lost.
    if (m_analog)
        m_readPos = m_analog->m_written.load(std::memory_order_acquire);
}
