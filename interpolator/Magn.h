#pragma once
// Magnetometer store of the collection engine: decodes each sample by the sensor
// table, holds it until the GPS data reach its time, then positions it and hands
// one binary output record per sample to the record writer.
// Engine thread only, under the engine mutex; the sensor table calls run on the
// processing threads under the same mutex. Takes no lock itself.
#include <memory>
#include <vector>

class CAuxPositions;
class CFullGradient;

class Magn
{
public:
    // Channel codes of the sensor table.
    enum { CODE_NONE = 0, CODE_PLAIN = 1, CODE_TRIGGER = 3, CODE_DEPTH = 4, CODE_DEPTH2 = 5 };
    static constexpr float NO_DEPTH = 99999.0f;

    // The log ring, name and log limit belong to the raw log of the direct-port
    // mode, which this store does not have.
    Magn(int rows, int channels, int capacity, int logRingCapacity, int logRingTemp, const char* name,
         int logSizeLimit);
    virtual ~Magn();
    Magn(const Magn&) = delete;
    Magn& operator=(const Magn&) = delete;

    // Virtual operations in slot order (the raw text operations of the
    // direct-port mode are left out).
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

    // kind 4: a sample record {time, count values} from the engine's ring.
    // 1 taken (or deliberately dropped), 0 not decoded.
    int AddSample(const double* record, int count, int kind);
    void SetChannelCode(int row, int channel, int code);
    int CommitChannels();
    // A replayed output row; positions converted to grid when geographic.
    int StoreOutputRow(const char* row, int length, int geographic);
    // Traces the error code's text; 1 when there was one.
    int ReportError();
    // Empties the store (input, output, last time, wrap).
    void ClearSamples();

    // Layback behind the antenna from cable, GPS-to-tow-point distance and depth.
    static double Layback(double cable, double shift, float depth);
    double CurrentLayback() const { return Layback(m_cable, m_shift, m_laybackDepth); }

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
    double* FieldRow(int k) { return &m_field[static_cast<size_t>(k) * m_rows]; }

    std::vector<int> m_codes;
    std::vector<float> m_lower, m_upper;
    std::vector<double> m_field;      // sample-major, m_rows per sample
    std::vector<float> m_channel;     // sample-major, m_active per sample
    std::vector<unsigned int> m_time;
    std::vector<double> m_gpsX, m_gpsY, m_layX, m_layY;
    std::vector<int> m_quality;
    std::vector<float> m_height;
    std::vector<unsigned char> m_record;
    float m_triggerThreshold = 2.0f;
};
