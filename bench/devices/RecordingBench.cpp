// Eight instruments on ptys recorded at once: lines per second and CPU from
// the pty through the link, the processing thread and the data-file writer to
// disk, beside the link layer alone on the same load and beside a plain copy
// of the same bytes to files, with the lines lost on the way.
#include "devices/recording/DataFileWriter.h"
#include "devices/DeviceArray.h"
#include "devices/links/Serial.h"
#include "devices/links/SerialClient.h"
#include "devices/SerialDevice.h"
#include "devices/SurveyContext.h"
#include "platform/WinTypes.h"
#include "platform/ui/UiSeams.h"
#include "tests/devices/PtyFixture.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Puts the same load on three consumers and compares their throughput and CPU. Each Run function
// sets up its consumer and passes Drive three callbacks: write delivers lines, taken tells how
// many the consumer has so far, and kept how many it has in the end. Drive does the feeding, the
// waiting and the arithmetic, so all three are measured alike. Feeders and consumers share this
// process, so the CPU figures include the cost of feeding.
constexpr int kDevices = 8;
constexpr int kFirstCom = 230;
const std::string kLine = "$GPGGA,123519.00,4807.0381,N,01131.0002,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";

double CpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// lost is fed minus what was kept at the end, not minus taken, and linesPerSecond goes by the kept
// lines too.
struct Outcome
{
    double linesPerSecond = 0;
    double cpuShare = 0; // of one core
    long long lost = 0;
    long long taken = 0;
    long long fed = 0;
};

// Feeds every device for `seconds`: `rate` lines/s each, or (rate 0) as fast
// as the consumer takes them, keeping at most 512 lines in flight. write(i,
// block, lines) delivers, taken(i) counts what the consumer has.
Outcome Drive(int rate, double seconds, const std::function<void(int, const std::string&, int)>& write,
              const std::function<long long(int)>& taken, const std::function<long long(int)>& kept)
{
    // Used only when unpaced: one write call then carries 32 lines, which spreads its cost.
    std::string block;
    for (int i = 0; i < 32; ++i)
        block += kLine;
    // Each feeder changes only its own element and the sum is taken after the join, so plain
    // integers are enough.
    std::vector<long long> fed(kDevices, 0);
    const double cpu0 = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(seconds));
    std::vector<std::thread> feeders;
    for (int d = 0; d < kDevices; ++d)
        feeders.emplace_back([&, d] {
            if (rate > 0) {
                auto next = start;
                // 20 lines/s gives 50000 us, so 5 s feed 100 lines per device and 800 in all.
                const auto period = std::chrono::microseconds(1000000 / rate);
                while (next < end) {
                    write(d, kLine, 1);
                    ++fed[d];
                    next += period;
                    // Waiting for a fixed time, not for a length of time, keeps the time spent in
                    // write from slowing the rate.
                    std::this_thread::sleep_until(next);
                }
                return;
            }
            while (std::chrono::steady_clock::now() < end) {
                // Tested before a block of 32, so at exactly 512 open lines one more block goes
                // out and makes 544. A lost line is never taken and stays in this difference to
                // the end.
                if (fed[d] - taken(d) > 512) {
                    std::this_thread::yield();
                    continue;
                }
                write(d, block, 32);
                fed[d] += 32;
            }
        });
    for (auto& t : feeders)
        t.join();
    // Drain: what was fed reaches its consumer, or stops arriving.
    long long total = 0;
    for (int d = 0; d < kDevices; ++d)
        total += fed[d];
    auto drained = [&] {
        long long n = 0;
        for (int d = 0; d < kDevices; ++d)
            n += taken(d);
        return n;
    };
    long long last = -1;
    int still = 0;
    // Ends when everything has arrived, when 300 polls in a row (about 3 s) bring nothing new, or
    // after 1000 polls (about 10 s). last starts at -1, so the first poll never counts as still.
    for (int i = 0; i < 1000 && drained() < total && still < 300; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const long long now = drained();
        still = now == last ? still + 1 : 0;
        last = now;
    }
    // The drain is part of the time, so lines read after the feeding ends do not inflate the rate.
    // When lines are missing, the wait for them lowers it.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Outcome o;
    o.cpuShare = (CpuSeconds() - cpu0) / wall;
    o.taken = drained();
    o.fed = total;
    // A record counted as taken may still be on its way into its file.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    long long keptTotal = 0;
    // Asked once, after the pause, since for the file runs each call reads a whole file.
    for (int d = 0; d < kDevices; ++d)
        keptTotal += kept(d);
    o.linesPerSecond = static_cast<double>(keptTotal) / wall;
    o.lost = total - keptTotal;
    return o;
}

