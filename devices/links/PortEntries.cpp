/*
 * Builds the texts from which a port and a baud rate are chosen, and checks multicast addresses.
 * One snapshot of the present ports serves the whole COM list.
 */
#include "PortEntries.h"

#include "devices/links/ComPort.h"
#include "devices/links/CommDrvService.h"
#include "devices/links/Serial.h"

#include <cctype>
#include <map>

const char* const kMulticastInvalidText =
    "Multicast UDP IP is not valid.\nValid range is 224.0.0.0 - 239.255.255.255\nPlease correct.";

bool IsDriverComPort(int comNumber)
{
    CommDrvPortRecord record;
    return GetCommDrvPortRecord(comNumber, record) == 1;
}

std::vector<std::string> BuildPortEntries()
{
    const std::map<int, std::string> present = ListComPorts();
    std::vector<std::string> entries;
    entries.reserve(PORT_ENTRY_COUNT);
    // Each number must add exactly one entry: COM1 lands at index 0 and COM256 at 255, so "TCP/IP"
    // falls on PORT_ENTRY_TCP, 256.
    for (int n = 1; n <= 256; ++n) {
        if (IsDriverComPort(n))
            entries.push_back("COM" + std::to_string(n) + "*");
        else
            entries.push_back(ComPortEntryText(n, present));
    }
    entries.push_back("TCP/IP");
    entries.push_back("UDP");
    entries.push_back("UDP Multicast");
    return entries;
}

const std::vector<std::string>& BaudTexts()
{
    // Filled on the first call only; the returned reference stays valid until the program ends.
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> t;
        for (int rate : g_baudTable)
            t.push_back(std::to_string(rate));
        return t;
    }();
    return texts;
}

bool IsValidMulticastHost(const std::string& host)
{
    int octets[4] = {};
    std::size_t i = 0;
    for (int k = 0; k < 4; ++k) {
        if (k > 0 && (i >= host.size() || host[i++] != '.'))
            return false;
        std::size_t digits = 0;
        int v = 0;
        // Taking up to four digits lets the check below refuse "0224" while v cannot overflow.
        while (i < host.size() && std::isdigit(static_cast<unsigned char>(host[i])) && digits < 4) {
            v = v * 10 + (host[i++] - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || v > 255)
            return false;
        octets[k] = v;
    }
    return i == host.size() && octets[0] >= 224 && octets[0] <= 239;
}
