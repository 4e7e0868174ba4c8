#include "ui/shared_pages/shared_page_editor_page.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

#include "support/clipped_texts.h"
#include "support/keyboard.h"
#include "support/menu_clicks.h"
#include "support/shared_page_editor_fixture.h"
#include "support/ui_fixture.h"
#include "widgets/bottom_sheet.h"
#include "widgets/dialog.h"
#include "widgets/elided_line_label.h"
#include "widgets/page_document_editor.h"
#include "widgets/snack_bar.h"
#include "widgets/unsaved_text.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

class SharedPageEditorPageTest : public SharedPageEditorTest {
protected:
    void SetUp() override {
        SharedPageEditorTest::SetUp();
        theme::apply(*qApp);
        window_ = std::make_unique<QWidget>();
        window_->resize(900, 700);
        new QVBoxLayout(window_.get());
    }
    void TearDown() override {
        window_.reset();
        SharedPageEditorTest::TearDown();
    }

    SharedPageEditorPage* open(bool withShare = true) {
        SharedPageEditorPage::Config config;
        config.embedded = true;
        config.controller = options();
        if (withShare) config.onShare = [this](SharedPageEditorPage*) { ++shares_; };
        auto* page = new SharedPageEditorPage(config);
        window_->layout()->addWidget(page);
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        waitLoaded(*page->controller());
        return page;
    }
    // The history sheet the history button opens; null if it never shows.
    BottomSheet* openHistory(SharedPageEditorPage* page) {
        QTest::mouseClick(child<QToolButton>(page, "shared-page-history"), Qt::LeftButton);
        BottomSheet* sheet = nullptr;
        const bool shown = processEventsUntil([&] {
            sheet = window_->findChild<BottomSheet*>(QStringLiteral("shared-page-history-sheet"));
            return sheet && sheet->isVisible();
        });
        return shown ? sheet : nullptr;
    }
    // Restore pressed on `version` in the history sheet and the question confirmed; false if
    // the sheet, its button or the question never shows.
    bool restoreFromHistory(SharedPageEditorPage* page, int version) {
        BottomSheet* sheet = openHistory(page);
        if (!sheet) return false;
        auto* restore =
            sheet->findChild<QPushButton*>(QStringLiteral("shared-page-restore-%1").arg(version));
        if (!restore) return false;
        QTest::mouseClick(restore, Qt::LeftButton);
        Dialog* question = dialog("confirm-dialog");
        if (!question) return false;
        QTest::mouseClick(child<QPushButton>(question, "confirm-delete"), Qt::LeftButton);
        return true;
    }
    template <typename T = QWidget>
    static T* child(const QWidget* page, const char* name) {
        return page->findChild<T*>(QString::fromLatin1(name));
    }
    static QString status(const QWidget* page) {
        return child<QLabel>(page, "shared-page-save-status")->text();
    }
    static void type(SharedPageEditorPage* page, const QString& text) {
        auto* field = child<QWidget>(page, "shared-page-content-field");
        field->setFocus();
        QTest::keyClicks(field, text);
    }
    Dialog* dialog(const char* name) {
        Dialog* found = nullptr;
        processEventsUntil([&] {
            found = window_->findChild<Dialog*>(QString::fromLatin1(name));
            return found && found->isVisible();
        });
        return found;
    }
    static QString tr(const char* key) { return i18n::tr(QString::fromLatin1(key)); }

    std::unique_ptr<QWidget> window_;
    int shares_ = 0;
};

TEST_F(SharedPageEditorPageTest, TheModeButtonTakesTheLeaseAndTypingWaitsToSave) {
    auto* page = open();
    auto* mode = child<QPushButton>(page, "page-mode-toggle");
    EXPECT_EQ(child<QLabel>(page, "shared-page-title")->text(), QStringLiteral("Plan"));
    EXPECT_EQ(status(page), tr("shared.editor.read_only"));
    EXPECT_EQ(mode->text(), tr("document_editor.edit"));
    EXPECT_TRUE(page->editor()->isReadOnly());
    auto* share = child<QToolButton>(page, "shared-page-share");
    EXPECT_TRUE(share->isVisible());
    share->click();
    EXPECT_EQ(shares_, 1);

    mode->click();
    ASSERT_TRUE(processEventsUntil([&] { return page->controller()->isEditing(); }));
    EXPECT_EQ(mode->text(), tr("document_editor.preview"));
    EXPECT_FALSE(page->editor()->isReadOnly());
    EXPECT_EQ(status(page), tr("shared.editor.saved"));

    type(page, QStringLiteral("abc"));
    EXPECT_EQ(page->controller()->editCount(), 3);
    EXPECT_EQ(status(page), tr("shared.editor.waiting_to_save"));
    EXPECT_TRUE(page->controller()->autosaveTimer()->isActive());
    EXPECT_TRUE(runTask(page->controller()->save()));
    EXPECT_EQ(status(page), tr("shared.editor.saved"));
    EXPECT_NE(onServer().first.find("abc"), std::string::npos);
}

