/*
 * Opens serial lines by COM number, cuts what they receive into terminated lines and writes text
 * or records to them. OpenComPort resolves the device path and returns a port that ClosePort
 * frees. An overlapped port is read in two steps: ReadAllPorts fills its readBuffer, then
 * ReadPortString splits that into lines; other real ports are read by ReadPortString itself.
 * WritePortRecord keeps a ledger, so that old records still held by the port can be dropped.
 * g_mapMutex guards the registered paths and the port maker; the port table has no lock, so calls
 * that use it must not overlap.
 */
#include "ComPort.h"

#include "platform/Profile.h"
#include "platform/SerialPort.h"
#include "platform/Trace.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <vector>

struct ComPortOs
{
    // The line settings found when the port was opened; ClosePort puts them back if haveSaved is
    // set.
    termios saved{};
    bool haveSaved = false;
    // Where each record written by WritePortRecord ends in the bytes the port
    // has taken, and when it was queued, oldest first: what the port still
    // holds is the tail of those bytes.
    struct Sent
    {
        // Counted on the same running total as taken, not as a length: records of 40 and 30 bytes
        // on a new port end at 40 and 70.
        unsigned long long end;
        std::chrono::steady_clock::time_point queuedAt;
    };
    std::deque<Sent> unsent;
    // Bytes the port has accepted since it was opened. It is never wound back, not even when held
    // bytes are dropped, so the ends in the ledger stay comparable.
    unsigned long long taken = 0;
};

namespace {

constexpr const char* kPortMapSection = "PORT MAP";

std::mutex g_mapMutex;
std::map<int, std::string> g_registered;
std::function<std::unique_ptr<ISerialPort>()> g_portMaker; // under g_mapMutex

// Closing a port leaves a null gap that the next open fills, so scans must skip nulls, and count
// is the number of used slots, not the last index.
struct PortTable
{
    ComPort* entries[COM_PORT_TABLE_SIZE] = {};
    int count = 0;
};
PortTable g_table;

// COM1 is ttyS0, COM33 is ttyUSB0 and COM65 is ttyACM0; numbers above 96 have no default and give
// an empty path.
std::string DefaultPath(int com)
{
    if (com >= 1 && com <= 32)
        return "/dev/ttyS" + std::to_string(com - 1);
    if (com >= 33 && com <= 64)
        return "/dev/ttyUSB" + std::to_string(com - 33);
    if (com >= 65 && com <= 96)
        return "/dev/ttyACM" + std::to_string(com - 65);
    return {};
}

// The reverse of GetComPortPath: registered paths come first, then the settings, then the
// defaults. Within each step the lowest number wins, and 0 means that no number leads to the path.
int NumberForPath(const std::string& path, bool withDefaults)
{
    {
        std::lock_guard lock(g_mapMutex);
        for (const auto& [com, p] : g_registered)
            if (p == path)
                return com;
    }
    // One read of the settings file for the whole search.
    const std::string file = GetAppProfilePath();
    CProfileFile profile;
    if (!file.empty())
        profile = CProfileFile(file);
    auto mapped = [&](int com) { return profile.GetString(kPortMapSection, "COM" + std::to_string(com), ""); };
    for (int com = 1; com <= 256; ++com) {
        const std::string m = mapped(com);
        if (!m.empty() && m == path)
            return com;
    }
    // A default counts only while the settings leave that number free: with COM1 mapped to another
    // device, /dev/ttyS0 no longer answers to COM1.
    if (withDefaults)
        for (int com = 1; com <= 96; ++com)
            if (DefaultPath(com) == path && mapped(com).empty())
                return com;
    return 0;
}

bool IsRealSerialDevice(const std::string& name)
{
    if (name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0)
        return true;
    if (name.rfind("ttyS", 0) != 0)
        return false;
    // Legacy ttyS nodes exist without hardware; serial core says "0" then.
    std::ifstream type("/sys/class/tty/" + name + "/type");
    int t = 0;
    // A missing or unreadable type file makes the extraction fail, which also counts as no
    // hardware.
    return static_cast<bool>(type >> t) && t != 0;
}

int TableAdd(ComPort* port)
{
    for (int i = 0; i < COM_PORT_TABLE_SIZE; ++i)
        if (!g_table.entries[i]) {
            g_table.entries[i] = port;
            ++g_table.count;
            return i;
        }
    return -1;
}

// The port must not be null, since null would match the free slots and lower count for each of
// them. A port that was never added changes nothing.
void TableRemove(ComPort* port)
{
    for (int i = 0; i < COM_PORT_TABLE_SIZE; ++i)
        if (g_table.entries[i] == port) {
            g_table.entries[i] = nullptr;
            --g_table.count;
        }
}

int BytesAvailable(ComPort* port, char* into, int room)
{
    int n = port->handle->Read(into, static_cast<size_t>(room));
    // A failed read is traced and then looks like no data to ReadPortString.
    if (n < 0) {
        Trace("Error ClearCommError %d COM%d\n", n, port->portIndex + 1);
        return 0;
    }
    return n;
}

} // namespace

