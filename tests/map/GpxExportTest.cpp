/*
 * Runs the GPX export of survey routes and plan lines against real files and checks the return
 * value, the message shown and the bytes on disk. The fixture gives each of its tests a fresh
 * directory under /tmp, an empty route set and a message box responder that records instead of
 * asking. A test fills the set, exports to a path and reads the result back, either raw, through a
 * small line reader, or with gpsbabel and ogrinfo where installed. Distances are checked with the
 * geodesic functions that also lay out the routes. The GpxText tests at the end call the text
 * helpers directly, without the fixture.
 */
#include "interpolator/geodesy/OracleTool.h"

#include "FileTestSupport.h"
#include "interpolator/geodesy/Geodesy.h"
#include "map/GpxExport.h"
#include "map/SurveyLines.h"
#include "map/plan/PlanElements.h"
#include "platform/TextFile.h"
#include "platform/ui/UiSeams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// Filled by position from the rtept attributes, so latitude has to stay first. The geodesic
// helpers below take longitude first.
struct Point
{
    double lat, lon;
    std::string name;
};
struct GpxRoute
{
    std::string name;
    std::vector<Point> points;
};

// Binary mode keeps the carriage returns for the byte comparisons. A file that can't be opened
// gives an empty string, not an error.
std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Our own reading of the file's one-item-per-line form.
std::vector<GpxRoute> ReadRoutes(const std::string& path)
{
    std::vector<GpxRoute> routes;
    std::istringstream in(ReadAll(path));
    // getline strips only the line feed and regex_match must cover the whole line, hence the
    // optional carriage return at the end of both patterns.
    const std::regex pt(R"re(<rtept lat="([-0-9.]+)" lon="([-0-9.]+)">\r?)re");
    const std::regex name(R"re(<name>(.*)</name>\r?)re");
    std::string line;
    std::smatch m;
    // Tells the two kinds of name apart: a name line before the first rtept of a route belongs to
    // the route, one between rtept and its closing tag to that point.
    bool inPoint = false;
    while (std::getline(in, line)) {
        // rfind from position 0 is a prefix test. It has to open a route before a point or name
        // line arrives, because those write to routes.back().
        if (line.rfind("<rte>", 0) == 0) {
            routes.emplace_back();
        } else if (std::regex_match(line, m, pt)) {
            routes.back().points.push_back({std::stod(m[1]), std::stod(m[2]), ""});
            inPoint = true;
        } else if (std::regex_match(line, m, name)) {
            (inPoint ? routes.back().points.back().name : routes.back().name) = m[1];
        } else if (line.rfind("</rtept>", 0) == 0) {
            inPoint = false;
        }
    }
    return routes;
}

// Length in metres of the shortest line on the WGS84 ellipsoid; the two azimuths are computed
// along with it and dropped.
double Distance(double lon1, double lat1, double lon2, double lat2)
{
    double faz, baz, s;
    Wgs84Inverse(lon1, lat1, lon2, lat2, faz, baz, s);
    return s;
}

// Collects the standard output of a shell command. The exit status is ignored and a failed popen
// gives an empty string, so callers add 2>&1 and print the text when an expected piece is not
// found.
std::string RunCapture(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

class GpxExport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char tmpl[] = "/tmp/varnok-gpx-XXXXXX";
        dir = ::mkdtemp(tmpl);
        path = dir + "/routes.gpx";
        // The responder holds a pointer to this fixture, which is why TearDown takes it out again
        // before the fixture is destroyed. Every box is answered with OK.
        SetMessageBoxResponder([this](const std::string& text, UINT type) {
            messages.push_back(text);
            types.push_back(type);
            return IDOK;
        });
    }
    void TearDown() override
    {
        SetMessageBoxResponder(nullptr);
        fs::remove_all(dir);
    }
    // A route of the given length and azimuth from (10, 55).
    void AddRoute(const std::string& name, double length, double azimuth = 30.0, double lon = 10.0)
    {
        // Wgs84Direct gives the end point from start, azimuth and length, so the expected point
        // distances are simply multiples of the separation plus the length.
        double lon2, lat2;
        Wgs84Direct(lon, 55.0, azimuth, length, lon2, lat2);
        set.AddRoute(name, lon, 55.0, lon2, lat2);
    }
    // One export under a common signature: the name labels the failure trace, and run takes the
    // target path and returns the export's own result.
    struct Export
    {
        const char* name;
        std::function<int(const std::string&)> run;
    };
    // The route set's export and the plan's line export, each of one route
    // with a point every metre along some kilometres.
    std::vector<Export> BothExports()
    {
        // The first entry reads the set when it is run, not when the list is built. The plan line
        // goes about 3.2 km east and 3.3 km north, roughly 4.6 km, so at one point a metre the
        // file is far larger than the 4096 byte limit used below.
        return {
            {"routes", [this](const std::string& p) { return ExportRoutesToGpx(set, p, 1.0, 0, 1); }},
            {"plan lines",
             [](const std::string& p) {
                 PlanCreateOptions o;
                 o.dontClip = 1;
                 return ExportPlanLinesGpx({FormatLineElement(10, 55, 10.05, 55.03, "L")}, o, p, 1.0, 0, 1);
             }},
        };
    }
    std::string dir, path;
    CSurveyLines set;
    std::vector<std::string> messages;
    std::vector<UINT> types;
};
}

