#pragma once

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace vellumby::test {

// Presses `key` (with `modifiers`) where the keyboard is, as the user does; false when no
// widget has the keyboard.
inline bool pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focused = QApplication::focusWidget();
    if (!focused) return false;
    QTest::keyClick(focused, key, modifiers);
    return true;
}

// Presses Tab, starting in the window of `target`, until `target` has the keyboard (at most
// `limit` presses): the Tab order the user meets. False when Tab never reaches it.
inline bool tabTo(QWidget* target, int limit = 40) {
    QWidget* window = target->window();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window)) return false;
    if (!QApplication::focusWidget() || QApplication::focusWidget()->window() != window)
        window->setFocus(Qt::OtherFocusReason);
    for (int press = 0; press < limit; ++press) {
        if (QApplication::focusWidget() == target) return true;
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window,
                        Qt::Key_Tab);
    }
    return QApplication::focusWidget() == target;
}

}  // namespace vellumby::test
