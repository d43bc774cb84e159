/*
 * Answers the map engines' questions from the application object and runs windows and dialogs for
 * them on top of the main window. The object is fetched anew on each use, and its absence gives a
 * neutral answer instead of an error. The logging and survey-area dialogs work on copies that
 * reach the caller on OK. Map windows open through OpenMapDocument, which treats the pending
 * survey-plan map differently from other maps. A plan map's look travels to the application's
 * fields in SaveMapDefaults and back in ApplyPlanMapDefaults.
 */
#include "AppMapContext.h"

#include "app/ChildFrame.h"
#include "app/DocTemplate.h"
#include "app/MainFrame.h"
#include "app/VarnokApp.h"
#include "app/dialogs/SurveyAreaDlg.h"
#include "app/survey/OpenSurvey.h"
#include "devices/SurveyContext.h"
#include "map/MapView.h"
#include "map/dialogs/ImportProgressDlg.h"
#include "map/dialogs/UtmForMapDlg.h"
#include "app/survey/SurveyAccessors.h"
#include "app/survey/UserFlags.h"

int CAppMapContext::GetCoordinateFormat() const
{
    // The survey's one format, as the status bar's position panes show it.
    const CVarnokApp* app = GetVarnokApp();
    return app ? app->m_nUserFlagFormat : 0;
}

std::vector<double> CAppMapContext::GetVehicleOutline(int table) const
{
    // Loaded once at start-up, before any map draws.
    const CVarnokApp* app = GetVarnokApp();
    if (!app)
        return {};
    // An unknown table number gives an empty outline, just as a missing application does, so a
    // caller cannot tell the two apart.
    switch (table) {
    case 1:
        return app->m_arBoat;
    case 2:
        return app->m_arPlane;
    case 3:
        return app->m_arTruck;
    case 4:
        return app->m_arNorthArrow;
    default:
        return {};
    }
}

int CAppMapContext::GetManOverBoardPosition(double& lon, double& lat) const
{
    // Exactly 1 counts as a position; other results become 0. The time is not wanted here, hence
    // the null.
    return ::GetManOverBoardPosition(&lon, &lat, nullptr) == 1 ? 1 : 0;
}

int CAppMapContext::GetUserFlags(std::vector<MapFlag>& flags, MapFlagStyle& style) const
{
    const CUserFlags& list = ::GetUserFlags();
    // The empty test, the reserve and the loop all use this one copy, so they agree on the flags
    // even if the list changes meanwhile.
    const std::vector<UserFlag> copy = list.Snapshot();
    // Without flags the caller's flags and style stay as they were passed in.
    if (copy.empty())
        return 0;
    flags.clear();
    flags.reserve(copy.size());
    for (const UserFlag& f : copy)
        flags.push_back({std::string(f.name), f.kind, f.longitude, f.latitude});
    const FlagLabelFont& font = list.LabelFont();
    style.face = font.strFace;
    style.pointSize = font.nPointSize;
    style.weight = font.nWeight;
    style.italic = font.bItalic;
    style.labelColour = static_cast<COLORREF>(font.crColor);
    // Without the application object markColour and showNames keep the values the caller's style
    // came with.
    if (const CVarnokApp* app = GetVarnokApp()) {
        style.markColour = static_cast<COLORREF>(app->m_crUserFlagColor);
        style.showNames = app->m_bPlotFlagId;
    }
    return 1;
}

void CAppMapContext::GetBitmapSize(int& autoSize, int& width, int& height) const
{
    // The base class answers first; its values stand when there is no application object to
    // replace them.
    CMapContext::GetBitmapSize(autoSize, width, height);
    if (const CVarnokApp* app = GetVarnokApp()) {
        autoSize = app->m_bGpsBitmapAutoSize;
        width = app->m_nGpsBitmapWidth;
        height = app->m_nGpsBitmapHeight;
    }
}

