// Writes the sample page layouts into a folder:
//
//   sample_pages RESOURCES_FOLDER
//
// They land beside the program, where the survey wizard's printer page lists
// them. The test of the tools folder checks that the files in the repository
// are what this writes.
#include "FolderWriter.h"
#include "SamplePages.h"

int main(int argc, char** argv)
{
    return folderwriter::Run(argc, argv, "FOLDER", [](const std::filesystem::path& folder) {
        return folderwriter::Report(folder, samplepages::WriteAll(folder), samplepages::FileNames());
    });
}
