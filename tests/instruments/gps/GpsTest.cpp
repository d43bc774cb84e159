// The GPS device: built-in NMEA parsing, sentence patterns read by field name,
// quality alarms, the last fix, records, the settings dialog and a receiver
// on a pseudo-terminal.
#include "GpsTestSupport.h"
#include "instruments/RecordTestSupport.h"
#include "RegExpTestSupport.h"
#include "devices/DeviceTestSupport.h"
#include "devices/DialogTestSupport.h"

#include "devices/Alarm.h"
#include "devices/links/CommDrvService.h"
#include "devices/links/ComPort.h"
#include "devices/DeviceClient.h"
#include "display/RecordingVoiceSink.h"
#include "display/VoiceAlarm.h"
#include "instruments/gps/Gps.h"
#include "instruments/dialogs/GpsCfg.h"
#include "instruments/gps/GpsSentence.h"
#include "instruments/gps/RunningMedianFilter.h"
#include "map/MapWnd.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

namespace {

// Drives a CGps with sentences and checks the three things a line can change: the eight-value
// sample in the ring, the last fix and the course with speed. Lines go through the built-in NMEA
// parser or a chosen named-field pattern, first directly, then from several threads and over a
// pseudo-terminal. Further tests cover what builds on those values: quality alarms, the survey's
// position and heading, stored records, descriptions and the settings dialog. A GpsTestContext is
// created before the device, because a new CGps takes its checksum setting from the program
// settings.
const std::string kGga = Nmea("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
const std::string kVtg = "$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K*48";

// Passes the line's own size, so a trailing CR or tab reaches the parser, and hands back its
// result: 1 for a sample, 0 for a line that gives none, -1 for a missing ring or a line the chosen
// pattern does not match.
int Parse(CGps& gps, const std::string& line, CSampleRing& ring, double time = 1000.0)
{
    return gps.ParseString(line.c_str(), time, &ring, static_cast<int>(line.size()));
}

TEST(GpsNmea, BuiltInSentences)
{
    GpsTestContext context;
    struct Case
    {
        std::string line;
        int verify;
        int result;
        // These stay at 0 for refused lines, whose values are not compared. The utc column holds
        // the digits as sent, hhmmss, not seconds.
        double lon = 0, lat = 0, qc = 0, nsv = 0, height = 0, utc = 0;
    } cases[] = {
        {kGga, 1, 1, 11.516666667, 48.1173, 1, 8, 545.4, 123519},
        {kGga + "\r", 1, 1, 11.516666667, 48.1173, 1, 8, 545.4, 123519},
        // Other talkers; S and W; a negative height.
        {Nmea("GNGGA,123519.00,4807.038,S,01131.000,W,2,12,0.9,545.4,M,46.9,M,,"), 1, 1, -11.516666667, -48.1173, 2,
         12, 545.4, 123519},
        {Nmea("INGGA,010203,5000.000,n,00030.000,w,4,05,1.0,-12.5,M,,M,,"), 1, 1, -0.5, 50, 4, 5, -12.5, 10203},
        {Nmea("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"), 1, 0},
        {Nmea("GPGGA,123519,,N,01131.000,E,0,00,,,M,,M,,"), 1, 0},  // no fix yet
        {Nmea("GPGGA,123519,4807.038,N,,E,0,00,,,M,,M,,"), 1, 0},
        {Nmea("GPGGA,123519,4807.038,N,01131.000,E,1,08"), 1, 0},   // ends at the satellites
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", 1, 1, 11.516666667, 48.1173, 1, 8, 545.4,
         123519}, // no '*': not tested
        // Lower-case checksum digits, a tab, a wrong checksum: dropped while verifying.
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*4a", 1, 0},
        {Nmea("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") + "\t", 1, 0},
        {kGga.substr(0, kGga.size() - 2) + "00", 1, 0},
        {kGga.substr(0, kGga.size() - 2) + "00", 0, 1, 11.516666667,
         48.1173, 1, 8, 545.4, 123519},
        // Garbage before the '$': parsed, but the checksum counts from the line's second character.
        {"xy" + kGga, 0, 1, 11.516666667, 48.1173, 1, 8, 545.4, 123519},
        {"xy" + kGga, 1, 0},
        {"x" + Nmea("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,").substr(1), 1, 1, 11.516666667,
         48.1173, 1, 8, 545.4, 123519},
        // GGK: never checksum-tested, date skipped, a height with letters in front reads 0.
        {"$PTNL,GGK,102939.00,051910,5000.97323841,N,00827.62010742,E,5,09,1.9,EHT150.790,M*00", 1, 1,
         8.460335124, 50.016220640, 5, 9, 0, 102939},
        {"$ptnl,ggk,102939.00,051910,5000.5,N,00827.5,E,3,07,1.9,150.25,M", 1, 1, 8.458333333, 50.008333333, 3, 7,
         150.25, 102939},
        {"$PTNL,AVR,102939.00,051910", 1, 0},
        // Bounds: a sentence word or field of 31 characters, no comma at all.
        {"$" + std::string(31, 'G') + "GGA,1,4807.0,N,01131.0,E,1,08,0.9,1", 0, 0},
        {"$GPGGA,123519," + std::string(31, '4') + ",N,01131.000,E,1,08,0.9,545.4", 0, 0},
        {"$GPGGA", 0, 0},
        {"GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4", 0, 0}, // no '$'
    };
    for (const Case& c : cases) {
        // A new receiver for each case, so no fix or course carries over and the speed and heading
        // checks below can expect the values of a GPS that has seen no VTG.
        CGps gps;
        gps.m_verifyChecksum = c.verify;
        Ring r(CGps::CHANNELS);
        ASSERT_EQ(Parse(gps, c.line, r.ring, 5000), c.result) << c.line;
        if (c.result != 1)
            continue;
        const SampleRecord* s = r.Last();
        ASSERT_NE(s, nullptr);
        // The expected degrees are written to nine decimals, hence the tolerance: 01131.000 is 11
        // + 31 / 60 = 11.516666667 and 4807.038 is 48 + 7.038 / 60 = 48.1173.
        EXPECT_NEAR(s->values[0], c.lon, 1e-8) << c.line;
        EXPECT_NEAR(s->values[1], c.lat, 1e-8) << c.line;
        EXPECT_EQ(s->values[2], c.qc) << c.line;
        EXPECT_EQ(s->values[3], c.nsv) << c.line;
        EXPECT_DOUBLE_EQ(s->values[4], c.height) << c.line;
        EXPECT_DOUBLE_EQ(s->values[5], c.utc) << c.line;
        EXPECT_EQ(s->values[6], 0) << c.line;    // no VTG yet
        EXPECT_EQ(s->values[7], 9999) << c.line; // no VTG yet
        EXPECT_EQ(s->time, 5000);
        // The start value -1 is no time of day, so a utc left unwritten would show.
        double lon = 0, lat = 0, time = 0, utc = -1;
        ASSERT_EQ(gps.GetLastFix(&lon, &lat, &time, &utc), 1);
        EXPECT_EQ(lon, s->values[0]);
        EXPECT_EQ(lat, s->values[1]);
        EXPECT_EQ(time, 5000);
        // The sample keeps the time as 123519 while the fix holds seconds of the day: 12 x 3600 +
        // 35 x 60 + 19 = 45319.
        EXPECT_NEAR(utc, NmeaTimeToSeconds(c.utc), 1e-9);
    }
}

// Receivers' GGA sentences read by gpsd's own decoder: both must find the same
// position and height, and both must drop the same corrupted sentences.
TEST(GpsNmea, PositionsAgreeWithGpsd)
{
    // The comparison needs an outside program; where it is not found the test is skipped rather
    // than failed.
    const QString tool = QStandardPaths::findExecutable("gpsdecode");
    if (tool.isEmpty())
        GTEST_SKIP() << "gpsdecode (gpsd-clients) is not installed";
    GpsTestContext context;
    const std::string sentences[] = {
        Nmea("GNGGA,092725.00,4717.11399,N,00833.91590,E,1,08,1.01,499.6,M,48.0,M,,"),
        Nmea("GPGGA,092726.00,3351.5120,S,15112.3340,W,2,11,0.8,-12.3,M,22.0,M,,"),
        Nmea("GPGGA,092726.50,3351.5120,S,15112.3340,W,2,11,0.8,-12.3,M,22.0,M,,", true),
        Nmea("INGGA,092727.00,0001.0000,N,00002.0000,W,4,07,0.8,3.5,M,0.0,M,,"),
        Nmea("GPGGA,092728.00,8959.9999,N,17959.9999,E,5,12,0.6,8848.86,M,-30.1,M,1.2,0031"),
    };
    // gpsd reports a fix when the next one begins: a first sentence to start.
    std::string input = Nmea("GPGGA,092724.00,0000.0000,N,00000.0000,E,1,04,9.9,0.0,M,0.0,M,,") + "\r\n";
    std::vector<const SampleRecord*> ours;
    // The vector above keeps pointers into this ring, so its 16 places must outnumber the samples;
    // with four accepted sentences none is overwritten before the comparison.
    Ring ring(CGps::CHANNELS, 16);
    CGps gps;
    for (const std::string& s : sentences) {
        input += s + "\r\n";
        if (Parse(gps, s, ring.ring) == 1)
            ours.push_back(ring.Last());
    }
    QProcess decoder;
    decoder.start(tool, {"-d"});
    ASSERT_TRUE(decoder.waitForStarted(5000));
    decoder.write(input.data(), static_cast<qint64>(input.size()));
    // End of input is what lets the decoder finish; with the channel left open it would wait for
    // more and the test would run into the timeout below.
    decoder.closeWriteChannel();
    ASSERT_TRUE(decoder.waitForFinished(10000));
    std::vector<QJsonObject> theirs;
    // The decoder prints one JSON object per line. Only TPV reports carry a position, and the
    // empty piece after the last newline parses to an object without a class, so it drops out too.
    for (const QByteArray& line : decoder.readAllStandardOutput().split('\n'))
        if (const QJsonObject o = QJsonDocument::fromJson(line).object(); o["class"] == "TPV")
            theirs.push_back(o);
    ASSERT_EQ(ours.size(), 4u); // the corrupted one is dropped
    // Both lists are matched by index below, so their lengths have to agree first.
    ASSERT_EQ(theirs.size(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        EXPECT_NEAR(ours[i]->values[1], theirs[i]["lat"].toDouble(), 1e-8) << i;
        EXPECT_NEAR(ours[i]->values[0], theirs[i]["lon"].toDouble(), 1e-8) << i;
        // The height of a GGA sentence is above mean sea level, so it is set against altMSL and
        // not against a height above the ellipsoid.
        EXPECT_NEAR(ours[i]->values[4], theirs[i]["altMSL"].toDouble(), 1e-6) << i;
    }
}

TEST(GpsNmea, TheProgramSettingSwitchesTheChecksumTestOff)
{
    GpsTestContext context;
    // Changed before the device is built, since the constructor is what copies the setting.
    context.settings.checkGpsChecksum = 0;
    CGps gps;
    EXPECT_EQ(gps.m_verifyChecksum, 0); // a new GPS takes the setting
    // With the device's own flag on again, the wrong checksum still passes: the test needs both
    // the flag and the program setting.
    gps.m_verifyChecksum = 1;
    Ring r(CGps::CHANNELS);
    EXPECT_EQ(Parse(gps, kGga.substr(0, kGga.size() - 2) + "00", r.ring), 1);
}

// A VTG sentence changes the receiver's state but returns 0 and adds nothing to the ring; its
// course and speed reach a sample only with the next position.
TEST(GpsNmea, VtgSetsCourseAndSpeedWithoutASample)
{
    GpsTestContext context;
    CGps gps;
    // 9999 stands for no course yet, a value outside the 0 to 360 degrees of a real one.
    EXPECT_EQ(gps.GetHeading(), 9999);
    Ring r(CGps::CHANNELS);
    EXPECT_EQ(Parse(gps, kVtg, r.ring), 0);
    EXPECT_EQ(r.ring.GetCount(), 0);
    EXPECT_DOUBLE_EQ(gps.GetHeading(), 54.7);
    // The speed is the knots field, 005.5 before N, not the 010.2 before K.
    EXPECT_DOUBLE_EQ(gps.GetSpeed(), 5.5);
    EXPECT_EQ(Parse(gps, "$GPVTG,100.25,T,034.4,M,001.5,N,010.2,K*00", r.ring), 0); // never checksum-tested
    EXPECT_DOUBLE_EQ(gps.GetHeading(), 100.25);
    EXPECT_EQ(Parse(gps, "GPVTG,054.7,T,034.4,M,005.5,N,010.2,K", r.ring), 0); // no '$': not VTG
    EXPECT_DOUBLE_EQ(gps.GetHeading(), 100.25);
    EXPECT_EQ(Parse(gps, "$GPVTG,1e30,T,034.4,M,-1e30,N,010.2,K", r.ring), 0); // held to the int range
    // The course is held as an int in thousandths of a degree, so the largest it can show is
    // 2147483647 / 1000.
    EXPECT_EQ(gps.GetHeading(), 2147483.647);
    // A VTG cut short does not keep the old course: both values fall to 0, which is not the 9999
    // of a receiver without a course.
    EXPECT_EQ(Parse(gps, "$GPVTG,12.5", r.ring), 0); // too few commas: 0
    EXPECT_EQ(gps.GetHeading(), 0);
    EXPECT_EQ(gps.GetSpeed(), 0);

    // The course is set again after the short sentence cleared it, and the GGA that follows copies
    // it into values 6 and 7.
    EXPECT_EQ(Parse(gps, kVtg, r.ring), 0);
    ASSERT_EQ(Parse(gps, kGga, r.ring), 1);
    EXPECT_DOUBLE_EQ(r.Last()->values[6], 5.5);
    EXPECT_DOUBLE_EQ(r.Last()->values[7], 54.7);
    EXPECT_EQ(gps.ParseString(kGga.c_str(), 0, nullptr, static_cast<int>(kGga.size())), -1);
}

TEST(GpsNmea, HelpersConvertAsTheSentencesWriteThem)
{
    // The last two digits before the point and all after it are minutes: 4807.038 splits into 48
    // degrees and 7.038 / 60 = 0.1173.
    EXPECT_NEAR(NmeaDegrees(4807.038), 48.1173, 1e-12);
    EXPECT_NEAR(NmeaDegrees(1230.5), 12.508333333, 1e-9);
    // Each pair of digits is split off the number: 12 x 3600 + 35 x 60 + 19 = 45319.
    EXPECT_DOUBLE_EQ(NmeaTimeToSeconds(123519.00), 45319);
    EXPECT_DOUBLE_EQ(NmeaTimeToSeconds(235959.5), 86399.5);
    EXPECT_EQ(FormatTimeOfDay(45319.25), "12:35:19.250");
    // Whole days are dropped before formatting: 3661.5 seconds remain, which is 1 hour, 1 minute
    // and 1.5 seconds.
    EXPECT_EQ(FormatTimeOfDay(86400 + 3661.5), "01:01:01.500");
    EXPECT_EQ(FormatTimeOfDay(5.0), "00:00:05.000");
    std::string digits;
    // The value is the exclusive or of the characters after '$', returned as a number and also
    // written as two hex digits; with no characters, as in the next call, it is 0 and "00".
    EXPECT_EQ(NmeaChecksumText("$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K", digits), 0x48);
    EXPECT_EQ(digits, "48");
    EXPECT_EQ(NmeaChecksumText("$", digits), 0);
    EXPECT_EQ(digits, "00");
    GpsTestContext context;
    // The line end after the two digits does not disturb the comparison, whereas a single digit,
    // as in the next check, is refused.
    EXPECT_EQ(NmeaChecksumOk("$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K*48\r\n", 1), 1);
    EXPECT_EQ(NmeaChecksumOk("$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K*4", 1), 0);
    EXPECT_EQ(NmeaChecksumOk("$GPVTG\x80*00", 1), 0);
    // With the second argument 0 nothing is tested, so even the byte refused above passes.
    EXPECT_EQ(NmeaChecksumOk("$GPVTG\x80*00", 0), 1);
    // right checksums: 0x7F is the last byte allowed, 0x80 the first refused
    EXPECT_EQ(NmeaChecksumOk("$GPVTG\x7f*2D", 1), 1);
    // The letters GPVTG combine to 0x52, and 0x52 xor 0x80 is 0xD2, so the digits agree and the
    // byte itself is the reason for the refusal.
    EXPECT_EQ(NmeaChecksumOk("$GPVTG\x80*D2", 1), 0);
    // second 86400 is the next day's first
    EXPECT_EQ(NmeaTimeToSeconds(240000), 0.0);
    EXPECT_EQ(FormatTimeOfDay(86400), "00:00:00.000");
}

// Applies random edits to three valid sentences and parses the result. The return value is not
// looked at; the test is that each call comes back.
TEST(GpsNmea, FuzzedSentencesNeverCrash)
{
    GpsTestContext context;
    CGps gps;
    Ring r(CGps::CHANNELS);
    // A fixed seed, so a round that fails comes up again on the next run of the same build.
    std::mt19937 rng(101);
    const std::string seeds[] = {kGga, kVtg, "$PTNL,GGK,102939.00,051910,5000.97,N,00827.62,E,5,09,1.9,EHT150.790,M"};
    for (int round = 0; round < 3000; ++round) {
        std::string s = seeds[round % 3];
        // One to six edits per round, each applied to the outcome of the one before.
        for (int e = 0, n = 1 + static_cast<int>(rng() % 6); e < n; ++e) {
            // The position may equal the length: an insertion there appends, while erasing and
            // overwriting first check that a character exists.
            const std::size_t at = rng() % (s.size() + 1);
            switch (rng() % 4) {
            case 0: s.insert(at, 1, static_cast<char>(rng() % 256)); break;
            case 1: if (at < s.size()) s.erase(at, 1); break;
            // Up to 79 copies of one character, well past the 31 at which a field is refused; runs
            // of commas make many empty fields instead.
            case 2: s.insert(at, std::string(rng() % 80, ",9$*"[rng() % 4])); break;
            default: if (at < s.size()) s[at] = ",.$*-eE"[rng() % 7]; break;
            }
        }
        // The edits can put a zero byte in the middle, so the length is passed from the string
        // rather than found by a terminator.
        gps.ParseString(s.data(), 0, &r.ring, static_cast<int>(s.size()));
    }
}

// --- sentence patterns

const std::string kGpsPatterns = "1 nmea\nNMEA checksum\n(?<nmea_string>\\$[^*]*)\\*(?<checksum>\\w\\w)\nEND\n"
                                 "2 user\nDeg\nLON=(?<londeg>[-\\d.]+);LAT=(?<latdeg>[-\\d.]+)\nEND\n"
                                 "3 user\nDegMin\n"
                                 "LON=(?<londeg>\\d+),(?<lonmin>\\d+)(?:\\.(?<lonmindecimal>\\d+))?(?<lonhem>[EWw]);\n"
                                 "LAT=(?<latdeg>\\d+),(?<latmin>[\\d.]+)(?<lathem>[NSs])\nEND\n"
                                 "4 user\nStatus\n"
                                 "S=(?<status>[^;]*);G=(?<gps_status>[^;]*);LON=(?<londeg>[-\\d.]+);LAT=(?<latdeg>[-\\d.]+)\n"
                                 "END\n"
                                 "5 user\nAll\n"
                                 "T=(?<hh>\\d\\d)(?<min>\\d\\d)(?<ss>[\\d.]+);V=(?<speed>[\\d.]+),(?<trackmadegood>[\\d.]+);\n"
                                 "N=(?<numsat>\\d+);H=(?<hdop>[\\d.]+);A=(?<gpsalt>[-\\d.]+);\n"
                                 "LON=(?<londeg>[-\\d.]+);LAT=(?<latdeg>[-\\d.]+)\nEND\n";

// Positions among the user entries only. The nmea entry is loaded first but not counted, so kDeg
// is 0 although its text is entry 2.
enum { kDeg, kDegMin, kStatus, kAll };

// The receiver with the patterns above, parsing with the chosen one (-1: the built-in parser).
void ChoosePattern(CGps& gps, int pattern)
{
    // All five entries count here, the nmea one included. On a failure the assertion leaves only
    // this helper; the calling test goes on.
    ASSERT_EQ(LoadSentenceText(gps.GetSentenceSet(), kGpsPatterns), 5);
    gps.SetSelectedPattern(pattern);
}

// Start values chosen so that a result shows what the parser did: 7, 8 and 9 remain where a
// pattern has no such field, while a -1 has to be replaced by a reset or a parsed value.
struct Parsed
{
    int result = -1;
    double lon = -1, lat = -1, course = 7, speed = 8, height = -1, qc = -1, hdop = -1, seconds = -1;
    int satellites = 9, hour = -1, minute = -1;
};

// Calls the pattern parser without a device, passing every output. The checksum test is off unless
// asked for, so most patterns can be tried on plain text without '$' or '*'.
Parsed ParseWith(const CRegExpSet& set, int pattern, const std::string& line, int checksum = 0)
{
    Parsed p;
    p.result = ParseGpsSentence(set, pattern, checksum, line, &p.lon, &p.lat, &p.course, &p.speed, &p.height, &p.qc,
                                &p.hdop, &p.satellites, &p.hour, &p.minute, &p.seconds);
    return p;
}

class GpsPatternTest : public ::testing::Test
{
protected:
    // The set is reloaded for each test, since gtest builds a new fixture object every time; a
    // pattern text that fails to load stops the test here.
    void SetUp() override { ASSERT_EQ(LoadSentenceText(set, kGpsPatterns), 5); }
    CRegExpSet set;
};

// The status field is judged first. A letter may give a quality or refuse the line, a digit above
// 0 stands for itself, and a status that yields 0 passes the decision to the GPS status. For
// example M with D gives 2, M with 4 gives 4, and M with nothing gives a sample of quality 0.
TEST_F(GpsPatternTest, StatusLettersDecideTheQuality)
{
    struct Case
    {
        const char* status;
        const char* gpsStatus;
        int result;
        // A refused line still reports 1, the quality the parser starts from, so the result and
        // not the quality tells a refusal.
        double qc;
    } cases[] = {
        {"D", "", 1, 2},  {"d", "", 1, 2},  {"A", "", 1, 1},  {"G", "", 1, 1},   {"g", "", 1, 1}, {"3", "", 1, 3},
        {"V", "", 0, 1},  {"N", "", 0, 1},  {"S", "", 0, 1},  {"_", "", 0, 1},   {"0", "", 0, 1}, // rejected
        {"M", "D", 1, 2}, {"M", "E", 1, 1}, {"M", "v", 1, 1}, {"M", "4", 1, 4},  {"M", "", 1, 0},
        {"a", "A", 1, 1}, // lower-case a is no letter the parser knows: 0, and the GPS status decides
    };
    for (const Case& c : cases) {
        const Parsed p = ParseWith(set, kStatus, std::string("S=") + c.status + ";G=" + c.gpsStatus + ";LON=1;LAT=2");
        EXPECT_EQ(p.result, c.result) << c.status << "/" << c.gpsStatus;
        EXPECT_EQ(p.qc, c.qc) << c.status << "/" << c.gpsStatus;
    }
    // A pattern that names neither status field counts as an ordinary fix of quality 1.
    EXPECT_EQ(ParseWith(set, kDeg, "LON=1;LAT=2").qc, 1); // no status fields
}

TEST_F(GpsPatternTest, DegreesMinutesAndDecimalsOfMinutes)
{
    // Minutes and their decimals come from two groups: 30 and 5 make 30.5, and 30.5 / 60 =
    // 0.508333. W and S turn the sign.
    Parsed p = ParseWith(set, kDegMin, "LON=12,30.5W;LAT=48,07.038S");
    ASSERT_EQ(p.result, 1);
    EXPECT_NEAR(p.lon, -12.508333333, 1e-9);
    EXPECT_NEAR(p.lat, -48.1173, 1e-9);
    // The decimals are scaled by how many digits there are, so "25" adds 0.25 and not 2.5. The
    // optional group may also be missing, as the whole minutes of the latitude show.
    p = ParseWith(set, kDegMin, "LON=12,30.25w;LAT=48,07N");
    EXPECT_NEAR(p.lon, -(12 + 30.25 / 60), 1e-9);
    EXPECT_NEAR(p.lat, 48 + 7 / 60.0, 1e-9);
    // Without a hemisphere group the sign written in the number itself is kept.
    p = ParseWith(set, kDeg, "LON=12.25;LAT=-3.5");
    EXPECT_DOUBLE_EQ(p.lon, 12.25);
    EXPECT_DOUBLE_EQ(p.lat, -3.5);
    // Untouched by a pattern without them: course, speed, satellites; time, height and HDOP reset.
    EXPECT_EQ(p.course, 7);
    EXPECT_EQ(p.speed, 8);
    EXPECT_EQ(p.satellites, 9);
    EXPECT_EQ(p.height, 0);
    EXPECT_EQ(p.hdop, 1);
    EXPECT_EQ(p.hour, 0);
    EXPECT_EQ(ParseWith(set, kDeg, "LON=;LAT=").result, -1 + 1); // no match
}

TEST_F(GpsPatternTest, EveryNamedFieldAndTheChecksum)
{
    const std::string body = "T=123519.5;V=5.5,54.7;N=11;H=0.3;A=-12.5;LON=1.5;LAT=2.5"; // checksum 7B
    Parsed p = ParseWith(set, kAll, body);
    ASSERT_EQ(p.result, 1);
    EXPECT_EQ(p.hour, 12);
    EXPECT_EQ(p.minute, 35);
    EXPECT_EQ(p.seconds, 19.5);
    EXPECT_EQ(p.speed, 5.5);
    EXPECT_EQ(p.course, 54.7);
    EXPECT_EQ(p.satellites, 11);
    EXPECT_EQ(p.hdop, 0.3);
    EXPECT_EQ(p.height, -12.5);

    // Wraps the body in '$' and its checksum. The pattern still matches, because it is searched
    // for inside the line and need not begin it.
    const std::string good = Nmea(body);
    EXPECT_EQ(ParseWith(set, kAll, good, 1).result, 1);
    std::string lower = good;
    for (std::size_t i = lower.size() - 2; i < lower.size(); ++i)
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i])));
    // Lower-casing changes the text only if the checksum has a letter; this body's 7B does, and
    // without one the next check would prove nothing.
    ASSERT_NE(lower, good);
    EXPECT_EQ(ParseWith(set, kAll, lower, 1).result, 0); // "4a" is not "4A"
    EXPECT_EQ(ParseWith(set, kAll, good.substr(0, good.size() - 2) + "ZZ", 1).result, 0);
    // The same bad digits pass once the test is off, so the refusal just before came from the
    // checksum and not from the pattern.
    EXPECT_EQ(ParseWith(set, kAll, good.substr(0, good.size() - 2) + "ZZ", 0).result, 1);

    // Without an NMEA entry there is nothing to test the checksum with.
    CRegExpSet userOnly;
    // The only entry is a user one, so it is chosen with index 0.
    ASSERT_EQ(LoadSentenceText(userOnly, "1 user\nDeg\nLON=(?<londeg>[-\\d.]+);LAT=(?<latdeg>[-\\d.]+)\nEND\n"), 1);
    EXPECT_EQ(ParseWith(userOnly, 0, "$LON=1;LAT=2*00", 1).result, 1);
    // Null outputs are neither reset nor set.
    EXPECT_EQ(ParseGpsSentence(set, kAll, 0, body, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
              1);
}

