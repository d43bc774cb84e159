/*
 * Checks how route sets are written and read back, as text tables and as binary archive blocks.
 * Text goes through real files in a temporary directory, while archives stay in memory, where
 * Stored produces the bytes that tests load, cut or alter. The two readers treat an existing set
 * differently. Reading a table adds to the set, keeps routes already there and reports the names
 * that were taken. Loading a block replaces the set, but an unknown version or a block cut short
 * must leave it as it was.
 */
#include "map/SurveyLines.h"
#include "platform/Archive.h"
#include "platform/TextFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
using Bytes = std::vector<std::uint8_t>;

// One directory per object, removed with its contents by the destructor, also when an ASSERT
// leaves the test early. It must not be copied, as each copy would remove the same directory.
class TempDir
{
public:
    TempDir()
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/varnok-routes-XXXXXX";
        m_path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(m_path); }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    fs::path m_path;
};

std::string ReadBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    // The unnamed stream is closed at the end of the statement, so the bytes are in the file
    // before the caller opens it.
    std::ofstream(path, std::ios::binary) << bytes;
}

int ReadTable(CSurveyLines& set, const std::string& path, std::vector<std::string>& names)
{
    CTextFile f;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(f.Open(path, CTextFile::modeRead));
    return set.ReadTableFile(f, names);
}

// With whole set the bytes are the full block; otherwise the body alone, without the version in
// front and the fields after the routes.
Bytes Stored(const CSurveyLines& set, bool whole = true)
{
    CMemFile f;
    CArchive ar(&f, CArchive::store);
    if (whole)
        set.Store(ar);
    else
        set.SerializeBody(ar);
    // Closed before the bytes are taken, so that nothing is left waiting in the archive.
    ar.Close();
    return f.Data();
}
}

TEST(RouteTableLine, FormatsTheFixedForm)
{
    const double coords[4] = {10.5, 55.25, 10.75, 55.25};
    std::string text;
    ASSERT_EQ(CSurveyLine(coords).Format(text, "L1"), 0);
    EXPECT_EQ(text, "Line: Start: 10.500000000 55.250000000  End: 10.750000000 55.250000000 L1 0 0.000000");
    CSurveyLine invalid;
    text = "kept";
    EXPECT_EQ(invalid.Format(text, "X"), -1);
    EXPECT_EQ(text, "kept");
}

