/*
 * Checks ButtonMatrix on a 2 x 3 grid. Cells default to LVAButton and places outside the grid give
 * null. Replacing a cell deletes the old button and reparents the new one. Each click emits
 * cellClicked with row and column and selects that cell, and deselectAllCells clears the
 * selection.
 */
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "adjust/custom_controls.h"
#include "tests/platform/gui_application.h"

namespace {

TEST(CustomControlsMatrix, ClickSelectsOneCellAndReportsItsPlace) {
    lvtest::guiApplication();
    ButtonMatrix matrix(2, 3);
    EXPECT_NE(qobject_cast<LVAButton*>(matrix.cellAt(1, 2)), nullptr);
    EXPECT_EQ(matrix.cellAt(2, 0), nullptr);
    EXPECT_EQ(matrix.cellAt(0, -1), nullptr);

    // QPointer turns null once the replaced button is deleted.
    QPointer<QAbstractButton> old = matrix.cellAt(0, 1);
    auto* replacement = new QPushButton("Natural");
    matrix.setCellAt(0, 1, replacement);
    EXPECT_TRUE(old.isNull()) << "the replaced cell is deleted";
    EXPECT_EQ(replacement->parent(), &matrix);
    matrix.show();

    QSignalSpy clicked(&matrix, &ButtonMatrix::cellClicked);
    QTest::mouseClick(matrix.cellAt(1, 2), Qt::LeftButton);
    QTest::mouseClick(replacement, Qt::LeftButton);
    ASSERT_EQ(clicked.count(), 2);
    EXPECT_EQ(clicked[0], QVariantList({1, 2}));
    EXPECT_EQ(clicked[1], QVariantList({0, 1}));
    EXPECT_EQ(matrix.selectedRow(), 0);
    EXPECT_EQ(matrix.selectedColumn(), 1);
    matrix.deselectAllCells();
    EXPECT_EQ(matrix.selectedRow(), -1);
}

}  // namespace
