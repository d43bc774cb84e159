// Vector files through the run-time loaded GIS library, PLY polygon text, and
// the plan writer on top of them.
#include "map/gis/GisLibrary.h"
#include "map/plan/PlanFile.h"
#include "platform/TextFile.h"
#include "platform/ui/UiSeams.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <shapefil.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

const char* kFeatures = R"json({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"Name":"","Description":"Buoy 1"},"geometry":{"type":"Point","coordinates":[20,10]}},
{"type":"Feature","properties":{"Name":"red","Description":"","OGR_STYLE":"PEN(c:#FF0000)"},
 "geometry":{"type":"LineString","coordinates":[[20,10],[20.1,10.1],[20.2,10]]}},
{"type":"Feature","properties":{"Name":"a","Description":""},"geometry":{"type":"LineString","coordinates":[[21,10],[21.1,10.1]]}},
{"type":"Feature","properties":{"Name":"z","Description":""},"geometry":{"type":"LineString","coordinates":[[22,10,5],[22.1,10.1,6]]}},
{"type":"Feature","properties":{"Name":"hole","Description":""},
 "geometry":{"type":"Polygon","coordinates":[[[0,0],[4,0],[4,4],[0,4],[0,0]],[[1,1],[2,1],[2,2],[1,1]]]}}
]})json";

class GisTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(InitGdal("/opt/varnok/gdal18.dll"), 0); }
    static void TearDownTestSuite() { ShutdownGdal(); }

    QTemporaryDir dir;
    std::string Path(const std::string& name) { return dir.filePath(QString::fromStdString(name)).toStdString(); }
    std::string Write(const std::string& name, const std::string& text)
    {
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name);
    }
    // ogr2ogr converts the hand-made GeoJSON, as a user's tool would have.
    std::string Convert(const std::string& source, const std::string& format, const std::string& name,
                        const std::string& options = {})
    {
        const std::string cmd =
            "ogr2ogr -f \"" + format + "\" " + options + " '" + Path(name) + "' '" + source + "' 2>/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return Path(name);
    }

    GisCoords points;
    std::vector<std::string> labels;
    std::vector<GisCoords> lines, polygons;
    std::vector<GisPen> linePens, polygonPens;
    int Read(const std::string& path)
    {
        return ReadOgrVectorFile(path, points, labels, lines, polygons, linePens, polygonPens);
    }
    // The plan text the OGR writer makes of the files, unclipped, each asking
    // its own UTM question; their left-out points are added to dropped.
    std::string PlanOf(const std::vector<std::string>& sources, int& dropped)
    {
        const std::string out = Path("plan.map");
        {
            CTextFile file;
            EXPECT_TRUE(file.Open(out, CTextFile::modeWrite));
            for (const std::string& source : sources) {
                int asked = 0;
                PlanSourceReport report;
                EXPECT_EQ(ConvertVectorFileToPlan(PLAN_GIS, source, 1, 0, 0, 0, 0, file, 0, 0, asked, nullptr, &report),
                          1);
                dropped += report.dropped;
            }
        }
        std::stringstream s;
        s << std::ifstream(out, std::ios::binary).rdbuf();
        return s.str();
    }
    // The plan text of one file, unclipped; report tells what it left out.
    std::string PlanText(int kind, const std::string& source, int polygonsToLines, PlanSourceReport& report)
    {
        const std::string out = Path("plan.map");
        {
            CTextFile file;
            EXPECT_TRUE(file.Open(out, CTextFile::modeWrite));
            int asked = 0;
            EXPECT_EQ(ConvertVectorFileToPlan(kind, source, 1, 0, 0, 0, 0, file, 0, polygonsToLines, asked, nullptr,
                                              &report),
                      1);
        }
        std::stringstream s;
        s << std::ifstream(out, std::ios::binary).rdbuf();
        return s.str();
    }
    // The same with the shapefile writer, which gives the number of segments.
    std::string ShapePlanOf(const std::string& shapefile, int segments, int& dropped)
    {
        const std::string out = Path("plan.map");
        {
            CTextFile file;
            EXPECT_TRUE(file.Open(out, CTextFile::modeWrite));
            PlanSourceReport report;
            EXPECT_EQ(ReadShapefileArea(shapefile, 1, 0, 0, 0, 0, file, 0, nullptr, &report), segments);
            dropped += report.dropped;
        }
        std::stringstream s;
        s << std::ifstream(out, std::ios::binary).rdbuf();
        return s.str();
    }
};

TEST_F(GisTest, GeoJsonFeaturesBecomeListsWithoutPens)
{
    ASSERT_EQ(Read(Write("in.geojson", kFeatures)), 0);
    EXPECT_EQ(points, (GisCoords{20, 10}));
    EXPECT_EQ(labels, (std::vector<std::string>{"Buoy 1"})); // the first non-empty string field
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (GisCoords{20, 10, 20.1, 10.1, 20.2, 10}));
    EXPECT_EQ(lines[2], (GisCoords{22, 10, 22.1, 10.1})); // heights dropped
    EXPECT_EQ(linePens[1], (GisPen{}));
    ASSERT_EQ(polygons.size(), 2u); // outer ring and hole
    EXPECT_EQ(polygons[1].size(), 8u);
    EXPECT_EQ(polygonPens[0], polygonPens[1]);
    EXPECT_EQ(Read(Path("missing.kml")), -1);
}

