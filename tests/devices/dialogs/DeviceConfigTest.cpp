// The device configuration dialog: catalogue, add rules, remove, properties,
// the display template and the terminal it opens.
#include "devices/DeviceTestSupport.h"
#include "devices/DialogTestSupport.h"

#include "devices/links/Connection.h"
#include "devices/DeviceCatalogue.h"
#include "devices/dialogs/DeviceConfig.h"
#include "devices/dialogs/SerialCfg.h"
#include "devices/SerialDevice.h"
#include "devices/dialogs/SerialDeviceCfg.h"
#include "devices/dialogs/TerminalDlg.h"
#include "instruments/timing/TimeSource.h"
#include "platform/ui/UiSeams.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Drives CDeviceConfig over a survey opened by OpenSurveyScope and checks the dialog's widgets
// together with the survey's devices. A modal dialog is answered by a handler passed to
// OnNextDialog before the call that opens it, and message box texts collect in a MessageRecorder,
// whose argument also sets the answer to a question. Device limits rest on shared counters and
// flags, so a test that changes one puts it back. COM numbers count from 1 but stored port indexes
// from 0, so port 234 is index 233.
constexpr int kCom = 234;

// A device the program takes for the survey's GPS.
class CFakeGps : public CTestDevice
{
public:
    // The record is named CGps although the C++ type is CFakeGps. That name makes the GPS rule
    // count this device, without the real GPS class. The record is a local static, so repeated
    // calls return the same address.
    const CRuntimeClass* GetRuntimeClass() const override
    {
        static const CRuntimeClass cls{"CGps", sizeof(CFakeGps), 0xFFFF, nullptr, RUNTIME_CLASS(CTestDevice),
                                       &typeid(CFakeGps)};
        return &cls;
    }
};

// Accepts the generic device's settings with this alias, on the test's port.
void AcceptGenericSettings(const std::string& alias)
{
    // The alias is captured by value because the handler runs later, after AcceptGenericSettings
    // has returned. The port dialog's handler is registered inside this one, before d.accept(), so
    // that it is in place when accepting the settings leads on to the port dialog.
    OnNextDialog<CSerialDeviceCfg>([alias](CSerialDeviceCfg& d) {
        d.Edit(IDC_CFG_ALIAS)->setText(QString::fromStdString(alias));
        OnNextDialog<CSerialCfg>([](CSerialCfg& p) {
            // Index 233 is COM234. Setting the index from code does not emit the combo box's
            // activated signal, so OnPortChanged is called directly.
            p.m_portList->setCurrentIndex(kCom - 1);
            p.OnPortChanged();
            p.accept();
        });
        d.accept();
    });
}

} // namespace

TEST(DeviceConfig, CatalogueListsEveryEntryAndRefusesASecondAnalogBoard)
{
    TestSurveyContext context;
    OpenSurveyScope open;
    CDeviceConfig dlg(open.survey, CDeviceConfig::IDD_INPUT_DEVICES);
    // QListWidget::item() returns null for a row that does not exist, so the count is asserted
    // before rows up to 31 are dereferenced.
    ASSERT_EQ(dlg.m_catalogueList->count(), 32);
    EXPECT_EQ(dlg.m_catalogueList->item(0)->text(), "Mag K-T41");
    EXPECT_EQ(dlg.m_catalogueList->item(3)->text(), "Generic Serial Device");
    EXPECT_EQ(dlg.m_catalogueList->item(31)->text(), "K-T52 Airborne Magnetometer");
    EXPECT_EQ(dlg.m_catalogueList->currentRow(), 0);
    EXPECT_EQ(dlg.windowTitle(), "Input Devices Configuration");
    EXPECT_FALSE(dlg.m_terminalButton->isEnabled());

    MessageRecorder boxes;
    // Raising the counter makes the rule believe one analog board exists without creating a
    // device. The matching -1 below restores it, after which CanAdd allows the entry again.
    ChangeDeviceInstanceCount("CAnalogDevice", 1);
    EXPECT_FALSE(dlg.CanAdd(CATALOGUE_ANALOG));
    dlg.m_catalogueList->setCurrentRow(CATALOGUE_ANALOG);
    // OnAdd is called directly, so the refusal has to come from OnAdd itself and not merely from a
    // disabled button.
    dlg.OnAdd();
    ChangeDeviceInstanceCount("CAnalogDevice", -1);
    EXPECT_EQ(open.survey->GetDeviceCount(), 0);
    EXPECT_EQ(dlg.m_deviceList->count(), 0);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{
                               "Can not add any more analog device.\nOnly one analog card can be used!"});
    EXPECT_TRUE(dlg.CanAdd(CATALOGUE_ANALOG));
    // A refused add must also leave the creation flag at 0.
    EXPECT_EQ(g_bCreatingDevice.load(), 0);
}

