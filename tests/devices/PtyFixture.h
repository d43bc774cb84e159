#pragma once
// A pseudo-terminal standing in for an instrument on a serial port. Needs no
// test framework, so the benches use it too.
#include "../WaitUntil.h"
#include "devices/links/ComPort.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

struct Pty
{
    int master = -1;
    std::string slavePath;

    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            slavePath = ptsname(master);
    }
    ~Pty() { CloseMaster(); }
    void CloseMaster()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    void Write(const std::string& s) const
    {
        size_t done = 0;
        while (done < s.size()) {
            ssize_t n = ::write(master, s.data() + done, s.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
        }
    }
    // What the far end (the port's user) wrote, collected for at most ms.
    std::string Read(size_t want, int ms) const
    {
        std::string out;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (out.size() < want && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
                char buf[4096];
                ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0)
                    out.append(buf, static_cast<size_t>(n));
            }
        }
        return out;
    }
};

// A pty registered as a COM number for the life of the test.
struct PtyPort
{
    Pty pty;
    int com;
    explicit PtyPort(int comNumber) : com(comNumber) { RegisterComPortPath(com, pty.slavePath); }
    ~PtyPort() { RegisterComPortPath(com, ""); }
};


// A pty behind a fixed path, as a USB serial adapter's device node: Unplug
// closes the far end and takes the path away; PlugBack makes a new pty at the
// same path. Registered as a COM number for the life of the test.
struct ReplugPty
{
    int com;
    std::string path;
    std::unique_ptr<Pty> pty = std::make_unique<Pty>();

    explicit ReplugPty(int comNumber)
        : com(comNumber), path("/tmp/varnok-replug-" + std::to_string(::getpid()) + "-" + std::to_string(comNumber))
    {
        Link();
        RegisterComPortPath(com, path);
    }
    ~ReplugPty()
    {
        RegisterComPortPath(com, "");
        ::unlink(path.c_str());
    }
    int Master() const { return pty ? pty->master : -1; }
    void Unplug()
    {
        ::unlink(path.c_str());
        pty.reset();
    }
    void PlugBack()
    {
        pty = std::make_unique<Pty>();
        Link();
    }

private:
    void Link()
    {
        ::unlink(path.c_str());
        if (::symlink(pty->slavePath.c_str(), path.c_str()) != 0)
            path.clear();
    }
};
