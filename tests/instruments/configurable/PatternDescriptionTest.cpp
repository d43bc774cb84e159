// Description files of pattern devices, pre-configured devices and the
// pattern device's settings dialog.
#include "instruments/gps/GpsTestSupport.h"
#include "RegExpTestSupport.h"
#include "devices/DeviceTestSupport.h"
#include "devices/DialogTestSupport.h"

#include "instruments/configurable/PatternDescription.h"
#include "instruments/configurable/PreconfiguredDevice.h"
#include "instruments/dialogs/SerialPreconfiguredDlg.h"
#include "instruments/dialogs/SerialBinDeviceCfg.h"
#include "display/controls/MyListCtrl.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QTest>
#include <QLineEdit>
#include <QTableWidget>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace {

// Follows a pattern device's description from text file to running device. The readers turn text
// into a PatternDescription, the dialogs list, edit, check and save such settings, and the last
// test copies them into a device that then starts its parser. Tests that use dialogs or devices
// bind the regular expression library first, while the plain reader tests go without it. Message
// boxes land in a MessageRecorder, and modal dialogs are driven by timers queued before the
// blocking call.
TEST(PatternDescription, RoundTripAndMultiLineExpression)
{
    PatternDescription d;
    d.description = "Depth probe v2";
    d.regExp = "\\x02 (?<a>..) (?<b>....)";
    d.mode = 1;
    d.inputBufferSize = 4000;
    d.parseBufferSize = 3000;
    d.dataLength = 7;
    d.separatorKind = 2;
    d.outputPrefix = "DP";
    d.parser.AddChannel("a", BIN_INT16, 1, 0, 0.5, 1, 2, -1);
    d.parser.AddChannel("b", BIN_FLOAT, 0, 0, 1, 0, 4, -1);
    std::stringstream file;
    WritePatternDescription(file, d);
    // The 90 characters reach just into the receive buffer's line. The notes after # are for
    // people: the reader needs only the leading number, as the bare numbers in the next text show.
    EXPECT_EQ(file.str().substr(0, 90), "Depth probe v2\n#start regexp\n\\x02 (?<a>..) (?<b>....)\n#end regexp\n1 # is binary\n"
                                        "4000 # Rx ");
    PatternDescription back;
    ASSERT_EQ(ReadPatternDescription(file, back), 1);
    EXPECT_EQ(back.description, d.description);
    EXPECT_EQ(back.regExp, d.regExp);
    EXPECT_EQ(back.mode, 1);
    EXPECT_EQ(back.inputBufferSize, 4000);
    EXPECT_EQ(back.parseBufferSize, 3000);
    EXPECT_EQ(back.dataLength, 7);
    EXPECT_EQ(back.separatorKind, 2);
    EXPECT_EQ(back.outputPrefix, "DP");
    ASSERT_EQ(back.parser.GetChannelCount(), 2);
    EXPECT_EQ(back.parser.GetChannel(0)->m_scale, 0.5);

    // Lines between the two # markers are joined with nothing in between, and the carriage returns
    // are dropped, so an expression can be spread over several lines. After it come mode, the two
    // buffer sizes, data length, separator kind and output prefix, one per line.
    std::istringstream multi("Hand written\r\n#start\r\n(?<a>\\d+)\r\n\\s*,\r\n(?<b>\\d+)\r\n#end regexp\r\n0\r\n"
                             "100\r\n200\r\n5\r\n1\r\nPFX\r\n");
    PatternDescription m;
    ASSERT_EQ(ReadPatternDescription(multi, m), 1);
    EXPECT_EQ(m.regExp, "(?<a>\\d+)\\s*,(?<b>\\d+)");
    EXPECT_EQ(m.outputPrefix, "PFX");
    EXPECT_EQ(m.dataLength, 5);

    // Ending inside the expression: only the description is taken.
    std::istringstream cut("Cut short\n#start regexp\n(?<a>\\d+)\n");
    PatternDescription c;
    // Preset values show that a failed read leaves these fields as they were and does not reset
    // them.
    c.regExp = "before";
    c.dataLength = 9;
    EXPECT_EQ(ReadPatternDescription(cut, c), 0);
    EXPECT_EQ(c.description, "Cut short");
    EXPECT_EQ(c.regExp, "before");
    EXPECT_EQ(c.dataLength, 9);
}

