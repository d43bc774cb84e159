/*
 * Holds one survey together: the ordered list of its devices, its planned routes, the printing
 * objects and the survey file they are stored in. Survey-wide steps compact the list, then pass
 * the call on to each device and count or add up the answers. Changes to the list are made under
 * m_devicesLock for the sake of readers on other threads, and the routes are reached under
 * m_routesLock. A survey is built, loaded through Serialize, started, logged line by line and
 * closed; closing destroys the devices before the printing library they may print through is
 * released.
 */
#include "DeviceArray.h"

#include "devices/Alarm.h"
#include "devices/links/CommDrvService.h"
#include "devices/recording/DataFileWriter.h"
#include "devices/Device.h"
#include "devices/DeviceCatalogue.h"
#include "devices/recording/PlayBackData.h"
#include "devices/PrintLibraryExports.h"
#include "devices/SerialDevice.h"
#include "devices/recording/ServiceLog.h"
#include "devices/SurveyContext.h"
#include "devices/SurveyPassword.h"
#include "devices/UserFlagsRecord.h"
#include "display/ChartViewBase.h"
#include "display/DisplayArray.h"
#include "display/PluginCrossTrackWindow.h"
#include "display/SlotWnd.h"
#include "display/VoiceAlarm.h"
#include "display/WndPlacement.h"
#include "instruments/timing/EventMarks.h"
#include "instruments/timing/TimeSource.h"
#include "instruments/gps/Gps.h"
#include "instruments/gps/Gyro.h"
#include "map/MapViewLink.h"
#include "map/MapWnd.h"
#include "interpolator/geodesy/EngineTime.h"
#include "output/ChartRecorder.h"
#include "output/chartprinter/PrintSlotDesc.h"
#include "output/Transmitter.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>

IMPLEMENT_SERIAL(CDeviceArray, CObject, 1)

namespace {

// Guards the factory below. LoadPrinterObject copies the factory under this lock and calls the
// copy after letting go, so a slow factory does not block SetChartRecorderFactory.
std::mutex g_recorderFactoryLock;
ChartRecorderFactory g_recorderFactory;
// The constructor raises this before using it, so the first survey is number 1 and no two surveys
// of one run share a number.
std::atomic<int> g_lastSurveyNumber{0};


// The formatted text has to fit in 63 characters plus the terminator. "%m/%d/%y %H:%M" gives 14,
// as in "03/07/24 14:05".
std::string LocalTimeText(const char* format)
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills the caller's own tm, so two threads formatting a time do not overwrite
    // each other's result.
    localtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

} // namespace

void SetChartRecorderFactory(ChartRecorderFactory factory)
{
    std::lock_guard lock(g_recorderFactoryLock);
    g_recorderFactory = std::move(factory);
}

CDeviceArray::CDeviceArray() : m_surveyNumber(++g_lastSurveyNumber)
{
    // Copied once from the settings; loading a file of version 2 or later replaces it with the
    // file's own value.
    m_passwordProtected = GetSurveyContext().GetSettings().passwordProtection;
    m_statusOutput.SetOwner(this);
    m_interpolator.SetOwner(this);
    m_currentValues.Clear();
    // The page and the interface array have to exist before a survey file is read, since Serialize
    // calls LoadPrintLayout, which gives up without them.
    BindPrintLibrary();
    // Links opened for this survey date their lines against this time base.
    if (CCommDrvService* service = GetSurveyContext().GetCommDrvService())
        service->InitTimeBase();
    // Stands for a new survey. A file of version 11 or later overwrites it on loading, so the
    // creation time survives later saves.
    m_createdText = GetSurveyContext().GetProgramTitle() + " time: " + LocalTimeText("%m/%d/%y %H:%M");
    for (const DeviceCatalogueEntry& e : kDeviceCatalogue)
        m_catalogue.push_back(e.name);
    StartVoiceAlarms();
}

CDeviceArray::~CDeviceArray()
{
    // Devices go while the print page and interface array still exist; ReleasePrintLibrary then
    // reads the page count and file name from the page before deleting it.
    CloseDevices();
    StopVoiceAlarms();
    ReleasePrintLibrary();
    // CloseDevices leaves the transmitters alone, so they are closed and freed here, where the
    // list owns them.
    for (CTransmitter* t : m_transmitters) {
        t->Close();
        delete t;
    }
    m_transmitters.clear();
}

// --- device list

CDevice* CDeviceArray::GetDevice(int index) const
{
    // Out of range gives null, so callers can pass -1 for "no device". An entry in range may
    // itself be null until CompactDevices has run.
    if (index < 0 || index >= GetDeviceCount())
        return nullptr;
    return m_devices[index];
}

// Takes a device into the list and makes it both the current and the active one. The list owns it
// from here: CloseDevices deletes it. A null device changes nothing and returns null.
CDevice* CDeviceArray::AddDevice(CDevice* device, const char* sentence)
{
    if (!device)
        return nullptr;
    {
        // The lock covers just the insertion; the device's own calls below run without it.
        std::lock_guard lock(m_devicesLock);
        m_devices.push_back(device);
    }
    const int index = GetDeviceCount() - 1;
    device->SetIndex(index);
    std::string path;
    // The expressions are loaded before a sentence is selected by name, so the selection works on
    // the set that was just read.
    device->LoadRegExpFile(path);
    if (sentence)
        device->SelectSentence(sentence);
    m_currentIndex = m_activeIndex = index;
    device->SetOwner(this);
    return device;
}

// Takes the entry out without deleting the device, which stays with the caller. The devices behind
// it keep their old indices until the next CompactDevices.
int CDeviceArray::RemoveAt(int index)
{
    if (index < 0 || index >= GetDeviceCount())
        return 0;
    std::lock_guard lock(m_devicesLock);
    m_devices.erase(m_devices.begin() + index);
    return 1;
}

// Drops null entries and makes each device's index equal its position. With A at 0, null at 1 and
// B at 2, the list becomes A, B, B gets index 1 and the result is 1; a list already in order gives
// 0. Most survey-wide steps call this first, which is why their loops use the pointers without a
// null test.
int CDeviceArray::CompactDevices()
{
    int changed = 0;
    std::vector<CDevice*> kept;
    for (CDevice* d : m_devices) {
        if (!d) {
            changed = 1;
            continue;
        }
        const int pos = static_cast<int>(kept.size());
        if (d->GetIndex() != pos) {
            d->SetIndex(pos);
            changed = 1;
        }
        kept.push_back(d);
    }
    // The new list is built beforehand and just swapped in under the lock, so a reader on another
    // thread sees the old list or the new one and waits only briefly.
    std::lock_guard lock(m_devicesLock);
    m_devices.swap(kept);
    return changed;
}

