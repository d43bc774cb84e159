// "Slot window properties" on a window: what OK applies and Cancel keeps.
#include "../ChartTestSupport.h"

#include "display/dialogs/SlotWndPropertiesDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <gtest/gtest.h>

// Edits one window with three slots of 10, 20 and 30 seconds through the properties dialog. The
// drive helper repeats the same edits and varies only the closing button and the shared time
// scale; it returns 1 when they were applied and 0 when not. The runs build on each other, so the
// cancelled one comes first, while the window still has its old values.
TEST(SlotWndProperties, OkAppliesCancelKeeps)
{
    CSlotWnd w;
    for (double span : {10000.0, 20000.0, 30000.0}) {
        auto* s = new CSlotEx;
        s->SetTimeSpan(span);
        w.AddSlot(s);
    }
    w.SetSameTimeScale(0);
    auto drive = [&](bool ok, bool sameScale) {
        return EditSlotWndProperties(w, nullptr, [&](CSlotWndPropertiesDlg& dlg) {
            // Stands in for the colour picker: it hands back green at once, and true reports that
            // a colour was chosen.
            dlg.m_colourChooser = [](COLORREF& c) {
                c = 0x00FF00;
                return true;
            };
            dlg.BackgroundButton()->click();
            dlg.AutoCenterEdit()->setValue(100000);
            dlg.OrientationList()->setCurrentIndex(0); // "Vertical"
            dlg.SameTimeScaleBox()->setChecked(sameScale);
            return ok ? QDialog::Accepted : QDialog::Rejected;
        });
    };
    EXPECT_EQ(drive(false, true), 0);
    EXPECT_EQ(w.GetBackgroundColor(), 0xFFFFFFu);
    EXPECT_DOUBLE_EQ(w.GetSlot(2)->GetTimeSpan(), 30000.0);

    // Switching it off changes no slot.
    EXPECT_EQ(drive(true, false), 1);
    EXPECT_DOUBLE_EQ(w.GetSlot(2)->GetTimeSpan(), 30000.0);
    EXPECT_EQ(w.GetBackgroundColor(), 0x00FF00u);
    EXPECT_EQ(w.IsVerticalLayout(), 1);
    EXPECT_EQ(w.GetAutoCentreMinutes(), 100000);

    EXPECT_EQ(drive(true, true), 1);
    // Slots 1 and 2 drop from 20000 and 30000 to the 10000 that slot 0 has.
    EXPECT_DOUBLE_EQ(w.GetSlot(1)->GetTimeSpan(), 10000.0);
    EXPECT_DOUBLE_EQ(w.GetSlot(2)->GetTimeSpan(), 10000.0);
    EXPECT_EQ(w.GetSameTimeScale(), 1);
}
