// The serial device configuration dialog, its templates and the channel
// calibration dialog.
#include "devices/DeviceTestSupport.h"
#include "devices/DialogTestSupport.h"
#include "RegExpTestSupport.h"

#include "devices/dialogs/SerialCfg.h"
#include "devices/SerialDevice.h"
#include "devices/dialogs/SerialDeviceCfg.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <set>

namespace {

// Runs the serial device settings dialog and the channel calibration dialog without an operator,
// then checks the values they hand back. Members go into the controls with ExchangeToControls(),
// the test edits the controls, and ExchangeFromControls() or accept() checks them and writes them
// back. A handler given to OnNextDialog() has to be queued before the DoModal(), click() or
// accept() that opens its dialog, so handlers for nested dialogs are queued from inside the outer
// one. The last three tests go through CSerialDevice::Configure(), where the accepted entries
// become the device's own settings and calibrations.
constexpr int kCom = 233;

// Hands a new device to the survey and returns the pointer for the test to work on; nothing in
// these tests deletes it. The port index counts from zero, so COM 233 is stored as 232. An empty
// alias is allowed here, which lets a test start from a device that has not been named yet.
CSerialDevice* AddGeneric(CDeviceArray& survey, const std::string& alias)
{
    auto* d = new CSerialDevice;
    d->SetName("Generic Serial Device");
    d->SetAlias(alias);
    d->m_portIndex = kCom - 1;
    survey.AddDevice(d);
    return d;
}

// A sentence set with two user patterns.
void AddPatterns(CDevice& device)
{
    // The numbers after "user" are the line end and the maximum length, here 13 and 2000. The
    // named groups become the channel names in their order, so the first pattern gives depth and
    // temp and the second gives alt, pitch and roll.
    LoadSentenceText(device.GetSentenceSet(), "1 user 13 2000 $DEP\nDepth\n(?<depth>[\\d.]+),(?<temp>[\\d.]+)\nEND\n"
                                              "2 user 13 2000 $ALT\nAltitude\n"
                                              "(?<alt>[\\d.]+),(?<pitch>[-\\d.]+),(?<roll>[-\\d.]+)\nEND\n");
}

// Both texts are compared whole, so a change to a line break or a word in the dialog has to be
// made here too.
const char* const kEmptyAlias = "You must define an Alias name for this device.\nAlias Name must be unique.\nOnce you "
                                "have started a survey you can not ever change the alias.";
const char* const kUsedAlias = "Alias name already used by an other devices.\nAlias must be unique.\nOnce you have "
                               "started a survey you can not ever change the alias.";

} // namespace

