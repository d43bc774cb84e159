/*
 * Checks the survey wizard's pages from the layback question to the printer setup: which controls
 * each shows or enables, what it refuses, what it stores and where Next and Back lead. Most tests
 * set the members of earlier pages directly, then activate the page under test, which reads them
 * at that moment. Dialogs for files, colours and printers are replaced by function members, so no
 * test waits for a user. Values typed into a page reach its members when Next accepts them.
 */
#include "wizard/dialogs/SurveyWizard.h"
#include "wizard/dialogs/WizardPages.h"

#include "RegExpTestSupport.h"
#include "devices/PrintLibrary.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "platform/ui/UiSeams.h"
#include "printlib/PrinterBlob.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Shows a complete survey wizard with a named survey file. Message boxes are answered OK and their
// texts kept for comparison.
class SetupPagesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes before the sheet is built, because the sheet loads its pattern files then and
        // would report errors without the library.
        BindRegExpLibrary();
        SetMessageBoxResponder([this](const std::string& text, UINT) {
            messages.push_back(text);
            return IDOK;
        });
        sheet = std::make_unique<CSurveyWizard>("Survey Wizard", nullptr, 0);
        sheet->m_filePage->m_strFile = "line7.Survey";
        sheet->show();
    }
    void TearDown() override
    {
        // The sheet is destroyed while the responder still exists. The print resolver is global
        // and some tests replace it, so it is reset for the next test.
        sheet.reset();
        SetMessageBoxResponder(nullptr);
        SetPrintExportResolver(nullptr);
    }
    // The type has to be set before the page is activated, since pages arrange their controls by
    // it on activation.
    void Show(int page, int type)
    {
        sheet->m_magPage->m_nType = type;
        sheet->SetActivePage(page);
    }
    int Page() const { return sheet->GetActivePage()->IDD(); }
    void Next() { QTest::mouseClick(sheet->m_nextButton, Qt::LeftButton); }
    void Back() { QTest::mouseClick(sheet->m_backButton, Qt::LeftButton); }
    // Clears the field first, as the key clicks would otherwise be inserted into the text already
    // there.
    static void Type(QLineEdit* e, const char* text)
    {
        e->clear();
        QTest::keyClicks(e, text);
    }

    std::unique_ptr<CSurveyWizard> sheet;
    std::vector<std::string> messages;
};

std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Writes a small layout file through the archive class, a number followed by the description. The
// archive is closed before the file object goes out of scope, so buffered data still reaches the
// file.
void WritePage(const fs::path& path, const std::string& description)
{
    CFile f;
    ASSERT_TRUE(f.Open(path.string(), CFile::modeCreate | CFile::modeWrite));
    CArchive ar(&f, CArchive::store);
    ar << 5 << description;
    ar.Close();
}

} // namespace

TEST_F(SetupPagesTest, LaybackQuestionShowsTheT64DepthBoxOnlyForTheProtonMagnetometer)
{
    CWizardIntYesPage& p = *sheet->m_intYesPage;
    struct Case
    {
        int type;
        int yes;
        bool shown;
        bool enabled;
    };
    // Type 0 hides the box. For type 6 it is shown, and the answer to the layback question decides
    // whether it is enabled.
    for (const Case c : {Case{0, 1, false, true}, Case{6, 0, true, false}, Case{6, 1, true, true}}) {
        p.m_bRealTime = c.yes;
        Show(IDD_WIZARD_INT_YES, c.type);
        // isHidden tells whether the box itself was hidden, regardless of whether its parents are
        // on screen.
        EXPECT_EQ(!p.m_t64Depth->isHidden(), c.shown) << c.type;
        EXPECT_EQ(p.m_t64Depth->isEnabled(), c.enabled) << c.type;
    }
    // Choosing "Yes" enables the box at once; Next then leads to the simple layback page.
    p.m_bRealTime = 0;
    Show(IDD_WIZARD_INT_YES, 6);
    p.m_yes->click();
    EXPECT_TRUE(p.m_t64Depth->isEnabled());
    // Checks the box; Next then stores both the answer and the box in the page's members.
    p.m_t64Depth->click();
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_SIMPLE_OFFSET);
    EXPECT_EQ(p.m_bRealTime, 1);
    EXPECT_EQ(p.m_bUseT64Depth, 1);
}

