// The demo survey run as the program runs it on a fresh machine: started with
// "autostart autolog", it replays its GPS and T70, logs, and closes with
// "autoclose" leaving whole raw data files, the line numbers and the
// interpolator's rows with the sensor astern of the GPS.
#include "AppTestSupport.h"
#include "CatchesSignal.h"
#include "WaitUntil.h"
#include "app/CommandIds.h"
#include "app/CommandRules.h"
#include "app/MainFrame.h"
#include "app/VarnokApp.h"
#include "app/survey/SurveyAccessors.h"
#include "devices/DeviceArray.h"
#include "devices/Device.h"
#include "devices/PrintLibraryExports.h"
#include "devices/Sample.h"
#include "display/DataBar.h"
#include "display/VarnokView.h"
#include "map/MapViewLink.h"
#include "map/MapWnd.h"
#include "platform/Paths.h"
#include "platform/TimeStamp.h"
#include "printlib/MagPage.h"
#include "tools/DemoSurvey.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

class DemoApp : public CVarnokApp
{
protected:
    void OnSettingsLoaded() override
    {
        m_nVarnokPriority = 1; // a test keeps the process priority
        m_bUseGdal = 0;
    }
};

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Waits for the program, asked to end, to end of itself, cleanly and with exit
// code 0; one that does not is killed. Its output is added to output.
testing::AssertionResult EndsOfItself(QProcess& varnok, std::string& output, int ms)
{
    const bool ended = varnok.waitForFinished(ms);
    output += varnok.readAll().toStdString();
    if (!ended) {
        varnok.kill();
        varnok.waitForFinished(10000);
        return testing::AssertionFailure() << "still running\n" << output;
    }
    if (varnok.exitStatus() != QProcess::NormalExit || varnok.exitCode() != 0)
        return testing::AssertionFailure() << "exit " << varnok.exitCode()
                                           << (varnok.exitStatus() == QProcess::CrashExit ? " (signal)" : "") << "\n"
                                           << output;
    return testing::AssertionSuccess();
}

class DemoSurveyRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = fs::temp_directory_path() / ("varnok-demorun-" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root / "config" / "Tervanik" / "varnok");
        fs::create_directories(m_root / "run");
        fs::create_directories(m_root / "survey");
        setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
        m_survey = m_root / "survey" / demo::kSurveyFile;
        fs::copy_file(fs::path(VARNOK_BIN_DIR) / demo::kSurveyFolder / demo::kSurveyFile, m_survey);
        std::ofstream ini(m_root / "config" / "Tervanik" / "varnok" / "varnok.ini", std::ios::binary);
        ini << "[Recent File List]\r\nFile1=" << m_survey.string() << "\r\n"
            << "[Update check data]\r\nVersion check type=3\r\n"
            << "[INFO]\r\nDisable no printer warning=1\r\n";
    }
    void TearDown() override { fs::remove_all(m_root); }
    // The settings file as a fresh install has it: the no-printer warning on.
    void WarnAboutNoPrinter()
    {
        std::ofstream ini(m_root / "config" / "Tervanik" / "varnok" / "varnok.ini", std::ios::binary);
        ini << "[Recent File List]\r\nFile1=" << m_survey.string() << "\r\n"
            << "[Update check data]\r\nVersion check type=3\r\n";
    }

    fs::path m_root;
    fs::path m_survey;
};

} // namespace

