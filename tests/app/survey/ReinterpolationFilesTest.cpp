// What a re-interpolation that did not end leaves, dealt with as the survey
// opens again: the recorded interpolator file back under its own name, or the
// operator told where it is. The note is outside input: only one that names
// the survey's own interpolator file and the copy a run keeps of it moves a
// file.
#include "FileTestSupport.h"
#include "app/survey/ReinterpolationFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

const std::string kTold = "The program stopped before the last re-interpolation of this survey was closed.\n";

// A survey folder with the files a recorded survey has, each with bytes of its own.
class SurveyFolder
{
public:
    SurveyFolder()
    {
        char tmpl[] = "/tmp/varnok-reint-XXXXXX";
        EXPECT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        survey = (dir / "sea.Survey").string();
        output = survey + ".INTERPOLATOR.INT";
        kept = output + ".BAK";
        note = ReinterpolationNotePath(survey);
        for (const std::string& f : {survey, survey + ".GPS.G", survey + ".T72.TALVIN", survey + ".LineNumber"})
            std::ofstream(f, std::ios::binary) << "BYTES OF " << fs::path(f).filename().string() << "\r\n";
    }
    ~SurveyFolder() { fs::remove_all(dir); }

    // Every name in the folder and below, with its bytes (a link: where it points).
    std::map<std::string, std::string> Contents() const
    {
        std::map<std::string, std::string> all;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            const std::string p = e.path().string();
            all[p] = e.is_symlink()           ? "-> " + fs::read_symlink(e.path()).string()
                     : e.is_regular_file()    ? ReadAll(p)
                                              : "(other)";
        }
        return all;
    }
    void WriteNote(const std::string& bytes) const { std::ofstream(note, std::ios::binary) << bytes; }

    fs::path dir;
    std::string survey, output, kept, note;
};

} // namespace

