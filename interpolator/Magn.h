#pragma once
// Magnetometer store of the collection engine: decodes each sample by the sensor
// table, holds it until the GPS data reach its time, then positions it and hands
// one binary output record per sample to the record writer.
// Engine thread only, under the engine mutex; the sensor table calls run on the
// processing threads under the same mutex. Takes no lock itself.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class CAuxPositions;
class CFullGradient;

class Magn
{
public:
    // Channel codes of the sensor table.
    enum { CODE_NONE = 0, CODE_PLAIN = 1, CODE_BIPOLAR = 2, CODE_TRIGGER = 3, CODE_DEPTH = 4, CODE_DEPTH2 = 5 };
    static constexpr float NO_DEPTH = 99999.0f;

    // The log ring, name and log limit serve the raw log of the direct-port mode.
    Magn(int rows, int channels, int capacity, int logRingCapacity, int logRingTemp, const char* name,
         int logSizeLimit);
    virtual ~Magn();
    Magn(const Magn&) = delete;
    Magn& operator=(const Magn&) = delete;

    // Virtual operations in slot order.
    // record: time (ms since 1970) then count values. 1 decoded, 0 refused.
    virtual int DecodeSample(const double* record, int count);
    virtual int DecodeOutputRow(const char* row, int length);
    virtual int SamplePositions(int index, unsigned int time, double cable, double* gpsX, double* gpsY,
                                double* layX, double* layY, int* quality, float* height, double* direction);
    virtual void OnSampleStored() {}
    virtual unsigned int LatestGpsTime() { return 0; }
    virtual int ConfigureMagnetometer() { return 1; }
    virtual void OnOutOfLimits();
    virtual void OnBackInLimits();
    virtual int TargetPosition(int target, int slot, double& x, double& y);
    virtual int TargetCount() { return 0; }
    virtual int PointBehindSample(int index, double* layX, double* layY);
    virtual void WriteOutputRecord(int /*length*/, const unsigned char* /*record*/, int /*index*/,
                                   unsigned int /*time*/) {}
    virtual CFullGradient* GradientPair() { return nullptr; }
    virtual double Heading() { return 99999.0; }
    virtual void Reset() {}
    virtual int TimeGapResetSwitch() { return 0; }
    virtual int TimeGapLimit() { return 60000; }
    virtual int RowFlag(int /*row*/) { return 0; }
    // Whether the GPS data hold a fix at or before the time (ms since the base):
    // a sample then has its place on the track once the track is long enough.
    virtual bool TrackBegunBy(unsigned int /*time*/) { return false; }
    // The cable length in force when the sample of that time (ms since the base)
    // was recorded; the engine keeps its cable counter's lengths by their times.
    virtual double CableAt(unsigned int /*time*/) { return m_cable; }

    // kind 4: a sample record {time, count values} from the engine's ring.
    // 1 taken (or deliberately dropped), 0 not decoded.
    int AddSample(const double* record, int count, int kind);
    void SetChannelCode(int row, int channel, int code);
    int CommitChannels();
    // Writes the waiting samples the latest fix now reaches (after a new fix).
    void WriteWaitingSamples();
    // A replayed output row; positions converted to grid when geographic.
    int StoreOutputRow(const char* row, int length, int geographic);
    // Traces the error code's text; 1 when there was one.
    int ReportError();
    // Empties the store (input, output, last time, wrap).
    void ClearSamples();

    // --- direct-port mode: the engine classes read the magnetometer's port
    // themselves (the collection engine never switches it on).
    // A raw record decoded: time in ms from the start day's midnight, then per
    // row the field and its present channels (volts), in table order.
    struct RawSample
    {
        unsigned int time = 0;
        std::vector<double> values;
    };
    // kind 0 ASCII, 1 BCD, 2 BCD with 0x33 added to each byte. 1 decoded, 2 a
    // command echo (no '$'), 0 refused (cut record, bad digit, bad time).
    int ParseRecord(const char* text, int length, int kind, RawSample& out);
    // A raw text record from the port: decoded and stored as AddSample(kind 4)
    // stores; an echo ends the pending command. 1 taken, 0 refused.
    int AddRawSample(const char* text, int length, int kind);
    // Refused (0) while the previous command's echo is pending.
    virtual int SendCommand(const char* command);
    void EchoCommand(const char* command);
    // The raw log: the file named from the store's name, the local time and
    // the file number, with its header and tables. 1 open.
    int OpenRawLog(const std::string& folder);
    void CloseRawLog();
    // Appends one output record, length first; past the size limit the next
    // file is opened.
    void LogRawRecord(const unsigned char* record, int length);
    const std::string& RawLogPath() const { return m_logPath; }

