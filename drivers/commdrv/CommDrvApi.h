#pragma once
// The real-time serial driver library's entry points as the program binds them
// by name, shared by the program and the stand-in library.
#include <cstdint>

extern "C" {
using WCSCVxDInitFn = int (*)();
using WCSCVxDOpenPortFn = int (*)(int subPort, std::uint16_t baseAddress, std::uint16_t irq, std::uint16_t cardNumber,
                                  std::uint16_t cardSegment, std::uint16_t flags, int portParameter);
using WCSCVxDCleanupFn = int (*)(int handle);
using WCSCVxDSetPortCharacteristicsFn = int (*)(int handle, int baudCode, int parityCode, int dataBitsCode,
                                                int stopBitsCode, int protocol);
using WCSCVxDPutRegisterFn = int (*)(int handle, int reg, int value);
using WCSCVxDWaitForEventFn = int (*)(int handle, int event, int waitMs, int delimiter, int reserved);
using WCSCVxDBytesInRcvBufFn = int (*)(int handle);
using WCSCVxDGetPacketFn = int (*)(int handle, int byteCount, void* buffer);
using WCSCVxDDeleteEventFn = int (*)(int handle, int event);
using WCSCVxDPutPacketFn = int (*)(int handle, int count, const void* bytes);
using WCSCVxDFlushFn = int (*)(int handle, int which);
using WCSCVxDSizeOfRcvBufFn = int (*)(int handle);
using WCSCVxDCallbackOnEventFn = int (*)(int handle, int event, void (*callback)(int handle, int event));
using WCSCVxDSetBaudDivFn = int (*)(int handle, int divisor);
}

// Events of WCSCVxDWaitForEvent and WCSCVxDDeleteEvent.
constexpr int VXD_EVENT_RCV = 2;    // any character received
constexpr int VXD_EVENT_RCVCHR = 4; // the delimiter character received
// Result of a wait that saw no event.
constexpr int VXD_WAIT_TIMEOUT = 53;
// Register numbers of WCSCVxDPutRegister.
constexpr int VXD_REG_FIFO = 2;
// Each received character is one entry of this many bytes in the receive
// buffer: byte 0 the character, bytes 4..7 the 32-bit microsecond counter.
constexpr int VXD_ENTRY_SIZE = 8;
// Driver error numbers the program and the stand-in share (negated results).
constexpr int VXD_ERR_PORT_STATE = 2;
constexpr int VXD_ERR_INVALID_PORT = 7;
constexpr int VXD_ERR_BAUD = 9;
constexpr int VXD_ERR_PARITY = 10;
constexpr int VXD_ERR_DATA_LENGTH = 11;
constexpr int VXD_ERR_STOP_BITS = 12;
constexpr int VXD_ERR_OPEN_DEVICE = 27;
constexpr int VXD_ERR_NOT_SUPPORTED = 32;