void CDeviceArray::GetSerialDevices(std::vector<CSerialDevice*>& list)
{
    // The caller's list is replaced, not extended. Null entries need no test of their own, as
    // dynamic_cast of a null pointer gives null.
    list.clear();
    for (CDevice* d : m_devices)
        if (auto* s = dynamic_cast<CSerialDevice*>(d))
            list.push_back(s);
}

int CDeviceArray::HasEm61Device()
{
    // Compares class names at run time, so this code needs no header of either class.
    for (CDevice* d : m_devices)
        if (d && (IsOfClassNamed(*d, "CEm61") || IsOfClassNamed(*d, "CSerialTrigDevice")))
            return 1;
    return 0;
}

CDisplay* CDeviceArray::GetSelectedDeviceDisplay() const
{
    CDevice* d = GetSelectedDevice();
    return d ? d->GetDisplays().GetActiveDisplay() : nullptr;
}

// --- survey-wide steps

int CDeviceArray::CloseDevices()
{
    StopPlayback();
    CompactDevices();
    if (m_recorderRunning)
        StopRecorder();
    m_currentLine.Close();
    m_statusOutput.Stop();

    // The GPS device goes first: other devices' map plots refer to it.
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        CDevice* d = m_devices[i];
        // A zero from Destroy means the device is still listed, so it is taken out here; any other
        // result means Destroy removed it. Either way the positions have shifted, so the search
        // ends after the first GPS device.
        if (d && d->IsGpsDevice()) {
            if (d->Destroy() == 0)
                RemoveAt(static_cast<int>(i));
            delete d;
            break;
        }
    }
    // Takes the front entry anew each round because Destroy may change the list. A nonzero Destroy
    // must have removed the device from the list: otherwise the entry would still point to it
    // after the delete, and CompactDevices would use it.
    while (!m_devices.empty()) {
        CDevice* d = m_devices.front();
        if (!d || d->Destroy() == 0) {
            // Destroy did not take its own entry out: a stale entry must not
            // be destroyed twice.
            if (!m_devices.empty() && m_devices.front() == d)
                m_devices.erase(m_devices.begin());
            // The position it held now belongs to the next device, so the index must not name it
            // any longer.
            if (d)
                d->SetIndex(-1);
        }
        delete d;
        // Renumbers the remaining devices, so a Destroy that relies on its own index finds the
        // right entry in the next round.
        CompactDevices();
    }
    delete m_serviceLog;
    m_serviceLog = nullptr;
    m_interpolator.Remove();
    m_statusOutput.Stop();
    m_statusOutput.SetOwner(nullptr);
    ReleasePrinterObject();
    DeletePlayback();
    return 1;
}

// Points the survey at a set of files sharing one base name. A played survey creates no device
// files: the devices just learn the name and the result is 0. A live one creates them and returns
// the sum of the devices' answers.
int CDeviceArray::LoadSurveyLogs(const std::string& surveyBase, int creationMode, int reset)
{
    CompactDevices();
    int sum = 0;
    if (m_playback) {
        m_currentLine.OpenFile(surveyBase, creationMode, reset);
        // On a reset of a played survey just the line file is reopened; device file names,
        // playback and the flags file stay as they were.
        if (reset)
            return 0;
        for (CDevice* d : m_devices)
            d->SetDataFileName(surveyBase);
        // The names have to be in place before PreparePlayback runs.
        m_interpolator.SetDataFileName(surveyBase.c_str());
        PreparePlayback();
    } else {
        // Each device's file notes the last record an earlier run left in it as it opens.
        m_earlierRun.Reset();
        for (CDevice* d : m_devices)
            sum += d->CreateDataFile(surveyBase, creationMode);
        m_currentLine.OpenFile(surveyBase, creationMode, reset);
    }
    m_commentFileName = surveyBase + ".COMMENT";
    m_flagsFileName = surveyBase + ".FLAGS";
    // The three settings come from the survey file when its version is 3 or later.
    GetSurveyContext().OpenSurveyFlags(m_flagsFileName, m_flagsSetting1, m_flagsSetting2, m_flagsSetting3);
    return m_playback ? 0 : sum;
}

int CDeviceArray::CloseDataFiles()
{
    CompactDevices();
    int n = 0;
    // A device's result is reduced to 0 or 1, so the sum is the number of devices that closed a
    // file, whatever nonzero code they return.
    for (CDevice* d : m_devices)
        n += d->CloseDataFile() ? 1 : 0;
    m_logging = 0;
    return n;
}

// Returns how many devices began to log. The line is started and the titler and light bar are told
// even when that number is 0.
int CDeviceArray::StartLogging()
{
    CompactDevices();
    // The devices write from before the START record's stamp: every record
    // stamped from the line's start on is in their files, however long the
    // titler and the light bar then take.
    int n = 0;
    for (CDevice* d : m_devices)
        n += d->StartLogging() ? 1 : 0;
    m_currentLine.StartLine();
    m_titler.SetLineNumber(m_currentLine.GetLineNumber());
    if (m_lightBarInterface)
        m_lightBarInterface->SetLogging(1);
    // With no device logging the flag is left as it was, so IsLogging does not report a line that
    // nothing records.
    if (n > 0)
        m_logging = 1;
    return n;
}

// Ends the line and returns the number of devices that stopped. With yieldToAlarm set, a
// man-overboard alarm raised while the question was open makes it return 0 with everything still
// logging.
int CDeviceArray::StopLogging(int yieldToAlarm)
{
    CompactDevices();
    CSurveyContext& context = GetSurveyContext();
    // Taken before the question, so that an alarm already in progress can be told from one raised
    // while the user was answering.
    const bool alarmBefore = context.IsManOverBoardInProgress() != 0;
    bool increment = true;
    // Any answer but No raises the number, and so does a setting that asks no question.
    if (context.GetSettings().warningIncrement)
        increment = AfxMessageBox("Do you want increment line number?", MB_ICONQUESTION | MB_YESNO) != IDNO;
    // The key works inside the question: the alarm it raised found the survey
    // logging and left it to go on.
    if (yieldToAlarm && !alarmBefore && m_logging && context.IsManOverBoardInProgress())
        return 0;
    m_alarmStartedLogging = 0;
    m_currentLine.StopLine();
    if (m_lightBarInterface)
        m_lightBarInterface->SetLogging(0);
    m_titler.SetLineNumber(m_currentLine.GetLineNumber());
    int n = 0;
    for (CDevice* d : m_devices)
        n += d->StopLogging() ? 1 : 0;
    if (increment)
        m_currentLine.SetLineNumber(m_currentLine.GetLineNumber() + 1);
    m_logging = 0;
    return n;
}

