#pragma once
// What the serial instrument tests share: an instrument on a pty that answers
// what the program writes, and a device logging into a data file.
#include "instruments/gps/GpsTestSupport.h"
#include "devices/DeviceTestSupport.h"
#include "devices/PtyFixture.h"

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

// Runs answer on every block the program writes to the pty and writes back
// what it returns; keeps everything the program wrote.
class PtyResponder
{
public:
    using Answer = std::function<std::string(const std::string& received)>;
    PtyResponder(const Pty& pty, Answer answer) : m_pty(pty), m_answer(std::move(answer))
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~PtyResponder() { Stop(); }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    std::string Received()
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    void Run()
    {
        while (!m_stop) {
            const std::string got = m_pty.Read(1, 20);
            if (got.empty())
                continue;
            {
                std::lock_guard lock(m_mutex);
                m_received += got;
            }
            const std::string reply = m_answer(got);
            if (!reply.empty())
                m_pty.Write(reply);
        }
    }
    const Pty& m_pty;
    Answer m_answer;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::string m_received;
    std::thread m_thread;
};

inline std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The device's raw data file in a private folder, logging from the start.
struct DataFileScope
{
    TempDir dir;
    std::string base = dir.File("s.Survey");
    CDevice* device;
    explicit DataFileScope(CDevice* d) : device(d) {}
    bool Open()
    {
        if (device->CreateDataFile(base, CREATE_ALWAYS) != 1)
            return false;
        device->StartLogging();
        return true;
    }
    std::string Path() const { return device->GetDataFileName(); }
    std::string Bytes() const { return ReadFileBytes(Path()); }
};

// Samples a client delivers until want were pushed or the time is up.
inline int CollectSamples(CDeviceClient* client, CSampleRing* ring, int want, int ms = 3000)
{
    int got = 0;
    WaitUntil(
        [&] {
            const int r = client->ProcessData(ring);
            if (r > 0)
                ++got;
            return got >= want;
        },
        ms);
    return got;
}
