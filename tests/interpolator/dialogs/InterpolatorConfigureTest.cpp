// The set-up commands end to end: the sheet, the wizard and the hand-over of a
// played-back survey to its re-interpolation.
#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "devices/links/Serial.h"
#include "interpolator/InterpolatorHost.h"
#include "interpolator/dialogs/InterpolatorCfg.h"
#include "interpolator/dialogs/WizardLaybackPages.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include "ModalHelper.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs the interpolator's Configure() and RunWizard() commands from start to finish against a fake
// survey context and a fake host. The fixture installs both, together with the open survey, a
// message box responder and a trace sink, as process-wide hooks and clears them after each test.
// The commands open their dialogs themselves, so a test queues its WhenShown handlers first and
// then makes the call; the handlers type and click as the operator would. Afterwards the test
// reads the interpolator's members, the survey's flags and what the host recorded.
struct Context : CSurveyContext
{
    std::string path;
    int feet = 0;
    SurveySettings GetSettings() const override
    {
        SurveySettings s;
        s.surveyUnits = feet;
        return s;
    }
    std::string GetCurrentSurveyPath() const override { return path; }
};

// Answers the interpolator's requests from preset members and records what was asked, started,
// resumed and saved. The tests set the answers before the command runs and check the records after
// it.
struct Host : CInterpolatorHost
{
    int gradient = 0;
    int lineByLine = 1;
    LaybackWizardAnswers answers;
    // Names handed out in order, one for each file dialog, so a test can script a refused name
    // followed by a good one.
    std::vector<std::string> fileAnswers;
    std::vector<std::string> asked;
    int playbackDialog = 1;
    int startResult = 1;
    std::vector<std::pair<std::string, std::string>> started;
    int resumed = 0, saved = 0;
    int HasGradientChannel(int) const override { return gradient; }
    int GetUseLineByLineLayback() const override { return lineByLine; }
    void SetUseLineByLineLayback(int on) override { lineByLine = on; }
    LaybackWizardAnswers GetWizardAnswers() const override { return answers; }
    void SetWizardAnswers(const LaybackWizardAnswers& a) override { answers = a; }
    void SaveSurveyAndDefaults() override { ++saved; }
    std::string AskSaveFileName(const std::string& title, const std::string& proposed, const std::string&,
                                bool) override
    {
        asked.push_back(title + "|" + proposed);
        // With no name left the reply is an empty one, which stands for a cancelled file dialog.
        if (fileAnswers.empty())
            return {};
        std::string a = fileAnswers.front();
        fileAnswers.erase(fileAnswers.begin());
        return a;
    }
    int HasPlaybackDialog() const override { return playbackDialog; }
    int StartReinterpolation(const std::string& newName, const std::string& oldName) override
    {
        started.emplace_back(newName, oldName);
        // The old log moves only when the start is meant to succeed and a new name was given. With
        // startResult at 0 it stays where it was, which the failed-rename test checks.
        if (startResult && !newName.empty())
            fs::rename(oldName, newName); // as the playback window does
        return startResult;
    }
    void ResumeReinterpolation() override { ++resumed; }
};

class ConfigureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and the test name keep the directories of test binaries running side by
        // side, and of tests within one binary, apart.
        dir = fs::temp_directory_path() / ("ipcfg_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        context.path = (dir / "Survey").string();
        SetSurveyContext(&context);
        SetInterpolatorHost(&host);
        SetOpenSurvey(&survey);
        SetMessageBoxResponder([this](const std::string& t, UINT) {
            boxes.push_back(t);
            return answer;
        });
        SetTraceSink([this](const std::string& s) { trace += s; });
    }
    void TearDown() override
    {
        // The interpolator goes first, while the hooks it may still use are installed and its
        // directory exists.
        survey.m_interpolator.Remove();
        SetReadWaitMs(10);
        // The hooks point into this fixture, and the lambdas capture it, so they have to be
        // cleared before it is destroyed.
        SetTraceSink(nullptr);
        SetMessageBoxResponder(nullptr);
        SetOpenSurvey(nullptr);
        SetInterpolatorHost(nullptr);
        SetSurveyContext(nullptr);
        fs::remove_all(dir);
    }
    // The log's name is the survey path plus a fixed ending, here Survey.INTERPOLATOR.INT inside
    // the test's directory.
    std::string LogName() const { return context.path + ".INTERPOLATOR.INT"; }
    void WriteOldLog() { std::ofstream(LogName()) << "old rows\n"; }
    // The operator confirms the sheet with the cable typed in.
    void ConfirmSheet(const char* cable = "55")
    {
        // The handler runs after this method has returned, so the cable pointer is captured by
        // value; the callers pass string literals, which outlive it.
        WhenShown<CInterpolatorCfg>(&owner, [cable](CInterpolatorCfg* sheet) {
            sheet->m_mags.m_cableEdit->setText(cable);
            sheet->m_trk.m_listEdit->setText("4 2");
            sheet->accept();
        });
    }
    void ChooseReinterpolation(bool asRecorded)
    {
        // Queued next to the sheet's handler before Configure() is called, because both dialogs
        // open within that one call.
        WhenShown<CReinterpolationSelectionDlg>(&owner, [asRecorded](CReinterpolationSelectionDlg* d) {
            EXPECT_EQ(d->windowTitle(), "Varnok re-interpolation");
            (asRecorded ? d->m_recordedRadio : d->m_constantRadio)->click();
            d->accept();
        });
    }

    fs::path dir;
    Context context;
    Host host;
    CDeviceArray survey;
    QObject owner;
    std::vector<std::string> boxes;
    // Yes by default, so a test gets past the playback question unless it sets another answer.
    int answer = IDYES;
    std::string trace;
};