TEST_F(GisTest, KmlStylesGiveRedPens)
{
    const std::string kml = Convert(Write("in.geojson", kFeatures), "KML", "out.kml");
    ASSERT_EQ(Read(kml), 0);
    EXPECT_EQ(labels, (std::vector<std::string>{"Buoy 1"}));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(linePens[0], (GisPen{255, 0, 0}));
    EXPECT_EQ(lines[2].size(), 4u);
    ASSERT_EQ(polygons.size(), 2u);
    EXPECT_EQ(polygonPens[1], (GisPen{255, 0, 0}));
}

TEST_F(GisTest, TwoPointLinesBecomeRouteSegments)
{
    std::vector<double> segments;
    ASSERT_EQ(ImportGisRoutes(Write("in.geojson", kFeatures), segments), 0);
    // one three-point line passed over; the 2D and the 2.5D two-point lines taken
    EXPECT_EQ(segments, (std::vector<double>{21, 10, 21.1, 10.1, 22, 10, 22.1, 10.1}));
}

TEST_F(GisTest, PlyPolygonsAreClosedAndNamed)
{
    const std::string ply = Write("a.ply", "/ comment\r\npoly A\r\n\r\n1 2\r\n3 4\r\n5 6\r\nPOLY B\r\n7 8\r\n9 10\r\n");
    std::vector<GisCoords> polys;
    std::vector<GisPen> pens;
    std::vector<std::string> names;
    ASSERT_EQ(ReadPolygonFile(ply, polys, pens, names), 0);
    ASSERT_EQ(polys.size(), 2u);
    EXPECT_EQ(polys[0], (GisCoords{1, 2, 3, 4, 5, 6, 1, 2}));
    EXPECT_EQ(polys[1], (GisCoords{7, 8, 9, 10, 7, 8}));
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(pens[1], GisPen{});
    EXPECT_EQ(ReadPolygonFile(Path("none.ply"), polys, pens, names), -1);

    // Each name stays with its own polygon: points before the first name, an
    // empty polygon, a value beyond a double's range (no point).
    ASSERT_EQ(ReadPolygonFile(Write("b.ply", "1 2\n3 4\npoly Empty\npoly C\n5 6\n7 1e999\n8 9\n"), polys, pens,
                              names),
              0);
    EXPECT_EQ(polys, (std::vector<GisCoords>{{1, 2, 3, 4, 1, 2}, {5, 6, 8, 9, 5, 6}}));
    EXPECT_EQ(names, (std::vector<std::string>{"", "C"}));
}

TEST_F(GisTest, VectorFilesWrittenAsPlanText)
{
    const std::string ply = Write("a.ply", "poly A\r\n1 2\r\n3 4\r\n5 6\r\n");
    const std::string out = Path("plan.map");
    {
        CTextFile file;
        ASSERT_TRUE(file.Open(out, CTextFile::modeWrite));
        int asked = 0;
        EXPECT_EQ(ConvertVectorFileToPlan(PLAN_PLY, ply, 1, 0, 0, 10, 10, file, 1, 1, asked), 1);
        EXPECT_EQ(ConvertVectorFileToPlan(PLAN_GIS, Path("none.kml"), 1, 0, 0, 10, 10, file, 1, 0, asked), -1);
    }
    std::stringstream s;
    s << std::ifstream(out, std::ios::binary).rdbuf();
    // polygon as a line: the label on the first segment, the rest end points only
    EXPECT_EQ(s.str(), "\r\n2.000000000 1.000000000 A\r\n4.000000000 3.000000000\r\n6.000000000 5.000000000 \r\n"
                       "2.000000000 1.000000000 \r\n\r\n\r\n");
}

// Records the questions; answers No (Cancel for a lone OK).
struct Questions
{
    std::vector<std::string> asked;
    Questions()
    {
        SetMessageBoxResponder([this](const std::string& text, UINT type) {
            asked.push_back(text);
            return (type & 0xF) == MB_YESNO ? IDNO : IDCANCEL;
        });
    }
    ~Questions() { SetMessageBoxResponder(nullptr); }
};

std::string Slurp(const std::string& path)
{
    std::stringstream s;
    s << std::ifstream(path, std::ios::binary).rdbuf();
    return s.str();
}

// Zone 32 metres in a file that states no grid (GeoJSON passes them as they are).
const char* kGridFeatures = R"json({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[563967.423,5538000.5],[564967.426,5538100.25]]}},
{"type":"Feature","properties":{},"geometry":{"type":"Polygon","coordinates":[[[563967.423,5538000.5],[564000,5538000.5],[564000,5539000],[563967.423,5538000.5]]]}}
]})json";

