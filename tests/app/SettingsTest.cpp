// The settings file: hand-written files with odd values load with the documented
// corrections, and the program writes every key back without losing foreign sections.
#include "app/AppSettings.h"
#include "interpolator/geodesy/CoordinateText.h"
#include "app/DateText.h"
#include "instruments/analog/AnalogDriverName.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/ui/UiSeams.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Checks how settings are read from and written to an ini file, using a scratch folder of its own
// for each test. A test usually writes ini text, loads it into a CAppSettings, compares members
// and globals, then saves and reads the file back by key or as raw bytes. The profile path, the
// working folder and globals such as g_nDataBarFont belong to the process, not to the fixture. So
// SetUp points the profile path at the scratch file before the test body runs, and TearDown
// returns to the saved folder before deleting the scratch one.
class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The working folder is noted before anything else, because a load with a CurrentDirectory
        // key can move the whole process elsewhere.
        char buf[4096];
        ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
        m_savedCwd = buf;
        // Process id and test name together keep the folders apart when several test processes run
        // at once.
        m_dir = fs::temp_directory_path() / ("varnok-settings-" + std::to_string(::getpid()) + "-"
                                             + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an aborted run with the same process id could still hold an ini file,
        // and the missing-file tests would then read it.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_ini = (m_dir / "varnok.ini").string();
        // This names the file without creating it, so a test that never calls WriteIni starts with
        // no settings file at all.
        SetAppProfilePath(m_ini);
    }
    void TearDown() override
    {
        // The process must leave the scratch folder before it is deleted. If the change fails, the
        // ASSERT returns from here and the folder stays on disk.
        ASSERT_EQ(::chdir(m_savedCwd.c_str()), 0);
        SetAppProfilePath("");
        fs::remove_all(m_dir);
    }
    // Replaces the whole file, so nothing from an earlier call in the same test remains. Binary
    // mode keeps the \r\n line ends as given, and the stream closes on return, so the text is on
    // disk before the next load. It writes to m_ini even when a test has set another profile path.
    void WriteIni(const std::string& text)
    {
        std::ofstream f(m_ini, std::ios::binary);
        f << text;
    }
    // Returns the raw bytes, line ends included, for the tests that compare the file's exact text.
    std::string ReadIni() const
    {
        std::ifstream f(m_ini, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // Opens the file anew on each call, so it sees what the last save left rather than what a
    // CAppSettings holds in memory. The fallback text tells an absent key from one that is there
    // with an empty value.
    std::string Value(const std::string& section, const std::string& key) const
    {
        return CProfileFile(m_ini).GetString(section, key, "<missing>");
    }

    std::string m_savedCwd;
    fs::path m_dir;
    // Kept apart from the profile path, so that a test can switch the profile path and still reach
    // the original file through the helpers.
    std::string m_ini;
};

// The order in which a save adds sections. A new file must match the list exactly, and a file that
// already has some of them gets the rest at its end in this order. A section added to the save
// needs its name here at the same place. "Recent File List" is absent because a save does not
// create it.
const std::vector<std::string> kSectionOrder = {
    "DATABAR", "COM", "Status", "GPS", "DEBUG", "INFO", "PORTS", "SURVEY WIZARD", "SLOTS DEFAULTS",
    "SLOTS WINDOW DEFAULTS", "GPS WINDOW DEFAULTS", "HELVO 12 SLOTS DEFAULTS", "FLAG FILE",
    "DEFAULT DEVICE BUFFER SIZES", "COMM/DRV PORT MAPPING", "Tow depth parameters", "How to re-interpolate layback",
    "Default for dbl click", "T7x calibration", "GPX export", "Interpolator", "New line(s) create",
    "Use dynamic interface to GDAL library", "EM62 MII device type", "Update check data", "Route annotations fonts",
    "Display refresh rate", "TOOLTIPS", "COG PREDICTOR AND ANTIALIAS", "FLAGS", "GPX WIZARD", "START UP PARAMETERS",
    "GPS WINDOW BITMAP SIZE"};

} // namespace

