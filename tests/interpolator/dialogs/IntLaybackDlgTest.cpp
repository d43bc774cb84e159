// The layback change dialog.
#include "interpolator/dialogs/IntLaybackDlg.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Drives the layback change dialog without an operator: values set in its members reach the
// widgets through show(), and accept() checks the widgets and writes them back. The first test
// makes that round trip in feet, the second shows that refused input leaves the dialog open and
// the stored cable length as it was.
TEST(IntLaybackDlg, ShowsTheValuesAndHandsBackTheTypedOnes)
{
    CIntLaybackDlg dlg("(f)");
    dlg.m_dCableOut = 100.0 * 3.280839895013123;
    dlg.m_dGpsWinch = 6.5;
    dlg.m_iNextLine = 17;
    dlg.m_bWarn = 1;
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Change layback");
    EXPECT_EQ(dlg.m_cableUnit->text(), "(f)");
    EXPECT_EQ(dlg.m_winchUnit->text(), "(f)");
    EXPECT_NEAR(dlg.m_cableEdit->text().toDouble(), 328.08, 0.005);
    EXPECT_EQ(dlg.m_winchEdit->text(), "6.5");
    EXPECT_EQ(dlg.m_lineSpin->value(), 17);
    EXPECT_TRUE(dlg.m_warnCheck->isChecked());

    // 328.08 ft is 99.9988 m, so the stored length can differ from 100 m by about a millimetre
    // after typing.
    dlg.m_cableEdit->setText("328.08");
    dlg.m_warnCheck->click();
    dlg.m_lineSpin->setValue(18);
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_NEAR(dlg.m_dCableOut / 3.280839895013123, 100.0, 0.005); // within the typed rounding
    EXPECT_EQ(dlg.m_bWarn, 0);
    EXPECT_EQ(dlg.m_iNextLine, 18);
}

TEST(IntLaybackDlg, RefusesNegativeOrTextAndKeepsTheValues)
{
    std::vector<std::string> boxes;
    SetMessageBoxResponder([&](const std::string& t, UINT) {
        boxes.push_back(t);
        return IDOK;
    });
    CIntLaybackDlg dlg("(m)");
    dlg.m_dCableOut = 40;
    dlg.show();
    // -1 parses as a number but fails the range, while "abc" fails the parsing, hence two
    // different messages.
    dlg.m_winchEdit->setText("-1");
    dlg.accept();
    dlg.m_winchEdit->setText("abc");
    dlg.accept();
    SetMessageBoxResponder(nullptr);
    EXPECT_EQ(boxes, (std::vector<std::string>{"Enter a number between 0 and 10000000.", "Enter a number."}));
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.m_dCableOut, 40.0);
}
