// "GPS/Dravik Survey Wizard..." driven the way an operator works it: the
// survey it builds carries the generated routes and the answers are kept.
#include "app/AppTestSupport.h"

#include "RegExpTestSupport.h"
#include "app/survey/OpenSurvey.h"
#include "devices/DeviceArray.h"
#include "devices/WizardRunning.h"
#include "display/DisplayArray.h"
#include "map/MapWnd.h"
#include "platform/TextFile.h"
#include "wizard/dialogs/GpsSurveyWizard.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Runs the wizard against a test application. Since app is declared after boxes, it is destroyed
// first, and the recorder is still there for messages raised until then.
class GpsSurveyWizardRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        BindRegExpLibrary();
        char tmpl[] = "/tmp/varnok-gpswizard-XXXXXX";
        m_dir = mkdtemp(tmpl);
        GiveSurveyFrame(app);
        app.m_nWizardGpsPort = 200; // nobody answers there
    }
    void TearDown() override
    {
        // The qualified name calls the base class version directly, even if TestApp overrides it.
        // The survey is closed before it is deleted, and the globals are reset because they
        // outlive the fixture.
        app.CVarnokApp::CloseSurvey(0);
        DeleteOpenSurvey();
        g_bSurveyOpen = 0;
        g_strCurrentSurveyPath.clear();
        fs::remove_all(m_dir);
    }

    fs::path m_dir;
    MessageRecorder boxes;
    TestApp app;
};

// Gives null when no modal window is up or when it is not the wizard, so callers check before
// using it.
CSurveyGPSWizard* OpenWizard() { return dynamic_cast<CSurveyGPSWizard*>(QApplication::activeModalWidget()); }

// Sends a real press and release, so a disabled button does not react as it would not for an
// operator.
void Click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

} // namespace

