/*
 * Drives the user flags dialog without a desktop. A subclass answers the file choosers and
 * sub-dialogs from plain fields, and the fixture records message boxes and opened addresses in
 * vectors that the tests compare. The fixture adds its two flags before a test calls InitDialog,
 * which fills the list from them. The sub-dialogs are tested on their own, and the last test runs
 * the modal command on the shared flags. There, a zero-delay timer has to be queued before each
 * blocking call, because its callback works the dialog from inside the modal loop.
 */
#include "FileTestSupport.h"
#include "NoDesktopLauncher.h"
#include "app/dialogs/UserFlagsDlg.h"
#include "app/survey/SurveyAccessors.h"
#include "devices/recording/StringDeviceInterface.h"
#include "display/dialogs/FlagTextDlg.h"
#include "platform/ui/UiSeams.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>


#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

namespace {

// Answers the choosers and sub-dialogs from the test's script.
class ScriptedFlagsDlg : public CUserFlagsDlg
{
public:
    // An empty path acts as a cancelled save chooser.
    std::string savePath;
    int saveFilter = 0;
    std::string openPath;
    // Cancel is the default, so a load onto existing flags changes nothing until a test sets IDOK.
    int appendAnswer = IDCANCEL;
    int appendChoice = 1;
    // The texts the dialog handed to the editor, recorded before the scripted replacements
    // overwrite them.
    std::string editLon, editLat, editName;

protected:
    bool ChooseSavePath(std::string& path, bool, int& filterIndex) override
    {
        if (savePath.empty())
            return false;
        path = savePath;
        filterIndex = saveFilter;
        return true;
    }
    bool ChooseOpenPath(std::string& path) override
    {
        path = openPath;
        return !openPath.empty();
    }
    int AskAppend(int& append) override
    {
        // Filled in even when the answer is Cancel, so the dialog has to go by the return value
        // and not by this number.
        append = appendChoice;
        return appendAnswer;
    }
    int EditFlagTexts(std::string& name, std::string& lon, std::string& lat) override
    {
        editName = name;
        editLon = lon;
        editLat = lat;
        name = "Edited";
        // Degrees and minutes as an operator types them: -120 30 reads back as -(120 + 30/60) =
        // -120.5, and -0 15 as -(0 + 15/60) = -0.25. The second has its minus only in the text,
        // since an integer zero cannot carry a sign.
        lon = "-120 30";
        lat = "-0 15";
        return IDOK;
    }
};

// Gives each test a temporary folder, recorded messages and a dialog holding one GPS and one fish
// flag.
class UserFlagsDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/varnok-flagsdlg-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        // m_answer is read when a box comes up, so a test can still change it after SetUp.
        SetMessageBoxResponder([this](const std::string& text, UINT) {
            m_messages.push_back(text);
            return m_answer;
        });
        // Returning true reports the file as shown, which keeps the export tests clear of the
        // "Failed to start" message.
        SetUrlOpener([this](const std::string& url) {
            m_urls.push_back(url);
            return true;
        });
        // The second flag has -1 where this one has 12, and the list shows it as "No line".
        m_dlg.Add("G_Boat#3", 0, -120.5, 45.25, 0, 0, "05/12/21", "13:45:12.123", 12, nullptr, 0);
        m_dlg.Add("Fish", 1, 3.0, 4.0, 0, 0, "05/12/21", "13:45:13.000", -1, nullptr, 0);
    }
    void TearDown() override
    {
        // Both lambdas hold this, so they must be unhooked before the fixture is destroyed.
        SetMessageBoxResponder(nullptr);
        SetUrlOpener(nullptr);
        std::filesystem::remove_all(m_dir);
    }

    ScriptedFlagsDlg m_dlg;
    std::string m_dir;
    std::vector<std::string> m_messages;
    std::vector<std::string> m_urls;
    // Yes lets an export go on from its question to opening the file.
    int m_answer = IDYES;
};

} // namespace

