/*
 * Builds the TX90 tool's command line and works out the counter table that hardware types 0 to 5
 * should end up with. GetTx90Expectation is the one source of the expected numbers: both the
 * filling of a table and the comparison of a reported one start from it. The functions keep no
 * state, so the caller passes the same type to each step.
 */
#include "MagSetup.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

// "Counter 7" keeps its blank: the tool reads its words that way.
const char* const kCounterAssignment[6] = {
    " Counter0 1 Counter1 Counter2 Counter3 Counter4 Counter5 Counter6 Counter 7 TCP 0",
    " Counter0 1 2 Counter1 Counter2 Counter3 Counter4 Counter5 Counter6 Counter 7 TCP 0",
    " Counter0 1 2 3 Counter1 Counter2 Counter3 Counter4 Counter5 Counter6 Counter 7 TCP 0",
    " Counter0 1 Counter1 1 Counter2 Counter3 Counter4 Counter5 Counter6 Counter 7 TCP 0",
    " Counter0 1 2 Counter1 1 2 Counter2 Counter3 Counter4 Counter5 Counter6 Counter 7 TCP 0",
    " Counter0 1 2 3 Counter1 1 2 3 Counter2 Counter3 Counter4 Counter5 Counter6 Counter 7 TCP 0",
};

} // namespace

bool GetTx90Expectation(int type, Tx90Expectation& expected)
{
    if (type < 0 || type > 5)
        return false;
    // Types 0 to 2 use one counter and 3 to 5 use two, with one to three channels on each: type 4
    // gives 4 % 3 + 1 = 2 channels on both.
    const bool two = type >= 3;
    const int channels = type % 3 + 1;
    expected = {};
    expected.total = two ? 2 : 1;
    expected.used0 = 1;
    expected.channels0 = channels;
    if (two) {
        expected.used1 = 1;
        expected.channels1 = channels;
    }
    return true;
}

std::string BuildTx90CommandLine(int port, int baud, double cycle, int type)
{
    char text[200];
    // The tool counts its rates from 300 baud, without 110.
    std::snprintf(text, sizeof text,
                  "TX90cfg.exe TX90 Port %d Format 0 CurrentBaudRate %d NewBaudRate %d AutoClose 1 CycleTime %d", port,
                  baud - 1, baud - 1, static_cast<int>(cycle * 100));
    std::string line = text;
    // Another type still gets a complete line, only without a counter assignment.
    if (type >= 0 && type <= 5)
        line += kCounterAssignment[type];
    return line;
}

std::vector<std::string> Tx90CommandArguments(const std::string& commandLine)
{
    std::istringstream words(commandLine);
    std::vector<std::string> args;
    std::string word;
    words >> word; // the program, resolved by the caller
    while (words >> word)
        args.push_back(word);
    return args;
}

int FillExpectedTx90Table(int type, T70CounterRow rows[T70_ROWS])
{
    Tx90Expectation e;
    if (!GetTx90Expectation(type, e))
        return 0;
    // Clearing the row first removes flags left from earlier use, and the loop bound keeps the
    // flags inside selected.
    const auto fill = [](T70CounterRow& row, int used, int channels) {
        row = {};
        row.enabled = used;
        row.channelCount = channels;
        for (int c = 0; c < channels && c < T70_CHANNELS; ++c)
            row.selected[c] = 1;
    };
    fill(rows[0], e.used0, e.channels0);
    if (type >= 3)
        fill(rows[1], e.used1, e.channels1);
    return e.total;
}

bool Tx90TableMatches(int type, int total, const T70CounterRow rows[T70_ROWS])
{
    Tx90Expectation e;
    if (!GetTx90Expectation(type, e))
        return false;
    if (total != e.total || rows[0].enabled != e.used0 || rows[0].channelCount != e.channels0)
        return false;
    // With one counter the second row is not compared, whatever it holds.
    return type < 3 || (rows[1].enabled == e.used1 && rows[1].channelCount == e.channels1);
}