// Runs a chosen pattern through the whole device: sample, course, speed and last fix are all
// filled from its named fields, and IsPositionSentence judges lines by the same pattern.
TEST_F(GpsPatternTest, TheGpsParsesWithAChosenPattern)
{
    GpsTestContext context;
    CGps gps;
    ChoosePattern(gps, kAll);
    Ring r(CGps::CHANNELS);
    EXPECT_EQ(Parse(gps, kVtg, r.ring), 0); // VTG first, as with the built-in parser
    EXPECT_DOUBLE_EQ(gps.GetHeading(), 54.7);
    // A GGA line does not fit the chosen pattern and gives -1; the built-in parser is not tried as
    // a fallback.
    EXPECT_EQ(Parse(gps, kGga, r.ring), -1);
    ASSERT_EQ(Parse(gps, "T=123519.5;V=6.25,90.5;N=11;H=0.9;A=-12.5;LON=1.5;LAT=2.5", r.ring, 777), 1);
    const SampleRecord* s = r.Last();
    // In channel order. The quality is 1 because the pattern has no status, and hour, minute and
    // second are joined again into 123519.5.
    const double expected[] = {1.5, 2.5, 1, 11, -12.5, 123519.5, 6.25, 90.5};
    for (int i = 0; i < CGps::CHANNELS; ++i)
        EXPECT_DOUBLE_EQ(s->values[i], expected[i]) << i;
    EXPECT_EQ(s->time, 777);
    EXPECT_DOUBLE_EQ(gps.GetHeading(), 90.5);
    EXPECT_DOUBLE_EQ(gps.GetSpeed(), 6.25);
    double lon = 0, lat = 0, time = 0, utc = 0;
    ASSERT_EQ(gps.GetLastFix(&lon, &lat, &time, &utc), 1);
    EXPECT_EQ(lon, 1.5);
    EXPECT_EQ(lat, 2.5);
    // The same time as seconds of the day: 12 x 3600 + 35 x 60 + 19.5.
    EXPECT_DOUBLE_EQ(utc, 45319.5);
    EXPECT_EQ(gps.IsPositionSentence("LON=1;LAT=2"), 0);
    EXPECT_EQ(gps.IsPositionSentence("T=123519.5;V=6.25,90.5;N=11;H=0.9;A=-12.5;LON=1.5;LAT=2.5"), 1);
    // Back to the built-in parser, which then also decides what counts as a position sentence.
    gps.SetSelectedPattern(-1);
    EXPECT_EQ(gps.IsPositionSentence(kGga), 1);
    EXPECT_EQ(gps.IsPositionSentence("$PTNL,GGK,1"), 0);
}