TEST_F(UserFlagsDlgTest, ListShowsTheFlagsInTheChosenFormatAndEditReadsItBack)
{
    // Set before InitDialog, which fills the list in this format: -120.5 becomes 120 degrees and
    // 0.5 * 60 = 30 minutes.
    m_dlg.m_format = 1;
    m_dlg.InitDialog();
    QTableWidget* list = m_dlg.List();
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(list->item(0, 1)->text(), "GPS");
    EXPECT_EQ(list->item(1, 1)->text(), "FISH");
    EXPECT_EQ(list->item(0, 2)->text(), QString::fromUtf8("-120\u00b030.000000'"));
    EXPECT_EQ(list->item(1, 6)->text(), "No line");
    EXPECT_EQ(list->item(0, 10)->text(), "0.00");

    // The list has to follow the box and not the value left here: index 2 gives degrees, minutes
    // and seconds although the field says 0.
    m_dlg.m_format = 0;
    m_dlg.FormatBox()->setCurrentIndex(2);
    EXPECT_EQ(list->item(0, 2)->text(), QString::fromUtf8("-120\u00b030'0.0000\""));
    // Back to decimal minutes, the form in which the editor is expected to get the longitude
    // below.
    m_dlg.FormatBox()->setCurrentIndex(1);

    list->selectRow(0);
    m_dlg.OnEdit();
    // The editor gets the degree sign as the single byte B0, while the list holds it as a Unicode
    // character. The literal is split because the hex escape would otherwise take in the digits of
    // 30.
    EXPECT_EQ(m_dlg.editLon, "-120\xb0" "30.000000'");
    EXPECT_EQ(m_dlg.GetAt(0)->longitude, -120.5);
    EXPECT_EQ(m_dlg.GetAt(0)->latitude, -0.25); // the sign of -0 degrees is kept
    EXPECT_STREQ(m_dlg.GetAt(0)->name, "Edited");
    // An edit alone is enough to mark the flags as unsaved.
    EXPECT_EQ(m_dlg.IsSaved(), 0);
}

TEST_F(UserFlagsDlgTest, NamesEditedInTheListAreCutAt90)
{
    m_dlg.InitDialog();
    // Changing the item's text stands in for typing into the cell; the flag must follow at once,
    // with 120 characters cut to 90.
    m_dlg.List()->item(1, 0)->setText(QString(120, 'n'));
    EXPECT_EQ(std::string(m_dlg.GetAt(1)->name), std::string(90, 'n'));
    // A shorter name must replace the long one whole, with nothing left of its tail.
    m_dlg.List()->item(1, 0)->setText("Buoy 7");
    EXPECT_STREQ(m_dlg.GetAt(1)->name, "Buoy 7");
}

TEST_F(UserFlagsDlgTest, ClosingSurveyKeepsTheDialogOpenUntilTheFlagsAreSaved)
{
    m_dlg.m_surveyClosing = 1;
    m_dlg.InitDialog();
    m_dlg.show();
    // The flags were added but not saved, so OK is refused with one message.
    m_dlg.accept();
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0], "Survey is being closed and flags are not saved.\nPlease save flags first using \"Save\" "
                             "button.");
    EXPECT_TRUE(m_dlg.isVisible());

    m_dlg.savePath = m_dir + "/saved.FLAGS";
    m_dlg.m_rememberPaths = 1;
    m_dlg.OnSave();
    EXPECT_EQ(m_dlg.FileNameEdit()->text().toStdString(), m_dlg.savePath);
    // The same call now closes the dialog, since the save cleared the unsaved state. The test
    // selects no row, and the first flag is handed out as the chosen one.
    m_dlg.accept();
    EXPECT_FALSE(m_dlg.isVisible());
    EXPECT_EQ(m_dlg.result(), QDialog::Accepted);
    EXPECT_EQ(m_dlg.m_chosen, 1);
    EXPECT_EQ(m_dlg.m_chosenName, "G_Boat#3");
    EXPECT_EQ(m_dlg.m_chosenLongitude, -120.5);
}