TEST_F(DemoSurveyRun, AutostartReplaysLogsAndCloses)
{
    MessageRecorder boxes;
    {
        DemoApp app;
        app.SetCommandLine("autostart autolog autoclose");
        ASSERT_TRUE(app.InitInstance());
        CDeviceArray* survey = GetOpenSurvey();
        ASSERT_NE(survey, nullptr);
        EXPECT_TRUE(survey->IsLogging());
        // Long enough for the boat to pass the interpolator's start distance
        // and to sail straight on for a while.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        // The map's newest fix carries the towed sensor's position astern.
        if (auto* map = dynamic_cast<CMapWnd*>(survey->GetDevice(0)->GetDisplays().GetDisplay(0))) {
            // The map's drawing thread pumps the ring and places the fish under its drawing lock.
            ASSERT_NE(map->GetView(), nullptr);
            std::lock_guard pumping(map->GetView()->GetDrawLock());
            int index = 0;
            SampleRecord* fix = map->GetRing()->GetLatest(index);
            ASSERT_NE(fix, nullptr);
            const int n = fix->count - map->extraValueCount;
            const double fishNorth = (fix->values[n + 1] - fix->values[1]) * demo::MetresPerDegreeLat();
            EXPECT_NEAR(fishNorth, -demo::kLayback, 3.0);
            EXPECT_NEAR((fix->values[n] - fix->values[0]) * demo::MetresPerDegreeLon(), 0, 3.0);
        } else {
            ADD_FAILURE() << "the GPS has no map";
        }
        // The running engine has its column names, so its output can be set up
        // (the output's own column choice is still empty).
        EXPECT_TRUE(survey->m_interpolator.m_outFields.empty());
        EXPECT_TRUE(GetCommandUpdate(ID_INTERPOLATOR_OUTPUT, app.GetCommandState()).enabled);
        ASSERT_TRUE(app.m_pMainWnd->close());
        EXPECT_EQ(GetOpenSurvey(), nullptr);
        app.ExitInstance();
        delete app.m_pMainWnd;
        app.m_pMainWnd = nullptr;
    }
    for (const auto& b : boxes.boxes)
        ADD_FAILURE() << "a message stood in the way: " << b.text;

    const std::string base = m_survey.string();
    // One raw data file per device, each of whole stamped lines.
    for (const char* name : {".GPS.GPS", ".T72.TALVIN"}) {
        SCOPED_TRACE(name);
        const std::string text = ReadFile(base + name);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        const std::vector<std::string> lines = SplitLines(text);
        EXPECT_GT(lines.size(), 10u);
        for (const std::string& line : lines)
            ASSERT_EQ(line.back(), '\r') << line;
    }
    const std::vector<std::string> mag = SplitLines(ReadFile(base + ".T72.TALVIN"));
    EXPECT_EQ(Words(mag.front()).size(), 4u + 2 + 2); // the record, the file's stamp, the reading's
    const std::string lines = ReadFile(base + ".LineNumber");
    EXPECT_NE(lines.find("START"), std::string::npos) << lines;
    EXPECT_NE(lines.find("STOP"), std::string::npos) << lines;

    // The interpolator: sensor astern of the GPS by the layback.
    const std::vector<std::string> rows = SplitLines(ReadFile(base + ".INTERPOLATOR.INT"));
    ASSERT_GE(rows.size(), 2u);
    const std::vector<std::string> header = Words(rows[0]);
    std::map<std::string, std::size_t> column;
    for (std::size_t i = 0; i < header.size(); ++i)
        column[header[i]] = i;
    for (const char* name : {"MAG1", "GPS_LON", "GPS_LAT", "SHIFT_LON", "SHIFT_LAT"})
        ASSERT_TRUE(column.count(name)) << rows[0];
    int checked = 0;
    double lastLon = 0, lastLat = 0;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string> w = Words(rows[r]);
        ASSERT_GE(w.size(), header.size()) << rows[r];
        const double gpsLon = std::stod(w[column["GPS_LON"]]), gpsLat = std::stod(w[column["GPS_LAT"]]);
        const double lon = std::stod(w[column["SHIFT_LON"]]), lat = std::stod(w[column["SHIFT_LAT"]]);
        const double field = std::stod(w[column["MAG1"]]);
        EXPECT_NEAR(field, demo::kBaseField, 300) << rows[r];
        // metres east and north from the GPS to the sensor
        const double east = (lon - gpsLon) * demo::MetresPerDegreeLon();
        const double north = (lat - gpsLat) * demo::MetresPerDegreeLat();
        EXPECT_NEAR(std::hypot(east, north), demo::kLayback, 3.0) << rows[r];
        // The run stays on the first line, heading north: the sensor is south.
        EXPECT_LT(north, -demo::kLayback + 3.0) << rows[r];
        EXPECT_NEAR(east, 0, 3.0) << rows[r];
        if (r > 1) {
            EXPECT_GE(gpsLat, lastLat) << rows[r];
            EXPECT_NEAR(gpsLon, lastLon, 1e-5) << rows[r];
        }
        lastLon = gpsLon;
        lastLat = gpsLat;
        ++checked;
    }
    EXPECT_GT(checked, 5);
}

