/*
 * Stores and loads the interpolator's settings record, and answers the collection engine's
 * questions about the survey by passing them to the owner. One sequence of calls serves both
 * directions: the version, the device record, the settings shared by all versions, then the blocks
 * that later versions added, so the order of the calls is the file format. A load also feeds the
 * program's channel table, the user ellipsoid and the known output file size, and rebuilds the
 * output format texts.
 */
#include "Interpolator.h"

#include "devices/Alarm.h"
#include "devices/DeviceArray.h"
#include "interpolator/Collect.h"
#include "devices/SurveyContext.h"
#include "devices/recording/DataFileWriter.h"
#include "interpolator/geodesy/Geodesy.h"
#include "magnetometers/T70ChannelDefaults.h"
#include "platform/Archive.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr int kLogNameBytes = 200;
// Versions 1 to 4 kept the tables as 6 sensors by 6 channels.
constexpr int kOldRows = 6;

[[noreturn]] void BadRecord(CArchive& ar)
{
    AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
}

// Writes or reads one value by the archive's direction.
template <class T>
void Exchange(CArchive& ar, T& v)
{
    if (ar.IsStoring())
        ar << v;
    else
        ar >> v;
}

// Checks the count before the caller sizes a vector by it, so a damaged record cannot ask for a
// huge allocation. Zero and max itself pass.
int ReadCheckedCount(CArchive& ar, int max)
{
    int n = 0;
    ar >> n;
    if (n < 0 || n > max)
        BadRecord(ar);
    return n;
}

// A sentence talker: at most two printable characters.
bool IsValidTalker(const std::string& talker)
{
    if (talker.size() > 2)
        return false;
    // The range leaves out the blank, control characters and bytes from 0x7F up, as the talker is
    // printed into the GGA sentence. An empty talker passes.
    for (unsigned char c : talker)
        if (c < 0x21 || c > 0x7E)
            return false;
    return true;
}

} // namespace

CInterpolator::CInterpolator()
{
    m_device.name = "INTERPOLATOR";
    m_device.alias = "INT";
    // m_fScale has no initialiser in the class, so it gets its neutral 1 here, as one flat run of
    // 16 x 8 = 128 floats.
    std::fill(&m_fScale[0][0], &m_fScale[0][0] + SENSORS * CHANNELS, 1.0f);
}

