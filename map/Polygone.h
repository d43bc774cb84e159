#pragma once
// A polygon layer of the map: a plan (user map) layer, a survey route or the
// active route's run-in line, as projected polylines with their pens.
#include "platform/WinTypes.h"

#include <memory>
#include <string>
#include <vector>

struct CGpsPoint
{
    double latitude = 0.0;
    double longitude = 0.0;
    std::string label;        // drawn at the point; empty for none
    COLORREF penColour = 0;   // of the segment ending here and of the label
    int penWidth = 0;
    int hasPen = 0;           // 0: the map's default pen
    int penStyle = 0;         // 0 solid, 2 dotted
};

class CPolygone
{
public:
    enum { KIND_PLAN = 0, KIND_ROUTE = 1, KIND_ACTIVE_RUN_IN = 2 };

    explicit CPolygone(int k = KIND_PLAN) : kind(k) {}
    CGpsPoint& Add(double lon, double lat)
    {
        points.push_back(std::make_unique<CGpsPoint>());
        points.back()->longitude = lon;
        points.back()->latitude = lat;
        return *points.back();
    }

    int kind = KIND_PLAN;
    std::vector<std::unique_ptr<CGpsPoint>> points;
};