const char kQuestion[] = "Calling interpolator setup in playback mode\n will cause position re-interpolation. After "
                         "interpolation\n is completed survey will be closed automatically.\n\nAre you sure you want "
                         "to proceed?";

} // namespace

TEST_F(ConfigureTest, OutsidePlaybackTheSheetStoresAndRestarts)
{
    CInterpolator& ip = survey.m_interpolator;
    ip.m_dGpsTowDistance = 5;
    ip.m_dCableLayback = 25;
    WhenShown<CInterpolatorCfg>(&owner, [](CInterpolatorCfg* sheet) {
        // The box shows the cable alone, without the GPS tow distance: the stored layback of 25
        // less 5 gives 20.
        EXPECT_EQ(sheet->m_mags.m_cableEdit->text(), "20");
        sheet->m_mags.m_cableEdit->setText("99");
        sheet->reject();
    });
    EXPECT_EQ(ip.Configure(), 0);
    // The 99 typed before reject() must not reach the interpolator.
    EXPECT_EQ(ip.m_dCableLayback, 25.0);

    ip.m_bEnabled = 1;
    ConfirmSheet();
    EXPECT_EQ(ip.Configure(), 1);
    // Storing adds the GPS tow distance back: the typed 55 plus 5 gives 60.
    EXPECT_EQ(ip.m_dCableLayback, 60.0);
    EXPECT_EQ(ip.m_sTrkTargetList, "4 2");
    EXPECT_NE(trace.find("Target list 4 2\n"), std::string::npos);
    EXPECT_EQ(ip.IsEngineRunning(), 1); // restarted with the new settings
    EXPECT_TRUE(boxes.empty());
    // Re-interpolation belongs to playback; a live survey asks no question and leaves this flag
    // alone.
    EXPECT_EQ(survey.m_reinterpolating, 0);
}

TEST_F(ConfigureTest, PlaybackAsksFirstAndWithoutALogFileAsksNoFileName)
{
    survey.m_playback = 1;
    answer = IDNO;
    // No handler is queued here, since answering No ends the command before the sheet opens.
    EXPECT_EQ(survey.m_interpolator.Configure(), 0);
    EXPECT_EQ(boxes, std::vector<std::string>{kQuestion});

    answer = IDYES;
    // Without a playback window there is nobody to start the re-interpolation, yet the settings
    // are stored and the survey is still flagged.
    host.playbackDialog = 0;
    ConfirmSheet();
    ChooseReinterpolation(false);
    EXPECT_EQ(survey.m_interpolator.Configure(), 1); // flag set, but no playback window
    EXPECT_TRUE(host.asked.empty());
    // The fake host starts with 1, so the 0 shows that choosing the constant layback was passed
    // on.
    EXPECT_EQ(host.lineByLine, 0);
    EXPECT_EQ(survey.m_reinterpolating, 1);
    EXPECT_TRUE(host.started.empty());
    EXPECT_EQ(survey.m_interpolator.m_dCableLayback, 55.0);
}

