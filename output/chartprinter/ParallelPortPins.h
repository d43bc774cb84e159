#pragma once
// The pin table of the 25-pin printer connector: which register bit drives or
// reads each pin, for a given port base address.
#include <cstdint>

// Codes of the table's direction, drive and polarity columns.
enum : std::uint8_t { PIN_NC = 0, PIN_INPUT = 1, PIN_OUTPUT = 3, PIN_GROUND = 4 };
enum : std::uint8_t { PIN_DRIVE_NOTHING = 6, PIN_DRIVE_CLEAR = 7, PIN_DRIVE_SET = 8 };
enum : std::uint8_t { PIN_INVERTED = 9, PIN_DIRECT = 10 };

struct ParallelPortPin
{
    std::uint8_t pin;       // 1..25
    char name[15];          // zero-terminated
    std::uint8_t direction; // PIN_OUTPUT, PIN_INPUT, PIN_NC or PIN_GROUND
    std::uint8_t drive;     // PIN_DRIVE_CLEAR / _SET: clear or set before sampling
    std::uint8_t polarity;  // PIN_INVERTED or PIN_DIRECT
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
