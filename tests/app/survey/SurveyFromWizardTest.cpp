// The surveys the wizard's answers build, and the whole wizard run against
// instruments on pseudo-terminals.
#include "app/AppTestSupport.h"

#include "RegExpTestSupport.h"
#include "app/survey/OpenSurvey.h"
#include "devices/DeviceArray.h"
#include "devices/PrintLibraryExports.h"
#include "printlib/PrinterBlob.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "devices/WizardRunning.h"
#include "display/Slot.h"
#include "display/SlotWnd.h"
#include "platform/Paths.h"
#include "instruments/NumericInstruments.h"
#include "instruments/gps/Gps.h"
#include "magnetometers/Mag.h"
#include "magnetometers/T70Mag.h"
#include "magnetometers/T76Mag.h"
#include "map/MapWnd.h"
#include "map/SurveyLines.h"
#include "platform/FileLock.h"
#include "map/dialogs/GpsPlotCfg.h"
#include "wizard/ProbeTestSupport.h"
#include "wizard/dialogs/SurveyWizard.h"
#include "wizard/dialogs/WizardPages.h"
#include "wizard/dialogs/WizardSetupPages.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QListWidget>
#include <QRadioButton>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Builds surveys from the wizard's answers and checks the devices, windows, interpolator settings,
// printer settings and files that result. The fixture gives each test its own temporary folder and
// an application object whose members hold the answers. Most tests set those members and call the
// build directly. The last two drive the modal wizard itself, with a walk queued before the call
// that opens it. The open survey is program-wide state, so a test that builds several closes each
// one before the next, and the teardown closes whatever is left.
class SurveyFromWizard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        BindRegExpLibrary();
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/varnok-wizard-XXXXXX";
        m_dir = mkdtemp(tmpl);
        GiveSurveyFrame(app);
        app.m_strNewSurveyPath = (m_dir / "w.Survey").string();
        app.m_strNewSurveyName = "w.Survey";
        // Ports nobody answers on: the devices start without data.
        app.m_nWizardGpsPort = 200;
        app.m_nWizardMagPort = 201;
    }
    // Runs after a failed ASSERT too, since that only leaves the test body. The survey is closed
    // before its folder is removed, and the two globals are reset by hand so that the next test
    // starts with no survey open.
    void TearDown() override
    {
        Close();
        g_bSurveyOpen = 0;
        g_strCurrentSurveyPath.clear();
        fs::remove_all(m_dir);
    }
    // The qualified call runs CVarnokApp's own CloseSurvey, even if TestApp overrides it. Pointers
    // taken from the open survey are not to be used afterwards. TearDown also calls this when a
    // test has already closed its survey, so it has to work with none open.
    void Close()
    {
        app.CVarnokApp::CloseSurvey(0);
        DeleteOpenSurvey();
    }
    // Uses the open survey without a null check, so it belongs between a build that returned 1 and
    // the next Close. In the surveys built here index 0 is the receiver and index 1 the
    // magnetometer.
    CDevice* Device(int i) const { return GetOpenSurvey()->GetDevice(i); }

    fs::path m_dir;
    // Declared before app and so destroyed after it: the recorder is there for the application's
    // whole life.
    MessageRecorder boxes;
    TestApp app;
};

} // namespace

