/*
 * Carries a survey device through its life: reading and writing its record, starting it, feeding
 * its consumers and taking it down. Start builds the channel names, latest values, print
 * interface, recorder channel and printer traces, while the data file, the processor and the
 * displays are made by their own calls. Remove lets the consumers go first, then the link, then
 * the place in the owner's array, and the destructor takes what is left. The recorder channel,
 * channel names, calibrations and quality conditions each sit behind a lock of their own. Several
 * methods are plain defaults that return 0, for device classes to replace.
 */
#include "Device.h"
#include "WizardRunning.h"

#include "devices/links/Connection.h"

#include "devices/Alarm.h"
#include "devices/recording/DataFileWriter.h"
#include "devices/DeviceArray.h"
#include "devices/DeviceClient.h"
#include "devices/DeviceInterface.h"
#include "devices/DeviceRecord.h"
#include "devices/recording/FileAsDevice.h"
#include "devices/PrintLibraryExports.h"
#include "devices/PrinterClient.h"
#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "display/SlotWnd.h"
#include "instruments/analog/Analog.h"
#include "map/MapWnd.h"
#include "output/ChartRecorder.h"
#include "output/chartprinter/Printrex.h"
#include "output/Transmitter.h"
#include "output/VarnokPrintInterface.h"
#include "platform/Archive.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <strings.h>

// While either of these is non-zero, a newly constructed CDevice gets no alarm window and so no
// watchdog.
std::atomic<int> g_bCreatingDevice{0};
std::atomic<int> wizardRunning{0};

namespace {

// "%lf" without depending on the process locale.
std::string FixedText(double v)
{
    // Fixed notation of the largest double needs 309 digits, a sign, a point and 6 decimals, 317
    // characters in all, so 400 cannot overflow. 0.5 gives "0.500000".
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    return std::string(buf, r.ptr);
}

} // namespace

namespace {
std::mutex g_instanceCountLock;
std::map<std::string, int> g_instanceCounts;
} // namespace

void ChangeDeviceInstanceCount(const std::string& className, int delta)
{
    std::lock_guard lock(g_instanceCountLock);
    // A class not counted before starts at 0, because operator[] inserts a zero for a new key.
    g_instanceCounts[className] += delta;
}

int GetDeviceInstanceCount(const std::string& className)
{
    std::lock_guard lock(g_instanceCountLock);
    // Looked up with find, so asking about an unknown class adds no entry.
    auto it = g_instanceCounts.find(className);
    return it == g_instanceCounts.end() ? 0 : it->second;
}

bool IsOfClassNamed(const CObject& object, const char* className)
{
    // Walks from the object's own class up through its bases, so a derived class also matches the
    // name of a base. Comparing names spares this code from including the header of the class
    // asked about.
    for (const CRuntimeClass* c = object.GetRuntimeClass(); c; c = c->m_pBaseClass)
        if (std::strcmp(c->m_lpszClassName, className) == 0)
            return true;
    return false;
}

IMPLEMENT_SERIAL(CDevice, CObject, 1)

CDevice* CreateDeviceByClassName(const std::string& className)
{
    const CRuntimeClass* cls = CRuntimeClass::FromName(className);
    // The ancestry is checked before the cast: a class that is registered but no device must not
    // be handed out as a CDevice.
    if (!cls || !cls->IsDerivedFrom(RUNTIME_CLASS(CDevice)))
        return nullptr;
    return static_cast<CDevice*>(cls->CreateObject());
}

// --- construction and teardown

CDevice::CDevice() : m_maxSamples(GetDeviceMaxSample())
{
    if (!g_bCreatingDevice.load() && !wizardRunning.load())
        CreateAlarmWindow();
}

CDevice::~CDevice()
{
    // A non-negative index means the device may still be listed in its owner. Remove sets the
    // index to -1, so a device already removed skips this.
    if (m_index >= 0)
        CDevice::Remove();
    if (m_alarmWindow) {
        // Unbound first, so that the alarm no longer hands out or calls this device while it is
        // being deleted.
        m_alarmWindow->Unbind();
        delete m_alarmWindow;
        m_alarmWindow = nullptr;
    }
    if (m_latestValues) {
        m_latestValues->Free();
        delete m_latestValues;
        m_latestValues = nullptr;
    }
    if (m_printInterface) {
        // The library's array was given this pointer by CreatePrintInterface. It is taken out by
        // alias before the delete, or the array would keep an entry for a freed object.
        CDeviceArray* survey = m_owner;
        if (IsPrintLibraryLoaded() && survey && survey->m_interfaceArray) {
            if (auto fn = PRINT_EXPORT(RemoveDeviceInterface))
                fn(survey->m_interfaceArray, m_alias.c_str());
        }
        delete m_printInterface;
        m_printInterface = nullptr;
    }
    // What Remove did not take (a device never in a survey) goes here.
    CDevice::RemovePrinterClient();
    CDevice::CloseDataFile();
    CDevice::RemoveClients();
    CDevice::DeletePrinterTraces();
    {
        std::lock_guard lock(m_recorderLock);
        if (m_recorderChannel) {
            m_recorderChannel->Release();
            m_recorderChannel = nullptr;
        }
    }
    // Remove keeps a board that still has channels; with the device itself going, the board goes
    // in either case.
    delete m_analogBoard;
    m_analogBoard = nullptr;
}