std::string GetComPortPath(int comNumber)
{
    if (comNumber < 1 || comNumber > 256)
        return {};
    {
        std::lock_guard lock(g_mapMutex);
        auto it = g_registered.find(comNumber);
        if (it != g_registered.end())
            return it->second;
    }
    std::string mapped = GetProfileString(kPortMapSection, "COM" + std::to_string(comNumber), "");
    return mapped.empty() ? DefaultPath(comNumber) : mapped;
}

// An empty path withdraws the registration, and the number falls back to the settings or its
// default.
void RegisterComPortPath(int comNumber, const std::string& path)
{
    std::lock_guard lock(g_mapMutex);
    if (path.empty())
        g_registered.erase(comNumber);
    else
        g_registered[comNumber] = path;
}

int FindComNumberForPath(const std::string& path) { return NumberForPath(path, true); }

void SetComPortMaker(std::function<std::unique_ptr<ISerialPort>()> maker)
{
    std::lock_guard lock(g_mapMutex);
    g_portMaker = std::move(maker);
}

ComPort::ComPort() = default;
ComPort::~ComPort() = default;

// Only empties the slots; ports that were in them are neither closed nor freed.
void ResetPortTable() { g_table = PortTable{}; }
int GetPortTableCount() { return g_table.count; }
ComPort* GetPortTableEntry(int index)
{
    return index >= 0 && index < COM_PORT_TABLE_SIZE ? g_table.entries[index] : nullptr;
}

// The unique_ptr frees the half-built port on each early return. On success the caller owns the
// result and has to hand it to ClosePort; null means the open failed.
ComPort* OpenComPort(int portIndex, int baud, int parity, int stopBits, int dataBits, int bufferSize, char terminator,
                     int overlapped)
{
    if (bufferSize < 3) {
        Trace("Can not allocate buffer\n");
        return nullptr;
    }
    auto port = std::make_unique<ComPort>();
    port->lineBuffer.reset(new char[static_cast<size_t>(bufferSize)]());
    port->readBuffer.reset(new char[static_cast<size_t>(bufferSize)]());
    port->portIndex = portIndex;
    port->terminator1 = port->terminator2 = terminator;
    // Two bytes stay free behind the longest line, one of them for the terminator that
    // ReadPortString appends. The smallest buffer, 3, therefore allows lines of one character.
    port->maxLine = bufferSize - 2;
    port->isOpen = 1;
    port->realPort = 1;
    port->overlapped = overlapped;
    port->os = std::make_unique<ComPortOs>();

    const int com = portIndex + 1;
    const std::string name = GetComPortPath(com);
    {
        // The maker runs with the lock held, so it must not call the functions here that look up
        // or register paths: the mutex is not recursive.
        std::lock_guard lock(g_mapMutex);
        if (g_portMaker)
            port->handle = g_portMaker();
    }
    if (!port->handle)
        port->handle = std::make_unique<CPosixSerialPort>();
    if (name.empty() || !port->handle->Open(name)) {
        Trace("Can not open file %s\n", name.empty() ? ("COM" + std::to_string(com)).c_str() : name.c_str());
        return nullptr;
    }
    const int fd = port->handle->Fd();
    // Read before Apply changes anything, so both the failure path below and ClosePort can restore
    // the line.
    if (tcgetattr(fd, &port->os->saved) != 0) {
        Trace("Error GetCommState for %s. Closed\n", name.c_str());
        return nullptr;
    }
    port->os->haveSaved = true;

    SerialSettings s;
    switch (baud) {
    case 110: case 300: case 600: case 1200: case 2400: case 4800:
    case 19200: case 38400: case 57600: case 115200:
        s.baud = baud;
        break;
    // An unlisted rate such as 14400 runs at 9600, although port->baud further down keeps the
    // requested value.
    default:
        s.baud = 9600;
        break;
    }
    s.dataBits = dataBits;
    s.parity = (parity >= 1 && parity <= 4) ? parity : 0;
    s.stopBits = stopBits == 2 ? 2 : (stopBits == 15 ? 1 : 0);
    s.parityCheck = true;
    s.dtr = false;
    s.rts = false;
    if (!port->handle->Apply(s)) {
        Trace("Error in SetComState for %s. Closed\n", name.c_str());
        tcsetattr(fd, TCSANOW, &port->os->saved);
        return nullptr;
    }
    // A full table does not fail the open. Such a port can still be written, but ReadAllPorts does
    // not see it and so ReadPortString returns no lines.
    if (overlapped) {
        port->tableIndex = TableAdd(port.get());
        if (port->tableIndex < 0)
            Trace("ERROR: Overflow of overlapped array\n");
    }
    port->baud = baud;
    port->parity = parity;
    port->stopBits = stopBits;
    port->dataBits = dataBits;
    port->lastReadCount = 0;
    return port.release();
}

