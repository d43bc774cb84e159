// The library as the program sees it: loaded from beside the program, bound by
// name, and driven through the survey's own calls.
#include "devices/DeviceTestSupport.h"
#include "devices/PrintLibraryExports.h"
#include "devices/recording/StringDeviceInterface.h"
#include "platform/Archive.h"
#include "printlib/InterfaceArray.h"
#include "printlib/MagPage.h"
#include "printlib/PrinterBlob.h"

#include <QPrinter>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

// Loads the print library at run time with dlopen and checks it across that boundary: which
// symbols it exports, and how it behaves when a survey drives it. Two tests only look names up or
// call the plain functions directly. The other two install a resolver through
// SetPrintExportResolver, so that the survey's BindPrintLibrary finds either the library's real
// functions or replacements chosen by the test. The resolver must be in place before a survey
// binds, and it is reset before the library is closed, because it holds the library's handle.
IMPLEMENT_SERIAL(CTestDevice, CDevice, 1)

namespace {

int g_page; // stands in for the page, which comes with the later library parts

void* StandInGetPage(int*) { return &g_page; }
void StandInDeleteMagPage(void*) {}

// Owns the dlopen handle for one test. It is declared first in each test, so it is destroyed last,
// after the surveys and arrays that use code from the library.
struct LoadedLibrary
{
    // RTLD_NOW resolves the functions the library needs at once, so a missing one fails here with
    // a dlerror text and not in the middle of a test. RTLD_LOCAL keeps its symbols from satisfying
    // lookups by libraries loaded later.
    void* handle = dlopen(VARNOK_BIN_DIR "/libostrix.so", RTLD_NOW | RTLD_LOCAL);
    ~LoadedLibrary()
    {
        if (handle)
            dlclose(handle);
    }
    // A member of the exported class, called as the program would across the boundary.
    template <class R, class... A>
    R Call(const char* mangled, CInterfaceArray* array, A... args)
    {
        // A non-virtual member function takes its object as a hidden first argument, so it can be
        // called as a free function with the array in front. The parameter types come from the
        // arguments at the call, and nothing compares them with the mangled name: a name ending in
        // EPKcid needs exactly a const char*, an int and a double, so 1.0 may not be written as 1.
        auto fn = reinterpret_cast<R (*)(CInterfaceArray*, A...)>(dlsym(handle, mangled));
        EXPECT_NE(fn, nullptr) << mangled;
        // A missing symbol fails the test but does not crash it; the caller gets a zero value,
        // which a following ASSERT can catch.
        return fn ? fn(array, args...) : R();
    }
};

struct FlagsContext : TestSurveyContext
{
    CStringDeviceInterface flags{"Flags", "flag", 20, 100};
    CDeviceInterfaceBase* GetUserFlagsInterface() const override
    {
        // The getter is const, which makes the member const here, while callers expect a pointer
        // they can write through.
        return const_cast<CStringDeviceInterface*>(&flags);
    }
};

CTestDevice* AddDevice(CDeviceArray& survey, const std::string& alias)
{
    // Creation goes by class name, which works because IMPLEMENT_SERIAL above registers
    // CTestDevice under that name.
    auto* d = static_cast<CTestDevice*>(CreateDeviceByClassName("CTestDevice"));
    survey.AddDevice(d);
    d->SetAlias(alias);
    return d;
}

} // namespace

TEST(OstrixLibrary, KeepsTheUiHelpersItSharesWithTheProgramInside)
{
    // Marker symbols, dialog exchange and the line-style list are linked into
    // both; the library's copies must not stand in for the program's.
    LoadedLibrary lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    // A lookup through a handle searches the library and its dependencies but not the program, so
    // the copies linked into this test cannot be found by mistake.
    for (const char* name : {"_Z16DrawMarkerSymbolP8QPainteriiii", "_Z7ReadIntP9QLineEditiiRi",
                             "_Z12ReadUnsignedP9QLineEditRj", "_ZTV15CLineStyleCombo",
                             "_ZN15CLineStyleCombo12SetDrawColorEj"})
        EXPECT_EQ(dlsym(lib.handle, name), nullptr) << name;
}

