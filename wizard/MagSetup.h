#pragma once
// The magnetometer page's T7x configuration: the TX90 tool's command line for
// a hardware type, the counter assignment the type asks for, and the check of
// what the tool reports against it. Plain functions; any thread.
#include "magnetometers/T70Mag.h"

#include <string>
#include <vector>

// The counter assignment a T7x type (T = 0 to 5) expects of the tool.
struct Tx90Expectation
{
    int total = 0;
    int used0 = 0, channels0 = 0;
    int used1 = 0, channels1 = 0;
};

// false for a type that is no T7x system.
bool GetTx90Expectation(int type, Tx90Expectation& expected);

// The whole command line, program name first; the counter assignment of the
// type is appended for T = 0 to 5. port and baud are the page's list indexes
// (COM1 and 110 baud are 0), cycle in seconds.
std::string BuildTx90CommandLine(int port, int baud, double cycle, int type);

// The command line's words after the program name, one argument each.
std::vector<std::string> Tx90CommandArguments(const std::string& commandLine);

// The sensor table as the tool would leave it for the type: blocks 0 (and 1
// for two magnetometers) used, with their channels flagged. Returns the total.
int FillExpectedTx90Table(int type, T70CounterRow rows[T70_ROWS]);

// true when the total and the counters the type uses agree with it.
bool Tx90TableMatches(int type, int total, const T70CounterRow rows[T70_ROWS]);