// Save and OK that cannot write the list tell the operator; the earlier file
// stays, and OK leaves the list open with its flags.
TEST_F(UserFlagsDlgTest, AListThatCannotBeSavedIsToldAndStaysOpen)
{
    namespace fs = std::filesystem;
    // A file that cannot be opened reads as an empty string, which the search for G_Boat#3 below
    // would catch.
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const struct
    {
        const char* name;
        std::string path;
        // Makes writing the file at path fail; what it returns lasts while the case runs.
        std::function<std::shared_ptr<void>(const std::string&)> fail;
    } cases[] = {
        {"full disk", m_dir + "/full.FLAGS",
         [&](const std::string& path) { return std::make_shared<FileSizeLimit>(fs::file_size(path) / 2); }},
        {"link to nothing", m_dir + "/dangling.FLAGS",
         [&](const std::string& path) {
             // The saved file has to go first, because a symlink cannot be created over an
             // existing name.
             fs::remove(path);
             fs::create_symlink(m_dir + "/nowhere.FLAGS", path);
             return nullptr;
         }},
        {"folder gone", m_dir + "/sub/flags.FLAGS",
         [&](const std::string&) {
             // Takes the saved file away along with its folder, so there are no earlier contents
             // to compare in this case.
             fs::remove_all(m_dir + "/sub");
             return nullptr;
         }},
    };
    m_answer = IDCANCEL;
    m_dlg.m_rememberPaths = 1;
    m_dlg.InitDialog();
    m_dlg.show();
    auto* save = m_dlg.findChild<QPushButton*>("Save...");
    QPushButton* ok = m_dlg.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    ASSERT_NE(save, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Does nothing when the folder exists; the path inside sub needs it for its first save.
        fs::create_directories(m_dir + "/sub");
        m_dlg.savePath = c.path;
        // This save must succeed: it leaves the earlier file on disk and makes c.path the dialog's
        // current path, which OK writes to later.
        QTest::mouseClick(save, Qt::LeftButton);
        ASSERT_EQ(m_dlg.GetPath(), c.path);
        const std::string earlier = read(c.path);
        ASSERT_NE(earlier.find("G_Boat#3"), std::string::npos);
        m_messages.clear();

        // Held to the end of the loop body so that both clicks meet the failure; its release ends
        // the condition before the next case.
        const std::shared_ptr<void> failing = c.fail(c.path);
        const std::string told = "Can not save flags into file " + c.path +
                                 ". Please check path, permissions to write into file and free disk space";
        QTest::mouseClick(save, Qt::LeftButton);
        EXPECT_EQ(m_messages, std::vector<std::string>{told});
        QTest::mouseClick(ok, Qt::LeftButton);
        // OK tries to save again by itself, so the same text arrives a second time.
        EXPECT_EQ(m_messages, (std::vector<std::string>{told, told}));
        EXPECT_TRUE(m_dlg.isVisible());
        EXPECT_EQ(m_dlg.GetCount(), 2);
        EXPECT_EQ(m_dlg.List()->rowCount(), 2);
        EXPECT_EQ(m_dlg.FileNameEdit()->text().toStdString(), c.path);
        // True only for the full disk: is_regular_file follows the dangling link to nothing, and
        // the removed folder has no file.
        if (fs::is_regular_file(c.path)) {
            EXPECT_EQ(read(c.path), earlier);
        }
        // Saving must not create the link's target by writing through it.
        EXPECT_FALSE(fs::exists(m_dir + "/nowhere.FLAGS"));
    }
    // With room again, OK writes the list and closes.
    m_messages.clear();
    // The size limit ended with its case, so the same file can be written again.
    m_dlg.savePath = m_dir + "/full.FLAGS";
    QTest::mouseClick(save, Qt::LeftButton);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_TRUE(m_messages.empty());
    EXPECT_FALSE(m_dlg.isVisible());
    EXPECT_EQ(m_dlg.result(), QDialog::Accepted);
}

