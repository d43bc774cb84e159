// The playback window over real recorded files, and a survey recorded by the
// program from simulated instruments, played back and re-interpolated to its end.
#include "app/AppTestSupport.h"
#include "app/dialogs/MagplayDlg.h"
#include "app/AppInterpolatorHost.h"
#include "interpolator/dialogs/InterpolatorCfg.h"
#include "app/MainFrame.h"
#include "app/survey/OpenSurvey.h"
#include "app/RecentFileList.h"
#include "app/dialogs/SurveyDialogs.h"
#include "app/VarnokApp.h"
#include "app/survey/ReinterpolationFiles.h"
#include "devices/DeviceArray.h"
#include "devices/links/Serial.h"
#include "instruments/NumericInstruments.h"
#include "instruments/gps/Gps.h"
#include "instruments/gps/Gyro.h"
#include "map/MapWnd.h"
#include "platform/MailboxTable.h"
#include "platform/Profile.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"
#include "devices/recording/DataFileWriter.h"
#include "OneCaseChild.h"
#include "WaitUntil.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <thread>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

bool WaitFor(const std::function<bool()>& done, int ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// " mm/dd/yy hh:mm:ss.mmm" of second s after 10:00:00 on 12/14/26.
std::string Stamp(double s)
{
    const int whole = static_cast<int>(s);
    char text[64];
    std::snprintf(text, sizeof text, " 12/14/26 %02d:%02d:%02d.%03d", 10 + whole / 3600, whole / 60 % 60, whole % 60,
                  static_cast<int>((s - whole) * 1000 + 0.5));
    return text;
}

class TempDir
{
public:
    TempDir()
    {
        char tmpl[] = "/tmp/varnok-play-XXXXXX";
        m_dir = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(m_dir); }
    std::string File(const std::string& name) const { return (m_dir / name).string(); }

private:
    fs::path m_dir;
};

// A window over one file with a record every second from 0 to n-1 s, and
// optionally a line-number file.
class PlaybackWindow : public ::testing::Test
{
protected:
    void Open(int n, const std::string& lineFile = {})
    {
        std::vector<double> times;
        for (int i = 0; i < n; ++i)
            times.push_back(i);
        Open(times, lineFile);
    }
    // Records "A0", "A1", ... stamped the given seconds after 10:00:00.
    void Open(const std::vector<double>& times, const std::string& lineFile)
    {
        {
            std::ofstream f(m_dir.File("a.dat"), std::ios::binary);
            for (std::size_t i = 0; i < times.size(); ++i)
                f << "A" << i << " " << Stamp(times[i]) << "\r\n";
        }
        m_dlg = std::make_unique<CMagplayDlg>(15);
        m_dlg->m_minFeedInterval = 0;
        ASSERT_EQ(m_dlg->AddFile(m_dir.File("a.dat"), 0, 1), 1);
        ASSERT_EQ(m_dlg->SortRecords(), 1);
        if (!lineFile.empty()) {
            std::ofstream(m_dir.File("lines"), std::ios::binary) << lineFile;
            m_dlg->LoadLines(m_dir.File("lines"));
        }
        m_dlg->OnInitDialog();
    }
    std::string Position() const { return m_dlg->m_positionText->text().toStdString(); }

    TempDir m_dir;
    std::unique_ptr<CMagplayDlg> m_dlg;
};

} // namespace

TEST_F(PlaybackWindow, WithoutLineFileOneLineCoversEveryRecord)
{
    Open(5);
    ASSERT_EQ(m_dlg->m_lineList->count(), 1);
    EXPECT_EQ(m_dlg->m_lineList->itemText(0).toStdString(), "Line 0");
    EXPECT_EQ(m_dlg->GetLine(0).firstRecord, 0);
    EXPECT_EQ(m_dlg->GetLine(0).lastRecord, 4);
    EXPECT_EQ(m_dlg->m_lineStartText->text().toStdString(), "10:00:00\n12/14/26");
    EXPECT_EQ(m_dlg->m_lineStopText->text().toStdString(), "10:00:04\n12/14/26");
    EXPECT_FALSE(m_dlg->m_stop->isEnabled());
    EXPECT_EQ(m_dlg->m_speedSlider->minimum(), 1);
    EXPECT_EQ(m_dlg->m_speedSlider->maximum(), 50);
}

TEST_F(PlaybackWindow, ScrollMapsOntoTheLinesRecordsAndAOneRecordLineDividesByNothing)
{
    Open(20001);
    struct Case
    {
        int code;
        int position;
        int record;
    } cases[] = {{SB_RIGHT, 0, 20000}, {SB_LEFT, 0, 0},       {SB_LINERIGHT, 0, 2},      {SB_PAGERIGHT, 0, 2002},
                 {SB_THUMBTRACK, 5000, 10000}, {SB_PAGELEFT, 0, 8000}, {SB_THUMBPOSITION, 99999, 20000}};
    for (const Case& c : cases) {
        m_dlg->OnHScroll(c.code, c.position);
        EXPECT_EQ(m_dlg->m_currentRecord.load(), c.record) << c.code;
    }

    TempDir other;
    std::ofstream(other.File("one.dat"), std::ios::binary) << "X" << Stamp(3) << "\r\n";
    CMagplayDlg one(15);
    ASSERT_EQ(one.AddFile(other.File("one.dat"), 0, 1), 1);
    ASSERT_EQ(one.SortRecords(), 1);
    one.OnInitDialog();
    for (int code : {SB_RIGHT, SB_LINERIGHT, SB_LEFT}) {
        one.OnHScroll(code, 0);
        EXPECT_EQ(one.m_currentRecord.load(), 0);
        EXPECT_EQ(one.m_scroll->value(), one.m_nScrollPos);
    }
    one.OnPosition(0);
    EXPECT_TRUE(WaitFor([&] { return one.m_positionText->text() == "10:00:03\n12/14/26"; }));
}

TEST_F(PlaybackWindow, SeeksStopAtTheEndsAndSelectTheLineTheyLandIn)
{
    Open(400, "START LINE 3 0.00  12/14/26 10:00:00.000\r\nSTOP  LINE 3 0.00  12/14/26 10:01:39.000\r\n"
              "START LINE 4 12.50  12/14/26 10:02:00.000\r\nSTOP  LINE 4 12.50  12/14/26 10:06:39.000\r\n");
    ASSERT_EQ(m_dlg->m_lineList->count(), 2);
    EXPECT_EQ(m_dlg->m_lineList->itemText(1).toStdString(), "Line 4");

    m_dlg->OnSeekBack(); // 60 s before the first record
    EXPECT_EQ(m_dlg->m_currentRecord.load(), 0);
    EXPECT_EQ(m_dlg->m_lineList->currentIndex(), 0);

    m_dlg->m_amount->setValue(2);
    m_dlg->m_unitList->setCurrentIndex(1); // two minutes on: inside line 4
    m_dlg->OnSeekForward();
    EXPECT_EQ(m_dlg->m_currentRecord.load(), 120);
    EXPECT_EQ(m_dlg->m_lineList->currentIndex(), 1);
    EXPECT_EQ(Position(), "10:02:00\n12/14/26");
    EXPECT_EQ(m_dlg->m_scroll->value(), 0);

    m_dlg->m_unitList->setCurrentIndex(2); // hours: past the end
    m_dlg->OnSeekForward();
    EXPECT_EQ(m_dlg->m_currentRecord.load(), 399);
    EXPECT_EQ(m_dlg->m_lineList->currentIndex(), 1);
    EXPECT_EQ(m_dlg->m_scroll->value(), CMagplayDlg::SCROLL_RANGE);
}

