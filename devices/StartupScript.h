#pragma once
// The ".startup" file: a device's start-up and shut-down commands with their
// termination and send intervals, as the script editor saves and loads them.
#include <string>
#include <vector>

struct StartupScript
{
    std::string termination = "CRLF";
    std::string customTermination;
    int hexCommands = 0;
    int commandIntervalMs = 10;
    int charIntervalMs = 0;
    std::vector<std::string> startupCommands;
    std::vector<std::string> shutdownCommands;
};

// 1 when written; 0 when the file cannot be made.
int SaveStartupScript(const std::string& path, const StartupScript& script);
// 1 when the whole file was read; 0 when it cannot be opened; -1 when it is
// malformed (a count line without a number or fewer commands than counted):
// what was read is kept, nothing past the file's end is made up. A value line
// that does not begin with a number leaves its value unchanged.
int LoadStartupScript(const std::string& path, StartupScript& script);
