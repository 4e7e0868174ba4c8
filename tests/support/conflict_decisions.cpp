/*
 * Works the conflicts page with simulated mouse clicks, running events between them until the
 * expected state shows. A decision goes through the card's resolve button, then the dialog named
 * after the conflict id, then the button whose object name is the action. Each wait must succeed
 * before the next click, and the first that does not ends the decision with a failure that tells
 * which step was missed.
 */
#include "support/conflict_decisions.h"

#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include "support/run_task.h"
#include "ui/sync/sync_conflicts_page.h"

namespace vellumby::test {

SyncConflictsPage* conflictsPageWithOneConflict(QWidget* window) {
    SyncConflictsPage* conflicts = nullptr;
    const bool shown = processEventsUntil([&] {
        // Looked up again on each pass, as the page may appear only while events run.
        conflicts = window->findChild<SyncConflictsPage*>();
        return conflicts && conflicts->conflicts().size() == 1;
    });
    return shown ? conflicts : nullptr;
}

::testing::AssertionResult decideOnConflictsPage(SyncConflictsPage* page, const QString& conflictId,
                                                 const QString& action) {
    QPushButton* resolve = nullptr;
    if (!processEventsUntil([&] {
            resolve = page->findChild<QPushButton*>(QStringLiteral("resolve-sync-conflict-") +
                                                    conflictId);
            return resolve && resolve->isVisible() && resolve->isEnabled();
        }))
        return ::testing::AssertionFailure() << "no resolve button for the conflict";
    // The user scrolls to the card's button first.
    page->findChild<QScrollArea*>(QStringLiteral("sync-conflicts-list"))
        ->ensureWidgetVisible(resolve);
    QTest::mouseClick(resolve, Qt::LeftButton);
    // The dialog may be deleted when it closes; the guarded pointer then turns null, which the
    // last wait takes as gone.
    QPointer<SyncConflictResolutionDialog> dialog;
    if (!processEventsUntil([&] {
            dialog = page->window()->findChild<SyncConflictResolutionDialog*>(
                QStringLiteral("sync-conflict-dialog-") + conflictId);
            return dialog && dialog->isVisible();
        }))
        return ::testing::AssertionFailure() << "the decision dialog did not open";
    auto* button = dialog->findChild<QPushButton*>(action);
    if (!button)
        return ::testing::AssertionFailure() << "the dialog has no " << action.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
    if (!processEventsUntil([&] { return !dialog || !dialog->isVisible(); }))
        return ::testing::AssertionFailure() << "the dialog stayed open";
    return ::testing::AssertionSuccess();
}

}  // namespace vellumby::test
