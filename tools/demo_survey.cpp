// Writes the demo survey and its two replay files into a resources folder:
//
//   demo_survey RESOURCES_FOLDER
//
// The replay files go directly into the folder (they land beside the
// program, where a survey looks for a replay file it cannot find), the
// survey and its page layout into its "demosurvey" subfolder. The test of the tools folder
// checks that the files in the repository are what this writes.
#include "DemoSurvey.h"
#include "DemoSurveyWriter.h"
#include "FolderWriter.h"

#include "instruments/configurable/PcreDynWrapper.h"
#include "platform/ui/UiSeams.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

bool WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

int WriteDemo(const std::filesystem::path& folder)
{
    // The devices read their sentence rules as the program does; anything
    // that would ask the operator is a fault of the demo, reported and refused.
    CPcreDynWrapper pcre;
    pcre.Load("pcre.dll");
    int questions = 0;
    SetMessageBoxResponder([&questions](const std::string& text, UINT) {
        std::fprintf(stderr, "message: %s\n", text.c_str());
        ++questions;
        return IDCANCEL;
    });

    std::error_code ec;
    std::filesystem::create_directories(folder / demo::kSurveyFolder, ec);
    const demo::Replay replay = demo::MakeReplay();
    if (!WriteText(folder / demo::kGpsFile, replay.gpsText) || !WriteText(folder / demo::kMagFile, replay.magText)) {
        std::fprintf(stderr, "cannot write the replay files into %s\n", folder.c_str());
        return 1;
    }
    const std::filesystem::path survey = folder / demo::kSurveyFolder / demo::kSurveyFile;
    if (demo::WriteSurvey(survey.string()) != 1 || questions) {
        std::fprintf(stderr, "cannot write %s\n", survey.c_str());
        return 1;
    }
    const std::filesystem::path page = folder / demo::kSurveyFolder / demo::kPageFile;
    if (!demo::WritePage(page.string()) || questions) {
        std::fprintf(stderr, "cannot write %s\n", page.c_str());
        return 1;
    }
    std::printf("%s\n%s\n%s\n%s\n", (folder / demo::kGpsFile).c_str(), (folder / demo::kMagFile).c_str(),
                survey.c_str(), page.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) { return folderwriter::Run(argc, argv, "RESOURCES_FOLDER", WriteDemo); }
