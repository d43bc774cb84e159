#pragma once
// The sample page layouts that sit beside the program, one per counter-module
// configuration, survey unit and use of the interpolator, made by the
// printing library's own automatic layout and page writer. The description
// opens with the configuration's number (type + 1) and says "feet" and
// "interpol" where the survey needs them, which is how the survey wizard's
// printer page picks the layouts that suit a survey.
#include "devices/PrintLibraryExports.h"
#include "output/chartprinter/PrintSlotDesc.h"
#include "printlib/InterfaceArray.h"
#include "printlib/MagPage.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace samplepages {

constexpr const char* kDevice = "TALVIN"; // the survey wizard's counter-module device

struct TraceRow
{
    const char* channel; // empty for a formula
    const char* formula;
    bool length;         // in the survey's length unit
};

struct SlotRow
{
    const char* name;
    int width;
    std::vector<TraceRow> traces;
    double scale = 10;   // across the slot: a wrapped scale's span
    double interval = 1; // between value grid lines
    int fixed = 0;       // 1: a fixed scale from lower to upper, rising to the right
    double lower = 0, upper = 100;
};

struct Layout
{
    int type;
    const char* file;  // base of the file name
    const char* words; // the description after the number
    std::vector<SlotRow> slots;
};

inline const std::vector<Layout>& Layouts()
{
    static const std::vector<Layout> l = {
        {0, "single_mag", "single mag", {{"Signal", 15, {{"signal", "", false}}}, {"MAG", 85, {{"mag", "", false}}}}},
        {1,
         "single_mag_depth",
         "single mag and depth",
         {{"Signal", 10, {{"signal", "", false}}}, {"MAG", 65, {{"mag", "", false}}}, {"Depth", 25, {{"depth", "", true}}}}},
        {2,
         "single_mag_depth_alt",
         "single mag, depth and altimeter",
         {{"Signal", 10, {{"signal", "", false}}},
          {"MAG", 60, {{"mag", "", false}}},
          {"Fish", 30, {{"depth", "", true}, {"", "[TALVIN][depth]+[TALVIN][alt]", true}}}}},
        {3,
         "two_mags",
         "two mags and gradient",
         {{"Sig1 / Sig2", 10, {{"signal1", "", false}, {"signal2", "", false}}},
          {"MAG1 / MAG2", 60, {{"mag1", "", false}, {"mag2", "", false}}},
          {"Grad", 30, {{"grad", "", false}}}}},
        {4,
         "two_mags_depths",
         "two mags, depths and gradient",
         {{"Sig1 / Sig2", 10, {{"signal1", "", false}, {"signal2", "", false}}},
          {"MAG1 / MAG2", 50, {{"mag1", "", false}, {"mag2", "", false}}},
          {"Depth1/Depth2", 20, {{"depth1", "", true}, {"depth2", "", true}}},
          {"Grad", 20, {{"grad", "", false}}}}},
        {5,
         "two_mags_depths_alts",
         "two mags, depths, altimeters and gradient",
         {{"Sig1 / Sig2", 10, {{"signal1", "", false}, {"signal2", "", false}}},
          {"MAG1 / MAG2", 45, {{"mag1", "", false}, {"mag2", "", false}}},
          {"Fish", 25,
           {{"depth1", "", true}, {"", "[TALVIN][depth1]+[TALVIN][alt1]", true}, {"depth2", "", true},
            {"", "[TALVIN][depth2]+[TALVIN][alt2]", true}}},
          {"Grad", 20, {{"grad", "", false}}}}},
    };
    return l;
}

struct Variant
{
    bool feet;
    bool interpolator;
};
inline const Variant kVariants[] = {{false, false}, {true, false}, {false, true}, {true, true}};

inline std::string FileName(const Layout& l, const Variant& v)
{
    return std::string(l.file) + (v.interpolator ? "_interpol" : "") + (v.feet ? "_feet" : "") + ".page";
}

