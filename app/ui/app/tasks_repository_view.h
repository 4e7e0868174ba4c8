#pragma once

#include <QCoro/QCoroTask>
#include <QDate>
#include <QPointer>
#include <QTime>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "domain/entities/category_record.h"
#include "domain/entities/repository_task_record.h"
#include "domain/repositories/repository_scope.h"
#include "models/task.h"
#include "models/task_list.h"
#include "ui/app/tasks_repository_controller.h"
#include "ui/tasks/category_lookup.h"
#include "utils/clock.h"
#include "utils/stream.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class QTextDocument;
class QToolButton;

namespace vellumby {

class LazyIndexedStack;
class OnlineAppServices;
class QuickTaskComposer;
class QuickTaskInterpreter;
class Spinner;
class TasksViewModel;

// What the task editor opens with when the tab opens it.
struct TaskEditorRequest {
    std::optional<Task> task{};
    std::optional<QString> initialText{};
    std::optional<QDate> initialDate{};
    std::optional<QTime> initialTime{};
    std::optional<QString> initialCategoryId{};
    std::optional<QString> initialRecurrence{};
};

// The tasks tab ("tasks-<scope>"): follows the scope's task and category queries and shows
// one of six views — 0 the day content (quick task composer above the agenda), 1 the month
// grid, 2 the category board, 3 the backlog, 4 the task list by day, 5 the hour grid — each
// built when first shown. It reads the quick task text with the assistant while the user
// types, saves tasks from the composer and the editor, carries out every write a view asks
// for through the view model and tells the outcome in snack bars, and holds the search field
// ("tasks_search_input") that the shell opens through the controller. Views 1 to 5 show an
// add button ("tasks-add-task").
class TasksRepositoryView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kViewCount = 6;
    static constexpr int kCaptureMaxWidth = 820;

    // `onViewChanged` is the shell's tasks-view change action (kept, not called); `clock`
    // decides today and the local time (the system clock when not given).
    TasksRepositoryView(std::shared_ptr<TasksViewModel> viewModel, RepositoryScope scope,
                        std::shared_ptr<OnlineAppServices> services, int viewIndex,
                        std::function<void(int)> onViewChanged,
                        TasksRepositoryController* controller,
                        std::shared_ptr<const Clock> clock = {}, QWidget* parent = nullptr);
    ~TasksRepositoryView() override;

    // A rebuild by the shell with another selected view or controller.
    void setViewIndex(int index);
    void setController(TasksRepositoryController* controller);

    int viewIndex() const { return viewIndex_; }
    const QDate& selectedDate() const { return selectedDate_; }
    void setSelectedDate(const QDate& date);
    // The tasks the views show (after the search), and the lookup they get.
    const QList<Task>& shownTasks() const { return shown_; }
    const CategoryLookup& categoryLookup() const { return lookup_; }
    bool isSearchOpen() const { return searchOpen_; }
    QLineEdit* searchField() const { return search_; }
    QTextDocument* quickText() const { return quickText_; }
    QuickTaskInterpreter* interpreter() const { return interpreter_; }
    QuickTaskComposer* composer() const { return composer_; }
    LazyIndexedStack* views() const { return views_; }
    QPushButton* addButton() const { return add_; }

    void openSearch();
    void closeSearch();

    // The writes the views ask for; each tells its outcome in a snack bar. A delete asks for
    // confirmation first.
    QCoro::Task<void> toggle(Task task);
    QCoro::Task<void> convert(Task task);
    QCoro::Task<void> remove(Task task);
    QCoro::Task<void> moveToCategory(Task task, std::optional<QString> categoryId);
    // The category delete of the settings page opened from this tab; failures go back to it.
    QCoro::Task<void> deleteCategory(QString id);
    // The composer's submit: the assistant's reading when it is confident and made for this
    // text, else the plain text; a failure is told and passed on.
    QCoro::Task<void> quickCreate(QString text);
    // The composer's parameters action: the editor with the assistant's reading.
    QCoro::Task<void> openParameters(QString text);
    // Opens the task editor; gives whether the task was saved.
    QCoro::Task<bool> showTaskEditor(TaskEditorRequest request);
    // The task detail dialog with the tab's actions.
    void showTask(const Task& task);
    // Pushes the category settings page.
    QCoro::Task<void> manageCategories();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void listen();
    void rebuild();
    void updateViews();
    // The view at `index` when it is the one shown, else none.
    QWidget* shownView(int index) const;
    void updateComposer();
    void placeAddButton();
    QWidget* buildCapture(QWidget* parent);
    void reportFailure(const std::exception& error, const QString& key);

    std::shared_ptr<TasksViewModel> viewModel_;
    RepositoryScope scope_;
    std::shared_ptr<OnlineAppServices> services_;
    int viewIndex_;
    std::function<void(int)> onViewChanged_;
    TasksRepositoryController* controller_ = nullptr;
    TasksRepositoryController::Action openSearchAction_;
    std::shared_ptr<const Clock> clock_;

    Subscription tasksSubscription_;
    Subscription categoriesSubscription_;
    std::optional<TaskList> records_;
    bool tasksFailed_ = false;
    QList<CategoryRecord> categories_;
    QList<Task> shown_;
    CategoryLookup lookup_;
    QDate selectedDate_;
    bool searchOpen_ = false;

    QTextDocument* quickText_;
    QuickTaskInterpreter* interpreter_;
    QStackedLayout* state_;
    Spinner* loading_;
    QLabel* failed_;
    QWidget* content_;
    QWidget* searchRow_;
    QLineEdit* search_;
    QToolButton* searchClose_;
    LazyIndexedStack* views_;
    QuickTaskComposer* composer_ = nullptr;
    QPushButton* add_;
};

}  // namespace vellumby
