/*
 * Drives a page's share dialog against the fake server, as owner and as participant: members, the
 * invite, keyboard order, and the reach of the controls in small windows. Tests that need a second
 * member or an existing invite put it on the server before open(), which reads the page, builds
 * the dialog on it and loads it. Results are read from the dialog's widgets and, where data should
 * change, from the server itself. An action that asks a question stays suspended while
 * confirmation() finds the question; its task can end only after the answer.
 */
#include "ui/shared_pages/shared_page_share_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "support/dialog_reach.h"
#include "support/keyboard.h"
#include "support/menu_clicks.h"
#include "support/run_task.h"
#include "support/shared_page_editor_fixture.h"
#include "support/ui_fixture.h"
#include "ui/app/theme.h"
#include "widgets/snack_bar.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// Puts the dialog in an exposed window of its own, on top of the page, server, repository and
// clock of the base fixture. The page starts with kAccount as its sole member.
class SharedPageShareDialogTest : public SharedPageEditorTest {
protected:
    void SetUp() override {
        SharedPageEditorTest::SetUp();
        theme::apply(*qApp);
        window_ = std::make_unique<QWidget>();
        window_->resize(900, 700);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    void TearDown() override {
        // The dialogs live in this window and use the base's repository and clock, so it has to go
        // before the base is torn down.
        window_.reset();
        SharedPageEditorTest::TearDown();
    }

    // The dialog over the page as `transport` reads it, loaded.
    SharedPageShareDialog* open(const std::shared_ptr<SharedPagesRepository>& repository) {
        const auto page = runTask(repository->getPage(pageId_));
        EXPECT_TRUE(page);
        auto* dialog = new SharedPageShareDialog(window_.get(), *page, repository, clock_);
        // The task of run() ends when the dialog closes, so it is kept in running_ and not awaited
        // here, which would wait for a close that nobody makes. The start() task is awaited, so
        // the first load is over when open() returns. Each call replaces the task of the one
        // before.
        running_ = dialog->run();
        runTask(dialog->start());
        return dialog;
    }
    template <typename T = QWidget>
    static T* child(const QWidget* dialog, const QString& name) {
        return dialog->findChild<T*>(name);
    }
    Dialog* confirmation() {
        Dialog* found = nullptr;
        processEventsUntil([&] {
            // Searched from the window, so the question is found at any depth below it. findChild
            // gives one match per pass, so an earlier question that is still a child can hide a
            // new one until it is deleted.
            found = window_->findChild<Dialog*>(QStringLiteral("confirm-dialog"));
            return found && found->isVisible();
        });
        return found;
    }
    // The list keeps the server's order, so comparing it with an expected list checks the order
    // too: the owner first, then the account added later.
    std::vector<std::string> serverMembers() {
        return server_.withSharedPages([&](FakeSharedPages& pages, qint64) {
            std::vector<std::string> ids;
            for (const auto& m : pages.page(pageId_.toStdString())->members)
                ids.push_back(m.accountId);
            return ids;
        });
    }
    static QString tr(const char* key) { return i18n::tr(QString::fromLatin1(key)); }
    // The controls Tab visits, from the one after the focused control round to it.
    static QStringList tabRound() {
        // The last entry is the control the round began on: with six controls, six presses give
        // the other five and then the first again. Twelve presses are the limit, so a focus chain
        // that does not come back still ends the loop and shows up as a list that is too long.
        QStringList visited;
        QWidget* start = QApplication::focusWidget();
        for (int press = 0; press < 12; ++press) {
            pressKey(Qt::Key_Tab);
            visited << QApplication::focusWidget()->objectName();
            if (QApplication::focusWidget() == start) break;
        }
        return visited;
    }
    static bool tabTo(const QString& name) {
        // The name is checked before each press, so a control that already has the focus costs no
        // key, and one up to eleven presses away is found.
        for (int press = 0; press < 12; ++press) {
            if (QApplication::focusWidget()->objectName() == name) return true;
            pressKey(Qt::Key_Tab);
        }
        return false;
    }

    std::unique_ptr<QWidget> window_;
    QCoro::Task<QVariant> running_ = []() -> QCoro::Task<QVariant> { co_return QVariant(); }();
};

const QString kOther = QString::fromStdString(kOtherAccount);

// The title's row ends with a close button; it and the close action at the bottom both close
// the dialog, for an owner and a participant alike.
TEST_F(SharedPageShareDialogTest, TheTitlesCloseButtonAndTheCloseActionCloseTheDialog) {
    for (const char* name : {"shared-share-title-close", "shared-share-close"}) {
        SCOPED_TRACE(name);
        auto* dialog = open(repository_);
        auto* close = child<QAbstractButton>(dialog, QString::fromLatin1(name));
        ASSERT_TRUE(close);
        EXPECT_TRUE(close->isVisible());
        EXPECT_EQ(close->toolTip().isEmpty() ? close->text() : close->toolTip(),
                  tr("common.close"));
        QPointer<SharedPageShareDialog> shown(dialog);
        QTest::mouseClick(close, Qt::LeftButton);
        // Running the task to its end shows that the click ended run() itself and did not just
        // hide the widget. The dialog may be deleted by then, so the next check goes through the
        // QPointer.
        runTask(std::move(running_));
        EXPECT_TRUE(processEventsUntil([&] { return !shown || !shown->isVisible(); }));
    }
}

TEST_F(SharedPageShareDialogTest, AnOwnerAddsATrimmedAccountAndNothingForABlankOne) {
    auto* dialog = open(repository_);
    EXPECT_FALSE(dialog->isBusy());
    EXPECT_TRUE(child(dialog, QStringLiteral("shared-no-participant")));  // the owner is not listed
    auto* field = child<QLineEdit>(dialog, QStringLiteral("shared-member-account-field"));
    field->setText(QStringLiteral("   "));
    runTask(dialog->addMember());
    EXPECT_EQ(serverMembers().size(), 1u);

    field->setText(QStringLiteral("  ") + kOther + QStringLiteral(" "));
    runTask(dialog->addMember());
    EXPECT_EQ(serverMembers(), (std::vector<std::string>{kAccount, kOtherAccount}));
    EXPECT_TRUE(field->text().isEmpty());
    ASSERT_TRUE(dialog->members());
    // The two include the owner, who is in the member list although the dialog gives no row for
    // them.
    EXPECT_EQ(dialog->members()->size(), 2);
    processEventsUntil([&] { return !child(dialog, QStringLiteral("shared-no-participant")); });
    QWidget* row = child(dialog, QStringLiteral("shared-member-") + kOther);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("shared-member-avatar"))->text(),
              QStringLiteral("A"));

    // Removing asks first.
    auto removing = dialog->removeMember(kOther);
    // removeMember() is waiting for an answer at this point; running its task before the click
    // would leave the test waiting for a question nobody answers.
    Dialog* question = confirmation();
    ASSERT_TRUE(question);
    question->findChild<QPushButton*>(QStringLiteral("confirm-delete"))->click();
    runTask(std::move(removing));
    EXPECT_EQ(serverMembers(), (std::vector<std::string>{kAccount}));
}