TEST_F(SetupPagesTest, FullLaybackPageFollowsTheArrayGeometryAndUnits)
{
    sheet->m_intYesPage->m_bRealTime = 1;
    // The unit is set before the page is reached, so that its labels can show feet.
    sheet->m_offsetsPage->SetFeet(1);
    Show(IDD_WIZARD_INT, 3);
    CWizardIntPage& geometry = *sheet->m_intPage->m_page;
    CWizardOffsetsPage& offsets = *sheet->m_offsetsPage->m_page;

    struct Case
    {
        QRadioButton* radio;
        bool longitudinal;
        const char* fishLabel;
    };
    // The two geometries use different distance fields: transverse shows C1 and C2, longitudinal
    // shows C instead. The label for drawing the fish changes with them.
    for (const Case c : {Case{geometry.m_transverseRadio, false, "Draw middle point real time"},
                         Case{geometry.m_longitudinalRadio, true, "Draw 1-st fish real time"}}) {
        ASSERT_EQ(Page(), IDD_WIZARD_INT);
        c.radio->click();
        Next();
        ASSERT_EQ(Page(), IDD_WIZARD_OFFSETS);
        EXPECT_EQ(!offsets.m_cEdit->isHidden(), c.longitudinal);
        EXPECT_EQ(!offsets.m_c1Edit->isHidden(), !c.longitudinal);
        EXPECT_EQ(!offsets.m_c2Edit->isHidden(), !c.longitudinal);
        EXPECT_EQ(offsets.m_c2Edit->isEnabled(), !c.longitudinal);
        EXPECT_EQ(offsets.m_drawFishLabel->text().toStdString(), c.fishLabel);
        for (QLabel* u : offsets.m_units)
            EXPECT_EQ(u->text(), "(f)");
        // Returns to the geometry page, where the next round expects to start.
        Back();
    }
    // A distance out of range keeps the page.
    geometry.m_longitudinalRadio->click();
    Next();
    // One above the upper limit, which itself is allowed.
    Type(offsets.m_bEdit, "1000001");
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_OFFSETS);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Enter a number between 0 and 1000000.");
    Type(offsets.m_bEdit, "120");
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_COLUMNS);
    EXPECT_EQ(offsets.m_dB, 120.0);

    // The simple page shows metres when the survey is in metres.
    sheet->m_simpleOffsetPage->SetFeet(0);
    Show(IDD_WIZARD_SIMPLE_OFFSET, 0);
    for (QLabel* u : sheet->m_simpleOffsetPage->m_page->m_units)
        EXPECT_EQ(u->text(), "(m)");
}

TEST_F(SetupPagesTest, ColumnPageListsTheTypeAndSavesItsDescription)
{
    sheet->m_intYesPage->m_bRealTime = 1;
    // Channel names come from the magnetometer page and take the first rows of the list.
    sheet->m_magPage->m_channelNames = {"Total field", "Depth"};
    Show(IDD_WIZARD_COLUMNS, 6);
    CWizardColumnsPage& p = *sheet->m_columnsPage;
    ASSERT_EQ(p.m_list->rowCount(), 16);
    EXPECT_EQ(p.m_list->horizontalHeaderItem(0)->text(), "Col #");
    EXPECT_EQ(p.m_list->item(0, 1)->text(), "Total field");
    EXPECT_EQ(p.m_list->item(15, 0)->text(), "16");

    const std::string path = (fs::current_path() / "setup.intinfo").string();
    std::string suggested;
    // Stands in for the file dialog, keeping the name proposed: the survey file's name with
    // ".intinfo" added.
    p.m_fileChooser = [&](const std::string& s) {
        suggested = s;
        return path;
    };
    QTest::mouseClick(p.m_saveButton, Qt::LeftButton);
    // Saving a second time must replace the file. The heading and 16 columns make 17 lines, and
    // appending would give 34.
    QTest::mouseClick(p.m_saveButton, Qt::LeftButton);
    EXPECT_EQ(suggested, "line7.Survey.intinfo");
    const std::string text = ReadAll(path);
    EXPECT_EQ(text.rfind("INTERPOLATOR file column description for survey line7.Survey\r\n1\tTotal field\r\n", 0), 0u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 17);

    // The folder does not exist, so the file cannot be created there.
    p.m_fileChooser = [](const std::string&) { return (fs::current_path() / "nope" / "x.intinfo").string(); };
    QTest::mouseClick(p.m_saveButton, Qt::LeftButton);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Can not open output file!");

    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_SLOTS);
    ASSERT_EQ(p.m_columns.size(), 16u);
    // Next stores the names with underscores for blanks, "Total field" becoming "Total_field",
    // while the list and the saved description keep the blank.
    EXPECT_EQ(p.m_columns[0], "Total_field");
    EXPECT_EQ(p.m_columns[8], "ATARGETS(do_not_use)");

    // Back to another type: the list follows it.
    Show(IDD_WIZARD_COLUMNS, 3);
    EXPECT_EQ(p.m_list->rowCount(), 21);
    EXPECT_EQ(p.m_list->item(20, 1)->text(), "LINE");
}