TEST(RouteTableLine, ParsesTokensByPosition)
{
    // Runs of spaces separate the tokens: keyword, "Start:", longitude, latitude, "End:",
    // longitude, latitude, name, state, coverage. Five tokens are enough for a valid line, and
    // missing or unreadable numbers become 0. The state -3 also becomes 0, so it is not mistaken
    // for the -1 of a rejected line.
    struct Case
    {
        const char* line;
        const char* name; // name after parsing, starting from "prev"
        int state;
        double startLon, endLat, coverage;
    } cases[] = {
        {"Line: Start: 1.5 2.5  End: 3.5 4.5 L7 2 81.5", "L7", 2, 1.5, 4.5, 81.5},
        {"Line: Start: 1 2  End: 3 4 North 1 0 0.000000", "North", 1, 1, 4, 0}, // two-word name
        {"Line: Start: 1 2  End: 3 4", "prev", 0, 1, 4, 0},                       // no name token
        {"Line: Start: 1 2 End:", "prev", 0, 1, 0, 0},                            // five tokens
        {"Line: Start: 1 2", "prev", -1, 1, 0, 0},                                // too short
        {"line: Start: 1 2  End: 3 4 L1 0 0", "prev", -1, 0, 0, 0},               // keyword is case sensitive
        {"Line: Start: x 2  End: 3 4 L1 -3 zz", "L1", 0, 0, 4, 0},                // not numbers: 0
        {"Line: Start: 1 2  End: 3 4 L\t1 2 0", "L\t1", 2, 1, 4, 0},              // a tab is no separator
        {"Line:    Start:   1  2   End: 3  4   L1  1  5 extra", "L1", 1, 1, 4, 5},
        {"", "prev", -1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // The name is passed in and out: without a name token it keeps its old value, which is how
        // a table line can carry the name of the line before.
        std::string name = "prev";
        const CSurveyLine line(c.line, name);
        EXPECT_EQ(name, c.name) << c.line;
        EXPECT_EQ(line.state, c.state) << c.line;
        EXPECT_EQ(line.startLon, c.startLon) << c.line;
        EXPECT_EQ(line.endLat, c.endLat) << c.line;
        EXPECT_EQ(line.coverage, c.coverage) << c.line;
    }
}

TEST(RouteTableFile, RoundTripKeepsNamesCoordinatesStatesAndCoverage)
{
    TempDir dir;
    CSurveyLines set;
    set.AddRoute("L10", -0.123456789, -0.5, 179.999999999, 89.123456789);
    set.AddRoute("L9", 10.5, 55.25, 10.75, 55.25);
    set.AddRoute("R&D", 1, 2, 3, 4);
    set.SetRouteState("L9", 1);
    // The seventh decimal is there to be lost: the table keeps six, so 12.345678 is expected from
    // the file and after reading.
    set.SetRouteCoverage("L9", 12.3456784);
    set.SetRouteState("R&D", 2);
    {
        CTextFile f;
        ASSERT_TRUE(f.Open(dir.File("routes.txt"), CTextFile::modeWrite));
        EXPECT_EQ(set.WriteTable(f), 0);
        ASSERT_TRUE(f.Close());
    }
    // L9 is written before L10 although it was added later, and lines end in CR LF, which the
    // binary read leaves visible.
    EXPECT_EQ(ReadBytes(dir.File("routes.txt")),
              "Line: Start: 10.500000000 55.250000000  End: 10.750000000 55.250000000 L9 1 12.345678\r\n"
              "Line: Start: -0.123456789 -0.500000000  End: 179.999999999 89.123456789 L10 0 0.000000\r\n"
              "Line: Start: 1.000000000 2.000000000  End: 3.000000000 4.000000000 R&D 2 0.000000\r\n");

    {
        CTextFile full;
        // Writes to this Linux device fail as if the disk were full; where it cannot be opened the
        // check is left out. A thousand routes make about 80 kB, more than a usual stream buffer
        // holds, so the failure does not depend on a late flush.
        if (full.Open("/dev/full", CTextFile::modeWrite)) {
            CSurveyLines many;
            for (int i = 0; i < 1000; ++i)
                many.AddRoute("R" + std::to_string(i), 1, 2, 3, 4);
            EXPECT_EQ(many.WriteTable(full), -1); // a full disk is not a written table
        }
    }

    CSurveyLines back;
    // The old entry shows that the reader clears the list first.
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(ReadTable(back, dir.File("routes.txt"), names), 0);
    EXPECT_TRUE(names.empty());
    ASSERT_EQ(back.routesByName.size(), 3u);
    const CSurveyLine& l9 = back.routesByName.at("L9");
    EXPECT_EQ(l9.state, 1); // an active line stays active in a table
    EXPECT_EQ(l9.coverage, 12.345678);
    EXPECT_EQ(back.activeName, ""); // not changed by reading
    const CSurveyLine& l10 = back.routesByName.at("L10");
    EXPECT_EQ(l10.startLon, -0.123456789);
    EXPECT_EQ(l10.startLat, -0.5);
    EXPECT_EQ(l10.endLon, 179.999999999);
    EXPECT_EQ(back.routesByName.at("R&D").state, 2);
}

TEST(RouteTableFile, ReportsTakenNamesAndSkipsForeignLines)
{
    TempDir dir;
    WriteBytes(dir.File("t.txt"),
               "Line: Start: 1 2  End: 3 4\n"               // no name: the empty name
               "# a comment\n"
               "Line: Start: 5 6  End: 7 8 A 0 0\r\n"
               "Line: Start: 9 9  End: 9 9\n"               // carries A: taken
               "line: Start: 1 1  End: 1 1 B 0 0\n"         // not a route line
               "Line: Start: 1 1  End: 1 1 Old 2 50\r junk\n" // cut at the CR
               "Line: Start: 1 1  End: 1 1 Old 0 0");       // no line end; taken
    CSurveyLines set;
    set.AddRoute("Old", 0, 0, 0, 0);
    std::vector<std::string> names;
    // Each refused line counts, so Old is reported twice: once against the set's own route and
    // once more for the last line. The carried name starts out empty, which is why the first line
    // makes a route named "".
    EXPECT_EQ(ReadTable(set, dir.File("t.txt"), names), 3);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "Old", "Old"}));
    ASSERT_EQ(set.routesByName.size(), 3u);
    EXPECT_EQ(set.routesByName.at("").startLon, 1.0);
    EXPECT_EQ(set.routesByName.at("").state, 0);
    EXPECT_EQ(set.routesByName.at("A").startLon, 5.0);
    EXPECT_EQ(set.routesByName.at("Old").startLon, 0.0); // the set's route is kept
}