TEST(DeviceConfig, AddedDeviceIsConfiguredStartedAndListed)
{
    TestSurveyContext context;
    MessageRecorder boxes;
    // Declared before the survey, so the port is destroyed after it and outlives the link of the
    // device the survey holds.
    ComPty port(kCom);
    OpenSurveyScope open;
    CDeviceConfig dlg(open.survey, CDeviceConfig::IDD_INPUT_DEVICES);
    dlg.m_catalogueList->setCurrentRow(3);

    // Cancelled right away: no device, no line.
    OnNextDialog<CSerialDeviceCfg>([](CSerialDeviceCfg& d) { d.reject(); });
    dlg.OnAdd();
    EXPECT_EQ(open.survey->GetDeviceCount(), 0);
    EXPECT_EQ(dlg.m_deviceList->count(), 0);

    AcceptGenericSettings("MAG1");
    dlg.OnAdd();
    ASSERT_EQ(open.survey->GetDeviceCount(), 1);
    CDevice* device = open.survey->GetDevice(0);
    // A link is present once a device has started, so this shows that OnAdd started the device and
    // did not just list it.
    ASSERT_NE(device->GetLink(), nullptr);
    std::string description;
    device->GetDescription(description);
    ASSERT_EQ(dlg.m_deviceList->count(), 1);
    EXPECT_EQ(dlg.m_deviceList->item(0)->text().toStdString(), description);
    // The alias and port come from AcceptGenericSettings. The handler never touches the baud rate,
    // so 115200 is the default.
    EXPECT_NE(description.find("MAG1, COM234,115200Bd"), std::string::npos) << description;
    EXPECT_EQ(dlg.m_deviceList->currentRow(), 0);
    EXPECT_TRUE(dlg.m_terminalButton->isEnabled());
    EXPECT_NE(device->GetAlarmWindow(), nullptr);

    // Properties: the configured dialog opens locked; its line is refreshed.
    OnNextDialog<CSerialDeviceCfg>([](CSerialDeviceCfg& d) {
        // The device already has a link here, unlike when it was being added, and its alias can no
        // longer be edited.
        EXPECT_FALSE(d.Edit(IDC_CFG_ALIAS)->isEnabled());
        d.accept();
    });
    dlg.OnProperties();
    EXPECT_EQ(dlg.m_deviceList->item(0)->text().toStdString(), description);

    // FINISH returns IDOK because a device was added. A dialog in which nothing was done returns
    // IDCANCEL, as the next test shows.
    OnNextDialog<CDeviceConfig>([](CDeviceConfig& d) { ClickButton(&d, "FINISH"); });
    EXPECT_EQ(dlg.DoModal(), IDOK);
}

