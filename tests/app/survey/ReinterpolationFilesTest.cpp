// What a re-interpolation that did not end leaves, dealt with as the survey
// opens again: the recorded interpolator file back under its own name, or the
// operator told where it is.
#include "FileTestSupport.h"
#include "app/survey/ReinterpolationFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

} // namespace

TEST(ReinterpolationFiles, AnUnendedRunIsUndoneAsTheSurveyOpensOrTheOperatorHearsWhereTheFileIs)
{
    struct Case
    {
        const char* name;
        bool keptAside; // the survey had a recorded file, put aside by the run
        bool keptThere; // and it is still where the run put it
        bool outputIsFolder; // the name cannot take the file back
        const char* told;    // the start of what the operator hears after the first line
        bool noteStays;
        const char* output; // what is then under the output's name (null: nothing)
    };
    const char recorded[] = "RECORDED ROWS\r\n";
    const char half[] = "HALF";
    const Case cases[] = {
        {"recorded file kept", true, true, false, "The interpolator file recorded before it has been put back:\n",
         false, recorded},
        {"no recorded file", false, false, false, "Its unfinished interpolator file has been deleted:\n", false,
         nullptr},
        {"kept file gone", true, false, false, "The recorded interpolator file is not where the re-interpolation "
                                                "kept it:\n",
         false, half},
        {"output name taken by a folder", true, true, true, "The recorded interpolator file could not be put back as\n",
         true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char tmpl[] = "/tmp/varnok-reint-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        const fs::path dir = tmpl;
        const std::string survey = (dir / "sea.Survey").string();
        const std::string output = survey + ".INTERPOLATOR.INT";
        const std::string kept = (dir / "kept.INT").string();
        if (c.outputIsFolder) {
            fs::create_directory(output);
            std::ofstream(output + "/inside") << "x";
        } else {
            std::ofstream(output, std::ios::binary) << half;
        }
        if (c.keptThere)
            std::ofstream(kept, std::ios::binary) << recorded;
        ASSERT_TRUE(WriteReinterpolationNote(survey, output, c.keptAside ? kept : ""));
        EXPECT_EQ(ReadAll(ReinterpolationNotePath(survey)), output + "\r\n" + (c.keptAside ? kept : "") + "\r\n");

        const std::string told = FinishUnendedReinterpolation(survey, output);
        const std::string first = "The last re-interpolation of this survey did not end.\n";
        ASSERT_EQ(told.substr(0, first.size()), first) << told;
        EXPECT_EQ(told.substr(first.size(), std::string(c.told).size()), c.told) << told;
        // Every file the operator must look for is named.
        EXPECT_NE(told.find(output), std::string::npos) << told;
        if (c.keptAside && c.output != recorded) {
            EXPECT_NE(told.find(kept), std::string::npos) << told;
        }
        EXPECT_EQ(fs::exists(ReinterpolationNotePath(survey)), c.noteStays);
        if (c.output) {
            EXPECT_EQ(ReadAll(output), c.output);
        } else if (!c.outputIsFolder) {
            EXPECT_FALSE(fs::exists(output));
        }
        EXPECT_EQ(fs::exists(kept), c.keptThere && c.output != recorded);
        // Only a note that stayed tells again.
        EXPECT_EQ(FinishUnendedReinterpolation(survey, output).empty(), !c.noteStays);
        fs::remove_all(dir);
    }
}

// A note names files to delete and rename: one that names another file than
// the survey's interpolator file, or a kept file outside the survey's folder
// (brought in with a survey from elsewhere, or made up), touches nothing.
TEST(ReinterpolationFiles, ANoteNamingOtherFilesChangesNothing)
{
    char tmpl[] = "/tmp/varnok-reint-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    const std::string survey = (dir / "sea.Survey").string();
    const std::string output = survey + ".INTERPOLATOR.INT";
    fs::create_directory(dir / "other");
    fs::create_directory(survey + ".");
    for (const std::string& victim : {survey + ".GPS.G", (dir / "precious.txt").string()}) {
        SCOPED_TRACE(victim);
        std::ofstream(victim, std::ios::binary) << "KEEP";
        ASSERT_TRUE(WriteReinterpolationNote(survey, victim, ""));
        const std::string told = FinishUnendedReinterpolation(survey, output);
        EXPECT_NE(told.find("nothing was changed:\n" + victim), std::string::npos) << told;
        EXPECT_EQ(ReadAll(victim), "KEEP");
        EXPECT_FALSE(fs::exists(ReinterpolationNotePath(survey)));
    }
    for (const std::string& victim : {(dir / "other" / "precious.txt").string(), survey + "./../precious.txt"}) {
        SCOPED_TRACE(victim);
        std::ofstream(victim, std::ios::binary) << "KEEP";
        std::ofstream(output, std::ios::binary) << "HALF";
        ASSERT_TRUE(WriteReinterpolationNote(survey, output, victim));
        const std::string told = FinishUnendedReinterpolation(survey, output);
        EXPECT_NE(told.find("has not been moved:\n" + victim + "\nIt belongs under the name\n" + output),
                  std::string::npos)
            << told;
        EXPECT_EQ(ReadAll(victim), "KEEP");
        EXPECT_EQ(ReadAll(output), "HALF");
        EXPECT_FALSE(fs::exists(ReinterpolationNotePath(survey)));
    }
    fs::remove_all(dir);
}