// A line cut short by a killed program has no STOP: it is listed as such and
// runs to the last record before the next line's START.
TEST_F(PlaybackWindow, ALineWithoutItsStopIsListedAsOne)
{
    Open(400, "START LINE 3 0.00  12/14/26 10:00:00.000\r\n"
              "START LINE 4 12.50  12/14/26 10:01:59.500\r\nSTOP  LINE 4 12.50  12/14/26 10:06:39.000\r\n");
    ASSERT_EQ(m_dlg->m_lineList->count(), 2);
    EXPECT_EQ(m_dlg->m_lineList->itemText(0).toStdString(), "Line 3 (no STOP)");
    EXPECT_EQ(m_dlg->m_lineList->itemText(1).toStdString(), "Line 4");
    EXPECT_EQ(m_dlg->m_lineStopText->text().toStdString(), "10:01:59\n12/14/26");
    EXPECT_EQ(m_dlg->GetLine(0).lastRecord, 119);
}

// The clock set back 30 s between line 3 (10:00:00 to 10:00:59) and line 4
// (10:00:30 to 10:01:29): a seek lands in the line its record was written
// in, and the recorded time it goes runs as the records were written.
TEST_F(PlaybackWindow, ASeekAfterTheClockWasSetBackStaysInTheOrderTheRecordsWereWritten)
{
    std::vector<double> times;
    for (int i = 0; i < 60; ++i)
        times.push_back(i);
    for (int i = 0; i < 60; ++i)
        times.push_back(30 + i);
    Open(times, "START LINE 3 0.00  12/14/26 10:00:00.000\r\nSTOP  LINE 3 0.00  12/14/26 10:00:59.500\r\n"
                "START LINE 4 0.00  12/14/26 10:00:29.900\r\nSTOP  LINE 4 0.00  12/14/26 10:01:29.500\r\n");
    ASSERT_EQ(m_dlg->m_lineList->count(), 2);
    EXPECT_EQ(m_dlg->GetLine(0).lastRecord - m_dlg->GetLine(0).firstRecord, 59);
    EXPECT_EQ(m_dlg->GetLine(1).lastRecord - m_dlg->GetLine(1).firstRecord, 59);

    m_dlg->m_amount->setValue(40); // seconds, from line 3's first record
    m_dlg->OnSeekForward();
    EXPECT_EQ(m_dlg->m_lineList->currentIndex(), 0);
    EXPECT_EQ(Position(), "10:00:40\n12/14/26");
    m_dlg->m_amount->setValue(30); // on into line 4, across the clock's step back
    m_dlg->OnSeekForward();
    EXPECT_EQ(m_dlg->m_lineList->currentIndex(), 1);
    EXPECT_EQ(Position(), "10:00:41\n12/14/26");
    m_dlg->OnSeekBack(); // and back where it was
    EXPECT_EQ(m_dlg->m_lineList->currentIndex(), 0);
    EXPECT_EQ(Position(), "10:00:40\n12/14/26");
}

