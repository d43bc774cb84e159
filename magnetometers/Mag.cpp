/*
 * Keeps a serial magnetometer's limits, measures each sensor's noise and publishes its quality
 * alarms. Configuration hands the settings to an installed dialog, takes the edited values back
 * and then allocates one history per channel. UpdateSensorHistory feeds samples into those
 * histories, and GetNoiseRms reads the resulting figure. Quality results arrive as sensor lists or
 * as ready texts, and both end in the same alarm lines. The histories have no lock of their own,
 * so allocating and updating must not overlap; the alarm lines are written under the quality lock.
 */
#include "Mag.h"

#include "devices/Alarm.h"
#include "devices/QualityAlarm.h"
#include "output/ChartRecorder.h"
#include "platform/Archive.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <cctype>
#include <cmath>
#include <new>

namespace {

MagCfgDialog g_magCfgDialog;

} // namespace

// An empty function uninstalls the dialog, after which RunCfgDialog answers IDCANCEL.
void SetMagCfgDialog(MagCfgDialog dialog)
{
    g_magCfgDialog = std::move(dialog);
}

// The schema number here is separate from RECORD_VERSION, which Serialize writes itself at the
// head of the record.
IMPLEMENT_SERIAL(CMag, CSerialDevice, 1)

CMag::CMag()
{
    m_name = "Magnetometer";
    m_terminator = 10;
    m_maxLineLength = 300;
    for (int i = 0; i < MAG_SENSORS; ++i) {
        m_signalLowLimit[i] = 400.0f;
        m_noiseLimit[i] = 700000.0;
        m_lowFieldLimit[i] = 0.0;
        m_highFieldLimit[i] = 700000.0;
    }
    // Derived models run this constructor too, so they are counted under the same name; the
    // destructor takes the count back.
    ChangeDeviceInstanceCount("CMag", 1);
}

// Delegating first sets the default limits and counts the instance exactly once.
CMag::CMag(int portIndex, int baudIndex, const std::string& alias) : CMag()
{
    m_portIndex = portIndex;
    m_baudIndex = baudIndex;
    m_alias = alias;
    m_configured = 1;
}

CMag::~CMag()
{
    ChangeDeviceInstanceCount("CMag", -1);
    FreeSensorHistory();
}

void CMag::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << RECORD_VERSION;
        for (int i = 0; i < MAG_SENSORS; ++i)
            ar << m_signalLowLimit[i] << m_noiseLimit[i] << m_lowFieldLimit[i] << m_highFieldLimit[i];
        CSerialDevice::Serialize(ar);
        return;
    }
    // A version 1 record holds no limits, so the current ones stay. Other unknown versions throw
    // before more is read, because the limits precede the base part and a wrong layout would shift
    // everything after them.
    ar >> m_loadedMagVersion;
    if (m_loadedMagVersion != 1 && m_loadedMagVersion != 2)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    if (m_loadedMagVersion == 2)
        for (int i = 0; i < MAG_SENSORS; ++i)
            ar >> m_signalLowLimit[i] >> m_noiseLimit[i] >> m_lowFieldLimit[i] >> m_highFieldLimit[i];
    CSerialDevice::Serialize(ar);
}

int CMag::Configure()
{
    // The test is for the exact class: a derived model that inherits this method goes on to the
    // settings dialog.
    if (GetRuntimeClass() == RUNTIME_CLASS(CMag))
        return CSerialDevice::Configure();

    MagCfgValues v;
    v.channelCount = m_channelCount;
    v.binary = m_binaryData;
    if (RunCfgDialog(v) != IDOK)
        return 0;
    m_channelCount = v.channelCount;
    m_binaryData = v.binary;
    if (!AllocSensorHistory(m_channelCount))
        return 0;
    return Start();
}

int CMag::RunCfgDialog(MagCfgValues& values)
{
    if (!g_magCfgDialog)
        return IDCANCEL;
    values.maxChannels = m_maxHardwareChannels;
    values.alias = m_alias;
    values.configured = m_configured;
    values.highLimit = m_highFieldLimit[0];
    values.lowLimit = m_lowFieldLimit[0];
    values.noiseLimit = m_noiseLimit[0];
    // The device is changed only after IDOK, so a cancel leaves its settings as they were.
    if (g_magCfgDialog(*this, values) != IDOK)
        return IDCANCEL;
    m_alias = values.alias;
    m_highFieldLimit[0] = values.highLimit;
    m_lowFieldLimit[0] = values.lowLimit;
    m_noiseLimit[0] = values.noiseLimit;
    m_configured = 1;
    return IDOK;
}

int CMag::PortSettingDialog()
{
    if (IsOfClassNamed(*this, "CT70Mag"))
        Trace("CMag::PortSetting %d %d\n", m_baudIndex, m_portIndex);
    return CSerialDevice::PortSettingDialog();
}

// --- noise monitor