TEST(SerialDeviceCfg, EachTemplateHoldsOnlyItsFields)
{
    // Ties a template number to its window caption and to the full set of controls it may hold.
    struct Case
    {
        int id;
        const char* caption;
        std::set<int> fields;
    } cases[] = {
        {138,
         "Generic Serial Device Settings",
         {IDC_CFG_ALIAS, IDC_CFG_MAX_LENGTH, IDC_CFG_FIELD_COUNT, IDC_CFG_TERMINATOR, IDC_CFG_BINARY, IDC_CFG_PARSER,
          IDC_CFG_CHANNEL, IDC_CFG_CALIBRATE, IDC_CFG_PORT_SETTINGS}},
        {162, "Speedometer setup", {IDC_CFG_ALIAS, IDC_CFG_MAX_LENGTH, IDC_CFG_SCALE, IDC_CFG_COUNTER}},
        {165, "Gyro compass settings", {IDC_CFG_ALIAS, IDC_CFG_CORRECTION, IDC_CFG_PARSER, IDC_CFG_PORT_SETTINGS}},
        {166, "ORE Trackpoint settings", {IDC_CFG_ALIAS, IDC_CFG_PORT_SETTINGS}},
        {180,
         "Cable device settings",
         {IDC_CFG_ALIAS, IDC_CFG_UNITS, IDC_CFG_FIELD_COUNT, IDC_CFG_TERMINATOR, IDC_CFG_PARSER,
          IDC_CFG_PORT_SETTINGS}},
        {258, "Helvo 12 EM settings", {IDC_CFG_ALIAS, IDC_CFG_COILS, IDC_CFG_PORT_SETTINGS}},
        {266,
         "Serial Event Mark Device Settings",
         {IDC_CFG_ALIAS, IDC_CFG_MAX_LENGTH, IDC_CFG_FIELD_COUNT, IDC_CFG_TERMINATOR, IDC_CFG_PORT_SETTINGS}},
        {273, "Crossbow tilt sensor", {IDC_CFG_ALIAS, IDC_CFG_PORT_SETTINGS}},
        {275,
         "EM 61 MARKII  Settings",
         {IDC_CFG_ALIAS, IDC_CFG_SAMPLE_INTERVAL, IDC_CFG_BATTERY, IDC_CFG_MISSING_TRIGGERS, IDC_CFG_EM61_MODEL,
          IDC_CFG_PORT_SETTINGS}},
        {327, "NMEA Echo Sounder settings", {IDC_CFG_ALIAS, IDC_CFG_PARSER, IDC_CFG_PORT_SETTINGS}},
        {1544,
         "EM 61 MARKII  Free Run Settings",
         {IDC_CFG_ALIAS, IDC_CFG_BATTERY, IDC_CFG_EM61_MODEL, IDC_CFG_INIT_COMMAND, IDC_CFG_PORT_SETTINGS}},
    };
    // Just the numbers in this list are looked up. A control that is new to the templates needs
    // its number here as well as its constant in the table, or its presence goes unchecked.
    const int allIds[] = {1024, 1025, 1026, 1030, 1031, 1033, 1034, 1152, 1153, 1264, 1282,
                          1435, 1522, 1523, 1524, 1540, 1726, 1734, 1735, 1746, 1758};
    for (const Case& c : cases) {
        CSerialDeviceCfg dlg(c.id);
        EXPECT_EQ(dlg.windowTitle(), c.caption);
        // Compares in both directions: a listed control that is absent fails, and so does a
        // control that is present but not listed for the template.
        for (int id : allIds)
            EXPECT_EQ(dlg.Control(id) != nullptr, c.fields.count(id) == 1) << c.id << " control " << id;
    }
    CSerialDeviceCfg cable(180);
    ASSERT_NE(cable.List(IDC_CFG_UNITS), nullptr);
    EXPECT_EQ(cable.List(IDC_CFG_UNITS)->itemText(2), "fathoms");
    EXPECT_EQ(cable.List(IDC_CFG_PARSER)->itemText(0), "Not used");

    // A template without the field leaves its member as the caller set it.
    CSerialDeviceCfg gyro(165);
    // Template 165 has no length control, so 77 must survive both exchanges. The correction does
    // have a control and is overwritten by what is typed.
    gyro.m_maxLength = 77;
    gyro.m_correction = 12.5;
    gyro.ExchangeToControls();
    gyro.Edit(IDC_CFG_ALIAS)->setText("GYRO");
    // The limits are inclusive. -181 lies one step outside and is refused with a message, while
    // -180 on the limit itself is taken, which is why a single message is expected after two
    // exchanges.
    gyro.Edit(IDC_CFG_CORRECTION)->setText("-181");
    MessageRecorder boxes;
    EXPECT_FALSE(gyro.ExchangeFromControls());
    gyro.Edit(IDC_CFG_CORRECTION)->setText("-180");
    EXPECT_TRUE(gyro.ExchangeFromControls());
    EXPECT_EQ(gyro.m_maxLength, 77);
    EXPECT_EQ(gyro.m_correction, -180.0);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Enter a number between -180 and 180."});
}

