// The recording path's windows: the data-flow alarm window, the line number,
// incremental logging, comment and survey information dialogs, and the bytes
// the comment and ".lbl" files receive.
#include "FileTestSupport.h"
#include "ManualClock.h"
#include "WaitUntil.h"
#include "XvfbCase.h"
#include "app/dialogs/CommentDlg.h"
#include "app/dialogs/IncrementalLogDlg.h"
#include "app/dialogs/LineCfg.h"
#include "app/dialogs/SurveyInfo.h"
#include "devices/Alarm.h"
#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/GpsFix.h"
#include "devices/Sample.h"
#include "devices/recording/PlayBackData.h"
#include "devices/SurveyContext.h"
#include "display/AlarmWnd.h"
#include "display/SlotWnd.h"
#include "instruments/gps/GpsFeed.h"
#include "platform/MailboxTable.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QScreen>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Boxes
{
    std::vector<std::string> texts;
    Boxes()
    {
        SetMessageBoxResponder([this](const std::string& t, UINT) {
            texts.push_back(t);
            return IDOK;
        });
    }
    ~Boxes() { SetMessageBoxResponder(nullptr); }
};

// The program's clock, set by the test while it lives.
struct PcClock : ManualClock
{
    explicit PcClock(long long atMs)
    {
        ms = atMs;
        SetPcClock(this);
    }
    ~PcClock() { SetPcClock(nullptr); }
};

struct Folder
{
    std::string path = (std::filesystem::temp_directory_path() / ("varnok-dlg-" + std::to_string(getpid()))).string();
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() { std::filesystem::remove_all(path); }
};

bool PumpUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 300; ++i) {
        QCoreApplication::processEvents();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class CClearingDevice : public CDevice
{
public:
    int cleared = 0;
    void ClearDataError() override { ++cleared; }
};

} // namespace

TEST(AlarmWindow, ShowsTheLinesAndOkHidesItAndClearsTheError)
{
    CDeviceArray survey;
    SetOpenSurvey(&survey);
    SetAlarmViewFactory([](CAlarm* a) { return new CAlarmView(a, nullptr); });
    {
        auto* dev = new CClearingDevice;
        survey.AddDevice(dev);
        CAlarm* alarm = dev->GetAlarmWindow();
        ASSERT_NE(alarm, nullptr);
        CAlarmWnd* wnd = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* a = qobject_cast<CAlarmWnd*>(w))
                wnd = a;
        ASSERT_NE(wnd, nullptr);
        EXPECT_EQ(wnd->windowTitle(), "Data Quality Control: Warning");
        EXPECT_EQ(wnd->LineText(0), "No warning");

        // A quality check on a worker thread raises the warning.
        std::thread worker([&] {
            alarm->ShowAlarm(1);
            alarm->SetText("Stop data flow from SerialDevice!\n", "second", nullptr);
        });
        worker.join();
        ASSERT_TRUE(PumpUntil([&] { return wnd->isVisible() && wnd->LineText(1) == "second"; }));
        EXPECT_EQ(wnd->LineText(0), "Stop data flow from SerialDevice!\n");
        EXPECT_EQ(alarm->CountLines(), 2);

        wnd->accept();
        EXPECT_EQ(dev->cleared, 1);
        EXPECT_FALSE(alarm->IsVisible());
        ASSERT_TRUE(PumpUntil([&] { return !wnd->isVisible(); }));
        dev->Destroy();
        delete dev; // takes its window with it
        EXPECT_TRUE(PumpUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<CAlarmWnd*>(w))
                    return false;
            return true;
        }));
    }
    SetAlarmViewFactory(nullptr);
    SetOpenSurvey(nullptr);
}

