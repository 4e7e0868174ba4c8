#include "widgets/journal/journal_feed.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCalendarWidget>
#include <QClipboard>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <utility>

#include "application/use_cases/save_journal_note.h"
#include "data/attachments/attachment_input.h"
#include "data/repositories/drift_categories_repository.h"
#include "data/repositories/drift_journal_repository.h"
#include "data/repositories/drift_tasks_repository.h"
#include "support/attachment_ui_fixture.h"
#include "support/button_names.h"
#include "support/clipboard_image_input.h"
#include "support/clipped_texts.h"
#include "support/conflict_decisions.h"
#include "support/coordinated_device.h"
#include "support/dialog_reach.h"
#include "support/keyboard.h"
#include "support/menu_clicks.h"
#include "support/task_editor_clicks.h"
#include "support/ui_fixture.h"
#include "support/write_faults.h"
#include "ui/errors/user_facing_error.h"
#include "ui/journal/journal_view_model.h"
#include "ui/sync/sync_conflicts_page.h"
#include "utils/date_formatter.h"
#include "utils/errors.h"
#include "widgets/attachments/attachment_manager_widget.h"
#include "widgets/dialog.h"
#include "widgets/field_scroll_area.h"
#include "widgets/journal/quick_note_composer.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/tasks/create_task_dialog.h"
#include "widgets/tasks/growing_text_edit.h"
#include "widgets/wrapped_text_view.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

const QTimeZone kMoscow("Europe/Moscow");

// The feed over a local profile's real repositories; today is the scope store's day.
class JournalFeedTest : public UiTest {
protected:
    JournalFeedTest()
        : ui(false),
          clock(std::make_shared<FixedClock>(
              QDateTime::fromMSecsSinceEpoch(ui.scope->nowMs, Qt::UTC), kMoscow)),
          journal(std::make_shared<DriftJournalRepository>(ui.scope->store, kMoscow)),
          tasks(std::make_shared<DriftTasksRepository>(ui.scope->store, kMoscow)),
          categories(std::make_shared<DriftCategoriesRepository>(ui.scope->store)),
          save(std::make_shared<SaveJournalNote>(journal, clock)),
          today(clock->today()) {
        auto remove = [cases = ui.deletes](QString id) { return cases->deleteNote(id); };
        model = std::make_unique<JournalViewModel>(categories, remove, journal, save, today, tasks,
                                                   clock);
    }

    JournalRepositoryView* open(int width = 390, int height = 800,
                                std::function<QCoro::Task<void>()> refreshOnline = {},
                                bool settle = true) {
        QWidget* window = makeWindow(width, height);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        JournalFeedParams params;
        params.viewModel = model.get();
        params.attachmentUi = ui.adapter;
        params.attachmentInput = input;
        params.clock = clock;
        params.refreshOnline = std::move(refreshOnline);
        feed = new JournalRepositoryView(params, window);
        layout->addWidget(feed);
        if (settle) QApplication::processEvents();
        return feed;
    }
    void waitLoaded() {
        ASSERT_TRUE(processEventsUntil([&] { return !model->isLoading(); }));
        QApplication::processEvents();
    }
    JournalNoteRecord noteOn(QDate date, const QString& text) {
        return runTask(save->call(text, date));
    }
    void seedDays(int count) {
        for (int i = 0; i < count; ++i) noteOn(today.addDays(-i), QStringLiteral("day %1").arg(i));
    }
    // Today and the two days before it, two notes each, shown in a tall window; false if the
    // three days are never built.
    bool showsThreeDaysOfTwoNotes() {
        for (int day = 2; day >= 0; --day) {
            for (int n = 0; n < 2; ++n)
                noteOn(today.addDays(-day), QStringLiteral("day %1 note %2").arg(day).arg(n));
        }
        open(390, 1400);
        waitLoaded();
        return processEventsUntil([&] { return feed->builtDays() == 3; });
    }
    QString snackText() { return SnackBarHost::of(feed)->currentText(); }
    static void click(QWidget* widget) { ASSERT_TRUE(clickShown(widget)); }
    // Chooses `key` in the menu of a note or task row with mouse clicks.
    void chooseInNoteMenu(NoteWidget* row, const QString& key) {
        ASSERT_NE(row, nullptr);
        click(row->findChild<QToolButton*>(QStringLiteral("note_menu")));
        ASSERT_TRUE(clickMenuEntry(QStringLiteral("note_menu_popup"), key));
    }
    // The stored text of the note `id`, or none once it is gone.
    std::optional<QString> storedNote(const QString& id) {
        for (const JournalDayRecord& day : model->days()) {
            for (const JournalNoteRecord& note : day.notes) {
                if (note.id == id) return note.rawContent;
            }
        }
        return std::nullopt;
    }
    void chooseDayMenuAdd(const QString& documentId) {
        click(feed->findChild<QToolButton*>(QStringLiteral("journal-day-menu-") + documentId));
        ASSERT_TRUE(
            clickMenuEntry(QStringLiteral("journal-day-menu-popup"), QStringLiteral("add")));
        // The offscreen platform does not give the window its activation back by itself.
        QApplication::setActiveWindow(window_.get());
        QApplication::processEvents();
    }

    // Puts a PNG on the clipboard, as the platform's clipboard holds a copied picture.
    static void copyImage(const QByteArray& png) {
        auto* data = new QMimeData();
        data->setData(QStringLiteral("image/png"), png);
        QGuiApplication::clipboard()->setMimeData(data);
    }

    AttachmentUiScope ui;
    std::shared_ptr<AttachmentInput> input =
        std::make_shared<AttachmentInput>(clipboardImageChannel(), [] { return qint64(7); });
    std::shared_ptr<FixedClock> clock;
    std::shared_ptr<DriftJournalRepository> journal;
    std::shared_ptr<DriftTasksRepository> tasks;
    std::shared_ptr<DriftCategoriesRepository> categories;
    std::shared_ptr<SaveJournalNote> save;
    QDate today;
    std::unique_ptr<JournalViewModel> model;
    JournalRepositoryView* feed = nullptr;
};

}  // namespace

TEST_F(JournalFeedTest, AnEmptyJournalShowsTheComposerAndNoNotesAfterLoading) {
    open(390, 800, {}, /*settle=*/false);
    EXPECT_TRUE(model->isLoading());
    EXPECT_FALSE(feed->findChild<QWidget*>(QStringLiteral("journal-history-loading"))->isHidden());
    waitLoaded();
    EXPECT_FALSE(feed->findChild<QWidget*>(QStringLiteral("journal-history-loading"))->isVisible());
    auto* empty = feed->findChild<QLabel*>(QStringLiteral("journal-empty"));
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), translations().translate(QStringLiteral("repository_ui.no_notes")));
    EXPECT_NE(feed->findChild<GrowingTextEdit*>(QStringLiteral("journal-note-input")), nullptr);
    EXPECT_EQ(feed->findChild<QLabel*>(QStringLiteral("quick_note_date_text"))->text(),
              QStringLiteral("Today, March 5"));
}

TEST_F(JournalFeedTest, TheContentIsACentredColumnOnWideFeedsAndCompactOnNarrowOnes) {
    const struct {
        int width;
        QMargins margins;
    } cases[] = {{700, QMargins(20, 12, 20, 28)},
                 {760, QMargins(32, 20, 32, 28)},
                 {1000, QMargins(90, 20, 90, 28)}};
    for (const auto& each : cases) {
        open(each.width, 600);
        waitLoaded();
        EXPECT_EQ(feed->contentMargins(), each.margins) << each.width;
    }
}

TEST_F(JournalFeedTest, AQuickNoteWithOnlyAPastedImageIsSavedBlankWithItAndTodayIsSelected) {
    open();
    waitLoaded();
    runTask(model->selectDate(today.addDays(-1)));
    const QByteArray png = pngBytes(6, 4, Qt::red);
    copyImage(png);
    auto* input = feed->findChild<GrowingTextEdit*>(QStringLiteral("journal-note-input"));
    input->setFocus();
    QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(processEventsUntil([&] { return feed->composer()->attachments().size() == 1; }));
    EXPECT_TRUE(input->toPlainText().isEmpty());
    feed->findChild<QAbstractButton*>(QStringLiteral("journal-add-note"))->click();
    ASSERT_TRUE(processEventsUntil([&] { return feed->composer()->attachments().isEmpty(); }));

    const auto day = runTask(firstOf(journal->watchJournal(today.addDays(-1))));
    ASSERT_TRUE(day);
    ASSERT_EQ(day->notes.size(), 1);
    EXPECT_EQ(day->notes[0].rawContent, QString());
    EXPECT_EQ(ui.liveLinks(day->notes[0].id), 1);
    EXPECT_EQ(model->selectedDate(), today);
}

TEST_F(JournalFeedTest, AQuickNoteWhoseFilesCannotBeAttachedIsDeletedAgain) {
    open();
    waitLoaded();
    const QByteArray png = pngBytes(6, 4, Qt::blue);
    copyImage(png);
    auto* input = feed->findChild<GrowingTextEdit*>(QStringLiteral("journal-note-input"));
    input->setFocus();
    // The same picture twice: the add refuses the duplicate.
    QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(processEventsUntil([&] { return feed->composer()->attachments().size() == 1; }));
    QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(processEventsUntil([&] { return feed->composer()->attachments().size() == 2; }));
    input->setPlainText(QStringLiteral("with files"));
    feed->findChild<QAbstractButton*>(QStringLiteral("journal-add-note"))->click();
    const QString expected = translations().translate(
        QStringLiteral("home.knowledge_base_page.quick_capture.error"),
        {{QStringLiteral("error"),
          translations().translate(QStringLiteral("user_errors.operation_failed"))}});
    ASSERT_TRUE(processEventsUntil([&] { return snackText() == expected; }));
    ASSERT_TRUE(processEventsUntil([&] { return !feed->composer()->isSubmitting(); }));
    EXPECT_EQ(input->toPlainText(), QStringLiteral("with files"));
    EXPECT_EQ(feed->composer()->attachments().size(), 2);
    const auto day = runTask(firstOf(journal->watchJournal(today)));
    EXPECT_TRUE(!day || day->notes.isEmpty());
    EXPECT_EQ(ui.liveAttachments(), 0);
}

// A quick note with a picture, submitted while the disk is full: the error shows, the text and
// the file stay in the composer, no note or attachment is left behind; the same submit stores
// both once there is space.
TEST_F(JournalFeedTest, AQuickNoteSubmittedOnAFullDiskStaysInTheComposerUntilItIsStored) {
    open();
    waitLoaded();
    copyImage(pngBytes(6, 4, Qt::green));
    auto* input = feed->findChild<GrowingTextEdit*>(QStringLiteral("journal-note-input"));
    input->setFocus();
    QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(processEventsUntil([&] { return feed->composer()->attachments().size() == 1; }));
    QTest::keyClicks(input, QStringLiteral("Harbour at dawn"));
    const QString expected = translations().translate(
        QStringLiteral("home.knowledge_base_page.quick_capture.error"),
        {{QStringLiteral("error"),
          translations().translate(QStringLiteral("user_errors.operation_failed"))}});
    for (const bool withFile : {true, false}) {
        SCOPED_TRACE(withFile);
        if (!withFile) feed->composer()->removeAttachment(0);
        ScopedFullDisk full;
        feed->findChild<QAbstractButton*>(QStringLiteral("journal-add-note"))->click();
        ASSERT_TRUE(processEventsUntil([&] { return snackText() == expected; }));
        ASSERT_TRUE(processEventsUntil([&] { return !feed->composer()->isSubmitting(); }));
        full.release();
        EXPECT_EQ(input->toPlainText(), QStringLiteral("Harbour at dawn"));
        EXPECT_EQ(feed->composer()->attachments().size(), withFile ? 1 : 0);
        const auto day = runTask(firstOf(journal->watchJournal(today)));
        EXPECT_TRUE(!day || day->notes.isEmpty());
        EXPECT_EQ(ui.liveAttachments(), 0);
        SnackBarHost::of(feed)->dismiss();
    }
    feed->findChild<QAbstractButton*>(QStringLiteral("journal-add-note"))->click();
    ASSERT_TRUE(processEventsUntil([&] { return input->toPlainText().isEmpty(); }));
    const auto day = runTask(firstOf(journal->watchJournal(today)));
    ASSERT_TRUE(day);
    ASSERT_EQ(day->notes.size(), 1);
    EXPECT_EQ(day->notes[0].rawContent, QStringLiteral("Harbour at dawn"));
    EXPECT_EQ(integrityOf(*ui.scope->database), QStringLiteral("ok"));
}

