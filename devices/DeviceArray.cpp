#include "DeviceArray.h"

#include "devices/Device.h"
#include "output/Transmitter.h"

CDeviceArray::~CDeviceArray()
{
    // Each device takes itself out (and lets go of its link) before it is deleted.
    while (!m_devices.empty()) {
        CDevice* d = m_devices.back();
        if (!d || d->Destroy() == 0) {
            if (!m_devices.empty() && m_devices.back() == d)
                m_devices.pop_back();
            if (d)
                d->SetIndex(-1);
        }
        delete d;
    }
    for (CTransmitter* t : m_transmitters)
        delete t;
}

CDevice* CDeviceArray::GetDevice(int index) const
{
    if (index < 0 || index >= GetDeviceCount())
        return nullptr;
    return m_devices[index];
}

CDevice* CDeviceArray::AddDevice(CDevice* device, const char* sentence)
{
    if (!device)
        return nullptr;
    m_devices.push_back(device);
    const int index = GetDeviceCount() - 1;
    device->SetIndex(index);
    std::string path;
    device->LoadRegExpFile(path);
    if (sentence)
        device->SelectSentence(sentence);
    m_currentIndex = m_activeIndex = index;
    device->SetOwner(this);
    return device;
}

int CDeviceArray::RemoveAt(int index)
{
    if (index < 0 || index >= GetDeviceCount())
        return 0;
    m_devices.erase(m_devices.begin() + index);
    return 1;
}

int CDeviceArray::CompactDevices()
{
    int changed = 0;
    std::vector<CDevice*> kept;
    for (CDevice* d : m_devices) {
        if (!d) {
            changed = 1;
            continue;
        }
        const int pos = static_cast<int>(kept.size());
        if (d->GetIndex() != pos) {
            d->SetIndex(pos);
            changed = 1;
        }
        kept.push_back(d);
    }
    m_devices.swap(kept);
    return changed;
}