// No file is written, so the values come from the defaults for missing keys. Some differ from the
// replacements for bad values: a missing Font gives 80, while an out-of-range one gives 100.
TEST_F(SettingsTest, MissingFileGivesDefaultsAndInitialValues)
{
    CAppSettings s;
    s.LoadSettings();
    EXPECT_EQ(g_nDataBarFont, 80);
    EXPECT_EQ(g_nDataBarRed, 0);
    EXPECT_EQ(g_nDataBarGreen, 255);
    EXPECT_EQ(g_nDataBarBlue, 0);
    EXPECT_EQ(s.m_bShowDataBar, 1);
    EXPECT_EQ(s.m_bShowLightBar, 1);
    EXPECT_EQ(s.m_nBarPosition, 1);
    EXPECT_EQ(g_nComBaud, 12);
    EXPECT_EQ(g_nComDelay, 1000);
    EXPECT_EQ(g_bUseDefaultCfgFile, 1);
    EXPECT_EQ(s.m_nKT76BD, 3);
    EXPECT_EQ(s.m_szDasDriverName, "KMB1700.DLL");
    EXPECT_EQ(GetDriverLinxDllName(), "KMB1700.DLL");
    EXPECT_EQ(GetDegreeCharacter(), 176);
    // reals kept as text: a missing key takes the default text, not the initial value
    EXPECT_DOUBLE_EQ(s.m_dDistanceC1, 0.75);
    // A missing Tow speed gives 5.0 here, while the unreadable "xyz" in the next test leaves 3.0,
    // the value held before the load.
    EXPECT_DOUBLE_EQ(s.m_dTowSpeed, 5.0);
    EXPECT_DOUBLE_EQ(s.m_dLineDistance, 100.0);
    EXPECT_DOUBLE_EQ(s.m_dAnnotationSizeMeters, 10.0);
    // The array counts from 0 and the keys from 1: m_helvoCoil[1] belongs to the "HELVO 12 COIL 2"
    // keys.
    EXPECT_DOUBLE_EQ(s.m_helvoCoil[1].dScale, 300.0);
    EXPECT_DOUBLE_EQ(s.m_helvoCoil[2].dGrid, 10.0);
    EXPECT_DOUBLE_EQ(s.m_dDepthAltGrid, 10.0);
    // whole globe
    EXPECT_DOUBLE_EQ(s.m_clipRegion.dWest, -180);
    EXPECT_DOUBLE_EQ(s.m_clipRegion.dSouth, -90);
    EXPECT_DOUBLE_EQ(s.m_clipRegion.dEast, 180);
    EXPECT_DOUBLE_EQ(s.m_clipRegion.dNorth, 90);
    // tool tips: the status-bar font with the documented size and colours
    EXPECT_EQ(s.m_nTooltipHeight, -19);
    EXPECT_EQ(s.m_nTooltipWeight, 400);
    EXPECT_EQ(s.m_nTooltipWidth, 0);
    EXPECT_EQ(s.m_crTooltipColor, 0);
    EXPECT_EQ(s.m_crTooltipBackground, 14811135);
    EXPECT_EQ(s.m_tooltipFont.pixelSize(), 19);
    EXPECT_DOUBLE_EQ(s.m_tLatestBetaDate.load(), DateTextToSeconds("01/01/98", "00:00:00.000", 1));
    // The flag file's default lies in the folder of the settings file, whereas the default survey
    // below lies under the program folder.
    EXPECT_EQ(s.m_strUserFlagFile, JoinPath(m_dir.string(), "flags.dat"));
    EXPECT_EQ(g_strCurrentSurveyPath, JoinPath(GetProgramFolder(), "demosurvey/DemoT70.Survey"));
    EXPECT_EQ(s.m_bUseCrossTrackIndicator, 1);
    EXPECT_EQ(s.m_strFtpSite, DEFAULT_FTP_SITE);
}

