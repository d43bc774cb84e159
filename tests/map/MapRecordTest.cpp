/*
 * Builds map records by hand in memory, loads them into a CMapWnd and checks the fields it ends up
 * with. RecordValues passes through WriteRecord and Record into a byte vector, and LoadInto feeds
 * such bytes to the map's own Serialize, which also writes them back for the round trip. The later
 * tests compare stored layout templates with freshly serialized maps and change the process-wide
 * defaults, from which new maps start.
 */
#include "MapTestSupport.h"

#include "display/WndPlacement.h"
#include "map/MapWnd.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>

using namespace maptest;

namespace {

struct RecordValues
{
    double width = 2500.0, height = 1200.0;
    int valueDigits = 3;
    std::string annotationFace = "Arial Narrow";
    std::string plotFace = "Liberation Mono";
};

// A map record of the given version, field by field as the survey file holds it.
void WriteRecord(CArchive& ar, int version, const RecordValues& r = {})
{
    ar << version;
    ar << r.width << r.height << 0;
    WindowPlacementRecord wp;
    wp.showCmd = 3;
    wp.rcNormalPosition = {10, 20, 610, 420};
    StoreWndPlacement(ar, wp);
    // The version blocks add up instead of replacing one another: version 3 writes this block and
    // the next, then goes straight to the display part at the end.
    if (version >= 2) {
        ar << 120 << -16 << 700 << static_cast<BYTE>(1) << 0x123456 << r.annotationFace;
        ar << 0x010203 << 0x040506 << 0x070809 << std::string("plan.txt") << 0 << 0x0A0B0C;
    }
    if (version >= 3)
        ar << 1 << 0 << 0;
    if (version >= 4)
        ar << 1 << 0x111111 << 5.5;
    if (version >= 5) {
        ar << 250.0 << 0.01 << 3.0 << 2.0 << r.valueDigits << 10.0 << 50.0 << 20.0 << 10.0 << 1 << 45.0;
        // Gives the enabled flags 0, 1, 0, 1 with the texts [MAG#1] to [MAG#4], so index 1 is
        // enabled with [MAG#2].
        for (int i = 0; i < 4; ++i)
            ar << (i % 2) << std::string("[MAG#" + std::to_string(i + 1) + "]");
        for (int i = 0; i < 4; ++i)
            ar << (i == 2 ? 1 : 0);
        ar << 0x00FF00 << 0x0000AA;
        ar << 0x222222 << 90 << -12 << 400 << static_cast<BYTE>(0) << r.plotFace;
    }
    if (version >= 6)
        ar << 0x333333;
    if (version >= 7)
        ar << 0x444444 << 1 << 1;
    if (version >= 8)
        ar << 2 << 0x555555 << 3;
    if (version >= 9)
        ar << 1;
    if (version >= 10)
        ar << 123.5;
    if (version >= 11)
        ar << 2 << 1;
    if (version >= 12)
        ar << 1 << 750.0 << 4.5 << 1 << 2;
    CDisplay display;
    display.Serialize(ar);
}

Bytes Record(int version, const RecordValues& r = {})
{
    return Store([&](CArchive& ar) { WriteRecord(ar, version, r); });
}

void LoadInto(CMapWnd& map, const Bytes& bytes)
{
    Load(bytes, [&](CArchive& ar) { map.Serialize(ar); });
}

} // namespace

TEST(MapRecord, OlderVersionsKeepWhatTheyLack)
{
    const CMapWnd defaults;
    {
        CMapWnd map;
        LoadInto(map, Record(1));
        EXPECT_EQ(map.loadedVersion, 1);
        EXPECT_EQ(map.viewWidthM, 2500.0);
        EXPECT_EQ(map.viewHeightM, 1200.0);
        EXPECT_EQ(map.autoScroll, 0);
        EXPECT_EQ(map.placement.rcNormalPosition.right, 610);
        EXPECT_EQ(map.backgroundColour, defaults.backgroundColour);
        EXPECT_EQ(map.positionColour, defaults.positionColour);
        EXPECT_EQ(map.annotationFontDesc.face, "Courier New");
        EXPECT_EQ(map.keepAspect, 1);
        EXPECT_EQ(map.plotsDirty.load(), 0);
    }
    {
        CMapWnd map;
        // Version 5 is the first to carry the plot formulas, and loading it leaves the plots
        // marked dirty where version 1 did not.
        LoadInto(map, Record(5));
        EXPECT_EQ(map.plotsDirty.load(), 1);
        EXPECT_EQ(map.plotFormulas[1].text, "[MAG#2]");
        EXPECT_EQ(map.plotFormulas[1].enabled, 1);
        EXPECT_EQ(map.plotAtFish[2], 1);
        EXPECT_EQ(map.plotFontDesc.face, "Liberation Mono");
        EXPECT_EQ(map.loggedPositionColour, defaults.loggedPositionColour);
        EXPECT_EQ(map.gpsMarkSymbol, 0);
    }
    {
        CMapWnd map;
        LoadInto(map, Record(10));
        EXPECT_EQ(map.trueAzimuth, 123.5);
        EXPECT_EQ(map.gpsMarkSymbol, 2);
        EXPECT_EQ(map.autoLogResetInterpolator, 1);
        EXPECT_EQ(map.positionMode, 0);
    }
}

