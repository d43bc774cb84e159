/*
 * Exercises the registry that finds data devices by name, keeps formulas and survey lines, and
 * lends sample buffers to the graphs of a page. The simple tests call the array directly. The
 * fetch tests build a two-graph page and run FetchCycle over it: channels are registered, an
 * interval is set, channel data is fetched and committed, and formula data is then built. The
 * tests own the devices while the array and graphs hold plain pointers, which is why the last test
 * sets a removing thread against a fetching one.
 */
#include "PrintTestSupport.h"
#include "output/VarnokPrintInterface.h"
#include "printlib/BaseGraph.h"
#include "printlib/CompositeFormula.h"
#include "printlib/InterfaceArray.h"
#include "printlib/MagPage.h"
#include "printlib/MagSlot.h"
#include "printlib/PageTime.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

double Local(int hour, int minute) // 6 May 2015, seconds since 1970 in the local calendar
{
    return 1430870400.0 + hour * 3600 + minute * 60;
}

// The channels are x = t and y = 2t, so an expected value follows from its time: at t = 7, x is 7
// and y is 14.
std::unique_ptr<CTableInterface> Linear(const std::string& name, double first, double last, double step)
{
    return std::unique_ptr<CTableInterface>(
        MakeTable(name, "x y", first, last, step, [](double t) { return std::vector<double>{t, 2 * t}; }));
}

} // namespace

TEST(InterfaceArray, RegistersByNameAndForwards)
{
    CInterfaceArray array;
    auto a = Linear("A", 0, 10, 1);
    auto a2 = Linear("A", 0, 10, 1);
    const int deletedBefore = CTableInterface::deleted;
    EXPECT_EQ(array.AddInterface(a.get()), 1);
    EXPECT_EQ(array.AddInterface(a2.get()), 1);
    // The newer one answers; the older one still belongs to its owner.
    EXPECT_EQ(array.FindInterface("A"), a2.get());
    EXPECT_EQ(CTableInterface::deleted, deletedBefore);
    CTableInterface nameless("", "x", {}, {});
    EXPECT_EQ(array.AddInterface(&nameless), -1);

    // Both pointers start out non-null, so the nulls expected below can only come from the call.
    // The address of count merely serves as a value.
    int count = 5;
    double* times = reinterpret_cast<double*>(&count);
    double* values = times;
    EXPECT_EQ(array.GetChannelData("B", "x", &count, &times, &values, nullptr, nullptr), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(times, nullptr);
    EXPECT_EQ(values, nullptr);
    // A known device but an unregistered channel leaves the outputs alone.
    count = 5;
    EXPECT_EQ(array.GetChannelData("A", "x", &count, &times, &values, nullptr, nullptr), -1);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(array.AddChannel("B", "x"), -1);
    EXPECT_EQ(array.AddChannel("A", "nope"), -1);
    EXPECT_EQ(array.RemoveChannel("B", "x"), -1);

    // Two objects were added as A, yet one removal empties the name: the second add took the first
    // one's place instead of stacking on it.
    EXPECT_EQ(array.RemoveDevice("A"), 1);
    EXPECT_EQ(array.RemoveDevice("A"), -1);
}

TEST(InterfaceArray, DataSpanOverAllDevices)
{
    CInterfaceArray array;
    // The buffers start as "x" and the seconds as -1, so the empty texts and zeros prove that an
    // empty array still writes its outputs.
    char t0[40] = "x", d0[40] = "x", t1[40] = "x", d1[40] = "x";
    double s0 = -1, s1 = -1;
    array.GetStartStopTimes(t0, d0, t1, d1, &s0, &s1);
    EXPECT_STREQ(t0, "");
    EXPECT_STREQ(d1, "");
    EXPECT_EQ(s0, 0);
    EXPECT_EQ(s1, 0);

    auto a = Linear("A", Local(10, 0), Local(10, 30), 60);
    auto b = Linear("B", Local(9, 50), Local(10, 20), 60);
    array.AddInterface(a.get());
    array.AddInterface(b.get());
    // The span is the union of the devices: the start comes from B (09:50) and the stop from A
    // (10:30).
    array.GetStartStopTimes(t0, d0, t1, d1, &s0, &s1);
    EXPECT_STREQ(t0, "09:50:00");
    EXPECT_STREQ(d0, "05/06/15");
    EXPECT_STREQ(t1, "10:30:00");
    EXPECT_STREQ(d1, "05/06/15");
    EXPECT_EQ(s0, Local(9, 50));
}

TEST(InterfaceArray, FormulasAreKeyedByTheirTextWithoutBlanks)
{
    CInterfaceArray array;
    auto mag = std::unique_ptr<CTableInterface>(MakeTable("mag", "mag1 mag2", 100, 110, 0.5, [](double t) {
        return std::vector<double>{t, 1};
    }));
    array.AddInterface(mag.get());
    // These two texts differ only in blanks, so the second add lands on the first entry and
    // overwrites its settings: 1 and 1.0 become 0 and 0.5.
    ASSERT_EQ(array.AddCompositeFormula("[mag] [mag1] - [mag][mag2]", 1, 1.0), 1);
    ASSERT_EQ(array.AddCompositeFormula("[mag][mag1]-[mag][mag2]", 0, 0.5), 1);
    CCompositeFormula* f = array.FindFormula("[mag][mag1]-[mag][mag2]");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->m_autoStep, 0);
    EXPECT_DOUBLE_EQ(f->m_step, 0.5);
    EXPECT_EQ(array.AddCompositeFormula("2*[mag][mag1]", 1, 1.0), -1);
    EXPECT_EQ(array.FindFormula("2*[mag][mag1]"), nullptr);

    int count = -1;
    EXPECT_EQ(array.GetFormulaData("[x][y]", &count, nullptr, nullptr), -1);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(array.RemoveCompositeFormula("[mag][mag1] - [mag][mag2]"), 1);
    EXPECT_EQ(array.RemoveCompositeFormula("[mag][mag1]-[mag][mag2]"), -1);
}