// Stops the interpolator together with the devices. It has to stop before the outcome is known, so
// it is started again if StopLogging yielded to an alarm. A result of 0 alone does not tell that
// case, as it also means that no device stopped; IsLogging does.
int CDeviceArray::StopLoggingUnlessAlarm()
{
    m_interpolator.StopLogging();
    const int n = StopLogging(1);
    if (IsLogging())
        m_interpolator.StartLogging();
    return n;
}

int CDeviceArray::OpenDisplays()
{
    CompactDevices();
    // Changed before the devices are visited, so code that runs during their calls already sees
    // the new state. RemoveDisplays does the same.
    m_displaysRemoved = false;
    int sum = 0;
    for (CDevice* d : m_devices)
        sum += d->OpenDisplays();
    return sum;
}

int CDeviceArray::RemoveDisplays()
{
    CompactDevices();
    m_displaysRemoved = true;
    int n = 0;
    for (CDevice* d : m_devices)
        n += d->RemoveDisplays() ? 1 : 0;
    return n;
}

int CDeviceArray::CreatePrinterClients()
{
    CompactDevices();
    int sum = 0;
    for (CDevice* d : m_devices)
        sum += d->CreatePrinterClient();
    // The recorder starts once the clients that feed it exist; RemovePrinterClients goes the other
    // way round and stops it first.
    if (!m_recorderRunning)
        StartRecorder();
    return sum;
}

int CDeviceArray::RemovePrinterClients()
{
    if (m_recorderRunning)
        StopRecorder();
    CompactDevices();
    int n = 0;
    for (CDevice* d : m_devices)
        n += d->RemovePrinterClient() ? 1 : 0;
    return n;
}

int CDeviceArray::SetupChartPrinter()
{
    CompactDevices();
    // Channels of an earlier setup are cleared before the devices add theirs, or they would pile
    // up with each call. Plotting starts when all traces are in place.
    m_chartPrinter.ResetChannels();
    for (CDevice* d : m_devices)
        d->SetupPrinterTraces();
    return m_chartPrinter.StartPlotting() ? 1 : 0;
}

int CDeviceArray::StopChartPrinter() { return m_chartPrinter.StopPlotting() ? 1 : 0; }

int CDeviceArray::StartRecorder()
{
    // Without a recorder object there is nothing to start, and the flag is returned unchanged.
    if (!m_recorderObject)
        return m_recorderRunning;
    // A negative result is a failure; zero and above count as started.
    if (m_recorderObject->Start(500) < 0) {
        m_recorderRunning = 0;
        AfxMessageBox("Failed to start recording");
    } else {
        m_recorderRunning = 1;
    }
    return m_recorderRunning;
}

// Returns 1 when the recorder is at rest, the opposite sense of StartRecorder. A failed stop keeps
// the running flag at 1, so a later call tries again.
int CDeviceArray::StopRecorder()
{
    if (!m_recorderObject)
        return !m_recorderRunning;
    if (m_recorderObject->Stop() < 0) {
        m_recorderRunning = 1;
        AfxMessageBox("Failed to stop recording");
    } else {
        m_recorderRunning = 0;
    }
    return !m_recorderRunning;
}

// Creates the recorder and, if the factory offers one, the light bar. The light bar setting
// decides over both. Returns 1 when a recorder exists, also from an earlier call, and 0 otherwise.
int CDeviceArray::LoadPrinterObject()
{
    if (!GetSurveyContext().GetSettings().showLightBar)
        return 0;
    if (m_recorderObject)
        return 1;
    ChartRecorderFactory factory;
    {
        std::lock_guard lock(g_recorderFactoryLock);
        factory = g_recorderFactory;
    }
    if (!factory)
        return 0;
    IChartRecorder* recorder = nullptr;
    ILightBar* lightBar = nullptr;
    // A factory that reports success without a recorder counts as failed. The light bar may be
    // missing, hence the null tests wherever it is used.
    if (!factory(&recorder, &lightBar) || !recorder) {
        AfxMessageBox("Failed to load Printer object successfully");
        return 0;
    }
    m_recorderObject = recorder;
    m_lightBarInterface = lightBar;
    m_recorderObject->SetClock(GetTimeStamp);
    if (m_lightBarInterface) {
        const SurveySettings settings = GetSurveyContext().GetSettings();
        m_lightBarInterface->SetPosition(settings.barPosition);
        m_lightBarInterface->SetManOverBoardDisabled(settings.disableMob);
        m_lightBarInterface->Show();
    }
    return 1;
}

void CDeviceArray::ReleasePrinterObject()
{
    if (m_lightBarInterface) {
        // The position is read while the bar still exists, so that the next survey can put it back
        // in the same place.
        GetSurveyContext().StoreBarPosition(m_lightBarInterface->GetPosition());
        m_lightBarInterface->Release();
        m_lightBarInterface = nullptr;
    }
    if (m_recorderObject) {
        // Finish comes before Release, which gives up the last use of the object here.
        m_recorderObject->Finish();
        m_recorderObject->Release();
        m_recorderObject = nullptr;
    }
    m_recorderRunning = 0;
}

// --- printing library

int CDeviceArray::BindPrintLibrary()
{
    if (!IsPrintLibraryLoaded())
        return -1;
    if (m_page && m_interfaceArray)
        return 1;
    auto getPage = PRINT_EXPORT(GetMagPageWithWarning);
    // A member rather than a local variable, because the library receives its address;
    // HandOverNoPrinterWarning compares it with the settings now and again when the page is
    // released.
    m_disableNoPrinterWarning = GetSurveyContext().GetSettings().disableNoPrinterWarning;
    m_page = getPage ? getPage(&m_disableNoPrinterWarning) : nullptr;
    HandOverNoPrinterWarning();
    if (!m_page)
        return -1;
    auto createArray = PRINT_EXPORT(CreateNewIntefaceArray);
    m_interfaceArray = createArray ? createArray() : nullptr;
    if (!m_interfaceArray) {
        // A page without an array is of no use, so it is deleted to keep the pair whole and let a
        // later call start afresh.
        if (auto del = PRINT_EXPORT(DeleteMagPage))
            del(m_page);
        m_page = nullptr;
        return -1;
    }
    if (auto setType = PRINT_EXPORT(SetType))
        setType(m_interfaceArray, GetPlayBackRequest() ? 1 : 0);
    if (CDeviceInterfaceBase* flags = GetSurveyContext().GetUserFlagsInterface())
        if (auto add = PRINT_EXPORT(AddInterfaceToArray))
            add(m_interfaceArray, flags);
    return 1;
}

void CDeviceArray::HandOverNoPrinterWarning()
{
    // A ticked "Don't show this warning again" holds for the next surveys.
    if (m_disableNoPrinterWarning != GetSurveyContext().GetSettings().disableNoPrinterWarning)
        GetSurveyContext().SetDisableNoPrinterWarning(m_disableNoPrinterWarning);
}

