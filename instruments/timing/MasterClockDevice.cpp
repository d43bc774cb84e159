/*
 * Measures how far the PC clock is from a GPS clock card and turns the result into a text line
 * that is read back as samples. The polling thread calls Poll, which reads the card, lets
 * ComputeMasterClock work out rate and correction, formats the line under m_mutex and wakes the
 * clients. A woken client fetches the line through ReadStatus and ProcessData hands it to
 * ParseString, so the order of the numbers in the text must match the channel names.
 */
#include "MasterClockDevice.h"

#include "PpsDevice.h"
#include "devices/Alarm.h"
#include "devices/links/CommDrvService.h"
#include "devices/DeviceArray.h"
#include "devices/Sample.h"
#include "devices/links/Serial.h"
#include "devices/SurveyContext.h"
#include "instruments/timing/TimeSource.h"
#include "interpolator/geodesy/NumericHelpers.h"
#include "output/ChartRecorder.h"
#include "platform/Archive.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

IMPLEMENT_SERIAL(CMasterClockDevice, CDevice, 1)

namespace {

constexpr std::int64_t kEpochOffset100ns = 116444736000000000LL; // 1601 to 1970
const char* const kChannelNames[5] = {"rate_us", "Status", "corr_ms", "used", "gpslate"};

// Shown once per program run.
void InformOnce(bool& shown, const char* text)
{
    if (!shown)
        AfxMessageBox(text, MB_ICONINFORMATION);
    shown = true;
}

} // namespace

std::uint32_t McrDateToSeconds(int year, int month, int day, int hour, int minute, int second)
{
    // Unsigned so that the wrap of large dates is defined; only differences count.
    const int y = year > 80 ? year + 1900 : year + 2000;
    std::int32_t Y = y - 1980;
    std::int32_t M = month - 3;
    // Years start in March here: January and February become months 10 and 11 of the year before,
    // which puts a leap day at the very end of its year.
    if (M < 0) {
        M += 12;
        Y -= 1;
    }
    // The month term gives the days before the month (0, 31, 61 from March on), the year term
    // 365.25 days per year rounded down. For year 24, 29 February gives 337 + 29 + 15705 = 16071
    // and 1 March 0 + 1 + 16071 = 16072, one day apart.
    const std::uint32_t days = static_cast<std::uint32_t>((M * 306 + 4) / 10) + static_cast<std::uint32_t>(day) +
                               static_cast<std::uint32_t>((Y * 1461) >> 2);
    return ((days * 24u + static_cast<std::uint32_t>(hour)) * 60u + static_cast<std::uint32_t>(minute)) * 60u +
           static_cast<std::uint32_t>(second);
}

MasterClockResult ComputeMasterClock(const MasterClockInputs& in, MasterClockState& state)
{
    MasterClockResult r;
    r.status = in.gpsLock == 1 ? 1 : 0;
    const double f = in.frequency > 0 ? in.frequency : 1e6;
    // The PC time of the card's second on the serial driver's clock, in 100 ns
    // since 1970, kept in 64 bits.
    const std::int64_t countMicros = static_cast<std::int64_t>(static_cast<double>(in.card.performanceCount) * 1e6 / f);
    // Base time and counts are brought to microseconds, so the time since the reference count is
    // added to the base, then scaled back to 100 ns. A reference of 5000000 and a count of 7000000
    // microseconds mean two seconds after the base.
    const std::int64_t z = (in.baseTime / 10 - in.referenceCount + countMicros) * 10 - kEpochOffset100ns;
    // Rounds down for times before 1970 too, so the milliseconds stay within 0 .. 999: z = -1
    // gives second -1 and 999 ms.
    const std::int64_t seconds = z >= 0 ? z / 10000000 : -((-z + 9999999) / 10000000);
    const int ms = static_cast<int>((z - seconds * 10000000) / 10000);
    // Copied whole for the zone fields; the time itself is replaced next.
    r.cardStamp = in.now;
    r.cardStamp.time = seconds;
    r.cardStamp.millitm = static_cast<std::uint16_t>(ms);

    const std::uint32_t m = McrDateToSeconds(in.card.year, in.card.month, in.card.day, in.card.hour, in.card.minute,
                                             in.card.second);
    const time_t pcSecond = static_cast<time_t>(seconds);
    tm utc{};
    gmtime_r(&pcSecond, &utc);
    const std::uint32_t o =
        McrDateToSeconds(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);

    if (state.havePrevious) {
        // Seconds that passed on the card since the last call. If the card still shows the same
        // second, the polling interval stands in, which also avoids dividing by zero.
        std::uint32_t u = m - state.previousSecond;
        if (u == 0)
            u = static_cast<std::uint32_t>(state.intervalSeconds > 0 ? state.intervalSeconds : 1);
        // Counter seconds against card seconds: 1000050 ticks at 1 MHz over one card second give
        // 0.00005, which Poll prints as 50.0. The first call has nothing to compare with and
        // leaves the rate at 0.
        r.rate = (static_cast<double>(in.card.performanceCount - state.previousCount) / f - u) / u;
    }
    state.previousSecond = m;
    state.previousCount = in.card.performanceCount;
    state.havePrevious = true;
    // Positive when the PC is ahead: PC second 5 plus 250 ms against card second 5 gives 250,
    // while 5 plus 900 ms against card second 6 gives -100. The signed cast turns a wrapped
    // difference into a small negative one.
    r.correctionMs = static_cast<int>(ms - 1000.0 * static_cast<double>(static_cast<std::int32_t>(m - o)));
    return r;
}

