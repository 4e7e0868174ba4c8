/*
 * Runs the tasks tab: a stack of six views over one task list, with a search row above and a
 * floating add button. The model's streams deliver categories and records; these are kept here,
 * filtered by the search text and handed to the view shown, while hidden views wait until they are
 * opened. What the user does in a view comes back through callbacks to coroutines that call the
 * model and report the outcome in a snack bar. The capture view also shares one text document with
 * an interpreter, whose reading of the typed text fills in the new task. The tab may be destroyed
 * during a wait, so the coroutines test a guarded pointer before touching it again.
 */
#include "ui/app/tasks_repository_view.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStackedLayout>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/online_app_services.h"
#include "ui/app/category_board.h"
#include "ui/app/lazy_indexed_stack.h"
#include "ui/app/quick_task_interpreter.h"
#include "ui/app/tab_host_common.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/settings/category_settings_page.h"
#include "ui/tasks/tasks_view_model.h"
#include "utils/errors.h"
#include "utils/task_utils.h"
#include "widgets/buttons.h"
#include "widgets/confirm_dialog.h"
#include "widgets/material_icon.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"
#include "widgets/tasks/all_tasks_view.h"
#include "widgets/tasks/backlog_view.h"
#include "widgets/tasks/create_task_dialog.h"
#include "widgets/tasks/day_view.h"
#include "widgets/tasks/growing_text_edit.h"
#include "widgets/tasks/month_view.h"
#include "widgets/tasks/quick_task_composer.h"
#include "widgets/tasks/task_agenda_view.h"
#include "widgets/tasks/task_detail_dialog.h"
#include "widgets/tasks/task_place_message.h"
#include "widgets/window_overlay.h"

