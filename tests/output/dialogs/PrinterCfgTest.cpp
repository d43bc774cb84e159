// The chart printer's dialogs worked as a user works them.
#include "devices/DeviceTestSupport.h"
#include "display/Trace.h"
#include "output/chartprinter/Printer.h"
#include "output/chartprinter/Printrex.h"
#include "output/dialogs/PrinterCfg.h"
#include "output/dialogs/PrintrexCfgDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A device reduced to its channel count, from which the dialogs take their channel limits and the
// number of traces or slots to add automatically.
class CChannels : public CTestDevice
{
public:
    explicit CChannels(int n) { m_channelCount = n; }
};

// A survey of devices with the given channel counts, each layout attached.
struct Survey
{
    // Declared first, so it is destroyed last, after the list of device pointers below.
    OpenSurveyScope open;
    // Plain pointers in the order of the given counts; this struct does not delete them.
    std::vector<CDevice*> devices;
    explicit Survey(std::initializer_list<int> channels)
    {
        for (int n : channels) {
            CDevice* d = open.survey->AddDevice(new CChannels(n));
            d->GetPrinterLayout().AttachToDevice(d);
            devices.push_back(d);
        }
    }
    // The index is the position in the constructor's list and is not checked.
    CPrinter& Layout(int i) { return devices[static_cast<std::size_t>(i)]->GetPrinterLayout(); }
};

QStringList Lines(QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Accepts a dialog the way OK does and says whether it closed.
template <class D>
bool PressOk(D& dlg)
{
    // Clears the result of an earlier call. An accept() that refuses the input leaves it at 0, so
    // a dialog accepted once before cannot pass for accepted again.
    dlg.setResult(0);
    dlg.accept();
    return dlg.result() == QDialog::Accepted;
}

} // namespace

TEST(PrinterCfgDialogs, AutoAddTraceStopsAtThirtyTwoTracesOverAllDevices)
{
    Survey s{40, 4};
    CPrinterSlot* full = s.Layout(0).AddSlot();
    // 31 traces on the first device leave room for one more under the shared limit of 32, although
    // the second device has four channels to add.
    for (int i = 0; i < 31; ++i)
        full->AddTrace(CPrinterTrace(i, "", 1.0));
    CPrinterSlot* slot = s.Layout(1).AddSlot();
    MessageRecorder boxes;
    CPrinterSlotCfg dlg(slot, &s.Layout(1));
    dlg.Start();
    dlg.m_autoAdd->click();
    EXPECT_EQ(slot->GetItemCount(), 1);
    // The limit is reported once, not once for each of the three channels left out.
    ASSERT_EQ(boxes.texts, (std::vector<std::string>{kPrinterLimitText}));
    EXPECT_EQ(dlg.m_list->count(), 1);
    EXPECT_EQ(dlg.m_counts.tracesAll->text(), "Number of traces used by all devices: 32");
    EXPECT_EQ(dlg.m_counts.tracesHere->text(), "Number of traces used by this device: 1");
    // The count now stands at 32, so Add only brings up a second message.
    dlg.m_add->click();
    EXPECT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(slot->GetItemCount(), 1);
}

TEST(PrinterCfgDialogs, AutoAddSlotWrapsOriginsAndWarnsOfOverlap)
{
    Survey s{25};
    MessageRecorder boxes;
    CPrinterCfg dlg(&s.Layout(0));
    dlg.Start();
    dlg.m_autoAdd->click();
    CPrinter& p = s.Layout(0);
    // One slot per channel, each a column to the right of the one before.
    ASSERT_EQ(p.GetSlotCount(), 25);
    for (int i = 19; i < 25; ++i)
        EXPECT_EQ(p.GetSlot(i)->firstColumn, i - 19);
    // Channels are stored from 0, so the last of 25 is 24.
    EXPECT_EQ(p.GetSlot(24)->GetTrace(0)->channel, 24);
    // Slot 19 starts again at column 0 and slot 24 reaches column 5, on top of the first slots.
    // The overlap is reported once for the whole run.
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{kPrinterOverlapText}));
    EXPECT_EQ(dlg.m_list->item(0)->text(), "Hrz Scaling: 1.000, Origin: 0, Width:1, 1 Trace");
    EXPECT_EQ(dlg.m_counts.slotsAll->text(), "Number of slots used by all devices: 25");

    // Removing the selected line selects the same number, or the last one.
    dlg.m_list->setCurrentRow(24);
    // With row 24 gone the last row is 23, so the selection falls back to it.
    dlg.m_remove->click();
    EXPECT_EQ(p.GetSlotCount(), 24);
    EXPECT_EQ(dlg.m_list->currentRow(), 23);
    dlg.m_list->setCurrentRow(0);
    // The slots behind the removed one move up: the new first slot holds channel 1 and is
    // renumbered to index 0.
    dlg.m_remove->click();
    EXPECT_EQ(dlg.m_list->currentRow(), 0);
    EXPECT_EQ(p.GetSlot(0)->GetTrace(0)->channel, 1);
    EXPECT_EQ(p.GetSlot(0)->index, 0);
}

