#pragma once
// What the program and the board driver library agree on beyond the exports'
// signatures. Addresses in requests and lists are 32-bit, so the program
// allocates every block it hands over below 4 GB.
#include <cstdint>

// The "window" a request names is the 32-bit address of this block: the
// library posts its notifications through it (a queue the program owns).
struct DrvLnxNotifyTarget
{
    void (*post)(void* context, unsigned message, std::uint32_t wParam, std::uint32_t lParam);
    void* context;
};

enum : unsigned
{
    kDrvLnxMessage = 0xC000 + 0x4C58, // the registered "DriverLINX" message
    kDrvLnxBufferFilled = 4,
    kDrvLnxTaskEnded = 1,
    kDrvLnxTaskAborted = 0x8001,
};

using DrvLnxOpenFn = std::uint32_t (*)(std::uint32_t window, const char* name);
using DrvLnxCloseFn = int (*)(std::uint32_t driver);
using DrvLnxSelectFn = std::uint32_t (*)(std::uint32_t driver);
using DrvLnxRequestFn = int (*)(void* request);
using DrvLnxGetLddFn = void* (*)(std::uint32_t window, int device);
using DrvLnxLockLddFn = void* (*)(void* ldd);
using DrvLnxUnlockLddFn = int (*)(void* ldd);
using DrvLnxFreeLddFn = int (*)(void* ldd);
using DrvLnxSec2TicsFn = std::int32_t (*)(int device, int subsystem, int clock, float seconds);
using DrvLnxGain2CodeFn = int (*)(int device, int subsystem, float gain);