namespace {

QDialog* NoPrinterNotice()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "CNoPrinterDlg" && w->isVisible())
            return static_cast<QDialog*>(w);
    return nullptr;
}

// Counts the paints a widget gets.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// The given quantile of the values, in ms.
double Quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

} // namespace

TEST_F(DemoSurveyRun, AutostartLogsWhileTheNoPrinterNoticeWaitsForItsClick)
{
    setenv("CUPS_SERVER", "127.0.0.1:9", 1); // no printer queue, as on most field computers
    WarnAboutNoPrinter();
    MessageRecorder boxes;
    // A window that waited for a click during start-up is noted and dismissed,
    // so the test ends either way.
    std::vector<std::string> heldTheStart;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            heldTheStart.push_back(modal->windowTitle().toStdString());
            static_cast<QDialog*>(modal)->reject();
        }
    });
    watch.start(20);
    {
        DemoApp app;
        app.SetCommandLine("autostart autolog autoclose"); // autoclose: no questions at the end
        ASSERT_TRUE(app.InitInstance());
        watch.stop();
        EXPECT_EQ(heldTheStart, std::vector<std::string>{});
        CDeviceArray* survey = GetOpenSurvey();
        ASSERT_NE(survey, nullptr);
        EXPECT_TRUE(survey->IsLogging());
        ASSERT_NE(survey->m_page, nullptr); // pages go to PDF files

        ASSERT_TRUE(QTest::qWaitFor([] { return NoPrinterNotice() != nullptr; }, 10000));
        // Data reach the disk while the notice is up.
        const fs::path raw = m_survey.string() + ".T72.TALVIN";
        const auto size = [&raw] {
            std::error_code ec;
            const auto n = fs::file_size(raw, ec);
            return ec ? std::uintmax_t{0} : n;
        };
        const std::uintmax_t before = size();
        EXPECT_TRUE(QTest::qWaitFor([&] { return size() > before + 200; }, 20000)) << size();
        QDialog* notice = NoPrinterNotice();
        ASSERT_NE(notice, nullptr);
        QTest::mouseClick(notice->findChild<QCheckBox*>("dontShow"), Qt::LeftButton);
        QTest::mouseClick(notice->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        EXPECT_EQ(NoPrinterNotice(), nullptr);

        ASSERT_TRUE(app.m_pMainWnd->close());
        app.ExitInstance();
        delete app.m_pMainWnd;
        app.m_pMainWnd = nullptr;
    }
    unsetenv("CUPS_SERVER");
    // The ticked box holds for the next start.
    const std::string ini = ReadFile(m_root / "config" / "Tervanik" / "varnok" / "varnok.ini");
    EXPECT_NE(ini.find("Disable no printer warning=1"), std::string::npos) << ini;
}