// In a window 400 px wide at one and a half times the size (267 px of layout) and at a
// phone's width, in both languages, the page's title and its save status show whole: the
// actions go under the title where the bar cannot hold them beside it, each inside the window
// and each still pressed by a click.
TEST_F(SharedPageEditorPageTest, TheTitleAndSaveStatusShowWholeInANarrowWindow) {
    const ScreenLook cases[] = {{"en", 267, 14}, {"ru", 267, 14}, {"ru", 267, 20},
                                {"en", 390, 14}, {"ru", 390, 20}, {"en", 900, 14}};
    for (const ScreenLook& c : cases) {
        const ScopedScreenLook look(c);
        window_ = std::make_unique<QWidget>();
        window_->resize(c.width, 600);
        auto* column = new QVBoxLayout(window_.get());
        column->setContentsMargins(0, 0, 0, 0);
        auto* page = open();
        settle(100);
        EXPECT_EQ(window_->width(), c.width);
        for (const char* name : {"shared-page-title", "shared-page-save-status"}) {
            auto* label = child<QLabel>(page, name);
            EXPECT_EQ(label->text(), static_cast<ElidedLineLabel*>(label)->fullText()) << name;
            EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()))
                << name;
        }
        EXPECT_EQ(child<QLabel>(page, "shared-page-title")->text(), QStringLiteral("Plan"));
        EXPECT_EQ(status(page), tr("shared.editor.read_only"));
        const QRect inside = window_->rect();
        for (const char* name : {"page-mode-toggle", "shared-page-share", "shared-page-history"}) {
            auto* button = child<QAbstractButton>(page, name);
            ASSERT_TRUE(button->isVisible()) << name;
            EXPECT_TRUE(
                inside.contains(QRect(button->mapTo(window_.get(), QPoint(0, 0)), button->size())))
                << name;
        }
        // The wide window keeps the mode's name on its button beside the title.
        if (c.width >= 900) {
            EXPECT_EQ(child<QPushButton>(page, "page-mode-toggle")->text(),
                      tr("document_editor.edit"));
        }
        const int before = shares_;
        QTest::mouseClick(child<QToolButton>(page, "shared-page-share"), Qt::LeftButton);
        EXPECT_EQ(shares_, before + 1);

        // A save refused for its lost lease tells how to try again, the whole of it: the
        // status takes a second line rather than cutting the words that say what to do.
        QTest::mouseClick(child<QPushButton>(page, "page-mode-toggle"), Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] {
            return page->controller()->isEditing() && !page->controller()->isSwitchingMode();
        }));
        server_.advanceTime(FakeSharedPages::leaseLifetimeMs + 1000);
        type(page, QStringLiteral("late"));
        EXPECT_FALSE(runTask(page->controller()->save()));
        settle(100);
        auto* saveStatus = child<ElidedLineLabel>(page, "shared-page-save-status");
        EXPECT_EQ(saveStatus->fullText(), tr("shared.editor.save_failed_tap"));
        EXPECT_EQ(saveStatus->text().simplified(), saveStatus->fullText().simplified());
        for (const QString& line : saveStatus->text().split(QLatin1Char('\n')))
            EXPECT_GE(saveStatus->contentsRect().width(),
                      saveStatus->fontMetrics().horizontalAdvance(line))
                << line.toStdString();
        EXPECT_GE(saveStatus->height(), saveStatus->sizeHint().height());
        EXPECT_EQ(settledClippedTexts(page), QStringList());
        window_.reset();
    }
    translations().setLocale(QStringLiteral("en"));
}

