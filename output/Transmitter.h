#pragma once
// A re-transmitter: forwards the raw lines of its devices.
#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class CArchive;

class CTransmitter
{
public:
    CTransmitter() = default;
    // The settings and the kept lines (the dialogs edit copies).
    CTransmitter(const CTransmitter& other)
        : m_portIndex(other.m_portIndex), m_baudRate(other.m_baudRate), m_host(other.m_host),
          m_aliases(other.m_aliases), m_netPort(other.m_netPort), m_netMode(other.m_netMode),
          m_enabled(other.m_enabled), m_serialOut(other.m_serialOut), m_netOut(other.m_netOut)
    {
        std::lock_guard lock(other.m_sentLock);
        m_sent = other.m_sent;
    }
    CTransmitter& operator=(const CTransmitter&) = delete;
    virtual ~CTransmitter() = default;
    // 1 when open; otherwise errorText says why.
    virtual int Open(std::string& /*errorText*/) { return 1; }
    virtual void Close() {}
    // Forwards the raw data when the alias is one of its devices. Any thread:
    // every device's writer thread forwards its lines.
    void Send(const std::string& alias, const char* data, int length)
    {
        for (const auto& a : m_aliases)
            if (a == alias) {
                std::lock_guard lock(m_sentLock);
                // Not a log: only the latest lines are kept.
                if (m_sent.size() >= kKeptLines)
                    m_sent.pop_front();
                m_sent.emplace_back(data, data + std::max(length, 0));
                return;
            }
    }
    // The latest forwarded lines, oldest first.
    std::vector<std::string> GetSentLines() const
    {
        std::lock_guard lock(m_sentLock);
        return {m_sent.begin(), m_sent.end()};
    }
    static constexpr std::size_t kKeptLines = 64;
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

private:
    mutable std::mutex m_sentLock;
    std::deque<std::string> m_sent;
};