void SerializeDeviceRecord(CArchive& ar, DeviceRecordFields& f, CDisplayArray& displays, CPrinter& printer,
                           int maxChannels)
{
    // Storing writes the newest layout whatever version the record was loaded with. The order must
    // match the reading half below field by field, since the archive holds no field names.
    if (ar.IsStoring()) {
        ar << DeviceRecordFields::VERSION << f.index << f.name << f.alias << f.channelCount << f.samplingInterval
           << f.portShareNoAsk;
        displays.Serialize(ar);
        printer.Serialize(ar);
        ar << f.selectedSentence;
        return;
    }
    f.version = LoadRecordVersion(ar, 1, DeviceRecordFields::VERSION);
    ar >> f.index >> f.name >> f.alias >> f.channelCount >> f.samplingInterval;
    // Start builds a name per channel: a corrupt count must not get that far.
    if (f.channelCount < 0 || f.channelCount > maxChannels)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    // Fields that came with later versions are read only when the record has them. A version 2
    // record yields neither portShareNoAsk nor selectedSentence, and both keep the values the
    // caller put into f.
    if (f.version >= 3)
        ar >> f.portShareNoAsk;
    displays.Serialize(ar);
    printer.Serialize(ar);
    if (f.version >= 4)
        ar >> f.selectedSentence;
}

void CDevice::Serialize(CArchive& ar)
{
    // Works on a copy of the fields: if loading throws, for instance on a bad channel count, the
    // members assigned further down keep their old values. The displays and the printer layout are
    // read in place and have no such copy.
    DeviceRecordFields f{m_version, m_index, m_name, m_alias, m_channelCount, m_samplingInterval, m_portShareNoAsk,
                         m_selectedSentence};
    if (ar.IsStoring()) {
        // Storing the record also appends the channel description to the survey information.
        WriteChannelDescription();
        SerializeDeviceRecord(ar, f, m_displays, m_printerLayout);
        return;
    }

    // The limit is the larger of the general maximum and this device's own, so a device with more
    // hardware channels than MAX_CHANNELS can still load its record.
    SerializeDeviceRecord(ar, f, m_displays, m_printerLayout,
                          std::max(DeviceRecordFields::MAX_CHANNELS, m_maxHardwareChannels));
    m_version = f.version;
    m_index = f.index;
    m_name = std::move(f.name);
    m_alias = std::move(f.alias);
    m_channelCount = f.channelCount;
    m_samplingInterval = f.samplingInterval;
    m_portShareNoAsk = f.portShareNoAsk;
    // The stored sentence is a position in the sentence file, so the file is loaded before the
    // number is checked. That must follow the assignment of m_name, from which the file name is
    // built. A position the present file does not have becomes -1, no selection.
    if (m_version >= 4) {
        m_selectedSentence = f.selectedSentence;
        std::string path;
        LoadRegExpFile(path);
        if (m_selectedSentence < 0 || m_selectedSentence >= m_sentenceSet.GetUserCount())
            m_selectedSentence = -1;
    }
    m_configured = 1;
    m_isNew = 0;

    // The T70 took over the alias "MAG" of its predecessor in hardware sets
    // carried into a new survey.
    if (m_version >= 3 && !IsPlaybackMode() && IsOfClassNamed(*this, "CT70Mag") && GetNewSurveyChoice() <= 1 &&
        strcasecmp(m_alias.c_str(), "MAG") == 0)
        m_alias = "TALVIN";
}

void CDevice::CheckQuality(double /*time*/, int /*count*/, const double* /*values*/) {}

// Returns 1 at once when the channel exists. Otherwise 1 needs both a new channel and a successful
// light bar refresh; on a failed refresh the result is 0 although the channel stays in place.
int CDevice::CreateRecorderChannel()
{
    if (m_recorderChannel)
        return 1;
    if (!m_owner || !m_owner->m_recorderObject)
        return 0;
    IRecorderChannel* channel = nullptr;
    // Five seconds of grace on top of the whole seconds of the sampling interval: an interval of 2
    // gives 7000 ms.
    const int timeoutMs = (static_cast<int>(m_samplingInterval) + 5) * 1000;
    const int hr = m_owner->m_recorderObject->CreateChannel(m_alias, m_channelCount, IsGpsDevice() ? 1 : 0, 0, 100.0,
                                                            timeoutMs, &channel);
    if (hr < 0 || !channel)
        return 0;
    {
        // Only the storing of the pointer is locked. The channel is complete by then, so a thread
        // that takes the lock finds either null or a usable channel.
        std::lock_guard lock(m_recorderLock);
        m_recorderChannel = channel;
    }
    return m_owner->m_lightBarInterface && m_owner->m_lightBarInterface->Refresh() >= 0 ? 1 : 0;
}

