// Renders the app's screens with fixture data at a narrow and a wide size under the offscreen
// platform, one PNG file each:
//   screenshots <output folder>
// scripts/screenshots builds and runs it into build/screenshots/.

#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "application/no_network_online_app_services.h"
#include "application/scope/app_mode_coordinator.h"
#include "application/scope/drift_local_database_usage.h"
#include "application/use_cases/save_journal_note.h"
#include "data/analytics/amplitude_service.h"
#include "data/attachments/attachment_input.h"
#include "data/network/http_online_app_services.h"
#include "data/network/http_shared_pages_transport.h"
#include "data/preferences/app_mode_selection_store.h"
#include "data/preferences/memory_sync_v5_session.h"
#include "data/preferences/shared_preferences_device_preferences.h"
#include "data/repositories/drift_account_settings_repository.h"
#include "data/repositories/drift_categories_repository.h"
#include "data/repositories/drift_export_source.h"
#include "data/repositories/drift_journal_repository.h"
#include "data/repositories/drift_shared_pages_repository.h"
#include "data/repositories/drift_tasks_repository.h"
#include "domain/documents/page_content.h"
#include "domain/shared_pages/unavailable_shared_pages_repository.h"
#include "domain/sync/local_only_sync_coordinator.h"
#include "image_channel_protocol.h"
#include "main.h"
#include "platform/method_channel.h"
#include "support/attachment_ui_fixture.h"
#include "support/conflicting_devices.h"
#include "support/database_fixture.h"
#include "support/fake_account_server/fake_account_server.h"
#include "support/fake_credential_store.h"
#include "support/fixed_authenticator.h"
#include "support/knowledge_fixture.h"
#include "support/online_fixture.h"
#include "support/pages_fixture.h"
#include "support/people_fixture.h"
#include "support/preferences_fixture.h"
#include "support/run_task.h"
#include "support/search_fixture.h"
#include "support/store_fixture.h"
#include "support/task_fixtures.h"
#include "support/test_constants.h"
#include "support/test_sync_coordinator.h"
#include "ui/ai/ai_chat_repository_view.h"
#include "ui/app/onboarding_page.h"
#include "ui/app/pages_repository_view.h"
#include "ui/app/repository_app_shell.h"
#include "ui/app/shared_pages_repository_view.h"
#include "ui/app/shell_tab_button.h"
#include "ui/app/tab_host_common.h"
#include "ui/app/tasks_repository_view.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/auth/personal_transfer_page.h"
#include "ui/auth/repository_login_page.h"
#include "ui/journal/journal_view_model.h"
#include "ui/pages/page_title_dialog.h"
#include "ui/pages/private_page_document.h"
#include "ui/people/event_form_sheet.h"
#include "ui/people/people_page.h"
#include "ui/people/people_page_view_model.h"
#include "ui/people/person_form_dialog.h"
#include "ui/people/reminder_dialog.h"
#include "ui/search/notes_search_controller.h"
#include "ui/search/notes_search_sheet.h"
#include "ui/search/search_content_source.h"
#include "ui/settings/account_usage_panel.h"
#include "ui/settings/category_settings_page.h"
#include "ui/settings/community_links_card.h"
#include "ui/settings/linked_accounts_card.h"
#include "ui/settings/more_repository_view.h"
#include "ui/settings/telegram_link_dialog.h"
#include "ui/settings/timezone_first_run_dialog.h"
#include "ui/shared_pages/shared_page_editor_page.h"
#include "ui/shared_pages/shared_page_join_prompt.h"
#include "ui/shared_pages/shared_page_share_dialog.h"
#include "ui/sync/sync_conflicts_action.h"
#include "ui/sync/sync_conflicts_page.h"
#include "ui/tasks/tasks_view_model.h"
#include "utils/async_event.h"
#include "utils/json_text.h"
#include "widgets/app_bar.h"
#include "widgets/attachments/attachment_display.h"
#include "widgets/attachments/attachment_manager_widget.h"
#include "widgets/bottom_sheet.h"
#include "widgets/buttons.h"
#include "widgets/confirm_dialog.h"
#include "widgets/dialog.h"
#include "widgets/flow_layout.h"
#include "widgets/journal/journal_feed.h"
#include "widgets/journal/note_widget.h"
#include "widgets/material_icon.h"
#include "widgets/navigator.h"
#include "widgets/page_document_editor.h"
#include "widgets/page_view.h"
#include "widgets/people/people_list_pane.h"
#include "widgets/search/search_results_view.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"
#include "widgets/tasks/create_task_dialog.h"
#include "widgets/tasks/day_view.h"
#include "widgets/tasks/growing_text_edit.h"
#include "widgets/tasks/quick_task_composer.h"
#include "widgets/tasks/task_detail_dialog.h"

using namespace vellumby;

