#pragma once
// Links whose bytes are hardware events turned into short text lines: a pulse
// or trigger on the time card's event input, a counter board's pulses, a TTL
// edge on a parallel port. Each event writes the link's event text into the
// ring, stamped with the event's own time, so devices read the lines through
// ordinary clients.
//
// Threads: OpenEventSource, CloseConnection, Release, SetCounterScale and
// SetEventText run on the thread that starts the device; OnEvent runs on the
// event source's own thread (driver reads, interrupt waits or the counter's
// poll timer), never on the UI thread. m_eventLock guards the event text and
// the pulse filter between the two.
#include "devices/links/Serial.h"
#include "platform/PeriodicTimer.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CInterrupt;
class IDriverDevice;

// Driver selectors of an interrupt link.
enum
{
    INT_SELECTOR_CARD_FIRST = -3, // time card "\\.\wdjdrv0"; the counter board only stops
    INT_SELECTOR_COUNTER = -2,    // counter board "\\.\KeithlDrv"
    INT_SELECTOR_CARD = -1        // time card "\\.\wdjdrv"; n >= 0: "\\.\wdjdrv<n>"
};

constexpr int INT_EVENT_BUFFER = 2048;
constexpr int INT_MAX_SYNTHETIC = 51;

// The event source of an interrupt link: a thread reading time-stamped events
// from a kernel driver, or one waiting for parallel-port interrupts.
class IntDevice
{
public:
    explicit IntDevice(CInterrupt* owner);
    virtual ~IntDevice();
    IntDevice(const IntDevice&) = delete;
    IntDevice& operator=(const IntDevice&) = delete;

    virtual int Open();
    // Ends the event thread; the drivers complete a pending read on the stop.
    virtual void Close();
    virtual void ReadEvents();

    // One synchronous request on handle, or on the source's own driver when
    // null: 0 done, -1 failed (traced) or no handle.
    int DeviceRequest(DWORD code, const void* in, void* out, DWORD inSize, DWORD outSize, IDriverDevice* handle);

    int m_interrupt = 7;
    int m_portAddress = 888;
    int m_pathFlag = 0; // 0 not started, 1 interrupt path running, 2 being set up

protected:
    void InterruptLoop();

    CInterrupt* m_owner;
    TimeStamp m_current;
    std::unique_ptr<IDriverDevice> m_driver;
    std::thread m_thread;
    std::atomic<int> m_stopCount{0};
};

// Polls one counter of the counter board and reports new counts as events.
class CEventCounter : public IntDevice
{
public:
    explicit CEventCounter(CInterrupt* owner) : IntDevice(owner) {}
    ~CEventCounter() override;
    int Open() override;
    void Close() override;
    // One reading (poll-timer thread).
    void ReadEvents() override;

    int GetExtendedCount() const { return m_extended; }
    int GetDelta() const { return m_delta; }
    // The count arithmetic of one reading, for a raw count of the board.
    void TakeCount(int raw);

    int m_pollPeriodMs = 100;
    int m_counterNumber = 0;

private:
    int m_extended = 0;
    int m_previousRaw = 0;
    int m_wrapCount = 0;
    int m_delta = 0;
    CPeriodicTimer m_timer;
};

class CInterrupt : public CSerial
{
public:
    CInterrupt() = default;
    ~CInterrupt() override;

    int OpenEventSource(int selector, int portOrCounter, int interrupt) override;
    int CloseConnection() override;
    int Release() override;
    int GetLinkType() override { return LINK_TYPE_INTERRUPT; }
    void SetCounterScale(int mode, double intervalMs, double toleranceMs) override;
    // One event of the source (event-source thread).
    virtual void OnEvent(const TimeStamp* stamp);

    // Texts of more than 255 characters are ignored; returns the stored length.
    int SetEventText(const std::string& text);
    std::string GetEventText() const;
    int DeviceRequest(DWORD code, const void* in, void* out, DWORD inSize, DWORD outSize, IDriverDevice* handle);

    int GetSelector() const { return m_selector; }
    void SetSelector(int selector) { m_selector = selector; }
    int GetPortOrCounter() const { return m_portOrCounter; }
    int GetFilterMode() const;
    IntDevice* GetEventSource() const { return m_source.get(); }

protected:
    // The stamps the pulse filter lets through for one event; may switch the
    // filter off and mark the text. Under m_eventLock.
    void RunPulseFilterLocked(const TimeStamp& stamp, std::vector<TimeStamp>& out);
    // Writes the event text once per stamp. Under m_eventLock.
    void WriteEventLocked(const std::vector<TimeStamp>& stamps);
    void CloseSource();

    mutable std::mutex m_eventLock;
    std::string m_eventText = "PPS \n";
    int m_selector = INT_SELECTOR_CARD;
    int m_portOrCounter = -1;
    std::unique_ptr<IntDevice> m_source;

    int m_filterMode = 0;
    double m_lastPulse = 0;
    double m_interval = 0;
    double m_tolerance = 1.0;
    int m_misses = 0;
};

// A counter-board link whose lines carry the speed and the count.
class CSpeedometer : public CInterrupt
{
public:
    ~CSpeedometer() override;
    // (ignored, poll period ms, counter number)
    int OpenEventSource(int, int pollPeriodMs, int counterNumber) override;
    int Release() override;
    void ConfigureCounter(int count, double factor) override;
    void OnEvent(const TimeStamp* stamp) override;

    double GetFactor() const { return m_factor; }
    int IsConfigured() const { return m_configured; }

private:
    double m_factor = 1000.0;
    double m_previousTime = 0;
    int m_started = 0;
    int m_configured = 0;
};
