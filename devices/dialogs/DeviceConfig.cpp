/*
 * Runs the dialog in which the operator adds, removes and sets up the survey's devices, or, in its
 * second form, their display and printer slots. The constructor builds one of the two forms from
 * the template id, then compacts the survey's device array and fills the list from it. A list row
 * serves as the index into that array, so the handlers for existing devices compact first and give
 * up if that changed anything. FINISH reports through the dialog result whether the survey was
 * touched.
 */
#include "DeviceConfig.h"

#include "devices/links/Connection.h"
#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/DeviceCatalogue.h"
#include "devices/SurveyContext.h"
#include "devices/dialogs/TerminalDlg.h"
#include "instruments/timing/TimeSource.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Holds g_bCreatingDevice set while a device is being made. The destructor clears it on the early
// returns of OnAdd, and End clears it sooner, once the device is in the survey. Clearing sets 0
// rather than the earlier value, so scopes must not be nested.
struct CreatingDeviceScope
{
    CreatingDeviceScope() { g_bCreatingDevice = 1; }
    ~CreatingDeviceScope() { g_bCreatingDevice = 0; }
    void End() { g_bCreatingDevice = 0; }
};

// Tolerates a null survey and empty places in its device array.
bool SurveyHasGps(const CDeviceArray* survey)
{
    if (survey)
        for (CDevice* d : survey->m_devices)
            if (d && d->IsGpsDevice())
                return true;
    return false;
}

} // namespace

CDeviceConfig::CDeviceConfig(CDeviceArray* survey, int templateId, QWidget* parent)
    : QDialog(parent), m_survey(survey), m_templateId(templateId)
{
    const bool input = templateId == IDD_INPUT_DEVICES;
    setWindowTitle(input ? "Input Devices Configuration" : "Display configuration");
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    auto* finish = new QPushButton("FINISH", this);
    m_deviceList = new QListWidget(this);
    m_deviceList->setMinimumWidth(420);
    // Each form creates only its own buttons and lists, so code shared by both must test for a
    // null widget or for the template id first.
    if (input) {
        m_catalogueList = new QListWidget(this);
        m_addButton = new QPushButton("ADD   >>", this);
        m_removeButton = new QPushButton("Remove  ", this);
        m_propertiesButton = new QPushButton("Properties", this);
        m_terminalButton = new QPushButton("Terminal...", this);
        grid->addWidget(new QLabel("Available Input Devices", this), 0, 0);
        grid->addWidget(new QLabel("Connected Input Devices", this), 0, 2);
        grid->addWidget(m_catalogueList, 1, 0);
        auto* middle = new QVBoxLayout;
        middle->addStretch();
        middle->addWidget(m_addButton);
        middle->addWidget(m_removeButton);
        middle->addStretch();
        grid->addLayout(middle, 1, 1);
        grid->addWidget(m_deviceList, 1, 2);
        auto* right = new QVBoxLayout;
        right->addWidget(m_propertiesButton);
        right->addWidget(m_terminalButton);
        right->addStretch();
        right->addWidget(finish);
        grid->addLayout(right, 1, 3);
        connect(m_addButton, &QPushButton::clicked, this, &CDeviceConfig::OnAdd);
        connect(m_removeButton, &QPushButton::clicked, this, &CDeviceConfig::OnRemove);
        connect(m_propertiesButton, &QPushButton::clicked, this, &CDeviceConfig::OnProperties);
        connect(m_terminalButton, &QPushButton::clicked, this, &CDeviceConfig::OnTerminal);
        connect(m_catalogueList, &QListWidget::currentRowChanged, this, &CDeviceConfig::UpdateAddButton);
        // In playback the buttons are disabled, but a double click on the list still arrives, so
        // it needs its own test. The device list below does the same.
        connect(m_catalogueList, &QListWidget::itemDoubleClicked, this, [this] {
            if (!IsPlaybackMode())
                OnAdd();
        });
        connect(m_deviceList, &QListWidget::itemDoubleClicked, this, [this] {
            if (!IsPlaybackMode())
                OnProperties();
        });
    } else {
        m_displayButton = new QPushButton("Slots/Traces for Display", this);
        m_printerButton = new QPushButton("Slots/Traces for Printer", this);
        grid->addWidget(new QLabel("Connected Input Devices", this), 0, 0);
        grid->addWidget(m_deviceList, 1, 0);
        auto* right = new QVBoxLayout;
        right->addWidget(m_displayButton);
        right->addWidget(m_printerButton);
        right->addStretch();
        right->addWidget(finish);
        grid->addLayout(right, 1, 1);
        connect(m_displayButton, &QPushButton::clicked, this, &CDeviceConfig::OnDisplaySlots);
        connect(m_printerButton, &QPushButton::clicked, this, &CDeviceConfig::OnPrinterSlots);
        connect(m_deviceList, &QListWidget::itemDoubleClicked, this, &CDeviceConfig::OnDisplaySlots);
    }
    // Fires only when the current row really changes. A handler that alters a device but keeps its
    // row has to call the update methods itself.
    connect(m_deviceList, &QListWidget::currentRowChanged, this, [this] {
        UpdateOutputButtons();
        UpdateTerminalButton();
    });
    connect(finish, &QPushButton::clicked, this, &CDeviceConfig::OnFinish);

    // Opening.
    if (IsPlaybackMode())
        for (QPushButton* b : {m_removeButton, m_propertiesButton, m_addButton})
            if (b)
                b->setEnabled(false);
    if (m_catalogueList) {
        // The row chosen here is later used as an index into kDeviceCatalogue and compared with
        // the CATALOGUE_ values, so the names must be in that same order.
        if (m_survey)
            for (const std::string& name : m_survey->m_catalogue)
                m_catalogueList->addItem(DecodeCoreText(name));
        m_catalogueList->setCurrentRow(0);
    }
    // Must come before the fill, or the rows would be numbered by the array as it was before
    // compacting.
    if (m_survey)
        m_survey->CompactDevices();
    FillDeviceList();
    UpdateOutputButtons();
    UpdateAddButton();
    UpdateTerminalButton();
}

