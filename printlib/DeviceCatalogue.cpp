/*
 * Keeps the channels of several devices in one flat name list and finds each device's part through
 * pairs of 16-bit words. AddDevice is the only writer of these lists besides Clear, and the
 * readers turn a device index into a slice of the names. CollectDeviceCatalogue fills a catalogue
 * from the live interfaces. OfKind builds a smaller one by reading slices and adding them again.
 */
#include "DeviceCatalogue.h"

#include "InterfaceArray.h"
#include "devices/DeviceInterface.h"

#include <algorithm>

int DeviceCatalogue::FirstChannel(int device) const
{
    // A negative index wraps to a huge unsigned value here, which is harmless because the sign is
    // tested before k is used.
    const std::size_t k = 2 * static_cast<std::size_t>(device);
    return device >= 0 && k + 1 < channelRanges.size() && ChannelCount(device) > 0 ? channelRanges[k] : 0;
}

int DeviceCatalogue::ChannelCount(int device) const
{
    // With the ranges 0,3,3,2 and five names, device 1 reads word 3: first is 3, and min(2, 5 - 3)
    // gives 2 channels.
    const std::size_t k = 2 * static_cast<std::size_t>(device) + 1;
    if (device < 0 || k >= channelRanges.size())
        return 0;
    // A range reaching past the names is cut to what is there.
    const int first = channelRanges[k - 1];
    const int names = static_cast<int>(channelNames.size());
    return first >= names ? 0 : std::min<int>(channelRanges[k], names - first);
}

std::vector<std::string> DeviceCatalogue::ChannelsOf(int device) const
{
    // An unknown device yields first 0 and count 0, so both iterators meet and the list is empty.
    const int first = FirstChannel(device), count = ChannelCount(device);
    return {channelNames.begin() + first, channelNames.begin() + first + count};
}

void DeviceCatalogue::AddDevice(const std::string& name, int valueKind, const std::vector<std::string>& channels)
{
    deviceNames.push_back(name);
    valueKinds.push_back(static_cast<std::uint16_t>(valueKind));
    // The start index is the name count before this device's names go in, so it must be stored
    // ahead of the insert below.
    channelRanges.push_back(static_cast<std::uint16_t>(channelNames.size()));
    channelRanges.push_back(static_cast<std::uint16_t>(channels.size()));
    channelNames.insert(channelNames.end(), channels.begin(), channels.end());
}

void DeviceCatalogue::Clear()
{
    deviceNames.clear();
    valueKinds.clear();
    channelNames.clear();
    channelRanges.clear();
}

DeviceCatalogue DeviceCatalogue::OfKind(int valueKind) const
{
    DeviceCatalogue out;
    // The indexes change in the result: device 2 here may be device 0 there, so an index must not
    // be carried from one catalogue to the other.
    for (int i = 0; i < DeviceCount(); ++i)
        if (i < static_cast<int>(valueKinds.size()) && valueKinds[i] == valueKind)
            out.AddDevice(deviceNames[i], valueKind, ChannelsOf(i));
    return out;
}

int CollectDeviceCatalogue(CInterfaceArray* array, DeviceCatalogue& catalogue)
{
    if (!array)
        return -1;
    // Cleared only after the null test, so a call without an array leaves the old contents in
    // place.
    catalogue.Clear();
    for (const std::string& name : array->GetDeviceNames()) {
        CDeviceInterfaceBase* device = array->FindInterface(name.c_str());
        if (!device)
            continue;
        std::string text;
        device->GetName(text);
        std::vector<std::string> channels;
        const int count = device->GetChannelCount();
        for (int i = 0; i < count; ++i) {
            std::string channel;
            device->GetChannelName(i, channel);
            channels.emplace_back(channel);
        }
        catalogue.AddDevice(text, device->GetValueType(), channels);
    }
    return catalogue.DeviceCount() > 0 ? 1 : -1;
}
