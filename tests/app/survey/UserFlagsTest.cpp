/*
 * Exercises a list of survey flags through its public calls: text files, the binary archive, table
 * and point exports, the linked text interface, print slots and concurrent reading. The tests
 * share a fixture that gives each one its own temporary directory, so files never carry over
 * between them. BOAT_LINE is the common reference for one flag's written form, used for the text
 * file, the autosaved file and the archive. Success codes differ by call: LoadText returns 0,
 * while SaveText, Store, Load and the exports return 1; a failed load from a path, save or export
 * returns -1.
 */
#include "app/survey/UserFlags.h"

#include "FileTestSupport.h"
#include "devices/recording/StringDeviceInterface.h"
#include "output/chartprinter/PrintSlotDesc.h"
#include "platform/Archive.h"
#include "platform/DataFileIndex.h"
#include "platform/File.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace {

class UserFlagsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array ending in them, not a pointer to a literal.
        char dir[] = "/tmp/varnok-userflags-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void WriteFile(const std::string& path, const std::string& bytes)
    {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before a test reads it. Binary mode keeps \r\n and stray bytes exactly as
        // given.
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // Three flags: one with blanks in its name, one with an empty name, one off line.
    static void AddThree(CUserFlags& flags)
    {
        const double v[4] = {1.5, -2.25, 0, 12345.678};
        // The fifth argument, the time, is 0 here, so the time has to come from the two texts:
        // 05/12/21 13:45:12.123, read as month/day/year in UTC, gives the 1620827112123 ms seen in
        // BOAT_LINE.
        flags.Add("G_Boat#3", 0, -120.5, 45.25, 0, 0, "05/12/21", "13:45:12.123", 12, nullptr, 0);
        flags.Add("Buoy 7", 1, 10.125, -0.5, 0, 0, "05/12/21", "13:46:00.000", 3, v, 0);
        flags.Add("", 2, 0.000001, 89.99999999, 0, 0, "01/01/00", "00:00:00.001", -1, nullptr, 0);
    }

    std::string m_dir;
};

// The written form is kind, longitude, latitude, milliseconds, name, two blanks, date, time, line
// number and four channel values. A flag added with null values writes them as 0.00, and the blank
// after the last value belongs to the line.
const char* const BOAT_LINE =
    "0 -120.50000000 45.25000000 1620827112123.000 G_Boat#3  05/12/21 13:45:12.123 12 0.00 0.00 0.00 0.00 ";

} // namespace

TEST_F(UserFlagsTest, TextFileRoundTrip)
{
    CUserFlags flags;
    AddThree(flags);
    ASSERT_EQ(flags.SaveText(Path("f.FLAGS").c_str(), 0, 1), 1);
    EXPECT_EQ(flags.GetPath(), Path("f.FLAGS"));
    EXPECT_EQ(flags.IsSaved(), 1);
    const std::string bytes = Read(Path("f.FLAGS"));
    EXPECT_EQ(bytes.substr(0, bytes.find("\r\n")), BOAT_LINE);
    // A blank inside a name is written as ~ because blanks separate the fields, and loading turns
    // it back. Channel values keep two decimals, so 12345.678 becomes 12345.68.
    EXPECT_NE(bytes.find(" Buoy~7  05/12/21 13:46:00.000 3 1.50 -2.25 0.00 12345.68 \r\n"), std::string::npos);
    // The empty name leaves three blanks in a row: the one after the time and the two that follow
    // any name. Line number -1 is written as NoLine.
    EXPECT_NE(bytes.find(" 946684800001.000   01/01/00 00:00:00.001 NoLine "), std::string::npos);

    CUserFlags back;
    ASSERT_EQ(back.LoadText(Path("f.FLAGS"), 0, 0), 0);
    EXPECT_EQ(back.IsSaved(), 1);
    ASSERT_EQ(back.GetCount(), 3);
    // Formatted lines are compared because the file holds rounded numbers; the channel value
    // 12345.678 cannot come back exactly.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(back.FormatLine(i), flags.FormatLine(i)) << i;
    EXPECT_STREQ(back.GetAt(1)->name, "Buoy 7");
    EXPECT_STREQ(back.GetAt(2)->name, "");
    EXPECT_EQ(back.GetAt(2)->line, -1);
    EXPECT_EQ(back.GetAt(1)->values[1], -2.25);
    // A third argument of 0 loads the file without making it the list's path, so the default name
    // remains.
    EXPECT_EQ(back.GetPath(), "marks.dat"); // not remembered
}