TEST_F(PlaybackWindow, AtSpeedOneALinePlaysInItsRecordedTime)
{
    {
        std::ofstream f(m_dir.File("a.dat"), std::ios::binary);
        for (int i = 0; i <= 6; ++i)
            f << "A" << i << " " << Stamp(i * 0.1) << "\r\n"; // 600 ms recorded
    }
    m_dlg = std::make_unique<CMagplayDlg>(15);
    m_dlg->m_minFeedInterval = 0;
    ASSERT_EQ(m_dlg->AddFile(m_dir.File("a.dat"), 0, 1), 1);
    ASSERT_EQ(m_dlg->SortRecords(), 1);
    m_dlg->OnInitDialog();
    // dragged to 10, then brought back to 1 with the keyboard (no release)
    m_dlg->m_speedSlider->setSliderDown(true);
    m_dlg->m_speedSlider->setValue(10);
    m_dlg->m_speedSlider->setSliderDown(false);
    m_dlg->OnSpeedReleased();
    m_dlg->m_speedSlider->setFocus();
    QTest::keyClick(m_dlg->m_speedSlider, Qt::Key_Home);
    ASSERT_EQ(m_dlg->m_speedSlider->value(), 1);
    EXPECT_EQ(m_dlg->GetSpeed(), 1.0);
    const auto start = std::chrono::steady_clock::now();
    m_dlg->OnStart();
    ASSERT_TRUE(WaitFor([&] { return m_dlg->m_start->isEnabled(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(550));
}

TEST_F(PlaybackWindow, PlayRunsToTheLinesEndStopHoldsThePlaceAndSpeedRestartsTheMean)
{
    Open(100);
    m_dlg->m_speedSlider->setValue(50);
    m_dlg->OnSpeedReleased();
    EXPECT_EQ(m_dlg->GetSpeed(), 50.0);
    m_dlg->OnStart();
    EXPECT_FALSE(m_dlg->m_start->isEnabled());
    EXPECT_TRUE(m_dlg->m_stop->isEnabled());
    // The scroll bar belongs to the run.
    m_dlg->OnHScroll(SB_RIGHT, 0);
    EXPECT_EQ(m_dlg->m_nScrollPos, 0);
    ASSERT_TRUE(WaitFor([&] { return m_dlg->m_currentRecord.load() >= 10; }));
    m_dlg->OnStop();
    ASSERT_TRUE(WaitFor([&] { return m_dlg->m_start->isEnabled(); }));
    const int stoppedAt = m_dlg->m_currentRecord.load();
    EXPECT_GT(stoppedAt, 0);
    EXPECT_LT(stoppedAt, 99);
    EXPECT_GT(m_dlg->GetSpeedMean(), 0.0); // 20 ms pauses for recorded seconds

    // The next start goes on from there, to the end of the line.
    m_dlg->OnStart();
    ASSERT_TRUE(WaitFor([&] { return m_dlg->m_start->isEnabled(); }));
    EXPECT_EQ(m_dlg->m_currentRecord.load(), 99);
    EXPECT_EQ(m_dlg->m_scroll->value(), CMagplayDlg::SCROLL_RANGE);

    m_dlg->m_speedSlider->setValue(10);
    m_dlg->OnSpeedReleased();
    EXPECT_EQ(m_dlg->GetSpeed(), 10.0);
    m_dlg->AddSpeedSample(7.0); // the mean starts again from this sample
    EXPECT_DOUBLE_EQ(m_dlg->GetSpeedMean(), 7.0);
}

TEST_F(PlaybackWindow, ClosingDuringALongPauseEndsTheRunAtOnce)
{
    Open(2);
    std::ofstream(m_dir.File("gap.dat"), std::ios::binary) << "A" << Stamp(0) << "\r\nB" << Stamp(3000) << "\r\n";
    auto dlg = std::make_unique<CMagplayDlg>(15);
    ASSERT_EQ(dlg->AddFile(m_dir.File("gap.dat"), 0, 1), 1);
    ASSERT_EQ(dlg->SortRecords(), 1);
    dlg->OnInitDialog();
    dlg->OnStart(); // a recorded gap of 50 minutes at speed 1
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto t0 = std::chrono::steady_clock::now();
    dlg.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

// --- a survey recorded from simulated instruments, then played back

namespace {

std::string Nmea(const std::string& body)
{
    unsigned char sum = 0;
    for (char c : body)
        sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", sum);
    return "$" + body + tail;
}

class PlaybackApp : public CVarnokApp
{
public:
    PlaybackApp()
    {
        GiveSurveyFrame(*this);
    }
    std::string surveyPath;
    int RunOpenSurveyFileDialog(const std::string&, std::string& path) override
    {
        path = surveyPath;
        return IDOK;
    }
};

// The last stamp of a record or a line-file entry (the time it was stamped)
// as a text that sorts in time order, "YYMMDD HH:MM:SS.mmm"; empty for none.
std::string StampKey(const std::string& text)
{
    static const std::regex stamp(R"((\d\d)/(\d\d)/(\d\d) +(\d\d:\d\d:\d\d\.\d\d\d))");
    std::string key;
    for (std::sregex_iterator it(text.begin(), text.end(), stamp), end; it != end; ++it)
        key = (*it)[3].str() + (*it)[1].str() + (*it)[2].str() + " " + (*it)[4].str();
    return key;
}

// The latitude of the first GGA met walking the records from `from` towards
// `to`, as the recorded file holds it (the simulated GPS sails at 48 N); 0 when none.
double RecordedLatitude(const CMagplayDlg& dlg, int from, int to)
{
    const int step = from <= to ? 1 : -1;
    for (int i = from; i != to + step; i += step) {
        const PlaybackRecord& r = dlg.GetRecord(i);
        if (r.kind != PLAYBACK_KIND_GPS)
            continue;
        std::ifstream in(dlg.GetFilePath(r.fileIndex), std::ios::binary);
        in.seekg(r.offset);
        std::string line;
        std::getline(in, line);
        if (const auto at = line.find(",N,"); line.find("GPGGA") != std::string::npos && at != std::string::npos)
            return 48.0 + (std::stod(line.substr(at - 9, 9)) - 4800.0) / 60.0;
    }
    return 0;
}

template <class D>
void AcceptWhenShown(QObject* owner)
{
    auto* timer = new QTimer(owner);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, owner, [timer] {
        auto* d = dynamic_cast<D*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible())
            return;
        timer->stop();
        d->accept();
    });
    timer->start();
}

class RecordedSurvey : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetMessageBoxResponder([this](const std::string& text, UINT) {
            boxes.push_back(text);
            return text.find("Would you like to restart playback?") != std::string::npos ? IDNO : IDOK;
        });
        SetTraceSink([this](const std::string& text) {
            std::lock_guard lock(m_traceLock);
            m_trace += text;
        });
        g_bUseDefaultCfgFile = 1;
        g_strCurrentSurveyPath.clear();
        m_survey = m_dir.File("sea.Survey");
        WriteInstruments();
    }
    void TearDown() override
    {
        m_app.CloseSurvey(0);
        DeleteOpenSurvey();
        g_bSurveyOpen = 0;
        SetTraceSink(nullptr);
        SetMessageBoxResponder(nullptr);
        SetReadWaitMs(10);
    }
    std::string Trace()
    {
        std::lock_guard lock(m_traceLock);
        return m_trace;
    }

    // What the simulated instruments send, over and over: every GPS line has its own latitude.
    void WriteInstruments()
    {
        std::ofstream gps(m_dir.File("gps.sim"), std::ios::binary);
        for (int i = 0; i < 400; ++i) {
            char body[128];
            std::snprintf(body, sizeof body, "GPGGA,1000%02d.00,%09.4f,N,01131.0000,E,2,08,0.9,5.0,M,46.9,M,,",
                          i % 60, 4807.0 + i * 0.001);
            gps << Nmea(body) << "\r\n";
            if (i % 3 == 0)
                gps << Nmea("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K") << "\r\n";
        }
        std::ofstream cable(m_dir.File("cable.sim"), std::ios::binary);
        for (int i = 0; i < 400; ++i)
            cable << "CBL " << 100 + i << ".5\r\n";
        std::ofstream gyro(m_dir.File("gyro.sim"), std::ios::binary);
        for (int i = 0; i < 400; ++i) {
            char body[64];
            std::snprintf(body, sizeof body, "HEHDT,%05.1f,T", 100.0 + i * 0.1);
            gyro << Nmea(body) << "\r\n" << Nmea("HEHDG,98.3,0.0,E,12.6,W") << "\r\n";
        }
    }

    template <class T>
    T* AddSimulated(CDeviceArray& survey, const char* alias, const char* file)
    {
        auto* d = new T;
        d->SetAlias(alias);
        d->m_replayFromFile = 1;
        d->m_replayPacing = 0;
        d->m_replayPauseMs = 15;
        d->m_replayFile = m_dir.File(file);
        survey.AddDevice(d);
        return d;
    }

    // Two survey lines, 7 and 8, logged from the simulated instruments; the
    // hook changes the survey before it is saved.
    // The GPS's map window, which the recorded survey then holds.
    static void AddGpsMap(CDeviceArray& survey)
    {
        for (CDevice* d : survey.m_devices)
            if (dynamic_cast<CGps*>(d))
                d->AddDisplay(new CMapWnd);
    }
    // One line, logged until every device's file holds records of it and the
    // GPS's fixes among them, between records that are not logged: a loaded
    // machine may give the simulated instruments no turn for a while.
    static void LogLine(CDeviceArray& survey, const std::string& lineFile)
    {
        constexpr int kRecords = 8;
        std::vector<std::pair<CDataFileWriter*, int>> read;
        for (CDevice* d : survey.m_devices)
            if (CDataFileWriter* w = d->GetDataFileWriter())
                read.emplace_back(w, w->GetRecordCount());
        auto eachReadMore = [&](int n) {
            return std::all_of(read.begin(), read.end(),
                               [&](const auto& r) { return r.first->GetRecordCount() >= r.second + n; });
        };
        ASSERT_FALSE(read.empty());
        ASSERT_TRUE(WaitUntil([&] { return eachReadMore(2); }, 60000)) << "no records before the line";
        std::vector<std::pair<std::string, std::uint64_t>> files;
        for (CDevice* d : survey.m_devices)
            if (CDataFileWriter* w = d->GetDataFileWriter())
                files.emplace_back(d->GetDataFileName(), w->GetSize());
        survey.StartLogging();
        // A writer that lags may still write records stamped before the START:
        // they lie outside the line, so only records stamped after it count.
        std::string start;
        {
            std::ifstream in(lineFile, std::ios::binary);
            for (std::string text; std::getline(in, text);)
                if (text.rfind("START", 0) == 0)
                    start = StampKey(text);
        }
        ASSERT_FALSE(start.empty()) << "no START in " << lineFile;
        auto logged = [&] {
            for (const auto& [file, from] : files) {
                std::ifstream in(file, std::ios::binary);
                in.seekg(static_cast<std::streamoff>(from));
                const bool gps = file.find(".GPS.") != std::string::npos;
                std::size_t n = 0;
                for (std::string record; std::getline(in, record);)
                    if ((!gps || record.find("GGA,") != std::string::npos) && StampKey(record) >= start)
                        ++n;
                if (n < kRecords)
                    return false;
            }
            return true;
        };
        const bool whole = WaitUntil(logged, 60000);
        survey.StopLogging();
        ASSERT_TRUE(whole) << "the line did not get its records";
    }
    void Record(const std::function<void(CDeviceArray&)>& beforeSave = {})
    {
        auto* survey = new CDeviceArray;
        SetOpenSurvey(survey);
        AddSimulated<CGps>(*survey, "G", "gps.sim");
        AddSimulated<CCableDevice>(*survey, "C", "cable.sim");
        AddSimulated<CGyro>(*survey, "H", "gyro.sim");
        ASSERT_EQ(survey->StartAllDevices(), 1);
        survey->LoadSurveyLogs(m_survey, CREATE_ALWAYS, 1);
        survey->CreatePrinterClients();
        survey->m_currentLine.SetLineNumber(7);
        for (double layback : {25.5, 30.0}) {
            survey->m_interpolator.SetLayback(layback, 0.0);
            LogLine(*survey, m_survey + ".LineNumber");
            if (HasFatalFailure()) {
                DeleteOpenSurvey();
                return;
            }
        }
        if (beforeSave)
            beforeSave(*survey);
        ASSERT_EQ(survey->SaveProject(m_survey, 1), 1);
        DeleteOpenSurvey();
    }

    // The recorded survey opened in playback as the operator opens it: its
    // playback window, null when none opened.
    CMagplayDlg* OpenPlayback()
    {
        m_app.surveyPath = m_survey;
        m_app.OnPlayBackSurvey();
        return GetOpenSurvey() ? GetPlaybackDialog() : nullptr;
    }

    // The interpolator's setup in playback, answered as an operator who
    // re-interpolates: Yes to the playback question, OK to both dialogs, and
    // No to restarting the playback at the end.
    void ReinterpolateAsTheOperatorDoes()
    {
        SetMessageBoxResponder([this](const std::string& text, UINT) {
            boxes.push_back(text);
            if (text.rfind("Calling interpolator setup in playback mode", 0) == 0)
                return IDYES;
            return text.find("Would you like to restart playback?") != std::string::npos ? IDNO : IDOK;
        });
        QObject owner;
        AcceptWhenShown<CInterpolatorCfg>(&owner);
        AcceptWhenShown<CReinterpolationSelectionDlg>(&owner);
        m_app.OnInterpolatorSetup(0);
    }

    TempDir m_dir;
    std::string m_survey;
    PlaybackApp m_app;
    std::vector<std::string> boxes;
    std::mutex m_traceLock;
    std::string m_trace;
};

} // namespace

