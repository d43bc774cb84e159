// The survey life cycle with scripted answers: every dialog and question of a
// sequence is answered from a script and recorded in one event list.
#include "FileTestSupport.h"
#include "app/AppTestSupport.h"
#include "app/dialogs/IncrementalLogDlg.h"
#include "app/MainFrame.h"
#include "app/survey/OpenSurvey.h"
#include "app/RecentFileList.h"
#include "app/dialogs/SurveyDialogs.h"
#include "app/dialogs/SurveyInfo.h"
#include "app/VarnokApp.h"
#include "devices/Alarm.h"
#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/SurveyPassword.h"
#include "map/dialogs/MobDlgs.h"
#include "app/survey/SurveyAccessors.h"
#include "platform/Archive.h"
#include "platform/FileLock.h"
#include "platform/Profile.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A device whose start succeeds as its class switch says.
class CLifeCycleDevice : public CDevice
{
    DECLARE_SERIAL(CLifeCycleDevice)

public:
    static inline int s_startOk = 1;
    // Stores into a survey file (the default hardware file keeps no service log).
    static inline int s_surveyFileStores = 0;
    CLifeCycleDevice()
    {
        m_name = "LifeCycle";
        m_maxHardwareChannels = 4;
    }
    int Start() override
    {
        CreateAlarmWindow();
        return s_startOk;
    }
    // Logs without a data file: the device has no link to record from.
    int StartLogging() override { return 1; }
    int StopLogging() override { return 1; }
    void Serialize(CArchive& ar) override
    {
        if (ar.IsStoring() && GetOpenSurvey() && GetOpenSurvey()->m_serviceLogEnabled)
            ++s_surveyFileStores;
        CDevice::Serialize(ar);
    }
};

struct Events
{
    std::vector<std::string> list;
    void Add(const std::string& e) { list.push_back(e); }
};

class LifeCycleApp : public CVarnokApp
{
public:
    explicit LifeCycleApp(Events& events) : m_events(events)
    {
        GiveSurveyFrame(*this);
    }

    std::string newSurveyPath; // empty: the file dialog is cancelled
    std::string otherSurveyPath;
    int choice = 0;
    int choiceAnswer = IDOK;
    int infoAnswer = IDOK;
    std::deque<int> configureAnswers; // empty: the operator cancels
    std::function<void(CDeviceArray&)> onConfigure;

    int RunNewSurveyFileDialog(const std::string&, std::string& path) override
    {
        m_events.Add("file dialog");
        path = newSurveyPath;
        return path.empty() ? IDCANCEL : IDOK;
    }
    int RunOpenSurveyFileDialog(const std::string&, std::string& path) override
    {
        m_events.Add("open dialog");
        path = otherSurveyPath;
        return path.empty() ? IDCANCEL : IDOK;
    }
    int RunNewSurveyChoiceDlg(int& c) override
    {
        m_events.Add("choice " + std::to_string(c));
        c = choice;
        return choiceAnswer;
    }
    int RunSurveyInfoDialog(const std::string&) override
    {
        m_events.Add("info");
        return infoAnswer;
    }
    int ConfigureSurveyDevices(CDeviceArray& survey) override
    {
        m_events.Add("configure");
        if (onConfigure)
            onConfigure(survey);
        if (configureAnswers.empty())
            return 0;
        const int r = configureAnswers.front();
        configureAnswers.pop_front();
        return r;
    }
    void RunPortsCommand() override { m_events.Add("ports"); }

private:
    Events& m_events;
};

class SurveyLifeCycle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/varnok-life-XXXXXX";
        m_dir = mkdtemp(tmpl);
        CLifeCycleDevice::s_startOk = 1;
        g_bUseDefaultCfgFile = 1;
        g_strCurrentSurveyPath.clear();
        std::filesystem::remove(CVarnokApp::GetDefaultHardwareFile());
        SetMessageBoxResponder([this](const std::string& text, UINT) {
            m_events.Add("box " + text);
            auto it = m_answers.find(text);
            return it == m_answers.end() ? IDOK : it->second;
        });
    }
    void TearDown() override
    {
        m_app.CloseSurvey(0);
        DeleteOpenSurvey();
        g_bSurveyOpen = 0;
        SetMessageBoxResponder(nullptr);
        std::filesystem::remove_all(m_dir);
    }
    std::string File(const std::string& name) const { return (m_dir / name).string(); }
    // A survey file with one device.
    std::string MakeSurvey(const std::string& name, const std::string& alias = "M")
    {
        CDeviceArray survey;
        auto* d = new CLifeCycleDevice;
        d->SetAlias(alias);
        survey.AddDevice(d);
        const std::string path = File(name);
        EXPECT_EQ(survey.SaveProject(path, 1), 1);
        return path;
    }
    bool Saw(const std::string& e) const
    {
        return std::find(m_events.list.begin(), m_events.list.end(), e) != m_events.list.end();
    }

    std::filesystem::path m_dir;
    Events m_events;
    LifeCycleApp m_app{m_events};
    std::map<std::string, int> m_answers;
};

constexpr char kNoDevices[] = "box No devices have been created. Please add new device in order to start a survey";

} // namespace

IMPLEMENT_SERIAL(CLifeCycleDevice, CDevice, 1)