// Types 0 and 4 must give the same class and alias, while 8 and 9 differ only in the number of
// chart slots, 2 against 3. The casts yield null for a wrong class as well as for a missing
// window, so one check covers both.
TEST_F(SurveyFromWizard, EachHardwareTypeGetsItsMagnetometerAndWindows)
{
    struct Case
    {
        int type;
        const char* className;
        const char* alias;
        int coilSlots; // chart slots of a Helvo 12, else 0
    };
    const Case cases[] = {{0, "CT70Mag", "TALVIN", 0}, {4, "CT70Mag", "TALVIN", 0}, {6, "CT76Mag", "T64", 0},
                          {8, "CHelvo12Device", "hv12", 2}, {9, "CHelvo12Device", "hv12", 3}};
    for (const Case& c : cases) {
        app.m_nWizardMagType = c.type;
        app.m_bUsePredefinedLayout = 0;
        ASSERT_EQ(app.NewSurveyFromWizard(), 1) << c.type;
        CDeviceArray* survey = GetOpenSurvey();
        ASSERT_NE(survey, nullptr);
        ASSERT_EQ(survey->GetDeviceCount(), 2) << c.type;
        EXPECT_NE(dynamic_cast<CGps*>(Device(0)), nullptr);
        EXPECT_EQ(Device(0)->GetAlias(), "GPS");
        EXPECT_NE(dynamic_cast<CMapWnd*>(Device(0)->GetDisplay()), nullptr);
        CDevice* mag = Device(1);
        EXPECT_STREQ(mag->GetRuntimeClass()->m_lpszClassName, c.className) << c.type;
        EXPECT_EQ(mag->GetAlias(), c.alias);
        auto* chart = dynamic_cast<CSlotWnd*>(mag->GetDisplay());
        ASSERT_NE(chart, nullptr) << c.type;
        // The proton magnetometer's slots follow the channels it reports.
        if (c.coilSlots) {
            // An exact count is asked only where the table has one. Types 0 and 4 need just some
            // slots, and type 6 is held to no count at all, only to having a chart window.
            EXPECT_EQ(chart->GetSlotCount(), c.coilSlots);
        } else if (c.type != 6) {
            EXPECT_GT(chart->GetSlotCount(), 0);
        }
        EXPECT_TRUE(fs::exists(app.m_strNewSurveyPath));
        // Each pass builds under the same path, so this survey has to be gone before the next one
        // is made.
        Close();
    }
}

// The wizard's survey name is that of a survey another copy of the program has
// open: neither wizard builds it, and nothing is written beside it.
TEST_F(SurveyFromWizard, ASurveyOpenInAnotherCopyIsNotBuilt)
{
    // A second lock object in this process plays the other copy. It holds the lock until the test
    // ends, so both wizards meet it. The name has to be the survey's path with ".lock" added, or
    // the build would not run into it.
    CFileLock otherCopy;
    ASSERT_EQ(otherCopy.Lock(app.m_strNewSurveyPath + ".lock"), CFileLock::Result::Locked);
    const std::string said = "Survey " + app.m_strNewSurveyPath +
                             " is already open in another running copy of Varnok.\n\nIt has not been opened here.";
    app.m_nWizardMagType = 0;
    EXPECT_EQ(app.NewSurveyFromWizard(), 0);
    EXPECT_TRUE(boxes.Saw(said));
    // Emptied so that the second check can only be met by a message the GPS wizard itself showed.
    boxes.boxes.clear();
    EXPECT_EQ(app.NewGpsSurveyFromWizard(CSurveyLines()), 0);
    EXPECT_TRUE(boxes.Saw(said));
    EXPECT_EQ(GetOpenSurvey(), nullptr);
    EXPECT_EQ(g_bSurveyOpen, 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1); // the lock file
}