TEST_F(RecordedSurvey, ASurveyWithoutDataOrACancelledLoadingClosesAtOnce)
{
    {
        CDeviceArray survey;
        AddSimulated<CCableDevice>(survey, "C", "cable.sim");
        ASSERT_EQ(survey.SaveProject(m_survey, 1), 1);
    }
    m_app.surveyPath = m_survey;
    m_app.OnPlayBackSurvey();
    EXPECT_EQ(GetOpenSurvey(), nullptr);
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), "There is no data in this survey. Can not play it back."),
              boxes.end());

    Record();
    boxes.clear();
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* loading = dynamic_cast<CLoadSurvey*>(w)) {
                EXPECT_EQ(loading->windowModality(), Qt::NonModal);
                loading->reject();
            }
    });
    m_app.OnPlayBackSurvey();
    EXPECT_EQ(GetOpenSurvey(), nullptr);
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes.front());
}

TEST_F(RecordedSurvey, AnInterpolatorInUseWithoutItsOutputFileIsWarnedAbout)
{
    const std::string warning = "Warning: INTERPOLATOR file does not exists or too small.";
    for (const int enabled : {1, 0}) {
        Record([&](CDeviceArray& survey) { survey.m_interpolator.m_bEnabled = enabled; });
        boxes.clear();
        m_app.surveyPath = m_survey;
        m_app.OnPlayBackSurvey();
        ASSERT_NE(GetOpenSurvey(), nullptr) << enabled;
        const bool warned = std::any_of(boxes.begin(), boxes.end(),
                                        [&](const std::string& b) { return b.rfind(warning, 0) == 0; });
        EXPECT_EQ(warned, enabled == 1);
        m_app.CloseSurvey(0);
        ASSERT_EQ(GetOpenSurvey(), nullptr);
    }

    // A recorded interpolator file of some size is found: no warning.
    Record([&](CDeviceArray& survey) { survey.m_interpolator.m_bEnabled = 1; });
    std::ofstream(m_survey + ".INTERPOLATOR.INT", std::ios::binary) << std::string(200, 'x') << "\r\n";
    boxes.clear();
    m_app.surveyPath = m_survey;
    m_app.OnPlayBackSurvey();
    ASSERT_NE(GetOpenSurvey(), nullptr);
    EXPECT_TRUE(std::none_of(boxes.begin(), boxes.end(),
                             [&](const std::string& b) { return b.rfind(warning, 0) == 0; }));
}

TEST_F(RecordedSurvey, OpeningThePlaybackCentresTheMapOnTheFirstRecordedPosition)
{
    Record(AddGpsMap);
    CMagplayDlg* dlg = OpenPlayback();
    ASSERT_NE(dlg, nullptr);
    CDeviceArray* survey = GetOpenSurvey();
    ASSERT_NE(survey, nullptr);
    // The first recorded fix of line 7, as its file holds it.
    const double firstLat = RecordedLatitude(*dlg, dlg->GetLine(0).firstRecord, dlg->GetLine(0).lastRecord);
    ASSERT_NE(firstLat, 0);
    CMapWnd* map = nullptr;
    for (CDevice* d : survey->m_devices)
        for (int i = 0; i < d->GetDisplays().GetTotalDisplay(); ++i)
            if (auto* m = dynamic_cast<CMapWnd*>(d->GetDisplays().GetDisplay(i)))
                map = m;
    ASSERT_NE(map, nullptr);
    // Nothing has played: the map already shows the track, not 0 N 0 E.
    EXPECT_TRUE(dlg->m_start->isEnabled());
    std::lock_guard lock(map->mapLock);
    EXPECT_NEAR(map->centreLat, firstLat, 1e-6);
    EXPECT_NEAR(map->centreLon, 11.0 + 31.0 / 60.0, 1e-6);
}

