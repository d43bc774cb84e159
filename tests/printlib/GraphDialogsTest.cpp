/*
 * Exercises the dialogs that edit the graphs of a chart slot, together with the list box that
 * draws graph samples and the tooltip. Graphs go into a dialog's m_graphs array, Populate turns
 * them into list entries, and a successful OK moves the entries back into the array. Calls that
 * open a modal dialog block until it closes, so a test first hands WhenModal a callback and then
 * makes the call. The callback works on the live controls, and the checks after the call look at
 * what was kept. Message boxes are captured in a MessageLog and compared by wording.
 */
#include "DialogTestSupport.h"
#include "PrintTestSupport.h"

#include "platform/ui/LineStyleCombo.h"
#include "printlib/InterfaceArray.h"
#include "printlib/MagMarkers.h"
#include "printlib/MagPage.h"
#include "printlib/MagSlot.h"
#include "printlib/controls/ListBoxWithColorLine.h"
#include "printlib/controls/ToolTip2.h"
#include "printlib/controls/ColorBtn.h"
#include "printlib/dialogs/ConfigureSlotDlg.h"
#include "printlib/dialogs/ConfigureTraceDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Two devices of kind 0 surround one of kind 1, so filtering by kind changes the indexes: "mag" is
// index 2 in the full catalogue but index 1 in OfKind(0). Several tests below select devices by
// these positions.
DeviceCatalogue Catalogue()
{
    DeviceCatalogue c;
    c.AddDevice("GPS", 0, {"Lat", "Lon"});
    c.AddDevice("Notes", 1, {"Text"});
    c.AddDevice("mag", 0, {"mag1", "mag2", "depth"});
    return c;
}

// The caller or the dialog that receives the trace has to free it. The strings are copied without
// a length check, so they must fit the fixed-size name fields of the trace.
CMagTrace* Trace(const char* name, const char* device = "mag", const char* channel = "mag1")
{
    auto* t = new CMagTrace;
    std::strcpy(t->m_name, name);
    std::strcpy(t->m_deviceName, device);
    std::strcpy(t->m_channelName, channel);
    return t;
}

QStringList Items(const QComboBox* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->itemText(i);
    return out;
}

std::vector<std::string> ListedNames(const CConfigureSlotDlg& dlg)
{
    std::vector<std::string> names;
    for (int i = 0; i < dlg.EntryCount(); ++i)
        names.emplace_back(static_cast<CMagTrace*>(dlg.EntryGraph(i))->m_name);
    return names;
}

// A failed ASSERT leaves only this helper, not the test that called it, so a missing button is
// reported by name and the test then runs on without the click.
void Click(QWidget* parent, const char* name)
{
    auto* button = parent->findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
}

// The direct connection runs the dialog's accept before this returns, so a callback can check
// straight afterwards whether the dialog stayed open.
void ClickOk(QDialog* dlg) { QMetaObject::invokeMethod(dlg, "accept", Qt::DirectConnection); }

} // namespace