// The running demo keeps the interface answering: every chart view repaints
// when asked (its paint never waits for the device's data), and a 5 ms timer
// on the UI thread fires on time, over ten seconds.
TEST_F(DemoSurveyRun, ChartViewsRepaintAndTimersKeepTheirTimeWhileDataFlows)
{
    MessageRecorder boxes;
    DemoApp app;
    app.SetCommandLine("autostart autoclose");
    ASSERT_TRUE(app.InitInstance());
    ASSERT_NE(GetOpenSurvey(), nullptr);
    const QList<CVarnokView*> views = app.m_pMainWnd->findChildren<CVarnokView*>();
    ASSERT_FALSE(views.isEmpty());
    PaintCounter counter;
    for (CVarnokView* v : views)
        v->installEventFilter(&counter);

    std::vector<double> paintWaits, timerLate;
    QElapsedTimer clock;
    clock.start();
    qint64 nextTick = 5;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        timerLate.push_back(static_cast<double>(std::max<qint64>(0, now - nextTick)));
        nextTick = now + 5;
    });
    ticker.start(5);
    // The repaints come from a timer of the event loop, as a user's expose would.
    QTimer painter;
    QObject::connect(&painter, &QTimer::timeout, [&] {
        for (CVarnokView* v : views) {
            QElapsedTimer one;
            one.start();
            v->repaint();
            paintWaits.push_back(static_cast<double>(one.nsecsElapsed()) / 1e6);
        }
    });
    painter.start(100);
    QEventLoop loop;
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    painter.stop();
    ticker.stop();
    const double paintP99 = Quantile(paintWaits, 0.99), paintMax = Quantile(paintWaits, 1.0);
    const double timerP99 = Quantile(timerLate, 0.99), timerMax = Quantile(timerLate, 1.0);
    std::printf("chart views %d: repaint p50 %.2f p99 %.2f max %.2f ms (%zu repaints, %d painted); "
                "5 ms timer late p50 %.2f p99 %.2f max %.2f ms (%zu ticks)\n",
                static_cast<int>(views.size()), Quantile(paintWaits, 0.5), paintP99, paintMax, paintWaits.size(),
                counter.paints, Quantile(timerLate, 0.5), timerP99, timerMax, timerLate.size());
    EXPECT_GT(counter.paints, 0);
    // Generous against a busy machine; the paint itself costs well under a ms.
    EXPECT_LT(paintP99, 100.0);
    EXPECT_LT(timerP99, 100.0);
    EXPECT_LT(paintMax, 1000.0);
    EXPECT_LT(timerMax, 1000.0);

    ASSERT_TRUE(app.m_pMainWnd->close());
    app.ExitInstance();
    delete app.m_pMainWnd;
    app.m_pMainWnd = nullptr;
}

