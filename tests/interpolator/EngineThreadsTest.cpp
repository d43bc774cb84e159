// The engine's own threads: the serial output beside the engine thread, the
// life cycle's hand-over of the log handle, and times far past the time base.
#include "CollectTestUtil.h"

#include "devices/HeldSerialPort.h"
#include "devices/PtyFixture.h"
#include "devices/links/ComPort.h"
#include "output/NetSocket.h"
#include "platform/PeriodicTimer.h"
#include "platform/Socket.h"
#include "platform/Sync.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace itest;

namespace {

class EngineThreadsTest : public EngineTest
{
};

// An engine writing grid rows for dev, its sensor table committed.
std::unique_ptr<CCollect> MakeGridEngine(TestDevice& dev)
{
    auto e = MakeEngine(0);
    e->m_device = &dev;
    e->m_gridMode = 1;
    e->m_falseEasting = 500000.0;
    e->SetChannelCodes(3, 1, 2);
    e->CommitSensorTable(0);
    return e;
}

// Keeps the rows the engine formats for its outputs, for the test thread to read.
struct RowRecordingDevice : TestDevice
{
    int FormatInterpolatorOutput(const std::string& row, std::string& text) override
    {
        text = row;
        std::lock_guard g(m_lock);
        m_formatted.push_back(row);
        return 1;
    }
    std::vector<std::string> Formatted()
    {
        std::lock_guard g(m_lock);
        return m_formatted;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_formatted;
};

bool WaitFor(const std::function<bool()>& done, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A fix and a field sample for each second from `from` up to `to`.
void FeedGrid(CCollect& e, int from, int to)
{
    for (int s = from; s < to; ++s) {
        const double fix[6] = {3.0, 50.0 + 0.00002 * s, 1, 8, 10.0, 0};
        e.AddSample(CCollect::STREAM_GPS, T0 + s * 1000.0, 6, fix);
        const double mag[4] = {48000.0 + s, 1.0, 6.0, 2.0};
        e.AddSample(CCollect::STREAM_MAGN, T0 + s * 1000.0 + 500, 4, mag);
    }
}

} // namespace

TEST_F(EngineThreadsTest, EveryRowOfABurstReachesAPortThatTakesIt)
{
    RowRecordingDevice dev;
    auto e = MakeGridEngine(dev);
    std::mutex lock;
    std::vector<std::string> written;
    e->m_serialWriter = [&](const std::string& t) {
        std::lock_guard g(lock);
        written.push_back(t);
    };
    ASSERT_EQ(e->StartThread(), 1);
    // Twenty seconds at once, as a fix brings the rows of the samples before it.
    FeedGrid(*e, 0, 20);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard g(lock);
        return dev.Formatted().size() == 19 && written.size() == 19;
    }));
    EXPECT_EQ(written, dev.Formatted());
    EXPECT_EQ(e->GetSerialRowsSkipped(), 0);
    e.reset();
}

TEST_F(EngineThreadsTest, RowsWaitForABusyPortButNoneKeptPastAWriteIsSentLate)
{
    RowRecordingDevice dev;
    int sentinel = 0;
    dev.replaced = reinterpret_cast<std::FILE*>(&sentinel);
    auto e = MakeGridEngine(dev);
    CManualTimerClock clock;
    e->m_serialClock = &clock;
    CEvent release(true, false);
    std::mutex lock;
    std::vector<std::string> written;
    std::atomic<bool> writing{false};
    e->m_serialWriter = [&](const std::string& t) {
        writing = true;
        release.Wait(10000);
        std::lock_guard g(lock);
        written.push_back(t);
    };
    ASSERT_EQ(e->StartThread(), 1);
    // The old run's log handle is not the new engine's.
    EXPECT_EQ(dev.replacedCalls, 1);
    EXPECT_EQ(dev.replaced, nullptr);

    // The first write blocks; the engine goes on and its rows wait their turn
    // (each is queued just after it is formatted, at the clock's 0).
    FeedGrid(*e, 0, 20);
    ASSERT_TRUE(WaitFor([&] { return dev.Formatted().size() == 19 && writing.load(); }));
    // Kept longer than a write may take: a row that comes now is skipped
    // (and so is the last one before, should it be queued only now).
    clock.Advance(std::chrono::milliseconds(COM_WRITE_WAIT_MS + 1));
    FeedGrid(*e, 20, 21);
    ASSERT_TRUE(WaitFor([&] { return e->GetSerialRowsSkipped() >= 1; }));
    // Released, the port gets no row that waited past a write's time: those
    // are dropped and counted, and the next row goes as it comes.
    release.Set();
    ASSERT_TRUE(WaitFor([&] { return e->GetSerialRowsSkipped() == 19; }));
    FeedGrid(*e, 21, 22);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard g(lock);
        return written.size() == 2;
    }));
    const std::vector<std::string> formatted = dev.Formatted();
    ASSERT_EQ(formatted.size(), 21u);
    EXPECT_EQ(written, (std::vector<std::string>{formatted[0], formatted[20]}));
    EXPECT_EQ(e->GetSerialRowsSkipped(), 19);
    e.reset();
}

