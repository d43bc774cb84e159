/*
 * Tests the wizard's pages one at a time on a live sheet, plus the survey file name check on its
 * own. A typical test turns to a page, works its controls, clicks Next or a page button, and then
 * compares the page's members, the neighbouring pages and the recorded messages. Values set on one
 * page are expected to reach others: units and meridian go to the two layback pages, the
 * magnetometer type to the calibration page. Serial probing runs against pseudo terminals posing
 * as COM ports, and dialogs are either closed from a queued timer or replaced through the page's
 * function members.
 */
#include "wizard/dialogs/SurveyWizard.h"
#include "wizard/dialogs/WizardPages.h"

#include "RegExpTestSupport.h"
#include "devices/WizardRunning.h"
#include "devices/dialogs/ProbeDlg.h"
#include "platform/ui/UiSeams.h"
#include "wizard/ProbeTestSupport.h"
#include "wizard/SurveyFileName.h"
#include "map/dialogs/GpsPlotCfg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// On the box itself: the middle of a wide check box is past its text.
void ClickBox(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2)); }

// Message boxes are recorded and answered with the value answer has at the moment of the call, so
// a test can switch from Cancel to OK halfway through. With the default, a page that asks before
// going on stays put.
class WizardPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetMessageBoxResponder([this](const std::string& text, UINT) {
            messages.push_back(text);
            return answer;
        });
        BindRegExpLibrary();
        // The flag is up only while the wizard is being constructed and is back at 0 before the
        // sheet is shown, so no test body runs under it.
        wizardRunning = 1;
        sheet = std::make_unique<CSurveyWizard>("Survey Wizard", nullptr, 0);
        wizardRunning = 0;
        sheet->show();
    }
    void TearDown() override
    {
        sheet.reset();
        SetMessageBoxResponder(nullptr);
    }
    int Page() const { return sheet->GetActivePage()->IDD(); }
    void Next() { QTest::mouseClick(sheet->m_nextButton, Qt::LeftButton); }

    std::unique_ptr<CSurveyWizard> sheet;
    std::vector<std::string> messages;
    int answer = IDCANCEL;
};

} // namespace

TEST(SurveyFileName, CompletesAndRefusesNames)
{
    fs::create_directories("folder.v2");
    std::ofstream("taken.Survey") << "survey";
    // create_symlink throws if the name exists, so a link left by an interrupted run is removed
    // first; remove accepts a missing file.
    fs::remove("dangling.Survey");
    fs::create_symlink("nowhere.Survey", "dangling.Survey");
    struct Case
    {
        std::string typed;
        int accepted;
        std::string result;
        std::string message;
    };
    // A name without an extension gets .Survey, even when it is then refused, as taken becomes
    // taken.Survey; line7.sur keeps its own. The dot in folder.v2 must not count as an extension,
    // and the empty name gains none.
    const Case cases[] = {
        {"line7", 1, "line7.Survey", ""},
        {"folder.v2/line7", 1, "folder.v2/line7.Survey", ""},
        {"folder.v2\\line7.sur", 1, "folder.v2\\line7.sur", ""},
        {"line7.sur", 1, "line7.sur", ""},
        {"taken", 0, "taken.Survey", "Survey file exists. Please choose different name"},
        // a link to nothing is a name that stands: no file appears where it points
        {"dangling", 0, "dangling.Survey", "Survey file exists. Please choose different name"},
        {"missing-folder/line7", 0, "missing-folder/line7.Survey",
         "Can not create file specified. Please check name and path"},
        {"", 0, "", "Survey file name is empty. Please choose valid file  name"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> messages;
        // The lambda refers to this iteration's vector, so a new responder is installed for each
        // case, and the last one is taken out after the loop.
        SetMessageBoxResponder([&](const std::string& text, UINT) {
            messages.push_back(text);
            return IDOK;
        });
        std::string path = c.typed;
        EXPECT_EQ(ValidateSurveyFileName(path), c.accepted) << c.typed;
        EXPECT_EQ(path, c.result);
        if (c.message.empty()) {
            EXPECT_TRUE(messages.empty()) << c.typed;
        } else {
            EXPECT_EQ(messages, std::vector<std::string>{c.message});
        }
        // The check leaves nothing behind.
        if (c.accepted) {
            EXPECT_FALSE(fs::exists(c.result)) << c.result;
        }
    }
    SetMessageBoxResponder(nullptr);
    // The existing survey is untouched.
    std::ifstream in("taken.Survey");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "survey");
    EXPECT_TRUE(fs::is_symlink("dangling.Survey"));
    // symlink_status does not follow links, so this looks at the target name itself; a file there
    // would mean the check had created one through the link.
    EXPECT_FALSE(fs::exists(fs::symlink_status("nowhere.Survey")));
    fs::remove("dangling.Survey");
}