TEST_F(SettingsTest, HandWrittenValuesLoadWithTheDocumentedCorrections)
{
    // Font=30 lies below its minimum of 40 and becomes 100, Baud=15 lies above 14 and becomes 12,
    // and Delay=0 becomes 1000. Blue=17 and Port=3 are in range and stay. The other lines each
    // bring an oddity of their own: trailing letters, missing fields, texts that are too long, or
    // keys that are not read.
    WriteIni("[DATABAR]\r\nFont=30\r\nGreen=300\r\nRed=-1\r\nBlue=17\r\n"
             "[COM]\r\nBaud=15\r\nDelay=0\r\nPort=3\r\n"
             "[INFO]\r\nM FILTER PARAMETER=  2.5abc\r\nSPIKE FILTER PARAMETER=abc\r\n"
             "Multiplier for T64 Calibration=0x1A\r\nPlayback screen interval, ms=12.7\r\n"
             "USE CROSS TRACK INDICATOR=0\r\nTimerCheckInterval=7x\r\nExitWindows=1\r\n"
             "[SURVEY WIZARD]\r\nDISTANCE C1=none\r\nDISTANCE C2=1e1\r\nDISTANCE D=-3.25\r\nCENTAL MERIDIAN=.5\r\n"
             "MAG1 DEPTH SCALE=2.5\r\nUSE PRINTER=1\r\nCALIBRATION DEFAULT=1\r\nUSE DEPTH 1 FOR LAYBACK=0\r\n"
             "[SLOTS DEFAULTS]\r\nDEPTH+ALT GRID=inf\r\nGRADINET HORIZONTAL SCALE=1,5\r\n"
             "[SLOTS WINDOW DEFAULTS]\r\nANNOTATION FONT NAME=Liberation Mono Bold\r\n"
             "ANNOTATION FONT PARAMETERS=90 -12\r\n"
             "[GPS WINDOW DEFAULTS]\r\nANNOTATION FONT NAME=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\r\n"
             "ANNOTATION FONT PARAMETERS=100 -13 700 1 255\r\nCLIP REGION FOR IMPORT=1.5 -2 x 4\r\n"
             "[HELVO 12 SLOTS DEFAULTS]\r\nHELVO 12 COIL 2 SCALE=?\r\nHELVO 12 COIL 3 MAX=-\r\n"
             "[PORTS]\r\nDAS driver name=  mydriver.so extra words\r\nKT76BD=9\r\n"
             "[FLAG FILE]\r\nASCII symbol for degree=42\r\nFLAG FONT=ff 100 -13 700 1 Courier New\r\n"
             "[Tow depth parameters]\r\nTow speed=xyz\r\n"
             "[T7x calibration]\r\nCALIBRATION_0_1=1 0 1.25 0.5\r\nCALIBRATION_1_2=0 7 2\r\n"
             "[New line(s) create]\r\nLine distance=far\r\n"
             "[Route annotations fonts]\r\nSize in meters=big\r\n"
             "[GPX WIZARD]\r\nGPX WIZARD LENGTH=long\r\nGPX WIZARD AZIMUTH=45.5deg\r\n"
             "[FLAGS]\r\nGPS  flag decorations=3\r\nGPS flag decorations=9\r\n"
             "[TOOLTIPS]\r\nFace=Liberation Sans\r\nHeight=-25\r\nWeight=700\r\nItalic=1\r\n");
    CAppSettings s;
    s.LoadSettings();

    // range checks with their replacement values
    EXPECT_EQ(g_nDataBarFont, 100);
    EXPECT_EQ(g_nDataBarGreen, 255);
    EXPECT_EQ(g_nDataBarRed, 0);
    EXPECT_EQ(g_nDataBarBlue, 17);
    EXPECT_EQ(g_nComBaud, 12);
    EXPECT_EQ(g_nComDelay, 1000);
    EXPECT_EQ(g_nComPort, 3);
    EXPECT_EQ(g_bExitWindows, 1);
    // reals: a leading number is taken, anything else keeps the previous value
    EXPECT_DOUBLE_EQ(s.m_dMFilterParameter, 2.5);
    EXPECT_DOUBLE_EQ(s.m_dSpikeFilterParameter, 1.0);
    EXPECT_DOUBLE_EQ(s.m_dT64CalibrationMultiplier, 0.0); // no hexadecimal: "0", then stop
    EXPECT_DOUBLE_EQ(s.m_dPlaybackScreenInterval, 12.7);
    EXPECT_DOUBLE_EQ(s.m_dDistanceC1, 2.0);               // initial value, not the default 0.75
    EXPECT_DOUBLE_EQ(s.m_dDistanceC2, 10.0);
    EXPECT_DOUBLE_EQ(s.m_dDistanceD, -3.25);
    EXPECT_DOUBLE_EQ(s.m_dCentralMeridian, 0.5);
    EXPECT_DOUBLE_EQ(s.m_dDepthAltGrid, 0.0);             // "inf" is not a number
    EXPECT_DOUBLE_EQ(s.m_dGradientHorizontalScale, 1.0);  // no decimal comma
    EXPECT_DOUBLE_EQ(s.m_helvoCoil[1].dScale, 30.0);
    EXPECT_DOUBLE_EQ(s.m_helvoCoil[2].dMax, 0.0);
    EXPECT_DOUBLE_EQ(s.m_dTowSpeed, 3.0);
    // "far" leaves the initial 0.0; the default of 100.0 applies to a missing key.
    EXPECT_DOUBLE_EQ(s.m_dLineDistance, 0.0);
    EXPECT_DOUBLE_EQ(s.m_dAnnotationSizeMeters, 12.0);
    // With atof a text without a leading number gives 0 whatever the member held before, and in
    // "45.5deg" the letters are dropped.
    EXPECT_DOUBLE_EQ(s.m_dGpxWizardLength, 0.0);          // read as atof
    EXPECT_DOUBLE_EQ(s.m_dGpxWizardAzimuth, 45.5);
    EXPECT_EQ(s.m_nTimerCheckInterval, 7);
    // The file's 0 has no effect: the flag is 1 after the load, and the save below writes 1 over
    // it.
    EXPECT_EQ(s.m_bUseCrossTrackIndicator, 1);
    // written-only and read-only keys
    EXPECT_EQ(s.m_bUsePrinter, 0);
    EXPECT_EQ(s.m_nCalibrationDefault, 1);
    // fixed-length texts
    EXPECT_EQ(s.m_szSlotsFontName, "Liberation Mono Bold");
    // The 36 characters in the file are cut to 31: the 26 letters and the digits 0 to 4.
    EXPECT_EQ(s.m_szGpsFontName, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
    // The name ends at the first blank after it, so a driver name cannot contain blanks. The load
    // also passes it on to the driver module, which the next line checks.
    EXPECT_EQ(s.m_szDasDriverName, "mydriver.so");
    EXPECT_EQ(GetDriverLinxDllName(), "mydriver.so");
    EXPECT_EQ(s.m_nKT76BD, 9);
    // compound values with missing fields
    EXPECT_EQ(s.m_slotsFont.nPointSize, 90);
    EXPECT_EQ(s.m_slotsFont.nHeight, -12);
    EXPECT_EQ(s.m_slotsFont.nWeight, 400);
    EXPECT_EQ(s.m_slotsFont.bItalic, 0);
    EXPECT_EQ(s.m_slotsFont.crColor, 0);
    EXPECT_EQ(s.m_gpsFont.nWeight, 700);
    EXPECT_EQ(s.m_gpsFont.bItalic, 1);
    EXPECT_EQ(s.m_gpsFont.crColor, 255);
    // In "1.5 -2 x 4" reading stops at the x. East and north keep 180 and 90, and the 4 after the
    // x is not used.
    EXPECT_DOUBLE_EQ(s.m_clipRegion.dWest, 1.5);
    EXPECT_DOUBLE_EQ(s.m_clipRegion.dSouth, -2);
    EXPECT_DOUBLE_EQ(s.m_clipRegion.dEast, 180);
    EXPECT_DOUBLE_EQ(s.m_clipRegion.dNorth, 90);
    // flag font and degree character
    EXPECT_EQ(s.m_flagLabelFont.crColor, 255);
    EXPECT_EQ(s.m_flagLabelFont.nPointSize, 100);
    EXPECT_EQ(s.m_flagLabelFont.nHeight, -13);
    EXPECT_EQ(s.m_flagLabelFont.nWeight, 700);
    EXPECT_EQ(s.m_flagLabelFont.bItalic, 1);
    EXPECT_EQ(s.m_flagLabelFont.strFace, "Courier New");
    EXPECT_EQ(GetDegreeCharacter(), 42);
    // the T7x table replaces the wizard's calibration whatever the file held
    EXPECT_FLOAT_EQ(s.m_fMag1DepthScale, 1.25f);
    EXPECT_FLOAT_EQ(s.m_fMag1DepthBias, 0.5f);
    EXPECT_EQ(s.m_bUseDepth1ForLayback, 1);
    // CALIBRATION_1_2 holds "0 7 2": 7 is the second field, 2 the scale, and the bias is the field
    // left out.
    EXPECT_EQ(s.m_T7xCalibration[1][2].nField2, 7);
    EXPECT_FLOAT_EQ(s.m_fMag2AltScale, 2.0f);
    EXPECT_FLOAT_EQ(s.m_fMag2AltBias, 0.0f); // the missing field keeps its value
    // the key with two blanks is the one that counts
    EXPECT_EQ(s.m_nGpsFlagDecorations, 3);
    // tool-tip font made again from the section
    EXPECT_EQ(s.m_szTooltipFace, "Liberation Sans");
    EXPECT_EQ(s.m_tooltipFont.family(), "Liberation Sans");
    EXPECT_EQ(s.m_tooltipFont.pixelSize(), 25);
    EXPECT_EQ(s.m_tooltipFont.weight(), QFont::Bold);
    EXPECT_TRUE(s.m_tooltipFont.italic());

    s.SaveSettings();
    // The member holds 12.7, but the key is written as a whole number with the fraction cut off,
    // not rounded to 13. After a save and a new load the value is 12.
    EXPECT_EQ(Value("INFO", "Playback screen interval, ms"), "12");
    EXPECT_EQ(Value("INFO", "USE CROSS TRACK INDICATOR"), "1");
    EXPECT_EQ(Value("SURVEY WIZARD", "DISTANCE D"), "-3.25000");
    EXPECT_EQ(Value("SURVEY WIZARD", "CALIBRATION DEFAULT"), "1"); // hand value stays
    EXPECT_EQ(Value("SURVEY WIZARD", "USE PRINTER"), "0");
    // The save writes what the T7x table put into the member, so the hand-written 2.5 is gone from
    // the file.
    EXPECT_EQ(Value("SURVEY WIZARD", "MAG1 DEPTH SCALE"), "1.25000");
    // The colour goes back in capital hexadecimal digits: "ff" was read and "FF" is written.
    EXPECT_EQ(Value("FLAG FILE", "FLAG FONT"), "FF 100 -13 700 1 Courier New");
    EXPECT_EQ(Value("T7x calibration", "CALIBRATION_0_1"), "1 0 1.25 0.5");
    // Saving completes a short entry: the three fields read come back as four, with the kept bias
    // of 0.
    EXPECT_EQ(Value("T7x calibration", "CALIBRATION_1_2"), "0 7 2 0");
    EXPECT_EQ(Value("GPS WINDOW DEFAULTS", "CLIP REGION FOR IMPORT"), "1.500000000 -2.000000000 180.000000000 90.000000000");
    EXPECT_EQ(Value("SLOTS WINDOW DEFAULTS", "ANNOTATION FONT PARAMETERS"), "90 -12 400 0 0");
    // The key with one blank is foreign to the program, so its 9 stays beside the real key.
    EXPECT_EQ(Value("FLAGS", "GPS flag decorations"), "9");
}

// Calls the parser directly and reuses one font object, so that fields a text does not set can be
// seen to keep their earlier values.
TEST_F(SettingsTest, FlagFontDefaultWordChangesNothing)
{
    FlagLabelFont f;
    f.crColor = 5;
    ParseFlagLabelFont("default", f);
    EXPECT_EQ(f.crColor, 5);
    EXPECT_EQ(f.strFace, "Courier New");
    // "zz" is no weight, so 400 stays, while the colour, size and height before it have already
    // been taken.
    ParseFlagLabelFont("1a2b3c 90 -12 zz", f); // stops at the weight
    EXPECT_EQ(f.crColor, 0x1a2b3c);
    EXPECT_EQ(f.nHeight, -12);
    EXPECT_EQ(f.nWeight, 400);
    // The cut comes at 31 characters, which here leaves the blank after "than" at the end of the
    // name.
    ParseFlagLabelFont("0 80 -11 400 0 A face that is far longer than thirty-one characters", f);
    EXPECT_EQ(f.strFace, "A face that is far longer than ");
}

// Two-digit years from 81 belong to the 1900s and those up to 80 to the 2000s: "03/01/81" is 1981
// and "03/01/80" is 2080. A month of 13, a day of 32, or text that is no date gives 0.
TEST_F(SettingsTest, DatesWithTwoAndFourDigitYears)
{
    struct Case
    {
        const char* text;
        double expected;
    } cases[] = {
        {"01/17/2017", 1163980800.0},
        {"1/17/17", 1163980800.0},
        {"01/17/17", 1163980800.0},
        {"12/31/98", DateTextToSeconds("12/31/1998", "00:00:00", 1)},
        {"03/01/81", DateTextToSeconds("03/01/1981", "00:00:00", 1)},
        {"03/01/80", DateTextToSeconds("03/01/2080", "00:00:00", 1)},
        {"13/01/2017", 0},
        {"01/32/17", 0},
        {"", 0},
        {"yesterday", 0},
    };
    for (const Case& c : cases) {
        WriteIni(std::string("[Update check data]\r\nDate of latest beta on FTP=") + c.text + "\r\n");
        // A new object for each case, so that a rejected date cannot pass on the one loaded
        // before.
        CAppSettings s;
        s.LoadSettings();
        EXPECT_DOUBLE_EQ(s.m_tLatestBetaDate.load(), c.expected) << c.text;
    }
    // Some expected values above come from DateTextToSeconds itself. This makes sure it tells the
    // two centuries apart, without which those cases would prove nothing.
    EXPECT_NE(DateTextToSeconds("12/31/1998", "00:00:00", 1), DateTextToSeconds("12/31/2098", "00:00:00", 1));

    CAppSettings s;
    // An hour past midnight must not show in the file, because the saved text holds just the date,
    // with a two-digit year.
    s.m_tLatestBetaDate = 1163980800.0 + 3600;
    // Zero means no date: the key is still written, but with an empty value.
    s.m_tLatestReleasedDate = 0;
    s.SaveSettings();
    EXPECT_EQ(Value("Update check data", "Date of latest beta on FTP"), "01/17/17");
    EXPECT_EQ(Value("Update check data", "Date of latest released on FTP"), "");
}

TEST_F(SettingsTest, PortMappingTakesOnlyLinesWithEightFields)
{
    // port1 and port4 have eight fields but no "COM%d" to file them under
    WriteIni("[COMM/DRV PORT MAPPING]\r\nTotal ports=4\r\n"
             "port1=PORT6 0x2001 0 0x3f8 0x4 0 0 0x81 0 0.000\r\n"
             "port2=COM5 0x2001 0 0x3f8 0x4 0 0 0x81 0 0.000\r\n"
             "port3=COM7 0x2001 0 0x3f8\r\n"
             "port4=COMX 0x2001 0 0x3f8 0x4 0 0 0x81 0 0.000\r\n");
    CAppSettings s;
    s.LoadSettings();
    // Only port2 passes: port3 breaks off after its fourth value, and the names in port1 and port4
    // carry no port number.
    ASSERT_EQ(s.m_commDrv.GetPortCount(), 1);
    s.SaveSettings();
    // Saved entries are numbered afresh from port1, so the mapping read from port2 goes back as
    // port1 and the total falls from 4 to 1.
    EXPECT_EQ(Value("COMM/DRV PORT MAPPING", "Total ports"), "1");
    EXPECT_EQ(Value("COMM/DRV PORT MAPPING", "port1"), "COM5 0x2001 0 0x3f8 0x4 0 0 0x81 0 0.000");
}

TEST_F(SettingsTest, RangesHoldAtTheirBoundsAndBufferSizesDefault)
{
    // Each row gives a key, the global it loads into, the inclusive range, and the value put in
    // place of a reading outside it. The replacement need not be a bound: Baud allows 0 to 14 and
    // falls back to 12.
    struct Case
    {
        const char* section;
        const char* key;
        int* value;
        int lo, hi, replacement;
    } cases[] = {
        {"DATABAR", "Font", &g_nDataBarFont, 40, 500, 100},   {"DATABAR", "Red", &g_nDataBarRed, 0, 255, 0},
        {"DATABAR", "Green", &g_nDataBarGreen, 0, 255, 255}, {"DATABAR", "Blue", &g_nDataBarBlue, 0, 255, 0},
        {"COM", "Port", &g_nComPort, 0, 3, 0},                {"COM", "Baud", &g_nComBaud, 0, 14, 12},
        {"COM", "Delay", &g_nComDelay, 1, 10000, 1000},
    };
    for (const Case& c : cases) {
        // Both bounds must be kept and their outer neighbours replaced. For Font, 40 and 500 stay,
        // while 39 and 501 become 100.
        const std::pair<int, int> readings[] = {
            {c.lo, c.lo}, {c.hi, c.hi}, {c.lo - 1, c.replacement}, {c.hi + 1, c.replacement}};
        for (auto [written, expected] : readings) {
            WriteIni(std::string("[") + c.section + "]\r\n" + c.key + "=" + std::to_string(written) + "\r\n");
            CAppSettings s;
            s.LoadSettings();
            EXPECT_EQ(*c.value, expected) << c.key << "=" << written;
        }
    }

    // The file exists but has no keys, so the buffer sizes must come from their defaults.
    WriteIni("");
    CAppSettings s;
    s.LoadSettings();
    // The pairs copy the members, so this array has to be built after the load.
    const std::pair<int, int> sizes[] = {
        {s.m_nDefaultSlotDuration, 120}, {s.m_nQRDMMaxSample, 2000},   {s.m_nEM61MaxSample, 2000},
        {s.m_nAnalogMaxSample, 2000},    {s.m_nDeviceMaxSample, 2000}, {s.m_nGPSMaxSample, 7200},
        {s.m_nGR800MaxSample, 2000},     {s.m_nGR820MaxSample, 2000},  {s.m_nPPSMaxSample, 2000},
        {s.m_nT41MaxSample, 2000},       {s.m_nT70MaxSample, 18000},   {s.m_nT27XMaxSample, 18000},
        {s.m_nTriggerMaxSample, 2000}};
    for (size_t i = 0; i < std::size(sizes); ++i)
        EXPECT_EQ(sizes[i].first, sizes[i].second) << "buffer size entry " << i;
}

TEST_F(SettingsTest, PortMappingRefusesCountsAndNumbersBeyondThePortTable)
{
    // the count is cut to the port table (it hung the start-up), numbers outside
    // COM1..COM256 are refused before any arithmetic on them
    WriteIni("[COMM/DRV PORT MAPPING]\r\nTotal ports=2000000000\r\n"
             "port1=COM-99999999999 0x2001 0 0x3f8 0x4 0 0 0x81 0 0.000\r\n"
             "port2=COM0 0x2001 0 0x3f8 0x4 0 0 0x81 0 0.000\r\n"
             "port3=COM257 0x2001 0 0x3f8 0x4 0 0 0x81 0 0.000\r\n"
             "port4=COM99999999999 0x2001 0 0x3f8 0x4 0 0 0x81 0 0.000\r\n"
             "port5=COM256 0x2001 0 0x3f8 0x4 0 0 0x81 0 0.000\r\n"
             "port256=COM1 0x2001 0 0x3f8 0x4 0 0 0x81 0 0.000\r\n"
             "port257=COM2 0x2001 0 0x3f8 0x4 0 0 0x81 0 0.000\r\n");
    CAppSettings s;
    s.LoadSettings();
    // Two lines pass: port5 with COM256, the highest number allowed, and port256, the last line
    // looked at. port257 lies past the cut, so its valid COM2 is not taken.
    ASSERT_EQ(s.m_commDrv.GetPortCount(), 2);
    std::string line;
    ASSERT_TRUE(s.m_commDrv.GetPortText(0, line));
    // Entries are ordered by COM number, not by line: COM1 comes first although it stood in
    // port256. The blank in the compared text keeps COM1 from matching COM10 and the like.
    EXPECT_EQ(line.substr(0, 5), "COM1 ");
    ASSERT_TRUE(s.m_commDrv.GetPortText(1, line));
    EXPECT_EQ(line.substr(0, 7), "COM256 ");
}

TEST_F(SettingsTest, PortMappingCountIsBoundedAndKeptWithoutTheDriver)
{
    // No driver library in this process: the mapping still goes back to the file.
    WriteIni("[COMM/DRV PORT MAPPING]\r\nTotal ports=2147483647\r\n"
             "port1=COM9 0x3001 0x1 0x135e 0x8018 0x1 0 0xc1 1 -2.500\r\n"
             "port2=COM2 0x2001 0 0x3f8 0x4 0 0 0x81 0 0.000\r\n");
    CAppSettings s;
    s.LoadSettings();
    // The count in the file is the largest 32-bit int, yet the result follows the two lines that
    // are really there.
    ASSERT_EQ(s.m_commDrv.GetPortCount(), 2);
    s.SaveSettings();
    EXPECT_EQ(Value("COMM/DRV PORT MAPPING", "Total ports"), "2");
    // The save sorts by COM number, so COM2 moves from port2 to port1. The fields of both lines
    // return unchanged, hexadecimal forms and the -2.500 included.
    EXPECT_EQ(Value("COMM/DRV PORT MAPPING", "port1"), "COM2 0x2001 0 0x3f8 0x4 0 0 0x81 0 0.000");
    EXPECT_EQ(Value("COMM/DRV PORT MAPPING", "port2"), "COM9 0x3001 0x1 0x135e 0x8018 0x1 0 0xc1 1 -2.500");
}

TEST_F(SettingsTest, RecentFileBecomesTheCurrentSurveyPath)
{
    // The folder does not exist here, so just the name after the last backslash is kept and placed
    // in the program folder.
    WriteIni("[Recent File List]\r\nFile1=C:\\Surveys\\Lake\\North.Survey\r\n");
    CAppSettings s;
    s.LoadSettings();
    EXPECT_EQ(g_strCurrentSurveyPath, JoinPath(GetProgramFolder(), "North.Survey"));

    const std::string existing = (m_dir / "Existing.Survey").string();
    // The temporary stream creates the file and closes it at the end of the statement, so it
    // exists before the load looks for it.
    std::ofstream(existing) << "x";
    WriteIni("[Recent File List]\r\nFile1=" + existing + "\r\n");
    s.LoadSettings();
    EXPECT_EQ(g_strCurrentSurveyPath, existing);

    s.SaveSettings();
    EXPECT_EQ(Value("Recent File List", "File1"), existing); // never written, left as it was
}

TEST_F(SettingsTest, CurrentDirectoryChangesTheWorkingFolderUnlessItIsTheDriveRoot)
{
    const fs::path work = m_dir / "work";
    fs::create_directories(work);
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);

    // A drive root is not followed, so the working folder must be the same after this load as
    // before it.
    WriteIni("[GPS]\r\nCurrentDirectory=C:\\\r\n");
    CAppSettings s;
    s.LoadSettings();
    char now[4096];
    ASSERT_NE(::getcwd(now, sizeof now), nullptr);
    EXPECT_STREQ(now, before);

    // A relative settings path must keep naming the same file after the change.
    ASSERT_EQ(::chdir(m_dir.c_str()), 0);
    // The relative name means m_ini only while the process stands in m_dir. The load moves it to
    // the work folder, where the same name would mean another file, so the path has to be made
    // absolute before that move.
    SetAppProfilePath("varnok.ini");
    WriteIni("[GPS]\r\nCurrentDirectory=" + work.string() + "\r\n");
    s.LoadSettings();
    ASSERT_NE(::getcwd(now, sizeof now), nullptr);
    // getcwd returns a path with links resolved, so the expected folder needs the same treatment
    // in case the temporary folder is reached through a link.
    EXPECT_EQ(fs::path(now), fs::canonical(work));
    EXPECT_TRUE(fs::equivalent(GetAppProfilePath(), m_ini));
    EXPECT_EQ(GetAppProfilePath().front(), '/');
    s.SaveSettings();
    EXPECT_EQ(Value("GPS", "CurrentDirectory"), fs::canonical(work).string());
    // A file here would mean that the save had followed the working folder instead of the settings
    // path.
    EXPECT_FALSE(fs::exists(work / "varnok.ini"));
}

