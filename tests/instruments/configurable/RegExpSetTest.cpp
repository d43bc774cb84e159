// Sentence sets: the ".regexp" reader, compiling, the two numberings and the
// way named groups are handed out; the binary and record matchers.
#include "instruments/gps/GpsTestSupport.h"
#include "RegExpTestSupport.h"
#include "devices/DialogTestSupport.h"

#include "devices/links/ComPort.h"
#include "devices/DeviceClient.h"
#include "devices/SerialDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>

namespace {

// The set is a member, so a test starts with an empty one and entry numbers count from 0. SetUp
// fails fatally if the library can't be bound, since no pattern would compile without it.
class RegExpSetTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(BindRegExpLibrary()); }
    CRegExpSet set;
};

TEST_F(RegExpSetTest, PatternLinesJoinWithoutSeparatorsUpToTheEndLine)
{
    // The header gives a number, the kind, the terminator 10, the length 80 and two keywords; the
    // next line is the name. The other lines join to one pattern, lat and lon with a comma between
    // them. The 7 is not an index: the entry is reached as 0. CR LF and LF line ends are mixed on
    // purpose, and no CR may end up in the name.
    const std::string file = "# a comment before the entry\n"
                             "7 user 10 80 POS SECOND\r\n"
                             "Position\r\n"
                             "(?<lat>[-\\d.]+)\n"
                             "# a comment inside the pattern\n"
                             ",\n"
                             "(?<lon>[-\\d.]+)\n"
                             "END\n";
    std::string errors;
    ASSERT_EQ(LoadSentenceText(set, file, &errors), 1);
    EXPECT_EQ(errors, "");
    std::vector<std::string> names;
    set.GetUserPatternNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"Position"});
    EXPECT_EQ(set.GetFieldCount(0), 2);
    std::string f;
    EXPECT_EQ(set.GetFieldName(0, 0, f), 1);
    EXPECT_EQ(f, "lat");
    EXPECT_EQ(set.GetFieldName(0, 1, f), 1);
    EXPECT_EQ(f, "lon");
    // One past the last field, and below it one past the last pattern: both are answered with 0,
    // not with an error value.
    EXPECT_EQ(set.GetFieldName(0, 2, f), 0);
    EXPECT_EQ(set.GetFieldName(1, 0, f), 0);
    int term = 0, len = 0;
    EXPECT_EQ(set.GetEntryLimits(0, term, len), 1);
    EXPECT_EQ(term, 10);
    EXPECT_EQ(len, 80);
    std::vector<std::string> k1, k2;
    set.GetFirstKeywords(k1);
    set.GetSecondKeywords(k2);
    EXPECT_EQ(k1, std::vector<std::string>{"POS"});
    EXPECT_EQ(k2, std::vector<std::string>{"SECOND"});

    std::string text;
    int count = 0;
    // The match may begin anywhere in the line, here behind "x ". A blank follows each field, the
    // last one too, so the text ends with one.
    EXPECT_EQ(set.FormatMatch(0, "x 48.5,-123.25 y", text, count), 1);
    EXPECT_EQ(text, "48.5 -123.25 ");
    EXPECT_EQ(count, 2);
    EXPECT_EQ(set.FormatMatch(0, "48.5;-123.25", text, count), -1); // the comma is part of the pattern
    EXPECT_EQ(count, 0);
}

// The word "legend" contains "end", and the search for the end mark ignores case. The line with
// that group closes the entry and is not part of the pattern, so only value is left. For whoever
// writes such a file this means that no pattern line may contain these three letters in a row.
TEST_F(RegExpSetTest, EndAnywhereInALineEndsTheEntryAndThatLineIsDropped)
{
    ASSERT_EQ(LoadSentenceText(set, "1 user\nA\n(?<value>\\d+)\n(?<legend>\\w+)\n"), 1);
    EXPECT_EQ(set.GetFieldCount(0), 1);
    std::string f;
    set.GetFieldName(0, 0, f);
    EXPECT_EQ(f, "value");
}