int ClosePort(ComPort* port)
{
    if (!port)
        return 0;
    // The table lets go of the pointer first, so ReadAllPorts cannot meet a freed port afterwards.
    // The old settings go back before Close because restoring them needs the open descriptor.
    TableRemove(port);
    if (port->handle && port->handle->IsOpen()) {
        if (port->os && port->os->haveSaved && tcsetattr(port->handle->Fd(), TCSANOW, &port->os->saved) != 0)
            Trace("Error restoring DCB parameters COM%d\n", port->portIndex + 1);
        port->handle->Close();
    }
    delete port;
    return 0;
}

namespace {

// Drops from the ledger the records the port has sent whole.
void ForgetSent(ComPort* port)
{
    ComPortOs& os = *port->os;
    const auto held = static_cast<unsigned long long>(std::max(port->handle->UnsentBytes(), 0));
    // With 100 bytes taken and 30 still held, the first 70 are out: records ending at 40 and 70
    // are forgotten, one ending at 100 stays. The min keeps the unsigned difference from wrapping.
    const unsigned long long sentUpTo = os.taken - std::min(held, os.taken);
    while (!os.unsent.empty() && os.unsent.front().end <= sentUpTo)
        os.unsent.pop_front();
}

// Throws away what the port holds; the records of the ledger it held.
long DropUnsent(ComPort* port)
{
    // Sent records are sorted out first, while the port can still tell how much it holds; after
    // the drop the count would be lost. A record that was partly sent counts as dropped.
    ForgetSent(port);
    const auto dropped = static_cast<long>(port->os->unsent.size());
    port->handle->DropUnsent();
    port->os->unsent.clear();
    return dropped;
}

// 1, 0 or -1 as WritePortString; a text that did not go whole throws away
// what the port holds (*dropped: the records of the ledger among it).
int WriteBytes(ComPort* port, const char* text, long* dropped)
{
    if (!port || !port->realPort || !port->handle || !port->os || !text)
        return 0;
    const int com = port->portIndex + 1;
    // The text ends at its first zero byte, also for records, which arrive here through c_str().
    std::string bytes(text);
    if (!port->overlapped)
        bytes += '\n';
    // One wait for the whole text: a far end that takes nothing holds the
    // writer no longer than that.
    const int n = port->handle->Write(bytes.data(), bytes.size(), COM_WRITE_WAIT_MS);
    if (n < 0) {
        Trace("Error writing data COM%d\n", com);
        return -1;
    }
    // Added before the short-write check, because DropUnsent compares the held bytes with this
    // total. Without it, the accepted part of this text would make earlier records that are
    // already out look unsent.
    port->os->taken += static_cast<unsigned long long>(n);
    if (static_cast<size_t>(n) < bytes.size()) {
        Trace("Short write for COM%d: %d requested %d written\n", com, static_cast<int>(bytes.size()), n);
        // What the port still holds would only arrive late.
        const long lost = DropUnsent(port);
        if (dropped)
            *dropped += lost;
        return 0;
    }
    return 1;
}

} // namespace

