#pragma once
// The data interfaces through which the page printing library reads timed
// samples by channel name and time window. The printing library is a separate
// shared library that calls these operations by their place in the table of
// virtual operations: never reorder, insert or remove one.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CDeviceInterfaceBase
{
public:
    virtual void ClearChannels() = 0;
    virtual void ReallocChannelBuffers() = 0;
    virtual int GetValueSize() = 0;
    virtual short GetValueType() = 0;
    virtual void SetNameAndChannels(const std::string& name, const std::string& channels) = 0;
    virtual void GetNameAndChannels(std::string& name, std::string& channels) = 0;
    virtual int GetChannelCount() = 0;
    virtual int GetStartStopSamples(double start, double stop) = 0;
    virtual int GetRecord(void* values, double* time, int index) = 0;
    virtual int GetState() = 0;
    virtual int CheckSource() = 0;
    virtual int Create(int n, const std::string* texts, std::string& message) = 0;
    virtual int GetNames(int n, std::string* texts, std::string& message) = 0;
    virtual int GetStartTime(std::string& time, std::string& date) = 0;
    virtual int GetStopTime(std::string& time, std::string& date) = 0;
    virtual int SetInterval(double start, double stop) = 0;
    virtual int AddChannel(const std::string& channel) = 0;
    virtual int RemoveChannel(const std::string& channel) = 0;
    virtual int Commit() = 0;
    virtual void SetLine(double start, double stop) = 0;
    virtual int GetChannelData(const std::string& channel, int* n, double** times, void** values, int* kind,
                               int* size) = 0;
    virtual double GetFirstTime() = 0;
    virtual double GetLastTime() = 0;
    virtual int GetName(std::string& name) = 0;
    virtual int GetChannelName(int index, std::string& name) = 0;
    virtual ~CDeviceInterfaceBase() = default;
};

// The named-channel store that every source shares: filled for a selected
// window. Times crossing this interface are seconds since 1970 in the local
// calendar. Not locked: one caller drives the selection cycle at a time.
class CDeviceInterface : public CDeviceInterfaceBase
{
public:
    CDeviceInterface();

    void ClearChannels() override;
    void ReallocChannelBuffers() override;
    int GetValueSize() override { return 8; }
    short GetValueType() override { return 0; }
    void SetNameAndChannels(const std::string& name, const std::string& channels) override;
    void GetNameAndChannels(std::string& name, std::string& channels) override;
    int GetChannelCount() override { return static_cast<int>(m_channelNames.size()); }
    int GetStartStopSamples(double /*start*/, double /*stop*/) override { return -1; }
    int GetRecord(void* /*values*/, double* /*time*/, int /*index*/) override { return -1; }
    int GetState() override { return 0; }
    int CheckSource() override { return -1; }
    int Create(int /*n*/, const std::string* /*texts*/, std::string& /*message*/) override { return -1; }
    int GetNames(int /*n*/, std::string* /*texts*/, std::string& /*message*/) override { return -1; }
    int GetStartTime(std::string& /*time*/, std::string& /*date*/) override { return -1; }
    int GetStopTime(std::string& /*time*/, std::string& /*date*/) override { return -1; }
    int SetInterval(double start, double stop) override;
    int AddChannel(const std::string& channel) override;
    int RemoveChannel(const std::string& channel) override;
    int Commit() override;
    void SetLine(double /*start*/, double /*stop*/) override {}
    int GetChannelData(const std::string& channel, int* n, double** times, void** values, int* kind,
                       int* size) override;
    double GetFirstTime() override { return m_firstTime; }
    double GetLastTime() override { return m_lastTime; }
    int GetName(std::string& name) override;
    int GetChannelName(int index, std::string& name) override;
    ~CDeviceInterface() override;

    // Stores nothing here; the live ring keeps the device's samples.
    virtual int AddSample(const double* values, int count, double timeMs);

    int GetCount() const { return m_count; }
    double GetWindowStart() const { return m_windowStart; }
    double GetWindowStop() const { return m_windowStop; }
    bool IsCollected(const std::string& channel) const { return m_collected.count(channel) != 0; }

protected:
    // A channel's values with the number of values it has room for.
    struct Buffer
    {
        std::unique_ptr<unsigned char[]> data;
        int room = 0;
    };
    Buffer NewBuffer(int values);
    bool NewTimes(int values);
    bool IsChannelName(const std::string& channel) const;
    // Selects the held records (0 .. held-1, oldest first) whose time lies in
    // [start, stop]: their count, or -1 when none does (the window is then kept).
    template <class TimeAt>
    int SelectWindow(double start, double stop, int held, TimeAt timeAt)
    {
        int first = -1, last = -1;
        for (int i = 0; i < held; ++i) {
            const double t = timeAt(i);
            if (t >= start && t <= stop) {
                if (first < 0)
                    first = i;
                last = i;
            }
        }
        if (first < 0)
            return -1;
        return StoreWindow(start, stop, first, last);
    }
    // Keeps a selected window of the source's records first .. last; its count.
    int StoreWindow(double start, double stop, int first, int last)
    {
        m_windowStart = start;
        m_windowStop = stop;
        m_firstIndex = first;
        m_lastIndex = last;
        m_count = last - first + 1;
        return m_count;
    }

    std::string m_name;
    std::vector<std::string> m_channelNames;
    double m_windowStart = 0.0;
    double m_windowStop = 0.0;
    double m_firstTime = 0.0;
    double m_lastTime = 0.0;
    int m_count = 100;
    int m_firstIndex = 0;
    int m_lastIndex = 0;
    std::unique_ptr<double[]> m_times;
    int m_timesRoom = 0;
    std::map<std::string, Buffer> m_collected;
    std::set<std::string> m_requested;
};
