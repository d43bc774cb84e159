// Simulates a serial instrument on a pseudo-terminal for trying devices in the
// running program: map a COM number to the printed path in "PORT MAP".
//
//   instrument_sim KIND [--link PATH] [--mode N]
//
// KIND: trigger (answers each CR-terminated trigger with a 19-byte record of
// two big-endian shorts and the binary parser's word sum), em61mk2 (answers "HX"/"LX" with "OK",
// then each "A" with a 15-byte record), em61freerun (answers with "OV" and
// sends records by itself), em61 (answers each "A" with a record line), em31,
// gr800 and gr820 (send readings by themselves; --mode: the GR-820 channel mode).
#include "SimPty.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void WriteAll(int fd, const std::string& s)
{
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

std::string TriggerRecord(int n)
{
    std::string r(19, '\0');
    const int a = 1000 + n % 500;
    const int b = static_cast<int>(200 * std::sin(n / 10.0));
    r[0] = static_cast<char>(a >> 8);
    r[1] = static_cast<char>(a & 255);
    r[2] = static_cast<char>((b >> 8) & 255);
    r[3] = static_cast<char>(b & 255);
    // The binary parser's word sum: the first byte, then big-endian words from byte 1.
    unsigned sum = static_cast<unsigned char>(r[0]);
    for (int i = 1; i < 16; i += 2)
        sum += (static_cast<unsigned char>(r[i]) << 8) | static_cast<unsigned char>(r[i + 1]);
    r[17] = static_cast<char>((sum >> 8) & 255);
    r[18] = static_cast<char>(sum & 255);
    return r;
}

std::string Em61MK2Record(int n, bool freeRun)
{
    std::string r(15, '\0');
    r[0] = n % 2 ? 'T' : 'D';
    r[1] = 0x55; // gain code 1 on every channel
    for (int k = 0; k < 4; ++k) {
        const int v = 500 + 100 * k + static_cast<int>(50 * std::sin(n / 8.0 + k));
        r[2 + 2 * k] = static_cast<char>((v >> 8) & 255);
        r[3 + 2 * k] = static_cast<char>(v & 255);
    }
    r[10] = static_cast<char>(2900 >> 8);
    r[11] = static_cast<char>(2900 & 255);
    r[12] = 80; // 12.0 V
    r[13] = 0x7F;
    r[14] = freeRun ? 0x7F : 0;
    // 0x0A cannot be found in a free-run stream: keep it out of the values.
    for (char& c : r)
        if (c == '\n')
            c = 0x0B;
    return r;
}

std::string Em61Line(int n)
{
    char text[32];
    std::snprintf(text, sizeof text, "T%c%05d%05d%03d\r", 8, 100 + n % 50, 200 - n % 50, 120);
    return text;
}

std::string Em31Line(int n)
{
    char text[32];
    std::snprintf(text, sizeof text, "T2%05d %04d\n", 100 + n % 20, 40 + n % 10);
    return text;
}

std::string Gr800Line(int n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string body = "00A001";
    for (int c = 0; c < 12; ++c) {
        const unsigned v = static_cast<unsigned>(1000 * (c + 1) + n % 100);
        for (int shift = 20; shift >= 0; shift -= 4)
            body += digits[(v >> shift) & 15];
    }
    int sum = 0;
    for (char ch : body)
        sum += ch < 58 ? ch - 48 : ch - 55;
    return body + digits[sum & 15] + "\r\n";
}

std::string Gr820Record(int n, int mode)
{
    static const int lengths[] = {64, 576, 1088, 1088, 2112};
    std::string r(static_cast<std::size_t>(lengths[mode >= 0 && mode <= 4 ? mode : 0]), '\0');
    r[0] = r[1] = 'U';
    for (int k = 0; k < 8; ++k) {
        const std::uint32_t v = static_cast<std::uint32_t>(100 * (k + 1) + n % 37);
        for (int b = 0; b < 4; ++b)
            r[static_cast<std::size_t>(32 + 4 * k + b)] = static_cast<char>((v >> (8 * b)) & 255);
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < r.size(); i += 2)
        sum += static_cast<unsigned char>(r[i]) | (static_cast<unsigned char>(r[i + 1]) << 8);
    const unsigned word = (0x10000 - (sum & 0xFFFF)) & 0xFFFF;
    r[30] = static_cast<char>(word & 255);
    r[31] = static_cast<char>(word >> 8);
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s trigger|em61mk2|em61freerun|em61|em31|gr800|gr820 [--link PATH] [--mode N]\n",
                     argv[0]);
        return 2;
    }
    const std::string kind = argv[1];
    std::string linkPath;
    int mode = 0;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--link") == 0)
            linkPath = argv[i + 1];
        else if (std::strcmp(argv[i], "--mode") == 0)
            mode = std::atoi(argv[i + 1]);
    }
    const int fd = OpenSimulatorPty(linkPath);
    if (fd < 0)
        return 1;
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });

    const bool streams = kind == "em31" || kind == "gr800" || kind == "gr820" || kind == "em61freerun";
    int n = 0;
    std::string pending;
    auto next = std::chrono::steady_clock::now();
    while (!g_stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
            char buf[512];
            const ssize_t got = ::read(fd, buf, sizeof buf);
            if (got > 0)
                pending.append(buf, static_cast<std::size_t>(got));
        }
        std::string reply;
        if (kind == "trigger") {
            for (std::size_t at; (at = pending.find('\r')) != std::string::npos; pending.erase(0, at + 1))
                reply += TriggerRecord(n++);
        } else if (kind == "em61mk2" || kind == "em61freerun") {
            for (char c : pending) {
                if (c == 'X')
                    reply += kind == "em61mk2" ? "OK" : "OV";
                else if (c == 'A' && kind == "em61mk2")
                    reply += Em61MK2Record(n++, false);
            }
            pending.clear();
        } else if (kind == "em61") {
            for (char c : pending)
                if (c == 'A')
                    reply += Em61Line(n++);
            pending.clear();
        } else {
            pending.clear();
        }
        if (streams && std::chrono::steady_clock::now() >= next) {
            next += std::chrono::milliseconds(200);
            if (kind == "em31")
                reply += Em31Line(n++);
            else if (kind == "gr800")
                reply += Gr800Line(n++);
            else if (kind == "gr820")
                reply += Gr820Record(n++, mode);
            else
                reply += Em61MK2Record(n++, true);
        }
        if (!reply.empty())
            WriteAll(fd, reply);
    }
    if (!linkPath.empty())
        ::unlink(linkPath.c_str());
    ::close(fd);
    return 0;
}
