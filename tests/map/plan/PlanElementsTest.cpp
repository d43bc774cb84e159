// Plan elements: their texts, the element table, and the plan file made of them.
#include "FileTestSupport.h"
#include "map/gis/GisLibrary.h"
#include "map/plan/PlanElements.h"
#include "map/plan/PlanFile.h"
#include "platform/TextFile.h"
#include "platform/ui/UiSeams.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

namespace {

class PlanElementsTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    std::vector<std::string> messages;
    void SetUp() override
    {
        SetMessageBoxResponder([this](const std::string& text, UINT) {
            messages.push_back(text);
            return IDOK;
        });
    }
    void TearDown() override { SetMessageBoxResponder(nullptr); }
    std::string Path(const char* name) { return dir.filePath(name).toStdString(); }
    // The file, with the bytes given, in the test's folder.
    std::string Write(const char* name, const std::string& bytes)
    {
        std::ofstream(Path(name), std::ios::binary) << bytes;
        return Path(name);
    }
    std::string Slurp(const std::string& path)
    {
        std::stringstream s;
        s << std::ifstream(path, std::ios::binary).rdbuf();
        return s.str();
    }
};

TEST_F(PlanElementsTest, ElementTextsKeepNamesOfSeveralWords)
{
    const std::string mark = FormatMarkElement(20, 10, 50, "big  rock\nx");
    EXPECT_EQ(mark, "Mark: Lon: 20.000000000 Lat: 10.000000000 Size 50.00 big  rockx");
    MarkElement m;
    ASSERT_EQ(ParseMarkElement(mark, m), 1);
    EXPECT_DOUBLE_EQ(m.size, 50);
    EXPECT_EQ(m.annotation, "big  rockx");
    const std::string line = FormatLineElement(1, 2, 3, 4, "line one");
    EXPECT_EQ(line, "Line: Start: 1.000000000 2.000000000  End: 3.000000000 4.000000000 line one");
    LineElement l;
    ASSERT_EQ(ParseLineElement(line, l), 1);
    EXPECT_EQ(l.name, "line one");
    EXPECT_DOUBLE_EQ(l.lat2, 4);
    int values = 0;
    EXPECT_EQ(ParseLineElement("Line: Start: 1 x", l, &values), 0);
    EXPECT_EQ(values, 1);
    EXPECT_EQ(ParseMarkElement("Mark: Lon: " + std::string(100000, '9'), m, &values), 0);
}

TEST_F(PlanElementsTest, TableRoundTripAppendsAndEndsWithTheArea)
{
    const std::vector<std::string> elements = {FormatMarkElement(20, 10, 5, ""), FormatLineElement(1, 2, 3, 4, "L"),
                                               "OGR: /data/a.kml"};
    {
        CTextFile f;
        ASSERT_TRUE(f.Open(Path("t.txt"), CTextFile::modeWrite));
        ASSERT_TRUE(WriteElementTable(f, PlanClip{-10, -5, 10, 5}, elements, {1, 2, 3, 4, 5, 6}, {"a", "b", ""}));
    }
    EXPECT_EQ(Slurp(Path("t.txt")).substr(0, 49), "Clip: -10.000000 -5.000000 10.000000 5.000000\r\nMa");
    // lines after the area are not read
    std::ofstream(Path("t.txt"), std::ios::binary | std::ios::app) << "Mark: after\r\n";
    PlanClip clip;
    std::vector<std::string> list;
    std::vector<double> area;
    std::vector<std::string> names;
    for (int i = 0; i < 2; ++i) {
        CTextFile f;
        ASSERT_TRUE(f.Open(Path("t.txt"), CTextFile::modeRead));
        ReadElementTable(f, clip, list, area, names);
    }
    EXPECT_EQ(list.size(), 6u);
    EXPECT_EQ(list[4], elements[1]);
    EXPECT_EQ(area, (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "1"}));
    EXPECT_DOUBLE_EQ(clip.east, 10);
    EXPECT_DOUBLE_EQ(clip.south, -5);
}