// --- quality alarms

TEST(GpsQuality, AlarmLinesVoiceAlarmsAndConditionSlots)
{
    GpsTestContext context;
    struct Case
    {
        // The limits under test. With all of them at 0, as in the first case, even quality 0
        // raises nothing.
        int differential, minQc, minSatellites;
        // Given as fractions in some cases because only the whole part is compared: 3.9 satellites
        // are shown as 3 and fall short of 6, while a quality of 2.7 meets 2 and 4.2 satellites
        // meet 4.
        double qc, satellites;
        bool shown;
        const char* line1;
        const char* line2;
        // Which voice alarm is expected: lost differential signal, too few satellites, no valid
        // fix. Quality 0 counts as no fix even in differential mode, and a quality merely below
        // the limit without differential mode shows a line but has no voice.
        bool voice0, voice1, voice9;
    } cases[] = {
        {0, 0, 0, 0, 0, false, "", "", false, false, false},
        {0, 1, 0, 0, 4, true, "GPS fix not valid - GPS QC=0. Please check GPS!", "", false, false, true},
        {1, 2, 0, 1, 4, true, "GPS has lost differential signal.", "", true, false, false},
        {0, 2, 0, 1, 4, true, "GPS QC=1 indicator less then requred: 2", "", false, false, false},
        {0, 1, 5, 1, 4, true, "", "Number of satellites  4 less then 5", false, true, false},
        {1, 2, 6, 0, 3.9, true, "GPS fix not valid - GPS QC=0. Please check GPS!", "Number of satellites  3 less then 6",
         false, true, true},
        {1, 2, 4, 2.7, 4.2, false, "", "", false, false, false},
    };
    for (const Case& c : cases) {
        CRecordingVoiceSink voices(1, false);
        // Sink, survey and device are made anew for each case, so no window or condition state is
        // carried from one to the next.
        OpenSurvey open;
        auto* gps = new CGps;
        gps->SetAlias("GPS");
        open.survey->AddDevice(gps);
        gps->m_differential = c.differential;
        gps->m_minQc = c.minQc;
        gps->m_minSatellites = c.minSatellites;
        // CheckQuality takes a full sample; only values 2 and 3, quality and satellites, matter
        // here.
        const double values[8] = {0, 0, c.qc, c.satellites, 0, 0, 0, 0};
        gps->CheckQuality(0, 8, values);
        CAlarm* alarm = gps->GetAlarmWindow();
        ASSERT_NE(alarm, nullptr);
        const std::string what = std::to_string(c.qc) + "/" + std::to_string(c.satellites);
        EXPECT_EQ(alarm->IsVisible(), c.shown) << what;
        std::string lines[3];
        alarm->GetLines(lines);
        EXPECT_EQ(lines[0], c.line1) << what;
        EXPECT_EQ(lines[1], c.line2) << what;
        // A stamp other than 0 marks a voice alarm as raised; the good sample further down has to
        // bring all three back to 0.
        EXPECT_EQ(GetVoiceAlarmStamp(VOICE_GPS_LOST) != 0, c.voice0) << what;
        EXPECT_EQ(GetVoiceAlarmStamp(VOICE_GPS_QUALITY) != 0, c.voice1) << what;
        EXPECT_EQ(GetVoiceAlarmStamp(VOICE_GPS_FIX) != 0, c.voice9) << what;
        QualityCondition* q = gps->GetQualityConditions();
        // Slot 0 belongs to the fix quality and slot 1 to the satellites: 1 while the condition
        // holds, 0 if it never arose.
        EXPECT_EQ(q[0].state, c.line1[0] ? 1 : 0) << what;
        EXPECT_EQ(q[0].text, c.line1) << what;
        EXPECT_EQ(q[1].state, c.line2[0] ? 1 : 0) << what;

        // A good sample ends both conditions and hides the window.
        const double good[8] = {0, 0, 5, 30, 0, 0, 0, 0};
        gps->CheckQuality(0, 8, good);
        EXPECT_FALSE(alarm->IsVisible());
        // A condition that has ended is left at 3, not at 0, so it can still be told from one that
        // never occurred.
        EXPECT_EQ(q[0].state, c.line1[0] ? 3 : 0) << what;
        EXPECT_EQ(q[1].state, c.line2[0] ? 3 : 0) << what;
        EXPECT_FALSE(GetVoiceAlarmStamp(VOICE_GPS_LOST) || GetVoiceAlarmStamp(VOICE_GPS_QUALITY) ||
                     GetVoiceAlarmStamp(VOICE_GPS_FIX))
            << what;
    }
}