TEST(PatternDescription, PreconfiguredConversionsCarryThePreviousLine)
{
    // The longer form goes on after the prefix line, empty here, with the trigger interval, the
    // trigger string, the number of conversions and one line for each of them: hex, scale, bias,
    // decimals.
    std::istringstream file("Gauge\n#start regexp\n(?<a>\\w+),(?<b>\\w+)\n#end regexp\n0\n2048\n2048\n10\n0\n\n"
                            "0\nPOLL now\n2\n1 0.1 5 3\n0\n");
    PatternDescription d;
    ASSERT_EQ(ReadPreconfiguredDescription(file, d), 1);
    EXPECT_TRUE(d.triggerString.empty()); // interval 0: no trigger
    ASSERT_EQ(d.conversions.size(), 2u);
    EXPECT_EQ(d.conversions[0].hex, 1);
    EXPECT_EQ(d.conversions[0].scale, 0.1);
    EXPECT_EQ(d.conversions[0].bias, 5);
    EXPECT_EQ(d.conversions[0].decimals, 3);
    // The second line holds only "0", which sets hex. Scale, bias and decimals keep what the line
    // before gave.
    EXPECT_EQ(d.conversions[1].hex, 0);
    EXPECT_EQ(d.conversions[1].scale, 0.1);
    EXPECT_EQ(d.conversions[1].bias, 5);
    EXPECT_EQ(d.conversions[1].decimals, 3);

    // The trigger string ends at the first blank, so "Q!  more" gives "Q!". Mode 1 makes the
    // reader go on to the parser definition after the conversions, of which there are none here.
    std::istringstream trig("T\n#s\n(?<a>\\d+)\n#end\n1\n100\n100\n4\n0\n\n250.5\nQ!  more\n0\n"
                            "#Binary Parser version: 1\n0 ;b\n0 ;c\n0 ;s\n0 ;s\n1 ;t\nh\na,0,0,1,0,0,2,-1\n");
    PatternDescription t;
    ASSERT_EQ(ReadPreconfiguredDescription(trig, t), 1);
    EXPECT_EQ(t.triggerInterval, 250.5);
    EXPECT_EQ(t.triggerString, "Q!");
    EXPECT_EQ(t.parser.GetChannelCount(), 1);
}

TEST(PatternDescription, PreconfiguredNumbersAreNeverHexInfOrNan)
{
    std::istringstream file("G\n#s\n(?<a>\\d+)\n#end\n0\n1\n1\n1\n0\n\n"
                            "inf\nPOLL\n2\n1 nan 7 3\n0 0x10 2\n");
    PatternDescription d;
    ASSERT_EQ(ReadPreconfiguredDescription(file, d), 1);
    // "inf" counts as 0, and a zero interval drops the trigger string, so POLL is not kept.
    EXPECT_EQ(d.triggerInterval, 0.0);
    EXPECT_TRUE(d.triggerString.empty());
    ASSERT_EQ(d.conversions.size(), 2u);
    // The reading stops at the first field that is no number, as for any text.
    EXPECT_EQ(d.conversions[0].hex, 1);
    // Reading of the first line stopped at "nan", so 7 and 3 are never reached and scale, bias and
    // decimals show their starting values.
    EXPECT_EQ(d.conversions[0].scale, 1.0);
    EXPECT_EQ(d.conversions[0].bias, 0.0);
    EXPECT_EQ(d.conversions[0].decimals, 2);
    // "0x10" gives a scale of 0 and stops at the x. The 2 after it is therefore not taken as the
    // bias, and bias and decimals carry over from the first line.
    EXPECT_EQ(d.conversions[1].scale, 0.0);
    EXPECT_EQ(d.conversions[1].bias, 0.0);
    EXPECT_EQ(d.conversions[1].decimals, 2);
}

