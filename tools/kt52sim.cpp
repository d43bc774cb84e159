// A T52 airborne magnetometer on a pseudo-terminal, for trying the program
// without the instrument. Prints the terminal's path, then sends a record
// every cycle ("$MAGP" for the first record of each second, the pulse mark),
// with fiducial and checksum when asked. Ten 'Q's and LF CR switch it to its
// configuration pages (HTTP over the line); "ASCII" CR NUL leaves them, "SYY"
// saves, "RY" runs again.
//
//   kt52sim [--fid] [--cycle MS] [--path-file FILE]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Builds the record's tail: an XOR over the characters, written as an asterisk and two uppercase
// hex digits.
std::string Checksummed(const std::string& body)
{
    unsigned char x = 0;
    // Starts at 1 because the leading '$' is not part of the sum: "$AB" gives 41 xor 42 = 03 in
    // hex, so "$AB*03".
    for (std::size_t i = 1; i < body.size(); ++i)
        x ^= static_cast<unsigned char>(body[i]);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", x);
    return body + tail;
}

// Picks the page by prefix, first match wins. An unmatched or empty path gets the menu. The values
// in the form are constants, so neither --cycle nor a POST alters them.
std::string Page(const std::string& path)
{
    if (path.rfind("/JVQ", 0) == 0)
        return "<HTML><BODY><H3>Parameters changed</H3><A HREF=\"MAS000.HTM\">Back</A></BODY></HTML>";
    if (path.rfind("/MAS001", 0) == 0)
        return "<HTML><BODY><FORM ACTION=\"JVQ001\" METHOD=POST><TABLE>\n"
               "<TR><TD ALIGN=\"RIGHT\">Main RS-232 Baud Rate<TD><INPUT TYPE=TEXT NAME=\"XbAUd1\" VALUE=\"9600\">\n"
               "<TR><TD ALIGN=\"RIGHT\">Cycle time in seconds<TD><INPUT TYPE=TEXT NAME=\"XcYc01\" VALUE=\"0.1\">\n"
               "<TR><TD ALIGN=\"RIGHT\">Fid. number display position (0=none,1=first,2=second..etc)<TD><INPUT "
               "TYPE=TEXT NAME=\"XfPos1\" VALUE=\"3\">\n"
               "<TR><TD ALIGN=\"RIGHT\">Fid. number display format<TD><INPUT TYPE=TEXT NAME=\"XfFmt1\" "
               "VALUE=\"###\">\n"
               "<TR><TD ALIGN=\"RIGHT\">Include a CheckSum in the data<TD><SELECT  NAME=\"XcSum1\"><OPTION>Yes"
               "<OPTION>No</SELECT>\n"
               "<TR><TD ALIGN=\"RIGHT\">Character to put before the checksum for ASCII data<TD><INPUT TYPE=TEXT "
               "NAME=\"XsEp01\" VALUE=\"*\">\n"
               "</TABLE><INPUT TYPE=SUBMIT></FORM>\n"
               "<A HREF=\"MAS000.HTM\">Main menu</A></BODY></HTML>";
    return "<HTML><BODY><H3>K-T52 configuration</H3>\n"
           "<A HREF=\"MAS001.HTM\">Output settings</A><BR>\n"
           "<A HREF=\"JVQ000\">Status</A></BODY></HTML>";
}

} // namespace

