// The cross-track window over the stand-in library: binding, the position feed
// (logging on line entry, finishing a line, end-line requests), the survey
// record with and without the library, the navigation bar, the menu and the
// layout dialogs.
#include "ChartTestSupport.h"

#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "interpolator/geodesy/Geodesy.h"
#include "display/dialogs/NavDialogBar.h"
#include "display/PluginCrossTrackWindow.h"
#include "display/PluginWnd.h"
#include "display/dialogs/CrossTrackLayoutDlgs.h"
#include "map/MapContext.h"
#include "map/SurveyLines.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Records the automatic starts and stops of logging instead of running them.
struct LoggingMapContext : CMapContext
{
    std::vector<int> calls;
    LoggingMapContext() { SetMapContext(this); }
    ~LoggingMapContext() override { SetMapContext(nullptr); }
    void RunAutoLogging(int start, int) override { calls.push_back(start); }
};

// Records message boxes; answers OK.
struct Messages
{
    std::vector<std::string> texts;
    Messages()
    {
        SetMessageBoxResponder([this](const std::string& text, UINT) {
            texts.push_back(text);
            return IDOK;
        });
    }
    ~Messages() { SetMessageBoxResponder(nullptr); }
};

// An open survey with one route "L1" running north from (10 E, 54 N), about 1.1 km.
struct RouteSurvey
{
    CDeviceArray survey;
    RouteSurvey()
    {
        CSurveyLines lines;
        lines.AddRoute("L1", 10.0, 54.0, 10.0, 54.01);
        lines.startLoggingOnActivation = 1;
        survey.LockedCopyLines(lines);
        SetOpenSurvey(&survey);
    }
    ~RouteSurvey() { SetOpenSurvey(nullptr); }
    CSurveyLine Route(const std::string& wanted)
    {
        CSurveyLines lines;
        survey.LockedGetLines(lines);
        lines.Rewind();
        CSurveyLine line;
        std::string name;
        while (lines.GetNext(line, name) >= 0)
            if (name == wanted)
                return line;
        return {};
    }
};

void Feed(CPluginCrossTrack& w, double lon, double lat)
{
    const double v[2] = {lon, lat};
    w.OnPosition(v, 0.0, 2);
    QCoreApplication::processEvents();
}

// Makes GetArchiveVersion() report `version`, as after reading such a survey file.
void PretendSurveyVersion(int version)
{
    CDeviceArray survey;
    const Bytes header = StoreBytes([&](CArchive& ar) { ar << CDeviceArray::FILE_MAGIC << 1 << 0 << version; });
    try {
        LoadBytes(header, [&](CArchive& ar) { survey.Serialize(ar); });
    } catch (...) {
    }
}

struct LibraryFile
{
    std::string before = CPluginCrossTrack::DefaultLibraryFile();
    explicit LibraryFile(const std::string& file) { CPluginCrossTrack::DefaultLibraryFile() = file; }
    ~LibraryFile() { CPluginCrossTrack::DefaultLibraryFile() = before; }
};

} // namespace

TEST(CrossTrack, BindsAllFifteenExportsAndGivesTheSegmentAzimuth)
{
    CPluginCrossTrack w;
    ASSERT_EQ(w.IsLoaded(), 1) << w.GetErrorText();
    EXPECT_NE(w.GetIndicator(), 0);

    // A library lacking only the export the program never calls is refused all the same.
    CPluginCrossTrack partial;
    EXPECT_EQ(partial.LoadLibrary(std::string(VARNOK_BIN_DIR) + "/skelder_partial.dll"), -1);
    EXPECT_EQ(partial.IsLoaded(), 0);
    EXPECT_EQ(partial.GetErrorText(), "Can not start Cross Track indicator");

    CPluginCrossTrack missing;
    EXPECT_EQ(missing.LoadLibrary("/nowhere/Skelder.dll"), -1);
    EXPECT_EQ(missing.GetErrorText(), "Can not load library /nowhere/Skelder.dll");

    EXPECT_NEAR(w.SetRouteSegment(10, 54, 10, 55, "N"), 0.0, 1e-9);
    EXPECT_NEAR(w.SetRouteSegment(10, 55, 10, 54, "S"), 180.0, 1e-9);
    const double west = CrossTrackAzimuth(10, 54, 9, 54);
    EXPECT_GT(west, 180.0);
    EXPECT_LT(west, 360.0);
    // Without the library the azimuth is still given, and nothing tracks.
    EXPECT_NEAR(missing.SetRouteSegment(10, 54, 10, 55, "N"), 0.0, 1e-9);
    EXPECT_EQ(missing.IsTracking(), 0);
}