int CMag::AllocSensorHistory(int sensors)
{
    FreeSensorHistory();
    if (sensors <= 0)
        return 1;
    try {
        m_histories.resize(static_cast<std::size_t>(sensors));
        // At least two slots are needed: slot 0 holds the result, and the mean divides by length -
        // 1.
        for (SensorHistory& h : m_histories)
            h.window.assign(static_cast<std::size_t>(m_windowLength > 1 ? m_windowLength : 2), 0.0);
    } catch (const std::bad_alloc&) {
        FreeSensorHistory();
        return 0;
    }
    return 1;
}

void CMag::FreeSensorHistory()
{
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<SensorHistory>().swap(m_histories);
}

int CMag::UpdateSensorHistory(int count, const double* values)
{
    if (count != GetMonitoredSensorCount() && !AllocSensorHistory(count))
        return 0;
    for (int i = 0; i < count; ++i) {
        SensorHistory& h = m_histories[static_cast<std::size_t>(i)];
        const double x = values[i];
        if (h.depth == 0) {
            h.levels[0] = x;
            h.depth = 1;
            continue;
        }
        // Level k becomes new level k-1 minus old level k-1, each old level
        // read before it is overwritten.
        double old = h.levels[0];
        h.levels[0] = x;
        // After 3 and 5, the value 9 turns the levels 5, 2 into 9, 4, 2. Each early value opens
        // one more level, so level 8 is first filled by the ninth.
        for (int k = 1; k <= h.depth; ++k) {
            const double oldK = h.levels[k];
            h.levels[k] = h.levels[k - 1] - old;
            old = oldK;
        }
        if (h.depth < 8) {
            ++h.depth;
            continue;
        }
        const int length = static_cast<int>(h.window.size());
        h.window[static_cast<std::size_t>(h.position)] = h.levels[8] * h.levels[8];
        // The ring wraps to 1, not 0, to keep the result in slot 0 from being overwritten by a
        // square.
        if (++h.position >= length)
            h.position = 1;
        double sum = 0;
        // Slots not yet filled count as zero, so the figure starts low. With length 20, a first
        // 8th difference of 100 gives sqrt(10000 / 19) / 50, about 0.46; with all 19 slots at
        // 10000 it gives 2.0.
        for (int k = 1; k < length; ++k)
            sum += h.window[static_cast<std::size_t>(k)];
        h.window[0] = std::sqrt(sum / (length - 1)) / 50.0;
    }
    return 1;
}

double CMag::GetNoiseRms(int sensor) const
{
    if (sensor < 0 || sensor >= GetMonitoredSensorCount())
        return 0.0;
    return m_histories[static_cast<std::size_t>(sensor)].window[0];
}

int CMag::InitChannelCalibration()
{
    if (m_selectedSentence < 0 || m_selectedSentence >= m_sentenceSet.GetUserCount())
        return 0;
    std::vector<ChannelCalibration> calibrations;
    for (const std::string& name : m_sentenceSet.GetUserFieldNames(m_selectedSentence)) {
        ChannelCalibration c;
        std::string upper = name;
        // The unsigned cast matters because toupper is undefined for negative char values other
        // than EOF.
        for (char& ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (upper.find("DEPTH") != std::string::npos) {
            c.depth = 1;
            c.interpolator = 1;
        }
        calibrations.push_back(c);
    }
    const int count = static_cast<int>(calibrations.size());
    SetChannelCalibrations(std::move(calibrations));
    return count;
}

// --- quality report

void CMag::ReportSensorQuality(const std::string& high, const std::string& low, const std::string& noisy)
{
    // The pointers in texts refer to these strings, so they must live until ReportQuality returns.
    const std::string lines[3] = {"T high: " + high, "T low: " + low, "8th high: " + noisy};
    const char* texts[3] = {high.empty() ? nullptr : lines[0].c_str(), low.empty() ? nullptr : lines[1].c_str(),
                            noisy.empty() ? nullptr : lines[2].c_str()};
    ReportQuality(texts);
}

void CMag::ReportQuality(const char* const texts[3])
{
    const bool failed = texts[0] || texts[1] || texts[2];
    if (failed) {
        std::unique_lock lock(m_qualityLock);
        for (int i = 0; i < 3; ++i) {
            if (!texts[i])
                continue;
            QualityCondition& q = m_qualityConditions[i];
            q.text = texts[i];
            if (q.text.size() > QualityCondition::MAX_TEXT - 1)
                q.text.resize(QualityCondition::MAX_TEXT - 1);
            // A line already in a nonzero state keeps it and only gets the new text. Lines that
            // passed are left alone while another fails.
            if (q.state == 0)
                q.state = 1;
        }
        // Unlocked here so that the recorder and window calls run without the quality lock held.
        lock.unlock();
        SetRecorderState(1);
        ShowAlarm();
        if (m_alarmWindow && m_alarmWindow->IsVisible())
            m_alarmWindow->SetText(texts[0] ? texts[0] : "", texts[1] ? texts[1] : "", texts[2] ? texts[2] : "");
    } else {
        EndQualityAlarm(*this);
    }
    PrintErrorConditions();
}