// Makes a new, empty folder that the caller has to remove. mkdtemp writes the final name over the
// X's in place, hence the writable buffer.
std::string TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "varnok-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    return pattern;
}

// Counts newlines, so an unfinished last line is left out and a file that cannot be opened gives
// 0.
long long CountLines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    long long n = 0;
    for (char c; in.get(c);)
        n += c == '\n' ? 1 : 0;
    return n;
}

// The whole recording path of a survey.
Outcome RunRecording(int rate, double seconds)
{
    const std::string dir = TempFolder();
    std::vector<std::unique_ptr<PtyPort>> ptys;
    for (int d = 0; d < kDevices; ++d)
        ptys.push_back(std::make_unique<PtyPort>(kFirstCom + d));
    SetMessageBoxResponder([](const std::string&, UINT) { return IDOK; });
    auto* survey = new CDeviceArray;
    SetOpenSurvey(survey);
    std::vector<CSerialDevice*> devices;
    for (int d = 0; d < kDevices; ++d) {
        auto* dev = new CSerialDevice;
        dev->SetAlias("D" + std::to_string(d));
        // The index is one below the COM number: COM 230 has index 229.
        dev->m_portIndex = kFirstCom + d - 1;
        dev->m_baudIndex = 15;
        survey->AddDevice(dev);
        devices.push_back(dev);
    }
    // Everything down to StartLogging comes before Drive takes its first readings, so these calls
    // are not in the figures.
    survey->StartAllDevices();
    const std::string base = dir + "/bench.Survey";
    survey->LoadSurveyLogs(base, CREATE_ALWAYS, 1);
    survey->CreatePrinterClients();
    survey->StartLogging();
    // taken asks the data-file writer and kept counts the lines in the file itself, so a record
    // that goes missing between the two shows up as lost.
    Outcome o = Drive(
        rate, seconds, [&](int d, const std::string& s, int) { ptys[d]->pty.Write(s); },
        [&](int d) { return static_cast<long long>(devices[d]->GetDataFileWriter()->GetRecordCount()); },
        [&](int d) { return CountLines(devices[d]->GetDataFileName()); });
    // The survey is unset before it is deleted, so it is no longer the open one when it goes. The
    // folder is removed last, after its files have been counted and the survey is gone.
    SetOpenSurvey(nullptr);
    delete survey;
    SetMessageBoxResponder(nullptr);
    std::filesystem::remove_all(dir);
    return o;
}

