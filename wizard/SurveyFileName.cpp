#include "SurveyFileName.h"

#include "platform/ui/UiSeams.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // A link is a name that stands, also one to nothing: the test file would
    // be made wherever it points, and removing it would take the link away.
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
        AfxMessageBox("Survey file exists. Please choose different name", MB_OK | MB_ICONSTOP);
        return 0;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        AfxMessageBox("Can not create file specified. Please check name and path", MB_OK | MB_ICONSTOP);
        return 0;
    }
    ::close(fd);
    if (std::remove(path.c_str()) != 0) {
        // A test file left behind would make the survey look as if it existed.
        AfxMessageBox("Can not delete the test file " + path + ": " + std::strerror(errno), MB_OK | MB_ICONSTOP);
        return 0;
    }
    return 1;
}