// A failed save's "Not saved. Tap to retry" is reached with Tab, and Enter or Space there
// tries the save again, as a click does.
TEST_F(SharedPageEditorPageTest, AFailedSaveIsTriedAgainFromTheKeyboard) {
    auto* page = open();
    QTest::mouseClick(child<QPushButton>(page, "page-mode-toggle"), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil(
        [&] { return page->controller()->isEditing() && !page->controller()->isSwitchingMode(); }));
    auto* saveStatus = child<ElidedLineLabel>(page, "shared-page-save-status");
    const struct {
        Qt::Key key;
        QString typed;
    } cases[] = {{Qt::Key_Return, QStringLiteral("late")},
                 {Qt::Key_Enter, QStringLiteral("later")},
                 {Qt::Key_Space, QStringLiteral("latest")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // The lease runs out unseen: the save is refused.
        server_.advanceTime(FakeSharedPages::leaseLifetimeMs + 1000);
        type(page, c.typed);
        EXPECT_FALSE(runTask(page->controller()->save()));
        ASSERT_EQ(saveStatus->fullText(), tr("shared.editor.save_failed_tap"));
        // Shift+Tab from the page's text goes up to the status.
        QStringList reached;
        for (int press = 0; press < 30 && QApplication::focusWidget() != saveStatus; ++press) {
            ASSERT_TRUE(pressKey(Qt::Key_Backtab));
            reached << QApplication::focusWidget()->objectName();
        }
        ASSERT_EQ(QApplication::focusWidget(), saveStatus) << reached.join(", ").toStdString();
        ASSERT_TRUE(pressKey(c.key));
        ASSERT_TRUE(processEventsUntil(
            [&] { return saveStatus->fullText() == tr("shared.editor.saved"); }));
        EXPECT_NE(onServer().first.find(c.typed.toStdString()), std::string::npos);
    }
}

// The mode button is disabled while the mode switches, which sends the keyboard on to the next
// control: the share button, which the user's next Space would press. Edit gives the keyboard
// to the page's text, so what is typed next goes into the page; Preview keeps it on the button,
// where Space switches back.
TEST_F(SharedPageEditorPageTest, AfterTheModeSwitchTheKeyboardIsInTheTextOrOnTheModeButton) {
    auto* page = open();
    auto* mode = child<QPushButton>(page, "page-mode-toggle");
    ASSERT_TRUE(tabTo(mode));
    QTest::mouseClick(mode, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil(
        [&] { return page->controller()->isEditing() && !page->controller()->isSwitchingMode(); }));
    QApplication::processEvents();
    QWidget* field = child<QWidget>(page, "shared-page-content-field");
    EXPECT_EQ(QApplication::focusWidget(), field);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Day one"));
    EXPECT_EQ(shares_, 0);
    EXPECT_EQ(page->controller()->editCount(), 7);

    QTest::mouseClick(mode, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] {
        return !page->controller()->isEditing() && !page->controller()->isSwitchingMode();
    }));
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), mode);
    EXPECT_NE(onServer().first.find("Day one"), std::string::npos);
    ASSERT_TRUE(pressKey(Qt::Key_Space));
    EXPECT_EQ(shares_, 0);
    ASSERT_TRUE(processEventsUntil(
        [&] { return page->controller()->isEditing() && !page->controller()->isSwitchingMode(); }));
}

TEST_F(SharedPageEditorPageTest, AViewerSeesNeitherTheModeNorTheShareButton) {
    server_.withSharedPages([&](FakeSharedPages& pages, qint64 now) {
        pages.addMember(pageId_.toStdString(), kOtherAccount, "viewer", now);
        pages.page(pageId_.toStdString())->ownerId = kOtherAccount;
        for (auto& member : pages.page(pageId_.toStdString())->members)
            member.role = member.accountId == kAccount ? "viewer" : "owner";
    });
    auto* page = open();
    EXPECT_FALSE(child<QPushButton>(page, "page-mode-toggle")->isVisible());
    EXPECT_FALSE(child<QToolButton>(page, "shared-page-share")->isVisible());
    EXPECT_EQ(status(page), tr("shared.editor.read_only"));
}

TEST_F(SharedPageEditorPageTest, AnotherAccountEditingDisablesTheModeButtonAndShowsTheBand) {
    shareWithOther();
    runTask(otherTransport_->acquireLease(pageId_));
    auto* page = open();
    EXPECT_FALSE(child<QPushButton>(page, "page-mode-toggle")->isEnabled());
    auto* band = child<QLabel>(page, "shared-page-editing-banner");
    EXPECT_TRUE(band->isVisible());
    EXPECT_TRUE(band->text().contains(QString::fromStdString(kOtherAccount)));
}

// Another member's lease that runs out (they left without giving it back) frees the page by
// itself: the band goes, and the mode button takes the lease for this account.
TEST_F(SharedPageEditorPageTest, AnotherAccountsLeaseThatRunsOutFreesThePage) {
    shareWithOther();
    runTask(otherTransport_->acquireLease(pageId_));
    SharedPageEditorPage::Config config;
    config.embedded = true;
    config.controller = options();
    // How often a lock is looked at again at most (45 s in the app).
    config.controller.leaseRenewInterval = std::chrono::milliseconds(50);
    auto* page = new SharedPageEditorPage(config);
    window_->layout()->addWidget(page);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    waitLoaded(*page->controller());
    auto* mode = child<QPushButton>(page, "page-mode-toggle");
    auto* band = child<QLabel>(page, "shared-page-editing-banner");
    ASSERT_TRUE(band->isVisible());
    ASSERT_FALSE(mode->isEnabled());

    const qint64 later = clock_->now().addSecs(5 * 60 + 1).toMSecsSinceEpoch();
    server_.setTime(later);
    clock_->setNow(QDateTime::fromMSecsSinceEpoch(later, Qt::UTC));
    ASSERT_TRUE(processEventsUntil([&] { return !band->isVisible() && mode->isEnabled(); }));
    QTest::mouseClick(mode, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return page->controller()->isEditing(); }));
    EXPECT_EQ(serverLeaseToken(), page->controller()->lease()->token.toStdString());
}

