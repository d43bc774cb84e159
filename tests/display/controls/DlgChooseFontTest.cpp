// The tool-tip font dialog: what OK, Cancel and "Restore defaults" hand back.
#include "display/controls/ColorBtn.h"
#include "display/controls/DlgChooseFont.h"

#include <QFontDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

// Closes the dialog in three ways, with OK, "Restore defaults" and Cancel, and reads its public
// result fields after exec() returns. Each closing action is queued with a zero-delay timer
// beforehand, because exec() blocks until the dialog ends.
TEST(DlgChooseFont, OkTakesFontAndColoursRestoreAndCancel)
{
    QFont big(QStringLiteral("DejaVu Sans"));
    big.setPointSize(40);
    CDlgChooseFont ok(big, 0x0000FF, 0xE1FFFF);
    ok.m_fonts->setCurrentFont(big);
    ok.m_background->m_color = 0x00FF00;
    QTimer::singleShot(0, &ok, [&] { ok.accept(); });
    ASSERT_EQ(ok.exec(), QDialog::Accepted);
    EXPECT_EQ(ok.m_font.pointSize(), CDlgChooseFont::MAX_POINTS); // sizes stay within 4..32
    EXPECT_EQ(ok.m_textColor, 0x0000FFu);
    EXPECT_EQ(ok.m_backColor, 0x00FF00u);
    EXPECT_EQ(ok.m_restoreDefaults, 0);

    CDlgChooseFont restore(big, 0, 0);
    // The click alone has to end exec() with Accepted, as nothing here calls accept() for this
    // dialog.
    QTimer::singleShot(0, &restore, [&] { QTest::mouseClick(restore.m_restore, Qt::LeftButton); });
    ASSERT_EQ(restore.exec(), QDialog::Accepted);
    EXPECT_EQ(restore.m_restoreDefaults, 1);

    CDlgChooseFont cancel(big, 0, 0);
    QTimer::singleShot(0, &cancel, [&] { cancel.reject(); });
    EXPECT_EQ(cancel.exec(), QDialog::Rejected);
}