namespace vellumby {

namespace {

// The numbers are the positions of the builders in the constructor's list, and the view index
// passed in and out uses them too: a view moved in one place must move in the other.
enum ViewIndex { kCapture = 0, kMonth = 1, kBoard = 2, kBacklog = 3, kAll = 4, kSchedule = 5 };

// With 16 pixels above and below, the lists get 56 + 32 = 88 pixels of empty room at their end.
constexpr int kAddButtonSize = 56;
// The floating add button with its margin, which the lists under it scroll on by.
constexpr int kAddButtonRoom = kAddButtonSize + 2 * 16;

void tell(QWidget* context, const QString& key, const Translator::Arguments& arguments = {}) {
    showSnackBar(context, SnackBarMessage{.text = i18n::tr(key, arguments)});
}

// The editor's save (no offset: the device zone's applies); `contested` learns whether the
// edit awaits the user's decision on a conflict.
QCoro::Task<void> saveEditedTask(std::shared_ptr<TasksViewModel> model,
                                 std::optional<QString> categoryId,
                                 std::optional<QString> recurrence,
                                 std::optional<QDateTime> dateTime, QString text,
                                 std::optional<RepositoryTaskRecord> shown,
                                 std::shared_ptr<bool> contested) {
    // The parameters are taken by value, so the coroutine's frame keeps them through the wait. A
    // save that throws leaves `contested` as it was and passes the exception on to the awaiting
    // caller.
    auto saving = model->save(categoryId, recurrence, dateTime, text, shown);
    *contested = co_await std::move(saving);
}

}  // namespace

// Several initializers use earlier ones: the selected date reads the clock, the search row takes
// the content widget as its parent, and the field and close button take the row. Members are
// initialized in the order the class declares them, so that order must be kept there. A view index
// out of range is clamped to the nearest view, and a null clock becomes the system's.
TasksRepositoryView::TasksRepositoryView(std::shared_ptr<TasksViewModel> viewModel,
                                         RepositoryScope scope,
                                         std::shared_ptr<OnlineAppServices> services, int viewIndex,
                                         std::function<void(int)> onViewChanged,
                                         TasksRepositoryController* controller,
                                         std::shared_ptr<const Clock> clock, QWidget* parent)
    : QWidget(parent),
      viewModel_(std::move(viewModel)),
      scope_(std::move(scope)),
      services_(std::move(services)),
      viewIndex_(qBound(0, viewIndex, kViewCount - 1)),
      onViewChanged_(std::move(onViewChanged)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      selectedDate_(clock_->today()),
      quickText_(new QTextDocument(this)),
      interpreter_(nullptr),
      state_(new QStackedLayout(this)),
      loading_(new Spinner(40)),
      failed_(new QLabel()),
      content_(new QWidget()),
      searchRow_(new QWidget(content_)),
      search_(new QLineEdit(searchRow_)),
      searchClose_(makeIconButton(QStringLiteral("close"), QString(), searchRow_)),
      views_(nullptr),
      add_(makeButton(ButtonStyle::filled, QString(), this)) {
    setObjectName(QStringLiteral("tasks-") + scope_.toString());
    // Made before the stack of views: a tab that opens on the capture view builds it within this
    // constructor, and buildCapture reads the interpreter's state at once.
    interpreter_ = new QuickTaskInterpreter(
        services_, scope_, [this] { return quickText_->toPlainText(); }, clock_, this);

    auto* loadingPage = new QWidget();
    auto* loadingLayout = new QVBoxLayout(loadingPage);
    loadingLayout->addWidget(loading_, 0, Qt::AlignCenter);
    failed_->setObjectName(QStringLiteral("tasks-load-failed"));
    failed_->setAlignment(Qt::AlignCenter);
    failed_->setWordWrap(true);
    state_->addWidget(loadingPage);
    state_->addWidget(failed_);
    state_->addWidget(content_);

    search_->setObjectName(QStringLiteral("tasks_search_input"));
    search_->addAction(
        material_icons::icon(QStringLiteral("search"), QColor::fromRgba(theme::kSecondaryText)),
        QLineEdit::LeadingPosition);
    searchClose_->setObjectName(QStringLiteral("tasks_search_close"));
    auto* searchLayout = new QHBoxLayout(searchRow_);
    searchLayout->setContentsMargins(12, 8, 12, 4);
    searchLayout->addWidget(search_, 1);
    searchLayout->addWidget(searchClose_);
    searchRow_->hide();
    // Each change of the text filters the records already held and refreshes the shown view; the
    // streams are not listened to again.
    connect(search_, &QLineEdit::textChanged, this, &TasksRepositoryView::rebuild);
    connect(searchClose_, &QToolButton::clicked, this, &TasksRepositoryView::closeSearch);
    // Esc in the field closes the search as its close button does; the keyboard goes on in the
    // shown view.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), search_);
    // Esc counts only while the field itself has the keyboard, so dialogs and the views keep their
    // own use of the key.
    escape->setContext(Qt::WidgetShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        closeSearch();
        // closeSearch has taken the focus from the field, so the first child of the shown view
        // that Tab would stop at receives it. Without such a child the keyboard stays with nobody.
        if (QWidget* shown = views_->widgetAt(views_->index())) {
            for (QWidget* child : shown->findChildren<QWidget*>()) {
                if (takesTabFocus(child)) {
                    child->setFocus(Qt::OtherFocusReason);
                    break;
                }
            }
        }
    });

    // Listed in the order of ViewIndex. The views start with empty inputs, because a builder can
    // run before the first list has arrived; updateViews hands them the real ones.
    std::vector<LazyIndexedStack::Builder> builders;
    builders.emplace_back([this](QWidget* parent) -> QWidget* { return buildCapture(parent); });
    // The lists and the schedule under the floating add button scroll on past their end, out of
    // its way.
    builders.emplace_back([this](QWidget* parent) -> QWidget* {
        auto* month = new MonthView(MonthViewInputs{}, clock_, parent);
        month->list()->setEndSpace(kAddButtonRoom);
        return month;
    });
    builders.emplace_back([](QWidget* parent) -> QWidget* {
        return new CategoryBoard(CategoryBoardInputs{}, parent);
    });
    builders.emplace_back([](QWidget* parent) -> QWidget* {
        auto* backlog = new BacklogView(TaskListInputs{}, parent);
        backlog->list()->setEndSpace(kAddButtonRoom);
        return backlog;
    });
    builders.emplace_back([this](QWidget* parent) -> QWidget* {
        auto* all = new AllTasksView(TaskListInputs{}, clock_, parent);
        all->list()->setEndSpace(kAddButtonRoom);
        return all;
    });
    builders.emplace_back([this](QWidget* parent) -> QWidget* {
        DayViewInputs inputs;
        // The schedule may be built long after the tab, so it starts from the date selected by
        // then.
        inputs.selectedDate = selectedDate_;
        auto* schedule = new DayView(inputs, clock_, parent);
        schedule->setEndSpace(kAddButtonRoom);
        return schedule;
    });
    // The stack builds the shown view at once; its inputs follow with the first list.
    views_ = new LazyIndexedStack(std::move(builders), viewIndex_, content_);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(searchRow_);
    column->addWidget(views_, 1);

    add_->setObjectName(QStringLiteral("tasks-add-task"));
    add_->setIcon(material_icons::icon(QStringLiteral("add"), QColor::fromRgba(theme::kOnPrimary)));
    add_->setIconSize(QSize(24, 24));
    add_->setFixedSize(kAddButtonSize, kAddButtonSize);
    add_->setStyleSheet(QStringLiteral("QPushButton { border-radius: 16px; padding: 0; }"));
    // An empty request means a new task: showTaskEditor then starts it on the tab's selected date.
    connect(add_, &QPushButton::clicked, this, [this] { showTaskEditor(TaskEditorRequest{}); });

    connect(quickText_, &QTextDocument::contentsChanged, this,
            [this] { interpreter_->textChanged(quickText_->toPlainText()); });
    connect(interpreter_, &QuickTaskInterpreter::stateChanged, this,
            &TasksRepositoryView::updateComposer);
    // rebuild renews the search hint, the failure text and the shown view, but leaves the composer
    // alone, so its labels need a call of their own.
    connect(&translations(), &TranslationService::localeChanged, this, [this] {
        rebuild();
        updateComposer();
    });

    // These come last because the stream callbacks use the interpreter, the search field and the
    // views, which must exist by then. The final rebuild brings up the loading page if no list has
    // come yet.
    setController(controller);
    listen();
    rebuild();
}

TasksRepositoryView::~TasksRepositoryView() {
    // Clears the registration only if it is still this tab's, so a newer tab that has already
    // attached keeps its search action.
    if (controller_) controller_->detach(openSearchAction_);
    // The views go first, while this tab still answers what they announce on their way out.
    delete content_;
    // The composer lay under the content widget and went with it. The null makes updateComposer
    // return at once if it is called during the rest of the destruction.
    composer_ = nullptr;
}

// Every change of controller makes a new action object, since the controller tells registrations
// apart by pointer. The early return asks for an existing action too, so that the constructor's
// first call goes through even with a null controller.
void TasksRepositoryView::setController(TasksRepositoryController* controller) {
    if (controller == controller_ && openSearchAction_) return;
    if (controller_) controller_->detach(openSearchAction_);
    controller_ = controller;
    QPointer<TasksRepositoryView> self(this);
    // The controller shares ownership of this function and can hold it longer than the tab lives;
    // the guarded pointer then turns the call into nothing.
    openSearchAction_ = std::make_shared<const std::function<void()>>([self] {
        if (self) self->openSearch();
    });
    if (controller_) controller_->attach(openSearchAction_);
}

// Starts both streams and stores their subscriptions in members. The two lists arrive
// independently and in no fixed order, so each callback keeps its own part and rebuilds from
// whatever is there.
void TasksRepositoryView::listen() {
    QPointer<TasksRepositoryView> self(this);
    categoriesSubscription_ = viewModel_->categories().listen(
        [self](const QList<CategoryRecord>& categories) {
            if (!self) return;
            self->categories_ = categories;
            self->interpreter_->setCategories(categories);
            self->rebuild();
        },
        [self](std::exception_ptr) {
            if (!self) return;
            // Without categories the tasks are still worth showing, so this failure empties the
            // lookup and does not bring up the failure page.
            self->categories_.clear();
            self->interpreter_->setCategories({});
            self->rebuild();
        });
    tasksSubscription_ = viewModel_->tasks().listen(
        [self](const TaskList& list) {
            if (!self) return;
            // The model takes the new list before rebuild asks it for the tasks to display.
            self->viewModel_->acceptRecords(list);
            self->records_ = list;
            // A list that arrives after a failure brings the views back.
            self->tasksFailed_ = false;
            self->rebuild();
        },
        [self](std::exception_ptr) {
            if (!self) return;
            // The last records stay in `records_`, but rebuild tests this flag first, so the
            // failure page covers them until a new list comes.
            self->tasksFailed_ = true;
            self->rebuild();
        });
}

// Picks one of the three pages: failure first, then loading while no list has come, else the
// content. Texts are set again on each run, which is how a change of language reaches them.
void TasksRepositoryView::rebuild() {
    search_->setPlaceholderText(
        i18n::tr(QStringLiteral("home.tasks_board_page.capture.search_hint")));
    failed_->setText(i18n::tr(QStringLiteral("repository_ui.load_failed")));
    if (tasksFailed_) {
        state_->setCurrentWidget(failed_);
    } else if (!records_) {
        state_->setCurrentWidget(loading_->parentWidget());
    } else {
        // Both results must be renewed before updateViews, which reads them from the members. The
        // lookup also serves the editor and the detail dialog.
        shown_ = viewModel_->displayTasks(*records_, search_->text());
        lookup_ = tasksTabCategoryLookup(categories_);
        state_->setCurrentWidget(content_);
        updateViews();
    }
    // Comes last, because the button's visibility depends on the page just chosen.
    placeAddButton();
}

// Hands the filtered tasks, the lookup and the callbacks to the shown view. It filters nothing
// itself, so it may run only once rebuild has filled `shown_` and `lookup_`.
void TasksRepositoryView::updateViews() {
    TaskActions actions;
    QPointer<TasksRepositoryView> self(this);
    // The handlers drop the task a coroutine returns; QCoro starts it at once and it runs on
    // alone. No caller sees its exception, so toggle, convert and remove report an `Error`
    // themselves.
    actions.onToggle = [self](const Task& task) {
        if (self) self->toggle(task);
    };
    actions.onEdit = [self](const Task& task) {
        if (self) self->showTaskEditor(TaskEditorRequest{.task = task});
    };
    actions.onConvert = [self](const Task& task) {
        if (self) self->convert(task);
    };
    actions.onDelete = [self](const Task& task) {
        if (self) self->remove(task);
    };
    const auto onDateChanged = [self](const QDate& date) {
        if (self) self->setSelectedDate(date);
    };
    // The same test as the one that picks the tasks shown.
    const bool searched = !search_->text().trimmed().isEmpty();

    // Only the view shown takes the new inputs: each view takes them anew when it is shown
    // (`setViewIndex`), so one that is not stays as it is, instead of sorting and laying out
    // thousands of tasks on every change that nobody sees.
    if (auto* capture = shownView(kCapture)) {
        // The capture page holds the composer beside the agenda, so the agenda is looked up among
        // its children; the composer gets its values from updateComposer.
        if (auto* agenda = capture->findChild<TaskAgendaView*>()) {
            TaskAgendaInputs inputs;
            inputs.tasks = shown_;
            // Told relative to the agenda's today, read once per rebuild: the system's zone is
            // looked up again on every read of the clock.
            inputs.dateLabel = [](const QDate& date, const QDate& today) {
                return agendaDateLabel(date, today, translations().locale());
            };
            if (searched) {
                // A search that matches nothing says so, not that nothing is planned.
                inputs.emptyTitle = i18n::tr(QStringLiteral("home.tasks_board_page.empty.search"));
            } else {
                inputs.emptyTitle =
                    i18n::tr(QStringLiteral("home.tasks_board_page.capture.empty_title"));
                // Without the assistant a typed task is saved without a date.
                inputs.emptyHint = i18n::tr(
                    services_ && services_->isAvailable()
                        ? QStringLiteral("home.tasks_board_page.capture.empty_hint")
                        : QStringLiteral("home.tasks_board_page.capture.empty_hint_manual"));
            }
            inputs.categoryLookup = lookup_;
            inputs.onOpen = [self](const Task& task) {
                if (self) self->showTask(task);
            };
            inputs.onToggle = actions.onToggle;
            inputs.onDelete = actions.onDelete;
            agenda->setInputs(inputs);
        }
    }
    if (auto* month = qobject_cast<MonthView*>(shownView(kMonth))) {
        month->setInputs(MonthViewInputs{shown_, selectedDate_, onDateChanged, actions, lookup_,
                                         viewIndex_ == kMonth});
    }
    if (auto* board = qobject_cast<CategoryBoard*>(shownView(kBoard))) {
        CategoryBoardInputs inputs;
        inputs.tasks = shown_;
        inputs.categoryLookup = lookup_;
        inputs.onMove = [self](const Task& task, std::optional<QString> categoryId) {
            if (self) self->moveToCategory(task, categoryId);
        };
        inputs.onOpen = [self](const Task& task) {
            if (self) self->showTask(task);
        };
        inputs.onToggle = actions.onToggle;
        inputs.onDelete = actions.onDelete;
        inputs.onManage = [self] {
            if (self) self->manageCategories();
        };
        board->setInputs(inputs);
    }
    if (auto* backlog = qobject_cast<BacklogView*>(shownView(kBacklog))) {
        backlog->setInputs(TaskListInputs{shown_, actions, lookup_, searched});
    }
    if (auto* all = qobject_cast<AllTasksView*>(shownView(kAll))) {
        all->setInputs(TaskListInputs{shown_, actions, lookup_, searched});
    }
    if (auto* day = qobject_cast<DayView*>(shownView(kSchedule))) {
        day->setInputs(DayViewInputs{shown_, selectedDate_, onDateChanged, actions, lookup_,
                                     viewIndex_ == kSchedule});
    }
}

// Gives null both for a view that is not shown and for one not built yet, so updateViews passes
// over either with the same test.
QWidget* TasksRepositoryView::shownView(int index) const {
    return index == viewIndex_ ? views_->widgetAt(index) : nullptr;
}

QWidget* TasksRepositoryView::buildCapture(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("tasks-capture"));
    auto* column = new QWidget(page);
    column->setMaximumWidth(kCaptureMaxWidth);
    QuickTaskComposerParams params;
    params.controller = quickText_;
    composer_ = new QuickTaskComposer(params, column);
    // The document's own changes are connected in the constructor, but the field exists only from
    // here on, so its cursor moves are connected when the view is built.
    connect(composer_->field(), &QPlainTextEdit::cursorPositionChanged, this,
            [this] { interpreter_->textChanged(quickText_->toPlainText()); });
    auto* agenda = new TaskAgendaView(TaskAgendaInputs{}, clock_, column);
    auto* inner = new QVBoxLayout(column);
    inner->setContentsMargins(16, 12, 16, 0);
    inner->setSpacing(12);
    inner->addWidget(composer_);
    inner->addWidget(agenda, 1);
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    // The column has all the stretch until it reaches its maximum width; what is left then goes to
    // the two sides and keeps it centred.
    outer->addStretch(0);
    outer->addWidget(column, 1);
    outer->addStretch(0);
    // The composer was made with little more than the shared document. This gives it its labels
    // and handlers now, not at the next change of the interpreter or the language.
    updateComposer();
    return page;
}

