// "Display Configuration", "Slot Configuration", "Trace Configuration" and
// "Fixed slot range" worked the way the operator works them.
#include "../ChartTestSupport.h"
#include "../ScriptedDevice.h"

#include "display/VarnokView.h"
#include "display/dialogs/DisplayCfg.h"
#include "display/dialogs/SlotCfg.h"
#include "display/dialogs/TraceCfg.h"
#include "instruments/gps/Gyro.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Presses OK: the dialog's answer, or -1 while it stays open.
int PressOk(QDialog& dlg)
{
    // The dialog is shown and not run with exec(), so the click returns here at once. A refused OK
    // leaves it visible; otherwise it has closed and result() holds the answer.
    dlg.show();
    auto* box = dlg.findChild<QDialogButtonBox*>();
    QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
    return dlg.isVisible() ? -1 : dlg.result();
}

// Selecting everything first makes the typed keys replace the old text instead of adding to it.
void Type(QLineEdit* edit, const QString& text)
{
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

// Collects the message box texts while it lives and answers each box with IDOK. The responder
// holds a pointer to this object, so the destructor has to take it out again.
struct Messages
{
    std::vector<std::string> texts;
    Messages()
    {
        SetMessageBoxResponder([this](const std::string& t, UINT) {
            texts.push_back(t);
            return IDOK;
        });
    }
    ~Messages() { SetMessageBoxResponder(nullptr); }
};

} // namespace

// Channels count from 1 in the dialog, so a four-channel device takes 1 to 4. Two formulas name a
// channel outside that range, one leaves a bracket open and the last is good and reaches the
// trace. The single channel box is then held to the same range.
TEST(TraceCfg, FormulasNameChannelsTheDeviceHas)
{
    CSlotEx slot;
    auto* trace = new CTrace;
    slot.AddTrace(trace);
    struct Case
    {
        const char* formula;
        const char* message; // null: accepted
    } cases[] = {
        {"[5]", "Max. channel for this device is 4\nPlease check your formula"},
        // channel 0 would read value -1
        {"2*[0]", "Max. channel for this device is 4\nPlease check your formula"},
        {"3.28*[3] + [4", "Error parsing display formula.  Please correct."},
        {"3.28*[3] + 3.28*[4]", nullptr},
    };
    for (const Case& c : cases) {
        // A new recorder for each case starts the message count at zero, so exactly one message
        // per refused formula can be required.
        Messages messages;
        CTraceCfg dlg(trace, 4);
        dlg.show();
        QTest::mouseClick(dlg.FormulaRadio(), Qt::LeftButton);
        EXPECT_FALSE(dlg.ChannelEdit()->isEnabled());
        Type(dlg.FormulaEdit(), c.formula);
        const int result = PressOk(dlg);
        if (c.message) {
            EXPECT_EQ(result, -1) << c.formula;
            ASSERT_EQ(messages.texts.size(), 1u) << c.formula;
            EXPECT_EQ(messages.texts[0], c.message);
        } else {
            EXPECT_EQ(result, QDialog::Accepted);
            EXPECT_TRUE(messages.texts.empty());
            // The trace is checked only after this call, which carries the accepted values over
            // from the dialog.
            dlg.ApplyToTrace();
            EXPECT_EQ(trace->IsSingleChannel(), 0);
            EXPECT_EQ(trace->GetFormula(), c.formula);
        }
    }
    // a single channel outside 1..count is refused too
    Messages messages;
    // One dialog serves all three tries: a refusal leaves it open and Type overwrites the refused
    // number. "0" and "5" add one message each and "4" adds none, which makes the two counted at
    // the end.
    CTraceCfg dlg(trace, 4);
    dlg.show();
    QTest::mouseClick(dlg.SingleRadio(), Qt::LeftButton);
    for (const char* bad : {"0", "5"}) {
        Type(dlg.ChannelEdit(), bad);
        EXPECT_EQ(PressOk(dlg), -1) << bad;
    }
    Type(dlg.ChannelEdit(), "4");
    EXPECT_EQ(PressOk(dlg), QDialog::Accepted);
    EXPECT_EQ(messages.texts.size(), 2u);
}

