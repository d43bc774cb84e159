#pragma once
// The start the resource writers share: one folder argument, a GUI
// application that needs no display unless one is asked for (the windows keep
// fonts), and the folder made.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace folderwriter {

// Runs write(folder) and returns its exit code; 2 after the usage when the
// folder is not the one argument.
template <class Write>
int Run(int argc, char** argv, const char* usage, Write write)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s %s\n", argv[0], usage);
        return 2;
    }
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const std::filesystem::path folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return write(folder);
}

// Names what failed on stderr and every file on stdout; 1 when any failed.
inline int Report(const std::filesystem::path& folder, const std::vector<std::string>& failed,
                  const std::vector<std::string>& names)
{
    for (const std::string& name : failed)
        std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
    for (const std::string& name : names)
        std::printf("%s\n", (folder / name).c_str());
    return failed.empty() ? 0 : 1;
}

} // namespace folderwriter
