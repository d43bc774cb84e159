#pragma once
// The base of every instrument of a survey and of the position interpolator.
#include "instruments/configurable/RegExpSet.h"
#include "display/DisplayArray.h"
#include "output/chartprinter/Printer.h"
#include "platform/Object.h"
#include "platform/Sync.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CAlarm;
class CAnalog;
class CArchive;
class CConnection;
class CDataFileWriter;
class CDeviceArray;
class CDeviceClient;
class CDeviceInterfaceBase;
class CPrinterClient;
class CPrintrexTraceSet;
class CSampleRing;
class IRecorderChannel;
struct SampleRecord;
class CLatestValues;

// Set while the catalogue and the survey wizards make devices: such devices
// get no alarm window in their constructor.
extern std::atomic<int> g_bCreatingDevice;

struct QualityCondition
{
    static constexpr std::size_t MAX_TEXT = 199;
    unsigned char state = 0; // 0 none, 1 begun, 2 begun and printed, 3 ended
    std::string text;
};

struct ChannelCalibration
{
    double scale = 1.0;
    double bias = 0.0;
    int depth = 0;        // depth/altitude channel
    int interpolator = 0; // sent to the position interpolator
};

class CDevice : public CObject
{
    DECLARE_SERIAL(CDevice)

public:
    CDevice();
    CDevice(const CDevice&) = delete;
    CDevice& operator=(const CDevice&) = delete;

    // The order of these operations is part of the device contract
    // (GetRuntimeClass comes first, from DECLARE_SERIAL).
    ~CDevice() override;
    // The device record of the survey file (object version 4).
    void Serialize(CArchive& ar) override;
    virtual void CheckQuality(double time, int count, const double* values);
    virtual int CreateRecorderChannel();
    virtual int ReleaseRecorderChannel();
    virtual int CreatePrinterTraces();
    virtual int DeletePrinterTraces();
    virtual int Remove();
    virtual int Destroy();
    virtual int OpenDisplays();
    virtual int CloseDataFile();
    virtual int RemovePrinterClient();
    virtual int RemoveDisplays();
    virtual int RemoveClients();
    virtual int StartLogging();
    virtual int StopLogging();
    virtual int ShowDisplay();
    virtual int AddDisplay(CDisplay* display);
    virtual CDeviceClient* CreateDeviceClient(int minIntervalMs);
    virtual CDisplay* GetDisplay();
    virtual int SaveDisplayPlacements();
    virtual int CreateDataFile(const std::string& surveyBase, int creationMode);
    virtual int CreatePrinterClient();
    virtual int Start();
    virtual int Configure();
    // The port settings dialog: 1 when accepted, 0 when cancelled; a device
    // without a port has none and answers 1.
    virtual int PortSettingDialog() { return 1; }
    virtual int GetDescription(std::string& text);
    virtual int GetShortDescription(std::string& text);
    virtual int OnNoData();
    virtual int ParseCounts(const void* data, double time, CSampleRing* ring);
    virtual int ParseAnalogBlock(const void* block, CSampleRing* ring);
    virtual int ParseString(const char* line, double time, CSampleRing* ring, int length);
    // A line of the device's recorded file read for the printing of a played
    // survey: ParseString's samples without what a device keeps of the lines
    // it receives (a GPS's fix). As ParseString unless a device keeps such.
    virtual int DecodeString(const char* line, double time, CSampleRing* ring, int length);
    virtual int GetIndex() const;
    virtual int SetIndex(int i);
    virtual int GetChannelCount() const;
    virtual int SetChannelCount(int n);
    virtual std::string GetAlias() const;
    virtual std::string GetName() const;
    virtual void SetAlias(const std::string& text);
    virtual void SetName(const std::string& text);
    virtual int IsAliasUsed(const std::string& text);
    virtual double GetMaxDataRate() const;
    virtual CDeviceArray* GetDeviceArray() const;
    virtual int GetReplayChannel();
    virtual int SetupPrinterTraces();
    virtual int OnNewSample(SampleRecord* sample);
    virtual int CheckRawRecord(const char* record, int length);
    virtual void ForwardRawData(const char* data, int length);
    virtual int GetChannelName(int index, std::string& text);
    virtual int InstallRawDataCallback();
    virtual int IsTextDevice();
    virtual void ClearDataError();
    // Whether bytes came since the last call although they may have made no
    // sample (watchdog thread): a device that reads its link's raw bytes can
    // tell a stream that makes no record from one that stopped, and notes them
    // (reader thread). Devices that cannot tell never note any. Not virtual:
    // the watchdog starts while the device is still being made.
    bool TakeBytesArrived() { return m_bytesArrived.exchange(false); }
    void NoteBytesArrived() { m_bytesArrived.store(true); }
    virtual int LoadRegExpFile(std::string& path);
    virtual int SelectSentence(const std::string& name);
    virtual void WriteChannelDescription();
    virtual int IsAuxOptionSet();
    virtual int GetTerminator();
    virtual void GetPortSettings(int& port, int& baud, std::string& host, std::string& service);
    virtual void SetPortSettings(int port, int baud, int connectionMode, const std::string& host,
                                 const std::string& service);