int CDeviceConfig::DoModal() { return exec() == QDialog::Accepted ? IDOK : IDCANCEL; }

void CDeviceConfig::FillDeviceList()
{
    m_deviceList->clear();
    if (m_survey)
        for (CDevice* d : m_survey->m_devices) {
            std::string text;
            // An empty place still gets a row, with blank text, so that the rows after it keep
            // matching their device index.
            if (d)
                d->GetDescription(text);
            m_deviceList->addItem(DecodeCoreText(text));
        }
    m_deviceList->setCurrentRow(m_deviceList->count() > 0 ? 0 : -1);
}

// Reads the description again, since a configuration dialog may have changed it. Does nothing when
// the row has no device or lies outside the list.
void CDeviceConfig::RefreshLine(int row)
{
    CDevice* d = m_survey ? m_survey->GetDevice(row) : nullptr;
    if (!d || row < 0 || row >= m_deviceList->count())
        return;
    std::string text;
    d->GetDescription(text);
    m_deviceList->item(row)->setText(DecodeCoreText(text));
    m_deviceList->setCurrentRow(row);
}

// True means the array changed and the list was refilled with its first row selected. The device
// the operator had picked may then be on another row, so callers stop instead of acting on the
// wrong one.
bool CDeviceConfig::CompactAndRefill()
{
    if (!m_survey || !m_survey->CompactDevices())
        return false;
    FillDeviceList();
    return true;
}

CDevice* CDeviceConfig::SelectedDevice() const
{
    const int row = m_deviceList->currentRow();
    return m_survey && row >= 0 ? m_survey->GetDevice(row) : nullptr;
}

// Decides only whether the ADD button is enabled. The GPS entry is judged by the devices of this
// survey, the other limited entries by instance counts or the time card, and an entry without a
// case may be added again and again.
bool CDeviceConfig::CanAdd(int entry) const
{
    if (IsPlaybackMode())
        return false;
    switch (entry) {
    case CATALOGUE_GPS: return !SurveyHasGps(m_survey);
    case CATALOGUE_ANALOG: return GetDeviceInstanceCount("CAnalogDevice") == 0;
    case CATALOGUE_EM61: return GetDeviceInstanceCount("CPpsDevice") == 0;
    case CATALOGUE_PPS: return IsTimeCardInUse() != 0;
    case CATALOGUE_SPEEDOMETER: return GetDeviceInstanceCount("CGyro") == 0;
    case CATALOGUE_GYRO: return GetDeviceInstanceCount("COre") == 0;
    case CATALOGUE_CABLE: return GetDeviceInstanceCount("CTriggerDevice") == 0;
    case CATALOGUE_MAG: return GetDeviceInstanceCount("CMag") == 0;
    default: return true;
    }
}

