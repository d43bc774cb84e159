#pragma once
// What chart drawing reads of program-wide state: the survey's user flags,
// the playback speed and the screens. The application installs its context
// at start-up; tests install their own. Without one, no flags, no playback
// speed and the screens of the running GUI.
//
// Threads: read by the drawing threads; installed on the UI thread while no
// view draws.
#include "platform/WinTypes.h"

#include <QSize>
#include <string>
#include <vector>

struct ChartFlagMark
{
    std::string name;
    double timeMs = 0; // <= 0: the flag has no time
};

class CChartContext
{
public:
    virtual ~CChartContext() = default;
    virtual std::vector<ChartFlagMark> GetUserFlags() const { return {}; }
    virtual COLORREF GetUserFlagColor() const { return 0; }
    // -1 without a playback dialog.
    virtual double GetPlaybackSpeedFactor() const { return -1.0; }
    virtual int GetMonitorCount() const;
    virtual QSize GetVirtualScreenSize() const;
};

// nullptr restores the defaults. The context must outlive its installation.
void SetChartContext(CChartContext* context);
CChartContext& GetChartContext();
