// The T7x settings: the rules of its OK, the tool before the dialog, and an
// automatic calibration fed by the running device.
#include "magnetometers/MagHostTestSupport.h"
#include "magnetometers/MagTestSupport.h"
#include "magnetometers/T70ChannelDefaults.h"
#include "magnetometers/T70Settings.h"
#include "magnetometers/dialogs/AutoCalibDlg.h"
#include "magnetometers/dialogs/MagCfg.h"
#include "magnetometers/dialogs/T70CfgDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// In the order in which the tests index them: 0 for an empty alias, 1 for one already in use, 2
// for the reserved "mag".
const char* const kAliasMessages[] = {
    "You must define an Alias name for this device.\nAlias Name must be unique.\nOnce you have started a survey you "
    "can not ever change the alias.",
    "Alias name already used by an other devices.\nAlias must be unique.\nOnce you have started a survey you can not "
    "ever change the alias.",
    "Please do not use alias name \"mag\".\nIt conflicts with Windows default file extensions."};

// Replaces the whole row, so nothing of an earlier selection remains. Row and channels count from
// 0, and the channel count is the length of the list, so a channel must not be given twice.
void Sensor(T70Settings& s, int row, std::initializer_list<int> channels)
{
    T70CounterRow& r = s.tables.rows[row];
    r = T70CounterRow{};
    r.enabled = 1;
    for (int c : channels)
        r.selected[c] = 1;
    r.channelCount = static_cast<int>(channels.size());
}

// A configured T70 in an open survey, its settings dialog without the tool.
struct ConfiguredT70
{
    TestMagHost host;
    TestSurveyContext context;
    OpenSurveyScope open;
    MessageRecorder boxes;
    // Declared last so that the host, the context and the open survey exist before the device is
    // created.
    CT70Mag* t70 = new CT70Mag;
    ConfiguredT70()
    {
        // Keeps the tool from running before the dialog, so the tables set by the test are what
        // the dialog shows.
        host.doNotConfigure = 1;
        open.survey->AddDevice(t70);
        t70->SetAlias("T70");
        t70->SetConfigured(1);
    }
};

} // namespace

TEST(T70Settings, AliasRule)
{
    TestSurveyContext context;
    OpenSurveyScope open;
    CT70Mag* t70 = new CT70Mag;
    open.survey->AddDevice(t70);
    CDevice* other = new CT70Mag;
    other->SetAlias("OTHER");
    open.survey->AddDevice(other);
    T70Settings s;
    // Upper and lower case make no difference: "other" clashes with "OTHER", and "Mag" and "MAG"
    // are both refused. The device's own alias "T70" is no clash.
    const std::pair<const char*, const char*> cases[] = {
        {"", kAliasMessages[0]}, {"other", kAliasMessages[1]}, {"Mag", kAliasMessages[2]},
        {"MAG", kAliasMessages[2]}, {"flag", kAliasMessages[1]}, {"T70", ""}};
    for (const auto& [alias, message] : cases) {
        s.alias = alias;
        EXPECT_EQ(CheckT70Alias(s, t70), message) << alias;
    }
    // Once the system is configured, the same "Mag" that was refused above is accepted.
    s.configured = 1;
    s.alias = "Mag";
    EXPECT_EQ(CheckT70Alias(s, t70), "");
}

// The layback flags lie in one array of eight per sensor, so 8 + 6 is the seventh channel of
// sensor 2. A flag counts if its sensor is on and its channel is selected.
TEST(T70Settings, LaybackLinesNameEnabledChannelsOnly)
{
    CT70Mag t70;
    T70Settings s;
    Sensor(s, 0, {0, 1});
    Sensor(s, 1, {0, 1, 6});
    s.tables.layback[1] = 1;
    s.tables.layback[8 + 6] = 1;
    s.tables.layback[8 + 2] = 1;     // not selected
    s.tables.layback[2 * 8 + 1] = 1; // sensor 3 is off
    EXPECT_EQ(MakeT70LaybackWarning(s, t70.m_auxNames),
              "ATTENTION: CHANNELS USED AS DEPTH READINGS TO INTERPOLATE POSITIONS:\n\n"
              "Sensor #1 channel \" 2:Depth \" is used for position interpolation\n"
              "Sensor #2 channel \" 7:Pitch/+28Volts \" is used for position interpolation\n");
    // The flags of the unselected channel and of sensor 3 are still set. The empty result shows
    // that the heading too is left out when there is no line to follow it.
    s.tables.layback[1] = s.tables.layback[8 + 6] = 0;
    EXPECT_EQ(MakeT70LaybackWarning(s, t70.m_auxNames), "");
}