namespace {

// Each screen function fills a fixture with data, puts real widgets in a window of every size in
// kSizes, drives them to a state and hands the window to one shared Shooter, which writes a PNG
// and remembers whether a write failed. Screens that need an account talk to a fake server inside
// the process, and the others work on local stores or plain inputs. Nothing here compares
// pictures; the exit status tells whether they could be written. The functions share the
// application-wide translations, so those that change the language put English back before they
// return. Within a function, fixtures and models are declared ahead of the windows that point at
// them, so that the windows are destroyed first.
struct Size {
    const char* name;
    int width;
    int height;
};

// The names end up in the file names, and the first entry doubles as "the narrow one" where code
// takes kSizes[0] and writes "narrow" into the name by hand. Keep that order when a size is added.
constexpr Size kSizes[] = {{"narrow", 390, 800}, {"wide", 1280, 800}};

// Keeps the event loop turning for at least the given time, so timers, layouts, animations and
// coroutines go on while the caller waits. A plain sleep would freeze them. Passes are capped at
// about 5 ms so that the deadline is looked at often, though one slow handler can still overrun
// it. With 0 the deadline has already expired and no events are processed.
void settle(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Takes the pictures of the whole run. The folder has to exist before the first save, since
// nothing here creates it, and two saves under one name leave only the later picture.
class Shooter {
public:
    explicit Shooter(QDir folder) : folder_(std::move(folder)) {}

    // Saves `window` (with `over` drawn on top when it is a window of its own, such as a pop-up
    // menu; a dialog lies inside the window and is in its picture already).
    void save(QWidget* window, const QString& name, QWidget* over = nullptr) {
        // Waits for layouts, fades and replies to land before the picture. Callers must reckon
        // with these 450 ms: whatever should still be visible, such as a request in flight or a
        // snack bar, has to last longer than that.
        settle(450);
        // The widget paints itself and its children into the pixmap, so nothing has to be on a
        // real screen. A separate top-level window is not part of this and is added below.
        QPixmap picture = window->grab();
        // Null is allowed, so callers may pass on the result of a lookup that found nothing. A
        // dialog that is a child of the window fails the isWindow() test and is not painted a
        // second time.
        if (over && over->isWindow()) {
            QPainter painter(&picture);
            // Both positions are screen coordinates because both widgets are windows, and their
            // difference is the place inside the picture. A menu at (120, 90) over a window at
            // (100, 50) is drawn at (20, 40). Whatever reaches past the window's edge is cut off
            // by the pixmap.
            painter.drawPixmap(over->geometry().topLeft() - window->geometry().topLeft(),
                               over->grab());
        }
        const QString path = folder_.filePath(name + QStringLiteral(".png"));
        // The format follows from the .png ending of the path. A failed write is noted and the run
        // goes on, so one bad file does not cost the remaining pictures.
        if (!picture.save(path)) {
            QTextStream(stderr) << "could not write " << path << "\n";
            failed_ = true;
        } else {
            // The paths written go to standard output and the failures to standard error, so a
            // script can read the list of pictures without sorting out messages.
            QTextStream(stdout) << path << "\n";
        }
    }

    // Read once at the end of main, where it becomes the exit status.
    bool failed() const { return failed_; }

private:
    QDir folder_;
    // Goes from false to true at the first failed write and is never reset, so a later success
    // cannot hide it.
    bool failed_ = false;
};

// Shows the content edge to edge in a top-level window of the given size. Adding it to the layout
// makes the window its parent, so the content must be on the heap and is deleted when the caller's
// pointer goes out of scope; callers must not use it after that. The layout also imposes its
// minimum size on the window, so content that cannot shrink to 390 pixels makes the picture wider
// than the size asked for.
std::unique_ptr<QWidget> makeWindow(const Size& size, QWidget* content) {
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
    window->resize(size.width, size.height);
    window->show();
    return window;
}

// The label has no parent yet. The layout it is added to hands it to the page, which then deletes
// it.
QLabel* sectionTitle(const QString& text) {
    auto* label = new QLabel(text);
    theme::setTextRole(label, theme::TextRole::title);
    return label;
}

// Takes the content over: the layout makes the frame its parent, so the caller only has to place
// the frame.
QFrame* card(QWidget* content) {
    auto* frame = new QFrame();
    frame->setProperty("variant", "card");
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(content);
    return frame;
}

// Every piece of the widget kit on one scrolling page.
QWidget* gallery() {
    auto* page = new QWidget();
    auto* outer = new QVBoxLayout(page);
    // The app bar must reach the edges, so the outer layout has no margins. The 16 pixels at the
    // sides belong to the scrolled column further down.
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* bar = new AppBar(QStringLiteral("Kit gallery"));
    bar->addTrailing(makeIconButton(QStringLiteral("sync"), QStringLiteral("Sync")));
    bar->addTrailing(makeIconButton(QStringLiteral("tune"), QStringLiteral("Filters")));
    outer->addWidget(bar);

    auto* scroll = new QScrollArea();
    // Lets the body follow the width of the viewport. Without it the body would keep its own
    // preferred width, and on the narrow size the wrapped texts and rows of chips would run out of
    // sight instead of breaking.
    scroll->setWidgetResizable(true);
    auto* body = new QWidget();
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(12);

    column->addWidget(sectionTitle(QStringLiteral("Buttons")));
    auto* buttons = new QWidget();
    auto* buttonFlow = new FlowLayout(buttons);
    buttonFlow->addWidget(makeButton(ButtonStyle::filled, QStringLiteral("Save")));
    buttonFlow->addWidget(makeButton(ButtonStyle::tonal, QStringLiteral("Add category")));
    buttonFlow->addWidget(makeButton(ButtonStyle::text, QStringLiteral("Cancel")));
    QPushButton* disabled = makeButton(ButtonStyle::filled, QStringLiteral("Disabled"));
    disabled->setEnabled(false);
    buttonFlow->addWidget(disabled);
    for (const char* icon : {"add", "delete", "share", "search"}) {
        buttonFlow->addWidget(makeIconButton(QString::fromLatin1(icon), QString::fromLatin1(icon)));
    }
    column->addWidget(buttons);

    column->addWidget(sectionTitle(QStringLiteral("Fields")));
    auto* empty = new QLineEdit();
    empty->setPlaceholderText(QStringLiteral("Search notes"));
    column->addWidget(empty);
    column->addWidget(new QLineEdit(QStringLiteral("Buy oat milk tomorrow 9:00")));
    auto* invalid = new QLineEdit(QStringLiteral("not-an-email"));
    // The property alone marks the field for the theme; nothing checks the text. It is set before
    // the field is first shown.
    invalid->setProperty("invalid", true);
    column->addWidget(invalid);
    auto* multiLine =
        new QPlainTextEdit(QStringLiteral("A longer note that spans\nseveral lines of text."));
    multiLine->setFixedHeight(90);
    column->addWidget(multiLine);

    column->addWidget(sectionTitle(QStringLiteral("Chips")));
    auto* chips = new QWidget();
    auto* chipFlow = new FlowLayout(chips, 8, 8);
    // Eight chips of different lengths do not fit in one row of 390 pixels, so the narrow picture
    // shows how the flow breaks them into rows.
    for (const char* tag : {"#work", "#home", "#ideas", "#reading-list", "#health", "#travel",
                            "#someday", "#family"}) {
        chipFlow->addWidget(makeButton(ButtonStyle::tonal, QString::fromLatin1(tag)));
    }
    column->addWidget(chips);

    column->addWidget(sectionTitle(QStringLiteral("Progress and cards")));
    auto* progressRow = new QHBoxLayout();
    progressRow->addWidget(new Spinner(28));
    auto* progress = new QProgressBar();
    // An equal minimum and maximum of 0 switches a QProgressBar to its busy look, which has no
    // percentage.
    progress->setRange(0, 0);
    progressRow->addWidget(progress, 1);
    column->addLayout(progressRow);
    auto* cardText = new QLabel(
        QStringLiteral("Cards are flat and rounded. Secondary text uses the muted colour."));
    cardText->setWordWrap(true);
    theme::setTextRole(cardText, theme::TextRole::secondary);
    column->addWidget(card(cardText));
    // The button needs a callback to be complete, but nothing in these pictures presses it, so an
    // empty one will do.
    auto* emptyState = new EmptyState(QStringLiteral("inbox"), QStringLiteral("No pages yet"),
                                      QStringLiteral("New page"), [] {});
    column->addWidget(card(emptyState));
    // Takes up the spare height when the window is taller than the kit, so the pieces stay packed
    // at the top instead of spreading out.
    column->addStretch(1);
    // Comes after the layout is installed and filled. Qt asks for this order, because a scroll
    // area may not show a widget that gets its layout later.
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
    return page;
}

// Builds a new page for each language and size and steps through its slides in one window. The
// slide count is read from the page, so an added slide is pictured without a change here.
void onboarding(Shooter& shooter) {
    for (const QString& locale : TranslationService::supportedLocales()) {
        // Set before the page is built, so that its texts are looked up in this language from the
        // start.
        translations().setLocale(locale);
        for (const Size& size : kSizes) {
            auto* page = new OnboardingPage([] {});
            auto window = makeWindow(size, page);
            for (int index = 0; index < page->pages()->count(); ++index) {
                // Jumps instead of scrolling, so no slide is caught halfway between two positions.
                page->pages()->jumpToPage(index);
                // The first arg fills %1 and the second call fills %2 and %3 together, which gives
                // "onboarding-0-en-narrow" for the first slide in English on the narrow size.
                shooter.save(window.get(), QStringLiteral("onboarding-%1-%2-%3")
                                               .arg(index)
                                               .arg(locale, QLatin1String(size.name)));
            }
        }
    }
    // The language is shared by the whole process, and the kit and task screens that follow do not
    // set one of their own. Without this line they would appear in the last supported language.
    translations().setLocale(QStringLiteral("en"));
}

// Gives every overlay a gallery window of its own in a block of its own. The window is gone at the
// closing brace, so no dialog, sheet or snack bar can show up in the next picture.
void kit(Shooter& shooter) {
    for (const Size& size : kSizes) {
        const QString suffix = QLatin1String(size.name);
        {
            auto window = makeWindow(size, gallery());
            shooter.save(window.get(), QStringLiteral("kit-gallery-") + suffix);
        }
        {
            auto window = makeWindow(size, gallery());
            // The window is the dialog's parent, so the dialog goes away with it and the gallery
            // behind it is in the picture too.
            auto* dialog = new Dialog(window.get(), QStringLiteral("Delete page?"));
            auto* message =
                new QLabel(QStringLiteral("“Reading list” and its attachments will be deleted."));
            message->setWordWrap(true);
            theme::setTextRole(message, theme::TextRole::secondary);
            dialog->body()->addWidget(message);
            dialog->addButton(QStringLiteral("Cancel"), false);
            dialog->addButton(QStringLiteral("Delete"), true, ButtonStyle::filled, true);
            // run() comes back while the dialog is still open; the result is a pending answer,
            // kept in a variable until the dialog is finished. The picture has to be taken between
            // the two calls.
            auto answer = dialog->run();
            shooter.save(window.get(), QStringLiteral("kit-dialog-") + suffix, dialog);
            // Ends the pending run with an empty answer before the window is destroyed, so nothing
            // is left waiting on a dialog that no longer exists.
            dialog->finish(QVariant());
        }
        {
            auto window = makeWindow(size, gallery());
            auto* sheet = new BottomSheet(window.get(), QStringLiteral("Move to category"));
            for (const char* name : {"Work", "Home", "Ideas"}) {
                auto* row = makeButton(ButtonStyle::text, QString::fromLatin1(name));
                row->setIcon(material_icons::icon(QStringLiteral("label")));
                // A button centres its text by default, which would look wrong for rows of a list.
                row->setStyleSheet(QStringLiteral("text-align: left;"));
                sheet->body()->addWidget(row);
            }
            auto* field = new QLineEdit();
            field->setPlaceholderText(QStringLiteral("New category"));
            sheet->body()->addWidget(field);
            sheet->addButton(QStringLiteral("Cancel"), false);
            sheet->addButton(QStringLiteral("Move"), true, ButtonStyle::filled, true);
            auto answer = sheet->run();
            // The sheet is not passed as a second widget: it is drawn as part of the window.
            shooter.save(window.get(), QStringLiteral("kit-sheet-") + suffix);
            sheet->finish(QVariant());
        }
        {
            auto window = makeWindow(size, gallery());
            // The message has to stay up for at least the 450 ms that the save below waits before
            // it takes the picture. The undo callback is there only to make the action button
            // appear.
            showSnackBar(window.get(),
                         {QStringLiteral("Task moved to Work"), QStringLiteral("Undo"), [] {}});
            shooter.save(window.get(), QStringLiteral("kit-snack-bar-") + suffix);
        }
        {
            auto* state = new FeatureState(
                QStringLiteral("cloud_off"), QStringLiteral("Shared pages need an account"),
                QStringLiteral("Sign in to an account to share pages with other people."),
                QStringLiteral("Sign in"), [] {});
            auto window = makeWindow(size, state);
            shooter.save(window.get(), QStringLiteral("kit-feature-state-") + suffix);
        }
    }
}

// The task screens over a small week of tasks (today is Wednesday 4 March 2026).
void tasks(Shooter& shooter) {
    // A fixed day and clock keep the pictures the same from run to run: the views get the
    // factory's clock and not the machine's, so "today", "tomorrow" and overdue tasks do not
    // drift.
    const QDate today(2026, 3, 4);
    test::TaskFactory factory(QDateTime(today, QTime(10, 0)));
    const CategoryLookup lookup = test::twoCategories();
    // The lookup must hold at least two categories, since the tasks below take the ids of its
    // first two.
    const QString work = lookup.categories()[0].id();
    const QString home = lookup.categories()[1].id();
    // The list covers the cases the views draw differently: with and without a time, with and
    // without a category, completed, repeating and on other days. Two tasks lie only 15 minutes
    // apart, at 9:30 and 9:45. The dialogs below take week[0] and week[1] by position, so a new
    // task is best added at the end.
    const QList<Task> week = {
        factory.timed("t1", "Stand-up with the team", today, QTime(9, 30), work),
        factory.timed("t2", "Review the quarterly budget draft before the meeting", today,
                      QTime(9, 45), work),
        factory.timed("t3", "Dentist", today.addDays(1), QTime(14, 0)),
        factory.completed(
            factory.timed("t4", "Pick up the parcel", today.addDays(-1), QTime(18, 0), home)),
        factory.repeating("t5", "Evening walk", today.addDays(-2), QTime(20, 0),
                          QStringLiteral("daily")),
        factory.dated("t6", "Pay the rent", today, home),
        factory.dated("t7", "Mum's birthday", today.addDays(2)),
        factory.timed("t8", "Yoga", today.addDays(3), QTime(7, 0), home),
    };
    for (const Size& size : kSizes) {
        const QString suffix = QLatin1String(size.name);
        DayViewInputs inputs;
        inputs.tasks = week;
        inputs.selectedDate = today;
        inputs.categoryLookup = lookup;
        {
            auto window = makeWindow(size, new DayView(inputs, factory.clock()));
            shooter.save(window.get(), QStringLiteral("tasks-day-view-") + suffix);
        }
        {
            // A copy in which only the tasks are taken out, so the empty view differs from the
            // full one in nothing else.
            DayViewInputs empty = inputs;
            empty.tasks = {};
            auto window = makeWindow(size, new DayView(empty, factory.clock()));
            shooter.save(window.get(), QStringLiteral("tasks-day-view-empty-") + suffix);
        }
        {
            auto window = makeWindow(size, new DayView(inputs, factory.clock()));
            // Shows the first task, the 9:30 one with a category. The empty braces stand for the
            // callbacks or options that this picture does not need.
            Dialog* dialog =
                showTaskDetailDialog(window.get(), week[0], lookup, {}, factory.clock());
            shooter.save(window.get(), QStringLiteral("tasks-detail-") + suffix, dialog);
            dialog->finish(QVariant());
        }
        {
            auto window = makeWindow(size, new DayView(inputs, factory.clock()));
            CreateTaskDialogOptions options;
            options.initialDate = today;
            options.categoryLookup = lookup;
            options.clock = factory.clock();
            options.task = week[1];
            // The editor awaits its save, so the callback has to be a coroutine. This one finishes
            // at once and stores nothing.
            options.onSave = [](QString, std::optional<QDateTime>, std::optional<QString>,
                                std::optional<QString>) -> QCoro::Task<void> { co_return; };
            auto answer = showCreateTaskDialog(window.get(), options);
            shooter.save(window.get(), QStringLiteral("tasks-editor-") + suffix);
            // The dialog function returns only a pending answer, so the sheet is looked up by its
            // object name in the window. Renaming that object breaks the picture here.
            auto* sheet = window->findChild<BottomSheet*>(QStringLiteral("task_editor_sheet"));
            // The same editor after a failed save, in the backlog.
            auto* editor = sheet->findChild<CreateTaskDialog*>();
            // Clicks the real control, so the editor changes to the backlog by its own code.
            editor->findChild<QAbstractButton*>(QStringLiteral("task_details_backlog"))->click();
            auto* error = editor->findChild<QLabel*>(QStringLiteral("task-save-error"));
            // Writes the error into the label directly instead of making a save fail. The picture
            // therefore shows how the message looks, and says nothing about when the editor would
            // show it.
            error->setText(translations().translate(
                QStringLiteral("home.tasks_board_page.snackbar.update.failure")));
            error->show();
            shooter.save(window.get(), QStringLiteral("tasks-editor-backlog-") + suffix);
            // Answers the pending run before the window goes, as with the dialogs of the kit.
            sheet->finish(QVariant());
        }
        {
            auto* page = new QWidget();
            auto* column = new QVBoxLayout(page);
            column->setContentsMargins(16, 16, 16, 16);
            QTextDocument text;
            text.setPlainText(QStringLiteral("Dentist tomorrow at 9"));
            // Each row is one outcome of reading a date from the typed text: still working, found,
            // failed, or nothing found, which has all three flags false.
            const struct {
                const char* label;
                bool busy, failed, found;
            } states[] = {{"Analyzing…", true, false, false},
                          {"Tomorrow · 09:00 · Every week", false, false, true},
                          {"Could not read the date", false, true, false},
                          {"No date", false, false, false}};
            QList<QuickTaskComposer*> composers;
            for (const auto& state : states) {
                QuickTaskComposerParams params;
                params.hintText =
                    translations().translate(QStringLiteral("home.tasks_board_page.capture.hint"));
                params.parametersLabel = translations().translate(
                    QStringLiteral("home.tasks_board_page.capture.parameters"));
                params.scheduleLabel = QString::fromUtf8(state.label);
                params.scheduleBusy = state.busy;
                params.scheduleFailed = state.failed;
                params.scheduleFound = state.found;
                // Every composer gets a document of its own, filled with the same text; a shared
                // one would tie their contents and cursors together. The page is the parent of the
                // documents, so they live as long as the composers that use them.
                params.controller = new QTextDocument(page);
                params.controller->setPlainText(text.toPlainText());
                auto* composer = new QuickTaskComposer(params);
                column->addWidget(composer);
                composers.append(composer);
            }
            // The fifth composer gets a hint and an empty document only. It is left out of the
            // list that receives the focus, so it shows the state before anyone has touched it.
            QuickTaskComposerParams idle;
            idle.hintText =
                translations().translate(QStringLiteral("home.tasks_board_page.capture.hint"));
            idle.controller = new QTextDocument(page);
            column->addWidget(new QuickTaskComposer(idle));
            column->addStretch(1);
            auto window = makeWindow(size, page);
            // Lets the window become visible and active first, because focus is handed out only to
            // widgets of a shown window.
            settle(50);
            for (QuickTaskComposer* composer : composers) composer->field()->setFocus();
            // Focus opens each panel in turn; the last keeps it.
            shooter.save(window.get(), QStringLiteral("tasks-composer-") + suffix);
        }
    }
}

// The tasks tab over a local profile with a week of tasks and three categories, in each of
// its six views, and the category settings page with its dialog.
void tasksTab(Shooter& shooter) {
    // Moscow has stayed at UTC+3 all year round since 2014, which the fixed "+03:00" offset of the
    // seeds below relies on. Changing the zone means changing that offset too.
    const QTimeZone zone("Europe/Moscow");
    const QDate today(2026, 3, 4);
    auto clock = std::make_shared<FixedClock>(QDateTime(today, QTime(10, 0), zone), zone);
    test::StoreFixture store(false);
    auto tasks = std::make_shared<DriftTasksRepository>(store.store, zone);
    auto categories = std::make_shared<DriftCategoriesRepository>(store.store);
    // Builds a well-formed UUID from one hex digit and a number padded to 12 digits: id("c", 1) is
    // "c0000000-0000-4000-8000-000000000001". Different first digits keep categories, tasks and
    // documents apart although their numbers overlap.
    const auto id = [](const char* prefix, int number) {
        return QLatin1String(prefix) +
               QStringLiteral("0000000-0000-4000-8000-%1").arg(number, 12, 10, QLatin1Char('0'));
    };
    const QStringList names = {QStringLiteral("Work"), QStringLiteral("Home"),
                               QStringLiteral("Health")};
    const QStringList colours = {QStringLiteral("#E53935"), QStringLiteral("#2196F3"),
                                 QStringLiteral("#8BC34A")};
    // The ids count from 1 because a seed's category 0 means "none". Seed category 2 is thus
    // names[1], the category "Home".
    for (int index = 0; index < names.size(); ++index) {
        test::runTask(categories->saveCategory(
            CategoryRecord{id("c", index + 1), names[index], colours[index], 0}));
    }
    // A compact form of a task, turned into a full record by the loop below. Day 99 is the marker
    // for "not scheduled", so it cannot be used as a real distance from today; negative days lie
    // in the past.
    struct Seed {
        const char* text;
        int day;  // from today; none for the backlog
        std::optional<QTime> time;
        int category;  // 0 for none
        const char* rule;
        bool done;
    };
    const Seed seeds[] = {
        {"Stand-up with the team", 0, QTime(9, 30), 1, nullptr, false},
        {"Review the quarterly budget draft before the meeting on Friday", 0, QTime(11, 0), 1,
         nullptr, false},
        {"Pay the rent", 0, std::nullopt, 2, nullptr, true},
        {"Evening walk", 0, QTime(20, 0), 3, "daily", false},
        {"Dentist", 1, QTime(14, 0), 3, nullptr, false},
        {"Mum's birthday", 3, std::nullopt, 0, nullptr, false},
        {"Weekly planning", 5, QTime(10, 0), 1, "weekly", false},
        {"Pick up the parcel", -1, QTime(18, 0), 2, nullptr, true},
        {"Read \"The Pragmatic Programmer\"", 99, std::nullopt, 0, nullptr, false},
        {"Fix the bike", 99, std::nullopt, 2, nullptr, false},
        {"Learn Spanish verbs", 99, std::nullopt, 0, nullptr, false},
    };
    int number = 0;
    for (const Seed& seed : seeds) {
        // Raised before its first use, so the tasks are numbered 1 to 11. A task and its document
        // share the number and differ in the first digit of the id.
        ++number;
        RepositoryTaskRecord record;
        record.id = id("e", number);
        record.documentId = id("d", number);
        record.rawContent = QString::fromUtf8(seed.text);
        record.categoryId =
            seed.category ? std::optional<QString>(id("c", seed.category)) : std::nullopt;
        // There are three shapes. Day 99 leaves every schedule field unset, which puts the task in
        // the backlog. A day with a time fills the instant and its local parts. A day without a
        // time fills scheduledOn alone.
        if (seed.day != 99) {
            const QDate day = today.addDays(seed.day);
            if (seed.time) {
                // The instant is stored in UTC and the local date and time beside it. "Dentist",
                // one day ahead at 14:00, becomes 5 March 11:00 UTC with local date 5 March and
                // local time "14:00". The parts must agree, or views that read different ones
                // would show different times.
                record.scheduledAt = QDateTime(day, *seed.time, zone).toUTC();
                record.scheduledLocalDate = day;
                record.scheduledLocalTime = seed.time->toString(QStringLiteral("HH:mm"));
                record.utcOffset = QStringLiteral("+03:00");
            } else {
                record.scheduledOn = day;
            }
        }
        if (seed.rule) record.recurrenceRule = QString::fromLatin1(seed.rule);
        if (seed.done) record.status = RepositoryTaskStatus::completed;
        record.createdAt = clock->now();
        record.updatedAt = clock->now();
        test::runTask(tasks->saveTask(record));
    }
    // One model serves all six views and both sizes, so the seeds are stored once. The two
    // callbacks are coroutines that do nothing, since no picture deletes anything.
    auto model = std::make_shared<TasksViewModel>(
        tasks, categories, [](QString, bool) -> QCoro::Task<void> { co_return; },
        [](QString) -> QCoro::Task<void> { co_return; }, clock);
    const RepositoryScope scope = RepositoryScope::localProfile(test::kProfileUuid);
    // Used for file names only, indexed by the view's number. The order must match the numbering
    // of the views, and there must be at least kViewCount names, because the loop runs to that
    // constant and not to the length of this array.
    const char* viewNames[] = {"day", "month", "board", "backlog", "all", "schedule"};
    // Declared outside the loop because every tab receives a pointer to it; it has to outlive the
    // windows those tabs live in.
    TasksRepositoryController controller;
    for (const Size& size : kSizes) {
        const QString suffix = QLatin1String(size.name);
        for (int index = 0; index < TasksRepositoryView::kViewCount; ++index) {
            // The tab sits in a navigator as it does in the app, so pages it opens have somewhere
            // to go.
            auto* navigator = new Navigator();
            auto* tab = new TasksRepositoryView(model, scope,
                                                std::make_shared<NoNetworkOnlineAppServices>(scope),
                                                index, nullptr, &controller, clock);
            navigator->setRoot(tab);
            auto window = makeWindow(size, navigator);
            // Index 1 is the month view. Selecting the day explicitly gives its picture a chosen
            // day.
            if (index == 1) tab->setSelectedDate(today);
            shooter.save(
                window.get(),
                QStringLiteral("tasks-tab-%1-").arg(QLatin1String(viewNames[index])) + suffix);
            // The typing state is pictured in the day view only. It comes after the plain picture
            // because the text and focus stay in this tab.
            if (index == 0) {
                tab->quickText()->setPlainText(QStringLiteral("Call the plumber tomorrow"));
                tab->composer()->field()->setFocus();
                shooter.save(window.get(), QStringLiteral("tasks-tab-day-typing-") + suffix);
            }
        }
        {
            auto* page = new RepositoryCategorySettingsPage(
                categories, [](QString) -> QCoro::Task<void> { co_return; },
                [] { return QString(); });
            auto window = makeWindow(size, page);
            shooter.save(window.get(), QStringLiteral("category-settings-") + suffix);
            // Has the id, name and colour of the first stored category, so the dialog opens on an
            // existing category and not on a new one.
            CategoryRecord work{id("c", 1), names[0], colours[0], 0};
            Dialog* dialog = makeCategoryDialog(window.get(), work);
            auto running = dialog->run();
            shooter.save(window.get(), QStringLiteral("category-dialog-") + suffix, dialog);
            dialog->finish(QVariant());
        }
    }
}

// The assistant chat of an account on the fake server: welcome (with the Telegram hint), a
// conversation with actions, a request in flight and a failure, and the offline card.
void assistantChat(Shooter& shooter) {
    // The account is known to the server before it starts, and the base address is read only once
    // the server is running.
    test::FakeAccountServer server;
    server.addAccount(test::kAccount, test::kToken);
    server.start();
    auto session = std::make_shared<MemorySyncV5Session>();
    // The session holds the same account and token that were registered with the server above;
    // requests made with others would not belong to a known account.
    test::runTask(session->save(QString::fromStdString(test::kAccount),
                                QString::fromStdString(test::kToken)));
    auto services = std::shared_ptr<OnlineAppServices>(std::make_unique<HttpOnlineAppServices>(
        session, std::make_shared<test::RecordingAnalytics>(),
        test::fixedBaseUri(server.baseUrl())));
    const RepositoryScope scope =
        RepositoryScope::onlineAccount(QString::fromStdString(test::kAccount));
    const QDate day(2026, 3, 4);
    // Messages are dated 4 March 2026 in local time with no zone given, so the clock times shown
    // are the ones written here whatever zone the machine is in.
    auto at = [&](int hour, int minute) { return QDateTime(day, QTime(hour, minute)); };
    // Built from real message objects through toJson(), so the stored text keeps the form the chat
    // itself reads and cannot drift from it. The lists of actions mix names like "get_tasks" with
    // one written as "Create Note", to show how both are labelled.
    Json conversation = Json::array();
    for (const AiChatMessage& message : {
             AiChatMessage(QStringLiteral("user"),
                           QStringLiteral("What do I have tomorrow? Move the dentist to Friday."),
                           at(9, 5)),
             AiChatMessage(QStringLiteral("assistant"),
                           QStringLiteral("Tomorrow you have the stand-up at 9:30 and the budget "
                                          "review at 14:00. I moved “Dentist” to Friday at 14:00."),
                           at(9, 5),
                           {QStringLiteral("get_tasks"), QStringLiteral("reschedule_task")}),
             AiChatMessage(QStringLiteral("user"), QStringLiteral("Thanks! Note that I paid rent."),
                           at(9, 7)),
             AiChatMessage(QStringLiteral("assistant"),
                           QStringLiteral("Done: I added a note to today's journal."), at(9, 7),
                           {QStringLiteral("Create Note"), QStringLiteral("sync_calendar")}),
         }) {
        conversation.push_back(message.toJson());
    }
    for (const Size& size : kSizes) {
        const QString suffix = QLatin1String(size.name);
        {
            // A new store for every block: with nothing saved under the chat's key, the view has
            // no conversation and shows its welcome.
            auto preferences = std::make_shared<test::FileDevicePreferences>();
            auto* view = new AiChatRepositoryView(scope, services, preferences);
            auto window = makeWindow(size, view);
            shooter.save(window.get(), QStringLiteral("ai-chat-welcome-") + suffix);
        }
        {
            auto preferences = std::make_shared<test::FileDevicePreferences>();
            // Written before the view is made, under the key the controller derives from the
            // scope, so the view finds the conversation when it loads.
            test::runTask(preferences->write(AiChatController::storageKey(scope),
                                             QString::fromStdString(conversation.dump())));
            auto* view = new AiChatRepositoryView(scope, services, preferences);
            auto window = makeWindow(size, view);
            shooter.save(window.get(), QStringLiteral("ai-chat-conversation-") + suffix);
            // Holds back the answer to the next chat request for 3 seconds. The picture is taken
            // about 450 ms after the send, well inside that time, so the request is still open in
            // it.
            server.queueFault(test::FakeServerRoute::aiChat, test::FakeServerFault::delay(3000));
            // Started but not waited for. Waiting here would finish the request and the typing
            // state would be over before the picture.
            auto sending = view->controller()->sendMessage(QStringLiteral("And on Saturday?"));
            shooter.save(window.get(), QStringLiteral("ai-chat-typing-") + suffix);
            // Lets the delayed request finish before the next fault is queued. Two requests at
            // once could take each other's answers, and the task must not be dropped while it
            // runs.
            test::runTask(std::move(sending));
            // The next chat request is answered with status 429, the HTTP code for too many
            // requests, and an empty JSON object, which leads the chat to its error state.
            server.queueFault(test::FakeServerRoute::aiChat,
                              test::FakeServerFault::rawStatus(429, "{}", "application/json"));
            settle(3100);
            test::runTask(view->controller()->sendMessage(QStringLiteral("And next week?")));
            shooter.save(window.get(), QStringLiteral("ai-chat-error-") + suffix);
        }
        {
            auto preferences = std::make_shared<test::FileDevicePreferences>();
            // The same account, but with services that never use the network. That difference
            // alone turns the chat into its offline card.
            auto* view = new AiChatRepositoryView(
                scope, std::make_shared<NoNetworkOnlineAppServices>(scope), preferences);
            auto window = makeWindow(size, view);
            shooter.save(window.get(), QStringLiteral("ai-chat-offline-") + suffix);
        }
    }
    // Stopped last, when the windows of the loop and the views in them that talk to it are gone.
    server.stop();
}

// The notes search's results over a small journal and a few pages: the journal area with
// its day headings, every area, the panel's summary, and the assistant's hits.
void searchResults(Shooter& shooter) {
    test::SearchFixture data;
    // The notes fall on 4 March, 3 March and, six days back across the leap day, 27 February 2024.
    // The file names and dates in the prepared assistant answers below repeat these days, so
    // change them together. Every note and page here contains the word "garden", which the local
    // searches look for.
    const QDate day(2024, 3, 4);
    data.note(day, QStringLiteral("Weekly review: plan the garden beds and order the seeds."));
    data.note(day, QStringLiteral("Call the garden centre about the tulip bulbs #garden"));
    data.note(day.addDays(-1), QStringLiteral("Read about companion planting for the garden."));
    data.note(day.addDays(-6), QStringLiteral("Garden: the frost killed the basil again."));
    data.page(
        QStringLiteral("Garden plan"),
        QStringLiteral("Beds\nNorth bed: tomatoes, basil\nSouth bed: tulips and garden herbs"));
    data.page(QStringLiteral("Seeds to buy"), QStringLiteral("Carrots, garden peas, radish"));

    test::FakeAccountServer server;
    server.addAccount(test::kAccount, test::kToken);
    server.start();
    auto session = std::make_shared<MemorySyncV5Session>();
    test::runTask(session->save(QString::fromStdString(test::kAccount),
                                QString::fromStdString(test::kToken)));
    auto services = std::shared_ptr<OnlineAppServices>(std::make_unique<HttpOnlineAppServices>(
        session, std::make_shared<test::RecordingAnalytics>(),
        test::fixedBaseUri(server.baseUrl())));
    const RepositoryScope scope =
        RepositoryScope::onlineAccount(QString::fromStdString(test::kAccount));

    for (const Size& size : kSizes) {
        const QString suffix = QLatin1String(size.name);
        // Makes a new controller for each picture, so no query or mode carries over. The
        // controller and the previews stand ahead of the window on purpose: the view holds plain
        // pointers to both, and locals are destroyed in reverse order, so the window and its view
        // go first. The type of `prepare` is left open so that each caller can pass its own
        // lambda.
        auto shoot = [&](bool resultsOnly, const QString& name, auto prepare) {
            RepositoryNotesSearchController controller(
                [](PlaintextSearchResult) -> QCoro::Task<bool> { co_return true; }, services, scope,
                data.search);
            // Reads the surrounding text from the same fixture that is searched, so the previews
            // belong to the hits.
            SearchResultPreviews previews(
                RepositorySearchContentSource::fromRepositories(data.journal, data.pages));
            auto* view = new SearchResultsView(&controller, &previews, resultsOnly);
            auto window = makeWindow(size, view);
            // Runs once the view is on screen, so the results reach it as changes of the
            // controller, as they would when a user searches.
            prepare(controller, view);
            shooter.save(window.get(), name + suffix);
        };
        shoot(true, QStringLiteral("search-results-journal-"), [](auto& controller, auto* view) {
            controller.setDocumentType(SearchDocumentType::journal);
            controller.queryChanged(QStringLiteral("garden"));
            // Runs the search to its end here instead of leaving it to start by itself after the
            // typing, so the picture does not depend on timing.
            test::runTask(controller.runLocalSearch());
            // The neighbouring days of 3 March, unfolded.
            for (int row = 0; row < view->model()->rowCount(); ++row) {
                // The row is found by its key, made of "context-" and the date. The row count is
                // read again on every pass because unfolding may add rows. If no row has this key,
                // the picture simply shows the list folded.
                if (view->model()->row(row).key == QStringLiteral("context-2024-03-03"))
                    view->toggleContext(row);
            }
        });
        shoot(true, QStringLiteral("search-results-all-"), [](auto& controller, auto*) {
            controller.queryChanged(QStringLiteral("garden"));
            test::runTask(controller.runLocalSearch());
        });
        // The first argument is false here, so the view shows the panel's summary and not the bare
        // result list.
        shoot(false, QStringLiteral("search-panel-summary-"), [](auto& controller, auto*) {
            controller.queryChanged(QStringLiteral("garden"));
            test::runTask(controller.runLocalSearch());
        });
        // A prepared answer serves the next request on this route, so it is queued right before
        // the picture that uses it. The three hits cover a high, a middle and a low score (86, 57
        // and 21), a journal day, a page and an image.
        server.queueFault(
            test::FakeServerRoute::aiSearch,
            test::FakeServerFault::jsonStatus(200, test::FakeJson::parse(R"({"results":[
                  {"file_path":"journals/2024_03_04.md","score":86,"date":"4 March 2024",
                   "text_preview":"Weekly review: plan the garden beds","hl":["garden"]},
                  {"file_path":"pages/Garden plan.md","score":57,"date":"Garden plan",
                   "text_preview":"North bed: tomatoes","hl":["bed"]},
                  {"file_path":"journals/2024_02_27.md","score":21,"date":"27 February 2024",
                   "text_preview":"Photo of the frozen basil","hl":["basil"],"type":"image"}],
                  "tokens_used":120,"tokens_remaining":9880,"total_files_scanned":42})")));
        shoot(true, QStringLiteral("search-results-ai-"), [](auto& controller, auto*) {
            // The mode is set first; the assistant's query has its own setter and its own run
            // call, separate from those of the text search.
            controller.setMode(RepositoryNotesSearchMode::ai);
            controller.aiQueryChanged(QStringLiteral("where did I plan the garden?"));
            test::runTask(controller.runAiSearch());
        });
        // Unlike the first answer, this one carries index statistics: 40 of 42 notes and 3 of 3
        // images are indexed, so the panel has an unfinished count to show. The token figures
        // follow on from the first answer, 9880 left minus 80 used giving 9800.
        server.queueFault(test::FakeServerRoute::aiSearch,
                          test::FakeServerFault::jsonStatus(200, test::FakeJson::parse(R"({
                  "results":[{"file_path":"pages/Garden plan.md","score":57}],
                  "tokens_used":80,"tokens_remaining":9800,"total_files_scanned":42,
                  "index_stats":{"indexed_notes":40,"total_notes":42,
                                 "indexed_images":3,"total_images":3}})")));
        shoot(false, QStringLiteral("search-panel-ai-"), [](auto& controller, auto*) {
            controller.setMode(RepositoryNotesSearchMode::ai);
            controller.aiQueryChanged(QStringLiteral("garden plan"));
            test::runTask(controller.runAiSearch());
        });
    }
    server.stop();
}

// The knowledge tab's notes search over a few days of journal and a page: the search panel in
// its sheet after a text search (every area, then the journal with its filters), and the tab
// with the status bar and the result list.
void knowledgeSearch(Shooter& shooter) {
    test::KnowledgeFixture data;
    // The real date of the machine, so that the "week" filter below finds recent notes. In return,
    // the dates on these pictures change from day to day.
    const QDate today = QDate::currentDate();
    data.note(today, QStringLiteral("Weekly review: plan the garden beds and order the seeds."));
    data.note(today, QStringLiteral("Call the garden centre about the tulip bulbs #garden"));
    data.note(today.addDays(-1), QStringLiteral("Read about companion planting for the garden."));
    data.note(today.addDays(-4), QStringLiteral("Garden: the frost killed the basil again."));
    data.page(QStringLiteral("Garden plan"),
              QStringLiteral("North bed: tomatoes, basil\nSouth bed: tulips and garden herbs"));
    for (const Size& size : kSizes) {
        const QString suffix = QLatin1String(size.name);
        // Declared ahead of the window because the view keeps a pointer to it. A new one per size
        // means the second size does not start with a search already open.
        KnowledgeBaseRepositoryController controller;
        auto* host = new KnowledgeBaseRepositoryView(data.inputs(), &controller);
        auto window = makeWindow(size, host);
        // Gives the view time to load before the search is opened through its controller.
        settle(300);
        controller.openSearch();
        settle(100);
        // Without an open panel its pictures are skipped and only the tab itself is saved.
        if (RepositoryNotesSearchSheet* panel = host->searchPanel()) {
            auto* field = panel->findChild<QLineEdit*>(QStringLiteral("repository-notes-search"));
            // Sends single key events to the field, so the query travels the same way as a user's
            // typing, including any wait for the typing to pause.
            QTest::keyClicks(field, QStringLiteral("garden"));
            // Covers that pause and the search itself. If the search gets slower, this is the wait
            // to lengthen, or the picture will show the panel before its results.
            settle(600);
            shooter.save(window.get(), QStringLiteral("knowledge-search-panel-") + suffix);
            // The journal area with its filters, one of them chosen.
            panel->findChild<QPushButton*>(QStringLiteral("search-area-journal"))->click();
            panel->findChild<QPushButton*>(QStringLiteral("date-filter-week"))->click();
            settle(300);
            shooter.save(window.get(), QStringLiteral("knowledge-search-panel-journal-") + suffix);
            // Closes the panel with its own button, so the search stays in effect and the tab
            // below shows its results with the status bar.
            panel->findChild<QToolButton*>(QStringLiteral("close-search-panel"))->click();
        }
        settle(400);
        shooter.save(window.get(), QStringLiteral("knowledge-search-results-") + suffix);
    }
}

// An address book of a few people with histories and dates, "today" being 5 March 2024.
void seedPeople(test::PeopleFixture& p) {
    // Gives ids such as "b1000000-0000-4000-8000-000000000001". Persons, dates and events have
    // prefixes b1, b2 and b3. The people screen selects the first person by this literal id, so
    // the scheme must not change on one side only.
    const auto id = [](const char* prefix, int n) {
        return QStringLiteral("%1-0000-4000-8000-%2")
            .arg(QLatin1String(prefix))
            .arg(n, 12, 10, QLatin1Char('0'));
    };
    struct Seed {
        const char* name;
        RepositoryPersonCircle circle;
        const char* importantNow;
        const char* howWeMet;
        QStringList facts;
        QList<PersonImportantDateRecord> dates;
    };
    // The numbers of a date are day, month and year, and the year may be left out. Seen from 5
    // March, 10 March is five days off and 8 March three, so both fall among the coming dates. The
    // list runs from a person with everything filled in to some with only a name and a circle, and
    // events refer to its positions.
    const QList<Seed> people = {
        {"Anna Petrova",
         RepositoryPersonCircle::close,
         "Starting a new job at the museum in April",
         "Neighbours in Riga, 2012",
         {"Green tea, no sugar", "Allergic to cats", "Plays cello"},
         {PersonImportantDateRecord{id("b2000000", 1), QString(), 10, 3, 1990},
          PersonImportantDateRecord{id("b2000000", 2), "Name day", 9, 12, std::nullopt}}},
        {"Boris Klein",
         RepositoryPersonCircle::work,
         "",
         "Project kick-off",
         {"Runs marathons"},
         {}},
        {"Chloé Martin",
         RepositoryPersonCircle::friends,
         "",
         "",
         {},
         {PersonImportantDateRecord{id("b2000000", 3), "Wedding anniversary", 8, 3, 2015}}},
        {"David Osei", RepositoryPersonCircle::acquaintances, "", "", {}, {}},
        {"Elena Sokolova", RepositoryPersonCircle::friends, "Moving to Lisbon", "", {}, {}},
        {"Farid Haddad", RepositoryPersonCircle::work, "", "", {}, {}},
    };
    for (int n = 0; n < people.size(); ++n) {
        const Seed& seed = people.at(n);
        // Saved twice: the helper first creates the record with its id, name and circle, then the
        // remaining fields are set on what it returned and the whole is saved again under the same
        // id.
        PersonRecord record =
            p.savePerson(id("b1000000", n + 1), QString::fromUtf8(seed.name), seed.circle);
        record.importantNow = QString::fromUtf8(seed.importantNow);
        record.howWeMet = QString::fromUtf8(seed.howWeMet);
        record.facts = seed.facts;
        record.importantDates = seed.dates;
        if (n == 0) record.aliases = {QStringLiteral("Anya"), QStringLiteral("Annushka")};
        test::runTask(p.people->savePerson(record));
    }
    // The first number is the person's place in the list above, counted from 1. Person 1 gets
    // three events for a longer history, while persons 4 and 6 get none and show the state without
    // contact.
    const QList<std::tuple<int, QDate, const char*, const char*>> events = {
        {1, QDate(2024, 3, 4), "Coffee at Mellow", "Talked about her interview and the new flat"},
        {1, QDate(2024, 2, 18), "Concert", "Shostakovich, front row"},
        {1, QDate(2023, 12, 9), "Name day dinner", ""},
        {2, QDate(2024, 3, 1), "Quarterly review", "Agreed on the roadmap"},
        {3, QDate(2024, 2, 27), "Lunch", ""},
        {5, QDate(2024, 1, 15), "Video call", "Flat hunting in Lisbon"},
    };
    int n = 0;
    for (const auto& [person, day, title, details] : events) {
        // The counter is raised before use, so the event ids run from 1 to 6 without a gap.
        p.saveEvent(id("b3000000", ++n), id("b1000000", person), day, QString::fromUtf8(title),
                    QString::fromUtf8(details));
    }
}

void people(Shooter& shooter) {
    for (const Size& size : kSizes) {
        const QString suffix = QLatin1String(size.name);
        // A new address book for each size, because the first picture needs it empty and the
        // seeding below fills it for good.
        test::PeopleFixture p(false);
        // Works on the same repositories that are filled later, so its page must be pictured and
        // closed before the seeding.
        RepositoryPeoplePageViewModel empty(p.linkedDeletes, p.people, p.tasks, {}, p.clock);
        {
            auto* page = new PeoplePage(&empty);
            auto window = makeWindow(size, page);
            // Waits for the page to say that it has loaded instead of for a fixed time. Otherwise
            // a slow load could be saved as the empty state.
            test::processEventsUntil([&] { return !page->isLoading(); });
            shooter.save(window.get(), QStringLiteral("people-empty-") + suffix);
        }
        seedPeople(p);
        RepositoryPeoplePageViewModel model(p.linkedDeletes, p.people, p.tasks, {}, p.clock);
        // On the narrow size the detail opens as a page of its own, which needs a navigator around
        // the list.
        auto* navigator = new Navigator();
        auto* page = new PeoplePage(&model);
        navigator->setRoot(page);
        auto window = makeWindow(size, navigator);
        test::processEventsUntil([&] { return !page->isLoading(); });
        shooter.save(window.get(), QStringLiteral("people-list-") + suffix);

        // Anna's detail: beside the list, or on a page of its own.
        emit page->listPane()->personActivated(
            QStringLiteral("b1000000-0000-4000-8000-000000000001"));
        settle(100);
        // Either the new detail page or, where list and detail stand side by side, the page that
        // holds both. Searching from here finds the toggle in both layouts.
        QWidget* detailRoot = navigator->currentPage();
        if (auto* toggle =
                detailRoot->findChild<QPushButton*>(QStringLiteral("person-about-toggle"))) {
            toggle->click();
        }
        shooter.save(window.get(), QStringLiteral("people-detail-") + suffix);

        // value() throws when nobody is selected, so this also proves that the activation above
        // worked. The forms below are filled from this person.
        const Person anna = page->selectedPerson().value();
        {
            auto* dialog = new PersonFormDialog(window.get(), anna);
            auto answer = dialog->ask();
            shooter.save(window.get(), QStringLiteral("people-person-form-") + suffix, dialog);
            dialog->finish(QVariant());
        }
        {
            auto* sheet = new EventFormSheet(window.get(), std::nullopt, p.clock);
            auto answer = sheet->ask();
            shooter.save(window.get(), QStringLiteral("people-event-sheet-") + suffix);
            sheet->finish(QVariant());
        }
        {
            // Takes the first important date, so the first seeded person must keep at least one.
            auto* dialog = new ReminderDialog(window.get(), anna.importantDates().at(0), p.clock);
            auto answer = dialog->ask();
            shooter.save(window.get(), QStringLiteral("people-reminder-") + suffix, dialog);
            dialog->finish(QVariant());
        }
        // Lets the closed dialogs finish before the window, the models and the fixture are
        // destroyed at the end of the pass.
        settle(300);
    }
}

// The settings cards of an online account over the fake account server: storage nearly full,
// a quarter of the assistant tokens used, e-mail as the only sign-in method.
void settingsCards(Shooter& shooter) {
    test::FakeAccountServer server;
    server.addAccount(test::kAccount, test::kToken);
    server.start();
    // The sizes are bytes: 800 of 1024 MiB is about 78 percent. The LL suffix makes the products
    // 64 bits wide, so raising a figure to 2048 MiB or more does not overflow an int.
    server.online().setStorage(test::kAccount, 800LL * 1048576, 1024LL * 1048576);
    server.online().setAiTokens(test::kAccount, 25000, 100000);
    auto session = std::make_shared<MemorySyncV5Session>();
    test::runTask(session->save(QString::fromStdString(test::kAccount),
                                QString::fromStdString(test::kToken)));
    auto services = std::make_shared<HttpOnlineAppServices>(
        session, std::make_shared<test::RecordingAnalytics>(),
        test::fixedBaseUri(server.baseUrl()));
    const RepositoryScope scope =
        RepositoryScope::onlineAccount(QString::fromStdString(test::kAccount));
    for (const Size& size : kSizes) {
        const QString suffix = QString::fromLatin1(size.name);
        auto* page = new QWidget();
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(16);
        // The three cards stand in one plain column, without the settings screen around them, so
        // they appear together in one picture.
        column->addWidget(new AccountUsagePanel(scope, services, {}, {}));
        column->addWidget(new LinkedAccountsCard(scope, services));
        column->addWidget(new CommunityLinksCard());
        column->addStretch(1);
        auto window = makeWindow(size, page);
        // With the wait inside save, the cards have about 750 ms to fetch their figures from the
        // fake server. Less could catch them while they load.
        settle(300);
        shooter.save(window.get(), QStringLiteral("settings-cards-") + suffix);

        auto linked = showTelegramLinkDialog(window.get(), scope, services);
        settle(300);
        // Null if the dialog did not open. Saving copes with that and the finish below is guarded,
        // so the run goes on with a picture of the cards alone.
        auto* dialog = window->findChild<TelegramLinkDialog*>();
        shooter.save(window.get(), QStringLiteral("settings-telegram-link-") + suffix, dialog);
        if (dialog) dialog->finish(QVariant());
        settle(50);

        test::StoreFixture store(true);
        auto repository = std::make_shared<DriftAccountSettingsRepository>(store.store);
        // The last argument supplies the offset of the device. A fixed one makes the question read
        // the same on every machine, whatever its own time zone.
        auto* question = new TimezoneFirstRunDialog(
            window.get(), repository, AccountSettingsRecord::defaults(),
            [] { return std::optional<QString>(QStringLiteral("+03:00")); });
        auto answered = question->run();
        shooter.save(window.get(), QStringLiteral("settings-timezone-question-") + suffix,
                     question);
        // The store of this question is declared after the window and so destroyed before it.
        // Finishing the question and settling first makes sure that it no longer works on the
        // store by then.
        question->finish(QVariant());
        settle(50);
    }
    server.stop();
}

// The journal feed over a local profile with a week of notes, a task, pictures and files; the
// attachment panel of a note; the full-screen viewer.
void journal(Shooter& shooter) {
    translations().setLocale(QStringLiteral("en"));
    test::AttachmentUiScope ui(false);
    const QTimeZone zone("Europe/Moscow");
    // Starts from the fixture's own moment, so that the notes, the attachments and the feed agree
    // on what "today" is.
    auto clock = std::make_shared<FixedClock>(
        QDateTime::fromMSecsSinceEpoch(ui.scope->nowMs, Qt::UTC), zone);
    auto journal = std::make_shared<DriftJournalRepository>(ui.scope->store, zone);
    auto tasks = std::make_shared<DriftTasksRepository>(ui.scope->store, zone);
    auto categories = std::make_shared<DriftCategoriesRepository>(ui.scope->store);
    auto save = std::make_shared<SaveJournalNote>(journal, clock);
    const QDate today = clock->today();
    // Saves through the use case the feed also gets, so notes are split into days and documents as
    // in the app. The returned record supplies the ids that attachments, search hits and the
    // composer need later.
    auto note = [&](int daysAgo, const char* text) {
        return test::runTask(save->call(QString::fromUtf8(text), today.addDays(-daysAgo)));
    };
    const auto photo = note(0, "Morning walk by the river, the light was perfect");
    note(0, "NOW 10:30 Call the bank about the card");
    const auto ideas = note(0, "Sketch the garden plan, see [[Garden]] and [[Seeds 2025]]");
    test::runTask(categories->saveCategory(
        CategoryRecord{QStringLiteral("c0000000-0000-4000-8000-000000000001"),
                       QStringLiteral("Home"), QStringLiteral("#FF9800"), 0}));
    const auto task = note(1, "Buy paint for the fence");
    // Turns yesterday's note into a task of the category "Home" that repeats weekly, next due in
    // two days at 9:30. The note has to be stored first, since the conversion starts from its
    // record.
    test::runTask(tasks->convertNoteToTask(
        JournalViewModel::taskRecordFor(
            task, QStringLiteral("c0000000-0000-4000-8000-000000000001"), QStringLiteral("@weekly"),
            QDateTime(today.addDays(2), QTime(9, 30), zone), task.rawContent),
        task.rawContent));
    const auto receipts = note(1, "Receipts for the tax return");
    note(3, "Finished the book. The last chapter was the best part.");
    note(6, "Long day. Notes from the workshop:\n- keep the scope small\n- ship every week");
    // One note a day from 8 to 39 days back, 32 in all. This makes the feed much longer than the
    // window, so scrolling to a hit and back to the top really moves it.
    for (int i = 8; i < 40; ++i) note(i, "An ordinary day");
    // A real PNG, because the feed decodes it for the thumbnail. The documents below are only
    // named and measured, so patterned bytes of a plausible length are enough.
    ui.add(photo.id,
           {test::pendingFile(QStringLiteral("river.png"),
                              test::pngBytes(480, 300, QColor(0x3A6EA5)), AttachmentKind::image)});
    ui.add(receipts.id,
           {test::pendingFile(QStringLiteral("receipt-march.pdf"), test::patternBytes(182000),
                              AttachmentKind::document),
            test::pendingFile(QStringLiteral("statement.csv"), test::patternBytes(2300, 'k'),
                              AttachmentKind::document)});

    for (const Size& size : kSizes) {
        const QString suffix = QString::fromLatin1(size.name);
        // The capture takes its own handle on the delete use case, so the callback does not refer
        // to the fixture.
        auto remove = [cases = ui.deletes](QString id) { return cases->deleteNote(id); };
        // Made anew for every size, so the search hit and open composer of the first do not appear
        // in the second. It lives on the stack and the feed points to it, so it is declared ahead
        // of the window.
        JournalViewModel model(categories, remove, journal, save, today, tasks, clock);
        JournalFeedParams params;
        params.viewModel = &model;
        params.attachmentUi = ui.adapter;
        // The channel runs over a messenger inside the process, so no picker or camera of a real
        // platform is involved.
        params.attachmentInput = std::make_shared<AttachmentInput>(std::make_shared<MethodChannel>(
            QString::fromLatin1(image_channel::kName), std::make_shared<InProcessMessenger>()));
        params.clock = clock;
        params.onOpenWikiLink = [](QString) {};
        // Tells the feed that only "Garden" exists. The note with the two wiki links thus shows
        // both kinds: a link to a page that is there and one, "Seeds 2025", to a page that is not.
        params.pageExists = [](QString title) -> QCoro::Task<bool> {
            co_return title == QLatin1String("Garden");
        };
        auto* feed = new JournalRepositoryView(params);
        auto window = makeWindow(size, feed);
        settle(400);
        shooter.save(window.get(), QStringLiteral("journal-feed-") + suffix);

        // The attachment panel of the receipts note, and a search hit revealed.
        model.revealSearchResult(today.addDays(-1), receipts.documentId, {QStringLiteral("tax")},
                                 receipts.id);
        settle(400);
        // The block and the note view may be absent, so both are tested. The hit is revealed first
        // because that brings yesterday into view, where its widgets can be found.
        if (JournalDayBlock* block = feed->dayBlock(receipts.documentId)) {
            if (NoteWidget* view = block->noteView(receipts.id)) view->toggleAttachments();
        }
        settle(300);
        shooter.save(window.get(), QStringLiteral("journal-attachments-") + suffix);

        // A day's inline composer.
        model.clearSearchResult(today);
        // Any note of a day leads to its document, so the sketch note's document opens today's
        // composer.
        feed->openDayComposer(ideas.documentId);
        // The reveal above scrolled down to yesterday; this returns to the top of the feed for the
        // picture.
        feed->scrollArea()->verticalScrollBar()->setValue(0);
        settle(300);
        shooter.save(window.get(), QStringLiteral("journal-day-composer-") + suffix);
        // Called while the feed still exists, so the model stops its work before either of them is
        // destroyed.
        model.dispose();
    }
    {
        // The viewer covers the window, so an empty widget behind it is enough, and one size will
        // do.
        auto window = makeWindow(kSizes[0], new QWidget());
        auto* viewer = new FullscreenImageViewer(
            window.get(),
            attachment_display::loadImage(
                QUrl(QStringLiteral("data:image/png;base64,") +
                     QString::fromLatin1(test::pngBytes(640, 400, QColor(0x3A6EA5)).toBase64()))),
            QStringLiteral("river.png"));
        auto closing = viewer->run();
        shooter.save(window.get(), QStringLiteral("journal-image-viewer-narrow"), viewer);
        viewer->finish();
        settle(50);
    }
}

// The pages mode over a few private pages, one of them rich (headings, lists, a check list, a
// quote, code, links, a rule and an image stored as an attachment).
void pages(Shooter& shooter) {
    test::PagesFixture f;
    // A new QImage has undefined pixels. The gradient fills the whole rectangle, so none of them
    // stay visible.
    QImage picture(480, 240, QImage::Format_RGB32);
    {
        QPainter painter(&picture);
        QLinearGradient gradient(0, 0, 480, 240);
        gradient.setColorAt(0, QColor(0x2e7d32));
        gradient.setColorAt(1, QColor(0xf29a76));
        painter.fillRect(picture.rect(), gradient);
    }
    QByteArray png;
    {
        // The painter above and this buffer have blocks of their own so that each is finished
        // before the next step uses its result: the painter before the image is encoded, the
        // buffer before the bytes are read.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    f.addPage(1, QStringLiteral("Garden plans"));
    // The page must exist before something can be attached to it, and the attachment must be
    // stored before the content is written, because the content names it by the id returned here.
    const auto attached = test::runTask(f.attachments->add(
        test::PagesFixture::pageId(1), RepositoryAttachmentParentType::page,
        {PendingAttachment{QStringLiteral("beds.png"), png.size(), png, AttachmentKind::image}}));
    // The content is a list of inserts in which the attributes of a line, such as heading or check
    // list, sit on its line break. The single arg() puts the attachment id in place of %1. The
    // link's "%20" also looks like a marker to arg(), number 20, and survives because one call
    // replaces only the lowest number. A second arg() would overwrite it.
    const QString rich =
        QStringLiteral(
            R"({"format":"vellumby-page","version":1,"ops":[)"
            R"({"insert":"Spring planting"},{"insert":"\n","attributes":{"heading":1}},)"
            R"({"insert":"The raised beds get "},{"insert":"tomatoes","attributes":{"b":true}},)"
            R"({"insert":" and "},{"insert":"basil","attributes":{"i":true}},{"insert":", see "},)"
            R"({"insert":"Seed list","attributes":{"a":"wiki:Seed%20list"}},{"insert":" and the "},)"
            R"({"insert":"growing guide","attributes":{"a":"https://example.org/guide"}},{"insert":".\n"},)"
            R"({"insert":"Before May"},{"insert":"\n","attributes":{"heading":2}},)"
            R"({"insert":"Turn the compost"},{"insert":"\n","attributes":{"block":"cl","checked":true}},)"
            R"({"insert":"Fix the fence by the shed"},{"insert":"\n","attributes":{"block":"cl"}},)"
            R"({"insert":"Order seeds"},{"insert":"\n","attributes":{"block":"ol"}},)"
            R"({"insert":"Tomatoes"},{"insert":"\n","attributes":{"block":"ol","indent":1}},)"
            R"({"insert":"Build the trellis"},{"insert":"\n","attributes":{"block":"ol"}},)"
            R"({"insert":"Plant when the soil is warm, not before."},{"insert":"\n","attributes":{"block":"quote"}},)"
            R"({"insert":"water = 2 l per bed"},{"insert":"\n","attributes":{"block":"code"}},)"
            R"({"insert":{"_type":"hr","_inline":false}},{"insert":"\n"},)"
            R"({"insert":{"source":"attachment:%1","_type":"image","_inline":false}},{"insert":"\n"},)"
            R"({"insert":"Water the beds in the evening; tomatoes like it warm.\n"}]})")
            .arg(attached[0].id);
    // Saves under the id and title that the page already has, so the rich content takes the place
    // of what was created above.
    test::runTask(f.pages->savePage({test::PagesFixture::pageId(1), QStringLiteral("Garden plans"),
                                     rich, QDateTime::currentDateTimeUtc()}));
    // Has the title that the rich page's wiki link points to, so the link leads to an existing
    // page.
    f.addPage(2, QStringLiteral("Seed list"),
              PageContent::fromText(QStringLiteral("Tomatoes, basil")));
    // Far too long for one line on the narrow size, to show how lists and bars deal with such a
    // title.
    f.addPage(3, QStringLiteral("Reading list for the long winter evenings by the fire"));
    f.addPage(4, QStringLiteral("Kitchen"));

    for (const Size& size : kSizes) {
        const QString suffix = QLatin1String(size.name);
        // The selection lives in the model, which all the views of this function share, so it is
        // set before each view is built. The second size would otherwise start with nothing
        // selected.
        f.model->select(test::PagesFixture::pageId(1));
        {
            auto* view = new PagesRepositoryView(f.model.get(), f.attachments, nullptr);
            auto window = makeWindow(size, view);
            settle(400);
            shooter.save(window.get(), QStringLiteral("pages-preview-") + suffix);
            PrivatePageDocument* editor = view->editor();
            // Clicks the page's own toggle, so the switch from reading to editing goes through the
            // real code.
            editor->findChild<QPushButton*>(QStringLiteral("page-mode-toggle"))->click();
            settle(100);
            shooter.save(window.get(), QStringLiteral("pages-editing-") + suffix);
        }
        // The same page chosen the way a search does it, with the words to be marked. Both words
        // occur in the content above.
        f.model->select(test::PagesFixture::pageId(1), std::nullopt,
                        {QStringLiteral("tomatoes"), QStringLiteral("beds")});
        {
            auto* view = new PagesRepositoryView(f.model.get(), f.attachments, nullptr);
            auto window = makeWindow(size, view);
            settle(400);
            shooter.save(window.get(), QStringLiteral("pages-search-hit-") + suffix);
        }
        f.model->select(std::nullopt);
        {
            auto* view = new PagesRepositoryView(f.model.get(), f.attachments, nullptr);
            auto window = makeWindow(size, view);
            settle(300);
            shooter.save(window.get(), QStringLiteral("pages-no-selection-") + suffix);
            // The selector is opened only where list and page do not stand side by side, so
            // "pages-selector" has no picture for a wide view.
            if (!view->isWide()) {
                auto selecting = view->showPageSelector();
                shooter.save(window.get(), QStringLiteral("pages-selector-") + suffix);
                if (auto* sheet = window->findChild<BottomSheet*>()) sheet->finish(QVariant());
            }
            auto* dialog = new PageTitleDialog(
                window.get(),
                i18n::tr(QStringLiteral("home.knowledge_base_page.pages.new_page.title")),
                i18n::tr(QStringLiteral("home.knowledge_base_page.pages.new_page.create")),
                QStringLiteral("Garden"), [](QString) -> QCoro::Task<void> {
                    // Refuses whatever title is submitted, so the dialog shows its message about a
                    // duplicate although no page is called "Garden". The co_return after it is
                    // never reached, but it makes the lambda a coroutine: the error then arrives
                    // through the awaited task and not out of the call itself.
                    throw PageTitleValidationException(PageTitleProblem::duplicate);
                    co_return;
                });
            auto answer = dialog->run();
            settle(50);
            // Submits the title already filled in, which leads straight to that refusal.
            dialog->findChild<QPushButton*>(QStringLiteral("page-title-submit"))->click();
            shooter.save(window.get(), QStringLiteral("pages-title-dialog-") + suffix, dialog);
            dialog->finish(QVariant());
        }
        {
            // A second fixture without pages. It lives in this block only, ahead of the window
            // that uses it.
            test::PagesFixture empty;
            auto* view = new PagesRepositoryView(empty.model.get(), empty.attachments, nullptr);
            auto window = makeWindow(size, view);
            settle(300);
            shooter.save(window.get(), QStringLiteral("pages-empty-") + suffix);
        }
    }
}

}  // namespace

void signIn(Shooter& shooter) {
    // Finds the button by object name, clicks its centre and gives the page 50 ms to react. The
    // button must exist under that name and be visible, so the steps have to follow the order in
    // which the page offers them.
    const auto click = [](QWidget* page, const char* name) {
        QTest::mouseClick(page->findChild<QAbstractButton*>(QString::fromLatin1(name)),
                          Qt::LeftButton);
        settle(50);
    };
    for (const QString& locale : TranslationService::supportedLocales()) {
        translations().setLocale(locale);
        for (const Size& size : kSizes) {
            const QString suffix = locale + QLatin1Char('-') + QLatin1String(size.name);
            // Every call gives an untouched page, since a page cannot be relied on to return to
            // its first step.
            const auto open = [&] {
                LoginTimings timings;
                timings.codeLifetimeSeconds = 45;  // shows the last minute's line
                return new RepositoryLoginPage(
                    std::make_shared<test::FixedAuthenticator>(),
                    [](QString) -> QCoro::Task<void> { co_return; },
                    []() -> QCoro::Task<void> { co_return; }, false, timings, [](const QUrl&) {});
            };
            {
                auto window = makeWindow(size, open());
                shooter.save(window.get(), QStringLiteral("sign-in-choice-") + suffix);
            }
            {
                auto* page = open();
                auto window = makeWindow(size, page);
                click(page, "choose-email-login");
                // The first address has no dot in its domain and brings up the error. The second
                // is complete and leads on to the code step in the same page, so the error has to
                // be pictured first.
                page->findChild<QLineEdit*>(QStringLiteral("login-email"))
                    ->setText(QStringLiteral("ada@example"));
                click(page, "submit-email-login");
                shooter.save(window.get(), QStringLiteral("sign-in-email-error-") + suffix);
                page->findChild<QLineEdit*>(QStringLiteral("login-email"))
                    ->setText(QStringLiteral("ada@example.org"));
                click(page, "submit-email-login");
                shooter.save(window.get(), QStringLiteral("sign-in-email-code-") + suffix);
            }
            {
                auto* page = open();
                auto window = makeWindow(size, page);
                click(page, "choose-telegram-login");
                shooter.save(window.get(), QStringLiteral("sign-in-telegram-") + suffix);
            }
        }
    }
    // Puts English back for the functions that follow, as the onboarding does.
    translations().setLocale(QStringLiteral("en"));
}

// The personal transfer page: its sign-in step, the confirmation before and after the tick,
// while the transfer runs and after a failed one.
void personalTransfer(Shooter& shooter) {
    // Same helper as in the sign-in function: the page passes through several steps, and a button
    // can be clicked only after the step before it has been handled.
    const auto click = [](QWidget* page, const char* name) {
        QTest::mouseClick(page->findChild<QAbstractButton*>(QString::fromLatin1(name)),
                          Qt::LeftButton);
        settle(50);
    };
    for (const QString& locale : TranslationService::supportedLocales()) {
        translations().setLocale(locale);
        for (const Size& size : kSizes) {
            const QString suffix = locale + QLatin1Char('-') + QLatin1String(size.name);
            auto authenticator = std::make_shared<test::FixedAuthenticator>();
            // The id under which the sign-in below succeeds, and so the account that the page
            // offers for the transfer.
            authenticator->accountId = QString::fromStdString(test::kAccount);
            // The first run waits until released, then fails.
            auto release = std::make_shared<AsyncEvent>();
            auto* navigator = new Navigator();
            auto window = makeWindow(size, navigator);
            // The page is pushed over an empty root, so that it has a page to return to, as in the
            // app.
            navigator->setRoot(new QWidget());
            auto* page = new PersonalTransferPage(
                authenticator,
                [release](QString) -> QCoro::Task<void> {
                    // Keeps the transfer waiting until the event is set. The running state
                    // therefore lasts exactly as long as the picture needs, with no race against a
                    // timer.
                    co_await *release;
                    // Thrown after the release, so the same run goes from "running" to "failed"
                    // and both pictures come from one pass.
                    throw StateError(QStringLiteral("Replacement replica is not ready"));
                },
                LoginTimings{}, [](const QUrl&) {});
            navigator->push(page);
            shooter.save(window.get(), QStringLiteral("personal-transfer-sign-in-") + suffix);
            click(page, "choose-email-login");
            page->findChild<QLineEdit*>(QStringLiteral("login-email"))
                ->setText(QStringLiteral("ada@example.org"));
            click(page, "submit-email-login");
            // The code goes through the same submit button as the address did, because the button
            // keeps its name from step to step.
            page->findChild<QLineEdit*>(QStringLiteral("login-otp"))
                ->setText(QStringLiteral("123456"));
            click(page, "submit-email-login");
            shooter.save(window.get(), QStringLiteral("personal-transfer-confirm-") + suffix);
            // The tick comes before the confirmation: the page asks for this consent before it
            // starts the transfer.
            click(page, "accept-personal-replacement");
            click(page, "confirm-personal-replacement");
            shooter.save(window.get(), QStringLiteral("personal-transfer-running-") + suffix);
            // Sets the event while the transfer waits on it. The save on the next line processes
            // events for 450 ms, in which the coroutine wakes, throws, and the page shows the
            // failure.
            release->set();
            shooter.save(window.get(), QStringLiteral("personal-transfer-failed-") + suffix);
        }
    }
    translations().setLocale(QStringLiteral("en"));
}

// Pictures the shell of a local profile and of an account still loading. Preferences go to a file
// per size in a temporary folder, so the tab chosen on the narrow size is not remembered on the
// wide one.
void shell(Shooter& shooter) {
    QTemporaryDir folder;
    const RepositoryScope profile =
        RepositoryScope::localProfile(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    for (const Size& size : kSizes) {
        const QString suffix = QLatin1String(size.name);
        // Each size starts from nothing remembered.
        auto preferences = std::make_shared<SharedPreferencesDevicePreferences>(
            PreferenceStore::open(folder.filePath(suffix + QStringLiteral(".json"))));
        {
            auto* shell = new RepositoryAppShell(
                {profile, std::make_shared<LocalOnlySyncCoordinator>(), preferences}, [] {});
            auto window = makeWindow(size, shell);
            shooter.save(window.get(), QStringLiteral("shell-local-") + suffix);
            shell->selectTab(RepositoryAppShell::tasks);
            // Number 3 is the backlog, in the order that the tasks tab function lists the views.
            shell->setTasksViewIndex(3);
            shooter.save(window.get(), QStringLiteral("shell-local-tasks-") + suffix);
            // The section chooser of the selected tasks tab.
            auto* chooser = shell->findChild<ShellTabButton*>(
                size.width >= RepositoryAppShell::kWideMinWidth ? QStringLiteral("tasks-dropdown")
                                                                : QStringLiteral("shell-tab-2"),
                Qt::FindChildrenRecursively);
            // The two layouts open the chooser differently. A wide shell has a button with an
            // arrow area, and the click must hit that area; a narrow one opens the chooser when
            // the tab that is already selected is chosen again.
            if (size.width >= RepositoryAppShell::kWideMinWidth) {
                QTest::mouseClick(chooser, Qt::LeftButton, Qt::NoModifier,
                                  chooser->arrowRect().center());
            } else {
                shell->selectTab(RepositoryAppShell::tasks);
            }
            settle(100);
            // The chooser is a pop-up window of its own, so it is fetched from the application and
            // passed to save, which paints it over the shell. If none opened this is null and only
            // the shell is saved.
            QWidget* menu = QApplication::activePopupWidget();
            shooter.save(window.get(), QStringLiteral("shell-local-tasks-chooser-") + suffix, menu);
            // Closed before the shell goes, so that no open pop-up stays behind to swallow the
            // clicks of later screens.
            if (menu) menu->close();
            settle(50);
        }
        {
            auto sync = std::make_shared<test::TestSyncCoordinator>();
            // Set before the shell is made, so the shell sees the loading phase from its first
            // moment.
            sync->current = SyncStatus(SyncPhase::bootstrapping);
            auto* shell = new RepositoryAppShell({RepositoryScope::onlineAccount(QStringLiteral(
                                                      "7c9e6679-7425-40de-944b-e07fc1f90ae7")),
                                                  sync, preferences},
                                                 [] {});
            auto window = makeWindow(size, shell);
            shooter.save(window.get(), QStringLiteral("shell-account-loading-") + suffix);
        }
    }
}

// The shell's menus: the overflow menu, the mode information, about and feedback of a local
// profile; an online account's app bar with its chip and sync button; the access notice of an
// account that must sign in again.
void shellMenus(Shooter& shooter) {
    QTemporaryDir folder;
    const RepositoryScope profile =
        RepositoryScope::localProfile(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    const RepositoryScope account =
        RepositoryScope::onlineAccount(QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7"));
    // Looks through the children of every top-level widget and returns the first visible one of
    // that name. The test for visibility matters because a dialog that was just closed may still
    // exist, hidden, under the same name.
    const auto topDialog = [](const QString& name) -> QWidget* {
        for (QWidget* top : QApplication::topLevelWidgets())
            for (QWidget* inside : top->findChildren<QWidget*>(name))
                if (inside->isVisible()) return inside;
        return nullptr;
    };
    for (const Size& size : kSizes) {
        const QString suffix = QLatin1String(size.name);
        auto preferences = std::make_shared<SharedPreferencesDevicePreferences>(
            PreferenceStore::open(folder.filePath(QStringLiteral("menus-") + suffix + ".json")));
        {
            auto* shell = new RepositoryAppShell(
                {profile, std::make_shared<LocalOnlySyncCoordinator>(), preferences}, [] {});
            auto window = makeWindow(size, shell);
            settle(100);
            // Opens the menu with a real click on its button; like the chooser, it is then found
            // as the active pop-up.
            QTest::mouseClick(shell->menus()->overflowButton(), Qt::LeftButton);
            settle(100);
            QWidget* menu = QApplication::activePopupWidget();
            shooter.save(window.get(), QStringLiteral("shell-menu-overflow-") + suffix, menu);
            if (menu) menu->close();
            settle(50);

            shell->menus()->showModeInfo();
            settle(100);
            QWidget* info = topDialog(QStringLiteral("mode-info-dialog"));
            shooter.save(window.get(), QStringLiteral("shell-menu-mode-info-") + suffix, info);
            // The cast gives null both when the dialog was not found and when the widget is of
            // another type, so nothing is finished then. Each dialog is closed before the next
            // opens, or they would lie over one another in the pictures.
            if (auto* dialog = qobject_cast<Dialog*>(info)) dialog->finish(QVariant());
            settle(50);

            shell->menus()->showAbout();
            settle(100);
            QWidget* about = topDialog(QStringLiteral("about-dialog"));
            shooter.save(window.get(), QStringLiteral("shell-menu-about-") + suffix, about);
            if (auto* dialog = qobject_cast<Dialog*>(about)) dialog->finish(QVariant());
            settle(50);

            shell->menus()->showFeedback();
            settle(100);
            QWidget* feedback = topDialog(QStringLiteral("feedback-dialog"));
            // Fills in a message and a rating so that the form is shown in use. The form is never
            // sent: its dialog is finished with an empty answer.
            if (feedback) {
                QTest::keyClicks(
                    feedback->findChild<QPlainTextEdit*>(QStringLiteral("feedback-message")),
                    QStringLiteral("The month view is great. Could the week "
                                   "start on Monday?"));
                QTest::mouseClick(
                    feedback->findChild<QToolButton*>(QStringLiteral("feedback-star-4")),
                    Qt::LeftButton);
            }
            shooter.save(window.get(), QStringLiteral("shell-menu-feedback-") + suffix, feedback);
            if (auto* dialog = qobject_cast<Dialog*>(feedback)) dialog->finish(QVariant());
            settle(50);
        }
        {
            auto sync = std::make_shared<test::TestSyncCoordinator>();
            // Puts an account in the middle of a synchronization, which the app bar's chip and
            // button reflect.
            sync->current = SyncStatus(SyncPhase::synchronizing, std::nullopt, true);
            auto* shell = new RepositoryAppShell({account, sync, preferences}, [] {});
            auto window = makeWindow(size, shell);
            shooter.save(window.get(), QStringLiteral("shell-menu-account-syncing-") + suffix);
        }
        {
            auto sync = std::make_shared<test::TestSyncCoordinator>();
            // The sync status and the sign-in state below are two separate inputs of the shell.
            // Both are set to "must sign in again" so that they do not contradict each other.
            sync->current = SyncStatus(SyncPhase::authRequired, QStringLiteral("auth_expired"));
            AppShellScope scope{account, sync, preferences};
            scope.authState = std::make_shared<AuthStateStore>(AuthStatus::required);
            auto* shell = new RepositoryAppShell(scope, [] {});
            auto window = makeWindow(size, shell);
            shooter.save(window.get(), QStringLiteral("shell-access-gate-sign-in-") + suffix);
        }
    }
}

// The settings screen of a local profile (three categories, its database usage, the export)
// and of an account over the fake account server (no export); the shell of an account whose
// sync stopped on a conflict while a newer release is out; the people tab in the shell.
void settingsScreen(Shooter& shooter) {
    test::FakeAccountServer server;
    server.addAccount(test::kAccount, test::kToken);
    server.start();
    // 300 of 1024 MiB, about 29 percent, so the usage looks ordinary here, unlike on the settings
    // cards.
    server.online().setStorage(test::kAccount, 300LL * 1048576, 1024LL * 1048576);
    // Meant to be higher than the running app's version. The shell in the third block receives
    // these services as its source of updates and shows the notice of a newer release.
    server.online().setLatestAppVersion("9.1.0");
    auto session = std::make_shared<MemorySyncV5Session>();
    test::runTask(session->save(QString::fromStdString(test::kAccount),
                                QString::fromStdString(test::kToken)));
    auto services = std::make_shared<HttpOnlineAppServices>(
        session, std::make_shared<test::RecordingAnalytics>(),
        test::fixedBaseUri(server.baseUrl()));
    QTemporaryDir folder;
    // The callback hands out the one store captured when it was made, so every call sees the same
    // settings file in the temporary folder. The endpoint lies on this machine, so no real
    // analytics service is contacted.
    auto analytics = std::make_shared<AmplitudeService>(
        [store = PreferenceStore::open(folder.filePath(QStringLiteral("analytics.json")))] {
            return store;
        },
        AmplitudeSettings{.apiKey = QStringLiteral("0123456789abcdef0123456789abcdef"),
                          .endpoint = QUrl(QStringLiteral("http://127.0.0.1:9/2/httpapi"))});
    // Works when the view is itself a scroll area and does nothing otherwise. The maximum is known
    // only after the layout has run, so it has to be called after the window has settled.
    const auto scrollToEnd = [](QWidget* view) {
        auto* area = qobject_cast<QScrollArea*>(view);
        if (area) area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    };
    for (const Size& size : kSizes) {
        const QString suffix = QLatin1String(size.name);
        {
            test::StoreFixture store(false);
            auto categories = std::make_shared<DriftCategoriesRepository>(store.store);
            const char* names[] = {"Work", "Home", "Reading"};
            // The ids end in 0, 1 and 2, and the position is the same number, so the categories
            // appear in the order of the array.
            for (int i = 0; i < 3; ++i) {
                test::runTask(categories->saveCategory(
                    {.id = QStringLiteral("cc000000-0000-4000-8000-00000000000%1").arg(i),
                     .name = QString::fromLatin1(names[i]),
                     .position = i}));
            }
            auto usage = std::make_shared<DriftLocalDatabaseUsage>(store.database);
            MoreRepositoryInputs in;
            in.categories = categories;
            in.accountSettings = std::make_shared<DriftAccountSettingsRepository>(store.store);
            // The callback holds a shared handle on the usage reader, which keeps the reader alive
            // for as long as the view may ask it.
            in.readLocalDatabaseUsage = [usage] { return usage->read(); };
            // The resolver for attachment files returns an empty path. The profile holds no
            // attachments and no export is started, so it is needed only to make the export
            // available.
            in.markdownExport = std::make_shared<MarkdownExport>(
                std::make_shared<DriftExportSource>(store.store),
                [](AttachmentRecord) -> QCoro::Task<QString> { co_return QString(); });
            in.analytics = analytics;
            auto* view = new MoreRepositoryView(
                RepositoryScope::localProfile(QString(test::kProfileUuid)), in);
            auto window = makeWindow(size, view);
            settle(300);
            shooter.save(window.get(), QStringLiteral("settings-local-") + suffix);
            // Comes after the first picture, which has already waited for the layout. The second
            // picture then shows the part of the screen below the fold.
            scrollToEnd(view);
            shooter.save(window.get(), QStringLiteral("settings-local-end-") + suffix);
        }
        {
            test::StoreFixture store(true);
            // Gets online services but neither an export nor a database usage reader. The screen
            // decides by what it is given, so this is how the two kinds of settings differ.
            MoreRepositoryInputs in;
            in.categories = std::make_shared<DriftCategoriesRepository>(store.store);
            in.accountSettings = std::make_shared<DriftAccountSettingsRepository>(store.store);
            in.services = services;
            in.analytics = analytics;
            auto* view = new MoreRepositoryView(
                RepositoryScope::onlineAccount(QString::fromStdString(test::kAccount)), in);
            auto window = makeWindow(size, view);
            settle(300);
            shooter.save(window.get(), QStringLiteral("settings-account-") + suffix);
            scrollToEnd(view);
            shooter.save(window.get(), QStringLiteral("settings-account-end-") + suffix);
        }
        {
            auto preferences = std::make_shared<SharedPreferencesDevicePreferences>(
                PreferenceStore::open(folder.filePath(suffix + QStringLiteral("-shell.json"))));
            auto sync = std::make_shared<test::TestSyncCoordinator>();
            // Stops the sync with the code of a conflict. Together with the newer release from the
            // fake server, this puts two notices into the shell at once.
            sync->current = SyncStatus(SyncPhase::failed, QStringLiteral("version_conflict"), true);
            AppShellScope scope{
                RepositoryScope::onlineAccount(QString::fromStdString(test::kAccount)), sync,
                preferences};
            scope.authState = std::make_shared<AuthStateStore>(AuthStatus::authenticated);
            // Stated as online, so that a notice about a lost connection does not join the two
            // that the picture is about.
            scope.connectivityState =
                std::make_shared<ConnectivityStateStore>(ConnectivityStatus::online);
            scope.updateSource = services;
            auto* shell = new RepositoryAppShell(scope, [] {});
            RuntimeBannerActions actions;
            // The action does nothing when pressed, but it has to be set for the banner to have
            // something to offer. It is handed over before the window is shown.
            actions.onReviewConflicts = [] {};
            shell->setBannerActions(actions);
            auto window = makeWindow(size, shell);
            settle(300);
            shooter.save(window.get(), QStringLiteral("shell-banners-") + suffix);
        }
        {
            test::PeopleFixture p(false);
            // The same address book as on the people screen, so the tab inside the shell can be
            // compared with the page on its own.
            seedPeople(p);
            auto preferences = std::make_shared<SharedPreferencesDevicePreferences>(
                PreferenceStore::open(folder.filePath(suffix + QStringLiteral("-people.json"))));
            AppShellScope scope{RepositoryScope::localProfile(QString(test::kProfileUuid)),
                                std::make_shared<LocalOnlySyncCoordinator>(), preferences};
            scope.people = {p.people, p.tasks, p.linkedDeletes, {}};
            auto* shell = new RepositoryAppShell(scope, [] {});
            auto window = makeWindow(size, shell);
            shell->selectTab(RepositoryAppShell::people);
            settle(400);
            shooter.save(window.get(), QStringLiteral("shell-people-") + suffix);
        }
    }
    server.stop();
}

// The app's main window as a start shows it: the introduction of a first run, the shell of a
// local profile after "skip" and "continue locally", and the failure screen of a profile whose
// data folder cannot be made.
void modeRoot(Shooter& shooter) {
    for (const Size& size : kSizes) {
        const QString suffix = QLatin1String(size.name);
        // An empty folder for each size, so that the window finds no earlier choice and behaves as
        // on a first run.
        QTemporaryDir folder;
        // Every place the app writes to is moved into the temporary folder, and credentials and
        // analytics are replaced by test doubles. A run therefore leaves the user's own data and
        // keychain alone.
        BootstrapOptions options;
        options.preferencesFile = folder.filePath(QStringLiteral("preferences.json"));
        options.databasePaths = SyncV5DatabasePaths(folder.filePath(QStringLiteral("data")));
        options.documentsDirectory = folder.filePath(QStringLiteral("documents"));
        options.credentials = std::make_shared<test::FakeCredentialStore>();
        options.analytics = std::make_shared<test::RecordingAnalytics>();
        // The start takes several asynchronous steps, so screens are awaited by object name and
        // visibility, with an upper limit of 15 seconds. Visibility is part of the test because a
        // widget can be built before it is shown.
        const auto waitFor = [](AppWindow& window, const QString& name) {
            test::processEventsUntil(
                [&] {
                    auto* widget = window.findChild<QWidget*>(name);
                    return widget && widget->isVisible();
                },
                15000);
        };
        const auto click = [](AppWindow& window, const QString& name) {
            if (auto* button = window.findChild<QAbstractButton*>(name))
                QTest::mouseClick(button, Qt::LeftButton);
        };
        // Closing only begins the shutdown. The window may be destroyed, and its folder used again
        // by the second window, once hasShutDown() says that the work is over.
        const auto quit = [](AppWindow& window) {
            window.close();
            test::processEventsUntil([&] { return window.hasShutDown(); });
        };
        {
            AppWindow window(options);
            window.resize(size.width, size.height);
            window.show();
            waitFor(window, QStringLiteral("onboarding-skip"));
            shooter.save(&window, QStringLiteral("mode-root-first-run-") + suffix);
            // Follows a new user's way: skip the introduction, choose the local profile, arrive at
            // the shell. The choice is saved in the preferences file, which the second window
            // depends on.
            click(window, QStringLiteral("onboarding-skip"));
            waitFor(window, QStringLiteral("choose-local-profile"));
            click(window, QStringLiteral("choose-local-profile"));
            waitFor(window, QStringLiteral("app-shell"));
            shooter.save(&window, QStringLiteral("mode-root-shell-") + suffix);
            quit(window);
        }
        // The saved profile's data folder is taken by a plain file: the opening fails.
        QDir(folder.path()).mkpath(QStringLiteral("blocked"));
        // A plain file now sits where the app needs a folder of the same name, so the folder
        // cannot be created. This fails in the same way on every machine and needs no change of
        // permissions.
        QFile blocker(folder.filePath(QStringLiteral("blocked/vellumby")));
        blocker.open(QIODevice::WriteOnly);
        blocker.close();
        // Only the data path changes. The preferences file stays the same, so the second window
        // remembers the local profile, goes straight to opening it and runs into the blocked
        // folder.
        options.databasePaths = SyncV5DatabasePaths(folder.filePath(QStringLiteral("blocked")));
        {
            AppWindow window(options);
            window.resize(size.width, size.height);
            window.show();
            waitFor(window, QStringLiteral("app-startup-failed"));
            shooter.save(&window, QStringLiteral("mode-root-failed-") + suffix);
            quit(window);
        }
    }
}

// The shared pages tab of an account on the fake server with a few pages (one being edited by
// another account, one of another owner), a page open beside the list and as a screen of its
// own, the share dialog with a participant and an invite code, and the join prompt; a local
// profile's notice.
void sharedPages(Shooter& shooter) {
    translations().setLocale(QStringLiteral("en"));
    test::FakeAccountServer server;
    server.addAccount(test::kAccount, test::kToken);
    server.addAccount(test::kOtherAccount, test::kOtherToken);
    server.start();
    // Gives each of the two accounts a session of its own, so the server sees them as different
    // people.
    const auto signedIn = [](const std::string& account, const std::string& token) {
        auto session = std::make_shared<MemorySyncV5Session>();
        test::runTask(
            session->save(QString::fromStdString(account), QString::fromStdString(token)));
        return session;
    };
    // The first transport serves the pictured account. The second acts for the other person and is
    // used for one thing, taking the lease below.
    auto transport = std::make_shared<HttpSharedPagesTransport>(
        signedIn(test::kAccount, test::kToken), test::fixedBaseUri(server.baseUrl()));
    auto otherTransport = std::make_shared<HttpSharedPagesTransport>(
        signedIn(test::kOtherAccount, test::kOtherToken), test::fixedBaseUri(server.baseUrl()));
    // Creates a page directly in the server's data, without a request, and returns its new id.
    const auto page = [&](const std::string& owner, const std::string& title,
                          const std::string& content) {
        return QString::fromStdString(
            server.withSharedPages([&](test::FakeSharedPages& pages, qint64 now) {
                return pages.addPage(owner, title, content, now);
            }));
    };
    const std::string rich =
        R"({"format":"vellumby-page","version":1,"ops":[)"
        R"({"insert":"Trip to the lakes"},{"insert":"\n","attributes":{"heading":1}},)"
        R"({"insert":"We leave on "},{"insert":"Friday","attributes":{"b":true}},)"
        R"({"insert":" morning and come back on Sunday.\n"},)"
        R"({"insert":"Tent and sleeping bags"},{"insert":"\n","attributes":{"block":"cl","checked":true}},)"
        R"({"insert":"Food for three days"},{"insert":"\n","attributes":{"block":"cl"}},)"
        R"({"insert":"Maps and the first-aid kit"},{"insert":"\n","attributes":{"block":"cl"}}]})";
    const QString trip = page(test::kAccount, "Trip to the lakes", rich);
    const QString budget = page(test::kAccount, "Household budget 2026", "");
    const QString recipes = page(test::kOtherAccount, "Family recipes", "");
    // Gives the pictured account two pages of its own, shared with the other person, and one page
    // of the other person's. The budget needs its participant before the lease is taken, since
    // that person must have access to it.
    server.withSharedPages([&](test::FakeSharedPages& pages, qint64 now) {
        pages.addMember(trip.toStdString(), test::kOtherAccount, "participant", now);
        pages.addMember(budget.toStdString(), test::kOtherAccount, "participant", now);
        pages.addMember(recipes.toStdString(), test::kAccount, "participant", now);
    });
    // The other account now holds the right to edit the budget, so the pictured account finds that
    // page locked.
    test::runTask(otherTransport->acquireLease(budget));
    // A page with an image stored under it on the server.
    QImage picture(640, 300, QImage::Format_RGB32);
    {
        QPainter painter(&picture);
        QLinearGradient sky(0, 0, 0, 300);
        sky.setColorAt(0, QColor(120, 180, 235));
        sky.setColorAt(1, QColor(215, 235, 250));
        // Drawn back to front, with later shapes covering earlier ones: the sky over the whole
        // image, the sun, the far hill, the near hill, and last the water from height 250 to 300,
        // which hides the feet of the hills.
        painter.fillRect(picture.rect(), sky);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 214, 90));
        painter.drawEllipse(QPoint(520, 70), 36, 36);
        painter.setBrush(QColor(70, 130, 90));
        painter.drawPolygon(QPolygon({QPoint(0, 300), QPoint(180, 120), QPoint(360, 300)}));
        painter.setBrush(QColor(50, 105, 75));
        painter.drawPolygon(QPolygon({QPoint(220, 300), QPoint(430, 90), QPoint(640, 300)}));
        painter.setBrush(QColor(60, 120, 190));
        painter.drawRect(0, 250, 640, 50);
    }
    QByteArray pictureBytes;
    {
        QBuffer buffer(&pictureBytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    // The id is used twice, in the page's content and as the key of the stored image. Both must be
    // the same, or the page refers to an image that the server does not have.
    const std::string pictureId = "5a1e0c3d-7b2f-4e6a-9c8d-0f1e2d3c4b5a";
    const QString lakes =
        page(test::kAccount, "Lake photos",
             R"({"format":"vellumby-page","version":1,"ops":[)"
             R"({"insert":"Lake photos"},{"insert":"\n","attributes":{"heading":1}},)"
             R"({"insert":"The view from the camp on the second morning.\n"},)"
             R"({"insert":{"source":"attachment:)" +
                 pictureId +
                 R"(","_type":"image","_inline":false}},{"insert":"\n"},)"
                 R"({"insert":"Next time we stay a day longer.\n"}]})");
    // Stored after the page is created, because the image is filed under the page's id.
    server.withSharedPages([&](test::FakeSharedPages& pages, qint64) {
        pages.page(lakes.toStdString())->images[pictureId] =
            test::FakeSharedPageImage{pictureBytes, "image/png"};
    });
    test::DatabaseFixture databases;
    auto database =
        databases.open(RepositoryScope::onlineAccount(QString::fromStdString(test::kAccount)));
    auto store = std::make_shared<DriftRepositoryStore>(
        database, [] { return QDateTime::currentMSecsSinceEpoch(); });
    auto repository = std::make_shared<DriftSharedPagesRepository>(store, transport);
    // Brings the server's pages into the local database once, before any view is built. Pages
    // added to the server after this line would not be in the first picture's list.
    test::runTask(repository->refresh());

    for (const Size& size : kSizes) {
        const QString suffix = QLatin1String(size.name);
        {
            auto* navigator = new Navigator();
            auto* view = new SharedPagesRepositoryView(repository);
            navigator->setRoot(view);
            auto window = makeWindow(size, navigator);
            settle(600);
            shooter.save(window.get(), QStringLiteral("shared-pages-list-") + suffix);
            const auto tripPage = test::runTask(repository->getPage(trip));
            // open() returns a pending task and the page appears while it waits. The variable
            // keeps it until the page is closed again.
            auto opening = view->open(*tripPage);
            settle(600);
            shooter.save(window.get(), QStringLiteral("shared-pages-open-") + suffix);
            SharedPageEditorPage* editor = window->findChild<SharedPageEditorPage*>(
                QStringLiteral("shared-page-editor-") + trip);
            // The editor carries the page id in its object name, so it is found both beside the
            // list and on a screen of its own.
            if (editor) {
                test::runTask(editor->controller()->toggleMode());
                settle(200);
                shooter.save(window.get(), QStringLiteral("shared-pages-editing-") + suffix);
                // Gives the right to edit back before the page is closed. The same trip page is
                // opened for editing again on the next size and must be free by then.
                test::runTask(editor->controller()->release());
            }
            // A page of its own has been pushed only on the narrow size. Beside the list there is
            // nothing to go back from, hence the test.
            if (navigator->canPop()) navigator->pop();
            settle(100);
            const auto budgetPage = test::runTask(repository->getPage(budget));
            auto openingBudget = view->open(*budgetPage);
            settle(600);
            shooter.save(window.get(), QStringLiteral("shared-pages-locked-") + suffix);
            if (navigator->canPop()) navigator->pop();
            settle(100);
            // Created before the dialog opens, so the dialog finds an invitation already in force.
            // The trip page further down has none, and its dialog makes a code while it is open;
            // the two pictures show these two states.
            test::runTask(transport->generateInvite(budget));
            auto* share = new SharedPageShareDialog(
                window.get(), *test::runTask(repository->getPage(budget)), repository);
            auto sharing = share->run();
            test::runTask(share->start());
            settle(200);
            shooter.save(window.get(), QStringLiteral("shared-pages-share-active-") + suffix,
                         share);
            share->finish(QVariant());
            settle(100);
            auto* fresh = new SharedPageShareDialog(
                window.get(), *test::runTask(repository->getPage(trip)), repository);
            auto sharingTrip = fresh->run();
            test::runTask(fresh->start());
            test::runTask(fresh->generate());
            settle(200);
            shooter.save(window.get(), QStringLiteral("shared-pages-share-code-") + suffix, fresh);
            // Withdraws the code again so that the trip page has no invitation when the next size
            // opens its dialog.
            test::runTask(transport->revokeInvite(trip));
            fresh->finish(QVariant());
            settle(100);
            auto joining = showSharedPageJoinPrompt(window.get());
            settle(300);
            shooter.save(window.get(), QStringLiteral("shared-pages-join-") + suffix);
            // The prompt can be a dialog or a sheet, both under the same object name, so both
            // kinds are looked up and whichever is there is finished.
            if (auto* dialog = window->findChild<Dialog*>(QStringLiteral("shared-join-prompt")))
                dialog->finish(QVariant());
            if (auto* sheet = window->findChild<BottomSheet*>(QStringLiteral("shared-join-prompt")))
                sheet->finish(QVariant());
            settle(300);
        }
        {
            // Opens the editor without a list or a navigator, directly from a page id, a title and
            // the repository.
            SharedPageEditorPage::Config config;
            config.controller.pageId = lakes;
            config.controller.initialTitle = QStringLiteral("Lake photos");
            config.controller.repository = repository;
            auto* editor = new SharedPageEditorPage(config);
            auto window = makeWindow(size, editor);
            // Longer than most waits here, because the page is loaded first and its image fetched
            // from the server after that.
            settle(800);
            shooter.save(window.get(), QStringLiteral("shared-pages-image-") + suffix);
            test::runTask(editor->controller()->toggleMode());
            settle(300);
            shooter.save(window.get(), QStringLiteral("shared-pages-image-editing-") + suffix);
            test::runTask(editor->controller()->release());
        }
        {
            // A local profile has no shared pages; a repository that reports them as unavailable
            // makes the view show its notice.
            auto* view =
                new SharedPagesRepositoryView(std::make_shared<UnavailableSharedPagesRepository>(
                    RepositoryScope::localProfile(test::kAccountUuid)));
            auto window = makeWindow(size, view);
            settle(200);
            shooter.save(window.get(), QStringLiteral("shared-pages-local-") + suffix);
        }
    }
    // The windows of the loop are gone, so this drops the function's own handle on the repository.
    // The database is closed after it and the server last, so nothing asks for either once it is
    // gone.
    repository.reset();
    test::runTask(database->close());
    server.stop();
}

// The conflicts of an account made with a second device against the fake account server: a
// person renamed on both, a journal day started on both, a renamed person the other device
// deleted (its decision queued); the app bar's action over them, the page and the decision
// dialog of a day and of a rename.
void syncConflicts(Shooter& shooter) {
    translations().setLocale(QStringLiteral("en"));
    test::ConflictingDevices devices;
    const QString ann = QStringLiteral("b0000000-0000-4000-8000-000000000001");
    const QString bob = QStringLiteral("b0000000-0000-4000-8000-000000000002");
    const QDate day(2024, 3, 5);
    // The three calls prepare one conflict of each kind shown later: two different new names, two
    // versions of the same new day, and a rename of somebody the other device has deleted.
    devices.renameOnBoth(ann, QStringLiteral("Ann Lee"), QStringLiteral("Ann Lee-Morgan"));
    devices.startDayOnBoth(
        day,
        {QStringLiteral("Met Sam for coffee"), QStringLiteral("Call the plumber about the leak")},
        {QStringLiteral("Finished the first draft of the report")});
    devices.renameDeletedPerson(bob, QStringLiteral("Bob Stone"));
    // Takes the first list the watch delivers as a snapshot. The ids below come from it, also for
    // the conflict that is decided in the next loop.
    const auto conflicts = test::runTask(firstOf(devices.a->conflicts->watchUnresolved()));
    for (const SyncConflictRecord& record : conflicts) {
        // Decides the conflict about the deleted person in favour of this device. Its card then
        // shows a decision that is queued, while the other two remain open for the dialogs.
        if (record.kind == SyncConflictKind::editDelete)
            test::runTask(devices.a->conflicts->resolve(record.conflictId,
                                                        SyncConflictResolution::useLocal, {}, {}));
    }
    // Looks up a conflict by its kind, which is enough since each kind was made once. Without a
    // match the id is empty, no button carries it, and the loop below skips that dialog.
    const auto idOf = [&](SyncConflictKind kind) {
        for (const SyncConflictRecord& record : conflicts)
            if (record.kind == kind) return record.conflictId;
        return QString();
    };

    for (const Size& size : kSizes) {
        const QString suffix = QLatin1String(size.name);
        auto* navigator = new Navigator();
        // A bare page with an app bar stands in the place of the app's home, so that the action
        // can be seen by itself and the conflicts page can open over it.
        auto* home = new QWidget();
        auto* homeLayout = new QVBoxLayout(home);
        homeLayout->setContentsMargins(0, 0, 0, 0);
        auto* bar = new AppBar(QStringLiteral("Vellumby"), home);
        bar->addTrailing(new SyncConflictsAction(devices.a->conflicts));
        homeLayout->addWidget(bar);
        homeLayout->addStretch(1);
        navigator->setRoot(home);
        auto window = makeWindow(size, navigator);
        settle(300);
        shooter.save(window.get(), QStringLiteral("sync-conflicts-action-") + suffix);
        auto opening = openSyncConflictsPage(home, devices.a->conflicts);
        settle(400);
        shooter.save(window.get(), QStringLiteral("sync-conflicts-page-") + suffix);
        // Null if the page did not open. The uses below test for that, so the run loses some
        // pictures and does not crash.
        auto* page = qobject_cast<SyncConflictsPage*>(navigator->currentPage());
        // The end of the list: the deleted person's card, its decision queued.
        if (auto* list = page ? page->findChild<QScrollArea*>(QStringLiteral("sync-conflicts-list"))
                              : nullptr) {
            list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
            shooter.save(window.get(), QStringLiteral("sync-conflicts-page-end-") + suffix);
            // Back to the top, so the dialogs that follow are pictured over the start of the list.
            list->verticalScrollBar()->setValue(0);
        }
        // The day comes first and the rename second. Both dialogs have the conflict's id in their
        // name, as the buttons do, so a dialog cannot be mistaken for the one closed before it.
        for (const SyncConflictKind kind :
             {SyncConflictKind::createCreateJournal, SyncConflictKind::editEdit}) {
            const QString id = idOf(kind);
            auto* button =
                page ? page->findChild<QPushButton*>(QStringLiteral("resolve-sync-conflict-") + id)
                     : nullptr;
            if (!button) continue;
            button->click();
            settle(300);
            auto* dialog = window->findChild<SyncConflictResolutionDialog*>(
                QStringLiteral("sync-conflict-dialog-") + id);
            shooter.save(window.get(),
                         QStringLiteral("sync-conflicts-dialog-") +
                             (kind == SyncConflictKind::editEdit ? QStringLiteral("edit-")
                                                                 : QStringLiteral("day-")) +
                             suffix,
                         dialog);
            // An empty answer decides nothing, so the same conflicts are there for the next size.
            if (dialog) dialog->finish(QVariant());
            settle(200);
        }
    }
    // One more picture of the page, in Russian on the narrow size, where longer words have the
    // least room.
    translations().setLocale(QStringLiteral("ru"));
    {
        auto* page = new SyncConflictsPage(devices.a->conflicts);
        auto window = makeWindow(kSizes[0], page);
        settle(400);
        shooter.save(window.get(), QStringLiteral("sync-conflicts-page-ru-narrow"));
    }
    translations().setLocale(QStringLiteral("en"));
}

// A local profile in each language, where long texts must be read whole: the shell's
// questions (the mode switch, then the choice to take the profile's data along; exit) and
// about, the time-zone question, the delete-person question, the shared pages notice, and the
// quick task composer without the assistant: the empty agenda, a typed task, the snack bar
// after its save.
void wholeTexts(Shooter& shooter) {
    for (const QString& locale : TranslationService::supportedLocales()) {
        translations().setLocale(locale);
        for (const Size& size : kSizes) {
            const QString suffix = locale + QLatin1Char('-') + QLatin1String(size.name);
            // Declared ahead of the window, so the window is destroyed before its files are
            // removed. A folder for each language and size makes every pass a first run.
            QTemporaryDir folder;
            BootstrapOptions options;
            options.preferencesFile = folder.filePath(QStringLiteral("preferences.json"));
            options.databasePaths = SyncV5DatabasePaths(folder.filePath(QStringLiteral("data")));
            options.documentsDirectory = folder.filePath(QStringLiteral("documents"));
            options.credentials = std::make_shared<test::FakeCredentialStore>();
            options.analytics = std::make_shared<test::RecordingAnalytics>();
            AppWindow window(options);
            window.resize(size.width, size.height);
            window.show();
            // Goes through all widgets of the name and returns the visible one. A hidden widget of
            // the same name, left from a dialog just closed, would otherwise be taken for the
            // current one.
            const auto shown = [&](const QString& name) -> QWidget* {
                for (QWidget* widget : window.findChildren<QWidget*>(name))
                    if (widget->isVisible()) return widget;
                return nullptr;
            };
            // Looks again after the wait and may still return null, which the helpers and the
            // composer part below test for.
            const auto waitFor = [&](const QString& name) {
                test::processEventsUntil([&] { return shown(name) != nullptr; });
                return shown(name);
            };
            // Waits for the button first, so the steps can be written one after another without
            // waits between them.
            const auto click = [&](const QString& name) {
                if (auto* button = qobject_cast<QAbstractButton*>(waitFor(name)))
                    QTest::mouseClick(button, Qt::LeftButton);
            };
            // Gives names such as "whole-texts-about-en-narrow". Screen names must differ within
            // one pass, or a later picture replaces an earlier one.
            const auto shot = [&](const char* screen) {
                shooter.save(
                    &window,
                    QStringLiteral("whole-texts-%1-%2").arg(QLatin1String(screen), suffix));
            };
            const auto close = [&](const QString& name) {
                if (auto* dialog = qobject_cast<Dialog*>(shown(name))) dialog->finish(QVariant());
                settle(50);
            };
            click(QStringLiteral("onboarding-skip"));
            click(QStringLiteral("choose-local-profile"));
            waitFor(QStringLiteral("app-shell"));
            RepositoryAppShell* shell = window.bootstrap()->root()->shell();
            // The shell restores what it remembers after it has appeared. Going on before that
            // could let the restored state replace the tab or dialog chosen here.
            test::processEventsUntil([&] { return shell->isRestored(); });
            settle(200);

            shell->menus()->showAbout();
            waitFor(QStringLiteral("about-dialog"));
            shot("about");
            close(QStringLiteral("about-dialog"));
            // Only the question is shown. It is closed without an answer, so the app keeps running
            // for the remaining pictures.
            shell->menus()->confirmExit();
            waitFor(QStringLiteral("exit-confirmation"));
            shot("exit");
            close(QStringLiteral("exit-confirmation"));
            shell->menus()->confirmSwitchMode();
            waitFor(QStringLiteral("switch-mode-confirmation"));
            shot("switch-question");
            // Answers the first question, which brings up the second. That one is then cancelled,
            // so the profile is not switched and the shell pointer stays good for the steps below.
            click(QStringLiteral("switch-mode-without-copy"));
            waitFor(QStringLiteral("switch-mode-dialog"));
            shot("transfer-choice");
            click(QStringLiteral("switch-mode-cancel"));
            settle(100);

            // A store made for this question alone; the profile in the window has its own and is
            // not touched.
            test::StoreFixture store(true);
            auto* question = new TimezoneFirstRunDialog(
                shell, std::make_shared<DriftAccountSettingsRepository>(store.store),
                AccountSettingsRecord::defaults(),
                [] { return std::optional<QString>(QStringLiteral("+03:00")); });
            auto answered = question->run();
            shot("timezone-question");
            question->finish(QVariant());
            settle(50);
            // Uses a long name, in the script of the language, so that the sentence wraps as it
            // would in an unfavourable case.
            auto asked = confirm(shell,
                                 i18n::tr(QStringLiteral("people.delete_person.message"),
                                          {{QStringLiteral("name"),
                                            locale == QLatin1String("ru")
                                                ? QStringLiteral("Александра Константиновна")
                                                : QStringLiteral("Alexandra Konstantinova")}}),
                                 i18n::tr(QStringLiteral("people.delete_person.title")));
            waitFor(QStringLiteral("confirm-dialog"));
            shot("delete-person");
            close(QStringLiteral("confirm-dialog"));

            // Waits until the tab change is complete, since what follows looks for widgets that
            // belong to the new tab.
            test::runTask(shell->selectTab(RepositoryAppShell::shared));
            waitFor(QStringLiteral("shared-pages-unavailable"));
            shot("shared-notice");

            test::runTask(shell->selectTab(RepositoryAppShell::tasks));
            QWidget* field = waitFor(QStringLiteral("quick_task_input"));
            shot("tasks-empty");
            if (field) {
                QTest::mouseClick(field, Qt::LeftButton);
                // Typed as the keyboard sends it: a key event per character, Cyrillic too.
                const QString typed = locale == QLatin1String("ru")
                                          ? QStringLiteral("Позвонить сантехнику")
                                          : QStringLiteral("Call the plumber");
                for (const QChar character : typed) {
                    // The event lives on the stack, which is right for sendEvent: it delivers at
                    // once and does not keep the event. The character travels as the event's text
                    // and the key code stays unknown, so letters without a Qt key of their own
                    // arrive too.
                    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier,
                                    QString(character));
                    QApplication::sendEvent(field, &press);
                    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier,
                                      QString(character));
                    QApplication::sendEvent(field, &release);
                }
                settle(300);
                shot("tasks-typing");
                // Return submits the typed task. Nothing but its text has been given, so it is
                // saved to the backlog, and the snack bar awaited next says so.
                QTest::keyClick(field, Qt::Key_Return);
                test::processEventsUntil(
                    [&] {
                        // Compares the key of the message and not its text, so the check holds in
                        // every language. It gives up after 5 seconds.
                        return SnackBarHost::of(shell)->currentKey() ==
                               QLatin1String("quick-task-backlog");
                    },
                    5000);
                shot("tasks-backlog-snack");
            }
            // Waits for the shutdown to finish before the window and its folder are destroyed, as
            // the main window function does.
            window.close();
            test::processEventsUntil([&] { return window.hasShutDown(); });
        }
    }
    translations().setLocale(QStringLiteral("en"));
}