// Loads the page file into the bound page. Returns -1 if the pair is not there, which does not
// fail the loading of a survey.
int CDeviceArray::LoadPrintLayout()
{
    if (!IsPrintLibraryLoaded() || !m_page || !m_interfaceArray)
        return -1;
    // A page file that moved with its survey, or is named without a folder,
    // lies beside the survey.
    if (!m_pageFileName.empty() && !FileExists(m_pageFileName) && !m_surveyFolder.empty()) {
        // A stored "/old/job/page.x" of a survey opened from "/new/job" is looked for as
        // "/new/job/page.x". If that is missing too, the stored name stays.
        const std::string beside = JoinPath(m_surveyFolder, FileNameOf(m_pageFileName));
        if (FileExists(beside))
            m_pageFileName = beside;
    }
    // The program's printer (the survey wizard's choice) replaces the file's.
    StoredPrinter printer = GetSurveyContext().GetStoredPrinter();
    // The two blocks describe one printer together; with either missing, null is passed for both
    // and the page file's printer stays.
    const bool given = !printer.devMode.empty() && !printer.devNames.empty();
    if (auto load = PRINT_EXPORT(LoadPrinterSettings))
        load(m_pageFileName.c_str(), m_page, given ? printer.devMode.data() : nullptr,
             given ? printer.devNames.data() : nullptr);
    if (given && !printer.printFileName.empty())
        if (auto name = PRINT_EXPORT(SetPrintFileName))
            name(m_page, printer.printFileName.c_str());
    if (auto set = PRINT_EXPORT(SetPrintedPages))
        set(m_page, m_printedPages);
    return 1;
}

// Saves what the page knows, then frees page and array. Both pointers are cleared, so a second
// call does nothing and still returns 1.
int CDeviceArray::ReleasePrintLibrary()
{
    if (!IsPrintLibraryLoaded())
        return -1;
    if (m_page) {
        if (auto get = PRINT_EXPORT(GetPrintedPages))
            m_printedPages = get(m_page);
        if (auto name = PRINT_EXPORT(GetPageFileName)) {
            // Zeroed first, so the name is empty rather than garbage if the library writes
            // nothing.
            char buf[1024] = {};
            name(buf, sizeof buf, m_page);
            m_pageFileName = buf;
        }
        if (auto del = PRINT_EXPORT(DeleteMagPage))
            del(m_page);
        m_page = nullptr;
        // Called after the page is deleted, so a tick made at any time in the page's life is taken
        // over.
        HandOverNoPrinterWarning();
    }
    if (m_interfaceArray) {
        if (auto del = PRINT_EXPORT(DeleteInterfaceArray))
            del(m_interfaceArray);
        m_interfaceArray = nullptr;
    }
    return 1;
}

// Builds a new layout from the slots of all displays. A null page means the survey's own. Returns
// 0 when the library was given the layout and -1 when something is missing or the user declined.
int CDeviceArray::AutoconfigurePrintLayout(int /*duration*/, int ask, void* page)
{
    if (!page)
        page = m_page;
    if (!IsPrintLibraryLoaded() || !m_interfaceArray || !page)
        return -1;
    auto autoconfigure = PRINT_EXPORT(Autoconfigure);
    auto totalSlots = PRINT_EXPORT(GetTotalPrintSlots);
    if (!autoconfigure || !totalSlots)
        return -1;
    // Asks only if the page already has slots to lose, with No as the default button.
    if (totalSlots(page) && ask &&
        AfxMessageBox("This operation removes your current print layout and automatically\ncreates a new one. Would "
                      "you like to proceed?",
                      MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2) != IDYES)
        return -1;
    CompactDevices();
    std::vector<CDisplay*> displays;
    int total = 0;
    for (CDevice* d : m_devices) {
        CDisplayArray& array = d->GetDisplays();
        // Counts the slots to size the description list. The displays must keep the same slots
        // until FillPrintSlots below, which gets a position in the list but no length.
        for (int i = 0, n = array.GetTotalDisplay(); i < n; ++i)
            if (CDisplay* display = array.GetDisplay(i)) {
                displays.push_back(display);
                total += display->GetSlotCount();
            }
    }
    Trace("Total slots =  %d\n", total);

    std::vector<PrintSlotDesc*> descriptions;
    // Frees the descriptions and the traces that the displays put into them. Used on both the
    // failed and the normal way out.
    const auto release = [&descriptions] {
        for (PrintSlotDesc* d : descriptions) {
            for (int i = 0; i < d->traceCount; ++i)
                delete d->traces[i];
            delete d;
        }
    };
    // The flags' marker column comes first.
    if (auto* flags = new (std::nothrow) PrintSlotDesc) {
        flags->Init();
        // Only a result of 1 keeps the column; otherwise the description is dropped and the next
        // column moves up.
        if (GetSurveyContext().MakeUserFlagsPrintSlot(flags) == 1) {
            flags->markerKind = 1;
            flags->digits = 6;
            flags->format = GetSurveyContext().GetSettings().userFlagFormat;
            descriptions.push_back(flags);
        } else {
            delete flags;
        }
    }
    // The towed point's track after the flags.
    if (auto* position = new (std::nothrow) PrintSlotDesc) {
        position->Init();
        // Here the result that keeps the column is 2, unlike the 1 of the flags above.
        if (m_interpolator.FillPositionPrintSlot(position) == 2) {
            position->markerKind = 2;
            descriptions.push_back(position);
        } else {
            delete position;
        }
    }
    // The chart slots begin after the marker columns that were kept. With the flags but no track,
    // and two displays of 2 and 3 slots, this is 1, five descriptions are added, and the displays
    // fill from 1 and from 3, ending at 6.
    const std::size_t firstChart = descriptions.size();
    for (int i = 0; i < total; ++i) {
        auto* d = new (std::nothrow) PrintSlotDesc;
        if (!d) {
            release();
            return -1;
        }
        d->Init();
        descriptions.push_back(d);
    }
    std::size_t next = firstChart;
    for (CDisplay* display : displays) {
        const int n = display->GetSlotCount();
        if (n > 0)
            display->FillPrintSlots(descriptions.data() + next);
        next += n;
    }
    // The descriptions live just for this call and are freed right after it.
    autoconfigure(static_cast<int>(descriptions.size()), descriptions.data(), page, m_interfaceArray);
    release();
    return 0;
}

int CDeviceArray::OpenServiceLog(const std::string& fileName)
{
    // The first file name holds: while a log is open, another name is ignored. CloseDevices
    // deletes the log.
    if (!m_serviceLog)
        m_serviceLog = new CServiceLog(fileName);
    return 1;
}


// --- a survey run

