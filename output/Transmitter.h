#pragma once
// A re-transmitter: passes the raw records of chosen devices on, unchanged, to
// a serial port, a network endpoint or both.
//
// Threads: Send runs on the devices' raw-data writer threads, several at once;
// Open, Close, Assign and the settings belong to the UI thread while no Send
// can reach the transmitter (the survey's closing flag and user count keep the
// list still). One timed lock serialises Send against Close. Each open output
// has a writer thread of its own, so a slow far end never holds up the
// raw-data writer: a serial record is dropped when the port has kept the
// oldest waiting record for more than SEND_LOCK_MS or when it has itself
// waited that long, a network record when the queue is full; drops are
// counted and traced. A serial port that fails is opened again by its writer
// thread; the operator sees it down and the serial drops in the
// re-transmitter's warning window (CSerialOutputWatch).
#include "platform/PeriodicTimer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CArchive;
class CNetSocket;
class CSerialOutputWatch;
struct ComPort;

// A bounded queue drained by one thread that hands each record to deliver, in
// order. Push may run on several threads at once.
class CForwardQueue
{
public:
    static constexpr std::size_t UNBOUNDED = static_cast<std::size_t>(-1);

    // With maxWaitMs above 0 a record is also refused while the oldest record
    // not yet delivered (the one in delivery counts) has waited longer than
    // that, so the queue holds at most that long of input; and a record that
    // has waited longer than that when its turn comes is dropped, not
    // delivered late (stale hears how many, on the queue's thread). clock:
    // the steady clock unless given. deliver may take the time the record was
    // pushed as well (with a limit; without one it is not read).
    CForwardQueue(std::size_t capacity, std::function<void(const std::string&)> deliver, int maxWaitMs = 0,
                  ITimerClock* clock = nullptr, std::function<void(long)> stale = nullptr);
    CForwardQueue(std::size_t capacity, std::function<void(const std::string&, ITimerClock::time_point)> deliver,
                  int maxWaitMs, ITimerClock* clock, std::function<void(long)> stale);
    ~CForwardQueue(); // waits for the record being delivered, drops the rest
    // false when the queue (counting the record in delivery) is full, or the
    // far end has kept the oldest record too long.
    bool Push(std::string record);

private:
    using time_point = ITimerClock::time_point;
    void Run();

    std::mutex m_lock;
    std::condition_variable m_wake;
    // Push times and records not yet delivered; the front one may be in delivery.
    std::deque<std::pair<time_point, std::string>> m_records;
    std::size_t m_capacity;
    const std::chrono::milliseconds m_maxWait;
    ITimerClock& m_clock;
    bool m_stop = false;
    std::function<void(const std::string&, time_point)> m_deliver;
    std::function<void(long)> m_stale;
    std::thread m_thread;
};

// A lock with a bounded wait, built on a plain mutex and a condition so that
// thread checkers follow it.
class CBoundedLock
{
public:
    bool TryLockFor(int ms);
    void Unlock();

private:
    std::mutex m_lock;
    std::condition_variable m_free;
    bool m_held = false;
};

class CTransmitter
{
public:
    enum { NET_SERVER, NET_CLIENT, NET_UDP, NET_BROADCAST, NET_MULTICAST };
    static constexpr int SEND_LOCK_MS = 1000;
    static constexpr int CLOSE_LOCK_MS = 2000;
    // Records a network far end may fall behind before new ones are dropped.
    static constexpr std::size_t NET_QUEUE = 256;

    // clock: how long the serial port has kept a record is measured on it
    // (the steady clock unless given).
    explicit CTransmitter(ITimerClock* clock = nullptr);
    // Every setting including enabled and the aliases; nothing open.
    CTransmitter(const CTransmitter& other);
    CTransmitter& operator=(const CTransmitter&) = delete;
    virtual ~CTransmitter();

    // Every setting but enabled.
    void Assign(int portIndex, int baudRate, const std::string& host, int netPort, int netMode, int serialOut,
                int netOut, const std::vector<std::string>& aliases);
    void GetSettings(int& portIndex, int& baudRate, std::string& host, int& netPort, int& netMode, int& serialOut,
                     int& netOut, std::vector<std::string>& aliases) const;

    // 0 when all that is switched on opened (or disabled); -1 with errorText.
    int Open(std::string& errorText);
    // 0, or -1 when a running Send kept the lock too long (nothing closed).
    int Close();
    // 0 after forwarding or ignoring the record; -1 when dropped for the lock.
    int Send(const std::string& alias, const char* data, int length);
    std::string Describe() const;
    // Version 1.
    virtual void Serialize(CArchive& ar);

    // A dotted IPv4 multicast group, 224.0.0.0 to 239.255.255.255, read whole.
    static bool IsMulticastHost(const std::string& host);

    bool IsNetOpen() const { return m_net != nullptr; }
    bool IsPortOpen() const { return m_port != nullptr; }
    long GetSerialDrops() const { return m_serialDrops.load(); }
    long GetNetDrops() const { return m_netDrops.load(); }
    // The serial port's state and drops as the operator is told them; null
    // while no port is open (UI thread).
    const CSerialOutputWatch* GetPortWatch() const { return m_serialWatch.get(); }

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
    void CloseLocked();
    void CountDrop(std::atomic<long>& drops, const char* what, long count = 1);
    // The serial writer thread: one record to the port.
    void DeliverSerial(const std::string& record, ITimerClock::time_point queuedAt);
    void DropSerial(long count);

    ITimerClock* m_clock = nullptr;
    CBoundedLock m_lock;
    std::unique_ptr<CNetSocket> m_net;
    ComPort* m_port = nullptr;
    std::unique_ptr<CSerialOutputWatch> m_serialWatch; // while the port is open
    std::string m_serialLabel;                         // "COM6", set with the port
    // Declared after the outputs: destroyed (joined) before them.
    std::unique_ptr<CForwardQueue> m_netQueue;
    std::unique_ptr<CForwardQueue> m_portQueue;
    std::atomic<long> m_serialDrops{0};
    std::atomic<long> m_netDrops{0};
};