TEST_F(SurveyLifeCycle, SameHardwareWithTheFlagClearConfiguresAndSetsTheFlagAgain)
{
    g_bUseDefaultCfgFile = 0;
    m_app.newSurveyPath = File("a.Survey");
    m_app.choice = 0;
    m_app.m_nNewSurveyStartDefault = 2;
    m_app.OnStartNewSurvey();

    EXPECT_EQ(m_events.list, (std::vector<std::string>{"file dialog", "choice 2", "configure", kNoDevices}));
    ASSERT_NE(GetOpenSurvey(), nullptr);
    EXPECT_EQ(g_bSurveyOpen, 1);
    EXPECT_EQ(g_bUseDefaultCfgFile, 1);
    EXPECT_EQ(m_app.m_nNewSurveyStartDefault, 0);
    EXPECT_EQ(g_strCurrentSurveyPath, File("a.Survey"));
    EXPECT_EQ((*m_app.m_pRecentFileList)[0], File("a.Survey"));
    EXPECT_TRUE(std::filesystem::exists(File("a.Survey")));
    EXPECT_TRUE(std::filesystem::exists(CVarnokApp::GetDefaultHardwareFile()));
    EXPECT_EQ(m_app.GetMainWindowTitle(), "Varnok - " + File("a.Survey"));
    EXPECT_FALSE(GetOpenSurvey()->m_createdText.empty());
}

TEST_F(SurveyLifeCycle, SameHardwareCarriesTheLastSurveysDevices)
{
    std::filesystem::copy_file(MakeSurvey("last.Survey", "GPS1"), CVarnokApp::GetDefaultHardwareFile());
    m_app.newSurveyPath = File("b.Survey");
    m_app.OnStartNewSurvey();
    CDeviceArray* survey = GetOpenSurvey();
    ASSERT_NE(survey, nullptr);
    ASSERT_EQ(survey->GetDeviceCount(), 1);
    EXPECT_EQ(survey->GetDevice(0)->GetAlias(), "GPS1");
    EXPECT_FALSE(Saw("configure"));

    // The new survey file loads back to the same device.
    CDeviceArray back;
    ASSERT_EQ(back.LoadProject(File("b.Survey")), 1);
    EXPECT_EQ(back.GetDevice(0)->GetAlias(), "GPS1");
}

TEST_F(SurveyLifeCycle, DamagedDefaultHardwareStillGivesASurveyMessageFirst)
{
    std::ofstream(CVarnokApp::GetDefaultHardwareFile()) << "not a survey";
    m_app.newSurveyPath = File("c.Survey");
    m_app.OnStartNewSurvey();
    EXPECT_EQ(m_events.list, (std::vector<std::string>{"file dialog", "choice 1",
                                                       "box Default Hardware File Could Not Be Openned.", "configure",
                                                       kNoDevices}));
    EXPECT_NE(GetOpenSurvey(), nullptr);
    EXPECT_EQ(g_bUseDefaultCfgFile, 1);
}

TEST_F(SurveyLifeCycle, CancelledInformationEndsTheCommandBeforeTheChoice)
{
    m_app.m_bInfoDialog = 1;
    m_app.infoAnswer = IDCANCEL;
    m_app.newSurveyPath = File("d.Survey");
    m_app.OnStartNewSurvey();
    EXPECT_EQ(m_events.list, (std::vector<std::string>{"file dialog", "info"}));
    EXPECT_EQ(GetOpenSurvey(), nullptr);
    EXPECT_EQ(m_app.m_strNewSurveyPath, File("d.Survey"));
}

TEST_F(SurveyLifeCycle, OtherSurveyGivesItsHardwareAndLeavesItAsItWas)
{
    const std::string other = MakeSurvey("other.Survey", "T1");
    std::ifstream in(other, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(in)), {});
    m_app.newSurveyPath = File("e.Survey");
    m_app.otherSurveyPath = other;
    m_app.choice = 1;
    m_app.OnStartNewSurvey();
    ASSERT_NE(GetOpenSurvey(), nullptr);
    EXPECT_EQ(GetOpenSurvey()->GetDevice(0)->GetAlias(), "T1");
    std::ifstream again(other, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), before);

    // An unreadable other survey ends the creation with no survey.
    m_app.CloseSurvey(0);
    m_events.list.clear();
    m_app.otherSurveyPath = File("absent.Survey");
    m_app.OnStartNewSurvey();
    EXPECT_TRUE(Saw("box File Could Not Be Openned."));
    EXPECT_EQ(GetOpenSurvey(), nullptr);
    EXPECT_EQ(m_app.m_strNewSurveyPath, "");

    // Port adjustment runs the Ports command even after a failure.
    m_events.list.clear();
    m_app.choice = 2;
    m_app.OnStartNewSurvey();
    EXPECT_TRUE(Saw("ports"));
    EXPECT_EQ(GetAutoCentralMeridian(), 1);
    SetAutoCentralMeridian(0);
}

TEST_F(SurveyLifeCycle, TemplateThatCannotBeReadStillGivesAnEmptySurvey)
{
    m_app.newSurveyPath = File("t.Survey");
    EXPECT_EQ(m_app.NewSurveyFromTemplate(File("absent.Survey")), 1);
    EXPECT_EQ(m_events.list, (std::vector<std::string>{"file dialog", "box Template survey file cannot be openned.",
                                                       "configure", kNoDevices}));
    ASSERT_NE(GetOpenSurvey(), nullptr);
    EXPECT_EQ(m_app.GetMainWindowTitle(), "Varnok  - " + File("t.Survey"));
    EXPECT_TRUE(std::filesystem::exists(File("t.Survey")));

    // A readable template gives its hardware to the new survey.
    m_app.CloseSurvey(0);
    m_app.newSurveyPath = File("u.Survey");
    EXPECT_EQ(m_app.NewSurveyFromTemplate(MakeSurvey("tmpl.Survey", "TT")), 1);
    ASSERT_NE(GetOpenSurvey(), nullptr);
    EXPECT_EQ(GetOpenSurvey()->GetDevice(0)->GetAlias(), "TT");
}