TEST(SerialDeviceCfg, RangeChecksUseTheLibraryTexts)
{
    // The numeric entries lie just past a limit: 0 below 1, 256 above 255, and 5 above the four
    // channels set below. The alias has 15 characters where 14 are allowed. The entry "x" is no
    // number at all and gets the message without a range.
    struct Case
    {
        int id;
        const char* text;
        const char* message;
    } cases[] = {
        {IDC_CFG_MAX_LENGTH, "0", "Enter an integer between 1 and 100000."},
        {IDC_CFG_MAX_LENGTH, "x", "Enter an integer."},
        {IDC_CFG_TERMINATOR, "256", "Enter an integer between 0 and 255."},
        {IDC_CFG_FIELD_COUNT, "5", "Enter an integer between 0 and 4."},
        {IDC_CFG_ALIAS, "ABCDEFGHIJKLMNO", "Enter no more than 14 characters."},
    };
    TestSurveyContext context;
    OpenSurveyScope open;
    CSerialDevice* device = AddGeneric(*open.survey, "A");
    for (const Case& c : cases) {
        // A new recorder for each case, so the expected vector also proves that a bad entry raises
        // exactly one message.
        MessageRecorder boxes;
        CSerialDeviceCfg dlg(138);
        dlg.m_device = device;
        // Sets the upper limit for the field count and so the "between 0 and 4" in its message.
        dlg.m_maxChannels = 4;
        dlg.m_alias = "MAG";
        dlg.ExchangeToControls();
        dlg.Edit(c.id)->setText(c.text);
        EXPECT_FALSE(dlg.ExchangeFromControls()) << c.text;
        EXPECT_EQ(boxes.texts, std::vector<std::string>{c.message});
        // A refused exchange must leave the alias member alone, also in the case where the alias
        // control itself held the bad text.
        EXPECT_EQ(dlg.m_alias, "MAG");
    }
}

TEST(SerialDeviceCfg, AliasMustBeGivenAndUnique)
{
    TestSurveyContext context;
    OpenSurveyScope open;
    AddGeneric(*open.survey, "MAG1");
    CSerialDevice* device = AddGeneric(*open.survey, "");
    // "Flag" is refused although this test adds no device of that name, so an open survey already
    // has it in use. "mag1" collides with "MAG1" because the comparison ignores case.
    for (auto [alias, message] : {std::pair{"", kEmptyAlias}, std::pair{"Flag", kUsedAlias},
                                  std::pair{"mag1", kUsedAlias}}) {
        MessageRecorder boxes;
        CSerialDeviceCfg dlg(138);
        dlg.m_device = device;
        dlg.m_maxChannels = 4;
        dlg.ExchangeToControls();
        dlg.Edit(IDC_CFG_ALIAS)->setText(alias);
        EXPECT_FALSE(dlg.ExchangeFromControls()) << alias;
        EXPECT_EQ(boxes.texts, std::vector<std::string>{message});
    }
}

TEST(SerialDeviceCfg, ShortLineLengthIsQuestionedAndOkOpensThePortSettings)
{
    TestSurveyContext context;
    OpenSurveyScope open;
    CSerialDevice* device = AddGeneric(*open.survey, "");
    device->m_maxLineLength = 40;
    // The two listed answers are used in order: Yes to the first length question, No to the
    // second.
    MessageRecorder boxes(IDOK, {IDYES, IDNO});
    bool portSettingsOpened = false;
    CSerialDeviceCfg dlg(138);
    dlg.m_device = device;
    dlg.m_maxChannels = 4;
    dlg.m_maxLength = 40;
    // One dialog goes through both answers. With 40, Yes puts 2000 into the control and keeps the
    // dialog open. With 45, still under 50, No lets the entry stand and OK carries on to the port
    // settings.
    OnNextDialog<CSerialDeviceCfg>([&](CSerialDeviceCfg& d) {
        EXPECT_EQ(d.Edit(IDC_CFG_MAX_LENGTH)->text(), "40");
        d.Edit(IDC_CFG_ALIAS)->setText("MAG1");
        d.accept(); // Yes: corrected, stays open
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.Edit(IDC_CFG_MAX_LENGTH)->text(), "2000");
        d.Edit(IDC_CFG_MAX_LENGTH)->setText("45");
        // Queued after the first accept(), which does not get as far as the port settings, and
        // before the second one, which opens them.
        OnNextDialog<CSerialCfg>([&](CSerialCfg& p) {
            portSettingsOpened = true;
            p.reject();
        });
        d.accept(); // No: goes on
    });
    // Cancelling the port settings does not cancel the outer dialog: it still ends with IDOK and
    // keeps the length of 45.
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(portSettingsOpened);
    EXPECT_EQ(dlg.m_maxLength, 45);
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[0],
              "Max. string length (40) appeared to be too short (<50). \nNote that it should also accomodate ASCII "
              "time stamp (21 chars) in addition to the device data.\nPlease press \"Yes\" to correct this issue or "
              "press \"No\" to continue.");
}

