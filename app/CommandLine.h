#pragma once
// The program's command line: blank-separated words, compared exactly.
#include "platform/WinTypes.h"

#include <string>
#include <vector>

struct CommandLineFlags
{
    BOOL autostart = 0;  // "autostart": continue the last survey
    BOOL autoclose = 0;  // "autoclose": closing asks no questions
    BOOL autolog = 0;    // "autolog": start logging after autostart
    BOOL openFile = 0;   // "file <path>"
    std::string filePath;
    bool help = false;          // "help"
    bool elevate = false;       // "elevate"
    bool elevateDelete = false; // "elevate_delete"
};

// What start-up does after parsing; the elevated words win over "help".
enum class CommandLineAction { Continue, Elevate, ElevateDelete, Help };

CommandLineFlags ParseCommandLine(const std::string& commandLine);
CommandLineAction GetCommandLineAction(const CommandLineFlags& flags);

// The help text shown for "help".
const char* CommandLineHelpText();

// The class library's own switches ("/Embedding", "/Automation", also with '-',
// without regard to case), read apart from the words above.
struct ClassLibrarySwitches
{
    bool embedding = false;
    bool automation = false;
};
ClassLibrarySwitches ParseClassLibrarySwitches(const std::string& commandLine);

// The command line as Windows hands it over: the arguments after the program
// name joined by blanks, each argument that holds a blank in double quotes.
std::string JoinCommandLine(const std::vector<std::string>& args);
