// The map's files the operator saves (routes, element tables, plan files and
// view layouts) replace an earlier file only when whole.
#include "FileTestSupport.h"
#include "RouteTestSupport.h"

#include "map/MapContext.h"
#include "map/MapView.h"
#include "map/MapWnd.h"
#include "map/dialogs/MapImportDlg.h"
#include "map/dialogs/SurveyLinesDlg.h"
#include "map/plan/PlanElements.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// Hands the view a map of its own.
struct PlanContext : CMapContext
{
    // Owned here until TakePendingPlanMap hands it over; from then on the taker has it, and
    // ClosePlanMap is where it gets deleted.
    CMapWnd* pending = new CMapWnd;
    PlanContext() { SetMapContext(this); }
    // If the map was taken, pending is null and the delete does nothing; a map nobody asked for is
    // freed here.
    ~PlanContext() override
    {
        delete pending;
        SetMapContext(nullptr);
    }
    // The exchange leaves null behind, so a second call returns null instead of the same map, and
    // no map ends up with two owners.
    CMapWnd* TakePendingPlanMap() override { return std::exchange(pending, nullptr); }
    void ClosePlanMap(CMapWnd* map) override { delete map; }
};

} // namespace

TEST(KeptFiles, MapFilesKeepTheEarlierFile)
{
    // Declared before the view so that it is destroyed after it: the context stays registered, and
    // can still take the map back, while the view is torn down.
    PlanContext context;
    CMapView view;
    view.OnInitialUpdate();
    ASSERT_NE(view.GetMap(), nullptr);

    CSurveyLinesDlg lines;
    routetest::AddAt(lines.routes, "A", 0, 0, 1000, 0);
    lines.show();

    CmapImport import;
    import.SetElements({FormatMarkElement(20, 10, 50, "m")});
    import.show();

    PlanCreateOptions plan;
    plan.clip = PlanClip{0, 0, 30, 20};
    // Both map file rows share this one plan object, so path and append are set on every call;
    // otherwise an append of 1 would carry over into a later plain write.
    const auto writePlan = [&](const std::string& path, int append) {
        plan.path = path;
        plan.append = append;
        return CreatePlanFile({FormatMarkElement(20, 10, 50, "m")}, {}, {}, plan);
    };
    // The callbacks capture the locals above by reference, so they are only valid while this test
    // body runs.
    ExpectEarlierFilesStay({
        {"survey lines",
         [&](const std::string& path) {
             // Answers the file choice with the path under test. It refers to this call's path, so
             // it is set again before every save.
             lines.chooseSaveFile = [&](const std::string&, const std::string&) { return path; };
             return lines.OnSaveRoutes() ? 1 : 0;
         },
         "Cannot write route file {path}. Please check the disk", "Cannot output open route file"},
        {"element table",
         [&](const std::string& path) {
             import.chooseSaveFile = [&](const std::string&, bool) { return path; };
             import.SaveElementTable();
             // SaveElementTable's outcome is not looked at here: the row returns -1 whether or not
             // the table was written.
             return -1;
         },
         "Can not open output file. Please check file name and permissions.",
         "Can not open output file. Please check file name and permissions."},
        {"map file", [&](const std::string& path) { return writePlan(path, 0); }, "Can not open output file",
         "Can not open output file"},
        {"map file appended to", [&](const std::string& path) { return writePlan(path, 1); },
         "Can not open output file", "Can not open output file"},
        {"GPS view layout", [&](const std::string& path) { return view.SaveLayoutTo(path); }, "", ""},
    });
}