// What the owner types that names no account (an e-mail address), or an account that takes
// part already, is answered with what is wrong, under the field that still holds the text;
// the members stay as they were.
TEST_F(SharedPageShareDialogTest, AnAccountThatCannotBeAddedIsExplained) {
    addServerMember(pageId_, kOtherAccount, "participant");
    auto* dialog = open(repository_);
    auto* field = child<QLineEdit>(dialog, QStringLiteral("shared-member-account-field"));
    auto* error = child<QLabel>(dialog, QStringLiteral("shared-share-error"));
    const struct {
        QString typed;
        const char* message;
    } cases[] = {
        {QStringLiteral("anna@example.com"), "shared.share.errors.not_an_account"},
        {kOther, "shared.share.errors.already_member"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, c.typed);
        QTest::keyClick(field, Qt::Key_Return);
        // Typing takes an earlier explanation away, so a visible error here belongs to this case
        // and not to the one before.
        ASSERT_TRUE(processEventsUntil([&] { return !dialog->isBusy() && error->isVisible(); }));
        EXPECT_EQ(error->text(), tr(c.message));
        EXPECT_EQ(field->text(), c.typed);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(serverMembers(), (std::vector<std::string>{kAccount, kOtherAccount}));
    }
    // A change of the text takes the explanation away.
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_FALSE(error->isVisible());
}