// The program itself under a file-size limit (as `ulimit -f` sets one): a
// write past it fails as on a full disk, so the operator is told and the
// program goes on, where the signal used to end it while the survey opened.
TEST_F(DemoSurveyRun, AFileSizeLimitIsAFullDiskNotTheEndOfTheProgram)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VARNOK_AUTO_ANSWER", "1");
    QProcess varnok;
    varnok.setProcessEnvironment(env);
    varnok.setProcessChannelMode(QProcess::MergedChannels);
    varnok.setChildProcessModifier([] {
        const rlimit limit{8192, 8192};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    varnok.start(QStringLiteral(VARNOK_BIN_DIR "/varnok"), {"autostart", "autolog"});
    ASSERT_TRUE(varnok.waitForStarted(10000));
    const std::string fullDisk = "Varnok message: Could not write data to disk.";
    std::string output;
    QElapsedTimer waited;
    waited.start();
    while (output.find(fullDisk) == std::string::npos && varnok.state() == QProcess::Running &&
           waited.elapsed() < 120000) {
        varnok.waitForReadyRead(200);
        output += varnok.readAll().toStdString();
    }
    EXPECT_NE(output.find(fullDisk), std::string::npos) << output;
    EXPECT_EQ(varnok.state(), QProcess::Running)
        << "exit " << varnok.exitCode() << (varnok.exitStatus() == QProcess::CrashExit ? " (signal)" : "") << "\n"
        << output;
    varnok.terminate();
    if (!varnok.waitForFinished(30000)) {
        varnok.kill();
        varnok.waitForFinished(10000);
    }
    // The survey file was not cut short.
    EXPECT_EQ(fs::file_size(m_survey),
              fs::file_size(fs::path(VARNOK_BIN_DIR) / demo::kSurveyFolder / demo::kSurveyFile));
}

// A system shutdown, a UPS-triggered power-off or kill while the survey logs:
// the program ends as its close box ends it, with nobody there to answer the
// line-number question: the line ends with its STOP record on whole rows, the
// survey is saved with the next line number, and so are the settings.
TEST_F(DemoSurveyRun, ATerminationSignalWhileLoggingStopsTheLineAndSavesTheSurvey)
{
    {
        std::ofstream ini(m_root / "config" / "Tervanik" / "varnok" / "varnok.ini", std::ios::binary);
        ini << "[Recent File List]\r\nFile1=" << m_survey.string() << "\r\n"
            << "[Update check data]\r\nVersion check type=3\r\n"
            << "[INFO]\r\nDisable no printer warning=1\r\nWarningIncrement=1\r\n";
    }
    int line = 0;
    {
        CDeviceArray recorded;
        ASSERT_EQ(recorded.LoadProject(m_survey.string()), 1);
        line = recorded.GetLineNumber();
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("VARNOK_AUTO_ANSWER"); // a question would wait for ever
    QProcess varnok;
    varnok.setProcessEnvironment(env);
    varnok.setProcessChannelMode(QProcess::MergedChannels);
    varnok.start(QStringLiteral(VARNOK_BIN_DIR "/varnok"), {"autostart", "autolog"});
    ASSERT_TRUE(varnok.waitForStarted(10000));
    const std::string base = m_survey.string();
    std::string output;
    QElapsedTimer waited;
    waited.start();
    while (!(ReadFile(base + ".LineNumber").find("START") != std::string::npos &&
             SplitLines(ReadFile(base + ".GPS.GPS")).size() > 3) &&
           varnok.state() == QProcess::Running && waited.elapsed() < 120000) {
        varnok.waitForReadyRead(200);
        output += varnok.readAll().toStdString();
    }
    ASSERT_EQ(varnok.state(), QProcess::Running) << output;
    ASSERT_EQ(::kill(static_cast<pid_t>(varnok.processId()), SIGTERM), 0);
    ASSERT_TRUE(EndsOfItself(varnok, output, 30000));

    const std::string lines = ReadFile(base + ".LineNumber");
    EXPECT_NE(lines.find("STOP  LINE " + std::to_string(line) + " "), std::string::npos) << lines;
    for (const char* name : {".GPS.GPS", ".T72.TALVIN"}) {
        const std::string text = ReadFile(base + name);
        ASSERT_GE(text.size(), 2u) << name;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << name;
    }
    // Read back on a thread of its own: after this test's child process, the
    // race checker took the device array's print-thread event, which both
    // threads only touch under its mutex, for a race on the main thread.
    int savedLine = -1;
    std::thread([&] {
        CDeviceArray saved;
        if (saved.LoadProject(base) == 1)
            savedLine = saved.GetLineNumber();
    }).join();
    EXPECT_EQ(savedLine, line + 1);
    EXPECT_NE(ReadFile(m_root / "config" / "Tervanik" / "varnok" / "varnok.ini").find("[WNDPOS]"), std::string::npos);
}

// A shutdown while the program starts ends it before it opens the survey: no
// line is started only to be stopped again, and the survey file stays as it
// was. The program runs from a folder of its own without the print server,
// whose "Failed to load" box then waits with nobody there to click it: the
// signal answers that box and every later one. Or, with every box answered at
// once, the start is held on a pipe in place of its boat symbol and takes the
// signal while it runs no event loop.
TEST_F(DemoSurveyRun, ATerminationSignalWhileStartingEndsItBeforeTheSurveyOpens)
{
    const fs::path folder = m_root / "program";
    fs::create_directories(folder);
    const fs::path program = folder / "varnok";
    std::error_code linked;
    fs::create_hard_link(fs::path(VARNOK_BIN_DIR) / "varnok", program, linked);
    if (linked)
        fs::copy_file(fs::path(VARNOK_BIN_DIR) / "varnok", program);
    {
        std::ofstream ini(m_root / "config" / "Tervanik" / "varnok" / "varnok.ini", std::ios::binary);
        ini << "[Recent File List]\r\nFile1=" << m_survey.string() << "\r\n"
            << "[Update check data]\r\nVersion check type=3\r\n"
            << "[DEBUG]\r\nDisplay wdj.sys warning=1\r\n"; // a box once the frame exists
    }
    const std::string survey = ReadFile(m_survey);
    const auto surveyWritten = fs::last_write_time(m_survey);
    const std::string base = m_survey.string();
    const fs::path boat = folder / "boat.dat";

    for (const bool boxesWait : {true, false}) {
        SCOPED_TRACE(boxesWait ? "a box waits" : "no event loop runs");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        if (boxesWait)
            env.remove("VARNOK_AUTO_ANSWER");
        else
            env.insert("VARNOK_AUTO_ANSWER", "1");
        fs::remove(boat);
        if (!boxesWait) {
            ASSERT_EQ(::mkfifo(boat.c_str(), 0600), 0);
        }
        QProcess varnok;
        varnok.setProcessEnvironment(env);
        varnok.setProcessChannelMode(QProcess::MergedChannels);
        varnok.start(QString::fromStdString(program.string()), {"autostart", "autolog"});
        ASSERT_TRUE(varnok.waitForStarted(10000));
        const qint64 pid = varnok.processId();
        int held = -1;
        if (boxesWait) {
            ASSERT_TRUE(WaitUntil([&] { return CatchesSignal(pid, SIGTERM) || varnok.state() != QProcess::Running; },
                                  30000));
        } else { // the writing end opens once the program reads the pipe
            ASSERT_TRUE(WaitUntil(
                [&] {
                    held = ::open(boat.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    return held >= 0 || varnok.state() != QProcess::Running;
                },
                30000));
        }
        ASSERT_TRUE(CatchesSignal(pid, SIGTERM));
        ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
        if (held >= 0)
            ::close(held);
        std::string output;
        ASSERT_TRUE(EndsOfItself(varnok, output, 60000));
        EXPECT_EQ(ReadFile(base + ".LineNumber").find("START"), std::string::npos) << ReadFile(base + ".LineNumber");
        EXPECT_TRUE(ReadFile(m_survey) == survey && fs::last_write_time(m_survey) == surveyWritten)
            << "the survey file was written";
    }
}

// What the operator sees stays through a dialog and through "Terminate Survey"
// with the survey opened again from the recent-file list: the data bar shows
// the current window's values while the dialog has the keys, and the maximised
// main window keeps its size, so its status bar stays at the screen's bottom.
TEST_F(DemoSurveyRun, DataBarAndStatusBarStayThroughADialogAndAReopenedSurvey)
{
    MessageRecorder boxes;
    DemoApp app;
    app.SetCommandLine("autostart autoclose"); // autoclose: terminating asks nothing
    ASSERT_TRUE(app.InitInstance());
    CMainFrame* frame = app.m_pMainWnd;
    ASSERT_NE(frame, nullptr);
    CDataBar* dataBar = frame->DataBar();
    ASSERT_NE(dataBar, nullptr);
    auto values = [&] {
        return QTest::qWaitFor([&] { return !dataBar->GetCell(0)->GetText().trimmed().isEmpty(); }, 20000);
    };
    {
        QDialog dialog(frame);
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        EXPECT_NE(QApplication::focusWidget() ? QApplication::focusWidget()->window() : nullptr, frame);
        EXPECT_TRUE(values());
    }

    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->isMaximized(); }, 5000));
    const QRect maximised = frame->geometry();
    frame->CommandAction(ID_TERMINATE_SURVEY)->trigger();
    ASSERT_EQ(GetOpenSurvey(), nullptr);
    app.OnOpenRecentFile(ID_FILE_MRU_FILE1);
    ASSERT_NE(GetOpenSurvey(), nullptr);
    QApplication::processEvents();
    EXPECT_TRUE(frame->isMaximized());
    EXPECT_EQ(frame->geometry(), maximised);
    QStatusBar* status = frame->statusBar();
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(status->geometry().bottom(), frame->rect().bottom());
    EXPECT_TRUE(values());

    ASSERT_TRUE(frame->close());
    app.ExitInstance();
    delete app.m_pMainWnd;
    app.m_pMainWnd = nullptr;
}

