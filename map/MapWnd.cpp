#include "MapWnd.h"

#include "map/plan/PlanFile.h"

#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "display/ChartContext.h"
#include "instruments/gps/RunningMedianFilter.h"
#include "map/MapContext.h"
#include "map/MapViewLink.h"
#include "output/chartprinter/PrintSlotDesc.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/Trace.h"

#include <algorithm>
#include <cmath>
#include <cstring>

IMPLEMENT_SERIAL(CMapWnd, CDisplay, 1)

namespace {

void CutFace(std::string& face)
{
    if (face.size() > static_cast<size_t>(CMapWnd::FACE_MAX))
        face.resize(CMapWnd::FACE_MAX);
}

// 8-point Courier New on a 96-dpi screen: 11 pixels high.
MapFontDesc DefaultFont(int height)
{
    MapFontDesc f;
    f.size = 110;
    f.face = "Courier New";
    f.height = height;
    f.weight = 400;
    return f;
}

int GetRValue(COLORREF c) { return static_cast<int>(c & 0xFF); }
int GetGValue(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
int GetBValue(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }

void CopyText(char* to, size_t size, const std::string& from)
{
    std::strncpy(to, from.c_str(), size - 1);
    to[size - 1] = '\0';
}

} // namespace

CMapWnd::ProcessDefaults& CMapWnd::GetProcessDefaults()
{
    static ProcessDefaults defaults;
    return defaults;
}

CMapWnd::CMapWnd() : speedFilter(std::make_unique<CRunningMedianFilter>(11, 2, 9))
{
    if (GetChartContext().IsWindows98FontProblem()) {
        plotFontDesc.size = 80;
        plotFontDesc.height = -11;
        plotFontDesc.weight = 400;
        plotFontDesc.face = "Courier New";
    } else {
        annotationFontDesc = DefaultFont(0);
        plotFontDesc = DefaultFont(-11);
    }
    const ProcessDefaults& d = GetProcessDefaults();
    antiAliasMark = d.antiAliasMark;
    antiAliasFactor = d.antiAliasFactor;
    antiAliasWidth = d.antiAliasWidth;
    cogEnabled = d.cogEnabled;
    cogLength = d.cogLength;
    cogTime = d.cogTime;
    cogType = d.cogType;
    cogDisplay = d.cogDisplay;
    UpdateScale();
    UpdateLatitudeBounds();
    UpdateLongitudeBounds();
}

CMapWnd::~CMapWnd()
{
    Close();
    std::lock_guard guard(plotLock);
    termCache.clear();
    termBuffer.clear();
}

// ---------------------------------------------------------------- record

void CMapWnd::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
        StoreRecord(ar);
    else
        LoadRecord(ar);
}

void CMapWnd::StoreRecord(CArchive& ar)
{
    std::lock_guard guard(mapLock);
    ar << VERSION;
    ar << viewWidthM << viewHeightM << autoScroll;
    StoreWndPlacement(ar, placement);
    ar << annotationFontDesc.size << annotationFontDesc.height << annotationFontDesc.weight
       << annotationFontDesc.italic << static_cast<int>(annotationFontDesc.colour) << annotationFontDesc.face;
    ar << static_cast<int>(backgroundColour) << static_cast<int>(borderColour) << static_cast<int>(positionColour)
       << userMapFile << userMapEnabled << static_cast<int>(userMapColour);
    ar << plotFishPosition << keepAspect << plotGrid;
    ar << plotGradient << static_cast<int>(gradientColour) << gradientScale;
    ar << averageWindow << gradientLimit << maxAmplitude << stackScale << valueDigits << valueDistance
       << valueStep << rangeMax << rangeMin << useRange << stackAzimuth;
    {
        std::lock_guard plots(plotLock);
        for (CFormula& f : plotFormulas)
            ar << f.enabled << f.text;
    }
    for (int v : plotAtFish)
        ar << v;
    ar << static_cast<int>(positiveColour) << static_cast<int>(negativeColour);
    ar << static_cast<int>(plotFontDesc.colour) << plotFontDesc.size << plotFontDesc.height << plotFontDesc.weight
       << plotFontDesc.italic << plotFontDesc.face;
    ar << static_cast<int>(loggedPositionColour) << static_cast<int>(surveyAreaColour) << autoLogSource
       << autoLogEnabled << gpsMarkSymbol << static_cast<int>(gpsMarkColour) << gpsMarkWidth
       << autoLogResetInterpolator;
    ar << trueAzimuth << positionMode << loggedPositionMode;
    ar << cogEnabled << cogLength << cogTime << cogType << cogDisplay;
    CDisplay::Serialize(ar);
}

