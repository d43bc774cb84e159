// The in-place editing list worked with the mouse and keys.
#include "display/controls/MyListCtrl.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Drives a 3 by 3 editing list with mouse and key events and checks which editor opens, what
// reaches the cell and what endLabelEdit reports. The fixture gives the columns different roles: 0
// is read-only, 1 takes plain text and 2 has a drop list. Tests turn a row and column into a
// viewport point with Cell, send the event there and fetch the open editor through GetEditor. The
// signal handler appends each ending to ends, where the drop list test looks for the cancelled
// flag.
struct Table
{
    CMyListCtrl list;
    std::vector<std::tuple<int, int, QString, bool>> ends;
    Table()
    {
        list.setColumnCount(3);
        list.setRowCount(3);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                list.setItem(r, c, new QTableWidgetItem(QString("r%1c%2").arg(r).arg(c)));
        // Matches two of the four choices set below, positions 1 and 3, so a test can tell which
        // duplicate gets preselected.
        list.item(1, 2)->setText("B");
        list.resize(400, 300);
        list.SetReadOnlyColumns({0});
        list.SetListColumns({2});
        list.SetListChoices({2, 0, 3}, {"A", "B", "C", "B"});
        QObject::connect(&list, &CMyListCtrl::endLabelEdit, [this](int r, int c, const QString& t, bool cancelled) {
            ends.emplace_back(r, c, t, cancelled);
        });
        list.show();
        QApplication::setActiveWindow(&list);
    }
    QPoint Cell(int r, int c) const { return list.visualRect(list.model()->index(r, c)).center(); }
};

} // namespace

TEST(MyListCtrl, DropListRowsFollowTheChoices)
{
    // 60 choices stop at 10 rows, while 4 and 0 choices still get 3, so both limits are covered as
    // well as a value between them.
    for (auto [choices, rows] : {std::pair{12, 4}, {4, 3}, {60, 10}, {0, 3}})
        EXPECT_EQ(CInPlaceList::DropRows(choices), rows) << choices;
}

TEST(MyListCtrl, ChoiceColumnsOpenADropListPreselectingTheCell)
{
    Table t;
    QTest::mouseClick(t.list.viewport(), Qt::LeftButton, {}, t.Cell(1, 2));
    auto* drop = qobject_cast<CInPlaceList*>(t.list.GetEditor());
    ASSERT_NE(drop, nullptr);
    EXPECT_EQ(drop->count(), 4);
    EXPECT_EQ(drop->currentIndex(), 3); // the last "B"
    drop->setCurrentIndex(2);
    // Position 2 is "C". Commit writes it to the cell and ends the edit, which adds one entry to
    // ends with the cancelled flag off.
    drop->Commit();
    EXPECT_EQ(t.list.item(1, 2)->text(), "C");
    ASSERT_EQ(t.ends.size(), 1u);
    EXPECT_FALSE(std::get<3>(t.ends[0]));

    // a cell matching no choice preselects the first
    QTest::mouseClick(t.list.viewport(), Qt::LeftButton, {}, t.Cell(0, 2));
    drop = qobject_cast<CInPlaceList*>(t.list.GetEditor());
    ASSERT_NE(drop, nullptr);
    EXPECT_EQ(drop->currentIndex(), 0);
    // The preselected "A" must not reach the cell when the list is left with Escape.
    QTest::keyClick(drop, Qt::Key_Escape);
    EXPECT_EQ(t.list.item(0, 2)->text(), "r0c2");
    EXPECT_TRUE(std::get<3>(t.ends.back()));
}

TEST(MyListCtrl, DoubleClickEditsReadOnlyColumnsRefuse)
{
    Table t;
    // on a choice column the double click ends with the edit box
    QTest::mouseDClick(t.list.viewport(), Qt::LeftButton, {}, t.Cell(2, 2));
    auto* edit = qobject_cast<CInPlaceEdit*>(t.list.GetEditor());
    ASSERT_NE(edit, nullptr);
    // the drop list of the first click committed its preselected choice
    EXPECT_EQ(edit->text(), "A");
    // The cell ends as "typed" and not "Atyped", so the first key has to replace the text the box
    // opened with.
    QTest::keyClicks(edit, "typed");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(t.list.item(2, 2)->text(), "typed");
    EXPECT_EQ(t.list.currentRow(), 2);

    // Escape keeps the cell
    QTest::mouseDClick(t.list.viewport(), Qt::LeftButton, {}, t.Cell(1, 1));
    edit = qobject_cast<CInPlaceEdit*>(t.list.GetEditor());
    ASSERT_NE(edit, nullptr);
    QTest::keyClicks(edit, "zzz");
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(t.list.item(1, 1)->text(), "r1c1");

    // Column 0 is read-only from the fixture, so even a double click opens no editor.
    QTest::mouseDClick(t.list.viewport(), Qt::LeftButton, {}, t.Cell(0, 0));
    EXPECT_EQ(t.list.GetEditor(), nullptr);
}

TEST(MyListCtrl, AClickOutsideEveryCellKeepsTheSelection)
{
    Table t;
    t.list.setRowCount(2); // leaves room below the rows
    t.list.selectRow(1);
    QTest::mouseClick(t.list.viewport(), Qt::LeftButton, {}, QPoint(5, t.list.viewport()->height() - 5));
    EXPECT_EQ(t.list.currentRow(), 1);
    EXPECT_EQ(t.list.GetEditor(), nullptr);
    // choice columns set twice leave the read-only ones alone
    t.list.SetListColumns({1});
    t.list.SetListColumns({2});
    EXPECT_TRUE(t.list.IsReadOnlyColumn(0));
}

TEST(MyListCtrl, CheckedRowsAreDrawnYellowOnRed)
{
    Table t;
    // Counts the pixels of r, edges included, that have the given colour. The mask drops the alpha
    // byte, so only red, green and blue are compared.
    auto count = [](const QImage& img, const QRect& r, QRgb colour) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += (img.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
        return n;
    };
    const QRgb red = qRgb(255, 0, 0), yellow = qRgb(255, 255, 0);
    // Each side is pulled in by one pixel to keep grid lines and neighbouring cells out of the
    // count.
    auto cell = [&](int r, int c) { return t.list.visualRect(t.list.model()->index(r, c)).adjusted(1, 1, -1, -1); };

    // Without check boxes nothing is coloured.
    QImage plain = t.list.viewport()->grab().toImage();
    EXPECT_EQ(count(plain, cell(1, 1), red), 0);

    t.list.SetCheckBoxes(true);
    t.list.clearSelection();
    t.list.clearSelection();
    // The check box sits in column 0, but its state has to colour all three cells of row 1 and
    // leave rows 0 and 2 alone.
    t.list.item(1, 0)->setCheckState(Qt::Checked);
    QImage img = t.list.viewport()->grab().toImage();
    for (int c = 0; c < 3; ++c) {
        const QRect r = cell(1, c);
        // The text covers part of the fill, so red needs more than half of the cell rather than
        // all of it.
        EXPECT_GT(count(img, r, red), r.width() * r.height() / 2) << c;
        EXPECT_GT(count(img, r, yellow), 0) << c; // the text
        EXPECT_EQ(count(img, cell(0, c), red), 0) << c;
        EXPECT_EQ(count(img, cell(2, c), yellow), 0) << c;
    }

    t.list.item(1, 0)->setCheckState(Qt::Unchecked);
    img = t.list.viewport()->grab().toImage();
    EXPECT_EQ(count(img, cell(1, 1), red), 0);
}
