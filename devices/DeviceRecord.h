#pragma once
// The fields of the common device record, for records that carry one without
// being a device of the survey's list (the position interpolator).
#include <string>

class CArchive;
class CDisplayArray;
class CPrinter;

struct DeviceRecordFields
{
    static constexpr int VERSION = 4;
    // A record naming more channels is refused before anything is sized from it.
    static constexpr int MAX_CHANNELS = 1000;

    int version = VERSION; // as read (VERSION when written)
    int index = -1;
    std::string name;
    std::string alias;
    int channelCount = 1;
    double samplingInterval = 1.0;
    int portShareNoAsk = 0;
    int selectedSentence = -1;
};

// Stores or loads the record with its display array and printer layout; an
// unknown version or a channel count outside 0..maxChannels raises badSchema.
void SerializeDeviceRecord(CArchive& ar, DeviceRecordFields& f, CDisplayArray& displays, CPrinter& printer,
                           int maxChannels = DeviceRecordFields::MAX_CHANNELS);
