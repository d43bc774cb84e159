// Stand-in for the acquisition boards' driver library: one simulated board,
// described by the small file <XDG_CONFIG_HOME>/varnok-drivers/drvlnx32.sim
// ("Key=Value" lines, read at every open and start):
//   Driver=KMB1700.DLL  driver file name the board answers to
//   AnalogInput=1       0: the board does no analog input
//   Channels=16         analog-input channels the descriptor reports
//   Signal<c>=volts     level of channel c (default c x 0.5 - 4 V)
//   Wave=0.2            amplitude of a 10 s sine added to every channel
//   Manual=0            1: no acquisition thread; buffers are filled once at
//                       start and the caller posts the notifications itself
//   FailConvert=0       1: every conversion request fails
//   FailStart=0         1: every start request fails
//   NoEndNotify=0       1: a stop request never sends the end notification
#include "DrvLnx32Api.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <strings.h>
#include <thread>

// Requests arrive as raw byte blocks, and DriverLINX picks Start, Stop or Convert by the operation
// code at byte 18. These share one Board, guarded by its mutex. Start copies the list addresses
// and timing out of the request, then either fills the ten buffers at once or launches a thread
// that fills them in rotation and posts a notification after each. Convert turns the codes of a
// filled buffer back into volts with the same gain list, so it needs an earlier start, and the
// caller's lists and buffers must stay allocated while they are in use.
#define DRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A missing file gives an empty map, so callers fall back to their defaults. Lines without '=' are
// skipped, blanks around the key are kept as part of it, and the first of two equal keys wins
// because emplace does not overwrite.
std::map<std::string, std::string> ReadSim()
{
    const char* home = std::getenv("XDG_CONFIG_HOME");
    std::string folder = home && *home ? home : std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.config";
    std::ifstream in(folder + "/varnok-drivers/drvlnx32.sim");
    std::map<std::string, std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        // Without this a file with CRLF line ends would leave '\r' in the Driver value and the
        // name comparison would fail.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            out.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return out;
}

// The default also covers text that does not start with a number, and infinities or NaN. Trailing
// text is ignored: "5V" gives 5.
double Num(const std::map<std::string, std::string>& sim, const std::string& key, double def)
{
    const auto it = sim.find(key);
    if (it == sim.end())
        return def;
    char* end = nullptr;
    const double v = std::strtod(it->second.c_str(), &end);
    return end != it->second.c_str() && std::isfinite(v) ? v : def;
}

// Request fields sit at unaligned offsets, such as a 32-bit value at byte 18, so they are copied
// out instead of read through a cast pointer.
template <class T>
T Get(const void* base, int offset)
{
    T v;
    std::memcpy(&v, static_cast<const char*>(base) + offset, sizeof v);
    return v;
}

// T sets how many bytes are overwritten, so callers name it explicitly.
template <class T>
void Put(void* base, int offset, T v)
{
    std::memcpy(static_cast<char*>(base) + offset, &v, sizeof v);
}

// Address 0 becomes a null pointer, which the callers test for.
void* Addr(std::uint32_t a)
{
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(a));
}

// Gain codes 0..3 are the bipolar ranges +-10/1,2,4,8 V, 4..7 the unipolar 10/1,2,4,8 V.
double RangeOf(int code, bool& bipolar)
{
    // Code 5, for example, is unipolar with 5 & 3 = 1, giving 10 / 2 = 5 V.
    bipolar = code < 4;
    return 10.0 / (1 << (code & 3));
}

// The lock covers all fields below it. The worker holds it while filling a buffer and releases it
// while posting.
struct Board
{
    std::mutex lock;
    std::condition_variable wake;
    std::thread worker;
    bool running = false;
    std::uint16_t taskNumber = 0;
    std::uint32_t nextHandle = 0;
    // The acquisition as the last start request set it up.
    DrvLnxNotifyTarget* target = nullptr;
    // 32-bit address of the caller's list: the size of one buffer in bytes at offset 6, then the
    // buffer addresses from offset 10, four bytes each.
    std::uint32_t bufferList = 0;
    // Zero means no list, and every channel then uses gain code 0.
    std::uint32_t gainList = 0;
    int channels = 16;
    // Seconds from one scan of all channels to the next.
    double period = 0.1;
    double signal[16] = {};
    double wave = 0.0;
};

Board& TheBoard()
{
    static Board board;
    return board;
}

// Entries are four bytes with the code in the second half: channel 3 is read at 3 * 4 + 2 = 14.
// The mask keeps the code within the eight that RangeOf knows.
int GainCodeOf(const Board& b, int channel)
{
    if (!b.gainList)
        return 0;
    return Get<std::uint16_t>(Addr(b.gainList), channel * 4 + 2) & 7;
}