int WritePortString(ComPort* port, const char* text) { return WriteBytes(port, text, nullptr); }

int WritePortRecord(ComPort* port, const std::string& record, std::chrono::steady_clock::time_point queuedAt,
                    std::chrono::steady_clock::time_point now, int maxAgeMs, long& lost)
{
    if (!port || !port->realPort || !port->handle || !port->os)
        return 0;
    ComPortOs& os = *port->os;
    // Records that have left are removed first, so the age test below looks at the oldest one
    // still held.
    ForgetSent(port);
    // A far end that holds the line (flow control) leaves what it has not
    // taken in the port, where it would be sent late once the line is free.
    if (!os.unsent.empty() && now - os.unsent.front().queuedAt > std::chrono::milliseconds(maxAgeMs)) {
        // One record that is too old takes the younger ones behind it along: with a limit of 1000
        // ms, a front record queued 1200 ms ago empties the port. The count is added to lost,
        // which the caller has to initialise.
        const long dropped = DropUnsent(port);
        Trace("COM%d: %ld records held by the port past %d ms thrown away\n", port->portIndex + 1, dropped, maxAgeMs);
        lost += dropped;
    }
    const int result = WriteBytes(port, record.c_str(), &lost);
    if (result == 1)
        os.unsent.push_back({os.taken, queuedAt});
    return result;
}

int ReopenComPort(ComPort* port)
{
    if (!port || !port->realPort || !port->handle)
        return 0;
    return port->handle->Reopen() ? 1 : 0;
}

// The result is always 0; what was read shows in each port's lastReadCount, which ReadPortString
// clears. The port pointers are kept across the wait, so no port may be closed meanwhile.
int ReadAllPorts(int timeoutMs)
{
    std::vector<ComPort*> ports;
    std::vector<pollfd> fds;
    bool anyReady = false;
    for (ComPort* p : g_table.entries) {
        if (!p || !p->realPort || !p->handle || !p->handle->IsOpen())
            continue;
        // Reading again would overwrite the block still waiting in readBuffer.
        if (p->lastReadCount > 0) { // not yet taken by ReadPortString
            anyReady = true;
            continue;
        }
        int n = p->handle->Read(p->readBuffer.get(), static_cast<size_t>(p->maxLine));
        if (n > 0) {
            p->lastReadCount = n;
            anyReady = true;
        } else if (n < 0) {
            Trace("Error in overlapped communications COM%d\n.", p->portIndex + 1);
        } else {
            ports.push_back(p);
            fds.push_back({p->handle->Fd(), POLLIN, 0});
        }
    }
    // Data at hand is worth more than waiting for the quiet ports, so the poll is skipped.
    if (anyReady)
        return 0;
    // With nothing to poll, the sleep keeps a caller's loop from spinning.
    if (fds.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return 0;
    }
    if (::poll(fds.data(), fds.size(), timeoutMs) <= 0)
        return 0;
    for (size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        int n = ports[i]->handle->Read(ports[i]->readBuffer.get(), static_cast<size_t>(ports[i]->maxLine));
        if (n > 0)
            ports[i]->lastReadCount = n;
        else if (n < 0)
            Trace("Error in overlapped communications COM%d\n.", ports[i]->portIndex + 1);
    }
    // A port that only hung up must not turn the caller's loop into a spin.
    bool gotData = false;
    for (ComPort* p : ports)
        gotData = gotData || p->lastReadCount > 0;
    // This pause comes on top of the time spent in poll: with a timeout of 100 ms and a hang-up
    // after 90, the call lasts about 190 ms.
    if (!gotData)
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return 0;
}