TEST_F(SettingsTest, NewFileGetsEverySectionInTheDocumentedOrder)
{
    CAppSettings s;
    s.LoadSettings();
    s.SaveSettings();
    const CProfileFile p(m_ini);
    EXPECT_EQ(p.SectionNames(), kSectionOrder);
    // 16 times 8 entries, from CALIBRATION_0_0 to CALIBRATION_15_7.
    EXPECT_EQ(p.KeyNames("T7x calibration").size(), 128u);
    // keys as existing files hold them, with their formats
    struct KeyValue
    {
        const char* section;
        // The spelling is part of the file format, CENTAL and GADL included. With a corrected key,
        // a value in an existing file would no longer be found.
        const char* key;
        const char* value;
    } expected[] = {
        {"SURVEY WIZARD", "CENTAL MERIDIAN", "0.0000000000"},
        {"SURVEY WIZARD", "DISTANCE A", "10.00000"},
        {"SURVEY WIZARD", "DISTANCE C1", "0.75000"},
        {"SURVEY WIZARD", "USE PRINTER", "0"},
        {"SLOTS DEFAULTS", "GRADINET HORIZONTAL SCALE", "25.00000"},
        {"SLOTS DEFAULTS", "DEPTH HORIZONLAT SCALE", "20.00000"},
        {"SLOTS DEFAULTS", "ALTIMITER HORIZONTAL SCALE", "20.00000"},
        {"SLOTS WINDOW DEFAULTS", "Use pre-defined lauout", "1"},
        {"SLOTS WINDOW DEFAULTS", "ANNOTATION FONT PARAMETERS", "80 -11 400 0 0"},
        {"GPS WINDOW DEFAULTS", "KEEP GPS MAP ASECT RATIO", "1"},
        {"GPS WINDOW DEFAULTS", "GPS widnow scroll margin", "50"},
        {"GPS WINDOW DEFAULTS", "CLIP REGION FOR IMPORT", "-180.000000000 -90.000000000 180.000000000 90.000000000"},
        {"HELVO 12 SLOTS DEFAULTS", "HELVO 12 COIL 2 SCALE", "300.00000"},
        {"INFO", "Multiplier for T64 Calibration", "1.000000000"},
        {"INFO", "M FILTER PARAMETER", "-1.00000"},
        {"INFO", "Playback screen interval, ms", "10"},
        {"Tow depth parameters", "Cable Length", "100.000000"},
        {"T7x calibration", "CALIBRATION_15_7", "0 0 1 0"},
        {"GPX export", "Route interval", "100.000"},
        {"Interpolator", "Interpolator start distance", "10.00"},
        {"New line(s) create", "Line assesment swath", "2.000000"},
        {"Use dynamic interface to GDAL library", "Use GADL", "1"},
        {"Update check data", "Date of latest released on FTP", "01/01/98"},
        {"TOOLTIPS", "Background", "14811135"},
        {"FLAGS", "GPS  flag decorations", "0"},
        {"GPX WIZARD", "GPX WIZARD LENGTH", "200.000000"},
        {"COMM/DRV PORT MAPPING", "Total ports", "0"},
        {"PORTS", "DAS driver name", "KMB1700.DLL"},
        {"DATABAR", "Font", "80"},
        {"GPS WINDOW BITMAP SIZE", "GPS WINDOW AUTO SIZE", "1"},
    };
    for (const KeyValue& kv : expected)
        EXPECT_EQ(Value(kv.section, kv.key), kv.value) << kv.section << " / " << kv.key;
    EXPECT_FALSE(p.HasKey("SURVEY WIZARD", "CALIBRATION DEFAULT"));
    EXPECT_FALSE(p.HasSection("Recent File List"));
    // one more load and save changes nothing
    const std::string first = ReadIni();
    // A second object gets its values through the file alone. Equal bytes afterwards show that
    // each written format reads back to a value that is written the same way.
    CAppSettings again;
    again.LoadSettings();
    again.SaveSettings();
    EXPECT_EQ(ReadIni(), first);
}

