#pragma once
// Instruments on pseudo-terminals for the probe, and the machine's own serial
// ports hidden, so a scan finds only what the test set up.
#include "devices/links/ComPort.h"
#include "platform/Profile.h"
#include "wizard/AutoDetect.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

// COM numbers whose instrument talks, for test clocks that let only a silent
// port run out of time (a busy machine may starve a talking one for a while).
inline std::set<int>& TalkingComPorts()
{
    static std::set<int> ports;
    return ports;
}

// An instrument on a pseudo-terminal registered as a COM number: it repeats
// its line as fast as the port takes it (or never, when silent).
class PtyInstrument
{
public:
    PtyInstrument(int com, std::string line) : m_com(com), m_line(std::move(line))
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0)
            RegisterComPortPath(com, ptsname(m_master));
        if (!m_line.empty()) {
            TalkingComPorts().insert(com);
            m_thread = std::thread([this] { Talk(); });
        }
    }
    ~PtyInstrument()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        RegisterComPortPath(m_com, "");
        TalkingComPorts().erase(m_com);
        ::close(m_master);
    }

private:
    void Talk()
    {
        while (!m_stop) {
            // Lines nobody reads pile up in the pty until it is full; drop them then.
            if (::write(m_master, m_line.data(), m_line.size()) < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    int m_com;
    std::string m_line;
    int m_master = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

inline bool AnyListedPort() { return !ListComPorts().empty(); }

// Maps every COM number of the default rule to a missing path in a private
// settings file.
struct MaskedPorts
{
    MaskedPorts()
    {
        ini = (std::filesystem::current_path() / "probe-settings.ini").string();
        SetAppProfilePath(ini);
        CProfileFile settings(ini);
        for (int com = 1; com <= 96; ++com)
            settings.WriteString("PORT MAP", "COM" + std::to_string(com), "/nonexistent/varnok-masked-port");
        settings.Save();
    }
    ~MaskedPorts()
    {
        SetAppProfilePath("");
        std::filesystem::remove(ini);
    }
    std::string ini;
};
