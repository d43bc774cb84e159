// Vector files through the run-time loaded GIS library, PLY polygon text, and
// the plan writer on top of them.
#include "map/gis/GisLibrary.h"
#include "map/plan/PlanFile.h"
#include "platform/TextFile.h"
#include "platform/ui/UiSeams.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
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
