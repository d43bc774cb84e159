#pragma once
// COM numbers and device paths, and the plain COM-port layer that the output
// devices and the interpolator use without a link: one ComPort record per open
// port, overlapped ports entered in a table of 10 that ReadAllPorts waits on.
//
// COM n names a device path: an entry "COMn" of the settings section "PORT MAP"
// (for example COM3=/dev/ttyUSB0) wins; without one, COM1..COM32 are
// /dev/ttyS0..31, COM33..COM64 /dev/ttyUSB0..31 and COM65..COM96 /dev/ttyACM0..31.
#include "platform/WinTypes.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

class ISerialPort;

constexpr int COM_PORT_TABLE_SIZE = 10;
// How long WritePortString waits for the port to take a text.
constexpr int COM_WRITE_WAIT_MS = 2000;
constexpr int COM_EMULATED_INPUT_SIZE = 2048;

// "" when the number maps to nothing.
std::string GetComPortPath(int comNumber);
// A path for a COM number ahead of the settings (tests register a pseudo-
// terminal this way); an empty path removes the entry.
void RegisterComPortPath(int comNumber, const std::string& path);
// The COM number that names the path, 0 when none does.
int FindComNumberForPath(const std::string& path);
// Makes the port layer of every port opened from now on (tests give one that
// holds back what its far end has not taken, as flow control does, which a
// pseudo-terminal cannot show); null: the real one.
void SetComPortMaker(std::function<std::unique_ptr<ISerialPort>()> maker);

struct ComPortOs;

struct ComPort
{
    ComPort();
    ~ComPort();

    int portIndex = 0;
    std::unique_ptr<char[]> lineBuffer;
    std::unique_ptr<char[]> readBuffer;
    int maxLine = 0;
    char terminator1 = '\n';
    char terminator2 = '\n';
    int synced = 0;
    int lineLength = 0;
    int lineOffset = 0;
    int stringsDiscarded = 0;
    int discardToTerminator = 0;
    int asciiReceived = 0;
    int stringsReceived = 0;
    int allReceived = 0;
    int baud = 0;
    int parity = 0;
    int stopBits = 0;
    int dataBits = 0;
    int isOpen = 0;
    int overlapped = 0;
    std::unique_ptr<ISerialPort> handle;
    std::unique_ptr<ComPortOs> os; // settings found at open, restored at close
    int readPending = 0;
    int lastReadCount = 0;
    int tableIndex = -1;
    char emulatedInput[COM_EMULATED_INPUT_SIZE] = {};
    int emulatedLength = 0;
    int realPort = 0;
};

void ResetPortTable();
// baud as a rate; parity 0 none, 1 odd, 2 even, 3 mark, 4 space; stopBits 1, 2
// or 15 (one and a half). Null on failure (the reason goes to the trace).
ComPort* OpenComPort(int portIndex, int baud, int parity, int stopBits, int dataBits, int bufferSize, char terminator,
                     int overlapped);
int ClosePort(ComPort* port);
// Writes the text (a non-overlapped port adds a line feed) within
// COM_WRITE_WAIT_MS: 1 when it went whole; 0 when the far end did not take
// it in that time (what the port still holds for it is dropped: it would
// only arrive late); -1 when the port failed (gone, as an unplugged adapter).
int WritePortString(ComPort* port, const char* text);
// WritePortString for an output whose far end must never get a record late:
// before the record goes, when the port still holds any part of a record
// queued more than maxAgeMs before now, all the port holds is thrown away.
// queuedAt: when the record came to the output. lost: the records thrown
// away, those and any that a write running out of time throws away with its
// own (which the result tells). A port whose driver cannot say what it holds
// (a pseudo-terminal) is taken to have sent it. Only the output's one writing
// thread writes and reopens a port.
int WritePortRecord(ComPort* port, const std::string& record, std::chrono::steady_clock::time_point queuedAt,
                    std::chrono::steady_clock::time_point now, int maxAgeMs, long& lost);
// Opens the port's device again with its settings, under the same descriptor
// number; 1 when it is open again. The writing thread of an output port
// calls it after a failed write.
int ReopenComPort(ComPort* port);
// Reads every registered port that has data and waits at most timeoutMs for
// one to have some; with nothing to wait for it pauses as long, so a caller's
// loop cannot spin.
int ReadAllPorts(int timeoutMs = 1000);
// Complete lines appended to out (each ending with terminator1, then a 0 byte);
// outSize is the room in out.
int ReadPortString(ComPort* port, char* out, int outSize);
int EmulatePortInput(ComPort* port, const char* bytes, int count);
int SyncPort(ComPort* port, int timeoutSeconds);
int PrintPortStatistics(FILE* stream, ComPort* port);
// Fills the map with "COMn" names of the ports present (value 0); 1 when the
// system's port list could be read.
int EnumSerialPorts(std::map<std::string, int>& names);
// The ports present by COM number, each with the device path it opens.
std::map<int, std::string> ListComPorts();
// "COMn  /dev/ttyUSB0" for a present port, "COMn  n/a" for any other.
std::string ComPortEntryText(int comNumber, const std::map<int, std::string>& present);
// Registered ports (tests).
int GetPortTableCount();
ComPort* GetPortTableEntry(int index);
