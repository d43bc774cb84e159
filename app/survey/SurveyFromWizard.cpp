// The surveys the wizards build: GPS with its map, the magnetometer with its
// chart, the chart printer, the interpolator and the page layout.
#include "app/VarnokApp.h"

#include "app/AppMapContext.h"
#include "app/MainFrame.h"
#include "app/survey/OpenSurvey.h"
#include "app/survey/UserFlags.h"
#include "devices/DeviceArray.h"
#include "display/SlotWnd.h"
#include "instruments/NumericInstruments.h"
#include "instruments/gps/Gps.h"
#include "magnetometers/Mag.h"
#include "magnetometers/T70Mag.h"
#include "magnetometers/T76Mag.h"
#include "map/MapWnd.h"
#include "map/SurveyLines.h"
#include "platform/Trace.h"
#include "platform/Units.h"
#include "wizard/WizardNavigation.h"

#include <QMdiArea>
#include <QMdiSubWindow>

#include <filesystem>

namespace {

// Copies the chosen layout beside the survey; the current folder is kept as it was.
void TakePageLayout(CDeviceArray& survey, const std::string& layout, const std::string& surveyPath)
{
    // Both filesystem steps report through ec instead of throwing. A failed copy is only traced:
    // the survey still gets the page file name and the load is still tried.
    std::error_code ec;
    const auto saved = std::filesystem::current_path(ec);
    // A survey saved as /data/a.Survey gets /data/a.Survey.page, the same name that FinishCreation
    // later writes the printer settings to.
    const std::string pageFile = surveyPath + ".page";
    std::filesystem::copy_file(layout, pageFile, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
        Trace("page layout %s not copied: %s\n", layout.c_str(), ec.message().c_str());
    survey.m_pageFileName = pageFile;
    survey.LoadPrintLayout();
    if (!saved.empty())
        std::filesystem::current_path(saved, ec);
}

// A null template leaves the window as its constructor made it. The caller receives a bare pointer
// and hands it on through AttachDisplay.
CMapWnd* MakeMapWindow(const char* layoutTemplate)
{
    auto* map = new CMapWnd;
    if (layoutTemplate)
        map->LoadLayoutTemplate(layoutTemplate);
    return map;
}

// Adds the device to the survey before it is set up and started. A negative sentence number means
// that none was chosen, so the device keeps the pattern it was built with.
CGps* AddGps(const CVarnokApp& app, CDeviceArray& survey)
{
    auto* gps = new CGps(app.m_nWizardGpsPort, app.m_nWizardGpsBaud, app.m_bWizardDifferential,
                         app.m_nWizardSatellites, "GPS");
    survey.AddDevice(gps);
    if (app.m_nWizardGpsSentence >= 0)
        gps->SetSelectedPattern(app.m_nWizardGpsSentence);
    gps->Start();
    return gps;
}

// Links the two both ways: the device's list holds the display, and the display knows its device.
void AttachDisplay(CDevice& device, CDisplay* display)
{
    device.GetDisplays().Add(display);
    display->Attach(&device);
}

} // namespace

int CVarnokApp::NewSurveyFromWizard()
{
    // The flags belong to the program and not to the survey object, so those of the previous
    // survey have to be emptied by hand.
    GetUserFlags().Clear();
    // This deletes the survey that was open before. Null means that the path could not be locked
    // or no memory was left, and then no survey is open at all.
    CDeviceArray* survey = StartNewSurveyObject(m_strNewSurveyPath);
    if (!survey)
        return 0;
    const int t = m_nWizardMagType;

    // The same condition goes to FinishNewSurvey at the end, so the printer settings are written
    // back only when a layout was chosen here.
    const bool pageLayout = !m_strGdiPrinterLayout.empty() && m_bUseWinGdiPrinter;
    if (pageLayout)
        TakePageLayout(*survey, m_strGdiPrinterLayout, m_strNewSurveyPath);
    survey->OpenServiceLog(m_strNewSurveyPath);
    survey->LoadPrinterObject();

    // GPS and its map.
    CGps* gps = AddGps(*this, *survey);
    CMapWnd* map = MakeMapWindow(m_bUsePredefGpsLayout ? "gps.bin" : nullptr);
    ApplyPlanMapDefaults(*this, *map);
    map->positionMode = m_nGpsMarkDrawMode;
    map->loggedPositionMode = m_nGpsLoggedMarkMode;
    map->keepAspect = m_bKeepGpsAspectRatio;
    map->plotGrid = m_bDrawGpsGrid;
    map->plotFishPosition = m_bDrawFishPosition;
    map->ShowWholeEarthUntilFirstFix();
    AttachDisplay(*gps, map);

    // Calibration of the T7x depth and altitude channels.
    float scales[4] = {1.0f, 1.0f, 1.0f, 1.0f}; // depth 1, alt 1, depth 2, alt 2
    float biases[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int layback1 = 0, layback2 = 0;
    // For other types, or when the defaults are kept, the scales stay 1 and the biases 0. The
    // interpolator further down receives these same arrays, so device and interpolator work with
    // equal calibration.
    if (t >= 0 && t <= 5 && m_nCalibrationDefault == 0) {
        scales[0] = m_fMag1DepthScale;
        scales[1] = m_fMag1AltScale;
        scales[2] = m_fMag2DepthScale;
        scales[3] = m_fMag2AltScale;
        biases[0] = m_fMag1DepthBias;
        biases[1] = m_fMag1AltBias;
        biases[2] = m_fMag2DepthBias;
        biases[3] = m_fMag2AltBias;
        layback1 = m_bUseDepth1ForLayback;
        layback2 = m_bUseDepth2ForLayback;
        for (int sensor = 0; sensor < 2; ++sensor)
            for (int channel = 1; channel <= 2; ++channel) {
                // The table is indexed by sensor from 0 but by channel from 1, with depth as 1 and
                // altitude as 2. Sensor 1 with channel 2 reads element 1 * 2 + 2 - 1 = 3, the
                // second altitude. Only the depth entry carries the layback choice.
                T7xCalibrationEntry& e = m_T7xCalibration[sensor][channel];
                e.fScale = scales[sensor * 2 + channel - 1];
                e.fBias = biases[sensor * 2 + channel - 1];
                if (channel == 1)
                    e.nUseForLayback = sensor == 0 ? layback1 : layback2;
            }
    }

    // The magnetometer.
    CDevice* mag = nullptr;
    // The type number picks the class: 0 to 5, 6, and 7 to 9 have their own, and any other number,
    // negative ones included, becomes a generic device driven by its sentence text.
    if (t >= 0 && t <= 5) {
        mag = survey->AddDevice(new CT70Mag(m_nWizardMagPort, m_nWizardMagBaud, t, m_dWizardMagCycle, "TALVIN",
                                            scales, biases, layback1, layback2));
    } else if (t == 6) {
        mag = survey->AddDevice(
            new CT76Mag(m_nWizardMagPort, m_nWizardMagBaud, m_dWizardMagCycle, "T64", m_bUseT64DepthForLayback));
    } else if (t >= 7 && t <= 9) {
        mag = survey->AddDevice(new CHelvo12Device(m_nWizardMagPort, m_nWizardMagBaud, t, "hv12"));
    } else {
        // Kept under its own type until the channel calibration is set up, because mag is only a
        // CDevice pointer.
        auto* generic = new CMag(m_nWizardMagPort, m_nWizardMagBaud, m_strWizardMagSentence);
        survey->AddDevice(generic, m_strWizardMagSentence.c_str());
        generic->InitChannelCalibration();
        mag = generic;
    }
    mag->Start();

    // Its chart window.
    // Attached first: the default slots of some types follow the device's channels.
    auto* chart = new CSlotWnd;
    chart->ApplyWindowDefaults();
    // Types 7 to 9 then get coil slots and ignore a template. For the others a template that does
    // not load falls back to the default slots, so a bad layout file does not leave the chart
    // without any.
    AttachDisplay(*mag, chart);
    if (t >= 7 && t <= 9)
        chart->CreateCoilSlots(t);
    else if (!m_bUsePredefinedLayout || !chart->LoadLayoutTemplate(m_strWizardSlotLayout))
        chart->CreateDefaultSlots(t);

    // The chart printer.
    if (m_bUsePrinter) {
        CPrintrex& printer = survey->m_chartPrinter;
        printer.m_chartSpeed = m_dPaperSpeed;
        printer.m_annotationColumn10 = m_nGpsTextOrigin * 10;
        printer.m_printAnnotations = m_bWantGpsText;
        printer.m_annotationInterval = m_dUpdateTime;
        printer.m_printMode = m_nPrintType;
        if (m_nPrinterType >= 0 && m_nPrinterType <= 5)
            printer.SetModel(m_nPrinterType);
    }
    // The printer slots are made even when no chart printer was chosen, and the same type split as
    // for the chart window applies.
    if (t >= 7 && t <= 9)
        mag->GetPrinterLayout().CreateDefaultSlotsGeneric(mag, t, m_nPrinterType);
    else
        mag->GetPrinterLayout().CreateDefaultSlots(mag, t, m_nPrinterType);

    // The interpolator.
    CInterpolator& interpolator = survey->m_interpolator;
    // The columns are added behind those already in the list; nothing there is replaced.
    interpolator.m_saSpare.insert(interpolator.m_saSpare.end(), m_saWizardColumns.begin(), m_saWizardColumns.end());
    // The sensor positions come from the distances the wizard asked: a type
    // that passed the simple layback page was asked no cross distances.
    const bool oneSensor = UsesSimpleLayback(t);
    // Distances typed in feet are turned into metres here, so 10 feet go on as about 3.05. With
    // any other unit number they pass unchanged.
    const double u = m_nWizardUnits == 1 ? METRES_PER_FOOT : 1.0;
    // A geometry of -1 stands for a type that was not asked about parallel sensors.
    interpolator.ApplyWizardSettings(m_bRealTimeLayback, m_dCentralMeridian, m_dDistanceA * u, m_dDistanceB * u,
                                     m_dDistanceC * u, m_dDistanceC1 * u, m_dDistanceC2 * u, m_dDistanceD * u,
                                     oneSensor ? -1 : m_bParallelGeometry, scales, biases, m_bReverseMagOrder, 0);

    // The program holds the wizard's printer and print file only while it
    // runs: the survey's page file keeps them for every later start.
    const int done = FinishNewSurvey(*this, *survey, pageLayout, true);
    if (m_pMainWnd && m_pMainWnd->MdiArea())
        m_pMainWnd->MdiArea()->tileSubWindows();
    return done;
}

int CVarnokApp::NewGpsSurveyFromWizard(const CSurveyLines& routes)
{
    GetUserFlags().Clear();
    CDeviceArray* survey = StartNewSurveyObject(m_strNewSurveyPath);
    if (!survey)
        return 0;
    // The routes are copied in before the map exists, so the map has to be told of them by
    // UpdateRouteDisplays once it is attached.
    survey->LockedCopyLines(routes);
    survey->OpenServiceLog(m_strNewSurveyPath);
    survey->LoadPrinterObject();

    CGps* gps = AddGps(*this, *survey);
    CMapWnd* map = MakeMapWindow("gps_survey.bin");
    map->ShowWholeEarthUntilFirstFix();
    map->cogLength = m_dCogDistance;
    map->cogType = m_nCogType;
    map->cogDisplay = m_nCogDisplayType;
    AttachDisplay(*gps, map);
    survey->UpdateRouteDisplays();

    // No page file is written for this kind of survey, but the start time is recorded.
    FinishNewSurvey(*this, *survey, false, true);
    if (m_pMainWnd && m_pMainWnd->MdiArea())
        if (QMdiSubWindow* active = m_pMainWnd->MdiArea()->activeSubWindow(); active && !active->isMaximized())
            active->showMaximized();
    ForEachMapView(6);
    return 1;
}
