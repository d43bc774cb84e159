#pragma once
// Kernel drivers opened by device name ("\\.\wdjdrv0"): the name maps to the
// Linux node /dev/<name> when one exists, else to a simulator described by the
// small file <simulator folder>/<name>.sim, an INI file whose [Simulator] "Kind"
// names a registered simulator. I/O controls follow the buffered convention:
// the input is copied into the buffer, the driver's answer comes back in it.
#include "Profile.h"
#include "WinTypes.h"

#include <cstdint>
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

// Simulated boards run on the PC clock (GetPcClockTime, so tests steer it).
// Their event reads wait at most SIM_EVENT_WAIT_MS and then answer with no
// events, and a stop completes a pending read at once, so closing never hangs.
constexpr DWORD SIM_EVENT_WAIT_MS = 200;

// The time card's simulator ("Kind=timecard"): its clock is the PC clock plus
// "OffsetSeconds" and "OffsetMs", in UTC calendar fields, or with "Year1601=1"
// in the card's own frame (year 1601 and the time of the PC clock within its
// current 365-day span), which its event records always use: with
// "EventPeriodMs" > 0 an event comes at every multiple of the period of the
// PC clock. "FailReads=1" makes every clock read fail with EIO.
constexpr DWORD TIMECARD_IOCTL_READ_CLOCK = 0x95002544;
constexpr DWORD TIMECARD_IOCTL_READ_EVENTS = 0x95002540;
constexpr DWORD TIMECARD_IOCTL_STOP = 0x95002548;

// The counter/timer board's simulator ("Kind=counter"), one board per device
// name shared by every handle: counters count "PulsesPerSecond" (default
// 1000) from their start, wrapping at 65535; a started pulse generator makes
// an event every period, with time records in the card's own frame;
// "FailPulse=1" answers pulse-generator requests with an error code.
constexpr DWORD COUNTER_IOCTL_READ_EVENTS = 0x970025C0;
constexpr DWORD COUNTER_IOCTL_PULSE = 0x970025C8;
constexpr DWORD COUNTER_IOCTL_COUNTER = 0x970025CC;

// Parallel-port interrupts ("\\.\parportN"): the ppdev node /dev/parportN, or
// the simulator "Kind=interrupt" that raises one every "PeriodMs" (default 0:
// never). The wait answers with the int32 number of interrupts since the last
// wait (0 after SIM_EVENT_WAIT_MS); the stop completes a pending wait.
constexpr DWORD INTERRUPT_IOCTL_WAIT = 0x7A000001;
constexpr DWORD INTERRUPT_IOCTL_STOP = 0x7A000002;
// The card-frame time record of a PC-clock time in ms (year 1601, 365-day years).
void SimCardRecord(std::int64_t ms, std::int16_t out[8]);
