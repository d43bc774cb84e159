#pragma once
// The pin table of the 25-pin printer connector: which register bit drives or
// reads each pin, for a given port base address.
#include <cstdint>

struct ParallelPortPin
{
    std::uint8_t pin;       // 1..25
    char name[15];          // zero-terminated
    std::uint8_t direction; // 3 output, 1 input, 0 not connected, 4 ground
    std::uint8_t drive;     // 7 clear before sampling, 8 set before sampling, 6 nothing
    std::uint8_t polarity;  // 9 inverted, 10 direct
    std::int32_t reg;       // register address (base, base + 1 status, base + 2 control)
    std::uint8_t mask;
};

constexpr int PARALLEL_PORT_PIN_COUNT = 25;
extern ParallelPortPin g_ParallelPortPins[PARALLEL_PORT_PIN_COUNT];

// Fills the table for the port at base; the program starts with it built for 0.
void BuildParallelPortPinTable(int base);
