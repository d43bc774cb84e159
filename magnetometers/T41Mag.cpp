/*
 * Holds two line parsers that push samples into the device's ring. The T41 reads two fields and
 * derives a third value, their difference; the file does not count that channel, so saving takes
 * it off the channel count, and loading and Configure put it back. The T27X cuts fixed-width
 * numbers out of the line at fixed offsets and has its own quality check, which feeds the sensor
 * histories before it reads the noise figures.
 */
#include "T41Mag.h"

#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "platform/Archive.h"
#include "platform/NumberText.h"

#include <algorithm>
#include <string>
#include <string_view>

IMPLEMENT_SERIAL(CT41Mag, CMag, 1)
IMPLEMENT_SERIAL(CT27XMag, CMag, 1)

// --- T41

CT41Mag::CT41Mag()
{
    m_name = "K-T41";
    m_channelCount = 2;
    m_maxHardwareChannels = 2;
    m_maxSamples = GetT41MaxSample();
    m_fastestSamplingRate = 0.1;
    m_samplingInterval = 0.1;
    m_baudIndex = 8;
    m_portIndex = 2;
    AllocSensorHistory(2);
}

void CT41Mag::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << 1;
        // The file counts sensors; the difference channel is the device's own.
        const int channels = m_channelCount;
        // Three channels are written as two, and loading raises the two to three again. The count
        // is lowered just for the base class's write; the handler restores it so that a failed
        // save does not cost the device its third channel.
        if (channels > 2)
            m_channelCount = channels - 1;
        try {
            CMag::Serialize(ar);
        } catch (...) {
            m_channelCount = channels;
            throw;
        }
        m_channelCount = channels;
        return;
    }
    ar >> m_loadedVersion41;
    if (m_loadedVersion41 != 1)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    CMag::Serialize(ar);
    // A file with two channels becomes three with the gradient on. A file with one channel stays
    // as it is, since there is no second field to subtract.
    if (m_channelCount > 1) {
        ++m_channelCount;
        ++m_maxHardwareChannels;
        m_gradient = 1;
    }
}

int CT41Mag::Configure()
{
    // The base configuration works with the two real sensors. The difference channel is put back
    // whatever the result is, so cancelling does not remove it.
    if (m_channelCount == 3)
        m_channelCount = 2;
    const int result = CMag::Configure();
    if (m_channelCount == 2) {
        m_channelCount = 3;
        // A device made here, not loaded, gets the difference channel the load would give it.
        m_maxHardwareChannels = std::max(m_maxHardwareChannels, 3);
        m_gradient = 1;
    }
    return result;
}

int CT41Mag::ParseString(const char* line, double time, CSampleRing* ring, int length)
{
    if (!ring)
        return -1;
    CTextScanner scan(std::string(line ? line : "", line && length > 0 ? static_cast<std::size_t>(length) : 0));
    int status = 0;
    double f1 = 0, f2 = 0;
    // A line counts when it has all three numbers and its status is zero; anything else yields no
    // sample.
    if (!scan.Int(status) || !scan.Real(f1) || !scan.Real(f2) || status != 0)
        return 0;
    if (f1 < 0 || f1 > 120000 || f2 < 0 || f2 > 120000)
        return 0;
    const int n = std::min(m_channelCount, ring->GetValuesPerSample());
    SampleRecord sample;
    if (n < 1 || !sample.Init(n))
        return 0;
    // Fields of 50000 and 50010 give a third value of 10. A ring with two values per sample takes
    // just the two fields.
    const double v[3] = {f1, f2, f2 - f1};
    for (int i = 0; i < n && i < 3; ++i)
        sample.values[i] = v[i];
    sample.time = time;
    ring->Push(sample);
    return 1;
}

// --- T27X

CT27XMag::CT27XMag()
{
    m_name = "T27X";
    m_channelCount = 4;
    m_maxHardwareChannels = 4;
    m_maxSamples = GetT70MaxSample();
    m_fastestSamplingRate = 0.05;
    m_samplingInterval = 0.1;
    m_baudIndex = 6;
    m_portIndex = 2;
    AllocSensorHistory(m_channelCount);
}

void CT27XMag::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << 1;
        CMag::Serialize(ar);
        return;
    }
    ar >> m_loadedVersion27;
    if (m_loadedVersion27 != 1)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    CMag::Serialize(ar);
    AllocSensorHistory(m_channelCount);
}

int CT27XMag::Configure()
{
    const int result = CMag::Configure();
    if (m_binaryData)
        m_terminator = 170;
    return result;
}

int CT27XMag::ParseString(const char* line, double time, CSampleRing* ring, int length)
{
    if (!ring)
        return -1;
    const int n = std::min(m_channelCount, ring->GetValuesPerSample());
    SampleRecord sample;
    if (n < 1 || !sample.Init(n))
        return 0;
    // With length 0 the loop below is not entered, because start is at least 1, so a null line is
    // never offset or read.
    if (!line || length < 0)
        length = 0;
    // Text fields start at 1, 12, 23 and 34, binary ones at 2, 14, 26 and 38. Ten bytes are read
    // from each, so one byte between text fields and two between binary fields are passed over.
    int start = m_binaryData ? 2 : 1;
    const int stride = m_binaryData ? 12 : 11;
    // Fields are read in place: at most ten bytes, and never past the line.
    for (int i = 0; i < n && start <= length; ++i, start += stride) {
        const int width = std::min(10, length - start);
        // The digits carry five implied decimals: "5000012345" becomes 50000.12345.
        sample.values[i] = AtofC(std::string_view(line + start, static_cast<std::size_t>(width))) / 100000.0;
    }
    sample.time = time;
    ring->Push(sample);
    return 1;
}

void CT27XMag::CheckQuality(double /*time*/, int count, const double* values)
{
    std::string high, low, eighth;
    for (int i = 0; i < count; ++i) {
        if (values[i] < m_lowFieldLimit[0])
            low += std::to_string(i + 1) + " ";
        if (values[i] > m_highFieldLimit[0])
            high += std::to_string(i + 1) + " ";
    }
    const int sensors = GetMonitoredSensorCount();
    // The monitor takes one value per sensor, whatever this sample holds.
    std::vector<double> copy(static_cast<std::size_t>(std::max(sensors, count)), 0.0);
    // The buffer is sized for the larger of the two counts, so this copy fits and sensors without
    // a value in the sample enter the history as 0.
    std::copy(values, values + count, copy.begin());
    UpdateSensorHistory(sensors, copy.data());
    for (int i = 0; i < GetMonitoredSensorCount() && i < count; ++i)
        if (GetNoiseRms(i) > m_noiseLimit[0])
            eighth += std::to_string(i + 1) + " ";

    ReportSensorQuality(high, low, eighth);
}