// The caller holds the lock. Samples are interleaved by channel: with 4 channels, sample 9 is
// channel 1 of scan 2. A buffer whose address is zero is skipped.
void FillBuffer(Board& b, int index, double seconds)
{
    void* list = Addr(b.bufferList);
    const std::uint32_t bytes = Get<std::uint32_t>(list, 6);
    auto* samples = static_cast<std::uint16_t*>(Addr(Get<std::uint32_t>(list, 10 + 4 * index)));
    if (!samples)
        return;
    const int count = static_cast<int>(bytes / 2);
    for (int i = 0; i < count; ++i) {
        const int ch = i % b.channels;
        const int scan = i / b.channels;
        const double t = seconds + scan * b.period;
        const double v = b.signal[ch] + b.wave * std::sin(2.0 * M_PI * t / 10.0);
        bool bipolar = true;
        const double range = RangeOf(GainCodeOf(b, ch), bipolar);
        double code = bipolar ? v / range * 32768.0 : v / range * 65535.0;
        // Positive full scale would be 32768, one more than a signed 16-bit sample holds, so it is
        // limited to 32767.
        code = bipolar ? std::clamp(code, -32768.0, 32767.0) : std::clamp(code, 0.0, 65535.0);
        // Negative codes keep their two's complement bits, so -1 is stored as 0xFFFF and Convert
        // reads it back as signed.
        samples[i] = static_cast<std::uint16_t>(static_cast<std::int32_t>(std::lround(code)));
    }
}

// Called with the lock held, and it returns with it held. It must not run on the worker thread
// itself, which cannot join itself.
void StopWorker(Board& b, std::unique_lock<std::mutex>& held)
{
    b.running = false;
    b.wake.notify_all();
    if (b.worker.joinable()) {
        std::thread t = std::move(b.worker);
        // The worker needs the lock to leave its wait, so joining with the lock held would
        // deadlock.
        held.unlock();
        t.join();
        held.lock();
    }
}

void Run(Board* b)
{
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock held(b->lock);
    // A 3200-byte buffer with 16 channels holds 1600 / 16 = 100 scans. At least one scan is
    // assumed so that the interval stays above zero.
    const int scansPerBuffer = std::max<int>(1, Get<std::uint32_t>(Addr(b->bufferList), 6) / 2 / b->channels);
    const auto interval = std::chrono::duration<double>(scansPerBuffer * b->period);
    for (long n = 1; b->running; ++n) {
        // Due times are counted from the start, not from the last pass, so the time spent filling
        // and posting does not add up as drift.
        const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval * n);
        if (b->wake.wait_until(held, due, [b] { return !b->running; }))
            break;
        // Buffers are used in a ring of ten: the eleventh pass fills index 0 again.
        const int index = static_cast<int>((n - 1) % 10);
        FillBuffer(*b, index, (n - 1) * interval.count());
        DrvLnxNotifyTarget* target = b->target;
        // Posting without the lock lets the receiver call Convert, which takes the same lock. The
        // buffer index travels in the upper half of the last argument: index 3 is 0x30000.
        held.unlock();
        if (target && target->post)
            target->post(target->context, kDrvLnxMessage, kDrvLnxBufferFilled, static_cast<std::uint32_t>(index) << 16);
        held.lock();
    }
}

int Start(void* sr, const std::map<std::string, std::string>& sim)
{
    Board& b = TheBoard();
    std::unique_lock held(b.lock);
    // The old worker has to be gone before the fields it reads are replaced. A start that fails
    // further down has therefore still ended the previous acquisition.
    StopWorker(b, held);
    if (Num(sim, "FailStart", 0) != 0)
        return 3;
    b.target = static_cast<DrvLnxNotifyTarget*>(Addr(Get<std::uint32_t>(sr, 4)));
    b.bufferList = Get<std::uint32_t>(sr, 156);
    b.gainList = Get<std::uint32_t>(sr, 180);
    // The limits keep the channel inside signal[16] and the divisor in FillBuffer above zero.
    b.channels = std::clamp<int>(Get<std::uint16_t>(sr, 160), 1, 16);
    // The request gives the period in microseconds.
    b.period = std::max(1e-6, Get<std::int32_t>(sr, 70) / 1e6);
    for (int c = 0; c < 16; ++c)
        b.signal[c] = Num(sim, "Signal" + std::to_string(c), c * 0.5 - 4.0);
    b.wave = Num(sim, "Wave", 0.2);
    if (!b.bufferList || !Get<std::uint32_t>(Addr(b.bufferList), 10))
        return 5;
    Put<std::uint16_t>(sr, 24, ++b.taskNumber);
    if (Num(sim, "Manual", 0) != 0) {
        // All ten buffers are filled for time 0, so they hold the same values.
        for (int i = 0; i < 10; ++i)
            FillBuffer(b, i, 0.0);
        return 0;
    }
    b.running = true;
    b.worker = std::thread(Run, &b);
    return 0;
}

int Stop(const std::map<std::string, std::string>& sim)
{
    Board& b = TheBoard();
    std::unique_lock held(b.lock);
    // Joining first makes the end notification come after the last buffer notification.
    StopWorker(b, held);
    DrvLnxNotifyTarget* target = b.target;
    held.unlock();
    if (target && target->post && Num(sim, "NoEndNotify", 0) == 0)
        target->post(target->context, kDrvLnxMessage, kDrvLnxTaskEnded, 0);
    return 0;
}