TEST_F(ConfigureTest, ATakenNameIsAskedAgainAndTheOldFileIsKeptUnderTheNewName)
{
    CInterpolator& ip = survey.m_interpolator;
    ip.m_bEnabled = 1;
    survey.m_playback = 1;
    // The file name is asked for only when an old log exists, so this test has to write one first.
    WriteOldLog();
    const std::string taken = (dir / "taken").string();
    std::ofstream(taken) << "x";
    const std::string kept = (dir / "kept.BAK").string();
    // The first name belongs to an existing file and is refused with a message; the second is free
    // and ends the asking.
    host.fileAnswers = {taken, kept};
    ConfirmSheet();
    ChooseReinterpolation(true);
    EXPECT_EQ(ip.Configure(), 1);
    ASSERT_EQ(host.asked.size(), 2u);
    EXPECT_EQ(host.asked[0], "Save old interpolator log file as:|" + LogName() + ".BAK");
    EXPECT_EQ(boxes, (std::vector<std::string>{
                         kQuestion, "Can not rename interpolator file: file exists.\nPlease use different name."}));
    ASSERT_EQ(host.started.size(), 1u);
    // The host receives the new name first and the old one second, and does the renaming itself.
    EXPECT_EQ(host.started[0], std::make_pair(kept, LogName()));
    EXPECT_EQ(host.lineByLine, 1);
    EXPECT_EQ(host.resumed, 1);
    EXPECT_EQ(host.saved, 1);
    EXPECT_EQ(survey.m_reinterpolating, 1);
    EXPECT_EQ(ip.IsEngineRunning(), 1);
    EXPECT_EQ(ip.m_sLogFileName, LogName());
    // The old rows must now be under the kept name, while a new log appears under the original
    // one.
    std::ifstream old(kept);
    std::string line;
    std::getline(old, line);
    EXPECT_EQ(line, "old rows");
    EXPECT_TRUE(fs::exists(LogName())); // the new file, written by the engine
}

TEST_F(ConfigureTest, AFailedRenameClearsTheFlagAndACancelledFileDialogChangesNothing)
{
    CInterpolator& ip = survey.m_interpolator;
    survey.m_playback = 1;
    WriteOldLog();
    // An empty list makes the host return no name, as when the operator cancels. The command then
    // stops before storing the typed 77.
    host.fileAnswers = {};
    ConfirmSheet("77");
    ChooseReinterpolation(true);
    EXPECT_EQ(ip.Configure(), 0);
    EXPECT_NE(ip.m_dCableLayback, 77.0);
    EXPECT_EQ(survey.m_reinterpolating, 0);

    host.fileAnswers = {(dir / "new").string()};
    // The host now reports a failed start although the name was free. Storing comes before the
    // start, so the 77 stays while the flag is cleared and nothing is resumed.
    host.startResult = 0;
    ConfirmSheet("77");
    ChooseReinterpolation(true);
    EXPECT_EQ(ip.Configure(), 0);
    EXPECT_EQ(boxes.back(),
              "Can not rename interpolator file: file exists.\nPlease use different name. Operation aborted.");
    EXPECT_EQ(survey.m_reinterpolating, 0);
    EXPECT_EQ(ip.m_dCableLayback, 77.0); // the settings already stored remain
    EXPECT_EQ(host.resumed, 0);
    EXPECT_TRUE(fs::exists(LogName()));
}

TEST_F(ConfigureTest, WizardNeedsARunningEngine)
{
    // The handler refers to a local variable and is not expected to run, so it is tied to an owner
    // local to this test and not to the fixture's.
    QObject guard;
    bool shown = false;
    WhenShown<CInterpolatorWizard>(&guard, [&](CInterpolatorWizard* w) {
        shown = true;
        w->reject();
    });
    EXPECT_EQ(survey.m_interpolator.RunWizard(), 0);
    // Gives a queued handler the chance to run, so that a wizard shown by mistake would be
    // noticed.
    QApplication::processEvents();
    EXPECT_FALSE(shown);
}