// Translates the interpreter's state into what the composer shows. Until the capture view has been
// built there is no composer, and the state is read when buildCapture calls this.
void TasksRepositoryView::updateComposer() {
    if (!composer_) return;
    const QuickTaskSemanticState& state = interpreter_->state();
    QuickTaskComposerParams params;
    params.hintText = i18n::tr(QStringLiteral("home.tasks_board_page.capture.hint"));
    params.scheduleLabel = semanticScheduleLabel(state, clock_->today(), translations().locale());
    params.parametersLabel = i18n::tr(QStringLiteral("home.tasks_board_page.capture.parameters"));
    params.onSubmit = [this](QString text) { return quickCreate(std::move(text)); };
    params.onOpenParameters = [this](QString text) { openParameters(std::move(text)); };
    params.controller = quickText_;
    params.scheduleBusy = state.pending || state.interpreting;
    params.scheduleFailed = state.failed;
    params.scheduleFound = state.interpretation && state.interpretation->scheduledAt;
    // Submitting waits while a reading is pending or under way, so that quickCreate can use the
    // reading of the finished text.
    params.submitAllowed = !state.pending && !state.interpreting;
    if (state.interpretation) params.scheduleEvidence = state.interpretation->evidence;
    composer_->setParams(params);
}

void TasksRepositoryView::setViewIndex(int index) {
    // Changed before any rebuild, since shownView compares against it; with the old index the new
    // view would get no inputs.
    viewIndex_ = qBound(0, index, kViewCount - 1);
    // A view built before takes the inputs it missed while hidden before it shows, so that it
    // shows them as they are; a new one is built by showing it, then takes them.
    const bool built = views_->widgetAt(viewIndex_) != nullptr;
    if (built) rebuild();
    views_->setIndex(viewIndex_);
    if (!built) rebuild();
}