TEST(T70Settings, ChangedSelectionOfAConfiguredSystemIsAsked)
{
    MessageRecorder boxes(IDNO);
    T70Settings s;
    const int before[8] = {1, 1, 0, 0, 0, 0, 0, 0};
    // Two channels are selected both times, so the change is found by comparing the channels and
    // not their number.
    const int after[8] = {1, 0, 1, 0, 0, 0, 0, 0};
    EXPECT_TRUE(AcceptT70Selection(s, before, after)); // a new system: no question
    s.configured = 1;
    EXPECT_TRUE(AcceptT70Selection(s, before, before));
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_FALSE(AcceptT70Selection(s, before, after));
    s.configured = 0;
    // Settings read from the tool's file call for the question as well, even when the system is
    // not configured.
    s.fileRead = 1;
    boxes.answer = IDYES;
    EXPECT_TRUE(AcceptT70Selection(s, before, after));
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[0].rfind("Channel assignment has been changed for running survey.\n", 0), 0u);
    // No is the default button, so a hasty Enter does not accept the changed channels.
    EXPECT_EQ(boxes.types[0], static_cast<UINT>(MB_YESNO | MB_DEFBUTTON2));
}

// Changes the layout, the limits and the calibration at once, and checks that one call brings the
// device, the shared defaults and the host into line.
TEST(T70Settings, ApplyLaysTheSampleOutAgain)
{
    TestMagHost host;
    MessageRecorder boxes;
    CT70Mag t70;
    T70Settings s = MakeT70Settings(t70);
    Sensor(s, 0, {0, 1});
    Sensor(s, 1, {0});
    s.alias = "MAGS";
    s.cycleTime = t70.GetCycleTime() + 5;
    s.store = 1;
    s.tables.scale[1] = 2.5f;
    s.tables.layback[1] = 1;
    s.high[1] = 66000;
    ApplyT70Settings(t70, s);
    const auto t = t70.GetTables();
    // Sensor 1 takes places 0 to 2 with its field and two channels, and sensor 2 starts at 3 with
    // its field and one channel. The gradient is the sixth value.
    EXPECT_EQ(t->first[0], 0);
    EXPECT_EQ(t->first[1], 3);
    EXPECT_EQ(t70.HasGradient(), 1);
    EXPECT_EQ(t70.GetChannelCount(), 6);
    EXPECT_EQ(t70.GetMaxHardwareChannels(), 6);
    EXPECT_EQ(t70.GetMonitoredSensorCount(), 2);
    EXPECT_EQ(t70.GetAlias(), "MAGS");
    EXPECT_EQ(t70.IsConfigured(), 1);
    EXPECT_EQ(t70.m_highFieldLimit[1], 66000);
    EXPECT_EQ(t->scale[1], 2.5f);
    EXPECT_EQ(GetT70ChannelDefaults()[1].fScale, 2.5f);
    EXPECT_EQ(GetT70ChannelDefaults()[1].nUseForLayback, 1);
    EXPECT_EQ(host.store, 1);
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{
                               "WARNING: CYCLE TIME HAS BEEN CHANGED.\nPLEASE RE-CONFIGURE MAGNETOMETER HARDWARE"}));
    // The defaults are shared by the whole program, so the changed entry is put back for the tests
    // that follow.
    GetT70ChannelDefaults()[1] = T7xCalibrationEntry{};
}

