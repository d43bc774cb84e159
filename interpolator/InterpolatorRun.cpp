// The interpolator's run: the engine built from the settings, the log file it
// writes, and the feed of every device's samples into it.
#include "Interpolator.h"

#include "devices/Alarm.h"
#include "devices/DeviceArray.h"
#include "devices/SerialDeviceClient.h"
#include "devices/SurveyContext.h"
#include "devices/links/ComPort.h"
#include "instruments/NumericInstruments.h"
#include "instruments/gps/Gps.h"
#include "instruments/gps/Gyro.h"
#include "interpolator/AuxPositions.h"
#include "interpolator/Collect.h"
#include "interpolator/geodesy/Geodesy.h"
#include "interpolator/geodesy/Utm.h"
#include "magnetometers/T41Mag.h"
#include "magnetometers/T70Mag.h"
#include "output/NetSocket.h"
#include "platform/Paths.h"
#include "platform/Trace.h"
#include "platform/Units.h"
#include "platform/ui/UiSeams.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdlib>

namespace {

// Sensor-table owners of the engine, one per magnetometer family.
enum { MAG_T70, MAG_T27X, MAG_T41, MAG_T76, MAG_QRDM, MAG_HELVO, MAG_GENERIC };

// Plain sensor rows: the field alone, no channels.
void DescribeFieldRows(CCollect& e, int rows)
{
    for (int r = 0; r < rows; ++r) {
        e.SetChannelCodes(0, 0, 0);
        for (int c = 0; c < e.GetChannels(); ++c)
            e.SetChannelCode(r, c, 0);
    }
}

void DescribeT70(CCollect& e, CT70Mag& mag)
{
    // The shared pointer keeps this set of tables alive until all rows are read.
    const std::shared_ptr<const T70Tables> t = mag.GetTables();
    if (!t)
        return;
    for (int s = 0; s < 8; ++s) {
        const T70CounterRow& row = t->rows[s];
        if (!row.enabled)
            continue;
        // Positions among the active channels: the layback depth, and the other
        // depth or altitude channels.
        int layback = -1;
        int list[T70_CHANNELS];
        int listCount = 0;
        // Counts selected channels, not channel numbers: with channels 0, 2 and 5 selected, a
        // layback at channel 2 gives layback 1, and a depth at channel 5 puts 2 in the list.
        int active = 0;
        for (int c = 0; c < T70_CHANNELS && active < row.channelCount; ++c) {
            if (!row.selected[c])
                continue;
            const int cell = s * T70_CHANNELS + c;
            if (t->layback[cell])
                layback = active;
            else if (t->depthAlt[cell])
                list[listCount++] = active;
            ++active;
        }
        e.SetChannelCodesWithList(row.channelCount, layback, list, listCount);
    }
}

void DescribeGeneric(CCollect& e, CDevice& device)
{
    const int n = device.GetChannelCount();
    std::vector<std::string> names(static_cast<size_t>(std::max(n, 0)));
    std::vector<int> flags(names.size(), 0);
    const std::vector<ChannelCalibration>& cal = device.GetChannelCalibrations();
    for (int i = 0; i < n; ++i) {
        device.GetChannelName(i, names[static_cast<size_t>(i)]);
        // The calibration list may be shorter than the channel list; a channel beyond it keeps
        // flag 0, and one within it needs both depth and interpolator set.
        if (static_cast<size_t>(i) < cal.size())
            flags[static_cast<size_t>(i)] = cal[static_cast<size_t>(i)].depth && cal[static_cast<size_t>(i)].interpolator;
    }
    // Repeated until accepted, as the feed must not go on without a table; a
    // stopping engine gives up after a bounded number of tries.
    for (int tries = 0; tries < 10 && !e.SetSensorNames(n, names, flags); ++tries) {
    }
}

} // namespace

CInterpolator::~CInterpolator()
{
    std::lock_guard lock(m_lock);
    // The engine goes before the print interface: its threads, joined on destruction, may still
    // push positions into that interface. The log file is the engine's to close, so the pointer is
    // merely cleared.
    m_engine.reset();
    m_pLogFile = nullptr;
    DropPrintInterface();
}

