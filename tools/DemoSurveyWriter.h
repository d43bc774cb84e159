#pragma once
// Writes the demo survey with the program's own classes: the GPS and the T70
// both replaying their files paced by the time stamps, a chart window for
// the T70, a map for the GPS that draws the towed sensor, the interpolator
// with a simple layback, and the page layout it prints on. Needs the
// program's library, the printing library's and a GUI application object
// (the windows keep fonts).
#include "DemoSurvey.h"
#include "SamplePages.h"

#include "devices/DeviceArray.h"
#include "display/SlotWnd.h"
#include "display/WndPlacement.h"
#include "instruments/gps/Gps.h"
#include "magnetometers/T70Mag.h"
#include "map/MapWnd.h"

#include <string>

namespace demo {

// Fixed, so that writing the survey again gives the same bytes but for the
// time of the save.
constexpr const char* kCreatedText = "Varnok demo survey";

// The page layout beside the survey, named in it without a folder: the survey
// finds it wherever the demo folder lies.
constexpr const char* kPageFile = "DemoT70.Survey.page";

// The T70's channels on a page, on scales its data fit: the signal (1150
// +- 50) within one span, the field's quiet +- 5 nT with room around it and
// its anomalies of up to some 200 nT over a few wraps, depth and the sea
// floor below the fish (10 to 30 m) on a fixed scale.
inline const samplepages::Layout& PageLayout()
{
    static const samplepages::Layout layout = {
        2,
        kPageFile,
        "demo survey: signal, mag, depth and altimeter",
        {{"Signal", 15, {{"signal", "", false}}, 200, 50},
         {"MAG", 55, {{"mag", "", false}}, 100, 10},
         {"Fish", 30, {{"depth", "", true}, {"", "[TALVIN][depth]+[TALVIN][alt]", true}}, 40, 5, 1, 0, 40}}};
    return layout;
}

// Writes the demo's page layout; false when it cannot.
inline bool WritePage(const std::string& path)
{
    return samplepages::WritePage(path, PageLayout(), {false, false});
}

// The map and the chart side by side, both whole in the frame's window area
// on a 1280x800 screen.
constexpr WndRect kMapRect{0, 0, 700, 560};
constexpr WndRect kChartRect{700, 0, 1200, 560};

inline WindowPlacementRecord DemoPlacement(const WndRect& rect)
{
    WindowPlacementRecord wp;
    wp.showCmd = SW_SHOWNORMAL;
    wp.ptMinPosition = {-1, -1};
    wp.ptMaxPosition = {-1, -1};
    wp.rcNormalPosition = rect;
    return wp;
}

inline int WriteSurvey(const std::string& path)
{
    CDeviceArray survey;
    survey.m_passwordProtected = 0;
    survey.m_createdText = kCreatedText;
    survey.m_pageFileName = kPageFile;

    // Differential fix with at least four satellites, as the records say.
    auto* gps = new CGps(4, 6, 1, 4, kGpsAlias);
    gps->m_replayFromFile = 1;
    gps->m_replayPacing = 1;
    gps->m_replayFile = kGpsFile;
    survey.AddDevice(gps);

    // One sensor with signal, depth and altimeter, as the counter module
    // reports it; the records are calibrated already.
    auto* mag = new CT70Mag;
    mag->SetAlias(kMagAlias);
    mag->m_replayFromFile = 1;
    mag->m_replayPacing = 1;
    mag->m_replayFile = kMagFile;
    mag->EditTables([](T70Tables& t) {
        for (T70CounterRow& row : t.rows)
            row = T70CounterRow{};
        t.rows[0].enabled = 1;
        t.rows[0].channelCount = 3;
        for (int c = 0; c < 3; ++c)
            t.rows[0].selected[c] = 1;
        for (int e = 0; e < T70_ENTRIES; ++e) {
            t.layback[e] = 0;
            t.depthAlt[e] = 0;
            t.a3[e] = t.a2[e] = 0;
            t.scale[e] = 1.0f;
            t.bias[e] = 0.0f;
            t.qcOff[e] = 1;
            t.qcMax[e] = t.qcMin[e] = 0;
        }
        t.depthAlt[1] = t.depthAlt[2] = 1;
    });
    survey.AddDevice(mag);

    auto* chart = new CSlotWnd;
    chart->ApplyWindowDefaults();
    chart->CreateDefaultSlots(2); // field, signal, and depth with altitude
    chart->GetFramePlacement() = DemoPlacement(kChartRect);
    mag->GetDisplays().Add(chart);

    // Centred on the first fix and close enough in that the sensor clears
    // the boat's mark (the map hides a fish that would sit under it).
    auto* map = new CMapWnd;
    map->plotFishPosition = 1;
    map->viewWidthM = 600.0;
    map->viewHeightM = 600.0;
    map->placement = DemoPlacement(kMapRect);
    gps->GetDisplays().Add(map);

    // Settled as the wizard settles it, but not started here: in use from
    // the next load on.
    survey.m_interpolator.ApplyWizardSettings(0, kCentralMeridian, kTowPointDistance, kCable, 0, 0, 0, 0, -1,
                                              nullptr, nullptr, 0, 0);
    CInterpolator& interpolator = survey.m_interpolator;
    interpolator.m_bEnabled = 1;
    // The calibration it took from the program's tables, as the T70 has it:
    // the same survey whatever those tables hold.
    for (int r = 0; r < CInterpolator::SENSORS; ++r)
        for (int c = 0; c < CInterpolator::CHANNELS; ++c) {
            interpolator.m_iLaybackChannel[r][c] = 0;
            interpolator.m_fScale[r][c] = 1.0f;
            interpolator.m_fBias[r][c] = 0.0f;
        }
    return survey.SaveProject(path, 1);
}

} // namespace demo
