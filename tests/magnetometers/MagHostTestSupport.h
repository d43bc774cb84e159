#pragma once
// A magnetometer host for tests: settings as the test sets them; the tool
// runs for real (the stand-in beside the test) unless a test answers for it.
#include "magnetometers/MagHost.h"
#include "magnetometers/Tx90Config.h"

#include <fstream>
#include <functional>
#include <string>
#include <vector>

struct TestMagHost : CMagHost
{
    int autoClose = 1;
    int doNotConfigure = 0;
    int store = 0;
    std::string program; // replaces the tool's path when set
    std::vector<std::vector<std::string>> runs;
    std::function<int(int* exitCode)> answer; // stands in for the run when set

    TestMagHost() { SetMagHost(this); }
    ~TestMagHost() override { SetMagHost(nullptr); }
    int RunProgramAndWait(const std::string& p, const std::vector<std::string>& args, int wait,
                          int* exitCode) override
    {
        runs.push_back(args);
        if (answer)
            return answer(exitCode);
        return CMagHost::RunProgramAndWait(program.empty() ? p : program, args, wait, exitCode);
    }
    int GetTx90AutoClose() const override { return autoClose; }
    int GetDoNotConfigureT70() const override { return doNotConfigure; }
    int GetStoreT70Configuration() const override { return store; }
    void SetStoreT70Configuration(int on) override { store = on; }
};

// Writes the tool's settings file (lines joined with CR LF), or its script.
inline void WriteTx90File(const std::string& name, const std::vector<std::string>& lines)
{
    std::string path = GetTx90CfgIniPath();
    path = path.substr(0, path.size() - std::string("tx90cfg.ini").size()) + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const std::string& l : lines)
        out << l << "\r\n";
}

inline void RemoveTx90Files()
{
    const std::string ini = GetTx90CfgIniPath();
    const std::string folder = ini.substr(0, ini.size() - std::string("tx90cfg.ini").size());
    for (const char* f : {"tx90cfg.ini", "tx90cfg.script", "tx90cfg.last"})
        std::remove((folder + f).c_str());
}