TEST(PatternDescription, HugeBufferSizesKeepTheirDefaults)
{
    // Neither the largest int nor a negative size is taken over; both fields stay at 2048. The
    // second text shows that 131072 and 1000000 are still accepted.
    std::istringstream file("G\n#s\n(?<a>\\d+)\n#end\n0\n2147483647\n-1\n1\n0\n\n");
    PatternDescription d;
    ASSERT_EQ(ReadPreconfiguredDescription(file, d), 1);
    EXPECT_EQ(d.inputBufferSize, 2048);
    EXPECT_EQ(d.parseBufferSize, 2048);
    std::istringstream fits("G\n#s\n(?<a>\\d+)\n#end\n0\n131072\n1000000\n1\n0\n\n");
    ASSERT_EQ(ReadPreconfiguredDescription(fits, d), 1);
    EXPECT_EQ(d.inputBufferSize, 131072);
    EXPECT_EQ(d.parseBufferSize, 1000000);
}

TEST(PatternDescription, ReadersSurviveMutations)
{
    // The text is in the pre-configured form, whose beginning the plain reader shares, so both
    // readers can be given the same damaged copy. As there are no expectations, surviving the 2000
    // rounds is the whole test.
    const std::string base = "Gauge\n#start regexp\n(?<a>\\w+)\n#end regexp\n1\n2048\n2048\n10\n0\nP\n5\nX\n2\n1 0.1 5 3\n0\n"
                             "#Binary Parser version: 1\n4 ;b\n1 ;c\n0 ;s\n0 ;s\n1 ;t\nh\na,0,0,1,0,0,2,-1\n";
    std::mt19937 rng(119);
    for (int round = 0; round < 2000; ++round) {
        std::string text = base;
        for (int k = 0; k < 4; ++k)
            text[rng() % text.size()] = static_cast<char>(rng() % 256);
        // Reading uses a stream up, so each reader gets its own.
        std::istringstream a(text);
        std::istringstream b(text);
        PatternDescription d;
        ReadPatternDescription(a, d);
        ReadPreconfiguredDescription(b, d);
    }
}

class PreconfFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(BindRegExpLibrary());
        // The helper supplies a temporary path by creating a file there. That file has to go
        // before a directory can take its name.
        folder = std::filesystem::path(WriteTempText("", ".d"));
        std::filesystem::remove(folder);
        std::filesystem::create_directories(folder);
        // The first line ends in a carriage return and newline, the others in a newline alone; the
        // list must still show "First gauge" without the stray character. The unnamed stream
        // closes at the end of the statement, so the file is complete before anything reads it.
        std::ofstream(folder / "dev1.txt") << "First gauge\r\n#start regexp\n(?<a>\\d+)\n#end regexp\n0\n2048\n2048\n"
                                               "3\n0\n\n0\n\n0\n";
        std::ofstream(folder / "dev2.txt") << "Second gauge\n#start regexp\n(?<x>\\d+);(?<y>\\d+)\n#end regexp\n0\n"
                                               "512\n256\n4\n1\nSG\n0\n\n0\n";
        // Lies in the same folder but must not be listed: FillDeviceList is expected to return 2.
        std::ofstream(folder / "other.txt") << "Not listed\n";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
    GpsTestContext context;
};

TEST_F(PreconfFolder, ListsDescriptionsAndChoosingTheSecondReadsIt)
{
    CSerialPreconfiguredDlg dlg;
    dlg.m_folder = folder.string();
    ASSERT_EQ(dlg.FillDeviceList(), 2);
    EXPECT_EQ(dlg.m_typeCombo->itemText(0), "First gauge");
    EXPECT_EQ(dlg.m_typeCombo->itemText(1), "Second gauge");

    CSerialPreconfiguredRegExpDevice device;
    // m_files runs parallel to the combo box rows, so index 1 is the file behind "Second gauge".
    ASSERT_EQ(device.LoadDescription(dlg.m_files[1]), 1);
    EXPECT_EQ(device.m_description, "Second gauge");
    EXPECT_EQ(device.m_regExp, "(?<x>\\d+);(?<y>\\d+)");
    EXPECT_EQ(device.m_inputBufferSize, 512);
    EXPECT_EQ(device.m_outputPrefix, "SG");
    EXPECT_EQ(device.LoadDescription((folder / "missing.txt").string()), 0);
    // The expression is never closed by a second # line, so loading is refused just as for the
    // missing file.
    std::ofstream(folder / "dev3.txt") << "Cut\n#start regexp\n(?<a>\n";
    EXPECT_EQ(device.LoadDescription((folder / "dev3.txt").string()), 0);
}

