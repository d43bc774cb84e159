#pragma once
// The collection engine as the interpolator device builds it, a device that
// records what the engine tells it, and a UTC clock zone for byte-exact dates.
#include "InterpolatorTestUtil.h"

#include "devices/recording/EarlierRun.h"
#include "interpolator/Collect.h"
#include "interpolator/Interpolator.h"
#include "interpolator/geodesy/Geodesy.h"
#include "interpolator/geodesy/Utm.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace itest {

struct TestDevice : CInterpolator
{
    double meridian = 3.0;
    double suggested = 0.0;
    int autoResetSec = 0;
    int hours = -1;
    int line = 1;
    // Whether a logged line takes the rows (the current one); every time by default.
    std::function<bool(double timeMs)> inLine;
    int fieldNames = 0;
    std::string logName;
    std::string event;
    std::FILE* replaced = nullptr;
    // Counted apart from the handle because a hand-over may pass null, which looks the same as no
    // call if only the pointer is checked.
    int replacedCalls = 0;
    std::vector<std::string> headers, rows;
    std::vector<int> recorderFlags;
    std::string alarm[3];

    double GetCentralMeridian() const override { return meridian; }
    void SetCentralMeridian(double m) override { meridian = m; }
    void SetSuggestedCentralMeridian(double m) override { suggested = m; }
    int GetAutoResetSec() const override { return autoResetSec; }
    void ShowAlarmLines(const std::string& a, const std::string& b, const std::string& c) override
    {
        alarm[0] = a;
        alarm[1] = b;
        alarm[2] = c;
    }
    std::string GetLogFileName() const override { return logName; }
    void OnLogFileReplaced(std::FILE* f) override
    {
        replaced = f;
        ++replacedCalls;
    }
    int GetIncrementalLogHours() const override { return hours; }
    // The survey's decision on an earlier run's records; none by default.
    CEarlierRun* earlierRun = nullptr;
    CEarlierRun* GetEarlierRun() const override { return earlierRun; }
    int GetLineNumber() const override { return line; }
    // The number is written whatever the answer. An empty inLine has to be tested before the call,
    // since calling an empty std::function throws.
    int GetLoggedLineAt(double timeMs, int& number) const override
    {
        number = line;
        return !inLine || inLine(timeMs);
    }
    std::string FormatEventMarks() const override { return event; }
    int GetFieldNameCount() const override { return fieldNames; }
    void CollectFieldNames(const std::string& h) override { headers.push_back(h); }
    // The row is passed on unchanged, so the text an output receives can be compared directly with
    // the entries in rows.
    int FormatInterpolatorOutput(const std::string& row, std::string& text) override
    {
        rows.push_back(row);
        text = row;
        return 1;
    }
    void ReportToRecorder(double, int flag) override { recorderFlags.push_back(flag); }
};

inline std::unique_ptr<CCollect> MakeEngine(int targets = 0, int magCapacity = 32000, int fixCapacity = 32000)
{
    auto e = std::make_unique<CCollect>(2048, 4, 3.0, 2000000, fixCapacity, 65535, 2048, "gps", 2, 16, 8,
                                        magCapacity, 65535, 2048, "magn", 33554432, targets);
    // Rows are formatted for the device only while an output takes them.
    e->m_serialWriter = [](const std::string&) {};
    return e;
}

// Dates in UTC, the grid on zone 31 (central meridian 3 E, WGS-84).
class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        // Kept beside the text so that TearDown can tell a TZ that was unset from one set to an
        // empty value.
        m_hadTz = tz != nullptr;
        if (tz)
            m_tz = tz;
        setenv("TZ", "UTC", 1);
        SetUtmParameters(3.0, WGS84_A, 298.257223563);
        m_dir = std::filesystem::temp_directory_path() / ("varnok_engine_" + std::to_string(::getpid()) + "_"
                                                          + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The name holds the process id and the test name, so tests running side by side stay
        // apart; anything left under the same name is cleared first.
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override
    {
        if (m_hadTz)
            setenv("TZ", m_tz.c_str(), 1);
        else
            unsetenv("TZ");
        std::filesystem::remove_all(m_dir);
    }
    std::string Path(const std::string& name) const { return (m_dir / name).string(); }
    // Binary mode keeps line ends as written. A file that can't be opened also gives an empty
    // string, so an empty result doesn't prove that the file exists.
    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path m_dir;

private:
    bool m_hadTz = false;
    std::string m_tz;
};

}