TEST_F(WizardPageTest, FilePageHandsItsUnitsToTheLaybackPages)
{
    std::ofstream("taken.Survey") << "survey";
    Next();
    ASSERT_EQ(Page(), IDD_WIZARD_FILE);
    CWizardFilePage* page = sheet->m_filePage;
    page->m_fileEdit->clear();
    QTest::keyClicks(page->m_fileEdit, "taken");
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_FILE);
    EXPECT_EQ(page->m_fileEdit->text(), "taken.Survey");
    ASSERT_EQ(messages.size(), 1u);

    page->m_fileEdit->clear();
    QTest::keyClicks(page->m_fileEdit, "line7");
    // No units chosen counts as feet.
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_GPS);
    EXPECT_EQ(page->m_strFile, "line7.Survey");
    EXPECT_EQ(sheet->m_simpleOffsetPage->m_page->m_bUnits, 1);
    EXPECT_EQ(sheet->m_offsetsPage->m_page->m_bUnits, 1);

    QTest::mouseClick(sheet->m_backButton, Qt::LeftButton);
    // Index 0 is metres and gives 0 on both pages, against 1 for feet. Going on again with
    // line7.Survey works because the first check created no file.
    page->m_unitsList->setCurrentIndex(0);
    Next();
    EXPECT_EQ(sheet->m_simpleOffsetPage->m_page->m_bUnits, 0);
    EXPECT_EQ(sheet->m_offsetsPage->m_page->m_bUnits, 0);
}

TEST_F(WizardPageTest, CalibrationPageEnablesTheSensorsOfTheType)
{
    CWizardCalibPage* page = sheet->m_calibPage;
    struct Case
    {
        int t;
        bool enabled[8]; // depth scale, depth bias, alt scale, alt bias of magnetometer 1, then 2
        bool useDepth2;
    };
    // Types 1 and 2 open boxes of magnetometer 1 only, 4 and 5 those of both; 2 and 5 add
    // altitude. So type 4 opens boxes 0, 1, 4 and 5 and keeps 2, 3, 6 and 7 closed.
    const Case cases[] = {
        {1, {1, 1, 0, 0, 0, 0, 0, 0}, false},
        {2, {1, 1, 1, 1, 0, 0, 0, 0}, false},
        {4, {1, 1, 0, 0, 1, 1, 0, 0}, true},
        {5, {1, 1, 1, 1, 1, 1, 1, 1}, true},
    };
    for (const Case& c : cases) {
        sheet->m_magPage->m_nType = c.t;
        // From the second case on the page is already the active one, so the call has to refresh
        // the boxes for the new type even without a page change.
        sheet->SetActivePage(IDD_WIZARD_CALIB);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(page->m_edits[i]->isEnabled(), c.enabled[i]) << "T=" << c.t << " box " << i;
        EXPECT_TRUE(page->m_useDepth1->isEnabled());
        EXPECT_EQ(page->m_useDepth2->isEnabled(), c.useDepth2);
    }
    // Checking "do not enter" resets to neutral values and locks everything.
    page->m_edits[0]->setText("2.5");
    page->m_edits[1]->setText("-0.125");
    // Type 5 from the last case is still in force, so all eight boxes start out enabled and the
    // locking below is visible on each.
    ClickBox(page->m_useDepth1);
    ClickBox(page->m_doNotEnter);
    EXPECT_EQ(page->m_edits[0]->text(), "1");
    EXPECT_EQ(page->m_edits[1]->text(), "0");
    EXPECT_FALSE(page->m_useDepth1->isChecked());
    for (QLineEdit* e : page->m_edits)
        EXPECT_FALSE(e->isEnabled());
    EXPECT_FLOAT_EQ(page->m_fMag1DepthScale, 1.0f);
    ClickBox(page->m_doNotEnter);
    EXPECT_TRUE(page->m_edits[0]->isEnabled());
    EXPECT_EQ(page->m_edits[0]->text(), "1"); // unchecking restores nothing
}

