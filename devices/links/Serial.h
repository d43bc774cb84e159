#pragma once
// The COM-port link: a tty opened exclusively, a reader thread that waits in
// poll and stores every received byte into the link's 64 KB ring, time stamps
// per reader and per line, and pulse-per-second edges of a modem line logged as
// injected lines.
//
// Threads: Init, Open, CloseConnection, Release and the settings run on the
// thread that starts the device; Write and InjectData on any thread; OnReceive
// and the PPS logging on the link's own reader and modem threads. The ring,
// the client array and every reader's stamp queue change only under the ring
// mutex; readers copy bytes below ReadEnd without it.
#include "Connection.h"
#include "platform/SerialPort.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CSerialClient;

constexpr int LINK_RING_SIZE = 65536;
constexpr int LINK_STAMP_QUEUE_SIZE = 65536;
constexpr int PPS_TIMES_SIZE = 65536;
constexpr int MAX_COM_NUMBER = 256;

// Program-wide serial settings tables.
extern const int g_baudTable[16];   // 110 .. 921600
extern const BYTE g_parityTable[5];  // none, even, odd, mark, space as Windows codes
extern const BYTE g_stopBitsTable[3]; // 1, 1.5, 2 as Windows codes
// Windows parity and stop-bit codes as the links store them.
constexpr BYTE NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4;
constexpr BYTE ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;

// Baud rate of table index 0 .. 14; -1 for any other index (921600 is never reported back).
int GetBaudRate(int index);
// How long a line reader waits for new data: 10 ms; 200000 ms while re-interpolating.
void SetReadWaitMs(DWORD ms);
DWORD GetReadWaitMs();

// The open survey's re-interpolation flag: links keep stamps through an
// overrun and readers wait longer while it is set.
int LinkIsReinterpolating();

// Port-in-use table, COM numbers 0 .. 256: the port that holds the number, or null.
const void* GetComPortInUse(int comNumber);

// The text time stamp of the data files: " %m/%d/%y %H:%M:%S." and "%03d",
// local time; 22 characters. out must hold 23.
int FormatTextTimeStamp(const TimeStamp& stamp, char* out);

class CSerial : public CConnection
{
    friend class CSerialClient;

public:
    CSerial();
    ~CSerial() override;

    int Open(int baudIndex, int portIndex, int parityIndex, int stopIndex, int dataBits) override;
    int GetClientCount() override;
    int CloseConnection() override;
    int Release() override;
    int GetLinkType() override;
    void GetPortSettings(int* portIndex, int* baudIndex) override;
    void AddShare() override;
    void RemoveShare() override;
    void GetShareCount(int* count) override;
    // 1 when every byte was handed to the port, 0 when the link is not open or
    // the port did not take them all within the write time-out.
    int Write(const char* bytes, int count) override;
    void Purge(DWORD flags) override;
    void SetTransportMode(int mode) override;
    int GetTransportMode() override;
    int InjectData(const char* bytes, int count, const TimeStamp& stamp) override;
    int SetPpsLogging(int mode, int line, const char* prefix) override;

    virtual int Init(int baudIndex, int portIndex, int parityIndex, int stopIndex, int dataBits);
    virtual int WriteByte(BYTE byte);
    virtual int ReadAvailable(char* buffer, int size);
    virtual int OpenPort();
    virtual int ApplyPortSettings();
    virtual int OnReceive();
    virtual void Cleanup();
    virtual int ReaderLoop();
    virtual int ProcessDriverData(const char* bytes, int count, const TimeStamp& stamp);

    // Pulse-per-second lines.
    int InjectPpsLines();
    int FormatNextPpsLine(std::string& line, int terminator, TimeStamp* stamp);
    int LogPpsEdge();
    void ResetRing();

    bool IsOpen() const { return m_isOpen.load(std::memory_order_acquire) != 0; }
    int GetComNumber() const { return m_comNumber; }
    int GetBaudRateValue() const { return m_baudRate; }
    // True while the port is hung up (the other end went away) and being retried.
    bool IsHungUp() const { return m_hungUp.load(); }
    int GetHangUpCount() const { return m_hangUpCount.load(); }

    // The port object the link opens next (tests: a port with scripted modem lines).
    using PortFactory = std::function<std::unique_ptr<ISerialPort>()>;
    void SetPortFactory(PortFactory factory);
    ISerialPort* GetPort() { return m_port.get(); }

    std::atomic<int> m_deviceOwned{0};

protected:
    void StopThreads();
    void ModemLoop();
    void HandleHangUp();
    unsigned PpsMask() const;
    void InjectPpsLinesLocked();
    // Stores one block as received, under the ring mutex (reader thread).
    bool StoreReceivedLocked(const char* bytes, int count);
    // Where readers may read up to; needs no lock.
    unsigned ReadEnd() const;
    void PutByteLocked(char byte);
    // After bytes were injected from before: readers may see them, unless a
    // held line hook has yet to run over received bytes in front of them.
    void ReleaseInjectedLocked(unsigned before);
    void SignalReadersLocked();
    void WakeAllReaders();

    std::unique_ptr<ISerialPort> m_port;
    PortFactory m_portFactory;
    int m_comNumber = 1;
    std::atomic<int> m_isOpen{0};
    BYTE m_dataBits = 8;
    BYTE m_parity = 0;
    BYTE m_stopBits = 0;
    int m_baudRate = 9600;
    std::thread m_readerThread;
    std::thread m_modemThread;
    std::atomic<int> m_readerThreadId{0};
    std::atomic<bool> m_modemRunning{false};
    CEvent m_stopEvent{true, false}; // wakes the threads' pauses on close
    CEvent m_readerDone{true, false};

    std::recursive_mutex m_ringMutex;
    CCriticalSection m_writeLock;
    CCriticalSection m_releaseLock;
    std::unique_ptr<char[]> m_ring;
    // 0 .. 65535; changed under the ring mutex, read without it by readers.
    std::atomic<unsigned> m_writePosition{0}; // the next byte goes here
    std::atomic<unsigned> m_hookPosition{0};
    bool m_atLineBoundary = true; // the last stored byte ended a line of the first reader
    std::vector<CSerialClient*> m_clients;
    std::atomic<int> m_shareCount{0};
    std::atomic<int> m_transportMode{0};

    std::atomic<int> m_ppsMode{0};
    std::atomic<int> m_ppsLine{0};
    std::string m_ppsPrefix{"$VARNOKPPS"};
    std::unique_ptr<TimeStamp[]> m_ppsTimes;
    unsigned m_ppsWrite = 0;
    unsigned m_ppsRead = 0;
    int m_ppsCounter = 0;
    CTimedMutex m_ppsMutex;
    std::atomic<bool> m_ppsPending{false};

    std::atomic<bool> m_readHungUp{false};
    std::atomic<bool> m_hungUp{false};
    std::atomic<int> m_hangUpCount{0};
};