TEST(AlarmWindow, AWarningShowsWithItsLinesAtOnce)
{
    CDeviceArray survey;
    SetOpenSurvey(&survey);
    SetAlarmViewFactory([](CAlarm* a) { return new CAlarmView(a, nullptr); });
    auto* dev = new CClearingDevice;
    survey.AddDevice(dev);
    CAlarm* alarm = dev->GetAlarmWindow();
    ASSERT_NE(alarm, nullptr);
    CAlarmWnd* wnd = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* a = qobject_cast<CAlarmWnd*>(w))
            wnd = a;
    ASSERT_NE(wnd, nullptr);
    std::thread worker([&] {
        alarm->ShowAlarm(1);
        alarm->SetText("Stop data flow from SerialDevice!\n", nullptr, nullptr);
    });
    worker.join();
    // one turn of the event loop, no refresh tick: the window shows what was set
    QCoreApplication::processEvents();
    ASSERT_TRUE(wnd->isVisible());
    EXPECT_EQ(wnd->LineText(0), "Stop data flow from SerialDevice!\n");
    EXPECT_EQ(wnd->LineText(1), "");
    dev->Destroy();
    delete dev;
    SetAlarmViewFactory(nullptr);
    SetOpenSurvey(nullptr);
}

// Two magnetometers of one type that fail alike are told apart by their
// aliases; an alarm of no device names none.
TEST(AlarmWindow, NamesItsDeviceByTheAlias)
{
    CDeviceArray survey;
    SetOpenSurvey(&survey);
    QWidget frame;
    SetAlarmViewFactory([&frame](CAlarm* a) { return new CAlarmView(a, &frame); });
    std::vector<CClearingDevice*> devices;
    std::vector<CAlarmWnd*> windows;
    for (const char* alias : {"T64A", "T64B"}) {
        auto* dev = new CClearingDevice;
        survey.AddDevice(dev);
        dev->SetAlias(alias);
        devices.push_back(dev);
        windows.push_back(frame.findChildren<CAlarmWnd*>().back());
        dev->GetAlarmWindow()->ShowAlarm(1);
        dev->GetAlarmWindow()->SetText("Tune  and cycle rate change failure.", "Please check and try again!", "");
    }
    ASSERT_TRUE(PumpUntil([&] { return windows[0]->isVisible() && windows[1]->isVisible(); }));
    for (CAlarmWnd* w : windows)
        ASSERT_TRUE(PumpUntil([&] { return w->LineText(0) == "Tune  and cycle rate change failure."; }));
    EXPECT_EQ(windows[0]->DeviceText(), "Device: T64A");
    EXPECT_EQ(windows[1]->DeviceText(), "Device: T64B");

    CAlarm deviceless(nullptr);
    CAlarmWnd alone(&deviceless, &frame);
    deviceless.SetText("5:INTERPOLATOR: can not interpolate ORE. ", nullptr, nullptr);
    alone.ShowWarning(false);
    EXPECT_EQ(alone.DeviceText(), "");
    for (CClearingDevice* d : devices) {
        d->Destroy();
        delete d;
    }
    SetAlarmViewFactory(nullptr);
    SetOpenSurvey(nullptr);
}

// Devices whose warnings open over a window near the screen's top left.
struct AlarmsOverAWindow
{
    CDeviceArray survey;
    QWidget frame;
    QRect screen;
    std::vector<CClearingDevice*> devices;
    std::vector<CAlarmWnd*> windows;

    AlarmsOverAWindow()
    {
        SetOpenSurvey(&survey);
        screen = frame.screen()->availableGeometry();
        frame.setGeometry(screen.x() + 50, screen.y() + 20, 600, 300);
        frame.show();
        SetAlarmViewFactory([this](CAlarm* a) { return new CAlarmView(a, &frame); });
    }
    ~AlarmsOverAWindow()
    {
        for (CClearingDevice* d : devices) {
            d->Destroy();
            delete d;
        }
        SetAlarmViewFactory(nullptr);
        SetOpenSurvey(nullptr);
    }
    void Add(int count)
    {
        for (int i = 0; i < count; ++i) {
            auto* dev = new CClearingDevice;
            survey.AddDevice(dev);
            devices.push_back(dev);
            windows.push_back(frame.findChildren<CAlarmWnd*>().back());
        }
    }
};

