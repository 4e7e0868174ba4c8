#pragma once

#include <gtest/gtest.h>

#include <QString>

class QAction;
class QMenu;
class QWidget;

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

// Clicks the middle of `widget` with the mouse once the screen shows it as a user would click
// it: visible, enabled and laid out. A control that was just shown again can still have the
// size its hidden state left it until its layout's pending request has run.
::testing::AssertionResult clickShown(QWidget* widget);

}  // namespace vellumby::test