int CDevice::ReleaseRecorderChannel()
{
    {
        // Released and nulled under one lock, so AddRecorderSample and the setters cannot use a
        // channel that is going away. The refresh follows outside the lock.
        std::lock_guard lock(m_recorderLock);
        if (m_recorderChannel) {
            m_recorderChannel->Release();
            m_recorderChannel = nullptr;
        }
    }
    return m_owner && m_owner->m_lightBarInterface && m_owner->m_lightBarInterface->Refresh() >= 0 ? 1 : 0;
}

void CDevice::SetRecorderState(int state)
{
    std::lock_guard lock(m_recorderLock);
    if (m_recorderChannel)
        m_recorderChannel->SetState(state);
}

void CDevice::SetRecorderFlowStopped(int stopped)
{
    // The alarm's watchdog calls this from its timer thread, so the channel may be released at the
    // same moment by another; the lock keeps it alive for the call.
    std::lock_guard lock(m_recorderLock);
    if (m_recorderChannel)
        m_recorderChannel->SetFlowStopped(stopped);
}

bool CDevice::AddRecorderSample(double time, int count, const double* values)
{
    std::lock_guard lock(m_recorderLock);
    // False tells the caller that the sample went nowhere because there is no channel.
    if (!m_recorderChannel)
        return false;
    m_recorderChannel->AddSample(time, count, values);
    return true;
}

void CDevice::SetRecorderBadData(int bad)
{
    std::lock_guard lock(m_recorderLock);
    if (m_recorderChannel)
        m_recorderChannel->SetBadData(bad);
}

int CDevice::ShowRecorderStatus(const std::string& text)
{
    std::lock_guard lock(m_recorderLock);
    // GetStatus hands over a reference that must be given back with Release. The lock is held
    // throughout, so the channel outlives its status object.
    IRecorderStatus* status = nullptr;
    if (!m_recorderChannel || m_recorderChannel->GetStatus(&status) < 0 || !status)
        return 0;
    status->SetText(text);
    status->Update();
    status->Release();
    return 1;
}

int CDevice::CreatePrinterTraces()
{
    if (m_printerTraceSet)
        return 1;
    if (!m_owner)
        return 0;
    // The flag tells the chart printer whether the set belongs to a GPS device. A null result
    // leaves m_printerTraceSet null, and the next call tries again.
    m_printerTraceSet = m_owner->m_chartPrinter.CreateTraceSet(IsGpsDevice() ? 1 : 0);
    return m_printerTraceSet ? 1 : 0;
}

int CDevice::DeletePrinterTraces()
{
    if (m_printerTraceSet) {
        m_printerTraceSet->Release();
        m_printerTraceSet = nullptr;
    }
    return 1;
}

void CDevice::RemoveFromMapPlots()
{
    if (!m_owner)
        return;
    // Map windows of the GPS devices may plot values of other devices. Each of them must drop this
    // one, or it would go on referring to a deleted device.
    for (CDevice* d : m_owner->m_devices) {
        if (!d || d == this || !d->IsGpsDevice())
            continue;
        CDisplayArray& displays = d->GetDisplays();
        for (int i = 0; i < displays.GetTotalDisplay(); ++i)
            if (auto* map = dynamic_cast<CMapWnd*>(displays.GetDisplay(i)))
                map->RemoveDeviceFromPlots(this);
    }
}

// Returns 1 when the device left the array or had no index, and 0 when it has no owner or another
// device sits at its index. The consumers and the link are released in each of these cases.
int CDevice::Remove()
{
    if (!IsGpsDevice())
        RemoveFromMapPlots();

    if (m_alarmWindow) {
        // Closing is set before the watchdog is stopped: from then on ShowAlarm does nothing and
        // SetText only signals the closing event, so a tick still under way cannot bring the
        // window up again.
        m_alarmWindow->SetClosing();
        m_alarmWindow->StopWatchdog();
        // Stopping a running watchdog also hides the window. One that is still visible is given up
        // to a second for a last SetText to signal the event.
        if (m_alarmWindow->IsVisible())
            m_alarmWindow->WaitClosed(1000);
    }

    // Consumers first, so that nothing reads the device once the link goes.
    RemoveDisplays();
    RemovePrinterClient();
    CloseDataFile();
    RemoveClients();
    ReleaseRecorderChannel();
    DeletePrinterTraces();

    ReleaseLink();

    // A board that still has channels is left for the destructor.
    if (m_analogBoard && !m_analogBoard->HasChannels()) {
        delete m_analogBoard;
        m_analogBoard = nullptr;
    }

    if (!m_owner)
        return 0;
    m_owner->CompactDevices();
    if (m_index < 0)
        return 1;
    // Only this device's own entry leaves the array.
    if (m_owner->GetDevice(m_index) == this) {
        m_owner->RemoveAt(m_index);
        // The devices behind the gap move down by one, and their stored indexes must follow. With
        // four devices, removing index 1 gives the former 2 and 3 the indexes 1 and 2.
        for (int i = m_index; i < m_owner->GetDeviceCount(); ++i)
            if (CDevice* d = m_owner->GetDevice(i))
                d->SetIndex(i);
        m_index = -1;
        return 1;
    }
    m_index = -1;
    return 0;
}