// Warnings of several devices open one below the other: none hides another's
// device name or text.
TEST(AlarmWindow, AlarmsOfSeveralDevicesOpenOneBelowTheOtherInsideTheScreen)
{
    AlarmsOverAWindow up;
    up.Add(3);
    const QRect& screen = up.screen;
    QWidget& frame = up.frame;
    const std::vector<CClearingDevice*>& devices = up.devices;
    const std::vector<CAlarmWnd*>& windows = up.windows;
    auto raise = [](CClearingDevice* d) {
        d->GetAlarmWindow()->ShowAlarm(1);
        d->GetAlarmWindow()->SetText("Stop data flow from X!\n", nullptr, nullptr);
    };
    for (CClearingDevice* d : devices)
        raise(d);
    ASSERT_TRUE(PumpUntil([&] {
        return std::all_of(windows.begin(), windows.end(), [](CAlarmWnd* w) { return w->isVisible(); });
    }));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(screen.contains(windows[i]->frameGeometry())) << i;
        if (i > 0) {
            EXPECT_EQ(windows[i]->x(), windows[i - 1]->x()) << i;
            EXPECT_GT(windows[i]->y(), windows[i - 1]->y()) << i;
        }
        for (int j = 0; j < i; ++j)
            EXPECT_FALSE(windows[i]->frameGeometry().intersects(windows[j]->frameGeometry())) << j << " and " << i;
    }
    // The first over the middle of its frame; OK frees its place for the next alarm.
    EXPECT_LE((windows[0]->frameGeometry().center() - frame.frameGeometry().center()).manhattanLength(), 4);
    const QPoint first = windows[0]->pos();
    windows[0]->accept();
    ASSERT_TRUE(PumpUntil([&] { return !windows[0]->isVisible(); }));
    raise(devices[0]);
    ASSERT_TRUE(PumpUntil([&] { return windows[0]->isVisible(); }));
    EXPECT_EQ(windows[0]->pos(), first);
}

// An alarm empties its lines as it shows and gets them just after: a window
// that came up before they did is placed again by the size it shows with,
// over the middle of its owner, not left where its bare size put it with its
// text reaching off to the right.
TEST(AlarmWindow, AWarningThatCameBeforeItsLinesIsPlacedByItsSizeWithThem)
{
    AlarmsOverAWindow up;
    up.Add(1);
    CClearingDevice* dev = up.devices[0];
    CAlarmWnd* wnd = up.windows[0];
    dev->GetAlarmWindow()->ShowAlarm(1);
    QCoreApplication::processEvents();
    ASSERT_TRUE(wnd->isVisible());
    ASSERT_EQ(wnd->LineText(0), "");
    const int bare = wnd->frameGeometry().width();
    dev->GetAlarmWindow()->SetText("INTERPOLATOR OUTPUT COM8: 446 records dropped!",
                                   "They could not go out in time: port down, busy or not read.",
                                   nullptr);
    ASSERT_TRUE(PumpUntil([&] { return wnd->frameGeometry().width() > bare + 100; }));
    EXPECT_LE((wnd->frameGeometry().center() - up.frame.frameGeometry().center()).manhattanLength(), 4);
    EXPECT_TRUE(up.screen.contains(wnd->frameGeometry()));
}

// A window manager frames a window some time after it shows: warnings that
// open together are placed before it has framed any of them, and still end
// one below the other, each frame whole and inside the screen (two outputs
// unplugged at once covered the first one's OK with the second's title bar).
TEST(AlarmWindow, UnderAWindowManagerAlarmsThatOpenTogetherEndOneBelowTheOther)
{
    if (!OnX11()) {
        RunCaseOnXvfb("openbox");
        return;
    }
    CDeviceArray survey;
    SetOpenSurvey(&survey);
    QMainWindow main;
    main.showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    const QRect screen = main.screen()->geometry();
    SetAlarmViewFactory([&main](CAlarm* a) { return new CAlarmView(a, &main); });
    std::vector<CClearingDevice*> devices;
    std::vector<CAlarmWnd*> windows;
    for (int i = 0; i < 3; ++i) {
        auto* dev = new CClearingDevice;
        survey.AddDevice(dev);
        devices.push_back(dev);
        windows.push_back(main.findChildren<CAlarmWnd*>().back());
        // in one turn of the event loop, as outputs that fail together raise them
        dev->GetAlarmWindow()->ShowAlarm(1);
        dev->GetAlarmWindow()->SetText("STATUS OUTPUT COM9 COMMUNICATION ERROR!",
                                       "Please check the port and its cable: it is opened again once it is back.",
                                       "24 records dropped");
    }
    const auto apart = [&] {
        for (size_t i = 0; i < windows.size(); ++i) {
            const QRect frame = ScreenFrame(windows[i]);
            if (!windows[i]->isVisible() || frame.height() <= windows[i]->height() || !screen.contains(frame))
                return false;
            for (size_t j = 0; j < i; ++j)
                if (frame.intersects(ScreenFrame(windows[j])))
                    return false;
        }
        return true;
    };
    const bool ended = QTest::qWaitFor(apart, 10000);
    std::string frames;
    for (CAlarmWnd* w : windows) {
        const QRect f = ScreenFrame(w);
        frames += " (" + std::to_string(f.x()) + "," + std::to_string(f.y()) + " " + std::to_string(f.width()) + "x" +
                  std::to_string(f.height()) + ")";
    }
    EXPECT_TRUE(ended) << "frames on the screen:" << frames;
    for (CClearingDevice* d : devices) {
        d->Destroy();
        delete d;
    }
    SetAlarmViewFactory(nullptr);
    SetOpenSurvey(nullptr);
}