TEST_F(PlanElementsTest, ParallelLinesAreNamedInTurn)
{
    RouteEntryValues v{0.0, 0.0, 20.0, 20.1, "P", 1, 1, ROUTE_SIDE_BOTH, 100.0, ROUTE_BY_TWO_POINTS, 0.0, 0.0};
    const auto lines = MakeUserLineElements(v, 1.0);
    ASSERT_EQ(lines.size(), 3u);
    LineElement l;
    ASSERT_EQ(ParseLineElement(lines[0], l), 1);
    EXPECT_EQ(l.name, "P#1");
    EXPECT_GT(l.lat1, 0.0); // left of an eastward line is north
    ParseLineElement(lines[2], l);
    EXPECT_EQ(l.name, "P#3");
    EXPECT_LT(l.lat1, 0.0);
    v.endLon = v.startLon;
    EXPECT_TRUE(MakeUserLineElements(v, 1.0).empty());
}

TEST_F(PlanElementsTest, CreatesThePlanAndReportsBadInput)
{
    PlanCreateOptions o;
    o.clip = PlanClip{0, 0, 10, 10};
    o.path = Path("plan.map");
    const std::vector<std::string> elements = {FormatLineElement(5, 5, 15, 5, "cut"),
                                               FormatLineElement(20, 20, 30, 30, "outside"),
                                               FormatMarkElement(20, 10, 50, "")};
    ASSERT_EQ(CreatePlanFile(elements, {1, 1, 2, 1, 2, 2}, {"a", "b", "c"}, o), 1);
    const std::string text = Slurp(o.path);
    EXPECT_NE(text.find("5.000000000 10.000000000 cut\r\n\r\n"), std::string::npos); // ends at the border
    EXPECT_EQ(text.find("outside"), std::string::npos);
    EXPECT_NE(text.find("\r\n10.000000000 20.000000000\r\n10.000000000 20.000456041\r\n"), std::string::npos);
    EXPECT_NE(text.find("SurveyAreaStart\r\n1.000000000 1.000000000 a\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n\r\n0.000000000 0.000000000\r\n10.000000000 0.000000000\r\n"), std::string::npos);
    // appending adds no clip rectangle; not clipping writes the line whole
    o.append = 1;
    o.dontClip = 1;
    ASSERT_EQ(CreatePlanFile({elements[0]}, {}, {}, o), 1);
    const std::string appended = Slurp(o.path).substr(text.size());
    EXPECT_NE(appended.find("5.000000000 15.000000000 cut"), std::string::npos);
    EXPECT_EQ(appended.find("0.000000000 0.000000000\r\n"), std::string::npos);
    EXPECT_TRUE(messages.empty());

    struct Case
    {
        std::vector<double> area;
        PlanClip clip;
        std::string path;
        const char* message;
    } cases[] = {
        {{1, 1, 2, 2}, {0, 0, 10, 10}, o.path, "Survey area has less than three points. Please correct."},
        {{}, {0, 10, 10, 0}, o.path, "Error in clip region. Please correct and repeat"},
        {{}, {0, 0, 10, 10}, "", "There is no name for output file. Please specify file name and  try again."},
        {{}, {0, 0, 10, 10}, Path("no/such/dir/x.map"), "Can not open output file"},
    };
    for (const Case& c : cases) {
        messages.clear();
        PlanCreateOptions bad;
        bad.clip = c.clip;
        bad.path = c.path;
        EXPECT_EQ(CreatePlanFile(elements, c.area, {"a", "b"}, bad), 0) << c.message;
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], c.message);
    }
}

// Appending to a plan that exists but cannot be read would start the new
// file without it: the earlier plan stays as it was and the operator is told.
// Root reads anything, so the plan is made by nobody, in a child.
TEST_F(PlanElementsTest, AppendingToAPlanThatCannotBeReadLeavesIt)
{
    // a folder every user reaches and writes, as the test's own may not be
    char tmpl[] = "/tmp/varnok-plan-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string folder = tmpl;
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    PlanCreateOptions o;
    o.clip = PlanClip{0, 0, 10, 10};
    o.path = folder + "/plan.map";
    o.append = 1;
    const std::string earlier = "Clip: 0 0 10 10\r\nthe operator's plan\r\n";
    std::ofstream(o.path, std::ios::binary) << earlier;
    // writable, so only the read can keep the plan from being replaced
    std::filesystem::permissions(o.path, std::filesystem::perms(0222));
    const auto refused = [&] {
        return CreatePlanFile({FormatLineElement(5, 5, 6, 5, "new")}, {}, {}, o) == 0 &&
               messages == std::vector<std::string>{"Can not open output file"};
    };
    EXPECT_TRUE(AsAnotherUser(refused));
    EXPECT_EQ(Slurp(o.path), earlier);
    EXPECT_EQ(QDir(QString::fromStdString(folder)).entryList(QDir::Files), QStringList{"plan.map"});
    std::filesystem::remove_all(folder);
}