// The interpolator's layback is distance A plus distance B, in metres. With units 1 both answers
// are feet: 328.084 / 3.28084 = 100 and 10 / 3.28084 = 3.048, together 103.048. With units 0 they
// are added as they are, 100 + 10 = 110 and 50 + 10 = 60.
TEST_F(SurveyFromWizard, LaybackGeometryReachesTheInterpolatorInMetres)
{
    struct Case
    {
        int type;
        int units;
        double b;
        // Set against the type on purpose: type 2 has it on and still gets one sensor position,
        // type 5 has it off and still gets two. The number of positions follows the type, not this
        // answer.
        int parallel;
        std::size_t sensorPoints; // one sensor position, or two for an array
        double layback;
    };
    // A pattern magnetometer (10) is asked no cross distances, like any one
    // towed sensor: it lies on the tow line, whatever an earlier survey's
    // array geometry was.
    const Case cases[] = {{3, 1, 328.0839895013123, 1, 2, 100.0 + 10.0 / 3.280839895013123},
                          {2, 0, 100.0, 1, 1, 110.0},
                          {5, 0, 50.0, 0, 2, 60.0},
                          {10, 0, 100.0, 0, 1, 110.0}};
    app.m_strWizardMagSentence = "FIELDMAG";
    for (const Case& c : cases) {
        app.m_nWizardMagType = c.type;
        app.m_nWizardUnits = c.units;
        app.m_dDistanceA = 10.0;
        app.m_dDistanceB = c.b;
        app.m_bParallelGeometry = c.parallel;
        app.m_saWizardColumns = {"MAG1", "LINE"};
        ASSERT_EQ(app.NewSurveyFromWizard(), 1);
        const CInterpolator& in = GetOpenSurvey()->m_interpolator;
        // The tolerance takes up the rounding of the conversion from feet; the metre cases would
        // come out the same without it.
        EXPECT_NEAR(in.m_dCableLayback, c.layback, 1e-9) << c.type;
        ASSERT_EQ(in.m_posPoints.size(), c.sensorPoints) << c.type;
        if (c.sensorPoints == 1) {
            EXPECT_EQ(in.m_posPoints[0].distance, 0.0f) << c.type; // no starboard offset D
            EXPECT_EQ(in.m_bGradient, 0) << c.type;
        }
        EXPECT_EQ(in.m_saSpare, (std::vector<std::string>{"MAG1", "LINE"}));
        Close();
    }
}

// Printer type 3 must give 3 bytes per column and 71 rows per centimetre, type 2 must give 1 and
// 24. Speed and text origin are the same in both passes, so they must come through whatever the
// type.
TEST_F(SurveyFromWizard, ChartPrinterTakesTheGeometryOfItsType)
{
    struct Case
    {
        int printerType;
        int dotMode;
        double rowsPerCm;
    };
    for (const Case c : {Case{3, 3, 71.0}, Case{2, 1, 24.0}}) {
        app.m_nWizardMagType = 0;
        app.m_bUsePrinter = 1;
        app.m_nPrinterType = c.printerType;
        app.m_dPaperSpeed = 0.25;
        app.m_nGpsTextOrigin = 7;
        ASSERT_EQ(app.NewSurveyFromWizard(), 1);
        CPrintrex& printer = GetOpenSurvey()->m_chartPrinter;
        EXPECT_EQ(printer.m_nModel.load(), c.printerType);
        EXPECT_EQ(printer.GetBytesPerColumn(), c.dotMode);
        EXPECT_DOUBLE_EQ(printer.GetDerived().rowsPerCm, c.rowsPerCm);
        EXPECT_DOUBLE_EQ(printer.m_chartSpeed, 0.25);
        // The origin is kept as ten times the answer: 7 becomes 70.
        EXPECT_EQ(printer.m_annotationColumn10, 70);
        EXPECT_GT(Device(1)->GetPrinterLayout().GetSlotCount(), 0);
        Close();
    }
}

// A template is asked for by a name that has no file. The build must still succeed and the chart
// must still get slots, so a lost template does not cost the operator the survey.
TEST_F(SurveyFromWizard, MissingLayoutTemplateFallsBackToDefaultSlots)
{
    app.m_nWizardMagType = 1;
    app.m_bUsePredefinedLayout = 1;
    app.m_strWizardSlotLayout = "no_such_template_m.bin";
    ASSERT_EQ(app.NewSurveyFromWizard(), 1);
    auto* chart = dynamic_cast<CSlotWnd*>(Device(1)->GetDisplay());
    ASSERT_NE(chart, nullptr);
    EXPECT_GT(chart->GetSlotCount(), 0);
}