TEST_F(SurveyLifeCycle, AFailingDeviceLoopsThroughConfigurationAndCanBeLeft)
{
    const std::string other = MakeSurvey("failing.Survey");
    CLifeCycleDevice::s_startOk = 0;
    m_app.newSurveyPath = File("f.Survey");
    m_app.otherSurveyPath = other;
    m_app.choice = 1;
    // The operator fixes it in the configuration on the second round.
    m_app.configureAnswers = {1, 1};
    int rounds = 0;
    m_app.onConfigure = [&](CDeviceArray&) {
        if (++rounds == 2)
            CLifeCycleDevice::s_startOk = 1;
    };
    m_app.OnStartNewSurvey();
    EXPECT_EQ(rounds, 2);
    EXPECT_NE(GetOpenSurvey(), nullptr);

    // A cancelled configuration offers closing: No retries, Yes leaves.
    m_app.CloseSurvey(0);
    CLifeCycleDevice::s_startOk = 0;
    m_app.onConfigure = nullptr;
    m_events.list.clear();
    const std::string offer = "Some devices could not be started.\nDo you want to close the survey?";
    int offers = 0;
    SetMessageBoxResponder([&](const std::string& text, UINT) {
        m_events.Add("box " + text);
        return text == offer && ++offers == 2 ? IDYES : IDNO;
    });
    m_app.newSurveyPath = File("g.Survey");
    m_app.OnStartNewSurvey();
    EXPECT_EQ(offers, 2);
    EXPECT_EQ(GetOpenSurvey(), nullptr);
    EXPECT_EQ(g_bSurveyOpen, 0);
    EXPECT_FALSE(std::filesystem::exists(File("g.Survey")));
}

TEST_F(SurveyLifeCycle, ContinueAndOpenExistingDifferInTitleAndRecentList)
{
    const std::string path = MakeSurvey("cont.Survey");
    m_app.otherSurveyPath = path;
    m_app.OnContinueExistingSurvey();
    ASSERT_NE(GetOpenSurvey(), nullptr);
    EXPECT_EQ(m_app.GetMainWindowTitle(), "Varnok - " + path);
    EXPECT_EQ(g_strCurrentSurveyPath, path);
    EXPECT_EQ((*m_app.m_pRecentFileList)[0], path);
    EXPECT_FALSE(m_app.QueryCommand(ID_FILE_NEW).enabled);
    EXPECT_TRUE(m_app.QueryCommand(ID_TERMINATE_SURVEY).enabled);
    EXPECT_FALSE(m_app.QueryCommand(ID_PLAYBACK_SURVEY).enabled);

    ASSERT_EQ(m_app.CloseSurvey(0), 1);
    m_app.OpenExistingSurvey(0);
    ASSERT_NE(GetOpenSurvey(), nullptr);
    EXPECT_EQ(m_app.GetMainWindowTitle(), "Varnok  - " + path);
    EXPECT_EQ(g_bSurveyOpen, 1);
}

TEST_F(SurveyLifeCycle, ContinuingInPlaybackSavesTheSurveyFileOnceOutsideTwice)
{
    m_app.otherSurveyPath = MakeSurvey("count.Survey");
    for (int playback : {0, 1}) {
        CLifeCycleDevice::s_surveyFileStores = 0;
        SetPlayBackRequest(playback);
        m_app.OnContinueExistingSurvey();
        SetPlayBackRequest(0);
        ASSERT_NE(GetOpenSurvey(), nullptr);
        EXPECT_EQ(CLifeCycleDevice::s_surveyFileStores, playback ? 1 : 2) << playback;
        m_app.CloseSurvey(0);
    }
}

