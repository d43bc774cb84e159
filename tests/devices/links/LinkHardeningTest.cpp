// Serial ports where threads meet: reopening under a writer, waking a modem-line
// wait at the worst moment, and rates that must not stay behind.
#include "devices/PtyFixture.h"
#include "devices/links/ComPort.h"
#include "devices/links/Serial.h"
#include "platform/SerialPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

TEST(SerialPortThreads, AStandardRateAfterAnOddOneSetsTheInputRateToo)
{
    Pty pty;
    ASSERT_FALSE(pty.slavePath.empty());
    CPosixSerialPort port;
    ASSERT_TRUE(port.Open(pty.slavePath));
    SerialSettings s;
    s.baud = 14400;
    ASSERT_TRUE(port.Apply(s));
    EXPECT_EQ(GetTtyInputBaudRate(port.Fd()), 14400);
    s.baud = 9600;
    ASSERT_TRUE(port.Apply(s));
    EXPECT_EQ(GetTtyBaudRate(port.Fd()), 9600);
    EXPECT_EQ(GetTtyInputBaudRate(port.Fd()), 9600);
    ASSERT_TRUE(SetTtyBaudRate(port.Fd(), 56000));
    ASSERT_TRUE(SetTtyBaudRate(port.Fd(), 19200));
    EXPECT_EQ(GetTtyInputBaudRate(port.Fd()), 19200);
}

// The wait spins (deaf to signals) before it blocks: a wake in that gap is the
// one the single signal used to lose.
class SlowToBlockPort : public CPosixSerialPort
{
public:
    std::atomic<bool> entered{false};

protected:
    int BlockForModemChange(int, int) override
    {
        entered = true;
        const auto until = Clock::now() + std::chrono::milliseconds(30);
        while (Clock::now() < until) {
        }
        if (::poll(nullptr, 0, 3000) < 0)
            return -1; // EINTR: woken
        return 0;     // stands for a line change
    }
};

TEST(SerialPortThreads, AWakeBeforeTheModemWaitBlocksStillEndsIt)
{
    Pty pty;
    ASSERT_FALSE(pty.slavePath.empty());
    SlowToBlockPort port;
    ASSERT_TRUE(port.Open(pty.slavePath));
    int result = 99;
    Clock::time_point ended;
    std::thread waiter([&] {
        result = port.WaitModemChange(MODEM_ALL);
        ended = Clock::now();
    });
    while (!port.entered)
        std::this_thread::yield();
    const auto woken = Clock::now();
    port.Wake();
    waiter.join();
    EXPECT_EQ(result, 0);
    EXPECT_LT(ended - woken, std::chrono::milliseconds(2000));
}

// Opens and closes a file as fast as it can: a descriptor number the port let
// go of is taken at once, and a stray write would land in the file.
struct NumberGrabber
{
    std::string path;
    std::atomic<bool> stop{false};
    std::thread thread;

    explicit NumberGrabber(std::string file) : path(std::move(file))
    {
        thread = std::thread([this] {
            while (!stop) {
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
                if (fd >= 0)
                    ::close(fd);
            }
        });
    }
    ~NumberGrabber()
    {
        stop = true;
        thread.join();
    }
};

long long FileSize(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

struct MasterDrain
{
    int master;
    std::atomic<bool> stop{false};
    std::atomic<long long> got{0};
    std::thread thread;
    explicit MasterDrain(int fd) : master(fd)
    {
        thread = std::thread([this] {
            char buf[4096];
            while (!stop) {
                pollfd p{master, POLLIN, 0};
                if (::poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
                    const ssize_t n = ::read(master, buf, sizeof buf);
                    if (n > 0)
                        got += n;
                }
            }
        });
    }
    ~MasterDrain()
    {
        stop = true;
        thread.join();
    }
};

TEST(SerialPortThreads, WritesDuringReopensNeverReachAnotherFile)
{
    Pty pty;
    ASSERT_FALSE(pty.slavePath.empty());
    const std::string grabbed = testing::TempDir() + "varnok-grab-" + std::to_string(::getpid());
    std::remove(grabbed.c_str());
    CPosixSerialPort port;
    ASSERT_TRUE(port.Open(pty.slavePath));
    ASSERT_TRUE(port.Apply(SerialSettings{}));
    MasterDrain drain(pty.master);
    {
        NumberGrabber grabber(grabbed);
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            while (!stop)
                port.Write("x", 1, 5);
        });
        int reopened = 0;
        const auto end = Clock::now() + std::chrono::milliseconds(700);
        while (Clock::now() < end)
            reopened += port.Reopen() ? 1 : 0;
        stop = true;
        writer.join();
        EXPECT_GT(reopened, 0);
    }
    EXPECT_EQ(FileSize(grabbed), 0);
    EXPECT_TRUE(WaitUntil([&] { return drain.got > 0; }));
    std::remove(grabbed.c_str());
}

TEST(SerialPortThreads, AWriterKeepsWritingWhileAHungUpLinkReopens)
{
    // The COM number names a link that the test re-points at a new pty once the
    // first one hung up, as a USB adapter comes back under the same name.
    const std::string dir = testing::TempDir() + "varnok-reopen-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string name = dir + "/ttyTest";
    auto first = std::make_unique<Pty>();
    ASSERT_FALSE(first->slavePath.empty());
    std::filesystem::create_symlink(first->slavePath, name);
    constexpr int kCom = 203;
    RegisterComPortPath(kCom, name);
    CSerial link;
    ASSERT_EQ(link.Init(12, kCom - 1, 0, 0, 8), 1);
    ASSERT_NE(link.Open(12, kCom - 1, 0, 0, 8), 0);

    const std::string grabbed = dir + "/grabbed";
    Pty second;
    ASSERT_FALSE(second.slavePath.empty());
    {
        NumberGrabber grabber(grabbed);
        MasterDrain drain(second.master);
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            while (!stop)
                link.Write("y", 1);
        });
        first->CloseMaster();
        ASSERT_TRUE(WaitUntil([&] { return link.IsHungUp(); }));
        std::filesystem::create_symlink(second.slavePath, name + ".new");
        std::filesystem::rename(name + ".new", name);
        EXPECT_TRUE(WaitUntil([&] { return !link.IsHungUp(); }, 5000));
        EXPECT_TRUE(WaitUntil([&] { return drain.got > 0; }));
        stop = true;
        writer.join();
        link.CloseConnection();
    }
    EXPECT_EQ(FileSize(grabbed), 0);
    RegisterComPortPath(kCom, "");
    std::filesystem::remove_all(dir);
}

} // namespace
