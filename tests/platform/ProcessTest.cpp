/*
 * Checks launching, waiting, program name mapping and priority classes against the real system, by
 * starting child processes and reading back what they did. A pid from SpawnProcess goes to
 * WaitForProcess, which fills in the exit code; after a time-out the same pid can be waited for
 * again. The test that lowers priority does so in a forked child, which reports through its exit
 * status, so the test runner keeps its own priority.
 */
#include "platform/Process.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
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
    // With sh -c, the argument after the script becomes $0, here the output path, and the rest
    // become "$@". printf repeats its format per argument, so three arguments give three bars;
    // splitting "a b" at its blank would give a fourth.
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
    // The child sleeps 5 s and the wait lasts 30 ms, so this must time out. The child is then
    // still running and unreaped, which is why it is killed and waited for again.
    EXPECT_FALSE(WaitForProcess(pid, 30, &code));
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(WaitForProcess(pid, 10000, &code));
    // Death by a signal is reported the way a shell does it: 128 + 9 = 137 for SIGKILL.
    EXPECT_EQ(code, 128 + SIGKILL);

    // A program that cannot be started shows in the spawn's own result, not as an exit code
    // collected later.
    EXPECT_EQ(SpawnProcess("/nonexistent/program", {}), -1);
}

TEST(Process, VendorToolsMapToTheirStandInsBesideTheProgram)
{
    // The folder is dropped with either kind of slash, the ending .exe goes in any case, and what
    // is left is put in lower case: "/opt/tools/Other.Exe" gives "other".
    const struct
    {
        const char* windowsName;
        const char* standIn;
    } cases[] = {
        {"TX90cfg.exe", "tx90cfg"},
        {"C:\\Program Files\\Tools\\TX90CFG.EXE", "tx90cfg"},
        {"/opt/tools/Other.Exe", "other"},
        {"setup", "setup"},
        {".exe", ".exe"}, // nothing before the ending: kept whole
    };
    for (const auto& c : cases)
        EXPECT_EQ(MapProgramName(c.windowsName), JoinPath(GetProgramFolder(), c.standIn)) << c.windowsName;
}

TEST(Process, PriorityClasses)
{
    // The round trip holds for all five classes only if their nice values differ; two classes
    // sharing one value would come back as the same class.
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

TEST(Process, PriorityClassReachesThreadsAlreadyRunning)
{
    // In a child process: lowering priority cannot be undone without rights.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto niceOf = [](pid_t tid) { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid)); };
        // Started at whatever nice value the caller runs at: every step only
        // lowers priority, which needs no rights. Without rights a class above
        // the start cannot be had, so the class is the lowest one not above it.
        const int start = niceOf(::getpid());
        const DWORD cls = start <= 5 ? BELOW_NORMAL_PRIORITY_CLASS : IDLE_PRIORITY_CLASS;
        const int target = NiceForPriorityClass(cls);
        // Nice values end at 19, so the distance shrinks when the target is close to it: a target
        // of 18 leaves 1, a target of 10 the full 3.
        const int distance = std::min(3, 19 - target);
        std::atomic<pid_t> workerTid{0}, lowTid{0};
        std::atomic<bool> stop{false};
        std::thread worker([&] {
            workerTid = static_cast<pid_t>(::syscall(SYS_gettid));
            while (!stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        std::thread low([&] {
            // below the process by the distance it is to keep
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), start + distance);
            // Published only after the nice value is set, so once the main thread sees this id the
            // thread is already at its distance.
            lowTid = static_cast<pid_t>(::syscall(SYS_gettid));
            while (!stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        while (!workerTid || !lowTid)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool set = SetPriorityClass(cls);
        // The first check that fails decides the code. Both workers must still be alive here,
        // since their nice values are looked up by thread id; that is why stop is set afterwards.
        const int code = !set                                  ? 1
                         : niceOf(::getpid()) != target        ? 2
                         : niceOf(workerTid) != target         ? 3
                         : niceOf(lowTid) != target + distance ? 4
                                                               : 0;
        stop = true;
        worker.join();
        low.join();
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child ended by a signal has no exit status to read, so this is checked before the code is.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 refused, 2 main thread, 3 running thread, 4 relative thread";
}

} // namespace