TEST_F(JournalFeedTest, ADaysMenuMovesTheInlineComposerAndItsSubmitAddsToThatDay) {
    const auto first = noteOn(today, QStringLiteral("today"));
    const auto second = noteOn(today.addDays(-3), QStringLiteral("earlier"));
    open();
    waitLoaded();
    chooseDayMenuAdd(first.documentId);
    EXPECT_EQ(feed->composerDayId(), first.documentId);
    EXPECT_NE(feed->findChild<QWidget*>(QStringLiteral("journal-draft-") + first.documentId),
              nullptr);
    chooseDayMenuAdd(second.documentId);
    EXPECT_EQ(feed->composerDayId(), second.documentId);
    QApplication::processEvents();
    auto* draft =
        feed->findChild<QuickNoteComposer*>(QStringLiteral("journal-draft-") + second.documentId);
    ASSERT_NE(draft, nullptr);
    for (auto* other : feed->findChildren<QuickNoteComposer*>(QStringLiteral("journal-draft-") +
                                                              first.documentId))
        EXPECT_FALSE(other->isVisibleTo(feed));
    EXPECT_TRUE(processEventsUntil([&] { return draft->input()->hasFocus(); }));
    draft->input()->setPlainText(QStringLiteral("added later"));
    draft->findChild<QAbstractButton*>(QStringLiteral("journal-day-note-submit"))->click();
    ASSERT_TRUE(processEventsUntil([&] { return !feed->composerDayId(); }));
    const auto day = runTask(firstOf(journal->watchJournal(today.addDays(-3))));
    ASSERT_EQ(day->notes.size(), 2);
    EXPECT_EQ(day->notes[1].rawContent, QStringLiteral("added later"));
}

// A day's composer is put away as the other composers are, with its Cancel button or with Esc:
// its draft goes, and the keyboard goes back to the day's menu that opened it.
TEST_F(JournalFeedTest, ADaysComposerIsPutAwayByCancelOrEscAndTheKeyboardReturnsToTheDaysMenu) {
    const auto earlier = noteOn(today.addDays(-2), QStringLiteral("earlier"));
    open();
    waitLoaded();
    auto* menu =
        feed->findChild<QToolButton*>(QStringLiteral("journal-day-menu-") + earlier.documentId);
    ASSERT_NE(menu, nullptr);
    struct Case {
        const char* name;
        std::function<void(QuickNoteComposer*)> putAway;
    };
    const Case cases[] = {
        {"cancel button",
         [&](QuickNoteComposer*) {
             click(feed->findChild<QPushButton*>(QStringLiteral("journal-day-note-cancel")));
         }},
        {"escape in the input", [](QuickNoteComposer*) { test::pressKey(Qt::Key_Escape); }},
        {"escape on the submit button",
         [](QuickNoteComposer* draft) {
             QWidget* submit =
                 draft->findChild<QWidget*>(QStringLiteral("journal-day-note-submit"));
             submit->setFocus(Qt::TabFocusReason);
             test::pressKey(Qt::Key_Escape);
         }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        chooseDayMenuAdd(earlier.documentId);
        QPointer<QuickNoteComposer> draft = feed->findChild<QuickNoteComposer*>(
            QStringLiteral("journal-draft-") + earlier.documentId);
        ASSERT_NE(draft, nullptr);
        ASSERT_TRUE(processEventsUntil([&] { return draft->input()->hasFocus(); }));
        QTest::keyClicks(draft->input(), QStringLiteral("not wanted"));
        each.putAway(draft);
        EXPECT_TRUE(processEventsUntil([&] { return !draft || !draft->isVisible(); }));
        EXPECT_FALSE(feed->composerDayId());
        EXPECT_EQ(QApplication::focusWidget(), menu);
        test::settle();
        const auto day = runTask(firstOf(journal->watchJournal(today.addDays(-2))));
        ASSERT_EQ(day->notes.size(), 1);
        EXPECT_EQ(day->notes[0].rawContent, QStringLiteral("earlier"));
    }
}

// A day's composer, built while the feed shows, shows its date line and its Cancel whole in
// both languages and at both font sizes, and keeps the window's width.
TEST_F(JournalFeedTest, ADaysComposerIsShownWholeInBothLanguagesAndFonts) {
    const auto earlier = noteOn(today.addDays(-2), QStringLiteral("earlier"));
    for (const ScreenLook& c : kScreenLooks) {
        const ScopedScreenLook look(c);
        open(c.width);
        waitLoaded();
        chooseDayMenuAdd(earlier.documentId);
        auto* draft = feed->findChild<QuickNoteComposer*>(QStringLiteral("journal-draft-") +
                                                          earlier.documentId);
        ASSERT_NE(draft, nullptr);
        EXPECT_EQ(settledClippedTexts(draft->parentWidget()).join(QStringLiteral(" | ")),
                  QString());
        EXPECT_EQ(window_->width(), c.width);
        window_.reset();
        test::settle();
    }
    translations().setLocale(QStringLiteral("en"));
}

TEST_F(JournalFeedTest, LongNotesAndTasksAreShownWholeInEveryLook) {
    const QString words =
        QStringLiteral("Позвонить электрику насчёт проводки в ванной и купить краску ").repeated(6);
    const QString unbroken =
        QStringLiteral("https://example.com/") + QStringLiteral("a").repeated(300);
    const auto note = noteOn(today, words + unbroken);
    const auto task = noteOn(today, QStringLiteral("task"));
    runTask(model->convertNoteToTask(task, std::nullopt, std::nullopt,
                                     QDateTime(today, QTime(9, 0), clock->timeZone()),
                                     words + QStringLiteral("Z").repeated(200)));
    for (const ScreenLook& c : kScreenLooks) {
        const ScopedScreenLook look(c);
        open(c.width);
        waitLoaded();
        JournalDayBlock* block = feed->dayBlock(note.documentId);
        ASSERT_TRUE(processEventsUntil([&] {
            return block->isBuilt() && block->noteView(note.id) && block->noteView(task.id) &&
                   block->noteView(task.id)->params().taskStatus;
        }));
        // Both rows on show.
        const auto shown = [&](const QString& id, const char* name) {
            NoteWidget* row = block->noteView(id);
            auto* text = row ? row->findChild<QWidget*>(QLatin1String(name)) : nullptr;
            return text && text->isVisible();
        };
        ASSERT_TRUE(processEventsUntil(
            [&] { return shown(note.id, "note_field") && shown(task.id, "journal-task-text"); },
            10000));
        settle(100);
        EXPECT_EQ(window_->width(), c.width);
        EXPECT_EQ(settledClippedTexts(block).join(QStringLiteral(" | ")), QString());
        // The note's field grows to its whole text: nothing to scroll inside it.
        auto* field =
            block->noteView(note.id)->findChild<GrowingTextEdit*>(QStringLiteral("note_field"));
        ASSERT_NE(field, nullptr);
        EXPECT_FALSE(field->horizontalScrollBar()->isVisible());
        EXPECT_LE(field->document()->size().height(), field->viewport()->height() + 1);
        window_.reset();
        test::settle();
    }
    translations().setLocale(QStringLiteral("en"));
}

// The feed of a few days, with notes of long words, a task and an open day's composer, shows
// every text whole and no control over another or out of reach in every window the user may
// have: the day headers, the date strip, the composer and each note; the empty feed too.
TEST_F(JournalFeedTest, TheFeedFitsEveryWindow) {
    // Without a note yet.
    for (const auto& [look, height] : screenWindows()) {
        const ScopedScreenLook shown(look);
        SCOPED_TRACE(height);
        open(look.width, height);
        waitLoaded();
        EXPECT_EQ(settledClippedTexts(window_.get()).join(QStringLiteral(" | ")).toStdString(), "");
        EXPECT_EQ(settledMisplacedControls(window_.get()).join(QStringLiteral(" | ")).toStdString(),
                  "");
        window_.reset();
        test::settle();
    }
    const auto note = noteOn(today, QStringLiteral("Достопримечательности Санкт-Петербурга и "
                                                   "высокопроизводительные электрогенераторы"));
    const auto task = noteOn(today, QStringLiteral("task"));
    runTask(model->convertNoteToTask(task, std::nullopt, std::nullopt,
                                     QDateTime(today, QTime(9, 0), clock->timeZone()),
                                     QStringLiteral("Переосвидетельствование #документы #срочно")));
    const auto earlier = noteOn(today.addDays(-2), QStringLiteral("earlier"));
    for (const auto& [look, height] : screenWindows()) {
        const ScopedScreenLook shown(look);
        SCOPED_TRACE(height);
        open(look.width, height);
        waitLoaded();
        JournalDayBlock* block = feed->dayBlock(note.documentId);
        ASSERT_TRUE(processEventsUntil([&] {
            return block->isBuilt() && block->noteView(note.id) && block->noteView(task.id);
        }));
        EXPECT_EQ(settledClippedTexts(window_.get()).join(QStringLiteral(" | ")).toStdString(), "");
        EXPECT_EQ(settledMisplacedControls(window_.get()).join(QStringLiteral(" | ")).toStdString(),
                  "");
        chooseDayMenuAdd(earlier.documentId);
        EXPECT_EQ(settledClippedTexts(window_.get()).join(QStringLiteral(" | ")).toStdString(), "");
        EXPECT_EQ(settledMisplacedControls(window_.get()).join(QStringLiteral(" | ")).toStdString(),
                  "");
        window_.reset();
        test::settle();
    }
    translations().setLocale(QStringLiteral("en"));
}

// In a window 400 px wide at one and a half times the size (267 px of layout) today's long
// heading ("17 дек. 2026 г. (Сегодня)") wraps: the day takes the feed's width, its heading,
// menu and composer inside the view, nothing cut at the window's edge.
TEST_F(JournalFeedTest, TheDaysHeadingWrapsInTheNarrowestWindow) {
    const auto note = noteOn(today, QStringLiteral("First note"));
    const ScreenLook looks[] = {{"ru", 267, 14}, {"en", 267, 14}, {"ru", 267, 20}};
    for (const ScreenLook& c : looks) {
        const ScopedScreenLook look(c);
        open(c.width);
        waitLoaded();
        JournalDayBlock* block = feed->dayBlock(note.documentId);
        ASSERT_NE(block, nullptr);
        ASSERT_TRUE(
            processEventsUntil([&] { return block->isBuilt() && block->noteView(note.id); }));
        settle(100);
        EXPECT_EQ(window_->width(), c.width);
        QWidget* view = feed->scrollArea()->viewport();
        EXPECT_LE(feed->scrollArea()->widget()->width(), view->width());
        auto* menu =
            block->findChild<QWidget*>(QStringLiteral("journal-day-menu-") + note.documentId);
        ASSERT_NE(menu, nullptr);
        EXPECT_LE(menu->mapTo(view, QPoint(menu->width(), 0)).x(), view->width());
        EXPECT_EQ(settledClippedTexts(block).join(QStringLiteral(" | ")), QString());
        window_.reset();
        test::settle();
    }
    translations().setLocale(QStringLiteral("en"));
}

// The day's menu, opened at its button by the window's right edge, lies inside the window in
// the narrowest one too, and Esc closes it with the keyboard back on its button.
TEST_F(JournalFeedTest, TheDaysMenuOpensInsideTheNarrowestWindow) {
    const auto note = noteOn(today, QStringLiteral("First note"));
    for (const int width : {267, 390}) {
        const ScopedScreenLook look({"ru", width, 14});
        open(width);
        waitLoaded();
        JournalDayBlock* block = feed->dayBlock(note.documentId);
        ASSERT_TRUE(processEventsUntil([&] { return block->isBuilt(); }));
        auto* button =
            block->findChild<QToolButton*>(QStringLiteral("journal-day-menu-") + note.documentId);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        QMenu* menu = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            menu = window_->findChild<QMenu*>(QStringLiteral("journal-day-menu-popup"));
            return menu && menu->isVisible();
        }));
        const QRect inside(window_->mapToGlobal(QPoint(0, 0)), window_->size());
        EXPECT_TRUE(inside.contains(menu->geometry()))
            << menu->geometry().x() << "+" << menu->geometry().width() << " in " << inside.x()
            << "+" << inside.width();
        QPointer<QMenu> shown(menu);
        QTest::keyClick(menu, Qt::Key_Escape);
        EXPECT_TRUE(processEventsUntil([&] { return !shown || !shown->isVisible(); }));
        window_.reset();
        test::settle();
    }
    translations().setLocale(QStringLiteral("en"));
}

