// Renders the app's screens with fixture data at a narrow and a wide size under the offscreen
// platform, one PNG file each:
//   screenshots <output folder>
// scripts/screenshots builds and runs it into build/screenshots/.

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTextStream>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "pages/onboarding_page.h"
#include "support/task_fixtures.h"
#include "ui/app/tab_host_common.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "widgets/app_bar.h"
#include "widgets/bottom_sheet.h"
#include "widgets/buttons.h"
#include "widgets/dialog.h"
#include "widgets/flow_layout.h"
#include "widgets/material_icon.h"
#include "widgets/page_view.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"
#include "widgets/tasks/create_task_dialog.h"
#include "widgets/tasks/day_view.h"
#include "widgets/tasks/growing_text_edit.h"
#include "widgets/tasks/quick_task_composer.h"
#include "widgets/tasks/task_detail_dialog.h"

using namespace vellumby;

namespace {

struct Size {
    const char* name;
    int width;
    int height;
};

constexpr Size kSizes[] = {{"narrow", 390, 800}, {"wide", 1280, 800}};

void settle(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

class Shooter {
public:
    explicit Shooter(QDir folder) : folder_(std::move(folder)) {}

    // Saves `window` (with the top-level `over` drawn on top, such as a dialog).
    void save(QWidget* window, const QString& name, QWidget* over = nullptr) {
        settle(450);
        QPixmap picture = window->grab();
        if (over) {
            QPainter painter(&picture);
            painter.drawPixmap(over->geometry().topLeft() - window->geometry().topLeft(),
                               over->grab());
        }
        const QString path = folder_.filePath(name + QStringLiteral(".png"));
        if (!picture.save(path)) {
            QTextStream(stderr) << "could not write " << path << "\n";
            failed_ = true;
        } else {
            QTextStream(stdout) << path << "\n";
        }
    }

    bool failed() const { return failed_; }

private:
    QDir folder_;
    bool failed_ = false;
};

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

QLabel* sectionTitle(const QString& text) {
    auto* label = new QLabel(text);
    theme::setTextRole(label, theme::TextRole::title);
    return label;
}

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
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* bar = new AppBar(QStringLiteral("Kit gallery"));
    bar->addTrailing(makeIconButton(QStringLiteral("sync"), QStringLiteral("Sync")));
    bar->addTrailing(makeIconButton(QStringLiteral("tune"), QStringLiteral("Filters")));
    outer->addWidget(bar);

    auto* scroll = new QScrollArea();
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
    invalid->setProperty("invalid", true);
    column->addWidget(invalid);
    auto* multiLine =
        new QPlainTextEdit(QStringLiteral("A longer note that spans\nseveral lines of text."));
    multiLine->setFixedHeight(90);
    column->addWidget(multiLine);

    column->addWidget(sectionTitle(QStringLiteral("Chips")));
    auto* chips = new QWidget();
    auto* chipFlow = new FlowLayout(chips, 8, 8);
    for (const char* tag : {"#work", "#home", "#ideas", "#reading-list", "#health", "#travel",
                            "#someday", "#family"}) {
        chipFlow->addWidget(makeButton(ButtonStyle::tonal, QString::fromLatin1(tag)));
    }
    column->addWidget(chips);

    column->addWidget(sectionTitle(QStringLiteral("Progress and cards")));
    auto* progressRow = new QHBoxLayout();
    progressRow->addWidget(new Spinner(28));
    auto* progress = new QProgressBar();
    progress->setRange(0, 0);
    progressRow->addWidget(progress, 1);
    column->addLayout(progressRow);
    auto* cardText = new QLabel(
        QStringLiteral("Cards are flat and rounded. Secondary text uses the muted colour."));
    cardText->setWordWrap(true);
    theme::setTextRole(cardText, theme::TextRole::secondary);
    column->addWidget(card(cardText));
    auto* emptyState = new EmptyState(QStringLiteral("inbox"), QStringLiteral("No pages yet"),
                                      QStringLiteral("New page"), [] {});
    column->addWidget(card(emptyState));
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
    return page;
}

void onboarding(Shooter& shooter) {
    for (const QString& locale : TranslationService::supportedLocales()) {
        translations().setLocale(locale);
        for (const Size& size : kSizes) {
            auto* page = new OnboardingPage([] {});
            auto window = makeWindow(size, page);
            for (int index = 0; index < page->pages()->count(); ++index) {
                page->pages()->jumpToPage(index);
                shooter.save(window.get(), QStringLiteral("onboarding-%1-%2-%3")
                                               .arg(index)
                                               .arg(locale, QLatin1String(size.name)));
            }
        }
    }
    translations().setLocale(QStringLiteral("en"));
}

void kit(Shooter& shooter) {
    for (const Size& size : kSizes) {
        const QString suffix = QLatin1String(size.name);
        {
            auto window = makeWindow(size, gallery());
            shooter.save(window.get(), QStringLiteral("kit-gallery-") + suffix);
        }
        {
            auto window = makeWindow(size, gallery());
            auto* dialog = new Dialog(window.get(), QStringLiteral("Delete page?"));
            auto* message =
                new QLabel(QStringLiteral("“Reading list” and its attachments will be deleted."));
            message->setWordWrap(true);
            theme::setTextRole(message, theme::TextRole::secondary);
            dialog->body()->addWidget(message);
            dialog->addButton(QStringLiteral("Cancel"), false);
            dialog->addButton(QStringLiteral("Delete"), true, ButtonStyle::filled, true);
            auto answer = dialog->run();
            shooter.save(window.get(), QStringLiteral("kit-dialog-") + suffix, dialog);
            dialog->finish(QVariant());
        }
        {
            auto window = makeWindow(size, gallery());
            auto* sheet = new BottomSheet(window.get(), QStringLiteral("Move to category"));
            for (const char* name : {"Work", "Home", "Ideas"}) {
                auto* row = makeButton(ButtonStyle::text, QString::fromLatin1(name));
                row->setIcon(material_icons::icon(QStringLiteral("label")));
                row->setStyleSheet(QStringLiteral("text-align: left;"));
                sheet->body()->addWidget(row);
            }
            auto* field = new QLineEdit();
            field->setPlaceholderText(QStringLiteral("New category"));
            sheet->body()->addWidget(field);
            sheet->addButton(QStringLiteral("Cancel"), false);
            sheet->addButton(QStringLiteral("Move"), true, ButtonStyle::filled, true);
            auto answer = sheet->run();
            shooter.save(window.get(), QStringLiteral("kit-sheet-") + suffix);
            sheet->finish(QVariant());
        }
        {
            auto window = makeWindow(size, gallery());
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
    const QDate today(2026, 3, 4);
    test::TaskFactory factory(QDateTime(today, QTime(10, 0)));
    const CategoryLookup lookup = test::twoCategories();
    const QString work = lookup.categories()[0].id();
    const QString home = lookup.categories()[1].id();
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
            DayViewInputs empty = inputs;
            empty.tasks = {};
            auto window = makeWindow(size, new DayView(empty, factory.clock()));
            shooter.save(window.get(), QStringLiteral("tasks-day-view-empty-") + suffix);
        }
        {
            auto window = makeWindow(size, new DayView(inputs, factory.clock()));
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
            options.onSave = [](QString, std::optional<QDateTime>, std::optional<QString>,
                                std::optional<QString>) -> QCoro::Task<void> { co_return; };
            auto answer = showCreateTaskDialog(window.get(), options);
            shooter.save(window.get(), QStringLiteral("tasks-editor-") + suffix);
            auto* sheet = window->findChild<BottomSheet*>(QStringLiteral("task_editor_sheet"));
            // The same editor after a failed save, in the backlog.
            auto* editor = sheet->findChild<CreateTaskDialog*>();
            editor->findChild<QAbstractButton*>(QStringLiteral("task_details_backlog"))->click();
            auto* error = editor->findChild<QLabel*>(QStringLiteral("task-save-error"));
            error->setText(translations().translate(
                QStringLiteral("home.tasks_board_page.snackbar.update.failure")));
            error->show();
            shooter.save(window.get(), QStringLiteral("tasks-editor-backlog-") + suffix);
            sheet->finish(QVariant());
        }
        {
            auto* page = new QWidget();
            auto* column = new QVBoxLayout(page);
            column->setContentsMargins(16, 16, 16, 16);
            QTextDocument text;
            text.setPlainText(QStringLiteral("Dentist tomorrow at 9"));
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
                params.controller = new QTextDocument(page);
                params.controller->setPlainText(text.toPlainText());
                auto* composer = new QuickTaskComposer(params);
                column->addWidget(composer);
                composers.append(composer);
            }
            QuickTaskComposerParams idle;
            idle.hintText =
                translations().translate(QStringLiteral("home.tasks_board_page.capture.hint"));
            idle.controller = new QTextDocument(page);
            column->addWidget(new QuickTaskComposer(idle));
            column->addStretch(1);
            auto window = makeWindow(size, page);
            settle(50);
            for (QuickTaskComposer* composer : composers) composer->field()->setFocus();
            // Focus opens each panel in turn; the last keeps it.
            shooter.save(window.get(), QStringLiteral("tasks-composer-") + suffix);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication application(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: screenshots <output folder>\n";
        return 2;
    }
    theme::apply(application);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(folder.path());
    Shooter shooter(folder);
    onboarding(shooter);
    kit(shooter);
    tasks(shooter);
    settle(300);
    return shooter.failed() ? 1 : 0;
}