namespace {

COLORREF ReadColour(CArchive& ar)
{
    int v = 0;
    ar >> v;
    return static_cast<COLORREF>(v);
}

} // namespace

void CMapWnd::LoadRecord(CArchive& ar)
{
    const int version = LoadRecordVersion(ar, 1, VERSION);
    // Read into locals first: a record that ends early changes nothing.
    std::unique_ptr<CMapWnd> staged(new CMapWnd);
    CMapWnd& m = *staged;
    {
        std::lock_guard guard(mapLock);
        // What an older record lacks keeps this map's own value.
        m.userMapEnabled = userMapEnabled;
    }
    ar >> m.viewWidthM >> m.viewHeightM >> m.autoScroll;
    LoadWndPlacement(ar, m.placement);
    m.annotationFontDesc = annotationFontDesc;
    m.backgroundColour = backgroundColour;
    m.borderColour = borderColour;
    m.positionColour = positionColour;
    m.userMapFile = userMapFile;
    m.userMapColour = userMapColour;
    if (version >= 2) {
        MapFontDesc& f = m.annotationFontDesc;
        ar >> f.size >> f.height >> f.weight >> f.italic;
        f.colour = ReadColour(ar);
        ar >> f.face;
        m.backgroundColour = ReadColour(ar);
        m.borderColour = ReadColour(ar);
        m.positionColour = ReadColour(ar);
        ar >> m.userMapFile >> m.userMapEnabled;
        m.userMapColour = ReadColour(ar);
    }
    // Everything from group 5 on starts from this map's values.
    m.plotFishPosition = plotFishPosition;
    m.keepAspect = keepAspect;
    m.plotGrid = plotGrid;
    m.plotGradient = plotGradient;
    m.gradientColour = gradientColour;
    m.gradientScale = gradientScale;
    if (version >= 3)
        ar >> m.plotFishPosition >> m.keepAspect >> m.plotGrid;
    if (version >= 4) {
        ar >> m.plotGradient;
        m.gradientColour = ReadColour(ar);
        ar >> m.gradientScale;
    }
    int enabled[PLOT_COUNT] = {};
    std::string texts[PLOT_COUNT];
    {
        std::lock_guard plots(plotLock);
        for (int i = 0; i < PLOT_COUNT; ++i) {
            enabled[i] = plotFormulas[i].enabled;
            texts[i] = plotFormulas[i].text;
        }
    }
    m.averageWindow = averageWindow;
    m.gradientLimit = gradientLimit;
    m.maxAmplitude = maxAmplitude;
    m.stackScale = stackScale;
    m.valueDigits = valueDigits;
    m.valueDistance = valueDistance;
    m.valueStep = valueStep;
    m.rangeMax = rangeMax;
    m.rangeMin = rangeMin;
    m.useRange = useRange;
    m.stackAzimuth = stackAzimuth;
    std::copy(std::begin(plotAtFish), std::end(plotAtFish), std::begin(m.plotAtFish));
    m.positiveColour = positiveColour;
    m.negativeColour = negativeColour;
    m.plotFontDesc = plotFontDesc;
    if (version >= 5) {
        ar >> m.averageWindow >> m.gradientLimit >> m.maxAmplitude >> m.stackScale >> m.valueDigits
            >> m.valueDistance >> m.valueStep >> m.rangeMax >> m.rangeMin >> m.useRange >> m.stackAzimuth;
        for (int i = 0; i < PLOT_COUNT; ++i)
            ar >> enabled[i] >> texts[i];
        for (int& v : m.plotAtFish)
            ar >> v;
        m.positiveColour = ReadColour(ar);
        m.negativeColour = ReadColour(ar);
        MapFontDesc& f = m.plotFontDesc;
        f.colour = ReadColour(ar);
        ar >> f.size >> f.height >> f.weight >> f.italic >> f.face;
    }
    m.loggedPositionColour = loggedPositionColour;
    m.surveyAreaColour = surveyAreaColour;
    m.autoLogSource = autoLogSource;
    m.autoLogEnabled = autoLogEnabled;
    m.gpsMarkSymbol = gpsMarkSymbol;
    m.gpsMarkColour = gpsMarkColour;
    m.gpsMarkWidth = gpsMarkWidth;
    m.autoLogResetInterpolator = autoLogResetInterpolator;
    if (version >= 6)
        m.loggedPositionColour = ReadColour(ar);
    if (version >= 7) {
        m.surveyAreaColour = ReadColour(ar);
        ar >> m.autoLogSource >> m.autoLogEnabled;
    }
    if (version >= 8) {
        ar >> m.gpsMarkSymbol;
        m.gpsMarkColour = ReadColour(ar);
        ar >> m.gpsMarkWidth;
    }
    if (version >= 9)
        ar >> m.autoLogResetInterpolator;
    m.trueAzimuth = trueAzimuth;
    m.positionMode = positionMode;
    m.loggedPositionMode = loggedPositionMode;
    if (version >= 10)
        ar >> m.trueAzimuth;
    if (version >= 11)
        ar >> m.positionMode >> m.loggedPositionMode;
    m.cogEnabled = cogEnabled;
    m.cogLength = cogLength;
    m.cogTime = cogTime;
    m.cogType = cogType;
    m.cogDisplay = cogDisplay;
    if (version >= 12)
        ar >> m.cogEnabled >> m.cogLength >> m.cogTime >> m.cogType >> m.cogDisplay;
    CDisplay::Serialize(ar);

    m.CheckLoadedRecord();
    std::lock_guard guard(mapLock);
    loadedVersion = version;
    viewWidthM = m.viewWidthM;
    viewHeightM = m.viewHeightM;
    autoScroll = m.autoScroll;
    placement = m.placement;
    annotationFontDesc = m.annotationFontDesc;
    backgroundColour = m.backgroundColour;
    borderColour = m.borderColour;
    positionColour = m.positionColour;
    userMapFile = m.userMapFile;
    userMapEnabled = m.userMapEnabled;
    userMapColour = m.userMapColour;
    plotFishPosition = m.plotFishPosition;
    keepAspect = m.keepAspect;
    plotGrid = m.plotGrid;
    plotGradient = m.plotGradient;
    gradientColour = m.gradientColour;
    gradientScale = m.gradientScale;
    averageWindow = m.averageWindow;
    gradientLimit = m.gradientLimit;
    maxAmplitude = m.maxAmplitude;
    stackScale = m.stackScale;
    valueDigits = m.valueDigits;
    valueDistance = m.valueDistance;
    valueStep = m.valueStep;
    rangeMax = m.rangeMax;
    rangeMin = m.rangeMin;
    useRange = m.useRange;
    stackAzimuth = m.stackAzimuth;
    std::copy(std::begin(m.plotAtFish), std::end(m.plotAtFish), std::begin(plotAtFish));
    positiveColour = m.positiveColour;
    negativeColour = m.negativeColour;
    plotFontDesc = m.plotFontDesc;
    loggedPositionColour = m.loggedPositionColour;
    surveyAreaColour = m.surveyAreaColour;
    autoLogSource = m.autoLogSource;
    autoLogEnabled = m.autoLogEnabled;
    gpsMarkSymbol = m.gpsMarkSymbol;
    gpsMarkColour = m.gpsMarkColour;
    gpsMarkWidth = m.gpsMarkWidth;
    autoLogResetInterpolator = m.autoLogResetInterpolator;
    trueAzimuth = m.trueAzimuth;
    positionMode = m.positionMode;
    loggedPositionMode = m.loggedPositionMode;
    cogEnabled = m.cogEnabled;
    cogLength = m.cogLength;
    cogTime = m.cogTime;
    cogType = m.cogType;
    cogDisplay = m.cogDisplay;
    if (version >= 5) {
        std::lock_guard plots(plotLock);
        for (int i = 0; i < PLOT_COUNT; ++i) {
            std::lock_guard f(plotFormulas[i].lock);
            plotFormulas[i].text = texts[i];
            plotFormulas[i].enabled = enabled[i];
        }
        plotsDirty.store(1);
    }
    // The scale follows when the view sets the map area: a record read
    // without a view keeps its extents as stored.
    UpdateLatitudeBounds();
    UpdateLongitudeBounds();
}