TEST_F(UserFlagsDlgTest, ExportAndLoad)
{
    m_dlg.InitDialog();
    m_dlg.savePath = m_dir + "/table.txt";
    m_dlg.OnExport();
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0], "Show exported file in notepad?");
    ASSERT_EQ(m_urls.size(), 1u);
    EXPECT_EQ(m_urls[0], "file://" + m_dir + "/table.txt");

    // The parent folder does not exist, so the file cannot be created. Messages pile up from here
    // on, hence the checks on the last one.
    m_dlg.savePath = m_dir + "/no/such/table.txt";
    m_dlg.OnExport();
    EXPECT_EQ(m_messages.back(),
              "Can not export flags into file. Please check path and permissions to write into file");
    // The filter picks what is exported: 1 writes the points instead of the table and fails with
    // its own text.
    m_dlg.saveFilter = 1;
    m_dlg.OnExport();
    EXPECT_EQ(m_messages.back(),
              "Can not export stelvic points into file. Please check path and permissions to write into file");

    // loading onto flags asks first; Cancel reads nothing
    std::ofstream(m_dir + "/in.FLAGS", std::ios::binary) << "2 1.0 2.0 0.000 M  01/15/24 12:00:00.000 NoLine \r\n";
    m_dlg.openPath = m_dir + "/in.FLAGS";
    m_dlg.OnLoad();
    EXPECT_EQ(m_dlg.GetCount(), 2);
    // With the default choice of 1 the file's flag is added to the others: 2 + 1 = 3.
    m_dlg.appendAnswer = IDOK;
    m_dlg.OnLoad();
    EXPECT_EQ(m_dlg.GetCount(), 3);
    EXPECT_EQ(m_dlg.m_appendMode, 1);
    EXPECT_EQ(m_dlg.List()->rowCount(), 3);
    // Choice 0 replaces instead, so the three flags give way to the one from the file.
    m_dlg.appendChoice = 0;
    m_dlg.OnLoad();
    EXPECT_EQ(m_dlg.GetCount(), 1);
    EXPECT_EQ(m_dlg.List()->item(0, 1)->text(), "MAP");

    m_dlg.List()->selectRow(0);
    m_dlg.OnRemove();
    EXPECT_EQ(m_dlg.GetCount(), 0);
    EXPECT_EQ(m_dlg.List()->rowCount(), 0);
}

// "Export flags..." answered Yes where no desktop launcher is set up: the
// operator learns that the file was not shown, and where it lies.
TEST_F(UserFlagsDlgTest, AnExportedFileThatCannotBeShownIsSaidSo)
{
    // Has to be alive during the click below, where the default Yes makes the dialog try to show
    // the file.
    NoDesktopLauncher noLauncher;
    m_dlg.InitDialog();
    m_dlg.show();
    m_dlg.savePath = m_dir + "/table.txt";
    QPushButton* exportButton = nullptr;
    for (QPushButton* b : m_dlg.findChildren<QPushButton*>())
        if (b->text() == "Export flags...")
            exportButton = b;
    ASSERT_NE(exportButton, nullptr);
    QTest::mouseClick(exportButton, Qt::LeftButton);
    EXPECT_EQ(m_messages, (std::vector<std::string>{"Show exported file in notepad?",
                                                    "Failed to start a text editor. Please check:\n\t1. A text "
                                                    "editor is installed.\n\t2. File " +
                                                        m_dir + "/table.txt exists."}));
    // Only showing the file failed; the export itself is complete.
    EXPECT_TRUE(std::filesystem::exists(m_dir + "/table.txt"));
}