TEST_F(GpxExport, RoutePointsEverySeparationNumberedWithoutGaps)
{
    AddRoute("A", 250.0);
    AddRoute("B", 200.0);
    AddRoute("C", 80.0);
    AddRoute("D", 100.0); // exactly one separation: no numbered points
    ASSERT_EQ(ExportRoutesToGpx(set, path, 100.0, 0, 1), 4);
    EXPECT_EQ(messages, std::vector<std::string>{"GPX Export completed. Total exported routes 4."});
    EXPECT_EQ(types[0] & MB_ICONMASK, MB_ICONINFORMATION);

    const auto routes = ReadRoutes(path);
    ASSERT_EQ(routes.size(), 4u);
    // Route A, 250 m at 100 m: points at 0, 100 and 200, then the end at 250, numbered 1 to 4. In
    // B the end falls on the step at 200 and is not written twice. C is shorter than a step, so
    // only its two ends are written, with the bare route name.
    struct Expect
    {
        std::vector<double> at;
        std::vector<std::string> names;
    } expected[] = {
        {{0, 100, 200, 250}, {"A/1", "A/2", "A/3", "A/4"}},
        {{0, 100, 200}, {"B/1", "B/2", "B/3"}},
        {{0, 80}, {"C", "C"}},
        {{0, 100}, {"D", "D"}},
    };
    for (int r = 0; r < 4; ++r) {
        ASSERT_EQ(routes[r].points.size(), expected[r].at.size()) << r;
        EXPECT_EQ(routes[r].name, std::string(1, static_cast<char>('A' + r)));
        const Point& first = routes[r].points.front();
        for (std::size_t i = 0; i < routes[r].points.size(); ++i) {
            const Point& p = routes[r].points[i];
            EXPECT_EQ(p.name, expected[r].names[i]);
            // 10 decimals of a degree are about a centimetre
            EXPECT_NEAR(Distance(first.lon, first.lat, p.lon, p.lat), expected[r].at[i], 0.02) << r << " " << i;
        }
    }
}

TEST_F(GpxExport, WritesTheFileByteForByte)
{
    // 0.0005 degrees of latitude is about 55 m, less than the separation of 100 m, so the file
    // holds just the two ends and the expected text stays short.
    set.AddRoute("R", 10.5, -0.5, 10.5, -0.5005);
    ASSERT_EQ(ExportRoutesToGpx(set, path, 100.0, 1, 1), 1);
    EXPECT_EQ(ReadAll(path),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<gpx\r\n"
              "version=\"1.0\"\r\n"
              "creator=\"Varnok - https://www.tervanik.com\"\r\n"
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\r\n"
              "xmlns=\"http://www.topografix.com/GPX/1/0\"\r\n"
              "xsi:schemaLocation=\"http://www.topografix.com/GPX/1/0 http://www.topografix.com/GPX/1/0/gpx.xsd\">\r\n"
              "<rte>\r\n<name>R</name>\r\n"
              "<rtept lat=\"-0.5000000000\" lon=\"10.5000000000\">\r\n<name>R</name>\r\n</rtept>\r\n"
              "<rtept lat=\"-0.5005000000\" lon=\"10.5000000000\">\r\n<name>R</name>\r\n</rtept>\r\n"
              "</rte>\r\n</gpx>\r\n");
}

