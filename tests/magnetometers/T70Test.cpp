// The T7x system: ASCII and packed records with their calibration, the
// record versions, the quality checks with their voice alarms, channel names
// and the channel description.
#include "MagTestSupport.h"

#include "devices/Alarm.h"
#include "devices/DeviceClient.h"
#include "display/RecordingVoiceSink.h"
#include "magnetometers/T70ChannelDefaults.h"
#include "magnetometers/AutoCalib.h"
#include "magnetometers/T41Mag.h"
#include "magnetometers/T70Mag.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <regex>
#include <thread>

namespace {

constexpr double kFeet = 3.280839895013123;

// A private program-wide default table for the duration of a test.
struct DefaultsScope
{
    T7xCalibrationEntry table[T7X_SENSORS * T7X_CHANNELS];
    DefaultsScope() { SetT70ChannelDefaults(table); }
    ~DefaultsScope() { SetT70ChannelDefaults(nullptr); }
};

// sensors with their first `channels` analog channels selected.
void Layout(CT70Mag& m, int sensors, int channels)
{
    m.EditTables([&](T70Tables& t) {
        for (int r = 0; r < T70_ROWS; ++r) {
            t.rows[r] = {};
            if (r >= sensors)
                continue;
            t.rows[r].enabled = 1;
            t.rows[r].channelCount = channels;
            for (int j = 0; j < channels; ++j)
                t.rows[r].selected[j] = 1;
        }
    });
}

// Excess-3 packed record: byte 0 as given, then each byte plus 0x33.
std::string Packed(char first, const std::vector<int>& bcdBytes)
{
    std::string s(1, first);
    for (int b : bcdBytes)
        s += static_cast<char>(b + 0x33);
    return s;
}

} // namespace

TEST(T70Ascii, CalibrationFeetAndGradient)
{
    DefaultsScope defaults;
    TestSurveyContext context;
    CT70Mag t70;
    Layout(t70, 2, 3);
    ASSERT_EQ(t70.GetChannelCount(), 9);
    ASSERT_EQ(t70.HasGradient(), 1);
    t70.EditTables([](T70Tables& t) {
        t.scale[1] = 2.0f; // sensor 1 depth
        t.bias[1] = 1.0f;
        t.depthAlt[1] = 1;
        t.layback[8 + 2] = 1; // sensor 2 altimeter: layback flag only
        t.scale[8 + 2] = 0.5f;
    });
    const std::string line = "50000 100 10 20 49000 200 30 40";
    EXPECT_EQ(ParseLine(t70, line, 9), (std::vector<double>{50000, 100, 21, 20, 49000, 200, 30, 20, 1000}));
    context.settings.surveyUnits = 1;
    const std::vector<double> feet = ParseLine(t70, line, 9);
    EXPECT_DOUBLE_EQ(feet[2], 21 * kFeet);
    EXPECT_DOUBLE_EQ(feet[7], 20 * kFeet);
    EXPECT_EQ(feet[1], 100);
    EXPECT_EQ(feet[8], 1000); // gradient of the raw fields

    t70.m_calibrationSuspended = 1;
    EXPECT_EQ(ParseLine(t70, line, 9)[2], 10);
    EXPECT_TRUE(ParseLine(t70, "no numbers", 9).empty());
    EXPECT_EQ(t70.ParseString("1", 0, nullptr, 1), -1);
    t70.SetDataFormat(2);
    Ring r(9);
    EXPECT_EQ(t70.ParseString(line.data(), 0, &r.ring, static_cast<int>(line.size())), -3);
    EXPECT_EQ(r.ring.GetCount(), 0);
}

