// A device's chart-printer layout: slots, traces, list texts, defaults, overlap
// and the stored records.
#include "devices/DeviceTestSupport.h"
#include "display/ChartContext.h"
#include "output/chartprinter/Printer.h"
#include "output/chartprinter/Printrex.h"
#include "platform/Archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstring>

IMPLEMENT_SERIAL(CTestDevice, CDevice, 1)

namespace {

using Bytes = std::vector<std::uint8_t>;

// A device with a chosen channel count and channel names.
class CLayoutDevice : public CTestDevice
{
public:
    explicit CLayoutDevice(int channels, std::vector<std::string> names = {}) : m_names(std::move(names))
    {
        m_channelCount = channels;
    }
    // Returns 0 for an index without a name and leaves the text untouched, so a device may have
    // more channels than names.
    int GetChannelName(int index, std::string& text) override
    {
        if (index < 0 || index >= static_cast<int>(m_names.size()))
            return 0;
        text = m_names[static_cast<std::size_t>(index)];
        return 1;
    }
    std::vector<std::string> m_names;
};

// Makes its own defaults the current chart context for as long as it lives. The destructor sets
// the context to null and does not restore an earlier one, so two of these must not be nested.
struct SettingsContext : CChartContext
{
    SlotDefaults d;
    SettingsContext() { SetChartContext(this); }
    ~SettingsContext() override { SetChartContext(nullptr); }
    SlotDefaults GetSlotDefaults() const override { return d; }
};

// Collects the index recorded in each slot, in list order. A result of 0, 1, 2 shows that the
// slots were renumbered after a removal.
std::vector<int> Indexes(CPrinter& p)
{
    std::vector<int> out;
    for (const auto& s : p.m_slots)
        out.push_back(s.index);
    return out;
}

Bytes StoreLayout(CPrinter& p)
{
    CMemFile f;
    {
        // The inner scope ends the archive before the file gives up its bytes, so nothing written
        // can still be waiting in the archive.
        CArchive ar(&f, CArchive::store);
        p.Serialize(ar);
    }
    return f.Detach();
}

void LoadLayout(const Bytes& bytes, CPrinter& p)
{
    CMemFile f(bytes);
    CArchive ar(&f, CArchive::load);
    p.Serialize(ar);
}

// The bytes of a value as they lie in memory, used to build search patterns for a stored record.
// It suits plain numeric types only, because the object is copied byte by byte.
template <class T>
Bytes Raw(T v)
{
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

} // namespace

TEST(PrinterLayout, NewSlotsAndTracesAndRemovalByPlace)
{
    const CPrinterSlot slot;
    EXPECT_EQ(slot.scale, 10.0);
    EXPECT_EQ(slot.width, 1);
    EXPECT_EQ(slot.firstColumn, 0);
    EXPECT_EQ(slot.low, 0.0);
    EXPECT_EQ(slot.high, 100.0);
    EXPECT_EQ(slot.centre, 0);
    const CPrinterTrace trace;
    EXPECT_EQ(trace.factor, 1.0);
    EXPECT_EQ(trace.channel, 0);
    EXPECT_EQ(trace.type, 1);
    EXPECT_TRUE(trace.name.empty() && trace.formula.empty());

    CPrinter p;
    // The columns 0, 3, 6 and 9 serve as name tags: after slot 1 is removed, place 1 must hold the
    // slot with column 6.
    for (int i = 0; i < 4; ++i)
        p.AddSlot()->firstColumn = i * 3;
    EXPECT_EQ(Indexes(p), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(p.RemoveSlot(1), 1);
    EXPECT_EQ(Indexes(p), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(p.GetSlot(1)->firstColumn, 6);
    // Three slots are left at places 0 to 2, so place 3 is refused with 0 and looking it up gives
    // null.
    EXPECT_EQ(p.RemoveSlot(3), 0);
    EXPECT_EQ(p.GetSlot(3), nullptr);

    // A slot whose recorded index went stale is still the one that goes.
    p.GetSlot(2)->index = 0;
    // Going by the stale index 0 would delete the slot with column 0. The columns 0 and 6 that
    // remain prove that the slot at the given address, with column 9, was the one removed.
    EXPECT_EQ(p.DeleteSlot(p.GetSlot(2)), 1);
    ASSERT_EQ(p.GetSlotCount(), 2);
    EXPECT_EQ(p.GetSlot(0)->firstColumn, 0);
    EXPECT_EQ(p.GetSlot(1)->firstColumn, 6);
    CPrinterSlot stranger;
    EXPECT_EQ(p.DeleteSlot(&stranger), 0);

    CPrinterSlot* s = p.GetSlot(0);
    for (int c = 0; c < 3; ++c)
        s->AddTrace(CPrinterTrace(c, "", 1.0));
    EXPECT_EQ(s->RemoveTrace(0), 1);
    EXPECT_EQ(s->GetTrace(0)->channel, 1);
    // Channels 1 and 2 remain after the first trace is gone, and their recorded indexes have moved
    // down with them.
    EXPECT_EQ(s->GetTrace(1)->index, 1);
    EXPECT_EQ(p.GetTraceCount(), 2);
}

TEST(PrinterLayout, ScalingBoundsAndListTexts)
{
    CPrinterSlot s;
    s.scale = 5.0;
    // A scaling of zero is refused. The old value stays when it is usable, as 5.0 is, but an old
    // value of 1e12 is replaced by 1.0.
    s.SetScaling(0.0);
    EXPECT_EQ(s.scale, 5.0);
    s.scale = 1e12;
    s.SetScaling(0.0);
    EXPECT_EQ(s.scale, 1.0);

    // The cases sit around the changes of format: 100000 is still written in fixed form while
    // 250000 uses an exponent, and values below 1 get seven decimals instead of three until they
    // are small enough for an exponent.
    const struct
    {
        double scale;
        const char* text;
    } cases[] = {{250000, "2.500E+05"}, {100000, "100000.000"}, {1, "1.000"}, {0.5, "0.5000000"},
                 {5e-7, "5.0000000E-07"}};
    for (const auto& c : cases) {
        s.scale = c.scale;
        EXPECT_EQ(s.GetText(), std::string("Hrz Scaling: ") + c.text + ", Origin: 0, Width:1, 0 Traces");
    }
    s.scale = 10;
    s.AddTrace({});
    EXPECT_EQ(s.GetText(), "Hrz Scaling: 10.000, Origin: 0, Width:1, 1 Trace");

    // The channel is stored from zero and shown from one, so 2 appears as "Channel 3".
    CPrinterTrace t(2, "", 0.25);
    t.name = "mag";
    EXPECT_EQ(t.GetText(), "Channel 3 , Hrz Ratio: 0.2500000, mag");
    // With type 0 the text is built from the formula, and the channel number 2 that is still
    // stored no longer appears.
    t.type = 0;
    t.formula = "[3]+[4]";
    t.factor = 2;
    EXPECT_EQ(t.GetText(), "Combination [3]+[4] , Hrz Ratio: 2.000, mag");
}

TEST(PrinterLayout, SlotWithTraceAddsFormulaAndBaseline)
{
    CPrinter p;
    // One call makes three traces: channel 2 itself, the formula, and a baseline. The baseline is
    // a formula trace holding the constant 99.8, close to the larger end of the range, 100. The
    // range is kept in the order given, with low above high.
    CPrinterSlot* s = p.AddSlotWithTrace(2, 14, 5, 20.0, "dpt1", 1, 100, 0, "[3]+[4]", 1);
    ASSERT_EQ(s->GetItemCount(), 3);
    EXPECT_EQ(s->centre, 1);
    EXPECT_EQ(s->low, 100);
    EXPECT_EQ(s->high, 0);
    EXPECT_EQ(s->scale, 20.0);
    EXPECT_EQ(s->GetTrace(0)->type, 1);
    EXPECT_EQ(s->GetTrace(0)->channel, 2);
    EXPECT_EQ(s->GetTrace(1)->formula, "[3]+[4]");
    EXPECT_EQ(s->GetTrace(1)->type, 0);
    EXPECT_EQ(s->GetTrace(2)->formula, "99.8");
    EXPECT_EQ(s->GetTrace(2)->name, "dpt1");

    // An unusable scaling keeps the span of the fixed range.
    s = p.AddSlotWithTrace(0, 0, 1, 0.0, "x", 1, 10, 60, nullptr, 0);
    // The range runs from 10 to 60, so the scale becomes 60 - 10 = 50. Without a formula or
    // baseline the slot holds a single trace.
    EXPECT_EQ(s->scale, 50.0);
    EXPECT_EQ(s->GetItemCount(), 1);
}

TEST(PrinterLayout, DefaultLayoutsByTypeAndModel)
{
    // The context has to exist before the first default layout is made, since that is where slot
    // defaults such as the maximum depth are supplied.
    SettingsContext settings;
    settings.d.depthWrap = 1;
    settings.d.maxDepth = 100;
    struct Case
    {
        int type, model, channels;
        std::vector<std::string> names;
        std::vector<std::string> slotNames;
        std::vector<std::pair<int, int>> at; // origin/width of each slot
        std::vector<int> traces;             // traces per slot
    };
    // The slots of a row adjoin without gaps: type 0 on model 0 ends at 2 + 17 = 19 columns, type
    // 3 on model 5 at 20 + 8 = 28. Type 6 picks its slots by channel name, ignoring case, and
    // lists them in device order, so "field" comes first although it is placed to the right of
    // "signal". Rows without slot names expect an empty layout.
    const Case cases[] = {
        {0, 0, 2, {}, {"sig1", "mag1"}, {{0, 2}, {2, 17}}, {1, 1}},
        {0, 2, 2, {}, {"sig1", "mag1"}, {{0, 2}, {2, 15}}, {1, 1}},
        {1, 4, 3, {}, {"sig1", "mag1", "dpt1"}, {{0, 2}, {2, 20}, {22, 7}}, {1, 1, 1}},
        {2, 1, 4, {}, {"sig1", "mag1", "fish"}, {{0, 2}, {2, 10}, {12, 7}}, {1, 1, 2}},
        {3, 5, 5, {}, {"sig1", "sig2", "mag1", "mag2", "grad"}, {{0, 2}, {2, 2}, {4, 8}, {12, 8}, {20, 8}},
         {1, 1, 1, 1, 1}},
        {4,
         3,
         7,
         {},
         {"sig1", "sig2", "mag1", "mag2", "grad", "dpt1", "dpt2"},
         {{0, 1}, {1, 1}, {2, 4}, {6, 4}, {10, 4}, {14, 1}, {15, 1}},
         {1, 1, 1, 1, 1, 2, 2}},
        {5,
         2,
         9,
         {},
         {"sig1", "sig2", "mag1", "mag2", "grad", "fsh1", "fsh2"},
         {{0, 1}, {1, 1}, {2, 3}, {5, 3}, {8, 3}, {11, 3}, {14, 3}},
         {1, 1, 1, 1, 1, 2, 2}},
        {6, 0, 3, {"field", "signal", "depth"}, {"mag", "sig", "dpt"}, {{4, 10}, {0, 2}, {14, 5}}, {1, 1, 2}},
        {6, 0, 2, {"FIELD", "Tuning"}, {"Tune"}, {{2, 2}}, {1}},
        {7, 0, 3, {}, {"", "", ""}, {{0, 1}, {1, 1}, {2, 1}}, {1, 1, 1}},
        {7, 2, 3, {}, {}, {}, {}},
        {0, 6, 2, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " model " << c.model);
        CLayoutDevice device(c.channels, c.names);
        CPrinter p;
        p.CreateDefaultSlots(&device, c.type, c.model);
        // The count must be asserted first, because the loop uses the slot number as an index into
        // the expected lists.
        ASSERT_EQ(p.GetSlotCount(), static_cast<int>(c.slotNames.size()));
        for (int i = 0; i < p.GetSlotCount(); ++i) {
            const CPrinterSlot& s = *p.GetSlot(i);
            // The checked access throws for a slot without traces, which fails the test instead of
            // reading past the list.
            EXPECT_EQ(s.traces.at(0).name, c.slotNames[static_cast<std::size_t>(i)]) << i;
            EXPECT_EQ(std::make_pair(s.firstColumn, s.width), c.at[static_cast<std::size_t>(i)]) << i;
            EXPECT_EQ(s.GetItemCount(), c.traces[static_cast<std::size_t>(i)]) << i;
            EXPECT_EQ(s.index, i);
        }
    }

    // Type 4 on model 3: the depth slots carry a baseline near their larger end.
    CLayoutDevice device(7);
    CPrinter p;
    p.CreateDefaultSlots(&device, 4, 3);
    CPrinterSlot& dpt1 = *p.GetSlot(5);
    // Slot order and channel order differ here: the sixth slot reads the third channel.
    EXPECT_EQ(dpt1.GetTrace(0)->channel, 2);
    EXPECT_EQ(dpt1.GetTrace(1)->type, 0);
    EXPECT_EQ(dpt1.GetTrace(1)->formula, "99");
    EXPECT_EQ(p.GetSlot(6)->firstColumn + p.GetSlot(6)->width - 1, 15);
    // Type 6 keeps the channel order of the device.
    CLayoutDevice named(3, {"field", "signal", "depth"});
    CPrinter q;
    q.CreateDefaultSlots(&named, 6, 0);
    EXPECT_EQ(q.GetSlot(0)->GetTrace(0)->channel, 0);
    EXPECT_EQ(q.GetSlot(2)->GetTrace(0)->channel, 2);
    // A null device leaves the layout as it was, so the three slots of the previous call are still
    // there.
    q.CreateDefaultSlots(nullptr, 0, 0);
    EXPECT_EQ(q.GetSlotCount(), 3);
}

TEST(PrinterLayout, GenericLayoutsSplitThePaperByCoils)
{
    SettingsContext settings;
    // The second entry must reach the second slot. Changing only this one shows that each coil is
    // matched to its own defaults.
    settings.d.coils[1].scale = 77;
    CLayoutDevice device(3);
    CPrinter p;
    p.CreateDefaultSlotsGeneric(&device, 8, 4);
    // Two coils share the paper in whole columns: 29 / 2 gives 14 each, with one column left over.
    // On model 0, three coils get 19 / 3 = 6 each, so the third begins at column 12.
    ASSERT_EQ(p.GetSlotCount(), 2);
    EXPECT_EQ(p.GetSlot(0)->traces[0].name, "f1");
    EXPECT_EQ(p.GetSlot(1)->traces[0].name, "f2");
    EXPECT_EQ(p.GetSlot(1)->firstColumn, 14);
    EXPECT_EQ(p.GetSlot(1)->width, 14);
    EXPECT_EQ(p.GetSlot(1)->scale, 77);
    EXPECT_EQ(p.GetSlot(1)->traces[0].channel, 1);
    CPrinter q;
    q.CreateDefaultSlotsGeneric(&device, 9, 0);
    EXPECT_EQ(q.GetSlot(2)->firstColumn, 12);
    EXPECT_EQ(q.GetSlot(2)->width, 6);
}

TEST(PrinterLayout, OverlapAndCountsSpanTheSurvey)
{
    OpenSurveyScope open;
    CDeviceArray& survey = *open.survey;
    auto* a = static_cast<CLayoutDevice*>(survey.AddDevice(new CLayoutDevice(2)));
    auto* b = static_cast<CLayoutDevice*>(survey.AddDevice(new CLayoutDevice(2)));
    CPrinter& la = a->GetPrinterLayout();
    CPrinter& lb = b->GetPrinterLayout();
    // The counts over all devices depend on this link to a device. The unattached layout at the
    // end of the test answers 0 for both the slot count and the overlap.
    la.AttachToDevice(a);
    lb.AttachToDevice(b);
    CPrinterSlot* sa = la.AddSlot();
    sa->width = 2;
    sa->AddTrace({});
    sa->AddTrace({});
    CPrinterSlot* sb = lb.AddSlot();
    sb->firstColumn = 18;
    sb->width = 2; // last column 19: passed over on the 19-column models
    sb->AddTrace({});
    // Either layout gives the total for the whole survey: 1 + 1 slots, and 2 + 1 traces.
    EXPECT_EQ(la.GetSlotCountAllDevices(), 2);
    EXPECT_EQ(lb.GetTraceCountAllDevices(), 3);
    EXPECT_EQ(la.HasOverlappingSlots(), 0);
    // The first device's slot covers columns 0 and 1, so a slot of width 1 at column 1 shares a
    // column with it.
    sb->firstColumn = 1;
    sb->width = 1;
    EXPECT_EQ(la.HasOverlappingSlots(), 1);
    survey.m_chartPrinter.m_nModel = 6;
    EXPECT_EQ(la.HasOverlappingSlots(), 0) << "an unknown model passes every slot over";
    CPrinter loose;
    EXPECT_EQ(loose.GetSlotCountAllDevices(), 0);
    EXPECT_EQ(loose.HasOverlappingSlots(), 0);
}

TEST(PrinterLayout, RecordsStoreAndOlderVersionsLoad)
{
    CPrinter p;
    p.m_rememberedScaling = 3.5;
    CPrinterSlot* s = p.AddSlot();
    // An unusual scale makes the slot record easy to find again in the stored bytes, and the other
    // values differ from the defaults so that a field lost on loading shows.
    s->scale = 123.5;
    s->high = 7;
    s->low = -7;
    s->centre = 1;
    CPrinterTrace t(6, "", 0.5);
    t.type = 0;
    t.formula = "[1]";
    s->AddTrace(t);
    const Bytes stored = StoreLayout(p);
    CPrinter back;
    LoadLayout(stored, back);
    EXPECT_EQ(back.m_rememberedScaling, 3.5);
    ASSERT_EQ(back.GetSlotCount(), 1);
    EXPECT_EQ(back.GetSlot(0)->high, 7);
    EXPECT_EQ(back.GetSlot(0)->centre, 1);
    EXPECT_EQ(back.GetSlot(0)->GetTrace(0)->formula, "[1]");
    EXPECT_EQ(back.GetSlot(0)->GetTrace(0)->type, 0);

    // Version 1 of both: the slot ends after its index, the trace after its name.
    Bytes old = stored;
    // A stored slot begins with its four-byte version, 2, followed by the scale. These twelve
    // bytes locate the record, and overwriting the first one turns the version into 1.
    Bytes slotHead = Raw<std::int32_t>(2);
    const Bytes scale = Raw(123.5);
    slotHead.insert(slotHead.end(), scale.begin(), scale.end());
    auto at = std::search(old.begin(), old.end(), slotHead.begin(), slotHead.end());
    ASSERT_NE(at, old.end());
    *at = 1;
    // The first 24 bytes run up to the end of the index and stay. The 20 bytes removed are the two
    // doubles of the range and the four-byte centre flag.
    old.erase(at + 24, at + 44);
    Bytes traceHead = Raw<std::int32_t>(2);
    const Bytes channel = Raw<std::int32_t>(6);
    traceHead.insert(traceHead.end(), channel.begin(), channel.end());
    // Erasing invalidated the iterator, so the trace is searched for from the start, by its
    // version 2 and channel 6.
    at = std::search(old.begin(), old.end(), traceHead.begin(), traceHead.end());
    ASSERT_NE(at, old.end());
    *at = 1;
    old.erase(at + 21, at + 21 + 4 + 4); // type and the one-byte-counted "[1]"
    CPrinter v1;
    LoadLayout(old, v1);
    ASSERT_EQ(v1.GetSlotCount(), 1);
    CPrinterSlot& s1 = *v1.GetSlot(0);
    // Fields absent from the old records must take the values of a new slot and trace, not the
    // stored -7, 7 and 1.
    EXPECT_EQ(s1.low, 0);
    EXPECT_EQ(s1.high, 100);
    EXPECT_EQ(s1.centre, 0);
    ASSERT_EQ(s1.GetItemCount(), 1);
    EXPECT_EQ(s1.GetTrace(0)->type, 1);
    EXPECT_EQ(s1.GetTrace(0)->channel, 6);
    EXPECT_TRUE(s1.GetTrace(0)->formula.empty());
}

// The chart side holds the layout and a trace id rather than a copy, so each sample has to reflect
// the latest edit. Edits to a trace are made under the layout's lock because samples may arrive on
// another thread.
TEST(PrinterLayout, ChartTracesFollowLayoutEditsWhilePlotting)
{
    CPrintrex printer;
    CPrinter layout;
    CPrinterSlot* slot = layout.AddSlot();
    CPrinterTrace* t = slot->AddTrace(CPrinterTrace(0, "", 1.0));
    // The id is copied out early because the pointer is no longer valid once the slot has been
    // removed.
    const std::uint64_t id = t->id;
    CPrintrexTraceSet* set = printer.CreateTraceSet(0);
    set->AddTrace(0, 0, "", 0, 1.0, 1, 0, 100, 0, 0, "a", &layout, id);
    const int record = set->GetTraces().at(0).record;
    const double v[3] = {10, 20, 30};
    set->AddSample(1000, 3, v);
    EXPECT_EQ(printer.GetTrace(record).value, 10);
    {
        auto lock = layout.Lock();
        t->channel = 2;
    }
    set->AddSample(2000, 3, v);
    EXPECT_EQ(printer.GetTrace(record).value, 30);
    {
        auto lock = layout.Lock();
        t->type = 0;
        // Formulas count channels from one, so [1] + 2 * [2] reads 10 + 2 * 20 = 50, while the
        // channel field used above counts from zero.
        t->formula = "[1]+2*[2]";
    }
    set->AddSample(3000, 3, v);
    EXPECT_EQ(printer.GetTrace(record).value, 50);
    {
        auto lock = layout.Lock();
        t->formula = "[2]";
    }
    set->AddSample(4000, 3, v);
    EXPECT_EQ(printer.GetTrace(record).value, 20) << "a changed formula is parsed again";
    layout.RemoveSlot(0);
    set->AddSample(5000, 3, v);
    EXPECT_EQ(printer.GetTrace(record).value, CPrintrex::MISSING_VALUE) << "a removed trace reads nothing";
    set->Release();
}

// Channel numbers in a formula run from 1 to the given count, and a formula without channels
// passes. The last two cases cover a sign after a blank and a number too large for an int, which
// must be refused rather than wrap into the valid range.
TEST(PrinterLayout, FormulaChannelCheck)
{
    EXPECT_TRUE(FormulaChannelsExist("[3]+[4]", 6));
    EXPECT_TRUE(FormulaChannelsExist("12.5", 6));
    EXPECT_FALSE(FormulaChannelsExist("[7]", 6));
    EXPECT_FALSE(FormulaChannelsExist("[0]", 6));
    EXPECT_FALSE(FormulaChannelsExist("2*[ -2]", 6));
    EXPECT_FALSE(FormulaChannelsExist("[99999999999999]", 6));
}

// Has no expectation of its own: it passes when both threads run to the end without a crash, and a
// memory or thread checker makes it stricter.
TEST(PrinterLayout, EditsWhileSamplesArriveNeverReadAFreedTrace)
{
    CPrintrex printer;
    CPrinter layout;
    layout.AddSlot()->AddTrace(CPrinterTrace(0, "", 1.0));
    CPrintrexTraceSet* set = printer.CreateTraceSet(0);
    set->AddTrace(0, 0, "", 0, 1.0, 1, 0, 100, 0, 0, "a", &layout, layout.GetSlot(0)->GetTrace(0)->id);
    std::atomic<bool> stop{false};
    std::thread samples([&] {
        const double v[2] = {1, 2};
        // The limit ends the thread by itself even if the stop flag were never set.
        for (int i = 0; i < 200000 && !stop; ++i)
            set->AddSample(i, 2, v);
    });
    // The dialogs' edits: grow and shrink the lists, change the formula.
    for (int round = 0; round < 300; ++round) {
        for (int k = 0; k < 5; ++k) {
            // The lock is held from adding the trace until its formula is set, so the sampling
            // thread can't see a half-edited trace and the returned pointer stays usable.
            auto lock = layout.Lock();
            CPrinterTrace* t = layout.GetSlot(0)->AddTrace(CPrinterTrace(1, "", 1.0));
            t->type = 0;
            t->formula = "[1]+[2]+" + std::to_string(round);
        }
        layout.AddSlot();
        {
            auto lock = layout.Lock();
            // The first trace is the one being sampled and is kept. The five added in this round
            // go, so the list grows and shrinks again in each round.
            while (layout.GetSlot(0)->GetItemCount() > 1)
                layout.GetSlot(0)->RemoveTrace(1);
        }
        layout.RemoveSlot(1);
    }
    stop = true;
    samples.join();
    // Released only after the join, since the sampling thread uses the set until it ends.
    set->Release();
}
