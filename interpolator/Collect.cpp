#include "interpolator/Collect.h"

#include "devices/links/ComPort.h"
#include "devices/recording/DataFileWriter.h"
#include "devices/recording/EarlierRun.h"
#include "platform/RawFile.h"
#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "instruments/timing/TimeSource.h"
#include "interpolator/AuxPositions.h"
#include "interpolator/Interpolator.h"
#include "interpolator/geodesy/EngineTime.h"
#include "interpolator/geodesy/NumericHelpers.h"
#include "output/SerialOutputWatch.h"
#include "output/Transmitter.h"
#include "platform/MailboxTable.h"
#include "platform/Trace.h"
#include "platform/Words.h"
#include "platform/ui/UiSeams.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr DWORD FEED_TIMEOUT = 2000;
constexpr DWORD FEED_RETAKE_TIMEOUT = 5000;
constexpr DWORD ENGINE_TIMEOUT = 10000;
constexpr DWORD QUERY_TIMEOUT = 1000;
constexpr int REINTERPOLATION_WAIT_LIMIT = 20000;

void AppendF(std::string& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void AppendF(std::string& s, const char* fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n > 0)
        s.append(buf, static_cast<size_t>(std::min(n, static_cast<int>(sizeof buf) - 1)));
}

void AppendInt(std::string& s, int v)
{
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, static_cast<size_t>(r.ptr - buf));
    s += ' ';
}

// Longitude difference brought into [0, 180].
double WrappedLongitudeDifference(double a, double b)
{
    double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

template <class T>
T ReadRecord(const unsigned char*& p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    p += sizeof(T);
    return v;
}

const char* const kMovingLine = "If in motion, please check \"UTM\" settings!";
const char* const kMeridianLine = "Check central meridian!";
const char* const kBacklog = "INTERPOLATOR is working on the backlog!";
const char* const kNetError = "OUTPUT TCP/IP OR UDP COMMUNICATION ERROR!";
const char* const kWriteError = "INTERPOLATOR: can not write the output file!";
const char* const kTrackLine = "Please check \"TRK\" settings!";
const char* const kOreLine = "Check if ORE outputs ES-3 format.";
const char* const kMovingBoatLine = "Make sure boat is moving! Also please check";
const char* const kPositionsLine = "\"Positions\" settings in the Interpolator dialog!";
}

CCollect::CCollect(int ringSize, int ringCount, double dilutionThreshold, int gpsLogLimit, int fixCapacity,
                   int gpsLogRing, int gpsLogRecord, const char* gpsName, int halfWidth, int rows, int channels,
                   int magCapacity, int magLogRing, int magLogTemp, const char* magName, int magLogLimit,
                   int targetCount)
    : gps_magn(dilutionThreshold, gpsLogLimit, fixCapacity, gpsLogRing, gpsLogRecord, gpsName, halfWidth, rows,
               channels, magCapacity, magLogRing, magLogTemp, magName, magLogLimit, targetCount),
      m_ringSize(ringSize)
{
    // Rows may be written before a first pass: the zone is taken as it is now.
    CheckZone();
    m_cable = 5.0;
    for (double& v : m_lastOutput)
        v = MISSING_VALUE;
    if (Gps::GetError() || Magn::GetError() || TrackPoint::GetError())
        return;
    for (int i = 0; i < ringCount; ++i) {
        auto ring = std::make_unique<CCircleBuffer>(ringSize, ringSize);
        if (ring->GetError())
            return;
        m_rings.push_back(std::move(ring));
    }
    m_entryOrders.resize(m_rings.size());
    m_heads.resize(m_rings.size());
    m_constructionFailed = 0;
}

CCollect::~CCollect()
{
    m_stop.fetch_add(1);
    m_dataEvent.Set();
    if (m_mailbox > 0)
        MailboxWakeReceiver(m_mailbox);
    if (m_thread.joinable())
        m_thread.join();
    // Joined before the socket and the port they write to go.
    m_netQueue.reset();
    m_serialQueue.reset();
    if (m_mailbox > 0)
        MailboxDestroy(m_mailbox);
    if (m_serial)
        ClosePort(m_serial);
    // No thread writes the output file any more: it is let go of as a stop would.
    FlushOutputRows();
    if (m_outFile)
        CloseOutputFile(m_outFile);
    if (m_fileQueue && m_fileQueue->file)
        std::fclose(m_fileQueue->file);
}

void CCollect::SetDepthScale(float factor)
{
    CTimedLock<CTimedMutex> lock(m_engineMutex, QUERY_TIMEOUT);
    if (lock.Locked())
        m_depthScale = factor;
}

bool CCollect::QueueSerial(const std::string& text)
{
    // Rows come in bursts, those a fix brings at once: they wait their turn.
    // A row is skipped while the port keeps an earlier one past the time a
    // write may take, and a row that has itself waited that long is dropped,
    // not sent late. A port that fails is opened again by the serial thread.
    if (!m_serialQueue) {
        m_serialWatch = std::make_unique<CSerialOutputWatch>(
            m_serial ? "INTERPOLATOR OUTPUT COM" + std::to_string(m_serial->portIndex + 1)
                     : std::string("INTERPOLATOR SERIAL OUTPUT"),
            m_serialClock);
        m_serialQueue = std::make_unique<CForwardQueue>(
            CForwardQueue::UNBOUNDED,
            [this](const std::string& t, ITimerClock::time_point queuedAt) { WriteSerial(t, queuedAt); },
            COM_WRITE_WAIT_MS,
            m_serialClock, [this](long stale) { DropSerialRows(stale); });
    }
    if (!m_serialQueue->Push(text))
        DropSerialRows(1);
    std::string lines[3];
    if (m_serialWatch && m_serialWatch->GetLines(lines)) {
        m_serialAlarm = lines[0];
        SetAlarm(lines[0].c_str(), lines[1].c_str(), lines[2].c_str());
        return true;
    }
    if (!m_serialAlarm.empty())
        ClearAlarmIf(m_serialAlarm.c_str());
    m_serialAlarm.clear();
    return false;
}

void CCollect::DropSerialRows(long count)
{
    const long long n = m_serialSkipped += count;
    if (n == count || n / 100 != (n - count) / 100)
        Trace("Interpolator serial output: port busy or down, %lld rows dropped\n", n);
    if (m_serialWatch)
        m_serialWatch->Dropped(count);
}

void CCollect::WriteSerial(const std::string& text, std::chrono::steady_clock::time_point queuedAt)
{
    if (m_serialWriter) {
        m_serialWriter(text);
        return;
    }
    if (const long lost = m_serialWatch->WriteRecord(m_serial, text, queuedAt, COM_WRITE_WAIT_MS))
        DropSerialRows(lost);
}

bool CCollect::QueueNet(const std::string& text)
{
    if (!m_netQueue)
        m_netQueue = std::make_unique<CForwardQueue>(NET_QUEUE_ROWS, [this](const std::string& t) { SendNet(t); });
    if (m_netQueue->Push(text))
        return true;
    const long long n = ++m_netDropped;
    if (n == 1 || n % 100 == 0)
        Trace("Interpolator network output: client too slow, %lld rows dropped\n", n);
    return false;
}

void CCollect::SendNet(const std::string& text)
{
    m_net->EnsureConnected();
    const int sent = m_net->Send(text.data(), static_cast<int>(text.size()));
    // Delivered when every byte went (an endpoint that is not ready sends none).
    // A datagram endpoint is never "connected", so that cannot be asked.
    m_netFailed.store(sent == static_cast<int>(text.size()) ? 0 : 1);
}

// --- feeding

int CCollect::StoreCable(int stream, double time, int count, const double* values)
{
    if (count < (stream == STREAM_CABLE ? 1 : 2) || !values)
        return 0;
    // The layback inputs are read by the engine's computations: store them under
    // its mutex, never while holding the stream mutex (the engine takes that inside).
    CTimedLock<CTimedMutex> lock(m_engineMutex, IsReinterpolating() ? INFINITE : FEED_TIMEOUT);
    if (!lock.Locked())
        return 0;
    if (stream == STREAM_CABLE) {
        // The samples now waiting for their fixes were recorded before this
        // length: it is taken with the first row of a sample from its time on.
        const double length = values[0];
        auto at = m_cableChanges.end();
        while (at != m_cableChanges.begin() && std::prev(at)->first > time)
            --at;
        const double before = at == m_cableChanges.begin() ? m_cable : std::prev(at)->second;
        if (length != before)
            m_cableChanges.insert(at, {time, length});
        if (m_cableChanges.size() > CABLE_CHANGE_LIMIT) {
            m_cable = m_cableChanges.front().second;
            m_cableChanges.pop_front();
        }
        return 1;
    }
    m_cableChanges.clear();
    m_cable = values[0];
    m_shift = values[1];
    Trace("magn::shift %lf Magn::dShift %lf\n", m_cable, m_shift);
    return 1;
}

