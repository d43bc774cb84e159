/*
 * Runs a device that delivers lines or records over a COM port, a network connection or a replay
 * file. Start picks or makes the link, opens it and may launch a thread that sends the start-up
 * commands. ParseString turns a received line into a calibrated sample and pushes it into a ring,
 * while SmoothLineHook alters the numbers of a line inside the link's own ring. The script thread
 * uses the device and its link, so Start stops it before closing the link, and Remove and the
 * destructor stop it first. Serialize keeps the settings that Start later applies.
 */
#include "SerialDevice.h"
#include "platform/Units.h"

#include "devices/DeviceArray.h"
#include "devices/links/PortEntries.h"
#include "devices/Sample.h"
#include "devices/links/Serial.h"
#include "devices/links/SerialClient.h"
#include "devices/links/SerialDemo.h"
#include "devices/SerialDeviceClient.h"
#include "devices/SurveyContext.h"
#include "devices/links/WSCSSerialConnection.h"
#include "display/DisplayArray.h"
#include "interpolator/geodesy/NumericHelpers.h"
#include "platform/Archive.h"
#include "platform/Paths.h"
#include "platform/ui/UiSeams.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

// Registers the class so that an archive can create it by name, which needs the default
// constructor. The schema number here is separate from RECORD_VERSION, which Serialize writes and
// checks itself.
IMPLEMENT_SERIAL(CSerialDevice, CDevice, 1)

namespace {

// A serial terminal that keeps the link's raw tap longer than this (x 100 ms)
// stops the start-up script.
constexpr int kTapWaits = 101;

std::string BaseName(const std::string& path) { return FileNameOf(path); }

// Gives SmoothLineHook the void signature used for SetLineHook; its int result is dropped.
void SmoothLineHookAdapter(void* user, char* ringStart, char* writePos, int ringSize, int terminator)
{
    SmoothLineHook(user, ringStart, writePos, ringSize, terminator);
}

} // namespace

CSerialDevice::CSerialDevice()
{
    m_name = "SerialDevice";
    m_channelCount = 5;
    m_maxHardwareChannels = 1000;
    m_fastestSamplingRate = 0.1;
    m_samplingInterval = 0.1;
}

CSerialDevice::~CSerialDevice()
{
    // Must come first: the script thread reads members of this object, and destroying a
    // std::thread that is still joinable ends the program.
    StopScriptThread();
    // Another device may share the link and have its own hook there, so the hook is removed only
    // if it carries this device's state. This has to precede the delete, or the link would keep a
    // pointer to freed memory.
    if (m_link && m_smoothing && m_link->m_lineHookUser == m_smoothing)
        m_link->SetLineHook(nullptr, nullptr, 0);
    delete m_smoothing;
    m_smoothing = nullptr;
}

// --- the record

