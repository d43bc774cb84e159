// The generic magnetometer (noise monitor, record, count, calibration from a
// sentence, quality report) and the T41 and T27X models.
#include "MagTestSupport.h"
#include "RegExpTestSupport.h"

#include "devices/Alarm.h"
#include "devices/DeviceClient.h"
#include "devices/DialogTestSupport.h"
#include "devices/dialogs/SerialCfg.h"
#include "magnetometers/T41Mag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Runs the magnetometer base class and two models on made-up samples, text lines and stored bytes,
// and compares the results. Samples enter through UpdateSensorHistory or CheckQuality, lines
// through ParseLine, and records through Store and Load. An answer set with SetMagCfgDialog
// outlives the call, so a test that sets one clears it with nullptr before it ends. A failed
// ASSERT inside Feed returns from Feed alone; the calling test carries on.
void Feed(CMag& mag, double x) { ASSERT_EQ(mag.UpdateSensorHistory(1, &x), 1); }

} // namespace

// Alternating values have an 8th difference of 256 in magnitude.
TEST(MagNoise, RmsOfEighthDifferencesFromTheNinthValue)
{
    CMag mag;
    ASSERT_EQ(mag.AllocSensorHistory(1), 1);
    // An eighth difference spans nine values, so after each of the first eight the result must
    // still be exactly 0.
    for (int k = 0; k < 8; ++k) {
        Feed(mag, 50000.0 + (k % 2 ? -1 : 1));
        EXPECT_EQ(mag.GetNoiseRms(0), 0.0) << k;
    }
    // The ninth value gives the first difference, of size 256. The mean is taken over all 19
    // elements however few are filled: sqrt(65536 / 19) / 50 is about 1.17.
    Feed(mag, 50000.0 + 1);
    // 18 of the 19 window elements are still 0.
    EXPECT_DOUBLE_EQ(mag.GetNoiseRms(0), std::sqrt(256.0 * 256.0 / 19) / 50);
    // Eighteen more values make 19 differences, each 256 in size. They fill the window, so the
    // root mean square is 256 itself, or 5.12 after the division by 50.
    for (int k = 9; k < 27; ++k)
        Feed(mag, 50000.0 + (k % 2 ? -1 : 1));
    EXPECT_DOUBLE_EQ(mag.GetNoiseRms(0), 256.0 / 50);
    // Round the window several times: the result never lands in a squared slot.
    for (int k = 27; k < 100; ++k)
        Feed(mag, 50000.0 + (k % 2 ? -1 : 1));
    EXPECT_DOUBLE_EQ(mag.GetNoiseRms(0), 256.0 / 50);
    // A steady field empties the window again.
    for (int k = 0; k < 30; ++k)
        Feed(mag, 50000.0);
    // The first eight steady values still share a difference with an alternating one, and 19 more
    // replace the whole window. That makes 27, so 30 are enough.
    EXPECT_EQ(mag.GetNoiseRms(0), 0.0);
}

TEST(MagNoise, ANewSensorCountStartsEveryHistoryAfresh)
{
    CMag mag;
    mag.AllocSensorHistory(1);
    for (int k = 0; k < 20; ++k)
        Feed(mag, k % 2 ? 1.0 : -1.0);
    ASSERT_GT(mag.GetNoiseRms(0), 0.0);
    const double two[2] = {1, -1};
    // The changed count alone must restart the histories, with no second AllocSensorHistory call.
    // Eight updates are one short of a first difference, so noise above 0 could only come from the
    // old window.
    for (int k = 0; k < 8; ++k)
        ASSERT_EQ(mag.UpdateSensorHistory(2, two), 1);
    EXPECT_EQ(mag.GetMonitoredSensorCount(), 2);
    EXPECT_EQ(mag.GetNoiseRms(0), 0.0);
    EXPECT_EQ(mag.GetNoiseRms(1), 0.0);
}

