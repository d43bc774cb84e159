#include "platform/Process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <csignal>
#include <unistd.h>

namespace {

TEST(Process, ArgumentsArriveWholeWithoutAShell)
{
    const auto out = std::filesystem::temp_directory_path() / ("varnok-spawn-" + std::to_string(::getpid()));
    // blanks, quotes and shell characters stay inside their argument
    const pid_t pid = SpawnProcess("/bin/sh", {"-c", "printf '%s|' \"$@\" > \"$0\"", out.string(), "a b", "\"q\"", "$(x);y"});
    ASSERT_GT(pid, 0);
    int code = -1;
    ASSERT_TRUE(WaitForProcess(pid, 10000, &code));
    EXPECT_EQ(code, 0);
    std::ifstream in(out);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "a b|\"q\"|$(x);y|");
    std::filesystem::remove(out);
}

TEST(Process, ExitCodeTimeOutAndMissingProgram)
{
    pid_t pid = SpawnProcess("sh", {"-c", "exit 3"});
    int code = -1;
    ASSERT_TRUE(WaitForProcess(pid, 10000, &code));
    EXPECT_EQ(code, 3);

    pid = SpawnProcess("sleep", {"5"});
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(WaitForProcess(pid, 30, &code));
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(WaitForProcess(pid, 10000, &code));
    EXPECT_EQ(code, 128 + SIGKILL);

    EXPECT_EQ(SpawnProcess("/nonexistent/program", {}), -1);
}

TEST(Process, PriorityClasses)
{
    EXPECT_EQ(PriorityClassForNice(NiceForPriorityClass(HIGH_PRIORITY_CLASS)), HIGH_PRIORITY_CLASS);
    EXPECT_EQ(PriorityClassForNice(NiceForPriorityClass(NORMAL_PRIORITY_CLASS)), NORMAL_PRIORITY_CLASS);
    EXPECT_EQ(PriorityClassForNice(NiceForPriorityClass(IDLE_PRIORITY_CLASS)), IDLE_PRIORITY_CLASS);
    EXPECT_EQ(PriorityClassForNice(NiceForPriorityClass(BELOW_NORMAL_PRIORITY_CLASS)), BELOW_NORMAL_PRIORITY_CLASS);
    EXPECT_EQ(PriorityClassForNice(NiceForPriorityClass(ABOVE_NORMAL_PRIORITY_CLASS)), ABOVE_NORMAL_PRIORITY_CLASS);
    // keeping the current class always succeeds
    const DWORD now = GetPriorityClass();
    if (now == NORMAL_PRIORITY_CLASS) {
        EXPECT_TRUE(SetPriorityClass(NORMAL_PRIORITY_CLASS));
    }
}

} // namespace