// A receiver without a fix sends quality 0, with empty position fields or with
// 0, 0 or a stale position: none of them is where the survey begins. The map
// opens on the first recorded fix, in a later line when the first has none, and
// stays where it was when the recording has none.
TEST(PlaybackMap, OpensOnTheFirstRecordedFixNotOnAPositionWithoutOne)
{
    const std::string empty = Nmea("GPGGA,100000.00,,,,,0,00,99.9,,M,,M,,");
    const std::string zeros = Nmea("GPGGA,100001.00,0000.0000,N,00000.0000,E,0,00,99.9,,M,,M,,");
    const std::string stale = Nmea("GPGGA,100001.00,5000.0000,N,00300.0000,E,0,00,99.9,,M,,M,,");
    const std::string fix = Nmea("GPGGA,100002.00,4807.5000,N,01131.0000,E,1,08,0.9,5.0,M,46.9,M,,");
    const std::string lines = "START LINE 1 0.00  12/14/26 10:00:00.000\r\nSTOP  LINE 1 0.00  12/14/26 10:00:01.000\r\n"
                              "START LINE 2 0.00  12/14/26 10:00:02.000\r\nSTOP  LINE 2 0.00  12/14/26 10:00:03.000\r\n";
    const struct
    {
        const char* name;
        std::vector<std::string> records; // one a second from 10:00:00
        double lat, lon;
    } cases[] = {
        {"a stale position before the fix", {stale, fix, fix}, 48.125, 11.0 + 31.0 / 60.0},
        {"no fix in the first line", {empty, zeros, fix, fix}, 48.125, 11.0 + 31.0 / 60.0},
        {"no fix at all", {empty, zeros, empty, stale}, -33.0, 151.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        {
            std::ofstream f(dir.File("s.GPS.G"), std::ios::binary);
            for (std::size_t i = 0; i < c.records.size(); ++i)
                f << c.records[i] << Stamp(static_cast<double>(i)) << "\r\n";
            std::ofstream(dir.File("s.lin"), std::ios::binary) << lines;
        }
        CDeviceArray survey;
        SetOpenSurvey(&survey);
        auto* gps = new CGps;
        survey.AddDevice(gps);
        auto* map = new CMapWnd;
        gps->AddDisplay(map);
        map->CentreOnPosition(151.0, -33.0); // where the map was
        CMagplayDlg dlg(1);
        ASSERT_EQ(dlg.AddFile(dir.File("s.GPS.G"), 0, PLAYBACK_KIND_GPS), 1);
        ASSERT_EQ(dlg.SortRecords(), 1);
        ASSERT_EQ(dlg.LoadLines(dir.File("s.lin")), 1);
        dlg.OnInitDialog();
        {
            std::lock_guard lock(map->mapLock);
            EXPECT_NEAR(map->centreLat, c.lat, 1e-9);
            EXPECT_NEAR(map->centreLon, c.lon, 1e-9);
        }
        SetOpenSurvey(nullptr);
    }
}

TEST_F(RecordedSurvey, PlaysBackLineByLineAndReinterpolatesToTheEnd)
{
    Record();
    ASSERT_TRUE(fs::exists(m_survey + ".GPS.G"));
    ASSERT_TRUE(fs::exists(m_survey + ".LineNumber"));

    CMagplayDlg* dlg = OpenPlayback();
    ASSERT_NE(dlg, nullptr);
    CDeviceArray* survey = GetOpenSurvey();
    ASSERT_NE(survey, nullptr);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->windowTitle().toStdString(), "Varnok playback");
    ASSERT_EQ(dlg->m_lineList->count(), 2);
    EXPECT_EQ(dlg->m_lineList->itemText(0).toStdString(), "Line 7");
    EXPECT_EQ(dlg->m_lineList->itemText(1).toStdString(), "Line 8");
    EXPECT_DOUBLE_EQ(dlg->GetLineLayback(0), 25.5);
    EXPECT_DOUBLE_EQ(dlg->GetLineLayback(1), 30.0);
    EXPECT_EQ(dlg->GetFileCount(), 3); // the interpolator recorded nothing

    // Line 8 played to its end: the GPS's last fix is the line's last position.
    CGps* gps = nullptr;
    for (CDevice* d : survey->m_devices)
        if (auto* g = dynamic_cast<CGps*>(d))
            gps = g;
    ASSERT_NE(gps, nullptr);
    dlg->m_lineList->setCurrentIndex(1);
    dlg->OnSelectLine();
    dlg->OnStart(); // at the recorded speed every line reaches its device
    ASSERT_TRUE(WaitFor([&] { return dlg->m_start->isEnabled(); }));
    EXPECT_EQ(survey->GetLineNumber(), 8);
    const double lastLat = RecordedLatitude(*dlg, dlg->GetLine(1).lastRecord, dlg->GetLine(1).firstRecord);
    double lon = 0, lat = 0, t = 0;
    ASSERT_TRUE(WaitFor([&] { return gps->GetLastFix(&lon, &lat, &t) && std::abs(lat - lastLat) < 1e-6; }, 30000))
        << lat << " " << lastLat;

    // Re-interpolation: every line with the handshake, then "Terminate Survey".
    survey->m_reinterpolating = 1;
    SetReadWaitMs(200000);
    dlg->m_linePauseMs = 20;
    // The program's own handshake times: a loaded machine may keep a line from
    // its device for seconds; a line no device takes still shows as a sync error.
    ASSERT_EQ(dlg->StartReinterpolation(m_survey + ".INTERPOLATOR.INT.BAK", m_survey + ".INTERPOLATOR.INT"), 1);
    EXPECT_FALSE(dlg->m_speedSlider->isEnabled());
    dlg->ResumeReinterpolation();
    ASSERT_TRUE(WaitFor([] { return GetOpenSurvey() == nullptr; }, 30000)) << Trace();
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), "Re-interpoltion is complete.\nWould you like to restart playback?"),
              boxes.end());
    EXPECT_EQ(Trace().find("Sync error"), std::string::npos) << Trace();
    EXPECT_EQ(GetReadWaitMs(), 10u);
}

// --- a re-interpolation that no device acknowledges

namespace {

class UnansweredRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::ofstream f(m_dir.File("gps.dat"), std::ios::binary);
        for (int i = 0; i < 30; ++i)
            f << "$GPGGA," << i << Stamp(i) << "\r\n";
        f.close();
        m_mailbox = MailboxCreate();
        SetOpenSurvey(&m_survey); // the run walks the lines of an open survey
        m_dlg = std::make_unique<CMagplayDlg>(15);
        ASSERT_EQ(m_dlg->AddFile(m_dir.File("gps.dat"), m_mailbox, PLAYBACK_KIND_GPS), 1);
        ASSERT_EQ(m_dlg->SortRecords(), 1);
        m_dlg->SetPositionSentenceTest([](const std::string&) { return true; });
        m_dlg->SetHandshakeTimes(5, 5);
        m_dlg->m_linePauseMs = 0;
        m_dlg->OnInitDialog();
    }
    void TearDown() override
    {
        m_dlg.reset();
        SetOpenSurvey(nullptr);
        SetMessageBoxResponder(nullptr);
        MailboxDestroy(m_mailbox);
    }
    void Run()
    {
        ASSERT_EQ(m_dlg->StartReinterpolation(m_dir.File("int.new"), m_dir.File("int.old")), 1);
        m_dlg->ResumeReinterpolation();
    }

    TempDir m_dir;
    int m_mailbox = 0;
    CDeviceArray m_survey;
    std::unique_ptr<CMagplayDlg> m_dlg;
};

} // namespace