TEST(LineCfgDialog, EditTakesAnyIntTheArrowsStopAtTheirRange)
{
    Boxes boxes;
    CLineCfg dlg;
    dlg.m_lineNumber = 9999;
    dlg.ToControls();
    dlg.Step(1);
    dlg.Step(1);
    EXPECT_EQ(dlg.GetEdit()->text(), "10000");
    dlg.GetEdit()->setText("0");
    dlg.Step(-1);
    EXPECT_EQ(dlg.GetEdit()->text(), "0");
    dlg.GetEdit()->setText("20000");
    EXPECT_TRUE(dlg.FromControls());
    EXPECT_EQ(dlg.m_lineNumber, 20000);
    for (const char* bad : {"2147483647", "abc", ""}) {
        dlg.GetEdit()->setText(bad);
        EXPECT_FALSE(dlg.FromControls()) << bad;
    }
    // the texts every dialog uses for a number
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"Enter an integer between -2147483647 and 2147483646.",
                                                     "Enter an integer.", "Enter an integer."}));
    EXPECT_EQ(dlg.m_lineNumber, 20000);
}

TEST(IncrementalLogDialog, ListFollowsTheCheckAndShowsTheClosingHours)
{
    CIncrementalLogDlg dlg;
    dlg.m_useIncremental = 0;
    dlg.m_interval = 6; // 24 hours
    dlg.ToControls();
    EXPECT_EQ(dlg.GetHours()->currentIndex(), 6);
    EXPECT_FALSE(dlg.GetHours()->isEnabled());
    EXPECT_EQ(dlg.GetClosingText(), "");
    dlg.GetCheck()->setChecked(true);
    EXPECT_TRUE(dlg.GetHours()->isEnabled());
    EXPECT_EQ(dlg.GetClosingText(), "Closed at midnight");
    dlg.GetHours()->setCurrentIndex(4);
    EXPECT_EQ(dlg.GetClosingText(), "0,8,16");
    dlg.FromControls();
    EXPECT_EQ(dlg.m_useIncremental, 1);
    EXPECT_EQ(dlg.m_interval, 4);
}

