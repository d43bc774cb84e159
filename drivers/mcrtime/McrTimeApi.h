#pragma once
// The clock-card library's entry points and records as the program binds
// them by name, shared by the program and the stand-in library.
#include <cstdint>

struct McrHwStatus
{
    std::int32_t state = 0;
    std::int32_t gpsLock = 0; // 1 while the card receives GPS time
    std::int32_t reserved[6] = {};
};

struct McrTime
{
    std::int32_t year = 0; // four digits
    std::int32_t month = 0;
    std::int32_t day = 0;
    std::int32_t hour = 0;
    std::int32_t minute = 0;
    std::int32_t second = 0;
    std::int32_t reserved[2] = {};
    std::int64_t performanceCount = 0; // the processor counter at that second
};

struct McrDriverVersion
{
    std::int32_t major = 0;
    std::int32_t minor = 0;
};

extern "C" {
using McrGetHwStatusFn = int (*)(McrHwStatus* status);
using McrGetTimeFn = int (*)(McrTime* time);
using McrGetDriverVersionFn = int (*)(McrDriverVersion* version);
using McrGetHwSignatureFn = int (*)(char* text, int size);
}
