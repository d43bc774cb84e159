// The port dialogs: prefix filter, port settings and their advanced settings,
// the connection table, the port-taken question and the probe window.
#include "devices/DeviceTestSupport.h"
#include "devices/DialogTestSupport.h"

#include "devices/links/CommDrvService.h"
#include "devices/dialogs/MiniWizardDlg.h"
#include "display/controls/MyListCtrl.h"
#include "devices/links/PortEntries.h"
#include "devices/dialogs/PortTakenDlg.h"
#include "devices/dialogs/ProbeDlg.h"
#include "devices/dialogs/SerialCfg.h"
#include "devices/SerialDevice.h"
#include "devices/SerialDeviceClient.h"
#include "devices/dialogs/SerialPrefixDlg.h"
#include "devices/dialogs/SerialStartupCommands.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Works the port dialogs as a user would and compares the dialog's members, or the device's
// fields, with what was entered once DoModal returns. A handler registered with OnNextDialog acts
// on the widgets while the dialog runs, and a dialog opened from another gets its handler inside
// the outer one, before the click that opens it. Ports are zero-based indexes into one list: 0 to
// 255 are COM1 to COM256, 256 is TCP/IP, 257 UDP and 258 UDP Multicast. Baud rates are list
// indexes too, so 6 means 9600.
constexpr int kListedCom = 230;
// Shown as n/a unless a test puts a ComPty on it, as the connection table test does.
constexpr int kMissingCom = 231;
constexpr int kDriverCom = 232;

// A survey context whose real-time serial driver (the stand-in library) maps
// one COM port.
struct DriverPortContext : TestSurveyContext
{
    // Declared before the service because members are built in order and destroyed in reverse: the
    // path exists when the constructor body runs, and the port outlives the driver service.
    Pty boardPort;
    CCommDrvService service;
    DriverPortContext()
    {
        // XDG_CONFIG_HOME must be set before this context is built, since its value goes straight
        // into the path.
        const std::filesystem::path folder = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "varnok-drivers";
        std::filesystem::create_directories(folder);
        // The temporary stream is closed at the end of this statement, so the mapping is on disk
        // before LoadDriver runs. The address 0x2e0 and the 1 appear again in the record below,
        // which ties COM232 to this port.
        std::ofstream(folder / "cdrvxd32.ports") << "0x2e0 0 1 " << boardPort.slavePath << "\n";
        // Zero means the driver was loaded. Otherwise no record is set, COM232 gets no asterisk
        // and the tests that expect one fail.
        if (service.LoadDriver("cdrvxd32.dll") == 0) {
            CommDrvPortRecord record;
            record.baseAddress = 0x2e0;
            record.subPort = 1;
            service.SetPortRecord(kDriverCom - 1, &record);
        }
    }
    // The override is const but hands out a non-const pointer, hence the cast. The service belongs
    // to the context, so the pointer must not be kept beyond it.
    CCommDrvService* GetCommDrvService() const override { return const_cast<CCommDrvService*>(&service); }
};

QString Item(QComboBox* list, int index) { return list->itemText(index); }

} // namespace

