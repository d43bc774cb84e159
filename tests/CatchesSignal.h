#pragma once
// Whether a process handles a signal itself yet, read from /proc: a signal
// sent to a starting program before that ends it the default way and proves
// nothing.
#include <fstream>
#include <string>

inline bool CatchesSignal(long long pid, int number)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (number - 1) & 1) != 0;
    return false;
}