    int m_echoPending = 0;
    int m_busy = 0;
    std::string m_lastCommand;
    int m_magReady = 0;
    int m_enabled = 1;
    char m_prefix = '$';
    int m_startDay = 0;          // day number the record days are counted from
    int m_timeCorrection = 0;
    int m_julianClock = 0;       // the magnetometer's own Julian clock is used
    int m_rawLogging = 0;
    int m_recordKind = 0;        // of the port's records: 0 ASCII, 1 BCD, 2 BCD + 0x33

    // Layback behind the antenna from cable, GPS-to-tow-point distance and depth.
    static double Layback(double cable, double shift, float depth);
    // The layback depth of sample k (a slot of the store), as decoded with it.
    float SampleDepth(int k) const { return m_depth[static_cast<size_t>(k)]; }

    int GetError() const { return m_error; }
    int GetRows() const { return m_rows; }
    int GetChannels() const { return m_channels; }
    int GetCapacity() const { return m_capacity; }
    int GetInputIndex() const { return m_in; }
    int GetOutputIndex() const { return m_out; }
    int IsWrappedStore() const { return m_wrapped; }
    int GetActiveChannels() const { return m_active; }
    int GetCode(int row, int channel) const { return m_codes[static_cast<size_t>(row * m_channels + channel)]; }
    long long GetDroppedSamples() const { return m_dropped; }
    unsigned int SampleTime(int k) const { return m_time[static_cast<size_t>(k)]; }
    double SampleField(int k, int row) const { return m_field[static_cast<size_t>(k) * m_rows + row]; }
    double GpsX(int k) const { return m_gpsX[static_cast<size_t>(k)]; }
    double GpsY(int k) const { return m_gpsY[static_cast<size_t>(k)]; }
    double LayX(int k) const { return m_layX[static_cast<size_t>(k)]; }
    double LayY(int k) const { return m_layY[static_cast<size_t>(k)]; }

    // The engine sets these.
    double m_cable = 5.0;
    double m_shift = 0.0;
    float m_laybackDepth = NO_DEPTH;
    float m_depthScale = 1.0f;
    double m_falseEasting = 0.0;
    double m_falseNorthing = 0.0;
    double m_scaleFactor = 0.9996;
    int m_samplingInterval = 10;
    int m_towedModel = 1;
    long m_julianDay = 0;
    std::unique_ptr<CAuxPositions> m_aux;

protected:
    // Degrees to the working grid (scale factor and false origin applied) and back.
    void ToGrid(double lon, double lat, double& x, double& y) const;
    void ToGeographic(double x, double y, double& lon, double& lat) const;

    int m_error = 0;
    int m_capacity;
    int m_wrapped = 0;
    int m_rows;
    int m_channels;
    int m_in = 0;
    int m_active = 0;
    int m_out = 0;
    long long m_lastTime = -1;   // -1: none
    int m_timeRow = 0;
    int m_ready = 0;
    int m_outOfLimits = 0;
    long long m_dropped = 0;

private:
    // Positions sample k and passes its record to the writer.
    void WriteSample(int k);
    // Writes the waiting samples from the oldest on while the fix time reaches
    // them; true when sample last was among them.
    bool WriteCoveredSamples(unsigned int latest, int last);
    double* FieldRow(int k) { return &m_field[static_cast<size_t>(k) * m_rows]; }

    std::vector<int> m_codes;
    std::vector<float> m_lower, m_upper;
    std::vector<double> m_field;      // sample-major, m_rows per sample
    std::vector<float> m_channel;     // sample-major, m_active per sample
    std::vector<unsigned int> m_time;
    std::vector<double> m_gpsX, m_gpsY, m_layX, m_layY;
    std::vector<int> m_quality;
    std::vector<float> m_height;
    std::vector<float> m_depth;       // layback depth per sample
    std::vector<unsigned char> m_record;
    float m_triggerThreshold = 2.0f;

    std::string m_name;
    long long m_logSizeLimit = 0;
    std::FILE* m_logFile = nullptr;
    std::string m_logPath, m_logFolder;
    long long m_logBytes = 0;
    int m_logFileCount = 0;
};