void CMapWnd::CheckLoadedRecord()
{
    // An extent the scale cannot divide by: too large becomes the whole
    // hemisphere, too small the smallest extent, nonsense the default.
    auto fix = [](double& m) {
        if (!std::isfinite(m) || m <= 0.0)
            m = 1000.0;
        else
            m = std::clamp(m, SMALLEST_EXTENT, LARGEST_EXTENT);
    };
    if (!IsValidWidthM(viewWidthM))
        fix(viewWidthM);
    if (!IsValidHeightM(viewHeightM))
        fix(viewHeightM);
    // The digits make a printf format.
    valueDigits = std::clamp(valueDigits, 0, 10);
    CutFace(annotationFontDesc.face);
    CutFace(plotFontDesc.face);
}

// ---------------------------------------------------------------- life cycle

void CMapWnd::MakeRing(CDevice* device)
{
    if (m_ring || !device)
        return;
    auto* ring = new CSampleRing;
    const int capacity = std::max(1, device->GetMaxSamples()) * 2;
    if (ring->Allocate(capacity, device->GetChannelCount() + extraValueCount) <= 0) {
        delete ring;
        return;
    }
    CMutexLock lock(GetDisplayMutex());
    m_ring = ring;
}

void CMapWnd::ResetSpeed()
{
    smoothedSpeed = 0.0;
    prevFixLon = MISSING_VALUE;
    prevFixLat = MISSING_VALUE;
    prevFixTime = 0.0;
}