TEST_F(SurveyLifeCycle, ARecentSurveyThatIsGoneLeavesTheList)
{
    const std::string kept = MakeSurvey("kept.Survey");
    m_app.m_pRecentFileList->Add(File("gone.Survey"));
    m_app.m_pRecentFileList->Add(kept);
    m_app.OnOpenRecentFile(ID_FILE_MRU_FILE1 + 1);
    EXPECT_TRUE(Saw("box Project File Could Not Be Openned."));
    EXPECT_EQ(GetOpenSurvey(), nullptr);
    EXPECT_EQ(g_strCurrentSurveyPath, "");
    EXPECT_EQ((*m_app.m_pRecentFileList)[0], kept);
    EXPECT_EQ((*m_app.m_pRecentFileList)[1], "");
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string OpenElsewhere(const std::string& path)
{
    return "box Survey " + path + " is already open in another running copy of Varnok.\n\nIt has not been opened here.";
}

// Another copy of the program, started by whoever, holds the survey's lock:
// no way of opening or making that survey opens it here, and nothing of it is
// written; the survey stays the current one and in the recent-file list.
TEST_F(SurveyLifeCycle, ASurveyOpenInAnotherCopyIsOpenedByNoPath)
{
    const std::string path = MakeSurvey("held.Survey");
    const std::string alias = File("alias.Survey");
    std::filesystem::create_symlink(path, alias);
    CFileLock otherCopy;
    ASSERT_EQ(otherCopy.Lock(path + ".lock"), CFileLock::Result::Locked);
    const std::string bytes = ReadAll(path);
    const std::string templ = MakeSurvey("template.Survey");

    struct Case
    {
        const char* way;
        std::string asked; // the name the operator gave
        std::function<void()> open;
    };
    const Case cases[] = {
        {"File Open", path, [&] { m_app.OnContinueExistingSurvey(); }},
        {"File Open through a link", alias, [&] { m_app.OnContinueExistingSurvey(); }},
        {"playback", path, [&] { m_app.OnPlayBackSurvey(); }},
        {"recent files", path, [&] { m_app.OnOpenRecentFile(ID_FILE_MRU_FILE1); }},
        {"autostart and command line", path,
         [&] {
             g_strCurrentSurveyPath = path;
             m_app.OpenExistingSurvey(0);
             EXPECT_TRUE(m_app.m_bSurveyOpenElsewhere);
         }},
        {"new survey", path, [&] { m_app.OnStartNewSurvey(); }},
        {"new survey without hardware", path,
         [&] {
             m_app.choice = 3;
             m_app.OnStartNewSurvey();
             m_app.choice = 0;
         }},
        {"new survey from a template", path, [&] { m_app.NewSurveyFromTemplate(templ); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        m_app.otherSurveyPath = c.asked;
        m_app.newSurveyPath = c.asked;
        m_app.m_pRecentFileList->Add(c.asked);
        m_events.list.clear();
        c.open();
        EXPECT_TRUE(Saw(OpenElsewhere(c.asked))) << (m_events.list.empty() ? "" : m_events.list.back());
        EXPECT_FALSE(Saw("configure"));
        EXPECT_EQ(GetOpenSurvey(), nullptr);
        EXPECT_EQ(g_bSurveyOpen, 0);
        EXPECT_EQ((*m_app.m_pRecentFileList)[0], c.asked);
        EXPECT_EQ(ReadAll(path), bytes);
        EXPECT_TRUE(std::filesystem::exists(path + ".lock"));
    }
    EXPECT_EQ(g_strCurrentSurveyPath, path);
}

// The survey's lock is held while the survey is open, by every way of opening
// it, and let go with the file when it closes or another one opens.
TEST_F(SurveyLifeCycle, TheSurveyIsLockedWhileOpenAndFreedWhenClosedOrReplaced)
{
    const std::string a = MakeSurvey("a.Survey"), b = MakeSurvey("b.Survey");
    const auto heldElsewhere = [](const std::string& survey) {
        CFileLock probe;
        return probe.Lock(survey + ".lock") == CFileLock::Result::Held;
    };
    m_app.otherSurveyPath = a;
    m_app.OnContinueExistingSurvey();
    ASSERT_NE(GetOpenSurvey(), nullptr);
    EXPECT_TRUE(heldElsewhere(a));
    m_app.CloseSurvey(0);
    EXPECT_FALSE(heldElsewhere(a));
    EXPECT_FALSE(std::filesystem::exists(a + ".lock"));

    g_strCurrentSurveyPath = a;
    m_app.OpenExistingSurvey(0);
    ASSERT_NE(GetOpenSurvey(), nullptr);
    EXPECT_FALSE(m_app.m_bSurveyOpenElsewhere);
    EXPECT_TRUE(heldElsewhere(a));
    g_strCurrentSurveyPath = b;
    m_app.OpenExistingSurvey(0);
    EXPECT_FALSE(heldElsewhere(a));
    EXPECT_TRUE(heldElsewhere(b));
    m_app.CloseSurvey(0);

    m_app.newSurveyPath = File("new.Survey");
    m_app.OnStartNewSurvey();
    ASSERT_NE(GetOpenSurvey(), nullptr);
    EXPECT_TRUE(heldElsewhere(File("new.Survey")));
    m_app.CloseSurvey(0);
    EXPECT_FALSE(heldElsewhere(File("new.Survey")));
}

// Where no lock file can be made beside the survey (a read-only folder) the
// survey opens as before. Root may write any folder: the lock is asked for by
// nobody, in a child. A start with no survey to continue has no lock to take:
// not one named after nothing in the current folder, which another such start
// would hold.
TEST_F(SurveyLifeCycle, ASurveyWithoutARoomForItsLockOpensAllTheSame)
{
    const std::string path = MakeSurvey("nolock.Survey");
    std::filesystem::permissions(m_dir, std::filesystem::perms(0755));
    const auto locksOrOpens = [&] { return LockSurveyForThisCopy(path) && m_events.list.empty(); };
    m_events.list.clear();
    EXPECT_TRUE(AsAnotherUser(locksOrOpens));
    EXPECT_FALSE(std::filesystem::exists(path + ".lock"));

    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(m_dir);
    CFileLock otherStart;
    ASSERT_EQ(otherStart.Lock(".lock"), CFileLock::Result::Locked);
    g_strCurrentSurveyPath.clear();
    m_app.OpenExistingSurvey(0);
    EXPECT_TRUE(Saw("box Project File Could Not Be Openned."));
    EXPECT_FALSE(m_app.m_bSurveyOpenElsewhere);
    std::filesystem::current_path(before);
}

// Something at the lock file's name that cannot be locked (a folder, a pipe)
// keeps the survey from opening unguarded, where a second copy could record
// into it unseen: the operator is told, with the lock file's name, and nothing
// of the survey is written.
TEST_F(SurveyLifeCycle, ALockFileThatCannotBeLockedIsNamedAndTheSurveyStaysShut)
{
    const std::string folder = MakeSurvey("folder.Survey"), pipe = MakeSurvey("pipe.Survey");
    std::filesystem::create_directory(folder + ".lock");
    ASSERT_EQ(::mkfifo((pipe + ".lock").c_str(), 0600), 0);
    for (const std::string& path : {folder, pipe}) {
        SCOPED_TRACE(path);
        const std::string bytes = ReadAll(path);
        const std::string told = "box Survey " + path + " cannot be locked against other running copies of Varnok: " +
                                 path + ".lock is not a plain file this user may read.\n\nIt has not been opened here.";
        m_events.list.clear();
        m_app.otherSurveyPath = path;
        m_app.OnContinueExistingSurvey();
        EXPECT_TRUE(Saw(told)) << (m_events.list.empty() ? "" : m_events.list.back());
        EXPECT_EQ(GetOpenSurvey(), nullptr);

        m_events.list.clear();
        g_strCurrentSurveyPath = path;
        m_app.OpenExistingSurvey(0);
        EXPECT_TRUE(Saw(told));
        EXPECT_TRUE(m_app.m_bSurveyOpenElsewhere);
        EXPECT_EQ(GetOpenSurvey(), nullptr);
        EXPECT_EQ(g_bSurveyOpen, 0);
        EXPECT_EQ(ReadAll(path), bytes);
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder + ".lock"));
    EXPECT_TRUE(std::filesystem::is_fifo(pipe + ".lock"));
}

// A survey opened through a link is saved into the file the link names and
// the link stays: a second copy that comes by the link reaches the same
// survey, and its lock.
TEST_F(SurveyLifeCycle, ASurveyOpenedThroughALinkIsSavedThroughItAndKeepsOneLock)
{
    std::filesystem::create_directory(m_dir / "real");
    std::filesystem::create_directory(m_dir / "L");
    const std::string path = MakeSurvey("real/linked.Survey"), link = File("L/linked.Survey");
    std::filesystem::create_symlink(path, link);
    m_app.otherSurveyPath = link;
    m_app.OnContinueExistingSurvey();
    ASSERT_NE(GetOpenSurvey(), nullptr);
    GetOpenSurvey()->m_createdText = "saved through the link";
    m_app.SaveSurveyAndDefaults();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_NE(ReadAll(path).find("saved through the link"), std::string::npos);

    CFileLock secondCopy;
    EXPECT_EQ(secondCopy.Lock(std::filesystem::canonical(link).string() + ".lock"), CFileLock::Result::Held);
}

TEST_F(SurveyLifeCycle, ClosingAsksInOrderAndNoKeepsTheSurveyWatched)
{
    m_app.otherSurveyPath = MakeSurvey("close.Survey");
    m_app.OnContinueExistingSurvey();
    CDeviceArray* survey = GetOpenSurvey();
    ASSERT_NE(survey, nullptr);
    CAlarm* alarm = survey->GetDevice(0)->GetAlarmWindow();
    ASSERT_NE(alarm, nullptr);

    m_answers["Are you sure you want to stop the survey?"] = IDNO;
    m_events.list.clear();
    EXPECT_EQ(m_app.CloseSurvey(1), 0);
    EXPECT_EQ(m_events.list, (std::vector<std::string>{"box Are you sure you want to stop the survey?"}));
    EXPECT_EQ(GetOpenSurvey(), survey);
    EXPECT_TRUE(alarm->IsWatchdogRunning());
    EXPECT_FALSE(alarm->IsClosing());

    m_answers["Are you sure you want to stop the survey?"] = IDYES;
    const auto before = std::filesystem::last_write_time(m_app.otherSurveyPath);
    EXPECT_EQ(m_app.CloseSurvey(1), 1);
    EXPECT_EQ(GetOpenSurvey(), nullptr);
    EXPECT_EQ(g_bSurveyOpen, 0);
    EXPECT_EQ(m_app.GetMainWindowTitle(), "Varnok");
    EXPECT_GE(std::filesystem::last_write_time(m_app.otherSurveyPath), before);
    EXPECT_EQ(m_app.CloseSurvey(1), 1); // nothing open
}

TEST_F(SurveyLifeCycle, AutocloseStopsWithoutAQuestion)
{
    m_app.otherSurveyPath = MakeSurvey("auto.Survey");
    m_app.OnContinueExistingSurvey();
    m_app.m_bAutoClose = 1;
    m_events.list.clear();
    EXPECT_EQ(m_app.CloseSurvey(1), 1);
    EXPECT_TRUE(m_events.list.empty());
    EXPECT_EQ(GetOpenSurvey(), nullptr);
}

// A survey opened under the rescue window records the rescue as if the alarm
// had been raised with it open: it logs at once, and the alarm's end stops
// that logging, whether or not the alarm had started one before. A playback
// records nothing, and a survey without devices starts no line.
TEST_F(SurveyLifeCycle, ASurveyOpenedDuringAnAlarmLogsUntilTheAlarmEnds)
{
    const std::string path = MakeSurvey("rescue.Survey");
    m_app.otherSurveyPath = path;
    m_app.newSurveyPath = File("new.Survey");
    struct Case
    {
        const char* how;
        std::string survey;
        int playback;
        int choice; // of a new survey
        bool logs;
        std::function<void()> open;
    };
    const auto newSurvey = [&] { m_app.OnStartNewSurvey(); };
    const Case cases[] = {
        {"continue", path, 0, 0, true, [&] { m_app.OnContinueExistingSurvey(); }},
        {"recent file", path, 0, 0, true, [&] { m_app.OnOpenRecentFile(ID_FILE_MRU_FILE1); }},
        {"playback", path, 1, 0, false, [&] { m_app.OnContinueExistingSurvey(); }},
        {"new from another survey", File("new.Survey"), 0, 1, true, newSurvey},
        {"new without hardware", File("new.Survey"), 0, 3, false, newSurvey},
    };
    for (const Case& c : cases) {
        // no alarm; an alarm raised while the survey before logged; one that started the logging
        for (int alarmStartedLogging : {-1, 0, 1}) {
            SCOPED_TRACE(std::string(c.how) + ", alarm " + std::to_string(alarmStartedLogging));
            // a new survey's files are made anew
            for (const char* made : {"new.Survey", "new.Survey.LineNumber"})
                std::filesystem::remove(File(made));
            // the rescue window as the command leaves it
            CMobInProgressDlg* alarm = nullptr;
            if (alarmStartedLogging >= 0) {
                alarm = new CMobInProgressDlg;
                alarm->stopLoggingAtEnd = alarmStartedLogging;
                SetManOverBoardPosition(alarm, 3.05, 52.6, 0);
            }
            const bool logs = c.logs && alarm;
            const std::string lines = c.survey + ".LineNumber";
            const std::size_t before = ReadAll(lines).size();
            m_app.choice = c.choice;
            SetPlayBackRequest(c.playback);
            c.open();
            SetPlayBackRequest(0);
            CDeviceArray* survey = GetOpenSurvey();
            ASSERT_NE(survey, nullptr);
            EXPECT_EQ(survey->IsLogging(), logs ? 1 : 0);
            EXPECT_EQ(survey->m_currentLine.IsStarted(), logs);
            delete alarm;
            EXPECT_FALSE(survey->IsLogging());
            const std::string written = ReadAll(lines).substr(before);
            if (logs) {
                EXPECT_EQ(written.find("START LINE"), 0u) << written;
                EXPECT_NE(written.find("STOP  LINE"), std::string::npos) << written;
            } else {
                EXPECT_EQ(written, "");
            }
            m_app.CloseSurvey(0);
        }
    }
}

// An alarm raised in playback is a demonstration on the recording: Terminate
// Survey ends it with its playback, so the live survey continued next neither
// logs for it nor guides the boat to a played position. A live alarm's rescue
// goes on across the same steps, and the continued survey logs for it.
TEST_F(SurveyLifeCycle, ADemonstrationAlarmEndsWithItsPlayback)
{
    const std::string path = MakeSurvey("demo.Survey");
    m_app.otherSurveyPath = path;
    m_answers["Are you sure you want to stop the survey?"] = IDYES;
    for (int playback : {1, 0}) {
        SCOPED_TRACE(playback ? "raised in playback" : "raised live");
        SetPlayBackRequest(playback);
        m_app.OnContinueExistingSurvey();
        SetPlayBackRequest(0);
        ASSERT_NE(GetOpenSurvey(), nullptr);
        // the rescue window as the command leaves it
        QPointer<CMobInProgressDlg> alarm = new CMobInProgressDlg;
        SetManOverBoardPosition(alarm, 3.05, 52.6, 0);
        alarm->OnInitDialog();
        EXPECT_EQ(alarm->IsDemonstration(), playback == 1);

        m_app.OnTerminateSurvey();
        ASSERT_EQ(GetOpenSurvey(), nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(alarm.isNull(), playback == 1);
        EXPECT_EQ(GetManOverBoardWindow() == nullptr, playback == 1);

        const std::size_t before = ReadAll(path + ".LineNumber").size();
        m_app.OnContinueExistingSurvey();
        CDeviceArray* survey = GetOpenSurvey();
        ASSERT_NE(survey, nullptr);
        EXPECT_EQ(survey->IsLogging(), playback ? 0 : 1);
        const std::string written = ReadAll(path + ".LineNumber").substr(before);
        EXPECT_EQ(written.find("START LINE"), playback ? std::string::npos : 0u) << written;
        delete alarm.data();
        m_app.CloseSurvey(0);
    }
}

TEST_F(SurveyLifeCycle, EndOfReinterpolationWritesNothingAndCanRestartPlayback)
{
    const std::string path = MakeSurvey("re.Survey");
    m_app.otherSurveyPath = path;
    m_app.OnContinueExistingSurvey();
    std::filesystem::remove(path);
    std::ofstream(File("out.int")) << "new";
    std::ofstream(File("out.int.keep")) << "old";
    m_app.m_strReinterpolationOutputFile = File("out.int");
    m_app.m_strReinterpolationKeptFile = File("out.int.keep");
    m_app.m_bReinterpolationCancelled = 1;
    GetOpenSurvey()->m_reinterpolating = 1;
    m_answers["Re-interpoltion has been cancelled,\nWould you like to restart playback?"] = IDNO;
    m_events.list.clear();
    EXPECT_EQ(m_app.CloseSurvey(1), 1);
    EXPECT_EQ(m_events.list,
              (std::vector<std::string>{"box Re-interpoltion has been cancelled,\nWould you like to restart playback?"}));
    EXPECT_FALSE(std::filesystem::exists(path)); // nothing saved
    std::ifstream restored(File("out.int"));
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(restored)), {}), "old");

    // Yes reopens the same survey in playback (it has recorded data to play).
    MakeSurvey("re.Survey");
    std::ofstream(path + ".INTERPOLATOR.INT") << "row 1  12/14/26 10:00:00.000\r\n";
    m_app.OnContinueExistingSurvey();
    GetOpenSurvey()->m_reinterpolating = 1;
    m_answers["Re-interpoltion is complete.\nWould you like to restart playback?"] = IDYES;
    EXPECT_EQ(m_app.CloseSurvey(1), 1);
    ASSERT_NE(GetOpenSurvey(), nullptr);
    EXPECT_EQ(GetOpenSurvey()->m_playback.load(), 1);
    EXPECT_EQ(GetPlayBackRequest(), 0);
}

