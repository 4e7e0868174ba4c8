/*
 * Runs the shared page editor's controller without its widgets, with the fixture's fake server and
 * a second account at the other end. Tests start from a loaded page in preview or from edit mode
 * with a lease, then feed in typed text, saves, renewals or newer records. They check both ends:
 * what the controller reports (text, dirty flag, timers, status) and what the server holds
 * (content, version, lease token). Asynchronous calls return tasks that runTask drives to their
 * end, so timers are checked for being armed and not waited for.
 */
#include "ui/shared_pages/shared_page_editor_controller.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "support/shared_page_editor_fixture.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

class SharedPageEditorControllerTest : public SharedPageEditorTest {
protected:
    // A controller that has loaded the page.
    std::unique_ptr<SharedPageEditorController> opened() {
        auto controller = std::make_unique<SharedPageEditorController>(options());
        controller->start();
        waitLoaded(*controller);
        return controller;
    }
    // A controller in edit mode with the lease.
    std::unique_ptr<SharedPageEditorController> editing() {
        auto controller = opened();
        runTask(controller->toggleMode());
        // EXPECT, since ASSERT cannot be used in a function that returns a value. A failed switch
        // is recorded, but the calling test still goes on with this controller.
        EXPECT_TRUE(controller->isEditing());
        return controller;
    }
    static QString status(const SharedPageEditorController& controller) {
        return controller.statusText();
    }
    // Expected texts go through the same lookup as the controller's own, so the tests compare
    // message keys and not one language's wording.
    static QString tr(const char* key) { return i18n::tr(QString::fromLatin1(key)); }
};

TEST_F(SharedPageEditorControllerTest, OpensReadOnlyAndEditsUnderARenewedLease) {
    auto controller = opened();
    EXPECT_EQ(controller->title(), QStringLiteral("Plan"));
    EXPECT_EQ(controller->text(), kFirstContent);
    EXPECT_FALSE(controller->isEditing());
    EXPECT_EQ(status(*controller), tr("shared.editor.read_only"));
    // Edits in preview are not taken.
    controller->edited(QStringLiteral("typed in preview"));
    EXPECT_FALSE(controller->isDirty());

    runTask(controller->toggleMode());
    EXPECT_TRUE(controller->isEditing());
    EXPECT_FALSE(controller->isSwitchingMode());
    // ASSERT here, because the next line dereferences the lease.
    ASSERT_TRUE(controller->lease());
    EXPECT_EQ(serverLeaseToken(), controller->lease()->token.toStdString());
    EXPECT_TRUE(controller->renewTimer()->isActive());
    // 45000 ms is 45 s, well inside the 5 minutes after which AnotherAccountsLeaseLocksThePage
    // sees a lease as lapsed, so a renewal comes in time.
    EXPECT_EQ(controller->renewTimer()->interval(), 45000);
    EXPECT_EQ(status(*controller), tr("shared.editor.saved"));

    // Used at the end only to show that there was a token. Whether a renewal keeps or changes it
    // is left open; what counts is that both ends agree afterwards.
    const QString before = controller->lease()->token;
    runTask(controller->renew());
    ASSERT_TRUE(controller->lease());
    EXPECT_EQ(serverLeaseToken(), controller->lease()->token.toStdString());

    // Back to preview: nothing unsaved, the lease goes back to the server.
    runTask(controller->toggleMode());
    EXPECT_FALSE(controller->isEditing());
    EXPECT_FALSE(controller->lease());
    EXPECT_FALSE(controller->renewTimer()->isActive());
    EXPECT_FALSE(serverLeaseToken());
    EXPECT_FALSE(before.isEmpty());
}

TEST_F(SharedPageEditorControllerTest, EditsAreSavedOnceAfterTheDelayWithTheLease) {
    auto controller = editing();
    // Each call passes the whole text, not the added letter, and counts as one edit, hence 3
    // below. No events run in between, so the timer cannot fire halfway.
    for (const char* text : {"a", "ab", "abc"}) controller->edited(QString::fromLatin1(text));
    EXPECT_TRUE(controller->isDirty());
    EXPECT_EQ(controller->editCount(), 3);
    EXPECT_TRUE(controller->autosaveTimer()->isActive());
    EXPECT_EQ(controller->autosaveTimer()->interval(), 1200);
    EXPECT_EQ(status(*controller), tr("shared.editor.waiting_to_save"));
    EXPECT_EQ(onServer().second, 1);  // nothing sent before the timer

    // Called directly to spare the 1200 ms wait. The save must also stop the pending timer, or the
    // same text would be due again.
    EXPECT_TRUE(runTask(controller->save()));
    EXPECT_EQ(onServer(), std::make_pair(std::string("abc"), qint64(2)));
    EXPECT_EQ(controller->page()->version, 2);
    EXPECT_FALSE(controller->isDirty());
    EXPECT_FALSE(controller->autosaveTimer()->isActive());
    EXPECT_EQ(status(*controller), tr("shared.editor.saved"));
}