// Nearly antipodal ends, where Vincenty's iteration runs out: the window's azimuth
// and the library's on-line test follow the true geodesic (GeodSolve: 15.5569
// degrees from 0 N 0 E to 0.5 N 179.7 E).
TEST(CrossTrack, NearlyAntipodalSegmentsFollowTheirGeodesic)
{
    LoggingMapContext maps;
    CPluginCrossTrack w;
    ASSERT_EQ(w.IsLoaded(), 1);
    EXPECT_NEAR(w.SetRouteSegment(0.0, 0.0, 179.7, 0.5, "Far"), 15.55688279349, 1e-6);
    EXPECT_NEAR(CrossTrackAzimuth(179.7, 0.5, 0.0, 0.0), 360.0 - 15.55748610915, 1e-6);
    double lon = 0, lat = 0;
    Wgs84Direct(0.0, 0.0, 15.55688279349, 2000.0, lon, lat); // 2 km along the line
    Feed(w, lon, lat);
    EXPECT_GT(w.GetRecord().onLine, 0.0);
    EXPECT_STREQ(w.GetRecord().routeName, "Far");
}

TEST(CrossTrack, LineEntryStartsLoggingOnceAndTheEndFinishesTheRoute)
{
    LoggingMapContext maps;
    RouteSurvey s;
    CPluginCrossTrack w;
    ASSERT_EQ(w.IsLoaded(), 1);
    w.SetRouteSegment(10.0, 54.0, 10.0, 54.01, "L1");
    EXPECT_EQ(w.IsTracking(), 1);

    Feed(w, 10.0, 53.999); // before the start: off the line
    EXPECT_TRUE(maps.calls.empty());
    EXPECT_EQ(w.GetRecord().onLine, 0.0);
    Feed(w, 10.0, 54.002);
    Feed(w, 10.0001, 54.005); // about 6.5 m to starboard: still on the line
    EXPECT_EQ(maps.calls, std::vector<int>{1});
    EXPECT_EQ(w.GetRecord().loggingStarted, 1);
    EXPECT_GT(w.GetRecord().onLine, 0.0);
    EXPECT_STREQ(w.GetRecord().routeName, "L1");

    s.survey.m_logging = 1; // as the queued start would have left it
    Feed(w, 10.0, 54.0102); // past the end
    EXPECT_EQ(w.IsTracking(), 0);
    EXPECT_EQ(maps.calls, (std::vector<int>{1, 0}));
    const CSurveyLine route = s.Route("L1");
    EXPECT_EQ(route.coverage, w.GetRecord().coverage);
    EXPECT_GT(route.coverage, 0.0);
    EXPECT_EQ(route.state, CSurveyLine::STATE_PLANNED); // too little of it run to be done
    s.survey.m_logging = 0;

    // Paused: positions pass the library by.
    const double coverage = w.GetRecord().coverage;
    Feed(w, 10.0, 54.001);
    EXPECT_EQ(w.GetRecord().coverage, coverage);
}

TEST(CrossTrack, EndLineRequestWhilePausedClearsWithoutTheLibrary)
{
    QWidget view;
    view.resize(500, 400);
    view.show();
    CPluginCrossTrack* w = new CPluginCrossTrack;
    ASSERT_EQ(w->Create(&view, QRect(10, 10, 300, 120)), 1);
    CNavDialogBar* bar = w->GetNavBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->m_reverse->isEnabled());
    w->SetRouteSegment(10.0, 54.0, 10.0, 54.01, "L1");
    EXPECT_TRUE(bar->m_reverse->isEnabled() && bar->m_stopRoute->isEnabled() && bar->m_toggleMap->isEnabled());
    w->Stop();

    w->RequestLineEnd();
    Feed(*w, 10.0, 54.002);
    EXPECT_EQ(w->IsLineEndRequested(), 0);
    EXPECT_EQ(w->GetRecord().endOfLine, 0);
    EXPECT_EQ(w->GetRecord().routeName[0], 0); // the library never saw the position
    EXPECT_FALSE(bar->m_reverse->isEnabled());
    EXPECT_TRUE(bar->m_next->isEnabled());
    w->DestroyWindow();
}

