// A T64 magnetometer on a pseudo-terminal, for trying the program without the
// instrument: map a COM number to the printed path in "PORT MAP".
//
//   t64sim [--script normal|silent|dataonly|wrongecho|duplex] [--sensors N]
//          [--depth POSITION] [--scale X] [--link PATH]
//
// --scale multiplies the cycle time (0.1: ten lines a second at C10).
#include "SimPty.h"
#include "T64Sim.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <termios.h>

namespace {

std::atomic<bool> g_stop{false};

} // namespace

int main(int argc, char** argv)
{
    CT64Sim::Script script = CT64Sim::Normal;
    int sensors = 1, depth = 0;
    double scale = 1.0;
    std::string linkPath;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--script")
            script = value == "silent"      ? CT64Sim::Silent
                     : value == "dataonly"  ? CT64Sim::DataOnly
                     : value == "wrongecho" ? CT64Sim::WrongEcho
                     : value == "duplex"    ? CT64Sim::Duplex
                                            : CT64Sim::Normal;
        else if (key == "--sensors")
            sensors = std::atoi(value.c_str());
        else if (key == "--depth")
            depth = std::atoi(value.c_str());
        else if (key == "--scale")
            scale = std::atof(value.c_str());
        else if (key == "--link")
            linkPath = value;
        else {
            std::fprintf(stderr, "usage: %s [--script normal|silent|dataonly|wrongecho|duplex] [--sensors N] "
                                 "[--depth POSITION] [--scale X] [--link PATH]\n",
                         argv[0]);
            return 2;
        }
    }
    const int fd = OpenSimulatorPty(linkPath);
    if (fd < 0)
        return 1;
    std::signal(SIGINT, [](int) { g_stop = true; });
    std::signal(SIGTERM, [](int) { g_stop = true; });

    CT64Sim sim(fd, script, sensors, depth, scale > 0 ? scale : 1.0);
    sim.Run(g_stop);
    if (!linkPath.empty())
        ::unlink(linkPath.c_str());
    ::close(fd);
    return 0;
}
