#pragma once
// A re-transmitter: forwards the raw lines of its devices.
#include <string>
#include <vector>

class CTransmitter
{
public:
    // Forwards the raw data when the alias is one of its devices.
    void Send(const std::string& alias, const char* data, int length)
    {
        for (const auto& a : m_aliases)
            if (a == alias) {
                m_sent.emplace_back(data, data + length);
                return;
            }
    }
    std::vector<std::string> m_aliases;
    std::vector<std::string> m_sent;
};
