/*
 * Finds pop-up menus and widgets once they are on screen and sends them synthetic mouse clicks.
 * Clicking by name goes from shownMenu to menuEntry to the overload that takes pointers, and each
 * miss on the way becomes a gtest failure with its reason instead of a click.
 */
#include "support/menu_clicks.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include "support/run_task.h"

namespace vellumby::test {

QMenu* shownMenu(const QString& objectName, int timeoutMs) {
    QMenu* found = nullptr;
    // The wait's own result is not needed: found stays null when the time runs out, and that null
    // is what the caller gets.
    processEventsUntil(
        [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* menu = qobject_cast<QMenu*>(widget);
                if (!menu || !menu->isVisible()) continue;
                if (!objectName.isEmpty() && menu->objectName() != objectName) continue;
                found = menu;
                return true;
            }
            return false;
        },
        timeoutMs);
    return found;
}

QAction* menuEntry(QMenu* menu, const QString& key) {
    if (!menu) return nullptr;
    for (QAction* action : menu->actions()) {
        // Separators are actions too, and an action without data reads as an empty key, so an
        // empty key would otherwise match a separator.
        if (!action->isSeparator() && action->data().toString() == key) return action;
    }
    return nullptr;
}

void clickMenuEntry(QMenu* menu, QAction* entry) {
    const QRect area = menu->actionGeometry(entry);
    // Over the entry first, as a pointer arrives there before it presses.
    QTest::mouseMove(menu, area.center());
    QTest::mouseClick(menu, Qt::LeftButton, {}, area.center());
}

::testing::AssertionResult clickMenuEntry(const QString& objectName, const QString& key) {
    QMenu* menu = shownMenu(objectName);
    if (!menu) return ::testing::AssertionFailure() << "no menu " << objectName.toStdString();
    QAction* entry = menuEntry(menu, key);
    if (!entry)
        return ::testing::AssertionFailure()
               << "no entry " << key.toStdString() << " in " << objectName.toStdString();
    if (!entry->isEnabled() || !entry->isVisible())
        return ::testing::AssertionFailure() << "the entry " << key.toStdString() << " is off";
    clickMenuEntry(menu, entry);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult clickShown(QWidget* widget) {
    if (!widget) return ::testing::AssertionFailure() << "no widget to click";
    // The wait below runs events that may delete the widget; the QPointer then turns null where a
    // raw pointer would dangle.
    QPointer<QWidget> target(widget);
    const bool shown = processEventsUntil([&] {
        // Runs the pending layout requests of all receivers first, so that the size tested next is
        // the laid-out one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return target && target->isVisible() && target->isEnabled() && !target->rect().isEmpty();
    });
    // Tested before shown, because the message for a widget not shown reads from target.
    if (!target) return ::testing::AssertionFailure() << "the widget went before it was clicked";
    if (!shown)
        return ::testing::AssertionFailure()
               << target->objectName().toStdString() << " is not shown: visible "
               << target->isVisible() << ", enabled " << target->isEnabled() << ", "
               << target->width() << "x" << target->height();
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    return ::testing::AssertionSuccess();
}

}  // namespace vellumby::test