void CSerialDevice::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        // The version goes first so that loading knows which fields follow. The order written here
        // must match the order read below; a new field needs a higher RECORD_VERSION and its own
        // version test, or older files are read out of step.
        ar << RECORD_VERSION;
        CDevice::Serialize(ar);
        ar << m_baudIndex << m_portIndex << m_terminator << m_maxLineLength;
        ar << m_replayFile << m_replayFromFile << m_replayPacing << m_replayPauseMs << m_binaryData;
        ar << m_switchSourceOnLoad;
        ar.WriteCount(static_cast<DWORD>(m_prefixes.size()));
        for (const std::string& p : m_prefixes)
            ar << p;
        ar << m_unfilteredLogging << m_prefixPolicy;
        ar << m_host << m_service << m_connectionMode;
        ar << m_useAdvancedSettings << m_dataBitsIndex << m_parityIndex << m_stopBitsIndex;
        ar << m_ppsMode << m_ppsLine << m_ppsPrefix;
        ar << static_cast<int>(m_channelCalibrations.size());
        for (const ChannelCalibration& c : m_channelCalibrations)
            ar << c.scale << c.bias << c.depth << c.interpolator;
        ar << m_sendStartupScript << m_commandTermination << m_commandIntervalMs << m_charIntervalMs
           << m_showTerminal << m_hexCommands << m_customTermination;
        StoreTextList(ar, m_startupCommands);
        StoreTextList(ar, m_shutdownCommands);
        return;
    }

    int version = 0;
    ar >> version;
    // A record newer than this code is refused too, because its unknown fields would be mistaken
    // for the data that follow.
    if (version < 1 || version > RECORD_VERSION)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    m_loadedVersion = version;
    CDevice::Serialize(ar);
    ar >> m_baudIndex >> m_portIndex >> m_terminator >> m_maxLineLength;
    if (version >= 2)
        ar >> m_replayFile >> m_replayFromFile >> m_replayPacing >> m_replayPauseMs >> m_binaryData;
    // The tests follow the order of the fields in the record, not the version numbers: this field
    // came with version 4 but lies before the prefixes of version 3. A version 3 record goes
    // straight from the replay settings to the prefixes.
    if (version >= 4)
        ar >> m_switchSourceOnLoad;
    if (version >= 3) {
        const DWORD n = ar.ReadCount();
        m_prefixes.clear();
        for (DWORD i = 0; i < n; ++i) {
            std::string p;
            ar >> p;
            m_prefixes.push_back(std::move(p));
        }
    }
    if (version >= 5)
        ar >> m_unfilteredLogging >> m_prefixPolicy;
    if (version >= 6)
        ar >> m_host >> m_service >> m_connectionMode;
    if (version >= 7)
        ar >> m_useAdvancedSettings >> m_dataBitsIndex >> m_parityIndex >> m_stopBitsIndex;
    if (version >= 8)
        ar >> m_ppsMode >> m_ppsLine >> m_ppsPrefix;
    if (version >= 9) {
        int n = 0;
        ar >> n;
        // The storing branch writes the size of a vector here, so a negative number means a
        // damaged record.
        if (n < 0)
            AfxThrowArchiveException(CArchiveException::badIndex, ar.GetFilePath());
        m_channelCalibrations.clear();
        for (int i = 0; i < n; ++i) {
            ChannelCalibration c;
            ar >> c.scale >> c.bias >> c.depth >> c.interpolator;
            m_channelCalibrations.push_back(c);
        }
    }
    if (version >= 10) {
        ar >> m_sendStartupScript >> m_commandTermination >> m_commandIntervalMs >> m_charIntervalMs >>
            m_showTerminal >> m_hexCommands >> m_customTermination;
        LoadTextList(ar, m_startupCommands);
        LoadTextList(ar, m_shutdownCommands);
    }
    // A one-time request to swap between live port and replay file. The flag is cleared once the
    // swap is done, so saving and loading again does not swap back.
    if (version >= 4 && m_switchSourceOnLoad) {
        m_replayFromFile = !m_replayFromFile;
        m_switchSourceOnLoad = 0;
    }
    // Without the advanced settings the stored indexes must not take effect. Index 0 for the data
    // bits means 8, as Start passes 8 - m_dataBitsIndex.
    if (version >= 7 && !m_useAdvancedSettings)
        m_dataBitsIndex = m_parityIndex = m_stopBitsIndex = 0;
    if (version >= 2)
        ResolveMissingFileToProgramFolder(m_replayFile);
}

// --- lifecycle

int CSerialDevice::Remove()
{
    StopScriptThread();
    // Sends the shut-down commands while the link still exists. The script thread has been joined
    // by now, so the two scripts cannot mix on the line.
    SendScript(1, false);
    if (m_link && m_smoothing && m_link->m_lineHookUser == m_smoothing)
        m_link->SetLineHook(nullptr, nullptr, 0);
    return CDevice::Remove();
}

CDeviceClient* CSerialDevice::CreateDeviceClient(int minIntervalMs)
{
    auto* client = new CSerialDeviceClient;
    // A client that fails to initialise is deleted here, so the caller gets either a usable client
    // or null.
    if (!client->Init(this, 1, m_maxLineLength, m_terminator, m_binaryData)) {
        delete client;
        return nullptr;
    }
    client->SetMinInterval(minIntervalMs);
    client->SetPrefixFilter(m_prefixes, m_prefixPolicy, m_unfilteredLogging);
    return client;
}

