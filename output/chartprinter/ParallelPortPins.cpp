/*
 * Describes the 25 connector pins as register address and bit mask, and remembers which port is in
 * use. The table is built once for base 0 during static initialisation and again for the real base
 * when plotting starts. Only the two remembered bases are atomic; the table is plain memory, so no
 * thread may read it during a rebuild.
 */
#include "ParallelPortPins.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

ParallelPortPin g_ParallelPortPins[PARALLEL_PORT_PIN_COUNT];

namespace {

std::atomic<int> g_pinBase{0};
std::atomic<int> g_portInUse{0};

enum { kData = PARALLEL_DATA, kStatus = PARALLEL_STATUS, kControl = PARALLEL_CONTROL };

void SetPin(int base, int pin, const char* name, std::uint8_t dir, std::uint8_t drive, std::uint8_t pol, int reg,
            std::uint8_t mask)
{
    ParallelPortPin& p = g_ParallelPortPins[pin - 1];
    p.pin = static_cast<std::uint8_t>(pin);
    std::memset(p.name, 0, sizeof p.name);
    std::memcpy(p.name, name, std::min(std::strlen(name), sizeof p.name - 1));
    p.direction = dir;
    const bool wired = dir == PIN_INPUT || dir == PIN_OUTPUT;
    // Pins without a signal get zeros throughout, so a zero mask marks them even when base is 0.
    p.drive = wired ? drive : 0;
    p.polarity = wired ? pol : 0;
    p.reg = wired ? base + reg : 0;
    p.mask = wired ? mask : 0;
}

// With base 0 the register fields hold bare offsets, 0 to 2.
struct BuildAtStart
{
    BuildAtStart() { BuildParallelPortPinTable(0); }
} g_buildAtStart;

} // namespace

void BuildParallelPortPinTable(int base)
{
    SetPin(base, 1, "strobe", PIN_OUTPUT, PIN_DRIVE_CLEAR, PIN_INVERTED, kControl, 0x01);
    // Data bit 3 lands on pin 5 with mask 0x08.
    for (int bit = 0; bit < 8; ++bit) {
        char name[16];
        std::snprintf(name, sizeof name, "print data %d", bit);
        SetPin(base, 2 + bit, name, PIN_OUTPUT, PIN_DRIVE_NOTHING, PIN_DIRECT, kData,
               static_cast<std::uint8_t>(1u << bit));
    }
    SetPin(base, 10, "ack", PIN_INPUT, PIN_DRIVE_NOTHING, PIN_DIRECT, kStatus, 0x40);
    SetPin(base, 11, "busy", PIN_INPUT, PIN_DRIVE_NOTHING, PIN_DIRECT, kStatus, 0x80);
    SetPin(base, 12, "paper end", PIN_INPUT, PIN_DRIVE_NOTHING, PIN_DIRECT, kStatus, 0x20);
    SetPin(base, 13, "select", PIN_INPUT, PIN_DRIVE_NOTHING, PIN_DIRECT, kStatus, 0x10);
    SetPin(base, 14, "NC", PIN_NC, 0, 0, 0, 0);
    SetPin(base, 15, "error", PIN_INPUT, PIN_DRIVE_NOTHING, PIN_DIRECT, kStatus, 0x08);
    SetPin(base, 16, "initialize", PIN_OUTPUT, PIN_DRIVE_SET, PIN_DIRECT, kControl, 0x04);
    SetPin(base, 17, "NC", PIN_NC, 0, 0, 0, 0);
    for (int pin = 18; pin <= 25; ++pin)
        SetPin(base, pin, "ground", PIN_GROUND, 0, 0, 0, 0);
}

void SetupParallelPortPins(int base)
{
    // Building the table alone leaves g_pinBase unchanged; going through here keeps both in step,
    // so address minus base stays an offset.
    BuildParallelPortPinTable(base);
    g_pinBase.store(base);
    g_portInUse.store(base);
}

int GetParallelPortPinBase()
{
    return g_pinBase.load();
}

int GetPrinterPortHandle()
{
    return g_portInUse.load();
}

void SetPrinterPortInUse(int base)
{
    // Changes only the port in use; the table and its base stay.
    g_portInUse.store(base);
}