void CDeviceConfig::UpdateAddButton()
{
    if (m_addButton && m_catalogueList)
        m_addButton->setEnabled(CanAdd(m_catalogueList->currentRow()));
}

void CDeviceConfig::UpdateTerminalButton()
{
    if (m_terminalButton)
        m_terminalButton->setEnabled(m_survey && m_survey->GetDeviceCount() > 0 && m_deviceList->currentRow() >= 0);
}

void CDeviceConfig::UpdateOutputButtons()
{
    // The display and printer buttons exist only in this form, so the return also guards the
    // pointers used below.
    if (m_templateId != IDD_DISPLAYS)
        return;
    CDevice* d = SelectedDevice();
    // A device without channels has nothing to draw, so its output flags are cleared before it is
    // asked about its display and printer layout.
    if (d && d->GetChannelCount() <= 0)
        d->SetOutputFlags(0, 0);
    const bool gps = d && d->IsGpsDevice();
    m_displayButton->setVisible(d && d->HasDisplay());
    m_displayButton->setText(gps ? "Configure GPS Display" : "Slots/Traces for Display");
    m_printerButton->setVisible(d && d->HasPrinterLayout());
    m_printerButton->setText(gps ? "Configure GPS printer" : "Slots/Traces for Printer");
}

void CDeviceConfig::OnAdd()
{
    // Set by the click itself, so FINISH accepts even when the addition is then refused or
    // cancelled.
    m_changed = 1;
    CreatingDeviceScope creating;
    const int entry = m_catalogueList ? m_catalogueList->currentRow() : -1;
    if (!m_survey || entry < 0 || entry >= static_cast<int>(kDeviceCatalogueSize)) {
        UpdateAddButton();
        return;
    }
    // A double click in the catalogue gets here even while ADD is disabled, so these limits are
    // tested again, this time with a message.
    const char* refusal = nullptr;
    if (entry == CATALOGUE_GPS && SurveyHasGps(m_survey))
        refusal = "Can not add any more GPS device.\nOnly one GPS can be used!";
    else if (entry == CATALOGUE_ANALOG && GetDeviceInstanceCount("CAnalogDevice") > 0)
        refusal = "Can not add any more analog device.\nOnly one analog card can be used!";
    else if (entry == CATALOGUE_MAG && GetDeviceInstanceCount("CMag") > 0)
        refusal = "Can not add any more MAGNETOMETER device.\nOnly one MAGNETOMETER can be used!";
    if (refusal) {
        AfxMessageBox(refusal);
        return;
    }
    CDevice* device = CreateDeviceByClassName(kDeviceCatalogue[entry].className);
    if (!device) {
        AfxMessageBox(std::string("The device \"") + kDeviceCatalogue[entry].name +
                          "\" is not available in this version of the program.",
                      MB_ICONEXCLAMATION);
        UpdateAddButton();
        return;
    }
    // The device joins the survey before it is configured, and the pointer is then taken back from
    // the survey as its current device.
    m_survey->AddDevice(device);
    device = m_survey->GetCurrentDevice();
    // The creating mark must be gone by now, because devices get no alarm window while it is set
    // and CreateAlarmWindow follows below.
    creating.End();

    // A cancelled configuration undoes the addition: the device is destroyed and deleted, and no
    // row was inserted for it yet.
    if (device->Configure() == 0) {
        device->Destroy();
        delete device;
    } else {
        device->CreateAlarmWindow();
        // If compacting changed nothing, the existing rows are still right and only the new one is
        // inserted, at the device's own index. Otherwise the refill has already listed it.
        if (!CompactAndRefill()) {
            const int index = device->GetIndex();
            std::string text;
            device->GetDescription(text);
            m_deviceList->insertItem(index, DecodeCoreText(text));
            m_deviceList->setCurrentRow(index);
            UpdateOutputButtons();
        }
    }
    UpdateAddButton();
    UpdateTerminalButton();
}