void TasksRepositoryView::setSelectedDate(const QDate& date) {
    selectedDate_ = date;
    // The date does not change which tasks match, so the filter is not run again. On the loading
    // or failure page the new date waits in the member for the next rebuild.
    if (state_->currentWidget() == content_) updateViews();
}

void TasksRepositoryView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeAddButton();
}

void TasksRepositoryView::placeAddButton() {
    // In the capture view the composer takes new tasks, and without a loaded list there is nothing
    // to add to, so the button is hidden in both cases. It lies in no layout, which is why each
    // resize must place it anew.
    add_->setVisible(viewIndex_ != kCapture && state_->currentWidget() == content_);
    placeFloatingButton(add_);
}

void TasksRepositoryView::openSearch() {
    searchOpen_ = true;
    searchRow_->show();
    QPointer<TasksRepositoryView> self(this);
    // The focus is set on the next turn of the event loop, when the row has been shown. The search
    // may have been closed in between, hence the second test.
    QTimer::singleShot(0, this, [self] {
        if (self && self->searchOpen_) self->search_->setFocus(Qt::OtherFocusReason);
    });
}

void TasksRepositoryView::closeSearch() {
    // Clearing a non-empty field emits textChanged, and the rebuild that follows brings back the
    // full list.
    search_->clear();
    search_->clearFocus();
    searchOpen_ = false;
    searchRow_->hide();
}