TEST_F(SharedPageEditorControllerTest, AnEditDuringASaveKeepsTheTextDirtyAndSavesItNext) {
    auto controller = editing();
    controller->edited(QStringLiteral("one"));
    // The task runs up to its first wait as soon as it is called, so the controller is already
    // saving before runTask drives it.
    auto saving = controller->save();
    EXPECT_TRUE(controller->isSaving());
    EXPECT_EQ(status(*controller), tr("shared.editor.saving"));
    controller->edited(QStringLiteral("one two"));
    // False although the server took "one": the result says whether the current text is saved, and
    // "one two" is not yet.
    EXPECT_FALSE(runTask(std::move(saving)));
    EXPECT_EQ(onServer(), std::make_pair(std::string("one"), qint64(2)));
    EXPECT_TRUE(controller->isDirty());
    EXPECT_TRUE(controller->autosaveTimer()->isActive());
    EXPECT_EQ(status(*controller), tr("shared.editor.waiting_to_save"));

    EXPECT_TRUE(runTask(controller->save()));  // based on version 2
    EXPECT_EQ(onServer(), std::make_pair(std::string("one two"), qint64(3)));
}

TEST_F(SharedPageEditorControllerTest, AVersionConflictOffersTheLatestOrOverwritesIt) {
    // One answer to the conflict, with the content and version the server must end with and the
    // text left in the editor.
    struct Case {
        bool useLatest;
        std::pair<std::string, qint64> server;
        QString text;
    };
    const std::string theirs = "theirs";
    for (const Case& c : {Case{true, {theirs, 2}, QString::fromStdString(theirs)},
                          Case{false, {"mine", 3}, QStringLiteral("mine")}}) {
        SCOPED_TRACE(c.useLatest);
        // A new page for each case, so that versions start at 1 again and the other account's save
        // based on version 1 is accepted.
        pageId_ = serverPage("Plan", kFirstContent.toStdString());
        shareWithOther();
        auto controller = opened();
        // Saved after the controller loaded version 1, which leaves it one version behind.
        // Entering edit mode does not hide that: its save still conflicts.
        EXPECT_EQ(otherSaves(QString::fromStdString(theirs), 1), 2);
        runTask(controller->toggleMode());
        QSignalSpy conflicts(controller.get(), &SharedPageEditorController::conflict);
        controller->edited(QStringLiteral("mine"));
        EXPECT_FALSE(runTask(controller->save()));
        // Stops here on a missing signal, since conflicts[0] below would be out of range.
        ASSERT_EQ(conflicts.size(), 1);
        const auto conflict = conflicts[0][0].value<SharedPageEditorController::Conflict>();
        EXPECT_EQ(conflict.version, 2);
        EXPECT_EQ(conflict.content, QString::fromStdString(theirs));
        EXPECT_TRUE(controller->isDirty());
        // Taking the latest writes nothing, so the server stays at version 2. Saving mine goes on
        // top of the conflict's version 2 and makes version 3.
        if (c.useLatest)
            controller->useLatest(conflict);
        else
            EXPECT_TRUE(runTask(controller->saveMine(conflict)));
        EXPECT_EQ(controller->text(), c.text);
        EXPECT_FALSE(controller->isDirty());
        EXPECT_EQ(status(*controller), tr("shared.editor.saved"));
        EXPECT_EQ(onServer(), c.server);
    }
}

