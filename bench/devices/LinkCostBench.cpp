// What the link layer costs against reading the same ptys by hand. One writer
// process feeds every pty with numbered 74-byte sentences at 921600 baud
// (92160 bytes/s); the CPU of this process is measured while, in turn,
//  - a bare reader (one thread polling every pty, checking lines),
//  - a bare pipeline (a reader thread per pty handing whole lines to a
//    consumer thread per pty), the floor for one thread per link: once with
//    its readers at the link reader's time-critical priority, once at the
//    normal priority to show what that priority costs,
//  - the link layer (one CSerial, one CSerialClient and a consumer calling
//    ReadLineTimed per pty)
// take the same feed. Counters give each side's CPU, the ratios, voluntary
// context switches and the lines lost and malformed.
// VARNOK_BENCH_SECONDS sets the length of each phase (default 10).
#include "devices/links/Serial.h"
#include "devices/links/SerialClient.h"
#include "platform/SerialPort.h"
#include "tests/devices/PtyFixture.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// Feeds one numbered byte stream through three ways of reading ptys and reports what each costs
// this process. BM_LinkCostVsBareReader builds the stream and the ptys once, then runs the phases
// one after another on them, so no two readers compete. Each phase hands RunPhase three callbacks:
// start, a running count of lines, and stop. RunPhase forks the writer between two readings of the
// process's counters and lets the lines drain. Each LineCheck is written by one thread and read
// for the result only after stop has joined that thread.
constexpr int kFirstCom = 210;
// Fixed because the number in a sentence is padded to ten digits; LineCheck and the line count of
// a phase both rely on it.
constexpr int kLineLength = 74;
constexpr double kBytesPerSecond = 92160.0;

// atof gives 0 for text that is not a number, so "abc", "0" and "-3" all fall back to 10 seconds.
double PhaseSeconds()
{
    const char* s = std::getenv("VARNOK_BENCH_SECONDS");
    const double v = s ? std::atof(s) : 10.0;
    return v > 0 ? v : 10.0;
}

// "$VNSEQ,<10-digit number>,...*HH\r\n", 74 bytes with an NMEA checksum.
std::string Sentence(unsigned seq)
{
    // The body comes to 68 characters; '$', '*', two hex digits and CR LF bring the line to 74.
    char body[80];
    std::snprintf(body, sizeof body, "VNSEQ,%010u,4807.0381,N,01131.0002,E,1,08,0.9,545.4,M,46.9,M,0,", seq);
    unsigned char sum = 0;
    for (const char* p = body; *p; ++p)
        sum ^= static_cast<unsigned char>(*p);
    char line[96];
    std::snprintf(line, sizeof line, "$%s*%02X\r\n", body, sum);
    return line;
}

// Follows one port's numbered lines: gaps count as lost, bad sentences as malformed.
struct LineCheck
{
    // The next number due. It always equals good + lost: after 0, 1 and 4 it is 5, with 3 good and
    // 2 lost.
    long long expected = 0;
    long long good = 0;
    long long lost = 0;
    long long malformed = 0;

    void Take(const char* line, int n)
    {
        // The length is tested first, so the indexes below, counted from either end, stay inside
        // the line.
        if (n != kLineLength || line[0] != '$' || line[n - 2] != '\r' || line[n - 1] != '\n') {
            ++malformed;
            return;
        }
        unsigned char sum = 0;
        // With 74 bytes the loop covers 1 to 68; 69 is the '*', and 70 and 71 hold the hex digits
        // read next.
        for (int i = 1; i < n - 5; ++i)
            sum ^= static_cast<unsigned char>(line[i]);
        unsigned given = 0;
        if (std::sscanf(line + n - 4, "%2X", &given) != 1 || given != sum) {
            ++malformed;
            return;
        }
        const long long seq = std::strtoll(line + 7, nullptr, 10);
        // A number already passed, such as a repeat, counts as malformed and leaves expected
        // alone, so lost can never go down.
        if (seq < expected) {
            ++malformed;
            return;
        }
        // A malformed line does not move expected, so its number also counts as lost once a later
        // line gets through: 5, a broken 6, then 7 gives 1 malformed and 1 lost.
        lost += seq - expected;
        expected = seq + 1;
        ++good;
    }
};