void TasksRepositoryView::reportFailure(const std::exception& error, const QString& key) {
    showSnackBar(this, SnackBarMessage{.text = userErrorMessage(error), .error = true, .key = key});
}

QCoro::Task<void> TasksRepositoryView::toggle(Task task) {
    // The pattern of the coroutines here: the guarded pointer tells whether the tab is still there
    // after a wait, and the local copy of the model keeps it alive until the change is stored,
    // even if the tab goes.
    QPointer<TasksRepositoryView> self(this);
    const std::shared_ptr<TasksViewModel> model = viewModel_;
    // Read before the wait, as the message must name the change from the state the user saw.
    const bool wasCompleted = task.isCompleted();
    try {
        co_await model->toggle(task);
    } catch (const Error& error) {
        if (self) reportFailure(error, QStringLiteral("task-toggle-error"));
        co_return;
    }
    // A repeating task is not marked done: there is nothing to report.
    if (!self || task.isRecurring()) co_return;
    tell(this, wasCompleted ? QStringLiteral("home.tasks_board_page.snackbar.toggle.uncompleted")
                            : QStringLiteral("home.tasks_board_page.snackbar.toggle.completed"));
}

QCoro::Task<void> TasksRepositoryView::convert(Task task) {
    QPointer<TasksRepositoryView> self(this);
    const std::shared_ptr<TasksViewModel> model = viewModel_;
    try {
        co_await model->convertToNote(task);
    } catch (const Error& error) {
        if (self) reportFailure(error, QStringLiteral("task-convert-error"));
        co_return;
    }
    if (self) tell(this, QStringLiteral("home.tasks_board_page.snackbar.convert.success"));
}

