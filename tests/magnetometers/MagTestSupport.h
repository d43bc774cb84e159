#pragma once
// Small helpers of the magnetometer tests: a sample ring and parsing one line.
#include "devices/Device.h"
#include "devices/DeviceTestSupport.h"
#include "devices/DialogTestSupport.h"
#include "devices/Sample.h"
#include "magnetometers/Mag.h"
#include "platform/Archive.h"
#include "platform/File.h"

#include <string>
#include <vector>

struct Ring
{
    CSampleRing ring;
    explicit Ring(int values) { ring.Allocate(4, values); }
    const SampleRecord& Last()
    {
        return *ring.GetSlot((ring.GetWrite() + ring.GetCapacity() - 1) % ring.GetCapacity());
    }
};

// The values of the sample the line gives, or none when it is rejected.
inline std::vector<double> ParseLine(CDevice& device, const std::string& line, int values)
{
    Ring r(values);
    if (device.ParseString(line.data(), 1000.0, &r.ring, static_cast<int>(line.size())) != 1)
        return {};
    const SampleRecord& s = r.Last();
    return std::vector<double>(s.values, s.values + s.count);
}

inline std::vector<std::uint8_t> Store(CObject& object)
{
    CMemFile f;
    {
        CArchive ar(&f, CArchive::store);
        object.Serialize(ar);
    }
    return f.Detach();
}

inline void Load(CObject& object, const std::vector<std::uint8_t>& bytes)
{
    CMemFile f(bytes);
    CArchive ar(&f, CArchive::load);
    object.Serialize(ar);
}

// A survey with one magnetometer on a pty registered as COM `com`.
template <class Device>
struct MagOnPty
{
    ComPty port;
    Pty& pty = port.pty;
    TestSurveyContext context;
    MessageRecorder boxes;
    OpenSurveyScope open;
    Device* device = new Device;

    MagOnPty(int com, const std::string& alias) : port(com)
    {
        open.survey->AddDevice(device);
        device->SetAlias(alias);
        device->m_portIndex = com - 1;
    }
};