TEST_F(SharedPageEditorPageTest, TheConflictDialogTakesTheLatestVersion) {
    shareWithOther();
    auto* page = open();
    const QString latest =
        QStringLiteral(R"({"format":"vellumby-page","version":1,"ops":[{"insert":"Latest\n"}]})");
    otherSaves(latest, 1);
    runTask(page->controller()->toggleMode());
    type(page, QStringLiteral("x"));
    auto saving = page->controller()->save();
    Dialog* conflict = dialog("shared-page-conflict");
    ASSERT_TRUE(conflict);
    EXPECT_FALSE(runTask(std::move(saving)));
    child<QPushButton>(conflict, "shared-page-use-latest")->click();
    ASSERT_TRUE(processEventsUntil([&] { return !page->controller()->isDirty(); }));
    EXPECT_EQ(page->editor()->text(), latest);
    EXPECT_EQ(status(page), tr("shared.editor.saved"));
    EXPECT_EQ(page->controller()->page()->version, 2);
}

TEST_F(SharedPageEditorPageTest, LeavingWithUnsavedTextAsksFirst) {
    auto* page = open();
    runTask(page->controller()->toggleMode());
    type(page, QStringLiteral("x"));

    auto staying = page->confirmExit();
    Dialog* question = dialog("shared-page-unsaved");
    ASSERT_TRUE(question);
    EXPECT_FALSE(page->controller()->autosaveTimer()->isActive());
    child<QPushButton>(question, "shared-page-stay")->click();
    EXPECT_FALSE(runTask(std::move(staying)));
    EXPECT_TRUE(page->controller()->autosaveTimer()->isActive());

    auto discarding = page->confirmExit();
    question = dialog("shared-page-unsaved");
    ASSERT_TRUE(question);
    child<QPushButton>(question, "shared-page-discard")->click();
    EXPECT_TRUE(runTask(std::move(discarding)));
    EXPECT_FALSE(serverLeaseToken());
    EXPECT_EQ(onServer().second, 1);
}

// The conflict and unsaved-text questions in both languages, at a phone's and a desktop's
// width and at a large font: the window keeps its width, every text shows whole, Esc keeps
// editing with the keyboard back in the text, and Enter answers with the default action.
TEST_F(SharedPageEditorPageTest, TheQuestionsFitTheWindowAndAnswerEnterAndEsc) {
    shareWithOther();
    const ScreenLook cases[] = {
        {"en", 390, 14}, {"ru", 390, 20}, {"en", 1280, 20}, {"ru", 1280, 14}};
    qint64 version = 1;
    for (const ScreenLook& c : cases) {
        const ScopedScreenLook look(c);
        window_ = std::make_unique<QWidget>();
        window_->resize(c.width, 700);
        new QVBoxLayout(window_.get());
        auto* page = open();
        version = otherSaves(QStringLiteral(R"({"format":"vellumby-page","version":1,"ops":[)"
                                            R"({"insert":"Theirs\n"}]})"),
                             version);
        QTest::mouseClick(child<QPushButton>(page, "page-mode-toggle"), Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return page->controller()->isEditing(); }));
        type(page, QStringLiteral("x"));
        auto* field = child<QWidget>(page, "shared-page-content-field");
        auto saving = page->controller()->save();
        Dialog* conflict = dialog("shared-page-conflict");
        ASSERT_TRUE(conflict);
        settle(100);
        EXPECT_EQ(window_->width(), c.width);
        EXPECT_EQ(settledClippedTexts(conflict->card()), QStringList());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_FALSE(runTask(std::move(saving)));
        EXPECT_TRUE(page->controller()->isDirty());
        EXPECT_TRUE(processEventsUntil([&] { return field->hasFocus(); }));

        auto leaving = page->confirmExit();
        Dialog* unsaved = dialog("shared-page-unsaved");
        ASSERT_TRUE(unsaved);
        settle(100);
        EXPECT_EQ(window_->width(), c.width);
        EXPECT_EQ(settledClippedTexts(unsaved->card()), QStringList());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_FALSE(runTask(std::move(leaving)));
        EXPECT_TRUE(processEventsUntil([&] { return field->hasFocus(); }));

        // Enter saves over the newer version.
        saving = page->controller()->save();
        conflict = dialog("shared-page-conflict");
        ASSERT_TRUE(conflict);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        runTask(std::move(saving));
        ASSERT_TRUE(processEventsUntil([&] { return !page->controller()->isDirty(); }));
        version = onServer().second;
        runTask(page->controller()->release());
        window_.reset();
    }
    translations().setLocale(QStringLiteral("en"));
}

}  // namespace

