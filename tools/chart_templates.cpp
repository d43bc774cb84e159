// Writes the survey wizard's chart layout templates into a folder:
//
//   chart_templates RESOURCES_FOLDER/wizard
//
// The test of the tools folder checks that the files in the repository are
// what this writes.
#include "ChartTemplates.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const std::filesystem::path folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const auto failed = charttemplates::WriteAll(folder);
    for (const std::string& name : failed)
        std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
    for (const std::string& name : charttemplates::FileNames())
        std::printf("%s\n", (folder / name).c_str());
    return failed.empty() ? 0 : 1;
}