// The mouse wheel over a note is left to the feed: the note's field, as tall as its text, has
// nothing of its own to scroll, so its first line never goes out of sight.
TEST_F(JournalFeedTest, TheWheelOverANoteIsLeftToTheFeedAndKeepsTheNoteWhole) {
    QList<JournalNoteRecord> notes;
    for (int i = 0; i < 12; ++i) {
        notes << noteOn(today.addDays(-i),
                        QStringLiteral("Заметка %1: ").arg(i) +
                            QStringLiteral("звонок проект семья отпуск ").repeated(1 + i % 4 * 4));
    }
    for (const ScreenLook& c : kScreenLooks) {
        const ScopedScreenLook look(c);
        open(c.width, 700);
        waitLoaded();
        // Each note in turn under the pointer, the feed scrolled to it first.
        for (const JournalNoteRecord& note : notes) {
            JournalDayBlock* block = feed->dayBlock(note.documentId);
            ASSERT_NE(block, nullptr);
            feed->scrollArea()->ensureWidgetVisible(block, 0, 0);
            ASSERT_TRUE(
                processEventsUntil([&] { return block->isBuilt() && block->noteView(note.id); }));
            auto* field =
                block->noteView(note.id)->findChild<GrowingTextEdit*>(QStringLiteral("note_field"));
            ASSERT_NE(field, nullptr);
            feed->scrollArea()->ensureWidgetVisible(field, 0, 0);
            settle();
            const QPointF at(field->viewport()->rect().center());
            QWheelEvent wheel(at, field->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(field->viewport(), &wheel);
            // Left to the widgets that hold the field (Qt hands the user's wheel on to them).
            EXPECT_FALSE(wheel.isAccepted()) << note.rawContent.left(12).toStdString();
            settle();
            EXPECT_EQ(field->verticalScrollBar()->value(), 0)
                << note.rawContent.left(12).toStdString();
        }
        window_.reset();
        test::settle();
    }
    translations().setLocale(QStringLiteral("en"));
}

// Notes every day block of the feed that has had its notes built, at every event.
class BuiltDaysRecorder : public QObject {
public:
    BuiltDaysRecorder(JournalRepositoryView* feed, JournalViewModel* model)
        : feed_(feed), model_(model) {
        QApplication::instance()->installEventFilter(this);
    }
    ~BuiltDaysRecorder() override { QApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent*) override {
        record();
        return false;
    }
    void record() {
        for (const JournalDayRecord& day : model_->days()) {
            JournalDayBlock* block = feed_->dayBlock(day.documentId);
            if (block && block->isBuilt()) everBuilt.insert(day.documentId);
        }
    }
    QSet<QString> everBuilt;

private:
    QPointer<JournalRepositoryView> feed_;
    JournalViewModel* model_;
};

// Notes `feed` shows: their frames are on screen.
int shownNotes(JournalRepositoryView* feed) {
    int shown = 0;
    for (QFrame* frame : feed->findChildren<QFrame*>()) {
        if (frame->objectName().startsWith(QStringLiteral("journal-note-")) &&
            frame->objectName() != QStringLiteral("journal-note-divider") && frame->isVisible() &&
            !frame->visibleRegion().isEmpty())
            ++shown;
    }
    return shown;
}

// What the feed had built when its first frame was drawn.
class FirstFeedFrame : public QObject {
public:
    FirstFeedFrame() { qApp->installEventFilter(this); }
    void watch(JournalRepositoryView* feed) { feed_ = feed; }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!drawn && feed_ && event->type() == QEvent::Paint && watched->isWidgetType() &&
            (watched == feed_ || feed_->isAncestorOf(static_cast<QWidget*>(watched)))) {
            drawn = true;
            builtDays = feed_->builtDays();
            dayShown = feed_->findChildren<JournalDayBlock*>().size() > 0;
        }
        return false;
    }

    bool drawn = false;
    int builtDays = -1;
    bool dayShown = false;

private:
    QPointer<JournalRepositoryView> feed_;
};

// The days are read before the feed shows: its first frame comes without notes, and the notes
// of the days in the view follow right after it.
TEST_F(JournalFeedTest, TheFirstFrameComesBeforeTheNotesOfTheDaysInTheViewWhichFollowIt) {
    for (int i = 0; i < 3; ++i) {
        for (int n = 0; n < 3; ++n) noteOn(today.addDays(-i), QStringLiteral("day %1").arg(i));
    }
    model->start();
    ASSERT_TRUE(processEventsUntil([&] { return !model->isLoading(); }));
    FirstFeedFrame first;
    open(390, 800, {}, /*settle=*/false);
    first.watch(feed);
    ASSERT_TRUE(processEventsUntil([&] { return first.drawn; }));
    EXPECT_TRUE(first.dayShown);
    EXPECT_EQ(first.builtDays, 0);
    ASSERT_TRUE(processEventsUntil([&] { return shownNotes(feed) == 9; }));
    EXPECT_EQ(feed->builtDays(), 3);
    EXPECT_FALSE(feed->waitsForFirstFrame());
}

TEST_F(JournalFeedTest, AFirstPageBuildsOnlyTheNotesNearTheViewNotAllOfItsDaysOnce) {
    for (int i = 0; i < 40; ++i) {
        for (int n = 0; n < 3; ++n) noteOn(today.addDays(-i), QStringLiteral("day %1").arg(i));
    }
    open(390, 800, {}, /*settle=*/false);
    BuiltDaysRecorder recorder(feed, model.get());
    waitLoaded();
    ASSERT_TRUE(processEventsUntil([&] { return feed->builtDays() > 0; }));
    QApplication::processEvents();
    recorder.record();
    // The days laid out below the reach of the view never had their notes built.
    EXPECT_LT(feed->builtDays(), 30);
    EXPECT_EQ(recorder.everBuilt.size(), feed->builtDays());
}

// Counts the times the feed's days box is given another size, and the times a day block is
// moved or given another size.
class LayoutCounter : public QObject {
public:
    explicit LayoutCounter(QWidget* days) : days_(days) {
        QApplication::instance()->installEventFilter(this);
    }
    ~LayoutCounter() override { QApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool geometry = event->type() == QEvent::Resize || event->type() == QEvent::Move;
        if (watched == days_ && event->type() == QEvent::Resize) ++resizes;
        if (geometry && qobject_cast<JournalDayBlock*>(watched)) ++dayPlacements;
        return false;
    }
    int resizes = 0;
    int dayPlacements = 0;

private:
    QObject* days_;
};

// A day scrolled near gets its notes at once: the feed's days are laid out again once for the
// day, not once for each of its notes (a long feed laid out again for every note shown holds
// the scrolling up).
TEST_F(JournalFeedTest, ADayScrolledNearIsLaidOutOnceNotOncePerNote) {
    constexpr int kNotesPerDay = 8;
    for (int i = 0; i < 30; ++i) {
        for (int n = 0; n < kNotesPerDay; ++n)
            noteOn(today.addDays(-i), QStringLiteral("day %1 note %2").arg(i).arg(n));
    }
    open(390, 800);
    waitLoaded();
    settle(300);
    ASSERT_EQ(model->days().size(), 30);
    QWidget* days = feed->dayBlock(model->days().first().documentId)->parentWidget();
    BuiltDaysRecorder recorder(feed, model.get());
    recorder.record();
    const QSet<QString> builtBefore = recorder.everBuilt;
    LayoutCounter counter(days);
    QScrollBar* bar = feed->scrollArea()->verticalScrollBar();
    bar->setValue(bar->value() + 3 * bar->pageStep());
    settle(300);
    recorder.record();
    const qsizetype newlyBuilt = (recorder.everBuilt - builtBefore).size();
    ASSERT_GE(newlyBuilt, 2);
    EXPECT_LE(counter.resizes, newlyBuilt + 2);
}

// A widget put into a day for the test, that counts the times a layout asks for its height.
class MeasuredProbe : public QWidget {
public:
    MeasuredProbe() {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int) const override {
        ++asked;
        return 1;
    }
    QSize sizeHint() const override { return QSize(1, 1); }
    mutable int asked = 0;
};

// Notes the days whose block was made, let go, built or let go of its notes, at every event.
class DayChanges : public QObject {
public:
    DayChanges(JournalRepositoryView* feed, JournalViewModel* model) : feed_(feed), model_(model) {
        record();
        changed.clear();
        QApplication::instance()->installEventFilter(this);
    }
    ~DayChanges() override { QApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent*) override {
        record();
        return false;
    }
    void record() {
        for (const JournalDayRecord& day : model_->days()) {
            JournalDayBlock* block = feed_ ? feed_->dayBlock(day.documentId) : nullptr;
            const std::pair<JournalDayBlock*, bool> now{block, block && block->isBuilt()};
            if (states_.value(day.documentId) != now) changed.insert(day.documentId);
            states_.insert(day.documentId, now);
        }
    }
    QSet<QString> changed;

private:
    QPointer<JournalRepositoryView> feed_;
    JournalViewModel* model_;
    QHash<QString, std::pair<JournalDayBlock*, bool>> states_;
};

// Scrolling measures again only the days that it changes (built, or let go of their notes): a
// long feed whose every day is measured again at each step of the wheel holds the scrolling up.
TEST_F(JournalFeedTest, ScrollingMeasuresAgainOnlyTheDaysItChanges) {
    for (int i = 0; i < 30; ++i) {
        for (int n = 0; n < 3; ++n)
            noteOn(today.addDays(-i), QStringLiteral("day %1 note %2").arg(i).arg(n));
    }
    open(390, 800);
    waitLoaded();
    const QList<JournalDayRecord> days = model->days();
    ASSERT_EQ(days.size(), 30);
    ASSERT_TRUE(processEventsUntil([&] {
        return feed->builtDays() > 0 && std::all_of(days.begin(), days.end(), [&](const auto& day) {
                   return feed->dayBlock(day.documentId);
               });
    }));
    QHash<QString, QPointer<MeasuredProbe>> probes;
    for (const JournalDayRecord& day : days) {
        JournalDayBlock* block = feed->dayBlock(day.documentId);
        auto* probe = new MeasuredProbe();
        block->layout()->addWidget(probe);
        probes.insert(day.documentId, probe);
    }
    // Every day is measured with its probe, and the feed settles: a pass of the event loop
    // measures no day and builds none (a day just built is measured again as its notes take
    // their heights).
    int asked = -1;
    int built = -1;
    ASSERT_TRUE(processEventsUntil([&] {
        int askedNow = 0;
        bool all = true;
        for (const auto& probe : std::as_const(probes)) {
            askedNow += probe ? probe->asked : 0;
            all = all && probe && probe->asked > 0;
        }
        const bool settled = all && askedNow == asked && feed->builtDays() == built;
        asked = askedNow;
        built = feed->builtDays();
        return settled;
    }));
    for (const auto& probe : std::as_const(probes)) probe->asked = 0;

    DayChanges changes(feed, model.get());
    QWidget* viewport = feed->scrollArea()->viewport();
    QScrollBar* bar = feed->scrollArea()->verticalScrollBar();
    for (int step = 0; step < 6; ++step) {
        const int before = bar->value();
        const QPointF at(viewport->rect().center());
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -240), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        ASSERT_GT(bar->value(), before);
        ASSERT_TRUE(processEventsUntil([&] { return shownNotes(feed) > 0; }));
    }
    // The days that came near were built.
    ASSERT_TRUE(processEventsUntil([&] { return !changes.changed.isEmpty(); }));
    QApplication::processEvents();
    changes.record();
    QSet<QString> measured;
    for (auto probe = probes.begin(); probe != probes.end(); ++probe) {
        if (*probe && (*probe)->asked > 0) measured.insert(probe.key());
    }
    EXPECT_TRUE((measured - changes.changed).isEmpty())
        << (measured - changes.changed).size() << " of " << probes.size()
        << " days measured again unchanged; " << changes.changed.size() << " changed";
}

// The older days that come as the end nears are laid out together, once, not once for each
// day: the feed is as long as all the days loaded so far.
TEST_F(JournalFeedTest, OlderDaysComingAsTheEndNearsAreLaidOutTogether) {
    for (int i = 0; i < 50; ++i) noteOn(today.addDays(-i), QStringLiteral("day %1").arg(i));
    open(390, 800);
    waitLoaded();
    settle(300);
    ASSERT_EQ(model->days().size(), 30);
    QWidget* days = feed->dayBlock(model->days().first().documentId)->parentWidget();
    BuiltDaysRecorder recorder(feed, model.get());
    recorder.record();
    const QSet<QString> builtBefore = recorder.everBuilt;
    LayoutCounter counter(days);
    QScrollBar* bar = feed->scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    ASSERT_TRUE(processEventsUntil([&] { return model->days().size() == 50; }));
    ASSERT_TRUE(processEventsUntil(
        [&] { return feed->dayBlock(model->days().last().documentId) != nullptr; }));
    settle(300);
    recorder.record();
    // The days are laid out once for the twenty days that came and once for each day whose
    // notes were built: each time every day may move and change its size, once.
    const auto passes = (recorder.everBuilt - builtBefore).size() + 3;
    EXPECT_LE(counter.dayPlacements, 2 * 50 * passes);
}

// What the window showed at its first frame with journal days.
class FirstDaysFrame : public QObject {
public:
    explicit FirstDaysFrame(JournalRepositoryView* feed) : feed_(feed) {
        QApplication::instance()->installEventFilter(this);
    }
    ~FirstDaysFrame() override { QApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (seen || event->type() != QEvent::Paint || !feed_ || !watched->isWidgetType() ||
            static_cast<QWidget*>(watched)->window() != feed_->window())
            return false;
        const auto blocks = feed_->findChildren<JournalDayBlock*>();
        if (blocks.isEmpty()) return false;
        seen = true;
        days = int(blocks.size());
        height = feed_->scrollArea()->widget()->sizeHint().height();
        return false;
    }
    bool seen = false;
    int days = 0;
    // The height the feed's content asked for.
    int height = 0;

private:
    QPointer<JournalRepositoryView> feed_;
};

