/*
 * Checks the wizard's answers that end up as column lists, description files, page layout choices
 * and survey paths. Column lists go through the description writer and are read back byte by byte.
 * Layout files are built on disk, some whole and some damaged, and then read singly or as a folder
 * listing. The file tests work under the current folder and overwrite or clear what an earlier run
 * left there.
 */
#include "wizard/WizardAnswers.h"

#include "platform/Archive.h"
#include "platform/File.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string& path)
{
    // Binary mode keeps the CR LF pairs as they are on disk, which the line end checks depend on.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A page file as far as the listing reads it: version, then the description.
void WritePage(const std::string& path, int version, const std::string& description)
{
    // ASSERT_TRUE needs a function that returns void, and a failure leaves only this helper, not
    // the calling test. The file is declared before the archive so that it outlives it.
    CFile f;
    ASSERT_TRUE(f.Open(path, CFile::modeCreate | CFile::modeWrite));
    CArchive ar(&f, CArchive::store);
    ar << version;
    // A version of 2 or less stores no description, so the text passed for such a page is dropped.
    if (version > 2)
        ar << description;
    ar << 0 << 0;
    // Closing the archive flushes its buffer into the file while the file is still open.
    ar.Close();
}

} // namespace

TEST(InterpolatorColumnsTest, ListsTheColumnsOfEachType)
{
    const std::vector<std::string> t3 = InterpolatorColumns(3, {});
    ASSERT_EQ(t3.size(), 21u);
    EXPECT_EQ(t3[0], "MAG1");
    EXPECT_EQ(t3[4], "GRADIENT");
    EXPECT_EQ(t3[13], "MAG1_LONGITUDE");
    EXPECT_EQ(t3[19], "LAYBACK(meters)");
    EXPECT_EQ(t3[20], "LINE");

    struct Case
    {
        int type;
        std::size_t rows;
        const char* first;
        const char* sensorColumn; // the 11th-from-last: NMAGS of one or two sensors
    };
    const Case cases[] = {{0, 16, "MAG1", "NMAGS(do not use)"}, {2, 18, "MAG1", "NMAGS(do not use)"},
                          {5, 25, "MAG1", "NMAGS(2)"},          {7, 15, "Fish1", "NMAGS(do not use)"},
                          {9, 19, "Fish1", "NMAGS(2)"},         {12, 14, "DATE", "NMAGS(do not use)"}};
    for (const Case& c : cases) {
        const std::vector<std::string> cols = InterpolatorColumns(c.type, {});
        // The size must hold before the list is indexed from its end, so a wrong size stops the
        // test here.
        ASSERT_EQ(cols.size(), c.rows) << c.type;
        EXPECT_EQ(cols.front(), c.first) << c.type;
        EXPECT_EQ(cols.back(), "LINE") << c.type;
        const bool two = std::string(c.sensorColumn) == "NMAGS(2)";
        // The sensor column is ninth from the end for two sensors and seventh otherwise. Type 5
        // has 25 columns, so index 16 is read; type 0 has 16, so index 9.
        EXPECT_EQ(cols[cols.size() - (two ? 9 : 7)], c.sensorColumn) << c.type;
    }

    // The proton magnetometer lists its own channels; the answer has no blanks.
    const std::vector<std::string> t6 = InterpolatorColumns(6, {"Mag field", "Depth"});
    ASSERT_EQ(t6.size(), 16u);
    EXPECT_EQ(t6[0], "Mag field");
    // The blank turns into an underscore, and the next check shows that a name of 120 characters
    // is cut to 99.
    EXPECT_EQ(ColumnAnswerName(t6[0]), "Mag_field");
    EXPECT_EQ(ColumnAnswerName(std::string(120, 'x')).size(), 99u);
}

TEST(InterpolatorColumnsTest, DescriptionFileHasCrLfLinesAndIsReplacedWhenSavedAgain)
{
    const std::string path = (fs::current_path() / "columns.intinfo").string();
    ASSERT_TRUE(WriteColumnDescription(path, "/data/line7.Survey", InterpolatorColumns(3, {})));
    // The second list is shorter, 16 columns after 21, so anything left of the first file would
    // show up as extra lines.
    ASSERT_TRUE(WriteColumnDescription(path, "/data/line7.Survey", InterpolatorColumns(0, {})));
    const std::string text = ReadAll(path);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind("INTERPOLATOR file column description for survey /data/line7.Survey\r\n1\tMAG1\r\n", 0),
              0u);
    EXPECT_NE(text.find("\r\n16\tLINE\r\n"), std::string::npos);
    EXPECT_EQ(text.find("17\t"), std::string::npos);
    // One heading line and 16 column lines make 17 line ends.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 17);
    // The last line is nine bytes long: two digits, a tab, LINE and CR LF. The file must therefore
    // end right after it.
    EXPECT_EQ(text.size() - text.rfind("16\tLINE\r\n"), 9u);

    // A missing folder is not created; the write reports failure.
    EXPECT_FALSE(WriteColumnDescription((fs::current_path() / "no-such-folder" / "x.intinfo").string(), "s", {}));
}