MapAnnotationScaling CAppMapContext::GetAnnotationScaling() const
{
    MapAnnotationScaling s;
    if (const CVarnokApp* app = GetVarnokApp()) {
        s.on = app->m_bScaleAnnotationFonts;
        s.sizeM = app->m_dAnnotationSizeMeters;
        s.minPixels = app->m_nAnnotationMinPixels;
        s.maxPixels = app->m_nAnnotationMaxPixels;
    }
    return s;
}

// Hands the plan map over once: the member is cleared, so a further call returns null until
// m_pendingPlanMap is set again.
CMapWnd* CAppMapContext::TakePendingPlanMap()
{
    CMapWnd* map = m_pendingPlanMap;
    m_pendingPlanMap = nullptr;
    return map;
}

int CAppMapContext::OpenMapDocument(CMapWnd* map)
{
    CVarnokApp* a = GetVarnokApp();
    if (!a || !a->m_pMapTemplate || !map)
        return 0;
    CChildFrame* child = a->m_pMapTemplate->OpenNewWindow(a->m_pMainWnd);
    auto* view = child ? dynamic_cast<CMapView*>(child->widget()) : nullptr;
    // Null covers both a window that did not open and one whose widget is not a map view.
    if (!view)
        return 0;
    // A closed map window is gone for good: its map opens a new one.
    child->setAttribute(Qt::WA_DeleteOnClose);
    // Bound now, not at the first show: the map reads its view at once.
    if (m_pendingPlanMap == map)
        view->OnInitialUpdate();
    else
        view->Bind(map);
    // The pending plan map was never passed to the view above, so this comparison tells whether
    // OnInitialUpdate picked it up by itself. 1 means the view shows this very map.
    return view->GetMap() == map ? 1 : 0;
}

void CAppMapContext::CloseMapFrame(void* view)
{
    // The pointer must have been made from a CMapView*, because a cast from void* checks nothing.
    // The loop climbs from the view through its parents to the first CChildFrame; a null view, or
    // one outside such a frame, ends it without effect.
    for (QWidget* w = static_cast<CMapView*>(view); w; w = w->parentWidget())
        if (auto* frame = qobject_cast<CChildFrame*>(w)) {
            // Already set when the queued close runs. If the frame is destroyed before that, Qt
            // drops the queued call along with it.
            frame->m_bClosingAllowed = 1;
            // Later: the view may still be on the caller's stack.
            QMetaObject::invokeMethod(frame, &QWidget::close, Qt::QueuedConnection);
            return;
        }
}

bool CAppMapContext::GetMainWindowTitle(std::string& title) const
{
    const CVarnokApp* a = GetVarnokApp();
    if (!a || !a->m_pMainWnd)
        return false;
    title = a->m_pMainWnd->windowTitle().toStdString();
    return true;
}

void CAppMapContext::SetMainWindowTitle(const std::string& title)
{
    if (CVarnokApp* a = GetVarnokApp(); a && a->m_pMainWnd)
        a->m_pMainWnd->setWindowTitle(QString::fromStdString(title));
}

CMapContext::TooltipLook CAppMapContext::GetTooltipLook() const
{
    // Without the application object the struct's own defaults go out.
    TooltipLook look;
    if (const CVarnokApp* a = GetVarnokApp()) {
        look.face = a->m_szTooltipFace;
        look.height = a->m_nTooltipHeight;
        look.weight = a->m_nTooltipWeight;
        look.italic = a->m_bTooltipItalic;
        look.text = static_cast<COLORREF>(a->m_crTooltipColor);
        look.background = static_cast<COLORREF>(a->m_crTooltipBackground);
    }
    return look;
}