QCoro::Task<void> TasksRepositoryView::remove(Task task) {
    QPointer<TasksRepositoryView> self(this);
    const std::shared_ptr<TasksViewModel> model = viewModel_;
    // A repeating task is one record: its delete takes every repetition.
    const bool series = task.isRecurring();
    // The wording is chosen by `series`, so that the user confirms the loss of all repetitions and
    // not of one day.
    const QString title =
        i18n::tr(series ? QStringLiteral("home.tasks_board_page.delete_dialog.series_title")
                        : QStringLiteral("home.tasks_board_page.delete_dialog.title"));
    const QString message =
        i18n::tr(series ? QStringLiteral("home.tasks_board_page.delete_dialog.series_message")
                        : QStringLiteral("home.tasks_board_page.delete_dialog.message"),
                 {{QStringLiteral("title"), task.content()}});
    const bool confirmed = co_await confirm(this, message, title);
    // The tab can close while the question is open; the delete then does not run, even if it was
    // confirmed.
    if (!self || !confirmed) co_return;
    try {
        co_await model->deleteTask(task);
    } catch (const Error& error) {
        if (self) reportFailure(error, QStringLiteral("task-delete-error"));
    }
}

QCoro::Task<void> TasksRepositoryView::moveToCategory(Task task,
                                                      std::optional<QString> categoryId) {
    QPointer<TasksRepositoryView> self(this);
    const std::shared_ptr<TasksViewModel> model = viewModel_;
    try {
        co_await model->moveToCategory(task, categoryId);
    } catch (const Error& error) {
        if (self) reportFailure(error, QStringLiteral("task-category-error"));
    }
}