TEST(SerialDeviceCfg, ConfiguredDeviceIsLockedAndSkipsThePortSettings)
{
    TestSurveyContext context;
    OpenSurveyScope open;
    CSerialDevice* device = AddGeneric(*open.survey, "MAG1");
    CSerialDeviceCfg dlg(138);
    dlg.m_device = device;
    dlg.m_maxChannels = 4;
    // Marks the device as configured already. The fields that define its data are then disabled,
    // but the port settings button stays usable.
    dlg.m_locked = 1;
    dlg.m_alias = "MAG1";
    bool portSettingsOpened = false;
    OnNextDialog<CSerialDeviceCfg>([&](CSerialDeviceCfg& d) {
        for (int id : {IDC_CFG_ALIAS, IDC_CFG_FIELD_COUNT, IDC_CFG_TERMINATOR, IDC_CFG_BINARY, IDC_CFG_MAX_LENGTH})
            EXPECT_FALSE(d.Control(id)->isEnabled()) << id;
        EXPECT_FALSE(d.List(IDC_CFG_PARSER)->isEnabled());
        EXPECT_TRUE(d.Control(IDC_CFG_PORT_SETTINGS)->isEnabled());
        // This handler is expected not to run. It is queued so that port settings opened by
        // mistake would set the flag and be closed, instead of waiting for an operator.
        OnNextDialog<CSerialCfg>([&](CSerialCfg& p) {
            portSettingsOpened = true;
            p.reject();
        });
        d.accept();
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_FALSE(portSettingsOpened);
    // The unused port settings handler is still queued. Without this call it would take the first
    // port dialog of the next part, and portDialogs would miss that one.
    CancelPendingDialogs();

    // Port settings accepted from the dialog are not asked for again on OK.
    CSerialDeviceCfg fresh(138);
    fresh.m_device = device;
    fresh.m_maxChannels = 4;
    fresh.m_alias = "MAG2";
    int portDialogs = 0;
    OnNextDialog<CSerialDeviceCfg>([&](CSerialDeviceCfg& d) {
        OnNextDialog<CSerialCfg>([&](CSerialCfg& p) {
            ++portDialogs;
            p.accept();
        });
        qobject_cast<QPushButton*>(d.Control(IDC_CFG_PORT_SETTINGS))->click();
        // Accepting the port settings sets the lock while the dialog is still open, and the
        // following OK therefore does not ask for them a second time.
        EXPECT_EQ(d.m_locked, 1);
        // Present just to be counted: if OK opened the port settings again, portDialogs would end
        // at 2 instead of 1.
        OnNextDialog<CSerialCfg>([&](CSerialCfg& p) {
            ++portDialogs;
            p.reject();
        });
        d.accept();
    });
    ASSERT_EQ(fresh.DoModal(), IDOK);
    EXPECT_EQ(portDialogs, 1);
}

TEST(SerialDeviceCfg, ParserChoiceListsFieldNamesAndCalibratesByName)
{
    CSerialDeviceCfg dlg(138);
    // Lets OK close the dialog without port settings, so no handler for them is queued in this
    // test.
    dlg.m_noPortDialog = 1;
    dlg.m_maxChannels = 8;
    dlg.m_parserNames = {"Depth", "Altitude"};
    // Row n belongs to parser name n. The parser list has an extra first entry for no sentence, so
    // list index 2 selects row 1 with alt, pitch and roll, and two names make three entries.
    dlg.m_fieldNameTable = {{"depth", "temp"}, {"alt", "pitch", "roll"}};
    dlg.m_fieldCount = 2;
    OnNextDialog<CSerialDeviceCfg>([](CSerialDeviceCfg& d) {
        QComboBox* parser = d.List(IDC_CFG_PARSER);
        QComboBox* channels = d.List(IDC_CFG_CHANNEL);
        ASSERT_EQ(parser->count(), 3);
        EXPECT_EQ(channels->count(), 2);
        // Editing the count rebuilds the channel list at once, from two entries to five, with no
        // further call.
        d.Edit(IDC_CFG_FIELD_COUNT)->setText("5");
        ASSERT_EQ(channels->count(), 5);
        EXPECT_EQ(channels->itemText(0), "channel #1");
        EXPECT_EQ(channels->itemText(4), "channel #5");

        parser->setCurrentIndex(2);
        // The test calls the handler itself after moving the index from code. With a sentence
        // chosen, count, length and line end are disabled and the channel list shows the field
        // names.
        d.OnParserChanged();
        for (int id : {IDC_CFG_FIELD_COUNT, IDC_CFG_MAX_LENGTH, IDC_CFG_TERMINATOR})
            EXPECT_FALSE(d.Control(id)->isEnabled()) << id;
        ASSERT_EQ(channels->count(), 3);
        EXPECT_EQ(channels->itemText(1), "pitch");
        channels->setCurrentIndex(1);
        OnNextDialog<CCalibrateChannel>([](CCalibrateChannel& c) {
            EXPECT_EQ(c.windowTitle(), "Calibration for channel pitch");
            // The layback box is hidden when calibration is opened from this dialog; the
            // stand-alone calibration test further down expects it to be visible.
            EXPECT_FALSE(c.m_laybackCheck->isVisibleTo(&c));
            EXPECT_EQ(c.m_scaleEdit->text(), "1");
            c.m_scaleEdit->setText("2.5");
            c.m_biasEdit->setText("-0.125");
            c.m_depthCheck->setChecked(true);
            c.accept();
        });
        qobject_cast<QPushButton*>(d.Control(IDC_CFG_CALIBRATE))->click();

        // Back to no sentence: the count can be edited again and channels go by number. List index
        // 2 is then channel 3, with "3" as its key in the calibration table.
        parser->setCurrentIndex(0);
        d.OnParserChanged();
        EXPECT_TRUE(d.Control(IDC_CFG_FIELD_COUNT)->isEnabled());
        channels->setCurrentIndex(2);
        OnNextDialog<CCalibrateChannel>([](CCalibrateChannel& c) {
            EXPECT_EQ(c.windowTitle(), "Calibration for channel 3");
            c.reject();
        });
        qobject_cast<QPushButton*>(d.Control(IDC_CFG_CALIBRATE))->click();
        d.accept();
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    // Asserted before the entry is read with [], since [] on a standard map would add a missing
    // key and hide its absence.
    ASSERT_EQ(dlg.m_calibrationTable.count("pitch"), 1u);
    const ChannelCalibration& pitch = dlg.m_calibrationTable["pitch"];
    EXPECT_EQ(pitch.scale, 2.5);
    EXPECT_EQ(pitch.bias, -0.125);
    EXPECT_EQ(pitch.depth, 1);
    EXPECT_EQ(pitch.interpolator, 0);
    // Cancelled calibration leaves its new entry at the neutral values.
    EXPECT_EQ(dlg.m_calibrationTable["3"].scale, 1.0);
    EXPECT_EQ(dlg.m_fieldCount, 5);
}

TEST(CalibrateChannel, LaybackForcesTheDepthFlagAndCubicTermsRoundTrip)
{
    CCalibrateChannel dlg;
    dlg.m_title = "Calibration for sensor 1 channel 2";
    // The edit shows six significant digits, so 1.23456789e-7 appears as 1.23457e-07. OK reads
    // that text back, and the member comes out rounded even though nobody touched the field.
    dlg.m_a3 = 1.23456789e-7f;
    dlg.m_a2 = -0.5f;
    dlg.m_scale = 3.0f;
    dlg.m_bias = 100.0f;
    OnNextDialog<CCalibrateChannel>([](CCalibrateChannel& c) {
        EXPECT_EQ(c.windowTitle(), "Calibration for sensor 1 channel 2");
        EXPECT_TRUE(c.m_laybackCheck->isVisibleTo(&c));
        EXPECT_EQ(c.m_a3Edit->text(), "1.23457e-07");
        // Three clicks leave layback on. The first forces the depth box on and locks it, the
        // second unlocks it but leaves it checked, and the third makes the dialog close with both
        // flags at 1.
        c.m_laybackCheck->click();
        EXPECT_TRUE(c.m_depthCheck->isChecked());
        EXPECT_FALSE(c.m_depthCheck->isEnabled());
        c.m_laybackCheck->click();
        EXPECT_TRUE(c.m_depthCheck->isEnabled());
        EXPECT_TRUE(c.m_depthCheck->isChecked());
        c.m_laybackCheck->click();
        c.m_a2Edit->setText("0.25");
        c.accept();
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_FLOAT_EQ(dlg.m_a3, 1.23457e-7f);
    EXPECT_EQ(dlg.m_a2, 0.25f);
    EXPECT_EQ(dlg.m_scale, 3.0f);
    EXPECT_EQ(dlg.m_bias, 100.0f);
    EXPECT_EQ(dlg.m_interpolatorFlag, 1);
    EXPECT_EQ(dlg.m_depthFlag, 1);
}

TEST(SerialDeviceConfigure, CalibrationsFollowTheChannelsOrTheSentence)
{
    TestSurveyContext context;
    MessageRecorder boxes;
    // The pty has to exist before Configure(), which starts the device on it once the settings are
    // accepted. It is declared before the survey scope and so outlives it, as locals are destroyed
    // in reverse order.
    ComPty port(kCom);
    OpenSurveyScope open;
    CSerialDevice* device = AddGeneric(*open.survey, "");

    // First configuration without a sentence: one calibration per channel.
    OnNextDialog<CSerialDeviceCfg>([](CSerialDeviceCfg& d) {
        d.Edit(IDC_CFG_ALIAS)->setText("MAG1");
        d.Edit(IDC_CFG_FIELD_COUNT)->setText("3");
        // List index 1 is channel 2: its calibration is kept under the key "2" in the dialog and
        // ends up as element 1 of the device's list. Channels left alone get a scale of 1.
        d.List(IDC_CFG_CHANNEL)->setCurrentIndex(1);
        OnNextDialog<CCalibrateChannel>([](CCalibrateChannel& c) {
            c.m_scaleEdit->setText("10");
            c.m_biasEdit->setText("1");
            c.accept();
        });
        qobject_cast<QPushButton*>(d.Control(IDC_CFG_CALIBRATE))->click();
        OnNextDialog<CSerialCfg>([](CSerialCfg& p) { p.accept(); });
        d.accept();
    });
    ASSERT_EQ(device->Configure(), 1);
    EXPECT_EQ(device->GetAlias(), "MAG1");
    EXPECT_EQ(device->GetChannelCount(), 3);
    EXPECT_EQ(device->IsConfigured(), 1);
    ASSERT_EQ(device->GetChannelCalibrations().size(), 3u);
    EXPECT_EQ(device->GetChannelCalibrations()[1].scale, 10.0);
    EXPECT_EQ(device->GetChannelCalibrations()[1].bias, 1.0);
    EXPECT_EQ(device->GetChannelCalibrations()[0].scale, 1.0);
    EXPECT_NE(device->GetLink(), nullptr); // started

    // Reconfigured: the table opens with the stored values under "1".."3".
    OnNextDialog<CSerialDeviceCfg>([](CSerialDeviceCfg& d) {
        EXPECT_EQ(d.m_calibrationTable.size(), 3u);
        EXPECT_EQ(d.m_calibrationTable["2"].scale, 10.0);
        d.List(IDC_CFG_CHANNEL)->setCurrentIndex(2);
        OnNextDialog<CCalibrateChannel>([](CCalibrateChannel& c) {
            c.m_biasEdit->setText("-4");
            c.accept();
        });
        qobject_cast<QPushButton*>(d.Control(IDC_CFG_CALIBRATE))->click();
        d.accept();
    });
    ASSERT_EQ(device->Configure(), 1);
    EXPECT_EQ(device->GetChannelCalibrations()[2].bias, -4.0);
    // Changing channel 3 must not disturb channel 2: the whole table goes into the dialog and
    // comes back, not just the edited entry.
    EXPECT_EQ(device->GetChannelCalibrations()[1].scale, 10.0);

    // Cancel changes nothing and returns 0.
    OnNextDialog<CSerialDeviceCfg>([](CSerialDeviceCfg& d) { d.reject(); });
    EXPECT_EQ(device->Configure(), 0);
    EXPECT_EQ(device->GetChannelCount(), 3);
}

TEST(SerialDeviceConfigure, ASentenceBringsItsFieldsAndTheirCalibrations)
{
    TestSurveyContext context;
    MessageRecorder boxes;
    ComPty port(kCom);
    OpenSurveyScope open;
    CSerialDevice* device = AddGeneric(*open.survey, "");
    AddPatterns(*device);
    OnNextDialog<CSerialDeviceCfg>([](CSerialDeviceCfg& d) {
        d.Edit(IDC_CFG_ALIAS)->setText("ALT1");
        // List index 2 becomes sentence 1 on the device, as the list starts with the entry for no
        // sentence. Channel index 2 is then roll, the third group of the Altitude pattern.
        d.List(IDC_CFG_PARSER)->setCurrentIndex(2);
        d.OnParserChanged();
        d.List(IDC_CFG_CHANNEL)->setCurrentIndex(2);
        OnNextDialog<CCalibrateChannel>([](CCalibrateChannel& c) {
            c.m_scaleEdit->setText("-1");
            c.accept();
        });
        qobject_cast<QPushButton*>(d.Control(IDC_CFG_CALIBRATE))->click();
        OnNextDialog<CSerialCfg>([](CSerialCfg& p) { p.accept(); });
        d.accept();
    });
    ASSERT_EQ(device->Configure(), 1);
    EXPECT_EQ(device->GetSelectedSentence(), 1);
    EXPECT_EQ(device->GetChannelCount(), 3);
    ASSERT_EQ(device->GetChannelCalibrations().size(), 3u);
    EXPECT_EQ(device->GetChannelCalibrations()[2].scale, -1.0);
    EXPECT_EQ(device->GetChannelCalibrations()[0].scale, 1.0);

    // On reopening, the stored sentence 1 must map back to list index 2, and the calibrations must
    // come back under field names instead of numbers. An OK without edits has to keep the -1.
    OnNextDialog<CSerialDeviceCfg>([](CSerialDeviceCfg& d) {
        EXPECT_EQ(d.List(IDC_CFG_PARSER)->currentIndex(), 2);
        EXPECT_EQ(d.m_calibrationTable["roll"].scale, -1.0);
        d.accept();
    });
    ASSERT_EQ(device->Configure(), 1);
    EXPECT_EQ(device->GetChannelCalibrations()[2].scale, -1.0);
}

TEST(SerialDeviceConfigure, AChosenSentenceBringsItsLineEndAndLength)
{
    TestSurveyContext context;
    MessageRecorder boxes;
    ComPty port(kCom);
    OpenSurveyScope open;
    CSerialDevice* device = AddGeneric(*open.survey, "");
    // Uses a length of 300, unlike the 2000 that the dialog offers as its correction, so the final
    // check shows that the value came from the sentence.
    LoadSentenceText(device->GetSentenceSet(), "1 user 13 300 $STAR\nStar\n(?<a>[\\d.]+),(?<b>[\\d.]+)\nEND\n");
    OnNextDialog<CSerialDeviceCfg>([](CSerialDeviceCfg& d) {
        d.Edit(IDC_CFG_ALIAS)->setText("STAR1");
        d.List(IDC_CFG_PARSER)->setCurrentIndex(1);
        d.OnParserChanged();
        OnNextDialog<CSerialCfg>([](CSerialCfg& p) { p.accept(); });
        d.accept();
    });
    ASSERT_EQ(device->Configure(), 1);
    // List index 1 is sentence 0, the first one. Its header "13 300" must end up in the device's
    // line end and maximum length, although the test types neither.
    EXPECT_EQ(device->GetSelectedSentence(), 0);
    EXPECT_EQ(device->m_terminator, 13);
    EXPECT_EQ(device->m_maxLineLength, 300);
}
