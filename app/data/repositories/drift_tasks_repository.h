#pragma once

#include <QTimeZone>
#include <memory>

#include "data/repositories/drift_repository_store.h"
#include "domain/repositories/tasks_repository.h"

namespace vellumby {

// Tasks over the scope's database: note rows of kind task.
class DriftTasksRepository : public TasksRepository {
public:
    // `timeZone` decides the local day of a task's creation (its journal day).
    explicit DriftTasksRepository(std::shared_ptr<DriftRepositoryStore> store,
                                  QTimeZone timeZone = QTimeZone::systemTimeZone());

    RepositoryScope scope() const override { return store_->scope(); }

    Stream<QList<RepositoryTaskRecord>> watchTasks(TaskQuery query = {}) override;
    Stream<TaskList> watchTaskList(std::shared_ptr<const TaskListZone> zone) override;
    QCoro::Task<QList<RepositoryTaskRecord>> getTasks(TaskQuery query = {}) override;
    QCoro::Task<void> saveTask(RepositoryTaskRecord record) override;
    QCoro::Task<bool> updateTask(RepositoryTaskRecord shown, RepositoryTaskRecord edited) override;
    QCoro::Task<bool> setStatus(QString id, RepositoryTaskStatus status) override;
    QCoro::Task<bool> convertToNote(QString id) override;
    QCoro::Task<void> convertNoteToTask(RepositoryTaskRecord record,
                                        QString expectedContent) override;
    QCoro::Task<void> deleteTask(QString id) override;

    // Inside a caller's write: moves the instants of timed active tasks to a new UTC offset;
    // gives the number of tasks read.
    static int rescheduleTasks(DriftWriteContext& context, const QString& utcOffset);
    // The pieces of rescheduleTasks, for a caller that spreads the tasks over several
    // writes: the timed active tasks (full rows) in id order, and the move of one of them.
    static SqlRows timedTasks(DriftWriteContext& context);
    static void rescheduleTask(DriftWriteContext& context, const SqlRow& task,
                               const QString& utcOffset);

    static RepositoryTaskRecord recordFromRow(const SqlRow& row);

private:
    std::shared_ptr<DriftRepositoryStore> store_;
    QTimeZone timeZone_;
};

}  // namespace vellumby
