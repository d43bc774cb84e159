/*
 * Fills the export dialog from its fields, works the controls as a user would and checks what OK
 * writes back. Functions stand in for the message box and the file chooser, so nothing waits for
 * input. A refused separation raises a message and leaves the stored value alone.
 */
#include "map/dialogs/GPXExportDlg.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

TEST(GPXExportDlg, ShowsTheSettingsAndTakesThemBackOnOk)
{
    std::vector<std::string> messages;
    SetMessageBoxResponder([&](const std::string& t, UINT) {
        messages.push_back(t);
        return IDOK;
    });
    CGPXExportDlg dlg;
    dlg.pointSeparation = 123.4567891;
    dlg.gpxFilePath = "/data/old.gpx";
    dlg.unitLabel = "f";
    dlg.alternateDirection = 0;
    dlg.routesPerDirection = 3;
    // The new path comes back only if the dialog hands over its current one.
    dlg.chooseFile = [](const std::string& current) { return current == "/data/old.gpx" ? "/data/new.gpx" : ""; };
    dlg.show();
    EXPECT_EQ(dlg.UnitLabel()->text(), "f");
    EXPECT_EQ(dlg.SeparationEdit()->text(), "123.4567891");
    EXPECT_FALSE(dlg.CountSpin()->isEnabled());
    dlg.AlternateCheck()->click();
    EXPECT_TRUE(dlg.CountSpin()->isEnabled());
    dlg.BrowseButton()->click();
    EXPECT_EQ(dlg.FileEdit()->text(), "/data/new.gpx");

    for (const char* bad : {"0.001", "2e9", "12m", ""}) {
        dlg.SeparationEdit()->setText(bad);
        dlg.accept();
        EXPECT_EQ(dlg.result(), QDialog::Rejected) << bad;
        EXPECT_EQ(dlg.pointSeparation, 123.4567891) << bad;
    }
    EXPECT_EQ(messages.size(), 4u);
    dlg.SeparationEdit()->setText("30.48");
    dlg.CountSpin()->setValue(2);
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.pointSeparation, 30.48);
    EXPECT_EQ(dlg.gpxFilePath, "/data/new.gpx");
    EXPECT_EQ(dlg.alternateDirection, 1);
    EXPECT_EQ(dlg.routesPerDirection, 2);
    // The responder holds a reference to the local messages, so it must be removed before the test
    // returns.
    SetMessageBoxResponder(nullptr);
}
