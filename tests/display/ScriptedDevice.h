#pragma once
// A device whose display client hands out the samples, backlog and results a
// test sets, for views whose drawing threads run.
#include "devices/Device.h"
#include "devices/DeviceClient.h"
#include "devices/Sample.h"

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// Polls until the condition holds, letting queued calls run; false after 5 s.
template <class Fn>
bool WaitFor(Fn fn, int limitMs = 5000)
{
    for (int waited = 0; waited < limitMs; waited += 5) {
        if (fn())
            return true;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return fn();
}

// A client whose lines, backlog and results a test sets.
class CScriptedClient : public CDeviceClient
{
public:
    std::atomic<int> available{0};     // samples to hand out
    std::atomic<int> lagMs{0};
    std::atomic<int> pumped{0};
    int ProcessData(CSampleRing* ring) override
    {
        if (!ring || available.load() <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 0;
        }
        --available;
        SampleRecord r;
        r.Init(ring->GetValuesPerSample());
        r.time = 1000.0 * ++m_count;
        for (int i = 0; i < r.count; ++i)
            r.values[i] = m_count % 7;
        ring->Push(r);
        ++pumped;
        return 1;
    }
    int GetPendingBytes() override { return available.load(); }
    double GetLineDelay() override { return lagMs.load(); }

private:
    int m_count = 0;
};

class CScriptedDevice : public CDevice
{
public:
    CScriptedClient* client = nullptr;
    std::vector<std::string> names;
    explicit CScriptedDevice(int channels = 4) { SetChannelCount(channels); }
    std::string GetAlias() const override { return "MAG1"; }
    int GetChannelName(int index, std::string& text) override
    {
        text = index < static_cast<int>(names.size()) ? names[index] : "";
        return 1;
    }
    CDeviceClient* CreateDeviceClient(int) override
    {
        client = new CScriptedClient;
        client->Attach(this);
        return client;
    }
};

} // namespace