// The program ending unattended (a termination signal) in the middle of a
// re-interpolation: no question, and the survey is not played back again.
TEST_F(SurveyLifeCycle, AnUnattendedCloseEndsAReinterpolationWithoutPlayingItBack)
{
    const std::string path = MakeSurvey("re.Survey");
    std::ofstream(path + ".INTERPOLATOR.INT") << "row 1  12/14/26 10:00:00.000\r\n";
    m_app.otherSurveyPath = path;
    m_app.OnContinueExistingSurvey();
    ASSERT_NE(GetOpenSurvey(), nullptr);
    GetOpenSurvey()->m_reinterpolating = 1;
    m_answers["Re-interpoltion is complete.\nWould you like to restart playback?"] = IDYES;
    CMainFrame::Instance()->CloseUnattended();
    m_events.list.clear();
    EXPECT_EQ(m_app.CloseSurvey(1), 1);
    EXPECT_TRUE(m_events.list.empty()) << m_events.list.front();
    EXPECT_EQ(GetOpenSurvey(), nullptr);
}

TEST_F(SurveyLifeCycle, CancelledPasswordOpensTheSurveyLocked)
{
    std::string path;
    {
        CDeviceArray protectedSurvey;
        protectedSurvey.m_passwordProtected = 1;
        protectedSurvey.m_passwordAsked = 1;
        protectedSurvey.m_password = HashSurveyPassword("Pw");
        protectedSurvey.AddDevice(new CLifeCycleDevice);
        path = File("locked.Survey");
        ASSERT_EQ(protectedSurvey.SaveProject(path, 1), 1);
    }
    // The real prompt, cancelled.
    QTimer::singleShot(0, [] {
        if (QWidget* w = QApplication::activeModalWidget())
            static_cast<QDialog*>(w)->reject();
    });
    m_app.otherSurveyPath = path;
    m_app.OnContinueExistingSurvey();
    CDeviceArray* survey = GetOpenSurvey();
    ASSERT_NE(survey, nullptr);
    EXPECT_EQ(survey->m_passwordRefused, 1);
    for (UINT id : {32771u, 32788u, 32796u, 32808u, 32880u, 32882u})
        EXPECT_FALSE(m_app.QueryCommand(id).enabled) << id;
    EXPECT_TRUE(m_app.QueryCommand(ID_TERMINATE_SURVEY).enabled);
    m_answers["Are you sure you want to stop the survey?"] = IDYES;
    EXPECT_EQ(m_app.CloseSurvey(1), 1);
    EXPECT_EQ(GetOpenSurvey(), nullptr);

    // The survey kept its password through the saves.
    CDeviceArray reread;
    reread.m_passwordAsked = 1;
    ASSERT_EQ(reread.LoadProject(path), 1);
    EXPECT_TRUE(CheckSurveyPassword("Pw", reread.m_password));
}

