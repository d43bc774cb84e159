// The wizards' route table and column description replace an earlier file
// only when whole.
#include "FileTestSupport.h"
#include "wizard/dialogs/GpsSurveyWizard.h"
#include "wizard/dialogs/WizardSetupPages.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

TEST(KeptFiles, WizardFilesKeepTheEarlierFile)
{
    // The GPS wizard on its last page, with two parallel routes to save as a table.
    auto gps = std::make_unique<CSurveyGPSWizard>("GPS Survey Wizard", nullptr);
    GpsWizardAnswers& a = gps->m_answers;
    a.nMethod = 1;
    a.strPrefix = "L";
    a.strStartLon = "0";
    a.strStartLat = "0";
    a.dLength = 400;
    a.nSide = 1;
    a.nParallelRoutes = 1;
    gps->show();
    // Two clicks on Next lead from the start point page to the upload page. The assert after them
    // stops the test if the page order changes, before the upload page is used.
    gps->SetActivePage(IDD_GPS_WIZARD_START_POINT);
    QTest::mouseClick(gps->m_nextButton, Qt::LeftButton);
    QTest::mouseClick(gps->m_nextButton, Qt::LeftButton);
    ASSERT_EQ(gps->GetActivePage()->IDD(), IDD_GPS_WIZARD_UPLOAD);
    CUploadRoutesDlg& upload = *gps->m_uploadPage;
    // The exchange runs before the two save flags are set, so this call cannot change them.
    upload.DoDataExchange(true);
    a.bSaveTxt = 1;
    a.bSaveGpx = 0;

    CWizardColumnsPage columns;
    ExpectEarlierFilesStay({
        {"GPS wizard's route table",
         [&](const std::string& path) {
             // The stub stands in for the file dialog. It hands back the tested path and reports
             // acceptance, so no window waits for input. It holds path by reference and is
             // replaced on each run, before the finish that calls it.
             upload.m_saveDialog = [&](const char*, const char*, std::string& chosen) {
                 chosen = path;
                 return true;
             };
             return upload.OnWizardFinish() ? 1 : 0;
         },
         "Cannot write output TXT file {path}. Please check the disk",
         "Cannot open output TXT file. Please check file name"},
        {"interpolator column description",
         [&](const std::string& path) {
             columns.m_fileChooser = [&](const std::string&) { return path; };
             columns.m_saveButton->click();
             // A click gives no result to pass on, unlike OnWizardFinish above, so a fixed value
             // is returned.
             return -1;
         },
         "Can not open output file!", "Can not open output file!"},
    });
}
