#pragma once

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QSet>
#include <QTest>

#include "support/clipped_texts.h"
#include "widgets/dialog.h"

namespace vellumby::test {

// Whether `control` lies whole inside `card`, and inside the view of every scroll area around
// it within the card: what the user sees of it.
inline bool wholeInView(const QWidget* card, QWidget* control) {
    if (!QRect(QPoint(), card->size())
             .contains(QRect(control->mapTo(card, QPoint()), control->size())))
        return false;
    for (QWidget* up = control->parentWidget(); up && up != card; up = up->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(up);
        if (!area) continue;
        const QRect placed(control->mapTo(area->viewport(), QPoint()), control->size());
        if (!area->viewport()->rect().contains(placed)) return false;
    }
    return true;
}

// What the user of an open dialog can reach, in a short window too: the card lies inside the
// window and shows every text whole where it is scrolled to, its own buttons are in view, and
// Tab, from the control the dialog opened in, brings the keyboard to each of its controls, each
// coming into view whole.
inline void expectEveryControlInReach(Dialog* dialog) {
    ModalCard* card = dialog->card();
    EXPECT_TRUE(dialog->rect().contains(card->geometry()));
    EXPECT_EQ(settledClippedTexts(card), QStringList());
    QSet<QWidget*> controls;
    for (QWidget* each : card->findChildren<QWidget*>()) {
        if (takesTabFocus(each)) controls.insert(each);
        if (card->isAnswerButton(each)) EXPECT_TRUE(wholeInView(card, each));
    }
    // The keyboard is the window's: it is the active one.
    dialog->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog->window()));
    QSet<QWidget*> reached;
    for (int press = 0; press <= controls.size(); ++press) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused && card->isAncestorOf(focused));
        reached.insert(focused);
        EXPECT_TRUE(wholeInView(card, focused)) << focused->objectName().toStdString();
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    EXPECT_EQ(reached, controls);
}

}  // namespace vellumby::test
