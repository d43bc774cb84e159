#include "SerialDemo.h"

#include "devices/SurveyContext.h"
#include "platform/MailboxTable.h"
#include "platform/Paths.h"
#include "platform/Trace.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

namespace {

// A pause is made only for a forward step below this; longer gaps replay at once.
constexpr double kMaxPacedGapMs = 10000.0;
// At most this many characters per read, the line end included.
constexpr int kMaxFileLine = 1997;

// A missing replay file is looked for in the open survey's folder (surveys
// moved with their data). Without a survey the name stays, so the open fails
// and is reported.
std::string ResolveReplayFileName(const std::string& name)
{
    if (name.empty() || FileExists(name))
        return name;
    const std::string moved = MakeSurveyRelativePath(name);
    return moved.empty() ? name : moved;
}

bool IsWordSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads the three unsigned numbers of "a<sep>b<sep>c"; false when a part is not a number.
bool ReadTriple(const char* p, const char* end, char sep, int out[3])
{
    for (int k = 0; k < 3; ++k) {
        auto r = std::from_chars(p, end, out[k]);
        if (r.ec != std::errc() || out[k] < 0)
            return false;
        p = r.ptr;
        if (k < 2) {
            if (p == end || *p != sep)
                return false;
            ++p;
        }
    }
    return true;
}

} // namespace

CSerialDemo::CSerialDemo() = default;

CSerialDemo::CSerialDemo(const std::string& fileName, int pacing, int pauseMs)
    : m_fileName(ResolveReplayFileName(fileName)), m_pacing(pacing), m_pauseMs(pauseMs)
{
}

CSerialDemo::~CSerialDemo()
{
    CSerialDemo::CloseConnection();
    CloseFile();
    if (int ch = m_channel.exchange(0); ch > 0)
        MailboxDestroy(ch);
}

std::string CSerialDemo::GetFileName()
{
    std::lock_guard lock(m_replayLock);
    return m_fileName;
}

void CSerialDemo::SetPauseFunction(PauseFn pause)
{
    std::lock_guard lock(m_replayLock);
    m_pause = std::move(pause);
}

int CSerialDemo::GetLinkType() { return LINK_TYPE_REPLAY; }
void CSerialDemo::SetChannelMode() { m_channelMode.store(1); }
int CSerialDemo::Write(const char*, int) { return 1; }
int CSerialDemo::WriteByte(BYTE) { return 1; }
int CSerialDemo::ApplyPortSettings() { return 1; }

int CSerialDemo::Init(int baudIndex, int portIndex, int, int, int)
{
    m_isOpen.store(0);
    m_comNumber = portIndex + 1;
    if (baudIndex < 0 || baudIndex > 15)
        baudIndex = 6;
    m_baudRate = g_baudTable[baudIndex];
    m_dataBits = 8;
    m_parity = 0;
    m_stopBits = 0;
    ResetRing();
    return 1;
}

void CSerialDemo::SetReplayFile(const std::string& fileName, int pacing, int pauseMs)
{
    std::lock_guard lock(m_replayLock);
    CloseFile();
    m_fileName = ResolveReplayFileName(fileName);
    m_pacing = pacing;
    m_pauseMs = pauseMs;
    m_lastLineTime = -1;
    m_pendingOffset = -1;
    m_file = std::fopen(m_fileName.c_str(), "rb");
}

