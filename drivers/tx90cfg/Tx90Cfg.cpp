// The counter module's configuration tool, as far as the program sees it:
// started with the settings of a T7x system (or with nothing, from the
// settings dialog), it leaves "tx90cfg.ini" in the program's settings folder
// and ends with an exit code.
//
// What it does comes from "tx90cfg.script" in that folder, when present:
//   exit=N           exit code (default 0)
//   cancelled=1      the user cancelled ("Was cancelled=1")
//   [tx90cfg.ini]    every following line is written to the settings file as is
// Without a script (or without an [tx90cfg.ini] part) it writes back the
// settings of its command line, one sensor with two channels when it has
// none. Its command line goes to standard output and to "tx90cfg.last". A
// settings file that cannot be written whole ends it with exit code 1.
#include "platform/File.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

std::string SettingsFolder()
{
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        base = x;
    else if (const char* h = std::getenv("HOME"); h && *h)
        base = std::string(h) + "/.config";
    else
        return {};
    base += "/Tervanik";
    ::mkdir(base.c_str(), 0755);
    base += "/varnok";
    ::mkdir(base.c_str(), 0755);
    return base;
}

std::string Value(const std::vector<std::string>& args, const std::string& key, const std::string& fallback)
{
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == key)
            return args[i + 1];
    return fallback;
}

// The settings file that hands the command line's settings back.
std::string EchoSettings(const std::vector<std::string>& args, int cancelled)
{
    std::map<int, std::string> counters;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.rfind("Counter", 0) != 0 || a.size() != 8)
            continue;
        std::string channels;
        for (std::size_t j = i + 1; j < args.size() && args[j].find_first_not_of("0123456789") == std::string::npos &&
                                    !args[j].empty();
             ++j)
            channels += (channels.empty() ? "" : " ") + args[j];
        if (!channels.empty())
            counters[a[7] - '0'] = channels;
    }
    if (args.empty())
        counters[0] = "1 2";
    std::string host, port;
    for (std::size_t i = 0; i + 3 < args.size(); ++i)
        if (args[i] == "TCP") {
            host = args[i + 2];
            port = args[i + 3];
            break;
        }
    std::ostringstream o;
    o << "[TX90]\r\n";
    o << "Port=" << Value(args, "Port", "0") << "\r\n";
    o << "New Baud Rate=" << Value(args, "NewBaudRate", "5") << "\r\n";
    o << "Format=" << Value(args, "Format", "0") << "\r\n";
    o << "Cycle Time=" << Value(args, "CycleTime", "10") << "\r\n";
    o << "TCP=" << Value(args, "TCP", "0") << "\r\n";
    o << "Host name=" << host << "\r\n";
    o << "TCP/IP port=" << port << "\r\n";
    o << "Total counter=" << (counters.empty() ? 1 : counters.rbegin()->first + 1) << "\r\n";
    o << "Was cancelled=" << cancelled << "\r\n";
    for (const auto& [row, channels] : counters)
        o << "Counter" << row << "=" << channels << "\r\n";
    return o.str();
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string line = "TX90cfg.exe";
    for (const std::string& a : args)
        line += " " + a;
    const std::string folder = SettingsFolder();
    if (folder.empty())
        return 1;
    std::ofstream(folder + "/tx90cfg.last", std::ios::binary) << line << "\n";

    int exitCode = 0;
    int cancelled = 0;
    bool haveIni = false;
    std::string ini;
    std::ifstream script(folder + "/tx90cfg.script", std::ios::binary);
    for (std::string s; std::getline(script, s);) {
        if (!s.empty() && s.back() == '\r')
            s.pop_back();
        if (haveIni) {
            ini += s + "\r\n";
        } else if (s == "[tx90cfg.ini]") {
            haveIni = true;
        } else if (s.rfind("exit=", 0) == 0) {
            exitCode = std::atoi(s.c_str() + 5);
        } else if (s.rfind("cancelled=", 0) == 0) {
            cancelled = std::atoi(s.c_str() + 10);
        }
    }
    if (!haveIni)
        ini = EchoSettings(args, cancelled);
    // A settings file it could not write whole is a failed run: the earlier
    // file stays, and the program must not take it for this run's answer.
    if (!ReplaceFileWith(folder + "/tx90cfg.ini", ini)) {
        std::cerr << "tx90cfg: cannot write " << folder << "/tx90cfg.ini\n";
        return 1;
    }
    return exitCode;
}