TEST_F(GpsSurveyWizardRun, FinishBuildsTheGpsSurveyWithTheGeneratedRoutes)
{
    const std::string surveyFile = (m_dir / "grid").string();
    // Three points between the ends of a route make 3 + 2 = 5 route points in the file, counted at
    // the end.
    app.m_bGpxWizardInsertRoutePoints = 1;
    app.m_nGpxWizardRoutePointsNumber = 3;
    // These two fields drive the boxes crosswise to their names; the upload page checks below
    // confirm which is ticked.
    app.m_bSaveAsGpx = 0;       // the route-table box
    app.m_bSaveAsVarnokTxt = 1; // the GPX box
    // Nonzero on purpose of the later checks, which expect the new survey's map to have type and
    // display back at 0.
    app.m_nCogType = 2;         // the survey's predictor starts over
    app.m_nCogDisplayType = 1;
    GpsRouteGeometry generated;
    std::vector<int> pages;
    // Queued before OnSurveyWizard, which blocks until the wizard closes. The locals captured by
    // reference therefore outlive the callback.
    QTimer::singleShot(0, [&] {
        CSurveyGPSWizard* w = OpenWizard();
        ASSERT_NE(w, nullptr);
        auto page = [w] { return w->GetActivePage()->IDD(); };
        w->m_typePage->m_fileEdit->setText(QString::fromStdString(surveyFile));
        w->m_typePage->m_byStartPoint->click();
        Click(w->m_nextButton);
        // Recorded after each Next, so the list shows the page reached and would reveal a step
        // that did not advance.
        pages.push_back(page());
        Click(w->m_nextButton); // GPS page: "not detected" answered OK
        pages.push_back(page());
        CSurveyByStartPoint& start = *w->m_startPointPage;
        start.m_startLon->setText("11 31 E");
        start.m_startLat->setText("48 07 N");
        start.m_azimuth->setText("45");
        start.m_length->setText("400");
        Click(w->m_nextButton);
        pages.push_back(page());
        // Index 2 with a count of 1 puts one parallel route on each side of the main one: 1 + 2 *
        // 1 = 3 routes.
        w->m_parallelPage->m_side->setCurrentIndex(2);
        w->m_parallelPage->m_count->setValue(1);
        w->m_parallelPage->m_separation->setText("25");
        Click(w->m_nextButton);
        pages.push_back(page());
        CUploadRoutesDlg& up = *w->m_uploadPage;
        EXPECT_FALSE(up.m_saveTxt->isChecked());
        EXPECT_TRUE(up.m_saveGpx->isChecked());
        up.m_prefix->setText("G");
        // Replaces the file chooser during Finish. The stem ends in a dot and gets the extension
        // asked for, giving grid.gpx here.
        up.m_saveDialog = [&](const char* ext, const char*, std::string& path) {
            path = (m_dir / "grid.").string() + ext;
            return true;
        };
        // Copied before Finish, while the wizard and its pages are still open.
        generated = w->m_geometry;
        Click(w->m_finishButton);
    });
    app.OnSurveyWizard(1);

    EXPECT_EQ(pages, (std::vector<int>{IDD_WIZARD_GPS, IDD_GPS_WIZARD_START_POINT, IDD_GPS_WIZARD_PARALLEL,
                                       IDD_GPS_WIZARD_UPLOAD}));
    CDeviceArray* survey = GetOpenSurvey();
    ASSERT_NE(survey, nullptr);
    // Both counts must hold before the loop indexes the generated arrays.
    ASSERT_EQ(generated.Count(), 3);
    ASSERT_EQ(survey->m_routes.GetCount(), 3);
    for (int i = 0; i < 3; ++i) {
        // Route names are the prefix and a number from 1, so G1 to G3.
        const auto it = survey->m_routes.routesByName.find("G" + std::to_string(i + 1));
        ASSERT_NE(it, survey->m_routes.routesByName.end());
        // The geometry is in radians and the survey's routes are in degrees, hence the factor
        // 180/pi. A latitude of 48 07 N, 48.1167 degrees, is about 0.8398 radians.
        EXPECT_NEAR(it->second.startLat, generated.startLats[i] * 57.29577951308232, 1e-9);
        EXPECT_NEAR(it->second.endLon, generated.endLons[i] * 57.29577951308232, 1e-9);
    }
    EXPECT_EQ(app.m_strNewSurveyPath, surveyFile + ".Survey");
    EXPECT_EQ(app.m_strWizardFile, surveyFile + ".Survey");
    EXPECT_EQ(app.m_nGpxWizardType, 1);
    EXPECT_EQ(app.m_strGpxWizardStartLon, "11 31 E");
    EXPECT_EQ(app.m_dGpxWizardLength, 400.0);
    EXPECT_EQ(app.m_nGpxWizardParallelSide, 2);
    EXPECT_EQ(app.m_dGpxWizardRouteSpacing, 25.0);
    EXPECT_EQ(app.m_strGpxWizardUploadFile, (m_dir / "grid.gpx").string());
    // Switched off once the wizard is done, although it was on while the file was written.
    EXPECT_EQ(app.m_bGpxWizardInsertRoutePoints, 0);
    EXPECT_EQ(app.m_dCogDistance, 50.0);
    auto* map = dynamic_cast<CMapWnd*>(survey->GetDevice(0)->GetDisplays().GetDisplay(0));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->cogLength, 50.0);
    EXPECT_EQ(map->cogType, 0);
    EXPECT_EQ(map->cogDisplay, 0);
    EXPECT_EQ(wizardRunning.load(), 0);
    // The route points took effect in the file before being switched off.
    CTextFile gpx;
    ASSERT_TRUE(gpx.Open((m_dir / "grid.gpx").string(), CTextFile::modeRead));
    int points = 0;
    // A match at position 0 means the line starts with the tag, and the comparison adds 1 or 0.
    for (std::string line; gpx.ReadLine(line);)
        points += line.rfind("<rtept", 0) == 0;
    EXPECT_EQ(points, 3 * 5);
}

TEST_F(GpsSurveyWizardRun, CancelChangesNothing)
{
    // A marker value: the wizard must open with it, and it must survive the cancel.
    app.m_strGpxWizardStartLon = "kept";
    QTimer::singleShot(0, [&] {
        CSurveyGPSWizard* w = OpenWizard();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->m_answers.strStartLon, "kept");
        // Changes just the wizard's own answers, which reach the application's settings on Finish
        // and not on Cancel.
        w->m_answers.strStartLon = "changed";
        Click(w->m_cancelButton);
    });
    app.OnSurveyWizard(1);
    EXPECT_EQ(GetOpenSurvey(), nullptr);
    EXPECT_EQ(app.m_strGpxWizardStartLon, "kept");
}