// GIS points without a position on the globe, and the points their breaks
// leave alone in a line, are left out and counted once the plan is written.
TEST_F(PlanElementsTest, GisPointsOffTheGlobeAreCountedInTheMessage)
{
    ASSERT_EQ(InitGdal("/opt/varnok/gdal18.dll"), 0);
    struct Unload
    {
        ~Unload() { ShutdownGdal(); }
    } unload;
    const std::string gis = Path("a.geojson");
    std::ofstream(gis) << R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[1,1],[2,2],[3,1e999],[4,4],[5,95],[6,6],[7,7],[1e999,8],[9,9]]}},
{"type":"Feature","properties":{"Name":"m"},"geometry":{"type":"Point","coordinates":[6,-91]}}]})";
    PlanCreateOptions o;
    o.clip = PlanClip{0, 0, 10, 10};
    o.path = Path("plan.map");
    ASSERT_EQ(CreatePlanFile({"OGR: " + gis}, {}, {}, o), 1);
    EXPECT_EQ(messages, std::vector<std::string>{gis + "\nPoints left out of the map file: 6\n"
                                                 "Lines are broken at points without a position on the globe, and a "
                                                 "point left alone by that goes too; areas and marks holding such "
                                                 "points are left out."});
    const std::string text = Slurp(o.path);
    EXPECT_NE(text.find("2.000000000 2.000000000\r\n\r\n\r\n\r\n6.000000000 6.000000000 \r\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find(" m\r\n"), std::string::npos) << text;
}

// A GeoJSON collection of n two-point lines.
std::string LineFeatures(int n)
{
    std::string text = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < n; ++i)
        text += (i ? "," : "") + std::string(R"({"type":"Feature","properties":{"name":"l)") + std::to_string(i) +
                R"("},"geometry":{"type":"LineString","coordinates":[[)" + std::to_string(1 + i * 0.1) +
                ",1],[" + std::to_string(1 + i * 0.1) + ",2]]}}";
    return text + "]}";
}

// Several files in one plan: each that gave it less than it holds is told of
// in a message of its own that begins with the file's name, so they can be
// told apart; the plan is written of what could be read.
TEST_F(PlanElementsTest, EachFileThatGaveLessIsNamedInItsOwnMessage)
{
    ASSERT_EQ(InitGdal("/opt/varnok/gdal18.dll"), 0);
    struct Unload
    {
        ~Unload() { ShutdownGdal(); }
    } unload;
    const std::string lines = Write("lines.geojson", LineFeatures(40));
    const std::string cut = Path("cut.shp");
    ASSERT_EQ(std::system(("ogr2ogr -f 'ESRI Shapefile' '" + cut + "' '" + lines + "' 2>/dev/null").c_str()), 0);
    // 100 bytes of header, 88 per line of two points: 20 lines whole and a piece of one
    std::filesystem::resize_file(cut, 100 + 88 * 20 + 10);
    const auto collection = [](const std::string& features) {
        return R"({"type":"FeatureCollection","features":[)" + features + "]}";
    };
    const auto polygon = [](const std::string& rings) {
        return R"({"type":"Feature","properties":{},"geometry":{"type":"Polygon","coordinates":[)" + rings + "]}}";
    };
    const std::string multi = Write(
        "multi.geojson",
        collection(R"({"type":"Feature","properties":{},"geometry":{"type":"MultiPolygon","coordinates":[[[[1,1],[2,1],[2,2],[1,1]]]]}},)"
                   R"({"type":"Feature","properties":{},"geometry":{"type":"MultiPolygon","coordinates":[[[[3,3],[4,3],[4,4],[3,3]]]]}})"));
    const std::string holed = Write("holed.geojson", collection(polygon("[[1,1],[5,1],[5,5],[1,1]],[[2,2],[3,2],[3,3],[2,2]]")));
    const std::string two = Write("two.geojson", collection(polygon("[[6,6],[7,6],[7,7],[6,6]]") + "," +
                                                           polygon("[[8,8],[9,8],[9,9],[8,8]]")));
    PlanCreateOptions o;
    o.dontClip = 1;
    o.path = Path("plan.map");
    ASSERT_EQ(CreatePlanFile({"OGR: " + cut, "OGR: " + multi, "OGR: " + holed, "OGR: " + two, cut}, {}, {}, o), 1);
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0].rfind(cut + "\nThe file could not be read to its end: 20 of the 40 features it counts were "
                                      "read.\n(",
                                0),
              0u)
        << messages[0];
    EXPECT_EQ(messages[1], multi + "\nFeatures left out for their type: Multi Polygon 2.");
    EXPECT_EQ(messages[2], holed + "\nNone of its polygons is the survey area: the map file holds one, and it comes "
                                   "from " + two + ".");
    EXPECT_EQ(messages[3], two + "\nThe survey area is the outer ring of its last polygon (the map file holds one "
                                 "survey area); 1 other polygon was not made the survey area.");
    // The same file as a shapefile element: read through shapelib, counted in shapes.
    EXPECT_EQ(messages[4], cut + "\nThe file could not be read to its end: 20 of the 40 shapes it counts were read.");

    // The survey area added in the dialog is written last and takes the place of a file's.
    messages.clear();
    ASSERT_EQ(CreatePlanFile({"OGR: " + holed}, {1, 1, 2, 1, 2, 2}, {"a", "b", "c"}, o), 1);
    EXPECT_EQ(messages, std::vector<std::string>{holed + "\nNone of its polygons is the survey area: the map file "
                                                         "holds one, and it comes from the one added with \"Add "
                                                         "survey area...\"."});
}