// Builds a fresh engine from the settings and starts it; one already present is torn down first,
// so this serves as a restart too. Returns 0 without an owner, 1 when the interpolator is disabled
// and nothing is started, otherwise the low bit of StartThread's result.
int CInterpolator::Start()
{
    if (!m_owner)
        return 0;
    if (m_engine || !m_bEnabled) {
        Remove();
        DropPrintInterface();
        if (!m_bEnabled)
            return 1;
    }
    const int targets = m_bTrkEnabled ? m_iTrkTargets : 0;
    const ELLIPSOID& ell = GetEllipsoid(m_iEllipsoid);
    SetUtmParameters(m_dCentralMeridian, ell.a, ell.invf);
    {
        CTimedLock<CTimedMutex> lock(m_hOutMutex, 1000);
        m_saFieldNames.clear();
    }

    auto e = std::make_unique<CCollect>(2048, 4, 3.0, 2000000, 32000, 65535, 2048, "gps", 2, 16, 8, 32000, 65535,
                                        2048, "magn", 33554432, targets);
    const int playback = IsPlaybackMode();
    e->m_mailboxMode = playback && !IsReinterpolating() ? 1 : 0;
    e->m_device = this;
    // What remains of the layback once the GPS tow distance is taken off: a layback of 50 and a
    // distance of 8 give 42. The engine receives the two parts separately, as m_cable and m_shift.
    const double cableOut = m_dCableLayback - m_dGpsTowDistance;
    Trace("Interpolator offset %lf\n", cableOut);
    e->m_cable = cableOut;
    e->m_shift = m_dGpsTowDistance;
    SetLayback(m_dCableLayback, m_dGpsTowDistance);
    PublishCableLayback(cableOut);
    e->SetStartDistance(GetSurveyContext().GetSettings().interpolatorStartDistance);
    e->SetGeometryMode(m_bTrkGyro != 0);
    if (m_bTrkEnabled > 0) {
        if (m_bTrkMedian)
            e->CreateMedianFilters(m_iTrkFilterSize);
        if (m_bTrkGyro)
            e->SetHydrophoneOffset(m_fHydrophoneX, m_fHydrophoneY);
        // Targets without a number in the list stay 0. strtol skips leading white space, and the
        // first text that is not a number ends the parsing: "12 7" for three targets gives 12, 7,
        // 0.
        std::vector<int> numbers(static_cast<size_t>(std::max(targets, 0)), 0);
        const char* p = m_sTrkTargetList.c_str();
        for (int& n : numbers) {
            char* end = nullptr;
            const long v = std::strtol(p, &end, 10);
            if (end == p)
                break;
            n = static_cast<int>(v);
            p = end;
        }
        e->SetTargetNumbers(numbers.data(), std::min(targets, MAX_TARGET_NUMBERS));
    }
    if (!m_posPoints.empty()) {
        const int count = static_cast<int>(m_posPoints.size());
        e->m_aux = std::make_unique<CAuxPositions>(e->Magn::GetCapacity(), count);
        for (int i = 0; i < count; ++i) {
            const PosPoint& pt = m_posPoints[static_cast<size_t>(i)];
            e->m_aux->SetPoint(pt.distance, pt.azimuth, i, 1, CAuxPositions::KindFor(pt.type, pt.azimuth), 1);
        }
    }
    // The setting is added to UTM's own false easting of 500000 m, so a setting of 0 leaves the
    // standard value. The live print interface takes this same sum off again before converting to
    // degrees.
    e->m_falseEasting = m_dFalseEasting + 500000.0;
    e->m_falseNorthing = m_dFalseNorthing;
    e->m_scaleFactor = m_dScaleFactor;
    e->m_gridMode = m_bInternalUtm;
    e->m_geographic = m_bGeographic;
    if (m_bNetEnabled)
        e->m_net = std::make_unique<CNetSocket>(static_cast<std::uint16_t>(m_iNetPort), m_sNetHost, m_iNetMode);
    e->SetTowPointOffset(m_bUseTowPoint, m_dTowPointX, m_dTowPointY);
    if (m_bSerialOut && !playback) {
        // A port that does not open is reported and the run goes on without it. Ports count from 0
        // in the settings, so port 0 is shown as COM1.
        e->m_serial = OpenComPort(m_iSerialPort, m_iSerialBaud, 0, 1, 8, 2048, 10, 1);
        if (!e->m_serial) {
            char text[100];
            std::snprintf(text, sizeof text, "Interpolator output: Can not open COM%d for writing", m_iSerialPort + 1);
            AfxMessageBox(text, MB_OK | MB_ICONSTOP);
        }
    }
    if (m_bGradient)
        e->SetFullGradient(m_dGradSeparation, m_dGradLag, m_iGradSensor1, m_iGradSensor2);
    e->m_depthScale = GetSurveyContext().GetSettings().surveyUnits == 1 ? static_cast<float>(METRES_PER_FOOT) : 1.0f;
    if (m_iAutoResetSec > 0) {
        e->m_timeGapLimit = m_iAutoResetSec * 1000;
        e->m_timeGapSwitch = 1;
    } else {
        e->m_timeGapSwitch = 0;
        e->m_timeGapLimit = 60000;
    }
    {
        // The engine is handed over once it is fully configured; the lock keeps the exchange apart
        // from Remove and the destructor.
        std::lock_guard lock(m_lock);
        m_engine = std::move(e);
    }
    // Must follow the hand-over, since RegisterPrintInterface reads the capacity and the
    // projection from m_engine.
    if (!playback)
        RegisterPrintInterface(targets);
    m_pLogFile = nullptr;
    // The engine thread shows its lines in this window from its first pass on.
    if (!m_alarm) {
        m_alarm = std::make_unique<CAlarm>(nullptr);
        m_alarm->Create();
    }
    const int started = m_engine->StartThread();
    ReportLogFileSize(0);
    return started & 1;
}