TEST(CrossTrack, NavigationBarMenuAndToolbar)
{
    QWidget view;
    view.resize(600, 400);
    view.show();
    auto* w = new CPluginCrossTrack;
    ASSERT_EQ(w->Create(&view, QRect(10, 10, 400, 150)), 1);
    EXPECT_EQ(w->GetWnd()->windowTitle(), QStringLiteral("Cross track indicator"));
    std::vector<int> commands;
    int routesDialogs = 0;
    CNavDialogBar* bar = w->GetNavBar();
    bar->m_runOnMaps = [&](int c) { commands.push_back(c); };
    bar->m_editRoutes = [&] { ++routesDialogs; };
    w->SetRouteSegment(10.0, 54.0, 10.0, 54.01, "L1");
    for (QPushButton* b : {bar->m_next, bar->m_previous, bar->m_reverse, bar->m_stopRoute, bar->m_toggleMap,
                           bar->m_routes})
        QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(commands, (std::vector<int>{2, 3, 4, 5, 0}));
    EXPECT_EQ(routesDialogs, 1);
    // Enter in the bar leaves it as it is.
    QTest::keyClick(bar, Qt::Key_Return);
    EXPECT_TRUE(bar->isVisible());

    QMenu menu;
    ASSERT_TRUE(w->FillMenu(menu));
    QStringList texts;
    std::map<QString, QAction*> byText;
    for (QAction* a : menu.actions()) {
        texts << a->text();
        byText[a->text()] = a;
    }
    EXPECT_EQ(texts, (QStringList{"Edit  (Dbl Click)", "Installed layouts...", "Layout from file...", "Show toolbar",
                                  "Resume", "Pause", "Close"}));
    EXPECT_FALSE(byText["Resume"]->isEnabled()); // tracking
    EXPECT_TRUE(byText["Pause"]->isEnabled());
    EXPECT_TRUE(byText["Show toolbar"]->isChecked());
    byText["Pause"]->trigger();
    Q_EMIT menu.aboutToShow();
    EXPECT_TRUE(byText["Resume"]->isEnabled());
    EXPECT_FALSE(byText["Pause"]->isEnabled());

    const int areaHeight = w->GetArea()->height();
    byText["Show toolbar"]->trigger();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_GT(w->GetArea()->height(), areaHeight); // the area takes the whole client
    EXPECT_EQ(w->GetArea()->width(), w->GetWnd()->ClientSize().width());
    w->DestroyWindow();
}

TEST(CrossTrack, DrawsTheDeviationBarToTheSideOffTheLine)
{
    QWidget view;
    view.resize(600, 400);
    view.show();
    auto* w = new CPluginCrossTrack;
    ASSERT_EQ(w->Create(&view, QRect(10, 10, 400, 150)), 1);
    w->SetRouteSegment(10.0, 54.0, 10.0, 54.01, "L1");
    // About 39 m to starboard: outside the 25 m corridor, inside the 50 m scale.
    Feed(*w, 10.0006, 54.005);
    QImage img(w->GetArea()->size(), QImage::Format_RGB32);
    w->GetArea()->render(&img);
    int redLeft = 0, redRight = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) == QColor(240, 60, 50))
                ++(x < img.width() / 2 ? redLeft : redRight);
    EXPECT_EQ(redLeft, 0);
    EXPECT_GT(redRight, 20);
    w->DestroyWindow();
}

TEST(CrossTrack, SurveyRecordWithAndWithoutTheLibrary)
{
    Messages messages;
    PretendSurveyVersion(CDeviceArray::FORMAT_VERSION);
    CPluginCrossTrack w;
    ASSERT_EQ(w.IsLoaded(), 1);
    w.SetTitle("Cross track indicator");
    w.OnShowToolbar(); // hidden
    const Bytes withLibrary = StoreBytes([&](CArchive& ar) { w.Serialize(ar); });
    EXPECT_TRUE(messages.texts.empty());

    CPluginCrossTrack back;
    ASSERT_EQ(LoadCause(withLibrary, back), CArchiveException::none);
    EXPECT_EQ(back.IsToolbarShown(), 0);
    EXPECT_EQ(back.m_crossTrackSchemaRead, 1);

    {
        LibraryFile none("/nowhere/Skelder.dll");
        CPluginCrossTrack bare;
        ASSERT_EQ(bare.IsLoaded(), 0);
        // Loads past the library's part, with the warning, and writes it back unchanged.
        ASSERT_EQ(LoadCause(withLibrary, bare), CArchiveException::none);
        EXPECT_EQ(bare.IsToolbarShown(), 0);
        ASSERT_EQ(messages.texts.size(), 1u);
        EXPECT_EQ(messages.texts[0], CPluginCrossTrack::MISSING_LIBRARY);
        // (The placement before it was moved into sight on loading.)
        const Bytes again = StoreBytes([&](CArchive& ar) { bare.Serialize(ar); });
        ASSERT_EQ(again.size(), withLibrary.size());
        EXPECT_TRUE(std::equal(again.end() - 36, again.end(), withLibrary.end() - 36));
        EXPECT_EQ(bare.CreateInView(nullptr), 0);

        // Never loaded: an empty marked part, which the library reads as its defaults.
        CPluginCrossTrack fresh;
        const Bytes empty = StoreBytes([&](CArchive& ar) { fresh.Serialize(ar); });
        LibraryFile restored(none.before);
        CPluginCrossTrack loaded;
        EXPECT_EQ(LoadCause(empty, loaded), CArchiveException::none);
        EXPECT_EQ(loaded.IsToolbarShown(), 1);
    }

    // A part without the marker is refused, with and without the library.
    const Bytes foreign = StoreBytes([&](CArchive& ar) {
        CPluginDataWindow& base = w;
        base.CPluginDataWindow::Serialize(ar);
        ar << 12345 << 0 << 1 << 1;
    });
    messages.texts.clear();
    CPluginCrossTrack refused;
    EXPECT_EQ(LoadCause(foreign, refused), CArchiveException::badSchema);
    {
        LibraryFile none("/nowhere/Skelder.dll");
        CPluginCrossTrack bare;
        EXPECT_EQ(LoadCause(foreign, bare), CArchiveException::badSchema);
        // A stored length that cannot be.
        const Bytes huge = StoreBytes([&](CArchive& ar) {
            CPluginDataWindow& base = w;
            base.CPluginDataWindow::Serialize(ar);
            ar << static_cast<int>(CROSS_TRACK_PART_MARKER) << -5;
        });
        EXPECT_EQ(LoadCause(huge, bare), CArchiveException::badIndex);
    }
    EXPECT_EQ(messages.texts.size(), 3u);

    // Files before format 12 hold neither version nor toolbar: the toolbar shows.
    PretendSurveyVersion(11);
    const Bytes old = StoreBytes([&](CArchive& ar) {
        CPluginDataWindow& base = w;
        base.CPluginDataWindow::Serialize(ar);
        ar << static_cast<int>(CROSS_TRACK_PART_MARKER) << 0;
    });
    CPluginCrossTrack eleven;
    EXPECT_EQ(LoadCause(old, eleven), CArchiveException::none);
    EXPECT_EQ(eleven.IsToolbarShown(), 1);
    EXPECT_EQ(eleven.m_crossTrackSchemaRead, 0);
    PretendSurveyVersion(CDeviceArray::FORMAT_VERSION);
}