double CCollect::CableAt(unsigned int time)
{
    const double absolute = AbsoluteMs(0) + time;
    while (!m_cableChanges.empty() && m_cableChanges.front().first <= absolute) {
        m_cable = m_cableChanges.front().second;
        m_cableChanges.pop_front();
    }
    return m_cable;
}

void CCollect::DropRing(int ring)
{
    const int used = m_rings[static_cast<size_t>(ring)]->Used();
    m_rings[static_cast<size_t>(ring)]->Reset();
    m_entryOrders[static_cast<size_t>(ring)].clear();
    const int n = m_droppedRings.fetch_add(1) + 1;
    m_droppedBytes.fetch_add(used);
    Trace("Interpolator stream %d full: %d queued bytes dropped (%d rings so far)\n", ring, used, n);
}

int CCollect::AddSample(int stream, double time, int count, const void* values)
{
    if (m_mailboxMode || m_constructionFailed)
        return 0;
    if (stream == STREAM_CABLE || stream == STREAM_CABLE_AND_OFFSET)
        return StoreCable(stream, time, count, static_cast<const double*>(values));
    if (stream < 0 || stream > STREAM_HEADING || static_cast<size_t>(stream) >= m_rings.size())
        return 0;
    if (count <= 0 || !values)
        return 0;
    const bool reinterpolating = IsReinterpolating() != 0;
    std::unique_lock<CTimedMutex> lock(m_streamMutex, std::defer_lock);
    if (reinterpolating)
        lock.lock();
    else if (!lock.try_lock_for(std::chrono::milliseconds(FEED_TIMEOUT)))
        return 0;
    if (stream == STREAM_MAGN && !m_committed.load() && !reinterpolating)
        return 0;
    return QueueLocked(stream, time, count, values, lock, reinterpolating);
}

int CCollect::QueueLocked(int stream, double time, int count, const void* values,
                          std::unique_lock<CTimedMutex>& lock, bool reinterpolating)
{
    CCircleBuffer* ring = m_rings[static_cast<size_t>(stream)].get();
    if (stream == STREAM_GPS) {
        const double* v = static_cast<const double*>(values);
        // A fix that says there is none (quality 0) has no place on the track, and
        // its 0, 0 says nothing about the central meridian.
        if (count > 2 && std::trunc(v[2]) == 0.0)
            return 0;
        if (m_device && v[0] != MISSING_VALUE && std::isfinite(v[0])) {
            const double meridian = m_device->GetCentralMeridian();
            if (WrappedLongitudeDifference(meridian, v[0]) > 6.0) {
                const double zone = UtmZoneCentralMeridian(v[0]);
                if (GetAutoCentralMeridian()) {
                    m_device->SetCentralMeridian(zone);
                    SetAutoCentralMeridian(0);
                } else {
                    m_wrongMeridian.store(1);
                    m_device->SetSuggestedCentralMeridian(zone);
                    char line[200];
                    std::snprintf(line, sizeof line, "The correct value should be %.0lf\n", zone);
                    SetAlarm("Wrong INTERPOLATOR central meridian!", line,
                             "Please adjust in Output Devices/Interpolator/UTM!");
                }
            } else {
                m_wrongMeridian.store(0);
                m_device->SetSuggestedCentralMeridian(999999);
            }
        }
        if (m_masterClock.load() && count > 5)
            time -= static_cast<double>(GpsTimeOffsetMs(time, v[5]));
    }

    const bool text = stream == STREAM_TARGET;
    // A group must fit an empty ring whole: a partial group would shift every
    // later record of the stream.
    const long long payload = text ? count : count * 8LL;
    if (payload + 24 >= ring->GetCapacity() - 1) {
        Trace("Interpolator stream %d: sample of %d values too large, dropped\n", stream, count);
        return 0;
    }
    const int need = static_cast<int>(payload) + 24;
    int waited = 0;
    while (ring->Free() <= need) {
        // Waiting only helps while the engine drains: with a wrong central
        // meridian it drains nothing, and the re-interpolation is being stopped.
        if (!reinterpolating || text || m_wrongMeridian.load()) {
            DropRing(stream);
            break;
        }
        lock.unlock();
        if (waited > REINTERPOLATION_WAIT_LIMIT) {
            std::lock_guard<CTimedMutex> again(m_streamMutex);
            DropRing(stream);
        }
        m_dataEvent.Set();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        waited += 100;
        if (!lock.try_lock_for(std::chrono::milliseconds(FEED_RETAKE_TIMEOUT)))
            return 0;
    }
    // Stored before the entry is put: a pass that drains it has seen its time.
    if ((stream == STREAM_MAGN || stream == STREAM_GPS) && time > m_newestSampleMs.load())
        m_newestSampleMs.store(time);
    const double t = time;
    ring->Put(8, &t);
    ring->Put(4, &count);
    ring->Put(static_cast<int>(payload), values);
    m_entryOrders[static_cast<size_t>(stream)].push_back(++m_queueOrder);
    m_dataEvent.Set();
    return 1;
}

int CCollect::GetQueuedBytes(int stream)
{
    if (stream < 0 || static_cast<size_t>(stream) >= m_rings.size())
        return 0;
    std::lock_guard<CTimedMutex> lock(m_streamMutex);
    return m_rings[static_cast<size_t>(stream)]->Used();
}

// --- sensor table

int CCollect::SetChannelCodes(int channelCount, int depthChannel, int secondDepthChannel)
{
    CTimedLock<CTimedMutex> lock(m_engineMutex, QUERY_TIMEOUT);
    if (!lock.Locked())
        return 0;
    for (int i = 0; i < channelCount && i < m_channels; ++i)
        SetChannelCode(m_rowCounter, i, i == depthChannel ? CODE_DEPTH : i == secondDepthChannel ? CODE_DEPTH2 : CODE_PLAIN);
    ++m_rowCounter;
    return 1;
}

int CCollect::SetChannelCodesWithList(int channelCount, int depthChannel, const int* list, int listLength)
{
    CTimedLock<CTimedMutex> lock(m_engineMutex, QUERY_TIMEOUT);
    if (!lock.Locked())
        return 0;
    for (int i = 0; i < channelCount && i < m_channels; ++i)
        SetChannelCode(m_rowCounter, i, i == depthChannel ? CODE_DEPTH : CODE_PLAIN);
    for (int j = 0; list && j < listLength; ++j)
        if (list[j] >= 0 && list[j] < channelCount)
            SetChannelCode(m_rowCounter, list[j], CODE_DEPTH2);
    ++m_rowCounter;
    return 1;
}

int CCollect::SetSensorNames(int rowCount, const std::vector<std::string>& names, const std::vector<int>& flags)
{
    CTimedLock<CTimedMutex> lock(m_engineMutex, QUERY_TIMEOUT);
    if (!lock.Locked())
        return 0;
    m_sensorNames = names;
    m_rowFlags = flags;
    m_rowCounter = rowCount;
    for (int r = 0; r < rowCount; ++r)
        for (int c = 0; c < m_channels; ++c)
            SetChannelCode(r, c, CODE_NONE);
    return 1;
}

void CCollect::CommitSensorTable(int extraRow)
{
    CTimedLock<CTimedMutex> lock(m_engineMutex, QUERY_TIMEOUT);
    if (!lock.Locked())
        return;
    int rows = m_rowCounter;
    if (rows >= 2 && extraRow && rows < m_rows) {
        for (int c = 0; c < m_channels; ++c)
            SetChannelCode(rows, c, CODE_NONE);
        ++rows;
    }
    rows = std::clamp(rows, 0, m_rows);
    // Only the described rows count; codes left in rows beyond them would
    // misplace every channel of a sample.
    for (int r = rows; r < m_rows; ++r)
        for (int c = 0; c < m_channels; ++c)
            SetChannelCode(r, c, CODE_NONE);
    m_rowCounter = rows;
    CommitChannels();
    m_rows = rows;
    m_timeRow = rows - 1;
    ClearSamples();
    m_committed.store(1);
    ConfigureMagnetometer();
    Trace("n_Sensors = %d\n", rows);
}

