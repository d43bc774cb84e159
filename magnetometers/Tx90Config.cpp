/*
 * Prepares a counter module through an external configuration program and brings the outcome back
 * into the device. The device's present settings become a list of arguments, the program runs to
 * its end, and the key=value file it leaves is parsed into a result, a set of counter rows and the
 * network settings. ConfigureT70WithTool ties these steps together and writes the rows and then
 * the values back to the device. The arguments have to be built before anything is written back,
 * since they come from the same fields. The installed sensor-count dialog is the one piece of
 * state kept here between calls.
 */
#include "Tx90Config.h"

#include "devices/SurveyContext.h"
#include "magnetometers/MagHost.h"
#include "platform/NumberText.h"
#include "platform/Process.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <cstdio>
#include <cstring>

namespace {

Tx90TotalSensorDialog g_totalSensorDialog;

constexpr int kMaxWord = 255;   // host name and port text
constexpr int kBaudCount = 16;  // entries of the serial baud table

// The index of a name here is the case number in TakeKey and also its place in the reading order,
// so a change needs both places.
const char* const kKeys[6] = {"Port", "New Baud Rate", "Format", "Cycle Time", "Total counter", "Was cancelled"};

// A prefix test only: "TCP" also matches a line that starts with "TCP/IP port".
bool StartsWith(const char* line, const char* key)
{
    return std::strncmp(line, key, std::strlen(key)) == 0;
}

int NumberAfter(const char* eq)
{
    int v = 0;
    CTextScanner s(eq + 1);
    s.Int(v);
    return v;
}

std::string WordAfter(const char* eq)
{
    std::string w;
    CTextScanner s(eq + 1);
    s.Word(w);
    if (w.size() > kMaxWord)
        w.resize(kMaxWord);
    return w;
}

// A key's value, or its old value with a trace when it would index past a table.
void TakeKey(Tx90Result& r, int key, int v)
{
    switch (key) {
    case 0: r.port = v; break;
    case 1:
        // The device uses v + 1 as its baud index, which must lie in 0 to 15. So -1 to 14 are
        // taken, while 15 would give 16 and the old value stays.
        if (v + 1 < 0 || v + 1 >= kBaudCount)
            Trace("tx90cfg.ini: baud rate %d ignored\n", v);
        else
            r.newBaudRate = v;
        break;
    case 2: r.format = v; break;
    case 3: r.cycleTime = v; break;
    case 4:
        // Zero is let through on purpose: ReadTX90CfgIni answers it by asking for the number of
        // sensors.
        if (v < 0 || v > T70_ROWS)
            Trace("tx90cfg.ini: total counter %d ignored\n", v);
        else
            r.totalCounter = v;
        break;
    default: r.wasCancelled = v; break;
    }
}

// The row comes from the one character directly before the '=': "Counter3=1 4" selects channels 1
// and 4 of row 3. If that character is not a digit, the line is dropped with a trace.
void ReadCounterLine(const char* line, const char* eq, T70CounterRow rows[T70_ROWS])
{
    const char d = eq > line ? eq[-1] : 0;
    if (d < '0' || d > '9' || d - '0' >= T70_ROWS) {
        Trace("tx90cfg.ini: counter line ignored: %.40s\n", line);
        return;
    }
    T70CounterRow& row = rows[d - '0'];
    CTextScanner s(eq + 1);
    int selected = 0;
    for (int c = 0; s.Int(c);) {
        if (c == 0)
            continue;
        if (c < 1 || c > T70_CHANNELS) {
            Trace("tx90cfg.ini: channel %d ignored\n", c);
            continue;
        }
        // Channels count from 1 in the file and from 0 in the table.
        row.selected[c - 1] = 1;
        ++selected;
    }
    // A line without a usable channel leaves the row as it was, including an enabled flag set from
    // the total count.
    if (selected == 0)
        return;
    row.enabled = 1;
    // Counted from the flags, because a repeated channel raises selected twice: "1 1 2" on a
    // cleared row gives selected 3 but a channelCount of 2.
    row.channelCount = 0;
    for (int f : row.selected)
        row.channelCount += f ? 1 : 0;
}

} // namespace

