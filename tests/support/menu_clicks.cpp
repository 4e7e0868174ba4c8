#include "support/menu_clicks.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>

#include "support/run_task.h"

namespace vellumby::test {

QMenu* shownMenu(const QString& objectName, int timeoutMs) {
    QMenu* found = nullptr;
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

}  // namespace vellumby::test