TEST(T70Ascii, AngleCalibration)
{
    DefaultsScope defaults;
    CT70Mag t70;
    Layout(t70, 1, 1);
    t70.EditTables([](T70Tables& t) { t.angles[0 * 256 + 0] = {1, 1000.0, 0.0, 5.0}; });
    const struct
    {
        const char* line;
        double angle;
    } cases[] = {{"50000 1.2", 95}, {"50000 -3", -85}, {"50000 0.5", 35}, {"50000 0", 5}};
    for (const auto& c : cases)
        EXPECT_NEAR(ParseLine(t70, c.line, 2).at(1), c.angle, 1e-9) << c.line;
    t70.EditTables([](T70Tables& t) { t.angles[0].enabled = 0; });
    EXPECT_EQ(ParseLine(t70, "50000 1.2", 2).at(1), 1.2);
}

TEST(T70Packed, ShortForm)
{
    DefaultsScope defaults;
    CT70Mag t70;
    t70.SetDataFormat(1);
    Layout(t70, 2, 0);
    ASSERT_EQ(t70.GetChannelCount(), 3);
    const std::string record = Packed('#', {0x48, 0x12, 0x34, 0x00, 0x49, 0x00, 0x01, 0x00});
    ASSERT_EQ(record.size(), 9u);
    const std::vector<double> v = ParseLine(t70, record, 3);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_DOUBLE_EQ(v[0], 48.1234);
    EXPECT_DOUBLE_EQ(v[1], 49.0001);
    EXPECT_DOUBLE_EQ(v[2], 48.1234 - 49.0001);
}

TEST(T70Packed, LongFormWithAnalogChannels)
{
    DefaultsScope defaults;
    CT70Mag t70;
    t70.SetDataFormat(1);
    Layout(t70, 2, 2);
    t70.EditTables([](T70Tables& t) { t.scale[8 + 1] = 0.5f; });
    // Per sensor: 4 bytes field (/1000), 2 bytes per analog channel, 1 byte skipped.
    const std::string record = Packed('#', {0x48, 0x12, 0x34, 0x56, 0x01, 0x23, 0x45, 0x67, 0x99,
                                            0x49, 0x00, 0x00, 0x01, 0x00, 0x07, 0x00, 0x08, 0x99}) +
                               " \x01\x02";
    const std::vector<double> v = ParseLine(t70, record, 7);
    EXPECT_EQ(v, (std::vector<double>{48123.456, 123, 4567, 49000.001, 7, 4, 48123.456 - 49000.001}));

    // A record cut short leaves the missing values at 0 and keeps each
    // sensor's values in its own place.
    const std::string cut = Packed('#', {0x48, 0x12, 0x34, 0x56, 0x01, 0x23});
    EXPECT_EQ(ParseLine(t70, cut, 7), (std::vector<double>{48123.456, 123, 0, 0, 0, 0, 48123.456}));
}

// Counter rows 16 to 18 have no table entries: their channels stay raw, and
// nothing beyond the tables or the eight sensor limits is read.
TEST(T70Ascii, RowsBeyondTheTablesStayRaw)
{
    DefaultsScope defaults;
    CT70Mag t70;
    Layout(t70, T70_ROWS, 1);
    ASSERT_EQ(t70.GetChannelCount(), T70_ROWS * 2 + 1);
    t70.EditTables([](T70Tables& t) {
        for (int e = 0; e < T70_ENTRIES; ++e) {
            t.scale[e] = 2.0f;
            t.qcOff[e] = 0;
            t.qcMax[e] = 1.0f;
        }
    });
    std::string line;
    for (int s = 0; s < T70_ROWS; ++s)
        line += "50000 7 ";
    const std::vector<double> v = ParseLine(t70, line, T70_ROWS * 2 + 1);
    ASSERT_EQ(v.size(), static_cast<std::size_t>(T70_ROWS * 2 + 1));
    EXPECT_EQ(v[1], 14);  // sensor 1
    EXPECT_EQ(v[31], 14); // sensor 16
    EXPECT_EQ(v[33], 7);  // sensor 17
    EXPECT_EQ(v[37], 7);  // sensor 19
    t70.CheckQuality(0, static_cast<int>(v.size()), v.data());
    EXPECT_EQ(t70.GetQualityConditions()[0].state, 0);
}