TEST_F(SettingsTest, RoundTripKeepsForeignSectionsAndTheirOrder)
{
    // Foreign sections stand before, between and after the program's own, with a comment, blank
    // lines and an empty value, so a save that rewrote or reordered the file would show.
    WriteIni("; written by hand\r\n"
             "[Recent File List]\r\nFile1=\r\nFile2=old.Survey\r\n\r\n"
             "[My tools]\r\nColour=blue\r\n\r\n"
             "[INFO]\r\nSURVEY UNITS=1\r\nSomething else=kept\r\n\r\n"
             "[DATABAR]\r\nFont=120\r\n\r\n"
             "[WNDPOS]\r\nshowCmd=3\r\n\r\n"
             "[Settings]\r\nPreviewPages=2\r\n");
    CAppSettings s;
    s.LoadSettings();
    EXPECT_EQ(s.m_nSurveyUnits, 1);
    EXPECT_EQ(g_nDataBarFont, 120);
    // The changed value must replace the old one in place, inside a section that also holds a
    // foreign key.
    s.m_nSurveyUnits = 0;
    s.SaveSettings();

    const std::string text = ReadIni();
    // rfind with position 0 can match only at the start, so this tests that the file begins with
    // the untouched text.
    EXPECT_EQ(text.rfind("; written by hand\r\n[Recent File List]\r\nFile1=\r\nFile2=old.Survey\r\n\r\n[My tools]\r\nColour=blue\r\n", 0), 0u);
    const CProfileFile p(m_ini);
    std::vector<std::string> names = p.SectionNames();
    std::vector<std::string> head(names.begin(), names.begin() + 6);
    EXPECT_EQ(head, (std::vector<std::string>{"Recent File List", "My tools", "INFO", "DATABAR", "WNDPOS", "Settings"}));
    // the sections the file lacked follow in the documented order
    std::vector<std::string> expectedTail;
    // INFO and DATABAR were already in the file and keep their places in the head, so they must
    // not appear again in the tail.
    for (const std::string& n : kSectionOrder)
        if (n != "INFO" && n != "DATABAR")
            expectedTail.push_back(n);
    EXPECT_EQ(std::vector<std::string>(names.begin() + 6, names.end()), expectedTail);
    EXPECT_EQ(Value("INFO", "Something else"), "kept");
    EXPECT_EQ(Value("INFO", "SURVEY UNITS"), "0");
    EXPECT_EQ(Value("WNDPOS", "showCmd"), "3");
    EXPECT_EQ(Value("Settings", "PreviewPages"), "2");
}