TEST_F(GisTest, GridValuesAreWrittenAsMetresInLinesAndAreas)
{
    Questions q; // No: no UTM line, values as they are
    const std::string out = Path("plan.map");
    {
        CTextFile file;
        ASSERT_TRUE(file.Open(out, CTextFile::modeWrite));
        int asked = 0;
        EXPECT_EQ(ConvertVectorFileToPlan(PLAN_GIS, Write("grid.geojson", kGridFeatures), 0, 0, 0, 10, 10, file, 1, 0,
                                          asked),
                  1);
    }
    EXPECT_EQ(q.asked.size(), 1u);
    EXPECT_EQ(Slurp(out), "\r\n5538000.50 563967.42 \r\n5538100.25 564967.43\r\n\r\n\r\n"
                          "\r\n\r\nSurveyAreaStart\r\n5538000.50 563967.42\r\n5538000.50 564000.00\r\n"
                          "5539000.00 564000.00\r\n5538000.50 563967.42\r\nSurveyAreaEnd\r\n\r\n");
}

TEST_F(GisTest, StatedCoordinateSystemsComeAsDegreesWithoutQuestions)
{
    Questions q;
    // Routes at 10 E, 55 N in Web Mercator.
    const std::string routes = Write("routes.geojson", R"json({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[10,55],[10.01,55.005]]}}]})json");
    const std::string mercator =
        Convert(routes, "ESRI Shapefile", "mercator.shp", "-t_srs EPSG:3857");
    std::vector<double> segments;
    ASSERT_EQ(ImportGisRoutes(mercator, segments), 0);
    ASSERT_EQ(segments.size(), 4u);
    const double want[4] = {10, 55, 10.01, 55.005};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(segments[i], want[i], 1e-9) << i;

    // A zone-32 line through the plan writers, the OGR one and the shapefile one.
    const std::string line = Write("line.geojson", R"json({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[9.1,50],[9.11,50.01]]}}]})json");
    const std::string zone32 = Convert(line, "ESRI Shapefile", "zone32.shp", "-t_srs EPSG:32632");
    const std::string expected = "\r\n50.000000000 9.100000000 \r\n50.010000000 9.110000000\r\n\r\n\r\n";
    const std::string out = Path("plan.map");
    {
        CTextFile file;
        ASSERT_TRUE(file.Open(out, CTextFile::modeWrite));
        int asked = 0;
        EXPECT_EQ(ConvertVectorFileToPlan(PLAN_GIS, zone32, 1, 0, 0, 20, 60, file, 1, 0, asked), 1);
        EXPECT_EQ(asked, 0);
    }
    EXPECT_EQ(Slurp(out), expected);
    {
        CTextFile file;
        ASSERT_TRUE(file.Open(out, CTextFile::modeWrite));
        EXPECT_EQ(ReadShapefileArea(zone32, 1, 0, 0, 20, 60, file, 1), 1);
    }
    EXPECT_EQ(Slurp(out), "\r\n50.000000000 9.100000000\r\n50.010000000 9.110000000\r\n");
    EXPECT_TRUE(q.asked.empty()) << q.asked[0];
}

// The plan text's points (lines holding two numbers), and whether a blank line
// (a break in the polyline) comes before each.
struct PlanPoints
{
    std::vector<std::string> points;
    std::vector<bool> breakBefore;
    explicit PlanPoints(const std::string& text)
    {
        std::istringstream in(text);
        bool blank = false;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            double a = 0, b = 0;
            if (std::sscanf(line.c_str(), "%lf %lf", &a, &b) == 2) {
                points.push_back(line);
                breakBefore.push_back(blank);
                blank = false;
            } else if (line.empty()) {
                blank = true;
            }
        }
    }
};

