#pragma once
// The data link: the transport from which a device receives its bytes and
// through which it sends commands. CConnection is the abstract base of the
// link chain; CSerial adds the COM port, the reader thread and the byte ring.
#include "platform/Sync.h"
#include "platform/TimeStamp.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <string>

// Link types as GetLinkType reports them.
enum
{
    LINK_TYPE_BASE = 0,
    LINK_TYPE_COM = 1,
    LINK_TYPE_REPLAY = 2,
    LINK_TYPE_INTERRUPT = 3,
    LINK_TYPE_NETWORK = 4,
    LINK_TYPE_DRIVER = 5
};

// Called after each received terminator of the first reader; may rewrite the
// line in the ring (it ends just before writePos, wrapping at ringStart).
using LineHookFn = void (*)(void* user, char* ringStart, char* writePos, int ringSize, int terminator);
// Receives blocks of raw bytes (raw sink and raw tap).
using RawBlockFn = void (*)(void* user, const char* bytes, int count);

class CConnection
{
public:
    CConnection();
    virtual ~CConnection();
    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;

    virtual int Open(int baudIndex, int portIndex, int parityIndex, int stopIndex, int dataBits);
    virtual int OpenEventSource(int a, int b, int c);
    virtual int GetClientCount();
    virtual int CloseConnection();
    virtual int Release();
    // Speedometer links: the count has no effect, factor turns pulses into speed.
    virtual void ConfigureCounter(int count, double factor);
    virtual int GetLinkType();
    virtual void SetReplayFile(const std::string& fileName, int paced, int pauseMs);
    // Interrupt links: the pulse filter (mode 0 off), interval and tolerance in ms.
    virtual void SetCounterScale(int mode, double intervalMs, double toleranceMs);
    virtual void SetChannelMode();
    virtual void GetPortSettings(int* portIndex, int* baudIndex);
    virtual void AddShare();
    virtual void RemoveShare();
    virtual void GetShareCount(int* count);
    virtual int SetEndpoint(const std::string& host, const std::string& service, const std::string& protocol,
                            std::string* errorText);
    virtual int Write(const char* bytes, int count);
    virtual int GetRecordLength();
    virtual int GetTriggerMode();
    virtual void SetDriverOptions(int delimiter, int value);
    virtual void Purge(DWORD flags);
    virtual void SetTransportMode(int mode);
    virtual int GetTransportMode();
    virtual int InjectData(const char* bytes, int count, const TimeStamp& stamp);
    virtual int SetPpsLogging(int mode, int line, const char* prefix);

    // Installs the line hook under the hook lock; noHold 0 holds readers back
    // until the hook has run over a line.
    void SetLineHook(void* user, LineHookFn hook, int noHold);
    // Raw sink: every block goes here instead of the ring. Called under the
    // sink lock, so clearing it waits for a call in progress.
    void SetRawSink(void* user, RawBlockFn sink);
    // Raw tap: sees every block before it is stored. Called under the tap
    // lock, so clearing it waits for a call in progress.
    void SetRawTap(void* user, RawBlockFn tap);

    void* m_lineHookUser = nullptr;
    void* m_rawSinkUser = nullptr;
    std::atomic<LineHookFn> m_lineHook{nullptr};
    std::atomic<int> m_lineHookNoHold{0};
    std::atomic<RawBlockFn> m_rawSink{nullptr};
    void* m_rawTapUser = nullptr;
    std::atomic<RawBlockFn> m_rawTap{nullptr};
    std::atomic<int> m_halfDuplex{0};
    int m_recordLength = 0;
    CCriticalSection m_hookLock;
    CCriticalSection m_tapLock;
    CCriticalSection m_sinkLock;
};
