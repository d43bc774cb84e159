#pragma once
// A name resolver for tests (installed with SetHostResolver): it answers from
// a small table and holds every look-up until the gate opens, as a name
// server that does not answer would. No query leaves the machine.
#include "WaitUntil.h"
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

class GatedResolver
{
public:
    // The one name it knows.
    static constexpr const char* kKnownHost = "gw.survey.test";

    explicit GatedResolver(bool open)
    {
        {
            std::lock_guard g(Lock());
            IsOpen() = open;
        }
        CallCount() = 0;
        m_previous = SetHostResolver(&Resolve);
    }
    ~GatedResolver()
    {
        Open();
        // Look-ups given up on still end in here: wait for them.
        WaitUntil([] { return GetRunningHostLookups() == 0; }, 20000);
        SetHostResolver(m_previous);
    }
    GatedResolver(const GatedResolver&) = delete;
    GatedResolver& operator=(const GatedResolver&) = delete;

    void Open()
    {
        std::lock_guard g(Lock());
        IsOpen() = true;
        Wake().notify_all();
    }
    static int Calls() { return CallCount().load(); }

private:
    static int Resolve(const std::string& host, in_addr* address)
    {
        ++CallCount();
        std::unique_lock g(Lock());
        Wake().wait(g, [] { return IsOpen(); });
        if (host != kKnownHost)
            return EAI_NONAME;
        inet_pton(AF_INET, "127.0.0.1", address);
        return 0;
    }
    static std::mutex& Lock()
    {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& Wake()
    {
        static std::condition_variable c;
        return c;
    }
    static bool& IsOpen()
    {
        static bool open = true;
        return open;
    }
    static std::atomic<int>& CallCount()
    {
        static std::atomic<int> n{0};
        return n;
    }

    HostResolver m_previous = nullptr;
};