// Metres on two grids stated in .prj files: 10 000 km east of the centre lies
// beyond the orthographic view's disc (no position at all), 10 600 km north on
// the equidistant cylinder comes back as 95 degrees north (off the globe).
TEST_F(GisTest, PointsWithoutAPositionBreakTheirLineAndTakeTheirLabelAlong)
{
    Questions q;
    const struct
    {
        const char* srs;
        double bx, by;
    } grids[] = {{"+proj=ortho +lat_0=50 +lon_0=10 +ellps=WGS84", 1e7, 0},
                 {"+proj=eqc +lat_ts=0 +lon_0=10 +ellps=WGS84", 0, 1.06e7}};
    int n = 0;
    for (const auto& g : grids) {
        SCOPED_TRACE(g.srs);
        const std::string tag = std::to_string(++n);
        char bad[64];
        std::snprintf(bad, sizeof bad, "[%.1f,%.1f]", g.bx, g.by);
        const std::string line = Convert(
            Write("line" + tag + ".geojson", "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\","
                                             "\"properties\":{},\"geometry\":{\"type\":\"LineString\",\"coordinates\":"
                                             "[[0,0],[1000,0]," + std::string(bad) + ",[2000,0],[3000,0]]}}]}"),
            "ESRI Shapefile", "line" + tag + ".shp", std::string("-a_srs '") + g.srs + "'");
        const std::string marks = Convert(
            Write("marks" + tag + ".geojson",
                  "{\"type\":\"FeatureCollection\",\"features\":["
                  "{\"type\":\"Feature\",\"properties\":{\"n\":\"one\"},\"geometry\":{\"type\":\"Point\",\"coordinates\":[0,0]}},"
                  "{\"type\":\"Feature\",\"properties\":{\"n\":\"two\"},\"geometry\":{\"type\":\"Point\",\"coordinates\":" +
                      std::string(bad) +
                      "}},"
                      "{\"type\":\"Feature\",\"properties\":{\"n\":\"three\"},\"geometry\":{\"type\":\"Point\","
                      "\"coordinates\":[0,1000]}}]}"),
            "ESRI Shapefile", "marks" + tag + ".shp", std::string("-a_srs '") + g.srs + "'");
        int dropped = 0;
        const std::string text = PlanOf({line, marks}, dropped);
        EXPECT_EQ(dropped, 2);
        PlanPoints p(text);
        // Two pieces of two points each, then the marks of "one" and "three".
        ASSERT_GE(p.points.size(), 4u) << text;
        EXPECT_EQ(p.breakBefore[2], true) << text;
        EXPECT_EQ(p.breakBefore[3], false) << text;
        EXPECT_EQ(p.points[0].rfind(g.by ? "0.000000000 10.000000000" : "50.000000000 10.000000000", 0), 0u) << text;
        EXPECT_NE(text.find(" one\r\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("two"), std::string::npos) << text;
        const size_t three = text.find(" three\r\n");
        ASSERT_NE(three, std::string::npos) << text;
        EXPECT_EQ(text.substr(text.rfind("\r\n", three) + 2, 3), g.by ? "0.0" : "50.") << text; // north of "one"

        // The shapefile writer breaks the line there as well.
        dropped = 0;
        PlanPoints s(ShapePlanOf(line, 2, dropped));
        EXPECT_EQ(dropped, 1);
        EXPECT_EQ(s.breakBefore, (std::vector<bool>{true, false, true, false}));
    }
    EXPECT_TRUE(q.asked.empty());
}

// Files without a coordinate system pass their values as stored: those that are
// no numbers or lie off the globe (or, in grid files, beyond any grid) go.
TEST_F(GisTest, ValuesThatAreNoPositionNeverReachAPlanOrARoute)
{
    Questions q; // No: grid values stay metres
    const std::string degrees = Write("deg.geojson", R"json({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[10,50],[10.01,50.01],[1e999,50.02],[10.03,50.03],[10.04,95],[10.05,50.05],[10.06,50.06]]}},
{"type":"Feature","properties":{"Name":"bad"},"geometry":{"type":"Point","coordinates":[-1e999,5]}},
{"type":"Feature","properties":{"Name":"good"},"geometry":{"type":"Point","coordinates":[10,50]}},
{"type":"Feature","properties":{},"geometry":{"type":"Polygon","coordinates":[[[0,0],[4,0],[4,91],[0,0]]]}},
{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[1e999,50],[11,50]]}},
{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[12,50],[12,95]]}},
{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[14,50],[-1000,50]]}},
{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[13,50],[13.01,50]]}}
]})json");
    const std::string grid = Write("grid.geojson", R"json({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[563967.42,5538000.5],[564000,5538100],[1e300,5538200],[564100,5538300],[564200,5538400]]}}
]})json");
    int dropped = 0;
    const std::string text = PlanOf({degrees, grid}, dropped);
    // 1e999 twice, 95 N twice, 91 N in the area, 1000 W, the point at -1e999,
    // 1e300 m; and the points those breaks leave alone: the first line's middle
    // one and the other end of each two-point line that lost one
    EXPECT_EQ(dropped, 12);
    for (const char* word : {"nan", "inf", "bad", "SurveyAreaStart", "95.", "640.", "1000000000"})
        EXPECT_EQ(text.find(word), std::string::npos) << word << "\n" << text;
    EXPECT_NE(text.find(" good\r\n"), std::string::npos) << text;
    PlanPoints p(text);
    // The first line in two pieces of two (its lone middle point goes), the
    // two-point lines that lost an end draw nothing, the last one whole; then
    // the mark's arms and the grid line in two pieces.
    ASSERT_GE(p.points.size(), 6u) << text;
    EXPECT_EQ(std::vector<bool>(p.breakBefore.begin(), p.breakBefore.begin() + 6),
              (std::vector<bool>{true, false, true, false, true, false}))
        << text;
    EXPECT_NE(text.find("\r\n5538100.00 564000.00\r\n\r\n\r\n\r\n5538300.00 564100.00 \r\n5538400.00 564200.00\r\n"),
              std::string::npos)
        << text;

    // A shapefile vertex that is no number.
    const std::string shp = Path("nan.shp");
    {
        SHPHandle h = SHPCreate(shp.c_str(), SHPT_ARC);
        const double x[5] = {10, 10.01, NAN, 10.03, 10.04}, y[5] = {50, 50.01, 55, 50.03, 50.04};
        SHPObject* o = SHPCreateSimpleObject(SHPT_ARC, 5, x, y, nullptr);
        SHPWriteObject(h, -1, o);
        SHPDestroyObject(o);
        SHPClose(h);
    }
    dropped = 0;
    const std::string shapeText = ShapePlanOf(shp, 2, dropped);
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(shapeText.find("nan"), std::string::npos) << shapeText;

    // Routes: only the two-point lines with both ends on the globe; an infinity
    // is no sign of grid metres.
    std::vector<double> segments;
    int droppedLines = -1;
    ASSERT_EQ(ImportGisRoutes(degrees, segments, &droppedLines), 0);
    EXPECT_EQ(segments, (std::vector<double>{13, 50, 13.01, 50}));
    EXPECT_EQ(droppedLines, 3);
    EXPECT_TRUE(q.asked.size() == 1) << q.asked.size(); // the grid file's question only
}

