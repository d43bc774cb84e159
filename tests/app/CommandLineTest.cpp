/*
 * Checks how one command-line string becomes start-up flags, a file path and an action. Each line
 * of a table goes through ParseCommandLine, and the resulting flags go on to GetCommandLineAction,
 * so a row tests both steps. Further cases pin the help text, the class library's own switches,
 * and the joining of separate arguments into a line that parses back to the same path. The cases
 * share no state.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

namespace {

struct Case
{
    const char* line;
    int autostart, autoclose, autolog, openFile;
    const char* path;
    CommandLineAction action;
};

TEST(CommandLine, WordsAsTheTableSays)
{
    using A = CommandLineAction;
    // An elevation word outranks help whether it comes before or after it. The word file takes the
    // whole rest of the line as its path, so a later help is path text and the action stays
    // Continue.
    const Case cases[] = {
        {"", 0, 0, 0, 0, "", A::Continue},
        {"autostart autolog", 1, 0, 1, 0, "", A::Continue},
        {"autolog", 0, 0, 1, 0, "", A::Continue}, // alone it only sets the flag; start-up needs autostart too
        {"  autoclose   autostart ", 1, 1, 0, 0, "", A::Continue},
        {"AutoStart Help", 0, 0, 0, 0, "", A::Continue}, // exact, case-sensitive
        {"file /data/my survey.Survey", 0, 0, 0, 1, "/data/my survey.Survey", A::Continue},
        {"file \"/data/my survey.Survey\"", 0, 0, 0, 1, "/data/my survey.Survey", A::Continue},
        {"file    \"/a b/c.Survey\"", 0, 0, 0, 1, "/a b/c.Survey", A::Continue},
        {"autostart file /s.Survey", 0, 0, 0, 1, "/s.Survey", A::Continue},        // cancelled before
        {"file /s.Survey autostart", 0, 0, 0, 1, "/s.Survey autostart", A::Continue}, // part of the path after
        {"file /s.Survey help", 0, 0, 0, 1, "/s.Survey help", A::Continue},
        {"help", 0, 0, 0, 0, "", A::Help},
        {"help elevate", 0, 0, 0, 0, "", A::Elevate},
        {"elevate_delete help", 0, 0, 0, 0, "", A::ElevateDelete},
        {"unknown autoclose", 0, 1, 0, 0, "", A::Continue},
        {"/Automation", 0, 0, 0, 0, "", A::Continue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const CommandLineFlags f = ParseCommandLine(c.line);
        EXPECT_EQ(f.autostart, c.autostart);
        EXPECT_EQ(f.autoclose, c.autoclose);
        EXPECT_EQ(f.autolog, c.autolog);
        EXPECT_EQ(f.openFile, c.openFile);
        EXPECT_EQ(f.filePath, c.path);
        EXPECT_EQ(GetCommandLineAction(f), c.action);
    }
}

TEST(CommandLine, HelpTextIsTheThreeDocumentedOptions)
{
    EXPECT_STREQ(CommandLineHelpText(),
                 "Varnok commad line options:\n"
                 "        autoclose - don't ask to closing the program\n"
                 "        autostart - start last survey automatically\n"
                 "        autolog   - start logging automatically (use with autostart)\n");
}

TEST(CommandLine, ClassLibrarySwitches)
{
    // A switch needs its leading slash or dash and must match as a whole word.
    EXPECT_TRUE(ParseClassLibrarySwitches("/Automation").automation);
    EXPECT_TRUE(ParseClassLibrarySwitches("autostart -embedding").embedding);
    EXPECT_FALSE(ParseClassLibrarySwitches("Automation").automation);
    EXPECT_FALSE(ParseClassLibrarySwitches("/Automationx").automation);
}

TEST(CommandLine, ArgumentsJoinAsWindowsPassesThem)
{
    // Only the argument with a space gets quotes, and parsing takes them off again. The file word
    // also cancels the autostart before it, hence the 0 below.
    const std::string line = JoinCommandLine({"autostart", "file", "/my data/s.Survey"});
    EXPECT_EQ(line, "autostart file \"/my data/s.Survey\"");
    const CommandLineFlags f = ParseCommandLine(line);
    EXPECT_EQ(f.filePath, "/my data/s.Survey");
    EXPECT_EQ(f.autostart, 0);
}

} // namespace