TEST(PageLayoutTest, MatchLayoutDescriptionByTypeUnitsAndInterpolation)
{
    struct Case
    {
        int type;
        const char* description;
        int interpolator;
        int feet;
        bool match;
    };
    // The number before the colon is the type plus one, so type 2 looks for 3 and type 12 for 13.
    // It is compared whole, so 31 does not pass for 3, and the colon is required. The word feet in
    // the text needs the feet flag, and interpol must be present exactly when the interpolator
    // flag is set.
    const Case cases[] = {
        {2, "3: single mag, depth and altimeter", 0, 0, true},
        {2, "3: single mag, depth and altimeter, feet", 0, 0, false},
        {2, "3: single mag, depth and altimeter, feet", 0, 1, true},
        {2, "3: interpol single mag", 0, 0, false},
        {2, "3: interpol single mag", 1, 0, true},
        {2, "3: single mag", 1, 0, false},
        {2, "4: double mag", 0, 0, false},
        {2, "3 single mag without colon", 0, 0, false},
        {2, "31: other", 0, 0, false},
        {0, "1:", 0, 0, true},
        {0, "", 0, 0, false},
        {12, "13: pattern magnetometer feet interpol", 1, 1, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchLayoutDescription(c.type, c.description, c.interpolator, c.feet), c.match) << c.description;
}

TEST(PageLayoutTest, ListingTakesMatchingFilesAndSkipsDamagedOnes)
{
    const fs::path dir = fs::current_path() / "layouts";
    // Layouts left by an earlier run would be listed too, so the folder starts empty.
    fs::remove_all(dir);
    fs::create_directories(dir);
    WritePage((dir / "a.page").string(), 5, "3: single mag, depth and altimeter");
    WritePage((dir / "b.page").string(), 5, "3: single mag, depth and altimeter, feet");
    WritePage((dir / "c.page").string(), 2, "3: too old to carry a description");
    WritePage((dir / "e.page").string(), 5, "3:interpol with layback");
    WritePage((dir / "f.page").string(), 4, "3: second layout");
    WritePage((dir / "g.txt").string(), 5, "3: not a page file");
    // The single byte is too short for a version number. The temporary stream closes at the end of
    // the statement, so the file is complete before the listing.
    std::ofstream((dir / "0short.page").string(), std::ios::binary) << "\x05";
    {
        // A version that promises a description the file does not hold.
        std::ofstream f((dir / "d.page").string(), std::ios::binary);
        // Four bytes hold version 5, low byte first. Then comes a length of 40 with only one
        // character behind it.
        const char bytes[] = {5, 0, 0, 0, 40, 'x'};
        f.write(bytes, sizeof bytes);
    }
    const std::vector<PageLayoutItem> items = ListPageLayouts(dir.string(), 2, 0, 0);
    // Only a.page and f.page remain. The others fail on units, version, interpolation, extension
    // or damage, and a damaged file does not stop the listing.
    ASSERT_EQ(items.size(), 2u);
    // The text starts right after the colon, so its leading blank stays.
    EXPECT_EQ(items[0].text, " single mag, depth and altimeter");
    EXPECT_EQ(items[0].path, (dir / "a.page").string());
    EXPECT_EQ(items[1].text, " second layout");

    int version = 0;
    std::string description;
    EXPECT_FALSE(ReadPageDescription((dir / "d.page").string(), version, description));
    EXPECT_FALSE(ReadPageDescription((dir / "missing.page").string(), version, description));
    EXPECT_TRUE(ListPageLayouts((dir / "missing").string(), 2, 0, 0).empty());
}

TEST(PageLayoutTest, ReadingFuzzedPageFilesNeverFails)
{
    const std::string path = (fs::current_path() / "fuzz.page").string();
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    unsigned seed = 7;
    for (int round = 0; round < 300; ++round) {
        std::string bytes(static_cast<std::size_t>(round % 40), '\0');
        for (char& b : bytes) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<char>(seed >> 16);
        }
        // Every third round that has room gets a valid version 5, so that reading goes on to the
        // description instead of depending on a random version.
        if (round % 3 == 0 && bytes.size() >= 4)
            bytes[0] = 5, bytes[1] = bytes[2] = bytes[3] = 0;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        int version = 0;
        std::string description;
        ReadPageDescription(path, version, description);
        // Random bytes may be read or refused, so the result is not checked. The bound catches a
        // false length that would grow the string far beyond a file of at most 39 bytes.
        EXPECT_LT(description.size(), 1u << 20);
    }
}

TEST(SurveyFileAnswerTest, SplitsAtEitherSeparatorAndPutsBareNamesInTheCurrentFolder)
{
    struct Case
    {
        const char* answer;
        const char* name;
        const char* path;
    };
    // A slash, a backslash or a drive colon ends the folder part, and such answers keep their path
    // unchanged. Only the bare name is joined to the given folder, with a slash between them.
    const Case cases[] = {{"/data/surveys/line7.Survey", "line7.Survey", "/data/surveys/line7.Survey"},
                          {"C:\\Surveys\\line7.Survey", "line7.Survey", "C:\\Surveys\\line7.Survey"},
                          {"C:line7.Survey", "line7.Survey", "C:line7.Survey"},
                          {"line7.Survey", "line7.Survey", "/work/here/line7.Survey"}};
    for (const Case& c : cases) {
        std::string name, path;
        SplitSurveyFileAnswer(c.answer, "/work/here", name, path);
        EXPECT_EQ(name, c.name) << c.answer;
        EXPECT_EQ(path, c.path) << c.answer;
    }
}