    // --- non-virtual operations
    int GetClientCount() const { return static_cast<int>(m_clients.size()); }
    CDeviceClient* GetClient(int index) const;
    void RemoveClientAt(int index);
    void CreateAlarmWindow();
    void ShowAlarm();
    void PrintErrorConditions();
    void SetDisplayRate(double value);
    void SetDataFileName(const std::string& surveyBase);
    std::string FormatNameAlias() const;
    void CreatePrintInterface(int playback);
    // Every map display of the survey's GPS device drops its on-track plot
    // terms that refer to this device.
    void RemoveFromMapPlots();

    // Guards the client array and every read through a client. Lives as long
    // as the device, so a late reader never meets a closed lock.
    CTimedMutex& GetMutex() { return m_mutex; }
    void SetOwner(CDeviceArray* owner) { m_owner = owner; }
    CConnection* GetLink() const { return m_link; }
    CLatestValues* GetLatestValues() const { return m_latestValues; }
    CDeviceInterfaceBase* GetPrintInterface() const { return m_printInterface; }
    CAlarm* GetAlarmWindow() const { return m_alarmWindow; }
    CDataFileWriter* GetDataFileWriter() const { return m_dataFileWriter; }
    CPrinterClient* GetPrinterClient() const { return m_processor; }
    // Any thread: the processing thread runs. Once set, the device's link
    // stays as it is until the device stops.
    bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
    CPrintrexTraceSet* GetPrinterTraceSet() const { return m_printerTraceSet; }
    // The channel itself may go at any time (UI thread): other threads reach it
    // only through the calls below, which hold m_recorderLock, so a release
    // waits for a call in progress. Each is a no-op without a channel.
    IRecorderChannel* GetRecorderChannel() const { return m_recorderChannel; }
    void SetRecorderState(int state);
    // True when a channel took the sample.
    bool AddRecorderSample(double time, int count, const double* values);
    void SetRecorderBadData(int bad);
    // The data-flow watchdog's finding (its timer thread).
    void SetRecorderFlowStopped(int stopped);
    // 1 when the text reached the channel's status line.
    int ShowRecorderStatus(const std::string& text);
    CDisplayArray& GetDisplays() { return m_displays; }
    CPrinter& GetPrinterLayout() { return m_printerLayout; }
    CRegExpSet& GetSentenceSet() { return m_sentenceSet; }
    // Any thread: Start rebuilds the names while the processing thread reads
    // them, so readers hold on to the set they took.
    std::shared_ptr<const std::vector<std::string>> GetChannelNameSet() const;
    std::vector<std::string> GetChannelNames() const { return *GetChannelNameSet(); }
    const std::string& GetDataFileName() const { return m_dataFileName; }
    int GetSelectedSentence() const { return m_selectedSentence; }
    int GetMaxHardwareChannels() const { return m_maxHardwareChannels; }
    // Size of the device's sample rings; a chart display's ring holds twice as many.
    int GetMaxSamples() const { return m_maxSamples; }
    // The alarm watchdog's tick and the processing thread both change the
    // conditions: read and write them under GetQualityLock.
    QualityCondition* GetQualityConditions() { return m_qualityConditions; }
    std::recursive_mutex& GetQualityLock() { return m_qualityLock; }
    // Not while the device runs: SetChannelCalibrations swaps the set under
    // the lock the parser calibrates under.
    std::vector<ChannelCalibration>& GetChannelCalibrations() { return m_channelCalibrations; }
    void SetChannelCalibrations(std::vector<ChannelCalibration> calibrations);

