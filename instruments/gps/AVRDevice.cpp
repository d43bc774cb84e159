/*
 * Decodes an attitude sentence into six channels and stores the receiver's settings. ParseString
 * picks fixed comma-separated fields out of a line whose checksum holds and pushes them as one
 * sample; GetChannelName labels them in the same order.
 */
#include "AVRDevice.h"

#include "devices/Sample.h"
#include "instruments/gps/Gps.h"
#include "platform/Archive.h"
#include "platform/NumberText.h"

IMPLEMENT_SERIAL(CAVRDevice, CSerialDevice, 1)

namespace {
// Runs parallel to kFields: entry k names the value read from field kFields[k].
constexpr const char* kNames[] = {"Yaw", "Tilt", "Range", "Qind", "PDOP", "SV"};
// The fields after "AVR," that carry the six channels.
constexpr int kFields[] = {2, 4, 8, 9, 10, 11};
} // namespace

CAVRDevice::CAVRDevice()
{
    m_name = "AVR";
    m_channelCount = 6;
}

void CAVRDevice::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        // The two settings come before the base part, and loading must read them in that order;
        // another version throws.
        ar << RECORD_VERSION << m_differential << m_minSatellites;
        CSerialDevice::Serialize(ar);
        return;
    }
    ar >> m_objectVersion;
    if (m_objectVersion != RECORD_VERSION)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    ar >> m_differential >> m_minSatellites;
    CSerialDevice::Serialize(ar);
}

int CAVRDevice::ParseString(const char* line, double time, CSampleRing* ring, int length)
{
    if (!ring)
        return -1;
    if (!line || length <= 0 || length >= MAX_LINE)
        return 0;
    const std::string text(line, static_cast<std::size_t>(length));
    const std::size_t avr = text.find("AVR,");
    if (avr == std::string::npos || !NmeaChecksumOk(text, 1))
        return 0;
    SampleRecord sample;
    if (!sample.Init(6))
        return 0;
    // Field n starts right after the n-th comma, that of "AVR," being the
    // first; one without a number reads 0.
    std::size_t pos = avr + 3;
    // Counting goes on from one channel to the next, so kFields must ascend. In "AVR,120000,12.5,"
    // one step reaches field 2 and reads 12.5. A line with too few commas is dropped whole.
    int field = 1;
    for (int k = 0; k < 6; ++k) {
        for (; field < kFields[k]; ++field) {
            pos = text.find(',', pos + 1);
            if (pos == std::string::npos)
                return 0;
        }
        sample.values[k] = ScanDouble(std::string_view(text).substr(pos + 1)).value;
    }
    sample.time = time;
    ring->Push(sample);
    return 1;
}

int CAVRDevice::GetChannelName(int index, std::string& text)
{
    if (index < 0 || index > 5)
        return 0;
    text = kNames[index];
    return 1;
}