// --- the dialogs

namespace {

// Runs fn on the dialog once it is shown modally.
void WhenShown(const std::function<void(QDialog&)>& fn)
{
    QTimer::singleShot(0, [fn] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            fn(*d);
    });
}

} // namespace

TEST(SurveyDialogs, PasswordPromptTakesOnlyTheExactText)
{
    std::vector<std::string> boxes;
    SetMessageBoxResponder([&](const std::string& t, UINT) {
        boxes.push_back(t);
        return IDOK;
    });
    struct Case
    {
        std::string stored;
        std::vector<std::string> typed; // each tried with OK; the last is then cancelled if still open
        int result;
        int wrongMessages;
    } cases[] = {
        {HashSurveyPassword("Secret"), {"secret", "Secret"}, IDOK, 1},
        {"Secret", {"SECRET"}, IDCANCEL, 1},
        {"", {""}, IDOK, 0},
    };
    for (const Case& c : cases) {
        boxes.clear();
        CPasswordProtect dlg;
        dlg.m_strExpected = c.stored;
        WhenShown([&](QDialog& d) {
            auto& p = static_cast<CPasswordProtect&>(d);
            for (const std::string& t : c.typed) {
                if (!p.isVisible())
                    break;
                p.m_passwordEdit->setText(QString::fromStdString(t));
                p.accept();
            }
            if (p.isVisible())
                p.reject();
        });
        EXPECT_EQ(dlg.DoModal(), c.result) << c.stored;
        EXPECT_EQ(static_cast<int>(boxes.size()), c.wrongMessages);
        for (const auto& b : boxes)
            EXPECT_EQ(b, "Wrong password. Try again.");
    }
    SetMessageBoxResponder(nullptr);
}