// A member removed elsewhere while the dialog showed it (the owner on another device): the
// removal the user asks for is done, and the row goes without an error.
TEST_F(SharedPageShareDialogTest, RemovingAMemberWhoLeftMeanwhileLeavesNoRowAndNoError) {
    addServerMember(pageId_, kOtherAccount, "participant");
    auto* dialog = open(repository_);
    ASSERT_TRUE(child(dialog, QStringLiteral("shared-member-") + kOther));
    server_.withSharedPages([&](FakeSharedPages& pages, qint64) {
        std::erase_if(pages.page(pageId_.toStdString())->members,
                      [](const auto& m) { return m.accountId == kOtherAccount; });
        return 0;
    });
    QTest::mouseClick(child(dialog, QStringLiteral("remove-shared-member-") + kOther),
                      Qt::LeftButton);
    Dialog* question = confirmation();
    ASSERT_TRUE(question);
    QTest::mouseClick(question->findChild<QPushButton*>(QStringLiteral("confirm-delete")),
                      Qt::LeftButton);
    // The row alone could vanish in the middle of the removal; once the dialog is idle as well, an
    // error would already be showing.
    ASSERT_TRUE(processEventsUntil([&] {
        return !dialog->isBusy() && !child(dialog, QStringLiteral("shared-member-") + kOther);
    }));
    EXPECT_FALSE(child<QLabel>(dialog, QStringLiteral("shared-share-error"))->isVisible());
    EXPECT_TRUE(child(dialog, QStringLiteral("shared-no-participant")));
}

// The question before a removal names the member and the page as they are, whatever their
// texts hold: a title with what looks like a placeholder of the message stays as typed.
TEST_F(SharedPageShareDialogTest, TheRemovalQuestionShowsAPageTitleAsItIs) {
    addServerMember(pageId_, kOtherAccount, "participant");
    // If the message were filled in one placeholder after another, the {name} or {title} inside
    // this text could be replaced as well, and the question would name a page that does not exist.
    const std::string title = "Plan for {name} and {title}";
    server_.withSharedPages([&](FakeSharedPages& pages, qint64) {
        pages.page(pageId_.toStdString())->title = title;
        return 0;
    });
    auto* dialog = open(repository_);
    QTest::mouseClick(child(dialog, QStringLiteral("remove-shared-member-") + kOther),
                      Qt::LeftButton);
    Dialog* question = confirmation();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("confirm-message"))->text(),
              kOther + QStringLiteral(" will no longer have access to \"") +
                  QString::fromStdString(title) + QStringLiteral("\"."));
    QTest::mouseClick(question->findChild<QPushButton*>(QStringLiteral("confirm-cancel")),
                      Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return !question->isVisible(); }));
}

// The other account opens the page with a database, store and transport of its own, so the dialog
// gets the participant's view. The member's row is there but has no remove button, and neither the
// account field nor the generate button exists.
TEST_F(SharedPageShareDialogTest, AParticipantSeesOnlyTheMembers) {
    addServerMember(pageId_, kOtherAccount, "participant");
    auto otherDatabase =
        databases_.open(RepositoryScope::onlineAccount(QString::fromStdString(kOtherAccount)));
    auto otherStore =
        std::make_shared<DriftRepositoryStore>(otherDatabase, [] { return qint64(1714554000000); });
    auto other = std::make_shared<DriftSharedPagesRepository>(otherStore, otherTransport_);
    auto* dialog = open(other);
    EXPECT_FALSE(child(dialog, QStringLiteral("shared-member-account-field")));
    EXPECT_FALSE(child(dialog, QStringLiteral("shared-invite-generate-button")));
    EXPECT_FALSE(child(dialog, QStringLiteral("remove-shared-member-") + kOther));
    EXPECT_TRUE(child(dialog, QStringLiteral("shared-member-") + kOther));
    // The order matters: the dialog is finished and given time to go, then the test lets go of its
    // repository, and only then is the database beneath them closed.
    dialog->finish(QVariant());
    settle(50);
    other.reset();
    runTask(otherDatabase->close());
}

