#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <functional>
#include <memory>
#include <optional>

#include "application/online_assistant_values.h"
#include "domain/entities/category_record.h"
#include "domain/entities/repository_task_record.h"
#include "models/task.h"
#include "models/task_list.h"
#include "utils/clock.h"
#include "utils/stream.h"

namespace vellumby {

class CategoriesRepository;
class TasksRepository;

// The tasks tab's model: gives the `Task` records that every task view shows, made of the stored
// task records on the database worker, and is the one way the tab writes tasks. It holds no
// subscription and notifies nobody: the tab listens to `tasks` and `categories`, hands every
// task emission to `acceptRecords` and re-renders from the live queries; a write shows only
// through the next emission.
class TasksViewModel {
public:
    // Deletes a task through the linked deletes (id, whether it is a reminder).
    using DeleteTask = std::function<QCoro::Task<void>(QString id, bool reminder)>;
    // Deletes a category through the linked deletes.
    using DeleteCategory = std::function<QCoro::Task<void>(QString id)>;
    using UuidSource = std::function<QString()>;

    // The confidence from which the assistant's reading of a typed task is taken as it is.
    static constexpr double kSemanticConfidence = 0.65;

    // `clock` gives now and the device's zone (the system clock when not given); `newUuid`
    // draws random version 4 UUIDs as lower-case text by default.
    TasksViewModel(std::shared_ptr<TasksRepository> tasksRepository,
                   std::shared_ptr<CategoriesRepository> categoriesRepository,
                   DeleteTask deleteTask, DeleteCategory deleteCategory,
                   std::shared_ptr<const Clock> clock = {}, UuidSource newUuid = {});

    // Every live task record, in the repository's order, with its task made in the zone the
    // model read last.
    const Stream<TaskList>& tasks() const { return tasks_; }
    // Every live category, in this device's order.
    const Stream<QList<CategoryRecord>>& categories() const { return categories_; }
    // The categories repository the model was made with (the category settings page writes
    // through it).
    const std::shared_ptr<CategoriesRepository>& categoriesRepository() const {
        return categoriesRepository_;
    }
    // The category delete of the linked deletes; the tab calls it, this model never does.
    const DeleteCategory& deleteCategory() const { return deleteCategory_; }

    // Keeps the records of `list` (the latest emission) as they are; a lookup by id finds the
    // last record with that id.
    void acceptRecords(const TaskList& list);
    // The tasks of `list` whose text contains `searchText` (trimmed, any case; empty keeps all),
    // in its order, as they are in the device's zone now: a list made in another zone, or a
    // task whose time is now, is made again here.
    QList<Task> displayTasks(const TaskList& list, const QString& searchText) const;
    // The task or the record of the latest records with this id, or none.
    std::optional<Task> taskFor(const QString& id) const;
    std::optional<RepositoryTaskRecord> recordFor(const QString& id) const;

    // Creates a task, or edits `existing` (the record the screen showed): only what differs
    // from it goes onto the task as stored now, and a task deleted meanwhile fails the save
    // with EntryDeleted. `recurrence` may carry its
    // "@"; `localDateTime` is read as wall-clock date and time (its seconds are dropped), none
    // for an undated task; `utcOffset` ("+HH:MM"/"-HH:MM") replaces the device zone's offset
    // at that time and fails with ArgumentError when malformed, before anything is written.
    // At an offset the store does not take, the instant is kept and written in UTC. Gives true
    // when the edit awaits the user's decision on a conflict (TasksRepository::updateTask).
    QCoro::Task<bool> save(std::optional<QString> categoryId, std::optional<QString> recurrence,
                           std::optional<QDateTime> localDateTime, QString text,
                           std::optional<RepositoryTaskRecord> existing = std::nullopt,
                           std::optional<QString> utcOffset = std::nullopt);
    // A new undated, uncategorised, one-off task.
    QCoro::Task<void> quickCreate(QString text);
    // A new task from the assistant's reading: its title when the reading is confident,
    // otherwise the typed text.
    QCoro::Task<void> saveSemantic(OnlineTaskInterpretation interpretation);
    // Marks a one-off task done when `task` (as shown) is not, else not done; a repeating task
    // is left alone. A task no longer live (one the latest records do not hold, or deleted in
    // the store meanwhile) fails with EntryDeleted, nothing written.
    QCoro::Task<void> toggle(Task task);
    // Gives the task another category (none takes it off); nothing when it has that one.
    QCoro::Task<void> moveToCategory(Task task, std::optional<QString> categoryId);
    // Turns the task into a plain note with the same id. A task no longer live in the store
    // fails with EntryDeleted, nothing written.
    QCoro::Task<void> convertToNote(Task task);
    // Fails with LinkedDeleteRejected or LinkedDeletePending as the linked delete does.
    QCoro::Task<void> deleteTask(Task task);
    // A new random id (for new categories, too).
    QString createId() const { return newUuid_(); }

    // The offset in seconds of "+HH:MM" or "-HH:MM"; anything else fails with ArgumentError
    // naming `utcOffset`.
    static qint64 parseUtcOffset(const QString& text);

private:
    Task taskFromRecord(const RepositoryTaskRecord& record) const;
    // The latest record with this id, or null.
    const RepositoryTaskRecord* latestRecordOf(const QString& id) const;

    std::shared_ptr<TasksRepository> tasksRepository_;
    std::shared_ptr<CategoriesRepository> categoriesRepository_;
    DeleteTask deleteTask_;
    DeleteCategory deleteCategory_;
    std::shared_ptr<const Clock> clock_;
    UuidSource newUuid_;
    // The zone the tasks of the live tasks are made in: the device's zone as last read here.
    std::shared_ptr<TaskListZone> zone_;
    Stream<TaskList> tasks_;
    Stream<QList<CategoryRecord>> categories_;
    QList<RepositoryTaskRecord> latestRecords_;
};

}  // namespace vellumby