int CCollect::RowFlag(int row)
{
    return row >= 0 && static_cast<size_t>(row) < m_rowFlags.size() ? m_rowFlags[static_cast<size_t>(row)] : 0;
}

int CCollect::ConfigureMagnetometer()
{
    m_ready = 1;
    return 1;
}

int CCollect::OnTimeBaseFixed()
{
    m_julianDay = GetBaseDay();
    m_baseZoneBias = GetTimeBaseZoneBias();
    m_timeBaseKnown = 1;
    return 1;
}

int CCollect::SetOutputFile(std::FILE* file, int gapResetSwitch)
{
    TimeStamp now;
    GetTimeStamp(now);
    const OutputFileChange change{file, gapResetSwitch, TimeStampToMs(now)};
    {
        CTimedLock<CTimedMutex> lock(m_engineMutex, QUERY_TIMEOUT);
        if (lock.Locked()) {
            TakeQueuedOutputFile();
            ChangeOutputFile(change);
            return 1;
        }
    }
    // A pass holds the engine and may still write its file: the engine thread
    // makes the change once that pass has ended.
    std::optional<OutputFileChange> superseded;
    {
        std::lock_guard g(m_fileQueueLock);
        superseded.swap(m_fileQueue);
        m_fileQueue = change;
        m_fileQueued.store(true);
    }
    // A change overtaken in the queue never reached the engine: nothing was written
    // to its file, and the log's length is the engine's to report once it lets go.
    if (superseded && superseded->file)
        std::fclose(superseded->file);
    m_dataEvent.Set();
    return 2;
}

void CCollect::TakeQueuedOutputFile()
{
    if (!m_fileQueued.load())
        return;
    std::optional<OutputFileChange> change;
    {
        std::lock_guard g(m_fileQueueLock);
        change.swap(m_fileQueue);
        m_fileQueued.store(false);
    }
    if (change)
        ChangeOutputFile(*change);
}

void CCollect::ChangeOutputFile(const OutputFileChange& change)
{
    // Rows gathered for the old file go to it before it is closed.
    FlushOutputRows();
    m_timeGapSwitch = change.gapResetSwitch;
    // The engine runs behind the recording: the stopped line's last rows are still
    // to come. Re-interpolation writes regardless of lines, and played rows none.
    if (!change.file && m_outFile && !m_mailboxMode && !IsReinterpolating()) {
        if (!m_finishing.load()) {
            m_finishAfterMs = change.madeAtMs;
            m_finishing.store(true);
        }
        return;
    }
    LetGoOfOutputFile();
    m_outFile = change.file;
    // A log opened by its name before the hourly change moved that file away would
    // put the new hour's rows into the finished hour's file: the live file of that
    // name takes its place (nothing was written to the handle yet).
    struct stat st{};
    if (m_outFile && m_movedAwayKnown && ::fstat(::fileno(m_outFile), &st) == 0
        && static_cast<unsigned long long>(st.st_dev) == m_movedAwayDev
        && static_cast<unsigned long long>(st.st_ino) == m_movedAwayIno) {
        if (std::FILE* live = std::fopen(m_movedAwayName.c_str(), "ab+")) {
            std::fclose(m_outFile);
            m_outFile = live;
        } else {
            Trace("Interpolator: can not reopen %s; the rows go on in the finished file\n", m_movedAwayName.c_str());
        }
    }
    m_fileLength = 0;
    if (m_outFile && std::fseek(m_outFile, 0, SEEK_END) == 0)
        m_fileLength = std::ftell(m_outFile);
    m_writeFailed = 0;
    ReadEarlierRun();
}

void CCollect::LetGoOfOutputFile()
{
    m_finishing.store(false);
    if (!m_outFile)
        return;
    FlushOutputRows();
    CloseOutputFile(m_outFile);
    m_outFile = nullptr;
    m_bytesWritten = 0;
    m_bytesReported = -1;
}

bool CCollect::StoppedLineEnded(double& stopMs) const
{
    // While the survey's line is started (its STOP waits for the operator's
    // answer), the line goes on and its rows with it.
    stopMs = m_device ? m_device->GetLastLineStop() : 0.0;
    if (std::isinf(stopMs))
        return false;
    // A survey that logged no line: the stop of the log itself.
    if (stopMs <= 0)
        stopMs = m_finishAfterMs;
    return true;
}

void CCollect::FinishOutputFile()
{
    double stopMs = 0;
    if (!m_finishing.load() || !StoppedLineEnded(stopMs))
        return;
    // The rows the line can still have are those of its samples up to its STOP,
    // however long their fixes take: they have all come once a sample from
    // after the STOP has come and none up to it waits for its fix any more.
    const double stop = stopMs - GetTimeBase();
    if (static_cast<double>(Magn::m_lastTime) > stop && (m_in == m_out || SampleTime(m_out) > stop))
        LetGoOfOutputFile();
}

void CCollect::CloseOutputFile(std::FILE* file)
{
    std::fflush(file);
    long long length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        length = std::ftell(file);
    std::fclose(file);
    if (m_device && length >= 0)
        m_device->OnLogFileClosed(length);
}

void CCollect::SetHeading(double heading, int /*flag*/)
{
    m_heading = static_cast<float>(heading);
}

// --- alarm lines

void CCollect::SetAlarm(const char* l1, const char* l2, const char* l3)
{
    std::lock_guard<std::mutex> g(m_alarmLock);
    m_alarm[0] = l1;
    m_alarm[1] = l2;
    m_alarm[2] = l3;
}

void CCollect::ClearAlarm()
{
    SetAlarm("", "", "");
}

void CCollect::ClearAlarmIf(const char* line1)
{
    std::lock_guard<std::mutex> g(m_alarmLock);
    if (m_alarm[0] == line1)
        m_alarm[0] = m_alarm[1] = m_alarm[2] = "";
}

void CCollect::GetAlarmLines(std::string lines[3])
{
    std::lock_guard<std::mutex> g(m_alarmLock);
    for (int i = 0; i < 3; ++i)
        lines[i] = m_alarm[i];
}

void CCollect::ShowAlarmLines()
{
    if (!m_device)
        return;
    std::string lines[3];
    GetAlarmLines(lines);
    m_device->ShowAlarmLines(lines[0], lines[1], lines[2]);
}

// --- engine thread

int CCollect::StartThread()
{
    if (m_thread.joinable() || m_constructionFailed)
        return 0;
    if (m_mailboxMode) {
        m_mailbox = MailboxCreate();
        if (m_mailbox <= 0)
            return 0;
        m_history.assign(static_cast<size_t>(HISTORY_SIZE) * 5, 0.0);
    }
    // The log file of an earlier run is not this engine's.
    if (m_device)
        m_device->OnLogFileReplaced(nullptr);
    m_thread = std::thread([this] {
        if (m_mailboxMode)
            RunFromMailbox();
        else
            Run();
    });
    return 1;
}

void CCollect::Run()
{
    while (!m_stop.load()) {
        if (m_dataEvent.Wait(1000) != WAIT_OBJECT_0) {
            // A stopped log's line may have had its STOP while no data came.
            if (m_finishing.load()) {
                CTimedLock<CTimedMutex> lock(m_engineMutex, ENGINE_TIMEOUT);
                if (lock.Locked()) {
                    TakeQueuedReset();
                    TakeQueuedOutputFile();
                    FinishOutputFile();
                }
            }
            continue;
        }
        if (m_stop.load())
            break;
        DrainOnce();
    }
}