TEST(RouteTableFile, LongLinesArriveInPieces)
{
    TempDir dir;
    const std::string route = "Line: Start: 1 2  End: 3 4 Z 0 0";
    // The filler is as long as one piece of the reader, so the next piece starts exactly at
    // "Line:" and is read as a route. With another piece length the keyword would sit inside a
    // piece and Z would not be found.
    WriteBytes(dir.File("t.txt"), std::string(1021, 'x') + route + "\n");
    CSurveyLines set;
    std::vector<std::string> names;
    ReadTable(set, dir.File("t.txt"), names);
    EXPECT_EQ(set.RouteExists("Z"), 1);
}

TEST(RouteTableFile, GisTwoPointLinesBecomeNumberedRoutes)
{
    CSurveyLines set;
    std::vector<std::string> names;
    // The first sequence has four points and gives no route but still uses up number 1, so the
    // two-point line becomes 2.
    EXPECT_EQ(set.AddRoutesFromVectors({{1, 2, 3, 4, 5, 6, 7, 8}, {10, 55, 11, 56}}, names), 0);
    ASSERT_EQ(set.routesByName.size(), 1u);
    EXPECT_EQ(set.routesByName.at("2").endLat, 56.0); // every sequence counts
    CSurveyLines set2;
    set2.AddRoute("1", 0, 0, 0, 0);
    // A taken number is reported and not replaced by a free one: the first line is dropped and the
    // second still becomes 2.
    EXPECT_EQ(set2.AddRoutesFromVectors({{10, 55, 11, 56}, {12, 57, 13, 58}}, names), 1);
    EXPECT_EQ(names, std::vector<std::string>{"1"});
    EXPECT_EQ(set2.routesByName.at("2").startLon, 12.0);
    EXPECT_EQ(set2.routesByName.at("1").startLon, 0.0);
}

