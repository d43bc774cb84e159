// The driver port dialogs driven headless: the mapping list with its files,
// the record editor, the PCI picker and the port test on the stand-in library.
#include "devices/DialogTestSupport.h"
#include "devices/PtyFixture.h"
#include "devices/dialogs/SerialCfg.h"
#include "devices/dialogs/MapCOMMPortDlg.h"
#include "devices/dialogs/MapCommDrvPortsDlg.h"
#include "devices/dialogs/PCIDevicesDlg.h"
#include "devices/dialogs/TestCommDrvDlg.h"
#include "devices/links/ComPort.h"
#include "platform/DynLib.h"
#include "platform/Paths.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A scratch folder that lives as long as the object: made on construction, removed with its
// contents on destruction, so a test that returns early through an ASSERT still leaves nothing
// behind.
struct TempDir
{
    // The process id keeps test processes running side by side apart, and the object's address
    // keeps two live TempDirs in one process apart.
    fs::path path = fs::temp_directory_path() / ("varnok-commdrv-" + std::to_string(getpid()) + "-" +
                                                 std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

// Collects message box texts and answers each box with OK, so that a headless test does not wait
// for a user. The responder is global and the destructor clears it instead of putting an earlier
// one back, so keep one Boxes alive at a time.
struct Boxes
{
    std::vector<std::string> texts;
    Boxes()
    {
        // The lambda holds this object's address, which is why the destructor has to take the
        // responder out before texts goes away.
        SetMessageBoxResponder([this](const std::string& text, UINT) {
            texts.push_back(text);
            return IDOK;
        });
    }
    ~Boxes() { SetMessageBoxResponder(nullptr); }
};

// The list with the file dialogs answered by the test.
class MappingList : public CMapCommDrvPortsDlg
{
public:
    using CMapCommDrvPortsDlg::CMapCommDrvPortsDlg;
    // The path both file questions return. Set it before calling OnSave or OnLoad; until then it
    // is empty.
    std::string file;

protected:
    std::string AskSaveFileName() override { return file; }
    std::string AskOpenFileName() override { return file; }
};

// Reads column 0 from top to bottom, so comparisons against the result check the order of the rows
// as well as their names.
std::vector<std::string> ShownComNumbers(const CMapCommDrvPortsDlg& dlg)
{
    std::vector<std::string> out;
    for (int i = 0; i < dlg.List()->topLevelItemCount(); ++i)
        out.push_back(dlg.List()->topLevelItem(i)->text(0).toStdString());
    return out;
}

// Fills the caller's service with one ISA record (flags 0x2001) and one PCI record (flags 0x3001).
// After the name the fields are flags, sub port, base address, IRQ, card number, card segment,
// FIFO, raw counter and time correction. In the PCI record the address and IRQ fields hold the
// vendor and device ids.
CCommDrvService& ServiceWithTwoPorts(CCommDrvService& s)
{
    s.ParsePortText("COM3 0x2001 0 0x3f8 0x4 0 0 0x81 0 0.000");
    s.ParsePortText("COM12 0x3001 0x2 0x135e 0x8018 0x1 0 0xc1 1 -2.500");
    return s;
}

// Runs fn on the next modal dialog of type T once the event loop shows it.
template <class T>
void OnNextModal(std::function<void(T*)> fn)
{
    // Has to be queued before the call that opens the dialog, because a modal call blocks until
    // the dialog closes. The zero timer then fires inside the dialog's own event loop and fn can
    // work on it from there.
    QTimer::singleShot(0, [fn] {
        QWidget* w = nullptr;
        // The timer may fire before the dialog has become the active modal widget, so events are
        // pumped until a widget of type T is there.
        WaitUntil([&] {
            QCoreApplication::processEvents();
            w = QApplication::activeModalWidget();
            return dynamic_cast<T*>(w) != nullptr;
        });
        fn(dynamic_cast<T*>(w));
    });
}

TEST(CommDrvDialogs, ListShowsTheServiceRowsAndEnablesItsButtons)
{
    CCommDrvService s;
    ServiceWithTwoPorts(s);
    CMapCommDrvPortsDlg dlg(&s);
    EXPECT_EQ(ShownComNumbers(dlg), (std::vector<std::string>{"COM3", "COM12"}));
    EXPECT_EQ(dlg.List()->headerItem()->text(7), "FIF0");
    std::vector<std::string> row;
    for (int c = 0; c < 10; ++c)
        row.push_back(dlg.List()->topLevelItem(1)->text(c).toStdString());
    // The FIFO byte 0xc1 has its two top bits set, which is shown as trigger level 14. The raw
    // counter 1 becomes Yes, while the vendor and device ids stay in hex.
    EXPECT_EQ(row, (std::vector<std::string>{"COM12", "PCI", "2", "0x135e", "0x8018", "1", "0", "14", "Yes", "-2.500"}));
    // For an ISA row the same column is a plain IRQ number, so 0x4 is shown in decimal, unlike the
    // PCI device id above.
    EXPECT_EQ(dlg.List()->topLevelItem(0)->text(4), "4");
    // Editing needs a selected row, whereas saving just needs rows in the list.
    EXPECT_FALSE(dlg.Button("Edit port...")->isEnabled());
    EXPECT_TRUE(dlg.Button("Save...")->isEnabled());
    dlg.List()->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(dlg.Button("Remove...")->isEnabled());
    dlg.OnRemove();
    EXPECT_EQ(ShownComNumbers(dlg), (std::vector<std::string>{"COM12"}));
    dlg.OnRemoveAll();
    EXPECT_FALSE(dlg.Button("Remove all")->isEnabled());
    EXPECT_FALSE(dlg.Button("Save...")->isEnabled());
}

TEST(CommDrvDialogs, SaveAndLoadGiveTheSameRowsAndOkHandsThemToTheService)
{
    TempDir dir;
    CCommDrvService s;
    ServiceWithTwoPorts(s);
    // A copy, so it keeps the starting state while the service changes later.
    const auto before = s.Ports();
    MappingList dlg(&s);
    dlg.file = (dir.path / "ports.map").string();
    dlg.OnSave();
    std::ifstream in(dlg.file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    // rfind with position 0 is a starts-with test. The header goes on with the time of saving, so
    // just its fixed beginning can be compared.
    EXPECT_EQ(text.rfind("COMM/DRV port mapping file  ", 0), 0u) << text;
    // The match starts at the full stop that ends the header, which proves that the first record
    // follows it directly and that lines end in CR LF.
    EXPECT_NE(text.find(".\r\nCOM3 0x2001 0 0x3f8 0x4 0 0 0x81 0 0.000\r\n"
                        "COM12 0x3001 0x2 0x135e 0x8018 0x1 0 0xc1 1 -2.500\r\n"),
              std::string::npos)
        << text;

    // The list is emptied first so that the rows seen after OnLoad can come from nowhere but the
    // file.
    dlg.OnRemoveAll();
    dlg.OnLoad();
    EXPECT_EQ(ShownComNumbers(dlg), (std::vector<std::string>{"COM3", "COM12"}));
    s.ClosePorts();
    dlg.accept();
    EXPECT_EQ(s.Ports(), before);
}

TEST(CommDrvDialogs, LoadStopsAtTheFirstBadLine)
{
    TempDir dir;
    const std::string header = "COMM/DRV port mapping file  12/14/26 10:00:00.\r\n";
    const std::string good = "COM3 0x2001 0 0x3f8 0x4 0 0 0x81 0 0.000\r\n";
    // a whole line of the given length (its line end not counted)
    auto line = [](int com, std::size_t length) {
        std::string l = "COM" + std::to_string(com) + " 0x2001 0 0x3f8 0x4 0 0 0x81 0 ";
        // Pads the last field with digits up to the wanted length. For COM7 the fixed part is 35
        // characters, so a length of 97 adds 62 ones. The length must not be below that of the
        // fixed part, or the unsigned subtraction wraps.
        return l + std::string(length - l.size(), '1') + "\r\n";
    };
    struct Case
    {
        std::string body;
        std::vector<std::string> rows;
    };
    // Each body follows the same valid header. Rows read before the bad line stay and nothing
    // after it is read: the first case has a good line at its end that must not appear. The COM5
    // line is 125 characters long, well past the limit of 97 that the COM7 pair pins down.
    const Case cases[] = {
        {good + "COM4 0x2001 0 0x2f8 0x3 0 0 0x81\r\n" + good, {"COM3"}}, // eight fields are not a whole line
        {"COM4 zz\r\n" + good, {}},                                       // a damaged first line gives none
        {good + "COM300 0x2001 0 0x3f8 0x4 0 0 0x81 0 0.000\r\n", {"COM3"}},
        {good + "COM5 0x2001 0 0x3f8 0x4 0 0 0x81 0 " + std::string(90, '1') + "\r\n", {"COM3"}},
        {good + "COM6 0x2001 0 0x3f8 0x4 0 0 0x81 0 0.000", {"COM3"}}, // no line end: not read
        {good + line(7, 97), {"COM3", "COM7"}}, // the longest line read
        {good + line(7, 98), {"COM3"}},
        {good + line(256, 40), {"COM3", "COM256"}}, // the last port of the table
        {good + line(257, 40), {"COM3"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        // A fresh dialog without a service starts with an empty list, so no case sees rows of the
        // one before.
        MappingList dlg(nullptr);
        dlg.file = (dir.path / "m.map").string();
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // on disk before OnLoad opens it.
        std::ofstream(dlg.file, std::ios::binary) << header << c.body;
        dlg.OnLoad();
        EXPECT_EQ(ShownComNumbers(dlg), c.rows) << c.body;
    }
    Boxes boxes;
    MappingList dlg(nullptr);
    // The folder "missing" is not created, so opening fails for reading and for writing alike.
    // Both paths give the same text.
    dlg.file = (dir.path / "missing" / "m.map").string();
    dlg.OnLoad();
    dlg.OnSave();
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"Can not open output file!", "Can not open output file!"}));
}

TEST(CommDrvDialogs, CancelLeavesTheServiceUnchanged)
{
    CCommDrvService s;
    ServiceWithTwoPorts(s);
    const auto before = s.Ports();
    CMapCommDrvPortsDlg dlg(&s);
    dlg.OnRemoveAll();
    dlg.reject();
    EXPECT_EQ(s.Ports(), before);
}

TEST(CommDrvDialogs, EditorOffersOnlyFreeNamesAndTheRecordsOwnWithTheirPaths)
{
    // The registration is not tied to the editor and would be seen by later tests, so the end of
    // this test takes it back with an empty path.
    RegisterComPortPath(2, "/dev/null");
    CMapCOMMPortDlg editor(nullptr, {"COM1", "COM3"}, {});
    editor.SetRecord(CommDrvPortRecord{}, "");
    // There are 256 port names, and the two in use are left out.
    EXPECT_EQ(editor.PortCombo()->count(), 254);
    EXPECT_EQ(editor.PortCombo()->findData("COM3"), -1);
    // With no name of its own the record gets the first free one: COM1 is taken, so COM2.
    EXPECT_EQ(editor.PortCombo()->currentData(), "COM2");
    EXPECT_EQ(editor.PortCombo()->currentText(), "COM2  /dev/null");
    // COM3 is in the list of used names, yet it is offered now because it is the edited record's
    // own. COM1 belongs to another record and stays hidden.
    editor.SetRecord(CommDrvPortRecord{}, "COM3");
    EXPECT_EQ(editor.PortCombo()->currentData(), "COM3");
    // The path after the two spaces depends on the machine, so it is left out of the check.
    EXPECT_TRUE(editor.PortCombo()->currentText().startsWith("COM3  "));
    EXPECT_EQ(editor.PortCombo()->findData("COM1"), -1);
    CommDrvPortRecord back;
    std::string name;
    ASSERT_TRUE(editor.TakeRecord(back, name));
    EXPECT_EQ(name, "COM3");
    RegisterComPortPath(2, "");
}

TEST(CommDrvDialogs, EditorTakesBackWhatItShows)
{
    Boxes boxes;
    CommDrvPortRecord pci;
    pci.flags = 0x3001;
    pci.baseAddress = 0x135e;
    pci.irq = 0x8018;
    pci.cardNumber = 2;
    // Shown as a signed 16-bit number, so 0xffff reads -1 and must come back as 0xffff.
    pci.cardSegment = 0xffff;
    pci.fifo = 0x9D; // trigger 8, other bits set
    pci.rawCounter = 1;
    pci.timeCorrection = 1.25;
    CMapCOMMPortDlg editor(nullptr, {}, {});
    editor.SetRecord(pci, "COM7");
    EXPECT_EQ(editor.VendorEdit()->text(), "0x135e");
    EXPECT_EQ(editor.DeviceEdit()->text(), "0x8018");
    EXPECT_EQ(editor.CardSegmentEdit()->text(), "-1");
    EXPECT_FALSE(editor.IoPortCombo()->isEnabled());
    // Index 0 switches the FIFO off and 1 to 4 are the trigger levels 1, 4, 8 and 14. 0x9D has the
    // top bits 10, which is level 8 at index 3.
    EXPECT_EQ(editor.FifoCombo()->currentIndex(), 3);
    EXPECT_TRUE(boxes.texts.empty()); // showing a record gives no FIFO hint
    CommDrvPortRecord back;
    // TakeRecord changes just the FIFO bits its combo stands for and leaves the rest as passed in.
    // The record must therefore start with the original byte for the comparison to hold.
    back.fifo = pci.fifo;
    std::string name;
    ASSERT_TRUE(editor.TakeRecord(back, name));
    EXPECT_EQ(name, "COM7");
    EXPECT_EQ(back, pci);

    // ISA: card number 0, I/O port and IRQ from their combos; FIFO 14 keeps bits 1..5.
    editor.PortTypeCombo()->setCurrentIndex(0);
    EXPECT_EQ(editor.CardNumberSpin()->value(), 0);
    EXPECT_FALSE(editor.VendorEdit()->isEnabled());
    editor.IoPortCombo()->setEditText("0x2E8");
    editor.IrqCombo()->setEditText("11");
    editor.FifoCombo()->setCurrentIndex(4);
    EXPECT_EQ(boxes.texts.back(), "Please make sure that FIFO length is shorter than device data string length.");
    ASSERT_TRUE(editor.TakeRecord(back, name));
    // Going from PCI to ISA drops bit 0x1000: 0x3001 becomes 0x2001.
    EXPECT_EQ(back.flags, 0x2001);
    EXPECT_EQ(back.baseAddress, 0x2e8);
    EXPECT_EQ(back.irq, 11);
    // 0x9D is 10 011101 in binary. Level 14 turns the top two bits into 11 and leaves the other
    // six, giving 11 011101, or 0xDD.
    EXPECT_EQ(back.fifo, 0xDD);
    editor.FifoCombo()->setCurrentIndex(0);
    ASSERT_TRUE(editor.TakeRecord(back, name));
    // Switching the FIFO off clears bit 0 and keeps the trigger bits, so the 0xDD from the last
    // call becomes 0xDC.
    EXPECT_EQ(back.fifo, 0xDC);

    // Empty required fields are refused with their text and the dialog stays open.
    struct Check
    {
        int type;
        std::function<void()> clear;
        const char* text;
    };
    const Check checks[] = {
        {1, [&] { editor.VendorEdit()->clear(); }, "PCI Vendor ID is empty. Please correct."},
        {1, [&] { editor.DeviceEdit()->clear(); }, "PCI Device ID is empty. Please correct."},
        {0, [&] { editor.IrqCombo()->setEditText(""); }, "IRQ field is empty. Please correct."},
        {0, [&] { editor.IoPortCombo()->setEditText(""); }, "ISA port field is empty. Please correct."},
    };
    // Each round starts from a full record with valid IRQ and port texts, so the one field that is
    // then cleared is the sole reason for the refusal.
    for (const Check& c : checks) {
        editor.SetRecord(pci, "COM7");
        editor.PortTypeCombo()->setCurrentIndex(c.type);
        editor.IrqCombo()->setEditText("4");
        editor.IoPortCombo()->setEditText("0x3F8");
        c.clear();
        // The editor has to be visible first: an accept that went through would hide it, and that
        // is what the last check looks for.
        editor.show();
        editor.accept();
        EXPECT_EQ(boxes.texts.back(), c.text);
        EXPECT_TRUE(editor.isVisible());
    }
    editor.reject();
}

TEST(CommDrvDialogs, AddAndEditThroughTheEditor)
{
    CCommDrvService s;
    ServiceWithTwoPorts(s);
    CMapCommDrvPortsDlg dlg(&s);
    OnNextModal<CMapCOMMPortDlg>([](CMapCOMMPortDlg* e) {
        // Names used by other rows are withheld from the editor, here COM12.
        EXPECT_EQ(e->PortCombo()->findData("COM12"), -1);
        e->PortCombo()->setCurrentIndex(e->PortCombo()->findData("COM5"));
        e->RawCounterCheck()->setChecked(true);
        e->accept();
    });
    dlg.OnAddPort();
    // A new row goes to the end; the list is not sorted by port number.
    ASSERT_EQ(ShownComNumbers(dlg), (std::vector<std::string>{"COM3", "COM12", "COM5"}));
    EXPECT_EQ(dlg.List()->topLevelItem(2)->text(8), "Yes");

    dlg.List()->topLevelItem(0)->setSelected(true);
    OnNextModal<CMapCOMMPortDlg>([](CMapCOMMPortDlg* e) {
        EXPECT_EQ(e->PortCombo()->currentData(), "COM3");
        // Changes a value before cancelling, to show that edits stay inside the editor until it is
        // accepted.
        e->SubPortSpin()->setValue(3);
        e->reject();
    });
    dlg.OnEditPort();
    EXPECT_EQ(dlg.List()->topLevelItem(0)->text(2), "0"); // cancelled: row unchanged
    OnNextModal<CMapCOMMPortDlg>([](CMapCOMMPortDlg* e) {
        e->SubPortSpin()->setValue(3);
        e->accept();
    });
    dlg.OnEditPort();
    EXPECT_EQ(dlg.List()->topLevelItem(0)->text(2), "3");
    EXPECT_EQ(s.Ports().at(2).subPort, 0); // the service changes only on OK
    dlg.accept();
    // The service's table counts from zero, so COM3 is at 2 and the added COM5 at 4.
    EXPECT_EQ(s.Ports().at(2).subPort, 3);
    EXPECT_EQ(s.Ports().at(4).rawCounter, 1);
}

TEST(CommDrvDialogs, PciDevicesFromSysfsWithTheirNames)
{
    TempDir dir;
    // Builds one folder per slot with the vendor and device files that sysfs has for a PCI device.
    auto device = [&](const char* slot, const char* vendor, const char* id) {
        fs::create_directories(dir.path / "sys" / slot);
        std::ofstream(dir.path / "sys" / slot / "vendor") << vendor << "\n";
        std::ofstream(dir.path / "sys" / slot / "device") << id << "\n";
    };
    device("0000:00:01.0", "0x8086", "0x1237");
    // Upper-case hex on purpose: the line must come out in lower case and still find its name in
    // the id list.
    device("0000:03:00.0", "0x135E", "0x8018");
    // A vendor that is not a number; the device is left out of the result.
    device("0000:04:00.0", "garbage", "0x1");
    // In the id list vendors start at the margin and their devices follow behind a tab. The C line
    // opens a device class, which must not be taken for a vendor.
    std::ofstream(dir.path / "pci.ids") << "# ids\n8086  Intel Corporation\n\t1237  440FX - 82441FX PMC\n"
                                           "135e  Sealevel Systems Inc\n\t8018  COMM+8\nC 00  Unclassified\n";
    const auto lines = EnumPciDeviceLines((dir.path / "sys").string(), (dir.path / "pci.ids").string());
    EXPECT_EQ(lines, (std::vector<std::string>{"0x8086:0x1237    Intel Corporation 440FX - 82441FX PMC",
                                               "0x135e:0x8018    Sealevel Systems Inc COMM+8"}));
    EXPECT_EQ(EnumPciDeviceLines((dir.path / "none").string(), "").size(), 0u);

    CMapCOMMPortDlg editor(nullptr, {}, {});
    editor.SetRecord(CommDrvPortRecord{}, "COM1");
    editor.PortTypeCombo()->setCurrentIndex(1);
    // What the picker finds by itself depends on the machine, so the test adds a line of its own
    // and picks the last row.
    OnNextModal<CPCIDevicesDlg>([](CPCIDevicesDlg* picker) {
        picker->List()->addItem("0x135e:0x8018    Sealevel Systems Inc COMM+8");
        picker->List()->setCurrentRow(picker->List()->count() - 1);
        picker->accept();
    });
    editor.SelectButton()->click();
    EXPECT_EQ(editor.VendorEdit()->text(), "0x135e");
    EXPECT_EQ(editor.DeviceEdit()->text(), "0x8018");
}

TEST(CommDrvDialogs, TestLineFormats)
{
    // Bytes are grouped in pairs, with a space between the groups.
    EXPECT_EQ(CTestCommDrvDlg::FormatLine(CTestCommDrvDlg::formatBinaryHex, std::string("\x01\x02\x03\x04", 4)),
              "0102 0304");
    EXPECT_EQ(CTestCommDrvDlg::FormatLine(CTestCommDrvDlg::formatBinaryHex, "\xff"), "FF");
    EXPECT_EQ(CTestCommDrvDlg::FormatLine(CTestCommDrvDlg::formatAscii, "abc\r\n"), "abc");
    // At most two line end characters are cut from the end: CR LF goes entirely, while of three
    // LFs one remains.
    EXPECT_EQ(CTestCommDrvDlg::FormatLine(CTestCommDrvDlg::formatAscii, "abc\n\n\n"), "abc\n");
    // The $ stays as it is and the other characters become two hex digits each. 0x33 is taken off
    // where the byte is large enough: ':' (0x3A) gives 07 and 'D' (0x44) gives 11. '2' (0x32) is
    // below that and keeps its own value, 32.
    EXPECT_EQ(CTestCommDrvDlg::FormatLine(CTestCommDrvDlg::formatExcess3Hex, "$2:D"), "$320711");
}

TEST(CommDrvDialogs, PortTestShowsWhatArrives)
{
    if (!FileExists(MapLibraryName("cdrvxd32.dll")))
        GTEST_SKIP() << "stand-in driver library not built";
    Pty pty;
    const fs::path folder = fs::path(std::getenv("XDG_CONFIG_HOME")) / "varnok-drivers";
    fs::create_directories(folder);
    // Ties address 0x2e0 with sub port 1 to the pty's slave end. The record below must carry the
    // same two values for the driver to find it.
    std::ofstream(folder / "cdrvxd32.ports") << "0x2e0 0 1 " << pty.slavePath << "\n";
    CCommDrvService s;
    ASSERT_EQ(s.LoadDriver("cdrvxd32.dll"), 0);
    CommDrvPortRecord record;
    record.baseAddress = 0x2e0;
    record.subPort = 1;
    CommDrvTestSettings settings;
    settings.baudIndex = 11;
    CTestCommDrvDlg test(&s, record, 9, settings, nullptr);
    EXPECT_EQ(test.BaudCombo()->currentText(), "115200");
    test.FormatCombo()->setCurrentIndex(CTestCommDrvDlg::formatBinaryHex);
    test.StartButton()->click();
    ASSERT_TRUE(test.IsPortOpen());
    EXPECT_EQ(test.StartButton()->text(), "Stop");
    EXPECT_FALSE(test.BaudCombo()->isEnabled());
    // The length is given explicitly so that the count of bytes sent is plain; the LF is the
    // fifth.
    pty.Write(std::string("\x01\x02\x03\x04\n", 5));
    // Arriving data reaches the list through the event loop, so the wait has to keep pumping
    // events.
    ASSERT_TRUE(WaitUntil([&] {
        QCoreApplication::processEvents();
        return test.Lines()->count() == 1;
    }));
    // In the hex format the line end is data too and is shown as 0A.
    EXPECT_EQ(test.Lines()->item(0)->text(), "0102 0304 0A");
    test.StartButton()->click();
    EXPECT_FALSE(test.IsPortOpen());
    EXPECT_EQ(test.StartButton()->text(), "Start");
    EXPECT_TRUE(test.FormatCombo()->isEnabled());

    // A port the driver cannot open says why.
    Boxes boxes;
    CommDrvPortRecord missing;
    // An address that the ports file does not list, so opening fails. The dialog reports it and
    // its button is back at Start.
    missing.baseAddress = 0x123;
    CTestCommDrvDlg bad(&s, missing, 9, settings, nullptr);
    bad.StartButton()->click();
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"Invalid port. "}));
    EXPECT_EQ(bad.StartButton()->text(), "Start");
}