TEST_F(JournalFeedTest, ALongJournalShowsItsFirstDaysFirstAndTheOthersRightAfter) {
    for (int i = 0; i < 30; ++i) {
        for (int n = 0; n < 4; ++n) noteOn(today.addDays(-i), QStringLiteral("day %1").arg(i));
    }
    // The feed is on screen and laid out before its days come, as in the app.
    QWidget* window = makeWindow(390, 800);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    JournalFeedParams params;
    params.attachmentUi = ui.adapter;
    params.attachmentInput = input;
    params.clock = clock;
    feed = new JournalRepositoryView(params, window);
    layout->addWidget(feed);
    ASSERT_TRUE(processEventsUntil([&] { return feed->isVisible(); }));
    QApplication::processEvents();
    FirstDaysFrame first(feed);
    feed->setViewModel(model.get());
    waitLoaded();
    const QList<JournalDayRecord> days = model->days();
    ASSERT_EQ(days.size(), 30);
    ASSERT_TRUE(processEventsUntil([&] {
        return std::all_of(days.begin(), days.end(),
                           [&](const auto& day) { return feed->dayBlock(day.documentId); });
    }));
    QApplication::processEvents();
    // The first frame had the days of the view, not the whole page...
    ASSERT_TRUE(first.seen);
    EXPECT_GE(first.days, 2);
    EXPECT_LT(first.days, 30);
    // ...with the height of about all of them.
    const int height = feed->scrollArea()->widget()->sizeHint().height();
    EXPECT_GT(first.height, height / 2);
    EXPECT_LT(first.height, height * 2);
    EXPECT_FALSE(feed->findChild<QWidget*>(QStringLiteral("journal-days-waiting"))->isVisible());
    // Tab goes through the days' menus in their order (the notes of a day built meanwhile
    // between its menu and the next), as when they all come at once.
    settle();
    QList<QWidget*> menus;
    for (const JournalDayRecord& day : days) menus << feed->dayBlock(day.documentId)->menuButton();
    QList<QWidget*> tabbed;
    for (QWidget* at = menus.first(); at && tabbed.size() < menus.size() && at != feed->window();
         at = at->nextInFocusChain()) {
        if (menus.contains(at)) tabbed << at;
    }
    EXPECT_EQ(tabbed, menus);
}

TEST_F(JournalFeedTest, ARevealedHitFarDownIsScrolledToTintedAndHighlighted) {
    seedDays(40);
    const auto hit = noteOn(today.addDays(-35), QStringLiteral("the milk hit"));
    open(390, 800);
    waitLoaded();
    EXPECT_LT(feed->builtDays(), 30);  // only the days near the view have their notes built
    model->revealSearchResult(today.addDays(-35), hit.documentId, {QStringLiteral("milk")}, hit.id);
    QScrollArea* scroll = feed->scrollArea();
    JournalDayBlock* block = nullptr;
    // The day's top settles a tenth of the view below the top edge.
    EXPECT_TRUE(processEventsUntil([&] {
        block = feed->dayBlock(hit.documentId);
        if (!block || !block->isBuilt()) return false;
        const int top =
            block->mapTo(scroll->widget(), QPoint(0, 0)).y() - scroll->verticalScrollBar()->value();
        return std::abs(top - int(0.1 * scroll->viewport()->height())) <= 2 &&
               scroll->verticalScrollBar()->value() > 0;
    }));
    ASSERT_NE(block, nullptr);
    auto* container = feed->findChild<QFrame*>(QStringLiteral("journal-note-") + hit.id);
    ASSERT_NE(container, nullptr);
    EXPECT_TRUE(container->property("tinted").toBool());
    EXPECT_EQ(block->noteView(hit.id)->params().highlightKeywords,
              QStringList{QStringLiteral("milk")});
    // Another note of the same day is neither tinted nor highlighted.
    const auto sameDay = runTask(firstOf(journal->watchJournal(today.addDays(-35))));
    for (const auto& note : sameDay->notes) {
        if (note.id == hit.id) continue;
        EXPECT_FALSE(block->noteView(note.id)->params().highlightKeywords);
    }
}

// A hit hundreds of days back widens the feed's window by all of them: only the days around the
// hit get their blocks, the hit's note shows tinted in the view, and going back up to the top
// shows every day between, in order, each with its note.
TEST_F(JournalFeedTest, AHitHundredsOfDaysBackMakesOnlyTheDaysAroundItAndTheOthersAsTheyCome) {
    constexpr int kBack = 400;
    seedDays(kBack + 5);
    const QDate hitDate = today.addDays(-kBack);
    const auto hit = noteOn(hitDate, QStringLiteral("the milk hit"));
    open(390, 800);
    waitLoaded();
    settle(300);
    ASSERT_TRUE(runTask(model->loadHistoryThrough(hitDate, {})));
    model->revealSearchResult(hitDate, hit.documentId, {QStringLiteral("milk")}, hit.id);
    QScrollArea* scroll = feed->scrollArea();
    QWidget* viewport = scroll->viewport();
    auto inView = [&](QWidget* widget) {
        if (!widget || !widget->isVisible()) return false;
        const QRect shown(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
        return viewport->rect().contains(shown);
    };
    auto hitShown = [&] {
        auto* container = feed->findChild<QFrame*>(QStringLiteral("journal-note-") + hit.id);
        return inView(container) && container->property("tinted").toBool();
    };
    ASSERT_TRUE(processEventsUntil(hitShown));
    settle(300);
    EXPECT_TRUE(hitShown());
    ASSERT_GT(model->days().size(), kBack);
    // Far fewer days than the window holds have their blocks (their headings).
    EXPECT_LT(feed->findChildren<JournalDateHeader*>().size(), kBack / 4);

    // Page by page up to the top: the days in the view follow each other as in the journal,
    // each with its notes, and no day is missed on the way.
    const QList<JournalDayRecord> days = model->days();
    QHash<QString, qsizetype> order;
    for (qsizetype index = 0; index < days.size(); ++index)
        order.insert(days[index].documentId, index);
    QSet<QDate> seen;
    QScrollBar* bar = scroll->verticalScrollBar();
    QPointer<JournalDayBlock> atTop;
    int atTopY = 0;
    for (int page = 0; page < 2 * kBack && (page == 0 || bar->value() > 0); ++page) {
        if (page > 0) {
            const int step = qMin(bar->pageStep(), bar->value());
            QTest::keyClick(scroll, Qt::Key_PageUp);
            settle(30);
            // What was in the view moved down by the page, no more and no less.
            if (atTop) {
                EXPECT_NEAR(atTop->mapTo(viewport, QPoint(0, 0)).y(), atTopY + step, 2)
                    << atTop->day().date.toString(Qt::ISODate).toStdString();
            }
        } else {
            settle(30);
        }
        QList<JournalDayBlock*> shown;
        for (JournalDayBlock* block : feed->findChildren<JournalDayBlock*>()) {
            if (!block->isVisible()) continue;
            const QRect at(block->mapTo(viewport, QPoint(0, 0)), block->size());
            if (at.intersects(viewport->rect())) shown << block;
        }
        std::sort(shown.begin(), shown.end(),
                  [](JournalDayBlock* a, JournalDayBlock* b) { return a->y() < b->y(); });
        ASSERT_FALSE(shown.isEmpty()) << "nothing in the view at " << bar->value();
        for (qsizetype index = 0; index < shown.size(); ++index) {
            const QString id = shown[index]->day().documentId;
            if (index > 0) {
                EXPECT_EQ(order.value(id), order.value(shown[index - 1]->day().documentId) + 1)
                    << "a day missing above "
                    << shown[index]->day().date.toString(Qt::ISODate).toStdString();
            }
            ASSERT_TRUE(processEventsUntil([&] { return shown[index]->isBuilt(); }));
            seen.insert(shown[index]->day().date);
        }
        settle(30);
        atTop = shown.first();
        atTopY = atTop->mapTo(viewport, QPoint(0, 0)).y();
    }
    EXPECT_EQ(bar->value(), 0);
    for (int back = 0; back <= kBack; ++back)
        EXPECT_TRUE(seen.contains(today.addDays(-back))) << "never shown: " << back;

    // The scroll bar dragged halfway down, among days let go on the way up: the view is full of
    // days in their order, each with its notes.
    bar->setValue(bar->maximum() / 2);
    settle(300);
    QList<JournalDayBlock*> shown;
    for (JournalDayBlock* block : feed->findChildren<JournalDayBlock*>()) {
        const QRect at(block->mapTo(viewport, QPoint(0, 0)), block->size());
        if (block->isVisible() && at.intersects(viewport->rect())) shown << block;
    }
    std::sort(shown.begin(), shown.end(),
              [](JournalDayBlock* a, JournalDayBlock* b) { return a->y() < b->y(); });
    ASSERT_GE(shown.size(), 3);
    EXPECT_LE(shown.first()->mapTo(viewport, QPoint(0, 0)).y(), 0);
    EXPECT_GE(shown.last()->mapTo(viewport, QPoint(0, shown.last()->height())).y(),
              viewport->height());
    for (qsizetype index = 0; index < shown.size(); ++index) {
        EXPECT_TRUE(shown[index]->isBuilt());
        if (index > 0) {
            EXPECT_EQ(shown[index]->y(), shown[index - 1]->y() + shown[index - 1]->height() + 16);
            EXPECT_EQ(order.value(shown[index]->day().documentId),
                      order.value(shown[index - 1]->day().documentId) + 1);
        }
    }
}

TEST_F(JournalFeedTest, AFailedEditKeepsShowingTheTypedText) {
    const auto note = noteOn(today, QStringLiteral("original"));
    open();
    waitLoaded();
    JournalDayBlock* block = feed->dayBlock(note.documentId);
    ASSERT_TRUE(processEventsUntil([&] { return block->isBuilt(); }));
    NoteWidget* view = block->noteView(note.id);
    runTask(ui.scope->database->repositoryWriteGate().pauseAndDrain());
    view->enterEditing();
    view->field()->setPlainText(QStringLiteral("typed "));
    view->leaveEditing(view->field()->toPlainText());
    ASSERT_TRUE(processEventsUntil([&] {
        return snackText() ==
               translations().translate(QStringLiteral("user_errors.operation_failed"));
    }));
    EXPECT_EQ(model->rejectedNoteDraft(note.id), QStringLiteral("typed"));
    ui.scope->database->repositoryWriteGate().resume();
    runTask(model->restart());
    ASSERT_TRUE(processEventsUntil([&] { return !model->isLoading(); }));
    QApplication::processEvents();
    EXPECT_EQ(view->field()->toPlainText(), QStringLiteral("typed"));
}

// An edit that another process keeps from being stored stays shown as the note's text, and is
// stored by the next leave of the note, changed or not, or by the close of the journal, once
// the database is free.
TEST_F(JournalFeedTest, AnEditThatWasNotStoredIsStoredByTheNextLeaveOrTheClose) {
    const auto note = noteOn(today, QStringLiteral("original"));
    open();
    waitLoaded();
    JournalDayBlock* block = feed->dayBlock(note.documentId);
    ASSERT_TRUE(processEventsUntil([&] { return block->isBuilt(); }));
    const QString failed = translations().translate(QStringLiteral("user_errors.operation_failed"));
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close);
        const QString typed = close ? QStringLiteral(" at last") : QStringLiteral(" and more");
        const QString expected = *storedNote(note.id) + typed;
        NoteWidget* view = block->noteView(note.id);
        ASSERT_TRUE(test::tabTo(view->field()));
        test::pressKey(Qt::Key_Return);
        ASSERT_TRUE(view->isEditing());
        view->field()->moveCursor(QTextCursor::End);
        QTest::keyClicks(view->field(), typed);
        {
            HeldDatabaseLock lock(ui.scope->database->databaseFile());
            test::pressKey(Qt::Key_Escape);
            ASSERT_TRUE(processEventsUntil([&] { return snackText() == failed; }));
        }
        SnackBarHost::of(feed)->dismiss();
        view = block->noteView(note.id);
        ASSERT_TRUE(processEventsUntil([&] { return view->field()->toPlainText() == expected; }));
        EXPECT_NE(storedNote(note.id), expected);

        if (close) {
            runTask(feed->saveUnsavedText());
        } else {
            ASSERT_TRUE(test::tabTo(view->field()));
            test::pressKey(Qt::Key_Return);
            ASSERT_TRUE(view->isEditing());
            test::pressKey(Qt::Key_Escape);
        }
        EXPECT_TRUE(processEventsUntil([&] { return storedNote(note.id) == expected; }));
        EXPECT_FALSE(model->rejectedNoteDraft(note.id));
    }
    EXPECT_EQ(integrityOf(*ui.scope->database), QStringLiteral("ok"));
}

