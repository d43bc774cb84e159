#pragma once
// Runs a GeographicLib command-line tool as an independent reference when it is
// installed: input lines go through a temporary file, output lines come back.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

inline bool ToolOnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (dir.empty())
            continue;
        const std::string full = dir + "/" + name;
        if (::access(full.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// args is a fixed argument text of the test (numbers and options only).
inline std::vector<std::vector<double>> RunTool(const std::string& tool, const std::string& args,
                                                const std::vector<std::string>& lines)
{
    const auto in = std::filesystem::temp_directory_path() /
                    ("varnok-oracle-" + std::to_string(::getpid()) + ".txt");
    {
        std::ofstream f(in);
        for (const auto& l : lines)
            f << l << '\n';
    }
    std::vector<std::vector<double>> rows;
    const std::string cmd = tool + " " + args + " --input-file " + in.string();
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[1024];
        while (std::fgets(buf, sizeof buf, p)) {
            std::istringstream ls(buf);
            ls.imbue(std::locale::classic());
            std::vector<double> row;
            double v;
            while (ls >> v)
                row.push_back(v);
            rows.push_back(row);
        }
        ::pclose(p);
    }
    std::filesystem::remove(in);
    return rows;
}
