#pragma once
// The simulators' end of a raw pseudo-terminal. Prints the terminal's name on
// stdout (the caller opens it as a COM port) and, with a link path, points that
// link at it too. Returns the master descriptor, or -1.
#include <cstdio>
#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <termios.h>
#include <unistd.h>

inline int OpenSimulatorPty(const std::string& linkPath = {})
{
    const int fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
        std::perror("pty");
        return -1;
    }
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    const std::string slave = ptsname(fd);
    if (!linkPath.empty()) {
        ::unlink(linkPath.c_str());
        if (::symlink(slave.c_str(), linkPath.c_str()) != 0)
            std::perror("symlink");
    }
    std::printf("%s\n", slave.c_str());
    std::fflush(stdout);
    return fd;
}
