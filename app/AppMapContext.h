#pragma once
// The application's side of the map engines: the coordinate format, vehicle
// outlines, user flags, the man-over-board position, the surface size and
// route label settings.
#include "map/MapContext.h"

class CAppMapContext : public CMapContext
{
public:
    int GetCoordinateFormat() const override;
    std::vector<double> GetVehicleOutline(int table) const override;
    int GetManOverBoardPosition(double& lon, double& lat) const override;
    int GetUserFlags(std::vector<MapFlag>& flags, MapFlagStyle& style) const override;
    void GetBitmapSize(int& autoSize, int& width, int& height) const override;
    MapAnnotationScaling GetAnnotationScaling() const override;
    CMapWnd* TakePendingPlanMap() override;
    void CloseMapFrame(void* view) override;
    bool GetMainWindowTitle(std::string& title) const override;
    void SetMainWindowTitle(const std::string& title) override;
    TooltipLook GetTooltipLook() const override;
    int RunAutoLoggingDialog(int& source, int& enabled, int& resetEngine) override;
    void SaveMapDefaults(const CMapWnd& map) override;
    void ClosePlanMap(CMapWnd* map) override;
    int IsCrossTrackEnabled() const override;
    int IsLayoutSavingAllowed() const override;
    int RunAppCommand(int id) override;
    int RunUtmForMapSheet(double& centralMeridian, int& ellipsoid, double& falseEasting, double& falseNorthing,
                          double& scale) override;
    int RunImportWork(const std::string& title, const std::function<int(CImportProgress&)>& work) override;
    int RunSurveyAreaDialog(std::vector<double>& points, std::vector<std::string>& names) override;
    std::string GetPlanFileName() const override;
    int OpenMapDocument(CMapWnd* map) override;
    void ShowStatusPosition(double lon, double lat, int valid) override;
    void EndManOverBoard(int stopLogging) override;

    // The survey-plan map while "C&reate survey plan..." opens its view.
    CMapWnd* m_pendingPlanMap = nullptr;
};

class CVarnokApp;
// The application's survey-plan map defaults into a new plan map.
void ApplyPlanMapDefaults(const CVarnokApp& app, CMapWnd& map);