namespace {

// Whether `widget` shows whole inside `root`: no ancestor up to `root` (a scroll area's view
// among them) cuts any of it.
bool shownWhole(const QWidget* widget, const QWidget* root) {
    QRect shown = widget->rect();
    for (const QWidget* at = widget; at != root; at = at->parentWidget()) {
        if (!at->parentWidget()) return false;
        shown.translate(at->pos());
        if (!at->parentWidget()->rect().contains(shown)) return false;
    }
    return true;
}

// In a short window the history of a page with many versions keeps its title in view and
// scrolls its versions; Tab reaches a version's Restore and Enter asks before it restores.
TEST_F(SharedPageEditorPageTest, TheHistoryOfManyVersionsKeepsItsTitleInAShortWindow) {
    shareWithOther();
    qint64 version = 1;
    for (int i = 0; i < 6; ++i) {
        version = otherSaves(QStringLiteral(R"({"format":"vellumby-page","version":1,"ops":[)"
                                            R"({"insert":"Theirs %1\n"}]})")
                                 .arg(i),
                             version);
    }
    for (const char* locale : {"en", "ru"}) {
        SCOPED_TRACE(locale);
        const ScopedScreenLook look({locale, 390, 14});
        window_ = std::make_unique<QWidget>();
        window_->resize(390, 500);
        new QVBoxLayout(window_.get());
        auto* page = open();
        BottomSheet* sheet = openHistory(page);
        ASSERT_NE(sheet, nullptr);
        settle(100);
        QLabel* title = sheet->panel()->titleLabel();
        EXPECT_EQ(title->text(), tr("shared.editor.history"));
        EXPECT_TRUE(processEventsUntil([&] { return shownWhole(title, sheet); }, 2000))
            << "the title at " << title->mapTo(sheet, QPoint(0, 0)).y() << " in a sheet of "
            << sheet->height() << " px";
        EXPECT_EQ(settledClippedTexts(title), QStringList());
        // The newest version before the current one, the first Restore the keyboard reaches.
        auto* restore = sheet->findChild<QPushButton*>(
            QStringLiteral("shared-page-restore-%1").arg(version - 1));
        ASSERT_NE(restore, nullptr);
        for (int step = 0; step < 5 && !restore->hasFocus(); ++step)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(restore->hasFocus());
        EXPECT_TRUE(shownWhole(title, sheet));
        QTest::keyClick(restore, Qt::Key_Return);
        Dialog* question = dialog("confirm-dialog");
        ASSERT_NE(question, nullptr);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        ASSERT_TRUE(processEventsUntil([&] { return !question->isVisible(); }));
        window_.reset();
    }
}

// Another member's program may give a line or a piece of text attributes of another kind than
// this one writes (a check mark or level as text, a link as a number). The page shows such an
// attribute as absent, and its editing takes it as absent too: a click on the check box ticks
// the item, Tab moves the list line one level deeper, and the link dialog opens empty.
TEST_F(SharedPageEditorPageTest, AttributesOfAnotherKindFromAnotherMemberAreEditedAsAbsent) {
    shareWithOther();
    otherSaves(QStringLiteral(
                   R"({"format":"vellumby-page","version":1,"ops":[{"insert":"task"},)"
                   R"({"insert":"\n","attributes":{"block":"cl","checked":"yes"}},)"
                   R"({"insert":"item"},{"insert":"\n","attributes":{"block":"ul","indent":"2"}},)"
                   R"({"insert":"site","attributes":{"a":7}},{"insert":"\n"}]})"),
               1);
    auto* page = open();
    QPushButton* mode = child<QPushButton>(page, "page-mode-toggle");
    QTest::mouseClick(mode, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return page->controller()->isEditing(); }));
    QTextEdit* edit = page->editor()->textEdit();
    edit->setFocus();

    const QTextBlock task = edit->document()->firstBlock();
    const QRectF rect = edit->document()->documentLayout()->blockBoundingRect(task);
    const QTextLine first = task.layout()->lineAt(0);
    const QPoint box(int(rect.left() + first.x() - first.height() / 2 - 2),
                     int(rect.top() + first.y() + first.height() / 2));
    QTest::mouseClick(edit->viewport(), Qt::LeftButton, {}, box);

    QTextCursor item(task.next());
    item.movePosition(QTextCursor::EndOfBlock);
    edit->setTextCursor(item);
    QTest::keyClick(edit, Qt::Key_Tab);

    QTextCursor site(task.next().next());
    site.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    edit->setTextCursor(site);
    auto* link = page->findChild<QToolButton*>(QStringLiteral("document-link"));
    if (link->isVisible()) {
        QTest::mouseClick(link, Qt::LeftButton);
    } else {
        QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("document-more")),
                          Qt::LeftButton);
        ASSERT_TRUE(
            clickMenuEntry(QStringLiteral("document-more-menu"), QStringLiteral("document-link")));
    }
    QLineEdit* target = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        target = window_->findChild<QLineEdit*>(QStringLiteral("document-link-input"));
        return target && target->isVisible();
    }));
    EXPECT_EQ(target->text(), QString());
    target->setText(QStringLiteral("example.org"));
    QTest::keyClick(target, Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil(
        [&] { return page->editor()->text().contains(QStringLiteral("https://example.org")); }));

    EXPECT_TRUE(runTask(page->controller()->save()));
    EXPECT_EQ(onServer().first,
              R"({"format":"vellumby-page","version":1,"ops":[{"insert":"task"},)"
              R"({"insert":"\n","attributes":{"block":"cl","checked":true}},)"
              R"({"insert":"item"},{"insert":"\n","attributes":{"block":"ul","indent":1}},)"
              R"({"insert":"site","attributes":{"a":"https://example.org"}},{"insert":"\n"}]})");
}

}  // namespace