TEST(GpsRunningMedian, RawValuesUntilTheWindowFillsThenTheTrimmedMean)
{
    // A window of 11 values, averaged over the sorted ranks from 2 up to but not including 9,
    // which leaves out two values at each end.
    CRunningMedianFilter filter(11, 2, 9);
    const float values[] = {5, 1, 9, 3, 7, 2, 8, 4, 6, 10, 0};
    // The raw value comes back for all eleven, the one that fills the window included; the twelfth
    // call is the first with a filtered result.
    for (float v : values)
        EXPECT_EQ(filter.Add(v, 1), v);
    // Window 100,1,9,3,7,2,8,4,6,10,0 sorted: 0 1 2 3 4 6 7 8 9 10 100; ranks 2..8.
    EXPECT_FLOAT_EQ(filter.Add(100, 1), (2 + 3 + 4 + 6 + 7 + 8 + 9) / 7.0f);
    // The flag 0 asks for the median. Sorted, the window is 0 2 3 4 6 7 8 9 10 100 100, and the
    // sixth of eleven is 7.
    EXPECT_FLOAT_EQ(filter.Add(100, 0), 7); // the median: 100,100,9,3,7,2,8,4,6,10,0
}

// --- device

TEST(GpsDevice, RecordRoundTripsAndOlderVersionsLoad)
{
    GpsTestContext context;
    CGps out;
    out.SetAlias("NAV");
    out.m_differential = 1;
    out.m_minSatellites = 6;
    out.m_minQc = 4;
    out.m_verifyChecksum = 0;
    const auto bytes = Store(out);
    // Five 4-byte fields come before the serial device's part, so fewer bytes would make the
    // comparison read past the end.
    ASSERT_GE(bytes.size(), 20u);
    // Little-endian 32-bit numbers: version 4, differential 1, satellites 6, quality 4, checksum
    // test 0. Moving or resizing a field would break surveys already stored.
    const std::uint8_t head[] = {4, 0, 0, 0, 1, 0, 0, 0, 6, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(head), std::end(head), bytes.begin()));

    CGps in;
    // Given a count other than 8, so the check below shows that loading brings the full eight
    // channels back.
    in.SetChannelCount(3);
    ASSERT_EQ(Load(in, bytes), CArchiveException::none);
    EXPECT_EQ(in.GetAlias(), "NAV");
    EXPECT_EQ(in.m_differential, 1);
    EXPECT_EQ(in.m_minSatellites, 6);
    EXPECT_EQ(in.m_minQc, 4);
    EXPECT_EQ(in.m_verifyChecksum, 0);
    EXPECT_EQ(in.GetChannelCount(), 8);
    EXPECT_EQ(context.settings.checkGpsChecksum, 0); // a version-4 record sets the program setting

    // Older versions: what each carries, then the serial device's record.
    const std::size_t serialAt = 20;
    for (int version = 1; version <= 3; ++version) {
        std::vector<std::uint8_t> old = {static_cast<std::uint8_t>(version), 0, 0, 0};
        // Version 2 added the differential flag, here 0, and the least number of satellites, here
        // 3.
        if (version >= 2)
            old.insert(old.end(), {0, 0, 0, 0, 3, 0, 0, 0});
        // Version 3 added the least quality, here 5. The checksum field is in none of these
        // versions.
        if (version >= 3)
            old.insert(old.end(), {5, 0, 0, 0});
        old.insert(old.end(), bytes.begin() + serialAt, bytes.end());
        // Set to 1 again for each version, as the version-4 load above cleared it; an older record
        // must leave it alone.
        context.settings.checkGpsChecksum = 1;
        CGps gps;
        ASSERT_EQ(Load(gps, old), CArchiveException::none) << version;
        EXPECT_EQ(gps.m_minSatellites, version >= 2 ? 3 : 0) << version;
        // A field the record lacks keeps its constructor value, which for the quality is 2.
        EXPECT_EQ(gps.m_minQc, version >= 3 ? 5 : 2) << version;
        EXPECT_EQ(context.settings.checkGpsChecksum, 1) << version;
    }
    // One below the first known version and one above the last: both must be refused, not read
    // with a guessed layout.
    for (int version : {0, 5}) {
        std::vector<std::uint8_t> bad = bytes;
        bad[0] = static_cast<std::uint8_t>(version);
        CGps gps;
        EXPECT_EQ(Load(gps, bad), CArchiveException::badSchema) << version;
    }
}

