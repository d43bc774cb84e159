// Plan files read onto the map, and the plan writers.
#include "interpolator/geodesy/Geodesy.h"
#include "map/MapContext.h"
#include "map/MapWnd.h"
#include "map/plan/PlanFile.h"
#include "map/MapTestSupport.h"
#include "platform/TextFile.h"
#include "platform/ui/UiSeams.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <functional>
#include <shapefil.h>
#include <sstream>

namespace {

std::string Slurp(const std::string& path)
{
    // Binary mode keeps each "\r\n" as it stands on disk, and the writer tests compare those bytes
    // exactly. A file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Records the questions and answers them from a script (IDNO when it runs out).
struct Questions
{
    std::vector<std::string> asked;
    std::vector<int> answers;
    Questions()
    {
        // The lambda holds this object's address, so the object must stay where it is while the
        // responder is installed.
        SetMessageBoxResponder([this](const std::string& text, UINT) {
            asked.push_back(text);
            if (answers.empty())
                return IDNO;
            const int a = answers.front();
            // Each question uses up one answer from the front, so the script is in the order of
            // asking.
            answers.erase(answers.begin());
            return a;
        });
    }
    // Takes the responder out before the object goes; otherwise the next message box would call
    // into a dead stack object.
    ~Questions() { SetMessageBoxResponder(nullptr); }
};

// A map context whose UTM sheet answers OK with fixed values, counting its runs.
struct SheetContext : CMapContext
{
    int runs = 0;
    int answer = 1;
    // The same values as the good UTM lines in the tests, so a grid point lands in the same place
    // whether a record or the sheet supplied them.
    PlanUtmRecord values{9.0, 0, 0.0, 0.0, 0.9996};
    int RunUtmForMapSheet(double& cm, int& e, double& fe, double& fn, double& k) override
    {
        // Counted before the answer is looked at, so a cancelled sheet counts as a run too. A
        // cancel returns 0 and leaves the caller's variables untouched.
        ++runs;
        if (!answer)
            return 0;
        cm = values.centralMeridian;
        e = values.ellipsoid;
        fe = values.xOffset;
        fn = values.yOffset;
        k = values.scale;
        return 1;
    }
};

class PlanFileTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    CMapWnd map;
    SheetContext context;
    // The context is a member of the fixture and is installed by address, so TearDown must clear
    // it before the members are destroyed. Each test gets a new fixture, so the run count starts
    // at 0.
    void SetUp() override { SetMapContext(&context); }
    void TearDown() override { SetMapContext(nullptr); }

    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        // Binary, so the line endings in the test strings reach the file unchanged. The temporary
        // stream closes at the end of this statement, so the text is on disk before the path is
        // returned. An existing file of that name is replaced.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Reads the text into the fixture's map. A failed ASSERT leaves this helper but not the
    // calling test, which then goes on with whatever the map holds. Tests that load twice remove
    // the plan layers in between, so that their counts concern one load.
    void Load(const std::string& text)
    {
        CTextFile file;
        ASSERT_TRUE(file.Open(Write("plan.map", text), CTextFile::modeRead));
        EXPECT_EQ(LoadPlanFile(map, file), 1);
    }
    // Returns the plan layers in map order as borrowed pointers. The map owns them, so they dangle
    // once the layers are removed.
    std::vector<CPolygone*> Layers()
    {
        std::vector<CPolygone*> out;
        for (auto& l : map.polygonLayers)
            if (l->kind == CPolygone::KIND_PLAN)
                out.push_back(l.get());
        return out;
    }
};

TEST_F(PlanFileTest, PointLinesLabelsBlankRunsAndPens)
{
    // Gives four layers: 45.5 twice, 46 with 46.5, 47 alone, and 48 with 48.5. The three blank
    // lines make one break and no empty layer, and the second line shows that the words "Lat:" and
    // "Lon:" around the numbers do not matter.
    Load("45.5 -73.25 Start buoy\r\n"
         "Lat: 45.5 Lon: -73.25\r\n"
         "\r\n\r\n\r\n"
         "PEN 255 0 0 3\r\n"
         "46 -74\r\n"
         "46.5 -74.5\r\n"
         "text only\r\n"
         "PEN 256 0 0 0\r\n"
         "47 -75\r\n"
         "\r\n"
         "PEN 255 0\r\n"
         "48 -76\r\n"
         "12\r\n"
         "48.5 -76.5\r\n");
    const auto layers = Layers();
    ASSERT_EQ(layers.size(), 4u);
    ASSERT_EQ(layers[0]->points.size(), 2u);
    EXPECT_DOUBLE_EQ(layers[0]->points[0]->latitude, 45.5);
    EXPECT_DOUBLE_EQ(layers[0]->points[0]->longitude, -73.25);
    EXPECT_EQ(layers[0]->points[0]->label, "Start buoy");
    EXPECT_EQ(layers[0]->points[1]->label, "");
    EXPECT_DOUBLE_EQ(layers[0]->points[1]->longitude, -73.25);
    EXPECT_EQ(layers[0]->points[0]->hasPen, 0);
    // red, width 3
    EXPECT_EQ(layers[1]->points[0]->hasPen, 1);
    // Red sits in the low byte, so "255 0 0" becomes 0x0000FF.
    EXPECT_EQ(layers[1]->points[0]->penColour, 0x0000FFu);
    EXPECT_EQ(layers[1]->points[0]->penWidth, 3);
    // 256 keeps its low 8 bits: black
    EXPECT_EQ(layers[2]->points[0]->hasPen, 1);
    EXPECT_EQ(layers[2]->points[0]->penColour, 0u);
    // two numbers only: the default pen again; a one-number line changes nothing
    ASSERT_EQ(layers[3]->points.size(), 2u);
    EXPECT_EQ(layers[3]->points[0]->hasPen, 0);
    // The view is centred on the first point of the file, and the later layers do not move it.
    EXPECT_DOUBLE_EQ(map.centreLat, 45.5);
    EXPECT_DOUBLE_EQ(map.centreLon, -73.25);
}

TEST_F(PlanFileTest, SurveyAreaBlocks)
{
    // Points between the start and end lines become area corners instead of a layer, even with a
    // pen and a label among them. The one layer counted below comes from "5 6" after the block.
    Load("SurveyAreaStart\r\nPEN 1 2 3 0\r\n10 20 A\r\n11 21\r\n10 22\r\nSurveyAreaEnd\r\n5 6\r\n");
    ASSERT_EQ(map.surveyAreaLats.size(), 3u);
    EXPECT_EQ(map.surveyAreaLons, (std::vector<double>{20, 21, 22}));
    // The clip region is ordered lowest latitude, highest latitude, lowest longitude, highest
    // longitude: here 10, 11, 20, 22.
    EXPECT_DOUBLE_EQ(map.clipRegion[0], 10);
    EXPECT_DOUBLE_EQ(map.clipRegion[1], 11);
    EXPECT_DOUBLE_EQ(map.clipRegion[2], 20);
    EXPECT_DOUBLE_EQ(map.clipRegion[3], 22);
    // Halfway between the extremes: (10 + 11) / 2 = 10.5 and (20 + 22) / 2 = 21.
    EXPECT_DOUBLE_EQ(map.centreLat, 10.5); // the area's middle, before the point
    EXPECT_DOUBLE_EQ(map.centreLon, 21);
    ASSERT_EQ(Layers().size(), 1u);

    CMapWnd other;
    // An area from before the load. The file's block has no end line, and afterwards neither this
    // corner nor the two unfinished ones may remain.
    other.surveyAreaLats = {1};
    other.surveyAreaLons = {1};
    CTextFile file;
    ASSERT_TRUE(file.Open(Write("open.map", "1 2\r\nSurveyAreaStart\r\n10 20\r\n11 21\r\n"), CTextFile::modeRead));
    LoadPlanFile(other, file);
    EXPECT_TRUE(other.surveyAreaLats.empty());
}

TEST_F(PlanFileTest, QuotedHeaderBlocks)
{
    // B0 comes back as the fifth point: one closed polyline, then one that starts there.
    Load("\"block\",1,5\r\n1,2\r\n3,4\r\n5,6\r\n1,2\r\n7,8\r\n\"second\",-2\r\n10,11\r\n12,13\r\nplain\r\n40 50\r\n");
    const auto layers = Layers();
    ASSERT_EQ(layers.size(), 4u);
    ASSERT_EQ(layers[0]->points.size(), 4u);
    EXPECT_DOUBLE_EQ(layers[0]->points[3]->longitude, 1);
    EXPECT_DOUBLE_EQ(layers[0]->points[3]->latitude, 2);
    ASSERT_EQ(layers[1]->points.size(), 2u);
    EXPECT_DOUBLE_EQ(layers[1]->points[0]->longitude, 1);
    EXPECT_DOUBLE_EQ(layers[1]->points[1]->longitude, 7);
    // Both rows load although this header's number is -2.
    EXPECT_EQ(layers[2]->points.size(), 2u);
    // after a line without a comma the plain format goes on (latitude first)
    EXPECT_DOUBLE_EQ(layers[3]->points[0]->latitude, 40);
    // the plain part has a first point of its own, which centres the view
    EXPECT_DOUBLE_EQ(map.centreLon, 50);
    EXPECT_DOUBLE_EQ(map.centreLat, 40);
    // The flag ends at 0 when a plain part follows the blocks; the file below has a quoted block
    // alone and ends at 1.
    EXPECT_EQ(map.userMapEnabled, 0);

    CMapWnd cut;
    CTextFile file;
    // The header says 3 but the file ends after two rows; the points read so far are kept as a
    // layer.
    ASSERT_TRUE(file.Open(Write("cut.map", "\"a\",3\r\n1,2\r\n3,4\r\n"), CTextFile::modeRead));
    LoadPlanFile(cut, file);
    EXPECT_EQ(cut.userMapEnabled, 1);
    EXPECT_DOUBLE_EQ(cut.centreLon, 1);
    EXPECT_DOUBLE_EQ(cut.centreLat, 2);
    ASSERT_EQ(cut.polygonLayers.size(), 1u);
    EXPECT_EQ(cut.polygonLayers[0]->points.size(), 2u);
}

TEST_F(PlanFileTest, UtmLineConvertsWithoutAsking)
{
    maptest::OpenSurvey survey;
    survey.survey->m_interpolator.m_bGeographic = 1;
    Questions q;
    // Grid lines give the northing first, then the easting. The record's offsets are 0, yet
    // easting 500000 falls on the central meridian, hence the longitude of 9 below.
    Load("UTM 9.00000000  0  0.00000000  0.00000000  0.99960000\r\n5538000 500000 P\r\n");
    EXPECT_TRUE(q.asked.empty());
    EXPECT_EQ(context.runs, 0);
    ASSERT_EQ(Layers().size(), 1u);
    // TransverseMercatorProj -r -l 9 -k 0.9996 on "0 5538000": 49.99432742184 9
    EXPECT_NEAR(Layers()[0]->points[0]->latitude, 49.9943274, 1e-6);
    EXPECT_NEAR(Layers()[0]->points[0]->longitude, 9.0, 1e-9);
    // The record is not just used for this file's points: it also ends up in the open survey's
    // interpolator.
    EXPECT_DOUBLE_EQ(survey.survey->m_interpolator.m_dCentralMeridian.load(), 9.0);
}

TEST_F(PlanFileTest, UtmQuestionAskedOnceAndNoSkipsOnlyGridLines)
{
    maptest::OpenSurvey survey;
    survey.survey->m_interpolator.m_bGeographic = 1;
    {
        Questions q; // No
        // A No holds for the whole file: the second grid line is skipped without another question.
        // A skipped line does not break the polyline either, so 45 and 46 share a layer and the
        // blank line alone splits off 47.
        Load("45 10\r\n5538000 500000\r\n46 11\r\n\r\n5538100 500000\r\n47 12\r\n");
        EXPECT_EQ(q.asked.size(), 1u);
        EXPECT_EQ(context.runs, 0);
        const auto layers = Layers();
        ASSERT_EQ(layers.size(), 2u);
        EXPECT_EQ(layers[0]->points.size(), 2u);
        EXPECT_EQ(layers[1]->points.size(), 1u);
    }
    map.RemoveLayers(CPolygone::KIND_PLAN);
    {
        Questions q;
        // Yes opens the sheet once, and its values serve both grid points.
        q.answers = {IDYES};
        Load("5538000 500000\r\n5538100 500000\r\n");
        EXPECT_EQ(q.asked.size(), 1u);
        EXPECT_EQ(context.runs, 1);
        ASSERT_EQ(Layers().size(), 1u);
        EXPECT_EQ(Layers()[0]->points.size(), 2u);
        EXPECT_NEAR(Layers()[0]->points[0]->latitude, 49.9943274, 1e-6);
    }
}

TEST_F(PlanFileTest, UtmValuesWithoutSurveyAreDegreesOffTheGlobe)
{
    // Taken as degrees they lie off the globe: dropped, unasked; degrees load.
    Questions q;
    // No survey is open here, so the well-formed UTM line does not make the next line a grid
    // point. 5538000 is read as a latitude.
    Load("UTM 9 0 0 0 0.9996\r\n5538000 500000\r\n45 10\r\n");
    EXPECT_TRUE(q.asked.empty());
    ASSERT_EQ(Layers().size(), 1u);
    ASSERT_EQ(Layers()[0]->points.size(), 1u);
    EXPECT_DOUBLE_EQ(Layers()[0]->points[0]->latitude, 45);
}

TEST_F(PlanFileTest, DamagedUtmLinesAreRefusedAndPointsOffTheGlobeDropped)
{
    maptest::OpenSurvey survey;
    CInterpolator& in = survey.survey->m_interpolator;
    in.m_bGeographic = 1;
    in.m_dCentralMeridian = 9.0;
    // Values out of range, missing or not numbers: none of these lines is a record or a point.
    const char* damaged[] = {"UTM 9 -7 0 0 0",         "UTM 9 13 0 0 0.9996",    "UTM 9 0 0 0 0",
                             "UTM 9 0 0 0 -1",         "UTM nan 0 0 0 0.9996",   "UTM 15 0 0 0 inf",
                             "UTM 15 0 1e999 0 0.9996", "UTM 15 0 0 0 1e-999",   "UTM 15 0 0"};
    for (const char* line : damaged) {
        map.RemoveLayers(CPolygone::KIND_PLAN);
        // Set afresh for each line, so that a value taken from one damaged line could not carry
        // over into the checks of the next.
        in.m_iEllipsoid = 0;
        in.m_dScaleFactor = 0.9996;
        Questions q;
        q.answers = {IDYES}; // the sheet then gives cm 9, ellipsoid 0, scale 0.9996
        // Of the five points two remain: the grid point, converted with the sheet's values, and
        // "45 10". The others have a latitude of -1e308 or 91, or a longitude of 180.5. Had a line
        // with meridian 15 been taken, the first point would lie at longitude 15 instead of 9.
        Load(std::string(line) + "\r\n5538000 500000\r\n-1e308 5\r\n91 0\r\n0 180.5\r\n45 10\r\n");
        EXPECT_EQ(in.m_iEllipsoid, 0) << line;
        EXPECT_EQ(in.m_dScaleFactor, 0.9996) << line;
        EXPECT_EQ(in.m_dCentralMeridian.load(), 9.0) << line;
        EXPECT_EQ(q.asked.size(), 1u) << line; // the grid point still asks: no record was taken
        const auto layers = Layers();
        ASSERT_EQ(layers.size(), 1u) << line;
        ASSERT_EQ(layers[0]->points.size(), 2u) << line;
        EXPECT_NEAR(layers[0]->points[0]->latitude, 49.9943274, 1e-6) << line;
        EXPECT_NEAR(layers[0]->points[0]->longitude, 9.0, 1e-9) << line;
        EXPECT_DOUBLE_EQ(layers[0]->points[1]->latitude, 45) << line;
        EXPECT_NEAR(map.centreLat, 49.9943274, 1e-6) << line;
    }
    // A survey area and a quoted block drop such points as well.
    CMapWnd other;
    CTextFile file;
    // In the quoted block, longitude first, -1e300 and the pair 190,-91 are off the globe, which
    // leaves "3,4". In the area the bad corner goes and the three good ones stay, so the clip
    // region starts at 10 and not at -1e308.
    ASSERT_TRUE(file.Open(Write("area.map", "\"b\",3\r\n-1e300,2\r\n190,-91\r\n3,4\r\n\r\n"
                                            "SurveyAreaStart\r\n10 20\r\n-1e308 5\r\n11 21\r\n10 22\r\n"
                                            "SurveyAreaEnd\r\n"),
                          CTextFile::modeRead));
    LoadPlanFile(other, file);
    ASSERT_EQ(other.polygonLayers.size(), 1u);
    ASSERT_EQ(other.polygonLayers[0]->points.size(), 1u);
    EXPECT_DOUBLE_EQ(other.polygonLayers[0]->points[0]->longitude, 3);
    EXPECT_EQ(other.surveyAreaLats, (std::vector<double>{10, 11, 10}));
    EXPECT_DOUBLE_EQ(other.clipRegion[0], 10);
}

TEST_F(PlanFileTest, LongLinesAreSplitAndFuzzedInputIsSurvived)
{
    Load(std::string(1500, 'x') + " 1 2\r\n");
    EXPECT_EQ(Layers().size(), 1u); // the numbers land on the second piece
    // A fixed seed gives the same 200 texts on each run, so a failure can be repeated.
    unsigned seed = 7;
    for (int round = 0; round < 200; ++round) {
        std::string text;
        const char alphabet[] = "0123456789.-+eE ,\"\r\nPENUTMSurveyAreaStartEnd\t";
        for (int i = 0; i < 300; ++i) {
            // Unsigned arithmetic wraps by definition, so the overflow is harmless. The index
            // comes from the upper bits because the low bits of such a generator repeat after
            // short cycles; the -1 leaves out the string's closing zero.
            seed = seed * 1103515245u + 12345u;
            text += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
        }
        CMapWnd m;
        CTextFile file;
        ASSERT_TRUE(file.Open(Write("fuzz.map", text), CTextFile::modeRead));
        // The result is ignored on purpose: random text may load or not, and the test asks just
        // that the reader comes through it.
        LoadPlanFile(m, file);
    }
}

// ---------------------------------------------------------------- writers

class PlanWriterTest : public PlanFileTest
{
protected:
    std::string Written(const std::function<void(CTextFile&)>& fn)
    {
        const std::string path = dir.filePath("out.map").toStdString();
        CTextFile file;
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(file.Open(path, CTextFile::modeWrite));
        fn(file);
        // Closed before reading back, so that buffered output is in the file.
        file.Close();
        return Slurp(path);
    }
    // Each part is a flat list of x, y pairs, x being the longitude or easting. Two parts of three
    // points give starts {0, 3} and six vertices. The shapefile holds this one shape.
    std::string MakeShapefile(const std::string& name, int type, const std::vector<std::vector<double>>& parts)
    {
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        SHPHandle h = SHPCreate(path.c_str(), type);
        std::vector<double> x, y;
        std::vector<int> starts;
        for (const auto& part : parts) {
            starts.push_back(static_cast<int>(x.size()));
            for (size_t i = 0; i + 1 < part.size(); i += 2) {
                x.push_back(part[i]);
                y.push_back(part[i + 1]);
            }
        }
        SHPObject* o = SHPCreateObject(type, -1, static_cast<int>(starts.size()), starts.data(), nullptr,
                                       static_cast<int>(x.size()), x.data(), y.data(), nullptr, nullptr);
        SHPWriteObject(h, -1, o);
        SHPDestroyObject(o);
        SHPClose(h);
        return path;
    }
};

TEST_F(PlanWriterTest, ShapefileSegmentsAreClippedAndPartsSplit)
{
    // One three-point line inside, leaving and re-entering the clip, then a second part.
    const std::string path = MakeShapefile("lines.shp", SHPT_ARC, {{1, 1, 2, 2, 3, 3}, {1, 5, 30, 5, 1, 6}});
    int count = 0;
    // Clip order is west, south, east, north. The first part gives two segments. In the second,
    // (1,5) to (30,5) is cut at x = 10, and the way back to (1,6) enters at y = 5 + 20/29 =
    // 5.689655172. That makes four segments, the returned count. The text has latitude first, and
    // a blank line wherever the line is interrupted.
    const std::string text = Written([&](CTextFile& f) { count = ReadShapefileArea(path, 1, 0, 0, 10, 10, f, 1); });
    EXPECT_EQ(count, 4);
    EXPECT_EQ(text, "\r\n1.000000000 1.000000000\r\n2.000000000 2.000000000\r\n"
                    "3.000000000 3.000000000\r\n"
                    "\r\n5.000000000 1.000000000\r\n5.000000000 10.000000000\r\n"
                    "\r\n5.689655172 10.000000000\r\n6.000000000 1.000000000\r\n");
    // a two-part shape does not join its parts
    EXPECT_EQ(Written([&](CTextFile& f) { ReadShapefileArea(path, 1, 0, 0, 10, 10, f, 0); })
                  .find("3.000000000 3.000000000\r\n5.000000000 1.000000000"),
              std::string::npos);
    // A file that cannot be opened returns -2, distinct from the 0 of a file without usable lines,
    // and writes nothing.
    EXPECT_EQ(Written([&](CTextFile& f) { EXPECT_EQ(ReadShapefileArea(dir.filePath("none.shp").toStdString(), 1, 0,
                                                                      0, 1, 1, f, 1),
                                                    -2); }),
              "");
}

TEST_F(PlanWriterTest, DamagedShapefilesAreRefusedCleanly)
{
    const std::string path = MakeShapefile("bad.shp", SHPT_ARC, {{1, 1, 2, 2, 3, 3}});
    std::string bytes = Slurp(path);
    // The part start lies at byte 152, so the file must be longer than that before the byte is
    // changed.
    ASSERT_GT(bytes.size(), 100u + 8u + 44u);
    // The record's first part start (after header, record header, type, box, counts).
    const size_t partStart = 100 + 8 + 4 + 32 + 8;
    // Part starts are little-endian, so this turns the first part's start from 0 into 127 in a
    // shape of three points.
    bytes[partStart] = '\x7f';
    std::ofstream(path, std::ios::binary) << bytes;
    std::string text;
    EXPECT_NO_FATAL_FAILURE(
        text = Written([&](CTextFile& f) { EXPECT_EQ(ReadShapefileArea(path, 1, 0, 0, 10, 10, f, 0), 0); }));
    EXPECT_EQ(text, "");
    // a truncated main file
    std::ofstream(path, std::ios::binary) << bytes.substr(0, 120);
    Written([&](CTextFile& f) { EXPECT_EQ(ReadShapefileArea(path, 1, 0, 0, 10, 10, f, 0), 0); });
}

// Scattered points, one shape holding many of them, are no line between them.
TEST_F(PlanWriterTest, MultipointShapefilesDrawNoLines)
{
    for (const int type : {SHPT_POINT, SHPT_MULTIPOINT, SHPT_MULTIPOINTZ, SHPT_MULTIPOINTM}) {
        SCOPED_TRACE(type);
        // The points lie inside the clip, so the zero count comes from the shape type and not from
        // clipping.
        const std::string path = MakeShapefile("points.shp", type, {{1, 1, 2, 2, 3, 3}});
        EXPECT_EQ(Written([&](CTextFile& f) { EXPECT_EQ(ReadShapefileArea(path, 1, 0, 0, 10, 10, f, 1), 0); }), "");
    }
}

TEST_F(PlanWriterTest, AcrossTheAntimeridianLongitudesStayInRangeAndReload)
{
    // Clip 170 .. -170 is passed continuous: east + 360.
    const std::string path = MakeShapefile("dateline.shp", SHPT_ARC, {{175, 1, -175, 2}});
    // -175 is compared with the clip as 185 but written as -175. Written as 185 it would be lost
    // on reload, since the reader drops longitudes beyond 180.
    const std::string text = Written([&](CTextFile& f) { EXPECT_EQ(ReadShapefileArea(path, 0, 170, 0, 190, 10, f, 1), 1); });
    EXPECT_EQ(text, "\r\n1.000000000 175.000000000\r\n2.000000000 -175.000000000\r\n");
    Load(text);
    ASSERT_EQ(Layers().size(), 1u);
    EXPECT_DOUBLE_EQ(Layers()[0]->points[1]->longitude, -175);
}

TEST_F(PlanWriterTest, GridShapefilesKeepTheirMetres)
{
    // Zone 32 eastings and northings: written as metres, neither wrapped nor clipped.
    const std::string path =
        MakeShapefile("grid.shp", SHPT_ARC, {{563967.423, 5538000.5, 564967.426, 5538100.25, 565000, 5538200}});
    int count = 0;
    // The clip of 0 to 10 would exclude all three points if it applied. Metres are written
    // northing first with two decimals, so 564967.426 becomes 564967.43.
    const std::string text = Written([&](CTextFile& f) { count = ReadShapefileArea(path, 0, 0, 0, 10, 10, f, 1); });
    EXPECT_EQ(count, 2);
    EXPECT_EQ(text, "\r\n5538000.50 563967.42\r\n5538100.25 564967.43\r\n5538200.00 565000.00\r\n");
}

TEST_F(PlanWriterTest, GeodesicLinesAndMarks)
{
    // 2500 m east along the equator: start, one point at 1000 m, end.
    double lon2 = 0, lat2 = 0;
    Wgs84Direct(20, 0, 90, 2500, lon2, lat2);
    std::string text =
        Written([&](CTextFile& f) { WriteGeodesicLine(f, 20, 0, lon2, lat2, "L1", 1000, WGS84_A, WGS84_F); });
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);)
        lines.push_back(l);
    // Blank line, start, the 1000 m point, end, blank line. There is no point at 2000 m, which
    // would lie just 500 m before the end.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "\r");
    EXPECT_EQ(lines[1], "0.000000000 20.000000000 L1\r");
    // A degree of longitude on the equator is about 111319.49 m, so 1000 m is about 0.008983
    // degrees.
    EXPECT_NEAR(std::stod(lines[2].substr(lines[2].find(' '))), 20.0 + 1000.0 / 111319.49, 1e-6);
    EXPECT_EQ(lines[4], "\r");

    // A 50 m mark at 10 N 20 E; GeodSolve -p 9 gives the arm ends.
    text = Written([&](CTextFile& f) { WriteMarkCross(f, 20, 10, "M\nSurveyAreaStart", 50); });
    EXPECT_EQ(text, "\r\n10.000000000 20.000000000 MSurveyAreaStart\r\n10.000000000 20.000456041\r\n\r\n"
                    "10.000000000 20.000000000\r\n10.000000000 19.999543959\r\n\r\n"
                    "10.000000000 20.000000000\r\n10.000452048 20.000000000\r\n\r\n"
                    "10.000000000 20.000000000\r\n9.999547952 20.000000000\r\n\r\n");
    // The planar cross differs in form: the label has a point of its own, followed by one line
    // south to north and one west to east, 5 m to each side.
    text = Written([&](CTextFile& f) { WriteMarkCrossPlanar(f, 500000, 5538000, "P", 5); });
    EXPECT_EQ(text, "\r\n5538000.00 500000.00 P\r\n\r\n5537995.00 500000.00\r\n5538005.00 500000.00\r\n\r\n"
                    "5538000.00 499995.00\r\n5538000.00 500005.00\r\n\r\n");
}