QCoro::Task<void> TasksRepositoryView::deleteCategory(QString id) {
    // The callable is kept in a local until the wait ends: if it is a lambda coroutine, it reads
    // its captures from this object while it runs.
    const TasksViewModel::DeleteCategory action = viewModel_->deleteCategory();
    co_await action(id);
}

QCoro::Task<void> TasksRepositoryView::quickCreate(QString text) {
    QPointer<TasksRepositoryView> self(this);
    const std::shared_ptr<TasksViewModel> model = viewModel_;
    const QString trimmed = text.trimmed();
    const std::optional<OnlineTaskInterpretation> reading =
        interpreter_->currentInterpretation(trimmed);
    // A reading below the confidence limit is set aside and the trimmed text is saved as typed,
    // without the date, category or title that was read from it.
    const bool semantic = reading && reading->confidence >= TasksViewModel::kSemanticConfidence;
    try {
        if (semantic) {
            co_await model->saveSemantic(*reading);
        } else {
            co_await model->quickCreate(trimmed);
        }
    } catch (const Error& error) {
        if (self) reportFailure(error, QStringLiteral("quick-task-save-error"));
        // The message is already shown; the exception still goes on through the returned task, so
        // that whoever submitted the text learns that it was not saved.
        throw;
    }
    // A task without a date leaves the agenda: say where it went.
    if (self && !(semantic && reading->scheduledAt)) {
        // Reached by a plain save and by a reading without a date. A reading with a date but too
        // little confidence counts as plain: its date was not saved, so the message is shown.
        showSnackBar(
            self,
            {.text = i18n::tr(QStringLiteral("home.tasks_board_page.snackbar.create.backlog")),
             .key = QStringLiteral("quick-task-backlog")});
    }
}

QCoro::Task<void> TasksRepositoryView::openParameters(QString text) {
    QPointer<TasksRepositoryView> self(this);
    const QString trimmed = text.trimmed();
    const std::optional<OnlineTaskInterpretation> reading =
        interpreter_->currentInterpretation(trimmed);
    TaskEditorRequest request;
    // Only a confident reading replaces the typed text with its title. Date, category and
    // recurrence are filled in at any confidence, because the user sees them in the editor and can
    // change them before saving.
    request.initialText = reading && reading->confidence >= TasksViewModel::kSemanticConfidence
                              ? reading->title
                              : trimmed;
    if (reading) {
        if (reading->scheduledAt) {
            request.initialDate = reading->scheduledAt->date();
            request.initialTime = reading->scheduledAt->time();
        }
        request.initialCategoryId = reading->categoryId;
        request.initialRecurrence = reading->recurrence;
    }
    const bool saved = co_await showTaskEditor(request);
    // A cancelled editor leaves the typed text in place, so nothing has to be written again.
    if (saved && self) quickText_->setPlainText(QString());
}