TEST(MapRecord, NewestVersionRoundTripsByteForByte)
{
    const Bytes written = Record(12);
    CMapWnd map;
    LoadInto(map, written);
    EXPECT_EQ(map.annotationFontDesc.face, "Arial Narrow");
    EXPECT_EQ(map.annotationFontDesc.italic, 1);
    EXPECT_EQ(map.plotFontDesc.face, "Liberation Mono");
    EXPECT_EQ(map.cogLength, 750.0);
    EXPECT_EQ(map.cogDisplay, 2);
    EXPECT_EQ(map.loggedPositionMode, 1);
    const Bytes again = Store([&](CArchive& ar) { map.Serialize(ar); });
    // Equality needs the same fields in the same order and widths, with no value clamped on load,
    // and the map has to save as version 12.
    EXPECT_EQ(again, written);
}

TEST(MapRecord, UnknownVersionsAndShortRecordsAreRefused)
{
    for (int version : {0, 13, -1}) {
        Bytes bytes = Record(12);
        bytes[0] = static_cast<std::uint8_t>(version);
        // Spreads the version over its four little-endian bytes: 13 becomes 0D 00 00 00 and -1
        // becomes FF FF FF FF. The rest stays a valid version 12 record, so the version alone
        // causes the refusal.
        bytes[1] = bytes[2] = bytes[3] = version < 0 ? 0xFF : 0;
        CMapWnd map;
        EXPECT_THROW(LoadInto(map, bytes), CArchiveException) << version;
        EXPECT_EQ(map.viewWidthM, 1000.0);
    }
    const Bytes whole = Record(12);
    // Cuts 1, 8, 15 and so on bytes off the end. The width sits near the front, so even the
    // one-byte cut shows that the map holds back the new width until the whole record has been
    // read.
    for (size_t cut = 1; cut < whole.size(); cut += 7) {
        CMapWnd map;
        Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() - cut));
        EXPECT_THROW(LoadInto(map, bytes), CArchiveException) << cut;
        EXPECT_EQ(map.viewWidthM, 1000.0) << cut;
        EXPECT_EQ(map.plotsDirty.load(), 0) << cut;
    }
}

TEST(MapRecord, LoadedValuesAreCheckedBeforeUse)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double width, height;
        int digits;
        double wantWidth, wantHeight;
        int wantDigits;
    };
    // Zero, negative and NaN extents fall back to 1000, while positive ones are clamped: 0.05
    // rises to the smallest extent and 3e7 drops to the largest. Digits are clamped to 0 to 10, so
    // 200000000 gives 10 and -3 gives 0. The last row must pass through unchanged.
    const Case cases[] = {
        {0.0, nan, 200000000, 1000.0, 1000.0, 10},
        {-5.0, 0.05, -3, 1000.0, CMapWnd::SMALLEST_EXTENT, 0},
        {3e7, 1e308, 10, CMapWnd::LARGEST_EXTENT, CMapWnd::LARGEST_EXTENT, 10},
        {0.1, 2.0e7, 0, 0.1, 2.0e7, 0},
    };
    for (const Case& c : cases) {
        RecordValues r;
        r.width = c.width;
        r.height = c.height;
        r.valueDigits = c.digits;
        r.annotationFace = std::string(40, 'A');
        // 32 is one past the 31 characters kept, the edge case beside the far longer 40.
        r.plotFace = std::string(32, 'P');
        CMapWnd map;
        LoadInto(map, Record(12, r));
        EXPECT_EQ(map.viewWidthM, c.wantWidth) << c.width;
        EXPECT_EQ(map.viewHeightM, c.wantHeight) << c.height;
        EXPECT_EQ(map.valueDigits, c.wantDigits) << c.digits;
        EXPECT_EQ(map.annotationFontDesc.face, std::string(31, 'A'));
        EXPECT_EQ(map.plotFontDesc.face, std::string(31, 'P'));
    }
}

