/*
 * Follows wiki links by title: a page that exists is selected without a question, a missing one is
 * created only after the dialog is confirmed, and a refused title ends in a snack bar message.
 * follow() starts the task, runs events until the dialog shows or the task is ready, answers the
 * dialog and then awaits the task for its result. The tests compare that result with the model's
 * selection and the stored pages.
 */
#include "ui/pages/open_wiki_page.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "support/pages_fixture.h"
#include "support/ui_fixture.h"
#include "widgets/dialog.h"
#include "widgets/snack_bar.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// How follow() replies to the dialog. The value none is for links that should not ask; it presses
// Escape like dismiss, so an unexpected dialog is closed instead of holding up the task.
enum class Answer { none, cancel, dismiss, create };

class OpenWikiPageTest : public UiTest {
protected:
    // Follows a link to `title`, answering the confirmation (when one opens) as told.
    bool follow(const QString& title, Answer answer, bool* asked = nullptr) {
        // The window of an earlier call is reused, so one test can follow several links in it.
        QWidget* window = window_ ? window_.get() : makeWindow(600, 500);
        auto following = openWikiPage(window, f.model.get(), title);
        Dialog* dialog = nullptr;
        const bool opened = processEventsUntil(
            [&] {
                dialog = window->findChild<Dialog*>(QStringLiteral("wiki-create-dialog"));
                // Waiting for the dialog alone would use up the whole three seconds when the page
                // exists, since the task then finishes without asking.
                return (dialog && dialog->isVisible()) || following.isReady();
            },
            3000);
        EXPECT_TRUE(opened);
        if (asked) *asked = dialog && dialog->isVisible();
        if (dialog && dialog->isVisible()) {
            QStringList texts;
            for (auto* label : dialog->findChildren<QLabel*>()) texts.append(label->text());
            EXPECT_TRUE(texts.contains(title));
            EXPECT_TRUE(texts.contains(QStringLiteral("Create page")));
            const auto buttons = dialog->findChildren<QPushButton*>();
            switch (answer) {
                case Answer::cancel:
                    for (auto* b : buttons) {
                        if (b->text() == "Cancel") b->click();
                    }
                    break;
                case Answer::create:
                    for (auto* b : buttons) {
                        if (b->text() == "Create") b->click();
                    }
                    break;
                case Answer::dismiss:
                case Answer::none:
                    QTest::keyClick(dialog, Qt::Key_Escape);
                    break;
            }
        }
        return runTask(std::move(following));
    }
    int pageCount() { return int(runTask(firstOf(f.pages->watchPages())).size()); }

    PagesFixture f;
};

TEST_F(OpenWikiPageTest, AnExistingPageOpensWithoutAsking) {
    f.addPage(1, QStringLiteral("Garden Plans"));
    // Starts as true so that the check below passes only if follow() has written false.
    bool asked = true;
    EXPECT_TRUE(follow(QStringLiteral(" garden plans"), Answer::none, &asked));
    EXPECT_FALSE(asked);
    EXPECT_EQ(f.model->selectedPageId(), f.pageId(1));
}

TEST_F(OpenWikiPageTest, AMissingPageIsCreatedOnlyWhenConfirmed) {
    EXPECT_FALSE(follow(QStringLiteral("Ideas"), Answer::cancel));
    EXPECT_FALSE(follow(QStringLiteral("Ideas"), Answer::dismiss));
    EXPECT_EQ(pageCount(), 0);
    EXPECT_TRUE(follow(QStringLiteral("Ideas"), Answer::create));
    const auto pages = runTask(firstOf(f.pages->watchPages()));
    ASSERT_EQ(pages.size(), 1);
    EXPECT_EQ(pages[0].title, "Ideas");
    EXPECT_EQ(f.model->selectedPageId(), pages[0].id);
}

TEST_F(OpenWikiPageTest, ATitleThatCannotBeCreatedShowsTheFailure) {
    // A slash breaks the title rules; a title that matches only by key is a duplicate.
    f.addPage(1, QStringLiteral("Big  Plan"));
    // The stored title has two spaces and this link has one, so the link does not open the page,
    // yet creating it is refused.
    for (const QString& title : {QStringLiteral("Plans/2026"), QStringLiteral("big plan")}) {
        EXPECT_FALSE(follow(title, Answer::create)) << title.toStdString();
        EXPECT_TRUE(processEventsUntil([&] {
            return SnackBarHost::of(window_.get())->currentText() == "The operation failed.";
        }));
        // Without this the first title's message could still be up and satisfy the wait for the
        // second.
        SnackBarHost::of(window_.get())->dismiss();
    }
    EXPECT_TRUE(runTask(f.model->pageExists(QStringLiteral("big plan"))));
    EXPECT_EQ(pageCount(), 1);
}

}  // namespace
