// Writes the survey wizard's chart layout templates into a folder:
//
//   chart_templates RESOURCES_FOLDER/wizard
//
// The test of the tools folder checks that the files in the repository are
// what this writes.
#include "ChartTemplates.h"
#include "FolderWriter.h"

int main(int argc, char** argv)
{
    return folderwriter::Run(argc, argv, "FOLDER", [](const std::filesystem::path& folder) {
        return folderwriter::Report(folder, charttemplates::WriteAll(folder), charttemplates::FileNames());
    });
}