TEST_F(SetupPagesTest, SlotParameterRowsFollowTheHardwareType)
{
    CWizardSlotDispPage& mag = *sheet->m_slotDispPage;
    struct MagCase
    {
        int type;
        std::vector<std::string> channels;
        bool depth;
        bool depthAlt;
    };
    // The type alone decides for the rows without channels: the altimeter row appears just for
    // type 5. For type 6 the channel names decide, so the depth row shows with "Depth" among them
    // and is hidden without it.
    const MagCase magCases[] = {{0, {}, false, false},        {1, {}, true, false},
                                {4, {}, true, false},         {5, {}, true, true},
                                {6, {"Field", "Depth"}, true, false}, {6, {"Field", "Signal"}, false, false}};
    for (const MagCase& c : magCases) {
        sheet->m_magPage->m_channelNames = c.channels;
        Show(IDD_WIZARD_SLOT_DISP, c.type);
        EXPECT_EQ(!mag.m_depthRow->isHidden(), c.depth) << c.type;
        EXPECT_EQ(!mag.m_depthAltRow->isHidden(), c.depthAlt) << c.type;
    }

    CWizardSlotDispH12Page& h12 = *sheet->m_slotDispH12Page;
    for (int type : {7, 8, 9}) {
        Show(IDD_WIZARD_SLOT_DISP_H12, type);
        for (int row = 0; row < 3; ++row)
            EXPECT_EQ(!h12.m_rowWidgets[row]->isHidden(), row <= type - 7) << type << " row " << row;
    }
    Back();
    EXPECT_EQ(Page(), IDD_WIZARD_SLOTS);
}

TEST_F(SetupPagesTest, SlotTypeListsSwitchScaleAgainstLimitsAndDurationIsRanged)
{
    Show(IDD_WIZARD_SLOT_DISP, 1);
    CWizardSlotDispPage& p = *sheet->m_slotDispPage;
    EXPECT_TRUE(p.m_signal.scale->isEnabled());
    EXPECT_FALSE(p.m_signal.min->isEnabled());
    // Index 0 scales the trace and index 1 gives it fixed limits, so the scale field and the two
    // limit fields are enabled in turn. The page reacts to the index change itself, so no
    // activated signal is needed.
    p.m_signal.type->setCurrentIndex(1);
    EXPECT_FALSE(p.m_signal.scale->isEnabled());
    EXPECT_TRUE(p.m_signal.min->isEnabled());
    EXPECT_TRUE(p.m_signal.max->isEnabled());
    p.m_depth.type->setCurrentIndex(1);
    EXPECT_FALSE(p.m_depth.scale->isEnabled());
    EXPECT_TRUE(p.m_depth.max->isEnabled());

    Type(p.m_duration, "100001");
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_SLOT_DISP);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Enter a number between 0 and 100000.");
    Type(p.m_duration, "120");
    // The duration is valid by now, so the message can come just from the limit field.
    Type(p.m_signal.min, "abc");
    Next();
    EXPECT_EQ(messages.back(), "Enter a number.");
    Type(p.m_signal.min, "400");
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_PRINTER);
    EXPECT_EQ(p.m_dDuration, 120.0);
    EXPECT_EQ(p.m_nSignalType, 1);
    EXPECT_EQ(p.m_dSignalMin, 400.0);

    Show(IDD_WIZARD_SLOT_DISP_H12, 9);
    CWizardSlotDispH12Page& h = *sheet->m_slotDispH12Page;
    // Type 9 shows all three rows. Switching the last one must leave the first as it was.
    h.m_rows[2].type->setCurrentIndex(1);
    EXPECT_FALSE(h.m_rows[2].scale->isEnabled());
    EXPECT_TRUE(h.m_rows[2].min->isEnabled());
    EXPECT_TRUE(h.m_rows[0].scale->isEnabled());
}