void CDevice::ReleaseLink()
{
    if (!m_link)
        return;
    // Preset to 0, so a link that reports no count is treated as having no other user.
    int shares = 0;
    m_link->GetShareCount(&shares);
    // Other devices still use the link: this one only gives up its share, and the link stays open
    // for them.
    if (shares > 0) {
        m_link->RemoveShare();
    } else {
        // The last device lets go of the link even when readers are left over
        // (the serial terminal, a raw tap): kept, it would hold the port.
        const int readers = m_link->GetClientCount();
        if (readers > 0)
            Trace("releasing link of %s with %d reader(s) left\n", m_alias.c_str(), readers);
        // Release decides whether the object is to be deleted; only a result of 1 allows it. In
        // both cases this device forgets the pointer below.
        if (m_link->Release() == 1) {
            Trace("*** removing serial port ***\n");
            delete m_link;
        }
    }
    m_link = nullptr;
}

int CDevice::Destroy()
{
    // The device mutex lives as long as the device.
    return Remove();
}

int CDevice::OpenDisplays()
{
    if (!m_owner)
        return 0;
    int opened = 0;
    for (int i = 0; i < m_displays.GetTotalDisplay(); ++i)
        if (CDisplay* d = m_displays.GetDisplay(i); d && d->OpenView())
            ++opened;
    return opened;
}

int CDevice::CloseDataFile()
{
    delete m_dataFileWriter; // stops its thread first
    m_dataFileWriter = nullptr;
    return 1;
}

int CDevice::RemovePrinterClient()
{
    // Cleared before the processor stops, so that whoever reads the flag sees the device as not
    // running before the object goes. CreatePrinterClient sets it in the opposite order, after a
    // successful start.
    m_running.store(false, std::memory_order_release);
    if (m_processor) {
        m_processor->Stop();
        delete m_processor;
        m_processor = nullptr;
    }
    return 1;
}

int CDevice::RemoveDisplays()
{
    int result = 1;
    // The loop ends only because a deleted display takes itself out of the array. Going from the
    // back leaves the positions of the others unchanged.
    while (m_displays.GetTotalDisplay() > 0) {
        CDisplay* d = m_displays.GetDisplay(m_displays.GetTotalDisplay() - 1);
        // Must be read before the delete. A negative index makes the result 0, but the display is
        // deleted all the same.
        if (d->GetIndex() < 0)
            result = 0;
        delete d; // leaves the array
    }
    return result;
}

int CDevice::RemoveClients()
{
    while (!m_clients.empty()) {
        const std::size_t before = m_clients.size();
        // Deleted before m_mutex is taken, because the client's own detaching uses the same lock.
        // Afterwards the old pointer is only compared, not followed: if the list kept its length
        // and still ends in it, the entry is dropped by hand, or the loop would delete it twice.
        CDeviceClient* c = m_clients.back();
        delete c; // detaches itself
        std::lock_guard lock(m_mutex);
        if (m_clients.size() == before && !m_clients.empty() && m_clients.back() == c)
            m_clients.pop_back(); // a client whose index went astray
    }
    return 1;
}

int CDevice::StartLogging()
{
    if (!m_dataFileWriter)
        return 0;
    m_dataFileWriter->SetLogging(1);
    return 1;
}

int CDevice::StopLogging()
{
    if (!m_dataFileWriter)
        return 0;
    m_dataFileWriter->SetLogging(0);
    return 1;
}

// Returns 0 only for a device type without a display; 1 does not promise that a window is open,
// since a configuration without slots leaves none.
int CDevice::ShowDisplay()
{
    if (!m_hasDisplay)
        return 0;
    if (CDisplay* d = GetDisplay()) {
        // Configure may change the number of slots, so the count is read after it. With slots, an
        // open window is refreshed and a closed one opened; without slots the display is deleted.
        d->Configure();
        if (d->GetSlotCount() > 0) {
            if (d->HasFrameWindow())
                d->RefreshView();
            else
                d->AttachAndOpen(this);
        } else {
            delete d;
        }
        return 1;
    }
    auto* wnd = new CSlotWnd;
    // A new window is configured before it is added, so that one without slots can be dropped
    // without ever having been in the array.
    wnd->ConfigureFor(this);
    if (wnd->GetSlotCount() > 0)
        AddDisplay(wnd);
    else
        delete wnd;
    return 1;
}

int CDevice::AddDisplay(CDisplay* display)
{
    if (!display || !m_owner)
        return 0;
    // Added to the array before it opens, so the display already has its place there when
    // AttachAndOpen runs. The device also becomes the survey's selected one.
    m_displays.Add(display);
    m_owner->m_selectedIndex = m_index;
    display->AttachAndOpen(this);
    return 1;
}

CDeviceClient* CDevice::CreateDeviceClient(int /*minIntervalMs*/)
{
    return nullptr;
}

CDisplay* CDevice::GetDisplay()
{
    return m_displays.GetDisplay(0);
}

