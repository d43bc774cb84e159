// Program-wide accessors that need the application: flag names, the man
// over board state and starting an outside program.
#include "app/AppTestSupport.h"
#include "app/dialogs/MagplayDlg.h"
#include "app/survey/SurveyAccessors.h"
#include "app/survey/UserFlags.h"
#include "devices/DeviceArray.h"
#include "devices/PrintLibrary.h"
#include "devices/PrintLibraryExports.h"
#include "devices/SurveyContext.h"
#include "instruments/gps/Gps.h"
#include "instruments/gps/GpsFeed.h"
#include "ManualClock.h"
#include "map/MapWnd.h"
#include "magnetometers/T41Mag.h"
#include "magnetometers/T70Mag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>
#include <vector>

TEST(SurveyAccessors, FlagNamesByKind)
{
    const std::string longText(150, 'x');
    const struct
    {
        int kind;
        std::string text;
        int count, textIsName;
        std::string name;
    } cases[] = {
        {0, "L1", 4, 0, "G_L1#5"},   {1, "L1", 0, 0, "F_L1#1"},          {2, "A", 9, 0, "MAP_A#10"},
        {3, "any", 2, 0, "MOB"},     {5, longText, 0, 0, longText.substr(0, 99)},
        {0, longText, 0, 1, longText.substr(0, 99)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MakeFlagName(c.kind, c.text, c.count, c.textIsName), c.name) << c.kind << " " << c.text;
}

TEST(SurveyAccessors, AddFlagNumbersAndTakesTheLineOnlyWhileLogging)
{
    CUserFlags& flags = GetUserFlags();
    const int before = flags.GetCount();
    AddFlag(0, 1.0, 2.0, 1000.0, "L1", nullptr, 0);
    CDeviceArray survey;
    survey.m_currentLine.SetLineNumber(42);
    SetOpenSurvey(&survey);
    AddFlag(1, 1.0, 2.0, 2000.0, "L1", nullptr, 0);
    survey.m_logging = 1;
    AddFlag(1, 1.0, 2.0, 3000.0, "L1", nullptr, 0);
    SetOpenSurvey(nullptr);
    ASSERT_EQ(flags.GetCount(), before + 3);
    EXPECT_STREQ(flags.GetAt(before)->name, ("G_L1#" + std::to_string(before + 1)).c_str());
    EXPECT_EQ(flags.GetAt(before)->line, -1);
    EXPECT_EQ(flags.GetAt(before + 1)->line, -1);
    EXPECT_EQ(flags.GetAt(before + 2)->line, 42);
    EXPECT_EQ(HasUserFlags(), 1);

    // Charts read the same flags through the context the application installs.
    CAppChartContext chart;
    SetChartContext(&chart);
    const std::vector<ChartFlagMark> marks = GetChartContext().GetUserFlags();
    SetChartContext(nullptr);
    ASSERT_EQ(static_cast<int>(marks.size()), flags.GetCount());
    EXPECT_EQ(marks[before + 2].name, flags.GetAt(before + 2)->name);
    EXPECT_DOUBLE_EQ(marks[before + 2].timeMs, 3000.0);
}

TEST(SurveyAccessors, ManOverBoardPositionOnlyWhileItsWindowIsOpen)
{
    double lon = 0, lat = 0, t = 0;
    EXPECT_EQ(GetManOverBoardPosition(&lon, &lat, &t), 0);
    int window = 0;
    SetManOverBoardPosition(&window, 5.5, 60.25, 99.0);
    EXPECT_EQ(GetManOverBoardPosition(&lon, &lat, nullptr), 1);
    EXPECT_EQ(lon, 5.5);
    EXPECT_EQ(lat, 60.25);
    SetManOverBoardPosition(nullptr, 0, 0, 0);
}

TEST(SurveyAccessors, RunProgramAndWaitTakesAnArgumentVector)
{
    int code = -1;
    // The argument is one word for the program: no shell splits or expands it.
    EXPECT_EQ(RunProgramAndWait("/bin/sh", {"-c", "exit 7", "; exit 9"}, 1, &code), 1);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(RunProgramAndWait("/no/such/program", {}, 1, &code), 0);
}

TEST(SurveyAccessors, InstrumentPortDefaultsAreTheProgramSettings)
{
    TestApp app;
    app.m_nGyroPort = 4;
    app.m_nGyroBD = 9;
    int port = 0, baud = 0;
    GetSurveyContext().GetKindPortDefaults("Gyro", port, baud);
    EXPECT_EQ(port, 4);
    EXPECT_EQ(baud, 9);
    GetSurveyContext().SetKindPortDefaults("Cable", 7, 3);
    EXPECT_EQ(app.m_nCablePort, 7);
    EXPECT_EQ(app.m_nCableBD, 3);
    GetSurveyContext().GetKindPortDefaults("Other", port, baud);
    EXPECT_EQ(port, 1);
    EXPECT_EQ(baud, 6);
}

namespace {

// A magnetometer model with the gradient flag its sensor count would give it.
template <typename Mag>
struct GradientMag : Mag
{
    explicit GradientMag(int gradient) { this->m_gradient = gradient; }
};

} // namespace

TEST(SurveyAccessors, GradientChannelOnlyFromT70AndT41Gradiometers)
{
    EXPECT_EQ(HasGradientChannel(0), 0); // no survey
    const struct
    {
        const char* what;
        CDevice* device;
        int expected;
    } cases[] = {
        {"T41 one sensor", new GradientMag<CT41Mag>(0), 0},
        {"T41 gradient", new GradientMag<CT41Mag>(1), 1},
        {"T70 gradient", new GradientMag<CT70Mag>(1), 1},
        {"T27X", new GradientMag<CT27XMag>(1), 0},
    };
    for (const auto& c : cases) {
        CDeviceArray survey;
        survey.AddDevice(c.device);
        SetOpenSurvey(&survey);
        EXPECT_EQ(HasGradientChannel(0), c.expected) << c.what;
        // No engine runs, so asking for its magnetometer part changes nothing.
        EXPECT_EQ(HasGradientChannel(1), c.expected) << c.what;
        SetOpenSurvey(nullptr);
    }
}

TEST(SurveyAccessors, FlagsFromThePageEditorMoveFromLocalTimeToUtcOutsidePlayback)
{
    const char* oldTz = std::getenv("TZ");
    const std::string savedTz = oldTz ? oldTz : "";
    CUserFlags flags;
    const double local = 1.7e9; // seconds, local calendar
    const struct
    {
        const char* tz;
        double hours; // added to reach UTC
    } zones[] = {{"<+03>-3", -3}, {"AAA5BBB,J1/0,J365/25", 4}}; // no summer; summer all year
    for (const auto& z : zones) {
        setenv("TZ", z.tz, 1);
        tzset();
        ASSERT_EQ(AddFlagCallback(&flags, 0, 1.0, 2.0, local, "F", "01/01/24", "00:00:00.000", -1), 1);
        EXPECT_DOUBLE_EQ(flags.GetAt(flags.GetCount() - 1)->time, local * 1000.0 + z.hours * 3600000.0) << z.tz;
    }
    CDeviceArray survey;
    survey.m_playback = 1;
    SetOpenSurvey(&survey);
    ASSERT_EQ(AddFlagCallback(&flags, 0, 1.0, 2.0, local, "F", "01/01/24", "00:00:00.000", -1), 1);
    SetOpenSurvey(nullptr);
    EXPECT_DOUBLE_EQ(flags.GetAt(flags.GetCount() - 1)->time, local * 1000.0);
    EXPECT_EQ(AddFlagCallback(nullptr, 0, 1.0, 2.0, local, "F", "", "", -1), 0);
    if (oldTz)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(SurveyAccessors, PlaybackAccessorsWithoutAPlaybackWindow)
{
    // Charts and the status bar ask on every redraw, with or without playback.
    ASSERT_EQ(GetPlaybackDialog(), nullptr);
    std::string timeText = "kept", dateText = "kept";
    double seconds = 5;
    EXPECT_EQ(GetPlaybackPositionTime(timeText, dateText, seconds), 0);
    EXPECT_EQ(GetPlaybackSpeedFactor(), -1.0);
    CAppChartContext chart;
    EXPECT_EQ(chart.GetPlaybackSpeedFactor(), -1.0);
}

TEST(SurveyAccessors, ChartFlagsReadTheGpsTrackOfTheOpenSurvey)
{
    // "Set GPS Flag" places the flag on the newest plotted fix: without the
    // track the command did nothing at all.
    TestApp app;
    CAppChartContext chart;
    EXPECT_EQ(chart.GetGpsTrackStore(), nullptr);
    auto* survey = new CDeviceArray;
    SetOpenSurvey(survey);
    auto* gps = new CGps;
    gps->SetAlias("NAV");
    survey->AddDevice(gps);
    auto* map = new CMapWnd;
    gps->AddDisplay(map);
    ASSERT_NE(map->GetRing(), nullptr);
    EXPECT_EQ(chart.GetGpsTrackStore(), map->GetRing());

    // The chart's flag keys judge the GPS's own fix, as man over board does:
    // none before the first, then its age on the clock, which the receiver's
    // quality-0 sentences without a position do not change.
    ManualClock clock;
    SetPcClock(&clock);
    double age = -1;
    EXPECT_EQ(chart.GetGpsFixAge(age), 0);
    const double fix = static_cast<double>(clock.ms.load());
    ASSERT_EQ(FeedGpsSentence(*gps, kGpsFixSentence, fix), 1);
    EXPECT_EQ(FeedGpsSentence(*gps, "$GPGGA,123554.00,,,,,0,00,99.9,,M,,M,,*5B", fix + 35000), 0);
    clock.ms += 35000;
    ASSERT_EQ(chart.GetGpsFixAge(age), 1);
    EXPECT_EQ(age, 35000);
    SetPcClock(nullptr);
    SetOpenSurvey(nullptr);
    delete survey;
}

namespace {

// Which page the printing library was asked to lay out, and which pages were
// asked for their slot count; each page's count is its int.
struct LayoutRecorder
{
    static inline void* laidOut = nullptr;
    static inline std::vector<void*> counted;
    static int TotalSlots(void* page)
    {
        counted.push_back(page);
        return *static_cast<int*>(page);
    }
    static int Autoconfigure(int, PrintSlotDesc**, void* page, void*)
    {
        laidOut = page;
        return 0;
    }
    static void* Resolve(const char* name)
    {
        if (std::strcmp(name, "GetTotalPrintSlots") == 0)
            return reinterpret_cast<void*>(&TotalSlots);
        if (std::strcmp(name, "Autoconfigure") == 0)
            return reinterpret_cast<void*>(&Autoconfigure);
        return nullptr;
    }
};

} // namespace

TEST(SurveyAccessors, AutoconfigureLaysOutThePageItIsGiven)
{
    static_assert(std::is_same_v<decltype(&LayoutRecorder::TotalSlots), decltype(&::GetTotalPrintSlots)>);
    static_assert(std::is_same_v<decltype(&LayoutRecorder::Autoconfigure), decltype(&::Autoconfigure)>);
    SetPrintExportResolver(&LayoutRecorder::Resolve);
    MessageRecorder boxes;
    int surveyPage = 3, array = 0;
    CDeviceArray survey;
    survey.m_page = &surveyPage;
    survey.m_interfaceArray = &array;
    SetOpenSurvey(&survey);

    // The editor's copy has no slots yet: laid out without a question, and
    // the survey's page, which has a layout, is left alone.
    int edited = 0;
    AutoconfigureCallback(&edited, 1);
    EXPECT_EQ(LayoutRecorder::laidOut, &edited);
    EXPECT_EQ(LayoutRecorder::counted, std::vector<void*>{&edited});
    EXPECT_TRUE(boxes.boxes.empty());

    // A copy that has slots asks first; No keeps them.
    edited = 2;
    LayoutRecorder::laidOut = nullptr;
    boxes.answer = IDNO;
    AutoconfigureCallback(&edited, 1);
    EXPECT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(LayoutRecorder::laidOut, nullptr);
    boxes.answer = IDYES;
    AutoconfigureCallback(&edited, 1);
    EXPECT_EQ(LayoutRecorder::laidOut, &edited);

    SetOpenSurvey(nullptr);
    SetPrintExportResolver(nullptr);
    survey.m_page = survey.m_interfaceArray = nullptr;
    LayoutRecorder::counted.clear();
    LayoutRecorder::laidOut = nullptr;
}
