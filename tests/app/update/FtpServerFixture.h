#pragma once
// A real anonymous FTP server (Debian's pyftpdlib) on 127.0.0.1 with an
// ephemeral port, serving a private folder. Started by the constructor,
// stopped by the destructor.
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

class LoopbackFtpServer
{
public:
    // mode "" (passive), "active" (PASV refused) or "masquerade" (PASV names another address)
    explicit LoopbackFtpServer(const std::string& mode = "")
    {
        char dir[] = "/tmp/varnok-ftp-XXXXXX";
        m_dir = ::mkdtemp(dir);
        std::filesystem::create_directories(m_dir / "root");
        const std::string portFile = (m_dir / "port").string();
        m_pid = SpawnProcess("/usr/bin/python3", {VARNOK_FIXTURES "/ftpserver.py", (m_dir / "root").string(),
                                                  portFile, (m_dir / "log").string(), mode});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_pid > 0 && std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(portFile);
            if (in >> m_port)
                break;
            if (WaitForProcess(m_pid, 0, nullptr)) { // ended before it listened
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (m_port == 0)
            ADD_FAILURE() << "the FTP server did not start (is python3-pyftpdlib installed?)";
    }
    ~LoopbackFtpServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            if (!WaitForProcess(m_pid, 5000, nullptr)) {
                ::kill(m_pid, SIGKILL);
                WaitForProcess(m_pid, 5000, nullptr);
            }
        }
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    LoopbackFtpServer(const LoopbackFtpServer&) = delete;
    LoopbackFtpServer& operator=(const LoopbackFtpServer&) = delete;

    std::uint16_t Port() const { return m_port; }
    // Puts a file at path (below the served root, "/" separated).
    void Put(const std::string& path, const std::string& bytes) const
    {
        const auto file = m_dir / "root" / path.substr(path.find_first_not_of('/'));
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    // Control connections the server has accepted so far.
    int Connections() const
    {
        std::ifstream in(m_dir / "log");
        std::string line;
        int n = 0;
        while (std::getline(in, line))
            ++n;
        return n;
    }

private:
    std::filesystem::path m_dir;
    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
};