int CDevice::SaveDisplayPlacements()
{
    for (int i = 0; i < m_displays.GetTotalDisplay(); ++i)
        m_displays.GetDisplay(i)->StoreWindowPos();
    return 1;
}

int CDevice::CreateDataFile(const std::string& surveyBase, int creationMode)
{
    // An open file is kept and the arguments are ignored; only its size is shown again.
    if (m_dataFileWriter) {
        m_dataFileWriter->ShowFileSize();
        return 1;
    }
    m_dataFileWriter = new CDataFileWriter;
    SetDataFileName(surveyBase);
    if (!m_dataFileWriter->Open(this, m_dataFileName, creationMode)) {
        AfxMessageBox(Format("Could not create data file data file %s for device %s alias %s", m_dataFileName.c_str(),
                             m_name.c_str(), m_alias.c_str()),
                      MB_ICONWARNING);
        // Drops the writer that did not open. A later StartLogging then returns 0 instead of
        // switching on a writer without a file, and a later call here can try again.
        CloseDataFile();
        return 0;
    }
    return 1;
}

void CDevice::SetDataFileName(const std::string& surveyBase)
{
    // Base "line1", name "Mag" and alias "M1" give "line1.Mag.M1".
    m_dataFileName = surveyBase + "." + m_name + "." + m_alias;
}

int CDevice::CreatePrinterClient()
{
    if (m_processor)
        return 1;
    m_processor = new CPrinterClient;
    if (!m_processor->Start(this)) {
        AfxMessageBox(Format("Could not create printer client for device %s alias %s", m_name.c_str(), m_alias.c_str()),
                      MB_ICONWARNING);
        // The same teardown as for a running processor, so a failed start leaves m_processor null
        // and m_running false.
        RemovePrinterClient();
        return 0;
    }
    m_running.store(true, std::memory_order_release);
    return 1;
}

std::shared_ptr<const std::vector<std::string>> CDevice::GetChannelNameSet() const
{
    // The caller gets a shared snapshot: when Start puts a new list in place, a holder of the old
    // one can go on reading it. Before the first Start all callers share one empty list, so the
    // result is never null.
    std::lock_guard lock(m_channelNamesLock);
    if (m_channelNames)
        return m_channelNames;
    static const auto none = std::make_shared<const std::vector<std::string>>();
    return none;
}

void CDevice::SetChannelCalibrations(std::vector<ChannelCalibration> calibrations)
{
    std::lock_guard lock(m_calibrationLock);
    // After the swap the parameter holds the old calibrations. It is destroyed after the lock
    // guard, so they are freed outside the lock.
    m_channelCalibrations.swap(calibrations);
}

// Returns 0 when a display does not attach or the channel count is out of range. Neither stops the
// earlier steps or undoes them.
int CDevice::Start()
{
    // Built in a fresh list and only then put in place under the lock, so readers never see it
    // half filled. The loop relies on GetChannelName returning 0 past the last channel; alias "M1"
    // with two unnamed channels gives "[M1][1]" and "[M1][2]".
    auto names = std::make_shared<std::vector<std::string>>();
    std::string channel;
    for (int i = 0; GetChannelName(i, channel); ++i)
        names->push_back("[" + m_alias + "][" + channel + "]");
    {
        std::lock_guard lock(m_channelNamesLock);
        m_channelNames = std::move(names);
    }

    if (!m_latestValues) {
        m_latestValues = new CLatestValues;
        m_latestValues->Init(m_channelCount);
    }

    // The live print interface is made only when no playback is requested.
    if (!GetPlayBackRequest())
        CreatePrintInterface(0);

    CreateRecorderChannel();
    CreatePrinterTraces();

    int result = 1;
    // One display that fails to attach sets the result to 0, but the others still get their turn.
    for (int i = 0; i < m_displays.GetTotalDisplay(); ++i)
        if (!m_displays.GetDisplay(i)->Attach(this))
            result = 0;

    m_printerLayout.AttachToDevice(this);

    // SelectSentence stores -1 for a sentence without fields, which also ends here: the count
    // becomes the hardware maximum, the operator is told, and the start reports failure.
    if (m_channelCount < 0 || m_channelCount > m_maxHardwareChannels) {
        m_channelCount = m_maxHardwareChannels;
        std::string description;
        GetShortDescription(description);
        AfxMessageBox(Format("Number of channel/sensors for device %s is set to invalide value", description.c_str()),
                      MB_ICONWARNING);
        return 0;
    }
    return result;
}