TEST(T70Record, RoundTripAndProgramWideDefaults)
{
    DefaultsScope defaults;
    CT70Mag stored;
    stored.SetAlias("TV");
    stored.SetDataFormat(1);
    Layout(stored, 2, 3);
    stored.EditTables([](T70Tables& t) {
        t.rows[1].selected[2] = 0;
        t.rows[1].selected[5] = 1;
        t.scale[9] = 2.5f;
        t.bias[9] = -1.5f;
        t.layback[9] = 1;
        t.depthAlt[10] = 1;
        t.a3[3] = 0.25f;
        t.qcOff[4] = 0;
        t.qcMin[4] = -2;
        t.qcMax[4] = 3;
        t.angles[256 + 6] = {1, 2.0, 3.0, 4.0};
    });
    stored.m_noiseLimit[1] = 9;
    const auto bytes = Store(stored);
    EXPECT_EQ(defaults.table[9].fScale, 2.5f);
    EXPECT_EQ(defaults.table[9].nUseForLayback, 1);

    CT70Mag loaded;
    Load(loaded, bytes);
    const auto t = loaded.GetTables();
    EXPECT_EQ(loaded.GetDataFormat(), 1);
    EXPECT_EQ(loaded.GetChannelCount(), 9);
    EXPECT_EQ(loaded.GetMonitoredSensorCount(), 2);
    EXPECT_EQ(loaded.m_noiseLimit[1], 9);
    EXPECT_EQ(t->scale[9], 2.5f);
    EXPECT_EQ(t->bias[9], -1.5f);
    EXPECT_EQ(t->depthAlt[10], 1);
    EXPECT_EQ(t->a3[3], 0.25f);
    EXPECT_EQ(t->qcMin[4], -2);
    EXPECT_EQ(t->qcMax[4], 3);
    EXPECT_EQ(t->rows[1].selected[2], 0);
    EXPECT_EQ(t->rows[1].selected[5], 1);
    ASSERT_EQ(t->angles.count(256 + 6), 1u);
    EXPECT_EQ(t->angles.at(256 + 6).bias, 4.0);
    EXPECT_EQ(Store(loaded), bytes);
}

// Version 3: 36 table entries (sensors 0..5, channels 0..5); the rest keep
// their construction defaults. A damaged channel count is held to 0..8.
TEST(T70Record, VersionThreeAndDamagedCounts)
{
    DefaultsScope defaults;
    CT70Mag proto;
    CMemFile f;
    {
        CArchive ar(&f, CArchive::store);
        ar << 3;
        proto.CMag::Serialize(ar);
        ar << 0;
        for (int r = 0; r < T70_ROWS; ++r)
            ar << (r == 0 ? 1 : 0) << (r == 0 ? 50 : 0);
        for (int e = 0; e < 36; ++e)
            ar << 0 << 0.0f << 0.0f << 3.0f << 0.0f << 1 << 0.0f << 0.0f;
        ar << 25;
    }
    defaults.table[6].fScale = 7.0f; // sensor 0, channel 6: not in the file
    CT70Mag loaded;
    Load(loaded, f.Detach());
    const auto t = loaded.GetTables();
    EXPECT_EQ(loaded.GetCycleTime(), 25);
    EXPECT_EQ(t->scale[5], 3.0f);        // sensor 0, channel 5
    EXPECT_EQ(t->scale[6], 7.0f);        // default kept
    EXPECT_EQ(t->scale[5 * 8 + 5], 3.0f); // sensor 5, channel 5
    EXPECT_EQ(t->rows[0].channelCount, 8);
    EXPECT_EQ(t->rows[0].selected[7], 1);
    EXPECT_EQ(loaded.GetChannelCount(), 9);

    CMemFile bad;
    {
        CArchive ar(&bad, CArchive::store);
        ar << 8;
    }
    CT70Mag other;
    EXPECT_THROW(Load(other, bad.Detach()), CArchiveException);

    // a whole record of the newest version with its number one higher
    std::vector<std::uint8_t> whole = Store(proto);
    ASSERT_EQ(whole[0], CT70Mag::RECORD_VERSION);
    CT70Mag same;
    EXPECT_NO_THROW(Load(same, whole));
    whole[0] = CT70Mag::RECORD_VERSION + 1;
    CT70Mag newer;
    EXPECT_THROW(Load(newer, whole), CArchiveException);
}

