#include "PrinterClient.h"

#include "devices/Alarm.h"
#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/DeviceClient.h"
#include "devices/DeviceInterface.h"
#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "output/ChartRecorder.h"
#include "output/chartprinter/Printrex.h"
#include "platform/Trace.h"

#include <mutex>
#include <new>
#include <system_error>

namespace {
// A stop wakes the thread at once: this only bounds a wait nothing ends.
constexpr DWORD kIdleWaitMs = 1000;
std::mutex g_acknowledgeLock;
ReinterpolationRecordTime g_recordTime;
ReinterpolationAcknowledge g_acknowledge;

// The hook is read once per sample: the time and the acknowledgement of one
// record go to the same playback.
bool RecordTime(double& recordMs, ReinterpolationAcknowledge& taken)
{
    ReinterpolationRecordTime hook;
    {
        std::lock_guard lock(g_acknowledgeLock);
        hook = g_recordTime;
        taken = g_acknowledge;
    }
    return hook && hook(recordMs);
}

void AcknowledgeRecord()
{
    ReinterpolationAcknowledge taken;
    {
        std::lock_guard lock(g_acknowledgeLock);
        taken = g_acknowledge;
    }
    if (taken)
        taken();
}
} // namespace

void SetReinterpolationAcknowledge(ReinterpolationRecordTime recordTime, ReinterpolationAcknowledge taken)
{
    std::lock_guard lock(g_acknowledgeLock);
    g_recordTime = std::move(recordTime);
    g_acknowledge = std::move(taken);
}

CPrinterClient::~CPrinterClient()
{
    Stop();
}

int CPrinterClient::Start(CDevice* device)
{
    if (!device)
        return 0;
    if (!m_client) {
        m_client = device->CreateDeviceClient(GetMaxRefreshRate(1));
        if (!m_client)
            return 0;
        // Reads answer at once; the thread waits for lines itself.
        m_client->SetReadWait(0);
    }
    m_device = device;
    if (!m_ring) {
        m_ring.reset(new (std::nothrow) CSampleRing);
        if (!m_ring || !m_ring->Allocate(1, device->GetChannelCount())) {
            m_ring.reset();
            delete m_client;
            m_client = nullptr;
            return 0;
        }
    }
    m_stop = false;
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        delete m_client;
        m_client = nullptr;
        m_ring.reset();
        return 0;
    }
    return 1;
}

void CPrinterClient::Stop()
{
    if (m_thread.joinable()) {
        m_stop = true;
        if (m_client)
            m_client->WakeUp();
        m_thread.join();
        Trace("Destruction of printer client\n");
    }
    delete m_client;
    m_client = nullptr;
    m_ring.reset();
}

int CPrinterClient::Run()
{
    while (true) {
        if (!m_ring || !m_client)
            return 0;
        const int channels = m_device->GetChannelCount();
        if (channels != m_ring->GetValuesPerSample()) {
            m_ring.reset(new (std::nothrow) CSampleRing);
            if (!m_ring || !m_ring->Allocate(1, channels))
                return 0;
        }
        const unsigned readBefore = m_client->GetRecordsRead();
        const int result = m_client->ProcessData(m_ring.get());
        bool handedOn = false;
        if (result > 0 && m_client->GetDevice()) {
            int index = 0;
            if (SampleRecord* sample = m_ring->GetLatest(index)) {
                HandOn(*sample, m_ring->GetValuesPerSample());
                handedOn = true;
            }
        }
        // A record that made no sample (a receiver's sentence without a fix,
        // a line the device does not use or cannot read) was taken all the
        // same: the playback feeds its next record once it hears so.
        if (!handedOn && m_client->GetRecordsRead() != readBefore && IsReinterpolating())
            AcknowledgeRecord();
        if (result < 0) {
            // A closed link answers at once: pace the retries instead of spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else if (result == 0 && !m_stop) {
            // Nothing left (the device heard so through OnNoData): sleep until
            // the next line or the stop, not in slices.
            m_client->WaitForData(kIdleWaitMs);
        }
        if (m_stop)
            return 1;
    }
}

void CPrinterClient::HandOn(const SampleRecord& sample, int n)
{
    CDevice* device = m_device;
    const double* values = sample.values;
    double t = sample.time;

    if (CLatestValues* latest = device->GetLatestValues())
        latest->Store(t, values, n);
    device->OnNewSample(const_cast<SampleRecord*>(&sample));
    if (CPrintrexTraceSet* traces = device->GetPrinterTraceSet())
        traces->AddSample(t, n, values);
    // The quality checks run only for a device with a recording channel.
    const bool recorded = device->AddRecorderSample(t, n, values);
    if (CAlarm* alarm = device->GetAlarmWindow())
        alarm->SetLastDataTime(t);

    ReinterpolationAcknowledge taken;
    if (IsReinterpolating()) {
        double recordMs = t;
        if (RecordTime(recordMs, taken))
            t = recordMs;
        else
            taken = nullptr;
        m_seenReinterpolation = true;
    } else if (!m_seenReinterpolation && recorded) {
        device->CheckQuality(t, n, values);
    }

    CDeviceArray* survey = device->GetDeviceArray();
    if (survey)
        survey->m_currentValues.SetValues(*device->GetChannelNameSet(), values, n);
    if (survey && device->IsGpsDevice())
        survey->SetGpsTimeOffset(values, t);
    if (auto* print = dynamic_cast<CDeviceInterface*>(device->GetPrintInterface()))
        print->AddSample(values, n, t);
    if (survey) {
        std::lock_guard lock(survey->m_interpolator.GetLock());
        survey->m_interpolator.CollectSample(device, m_client, t, n, values);
    }
    // Only now may the playback feed its next record: the interpolator's
    // engine takes the samples of all devices in the order of their records.
    if (taken)
        taken();
}