// The tool runs before the dialog opens, so the dialog shows the tool's values. Cancelling then
// drops the tables and the format, but the port read from the file has already been applied.
TEST(T70Settings, SettingsPathRunsTheToolFirst)
{
    TestMagHost host;
    TestSurveyContext context;
    MessageRecorder boxes;
    RemoveTx90Files();
    // exit 2 is the tool's own "done" on this path
    WriteTx90File("tx90cfg.script", {"exit=2", "[tx90cfg.ini]", "Port=4", "New Baud Rate=6", "Format=1",
                                     "Cycle Time=25", "Total counter=2", "Was cancelled=0", "Counter0=1 2 3",
                                     "Counter1=1"});
    CT70Mag t70;
    OnNextDialog<CT70CfgDlg>([](CT70CfgDlg& d) {
        EXPECT_EQ(d.windowTitle(), "T7x/T28 Settings");
        EXPECT_TRUE(d.m_sensorCheck[0]->isChecked());
        EXPECT_TRUE(d.m_sensorCheck[1]->isChecked());
        EXPECT_FALSE(d.m_sensorCheck[2]->isChecked());
        // The sensors are shown but cannot be switched here, because the selection came from the
        // tool.
        EXPECT_FALSE(d.m_sensorCheck[0]->isEnabled()); // the tool's file was read
        EXPECT_EQ(d.m_countEdit[0]->text(), "3");
        EXPECT_EQ(d.m_formatList->currentText(), "EXCESS 3");
        EXPECT_EQ(d.m_cycleEdit->text(), "25");
        d.reject();
    });
    EXPECT_EQ(t70.Configure(), 0);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(host.runs.size(), 1u);
    // On this path the tool is started without arguments, unlike a run from the constructor.
    EXPECT_TRUE(host.runs[0].empty());
    EXPECT_EQ(t70.m_portIndex, 4);
    // Cancel: the device's tables and format stay
    EXPECT_EQ(t70.GetTables()->rows[1].enabled, 0);
    EXPECT_EQ(t70.GetDataFormat(), 0);

    // a missing tool
    host.program = "/no/such/tx90cfg";
    // A failed start does not end the configuration: the dialog opens all the same and needs an
    // answer.
    OnNextDialog<CT70CfgDlg>([](CT70CfgDlg& d) { d.reject(); });
    EXPECT_EQ(t70.Configure(), 0);
    ASSERT_FALSE(boxes.texts.empty());
    EXPECT_EQ(boxes.texts[0], "Abnormal termination of  tx90cfg.exe\n Check path!");
    RemoveTx90Files();
}

// Three parts work together: the device's sample check supplies the raw reading, the calibration
// dialog pairs it with a typed value, and the settings dialog carries the result to the device on
// its own OK.
TEST(T70Settings, AutoCalibrationFedByTheDevice)
{
    ConfiguredT70 c;
    CT70Mag* t70 = c.t70;
    for (float& limit : t70->m_signalLowLimit)
        limit = 0;
    t70->EditTables([](T70Tables& t) {
        t.rows[0].enabled = 1;
        t.rows[0].channelCount = 2;
        t.rows[0].selected[0] = t.rows[0].selected[1] = 1;
    });
    TempDir dir;
    const std::string report = dir.File("calib.txt");
    OnNextDialog<CT70CfgDlg>([&](CT70CfgDlg& d) {
        d.m_channelList->setCurrentIndex(1); // 2:Depth
        EXPECT_TRUE(d.m_autoButton->isEnabled());
        EXPECT_TRUE(d.m_manualButton->isEnabled());
        OnNextDialog<CAutoCalibDlg>([&](CAutoCalibDlg& a) {
            EXPECT_EQ(a.windowTitle(), "Calibration for sensor 1 channel 2:Depth");
            // The flag is up while the calibration dialog is open and must be down again once it
            // has closed.
            EXPECT_EQ(t70->m_calibrationSuspended.load(), 1);
            // The line through (100, 10) and (200, 20) has the scale (20 - 10) / (200 - 100) = 0.1
            // and the bias 10 - 0.1 x 100 = 0.
            for (auto [reading, value] : {std::pair{100.0, "10"}, std::pair{200.0, "20"}}) {
                // One sample of sensor 1: its field, then its two channels. The reading being
                // calibrated is the third value, channel 2.
                std::vector<double> v = {50000, 30, reading};
                t70->CheckQuality(0, 3, v.data());
                a.m_valueEdit->setText(value);
                a.OnAdd();
            }
            EXPECT_EQ(a.m_scaleLabel->text(), "0.100000");
            EXPECT_EQ(a.m_biasLabel->text(), "0.000000");
            // Takes the place of the question for a file name and has to be set before OK, which
            // writes the report.
            a.m_askReportPath = [&] { return report; };
            a.accept();
        });
        d.OnAutoCalibration();
        EXPECT_EQ(t70->m_calibrationSuspended.load(), 0);
        EXPECT_FLOAT_EQ(d.m_s.tables.scale[1], 0.1f);
        EXPECT_FLOAT_EQ(d.m_s.tables.bias[1], 0.0f);
        d.accept();
    });
    t70->Configure();
    EXPECT_FLOAT_EQ(t70->GetTables()->scale[1], 0.1f);
    std::ifstream in(report, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().rfind("Calibration for sensor 1 channel 2:Depth DEPTH /ALT CALIBRATION", 0), 0u);
    GetT70ChannelDefaults()[1] = T7xCalibrationEntry{};
}