TEST(SurveyDialogs, PasswordSetUpClosesOnlyOnEqualTexts)
{
    CPasswordCfg escaped; // Escape before any OK: empty
    WhenShown([](QDialog& d) { d.reject(); });
    EXPECT_EQ(escaped.DoModal(), IDCANCEL);
    EXPECT_EQ(escaped.m_strPassword, "");

    CPasswordCfg mismatch; // the first text of the last attempt stays
    WhenShown([](QDialog& d) {
        auto& p = static_cast<CPasswordCfg&>(d);
        p.m_passwordEdit->setText("abc");
        p.m_repeatEdit->setText("abd");
        p.accept();
        if (p.isVisible())
            p.reject();
    });
    EXPECT_EQ(mismatch.DoModal(), IDCANCEL);
    EXPECT_EQ(mismatch.m_strPassword, "abc");

    CPasswordCfg same;
    WhenShown([](QDialog& d) {
        auto& p = static_cast<CPasswordCfg&>(d);
        p.m_passwordEdit->setText("Abc");
        p.m_repeatEdit->setText("Abc");
        p.accept();
    });
    EXPECT_EQ(same.DoModal(), IDOK);
    EXPECT_EQ(same.m_strPassword, "Abc");
    EXPECT_EQ(same.m_passwordEdit->echoMode(), QLineEdit::Password);
}

TEST(SurveyDialogs, ChoicesComeBackAsPresetOrClicked)
{
    COpenFileAsDlg openAs;
    openAs.m_nChoice = 0;
    openAs.m_strPath = "/s/x.Survey";
    WhenShown([](QDialog& d) { d.accept(); });
    EXPECT_EQ(openAs.DoModal(), IDOK);
    EXPECT_EQ(openAs.m_nChoice, 0);
    EXPECT_EQ(openAs.m_pathEdit->text().toStdString(), "/s/x.Survey");
    WhenShown([](QDialog& d) {
        static_cast<COpenFileAsDlg&>(d).m_newSurvey->click();
        d.accept();
    });
    EXPECT_EQ(openAs.DoModal(), IDOK);
    EXPECT_EQ(openAs.m_nChoice, 1);

    CNewSurveyDlg choice;
    choice.m_nChoice = 1;
    WhenShown([](QDialog& d) {
        auto& n = static_cast<CNewSurveyDlg&>(d);
        EXPECT_TRUE(n.m_radios[1]->isChecked());
        n.m_radios[2]->click(); // "... with device Port and Rate adjustment"
        d.accept();
    });
    EXPECT_EQ(choice.DoModal(), IDOK);
    EXPECT_EQ(choice.m_nChoice, 2);
    EXPECT_EQ(choice.m_radios[3]->text().toStdString(),
              "No preconfigured Hardware (New hardware or Problem with existing settings)");
}

TEST(SurveyDialogs, NewSurveyNameOfAnExistingSurveyIsRefused)
{
    char tmpl[] = "/tmp/varnok-name-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    std::ofstream(dir / "Line1.Survey") << "x";
    std::vector<std::string> boxes;
    SetMessageBoxResponder([&](const std::string& t, UINT) {
        boxes.push_back(t);
        return IDOK;
    });
    CMyFileDialog dlg(FALSE, "Survey", "", "Survey File (*.Survey)");
    EXPECT_FALSE(dlg.OnFileNameOK((dir / "Line1").string()));        // with ".Survey" it exists
    EXPECT_FALSE(dlg.OnFileNameOK((dir / "Line1.Survey").string()));
    EXPECT_TRUE(dlg.OnFileNameOK((dir / "Line2").string()));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "File Already Exist.\nChoose a different file name for the survey");
    SetMessageBoxResponder(nullptr);
    std::filesystem::remove_all(dir);
}

