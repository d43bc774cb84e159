#include "Interpolator.h"

#include "platform/Archive.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kLogNameBytes = 200;
// Versions 1 to 4 kept the tables as 6 sensors by 6 channels.
constexpr int kOldRows = 6;

[[noreturn]] void BadRecord(CArchive& ar)
{
    AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
}

int ReadCheckedCount(CArchive& ar, int max)
{
    int n = 0;
    ar >> n;
    if (n < 0 || n > max)
        BadRecord(ar);
    return n;
}

} // namespace

CInterpolator::CInterpolator()
{
    m_device.name = "INTERPOLATOR";
    m_device.alias = "INT";
    std::fill(&m_fScale[0][0], &m_fScale[0][0] + SENSORS * CHANNELS, 1.0f);
}

void CInterpolator::SerializeSettings(CArchive& ar, int version)
{
    const bool store = ar.IsStoring();
    auto io = [&](auto& v) {
        if (store)
            ar << v;
        else
            ar >> v;
    };
    io(m_bEnabled);
    io(m_dCableLayback);
    io(m_iSpareFlag);
    const int rows = version < 5 ? kOldRows : SENSORS;
    const int cols = version < 5 ? kOldRows : CHANNELS;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            io(m_iLaybackChannel[r][c]);
            io(m_fCoefB[r][c]);
            io(m_fCoefC[r][c]);
            io(m_fScale[r][c]);
            io(m_fBias[r][c]);
        }
    io(m_iTrkFilterSize);
    io(m_bTrkMedian);
    io(m_bTrkEnabled);
    io(m_iTrkTargets);
    io(m_fHydrophoneX);
    io(m_fHydrophoneY);
    io(m_bTrkGyro);
    if (store) {
        ar << static_cast<int>(m_posPoints.size());
    } else {
        m_posPoints.assign(ReadCheckedCount(ar, POS_CAPACITY), PosPoint{});
    }
    for (PosPoint& p : m_posPoints) {
        io(p.type);
        io(p.azimuth);
        io(p.distance);
    }
    io(m_dCentralMeridian);
    io(m_iEllipsoid);
    io(m_dFalseEasting);
    io(m_dFalseNorthing);
    io(m_dScaleFactor);
    io(m_dUserSemiMajor);
    io(m_dUserInvFlattening);
    io(m_bInternalUtm);
    io(m_bGeographic);
    int reserved = 0;
    for (int i = 0; i < 4; ++i) {
        reserved = 0;
        io(reserved);
    }
    io(m_iNetPort);
    io(m_bNetEnabled);
    char logName[kLogNameBytes] = {};
    if (store) {
        std::memcpy(logName, m_szLogName.data(), std::min<std::size_t>(m_szLogName.size(), kLogNameBytes - 1));
        ar.Write(logName, kLogNameBytes);
    } else {
        if (ar.Read(logName, kLogNameBytes) != kLogNameBytes)
            AfxThrowArchiveException(CArchiveException::endOfFile, ar.GetFilePath());
        m_szLogName.assign(logName, strnlen(logName, kLogNameBytes));
    }
    io(m_iSerialPort);
    io(m_iSerialBaudIndex);
    io(m_iSerialBaud);
    io(m_bSerialOut);
    io(m_dTowPointX);
    io(m_dTowPointY);
    io(m_bUseTowPoint);
}

void CInterpolator::Serialize(CArchive& ar)
{
    int version = RECORD_VERSION;
    if (ar.IsStoring()) {
        ar << version;
    } else {
        ar >> version;
        if (version < 1 || version > RECORD_VERSION)
            BadRecord(ar);
    }
    SerializeDeviceRecord(ar, m_device, m_displays, m_printerLayout);

    SerializeSettings(ar, version);
    if (!ar.IsStoring())
        m_bInternalUtm = 1;

    const bool store = ar.IsStoring();
    auto io = [&](auto& v) {
        if (store)
            ar << v;
        else
            ar >> v;
    };
    if (version >= 2)
        io(m_sTrkTargetList);
    if (version >= 3) {
        if (store) {
            ar << static_cast<int>(m_saSpare.size());
            for (const std::string& s : m_saSpare)
                ar << s;
        } else {
            // Grown as read: a corrupt count meets the end of the file first.
            const int n = ReadCheckedCount(ar, 0x7FFFFFFF);
            m_saSpare.clear();
            for (int i = 0; i < n; ++i) {
                std::string s;
                ar >> s;
                m_saSpare.push_back(std::move(s));
            }
        }
    }
    if (version >= 4) {
        io(m_dGradSeparation);
        io(m_dGradLag);
        io(m_bGradient);
        io(m_iGradSensor1);
        io(m_iGradSensor2);
    }
    if (version >= 6) {
        if (store)
            ar << static_cast<int>(m_outFields.size());
        else
            m_outFields.assign(ReadCheckedCount(ar, 100), OutField{});
        for (OutField& f : m_outFields) {
            DWORD field = f.field, decimals = f.decimals, format = f.format;
            io(field);
            io(f.name);
            io(decimals);
            io(format);
            f.field = field;
            f.decimals = decimals;
            f.format = format;
        }
        io(m_bOutNames);
        io(m_iOutMode);
        io(m_sOutPrefix);
        io(m_sOutPostfix);
        io(m_iOutSeparator);
        io(m_bOutChecksum);
        io(m_iOutDecimation);
        io(m_bGga);
        io(m_sGgaTalker);
        io(m_iGgaLatField);
        io(m_iGgaLonField);
    }
    if (version >= 7) {
        io(m_iNetMode);
        io(m_sNetHost);
    }
    if (version >= 8) {
        io(m_iAutoResetSec);
        io(m_bNoResetWhileLogging);
    }
    if (version >= 9)
        io(m_dGpsTowDistance);
}