// --- the device

CMasterClockDevice::CMasterClockDevice()
{
    m_name = "MasterClock";
    m_channelCount = 5;
    m_maxHardwareChannels = 5;
    m_maxSamples = 2000;
    m_fastestSamplingRate = 1.0;
    m_samplingInterval = 1.0;
    m_hasDisplay = 1;
    m_hasPrinterLayout = 0;
    ChangeDeviceInstanceCount("CMasterClockDevice", 1);

    m_library = LoadLibrary("mcrtime.dll");
    if (m_library) {
        static bool shown[4] = {};
        m_getHwStatus = GetProc<McrGetHwStatusFn>(m_library, "McrGetHwStatus");
        if (!m_getHwStatus)
            InformOnce(shown[0], "Can not get MCR status function");
        m_getTime = GetProc<McrGetTimeFn>(m_library, "McrGetTime");
        if (!m_getTime)
            InformOnce(shown[1], "Can not get MCR GetTime function");
        m_getDriverVersion = GetProc<McrGetDriverVersionFn>(m_library, "McrGetDriverVersion");
        if (!m_getDriverVersion)
            InformOnce(shown[2], "Can not get MCR Driver version function");
        m_getHwSignature = GetProc<McrGetHwSignatureFn>(m_library, "McrGetHwSignature");
        if (!m_getHwSignature)
            InformOnce(shown[3], "Can not get MCR HW signature function");
        // One missing function makes the whole library count as unavailable, and Poll then returns
        // before calling into it.
        m_libraryAvailable = m_getHwStatus && m_getTime && m_getDriverVersion && m_getHwSignature;
    }
}

CMasterClockDevice::~CMasterClockDevice()
{
    CDevice::Remove();
    // The thread calls through pointers into the library, so it is joined before the library is
    // freed below.
    if (m_thread.joinable()) {
        StopPolling();
        SetInterpolatorMasterClockActive(0);
    }
    if (m_library)
        FreeLibrary(m_library);
    ChangeDeviceInstanceCount("CMasterClockDevice", -1);
}

void CMasterClockDevice::StopPolling()
{
    // The event ends a wait at once instead of after a full interval; the flag stops the loop if a
    // poll is running at that moment.
    m_stop.store(true);
    m_stopEvent.Set();
    if (m_thread.joinable())
        m_thread.join();
}

void CMasterClockDevice::Serialize(CArchive& ar)
{
    // The interval and the correction switch come before the base part, and reading must keep that
    // order.
    if (ar.IsStoring()) {
        ar << 1 << m_intervalSeconds << m_useCorrection.load();
        CDevice::Serialize(ar);
        return;
    }
    int version = 0;
    ar >> version;
    if (version != 1)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    int useCorrection = 0;
    ar >> m_intervalSeconds >> useCorrection;
    m_useCorrection.store(useCorrection);
    CDevice::Serialize(ar);
}