int CAppMapContext::RunAutoLoggingDialog(int& source, int& enabled, int& resetEngine)
{
    const CVarnokApp* a = GetVarnokApp();
    CStartAutoLoggingDlg dlg(a ? a->m_pMainWnd : nullptr);
    dlg.m_interpolatorRunning = IsInterpolatorRunning();
    dlg.m_source = source;
    dlg.m_enabled = enabled;
    dlg.m_resetInterpolator = resetEngine;
    // Anything but OK returns before the values are written back, so the caller's three arguments
    // keep what they came in with.
    if (dlg.DoModal() != IDOK)
        return 0;
    source = dlg.m_source;
    enabled = dlg.m_enabled;
    resetEngine = dlg.m_resetInterpolator;
    return 1;
}

int CAppMapContext::RunUtmForMapSheet(double& centralMeridian, int& ellipsoid, double& falseEasting,
                                      double& falseNorthing, double& scale)
{
    const CVarnokApp* a = GetVarnokApp();
    // The :: is needed because this member hides the free function of the same name, which takes
    // the parent window as well.
    return ::RunUtmForMapSheet(centralMeridian, ellipsoid, falseEasting, falseNorthing, scale,
                               a ? a->m_pMainWnd : nullptr);
}

int CAppMapContext::RunImportWork(const std::string& title, const std::function<int(CImportProgress&)>& work)
{
    const CVarnokApp* a = GetVarnokApp();
    return RunImportProgressWindow(a ? a->m_pMainWnd : nullptr, title, work);
}

int CAppMapContext::RunSurveyAreaDialog(std::vector<double>& points, std::vector<std::string>& names)
{
    const CVarnokApp* a = GetVarnokApp();
    CSurveyAreaDlg dlg(a ? a->m_pMainWnd : nullptr);
    dlg.m_format = GetCoordinateFormat();
    dlg.m_points = points;
    dlg.m_names = names;
    // Points and names come back together on OK or not at all, so the two lists cannot get out of
    // step through a cancelled edit.
    if (dlg.DoModal() != IDOK)
        return 0;
    points = dlg.m_points;
    names = dlg.m_names;
    return 1;
}

std::string CAppMapContext::GetPlanFileName() const
{
    const CVarnokApp* a = GetVarnokApp();
    return a ? a->m_strUserMapFile : std::string();
}

// Changes the application's fields and does not save the settings itself. A field added here needs
// its counterpart in ApplyPlanMapDefaults, or new plan maps will not get the value back.
void CAppMapContext::SaveMapDefaults(const CMapWnd& map)
{
    CVarnokApp* a = GetVarnokApp();
    if (!a)
        return;
    a->m_strUserMapFile = map.userMapFile;
    a->m_gpsFont.nPointSize = map.annotationFontDesc.size;
    a->m_gpsFont.nHeight = map.annotationFontDesc.height;
    a->m_gpsFont.nWeight = map.annotationFontDesc.weight;
    a->m_gpsFont.bItalic = map.annotationFontDesc.italic;
    // Colours are kept as int on the application's side and cast back to COLORREF when they are
    // applied to a map.
    a->m_gpsFont.crColor = static_cast<int>(map.annotationFontDesc.colour);
    a->m_szGpsFontName = map.annotationFontDesc.face;
    a->m_crGpsBackground = static_cast<int>(map.backgroundColour);
    a->m_crGpsBorder = static_cast<int>(map.borderColour);
    a->m_crGpsPosition = static_cast<int>(map.positionColour);
    a->m_crGpsLoggedPosition = static_cast<int>(map.loggedPositionColour);
    a->m_crUserMap = static_cast<int>(map.userMapColour);
    a->m_crSurveyArea = static_cast<int>(map.surveyAreaColour);
    a->m_bUserMap = map.userMapEnabled;
    a->m_nGpsMarkType = map.gpsMarkSymbol;
    a->m_crGpsMark = static_cast<int>(map.gpsMarkColour);
    a->m_nGpsMarkLineWidth = map.gpsMarkWidth;
}