TEST_F(SetupPagesTest, PredefinedLayoutGoesStraightToPrintingAndBack)
{
    // Without real time layback, Back from the slots page leads to the layback question, as
    // checked at the end.
    sheet->m_intYesPage->m_bRealTime = 0;
    Show(IDD_WIZARD_SLOTS, 0);
    CWizardSlotsPage& p = *sheet->m_slotsPage;
    p.m_predefined->click();
    p.m_horizontal->click();
    // Stands in for the colour dialog; returning true means that the colour was accepted.
    p.m_colourChooser = [](COLORREF& c, QWidget*) {
        c = 0x123456;
        return true;
    };
    // The buttons count from 0 and the traces from 1, so button 1 sets the colour of trace 2.
    QTest::mouseClick(p.m_colourButtons[1], Qt::LeftButton);
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_PRINTER);
    EXPECT_EQ(p.m_bPredefined, 1);
    EXPECT_EQ(p.m_bHorizontal, 1);
    EXPECT_EQ(p.m_crTrace2, 0x123456u);
    Back();
    EXPECT_EQ(Page(), IDD_WIZARD_SLOTS);
    Back();
    EXPECT_EQ(Page(), IDD_WIZARD_INT_YES);
}

TEST_F(SetupPagesTest, DirectPrintingControlsFollowTheirSwitches)
{
    sheet->m_intYesPage->m_bRealTime = 0;
    Show(IDD_WIZARD_PRINTER, 0);
    CWizardPrinterPage& p = *sheet->m_printerPage;
    // Without layback there is just the GPS position to print; with layback the list grows to
    // three entries, as the end of the test shows.
    ASSERT_EQ(p.m_positionKind->count(), 1);
    EXPECT_EQ(p.m_positionKind->itemText(0), "GPS latitude & longitude");
    EXPECT_EQ(p.m_printerType->itemText(0), "Printerx 8.5\" ");
    for (QWidget* w : std::initializer_list<QWidget*>{p.m_speed, p.m_printerType, p.m_print, p.m_positionKind,
                                                      p.m_column, p.m_every})
        EXPECT_FALSE(w->isEnabled());
    // The switches depend on each other in steps: using the printer opens the speed and the
    // position switch, and that switch in turn opens the column and interval fields.
    p.m_usePrinter->click();
    EXPECT_TRUE(p.m_speed->isEnabled());
    EXPECT_TRUE(p.m_print->isEnabled());
    EXPECT_FALSE(p.m_column->isEnabled());
    p.m_print->click();
    EXPECT_TRUE(p.m_column->isEnabled());
    EXPECT_TRUE(p.m_every->isEnabled());

    // One above the highest column number allowed, which is 14.
    Type(p.m_column, "15");
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_PRINTER);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Enter an integer between 0 and 14.");
    Type(p.m_column, "14");
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_PRINT_GDI);
    EXPECT_EQ(p.m_nColumn, 14);
    EXPECT_EQ(p.m_bUsePrinter, 1);

    sheet->m_intYesPage->m_bRealTime = 1;
    Show(IDD_WIZARD_PRINTER, 0);
    EXPECT_EQ(p.m_positionKind->count(), 3);
    EXPECT_EQ(p.m_positionKind->itemText(2), "Layback UTM");
}

TEST_F(SetupPagesTest, WindowsPrinterPageWithoutTheLibraryCannotBeUsed)
{
    SetPrintExportResolver(nullptr);
    CWizardPrintGDIPage& p = *sheet->m_printGdiPage;
    // The setting asks for the printer, but with no library the page shows it unchecked and
    // disabled, and Next stores it as 0.
    p.m_bUseWinPrinter = 1;
    Show(IDD_WIZARD_PRINT_GDI, 2);
    EXPECT_FALSE(p.m_useWinPrinter->isEnabled());
    EXPECT_FALSE(p.m_useWinPrinter->isChecked());
    EXPECT_FALSE(p.m_configureButton->isEnabled());
    EXPECT_FALSE(p.m_layouts->isEnabled());
    EXPECT_EQ(p.findChild<QTextEdit*>()->toPlainText().toStdString(),
              "Ostrix.dll component not loaded\nFeature is not available");
    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_FINISH);
    EXPECT_EQ(p.m_bUseWinPrinter, 0);
}