int CMapWnd::Attach(CDevice* device)
{
    const int result = CDisplay::Attach(device);
    MakeRing(device);
    ResetSpeed();
    annotationFontDesc.colour = 0;
    plotFontDesc.colour = 0;
    RecreateGdiObjects();
    return result;
}

int CMapWnd::AttachAndOpen(CDevice* device)
{
    CDisplay::AttachAndOpen(device);
    MakeRing(device);
    annotationFontDesc.colour = 0;
    plotFontDesc.colour = 0;
    RecreateGdiObjects();
    return OpenView();
}

int CMapWnd::OpenView()
{
    if (m_device)
        CDisplay::OpenView();
    if (view && view->IsWindowAlive()) {
        UpdateCaption();
        return 1;
    }
    if (!GetMapContext().OpenMapDocument(this) || !view)
        return 0;
    if (m_windowRect.right > m_windowRect.left)
        view->SetWindowRect(m_windowRect);
    UpdateCaption();
    WindowPlacementRecord current;
    if (!view->GetFramePlacement(current))
        return 0;
    view->ApplyFramePlacement(placement);
    CreatePluginWindows(view->GetPluginParent());
    // The reload drops the old plan layers: a view opened again draws the plan once.
    if (userMapEnabled && !userMapFile.empty() && ReloadPlanFile(*this, std::string(userMapFile)))
        RebuildRouteLayer(0);
    return 1;
}