// An element's file gone since the table was made: the plan is made of the
// rest, and the user learns which files are missing from it.
TEST_F(PlanElementsTest, FilesThatCannotBeReadAreNamedOnceThePlanIsWritten)
{
    ASSERT_EQ(InitGdal("/opt/varnok/gdal18.dll"), 0);
    struct Unload
    {
        ~Unload() { ShutdownGdal(); }
    } unload;
    PlanCreateOptions o;
    o.clip = PlanClip{0, 0, 10, 10};
    o.path = Path("plan.map");
    const std::string gis = Path("gone.geojson"), shape = Path("gone.shp");
    ASSERT_EQ(CreatePlanFile({"OGR: " + gis, shape, FormatMarkElement(5, 5, 50, "m")}, {}, {}, o), 1);
    EXPECT_NE(Slurp(o.path).find(" m\r\n"), std::string::npos);
    EXPECT_EQ(messages, std::vector<std::string>{"Files that could not be read, left out of the map file:\n" + gis +
                                                 "\n" + shape});
}

// PLY files: one that is no polygon file is named with the others that could
// not be read; a polygon that encloses nothing never becomes the survey area,
// the one before it does, and the message says what was left out.
TEST_F(PlanElementsTest, PlyFilesThatAreNoPolygonsAreNamedAndALineIsNeverTheSurveyArea)
{
    ASSERT_EQ(InitGdal("/opt/varnok/gdal18.dll"), 0);
    struct Unload
    {
        ~Unload() { ShutdownGdal(); }
    } unload;
    const std::string garbage = Write("garbage.ply", std::string("x9 8 7\0\0\0 zz\n12 13\n\0", 20));
    const std::string words = Write("words.ply", "nothing here\npoly\n/ 1 2\n");
    const std::string two = Write("two.ply", "poly Box\n1 1\n2 1\n2 2\n1 2\npoly Line\n3 3\n4 4\n3 3\n");
    PlanCreateOptions o;
    o.dontClip = 1;
    o.path = Path("plan.map");
    ASSERT_EQ(CreatePlanFile({"PLY: " + garbage, "PLY: " + two, "PLY: " + words}, {}, {}, o), 1);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Files that could not be read, left out of the map file:\n" + garbage + "\n" + words);
    EXPECT_EQ(messages[1], two + "\n1 polygon encloses no area (fewer than three distinct points, or all on one "
                                 "line) and was left out: automatic logging could never start in it.");
    const std::string text = Slurp(o.path);
    const size_t area = text.find("SurveyAreaStart\r\n");
    ASSERT_NE(area, std::string::npos) << text;
    EXPECT_EQ(text.substr(area, text.find("SurveyAreaEnd") - area),
              "SurveyAreaStart\r\n1.000000000 1.000000000 Box\r\n1.000000000 2.000000000\r\n"
              "2.000000000 2.000000000\r\n2.000000000 1.000000000\r\n1.000000000 1.000000000\r\n");

    // Collinear points and a repeated point enclose nothing either; a box
    // across the 180th meridian does.
    messages.clear();
    const std::string more = Write("more.ply", "poly Across\n179.99 -45\n-179.99 -45\n-179.99 -44\n179.99 -44\n"
                                               "poly Straight\n1 1\n2 2\n3 3\npoly Same\n5 5\n5 5\n5 5\n5 5\n");
    ASSERT_EQ(CreatePlanFile({"PLY: " + more}, {}, {}, o), 1);
    EXPECT_EQ(messages, std::vector<std::string>{more + "\n2 polygons enclose no area (fewer than three distinct "
                                                        "points, or all on one line) and were left out: automatic "
                                                        "logging could never start in them."});
    EXPECT_NE(Slurp(o.path).find("SurveyAreaStart\r\n-45.000000000 179.990000000 Across\r\n"), std::string::npos);
}

