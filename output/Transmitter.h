#pragma once
// A re-transmitter: forwards the raw lines of its devices.
#include <string>
#include <vector>

class CArchive;

class CTransmitter
{
public:
    virtual ~CTransmitter() = default;
    // 1 when open; otherwise errorText says why.
    virtual int Open(std::string& /*errorText*/) { return 1; }
    virtual void Close() {}
    // Forwards the raw data when the alias is one of its devices.
    void Send(const std::string& alias, const char* data, int length)
    {
        for (const auto& a : m_aliases)
            if (a == alias) {
                m_sent.emplace_back(data, data + length);
                return;
            }
    }
    // Version 1.
    void Serialize(CArchive& ar);

    int m_portIndex = 0;
    int m_baudRate = 9600;
    std::string m_host;
    std::vector<std::string> m_aliases;
    int m_netPort = 9999;
    int m_netMode = 0;
    int m_enabled = 0;
    int m_serialOut = 0;
    int m_netOut = 0;
    std::vector<std::string> m_sent;
};