int CSerialDevice::Start()
{
    int result = 1;
    bool shared = false;
    const int playback = IsPlaybackMode();
    CDeviceArray* survey = m_owner ? m_owner : GetOpenSurvey();

    // 1. A second device on a COM port shares the first one's link.
    if (m_connectionMode == CONNECTION_COM && !m_replayFromFile && !playback && survey) {
        // Takes the first device with a matching link. Sharing needs a link without a fixed record
        // length and text devices on both sides, since the sharers read the same stream of lines.
        for (CDevice* d : survey->m_devices) {
            auto* other = dynamic_cast<CSerialDevice*>(d);
            if (!other || other == this || !other->GetLink())
                continue;
            CConnection* link = other->GetLink();
            // A device replaying a file only names the port: it holds nothing
            // this device could share, and its replay must go on.
            if (link->GetLinkType() == LINK_TYPE_REPLAY)
                continue;
            if (link->GetRecordLength() != 0 || !IsTextDevice() || !other->IsTextDevice())
                continue;
            int port = -1;
            link->GetPortSettings(&port, nullptr);
            if (port != m_portIndex)
                continue;
            // The question is skipped only if both devices have been told not to ask. Any answer
            // but Yes makes Start return 0 with this device's link unchanged; after Yes the choice
            // is stored in both devices.
            if (!(m_portShareNoAsk && other->m_portShareNoAsk)) {
                char message[512];
                std::snprintf(message, sizeof message, "Port COM%d is already taken by device \"%s\"",
                              m_portIndex + 1, other->GetAlias().c_str());
                int dontAsk = 0;
                if (GetSurveyContext().AskPortTaken(message, "Append device to the serial port?", dontAsk) != IDYES)
                    return 0;
                m_portShareNoAsk = other->m_portShareNoAsk = dontAsk;
            }
            // On a restart the device may already hold this link; adding another share then would
            // count it twice.
            if (link != m_link) {
                // An own link on another port would keep that port open.
                ReleaseLink();
                link->AddShare();
                m_link = link;
            }
            shared = true;
            break;
        }
    }

    // 2. Make the link.
    if (!m_link) {
        CSerial* serial = nullptr;
        // Playback takes precedence over the device's own replay setting, and neither of these two
        // branches opens a real port.
        if (playback) {
            auto* demo = new CSerialDemo;
            demo->SetChannelMode();
            serial = demo;
        } else if (m_replayFromFile) {
            serial = new CSerialDemo(m_replayFile, m_replayPacing, m_replayPauseMs);
        } else {
            auto* link = new CWSCSSerialConnection(m_host, m_service, "tcp");
            link->SetTransportMode(m_connectionMode);
            m_link = link;
            InstallRawDataCallback();
            const SurveySettings settings = GetSurveyContext().GetSettings();
            // The smoothing state is made for any device once the filter parameter is above 0, but
            // the hook that uses it is installed just for the class CT70Mag. For other devices the
            // state stays idle until it is deleted.
            if (settings.mFilterParameter > 0) {
                delete m_smoothing;
                m_smoothing = new SmoothingState;
                if (IsOfClassNamed(*this, "CT70Mag")) {
                    m_smoothing->factor = settings.mFilterParameter;
                    m_smoothing->threshold = settings.spikeFilterParameter;
                    link->SetLineHook(m_smoothing, SmoothLineHookAdapter, 0);
                }
            }
            serial = link;
        }
        m_link = serial;
        serial->SetPpsLogging(m_ppsMode, m_ppsLine, m_ppsPrefix.c_str());
        // The data bits index counts down from 8: index 0 gives 8 bits, index 1 gives 7.
        if (serial->Init(m_baudIndex, m_portIndex, m_parityIndex, m_stopBitsIndex, 8 - m_dataBitsIndex) != 1)
            result = 0;
    } else if (!playback) {
        m_link->SetReplayFile(m_replayFile, m_replayPacing, m_replayPauseMs);
    }

    // 3. Re-configure a running link: shut-down commands first.
    if (auto* serial = dynamic_cast<CSerial*>(m_link))
        serial->m_deviceOwned = 1;
    // The old script thread must be gone before the link closes under it. Joining it here also
    // allows step 6 to assign a new thread, because assigning to a joinable std::thread ends the
    // program.
    StopScriptThread();
    SendScript(1, false);
    m_link->CloseConnection();
    m_link->SetDriverOptions(m_terminator, 1000);

    // 4. Open.
    int opened = 0;
    std::string error;
    // While the ports are being adjusted nothing is opened, and counting this as success keeps the
    // warning in step 5 from appearing.
    if (GetSurveyContext().IsAdjustingPorts()) {
        opened = 1;
    } else if (m_connectionMode != CONNECTION_COM && !m_replayFromFile && !playback) {
        // Mode 0 is the serial transport. A link left over from a COM setting has to leave it
        // before SetEndpoint, and the branch below switches back the other way.
        if (m_link->GetTransportMode() == 0)
            m_link->SetTransportMode(1);
        const char* protocol = m_connectionMode == CONNECTION_UDP         ? "udp"
                               : m_connectionMode == CONNECTION_MULTICAST ? "ip"
                                                                          : "tcp";
        opened = m_link->SetEndpoint(m_host, m_service, protocol, &error);
    } else {
        if (m_link->GetTransportMode() != 0)
            m_link->SetTransportMode(0);
        m_link->SetPpsLogging(m_ppsMode, m_ppsLine, m_ppsPrefix.c_str());
        opened = m_link->Open(m_baudIndex, m_portIndex, m_parityIndex, m_stopBitsIndex, 8 - m_dataBitsIndex);
    }

    // 5. A failed open is reported; the device still starts.
    if (!shared && opened == 0) {
        char text[1024];
        if (m_replayFromFile)
            std::snprintf(text, sizeof text, "Could not open file %s", m_replayFile.c_str());
        else if (!error.empty())
            std::snprintf(text, sizeof text, "%s", error.c_str());
        else
            std::snprintf(text, sizeof text, "Could not open COM%d!", m_portIndex + 1);
        AfxMessageBox(text, MB_ICONWARNING);
        // reported: the device starts anyway and waits for its port
        result = 1;
    }

    // 6. Start-up commands on their own thread.
    if (m_sendStartupScript) {
        // The flag and the event still carry the last StopScriptThread. Both are reset before the
        // thread exists, or the new script would stop at its first pause.
        m_scriptStop = false;
        m_scriptStopEvent.Reset();
        m_scriptThread = std::thread(ScriptThreadProc, this);
    }

    // 7.
    const int base = CDevice::Start();
    return result == 1 ? base : 0;
}