TEST(PrinterCfgDialogs, AddSlotOpensTheSlotDialogAndCancelTakesItBack)
{
    Survey s{3};
    CPrinter& p = s.Layout(0);
    // A new slot is offered this scaling; the first accepted slot replaces it with 25.
    p.m_rememberedScaling = 4;
    MessageRecorder boxes;
    CPrinterCfg dlg(&p);
    dlg.Start();
    double offered = 0;
    // Takes the place of running the slot dialog modally: it gets the prepared dialog, fills it in
    // and returns the answer that m_add acts on.
    dlg.m_slotRunner = [&](CPrinterSlotCfg& slotDlg) {
        offered = slotDlg.m_scaling;
        EXPECT_EQ(p.GetSlotCount(), 1) << "the slot is in the layout while its dialog is open";
        slotDlg.m_scalingEdit->setText("25");
        slotDlg.m_originEdit->setText("3");
        slotDlg.m_widthEdit->setText("4");
        return PressOk(slotDlg) ? QDialog::Accepted : QDialog::Rejected;
    };
    dlg.m_add->click();
    EXPECT_EQ(offered, 4);
    ASSERT_EQ(p.GetSlotCount(), 1);
    EXPECT_EQ(p.GetSlot(0)->scale, 25);
    EXPECT_EQ(p.m_rememberedScaling, 25);
    EXPECT_EQ(Lines(dlg.m_list), QStringList{"Hrz Scaling: 25.000, Origin: 3, Width:4, 0 Traces"});
    EXPECT_TRUE(boxes.texts.empty());

    // Answers Cancel. The slot was already in the layout when the dialog opened, so the count of 1
    // afterwards shows that it was taken out again.
    dlg.m_slotRunner = [&](CPrinterSlotCfg& slotDlg) {
        offered = slotDlg.m_scaling;
        return QDialog::Rejected;
    };
    dlg.m_add->click();
    EXPECT_EQ(offered, 25) << "the last slot's scaling";
    EXPECT_EQ(p.GetSlotCount(), 1);

    // The same hook serves the properties button, which edits the selected slot in place and
    // refreshes its line in the list.
    dlg.m_slotRunner = [&](CPrinterSlotCfg& slotDlg) {
        slotDlg.m_originEdit->setText("4");
        return PressOk(slotDlg) ? QDialog::Accepted : QDialog::Rejected;
    };
    dlg.m_list->setCurrentRow(0);
    dlg.m_properties->click();
    EXPECT_EQ(p.GetSlot(0)->firstColumn, 4);
    EXPECT_EQ(dlg.m_list->item(0)->text(), "Hrz Scaling: 25.000, Origin: 4, Width:4, 0 Traces");

    dlg.m_separatorsBox->setChecked(true);
    // Finish copies the check box into m_plotSlotSeparators, where the caller reads it.
    dlg.m_finish->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.m_plotSlotSeparators, 1);
}