// A shapefile line of one part.
std::string WriteShapeLine(const std::string& path, const std::vector<double>& x, const std::vector<double>& y)
{
    SHPHandle h = SHPCreate(path.c_str(), SHPT_ARC);
    SHPObject* o = SHPCreateSimpleObject(SHPT_ARC, static_cast<int>(x.size()), x.data(), y.data(), nullptr);
    SHPWriteObject(h, -1, o);
    SHPDestroyObject(o);
    SHPClose(h);
    return path;
}

// A line broken at points without a position leaves (4,4) and (9,9) alone:
// no line can be drawn of them, and they are counted with what broke it, by
// the OGR writer and the shapefile writer alike.
TEST_F(GisTest, PointsABrokenLineLeavesAloneAreCountedAsLeftOut)
{
    const std::string shp = WriteShapeLine(Path("broken.shp"), {1, 2, NAN, 4, 5, 6, 7, INFINITY, 9},
                                           {1, 2, 3, 4, 95, 6, 7, 8, 9});
    const std::string pieces = "\r\n1.000000000 1.000000000 \r\n2.000000000 2.000000000\r\n\r\n\r\n"
                               "\r\n6.000000000 6.000000000 \r\n7.000000000 7.000000000\r\n\r\n\r\n";
    int dropped = 0;
    EXPECT_EQ(PlanOf({shp}, dropped), pieces);
    EXPECT_EQ(dropped, 5);
    dropped = 0;
    EXPECT_EQ(ShapePlanOf(shp, 2, dropped), "\r\n1.000000000 1.000000000\r\n2.000000000 2.000000000\r\n"
                                            "\r\n6.000000000 6.000000000\r\n7.000000000 7.000000000\r\n");
    EXPECT_EQ(dropped, 5);

    // A vertex in a part of its own is no break's doing; one after a break in
    // the last part is.
    dropped = 0;
    {
        SHPHandle h = SHPCreate(Path("parts.shp").c_str(), SHPT_ARC);
        const int starts[3] = {0, 1, 3};
        const double x[5] = {1, 2, 3, NAN, 5}, y[5] = {1, 2, 3, 4, 5};
        SHPObject* o = SHPCreateObject(SHPT_ARC, -1, 3, starts, nullptr, 5, x, y, nullptr, nullptr);
        SHPWriteObject(h, -1, o);
        SHPDestroyObject(o);
        SHPClose(h);
    }
    // (1,1) alone in its part, (2,2)-(3,3) a segment, then NaN and (5,5) alone after it
    ShapePlanOf(Path("parts.shp"), 1, dropped);
    EXPECT_EQ(dropped, 2);
    dropped = 0;
    PlanOf({Path("parts.shp")}, dropped);
    EXPECT_EQ(dropped, 2);

    // The line's label goes with its first piece that is drawn.
    PlanSourceReport report;
    EXPECT_EQ(PlanText(PLAN_PLY, Write("a.ply", "poly A\n1 95\n2 2\n3 95\n4 4\n5 5\n"), 1, report),
              "\r\n4.000000000 4.000000000 A\r\n5.000000000 5.000000000\r\n\r\n\r\n");
    EXPECT_EQ(report.dropped, 4); // 95 N three times (the closing point too), and (2,2)
}