TEST_F(RegExpSetTest, FieldsComeInNameOrder)
{
    // In "1:2" the group z takes the 1 and a the 2. The output "2 1 " therefore follows the sorted
    // names, not the positions in the pattern or in the line.
    ASSERT_EQ(LoadSentenceText(set, "1 user\nZA\n(?<z>\\d+):(?<a>\\d+)\nEND\n"), 1);
    std::string text;
    int count = 0;
    ASSERT_EQ(set.FormatMatch(0, "1:2", text, count), 1);
    EXPECT_EQ(text, "2 1 ");
    std::map<std::string, std::string> m;
    ASSERT_EQ(set.MatchNamed(0, "5:6", m), 1);
    EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "6"}, {"z", "5"}}));
}

// The set counts in two ways: entries count all three, user patterns leave out the NMEA one. So
// "Third" is entry 2 but user pattern 1. Mixing the two numberings picks the wrong pattern or
// none.
TEST_F(RegExpSetTest, NmeaEntriesAreNotUserPatternsAndTheNumberingsDiffer)
{
    const std::string file = "1 user 13 100 FIRST\nFirst\n(?<a>A\\d)\nEND\n"
                             "2 nmea\nChecksum\n\\$(?<nmea_string>[^*]*)\\*(?<checksum>[0-9A-Fa-f]{2})\nEND\n"
                             "3 user 10 300 THIRD\nThird\n(?<b>B\\d)(?<c>C\\d)\nEND\n";
    ASSERT_EQ(LoadSentenceText(set, file), 3);
    EXPECT_EQ(set.GetCount(), 3);
    EXPECT_EQ(set.GetUserCount(), 2);
    std::vector<std::string> names;
    set.GetUserPatternNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"First", "Third"}));
    EXPECT_EQ(set.UserToEntry(1), 2);
    EXPECT_EQ(set.EntryToUser(1), -1);
    int term = 0, len = 0;
    // Limits, field counts and matches take the user number: 1 gives the 10 and 300 of the third
    // header, and 2 is already out of range although three entries exist.
    EXPECT_EQ(set.GetEntryLimits(1, term, len), 1);
    EXPECT_EQ(term, 10);
    EXPECT_EQ(len, 300);
    EXPECT_EQ(set.GetEntryLimits(2, term, len), -1);
    EXPECT_EQ(set.GetFieldCount(1), 2);
    EXPECT_EQ(set.GetFieldCount(2), -1);
    // The result is the entry number, 2, and not the user number 1; it needs EntryToUser before it
    // can go into the calls above. The comparison is case-sensitive, as the third search shows.
    EXPECT_EQ(set.FindByKeyword("THIRD"), 2);
    EXPECT_EQ(set.FindByKeyword(""), -1); // the NMEA entry's keyword is empty
    EXPECT_EQ(set.FindByKeyword("third"), -1);

    std::map<std::string, std::string> m;
    // The NMEA entry has no user number, so it can't be reached through MatchNamed; this call
    // tries it together with the others.
    EXPECT_EQ(set.MatchNamedAll("$GPGGA,1*4A", m), 1);
    EXPECT_EQ(m["nmea_string"], "GPGGA,1");
    EXPECT_EQ(m["checksum"], "4A");
    EXPECT_EQ(set.MatchNamedAll("no sentence", m), -1);
    std::string text;
    int count = 0;
    EXPECT_EQ(set.FormatMatch(1, "B1C2", text, count), 1);
    EXPECT_EQ(text, "B1 C2 ");
}