void CMapWnd::SetView(CMapViewLink* v)
{
    std::lock_guard guard(mapLock);
    view = v;
}

bool CMapWnd::HasFrameWindow() { return view && view->IsWindowAlive(); }

int CMapWnd::Close()
{
    if (CMapViewLink* v = view) {
        SetView(nullptr);
        v->CloseFrame();
    }
    CSampleRing* ring = nullptr;
    {
        CMutexLock lock(GetDisplayMutex());
        ring = m_ring;
        m_ring = nullptr;
    }
    {
        std::lock_guard guard(mapLock);
        newestRecord = cursorRecord = nullptr;
        newestIndex = forwardCursor = backwardCursor = -1;
    }
    delete ring;
    return 1;
}

int CMapWnd::Configure()
{
    // The settings dialog belongs to the map view; without it nothing is confirmed.
    return 0;
}

int CMapWnd::StoreWindowPos()
{
    if (!view)
        return 0;
    view->GetScreenRect(m_windowRect);
    if (view->HasDocument())
        view->GetFramePlacement(placement);
    return 1;
}

int CMapWnd::UpdateCaption()
{
    if (!view || !view->HasDocument() || !m_device)
        return 0;
    std::string title;
    m_device->GetShortDescription(title);
    if (autoScroll)
        title += " [GPS IN VIEW] ";
    view->SetDocumentTitle(title);
    return 1;
}

void CMapWnd::RedrawView()
{
    if (view)
        view->RedrawView();
    SetDrawEvents();
}

void CMapWnd::SetAutoScroll(int on)
{
    std::lock_guard guard(mapLock);
    autoScroll = on;
}

int CMapWnd::LoadLayoutTemplate(const std::string& name)
{
    const std::string path = GetProgramFolder() + "/wizard/" + name;
    CFile file;
    if (!file.Open(path, CFile::modeRead))
        return 0;
    try {
        CArchive ar(&file, CArchive::load, 4096);
        Serialize(ar);
    } catch (const CArchiveException&) {
        // A damaged template leaves the map as it was.
        return 0;
    }
    return 1;
}

int CMapWnd::FillPrintSlots(PrintSlotDesc** records)
{
    if (!records || !records[0])
        return 0;
    PrintSlotDesc& slot = *records[0];
    CopyText(slot.name, sizeof slot.name, "GPS");
    slot.width = 0;
    slot.type = 1;
    slot.duration = 0;
    slot.dataScale = 1;
    slot.fixedScale = 0;
    slot.penWidth = 0;
    slot.scaleType = 0;
    slot.digits = 6;
    slot.format = GetMapContext().GetCoordinateFormat();
    slot.timeGridOn = slot.dataGridOn = 0;
    slot.gridRed = GetRValue(positionColour);
    slot.gridGreen = GetGValue(positionColour);
    slot.gridBlue = GetBValue(positionColour);
    slot.timeInterval = slot.dataInterval = 10;
    slot.markerKind = 2;
    slot.traceCount = 2;
    for (int i = 0; i < 2; ++i) {
        delete slot.traces[i];
        auto* t = new PrintTraceDesc;
        t->Init();
        std::string channel;
        if (m_device) {
            m_device->GetChannelName(i, channel);
            CopyText(t->device, sizeof t->device, m_device->GetAlias());
        }
        CopyText(t->name, sizeof t->name, channel);
        CopyText(t->channel, sizeof t->channel, channel);
        t->red = GetRValue(positionColour);
        t->green = GetGValue(positionColour);
        t->blue = GetBValue(positionColour);
        t->reserved = 0.2;
        slot.traces[i] = t;
    }
    return 1;
}