TEST_F(WizardPageTest, GpsProbeFindsTheReceiverAndSetsTheMeridianOfBothLaybackPages)
{
    MaskedPorts masked;
    // A receiver without a fix: empty longitude, meridian 3.
    PtyInstrument gps(3, "$GPGGA,123519,,,,,0,00,99.9,,M,,M,,*47\r\n");
    CWizardGpsPage* page = sheet->m_gpsPage;
    sheet->SetActivePage(IDD_WIZARD_GPS);
    // The sheet was built in SetUp, before the instrument existed, so the list is filled again to
    // show its port. An entry's index is the COM number less one: COM3 is at index 2.
    FillPortList(page->m_portList);
    EXPECT_EQ(page->m_portList->itemText(2).toStdString(), "COM3  " + GetComPortPath(3));
    EXPECT_EQ(GetComPortPath(3).rfind("/dev/pts/", 0), 0u);
    EXPECT_EQ(page->m_portList->itemText(3), "COM4  n/a");
    EXPECT_EQ(page->m_portList->count(), 256);
    EXPECT_EQ(page->m_baudList->itemText(15), "921600");

    // Not detected yet: Next asks, and Cancel stays.
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_GPS);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("GPS has not been detected.", 0), 0u);

    // 921600 is outside the probe's rates: the scan starts at COM1.
    page->m_baudList->setCurrentIndex(15);
    // OK is needed for the message that comes before the scan; the second message is the result.
    answer = IDOK;
    messages.clear();
    QTest::mouseClick(page->m_autosetButton, Qt::LeftButton);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], "GPS has been detected!");
    EXPECT_EQ(page->m_nPort, 2);
    // A pseudo terminal passes bytes at whatever rate is set, so the first rate tried already
    // succeeds: index 0, 110 baud.
    EXPECT_EQ(page->m_nBaud, 0);
    EXPECT_EQ(page->m_baudList->currentText(), "110");
    EXPECT_TRUE(page->m_bDetected);
    // Longitude 0 lies in the UTM zone from 0 to 6 degrees east, whose central meridian is 3.
    EXPECT_DOUBLE_EQ(sheet->m_simpleOffsetPage->m_page->m_dCentralMeridian, 3);
    EXPECT_DOUBLE_EQ(sheet->m_offsetsPage->m_page->m_dCentralMeridian, 3);
    EXPECT_TRUE(sheet->isEnabled()); // the probe gave its owner back

    messages.clear();
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_GPS_DISP);
    EXPECT_TRUE(messages.empty());
}

// The probe takes the ports that exist, USB adapters at COM33 and above
// included, and its buttons say so.
TEST_F(WizardPageTest, AutosetButtonsNameThePortsTheProbeTries)
{
    for (QPushButton* button : {sheet->m_gpsPage->m_autosetButton, sheet->m_magPage->m_autosetButton})
        EXPECT_EQ(button->text(), "Autoset communication parameters (first 20 ports found)");
}

