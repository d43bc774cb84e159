/*
 * Saves a survey holding a GPS device with a map display, loads and saves it twice more, and
 * compares the last two files byte for byte. A second test watches when the GPS track store
 * becomes available as devices and displays are added. The GPS devices and maps are made with new
 * and handed to their containers, and nothing here deletes them.
 */
#include "MapTestSupport.h"

#include "devices/GpsTrackStore.h"
#include "instruments/gps/Gps.h"
#include "map/MapWnd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace maptest;

namespace {

Bytes ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The process id keeps parallel runs apart, and the destructor removes the folder even when an
// ASSERT leaves the test early.
struct TempFolder
{
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("varnok-map-" + std::to_string(::getpid()));
    TempFolder() { std::filesystem::create_directories(path); }
    ~TempFolder() { std::filesystem::remove_all(path); }
    std::string File(const std::string& name) const { return (path / name).string(); }
};

} // namespace

TEST(MapSurveyFile, ASurveyWithAGpsDisplaySavesBackByteForByte)
{
    TempFolder dir;
    const std::string first = dir.File("first.Survey");
    {
        CDeviceArray survey;
        auto* gps = new CGps;
        gps->SetAlias("NAV");
        survey.AddDevice(gps);
        auto* map = new CMapWnd;
        // Differs from the 1000 a new map starts with, so a loaded 3000 can come only from the
        // file.
        map->viewWidthM = 3000;
        map->viewHeightM = 1500;
        map->keepAspect = 1; // the scale follows only a view's area
        map->trueAzimuth = 33;
        map->backgroundColour = 0x102030;
        map->plotFormulas[0].text = "[NAV#1]";
        map->plotFormulas[0].enabled = 1;
        map->annotationFontDesc.face = "DejaVu Sans";
        map->cogEnabled = 1;
        gps->AddDisplay(map);
        ASSERT_EQ(survey.SaveProject(first, 1), 1);
    }
    // The first load resolves the chart printer's stored Windows path beside
    // the program; from then on a save gives back what was opened.
    const std::string second = dir.File("second.Survey");
    const std::string third = dir.File("third.Survey");
    for (const auto& [from, to] : {std::pair{first, second}, std::pair{second, third}}) {
        CDeviceArray survey;
        ASSERT_EQ(survey.LoadProject(from), 1);
        ASSERT_EQ(survey.GetDeviceCount(), 1);
        auto* map = dynamic_cast<CMapWnd*>(survey.GetDevice(0)->GetDisplays().GetDisplay(0));
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->loadedVersion, CMapWnd::VERSION);
        EXPECT_EQ(map->viewWidthM, 3000.0);
        EXPECT_EQ(map->trueAzimuth, 33.0);
        EXPECT_EQ(map->plotFormulas[0].text, "[NAV#1]");
        EXPECT_EQ(map->annotationFontDesc.face, "DejaVu Sans");
        // Both passes set the same modes before saving, so these calls cannot make the second and
        // third files differ.
        survey.SetGpsDisplayMode();
        EXPECT_EQ(map->displayMode, 3);
        survey.SetMapOption(7);
        EXPECT_EQ(survey.GetMapOption(), 7);
        ASSERT_EQ(survey.SaveProject(to, 1), 1);
    }
    const Bytes a = ReadAll(second), b = ReadAll(third);
    // Stops at the end of the shorter file, so a longer third file would pass the last check; the
    // size comparison catches that.
    const auto diff = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(diff.first == a.end()) << "first difference at byte " << (diff.first - a.begin());
}

TEST(MapSurveyFile, TheTrackStoreIsTheFirstGpsMapsRing)
{
    EXPECT_EQ(GetGpsTrackStore(), nullptr);
    OpenSurvey open;
    EXPECT_EQ(GetGpsTrackStore(), nullptr);
    open.Add("MAG", 3);
    auto* gps = new CGps;
    gps->SetAlias("NAV");
    open.survey->AddDevice(gps);
    EXPECT_EQ(GetGpsTrackStore(), nullptr); // no display yet
    auto* map = new CMapWnd;
    gps->AddDisplay(map);
    // Without this check two null pointers would compare equal below.
    ASSERT_NE(map->GetRing(), nullptr);
    EXPECT_EQ(GetGpsTrackStore(), map->GetRing());
}
