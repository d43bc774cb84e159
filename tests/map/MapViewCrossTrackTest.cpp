// The map view's cross-track indicator: the context-menu toggle, the active
// route handed to it, "Stop Route" and the survey's unit and option calls.
#include "MapTestSupport.h"
#include "RouteTestSupport.h"

#include "display/dialogs/NavDialogBar.h"
#include "display/PluginCrossTrackWindow.h"
#include "display/PluginWnd.h"
#include "instruments/gps/Gps.h"
#include "map/MapView.h"
#include "platform/ui/UiSeams.h"

#include <QMenu>
#include <QPushButton>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace maptest;
using namespace routetest;

namespace {

QAction* FindAction(QMenu& menu, const QString& text)
{
    for (QAction* a : menu.actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

// The indicator's library from the build, wherever this program was started
// or copied to; a message the view shows is recorded and answered with Cancel,
// so a library that is not there fails the case instead of waiting for a click.
struct BuiltLibrary
{
    std::string before = CPluginCrossTrack::DefaultLibraryFile();
    std::vector<std::string> told;
    BuiltLibrary()
    {
        CPluginCrossTrack::DefaultLibraryFile() = std::string(VARNOK_BIN_DIR) + "/Skelder.dll";
        SetMessageBoxResponder([this](const std::string& text, UINT) {
            told.push_back(text);
            return IDCANCEL;
        });
    }
    ~BuiltLibrary()
    {
        SetMessageBoxResponder(nullptr);
        CPluginCrossTrack::DefaultLibraryFile() = before;
    }
};

} // namespace

TEST(MapViewCrossTrack, ContextMenuTogglesTheIndicatorWhichFollowsTheActiveRoute)
{
    BuiltLibrary library;
    {
        CPluginCrossTrack probe;
        ASSERT_EQ(probe.IsLoaded(), 1) << probe.GetErrorText();
    }
    OpenSurvey open;
    auto* gps = new CGps;
    open.survey->AddDevice(gps);
    auto* map = new CMapWnd;
    gps->GetDisplays().Add(map);
    map->Attach(gps);
    map->viewWidthM = map->viewHeightM = 2000.0;
    map->keepAspect = 0;
    auto view = std::make_unique<CMapView>();
    view->resize(400, 300);
    view->Bind(map);

    CSurveyLines lines;
    AddAt(lines, "L1", -300, 0, 300, 0);
    lines.ActivateRoute("L1", 0, 100.0);
    open.survey->LockedCopyLines(lines);

    std::unique_ptr<QMenu> menu(view->BuildContextMenu(QPoint(200, 150)));
    ASSERT_TRUE(menu);
    QAction* open1 = FindAction(*menu, "Cross track indicator");
    ASSERT_NE(open1, nullptr);
    EXPECT_TRUE(open1->isEnabled());
    open1->trigger();
    EXPECT_EQ(library.told, std::vector<std::string>{});

    const auto windows = CrossTrackWindows(map->GetPluginList());
    ASSERT_EQ(windows.size(), 1u);
    CPluginCrossTrack* w = windows[0];
    ASSERT_TRUE(w->HasWindow());
    EXPECT_EQ(w->GetWnd()->parentWidget(), view.get()); // docked in the map
    EXPECT_EQ(w->IsTracking(), 1);                       // handed the active route
    EXPECT_TRUE(w->GetNavBar()->m_stopRoute->isEnabled());
    EXPECT_EQ(open.survey->HasCrossTrackPlugin(), 1);

    open.survey->SetCrossTrackMode(1);
    const Geo on = At(0, 0);
    const double fix[2] = {on.lon, on.lat};
    w->OnPosition(fix, 0.0, 2);
    EXPECT_EQ(w->GetRecord().units, 1);
    EXPECT_STREQ(w->GetRecord().routeName, "L1");

    EXPECT_TRUE(view->RunCommand(mapcmd::STOP_ROUTE));
    EXPECT_EQ(w->IsLineEndRequested(), 1);

    menu.reset(view->BuildContextMenu(QPoint(200, 150)));
    QAction* remove = FindAction(*menu, "Remove cross track indicator");
    ASSERT_NE(remove, nullptr);
    remove->trigger();
    EXPECT_EQ(map->GetPluginList().GetCount(), 0);
    EXPECT_EQ(open.survey->HasCrossTrackPlugin(), 0);
    menu.reset(); // a child of the view
    view.reset();
}