// Makes the interface once. On any failure m_printInterface stays null, so a later call tries
// again.
void CDevice::CreatePrintInterface(int playback)
{
    if (m_printInterface || !IsPrintLibraryLoaded())
        return;

    std::vector<std::string> names;
    for (int i = 0; i < m_channelCount; ++i) {
        std::string n;
        // A channel without a name is called by its number counted from 1, so the list has exactly
        // m_channelCount entries.
        if (!GetChannelName(i, n))
            n = std::to_string(i + 1);
        names.push_back(n);
    }
    // Playback reads recorded data and passes the names as one text, each followed by a space, as
    // in "1 2 ". Live data passes them as a list with the ring size. In both branches -1 means
    // failure, and the object is deleted here because nobody else holds it yet.
    if (playback) {
        auto* recorded = new CDeviceFromFile;
        recorded->AttachDevice(this);
        std::string channels;
        for (const std::string& n : names)
            channels += n + " ";
        const std::string texts[3] = {m_alias, channels, m_dataFileName};
        std::string message;
        if (recorded->Create(3, texts, message) == -1) {
            delete recorded;
            return;
        }
        m_printInterface = recorded;
    } else {
        auto* live = new CVarnokPrintInterface;
        if (live->CreateWithChannels(m_maxSamples, m_channelCount, m_alias, names) == -1) {
            delete live;
            return;
        }
        m_printInterface = live;
    }
    // From here the library's array also holds the pointer; the destructor removes that entry
    // before it deletes the interface.
    if (m_owner && m_owner->m_interfaceArray) {
        if (auto fn = PRINT_EXPORT(AddInterfaceToArray))
            fn(m_owner->m_interfaceArray, m_printInterface);
    }
}

int CDevice::Configure() { return 0; }
int CDevice::GetDescription(std::string& /*text*/) { return 0; }
int CDevice::GetShortDescription(std::string& /*text*/) { return 0; }
int CDevice::OnNoData() { return 0; }
int CDevice::ParseCounts(const void* /*data*/, double /*time*/, CSampleRing* /*ring*/) { return 0; }
int CDevice::ParseAnalogBlock(const void* /*block*/, CSampleRing* /*ring*/) { return 0; }
int CDevice::ParseString(const char* /*line*/, double /*time*/, CSampleRing* /*ring*/, int /*length*/) { return 0; }
int CDevice::DecodeString(const char* line, double time, CSampleRing* ring, int length)
{
    // Adds no decoding of its own: the line goes to ParseString unchanged.
    return ParseString(line, time, ring, length);
}
int CDevice::GetIndex() const { return m_index; }

int CDevice::SetIndex(int i)
{
    m_index = i;
    return 1;
}

int CDevice::GetChannelCount() const
{
    // atomic_ref needs a non-const int even for reading, hence the cast; the value is only loaded,
    // not changed.
    return std::atomic_ref<int>(const_cast<int&>(m_channelCount)).load();
}

int CDevice::SetChannelCount(int n)
{
    std::atomic_ref<int>(m_channelCount).store(n);
    return 1;
}

std::string CDevice::GetAlias() const { return m_alias; }
std::string CDevice::GetName() const { return m_name; }
void CDevice::SetAlias(const std::string& text) { m_alias = text; }
void CDevice::SetName(const std::string& text) { m_name = text; }

// An empty text counts as used, so it is refused like a duplicate. The comparison ignores case,
// "mag" clashes with "MAG", and the device's own alias does not count. Without an owner only the
// reserved names are checked.
int CDevice::IsAliasUsed(const std::string& text)
{
    if (text.empty())
        return 1;
    // The user flags register their print data under "Flags": a device of that
    // name would take their place in the printing library.
    if (strcasecmp(text.c_str(), "flag") == 0 || strcasecmp(text.c_str(), "flags") == 0)
        return 1;
    if (!m_owner)
        return 0;
    m_owner->CompactDevices();
    for (CDevice* d : m_owner->m_devices)
        if (d && d != this && strcasecmp(d->m_alias.c_str(), text.c_str()) == 0)
            return 1;
    return 0;
}

double CDevice::GetMaxDataRate() const
{
    // The product is held to the cap: 100 samples at a rate of 2 give 200 under a cap of 300,
    // while a rate of 5 gives 300 instead of 500.
    const double rate = m_maxSamples * m_fastestSamplingRate;
    const double cap = GetDefaultSlotDuration();
    return rate >= cap ? cap : rate;
}

CDeviceArray* CDevice::GetDeviceArray() const { return m_owner; }
int CDevice::GetReplayChannel() { return 0; }

int CDevice::SetupPrinterTraces()
{
    if (!m_printerTraceSet)
        return 1;
    // The set is rebuilt from the layout each time, so without the clearing a second call would
    // double the traces.
    m_printerTraceSet->Clear();
    const int model = m_owner ? m_owner->m_chartPrinter.m_nModel.load() : 0;
    const int gps = IsGpsDevice() ? 1 : 0;
    int traceNumber = 0;
    for (int s = 0; s < m_printerLayout.GetSlotCount(); ++s) {
        const PrinterSlot& slot = *m_printerLayout.GetSlot(s);
        const int c = slot.firstColumn;
        // The last column is inclusive and must fit the printer model. First column 10 and width
        // 10 end at 19, which fits models 0, 1, 4 and 5 but not 2 and 3, whose last usable column
        // is 18. An unknown model takes no slot, and a slot that does not fit is skipped with all
        // its traces.
        const int last = c + slot.width - 1;
        if (c < 0 || c > 28)
            continue;
        bool fits;
        switch (model) {
        case 0:
        case 1: fits = last <= 20; break;
        case 2:
        case 3: fits = last < 19; break;
        case 4:
        case 5: fits = last <= 30; break;
        default: fits = false; break;
        }
        if (!fits)
            continue;
        for (const PrinterTrace& t : slot.traces) {
            double low = slot.low, high = slot.high;
            // A centred slot scales its range about the middle by the trace's factor. Limits 0 to
            // 100 with factor 0.5 give middle 50 and half width 25, so 25 to 75. For a reversed
            // slot, 100 to 0, the ends are swapped to 75 to 25 and the direction is kept.
            if (slot.centre) {
                const double mid = (slot.low + slot.high) / 2.0;
                const double half = t.factor * std::fabs(slot.high - slot.low) / 2.0;
                if (slot.high >= slot.low) {
                    low = mid - half;
                    high = mid + half;
                } else {
                    low = mid + half;
                    high = mid - half;
                }
            }
            // The formula is passed only for type 0; other types get an empty one. The trace
            // number rises only for traces really added, so it runs without gaps across skipped
            // slots.
            m_printerTraceSet->AddTrace(t.channel, gps, t.type == 0 ? t.formula : std::string(), c,
                                        t.factor * slot.scale, slot.width, low, high, slot.centre, traceNumber++,
                                        t.name, &m_printerLayout, t.id);
        }
    }
    return 1;
}

