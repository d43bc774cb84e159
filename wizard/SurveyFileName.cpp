#include "SurveyFileName.h"

#include "platform/ui/UiSeams.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

int ValidateSurveyFileName(std::string& path)
{
    if (path.empty()) {
        AfxMessageBox("Survey file name is empty. Please choose valid file  name", MB_OK | MB_ICONSTOP);
        return 0;
    }
    // Stored names may come from either platform: a dot in a folder is no extension.
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    if (path.find('.', name) == std::string::npos)
        path += ".Survey";
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
        AfxMessageBox("Survey file exists. Please choose different name", MB_OK | MB_ICONSTOP);
        return 0;
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        AfxMessageBox("Can not create file specified. Please check name and path", MB_OK | MB_ICONSTOP);
        return 0;
    }
    std::fclose(f);
    if (std::remove(path.c_str()) != 0) {
        // A test file left behind would make the survey look as if it existed.
        AfxMessageBox("Can not delete the test file " + path + ": " + std::strerror(errno), MB_OK | MB_ICONSTOP);
        return 0;
    }
    return 1;
}