void CDeviceConfig::OnRemove()
{
    m_changed = 1;
    if (CompactAndRefill())
        return;
    CDevice* device = SelectedDevice();
    if (!device)
        return;
    if (AfxMessageBox("Are you sure you want to remove this device?\nAll the hardware, display and printer settings "
                      "for this device will be removed!!!",
                      MB_ICONEXCLAMATION | MB_YESNO | MB_DEFBUTTON2) != IDYES)
        return;
    // takeItem hands the item over to the caller, hence the delete. The device pointer was fetched
    // earlier, because the current row means another device from here on.
    delete m_deviceList->takeItem(m_deviceList->currentRow());
    // The status output has to drop the device while the object still exists.
    if (m_survey)
        m_survey->m_statusOutput.RemoveDevice(device);
    device->Destroy();
    delete device;
    // Selects the last remaining row: after removing one of four devices, that is row 2.
    if (m_deviceList->count() > 0)
        m_deviceList->setCurrentRow(m_deviceList->count() - 1);
    UpdateOutputButtons();
    UpdateAddButton();
    UpdateTerminalButton();
}

void CDeviceConfig::OnProperties()
{
    if (CompactAndRefill())
        return;
    CDevice* device = SelectedDevice();
    // Cancelling leaves m_changed as it was, so merely looking at the properties does not make
    // FINISH accept.
    if (!device || device->Configure() == 0)
        return;
    m_changed = 1;
    RefreshLine(m_deviceList->currentRow());
    // Needed because RefreshLine selects the row that is already current, which sends no row
    // change.
    UpdateOutputButtons();
    if (device->IsAuxOptionSet())
        OnTerminal();
}

void CDeviceConfig::OnDisplaySlots()
{
    if (CompactAndRefill())
        return;
    CDevice* device = SelectedDevice();
    if (device && device->ShowDisplay())
        RefreshLine(m_deviceList->currentRow());
}

void CDeviceConfig::OnPrinterSlots()
{
    if (CompactAndRefill())
        return;
    CDevice* device = SelectedDevice();
    if (!device || !device->HasPrinterLayout())
        return;
    // The layout is tied to the selected device before its dialog opens, so that it is configured
    // for that device.
    device->GetPrinterLayout().AttachToDevice(device);
    device->GetPrinterLayout().Configure();
    RefreshLine(m_deviceList->currentRow());
}

void CDeviceConfig::OnTerminal()
{
    if (CompactAndRefill())
        return;
    CDevice* device = SelectedDevice();
    if (!device)
        return;
    CTerminalDlg dlg(this);
    dlg.m_link = device->GetLink();
    dlg.m_alias = device->GetAlias();
    // A terminator of 0 leaves the dialog's own line end in place.
    if (const int terminator = device->GetTerminator())
        dlg.m_lineEnd = terminator;
    dlg.m_deviceName = EncodeCoreText(m_deviceList->currentItem()->text());
    // Comes after the link and line end are set and before DoModal, which does not return until
    // the terminal is closed.
    dlg.InstallTap();
    dlg.DoModal();
}

// Accept and reject come out of DoModal as IDOK and IDCANCEL. The two entry points below ignore
// that answer and return 1 either way.
void CDeviceConfig::OnFinish()
{
    if (m_changed)
        accept();
    else
        reject();
}

// --- the survey's entry points

int CDeviceArray::ConfigureDevices()
{
    // This form can add and delete devices, so a running recorder is stopped first. It is not
    // started again here.
    if (IsRecorderRunning())
        StopRecorder();
    CDeviceConfig dlg(this, CDeviceConfig::IDD_INPUT_DEVICES);
    dlg.DoModal();
    return 1;
}

// Does not stop the recorder, unlike ConfigureDevices: this form has no buttons to add or remove
// devices.
int CDeviceArray::ShowDeviceConfig()
{
    CDeviceConfig dlg(this, CDeviceConfig::IDD_DISPLAYS);
    dlg.DoModal();
    return 1;
}