int CDeviceArray::StartAllDevices()
{
    ResetStartupSkipCount();
    ResetEventMarks();
    m_titler.SetLineNumber(GetLineNumber());
    StartTitler(m_titler);
    LoadPrinterObject();
    CompactDevices();

    int result = 1;
    for (CDevice* d : m_devices) {
        // Devices get their owner before Start, so that Start can already reach the survey.
        d->SetOwner(this);
        try {
            if (!d->Start())
                result = 0;
        } catch (const std::exception& e) {
            // One device that cannot start must not end the survey.
            std::string description;
            d->GetShortDescription(description);
            AfxMessageBox(Format("Could not start device %s: %s", description.c_str(), e.what()), MB_ICONWARNING);
            result = 0;
        }
    }
    m_interpolator.SetOwner(this);
    m_interpolator.Start();
    m_statusOutput.SetOwner(this);
    m_statusOutput.Start();
    for (CTransmitter* t : m_transmitters) {
        std::string error;
        if (t->Open(error) != 0)
            AfxMessageBox(error, MB_ICONINFORMATION);
    }
    return result;
}

// --- the routes

int CDeviceArray::LockedFindRouteAt(double lon, double lat, double& startLon, double& startLat, double& endLon,
                                    double& endLat, std::string& name, double radius, int lookOnly,
                                    double* coverage)
{
    // This and the following Locked calls hold the lock for one operation and hand results out by
    // copy, so no caller keeps a reference into the routes. Two calls in a row are two separate
    // looks: the active route may change in between.
    std::lock_guard lock(m_routesLock);
    return m_routes.FindClosestRoute(lon, lat, radius, lookOnly, startLon, startLat, endLon, endLat, name, coverage);
}

int CDeviceArray::LockedGetActiveRouteEnds(double& startLon, double& startLat, double& endLon, double& endLat,
                                           std::string& name)
{
    std::lock_guard lock(m_routesLock);
    return m_routes.GetActiveRoute(startLon, startLat, endLon, endLat, name);
}

int CDeviceArray::LockedGetActiveRouteMidpoint(double& midLon, double& midLat, double& length, double& azimuth,
                                               double& eastWest, double& northSouth, std::string& name)
{
    std::lock_guard lock(m_routesLock);
    return m_routes.GetActiveRouteGeometry(midLon, midLat, length, azimuth, eastWest, northSouth, name);
}

int CDeviceArray::LockedGetActiveRouteAzimuth(double& azimuth)
{
    std::lock_guard lock(m_routesLock);
    return m_routes.GetActiveRouteAzimuth(azimuth);
}

int CDeviceArray::LockedGetBoundingBox(double& midLon, double& midLat, double& eastWest, double& northSouth)
{
    std::lock_guard lock(m_routesLock);
    return m_routes.GetBoundingBox(midLon, midLat, eastWest, northSouth);
}

int CDeviceArray::LockedSelectAdjacentRoute(int direction, double lon, double lat, double& startLon,
                                            double& startLat, double& endLon, double& endLat, std::string& name)
{
    std::lock_guard lock(m_routesLock);
    return m_routes.SelectAdjacentRoute(direction, lon, lat, startLon, startLat, endLon, endLat, name);
}

int CDeviceArray::LockedGetRouteStyles(COLORREF& colour, int& width, int& style, std::vector<double>& lons,
                                       std::vector<double>& lats, std::string& name)
{
    std::lock_guard lock(m_routesLock);
    return m_routes.GetRoutePen(colour, width, style, lons, lats, name);
}

int CDeviceArray::LockedGetActiveRoutePolyline(COLORREF& colour, int& width, int& style, std::vector<double>& lons,
                                               std::vector<double>& lats, std::string& name, double length)
{
    std::lock_guard lock(m_routesLock);
    return m_routes.GetActiveRoutePolyline(length, colour, width, style, lons, lats, name);
}

void CDeviceArray::LockedResetRouteIteration() { LockedRewindRoutes(); }

int CDeviceArray::LockedRewindRoutes()
{
    // The position of the listing is kept inside m_routes, so one Rewind followed by repeated
    // LockedListRoutes calls makes a listing. The lock is free between the calls, so a second
    // listing at the same time would move the same position.
    std::lock_guard lock(m_routesLock);
    return m_routes.Rewind();
}

int CDeviceArray::LockedListRoutes(CSurveyLine& line, std::string& name)
{
    std::lock_guard lock(m_routesLock);
    return m_routes.GetNext(line, name);
}

int CDeviceArray::LockedSetRouteCoverage(const std::string& name, double coverage)
{
    std::lock_guard lock(m_routesLock);
    return m_routes.SetRouteCoverage(name, coverage);
}

int CDeviceArray::LockedDeactivateRoute(const std::string& name)
{
    std::lock_guard lock(m_routesLock);
    return m_routes.DeactivateRoute(name);
}

int CDeviceArray::LockedReverseActiveRoute()
{
    std::lock_guard lock(m_routesLock);
    return m_routes.ReverseActiveRoute();
}

int CDeviceArray::LockedOrientActiveRoute(double lon, double lat)
{
    std::lock_guard lock(m_routesLock);
    return m_routes.OrientActiveRoute(lon, lat);
}

void CDeviceArray::LockedCopyLines(const CSurveyLines& lines)
{
    // Replaces all routes in one step; readers see the old set or the new one. The lock guards
    // this survey's routes, while the argument is the caller's to protect.
    std::lock_guard lock(m_routesLock);
    m_routes.CopyFrom(lines);
}

void CDeviceArray::LockedGetLines(CSurveyLines& lines)
{
    std::lock_guard lock(m_routesLock);
    lines.CopyFrom(m_routes);
}

int CDeviceArray::GetLockedLineFlag()
{
    std::lock_guard lock(m_routesLock);
    // Gives the number of routes, so 0 means that none are planned.
    return static_cast<int>(m_routes.routesByName.size());
}

int CDeviceArray::GetLockedCounter()
{
    std::lock_guard lock(m_routesLock);
    return m_routes.startLoggingOnActivation;
}

int CDeviceArray::GetRouteName(std::string& name)
{
    // The ends are required by the call and thrown away; just the name is wanted.
    double sLon, sLat, eLon, eLat;
    std::lock_guard lock(m_routesLock);
    if (m_routes.GetActiveRoute(sLon, sLat, eLon, eLat, name) == 1)
        return 1;
    // Callers get a usable name in any case; the result of 0 tells this placeholder from a real
    // route.
    name = "NO_PLANNED_ROUTE";
    return 0;
}

// --- display forwarding

void CDeviceArray::SetDisplayRate(double value)
{
    CompactDevices();
    for (CDevice* d : m_devices)
        d->SetDisplayRate(value);
    // The chart printer takes the inverse: a value of 2 gives a factor of 0.5, and 0.25 gives 4.
    // Zero and negative values leave its factor alone, which also avoids a division by zero.
    if (value > 0)
        m_chartPrinter.SetPlaybackSpeedFactor(1.0 / value);
}

