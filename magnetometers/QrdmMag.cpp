/*
 * Turns each ASCII line into one sample: a label word, which is dropped, then as many numbers as
 * m_channelCount asks for. The sensor count is not stored but follows from the channel count as
 * (m_channelCount - 3) / 2, so the constructor, loading and Configure each set the channel count
 * first and then size the sensor histories to match. CheckQuality later judges the values after
 * the third against one common set of limits.
 */
#include "QrdmMag.h"

#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "platform/Archive.h"
#include "platform/NumberText.h"
#include "platform/ui/UiSeams.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

IMPLEMENT_SERIAL(CQRDMMag, CMag, 1)

namespace {

// Three leading values plus two groups of four sensors: 3 + 2 x 4 = 11. It sizes the value array
// in ParseString and bounds the channel count accepted from a file.
constexpr int kMaxValues = 11; // 4 sensors

} // namespace

CQRDMMag::CQRDMMag()
{
    m_name = "QRDM";
    m_channelCount = 5;
    m_maxHardwareChannels = 20;
    m_maxSamples = GetQrdmMaxSample();
    m_fastestSamplingRate = 0.1;
    m_samplingInterval = 0.1;
    m_baudIndex = 8;
    m_portIndex = 2;
    AllocSensorHistory(m_channelCount - 3);
}

void CQRDMMag::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << 1;
        CMag::Serialize(ar);
        return;
    }
    int version = 0;
    ar >> version;
    if (version != 1)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    CMag::Serialize(ar);
    // The histories and the parser assume 1 to 4 sensors.
    if (m_channelCount < 5 || m_channelCount > kMaxValues)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    AllocSensorHistory(m_channelCount - 3);
}

int CQRDMMag::ParseString(const char* line, double time, CSampleRing* ring, int length)
{
    if (!ring)
        return -1;
    // A null line or a length of zero or less becomes empty text, which ends below with 0 and no
    // sample.
    const std::string_view text(line ? line : "", line && length > 0 ? static_cast<std::size_t>(length) : 0);
    const int wanted = std::min(m_channelCount, kMaxValues);
    double values[kMaxValues] = {};
    std::size_t pos = 0;
    auto nextWord = [&](std::string_view& word) {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
            ++pos;
        const std::size_t start = pos;
        // A NUL byte ends the text: it is no blank, so the word found there is empty and nextWord
        // reports failure.
        while (pos < text.size() && text[pos] != '\0' && !std::isspace(static_cast<unsigned char>(text[pos])))
            ++pos;
        word = text.substr(start, pos - start);
        return !word.empty();
    };
    std::string_view word;
    if (!nextWord(word))
        return 0;
    // A line with too few words is dropped whole, so a sample never mixes read values with
    // leftover zeros.
    for (int i = 0; i < wanted; ++i) {
        if (!nextWord(word))
            return 0;
        values[i] = AtofC(word);
    }
    const int n = std::min(wanted, ring->GetValuesPerSample());
    SampleRecord sample;
    if (n < 1 || !sample.Init(n))
        return 0;
    std::copy(values, values + n, sample.values);
    sample.time = time;
    ring->Push(sample);
    return 1;
}

void CQRDMMag::CheckQuality(double /*time*/, int count, const double* values)
{
    const int sensors = std::max(1, GetSensorCount());
    // With two sensors the monitored values 0 to 3 are named "1u ", "2u ", "1c " and "2c ".
    auto item = [sensors](int i) { // i counts from the fourth value
        return std::to_string(i % sensors + 1) + (i < sensors ? "u " : "c ");
    };
    std::string high, low, eighth;
    const int monitored = std::max(0, std::min(count, kMaxValues) - 3);
    for (int i = 0; i < monitored; ++i) {
        const double v = values[i + 3];
        if (v < m_lowFieldLimit[0])
            low += item(i);
        if (v > m_highFieldLimit[0])
            high += item(i);
    }
    if (monitored > 0) {
        UpdateSensorHistory(monitored, values + 3);
        for (int i = 0; i < monitored; ++i)
            if (GetNoiseRms(i) > m_noiseLimit[0])
                eighth += item(i);
    }
    ReportSensorQuality(high, low, eighth);
}

int CQRDMMag::Configure()
{
    MagCfgValues v;
    v.templateId = 192;
    v.channelCount = GetSensorCount();
    v.binary = m_binaryData;
    if (RunCfgDialog(v) != IDOK)
        return 0;
    // Three sensors give 2 x 3 + 3 = 9 channels and six histories, one for each monitored value.
    const int sensors = std::clamp(v.channelCount, 1, 4);
    m_channelCount = m_maxHardwareChannels = 2 * sensors + 3;
    if (!AllocSensorHistory(2 * sensors))
        return 0;
    return Start();
}