// A full disk: the lines' GPX export says it failed, as the routes' export does.
TEST_F(PlanElementsTest, AGpxExportThatCannotBeWrittenIsAFailure)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    PlanCreateOptions o;
    o.dontClip = 1;
    EXPECT_EQ(ExportPlanLinesGpx({FormatLineElement(5, 5, 6, 5, "a")}, o, "/dev/full", 100.0, 0, 1), -1);
    EXPECT_EQ(messages, std::vector<std::string>{"GPX Export failure. The GPX file could not be written completely.\n"
                                                 "Please check the disk"});
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

TEST_F(PlanElementsTest, ClipAcrossTheAntimeridianWritesLongitudesInRange)
{
    PlanCreateOptions o;
    o.clip = PlanClip{170, -10, -170, 10};
    o.path = Path("dateline.map");
    ASSERT_EQ(CreatePlanFile({FormatLineElement(175, 0, -160, 0, "x")}, {}, {}, o), 1);
    const std::string text = Slurp(o.path);
    EXPECT_NE(text.find("0.000000000 175.000000000 x\r\n"), std::string::npos);
    EXPECT_NE(text.find("0.000000000 -170.000000000 x\r\n"), std::string::npos); // cut at the east border
    EXPECT_EQ(text.find(" 18"), std::string::npos);
    EXPECT_EQ(text.find(" 19"), std::string::npos);
    EXPECT_NE(text.find("\r\n\r\n-10.000000000 170.000000000\r\n10.000000000 170.000000000\r\n"
                        "10.000000000 -170.000000000\r\n"),
              std::string::npos);
}

} // namespace

namespace {

TEST_F(PlanElementsTest, TableAndPolygonReadersSurviveNoise)
{
    unsigned seed = 11;
    const char alphabet[] = "0123456789.-e \t\r\nClip:SurveyArea:Mark:Line:polyPOLY/";
    for (int round = 0; round < 150; ++round) {
        std::string text;
        const int length = round == 0 ? 5000 : 400;
        for (int i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            text += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
        }
        std::ofstream(Path("noise.txt"), std::ios::binary) << text;
        CTextFile f;
        ASSERT_TRUE(f.Open(Path("noise.txt"), CTextFile::modeRead));
        PlanClip clip;
        std::vector<std::string> list, names;
        std::vector<double> area;
        ReadElementTable(f, clip, list, area, names);
        for (const std::string& e : list) {
            MarkElement m;
            LineElement l;
            ParseMarkElement(e, m);
            ParseLineElement(e, l);
        }
        std::vector<std::vector<double>> polygons;
        std::vector<GisPen> pens;
        // Read, or refused as no polygon file: never more.
        const int read = ReadPolygonFile(Path("noise.txt"), polygons, pens, names);
        EXPECT_TRUE(read == 0 || (read == -1 && polygons.empty())) << read;
    }
}

} // namespace