void CInterpolator::SerializeSettings(CArchive& ar, int version)
{
    const bool store = ar.IsStoring();
    Exchange(ar, m_bEnabled);
    Exchange(ar, m_dCableLayback);
    Exchange(ar, m_iSpareFlag);
    // An old record fills only rows and columns 0 to 5, 36 entries instead of 128; the other
    // entries keep the values they had. Storing passes the current version and so writes the full
    // tables.
    const int rows = version < 5 ? kOldRows : SENSORS;
    const int cols = version < 5 ? kOldRows : CHANNELS;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            Exchange(ar, m_iLaybackChannel[r][c]);
            Exchange(ar, m_fCoefB[r][c]);
            Exchange(ar, m_fCoefC[r][c]);
            Exchange(ar, m_fScale[r][c]);
            Exchange(ar, m_fBias[r][c]);
        }
    Exchange(ar, m_iTrkFilterSize);
    Exchange(ar, m_bTrkMedian);
    Exchange(ar, m_bTrkEnabled);
    Exchange(ar, m_iTrkTargets);
    Exchange(ar, m_fHydrophoneX);
    Exchange(ar, m_fHydrophoneY);
    Exchange(ar, m_bTrkGyro);
    if (store) {
        ar << static_cast<int>(m_posPoints.size());
    } else {
        m_posPoints.assign(ReadCheckedCount(ar, POS_CAPACITY), PosPoint{});
    }
    for (PosPoint& p : m_posPoints) {
        Exchange(ar, p.type);
        Exchange(ar, p.azimuth);
        Exchange(ar, p.distance);
    }
    // The meridian is atomic and other threads may set it during a save, so the archive works on a
    // copy, and only a load writes it back; a save that did so could undo a newer value.
    double meridian = m_dCentralMeridian;
    Exchange(ar, meridian);
    if (!ar.IsStoring())
        m_dCentralMeridian = meridian;
    Exchange(ar, m_iEllipsoid);
    Exchange(ar, m_dFalseEasting);
    Exchange(ar, m_dFalseNorthing);
    Exchange(ar, m_dScaleFactor);
    Exchange(ar, m_dUserSemiMajor);
    Exchange(ar, m_dUserInvFlattening);
    Exchange(ar, m_bInternalUtm);
    Exchange(ar, m_bGeographic);
    int reserved = 0;
    // Four unused integers hold their places in the record: stored as 0, and read only to move
    // past them.
    for (int i = 0; i < 4; ++i) {
        reserved = 0;
        Exchange(ar, reserved);
    }
    Exchange(ar, m_iNetPort);
    Exchange(ar, m_bNetEnabled);
    char logName[kLogNameBytes] = {};
    if (store) {
        // At most 199 bytes are copied, so the zeroed field keeps a terminator; a longer name is
        // cut.
        std::memcpy(logName, m_szLogName.data(), std::min<std::size_t>(m_szLogName.size(), kLogNameBytes - 1));
        ar.Write(logName, kLogNameBytes);
    } else {
        if (ar.Read(logName, kLogNameBytes) != kLogNameBytes)
            AfxThrowArchiveException(CArchiveException::endOfFile, ar.GetFilePath());
        m_szLogName.assign(logName, strnlen(logName, kLogNameBytes));
    }
    Exchange(ar, m_iSerialPort);
    Exchange(ar, m_iSerialBaudIndex);
    Exchange(ar, m_iSerialBaud);
    Exchange(ar, m_bSerialOut);
    Exchange(ar, m_dTowPointX);
    Exchange(ar, m_dTowPointY);
    Exchange(ar, m_bUseTowPoint);
}

