// "Configure interpolator output", its field and GGA dialogs, and the protocol file.
#include "interpolator/InterpolatorHost.h"
#include "interpolator/InterpolatorProtocol.h"
#include "interpolator/dialogs/InterpolatorOutputDlg.h"
#include "platform/ui/UiSeams.h"

#include "ModalHelper.h"
#include "NoDesktopLauncher.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Checks the output configuration dialog, its field and GGA dialogs, the protocol file and the
// interpolator's ConfigureOutput(). This subclass answers the field dialog from a script, so Add
// and Edit run without an operator: it notes what the dialog showed, types the preset values and
// accepts. The protocol tests compare the written text itself, and the save tests replace the file
// dialog, the message boxes and, in one case, the opener of the finished file. The last test opens
// the real dialog through the interpolator and looks at what is copied in and out.
struct ScriptedOutputDlg : CInterpolatorOutputDlg
{
    std::vector<std::string> fieldDialogs; // internal name, output name, format, decimals as shown
    // The three typed values stay in force for later runs too, until a test changes them.
    std::string typedName;
    int typedFormat = 1;
    int typedDecimals = 3;
    bool RunFieldDialog(CInterpolatorFieldDlg& dlg) override
    {
        dlg.show();
        // The line is taken before anything is typed, so it holds what the dialog was opened with.
        fieldDialogs.push_back(dlg.m_internalText->text().toStdString() + "|" + dlg.m_nameEdit->text().toStdString() +
                               "|" + std::to_string(dlg.m_formatCombo->currentIndex()) + "|" +
                               std::to_string(dlg.m_digitsSpin->value()));
        dlg.m_nameEdit->setText(QString::fromStdString(typedName));
        dlg.m_formatCombo->setCurrentIndex(typedFormat);
        dlg.m_digitsSpin->setValue(typedDecimals);
        dlg.accept();
        // Tells the caller that the operator accepted, so the typed values are taken over.
        return true;
    }
};