TEST(RouteArchive, StoresTheBlockLayout)
{
    CSurveyLines set;
    set.AddRoute("B", 1, 2, 3, 4);
    set.manualDeactivationOnly = 1;
    set.activeName = "B";
    const Bytes bytes = Stored(set);

    std::string line;
    set.routesByName.at("B").Format(line, "B");
    Bytes expected;
    // Integers are stored with the lowest byte first. Doubles are copied as they lie in memory, so
    // the comparison expects a little-endian machine.
    auto putInt = [&](std::int32_t v) {
        for (int i = 0; i < 4; ++i)
            expected.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto putDouble = [&](double d) {
        std::uint8_t b[8];
        std::memcpy(b, &d, 8);
        expected.insert(expected.end(), b, b + 8);
    };
    putInt(2);
    for (std::int32_t v : {0x0000FF, 0xFF0000, 0x808080, 3, 0, 0, 0, 2, 2, 1, 1})
        putInt(v);
    putDouble(75.0);
    putInt(0);
    putDouble(0.0);
    putInt(1);
    // The route is stored as its text line behind a single length byte, enough for this line of
    // under 100 characters.
    expected.push_back(static_cast<std::uint8_t>(line.size()));
    expected.insert(expected.end(), line.begin(), line.end());
    putInt(1);
    expected.push_back(1);
    expected.push_back('B');
    EXPECT_EQ(bytes, expected);

    // The body of old survey files is the block without version and tail.
    const Bytes body = Stored(set, false);
    // Leaves out the 4 version bytes in front and 6 bytes at the end: an integer, a length byte
    // and the letter B.
    EXPECT_EQ(body, Bytes(expected.begin() + 4, expected.end() - 6));
}

TEST(RouteArchive, LoadingTurnsTheActiveRouteDoneAndKeepsItsName)
{
    CSurveyLines saved;
    saved.AddRoute("A", 1, 2, 3, 4);
    saved.AddRoute("B", 5, 6, 7, 8);
    saved.SetRouteCoverage("A", 12.5);
    saved.ActivateRoute("B", 0, 75.0);
    saved.doneColour = 0x00FF00;
    saved.acceptanceLimit = 55.5;
    saved.activationRadius = 250.0;
    saved.manualDeactivationOnly = 1;
    const Bytes bytes = Stored(saved);

    CSurveyLines loaded;
    loaded.AddRoute("X", 0, 0, 0, 0);
    CMemFile f(bytes);
    CArchive ar(&f, CArchive::load);
    loaded.Serialize(ar);
    EXPECT_EQ(loaded.CountByState(1), 0);
    // Unlike a table, a block does not bring a route back as active: B was stored with state 1 and
    // comes back with 2, while activeName still holds it.
    EXPECT_EQ(loaded.routesByName.at("B").state, 2);
    EXPECT_EQ(loaded.activeName, "B");
    EXPECT_EQ(loaded.routesByName.at("A").coverage, 12.5);
    EXPECT_EQ(loaded.RouteExists("X"), 0);
    EXPECT_EQ(loaded.doneColour, 0x00FF00u);
    EXPECT_EQ(loaded.acceptanceLimit, 55.5);
    EXPECT_EQ(loaded.activationRadius, 250.0);
    EXPECT_EQ(loaded.manualDeactivationOnly, 1);

    // Survey files before version 12: the body alone.
    CSurveyLines old;
    CMemFile g(Stored(saved, false));
    CArchive ar2(&g, CArchive::load);
    // The body has no active name and no manual setting, so both keep the defaults of a new set
    // although saved had other values.
    old.LoadBody(ar2);
    EXPECT_EQ(old.routesByName.size(), 2u);
    EXPECT_EQ(old.activeName, "");
    EXPECT_EQ(old.manualDeactivationOnly, 0);
}

TEST(RouteArchive, OtherVersionsAndShortBlocksChangeNothing)
{
    CSurveyLines set;
    set.AddRoute("A", 1, 2, 3, 4);
    Bytes bytes = Stored(set);
    // Only block 2 is known: neither the one before nor the one after is read.
    for (const int version : {1, 3}) {
        // The version is stored lowest byte first, so changing the first byte is enough.
        bytes[0] = static_cast<std::uint8_t>(version);
        CSurveyLines target;
        target.AddRoute("Keep", 0, 0, 0, 0);
        CMemFile f(bytes);
        CArchive ar(&f, CArchive::load);
        EXPECT_EQ(target.Load(ar), -1) << version;
        EXPECT_EQ(target.RouteExists("Keep"), 1) << version;
        int next = 0;
        ar >> next; // only the version was read
        EXPECT_EQ(next, 0x0000FF) << version;
    }
    bytes[0] = 2;
    // The name is empty here, so the fields after the routes take 5 bytes and a cut of 10 reaches
    // into the route line. By then the settings have been read, so Load may not store them in the
    // set until the whole block has been read.
    bytes.resize(bytes.size() - 10);
    CSurveyLines target;
    target.AddRoute("Keep", 0, 0, 0, 0);
    target.acceptanceLimit = 10.0;
    CMemFile f(bytes);
    CArchive ar(&f, CArchive::load);
    EXPECT_THROW(target.Load(ar), CArchiveException);
    EXPECT_EQ(target.RouteExists("Keep"), 1);
    EXPECT_EQ(target.acceptanceLimit, 10.0);
}

TEST(RouteArchive, BlockCutInItsLastFieldsChangesNothing)
{
    CSurveyLines set;
    set.AddRoute("A", 1, 2, 3, 4);
    set.AddRoute("B", 5, 6, 7, 8);
    set.manualDeactivationOnly = 1;
    const Bytes whole = Stored(set);
    // The last five bytes are the manual-deactivation int and the empty active name.
    for (std::size_t cut = 1; cut <= 5; ++cut) {
        Bytes bytes(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(cut));
        CSurveyLines target;
        target.AddRoute("Keep", 0, 0, 0, 0);
        CMemFile f(bytes);
        CArchive ar(&f, CArchive::load);
        EXPECT_THROW(target.Load(ar), CArchiveException) << cut;
        EXPECT_EQ(target.routesByName.size(), 1u) << cut;
        EXPECT_EQ(target.RouteExists("Keep"), 1) << cut;
        EXPECT_EQ(target.manualDeactivationOnly, 0) << cut;
    }
}

TEST(RouteArchive, SurvivesCorruptBlocks)
{
    CSurveyLines set;
    for (int i = 0; i < 5; ++i)
        set.AddRoute("R" + std::to_string(i), i, i, i + 1, i + 1);
    const Bytes good = Stored(set);
    // The fixed seed gives the same damaged blocks in each run, so a failure can be repeated.
    std::mt19937 rng(28);
    for (int round = 0; round < 3000; ++round) {
        Bytes bytes = good;
        const int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e)
            bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
        // About a quarter of the blocks are also shortened, possibly to nothing.
        if (rng() % 4 == 0)
            bytes.resize(rng() % bytes.size());
        CSurveyLines target;
        CMemFile f(bytes);
        CArchive ar(&f, CArchive::load);
        // A CArchiveException is an accepted answer to damage; another exception would fail the
        // test.
        try {
            target.Load(ar);
        } catch (const CArchiveException&) {
        }
        // A damaged count or length must not yield more routes than the block was made from.
        EXPECT_LE(target.routesByName.size(), 5u);
    }
}