TEST(CrossTrack, LayoutFilesAndTheirDialogs)
{
    const std::string folder = std::filesystem::absolute("layouts").string();
    std::filesystem::create_directories(folder);
    CPluginCrossTrack w;
    ASSERT_EQ(w.IsLoaded(), 1);
    w.m_askSavePath = [&](std::string& description) {
        description = "Harbour approach";
        return folder + "/harbour.crosstracklayout";
    };
    w.OnSaveLayout();
    std::ofstream(folder + "/blank.crosstracklayout") << "\r\nFullScale=20\r\n";
    std::ofstream(folder + "/other.txt") << "not a layout\n";

    CCrossTrackLayoutsDlg dlg(nullptr, folder);
    ASSERT_EQ(dlg.m_list->count(), 2);
    EXPECT_EQ(dlg.m_list->item(0)->text(), QString());
    EXPECT_EQ(dlg.m_list->item(1)->text(), QStringLiteral("Harbour approach"));
    QPushButton* ok = dlg.m_buttons->button(QDialogButtonBox::Ok);
    EXPECT_FALSE(ok->isEnabled());
    dlg.m_list->setCurrentRow(0); // the empty description can still be chosen
    EXPECT_TRUE(ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(dlg.m_selectedPath, folder + "/blank.crosstracklayout");

    w.m_askOpenPath = [&] { return dlg.m_selectedPath; };
    w.OnLoadLayout();
    // The loaded scale is what the window saves next (beside the listed folder).
    const std::string resaved = std::filesystem::absolute("again.crosstracklayout").string();
    w.m_askSavePath = [&](std::string&) { return resaved; };
    w.OnSaveLayout();
    std::ifstream again(resaved);
    const std::string saved((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find("FullScale=20\r\n"), std::string::npos) << saved;

    CCrossTrackLayoutNameDlg name;
    QPushButton* nameOk = name.m_buttons->button(QDialogButtonBox::Ok);
    EXPECT_FALSE(nameOk->isEnabled());
    QTest::keyClicks(name.m_edit, QString(90, QChar('x')));
    EXPECT_EQ(name.m_edit->text().size(), 80);
    EXPECT_TRUE(nameOk->isEnabled());
}

TEST(CrossTrack, RecordReadersSurviveCutAndFlippedBytes)
{
    Messages messages;
    PretendSurveyVersion(CDeviceArray::FORMAT_VERSION);
    CPluginCrossTrack w;
    const Bytes good = StoreBytes([&](CArchive& ar) { w.Serialize(ar); });
    for (int round = 0; round < 200; ++round) {
        Bytes b = good;
        if (round % 2)
            b.resize(static_cast<size_t>(round) % b.size());
        else
            b[static_cast<size_t>(round * 7) % b.size()] ^= static_cast<std::uint8_t>(0x5A + round);
        CPluginCrossTrack with;
        LoadCause(b, with); // no crash, no hang, no huge allocation
        LibraryFile none("/nowhere/Skelder.dll");
        CPluginCrossTrack without;
        LoadCause(b, without);
    }
}