TEST(CommDrvDialogs, PortTestAdvancedSettingsComeFromTheirDialog)
{
    // No driver is loaded here; the advanced settings can be changed without one.
    CCommDrvService s;
    CommDrvTestSettings settings;
    CTestCommDrvDlg test(&s, CommDrvPortRecord{}, 9, settings, nullptr);
    ASSERT_TRUE(test.AdvancedButton()->isEnabled());
    OnNextDialog<CSerialAdvDlg>([](CSerialAdvDlg& d) {
        d.m_advancedCheck->setChecked(true);
        d.m_parityList->setCurrentIndex(2);
        d.m_stopBitsList->setCurrentIndex(2);
        d.m_dataBitsList->setCurrentIndex(1);
        d.accept();
    });
    test.AdvancedButton()->click();
    EXPECT_EQ(test.Settings().useAdvanced, 1);
    EXPECT_EQ(test.Settings().parity, 2);
    EXPECT_EQ(test.Settings().stopBits, 2);
    EXPECT_EQ(test.Settings().dataBitsIndex, 1);

    // Opens the dialog a second time and cancels, so the settings kept from the first time must
    // survive.
    OnNextDialog<CSerialAdvDlg>([](CSerialAdvDlg& d) {
        EXPECT_EQ(d.m_parityList->currentIndex(), 2); // opens on the kept values
        d.reject();
    });
    test.AdvancedButton()->click();
    EXPECT_EQ(test.Settings().parity, 2);

    // switched off: back to eight bits, no parity, one stop bit
    OnNextDialog<CSerialAdvDlg>([](CSerialAdvDlg& d) {
        d.m_advancedCheck->setChecked(false);
        d.accept();
    });
    test.AdvancedButton()->click();
    EXPECT_EQ(test.Settings().useAdvanced, 0);
    // Index 0 is the default in each of the three, so their sum is 0 once they are reset.
    EXPECT_EQ(test.Settings().parity + test.Settings().stopBits + test.Settings().dataBitsIndex, 0);
}

TEST(CommDrvDialogs, MenuCommandShowsTheServiceErrorInstead)
{
    Boxes boxes;
    CCommDrvService s;
    // The failed load leaves its error text in the service, which the menu command then shows.
    s.LoadDriver("nosuchdriver.dll");
    // No handler for a modal dialog is queued, so this call returns just because the error box
    // takes the place of the port list.
    RunMapCommDrvPorts(&s);
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"Can not load library nosuchdriver.dll"}));
}

} // namespace
