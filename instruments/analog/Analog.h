#pragma once
// One analog-input board driven through its driver library: a continuous,
// hardware-timed scan into ten driver buffers, each filled buffer converted to
// volts, time-stamped per scan and stored in a ring of records that any number
// of CAnalogClient readers take at their own pace.
//
// Threads: Init, SetGain, Start, Stop, Close and destruction run on one
// controlling thread (the UI thread). The driver's notifications run on the
// board's own notification thread (CAnalogWnd), which writes the ring. Readers
// (CAnalogClient) run on any thread: Read, GetPending, GetFillPercent,
// GetDelay and Reset take no lock on the ring; Attach and Detach take the ring
// mutex. All driver calls of all boards are serialised by one shared lock.
#include "platform/Sync.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CAnalogClient;
class CAnalog;

// One scan: the volts of channels 0..15, then its time (ms since 1970).
struct AnalogRecord
{
    float volts[16];
    double time;
};
static_assert(sizeof(AnalogRecord) == 72);

constexpr int kAnalogRingSize = 65536;
constexpr int kAnalogBuffers = 10;

// The notification queue the driver posts to. Its 32-bit address is the
// "window handle" every request names; a thread of its own dispatches the
// notifications to the board, so scans flow while the UI is busy.
class CAnalogWnd
{
public:
    static CAnalogWnd* Create(CAnalog* analog); // below 4 GB; nullptr when that fails
    static void Destroy(CAnalogWnd* wnd);
    std::uint32_t Handle() const;

    void Attach(CAnalog* analog); // nullptr detaches; waits for a running dispatch
    // Not under the board's state lock: a running dispatch holds it.
    void Post(unsigned message, std::uint32_t wParam, std::uint32_t lParam);

private:
    explicit CAnalogWnd(CAnalog* analog);
    ~CAnalogWnd();
    static void PostThunk(void* context, unsigned message, std::uint32_t wParam, std::uint32_t lParam);
    void Run();

    // Must stay first: the driver reads it at the handle's address.
    struct { void (*post)(void*, unsigned, std::uint32_t, std::uint32_t); void* context; } m_target;
    struct Message { unsigned msg; std::uint32_t wParam, lParam; };
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Message> m_queue;
    bool m_quit = false;
    std::mutex m_dispatchLock; // held while a notification runs
    CAnalog* m_analog = nullptr;
    std::thread m_thread;
};

// The file the boards' driver library is loaded from, by its Windows name
// (empty: the usual one beside the program). For boards opened afterwards.
void SetDriverLinxLibrary(const std::string& windowsPath);

// Gain (negative: bipolar) for a gain index 0..7 of the board dialog.
float AnalogGainForIndex(int index);
// Samples per buffer for a channel count and sampling period.
int AnalogSamplesPerBuffer(int channels, double period);

// Asks the board for its channel count: 8 or 16, 0 when it does no analog
// input or cannot be asked. Shows a message when the driver does not open,
// unless the caller takes that answer in *driverMissing to tell it its own way.
int QueryAnalogChannels(std::uint32_t window, int deviceNumber, bool* driverMissing = nullptr);

class CAnalog
{
public:
    CAnalog();
    virtual ~CAnalog();
    CAnalog(const CAnalog&) = delete;
    CAnalog& operator=(const CAnalog&) = delete;

    int Init(int deviceNumber, double period, int channels);
    void SetGain(int index);
    int Start(int deviceNumber, double period, int channels);
    int Open();
    void Stop();
    void Close();

    // A driver notification (the registered message at the hidden window).
    void OnDriverMessage(std::uint32_t wParam, std::uint32_t lParam);

    // Readers: true while any is attached (the device keeps the board then).
    bool HasChannels() const;