int CDevice::OnNewSample(SampleRecord* /*sample*/) { return 0; }
int CDevice::CheckRawRecord(const char* /*record*/, int /*length*/) { return 1; }

void CDevice::ForwardRawData(const char* data, int length)
{
    if (length <= 0 || !data || !m_owner)
        return;
    // Counted in before the flag is read: a swap that set the flag and then
    // saw no pass running cannot meet this pass in the list.
    ++m_owner->m_transmitterUsers;
    // While the transmitters are being swapped the data is dropped, not kept for later.
    if (!m_owner->m_transmittersClosing.load())
        for (CTransmitter* t : m_owner->m_transmitters)
            if (t)
                t->Send(m_alias, data, length);
    // Counted out only after the last Send, so a count of zero means that no pass is still walking
    // the list. The early return above comes before the counting in, which keeps the two balanced.
    --m_owner->m_transmitterUsers;
}

int CDevice::GetChannelName(int index, std::string& text)
{
    // The selected sentence counts user patterns; field names go by entry.
    if (m_selectedSentence >= 0)
        return m_sentenceSet.GetFieldName(m_sentenceSet.UserToEntry(m_selectedSentence), index, text);
    // Returning 0 past the last channel is what ends the loop in Start. Without a selected
    // sentence the names are numbers from 1, so index 0 is "1".
    if (index < 0 || index >= m_channelCount)
        return 0;
    text = std::to_string(index + 1);
    return 1;
}

int CDevice::InstallRawDataCallback() { return 0; }
int CDevice::IsTextDevice() { return 1; }
void CDevice::ClearDataError() {}

int CDevice::LoadRegExpFile(std::string& path)
{
    // The path is handed back even when the file is missing. A device named "Mag" looks for
    // "Mag.regexp" in the program's "regexp" folder.
    path = JoinPath(JoinPath(GetProgramFolder(), "regexp"), m_name + ".regexp");
    if (m_sentenceSet.Load(path) == -1)
        return 0; // no sentence file for this type is no error
    std::string errors;
    // Patterns that do not compile are reported to the operator, yet the result is still 1: it
    // tells that the file was loaded, not that each pattern works.
    m_sentenceSet.CompileAll(errors);
    if (!errors.empty())
        AfxMessageBox("Error parsing regular expressions:\n" + errors, MB_ICONWARNING);
    return 1;
}

int CDevice::SelectSentence(const std::string& name)
{
    // Selected sentences count user patterns, the keyword search all entries.
    const int index = m_sentenceSet.EntryToUser(m_sentenceSet.FindByKeyword(name));
    // An unknown name leaves the earlier selection and the channel count as they were.
    if (index < 0)
        return -1;
    m_selectedSentence = index;
    const int fields = m_sentenceSet.GetFieldCount(index);
    // The channel count follows the sentence's fields. With none it becomes -1, an invalid count
    // that Start reports and replaces.
    m_channelCount = fields > 0 ? fields : -1;
    return index;
}

void CDevice::WriteChannelDescription()
{
    const int fields = m_sentenceSet.GetFieldCount(m_selectedSentence);
    // Each row pairs a field with the calibration at the same position, so nothing is written
    // unless both counts agree. The negative test comes first because the cast would turn -1 into
    // a huge number.
    if (fields < 0 || static_cast<std::size_t>(fields) != m_channelCalibrations.size())
        return;
    // Field names are looked up by entry, while the field count and the pattern name use the user
    // position; the two numberings must not be mixed.
    const int entry = m_sentenceSet.UserToEntry(m_selectedSentence);
    AppendSurveyInfoLine("Device description:" + m_sentenceSet.GetUserPatternName(m_selectedSentence), 0);
    AppendSurveyInfoLine("Device,Alias,ChannelNum,ChannelName,Scale,Bias,Depth,Interpolator,Date,Time", 0);
    for (std::size_t k = 0; k < m_channelCalibrations.size(); ++k) {
        const ChannelCalibration& c = m_channelCalibrations[k];
        std::string field;
        m_sentenceSet.GetFieldName(entry, static_cast<int>(k), field);
        AppendSurveyInfoLine(FormatNameAlias() + std::to_string(k + 1) + "," + field + "," +
                                 FixedText(c.scale) + "," + FixedText(c.bias) + "," + (c.depth ? "Yes" : "No") + "," +
                                 (c.interpolator ? "Yes" : "No"),
                             0);
    }
    AppendSurveyInfoLine("", 0);
}