// --- descriptions

std::string CSerialDevice::GetPortText() const
{
    char buf[600];
    // The text follows m_portIndex alone: values below 256 are COM ports counted from zero, so 2
    // reads COM3, while 256 is TCP, 257 is UDP and anything else is shown as multicast.
    if (m_portIndex < 256) {
        // An index outside the table, such as the -1 from FindBaudIndex, is shown as 0 Bd instead
        // of reading past the table.
        const int baud = m_baudIndex >= 0 && m_baudIndex < 16 ? g_baudTable[m_baudIndex] : 0;
        std::snprintf(buf, sizeof buf, "COM%d%s,%dBd", m_portIndex + 1, IsDriverComPort(m_portIndex + 1) ? "(*)" : "",
                      baud);
    } else if (m_portIndex == 256) {
        std::snprintf(buf, sizeof buf, "TCP/IP %s:%s", m_host.c_str(), m_service.c_str());
    } else if (m_portIndex == 257) {
        std::snprintf(buf, sizeof buf, "UDP Port: %s", m_service.c_str());
    } else {
        std::snprintf(buf, sizeof buf, "Multicast UDP %s:%s", m_host.c_str(), m_service.c_str());
    }
    return buf;
}

int CSerialDevice::GetDescription(std::string& text)
{
    const int w = m_displays.GetTotalDisplay();
    CDisplay* first = m_displays.GetDisplay(0);
    // The slot count is that of the first display, not a sum over the windows; without a display
    // it is 0.
    const int s = first ? first->GetSlotCount() : 0;
    const std::string counts = std::to_string(w) + (w == 1 ? " Window" : " Windows") + ", " + std::to_string(s) +
                               (s == 1 ? " Slot" : " Slots");
    if (m_replayFromFile)
        text = BaseName(m_replayFile) + ", " + m_name + ",  " + m_alias + ", " + counts;
    else
        text = m_name + ", " + m_alias + ", " + GetPortText() + ", " + counts;
    return 1;
}

