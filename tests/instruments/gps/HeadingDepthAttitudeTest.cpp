// Gyro compass, echo sounder and attitude receiver sentences, their records
// and the survey heading the gyro supplies.
#include "GpsTestSupport.h"
#include "instruments/RecordTestSupport.h"
#include "RegExpTestSupport.h"
#include "devices/DialogTestSupport.h"

#include "devices/dialogs/SerialCfg.h"
#include "devices/dialogs/SerialDeviceCfg.h"

#include "instruments/gps/AVRDevice.h"
#include "instruments/gps/EchoSounder.h"
#include "instruments/gps/Gps.h"
#include "instruments/gps/Gyro.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "platform/ui/UiSeams.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>

#include <random>

namespace {

// Passes the string's own size as the length, so a case controls exactly how long a line the
// parser sees. The default time of 10 serves tests that do not look at the record's time.
template <class Device>
int Parse(Device& d, const std::string& line, CSampleRing& ring, double time = 10.0)
{
    return d.ParseString(line.c_str(), time, &ring, static_cast<int>(line.size()));
}

// The correction is added and the sum is not brought back into 0 to 360: 123.4 + 250 gives 373.4.
// The talker letters may vary (HE, GP), but a missing "$", another sentence type or a cut-off
// header gives 0.
TEST(Gyro, HeadingSentencesWithTheCorrectionUnwrapped)
{
    // Registers itself as the survey context when constructed and clears it when destroyed, so it
    // is declared before the devices that run under it.
    GpsTestContext context;
    struct Case
    {
        const char* line;
        double correction;
        int result;
        double heading;
    } cases[] = {
        {"$HEHDT,123.4,T", -1.5, 1, 121.9},
        {"$HEHDT,123.4,T", 250, 1, 373.4},
        {"$GPHDT,0.5,T*2B", 0, 1, 0.5},
        {"$HEROT,1.5,A", 0, 0, 0},
        {"HEHDT,123.4,T", 0, 0, 0},
        {"$HEHD", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // A new gyro for each case, so that the heading of 0 expected after a rejected line cannot
        // be a leftover from the line before.
        CGyro gyro;
        gyro.m_correction = c.correction;
        Ring r(1);
        EXPECT_EQ(Parse(gyro, c.line, r.ring), c.result) << c.line;
        EXPECT_NEAR(gyro.GetHeading(), c.heading, 1e-9) << c.line;
        // Last() is dereferenced only after a result of 1, when a record is expected in the ring.
        if (c.result == 1) {
            EXPECT_NEAR(r.Last()->values[0], c.heading, 1e-9) << c.line;
        }
    }
    CGyro gyro;
    // A null ring gives -1, which sets it apart from the 0 of a line that does not match.
    EXPECT_EQ(gyro.ParseString("$HEHDT,1,T", 0, nullptr, 10), -1);
    std::string name;
    EXPECT_EQ(gyro.GetChannelName(0, name), 1);
    EXPECT_EQ(name, "Compass, deg");
    EXPECT_EQ(gyro.GetChannelName(1, name), 0);
}

TEST(Gyro, APatternParsesOtherSentences)
{
    GpsTestContext context;
    CGyro gyro;
    // The header's 10 and 200 are the terminator and the maximum line length; the named group in
    // the expression picks out the value. The call returns the number of definitions loaded.
    ASSERT_EQ(LoadSentenceText(gyro.GetSentenceSet(), "1 user 10 200 ROT\nRate of turn\n\\$..ROT,(?<rate>[-\\d.]+)\nEND\n"),
              1);
    ASSERT_EQ(gyro.SelectSentence("ROT"), 0);
    // The correction applies to a pattern's value too: -2.5 + 1 gives -1.5, which goes both into
    // the record and into GetHeading(), negative as it is.
    gyro.m_correction = 1;
    Ring r(1);
    ASSERT_EQ(Parse(gyro, "$HEROT,-2.5,A", r.ring), 1);
    EXPECT_DOUBLE_EQ(r.Last()->values[0], -1.5);
    EXPECT_DOUBLE_EQ(gyro.GetHeading(), -1.5);
    std::string name;
    EXPECT_EQ(gyro.GetChannelName(0, name), 1);
    // The channel keeps the gyro's own name although the group is called "rate". The echo sounder
    // differs here and takes its names from the groups.
    EXPECT_EQ(name, "Compass, deg");
}

TEST(Gyro, AReplayedRepeatIsNotCorrectedTwice)
{
    GpsTestContext context;
    OpenSurvey open;
    // The repeat is tested with the open survey in playback, so OpenSurvey has to exist before
    // this flag can be set.
    open.survey->m_playback = 1;
    CGyro gyro;
    gyro.m_correction = 10;
    Ring r(1);
    // Both calls return 1 although only one record is kept. The value must stay at 100 + 10 = 110;
    // correcting the stored record again would make it 120.
    ASSERT_EQ(Parse(gyro, "$HEHDT,100,T", r.ring, 5000), 1);
    ASSERT_EQ(Parse(gyro, "$HEHDT,100,T", r.ring, 5000), 1); // the ring keeps one copy
    EXPECT_EQ(r.ring.GetCount(), 1);
    EXPECT_DOUBLE_EQ(r.Last()->values[0], 110);
    EXPECT_DOUBLE_EQ(gyro.GetHeading(), 110);
}

TEST(Gyro, ConfigureTakesCorrectionAliasAndAPatternsLimits)
{
    GpsTestContext context;
    // Answers every message box with OK, so none can hold up the test. The responder outlives this
    // scope and is therefore cleared at the end.
    SetMessageBoxResponder([](const std::string&, UINT) { return IDOK; });
    OpenSurvey open;
    // Port indexes count from zero, so ports 231 and 232 pair with the m_portIndex values 230 and
    // 231 set below.
    ComPty port(231), port2(232);
    auto* gyro = new CGyro;
    gyro->m_portIndex = 230;
    open.survey->AddDevice(gyro);
    ASSERT_EQ(LoadSentenceText(gyro->GetSentenceSet(), "1 nmea\nN\n(?<nmea_string>x)\nEND\n"
                                                       "2 user 10 300 ROT\nRate of turn\n"
                                                       "\\$..ROT,(?<rate>[-\\d.]+),[AV]\nEND\n"),
              2);
    // The handler has to be queued before Configure() opens the dialog. The one for the port
    // dialog is queued inside it, before accept(), because that dialog comes second.
    OnNextDialog<CSerialDeviceCfg>([](CSerialDeviceCfg& d) {
        ASSERT_EQ(d.List(IDC_CFG_PARSER)->count(), 2);
        EXPECT_EQ(d.List(IDC_CFG_PARSER)->itemText(1), "Rate of turn");
        d.Edit(IDC_CFG_ALIAS)->setText("GYRO");
        d.Edit(IDC_CFG_CORRECTION)->setText("-1.5");
        d.List(IDC_CFG_PARSER)->setCurrentIndex(1);
        OnNextDialog<CSerialCfg>([](CSerialCfg& p) { p.reject(); }); // a new device's port dialog follows
        d.accept();
    });
    // Cancelling the port dialog does not undo the accepted settings: the result is still 1 and
    // the values below are in place.
    EXPECT_EQ(gyro->Configure(), 1);
    EXPECT_EQ(gyro->GetAlias(), "GYRO");
    EXPECT_EQ(gyro->m_correction, -1.5);
    // Row 1 of the list is sentence 0: the index is one less than the row, and the "nmea"
    // definition loaded first is not counted.
    EXPECT_EQ(gyro->GetSelectedSentence(), 0);
    // The terminator and line length come from the chosen pattern's header, "10 300".
    EXPECT_EQ(gyro->m_terminator, 10);
    EXPECT_EQ(gyro->m_maxLineLength, 300);
    EXPECT_EQ(gyro->GetChannelCount(), 1);

    OnNextDialog<CSerialDeviceCfg>([](CSerialDeviceCfg& d) { d.reject(); });
    // Cancelling the settings dialog itself gives 0, and no port dialog is expected, so only one
    // handler is queued.
    EXPECT_EQ(gyro->Configure(), 0);

    // The echo sounder's "Not used" keeps its channel count.
    auto* sounder = new CEchoSounder;
    sounder->m_portIndex = 231;
    open.survey->AddDevice(sounder);
    OnNextDialog<CSerialDeviceCfg>([](CSerialDeviceCfg& d) {
        EXPECT_EQ(d.windowTitle(), "NMEA Echo Sounder settings");
        EXPECT_FALSE(d.List(IDC_CFG_PARSER)->isEnabled()); // no patterns
        d.Edit(IDC_CFG_ALIAS)->setText("DEPTH");
        OnNextDialog<CSerialCfg>([](CSerialCfg& p) { p.reject(); });
        d.accept();
    });
    EXPECT_EQ(sounder->Configure(), 1);
    EXPECT_EQ(sounder->GetAlias(), "DEPTH");
    EXPECT_EQ(sounder->GetChannelCount(), 3);
    // -1 means that no pattern is selected.
    EXPECT_EQ(sounder->GetSelectedSentence(), -1);
    SetMessageBoxResponder(nullptr);
}

TEST(Gyro, RecordsCountsAndTheSurveyHeading)
{
    GpsTestContext context;
    CGyro out;
    out.SetAlias("GYRO");
    out.m_correction = -2.25;
    const auto bytes = Store(out);
    CGyro in;
    ASSERT_EQ(Load(in, bytes), CArchiveException::none);
    EXPECT_EQ(in.m_correction, -2.25);
    EXPECT_EQ(in.GetAlias(), "GYRO");
    std::vector<std::uint8_t> v1 = {1, 0, 0, 0};
    // Builds a version 1 record: a four-byte version, low byte first, then the stored bytes from
    // offset 12. That skips the old version and the eight bytes of the correction, which version 1
    // lacks.
    v1.insert(v1.end(), bytes.begin() + 12, bytes.end());
    // Set to a nonzero value first, to show that loading a version 1 record resets the correction
    // to 0 and does not just leave it alone.
    in.m_correction = 5;
    ASSERT_EQ(Load(in, v1), CArchiveException::none);
    EXPECT_EQ(in.m_correction, 0);
    std::vector<std::uint8_t> v3 = bytes;
    v3[0] = 3;
    EXPECT_EQ(Load(in, v3), CArchiveException::badSchema);

    // The count is compared with its value just before, so the test does not depend on where it
    // started.
    const int before = GetGyroCount();
    OpenSurvey open;
    auto* gps = new CGps;
    gps->SetAlias("GPS");
    open.survey->AddDevice(gps);
    auto* gyro = new CGyro;
    gyro->SetAlias("GYRO");
    open.survey->AddDevice(gyro);
    EXPECT_EQ(GetGyroCount(), before + 1);
    Ring r(8);
    Parse(*gps, "$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K*48", r.ring);
    Parse(*gyro, "$HEHDT,300.5,T", r.ring);
    double g = 0, y = 0;
    // With both headings present the gyro's is returned, while the two outputs still report each
    // source separately: 54.7 from the VTG sentence and 300.5 from the gyro.
    EXPECT_DOUBLE_EQ(open.survey->GetGpsAndGyroHeading(&g, &y), 300.5);
    EXPECT_DOUBLE_EQ(g, 54.7);
    EXPECT_DOUBLE_EQ(y, 300.5);
}

TEST(EchoSounder, DepthSentences)
{
    GpsTestContext context;
    // Missing trailing values read as 0, but a sentence with no number at all is rejected. The
    // padded lines have an 11-character prefix and so total exactly 1023 characters, accepted, and
    // 1024, rejected.
    struct Case
    {
        std::string line;
        int result;
        double f, m, F;
    } cases[] = {
        {"$SDDBT,12.3,f,3.7,M,2.0,F", 1, 12.3, 3.7, 2.0},
        {"$SDDBS,12.3,f,3.7,M,2.0,F*3A\r", 1, 12.3, 3.7, 2.0}, // the checksum is not a number
        {"$SDDBK,12.3,f", 1, 12.3, 0, 0},
        {"$SDDBT,,f,,M,,F", 0, 0, 0, 0},
        {"$SDDPT,12.3,0.5", 0, 0, 0, 0},
        {"SDDBT,12.3,f,3.7,M,2.0,F", 0, 0, 0, 0},
        {"$SDDBT,1,f," + std::string(1023 - 11, ' '), 1, 1, 0, 0},
        {"$SDDBT,1,f," + std::string(1024 - 11, ' '), 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CEchoSounder sounder;
        Ring r(3);
        ASSERT_EQ(Parse(sounder, c.line, r.ring, 77), c.result) << c.line.size();
        if (c.result != 1)
            continue;
        EXPECT_DOUBLE_EQ(r.Last()->values[0], c.f);
        EXPECT_DOUBLE_EQ(r.Last()->values[1], c.m);
        EXPECT_DOUBLE_EQ(r.Last()->values[2], c.F);
        EXPECT_EQ(r.Last()->time, 77);
    }
    CEchoSounder sounder;
    EXPECT_EQ(sounder.ParseString("$SDDBT,1", 0, nullptr, 8), -1);
    std::string text;
    const char* names[] = {"Depth(f)", "Depth(m)", "Depth(F)"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(sounder.GetChannelName(i, text), 1);
        EXPECT_EQ(text, names[i]);
    }
    EXPECT_EQ(sounder.GetChannelName(3, text), 0);
    sounder.SetAlias("DEPTH");
    sounder.m_portIndex = 2;
    sounder.m_baudIndex = 6;
    sounder.GetShortDescription(text);
    // Port index 2 is shown as COM3, and baud index 6 as 9600.
    EXPECT_EQ(text, "Sounder, DEPTH, COM3,9600 Bd, 0 Windows");

    const auto bytes = Store(sounder);
    CEchoSounder in;
    EXPECT_EQ(Load(in, bytes), CArchiveException::none);
    EXPECT_EQ(in.GetAlias(), "DEPTH");
    auto v2 = bytes;
    // Only the version's low byte changes, so the refusal comes from the version alone.
    v2[0] = 2;
    EXPECT_EQ(Load(in, v2), CArchiveException::badSchema);
}

// The built-in parser rejects DPT, as the test above shows; with a pattern selected it is
// accepted. Values follow the order of the groups, and the ring is two values wide to match the
// two groups.
TEST(EchoSounder, APatternTakesOverParsingAndNames)
{
    GpsTestContext context;
    CEchoSounder sounder;
    ASSERT_EQ(LoadSentenceText(sounder.GetSentenceSet(), "1 user 10 200 DPT\nDepth\n\\$..DPT,(?<depth>[\\d.]+),(?<offset>[-\\d.]+)\nEND\n"), 1);
    ASSERT_EQ(sounder.SelectSentence("DPT"), 0);
    Ring r(2);
    ASSERT_EQ(Parse(sounder, "$SDDPT,12.5,-0.5", r.ring), 1);
    EXPECT_DOUBLE_EQ(r.Last()->values[0], 12.5);
    EXPECT_DOUBLE_EQ(r.Last()->values[1], -0.5);
    std::string name;
    ASSERT_EQ(sounder.GetChannelName(1, name), 1);
    EXPECT_EQ(name, "offset");
}

// A complete sentence with a matching checksum, from which cases below cut or alter pieces.
const std::string kAvr = "$PTNL,AVR,181059.6,+149.4582,Yaw,+0.0407,Tilt,,,60.191,3,2.5,6*0C";

TEST(AttitudeReceiver, AvrSentences)
{
    GpsTestContext context;
    // The six values are the two angles, then the last four fields; the time and the empty fields
    // are not stored. Text before "PTNL" is skipped, a missing checksum is accepted and the
    // unreadable "x" becomes 0. The last case has enough fields but is 33 + 991 = 1024 characters
    // long, too long to accept.
    struct Case
    {
        std::string line;
        int result;
        double values[6] = {};
    } cases[] = {
        {kAvr, 1, {149.4582, 0.0407, 60.191, 3, 2.5, 6}},
        {"junk" + kAvr.substr(1, 9) + "181059.6,-12,Yaw,x,Tilt,,,60.191,3,2.5,6", 1, {-12, 0, 60.191, 3, 2.5, 6}},
        {kAvr.substr(0, kAvr.size() - 2) + "0D", 0},
        {"$PTNL,AVR,181059.6,+149.4582,Yaw,+0.0407,Tilt,,,60.191,3,2.5", 0}, // ten fields
        {"$PTNL,AVX,181059.6,+149.4582,Yaw,+0.0407,Tilt,,,60.191,3,2.5,6", 0},
        {"$PTNL,AVR,1,2,3,4,5,6,7,8,9,10,11" + std::string(1024 - 33, ' '), 0},
    };
    for (const Case& c : cases) {
        CAVRDevice avr;
        Ring r(6);
        ASSERT_EQ(Parse(avr, c.line, r.ring, 99), c.result) << c.line;
        if (c.result != 1)
            continue;
        for (int i = 0; i < 6; ++i)
            EXPECT_DOUBLE_EQ(r.Last()->values[i], c.values[i]) << c.line << " " << i;
    }
    // The same line with the wrong checksum that was rejected above is now accepted, because the
    // parser follows the context's setting.
    context.settings.checkGpsChecksum = 0;
    CAVRDevice avr;
    Ring r(6);
    EXPECT_EQ(Parse(avr, kAvr.substr(0, kAvr.size() - 2) + "0D", r.ring), 1);
    // Ten characters do not make a whole sentence, which would give 0, so the -1 shows that the
    // null ring is noticed first.
    EXPECT_EQ(avr.ParseString(kAvr.c_str(), 0, nullptr, 10), -1);
    std::string name;
    ASSERT_EQ(avr.GetChannelName(5, name), 1);
    EXPECT_EQ(name, "SV");
    EXPECT_EQ(avr.GetChannelName(6, name), 0);

    avr.m_differential = 1;
    avr.m_minSatellites = 5;
    const auto bytes = Store(avr);
    CAVRDevice in;
    EXPECT_EQ(Load(in, bytes), CArchiveException::none);
    EXPECT_EQ(in.m_differential, 1);
    EXPECT_EQ(in.m_minSatellites, 5);
    auto v2 = bytes;
    v2[0] = 2;
    EXPECT_EQ(Load(in, v2), CArchiveException::badSchema);
}

// Results are ignored; the test only has to run to its end. The devices and rings live through all
// rounds, so each line also meets the state left by earlier ones.
TEST(SentenceDevices, FuzzedLinesNeverCrash)
{
    GpsTestContext context;
    CGyro gyro;
    CEchoSounder sounder;
    CAVRDevice avr;
    Ring r1(1), r3(3), r6(6);
    const std::string seeds[] = {"$HEHDT,123.4,T", "$SDDBT,12.3,f,3.7,M,2.0,F*3A", kAvr};
    // A fixed seed, so that a failing run can be repeated.
    std::mt19937 rng(103);
    for (int round = 0; round < 3000; ++round) {
        std::string s = seeds[round % 3];
        for (int e = 0, n = 1 + static_cast<int>(rng() % 6); e < n; ++e) {
            // The position may equal the size, so insertions can also append to the line.
            const std::size_t at = rng() % (s.size() + 1);
            switch (rng() % 3) {
            case 0: s.insert(at, 1, static_cast<char>(rng() % 256)); break;
            case 1: if (at < s.size()) s.erase(at, 1); break;
            // Runs of up to 599 separators or digits, which over several edits can push a line
            // past the 1024-character limit.
            default: s.insert(at, std::string(rng() % 600, ",9.*-"[rng() % 5])); break;
            }
        }
        // Each line goes to all three parsers, whichever seed it grew from. The size is passed
        // because an inserted character may be zero.
        gyro.ParseString(s.data(), 0, &r1.ring, static_cast<int>(s.size()));
        sounder.ParseString(s.data(), 0, &r3.ring, static_cast<int>(s.size()));
        avr.ParseString(s.data(), 0, &r6.ring, static_cast<int>(s.size()));
    }
}

} // namespace