TEST_F(JournalFeedTest, ARefreshThatFailsOnlineShowsTheErrorRowAndRetryClearsIt) {
    bool failOnline = true;
    int synchronizations = 0;
    open(390, 800, [&]() -> QCoro::Task<void> {
        ++synchronizations;
        if (failOnline) throw StateError(QStringLiteral("offline"));
        co_return;
    });
    waitLoaded();
    auto* row = feed->findChild<QWidget*>(QStringLiteral("journal-error-row"));
    EXPECT_FALSE(row->isVisible());
    runTask(feed->refresh());
    EXPECT_EQ(synchronizations, 1);
    EXPECT_TRUE(row->isVisible());
    failOnline = false;
    feed->findChild<QPushButton*>(QStringLiteral("retry-journal-stream"))->click();
    ASSERT_TRUE(processEventsUntil([&] { return synchronizations == 2 && !row->isVisible(); }));
}

// A note turned into a task without a date goes to the tasks tab's backlog: the message says
// so. Before, it said "Task created", and the task was nowhere in the tab's days.
TEST_F(JournalFeedTest, ANoteTurnedIntoATaskWithoutADateSaysItIsInTheBacklog) {
    const auto note = noteOn(today, QStringLiteral("Paint the fence"));
    open();
    waitLoaded();
    JournalDayBlock* block = feed->dayBlock(note.documentId);
    ASSERT_TRUE(processEventsUntil([&] { return block->isBuilt(); }));
    chooseInNoteMenu(block->noteView(note.id), QStringLiteral("task"));
    CreateTaskDialog* editor = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        editor = window_->findChild<CreateTaskDialog*>();
        return editor && editor->isVisible();
    }));
    click(editor->findChild<QWidget*>(QStringLiteral("task_details_backlog")));
    click(editor->findChild<QWidget*>(QStringLiteral("task_details_save")));
    ASSERT_TRUE(processEventsUntil([&] {
        return snackText() == QStringLiteral("Added to the backlog");
    })) << snackText().toStdString();
}

TEST_F(JournalFeedTest, ANoteBecomesATaskThroughTheEditorAndIsTickedInTheFeed) {
    const auto note = noteOn(today, QStringLiteral("Paint the fence"));
    open();
    waitLoaded();
    JournalDayBlock* block = feed->dayBlock(note.documentId);
    ASSERT_TRUE(processEventsUntil([&] { return block->isBuilt(); }));
    chooseInNoteMenu(block->noteView(note.id), QStringLiteral("task"));
    CreateTaskDialog* editor = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        editor = window_->findChild<CreateTaskDialog*>();
        return editor && editor->isVisible();
    }));
    EXPECT_EQ(editor->textField()->toPlainText(), QStringLiteral("Paint the fence"));
    EXPECT_EQ(editor->selectedDate(), today);
    editor->findChild<QAbstractButton*>(QStringLiteral("task_details_save"))->click();
    // The message names the task's day, where the tasks tab lists it.
    ASSERT_TRUE(processEventsUntil([&] {
        return snackText().startsWith(QStringLiteral("Task created for ")) &&
               snackText().endsWith(QStringLiteral(" (Today)"));
    })) << snackText().toStdString();
    std::optional<RepositoryTaskRecord> task;
    for (const auto& each : runTask(tasks->getTasks())) {
        if (each.id == note.id) task = each;
    }
    ASSERT_TRUE(task);
    EXPECT_EQ(task->scheduledLocalDate, today);
    EXPECT_EQ(task->utcOffset, QStringLiteral("+03:00"));

    // The feed shows it as a task now; ticking it completes it.
    NoteWidget* row = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        row = block->noteView(note.id);
        return row && row->params().taskStatus == RepositoryTaskStatus::active;
    }));
    row->findChild<QAbstractButton*>(QStringLiteral("journal-task-check"))->click();
    EXPECT_TRUE(processEventsUntil([&] {
        for (const auto& each : runTask(tasks->getTasks())) {
            if (each.id == note.id) return each.status == RepositoryTaskStatus::completed;
        }
        return false;
    }));

    // The task row's menu turns it back into a plain note.
    ASSERT_TRUE(processEventsUntil([&] {
        row = block->noteView(note.id);
        return row && row->params().taskStatus == RepositoryTaskStatus::completed;
    }));
    chooseInNoteMenu(row, QStringLiteral("note"));
    EXPECT_TRUE(processEventsUntil([&] {
        const auto day = runTask(firstOf(journal->watchJournal(today)));
        return day && day->notes.size() == 1 && !day->notes[0].taskStatus;
    }));
    EXPECT_TRUE(processEventsUntil([&] {
        row = block->noteView(note.id);
        return row && !row->params().taskStatus &&
               !row->findChild<QAbstractButton*>(QStringLiteral("journal-task-check"));
    }));
}

TEST_F(JournalFeedTest, TheNoteMenuOpensTheNotesAttachmentPanel) {
    const auto note = noteOn(today, QStringLiteral("Receipts"));
    open();
    waitLoaded();
    JournalDayBlock* block = feed->dayBlock(note.documentId);
    ASSERT_TRUE(processEventsUntil([&] { return block->isBuilt(); }));
    NoteWidget* row = block->noteView(note.id);
    chooseInNoteMenu(row, QStringLiteral("attachments"));
    AttachmentManagerWidget* panel = nullptr;
    EXPECT_TRUE(processEventsUntil([&] {
        panel = row->findChild<AttachmentManagerWidget*>(QStringLiteral("attachment_manager"));
        return panel && panel->isVisible();
    }));
}

// A note near the bottom of the view opens its attachment panel in sight: the feed scrolls to
// show it whole, as the keyboard is in it, instead of leaving it below the fold.
TEST_F(JournalFeedTest, TheAttachmentPanelOfANoteAtTheBottomOpensInSight) {
    const auto note = noteOn(today, QStringLiteral("Receipts"));
    open(390, 460);
    waitLoaded();
    JournalDayBlock* block = feed->dayBlock(note.documentId);
    ASSERT_TRUE(processEventsUntil([&] { return block->isBuilt(); }));
    NoteWidget* row = block->noteView(note.id);
    chooseInNoteMenu(row, QStringLiteral("attachments"));
    AttachmentManagerWidget* panel = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        panel = row->findChild<AttachmentManagerWidget*>(QStringLiteral("attachment_manager"));
        return panel && panel->isVisible();
    }));
    QWidget* viewport = feed->scrollArea()->viewport();
    ASSERT_LT(panel->height(), viewport->height());
    const auto shown = [&] { return QRect(panel->mapTo(viewport, QPoint(0, 0)), panel->size()); };
    EXPECT_TRUE(processEventsUntil([&] { return viewport->rect().contains(shown()); }, 3000))
        << shown().y() << "+" << shown().height() << " in " << viewport->height();
    EXPECT_EQ(QApplication::focusWidget(), panel);
}

// Every icon button of the feed (the composer's, a day's menu, a note's menu, a day's composer,
// the attachment panel's) tells what it does when the pointer rests on it.
TEST_F(JournalFeedTest, EveryIconButtonTellsWhatItDoes) {
    const auto note = noteOn(today, QStringLiteral("Receipts"));
    noteOn(today.addDays(-1), QStringLiteral("Older"));
    ui.add(note.id, {pendingFile(QStringLiteral("receipt.pdf"), patternBytes(300, 'r'),
                                 AttachmentKind::document)});
    open(900, 800);
    waitLoaded();
    JournalDayBlock* block = feed->dayBlock(note.documentId);
    ASSERT_TRUE(processEventsUntil([&] { return block->isBuilt(); }));
    NoteWidget* row = block->noteView(note.id);
    chooseInNoteMenu(row, QStringLiteral("attachments"));
    ASSERT_TRUE(processEventsUntil([&] {
        auto* panel =
            row->findChild<AttachmentManagerWidget*>(QStringLiteral("attachment_manager"));
        return panel && panel->isVisible() && panel->count() == 1;
    }));
    chooseDayMenuAdd(feed->dayBlock(model->days().last().documentId)->day().documentId);
    settle();
    EXPECT_EQ(unnamedIconButtons(feed), QStringList());
}

TEST_F(JournalFeedTest, ARepeatingTaskShowsNoTickAndAClickThereChangesNothing) {
    const QTimeZone zone = clock->timeZone();
    const auto walk = noteOn(today, QStringLiteral("walk"));
    const auto rent = noteOn(today, QStringLiteral("rent"));
    const auto stretch = noteOn(today, QStringLiteral("stretch"));
    const QDateTime nine(today, QTime(9, 0), zone);
    runTask(model->convertNoteToTask(walk, std::nullopt, QStringLiteral("@daily"), nine,
                                     QStringLiteral("Walk")));
    runTask(model->convertNoteToTask(rent, std::nullopt, std::nullopt, nine,
                                     QStringLiteral("Pay rent")));
    runTask(model->convertNoteToTask(stretch, std::nullopt, QStringLiteral("@weekly"), nine,
                                     QStringLiteral("Stretch")));
    // A series that an earlier tick marked done as a whole.
    runTask(tasks->setStatus(stretch.id, RepositoryTaskStatus::completed));
    const auto status = [&](const QString& id) {
        for (const auto& each : runTask(tasks->getTasks())) {
            if (each.id == id) return each.status;
        }
        ADD_FAILURE() << "no task " << id.toStdString();
        return RepositoryTaskStatus::active;
    };
    open();
    waitLoaded();
    JournalDayBlock* block = feed->dayBlock(walk.documentId);
    ASSERT_TRUE(processEventsUntil([&] {
        return block->isBuilt() && block->noteView(walk.id) &&
               block->noteView(walk.id)->params().taskStatus && block->noteView(stretch.id) &&
               block->noteView(stretch.id)->params().taskStatus;
    }));

    // The repeating tasks show the repeat mark where the tick would be, as the task cards do,
    // and neither reads as done; a click on the mark writes nothing.
    for (const auto& note : {walk, stretch}) {
        NoteWidget* row = block->noteView(note.id);
        auto* check = row->findChild<QAbstractButton*>(QStringLiteral("journal-task-check"));
        auto* mark = row->findChild<QWidget*>(QStringLiteral("journal-task-repeat"));
        ASSERT_NE(mark, nullptr);
        EXPECT_TRUE(mark->isVisible());
        EXPECT_FALSE(check && check->isVisible());
        EXPECT_FALSE(row->findChild<WrappedTextView*>(QStringLiteral("journal-task-text"))
                         ->richText()
                         .contains(QStringLiteral("line-through")));
        const RepositoryTaskStatus before = status(note.id);
        click(mark);
        settle(100);
        EXPECT_EQ(status(note.id), before);
    }
    // The journal's own write path leaves a series alone too.
    runTask(model->setTaskCompleted(walk.id, true));
    EXPECT_EQ(status(walk.id), RepositoryTaskStatus::active);

    // A one-off task keeps its tick.
    NoteWidget* row = block->noteView(rent.id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->findChild<QWidget*>(QStringLiteral("journal-task-repeat"))->isVisible(), false);
    click(row->findChild<QAbstractButton*>(QStringLiteral("journal-task-check")));
    EXPECT_TRUE(
        processEventsUntil([&] { return status(rent.id) == RepositoryTaskStatus::completed; }));
}

// Zones whose offset the store does not take (Kathmandu at +05:45, Newfoundland at -03:30 in
// March): a note turned into a task at 09:05 there keeps that instant, written in UTC, and the
// feed shows 09:05 with the zone's own offset.
class JournalFeedZoneTest : public JournalFeedTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(JournalFeedZoneTest, ANoteTurnedIntoATimedTaskShowsTheTypedTime) {
    const QTimeZone zone(GetParam());
    clock->setTimeZone(zone);
    today = clock->today();
    auto remove = [cases = ui.deletes](QString id) { return cases->deleteNote(id); };
    model =
        std::make_unique<JournalViewModel>(categories, remove, journal, save, today, tasks, clock);
    const auto note = noteOn(today, QStringLiteral("Call the plumber"));
    open();
    waitLoaded();
    JournalDayBlock* block = feed->dayBlock(note.documentId);
    ASSERT_TRUE(processEventsUntil([&] { return block->isBuilt(); }));
    chooseInNoteMenu(block->noteView(note.id), QStringLiteral("task"));
    CreateTaskDialog* editor = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        editor = window_->findChild<CreateTaskDialog*>();
        return editor && editor->isVisible();
    }));
    ASSERT_TRUE(chooseEditorTime(editor, QTime(9, 5)));
    click(editor->findChild<QWidget*>(QStringLiteral("task_details_save")));
    ASSERT_TRUE(processEventsUntil(
        [&] { return snackText().startsWith(QStringLiteral("Task created for ")); }));
    std::optional<RepositoryTaskRecord> task;
    for (const auto& each : runTask(tasks->getTasks())) {
        if (each.id == note.id) task = each;
    }
    ASSERT_TRUE(task);
    EXPECT_EQ(task->scheduledAt, QDateTime(today, QTime(9, 5), zone).toUTC());
    EXPECT_EQ(task->utcOffset, QStringLiteral("+00:00"));

    QLabel* date = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        NoteWidget* row = block->noteView(note.id);
        date = row ? row->findChild<QLabel*>(QStringLiteral("journal-task-date")) : nullptr;
        return date && date->isVisible();
    }));
    const QString offset = QDateTime(today, QTime(9, 5), zone).offsetFromUtc() < 0
                               ? QStringLiteral("UTC-03:30")
                               : QStringLiteral("UTC+05:45");
    EXPECT_EQ(date->text(),
              DateFormatter::formatSkeleton(today, QStringLiteral("yMd"), translations().locale()) +
                  QStringLiteral(", 09:05, ") + offset);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, JournalFeedZoneTest, ::testing::Values("Asia/Kathmandu", "America/St_Johns"),
    [](const auto& info) {
        return std::string(info.param).substr(std::string(info.param).find('/') + 1);
    });