// A mark a few metres west of 180 degrees: its east arm ends beyond it.
TEST_F(PlanWriterTest, AMarkAtTheAntimeridianKeepsAllFourArms)
{
    const std::string text = Written([&](CTextFile& f) { WriteMarkCross(f, 179.9999, 10, "M", 50); });
    Load(text);
    const auto layers = Layers();
    // Each arm is its own layer from the centre outwards. An end written as a longitude above 180
    // would be dropped on reload and leave its arm with one point.
    ASSERT_EQ(layers.size(), 4u) << text;
    for (const CPolygone* arm : layers)
        ASSERT_EQ(arm->points.size(), 2u) << text;
    // GeodSolve -p 9: 179.9999 + 0.000456041, written back west of 180
    EXPECT_NEAR(layers[0]->points[1]->longitude, -179.999643959, 1e-9) << text;
}

// Nearly antipodal ends, where Vincenty's iteration runs out tens of kilometres
// short: the line still has a point every 1000 m of the true geodesic and ends
// at its end.
TEST_F(PlanWriterTest, AGeodesicLineBetweenNearlyAntipodalEndsKeepsItsSpacing)
{
    const std::string text =
        Written([&](CTextFile& f) { WriteGeodesicLine(f, 0, 0, 179.5, 0, "A", 1000, WGS84_A, WGS84_F); });
    std::vector<std::pair<double, double>> points; // lat, lon
    std::stringstream in(text);
    for (std::string l; std::getline(in, l);) {
        double lat = 0, lon = 0;
        // Blank lines yield no numbers and are passed over; the label after the first point does
        // not disturb the scan.
        if (std::sscanf(l.c_str(), "%lf %lf", &lat, &lon) == 2)
            points.emplace_back(lat, lon);
    }
    // GeodSolve -i 0 0 0 179.5: 19980861.908891 m
    ASSERT_EQ(points.size(), 19979u + 2u);
    double faz = 0, baz = 0, s = 0;
    const auto& last = points[points.size() - 2];
    // Measures from the last point before the end, which should lie at 19979 km, to the true end:
    // about 1861.9 m. An error built up along the line would show here. Longitude goes first,
    // hence second before first.
    ASSERT_EQ(Wgs84InverseKarney(last.second, last.first, 179.5, 0, faz, baz, s), 0);
    EXPECT_NEAR(s, 19980861.908891 - 19979 * 1000.0, 1.0);
}

TEST(PlanNumbers, ScanLikeScanfWithoutLocaleOrSpecialValues)
{
    double v[2] = {0, 0};
    EXPECT_EQ(ScanPlanNumbers(" 1.5 -2e3 x", v, 2), 2);
    EXPECT_DOUBLE_EQ(v[1], -2000);
    // Scanning stops at the first word that is not a number, so the 2 behind it is not reached.
    EXPECT_EQ(ScanPlanNumbers("inf 2", v, 2), 0);
    EXPECT_EQ(ScanPlanNumbers("0x1A 2", v, 2), 1); // "0", then the word x1A stops it
    EXPECT_EQ(ScanPlanNumbers("nan", v, 1), 0);
    EXPECT_EQ(ScanPlanNumbers("1 1e999 2", v, 2), 1); // beyond a double: no number, not 0
    EXPECT_EQ(ScanPlanNumbers("-1e999", v, 1), 0);
    // A sign and a missing leading digit are both accepted.
    EXPECT_EQ(ScanPlanNumbers("+.5", v, 1), 1);
    EXPECT_DOUBLE_EQ(v[0], 0.5);
}

} // namespace
