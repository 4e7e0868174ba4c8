#pragma once

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLayoutItem>
#include <QPointer>
#include <QScrollArea>
#include <QSet>
#include <QStringList>
#include <QTest>
#include <vector>

#include "support/clipped_texts.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "widgets/bottom_sheet.h"
#include "widgets/dialog.h"

namespace vellumby::test {

// A window a dialog is walked in: the screen's look and the window's height.
struct DialogWindow {
    ScreenLook look;
    int height;
};

// The windows every dialog is walked in: the lowest and narrowest (267 x 260) in both languages
// at both fonts, a phone's (320 x 640) and a wide one (1280 x 800), each in both languages.
inline constexpr DialogWindow kDialogWindows[] = {{{"en", 267, 20}, 260},  {{"ru", 267, 20}, 260},
                                                  {{"ru", 267, 14}, 260},  {{"en", 267, 14}, 260},
                                                  {{"ru", 320, 20}, 640},  {{"en", 320, 14}, 640},
                                                  {{"ru", 1280, 20}, 800}, {{"en", 1280, 14}, 800}};

// The windows every main screen is walked in: the dialogs' and, beyond them, a phone's in both
// languages at both fonts.
inline std::vector<DialogWindow> screenWindows() {
    std::vector<DialogWindow> windows(std::begin(kDialogWindows), std::end(kDialogWindows));
    windows.push_back({{"en", 320, 20}, 640});
    windows.push_back({{"ru", 320, 14}, 640});
    return windows;
}

// Whether `control` lies whole inside `card`, and inside the view of every scroll area around
// it within the card: what the user sees of it. A control taller than the view it scrolls in (a
// box of several lines in a very short window) is in view when it fills that view's height.
inline bool wholeInView(const QWidget* card, QWidget* control) {
    QRect visible(control->mapTo(card, QPoint()), control->size());
    for (QWidget* up = control->parentWidget(); up && up != card; up = up->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(up);
        if (!area) continue;
        const QRect view = area->viewport()->rect();
        const QRect placed(control->mapTo(area->viewport(), QPoint()), control->size());
        const bool fills = placed.height() > view.height() && placed.top() <= view.top() &&
                           placed.bottom() >= view.bottom() && placed.left() >= view.left() &&
                           placed.right() <= view.right();
        if (!fills && !view.contains(placed)) return false;
        visible &= QRect(area->viewport()->mapTo(card, QPoint()), view.size());
    }
    return QRect(QPoint(), card->size()).contains(visible);
}

// Whether a layout gave `control` less height than it asks for: a squeezed control cuts its own
// content. A control that scrolls its content may have less than it asks for, not less than
// its least.
inline bool squeezed(QWidget* control) {
    const QWidgetItem item(control);
    const int least = item.minimumSize().height();
    if (qobject_cast<QAbstractScrollArea*>(control)) return control->height() < least;
    return control->height() < qMax(least, item.sizeHint().height());
}

// What the user of an open dialog or sheet (`overlay`, over its window) can reach, in a short
// window too: the card lies inside the window and shows every text whole where it is scrolled
// to and every control at its full height, its own buttons are in view, and Tab, from the control
// the overlay opened in, brings the keyboard to each of its controls, each coming into view whole.
inline void expectEveryControlInReach(QWidget* overlay, ModalCard* card) {
    EXPECT_TRUE(overlay->rect().contains(card->geometry()));
    EXPECT_EQ(settledClippedTexts(card), QStringList());
    QSet<QWidget*> controls;
    for (QWidget* each : card->findChildren<QWidget*>()) {
        if (!takesTabFocus(each)) continue;
        EXPECT_FALSE(squeezed(each))
            << each->metaObject()->className() << " " << each->objectName().toStdString();
        if (card->isAnswerButton(each)) EXPECT_TRUE(wholeInView(card, each));
        // A control that hands its keyboard on (a calendar to its days) is reached as the part
        // it hands it to.
        QWidget* target = each;
        while (target->focusProxy()) target = target->focusProxy();
        controls.insert(target);
    }
    // The keyboard is the window's: it is the active one.
    overlay->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(overlay->window()));
    QSet<QWidget*> reached;
    for (int press = 0; press <= controls.size(); ++press) {
        QPointer<QWidget> focused = QApplication::focusWidget();
        ASSERT_TRUE(focused && card->isAncestorOf(focused));
        reached.insert(focused);
        // On a busy machine the scroll that brings it into view can come some events later.
        EXPECT_TRUE(processEventsUntil([&] { return focused && wholeInView(card, focused); }, 5000))
            << (focused ? focused->objectName().toStdString() : std::string("(gone)"));
        ASSERT_TRUE(focused);
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    EXPECT_EQ(reached, controls);
}

// The names (else the class names) of the controls Tab (or Shift+Tab) brings the keyboard to from
// `from` on a screen until it reaches `to`, each checked as the user meets it: no scrolling area
// holding other controls (it shows no mark of the keyboard), and whole in view in `window`.
inline QStringList tabWalk(QWidget* window, QWidget* from, QWidget* to, bool forward) {
    from->setFocus(Qt::OtherFocusReason);
    QStringList met;
    for (int press = 0; press < 60; ++press) {
        QTest::keyClick(QApplication::focusWidget(), forward ? Qt::Key_Tab : Qt::Key_Backtab,
                        forward ? Qt::NoModifier : Qt::ShiftModifier);
        QPointer<QWidget> focused = QApplication::focusWidget();
        if (!focused) {
            ADD_FAILURE() << "the keyboard is nowhere";
            break;
        }
        if (focused == to) break;
        const QString name = focused->objectName().isEmpty()
                                 ? QString::fromLatin1(focused->metaObject()->className())
                                 : focused->objectName();
        met << name;
        EXPECT_EQ(qobject_cast<QScrollArea*>(focused.data()), nullptr) << name.toStdString();
        EXPECT_TRUE(processEventsUntil([&] { return focused && wholeInView(window, focused); }))
            << name.toStdString();
    }
    return met;
}

inline void expectEveryControlInReach(Dialog* dialog) {
    expectEveryControlInReach(dialog, dialog->card());
}
inline void expectEveryControlInReach(BottomSheet* sheet) {
    expectEveryControlInReach(sheet, sheet->panel());
}

}  // namespace vellumby::test