// The link layer alone: one link and one stamped reader per pty.
Outcome RunLinks(int rate, double seconds)
{
    std::vector<std::unique_ptr<PtyPort>> ptys;
    std::vector<std::unique_ptr<CSerial>> links;
    std::vector<std::unique_ptr<CSerialClient>> readers;
    // Sized once, because atomics cannot be moved when a vector grows. The consumers count here
    // while the feeders look on.
    std::vector<std::atomic<long long>> counts(kDevices);
    for (int d = 0; d < kDevices; ++d) {
        ptys.push_back(std::make_unique<PtyPort>(kFirstCom + d));
        links.push_back(std::make_unique<CSerial>());
        links[d]->Init(15, kFirstCom + d - 1, 0, 0, 8);
        if (!links[d]->Open(15, kFirstCom + d - 1, 0, 0, 8))
            std::abort();
        readers.push_back(std::make_unique<CSerialClient>());
        readers[d]->AttachToLink(links[d].get(), 1, 2000, '\n');
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> consumers;
    for (int d = 0; d < kDevices; ++d)
        consumers.emplace_back([&, d] {
            char buf[2100];
            double t;
            while (!stop)
                if (readers[d]->ReadLineStamped(buf, &t) > 0)
                    ++counts[d];
        });
    // No file is involved, so taken and kept read the same counter, and lost is what never came
    // out of a reader.
    Outcome o = Drive(
        rate, seconds, [&](int d, const std::string& s, int) { ptys[d]->pty.Write(s); },
        [&](int d) { return counts[d].load(); }, [&](int d) { return counts[d].load(); });
    // The consumers end before their readers are detached, and each link closes only after its
    // reader has left it.
    stop = true;
    for (auto& t : consumers)
        t.join();
    for (int d = 0; d < kDevices; ++d) {
        readers[d]->DetachFromLink();
        links[d]->CloseConnection();
    }
    return o;
}

// The same bytes, stamped, straight into files: one write per line.
Outcome RunPlainCopy(int rate, double seconds)
{
    const std::string dir = TempFolder();
    std::vector<int> fds;
    std::vector<std::atomic<long long>> counts(kDevices);
    // The line without CR LF has 70 characters and the fixed tail 25, so a record is 95 bytes.
    const std::string record = kLine.substr(0, kLine.size() - 2) + "  05/12/21 13:45:12.123\r\n";
    for (int d = 0; d < kDevices; ++d)
        fds.push_back(::open((dir + "/copy" + std::to_string(d)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    Outcome o = Drive(
        rate, seconds,
        [&](int d, const std::string&, int lines) {
            // Only the number of lines matters here, not the text passed in. The count rises
            // inside the call for each complete write, so the limit in Drive does not hold this
            // run back unless writes fail.
            for (int i = 0; i < lines; ++i)
                if (::write(fds[d], record.data(), record.size()) == static_cast<ssize_t>(record.size()))
                    ++counts[d];
        },
        [&](int d) { return counts[d].load(); },
        [&](int d) { return CountLines(dir + "/copy" + std::to_string(d)); });
    for (int fd : fds)
        ::close(fd);
    std::filesystem::remove_all(dir);
    return o;
}

void BM_RecordingEightDevices(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    // At 20 lines/s all three get the same light load, so the CPU ratios tell the most; at rate 0
    // the rate ratios show how the throughputs compare.
    const double seconds = rate > 0 ? 5.0 : 3.0;
    for (auto _ : state) {
        const Outcome full = RunRecording(rate, seconds);
        const Outcome link = RunLinks(rate, seconds);
        const Outcome copy = RunPlainCopy(rate, seconds);
        state.counters["lines_per_s"] = full.linesPerSecond;
        state.counters["cpu_share"] = full.cpuShare;
        state.counters["lines_lost"] = static_cast<double>(full.lost);
        state.counters["rate_vs_link"] = full.linesPerSecond / link.linesPerSecond;
        state.counters["rate_vs_copy"] = full.linesPerSecond / copy.linesPerSecond;
        state.counters["cpu_vs_link"] = full.cpuShare / link.cpuShare;
        state.counters["cpu_vs_copy"] = full.cpuShare / copy.cpuShare;
        state.counters["link_lines_lost"] = static_cast<double>(link.lost);
        state.counters["fed"] = static_cast<double>(full.fed);
        state.counters["taken"] = static_cast<double>(full.taken);
    }
}
// 20 lines/s per device, then as fast as the path takes them.
BENCHMARK(BM_RecordingEightDevices)->Arg(20)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
