#pragma once
// The port choices the port dialogs offer, and the checks they share.
#include <string>
#include <vector>

// Entry index k is a device's port index: 0 .. 255 COM1 .. COM256, then these.
constexpr int PORT_ENTRY_TCP = 256;
constexpr int PORT_ENTRY_UDP = 257;
constexpr int PORT_ENTRY_MULTICAST = 258;
constexpr int PORT_ENTRY_COUNT = 259;

// "COM%d*" for ports of the real-time serial driver, "COM%d  /dev/..." with the
// device path for ports present, "COM%d  n/a" for the others; then "TCP/IP", "UDP", "UDP Multicast".
std::vector<std::string> BuildPortEntries();
// True when COM n is a port of the real-time serial driver.
bool IsDriverComPort(int comNumber);

// "110" .. "921600", the rates of the baud table in order.
const std::vector<std::string>& BaudTexts();

// A multicast group address: four numbers 0 .. 255 separated by points, the
// first from 224 to 239, nothing else.
bool IsValidMulticastHost(const std::string& host);
extern const char* const kMulticastInvalidText;
