#pragma once
// A serial port whose far end can hold the line, as hardware or XON/XOFF flow
// control does: while held, what is written waits in the port's own buffer
// (UnsentBytes says how much, DropUnsent throws it away) and the writer blocks
// once that buffer is full; on release it goes out to the pseudo-terminal the
// port was opened on, in order. A pseudo-terminal's driver holds nothing of
// its own, so this is the only way to show what a real port keeps back.
//
// Threads: Write and DropUnsent on the writer's thread; Hold and Release on
// the test's; UnsentBytes on either. One lock.
#include "devices/links/ComPort.h"
#include "platform/SerialPort.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

class CHeldSerialPort : public CPosixSerialPort
{
public:
    explicit CHeldSerialPort(std::size_t capacity = 4096) : m_capacity(capacity) {}

    int Write(const void* bytes, std::size_t count, int timeoutMs) override
    {
        std::unique_lock lock(m_lock);
        const char* p = static_cast<const char*>(bytes);
        if (!m_held) {
            const int n = PassOn();
            return n < 0 ? -1 : CPosixSerialPort::Write(bytes, count, timeoutMs);
        }
        std::size_t done = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (done < count) {
            const std::size_t room = m_capacity - std::min(m_capacity, m_buffer.size());
            const std::size_t n = std::min(room, count - done);
            m_buffer.append(p + done, n);
            done += n;
            if (done == count)
                break;
            if (!m_held) {
                lock.unlock();
                const int rest = Write(p + done, count - done, timeoutMs);
                return rest < 0 ? -1 : static_cast<int>(done) + rest;
            }
            if (m_freed.wait_until(lock, deadline) == std::cv_status::timeout)
                break;
        }
        return static_cast<int>(done);
    }
    int UnsentBytes() override
    {
        std::lock_guard lock(m_lock);
        return static_cast<int>(m_buffer.size());
    }
    void DropUnsent() override
    {
        std::lock_guard lock(m_lock);
        m_buffer.clear();
        m_freed.notify_all();
    }

    void Hold()
    {
        std::lock_guard lock(m_lock);
        m_held = true;
    }
    // The far end takes what the port kept, then everything as it comes.
    void Release()
    {
        std::lock_guard lock(m_lock);
        m_held = false;
        PassOn();
        m_freed.notify_all();
    }

private:
    int PassOn() // under m_lock
    {
        if (m_buffer.empty())
            return 0;
        const int n = CPosixSerialPort::Write(m_buffer.data(), m_buffer.size(), COM_WRITE_WAIT_MS);
        if (n > 0)
            m_buffer.erase(0, static_cast<std::size_t>(n));
        return n;
    }

    const std::size_t m_capacity;
    std::mutex m_lock;
    std::condition_variable m_freed;
    std::string m_buffer;
    bool m_held = false;
};

// Ports opened while it lives get a CHeldSerialPort, reachable through last.
class HeldPortMaker
{
public:
    explicit HeldPortMaker(std::size_t capacity = 4096)
    {
        SetComPortMaker([this, capacity] {
            auto port = std::make_unique<CHeldSerialPort>(capacity);
            std::lock_guard lock(m_lock);
            m_last = port.get();
            return port;
        });
    }
    ~HeldPortMaker() { SetComPortMaker(nullptr); }
    CHeldSerialPort* Last()
    {
        std::lock_guard lock(m_lock);
        return m_last;
    }

private:
    std::mutex m_lock;
    CHeldSerialPort* m_last = nullptr;
};
