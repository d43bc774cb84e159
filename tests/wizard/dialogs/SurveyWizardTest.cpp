/*
 * Drives a real wizard sheet with mouse clicks and checks which page each step lands on. The
 * fixture builds and shows a fresh sheet per test, and its responder answers message boxes with
 * IDOK while recording their text, so a page that asks before going on does not block. A test that
 * needs a far page jumps there with SetActivePage, setting the magnetometer type directly where
 * the route depends on it. How a run ended is read from DoModal, with the clicks queued
 * beforehand.
 */
#include "wizard/dialogs/SurveyWizard.h"
#include "wizard/dialogs/WizardPages.h"

#include "RegExpTestSupport.h"
#include "platform/ui/UiSeams.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class SurveyWizardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        BindRegExpLibrary();
        sheet = std::make_unique<CSurveyWizard>("Survey Wizard", nullptr, 0);
        SetMessageBoxResponder([this](const std::string& text, UINT) {
            messages.push_back(text);
            return IDOK;
        });
        // A new file in the test's own working folder.
        sheet->m_filePage->m_strFile = "line7";
        sheet->show();
    }
    void TearDown() override
    {
        // The sheet goes first, while the responder is still in place; the responder captures this
        // fixture, so it must not outlive it.
        sheet.reset();
        SetMessageBoxResponder(nullptr);
    }

    int Page() const { return sheet->GetActivePage()->IDD(); }
    void Next() { QTest::mouseClick(sheet->m_nextButton, Qt::LeftButton); }
    void Back() { QTest::mouseClick(sheet->m_backButton, Qt::LeftButton); }

    std::unique_ptr<CSurveyWizard> sheet;
    std::vector<std::string> messages;
};

// GPS-survey style sheet: the GPS page is the last one shown.
class GpsLastWizard : public CSurveyWizard
{
public:
    GpsLastWizard() : CSurveyWizard("Survey Wizard", nullptr, 0) {}
    // A -1 here leaves no page after the GPS page, which is what makes that page the last one.
    int GetRouteMethodPage() override { return -1; }
};

} // namespace

TEST_F(SurveyWizardTest, NextAndBackFollowTheChosenHardwareType)
{
    EXPECT_EQ(Page(), IDD_WIZARD_WELCOME);
    EXPECT_EQ(sheet->m_captionLabel->text(), "Welcome to Magnetic survey Wizard");
    EXPECT_FALSE(sheet->m_backButton->isEnabled());
    EXPECT_TRUE(sheet->m_nextButton->isEnabled());

    // Four steps pass the welcome, file, GPS and GPS display pages.
    for (int i = 0; i < 4; ++i)
        Next();
    ASSERT_EQ(Page(), IDD_WIZARD_MAG);
    EXPECT_TRUE(sheet->m_backButton->isEnabled());
    messages.clear(); // the GPS page asked to go on undetected

    // Nothing chosen: Next refuses and stays.
    sheet->m_magPage->m_portList->setCurrentIndex(2);
    sheet->m_magPage->m_baudList->setCurrentIndex(6);
    sheet->m_magPage->m_typeList->setCurrentIndex(-1);
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_MAG);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Con not configure T70/T71/T73 magnetometer");

    // T = 4 passes calibration; with layback, the array pages.
    sheet->m_magPage->m_typeList->setCurrentIndex(4);
    sheet->m_intYesPage->m_bRealTime = 1;
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_CALIB);
    Next();
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_INT);
    Next();
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_COLUMNS);
    Back();
    EXPECT_EQ(Page(), IDD_WIZARD_OFFSETS);
    EXPECT_EQ(sheet->m_captionLabel->text(), "Layback parameters");

    // Back to the magnetometer page, T = 0 now: calibration is skipped both ways.
    Back();
    Back();
    Back();
    Back();
    // The four steps retrace INT, INT_YES and CALIB before reaching MAG.
    ASSERT_EQ(Page(), IDD_WIZARD_MAG);
    // The Home key selects the first entry, index 0, as a user would, rather than through the
    // combo box's setter.
    QTest::keyClick(sheet->m_magPage->m_typeList, Qt::Key_Home);
    EXPECT_EQ(sheet->m_magPage->m_typeList->currentText(), "1 T7x/T28 mag system");
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_INT_YES);
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_SIMPLE_OFFSET);
    Back();
    Back();
    EXPECT_EQ(Page(), IDD_WIZARD_MAG);
    EXPECT_EQ(sheet->m_magPage->m_nType, 0);
}

TEST_F(SurveyWizardTest, FinishPageEndsTheWizardWithFinish)
{
    sheet->m_magPage->m_nType = 7;
    // DoModal does not return until the sheet closes, so the steps are queued first and run inside
    // its event loop.
    QTimer::singleShot(0, sheet.get(), [this] {
        sheet->SetActivePage(IDD_WIZARD_PRINT_GDI);
        Next();
        EXPECT_EQ(Page(), IDD_WIZARD_FINISH);
        EXPECT_TRUE(sheet->m_finishButton->isVisible());
        EXPECT_FALSE(sheet->m_nextButton->isVisible());
        Back();
        EXPECT_EQ(Page(), IDD_WIZARD_PRINT_GDI);
        Back();
        Back();
        // Helvo 12: the printing page goes back to its own display page.
        EXPECT_EQ(Page(), IDD_WIZARD_SLOT_DISP_H12);
        sheet->SetActivePage(IDD_WIZARD_FINISH);
        // This click closes the sheet and lets DoModal return.
        QTest::mouseClick(sheet->m_finishButton, Qt::LeftButton);
    });
    EXPECT_EQ(sheet->DoModal(), ID_WIZFINISH);
}

TEST_F(SurveyWizardTest, CancelDiscardsTheRun)
{
    QTimer::singleShot(0, sheet.get(), [this] { QTest::mouseClick(sheet->m_cancelButton, Qt::LeftButton); });
    EXPECT_EQ(sheet->DoModal(), IDCANCEL);
}

TEST(SurveyWizardSheet, GpsPageOffersFinishWhenItIsTheLastPage)
{
    BindRegExpLibrary();
    // The sheets here are never shown, so the enabled state of the buttons is tested; isVisible
    // would be false for all of them.
    CSurveyWizard plain("Survey Wizard", nullptr, 0);
    plain.SetActivePage(IDD_WIZARD_GPS);
    EXPECT_TRUE(plain.m_nextButton->isEnabled());
    EXPECT_FALSE(plain.m_finishButton->isEnabled());

    GpsLastWizard last;
    last.SetActivePage(IDD_WIZARD_GPS);
    EXPECT_TRUE(last.m_finishButton->isEnabled());
    EXPECT_TRUE(last.m_backButton->isEnabled());
}
