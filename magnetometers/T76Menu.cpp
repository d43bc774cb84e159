// The T76/T64 menu dialogue: detection, the parameter listing, the depth
// calibration and parameter setting through the instrument's prompts.
#include "T76Menu.h"

#include "devices/SurveyContext.h"
#include "devices/links/SerialClient.h"
#include "devices/links/TCPConnection.h"
#include "magnetometers/MagHost.h"
#include "magnetometers/T76Mag.h"
#include "platform/Words.h"
#include "platform/NumberText.h"
#include "platform/Threads.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <termios.h>
#include <thread>
#include <vector>

namespace {

class CSteadyT76Clock : public IT76Clock
{
public:
    long long NowMs() override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void Pause(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

CSteadyT76Clock g_steadyClock;
std::atomic<IT76Clock*> g_clock{nullptr};
T76DialogueRunner g_runner;
T76DepthCalibrationDialog g_calibrationDialog;

constexpr int READER_LINE_MAX = 5000;
constexpr int ANSWER_MAX = 1000;
constexpr int READ_ATTEMPTS = 10000;
constexpr int ANSWER_PASSES = 1000;
// Several magnetometers may be set up one after the other: each failure
// names its device by the alias the operator knows it by.
std::string NoResponseText(const std::string& alias)
{
    return "There is no response from magnetometer" + (alias.empty() ? "" : " " + alias) +
           ".\n Please make sure it is up and check the connection,\nthen try again";
}
std::string NotBidirectionalText(const std::string& alias)
{
    return "Magnetometer" + (alias.empty() ? "" : " " + alias) +
           " does not respond to the commands.\nPlease check that connection is bidirectional!";
}
const char* const SERVICE_WORD = "KOLMIBE";
const char* const DEPTH_PROMPTS[4] = {"depth  scale factor :", "depth  bias sign (0 = add, 1=subtract) :",
                                      "depth  bias :", "depth  decimals :"};

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}


bool FirstWordIsData(const std::string& line)
{
    const std::vector<std::string> w = SplitWords(line);
    return !w.empty() && w[0][0] == '=';
}

// A data line while detecting: its second word is a number other than 0.
bool IsDetectedDataLine(const std::string& line)
{
    const std::vector<std::string> w = SplitWords(CutT76TimeStamp(line));
    if (w.size() < 2)
        return false;
    double value = 0;
    return ParseRealPrefix(w[1], value) && value != 0;
}

// The echo of a typed 'Q': the line holds nothing else before its time stamp.
bool IsEchoedQ(const std::string& line)
{
    if (line.empty() || line[0] != 'Q')
        return false;
    const std::string text = CutT76TimeStamp(line);
    return text.find_first_not_of(" \t\r\n", 1) == std::string::npos;
}

// The number after the last ':' of a prompt.
int NumberAfterColon(const std::string& answer)
{
    const std::size_t colon = answer.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(answer.c_str() + colon + 1);
}

int Show(IT76MessageWindow* window, const std::string& text, int raw = 0)
{
    return window ? window->AddText(text, raw) : 0;
}

int Cancelled(IT76MessageWindow* window)
{
    return window ? window->IsCancelled() : 0;
}

// One conversation with the instrument over a link of its own.
class CT76Conversation
{
public:
    CT76Conversation(CSerial& link, CSerialClient& reader, IT76MessageWindow* window)
        : m_link(link), m_reader(reader), m_window(window), m_clock(GetT76Clock())
    {
    }