TEST_F(JournalFeedTest, TheColumnFollowsAWidthChangedWhileTheFeedWasHidden) {
    QWidget* window = makeWindow(390, 700);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* stack = new QStackedWidget(window);
    layout->addWidget(stack);
    auto* other = new QWidget();
    stack->addWidget(other);
    JournalFeedParams params;
    params.viewModel = model.get();
    params.clock = clock;
    feed = new JournalRepositoryView(params);
    stack->addWidget(feed);
    stack->setCurrentWidget(feed);
    waitLoaded();
    // Where the composer starts in the feed's visible area: the column's side margin.
    const auto composerLeft = [&] {
        return feed->composer()->mapTo(feed->scrollArea()->viewport(), QPoint(0, 0)).x();
    };
    EXPECT_EQ(composerLeft(), 20);
    const struct {
        int width;
        int left;
    } cases[] = {{1000, 90}, {390, 20}, {760, 32}};
    for (const auto& each : cases) {
        stack->setCurrentWidget(other);
        window->resize(each.width, 700);
        QApplication::processEvents();
        stack->setCurrentWidget(feed);
        test::settle();
        EXPECT_EQ(composerLeft(), each.left) << each.width;
    }
}

TEST_F(JournalFeedTest, F5RefreshesTheJournalAsItDoesThePeopleList) {
    int synchronizations = 0;
    open(390, 800, [&]() -> QCoro::Task<void> {
        if (++synchronizations > 0) throw StateError(QStringLiteral("offline"));
        co_return;
    });
    waitLoaded();
    auto* row = feed->findChild<QWidget*>(QStringLiteral("journal-error-row"));
    EXPECT_FALSE(row->isVisible());
    ASSERT_TRUE(test::tabTo(feed->findChild<QWidget*>(QStringLiteral("journal-note-input"))));
    test::pressKey(Qt::Key_F5);
    ASSERT_TRUE(processEventsUntil([&] { return synchronizations == 1 && row->isVisible(); }));
}

TEST_F(JournalFeedTest, ANoteIsEditedFromTheKeyboardAndEmptyingItAsksBeforeItGoes) {
    const auto note = noteOn(today, QStringLiteral("original"));
    open();
    waitLoaded();
    JournalDayBlock* block = feed->dayBlock(note.documentId);
    ASSERT_TRUE(processEventsUntil([&] { return block->isBuilt(); }));
    NoteWidget* view = block->noteView(note.id);
    // Tab reaches the note; Return edits it, Escape hands the text on.
    ASSERT_TRUE(test::tabTo(view->field()));
    EXPECT_FALSE(view->isEditing());
    test::pressKey(Qt::Key_Return);
    ASSERT_TRUE(view->isEditing());
    QTest::keyClicks(view->field(), QStringLiteral(" and more"));
    test::pressKey(Qt::Key_Escape);
    ASSERT_TRUE(processEventsUntil(
        [&] { return storedNote(note.id) == QStringLiteral("original and more"); }));

    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        ASSERT_TRUE(test::tabTo(view->field()));
        test::pressKey(Qt::Key_F2);
        ASSERT_TRUE(view->isEditing());
        test::pressKey(Qt::Key_A, Qt::ControlModifier);
        test::pressKey(Qt::Key_Delete);
        test::pressKey(Qt::Key_Escape);
        Dialog* question = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            question = window_->findChild<Dialog*>(QStringLiteral("confirm-dialog"));
            return question && question->isVisible();
        }));
        EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("confirm-message"))->text(),
                  QStringLiteral("The note is empty and will be deleted."));
        QTest::mouseClick(question->findChild<QPushButton*>(yes ? QStringLiteral("confirm-delete")
                                                                : QStringLiteral("confirm-cancel")),
                          Qt::LeftButton);
        if (yes) {
            ASSERT_TRUE(processEventsUntil([&] { return !storedNote(note.id); }));
        } else {
            // The note shows its text again and keeps it.
            ASSERT_TRUE(processEventsUntil([&] {
                return view->field()->toPlainText() == QStringLiteral("original and more");
            }));
            test::settle();
            EXPECT_EQ(storedNote(note.id), QStringLiteral("original and more"));
        }
    }
}
// Typing at the end of a note edited at the bottom of the view keeps the caret in sight: the
// feed follows the note's field as it grows, at every look.
TEST_F(JournalFeedTest, TheFeedFollowsTheCaretOfANoteThatGrowsAsItIsTyped) {
    const auto note = noteOn(today, QStringLiteral("Первая заметка"));
    for (const ScreenLook& c : kScreenLooks) {
        const ScopedScreenLook look(c);
        open(c.width, 600);
        waitLoaded();
        JournalDayBlock* block = feed->dayBlock(note.documentId);
        ASSERT_TRUE(
            processEventsUntil([&] { return block->isBuilt() && block->noteView(note.id); }));
        NoteWidget* view = block->noteView(note.id);
        QWidget* viewport = feed->scrollArea()->viewport();
        // The note's first line just above the bottom of the view.
        ASSERT_TRUE(processEventsUntil([&] { return view->field()->isVisible(); }));
        const int fieldTop = view->field()->mapTo(viewport, QPoint(0, 0)).y();
        feed->scrollArea()->verticalScrollBar()->setValue(
            feed->scrollArea()->verticalScrollBar()->value() + fieldTop - viewport->height() + 40);
        settle();
        ASSERT_LT(view->field()->mapTo(viewport, QPoint(0, 0)).y(), viewport->height());
        QTest::mouseClick(view->field()->viewport(), Qt::LeftButton, {}, QPoint(8, 8));
        ASSERT_TRUE(processEventsUntil([&] { return view->isEditing(); }));
        test::pressKey(Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(
            view->field(),
            QStringLiteral(" and a few more words so that the note grows").repeated(4));
        const auto caretBottom = [&] {
            return view->field()->viewport()->mapTo(viewport,
                                                    view->field()->cursorRect().bottomLeft());
        };
        // The feed scrolls after the note's new height is laid out, which a busy machine may
        // run some events later.
        processEventsUntil([&] { return viewport->rect().contains(caretBottom()); }, 5000);
        settle(100);
        const QPoint bottom = caretBottom();
        EXPECT_TRUE(viewport->rect().contains(bottom)) << bottom.y() << " " << viewport->height();
        test::pressKey(Qt::Key_Escape);
        ASSERT_TRUE(processEventsUntil([&] { return !view->isEditing(); }));
        window_.reset();
        test::settle();
    }
    translations().setLocale(QStringLiteral("en"));
}

// Tab goes down the feed as it is shown: a day's menu, then its notes top down, then the next
// day; also for a note added at the top of a day after the day was built.
TEST_F(JournalFeedTest, TabGoesThroughEachDaysMenuAndNotesInTheOrderShown) {
    QStringList expected;
    ASSERT_TRUE(showsThreeDaysOfTwoNotes());
    // A quick note typed now goes to the top of today.
    QTest::keyClicks(feed->composer()->input(), QStringLiteral("typed later"));
    QTest::keyClick(feed->composer()->input(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(processEventsUntil([&] {
        const QList<JournalDayRecord> days = model->days();
        return !days.isEmpty() && days.first().notes.size() == 3 &&
               feed->dayBlock(days.first().documentId)->noteView(days.first().notes.first().id);
    }));
    settle();
    for (const JournalDayRecord& day : model->days()) {
        expected << QStringLiteral("journal-day-menu-") + day.documentId;
        for (const JournalNoteRecord& note : day.notes)
            expected << QStringLiteral("journal-note-") + note.id;
    }
    // What each Tab stop belongs to: a day's menu or a note (a note may have several stops).
    const auto owner = [](QWidget* widget) {
        for (QWidget* at = widget; at; at = at->parentWidget()) {
            if (at->objectName().startsWith(QStringLiteral("journal-day-menu-")) ||
                at->objectName().startsWith(QStringLiteral("journal-note-")))
                return at->objectName();
        }
        return QString();
    };
    ASSERT_TRUE(test::tabTo(feed->findChild<QWidget*>(expected.first())));
    QStringList met{expected.first()};
    for (int press = 0; press < 60 && met.size() < expected.size(); ++press) {
        ASSERT_TRUE(test::pressKey(Qt::Key_Tab));
        const QString at = owner(QApplication::focusWidget());
        if (at.isEmpty()) break;
        if (at != met.last()) met << at;
    }
    EXPECT_EQ(met.join(QLatin1Char('\n')).toStdString(),
              expected.join(QLatin1Char('\n')).toStdString());
}

// In a window lower than the feed, Tab from a control outside it goes through the feed from
// control to control (never to the feed's scrolling area, which shows no mark of the keyboard),
// each scrolled whole into view, also when the feed was scrolled elsewhere before; Shift+Tab
// goes back the same way.
TEST_F(JournalFeedTest, TabGoesOnlyToControlsEachShownWhereTheFeedScrolls) {
    ASSERT_TRUE(showsThreeDaysOfTwoNotes());
    auto* layout = static_cast<QVBoxLayout*>(window_->layout());
    // A control outside the feed, after it in the window's Tab order: Tab from there goes round
    // to the feed's first control, Shift+Tab to its last.
    auto* outside = new QPushButton(QStringLiteral("outside"), window_.get());
    layout->addWidget(outside);
    window_->resize(390, 420);
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QScrollBar* bar = feed->scrollArea()->verticalScrollBar();
    ASSERT_TRUE(processEventsUntil([&] { return bar->maximum() > 0; }));
    for (const bool scrolledFirst : {false, true}) {
        SCOPED_TRACE(scrolledFirst);
        bar->setValue(scrolledFirst ? bar->maximum() : 0);
        const QStringList down = tabWalk(window_.get(), outside, outside, true);
        EXPECT_EQ(down.mid(0, 2), QStringList({"quick_note_date", "journal-note-input"}));
        EXPECT_GE(down.size(), 9) << down.join(QStringLiteral(", ")).toStdString();
        bar->setValue(scrolledFirst ? 0 : bar->maximum());
        QStringList up = tabWalk(window_.get(), outside, outside, false);
        std::reverse(up.begin(), up.end());
        EXPECT_EQ(up, down);
    }
}

TEST_F(JournalFeedTest, TheDatePickerTakesEnterAndEscFromTheCalendar) {
    open();
    waitLoaded();
    QApplication::setActiveWindow(window_.get());
    struct Case {
        Qt::Key key;
        QDate selected;  // the feed's day afterwards
    };
    // Each case moves a day back in the calendar first.
    for (const Case& each : {Case{Qt::Key_Escape, today}, Case{Qt::Key_Return, today.addDays(-1)},
                             Case{Qt::Key_Enter, today.addDays(-2)}}) {
        SCOPED_TRACE(each.key);
        click(feed->findChild<QAbstractButton*>(QStringLiteral("quick_note_date")));
        Dialog* picker = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            picker = feed->window()->findChild<Dialog*>(QStringLiteral("journal_date_picker"));
            return picker && picker->isVisible() &&
                   picker->isAncestorOf(QApplication::focusWidget());
        }));
        test::pressKey(Qt::Key_Left);
        test::pressKey(each.key);
        EXPECT_TRUE(processEventsUntil([&] { return !picker->isVisible(); }));
        EXPECT_TRUE(processEventsUntil([&] { return model->selectedDate() == each.selected; }))
            << model->selectedDate().toString().toStdString();
        settle();
    }
}