TEST(InterfaceArray, SurveyLines)
{
    CInterfaceArray array;
    std::string names = "stale";
    EXPECT_EQ(array.GetLineName(0, 1, names), -1);
    array.AddLine(1, "1", Local(10, 0), Local(10, 10)); // no table: nothing
    array.SetTotalLines(3);
    array.AddLine(1, "1", Local(10, 0), Local(10, 10));
    array.AddLine(2, "2", Local(10, 10), Local(10, 20));
    array.AddLine(3, "a name longer than nineteen", Local(11, 0), Local(11, 5));
    array.AddLine(4, "4", Local(10, 0), Local(12, 0)); // no free record left

    const double start = DateTimeToSeconds("05/06/15", "09:55:00");
    const double touching = DateTimeToSeconds("05/06/15", "10:10:00");
    EXPECT_EQ(array.GetLineName(start, touching, names), 1);
    EXPECT_EQ(names, "1 ");
    EXPECT_EQ(array.GetLineName(start, DateTimeToSeconds("05/06/15", "12:00:00"), names), 3);
    EXPECT_EQ(names, "1 2 a name longer than  ");

    // A line's entry in the line lists stops at the end of its name field.
    InterfaceArrayLine line{};
    ASSERT_EQ(array.GetLine(2, &line), 1);
    EXPECT_EQ(LineListEntry(line), "Line a name longer than  START: 11:00:00 05/06/15  STOP: 11:05:00 05/06/15");
    // Filling the whole field removes the terminating zero, so the field size has to bound the
    // text: 5 characters of "Line ", 20 of x and " S" make the 27 compared.
    std::memset(line.name, 'x', sizeof line.name);
    EXPECT_EQ(LineListEntry(line).substr(0, 27), "Line " + std::string(20, 'x') + " S");

    // Many lines in one window: every name comes back.
    CInterfaceArray many;
    many.SetTotalLines(200);
    // The lines last one second each and run from 10:00:00 to 10:03:20, all inside the window. A
    // four-digit name plus its blank gives the 5 characters per line.
    for (int i = 0; i < 200; ++i)
        many.AddLine(1000 + i, std::to_string(1000 + i).c_str(), Local(10, 0) + i, Local(10, 0) + i + 1);
    EXPECT_EQ(many.GetLineName(start, touching, names), 200);
    EXPECT_EQ(names.size(), 200u * 5);

    // Copies own their line table and formulas.
    ASSERT_EQ(many.AddCompositeFormula("[a][b]", 1, 1.0), 1);
    auto copy = std::make_unique<CInterfaceArray>(many);
    CInterfaceArray assigned;
    assigned = many;
    EXPECT_NE(copy->FindFormula("[a][b]"), many.FindFormula("[a][b]"));
    // Destroying the copy would free a shared table or formula, so the lookups that follow on the
    // original depend on separate ownership.
    copy.reset();
    EXPECT_EQ(many.GetLineName(start, touching, names), 200);
    EXPECT_NE(many.FindFormula("[a][b]"), nullptr);
    EXPECT_EQ(assigned.GetLineCount(), 200);
}

