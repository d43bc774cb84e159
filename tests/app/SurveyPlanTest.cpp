// "C&reate survey plan...": a device-less map in its own window, and closing
// it gives its look back to the next plan and drops the plan's survey.
#include "AppTestSupport.h"
#include "app/ChildFrame.h"
#include "app/DocTemplate.h"
#include "app/MainFrame.h"
#include "devices/SurveyContext.h"
#include "map/MapView.h"

#include <QApplication>
#include <QMdiArea>
#include <QTest>
#include <gtest/gtest.h>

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
    for (int i = 0; i < 200 && !AllMapViews().empty(); ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(5);
    }
    EXPECT_TRUE(AllMapViews().empty());
    EXPECT_EQ(GetOpenSurvey(), nullptr);
    EXPECT_EQ(app.m_crGpsBackground, 0x654321);
    app.m_pMainWnd = nullptr;
}