// Returns the number of lines placed in out, one after another, each with its terminator and with
// a zero behind the last. An unfinished line stays in lineBuffer and is continued by the next
// call.
int ReadPortString(ComPort* port, char* out, int outSize)
{
    if (!port || (!port->realPort && port->emulatedLength == 0))
        return 0;
    if (port->overlapped && port->readPending)
        return 0;
    std::vector<char> fresh;
    const char* bytes = nullptr;
    int count = 0;
    if (!port->realPort) {
        count = std::min(port->emulatedLength, port->maxLine);
        // Copied out first, because the memmove that closes the gap overwrites these bytes.
        fresh.assign(port->emulatedInput, port->emulatedInput + count);
        std::memmove(port->emulatedInput, port->emulatedInput + count, static_cast<size_t>(port->emulatedLength - count));
        port->emulatedLength -= count;
        bytes = fresh.data();
    } else if (port->overlapped) {
        // Only ReadAllPorts reads an overlapped port; one left outside its
        // table is never read.
        count = port->lastReadCount;
        // Clearing the count lets ReadAllPorts fill the buffer again; the bytes stay valid for the
        // loop below, which runs before that can happen.
        port->lastReadCount = 0;
        bytes = port->readBuffer.get();
    } else {
        count = BytesAvailable(port, port->readBuffer.get(), port->maxLine);
        bytes = port->readBuffer.get();
    }
    port->allReceived += count;
    int placed = 0;
    int lines = 0;
    for (int i = 0; i < count; ++i) {
        const char b = bytes[i];
        if (b != port->terminator1 && b != port->terminator2) {
            port->lineBuffer[port->lineOffset++] = b;
            ++port->asciiReceived;
            ++port->lineLength;
            // With maxLine 4 the fifth character discards the line. Collecting starts over until
            // the terminator, so a line of ten characters is counted as discarded twice.
            if (port->lineOffset > port->maxLine) {
                ++port->stringsDiscarded;
                port->discardToTerminator = 1;
                port->lineOffset = 0;
                port->lineLength = 0;
            }
            continue;
        }
        // A line that overflowed ends here, whatever was collected after it,
        // so the next line is not taken for its tail.
        if (port->discardToTerminator) {
            port->discardToTerminator = 0;
        } else if (port->lineOffset > 0) {
            // Whichever of the two terminators ended the line, terminator1 is stored. Empty lines
            // do not get here and are not counted.
            port->lineBuffer[port->lineOffset++] = port->terminator1;
            // The extra 1 is for the closing zero: with outSize 10 and 5 bytes placed, a line of 4
            // with its terminator just fits. One that does not fit is dropped, but a shorter one
            // after it may still be placed.
            if (placed + port->lineOffset + 1 > outSize) {
                ++port->stringsDiscarded;
            } else {
                std::memcpy(out + placed, port->lineBuffer.get(), static_cast<size_t>(port->lineOffset));
                placed += port->lineOffset;
                out[placed] = 0;
                ++port->stringsReceived;
                ++lines;
            }
        }
        port->lineOffset = 0;
        port->lineLength = 0;
    }
    if (outSize > 0 && placed < outSize)
        out[placed] = 0;
    return lines;
}

int EmulatePortInput(ComPort* port, const char* bytes, int count)
{
    if (!port || port->realPort)
        return 0;
    // A block is taken whole or not at all, and the result is 0 either way; a refusal shows only
    // in the trace.
    if (count < 0 || port->emulatedLength + count > COM_EMULATED_INPUT_SIZE) {
        Trace("Emulation error: can not write string to port %d\n", port->portIndex);
        return 0;
    }
    std::memcpy(port->emulatedInput + port->emulatedLength, bytes, static_cast<size_t>(count));
    port->emulatedLength += count;
    return 0;
}