TEST_F(PreconfFolder, ConfiguredDeviceShowsOnlyItsDescriptionAndEmptyFolderRefuses)
{
    MessageRecorder boxes;
    CSerialPreconfiguredDlg configured;
    configured.m_folder = folder.string();
    configured.m_configured = 1;
    configured.m_description = "Second gauge";
    // DoModal blocks, so the checks are queued beforehand and run once its event loop turns. The
    // reject at the end is what lets DoModal return.
    QTimer::singleShot(0, &configured, [&] {
        EXPECT_EQ(configured.m_typeCombo->count(), 1);
        EXPECT_FALSE(configured.m_typeCombo->isEnabled());
        EXPECT_FALSE(configured.m_aliasEdit->isEnabled());
        configured.reject();
    });
    EXPECT_EQ(configured.DoModal(), IDCANCEL);
    // The folder holds two descriptions, yet a configured device does not list them; its single
    // entry comes from m_description.
    EXPECT_TRUE(configured.m_files.empty());

    CSerialPreconfiguredDlg empty;
    empty.m_folder = (folder / "none").string();
    // No timer is needed: without a description to offer, the dialog reports that and cancels by
    // itself. The single recorded box also shows that the configured dialog above gave no message.
    EXPECT_EQ(empty.DoModal(), IDCANCEL);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0].substr(0, 30), "There are no pre-configured de");
}

// --- the pattern device's settings dialog

class PatternDialog : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(BindRegExpLibrary()); }
    GpsTestContext context;
    MessageRecorder boxes;
    // Declared last, so it is built after the context and the recorder and destroyed before them.
    CSerialBinDeviceCfg dlg;
};

TEST_F(PatternDialog, AsciiAcceptsAnyExpressionWithAGroup)
{
    dlg.m_alias = "P";
    dlg.m_regExp = "(?<v>\\d+)";
    // Stands for finished port settings, so that accept() gets as far as the checks this test is
    // about.
    dlg.m_configured = 1;
    dlg.DataToControls();
    EXPECT_FALSE(dlg.m_parserButton->isEnabled());
    dlg.m_typeCombo->setCurrentIndex(1);
    // Calls the handler directly, so the test does not depend on which combo box signal leads to
    // it. The parser button is enabled in binary mode only.
    dlg.OnDeviceType();
    EXPECT_TRUE(dlg.m_parserButton->isEnabled());
    dlg.m_typeCombo->setCurrentIndex(0);
    dlg.OnDeviceType();
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(PatternDialog, ValidationMessages)
{
    // The three expressions fail at successive stages: no text, an unclosed group that does not
    // compile, and a valid expression without a named group. Validation gives one message and
    // stops, hence the size check of 1.
    struct Case
    {
        const char* regExp;
        const char* message;
    } cases[] = {
        {"", "Parsing rule (regular expression) is empty!\nPlease correct and try again!"},
        {"(?<a>\\d+", "Error in parsing rule. Please correct and try again!"},
        {"\\d+", "Ill-defined parsing rule: no data channels defined. Please correct and try again!"},
    };
    for (const Case& c : cases) {
        // The recorder keeps adding to its list, so it is emptied before each case.
        boxes.texts.clear();
        dlg.m_regExp = c.regExp;
        EXPECT_FALSE(dlg.Validate()) << c.regExp;
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], c.message);
    }
}

TEST_F(PatternDialog, AliasMustBeGivenAndFreeInBothPatternDialogs)
{
    const std::string empty = "You must define an Alias name for this device.\nAlias Name must be unique.\nOnce you "
                              "have started a survey you can not ever change the alias.";
    const std::string used = "Alias name already used by an other devices.\nAlias must be unique.\nOnce you have "
                             "started a survey you can not ever change the alias.";
    CSerialBinaryDevice device; // in no survey: only the reserved names count as used
    dlg.m_regExp = "(?<v>\\d+)";
    dlg.m_configured = 1;
    dlg.DataToControls();
    dlg.accept();
    dlg.m_device = &device;
    dlg.m_aliasEdit->setText("Flags");
    dlg.accept();
    EXPECT_NE(dlg.result(), QDialog::Accepted);

    CSerialPreconfiguredDlg preconf;
    preconf.m_configured = 1;
    preconf.accept();
    EXPECT_NE(preconf.result(), QDialog::Accepted);
    // Each of the three refused accept() calls adds one box, so the sequence shows which message
    // belongs to which call: missing alias, reserved alias "Flags", then the missing alias in the
    // other dialog.
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{empty, used, empty}));
    EXPECT_EQ(boxes.types, (std::vector<UINT>(3, MB_ICONWARNING)));
}