TEST_F(RegExpSetTest, HeaderDefaultsShortHeadersAndATruncatedFile)
{
    const std::string file = "\n"                       // no items: skipped
                             "5\n"                      // one item: skipped
                             "6 user\nDefaults\n(?<v>\\d)\nend\n"
                             "7 user 10 20\nCut off\n(?<w>\\d)\n"; // never ended
    // Only "Defaults" is counted. Its header stops after the kind, so the terminator becomes 13
    // and the length 2000, and the lower-case "end" closes it. The last entry runs into the end of
    // the file and is dropped as a whole, header included.
    ASSERT_EQ(LoadSentenceText(set, file), 1);
    int term = 0, len = 0;
    EXPECT_EQ(set.GetEntryLimits(0, term, len), 1);
    EXPECT_EQ(term, 13);
    EXPECT_EQ(len, 2000);
    EXPECT_EQ(set.GetUserPatternName(0), "Defaults");
    // A file that can't be opened gives -1 and leaves the entries loaded before in place.
    EXPECT_EQ(set.Load("/no/such/file.regexp"), -1);
    EXPECT_EQ(set.GetCount(), 1);
}

// The reader has to put the pieces together with nothing in between. One more literal character
// among the 3000 would keep the pattern from matching the line, which holds exactly 3000.
TEST_F(RegExpSetTest, LongPatternLinesAreReadInPiecesThatJoinAgain)
{
    const std::string literal(3000, 'x');
    ASSERT_EQ(LoadSentenceText(set, "1 user\nLong\n(?<v>" + literal + ")\nEND\n"), 1);
    std::string text;
    int count = 0;
    EXPECT_EQ(set.FormatMatch(0, literal, text, count), 1);
    EXPECT_EQ(count, 1);
}

TEST_F(RegExpSetTest, UnsetGroupsAndDuplicateNamesReadAsPcreGaveThem)
{
    // a is group 1, b group 2, c group 3.
    ASSERT_EQ(LoadSentenceText(set, "1 user\nOpt\n(?<a>A)?(?<b>B)?(?<c>C)?\\d\nEND\n"
                                    "2 user\nDup\n(?:X(?<v>\\d)|Y(?<v>\\d\\d))\nEND\n"),
              2);
    struct Case
    {
        const char* line;
        const char* text;
        int count;
    } cases[] = {
        {"ABC1", "A B C ", 3},
        {"AC1", "A  C ", 3}, // b below a group that took part: empty
        {"AB1", "A B ", 2},  // c above the last group that took part: nothing
        {"1", "", 0},
    };
    // The count reaches up to the highest group that took part. In "AC1" that is group 3, so the
    // unset b is counted and leaves an empty field, two blanks in a row. In "AB1" it is group 2,
    // and c does not appear. "1" is still a match, result 1, with no field at all.
    for (const Case& c : cases) {
        std::string text;
        int count = -1;
        EXPECT_EQ(set.FormatMatch(0, c.line, text, count), 1) << c.line;
        EXPECT_EQ(text, c.text) << c.line;
        EXPECT_EQ(count, c.count) << c.line;
    }
    std::map<std::string, std::string> m;
    // The same rule for the map: a lies below b and is present but empty, while c lies above it
    // and has no key.
    ASSERT_EQ(set.MatchNamed(0, "B7", m), 1);
    EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", ""}, {"b", "B"}}));
    // Both alternatives use the name v, but only one of the two groups takes part in a match. The
    // value has to come from that one, not simply from the first group with the name.
    ASSERT_EQ(set.MatchNamed(1, "X4", m), 1);
    EXPECT_EQ(m["v"], "4");
    ASSERT_EQ(set.MatchNamed(1, "Y56", m), 1);
    EXPECT_EQ(m["v"], "56"); // the second group of that name took part
    EXPECT_EQ(set.GetFieldCount(1), 2); // one name per group, as the name table lists them
}

