#pragma once
// The open survey: the devices in order and what belongs to the survey as a whole.
#include "devices/CurrentDataValues.h"
#include "output/Printrex.h"

#include <atomic>
#include <string>
#include <vector>

class CDevice;
class CTransmitter;
class IChartRecorder;
class ILightBar;

class CDeviceArray
{
public:
    CDeviceArray() = default;
    virtual ~CDeviceArray();
    CDeviceArray(const CDeviceArray&) = delete;
    CDeviceArray& operator=(const CDeviceArray&) = delete;

    int GetDeviceCount() const { return static_cast<int>(m_devices.size()); }
    CDevice* GetDevice(int index) const;
    // Appends, sets index and owner, selects the named sentence when given.
    CDevice* AddDevice(CDevice* device, const char* sentence = nullptr);
    int RemoveAt(int index);
    // Removes empty entries and gives every device its position as index;
    // 1 when anything changed.
    int CompactDevices();
    CDevice* GetSelectedDevice() const { return GetDevice(m_selectedIndex); }
    CDevice* GetCurrentDevice() const { return GetDevice(m_currentIndex); }
    CDevice* GetActiveDevice() const { return GetDevice(m_activeIndex); }
    int IsLogging() const { return m_logging; }

    std::vector<CDevice*> m_devices;
    int m_activeIndex = -1;
    int m_currentIndex = -1;
    int m_selectedIndex = -1;
    int m_playback = 0;
    int m_reinterpolating = 0;
    int m_logging = 0;
    CCurrentDataValues m_currentValues;
    CPrintrex m_chartPrinter;
    void* m_interfaceArray = nullptr;
    IChartRecorder* m_recorderObject = nullptr;
    ILightBar* m_lightBarInterface = nullptr;
    std::vector<CTransmitter*> m_transmitters;
    std::atomic<int> m_transmitterUsers{0};
    std::atomic<int> m_transmittersClosing{0};
    std::vector<std::string> m_serviceLog;
};