TEST_F(PatternDialog, BinaryChannelsFollowTheGroups)
{
    dlg.m_alias = "B";
    dlg.m_configured = 1;
    dlg.m_deviceType = 1;
    dlg.m_regExp = "(?<b>..)(?<a>..)";
    dlg.DataToControls();
    int runs = 0;
    // Takes the place of the modal channel table. Returning IDOK keeps the channels the dialog
    // prepared, one row for each of the two groups.
    dlg.m_runParserDialog = [&](CBinaryParserDlg& table) {
        ++runs;
        EXPECT_EQ(table.m_table->rowCount(), 2);
        return IDOK;
    };
    dlg.OnBinaryParser();
    std::vector<std::string> names;
    dlg.m_parser.GetChannelNames(names);
    // The pattern has b before a, but the channels come in name order.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(dlg.m_parser.GetChannel(0)->m_decimals, 3);
    EXPECT_TRUE(dlg.Validate());

    // Renamed without pressing the button: refused, parser copy emptied.
    dlg.m_regExpEdit->setText("(?<b>..)(?<c>..)");
    // Only the edit control was changed. accept() compares its groups b and c with the stored
    // channels a and b, and the mismatch clears the channels, so the table has to be opened again.
    dlg.accept();
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    ASSERT_FALSE(boxes.texts.empty());
    EXPECT_EQ(boxes.texts.back(), "Please press \"Binary parser\" button and define data channels.");
    EXPECT_EQ(dlg.m_parser.GetChannelCount(), 0);

    // Equal counts keep the channels of other names.
    dlg.m_parser.AddChannel("x", BIN_INT8, 0, 0, 1, 0, 2, -1);
    dlg.m_parser.AddChannel("y", BIN_INT8, 0, 0, 1, 0, 2, -1);
    dlg.OnBinaryParser();
    EXPECT_EQ(dlg.m_parser.GetChannel(0)->m_name, "x");
    EXPECT_EQ(runs, 2);
    // Opening the table left x and y in place because there are two groups and two channels, but
    // validation compares names as well, and b and c do not match them.
    EXPECT_FALSE(dlg.Validate());
}

TEST_F(PatternDialog, SaveAndLoadTheDescription)
{
    int asked = 0;
    const std::string path = WriteTempText("", ".txt");
    // Both hooks return the same path, so what OnSave writes is what OnLoad reads. The counter
    // shows whether the save got as far as asking for a file.
    dlg.m_askSavePath = [&](const std::string&) {
        ++asked;
        return path;
    };
    dlg.m_askOpenPath = [&](const std::string&) { return path; };
    dlg.m_regExp = "(?<v>\\d+)";
    dlg.DataToControls();
    dlg.OnSave();
    EXPECT_EQ(asked, 0); // no description: refused before the file dialog
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Please enter unique description string to identify the device.\n");

    dlg.m_descriptionEdit->setText("Counter");
    dlg.m_outputPrefix = "CN";
    dlg.OnSave();
    EXPECT_EQ(asked, 1);
    // Overwrites the pattern, description and prefix, so the values checked after OnLoad can only
    // have come from the file.
    dlg.m_regExpEdit->setText("changed");
    dlg.m_descriptionEdit->setText("");
    dlg.m_outputPrefix.clear();
    dlg.OnLoad();
    EXPECT_EQ(dlg.m_regExpEdit->text(), "(?<v>\\d+)");
    EXPECT_EQ(dlg.m_descriptionEdit->text(), "Counter");
    EXPECT_EQ(dlg.m_outputPrefix, "CN");
    std::filesystem::remove(path);
}