TEST_F(EngineThreadsTest, RowsAPortHeldByItsFarEndKeepsPastAWritesTimeAreThrownAwayAndCounted)
{
    constexpr int kCom = 233;
    ResetPortTable();
    Pty pty;
    RegisterComPortPath(kCom, pty.slavePath);
    HeldPortMaker maker;
    RowRecordingDevice dev;
    auto e = MakeGridEngine(dev);
    CManualTimerClock clock;
    e->m_serialClock = &clock;
    e->m_serialWriter = nullptr;
    e->m_serial = OpenComPort(kCom - 1, 9600, 0, 1, 8, 2048, 10, 1);
    ASSERT_NE(e->m_serial, nullptr);
    CHeldSerialPort* port = maker.Last();
    port->Hold();
    ASSERT_EQ(e->StartThread(), 1);
    auto bytesOf = [](const std::vector<std::string>& rows, std::size_t from) {
        std::size_t n = 0;
        for (std::size_t i = from; i < rows.size(); ++i)
            n += rows[i].size();
        return static_cast<int>(n);
    };
    auto portHoldsRowsFrom = [&](std::size_t first, std::size_t count) {
        return WaitFor([&] {
            const auto rows = dev.Formatted();
            return rows.size() == count && port->UnsentBytes() == bytesOf(rows, first);
        });
    };

    FeedGrid(*e, 0, 9);
    ASSERT_TRUE(portHoldsRowsFrom(0, 8));
    clock.Advance(std::chrono::milliseconds(COM_WRITE_WAIT_MS - 500)); // not yet too old
    FeedGrid(*e, 9, 10);
    ASSERT_TRUE(portHoldsRowsFrom(0, 9));
    clock.Advance(std::chrono::milliseconds(501)); // the first eight are now too old
    FeedGrid(*e, 10, 11);
    ASSERT_TRUE(portHoldsRowsFrom(9, 10)); // only the row that came now
    EXPECT_EQ(e->GetSerialRowsSkipped(), 9);
    port->Release();
    const auto rows = dev.Formatted();
    EXPECT_EQ(pty.Read(rows[9].size() + 1, 1000), rows[9]);
    e.reset();
    RegisterComPortPath(kCom, "");
    ResetPortTable();
}