TEST(MagRecord, LimitsRoundTripAndVersionOneKeepsDefaults)
{
    CMag stored;
    stored.SetAlias("M");
    stored.m_signalLowLimit[3] = 123.5f;
    stored.m_noiseLimit[0] = 2.5;
    stored.m_lowFieldLimit[7] = 20000;
    stored.m_highFieldLimit[1] = 80000;
    CMag loaded;
    Load(loaded, Store(stored));
    EXPECT_EQ(loaded.GetLoadedMagVersion(), 2);
    EXPECT_EQ(loaded.GetAlias(), "M");
    EXPECT_EQ(loaded.m_signalLowLimit[3], 123.5f);
    EXPECT_EQ(loaded.m_noiseLimit[0], 2.5);
    EXPECT_EQ(loaded.m_lowFieldLimit[7], 20000);
    EXPECT_EQ(loaded.m_highFieldLimit[1], 80000);

    CMemFile f;
    {
        // Writes a version 1 record by hand: the number, then the serial part alone. The qualified
        // call skips CMag's own Serialize, which would add the limits. The block ends the archive
        // before Detach takes the bytes.
        CArchive ar(&f, CArchive::store);
        ar << 1;
        stored.CSerialDevice::Serialize(ar);
    }
    CMag old;
    Load(old, f.Detach());
    EXPECT_EQ(old.GetLoadedMagVersion(), 1);
    EXPECT_EQ(old.GetAlias(), "M");
    EXPECT_EQ(old.m_lowFieldLimit[0], 0.0);
    EXPECT_EQ(old.m_highFieldLimit[0], 700000.0);
    EXPECT_EQ(old.m_noiseLimit[0], 700000.0);
    // The stored device had 123.5 here; 400 is the default, because a version 1 record carries no
    // limits.
    EXPECT_EQ(old.m_signalLowLimit[3], 400.0f);

    for (int bad : {0, 3}) {
        CMemFile b;
        {
            CArchive ar(&b, CArchive::store);
            ar << bad;
        }
        CMag m;
        EXPECT_THROW(Load(m, b.Detach()), CArchiveException);
    }
}

TEST(Mag, CountCoversEveryModel)
{
    // The count is compared with its value beforehand, so devices still alive elsewhere do not
    // matter.
    const int before = GetDeviceInstanceCount("CMag");
    {
        CMag generic;
        CT41Mag t41;
        CT27XMag t27;
        EXPECT_EQ(GetDeviceInstanceCount("CMag"), before + 3);
    }
    EXPECT_EQ(GetDeviceInstanceCount("CMag"), before);
}

TEST(Mag, WizardConstructorAndCalibrationFromTheSentence)
{
    CMag mag(4, 6, "MAGX");
    EXPECT_EQ(mag.m_portIndex, 4);
    EXPECT_EQ(mag.m_baudIndex, 6);
    EXPECT_EQ(mag.GetAlias(), "MAGX");
    EXPECT_EQ(mag.IsConfigured(), 1);
    EXPECT_EQ(mag.m_terminator, 10);
    EXPECT_EQ(mag.m_maxLineLength, 300);
    EXPECT_EQ(mag.GetName(), "Magnetometer");

    EXPECT_EQ(mag.InitChannelCalibration(), 0);
    // Fields in name order: Alt, Depth_m, Fish_depth, Total.
    ASSERT_EQ(LoadSentenceText(mag.GetSentenceSet(), "1 user 10 300 MAG\nMag\n(?<Total>[\\d.]+),(?<Fish_depth>[\\d.]+),\n"
                                                     "(?<Depth_m>[\\d.]+),(?<Alt>[\\d.]+)\nEND\n"),
              1);
    ASSERT_EQ(mag.SelectSentence("MAG"), 0);
    // Starts from one entry with scale 2 and bias 1, which the call must reset as well as add the
    // other three.
    mag.GetChannelCalibrations() = {ChannelCalibration{2.0, 1.0, 0, 0}};
    ASSERT_EQ(mag.InitChannelCalibration(), 4);
    const auto& c = mag.GetChannelCalibrations();
    // Fields 1 and 2, Depth_m and Fish_depth, have the word depth in their names, with a capital
    // or a small d, and get both flags; Alt and Total do not.
    const int depth[4] = {0, 1, 1, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(c[i].scale, 1.0);
        EXPECT_EQ(c[i].bias, 0.0);
        EXPECT_EQ(c[i].depth, depth[i]) << i;
        EXPECT_EQ(c[i].interpolator, depth[i]) << i;
    }
}

