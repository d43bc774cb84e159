#pragma once
// The status output: survey state sent to an outside display on a fixed period.
//
// Threads: Start, Stop, Serialize, RemoveDevice and the entry list's owner run on
// the UI thread; WriteRecord runs on the timer thread. m_mutex guards the entry
// list and the work areas against RemoveDevice during a tick. A port that fails
// is opened again by the timer thread; while it is down no tick counts as
// produced, the "Status" light shows the fault and the output's warning
// window names it (CSerialOutputWatch).
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CArchive;
class CDeviceArray;
class CDevice;
class CPeriodicTimer;
class IRecorderChannel;
class CSerialOutputWatch;
struct ComPort;

// Stands for a value the device did not deliver.
constexpr double STATUS_MISSING_VALUE = -99999999.0;
// Channel numbers that one entry contributes per tick.
constexpr int STATUS_MAX_CHANNELS = 100;
// Channel numbers an entry stores.
constexpr int STATUS_STORED_CHANNELS = 200;
constexpr int STATUS_RECORD_SIZE = 1024;

// One channel list of one device.
class CStatusData
{
public:
    CStatusData(CDevice* device, const std::string& channelText, const std::string& format);
    CStatusData(const CStatusData&) = default;
    virtual ~CStatusData() = default;

    // The channel numbers (at most capacity of them; count says how many were
    // copied) and the format; 0 when there is no format or it exceeds formatCapacity.
    int GetChannels(int& count, int* channels, int capacity, std::string& format, size_t formatCapacity) const;
    // Each channel number followed by a blank; 0 when the text would reach textCapacity.
    int GetChannelText(int& count, std::string& text, size_t textCapacity, std::string& format,
                       size_t formatCapacity) const;

    CDevice* m_device = nullptr;
    std::vector<int> m_channels;
    std::string m_format;
    std::string m_alias;
};

// The operator's format with count doubles. Only literal text, "%%" and f/e/g/E/G
// conversions (optional l) with flags, width and precision are taken; anything
// else, or more conversions than values, prints nothing. Returns the length.
int FormatValues(std::string& out, const std::string& format, const double* values, int count);
// True when the format keeps to the grammar above; conversions gets their number.
bool CheckFormatGrammar(const std::string& format, int* conversions = nullptr);
// Bytes packed (little-endian, letters D F I S C), 0 on failure.
int PackBinaryValues(const double* values, int count, const std::string& letters, unsigned char* out, int capacity);
// Four hexadecimal numbers; 0 (bytes untouched) when fewer parse.
int ParseBinaryHeader(unsigned char bytes[4], const std::string& text);
int CheckAsciiFormat(const std::string& channelText, const std::string& format);
int CheckBinaryFormat(const std::string& channelText, const std::string& letters);

class CStatusOutput
{
public:
    CStatusOutput();
    virtual ~CStatusOutput(); // stops a running output
    CStatusOutput(const CStatusOutput&) = delete;
    CStatusOutput& operator=(const CStatusOutput&) = delete;

    void SetOwner(CDeviceArray* owner) { m_owner = owner; }
    CDeviceArray* GetOwner() const { return m_owner; }
    // 1 running, 0 not started.
    virtual int Start();
    // 1 when a running output was stopped; waits for a running tick.
    virtual int Stop();
    bool IsRunning() const;
    // Version 1.
    void Serialize(CArchive& ar);
    // Frees the entries bound to the device; 1 when there was one.
    int RemoveDevice(CDevice* device);
    // One tick (timer thread).
    void WriteRecord();
    // Whether the port failed and is not open again yet (any thread).
    bool IsPortDown() const;
    // The port's state as the operator is told it; null while stopped (UI thread).
    const CSerialOutputWatch* GetPortWatch() const { return m_watch.get(); }
    // The "Status" channel of the survey's chart recorder: 1 when open (at once
    // when it already is), else 0. UI thread, while no tick runs.
    int CreateRecorderChannel();
    int ReleaseRecorderChannel();

    int m_enabled = 0;
    int m_portIndex = 2;
    int m_baudIndex = 8;
    int m_baudRate = 19200;
    int m_periodMs = 1000;
    int m_recordMode = 0;
    std::string m_header = "0x00 0x00 0x00 0x08";
    unsigned char m_headerBytes[4] = {0, 0, 0, 8};
    std::vector<std::unique_ptr<CStatusData>> m_entries; // replaced only while stopped

private:
    void BindEntries();
    // The tick under the lock; true when it wrote a line or a record.
    bool WriteRecordLocked();
    // Writes bytes to the port through the watch; false when they did not go.
    bool WriteBytes(const char* bytes, int count);
    // What one bound entry contributes to a tick.
    struct EntryTake
    {
        std::vector<double> values; // one per used channel
        std::string format;
        int channelCount = 0;
        int storeCount = 0;
        long alarmLevel = 0;
        bool hasKinds = false;
        int kinds[5] = {};
    };
    bool TakeEntryValues(CStatusData& entry, EntryTake& take);
    // Takes every bound entry in turn; stops when use answers false (then false).
    template <class Use>
    bool ForEachTake(Use use);

    mutable std::mutex m_mutex;
    CDeviceArray* m_owner = nullptr;
    std::unique_ptr<CPeriodicTimer> m_timer;
    ComPort* m_port = nullptr;
    std::unique_ptr<CSerialOutputWatch> m_watch; // with the port
    IRecorderChannel* m_recorderChannel = nullptr; // set and cleared while no tick runs
    double m_latest[STATUS_MAX_CHANNELS] = {};
};
