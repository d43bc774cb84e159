// Lines through one COM link and one reader from a pseudo-terminal: throughput,
// the latency from the write into the pty to the stamped line, and the CPU a
// link costs when fed at 921600 baud.
#include "devices/ComPort.h"
#include "devices/Serial.h"
#include "devices/SerialClient.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kCom = 250;
const std::string kLine = "$GPGGA,123519.00,4807.0381,N,01131.0002,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";

struct Rig
{
    int master = -1;
    CSerial link;
    CSerialClient reader;

    Rig()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        RegisterComPortPath(kCom, ptsname(master));
        link.Init(15, kCom - 1, 0, 0, 8);
        if (!link.Open(15, kCom - 1, 0, 0, 8))
            std::abort();
        reader.AttachToLink(&link, 1, 256, '\n');
    }
    ~Rig()
    {
        reader.DetachFromLink();
        link.CloseConnection();
        ::close(master);
        RegisterComPortPath(kCom, "");
    }
    void Write(const std::string& s) const
    {
        size_t done = 0;
        while (done < s.size()) {
            ssize_t n = ::write(master, s.data() + done, s.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
        }
    }
    bool ReadLine()
    {
        char buf[300];
        double t;
        for (;;) {
            int n = reader.ReadLineTimed(buf, &t);
            if (n > 0)
                return true;
            if (n < 0)
                return false;
        }
    }
};

double CpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// As fast as the pty carries them.
void BM_LinkLinesPerSecond(benchmark::State& state)
{
    Rig rig;
    std::string block;
    for (int i = 0; i < 32; ++i)
        block += kLine;
    std::atomic<bool> stop{false};
    std::atomic<long long> written{0};
    std::atomic<long long> read{0};
    std::thread writer([&] {
        while (!stop.load()) {
            // Keep well inside the 64 KB ring so the reader is measured, not overruns.
            if (written.load() - read.load() > 512) {
                std::this_thread::yield();
                continue;
            }
            rig.Write(block);
            written += 32;
        }
    });
    for (auto _ : state) {
        if (!rig.ReadLine())
            break;
        ++read;
    }
    stop = true;
    writer.join();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(kLine.size()));
}
BENCHMARK(BM_LinkLinesPerSecond)->UseRealTime()->MinTime(2.0);

// One line at a time: from the write into the pty master to the line in hand.
void BM_LinkLineLatency(benchmark::State& state)
{
    Rig rig;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        rig.Write(kLine);
        if (!rig.ReadLine())
            break;
        auto dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0);
        state.SetIterationTime(dt.count());
    }
}
BENCHMARK(BM_LinkLineLatency)->UseManualTime()->Iterations(5000);

// Fed at the pace of 921600 baud (92160 bytes/s) for two seconds: the CPU the
// whole path takes (pty writer included), as a share of one core.
void BM_LinkCpuAt921600(benchmark::State& state)
{
    Rig rig;
    const double bytesPerSecond = 92160.0;
    const auto linePeriod = std::chrono::duration<double>(static_cast<double>(kLine.size()) / bytesPerSecond);
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        long long lines = 0;
        std::thread consumer([&] {
            char buf[300];
            double t;
            while (!stop.load())
                if (rig.reader.ReadLineTimed(buf, &t) > 0)
                    ++lines;
        });
        const double cpu0 = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        auto next = start;
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
            rig.Write(kLine);
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(linePeriod);
            std::this_thread::sleep_until(next);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = CpuSeconds() - cpu0;
        stop = true;
        consumer.join();
        state.counters["cpu_share_of_one_core"] = cpu / wall;
        state.counters["lines"] = static_cast<double>(lines);
    }
}
BENCHMARK(BM_LinkCpuAt921600)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