TEST(PrinterCfgDialogs, SlotDialogOrdersTheRangeAndBoundsTheWidth)
{
    Survey s{3};
    CPrinterSlot* slot = s.Layout(0).AddSlot();
    MessageRecorder boxes;
    // Equal ends are spread by 10, so 5 and 5 become 5 and 15. Ends typed in the wrong order are
    // swapped, and a positive left axis then puts the larger one on the left.
    struct Case
    {
        const char* min;
        const char* max;
        bool positiveLeft;
        double left, right;
    } cases[] = {{"5", "5", false, 5, 15}, {"20", "10", false, 10, 20}, {"20", "10", true, 20, 10}};
    for (const Case& c : cases) {
        CPrinterSlotCfg dlg(slot, &s.Layout(0));
        // Set before Start(), which fills the controls from these members; later changes go
        // through the controls.
        dlg.m_scaling = 1;
        dlg.m_width = 1;
        dlg.Start();
        // A fixed range and a scaling exclude each other, so the click enables one set of fields
        // and disables the other.
        dlg.m_fixedBox->click();
        EXPECT_TRUE(dlg.m_minEdit->isEnabled());
        EXPECT_FALSE(dlg.m_scalingEdit->isEnabled());
        dlg.m_minEdit->setText(c.min);
        dlg.m_maxEdit->setText(c.max);
        dlg.m_positiveLeftBox->setChecked(c.positiveLeft);
        ASSERT_TRUE(PressOk(dlg));
        EXPECT_EQ(dlg.m_min, c.left) << c.min << " " << c.max;
        EXPECT_EQ(dlg.m_max, c.right) << c.min << " " << c.max;
    }

    // A slot whose left end is the larger opens with the axis flipped.
    CPrinterSlotCfg flipped(slot, &s.Layout(0));
    // The reverse of the cases above: the edits show the smaller value as minimum, and the check
    // box carries the direction.
    flipped.m_min = 300;
    flipped.m_max = 100;
    flipped.m_fixed = 1;
    flipped.Start();
    EXPECT_TRUE(flipped.m_positiveLeftBox->isChecked());
    EXPECT_EQ(flipped.m_minEdit->text(), "100");
    EXPECT_EQ(flipped.m_maxEdit->text(), "300");

    // Accepted slots have a width of at least 1 and end by column 29: 20 + 9 = 29 passes, while 20
    // + 10 and 29 + 1 make 30 and are refused.
    const struct
    {
        const char* origin;
        const char* width;
        bool ok;
    } bounds[] = {{"20", "9", true}, {"20", "10", false}, {"29", "1", false}, {"0", "0", false}};
    for (const auto& b : bounds) {
        CPrinterSlotCfg dlg(slot, &s.Layout(0));
        dlg.m_scaling = 1;
        dlg.Start();
        dlg.m_originEdit->setText(b.origin);
        dlg.m_widthEdit->setText(b.width);
        EXPECT_EQ(PressOk(dlg), b.ok) << b.origin << "/" << b.width;
    }
    // One box for each of the three refusals. The recorder has been running since the start of the
    // test, so the range cases above raised none.
    EXPECT_EQ(boxes.texts.size(), 3u);
    // From origin 20 the widest slot is 29 - 20 = 9.
    EXPECT_EQ(boxes.texts.at(0), "Enter an integer between 1 and 9.");
}