// A member who saves often leaves a page with a history far longer than anyone reads: the sheet
// opens with the newest versions and builds older ones only as the user scrolls down to them,
// where the oldest still has its Restore button, which asks before it restores.
TEST_F(SharedPageEditorPageTest, ALongHistoryShowsItsOlderVersionsAsTheUserScrollsToThem) {
    constexpr int kVersions = 300;
    server_.withSharedPages([&](FakeSharedPages& pages, qint64 now) {
        FakeSharedPage* page = pages.page(pageId_.toStdString());
        page->versions.clear();
        for (int i = 1; i <= kVersions; ++i)
            page->versions.push_back({i, kFirstContent.toStdString(), kOtherAccount, now - i});
        page->version = kVersions;
    });
    auto* page = open();
    BottomSheet* sheet = openHistory(page);
    ASSERT_NE(sheet, nullptr);
    auto rows = [&] {
        int count = 0;
        for (const QWidget* widget : sheet->findChildren<QWidget*>())
            if (widget->objectName().startsWith(QStringLiteral("shared-page-version-"))) ++count;
        return count;
    };
    auto row = [&](int version) {
        return sheet->findChild<QWidget*>(QStringLiteral("shared-page-version-%1").arg(version));
    };
    // The newest version, the current one, leads; the one before it can be restored.
    ASSERT_NE(row(kVersions), nullptr);
    EXPECT_TRUE(row(kVersions)->isVisible());
    const auto labels = row(kVersions)->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](const QLabel* label) {
        return label->text() == tr("shared.editor.current");
    }));
    EXPECT_NE(
        sheet->findChild<QPushButton*>(QStringLiteral("shared-page-restore-%1").arg(kVersions - 1)),
        nullptr);
    EXPECT_LT(rows(), 100);

    // The wheel turns down to the oldest version.
    auto* list = sheet->findChild<QAbstractScrollArea*>(QStringLiteral("shared-page-history-list"));
    ASSERT_NE(list, nullptr);
    QWidget* viewport = list->viewport();
    ASSERT_TRUE(processEventsUntil(
        [&] {
            const QPointF at(viewport->width() / 2, viewport->height() / 2);
            QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120 * 20),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &wheel);
            QWidget* oldest = row(1);
            return oldest && oldest->isVisible() &&
                   viewport->rect().intersects(
                       QRect(oldest->mapTo(viewport, QPoint()), oldest->size()));
        },
        60000));
    EXPECT_EQ(rows(), kVersions);
    auto* restore = sheet->findChild<QPushButton*>(QStringLiteral("shared-page-restore-1"));
    ASSERT_NE(restore, nullptr);
    QTest::mouseClick(restore, Qt::LeftButton);
    Dialog* question = dialog("confirm-dialog");
    ASSERT_NE(question, nullptr);
    const auto texts = question->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QLabel* label) {
        return label->text() == i18n::tr(QStringLiteral("shared.editor.restore_message"),
                                         {{QStringLiteral("version"), QStringLiteral("1")}});
    }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(processEventsUntil([&] { return !question->isVisible(); }));
}

