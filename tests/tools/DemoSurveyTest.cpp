// The demo survey in resources/ is what the generator and the survey writer
// make now, and its records read back through the program's own parsers.
#include "tools/DemoSurvey.h"
#include "tools/DemoSurveyWriter.h"

#include "platform/DataFileIndex.h"
#include "printlib/InterfaceArray.h"
#include "printlib/MagPageWithDC.h"
#include "printlib/MagSlot.h"
#include "printlib/PrintTestSupport.h"

#include "devices/DeviceArray.h"
#include "devices/Sample.h"
#include "devices/links/SerialDemo.h"
#include "display/SlotWnd.h"
#include "instruments/gps/Gps.h"
#include "magnetometers/T70Mag.h"
#include "map/MapWnd.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::filesystem::path kResources = std::filesystem::path(VARNOK_SOURCE_DIR) / "resources";

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t nl = text.find('\n', from);
        lines.push_back(text.substr(from, nl - from + 1));
        from = nl == std::string::npos ? text.size() : nl + 1;
    }
    return lines;
}

// Index of the first differing byte, or -1.
long FirstDifference(const std::string& a, const std::string& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

struct TempFolder
{
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("varnok-demo-" + std::to_string(::getpid()));
    TempFolder() { std::filesystem::create_directories(path); }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

const demo::Replay& Replay()
{
    static const demo::Replay r = demo::MakeReplay();
    return r;
}

double Distance(double lat1, double lon1, double lat2, double lon2)
{
    return std::hypot((lat2 - lat1) * demo::MetresPerDegreeLat(), (lon2 - lon1) * demo::MetresPerDegreeLon());
}

} // namespace

TEST(DemoSurvey, ReplayFilesInTheRepositoryAreWhatTheGeneratorWrites)
{
    for (const auto& [name, text] : {std::pair{demo::kGpsFile, Replay().gpsText},
                                     std::pair{demo::kMagFile, Replay().magText}}) {
        const std::string stored = ReadFile(kResources / name);
        EXPECT_EQ(FirstDifference(stored, text), -1)
            << name << " is stale: run the demo_survey tool on resources/ and commit the result";
    }
}

TEST(DemoSurvey, SurveyInTheRepositoryIsWhatTheWriterWrites)
{
    TempFolder dir;
    const std::string fresh = (dir.path / demo::kSurveyFile).string();
    ASSERT_EQ(demo::WriteSurvey(fresh), 1);
    const std::string made = ReadFile(fresh);
    const std::string stored = ReadFile(kResources / demo::kSurveyFolder / demo::kSurveyFile);
    ASSERT_EQ(stored.size(), made.size()) << "the survey is stale: run the demo_survey tool on resources/";
    // Only the time of the save may differ: "MM/DD/YY HH:MM" after the title.
    const std::size_t saved = made.rfind("Varnok time: ");
    ASSERT_NE(saved, std::string::npos);
    std::string a = stored, b = made;
    a.replace(saved + 13, 14, 14, '#');
    b.replace(saved + 13, 14, 14, '#');
    EXPECT_EQ(FirstDifference(a, b), -1) << "the survey is stale: run the demo_survey tool on resources/";
}

TEST(DemoSurvey, PageLayoutInTheRepositoryIsWhatTheWriterWrites)
{
    TempFolder dir;
    const std::string fresh = (dir.path / demo::kPageFile).string();
    ASSERT_TRUE(demo::WritePage(fresh));
    EXPECT_EQ(FirstDifference(ReadFile(kResources / demo::kSurveyFolder / demo::kPageFile), ReadFile(fresh)), -1)
        << "the page layout is stale: run the demo_survey tool on resources/";
}

namespace {

// The demo's T70 records as the page reads them through the interface array.
CTableInterface* DemoRecords()
{
    double start = 0;
    EXPECT_EQ(ParseTimeDate((std::string(demo::kDate) + " 08:00:00").c_str(), &start), 1);
    std::vector<double> times;
    std::vector<std::vector<double>> rows;
    for (const demo::MagRecord& m : Replay().mag) {
        times.push_back(start + m.ms / 1000.0);
        rows.push_back({m.field, m.signal, m.depth, m.altitude});
    }
    return new CTableInterface(demo::kMagAlias, "mag signal depth alt", times, rows);
}

// The share of each slot's area that its first curve's colour (red) covers,
// with the page rendered over its first 20 minutes of demo data.
std::vector<double> RedShareOfSlots(CMagPage& layout)
{
    constexpr double k = 4; // pixels per mm
    std::unique_ptr<CTableInterface> records(DemoRecords());
    CInterfaceArray array;
    array.AddInterface(records.get());
    QImage image(int(layout.paperWidth * k), int(layout.paperHeight * k), QImage::Format_RGB32);
    image.fill(Qt::white);
    std::vector<double> shares;
    {
        QPainter painter(&image);
        CMagPageWithDC page(&painter, layout.paperWidth, layout.paperHeight);
        page.CopyFrom(layout);
        page.interfaceArray = &array;
        page.RegisterChannels();
        page.SetWindowStart("08:00:00", demo::kDate);
        page.RenderPageForPrint();
        for (int i = 0; i < page.slotCount; ++i) {
            const CMagSlot* slot = page.GetSlot(i);
            int red = 0, all = 0;
            for (int y = int(slot->top * k) + 2; y < int(slot->bottom * k) - 2; ++y)
                for (int x = int(slot->left * k) + 2; x < int(slot->right * k) - 2; ++x, ++all)
                    red += image.pixel(x, y) == qRgb(255, 0, 0);
            shares.push_back(all ? double(red) / all : 1.0);
        }
    }
    array.RemoveDevice(demo::kMagAlias);
    return shares;
}

} // namespace

TEST(DemoSurvey, PageLayoutPrintsTheDemoDataAsReadableCurves)
{
    // The survey names its page layout, which lies beside it.
    CDeviceArray survey;
    ASSERT_EQ(survey.LoadProject((kResources / demo::kSurveyFolder / demo::kSurveyFile).string()), 1);
    EXPECT_EQ(survey.m_pageFileName, demo::kPageFile);
    CMagPage demoPage(297, 210);
    ASSERT_EQ(ReadPageFile(demoPage, (kResources / demo::kSurveyFolder / demo::kPageFile).c_str()), 1);
    ASSERT_EQ(demoPage.slotCount, 3);
    // Signal, field and fish: each a line, not a band.
    for (double share : RedShareOfSlots(demoPage))
        EXPECT_LT(share, 0.1);
    // The sample layout of that configuration, meant for other data, turns
    // the same signal and field into solid bands.
    CMagPage sample(297, 210);
    ASSERT_EQ(ReadPageFile(sample, (kResources / "single_mag_depth_alt.page").c_str()), 1);
    const std::vector<double> bands = RedShareOfSlots(sample);
    ASSERT_EQ(bands.size(), 3u);
    EXPECT_GT(bands[0], 0.5);
}

TEST(DemoSurvey, SurveyLoadsWithItsReplayingDevicesWindowsAndInterpolator)
{
    CDeviceArray survey;
    ASSERT_EQ(survey.LoadProject((kResources / demo::kSurveyFolder / demo::kSurveyFile).string()), 1);
    ASSERT_EQ(survey.GetDeviceCount(), 2);
    auto* gps = dynamic_cast<CGps*>(survey.GetDevice(0));
    auto* mag = dynamic_cast<CT70Mag*>(survey.GetDevice(1));
    ASSERT_TRUE(gps && mag);
    EXPECT_EQ(mag->GetAlias(), "TALVIN");
    EXPECT_EQ(mag->GetChannelCount(), 4);
    for (CSerialDevice* d : {static_cast<CSerialDevice*>(gps), static_cast<CSerialDevice*>(mag)}) {
        EXPECT_EQ(d->m_replayFromFile, 1);
        EXPECT_EQ(d->m_replayPacing, 1);
    }
    // A missing replay file is looked for beside the program.
    EXPECT_EQ(std::filesystem::path(mag->m_replayFile).filename().string(), demo::kMagFile);
    EXPECT_EQ(std::filesystem::path(gps->m_replayFile).filename().string(), demo::kGpsFile);
    auto* chart = dynamic_cast<CSlotWnd*>(mag->GetDisplays().GetDisplay(0));
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->GetSlotCount(), 3);
    auto* map = dynamic_cast<CMapWnd*>(gps->GetDisplays().GetDisplay(0));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->plotFishPosition, 1);
    EXPECT_EQ(survey.m_interpolator.m_bEnabled, 1);
    EXPECT_DOUBLE_EQ(survey.m_interpolator.m_dCableLayback, demo::kLayback);
    EXPECT_EQ(survey.m_passwordProtected, 0);
}