TEST(GraphDialogs, UniqueNamesCountUpAndKeepTheFieldSize)
{
    struct Case
    {
        std::string name;
        std::vector<std::string> taken;
        std::string expected;
    };
    // Holds "Field" and "Field1" to "Field999", which uses up every suffix the search tries. The
    // expected result is then the unchanged name, so a caller can still get a duplicate back in
    // this extreme case.
    std::vector<std::string> all = {"Field"};
    for (int i = 1; i <= 999; ++i)
        all.push_back("Field" + std::to_string(i));
    // A name of 79 characters has no room for a suffix. The last character gives way to the digit,
    // so 78 x's and "1" again make 79.
    const std::string long79(79, 'x');
    // The number is appended to the whole name, not counted up from digits already there: with
    // "Field1" taken, the next name is "Field11" even though "Field2" is taken as well. The
    // comparison is case-sensitive, so "field" does not clash with "Field".
    const Case cases[] = {
        {"Field", {}, "Field"},
        {"Field", {"Field"}, "Field1"},
        {"Field", {"Field", "Field1"}, "Field2"},
        {"Field1", {"Field", "Field1", "Field2"}, "Field11"},
        {"field", {"Field"}, "field"},
        {"Field", all, "Field"},
        {long79, {long79}, std::string(78, 'x') + "1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeUniqueGraphName(c.name, c.taken), c.expected) << c.name;
}

TEST(GraphDialogs, DuplicatingGivesUniqueNamesAndSampleItems)
{
    CConfigureSlotDlg dlg;
    auto* markers = new CMagMarkers;
    std::strcpy(markers->m_name, "Marks");
    markers->m_symbol = 3;
    markers->m_colour[0] = 255;
    dlg.m_graphs[0] = Trace("Field");
    dlg.m_graphs[1] = markers;
    dlg.m_graphCount = 2;
    dlg.Populate();
    // Copies go to the end of the list. Two copies of row 0 become Field1 in row 2 and Field2 in
    // row 3; copying row 3 then appends "1" to "Field2" and gives "Field21".
    dlg.m_list->setCurrentRow(0);
    Click(&dlg, "duplicate");
    dlg.m_list->setCurrentRow(0);
    Click(&dlg, "duplicate");
    dlg.m_list->setCurrentRow(3);
    Click(&dlg, "duplicate");
    EXPECT_EQ(ListedNames(dlg), (std::vector<std::string>{"Field", "Marks", "Field1", "Field2", "Field21"}));
    // The units are empty here, which leaves two spaces after the comma: one before the units and
    // one after them.
    EXPECT_EQ(dlg.m_list->item(2)->text().toStdString(), "name:Field1 single: mag[mag1],  ");
    const GraphListItem* item = dlg.m_list->ItemData(1);
    EXPECT_EQ(item->symbol, 3);
    // Red is the lowest byte of the packed colour, so a red component of 255 alone gives 0xFF.
    EXPECT_EQ(item->colour, 0xFFu);
    EXPECT_EQ(item->hasColour, 1);
    // A symbol of -1 marks an entry without a marker symbol, which is how a trace is told from
    // markers when its sample is drawn.
    EXPECT_EQ(dlg.m_list->ItemData(0)->symbol, -1);
}

TEST(GraphDialogs, MoveTargetsListTheOtherSlots)
{
    CMagPage page(300, 200);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(page.AddSlot(40, nullptr), 1);
    {
        CConfigureSlotDlg dlg;
        dlg.m_slots = page.GetSlots(&dlg.m_slotCount);
        dlg.m_slotIndex = 1;
        dlg.Populate();
        // Targets are labelled from 1 while m_slotIndex counts from 0. Index 1 is therefore "slot
        // 2", the one left out, and a position in this list is not a slot index once it passes the
        // dialog's own slot.
        EXPECT_EQ(Items(dlg.m_moveList), (QStringList{"slot 1", "slot 3"}));
        EXPECT_TRUE(dlg.m_moveButton->isEnabled());
    }
    CMagPage single(300, 200);
    ASSERT_EQ(single.AddSlot(40, nullptr), 1);
    // With a single slot there is nowhere to move a graph, so both the list and the button are
    // disabled. The dialog below gets no slots at all and must cope with that too.
    CConfigureSlotDlg one;
    one.m_slots = single.GetSlots(&one.m_slotCount);
    one.m_slotIndex = 0;
    one.Populate();
    EXPECT_FALSE(one.m_moveList->isEnabled());
    EXPECT_FALSE(one.m_moveButton->isEnabled());
    CConfigureSlotDlg none;
    none.Populate();
    EXPECT_FALSE(none.m_moveButton->isEnabled());
}

TEST(GraphDialogs, MovingHandsTheGraphOverAndAFullSlotRefusesIt)
{
    MessageLog log;
    CMagPage page(300, 200);
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(page.AddSlot(40, nullptr), 1);
    CConfigureSlotDlg dlg;
    dlg.m_graphs[0] = Trace("A");
    dlg.m_graphs[1] = Trace("B");
    dlg.m_graphCount = 2;
    dlg.m_slots = page.GetSlots(&dlg.m_slotCount);
    dlg.m_slotIndex = 0;
    dlg.Populate();

    // Nothing chosen in the target list: nothing moves.
    dlg.m_list->setCurrentRow(0);
    Click(&dlg, "move");
    EXPECT_EQ(dlg.EntryCount(), 2);

    // The dialog edits slot 1, so the first entry of the target list is slot 2, which is
    // GetSlot(1) on the page.
    dlg.m_moveList->setCurrentIndex(0);
    Click(&dlg, "move");
    CMagSlot* target = page.GetSlot(1);
    ASSERT_EQ(target->graphCount, 1);
    EXPECT_STREQ(static_cast<CMagTrace*>(target->graphs[0])->m_name, "A");
    // The moved graph must point back to its new slot. The graph object itself changes hands, so
    // the dialog no longer lists it.
    EXPECT_EQ(target->graphs[0]->m_slot, target);
    EXPECT_EQ(ListedNames(dlg), (std::vector<std::string>{"B"}));

    // Fills the target to its limit of 100 graphs. The target chosen earlier is still selected, so
    // the next move goes to this full slot and must leave "B" in the dialog.
    while (target->graphCount < CMagSlot::MAX_GRAPHS)
        target->AddGraph(Trace("filler"));
    dlg.m_list->setCurrentRow(0);
    Click(&dlg, "move");
    ASSERT_EQ(log.texts.size(), 1u);
    EXPECT_NE(log.texts[0].find("Slot 2 already holds 100 graphs"), std::string::npos);
    EXPECT_EQ(ListedNames(dlg), (std::vector<std::string>{"B"}));
    EXPECT_EQ(target->graphCount, CMagSlot::MAX_GRAPHS);
}

TEST(GraphDialogs, OkRefusesMoreThanAHundredGraphsAndKeepsThem)
{
    MessageLog log;
    CConfigureSlotDlg dlg;
    dlg.m_graphs[0] = Trace("T");
    dlg.m_graphCount = 1;
    dlg.Populate();
    // The list itself may grow past the limit: the original plus 100 copies makes 101 entries,
    // named T and T1 to T100. The limit is checked on OK.
    for (int i = 0; i < CMagSlot::MAX_GRAPHS; ++i) {
        dlg.m_list->setCurrentRow(0);
        Click(&dlg, "duplicate");
    }
    ASSERT_EQ(dlg.EntryCount(), 101);
    dlg.accept();
    // A QDialog that has not been closed reports Rejected, so this shows that accept returned
    // without finishing the dialog. The entries must survive, since the user still has to remove
    // some.
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    ASSERT_EQ(log.texts.size(), 1u);
    EXPECT_NE(log.texts[0].find("at most 100 graphs"), std::string::npos);
    EXPECT_EQ(dlg.EntryCount(), 101);

    // Row 100 is the last entry, T100. Removing it leaves exactly 100, so T99 ends up in
    // m_graphs[99].
    dlg.m_list->setCurrentRow(100);
    Click(&dlg, "remove");
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    ASSERT_EQ(dlg.m_graphCount, 100);
    EXPECT_STREQ(static_cast<CMagTrace*>(dlg.m_graphs[0])->m_name, "T");
    EXPECT_STREQ(static_cast<CMagTrace*>(dlg.m_graphs[99])->m_name, "T99");
    EXPECT_EQ(dlg.EntryCount(), 0);
    // After OK the list is empty and the graphs are held by m_graphs alone, as raw pointers. The
    // test takes them over here to free them.
    std::unique_ptr<CBaseGraph> owned[100];
    for (int i = 0; i < 100; ++i)
        owned[i].reset(dlg.m_graphs[i]);
}

TEST(GraphDialogs, TraceDialogOffersNumberDevicesOnlyAndMarkerDialogAll)
{
    CConfigureSlotDlg slotDlg;
    slotDlg.m_catalogue = Catalogue();
    slotDlg.Populate();
    // Filled inside the callbacks, because the controls can be read only while the dialog is open.
    QStringList traceDevices, traceChannels, markerDevices;
    std::unique_ptr<CMagTrace> trace(Trace("T", "mag", "depth"));
    WhenModal<CConfigureTraceDlg>([&](CConfigureTraceDlg* d) {
        traceDevices = Items(d->m_device);
        traceChannels = Items(d->m_channel);
        EXPECT_EQ(d->m_device->currentText(), "mag");
        EXPECT_EQ(d->m_channel->currentText(), "depth");
        d->reject();
    });
    EXPECT_EQ(trace->Configure(&slotDlg), 0);
    // A trace draws numbers, so the kind 1 device "Notes" is left out. Markers can be placed from
    // text as well, so their dialog lists the whole catalogue in its original order.
    EXPECT_EQ(traceDevices, (QStringList{"GPS", "mag"}));
    EXPECT_EQ(traceChannels, (QStringList{"mag1", "mag2", "depth"}));

    CMagMarkers markers;
    std::strcpy(markers.m_deviceName, "Notes");
    WhenModal<CConfigureMarkersDlg>([&](CConfigureMarkersDlg* d) {
        markerDevices = Items(d->m_device);
        EXPECT_EQ(d->m_device->currentText(), "Notes");
        d->reject();
    });
    EXPECT_EQ(markers.Configure(&slotDlg), 0);
    EXPECT_EQ(markerDevices, (QStringList{"GPS", "Notes", "mag"}));
}

TEST(GraphDialogs, UnknownDeviceAndChannelFallBackToTheFirst)
{
    DeviceCatalogue c = Catalogue();
    CConfigureTraceDlg dlg(c.OfKind(0), {}, 0);
    // Neither the device nor the channel exists in the catalogue. The device falls back to the
    // first entry, and the channel to the first one of that device, so the two still belong
    // together.
    std::unique_ptr<CMagTrace> t(Trace("T", "gone", "x"));
    dlg.SetFromTrace(*t);
    EXPECT_EQ(dlg.m_device->currentText(), "GPS");
    EXPECT_EQ(dlg.m_channel->currentText(), "Lat");
    // A new device refills the channels and takes its first.
    dlg.m_device->setCurrentIndex(1);
    dlg.OnDeviceChanged();
    EXPECT_EQ(Items(dlg.m_channel), (QStringList{"mag1", "mag2", "depth"}));
    EXPECT_EQ(dlg.m_channel->currentIndex(), 0);
}

TEST(GraphDialogs, NameChecksExcludeTheEditedEntry)
{
    MessageLog log;
    CConfigureSlotDlg slotDlg;
    slotDlg.m_catalogue = Catalogue();
    slotDlg.m_graphs[0] = Trace("A");
    slotDlg.m_graphs[1] = Trace("B");
    slotDlg.m_graphCount = 2;
    slotDlg.Populate();
    // The pointer stays valid through the edit below because OnEdit changes this graph in place.
    // Its units are set after Populate, so the text in the list does not show them yet.
    CMagTrace* a = static_cast<CMagTrace*>(slotDlg.EntryGraph(0));
    std::strcpy(a->m_units, "nT");

    // Unchanged name passes; the entry text is rebuilt from the edited graph.
    slotDlg.m_list->setCurrentRow(0);
    WhenModal<CConfigureTraceDlg>([](CConfigureTraceDlg* d) {
        d->m_units->setText("pT");
        ClickOk(d);
    });
    slotDlg.OnEdit();
    EXPECT_TRUE(log.texts.empty());
    EXPECT_STREQ(a->m_units, "pT");
    EXPECT_EQ(slotDlg.m_list->item(0)->text().toStdString(), "name:A single: mag[mag1], pT ");

    struct Case
    {
        const char* name;
        std::string message;
    };
    // "B" belongs to the other entry and is refused, while "A" passed above because the edited
    // entry is not compared with itself.
    const Case cases[] = {
        {"B", "Trace \"B\" already exits. Please choose different trace name."},
        {"", "Trace name is empty. Please specify trace name."},
    };
    for (const Case& c : cases) {
        log.texts.clear();
        bool stayedOpen = false;
        WhenModal<CConfigureTraceDlg>([&](CConfigureTraceDlg* d) {
            d->m_name->setText(c.name);
            ClickOk(d);
            // A refused OK must keep both the window and what the user typed. The reject that
            // follows ends the modal loop, without which Configure would not return.
            stayedOpen = d->isVisible() && d->m_name->text() == c.name;
            d->reject();
        });
        EXPECT_EQ(a->Configure(&slotDlg), 0);
        EXPECT_TRUE(stayedOpen) << c.name;
        EXPECT_EQ(log.texts, std::vector<std::string>{c.message});
        // The typed name was never copied, since the graph is written only after an accepted
        // dialog.
        EXPECT_STREQ(a->m_name, "A");
    }

    log.texts.clear();
    // These markers are not in the slot's list, so no entry is excluded. The clash is with a
    // trace, which shows that traces and markers share one set of names.
    CMagMarkers marks;
    WhenModal<CConfigureMarkersDlg>([&](CConfigureMarkersDlg* d) {
        d->m_name->setText("A");
        ClickOk(d);
        d->reject();
    });
    EXPECT_EQ(marks.Configure(&slotDlg), 0);
    EXPECT_EQ(log.texts, std::vector<std::string>{"Mark \"A\" already exits. Please choose different mark name."});
}

TEST(GraphDialogs, FormulaTermsAndSyntaxCheck)
{
    MessageLog log;
    DeviceCatalogue c = Catalogue();
    CConfigureTraceDlg dlg(c.OfKind(0), {}, 0);
    // An empty name is refused with a message of its own, so one is set to let the formula check
    // decide the outcome.
    dlg.m_name->setText("F");
    dlg.m_kind->setCurrentIndex(1);
    dlg.m_device->setCurrentIndex(0);
    dlg.OnDeviceChanged();
    dlg.m_channel->setCurrentIndex(1);
    // A term is built from the selected device and channel with a factor of 1. The first fills the
    // empty formula, and later ones are joined with "+".
    Click(&dlg, "addTerm");
    EXPECT_EQ(dlg.m_formula->text(), "1.*[GPS][Lon]");
    dlg.m_device->setCurrentIndex(1);
    dlg.OnDeviceChanged();
    Click(&dlg, "addTerm");
    EXPECT_EQ(dlg.m_formula->text(), "1.*[GPS][Lon]+1.*[mag][mag1]");

    // A factor of zero counts as a syntax error even in an otherwise complete term, as does an
    // operator with nothing after it.
    for (const char* bad : {"1.*[GPS][Lat]+0.*[mag][mag1]", "0.*[GPS][Lat]", "[GPS][Lat]/"}) {
        log.texts.clear();
        dlg.m_formula->setText(bad);
        dlg.accept();
        EXPECT_EQ(dlg.result(), QDialog::Rejected) << bad;
        EXPECT_EQ(log.texts, std::vector<std::string>{"Syntax error in the formula. Please check and try again."})
            << bad;
    }
    // A single-channel trace does not look at its formula.
    dlg.m_kind->setCurrentIndex(0);
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST(GraphDialogs, TraceEnableMatrix)
{
    DeviceCatalogue c = Catalogue();
    // Scale 0 enables the data scale and wraps, other scales enable the limits. Grid labels need
    // both a grid and a scale other than 0, and the label fields also need the labels box checked:
    // row 2 has grid and labels on but scale 0, so both columns stay 0. The step needs kind 1 with
    // the automatic step off.
    struct Case
    {
        int scale, grid, labels, kind, autoStep, uniform;
        // dataScale, wraps, limits, gridFields, gridLabels, labelFields, formula, step, widths
        bool expected[9];
    };
    const Case cases[] = {
        {0, 0, 0, 0, 1, 0, {1, 1, 0, 0, 0, 0, 0, 0, 1}},
        {0, 1, 1, 0, 1, 0, {1, 1, 0, 1, 0, 0, 0, 0, 1}},
        {1, 1, 0, 0, 1, 0, {0, 0, 1, 1, 1, 0, 0, 0, 1}},
        {2, 1, 1, 0, 1, 0, {0, 0, 1, 1, 1, 1, 0, 0, 1}},
        {1, 0, 1, 0, 1, 0, {0, 0, 1, 0, 0, 0, 0, 0, 1}},
        {0, 0, 0, 1, 1, 0, {1, 1, 0, 0, 0, 0, 1, 0, 1}},
        {0, 0, 0, 1, 0, 0, {1, 1, 0, 0, 0, 0, 1, 1, 1}},
        {0, 1, 0, 0, 1, 1, {1, 1, 0, 1, 0, 0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        CConfigureTraceDlg dlg(c.OfKind(0), {}, k.uniform);
        dlg.m_scaleType->setCurrentIndex(k.scale);
        dlg.m_drawGrid->setChecked(k.grid);
        dlg.m_gridLabels->setChecked(k.labels);
        dlg.m_kind->setCurrentIndex(k.kind);
        dlg.m_autoStep->setChecked(k.autoStep);
        dlg.UpdateEnabled();
        // A column that covers several controls is true only when each of them is enabled. The
        // grid width counts only in rows that draw a grid; otherwise the line width alone decides.
        const bool actual[9] = {dlg.m_dataScale->isEnabled(),
                                dlg.m_labelWraps->isEnabled(),
                                dlg.m_lower->isEnabled() && dlg.m_upper->isEnabled(),
                                dlg.m_gridColour->isEnabled() && dlg.m_gridStyle->isEnabled() &&
                                    dlg.m_gridInterval->isEnabled(),
                                dlg.m_gridLabels->isEnabled(),
                                dlg.m_labelOffset->isEnabled() && dlg.m_labelHeight->isEnabled() &&
                                    dlg.m_labelDigits->isEnabled(),
                                dlg.m_formula->isEnabled() && dlg.m_addTerm->isEnabled() && dlg.m_autoStep->isEnabled(),
                                dlg.m_step->isEnabled(),
                                dlg.m_lineWidth->isEnabled() && (!k.grid || dlg.m_gridWidth->isEnabled())};
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(actual[i], k.expected[i]) << "case scale " << k.scale << " grid " << k.grid << " labels "
                                                << k.labels << " kind " << k.kind << " column " << i;
        // Device and channel stay enabled for formulas too, because the button that adds a term
        // reads them.
        EXPECT_TRUE(dlg.m_device->isEnabled() && dlg.m_channel->isEnabled());
    }
}

TEST(GraphDialogs, MarkerEnableMatrix)
{
    DeviceCatalogue c = Catalogue();
    struct Case
    {
        int kind, autoStep, printAll, printTime;
        bool formula, step, separation, format;
    };
    const Case cases[] = {
        {0, 0, 0, 0, false, false, true, true},
        {1, 1, 1, 0, true, false, false, true},
        {1, 0, 0, 1, true, true, true, false},
    };
    for (const Case& k : cases) {
        // No UpdateEnabled call follows the changes here, unlike in the trace test, so the
        // controls' own signals have to refresh the enabled state.
        CConfigureMarkersDlg dlg(c, {});
        dlg.m_kind->setCurrentIndex(k.kind);
        dlg.m_autoStep->setChecked(k.autoStep);
        dlg.m_printAll->setChecked(k.printAll);
        dlg.m_printTime->setChecked(k.printTime);
        EXPECT_EQ(dlg.m_formula->isEnabled() && dlg.m_addTerm->isEnabled() && dlg.m_autoStep->isEnabled(), k.formula);
        EXPECT_EQ(dlg.m_step->isEnabled(), k.step);
        EXPECT_EQ(dlg.m_minSeparation->isEnabled(), k.separation);
        EXPECT_EQ(dlg.m_format->isEnabled(), k.format);
    }
    // Switching "Print time" off enables the format list again.
    CConfigureMarkersDlg dlg(c, {});
    // A check box reacts only to clicks on its indicator or label. The click therefore goes near
    // the left edge, as the middle of a wide box may lie outside both.
    QTest::mouseClick(dlg.m_printTime, Qt::LeftButton, {}, QPoint(5, dlg.m_printTime->height() / 2));
    EXPECT_FALSE(dlg.m_format->isEnabled());
    QTest::mouseClick(dlg.m_printTime, Qt::LeftButton, {}, QPoint(5, dlg.m_printTime->height() / 2));
    EXPECT_TRUE(dlg.m_format->isEnabled());
}

TEST(GraphDialogs, OkCopiesEveryFieldAndRangeErrorsKeepTheDialog)
{
    MessageLog log;
    DeviceCatalogue c = Catalogue();
    CConfigureTraceDlg dlg(c.OfKind(0), {}, 0);
    std::unique_ptr<CMagTrace> t(Trace("T"));
    dlg.SetFromTrace(*t);
    dlg.m_units->setText("nT");
    dlg.m_scaleType->setCurrentIndex(2);
    dlg.m_lower->setText("-5");
    dlg.m_upper->setText("7.5");
    dlg.m_gridLabels->setChecked(true);
    // One above the allowed maximum of 10. The dialog stays open, and correcting this one field is
    // enough for the second OK.
    dlg.m_labelDigits->setText("11");
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(log.texts, std::vector<std::string>{"Enter an integer between 0 and 10."});
    dlg.m_labelDigits->setText("3");
    dlg.m_lineStyle->setCurrentIndex(2);
    dlg.m_colour->m_color = ostrix::PackRgb(10, 20, 30);
    dlg.accept();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    // Copying is a separate step after a successful accept, and its return value says whether the
    // trace was written.
    ASSERT_TRUE(dlg.CopyToTrace(*t));
    EXPECT_STREQ(t->m_units, "nT");
    EXPECT_EQ(t->m_scaleType, 2);
    EXPECT_DOUBLE_EQ(t->m_lowerLimit, -5);
    EXPECT_DOUBLE_EQ(t->m_upperLimit, 7.5);
    EXPECT_EQ(t->m_gridLabelDigits, 3);
    EXPECT_EQ(t->m_lineStyle, 2);
    EXPECT_EQ(t->m_colour[0], 10);
    EXPECT_EQ(t->m_colour[1], 20);
    EXPECT_EQ(t->m_colour[2], 30);
    EXPECT_STREQ(t->m_deviceName, "mag");

    // No device in the list: OK leaves the trace as it was.
    CConfigureTraceDlg empty(DeviceCatalogue{}, {}, 0);
    empty.m_name->setText("X");
    empty.accept();
    // The name "X" would be valid, yet nothing is copied, not even the name: a trace without a
    // device could not be drawn.
    EXPECT_FALSE(empty.CopyToTrace(*t));
    EXPECT_STREQ(t->m_name, "T");
}

TEST(GraphDialogs, AddRunsTheChosenDialogAndDropsARefusedGraph)
{
    CConfigureSlotDlg dlg;
    dlg.m_catalogue = Catalogue();
    dlg.Populate();
    WhenModal<CAddNewGraph>([](CAddNewGraph* d) {
        auto* list = d->findChild<QListWidget*>("graphKind");
        list->setCurrentRow(1);
        // The callback for the second dialog has to be in place before OK on the first, because
        // the marker dialog opens as a consequence of that OK.
        WhenModal<CConfigureMarkersDlg>([](CConfigureMarkersDlg* m) {
            m->m_name->setText("Events");
            // The marker dialog offers the full catalogue, so index 1 is "Notes", and the refill
            // selects its first channel, "Text".
            m->m_device->setCurrentIndex(1);
            m->OnDeviceChanged();
            ClickOk(m);
        });
        ClickOk(d);
    });
    dlg.OnAdd();
    ASSERT_EQ(dlg.EntryCount(), 1);
    auto* m = dynamic_cast<CMagMarkers*>(dlg.EntryGraph(0));
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->m_deviceName, "Notes");
    EXPECT_STREQ(m->m_channelName, "Text");

    // No kind is picked this time, so the preselected one, a trace, is used. Rejecting its dialog
    // must also discard the graph that was created for it.
    WhenModal<CAddNewGraph>([](CAddNewGraph* d) {
        WhenModal<CConfigureTraceDlg>([](CConfigureTraceDlg* t) { t->reject(); });
        ClickOk(d);
    });
    dlg.OnAdd();
    EXPECT_EQ(dlg.EntryCount(), 1);
}

TEST(GraphListBox, EntrySamplesSitWhereTheListDrawsThem)
{
    QImage image(200, 20, QImage::Format_RGB32);
    struct Case
    {
        int hasColour, symbol, textX;
        QPoint inked;
    };
    // The text starts at 63 when there is a colour or a symbol to show and at 8 when there is
    // neither. A symbol without a colour is drawn in black. The point (-1, -1) stands for no
    // sample to check.
    const Case cases[] = {
        {1, 3, 63, QPoint(32, 10)},
        {1, -1, 63, QPoint(30, 10)},
        {0, -1, 8, QPoint(-1, -1)},
        {0, 11, 63, QPoint(32, 10)},
    };
    for (const Case& c : cases) {
        image.fill(Qt::white);
        GraphListItem item;
        item.hasColour = c.hasColour;
        item.symbol = c.symbol;
        item.colour = ostrix::PackRgb(255, 0, 0);
        QPainter painter(&image);
        EXPECT_EQ(CListBoxWithColorLine::DrawEntry(painter, QRect(0, 0, 200, 20), "x", &item, false), c.textX);
        // Painting has to be finished before the pixels are read back.
        painter.end();
        if (c.inked.x() >= 0) {
            const QColor ink = image.pixelColor(c.inked);
            EXPECT_EQ(ink, c.hasColour ? QColor(255, 0, 0) : QColor(0, 0, 0)) << c.symbol;
        }
        // Nothing left of the text area but the sample.
        EXPECT_EQ(image.pixelColor(2, 10), QColor(Qt::white));
        // Symbols are (height / 2 - 2) = 8 pixels each side of their centre.
        if (c.symbol == 3) {
            // The symbol is centred on x = 32 and reaches 8 pixels to each side, from 24 on the
            // left, so x = 23 is the first pixel that must stay white.
            EXPECT_EQ(image.pixelColor(32 - 9, 10), QColor(Qt::white));
        }
    }
    image.fill(Qt::white);
    QPainter painter(&image);
    // Without item data there is no sample and no indent, so the text starts at the left edge of
    // the rectangle.
    EXPECT_EQ(CListBoxWithColorLine::DrawEntry(painter, QRect(0, 0, 200, 20), "x", nullptr, false), 0);
}

TEST(ToolTip, ShowsOnlyTextAndDoesNotMoveWhileShown)
{
    QWidget owner;
    owner.resize(400, 300);
    owner.show();
    CToolTip2 tip;
    tip.Create(&owner);
    EXPECT_EQ(tip.Show(QPoint(10, 100)), 0);
    EXPECT_FALSE(tip.isVisible());

    // Trailing spaces and line breaks are cut off; otherwise the tip would grow by an empty line.
    tip.SetText("Slot: 3mm  \n ");
    EXPECT_EQ(tip.m_text, "Slot: 3mm");
    EXPECT_EQ(tip.Show(QPoint(10, 100)), 1);
    EXPECT_TRUE(tip.isVisible());
    const QRect first = tip.geometry();
    // The tip stands above the point.
    EXPECT_LE(first.bottom(), owner.mapToGlobal(QPoint(10, 100)).y() + 2);
    // Show returns 1 only when it makes the tip appear. A call while it is visible returns 0 and
    // ignores the new point, so the tip does not follow the mouse.
    EXPECT_EQ(tip.Show(QPoint(200, 200)), 0);
    EXPECT_EQ(tip.geometry(), first);
    tip.Hide();
    EXPECT_FALSE(tip.isVisible());

    tip.SetText("Slot: 3mm\nPage: 40mm");
    ASSERT_EQ(tip.Show(QPoint(10, 100)), 1);
    const int lineHeight = QFontMetrics(tip.m_font).height();
    // Two lines of text plus the margins must stay below the height of three lines.
    EXPECT_GE(tip.height(), 2 * lineHeight);
    EXPECT_LT(tip.height(), 3 * lineHeight);
}

TEST(GraphDialogs, TracesCommandReplacesTheSlotGraphsOnlyOnOk)
{
    // Declared before the page, which keeps a pointer to it, so that the array is destroyed last.
    CInterfaceArray array;
    CMagPage page(300, 200);
    page.interfaceArray = &array;
    ASSERT_EQ(page.AddSlot(60, nullptr), 1);
    ASSERT_EQ(page.AddSlot(60, nullptr), 1);
    CMagSlot* slot = page.GetSlot(1);
    slot->AddGraph(Trace("Field"));
    CBaseGraph* original = slot->graphs[0];

    QString title;
    WhenModal<CConfigureSlotDlg>([&title](CConfigureSlotDlg* d) {
        title = d->windowTitle();
        d->m_list->setCurrentRow(0);
        d->OnDuplicate();
        d->reject();
    });
    EXPECT_EQ(EditSlotGraphs(nullptr, page, 1, Catalogue()), 0);
    EXPECT_EQ(title, "Data to draw for slot #2");
    ASSERT_EQ(slot->graphCount, 1);
    // The same pointer, not just an equal graph, must still be there: the dialog worked on copies,
    // and Cancel discards them together with the duplicate.
    EXPECT_EQ(slot->graphs[0], original);

    WhenModal<CConfigureSlotDlg>([](CConfigureSlotDlg* d) {
        d->m_list->setCurrentRow(0);
        d->OnDuplicate();
        d->accept();
    });
    EXPECT_EQ(EditSlotGraphs(nullptr, page, 1, Catalogue()), 1);
    ASSERT_EQ(slot->graphCount, 2);
    EXPECT_STREQ(static_cast<CMagTrace*>(slot->graphs[1])->m_name, "Field1");
    EXPECT_EQ(slot->graphs[0]->m_slot, slot);
    EXPECT_EQ(slot->graphs[1]->m_slot, slot);
    // The edit was for index 1, shown to the user as slot #2, so the first slot must stay
    // untouched.
    EXPECT_EQ(page.GetSlot(0)->graphCount, 0);
}

TEST(GraphDialogs, TracesCommandKeepsChannelsAnotherSlotDraws)
{
    CInterfaceArray array;
    CTableInterface mag("mag", "mag1 mag2", {0, 1}, {{1, 2}, {3, 4}});
    ASSERT_EQ(array.AddInterface(&mag), 1);
    CMagPage page(300, 200);
    page.interfaceArray = &array;
    ASSERT_EQ(page.AddSlot(60, nullptr), 1);
    ASSERT_EQ(page.AddSlot(60, nullptr), 1);
    // Both traces draw the default channel, mag1 of "mag", so the channel has two users when it is
    // registered. Emptying one slot must not end the collection for the other.
    page.GetSlot(0)->AddGraph(Trace("Kept"));
    page.GetSlot(1)->AddGraph(Trace("Dropped"));
    page.RegisterChannels();

    WhenModal<CConfigureSlotDlg>([](CConfigureSlotDlg* d) {
        d->OnRemoveAll();
        d->accept();
    });
    EXPECT_EQ(EditSlotGraphs(nullptr, page, 1, Catalogue()), 1);
    EXPECT_EQ(page.GetSlot(1)->graphCount, 0);
    // The first slot still draws mag1, so the array still collects it.
    int n = 0;
    double *times = nullptr, *values = nullptr;
    EXPECT_EQ(array.GetChannelData("mag", "mag1", &n, &times, &values, nullptr, nullptr), 1);
}