int CMasterClockDevice::GetChannelName(int index, std::string& text)
{
    if (index < 0 || index >= 5)
        return 0;
    text = kChannelNames[index];
    return 1;
}

int CMasterClockDevice::GetDescription(std::string& text) { return NameAliasText(*this, ", ", text); }

int CMasterClockDevice::GetShortDescription(std::string& text) { return NameAliasText(*this, ",", text); }

CDeviceClient* CMasterClockDevice::CreateDeviceClient(int)
{
    auto* client = new CMasterClockClient;
    if (!client->Attach(this)) {
        delete client;
        return nullptr;
    }
    return client;
}

int CMasterClockDevice::ParseString(const char* line, double time, CSampleRing* ring, int)
{
    if (!ring)
        return -1;
    const int n = std::max(1, ring->GetValuesPerSample());
    // Zeroed first, so a channel the parser does not fill is sampled as 0.
    std::vector<double> values(static_cast<std::size_t>(n));
    ParseNumbers(line ? line : "", values.data(), n);
    SampleRecord s;
    if (!s.Init(n))
        return 0;
    for (int i = 0; i < n; ++i)
        s.values[i] = values[static_cast<std::size_t>(i)];
    s.time = time;
    ring->Push(s);
    return 1;
}

void CMasterClockDevice::CheckQuality(double, int count, const double* values)
{
    if (!values || count < 2)
        return;
    const bool locked = values[1] == 1.0;
    // The recorder gets state 0 only with GPS lock and the correction in use; either one missing
    // gives 1.
    SetRecorderState(locked && m_useCorrection ? 0 : 1);
    QualityCondition& q = m_qualityConditions[0];
    CAlarm* alarm = GetAlarmWindow();
    if (locked) {
        {
            // The inner block ends the lock before the alarm window is called; the branch for a
            // lost signal likewise calls the window before locking.
            std::lock_guard lock(m_qualityLock);
            if (q.state == 1 || q.state == 2)
                q.state = 3;
        }
        if (alarm && alarm->IsVisible())
            alarm->ShowAlarm(0);
        return;
    }
    ShowAlarm();
    if (alarm && alarm->IsVisible()) {
        alarm->SetText("Master Clock card lost GPS signal", nullptr, nullptr);
        std::lock_guard lock(m_qualityLock);
        // Only state 0 becomes 1, so a loss already noted is not entered again with every status
        // line.
        if (q.state == 0) {
            q.text = "Master Clock card lost GPS signal";
            q.state = 1;
        }
    }
}

int CMasterClockDevice::Start()
{
    // A joinable thread means polling already runs, so a second Start adds no other thread.
    // Playback starts none.
    if (!m_thread.joinable() && !IsPlaybackMode()) {
        // Both are left over from an earlier StopPolling; a set flag or event would end the new
        // thread before its first poll.
        m_stop.store(false);
        m_stopEvent.Reset();
        m_state.intervalSeconds = m_intervalSeconds;
        m_thread = std::thread([this] { PollingThread(); });
    }
    return CDevice::Start() & 1;
}