namespace {

// Visits the map windows of the GPS devices. When f returns false the whole walk ends, not just
// that of one device. Null entries are skipped, so callers need not compact the list first.
template <class F> void ForEachMap(const std::vector<CDevice*>& devices, F f)
{
    for (CDevice* d : devices) {
        if (!d || !d->IsGpsDevice())
            continue;
        CDisplayArray& displays = d->GetDisplays();
        for (int i = 0; i < displays.GetTotalDisplay(); ++i)
            if (auto* map = dynamic_cast<CMapWnd*>(displays.GetDisplay(i)))
                if (!f(map))
                    return;
    }
}

} // namespace

int CDeviceArray::UpdateRouteDisplays()
{
    // Copies the active route's ends before any map is touched, so the redrawing below runs
    // without the routes' lock.
    double sLon = 0, sLat = 0, eLon = 0, eLat = 0;
    std::string name;
    const bool active = LockedGetActiveRouteEnds(sLon, sLat, eLon, eLat, name) > 0;
    // Another survey's maps draw the open survey's routes.
    if (GetOpenSurvey() != this)
        return 1;
    int option = 0;
    {
        // The lock is held for this one read and released before the windows are updated.
        std::lock_guard lock(m_routesLock);
        option = m_routes.manualDeactivationOnly;
    }
    SetCrossTrackOption(option);
    ForEachMap(m_devices, [&](CMapWnd* map) {
        // The route layer is rebuilt before the layers are invalidated and redrawn, so the redraw
        // shows the new routes. A map without a view still gets its layer.
        map->RebuildRouteLayer(0);
        if (CMapViewLink* view = map->GetView()) {
            if (active)
                view->SetIndicatorRoute(sLon, sLat, eLon, eLat, name);
            else
                view->StopIndicators();
        }
        map->InvalidateLayers();
        map->RedrawView();
        return true;
    });
    return 1;
}

int CDeviceArray::SetGpsDisplayMode()
{
    CompactDevices();
    ForEachMap(m_devices, [](CMapWnd* map) {
        map->displayMode = 3;
        return true;
    });
    // This is the number of devices, not of the maps that were changed.
    return GetDeviceCount();
}

void CDeviceArray::RefreshGpsDisplays()
{
    CompactDevices();
    ForEachMap(m_devices, [](CMapWnd* map) {
        map->InvalidateLayers();
        map->RedrawView();
        return true;
    });
}

int CDeviceArray::GetMapOption()
{
    // The first map found speaks for all; SetMapOption writes to that same map. Without a map the
    // value is 0.
    int value = 0;
    ForEachMap(m_devices, [&](CMapWnd* map) {
        value = map->laybackOption;
        return false;
    });
    return value;
}

void CDeviceArray::SetMapOption(int value)
{
    ForEachMap(m_devices, [&](CMapWnd* map) {
        map->laybackOption = value;
        return false;
    });
}

int CDeviceArray::SaveAllDisplayPlacements()
{
    CompactDevices();
    for (CDevice* d : m_devices)
        d->SaveDisplayPlacements();
    return 1;
}

namespace {

template <class F> void ForEachCrossTrack(const std::vector<CDevice*>& devices, F f)
{
    // Returning true keeps ForEachMap going, so the cross-track windows of all maps are reached.
    ForEachMap(devices, [&](CMapWnd* map) {
        for (CPluginCrossTrack* w : CrossTrackWindows(map->GetPluginList()))
            f(*w);
        return true;
    });
}

} // namespace

void CDeviceArray::SetCrossTrackMode(int units)
{
    ForEachCrossTrack(m_devices, [&](CPluginCrossTrack& w) { w.SetDisplayUnits(units); });
}

void CDeviceArray::SetCrossTrackOption(int option)
{
    ForEachCrossTrack(m_devices, [&](CPluginCrossTrack& w) { w.SetRouteOption(option); });
}

int CDeviceArray::HasCrossTrackPlugin()
{
    int found = 0;
    ForEachMap(m_devices, [&](CMapWnd* map) {
        found = CrossTrackWindows(map->GetPluginList()).empty() ? 0 : 1;
        // Goes on while nothing is found and stops at the first map that has such a window.
        return found == 0;
    });
    return found;
}

namespace {

// Both kinds of view: maps and charts.
template <class MapF, class ChartF> void ForEachView(const std::vector<CDevice*>& devices, MapF onMap, ChartF onChart)
{
    for (CDevice* d : devices) {
        if (!d)
            continue;
        CDisplayArray& displays = d->GetDisplays();
        for (int i = 0; i < displays.GetTotalDisplay(); ++i) {
            CDisplay* display = displays.GetDisplay(i);
            if (auto* map = dynamic_cast<CMapWnd*>(display)) {
                // A window without a view is passed over, so the callbacks get a reference and
                // need no null test.
                if (CMapViewLink* view = map->GetView())
                    onMap(*view);
            } else if (auto* chart = dynamic_cast<CSlotWnd*>(display)) {
                if (CChartViewBase* view = chart->GetView())
                    onChart(*view);
            }
        }
    }
}

} // namespace

void CDeviceArray::DetachCloneWindow(CCloneWnd* clone)
{
    // Every view is told, as nothing here records which one the clone belongs to.
    ForEachView(
        m_devices, [&](CMapViewLink& view) { view.CloseCloneWindows(clone); },
        [&](CChartViewBase& view) { view.RemoveCloneWindow(clone); });
}

void CDeviceArray::StopPluginWindows()
{
    ForEachView(
        m_devices, [](CMapViewLink& view) { view.StopPluginWindows(); },
        [](CChartViewBase& view) { view.StopPluginWindows(); });
}

// The result prefers the gyro, then the GPS, then 0. With a gyro at 91.5 and a GPS at 90 it is
// 91.5. As 0 is also a true heading, a caller that must know whether a device exists has to look
// at the outputs, where 99999 means there is none. Either pointer may be null.
double CDeviceArray::GetGpsAndGyroHeading(double* gps, double* gyro)
{
    // Drawing and timer threads call this: the list holds still meanwhile.
    std::lock_guard lock(m_devicesLock);
    const CGps* gpsDevice = nullptr;
    const CGyro* gyroDevice = nullptr;
    // The first device of each kind counts. Null entries are harmless, since dynamic_cast passes
    // null through, so the list need not be compacted on these threads.
    for (CDevice* d : m_devices) {
        if (!gpsDevice)
            gpsDevice = dynamic_cast<const CGps*>(d);
        if (!gyroDevice)
            gyroDevice = dynamic_cast<const CGyro*>(d);
    }
    if (gps)
        *gps = gpsDevice ? gpsDevice->GetHeading() : 99999;
    if (gyro)
        *gyro = gyroDevice ? gyroDevice->GetHeading() : 99999;
    return gyroDevice ? gyroDevice->GetHeading() : gpsDevice ? gpsDevice->GetHeading() : 0;
}

