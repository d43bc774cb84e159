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

// Offsets of the printer port's registers from its base.
constexpr int PARALLEL_DATA = 0;
constexpr int PARALLEL_STATUS = 1;
constexpr int PARALLEL_CONTROL = 2;

// At every start of plotting: the table for base, which also becomes the pin-table
// base and the port in use. Only one chart printer plots at a time.
void SetupParallelPortPins(int base);
// The base the table was built for; register addresses minus it give offsets.
int GetParallelPortPinBase();
// The chart printer's port while it plots, else 0. Any thread (the event-mark
// interrupt code asks at every interrupt).
int GetPrinterPortHandle();
void SetPrinterPortInUse(int base);