TEST(CommentFile, BytesOfAStampedComment)
{
    Folder dir;
    const std::string file = dir.path + "/north.Survey.COMMENT";
    double utm[10];
    for (double& v : utm)
        v = MISSING_VALUE;
    utm[0] = 500000.12345;
    utm[1] = 6100000.5;
    utm[2] = 500010.0;
    utm[3] = 6100010.0;
    ASSERT_TRUE(AppendCommentFile(file, FormatComment("05/12/21 13:45:12.123", 0, utm, "first\r\nsecond")));
    ASSERT_TRUE(AppendCommentFile(file, FormatComment("05/12/21 13:46:00.000", 0, utm, "")));
    double none[10];
    for (double& v : none)
        v = MISSING_VALUE;
    ASSERT_TRUE(AppendCommentFile(file, FormatComment("", 0, none, "")));
    double geo[10];
    for (double& v : geo)
        v = MISSING_VALUE;
    geo[0] = 24.5;
    geo[1] = 60.25;
    ASSERT_TRUE(AppendCommentFile(file, FormatComment("t", 1, geo, "x")));
    EXPECT_EQ(ReadAll(file), "05/12/21 13:45:12.123 UTM 500000.123 6100000.500    500010.000 6100010.000    \r\n"
                             "\tfirst\r\n\tsecond\r\n\r\n"
                             "05/12/21 13:46:00.000 UTM 500000.123 6100000.500    500010.000 6100010.000    \r\n"
                             " UTM \r\n"
                             "t GEO 24.50000000 60.25000000    \r\n\tx\r\n\r\n");
    EXPECT_FALSE(AppendCommentFile(dir.path + "/no/such/folder/c", "x"));
}

namespace {
class CFixGps : public CDevice, public IGpsFixSource
{
public:
    static const CRuntimeClass classGps;
    const CRuntimeClass* GetRuntimeClass() const override { return &classGps; }
    int GetLastFix(double* lon, double* lat, double* timeMs, double*) override
    {
        *lon = 24.5;
        *lat = 60.25;
        *timeMs = 1620827112123.0;
        return 1;
    }
};
const CRuntimeClass CFixGps::classGps = {"CGps", sizeof(CFixGps), 1, nullptr, RUNTIME_CLASS(CDevice), &typeid(CFixGps)};
} // namespace

TEST(CommentDialog, StartTakesTheGpsFixOrNothingAndOkWritesTheFile)
{
    PcClock clock(1620827113000LL); // the fix is a second old
    Boxes boxes;
    CCommentDlg dlg;
    EXPECT_FALSE(dlg.Prepare()); // no survey
    Folder dir;
    CDeviceArray survey;
    SetOpenSurvey(&survey);
    EXPECT_TRUE(dlg.Prepare());
    EXPECT_EQ(dlg.m_timeText, "");
    EXPECT_EQ(dlg.m_geographic, 0);
    EXPECT_EQ(dlg.m_positions[0], MISSING_VALUE);

    survey.AddDevice(new CFixGps);
    EXPECT_TRUE(dlg.Prepare());
    EXPECT_EQ(dlg.m_geographic, 1);
    EXPECT_EQ(dlg.m_positions[0], 24.5);
    EXPECT_EQ(dlg.m_positions[1], 60.25);
    std::time_t secs = 1620827112;
    std::tm local{};
    localtime_r(&secs, &local);
    char expected[64];
    std::strftime(expected, sizeof expected, "%m/%d/%y %H:%M:%S.123", &local);
    EXPECT_EQ(dlg.m_timeText, expected);

    dlg.m_fileName = dir.path + "/c.COMMENT";
    dlg.ToControls();
    dlg.GetCommentEdit()->setPlainText("a\nb");
    dlg.accept();
    EXPECT_EQ(ReadAll(dlg.m_fileName),
              std::string(expected) + " GEO 24.50000000 60.25000000    \r\n\ta\r\n\tb\r\n\r\n");
    EXPECT_TRUE(boxes.texts.empty());

    dlg.GetFileEdit()->setText(QString::fromStdString(dir.path + "/missing/c"));
    dlg.accept();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Error opening comment file"});

    // A fix no longer current, and one from ahead of a clock set back, is the
    // last known good position and said to be.
    for (const long long now : {1620827117124LL, 1620827112123LL - 600000}) {
        SCOPED_TRACE(now);
        clock.ms = now;
        boxes.texts.clear();
        EXPECT_TRUE(dlg.Prepare());
        EXPECT_EQ(boxes.texts, std::vector<std::string>{"GPS problem. Cannot get latest position for comment!\n"
                                                        "Last known good position is reported."});
        EXPECT_EQ(dlg.m_positions[0], 24.5);
        EXPECT_EQ(dlg.m_timeText, expected);
    }

    // A playback that cannot tell which recorded moment the fix came at gives
    // its position without a time rather than the wall clock's.
    survey.m_playback = 1;
    boxes.texts.clear();
    EXPECT_TRUE(dlg.Prepare());
    EXPECT_EQ(dlg.m_positions[0], 24.5);
    EXPECT_EQ(dlg.m_timeText, "");
    survey.m_playback = 0;
    SetOpenSurvey(nullptr);
}

