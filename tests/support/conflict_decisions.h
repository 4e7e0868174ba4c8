#pragma once

#include <gtest/gtest.h>

#include <QString>

class QWidget;

namespace vellumby {
class SyncConflictsPage;
}

namespace vellumby::test {

// The conflicts page shown in `window` once it lists exactly one conflict; nullptr when it does
// not come to that within the usual wait.
SyncConflictsPage* conflictsPageWithOneConflict(QWidget* window);

// Decides the conflict `conflictId` on the shown conflicts page as the user does: clicks its
// card's resolve button, then the dialog's `action` ("conflict-keep-server",
// "conflict-use-local"), and waits until the dialog has gone.
::testing::AssertionResult decideOnConflictsPage(SyncConflictsPage* page, const QString& conflictId,
                                                 const QString& action);

}  // namespace vellumby::test
