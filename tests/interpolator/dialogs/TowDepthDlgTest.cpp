// The tow depth dialog, worked as a user does.
#include "interpolator/dialogs/TowDepthDlg.h"
#include "platform/ui/UiSeams.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// While one of these lives, every message box is answered with OK and its text kept, so no test
// waits for a click. The responder holds this object's address, so the destructor clears it before
// texts is gone. Declare it ahead of the dialog: the dialog is then destroyed first, while the
// recorder still listens.
struct BoxRecorder
{
    std::vector<std::string> texts;
    BoxRecorder()
    {
        SetMessageBoxResponder([this](const std::string& t, UINT) {
            texts.push_back(t);
            return IDOK;
        });
    }
    ~BoxRecorder() { SetMessageBoxResponder(nullptr); }
};

// setText emits textChanged but not textEdited, so the recomputation these tests expect has to
// follow from the former.
void Retype(QLineEdit* edit, const char* text)
{
    edit->setText(text);
}

} // namespace

TEST(TowDepthDlg, ShowsTheSolutionAndRecomputesOnEachChange)
{
    CTowDepthDlg dlg;
    // Fields set before show() are what the widgets display afterwards: 2 selects "K-T71 CG tow".
    dlg.m_iModel = 2;
    dlg.show();
    EXPECT_EQ(dlg.m_lengthUnit->text(), "[m]");
    EXPECT_EQ(dlg.m_weightUnit->text(), "[kg]");
    EXPECT_EQ(dlg.m_model->currentText(), "K-T71 CG tow");
    // 36.8 down and 92.7 back is about 99.7 in a straight line, just under the 100.0 the cable
    // reaches hanging straight down below.
    EXPECT_EQ(dlg.m_sResult, "Depth [m]:      36.8\r\nLayback [m]:  92.7\r\nTension [N]:   215.8\r\n");

    Retype(dlg.m_speedEdit, "0.5"); // no drag: straight down, n = 3290
    EXPECT_EQ(dlg.m_sResult.rfind("Depth [m]:      100.0\r\nLayback [m]:  0.0\r\n", 0), 0u) << dlg.m_sResult;

    dlg.m_units->setCurrentIndex(1);
    EXPECT_EQ(dlg.m_lengthUnit->text(), "[f]");
    EXPECT_EQ(dlg.m_weightUnit->text(), "[lb]");
    EXPECT_EQ(dlg.m_sResult.rfind("Depth [f]:       328.2\r\nLayback [f]:   0.0\r\n", 0), 0u) << dlg.m_sResult;
}

TEST(TowDepthDlg, SwitchingUnitsTwiceRestoresTheEntries)
{
    CTowDepthDlg dlg;
    dlg.show();
    Retype(dlg.m_lengthEdit, "123.4");
    Retype(dlg.m_weightEdit, "7.5");
    dlg.m_units->setCurrentIndex(1);
    // 123.4 m becomes about 404.86 ft. The 1e-9 tolerance means the edit text must carry nearly
    // full precision; a value rounded for display would fail here and drift on the way back.
    EXPECT_NEAR(dlg.m_lengthEdit->text().toDouble(), 123.4 / 0.3048, 1e-9);
    EXPECT_NEAR(dlg.m_weightEdit->text().toDouble(), 7.5 / 0.4535924, 1e-9);
    dlg.m_units->setCurrentIndex(0);
    EXPECT_NEAR(dlg.m_lengthEdit->text().toDouble(), 123.4, 1e-9);
    EXPECT_NEAR(dlg.m_weightEdit->text().toDouble(), 7.5, 1e-9);
    EXPECT_EQ(dlg.m_sResult.rfind("Depth [m]:", 0), 0u);
}

TEST(TowDepthDlg, OutOfRangeEntryIsReportedAndKeepsTheLastResult)
{
    BoxRecorder boxes;
    CTowDepthDlg dlg;
    dlg.show();
    const std::string before = dlg.m_sResult;
    Retype(dlg.m_speedEdit, "20000");
    ASSERT_FALSE(boxes.texts.empty());
    EXPECT_EQ(boxes.texts.back(), "Enter a number between 0 and 10000.");
    EXPECT_EQ(dlg.m_sResult, before);

    // a refused entry also keeps the dialog open and the units where they were
    dlg.m_units->setCurrentIndex(1);
    // The speed field still holds 20000, so the change of units is refused and the combo box
    // returns to index 0.
    EXPECT_EQ(dlg.m_units->currentIndex(), 0);
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());
}

TEST(TowDepthDlg, OkHandsBackTheEnteredValues)
{
    CTowDepthDlg dlg;
    dlg.m_iUnits = 1;
    dlg.m_dCableLength = 250;
    dlg.m_iCableType = 2;
    dlg.show();
    EXPECT_EQ(dlg.m_cable->currentText(), "Kevlar");
    EXPECT_EQ(dlg.m_lengthEdit->text(), "250");
    dlg.m_model->setCurrentIndex(3);
    Retype(dlg.m_lengthEdit, "300");
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.m_iModel, 3);
    // The length comes back as typed, in the unit m_iUnits selects, with no conversion to metres.
    EXPECT_EQ(dlg.m_dCableLength, 300.0);
    EXPECT_EQ(dlg.m_iUnits, 1);
}