// Skips input up to the last terminator of a block, so that reading starts at a line boundary. It
// uses the same readBuffer as ReadAllPorts, so a block waiting there should be taken first. A port
// that is not overlapped gets no wait: one empty read ends the attempt.
int SyncPort(ComPort* port, int timeoutSeconds)
{
    if (!port)
        return 0;
    if (!port->realPort) {
        port->synced = 1;
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto limit = start + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        const int com = port->portIndex + 1;
        int n;
        if (port->overlapped) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
            PortWait w = port->handle->WaitReadable(static_cast<int>(std::max<long long>(0, left.count())));
            if (w == PortWait::Error || w == PortWait::HungUp) {
                Trace("Error SYNC COM%d WaitForSingleObject\n", com);
                return 0;
            }
            n = port->handle->Read(port->readBuffer.get(), static_cast<size_t>(port->maxLine));
            if (n < 0) {
                Trace("Error in SYNC COM%d\n", com);
                return 0;
            }
        } else {
            n = port->handle->Read(port->readBuffer.get(), static_cast<size_t>(port->maxLine));
            if (n < 0) {
                Trace("Error ClearCommError %d COM%d in sync.\n", n, com);
                return 0;
            }
        }
        if (n == 0)
            return 0;
        port->allReceived += n;
        const char* data = port->readBuffer.get();
        for (int i = n - 1; i >= 0; --i) {
            if (data[i] == port->terminator1 || data[i] == port->terminator2) {
                // What follows the terminator begins the next line: in "23", terminator, "45" the
                // rest is 2, and "45" stays in lineBuffer for ReadPortString to complete.
                const int rest = n - 1 - i;
                std::memcpy(port->lineBuffer.get(), data + i + 1, static_cast<size_t>(rest));
                port->lineLength = port->lineOffset = rest;
                port->discardToTerminator = 0;
                port->synced = 1;
                Trace("COM %d synchronisation successful\n", port->portIndex + 1);
                return 1;
            }
        }
        if (std::chrono::steady_clock::now() > limit)
            return 0;
    }
}

int PrintPortStatistics(FILE* stream, ComPort* port)
{
    if (!stream || !port)
        return 0;
    std::fprintf(stream, "\nPort COM%d statistics \n", port->portIndex + 1);
    std::fprintf(stream, "All   symbols recieved %d\n", port->allReceived);
    std::fprintf(stream, "ASCII symbols recieved %d\n", port->asciiReceived);
    std::fprintf(stream, "Strings recieved %d\n", port->stringsReceived);
    // Covers both lines that outgrew maxLine and lines that found no room in the caller's buffer.
    std::fprintf(stream, "Errors (string discarded) %d\n", port->stringsDiscarded);
    return 0;
}

// The map serves as a set of "COMn" names, with 0 as the value throughout. Without /sys/class/tty
// the result is 0 and the mapped and registered ports are not looked at either.
int EnumSerialPorts(std::map<std::string, int>& names)
{
    names.clear();
    DIR* dir = opendir("/sys/class/tty");
    if (!dir)
        return 0;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (!IsRealSerialDevice(name))
            continue;
        if (int com = FindComNumberForPath("/dev/" + name))
            names["COM" + std::to_string(com)] = 0;
    }
    closedir(dir);
    // A port the settings map to a path that exists is there too, whatever
    // kind of device it is (a pseudo-terminal, a symbolic link).
    const std::string file = GetAppProfilePath();
    if (!file.empty()) {
        const CProfileFile profile(file);
        for (int com = 1; com <= 256; ++com) {
            const std::string path = profile.GetString(kPortMapSection, "COM" + std::to_string(com), "");
            if (!path.empty() && access(path.c_str(), F_OK) == 0)
                names["COM" + std::to_string(com)] = 0;
        }
    }
    // Locked only now, because FindComNumberForPath above takes the same mutex and would block on
    // it.
    std::lock_guard lock(g_mapMutex);
    for (const auto& [com, path] : g_registered)
        if (access(path.c_str(), F_OK) == 0)
            names["COM" + std::to_string(com)] = 0;
    return 1;
}

std::map<int, std::string> ListComPorts()
{
    std::map<std::string, int> names;
    EnumSerialPorts(names);
    std::map<int, std::string> ports;
    for (const auto& entry : names) {
        // Skips the letters "COM". Numeric keys put COM2 before COM10, which the order of the
        // names would not.
        const int com = std::atoi(entry.first.c_str() + 3);
        ports[com] = GetComPortPath(com);
    }
    return ports;
}

std::string ComPortEntryText(int comNumber, const std::map<int, std::string>& present)
{
    const auto it = present.find(comNumber);
    return "COM" + std::to_string(comNumber) + "  " + (it != present.end() ? it->second : std::string("n/a"));
}