// The tool counts baud rates one lower than the device, so index 5 goes out as 4; ApplyTx90Result
// adds the one again.
std::vector<std::string> MakeTx90Arguments(const Tx90Call& c)
{
    std::vector<std::string> a = {"TX90",
                                  "Port",
                                  std::to_string(c.portIndex),
                                  "Format",
                                  std::to_string(c.dataFormat),
                                  "CurrentBaudRate",
                                  std::to_string(c.baudIndex - 1),
                                  "NewBaudRate",
                                  std::to_string(c.baudIndex - 1),
                                  "AutoClose",
                                  std::to_string(c.autoClose),
                                  "CycleTime",
                                  std::to_string(c.cycleTime),
                                  "TCP",
                                  std::to_string(c.transport),
                                  c.host,
                                  c.netPort};
    if (c.storeConfig)
        a.push_back("StoreConfig");
    for (int r = 0; r < 8; ++r) {
        // The name is passed for each of the eight rows, the channels only for enabled ones. A row
        // 0 with selected[0] and selected[2] set gives "Counter0", "1", "3".
        a.push_back("Counter" + std::to_string(r));
        if (!c.rows || !c.rows[r].enabled)
            continue;
        for (int j = 0; j < T70_CHANNELS; ++j)
            if (c.rows[r].selected[j])
                a.push_back(std::to_string(j + 1));
    }
    return a;
}

void SetTx90TotalSensorDialog(Tx90TotalSensorDialog dialog)
{
    g_totalSensorDialog = std::move(dialog);
}

std::string GetTx90CfgIniPath()
{
    std::string path;
    if (GetMagHost().BuildAppDataPath(path, "varnok", "tx90cfg.ini") != 0)
        return {};
    return path;
}

// On a 0 return the result may already hold the keys read so far. The rows are still untouched
// then, unless the count question was cancelled, which happens after they were cleared.
int ReadTX90CfgIni(Tx90Result& r, T70CounterRow rows[T70_ROWS], int& transport, std::string& host,
                   std::string& netPort)
{
    const std::string path = GetTx90CfgIniPath();
    if (path.empty())
        return 0;
    host.clear();
    netPort.clear();
    transport = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    char buffer[1999];
    int key = 0;
    auto nextLine = [&]() -> bool {
        if (!std::fgets(buffer, sizeof buffer, f))
            return false;
        buffer[std::strcspn(buffer, "\r\n")] = 0;
        return true;
    };
    // Only the key now awaited is recognised, so a key that comes too early is passed over and not
    // found later. The network lines may stand anywhere before the sixth key.
    while (key < 6 && nextLine()) {
        const char* eq = std::strchr(buffer, '=');
        if (StartsWith(buffer, "Host name")) {
            if (eq)
                host = WordAfter(eq);
        } else if (StartsWith(buffer, "TCP/IP port")) {
            if (eq)
                netPort = WordAfter(eq);
        } else if (StartsWith(buffer, "TCP")) {
            if (eq)
                transport = NumberAfter(eq);
        } else if (StartsWith(buffer, kKeys[key])) {
            // A key line without '=' still counts as read and leaves its value unchanged.
            if (eq) {
                const int v = NumberAfter(eq);
                Trace("%s %d\n", kKeys[key], v);
                TakeKey(r, key, v);
            }
            ++key;
        }
    }
    if (key < 6) {
        std::fclose(f);
        return 0;
    }
    // After a cancelled run the caller's rows stay as they were, and the function still returns 1.
    if (r.wasCancelled == 0) {
        for (int i = 0; i < T70_ROWS; ++i)
            rows[i] = T70CounterRow{};
        if (r.totalCounter == 0) {
            int count = 1;
            if (!g_totalSensorDialog || g_totalSensorDialog(count) != IDOK) {
                std::fclose(f);
                return 0;
            }
            r.totalCounter = count;
        }
        // The count enables the first rows even if no counter line names them. With a total of 2,
        // rows 0 and 1 are on, and a line "Counter4=1" adds row 4.
        for (int i = 0; i < r.totalCounter && i < T70_ROWS; ++i)
            rows[i].enabled = 1;
        while (nextLine()) {
            const char* eq = std::strchr(buffer, '=');
            if (StartsWith(buffer, "Counter") && eq)
                ReadCounterLine(buffer, eq, rows);
        }
    }
    std::fclose(f);
    return 1;
}