TEST(SurveyDialogs, LoadingWindowCancelOnlySetsItsFlag)
{
    CLoadSurvey loading;
    loading.show();
    EXPECT_EQ(loading.m_bCancelled, 0);
    loading.reject(); // the Cancel button and Escape
    EXPECT_EQ(loading.m_bCancelled, 1);
    EXPECT_TRUE(loading.isVisible()); // until its owner destroys it
}

TEST(SurveyDialogs, WhileLoadingOnlyTheLoadingWindowTakesInput)
{
    QPushButton other("Other");
    other.show();
    int clicks = 0;
    QObject::connect(&other, &QPushButton::clicked, [&] { ++clicks; });
    {
        CLoadSurvey loading;
        loading.show();
        EXPECT_FALSE(loading.isModal());
        QTest::mouseClick(&other, Qt::LeftButton);
        EXPECT_EQ(clicks, 0);
        auto* cancel = loading.findChild<QPushButton*>();
        ASSERT_NE(cancel, nullptr);
        QTest::mouseClick(cancel, Qt::LeftButton);
        EXPECT_EQ(loading.m_bCancelled, 1);
    }
    QTest::mouseClick(&other, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST_F(SurveyLifeCycle, IncrementalLoggingCommandStoresOnOkAndSavesEitherWay)
{
    const std::string path = MakeSurvey("inc.Survey");
    m_app.otherSurveyPath = path;
    m_app.OnContinueExistingSurvey();
    CDeviceArray* survey = GetOpenSurvey();
    ASSERT_NE(survey, nullptr);
    survey->m_incrementalPeriod = 9;
    for (bool ok : {false, true}) {
        CLifeCycleDevice::s_surveyFileStores = 0;
        WhenShown([ok](QDialog& d) {
            auto* dlg = qobject_cast<CIncrementalLogDlg*>(&d);
            ASSERT_NE(dlg, nullptr);
            EXPECT_EQ(dlg->GetHours()->currentIndex(), 6); // an index out of range shows as 24 hours
            dlg->GetCheck()->setChecked(true);
            dlg->GetHours()->setCurrentIndex(4);
            if (ok) {
                dlg->FromControls();
                dlg->QDialog::accept();
            } else {
                dlg->reject();
            }
        });
        m_app.OnIncrementalLogging();
        EXPECT_EQ(survey->m_incrementalLogging, ok ? 1 : 0);
        EXPECT_EQ(survey->m_incrementalPeriod, ok ? 4 : 9);
        EXPECT_GE(CLifeCycleDevice::s_surveyFileStores, 1) << ok; // saved after Cancel too
    }
}

TEST_F(SurveyLifeCycle, SurveyInformationIsWrittenBesideTheSurveyOnOk)
{
    const std::string base = File("info.Survey");
    for (bool ok : {false, true}) {
        WhenShown([ok](QDialog& d) {
            auto* dlg = qobject_cast<CSurveyInfo*>(&d);
            ASSERT_NE(dlg, nullptr);
            for (const char* f : {"operator", "site", "mission", "survey", "filter", "arrayConfig"})
                dlg->Field(f)->setText("x");
            if (ok)
                dlg->accept();
            else
                dlg->reject();
        });
        EXPECT_EQ(m_app.CVarnokApp::RunSurveyInfoDialog(base), ok ? IDOK : IDCANCEL);
        EXPECT_EQ(std::filesystem::exists(base + ".lbl"), ok);
    }
}

// A label file that cannot be written (its folder is a file here) keeps the form
// open with what was typed: OK again once the folder is there writes it and
// makes the survey; Cancel makes none.
TEST_F(SurveyLifeCycle, SurveyInformationStaysOpenWhileItsLabelCannotBeWritten)
{
    const std::string folder = File("north");
    const std::string base = folder + "/info.Survey";
    const std::string told = "box Can not write the survey label file " + base + ".lbl";
    for (bool fixed : {true, false}) {
        SCOPED_TRACE(fixed ? "folder made" : "Cancel");
        std::filesystem::remove_all(folder);
        std::ofstream(folder) << "not a folder";
        m_events.list.clear();
        bool stayed = false;
        WhenShown([&](QDialog& d) {
            auto* dlg = qobject_cast<CSurveyInfo*>(&d);
            ASSERT_NE(dlg, nullptr);
            for (const char* f : {"operator", "site", "mission", "survey", "filter", "arrayConfig"})
                QTest::keyClicks(dlg->Field(f), QStringLiteral("Ann"));
            QPushButton* ok = nullptr;
            QPushButton* cancel = nullptr;
            for (QPushButton* b : dlg->findChildren<QPushButton*>())
                (b->text().remove('&') == "OK" ? ok : cancel) = b;
            ASSERT_TRUE(ok && cancel);
            QTest::mouseClick(ok, Qt::LeftButton);
            stayed = dlg->isVisible() && dlg->Field("operator")->text() == "Ann" &&
                     dlg->Field("arrayConfig")->text() == "Ann";
            if (fixed) {
                std::filesystem::remove(folder);
                std::filesystem::create_directory(folder);
            }
            QTest::mouseClick(fixed ? ok : cancel, Qt::LeftButton);
        });
        EXPECT_EQ(m_app.CVarnokApp::RunSurveyInfoDialog(base), fixed ? IDOK : IDCANCEL);
        EXPECT_TRUE(stayed);
        EXPECT_EQ(m_events.list, std::vector<std::string>{told});
        EXPECT_EQ(std::filesystem::exists(base + ".lbl"), fixed);
    }
}
