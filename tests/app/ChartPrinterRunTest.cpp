// A survey of a replayed GPS and T70 plotting on the direct chart printer,
// on a simulated parallel port, and the same survey without a port.
#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "instruments/gps/Gps.h"
#include "magnetometers/T70ChannelDefaults.h"
#include "magnetometers/T70Mag.h"
#include "output/chartprinter/ChartStreamDecoder.h"
#include "output/chartprinter/ParallelPortPins.h"
#include "output/chartprinter/Printrex.h"
#include "platform/ParallelPort.h"
#include "platform/ui/UiSeams.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// The checksum is the XOR of the body's bytes alone, without the dollar sign and the star, as two
// upper-case hex digits: body "AB" gives 0x41 ^ 0x42 = 0x03 and so "$AB*03". The caller adds the
// line end.
std::string Nmea(const std::string& body)
{
    unsigned char sum = 0;
    for (char c : body)
        sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", sum);
    return "$" + body + tail;
}

// A test sets its port opener first, then calls StartSurvey, then SetupChartPrinter. m_survey
// stays null until StartSurvey, and AddReplayed needs it set.
class ChartPrinterRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/varnok-chart-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        // A walk through the program keeps the survey and what its devices replay.
        if (const char* keep = std::getenv("VARNOK_SAVE_SURVEY")) {
            // The kept survey needs its replay files beside it, so m_dir moves to the named file's
            // folder and the temporary one is dropped. A non-empty m_keep then stops TearDown from
            // deleting that folder.
            std::filesystem::remove_all(m_dir);
            m_dir = std::filesystem::path(keep).parent_path().string();
            m_keep = keep;
        }
        SetT70ChannelDefaults(m_defaults);
        SetMessageBoxResponder([](const std::string&, UINT) { return IDOK; });
        std::ofstream gps(m_dir + "/gps.sim", std::ios::binary);
        for (int i = 0; i < 400; ++i) {
            char body[128];
            // The seconds field wraps every 60 records while the latitude climbs by 0.01 minute,
            // from 4807.0000 to 4810.9900 at i = 399, so the minutes need no carry into the
            // degrees.
            std::snprintf(body, sizeof body, "GPGGA,1000%02d.00,%09.4f,N,01131.0000,E,2,08,0.9,5.0,M,46.9,M,,",
                          i % 60, 4807.0 + i * 0.01);
            gps << Nmea(body) << "\r\n";
        }
        // Two sensors' field and signal, the field swinging over several spans.
        std::ofstream mag(m_dir + "/t70.sim", std::ios::binary);
        // The first field climbs from 50000 to 50395 and falls back every 80 records; the second
        // sinks from 49950 to 49803 and jumps back every 50, so their difference keeps changing
        // too.
        for (int i = 0; i < 400; ++i)
            mag << 50000 + (i % 80) * 5 << " " << 900 + i % 7 << " " << 49950 - (i % 50) * 3 << " " << 950 << "\r\n";
    }
    void TearDown() override
    {
        // The open-survey pointer is cleared before the delete so that it never points at a
        // destroyed survey. If StartSurvey never ran, m_survey is null and the delete does
        // nothing.
        SetOpenSurvey(nullptr);
        delete m_survey;
        SetParallelPortOpener(nullptr);
        SetupParallelPortPins(0);
        SetPrinterPortInUse(0);
        SetMessageBoxResponder(nullptr);
        SetT70ChannelDefaults(nullptr);
        std::error_code ec;
        if (m_keep.empty())
            std::filesystem::remove_all(m_dir, ec);
    }

    template <class T>
    T* AddReplayed(const char* alias, const char* file)
    {
        auto* d = new T;
        d->SetAlias(alias);
        d->m_replayFromFile = 1;
        d->m_replayPacing = 0;
        d->m_replayPauseMs = 20;
        d->m_replayFile = m_dir + "/" + file;
        m_survey->AddDevice(d);
        return d;
    }

    // Starts the survey; the T70's layout is the default for two magnetometers.
    void StartSurvey()
    {
        m_survey = new CDeviceArray;
        SetOpenSurvey(m_survey);
        // The order of adding matters: the GPS comes first, and the test without a port fetches
        // the magnetometer as device 1.
        AddReplayed<CGps>("G", "gps.sim");
        CT70Mag* mag = AddReplayed<CT70Mag>("M", "t70.sim");
        mag->EditTables([](T70Tables& t) {
            for (int r = 0; r < T70_ROWS; ++r) {
                t.rows[r] = {};
                if (r >= 2)
                    continue;
                t.rows[r].enabled = 1;
                t.rows[r].channelCount = 1;
                t.rows[r].selected[0] = 1;
            }
        });
        ASSERT_EQ(m_survey->StartAllDevices(), 1);
        mag->GetPrinterLayout().CreateDefaultSlots(mag, 3, 0);
        m_survey->m_chartPrinter.m_chartSpeed = 10; // a busy chart for a short run
        m_survey->CreatePrinterClients();
    }

    // Lets the survey run, the main window's messages included.
    static void RunFor(std::chrono::milliseconds span)
    {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::string m_dir;
    std::string m_keep;
    T7xCalibrationEntry m_defaults[T7X_SENSORS * T7X_CHANNELS];
    CDeviceArray* m_survey = nullptr;
};

} // namespace