TEST(InterfaceArray, WritesTheRegisteredNames)
{
    CInterfaceArray array;
    auto a = Linear("A", 0, 1, 1);
    array.AddInterface(a.get());
    char* text = nullptr;
    std::size_t size = 0;
    // The stream sets text and size only on a flush or close, so the file is closed before the
    // text is read. The buffer then belongs to the caller, hence the free.
    std::FILE* f = open_memstream(&text, &size);
    array.WriteNamesToFile(f);
    std::fclose(f);
    EXPECT_STREQ(text, "1\nA\nx y \ntable\n");
    std::free(text);
}

namespace {

// A page with one channel graph and one formula graph over two devices.
std::unique_ptr<CMagPage> TwoGraphPage(CInterfaceArray* array)
{
    auto page = std::make_unique<CMagPage>(210, 297);
    page->interfaceArray = array;
    page->AddSlot(50, nullptr);
    auto* channel = new CBaseGraph;
    std::strcpy(channel->m_deviceName, "A");
    std::strcpy(channel->m_channelName, "x");
    auto* formula = new CBaseGraph;
    formula->m_kind = CBaseGraph::KIND_FORMULA;
    std::strcpy(formula->m_formula, "[A][x] + [B][y]");
    page->GetSlot(0)->AddGraph(channel);
    page->GetSlot(0)->AddGraph(formula);
    return page;
}

// The cycle a render runs, lock held until the graphs let go of their data.
void FetchCycle(CMagPage& page, double t0, double t1)
{
    // This hold ends on return, before the caller draws. Where another thread may remove a device,
    // the caller needs its own hold around both fetch and drawing; the lock therefore has to nest
    // on one thread.
    CInterfaceArrayLock hold(page.interfaceArray);
    // Registration comes before the fetch because GetChannelData refuses a channel that was not
    // added.
    page.RegisterChannels();
    page.interfaceArray->SetInterval(t0, t1);
    page.FetchChannelData();
    page.interfaceArray->Commit(1);
    page.FetchFormulaData();
}

} // namespace

TEST(InterfaceArray, FetchCycleOverTables)
{
    CInterfaceArray array;
    auto a = Linear("A", 0, 20, 2);
    auto b = Linear("B", 1, 21, 2);
    array.AddInterface(a.get());
    array.AddInterface(b.get());
    auto page = TwoGraphPage(&array);
    FetchCycle(*page, 4, 12);

    CBaseGraph* channel = page->GetSlot(0)->graphs[0];
    CBaseGraph* formula = page->GetSlot(0)->graphs[1];
    ASSERT_EQ(channel->m_count, 5); // 4, 6, ... 12
    EXPECT_DOUBLE_EQ(channel->m_times[0], 4);
    EXPECT_DOUBLE_EQ(static_cast<double*>(channel->m_values)[4], 12);
    // A from 4 to 12, B (y = 2t) from 5 to 11: resampled every second from 5.
    ASSERT_EQ(formula->m_count, 6);
    // The common range is 5 to 11 and its end is not sampled, which leaves 5, 6, 7, 8, 9 and 10.
    EXPECT_DOUBLE_EQ(formula->m_times[0], 5);
    // Index 2 is t = 7. A has samples at 6 and 8 but not at 7, so its value is interpolated, while
    // B has a sample there with y = 14.
    EXPECT_NEAR(static_cast<double*>(formula->m_values)[2], 7 + 14, 1e-9);
    channel->Draw();
    EXPECT_EQ(channel->m_values, nullptr);
}

