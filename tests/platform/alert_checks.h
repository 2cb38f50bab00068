// What the alert tests check of a message box's labels.
#pragma once

#include <algorithm>

#include <QLabel>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace lvtest {

/// Whether label shows all of its text: each line within the label's width (wrapped there when
/// the label wraps) and all lines within its height.
inline testing::AssertionResult showsWhole(const QLabel& label) {
    const QRect room = label.contentsRect();
    const int flags = Qt::AlignLeft | Qt::AlignTop | (label.wordWrap() ? Qt::TextWordWrap : 0);
    const QRect needed =
        label.fontMetrics().boundingRect(QRect(0, 0, room.width(), 1 << 20), flags, label.text());
    if (label.isVisible() && needed.width() <= room.width() && needed.height() <= room.height())
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << (label.isVisible() ? "" : "hidden ") << (label.wordWrap() ? "wrapping" : "one-line")
           << " label " << room.width() << " x " << room.height() << " for text of "
           << needed.width() << " x " << needed.height();
}

/// Whether label, when its text wraps, reads in lines of some forty characters or more rather
/// than in a column of a word or two.
inline testing::AssertionResult wrapsAtAReadingWidth(const QLabel& label) {
    const QFontMetrics metrics = label.fontMetrics();
    const int oneLine =
        metrics.boundingRect(QRect(0, 0, 1 << 20, 1 << 20), Qt::AlignLeft, label.text()).width();
    const int width = label.contentsRect().width();
    if (oneLine <= width || width >= 40 * metrics.averageCharWidth())
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "wrapped at " << width << " px, " << width / std::max(1, metrics.averageCharWidth())
           << " characters";
}

/// Expects box's bold and informative texts to show whole, a long one wrapped at a width that
/// reads.
inline void expectTextsWhole(const QMessageBox& box) {
    for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
        SCOPED_TRACE(name);
        const auto* label = box.findChild<QLabel*>(name);
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(showsWhole(*label));
        EXPECT_TRUE(wrapsAtAReadingWidth(*label));
    }
}

}  // namespace lvtest