double CCollect::WaitForPeriodEnd()
{
    const double base = GetTimeBase();
    const double next = m_newestSampleMs.load() - base;
    // The local hour of the newest fix or sample began at hourAt; what is fed
    // from here on may lie in an hour this look did not wait for.
    const double wall = WallClockMs(next);
    const double hourAt = base + next - (wall - std::floor(wall / 3600000.0) * 3600000.0);
    const double drainBefore = hourAt + 3600000.0;
    if (!m_device || m_mailboxMode || IsReinterpolating())
        return drainBefore;
    const int hours = m_device->GetIncrementalLogHours();
    const double last = m_lastRowTime.load();
    if (hours == -1 || last < 0 || !(next > last))
        return drainBefore;
    const int lastHour = LocalHour(last);
    const int nextHour = LocalHour(next);
    if (lastHour == nextHour || !IsIncrementalClosingHour(hours, lastHour, nextHour))
        return drainBefore;
    if (m_periodEndAwaited.exchange(hourAt) == hourAt)
        return drainBefore;
    // Only a line logged across the hour is moved on there; a first device that
    // keeps silent past the wait leaves the rows on the line they lie in.
    int line = 0;
    for (int waited = 0; waited < PERIOD_END_WAIT_MS && !m_stop.load(); waited += 10) {
        if (!m_device->GetLoggedLineAt(hourAt, line) || m_device->GetLinePeriodEndTime() >= hourAt)
            return drainBefore;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return drainBefore;
}

void CCollect::DrainOnce()
{
    // The zone's offsets are kept across rows: a pass looks whether it may have changed.
    CheckZone();
    const double drainBefore = WaitForPeriodEnd();
    {
        CTimedLock<CTimedMutex> lock(m_engineMutex, ENGINE_TIMEOUT);
        if (!lock.Locked())
            return;
        TakeQueuedReset();
        TakeQueuedOutputFile();
        m_inCycle = true;
        m_cycleNowKnown = false;
        if (!m_wrongMeridian.load())
            DrainRings(drainBefore);
        FinishOutputFile();
        FlushOutputRows();
        m_inCycle = false;
        // The size text changes with the rows written: once a pass is enough.
        const long long written = m_bytesWritten.load();
        if (m_device && m_outFile && written != m_bytesReported) {
            m_device->ReportLogFileSize(written);
            m_bytesReported = written;
        }
    }
    // The alarm window takes its own lock: never while holding the engine's.
    ShowAlarmLines();
}

bool CCollect::TakeHead(int ring)
{
    CCircleBuffer* rb = m_rings[static_cast<size_t>(ring)].get();
    Head& head = m_heads[static_cast<size_t>(ring)];
    for (;;) {
        CTimedLock<CTimedMutex> lock(m_streamMutex, ENGINE_TIMEOUT);
        if (!lock.Locked()) {
            if (m_stop.load())
                return false;
            continue;
        }
        int n = 0;
        const unsigned char* p = rb->Get(n);
        if (!p)
            return false;
        if (n != 8) {
            DropRing(ring);
            return false;
        }
        double time = 0;
        std::memcpy(&time, p, 8);
        p = rb->Get(n);
        if (!p || n != 4) {
            DropRing(ring);
            return false;
        }
        int count = 0;
        std::memcpy(&count, p, 4);
        p = rb->Get(n);
        const int expect = ring == STREAM_TARGET ? count : count * 8;
        if (!p || count <= 0 || n != expect) {
            DropRing(ring);
            return false;
        }
        if (ring == STREAM_TARGET) {
            head.text.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
            head.buffer.assign(1, time);
        } else {
            head.buffer.resize(static_cast<size_t>(count) + 1);
            head.buffer[0] = time;
            std::memcpy(&head.buffer[1], p, static_cast<size_t>(n));
        }
        std::deque<unsigned long long>& orders = m_entryOrders[static_cast<size_t>(ring)];
        head.order = orders.empty() ? 0 : orders.front();
        if (!orders.empty())
            orders.pop_front();
        head.time = time;
        head.count = count;
        head.waiting = true;
        return true;
    }
}

void CCollect::DrainRings(double drainBefore)
{
    for (;;) {
        int next = -1;
        for (int r = 0; r < static_cast<int>(m_rings.size()); ++r) {
            const Head& h = m_heads[static_cast<size_t>(r)];
            if (!h.waiting && !TakeHead(r))
                continue;
            const Head* best = next < 0 ? nullptr : &m_heads[static_cast<size_t>(next)];
            if (!best || h.time < best->time || (h.time == best->time && h.order < best->order))
                next = r;
        }
        if (next < 0)
            return;
        Head& h = m_heads[static_cast<size_t>(next)];
        if ((next == STREAM_GPS || next == STREAM_MAGN) && h.time >= drainBefore) {
            // Fed after this pass looked for a closing hour: the next pass looks again first.
            m_dataEvent.Set();
            return;
        }
        h.waiting = false;
        Dispatch(next, h.buffer, h.count, h.text);
    }
}

void CCollect::Dispatch(int ring, std::vector<double>& buffer, int count, const std::string& text)
{
    switch (ring) {
    case STREAM_GPS: {
        double& lon = buffer[1];
        if (m_gridMode && count >= 2) {
            double& lat = buffer[2];
            // A missing coordinate stays missing: projected it would pass as a position.
            if (lon != MISSING_VALUE && lat != MISSING_VALUE)
                ToGrid(lon, lat, lon, lat);
        }
        if (AddFix(buffer.data(), count, 0) == -1)
            SetAlarm("INTERPOLATOR: can not accept GPS positions!", "Do not check \"tow point position\" under \"Mags\"",
                     "Check GPS / Interpolator setup!");
        if (!m_beforeBase.empty() && m_committed.load() && GetBaseDay() != 0) {
            if (!m_timeBaseKnown)
                OnTimeBaseFixed();
            for (std::vector<double>& sample : m_beforeBase)
                StoreSample(sample.data(), static_cast<int>(sample.size()) - 1);
            m_beforeBase.clear();
        }
        // The samples this fix reaches are placed now: a slow magnetometer's
        // next sample, or a line's last, may be long in coming or never come.
        WriteWaitingSamples();
        break;
    }
    case STREAM_MAGN:
        if (!m_committed.load())
            break;
        // The time base comes with the first fix, which may have come before the
        // table was described.
        if (!m_timeBaseKnown && GetBaseDay() != 0)
            OnTimeBaseFixed();
        if (!m_timeBaseKnown) {
            // No fix yet to give the sample its time on the track: it waits for
            // the first, as the feeding threads may hand on a sample before it.
            m_beforeBase.push_back(buffer);
            if (m_beforeBase.size() > BEFORE_BASE_LIMIT)
                m_beforeBase.pop_front();
            break;
        }
        StoreSample(buffer.data(), count);
        break;
    case STREAM_TARGET:
        ParseLine(text);
        break;
    case STREAM_HEADING:
        SetHeading(buffer[1], 0);
        break;
    default:
        break;
    }
}

void CCollect::StoreSample(const double* record, int count)
{
    if (Magn::AddSample(record, count, 4) == 0)
        SetAlarm("INTERPOLATOR: can not accept MAG data!", "Check if channels match hardware channels.",
                 "Please check mag operation!");
}

// --- output rows

namespace {
// The log's name with a period text ("03_15_24__10__11.") in it: after ".Survey.",
// else after the name's first point, else appended. A further copy of a period
// carries its number after the hours, so that it stays beside the first and
// still ends as the log does.
std::string PeriodFileName(const std::string& logName, std::string text, int copy)
{
    text = NumberedPeriodText(std::move(text), copy);
    const size_t slash = logName.find_last_of("/\\");
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t at = logName.find(".Survey.", nameStart);
    if (at != std::string::npos)
        return logName.substr(0, at + 8) + text + logName.substr(at + 8);
    at = logName.find('.', nameStart);
    if (at != std::string::npos)
        return logName.substr(0, at + 1) + text + logName.substr(at + 1);
    text.pop_back();
    return logName + "." + text;
}

// The date and time words of a row ("03/15/24 10:12:00.000"); empty when it has none.
std::string RowDateTime(const std::string& row)
{
    auto shaped = [](const std::string& w, const char* form) {
        if (w.size() != std::strlen(form))
            return false;
        for (size_t i = 0; i < w.size(); ++i)
            if (form[i] == '9' ? !std::isdigit(static_cast<unsigned char>(w[i])) : w[i] != form[i])
                return false;
        return true;
    };
    const std::vector<std::string> words = SplitWords(row);
    for (size_t i = 0; i + 1 < words.size(); ++i)
        if (shaped(words[i], "99/99/99") && shaped(words[i + 1], "99:99:99.999"))
            return words[i] + " " + words[i + 1];
    return {};
}

// The period text of rows from the first row's date and time ("03/15/24
// 10:12:00.000") to the last's, by the rule the raw files are named with: the
// first row's date and hour and the hour after the last row's. False when a
// text is not a date and a time.
bool PeriodOfRowTimes(const std::string& first, const std::string& last, std::string& text)
{
    // Read as the records of a raw file are: a line, a blank, the date and the time.
    std::string from, to;
    if (first.empty() || last.empty() || MakeIncrementalFileName(" " + first, from, 0, nullptr, nullptr) != 1 ||
        MakeIncrementalFileName(" " + last, to, 1, nullptr, nullptr) != 1)
        return false;
    text = from + "__" + to.substr(10) + ".";
    return true;
}

// Whole days of a time from a day's midnight, counted down for one before it.
long long DaysOf(long long ms)
{
    return static_cast<long long>(std::floor(static_cast<double>(ms) / 86400000.0));
}

// The hour of the day of a time from a day's midnight.
int HourOfDay(double ms)
{
    const double hours = std::floor(ms / 3600000.0);
    return static_cast<int>(hours - std::floor(hours / 24.0) * 24.0);
}

// A row's date text of a Julian day ("03/15/24").
std::string RowDate(long julianDay)
{
    int d, mo, y, h, mi, s, ms;
    SplitDayMs(julianDay, 0, d, mo, y, h, mi, s, ms);
    char text[40];
    std::snprintf(text, sizeof text, "%2.2d/%2.2d/%2.2d", mo, d, y % 100);
    return text;
}

// The date and time words of the last row in a file's tail; empty when none has them.
std::string LastRowDateTime(const std::string& tail)
{
    std::string last;
    for (size_t end = tail.size(); last.empty() && end > 0;) {
        const size_t nl = tail.rfind('\n', end - 1);
        const size_t from = nl == std::string::npos ? 0 : nl + 1;
        last = RowDateTime(tail.substr(from, end - from));
        end = nl == std::string::npos ? 0 : nl;
    }
    return last;
}

constexpr std::streamoff kRowsEnd = 65536;

enum class FileRows { none, named, unread };

// The period text of a finished file from its own first and last rows, as the
// raw files are named; none when it holds no more than its header line. Only
// its ends are read.
FileRows PeriodOfRows(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return FileRows::unread;
    std::string line, first, last;
    int lines = 0;
    for (std::streamoff read = 0; first.empty() && read < kRowsEnd && std::getline(in, line); ++lines) {
        read += static_cast<std::streamoff>(line.size()) + 1;
        first = RowDateTime(line);
    }
    if (first.empty())
        return lines <= 1 && in.eof() ? FileRows::none : FileRows::unread;
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(size > kRowsEnd ? size - kRowsEnd : 0);
    std::string tail(static_cast<size_t>(size > kRowsEnd ? kRowsEnd : size), '\0');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    tail.resize(static_cast<size_t>(in.gcount()));
    last = LastRowDateTime(tail);
    return PeriodOfRowTimes(first, last, text) ? FileRows::named : FileRows::unread;
}
} // namespace

std::string CCollect::RotatedFileName(const std::string& logName, const std::string& firstRowTime,
                                      const std::string& lastRowTime, int copy)
{
    std::string period;
    if (!PeriodOfRowTimes(firstRowTime, lastRowTime, period))
        return {};
    return PeriodFileName(logName, period, copy);
}

void CCollect::KeepFinishedFile(const std::string& temp, const std::string& logName)
{
    // Named by the rows it holds, as a raw file is by its records: a survey
    // continued on a later day appends to the rows of its earlier run, and a
    // file this run wrote no row to holds those alone.
    std::string period;
    const FileRows rows = PeriodOfRows(temp, period);
    if (rows == FileRows::none) {
        // A header at most: there is no hour to keep.
        std::remove(temp.c_str());
        return;
    }
    if (rows == FileRows::unread) {
        Trace("Interpolator: no row time found in the finished file %s\n", temp.c_str());
        PostMessageBox("The interpolator's finished file was kept as " + temp + ": no time of its rows could be read.");
        return;
    }
    const std::string finished = PeriodFileName(logName, period, 1);
    // A file of that name stays (a re-interpolation meets the live run's hours):
    // these rows go beside it under the next free number.
    const std::string kept =
        RenameToFreePeriodName(temp, [&](int copy) { return PeriodFileName(logName, period, copy); });
    if (kept == finished)
        return;
    if (kept.empty()) {
        Trace("Interpolator: could not rename %s to %s: %s\n", temp.c_str(), finished.c_str(), std::strerror(errno));
        PostMessageBox("The interpolator's finished file could not be named " + finished + ". It was kept as " + temp +
                       ".");
        return;
    }
    Trace("Interpolator: %s exists; the finished hours are kept as %s\n", finished.c_str(), kept.c_str());
    // Once a run: a re-interpolation meets every hour the live run logged.
    if (!m_toldFinishedAside) {
        m_toldFinishedAside = true;
        PostMessageBox("The interpolator file " + finished + " already exists. The new rows of its hours were saved as " +
                       kept + ", and those of any later hour that meets an existing file likewise.");
    }
}

void CCollect::ReadEarlierRun()
{
    m_earlierDate.clear();
    if (!m_outFile || m_fileLength <= 0 || m_lastHour != -1)
        return;
    const long long from = std::max(0LL, m_fileLength - static_cast<long long>(kRowsEnd));
    std::string tail(static_cast<size_t>(m_fileLength - from), '\0');
    const ssize_t n = ::pread(::fileno(m_outFile), tail.data(), tail.size(), static_cast<off_t>(from));
    tail.resize(n > 0 ? static_cast<size_t>(n) : 0);
    const std::string last = LastRowDateTime(tail);
    if (last.empty())
        return;
    m_earlierDate = last.substr(0, 8);
    m_earlierHour = std::atoi(last.c_str() + 9);
}

void CCollect::RotateOutputFile(unsigned int time)
{
    if (!m_outFile || !m_device)
        return;
    const int period = m_device->GetIncrementalLogHours();
    if (period == -1)
        return;
    // The local hour and date, as the raw files change with those of their records.
    const double wall = WallClockMs(time);
    const int hour = HourOfDay(wall);
    const long day = m_julianDay + static_cast<long>(DaysOf(static_cast<long long>(wall)));
    bool closes = false;
    if (!m_earlierDate.empty()) {
        // The survey decides once whether its earlier run closes as a period of
        // its own, with every file of it. Otherwise its last period goes on in
        // this run: the rows close where a closing time lies between them and
        // this row, as each device's records do.
        const std::string date = RowDate(day);
        CEarlierRun::Decision survey;
        if (CEarlierRun* earlier = m_device->GetEarlierRun())
            survey = earlier->Decide(period, date, hour);
        closes = survey.closes || IsAnotherIncrementalPeriod(period, date == m_earlierDate, m_earlierHour, hour) ||
                 (survey.known && IsAnotherIncrementalPeriod(period, date == survey.date, survey.hour, hour));
        m_earlierDate.clear();
    } else {
        if (hour == m_lastHour && day == m_lastDay)
            return;
        closes = m_lastHour != -1 && IsIncrementalClosingRecord(period, day == m_lastDay, m_lastHour, hour);
    }
    m_lastHour = hour;
    m_lastDay = day;
    if (!closes)
        return;

    const std::string logName = m_device->GetLogFileName();
    if (logName.empty())
        return;
    // The finished hour waits beside the log: a rename never crosses file systems.
    const size_t slash = logName.find_last_of('/');
    std::string temp = (slash == std::string::npos ? std::string(".") : logName.substr(0, slash)) + "/varnok_tmpXXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        Trace("Interpolator: no temporary file beside %s\n", logName.c_str());
        return;
    }
    ::close(fd);
    FlushOutputRows();
    struct stat st{};
    const bool known = ::fstat(::fileno(m_outFile), &st) == 0;
    std::fclose(m_outFile);
    m_outFile = nullptr;
    std::remove(temp.c_str());
    const bool moved = RenameNoReplace(logName, temp);
    if (moved && known) {
        m_movedAwayKnown = true;
        m_movedAwayDev = static_cast<unsigned long long>(st.st_dev);
        m_movedAwayIno = static_cast<unsigned long long>(st.st_ino);
        m_movedAwayName = logName;
    }
    m_outFile = std::fopen(logName.c_str(), moved ? "wb+" : "ab+");
    m_fileLength = 0;
    // The size shown is the log file's: its count starts again with the reopened file.
    m_bytesWritten = 0;
    m_bytesReported = -1;
    if (!m_outFile) {
        char msg[600];
        std::snprintf(msg, sizeof msg, "Could not open file %s", logName.c_str());
        PostMessageBox(msg);
    } else if (!moved && std::fseek(m_outFile, 0, SEEK_END) == 0) {
        m_fileLength = std::ftell(m_outFile);
    }
    m_device->OnLogFileReplaced(m_outFile);
    if (!moved) {
        Trace("Interpolator: could not move %s aside; appending\n", logName.c_str());
        return;
    }
    KeepFinishedFile(temp, logName);
}