TEST_F(SharedPageEditorControllerTest, AnotherAccountsLeaseLocksThePage) {
    // Held when the page loads: the page names the holder until the lease expires.
    shareWithOther();
    const SharedPageLease theirs = runTask(otherTransport_->acquireLease(pageId_));
    auto controller = opened();
    EXPECT_TRUE(controller->lockedByOther());
    EXPECT_EQ(controller->editingBannerText(),
              i18n::tr(QStringLiteral("shared.editor.editing_banner"),
                       {{QStringLiteral("name"), QString::fromStdString(kOtherAccount)}}));
    runTask(controller->toggleMode());
    EXPECT_FALSE(controller->isEditing());
    // 301 s, one second past the 5 minutes. No event or reload is needed: the lock is judged
    // against the clock when asked.
    clock_->setNow(clock_->now().addSecs(5 * 60 + 1));
    EXPECT_FALSE(controller->lockedByOther());
    // Puts the clock back by the same 301 s, so the second half starts from the original time.
    clock_->setNow(clock_->now().addSecs(-(5 * 60 + 1)));

    // Taken after the page loaded: the refused lease request leaves the screen in preview.
    runTask(otherTransport_->releaseLease(pageId_, theirs.token));
    // A new controller, because the first one loaded the page while it was held.
    auto fresh = opened();
    EXPECT_FALSE(fresh->lockedByOther());
    runTask(otherTransport_->acquireLease(pageId_));
    runTask(fresh->toggleMode());
    EXPECT_FALSE(fresh->isEditing());
    EXPECT_FALSE(fresh->lease());
    // The page was loaded without a holder, so the message falls back to "someone" where the
    // banner above had the account's name.
    EXPECT_EQ(fresh->problem(), i18n::tr(QStringLiteral("shared.editor.editing_banner"),
                                         {{QStringLiteral("name"), tr("shared.someone")}}));
}

TEST_F(SharedPageEditorControllerTest, ALostLeaseIsReportedAndAskedForAgainOnce) {
    auto controller = editing();
    // The server lets the lease run out.
    server_.advanceTime(FakeSharedPages::leaseLifetimeMs + 1000);
    runTask(controller->renew());
    EXPECT_FALSE(controller->lease());
    EXPECT_FALSE(controller->renewTimer()->isActive());
    EXPECT_EQ(controller->problem(), tr("shared.editor.lock_lost"));
    // Losing the lease does not end edit mode, so the user can type on.
    EXPECT_TRUE(controller->isEditing());

    // The edit asks for a lease and the save waits for that same request: one lease, whose
    // token the save carries.
    controller->edited(QStringLiteral("after the loss"));
    EXPECT_TRUE(runTask(controller->save()));
    ASSERT_TRUE(controller->lease());
    EXPECT_EQ(serverLeaseToken(), controller->lease()->token.toStdString());
    EXPECT_EQ(onServer(), std::make_pair(std::string("after the loss"), qint64(2)));
}

TEST_F(SharedPageEditorControllerTest, ASaveRefusedForItsLeaseDropsTheLeaseAndStaysDirty) {
    auto controller = editing();
    // The controller is not told: it still holds its lease and finds out only when the save is
    // refused.
    server_.advanceTime(FakeSharedPages::leaseLifetimeMs + 1000);
    controller->edited(QStringLiteral("late"));
    EXPECT_FALSE(runTask(controller->save()));
    EXPECT_FALSE(controller->lease());
    EXPECT_FALSE(controller->renewTimer()->isActive());
    EXPECT_TRUE(controller->isDirty());
    // A refused save is not repeated by the timer; the text waits for an explicit retry.
    EXPECT_FALSE(controller->autosaveTimer()->isActive());
    EXPECT_EQ(controller->problem(), tr("user_errors.operation_failed"));
    EXPECT_EQ(status(*controller), tr("shared.editor.save_failed_tap"));
    // The retry takes a new lease.
    EXPECT_TRUE(runTask(controller->save()));
    EXPECT_EQ(onServer(), std::make_pair(std::string("late"), qint64(2)));
}