namespace {

// The demo's layout as the preview's OK leaves it after "Print on flag":
// armed, beside the survey, with no print file named. The page's type lives in
// the printing library, which this program does not link: the sanitizer's
// check of its dynamic type would need that type's information here.
__attribute__((no_sanitize("vptr"))) void ArmDemoPageForFlags(const fs::path& path)
{
    void* lib = dlopen(VARNOK_BIN_DIR "/libostrix.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto get = reinterpret_cast<decltype(&GetMagPage)>(dlsym(lib, "GetMagPage"));
    auto load = reinterpret_cast<decltype(&LoadPrinterSettings)>(dlsym(lib, "LoadPrinterSettings"));
    auto save = reinterpret_cast<decltype(&SavePrinterSettings)>(dlsym(lib, "SavePrinterSettings"));
    auto drop = reinterpret_cast<decltype(&DeleteMagPage)>(dlsym(lib, "DeleteMagPage"));
    ASSERT_TRUE(get && load && save && drop);
    void* page = get();
    ASSERT_NE(page, nullptr);
    const fs::path shipped =
        fs::path(VARNOK_BIN_DIR) / demo::kSurveyFolder / (std::string(demo::kSurveyFile) + ".page");
    EXPECT_EQ(load(shipped.c_str(), page, nullptr, nullptr), 1);
    static_cast<CMagPage*>(page)->printOnFlagArmed = 1;
    EXPECT_EQ(save(path.c_str(), page), 1);
    drop(page);
    dlclose(lib);
}

bool WholePdf(const fs::path& path)
{
    const std::string pdf = ReadFile(path);
    const std::size_t tail = pdf.size() > 32 ? pdf.size() - 32 : 0;
    return pdf.compare(0, 5, "%PDF-") == 0 && pdf.find("%%EOF", tail) != std::string::npos;
}

} // namespace

// Print on flag comes back with the survey after a restart, on a computer with
// no printer queue: a flag's page goes to the next numbered PDF beside the
// survey when its timer fires, and so does one still waiting when the survey
// closes; while it waits, the status bar counts that page's own minutes.
TEST_F(DemoSurveyRun, AFlagPageRestoredWithTheSurveyPrintsBesideIt)
{
    setenv("CUPS_SERVER", "127.0.0.1:9", 1);
    ArmDemoPageForFlags(m_survey.string() + ".page");
    MessageRecorder boxes;
    // The library's own boxes do not reach the program's responder: each is
    // noted and answered as Cancel would.
    std::vector<std::string> libraryBoxes;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            libraryBoxes.push_back(box->text().toStdString());
            box->reject();
        }
    });
    watch.start(20);
    const fs::path first = m_root / "survey" / "DemoT70-page1.pdf";
    const fs::path second = m_root / "survey" / "DemoT70-page2.pdf";
    {
        DemoApp app;
        app.SetCommandLine("autostart autoclose"); // autoclose: terminating asks nothing
        ASSERT_TRUE(app.InitInstance());
        CMainFrame* frame = app.m_pMainWnd;
        ASSERT_NE(frame, nullptr);
        const auto printing = [frame] {
            frame->UpdatePanes();
            return frame->GetPaneText(frame->m_nPrintingPane);
        };
        EXPECT_EQ(printing(), "Print on flag");
        TimeStamp now;
        GetPcClockTime(now);
        const double nowMs = static_cast<double>(now.time) * 1000 + now.millitm;

        // An hour ago: its window has ended, so the page is due at once.
        AddFlag(0, 0, 0, nowMs - 3600e3, "hour", nullptr, 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return WholePdf(first) && printing() == "Print on flag"; }, 20000));
        // Half a minute ago: the twenty-minute page waits nine and a half more.
        AddFlag(0, 0, 0, nowMs - 30e3, "now", nullptr, 0);
        EXPECT_EQ(printing(), "Print in 9 min.");
        EXPECT_FALSE(fs::exists(second));

        QAction* terminate = frame->CommandAction(ID_TERMINATE_SURVEY);
        ASSERT_TRUE(QTest::qWaitFor([&] { return terminate->isEnabled(); }, 10000));
        terminate->trigger();
        ASSERT_EQ(GetOpenSurvey(), nullptr);
        EXPECT_TRUE(WholePdf(second));
        ASSERT_TRUE(frame->close());
        app.ExitInstance();
        delete app.m_pMainWnd;
        app.m_pMainWnd = nullptr;
    }
    unsetenv("CUPS_SERVER");
    QApplication::processEvents(); // a failed page's message is posted
    for (const auto& b : boxes.boxes)
        ADD_FAILURE() << "a message stood in the way: " << b.text;
    EXPECT_EQ(libraryBoxes, std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(m_root / "survey" / "DemoT70-page3.pdf"));
}