TEST_F(GpxExport, AlternatesDirectionAfterTheChosenNumberOfRoutes)
{
    // Four parallel routes stored alternately south-north and north-south.
    for (int i = 0; i < 4; ++i)
        AddRoute("L" + std::to_string(i + 1), 150.0, i % 2 ? 180.0 : 0.0, 10.0 + 0.01 * i);
    // One flag a route as written: true where the last point lies north of the first.
    auto northward = [&]() {
        std::vector<bool> out;
        for (const auto& r : ReadRoutes(path))
            out.push_back(r.points.back().lat > r.points.front().lat);
        return out;
    };
    // The last two arguments are the switch for alternating and the number of routes that share a
    // direction. With one route a group, the stored directions already alternate and come out
    // unchanged.
    ExportRoutesToGpx(set, path, 100.0, 1, 1);
    EXPECT_EQ(northward(), (std::vector<bool>{true, false, true, false}));
    // The first route sets the direction for the first group. With L1 now southward and groups of
    // two, L1 and L2 run south and L3 and L4 north, so L4, stored southward, is turned in the
    // file.
    set.routesByName.at("L1").Reverse(); // the first route now runs north-south
    ExportRoutesToGpx(set, path, 100.0, 1, 2);
    EXPECT_EQ(northward(), (std::vector<bool>{false, false, true, true}));
    // L4 comes out southward again, which shows that the export before turned it only in the file
    // and left the set as it was.
    ExportRoutesToGpx(set, path, 100.0, 0, 2); // as stored
    EXPECT_EQ(northward(), (std::vector<bool>{false, false, true, false}));
}