void CDeviceArray::RearmAlarmWindows()
{
    CompactDevices();
    for (CDevice* d : m_devices)
        if (CAlarm* a = d->GetAlarmWindow(); a && !d->IsEventMarkDevice())
            a->ClearClosing();
}

void CDeviceArray::StopAlarmTimers()
{
    CompactDevices();
    for (CDevice* d : m_devices)
        if (CAlarm* a = d->GetAlarmWindow()) {
            // The watchdog is stopped before the window is marked as closing, so no tick works on
            // a window on its way out.
            a->StopWatchdog();
            a->SetClosing();
        }
}

// --- other operations

int CDeviceArray::GetLineNumber() const
{
    // In a played survey the number comes from the recorded run line. The pointer is loaded once,
    // so the test and both uses see the same engine even if it is replaced meanwhile.
    if (CPlayBackData* engine = m_playback ? m_playbackDialog.load() : nullptr)
        return engine->GetLineNumber(engine->GetRunLine());
    return m_currentLine.GetLineNumber();
}

void CDeviceArray::SetGpsTimeOffset(const double* values, double timeMs)
{
    // Without the port service there is no time base to compare with, so the offset stays as it
    // was. Otherwise values must hold at least six numbers.
    if (!GetSurveyContext().IsCommDrvReady() || !values)
        return;
    // values[5] is the GPS time of day (hhmmss.sss). 64 bits: thousandths of
    // a millisecond overflow 32 bits beyond about 35 minutes.
    m_gpsTimeOffset = static_cast<std::int64_t>(GpsTimeOffsetMs(timeMs, values[5])) * 1000;
}

double CDeviceArray::GetGpsTimeOffset() const
{
    if (!GetSurveyContext().IsCommDrvReady())
        return 0.0;
    // Back from thousandths to milliseconds: an offset of 1234 ms is held as 1234000 and returned
    // as 1234.0.
    return m_gpsTimeOffset.load() / 1000.0;
}

// --- the survey file

namespace {

// Version of the survey file being read, for code that reads a part of it without the survey at
// hand. Serialize sets it before reading the first object.
std::atomic<int> g_archiveVersion{CDeviceArray::FORMAT_VERSION};


constexpr char kDefaultHardwareName[] = "Default.hrw";

[[noreturn]] void BadSurveyFile(CArchive& ar)
{
    // The exception leaves Serialize with m_loadFailed still at 1; LoadProject catches it and
    // returns 0.
    const std::string path = ar.GetFilePath();
    AfxThrowArchiveException(CArchiveException::badSchema, path.empty() ? "File" : path);
}

// "Default.hrw" anywhere in the name means the file of the settings folder.
bool ResolveSurveyPath(const std::string& fileName, std::string& path)
{
    // Any other name is used as given. The search respects case, so "default.hrw" is an ordinary
    // file. Returns false only if the settings folder's path cannot be had.
    path = fileName;
    if (fileName.find(kDefaultHardwareName) == std::string::npos)
        return true;
    return GetSurveyContext().GetDefaultHardwarePath(path) == 0;
}

} // namespace

int GetArchiveVersion() { return g_archiveVersion.load(); }

