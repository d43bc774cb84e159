// The surveys the wizard's answers build, and the whole wizard run against
// instruments on pseudo-terminals.
#include "app/AppTestSupport.h"

#include "RegExpTestSupport.h"
#include "app/survey/OpenSurvey.h"
#include "devices/DeviceArray.h"
#include "devices/WizardRunning.h"
#include "display/SlotWnd.h"
#include "instruments/NumericInstruments.h"
#include "instruments/gps/Gps.h"
#include "magnetometers/Mag.h"
#include "magnetometers/T70Mag.h"
#include "magnetometers/T76Mag.h"
#include "map/MapWnd.h"
#include "wizard/ProbeTestSupport.h"
#include "wizard/dialogs/SurveyWizard.h"
#include "wizard/dialogs/WizardPages.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class SurveyFromWizard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        BindRegExpLibrary();
        char tmpl[] = "/tmp/varnok-wizard-XXXXXX";
        m_dir = mkdtemp(tmpl);
        GiveSurveyFrame(app);
        app.m_strNewSurveyPath = (m_dir / "w.Survey").string();
        app.m_strNewSurveyName = "w.Survey";
        // Ports nobody answers on: the devices start without data.
        app.m_nWizardGpsPort = 200;
        app.m_nWizardMagPort = 201;
    }
    void TearDown() override
    {
        Close();
        g_bSurveyOpen = 0;
        g_strCurrentSurveyPath.clear();
        fs::remove_all(m_dir);
    }
    void Close()
    {
        app.CVarnokApp::CloseSurvey(0);
        DeleteOpenSurvey();
    }
    CDevice* Device(int i) const { return GetOpenSurvey()->GetDevice(i); }

    fs::path m_dir;
    MessageRecorder boxes;
    TestApp app;
};

} // namespace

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
            EXPECT_EQ(chart->GetSlotCount(), c.coilSlots);
        } else if (c.type != 6) {
            EXPECT_GT(chart->GetSlotCount(), 0);
        }
        EXPECT_TRUE(fs::exists(app.m_strNewSurveyPath));
        Close();
    }
}

TEST_F(SurveyFromWizard, LaybackGeometryReachesTheInterpolatorInMetres)
{
    struct Case
    {
        int type;
        int units;
        double b;
        int parallel;
        std::size_t sensorPoints; // one sensor position, or two for an array
        double layback;
    };
    const Case cases[] = {{3, 1, 328.0839895013123, 1, 2, 100.0 + 10.0 / 3.280839895013123},
                          {2, 0, 100.0, 1, 1, 110.0},
                          {5, 0, 50.0, 0, 2, 60.0}};
    for (const Case& c : cases) {
        app.m_nWizardMagType = c.type;
        app.m_nWizardUnits = c.units;
        app.m_dDistanceA = 10.0;
        app.m_dDistanceB = c.b;
        app.m_bParallelGeometry = c.parallel;
        app.m_saWizardColumns = {"MAG1", "LINE"};
        ASSERT_EQ(app.NewSurveyFromWizard(), 1);
        const CInterpolator& in = GetOpenSurvey()->m_interpolator;
        EXPECT_NEAR(in.m_dCableLayback, c.layback, 1e-9) << c.type;
        EXPECT_EQ(in.m_posPoints.size(), c.sensorPoints) << c.type;
        EXPECT_EQ(in.m_saSpare, (std::vector<std::string>{"MAG1", "LINE"}));
        Close();
    }
}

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
        EXPECT_EQ(printer.m_annotationColumn10, 70);
        EXPECT_GT(Device(1)->GetPrinterLayout().GetSlotCount(), 0);
        Close();
    }
}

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