TEST(OstrixLibrary, ExportsOnlyTheInterfaceArrayFamilyAndClass)
{
    LoadedLibrary lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    // The names are matched letter by letter, so the spelling CreateNewIntefaceArray is part of
    // the interface; changing it on one side only would break the binding.
    for (const char* name : {"CreateNewIntefaceArray", "DeleteInterfaceArray", "AddInterfaceToArray",
                             "RemoveDeviceInterface", "SetType", "SetTotalLines", "AddSurveyLine",
                             "_ZN15CInterfaceArrayC1Ev", "_ZTV15CInterfaceArray"})
        EXPECT_NE(dlsym(lib.handle, name), nullptr) << name;
    // The library's own helpers and the ones it carries stay inside.
    for (const char* name : {"_Z17DateTimeToSecondsPKcS0_", "_ZN17CCompositeFormula5ParseEPKcid",
                             "_Z14FormatTimeDatedPcS_", "_ZN8CMagPage7AddSlotEdPNSt7__cxx1112basic_stringIcSt11char_"
                                                        "traitsIcESaIcEEE"})
        EXPECT_EQ(dlsym(lib.handle, name), nullptr) << name;

    // decltype only borrows the declared type and does not use the function, so the address called
    // comes from the library alone.
    auto create = reinterpret_cast<decltype(&CreateNewIntefaceArray)>(dlsym(lib.handle, "CreateNewIntefaceArray"));
    auto destroy = reinterpret_cast<decltype(&DeleteInterfaceArray)>(dlsym(lib.handle, "DeleteInterfaceArray"));
    auto add = reinterpret_cast<decltype(&AddInterfaceToArray)>(dlsym(lib.handle, "AddInterfaceToArray"));
    auto remove = reinterpret_cast<decltype(&RemoveDeviceInterface)>(dlsym(lib.handle, "RemoveDeviceInterface"));
    auto setType = reinterpret_cast<decltype(&SetType)>(dlsym(lib.handle, "SetType"));
    auto lines = reinterpret_cast<decltype(&SetTotalLines)>(dlsym(lib.handle, "SetTotalLines"));
    auto line = reinterpret_cast<decltype(&AddSurveyLine)>(dlsym(lib.handle, "AddSurveyLine"));
    ASSERT_TRUE(create && destroy && add && remove && setType && lines && line);
    // Null arrays are ignored by all but AddInterfaceToArray, which refuses.
    destroy(nullptr);
    remove(nullptr, "A");
    setType(nullptr, 1);
    lines(nullptr, 3);
    line(nullptr, 1, "1", 0, 1);
    EXPECT_EQ(add(nullptr, nullptr), -1);

    void* array = create();
    ASSERT_NE(array, nullptr);
    setType(array, 1);
    lines(array, 2);
    line(array, 7, "7", 1430906400, 1430907000);
    auto* a = static_cast<CInterfaceArray*>(array);
    EXPECT_EQ(lib.Call<int>("_ZNK15CInterfaceArray7GetTypeEv", a), 1);
    EXPECT_EQ(lib.Call<int>("_ZNK15CInterfaceArray12GetLineCountEv", a), 2);
    // Only one of the two announced lines was added, yet the count above is 2: it follows
    // SetTotalLines, not the number of AddSurveyLine calls.
    destroy(array);
}