TEST(FlagSubDialogs, AppendChoiceAndLabelPrompt)
{
    CAppendInputFlagsDlg append;
    // The field is set first and ToControls then carries it to the buttons. In the other direction
    // a click writes straight back, with no need to accept the dialog.
    append.m_append = 0;
    append.ToControls();
    EXPECT_TRUE(append.ReplaceButton()->isChecked());
    append.AppendButton()->click();
    EXPECT_EQ(append.m_append, 1);

    CFlagTextDlg label;
    label.m_prompt = "GPS flag name:";
    label.m_nameOnly = 1;
    label.ToControls();
    EXPECT_FALSE(label.OkButton()->isEnabled()); // name only needs a name
    label.LabelEdit()->setText("Buoy");
    EXPECT_TRUE(label.OkButton()->isEnabled());
    label.LabelEdit()->clear();
    // Unticks the box, and with it the rule that a name is required, so an empty label is
    // accepted.
    label.NameOnlyBox()->click();
    EXPECT_TRUE(label.OkButton()->isEnabled());
    label.LabelEdit()->setText(QString(100, 'x'));
    // Accepting cuts the label to 80 characters, fewer than the 90 a name edited in the list may
    // have.
    label.accept();
    EXPECT_EQ(label.m_label.size(), 80u);
    EXPECT_EQ(label.m_nameOnly, 0);
}

TEST(UserFlagsCommand, OkTakesTheEditedCopyBackAndRefreshesThePrintRecords)
{
    CUserFlags& flags = GetUserFlags();
    // The command works on flags shared by the whole process, so their contents are kept here and
    // copied back at the end.
    CUserFlags saved;
    saved.Copy(flags);
    flags.Reset();
    // The print records checked below are read through this interface, so one is set up if none
    // exists.
    if (!flags.GetTextInterface())
        flags.SetTextInterface(new CStringDeviceInterface("Flags", "flag", 2000, 100));
    flags.Add("One", 0, 1, 2, 0, 0, "01/15/24", "12:00:00.000", -1, nullptr, 0);
    flags.Add("Two", 0, 3, 4, 0, 0, "01/15/24", "12:00:01.000", -1, nullptr, 0);

    // Cancel: the copy's changes are dropped
    QTimer::singleShot(0, [] {
        // Runs inside the command's modal loop. A failed assertion here leaves just the lambda,
        // not the test.
        auto* dlg = qobject_cast<CUserFlagsDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        dlg->OnRemoveAll();
        dlg->reject();
    });
    EXPECT_EQ(RunUserFlagsCommand(0), IDCANCEL);
    EXPECT_EQ(flags.GetCount(), 2);

    // OK: the list comes back without the removed flag, and so do the print records
    QTimer::singleShot(0, [] {
        auto* dlg = qobject_cast<CUserFlagsDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        dlg->List()->selectRow(0);
        dlg->OnRemove();
        dlg->accept();
    });
    EXPECT_EQ(RunUserFlagsCommand(0), IDOK);
    ASSERT_EQ(flags.GetCount(), 1);
    EXPECT_STREQ(flags.GetAt(0)->name, "Two");
    // One record for the one flag left shows that the records were rebuilt and do not still hold
    // both.
    EXPECT_EQ(flags.GetTextInterface()->GetStartStopSamples(1e9, 2e9), 1);

    QTimer::singleShot(0, [] {
        auto* dlg = qobject_cast<CUserFlagsDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        dlg->List()->selectRow(0);
        dlg->accept();
    });
    // These start values differ from the expected results, so a call that fills in nothing would
    // be noticed.
    double lon = 0, lat = 0;
    std::string name;
    int format = -1;
    EXPECT_EQ(EditUserFlag(&lon, &lat, &name, &format), 1);
    EXPECT_EQ(name, "Two");
    EXPECT_EQ(lon, 3);
    EXPECT_EQ(format, 0);
    flags.Copy(saved);
}
