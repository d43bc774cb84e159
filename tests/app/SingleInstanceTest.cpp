#include "AppTestSupport.h"
#include "CatchesSignal.h"
#include "WaitUntil.h"
#include "XvfbCase.h"
#include "platform/SingleInstance.h"
#include "tools/DemoSurvey.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/socket.h>
#include <sys/stat.h>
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
    std::filesystem::path Ini() const { return m_dir / "config" / "Tervanik" / "varnok" / "varnok.ini"; }
    std::filesystem::path m_dir;
};

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The program as a test starts it: a settings folder and a runtime folder of
// its own, on the offscreen platform.
QProcessEnvironment ProgramEnvironment(const std::filesystem::path& config, const std::filesystem::path& runtime,
                                       bool answerBoxes)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(config.string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    if (answerBoxes)
        env.insert("VARNOK_AUTO_ANSWER", "1");
    else
        env.remove("VARNOK_AUTO_ANSWER");
    return env;
}

// Ends a program the test started, asking first.
void EndProgram(QProcess& varnok)
{
    varnok.terminate();
    if (!varnok.waitForFinished(30000)) {
        varnok.kill();
        varnok.waitForFinished(10000);
    }
}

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

    const std::string settings = ReadFile(Ini());
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(program, {});
    ASSERT_TRUE(second.waitForFinished(30000));
    const std::string err = second.readAllStandardError().toStdString();
    EXPECT_NE(err.find("Varnok message: Varnok program is already running. Stop.\n"), std::string::npos) << err;
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    // the settings are the running copy's to write
    EXPECT_EQ(ReadFile(Ini()), settings);

    EXPECT_EQ(first.state(), QProcess::Running);
    first.terminate();
    EXPECT_TRUE(first.waitForFinished(10000));
}

// The demo survey, copied into folder.
std::filesystem::path CopyDemoSurvey(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    const std::filesystem::path survey = folder / demo::kSurveyFile;
    std::filesystem::copy_file(std::filesystem::path(VARNOK_BIN_DIR) / demo::kSurveyFolder / demo::kSurveyFile, survey);
    return survey;
}

// Settings with which a start continues survey.
std::string SettingsContinuing(const std::filesystem::path& survey)
{
    return "[Recent File List]\r\nFile1=" + survey.string() +
           "\r\n[Update check data]\r\nVersion check type=3\r\n[INFO]\r\nDisable no printer warning=1\r\n";
}

// Starts the program with "autostart autolog" and waits until the line on the
// survey its settings continue has started.
testing::AssertionResult StartsLogging(QProcess& varnok, const QProcessEnvironment& env,
                                       const std::filesystem::path& survey)
{
    varnok.setProcessEnvironment(env);
    varnok.start(QStringLiteral(VARNOK_BIN_DIR "/varnok"), {"autostart", "autolog"});
    if (!varnok.waitForStarted(10000))
        return testing::AssertionFailure() << "it did not start";
    const std::filesystem::path lines = survey.string() + ".LineNumber";
    const auto started = [&] { return ReadFile(lines).find("START") != std::string::npos; };
    WaitUntil([&] { return started() || varnok.state() != QProcess::Running; }, 120000);
    if (!started() || varnok.state() != QProcess::Running)
        return testing::AssertionFailure() << "no line started\n" << varnok.readAllStandardError().toStdString();
    return testing::AssertionSuccess();
}

// A copy started on a survey that another copy has open says so and ends of
// itself, cleanly; one that does not is ended.
testing::AssertionResult EndsSayingTheSurveyIsOpenElsewhere(QProcess& varnok, const std::filesystem::path& survey)
{
    const bool ended = varnok.waitForFinished(60000);
    const std::string err = varnok.readAllStandardError().toStdString();
    if (!ended) {
        EndProgram(varnok);
        return testing::AssertionFailure() << "it did not end\n" << err;
    }
    if (err.find("Varnok message: Survey " + survey.string() +
                 " is already open in another running copy of Varnok.\n\nIt has not been opened here.\n") ==
        std::string::npos)
        return testing::AssertionFailure() << "it did not say so\n" << err;
    if (varnok.exitStatus() != QProcess::NormalExit || varnok.exitCode() != 0)
        return testing::AssertionFailure() << "exit " << varnok.exitCode() << "\n" << err;
    return testing::AssertionSuccess();
}