// Every moment that writes the settings (survey opened, closed, exit) tells
// the operator of a file that cannot be written only the first time.
TEST_F(SettingsTest, AFailedSaveIsToldOncePerFileAndRun)
{
    std::vector<std::string> texts;
    // The responder answers in place of the message box and collects the texts. It refers to the
    // local list, so it is removed at the end of the test.
    SetMessageBoxResponder([&](const std::string& text, UINT) {
        texts.push_back(text);
        return IDOK;
    });
    // A link into a folder that is not there: the box names the file the
    // link leads to, which is the one missing, not the link, which stands.
    const std::string lost = (m_dir / "lost.ini").string();
    fs::create_symlink(m_dir / "gone" / "varnok.ini", lost);
    SetAppProfilePath(lost);
    CAppSettings s;
    s.SaveSettings();
    s.SaveSettings();
    // A different error for the same file still adds no second message: the file decides, not the
    // reason.
    s.SaySettingsNotWritten(lost, EACCES); // the window placement, say
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "Settings file could not be written:\n" + (m_dir / "gone" / "varnok.ini").string() +
                            "\nNo such file or directory");
    // another file is another message
    const std::string unreadable = (m_dir / "unreadable.ini").string();
    // A folder under the settings file's name cannot be opened for writing, which gives a second
    // kind of failure on another path.
    fs::create_directory(unreadable);
    SetAppProfilePath(unreadable);
    s.SaveSettings();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], "Settings file could not be written:\n" + unreadable + "\nIs a directory");
    SetMessageBoxResponder(nullptr);
}