TEST(GpsDevice, DefaultsCountsNamesAndDescription)
{
    GpsTestContext context;
    // Counts are compared with this starting value, so receivers alive elsewhere in the test
    // program do not matter.
    const int before = GetGpsCount();
    {
        CGps gps;
        EXPECT_EQ(GetGpsCount(), before + 1);
        EXPECT_EQ(gps.GetName(), "GPS");
        // Zero-based: index 4 is the COM5, and baud index 6 the 9600Bd, of the description below.
        EXPECT_EQ(gps.m_portIndex, 4);
        EXPECT_EQ(gps.m_baudIndex, 6);
        EXPECT_EQ(gps.m_minQc, 2);
        EXPECT_EQ(gps.GetChannelCount(), 8);
        std::string name;
        const char* names[] = {"Lon", "Lat", "QC", "nSV", "height", "utc", "speed", "heading"};
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(gps.GetChannelName(i, name), 1);
            EXPECT_EQ(name, names[i]);
        }
        EXPECT_EQ(gps.GetChannelName(8, name), 0);
        gps.SetAlias("NAV");
        std::string text;
        gps.GetDescription(text);
        EXPECT_EQ(text, "GPS, NAV, COM5,9600Bd, 0 Windows");
        // Index 256 stands for a network link: the description then shows host and service and
        // leaves out the baud rate.
        gps.m_portIndex = 256;
        gps.m_host = "10.1.1.1";
        gps.m_service = "5017";
        gps.GetDescription(text);
        EXPECT_EQ(text, "GPS, NAV, TCP/IP 10.1.1.1:5017, 0 Windows");

        // The third argument is the differential mode: without it the least quality is 1, with it
        // 2, as the next line shows.
        CGps wizard(2, 9, 0, 5, "W");
        EXPECT_EQ(wizard.m_minQc, 1);
        EXPECT_EQ(CGps(2, 9, 1, 5, nullptr).m_minQc, 2);
        // Two and not three: the receiver built inside the previous check was a temporary and is
        // already gone.
        EXPECT_EQ(GetGpsCount(), before + 2);
    }
    EXPECT_EQ(GetGpsCount(), before);
}