int main(int argc, char** argv)
{
    bool fid = false;
    int cycleMs = 100;
    const char* pathFile = nullptr;
    // Options with a value step i past it; unknown words are ignored. A cycle of 0 or of
    // non-numeric text becomes 1 ms.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--fid"))
            fid = true;
        else if (!std::strcmp(argv[i], "--cycle") && i + 1 < argc)
            cycleMs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--path-file") && i + 1 < argc)
            pathFile = argv[++i];
    }
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave side can be opened only after both grantpt and unlockpt, so the path is not
    // published before they succeed.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return 1;
    const std::string slave = ptsname(master);
    std::printf("%s\n", slave.c_str());
    // Into a pipe, stdout is buffered and the loop below never returns, so without the flush a
    // waiting script would not see the path.
    std::fflush(stdout);
    if (pathFile) {
        if (FILE* f = std::fopen(pathFile, "w")) {
            std::fprintf(f, "%s\n", slave.c_str());
            std::fclose(f);
        }
    }
    // Kept open so the terminal survives while no program has it open.
    const int keep = open(slave.c_str(), O_RDWR | O_NOCTTY);
    (void)keep;

    // Running goes to Configuring on the Q sequence, Configuring to Stopped on "ASCII" CR NUL,
    // Stopped to Running on "RY". The Q sequence also works from Stopped.
    enum { Running, Configuring, Stopped } mode = Running;
    std::string input;
    long long fiducial = 0;
    // No real second is -1, so the very first record carries the pulse mark.
    long long lastSecond = -1;
    auto next = std::chrono::system_clock::now();
    // write may take only part of the data, so it repeats from where it stopped; on an error the
    // rest is dropped.
    auto send = [&](const std::string& s) {
        std::size_t done = 0;
        while (done < s.size()) {
            const ssize_t n = write(master, s.data() + done, s.size() - done);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    };
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // The wait bounds how late a record can leave, so it is short while records are due.
        const int waitMs = mode == Running ? 5 : 50;
        if (poll(&p, 1, waitMs) > 0 && (p.revents & POLLIN)) {
            char buf[4096];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0)
                input.append(buf, static_cast<std::size_t>(n));
        }
        // Input accumulates across reads, so a sequence that arrives in pieces is still found.
        if (mode != Configuring && input.find("QQQQQQQQQQ\n\r") != std::string::npos) {
            mode = Configuring;
            input.clear();
        }
        if (mode == Configuring) {
            const auto end = input.find("\r\n\r\n");
            const bool post = input.rfind("POST ", 0) == 0;
            std::size_t body = 0;
            if (post && end != std::string::npos) {
                const auto at = input.find("Content-Length:");
                // A match beyond the blank line belongs to the body and is ignored. 15 is the
                // length of "Content-Length:"; atoi skips the space after it.
                if (at != std::string::npos && at < end)
                    body = static_cast<std::size_t>(std::atoi(input.c_str() + at + 15));
            }
            // Answers only a complete request: with the blank line at 60 and a length of 20, it
            // waits for 84 bytes.
            if (end != std::string::npos && (input.rfind("GET ", 0) == 0 || post) && input.size() >= end + 4 + body) {
                const std::size_t from = post ? 5 : 4;
                const auto sp = input.find(' ', from);
                const std::string path = input.substr(from, sp == std::string::npos ? 0 : sp - from);
                // Removes just this request; bytes of a following one stay for the next pass.
                input.erase(0, end + 4 + body);
                const std::string body = Page(path);
                send("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n" + body);
            } else if (input.find(std::string("ASCII\r\0", 7)) != std::string::npos) {
                // The explicit length 7 keeps the NUL in the search string, which a plain literal
                // would lose.
                mode = Stopped;
                input.clear();
            }
        }
        if (mode == Stopped) {
            if (input.find("SYY") != std::string::npos) {
                send("The operation complete successfully.\r\n");
                // Erases only through "SYY", so an "RY" received right behind it is still seen
                // below.
                input.erase(0, input.find("SYY") + 3);
            }
            if (input.find("RY") != std::string::npos) {
                mode = Running;
                input.clear();
            }
        }
        // Nothing consumes input while running. The 64 bytes kept can hold the start of a Q
        // sequence, 12 bytes long, split between reads.
        if (mode == Running && input.size() > 4096)
            input.erase(0, input.size() - 64);
        const auto now = std::chrono::system_clock::now();
        if (mode != Running || now < next)
            continue;
        next += std::chrono::milliseconds(cycleMs);
        // Counting from the due time keeps the average rate; after a long pause the missed records
        // are skipped, not sent in a burst. With a 100 ms cycle due at 1000, now 1003 gives 1100,
        // but now 5000 gives 5100.
        if (next < now)
            next = now + std::chrono::milliseconds(cycleMs);
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
        // Seconds are those of the wall clock. With a cycle of 2000 ms every record is a pulse.
        const bool pulse = ms / 1000 != lastSecond;
        lastSecond = ms / 1000;
        // One sine swing a minute: 52025 at 15 s, 51975 at 45 s.
        const double field = 52000.0 + 25.0 * std::sin(static_cast<double>(ms % 60000) / 60000.0 * 6.2831853);
        char text[128];
        std::snprintf(text, sizeof text, "$MAG%s %.3f,%.2f", pulse ? "P" : "", field, 0.95);
        std::string record = text;
        if (fid) {
            char f[32];
            std::snprintf(f, sizeof f, ",%03lld", fiducial);
            // Runs from 000 to 999 and wraps, keeping the field three digits wide.
            fiducial = (fiducial + 1) % 1000;
            // The fiducial goes in before the sum, so the checksum covers it; the CR LF added
            // later stays outside.
            record = Checksummed(record + f);
        }
        send(record + "\r\n");
    }
}