TEST(OstrixLibrary, SurveyRegistersItsDevicesAndReadsThroughTheArray)
{
    LoadedLibrary lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    // Replaces the two functions that make and delete the page, hides those that would look inside
    // it, and passes the rest on to the library. A null result stands for an export that does not
    // exist, which the survey has to cope with.
    SetPrintExportResolver([h = lib.handle](const char* name) -> void* {
        const std::string n = name;
        if (n == "GetMagPageWithWarning")
            return reinterpret_cast<void*>(&StandInGetPage);
        if (n == "DeleteMagPage")
            return reinterpret_cast<void*>(&StandInDeleteMagPage);
        // The page is a stand-in: the library's page calls would read it as a real one.
        for (const char* page : {"Autoconfigure", "GetPageFileName", "GetPrintedPages", "GetTotalPrintSlots",
                                 "LoadPrinterSettings", "SetPrintedPages"})
            if (n == page)
                return nullptr;
        return dlsym(h, name);
    });
    FlagsContext context;
    MessageRecorder boxes;
    {
        OpenSurveyScope open;
        CDeviceArray& survey = *open.survey;
        ASSERT_EQ(survey.BindPrintLibrary(), 1);
        auto* array = static_cast<CInterfaceArray*>(survey.m_interfaceArray);
        ASSERT_NE(array, nullptr);
        const char* find = "_ZN15CInterfaceArray13FindInterfaceEPKc";
        EXPECT_EQ(lib.Call<CDeviceInterfaceBase*>(find, array, "Flags"), &context.flags);

        // Live devices register their print data under their alias.
        CTestDevice* a = AddDevice(survey, "A");
        CTestDevice* b = AddDevice(survey, "B");
        // The interface is registered as "Flags", but the lower-case spelling must count as taken
        // too.
        EXPECT_EQ(a->IsAliasUsed("flags"), 1); // would take the flags' place
        ASSERT_EQ(a->Start(), 1);
        ASSERT_EQ(b->Start(), 1);
        ASSERT_NE(a->GetPrintInterface(), nullptr);
        EXPECT_EQ(lib.Call<CDeviceInterfaceBase*>(find, array, "A"), a->GetPrintInterface());
        EXPECT_EQ(lib.Call<CDeviceInterfaceBase*>(find, array, "Flags"), &context.flags);
        auto* liveA = dynamic_cast<CDeviceInterface*>(a->GetPrintInterface());
        auto* liveB = dynamic_cast<CDeviceInterface*>(b->GetPrintInterface());
        ASSERT_TRUE(liveA && liveB);
        // Samples are stamped in milliseconds, while the array hands times back in seconds. A has
        // samples on the full second and B half a second later, so the formula has to bring two
        // different time rows together.
        const double t0 = 1430906400000.0;
        for (int i = 0; i <= 20; ++i) {
            const double va[] = {double(i), 0, 0};
            const double vb[] = {0, 100.0 + i, 0};
            liveA->AddSample(va, 3, t0 + 1000.0 * i);
            liveB->AddSample(vb, 3, t0 + 1000.0 * i + 500);
        }

        // A replayed channel: a device whose interface reads its recorded file.
        CTestDevice* r = AddDevice(survey, "R");
        const std::string base = (std::filesystem::temp_directory_path() / ("varnok-ostrix-" + std::to_string(getpid())))
                                     .string();
        // The file is written and removed under the name the device returns, not under base, so
        // the test does not depend on how the device forms it. The process id keeps parallel runs
        // apart.
        r->SetDataFileName(base);
        {
            std::ofstream out(r->GetDataFileName(), std::ios::binary);
            for (int i = 0; i < 10; ++i)
                out << i << " " << 10 * i << " 0 05/06/15 10:00:0" << i << ".000\r\n";
        }
        // R is never started. Its interface is made directly, after the block above has closed the
        // stream and so flushed the file.
        r->CreatePrintInterface(1);
        ASSERT_NE(r->GetPrintInterface(), nullptr);
        EXPECT_EQ(lib.Call<CDeviceInterfaceBase*>(find, array, "R"), r->GetPrintInterface());

        // One fetch cycle over the page window: the data span of the live devices.
        double start = 0, stop = 0;
        char st[40], sd[40], et[40], ed[40];
        lib.Call<void>("_ZN15CInterfaceArray17GetStartStopTimesEPcS0_S0_S0_PdS1_", array, st, sd, et, ed, &start,
                       &stop);
        ASSERT_GT(stop, start);
        const double liveStart = liveA->GetFirstTime();
        // Channel numbers start at 1: [A][1] is the first value of A's samples, i, and [B][2] the
        // second of B's, 100 + i.
        const char* formula = "[A][1] + [B][2]";
        ASSERT_EQ(lib.Call<int>("_ZN15CInterfaceArray19AddCompositeFormulaEPKcid", array, formula, 1, 1.0), 1);
        ASSERT_EQ(lib.Call<int>("_ZN15CInterfaceArray10AddChannelEPKcS1_", array, "R", "2"), 1);
        // The formula and the channel are registered first, then the interval is set, the data
        // fetched and the cycle committed. The pointers received are still read after Commit.
        lib.Call<int>("_ZN15CInterfaceArray11SetIntervalEdd", array, liveStart + 2, liveStart + 10);
        int count = 0, type = 0, size = 0;
        double* times = nullptr;
        double* values = nullptr;
        ASSERT_EQ(lib.Call<int>("_ZN15CInterfaceArray14GetChannelDataEPKcS1_PiPPdS4_S2_S2_", array, "R", "2", &count,
                                &times, &values, &type, &size),
                  1);
        lib.Call<int>("_ZN15CInterfaceArray18GetDataForFormulasEv", array);
        lib.Call<int>("_ZN15CInterfaceArray6CommitEi", array, 1);
        int n = 0;
        double* ft = nullptr;
        double* fv = nullptr;
        ASSERT_EQ(lib.Call<int>("_ZN15CInterfaceArray14GetFormulaDataEPKcPiPPdS4_", array, formula, &n, &ft, &fv), 1);
        // A from +2 to +10, B half a second later: every second from +2.5, A + B.
        ASSERT_EQ(n, 7);
        for (int i = 0; i < n; ++i) {
            const double t = ft[i] - liveStart;
            EXPECT_NEAR(t, 2.5 + i, 1e-6);
            // At t = 2.5, A lies halfway between its samples 2 and 3 and gives 2.5, while B has
            // its sample 2 there, 102; the sum is 104.5.
            EXPECT_NEAR(fv[i], t + 100 + (t - 0.5), 1e-6);
        }
        // The replayed file's stamps are local calendar seconds, the same base.
        ASSERT_GT(count, 0);
        // Row i of the file holds 10 * i at i seconds past the base, so the check holds for
        // whichever row the fetch starts with: 3 s gives 30.
        EXPECT_NEAR(values[0], 10 * (times[0] - 1430906400), 1e-6);
        std::filesystem::remove(r->GetDataFileName());

        // A device that goes is dropped before the program deletes its interface.
        const int index = a->GetIndex();
        survey.RemoveAt(index);
        delete a;
        EXPECT_EQ(lib.Call<CDeviceInterfaceBase*>(find, array, "A"), nullptr);
        EXPECT_EQ(lib.Call<CDeviceInterfaceBase*>(find, array, "B"), b->GetPrintInterface());
        EXPECT_EQ(survey.ReleasePrintLibrary(), 1);
        EXPECT_EQ(survey.m_interfaceArray, nullptr);
    }
    EXPECT_TRUE(boxes.texts.empty());
    // The resolver has captured the handle, so it must go before lib closes the library.
    SetPrintExportResolver(nullptr);
}