TEST_F(SharedPageShareDialogTest, TheInviteIsGeneratedCopiedAndRevoked) {
    auto* dialog = open(repository_);
    runTask(dialog->generate());
    processEventsUntil([&] { return child(dialog, QStringLiteral("shared-invite-code")); });
    auto* code = child<QLabel>(dialog, QStringLiteral("shared-invite-code"));
    ASSERT_TRUE(code);
    const std::string onServer = server_.withSharedPages([&](FakeSharedPages& pages, qint64) {
        return pages.page(pageId_.toStdString())->invite->code;
    });
    EXPECT_EQ(code->text().toStdString(), onServer);
    dialog->copyCode();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), code->text());
    EXPECT_TRUE(processEventsUntil([&] {
        return SnackBarHost::of(dialog)->currentText() == tr("shared.share.copied");
    })) << SnackBarHost::of(dialog)->currentText().toStdString()
        << " / " << SnackBarHost::of(dialog)->waiting();

    auto revoking = dialog->confirmRevoke();
    Dialog* question = confirmation();
    ASSERT_TRUE(question);
    question->findChild<QPushButton*>(QStringLiteral("confirm-delete"))->click();
    runTask(std::move(revoking));
    EXPECT_TRUE(processEventsUntil(
        [&] { return child(dialog, QStringLiteral("shared-invite-generate-button")); }));
    // The returned button shows only the dialog's side; this shows that the invite is gone from
    // the server too.
    EXPECT_FALSE(server_.withSharedPages([&](FakeSharedPages& pages, qint64) {
        return pages.page(pageId_.toStdString())->invite.has_value();
    }));
}

// Tab goes through the controls in the order they stand (the rows rebuilt after the dialog
// opened included), and a keyboard that made or revoked the code stays with the invite.
TEST_F(SharedPageShareDialogTest, TheKeyboardWalksTheControlsInScreenOrderAndStaysWithTheInvite) {
    addServerMember(pageId_, kOtherAccount, "participant");
    // QApplication::focusWidget() gives a widget only while a window of the application is active,
    // and tabRound() and tabTo() work from it.
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    auto* dialog = open(repository_);
    ASSERT_TRUE(processEventsUntil([&] {
        auto* generate = child(dialog, QStringLiteral("shared-invite-generate-button"));
        return generate && generate->isVisible() && QApplication::focusWidget() &&
               QApplication::focusWidget()->objectName() == "shared-member-account-field";
    }));
    const QString remove = QStringLiteral("remove-shared-member-") + kOther;
    // From the account field the order runs down to the bottom close button, wraps to the title's
    // close button, passes the member's row and comes back to the field: six presses.
    EXPECT_EQ(tabRound(), (QStringList{"shared-member-add-button", "shared-invite-generate-button",
                                       "shared-share-close", "shared-share-title-close", remove,
                                       "shared-member-account-field"}));

    ASSERT_TRUE(tabTo(QStringLiteral("shared-invite-generate-button")));
    pressKey(Qt::Key_Space);
    ASSERT_TRUE(
        processEventsUntil([&] { return child(dialog, QStringLiteral("shared-invite-code")); }));
    EXPECT_TRUE(processEventsUntil(
        [&] {
            return QApplication::focusWidget() &&
                   QApplication::focusWidget()->objectName() == "shared-invite-copy";
        },
        5000))
        << QApplication::focusWidget()->objectName().toStdString();
    // Seven presses now, as copy and revoke stand where generate stood. The list begins with
    // revoke because the round starts from copy, which therefore comes last.
    EXPECT_EQ(tabRound(),
              (QStringList{"shared-invite-revoke", "shared-share-close", "shared-share-title-close",
                           remove, "shared-member-account-field", "shared-member-add-button",
                           "shared-invite-copy"}));

    ASSERT_TRUE(tabTo(QStringLiteral("shared-invite-revoke")));
    pressKey(Qt::Key_Space);
    ASSERT_TRUE(confirmation());
    // The question takes the keyboard when it opens, and Return confirms it without a Tab first.
    pressKey(Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil(
        [&] { return child(dialog, QStringLiteral("shared-invite-generate-button")); }));
    EXPECT_TRUE(processEventsUntil(
        [&] {
            return QApplication::focusWidget() &&
                   QApplication::focusWidget()->objectName() == "shared-invite-generate-button";
        },
        5000))
        << QApplication::focusWidget()->objectName().toStdString();
}