inline std::string Description(const Layout& l, const Variant& v)
{
    return std::to_string(l.type + 1) + ": " + (v.interpolator ? "interpol, " : "") + l.words +
           (v.feet ? ", feet" : "");
}

inline std::vector<std::string> FileNames()
{
    std::vector<std::string> names;
    for (const Layout& l : Layouts())
        for (const Variant& v : kVariants)
            names.push_back(FileName(l, v));
    return names;
}

// Lays out the sample on page (paper 297 x 210 mm); false when it cannot.
inline bool MakePage(CMagPage& page, const Layout& l, const Variant& v)
{
    static const int colours[4][3] = {{255, 0, 0}, {0, 0, 255}, {0, 128, 0}, {128, 0, 128}};
    std::vector<std::unique_ptr<PrintSlotDesc>> slots;
    std::vector<std::unique_ptr<PrintTraceDesc>> traces;
    std::vector<PrintSlotDesc*> records;
    for (const SlotRow& s : l.slots) {
        // Records start from their initial values, as the program's own do: a
        // zero trace scaling would multiply the slot's scale to nothing.
        auto slot = std::make_unique<PrintSlotDesc>();
        slot->Init();
        std::snprintf(slot->name, sizeof slot->name, "%s", s.name);
        slot->width = s.width;
        slot->duration = 600;
        slot->timeGridOn = 1;
        slot->timeInterval = 60;
        slot->dataGridOn = 1;
        slot->dataScale = s.scale;
        slot->dataInterval = s.interval;
        slot->scaleType = s.fixed;
        slot->limitA = s.upper;
        slot->limitB = s.lower;
        slot->gridRed = slot->gridGreen = slot->gridBlue = 192;
        slot->penWidth = 0.1;
        int n = 0;
        for (const TraceRow& t : s.traces) {
            auto trace = std::make_unique<PrintTraceDesc>();
            trace->Init();
            const bool formula = !*t.channel;
            trace->type = formula ? 1 : 0;
            std::snprintf(trace->name, sizeof trace->name, "%s", formula ? "fish" : t.channel);
            std::snprintf(trace->units, sizeof trace->units, "%s", t.length ? (v.feet ? "f" : "m") : "");
            std::snprintf(trace->formula, sizeof trace->formula, "%s", t.formula);
            std::snprintf(trace->device, sizeof trace->device, "%s", formula ? "" : kDevice);
            std::snprintf(trace->channel, sizeof trace->channel, "%s", t.channel);
            trace->red = colours[n % 4][0];
            trace->green = colours[n % 4][1];
            trace->blue = colours[n % 4][2];
            trace->reserved = 0.2;
            slot->traces[n++] = trace.get();
            traces.push_back(std::move(trace));
        }
        slot->traceCount = n;
        records.push_back(slot.get());
        slots.push_back(std::move(slot));
    }

    CInterfaceArray array;
    if (Autoconfigure(static_cast<int>(records.size()), records.data(), &page, &array) != 1)
        return false;
    std::snprintf(page.layoutName, sizeof page.layoutName, "%s", Description(l, v).c_str());
    // A fixed window, so that writing again gives the same bytes.
    page.SetWindowStart("00:00:00", "01/01/27");
    return true;
}

// One page file; false when it cannot be written.
inline bool WritePage(const std::filesystem::path& path, const Layout& l, const Variant& v)
{
    CMagPage page(297.0, 210.0);
    return MakePage(page, l, v) && SavePrinterSettings(path.string().c_str(), &page) == 1;
}

// Every sample into folder; the names of those that failed.
inline std::vector<std::string> WriteAll(const std::filesystem::path& folder)
{
    std::vector<std::string> failed;
    for (const Layout& l : Layouts())
        for (const Variant& v : kVariants)
            if (!WritePage(folder / FileName(l, v), l, v))
                failed.push_back(FileName(l, v));
    return failed;
}

} // namespace samplepages