TEST_F(ConfigureTest, WizardTransverseArrayInFeet)
{
    CInterpolator& ip = survey.m_interpolator;
    ip.m_bEnabled = 1;
    // In feet these are round figures: 3.048 m is 10 ft, and 33.528 less 3.048 is 30.48 m or 100
    // ft, the values expected in boxes A and B.
    ip.m_dGpsTowDistance = 3.048;
    ip.m_dCableLayback = 33.528;
    // The wizard refuses to open unless the engine runs.
    ASSERT_EQ(ip.Start(), 1);
    context.feet = 1;
    host.gradient = 1;
    host.answers.longitudinal = 1;
    host.answers.c1 = 1;
    WhenShown<CInterpolatorWizard>(&owner, [](CInterpolatorWizard* w) {
        EXPECT_EQ(w->windowTitle(), "Interpolator Wizard");
        EXPECT_EQ(w->GetCurrentPage(), 0);
        EXPECT_FALSE(w->m_backButton->isEnabled());
        EXPECT_TRUE(w->m_intPage.m_longitudinalRadio->isChecked());
        w->m_intPage.m_transverseRadio->click();
        w->m_nextButton->click();
        // A failed ASSERT inside the handler leaves only the handler, not the test.
        ASSERT_EQ(w->GetCurrentPage(), 1);
        CWizardOffsetsPage& p = w->m_offsetsPage;
        EXPECT_EQ(p.m_aEdit->text(), "10");
        EXPECT_EQ(p.m_bEdit->text(), "100");
        EXPECT_EQ(p.m_units[0]->text(), "(f)");
        EXPECT_TRUE(p.m_cEdit->isHidden());
        EXPECT_FALSE(p.m_c1Edit->isHidden());
        EXPECT_TRUE(p.m_drawFishCheck->isHidden());
        EXPECT_EQ(p.m_drawFishLabel->text(), "Draw middle point real time");
        // Fifteen significant digits keep the conversion back to metres well inside the tolerances
        // checked below.
        p.m_dEdit->setText(QString::number(2 * 3.280839895013123, 'g', 15));
        p.m_c1Edit->setText(QString::number(5 * 3.280839895013123, 'g', 15));
        p.m_c2Edit->setText("-1");
        w->m_finishButton->click(); // refused: C2 below 0
        EXPECT_TRUE(w->isVisible());
        p.m_c2Edit->setText(QString::number(5 * 3.280839895013123, 'g', 15));
        w->m_finishButton->click();
    });
    EXPECT_EQ(ip.RunWizard(), 1);
    EXPECT_EQ(boxes, std::vector<std::string>{"Enter a number between 0 and 1000000."});
    ASSERT_EQ(ip.m_posPoints.size(), 2u);
    // D is 2 m and C1 and C2 are 5 m each. One sensor lies at 2 + 5 = 7 m, azimuth 90; the other
    // at 2 - 5 = -3 m, stored as 3 m at azimuth 270 because the sign goes into the direction.
    // Their separation is 5 + 5 = 10 m.
    EXPECT_NEAR(ip.m_posPoints[1].distance, 7.0, 1e-4);
    EXPECT_EQ(ip.m_posPoints[1].azimuth, 90.0f);
    EXPECT_NEAR(ip.m_posPoints[0].distance, 3.0, 1e-4);
    EXPECT_EQ(ip.m_posPoints[0].azimuth, 270.0f);
    EXPECT_EQ(ip.m_bGradient, 1);
    EXPECT_NEAR(ip.m_dGradSeparation, 10.0, 1e-9);
    // The untouched 100 ft and 10 ft add up to the layback the test started with.
    EXPECT_NEAR(ip.m_dCableLayback, 33.528, 1e-9);
    // The remembered answer was longitudinal; the click on the transverse button replaced it.
    EXPECT_EQ(host.answers.longitudinal, 0);
    EXPECT_NEAR(host.answers.c2, 5 * 3.280839895013123, 1e-9); // remembered as typed
}

TEST_F(ConfigureTest, SimpleWizardPageForOneSensor)
{
    CInterpolator& ip = survey.m_interpolator;
    ip.m_bEnabled = 1;
    ip.m_iNetPort = 4000; // outputs are kept
    ASSERT_EQ(ip.Start(), 1);
    // C has no box on the simple page, so the remembered 12 must come through the wizard
    // unchanged.
    host.answers.c = 12;
    WhenShown<CInterpolatorWizard>(&owner, [](CInterpolatorWizard* w) {
        EXPECT_EQ(w->m_finishButton->text(), "Ok");
        EXPECT_TRUE(w->m_nextButton->isHidden());
        EXPECT_EQ(w->m_simplePage.m_units[2]->text(), "(m)");
        // A negative offset becomes a positive distance of 3 at azimuth 270, while the remembered
        // answer keeps its sign.
        w->m_simplePage.m_dEdit->setText("-3");
        w->m_simplePage.m_laybackEdit->setText("40");
        w->m_finishButton->click();
    });
    EXPECT_EQ(ip.RunWizard(), 1);
    ASSERT_EQ(ip.m_posPoints.size(), 1u);
    EXPECT_EQ(ip.m_posPoints[0].distance, 3.0f);
    EXPECT_EQ(ip.m_posPoints[0].azimuth, 270.0f);
    EXPECT_EQ(ip.m_dCableLayback, 40.0);
    EXPECT_EQ(ip.m_iNetPort, 4000);
    EXPECT_EQ(host.answers.d, -3.0);
    EXPECT_EQ(host.answers.c, 12.0);

    // Cancelling makes the command return 0.
    WhenShown<CInterpolatorWizard>(&owner, [](CInterpolatorWizard* w) { w->m_cancelButton->click(); });
    EXPECT_EQ(ip.RunWizard(), 0);
}