TEST(DemoSurvey, EveryLineParsesToTheGeneratedValues)
{
    CDeviceArray survey;
    ASSERT_EQ(survey.LoadProject((kResources / demo::kSurveyFolder / demo::kSurveyFile).string()), 1);
    auto* gps = dynamic_cast<CGps*>(survey.GetDevice(0));
    auto* mag = dynamic_cast<CT70Mag*>(survey.GetDevice(1));
    ASSERT_TRUE(gps && mag);

    CSampleRing ring;
    ASSERT_GT(ring.Allocate(4, CGps::CHANNELS), 0);
    const std::vector<std::string> gpsLines = Lines(ReadFile(kResources / demo::kGpsFile));
    const auto& fixes = Replay().gps;
    ASSERT_EQ(gpsLines.size(), 2 * fixes.size() - 1); // the lead-in is a GGA alone
    for (std::size_t i = 0; i < gpsLines.size(); ++i) {
        const std::string& line = gpsLines[i];
        const demo::GpsRecord& g = fixes[(i + 1) / 2];
        const bool gga = i == 0 || i % 2 == 1; // the lead-in, then GGA and VTG each second
        SCOPED_TRACE(line);
        ASSERT_EQ(gps->ParseString(line.c_str(), 1000.0 * i, &ring, static_cast<int>(line.size())), gga ? 1 : 0);
        if (!gga) {
            EXPECT_NEAR(gps->GetHeading(), g.course, 1e-3);
            EXPECT_NEAR(gps->GetSpeed(), g.knots, 1e-3);
            continue;
        }
        int index = 0;
        SampleRecord* s = ring.GetLatest(index);
        ASSERT_NE(s, nullptr);
        EXPECT_NEAR(s->values[0], g.lon, 1e-9);
        EXPECT_NEAR(s->values[1], g.lat, 1e-9);
        EXPECT_EQ(s->values[2], 2);  // differential fix
        EXPECT_EQ(s->values[3], 9);  // satellites
        const long long t = demo::kStartSecondOfDay + g.ms / 1000;
        EXPECT_NEAR(s->values[5], t / 3600 * 10000 + t / 60 % 60 * 100 + t % 60, 1e-6);
    }

    CSampleRing magRing;
    ASSERT_GT(magRing.Allocate(4, mag->GetChannelCount()), 0);
    const std::vector<std::string> magLines = Lines(ReadFile(kResources / demo::kMagFile));
    const auto& records = Replay().mag;
    ASSERT_EQ(magLines.size(), records.size());
    for (std::size_t i = 0; i < magLines.size(); ++i) {
        const std::string& line = magLines[i];
        const demo::MagRecord& m = records[i];
        SCOPED_TRACE(line);
        ASSERT_EQ(mag->ParseString(line.c_str(), 100.0 * i, &magRing, static_cast<int>(line.size())), 1);
        int index = 0;
        SampleRecord* s = magRing.GetLatest(index);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->count, 4);
        EXPECT_DOUBLE_EQ(s->values[0], m.field);
        EXPECT_DOUBLE_EQ(s->values[1], m.signal);
        EXPECT_NEAR(s->values[2], m.depth, 1e-5);    // the calibration runs in single precision
        EXPECT_NEAR(s->values[3], m.altitude, 1e-5);
    }
}