TEST(DeviceConfig, SecondGpsIsRefusedAndFinishWithoutChangesCancels)
{
    TestSurveyContext context;
    OpenSurveyScope open;
    open.survey->AddDevice(new CFakeGps);
    CDeviceConfig dlg(open.survey, CDeviceConfig::IDD_INPUT_DEVICES);
    dlg.m_catalogueList->setCurrentRow(CATALOGUE_GPS);
    // The CATALOGUE_ values double as row numbers. Moving the selection evaluates the rule again:
    // the GPS row disables Add because one is present, and row 3, the generic serial device,
    // enables it.
    EXPECT_FALSE(dlg.m_addButton->isEnabled());
    dlg.m_catalogueList->setCurrentRow(3);
    EXPECT_TRUE(dlg.m_addButton->isEnabled());
    // The time card flag is global, so its value is saved here and put back after both states were
    // tried. The PPS entry can be added only while the flag is set.
    const int timeCard = IsTimeCardInUse();
    SetTimeCardInUse(0);
    EXPECT_FALSE(dlg.CanAdd(CATALOGUE_PPS));
    SetTimeCardInUse(1);
    EXPECT_TRUE(dlg.CanAdd(CATALOGUE_PPS));
    SetTimeCardInUse(timeCard);
    EXPECT_TRUE(dlg.CanAdd(CATALOGUE_MAG));

    MessageRecorder boxes;
    dlg.m_catalogueList->setCurrentRow(CATALOGUE_GPS);
    dlg.OnAdd();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Can not add any more GPS device.\nOnly one GPS can be used!"});
    EXPECT_EQ(open.survey->GetDeviceCount(), 1);
    EXPECT_EQ(dlg.m_deviceList->count(), 1);

    ChangeDeviceInstanceCount("CMag", 1);
    EXPECT_FALSE(dlg.CanAdd(CATALOGUE_MAG));
    dlg.m_catalogueList->setCurrentRow(CATALOGUE_MAG);
    dlg.OnAdd();
    ChangeDeviceInstanceCount("CMag", -1);
    // The recorder still holds the GPS refusal from above, so only the last text is compared.
    EXPECT_EQ(boxes.texts.back(), "Can not add any more MAGNETOMETER device.\nOnly one MAGNETOMETER can be used!");

    CDeviceConfig untouched(open.survey, CDeviceConfig::IDD_INPUT_DEVICES);
    OnNextDialog<CDeviceConfig>([](CDeviceConfig& d) { ClickButton(&d, "FINISH"); });
    EXPECT_EQ(untouched.DoModal(), IDCANCEL);
}

TEST(DeviceConfig, RemoveAsksFirstAndCountsAsAChangeEitherWay)
{
    TestSurveyContext context;
    OpenSurveyScope open;
    open.survey->AddDevice(new CTestDevice);
    open.survey->AddDevice(new CTestDevice);
    {
        // This recorder answers No. The enclosing block ends its life before the one that answers
        // Yes is created.
        MessageRecorder no(IDNO);
        CDeviceConfig dlg(open.survey, CDeviceConfig::IDD_INPUT_DEVICES);
        dlg.OnRemove();
        EXPECT_EQ(no.texts, std::vector<std::string>{"Are you sure you want to remove this device?\nAll the hardware, "
                                                     "display and printer settings for this device will be removed!!!"});
        EXPECT_EQ(open.survey->GetDeviceCount(), 2);
        EXPECT_EQ(dlg.m_deviceList->count(), 2);
        OnNextDialog<CDeviceConfig>([](CDeviceConfig& d) { ClickButton(&d, "FINISH"); });
        // Both devices are still there, yet the result is IDOK: asking to remove is enough to mark
        // the dialog as changed, even when the question is declined.
        EXPECT_EQ(dlg.DoModal(), IDOK);
    }
    MessageRecorder yes(IDYES);
    CDeviceConfig dlg(open.survey, CDeviceConfig::IDD_INPUT_DEVICES);
    dlg.m_deviceList->setCurrentRow(0);
    dlg.OnRemove();
    EXPECT_EQ(open.survey->GetDeviceCount(), 1);
    EXPECT_EQ(dlg.m_deviceList->count(), 1);
    EXPECT_EQ(dlg.m_deviceList->currentRow(), 0);
    // The second device moved up from index 1 to 0, so the survey renumbers what is left after a
    // removal.
    EXPECT_EQ(open.survey->GetDevice(0)->GetIndex(), 0);
}