TEST(PortEntries, MulticastHostIsCheckedWhole)
{
    // The first number must lie between 224 and 239, so 223 and 240 are the nearest misses. The
    // trailing x, the fifth number and the leading blank surround a good address and would pass a
    // parser that stops early or skips blanks. The last case has the value 1 in its final part, so
    // it is refused for its form and not its value.
    struct Case
    {
        const char* host;
        bool valid;
    } cases[] = {
        {"224.0.0.1", true},        {"239.255.255.255", true}, {"230.1.2.3", true},
        {"223.1.1.1", false},       {"240.0.0.1", false},      {"224.1.1", false},
        {"", false},                {"abc", false},            {"224.999.1.1", false},
        {"224.1.1.1x", false},      {"224.1.1.1.5", false},    {"224.-1.1.1", false},
        {" 224.1.1.1", false},      {"224.1.1.0001", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidMulticastHost(c.host), c.valid) << c.host;
}

TEST(PortEntries, ComEntriesShowListedMissingAndDriverPorts)
{
    DriverPortContext context;
    ComPty listed(kListedCom);
    const std::vector<std::string> entries = BuildPortEntries();
    // 256 COM ports and three network kinds make 259. The assert guards the indexing below, which
    // goes up to 258.
    ASSERT_EQ(entries.size(), 259u);
    EXPECT_EQ(entries[kListedCom - 1], "COM230  " + listed.pty.slavePath);
    EXPECT_EQ(entries[kMissingCom - 1], "COM231  n/a");
    EXPECT_EQ(entries[kDriverCom - 1], "COM232*");
    EXPECT_EQ(entries[256], "TCP/IP");
    EXPECT_EQ(entries[257], "UDP");
    EXPECT_EQ(entries[258], "UDP Multicast");

    CSerialDevice device;
    device.m_portIndex = kDriverCom - 1;
    device.m_baudIndex = 6;
    // A driver port is marked (*) in the device's port text but with a bare asterisk in the list,
    // and the path or n/a of a list entry does not appear in the port text.
    EXPECT_EQ(device.GetPortText(), "COM232(*),9600Bd");
    device.m_portIndex = kListedCom - 1;
    EXPECT_EQ(device.GetPortText(), "COM230,9600Bd");
}

TEST(SerialPrefixDlg, TypedPrefixIsAddedOnOkAndRefusedWithABlank)
{
    MessageRecorder boxes;
    CSerialPrefixDlg dlg;
    dlg.m_prefixes = {"$GPGGA"};
    dlg.m_policy = 0;
    OnNextDialog<CSerialPrefixDlg>([&](CSerialPrefixDlg& d) {
        // accept() has two roles. With text in the edit box it tries to add the prefix and keeps
        // the dialog open; with an empty box it closes. The three calls here are therefore a
        // refusal, an addition and the real OK.
        d.m_prefixEdit->setText("$GP RMC");
        d.accept();
        EXPECT_EQ(d.m_list->count(), 1);
        d.m_prefixEdit->setText("$GPRMC");
        d.accept(); // adds, stays open
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.m_list->count(), 2);
        EXPECT_TRUE(d.m_prefixEdit->text().isEmpty());
        d.m_prefixEdit->setText("");
        d.accept(); // closes
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    // The blank inside "$GP RMC" brings up the message about an empty prefix, although the text is
    // not empty.
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Cannot add empty prefix. Please correct!"});
    EXPECT_EQ(dlg.m_prefixes, (std::vector<std::string>{"$GPGGA", "$GPRMC"}));
    EXPECT_EQ(dlg.m_policy, 0);
}

TEST(SerialPrefixDlg, RemoveTakesTheUpperSelectedRowAndTheLastDisablesThePolicy)
{
    CSerialPrefixDlg dlg;
    dlg.m_prefixes = {"A", "B", "C"};
    dlg.m_unfilteredLogging = 0;
    OnNextDialog<CSerialPrefixDlg>([&](CSerialPrefixDlg& d) {
        EXPECT_TRUE(d.m_policyList->isEnabled());
        d.m_list->item(1)->setSelected(true);
        d.m_list->item(2)->setSelected(true);
        // Rows 1 and 2 are both selected, but a single call removes just the upper one, B, leaving
        // A and C.
        d.OnRemove();
        ASSERT_EQ(d.m_list->count(), 2);
        EXPECT_EQ(d.m_list->item(0)->text(), "A");
        EXPECT_EQ(d.m_list->item(1)->text(), "C");
        EXPECT_FALSE(d.m_unfilteredCheck->isChecked());
        // With no prefix left there is nothing to filter by, so the policy is disabled and
        // unfiltered logging is forced on and locked. That is why the stored 0 comes back as 1
        // after OK.
        d.OnRemoveAll();
        EXPECT_FALSE(d.m_policyList->isEnabled());
        EXPECT_FALSE(d.m_unfilteredCheck->isEnabled());
        EXPECT_TRUE(d.m_unfilteredCheck->isChecked());
        d.accept();
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(dlg.m_prefixes.empty());
    EXPECT_EQ(dlg.m_unfilteredLogging, 1);

    CSerialPrefixDlg cancelled;
    cancelled.m_prefixes = {"X"};
    OnNextDialog<CSerialPrefixDlg>([](CSerialPrefixDlg& d) {
        // The list widget is emptied but the dialog is rejected. Changes are copied to the members
        // on OK only, so X survives.
        d.OnRemoveAll();
        d.reject();
    });
    EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
    EXPECT_EQ(cancelled.m_prefixes, std::vector<std::string>{"X"});
}

TEST(SerialCfg, OpensOnTheDevicePortWithItsNote)
{
    DriverPortContext context;
    ComPty listed(kListedCom);
    struct Case
    {
        int com;
        std::string entry;
        const char* note;
    } cases[] = {
        {kListedCom, "COM230  " + listed.pty.slavePath, ""},
        {kMissingCom, "COM231  n/a", ""},
        {kDriverCom, "COM232*", " * denotes real time COMM/DRV port"},
    };
    for (const Case& c : cases) {
        CSerialCfg dlg;
        // The stored index is one less than the COM number, for example 229 for COM230.
        dlg.m_portIndex = c.com - 1;
        dlg.m_baudIndex = 6;
        OnNextDialog<CSerialCfg>([&](CSerialCfg& d) {
            EXPECT_EQ(d.m_portList->currentIndex(), c.com - 1);
            EXPECT_EQ(d.m_portList->currentText().toStdString(), c.entry);
            // The note explains the asterisk, so it is empty for the listed and the missing port
            // and filled for the driver port.
            EXPECT_EQ(d.m_noteLabel->text(), c.note);
            EXPECT_EQ(d.m_baudList->currentText(), "9600");
            EXPECT_FALSE(d.m_hostEdit->isVisibleTo(&d));
            EXPECT_TRUE(d.m_baudList->isVisibleTo(&d));
            d.reject();
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL) << c.entry;
    }
    CSerialCfg probe;
    probe.m_portIndex = 0;
    probe.m_baudIndex = 0;
    OnNextDialog<CSerialCfg>([](CSerialCfg& d) {
        ASSERT_EQ(d.m_baudList->count(), 16);
        EXPECT_EQ(Item(d.m_baudList, 0), "110");
        EXPECT_EQ(Item(d.m_baudList, 15), "921600");
        d.reject();
    });
    probe.DoModal();
}

TEST(SerialCfg, ClickingASourceSwitchesToItAndBack)
{
    MessageRecorder boxes;
    CSerialCfg dlg;
    dlg.m_portIndex = 0;
    dlg.m_baudIndex = 6;
    // 1 selects the port and 0 the file. The handler ends on the file, so 0 is expected after OK.
    dlg.m_portOrFile = 1;
    OnNextDialog<CSerialCfg>([](CSerialCfg& d) {
        // click() is used because it emits clicked like a real user action, which setChecked()
        // does not. Going to the file, back and over again checks that the fields are enabled and
        // disabled in both directions.
        d.m_fileRadio->click();
        EXPECT_TRUE(d.m_fileRadio->isChecked());
        EXPECT_FALSE(d.m_portRadio->isChecked());
        EXPECT_TRUE(d.m_fileEdit->isEnabled());
        EXPECT_FALSE(d.m_portList->isEnabled());
        d.m_portRadio->click();
        EXPECT_FALSE(d.m_fileRadio->isChecked());
        EXPECT_FALSE(d.m_fileEdit->isEnabled());
        d.m_fileRadio->click();
        d.accept();
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_portOrFile, 0);
}

TEST(SerialCfg, NetworkKindsShowTheirFieldsAndStoreTheirMode)
{
    MessageRecorder boxes;
    CSerialCfg udp;
    udp.m_portIndex = 3;
    udp.m_baudIndex = 6;
    OnNextDialog<CSerialCfg>([](CSerialCfg& d) {
        // UDP only listens on a port number, so the service field stays while host, baud rate and
        // the advanced button disappear.
        d.m_portList->setCurrentIndex(257);
        d.OnPortChanged();
        EXPECT_FALSE(d.m_hostEdit->isVisibleTo(&d));
        EXPECT_FALSE(d.m_baudList->isVisibleTo(&d));
        EXPECT_FALSE(d.m_advancedButton->isVisibleTo(&d));
        EXPECT_TRUE(d.m_serviceEdit->isVisibleTo(&d));
        d.m_serviceEdit->setText("5000");
        d.accept();
    });
    ASSERT_EQ(udp.DoModal(), IDOK);
    // The mode follows the list entry: 256 gives 1 for TCP/IP, 257 gives 2 for UDP and 258 gives 3
    // for multicast. A COM port has mode 0.
    EXPECT_EQ(udp.m_connectionMode, 2);
    EXPECT_EQ(udp.m_portIndex, 257);
    EXPECT_EQ(udp.m_service, "5000");

    // A stored network mode selects its entry on opening.
    CSerialCfg tcp;
    tcp.m_portIndex = 256;
    tcp.m_connectionMode = 1;
    OnNextDialog<CSerialCfg>([](CSerialCfg& d) {
        EXPECT_EQ(d.m_portList->currentText(), "TCP/IP");
        EXPECT_TRUE(d.m_hostEdit->isVisibleTo(&d));
        EXPECT_TRUE(d.m_serviceEdit->isVisibleTo(&d));
        d.accept();
    });
    ASSERT_EQ(tcp.DoModal(), IDOK);
    EXPECT_EQ(tcp.m_connectionMode, 1);

    // The multicast group is checked before the dialog closes.
    CSerialCfg multicast;
    multicast.m_portIndex = 258;
    multicast.m_connectionMode = 3;
    // One above the highest multicast group, so the first accept() is refused and the dialog stays
    // open. The handler corrects the address and accepts again; the single recorded message shows
    // that the second attempt passed.
    multicast.m_host = "240.0.0.1";
    OnNextDialog<CSerialCfg>([](CSerialCfg& d) {
        d.accept();
        EXPECT_TRUE(d.isVisible());
        d.m_hostEdit->setText("239.255.255.255");
        d.accept();
    });
    ASSERT_EQ(multicast.DoModal(), IDOK);
    EXPECT_EQ(multicast.m_connectionMode, 3);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{kMulticastInvalidText});
}

TEST(SerialCfg, SamplingRateIsRangeCheckedAndTheSourceRuleApplies)
{
    MessageRecorder boxes;
    CSerialCfg dlg;
    dlg.m_portIndex = 0;
    dlg.m_portOrFile = 0;
    OnNextDialog<CSerialCfg>([](CSerialCfg& d) {
        EXPECT_FALSE(d.m_portList->isEnabled());
        EXPECT_TRUE(d.m_fileEdit->isEnabled());
        EXPECT_TRUE(d.m_rateEdit->isEnabled());
        // Pacing takes over the timing, so the rate box goes grey. Its number is still checked and
        // stored on OK, which is why the 19 below is refused although the box is disabled.
        d.m_pacingCheck->click();
        EXPECT_FALSE(d.m_rateEdit->isEnabled());
        EXPECT_FALSE(d.m_scriptButton->isEnabled());
        d.m_scriptCheck->click();
        EXPECT_TRUE(d.m_scriptButton->isEnabled());
        // 19 is just under the lower limit of 20 and 100000 is the upper limit itself, which is
        // allowed.
        d.m_rateEdit->setText("19");
        d.accept();
        EXPECT_TRUE(d.isVisible());
        d.m_rateEdit->setText("100000");
        d.accept();
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Enter an integer between 20 and 100000."});
    EXPECT_EQ(dlg.m_replayPauseMs, 100000u);
    EXPECT_EQ(dlg.m_replayPacing, 1);
    EXPECT_EQ(dlg.m_sendStartupScript, 1);
    EXPECT_EQ(dlg.m_portOrFile, 0);

    CSerialCfg locked;
    // With a link in place the choice between port and file is locked.
    locked.m_hasLink = 1;
    OnNextDialog<CSerialCfg>([](CSerialCfg& d) {
        EXPECT_FALSE(d.m_portRadio->isEnabled());
        EXPECT_FALSE(d.m_fileRadio->isEnabled());
        d.reject();
    });
    locked.DoModal();
}

TEST(SerialCfg, AdvancedSettingsCarryThePpsLine)
{
    // One signed number holds both the pin and the log choice. The size is the pin plus 1 and the
    // sign is positive when logging is on: pin 1 with log gives 2, pin 2 without log gives -3.
    EXPECT_EQ(PinToPpsLine(1, 1), 2);
    EXPECT_EQ(PinToPpsLine(2, 0), -3);
    // Both start at -1, a value neither is expected to get, so an output left unwritten would be
    // noticed.
    int pin = -1, log = -1;
    PpsLineToPin(-3, pin, log);
    EXPECT_EQ(pin, 2);
    EXPECT_EQ(log, 0);

    CSerialCfg dlg;
    dlg.m_ppsLine = -3;
    dlg.m_ppsMode = 1;
    dlg.m_useAdvancedSettings = 1;
    dlg.m_dataBitsIndex = 1;
    dlg.m_parityIndex = 2;
    dlg.m_stopBitsIndex = 2;
    OnNextDialog<CSerialCfg>([](CSerialCfg& d) {
        OnNextDialog<CSerialAdvDlg>([](CSerialAdvDlg& a) {
            EXPECT_EQ(a.m_ppsPinList->currentText(), "CTS(8)");
            EXPECT_FALSE(a.m_logCheck->isChecked());
            EXPECT_TRUE(a.m_ppsPinList->isEnabled());
            a.m_ppsPinList->setCurrentIndex(1);
            a.m_logCheck->setChecked(true);
            // Advanced port settings switched off: the lists go grey and read as 0.
            a.m_advancedCheck->click();
            EXPECT_FALSE(a.m_parityList->isEnabled());
            a.m_ppsModeList->setCurrentIndex(0);
            // setCurrentIndex() does not emit activated, so the signal is sent by hand to run the
            // handler that greys the pin list in mode 0.
            a.m_ppsModeList->activated(0);
            EXPECT_FALSE(a.m_ppsPinList->isEnabled());
            a.m_ppsModeList->setCurrentIndex(2);
            a.accept();
        });
        d.m_advancedButton->click();
        d.accept();
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_ppsLine, 2);
    EXPECT_EQ(dlg.m_ppsMode, 2);
    EXPECT_EQ(dlg.m_useAdvancedSettings, 0);
    // The stored indexes were 1, 2 and 2. Switching the advanced settings off resets them to 0
    // instead of keeping them for later.
    EXPECT_EQ(dlg.m_dataBitsIndex, 0);
    EXPECT_EQ(dlg.m_parityIndex, 0);
    EXPECT_EQ(dlg.m_stopBitsIndex, 0);
}

TEST(SerialCfg, DevicePortSettingsRoundTripThroughFilterAndScriptEditor)
{
    TestSurveyContext context;
    CSerialDevice device;
    device.SetName("Generic Serial Device");
    device.m_portIndex = 3;
    device.m_baudIndex = 6;
    // The device flag runs opposite to the dialog's m_portOrFile: 1 means file here and port
    // there. PortSettingDialog has to invert it both ways.
    device.m_replayFromFile = 1;
    device.m_prefixes = {"$A"};
    device.m_startupCommands = {"INIT"};

    OnNextDialog<CSerialCfg>([&](CSerialCfg& d) {
        EXPECT_TRUE(d.m_fileRadio->isChecked());
        d.m_portRadio->click();
        d.m_portList->setCurrentIndex(kListedCom - 1);
        d.OnPortChanged();
        d.m_baudList->setCurrentIndex(12);
        OnNextDialog<CSerialPrefixDlg>([](CSerialPrefixDlg& p) {
            p.m_prefixEdit->setText("$B");
            p.OnAdd();
            p.m_policyList->setCurrentIndex(0);
            p.accept();
        });
        d.m_filterButton->click();
        // The script button is disabled until this box is checked, and click() on a disabled
        // button does nothing, so the order matters.
        d.m_scriptCheck->click();
        OnNextDialog<CSerialStartupCommands>([](CSerialStartupCommands& s) {
            EXPECT_EQ(s.m_baseName, "Generic Serial Device");
            // The editor shows one command per line, with a line break after the last. Reading
            // back "INIT\nGO\n" must give two commands and no empty third one.
            EXPECT_EQ(s.m_startupEdit->toPlainText(), "INIT\n");
            s.m_startupEdit->setPlainText("INIT\nGO\n");
            s.m_terminationList->setCurrentIndex(1);
            s.accept();
        });
        d.m_scriptButton->click();
        d.accept();
    });
    ASSERT_EQ(device.PortSettingDialog(), 1);
    EXPECT_EQ(device.m_portIndex, kListedCom - 1);
    EXPECT_EQ(device.m_baudIndex, 12);
    EXPECT_EQ(device.m_replayFromFile, 0);
    EXPECT_EQ(device.m_prefixes, (std::vector<std::string>{"$A", "$B"}));
    EXPECT_EQ(device.m_prefixPolicy, 0);
    EXPECT_EQ(device.m_sendStartupScript, 1);
    EXPECT_EQ(device.m_startupCommands, (std::vector<std::string>{"INIT", "GO"}));
    EXPECT_EQ(device.m_commandTermination, "LF");
    EXPECT_EQ(device.GetLink(), nullptr); // nothing started

    // Cancel keeps everything.
    OnNextDialog<CSerialCfg>([](CSerialCfg& d) {
        // The selection is moved to TCP/IP before cancelling, so an unchanged COM index proves
        // that the edit was dropped.
        d.m_portList->setCurrentIndex(256);
        d.reject();
    });
    EXPECT_EQ(device.PortSettingDialog(), 0);
    EXPECT_EQ(device.m_portIndex, kListedCom - 1);
}

TEST(SerialCfg, ARunningDeviceKeepsItsSourceAndItsReadersTakeTheNewFilter)
{
    TestSurveyContext context;
    MessageRecorder boxes;
    ComPty port(kListedCom);
    OpenSurveyScope open;
    auto* device = new CSerialDevice;
    device->SetAlias("A");
    device->m_portIndex = kListedCom - 1;
    open.survey->AddDevice(device);
    ASSERT_EQ(device->Start(), 1);
    // The reader is created before the filter changes, so the test shows that an existing reader
    // gets the new policy, not just readers created later.
    std::unique_ptr<CDeviceClient> client(device->CreateDeviceClient(0));
    ASSERT_NE(client, nullptr);
    auto* reader = dynamic_cast<CSerialDeviceClient*>(client.get());
    ASSERT_NE(reader, nullptr);
    // The default policy is 1, which makes the change to 0 below visible.
    EXPECT_EQ(reader->GetPrefixPolicy(), 1);

    OnNextDialog<CSerialCfg>([](CSerialCfg& d) {
        EXPECT_FALSE(d.m_portRadio->isEnabled());
        OnNextDialog<CSerialPrefixDlg>([](CSerialPrefixDlg& p) {
            p.m_prefixEdit->setText("$GPGGA");
            p.OnAdd();
            p.m_policyList->setCurrentIndex(0);
            p.accept();
        });
        d.m_filterButton->click();
        d.accept();
    });
    ASSERT_EQ(device->PortSettingDialog(), 1);
    EXPECT_EQ(reader->GetPrefixPolicy(), 0);
    client.reset();
}

TEST(MiniWizardDlg, RowsShowTheDevicesAndOkRestartsThemAll)
{
    TestSurveyContext context;
    MessageRecorder boxes;
    ComPty first(kListedCom);
    ComPty second(kMissingCom);
    OpenSurveyScope open;
    auto* a = new CSerialDevice;
    a->SetAlias("A");
    a->m_portIndex = kListedCom - 1;
    a->m_baudIndex = 6;
    auto* b = new CSerialDevice;
    b->SetAlias("B");
    b->m_portIndex = kMissingCom - 1;
    // Index 20 lies beyond the last baud entry, 15. The table shows that last entry, 921600, for
    // it.
    b->m_baudIndex = 20;
    open.survey->AddDevice(a);
    open.survey->AddDevice(b);

    CMiniWizardDlg dlg;
    open.survey->GetSerialDevices(dlg.m_devices);
    OnNextDialog<CMiniWizardDlg>([&](CMiniWizardDlg& d) {
        EXPECT_EQ(d.m_table->columnCount(), 6);
        EXPECT_EQ(d.m_table->horizontalHeaderItem(2)->text(), "COM Port");
        // The table's drop lists share 259 port entries and 16 baud rates.
        EXPECT_EQ(d.m_choiceCount, 259 + 16);
        EXPECT_EQ(d.GetCell(0, 1), "A");
        EXPECT_EQ(d.GetCell(0, 2), "COM230  " + first.pty.slavePath);
        EXPECT_EQ(d.GetCell(1, 2), "COM231  " + second.pty.slavePath);
        EXPECT_EQ(d.GetCell(0, 3), "9600");
        EXPECT_EQ(d.GetCell(1, 3), "921600");
        // worked as a user does: clicks open the drop lists, double clicks the edit boxes
        CMyListCtrl* t = d.m_table;
        // visualRect() gives viewport coordinates, so the mouse events must go to the viewport and
        // not to the table itself.
        auto cell = [t](int r, int c) { return t->visualRect(t->model()->index(r, c)).center(); };
        QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, cell(0, 1));
        EXPECT_EQ(t->GetEditor(), nullptr); // the alias is read-only
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, cell(1, 2));
        auto* ports = qobject_cast<CInPlaceList*>(t->GetEditor());
        ASSERT_NE(ports, nullptr);
        EXPECT_EQ(ports->count(), 259);
        EXPECT_EQ(ports->currentIndex(), kMissingCom - 1);
        ports->setCurrentIndex(ports->findText("TCP/IP"));
        QTest::keyClick(ports, Qt::Key_Return);
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, cell(0, 3));
        auto* bauds = qobject_cast<CInPlaceList*>(t->GetEditor());
        ASSERT_NE(bauds, nullptr);
        EXPECT_EQ(bauds->count(), 16);
        EXPECT_EQ(bauds->currentText(), "9600");
        // Each key press moves one entry down from index 6, so two of them reach index 8, 19200.
        QTest::keyClick(bauds, Qt::Key_Down); // 14400
        QTest::keyClick(bauds, Qt::Key_Down); // 19200
        QTest::keyClick(bauds, Qt::Key_Return);
        for (auto [column, text] : {std::pair{4, "127.0.0.1"}, std::pair{5, "1"}}) {
            QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, cell(1, column));
            auto* edit = qobject_cast<CInPlaceEdit*>(t->GetEditor());
            ASSERT_NE(edit, nullptr) << column;
            QTest::keyClicks(edit, text);
            QTest::keyClick(edit, Qt::Key_Return);
        }
        // an edit left open when OK is pressed counts too
        QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, cell(0, 4));
        ASSERT_NE(qobject_cast<CInPlaceEdit*>(t->GetEditor()), nullptr);
        QTest::keyClicks(t->GetEditor(), "unused");
        EXPECT_EQ(d.GetCell(1, 2), "TCP/IP");
        // The edit box in row 0 is still open. Clicking OK has to commit it before the rows are
        // read, otherwise device A would not get its host "unused".
        d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(a->m_portIndex, kListedCom - 1); // the entry with its path reads back as the COM number
    EXPECT_EQ(a->m_baudIndex, 8);
    EXPECT_EQ(b->m_portIndex, 256);
    EXPECT_EQ(b->m_connectionMode, 1);
    EXPECT_EQ(b->m_host, "127.0.0.1");
    EXPECT_EQ(b->m_service, "1");
    // The host is stored although device A stays on a COM port, where it has no use.
    EXPECT_EQ(a->m_host, "unused");
    // Neither device was started by the test, so both links come from pressing OK.
    EXPECT_NE(a->GetLink(), nullptr);
    EXPECT_NE(b->GetLink(), nullptr);
}

TEST(MiniWizardDlg, RowChecksStopAtTheBadRow)
{
    TestSurveyContext context;
    ComPty port(kListedCom);
    OpenSurveyScope open;
    std::vector<CSerialDevice*> devices;
    for (const char* alias : {"A", "B", "C"}) {
        auto* d = new CSerialDevice;
        d->SetAlias(alias);
        d->m_portIndex = kListedCom - 1;
        open.survey->AddDevice(d);
        devices.push_back(d);
    }
    // Each case is entered in row B, between two good rows. Together they cover a missing host, an
    // address below the multicast range, a port number that is no number, the port number 0 and
    // one row that is accepted.
    struct Case
    {
        const char* port;
        const char* host;
        const char* service;
        const char* message; // for row B; empty when accepted
    } cases[] = {
        {"TCP/IP", "", "4001", "B: empty server name for TCP/IP connection"},
        {"UDP Multicast", "223.1.1.1", "4001", "B: Multicast UDP IP is not valid.\nValid range is 224.0.0.0 - "
                                                 "239.255.255.255\nPlease correct."},
        {"UDP", "", "abc", "B: Invalid TCP/IP UDP port number. Please correct."},
        {"UDP", "", "0", "B: Invalid TCP/IP UDP port number. Please correct."},
        {"UDP", "", "5000", ""},
    };
    for (const Case& c : cases) {
        MessageRecorder boxes;
        for (CSerialDevice* d : devices) {
            // The devices are shared by all cases, so the baud index and the mode left by the
            // previous case are reset first.
            d->m_baudIndex = 6;
            d->m_connectionMode = 0;
        }
        CMiniWizardDlg dlg;
        dlg.m_devices = devices;
        OnNextDialog<CMiniWizardDlg>([&](CMiniWizardDlg& d) {
            d.SetCell(0, 3, "4800");
            d.SetCell(1, 2, c.port);
            d.SetCell(1, 4, c.host);
            d.SetCell(1, 5, c.service);
            d.SetCell(2, 3, "4800");
            d.accept();
            // A refused row keeps the dialog open, so it has to be closed here or DoModal would
            // never return.
            if (d.isVisible())
                d.reject();
        });
        const int result = dlg.DoModal();
        // Rows are checked and applied from top to bottom. Row A has already moved from index 6 to
        // 5, 4800, when row B fails, and cancelling does not undo it.
        EXPECT_EQ(devices[0]->m_baudIndex, 5) << c.service; // rows above keep their new settings
        if (*c.message) {
            EXPECT_EQ(result, IDCANCEL);
            EXPECT_EQ(boxes.texts, std::vector<std::string>{c.message});
            // The walk stops at row B, so the 4800 entered for row C never reaches its device.
            EXPECT_EQ(devices[2]->m_baudIndex, 6); // rows below untouched
        } else {
            EXPECT_EQ(result, IDOK);
            EXPECT_EQ(devices[1]->m_connectionMode, 2);
            EXPECT_EQ(devices[2]->m_baudIndex, 5);
        }
    }
}

TEST(PortTakenDlg, AnswersAndTheDontAskChoice)
{
    CPortTakenDlg dlg;
    dlg.m_message = "Port COM3 is already taken by device \"A\"";
    OnNextDialog<CPortTakenDlg>([](CPortTakenDlg& d) {
        EXPECT_EQ(d.windowTitle(), "Serial port is already taken:");
        EXPECT_EQ(d.m_messageLabel->text(), "Port COM3 is already taken by device \"A\"");
        EXPECT_EQ(d.m_questionLabel->text(), "Append device to the serial port?");
        d.m_dontAskCheck->setChecked(true);
        ClickButton(&d, "Yes");
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // The check box is read on closing; here it was set together with Yes.
    EXPECT_EQ(dlg.m_dontAskAgain, 1);

    // Without a context of its own the survey asks through this dialog; No
    // makes the second device's start fail.
    MessageRecorder boxes;
    ComPty port(kListedCom);
    OpenSurveyScope open;
    auto* a = new CSerialDevice;
    a->SetAlias("A");
    a->m_portIndex = kListedCom - 1;
    auto* b = new CSerialDevice;
    b->SetAlias("B");
    // Both devices use the same port, so the question comes up when the second one starts.
    b->m_portIndex = kListedCom - 1;
    open.survey->AddDevice(a);
    open.survey->AddDevice(b);
    ASSERT_EQ(a->Start(), 1);
    OnNextDialog<CPortTakenDlg>([](CPortTakenDlg& d) { ClickButton(&d, "No"); });
    EXPECT_EQ(b->Start(), 0);
    EXPECT_EQ(b->GetLink(), nullptr);
    OnNextDialog<CPortTakenDlg>([](CPortTakenDlg& d) { ClickButton(&d, "Yes"); });
    // The earlier refusal left the device without a link but able to start again. Yes makes it
    // join the link that device A already holds, not open the port a second time.
    EXPECT_EQ(b->Start(), 1);
    EXPECT_EQ(b->GetLink(), a->GetLink());
}

TEST(ProbeDlg, ShowsPortsUntilCancelledAndGivesTheOwnerBack)
{
    QMainWindow owner;
    owner.show();
    CProbeDlg dlg;
    // Create returns while the window stays open, so the owner is disabled by hand to act as if
    // the window were modal. m_ownerDisabled remembers this for DestroyWindow.
    ASSERT_EQ(dlg.Create(&owner), 1);
    EXPECT_FALSE(owner.isEnabled());
    EXPECT_EQ(dlg.m_ownerDisabled, 1);
    // Port index 2 is COM3 and baud index 6 is 9600. The result 0 tells the probing loop to go on.
    EXPECT_EQ(dlg.ShowPort(2, 6), 0);
    EXPECT_EQ(dlg.m_portLabel->text(), "COM3");
    EXPECT_EQ(dlg.m_baudLabel->text(), "9600");
    EXPECT_EQ(dlg.m_statusLabel->text(), "Not detected");
    ClickButton(&dlg, "Cancel");
    // Cancel just leaves a mark that the next ShowPort reports as 1, and the texts are still
    // updated in that call. The caller has to check the result and close the window itself.
    EXPECT_EQ(dlg.ShowPort(0, 14), 1);
    EXPECT_EQ(dlg.m_portText, "COM1");
    EXPECT_EQ(dlg.m_baudText, "460800");
    EXPECT_TRUE(dlg.isVisible()); // Cancel leaves it open
    // Closing gives the owner back its input. Without this step it would stay disabled.
    dlg.DestroyWindow();
    EXPECT_TRUE(owner.isEnabled());
    EXPECT_FALSE(dlg.isVisible());
}
