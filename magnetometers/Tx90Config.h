#pragma once
// The counter module's configuration tool: the command line the T7x system
// starts it with, running it at survey creation, survey load and settings,
// and reading back the settings file it leaves ("tx90cfg.ini").
//
// Threads: UI thread only.
#include "magnetometers/T70Mag.h"

#include <functional>
#include <string>
#include <vector>

// The six keys the tool writes, in the order they are read.
struct Tx90Result
{
    int port = 0;
    int newBaudRate = 0; // baud index - 1
    int format = 0;
    int cycleTime = 0;   // hundredths of a second
    int totalCounter = 0;
    int wasCancelled = 0;
};

// What the command line carries of a T7x system.
struct Tx90Call
{
    int portIndex = 0;
    int dataFormat = 0;
    int baudIndex = 0;
    int autoClose = 0;
    int cycleTime = 0;
    int transport = 0;
    std::string host;
    std::string netPort;
    int storeConfig = 0;
    const T70CounterRow* rows = nullptr; // rows 0 to 7 are passed
};

// The tool's arguments, one per word (host and port one each, also empty).
std::vector<std::string> MakeTx90Arguments(const Tx90Call& call);

// Asks for the number of sensors when the tool found none: IDOK with count
// set (1..8), or IDCANCEL. Without a dialog installed the question is cancelled.
using Tx90TotalSensorDialog = std::function<int(int& count)>;
void SetTx90TotalSensorDialog(Tx90TotalSensorDialog dialog);

// Reads the settings file into the result, the counter rows (19), the
// transport, host and network port. 1 when all six keys were read, 0 when
// the file cannot be opened, the count question was cancelled or the file
// ended early.
int ReadTX90CfgIni(Tx90Result& result, T70CounterRow rows[T70_ROWS], int& transport, std::string& host,
                   std::string& netPort);

// Where the tool leaves its settings file; empty when it cannot be built.
std::string GetTx90CfgIniPath();

// Runs the tool ("TX90cfg.exe") with these arguments and waits: 0 when it
// could not be started, else 1 and its exit code.
int RunTx90Tool(const std::vector<std::string>& args, int& exitCode);

// The values the tool gave, applied to the device (zeros when nothing was
// read): port 256 for TCP and 257 for UDP, baud index, transport, host,
// network port, cycle time; the data format too unless applyFormat is false.
// The remembered T70 port and baud defaults follow.
void ApplyTx90Result(CT70Mag& device, const Tx90Result& result, int transport, const std::string& host,
                     const std::string& netPort, bool applyFormat);

// Survey creation and load: runs the tool with the device's command line and
// reads the settings file into the device's counter table. load: the survey
// load rules (nothing in demo mode or playback, the store request).
void ConfigureT70WithTool(CT70Mag& device, bool load);