TEST_F(GpxExport, FailuresAreReportedAndNothingIsLeftBehind)
{
    // An empty set is told apart from a failure: 0 for nothing to export, -1 where the file could
    // not be written.
    EXPECT_EQ(ExportRoutesToGpx(set, path, 100.0, 1, 1), 0);
    EXPECT_EQ(messages.back(), "GPX Export failure. No routes were exported");

    AddRoute("A", 5000.0);
    EXPECT_EQ(ExportRoutesToGpx(set, dir + "/missing/x.gpx", 100.0, 1, 1), -1);
    EXPECT_EQ(messages.back(), "Can not open output GPX file.\nPlease check file name");
    EXPECT_EQ(ExportRoutesToGpx(set, "", 100.0, 1, 1), -1); // no name given
    EXPECT_EQ(messages.back(), "Can not open output GPX file.\nPlease check file name");
    // An empty name with a suffix added would be a file in the working directory, outside the
    // fixture's own directory, so it is looked for here.
    EXPECT_FALSE(fs::exists(".part"));

    // On Linux this device opens normally and fails each write with "no space left", which reaches
    // the write error path rather than the open error. It must still be a device afterwards, not a
    // file put in its place.
    if (fs::exists("/dev/full")) {
        EXPECT_EQ(ExportRoutesToGpx(set, "/dev/full", 1.0, 1, 1), -1);
        EXPECT_EQ(messages.back().rfind("GPX Export failure.", 0), 0u);
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
}


// Both exports write beside the file they replace: one that fails (the file
// grows past a size limit, a route end that is no number) leaves the earlier
// file as it was and nothing beside it; one that succeeds takes its place
// with its access rights, through a link too.
TEST_F(GpxExport, AnEarlierFileStaysUntilTheNewOneIsWhole)
{
    const std::string target = dir + "/old.gpx", link = dir + "/link.gpx";
    const std::string earlier = "<gpx>earlier</gpx>\n";
    std::ofstream(target, std::ios::binary) << earlier;
    // Read and write for the owner only, which a newly created file would not normally get; the
    // check after the successful export can then tell that the rights were carried over.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(target, link);
    const std::vector<std::string> files{"link.gpx", "old.gpx"};

    AddRoute("A", 5000.0);
    const auto exports = BothExports();
    for (const auto& e : exports)
        for (const std::string& p : {target, link}) {
            SCOPED_TRACE(std::string(e.name) + " " + p);
            messages.clear();
            {
                // The inner block ends the limit before the checks and the later exports, which
                // need to write large files.
                FileSizeLimit limit(4096);
                EXPECT_EQ(e.run(p), -1);
            }
            EXPECT_EQ(messages, std::vector<std::string>{"GPX Export failure. The GPX file could not be written "
                                                         "completely.\nPlease check the disk"});
            // The earlier text has 19 characters, so cutting at 100 still shows a difference,
            // while a failure does not print a whole export.
            EXPECT_EQ(ReadAll(target).substr(0, 100), earlier);
            // Comparing the full listing catches a leftover under any name, not just an expected
            // one.
            EXPECT_EQ(FileNamesIn(dir), files);
        }
    CSurveyLines unknown;
    unknown.AddRoute("N", 10.0, 55.0, NAN, 55.001);
    EXPECT_EQ(ExportRoutesToGpx(unknown, target, 100.0, 0, 1), -1);
    EXPECT_EQ(ReadAll(target).substr(0, 100), earlier);
    EXPECT_EQ(FileNamesIn(dir), files);

    for (const auto& e : exports) {
        SCOPED_TRACE(e.name);
        ASSERT_EQ(e.run(link), 1);
        // Writing through the link must leave the link itself in place and change the file it
        // names.
        EXPECT_TRUE(fs::is_symlink(link));
        const std::string text = ReadAll(target);
        EXPECT_EQ(text.rfind("<?xml", 0), 0u);
        EXPECT_NE(text.find("</rte>\r\n</gpx>\r\n"), std::string::npos);
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(FileNamesIn(dir), files);
    }

    // A file the operator may not write is refused, as opening it in place was.
    std::ofstream(target, std::ios::binary | std::ios::trunc) << earlier;
    fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Refused means both the failure result and unchanged contents. It is a lambda so that the
    // same check can run here or in the child process.
    const auto refused = [&] { return ExportRoutesToGpx(set, target, 100.0, 0, 1) == -1 && ReadAll(target) == earlier; };
    if (::geteuid() != 0) {
        EXPECT_TRUE(refused());
    } else {
        // Root writes anything: the export runs as nobody in a child.
        fs::permissions(dir, fs::perms::all);
        // mkdtemp makes the directory for its owner only, so it was opened to all first; the
        // refusal then comes from the file's own mode. Dropping root in a child leaves this
        // process its rights for the clean-up. The child reports by exit status and uses _exit to
        // skip the exit handlers and buffered output it shares with the parent.
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(::setuid(65534) == 0 && refused() ? 0 : 1);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child ended by a signal has no exit status, so WIFEXITED is checked before the value
        // is used.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(FileNamesIn(dir), files);
}

// The file written beside the target is a new one of our own: a link planted
// at the name an export once wrote to is not followed, and neither it nor the
// file it names changes. A target that is a link to nothing is refused and
// stays a link; no file appears where it points.
TEST_F(GpxExport, LinksAreNeverReplacedOrFollowedUnasked)
{
    AddRoute("A", 5000.0);
    const std::string victim = dir + "/victim.txt", planted = path + ".part";
    const std::string dangling = dir + "/dangling.gpx", nowhere = dir + "/nowhere.gpx";
    std::ofstream(victim, std::ios::binary) << "keep\n";
    fs::create_symlink(victim, planted);
    fs::create_symlink(nowhere, dangling);
    // nowhere.gpx is missing from the list on purpose, and routes.gpx is there only once the first
    // export has run.
    const std::vector<std::string> files{"dangling.gpx", "routes.gpx", "routes.gpx.part", "victim.txt"};
    for (const auto& e : BothExports()) {
        SCOPED_TRACE(e.name);
        ASSERT_EQ(e.run(path), 1);
        EXPECT_EQ(ReadAll(victim).substr(0, 100), "keep\n");
        EXPECT_TRUE(fs::is_symlink(planted));
        // If the planted link had been renamed onto the target, the target would now be a link.
        EXPECT_FALSE(fs::is_symlink(path));
        EXPECT_NE(ReadAll(path).find("</rte>\r\n</gpx>\r\n"), std::string::npos);

        messages.clear();
        EXPECT_EQ(e.run(dangling), -1);
        EXPECT_EQ(messages, std::vector<std::string>{"Can not open output GPX file.\nPlease check file name"});
        EXPECT_TRUE(fs::is_symlink(dangling));
        // symlink_status looks at the name itself, so even a link without a target would be
        // noticed here.
        EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
        EXPECT_EQ(FileNamesIn(dir), files);
    }
}

// A path that is no regular file is written as it is: a pipe stays a pipe.
TEST_F(GpxExport, APipeIsWrittenThrough)
{
    const std::string pipe = dir + "/pipe.gpx";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The read end has to be open first: opening a pipe for writing blocks until there is a
    // reader, and this one thread plays both parts. O_NONBLOCK lets the reader open before any
    // writer exists.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // About 130 m, below the separation of 1000 m, so only two points are written. The text must
    // fit the pipe's buffer, since nothing is read until the export returns.
    set.AddRoute("S", 10.0, 55.0, 10.001, 55.001);
    EXPECT_EQ(ExportRoutesToGpx(set, pipe, 1000.0, 0, 1), 1);
    EXPECT_TRUE(fs::is_fifo(pipe));
    std::string got;
    char buf[4096];
    // Ends at 0 once the writer has closed and the buffer is empty; with a writer still open the
    // non-blocking read would return -1 instead of hanging.
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    ::close(reader);
    EXPECT_NE(got.find("<name>S</name>"), std::string::npos) << got;
    EXPECT_NE(got.find("</gpx>\r\n"), std::string::npos) << got;
    EXPECT_EQ(FileNamesIn(dir), std::vector<std::string>{"pipe.gpx"});
}

TEST_F(GpxExport, NamesAreEscapedAndReadBackByGpsbabelAndOgr)
{
    AddRoute("R&D<1>", 250.0);
    AddRoute("S\xF8", 80.0, 90.0); // Windows-1252 o-slash
    ASSERT_EQ(ExportRoutesToGpx(set, path, 100.0, 0, 1), 2);
    EXPECT_NE(ReadAll(path).find("<name>R&amp;D&lt;1&gt;/2</name>"), std::string::npos);

    bool ran = false;
    if (ToolOnPath("gpsbabel")) {
        ran = true;
        // Each reader has to give back the unescaped name and UTF-8 text. The route of 250 m has
        // four points, hence the names up to /4.
        const std::string csv = RunCapture("gpsbabel -r -i gpx -f '" + path + "' -o unicsv -F - 2>&1");
        EXPECT_NE(csv.find("\"R&D<1>/1\""), std::string::npos) << csv;
        EXPECT_NE(csv.find("\"R&D<1>/4\""), std::string::npos) << csv;
        EXPECT_NE(csv.find("S\xC3\xB8"), std::string::npos) << csv;
        EXPECT_NE(csv.find("55.000000,10.000000"), std::string::npos) << csv;
    }
    if (ToolOnPath("ogrinfo")) {
        ran = true;
        const std::string routes = RunCapture("ogrinfo -ro -q '" + path + "' routes 2>&1");
        EXPECT_NE(routes.find("name (String) = R&D<1>"), std::string::npos) << routes;
        EXPECT_NE(routes.find("name (String) = S\xC3\xB8"), std::string::npos) << routes;
        const std::string points = RunCapture("ogrinfo -ro -q '" + path + "' route_points 2>&1");
        EXPECT_NE(points.find("name (String) = R&D<1>/3"), std::string::npos) << points;
        // ogrinfo prints longitude first, gpsbabel's table latitude first; both are the start at
        // 10 east, 55 north.
        EXPECT_NE(points.find("POINT (10 55)"), std::string::npos) << points;
    }
    // The checks on the raw file have already run by now; only the reading by other programs is
    // reported as skipped.
    if (!ran)
        GTEST_SKIP() << "neither gpsbabel nor ogrinfo is installed";
}

TEST_F(GpxExport, LongitudesStayBelow180AcrossItAndAtIt)
{
    set.AddRoute("W", -179.9995, 10.0, 179.9985, 10.0); // west across 180, about 220 m
    set.AddRoute("X", 179.9990, 0.0, 180.0, 0.0);       // ends on 180
    set.AddRoute("Y", 179.99999999996, 1.0, 179.99999999996, 1.001); // rounds to 180 at ten decimals
    ASSERT_EQ(ExportRoutesToGpx(set, path, 50.0, 0, 1), 3);
    const auto routes = ReadRoutes(path);
    ASSERT_EQ(routes.size(), 3u);
    // Counts the points of W beyond the 180 meridian. It is crossed after about 55 m, so the
    // points from 100 m on have positive longitudes.
    int east = 0;
    for (const GpxRoute& r : routes)
        for (std::size_t i = 0; i < r.points.size(); ++i) {
            const Point& p = r.points[i];
            EXPECT_TRUE(p.lon >= -180.0 && p.lon < 180.0) << r.name << " " << i << " " << p.lon;
            east += r.name == "W" && p.lon > 0 ? 1 : 0;
            if (i > 0) { // consecutive points stay one step apart across 180
                // The 2 cm above the separation allow for coordinates rounded to ten decimals.
                EXPECT_LE(Distance(r.points[i - 1].lon, r.points[i - 1].lat, p.lon, p.lat), 50.02) << r.name << i;
            }
        }
    EXPECT_GE(east, 2);
    // Points at 0, 50, 100, 150 and 200 m and the end at about 219 m.
    EXPECT_EQ(routes[0].points.size(), 6u);
    // X is about 111 m long, so its end is the fourth point, and 180 is written as -180.
    EXPECT_NE(ReadAll(path).find("<rtept lat=\"0.0000000000\" lon=\"-180.0000000000\">\r\n<name>X/4</name>"),
              std::string::npos);
    EXPECT_NE(ReadAll(path).find("<rtept lat=\"1.0000000000\" lon=\"-180.0000000000\">\r\n<name>Y/1</name>"),
              std::string::npos);
}

TEST(GpxText, LongitudesAreWrittenInMinus180To180)
{
    // The range includes -180 and excludes 180, judged after rounding: 179.99999999996 rounds up
    // to 180 and becomes -180, while 179.99999999994 rounds down and stays. Values outside are
    // shifted by whole turns, as -180.25 + 360 = 179.75. A zero is written without a minus sign,
    // also when a tiny negative value rounds to it.
    const struct
    {
        double lon;
        const char* text;
    } cases[] = {
        {0.0, "0.0000000000"},           {-0.0, "0.0000000000"},           {-1e-12, "0.0000000000"},
        {180.0, "-180.0000000000"},      {-180.0, "-180.0000000000"},      {540.0, "-180.0000000000"},
        {179.99999999996, "-180.0000000000"}, {179.99999999994, "179.9999999999"},
        {-180.25, "179.7500000000"},     {180.25, "-179.7500000000"},      {-190.0, "170.0000000000"},
        {359.5, "-0.5000000000"},        {-179.99999999996, "-180.0000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GpxLongitudeText(c.lon), c.text) << c.lon;
}

// A point that is no number would make a file no reader takes ("nan"): it is
// refused whole, latitude as well as longitude.
TEST(GpxText, PointsThatAreNoNumberAreRefused)
{
    char tmpl[] = "/tmp/varnok-gpx-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string path = dir + "/p.gpx";
    const double inf = INFINITY;
    // The good point comes first and leaves text in the file. The later cases reuse the path and
    // expect it empty, so opening must clear the old text and a refused point must not write even
    // its opening tag.
    const struct
    {
        double lon, lat;
        int rc;
    } cases[] = {{10, 55, 0}, {NAN, 55, -1}, {-NAN, 55, -1}, {10, NAN, -1}, {inf, 55, -1}, {10, -inf, -1}};
    for (const auto& c : cases) {
        {
            // The file object is gone before the path is read back below.
            CTextFile file;
            ASSERT_TRUE(file.Open(path, CTextFile::modeWrite));
            EXPECT_EQ(WriteGpxRoutePoint(file, c.lon, c.lat, "P", 1), c.rc) << c.lon << " " << c.lat;
        }
        EXPECT_EQ(ReadAll(path).empty(), c.rc != 0) << c.lon << " " << c.lat << "\n" << ReadAll(path);
    }
    fs::remove_all(dir);
}

// The byte F8 followed by a plain letter is not valid UTF-8, so it is taken as Windows-1252. A
// control character that XML does not allow becomes a question mark, while a tab stays. That
// literal is split in two because a hex escape would otherwise take the following b as another
// digit.
TEST(GpxText, EscapesMarkupAndKeepsTheFileUtf8)
{
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"L1", "L1"},
        {"a&b<c>\"d'", "a&amp;b&lt;c&gt;&quot;d&apos;"},
        {"\xC3\xB8st", "\xC3\xB8st"}, // UTF-8 stays
        {"\xF8st", "\xC3\xB8st"},     // Windows-1252 becomes UTF-8
        {"a\x01" "b\tc", "a?b\tc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeGpxText(c.in), c.out) << c.in;
}
