/*
 * Lets the user set a flag at a point of the page: a dialog asks for its name, type and the
 * channels that give X and Y, then SetFlagCommand looks up the position and hands the flag to a
 * callback. The dialog keeps its state in index members, which ReadFields takes from the controls
 * and ShowFields puts back. Each handler reads first, changes members and lists, then shows, so
 * other entries survive. Start must fill the lists before the dialog runs, and accept turns the
 * indexes into the names the command uses.
 */
#include "printlib/dialogs/PrintFlagDlg.h"

#include "platform/Trace.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"
#include "printlib/FlagPosition.h"
#include "printlib/MagPage.h"
#include "platform/ui/DialogExchange.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

QComboBox* List(QWidget* parent, const char* name)
{
    auto* list = new QComboBox(parent);
    list->setObjectName(name);
    list->setMinimumWidth(140);
    return list;
}

constexpr double FLAG_HALF_WINDOW = 60.0;

} // namespace

CPrintFlagDlg::CPrintFlagDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Set flag");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_nameEdit = new QLineEdit(this);
    m_nameEdit->setObjectName("flagName");
    m_timeLabel = new QLabel(this);
    m_timeLabel->setObjectName("flagTime");
    m_timeLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_typeList = List(this, "flagType");
    form->addRow("Please enter flag name:", m_nameEdit);
    form->addRow("Flag time:", m_timeLabel);
    form->addRow("Flag type:", m_typeList);
    layout->addLayout(form);
    // Creates one axis group and stores its two lists through the reference parameters. The
    // connections below need those pointers, so both calls must come before them.
    auto axis = [this, layout](const char* title, QComboBox*& device, QComboBox*& channel, const char* deviceName,
                               const char* channelName) {
        auto* group = new QGroupBox(title, this);
        auto* groupForm = new QFormLayout(group);
        device = List(group, deviceName);
        channel = List(group, channelName);
        groupForm->addRow("Device:", device);
        groupForm->addRow("Channel:", channel);
        layout->addWidget(group);
    };
    axis("X-position:", m_xDeviceList, m_xChannelList, "xDevice", "xChannel");
    axis("Y-position:", m_yDeviceList, m_yChannelList, "yDevice", "yChannel");
    AddOkCancelButtons(this, layout);
    // The activated signal comes from the user's choice only. Filling a list or setting its index
    // in code does not call these handlers, which is why Start calls them itself.
    connect(m_xDeviceList, &QComboBox::activated, this, [this] { OnXDevice(); });
    connect(m_yDeviceList, &QComboBox::activated, this, [this] { OnYDevice(); });
    connect(m_typeList, &QComboBox::activated, this, [this] { OnFlagType(); });
}

// An empty list, or one with nothing selected, reads as -1. This overwrites m_flagType too, which
// matters to Start.
void CPrintFlagDlg::ReadFields()
{
    m_flagName = EncodeCoreText(m_nameEdit->text());
    m_xDeviceIndex = m_xDeviceList->currentIndex();
    m_yDeviceIndex = m_yDeviceList->currentIndex();
    m_xChannelIndex = m_xChannelList->currentIndex();
    m_yChannelIndex = m_yChannelList->currentIndex();
    m_flagType = m_typeList->currentIndex();
}

void CPrintFlagDlg::ShowFields()
{
    ShowText(m_nameEdit, m_flagName);
    m_timeLabel->setText(ToQString(m_flagTimeText));
    m_xDeviceList->setCurrentIndex(m_xDeviceIndex);
    m_yDeviceList->setCurrentIndex(m_yDeviceIndex);
    m_xChannelList->setCurrentIndex(m_xChannelIndex);
    m_yChannelList->setCurrentIndex(m_yChannelIndex);
    m_typeList->setCurrentIndex(m_flagType);
}

// Refilling loses the selected channel, so callers set the channel index and call ShowFields
// afterwards.
void CPrintFlagDlg::FillChannels(QComboBox* list, int device)
{
    list->clear();
    for (const std::string& name : m_catalogue.ChannelsOf(device))
        list->addItem(ToQString(name));
}