int CSerialDevice::GetShortDescription(std::string& text)
{
    if (m_replayFromFile)
        text = BaseName(m_replayFile) + ", " + m_name + ", " + m_alias;
    else
        text = m_name + ", " + m_alias + ", " + GetPortText();
    return 1;
}

// --- parsing

int CSerialDevice::ParseString(const char* line, double time, CSampleRing* ring, int length)
{
    // The result is -1 without a ring, 0 if the line gave no sample and 1 once a sample was
    // pushed.
    if (!ring)
        return -1;
    const int n = ring->GetValuesPerSample();
    SampleRecord sample;
    if (n < 1 || !sample.Init(n))
        return 0;
    const double f = GetSurveyContext().GetSettings().surveyUnits == 1 ? FEET_PER_METRE : 1.0;
    int count = 0;
    // Configure may change both on the UI thread: one reading per line.
    const int sentence = std::atomic_ref<int>(m_selectedSentence).load();
    if (sentence < 0) {
        // The content of a binary record is not parsed here; a single 1.0 in channel 0 marks its
        // arrival.
        if (std::atomic_ref<int>(m_binaryData).load()) {
            sample.values[0] = 1.0;
            count = 1;
        } else {
            // Copies by the given length, as the received line need not end in a zero byte. A null
            // line or a length of 0 or less becomes an empty text.
            const std::string text(line ? line : "", line && length > 0 ? static_cast<std::size_t>(length) : 0);
            count = ParseNumbers(text.c_str(), sample.values, n);
        }
    } else {
        const std::string text(line ? line : "", line && length > 0 ? static_cast<std::size_t>(length) : 0);
        std::string fields;
        int fieldCount = 0;
        // A line that does not match the selected sentence leaves count at 0 and is dropped below.
        if (m_sentenceSet.FormatMatch(sentence, text, fields, fieldCount) == 1)
            count = ParseNumbers(fields.c_str(), sample.values, n);
    }
    if (count < 1)
        return 0;
    sample.time = time;
    // Keeps the calibration list from changing during the loop. The lock is released before the
    // push, which does not need it.
    std::unique_lock calibrationLock(m_calibrationLock);
    // Stops at the shortest of ring channels, parsed values and calibration entries, so channels
    // the line did not fill are not scaled or shifted.
    const int calibrated = std::min({n, count, static_cast<int>(m_channelCalibrations.size())});
    for (int i = 0; i < calibrated; ++i) {
        const ChannelCalibration& c = m_channelCalibrations[i];
        // Scale and bias come first and the unit conversion last, so the bias of a depth channel
        // is in metres: 10.0 with scale 1 and bias 0.5 gives 10.5, which is then turned into feet
        // if the survey uses them.
        sample.values[i] = sample.values[i] * c.scale + c.bias;
        if (c.depth)
            sample.values[i] *= f;
    }
    calibrationLock.unlock();
    ring->Push(sample);
    return 1;
}

// --- small operations

int CSerialDevice::GetReplayChannel()
{
    if (!m_link || !IsPlaybackMode())
        return 0;
    // The link may be of another type even in playback mode, hence the checked cast; 0 stands for
    // no replay channel.
    auto* demo = dynamic_cast<CSerialDemo*>(m_link);
    return demo ? demo->GetChannel() : 0;
}

int CSerialDevice::IsAuxOptionSet() { return m_sendStartupScript && m_showTerminal ? 1 : 0; }

int CSerialDevice::GetTerminator() { return m_terminator; }

void CSerialDevice::GetPortSettings(int& port, int& baud, std::string& host, std::string& service)
{
    port = m_portIndex;
    baud = m_baudIndex;
    host = m_host;
    service = m_service;
}

void CSerialDevice::SetPortSettings(int port, int baud, int connectionMode, const std::string& host,
                                    const std::string& service)
{
    // Stores the settings without touching a running link; they reach it at the next Start.
    m_portIndex = port;
    m_baudIndex = baud;
    m_connectionMode = connectionMode;
    m_host = host;
    m_service = service;
}