void ApplyPlanMapDefaults(const CVarnokApp& a, CMapWnd& map)
{
    map.userMapFile = a.m_strUserMapFile;
    map.annotationFontDesc.size = a.m_gpsFont.nPointSize;
    map.annotationFontDesc.height = a.m_gpsFont.nHeight;
    map.annotationFontDesc.weight = a.m_gpsFont.nWeight;
    map.annotationFontDesc.italic = a.m_gpsFont.bItalic;
    map.annotationFontDesc.colour = static_cast<COLORREF>(a.m_gpsFont.crColor);
    // A face name longer than FACE_MAX is cut to that length; a shorter one is copied whole.
    map.annotationFontDesc.face = a.m_szGpsFontName.substr(0, CMapWnd::FACE_MAX);
    map.backgroundColour = static_cast<COLORREF>(a.m_crGpsBackground);
    map.borderColour = static_cast<COLORREF>(a.m_crGpsBorder);
    map.positionColour = static_cast<COLORREF>(a.m_crGpsPosition);
    map.loggedPositionColour = static_cast<COLORREF>(a.m_crGpsLoggedPosition);
    map.userMapColour = static_cast<COLORREF>(a.m_crUserMap);
    map.surveyAreaColour = static_cast<COLORREF>(a.m_crSurveyArea);
    map.userMapEnabled = a.m_bUserMap;
    map.gpsMarkSymbol = a.m_nGpsMarkType;
    map.gpsMarkColour = static_cast<COLORREF>(a.m_crGpsMark);
    map.gpsMarkWidth = a.m_nGpsMarkLineWidth;
}

void CAppMapContext::ClosePlanMap(CMapWnd* map)
{
    // The plan's survey was made by the plan command, which runs only
    // without an open survey; the map belongs to no device.
    DeleteOpenSurvey();
    // Takes ownership: the caller's pointer is dead after this. A null map is fine for delete.
    delete map;
}

int CAppMapContext::IsCrossTrackEnabled() const
{
    const CVarnokApp* a = GetVarnokApp();
    // The fallback offers the indicator, in line with the settings table, which forces this flag
    // to 1 after reading it.
    return a ? a->m_bUseCrossTrackIndicator : 1;
}

int CAppMapContext::IsLayoutSavingAllowed() const
{
    const CVarnokApp* a = GetVarnokApp();
    // The fallback 0 equals the settings table's default for this key.
    return a ? a->m_bAllowSavingSlotLayout : 0;
}

// ADD_PLAN_ELEMENTS is the one command with a result to pass on. The others return 0 after
// running, as do an unknown id and a missing application, so 0 does not tell a caller that a
// command failed.
int CAppMapContext::RunAppCommand(int id)
{
    CVarnokApp* a = GetVarnokApp();
    if (!a)
        return 0;
    switch (id) {
    case mapcmd::USER_FLAGS: a->OnUserFlags(); break;
    case mapcmd::SURVEY_ROUTES: a->OnSurveyRoutes(); break;
    case mapcmd::ADD_PLAN_ELEMENTS: return a->OnAddPlanElements();
    // OnUnits takes the unit code of the settings, 1 for feet and 0 for meters.
    case mapcmd::UNITS_FEET: a->OnUnits(1); break;
    case mapcmd::UNITS_METERS: a->OnUnits(0); break;
    default: break;
    }
    return 0;
}

void CAppMapContext::ShowStatusPosition(double lon, double lat, int valid)
{
    CVarnokApp* app = GetVarnokApp();
    if (app && app->m_pMainWnd)
        app->m_pMainWnd->ShowStatusPosition(lon, lat, valid ? TRUE : FALSE);
}

void CAppMapContext::EndManOverBoard(int stopLogging)
{
    // The alarm's position goes with its window; the maps then lose the MOB line.
    double lon = 0, lat = 0, time = 0;
    ::GetManOverBoardPosition(&lon, &lat, &time);
    // The position read above goes back in unchanged next to a null first argument, and this
    // happens before the state is set to 0 below.
    SetManOverBoardPosition(nullptr, lon, lat, time);
    SetManOverBoardState(0, stopLogging);
}