int CInterpolator::Remove()
{
    {
        std::lock_guard lock(m_lock);
        if (!m_owner)
            return 0;
        if (m_engine) {
            // The engine's threads still call back until its destructor joined
            // them: the back-reference stays valid until then. The destructor
            // closes the log file once the last pass has written its rows.
            m_engine.reset();
            m_pLogFile = nullptr;
        }
    }
    if (m_alarm)
        m_alarm->ShowAlarm(0);
    return 1;
}

int CInterpolator::StartLogging()
{
    if (!m_owner || !m_engine)
        return 0;
    const std::string name = GetSurveyContext().GetCurrentSurveyPath() + "." + m_device.name + "." + m_device.alias;
    {
        std::lock_guard lock(m_logNameLock);
        m_sLogFileName = name;
    }
    // Binary mode: the engine writes its own CR LF line ends. A file still open
    // is the same one: its rows are on disk, so the new handle appends after them,
    // and the engine closes the old one when it takes this.
    std::FILE* file = std::fopen(name.c_str(), FileExists(name) ? "ab+" : "wb+");
    // A failed open still returns 1. If logging was already on, the engine is told to let go of
    // the former file, just as StopLogging does.
    if (!file) {
        Trace("Interpolator: can not open %s: %s\n", name.c_str(), strerror(errno));
        if (m_pLogFile)
            m_engine->SetOutputFile(nullptr, m_iAutoResetSec > 0);
        m_pLogFile = nullptr;
        return 1;
    }
    // Automatic reset can be held off while logging: with 30 s set and m_bNoResetWhileLogging
    // nonzero this passes false, and StopLogging passes true again.
    m_engine->SetOutputFile(file, m_iAutoResetSec >= 1 && m_bNoResetWhileLogging == 0);
    m_pLogFile = file;
    return 1;
}

int CInterpolator::StopLogging()
{
    if (!m_engine)
        return 0;
    // The engine keeps the file for the stopped line's rows still to come and
    // closes it once they have (Collect.h), reporting its length then
    // (OnLogFileClosed).
    m_engine->SetOutputFile(nullptr, m_iAutoResetSec > 0);
    m_pLogFile = nullptr;
    return 1;
}