// A real-time serial driver whose board maps COM5.
struct DriverPortContext : GpsTestContext
{
    Pty boardPort;
    CCommDrvService service;
    // Writes a port table for the driver, loads it and ties COM5 to the board's second entry, so a
    // description finds a driver port without hardware. XDG_CONFIG_HOME has to be set, because its
    // value goes straight into the path.
    DriverPortContext()
    {
        const std::filesystem::path folder = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "varnok-drivers";
        std::filesystem::create_directories(folder);
        // The stream is a temporary, closed at the end of this statement, so the table is complete
        // on disk before LoadDriver runs.
        std::ofstream(folder / "cdrvxd32.ports") << "0x2e0 0 1 " << boardPort.slavePath << "\n";
        if (service.LoadDriver("cdrvxd32.dll") == 0) {
            CommDrvPortRecord record;
            // Address and sub-port repeat those of the table line above; they are what links the
            // record to the pty.
            record.baseAddress = 0x2e0;
            record.subPort = 1;
            service.SetPortRecord(4, &record);
        }
    }
    // The overridden method is const but returns a pointer through which the service can be
    // changed, hence the cast.
    CCommDrvService* GetCommDrvService() const override { return const_cast<CCommDrvService*>(&service); }
};

TEST(GpsDevice, DescriptionMarksThePortsOfTheSerialDriver)
{
    DriverPortContext context;
    CGps gps;
    gps.SetAlias("NAV");
    std::string text;
    gps.GetDescription(text);
    EXPECT_EQ(text, "GPS, NAV, COM5(*),9600Bd, 0 Windows");
    // Index 5 has no port record, so the mark must disappear even though the driver stays loaded.
    gps.m_portIndex = 5;
    gps.GetDescription(text);
    EXPECT_EQ(text, "GPS, NAV, COM6,9600Bd, 0 Windows");
}

TEST(GpsDevice, SurveyReadsHeadingPositionAndTheTitlerGetsEachSample)
{
    GpsTestContext context;
    OpenSurvey open;
    // Started at 1 so that the check after the failed query can show that the outputs were not
    // written.
    double lon = 1, lat = 1, time = 1;
    EXPECT_EQ(GetGpsPosition(&lon, &lat, &time), 0);
    EXPECT_EQ(IsGpsPositionSentence(kGga.c_str()), 0); // no GPS to ask
    auto* gps = new CGps;
    gps->SetAlias("GPS");
    open.survey->AddDevice(gps);
    EXPECT_EQ(IsGpsPositionSentence(kGga.c_str()), 1);
    Ring r(CGps::CHANNELS);
    Parse(*gps, kVtg, r.ring);
    EXPECT_EQ(GetGpsPosition(&lon, &lat, &time), 0); // a course is no fix
    EXPECT_EQ(lon, 1);
    ASSERT_EQ(Parse(*gps, kGga, r.ring, 4242), 1);
    ASSERT_EQ(GetGpsPosition(&lon, &lat, &time), 1);
    EXPECT_NEAR(lat, 48.1173, 1e-9);
    EXPECT_EQ(time, 4242);
    double g = 0, y = 0;
    // With a GPS course and no gyro the GPS heading is the answer; the gyro output then reads
    // 99999.
    EXPECT_DOUBLE_EQ(open.survey->GetGpsAndGyroHeading(&g, &y), 54.7);
    EXPECT_DOUBLE_EQ(g, 54.7);
    EXPECT_EQ(y, 99999);

    int index = -1;
    // The survey's titler gets its position from OnNewSample, not from parsing, so the stored
    // sample is passed on by hand here.
    EXPECT_EQ(gps->OnNewSample(r.ring.GetLatest(index)), 1);
    double tl = 0, tb = 0, tt = 0;
    open.survey->m_titler.GetPosition(tl, tb, tt);
    EXPECT_NEAR(tb, 48.1173, 1e-9);
    EXPECT_EQ(tt, 4242);
    EXPECT_EQ(gps->OnNewSample(nullptr), 0);
}

// Whether a fix has come in is the device's to know: a receiver on the
// equator at Greenwich at midnight gives zeros that are a fix.
TEST(GpsDevice, NoFixUntilAPositionSentenceHasComeIn)
{
    GpsTestContext context;
    CGps gps;
    Ring r(CGps::CHANNELS);
    // 7 appears in none of the sentences, so any write by a failed GetLastFix would be seen.
    double lon = 7, lat = 7, time = 7, utc = 7;
    EXPECT_EQ(gps.GetLastFix(&lon, &lat, &time, &utc), 0);
    Parse(gps, kVtg, r.ring);
    EXPECT_EQ(Parse(gps, Nmea("GPGGA,123519,,N,01131.000,E,0,00,,,M,,M,,"), r.ring), 0);
    EXPECT_EQ(gps.GetLastFix(&lon, &lat, &time, &utc), 0);
    EXPECT_EQ(lon, 7); // nothing written
    EXPECT_EQ(lat, 7);
    EXPECT_EQ(time, 7);
    EXPECT_EQ(utc, 7);

    // Position, UTC and receive time are all 0, so a test for zero values could not tell this fix
    // from none; only the return value can.
    ASSERT_EQ(Parse(gps, Nmea("GPGGA,000000,0000.000,N,00000.000,E,1,08,0.9,1,M,,M,,"), r.ring, 0), 1);
    EXPECT_EQ(gps.GetLastFix(&lon, &lat, &time, &utc), 1);
    EXPECT_EQ(lon, 0);
    EXPECT_EQ(lat, 0);
    EXPECT_EQ(time, 0);
    EXPECT_EQ(utc, 0);
}

