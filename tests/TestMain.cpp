// One main for every test executable: a QApplication exists (offscreen) so that
// queued calls, widgets and images work, and each run gets its own settings folder.
#include "app/update/VersionCheck.h"
#include "platform/Threads.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A private settings folder: tests never touch the user's own varnok.ini.
    std::string xdg = std::filesystem::temp_directory_path() / ("varnok-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(xdg);
    setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    QApplication app(argc, argv);
    SetNumericLocaleC();
    // no update check leaves the machine unless a test points it at loopback
    SetInternetConnectedProbe([] { return false; });
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(xdg, ec);
    return rc;
}
