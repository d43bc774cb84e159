// One main for every test executable: a QApplication exists (offscreen) so that
// queued calls, widgets and images work. ctest runs each case as its own process,
// many at once, so every process works in a private folder: its own settings
// (XDG_CONFIG_HOME), its own temporary files (TMPDIR) and its own working folder
// for anything a test leaves behind.
#include "RegExpTestSupport.h"
#include "app/update/VersionCheck.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Threads.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string MakePrivateFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/varnok-test-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return {};
    return pattern;
}

// Every test starts in the private working folder, whatever the one before it
// (or the program under test) made current.
class WorkingFolderKeeper : public ::testing::EmptyTestEventListener
{
public:
    explicit WorkingFolderKeeper(std::string folder) : m_folder(std::move(folder)) {}
    void OnTestStart(const ::testing::TestInfo&) override
    {
        if (!m_folder.empty() && ::chdir(m_folder.c_str()) != 0)
            std::perror(m_folder.c_str());
    }

private:
    std::string m_folder;
};

// Every test starts as ctest starts it, in a process of its own, even when the
// program runs whole: with the environment the program started with (a test
// may point XDG_CONFIG_HOME or XDG_RUNTIME_DIR at a folder it then removes),
// an empty settings folder (no settings, survey answers or driver files an
// earlier case left) and the settings file named at the start.
class FreshStartPerTest : public ::testing::EmptyTestEventListener
{
public:
    explicit FreshStartPerTest(std::string configFolder)
        : m_configFolder(std::move(configFolder)), m_profile(GetAppProfilePath())
    {
        for (char** e = environ; e && *e; ++e) {
            const std::string entry = *e;
            const size_t eq = entry.find('=');
            if (eq != std::string::npos)
                m_environment[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    void OnTestStart(const ::testing::TestInfo&) override
    {
        std::vector<std::string> added;
        for (char** e = environ; e && *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (!m_environment.count(name))
                added.push_back(name);
        }
        for (const std::string& name : added)
            ::unsetenv(name.c_str());
        for (const auto& [name, value] : m_environment) {
            const char* now = std::getenv(name.c_str());
            if (!now || value != now)
                ::setenv(name.c_str(), value.c_str(), 1);
        }
        if (!m_configFolder.empty()) {
            namespace fs = std::filesystem;
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(m_configFolder, ec))
                fs::remove_all(entry.path(), ec);
            fs::create_directories(m_configFolder, ec);
        }
        SetAppProfilePath(m_profile);
    }

private:
    std::string m_configFolder;
    std::string m_profile;
    std::map<std::string, std::string> m_environment;
};

// The settings file a test uses lies in its private folder, never beside the
// program: a test that leaves it pointing there, or changes the file there, fails.
class SettingsBesideProgramCheck : public ::testing::EmptyTestEventListener
{
public:
    SettingsBesideProgramCheck() : m_before(State()) {}
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        const std::string profile = GetAppProfilePath();
        EXPECT_FALSE(!profile.empty() && FolderOf(profile) == GetProgramFolder())
            << "the settings file is " << profile;
        EXPECT_EQ(State(), m_before) << "a settings file beside the program was written: " << Path();
    }

private:
    static std::string Path() { return JoinPath(GetProgramFolder(), "varnok.INI"); }
    static std::string State()
    {
        std::error_code ec;
        const auto time = std::filesystem::last_write_time(Path(), ec);
        return ec ? std::string("none") : std::to_string(time.time_since_epoch().count());
    }
    std::string m_before;
};

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string root = MakePrivateFolder();
    std::string home;
    std::string workFolder;
    std::string configFolder;
    if (!root.empty()) {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path xdg = fs::path(root) / "config";
        const fs::path tmp = fs::path(root) / "tmp";
        const fs::path work = fs::path(root) / "work";
        fs::create_directories(xdg, ec);
        fs::create_directories(tmp, ec);
        fs::create_directories(work, ec);
        // tests never touch the user's own varnok.ini
        setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
        configFolder = xdg.string();
        setenv("TMPDIR", tmp.c_str(), 1);
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd))
            home = cwd;
        if (::chdir(work.c_str()) != 0)
            home.clear();
        else
            workFolder = work.string();
    }
    QApplication app(argc, argv);
    SetNumericLocaleC();
    // As the program does at start-up: devices compile their shipped patterns.
    BindRegExpLibrary();
    // no update check leaves the machine unless a test points it at loopback
    SetInternetConnectedProbe([] { return false; });
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshStartPerTest(configFolder));
    ::testing::UnitTest::GetInstance()->listeners().Append(new WorkingFolderKeeper(workFolder));
    ::testing::UnitTest::GetInstance()->listeners().Append(new SettingsBesideProgramCheck);
    int rc = RUN_ALL_TESTS();
    if (!root.empty()) {
        if (!home.empty() && ::chdir(home.c_str()) != 0)
            ::chdir("/");
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return rc;
}