TEST_F(SharedPageEditorControllerTest, NewerVersionsReplaceCleanTextAndAreAnnouncedOnceWhenDirty) {
    auto controller = editing();
    QSignalSpy announced(controller.get(), &SharedPageEditorController::remoteUpdate);
    QSignalSpy replaced(controller.get(), &SharedPageEditorController::textReplaced);
    // A copy, so changing it does not touch the controller's page before it is handed over.
    SharedPageRecord record = *controller->page();
    record.version = 2;
    record.content = QStringLiteral("remote two");
    controller->acceptRepositoryPage(record);
    EXPECT_EQ(controller->text(), QStringLiteral("remote two"));
    EXPECT_EQ(replaced.size(), 1);
    EXPECT_EQ(announced.size(), 0);

    controller->edited(QStringLiteral("local"));
    // Version 3 arrives twice but is announced once, then 4 once: two announcements in all. The
    // local text stays in place throughout.
    for (qint64 version : {3, 3, 4}) {
        record.version = version;
        record.content = QStringLiteral("remote %1").arg(version);
        controller->acceptRepositoryPage(record);
    }
    EXPECT_EQ(announced.size(), 2);
    // Only the version and content of the copied record were changed, so the announcement still
    // carries this account.
    EXPECT_EQ(announced[0][0].toString(), QString::fromStdString(kAccount));
    EXPECT_EQ(controller->text(), QStringLiteral("local"));
}

TEST_F(SharedPageEditorControllerTest, BecomingAViewerEndsEditingAndKeepsTheText) {
    // A page of the other account in which this one takes part.
    pageId_ =
        QString::fromStdString(server_.withSharedPages([](FakeSharedPages& pages, qint64 now) {
            return pages.addPage(kOtherAccount, "Theirs", "", now);
        }));
    addServerMember(pageId_, kAccount, "participant");
    auto controller = editing();
    controller->edited(QStringLiteral("unsaved"));

    // The owner makes this account a viewer; the next fetch brings the role to the live page.
    server_.withSharedPages([&](FakeSharedPages& pages, qint64) {
        for (auto& member : pages.page(pageId_.toStdString())->members)
            if (member.accountId == kAccount) member.role = "viewer";
    });
    // Fetched through the repository, not the controller, which must pick up the new role by
    // itself. That may come after the fetch has ended, hence the event loop below.
    runTask(repository_->getPage(pageId_));
    ASSERT_TRUE(processEventsUntil([&] { return !controller->isEditing(); }));
    EXPECT_FALSE(controller->canEdit());
    EXPECT_FALSE(controller->autosaveTimer()->isActive());
    EXPECT_FALSE(controller->lease());  // given back (the server refuses a viewer's release)
    EXPECT_FALSE(controller->renewTimer()->isActive());
    EXPECT_EQ(controller->text(), QStringLiteral("unsaved"));
    EXPECT_TRUE(controller->isDirty());
    // The text stays dirty on screen, but a viewer's save sends nothing that counts: the server
    // remains at version 1.
    EXPECT_FALSE(runTask(controller->save()));
    EXPECT_EQ(onServer().second, 1);
}

TEST_F(SharedPageEditorControllerTest, APageTheServerDoesNotKnowShowsNotFound) {
    auto settings = options();
    settings.pageId = QStringLiteral("5f0c2a7e-1b7d-4f5e-9a51-000000000099");
    auto controller = std::make_unique<SharedPageEditorController>(settings);
    controller->start();
    waitLoaded(*controller);
    EXPECT_FALSE(controller->page());
    // With no page loaded, the title comes from the options.
    EXPECT_EQ(controller->title(), QStringLiteral("Plan (cached)"));
    EXPECT_EQ(controller->loadError(), tr("shared.editor.not_found"));
    EXPECT_FALSE(controller->canEdit());
}

TEST_F(SharedPageEditorControllerTest, RestoringAnOlderVersionReloadsItOverUnsavedText) {
    auto controller = editing();
    controller->edited(QStringLiteral("second"));
    EXPECT_TRUE(runTask(controller->save()));
    controller->edited(QStringLiteral("unsaved"));
    runTask(controller->restore(1));
    EXPECT_EQ(controller->text(), kFirstContent);
    EXPECT_FALSE(controller->isDirty());
    EXPECT_EQ(onServer().first, kFirstContent.toStdString());
    // Version 1 held the first content and version 2 "second". A restore adds a newer version with
    // the old content instead of going back to number 1.
    EXPECT_GT(controller->page()->version, 2);
    EXPECT_FALSE(controller->isLoading());
}

TEST_F(SharedPageEditorControllerTest, LeavingTheScreenGivesTheLeaseBack) {
    auto controller = editing();
    // Without a lease to begin with, the last check would pass without proving anything.
    ASSERT_TRUE(serverLeaseToken());
    controller.reset();
    // The destructor cannot wait for the server's answer, so the release is finished by the event
    // loop after the controller is gone.
    EXPECT_TRUE(processEventsUntil([&] { return !serverLeaseToken(); }));
}

}  // namespace
