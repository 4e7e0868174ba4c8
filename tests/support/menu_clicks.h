#pragma once

#include <gtest/gtest.h>

#include <QString>

class QAction;
class QMenu;

namespace vellumby::test {

// The pop-up menu named `objectName` (any menu when empty) that is on screen now, found among
// the top-level widgets as the window system shows it; waits for it up to `timeoutMs` (as long
// as any other wait of the tests: a menu's first showing is slow on a loaded machine).
QMenu* shownMenu(const QString& objectName = QString(), int timeoutMs = 60000);

// The entry of `menu` whose key (`data()`) is `key`, or none.
QAction* menuEntry(QMenu* menu, const QString& key);

// Clicks, with the mouse as the user does, the entry with `key` of the shown menu named
// `objectName` (any shown menu when empty). The menu may be gone once this returns.
::testing::AssertionResult clickMenuEntry(const QString& objectName, const QString& key);

// Clicks `entry` of `menu` with the mouse.
void clickMenuEntry(QMenu* menu, QAction* entry);

}  // namespace vellumby::test
