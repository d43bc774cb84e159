#include "CatchesSignal.h"
#include "WaitUntil.h"
#include "platform/SingleInstance.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

class SingleInstance : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = std::filesystem::temp_directory_path() / ("varnok-si-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir / "config" / "Tervanik" / "varnok");
        // The spawned program must not look for updates: no test reaches past this machine.
        std::ofstream(m_dir / "config" / "Tervanik" / "varnok" / "varnok.ini")
            << "[Update check data]\r\nVersion check type=3\r\n";
        std::filesystem::create_directories(m_dir / "run");
        setenv("XDG_RUNTIME_DIR", (m_dir / "run").c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::filesystem::path m_dir;
};

TEST_F(SingleInstance, SecondCopyIsRefusedAndAsksTheFirstToTheFront)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((m_dir / "config").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString((m_dir / "run").string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VARNOK_AUTO_ANSWER", "1");
    const QString program = QStringLiteral(VARNOK_BIN_DIR "/varnok");

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted(10000));

    CSingleInstance probe("VarnokClass");
    ASSERT_EQ(probe.ServerName(), (m_dir / "run").string() + "/VarnokClass-" + std::to_string(::getuid()));
    QElapsedTimer t;
    t.start();
    while (!probe.IsRunningCopy(200) && t.elapsed() < 30000)
        QThread::msleep(20);
    ASSERT_TRUE(probe.IsRunningCopy()) << first.readAllStandardError().toStdString();

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(program, {});
    ASSERT_TRUE(second.waitForFinished(30000));
    const std::string err = second.readAllStandardError().toStdString();
    EXPECT_NE(err.find("Varnok message: Varnok program is already running. Stop.\n"), std::string::npos) << err;
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);

    EXPECT_EQ(first.state(), QProcess::Running);
    first.terminate();
    EXPECT_TRUE(first.waitForFinished(10000));
}

// A shutdown while the refused copy's box waits: nobody is there to click it, so
// the signal answers it and the copy ends.
TEST_F(SingleInstance, ASignalAnswersTheRefusedCopysBoxAndEndsIt)
{
    CSingleInstance running("VarnokClass");
    ASSERT_TRUE(running.Register([] {}));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((m_dir / "config").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString((m_dir / "run").string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("VARNOK_AUTO_ANSWER"); // the box waits for a click
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(VARNOK_BIN_DIR "/varnok"), {});
    ASSERT_TRUE(second.waitForStarted(10000));

    // the program takes SIGTERM over from its first steps
    const auto catchesTerm = [&] { return CatchesSignal(second.processId(), SIGTERM); };
    ASSERT_TRUE(WaitUntil([&] { return catchesTerm() || second.state() != QProcess::Running; }, 30000));
    ASSERT_TRUE(catchesTerm());
    ASSERT_EQ(::kill(static_cast<pid_t>(second.processId()), SIGTERM), 0);

    // the running copy answers the refused one's knock meanwhile
    QElapsedTimer t;
    t.start();
    while (second.state() != QProcess::NotRunning && t.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        second.waitForFinished(20);
    }
    if (second.state() != QProcess::NotRunning) {
        second.kill();
        second.waitForFinished(10000);
        FAIL() << "the refused copy still waited for its box";
    }
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
}

TEST_F(SingleInstance, ActivationRequestReachesTheRunningCopy)
{
    CSingleInstance running("VarnokTestClass");
    int activations = 0;
    ASSERT_TRUE(running.Register([&] { ++activations; }));
    EXPECT_TRUE(running.IsRegistered());

    // a second holder of the name fails while the first lives
    CSingleInstance other("VarnokTestClass");
    EXPECT_FALSE(other.Register([] {}));

    std::atomic<int> answered{-1};
    std::thread asker([&] {
        CSingleInstance second("VarnokTestClass");
        answered = second.SignalRunningCopy(5000) ? 1 : 0;
    });
    QElapsedTimer t;
    t.start();
    while (answered < 0 && t.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    asker.join();
    EXPECT_EQ(answered.load(), 1);
    EXPECT_EQ(activations, 1);

    running.Unregister();
    CSingleInstance none("VarnokTestClass");
    EXPECT_FALSE(none.SignalRunningCopy(200));
}

TEST_F(SingleInstance, SocketLeftByADeadCopyIsTakenOver)
{
    CSingleInstance si("VarnokStaleClass");
    // a bound socket nobody listens on any more
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, si.ServerName().c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(si.ServerName()));

    EXPECT_FALSE(si.IsRunningCopy(200));
    EXPECT_TRUE(si.Register([] {}));
    EXPECT_TRUE(si.IsRunningCopy());
}

TEST_F(SingleInstance, OfTwoCopiesRegisteringAtOnceExactlyOneWins)
{
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> ready{0}, registered{0}, done{0};
        auto copy = [&] {
            CSingleInstance si("VarnokRaceClass");
            ++ready;
            while (ready < 2) {
            }
            if (si.Register([] {}))
                ++registered;
            ++done;
            while (done < 2) // both have tried before the winner lets go
                QThread::msleep(1);
        };
        // Joined threads: the next round's counters reuse this stack.
        std::thread a(copy), b(copy);
        a.join();
        b.join();
        ASSERT_EQ(registered.load(), 1) << "round " << round;
    }
}

} // namespace