// The demo survey logging in a copy of one session; a second copy, started in
// another session (another runtime folder, so the two do not find each other)
// to continue the same survey, says so, opens nothing and ends: the first
// copy's line numbers and the settings stay as they were.
TEST_F(SingleInstance, ASurveyOpenInACopyOfAnotherSessionIsNotOpenedBySecondCopy)
{
    const std::filesystem::path survey = CopyDemoSurvey(m_dir / "survey");
    std::ofstream(Ini(), std::ios::binary) << SettingsContinuing(survey);
    std::filesystem::create_directories(m_dir / "run2");
    QProcess first;
    ASSERT_TRUE(StartsLogging(first, ProgramEnvironment(m_dir / "config", m_dir / "run", true), survey));
    const std::filesystem::path lines = survey.string() + ".LineNumber";
    const std::string lineNumbers = ReadFile(lines), settings = ReadFile(Ini()), surveyFile = ReadFile(survey);

    QProcess second;
    second.setProcessEnvironment(ProgramEnvironment(m_dir / "config", m_dir / "run2", true));
    second.start(QStringLiteral(VARNOK_BIN_DIR "/varnok"), {"autostart", "autolog"});
    EXPECT_TRUE(EndsSayingTheSurveyIsOpenElsewhere(second, survey));
    EXPECT_EQ(ReadFile(lines), lineNumbers);
    EXPECT_EQ(ReadFile(Ini()), settings);
    EXPECT_EQ(ReadFile(survey), surveyFile);

    EXPECT_EQ(first.state(), QProcess::Running);
    EndProgram(first);
    EXPECT_FALSE(std::filesystem::exists(survey.string() + ".lock"));
}

// The same with the second copy started by another user, whose runtime and
// settings are its own, on a survey in a folder both may use. The first copy's
// user lets nobody else read the files it makes: the lock file is readable all
// the same. Needs root to start a program as another user.
TEST_F(SingleInstance, ASurveyOpenInACopyOfAnotherUserIsNotOpenedByTheirs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting a copy as another user needs root";
    // outside this test's private temporary folder, which only its user may enter
    char tmpl[] = "/tmp/varnok-users-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::filesystem::path both = tmpl;
    struct Remove
    {
        std::filesystem::path path;
        ~Remove() { std::filesystem::remove_all(path); }
    } removeBoth{both};
    using std::filesystem::perms;
    std::filesystem::permissions(both, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                                           perms::others_exec);
    const std::filesystem::path survey = CopyDemoSurvey(both / "shared");
    std::filesystem::permissions(both / "shared", perms::all);
    std::ofstream(Ini(), std::ios::binary) << SettingsContinuing(survey);
    // the other user's home, settings and runtime folder
    const std::filesystem::path other = both / "other";
    std::filesystem::create_directories(other / "config" / "Tervanik" / "varnok");
    std::filesystem::create_directories(other / "run");
    std::ofstream(other / "config" / "Tervanik" / "varnok" / "varnok.ini", std::ios::binary) << SettingsContinuing(survey);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(other))
        ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
    std::filesystem::permissions(other / "run", perms::owner_all);

    QProcess first;
    first.setChildProcessModifier([] { ::umask(077); });
    ASSERT_TRUE(StartsLogging(first, ProgramEnvironment(m_dir / "config", m_dir / "run", true), survey));
    const std::filesystem::path lines = survey.string() + ".LineNumber";
    const std::string lineNumbers = ReadFile(lines);

    QProcessEnvironment env = ProgramEnvironment(other / "config", other / "run", true);
    env.insert("HOME", QString::fromStdString(other.string()));
    QProcess second;
    second.setProcessEnvironment(env);
    second.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", QStringLiteral(VARNOK_BIN_DIR "/varnok"),
                             "autostart", "autolog"});
    EXPECT_TRUE(EndsSayingTheSurveyIsOpenElsewhere(second, survey));
    EXPECT_EQ(ReadFile(lines), lineNumbers);
    EXPECT_EQ(first.state(), QProcess::Running);
    EndProgram(first);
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

// A second copy asking the first to the front while its main window is
// minimised brings the window back as it was before: maximised, not in the
// size it had before it was maximised. On X11, with no window manager.
TEST_F(SingleInstance, ASecondCopyBringsAMinimisedMaximisedWindowBackMaximised)
{
    if (!OnX11()) {
        RunCaseOnXvfb();
        return;
    }
    MessageRecorder boxes;
    TestApp app;
    ASSERT_TRUE(StartsShown(app));
    QWidget* frame = app.m_pMainWnd;
    frame->showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->isMaximized(); }, 10000));
    frame->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->isMinimized(); }, 10000));

    ASSERT_TRUE(KnockAsASecondCopy());
    EXPECT_FALSE(frame->isMinimized());
    EXPECT_TRUE(frame->isMaximized());
    EXPECT_TRUE(frame->isVisible());
    app.ExitInstance();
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
