#include "AppMapContext.h"

#include "app/VarnokApp.h"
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
    return ::GetManOverBoardPosition(&lon, &lat, nullptr) == 1 ? 1 : 0;
}

int CAppMapContext::GetUserFlags(std::vector<MapFlag>& flags, MapFlagStyle& style) const
{
    const CUserFlags& list = ::GetUserFlags();
    const std::vector<UserFlag> copy = list.Snapshot();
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
    if (const CVarnokApp* app = GetVarnokApp()) {
        style.markColour = static_cast<COLORREF>(app->m_crUserFlagColor);
        style.showNames = app->m_bPlotFlagId;
    }
    return 1;
}

void CAppMapContext::GetBitmapSize(int& autoSize, int& width, int& height) const
{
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