// An infinite vertex says nothing of a shapefile's units, though the header's
// bounds take it in: degrees stay degrees, written in full and clipped;
// metres stay metres.
TEST_F(GisTest, VerticesThatAreNoNumberLeaveAShapefileItsUnits)
{
    const struct
    {
        const char* name;
        std::vector<double> x, y;
        int segments;
        const char* text;
    } cases[] = {
        {"degrees", {10, 10.01, INFINITY, 10.03, 10.04, 30}, {50, 50.01, 50.02, 50.03, 50.04, 50.04}, 3,
         "\r\n50.000000000 10.000000000\r\n50.010000000 10.010000000\r\n"
         "\r\n50.030000000 10.030000000\r\n50.040000000 10.040000000\r\n50.040000000 20.000000000\r\n\r\n"},
        {"metres", {563967.42, 564000, -INFINITY, 564100, 564200}, {5538000.5, 5538100, 5538150, 5538200, 5538300}, 2,
         "\r\n5538000.50 563967.42\r\n5538100.00 564000.00\r\n\r\n5538200.00 564100.00\r\n5538300.00 564200.00\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shp = WriteShapeLine(Path(std::string(c.name) + ".shp"), c.x, c.y);
        const std::string out = Path("plan.map");
        PlanSourceReport report;
        {
            CTextFile file;
            ASSERT_TRUE(file.Open(out, CTextFile::modeWrite));
            EXPECT_EQ(ReadShapefileArea(shp, 1, 0, 0, 20, 60, file, 1, nullptr, &report), c.segments);
        }
        EXPECT_EQ(Slurp(out), c.text);
        EXPECT_EQ(report.dropped, 1);
    }
}

// Longitudes counted 0 to 360, as Pacific data often is: areas and marks come
// back west of 180 like lines do, so reading the plan keeps every vertex and arm.
TEST_F(GisTest, AreasAndMarksPast180DegreesReloadWhole)
{
    const std::string pacific = Write("pacific.geojson", R"json({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{},"geometry":{"type":"Polygon","coordinates":[[[179,10],[181,10],[181,11],[179,11],[179,10]]]}},
{"type":"Feature","properties":{"n":"east"},"geometry":{"type":"Point","coordinates":[190,20]}}
]})json");
    int dropped = 0;
    const std::string text = PlanOf({pacific}, dropped);
    EXPECT_EQ(dropped, 0);
    CTextFile file;
    ASSERT_TRUE(file.Open(Write("back.map", text), CTextFile::modeRead));
    CPlanLineReader reader(file);
    PlanFileData data;
    ASSERT_EQ(ReadPlanFile(reader, data), 1);
    EXPECT_EQ(data.areaLons, (std::vector<double>{179, -179, -179, 179, 179})) << text;
    // The map opens on the area, not on the far side of the globe.
    EXPECT_EQ(data.hasCentre, 1);
    EXPECT_NEAR(std::fabs(data.centreLon), 180.0, 1e-9);
    EXPECT_NEAR(data.centreLat, 10.5, 1e-9);
    EXPECT_EQ(data.areaBounds[2], 179.0); // west above east: across the meridian
    EXPECT_EQ(data.areaBounds[3], -179.0);
    int arms = 0;
    for (const auto& layer : data.layers)
        arms += layer->points.size() == 2 ? 1 : 0;
    EXPECT_EQ(arms, 4) << text;
    const auto mark = std::find_if(data.layers.begin(), data.layers.end(),
                                   [](const auto& l) { return !l->points.empty() && l->points[0]->label == "east"; });
    ASSERT_NE(mark, data.layers.end()) << text;
    EXPECT_DOUBLE_EQ((*mark)->points[0]->longitude, -170) << text;
}

// A point without coordinates (POINT EMPTY, as GeoPackage and CSV files may
// hold) is no point at 0, 0: it makes neither a point nor a mark.
TEST_F(GisTest, AnEmptyPointIsNoPointAtTheOrigin)
{
    const std::string csv = Write("p.csv", "n,WKT\nempty,\"POINT EMPTY\"\nok,\"POINT (5 6)\"\n");
    ASSERT_EQ(Read(csv), 0);
    EXPECT_EQ(points, (GisCoords{5, 6}));
    EXPECT_EQ(labels, (std::vector<std::string>{"ok"}));
    int dropped = 0;
    const std::string text = PlanOf({csv}, dropped);
    EXPECT_EQ(text.find("empty"), std::string::npos) << text;
    EXPECT_NE(text.find(" ok\r\n"), std::string::npos) << text;
}

// A GeoJSON collection of n points named p0, p1, ... along 60 N.
std::string PointFeatures(int n)
{
    std::string text = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < n; ++i)
        text += (i ? "," : "") + std::string(R"({"type":"Feature","properties":{"name":"p)") + std::to_string(i) +
                R"("},"geometry":{"type":"Point","coordinates":[)" + std::to_string(3 + i * 1e-4) + ",60]}}";
    return text + "]}";
}

