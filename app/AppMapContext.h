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
};