// Every state a run stopped at any moment can leave (the note is written
// before the recorded file is moved): what the operator reads is true in each.
TEST(ReinterpolationFiles, EveryStateAStoppedRunLeavesIsPutRightAndToldTruly)
{
    struct Case
    {
        const char* name;
        bool keptNamed;     // the survey had a recorded file, to be kept aside
        const char* atKept; // what is under the kept name (null: nothing)
        const char* atOutput;
        const char* told; // after the first line
        const char* after; // then under the interpolator file's name (null: nothing)
    };
    const char recorded[] = "RECORDED ROWS\r\n";
    const char half[] = "HALF";
    const Case cases[] = {
        {"stopped while the run wrote", true, recorded, half,
         "The interpolator file recorded before it has been put back:\n", recorded},
        {"stopped before the run wrote", true, recorded, nullptr,
         "The interpolator file recorded before it has been put back:\n", recorded},
        {"stopped before the move, or after the close put the file back", true, nullptr, recorded,
         "It had not yet put the recorded interpolator file aside, or had already put it back: nothing is kept as\n",
         recorded},
        {"neither file there", true, nullptr, nullptr, "Neither the interpolator file nor the copy kept of it is there:\n",
         nullptr},
        // Nothing to put back: what the run wrote may be all there is.
        {"no recorded file, the run wrote", false, nullptr, half,
         "The survey had no interpolator file before it. What the re-interpolation wrote was left as it is", half},
        {"no recorded file, none written", false, nullptr, nullptr,
         "The survey had no interpolator file before it, and there is none now:\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurveyFolder f;
        if (c.atKept)
            std::ofstream(f.kept, std::ios::binary) << c.atKept;
        if (c.atOutput)
            std::ofstream(f.output, std::ios::binary) << c.atOutput;
        ASSERT_TRUE(WriteReinterpolationNote(f.survey, f.output, c.keptNamed ? f.kept : ""));
        EXPECT_EQ(ReadAll(f.note), f.output + "\r\n" + (c.keptNamed ? f.kept : "") + "\r\n");

        const std::string told = FinishUnendedReinterpolation(f.survey, f.output);
        ASSERT_EQ(told.substr(0, kTold.size()), kTold) << told;
        EXPECT_EQ(told.substr(kTold.size(), std::string(c.told).size()), c.told) << told;
        EXPECT_NE(told.find(f.output), std::string::npos) << told; // the file to look at is named
        if (c.after) {
            EXPECT_EQ(ReadAll(f.output), c.after);
        } else {
            EXPECT_FALSE(fs::exists(f.output));
        }
        EXPECT_FALSE(fs::exists(f.kept));
        EXPECT_FALSE(fs::exists(f.note));
        EXPECT_EQ(FinishUnendedReinterpolation(f.survey, f.output), ""); // told once
    }
}

// A note is acted on only when it names this survey's interpolator file and the
// copy a run keeps of it, as a run writes them, each a plain file: any other
// note changes no file, stays, and the operator reads what was found and where,
// never more of it than a note holds.
TEST(ReinterpolationFiles, AnyOtherNoteChangesNoFileAndTheOperatorHearsWhatWasFound)
{
    struct Case
    {
        const char* name;
        std::function<void(const SurveyFolder&)> make;
        const char* told; // after the first line
        bool namesTheLink = false; // then the name that is no plain file
    };
    const char* notRead = "Its note does not name this survey's interpolator file";
    auto note = [](std::function<std::string(const SurveyFolder&)> bytes) {
        return [bytes](const SurveyFolder& f) {
            std::ofstream(f.output, std::ios::binary) << "INTERPOLATOR ROWS\r\n";
            f.WriteNote(bytes(f));
        };
    };
    const Case cases[] = {
        {"the GPS file as the kept copy", note([](auto& f) { return f.output + "\r\n" + f.survey + ".GPS.G\r\n"; }),
         notRead},
        {"the magnetometer's file as the kept copy",
         note([](auto& f) { return f.output + "\r\n" + f.survey + ".T72.TALVIN\r\n"; }), notRead},
        {"the survey file as the kept copy", note([](auto& f) { return f.output + "\r\n" + f.survey + "\r\n"; }),
         notRead},
        {"the GPS file as the interpolator file",
         note([](auto& f) { return f.survey + ".GPS.G\r\n" + f.kept + "\r\n"; }), notRead},
        {"a kept copy outside the folder", note([](auto& f) { return f.output + "\r\n/tmp/elsewhere.INT\r\n"; }),
         notRead},
        {"a kept copy under another name", note([](auto& f) { return f.output + "\r\n" + f.output + ".OLD\r\n"; }),
         notRead},
        {"cut to its first line", note([](auto& f) { return f.output + "\r\n"; }), notRead},
        {"cut in its first line", note([](auto& f) { return f.output.substr(0, 10); }), notRead},
        {"a line more", note([](auto& f) { return f.output + "\r\n\r\n\r\n"; }), notRead},
        {"50 MB",
         [](const SurveyFolder& f) {
             std::ofstream(f.output, std::ios::binary) << "INTERPOLATOR ROWS\r\n";
             std::ofstream(f.note, std::ios::binary) << f.output << "\r\n" << f.kept << "\r\n";
             fs::resize_file(f.note, 50u << 20);
         },
         "Its note holds 52428800 bytes, more than any note of a re-interpolation"},
        {"a kept copy that is a link elsewhere",
         [](const SurveyFolder& f) {
             fs::create_directory(f.dir / "elsewhere");
             std::ofstream((f.dir / "elsewhere" / "rows").string(), std::ios::binary) << "ELSEWHERE";
             fs::create_symlink(f.dir / "elsewhere" / "rows", f.kept);
             std::ofstream(f.output, std::ios::binary) << "INTERPOLATOR ROWS\r\n";
             ASSERT_TRUE(WriteReinterpolationNote(f.survey, f.output, f.kept));
         },
         "Not a plain file (a link, a folder or a device), and not moved:\n", true},
        {"an interpolator file that is a link",
         [](const SurveyFolder& f) {
             std::ofstream(f.kept, std::ios::binary) << "RECORDED ROWS\r\n";
             fs::create_symlink(f.survey + ".GPS.G", f.output);
             ASSERT_TRUE(WriteReinterpolationNote(f.survey, f.output, f.kept));
         },
         "Not a plain file (a link, a folder or a device), and not moved:\n", true},
        {"a note that is a link to a note elsewhere",
         [](const SurveyFolder& f) {
             std::ofstream(f.kept, std::ios::binary) << "RECORDED ROWS\r\n";
             std::ofstream((f.dir / "note").string(), std::ios::binary) << f.output << "\r\n" << f.kept << "\r\n";
             fs::create_symlink(f.dir / "note", f.note);
         },
         "Its note is not a plain file"},
        // Opened the plain way, a pipe nobody writes would hold the survey's open for ever.
        {"a note that is a pipe", [](const SurveyFolder& f) { ASSERT_EQ(mkfifo(f.note.c_str(), 0600), 0); },
         "Its note is not a plain file"},
        {"a note that is a folder", [](const SurveyFolder& f) { fs::create_directory(f.note); },
         "Its note is not a plain file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurveyFolder f;
        c.make(f);
        const auto before = f.Contents();
        const std::string told = FinishUnendedReinterpolation(f.survey, f.output);
        EXPECT_EQ(f.Contents(), before);
        ASSERT_EQ(told.substr(0, kTold.size()), kTold) << told;
        EXPECT_EQ(told.substr(kTold.size(), std::string(c.told).size()), c.told) << told;
        EXPECT_NE(told.find(f.note), std::string::npos) << told; // where it is
        if (c.namesTheLink) {
            const std::string link = fs::is_symlink(f.kept) ? f.kept : f.output;
            EXPECT_EQ(told.substr(kTold.size() + std::string(c.told).size(), link.size() + 1), link + "\n") << told;
        }
        EXPECT_LT(told.size(), 2000u);
        // Whatever is in the way stays until the operator has dealt with it, and is told again.
        EXPECT_EQ(FinishUnendedReinterpolation(f.survey, f.output), told);
    }

    // What a note that was read says is shown as text.
    SurveyFolder f;
    f.WriteNote(f.survey + ".GPS.G\r\n" + std::string("\x1b[2J\0\x7f\r", 7) + "\r\n");
    const std::string told = FinishUnendedReinterpolation(f.survey, f.output);
    EXPECT_NE(told.find("It reads:\n" + f.survey + ".GPS.G\n?[2J???\n"), std::string::npos) << told;
}

// A note goes nowhere but under its own name: a link there (from a survey
// copied with one) is not written through.
TEST(ReinterpolationFiles, ANoteIsNotWrittenThroughALink)
{
    SurveyFolder f;
    const std::string target = (f.dir / "precious.txt").string();
    std::ofstream(target, std::ios::binary) << "KEEP";
    fs::create_symlink(target, f.note);
    EXPECT_FALSE(WriteReinterpolationNote(f.survey, f.output, f.kept));
    EXPECT_EQ(ReadAll(target), "KEEP");
    EXPECT_TRUE(fs::is_symlink(f.note));
}