void CutFile(const std::string& path, long long bytes)
{
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    data.resize(static_cast<size_t>(bytes < 0 ? static_cast<long long>(data.size()) + bytes : bytes));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// A shapefile cut short, in its shapes or its attributes, gives what could be
// read and says how much of it that was; the whole one says nothing.
TEST_F(GisTest, ALayerReadInPartSaysHowMuchWasRead)
{
    const std::string source = Write("points.geojson", PointFeatures(40));
    const struct
    {
        const char* name;
        const char* cut; // the part of the shapefile cut short
        long long bytes;  // kept (from the end when negative)
        long long read;
        int whole;
    } cases[] = {
        {"whole", nullptr, 0, 40, 1},
        // 100 bytes of header, 28 per point: 20 whole points and a piece of one
        {"shapes", ".shp", 100 + 28 * 20 + 10, 20, 0},
        {"attributes", ".dbf", -30, 39, 0}, // into the last record
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shp = Convert(source, "ESRI Shapefile", std::string(c.name) + ".shp");
        if (c.cut)
            CutFile(Path(c.name + std::string(c.cut)), c.bytes);
        GisReadReport report;
        ASSERT_EQ(ReadOgrVectorFile(shp, points, labels, lines, polygons, linePens, polygonPens, nullptr, &report),
                  0);
        EXPECT_EQ(report.whole, c.whole);
        EXPECT_EQ(report.counted, 40);
        if (c.whole) {
            EXPECT_EQ(report.ShortText("features"), "");
        } else {
            EXPECT_EQ(report.read, c.read);
            EXPECT_EQ(points.size(), static_cast<size_t>(2 * report.read));
            EXPECT_FALSE(report.failure.empty());
            EXPECT_EQ(report.ShortText("features").rfind(
                          "The file could not be read to its end: " + std::to_string(report.read) +
                              " of the 40 features it counts were read.\n(",
                          0),
                      0u)
                << report.ShortText("features");
        }
    }

    // Attributes that end early without a word from the library: the count of
    // the shapes' index tells.
    const std::string fewer = Convert(source, "ESRI Shapefile", "fewer.shp");
    {
        std::fstream dbf(Path("fewer.dbf"), std::ios::binary | std::ios::in | std::ios::out);
        dbf.seekp(4);
        const char records[4] = {25, 0, 0, 0}; // the header's record count, little-endian
        dbf.write(records, 4);
    }
    GisReadReport silent;
    ASSERT_EQ(ReadOgrVectorFile(fewer, points, labels, lines, polygons, linePens, polygonPens, nullptr, &silent), 0);
    EXPECT_EQ(silent.ShortText("features"), "The file could not be read to its end: 25 of the 40 features it counts were read.");

    // A format that does not count its features ahead (GPX) still tells a read
    // that broke off; the file is long enough to open before the cut is met.
    const std::string gpx = Convert(Write("many.geojson", PointFeatures(400)), "GPX", "points.gpx");
    CutFile(gpx, static_cast<long long>(std::filesystem::file_size(gpx) / 2));
    GisReadReport cut;
    ASSERT_EQ(ReadOgrVectorFile(gpx, points, labels, lines, polygons, linePens, polygonPens, nullptr, &cut), 0);
    EXPECT_EQ(cut.whole, 0);
    EXPECT_EQ(cut.counted, -1);
    EXPECT_EQ(cut.ShortText("features").rfind(
                  "The file could not be read to its end: " + std::to_string(cut.read) + " features were read.\n(", 0),
              0u)
        << cut.ShortText("features");

    // The shapefile writer, reading the shapes itself, says the same of the cut one.
    const std::string line = Path("lines.shp");
    {
        SHPHandle h = SHPCreate(line.c_str(), SHPT_ARC);
        for (int i = 0; i < 10; ++i) {
            const double x[2] = {3.0 + i, 3.5 + i}, y[2] = {60, 60.5};
            SHPObject* o = SHPCreateSimpleObject(SHPT_ARC, 2, x, y, nullptr);
            SHPWriteObject(h, -1, o);
            SHPDestroyObject(o);
        }
        SHPClose(h);
    }
    CutFile(line, -20); // into the last line's points
    const std::string out = Path("plan.map");
    CTextFile file;
    ASSERT_TRUE(file.Open(out, CTextFile::modeWrite));
    PlanSourceReport report;
    EXPECT_EQ(ReadShapefileArea(line, 1, 0, 0, 0, 0, file, 0, nullptr, &report), 9);
    EXPECT_EQ(report.read.whole, 0);
    EXPECT_EQ(report.read.read, 9);
    EXPECT_EQ(report.read.counted, 10);
    EXPECT_EQ(report.read.ShortText(report.unit),
              "The file could not be read to its end: 9 of the 10 shapes it counts were read.");
}

// Multi points, multi polygons and collections, as GeoPackage and GeoJSON
// files from common tools hold them, are counted by type, not lost unsaid;
// so are the points of a shapefile, whose writer makes lines only.
TEST_F(GisTest, FeaturesOfTypesNotTakenAreCounted)
{
    const std::string mixed = Write("mixed.geojson", R"json({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{},"geometry":{"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[1,1],[0,0]]],[[[2,2],[3,2],[3,3],[2,2]]]]}},
{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[0,0],[1,1]]}},
{"type":"Feature","properties":{},"geometry":{"type":"MultiPoint","coordinates":[[0,0],[1,1]]}},
{"type":"Feature","properties":{},"geometry":{"type":"MultiPolygon","coordinates":[[[[5,5],[6,5],[6,6],[5,5]]]]}},
{"type":"Feature","properties":{},"geometry":{"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[0,0]}]}}
]})json");
    GisReadReport report;
    ASSERT_EQ(ReadOgrVectorFile(mixed, points, labels, lines, polygons, linePens, polygonPens, nullptr, &report), 0);
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(report.whole, 1);
    using Types = std::vector<std::pair<std::string, long long>>;
    EXPECT_EQ(report.leftOutTypes, (Types{{"Multi Polygon", 2}, {"Multi Point", 1}, {"Geometry Collection", 1}}));
    EXPECT_EQ(report.LeftOutText("features"),
              "Features left out for their type: Multi Polygon 2, Multi Point 1, Geometry Collection 1.");

    const std::string gpkg = Convert(mixed, "GPKG", "areas.gpkg", "-nlt MULTIPOLYGON -where \"OGR_GEOMETRY='MULTIPOLYGON'\"");
    ASSERT_EQ(ReadOgrVectorFile(gpkg, points, labels, lines, polygons, linePens, polygonPens, nullptr, &report), 0);
    EXPECT_EQ(report.leftOutTypes, (Types{{"Multi Polygon", 2}}));
    EXPECT_EQ(report.read, 2);
    EXPECT_EQ(report.whole, 1);

    const std::string shp = Convert(Write("points.geojson", PointFeatures(3)), "ESRI Shapefile", "points.shp");
    const std::string shpZ = Path("pointsz.shp");
    {
        SHPHandle h = SHPCreate(shpZ.c_str(), SHPT_POINTZ);
        for (int i = 0; i < 2; ++i) {
            const double x = 3 + i, y = 60, z = 5;
            SHPObject* o = SHPCreateSimpleObject(SHPT_POINTZ, 1, &x, &y, &z);
            SHPWriteObject(h, -1, o);
            SHPDestroyObject(o);
        }
        SHPClose(h);
    }
    for (const auto& [path, text] : {std::pair{shp, "Shapes left out for their type: Point 3."},
                                     std::pair{shpZ, "Shapes left out for their type: PointZ 2."}}) {
        CTextFile file;
        ASSERT_TRUE(file.Open(Path("plan.map"), CTextFile::modeWrite));
        PlanSourceReport shapes;
        EXPECT_EQ(ReadShapefileArea(path, 1, 0, 0, 0, 0, file, 0, nullptr, &shapes), 0);
        EXPECT_EQ(shapes.read.LeftOutText(shapes.unit), text);
    }
}