TEST(InterfaceArray, FetchCycleOverLivePrintInterfaces)
{
    CInterfaceArray array;
    CVarnokPrintInterface a(0, 0), b(0, 0);
    ASSERT_EQ(a.CreateWithChannels(100, 2, "A", {"x", "y"}), 1);
    ASSERT_EQ(b.CreateWithChannels(100, 2, "B", {"x", "y"}), 1);
    const double base = Local(10, 0);
    for (int i = 0; i <= 20; ++i) {
        const double va[] = {double(i), 0};
        const double vb[] = {0, 10.0 * i};
        a.AddSample(va, 2, (base + i) * 1000);
        b.AddSample(vb, 2, (base + i + 0.5) * 1000);
    }
    ASSERT_EQ(array.AddInterface(&a), 1);
    ASSERT_EQ(array.AddInterface(&b), 1);
    auto page = TwoGraphPage(&array);
    FetchCycle(*page, base + 2, base + 10);
    CBaseGraph* channel = page->GetSlot(0)->graphs[0];
    CBaseGraph* formula = page->GetSlot(0)->graphs[1];
    // One sample a second from base + 2 to base + 10, both ends included, makes 9. AddSample took
    // milliseconds, but the interval is in seconds.
    ASSERT_EQ(channel->m_count, 9);
    EXPECT_DOUBLE_EQ(static_cast<double*>(channel->m_values)[0], 2);
    ASSERT_GT(formula->m_count, 0);
    // At t = base + 3: A gives 3, B (10 per second, half a second late) gives 25.
    const double t = formula->m_times[1] - base;
    EXPECT_NEAR(static_cast<double*>(formula->m_values)[1], t + 10 * (t - 0.5), 1e-6);
    array.RemoveDevice("A");
    array.RemoveDevice("B");
}

// A device leaving while the timer thread prints waits until the graphs have
// dropped the buffers its interface lent them.
TEST(InterfaceArray, RemovalWaitsForTheFetchCycle)
{
    CInterfaceArray array;
    auto a = Linear("A", 0, 20, 2);
    auto b = Linear("B", 1, 21, 2);
    array.AddInterface(a.get());
    array.AddInterface(b.get());
    auto page = TwoGraphPage(&array);

    std::atomic<int> stage{0};
    std::atomic<bool> removed{false};
    std::thread timer([&] {
        for (int cycle = 0; cycle < 200; ++cycle) {
            CInterfaceArrayLock hold(&array);
            FetchCycle(*page, 4, 12);
            stage = 1;
            // Drawing: the lent buffers must stay alive until here.
            CBaseGraph* channel = page->GetSlot(0)->graphs[0];
            // Once A is gone the channel graph may get no samples, so its first value, x at t = 4,
            // is checked only when there is data.
            if (channel->m_count > 0) {
                ASSERT_DOUBLE_EQ(static_cast<double*>(channel->m_values)[0], 4);
            }
            for (int j = 0; j < 2; ++j)
                page->GetSlot(0)->graphs[j]->Draw();
        }
    });
    // Keeps the removal from running ahead of the first fetch, when no buffers would be on loan
    // yet.
    while (stage.load() == 0)
        std::this_thread::yield();
    // The UI thread: the program deletes the interface right after removing it.
    array.RemoveDevice("A");
    // RemoveDevice has to wait for the hold before it returns; otherwise this would free the table
    // while the timer thread still reads its buffers.
    a.reset();
    removed = true;
    timer.join();
    EXPECT_TRUE(removed);
    EXPECT_EQ(array.FindInterface("A"), nullptr);
    // With A gone, the array goes on working for B. GetStartStopTimes has to accept null for every
    // output.
    for (int i = 0; i < 20; ++i) {
        array.AddCompositeFormula(("[B][y]+" + std::to_string(i + 1)).c_str(), 1, 1.0);
        array.GetStartStopTimes(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
}
