#pragma once
// The devices and channels a page's interface array offers, as the layout
// editor's dialogs list them: device names, one value kind per device (0
// numbers, 1 text records), every channel name device after device, and per
// device two words (index of its first channel name, its channel count).
// Plain data, copied into each dialog; UI thread.
#include <cstdint>
#include <string>
#include <vector>

class CInterfaceArray;

struct DeviceCatalogue
{
    std::vector<std::string> deviceNames;
    std::vector<std::uint16_t> valueKinds;
    std::vector<std::string> channelNames;
    std::vector<std::uint16_t> channelRanges;

    int DeviceCount() const { return static_cast<int>(deviceNames.size()); }
    // 0 for a device index outside the catalogue or a range that is missing.
    int FirstChannel(int device) const;
    int ChannelCount(int device) const;
    std::vector<std::string> ChannelsOf(int device) const;
    // Appends one device with its channels.
    void AddDevice(const std::string& name, int valueKind, const std::vector<std::string>& channels);
    void Clear();
    // The catalogue restricted to devices of one value kind, ranges recomputed.
    DeviceCatalogue OfKind(int valueKind) const;
};

// Fills the catalogue from every device of the array, in the array's name
// order: 1 when a device was seen, -1 without an array or device.
int CollectDeviceCatalogue(CInterfaceArray* array, DeviceCatalogue& catalogue);