TEST_F(ChartPrinterRun, ReplayedSurveyPlotsTracesAndPositionsOnThePort)
{
    auto sim = std::make_shared<CSimParallelPort>();
    sim->SetStatus(0x90);
    // The opener ignores the port number and hands out the same simulator each time. The test
    // holds its own reference, so the strobed bytes can still be read after the printer has
    // stopped.
    SetParallelPortOpener([sim](int) { return sim; });
    StartSurvey();
    const char* seconds = std::getenv("VARNOK_CHART_RUN_S");
    ASSERT_EQ(m_survey->SetupChartPrinter(), 1);
    if (seconds) {
        RunFor(std::chrono::seconds(std::atoi(seconds)));
    } else {
        // Until the strip has some length; a loaded machine plots slower.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Each pass decodes the whole stream from its beginning. Waiting for 150 rows leaves a
        // margin over the later check for more than 100; after 60 seconds the loop gives up and
        // that check decides.
        while (std::chrono::steady_clock::now() < end && DecodeChartStream(sim->Strobed(), 216).rows.size() < 150)
            RunFor(std::chrono::milliseconds(500));
    }
    ASSERT_EQ(m_survey->StopChartPrinter(), 1);
    EXPECT_EQ(m_survey->m_chartPrinter.GetLastReportedCode(), 0);
    if (!m_keep.empty())
        m_survey->SaveProject(m_keep, 1);

    const DecodedChart chart = DecodeChartStream(sim->Strobed(), 216);
    if (const char* png = std::getenv("VARNOK_CHART_PNG"))
        chart.ToImage().save(png);
    std::string text;
    for (const auto& t : chart.text)
        text += t + "|";
    EXPECT_NE(text.find("Trace Name:mag1 Origin:2 Width:5"), std::string::npos) << text;
    EXPECT_NE(text.find("Trace Name:grad Origin:12"), std::string::npos) << text;
    ASSERT_GT(chart.rows.size(), 100u);
    // Dots inside the mag1 slot (columns 2..6), off the column marks.
    int traceDots = 0;
    // A column is 80 dots wide, so x runs from 162 to 557. The remainder test skips the dots
    // around each column border, such as 239, 240 and 241, so that a mark there does not count as
    // trace.
    for (std::size_t y = 0; y < chart.rows.size(); ++y)
        for (int x = 2 * 80 + 2; x < 7 * 80 - 2; ++x)
            if (x % 80 > 1 && x % 80 < 79 && chart.Dot(x, static_cast<int>(y)))
                ++traceDots;
    EXPECT_GT(traceDots, 50);
}

TEST_F(ChartPrinterRun, WithoutAPortTheSurveyRunsOnAfterCodeFour)
{
    SetParallelPortOpener([](int) { return std::shared_ptr<IParallelPort>(); });
    StartSurvey();
    std::vector<std::pair<UINT, WPARAM>> posted;
    const HWND frame = RegisterMessageTarget([&](UINT msg, WPARAM w, LPARAM) { posted.push_back({msg, w}); });
    SetMainWindowHandle(frame);
    m_survey->SetupChartPrinter();
    RunFor(std::chrono::milliseconds(500));
    // The handler writes into the local vector by reference, so it must be unregistered before the
    // test ends; the window handle is cleared first so that it does not name a removed target.
    SetMainWindowHandle(NULL_HWND);
    UnregisterMessageTarget(frame);
    EXPECT_EQ(m_survey->m_chartPrinter.GetLastReportedCode(), 4);
    EXPECT_NE(std::find(posted.begin(), posted.end(), std::make_pair(WM_CHART_PRINTER_ERROR, WPARAM(4))),
              posted.end());
    EXPECT_EQ(m_survey->m_chartPrinter.IsPlotting(), 0);
    CDevice* mag = m_survey->GetDevice(1);
    ASSERT_NE(mag, nullptr);
    EXPECT_TRUE(mag->IsRunning()) << "the survey runs on";
}