TEST(T70Record, MutatedRecordsLoadOrFailCleanly)
{
    DefaultsScope defaults;
    CT70Mag proto;
    Layout(proto, 2, 3);
    proto.EditTables([](T70Tables& t) { t.angles[1] = {1, 1, 1, 1}; });
    const auto bytes = Store(proto);
    std::mt19937 rng(70);
    for (int round = 0; round < 300; ++round) {
        auto m = bytes;
        for (int k = 0; k < 3; ++k)
            m[rng() % m.size()] = static_cast<std::uint8_t>(rng());
        if (rng() % 4 == 0)
            m.resize(rng() % m.size());
        CT70Mag t;
        try {
            Load(t, m);
        } catch (const CArchiveException&) {
            continue;
        }
        EXPECT_LE(t.GetChannelCount(), T70_ROWS * 9 + 1);
        const std::string line = "50000 1 2 3 4 5 6 7 8 9";
        ParseLine(t, line, std::max(1, t.GetChannelCount()));
    }
}

TEST(T70, WizardSystem)
{
    DefaultsScope defaults;
    const float scales[4] = {1.5f, 2.5f, 3.5f, 4.5f};
    const float biases[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    CT70Mag t70(3, 6, 5, 0.5, "FISH", scales, biases, 1, 0);
    const auto t = t70.GetTables();
    EXPECT_EQ(t70.GetAlias(), "FISH");
    EXPECT_EQ(t70.IsConfigured(), 1);
    EXPECT_EQ(t70.GetCycleTime(), 50);
    EXPECT_EQ(t70.GetChannelCount(), 9);
    EXPECT_EQ(t70.GetMaxHardwareChannels(), 17);
    EXPECT_EQ(t->rows[1].channelCount, 3);
    EXPECT_EQ(t->rows[2].enabled, 0);
    EXPECT_EQ(t->scale[1], 1.5f);
    EXPECT_EQ(t->scale[2], 2.5f);
    EXPECT_EQ(t->scale[9], 3.5f);
    EXPECT_EQ(t->bias[10], 0.4f);
    EXPECT_EQ(t->layback[1], 1);
    EXPECT_EQ(t->layback[9], 0);
    EXPECT_EQ(t->depthAlt[10], 1);
    EXPECT_EQ(t->depthAlt[3], 0);

    CT70Mag one(3, 6, 0, 0.1, "ONE", scales, biases, 0, 0);
    EXPECT_EQ(one.GetChannelCount(), 2);
    EXPECT_EQ(one.HasGradient(), 0);
    EXPECT_EQ(one.GetMaxHardwareChannels(), 16);
}

// --- quality checks

namespace {

struct QualityFixture : ::testing::Test
{
    DefaultsScope defaults;
    CRecordingVoiceSink sink;
    CT70Mag t70;
    QualityFixture() { StartVoiceAlarms(); }

    std::string Check(std::vector<double> v, int line)
    {
        t70.CheckQuality(0, static_cast<int>(v.size()), v.data());
        const QualityCondition& q = t70.GetQualityConditions()[line];
        return q.state == 1 || q.state == 2 ? q.text : std::string("-");
    }
    void QcOn(int entry, float min, float max)
    {
        t70.EditTables([=](T70Tables& t) {
            t.qcOff[entry] = 0;
            t.qcMin[entry] = min;
            t.qcMax[entry] = max;
        });
    }
    bool Voice(int kind) { return GetVoiceAlarmStamp(kind) > 0; }
};

} // namespace

TEST_F(QualityFixture, FieldLimits)
{
    Layout(t70, 2, 3);
    EXPECT_EQ(Check({700001, 500, 0, 0, 50000, 500, 0, 0, 0}, 0), "Sensors above limit: 1 ");
    EXPECT_TRUE(Voice(VOICE_MAG_RANGE));
    EXPECT_EQ(Check({700001, 500, 0, 0, -5, 500, 0, 0, 0}, 0), "Sensors above limit: 1 Sensors below limit: 2 ");
    EXPECT_EQ(Check({50000, 500, 0, 0, 50000, 500, 0, 0, 0}, 0), "-");
    EXPECT_FALSE(Voice(VOICE_MAG_RANGE));
}

TEST_F(QualityFixture, SignalDepthAltitudeAndAnalog)
{
    Layout(t70, 2, 3);
    EXPECT_EQ(Check({50000, 300, 0, 0, 50000, 500, 0, 0, 0}, 1), "Signal low: 1 ");
    EXPECT_TRUE(Voice(VOICE_MAG_SIGNAL));

    QcOn(1, 0, 100);  // sensor 1 depth
    QcOn(10, 5, 1000); // sensor 2 altimeter
    EXPECT_EQ(Check({50000, 300, 150, 0, 50000, 500, 0, 50, 0}, 1), "Mag Depth out of limits!");
    EXPECT_TRUE(Voice(VOICE_MAG_DEPTH));
    EXPECT_TRUE(Voice(VOICE_MAG_SIGNAL));
    EXPECT_EQ(Check({50000, 500, 150, 0, 50000, 500, 0, 2, 0}, 1), "Mag Altitude too low!!!");
    EXPECT_TRUE(Voice(VOICE_MAG_ALTITUDE));
    EXPECT_FALSE(Voice(VOICE_MAG_SIGNAL));

    // An altimeter above its range alone raises nothing.
    EXPECT_EQ(Check({50000, 500, 50, 0, 50000, 500, 0, 2000, 0}, 1), "-");
    EXPECT_FALSE(Voice(VOICE_MAG_DEPTH));
    EXPECT_FALSE(Voice(VOICE_MAG_ALTITUDE));
}

TEST_F(QualityFixture, AnalogPositionsBeyondTheAltimeter)
{
    Layout(t70, 1, 4);
    QcOn(3, 0, 10);
    EXPECT_EQ(Check({50000, 500, 0, 0, 20}, 1), "Analog QC: [mag1 chan4] ");
    EXPECT_TRUE(Voice(VOICE_MAG_ANALOG));
    EXPECT_EQ(Check({50000, 300, 0, 0, 20}, 1), "Signal low: 1 Analog QC: [mag1 chan4] ");
    // A channel whose QC is off is never range-tested.
    t70.EditTables([](T70Tables& t) { t.qcOff[3] = 1; });
    EXPECT_EQ(Check({50000, 500, 0, 0, 1e9}, 1), "-");
    EXPECT_FALSE(Voice(VOICE_MAG_ANALOG));
}

// The gradient closes the sample and is not range-tested as an analog channel.
TEST_F(QualityFixture, GradientIsNoAnalogChannel)
{
    Layout(t70, 2, 1);
    QcOn(2, 0, 10); // sensor 1's position 2: the place the gradient would take
    EXPECT_EQ(Check({50000, 500, 30000, 500, 20000}, 1), "-");
}

TEST_F(QualityFixture, NoiseFromTheNinthSample)
{
    Layout(t70, 1, 0);
    t70.m_noiseLimit[0] = 0.5;
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(Check({50000.0 + (k % 2 ? 10 : -10)}, 2), "-") << k;
    EXPECT_EQ(Check({50000.0 - 10}, 2), "8th diffrence RMS below limit for sensors: 1 ");
    EXPECT_TRUE(Voice(VOICE_MAG_NOISE));
}

// Counter row 1 off, rows 2 and 4 on: each sensor is judged by its own row's
// limits, QC ranges and channel count, and named by its row's number.
TEST_F(QualityFixture, RowsSwitchedOffLeaveEachSensorItsOwnRow)
{
    t70.EditTables([](T70Tables& t) {
        for (T70CounterRow& r : t.rows)
            r = {};
        for (int r : {1, 3}) {
            t.rows[r].enabled = 1;
            t.rows[r].channelCount = r == 1 ? 2 : 0;
            t.rows[r].selected[0] = t.rows[r].selected[1] = r == 1;
        }
    });
    ASSERT_EQ(t70.GetChannelCount(), 5); // mag, signal, depth | mag | grad
    t70.m_lowFieldLimit[0] = 60000;
    t70.m_highFieldLimit[0] = 700000;
    t70.m_signalLowLimit[0] = 1000;
    t70.m_lowFieldLimit[1] = 40000;
    t70.m_highFieldLimit[1] = 60000;
    t70.m_signalLowLimit[1] = 400;
    t70.m_lowFieldLimit[3] = 45000;
    t70.m_highFieldLimit[3] = 55000;
    QcOn(1, 0, 1000); // row 1's depth: would pass the 150 below
    QcOn(8 + 1, 0, 100);
    const struct
    {
        std::vector<double> v;
        int line;
        const char* text;
    } cases[] = {
        {{50000, 500, 50, 50000, 0}, 0, "-"},
        {{50000, 500, 50, 50000, 0}, 1, "-"},
        {{20000, 500, 50, 50000, 0}, 0, "Sensors below limit: 2 "},
        {{65000, 500, 50, 44000, 0}, 0, "Sensors above limit: 2 Sensors below limit: 4 "},
        {{50000, 300, 50, 50000, 0}, 1, "Signal low: 2 "},
        {{50000, 500, 150, 50000, 0}, 1, "Mag Depth out of limits!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Check(c.v, c.line), c.text) << c.v[0] << " " << c.v[1] << " " << c.v[2] << " " << c.v[3];

    // The noise limit is the row's too, and the sensor is named by it.
    t70.m_noiseLimit[0] = 1e9;
    t70.m_noiseLimit[1] = 1e9;
    t70.m_noiseLimit[3] = 0.5;
    std::string last;
    for (int k = 0; k < 9; ++k)
        last = Check({50000, 500, 50, 50000.0 + (k % 2 ? 10 : -10), 0}, 2);
    EXPECT_EQ(last, "8th diffrence RMS below limit for sensors: 4 ");
}

// With a row switched off before them, sensors' channels are calibrated,
// named and fed to the automatic calibration by their own rows' tables.
TEST(T70Ascii, RowsAfterOneSwitchedOffKeepTheirOwnTables)
{
    DefaultsScope defaults;
    TestSurveyContext context;
    CT70Mag t70;
    t70.EditTables([](T70Tables& t) {
        for (T70CounterRow& r : t.rows)
            r = {};
        t.rows[1].enabled = t.rows[2].enabled = 1;
        t.rows[1].channelCount = 4;
        for (int j : {0, 1, 2, 5})
            t.rows[1].selected[j] = 1;
        t.scale[0 * 8 + 1] = 10.0f; // row 1's depth
        t.scale[1 * 8 + 1] = 2.0f;  // row 2's depth
    });
    ASSERT_EQ(t70.GetChannelCount(), 7);
    EXPECT_EQ(ParseLine(t70, "50000 500 7 9 3 49000", 7), (std::vector<double>{50000, 500, 14, 9, 3, 49000, 1000}));
    std::string name;
    ASSERT_EQ(t70.GetChannelName(4, name), 1);
    EXPECT_EQ(name, "Heater1");

    CCalibAverage average;
    t70.m_autoCalibSensor = 1; // the dialog's row 2
    t70.m_autoCalibChannel = 1;
    t70.SetAutoCalibFeed(&average);
    std::vector<double> v = {50000, 500, 7, 9, 3, 49000, 1000};
    t70.CheckQuality(0, 7, v.data());
    t70.SetAutoCalibFeed(nullptr);
    double last = 0, mean = 0;
    int n = 0;
    ASSERT_TRUE(average.Read(last, mean, n));
    EXPECT_EQ(last, 7);

    t70.SetDataFormat(1);
    // long form, per sensor: field, its analog channels, a skipped byte
    const std::string packed = Packed('#', {0x50, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x07, 0x00, 0x09, 0x00, 0x03,
                                            0x99, 0x49, 0x00, 0x00, 0x00, 0x99});
    EXPECT_EQ(ParseLine(t70, packed, 7).at(2), 14);
}

// --- channel names and description

TEST(T70Names, OneAndTwoSensors)
{
    DefaultsScope defaults;
    CT70Mag t70;
    auto names = [&] {
        std::vector<std::string> out;
        std::string n;
        for (int i = 0; t70.GetChannelName(i, n); ++i)
            out.push_back(n);
        return out;
    };
    Layout(t70, 1, 3);
    EXPECT_EQ(names(), (std::vector<std::string>{"mag", "signal", "depth", "alt"}));
    Layout(t70, 2, 3);
    EXPECT_EQ(names(), (std::vector<std::string>{"mag1", "signal1", "depth1", "alt1", "mag2", "signal2", "depth2",
                                                 "alt2", "grad"}));
    // Auxiliary channels are named by their selected position.
    Layout(t70, 1, 5);
    t70.EditTables([](T70Tables& t) {
        t.rows[0].selected[3] = 0;
        t.rows[0].selected[5] = 1;
    });
    EXPECT_EQ(names(), (std::vector<std::string>{"mag", "signal", "depth", "alt", "RF Effort", "Heater"}));
    std::string n;
    EXPECT_EQ(t70.GetChannelName(-1, n), 0);
}

TEST(T70Names, ChannelDescription)
{
    DefaultsScope defaults;
    TestSurveyContext context;
    LoggedSurveyScope open;
    open.survey->m_serviceLogEnabled = true;
    auto* t70 = new CT70Mag;
    open.survey->AddDevice(t70);
    t70->SetAlias("TV");
    Layout(*t70, 1, 2);
    t70->EditTables([](T70Tables& t) {
        t.angles[0] = {1, 3.0, 4.0, 0.0};
        t.scale[1] = 2.5f;
        t.bias[1] = 0.5f;
        t.layback[1] = 1;
    });
    const std::size_t before = open.LogLines().size();
    t70->WriteChannelDescription();
    const std::vector<std::string> expected = {
        "Device,Alias,BrelvonName,VarnokName,Scale,Bias,Interpolator,Pitch/Roll,Date,Time",
        "T72,TV,K-T70_1,mag1,,,",
        "T72,TV,K-T70_2,\"Signal1\",3.000000,4.000000,No,Yes",
        "T72,TV,K-T70_3,\"Depth1\",2.500000,0.500000,Yes,No",
        ""};
    // Every line but the closing empty one carries the date and time columns.
    const std::vector<std::string> lines = open.LogLines();
    std::vector<std::string> got(lines.begin() + static_cast<long>(before), lines.end());
    const std::regex stamp(",[0-9]{2}/[0-9]{2}/[0-9]{2},[0-9]{2}:[0-9]{2}:[0-9]{2}$");
    for (std::string& l : got)
        if (!l.empty()) {
            EXPECT_TRUE(std::regex_search(l, stamp)) << l;
            l = std::regex_replace(l, stamp, "");
        }
    EXPECT_EQ(got, expected);

    // Row 1 off, row 2 on: its one sensor is described with row 2's channels
    // and calibration.
    t70->EditTables([](T70Tables& t) {
        std::swap(t.rows[0], t.rows[1]);
        t.scale[8 + 1] = 1.5f;
    });
    const std::size_t again = open.LogLines().size();
    t70->WriteChannelDescription();
    const std::vector<std::string> second = open.LogLines();
    ASSERT_GE(second.size(), again + 4);
    EXPECT_EQ(std::regex_replace(second[again + 3], stamp, ""), "T72,TV,K-T70_3,\"Depth1\",1.500000,0.000000,No,No");
}

// --- end to end and threads

// A packed T7x system on a pty: records end with '*', the device calibrates them.
TEST(T70, PackedRecordsFromAPort)
{
    DefaultsScope defaults;
    MagOnPty<CT70Mag> setup(222, "TV");
    CT70Mag* t70 = setup.device;
    t70->SetDataFormat(1);
    Layout(*t70, 1, 1);
    t70->EditTables([](T70Tables& t) { t.scale[0] = 0.5f; });
    ASSERT_EQ(t70->Start(), 1);
    EXPECT_EQ(t70->m_terminator, '*');
    std::unique_ptr<CDeviceClient> client(t70->CreateDeviceClient(0));
    Ring r(2);
    // The terminator is the record's last byte: the byte after the analog block.
    setup.pty.Write(Packed('#', {0x48, 0x12, 0x34, 0x56, 0x01, 0x00}) + "*");
    ASSERT_TRUE(WaitUntil([&] { return client->ProcessData(&r.ring) == 1; }));
    EXPECT_EQ(r.Last().values[0], 48123.456);
    EXPECT_EQ(r.Last().values[1], 50);
    client.reset();
    EXPECT_TRUE(setup.boxes.texts.empty());
}

// The settings publish whole tables while the processing thread parses: every
// record sees one table or the other, never a mix.
TEST(T70, TablesChangeWholeWhileParsing)
{
    DefaultsScope defaults;
    CT70Mag t70;
    Layout(t70, 1, 2);
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::thread parser([&] {
        Ring r(3);
        const std::string line = "50000 10 10";
        while (!stop) {
            t70.ParseString(line.data(), 0, &r.ring, static_cast<int>(line.size()));
            const SampleRecord& s = r.Last();
            if (s.values[1] != s.values[2])
                ++mixed;
        }
    });
    for (int k = 1; k < 300; ++k)
        t70.EditTables([k](T70Tables& t) {
            t.scale[0] = static_cast<float>(k);
            t.scale[1] = static_cast<float>(k);
        });
    stop = true;
    parser.join();
    EXPECT_EQ(mixed.load(), 0);
}

// Instrument lines of any bytes and length: every parser stays inside the
// line and the sample, and the checks take whatever the parsers produce.
TEST(MagParsers, SurviveRandomLines)
{
    DefaultsScope defaults;
    CT41Mag t41;
    t41.SetChannelCount(3);
    CT27XMag t27;
    CT70Mag ascii;
    Layout(ascii, 3, 4);
    CT70Mag packed;
    packed.SetDataFormat(1);
    Layout(packed, 2, 3);
    std::mt19937 rng(27);
    const char alphabet[] = "0123456789 .-+eE*\x20\xAA\x33\x7B\n";
    for (int round = 0; round < 2000; ++round) {
        std::string line(rng() % 80, ' ');
        for (char& c : line)
            c = rng() % 3 ? alphabet[rng() % (sizeof alphabet - 1)] : static_cast<char>(rng());
        t27.m_binaryData = static_cast<int>(rng() % 2);
        for (CDevice* d : std::initializer_list<CDevice*>{&t41, &t27, &ascii, &packed}) {
            const int n = d->GetChannelCount();
            Ring r(n);
            if (d->ParseString(line.data(), 0, &r.ring, static_cast<int>(line.size())) == 1) {
                const SampleRecord& s = r.Last();
                d->CheckQuality(0, s.count, s.values);
            }
        }
    }
}