// In the usual order m_limitB holds the minimum and m_limitA the maximum. With the axis box
// checked they change places, so 0 and 100 are stored as A = 0 and B = 100.
TEST(FixedRangeDlg, StoresOrderedAndReversedRanges)
{
    CSlotEx slot;
    CSlotCfg dlg(&slot);
    dlg.show();
    auto enter = [&](const char* lo, const char* hi, bool reversed) {
        // by value: the runner is called after enter returns
        dlg.m_fixedRunner = [lo, hi, reversed](CFixedRangeDlg& f) {
            f.show();
            // A click toggles the box. If it was already on, this one turns it off and the click
            // after the test turns it on again, so either starting state ends checked.
            QTest::mouseClick(f.UseBox(), Qt::LeftButton);
            if (!f.UseBox()->isChecked())
                QTest::mouseClick(f.UseBox(), Qt::LeftButton);
            Type(f.MinEdit(), lo);
            Type(f.MaxEdit(), hi);
            f.PositiveBox()->setChecked(reversed);
            return PressOk(f);
        };
    };
    // The button is found by its caption, which must match exactly; without a match nothing is
    // pressed and the runner never runs.
    auto pressFixed = [&] {
        for (QPushButton* b : dlg.findChildren<QPushButton*>())
            if (b->text() == "Fixed scale...")
                QTest::mouseClick(b, Qt::LeftButton);
    };
    enter("10", "10", false);
    pressFixed();
    EXPECT_EQ(dlg.m_fixedRange, 1);
    EXPECT_DOUBLE_EQ(dlg.m_limitB, 10.0);
    // Equal limits would leave a range of no width, so the upper one moves: 10 and 10 become 10 to
    // 20.
    EXPECT_DOUBLE_EQ(dlg.m_limitA, 20.0);
    EXPECT_FALSE(dlg.DataEdit()->isEnabled()); // the range fixes the scale
    EXPECT_EQ(dlg.DataEdit()->text(), "10");

    enter("0", "100", true);
    pressFixed();
    EXPECT_DOUBLE_EQ(dlg.m_limitA, 0.0);
    EXPECT_DOUBLE_EQ(dlg.m_limitB, 100.0);

    // reopening shows the pair in order, the axis box checked
    CFixedRangeDlg again;
    // The stored pair goes in as it stands, with 0 as the maximum and 100 as the minimum.
    // ToControls has to see from this that the axis is reversed.
    again.m_max = dlg.m_limitA;
    again.m_min = dlg.m_limitB;
    again.m_useFixed = 1;
    again.ToControls();
    EXPECT_EQ(again.MinEdit()->text(), "0");
    EXPECT_EQ(again.MaxEdit()->text(), "100");
    EXPECT_TRUE(again.PositiveBox()->isChecked());
}

TEST(SlotCfg, TimeScalingIsCheckedWithoutADevice)
{
    Messages messages;
    CSlotEx slot;
    CSlotCfg dlg(&slot);
    Type(dlg.TimeEdit(), "0");
    EXPECT_EQ(PressOk(dlg), -1);
    EXPECT_EQ(messages.texts.size(), 1u);
    Type(dlg.TimeEdit(), "30");
    Type(dlg.PenEdit(), "3");
    EXPECT_EQ(PressOk(dlg), QDialog::Accepted);
    ApplySlotCfg(dlg, nullptr);
    // The box takes seconds and the slot keeps milliseconds, so 30 becomes 30000.
    EXPECT_DOUBLE_EQ(slot.GetTimeSpan(), 30000.0);
    EXPECT_EQ(slot.GetTracePenWidth(), 3);
}

// The dialogs change a window whose view draws on its two threads.
struct LiveWindow : ::testing::Test
{
    TestChartContext context;
    CScriptedDevice device{4};
    CSlotWnd* wnd = new CSlotWnd;
    CVarnokView view;
    void SetUp() override
    {
        device.GetDisplays().Add(wnd);
        ASSERT_EQ(wnd->Attach(&device), 1);
        view.resize(400, 300);
        view.show();
        view.Bind(wnd);
        device.client->available = 1000000;
    }
    void TearDown() override
    {
        view.Unbind();
        device.RemoveDisplays();
    }
};