QCoro::Task<bool> TasksRepositoryView::showTaskEditor(TaskEditorRequest request) {
    QPointer<TasksRepositoryView> self(this);
    const std::shared_ptr<TasksViewModel> model = viewModel_;
    CreateTaskDialogOptions options;
    // An undated task's date-time is only when it was written down: a date given to it starts
    // from the tab's date, as a new task's does.
    const bool datedTask = request.task && TaskUtils::hasExplicitDate(*request.task);
    // The request's own date wins, then the day of a dated task, then the tab's date. An undated
    // task written down on 3 March and opened while the tab is on 10 March therefore starts from
    // 10 March.
    options.initialDate = request.initialDate ? *request.initialDate
                          : datedTask         ? request.task->dateTime().date()
                                              : selectedDate_;
    options.initialTime = request.initialTime;
    options.categoryLookup = lookup_;
    options.task = request.task;
    options.initialText = request.initialText;
    options.initialCategoryId = request.initialCategoryId;
    options.initialRecurrence = request.initialRecurrence;
    options.clock = clock_;
    const std::optional<QString> taskId =
        request.task ? std::optional<QString>(request.task->id()) : std::nullopt;
    // The record of an edited task as the editor shows it: the save changes only what the
    // user changed in it, on the task as stored then.
    const std::optional<RepositoryTaskRecord> shown =
        taskId ? model->recordFor(*taskId) : std::nullopt;
    // Shared with onSave, which runs inside the dialog while this coroutine waits; both results
    // are read here after the dialog has closed.
    auto contested = std::make_shared<bool>(false);
    auto savedDay = std::make_shared<std::optional<QDate>>();
    // Captures no pointer to the tab, so a save that is under way can finish without it. The day
    // is written on each attempt, and after a failed one the next overwrites it.
    options.onSave = [model, shown, contested, savedDay](
                         QString text, std::optional<QDateTime> dateTime,
                         std::optional<QString> categoryId, std::optional<QString> recurrence) {
        *savedDay = dateTime ? std::optional<QDate>(dateTime->date()) : std::nullopt;
        return saveEditedTask(model, categoryId, recurrence, dateTime, text, shown, contested);
    };
    const std::optional<QDate> dayBefore =
        datedTask ? std::optional<QDate>(request.task->dateTime().date()) : std::nullopt;
    const bool saved = co_await showCreateTaskDialog(this, options);
    if (saved && self) {
        // The grids that show the tab's date go to the saved task's day, so it is in sight.
        if (*savedDay && *savedDay != selectedDate_ &&
            (viewIndex_ == kMonth || viewIndex_ == kSchedule))
            setSelectedDate(**savedDay);
        // New tasks and conflicts are settled first; then the days are compared. A task moved from
        // 9:00 to 15:00 on 5 May keeps its day and gets the plain message, as does an undated one
        // left undated. Removing the date leaves none against 5 May, so the message names the new
        // place.
        if (!taskId) {
            tell(this, QStringLiteral("home.tasks_board_page.snackbar.create.success"));
        } else if (*contested) {
            tell(this, QStringLiteral("home.tasks_board_page.snackbar.update.conflict"));
        } else if (*savedDay == dayBefore) {
            tell(this, QStringLiteral("home.tasks_board_page.snackbar.update.success"));
        } else {
            // The task went to another day or to the backlog, most often out of sight: the
            // message says where.
            showSnackBar(
                this, SnackBarMessage{.text = taskPlaceMessage(*savedDay, false, clock_->today())});
        }
    }
    co_return saved;
}

// Each handler holds its own copy of the task as it was when the dialog opened, so none depends on
// the caller's reference.
void TasksRepositoryView::showTask(const Task& task) {
    QPointer<TasksRepositoryView> self(this);
    TaskDetailActions actions;
    actions.onEdit = [self, task] {
        if (self) self->showTaskEditor(TaskEditorRequest{.task = task});
    };
    actions.onDelete = [self, task] {
        if (self) self->remove(task);
    };
    actions.onConvertToNote = [self, task] {
        if (self) self->convert(task);
    };
    actions.onToggle = [self, task] {
        if (self) self->toggle(task);
    };
    showTaskDetailDialog(this, task, lookup_, std::move(actions), clock_);
}

QCoro::Task<void> TasksRepositoryView::manageCategories() {
    Navigator* navigator = Navigator::of(this);
    if (!navigator) co_return;
    const std::shared_ptr<TasksViewModel> model = viewModel_;
    // The page's handlers capture the model and not the tab, so they go on working if the tab is
    // replaced while the page is open.
    auto* page = new RepositoryCategorySettingsPage(
        model->categoriesRepository(),
        [model](QString id) { return model->deleteCategory()(std::move(id)); },
        [model] { return model->createId(); });
    co_await navigator->push(page);
}

}  // namespace vellumby