TEST_F(WizardPageTest, CancelInTheProbeWindowEndsTheGpsProbe)
{
    MaskedPorts masked;
    PtyInstrument silent(2, "");
    // Modal, as the program runs the wizard: the probe window must still take the click.
    sheet->hide();
    // Qt applies a changed modality only when the window is shown again, hence the hide and show
    // around it.
    sheet->setWindowModality(Qt::ApplicationModal);
    sheet->show();
    CWizardGpsPage* page = sheet->m_gpsPage;
    sheet->SetActivePage(IDD_WIZARD_GPS);
    page->m_nPort = 1;
    page->m_nBaud = 6;
    page->DoDataExchange(true);
    answer = IDOK;
    bool sawWindow = false;
    // The button click below blocks until the probe ends, so the timer is set first and fires from
    // the event loop the probe keeps running.
    QTimer::singleShot(100, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == "Probing serial ports") {
                sawWindow = true;
                EXPECT_FALSE(sheet->isEnabled());
                // Through the window system, which drops input that a modal window blocks.
                for (auto* b : w->findChildren<QPushButton*>())
                    if (b->text() == "Cancel")
                        QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, b->mapTo(w, b->rect().center()));
                EXPECT_TRUE(dynamic_cast<CProbeDlg&>(*w).m_cancelled);
            }
    });
    QTest::mouseClick(page->m_autosetButton, Qt::LeftButton);
    // The checks inside the timer are skipped if no window was found, so the flag is what proves
    // they ran.
    EXPECT_TRUE(sawWindow);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].rfind("Can not autodetect GPS.", 0), 0u);
    EXPECT_EQ(page->m_nPort, 1);
    EXPECT_EQ(page->m_nBaud, 6);
    EXPECT_FALSE(page->m_bDetected);
    EXPECT_TRUE(sheet->isEnabled());
}

TEST_F(WizardPageTest, MagnetometerProbeUsesTheRuleOfTheType)
{
    MaskedPorts masked;
    // Both instruments stay connected for both cases, so the type must decide: type 4 settles on
    // COM4, index 3, and type 8 has to pass over that same port to reach COM6, index 5.
    PtyInstrument t7x(4, "$ 52345.123 0.98\r\n");
    PtyInstrument helvo(6, "@ 1 12.5\r");
    CWizardMagPage* page = sheet->m_magPage;
    sheet->SetActivePage(IDD_WIZARD_MAG);
    FillPortList(page->m_portList);
    answer = IDOK;
    struct Case
    {
        int t;
        int port;
        const char* message;
    };
    const Case cases[] = {{4, 3, "Magnetometer has been detected!"}, {8, 5, "Helvo 12 EM has been detected!"}};
    for (const Case& c : cases) {
        messages.clear();
        page->m_typeList->setCurrentIndex(c.t);
        QTest::mouseClick(page->m_autosetButton, Qt::LeftButton);
        ASSERT_EQ(messages.size(), 2u) << c.t;
        EXPECT_EQ(messages[1], c.message);
        EXPECT_EQ(page->m_nPort, c.port);
        EXPECT_EQ(page->m_portList->currentIndex(), c.port);
        EXPECT_TRUE(page->m_bDetected);
    }
}

TEST_F(WizardPageTest, MagnetometerPageNamesTheLayoutTemplate)
{
    CWizardMagPage* page = sheet->m_magPage;
    sheet->SetActivePage(IDD_WIZARD_MAG);
    page->m_typeList->setCurrentIndex(4);
    page->m_portList->setCurrentIndex(2);
    page->m_baudList->setCurrentIndex(6);
    page->m_protonQuery = [](CWizardMagPage&) { return 1; };
    // Not detected: Cancel stays, OK goes on; no units chosen means feet.
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_MAG);
    answer = IDOK;
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_CALIB);
    EXPECT_EQ(page->m_strTemplate, "double_kt7x_depth_f.bin");
    sheet->SetActivePage(IDD_WIZARD_MAG);
    Next();
    // A second pass must rebuild the name, not add to the one already there. The suffix follows
    // the units, _f for feet and _m for metres, so type 6 with units 0 gives kt64_m.bin below.
    EXPECT_EQ(page->m_strTemplate, "double_kt7x_depth_f.bin");
    sheet->m_filePage->m_nUnits = 0;
    sheet->SetActivePage(IDD_WIZARD_MAG);
    page->m_typeList->setCurrentIndex(6);
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_INT_YES);
    EXPECT_EQ(page->m_strTemplate, "kt64_m.bin");
}