bool CMasterClockDevice::Poll()
{
    if (!m_libraryAvailable)
        return false;
    std::int64_t frequency = 0, referenceCount = 0, baseTime = 0;
    if (!GetCommDrvTimeBase(frequency, referenceCount, baseTime)) {
        m_timeBaseSet.store(0);
        return false;
    }
    m_timeBaseSet.store(1);
    std::unique_lock lock(m_mutex, std::defer_lock);
    // The poll is given up rather than delayed. m_state stays as it was, so the next rate spans
    // the longer gap and is divided by the card seconds that really passed.
    if (!lock.try_lock_for(std::chrono::milliseconds(100))) {
        std::this_thread::yield();
        return false;
    }
    MasterClockInputs in;
    McrHwStatus status;
    m_getTime(&in.card);
    m_getHwStatus(&status);
    in.gpsLock = status.gpsLock;
    in.frequency = static_cast<double>(frequency);
    in.referenceCount = referenceCount;
    in.baseTime = baseTime;
    GetTimeStamp(in.now);
    m_state.intervalSeconds = m_intervalSeconds;
    const MasterClockResult r = ComputeMasterClock(in, m_state);
    m_lastCardStamp = r.cardStamp;
    double gpsOffset = 0;
    if (CDeviceArray* survey = GetOpenSurvey())
        gpsOffset = survey->GetGpsTimeOffset();
    char text[160];
    const int useCorrection = m_useCorrection.load();
    // Same order as kChannelNames, for example "50.0 1 250 0 0.000 ". The blank at the end
    // separates the last number from the time stamp a client may append.
    std::snprintf(text, sizeof text, "%.1lf %d %ld %d %.3lf ", r.rate * 1000000.0, r.status,
                  static_cast<long>(r.correctionMs), useCorrection, gpsOffset);
    m_statusText = text;
    // Without the setting the correction is still recorded in the line but not passed on to the
    // clocks.
    if (useCorrection) {
        SetInterpolatorMasterClockActive(1);
        SetCommDrvTimeCorrection(r.correctionMs);
    }
    // Woken after the new line is stored. The record lock is still held here, so a client that
    // reacts at once waits in ReadStatus until Poll returns.
    for (CDeviceClient* c : m_clients)
        c->WakeUp();
    return true;
}

void CMasterClockDevice::PollingThread()
{
    while (!m_stop.load()) {
        // An interval below 1 counts as one second. The wait comes first, so the first poll
        // happens a full interval after the start.
        const DWORD interval = static_cast<DWORD>(std::max(1, m_intervalSeconds)) * 1000;
        if (m_stopEvent.Wait(interval) == WAIT_OBJECT_0 || m_stop.load())
            break;
        Poll();
    }
}

bool CMasterClockDevice::ReadStatus(std::string& text, TimeStamp& stamp, DWORD lockMs)
{
    std::unique_lock lock(m_mutex, std::defer_lock);
    if (!lock.try_lock_for(std::chrono::milliseconds(lockMs)))
        return false;
    // Both are copied under one lock, so text and stamp belong to the same poll; on a timeout
    // neither argument is touched.
    text = m_statusText;
    stamp = m_lastCardStamp;
    return true;
}

std::string CMasterClockDevice::GetDriverVersionText()
{
    McrDriverVersion v;
    if (m_getDriverVersion)
        m_getDriverVersion(&v);
    char text[64];
    std::snprintf(text, sizeof text, "MCR driver v %d.%d", v.major, v.minor);
    return text;
}

std::string CMasterClockDevice::GetHwSignature()
{
    char text[100] = {};
    if (m_getHwSignature)
        m_getHwSignature(text, sizeof text);
    // Ends the text even if the library filled the whole buffer.
    text[sizeof text - 1] = 0;
    return text;
}

// --- the client

int CMasterClockClient::ReadString(std::string& line, double* time)
{
    auto* device = dynamic_cast<CMasterClockDevice*>(m_device);
    // Returns 0 if no new status arrives within a second, which ProcessData reports through
    // OnNoData. If several polls pass before a read, only the newest line is seen.
    if (!device || m_newStatus.Wait(1000) != WAIT_OBJECT_0)
        return 0;
    if (!device->ReadStatus(line, m_lastStamp, 1000))
        return 0;
    if (time)
        *time = TimeStampToMs(m_lastStamp);
    line += "\r\n";
    return static_cast<int>(line.size());
}

int CMasterClockClient::ProcessData(CSampleRing* ring)
{
    if (!m_device)
        return -10;
    std::string line;
    double time = 0;
    if (ReadString(line, &time) <= 0) {
        m_device->OnNoData();
        return 0;
    }
    return m_device->ParseString(line.c_str(), time, ring, static_cast<int>(line.size()));
}

int CMasterClockClient::GetStringTimeFormatted(std::string& line, double* timeMs)
{
    double time = 0;
    std::string text;
    if (ReadString(text, &time) <= 0)
        return 0;
    if (timeMs)
        *timeMs = time;
    // ReadString has added a line end; it is removed so that the stamp lands on the same line. The
    // stamp is the one ReadString has just put into m_lastStamp.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    char stamp[24];
    FormatTextTimeStamp(m_lastStamp, stamp);
    line = text + stamp + "\r\n";
    return static_cast<int>(line.size());
}