// Every sample would fail a field range whose ends are the wrong way round:
// OK refuses it for a sensor in use, naming the sensor, and the device keeps
// its limits.
TEST(T70Settings, AFieldRangeTheWrongWayRoundIsRefused)
{
    ConfiguredT70 configured;
    CT70Mag* t70 = configured.t70;
    MessageRecorder& boxes = configured.boxes;
    t70->EditTables([](T70Tables& t) {
        for (int row : {0, 1}) {
            t.rows[row].enabled = 1;
            t.rows[row].channelCount = 1;
            t.rows[row].selected[0] = 1;
        }
    });
    struct Case
    {
        int sensor;
        const char* low;
        const char* high;
        // The whole message is compared. Its numbers appear as they were typed, so 60000.5 keeps
        // its fraction.
        const char* refusal; // empty: accepted
    } cases[] = {
        {0, "80000", "20000", "Sensor 1 Field range (min/max): the minimum 80000 is above the maximum 20000."},
        {1, "60000.5", "60000", "Sensor 2 Field range (min/max): the minimum 60000.5 is above the maximum 60000."},
        {2, "80000", "20000", ""}, // sensor 3 is not in use
        {0, "45000", "45000", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sensor);
        // Taken anew for each case, because an accepted case changes the limits that later ones
        // start from.
        const double before = t70->m_lowFieldLimit[c.sensor];
        boxes.texts.clear();
        OnNextDialog<CT70CfgDlg>([&](CT70CfgDlg& d) {
            // Entries 2 and 3 of a sensor's row are the lower and the upper field limit. Equal
            // limits, as in the last case, are accepted; just a minimum above the maximum is
            // refused.
            d.m_limitEdit[c.sensor][2]->setText(c.low);
            d.m_limitEdit[c.sensor][3]->setText(c.high);
            d.accept();
            if (*c.refusal) {
                EXPECT_TRUE(d.isVisible());
                EXPECT_EQ(boxes.texts, (std::vector<std::string>{c.refusal}));
                d.reject();
            }
        });
        t70->Configure();
        if (*c.refusal) {
            EXPECT_EQ(t70->m_lowFieldLimit[c.sensor], before);
        } else {
            // Sensor 3 is off, so even its reversed limits are stored as typed.
            EXPECT_EQ(t70->m_lowFieldLimit[c.sensor], std::stod(c.low));
            EXPECT_EQ(t70->m_highFieldLimit[c.sensor], std::stod(c.high));
        }
    }
}

TEST(T70Settings, AQcRangeTheWrongWayRoundIsRefusedUnlessItIsOff)
{
    MessageRecorder boxes;
    CAnalogQC dlg;
    dlg.setWindowTitle("QC range for sensor 1 channel 2:Depth");
    dlg.m_off = 0;
    OnNextDialog<CAnalogQC>([&](CAnalogQC& d) {
        d.m_minSpin->setValue(50);
        d.m_maxSpin->setValue(10);
        d.accept();
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(boxes.texts, (std::vector<std::string>{
                                   "QC range for sensor 1 channel 2:Depth: the minimum 50 is above the maximum 10."}));
        // A range that is not applied cannot fail a reading.
        d.m_offCheck->setChecked(true);
        d.accept();
        // Refused all the same: closed here, so the case fails instead of waiting for an answer.
        if (d.isVisible())
            d.reject();
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // Still the one message from the first OK: the second, with the range switched off, raised
    // none.
    EXPECT_EQ(boxes.texts.size(), 1u);
    // The reversed numbers are kept along with the off flag, not reset.
    EXPECT_EQ(dlg.m_min, 50.0f);
    EXPECT_EQ(dlg.m_off, 1);
}