TEST_F(WizardPageTest, GpsDisplayPageStartsWithTheMapDefaults)
{
    // The page is read without being turned to, so these are the values it holds before any
    // exchange with its controls.
    const CWizardGpsDispPage& page = *sheet->m_gpsDispPage;
    EXPECT_EQ(page.Caption(), "GPS display properties");
    EXPECT_EQ(page.m_crText, 0u);
    EXPECT_EQ(page.m_faceName, "Courier New");
    EXPECT_LT(page.m_nCharHeight, 0);
    // Only the sign of the height and its tie to the point size are fixed: a height of -12 goes
    // with a point size of 120.
    EXPECT_EQ(page.m_nPointSize, 10 * -page.m_nCharHeight);
    EXPECT_EQ(page.m_nWeight, 400);
    EXPECT_EQ(page.m_bItalic, 0);
    EXPECT_EQ(page.m_crBackground, 0xFFFFFFu);
    EXPECT_EQ(page.m_crBorder, 0x7F7F7Fu);
    EXPECT_EQ(page.m_crPosition, 0u);
    EXPECT_EQ(page.m_crLoggedPosition, 0x0000FFu);
    EXPECT_EQ(page.m_crUserMap, 0x00FF00u);
    EXPECT_EQ(page.m_crSurveyArea, 0xE6E6E6u);
    EXPECT_EQ(page.m_bLoadUserMap, 0);
    EXPECT_EQ(page.m_bKeepAspect, 1);
    EXPECT_EQ(page.m_bDrawGrid, 1);
    EXPECT_EQ(page.m_nMarkType, 0);
    EXPECT_EQ(page.m_bUsePredefLayout, 0);
}

TEST_F(WizardPageTest, GpsDisplayPageKeepsItsPredefinedLayoutTickAcrossNext)
{
    CWizardGpsDispPage* page = sheet->m_gpsDispPage;
    // Starts from 1, not the default 0, so the tick seen on the box must have come from the
    // member; clearing it then tests the way back from box to member on Next.
    page->m_bUsePredefLayout = 1;
    ASSERT_TRUE(sheet->SetActivePage(IDD_WIZARD_GPS_DISP));
    EXPECT_TRUE(page->m_predefBox->isChecked());
    ClickBox(page->m_predefBox);
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_MAG);
    EXPECT_EQ(page->m_bUsePredefLayout, 0);
    QTest::mouseClick(sheet->m_backButton, Qt::LeftButton);
    EXPECT_EQ(Page(), IDD_WIZARD_GPS_DISP);
    EXPECT_FALSE(page->m_predefBox->isChecked());
}