TEST_F(UnansweredRun, TheTwentiethTimeOutEndsTheRunWithItsMessage)
{
    std::vector<std::string> texts;
    SetMessageBoxResponder([&](const std::string& text, UINT type) {
        texts.push_back(text);
        EXPECT_EQ(type & MB_ICONMASK, MB_ICONSTOP);
        EXPECT_FALSE(m_dlg->m_doneSignal.IsSet()); // the run waits for the operator
        return IDOK;
    });
    Run();
    ASSERT_TRUE(WaitFor([&] { return !texts.empty() && m_dlg->m_start->isEnabled(); }));
    EXPECT_EQ(texts.front().substr(0, 66), "Maximum number sync errors during re-interpolation exceeded 20.\n\nP");
    EXPECT_TRUE(m_dlg->IsAborted());
    EXPECT_FALSE(m_dlg->m_stop->isEnabled());
    m_dlg->Reinterpolate(0, -1); // given up: a further run returns at once
}

TEST_F(UnansweredRun, ClosingTheSurveyWhileTheMessageIsUpDoesNotHang)
{
    bool closed = false;
    SetMessageBoxResponder([&](const std::string&, UINT) {
        m_dlg.reset(); // the survey closes from the menu meanwhile
        closed = true;
        return IDOK;
    });
    Run();
    ASSERT_TRUE(WaitFor([&] { return closed; }));
}

// --- the interpolator's sheet in playback hands the survey to a re-interpolation

namespace {

struct KeepFileAs : CAppInterpolatorHost
{
    std::string keepAs;
    std::vector<std::string> asked;
    std::string AskSaveFileName(const std::string& title, const std::string&, const std::string&, bool) override
    {
        asked.push_back(title);
        return keepAs;
    }
};

} // namespace

TEST_F(RecordedSurvey, TheInterpolatorSheetReinterpolatesIntoANewFileAndKeepsTheOldOne)
{
    Record([](CDeviceArray& survey) { survey.m_interpolator.m_bEnabled = 1; });
    const std::string intFile = m_survey + ".INTERPOLATOR.INT";
    std::ofstream(intFile, std::ios::binary) << std::string(200, 'o') << "\r\n";
    CMagplayDlg* dlg = OpenPlayback();
    ASSERT_NE(dlg, nullptr);
    CDeviceArray* survey = GetOpenSurvey();
    ASSERT_NE(survey, nullptr);
    ASSERT_EQ(survey->m_interpolator.GetDataFileName(), intFile);
    dlg->m_linePauseMs = 20;
    dlg->SetHandshakeTimes(3000, 3000);

    KeepFileAs host;
    host.keepAs = m_dir.File("kept.INT");
    SetInterpolatorHost(&host);
    ReinterpolateAsTheOperatorDoes();
    EXPECT_EQ(host.asked, std::vector<std::string>{"Save old interpolator log file as:"});
    EXPECT_EQ(survey->m_reinterpolating, 1);
    EXPECT_FALSE(dlg->m_speedSlider->isEnabled()); // the all-lines run has the window
    EXPECT_EQ(survey->m_interpolator.IsEngineRunning(), 1);
    SetInterpolatorHost(&m_app.m_interpolatorHost);

    std::ifstream kept(m_dir.File("kept.INT"), std::ios::binary);
    std::string line;
    std::getline(kept, line);
    EXPECT_EQ(line, std::string(200, 'o') + "\r");
    EXPECT_TRUE(fs::exists(intFile)); // the new file, opened by the new engine
    EXPECT_EQ(survey->m_interpolator.m_sLogFileName, intFile);
}

// The note that undoes a run the program does not see end comes before the
// recorded file moves: a run whose note cannot be written (here a folder has
// its name; a full disk does the same) leaves every file as it was, does not
// start, and the operator reads why.
TEST_F(RecordedSurvey, ARunWhoseNoteCannotBeWrittenDoesNotStartAndSaysWhy)
{
    Record([](CDeviceArray& survey) { survey.m_interpolator.m_bEnabled = 1; });
    const std::string intFile = m_survey + ".INTERPOLATOR.INT";
    const std::string recorded = std::string(200, 'o') + "\r\n";
    std::ofstream(intFile, std::ios::binary) << recorded;
    const std::string note = ReinterpolationNotePath(m_survey);
    fs::create_directory(note);
    CMagplayDlg* dlg = OpenPlayback();
    ASSERT_NE(dlg, nullptr);
    CDeviceArray* survey = GetOpenSurvey();
    ASSERT_NE(survey, nullptr);

    KeepFileAs host;
    host.keepAs = m_dir.File("kept.INT");
    SetInterpolatorHost(&host);
    boxes.clear();
    ReinterpolateAsTheOperatorDoes();
    SetInterpolatorHost(&m_app.m_interpolatorHost);
    const std::string why = "The re-interpolation has not been started: the note that lets it be undone if the "
                            "program stops during it could not be written:\n" +
                            note + "\n(File exists)\nNo file has been changed.";
    EXPECT_EQ(boxes.back(), why);
    EXPECT_EQ(std::count_if(boxes.begin(), boxes.end(),
                            [](const std::string& b) { return b.rfind("Can not rename", 0) == 0; }),
              0);
    EXPECT_EQ(survey->m_reinterpolating, 0);
    EXPECT_TRUE(dlg->m_start->isEnabled());
    EXPECT_FALSE(fs::exists(m_dir.File("kept.INT")));
    std::ifstream in(intFile, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), recorded);
}

