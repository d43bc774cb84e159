#pragma once
// Starting programs (always with an argument vector, never through a shell) and
// the process priority class.
#include "WinTypes.h"

#include <string>
#include <sys/types.h>
#include <vector>

// Windows priority classes, kept as the values the program prints and stores.
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
constexpr DWORD IDLE_PRIORITY_CLASS = 0x00000040;
constexpr DWORD HIGH_PRIORITY_CLASS = 0x00000080;
constexpr DWORD REALTIME_PRIORITY_CLASS = 0x00000100;
constexpr DWORD BELOW_NORMAL_PRIORITY_CLASS = 0x00004000;
constexpr DWORD ABOVE_NORMAL_PRIORITY_CLASS = 0x00008000;

// Sets the nice value that stands for the class on every thread of the process
// (Linux keeps one per thread), the running ones too; a thread that runs above or
// below the process keeps its distance, as Windows thread priorities are relative
// to the class. FALSE when the system refuses any thread (raising priority needs
// rights). The calling code decides what to report.
BOOL SetPriorityClass(DWORD priorityClass);
// The class that the current nice value stands for.
DWORD GetPriorityClass();
int NiceForPriorityClass(DWORD priorityClass);
DWORD PriorityClassForNice(int nice);

// Starts program (a path, or a name looked up in PATH) with argv[0] = program
// and the given arguments. Returns the child's pid, or -1 (errno set) when it
// could not be started.
pid_t SpawnProcess(const std::string& program, const std::vector<std::string>& args);

// The program that stands in for a vendor tool named by its Windows file
// name (folder part ignored): its lower-case base name, without ".exe",
// beside this program.
std::string MapProgramName(const std::string& windowsName);

// Waits at most timeoutMs (INFINITE: no bound) for the child to end. TRUE and
// its exit code (128 + signal when it was killed) once it ended; FALSE on
// time-out, when the child keeps running.
BOOL WaitForProcess(pid_t pid, DWORD timeoutMs, int* exitCode);
