#pragma once
// A device's processing thread: reads each new record through its own client,
// lets the device parse it and hands the sample to everything that works on
// live data, in a fixed order.
//
// Threads: Start and Stop run on the UI thread; the thread alone touches the
// ring and the client until Stop has joined it, so they need no lock. The
// stop flag is atomic and set before the client is woken.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class CDevice;
class CDeviceClient;
class CSampleRing;
struct SampleRecord;

// While positions are re-interpolated, the playback engine gives each sample
// the instant its current record was stamped (ms since 1970 UTC: its local
// text alone names two instants in an hour the zone repeats) and hears that
// the record was taken once the sample has been handed on, the interpolator's
// feed included: the next record, of this device or another, then comes after
// it. A record that makes no sample is taken once the device has read it.
// Installed by the playback; without it the sample keeps its time.
using ReinterpolationRecordTime = std::function<bool(double& recordMs)>;
using ReinterpolationAcknowledge = std::function<void()>;
void SetReinterpolationAcknowledge(ReinterpolationRecordTime recordTime, ReinterpolationAcknowledge taken);

class CPrinterClient
{
public:
    CPrinterClient() = default;
    ~CPrinterClient();
    CPrinterClient(const CPrinterClient&) = delete;
    CPrinterClient& operator=(const CPrinterClient&) = delete;

    // 1 when the thread runs; 0 for a null device or when the client, the ring
    // or the thread cannot be made.
    int Start(CDevice* device);
    // Stops and joins the thread, then frees the client and the ring.
    void Stop();
    bool IsRunning() const { return m_thread.joinable(); }
    CDevice* GetDevice() const { return m_device; }
    CDeviceClient* GetClient() const { return m_client; }

private:
    int Run();
    void HandOn(const SampleRecord& sample, int count);

    std::unique_ptr<CSampleRing> m_ring;
    CDevice* m_device = nullptr;
    CDeviceClient* m_client = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    bool m_seenReinterpolation = false;
};