int CDevice::IsAuxOptionSet() { return 0; }
int CDevice::GetTerminator() { return 0; }

void CDevice::GetPortSettings(int& port, int& baud, std::string& host, std::string& service)
{
    // A device without a port reports zeros and empty texts, so the caller's variables hold no
    // leftovers.
    port = 0;
    baud = 0;
    host.clear();
    service.clear();
}

void CDevice::SetPortSettings(int /*port*/, int /*baud*/, int /*connectionMode*/, const std::string& /*host*/,
                              const std::string& /*service*/)
{
}

// --- non-virtual operations

CDeviceClient* CDevice::GetClient(int index) const
{
    if (index < 0 || index >= GetClientCount())
        return nullptr;
    return m_clients[index];
}

void CDevice::RemoveClientAt(int index)
{
    // The same lock as Attach and Detach: a walk of the list sees it stand still.
    std::lock_guard lock(m_mutex);
    if (index < 0 || index >= GetClientCount())
        return;
    m_clients.erase(m_clients.begin() + index);
    // A client's index must equal its place in the list, so all those behind the gap are
    // renumbered under the same lock.
    for (int i = index; i < GetClientCount(); ++i)
        m_clients[i]->SetIndex(i);
}

void CDevice::CreateAlarmWindow()
{
    if (m_alarmWindow)
        return;
    m_alarmWindow = new CAlarm(this);
    m_alarmWindow->Create();
    {
        // The conditions are cleared before the watchdog starts, because its ticks write to the
        // first of them and print from all.
        std::lock_guard lock(m_qualityLock);
        for (auto& q : m_qualityConditions) {
            q.state = 0;
            q.text.clear();
        }
    }
    m_alarmWindow->StartWatchdog();
}

void CDevice::ShowAlarm()
{
    if (!GetOpenSurvey() || IsEventMarkDevice() || IsPlaybackMode())
        return;
    // CAlarm::ShowAlarm(1) empties the lines, so calling it for a window already up would wipe the
    // warning on it.
    if (m_alarmWindow && !m_alarmWindow->IsVisible())
        m_alarmWindow->ShowAlarm(1);
}

// Each condition goes through four states: 0 idle, 1 start to be printed, 2 start printed, 3 stop
// to be printed. A stopped flow sets 1, this prints the start mark and sets 2, and further ticks
// print nothing; when data returns, 3 leads to one stop mark and back to 0. Without a printer the
// states stay as they are.
void CDevice::PrintErrorConditions()
{
    if (IsEventMarkDevice() || !m_printerTraceSet || !m_printerTraceSet->GetPrinter())
        return;
    std::lock_guard lock(m_qualityLock);
    bool inUse = false;
    for (const auto& q : m_qualityConditions)
        inUse = inUse || q.state != 0;
    if (!inUse)
        return;
    CPrintrex* printer = m_printerTraceSet->GetPrinter();
    for (auto& q : m_qualityConditions) {
        if (q.state == 1) {
            printer->AddEventMark("*** Start error condition: " + q.text);
            q.state = 2;
        } else if (q.state == 3) {
            printer->AddEventMark("### Stop error condition: " + q.text);
            q.state = 0;
        }
    }
}

void CDevice::SetDisplayRate(double value)
{
    for (int i = 0; i < m_displays.GetTotalDisplay(); ++i) {
        CDisplay* d = m_displays.GetDisplay(i);
        // Only chart windows take the new rate. A map has no time axis and is merely redrawn; any
        // other display is left alone.
        if (auto* chart = dynamic_cast<CSlotWnd*>(d))
            chart->ScaleTimeAxis(value);
        else if (auto* map = dynamic_cast<CMapWnd*>(d))
            map->RedrawView();
    }
}

std::string CDevice::FormatNameAlias() const
{
    // The closing comma lets the caller append the next column directly: "Mag,M1," and then the
    // channel number.
    return m_name + "," + m_alias + ",";
}

bool CDevice::IsGpsDevice() const
{
    // Compares the object's own class name only, so a class derived from CGps does not count as
    // GPS, unlike with IsOfClassNamed.
    return std::strcmp(GetRuntimeClass()->m_lpszClassName, "CGps") == 0;
}

bool CDevice::IsEventMarkDevice() const
{
    // Devices of these two classes raise no data-flow alarm and print no error conditions. As
    // above, classes derived from them do not match.
    const char* c = GetRuntimeClass()->m_lpszClassName;
    return std::strcmp(c, "CEventMarkDevice") == 0 || std::strcmp(c, "CSerialEventMark") == 0;
}
