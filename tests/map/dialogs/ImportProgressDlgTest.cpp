// Long imports run on a worker behind a progress window: the UI thread keeps
// serving events, and Cancel leaves the plan file and the map as they were.
#include "map/MapContext.h"
#include "map/MapTestSupport.h"
#include "map/MapWnd.h"
#include "map/dialogs/ImportProgressDlg.h"
#include "map/gis/GisLibrary.h"
#include "map/plan/PlanElements.h"
#include "map/plan/PlanFile.h"
#include "platform/ui/UiSeams.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

struct WindowContext : CMapContext
{
    int RunImportWork(const std::string& title, const std::function<int(CImportProgress&)>& work) override
    {
        return RunImportProgressWindow(nullptr, title, work);
    }
};

std::string Slurp(const std::string& path)
{
    std::stringstream s;
    s << std::ifstream(path, std::ios::binary).rdbuf();
    return s.str();
}

// Zone 32 metres: the conversion asks its UTM question, which holds the worker.
const char* kGrid = R"json({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[563967.423,5538000.5],[564967.426,5538100.25]]}}
]})json";

class ImportProgress : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(InitGdal("/opt/varnok/gdal18.dll"), 0); }
    static void TearDownTestSuite() { ShutdownGdal(); }

    WindowContext context;
    QTemporaryDir dir;
    QTimer ticker;
    std::atomic<int> ticks{0};
    std::atomic<int> cancelClicked{0};
    std::mutex changeLock;
    std::condition_variable changed;

    // The UI thread says a watched value changed.
    void Changed()
    {
        std::lock_guard lock(changeLock);
        changed.notify_all();
    }
    // The worker, which has no event loop, waits for a change the UI thread makes.
    template <class Pred>
    bool WaitUntil(Pred done)
    {
        std::unique_lock lock(changeLock);
        return changed.wait_for(lock, std::chrono::seconds(30), done);
    }

    void SetUp() override
    {
        SetMapContext(&context);
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [this] {
            ++ticks;
            Changed();
        });
    }
    void TearDown() override
    {
        SetMessageBoxResponder(nullptr);
        SetMapContext(nullptr);
    }
    std::string Path(const std::string& name) { return dir.filePath(QString::fromStdString(name)).toStdString(); }
    std::string Write(const std::string& name, const std::string& text)
    {
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name);
    }
    // Clicks Cancel of the progress window once it shows.
    void CancelWhenShown()
    {
        QObject::connect(&ticker, &QTimer::timeout, [this] {
            auto* window = dynamic_cast<CImportProgressDlg*>(QApplication::activeModalWidget());
            if (window && window->isVisible() && !cancelClicked.load()) {
                QTest::mouseClick(window->m_cancel, Qt::LeftButton);
                cancelClicked = 1;
                Changed();
            }
        });
    }
    PlanCreateOptions Options(const std::string& path)
    {
        PlanCreateOptions o;
        o.path = path;
        o.clip = PlanClip{0, 0, 30, 60};
        return o;
    }
};

TEST_F(ImportProgress, TheUiThreadServesEventsWhileAConversionRuns)
{
    // The worker's question waits until the UI thread's timer has fired many times.
    int answeredAt = -1;
    SetMessageBoxResponder([&](const std::string&, UINT) {
        WaitUntil([&] { return ticks.load() >= 30; });
        answeredAt = ticks.load();
        return IDNO;
    });
    const std::string plan = Path("plan.map");
    ticker.start();
    EXPECT_EQ(CreatePlanFile({"OGR: " + Write("grid.geojson", kGrid)}, {}, {}, Options(plan)), 1);
    ticker.stop();
    EXPECT_GE(answeredAt, 30);
    EXPECT_NE(Slurp(plan).find("\r\n5538000.50 563967.42 \r\n5538100.25 564967.43\r\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(plan + ".part"));
}

TEST_F(ImportProgress, CancelLeavesThePlanFileAndTheMapAsTheyWere)
{
    maptest::OpenSurvey survey;
    survey.survey->m_interpolator.m_bGeographic = 1; // grid lines in a plan file are asked about
    CMapWnd map;
    const std::string plan = Write("plan.map", "45 10\r\n46 11\r\n");
    ASSERT_EQ(ReloadPlanFile(map, plan), 1);
    ASSERT_EQ(map.polygonLayers.size(), 1u);

    std::atomic<int> lockWasFree{0};
    SetMessageBoxResponder([&](const std::string&, UINT) {
        if (map.mapLock.try_lock()) {
            lockWasFree = 1;
            map.mapLock.unlock();
        }
        WaitUntil([&] { return cancelClicked.load() != 0; });
        return IDNO;
    });
    CancelWhenShown();
    ticker.start();

    // A new plan file over the old one, appended to it, and a reload: each cancelled.
    const std::string before = Slurp(plan);
    PlanCreateOptions options = Options(plan);
    EXPECT_EQ(CreatePlanFile({"OGR: " + Write("grid.geojson", kGrid)}, {}, {}, options), 0);
    EXPECT_EQ(cancelClicked.load(), 1);
    cancelClicked = 0;
    options.append = 1;
    EXPECT_EQ(CreatePlanFile({"OGR: " + Write("grid.geojson", kGrid)}, {}, {}, options), 0);
    EXPECT_EQ(cancelClicked.load(), 1);
    EXPECT_EQ(Slurp(plan), before);
    EXPECT_FALSE(std::filesystem::exists(plan + ".part"));

    cancelClicked = 0;
    const std::string other = Write("other.map", "50 20\r\n5538000 500000\r\n51 21\r\n");
    EXPECT_EQ(ReloadPlanFile(map, other), 0);
    ticker.stop();
    EXPECT_EQ(cancelClicked.load(), 1);
    EXPECT_EQ(lockWasFree.load(), 1);
    ASSERT_EQ(map.polygonLayers.size(), 1u);
    ASSERT_EQ(map.polygonLayers[0]->points.size(), 2u);
    EXPECT_DOUBLE_EQ(map.polygonLayers[0]->points[0]->latitude, 45);
    EXPECT_EQ(map.userMapFile, plan);
}

} // namespace