void CSerialDemo::CloseFile()
{
    std::lock_guard lock(m_replayLock);
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

// --- opening and closing

void CSerialDemo::StartReaderThread()
{
    m_stopEvent.Reset();
    m_readerDone.Reset();
    m_isOpen.store(1, std::memory_order_release);
    m_readerThread = std::thread([this] { ReaderLoop(); });
}

void CSerialDemo::StopReaderThread()
{
    m_isOpen.store(0, std::memory_order_release);
    m_stopEvent.Set();
    // Ends a pause or a mailbox wait the reader may be in.
    if (const int channel = m_channel.load(); channel > 0)
        MailboxWakeReceiver(channel);
    if (m_readerThread.joinable())
        m_readerThread.join();
}

int CSerialDemo::OpenPort()
{
    if (IsOpen() || m_readerThread.joinable())
        CSerialDemo::CloseConnection();
    ResetRing();
    if (m_channelMode.load()) {
        // A reopened link keeps its mailbox: the playback addresses it by handle.
        if (m_channel.load() <= 0) {
            const int handle = MailboxCreate();
            if (handle <= 0)
                return 0;
            m_channel.store(handle);
        }
    } else {
        std::lock_guard lock(m_replayLock);
        if (!m_fileName.empty()) {
            CloseFile();
            m_file = std::fopen(m_fileName.c_str(), "rb");
            if (!m_file)
                return 0;
            m_lastLineTime = -1;
            m_pendingOffset = -1;
        }
    }
    ApplyPortSettings();
    try {
        StartReaderThread();
    } catch (const std::system_error&) {
        m_isOpen.store(0);
        return 0;
    }
    return 1;
}

int CSerialDemo::CloseConnection()
{
    if (!IsOpen() && !m_readerThread.joinable())
        return 1;
    m_isOpen.store(0, std::memory_order_release);
    std::this_thread::yield();
    Trace("CSerialDemo::CloseConnection %d\n", m_isOpen.load());
    StopReaderThread();
    WakeAllReaders();
    if (!m_channelMode.load())
        CloseFile();
    ResetRing();
    return 1;
}

int CSerialDemo::Release()
{
    const int result = CSerial::Release();
    if (result == 1) {
        {
            std::lock_guard lock(m_replayLock);
            m_fileName.clear();
        }
        CloseFile();
        if (int ch = m_channel.exchange(0); ch > 0)
            MailboxDestroy(ch);
    }
    return result;
}

void CSerialDemo::Cleanup()
{
    if (IsOpen() || m_readerThread.joinable())
        CloseConnection();
}

int CSerialDemo::ReaderLoop()
{
    m_readerThreadId.store(1);
    while (IsOpen())
        OnReceive();
    m_readerThreadId.store(0);
    m_readerDone.Set();
    return 1;
}

// --- replay

int CSerialDemo::ReadAvailable(char* buffer, int size) { return ReadReplay(buffer, size); }

void CSerialDemo::Pause(int ms)
{
    if (m_pause)
        m_pause(ms);
    else if (ms > 0)
        m_stopEvent.Wait(static_cast<DWORD>(ms)); // a close ends the pause at once
}

bool CSerialDemo::ReadFileLine()
{
    int n = 0;
    int c = 0;
    // The file is only touched under the replay lock, so the stream's own
    // lock need not be taken for every byte.
    while (n < kMaxFileLine && (c = getc_unlocked(m_file)) != EOF) {
        m_lineBuffer[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    if (n == 0)
        return false;
    // Read as text: a recorded CR LF ends the line as LF.
    if (n >= 2 && m_lineBuffer[n - 2] == '\r' && m_lineBuffer[n - 1] == '\n') {
        m_lineBuffer[n - 2] = '\n';
        --n;
    }
    m_lineBuffer[n] = 0;
    m_lineLength = n;
    return true;
}

int CSerialDemo::ReadReplay(char* buffer, int size)
{
    if (size <= 0)
        return 0;
    if (m_channelMode.load()) {
        m_pendingOffset = 0;
        const int channel = m_channel.load();
        if (channel <= 0) {
            m_stopEvent.Wait(500);
            return 0;
        }
        // The mailbox's own wait keeps this thread from spinning.
        int n = MailboxReceive(channel, m_lineBuffer, REPLAY_LINE_SIZE);
        if (n < 1)
            return 0;
        m_lineBuffer[n] = 0;
        n = std::min(n, size);
        std::memcpy(buffer, m_lineBuffer, static_cast<size_t>(n));
        return n;
    }

    std::lock_guard lock(m_replayLock);
    if (!m_file) {
        m_stopEvent.Wait(100);
        return 0;
    }
    if (m_pendingOffset >= 0) {
        const int rest = m_lineLength - m_pendingOffset;
        const int n = std::min(rest, size);
        std::memcpy(buffer, m_lineBuffer + m_pendingOffset, static_cast<size_t>(n));
        m_pendingOffset = n < rest ? m_pendingOffset + n : -1;
        return n;
    }

    if (!ReadFileLine()) {
        std::rewind(m_file);
        m_lastLineTime = -1;
        if (!ReadFileLine()) {
            m_lineBuffer[0] = 0; // an empty file delivers nothing, one pause at a time
            m_lineLength = 0;
        }
    }
    m_pendingOffset = 0;

    auto pauseFor = [this](double ms) {
        if (ms >= 0 && ms < kMaxPacedGapMs)
            Pause(static_cast<int>(ms));
    };
    const double t = m_pacing ? ParseLineTime({m_lineBuffer, static_cast<size_t>(m_lineLength)}) : -1;
    if (!m_pacing || t < 0) {
        Pause(m_pauseMs);
    } else if (m_lastLineTime < 0) {
        // The first line only sets the pace: the second is delivered in its place.
        if (ReadFileLine()) {
            const double t2 = ParseLineTime({m_lineBuffer, static_cast<size_t>(m_lineLength)});
            m_lastLineTime = t2;
            pauseFor(t2 - t);
        } else {
            // A file of one line: it is replayed once per pause.
            Pause(m_pauseMs);
        }
    } else {
        pauseFor(t - m_lastLineTime);
        m_lastLineTime = t;
    }
    return 0;
}

double CSerialDemo::ParseLineTime(std::string_view text)
{
    const char* line = text.data();
    const long len = static_cast<long>(text.size());
    // The next-to-last word ends at the last non-blank followed by a blank.
    long end = len - 2;
    while (end >= 0 && !(line[end] != ' ' && line[end + 1] == ' '))
        --end;
    if (end < 0)
        return -1;
    long start = end;
    while (start >= 0 && line[start] != ' ')
        --start;
    if (start < 0)
        return -1; // the date would be the first word of the line
    const char* p = line + start + 1;
    const char* lineEnd = line + len;

    auto nextWord = [&](const char*& from, const char*& wordEnd) {
        while (from < lineEnd && IsWordSpace(*from))
            ++from;
        wordEnd = from;
        while (wordEnd < lineEnd && !IsWordSpace(*wordEnd))
            ++wordEnd;
        return wordEnd > from;
    };
    const char* dateBegin = p;
    const char* dateEnd = nullptr;
    if (!nextWord(dateBegin, dateEnd))
        return -1;
    const char* timeBegin = dateEnd;
    const char* timeEnd = nullptr;
    if (!nextWord(timeBegin, timeEnd))
        return -1;
    if (dateEnd - dateBegin < 3 || dateBegin[2] != '/' || timeEnd - timeBegin < 3 || timeBegin[2] != ':')
        return -1;

    int date[3];
    if (!ReadTriple(dateBegin, dateEnd, '/', date))
        return -1;
    const char* point = std::find(timeBegin, timeEnd, '.');
    int hms[3];
    if (!ReadTriple(timeBegin, point, ':', hms))
        return -1;
    int millis = 0;
    if (point < timeEnd) {
        auto r = std::from_chars(point + 1, timeEnd, millis);
        if (r.ec != std::errc() || millis < 0)
            millis = 0;
    }

    // Local calendar time: differences follow the clock that stamped the lines,
    // also across a change of daylight saving.
    std::tm local{};
    local.tm_year = date[2] < 50 ? date[2] + 100 : date[2];
    local.tm_mon = date[0] - 1;
    local.tm_mday = date[1];
    local.tm_hour = hms[0];
    local.tm_min = hms[1];
    local.tm_sec = hms[2];
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    if (seconds == static_cast<std::time_t>(-1))
        return -1;
    return static_cast<double>(seconds) * 1000.0 + millis;
}
