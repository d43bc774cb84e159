// The calibration report replaces an earlier file only when whole.
#include "FileTestSupport.h"
#include "magnetometers/dialogs/AutoCalibDlg.h"

#include <QLineEdit>

#include <gtest/gtest.h>

// Gives the calibration dialog two reading and value pairs, checks that both were kept, then hands
// ExpectEarlierFilesStay a callback that tries to save through accept(). The callback answers the
// path question itself, so the report goes to whichever path the helper passes in.
TEST(KeptFiles, CalibrationReportKeepsTheEarlierFile)
{
    CAutoCalibDlg calib;
    calib.m_title = "Calibration for sensor 1 channel 2:Depth";
    for (auto [reading, value] : {std::pair{100.0, "10"}, std::pair{200.0, "20"}}) {
        calib.AddReading(reading);
        calib.m_valueEdit->setText(value);
        calib.OnAdd();
    }
    ASSERT_EQ(calib.GetPoints().size(), 2u);
    ExpectEarlierFilesStay({
        {"calibration report",
         [&](const std::string& path) {
             calib.m_askReportPath = [&] { return path; };
             calib.accept();
             return -1;
         },
         "Could not write the calibration report.", "Could not write the calibration report."},
    });
}