TEST(RouteTableFile, ReaderSurvivesMutatedFiles)
{
    TempDir dir;
    // The second line starts near the limits: a longitude close to the largest double, a denormal
    // latitude and the largest 32-bit state. One more digit can push a value over.
    const std::string good = "Line: Start: 10.5 55.25  End: 10.75 55.25 L1 0 0.000000\r\n"
                             "Line: Start: -1e308 1e-320  End: 3 4 L2 2147483647 99.5\n";
    std::mt19937 rng(2828);
    const char alphabet[] = "Line: Start:End0123456789.-+eE\r\n\t\x00\xff ";
    for (int round = 0; round < 300; ++round) {
        std::string text = good;
        for (int e = 0, n = 1 + static_cast<int>(rng() % 12); e < n; ++e) {
            // The position may equal the size, which is valid for an insertion at the end; the
            // other two edits test for it first.
            const std::size_t at = rng() % (text.size() + 1);
            // Leaves out the terminating zero of the literal but keeps the zero byte written
            // inside it.
            const char c = alphabet[rng() % (sizeof alphabet - 1)];
            switch (rng() % 3) {
            case 0: text.insert(at, 1, c); break;
            case 1: if (at < text.size()) text[at] = c; break;
            default: if (at < text.size()) text.erase(at, 1 + rng() % 20);
            }
        }
        WriteBytes(dir.File("f.txt"), text);
        CSurveyLines set;
        std::vector<std::string> names;
        const int taken = ReadTable(set, dir.File("f.txt"), names);
        EXPECT_EQ(taken, static_cast<int>(names.size()));
        // A generous bound: up to 12 edits add at most 12 line ends to the two lines, far fewer
        // than 64 routes and taken names together.
        EXPECT_LE(set.routesByName.size() + names.size(), 64u);
    }
}