// Typed as the operator types: Enter (and Shift+Enter) start a new line and
// leave the dialog open; OK writes one CR LF per line.
TEST(CommentDialog, TypedLinesReachTheFileWithOneCrLfEach)
{
    Boxes boxes;
    Folder dir;
    CDeviceArray survey;
    SetOpenSurvey(&survey);
    CCommentDlg dlg;
    ASSERT_TRUE(dlg.Prepare());
    dlg.m_fileName = dir.path + "/typed.COMMENT";
    dlg.ToControls();
    bool hinted = false;
    for (QLabel* label : dlg.findChildren<QLabel*>())
        hinted |= label->text() == "Hint: Enter starts a new line; OK writes the comment.";
    EXPECT_TRUE(hinted);
    dlg.show();
    QPlainTextEdit* edit = dlg.GetCommentEdit();
    edit->setFocus();
    QTest::keyClicks(edit, "sea state 2");
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClicks(edit, "swell");
    QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClicks(edit, "rain");
    QTest::keyClick(edit, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(edit, "fog");
    EXPECT_TRUE(dlg.isVisible()) << "Enter must not submit the comment";
    EXPECT_EQ(dlg.result(), 0);
    EXPECT_FALSE(std::filesystem::exists(dlg.m_fileName));
    QPushButton* ok = nullptr;
    for (QPushButton* b : dlg.findChildren<QPushButton*>())
        if (b->text() == "OK" || b->text() == "&OK")
            ok = b;
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(ReadAll(dlg.m_fileName), " UTM \r\n\tsea state 2\r\n\tswell\r\n\train\r\n\tfog\r\n\r\n");
    EXPECT_TRUE(boxes.texts.empty());
    SetOpenSurvey(nullptr);
}

// A receiver that has not had a fix yet gives the comment no position and no
// time, as one whose fix cannot be read; its first fix is the next comment's.
TEST(CommentDialog, AGpsBeforeItsFirstFixGivesNoPosition)
{
    PcClock clock(1620827113000LL); // the fix is a second old
    Boxes boxes;
    Folder dir;
    CDeviceArray survey;
    SetOpenSurvey(&survey);
    auto* gps = new CGps;
    survey.AddDevice(gps);
    const std::string file = dir.path + "/nofix.COMMENT";
    auto comment = [&](const char* text) {
        CCommentDlg dlg;
        ASSERT_TRUE(dlg.Prepare());
        dlg.m_fileName = file;
        dlg.ToControls();
        dlg.show();
        dlg.GetCommentEdit()->setFocus();
        QTest::keyClicks(dlg.GetCommentEdit(), text);
        for (QPushButton* b : dlg.findChildren<QPushButton*>())
            if (b->text() == "OK" || b->text() == "&OK")
                QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_FALSE(dlg.isVisible());
    };
    comment("waiting for gps");
    ASSERT_EQ(FeedGpsSentence(*gps, kGpsFixSentence, 1620827112123.0), 1);
    comment("fixed");
    const std::time_t secs = 1620827112;
    std::tm local{};
    localtime_r(&secs, &local);
    char when[64];
    std::strftime(when, sizeof when, "%m/%d/%y %H:%M:%S.123", &local);
    EXPECT_EQ(ReadAll(file), std::string(" GEO \r\n\twaiting for gps\r\n\r\n") + when +
                                 " GEO 11.51666667 48.11730000    \r\n\tfixed\r\n\r\n");
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"GPS has no fix yet. The comment is written without a position."});
    SetOpenSurvey(nullptr);
}

