// Lines through one COM link and one reader from a pseudo-terminal: throughput
// and the latency from the write into the pty to the stamped line.
#include "devices/links/Serial.h"
#include "devices/links/SerialClient.h"
#include "tests/devices/PtyFixture.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

constexpr int kCom = 250;
const std::string kLine = "$GPGGA,123519.00,4807.0381,N,01131.0002,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";

struct Rig
{
    PtyPort port{kCom};
    CSerial link;
    CSerialClient reader;

    Rig()
    {
        link.Init(15, kCom - 1, 0, 0, 8);
        if (!link.Open(15, kCom - 1, 0, 0, 8))
            std::abort();
        reader.AttachToLink(&link, 1, 256, '\n');
    }
    ~Rig()
    {
        reader.DetachFromLink();
        link.CloseConnection();
    }
    void Write(const std::string& s) const { port.pty.Write(s); }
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

} // namespace