void CInterpolator::OnLogFileReplaced(std::FILE* file)
{
    // A start only drops the handle: the size found at load is that of the file
    // the next logging appends to.
    if (file)
        m_iLogFileSize = 0;
}

// The length becomes the base to which ReportLogFileSize adds. The field is an int, so a length
// above 2147483647 is held at that value instead of turning negative.
void CInterpolator::OnLogFileClosed(long long length)
{
    m_iLogFileSize = static_cast<int>(std::min<long long>(length, 0x7FFFFFFF));
}

void CInterpolator::ResetEngine()
{
    if (m_engine)
        m_engine->Reset();
}

void CInterpolator::SetLengthFactor(float factor)
{
    if (m_engine)
        m_engine->SetDepthScale(factor);
}

void CInterpolator::AddLaybackRecord(double cableOut, double towPointOffset)
{
    if (!m_engine)
        return;
    const double v[2] = {cableOut, towPointOffset};
    m_engine->AddSample(CCollect::STREAM_CABLE_AND_OFFSET, 0.0, 2, v);
}

// Gives 0 until the sensor table is committed, as its rows may still be being described before
// that.
int CInterpolator::GetMagnetometerSensorCount() const
{
    return m_engine && m_engine->IsSensorTableCommitted() ? m_engine->GetRows() : 0;
}

int CInterpolator::GetPositionAtTime(double time, double* a, double* b, double* c, double* d, int kind)
{
    return m_engine ? m_engine->GetPositionAtTime(time, a, b, kind, c, d) : 0;
}

// With a mailbox the position comes from the history, whose call reports success as 0, turned into
// 1 here. Otherwise kind 1 is asked for, and the GPS position that comes with it is dropped.
int CInterpolator::GetFishPositionAtTime(double time, double* lon, double* lat)
{
    if (!m_engine)
        return 0;
    if (m_engine->GetMailbox() > 0)
        return m_engine->GetHistoryPositionAtTime(time, lon, lat) == 0 ? 1 : 0;
    double gpsLon = 0, gpsLat = 0;
    return m_engine->GetPositionAtTime(time, lon, lat, 1, &gpsLon, &gpsLat);
}

int CInterpolator::GetSensorPositionAtTime(double time, double* lon, double* lat, double* c, double* d)
{
    return m_engine ? m_engine->GetSensorPositionAtTime(time, lon, lat, c, d) : 0;
}

long long CInterpolator::GetOutputSize() const
{
    return m_engine ? m_engine->GetBytesWritten() : 0;
}

int CInterpolator::SetMasterClockActive(int active)
{
    if (!m_engine)
        return 0;
    m_engine->SetMasterClockActive(active);
    return 1;
}

// Answers from the gradient pair alone: an engine with a sensor table but no pair gives 0.
int CInterpolator::HasMagnetometerPart() const
{
    return m_engine && m_engine->GradientPair() ? 1 : 0;
}

int CInterpolator::HasNetworkClient() const
{
    return m_engine && m_engine->m_net && m_engine->m_net->IsConnected() ? 1 : 0;
}

int CInterpolator::GetEngineMailbox() const
{
    return m_engine ? m_engine->GetMailbox() : 0;
}

int CInterpolator::GetLastOutputPositions(double* positions, std::string& timeText, int& geographic)
{
    return m_engine && positions ? m_engine->GetLastOutputPositions(positions, timeText, geographic) : 0;
}

// An empty first line hides the window, whatever the other two hold.
void CInterpolator::ShowAlarmLines(const std::string& l1, const std::string& l2, const std::string& l3)
{
    if (!m_alarm)
        return;
    if (l1.empty()) {
        if (m_alarm->IsVisible())
            m_alarm->ShowAlarm(0);
        return;
    }
    // Showing empties the lines: they are given after it.
    if (!m_alarm->IsVisible())
        m_alarm->ShowAlarm(1);
    m_alarm->SetText(l1.c_str(), l2.c_str(), l3.c_str());
}