namespace {

// The question before a restore says that the current text stays in the history. Text typed
// and not saved yet is saved first, so it does; text that cannot be saved (the lease ran out
// unseen) stays on screen and nothing is restored. While the restore runs, the page takes no
// typing, which the restored version would replace.
TEST_F(SharedPageEditorPageTest, RestoringAnOlderVersionKeepsTheTextTypedBeforeIt) {
    shareWithOther();
    const QString theirs =
        QStringLiteral(R"({"format":"vellumby-page","version":1,"ops":[{"insert":"Theirs\n"}]})");
    const struct {
        const char* name;
        bool saves;
    } cases[] = {{"cannot be saved", false}, {"saved first", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 before = otherSaves(theirs, onServer().second);
        window_ = std::make_unique<QWidget>();
        window_->resize(900, 700);
        new QVBoxLayout(window_.get());
        auto* page = open();
        QTest::mouseClick(child<QPushButton>(page, "page-mode-toggle"), Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] {
            return page->controller()->isEditing() && !page->controller()->isSwitchingMode();
        }));
        type(page, QStringLiteral("Mine "));
        ASSERT_TRUE(page->controller()->isDirty());
        if (!c.saves) server_.advanceTime(FakeSharedPages::leaseLifetimeMs + 1000);
        // The restore's answer comes late enough to try typing while it runs.
        server_.queueFault(FakeServerRoute::sharedPageRestore, FakeServerFault::delay(3000));

        ASSERT_TRUE(restoreFromHistory(page, 1));
        QTextEdit* edit = page->editor()->textEdit();
        if (!c.saves) {
            ASSERT_TRUE(processEventsUntil([&] {
                return SnackBarHost::of(window_.get()) &&
                       SnackBarHost::of(window_.get())->currentText() ==
                           tr("shared.editor.restore_unsaved");
            }));
            EXPECT_TRUE(edit->toPlainText().startsWith(QStringLiteral("Mine Theirs")));
            EXPECT_TRUE(page->controller()->isDirty());
            EXPECT_EQ(onServer().second, before);
            EXPECT_EQ(onServer().first, theirs.toStdString());
            server_.clearFaults();
            window_.reset();
            continue;
        }
        ASSERT_TRUE(processEventsUntil([&] { return edit->isReadOnly(); }));
        QTest::keyClicks(edit, QStringLiteral("lost"));
        EXPECT_FALSE(edit->toPlainText().contains(QStringLiteral("lost")));
        ASSERT_TRUE(processEventsUntil([&] {
            return SnackBarHost::of(window_.get()) &&
                   SnackBarHost::of(window_.get())->currentText() == tr("shared.editor.restored");
        }));
        EXPECT_EQ(edit->toPlainText().trimmed(), QStringLiteral("First"));
        EXPECT_FALSE(edit->isReadOnly());
        // The typed text is the version before the restored one.
        const auto versions = server_.withSharedPages([&](FakeSharedPages& pages, qint64) {
            return pages.page(pageId_.toStdString())->versions;
        });
        ASSERT_EQ(qint64(versions.size()), before + 2);
        EXPECT_NE(versions[versions.size() - 2].content.find("Mine Theirs"), std::string::npos);
        EXPECT_EQ(onServer().first, kFirstContent.toStdString());
        runTask(page->controller()->release());
        window_.reset();
    }
}

}  // namespace

namespace {

// The lease ran out unseen (a computer asleep past its renewal) and another member took the
// page: the save is refused and the text stays. That lease is gone for good, so once the other
// member is done, one retry from the status takes a new one and saves the text.
TEST_F(SharedPageEditorPageTest, ASaveRefusedForAnotherMembersLeaseIsSavedByOneRetryAfterThem) {
    shareWithOther();
    auto* page = open();
    QTest::mouseClick(child<QPushButton>(page, "page-mode-toggle"), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil(
        [&] { return page->controller()->isEditing() && !page->controller()->isSwitchingMode(); }));
    server_.advanceTime(FakeSharedPages::leaseLifetimeMs + 1000);
    const SharedPageLease theirs = runTask(otherTransport_->acquireLease(pageId_));
    type(page, QStringLiteral("Mine "));
    EXPECT_FALSE(runTask(page->controller()->save()));
    auto* saveStatus = child<ElidedLineLabel>(page, "shared-page-save-status");
    EXPECT_EQ(saveStatus->fullText(), tr("shared.editor.save_failed_tap"));
    EXPECT_TRUE(page->editor()->textEdit()->toPlainText().startsWith(QStringLiteral("Mine First")));

    runTask(otherTransport_->releaseLease(pageId_, theirs.token));
    QTest::mouseClick(saveStatus, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] {
        return saveStatus->fullText() == tr("shared.editor.saved");
    })) << saveStatus->fullText().toStdString();
    EXPECT_NE(onServer().first.find("Mine First"), std::string::npos) << onServer().first;
}

}  // namespace