// The survey closed in the middle of the run, by Terminate Survey or by the
// program's end: the half-written file goes, the recorded one comes back under
// its own name, and the run is not called complete.
TEST_F(RecordedSurvey, ASurveyClosedInTheMiddleOfAReinterpolationGetsItsRecordedFileBack)
{
    const std::vector<std::pair<const char*, std::function<int(PlaybackApp&, CMagplayDlg&)>>> closes = {
        {"Terminate Survey", [](PlaybackApp& app, CMagplayDlg&) { app.OnTerminateSurvey(); return 1; }},
        {"the program's end", [](PlaybackApp& app, CMagplayDlg&) { return app.CloseForExit(); }},
        // Start clears the cancel that Stop set, before the run's own close arrives.
        {"Stop and Start, then Terminate Survey",
         [](PlaybackApp& app, CMagplayDlg& dlg) {
             dlg.OnStop();
             dlg.OnStart();
             app.OnTerminateSurvey();
             return 1;
         }},
    };
    Record([](CDeviceArray& survey) { survey.m_interpolator.m_bEnabled = 1; survey.m_interpolator.SetCentralMeridian(9); });
    const std::string intFile = m_survey + ".INTERPOLATOR.INT";
    const std::string recorded = std::string(200, 'o') + "\r\n";
    for (const auto& [name, close] : closes) {
        SCOPED_TRACE(name);
        std::ofstream(intFile, std::ios::binary) << recorded;
        fs::remove(m_dir.File("kept.INT"));
        CMagplayDlg* dlg = OpenPlayback();
        ASSERT_NE(dlg, nullptr);
        dlg->m_linePauseMs = 600000; // the run waits after its first line until it is stopped

        KeepFileAs host;
        host.keepAs = m_dir.File("kept.INT");
        SetInterpolatorHost(&host);
        ReinterpolateAsTheOperatorDoes();
        SetInterpolatorHost(&m_app.m_interpolatorHost);
        ASSERT_EQ(GetOpenSurvey()->m_reinterpolating, 1);
        ASSERT_TRUE(fs::exists(m_dir.File("kept.INT"))); // the run has put the recorded file aside
        EXPECT_TRUE(fs::exists(ReinterpolationNotePath(m_survey))); // until it has ended
        boxes.clear();

        EXPECT_EQ(close(m_app, *dlg), 1);
        EXPECT_EQ(GetOpenSurvey(), nullptr);
        EXPECT_EQ(boxes, std::vector<std::string>{"Re-interpoltion has been cancelled,\nWould you like to restart playback?"});
        std::ifstream in(intFile, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), recorded);
        EXPECT_FALSE(fs::exists(m_dir.File("kept.INT")));
        EXPECT_FALSE(fs::exists(ReinterpolationNotePath(m_survey)));
    }

    // The recorded file gone from where the run kept it: the close says so,
    // naming it, and leaves what the run wrote.
    m_app.surveyPath = m_survey;
    m_app.OnPlayBackSurvey();
    ASSERT_NE(GetPlaybackDialog(), nullptr);
    GetPlaybackDialog()->m_linePauseMs = 600000;
    KeepFileAs host;
    host.keepAs = m_dir.File("kept.INT");
    SetInterpolatorHost(&host);
    ReinterpolateAsTheOperatorDoes();
    SetInterpolatorHost(&m_app.m_interpolatorHost);
    ASSERT_TRUE(fs::remove(m_dir.File("kept.INT")));
    boxes.clear();
    m_app.OnTerminateSurvey();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], "The recorded interpolator file is not where the re-interpolation kept it:\n" +
                            m_dir.File("kept.INT") + "\n" + intFile + " holds what the re-interpolation wrote.");
    EXPECT_TRUE(fs::exists(intFile));
}

namespace {
constexpr char kKilledRunDir[] = "VARNOK_KILLED_REINTERPOLATION_DIR";
const char kRecordedRows[] = "RECORDED INTERPOLATOR ROWS\r\n";

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}
} // namespace

// Runs only as the child of the test below: re-interpolates until it is killed.
TEST_F(RecordedSurvey, ReinterpolatesUntilKilled)
{
    const char* dir = std::getenv(kKilledRunDir);
    if (!dir)
        GTEST_SKIP() << "runs as the child of ARunThatDidNotEndIsUndoneWhenTheSurveyOpensAgain";
    m_survey = std::string(dir) + "/sea.Survey";
    Record([](CDeviceArray& survey) {
        survey.m_interpolator.m_bEnabled = 1;
        survey.m_interpolator.SetCentralMeridian(9);
    });
    std::ofstream(m_survey + ".INTERPOLATOR.INT", std::ios::binary) << kRecordedRows;
    m_app.surveyPath = m_survey;
    m_app.OnPlayBackSurvey();
    ASSERT_NE(GetPlaybackDialog(), nullptr);
    GetPlaybackDialog()->m_linePauseMs = 600000;
    KeepFileAs host;
    host.keepAs = KeptInterpolatorFileName(m_survey + ".INTERPOLATOR.INT"); // as offered
    SetInterpolatorHost(&host);
    ReinterpolateAsTheOperatorDoes();
    // Where the simulated instruments' files are: the parent's survey replays them.
    std::ofstream(std::string(dir) + "/running") << m_dir.File("");
    for (;;) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The program killed in the middle of a re-interpolation: the next time the
// survey opens, live as after a restart or in playback, its recorded
// interpolator file is back under its own name and the operator hears why.
TEST_F(RecordedSurvey, ARunThatDidNotEndIsUndoneWhenTheSurveyOpensAgain)
{
    const std::string dir = fs::path(m_survey).parent_path().string();
    std::vector<std::string> env;
    {
        // As the second of two shards: the child's one case is the first.
        ScopedEnv total("GTEST_TOTAL_SHARDS", "2"), index("GTEST_SHARD_INDEX", "1");
        env = EnvironmentWithoutShard();
    }
    env.push_back(std::string(kKilledRunDir) + "=" + dir);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=RecordedSurvey.ReinterpolatesUntilKilled";
    char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        execve(self.c_str(), argv, envp.data());
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    const std::string running = dir + "/running";
    int status = 0;
    bool ended = false; // a child that ran no case, or failed, does not keep the wait
    const bool started = WaitFor(
        [&] { return !ReadAll(running).empty() || (ended = waitpid(pid, &status, WNOHANG) == pid); }, 120000);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(started && !ended) << "the child ended by itself, status " << status;
    const std::string childFiles = ReadAll(running);
    const std::string intFile = m_survey + ".INTERPOLATOR.INT";
    const std::string kept = KeptInterpolatorFileName(intFile);
    ASSERT_EQ(ReadAll(kept), kRecordedRows); // what the killed run left aside

    const std::string told = "The program stopped before the last re-interpolation of this survey was closed.\n"
                             "The interpolator file recorded before it has been put back:\n" +
                             intFile;
    auto toldOnce = [&] { return std::count(boxes.begin(), boxes.end(), told); };
    g_strCurrentSurveyPath = m_survey;
    m_app.OpenExistingSurvey(0);
    ASSERT_NE(GetOpenSurvey(), nullptr);
    EXPECT_EQ(ReadAll(intFile).substr(0, sizeof kRecordedRows - 1), kRecordedRows);
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(ReinterpolationNotePath(m_survey)));
    EXPECT_TRUE(WaitFor([&] { return toldOnce() == 1; })) << boxes.size();
    m_app.CloseSurvey(0);

    // In playback the same, from what such a run leaves.
    std::ofstream(intFile, std::ios::binary) << "HALF";
    std::ofstream(kept, std::ios::binary) << kRecordedRows;
    ASSERT_TRUE(WriteReinterpolationNote(m_survey, intFile, kept));
    m_app.surveyPath = m_survey;
    m_app.OnPlayBackSurvey();
    ASSERT_NE(GetPlaybackDialog(), nullptr);
    EXPECT_EQ(ReadAll(intFile), kRecordedRows);
    EXPECT_TRUE(WaitFor([&] { return toldOnce() == 2; })) << boxes.size();
    m_app.CloseSurvey(0);
    fs::remove_all(childFiles);
}