// The journal's date picker in the narrowest and lowest window at the large font, in a phone's
// window and in a wide one, in both languages: the month and year controls, the buttons and
// every day of the month are whole in view, each as it gets the keyboard (the calendar scrolls in
// a window too low for it, following the day chosen with the keys); OK takes the day chosen.
TEST_F(JournalFeedTest, TheDatePickerKeepsEveryDayAndControlInReachInEveryWindow) {
    for (const auto& [look, height] : kDialogWindows) {
        const ScopedScreenLook shown(look);
        SCOPED_TRACE(height);
        open(look.width, height);
        waitLoaded();
        QApplication::setActiveWindow(window_.get());
        click(feed->findChild<QAbstractButton*>(QStringLiteral("quick_note_date")));
        Dialog* picker = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            picker = window_->findChild<Dialog*>(QStringLiteral("journal_date_picker"));
            return picker && picker->isVisible() &&
                   picker->isAncestorOf(QApplication::focusWidget());
        }));
        settle();
        expectEveryControlInReach(picker);
        auto* calendar =
            picker->findChild<QCalendarWidget*>(QStringLiteral("journal_date_calendar"));
        auto* days = calendar->findChild<QTableView*>();
        ASSERT_TRUE(test::tabTo(days));
        // The first and the last day of the month, and the week of each, in view when chosen.
        const auto chosenDayInView = [&] {
            const QRect cell = days->visualRect(days->currentIndex());
            const QRect placed(days->viewport()->mapTo(picker->card(), cell.topLeft()),
                               cell.size());
            QRect view(QPoint(), picker->card()->size());
            if (auto* area = picker->card()->scrollArea())
                view &= QRect(area->viewport()->mapTo(picker->card(), QPoint()),
                              area->viewport()->size());
            return view.contains(placed);
        };
        const QDate first(today.year(), today.month(), 1);
        for (const auto& [key, day] :
             {std::pair{Qt::Key_End, first.addDays(first.daysInMonth() - 1)},
              std::pair{Qt::Key_Home, first}}) {
            test::pressKey(key);
            EXPECT_EQ(calendar->selectedDate(), day);
            EXPECT_TRUE(processEventsUntil(chosenDayInView)) << day.toString().toStdString();
        }
        test::pressKey(Qt::Key_Right);
        const QDate chosen = calendar->selectedDate();
        click(picker->findChild<QWidget*>(QStringLiteral("journal_date_ok")));
        EXPECT_TRUE(processEventsUntil([&] { return model->selectedDate() == chosen; }));
        window_.reset();
        settle();
        runTask(model->selectDate(today));
    }
}

// A window 400 pixels wide at one and a half times the scale is 267 wide to the widgets: the
// feed keeps to it in Russian, where today's heading and a task's date line are longest. Before,
// the heading held the column wider than the window, and the composer's send button and the
// day's menu were out of sight at the right.
TEST_F(JournalFeedTest, TheFeedKeepsToAWindowOf267Pixels) {
    translations().setLocale(QStringLiteral("ru"));
    const auto task = noteOn(today, QStringLiteral("task"));
    runTask(model->convertNoteToTask(task, std::nullopt, std::nullopt,
                                     QDateTime(today, QTime(9, 0), clock->timeZone()),
                                     QStringLiteral("Позвонить")));
    open(267);
    waitLoaded();
    JournalDayBlock* block = feed->dayBlock(task.documentId);
    ASSERT_TRUE(processEventsUntil([&] {
        return block->isBuilt() && block->noteView(task.id) &&
               block->noteView(task.id)->params().taskStatus;
    }));
    NoteWidget* row = block->noteView(task.id);
    auto* menu = row->findChild<QToolButton*>(QStringLiteral("note_menu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return menu->isVisible(); }));
    settle(100);
    auto* scroll = feed->findChild<QScrollArea*>(QStringLiteral("journal-feed"));
    const QRect view = scroll->viewport()->rect();
    const auto right = [&](QWidget* widget) {
        return QRect(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size()).right();
    };
    EXPECT_EQ(window_->width(), 267);
    EXPECT_LE(scroll->widget()->width(), view.width());
    EXPECT_LE(right(menu), view.right());
    EXPECT_LE(right(feed->findChild<QWidget*>(QStringLiteral("journal-add-note"))), view.right());
    EXPECT_EQ(settledClippedTexts(block).join(QStringLiteral(" | ")), QString());
    translations().setLocale(QStringLiteral("en"));
}

TEST_F(JournalFeedTest, ATaskWithALongAddressStaysWithinANarrowFeed) {
    const QString address = QStringLiteral("https://example.org/") +
                            QStringLiteral("averylongpathwithoutanyspaces").repeated(4);
    const auto task = noteOn(today, QStringLiteral("task"));
    runTask(model->convertNoteToTask(task, std::nullopt, std::nullopt,
                                     QDateTime(today, QTime(9, 0), clock->timeZone()),
                                     QStringLiteral("Read ") + address + QStringLiteral(" later")));
    open(390);
    waitLoaded();
    JournalDayBlock* block = feed->dayBlock(task.documentId);
    ASSERT_TRUE(processEventsUntil([&] {
        return block->isBuilt() && block->noteView(task.id) &&
               block->noteView(task.id)->params().taskStatus;
    }));
    NoteWidget* row = block->noteView(task.id);
    auto* text = row->findChild<WrappedTextView*>(QStringLiteral("journal-task-text"));
    auto* menu = row->findChild<QToolButton*>(QStringLiteral("note_menu"));
    ASSERT_NE(text, nullptr);
    ASSERT_NE(menu, nullptr);
    auto* scroll = feed->findChild<QScrollArea*>(QStringLiteral("journal-feed"));
    const QRect view = scroll->viewport()->rect();
    const auto inView = [&](QWidget* widget) {
        return QRect(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
    };
    // The feed keeps to the window: the task's menu and the composer's send button are on
    // screen, and the task's text breaks inside the address to show all of it.
    ASSERT_TRUE(processEventsUntil([&] {
        return text->isVisible() && menu->isVisible() &&
               text->document()->size().height() <= text->viewport()->height() + 1;
    }));
    EXPECT_EQ(window_->width(), 390);
    EXPECT_LE(scroll->widget()->width(), view.width());
    EXPECT_LE(inView(menu).right(), view.right());
    EXPECT_LE(inView(feed->findChild<QWidget*>(QStringLiteral("journal-add-note"))).right(),
              view.right());
    EXPECT_LE(inView(text).right(), view.right());
    EXPECT_LE(text->document()->idealWidth(), text->viewport()->width() + 1);
    EXPECT_EQ(text->toPlainText(), QStringLiteral("Read ") + address + QStringLiteral(" later"));
}

TEST_F(JournalFeedTest, PastMidnightTheNextNoteGoesToTheNewDayUnlessTheUserChoseADay) {
    const auto evening = noteOn(today, QStringLiteral("evening walk"));
    const QDate tomorrow = today.addDays(1);
    clock->setNow(QDateTime(today, QTime(23, 59, 59, 900), kMoscow));
    open();
    waitLoaded();
    auto* label = feed->findChild<QLabel*>(QStringLiteral("quick_note_date_text"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Today, March 5"));
    const auto heading = [&](const QString& documentId) {
        JournalDayBlock* block = feed->dayBlock(documentId);
        auto* header = block ? block->findChild<JournalDateHeader*>() : nullptr;
        return header ? header->objectName() : QString();
    };
    EXPECT_EQ(heading(evening.documentId), QStringLiteral("journal_date_today"));

    // Midnight passes while the window stays open (the clock stops just before the next one).
    clock->setNow(QDateTime(tomorrow, QTime(23, 59, 59, 900), kMoscow));
    ASSERT_TRUE(
        processEventsUntil([&] { return label->text() == QStringLiteral("Today, March 6"); }));
    EXPECT_EQ(heading(evening.documentId), QStringLiteral("journal_date_other"));
    auto* input = feed->findChild<GrowingTextEdit*>(QStringLiteral("journal-note-input"));
    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(8, input->height() / 2));
    QTest::keyClicks(input, QStringLiteral("morning coffee"));
    QTest::keyClick(input, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(processEventsUntil([&] { return input->toPlainText().isEmpty(); }));
    const auto texts = [&](const QDate& date) {
        QStringList found;
        if (const auto day = runTask(firstOf(journal->watchJournal(date))))
            for (const auto& note : day->notes) found << note.rawContent;
        return found;
    };
    EXPECT_EQ(texts(tomorrow), QStringList{QStringLiteral("morning coffee")});
    EXPECT_EQ(texts(today), QStringList{QStringLiteral("evening walk")});

    // A day the user chose stays chosen when the next midnight passes.
    click(feed->findChild<QWidget*>(QStringLiteral("quick_note_date")));
    QCalendarWidget* calendar = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        calendar = window_->findChild<QCalendarWidget*>(QStringLiteral("journal_date_calendar"));
        return calendar && calendar->isVisible();
    }));
    calendar->setSelectedDate(QDate(2024, 3, 1));
    click(window_->findChild<QWidget*>(QStringLiteral("journal_date_ok")));
    ASSERT_TRUE(processEventsUntil([&] { return label->text() == QStringLiteral("March 1"); }));
    const auto morning = runTask(firstOf(journal->watchJournal(tomorrow)));
    ASSERT_TRUE(morning.has_value());
    clock->setNow(QDateTime(tomorrow.addDays(1), QTime(0, 0, 1), kMoscow));
    ASSERT_TRUE(processEventsUntil(
        [&] { return heading(morning->documentId) == QStringLiteral("journal_date_other"); }));
    EXPECT_EQ(label->text(), QStringLiteral("March 1"));
    EXPECT_EQ(model->selectedDate(), QDate(2024, 3, 1));
}

namespace {

const QString kTwoDevicesDay = QStringLiteral("d0000000-0000-4000-8000-0000000000e1");

// The journal feed of device B, and device A of the same account, over the fake account server.
class JournalFeedTwoDevicesTest : public UiTest, protected TwoCoordinatedDevices {
protected:
    void SetUp() override {
        UiTest::SetUp();
        startDevices(QStringLiteral("d0000000-0000-4000-8000-0000000000a1"),
                     QStringLiteral("d0000000-0000-4000-8000-0000000000b1"));
    }
    void TearDown() override {
        window_.reset();
        QApplication::processEvents();
        model.reset();
        stopDevices();
    }
    // B's feed, the root of a navigator in a shown window (as the app's pages are).
    void open() {
        auto remove = [journal = b->journal](QString id) { return journal->deleteNote(id); };
        model = std::make_unique<JournalViewModel>(
            b->categories, remove, b->journal, std::make_shared<SaveJournalNote>(b->journal, clock),
            today, b->tasks, clock);
        QWidget* window = makeWindow(420, 800);
        navigator = new Navigator(window);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        JournalFeedParams params;
        params.viewModel = model.get();
        params.clock = clock;
        feed = new JournalRepositoryView(params);
        navigator->setRoot(feed);
        ASSERT_TRUE(processEventsUntil([&] { return !model->isLoading(); }));
    }
    // A note of today that A writes and B pulls.
    void addOnA(const QString& id, const QString& text) {
        runTask(a->journal->appendNote(text, clock->now(), today, kTwoDevicesDay, id));
        pullToB();
    }
    void editOnA(const QString& id, const QString& text) {
        const auto day = runTask(firstOf(a->journal->watchJournal(today)));
        ASSERT_TRUE(day);
        for (JournalNoteRecord note : day->notes) {
            if (note.id != id) continue;
            note.rawContent = text;
            runTask(a->journal->saveNote(today, note));
        }
        pullToB();
    }
    void pullToB() {
        a->synchronize();
        b->synchronize();
    }
    void pushFromB() {
        b->synchronize();
        a->synchronize();
    }
    // B's view of the note, once its day's notes are built.
    NoteWidget* noteView(const QString& id) {
        NoteWidget* view = nullptr;
        processEventsUntil([&] {
            JournalDayBlock* block = feed->dayBlock(kTwoDevicesDay);
            view = block && block->isBuilt() ? block->noteView(id) : nullptr;
            return view != nullptr;
        });
        return view;
    }
    // Clicks into the note's field and types at its end.
    void typeInto(NoteWidget* view, const QString& typed) {
        QTest::mouseClick(view->field()->viewport(), Qt::LeftButton, {}, QPoint(4, 6));
        ASSERT_TRUE(view->isEditing());
        QTest::keyClick(view->field(), Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(view->field(), typed);
    }
    // Clicks into the quick note composer, which takes the keyboard from the note.
    void moveFocusAway() {
        auto* input = feed->findChild<GrowingTextEdit*>(QStringLiteral("journal-note-input"));
        QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(8, input->height() / 2));
    }
    bool waitForSnack(const QString& text) {
        SnackBarHost* snacks = SnackBarHost::of(feed);
        const bool shown = processEventsUntil([&] { return snacks->currentText() == text; });
        snacks->dismiss();
        return shown;
    }
    // The texts of the live notes of today on a device, in their order.
    QStringList notesOn(CoordinatedDevice& device) {
        QStringList texts;
        for (const auto& row : device.rows(
                 QStringLiteral("SELECT n.raw_content FROM notes n JOIN documents d ON d.id = "
                                "n.document_id WHERE d.journal_date = ? AND n.deleted_at IS NULL "
                                "AND d.deleted_at IS NULL ORDER BY n.position"),
                 {calendarDateText(today)}))
            texts << row.at(0).toText();
        return texts;
    }
    // The texts of the live notes the server holds of those either device knows, sorted.
    QStringList notesOnServer() {
        QSet<QString> ids;
        for (CoordinatedDevice* device : {a.get(), b.get()}) {
            for (const auto& row : device->rows(QStringLiteral("SELECT id FROM notes")))
                ids.insert(row.at(0).toText());
        }
        QStringList texts;
        for (const QString& id : ids) {
            const auto entity = server.entity(kAccountUuid.toStdString(), "note", id.toStdString());
            if (entity && !entity->deleted)
                texts << QString::fromStdString(
                    entity->payload.at("raw_content").get<std::string>());
        }
        texts.sort();
        return texts;
    }
    bool deletedOnServer(const QString& id) {
        const auto entity = server.entity(kAccountUuid.toStdString(), "note", id.toStdString());
        return entity && entity->deleted;
    }

    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(
        QDateTime::fromMSecsSinceEpoch(kFixedNowMs, QTimeZone::utc()), QTimeZone::utc());
    QDate today = clock->today();
    std::unique_ptr<JournalViewModel> model;
    Navigator* navigator = nullptr;
    JournalRepositoryView* feed = nullptr;
    QCoro::Task<void> conflictsPage;
};

}  // namespace

// A's edit of a note reaches B while B types in the note's field. Leaving the field keeps both
// texts: B's save is refused by the server as a conflict, the feed says so, A and the server keep
// A's text until B's user decides in the conflicts page, and each decision leaves its text on
// both devices and the server. Before, B's save went over A's text without a conflict.
TEST_F(JournalFeedTwoDevicesTest, AnEditMadeWhileAnotherDevicesEditArrivedIsAConflictToDecide) {
    const struct {
        QString id;
        QString text;
        QString typed;
        QString other;
        const char* action;
        bool typedKept;
    } cases[] = {
        {QStringLiteral("f0000000-0000-4000-8000-0000000000a1"), QStringLiteral("Buy milk"),
         QStringLiteral(" and eggs"), QStringLiteral("Buy oat milk"), "conflict-keep-server",
         false},
        {QStringLiteral("f0000000-0000-4000-8000-0000000000a2"), QStringLiteral("Call mum"),
         QStringLiteral(" tonight"), QStringLiteral("Call mum and dad"), "conflict-use-local",
         true},
    };
    for (const auto& testCase : cases) addOnA(testCase.id, testCase.text);
    open();
    const QString told = QStringLiteral(
        "This note was changed on another device while you edited it. Both versions are kept: "
        "choose one in Sync conflicts.");
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.action);
        NoteWidget* view = noteView(testCase.id);
        ASSERT_NE(view, nullptr);
        typeInto(view, testCase.typed);
        editOnA(testCase.id, testCase.other);
        ASSERT_TRUE(processEventsUntil([&] {
            const QList<JournalDayRecord> days = model->days();
            return days.size() == 1 && std::any_of(days[0].notes.begin(), days[0].notes.end(),
                                                   [&](const JournalNoteRecord& note) {
                                                       return note.rawContent == testCase.other;
                                                   });
        }));
        ASSERT_TRUE(view->isEditing());
        EXPECT_EQ(view->field()->toPlainText(), testCase.text + testCase.typed);
        moveFocusAway();
        EXPECT_TRUE(waitForSnack(told));
        EXPECT_TRUE(processEventsUntil([&] {
            return noteView(testCase.id)->field()->toPlainText() == testCase.text + testCase.typed;
        }));
    }
    // The user decides on each in the conflicts page, once the server has refused its save (the
    // second save waits for the decision on the first: both name the day). Nothing is lost before
    // a decision: A and the server hold A's text, B the typed one, and the conflict both.
    conflictsPage = openSyncConflictsPage(feed, b->conflicts);
    auto* page = qobject_cast<SyncConflictsPage*>(navigator->currentPage());
    ASSERT_NE(page, nullptr);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.action);
        pushFromB();
        EXPECT_TRUE(notesOn(*a).contains(testCase.other));
        EXPECT_TRUE(notesOnServer().contains(testCase.other));
        EXPECT_TRUE(notesOn(*b).contains(testCase.text + testCase.typed));
        std::optional<SyncConflictRecord> conflict;
        ASSERT_TRUE(processEventsUntil([&] {
            for (const auto& record : page->conflicts()) {
                if (record.entityId == testCase.id && !record.resolutionPending) conflict = record;
            }
            return conflict.has_value();
        }));
        EXPECT_EQ(conflict->local.payload()->at("raw_content"),
                  (testCase.text + testCase.typed).toStdString());
        EXPECT_EQ(conflict->server.payload()->at("raw_content"), testCase.other.toStdString());
        ASSERT_TRUE(decideOnConflictsPage(page, conflict->conflictId,
                                          QString::fromLatin1(testCase.action)));
    }
    pushFromB();
    pullToB();
    QStringList kept;
    for (const auto& testCase : cases)
        kept << (testCase.typedKept ? testCase.text + testCase.typed : testCase.other);
    EXPECT_EQ(notesOn(*a), kept);
    EXPECT_EQ(notesOn(*b), kept);
    kept.sort();
    EXPECT_EQ(notesOnServer(), kept);
    EXPECT_TRUE(runTask(firstOf(b->conflicts->watchUnresolved())).isEmpty());
    EXPECT_EQ(b->count(QStringLiteral("SELECT count(*) FROM sync_outbox")), 0);
}

