// "Display refresh rate" and "Varnok warning" worked with the mouse.
#include "display/dialogs/RefreshDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Works two dialogs with the mouse and compares their public members with what the controls show.
// A test sets the members, calls ToControls to fill the controls, clicks, and reads the members
// again after closing. Press shows the dialog without a modal loop, so the outcome can be read as
// soon as it returns.
void Press(QDialog& dlg, QDialogButtonBox::StandardButton which)
{
    dlg.show();
    QTest::mouseClick(dlg.findChild<QDialogButtonBox*>()->button(which), Qt::LeftButton);
}
} // namespace

TEST(RefreshDlg, SetDefaultsThenOkCancelKeeps)
{
    CRefreshDlg dlg;
    dlg.m_displayRate = 6;
    dlg.m_interpolatorRate = 5;
    dlg.ToControls();
    // The rate members are list positions from 0, so 6 is the last of the seven entries.
    EXPECT_EQ(dlg.DisplayList()->currentText(), "1Hz");
    EXPECT_EQ(dlg.DisplayList()->count(), 7);
    for (QPushButton* b : dlg.findChildren<QPushButton*>())
        if (b->text() == "Set defaults")
            QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(dlg.DisplayList()->currentText(), "100Hz");
    EXPECT_EQ(dlg.InterpolatorList()->currentText(), "Not limited");
    Press(dlg, QDialogButtonBox::Ok);
    // Position 2 is "100Hz" and position 0 of the other list is "Not limited".
    EXPECT_EQ(dlg.m_displayRate, 2);
    EXPECT_EQ(dlg.m_interpolatorRate, 0);

    CRefreshDlg cancelled;
    cancelled.m_displayRate = 4;
    cancelled.ToControls();
    cancelled.DisplayList()->setCurrentIndex(1);
    Press(cancelled, QDialogButtonBox::Cancel);
    EXPECT_EQ(cancelled.m_displayRate, 4);
}

TEST(WarningOnceDlg, TheBoxCountsOnlyWithOk)
{
    for (bool ok : {true, false}) {
        CWarningOnceDlg dlg;
        dlg.m_message = "This action will stop logging, reset Interpolator\nand resume logging with new layback.";
        dlg.ToControls();
        dlg.show();
        EXPECT_FALSE(dlg.DoNotShowBox()->isChecked());
        EXPECT_TRUE(dlg.MessageLabel()->text().startsWith("This action will stop logging"));
        QTest::mouseClick(dlg.DoNotShowBox(), Qt::LeftButton);
        Press(dlg, ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
        EXPECT_EQ(dlg.result(), ok ? QDialog::Accepted : QDialog::Rejected);
        // The member is 1 after Cancel as well, so the result code is what tells the two endings
        // apart.
        EXPECT_EQ(dlg.m_doNotShow, 1);
    }
}
