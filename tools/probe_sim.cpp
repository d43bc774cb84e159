// Instruments the survey wizard's serial probe finds, on a pseudo-terminal:
// map a COM number to the printed path in "PORT MAP" and press Autoset.
//
//   probe_sim KIND [--lon DDDMM.MMM,E|W]
//
// KIND: gps (GPGGA), gn (GNGGA), rmc (GPRMC only, found by a GPS.regexp
// pattern), t7x ("$ field" lines of a T7x on its counter module), t64
// ("= field" lines of the proton magnetometer), helvo (CR-ended "@" lines).
#include "SimPty.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;

std::string WithChecksum(const std::string& body)
{
    unsigned char sum = 0;
    for (char c : body)
        sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", sum);
    return "$" + body + tail;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: probe_sim gps|gn|rmc|t7x|t64|helvo [--lon DDDMM.MMM,E]\n");
        return 2;
    }
    const std::string kind = argv[1];
    std::string lon = "01131.000,E";
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--lon") == 0)
            lon = argv[++i];
    const int master = OpenSimulatorPty();
    if (master < 0)
        return 1;
    // Lines nobody reads are dropped, never blocking the simulator.
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    for (int n = 0; !g_stop; ++n) {
        std::string line;
        const double field = 52345.0 + (n % 50) * 0.01;
        char value[32];
        std::snprintf(value, sizeof value, "%.3f", field);
        if (kind == "gps" || kind == "gn")
            line = WithChecksum((kind == "gps" ? "GPGGA" : "GNGGA") + std::string(",123519,4807.038,N,") + lon +
                                ",1,08,0.9,545.4,M,46.9,M,,") + "\r\n";
        else if (kind == "rmc")
            line = WithChecksum("GPRMC,123519,A,4807.038,N," + lon + ",022.4,084.4,230394,003.1,W") + "\r\n";
        else if (kind == "t7x")
            line = std::string("$ ") + value + " 0.98\r\n";
        else if (kind == "t64")
            line = std::string("= ") + value + "\r\n";
        else if (kind == "helvo")
            line = std::string("@ 1 ") + value + "\r";
        else {
            std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
            return 2;
        }
        if (::write(master, line.data(), line.size()) < 0) {
            // No reader yet: keep going.
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ::close(master);
    return 0;
}