TEST_F(RegExpSetTest, APatternThatDoesNotCompileLeavesTheOthersWorking)
{
    std::string errors;
    // The missing parenthesis breaks the first pattern only. Both entries are counted and the
    // broken one keeps its place with no fields, so "Good" stays number 1 instead of moving up.
    ASSERT_EQ(LoadSentenceText(set, "1 user\nBroken\n(?<a>\\d\nEND\n2 user\nGood\n(?<b>\\d)\nEND\n", &errors), 2);
    EXPECT_EQ(errors.rfind("Broken\nError: ", 0), 0u) << errors;
    EXPECT_EQ(errors.substr(errors.size() - 2), "\n\n");
    EXPECT_EQ(set.GetFieldCount(0), 0);
    std::string text;
    int count = 0;
    EXPECT_EQ(set.FormatMatch(0, "1", text, count), -1);
    EXPECT_EQ(set.FormatMatch(1, "1", text, count), 1);
    // One bad pattern is enough for -1, even though the other one compiles and keeps working.
    EXPECT_EQ(set.CompileAll(errors), -1); // compiling again gives the same answer
    set.RemoveAll();
    EXPECT_EQ(set.GetCount(), 0);
    EXPECT_EQ(set.FormatMatch(0, "1", text, count), -1);
}

TEST_F(RegExpSetTest, FileFuzzNeverCrashes)
{
    const std::string seed = "1 nmea 13 2000 K1 K2\nN\n\\$(?<nmea_string>[^*]*)\\*(?<checksum>..)\nEND\n"
                             "2 user 10 100\nU\n(?<a>\\d+),(?<b>[^,]*)\nEND\n";
    // The fixed seed gives the same 300 texts in each run, so a failing round can be repeated.
    std::mt19937 rng(22);
    for (int round = 0; round < 300; ++round) {
        std::string s = seed;
        const int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            // The position may be one past the last character. That is fine for an insertion,
            // which then appends; erasing and replacing test for it first.
            const std::size_t at = rng() % (s.size() + 1);
            switch (rng() % 3) {
            case 0: s.insert(at, 1, static_cast<char>(rng() % 256)); break;
            case 1: if (at < s.size()) s.erase(at, 1); break;
            // The choice leans to characters with a meaning in patterns or in the file format. The
            // literal has 17 characters, so index 17 is its closing zero byte, and a NUL can get
            // into the text as well.
            default: if (at < s.size()) s[at] = "()[]{}?*+\\#\n\r END"[rng() % 18]; break;
            }
        }
        CRegExpSet fuzzed;
        LoadSentenceText(fuzzed, s);
        std::string text;
        int count = 0;
        std::map<std::string, std::string> m;
        // Goes from one below the first user number to one past the last, so the range checks are
        // tried along with the damaged patterns. Results are not looked at: the test passes if all
        // calls return.
        for (int u = -1; u <= fuzzed.GetUserCount(); ++u) {
            fuzzed.FormatMatch(u, "12,ab $GP*4A", text, count);
            fuzzed.MatchNamed(u, "12,ab", m);
        }
        fuzzed.MatchNamedAll("$GPGGA*4A", m);
    }
}