// --- T41

TEST(T41, RecordTable)
{
    CT41Mag t41;
    t41.SetChannelCount(3);
    // An accepted line starts with 0 and has both fields from 0 to 120000. The limits themselves
    // pass, while 120000.5 or -0.1 rejects the whole line. The third value is the second field
    // minus the first. An empty list means rejected, as ParseLine returns one unless ParseString
    // answers 1.
    const struct
    {
        const char* line;
        std::vector<double> values;
    } cases[] = {
        {" 0 48123.456 48125.001", {48123.456, 48125.001, 48125.001 - 48123.456}},
        {"0 120000 0", {120000, 0, -120000}},
        {"1 48123.456 48125.001", {}},
        {"0 120000.5 48000", {}},
        {"0 48000 -0.1", {}},
        {"0 48000", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseLine(t41, c.line, 3), c.values) << c.line;
    EXPECT_EQ(t41.ParseString("0 1 2", 0, nullptr, 5), -1);
    t41.SetChannelCount(2);
    EXPECT_EQ(ParseLine(t41, "0 1 2", 2), (std::vector<double>{1, 2}));
}

TEST(T41, RecordHoldsTheSensorsAndLoadAddsTheDifference)
{
    CT41Mag three;
    three.SetAlias("G");
    three.SetChannelCount(3);
    CT41Mag two;
    two.SetAlias("G");
    two.SetChannelCount(2);
    const auto bytes = Store(three);
    // The count is lowered from 3 to 2 in the file only; the device must still have its difference
    // channel after storing.
    EXPECT_EQ(three.GetChannelCount(), 3);
    EXPECT_EQ(bytes, Store(two)); // the file holds channel count 2
    CT41Mag loaded;
    Load(loaded, bytes);
    EXPECT_EQ(loaded.GetChannelCount(), 3);
    EXPECT_EQ(loaded.GetMaxHardwareChannels(), 3);
    EXPECT_EQ(loaded.HasGradient(), 1);

    CT41Mag single;
    single.SetChannelCount(1);
    CT41Mag loadedSingle;
    Load(loadedSingle, Store(single));
    EXPECT_EQ(loadedSingle.GetChannelCount(), 1);
    EXPECT_EQ(loadedSingle.HasGradient(), 0);
}

TEST(T41, SettingsSeeTwoSensors)
{
    CT41Mag t41;
    t41.SetChannelCount(3);
    int seen = -1;
    SetMagCfgDialog([&](CMag&, MagCfgValues& v) {
        seen = v.channelCount;
        return IDCANCEL;
    });
    EXPECT_EQ(t41.Configure(), 0);
    SetMagCfgDialog(nullptr);
    EXPECT_EQ(seen, 2);
    // Cancelling has to leave the third channel in place, although the dialog was shown only two.
    EXPECT_EQ(t41.GetChannelCount(), 3);
    EXPECT_EQ(t41.Configure(), 0); // no dialog: cancelled
}

// A T41 set up through its settings on a pty delivers samples with the difference.
TEST(T41, SettingsStartTheDeviceOnItsPort)
{
    MagOnPty<CT41Mag> setup(221, "G");
    CT41Mag* t41 = setup.device;
    SetMagCfgDialog([](CMag&, MagCfgValues& v) {
        v.alias = "GRAD";
        v.noiseLimit = 3.0;
        v.highLimit = 65000;
        return IDOK;
    });
    EXPECT_EQ(t41->Configure(), 1);
    SetMagCfgDialog(nullptr);
    EXPECT_EQ(t41->GetAlias(), "GRAD");
    EXPECT_EQ(t41->m_noiseLimit[0], 3.0);
    EXPECT_EQ(t41->m_highFieldLimit[0], 65000);
    EXPECT_EQ(t41->IsConfigured(), 1);
    EXPECT_EQ(t41->GetChannelCount(), 3);
    ASSERT_NE(t41->GetLink(), nullptr);
    // The survey run starts it again, now with the difference channel.
    EXPECT_EQ(t41->Start(), 1);

    // The client exists before the line is written, so it is there when the sample arrives. The
    // pty delivers in its own time, hence the polling.
    std::unique_ptr<CDeviceClient> client(t41->CreateDeviceClient(0));
    Ring r(3);
    setup.pty.Write(" 0 48123.456 48125.001\n");
    ASSERT_TRUE(WaitUntil([&] { return client->ProcessData(&r.ring) == 1; }));
    EXPECT_DOUBLE_EQ(r.Last().values[2], 48125.001 - 48123.456);
    client.reset();
    EXPECT_TRUE(setup.boxes.texts.empty());
}

// --- T27X

TEST(T27X, FixedWidthFields)
{
    CT27XMag t27;
    // Fields are ten digits wide and count in steps of 0.00001, so 0004812345 gives 48.12345 and
    // 0000050000 gives 0.5.
    const std::vector<double> full = {48.12345, 48.12399, 0.5, 1};
    EXPECT_EQ(ParseLine(t27, " 0004812345 0004812399 0000050000 0000100000", 4), full);
    // A short line leaves the missing channels at 0.
    EXPECT_EQ(ParseLine(t27, " 0004812345 0004812399", 4), (std::vector<double>{48.12345, 48.12399, 0, 0}));
    // An empty line is still a sample here, of four zeros, where the T41 rejects it.
    EXPECT_EQ(ParseLine(t27, "", 4), (std::vector<double>{0, 0, 0, 0}));
    // Binary records: fields a byte later and a byte wider apart.
    t27.m_binaryData = 1;
    // Text fields begin at bytes 1, 12, 23 and 34, binary ones at 2, 14, 26 and 38. The literal is
    // split after each hex escape, because the escape would otherwise take in the digits that
    // follow it.
    EXPECT_EQ(ParseLine(t27, "\x01\x02" "0004812345\xAA\x01" "0004812399\xAA\x01" "0000050000\xAA\x01" "0000100000",
                        4),
              full);
}

// The parser reads a field no further than the line's length, even where the
// buffer holds more bytes and no terminating zero.
TEST(T27X, FieldsEndAtTheLine)
{
    CT27XMag t27;
    const std::string buffer = " 0004812345 00048123999999999999";
    Ring r(4);
    ASSERT_EQ(t27.ParseString(buffer.data(), 0, &r.ring, 16), 1);
    EXPECT_DOUBLE_EQ(r.Last().values[0], 48.12345);
    EXPECT_DOUBLE_EQ(r.Last().values[1], 0.00004); // "0004": four bytes left in the line
    EXPECT_EQ(buffer, " 0004812345 00048123999999999999"); // the line is not written to
}

TEST(T27X, RecordAndBinaryTerminator)
{
    CT27XMag stored;
    stored.SetAlias("X");
    stored.m_noiseLimit[0] = 5;
    CT27XMag loaded;
    Load(loaded, Store(stored));
    EXPECT_EQ(loaded.m_noiseLimit[0], 5);
    EXPECT_EQ(loaded.GetMonitoredSensorCount(), 4);

    SetMagCfgDialog([](CMag&, MagCfgValues& v) {
        v.binary = 1;
        return IDCANCEL;
    });
    loaded.Configure();
    EXPECT_EQ(loaded.m_terminator, 10);
    loaded.m_binaryData = 1;
    loaded.Configure();
    // The terminator follows m_binaryData even though the dialog is cancelled again. 170 is 0xAA,
    // the byte that comes after a field in the binary line above.
    EXPECT_EQ(loaded.m_terminator, 170);
    SetMagCfgDialog(nullptr);
}

// The quality report: a condition begins once and ends once; the alarm window
// shows the failing lines and hides when all is well.
TEST(T27X, QualityReportBeginsAndEndsEachConditionOnce)
{
    TestSurveyContext context;
    OpenSurveyScope open;
    auto* t27 = new CT27XMag;
    open.survey->AddDevice(t27);
    t27->SetAlias("Q");
    ASSERT_EQ(t27->CreatePrinterTraces(), 1);
    t27->m_highFieldLimit[0] = 60000;
    t27->m_lowFieldLimit[0] = 40000;
    QualityCondition* q = t27->GetQualityConditions();

    const double high[4] = {50000, 61000, 50000, 62000};
    t27->CheckQuality(0, 4, high);
    // The second failing sample takes the state to 2 but must not add a second start mark.
    t27->CheckQuality(0, 4, high);
    EXPECT_EQ(q[0].text, "T high: 2 4 ");
    EXPECT_EQ(q[0].state, 2);
    EXPECT_EQ(q[1].state, 0);
    ASSERT_NE(t27->GetAlarmWindow(), nullptr);
    EXPECT_TRUE(t27->GetAlarmWindow()->IsVisible());
    std::string lines[3];
    t27->GetAlarmWindow()->GetLines(lines);
    EXPECT_EQ(lines[0], "T high: 2 4 ");
    EXPECT_EQ(lines[1], "");

    const double low[4] = {50000, 50000, 30000, 50000};
    t27->CheckQuality(0, 4, low);
    t27->GetAlarmWindow()->GetLines(lines);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "T low: 3 ");
    EXPECT_EQ(q[0].state, 2); // still raised until a clean sample

    const double fine[4] = {50000, 50000, 50000, 50000};
    t27->CheckQuality(0, 4, fine);
    t27->CheckQuality(0, 4, fine);
    EXPECT_EQ(q[0].state, 0);
    EXPECT_EQ(q[1].state, 0);
    EXPECT_FALSE(t27->GetAlarmWindow()->IsVisible());
    // A stop mark repeats the text its condition was raised with, even though the window's line
    // for the high values was already empty by then.
    const std::vector<std::string> marks = {"*** Start error condition: T high: 2 4 ",
                                            "*** Start error condition: T low: 3 ",
                                            "### Stop error condition: T high: 2 4 ",
                                            "### Stop error condition: T low: 3 "};
    EXPECT_EQ(open.survey->m_chartPrinter.GetEventMarks(), marks);
}

