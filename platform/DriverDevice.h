#pragma once
// Kernel drivers opened by device name ("\\.\wdjdrv0"): the name maps to the
// Linux node /dev/<name> when one exists, else to a simulator described by the
// small file <simulator folder>/<name>.sim, an INI file whose [Simulator] "Kind"
// names a registered simulator. I/O controls follow the buffered convention:
// the input is copied into the buffer, the driver's answer comes back in it.
#include "Profile.h"
#include "WinTypes.h"

#include <functional>
#include <memory>
#include <string>

class IDriverDevice
{
public:
    virtual ~IDriverDevice() = default;
    // DeviceIoControl: true on success, bytes of the answer in *returned; on
    // failure LastError holds the system error code.
    virtual bool IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) = 0;
    DWORD LastError() const { return m_lastError; }

protected:
    DWORD m_lastError = 0;
};

using DriverSimulatorFactory = std::function<std::unique_ptr<IDriverDevice>(const CProfileFile& config)>;
void RegisterDriverSimulator(const std::string& kind, DriverSimulatorFactory factory);

// Default: <common application data>/varnok-drivers.
void SetDriverSimulatorFolder(const std::string& folder);
std::string GetDriverSimulatorFolder();

// Null when neither a node nor a simulator file exists (then *error is ENOENT).
std::unique_ptr<IDriverDevice> OpenDriverDevice(const std::string& name, DWORD* error = nullptr);

// The time card's simulator ("Kind=timecard"): its clock is the PC clock
// (GetPcClockTime, so tests steer it) plus "OffsetSeconds" and "OffsetMs", in
// UTC calendar fields;
// "FailReads=1" makes every clock read fail with EIO.
constexpr DWORD TIMECARD_IOCTL_READ_CLOCK = 0x95002544;
