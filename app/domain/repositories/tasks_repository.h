#pragma once

#include <QCoro/QCoroTask>
#include <QList>

#include "domain/entities/repository_enums.h"
#include "domain/entities/repository_task_record.h"
#include "domain/repositories/repository_scope.h"
#include "models/task_list.h"
#include "utils/stream.h"

namespace vellumby {

// Selects the tasks to read. Every caller reads all live tasks.
struct TaskQuery {};

// Reads and changes the tasks of one scope.
class TasksRepository : public ScopedRepository {
public:
    // All live tasks: timed first by instant, then dated by day, then undated; ties by
    // position, then id. Emits again after every committed change to the notes.
    virtual Stream<QList<RepositoryTaskRecord>> watchTasks(TaskQuery query = {}) = 0;
    // The same live tasks, each reading made into its tasks in the zone `zone` holds then, on
    // the database worker: the listener's thread gets them ready to show.
    virtual Stream<TaskList> watchTaskList(std::shared_ptr<const TaskListZone> zone) = 0;
    virtual QCoro::Task<QList<RepositoryTaskRecord>> getTasks(TaskQuery query = {}) = 0;
    virtual QCoro::Task<void> saveTask(RepositoryTaskRecord record) = 0;
    // The edit of a task from a screen: `shown` is the task as the screen read it, `edited` the
    // same record with the user's changes. Only the fields the user changed (text, status,
    // schedule, recurrence, category, the person's reminder link) go onto the task as it is
    // now, so what another device changed meanwhile in the others stays. When a pull changed
    // one of the user's fields too since the screen read the task (an account), the edit is
    // based on the version the screen read, so that the server records a conflict the user
    // decides, and it gives true. Fails with EntryDeleted, writing nothing, when the task is no
    // longer live.
    virtual QCoro::Task<bool> updateTask(RepositoryTaskRecord shown,
                                         RepositoryTaskRecord edited) = 0;
    // Sets the status of the live task with this id; gives whether there was one. No live task
    // with this id: nothing is written and it gives false.
    virtual QCoro::Task<bool> setStatus(QString id, RepositoryTaskStatus status) = 0;
    // Turns the live task with this id into a plain note; gives whether there was one. No live
    // task with this id: nothing is written and it gives false.
    virtual QCoro::Task<bool> convertToNote(QString id) = 0;
    // Turns a live plain note into an active task, provided its text is still `expectedContent`.
    virtual QCoro::Task<void> convertNoteToTask(RepositoryTaskRecord record,
                                                QString expectedContent) = 0;
    virtual QCoro::Task<void> deleteTask(QString id) = 0;
};

}  // namespace vellumby