TEST_F(EngineThreadsTest, AServerClientThatStopsReadingLosesRowsButNeverHoldsTheEngine)
{
    // Large rows fill the socket's buffers quickly.
    struct WideDevice : TestDevice
    {
        int FormatInterpolatorOutput(const std::string& row, std::string& text) override
        {
            static const std::string pad(65536, 'x');
            text.assign(row).append(pad).append("\r\n"); // into the engine's kept buffer
            return 1;
        }
    } dev;
    std::uint16_t port = 0;
    {
        auto probe = TcpListen(MakeInAddr("127.0.0.1"), 0, 1);
        ASSERT_TRUE(probe);
        port = probe->LocalPort();
    }
    auto e = MakeGridEngine(dev);
    e->m_net = std::make_unique<CNetSocket>(port, "", CNetSocket::SERVER);
    // The client connects and never reads.
    auto client = TcpConnect(MakeInAddr("127.0.0.1"), port, 1000);
    ASSERT_TRUE(client);
    std::vector<decltype(client)> clients;
    clients.push_back(std::move(client));
    bool connected = false;

    double worstMs = 0;
    // Several rows a pass: the queue must fill while one send waits, on a slow machine too.
    // Rows go on until it has, however slow the machine: the bound is only for a sender that never stalls.
    constexpr int kPerPass = 24; // within the rings: 24 fixes are 1440 of their 2048 bytes
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    for (int s = 0; e->GetNetRowsDropped() == 0 && std::chrono::steady_clock::now() < deadline; s += kPerPass) {
        FeedGrid(*e, s, s + kPerPass);
        const auto t0 = std::chrono::steady_clock::now();
        e->DrainOnce();
        worstMs = std::max(worstMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        // A client that took no byte of a row is dropped between rows; another client that never
        // reads stalls the sender again. One that took part of a row keeps the sender waiting on it.
        if (e->m_net->IsConnected()) {
            connected = true;
        } else if (connected) {
            connected = false;
            clients.push_back(TcpConnect(MakeInAddr("127.0.0.1"), port, 1000));
        }
    }
    EXPECT_GT(e->GetNetRowsDropped(), 0);
    // A pass never waits for the client: the socket's own wait is spent off the engine thread.
    EXPECT_LT(worstMs, CNetSocket::SERVER_SEND_WAIT_MS);
    e.reset();
}

TEST_F(EngineThreadsTest, FixTimesPastTwoToTheThirtyOneStayApart)
{
    EngineGps gps;
    ASSERT_EQ(AddFix(gps, 0.0, 500000.0, 5500000.0), 1); // fixes the time base
    const double base = GetTimeBase();
    EXPECT_EQ(RelativeMs(base + 3000000000.0), 3000000000LL);
    const double late = 2147483648.0 + 1000.0 - (T0 - base);
    ASSERT_EQ(AddFix(gps, late, 500000.0, 5500002.0), 1);
    ASSERT_EQ(AddFix(gps, late + 1000.0, 500000.0, 5500004.0), 1);
    EXPECT_EQ(gps.FixTime(1), 2147484648u);
    EXPECT_EQ(gps.FixTime(2), 2147485648u);
}

TEST_F(EngineThreadsTest, AFileChangeMadeAtOnceComesAfterOneStillWaitingForTheEngine)
{
    // A pass held at a row, as a slow disk holds it, on a thread of the test.
    struct HoldingDevice : TestDevice
    {
        std::atomic<int> armed{0}, holding{0};
        CEvent release{true, false};
        void ReportToRecorder(double, int) override
        {
            if (!armed.exchange(0))
                return;
            holding = 1;
            release.Wait(60000);
        }
    } dev;
    auto e = MakeGridEngine(dev);
    auto feed = [&](int from, int to) { FeedGrid(*e, from, to); };
    feed(0, 10);
    e->DrainOnce();
    dev.armed = 1;
    feed(10, 12);
    std::thread pass([&] { e->DrainOnce(); });
    ASSERT_TRUE(WaitFor([&] { return dev.holding.load() == 1; }));
    const std::string waiting = Path("waiting.int"), direct = Path("direct.int");
    EXPECT_EQ(e->SetOutputFile(std::fopen(waiting.c_str(), "wb+"), 0), 2);
    dev.release.Set();
    pass.join();
    // The pass has ended; the engine thread has not yet made the waiting change.
    EXPECT_EQ(e->SetOutputFile(std::fopen(direct.c_str(), "wb+"), 0), 1);
    feed(12, 16);
    e->DrainOnce();
    EXPECT_EQ(e->SetOutputFile(nullptr, 0), 1);
    EXPECT_EQ(ReadFile(waiting), "");
    EXPECT_NE(ReadFile(direct).find("\n48013.000000 "), std::string::npos) << ReadFile(direct);
}