// The runner hooks take the place of the nested modal dialogs: each one works the dialog it is
// given and returns the result code that the caller acts on. The same path is first cancelled at
// both levels and then accepted, and the new slot is removed while the view is still running.
TEST_F(LiveWindow, AddSlotAndTraceShowAtOnceCancelLeavesNothing)
{
    // The last colour and ratio are kept outside the window and the dialogs, so they are set
    // before a trace dialog can pick them up.
    SetLastTraceColor(0x00FF00);
    SetLastTraceRatio(2.5);
    CDisplayCfg cfg(*wnd, &device);
    cfg.show();
    // Cancel in "ADD  SLOT" and in "ADD  TRACE" leave nothing behind
    cfg.m_slotRunner = [&](CSlotCfg& s) {
        s.show();
        s.m_traceRunner = [](CTraceCfg&) { return QDialog::Rejected; };
        QTest::mouseClick(s.Button("ADD  TRACE"), Qt::LeftButton);
        EXPECT_EQ(s.m_slot->GetTraceCount(), 0);
        return int(QDialog::Rejected);
    };
    QTest::mouseClick(cfg.Button("ADD  SLOT"), Qt::LeftButton);
    EXPECT_EQ(wnd->GetSlotCount(), 0);
    EXPECT_EQ(cfg.SlotList()->count(), 0);

    // OK: a named slot with a formula trace that starts with the last colour and ratio
    cfg.m_slotRunner = [&](CSlotCfg& s) {
        s.show();
        EXPECT_EQ(s.NameEdit()->text(), "SLOT1");
        Type(s.NameEdit(), "Depth");
        s.m_traceRunner = [](CTraceCfg& t) {
            t.show();
            EXPECT_EQ(t.ChannelEdit()->text(), "1");
            EXPECT_EQ(t.RatioEdit()->text(), "2.5");
            QTest::mouseClick(t.FormulaRadio(), Qt::LeftButton);
            Type(t.FormulaEdit(), "2*[2]");
            return PressOk(t);
        };
        QTest::mouseClick(s.Button("ADD  TRACE"), Qt::LeftButton);
        EXPECT_EQ(s.TraceList()->count(), 1);
        return PressOk(s);
    };
    QTest::mouseClick(cfg.Button("ADD  SLOT"), Qt::LeftButton);
    ASSERT_EQ(wnd->GetSlotCount(), 1);
    // This pointer is for use while the slot is in the window; nothing reads it after "REMOVE
    // SLOT".
    CSlot* slot = wnd->GetSlot(0);
    EXPECT_EQ(slot->GetName(), "Depth");
    ASSERT_EQ(slot->GetTraceCount(), 1);
    EXPECT_EQ(slot->GetTrace(0)->GetFormula(), "2*[2]");
    EXPECT_EQ(slot->GetTrace(0)->GetColor(), 0x00FF00u);
    EXPECT_EQ(cfg.SlotList()->count(), 1);
    // the running view draws it: its title reaches the surface
    EXPECT_TRUE(WaitFor([&] {
        // The header is filled in by the running view, so each try reads it under the slot mutex.
        // The lock ends with the try, which lets drawing go on between polls.
        std::lock_guard lock(wnd->GetSlotMutex());
        return !slot->GetLastHeader().empty();
    }));

    // "REMOVE  SLOT" takes it out while the threads run
    cfg.SlotList()->setCurrentRow(0);
    QTest::mouseClick(cfg.Button("REMOVE  SLOT"), Qt::LeftButton);
    EXPECT_EQ(wnd->GetSlotCount(), 0);
    EXPECT_EQ(cfg.SlotList()->count(), 0);
}

// Each of the four channels gets a slot with one trace. The second channel has an empty name, so
// its slot is called SLOT2, with the number counted from 1.
TEST_F(LiveWindow, AutoAddSlotNamesChannelsAndCarriesLastTrace)
{
    device.names = {"MAG", "", "DEPTH", "ALT"};
    SetLastTraceColor(0x0000FF);
    SetLastTraceRatio(0.5);
    CDisplayCfg cfg(*wnd, &device);
    cfg.show();
    QTest::mouseClick(cfg.Button("AUTO ADD SLOT"), Qt::LeftButton);
    ASSERT_EQ(wnd->GetSlotCount(), 4);
    const char* names[] = {"MAG", "SLOT2", "DEPTH", "ALT"};
    for (int i = 0; i < 4; ++i) {
        CSlot* s = wnd->GetSlot(i);
        EXPECT_EQ(s->GetName(), names[i]);
        ASSERT_EQ(s->GetTraceCount(), 1);
        // The trace counts channels from 0, while the dialog's channel box and the formulas count
        // from 1.
        EXPECT_EQ(s->GetTrace(0)->GetChannel(), i);
        EXPECT_EQ(s->GetTrace(0)->GetColor(), 0x0000FFu);
        EXPECT_DOUBLE_EQ(s->GetTrace(0)->GetRatio(), 0.5);
        EXPECT_EQ(s->IsDigitalOnly(), 0);
    }
    EXPECT_EQ(cfg.SlotList()->count(), 4);

    // "PROPERTIES" under one time scale gives every slot the new span
    wnd->SetSameTimeScale(1);
    cfg.SlotList()->setCurrentRow(2);
    cfg.m_slotRunner = [](CSlotCfg& s) {
        Type(s.TimeEdit(), "12");
        return PressOk(s);
    };
    QTest::mouseClick(cfg.Button("PROPERTIES"), Qt::LeftButton);
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(wnd->GetSlot(i)->GetTimeSpan(), 12000.0) << i;
    EXPECT_DOUBLE_EQ(wnd->GetDefaultTimeSpan(), 12000.0);

    QTest::mouseClick(cfg.Button("EQUALIZE SLOTS"), Qt::LeftButton);
    // Four equal slots end at 1/4, 2/4, 3/4 and 4/4. These fractions are exact in binary, so the
    // doubles can be compared directly.
    EXPECT_EQ(wnd->GetRelativeBorders(), (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
}

// The same button gives slots with IsDigitalOnly 1 for a gyro, where the scripted device got 0.
// The count is asserted first because the loop would pass unnoticed with no slots.
TEST(DisplayCfg, AutoAddSlotOnAGyroMakesDigitalSlots)
{
    CGyro gyro;
    CSlotWnd wnd;
    CDisplayCfg cfg(wnd, &gyro);
    cfg.show();
    QTest::mouseClick(cfg.Button("AUTO ADD SLOT"), Qt::LeftButton);
    ASSERT_GT(wnd.GetSlotCount(), 0);
    for (int i = 0; i < wnd.GetSlotCount(); ++i)
        EXPECT_EQ(wnd.GetSlot(i)->IsDigitalOnly(), 1) << i;
}