TEST_F(UserFlagsTest, ReadingTakesTheTimeFromTheTextsAndSkipsDamagedLines)
{
    // the fourth number is wrong; a damaged line sits between good ones; the
    // last line has no line end and is not read
    WriteFile(Path("in"), "0 1.0 2.0 5.000 A  01/15/24 12:00:00.500 7 \r\n"
                          "0 1.0 garbage\r\n"
                          "\r\n"
                          "1 3.0 4.0 6.000 " + std::string(150, 'L') + "  01/15/24 12:00:01.000 8 \r\n"
                          "2 5.0 6.0 7.000 B  01/15/24 12:00:02.000 9 ");
    CUserFlags flags;
    ASSERT_EQ(flags.LoadText(Path("in"), 0, 1), 0);
    ASSERT_EQ(flags.GetCount(), 2);
    double expected = 0;
    ASSERT_EQ(ParseTimeDate("01/15/24 12:00:00.500", &expected), 1);
    // ParseTimeDate yields seconds and the flag holds milliseconds. The 5.000 in the file is
    // overridden by the date and time texts.
    EXPECT_EQ(flags.GetAt(0)->time, expected * 1000.0);
    EXPECT_EQ(flags.GetAt(0)->line, 7);
    // from the name on 140 characters or more: the first word only, no texts
    EXPECT_EQ(std::strlen(flags.GetAt(1)->name), 99u);
    EXPECT_STREQ(flags.GetAt(1)->dateText, "");
    // With no texts to derive a time from, the fourth number of the line is kept.
    EXPECT_EQ(flags.GetAt(1)->time, 6.0);
    EXPECT_EQ(flags.GetPath(), Path("in"));

    // A failed load leaves the two flags in place, yet the path still changes because the third
    // argument asks for it to be remembered.
    EXPECT_EQ(flags.LoadText(Path("missing"), 0, 1), -1);
    EXPECT_EQ(flags.GetCount(), 2);
    EXPECT_EQ(flags.GetPath(), Path("missing"));
}

TEST_F(UserFlagsTest, AppendingCountsAsAChangeAndGrowthKeepsAFreeRecord)
{
    CUserFlags flags;
    EXPECT_EQ(flags.GetCapacity(), 0);
    flags.Add("a", 0, 0, 0, 0, 0, "01/15/24", "12:00:00.000", -1, nullptr, 0);
    EXPECT_EQ(flags.GetCapacity(), 10);
    for (int i = 1; i < 9; ++i)
        flags.Add("a", 0, 0, 0, 0, 0, "01/15/24", "12:00:00.000", -1, nullptr, 0);
    EXPECT_EQ(flags.GetCapacity(), 10);
    // The tenth flag would fill all 10 records, so the capacity grows by another 10 at this point
    // and not at the eleventh.
    flags.Add("tenth", 0, 0, 0, 0, 0, "01/15/24", "12:00:00.000", -1, nullptr, 0);
    EXPECT_EQ(flags.GetCapacity(), 20);
    EXPECT_STREQ(flags.GetAt(9)->name, "tenth");
    EXPECT_EQ(flags.GetAt(10), nullptr);

    ASSERT_EQ(flags.SaveText(Path("ten").c_str(), 0, 0), 1);
    // A second argument of 1 appends: the ten flags from the file join the ten in memory. The list
    // then no longer matches a file, hence IsSaved is 0 below.
    ASSERT_EQ(flags.LoadText(Path("ten"), 1, 0), 0);
    EXPECT_EQ(flags.GetCount(), 20);
    EXPECT_EQ(flags.IsSaved(), 0);

    // The indices are unsorted and all refer to positions before the removal. "tenth" stood at 9
    // and 19; 19 goes, and losing 0 and 5 moves the other from 9 to 7.
    const int remove[] = {0, 19, 5};
    ASSERT_EQ(flags.RemoveIndices(3, remove), 1);
    EXPECT_EQ(flags.GetCount(), 17);
    EXPECT_STREQ(flags.GetAt(7)->name, "tenth");

    CUserFlags copy;
    copy = flags;
    EXPECT_EQ(copy.GetCount(), 17);
    EXPECT_EQ(copy.GetCapacity(), flags.GetCapacity());
    copy.Clear();
    EXPECT_EQ(copy.IsSaved(), 0);
    EXPECT_EQ(copy.RemoveIndices(1, remove), -1);
}

