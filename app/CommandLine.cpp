/*
 * Turns the command line into flags and the flags into one start-up action. JoinCommandLine builds
 * the line from separate arguments; ParseCommandLine and ParseClassLibrarySwitches each walk it on
 * their own with NextWord, and each passes over words it does not know. GetCommandLineAction then
 * picks a single action from the parsed flags. NextWord splits at blanks alone and gives quotes no
 * meaning.
 */
#include "CommandLine.h"

#include <strings.h>

namespace {

// Next blank-separated word from pos; npos start when there is none.
bool NextWord(const std::string& s, size_t& pos, size_t& start, size_t& len)
{
    while (pos < s.size() && s[pos] == ' ')
        ++pos;
    if (pos >= s.size())
        return false;
    start = pos;
    while (pos < s.size() && s[pos] != ' ')
        ++pos;
    len = pos - start;
    return true;
}

} // namespace

CommandLineFlags ParseCommandLine(const std::string& commandLine)
{
    CommandLineFlags f;
    size_t pos = 0, start = 0, len = 0;
    while (NextWord(commandLine, pos, start, len)) {
        const std::string word = commandLine.substr(start, len);
        if (word == "autoclose") {
            f.autoclose = 1;
        } else if (word == "autostart") {
            f.autostart = 1;
        } else if (word == "autolog") {
            f.autolog = 1;
        } else if (word == "help") {
            f.help = true;
        } else if (word == "elevate") {
            f.elevate = true;
        } else if (word == "elevate_delete") {
            f.elevateDelete = true;
        } else if (word == "file") {
            // The path is the whole rest of the line with every double quote dropped, so blanks
            // inside it survive: file "/data/my survey" gives /data/my survey. Words after "file"
            // therefore become part of the path and are not read as options.
            size_t p = pos;
            if (p < commandLine.size())
                ++p; // the blank after "file"
            while (p < commandLine.size() && commandLine[p] == ' ')
                ++p;
            std::string path;
            for (size_t i = p; i < commandLine.size(); ++i)
                if (commandLine[i] != '"')
                    path += commandLine[i];
            f.filePath = path;
            f.openFile = 1;
            // A named file takes the place of continuing the last survey, even when "autostart"
            // came earlier on the line; autoclose and autolog keep their values.
            f.autostart = 0;
            break;
        }
    }
    return f;
}

CommandLineAction GetCommandLineAction(const CommandLineFlags& flags)
{
    // The order of these tests is the precedence: with "help elevate" the result is Elevate,
    // wherever the words stand.
    if (flags.elevate)
        return CommandLineAction::Elevate;
    if (flags.elevateDelete)
        return CommandLineAction::ElevateDelete;
    if (flags.help)
        return CommandLineAction::Help;
    return CommandLineAction::Continue;
}

const char* CommandLineHelpText()
{
    return "Varnok commad line options:\n"
           "        autoclose - don't ask to closing the program\n"
           "        autostart - start last survey automatically\n"
           "        autolog   - start logging automatically (use with autostart)\n";
}

ClassLibrarySwitches ParseClassLibrarySwitches(const std::string& commandLine)
{
    ClassLibrarySwitches s;
    size_t pos = 0, start = 0, len = 0;
    while (NextWord(commandLine, pos, start, len)) {
        // A lone '/' or '-' has no name after it and is skipped like any plain word.
        if (len < 2 || (commandLine[start] != '/' && commandLine[start] != '-'))
            continue;
        const std::string sw = commandLine.substr(start + 1, len - 1);
        if (strcasecmp(sw.c_str(), "Embedding") == 0)
            s.embedding = true;
        else if (strcasecmp(sw.c_str(), "Automation") == 0)
            s.automation = true;
    }
    return s;
}

std::string JoinCommandLine(const std::vector<std::string>& args)
{
    std::string line;
    for (const auto& a : args) {
        if (!line.empty())
            line += ' ';
        // Only a blank brings quotes: the arguments file and /a b give file "/a b", and
        // ParseCommandLine takes the quotes off again.
        if (a.find(' ') != std::string::npos)
            line += '"' + a + '"';
        else
            line += a;
    }
    return line;
}