// The real configuration dialog: OK without a change hands every setting back
// as it went in, through the dialog's own controls.
TEST_F(WizardPageTest, GpsDisplaySettingsSurviveTheConfigurationDialogUnchanged)
{
    CWizardGpsDispPage* page = sheet->m_gpsDispPage;
    // The colours all differ, and so do the three bytes within each, so a swapped field or channel
    // shows up. Height -16 with point size 120 breaks the default ratio, which would give 160, so
    // recomputing one from the other is noticed.
    page->m_crText = 0x112233;
    page->m_faceName = "DejaVu Sans";
    page->m_nPointSize = 120;
    page->m_nCharHeight = -16;
    page->m_nWeight = 700;
    page->m_bItalic = 1;
    page->m_crBackground = 0x010203;
    page->m_crBorder = 0x040506;
    page->m_crPosition = 0x070809;
    page->m_crLoggedPosition = 0x0A0B0C;
    page->m_crUserMap = 0x0D0E0F;
    page->m_crSurveyArea = 0x101112;
    page->m_crMark = 0x131415;
    page->m_bLoadUserMap = 1;
    page->m_strUserMapFile = "/tmp/coast.txt";
    page->m_bKeepAspect = 0;
    page->m_bDrawGrid = 0;
    page->m_nMarkType = 2;
    page->m_nPositionMode = 1;
    page->m_nLoggedMode = 2;
    page->m_nMarkLineWidth = 3;
    ASSERT_TRUE(sheet->SetActivePage(IDD_WIZARD_GPS_DISP));
    bool shown = false;
    // The click on the colours button blocks in the modal dialog, so its acceptance is queued
    // beforehand.
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CGpsPlotCfg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        shown = true;
        dlg->accept();
    });
    QTest::mouseClick(page->m_coloursButton, Qt::LeftButton);
    // An ASSERT inside the lambda only leaves the lambda, so the flag carries its outcome to the
    // test.
    ASSERT_TRUE(shown);
    EXPECT_EQ(page->m_crText, 0x112233u);
    EXPECT_EQ(page->m_faceName, "DejaVu Sans");
    EXPECT_EQ(page->m_nPointSize, 120);
    EXPECT_EQ(page->m_nCharHeight, -16);
    EXPECT_EQ(page->m_nWeight, 700);
    EXPECT_EQ(page->m_bItalic, 1);
    EXPECT_EQ(page->m_crBackground, 0x010203u);
    EXPECT_EQ(page->m_crBorder, 0x040506u);
    EXPECT_EQ(page->m_crPosition, 0x070809u);
    EXPECT_EQ(page->m_crLoggedPosition, 0x0A0B0Cu);
    EXPECT_EQ(page->m_crUserMap, 0x0D0E0Fu);
    EXPECT_EQ(page->m_crSurveyArea, 0x101112u);
    EXPECT_EQ(page->m_crMark, 0x131415u);
    EXPECT_EQ(page->m_bLoadUserMap, 1);
    EXPECT_EQ(page->m_strUserMapFile, "/tmp/coast.txt");
    EXPECT_EQ(page->m_bKeepAspect, 0);
    EXPECT_EQ(page->m_bDrawGrid, 0);
    EXPECT_EQ(page->m_nMarkType, 2);
    EXPECT_EQ(page->m_nPositionMode, 1);
    EXPECT_EQ(page->m_nLoggedMode, 2);
    EXPECT_EQ(page->m_nMarkLineWidth, 3);
}

// An edit in the dialog reaches the page on OK only.
TEST_F(WizardPageTest, GpsDisplayConfigurationTakesOkAndIgnoresCancel)
{
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        CWizardGpsDispPage* page = sheet->m_gpsDispPage;
        page->m_crBackground = 0xFFFFFF;
        page->m_bDrawGrid = 1;
        page->m_strUserMapFile.clear();
        // Stands in for running the dialog: it makes the same edits in both rounds and only the
        // return value differs, so a page that copied them on Cancel would be caught.
        page->m_runPlotCfg = [ok](CGpsPlotCfg& dlg) {
            EXPECT_EQ(dlg.m_colours[CGpsPlotCfg::BACKGROUND], 0xFFFFFFu);
            dlg.m_colours[CGpsPlotCfg::BACKGROUND] = 0x202020;
            dlg.m_plotGrid = 0;
            dlg.m_userMapFile = "/data/map.txt";
            return ok;
        };
        ASSERT_TRUE(sheet->SetActivePage(IDD_WIZARD_GPS_DISP));
        QTest::mouseClick(page->m_coloursButton, Qt::LeftButton);
        EXPECT_EQ(page->m_crBackground, ok ? 0x202020u : 0xFFFFFFu);
        EXPECT_EQ(page->m_bDrawGrid, ok ? 0 : 1);
        EXPECT_EQ(page->m_strUserMapFile, ok ? "/data/map.txt" : "");
    }
}

TEST_F(WizardPageTest, GpsMapImportTakesTheImportedUserMapFile)
{
    CWizardGpsDispPage* page = sheet->m_gpsDispPage;
    int imports = 0;
    // Replaces the real import; the count shows that one click starts one import.
    page->m_importMap = [&] {
        ++imports;
        return std::string("/data/plan.txt");
    };
    ASSERT_TRUE(sheet->SetActivePage(IDD_WIZARD_GPS_DISP));
    QTest::mouseClick(page->m_importButton, Qt::LeftButton);
    EXPECT_EQ(imports, 1);
    EXPECT_EQ(page->m_strUserMapFile, "/data/plan.txt");
}