int FindBaudIndex(int baudRate)
{
    for (int i = 0; i < 16; ++i)
        if (g_baudTable[i] == baudRate)
            return i;
    return -1;
}

// --- smoothing line hook

int SmoothLineHook(void* user, char* ringStart, char* writePos, int ringSize, int terminator)
{
    auto* state = static_cast<SmoothingState*>(user);
    if (!state || !ringStart || ringSize <= 0)
        return 0;
    const long end = writePos - ringStart; // one past the terminator
    // Maps any position into the ring, negative ones included: with a size of 100, -3 becomes 97.
    // A line that crosses the end of the ring can thus be read and written like a continuous one.
    auto at = [&](long i) -> char& { return ringStart[((i % ringSize) + ringSize) % ringSize]; };

    // The line, backwards from the byte before the terminator to the previous one.
    long first = end - 1; // the terminator
    std::size_t len = 0;
    // A never-written (zero) byte ends the walk as well: the link's first line.
    for (;;) {
        const unsigned char b = static_cast<unsigned char>(at(first - 1));
        if (b == static_cast<unsigned>(terminator) || b == 0)
            break;
        --first;
        // Gives up, leaving the line as it is, when the walk has gone almost once round the ring
        // or 65536 bytes without meeting a terminator.
        if (++len >= 65536 || len >= static_cast<std::size_t>(ringSize) - 1)
            return 0;
    }
    std::string text(len, '\0');
    for (std::size_t i = 0; i < len; ++i)
        text[i] = at(first + static_cast<long>(i));

    // The first and the last decimal point of the line locate the two numbers. Each field is nine
    // characters, five before the point and three after it, so a point at position 5 covers
    // positions 0 to 8.
    const std::size_t p1 = text.find('.');
    const std::size_t p2 = text.rfind('.');
    // Both nine-character fields must lie wholly inside the line.
    if (p1 == std::string::npos || p1 < 5 || p2 + 4 > len)
        return 0;
    const double x1 = ConvertNumberText(text.c_str() + p1 - 5);
    const double x2 = ConvertNumberText(text.c_str() + p2 - 5);

    // The first usable line has nothing to be smoothed against: it seeds the state and passes
    // unchanged.
    if (state->linesSeen == 0) {
        state->firstSmoothed = state->firstOutput = x1;
        state->secondSmoothed = state->secondOutput = x2;
        state->linesSeen = 1;
        return 0;
    }
    auto smooth = [&](double x, double& s, double& d) {
        // Small changes are damped, larger ones restart the filter at the new value. With factor
        // 1, threshold 10 and both states at 100, an input of 104 gives s = (100 + 208 - 100) / 2
        // = 104 and d = (104 + 100) / 2 = 102. An input of 150 would set both to 150.
        if (std::fabs(x - d) < state->threshold) {
            s = (state->factor * s + 2 * x - d) / (state->factor + 1);
            d = (s + state->factor * d) / (state->factor + 1);
        } else {
            s = d = x;
        }
    };
    smooth(x1, state->firstSmoothed, state->firstOutput);
    smooth(x2, state->secondSmoothed, state->secondOutput);
    ++state->linesSeen;

    auto put = [&](std::size_t point, double value) {
        char field[64];
        // A value too wide for its nine characters is left as received.
        if (std::snprintf(field, sizeof field, "%9.3f", value) != 9)
            return;
        // Overwrites exactly the nine characters that were read, so the line keeps its length and
        // its terminator stays in place; 102 is written as 102.000 with two leading blanks.
        for (int k = 0; k < 9; ++k)
            at(first + static_cast<long>(point) - 5 + k) = field[k];
    };
    put(p1, state->firstOutput);
    put(p2, state->secondOutput);
    return 0;
}

// --- start-up and shut-down commands