// The channel table worked as a user does: double clicks type into cells,
// clicks on "Type" and "Big Endian" pick from their drop lists.
struct ChannelTable
{
    CBinaryParserDlg& dlg;
    CMyListCtrl* t;
    explicit ChannelTable(CBinaryParserDlg& d) : dlg(d), t(d.m_table)
    {
        // Clicks are aimed at cell centres, so the table must be shown and wide enough for the
        // cells to lie inside the viewport. The active window then receives the typed keys.
        dlg.resize(800, 400);
        dlg.show();
        QApplication::setActiveWindow(&dlg);
    }
    // visualRect answers in viewport coordinates, which is why the mouse events below are sent to
    // viewport() and not to the table itself.
    QPoint Cell(int r, int c) const { return t->visualRect(t->model()->index(r, c)).center(); }
    // Gives null when the double click opens no text editor; the short table test uses this to
    // show that a name is locked.
    CInPlaceEdit* Edit(int r, int c)
    {
        QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, Cell(r, c));
        return qobject_cast<CInPlaceEdit*>(t->GetEditor());
    }
    void Type(int r, int c, const char* text)
    {
        CInPlaceEdit* e = Edit(r, c);
        // A failed ASSERT returns from Type only, and the calling test goes on with its next line.
        ASSERT_NE(e, nullptr) << r << "," << c;
        QTest::keyClicks(e, text);
        QTest::keyClick(e, Qt::Key_Return);
    }
    CInPlaceList* Choices(int r, int c)
    {
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, Cell(r, c));
        return qobject_cast<CInPlaceList*>(t->GetEditor());
    }
    void Ok() { dlg.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click(); }
};

TEST_F(PatternDialog, TableEditorRowsBecomeChannels)
{
    CBinaryParser parser;
    parser.m_bufferSize = 20;
    // False asks for the full table with the start and stop columns; true gives the short form,
    // where they are hidden.
    CBinaryParserDlg table(parser, false);
    ChannelTable ui(table);
    ClickButton(&table, "Add channel");
    ClickButton(&table, "Add channel");
    ASSERT_EQ(ui.t->rowCount(), 2);
    EXPECT_EQ(ui.t->item(1, 2)->text(), "not used");
    ui.Type(0, 1, "4");
    ui.Type(0, 2, "7");
    ui.Type(1, 1, "x"); // keeps the row before's start
    ui.Type(1, 5, "2.5");

    CInPlaceList* type = ui.Choices(1, 3);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->count(), 9);
    EXPECT_EQ(type->currentText(), "short (2 bytes)");
    // The list rows follow the type codes, so two steps down from row 0, BIN_INT16, reach
    // BIN_INT32.
    QTest::keyClick(type, Qt::Key_Down);
    QTest::keyClick(type, Qt::Key_Down);
    QTest::keyClick(type, Qt::Key_Return);
    CInPlaceList* big = ui.Choices(1, 4);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->count(), 2);
    EXPECT_EQ(big->currentText(), "No");
    QTest::keyClick(big, Qt::Key_Down);
    QTest::keyClick(big, Qt::Key_Escape); // cancelled: stays "No"
    big = ui.Choices(0, 4);
    ASSERT_NE(big, nullptr);
    QTest::keyClick(big, Qt::Key_Down);
    QTest::keyClick(big, Qt::Key_Return);
    // left open when OK is pressed: still taken
    CInPlaceEdit* decimals = ui.Edit(1, 7);
    ASSERT_NE(decimals, nullptr);
    // No Return follows, so the 5 exists only in the open editor until OK is pressed.
    QTest::keyClicks(decimals, "5");
    ui.Ok();

    EXPECT_EQ(table.result(), QDialog::Accepted);
    ASSERT_EQ(parser.GetChannelCount(), 2);
    EXPECT_EQ(parser.GetChannel(0)->m_name, "Channel1");
    EXPECT_EQ(parser.GetChannel(0)->m_start, 4);
    EXPECT_EQ(parser.GetChannel(0)->m_stop, 7);
    EXPECT_EQ(parser.GetChannel(0)->m_type, BIN_INT16);
    EXPECT_EQ(parser.GetChannel(0)->m_bigEndian, 1);
    EXPECT_EQ(parser.GetChannel(1)->m_start, 4);
    // The "not used" cell was never edited and is stored as -1, while the 7 typed in the first row
    // becomes a real stop.
    EXPECT_EQ(parser.GetChannel(1)->m_stop, -1);
    EXPECT_EQ(parser.GetChannel(1)->m_type, BIN_INT32);
    EXPECT_EQ(parser.GetChannel(1)->m_bigEndian, 0);
    EXPECT_EQ(parser.GetChannel(1)->m_scale, 2.5);
    EXPECT_EQ(parser.GetChannel(1)->m_decimals, 5);
    EXPECT_EQ(parser.m_bufferSize, 0); // the owner sets it
}