TEST_F(UserFlagsTest, AutosaveAppendsEachFlag)
{
    CUserFlags flags;
    // Saving the empty list first creates the file and sets the path that the next Add writes to.
    ASSERT_EQ(flags.SaveText(Path("auto").c_str(), 0, 1), 1);
    // The sixth argument, 1, makes Add append the new flag's line to that file at once, so the
    // list still counts as saved.
    flags.Add("G_Boat#3", 0, -120.5, 45.25, 0, 1, "05/12/21", "13:45:12.123", 12, nullptr, 0);
    EXPECT_EQ(Read(Path("auto")), std::string(BOAT_LINE) + "\r\n");
    EXPECT_EQ(flags.IsSaved(), 1);
    CUserFlags none;
    none.Reset();
    EXPECT_EQ(none.SaveLast(), -1);
    EXPECT_EQ(none.SaveText(nullptr, 0, 0), -1);
}

TEST_F(UserFlagsTest, ArchiveFormByteForByte)
{
    CUserFlags flags;
    flags.ParseLabelFont("FF 100 -13 700 1 Courier New");
    flags.Add("G_Boat#3", 0, -120.5, 45.25, 0, 0, "05/12/21", "13:45:12.123", 12, nullptr, 0);
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        ASSERT_EQ(flags.Store(&ar), 1);
        // The archive is closed before the memory file is detached, so that buffered bytes have
        // reached it.
        ar.Close();
    }
    const std::vector<std::uint8_t> bytes = file.Detach();
    // Numbers are stored as four little-endian bytes in a different order from the font text: -13,
    // 700 (0x2BC), 100, then the colour FF. The single byte 1 and the name's length, 11, follow.
    std::vector<std::uint8_t> expected = {0xF3, 0xFF, 0xFF, 0xFF, 0xBC, 0x02, 0, 0, 100, 0, 0, 0, 0xFF, 0, 0, 0, 1, 11};
    for (char c : std::string("Courier New"))
        expected.push_back(static_cast<std::uint8_t>(c));
    // The flag count comes next, then the text lines, which end in \n alone here and not in \r\n
    // as in a saved file.
    expected.insert(expected.end(), {1, 0, 0, 0});
    for (char c : std::string(BOAT_LINE) + "\n")
        expected.push_back(static_cast<std::uint8_t>(c));
    EXPECT_EQ(bytes, expected);

    CUserFlags back;
    CMemFile in(bytes);
    CArchive ar(&in, CArchive::load);
    ASSERT_EQ(back.Load(&ar), 1);
    ASSERT_EQ(back.GetCount(), 1);
    EXPECT_EQ(back.FormatLine(0), BOAT_LINE);
    EXPECT_EQ(back.FormatLabelFont(), "FF 100 -13 700 1 Courier New");
    EXPECT_EQ(back.Store(nullptr), -1);

    // a count the lines do not fill
    std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + 33);
    CMemFile shortFile(cut);
    CArchive shortAr(&shortFile, CArchive::load);
    EXPECT_THROW(back.Load(&shortAr), CArchiveException);
}