void ParseTermination(const std::string& hexText, std::string& bytes)
{
    bytes.clear();
    // Takes the text two characters at a time and ignores an odd last one: "0D0A" gives 13 and 10.
    // Separators shift the pairs, so "0D 0A" gives 13 and 0.
    for (std::size_t i = 0; i + 1 < hexText.size(); i += 2) {
        // Leading blanks skipped, reading stops at the first non-digit ("0D",
        // " D" and "D " all give 13).
        const char pair[3] = {hexText[i], hexText[i + 1], '\0'};
        const char* p = pair;
        while (*p == ' ' || *p == '\t')
            ++p;
        int value = 0;
        int digits = 0;
        for (; *p && std::isxdigit(static_cast<unsigned char>(*p)); ++p, ++digits)
            value = value * 16 + (std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : std::toupper(*p) - 'A' + 10);
        // A pair without a hexadecimal digit is skipped.
        if (digits > 0)
            bytes.push_back(static_cast<char>(value));
    }
}

std::string TerminationBytes(const std::string& termination, const std::string& customHex)
{
    if (termination == "CRLF")
        return "\r\n";
    if (termination == "LF")
        return "\n";
    if (termination == "CR")
        return "\r";
    if (termination == "NONE")
        return {};
    // Any other name selects the custom bytes, which may turn out empty.
    std::string bytes;
    ParseTermination(customHex, bytes);
    return bytes;
}

int ScriptThreadProc(CSerialDevice* device)
{
    // Passing true makes the pauses of the script end early when StopScriptThread asks for it.
    device->SendScript(0, true);
    return 0;
}

int CSerialDevice::SendCommandScript(int which) { return SendScript(which, false); }

bool CSerialDevice::ScriptPause(int ms, bool onSenderThread)
{
    // False tells the caller to abandon the script. Without a pause to wait for, the stop request
    // is still checked, so a script with zero intervals can be stopped too.
    if (ms <= 0)
        return !(onSenderThread && m_scriptStop);
    // Off the sender thread the sleep cannot be cut short, so the caller is blocked for the full
    // time.
    if (!onSenderThread) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    }
    m_scriptStopEvent.Wait(static_cast<DWORD>(ms));
    return !m_scriptStop;
}

int CSerialDevice::SendScript(int which, bool onSenderThread)
{
    CConnection* link = m_link;
    if (!link)
        return -1;
    if (m_showTerminal) {
        // The serial terminal holds the raw tap while it is open.
        for (int waits = 0;; ++waits) {
            bool tapped = false;
            {
                // The tap lock is held just for the look at the pointer and not during the pause,
                // so the terminal can let go of the tap meanwhile.
                std::lock_guard lock(link->m_tapLock);
                tapped = link->m_rawTap.load() != nullptr;
            }
            if (!tapped)
                break;
            // After 101 pauses of 100 ms, about 10 seconds, the script is given up without sending
            // anything. The shut-down script waits in the same way on the thread that calls it.
            if (waits >= kTapWaits || !ScriptPause(100, onSenderThread))
                return -1;
        }
    }
    // Hexadecimal commands get no termination added; they must contain their own end bytes.
    const std::string termination = m_hexCommands ? std::string() : TerminationBytes(m_commandTermination, m_customTermination);
    const std::vector<std::string>& commands = which == 0 ? m_startupCommands : m_shutdownCommands;
    for (const std::string& command : commands) {
        std::string bytes;
        if (m_hexCommands)
            ParseTermination(command, bytes);
        else
            bytes = command;
        bytes += termination;
        // Without a character interval the command goes out in one write, otherwise byte by byte
        // with a pause after each, the last included. Three bytes at 20 ms and a command interval
        // of 500 ms take about 560 ms.
        if (m_charIntervalMs == 0) {
            link->Write(bytes.data(), static_cast<int>(bytes.size()));
        } else {
            for (char b : bytes) {
                link->Write(&b, 1);
                if (!ScriptPause(m_charIntervalMs, onSenderThread))
                    return -1;
            }
        }
        if (!ScriptPause(m_commandIntervalMs, onSenderThread))
            return -1;
    }
    return 0;
}

void CSerialDevice::StopScriptThread()
{
    // Makes repeated calls harmless: with no thread started, or one already joined, there is
    // nothing to stop.
    if (!m_scriptThread.joinable())
        return;
    // The flag is set before the event, so a pause woken by the event finds it set and returns
    // false. A write already under way is finished before the join returns.
    m_scriptStop = true;
    m_scriptStopEvent.Set();
    m_scriptThread.join();
}
