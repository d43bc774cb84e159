#pragma once
// Keeps a serial output going across a port that goes away and comes back (a
// USB adapter unplugged and plugged back in): a write that fails marks the
// port down; while it is down nothing is written and the port is opened again,
// at most once every REOPEN_EVERY_MS, as the serial links do. Records the
// output could not send (the port down, the far end too slow, a record kept
// past the output's limit) are counted. The operator is told which output is
// down and how many records it dropped: in the output's own warning window
// when it has one, else through the lines the owner shows (the interpolator's).
// The lines stay while the port is down and for DROPS_SHOWN_MS after the last
// drop.
//
// Threads: the constructor, CreateWindow and the destructor on the UI thread
// while no writer uses the watch. Ready, Written, WriteText and WriteRecord
// on the output's one writing thread; Dropped on any thread (the producers that find
// the queue full, the writing thread); IsDown, GetDropped and GetLines on any
// thread. One lock guards the state the lines are made of and the window's
// updates.
#include "platform/PeriodicTimer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CAlarm;
struct ComPort;

class CSerialOutputWatch
{
public:
    static constexpr int REOPEN_EVERY_MS = 1000;
    static constexpr int DROPS_SHOWN_MS = 30000;

    // name: how the operator knows the output, "RE-TRANSMITTER COM6".
    // clock: the steady clock unless given.
    explicit CSerialOutputWatch(std::string name, ITimerClock* clock = nullptr);
    ~CSerialOutputWatch();
    CSerialOutputWatch(const CSerialOutputWatch&) = delete;
    CSerialOutputWatch& operator=(const CSerialOutputWatch&) = delete;

    // Gives the output a warning window of its own.
    void CreateWindow();
    // Before a write: true when the port may be written, being up or opened
    // again now by reopen (tried only when REOPEN_EVERY_MS have passed since
    // it went down or was last tried).
    bool Ready(const std::function<bool()>& reopen);
    // After a write: ok false (the port failed) marks it down.
    void Written(bool ok);
    void Dropped(long count = 1);
    // Ready, WritePortString and Written in one: false when the text did not
    // go whole (the caller counts it dropped).
    bool WriteText(ComPort* port, const std::string& text);
    // WriteText for a record that must reach the far end within maxAgeMs of
    // queuedAt (WritePortRecord): the records lost, the record itself when it
    // did not go whole and those the port held too long (the caller counts
    // them dropped).
    long WriteRecord(ComPort* port, const std::string& record, ITimerClock::time_point queuedAt, int maxAgeMs);

    bool IsDown() const { return m_down.load(); }
    long GetDropped() const { return m_dropped.load(); }
    const std::string& GetName() const { return m_name; }
    // The warning lines; false (lines emptied) while there is nothing to tell.
    bool GetLines(std::string lines[3]) const;

private:
    using time_point = ITimerClock::time_point;
    bool MakeLines(std::string lines[3]) const; // under m_lock
    void Tell();                                // under m_lock

    const std::string m_name;
    ITimerClock& m_clock;
    mutable std::mutex m_lock;
    std::atomic<bool> m_down{false};
    std::atomic<long> m_dropped{0};
    time_point m_lastTry{};
    time_point m_lastDrop{};
    std::atomic<bool> m_shown{false}; // the lines say something
    std::unique_ptr<CAlarm> m_window;
};