namespace {

// While this is null the resolver leaves GetMagPageWithWarning to the library; once set, the
// survey receives this page instead.
CMagPage* g_flagPage = nullptr;
void* FlagPage(int*) { return g_flagPage; }

// Polls for up to 10 s (1000 times 10 ms). An empty file does not count, since it can exist before
// anything is written; a non-empty one may still be incomplete.
bool WaitForFile(const std::filesystem::path& path)
{
    for (int i = 0; i < 1000; ++i) {
        if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

TEST(OstrixLibrary, SurveyPrintsAFlagPageToANumberedFileThroughTheLibrary)
{
    setenv("CUPS_SERVER", "127.0.0.1:9", 1); // no printer anywhere
    LoadedLibrary lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    for (const char* name : {"GetMagPage", "GetMagPageWithWarning", "DeleteMagPage", "LoadPrinterSettings",
                             "SavePrinterSettings", "ConfigurePrinterPage", "GetPageFileName", "GetPrintedPages",
                             "SetPrintedPages", "GetTotalPrintSlots", "SetSurveyAndVersion", "SetSurveyLine",
                             "SetAutoconfigFunction", "StartContPrinting", "StopContPrinting", "IsContPrinting",
                             "PrintOnFlag", "PrintLastPage", "Autoconfigure"})
        EXPECT_NE(dlsym(lib.handle, name), nullptr) << name;
    const auto dir = std::filesystem::temp_directory_path() / ("varnok-flagpage-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);

    FlagsContext context;
    context.settings.disableNoPrinterWarning = 1;
    MessageRecorder boxes;
    // Name of an export to be treated as missing. The resolver captures it by reference, so the
    // test can change it while the survey is bound; an empty string hides nothing.
    std::string hidden;
    SetPrintExportResolver([&, h = lib.handle](const char* name) -> void* {
        if (hidden == name)
            return nullptr;
        if (g_flagPage && std::string(name) == "GetMagPageWithWarning")
            return reinterpret_cast<void*>(&FlagPage);
        return dlsym(h, name);
    });
    {
        // No printer queue: the page prints to PDF files, with its array.
        OpenSurveyScope open;
        EXPECT_EQ(open.survey->BindPrintLibrary(), 1);
        EXPECT_NE(open.survey->m_page, nullptr);
        EXPECT_NE(open.survey->m_interfaceArray, nullptr);
    }

    // A page file armed for flags that prints to numbered PDF files.
    const std::string pageFile = (dir / "survey.page").string();
    {
        CMagPage layout(210, 297);
        QPrinter pdf;
        pdf.setOutputFormat(QPrinter::PdfFormat);
        // The saved page carries its printer settings as one block, a device mode joined with the
        // driver, device and port names.
        const Bytes blob = JoinPrinterBlob(MakeDevMode(pdf), MakeDevNames({"winspool", "PDF", "FILE:"}));
        layout.SetPrinterBlob(static_cast<int>(blob.size()), blob.data());
        layout.SetPrintFileName((dir / "out.pdf").c_str());
        layout.printOnFlagArmed = 1;
        auto save = reinterpret_cast<decltype(&SavePrinterSettings)>(dlsym(lib.handle, "SavePrinterSettings"));
        ASSERT_EQ(save(pageFile.c_str(), &layout), 1);
    }
    // From here on the resolver hands out this page. The test does not delete it: DeleteMagPage
    // still resolves to the library's function, and releasing the library leaves m_page null.
    g_flagPage = new CMagPage(210, 297); // a page of the test's own
    {
        OpenSurveyScope open;
        CDeviceArray& survey = *open.survey;
        ASSERT_EQ(survey.BindPrintLibrary(), 1);
        survey.m_pageFileName = pageFile;
        // The count numbers the files: from 0, the first page turns out.pdf into out1.pdf, and the
        // release below leaves the count at 1.
        survey.m_printedPages = 0;
        ASSERT_EQ(survey.LoadPrintLayout(), 1);
        auto isPrinting = PRINT_EXPORT(IsContPrinting);
        int state = -1, minutes = 0;
        EXPECT_EQ(isPrinting(survey.m_page, &state, &minutes), 0);
        EXPECT_EQ(state, 2); // armed for flags

        // The program's flag call; while PrintOnFlag is missing it is skipped.
        const double longAgoMs = 1.0e12;
        hidden = "PrintOnFlag";
        // The name is looked up again at each use, so hiding it takes effect at once and clearing
        // it brings the function back for the next call.
        EXPECT_EQ(PRINT_EXPORT(PrintOnFlag), nullptr);
        hidden.clear();
        PRINT_EXPORT(PrintOnFlag)(survey.m_interfaceArray, survey.m_page, longAgoMs);
        // The file has to be awaited before the state is, because the state was already 2 before
        // the flag call and would end the loop below at once.
        ASSERT_TRUE(WaitForFile(dir / "out1.pdf"));
        // The flag job is over when the page is back to armed.
        for (int i = 0; i < 500 && (isPrinting(survey.m_page, &state, &minutes), state != 2); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(state, 2);
        EXPECT_EQ(survey.ReleasePrintLibrary(), 1);
        EXPECT_EQ(survey.m_printedPages, 1);
        // The full path set before loading has been cut down to the bare file name.
        EXPECT_EQ(survey.m_pageFileName, "survey.page");
        EXPECT_EQ(survey.m_page, nullptr);
    }
    g_flagPage = nullptr;
    std::ifstream in(dir / "out1.pdf", std::ios::binary);
    // Read only after the job has ended and the library is released, when the PDF is complete.
    const std::string pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(pdf.compare(0, 5, "%PDF-"), 0);
    // One flag prints exactly one page, so no second number may appear.
    EXPECT_FALSE(std::filesystem::exists(dir / "out2.pdf"));
    EXPECT_TRUE(boxes.texts.empty());
    SetPrintExportResolver(nullptr);
    std::filesystem::remove_all(dir);
}