TEST_F(PatternDialog, ShortChannelTableKeepsItsNames)
{
    CBinaryParser parser;
    parser.AddChannel("depth", BIN_UINT8, 1, 3, 0.5, 1, 1, 6);
    CBinaryParserDlg table(parser, true);
    ChannelTable ui(table);
    EXPECT_TRUE(ui.t->isColumnHidden(1));
    EXPECT_TRUE(ui.t->isColumnHidden(2));
    EXPECT_EQ(ui.t->item(0, 3)->text(), "unsigned char (1 byte)");
    EXPECT_EQ(ui.t->item(0, 4)->text(), "Yes");
    EXPECT_EQ(ui.Edit(0, 0), nullptr); // the name comes from the pattern's group
    CInPlaceList* type = ui.Choices(0, 3);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->currentIndex(), BIN_UINT8);
    // One row up from BIN_UINT8 is BIN_INT8.
    QTest::keyClick(type, Qt::Key_Up);
    QTest::keyClick(type, Qt::Key_Return);
    ui.Ok();
    ASSERT_EQ(parser.GetChannelCount(), 1);
    EXPECT_EQ(parser.GetChannel(0)->m_name, "depth");
    EXPECT_EQ(parser.GetChannel(0)->m_type, BIN_INT8);
    // The channel came in with start 3 and stop 6. With these columns hidden they are stored as 0
    // and -1, so the field starts at the first byte and takes the type's full width. The scale,
    // whose column is shown, survives.
    EXPECT_EQ(parser.GetChannel(0)->m_start, 0);
    EXPECT_EQ(parser.GetChannel(0)->m_stop, -1);
    EXPECT_EQ(parser.GetChannel(0)->m_scale, 0.5);
}

} // namespace

namespace {

TEST(PatternDeviceConfigure, OkCopiesTheSettingsBackAndStarts)
{
    ASSERT_TRUE(BindRegExpLibrary());
    GpsTestContext context;
    MessageRecorder boxes;
    constexpr int kCom = 226;
    ComPty port(kCom);
    OpenSurvey open;
    auto* d = new CSerialBinaryDevice;
    d->SetAlias("Gauge");
    // The port index counts from zero, so COM 226 is index 225.
    d->m_portIndex = kCom - 1;
    open.survey->AddDevice(d);
    d->ClearDataError();
    // Configure blocks in its modal dialog, so this is queued first and runs inside that dialog's
    // event loop. That is also why activeModalWidget can find the dialog.
    QTimer::singleShot(0, [] {
        auto* dlg = dynamic_cast<CSerialBinDeviceCfg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        // A new device starts in BINARY mode, whose button must not be skipped.
        EXPECT_TRUE(dlg->m_parserButton->isEnabled());
        dlg->m_typeCombo->setCurrentIndex(0);
        dlg->m_configured = 1; // as after "Port Settings"
        dlg->m_regExpEdit->setText("(?<v>\\d+) ; (?<u>\\d+)");
        dlg->m_descriptionEdit->setText("Two counters");
        dlg->accept();
        // Still visible after accept() means the settings were refused. Rejecting then ends the
        // loop, and the test fails at the return value and does not hang.
        if (dlg->isVisible())
            dlg->reject();
    });
    EXPECT_EQ(d->Configure(), 1);
    EXPECT_EQ(d->m_regExp, "(?<v>\\d+) ; (?<u>\\d+)");
    EXPECT_EQ(d->m_mode, PATTERN_ASCII);
    EXPECT_EQ(d->m_description, "Two counters");
    EXPECT_EQ(d->IsConfigured(), 1);
    // Output names are in name order, although v is the first group in the pattern.
    EXPECT_EQ(d->GetOutputNames(), (std::vector<std::string>{"u", "v"}));
    EXPECT_TRUE(d->IsParserRunning());
}

} // namespace