    void Type(char c) { m_link.WriteByte(static_cast<BYTE>(c)); }
    void Type(const std::string& text)
    {
        for (char c : text)
            Type(c);
    }
    // Prompts get one character at a time with a pause behind each; the port
    // writes through at once, so there is nothing left to flush.
    void TypeSlowly(const std::string& text)
    {
        for (char c : text) {
            Type(c);
            m_clock.Pause(100);
        }
    }
    void TypeRepeated(const std::string& text, int times)
    {
        for (int i = 0; i < times; ++i)
            Type(text);
    }
    // Drops what came in so far. Only the reader's view: purging the port
    // would also drop typed characters still on their way out.
    void Discard() { m_reader.ResetCursor(); }
    // Empties the link before a new request (nothing typed is pending then).
    void EmptyLink() { m_link.ResetRing(); }
    // Waits until the typed characters left the port: closing it purges.
    void Flush()
    {
        if (ISerialPort* port = m_link.GetPort(); port && port->IsOpen()) {
            ::tcdrain(port->Fd());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // A line with its time stamp, or false when none came within a read's wait.
    bool ReadLine(std::string& line)
    {
        const int n = m_reader.ReadLineStamped(m_buffer, nullptr);
        if (n <= 0)
            return false;
        line.assign(m_buffer, static_cast<std::size_t>(n));
        return true;
    }

    // What the instrument answered to a prompt: the bytes until it fell
    // silent, at most 1000; empty when nothing came.
    std::string ReadAnswer()
    {
        std::string answer;
        m_reader.WaitForData(100);
        while (answer.size() < ANSWER_MAX) {
            const int b = m_reader.ReadByte();
            if (b >= 0) {
                answer += static_cast<char>(b);
                continue;
            }
            if (answer.empty())
                break;
            // A prompt may arrive in pieces: wait a moment for the rest.
            m_reader.WaitForData(20);
            if (!m_reader.HasUnreadData())
                break;
        }
        return answer;
    }

    CSerial& m_link;
    CSerialClient& m_reader;
    IT76MessageWindow* m_window;
    IT76Clock& m_clock;

private:
    char m_buffer[READER_LINE_MAX + 32];
};

} // namespace

void SetT76Clock(IT76Clock* clock)
{
    g_clock = clock;
}

IT76Clock& GetT76Clock()
{
    IT76Clock* clock = g_clock.load();
    return clock ? *clock : g_steadyClock;
}

void SetT76DialogueRunner(T76DialogueRunner runner)
{
    g_runner = std::move(runner);
}

int RunT76Dialogue(const std::function<int()>& dialogue)
{
    return g_runner ? g_runner(dialogue) : dialogue();
}

void SetT76DepthCalibrationDialog(T76DepthCalibrationDialog dialog)
{
    g_calibrationDialog = std::move(dialog);
}

int DrainComInput(CSerialClient& reader, IT76MessageWindow* window)
{
    IT76Clock& clock = GetT76Clock();
    int quiet = 0;
    for (int check = 0; check < 100 && !Cancelled(window); ++check) {
        if (reader.HasUnreadData()) {
            reader.ResetCursor();
            quiet = 0;
        } else if (++quiet > 10) {
            return 1;
        }
        clock.Pause(100);
    }
    return 0;
}

// --- parameters through the prompts

int CT76Mag::SetParameter(CSerial* link, CSerialClient* reader, IT76MessageWindow* window, const std::string& command,
                          int count, const char* const prompts[], const char* const values[], int withSecond,
                          const std::string& second)
{
    IT76Clock& clock = GetT76Clock();
    clock.Pause(2000);
    if (!link || !reader || !link->IsOpen())
        return 0;
    CT76Conversation talk(*link, *reader, window);
    DrainComInput(*reader, window);
    talk.EmptyLink();
    talk.TypeSlowly(command);
    if (withSecond)
        talk.TypeSlowly(second);
    for (int pass = 0; pass < ANSWER_PASSES; ++pass) {
        const std::string answer = talk.ReadAnswer();
        if (answer.empty())
            continue;
        const std::string shown = answer.size() > 2 ? answer.substr(2) : std::string();
        Show(window, shown);
        for (int i = 0; i < count; ++i) {
            if (!Contains(answer, prompts[i]))
                continue;
            // Erase the value the instrument proposes behind its colon.
            const std::size_t colon = answer.rfind(':');
            talk.TypeSlowly(std::string(answer.size() - colon - 1, '\b'));
            talk.TypeSlowly(values[i]);
            char text[200];
            std::snprintf(text, sizeof text, "*** New value: %s ***", values[i]);
            Show(window, text);
            break;
        }
        if (shown.compare(0, 2, "->") == 0)
            return 1;
        if (Contains(answer, ":")) {
            talk.Discard();
            talk.Type('\r');
            clock.Pause(500);
        }
    }
    return 0;
}

// --- the depth calibration

int CT76Mag::CalibrateDepth(CSerial* link, CSerialClient* reader, IT76MessageWindow* window)
{
    IT76Clock& clock = GetT76Clock();
    clock.Pause(2000);
    if (!link || !reader || !link->IsOpen())
        return 0;
    CT76Conversation talk(*link, *reader, window);
    DrainComInput(*reader, window);
    talk.EmptyLink();
    Show(window, "Preparing for depth calibration...");

    // 1. Show the depth in the data lines as a raw count: its display
    // position (after every other channel when it had none) and format.
    int largest = 0, depthPosition = 0;
    bool formatSet = false;
    for (int pass = 0; pass < 2 && !Cancelled(window); ++pass) {
        link->ResetRing();
        talk.Type('F');
        clock.Pause(1000);
        for (int i = 0; i < ANSWER_PASSES && !Cancelled(window); ++i) {
            const std::string answer = talk.ReadAnswer();
            if (answer.empty())
                continue;
            Show(window, answer.size() > 2 ? answer.substr(2) : std::string());
            Trace("%s\n", answer.c_str());
            if (Contains(answer, "display position") && Contains(answer, ":")) {
                const int position = NumberAfterColon(answer);
                largest = std::max(largest, position);
                if (Contains(answer, "depth display position")) {
                    depthPosition = position;
                    if (pass == 1 && depthPosition == 0)
                        depthPosition = largest + 1;
                    if (depthPosition != 0) {
                        const int erase = depthPosition > 99 ? 3 : depthPosition > 9 ? 2 : 1;
                        talk.TypeSlowly(std::string(static_cast<std::size_t>(erase), '\b'));
                        const std::string digits = std::to_string(depthPosition);
                        talk.TypeSlowly(digits);
                        Trace("depth position = %s\n", digits.c_str());
                    }
                }
            }
            if (pass == 0 && Contains(answer, "depth display format :")) {
                std::size_t end = answer.size();
                while (end > 0 && (answer[end - 1] == '#' || answer[end - 1] == '.'))
                    --end;
                talk.TypeSlowly(std::string(answer.size() - end, '\b'));
                talk.TypeSlowly("####");
                formatSet = true;
            }
            if (answer.size() > 2 && answer.compare(2, 2, "->") == 0)
                break;
            if (Contains(answer, ":")) {
                talk.Discard();
                talk.Type('\r');
                clock.Pause(500);
            }
        }
        if (pass == 0 && depthPosition != 0 && formatSet)
            break;
    }

    // 2. Identity coefficients, so the lines carry the raw count.
    link->ResetRing();
    const char* const identity[4] = {"1", "0", "0", "0"};
    SetParameter(link, reader, window, "P", 4, DEPTH_PROMPTS, identity, 1, SERVICE_WORD);

    // 3. Running again, for the live readings.
    talk.TypeRepeated("R\nY\n", 10);
    std::string line;
    for (int i = 0; i < READ_ATTEMPTS; ++i) {
        if (Cancelled(window))
            return 0;
        if (!talk.ReadLine(line))
            continue;
        if (Contains(line, "Running magnetometer software") || FirstWordIsData(line))
            break;
    }
    if (Cancelled(window))
        return 0;

    // 4. The operator fits the readings to known depths.
    T76DepthCalibration calibration;
    calibration.fieldNumber = depthPosition;
    calibration.multiplier = GetMagHost().GetT64CalibrationMultiplier();
    calibration.readLine = [&talk](std::string& text) { return talk.ReadLine(text); };
    const bool fitted = g_calibrationDialog && g_calibrationDialog(calibration) == IDOK && calibration.scale != 0;

    // 5. Into the menu again; the coefficients and the format for metres.
    talk.TypeRepeated("Q\n", 10);
    if (fitted) {
        int h = 0, m = 0, sign = 0;
        if (!ComputeT76DepthCoefficients(calibration.scale, calibration.bias, h, m, sign)) {
            AfxMessageBox("Coefficients are out of range. Calibration aborted.", MB_ICONINFORMATION);
        } else {
            const std::string hs = std::to_string(h), ss = std::to_string(sign), ms = std::to_string(m);
            const char* const coefficients[4] = {hs.c_str(), ss.c_str(), ms.c_str(), "5"};
            const char* const formatPrompt[1] = {"depth display format :"};
            const char* const format[1] = {"###.##"};
            if (SetParameter(link, reader, window, "P", 4, DEPTH_PROMPTS, coefficients, 1, SERVICE_WORD) &&
                SetParameter(link, reader, window, "F", 1, formatPrompt, format, 0, "")) {
                DrainComInput(*reader, window);
                talk.EmptyLink();
                // The instrument keeps its settings over a power cycle.
                talk.Type('S');
                clock.Pause(200);
                talk.Type('Y');
                clock.Pause(200);
                AfxMessageBox("Depth calibration complete.", MB_ICONINFORMATION);
            }
        }
    }
    talk.Flush();
    talk.Discard();
    return 1;
}

// --- the set-up dialogue

int CT76Mag::RunSetupDialogue(T76SetupOutcome& outcome)
{
    IT76Clock& clock = GetT76Clock();
    std::unique_ptr<CTCPConnection> link;
    const bool network = m_connectionMode != CONNECTION_COM;
    const char* protocol = m_connectionMode == CONNECTION_UDP         ? "udp"
                           : m_connectionMode == CONNECTION_MULTICAST ? "ip"
                                                                      : "tcp";
    link = std::make_unique<CTCPConnection>(m_host, m_service, protocol);
    if (link->Init(m_baudIndex, m_portIndex, m_parityIndex, m_stopBitsIndex, 8 - m_dataBitsIndex) != 1)
        return 0;
    int opened = 0;
    if (network) {
        link->SetTransportMode(1);
        std::string error;
        opened = link->SetEndpoint(m_host, m_service, protocol, &error);
    } else {
        opened = link->Open(m_baudIndex, m_portIndex, m_parityIndex, m_stopBitsIndex, 8 - m_dataBitsIndex);
    }
    if (opened != 1)
        return 0;
    CSerialClient reader;
    if (reader.AttachToLink(link.get(), 1, READER_LINE_MAX, '\n') != 1)
        return 0;
    IT76MessageWindow* window = CreateT76MessageWindow();
    CT76Conversation talk(*link, reader, window);

    enum
    {
        OK,
        FAILED_QUIET, // no data, no menu, data instead of running
        FAILED_ONE_WAY, // data went on while the menu was asked for
        CANCELLED
    } state = OK;
    std::string line;
    std::vector<std::string> listing;
    int nextLines = 0;

    // 1. Wait for data lines.
    // The minute starts before the window says so, or a caller that reacts to the text races it.
    long long started = clock.NowMs();
    Show(window, "Waiting for magnetometer messages... (60 sec)");
    for (int found = 0; found < 5;) {
        if (Cancelled(window)) {
            state = CANCELLED;
            break;
        }
        if (clock.NowMs() - started > 60000) {
            state = FAILED_QUIET;
            break;
        }
        if (!talk.ReadLine(line) || !IsDetectedDataLine(line))
            continue;
        if (++found >= 2)
            Show(window, line);
    }
    if (state == OK)
        Trace("Mag found!\n");

    // 2. Into the menu.
    bool backToRunning = false;
    if (state == OK) {
        talk.TypeRepeated("Q\n", 10);
        started = clock.NowMs();
        long long heard = started;
        int dataLines = 0;
        bool menu = false;
        for (int i = 0; i < READ_ATTEMPTS && !menu && state == OK; ++i) {
            if (Cancelled(window)) {
                backToRunning = true;
                state = CANCELLED;
                break;
            }
            if (clock.NowMs() - started > 100000)
                break;
            if (!talk.ReadLine(line)) {
                // Silence is measured from the last line: an instrument that
                // keeps sending slowly is there, it only does not hear us.
                if (clock.NowMs() - heard > 30000)
                    state = FAILED_QUIET;
                continue;
            }
            heard = clock.NowMs();
            if (IsEchoedQ(line))
                outcome.echo = 1;
            Show(window, line);
            if (FirstWordIsData(line) && ++dataLines > 100)
                state = FAILED_ONE_WAY;
            else if (Contains(line, "Display all parameters"))
                menu = true;
        }
        // Lines kept coming and the menu never did: the requests do not reach it.
        if (state == OK && !menu)
            state = FAILED_ONE_WAY;
    }

    // 3. The depth calibration, when asked for.
    bool ended = false;
    if (state == OK && m_depthCalibrationAtSetup &&
        AfxMessageBox("Proceed with depth calibration?", MB_YESNO | MB_ICONQUESTION) == IDYES &&
        CalibrateDepth(link.get(), &reader, window) == 0) {
        state = CANCELLED;
        ended = true;
    }

    // 4. The listing.
    if (state == OK) {
        clock.Pause(2000);
        link->ResetRing();
        talk.Type('D');
        int sensor = 0;
        for (int i = 0; i < READ_ATTEMPTS; ++i) {
            if (Cancelled(window)) {
                backToRunning = true;
                state = CANCELLED;
                break;
            }
            if (!talk.ReadLine(line))
                continue;
            listing.push_back(std::to_string(sensor) + " " + line);
            Show(window, line);
            if (Contains(line, "---------- Next")) {
                ++sensor;
                ++nextLines;
            }
            if (Contains(line, "---------- Done"))
                break;
        }
        Show(window, "Please wait for operation to complete...");
        backToRunning = true;
    }

    // 5. Running again: also after a cancel, so the instrument measures on.
    if (backToRunning && !ended) {
        talk.TypeRepeated("R\nY\n", 10);
        if (state == OK && Cancelled(window))
            state = CANCELLED;
        for (int i = 0; i < READ_ATTEMPTS && state == OK; ++i) {
            if (Cancelled(window)) {
                state = CANCELLED;
                break;
            }
            if (!talk.ReadLine(line))
                continue;
            Trace("%s", line.c_str());
            if (FirstWordIsData(line)) {
                Trace("no_connection=1\n");
                state = FAILED_QUIET;
                break;
            }
            if (Contains(line, "Running")) {
                Trace("Magnetometer running again!\n");
                break;
            }
            if (i == READ_ATTEMPTS - 1)
                state = FAILED_QUIET;
        }
    }

    // 6. What the listing teaches.
    if (state == OK) {
        outcome.layout = LearnT76Channels(listing, nextLines);
        outcome.learnt = !outcome.layout.names.empty();
    }

    if (window)
        window->Close();
    Trace("duplex = %d\n", outcome.echo);
    talk.Flush();
    reader.DetachFromLink();
    link->CloseConnection();
    link.reset();
    if (state == FAILED_QUIET || state == FAILED_ONE_WAY) {
        const std::string alias = GetAlias();
        AfxMessageBox(state == FAILED_ONE_WAY ? NotBidirectionalText(alias) : NoResponseText(alias), MB_ICONSTOP);
        return 0;
    }
    return state == OK ? 1 : 0;
}