TEST_F(SurveyFromWizard, PresentLayoutTemplateGivesTheChartItsSlots)
{
    // A template of our own in the program's "wizard" folder, told apart
    // from the default slots by its one slot's name.
    const fs::path file = fs::path(GetProgramFolder()) / "wizard" / ("test-" + std::to_string(::getpid()) + "_m.bin");
    fs::create_directories(file.parent_path());
    {
        CSlotWnd made;
        made.CreateDefaultSlots(0);
        // The loop ends only because deleting a slot lowers the window's count. Taking the last
        // one each time leaves slot 0 in place to be named.
        while (made.GetSlotCount() > 1)
            delete made.GetSlot(made.GetSlotCount() - 1); // a slot leaves its window as it goes
        made.GetSlot(0)->SetName("From the template");
        ASSERT_TRUE(made.SaveLayoutFile(file.string()));
    }
    app.m_nWizardMagType = 1;
    app.m_bUsePredefinedLayout = 1;
    app.m_strWizardSlotLayout = file.filename().string();
    const int built = app.NewSurveyFromWizard();
    // Removed before the result is checked, because a failed ASSERT would leave the test at once
    // and the template would stay in the program folder.
    fs::remove(file);
    ASSERT_EQ(built, 1);
    auto* chart = dynamic_cast<CSlotWnd*>(Device(1)->GetDisplay());
    ASSERT_NE(chart, nullptr);
    ASSERT_EQ(chart->GetSlotCount(), 1);
    EXPECT_EQ(chart->GetSlot(0)->GetName(), "From the template");
    Close();

    // The shipped template of the type is there beside the program and taken.
    app.m_strWizardSlotLayout = "single_kt7x_depth_m.bin";
    ASSERT_EQ(app.NewSurveyFromWizard(), 1);
    chart = dynamic_cast<CSlotWnd*>(Device(1)->GetDisplay());
    ASSERT_NE(chart, nullptr);
    CSlotWnd shipped;
    // The same template loaded directly is the yardstick, so the test holds no slot names or
    // counts that would need changing along with the shipped file.
    ASSERT_EQ(shipped.LoadLayoutTemplate("single_kt7x_depth_m.bin"), 1);
    ASSERT_EQ(chart->GetSlotCount(), shipped.GetSlotCount());
    for (int s = 0; s < chart->GetSlotCount(); ++s)
        EXPECT_EQ(chart->GetSlot(s)->GetName(), shipped.GetSlot(s)->GetName());
}

// The chosen file ends up under the survey's path with ".page" added, and the survey records that
// name. The content is plain text and no real page, so what is compared is a copy byte for byte.
TEST_F(SurveyFromWizard, ChosenPageLayoutIsCopiedBesideTheSurvey)
{
    const fs::path layout = m_dir / "layout.page";
    std::ofstream(layout.string(), std::ios::binary) << "page bytes";
    app.m_nWizardMagType = 0;
    app.m_bUseWinGdiPrinter = 1;
    app.m_strGdiPrinterLayout = layout.string();
    ASSERT_EQ(app.NewSurveyFromWizard(), 1);
    const std::string pageFile = app.m_strNewSurveyPath + ".page";
    EXPECT_EQ(GetOpenSurvey()->m_pageFileName, pageFile);
    std::ifstream in(pageFile, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "page bytes");
}

namespace {

// Null when no modal window is up, and also when the one on top is some other dialog.
CSurveyWizard* OpenWizard() { return dynamic_cast<CSurveyWizard*>(QApplication::activeModalWidget()); }

// Goes through mouse events as the operator's click does, so a disabled button does not react and
// the walk then finds itself on the wrong page.
void Click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

// Runs a scripted walk through the modal wizard once it is open. A walk that
// stops early (a failed assertion, a page it did not expect) leaves the wizard
// cancelled, so the test fails instead of waiting for it for ever.
void WalkWizard(std::function<void()> walk)
{
    // The timer fires only once an event loop runs, which is the wizard's own. This must therefore
    // be called before OnSurveyWizard, which does not return until the wizard closes. An ASSERT
    // that fails in the walk leaves only the walk, so the check after it still runs and ends the
    // wizard.
    QTimer::singleShot(0, [walk = std::move(walk)] {
        walk();
        if (CSurveyWizard* w = OpenWizard()) {
            ADD_FAILURE() << "the walk left the wizard open on page " << w->GetActivePage()->IDD();
            w->reject();
        }
    });
}

} // namespace