TEST_F(UserFlagsTest, TableExportInEachCoordinateMode)
{
    CUserFlags flags;
    flags.Add("Buoy 7", 0, -120.5, 45.25, 0, 0, "05/12/21", "13:45:12.123", 12, nullptr, 0);
    flags.Add("m", 2, 0.5, -0.75, 0, 0, "05/12/21", "13:45:13.000", -1, nullptr, 0);
    // The signs turn into letters: -120.5 becomes 120 30 0.0000W in mode 2, 120 30.000000W in mode
    // 1 and 120.50000000W in mode 0. The second flag covers the E and S letters and a whole-degree
    // part of 0.
    struct Case
    {
        int mode;
        const char* header;
        const char* first;
        const char* second;
    } cases[] = {
        {2, "TYPE\tLONGITUDE(D/M/S)\tLATITUDE(D/M/S)\t\tNAME",
         "FLAG\t120 30 0.0000W\t\t45 15 0.0000N\t\t\"Buoy 7\"\t05/12/21\t13:45:12.123\t12\t0.00\t0.00\t0.00\t0.00\r\n",
         "FLAG\t0 30 0.0000E\t\t0 45 0.0000S\t\t\"m\"\t05/12/21\t13:45:13.000\tNoLine\t"},
        {1, "TYPE\tLONGITUDE(D/M)\t\tLATITUDE(D/M)\t\tNAME",
         "FLAG\t120 30.000000W\t\t45 15.000000N\t\t\"Buoy 7\"", "FLAG\t0 30.000000E\t\t0 45.000000S\t\t"},
        {0, "TYPE\tLONGITUDE(D)\t\tLATITUDE(D)\t\tNAME\t\tDATE\t\tTIME\t\tLINE\t\tCH1\t\tCH2\t\tCH3\t\tCH4\r\n",
         "FLAG\t120.50000000W\t\t45.25000000N\t\t", "FLAG\t0.50000000E\t\t0.75000000S\t\t"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(flags.ExportTable(Path("table.txt"), c.mode), 1);
        const std::string text = Read(Path("table.txt"));
        EXPECT_EQ(text.rfind(c.header, 0), 0u) << c.mode << "\n" << text;
        // The leading \n ties the match to the start of a row.
        EXPECT_NE(text.find("\n" + std::string(c.first)), std::string::npos) << c.mode << "\n" << text;
        EXPECT_NE(text.find("\n" + std::string(c.second)), std::string::npos) << c.mode << "\n" << text;
    }
    ASSERT_EQ(flags.ExportPoints(Path("p.pt")), 1);
    // Unlike the table, the point file keeps signed degrees and writes names without quotes.
    EXPECT_EQ(Read(Path("p.pt")), "POINTS 12\r\nGEO -120.50000000 45.25000000 5 BLACK Buoy 7\r\n"
                                  "GEO 0.50000000 -0.75000000 5 BLACK m\r\n");
    EXPECT_EQ(flags.ExportTable(Path("no/such/dir/t.txt"), 0), -1);
    EXPECT_EQ(flags.ExportPoints(""), -1);
}

// An export or a save of the list that cannot be written whole (here the disk
// fills) keeps the earlier file as it was, with nothing left beside it.
TEST_F(UserFlagsTest, AFailedExportKeepsTheEarlierFile)
{
    CUserFlags flags;
    // A hundred flags make each output exceed the 1024-byte limit set below, so the writes are
    // sure to fail partway.
    for (int i = 0; i < 100; ++i)
        flags.Add(("Flag " + std::to_string(i)).c_str(), 0, -120.5, 45.25, 0, 0, "05/12/21", "13:45:12.123", 12, nullptr, 0);
    const struct
    {
        const char* name;
        int (*run)(CUserFlags&, const std::string&);
    } exports[] = {
        {"table.txt", [](CUserFlags& f, const std::string& p) { return f.ExportTable(p, 0); }},
        {"points.pt", [](CUserFlags& f, const std::string& p) { return f.ExportPoints(p); }},
        {"flags.dat", [](CUserFlags& f, const std::string& p) { return f.SaveText(p.c_str(), 0, 0); }},
    };
    for (const auto& e : exports) {
        SCOPED_TRACE(e.name);
        WriteFile(Path(e.name), "earlier\r\n");
        {
            FileSizeLimit limit(1024);
            EXPECT_EQ(e.run(flags, Path(e.name)), -1);
        }
        EXPECT_EQ(Read(Path(e.name)).substr(0, 100), "earlier\r\n");
        EXPECT_EQ(FileNamesIn(m_dir), std::vector<std::string>{e.name});
        // The limit ended with the inner scope; the same call must now succeed and replace the
        // earlier file.
        ASSERT_EQ(e.run(flags, Path(e.name)), 1);
        EXPECT_GT(Read(Path(e.name)).size(), 1024u);
        // The directory listing above expects a single name, so each pass has to clear away its
        // own file.
        std::filesystem::remove(Path(e.name));
    }
}

TEST_F(UserFlagsTest, TheTextInterfaceFollowsTheList)
{
    CUserFlags flags;
    flags.SetTextInterface(new CStringDeviceInterface("Flags", "flag", 2000, 100));
    AddThree(flags);
    CStringDeviceInterface* ti = flags.GetTextInterface();
    EXPECT_EQ(ti->GetStartStopSamples(1e9, 2e9), 3);
    const int first[] = {0};
    flags.RemoveIndices(1, first);
    flags.RefreshInterface();
    EXPECT_EQ(ti->GetStartStopSamples(1e9, 2e9), 2);
    // The pointer fetched earlier is read again after this call, so Reset must empty the interface
    // without destroying it. The emptied interface answers -1, not 0.
    flags.Reset();
    EXPECT_EQ(ti->GetStartStopSamples(1e9, 2e9), -1);
}

TEST_F(UserFlagsTest, SurvivesMutatedFlagFiles)
{
    CUserFlags source;
    AddThree(source);
    ASSERT_EQ(source.SaveText(Path("good").c_str(), 0, 0), 1);
    const std::string good = Read(Path("good"));
    std::mt19937 rng(122);
    for (int round = 0; round < 300; ++round) {
        std::string bytes = good;
        // The limit is drawn again at every check, so a round makes at least one edit and at most
        // eight.
        for (int e = 0; e < 1 + static_cast<int>(rng() % 8); ++e) {
            const std::size_t at = rng() % bytes.size();
            switch (rng() % 3) {
            case 0: bytes[at] = static_cast<char>(rng()); break;
            case 1: bytes.erase(at, 1 + rng() % 30); break;
            default: bytes.insert(at, std::string(1 + rng() % 200, "/~ 9:\n"[rng() % 6])); break;
            }
            // An empty string would make the next rng() % bytes.size() divide by zero.
            if (bytes.empty())
                bytes = "\n";
        }
        WriteFile(Path("fuzz"), bytes);
        CUserFlags flags;
        ASSERT_EQ(flags.LoadText(Path("fuzz"), 0, 0), 0);
        ASSERT_LE(flags.GetCount(), 200);
        for (int i = 0; i < flags.GetCount(); ++i)
            ASSERT_LT(std::strlen(flags.GetAt(i)->name), 100u);
    }
}

TEST_F(UserFlagsTest, DrawingThreadsReadASnapshotWhileFlagsAreAdded)
{
    CUserFlags flags;
    std::atomic<bool> done{false};
    std::thread drawing([&] {
        // Every flag added below has kind 2, so a record seen half written or already cleared
        // would show up as another kind.
        while (!done)
            for (const UserFlag& f : flags.Snapshot())
                ASSERT_EQ(f.kind, 2);
    });
    for (int i = 0; i < 500; ++i) {
        flags.Add("m", 2, i, i, 0, 0, "01/15/24", "12:00:00.000", -1, nullptr, 0);
        if (i % 100 == 99) {
            const int first[] = {0};
            flags.RemoveIndices(1, first);
        }
    }
    // Clearing happens while the other thread is still reading; only then is it told to stop. It
    // must be joined before flags goes out of scope.
    flags.Clear();
    done = true;
    drawing.join();
}

TEST_F(UserFlagsTest, PrintSlotNamesTheFlagsInterfaceAndItsChannel)
{
    CUserFlags flags;
    PrintSlotDesc slot;
    slot.Init();
    EXPECT_EQ(flags.MakePrintSlot(&slot), 0); // no text interface
    flags.SetTextInterface(new CStringDeviceInterface("Flags", "flag", 2000, 100));
    EXPECT_EQ(flags.MakePrintSlot(nullptr), 0);
    ASSERT_EQ(flags.MakePrintSlot(&slot), 1);
    EXPECT_STREQ(slot.name, "Flags");
    EXPECT_EQ(slot.type, 1);
    ASSERT_EQ(slot.traceCount, 1);
    // The slot hands over a heap-allocated trace that the caller has to free, which the unique_ptr
    // does.
    std::unique_ptr<PrintTraceDesc> trace(slot.traces[0]);
    EXPECT_EQ(trace->type, 0);
    EXPECT_STREQ(trace->name, "Flags");
    EXPECT_STREQ(trace->device, "Flags");
    EXPECT_STREQ(trace->channel, "flag");
    EXPECT_EQ(trace->scaling, 1.0);
}

TEST_F(UserFlagsTest, AFlagMadeFromATimeWritesATwoDigitYear)
{
    CUserFlags flags;
    // mid-June of 1996 and 2024 at noon UTC: the same local year anywhere
    flags.Add("old", 0, 0, 0, 834840000000.0, 0, nullptr, nullptr, 1, nullptr, 0);
    flags.Add("new", 0, 0, 0, 1718452800000.0, 0, nullptr, nullptr, 1, nullptr, 0);
    ASSERT_EQ(flags.GetCount(), 2);
    // Skipping the five characters of month and day leaves the rest of the text, so a year counted
    // from 1900 would fail for 2024 as /124.
    EXPECT_STREQ(flags.GetAt(0)->dateText + 5, "/96");
    EXPECT_STREQ(flags.GetAt(1)->dateText + 5, "/24");
}

TEST_F(UserFlagsTest, AFlagLineIsReadUpToItsFirst1021Characters)
{
    // The fourth channel value ends on the last character read, or one past it.
    const struct
    {
        std::size_t lastIndex;
        double value;
    } cases[] = {{1020, 123456.0}, {1021, 12345.0}};
    for (const auto& c : cases) {
        std::string line = "0 1.0 2.0 5.000";
        // Padding before the name keeps the stretch from the name on at about 124 characters,
        // under the 140 at which the texts and values would be dropped.
        line.resize(900, ' ');
        line += "A  01/15/24 12:00:00.500 7 1 2 3 ";
        // The six digits start at lastIndex - 5 and so end on lastIndex. With 1020 the final 6 is
        // the 1021st character and is read; with 1021 it falls outside and 12345 remains.
        line.resize(c.lastIndex - 5, ' ');
        line += "123456 9";
        WriteFile(Path("long"), line + "\r\n");
        CUserFlags flags;
        ASSERT_EQ(flags.LoadText(Path("long"), 0, 0), 0);
        ASSERT_EQ(flags.GetCount(), 1) << c.lastIndex;
        EXPECT_EQ(flags.GetAt(0)->values[3], c.value) << c.lastIndex;
        EXPECT_EQ(flags.GetAt(0)->line, 7);
    }
}