// A serial instrument described only by a pattern: lines from a pty become
// calibrated samples of its named fields, in name order.
TEST_F(RegExpSetTest, AGenericSerialInstrumentReadsItsNamedFields)
{
    GpsTestContext context;
    constexpr int kCom = 225;
    ComPty port(kCom);
    {
        OpenSurvey open;
        auto* dev = new CSerialDevice;
        dev->SetAlias("MET");
        dev->m_portIndex = kCom - 1;
        open.survey->AddDevice(dev);
        ASSERT_EQ(LoadSentenceText(dev->GetSentenceSet(),
                                   "1 user 10 200 MET\nWeather\nT=(?<temp>[-\\d.]+)\\s+P=(?<pressure>[\\d.]+)\nEND\n"),
                  1);
        // Picks the sentence by its keyword; from here on the channels of the device are the named
        // fields of that pattern.
        ASSERT_EQ(dev->SelectSentence("MET"), 0);
        EXPECT_EQ(dev->GetChannelCount(), 2);
        // Factor and offset, one entry per channel in name order: the first belongs to pressure,
        // 1013.2 x 0.1 = 101.32, the second to temp, 21.5 - 273.15 = -251.65. In pattern order the
        // two would be swapped.
        dev->GetChannelCalibrations() = {{0.1, 0, 0, 0}, {1, -273.15, 0, 0}};
        ASSERT_EQ(dev->Start(), 1);
        std::unique_ptr<CDeviceClient> client(dev->CreateDeviceClient(0));
        const std::string feed = "status ok\nT=21.5 P=1013.2\n";
        port.pty.Write(feed);
        Ring r(2);
        // The status line matches nothing and gives no sample.
        int samples = 0;
        // Polls until the first sample, at most 400 times. Both lines were sent in one write with
        // the status line in front, so a ring count of 1 afterwards shows that this line left
        // nothing behind.
        for (int tries = 0; tries < 400 && samples == 0; ++tries)
            samples += client->ProcessData(&r.ring) == 1;
        ASSERT_EQ(samples, 1);
        EXPECT_EQ(r.ring.GetCount(), 1);
        EXPECT_DOUBLE_EQ(r.Last()->values[0], 1013.2 * 0.1); // "pressure" sorts first
        EXPECT_DOUBLE_EQ(r.Last()->values[1], 21.5 - 273.15);
        std::string name;
        ASSERT_EQ(dev->GetChannelName(1, name), 1);
        EXPECT_EQ(name, "temp");
        // Gives the client up before the end of the scope, where the ring, declared later, would
        // be destroyed first.
        client.reset();
    }
}

// --- the binding and the binary matchers

TEST(RegExpBinding, AllOrNothing)
{
    CPcreDynWrapper missing;
    EXPECT_EQ(missing.Load("/nonexistent/pcre_missing.dll"), -1);
    EXPECT_FALSE(missing.IsLoaded());
    // This library does open, but the functions looked for are not in it. The wrapper must then
    // hold no entry at all, so that a caller can rely on IsLoaded alone and does not find half a
    // table.
    CPcreDynWrapper other; // a library without the entries
    EXPECT_EQ(other.Load("kalvprnt.dll"), -1);
    EXPECT_FALSE(other.IsLoaded());
    EXPECT_EQ(other.GetEntries().compile, nullptr);
    EXPECT_EQ(other.Unload(), 1);
}

// Holds a compiled pattern with its study data and name table for one test. It owns code and study
// and frees both, so it must not be copied. If the pattern does not compile, code is null and the
// table stays empty; the constructor does not report that, so the tests check code themselves.
struct Compiled
{
    RegExpCode* code;
    RegExpStudyData* study;
    const unsigned char* table = nullptr;
    int entrySize = 0;
    int count = 0;
    explicit Compiled(const char* pattern, int options = 0)
    {
        // These tests have no fixture that binds the library, so it is done here before anything
        // is compiled.
        BindRegExpLibrary();
        code = RegExpCompile(pattern, options);
        study = RegExpStudy(code);
        if (code)
            RegExpGroupNames(code, study, &entrySize, &table, &count);
    }
    ~Compiled()
    {
        RegExpFree(code);
        RegExpFree(study);
    }
};