TEST_F(SetupPagesTest, WindowsPrinterPageListsSuitableLayoutsAndConfiguresThePrinter)
{
    // Any resolver makes the library count as loaded, even one that finds no function, and that is
    // enough for the page's controls.
    SetPrintExportResolver([](const char*) -> void* { return nullptr; });
    const fs::path dir = fs::current_path() / "gdi-layouts";
    // A folder left by an earlier run could hold other layouts and change the counts below.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Type 2 takes the descriptions beginning with "3:" and shows the text after the colon. In
    // metres and without layback that leaves a and d: b is for feet and c for interpolated data.
    WritePage(dir / "a.page", "3: single mag, depth and altimeter");
    WritePage(dir / "b.page", "3: single mag, depth and altimeter, feet");
    WritePage(dir / "c.page", "3: interpol single mag");
    WritePage(dir / "d.page", "3: second single mag");
    // Too short to hold a number and a description; it must be passed over without stopping the
    // list.
    std::ofstream((dir / "broken.page").string(), std::ios::binary) << "\x07\x00";

    CWizardPrintGDIPage& p = *sheet->m_printGdiPage;
    p.m_layoutFolder = dir.string();
    sheet->m_filePage->m_nUnits = 0;
    sheet->m_intYesPage->m_bRealTime = 0;
    Show(IDD_WIZARD_PRINT_GDI, 2);
    ASSERT_EQ(p.m_layouts->count(), 2);
    EXPECT_EQ(p.m_layouts->item(0)->text(), " single mag, depth and altimeter");
    EXPECT_EQ(p.m_layouts->currentRow(), 0);
    EXPECT_FALSE(p.m_layouts->isEnabled());
    p.m_useWinPrinter->click();
    EXPECT_TRUE(p.m_layouts->isEnabled());
    EXPECT_TRUE(p.m_configureButton->isEnabled());

    // The remembered layout is preselected.
    p.m_strLayout = (dir / "d.page").string();
    Show(IDD_WIZARD_PRINT_GDI, 2);
    // The list holds a and d in this order, so the remembered d is row 1.
    EXPECT_EQ(p.m_layouts->currentRow(), 1);
    // In feet just b fits. The remembered layout is no longer listed, so the first row is selected
    // instead.
    sheet->m_filePage->m_nUnits = 1;
    Show(IDD_WIZARD_PRINT_GDI, 2);
    ASSERT_EQ(p.m_layouts->count(), 1);
    EXPECT_EQ(p.m_layouts->currentRow(), 0);

    // A printer on the FILE port asks for the print file, proposing the file
    // beside the survey where pages go unless another is chosen.
    int fileDialogs = 0;
    std::string proposed;
    sheet->m_filePage->m_strFile = "/data/sea/Bay.Survey";
    // Stands in for the printer dialog. The port name "FILE:" is what makes the page ask for a
    // print file afterwards.
    p.m_printSetup = [](std::vector<std::uint8_t>& mode, std::vector<std::uint8_t>& names) {
        mode.assign(156, 0);
        names = MakeDevNames({"winspool", "PDF", "FILE:"});
        return true;
    };
    p.m_printFileDialog = [&](std::string& name) {
        ++fileDialogs;
        proposed = name;
        name = "/tmp/out.pdf";
        return true;
    };
    QTest::mouseClick(p.m_configureButton, Qt::LeftButton);
    EXPECT_EQ(fileDialogs, 1);
    // The proposal keeps the survey's folder and replaces the extension: "Bay.Survey" gives
    // "Bay-page.pdf".
    EXPECT_EQ(proposed, "/data/sea/Bay-page.pdf");
    EXPECT_EQ(p.m_printFileName, "/tmp/out.pdf");
    EXPECT_EQ(p.m_devMode.size(), 156u);
    // Cancelling the printer dialog must not lead on to the file dialog, so its count stays at 1.
    p.m_printSetup = [](std::vector<std::uint8_t>&, std::vector<std::uint8_t>&) { return false; };
    QTest::mouseClick(p.m_configureButton, Qt::LeftButton);
    EXPECT_EQ(fileDialogs, 1);

    Next();
    EXPECT_EQ(Page(), IDD_WIZARD_FINISH);
    // Next stores the full path of the selected layout, replacing the remembered one.
    EXPECT_EQ(p.m_strLayout, (dir / "b.page").string());
    EXPECT_EQ(p.m_bUseWinPrinter, 1);
}