int RunTx90Tool(const std::vector<std::string>& args, int& exitCode)
{
    exitCode = 0;
    return GetMagHost().RunProgramAndWait(MapProgramName("TX90cfg.exe"), args, 1, &exitCode);
}

void ApplyTx90Result(CT70Mag& d, const Tx90Result& r, int transport, const std::string& host,
                     const std::string& netPort, bool applyFormat)
{
    d.m_portIndex = transport == 1 ? 256 : transport == 2 ? 257 : r.port;
    d.m_baudIndex = r.newBaudRate + 1;
    if (applyFormat)
        d.SetDataFormat(r.format);
    d.SetCycleTime(r.cycleTime);
    d.m_connectionMode = transport;
    d.m_host = host;
    d.m_service = netPort;
    // Reads the port and baud index back from the device, so it has to follow their assignment
    // above.
    GetSurveyContext().SetKindPortDefaults("KT70", d.m_portIndex, d.m_baudIndex);
    Trace("******** m_iIsTCP = %d\n", transport);
}

void ConfigureT70WithTool(CT70Mag& d, bool load)
{
    CMagHost& host = GetMagHost();
    const int store = host.GetStoreT70Configuration();
    if (load) {
        if (d.m_replayFromFile || IsPlaybackMode() || GetPlayBackRequest())
            return;
        // On load a pending store request overrides the do-not-configure setting; at creation that
        // setting alone decides.
        if (host.GetDoNotConfigureT70() && !store)
            return;
    } else if (host.GetDoNotConfigureT70()) {
        return;
    }

    // call.rows points into these tables, so this shared pointer must live until the arguments are
    // built.
    const std::shared_ptr<const T70Tables> tables = d.GetTables();
    Tx90Call call;
    call.portIndex = d.m_portIndex;
    call.dataFormat = d.GetDataFormat();
    call.baudIndex = d.m_baudIndex;
    call.autoClose = host.GetTx90AutoClose();
    call.cycleTime = d.GetCycleTime();
    call.transport = d.m_connectionMode;
    call.host = d.m_host;
    call.netPort = d.m_service;
    call.rows = tables->rows;
    if (load && store) {
        call.storeConfig = 1;
        // The request is used up before the tool starts, so it is passed once even if the run
        // fails.
        host.SetStoreT70Configuration(0);
    }
    // A survey may hold several T70 systems: each failure names its device.
    const std::string alias = d.GetAlias();
    const std::string which = alias.empty() ? std::string() : " for " + alias;
    int code = 0;
    if (!RunTx90Tool(MakeTx90Arguments(call), code) || code != 0)
        AfxMessageBox("T70 configuration failed" + which + ". Restart survey.", MB_ICONERROR);

    Tx90Result result;
    T70CounterRow rows[T70_ROWS];
    // Starting from the device's own rows means that a cancelled tool, or a file that cannot be
    // opened or lacks a key, writes the same counters back.
    std::copy(std::begin(tables->rows), std::end(tables->rows), rows);
    int transport = 0;
    std::string hostName, netPort;
    if (!ReadTX90CfgIni(result, rows, transport, hostName, netPort))
        AfxMessageBox("Could not parse tx90cfg.ini" + which + "\n Check sensor/channels in the next dialog!");
    d.EditTables([&](T70Tables& t) { std::copy(std::begin(rows), std::end(rows), t.rows); });
    // On load a cancelled tool leaves port, baud, format and network settings alone; at creation
    // they are applied either way.
    if (!load || !result.wasCancelled)
        ApplyTx90Result(d, result, transport, hostName, netPort, true);
}