TEST(DeviceConfig, DisplayTemplateOffersOutputButtonsOnlyForDevicesWithChannels)
{
    TestSurveyContext context;
    OpenSurveyScope open;
    auto* withChannels = new CTestDevice;
    auto* without = new CTestDevice;
    without->SetChannelCount(0);
    open.survey->AddDevice(withChannels);
    open.survey->AddDevice(without);
    CDeviceConfig dlg(open.survey, CDeviceConfig::IDD_DISPLAYS);
    EXPECT_EQ(dlg.windowTitle(), "Display configuration");
    // The display template has no catalogue and no terminal button. Both pointers stay null, so
    // code shared by the two templates must check them before use.
    EXPECT_EQ(dlg.m_catalogueList, nullptr);
    EXPECT_EQ(dlg.m_terminalButton, nullptr);
    // The dialog is never shown, so isVisible() would be false for its children. isVisibleTo()
    // tells whether the button would appear if the dialog were shown.
    EXPECT_TRUE(dlg.m_displayButton->isVisibleTo(&dlg));
    EXPECT_EQ(dlg.m_displayButton->text(), "Slots/Traces for Display");
    EXPECT_TRUE(dlg.m_printerButton->isVisibleTo(&dlg));
    dlg.m_deviceList->setCurrentRow(1);
    EXPECT_FALSE(dlg.m_displayButton->isVisibleTo(&dlg));
    EXPECT_FALSE(dlg.m_printerButton->isVisibleTo(&dlg));
    EXPECT_EQ(without->HasDisplay(), 0);
    EXPECT_EQ(without->HasPrinterLayout(), 0);
    EXPECT_EQ(withChannels->HasDisplay(), 1);
}

TEST(DeviceConfig, PlaybackOffersOnlyTheSlots)
{
    TestSurveyContext context;
    OpenSurveyScope open;
    open.survey->AddDevice(new CTestDevice);
    // Set before the dialogs are built, because their buttons are checked straight after
    // construction.
    open.survey->m_playback = 1;
    CDeviceConfig dlg(open.survey, CDeviceConfig::IDD_INPUT_DEVICES);
    EXPECT_FALSE(dlg.m_addButton->isEnabled());
    EXPECT_FALSE(dlg.m_removeButton->isEnabled());
    EXPECT_FALSE(dlg.m_propertiesButton->isEnabled());
    // Row 3 normally enables Add, so this proves that playback overrides the rule applied when the
    // selection changes.
    dlg.m_catalogueList->setCurrentRow(3);
    EXPECT_FALSE(dlg.m_addButton->isEnabled());
    CDeviceConfig display(open.survey, CDeviceConfig::IDD_DISPLAYS);
    EXPECT_TRUE(display.m_displayButton->isEnabled());
    EXPECT_TRUE(display.m_printerButton->isEnabled());
    open.survey->m_playback = 0;
}

TEST(DeviceConfig, TerminalRunsOnTheSelectedDevicesLink)
{
    TestSurveyContext context;
    MessageRecorder boxes;
    ComPty port(kCom);
    OpenSurveyScope open;
    auto* device = new CSerialDevice;
    device->SetName("Generic Serial Device");
    device->SetAlias("MAG1");
    device->m_portIndex = kCom - 1;
    // 13 is the carriage return. The terminal must take it over as its line end, and the text
    // written below ends with it.
    device->m_terminator = 13;
    open.survey->AddDevice(device);
    ASSERT_EQ(device->Start(), 1);
    CDeviceConfig dlg(open.survey, CDeviceConfig::IDD_INPUT_DEVICES);
    const std::string line = dlg.m_deviceList->item(0)->text().toStdString();
    bool shown = false;
    OnNextDialog<CTerminalDlg>([&](CTerminalDlg& t) {
        EXPECT_EQ(t.m_link, device->GetLink());
        EXPECT_EQ(t.m_alias, "MAG1");
        EXPECT_EQ(t.m_lineEnd, 13);
        EXPECT_EQ(t.m_deviceName, line);
        // The tap on the link is set while the terminal is open and must be null again once
        // OnTerminal returns.
        EXPECT_NE(device->GetLink()->m_rawTap.load(), nullptr);
        port.pty.Write("12.5\r");
        // The handler blocks the GUI thread, so events are processed by hand while polling or the
        // received text might never be shown. The single carriage return appears as CR LF. The
        // result is kept and checked later, so the terminal is closed even if the text never
        // comes.
        shown = WaitUntil([&] {
            QApplication::processEvents();
            return t.GetDisplayText() == "12.5\r\n";
        });
        ClickButton(&t, "Close");
    });
    dlg.OnTerminal();
    EXPECT_TRUE(shown);
    EXPECT_EQ(device->GetLink()->m_rawTap.load(), nullptr);
}