TEST_F(SharedPageShareDialogTest, AnInviteMadeElsewhereShowsItsExpiryButNoCode) {
    // Made through the transport, past the repository that the dialog uses, so the dialog can
    // learn from the server that an invite exists but not what its code is.
    runTask(transport_->generateInvite(pageId_));
    auto* dialog = open(repository_);
    auto* active = child<QLabel>(dialog, QStringLiteral("shared-active-invite"));
    ASSERT_TRUE(active);
    EXPECT_TRUE(active->text().startsWith(QStringLiteral("Invite code active until ")));
    EXPECT_FALSE(child(dialog, QStringLiteral("shared-invite-generate-button")));
    EXPECT_FALSE(child(dialog, QStringLiteral("shared-invite-code")));
    // Past its expiry the generate button returns at the next redraw.
    clock_->setNow(clock_->now().addDays(8));
    runTask(dialog->addMember());  // an empty field only reloads the members
    // The eight days put on the clock are more than the invite lasts, so the dialog offers a new
    // one without any revoke.
    EXPECT_TRUE(processEventsUntil(
        [&] { return child(dialog, QStringLiteral("shared-invite-generate-button")); }));
}

}  // namespace

// The share dialog and its questions in the narrowest and lowest window at both fonts, a
// phone's and a wide window, in both languages: with a member and with a fresh invite, every
// text whole and every control whole in view as Tab reaches it; generate shows a code, the
// removal question's cancel keeps the member, and close closes the dialog.
TEST_F(SharedPageShareDialogTest, TheShareDialogKeepsItsControlsInReachInEveryWindow) {
    // The member is added once and has to last through all the windows, which is why the removal
    // question is cancelled below. The invite is made and revoked within each round, so each
    // window starts from the same state of the page.
    addServerMember(pageId_, kOtherAccount, "participant");
    for (const auto& [look, height] : kDialogWindows) {
        const ScopedScreenLook scoped(look);
        SCOPED_TRACE(height);
        window_->resize(look.width, height);
        ASSERT_TRUE(
            processEventsUntil([&, wanted = height] { return window_->height() == wanted; }));
        auto* dialog = open(repository_);
        QPointer<SharedPageShareDialog> shown(dialog);
        ASSERT_TRUE(processEventsUntil(
            [&] { return child(dialog, QStringLiteral("remove-shared-member-") + kOther); }));
        settle();
        {
            SCOPED_TRACE("members");
            expectEveryControlInReach(dialog);
        }
        ASSERT_TRUE(clickShown(child(dialog, QStringLiteral("shared-invite-generate-button"))));
        ASSERT_TRUE(processEventsUntil(
            [&] { return child(dialog, QStringLiteral("shared-invite-code")); }));
        settle();
        {
            SCOPED_TRACE("invite");
            expectEveryControlInReach(dialog);
        }
        ASSERT_TRUE(clickShown(child(dialog, QStringLiteral("remove-shared-member-") + kOther)));
        Dialog* question = confirmation();
        ASSERT_TRUE(question);
        settle();
        {
            SCOPED_TRACE("removal question");
            expectEveryControlInReach(question);
        }
        // The question may be deleted once it closes, so a QPointer watches it. It has to be out
        // of view before the revoke asks, or confirmation() could return the old question in place
        // of the new one.
        QPointer<Dialog> asked(question);
        ASSERT_TRUE(clickShown(question->findChild<QWidget*>(QStringLiteral("confirm-cancel"))));
        ASSERT_TRUE(processEventsUntil([&] { return !asked || !asked->isVisible(); }));
        EXPECT_TRUE(child(dialog, QStringLiteral("remove-shared-member-") + kOther));
        ASSERT_TRUE(clickShown(child(dialog, QStringLiteral("shared-invite-revoke"))));
        question = confirmation();
        ASSERT_TRUE(question);
        settle();
        {
            SCOPED_TRACE("revoke question");
            expectEveryControlInReach(question);
        }
        ASSERT_TRUE(clickShown(question->findChild<QWidget*>(QStringLiteral("confirm-delete"))));
        EXPECT_TRUE(processEventsUntil(
            [&] { return child(dialog, QStringLiteral("shared-invite-generate-button")); }));
        EXPECT_EQ(serverMembers().size(), 2u);
        ASSERT_TRUE(clickShown(child(dialog, QStringLiteral("shared-share-close"))));
        // Run to its end before the next round, where open() puts a new task into running_.
        runTask(std::move(running_));
        EXPECT_TRUE(processEventsUntil([&] { return !shown || !shown->isVisible(); }));
        settle();
    }
}
