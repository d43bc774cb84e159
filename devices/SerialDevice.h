#pragma once
// The device of every instrument that receives its data through a link: a COM
// port, a port of the real-time serial driver, a network endpoint or a
// recorded data file replayed in its place. Itself the generic serial device:
// an ASCII instrument whose lines carry numbers.
//
// Threads: Start, Remove, the settings and the script lists belong to the UI
// thread; settings change only while the device is stopped (configuration
// restarts it). ParseString runs on the processing thread and display pumps
// and only reads. The start-up script runs on its own sender thread, which
// Start, Remove and the destructor stop and join.
#include "devices/Device.h"
#include "platform/Sync.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class CSerial;

// State of the two-value smoothing line hook of T70 magnetometer links.
struct SmoothingState
{
    double firstSmoothed = 0;
    double firstOutput = 0;
    double secondSmoothed = 0;
    double secondOutput = 0;
    double factor = 5.0;
    double threshold = 1.0;
    int linesSeen = 0;
};

// Connection modes.
enum
{
    CONNECTION_COM = 0,
    CONNECTION_TCP = 1,
    CONNECTION_UDP = 2,
    CONNECTION_MULTICAST = 3
};

class CSerialDevice : public CDevice
{
    DECLARE_SERIAL(CSerialDevice)

public:
    static constexpr int RECORD_VERSION = 10;

    CSerialDevice();
    ~CSerialDevice() override;

    void Serialize(CArchive& ar) override;
    int Remove() override;
    CDeviceClient* CreateDeviceClient(int minIntervalMs) override;
    int Start() override;
    // The "Generic Serial Device Settings" dialog; 0 when cancelled, else
    // the result of the start that follows.
    int Configure() override;
    int GetDescription(std::string& text) override;
    int GetShortDescription(std::string& text) override;
    int ParseString(const char* line, double time, CSampleRing* ring, int length) override;
    int GetReplayChannel() override;
    int IsAuxOptionSet() override;
    int GetTerminator() override;
    void GetPortSettings(int& port, int& baud, std::string& host, std::string& service) override;
    void SetPortSettings(int port, int baud, int connectionMode, const std::string& host,
                         const std::string& service) override;

    // The port settings dialog; 1 when accepted, 0 when cancelled. The
    // values take effect at the next start.
    int PortSettingDialog() override;

    // Sends the start-up (0) or shut-down (1) commands; 0, or -1 without a
    // link or when the serial terminal kept the link for too long.
    virtual int SendCommandScript(int which);

    // The text shown for the port: "COM3,9600Bd", "TCP/IP host:port", ...
    std::string GetPortText() const;
    // Read by the configuration dialogs and by tests.
    int IsConfigured() const { return m_configured; }
    int GetLoadedVersion() const { return m_loadedVersion; }
    SmoothingState* GetSmoothingState() const { return m_smoothing; }
    // Stops the start-up sender thread, if one runs, and waits for it.
    void StopScriptThread();

    int m_loadedVersion = 0;
    int m_baudIndex = 12;
    int m_portIndex = 1;
    int m_terminator = 10;
    int m_maxLineLength = 2000;
    int m_binaryData = 0;
    int m_replayFromFile = 0;
    int m_replayPacing = 0;
    int m_replayPauseMs = 100;
    int m_switchSourceOnLoad = 0;
    std::string m_replayFile = "C:\\Program Files\\Tervanik\\T70.dat";
    std::vector<std::string> m_prefixes;
    int m_prefixPolicy = 1;
    int m_unfilteredLogging = 1;
    int m_dataBitsIndex = 0;
    int m_parityIndex = 0;
    int m_useAdvancedSettings = 0;
    int m_stopBitsIndex = 0;
    SmoothingState* m_smoothing = nullptr;
    std::string m_host;
    std::string m_service;
    int m_connectionMode = CONNECTION_COM;
    int m_ppsMode = 0;
    int m_ppsLine = 5;
    std::string m_ppsPrefix = "$VARNOKPPS";
    int m_sendStartupScript = 0;
    std::vector<std::string> m_startupCommands;
    std::vector<std::string> m_shutdownCommands;
    std::string m_commandTermination = "CRLF";
    std::string m_customTermination;
    int m_commandIntervalMs = 100;
    int m_charIntervalMs = 0;
    int m_showTerminal = 0;
    int m_hexCommands = 0;

protected:
    friend int ScriptThreadProc(CSerialDevice* device);

    // Pauses of the script; the sender thread's pauses end early on stop.
    bool ScriptPause(int ms, bool onSenderThread);
    int SendScript(int which, bool onSenderThread);

    std::thread m_scriptThread;
    std::atomic<bool> m_scriptStop{false};
    CEvent m_scriptStopEvent{true, false};
};

// Body of the start-up sender thread.
int ScriptThreadProc(CSerialDevice* device);
// The index 0 .. 15 of the rate in the baud table, -1 when it is not there.
int FindBaudIndex(int baudRate);
// Converts pairs of hexadecimal digits into bytes (a last odd character is
// ignored; a pair that holds no hexadecimal digit gives no byte).
void ParseTermination(const std::string& hexText, std::string& bytes);
// The termination bytes of a command termination choice.
std::string TerminationBytes(const std::string& termination, const std::string& customHex);
// Line hook of T70 magnetometer links: smooths the values at the first and
// last decimal point of each line in place; returns 0.
int SmoothLineHook(void* state, char* ringStart, char* writePos, int ringSize, int terminator);