// One pty per port, registered as COM kFirstCom, kFirstCom + 1, ...
using Ptys = std::vector<std::unique_ptr<PtyPort>>;

Ptys OpenPtys(int n)
{
    Ptys ptys;
    for (int i = 0; i < n; ++i)
        ptys.push_back(std::make_unique<PtyPort>(kFirstCom + i));
    return ptys;
}

// The writer process: every millisecond each pty gets the bytes due by then
// (so sentences are split across writes as a UART splits them), until the
// stream is through. Only async-signal-safe calls after the fork.
pid_t StartWriter(const Ptys& ptys, const std::string& stream)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    timespec next = start;
    size_t sent = 0;
    while (sent < stream.size()) {
        // Absolute deadlines 1 ms apart keep a late wake-up from shifting those that follow.
        next.tv_nsec += 1000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        const double elapsed = static_cast<double>(next.tv_sec - start.tv_sec) +
                               static_cast<double>(next.tv_nsec - start.tv_nsec) * 1e-9;
        // Taken from the deadline, not from the time of waking, so the chunks are the same in
        // every phase: 92 bytes by 1 ms, 184 by 2 ms, 276 by 3 ms.
        size_t due = static_cast<size_t>(elapsed * kBytesPerSecond);
        if (due > stream.size())
            due = stream.size();
        for (const auto& p : ptys) {
            // All ports share the one sent mark, so each must have its bytes up to due before the
            // mark moves; a partial write goes on from done.
            size_t done = sent;
            while (done < due) {
                ssize_t w = ::write(p->pty.master, stream.data() + done, due - done);
                // An interrupted write is tried again. Any other error ends the feed for every
                // port, and the sentences not sent then count as lost.
                if (w > 0)
                    done += static_cast<size_t>(w);
                else if (w < 0 && errno != EINTR)
                    _exit(1);
            }
        }
        sent = due;
    }
    // _exit skips the exit handlers and stdio buffers copied from the parent, which must run and
    // be flushed only there.
    _exit(0);
}

// Totals since the process began; a phase is the difference between two of them.
struct Usage
{
    double cpu = 0;
    long long switches = 0;
};

Usage Now()
{
    rusage ru{};
    // RUSAGE_SELF adds up all threads of this process, including those a link may start, but no
    // child process, so the writer's CPU stays out.
    getrusage(RUSAGE_SELF, &ru);
    Usage u;
    u.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    u.switches = ru.ru_nvcsw;
    return u;
}

struct PhaseResult
{
    double cores = 0;        // CPU seconds per wall second
    double switchesPerS = 0; // voluntary context switches
    long long lines = 0;
    long long lost = 0;
    long long malformed = 0;
};