// A receiver without a fix still sends its position sentences, with quality 0
// and a position of 0, 0 or its last one: each is a sample for the quality
// alarm, never the fix that flags and man over board take.
TEST(GpsDevice, ASentenceOfQualityZeroIsASampleButNoFix)
{
    GpsTestContext context;
    const std::string real = Nmea("GPGGA,123518,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    const struct
    {
        const char* name;
        int pattern;
        std::string line;
    } cases[] = {
        {"GGA", -1, "$GPGGA,123519,0000.0000,N,00000.0000,E,0,00,99.9,,M,,M,,"},
        {"GGA, empty quality", -1, Nmea("GPGGA,123519,5000.000,N,00800.000,E,,00,99.9,,M,,M,,")},
        {"GGK", -1, "$PTNL,GGK,123519.00,051910,0000.00,N,00000.00,E,0,00,99.9,EHT0.0,M"},
        // a status the pattern reads as quality 0
        {"pattern", kStatus, "S=M;G=;LON=0;LAT=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CGps gps;
        ChoosePattern(gps, c.pattern);
        // Room for the three samples of a case, so the count below is not cut short by the ring.
        Ring r(CGps::CHANNELS, 4);
        ASSERT_EQ(Parse(gps, c.line, r.ring, 2000), 1);
        ASSERT_EQ(r.ring.GetCount(), 1);
        EXPECT_EQ(r.Last()->values[2], 0); // QC 0 reaches the alarm
        double lon = 7, lat = 7, time = 7;
        EXPECT_EQ(gps.GetLastFix(&lon, &lat, &time), 0);
        EXPECT_EQ(lon, 7);

        // after a real fix the sentence leaves it as it was
        const std::string fix = c.pattern < 0 ? real : "S=A;G=;LON=11.5;LAT=48.25";
        ASSERT_EQ(Parse(gps, fix, r.ring, 1000), 1);
        // Later in time but of quality 0: the sample is added, and the fix keeps the position and
        // the time 1000 of the sentence before.
        ASSERT_EQ(Parse(gps, c.line, r.ring, 2000), 1);
        EXPECT_EQ(r.ring.GetCount(), 3);
        ASSERT_EQ(gps.GetLastFix(&lon, &lat, &time), 1);
        EXPECT_NEAR(lon, c.pattern < 0 ? 11.516666667 : 11.5, 1e-8);
        EXPECT_NEAR(lat, c.pattern < 0 ? 48.1173 : 48.25, 1e-8);
        EXPECT_EQ(time, 1000);
    }
}

// A recorded line read for the printing of a played survey is a sample, by
// either parser, but no fix the receiver has now, nor its course.
TEST(GpsDevice, ADecodedLineIsASampleButNeitherFixNorCourse)
{
    GpsTestContext context;
    const struct
    {
        const char* name;
        int pattern;
        std::string line;
        double lat;
    } cases[] = {{"GGA", -1, kGga, 48.1173}, {"pattern", kStatus, "S=A;G=;LON=11.5;LAT=48.25", 48.25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CGps gps;
        ChoosePattern(gps, c.pattern);
        Ring r(CGps::CHANNELS, 4);
        // A course line returns 0, as in live parsing, but through DecodeString it must leave the
        // heading alone, which the last check of the loop confirms.
        EXPECT_EQ(gps.DecodeString(kVtg.c_str(), 500, &r.ring, static_cast<int>(kVtg.size())), 0);
        ASSERT_EQ(gps.DecodeString(c.line.c_str(), 1000, &r.ring, static_cast<int>(c.line.size())), 1);
        ASSERT_EQ(r.ring.GetCount(), 1);
        EXPECT_NEAR(r.Last()->values[1], c.lat, 1e-9);
        // The outputs may be null when only the question whether there is a fix matters.
        EXPECT_EQ(gps.GetLastFix(nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(gps.GetHeading(), CGps::NO_COURSE / 1000.0);
    }
}

TEST(GpsDevice, ShowingTheMapAgainReopensTheOneDisplay)
{
    GpsTestContext context;
    OpenSurvey open;
    auto* gps = new CGps;
    gps->SetAlias("GPS");
    open.survey->AddDevice(gps);
    EXPECT_EQ(gps->ShowDisplay(), 1);
    EXPECT_EQ(gps->ShowDisplay(), 1); // its view is gone: reopened, not listed twice
    EXPECT_EQ(gps->GetDisplays().GetTotalDisplay(), 1);
    EXPECT_NE(dynamic_cast<CMapWnd*>(gps->GetDisplay()), nullptr);
}

// Two threads parse different positions and a third a course, all on one receiver, while the main
// thread reads the fix. Each fix read must come whole from one sentence.
TEST(GpsDevice, LastFixIsWholeWhileParsersRunOnSeveralThreads)
{
    GpsTestContext context;
    CGps gps;
    // The two lines differ in sign, degrees and time, so any mix of them fails both alternatives
    // below. Whole degrees with zero minutes convert exactly and can be compared with ==.
    const std::string a = Nmea("GPGGA,000001,1000.000,N,02000.000,E,1,08,0.9,1,M,,M,,");
    const std::string b = Nmea("GPGGA,000002,3000.000,S,04000.000,W,1,08,0.9,1,M,,M,,");
    std::atomic<bool> stop{false};
    auto parser = [&](const std::string& line, double time) {
        // Each thread fills its own ring; the receiver is the only thing they contend for.
        Ring r(CGps::CHANNELS);
        while (!stop)
            gps.ParseString(line.c_str(), time, &r.ring, static_cast<int>(line.size()));
    };
    std::thread t1(parser, a, 1), t2(parser, b, 2), t3([&] {
        Ring r(CGps::CHANNELS);
        while (!stop)
            gps.ParseString(kVtg.c_str(), 0, &r.ring, static_cast<int>(kVtg.size()));
    });
    bool hadFix = false;
    for (int i = 0; i < 2000; ++i) {
        double lon = 0, lat = 0, time = 0, utc = 0;
        // no fix until the first sentence is through, and then one always
        const int got = gps.GetLastFix(&lon, &lat, &time, &utc);
        // No fix is accepted only until the first has been seen. Going back to 0 later would mean
        // that a reader can catch the fix half replaced.
        ASSERT_TRUE(got == 1 || (got == 0 && !hadFix)) << i;
        hadFix = got == 1;
        if (got == 1) {
            EXPECT_TRUE((time == 1 && lon == 20 && lat == 10 && utc == 1) ||
                        (time == 2 && lon == -40 && lat == -30 && utc == 2));
        }
        // read once: the VTG thread may set the course between two reads
        const double heading = gps.GetHeading();
        EXPECT_TRUE(heading == 54.7 || heading == 9999) << heading;
    }
    // The loops end on nothing else, so the flag has to be set before the first join.
    stop = true;
    t1.join();
    t2.join();
    t3.join();
}

// A receiver on a pseudo-terminal: sentences in, samples out.
TEST(GpsDevice, ReceiverOnAPseudoTerminal)
{
    GpsTestContext context;
    constexpr int kCom = 221;
    ComPty port(kCom);
    {
        OpenSurvey open;
        auto* gps = new CGps;
        gps->SetAlias("GPS");
        gps->m_portIndex = kCom - 1;
        // Lines end at the line feed, so each arrives with its CR still on, which the parser
        // accepts after the checksum.
        gps->m_terminator = 10;
        open.survey->AddDevice(gps);
        ASSERT_EQ(gps->Start(), 1);
        ASSERT_NE(gps->GetLatestValues(), nullptr);
        EXPECT_EQ(gps->GetLatestValues()->GetCountTypes(), 1);
        std::unique_ptr<CDeviceClient> client(gps->CreateDeviceClient(0));
        ASSERT_NE(client, nullptr);
        // Four lines but two samples: the noise gives none, and the VTG only sets the course that
        // both positions then carry.
        const std::string feed = "noise\r\n" + kVtg + "\r\n" + kGga + "\r\n" +
                                 Nmea("GNGGA,235959.50,0100.000,S,00100.000,W,5,10,0.9,3.5,M,,M,,") + "\r\n";
        port.pty.Write(feed);
        Ring r(CGps::CHANNELS);
        int samples = 0;
        // Bounded, so a lost sentence ends in a failed count and not in an endless loop; calls
        // that bring no sample just use up a try.
        for (int tries = 0; tries < 400 && samples < 2; ++tries)
            if (client->ProcessData(&r.ring) == 1)
                ++samples;
        ASSERT_EQ(samples, 2);
        const SampleRecord* s = r.Last();
        EXPECT_DOUBLE_EQ(s->values[0], -1.0);
        EXPECT_DOUBLE_EQ(s->values[1], -1.0);
        EXPECT_EQ(s->values[2], 5);
        EXPECT_DOUBLE_EQ(s->values[5], 235959.5);
        EXPECT_DOUBLE_EQ(s->values[7], 54.7);
        // The client is released while its device and the survey still exist; both go at the end
        // of this block, before the port.
        client.reset();
    }
}

// --- the settings dialog

// Runs fn on the dialog once it is up.
void WhenDialogOpens(std::function<void(CGpsCfg&)> fn)
{
    // Must be armed before the dialog is opened: DoModal blocks, and the zero timer fires from the
    // dialog's own event loop. If another window is on top then, fn is not called.
    QTimer::singleShot(0, [fn] {
        auto* dlg = dynamic_cast<CGpsCfg*>(QApplication::activeModalWidget());
        if (dlg)
            fn(*dlg);
    });
}

TEST(GpsSettingsDialog, DifferentialAdjustsTheQualityAndOkChecksIt)
{
    GpsTestContext context;
    // Questions are answered with No, so the warning about quality 0 keeps the dialog open.
    MessageRecorder boxes(IDNO);
    CGpsCfg dlg;
    dlg.m_alias = "NAV";
    dlg.m_minQc = 1;
    dlg.m_patternNames = {"RMC"};
    // Entry 0 is the built-in parser, so 1 is the first name of the list.
    dlg.m_parser = 1;
    WhenDialogOpens([&](CGpsCfg& d) {
        EXPECT_EQ(d.m_parserCombo->count(), 2);
        EXPECT_EQ(d.m_parserCombo->itemText(0), "Build-in GGA/VTG");
        EXPECT_EQ(d.m_parserCombo->currentIndex(), 1);
        EXPECT_TRUE(d.m_aliasEdit->isEnabled());
        d.m_differentialBox->click();
        EXPECT_EQ(d.m_qcSpin->value(), 2);
        d.m_qcSpin->setValue(4);
        // Unticking goes back to 1 whatever was entered by hand, here 4.
        d.m_differentialBox->click();
        EXPECT_EQ(d.m_qcSpin->value(), 1);
        d.m_qcSpin->setValue(0);
        d.accept(); // the invalid-data question, answered No: still open
        EXPECT_TRUE(d.isVisible());
        // The quality is still 0, yet only the alias message follows: the alias is tested first
        // and ends the check.
        d.m_aliasEdit->clear();
        d.accept();
        d.m_aliasEdit->setText("NAV2");
        // Set from code, the box emits no click, so the quality is not raised to 2 as above and
        // stays at 0 for the range test.
        d.m_differentialBox->setChecked(true);
        d.accept(); // differential with QC 0
        d.m_qcSpin->setValue(3);
        d.accept();
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // One message for each refused accept; the fourth, with alias, differential mode and quality 3
    // in order, closes the dialog silently.
    ASSERT_EQ(boxes.texts.size(), 3u);
    EXPECT_EQ(boxes.texts[0].rfind("Warning! GPS QC=0 is requested", 0), 0u);
    EXPECT_EQ(boxes.texts[1].rfind("You must define an Alias name", 0), 0u);
    EXPECT_EQ(boxes.texts[2], "GPS QC indicator should be >= 2 and <= 5 for differential mode.\nPlease correct and try again!");
    EXPECT_EQ(dlg.m_alias, "NAV2");
    EXPECT_EQ(dlg.m_differential, 1);
    EXPECT_EQ(dlg.m_minQc, 3);
}

TEST(GpsSettingsDialog, ConfigureStoresTheChoicesAndStartsTheDevice)
{
    GpsTestContext context;
    MessageRecorder boxes(IDNO);
    OpenSurvey open;
    auto* gps = new CGps;
    open.survey->AddDevice(gps);
    // COM223 is mapped to a path that does not exist, so opening it fails the same way on every
    // machine.
    RegisterComPortPath(223, "/no/such/tty");
    gps->m_portIndex = 222;
    // The shipped GPS patterns that AddDevice loaded make way for the test's own.
    gps->GetSentenceSet().RemoveAll();
    ASSERT_EQ(LoadSentenceText(gps->GetSentenceSet(), kGpsPatterns), 5);
    // Cancelling must return 0 and store nothing, so the alias is still empty afterwards.
    WhenDialogOpens([](CGpsCfg& d) { d.reject(); });
    EXPECT_EQ(gps->Configure(), 0);
    EXPECT_EQ(gps->GetAlias(), "");

    WhenDialogOpens([](CGpsCfg& d) {
        EXPECT_EQ(d.m_parserCombo->count(), 5); // the built-in parser and four user patterns
        d.m_aliasEdit->setText("NAV");
        d.m_satellitesSpin->setValue(7);
        // Entry 2 is the second user pattern, since the built-in parser takes entry 0; the device
        // therefore ends with pattern 1.
        d.m_parserCombo->setCurrentIndex(2);
        // The port was never set: its dialog follows at once, cancelled here.
        QTimer::singleShot(0, [&d] {
            // By now the port dialog should be on top. The comparison with d keeps the timer from
            // rejecting the settings dialog, should no second one have opened.
            auto* port = dynamic_cast<QDialog*>(QApplication::activeModalWidget());
            EXPECT_TRUE(port && port != &d);
            if (port && port != &d)
                port->reject();
        });
        // Comes after the timer is armed, because the port dialog opens as a consequence of
        // accepting and then blocks until it is rejected.
        d.accept();
    });
    gps->Configure(); // the port cannot open: its warning is the only message
    EXPECT_EQ(gps->GetAlias(), "NAV");
    EXPECT_EQ(gps->m_minSatellites, 7);
    EXPECT_EQ(gps->GetSelectedPattern(), 1);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Could not open COM223!");
    RegisterComPortPath(223, "");

    WhenDialogOpens([](CGpsCfg& d) {
        EXPECT_FALSE(d.m_aliasEdit->isEnabled()); // configured: the alias stays
        d.reject();
    });
    EXPECT_EQ(gps->Configure(), 0);
}

} // namespace