TEST(PrinterCfgDialogs, TraceDialogRefusesBadNamesChannelsAndFormulas)
{
    Survey s{6};
    CPrinterSlot* slot = s.Layout(0).AddSlot();
    MessageRecorder boxes;
    // The ratio is shared state outside the dialogs, offered to each new trace.
    SetLastTraceRatio(2.5);
    CPrinterSlotCfg slotDlg(slot, &s.Layout(0));
    slotDlg.Start();
    std::vector<bool> closed;
    // Each step edits a newly opened trace dialog. The first five hold one error each and must be
    // refused; the last is valid.
    std::vector<std::function<void(CPrinterTraceCfg&)>> steps = {
        [](CPrinterTraceCfg& d) { d.m_nameEdit->setText("abcde"); },
        [](CPrinterTraceCfg& d) { d.m_channelEdit->setText("0"); },
        [](CPrinterTraceCfg& d) { d.m_channelEdit->setText("7"); },
        [](CPrinterTraceCfg& d) {
            // The formula field accepts input only after this click, which also disables the
            // channel field.
            d.m_combination->click();
            d.m_formulaEdit->setText("[3]+[7]");
        },
        [](CPrinterTraceCfg& d) {
            d.m_combination->click();
            // Channels in a formula count from 1, so [0] is as wrong as [7] on a device with six.
            d.m_formulaEdit->setText("[0]");
        },
        [](CPrinterTraceCfg& d) {
            EXPECT_FALSE(d.m_formulaEdit->isEnabled());
            d.m_combination->click();
            EXPECT_TRUE(d.m_formulaEdit->isEnabled());
            EXPECT_FALSE(d.m_channelEdit->isEnabled());
            d.m_formulaEdit->setText("[3]+[4]");
            d.m_nameEdit->setText("fish");
            d.m_ratioEdit->setText("0.5");
        },
    };
    for (auto& step : steps) {
        slotDlg.m_traceRunner = [&](CPrinterTraceCfg& d) {
            // Still 2.5 after five refusals: only an accepted dialog stores its ratio.
            EXPECT_EQ(d.m_ratioEdit->text(), "2.5");
            step(d);
            const bool ok = PressOk(d);
            closed.push_back(ok);
            return ok ? QDialog::Accepted : QDialog::Rejected;
        };
        // The runner is called within click(), so its references to step and closed are still
        // valid and the answer is recorded before the next step.
        slotDlg.m_add->click();
    }
    EXPECT_EQ(closed, (std::vector<bool>{false, false, false, false, false, true}));
    ASSERT_EQ(boxes.texts.size(), 5u);
    EXPECT_EQ(boxes.texts[0], "Enter no more than 4 characters.");
    EXPECT_EQ(boxes.texts[1], "Enter an integer between 1 and 6.");
    EXPECT_EQ(boxes.texts[3], "Max. channel for this device is 6\nPlease check your formula");
    EXPECT_EQ(boxes.texts[4], boxes.texts[3]);
    ASSERT_EQ(slot->GetItemCount(), 1) << "refused traces are taken back";
    const CPrinterTrace& t = *slot->GetTrace(0);
    // A combination is stored as type 0, and its channels are found only in the formula.
    EXPECT_EQ(t.type, 0);
    EXPECT_EQ(t.formula, "[3]+[4]");
    EXPECT_EQ(t.name, "fish");
    EXPECT_EQ(GetLastTraceRatio(), 0.5);
    EXPECT_EQ(Lines(slotDlg.m_list), QStringList{"Combination [3]+[4] , Hrz Ratio: 0.5000000, fish"});
    // Puts the shared ratio back to 1.0 so that later tests do not start from 0.5.
    SetLastTraceRatio(1.0);
}