// Runs once per dialog; a later exec keeps the lists and entries. The device lists are filled
// first, since the handlers called here read their current index.
void CPrintFlagDlg::Start()
{
    if (m_started)
        return;
    m_started = true;
    // The device handlers call ReadFields while the type list is still empty, which sets
    // m_flagType to -1. The caller's type is kept here and put back once the list is filled.
    const int remembered = m_flagType;
    m_xDeviceList->clear();
    m_yDeviceList->clear();
    for (const std::string& name : m_catalogue.deviceNames) {
        m_xDeviceList->addItem(ToQString(name));
        m_yDeviceList->addItem(ToQString(name));
    }
    FillChannels(m_xChannelList, m_xDeviceIndex);
    FillChannels(m_yChannelList, m_yDeviceIndex);
    m_flagType = -1;
    ShowFields();
    OnXDevice();
    OnYDevice();
    m_typeList->clear();
    for (const std::string& type : FlagTypesFor(m_catalogue.deviceNames))
        m_typeList->addItem(ToQString(type));
    m_flagType = remembered;
    ShowFields();
    // Applies the automatic channels of the remembered type as if the user had just picked it. It
    // rereads m_flagType from the list, hence the second restore.
    OnFlagType();
    m_flagType = remembered;
    ShowFields();
}

int CPrintFlagDlg::exec()
{
    Start();
    return QDialog::exec();
}

// The old channel index belongs to the previous device, so the choice falls back to the first
// channel, or -1 if the device has none.
void CPrintFlagDlg::OnXDevice()
{
    ReadFields();
    FillChannels(m_xChannelList, m_xDeviceIndex);
    m_xChannelIndex = m_xChannelList->count() > 0 ? 0 : -1;
    ShowFields();
}

// Works on the Y lists alone; the X choice is read and shown again unchanged.
void CPrintFlagDlg::OnYDevice()
{
    ReadFields();
    FillChannels(m_yChannelList, m_yDeviceIndex);
    m_yChannelIndex = m_yChannelList->count() > 0 ? 0 : -1;
    ShowFields();
}

// For the types GPS and FISH, picks one device for both axes and finds the channels by name
// prefix. Other types return early and leave the manual choice in place.
void CPrintFlagDlg::OnFlagType()
{
    ReadFields();
    const std::string type = EncodeCoreText(m_typeList->currentText()).substr(0, 99);
    const char *xPrefix = nullptr, *yPrefix = nullptr;
    if (type == "GPS") {
        xPrefix = "Lon";
        yPrefix = "Lat";
    } else if (type == "FISH") {
        xPrefix = "SHIFT_LON";
        yPrefix = "SHIFT_LAT";
    } else {
        return;
    }
    const int device = FlagTypeDevice(m_catalogue.deviceNames, type);
    // With no matching device the lists stay as they were, and the user picks the channels by
    // hand.
    if (device < 0) {
        AfxMessageBox("Could not adjust device / channels automatically.\n Please specify X- Y- positions manually",
                      MB_OK | MB_ICONINFORMATION);
        return;
    }
    // With channels Time, Lat and Lon, type GPS ends at X index 2 and Y index 1.
    m_xDeviceIndex = m_yDeviceIndex = device;
    FillChannels(m_xChannelList, device);
    FillChannels(m_yChannelList, device);
    // The list's own prefix search: letter case does not matter.
    m_xChannelIndex = std::max(0, m_xChannelList->findText(xPrefix, Qt::MatchStartsWith));
    m_yChannelIndex = std::max(0, m_yChannelList->findText(yPrefix, Qt::MatchStartsWith));
    // A failed search gives -1, which max turns into 0, the first channel. An empty list has no
    // first channel, so the index goes back to -1.
    if (m_xChannelList->count() == 0)
        m_xChannelIndex = -1;
    if (m_yChannelList->count() == 0)
        m_yChannelIndex = -1;
    ShowFields();
}