// While the receiver reports no fix the interpolator's rows stand on none (a
// receiver without a fix says 0, 0, or sends empty position fields, which are
// no sample, or nothing): a comment then carries the last position that had a
// fix, with its time, and says that it is the last known good one; before any
// fix it carries none and says so. With a current fix, the interpolator's last
// row as ever. The playback ages the fix in the recorded time played since,
// and dates it at the recorded moment played when it came, not at the wall
// clock's moment it was fed.
TEST(CommentDialog, ACommentCarriesTheLastPositionThatHadAFixOrSaysThereIsNone)
{
    const std::string lastKnown = "GPS problem. Cannot get latest position for comment!\nLast known good position is "
                                  "reported.";
    const std::string none = "Can not get time and coordinates.\nPlease make sure GPS is running and try again.";
    const struct
    {
        const char* name;
        bool hadFix;
        int playedS;       // recorded seconds played since the fix
        const char* after; // a sentence the receiver sent at the end of them
        double newestQc;   // of the plotted GPS track
        const char* row;   // the interpolator's last row: date, time, GPS and layback pairs
        bool prepared;
        const char* timeText;
        double lon;        // the comment's first position
        std::vector<std::string> boxes;
    } cases[] = {
        {"fix", true, 5, nullptr, 1, "11/14/23 22:13:25.000 3.0000000 50.0100000 3.0000000 49.9990000", true,
         "11/14/23 22:13:25.000", 3.0, {}},
        {"no fix now", true, 0, nullptr, 0, "11/14/23 22:13:26.000 -0.0000000 0.0000000 -0.0000000 0.0000000", true,
         nullptr, kGpsFixLon, {lastKnown}},
        {"silent since the fix", true, 6, nullptr, 1, "11/14/23 22:13:25.000 3.0000000 50.0100000 3.0000000 49.9990000",
         true, nullptr, kGpsFixLon, {lastKnown}},
        {"empty position fields since the fix", true, 6, "$GPGGA,123525.00,,,,,0,00,99.9,,M,,M,,", 1,
         "11/14/23 22:13:25.000 3.0000000 50.0100000 3.0000000 49.9990000", true, nullptr, kGpsFixLon, {lastKnown}},
        {"never a fix", false, 0, nullptr, 0, "11/14/23 22:13:27.000 -0.0000000 0.0000000 -0.0000000 0.0000000",
         false, "", MISSING_VALUE, {none}},
    };
    const char* fixTime = "11/14/23 22:13:20.000"; // the record played when the fix came
    Folder dir;
    PcClock clock(1620827112123LL);
    // The playback: a GPS record when the fix came and one playedS later, fed
    // at the recorded pace.
    struct PacedEngine : CPlayBackData
    {
        ManualClock* clock = nullptr;
        PacedEngine() : CPlayBackData(1) { m_minFeedInterval = 0; }
        void Delay(int ms) override { clock->ms += ms; }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Boxes boxes;
        CDeviceArray survey;
        SetOpenSurvey(&survey);
        survey.m_playback = 1;
        auto* gps = new CGps;
        survey.AddDevice(gps);
        auto* plotted = new CSlotWnd;
        plotted->CreateRing(8, CGps::CHANNELS);
        gps->GetDisplays().Add(plotted);
        const std::string recorded = dir.path + "/s.GPS.G";
        std::ofstream(recorded, std::ios::binary)
            << "$GPGGA 11/14/23 22:13:20.000\r\n"
            << (c.playedS ? "$GPGGA 11/14/23 22:13:2" + std::to_string(c.playedS) + ".000\r\n" : "");
        PacedEngine engine;
        engine.clock = &clock;
        survey.m_playbackDialog = &engine;
        ASSERT_EQ(engine.AddFile(recorded, 0, PLAYBACK_KIND_GPS), 1);
        ASSERT_EQ(engine.SortRecords(), 1);
        clock.ms = 1620827112123LL;
        engine.Play(-1, -1);
        if (c.hadFix) {
            ASSERT_EQ(FeedGpsSentence(*gps, kGpsFixSentence, 1620827112123.0), 1);
        }
        if (c.after) {
            FeedGpsSentence(*gps, c.after, static_cast<double>(clock.ms.load()));
        }
        SampleRecord newest;
        newest.Init(CGps::CHANNELS);
        newest.time = 1620827113123.0;
        newest.values[2] = c.newestQc;
        plotted->GetRing()->Push(newest);
        // The engine as playback runs it: its last row is the one it was handed.
        survey.m_interpolator.m_bEnabled = 1;
        survey.m_interpolator.m_bGeographic = 1;
        ASSERT_EQ(survey.m_interpolator.Start(), 1);
        const std::string row = std::string("48000.000000 ") + c.row + " 0 0 1 10.000 1 R 2.00 10.00 ";
        const int mailbox = survey.m_interpolator.GetEngineMailbox();
        ASSERT_TRUE(WaitUntil([&] { return MailboxSend(mailbox, row.c_str(), static_cast<int>(row.size())) > 0; }));
        ASSERT_TRUE(WaitUntil([&] {
            double last[10];
            std::string when;
            int geographic = 0;
            return survey.m_interpolator.GetLastOutputPositions(last, when, geographic) && when == row.substr(13, 21);
        }));

        CCommentDlg dlg;
        EXPECT_EQ(dlg.Prepare(), c.prepared);
        EXPECT_EQ(boxes.texts, c.boxes);
        if (c.prepared) {
            EXPECT_EQ(dlg.m_timeText, c.timeText ? c.timeText : fixTime);
            EXPECT_EQ(dlg.m_geographic, 1);
            EXPECT_NEAR(dlg.m_positions[0], c.lon, 1e-9);
        }
        survey.m_interpolator.Remove();
        survey.m_playbackDialog = nullptr;
        SetOpenSurvey(nullptr);
    }
}