namespace {

// Leaving with unsaved text while its autosave is still on the way to the server: "Save" waits
// for that save and leaves once the text is saved, instead of staying as if it had failed.
TEST_F(SharedPageEditorPageTest, SavingOnLeaveWhileTheAutosaveRunsLeavesOnceTheTextIsSaved) {
    auto* page = open();
    QTest::mouseClick(child<QPushButton>(page, "page-mode-toggle"), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil(
        [&] { return page->controller()->isEditing() && !page->controller()->isSwitchingMode(); }));
    // The save's answer comes late enough to answer the question while it is on its way.
    server_.queueFault(FakeServerRoute::sharedPage, FakeServerFault::delay(4000));
    type(page, QStringLiteral("Mine "));
    ASSERT_TRUE(processEventsUntil([&] { return page->controller()->isSaving(); }));

    auto leaving = page->confirmExit();
    Dialog* question = dialog("shared-page-unsaved");
    ASSERT_NE(question, nullptr);
    QTest::mouseClick(child<QPushButton>(question, "shared-page-exit-save"), Qt::LeftButton);
    EXPECT_TRUE(runTask(std::move(leaving)));
    EXPECT_FALSE(page->controller()->isDirty());
    EXPECT_NE(onServer().first.find("Mine First"), std::string::npos) << onServer().first;
    EXPECT_FALSE(serverLeaseToken());
}

}  // namespace

namespace {

// The window closes while the autosave meets another member's newer version: the save of the
// unsaved text before the close meets it again, and the question which text to keep is asked
// once. Its answer takes the server's version.
TEST_F(SharedPageEditorPageTest, AConflictWhileTheWindowClosesIsAskedOnce) {
    shareWithOther();
    auto* page = open();
    const QString latest =
        QStringLiteral(R"({"format":"vellumby-page","version":1,"ops":[{"insert":"Latest\n"}]})");
    // The other member saves after this screen read the page.
    const qint64 theirs = otherSaves(latest, 1);
    QTest::mouseClick(child<QPushButton>(page, "page-mode-toggle"), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil(
        [&] { return page->controller()->isEditing() && !page->controller()->isSwitchingMode(); }));
    // The autosave's answer comes late enough to close the window while it is on its way.
    server_.queueFault(FakeServerRoute::sharedPage, FakeServerFault::delay(3000));
    type(page, QStringLiteral("Mine "));
    ASSERT_TRUE(processEventsUntil([&] { return page->controller()->isSaving(); }));

    // The questions put on screen (a question is made when it is asked, before it slides in).
    const auto questions = [&] {
        return window_->findChildren<Dialog*>(QStringLiteral("shared-page-conflict")).size();
    };
    // What the window does before it closes: every save of it has ended when this returns.
    runTask(saveAllUnsavedText(window_.get()));
    EXPECT_EQ(questions(), 1);

    Dialog* question = dialog("shared-page-conflict");
    ASSERT_NE(question, nullptr);
    QTest::mouseClick(child<QPushButton>(question, "shared-page-use-latest"), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return !page->controller()->isDirty(); }));
    EXPECT_EQ(page->editor()->text(), latest);
    EXPECT_EQ(page->controller()->page()->version, theirs);
}

// A restore refused because another member took the lease after the page was shown says who
// is editing, as a refused lease request does, and the page stays as it was.
TEST_F(SharedPageEditorPageTest, ARestoreRefusedForAnotherMembersLeaseSaysWhoIsEditing) {
    shareWithOther();
    const QString theirs =
        QStringLiteral(R"({"format":"vellumby-page","version":1,"ops":[{"insert":"Theirs\n"}]})");
    otherSaves(theirs, 1);
    auto* page = open();
    runTask(otherTransport_->acquireLease(pageId_));
    ASSERT_TRUE(restoreFromHistory(page, 1));
    const QString editing = i18n::tr(QStringLiteral("shared.editor.editing_banner"),
                                     {{QStringLiteral("name"), tr("shared.someone")}});
    ASSERT_TRUE(processEventsUntil([&] {
        return SnackBarHost::of(window_.get()) &&
               !SnackBarHost::of(window_.get())->currentText().isEmpty();
    }));
    EXPECT_EQ(SnackBarHost::of(window_.get())->currentText(), editing);
    auto* problem = child<QLabel>(page, "shared-page-problem");
    ASSERT_TRUE(processEventsUntil([&] { return problem->isVisible(); }));
    EXPECT_EQ(problem->text(), editing);
    EXPECT_EQ(page->editor()->textEdit()->toPlainText().trimmed(), QStringLiteral("Theirs"));
    EXPECT_EQ(onServer(), std::make_pair(theirs.toStdString(), qint64(2)));
}

}  // namespace