double CCollect::WallClockMs(double time) const
{
    return time + static_cast<double>(m_baseZoneBias - ZoneBiasSeconds(GetTimeBase() + time)) * 1000.0;
}

int CCollect::LocalHour(double time) const
{
    return HourOfDay(WallClockMs(time));
}

void CCollect::AppendDateTime(std::string& row, unsigned int time, char* dateTime)
{
    // The sample's own local date and time, as its raw record has them.
    const long long wall = static_cast<long long>(WallClockMs(time));
    const long long days = DaysOf(wall);
    // The date changes once a day: its text is kept, the time of day is put together here.
    const long day = m_julianDay + static_cast<long>(days);
    if (day != m_dateDay) {
        std::snprintf(m_dateText, sizeof m_dateText, "%s ", RowDate(day).c_str());
        m_dateDay = day;
    }
    const unsigned int r = static_cast<unsigned int>(wall - days * 86400000);
    const unsigned int parts[3] = {r / 3600000u, (r % 3600000u) / 60000u, (r % 60000u) / 1000u};
    char* p = dateTime + std::strlen(std::strcpy(dateTime, m_dateText));
    for (unsigned int v : parts) {
        *p++ = static_cast<char>('0' + v / 10);
        *p++ = static_cast<char>('0' + v % 10);
        *p++ = ':';
    }
    p[-1] = '.';
    const unsigned int ms = r % 1000u;
    *p++ = static_cast<char>('0' + ms / 100);
    *p++ = static_cast<char>('0' + ms / 10 % 10);
    *p++ = static_cast<char>('0' + ms % 10);
    *p = '\0';
    row.append(dateTime, static_cast<size_t>(p - dateTime));
    row += ' ';
}