void CInterpolator::Serialize(CArchive& ar)
{
    int version = RECORD_VERSION;
    if (ar.IsStoring())
        ar << version;
    else
        version = LoadRecordVersion(ar, 1, RECORD_VERSION);
    SerializeDeviceRecord(ar, m_device, m_displays, m_printerLayout);

    SerializeSettings(ar, version);
    if (!ar.IsStoring()) {
        // The loaded value is overridden: after a load this is 1 whatever the record held.
        m_bInternalUtm = 1;
        // The layback flags, scales and biases become the program's channel table.
        if (T7xCalibrationEntry* table = GetT70ChannelDefaults())
            for (int r = 0; r < SENSORS; ++r)
                for (int c = 0; c < CHANNELS; ++c) {
                    T7xCalibrationEntry& entry = table[r * T7X_CHANNELS + c];
                    entry.nUseForLayback = m_iLaybackChannel[r][c];
                    entry.fScale = m_fScale[r][c];
                    entry.fBias = m_fBias[r][c];
                }
        SetUserEllipsoid(m_dUserSemiMajor, m_dUserInvFlattening);
        // The output file of the survey that stored this record, when it is there.
        const std::string log = GetSurveyContext().GetCurrentSurveyPath() + "." + m_device.name + "." +
                                m_device.alias;
        struct stat st{};
        // The size member is an int, so a file of 3 GB counts as 2147483647. Without a regular
        // file the member keeps its value.
        if (::stat(log.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            m_iLogFileSize = static_cast<int>(std::min<std::int64_t>(st.st_size, 0x7FFFFFFF));
    }

    const bool store = ar.IsStoring();
    // Each block is read only from records new enough to hold it: version 5 brings the blocks of
    // 2, 3 and 4, and the members of the later ones keep their values. A new setting needs a new
    // block at the end and a higher RECORD_VERSION, or older records would be read out of step.
    if (version >= 2)
        Exchange(ar, m_sTrkTargetList);
    if (version >= 3) {
        if (store)
            StoreTextList(ar, m_saSpare);
        else
            LoadTextList(ar, m_saSpare);
    }
    if (version >= 4) {
        Exchange(ar, m_dGradSeparation);
        Exchange(ar, m_dGradLag);
        Exchange(ar, m_bGradient);
        Exchange(ar, m_iGradSensor1);
        Exchange(ar, m_iGradSensor2);
    }
    if (version >= 6) {
        if (store)
            ar << static_cast<int>(m_outFields.size());
        else
            m_outFields.assign(ReadCheckedCount(ar, 100), OutField{});
        for (OutField& f : m_outFields) {
            DWORD field = f.field, decimals = f.decimals, format = f.format;
            Exchange(ar, field);
            Exchange(ar, f.name);
            Exchange(ar, decimals);
            Exchange(ar, format);
            // The decimals become a printf precision: a hand-edited file stays within 0..10.
            if (!store && decimals > 10)
                BadRecord(ar);
            f.field = field;
            f.decimals = decimals;
            f.format = format;
        }
        Exchange(ar, m_bOutNames);
        Exchange(ar, m_iOutMode);
        Exchange(ar, m_sOutPrefix);
        Exchange(ar, m_sOutPostfix);
        Exchange(ar, m_iOutSeparator);
        Exchange(ar, m_bOutChecksum);
        Exchange(ar, m_iOutDecimation);
        Exchange(ar, m_bGga);
        Exchange(ar, m_sGgaTalker);
        if (!store && !IsValidTalker(m_sGgaTalker))
            BadRecord(ar);
        Exchange(ar, m_iGgaLatField);
        Exchange(ar, m_iGgaLonField);
    }
    if (version >= 7) {
        Exchange(ar, m_iNetMode);
        Exchange(ar, m_sNetHost);
    }
    if (version >= 8) {
        Exchange(ar, m_iAutoResetSec);
        Exchange(ar, m_bNoResetWhileLogging);
    }
    if (version >= 9)
        Exchange(ar, m_dGpsTowDistance);
    if (!store) {
        CTimedLock<CTimedMutex> lock(m_hOutMutex, 1000);
        // The texts are made from the decimals, so they follow the load of m_outFields; the zeroed
        // counter starts a new decimation cycle.
        RebuildOutFormatText();
        m_iOutCounter = 0;
    }
}

int CInterpolator::GetIncrementalLogHours() const
{
    // The owner is loaded once into a local, because the UI thread may set it again between the
    // test and the use.
    const CDeviceArray* owner = GetOwner();
    if (!owner || !owner->m_incrementalLogging)
        return -1;
    return ::GetIncrementalLogHours(owner->m_incrementalPeriod);
}

CEarlierRun* CInterpolator::GetEarlierRun() const
{
    CDeviceArray* owner = GetOwner();
    return owner ? &owner->m_earlierRun : nullptr;
}

int CInterpolator::GetLineNumber() const
{
    const CDeviceArray* owner = GetOwner();
    return owner ? owner->GetLineNumber() : 0;
}

int CInterpolator::GetLoggedLineAt(double timeMs, int& line) const
{
    // Without an owner line stays untouched, so the caller must look at the result first.
    const CDeviceArray* owner = GetOwner();
    return owner ? owner->m_currentLine.GetLineAt(timeMs, line) : 0;
}

double CInterpolator::GetLastLineStop() const
{
    const CDeviceArray* owner = GetOwner();
    return owner ? owner->m_currentLine.GetLastLineStop() : 0;
}

double CInterpolator::GetLinePeriodEndTime() const
{
    const CDeviceArray* owner = GetOwner();
    return owner ? owner->m_currentLine.GetLastPeriodEndTime() : 0;
}