TEST_F(SurveyFromWizard, ChosenPrinterAndPrintFileHoldAfterARestart)
{
    setenv("CUPS_SERVER", "127.0.0.1:9", 1); // no printer queue
    // The real printing library is used here. RTLD_LOCAL keeps its symbols out of the program's
    // general lookup, so they are reached through the resolver set below.
    void* library = dlopen(VARNOK_BIN_DIR "/libostrix.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    SetPrintExportResolver([library](const char* name) { return dlsym(library, name); });
    // A question the page would ask is answered as Cancel would.
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [] {
        if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            modal->reject();
    });
    // Fires every 20 ms for the rest of the test, so a dialog opened during the build or the
    // printing cannot block it.
    cancel.start(20);
    // The wizard's answers: a sample layout, the PDF writer and a print file.
    QPrinter pdf;
    pdf.setOutputFormat(QPrinter::PdfFormat);
    const Bytes devMode = MakeDevMode(pdf), devNames = MakeDevNames({"winspool", "PDF", "FILE:"});
    const std::string chosen = (m_dir / "chosen.pdf").string();
    app.m_bDisableNoPrinterWarning = 1;
    app.m_bUseWinGdiPrinter = 1;
    app.m_strGdiPrinterLayout = std::string(VARNOK_SOURCE_DIR) + "/resources/single_mag.page";
    app.m_devMode = devMode;
    app.m_devNames = devNames;
    app.m_strPrintFileName = chosen;
    ASSERT_EQ(app.NewSurveyFromWizard(), 1);
    Close();

    // The survey's page file carries them.
    std::ifstream in(app.m_strNewSurveyPath + ".page", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Bytes blob = JoinPrinterBlob(devMode, devNames);
    // The string is built from iterators, so zero bytes inside the blob are searched for too and
    // do not end it early.
    EXPECT_NE(bytes.find(std::string(blob.begin(), blob.end())), std::string::npos);
    EXPECT_NE(bytes.find(chosen), std::string::npos);

    // The program starts again, holding no printer of its own, and continues
    // the survey: its pages go where the operator chose.
    app.m_devMode.clear();
    app.m_devNames.clear();
    app.m_strPrintFileName.clear();
    {
        // The inner block destroys this survey, and with it its hold on the page, before the
        // resolver is reset and the library unloaded.
        CDeviceArray continued;
        ASSERT_EQ(continued.LoadProject(app.m_strNewSurveyPath), 1);
        ASSERT_NE(continued.m_page, nullptr);
        auto print = PRINT_EXPORT(PrintLastPage);
        ASSERT_NE(print, nullptr);
        print(continued.m_page);
    }
    // The chosen name was chosen.pdf: a number is put between the name and its extension.
    EXPECT_TRUE(fs::exists(m_dir / "chosen1.pdf"));
    SetPrintExportResolver(nullptr);
    dlclose(library);
    unsetenv("CUPS_SERVER");
}

// The walk changes the file name in the page's control and then cancels. The application's members
// must keep what they held before, as answers are taken over only when the wizard is finished, and
// the running flag must be back at 0.
TEST_F(SurveyFromWizard, CancelledWizardKeepsTheAnswersAndMakesNoSurvey)
{
    app.m_strWizardFile = "kept.Survey";
    app.m_dDistanceB = 77.0;
    WalkWizard([] {
        CSurveyWizard* w = OpenWizard();
        ASSERT_NE(w, nullptr);
        w->m_filePage->m_fileEdit->setText("other.Survey");
        Click(w->m_nextButton);
        Click(w->m_cancelButton);
    });
    app.OnSurveyWizard(0);
    EXPECT_EQ(GetOpenSurvey(), nullptr);
    EXPECT_EQ(app.m_strWizardFile, "kept.Survey");
    EXPECT_EQ(app.m_dDistanceB, 77.0);
    EXPECT_EQ(wizardRunning.load(), 0);
}

namespace {

// The printing library's page calls as the walk's survey makes them.
int g_walkPage, g_walkArray;
// The calls in the order they came, one text each, so a single comparison checks both their
// arguments and their sequence.
std::vector<std::string> g_walkPrinter;
void* WalkGetPage(int*) { return &g_walkPage; }
void* WalkCreateArray() { return &g_walkArray; }
// Logs the file name without its folder, the size of the printer block, the device and the port. A
// null block counts as size 0, and null names as an empty block.
int WalkLoadPrinterSettings(const char* path, void*, void* devMode, void* devNames)
{
    PrinterNames names;
    // Only a bare pointer comes in, so the length is read from the block itself before it is
    // copied.
    const Bytes block = devNames ? Bytes(static_cast<std::uint8_t*>(devNames),
                                         static_cast<std::uint8_t*>(devNames) + DevNamesSize(devNames))
                                 : Bytes();
    ReadDevNames(block, &names);
    g_walkPrinter.push_back("load " + fs::path(path).filename().string() + " " +
                            std::to_string(devMode ? DevModeSize(devMode) : 0) + " " + names.device + " " +
                            names.port);
    return 1;
}
void WalkSetPrintFileName(void*, const char* name) { g_walkPrinter.push_back(std::string("file ") + name); }

} // namespace

// The operator's whole walk: a receiver and a T7x magnetometer on pseudo-
// terminals, layback, columns, slots, printing and a page layout; the survey
// then loads back with the same devices, windows and page file.
TEST_F(SurveyFromWizard, WholeWizardRunBuildsASurveyThatLoadsBack)
{
    MaskedPorts masked;
    PtyInstrument gps(3, "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n");
    PtyInstrument t7x(4, "$ 52345.123 0.98\r\n");
    g_walkPrinter.clear();
    // Names are compared letter for letter, so the spelling of the second one has to stay as it
    // is. Every other export answers null, as if the library did not have it.
    SetPrintExportResolver([](const char* name) -> void* {
        const std::string n = name;
        if (n == "GetMagPageWithWarning")
            return reinterpret_cast<void*>(&WalkGetPage);
        if (n == "CreateNewIntefaceArray")
            return reinterpret_cast<void*>(&WalkCreateArray);
        if (n == "LoadPrinterSettings")
            return reinterpret_cast<void*>(&WalkLoadPrinterSettings);
        if (n == "SetPrintFileName")
            return reinterpret_cast<void*>(&WalkSetPrintFileName);
        return nullptr;
    });
    const fs::path layouts = m_dir / "layouts";
    fs::create_directories(layouts);
    {
        CFile f;
        ASSERT_TRUE(f.Open((layouts / "one.page").string(), CFile::modeCreate | CFile::modeWrite));
        CArchive ar(&f, CArchive::store);
        // A number and a text are all the file holds. That is enough for the wizard to list it, as
        // the count of 1 further down shows.
        ar << 5 << std::string("1:interpol single mag");
        ar.Close();
    }
    const std::string surveyFile = (m_dir / "walk.Survey").string();
    app.m_bUsePredefinedLayout = 0;
    std::vector<int> pages;
    WalkWizard([&] {
        CSurveyWizard* w = OpenWizard();
        ASSERT_NE(w, nullptr);
        auto page = [w] { return w->GetActivePage()->IDD(); };
        // Records the page reached after the click, so the page the wizard opens on is not in the
        // list, which starts with the file page.
        auto next = [&] {
            Click(w->m_nextButton);
            pages.push_back(page());
        };
        next();
        w->m_filePage->m_fileEdit->setText(QString::fromStdString(surveyFile));
        w->m_filePage->m_unitsList->setCurrentIndex(0);
        next();
        ASSERT_EQ(page(), IDD_WIZARD_GPS);
        FillPortList(w->m_gpsPage->m_portList);
        Click(w->m_gpsPage->m_autosetButton);
        next();
        ASSERT_EQ(page(), IDD_WIZARD_GPS_DISP);
        // Stands in for the colours dialog, which would otherwise wait for an operator. Returning
        // true counts as OK, and the three values set here are looked for in the map window at the
        // end.
        w->m_gpsDispPage->m_runPlotCfg = [](CGpsPlotCfg& dlg) {
            dlg.m_colours[CGpsPlotCfg::BACKGROUND] = 0x203040;
            dlg.m_plotGrid = 0;
            dlg.m_keepAspect = 0;
            return true;
        };
        Click(w->m_gpsDispPage->m_coloursButton);
        next();
        ASSERT_EQ(page(), IDD_WIZARD_MAG);
        FillPortList(w->m_magPage->m_portList);
        w->m_magPage->m_typeList->setCurrentIndex(0);
        // The list counts from 0, so index 3 is the port of the instrument made with number 4. The
        // receiver, number 3, is found by the autoset button and must come out as 2.
        w->m_magPage->m_portList->setCurrentIndex(3);
        w->m_magPage->m_baudList->setCurrentIndex(6);
        next();
        ASSERT_EQ(page(), IDD_WIZARD_INT_YES);
        w->m_intYesPage->m_yes->click();
        next();
        ASSERT_EQ(page(), IDD_WIZARD_SIMPLE_OFFSET);
        CWizardSimpleOffsetPage& simple = *w->m_simpleOffsetPage->m_page;
        simple.m_aEdit->setText("5");
        simple.m_laybackEdit->setText("150");
        next();
        next(); // columns
        next(); // slots
        ASSERT_EQ(page(), IDD_WIZARD_SLOT_DISP);
        next();
        ASSERT_EQ(page(), IDD_WIZARD_PRINTER);
        w->m_printerPage->m_usePrinter->click();
        next();
        ASSERT_EQ(page(), IDD_WIZARD_PRINT_GDI);
        w->m_printGdiPage->m_layoutFolder = layouts.string();
        // The page was already showing when its folder was changed. Activating it again makes it
        // list the layouts of the new folder, and without that the count below would not be 1.
        w->SetActivePage(IDD_WIZARD_PRINT_GDI);
        w->m_printGdiPage->m_useWinPrinter->click();
        ASSERT_EQ(w->m_printGdiPage->m_layouts->count(), 1);
        // The print set-up's PDF entry, and the file its pages go to.
        w->m_printGdiPage->m_printSetup = [](std::vector<std::uint8_t>& mode, std::vector<std::uint8_t>& names) {
            QPrinter pdf;
            pdf.setOutputFormat(QPrinter::PdfFormat);
            mode = MakeDevMode(pdf);
            names = MakeDevNames({"winspool", "PDF", "FILE:"});
            return true;
        };
        w->m_printGdiPage->m_printFileDialog = [this](std::string& name) {
            name = (m_dir / "walk.pdf").string();
            return true;
        };
        Click(w->m_printGdiPage->m_configureButton);
        next();
        ASSERT_EQ(page(), IDD_WIZARD_FINISH);
        Click(w->m_finishButton);
    });
    app.OnSurveyWizard(0);
    SetPrintExportResolver(nullptr);

    EXPECT_EQ(pages, (std::vector<int>{IDD_WIZARD_FILE, IDD_WIZARD_GPS, IDD_WIZARD_GPS_DISP, IDD_WIZARD_MAG,
                                       IDD_WIZARD_INT_YES, IDD_WIZARD_SIMPLE_OFFSET, IDD_WIZARD_COLUMNS,
                                       IDD_WIZARD_SLOTS, IDD_WIZARD_SLOT_DISP, IDD_WIZARD_PRINTER,
                                       IDD_WIZARD_PRINT_GDI, IDD_WIZARD_FINISH}));
    // The answers were taken and remembered.
    EXPECT_EQ(app.m_strWizardFile, surveyFile);
    EXPECT_EQ(app.m_nWizardGpsPort, 2);
    EXPECT_EQ(app.m_nWizardMagPort, 3);
    EXPECT_EQ(app.m_dDistanceB, 150.0);
    EXPECT_EQ(app.m_bRealTimeLayback, 1);
    EXPECT_EQ(app.m_bUsePrinter, 1);
    EXPECT_EQ(app.m_crGpsBackground, 0x203040);
    EXPECT_EQ(app.m_strGdiPrinterLayout, (layouts / "one.page").string());
    ASSERT_EQ(app.m_saWizardColumns.size(), 16u);
    EXPECT_EQ(app.m_strNewSurveyPath, surveyFile);

    CDeviceArray* survey = GetOpenSurvey();
    ASSERT_NE(survey, nullptr);
    EXPECT_EQ(g_bSurveyOpen, 1);
    ASSERT_EQ(survey->GetDeviceCount(), 2);
    EXPECT_TRUE(Device(0)->IsRunning());
    EXPECT_TRUE(Device(1)->IsRunning());
    // The GPS display page's answers reached the map window.
    auto* map = dynamic_cast<CMapWnd*>(Device(0)->GetDisplay());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->backgroundColour, 0x203040u);
    EXPECT_EQ(map->plotGrid, 0);
    EXPECT_EQ(map->keepAspect, 0);
    // The whole earth until the first fix, which comes at the map's own scale.
    EXPECT_EQ(map->viewHeightM, CMapWnd::LARGEST_EXTENT);
    EXPECT_EQ(map->firstFixHeightM, 1000.0);
    EXPECT_EQ(survey->m_pageFileName, surveyFile + ".page");
    EXPECT_TRUE(fs::exists(surveyFile + ".page"));
    // The survey's page prints where the operator chose.
    EXPECT_EQ(g_walkPrinter, (std::vector<std::string>{"load walk.Survey.page 156 PDF FILE:",
                                                       "file " + (m_dir / "walk.pdf").string()}));
    // 150 of layback plus 5 for distance A, both already in metres because the first entry of the
    // units list was chosen.
    EXPECT_NEAR(survey->m_interpolator.m_dCableLayback, 155.0, 1e-9);
    EXPECT_EQ(survey->m_interpolator.m_saSpare.size(), 16u);
    // Closed first, so that what follows is read from the files alone and not from a survey still
    // in memory.
    Close();

    CDeviceArray loaded;
    ASSERT_EQ(loaded.LoadProject(surveyFile), 1);
    ASSERT_EQ(loaded.GetDeviceCount(), 2);
    EXPECT_STREQ(loaded.GetDevice(0)->GetRuntimeClass()->m_lpszClassName, "CGps");
    EXPECT_STREQ(loaded.GetDevice(1)->GetRuntimeClass()->m_lpszClassName, "CT70Mag");
    EXPECT_EQ(loaded.GetDevice(1)->GetAlias(), "TALVIN");
    EXPECT_NE(dynamic_cast<CMapWnd*>(loaded.GetDevice(0)->GetDisplay()), nullptr);
    auto* chart = dynamic_cast<CSlotWnd*>(loaded.GetDevice(1)->GetDisplay());
    ASSERT_NE(chart, nullptr);
    EXPECT_GT(chart->GetSlotCount(), 0);
    EXPECT_EQ(loaded.m_pageFileName, surveyFile + ".page");
    EXPECT_EQ(loaded.m_interpolator.m_saSpare.size(), 16u);
}