double CCollect::CycleNowMs()
{
    // One reading of the clock serves every row of an engine pass: the backlog
    // it measures is in seconds, a pass takes milliseconds.
    if (!m_inCycle || !m_cycleNowKnown) {
        TimeStamp now;
        GetTimeStamp(now);
        m_cycleNowMs = TimeStampToMs(now);
        m_cycleNowKnown = m_inCycle;
    }
    return m_cycleNowMs;
}

void CCollect::FlushOutputRows()
{
    if (m_pending.empty())
        return;
    if (!m_outFile) {
        m_pending.clear();
        m_pendingRows.clear();
        return;
    }
    // Nothing of the rows goes through stdio's buffer: a failed write leaves no
    // remainder there to be glued to a later row.
    std::fflush(m_outFile);
    const int fd = ::fileno(m_outFile);
    const off_t start = ::lseek(fd, 0, SEEK_END);
    size_t done = 0;
    bool ok = start >= 0;
    while (ok && done < m_pending.size()) {
        const ssize_t n = ::write(fd, m_pending.data() + done, m_pending.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (!(n < 0 && errno == EINTR))
            ok = false;
    }
    size_t whole = 0;
    for (const PendingRow& r : m_pendingRows) {
        if (r.end > done)
            break;
        whole = r.end;
        if (r.rowBytes == 0)
            continue;
        m_bytesWritten += static_cast<long long>(r.rowBytes);
    }
    if (ok) {
        m_fileLength = static_cast<long long>(start) + static_cast<long long>(done);
        if (m_writeFailed) {
            m_writeFailed = 0;
            ClearAlarmIf(kWriteError);
        }
    } else {
        // The file ends on its last whole row: a torn one would be read as data.
        if (start >= 0) {
            const off_t end = start + static_cast<off_t>(whole);
            if (::ftruncate(fd, end) != 0)
                Trace("Interpolator: could not cut the torn row: %s\n", std::strerror(errno));
            ::lseek(fd, end, SEEK_SET);
            m_fileLength = static_cast<long long>(end);
        }
        std::clearerr(m_outFile);
        std::fseek(m_outFile, 0, SEEK_END);
        // A full disk must not pass unseen: the rows are being lost.
        m_writeFailed = 1;
        SetAlarm(kWriteError, "Check the disk of the log file!", "Rows are not being recorded.");
    }
    m_pending.clear();
    m_pendingRows.clear();
}

void CCollect::WriteOutputRecord(int /*length*/, const unsigned char* record, int index, unsigned int time)
{
    if (!m_device)
        return;
    // The row belongs to the line its own time lies in, as the raw records do;
    // a stopped log is let go of once a row from after its line comes.
    const double absolute = AbsoluteMs(0) + time;
    const bool reinterpolating = IsReinterpolating() != 0;
    int line = 0;
    const bool inLine = !reinterpolating && m_device->GetLoggedLineAt(absolute, line);
    if (m_finishing.load() && !inLine && absolute > m_finishAfterMs)
        LetGoOfOutputFile();
    if (!inLine)
        line = m_device->GetLineNumber();
    const bool logged = m_outFile && (inLine || reinterpolating);
    m_lastRowTime.store(time);
    RotateOutputFile(time);
    const bool geographic = m_gridMode && m_geographic;
    const bool namesKnown = m_device->GetFieldNameCount() != 0;
    const bool wantHeader = m_outFile ? m_fileLength == 0 && m_pending.empty() : !namesKnown;
    // The header is only built while someone needs it: a row that is not
    // logged leaves the file without one.
    const bool needHeader = (wantHeader && logged) || !namesKnown;
    std::string& header = m_header;
    std::string& row = m_row;
    header.clear();
    row.clear();
    auto addHeader = [&](const char* fmt, auto... args) {
        if (needHeader)
            AppendF(header, fmt, args...);
    };
    double last[10];
    for (double& v : last)
        v = MISSING_VALUE;
    bool valid = true;

    const unsigned char* p = record;
    char dateTime[64] = "";
    for (int r = 0; r < m_rows; ++r) {
        const double field = ReadRecord<double>(p);
        if (std::fabs(field) > 1e20) {
            TraceText("Value out of limits\n");
            return;
        }
        AppendFixedNumber(row, field, 6);
        if (static_cast<size_t>(r) < m_sensorNames.size())
            addHeader("%s ", m_sensorNames[static_cast<size_t>(r)].c_str());
        else
            addHeader("MAG%d ", r + 1);
        int place = 0;
        for (int c = 0; c < m_channels; ++c) {
            if (GetCode(r, c) == CODE_NONE)
                continue;
            AppendFixedNumber(row, static_cast<double>(ReadRecord<float>(p)), 3);
            ++place;
            if (place == 1)
                addHeader("SIGNAL%d ", r + 1);
            else if (place == 2)
                addHeader("DEPTH%d(m) ", r + 1);
            else if (place == 3)
                addHeader("ALTITUDE%d(m) ", r + 1);
            else
                addHeader("CH%d_%d ", r + 1, c + 1);
        }
        if (r == m_timeRow) {
            AppendDateTime(row, ReadRecord<unsigned int>(p), dateTime);
            addHeader("%s", "DATE TIME ");
        }
    }

    double pos[4];
    for (double& v : pos)
        v = ReadRecord<double>(p);
    if (!geographic) {
        for (double v : pos)
            AppendFixedNumber(row, v, 3);
        addHeader("%s", "GPS_EASTING GPS_NORTHING SHIFT_EASTING SHIFT_NORTHING ");
        for (int i = 0; i < 4; ++i) {
            last[i] = pos[i];
            if (pos[i] == MISSING_VALUE)
                valid = false;
        }
        if (!valid)
            SetAlarm("1:INTERPOLATOR: can not interpolate UTM.", kMovingLine, kMeridianLine);
    } else {
        addHeader("%s", "GPS_LON GPS_LAT SHIFT_LON SHIFT_LAT ");
        for (int i = 0; i < 2; ++i) {
            double lon = MISSING_VALUE, lat = MISSING_VALUE;
            if (pos[2 * i] == MISSING_VALUE) {
                SetAlarm("2:INTERPOLATOR: can not interpolate Lat/Lon.", kMovingLine, kMeridianLine);
                valid = false;
            } else {
                ToGeographic(pos[2 * i], pos[2 * i + 1], lon, lat);
                if (!(std::fabs(lon) <= 360.0 && std::fabs(lat) <= 90.0)) {
                    SetAlarm("3:INTERPOLATOR: can not interpolate Lat/Lon", kMovingLine, kMeridianLine);
                    valid = false;
                }
                last[2 * i] = lon;
                last[2 * i + 1] = lat;
            }
            AppendFixedNumber(row, lon, 7);
            AppendFixedNumber(row, lat, 7);
        }
    }

    const int targets = TrackPoint::GetCount();
    std::vector<double>& targetPairs = m_targetPairs;
    targetPairs.clear();
    AppendInt(row, targets);
    addHeader("%s", "ATARGETS ");
    for (int i = 0; i < targets; ++i) {
        double x = ReadRecord<double>(p), y = ReadRecord<double>(p);
        if (!geographic) {
            AppendFixedNumber(row, x, 3);
            AppendFixedNumber(row, y, 3);
            addHeader("EASTING_TAR%d NORTHING_TAR%d ", i + 1, i + 1);
            if (x == MISSING_VALUE || y == MISSING_VALUE) {
                SetAlarm("4:INTERPOLATOR: can not interpolate ORE.", kTrackLine, kOreLine);
                valid = false;
            }
        } else {
            addHeader("LON_TAR%d LAT_TAR%d ", i + 1, i + 1);
            if (x == MISSING_VALUE) {
                y = MISSING_VALUE;
                SetAlarm("5:INTERPOLATOR: can not interpolate ORE. ", kTrackLine, kOreLine);
                valid = false;
            } else {
                double lon, lat;
                ToGeographic(x, y, lon, lat);
                x = lon;
                y = lat;
            }
            AppendFixedNumber(row, x, 7);
            AppendFixedNumber(row, y, 7);
        }
        if (i == 0) {
            last[4] = x;
            last[5] = y;
        }
        targetPairs.push_back(x);
        targetPairs.push_back(y);
    }

    const int points = m_aux ? m_aux->GetCount() : 0;
    std::vector<double>& pointPairs = m_pointPairs;
    pointPairs.clear();
    AppendInt(row, points);
    addHeader("%s", "NMAGS ");
    for (int i = 0; i < points; ++i) {
        double x = ReadRecord<double>(p), y = ReadRecord<double>(p);
        if (!geographic) {
            addHeader("EASTING_MAG%d NORTHING_MAG%d ", i + 1, i + 1);
            if (x == MISSING_VALUE || y == MISSING_VALUE) {
                SetAlarm("6:INTERPOLATOR: can not interpolate aux. points.", kMovingBoatLine, kPositionsLine);
                valid = false;
            }
            AppendFixedNumber(row, x, 3);
            AppendFixedNumber(row, y, 3);
        } else {
            addHeader("LON_MAG%d LAT_MAG%d ", i + 1, i + 1);
            if (x == MISSING_VALUE || y == MISSING_VALUE) {
                x = y = MISSING_VALUE;
                SetAlarm("7:INTERPOLATOR: can not interpolate aux. points.", kMovingBoatLine, kPositionsLine);
                valid = false;
            } else {
                double lon, lat;
                ToGeographic(x, y, lon, lat);
                if (!(std::fabs(lon) <= 360.0 && std::fabs(lat) <= 90.0)) {
                    lon = lat = MISSING_VALUE;
                    SetAlarm("8:INTERPOLATOR: can not interpolate aux. points.", kMovingBoatLine, kPositionsLine);
                    valid = false;
                }
                x = lon;
                y = lat;
            }
            AppendFixedNumber(row, x, 7);
            AppendFixedNumber(row, y, 7);
        }
        pointPairs.push_back(x);
        pointPairs.push_back(y);
    }

    const int quality = ReadRecord<int>(p);
    const float height = ReadRecord<float>(p);
    AppendInt(row, quality);
    AppendFixedNumber(row, static_cast<double>(height), 3);
    AppendInt(row, line);
    if (!logged) {
        row.pop_back();
        row += "(nolog) ";
    }
    m_device->GetRouteName(m_route);
    row += m_route.empty() ? std::string_view("NO_PLANNED_ROUTE") : std::string_view(m_route);
    row += ' ';
    AppendFixedNumber(row, m_shift, 2);
    AppendFixedNumber(row, m_cable, 2);
    addHeader("%s", "GPS_QC GPS_HEIGHT LINE ROUTE GPS-tow(m)  Cable(m) ");
    const std::string event = m_device->FormatEventMarks();
    if (!event.empty()) {
        row += event;
        row += ' ';
        addHeader("%s", "EVENT ");
    }

    if (logged && m_outFile && valid) {
        // The rows of one engine pass reach the disk in one write, at its end.
        if (wantHeader) {
            m_pending += header;
            m_pending += "\r\n";
            m_pendingRows.push_back({m_pending.size(), 0});
        }
        m_pending += row;
        m_pending += "\r\n";
        m_pendingRows.push_back({m_pending.size(), row.size() + 2});
        if (!m_inCycle || m_pending.size() >= PENDING_LIMIT)
            FlushOutputRows();
    }
    // The external output's columns and GGA sentence are found by these names:
    // they are known before the first row goes out.
    if (!namesKnown)
        m_device->CollectFieldNames(header);

    bool warning = m_writeFailed != 0;
    std::string& external = m_external;
    external.clear();
    // Without an output to send to, nothing is formatted for one.
    if ((m_net || m_serial || m_serialWriter) && m_device->FormatInterpolatorOutput(row, external)) {
        if (m_net) {
            // The client may be slow: its thread sends, the engine never waits for it.
            const bool queued = external.empty() || QueueNet(external);
            if (queued && !m_netFailed.load()) {
                ClearAlarmIf(kNetError);
            } else {
                SetAlarm(kNetError, "Please check if selected port is available!",
                         "If in surver mode, check if client is connected!");
                warning = true;
            }
        }
        // The port may be slow: the engine never waits for it under its mutex.
        if ((m_serial || m_serialWriter) && !external.empty() && QueueSerial(external))
            warning = true;
    }

    if (m_recordCounter < m_alarmQuiet)
        ClearAlarm();
    ++m_recordCounter;

    if (valid) {
        const int autoReset = m_device->GetAutoResetSec();
        if (autoReset > 0 && !IsPlaybackMode()) {
            if (CycleNowMs() - absolute > autoReset * 1000.0) {
                SetAlarm(kBacklog, "Please wait for this message to disappear before", "starting logging!");
                warning = true;
            } else {
                ClearAlarmIf(kBacklog);
            }
        }
        m_device->ReportToRecorder(absolute, warning ? 1 : -1);
        if (!warning)
            ClearAlarm();
        const double fixed[4] = {GpsX(index), GpsY(index), LayX(index), LayY(index)};
        m_device->PushPrintPositions(index, fixed, pointPairs, targetPairs, time);
    }

    CTimedLock<CTimedMutex> lock(m_lastOutputMutex, 100);
    if (lock.Locked()) {
        std::memcpy(m_lastOutput, last, sizeof last);
        m_lastDateTime = dateTime;
    }
}

// --- playback

void CCollect::RunFromMailbox()
{
    std::vector<char> buffer(MAILBOX_CAPACITY + 1);
    while (!m_stop.load()) {
        // A reset or log file change that found a row being stored is made once it is stored.
        if (m_fileQueued.load() || m_resetQueued.load()) {
            CTimedLock<CTimedMutex> engine(m_engineMutex, ENGINE_TIMEOUT);
            if (engine.Locked()) {
                TakeQueuedReset();
                TakeQueuedOutputFile();
            }
        }
        const int n = MailboxReceive(m_mailbox, buffer.data(), MAILBOX_CAPACITY);
        if (n <= 0 || m_stop.load())
            continue;
        // The row was played now: the locks below may keep it waiting.
        TimeStamp now;
        GetTimeStamp(now);
        buffer[static_cast<size_t>(n)] = '\0';
        const char* row = buffer.data();
        const char* slash = std::strchr(row, '/');
        if (!slash || slash + 3 >= row + n || slash[3] != '/' || slash - row < 2)
            continue;
        CTimedLock<CTimedMutex> engine(m_engineMutex, ENGINE_TIMEOUT);
        if (!engine.Locked())
            continue;
        CTimedLock<CTimedMutex> stream(m_streamMutex, ENGINE_TIMEOUT);
        if (!stream.Locked())
            continue;
        StoreOutputRow(row, n, m_gridMode && m_geographic);

        const char* p = slash - 2;
        char date[64] = "", timeWord[64] = "";
        double pos[4] = {MISSING_VALUE, MISSING_VALUE, MISSING_VALUE, MISSING_VALUE};
        if (std::sscanf(p, "%63s %63s", date, timeWord) == 2) {
            const char* t = std::strstr(p, timeWord);
            if (t) {
                const char* q = t + std::strlen(timeWord);
                for (double& v : pos) {
                    while (*q == ' ')
                        ++q;
                    if (!*q || !std::strchr(NUMBER_START_CHARS, *q))
                        break;
                    v = ConvertNumberText(q);
                    while (*q && *q != ' ')
                        ++q;
                }
            }
        }
        {
            CTimedLock<CTimedMutex> last(m_lastOutputMutex, 100);
            if (last.Locked()) {
                m_lastDateTime = std::string(date) + " " + timeWord;
                for (int i = 0; i < 4; ++i)
                    m_lastOutput[i] = pos[i];
            }
        }
        if (m_net)
            QueueNet(std::string(row, static_cast<size_t>(n) + 1));
        if (m_serial || m_serialWriter)
            QueueSerial(row);
        double* h = &m_history[static_cast<size_t>(m_historyNext) * 5];
        h[0] = TimeStampToMs(now);
        h[1] = pos[0];
        h[2] = pos[2];
        h[3] = pos[1];
        h[4] = pos[3];
        if (++m_historyNext >= HISTORY_SIZE) {
            m_historyNext = 0;
            m_historyWrapped = 1;
        }
        if (m_device)
            m_device->ReportToRecorder(h[0], -1);
    }
}

// --- reset and queries

void CCollect::Reset()
{
    // The UI thread never waits for a pass: the engine thread makes the reset
    // once that pass has ended, as it makes a file change.
    const bool ui = IsUiThread();
    CTimedLock<CTimedMutex> lock(m_engineMutex, ui ? 0 : ENGINE_TIMEOUT);
    if (!lock.Locked()) {
        if (ui) {
            m_resetQueued.store(true);
            m_dataEvent.Set();
        }
        return;
    }
    ResetStores();
}

void CCollect::TakeQueuedReset()
{
    if (m_resetQueued.exchange(false))
        ResetStores();
}

void CCollect::ResetStores()
{
    // The rows a stopped log was waiting for went with the stores; a line still
    // started takes the rows made after the reset.
    double stopMs = 0;
    if (m_finishing.load() && StoppedLineEnded(stopMs))
        LetGoOfOutputFile();
    m_heading = 99999.0f;
    ClearFixes();
    ClearSamples();
    m_beforeBase.clear();
    if (m_aux)
        m_aux->Reset();
    if (m_device)
        m_device->ReportToRecorder(0, 2);
}

int CCollect::GetLastOutputPositions(double out[10], std::string& dateTime, int& geographic)
{
    CTimedLock<CTimedMutex> lock(m_lastOutputMutex, QUERY_TIMEOUT);
    if (!lock.Locked())
        return 0;
    std::memcpy(out, m_lastOutput, sizeof m_lastOutput);
    dateTime = m_lastDateTime;
    geographic = m_geographic;
    return 1;
}

int CCollect::GetPositionAtTime(double time, double* x, double* y, int kind, double* gpsX, double* gpsY)
{
    if (kind < 1 || kind > 4 || !x || !y)
        return 0;
    CTimedLock<CTimedMutex> lock(m_engineMutex, QUERY_TIMEOUT);
    if (!lock.Locked())
        return 0;
    const int cap = Magn::GetCapacity();
    if (cap <= 0)
        return 0;
    const bool playback = IsPlaybackMode() != 0;
    const int newestIndex = playback ? m_in : m_out;
    if (newestIndex == 0 && !Magn::m_wrapped)
        return 0;
    int k = newestIndex > 0 ? newestIndex - 1 : cap - 1;
    if (!playback) {
        const long long t = std::llround(time - GetTimeBase());
        const int available = Magn::m_wrapped ? cap : newestIndex;
        for (int steps = 1; static_cast<long long>(SampleTime(k)) > t; ++steps) {
            if (steps >= available)
                return 0;
            k = k > 0 ? k - 1 : cap - 1;
        }
    }
    if (kind == 1 || kind == 2) {
        if (!playback) {
            *x = LayX(k);
            *y = LayY(k);
            if (kind == 1 && m_gridMode) {
                double lon, lat;
                ToGeographic(*x, *y, lon, lat);
                *x = lon;
                *y = lat;
            }
            return 1;
        }
        double last[10];
        {
            CTimedLock<CTimedMutex> l(m_lastOutputMutex, QUERY_TIMEOUT);
            if (!l.Locked())
                return 0;
            std::memcpy(last, m_lastOutput, sizeof last);
        }
        double gx = last[0], gy = last[1], lx = last[2], ly = last[3];
        if (kind == 1) {
            if (!m_geographic && m_gridMode) {
                ToGeographic(gx, gy, gx, gy);
                ToGeographic(lx, ly, lx, ly);
            }
            if (gpsX)
                *gpsX = gx;
            if (gpsY)
                *gpsY = gy;
        } else if (m_geographic) {
            ToGrid(lx, ly, lx, ly);
        }
        *x = lx;
        *y = ly;
        return 1;
    }
    double tx, ty;
    if (GetTargetPosition(0, k, tx, ty)) {
        if (kind == 3 && m_gridMode)
            ToGeographic(tx, ty, tx, ty);
        *x = tx;
        *y = ty;
    }
    return 1;
}

int CCollect::GetHistoryPositionAtTime(double time, double* lon, double* lat)
{
    CTimedLock<CTimedMutex> lock(m_streamMutex, QUERY_TIMEOUT);
    if (!lock.Locked() || m_history.empty())
        return -1;
    if (m_historyNext < 2 && !m_historyWrapped)
        return -1;
    const int entries = m_historyWrapped ? HISTORY_SIZE : m_historyNext;
    int j = m_historyNext > 0 ? m_historyNext - 1 : HISTORY_SIZE - 1;
    for (int steps = 1; steps < entries; ++steps) {
        const int i = j > 0 ? j - 1 : HISTORY_SIZE - 1;
        const double* a = &m_history[static_cast<size_t>(i) * 5];
        const double* b = &m_history[static_cast<size_t>(j) * 5];
        if (time >= a[0] && time <= b[0]) {
            double x = a[2], y = a[4];
            if (b[0] > a[0]) {
                const double f = (time - a[0]) / (b[0] - a[0]);
                x = a[2] + f * (b[2] - a[2]);
                y = a[4] + f * (b[4] - a[4]);
            }
            if (m_gridMode && !m_geographic)
                ToGeographic(x, y, x, y);
            *lon = x;
            *lat = y;
            return 0;
        }
        j = i;
    }
    return -1;
}

int CCollect::GetSensorPositionAtTime(double time, double* lon, double* lat, double* gradX, double* gradY)
{
    CTimedLock<CTimedMutex> lock(m_engineMutex, QUERY_TIMEOUT);
    if (!lock.Locked() || !m_gradient)
        return 0;
    const double rel = time - GetTimeBase();
    if (!(rel >= 0.0 && rel < 4294967295.0))
        return 0;
    double mx, my, gx, gy;
    if (m_gradient->GetAtTime(static_cast<unsigned int>(rel), mx, my, gx, gy) < 0)
        return 0;
    ToGeographic(mx, my, *lon, *lat);
    *gradX = gx;
    *gradY = gy;
    return 1;
}