std::string CInterpolator::FormatLogSize(long long bytes)
{
    char text[100];
    // The unit changes at exactly 1048576 bytes, shown as 1.00 Mb; one byte less still gives
    // 1024.00 Kb.
    if (bytes > 1048575)
        std::snprintf(text, sizeof text, "%.2lf Mb", static_cast<double>(bytes) / 1048576.0);
    else
        std::snprintf(text, sizeof text, "%.2lf Kb", static_cast<double>(bytes) / 1024.0);
    return text;
}

// The bytes given are added to the size already held for the file: 2048 held and 1024 new show
// 3.00 Kb.
void CInterpolator::ReportLogFileSize(long long bytes)
{
    // The chart recorder that shows this text is outside the program.
    m_szSizeText = FormatLogSize(m_iLogFileSize + bytes);
}

void CInterpolator::ReportToRecorder(double /*absoluteMs*/, int /*flag*/) {}

// Routes each device's data to the engine stream of its kind; a device of no listed kind is
// ignored. GPS and magnetometer samples return early, and the rest are sorted by the chain at the
// end.
void CInterpolator::CollectSample(CDevice* device, CDeviceClient* client, double timeMs, int count,
                                  const double* values)
{
    CCollect* e = m_engine.get();
    if (!e || !device)
        return;
    if (dynamic_cast<CGps*>(device)) {
        e->AddSample(CCollect::STREAM_GPS, timeMs, count, values);
        return;
    }
    // The first magnetometer to deliver describes the sensor table; only the
    // family that described it feeds the engine afterwards.
    int type = -1;
    // Sets type even when the table is already there, since the check before AddSample needs the
    // kind of each delivery. The rows are described and committed while m_feedSection is held.
    auto describeOnce = [&](int kind, int extraRow, const auto& describe) {
        type = kind;
        if (e->IsSensorTableCommitted())
            return;
        std::lock_guard lock(e->m_feedSection);
        // Asked again under the lock, as another thread may have committed the table between the
        // first check and here, and it must not be described twice.
        if (e->IsSensorTableCommitted())
            return;
        describe();
        e->CommitSensorTable(extraRow);
        e->m_tableOwnerKind = kind;
    };
    // The particular families are tried before CMag, so a device that matches both still gets its
    // own table layout. T27X and T41 take 4 and 2 plain rows; T70 alone passes 1 as the extra row.
    if (auto* t70 = dynamic_cast<CT70Mag*>(device)) {
        describeOnce(MAG_T70, 1, [&] { DescribeT70(*e, *t70); });
    } else if (dynamic_cast<CT27XMag*>(device)) {
        describeOnce(MAG_T27X, 0, [&] { DescribeFieldRows(*e, 4); });
    } else if (dynamic_cast<CT41Mag*>(device)) {
        describeOnce(MAG_T41, 0, [&] { DescribeFieldRows(*e, 2); });
    } else if (dynamic_cast<CMag*>(device)) {
        describeOnce(MAG_GENERIC, 0, [&] { DescribeGeneric(*e, *device); });
    }
    if (type >= 0) {
        // The table follows the layout of one family, so samples of another are dropped without
        // notice: after a T41 has described it, a T27X delivers nothing to the engine.
        if (e->IsSensorTableCommitted() && e->m_tableOwnerKind == type)
            e->AddSample(CCollect::STREAM_MAGN, timeMs, count, values);
        return;
    }
    if (dynamic_cast<COre*>(device)) {
        std::string line;
        int length = 0;
        // The line read from the client is what is fed, with its length as the count. The count
        // and values arguments are not used here, and an unsuccessful read feeds nothing.
        if (ReadDeviceClientLine(line, length, dynamic_cast<CSerialDeviceClient*>(client)) == 1)
            e->AddSample(CCollect::STREAM_TARGET, timeMs, length, line.c_str());
    } else if (dynamic_cast<CGyro*>(device)) {
        e->AddSample(CCollect::STREAM_HEADING, timeMs, count, values);
    } else if (dynamic_cast<CCableDevice*>(device)) {
        e->AddSample(CCollect::STREAM_CABLE, timeMs, count, values);
    }
}

int CInterpolator::IsEngineWrongCentralMeridian() const
{
    return m_engine && m_engine->IsWrongCentralMeridian() ? 1 : 0;
}
