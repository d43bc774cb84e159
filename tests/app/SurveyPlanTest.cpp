// "C&reate survey plan...": a device-less map in its own window, and closing
// it gives its look back to the next plan and drops the plan's survey.
#include "AppTestSupport.h"
#include "app/ChildFrame.h"
#include "app/DocTemplate.h"
#include "app/CommandIds.h"
#include "app/MainFrame.h"
#include "devices/SurveyContext.h"
#include "map/MapView.h"
#include "map/MapWnd.h"
#include "map/dialogs/MapImportDlg.h"

#include <QApplication>
#include <QMdiArea>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <fstream>

TEST(SurveyPlan, ClosingThePlanViewDropsItsSurveyAndKeepsItsLook)
{
    TestApp app;
    CMainFrame frame;
    ASSERT_TRUE(frame.LoadFrame());
    app.m_pMainWnd = &frame;
    app.m_pMapTemplate =
        std::make_unique<CMultiDocTemplate>(130, [](CVarnokDoc*) -> QWidget* { return new CMapView; });
    app.m_crGpsBackground = 0x123456;
    app.OnCreateSurveyPlan();
    ASSERT_NE(GetOpenSurvey(), nullptr);
    const auto views = AllMapViews();
    ASSERT_EQ(views.size(), 1u);
    CMapWnd* map = views[0]->GetMap();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetDevice(), nullptr);
    EXPECT_EQ(map->backgroundColour, 0x123456u);
    EXPECT_EQ(views[0]->parentWidget()->windowTitle(), "Survey plan");

    // A second plan is not offered while this one is open.
    app.OnCreateSurveyPlan();
    EXPECT_EQ(AllMapViews().size(), 1u);

    {
        // As the map's settings dialog changes it: the drawing thread reads it.
        std::lock_guard draw(views[0]->GetDrawLock());
        std::lock_guard guard(map->mapLock);
        map->backgroundColour = 0x654321;
    }
    QMdiSubWindow* child = frame.MdiArea()->subWindowList().at(0);
    child->close();
    EXPECT_TRUE(QTest::qWaitFor(
        [] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return AllMapViews().empty();
        },
        10000));
    EXPECT_TRUE(AllMapViews().empty());
    EXPECT_EQ(GetOpenSurvey(), nullptr);
    EXPECT_EQ(app.m_crGpsBackground, 0x654321);
    app.m_pMainWnd = nullptr;
}

// "Add plan elements...." from the File menu while another window is active
// (the chart, in a survey): the plan the dialog writes is shown on the open
// map, as it is when the map runs the command; a dialog closed without a
// plan leaves the map as it was.
TEST(SurveyPlan, APlanMadeFromTheFileMenuIsShownOnTheOpenMap)
{
    struct PlanApp : TestApp
    {
        std::string plan;
        int create = 1;
        int RunPlanImportDialog(CmapImport& dlg) override
        {
            dlg.mapFilePath = plan;
            if (create) {
                std::ofstream(plan, std::ios::binary) << "10 20 A\r\n11 21\r\n";
                dlg.mapFileCreated = 1;
            }
            return IDCANCEL;
        }
    } app;
    QTemporaryDir dir;
    app.plan = dir.filePath("plan.map").toStdString();
    CMainFrame frame;
    ASSERT_TRUE(frame.LoadFrame());
    app.m_pMainWnd = &frame;
    app.m_pMapTemplate =
        std::make_unique<CMultiDocTemplate>(130, [](CVarnokDoc*) -> QWidget* { return new CMapView; });
    app.OnCreateSurveyPlan();
    const auto views = AllMapViews();
    ASSERT_EQ(views.size(), 1u);
    CMapWnd* map = views[0]->GetMap();
    ASSERT_NE(map, nullptr);
    QMdiSubWindow* other = frame.MdiArea()->addSubWindow(new QWidget);
    other->show();
    frame.MdiArea()->setActiveSubWindow(other);
    ASSERT_EQ(frame.MdiArea()->activeSubWindow(), other);
    const auto planLayers = [&] {
        std::lock_guard guard(map->mapLock);
        size_t n = 0;
        for (const auto& layer : map->polygonLayers)
            n += layer->kind == CPolygone::KIND_PLAN ? 1 : 0;
        return n;
    };

    MessageRecorder boxes;
    app.create = 0;
    frame.CommandAction(ID_ADD_PLAN_ELEMENTS)->trigger();
    EXPECT_EQ(planLayers(), 0u);
    EXPECT_TRUE(boxes.boxes.empty()); // the named plan that was not written is not looked for

    app.create = 1;
    frame.CommandAction(ID_ADD_PLAN_ELEMENTS)->trigger();
    ASSERT_EQ(planLayers(), 1u);
    {
        std::lock_guard guard(map->mapLock);
        EXPECT_EQ(map->polygonLayers.back()->points.at(0)->label, "A");
    }
    EXPECT_EQ(map->userMapFile, app.plan);
    EXPECT_EQ(map->userMapEnabled, 1);
    views[0]->parentWidget()->close();
    EXPECT_TRUE(QTest::qWaitFor(
        [] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return AllMapViews().empty();
        },
        10000));
    app.m_pMainWnd = nullptr;
}