// The plan holds one survey area, and automatic logging goes by it: it is the
// outer ring of the file's last polygon, never a hole, and what else the
// file's polygons held is counted for the operator.
TEST_F(GisTest, TheSurveyAreaIsAnOuterRingNeverAHole)
{
    const std::string outer = "[[3.0475,60],[3.0525,60],[3.0525,60.01],[3.0475,60.01],[3.0475,60]]";
    const std::string hole = "[[3.0495,60.004],[3.0505,60.004],[3.0505,60.006],[3.0495,60.004]]";
    const auto polygon = [](const std::string& rings) {
        return R"({"type":"Feature","properties":{},"geometry":{"type":"Polygon","coordinates":[)" + rings + "]}}";
    };
    const std::string elsewhere = "[[5,5],[6,5],[6,6],[5,5]]";
    const struct
    {
        const char* name;
        std::string features;
        int otherPolygons, holes;
    } cases[] = {
        {"hole", polygon(outer + "," + hole), 0, 1},
        {"before", polygon(elsewhere) + "," + polygon(outer + "," + hole), 1, 1},
        // a last polygon left out for a point off the globe takes its hole along
        {"left out", polygon(outer) + "," + polygon("[[5,5],[6,95],[6,6],[5,5]]," + hole), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string gis =
            Write("area.geojson", R"({"type":"FeatureCollection","features":[)" + c.features + "]}");
        PlanSourceReport report;
        const std::string text = PlanText(PLAN_GIS, gis, 0, report);
        EXPECT_EQ(text.find("SurveyAreaStart"), text.rfind("SurveyAreaStart")) << text;
        EXPECT_EQ(report.areaWritten, 1);
        EXPECT_EQ(report.otherPolygons, c.otherPolygons);
        EXPECT_EQ(report.areaHoles, c.holes);
        CTextFile back;
        ASSERT_TRUE(back.Open(Path("plan.map"), CTextFile::modeRead));
        CPlanLineReader reader(back);
        PlanFileData data;
        ASSERT_EQ(ReadPlanFile(reader, data), 1);
        EXPECT_EQ(data.areaLons, (std::vector<double>{3.0475, 3.0525, 3.0525, 3.0475, 3.0475})) << text;
        EXPECT_EQ(data.areaLats, (std::vector<double>{60, 60, 60.01, 60.01, 60})) << text;
    }

    // PLY polygons have no holes: the last one is the area, the others counted.
    PlanSourceReport report;
    EXPECT_EQ(PlanText(PLAN_PLY, Write("a.ply", "poly A\n1 2\n3 4\n5 2\npoly B\n7 8\n9 10\n11 8\n"), 0, report),
              "\r\n\r\nSurveyAreaStart\r\n8.000000000 7.000000000 B\r\n10.000000000 9.000000000\r\n"
              "8.000000000 11.000000000\r\n8.000000000 7.000000000\r\nSurveyAreaEnd\r\n\r\n");
    EXPECT_EQ(report.otherPolygons, 1);
    EXPECT_EQ(report.areaHoles, 0);
}

TEST_F(GisTest, WithoutTheLibraryOgrAndPlyAreRefused)
{
    ShutdownGdal();
    EXPECT_EQ(IsGdalLoaded(), 0);
    std::string message;
    EXPECT_EQ(UnloadGdalLibrary(message), -1);
    EXPECT_EQ(message, "GDAL libdary not loaded.");
    CTextFile file;
    ASSERT_TRUE(file.Open(Path("plan.map"), CTextFile::modeWrite));
    int asked = 0;
    EXPECT_EQ(ConvertVectorFileToPlan(PLAN_PLY, Write("a.ply", "poly A\n1 2\n"), 1, 0, 0, 1, 1, file, 1, 0, asked), -1);
    std::vector<double> segments;
    EXPECT_EQ(ImportGisRoutes(Write("in.geojson", kFeatures), segments), -1);
    ASSERT_EQ(InitGdal("gdal18.dll"), 0);
    EXPECT_EQ(LoadGdalLibrary("gdal18.dll", message), -1);
    EXPECT_EQ(message, "GDAL libdary already loaded.");
}

} // namespace