// Runs one phase: start() makes the readers ready, the writer feeds the
// stream, then the readers get up to a second to drain before stop().
PhaseResult RunPhase(const Ptys& ptys, const std::string& stream, long long linesPerPort,
                     std::vector<LineCheck>& checks, const std::function<void()>& start,
                     const std::function<long long()>& good, const std::function<void()>& stop)
{
    // Opening the ports and creating the threads comes before the first reading, and joining and
    // closing after the last, so that work is not charged to the phase.
    start();
    const Usage u0 = Now();
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t writer = StartWriter(ptys, stream);
    int status = 0;
    // Once the writer has ended no more bytes come, but some may still wait in the ptys or the
    // readers; hence the drain below.
    waitpid(writer, &status, 0);
    const long long all = linesPerPort * static_cast<long long>(ptys.size());
    const auto drainLimit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (good() < all && std::chrono::steady_clock::now() < drainLimit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const Usage u1 = Now();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    stop();
    PhaseResult r;
    r.cores = (u1.cpu - u0.cpu) / wall;
    r.switchesPerS = static_cast<double>(u1.switches - u0.switches) / wall;
    // stop() has joined the threads that wrote the checks, so they can be read without a lock.
    for (LineCheck& c : checks) {
        r.lines += c.good;
        // Lines missing after the last good one leave no gap to see, so they are added here: with
        // 100 lines and 97 as the last good number, expected is 98 and 2 are added.
        r.lost += c.lost + (linesPerPort - c.expected);
        r.malformed += c.malformed;
    }
    return r;
}

// The caller closes the descriptor. Without the port there is nothing to measure, so a failed open
// ends the run.
int OpenRaw(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        std::abort();
    termios t{};
    tcgetattr(fd, &t);
    // Raw mode keeps the terminal layer from turning CR into LF, echoing bytes back, or holding
    // them until a line is complete.
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// Splits a port's bytes into lines the way a consumer needs them.
struct Splitter
{
    char line[4096];
    // Length of the unfinished line. It outlives a Feed call, so a sentence split across two reads
    // is put together again.
    int length = 0;
    template <class F>
    void Feed(const char* bytes, int n, F&& onLine)
    {
        for (int i = 0; i < n; ++i) {
            // Bytes beyond 4096 are dropped up to the newline, and the shortened line goes out
            // without it.
            if (length < static_cast<int>(sizeof line))
                line[length++] = bytes[i];
            if (bytes[i] == '\n') {
                // The pointer is into this buffer, which the next line overwrites, so onLine has
                // to use or copy the bytes at once.
                onLine(line, length);
                length = 0;
            }
        }
    }
};

// One thread owns the splitters and the checks, so nothing is locked; while it runs, only good and
// stop pass between it and RunPhase.
PhaseResult BareReader(const Ptys& ptys, const std::string& stream, long long linesPerPort)
{
    const size_t n = ptys.size();
    std::vector<LineCheck> checks(n);
    std::vector<Splitter> splitters(n);
    std::vector<int> fds;
    std::atomic<long long> good{0};
    std::atomic<bool> stop{false};
    std::thread reader;
    return RunPhase(
        ptys, stream, linesPerPort, checks,
        [&] {
            for (const auto& p : ptys)
                fds.push_back(OpenRaw(p->pty.slavePath));
            reader = std::thread([&] {
                std::vector<pollfd> pfds;
                // Same order as fds, so one index serves pfds, fds, splitters and checks.
                for (int fd : fds)
                    pfds.push_back({fd, POLLIN, 0});
                char buf[4096];
                while (!stop.load(std::memory_order_relaxed)) {
                    // The 10 ms limit lets the loop look at stop when no port has data.
                    if (::poll(pfds.data(), pfds.size(), 10) <= 0)
                        continue;
                    for (size_t i = 0; i < n; ++i) {
                        if (!(pfds[i].revents & POLLIN))
                            continue;
                        ssize_t got = ::read(fds[i], buf, sizeof buf);
                        if (got > 0)
                            splitters[i].Feed(buf, static_cast<int>(got), [&](const char* l, int len) {
                                checks[i].Take(l, len);
                            });
                    }
                    long long total = 0;
                    for (const LineCheck& c : checks)
                        total += c.good;
                    good.store(total, std::memory_order_relaxed);
                }
            });
        },
        [&] { return good.load(); },
        [&] {
            // The thread must end before its descriptors are closed, or it could poll a number
            // that no longer belongs to it.
            stop = true;
            reader.join();
            for (int fd : fds)
                ::close(fd);
        });
}

// The floor for one thread per link: each port's reader thread blocks in poll
// (at the link reader's priority when timeCritical), hands whole lines to its
// consumer and wakes it only when it waits.
PhaseResult BarePipeline(const Ptys& ptys, const std::string& stream, long long linesPerPort,
                         bool timeCritical)
{
    // Held through unique_ptr because a mutex cannot move, and both threads of a port keep a
    // reference to it.
    struct Port
    {
        int fd = -1;
        std::mutex m;
        std::condition_variable cv;
        std::string ready; // whole lines
        // Guarded by m, like ready. The reader sees it true only while the consumer has let go of
        // m inside its wait.
        bool waiting = false;
        Splitter split;
    };
    const size_t n = ptys.size();
    std::vector<LineCheck> checks(n);
    std::vector<std::unique_ptr<Port>> ports;
    std::vector<std::thread> threads;
    std::atomic<bool> stop{false};
    std::atomic<long long> good{0};
    return RunPhase(
        ptys, stream, linesPerPort, checks,
        [&] {
            // All ports are open before the first thread starts, so no thread runs while the
            // vector still grows.
            for (size_t i = 0; i < n; ++i) {
                ports.push_back(std::make_unique<Port>());
                ports.back()->fd = OpenRaw(ptys[i]->pty.slavePath);
            }
            for (size_t i = 0; i < n; ++i) {
                Port& p = *ports[i];
                threads.emplace_back([&p, &stop, timeCritical] {
                    if (timeCritical)
                        RaiseThreadToTimeCritical("pipeline reader");
                    pollfd pfd{p.fd, POLLIN, 0};
                    char buf[2048];
                    std::string whole;
                    while (!stop.load(std::memory_order_relaxed)) {
                        if (::poll(&pfd, 1, 10) <= 0)
                            continue;
                        ssize_t got = ::read(p.fd, buf, sizeof buf);
                        if (got <= 0)
                            continue;
                        // Lines are gathered without the lock, which is then held for one append
                        // however many lines the read brought.
                        whole.clear();
                        p.split.Feed(buf, static_cast<int>(got), [&](const char* l, int len) { whole.append(l, len); });
                        // A read may end inside its first line; the part stays in the splitter and
                        // the consumer is left asleep.
                        if (whole.empty())
                            continue;
                        bool wake;
                        {
                            std::lock_guard l(p.m);
                            p.ready += whole;
                            wake = p.waiting;
                        }
                        // A busy consumer needs no wake-up: wait_for tests ready before it sleeps,
                        // so it finds these lines by itself.
                        if (wake)
                            p.cv.notify_one();
                    }
                });
                threads.emplace_back([&p, &stop, &checks, &good, i] {
                    std::string mine;
                    Splitter split;
                    while (!stop.load(std::memory_order_relaxed)) {
                        {
                            std::unique_lock l(p.m);
                            p.waiting = true;
                            // The 10 ms limit is what lets the consumer see stop, which notifies
                            // nobody. After a timeout mine is empty and the loop simply goes
                            // round.
                            p.cv.wait_for(l, std::chrono::milliseconds(10), [&] { return !p.ready.empty(); });
                            p.waiting = false;
                            // The swap keeps the lock short and hands the reader the emptied
                            // string, whose memory is used again.
                            mine.swap(p.ready);
                        }
                        // Only this thread changes checks[i], so the difference is the number of
                        // good lines in this batch.
                        const long long before = checks[i].good;
                        split.Feed(mine.data(), static_cast<int>(mine.size()),
                                   [&](const char* line, int len) { checks[i].Take(line, len); });
                        mine.clear();
                        good.fetch_add(checks[i].good - before, std::memory_order_relaxed);
                    }
                });
            }
        },
        [&] { return good.load(); },
        [&] {
            stop = true;
            for (std::thread& t : threads)
                t.join();
            for (auto& p : ports)
                ::close(p->fd);
        });
}

// One link, one client and one consumer thread per port. Locals are destroyed in reverse order, so
// the clients go before the links they were attached to.
PhaseResult LinkLayer(const Ptys& ptys, const std::string& stream, long long linesPerPort)
{
    const size_t n = ptys.size();
    std::vector<LineCheck> checks(n);
    std::vector<std::unique_ptr<CSerial>> links;
    std::vector<std::unique_ptr<CSerialClient>> readers;
    std::vector<std::thread> consumers;
    std::atomic<bool> stop{false};
    std::atomic<long long> good{0};
    return RunPhase(
        ptys, stream, linesPerPort, checks,
        [&] {
            for (size_t i = 0; i < n; ++i) {
                // The index is one below the COM number: COM 210 has index 209.
                const int portIndex = kFirstCom + static_cast<int>(i) - 1;
                links.push_back(std::make_unique<CSerial>());
                links.back()->Init(15, portIndex, 0, 0, 8);
                if (!links.back()->Open(15, portIndex, 0, 0, 8))
                    std::abort();
                readers.push_back(std::make_unique<CSerialClient>());
                readers.back()->AttachToLink(links.back().get(), 1, 256, '\n');
            }
            // i is captured by value because the loop variable moves on while the thread runs.
            for (size_t i = 0; i < n; ++i)
                consumers.emplace_back([&, i] {
                    char buf[300];
                    double t;
                    while (!stop.load(std::memory_order_relaxed)) {
                        int got = readers[i]->ReadLineTimed(buf, &t);
                        if (got > 0) {
                            checks[i].Take(buf, got);
                            // Counts each line returned, good or malformed. It only serves to end
                            // the drain; the reported figures come from checks.
                            good.fetch_add(1, std::memory_order_relaxed);
                        }
                    }
                });
        },
        [&] { return good.load(); },
        [&] {
            // The consumers are joined before their clients are detached, and the clients are
            // detached before the links close. The join lasts until each pending ReadLineTimed has
            // returned.
            stop = true;
            for (std::thread& t : consumers)
                t.join();
            for (auto& r : readers)
                r->DetachFromLink();
            for (auto& l : links)
                l->CloseConnection();
        });
}

// The name becomes the prefix of the counters, as in "link_cores", so all sides fit in one result
// row.
void Report(benchmark::State& state, const char* name, const PhaseResult& r)
{
    const std::string n = name;
    state.counters[n + "_cores"] = r.cores;
    state.counters[n + "_vcsw_per_s"] = r.switchesPerS;
    state.counters[n + "_lost"] = static_cast<double>(r.lost);
    state.counters[n + "_malformed"] = static_cast<double>(r.malformed);
}

void BM_LinkCostVsBareReader(benchmark::State& state)
{
    const int portCount = static_cast<int>(state.range(0));
    const double seconds = PhaseSeconds();
    // Whole lines only: 10 s make 921600 bytes, which hold 12454 lines of 74.
    const long long linesPerPort = static_cast<long long>(seconds * kBytesPerSecond / kLineLength);
    std::string stream;
    stream.reserve(static_cast<size_t>(linesPerPort * kLineLength));
    for (long long i = 0; i < linesPerPort; ++i)
        stream += Sentence(static_cast<unsigned>(i));
    // The numbers have a fixed width, so one sentence stands for all. With another length
    // LineCheck would reject every line.
    if (Sentence(0).size() != kLineLength)
        std::abort();
    Ptys ptys = OpenPtys(portCount);
    for (auto _ : state) {
        const PhaseResult bare = BareReader(ptys, stream, linesPerPort);
        const PhaseResult pipeline = BarePipeline(ptys, stream, linesPerPort, true);
        const PhaseResult normal = BarePipeline(ptys, stream, linesPerPort, false);
        const PhaseResult link = LinkLayer(ptys, stream, linesPerPort);
        Report(state, "bare", bare);
        Report(state, "pipeline", pipeline);
        Report(state, "pipeline_normal_priority", normal);
        Report(state, "link", link);
        // A value of 2 means that the link layer took twice the CPU of the bare reader for the
        // same feed.
        state.counters["link_over_bare"] = link.cores / bare.cores;
        state.counters["link_over_pipeline"] = link.cores / pipeline.cores;
        state.counters["lines_per_port"] = static_cast<double>(linesPerPort);
    }
}
// One iteration already runs four phases, at least 40 s by default. Real time is reported because
// the main thread mostly sleeps, so its CPU time would say little.
BENCHMARK(BM_LinkCostVsBareReader)->Arg(1)->Arg(32)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
