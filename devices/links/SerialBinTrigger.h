#pragma once
// The triggered link: a trigger string sent at a fixed interval from a
// periodic timer. Mode 1 assembles fixed-length binary records, each followed
// by its 4-byte delay (and, from a driver port that adds it, by the 4-byte raw
// counter of its first character) and stamped with the time of the trigger
// that asked for it; mode 2 receives the answers as ordinary lines.
#include "WSCSSerialConnection.h"
#include "platform/PeriodicTimer.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

constexpr int TRIGGER_TIMES_SIZE = 65536;

class CSerialBinTrigger : public CWSCSSerialConnection
{
public:
    CSerialBinTrigger();
    ~CSerialBinTrigger() override;

    int CloseConnection() override;
    // Mode 2: 0 (lines); else the record length plus the 4-byte delay and any raw counter.
    int GetRecordLength() override;
    int GetTriggerMode() override;
    int OnReceive() override;
    // Record assembly of mode 1 (stamp: the completion time when given); from
    // the driver port reader one record, with its raw counter when it has one.
    int ProcessDriverData(const char* bytes, int count, const TimeStamp& stamp) override;

    void SetTrigger(int baudIndex, int portIndex, const char* bytes, int count, double intervalMs, int recordLength,
                    int suspended);
    void SetSuspended(int value) { m_suspended.store(value); }
    // Set by the device (processing thread) when a record fails its checks:
    // the link resynchronises at the end of the next record instead of
    // delivering it.
    void SetRecordError(int value) { m_recordError.store(value); }
    int GetRecordError() const { return m_recordError.load(); }
    void SetSyncMode(int value) { m_syncMode.store(value); }
    int GetSyncMode() const { return m_syncMode.load(); }
    void SetTriggerModeValue(int mode) { m_mode.store(mode); }
    // Starts the periodic trigger on the port opened by Open; 1, or 0 (closed).
    int StartTimer();
    // Up to 101 tries of StartTimer, 10 ms apart (modes 1 and 2).
    int OpenWithRetry();
    // The timer the trigger runs on (tests: a manual clock); null: the steady clock.
    void SetTimerClock(ITimerClock* clock) { m_timerClock = clock; }
    // One tick of the running timer (trigger or poll by mode).
    void OnTimerTick();

    int GetRestoreCount() const { return m_restoreCount.load(); }
    bool IsTimerRunning() const { return m_timerId.load() != 0; }

    std::atomic<int> m_nTriggers{0};
    std::atomic<int> m_nRecords{0};
    std::atomic<int> m_iMissingTriggers{20};

private:
    void TriggerTick();
    void PollTick();
    void StopTimer();
    void SendTrigger();
    // tail: stored behind the delay of the record these bytes complete.
    int AssembleRecords(const char* bytes, int count, const TimeStamp* stamp, const char* tail = nullptr,
                        int tailCount = 0);
    // Resets after records stopped matching triggers; the ring mutex is held.
    void ResetAfterMissingRecordsLocked();
    // Empties the trigger times and the ring left behind by a reset that could
    // not take the ring mutex; the ring mutex is held.
    void FlushAfterLockTimeoutLocked();
    bool LockRing(int timeoutMs);

    std::string m_triggerBytes;
    std::atomic<double> m_intervalMs{1000.0};
    std::atomic<int> m_timerId{0};
    std::unique_ptr<CPeriodicTimer> m_timer;
    ITimerClock* m_timerClock = nullptr;
    CEvent m_timerStopped{false, false};
    std::atomic<int> m_recordLengthData{15};
    std::atomic<int> m_suspended{0};
    int m_byteCount = 0;
    std::atomic<int> m_restoreCount{0};
    std::atomic<bool> m_flushPending{false};
    std::atomic<int> m_mode{1};
    std::atomic<int> m_recordError{0};
    std::atomic<int> m_syncMode{0};
    std::vector<double> m_triggerTimes;
    unsigned m_triggerWrite = 0; // both under the ring mutex
    unsigned m_triggerRead = 0;
};
