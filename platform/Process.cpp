/*
 * Starts other programs, waits for them, and translates between Windows priority classes and Linux
 * nice values. The path that MapProgramName builds can go to SpawnProcess, and the pid returned
 * there to WaitForProcess, which also reaps the child. The two mapping functions agree on each
 * class, so the nice value chosen for a class maps back to that class.
 */
#include "Process.h"

#include "Paths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

int NiceForPriorityClass(DWORD priorityClass)
{
    switch (priorityClass) {
    case IDLE_PRIORITY_CLASS: return 19;
    case BELOW_NORMAL_PRIORITY_CLASS: return 5;
    case ABOVE_NORMAL_PRIORITY_CLASS: return -5;
    case HIGH_PRIORITY_CLASS: return -10;
    case REALTIME_PRIORITY_CLASS: return -20;
    default: return 0;
    }
}

// Works in bands around the values above, so that a nice value set elsewhere still gets a class:
// -7 to -1 is above normal, 1 to 14 below normal.
DWORD PriorityClassForNice(int nice)
{
    if (nice <= -15)
        return REALTIME_PRIORITY_CLASS;
    if (nice <= -8)
        return HIGH_PRIORITY_CLASS;
    if (nice < 0)
        return ABOVE_NORMAL_PRIORITY_CLASS;
    if (nice == 0)
        return NORMAL_PRIORITY_CLASS;
    if (nice < 15)
        return BELOW_NORMAL_PRIORITY_CLASS;
    return IDLE_PRIORITY_CLASS;
}

BOOL SetPriorityClass(DWORD priorityClass)
{
    // the main thread's value stands for the process
    errno = 0;
    int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    // -1 is also a valid nice value; only errno, cleared before the call, marks a failure.
    if (base == -1 && errno != 0)
        base = 0;
    const int target = NiceForPriorityClass(priorityClass);
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return ::setpriority(PRIO_PROCESS, 0, target) == 0 ? TRUE : FALSE;
    bool ok = true;
    while (dirent* e = ::readdir(tasks)) {
        const id_t tid = static_cast<id_t>(std::strtol(e->d_name, nullptr, 10));
        // The entries "." and ".." convert to 0.
        if (tid == 0)
            continue;
        errno = 0;
        const int now = ::getpriority(PRIO_PROCESS, tid);
        if (now == -1 && errno != 0)
            continue; // ended meanwhile
        // From base 0 to target 5, a thread at -5 goes to 0 and the main thread to 5.
        const int nice = std::clamp(target + (now - base), -20, 19);
        if (::setpriority(PRIO_PROCESS, tid, nice) != 0 && errno != ESRCH)
            ok = false;
    }
    ::closedir(tasks);
    return ok ? TRUE : FALSE;
}

DWORD GetPriorityClass()
{
    errno = 0;
    int nice = ::getpriority(PRIO_PROCESS, 0);
    if (nice == -1 && errno != 0)
        return NORMAL_PRIORITY_CLASS;
    return PriorityClassForNice(nice);
}

std::string MapProgramName(const std::string& windowsName)
{
    // The stand-ins are named as the tools' Windows names, lower case, without ".exe".
    std::string base;
    for (char c : FileNameOf(windowsName))
        base += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Asks for more than four characters, so that a bare ".exe" does not become an empty name.
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".exe") == 0)
        base.resize(base.size() - 4);
    return JoinPath(GetProgramFolder(), base);
}

pid_t SpawnProcess(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        // posix_spawnp returns the error number instead of setting errno.
        errno = rc;
        return -1;
    }
    return pid;
}

BOOL WaitForProcess(pid_t pid, DWORD timeoutMs, int* exitCode)
{
    // waitpid takes zero and negative values as process groups or any child.
    if (pid <= 0)
        return FALSE;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        // Asked before the time is checked, so a time-out of 0 still polls once.
        const pid_t r = ::waitpid(pid, &status, timeoutMs == INFINITE ? 0 : WNOHANG);
        if (r == pid) {
            if (exitCode)
                *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return TRUE;
        }
        if (r < 0 && errno != EINTR)
            return FALSE;
        if (timeoutMs != INFINITE) {
            if (std::chrono::steady_clock::now() >= deadline)
                return FALSE;
            std::this_thread::sleep_for(pause);
            // The sleeps run 1, 2, 4, 8, 16 and then 20 ms: a short-lived child is noticed soon, a
            // long one costs few wake-ups.
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
    }
}