TEST(DemoSurvey, TimeStampsRiseSteadilyAndBothFilesSpanTheSameTime)
{
    struct Case
    {
        const char* file;
        double step;      // ms between records
        bool pairs;       // GGA and VTG share a time
    };
    std::vector<std::pair<double, double>> spans;
    for (const Case& c : {Case{demo::kGpsFile, 1000, true}, Case{demo::kMagFile, 100, false}}) {
        SCOPED_TRACE(c.file);
        const std::vector<std::string> lines = Lines(ReadFile(kResources / c.file));
        ASSERT_GT(lines.size(), 100u);
        std::vector<double> times;
        for (const std::string& line : lines) {
            ASSERT_GE(line.size(), 2u);
            ASSERT_EQ(line.substr(line.size() - 2), "\r\n"); // whole lines, as raw data files have them
            times.push_back(CSerialDemo::ParseLineTime(line));
            ASSERT_GE(times.back(), 0) << line;
        }
        // The lead-in one interval before the first delivered record.
        EXPECT_DOUBLE_EQ(times[1] - times[0], c.step);
        for (std::size_t i = 2; i < times.size(); ++i) {
            const double expected = c.pairs && i % 2 == 0 ? 0 : c.step;
            ASSERT_DOUBLE_EQ(times[i] - times[i - 1], expected) << "line " << i + 1;
        }
        spans.emplace_back(times.front(), times.back());
    }
    EXPECT_EQ(spans[0], spans[1]);
    // After the last line the rewind pauses by the lead-in's interval: a round
    // of the replay takes the span, which is the circuit's period.
    EXPECT_DOUBLE_EQ(spans[0].second - spans[0].first, demo::PeriodSeconds() * 1000.0);
}

