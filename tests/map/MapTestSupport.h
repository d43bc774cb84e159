/*
 * Lets a test stand up a survey in memory. While an OpenSurvey lives, its device array is the
 * program's open survey, so formulas can find the devices added through it by alias. Store and
 * Load run a caller's function over an archive on a byte buffer, so a test can round-trip an
 * object.
 */
#pragma once
// A survey device with a chosen alias and channel count whose latest-values
// mailbox the tests fill, and archive helpers for the map tests.
#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "platform/Archive.h"
#include "platform/File.h"

#include <cstdint>
#include <string>
#include <vector>

namespace maptest {

using Bytes = std::vector<std::uint8_t>;

class CPlotDevice : public CDevice
{
public:
    CPlotDevice(const std::string& alias, int channels, int maxSamples = 8)
    {
        SetAlias(alias);
        m_channelCount = channels;
        m_maxSamples = maxSamples;
        m_latestValues = new CLatestValues;
        m_latestValues->Init(channels);
    }
    void Publish(const std::vector<double>& values, double time = 0.0)
    {
        m_latestValues->Store(time, values.data(), static_cast<int>(values.size()));
    }
};

struct OpenSurvey
{
    CDeviceArray* survey = new CDeviceArray;
    OpenSurvey() { SetOpenSurvey(survey); }
    ~OpenSurvey()
    {
        // Unregister before deleting, so the open-survey pointer does not dangle.
        SetOpenSurvey(nullptr);
        delete survey;
    }
    CPlotDevice* Add(const std::string& alias, int channels, int maxSamples = 8)
    {
        auto* d = new CPlotDevice(alias, channels, maxSamples);
        survey->AddDevice(d);
        return d;
    }
};

template <class Fn>
Bytes Store(Fn fn)
{
    CMemFile f;
    {
        // The inner scope destroys the archive before Detach, so whatever it still buffers reaches
        // the file first.
        CArchive ar(&f, CArchive::store);
        fn(ar);
    }
    return f.Detach();
}

template <class Fn>
void Load(const Bytes& bytes, Fn fn)
{
    CMemFile f(bytes);
    CArchive ar(&f, CArchive::load);
    fn(ar);
}

}