// The request names the buffer index at 90, the first sample at 92, the sample count at 94 and the
// address of the float output at 96.
int Convert(void* sr, const std::map<std::string, std::string>& sim)
{
    if (Num(sim, "FailConvert", 0) != 0)
        return 7;
    Board& b = TheBoard();
    std::lock_guard held(b.lock);
    const int index = Get<std::uint16_t>(sr, 90);
    const int first = Get<std::uint16_t>(sr, 92);
    const int count = Get<std::uint16_t>(sr, 94);
    auto* out = static_cast<float*>(Addr(Get<std::uint32_t>(sr, 96)));
    void* list = Addr(b.bufferList);
    if (index < 0 || index > 9 || !out || !list)
        return 8;
    const int available = static_cast<int>(Get<std::uint32_t>(list, 6) / 2);
    const auto* samples = static_cast<const std::uint16_t*>(Addr(Get<std::uint32_t>(list, 10 + 4 * index)));
    if (!samples || first + count > available)
        return 8;
    for (int i = 0; i < count; ++i) {
        // The channel follows from the position in the buffer, so a request may begin in the
        // middle of a scan.
        const int ch = (first + i) % b.channels;
        bool bipolar = true;
        const double range = RangeOf(GainCodeOf(b, ch), bipolar);
        const std::uint16_t raw = samples[first + i];
        // Reverses FillBuffer: raw 0xC000 is -16384 as signed, and on the 10 V bipolar range gives
        // -5 V.
        out[i] = static_cast<float>(bipolar ? static_cast<std::int16_t>(raw) / 32768.0 * range : raw / 65535.0 * range);
    }
    return 0;
}

} // namespace

DRV_EXPORT std::uint32_t OpenDriverLINX(std::uint32_t, const char* name)
{
    if (!name || !*name)
        return 0;
    std::string n = name;
    // One trailing '$' is dropped before the names are compared, without regard to case.
    if (n.back() == '$')
        n.pop_back();
    const auto sim = ReadSim();
    const auto it = sim.find("Driver");
    const std::string want = it == sim.end() ? "KMB1700.DLL" : it->second;
    if (strcasecmp(n.c_str(), want.c_str()) != 0)
        return 0;
    Board& b = TheBoard();
    std::lock_guard held(b.lock);
    // Counting up before returning makes the first handle 1, since 0 reports failure.
    return ++b.nextHandle;
}

DRV_EXPORT int CloseDriverLINX(std::uint32_t driver)
{
    return driver ? 1 : 0;
}

DRV_EXPORT std::uint32_t SelectDriverLINX(std::uint32_t driver)
{
    return driver;
}

DRV_EXPORT int DriverLINX(void* request)
{
    if (!request)
        return 1;
    const auto sim = ReadSim();
    switch (Get<std::uint32_t>(request, 18)) {
    case 0: return Start(request, sim);
    case 1: return Stop(sim);
    case 4: return 0;
    case 10:
        std::fprintf(stderr, "DriverLINX: request failed\n");
        return 0;
    case 12: return Convert(request, sim);
    default: return 2;
    }
}

// The descriptor: analog-input bit at byte 18, channel count at 178, the mode
// flags at 228/232/236, the initialised flag at 46.
DRV_EXPORT void* GetLDD(std::uint32_t, int device)
{
    if (device < 0 || device > 3)
        return nullptr;
    const auto sim = ReadSim();
    // Zeroed memory leaves every field not set below at 0. The caller owns the block and returns
    // it through FreeLDD.
    auto* ldd = static_cast<unsigned char*>(std::calloc(1, 256));
    if (!ldd)
        return nullptr;
    if (Num(sim, "AnalogInput", 1) != 0)
        ldd[18] = 2;
    Put<std::uint16_t>(ldd, 178, static_cast<std::uint16_t>(std::clamp(Num(sim, "Channels", 16), 0.0, 64.0)));
    Put<std::uint32_t>(ldd, 232, 1);
    Put<std::uint32_t>(ldd, 46, 1);
    return ldd;
}

DRV_EXPORT void* LockLDD(void* ldd)
{
    return ldd;
}

DRV_EXPORT int UnlockLDD(void* ldd)
{
    return ldd ? 1 : 0;
}

DRV_EXPORT int FreeLDD(void* ldd)
{
    std::free(ldd);
    return 1;
}

// Tics of the board's 1 MHz clock.
DRV_EXPORT std::int32_t Sec2Tics(int, int, int, float seconds)
{
    // 0.01 s gives 10000 tics. The limits keep the result at one tic or more and within 32 bits.
    const double t = std::clamp(static_cast<double>(seconds) * 1e6, 1.0, 2.0e9);
    return static_cast<std::int32_t>(std::lround(t));
}

// A negative gain asks for a bipolar range: -2 gives code 1 and +4 gives code 6. Gains between the
// steps take the lower one, so 3 counts as 2.
DRV_EXPORT int Gain2Code(int, int, float gain)
{
    const int g = static_cast<int>(std::lround(std::fabs(gain)));
    const int step = g >= 8 ? 3 : g >= 4 ? 2 : g >= 2 ? 1 : 0;
    return gain < 0 ? step : 4 + step;
}