    int GetChannels() const { return m_channels; }
    int GetSamplesPerBuffer() const { return m_samplesPerBuffer; }
    double GetPeriod() const { return m_period; }
    int GetSkipFactor() const { return m_skipFactor; }
    int GetMode() const { return m_mode; }
    bool IsOpened() const { return m_opened.load(); }
    bool IsTaskActive() const { return m_taskActive.load(); }
    double GetLastScanTime() const { return m_lastScanTime.load(); }
    std::uint32_t WindowHandle() const;
    // Raw samples of a driver buffer (tests fill them as a board would).
    std::uint16_t* Buffer(int index) const;

    // The longest sampling period a start accepts (s).
    static constexpr double kMaxPeriod = 1000.0;
    // How long Close waits for the driver to confirm the stop.
    static constexpr int kCloseWaitMs = 2000;

private:
    friend class CAnalogClient;
    int Submit(void* request);
    int CheckCapability();
    int StartAcquisition();
    void ProcessBuffer(int index);
    void WriteRecord(const AnalogRecord& r);
    void ResetRing();
    // The board, period and channels of the next task; caller holds m_stateLock.
    void SetTask(int deviceNumber, double period, int channels);
    void FreeBuffers();

    CAnalogWnd* m_wnd = nullptr;
    std::uint32_t m_driver = 0;
    unsigned char* m_request = nullptr; // 184 bytes, below 4 GB
    unsigned char* m_bufferList = nullptr;
    std::uint16_t* m_buffers[kAnalogBuffers] = {};
    unsigned char* m_gainList = nullptr;
    int m_mode = 0;
    float* m_values = nullptr;
    int m_valueCount = 0;
    int m_deviceNumber = 0;
    double m_period = 0.1;
    double m_nextScanTime = 0.0;
    std::atomic<int> m_taskActive{0};
    std::atomic<int> m_stopping{0};
    std::uint16_t m_taskNumber = 0;
    int m_channels = 16;
    int m_samplesPerBuffer = 16;
    int m_bufferSize = 32;
    std::atomic<double> m_lastScanTime{0.0};
    int m_skipFactor = 1;
    int m_skipCount = 0;
    float m_gain = -1.0f;
    std::atomic<int> m_opened{0};

    // Guards the request, the driver state and the buffers between the
    // controlling thread and the notification thread.
    std::recursive_mutex m_stateLock;
    CEvent m_taskEnded{true, false};
    std::atomic<bool> m_waitingForEnd{false};

    // The ring: each slot's sequence number (record number + 1) is written
    // after its data, so readers can tell a whole record from one being
    // overwritten. Data words are atomic so a racing read is harmless.
    struct Slot
    {
        std::atomic<std::uint64_t> seq{0};
        std::atomic<std::uint64_t> words[9];
    };
    std::unique_ptr<Slot[]> m_ring;
    std::atomic<std::uint64_t> m_written{0}; // records ever written

    mutable std::mutex m_ringMutex; // the reader array
    std::vector<CAnalogClient*> m_readers;
};

class CAnalogClient
{
public:
    CAnalogClient() = default;
    ~CAnalogClient();
    CAnalogClient(const CAnalogClient&) = delete;
    CAnalogClient& operator=(const CAnalogClient&) = delete;

    int Attach(CAnalog* analog);
    int Detach();
    // Waits up to timeoutMs for a record; 1 with the record, else 0.
    int Read(AnalogRecord& out, DWORD timeoutMs = 1000);
    // Waits up to timeoutMs for the board's next wake-up (or WakeUp).
    void WaitForData(DWORD timeoutMs);
    // Ends a running wait early (a reader that is being stopped).
    void WakeUp();
    int GetPending() const;
    int GetFillPercent() const;
    double GetDelay() const;
    void Reset();
    // Records lost to being lapped, in total.
    std::uint64_t GetLost() const { return m_lost; }

private:
    friend class CAnalog;
    std::atomic<std::uint64_t> m_readPos{0};
    std::unique_ptr<CEvent> m_event;
    double m_lastTime = 0.0;
    CAnalog* m_analog = nullptr;
    int m_index = -1;
    std::uint64_t m_lost = 0;
};
