#pragma once
// An application object whose later-part services record their calls, and a
// message-box responder that records texts.
#include "app/update/FtpServerFixture.h"
#include "app/update/FtpSession.h"
#include "app/MainFrame.h"
#include "app/RecentFileList.h"
#include "app/VarnokApp.h"
#include "app/update/VersionCheck.h"
#include "platform/Profile.h"
#include "platform/SingleInstance.h"
#include "platform/ui/UiSeams.h"

#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// What a survey's life cycle needs of a running program: the settings file of
// the test's own settings folder, the recent-file list and the main window.
inline void GiveSurveyFrame(CVarnokApp& app)
{
    std::string ini;
    CVarnokApp::BuildAppDataPath(ini, "varnok", "varnok.ini");
    SetAppProfilePath(ini);
    app.m_pRecentFileList = std::make_unique<CRecentFileList>("Recent File List", "File%d", 4);
    auto* frame = new CMainFrame;
    frame->LoadFrame();
    app.m_pMainWnd = frame;
}

class TestApp : public CVarnokApp
{
public:
    std::function<void(TestApp&)> settings; // applied right after the settings were read
    int closeSurveyAnswer = 1;
    int closeSurveyCalls = 0;
    std::function<void()> onCloseSurvey; // runs inside each CloseSurvey
    std::vector<int> openExisting;
    int startLogging = 0;
    std::vector<std::string> fromTemplate;
    int dialogCalls = 0;
    std::string dialogPath;
    int dialogChoiceIn = -1;
    int dialogAnswer = IDCANCEL;
    int dialogChoiceOut = 0;

    int CloseSurvey(int ask) override
    {
        ++closeSurveyCalls;
        EXPECT_EQ(ask, 1);
        if (onCloseSurvey)
            onCloseSurvey();
        return closeSurveyAnswer;
    }
    void OpenExistingSurvey(int index) override { openExisting.push_back(index); }
    void OnStartLogging() override { ++startLogging; }
    int NewSurveyFromTemplate(const std::string& path) override
    {
        fromTemplate.push_back(path);
        return 1;
    }
    int RunOpenFileAsDlg(const std::string& path, int& choice) override
    {
        ++dialogCalls;
        dialogPath = path;
        dialogChoiceIn = choice;
        choice = dialogChoiceOut;
        return dialogAnswer;
    }

protected:
    void OnSettingsLoaded() override
    {
        // test runs keep the process priority, skip the GIS library and the network
        m_nVarnokPriority = 1;
        m_bUseGdal = 0;
        m_nVersionCheckType = 3;
        if (settings)
            settings(*this);
    }
};

class MessageRecorder
{
public:
    struct Box
    {
        std::string text;
        UINT type;
    };
    MessageRecorder()
    {
        SetMessageBoxResponder([this](const std::string& text, UINT type) {
            boxes.push_back({text, type});
            return answer;
        });
    }
    ~MessageRecorder() { SetMessageBoxResponder(nullptr); }
    bool Saw(const std::string& text) const
    {
        for (const auto& b : boxes)
            if (b.text == text)
                return true;
        return false;
    }
    std::vector<Box> boxes;
    int answer = IDOK; // what every box answers
};

// The update check pointed at a loopback server: the machine counts as
// connected, the control port is the server's, and nothing really opens.
class UpdateServerSeams
{
public:
    explicit UpdateServerSeams(const LoopbackFtpServer& server)
    {
        SetInternetConnectedProbe([] { return true; });
        SetFtpControlPort(server.Port());
        SetUrlOpener([this](const std::string& url) {
            opened.push_back(url);
            return openAnswer;
        });
    }
    ~UpdateServerSeams()
    {
        SetUrlOpener(nullptr);
        SetFtpControlPort(21);
        SetInternetConnectedProbe([] { return false; }); // as every test starts
    }
    std::vector<std::string> opened;
    bool openAnswer = true;
};

// A second copy of the program knocks, from a thread of its own, while this
// one runs its events: true once the running copy answered. That copy brings
// its window to the front in the same call as it answers, so once this
// returns, what it did is done.
inline bool KnockAsASecondCopy()
{
    std::atomic<int> answered{-1};
    std::thread second([&] {
        CSingleInstance copy(VARNOK_WINDOW_CLASS);
        answered = copy.SignalRunningCopy(10000) ? 1 : 0;
    });
    const bool inTime = QTest::qWaitFor([&] { return answered >= 0; }, 20000);
    second.join();
    return inTime && answered == 1;
}

// The program started with no words, its main window shown.
inline testing::AssertionResult StartsShown(CVarnokApp& app)
{
    app.SetCommandLine("");
    if (!app.InitInstance())
        return testing::AssertionFailure() << "the start failed";
    if (!app.m_pMainWnd || !QTest::qWaitForWindowExposed(app.m_pMainWnd))
        return testing::AssertionFailure() << "no main window shown";
    return testing::AssertionSuccess();
}