std::string ReadAll(const std::string& path)
{
    // Binary mode keeps each \r\n pair as it lies in the file. A file that cannot be opened reads
    // as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(InterpolatorOutputDlg, AddEditRemoveFollowTheSelections)
{
    ScriptedOutputDlg dlg;
    dlg.m_settings.fieldNames = {"DATE", "TIME", "MAG_LONGITUDE", "MAG_LATITUDE"};
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Configure interpolator output");
    // Nothing is selected in either list yet, so none of the three buttons has a field to work on.
    EXPECT_FALSE(dlg.m_addButton->isEnabled());
    EXPECT_FALSE(dlg.m_editButton->isEnabled());
    EXPECT_FALSE(dlg.m_removeButton->isEnabled());

    dlg.m_availableList->setCurrentRow(2);
    EXPECT_TRUE(dlg.m_addButton->isEnabled());
    dlg.typedName = "LON";
    dlg.m_addButton->click();
    ASSERT_EQ(dlg.fieldDialogs.size(), 1u);
    // A new field is offered under its own name, in format 0 and with 7 decimals.
    EXPECT_EQ(dlg.fieldDialogs[0], "MAG_LONGITUDE|MAG_LONGITUDE|0|7");
    ASSERT_EQ(dlg.m_selectedList->count(), 1);
    EXPECT_EQ(dlg.m_selectedList->item(0)->text(), "MAG_LONGITUDE -> LON");
    EXPECT_FALSE(dlg.m_addButton->isEnabled()); // already selected

    dlg.m_availableList->setCurrentRow(3);
    dlg.typedName = "LAT";
    dlg.m_addButton->click();
    // The added fields are LON in row 0 and LAT in row 1; Edit and Remove work on the row chosen
    // here.
    dlg.m_selectedList->setCurrentRow(0);
    EXPECT_TRUE(dlg.m_editButton->isEnabled());
    EXPECT_TRUE(dlg.m_removeButton->isEnabled());
    dlg.typedName = "X";
    dlg.typedFormat = 2;
    dlg.m_editButton->click();
    // Edit opens with what Add stored for this field, the name LON, format 1 and 3 decimals, and
    // not with the defaults for a new one.
    EXPECT_EQ(dlg.fieldDialogs.back(), "MAG_LONGITUDE|LON|1|3");
    EXPECT_EQ(dlg.m_selectedList->item(0)->text(), "MAG_LONGITUDE -> X");
    // Edits go straight into the settings; the dialog has not been accepted at this point.
    EXPECT_EQ(dlg.m_settings.fields[0].format, 2u);

    dlg.m_selectedList->setCurrentRow(1);
    // Removes LAT from row 1, which selects row 0, so the next click removes the remaining field
    // without a new choice.
    dlg.m_removeButton->click();
    EXPECT_EQ(dlg.m_selectedList->currentRow(), 0); // moved to the line above
    dlg.m_removeButton->click();
    EXPECT_EQ(dlg.m_selectedList->count(), 0);
    EXPECT_TRUE(dlg.m_settings.fields.empty());
    EXPECT_FALSE(dlg.m_removeButton->isEnabled());
}

TEST(InterpolatorOutputDlg, DigitsOnlyForFormatsOtherThanOriginalAndGgaControlsFollowTheirCheck)
{
    CInterpolatorFieldDlg field;
    field.m_iFormat = 0;
    field.show();
    EXPECT_EQ(field.windowTitle(), "Configure output field");
    EXPECT_FALSE(field.m_digitsSpin->isEnabled());
    // Format 0 passes the original text through, so a digit count has a use only in the other
    // three.
    for (int f : {1, 2, 3}) {
        field.m_formatCombo->setCurrentIndex(f);
        EXPECT_TRUE(field.m_digitsSpin->isEnabled()) << f;
    }
    field.m_formatCombo->setCurrentIndex(0);
    EXPECT_FALSE(field.m_digitsSpin->isEnabled());

    CInterpolatorGGADlg gga({"A", "B", "C"});
    gga.show();
    EXPECT_EQ(gga.windowTitle(), "Add interpolator GGA output");
    EXPECT_FALSE(gga.m_enableCheck->isChecked());
    // An index of -1 means that no field is chosen yet.
    EXPECT_EQ(gga.m_latCombo->currentIndex(), -1);
    EXPECT_TRUE(gga.m_talkerEdit->text().isEmpty());
    EXPECT_FALSE(gga.m_latCombo->isEnabled());
    gga.m_enableCheck->click();
    EXPECT_TRUE(gga.m_latCombo->isEnabled());
    EXPECT_TRUE(gga.m_lonCombo->isEnabled());
    EXPECT_TRUE(gga.m_talkerEdit->isEnabled());
    // Three keys are typed and the third is dropped.
    QTest::keyClicks(gga.m_talkerEdit, "GPX");
    EXPECT_EQ(gga.m_talkerEdit->text(), "GP"); // two characters at most
    // Latitude and longitude get different rows, so a mix-up of the two would show in the checks
    // below.
    gga.m_latCombo->setCurrentIndex(2);
    gga.m_lonCombo->setCurrentIndex(1);
    gga.accept();
    EXPECT_EQ(gga.m_bEnabled, 1);
    EXPECT_EQ(gga.m_iLatField, 2);
    EXPECT_EQ(gga.m_iLonField, 1);
    EXPECT_EQ(gga.m_sTalker, "GP");
    // The check box goes on governing the other controls after accept().
    gga.m_enableCheck->click();
    EXPECT_FALSE(gga.m_talkerEdit->isEnabled());
}

TEST(InterpolatorProtocol, TheFileByteForByte)
{
    InterpolatorOutputSettings s;
    s.fieldNames = {"DATE", "TIME", "MAG_LAT"};
    // Each entry gives the index into fieldNames, the assigned name, the decimals and the format.
    // The file counts from 1, so index 2 is printed as field 3, MAG_LAT, with 4 decimals in
    // deg/min.
    s.fields = {{2, "LAT", 4, 2}, {0, "D", 0, 0}};
    s.mode = 1;
    s.names = 1;
    s.separator = 7; // out of range: shown as SPACE
    s.checksum = 1;
    s.decimation = 3;
    s.prefix = "$";
    s.gga = 1;
    s.ggaTalker = "ML";
    // These are indexes into the full list of names and not into the selected fields: 2 gives
    // MAG_LAT, and 1 gives TIME although TIME is not selected for output.
    s.ggaLatField = 2;
    s.ggaLonField = 1;
    // tm counts years from 1900 and months from 0, so 126 and 11 mean December 2026. The weekday
    // is set by hand, as nothing here works it out from the date.
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 4;
    t.tm_hour = 21;
    t.tm_min = 5;
    t.tm_sec = 9;
    t.tm_wday = 5;
    const fs::path path = fs::temp_directory_path() / ("protocol_" + std::to_string(::getpid()) + ".txt");
    ASSERT_TRUE(WriteOutputProtocolFile(path.string(), s, t));
    // A change of wording, tab or line end in the writer has to be repeated here, because the
    // whole text is compared.
    const std::string expected = "\tINTERPOLTOR EXTERNAL OUTPUT FILE\r\n\t\t\tTIME: Fri Dec  4 21:05:09 2026\r\n\r\n\r\n"
                                 "\tORIGINAL INTERPOLATOR FIELDS:\r\n\t#\tNAME:\r\n"
                                 "\t1\tDATE\r\n\t2\tTIME\r\n\t3\tMAG_LAT\r\n"
                                 "\r\n\r\n\tFIELDS SELECTED FOR OUTPUT:\r\n\t#\tORIGINAL\tASSIGNED FORMAT DECIMALS\r\n"
                                 "\t3\tMAG_LAT\tLAT\tdeg/min\t4\r\n"
                                 "\t1\tDATE\tD\toriginal\t0\r\n"
                                 "\r\n\tOUTPUT FIELD NAMES: YES\r\n"
                                 "\tOUTPUT FORMAT NAMES: MULTI STRING\r\n"
                                 "\tFIELD SEPARATOR: SPACE\r\n"
                                 "\tOUTPUT CHECKSUM: YES\r\n"
                                 "\tDECIMATION: 3\r\n\tOUTPUT PREFIX: $\r\n\tOUTPUT POSTFIX: \r\n"
                                 "\tGGA OUTPUT: ENABLED\r\n\t\tFULL PREFIX: $MLGGA\r\n"
                                 "\t\tGGA LATITUDE: MAG_LAT\r\n\t\tGGA LONGITUDE: TIME\r\n";
    EXPECT_EQ(ReadAll(path.string()), expected);

    InterpolatorOutputSettings none;
    // A separator within range is printed by its own name, unlike the 7 above, and empty settings
    // must still give a complete file.
    none.separator = 2;
    ASSERT_TRUE(WriteOutputProtocolFile(path.string(), none, t));
    const std::string text = ReadAll(path.string());
    EXPECT_NE(text.find("\r\n\r\n\tNO FIELDS SELECTED FOR OUTPUT.\r\n"), std::string::npos);
    EXPECT_NE(text.find("\tFIELD SEPARATOR: COMMA\r\n"), std::string::npos);
    EXPECT_NE(text.find("\tGGA OUTPUT: DISABLED\r\n"), std::string::npos);
    fs::remove(path);
    // The file was just removed, so a path below it has no directory to lie in and opening fails.
    EXPECT_FALSE(WriteOutputProtocolFile((path / "x.txt").string(), none, t));
}

namespace {

// Returns the same name for each request and keeps the dialog titles.
struct SaveHost : CInterpolatorHost
{
    std::string answer;
    std::vector<std::string> titles;
    std::string AskSaveFileName(const std::string& title, const std::string&, const std::string&, bool) override
    {
        titles.push_back(title);
        return answer;
    }
};

} // namespace

TEST(InterpolatorOutputDlg, SaveProtocolOpensTheFileInTheDesktopEditorOnlyOnYes)
{
    SaveHost host;
    SetInterpolatorHost(&host);
    std::vector<std::string> opened, boxes;
    // Returning true reports that the file was opened, so no failure message follows.
    SetUrlOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    int answer = IDYES;
    SetMessageBoxResponder([&](const std::string& t, UINT) {
        boxes.push_back(t);
        return answer;
    });
    // The space in the directory's name makes the test cover the escaping of the path in the URL.
    const fs::path dir = fs::temp_directory_path() / ("proto dir " + std::to_string(::getpid()));
    fs::create_directories(dir);
    host.answer = (dir / "fields").string(); // the default extension is added

    CInterpolatorOutputDlg dlg;
    dlg.m_settings.fieldNames = {"A"};
    dlg.show();
    dlg.m_protocolButton->click();
    EXPECT_EQ(host.titles, std::vector<std::string>{"Save assigned fields for future reference"});
    EXPECT_TRUE(fs::exists(dir / "fields.txt"));
    EXPECT_EQ(boxes, std::vector<std::string>{"Show exported file in notepad?"});
    ASSERT_EQ(opened.size(), 1u);
    std::string url = "file://";
    // Builds the expected URL by turning spaces into %20 and leaving the other characters as they
    // are.
    for (char c : (dir / "fields.txt").string())
        url += c == ' ' ? std::string("%20") : std::string(1, c);
    EXPECT_EQ(opened[0], url); // the path as the editor's argument, no command line
    // With No the question is still asked, but the count of opened files stays at one.
    answer = IDNO;
    dlg.m_protocolButton->click();
    EXPECT_EQ(opened.size(), 1u);

    // The parent directory does not exist, so writing fails. The error must be the only box:
    // asking whether to show the file would make no sense.
    host.answer = (dir / "missing" / "x.txt").string();
    boxes.clear();
    dlg.m_protocolButton->click();
    EXPECT_EQ(boxes, std::vector<std::string>{"Can not open output file. Please check file name and path."});

    fs::remove_all(dir);
    // The responder and the opener refer to local variables, and the host is one, so they are
    // unhooked before the test returns.
    SetMessageBoxResponder(nullptr);
    SetUrlOpener(nullptr);
    SetInterpolatorHost(nullptr);
}

// "Save protocol file..." answered Yes where no desktop launcher is set up:
// the operator learns that the file was not shown, and where it lies.
TEST(InterpolatorOutputDlg, AProtocolFileThatCannotBeShownIsSaidSo)
{
    SaveHost host;
    SetInterpolatorHost(&host);
    std::vector<std::string> boxes;
    SetMessageBoxResponder([&](const std::string& t, UINT) {
        boxes.push_back(t);
        return IDYES;
    });
    const fs::path dir = fs::temp_directory_path() / ("proto " + std::to_string(::getpid()));
    fs::create_directories(dir);
    host.answer = (dir / "fields.txt").string();
    {
        // Lives for this block only, around the click that tries to show the file. No opener is
        // installed in this test, so no fake reports success.
        NoDesktopLauncher noLauncher;
        CInterpolatorOutputDlg dlg;
        dlg.m_settings.fieldNames = {"A"};
        dlg.show();
        QTest::mouseClick(dlg.m_protocolButton, Qt::LeftButton);
    }
    // The file itself was written, so the question comes first; the failure message then names the
    // full path where the operator can find it.
    EXPECT_EQ(boxes, (std::vector<std::string>{"Show exported file in notepad?",
                                               "Failed to start a text editor. Please check:\n\t1. A text editor is "
                                               "installed.\n\t2. File " +
                                                   (dir / "fields.txt").string() + " exists."}));
    fs::remove_all(dir);
    SetMessageBoxResponder(nullptr);
    SetInterpolatorHost(nullptr);
}

TEST(InterpolatorOutputDlg, ConfigureOutputCopiesInAndOutAndRestartsTheCounter)
{
    CInterpolator ip;
    ip.m_saFieldNames = {"DATE", "TIME", "LAT"};
    ip.m_outFields = {{2, "LAT", 1 /*decimals*/, 3 /*format*/}};
    ip.m_iOutDecimation = 3;
    // Partway through a group of 3; accepting has to bring it back to 0 so that the new decimation
    // starts afresh.
    ip.m_iOutCounter = 2;
    QObject owner;
    WhenShown<CInterpolatorOutputDlg>(&owner, [](CInterpolatorOutputDlg* dlg) {
        EXPECT_EQ(dlg->m_availableList->count(), 3);
        EXPECT_EQ(dlg->m_selectedList->item(0)->text(), "LAT -> LAT");
        EXPECT_EQ(dlg->m_decimationEdit->text(), "3");
        dlg->m_decimationEdit->setText("5");
        dlg->m_separatorCombo->setCurrentIndex(2);
        dlg->m_checksumCheck->click();
        dlg->accept();
    });
    EXPECT_EQ(ip.ConfigureOutput(), 1);
    EXPECT_EQ(ip.m_iOutDecimation, 5);
    EXPECT_EQ(ip.m_iOutSeparator, 2);
    EXPECT_EQ(ip.m_bOutChecksum, 1);
    EXPECT_EQ(ip.m_iOutCounter, 0);
    // The format text is rebuilt on accept, and the field's single decimal becomes %.1lf.
    EXPECT_EQ(ip.m_saOutFormatText, std::vector<std::string>{"%.1lf%c"});

    WhenShown<CInterpolatorOutputDlg>(&owner, [](CInterpolatorOutputDlg* dlg) {
        dlg->m_decimationEdit->setText("9");
        dlg->reject();
    });
    EXPECT_EQ(ip.ConfigureOutput(), 0);
    // The rejected 9 is dropped and the 5 accepted earlier stays.
    EXPECT_EQ(ip.m_iOutDecimation, 5);

    // settings busy on the engine thread
    std::vector<std::string> boxes;
    SetMessageBoxResponder([&](const std::string& t, UINT) {
        boxes.push_back(t);
        return IDOK;
    });
    {
        std::lock_guard hold(ip.m_hOutMutex);
        // The lock has to be held by a different thread than the one asking, hence the second
        // thread.
        std::thread asker([&] { EXPECT_EQ(ip.ConfigureOutput(), 0); });
        // Joining inside the block keeps the lock held for the whole call. ConfigureOutput() has
        // to give up at once, since waiting for the lock would hang the test here.
        asker.join();
    }
    SetMessageBoxResponder(nullptr);
    EXPECT_EQ(boxes, std::vector<std::string>{"Can not access output data at this time. Please try again."});
}