TEST(MapRecord, FuzzedRecordsLoadOrFailCleanly)
{
    const Bytes good = Record(12);
    std::mt19937 rng(45);
    for (int round = 0; round < 2000; ++round) {
        Bytes bytes = good;
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits; ++e)
            bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
        // About a third of the records are also cut to a length from 0 to one below full, so an
        // empty record is possible.
        if (rng() % 3 == 0)
            bytes.resize(rng() % bytes.size());
        CMapWnd map;
        // Loading and refusing are both fine, but an exception of another type escapes and fails
        // the test. The checks below have to hold after a refused load too.
        try {
            LoadInto(map, bytes);
        } catch (const CArchiveException&) {
        }
        EXPECT_TRUE(CMapWnd::IsValidHeightM(map.viewHeightM));
        EXPECT_GE(map.viewWidthM, CMapWnd::SMALLEST_EXTENT);
        EXPECT_LE(map.viewWidthM, CMapWnd::LARGEST_EXTENT);
        EXPECT_GE(map.valueDigits, 0);
        EXPECT_LE(map.valueDigits, 10);
        EXPECT_LE(map.annotationFontDesc.face.size(), 31u);
    }
}

TEST(MapRecord, LayoutTemplates)
{
    CMapWnd map;
    map.viewWidthM = 4321.0;
    // 4321 differs from the starting width of 1000, so a failed load that reset the map would
    // show.
    EXPECT_EQ(map.LoadLayoutTemplate("no-such-template.bin"), 0);
    EXPECT_EQ(map.viewWidthM, 4321.0);
    for (const char* name : {"gps.bin", "gps_survey.bin"}) {
        CMapWnd fresh;
        EXPECT_EQ(fresh.LoadLayoutTemplate(name), 1) << name << " in " << GetProgramFolder();
        EXPECT_EQ(fresh.loadedVersion, CMapWnd::VERSION) << name;
    }
}

namespace {

// The wizard's map layouts: "gps.bin" the defaults, "gps_survey.bin" with the
// course predictor on for route following.
Bytes TemplateBytes(const std::string& name)
{
    // A new map copies the process defaults, so these bytes depend on the defaults being at their
    // original values here.
    CMapWnd map;
    if (name == "gps_survey.bin") {
        map.cogEnabled = 1;
        map.cogType = 0;
        map.cogLength = 500.0;
        map.cogTime = 1.0;
    }
    return Store([&](CArchive& ar) { map.Serialize(ar); });
}

} // namespace

// Run with VARNOK_WRITE_MAP_TEMPLATES=1 to write the templates anew.
TEST(MapRecord, TemplatesAreWhatTheRecordWriterMakes)
{
    for (const char* name : {"gps.bin", "gps_survey.bin"}) {
        const std::string path = std::string(VARNOK_SOURCE_DIR) + "/resources/wizard/" + name;
        const Bytes expected = TemplateBytes(name);
        // Being set is enough, whatever the value. The temporary stream closes at the end of its
        // statement, so the read below sees the complete file.
        if (std::getenv("VARNOK_WRITE_MAP_TEMPLATES")) {
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(expected.data()),
                                                         static_cast<std::streamsize>(expected.size()));
        }
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), expected) << name;
    }
}

TEST(MapRecord, NewMapsTakeTheProcessDefaults)
{
    CMapWnd before;
    CMapWnd::ProcessDefaults saved = CMapWnd::GetProcessDefaults();
    // Changed between the two constructions: the earlier map has to keep 0, which shows that a map
    // copies the defaults when it is built.
    CMapWnd::GetProcessDefaults().antiAliasMark = 1;
    CMapWnd::GetProcessDefaults().cogLength = 300.0;
    CMapWnd after;
    // Restored ahead of the checks, since the defaults outlive this test and would leak into maps
    // built later.
    CMapWnd::GetProcessDefaults() = saved;
    EXPECT_EQ(before.antiAliasMark, 0);
    EXPECT_EQ(after.antiAliasMark, 1);
    EXPECT_EQ(after.cogLength, 300.0);
    EXPECT_GT(after.antiAliasFactor, 0);
}