// A deletes a note while B types in its field: B's feed takes the note away, and the typed text
// becomes a new note of the same day, which the feed says and shows; the delete stays on both
// devices and the server. Before, B's save brought the deleted note back everywhere.
TEST_F(JournalFeedTwoDevicesTest,
       ANoteDeletedElsewhereWhileItIsEditedLeavesTheTypedTextAsANewNote) {
    const QString gone = QStringLiteral("f0000000-0000-4000-8000-0000000000b1");
    const QString other = QStringLiteral("f0000000-0000-4000-8000-0000000000b2");
    addOnA(gone, QStringLiteral("Call mum"));
    addOnA(other, QStringLiteral("Water the plants"));
    open();
    NoteWidget* view = noteView(gone);
    ASSERT_NE(view, nullptr);
    typeInto(view, QStringLiteral(" tonight"));
    runTask(a->journal->deleteNote(gone));
    pullToB();
    EXPECT_TRUE(waitForSnack(QStringLiteral(
        "This note was deleted while you edited it. Your text is kept as a new note.")));
    const QStringList expected{QStringLiteral("Call mum tonight"),
                               QStringLiteral("Water the plants")};
    EXPECT_TRUE(processEventsUntil([&] {
        JournalDayBlock* block = feed->dayBlock(kTwoDevicesDay);
        if (!block || !block->isBuilt() || block->noteView(gone)) return false;
        QStringList shown;
        for (NoteWidget* note : block->findChildren<NoteWidget*>()) {
            if (note->isVisible()) shown << note->field()->toPlainText();
        }
        shown.sort();
        return shown == expected;
    }));
    pushFromB();
    pullToB();
    EXPECT_EQ(notesOn(*a), expected);
    EXPECT_EQ(notesOn(*b), expected);
    EXPECT_EQ(notesOnServer(), expected);
    EXPECT_TRUE(deletedOnServer(gone));
    for (CoordinatedDevice* device : {a.get(), b.get()}) {
        EXPECT_EQ(device->count(QStringLiteral("SELECT count(*) FROM notes WHERE id = ? AND "
                                               "deleted_at IS NULL"),
                                {gone}),
                  0);
    }
    EXPECT_EQ(b->count(QStringLiteral("SELECT count(*) FROM sync_outbox")), 0);
}

// A turns a note into a task while B types in the note's field: B's feed shows the task, and the
// typed text goes onto it, which stays the task A made. Before, the feed rebuilt the note as a
// task and the typed text was lost.
TEST_F(JournalFeedTwoDevicesTest, ANoteTurnedIntoATaskElsewhereWhileItIsEditedKeepsTheTypedText) {
    const QString id = QStringLiteral("f0000000-0000-4000-8000-0000000000c1");
    addOnA(id, QStringLiteral("Call mum"));
    open();
    NoteWidget* view = noteView(id);
    ASSERT_NE(view, nullptr);
    typeInto(view, QStringLiteral(" tonight"));
    const auto day = runTask(firstOf(a->journal->watchJournal(today)));
    ASSERT_TRUE(day && day->notes.size() == 1);
    runTask(a->tasks->convertNoteToTask(
        JournalViewModel::taskRecordFor(day->notes[0], std::nullopt, std::nullopt, std::nullopt,
                                        QStringLiteral("Call mum")),
        QStringLiteral("Call mum")));
    pullToB();
    const auto taskText = [&](CoordinatedDevice& device) {
        for (const auto& task : runTask(device.tasks->getTasks()))
            if (task.id == id) return task.rawContent;
        return QString();
    };
    EXPECT_TRUE(
        processEventsUntil([&] { return taskText(*b) == QStringLiteral("Call mum tonight"); }));
    pushFromB();
    EXPECT_EQ(taskText(*a), QStringLiteral("Call mum tonight"));
    EXPECT_EQ(taskText(*b), QStringLiteral("Call mum tonight"));
    const auto entity = server.entity(kAccountUuid.toStdString(), "note", id.toStdString());
    ASSERT_TRUE(entity && !entity->deleted);
    EXPECT_EQ(entity->payload.at("kind"), "task");
    EXPECT_EQ(entity->payload.at("raw_content"), "Call mum tonight");
}

// A day years back or years ahead is picked by turning the calendar to its year, with the
// keyboard (Tab reaches the year, Enter in it turns the calendar there and stays in the picker,
// Enter again chooses) and with the mouse (the year clicked, typed, OK clicked): the composer's
// date is that day, and the same way back to this year gives today again.
// Before, the month and the year took no Tab, Enter in the year closed the picker with the year
// never set, and the day chosen stayed the one of the month the calendar was turned away from.
TEST_F(JournalFeedTest, ADayYearsAwayIsPickedThroughItsYearAndTodayComesBackTheSameWay) {
    open();
    waitLoaded();
    QApplication::setActiveWindow(window_.get());
    auto* date = feed->findChild<QAbstractButton*>(QStringLiteral("quick_note_date"));
    const auto label = [&] {
        QStringList texts;
        for (QLabel* each : date->findChildren<QLabel*>()) texts << each->text();
        return texts.join(QLatin1Char(' '));
    };
    // Opens the picker, turns it to `year` and chooses.
    const auto pick = [&](bool keyboard, int year) {
        if (keyboard) {
            ASSERT_TRUE(test::tabTo(date));
            test::pressKey(Qt::Key_Space);
        } else {
            click(date);
        }
        Dialog* picker = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            picker = feed->window()->findChild<Dialog*>(QStringLiteral("journal_date_picker"));
            return picker && picker->isVisible() &&
                   picker->isAncestorOf(QApplication::focusWidget());
        }));
        QPointer<Dialog> shown = picker;
        auto* calendar = picker->findChild<QCalendarWidget*>();
        auto* yearButton =
            calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_yearbutton"));
        if (keyboard) {
            for (int press = 0; press < 6 && QApplication::focusWidget() != yearButton; ++press)
                test::pressKey(Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), yearButton);
            test::pressKey(Qt::Key_Space);
        } else {
            click(yearButton);
        }
        QWidget* field = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            field = QApplication::focusWidget();
            return field && field->objectName() == QLatin1String("qt_calendar_yearedit");
        }));
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, QString::number(year));
        if (keyboard) {
            test::pressKey(Qt::Key_Return);
            ASSERT_TRUE(shown && shown->isVisible());
            EXPECT_EQ(calendar->yearShown(), year);
            EXPECT_EQ(QApplication::focusWidget(), calendar->findChild<QTableView*>());
            test::pressKey(Qt::Key_Return);
        } else {
            click(picker->findChild<QPushButton*>(QStringLiteral("journal_date_ok")));
        }
        ASSERT_TRUE(processEventsUntil([&] { return !shown || !shown->isVisible(); }));
    };
    const int farAhead = today.year() + 9;
    for (const bool keyboard : {true, false}) {
        SCOPED_TRACE(keyboard ? "keyboard" : "mouse");
        for (const int year : {2000, farAhead}) {
            SCOPED_TRACE(year);
            pick(keyboard, year);
            const QDate chosen(year, today.month(), today.day());
            ASSERT_TRUE(processEventsUntil([&] { return model->selectedDate() == chosen; }))
                << model->selectedDate().toString(Qt::ISODate).toStdString();
            EXPECT_EQ(label(),
                      QLocale(QStringLiteral("en")).toString(chosen, QStringLiteral("MMMM d")));
            pick(keyboard, today.year());
            ASSERT_TRUE(processEventsUntil([&] { return model->selectedDate() == today; }));
            EXPECT_EQ(label(),
                      QStringLiteral("Today, ") +
                          QLocale(QStringLiteral("en")).toString(today, QStringLiteral("MMMM d")));
        }
    }
}