    // Whether the device offers display and printer slots.
    int HasDisplay() const { return m_hasDisplay; }
    int HasPrinterLayout() const { return m_hasPrinterLayout; }
    void SetOutputFlags(int hasDisplay, int hasPrinterLayout)
    {
        m_hasDisplay = hasDisplay;
        m_hasPrinterLayout = hasPrinterLayout;
    }

    bool IsGpsDevice() const;
    bool IsEventMarkDevice() const;

protected:
    friend class CDeviceClient;

    // Step 4 of Remove: lets go of the link.
    void ReleaseLink();

    int m_version = 0;
    std::shared_ptr<const std::vector<std::string>> m_channelNames;
    mutable std::mutex m_channelNamesLock;
    int m_index = -1;
    // Read by the processing thread before every record: Get/SetChannelCount
    // access it atomically.
    int m_channelCount = 1;
    CDisplayArray m_displays;
    std::vector<CDeviceClient*> m_clients;
    std::string m_name = "Undefined Device";
    std::string m_alias;
    int m_portShareNoAsk = 0;
    CTimedMutex m_mutex;
    CDeviceArray* m_owner = nullptr;
    CConnection* m_link = nullptr;
    CAnalog* m_analogBoard = nullptr;
    CDataFileWriter* m_dataFileWriter = nullptr;
    CPrinterClient* m_processor = nullptr;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_bytesArrived{false};
    CPrinter m_printerLayout;
    CAlarm* m_alarmWindow = nullptr;
    CPrintrexTraceSet* m_printerTraceSet = nullptr;
    QualityCondition m_qualityConditions[3];
    std::recursive_mutex m_qualityLock;
    int m_configured = 0;
    int m_maxSamples;
    int m_maxHardwareChannels = 1;
    double m_fastestSamplingRate = 1.0;
    double m_samplingInterval = 1.0;
    int m_hasDisplay = 1;
    int m_hasPrinterLayout = 1;
    int m_isNew = 1;
    CLatestValues* m_latestValues = nullptr;
    IRecorderChannel* m_recorderChannel = nullptr; // written under m_recorderLock
    mutable std::mutex m_recorderLock;
    std::string m_dataFileName;
    CRegExpSet m_sentenceSet;
    int m_selectedSentence = -1;
    std::vector<ChannelCalibration> m_channelCalibrations;
    mutable std::mutex m_calibrationLock;
    CDeviceInterfaceBase* m_printInterface = nullptr;
};

// True when the object's class, or one of its bases, carries this name: for
// device classes that other parts name without this file knowing them.
bool IsOfClassNamed(const CObject& object, const char* className);

// Instances of one device class (the class itself, not its subclasses) that
// exist: classes whose catalogue entry allows one at a time raise their count
// in the constructor and lower it in the destructor. Any thread.
void ChangeDeviceInstanceCount(const std::string& className, int delta);
int GetDeviceInstanceCount(const std::string& className);

// Creation by class name through the class registry (survey loading, the
// catalogue). Null for an unknown name and for a class that is not a device.
CDevice* CreateDeviceByClassName(const std::string& className);