// Prepares the process, then calls the screen functions one after another with the same Shooter.
// Returns 0 when every picture was written, 1 when at least one was not, and 2 for a wrong number
// of arguments.
int main(int argc, char** argv) {
    // Qt picks its platform when the application object is built, so this has to come before it.
    // The offscreen platform needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Sends Qt's standard locations to separate test folders, so code that asks for the usual data
    // or settings path does not reach the user's own files.
    QStandardPaths::setTestModeEnabled(true);
    QApplication application(argc, argv);
    // Checked after the application object is built, because QApplication takes the options it
    // knows out of argc and argv. What is counted here is what remains.
    if (argc != 2 && argc != 3) {
        QTextStream(stderr) << "usage: screenshots <output folder> [whole-texts]\n";
        return 2;
    }
    // Before the first widget, so that all of them are created with the app's look.
    theme::apply(application);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // Creates missing parent folders too and does no harm to a folder that exists. Pictures of an
    // earlier run stay unless a new one has the same name.
    QDir().mkpath(folder.path());
    Shooter shooter(folder);
    // `screenshots <folder> whole-texts` renders only the screens whose texts must be read whole.
    if (argc == 3 && QLatin1String(argv[2]) == QLatin1String("whole-texts")) {
        wholeTexts(shooter);
        // Lets timers and closing work left over from the last screens run out while the
        // application object still exists.
        settle(300);
        return shooter.failed() ? 1 : 0;
    }
    // The order is mostly free, because each function makes its own fixtures and leaves the
    // language at English. A new function has to keep to both, or it changes the pictures of those
    // after it.
    onboarding(shooter);
    kit(shooter);
    settingsCards(shooter);
    tasks(shooter);
    tasksTab(shooter);
    assistantChat(shooter);
    searchResults(shooter);
    knowledgeSearch(shooter);
    people(shooter);
    signIn(shooter);
    personalTransfer(shooter);
    shell(shooter);
    shellMenus(shooter);
    pages(shooter);
    journal(shooter);
    settingsScreen(shooter);
    modeRoot(shooter);
    sharedPages(shooter);
    syncConflicts(shooter);
    wholeTexts(shooter);
    settle(300);
    return shooter.failed() ? 1 : 0;
}