TEST(DemoSurvey, CircuitClosesAndTheReplayRunsOnAcrossTheRewind)
{
    const demo::Pose start = demo::PoseAt(0), end = demo::PoseAt(demo::CircuitLength());
    EXPECT_NEAR(start.x, end.x, 1e-6);
    EXPECT_NEAR(start.y, end.y, 1e-6);
    EXPECT_NEAR(std::fmod(end.heading, 360.0), 0.0, 1e-6);
    const double speed = demo::Speed();
    EXPECT_NEAR(speed, 2.0, 0.01);

    // Fixes one second apart, and the last is one second before the first
    // again (after the rewind).
    const auto& g = Replay().gps;
    for (std::size_t i = 2; i < g.size(); ++i)
        ASSERT_NEAR(Distance(g[i - 1].lat, g[i - 1].lon, g[i].lat, g[i].lon), speed, 0.05) << i;
    EXPECT_NEAR(Distance(g.back().lat, g.back().lon, g[1].lat, g[1].lon), speed, 0.05);

    // The four lines are 1 km long, 100 m apart, heading north and south in turn.
    for (int line = 0; line < 4; ++line) {
        const double s0 = line * (demo::kLineLength + demo::kPi * demo::kLineSpacing / 2);
        const demo::Pose a = demo::PoseAt(s0), b = demo::PoseAt(s0 + demo::kLineLength);
        EXPECT_NEAR(a.x, line * demo::kLineSpacing, 1e-6);
        EXPECT_NEAR(b.x, a.x, 1e-6);
        EXPECT_NEAR(std::fabs(b.y - a.y), demo::kLineLength, 1e-6);
        EXPECT_NEAR(a.heading, line % 2 ? 180.0 : 0.0, 1e-6);
    }

    // The field shows its anomalies, and runs on smoothly across the rewind.
    const auto& m = Replay().mag;
    double lo = 1e9, hi = -1e9;
    for (const demo::MagRecord& r : m) {
        lo = std::min(lo, r.field);
        hi = std::max(hi, r.field);
    }
    EXPECT_GT(hi - lo, 100.0);
    EXPECT_LT(std::fabs(m.back().field - m[1].field), 0.5);
    // The sensor trails the boat by the layback along the track.
    const demo::Pose boat = demo::PoseAt(demo::kStartDistance + speed * 100);
    const demo::MagRecord& at100 = m[10 + 1000];
    ASSERT_EQ(at100.ms, 100000);
    EXPECT_NEAR(boat.y - at100.y, demo::kLayback, 1e-6);
    EXPECT_NEAR(boat.x, at100.x, 1e-6);
}