// Writes the current format and reads all versions from 1 up to it. Both halves must name the
// fields in the same order, as the stream carries no labels. A new field therefore needs a higher
// FORMAT_VERSION and a version test on the reading side, or older files would be read out of step.
void CDeviceArray::Serialize(CArchive& ar)
{
    CSurveyContext& context = GetSurveyContext();
    // Set to failed first and cleared at the end of each half, so an exception anywhere in between
    // leaves the failure standing.
    m_loadFailed = 1;
    if (ar.IsStoring()) {
        // A protected survey without a password gets one at its first save. One that was loaded
        // has been asked for already, so saving keeps its password.
        if (m_passwordProtected && !m_passwordAsked) {
            const std::string clear = context.SetUpSurveyPassword();
            m_password = clear.empty() ? clear : HashSurveyPassword(clear);
            m_passwordAsked = 1;
        }
        // A clear text taken over from an older file is written hashed; an
        // empty one reveals nothing and stays as it is.
        if (!m_password.empty() && !IsHashedSurveyPassword(m_password))
            m_password = HashSurveyPassword(m_password);
        const SurveySettings settings = context.GetSettings();
        // The 1 and the 0 after the magic number are the two values that the reading side steps
        // over.
        ar << FILE_MAGIC << 1 << 0 << FORMAT_VERSION << m_passwordProtected << m_password;
        ar << settings.userFlagFile << settings.userFlagColor << settings.userFlagAppendMode
           << settings.userFlagAutosaveMode;
        ar.WriteCount(static_cast<DWORD>(m_devices.size()));
        for (CDevice* d : m_devices)
            ar.WriteObject(d);
        m_currentLine.Serialize(ar);
        m_titler.Serialize(ar);
        m_chartPrinter.Serialize(ar);
        m_interpolator.Serialize(ar);
        m_statusOutput.Serialize(ar);
        ar << m_pageFileName;
        if (m_page)
            if (auto get = PRINT_EXPORT(GetPrintedPages))
                m_printedPages = get(m_page);
        ar << m_printedPages << settings.surveyUnits;
        UserFlagsRecord flags;
        context.GetUserFlags(flags);
        StoreUserFlagsRecord(ar, flags);
        ar << static_cast<int>(m_transmitters.size());
        for (CTransmitter* t : m_transmitters)
            t->Serialize(ar);
        ar << m_incrementalLogging.load() << m_incrementalPeriod.load();
        {
            std::lock_guard lock(m_routesLock);
            m_routes.Store(ar);
        }
        StoreTextList(ar, m_assessmentFiles);
        m_savedText = context.GetProgramTitle() + " time: " + LocalTimeText("%m/%d/%y %H:%M");
        // The creation text stays the same over all saves while the other is renewed. An empty one
        // is replaced by the time of this save.
        ar << (m_createdText.empty() ? m_savedText : m_createdText) << m_savedText;
        CWndPlacement placement;
        context.GetMainWindowPlacement(placement.m_wp);
        placement.m_wp.length = sizeof(WindowPlacementRecord);
        StoreWndPlacement(ar, placement.m_wp);
        m_loadFailed = 0;
        return;
    }

    int magic = 0;
    ar >> magic;
    if (magic != FILE_MAGIC)
        BadSurveyFile(ar);
    int reserved = 0;
    // Two numbers are read into one variable just to move the stream on to the version.
    ar >> reserved >> reserved;
    ar >> m_formatVersion;
    g_archiveVersion = m_formatVersion;
    const int version = m_formatVersion;
    if (version < 1 || version > FORMAT_VERSION)
        BadSurveyFile(ar);

    if (version >= 2) {
        ar >> m_passwordProtected >> m_password;
        if (version >= 3) {
            ar >> m_flagsFileName >> m_flagsSetting1 >> m_flagsSetting2 >> m_flagsSetting3;
            // The stored value is still read, to keep the stream in step, but this setting is 1
            // after loading whatever the file holds.
            m_flagsSetting3 = 1;
        }
        if (m_passwordProtected && !m_passwordAsked) {
            m_passwordRefused = context.AskSurveyPassword(m_password) == IDOK ? 0 : 1;
            // Marks the question as done, so it is put once for this survey, and a later save does
            // not ask for a new password.
            m_passwordAsked = 1;
        }
    }

    // Each device is owned by the list as soon as it is read, so a load that
    // fails later leaves nothing to leak; an object the stream names twice is
    // kept once.
    const DWORD count = ar.ReadCount();
    for (DWORD i = 0; i < count; ++i) {
        auto* d = static_cast<CDevice*>(ar.ReadObject(RUNTIME_CLASS(CDevice)));
        if (!d)
            continue;
        // Listing the same object twice would make CloseDevices destroy and delete it twice.
        if (ar.LastReadWasReference()) {
            Trace("Survey file names device %s twice\n", d->GetAlias().c_str());
            continue;
        }
        d->SetOwner(this);
        // AddDevice is not used here, so no expression file is loaded; CompactDevices sets the
        // indices at the next survey-wide step.
        m_devices.push_back(d);
    }
    m_currentLine.Serialize(ar);
    m_titler.Serialize(ar);
    m_chartPrinter.Serialize(ar);
    if (version >= 2)
        m_interpolator.Serialize(ar);
    if (version >= 4)
        m_statusOutput.Serialize(ar);
    if (version >= 5) {
        ar >> m_pageFileName >> m_printedPages;
        // Needs the page name and count just read, and the survey folder that LoadProject set
        // beforehand. Its result is ignored, so a survey still loads without a printing library.
        LoadPrintLayout();
    }
    if (version >= 6) {
        int units = 0;
        ar >> units;
        context.SetSurveyUnits(units);
    }
    if (version >= 7) {
        Trace("Loading flags from archivele\n");
        UserFlagsRecord flags;
        LoadUserFlagsRecord(ar, flags);
        context.SetUserFlags(flags);
    }
    if (version >= 8) {
        // The file's transmitters replace those already there, which are freed first.
        for (CTransmitter* t : m_transmitters)
            delete t;
        m_transmitters.clear();
        int n = 0;
        ar >> n;
        // A negative count can come only from a damaged file, and what follows could not be read
        // in step.
        if (n < 0)
            BadSurveyFile(ar);
        for (int i = 0; i < n; ++i) {
            // Owned by the local pointer until it is complete, so an exception while reading frees
            // it.
            auto t = std::make_unique<CTransmitter>();
            t->Serialize(ar);
            m_transmitters.push_back(t.release());
        }
        int logging = 0, period = 0;
        ar >> logging >> period;
        // A period outside 0 to INCREMENTAL_PERIODS - 1 turns both values to 0, that is,
        // incremental logging off with the first period, rather than failing the load.
        if (period < 0 || period >= INCREMENTAL_PERIODS)
            logging = period = 0;
        m_incrementalLogging = logging;
        m_incrementalPeriod = period;
    }
    if (version >= 9) {
        {
            std::lock_guard lock(m_routesLock);
            // The rest of the file follows the block: reading on past a block
            // of unknown layout would fill the survey with garbage.
            if (version > 11) {
                if (m_routes.Load(ar) != 0)
                    BadSurveyFile(ar);
            } else
                m_routes.LoadBody(ar);
        }
        // Called after the block has released the lock, because UpdateRouteDisplays takes it
        // itself.
        UpdateRouteDisplays();
    }
    if (version >= 10)
        LoadTextList(ar, m_assessmentFiles);
    if (version >= 11) {
        ar >> m_createdText >> m_savedText;
        Trace("created %s\nsave %s\n", m_createdText.c_str(), m_savedText.c_str());
        CWndPlacement placement;
        LoadWndPlacement(ar, placement.m_wp);
        context.ApplyMainWindowPlacement(placement.m_wp);
    }
    m_loadFailed = 0;
}

// Returns 1 when the whole file was read and 0 otherwise. After a failure the devices read so far
// stay in the list and are freed with the survey.
int CDeviceArray::LoadProject(const std::string& fileName)
{
    m_loadFailed = 0;
    std::string path;
    if (!ResolveSurveyPath(fileName, path))
        return 0;
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    // Set before reading, as Serialize uses it to find the page file beside the survey. If no
    // absolute path can be made, the folder of the name as given is used.
    m_surveyFolder = FolderOf(ec ? path : full.string());
    CFile file;
    // Others may read the file meanwhile but not write it, so it cannot change halfway through.
    if (!file.Open(path, CFile::modeRead | CFile::shareDenyWrite))
        return 0;
    try {
        CArchive ar(&file, CArchive::load, 4096);
        Serialize(ar);
        ar.Close();
    } catch (const CArchiveException& e) {
        Trace("Survey file %s: archive error %d\n", path.c_str(), e.m_cause);
        m_loadFailed = 1;
    } catch (const std::exception& e) {
        Trace("Survey file %s: %s\n", path.c_str(), e.what());
        m_loadFailed = 1;
    }
    file.Close();
    return m_loadFailed ? 0 : 1;
}

int CDeviceArray::SaveProject(const std::string& fileName, int serviceLog)
{
    // Kept even if the save fails, as it is set before anything is tried.
    m_serviceLogEnabled = serviceLog;
    std::string path;
    if (!ResolveSurveyPath(fileName, path))
        return 0;
    // The whole record is made in memory first: a device that cannot store
    // itself, like a full disk, leaves the file on disk as it was.
    std::string reason;
    CMemFile mem;
    try {
        CArchive ar(&mem, CArchive::store, 4096);
        Serialize(ar);
        ar.Close();
    } catch (const std::exception& e) {
        // An empty reason means success below, so an exception without a text gets a standing one.
        reason = *e.what() ? e.what() : "the survey could not be stored";
    }
    // Runs only if the record is complete in memory. errno is read right after the failed write,
    // before another call can change it.
    if (reason.empty() && !WriteFileAtomically(path, mem.Data().data(), mem.Data().size()))
        reason = std::strerror(errno);
    if (!reason.empty()) {
        Trace("Survey file %s not written: %s\n", path.c_str(), reason.c_str());
        AfxMessageBox("Project File Could Not Be written\n" + FileWrittenThrough(path) + "\n" + reason);
        return 0;
    }
    return 1;
}