// The close a finished re-interpolation posts waits behind the box that is
// up; meanwhile the operator closes the survey and plays it back again. That
// close was the run's: the playback restarted after it stays open, and
// without a question, with and without "autoclose".
TEST_F(RecordedSurvey, AFinishedRunsCloseLeavesThePlaybackRestartedAfterItAlone)
{
    Record([](CDeviceArray& survey) {
        survey.m_interpolator.m_bEnabled = 1;
        survey.m_interpolator.SetCentralMeridian(9);
    });
    const std::string stopQuestion = "Are you sure you want to stop the survey?";
    for (const BOOL autoClose : {0, 1}) {
        SCOPED_TRACE(autoClose ? "autoclose" : "questions asked");
        m_app.m_bAutoClose = autoClose;
        CMagplayDlg* dlg = OpenPlayback();
        ASSERT_NE(dlg, nullptr);
        dlg->m_linePauseMs = 20;
        KeepFileAs host;
        host.keepAs = m_dir.File(autoClose ? "kept-2.INT" : "kept-1.INT");
        SetInterpolatorHost(&host);
        ReinterpolateAsTheOperatorDoes();
        SetInterpolatorHost(&m_app.m_interpolatorHost);
        // The run ends and posts its close; nothing has taken it yet.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (dlg->IsRunning() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(dlg->IsRunning());
        SetMessageBoxResponder([this](const std::string& text, UINT) {
            boxes.push_back(text);
            return text.find("Would you like to restart playback?") != std::string::npos ? IDYES : IDNO;
        });
        boxes.clear();
        const std::size_t traced = Trace().size();
        QDialog box(m_app.m_pMainWnd);
        const CDeviceArray* restarted = nullptr;
        QTimer::singleShot(0, &box, [&] {
            QCoreApplication::sendPostedEvents(); // the run's close, behind the box
            m_app.OnTerminateSurvey();            // the operator's, Yes to play back again
            restarted = GetOpenSurvey();
            box.accept();
        });
        box.exec();
        ASSERT_NE(restarted, nullptr);
        EXPECT_TRUE(WaitFor([&] {
            return Trace().find("dropped", traced) != std::string::npos ||
                   std::count(boxes.begin(), boxes.end(), stopQuestion) > 0 || GetOpenSurvey() != restarted;
        }));
        EXPECT_EQ(GetOpenSurvey(), restarted);
        EXPECT_EQ(std::count(boxes.begin(), boxes.end(), stopQuestion), 0);
        m_app.m_bAutoClose = 0;
        m_app.CloseSurvey(0);
    }
}

TEST_F(RecordedSurvey, WithTheInterpolatorOnTheReinterpolationRunsToTheEndIntoTheNewFile)
{
    Record([](CDeviceArray& survey) { survey.m_interpolator.m_bEnabled = 1; survey.m_interpolator.SetCentralMeridian(9); });
    const std::string intFile = m_survey + ".INTERPOLATOR.INT";
    CMagplayDlg* dlg = OpenPlayback();
    ASSERT_NE(dlg, nullptr);
    CDeviceArray* survey = GetOpenSurvey();
    ASSERT_NE(survey, nullptr);
    dlg->m_linePauseMs = 20; // and the program's own handshake times, as above

    ReinterpolateAsTheOperatorDoes();
    ASSERT_EQ(survey->m_reinterpolating, 1);

    ASSERT_TRUE(WaitFor([] { return GetOpenSurvey() == nullptr; }, 120000)) << Trace();
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), "Re-interpoltion is complete.\nWould you like to restart playback?"),
              boxes.end());
    const std::string trace = Trace();
    EXPECT_EQ(trace.find("Sync error"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("full"), std::string::npos) << trace;
    EXPECT_TRUE(fs::exists(intFile));
}

// The survey's own line record is the survey's next live line: a save while
// the lines are re-interpolated (a settings command's) keeps it, so a live
// survey continued afterwards takes no line number twice.
TEST_F(RecordedSurvey, ASaveWhileReinterpolatingKeepsTheSurveysNextLineAndWindows)
{
    Record([](CDeviceArray& survey) {
        survey.m_interpolator.m_bEnabled = 1;
        survey.m_interpolator.SetCentralMeridian(9);
        AddGpsMap(survey);
    });
    m_app.surveyPath = m_survey;
    m_app.OnPlayBackSurvey();
    CDeviceArray* survey = GetOpenSurvey();
    ASSERT_NE(survey, nullptr);
    ASSERT_EQ(survey->m_currentLine.GetLineNumber(), 9); // lines 7 and 8 were logged
    auto displays = [](CDeviceArray& s) {
        int n = 0;
        for (int i = 0; i < s.GetDeviceCount(); ++i)
            n += s.GetDevice(i)->GetDisplays().GetTotalDisplay();
        return n;
    };
    const int windows = displays(*survey);
    ASSERT_GT(windows, 0);
    CMagplayDlg* dlg = GetPlaybackDialog();
    ASSERT_NE(dlg, nullptr);
    dlg->m_linePauseMs = 300;
    ReinterpolateAsTheOperatorDoes();
    ASSERT_EQ(survey->m_reinterpolating, 1);

    // Once line 8 is being re-interpolated, a command saves the survey.
    bool saved = false;
    ASSERT_TRUE(WaitFor([&] {
        if (!saved && GetOpenSurvey() && GetOpenSurvey()->GetLineNumber() == 8) {
            EXPECT_EQ(GetOpenSurvey()->m_currentLine.GetLineNumber(), 9);
            m_app.SaveSurveyAndDefaults();
            saved = true;
        }
        return GetOpenSurvey() == nullptr;
    }, 120000)) << Trace();
    ASSERT_TRUE(saved);
    CDeviceArray reloaded;
    ASSERT_TRUE(reloaded.LoadProject(m_survey));
    EXPECT_EQ(reloaded.m_currentLine.GetLineNumber(), 9);
    // Nor are the survey's windows lost, which the run takes down.
    EXPECT_EQ(displays(reloaded), windows);
}

TEST_F(RecordedSurvey, AWrongCentralMeridianStopsTheReinterpolationAtOnceWithItsReason)
{
    // The recorded fixes lie at 11.5 E: meridian 0 is more than a zone away.
    Record([](CDeviceArray& survey) { survey.m_interpolator.m_bEnabled = 1; survey.m_interpolator.SetCentralMeridian(0); });
    const std::string intFile = m_survey + ".INTERPOLATOR.INT";
    CMagplayDlg* dlg = OpenPlayback();
    ASSERT_NE(dlg, nullptr);
    CDeviceArray* survey = GetOpenSurvey();
    ASSERT_NE(survey, nullptr);
    dlg->m_linePauseMs = 20;
    dlg->SetHandshakeTimes(3000, 3000);

    ReinterpolateAsTheOperatorDoes();
    ASSERT_EQ(survey->m_reinterpolating, 1);

    ASSERT_TRUE(WaitFor([] { return GetOpenSurvey() == nullptr; }, 60000)) << Trace();
    EXPECT_NE(std::find(boxes.begin(), boxes.end(),
                        "Wrong INTERPOLATOR central meridian!\nThe correct value should be 9\nPlease adjust in "
                        "Output Devices/Interpolator/UTM!\n\nRe-interpolation has been stopped."),
              boxes.end());
    EXPECT_NE(std::find(boxes.begin(), boxes.end(),
                        "Re-interpoltion has been cancelled,\nWould you like to restart playback?"),
              boxes.end());
    // No feeder waited on a ring the engine would never drain.
    const std::string trace = Trace();
    EXPECT_EQ(trace.find("Sync error"), std::string::npos) << trace;
    // The survey had no interpolator file: the useless new one is not left.
    EXPECT_FALSE(fs::exists(intFile));
}