TEST(PrinterCfgDialogs, PrinterSettingsPortAddressColumnAndPrintMode)
{
    CPrintrexCfgDlg dlg;
    dlg.m_values.column = 11;
    dlg.m_values.printAnnotations = 1;
    dlg.m_values.chartSpeed = 1.5;
    dlg.m_values.annotationInterval = 1;
    dlg.Start();
    EXPECT_EQ(dlg.windowTitle(), "Printer Settings");
    EXPECT_EQ(dlg.m_addressEdit->text(), "0x378");
    // With neither an interpolator nor event marks there is a single print mode to choose.
    EXPECT_EQ(dlg.m_modeList->count(), 1);
    EXPECT_FALSE(dlg.m_marksOnlyBox->isEnabled()) << "no event-mark device";
    EXPECT_EQ(dlg.m_modelList->itemText(0), "Printerx 8.5\" ");
    dlg.m_portList->setCurrentIndex(1);
    // setCurrentIndex() does not emit activated(), which Qt keeps for choices made by the user, so
    // the test emits it to have the address filled in.
    Q_EMIT dlg.m_portList->activated(1);
    EXPECT_EQ(dlg.m_addressEdit->text(), "0x278");
    // The address is read as hexadecimal with or without 0x. Typing one by hand leaves the chosen
    // port index at 1.
    dlg.m_addressEdit->setText("3bc");
    dlg.m_speedEdit->setText("2000");
    ASSERT_TRUE(PressOk(dlg));
    EXPECT_EQ(dlg.m_values.portAddress, 0x3BC);
    EXPECT_EQ(dlg.m_values.portIndex, 1);
    EXPECT_EQ(dlg.m_values.chartSpeed, 2000);

    // Turns annotations off, which leaves the column and format without a use.
    dlg.m_printBox->click();
    EXPECT_FALSE(dlg.m_columnEdit->isEnabled());
    EXPECT_FALSE(dlg.m_formatList->isEnabled());

    // With interpolator and event marks both present the list has its full six entries, and marks
    // only is the last.
    CPrintrexCfgDlg modes;
    modes.m_values.interpolator = 1;
    modes.m_values.eventMarks = 1;
    modes.m_values.printAnnotations = 1;
    modes.m_values.marksOnly = 1;
    modes.Start();
    EXPECT_EQ(modes.m_modeList->count(), 6);
    EXPECT_EQ(modes.m_modeList->itemText(5), "Print marks only");
    EXPECT_FALSE(modes.m_intervalEdit->isEnabled()) << "marks only needs no interval";

    // Through the chart printer: the column is stored in tenths, mode 5 survives
    // without an interpolator, a layback mode does not.
    OpenSurveyScope open;
    CPrintrex& printer = open.survey->m_chartPrinter;
    // Mode numbers and list positions differ: without an interpolator, mode 5 is shown at index 1
    // and must be turned back into 5 on OK.
    printer.m_printMode = 5;
    int shownIndex = -1, shownColumn = -1;
    // Stands in for the settings dialog: it sees the values offered, changes them in place and
    // returns 1 for OK.
    SetPrintrexDialogRunner([&](PrintrexCfgValues& v) {
        shownIndex = v.printModeIndex;
        shownColumn = v.column;
        v.column = 11;
        v.model = 2;
        return 1;
    });
    // Stored in tenths and shown in whole columns: 57 / 10 gives 5, and the 11 entered comes back
    // as 110.
    printer.m_annotationColumn10 = 57;
    EXPECT_EQ(printer.Configure(), 1);
    EXPECT_EQ(shownIndex, 1);
    EXPECT_EQ(shownColumn, 5);
    EXPECT_EQ(printer.m_printMode, 5);
    EXPECT_EQ(printer.m_annotationColumn10, 110);
    EXPECT_EQ(printer.m_nModel.load(), 2);
    // A mode that needs the interpolator falls back to index 0, and OK then stores mode 0.
    printer.m_printMode = 3;
    EXPECT_EQ(printer.Configure(), 1);
    EXPECT_EQ(shownIndex, 0);
    EXPECT_EQ(printer.m_printMode, 0);
    // Changes a value and then cancels; the column must stay at 110 instead of becoming 30.
    SetPrintrexDialogRunner([](PrintrexCfgValues& v) {
        v.column = 3;
        return 0;
    });
    EXPECT_EQ(printer.Configure(), 0);
    EXPECT_EQ(printer.m_annotationColumn10, 110);
    // The runner is global, so it is removed before the locals that the first one captured go out
    // of scope.
    SetPrintrexDialogRunner(nullptr);
    EXPECT_EQ(printer.Configure(), 0) << "no dialog answers as Cancel";
}

TEST(PrinterCfgDialogs, LayoutConfigureCarriesTheSeparatorSetting)
{
    Survey s{2};
    // The setting belongs to the survey's chart printer, not to the layout. Configure() hands it
    // to the runner, and the changed value must end up here again.
    s.open.survey->m_chartPrinter.m_plotSlotSeparators = 0;
    int shown = -1;
    SetPrinterLayoutDialogRunner([&](CPrinter& layout, int& separators) {
        EXPECT_EQ(&layout, &s.Layout(0));
        shown = separators;
        separators = 1;
        return 1;
    });
    EXPECT_EQ(s.Layout(0).Configure(), 1);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(s.open.survey->m_chartPrinter.m_plotSlotSeparators, 1);
    SetPrinterLayoutDialogRunner(nullptr);
    EXPECT_EQ(s.Layout(0).Configure(), 0);
}

TEST(PrinterCfgDialogs, PrintFileBrowseTakesTheChosenPath)
{
    CPrintFileDlg dlg;
    dlg.m_fileName = "/tmp/a.prn";
    // Copies m_fileName into the edit field; the browse button then offers the field's text.
    dlg.ToControls();
    QString offered;
    dlg.m_chooser = [&](QWidget*, const QString& current) {
        offered = current;
        return QStringLiteral("/data/b.prn");
    };
    dlg.m_browse->click();
    EXPECT_EQ(offered, "/tmp/a.prn");
    EXPECT_EQ(dlg.m_fileEdit->text(), "/data/b.prn");
    // An empty string is the chooser's answer for Cancel.
    dlg.m_chooser = [](QWidget*, const QString&) { return QString(); };
    dlg.m_browse->click();
    EXPECT_EQ(dlg.m_fileEdit->text(), "/data/b.prn") << "Cancel keeps the name";
    ASSERT_TRUE(PressOk(dlg));
    // Browsing changes only the edit field; OK is what stores the path.
    EXPECT_EQ(dlg.m_fileName, "/data/b.prn");
}