TEST(RegExpBinary, GroupsAreBytesOfAtMost64WithTheMatchBounds)
{
    Compiled re("\\x02(?<id>.)(?<body>[^\\x03]*)(?<opt>Z)?\\x03", REGEXP_DOTALL);
    ASSERT_NE(re.code, nullptr);
    EXPECT_EQ(re.count, 3);
    // Built from pieces so that the zero byte becomes part of the string. "junk" fills 0 to 3, the
    // STX is at 4, the id at 5, "abc" at 6 to 8 and the ETX at 9. The match therefore starts at 4,
    // and its end, one past the last byte, is 10.
    std::string subject = std::string("junk\x02") + '\0' + "abc\x03tail";
    std::map<std::string, std::string> m;
    int start = -1, end = -1;
    ASSERT_EQ(RegExpMatchBinary(re.code, re.study, re.table, re.entrySize, re.count,
                                reinterpret_cast<const unsigned char*>(subject.data()), static_cast<int>(subject.size()),
                                m, &start, &end),
              0);
    EXPECT_EQ(start, 4);
    EXPECT_EQ(end, 10);
    EXPECT_EQ(m["id"], std::string(1, '\0'));
    EXPECT_EQ(m["body"], "abc");
    EXPECT_EQ(m["opt"], "");

    // The literal is split because "\x02A" would be read as the single byte 2A. The body has 100
    // bytes and comes back cut to 64, while the match as a whole still succeeds.
    const std::string big = "\x02" "A" + std::string(100, 'b') + "\x03";
    ASSERT_EQ(RegExpMatchBinary(re.code, re.study, re.table, re.entrySize, re.count,
                                reinterpret_cast<const unsigned char*>(big.data()), static_cast<int>(big.size()), m,
                                nullptr, nullptr),
              0);
    EXPECT_EQ(m["body"], std::string(64, 'b'));
    // The map still holds the groups of the match before, and a failed match has to empty it. Null
    // is accepted for both bounds.
    EXPECT_EQ(RegExpMatchBinary(re.code, re.study, re.table, re.entrySize, re.count,
                                reinterpret_cast<const unsigned char*>("none"), 4, m, nullptr, nullptr),
              -1);
    EXPECT_TRUE(m.empty());
}

TEST(RegExpBinary, RecordsFormatFieldsInNameOrderWithConversions)
{
    Compiled re("#(?<z>[0-9A-F]+),(?<a>\\w+)?,(?<m>-?[0-9a-fx]+);");
    ASSERT_NE(re.code, nullptr);
    // One entry per field in name order, so the middle one belongs to m although m is the last
    // group of the pattern. The members are hexadecimal or not, factor, offset and decimals.
    const std::vector<RegExpConversion> conv = {{0, 1, 0, 2}, {1, 0.5, 1, 3}, {1, 1, 0, 0}};
    auto format = [&](const std::string& s, const std::vector<RegExpConversion>* c) {
        std::ostringstream out;
        int start = -1, end = -1;
        const int rc = RegExpFormatRecord(re.code, re.study, re.table, re.entrySize, re.count,
                                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()),
                                          out, ";", &start, &end, c);
        return rc == 0 ? out.str() + "@" + std::to_string(start) + "-" + std::to_string(end) : std::string("-1");
    };
    // Fields a, m, z: a as text, m hexadecimal times 0.5 plus 1, z hexadecimal.
    EXPECT_EQ(format("x#1F,ab,-0x10;", &conv), "ab;-7.000;31;\n@1-14");
    // "zz" is outside the characters allowed for m, so the pattern itself fails and no partial
    // record is written.
    EXPECT_EQ(format("#FF,,zz;", &conv), "-1");
    // The group a took no part and leaves an empty field, but its separator stays, so the columns
    // keep their places. m is 7 x 0.5 + 1 = 4.500 and z is 255. Without conversions, in the next
    // check, the matched text is passed on as it stands.
    EXPECT_EQ(format("#FF,,7;", &conv), ";4.500;255;\n@0-7");
    EXPECT_EQ(format("#FF,,7;", nullptr), ";7;FF;\n@0-7");
}

TEST(RegExpBinary, HexTextSaturatesAndStopsAtTheFirstOtherCharacter)
{
    struct Case
    {
        const char* text;
        // The last two cases stop at the limits of 32 bits, also on platforms where long is wider.
        // A prefix with no digit after it, as in "0xg", counts as 0, and "12z9" is 0x12 = 18
        // because reading ends at the z.
        long value;
    } cases[] = {{"  1f", 31},      {"-0x10", -16},      {"0xg", 0},           {"", 0},
                 {"12z9", 18},      {"+A", 10},          {"FFFFFFFFFF", 2147483647L}, {"-FFFFFFFFFF", -2147483648L}};
    for (const Case& c : cases)
        EXPECT_EQ(HexTextToLong(c.text), c.value) << c.text;
}

} // namespace