TEST(T27X, NoiseAboveItsLimitReportsTheChannel)
{
    CT27XMag t27;
    t27.m_noiseLimit[0] = 1.0;
    // Channel 2 swings 10 either side of 50000. The ninth sample completes the first difference,
    // 2560 in size, which the noise formula above turns into about 11.7, over the limit of 1. It
    // is the first failing sample, so the state is 1 and not yet 2.
    for (int k = 0; k < 9; ++k) {
        const double v[4] = {50000, 50000 + (k % 2 ? 10.0 : -10.0), 50000, 50000};
        t27.CheckQuality(0, 4, v);
    }
    EXPECT_EQ(t27.GetQualityConditions()[2].text, "8th high: 2 ");
    EXPECT_EQ(t27.GetQualityConditions()[2].state, 1);
}

// --- port dialog

namespace {

struct PortDefaultsContext : TestSurveyContext
{
    std::vector<std::string> stored;
    void GetKindPortDefaults(const std::string& kind, int& port, int& baud) const override
    {
        port = kind == "KT27X" ? 5 : 1;
        baud = kind == "KT27X" ? 9 : 6;
    }
    void SetKindPortDefaults(const std::string& kind, int, int) override { stored.push_back(kind); }
};

} // namespace

TEST(MagPort, NewModelStartsFromItsRememberedPortAndStoresTheChoice)
{
    PortDefaultsContext context;
    MessageRecorder boxes;
    CT27XMag t27;
    t27.m_portIndex = 2;
    t27.m_baudIndex = 6;
    int port = -1, baud = -1;
    OnNextDialog<CSerialCfg>([&](CSerialCfg& d) {
        port = d.m_portIndex;
        baud = d.m_baudIndex;
        d.accept();
    });
    EXPECT_EQ(t27.PortSettingDialog(), 1);
    EXPECT_EQ(port, 5);
    EXPECT_EQ(baud, 9);
    EXPECT_EQ(context.stored, std::vector<std::string>{"KT27X"});

    // Once configured, the device shows its own port 2 and not the remembered 5. Rejecting the
    // dialog stores nothing, so the list keeps its one entry.
    t27.SetConfigured(1);
    t27.m_portIndex = 2;
    OnNextDialog<CSerialCfg>([&](CSerialCfg& d) {
        port = d.m_portIndex;
        d.reject();
    });
    EXPECT_EQ(t27.PortSettingDialog(), 0);
    EXPECT_EQ(port, 2);
    EXPECT_EQ(context.stored.size(), 1u);
}