// The dialog stays open until there is a flag name and all four lists have a selection; only the
// missing name brings a message.
void CPrintFlagDlg::accept()
{
    ReadFields();
    if (m_flagName.empty()) {
        AfxMessageBox("Please enter your flag name.", MB_OK | MB_ICONINFORMATION);
        FocusControl(m_nameEdit);
        return;
    }
    if (m_xDeviceIndex < 0 || m_yDeviceIndex < 0 || m_xChannelIndex < 0 || m_yChannelIndex < 0)
        return;
    m_xDevice = m_catalogue.deviceNames[m_xDeviceIndex];
    m_yDevice = m_catalogue.deviceNames[m_yDeviceIndex];
    // Channels of all devices lie in one list, and the index counts from the device's first. If
    // that is at 5, index 2 means channelNames[7]. A place past the end gives an empty name.
    const auto channel = [this](int device, int index) {
        const std::size_t at = static_cast<std::size_t>(m_catalogue.FirstChannel(device) + index);
        return at < m_catalogue.channelNames.size() ? m_catalogue.channelNames[at] : std::string();
    };
    m_xChannel = channel(m_xDeviceIndex, m_xChannelIndex);
    m_yChannel = channel(m_yDeviceIndex, m_yChannelIndex);
    QDialog::accept();
}

// Returns 1 when the flag went to the callback, -1 when no position was found, and 0 when nothing
// was added: no slot at the point, no devices, no interface array, a cancelled dialog or no
// callback.
int SetFlagCommand(QWidget* parent, CMagPage& page, double x, double y, const DeviceCatalogue& catalogue,
                   FlagChoice& last, PrintAddFlagCallback addFlag, void* context)
{
    if (!page.FindSlotAt(x, y, nullptr) || catalogue.DeviceCount() == 0 || !page.interfaceArray)
        return 0;
    char date[40] = {}, time[40] = {};
    // One call gives the page time and its two texts; the dialog shows the same texts that the
    // callback later receives.
    const double flagPage = page.TimeAtY(y, date, time);
    CPrintFlagDlg dlg(parent);
    dlg.m_flagTimeText = std::string(date) + " " + time;
    dlg.m_xDevice = last.xDevice;
    dlg.m_yDevice = last.yDevice;
    dlg.m_xChannel = last.xChannel;
    dlg.m_yChannel = last.yChannel;
    dlg.m_flagType = last.flagType;
    dlg.m_catalogue = catalogue;
    if (dlg.exec() != QDialog::Accepted)
        return 0;
    // Stored before the position is looked up, so the choices are remembered even if that fails.
    last.xDevice = dlg.m_xDevice;
    last.yDevice = dlg.m_yDevice;
    last.xChannel = dlg.m_xChannel;
    last.yChannel = dlg.m_yChannel;
    last.flagType = dlg.m_flagType;
    Trace("X: %s %s\nY: %s %s\n", last.xDevice.c_str(), last.xChannel.c_str(), last.yDevice.c_str(),
          last.yChannel.c_str());

    // The position lookup and the callback both take the converted time, not the page time. Zero
    // or less is refused without a lookup.
    const double flagSeconds = PageSecondsToDataSeconds(flagPage);
    double px = 0, py = 0;
    if (flagSeconds <= 0 || FetchFlagPosition(page, flagSeconds, FLAG_HALF_WINDOW, last.xDevice, last.xChannel,
                                              last.yDevice, last.yChannel, &px, &py) != 1) {
        AfxMessageBox("Can not interpolate flag position - there is no data near the flag point",
                      MB_OK | MB_ICONINFORMATION);
        return -1;
    }
    if (!addFlag || !context)
        return 0;
    // The name, date and time pointers refer to local objects of this call, so the callback must
    // copy any text it keeps.
    addFlag(context, last.flagType, px, py, flagSeconds, dlg.m_flagName.c_str(), date, time,
            LineNumberOf(page.lineText));
    return 1;
}