TEST(SurveyInfoDialog, NeedsItsFieldsAndWritesTheLabelFile)
{
    Boxes boxes;
    Folder dir;
    CSurveyInfo dlg;
    EXPECT_TRUE(dlg.Field("filter")->isEnabled());
    EXPECT_FALSE(dlg.Field("antenna")->isEnabled());
    dlg.GetMagnetometerCheck()->setChecked(false);
    dlg.GetEm61Check()->setChecked(true);
    EXPECT_FALSE(dlg.Field("filter")->isEnabled());
    EXPECT_TRUE(dlg.Field("antenna")->isEnabled());
    dlg.Field("operator")->setText("Ann");
    dlg.Field("site")->setText("Bay");
    dlg.Field("mission")->setText("M7");
    dlg.Field("survey")->setText("North");
    dlg.accept();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"All fields must be filled in before you start!"});
    dlg.Field("antenna")->setText("ABC");
    dlg.Field("em61Rate")->setText("10");
    dlg.accept();
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);

    const std::string base = dir.path + "/north.Survey";
    dlg.WriteLabelFile(base);
    EXPECT_EQ(ReadAll(base + ".lbl"), "Start Survey parameters\r\n"
                                      "\t\tOperator: Ann \r\n"
                                      "\t\tSite name: Bay \r\n"
                                      "\t\tMission name: M7 \r\n"
                                      "\t\tSurvey name: North \r\n"
                                      "\tEM61 survey.\r\n"
                                      "\t\tSampling rate: 10.00 \r\n"
                                      "\t\tAntenna configuration:  ABC \r\n"
                                      "End Survey parameters\r\n");
    dlg.m_magnetometer = 1;
    dlg.m_em61 = 0;
    dlg.m_arrayHeight = 1.5;
    dlg.m_filterSetting = "F";
    dlg.m_arrayConfiguration = "A";
    EXPECT_EQ(dlg.FormatLabelText(), "Start Survey parameters\n\t\tOperator: Ann \n\t\tSite name: Bay \n"
                                     "\t\tMission name: M7 \n\t\tSurvey name: North \n\tMagnetic survey.\n"
                                     "\t\tArray height : 1.50\n\t\tSampling rate: 0.00 \n\t\tFilter settings: F \n"
                                     "\t\tArray configuration: A \nEnd Survey parameters\n");
}

TEST(SurveyInfoDialog, ALabelFileThatCannotBeWrittenKeepsTheEarlierOneAndIsTold)
{
    CSurveyInfo dlg;
    ExpectEarlierFilesStay({
        {"label file",
         [&](const std::string& path) {
             return dlg.WriteLabelFile(path.substr(0, path.size() - 4)) ? 1 : 0;
         },
         "Can not write the survey label file {path}", "Can not write the survey label file {path}", "",
         "north.Survey.lbl"},
    });
}
