#pragma once

#include <QCoro/QCoroTask>
#include <QList>

#include "domain/entities/repository_enums.h"
#include "domain/entities/repository_task_record.h"
#include "domain/repositories/repository_scope.h"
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
    virtual QCoro::Task<QList<RepositoryTaskRecord>> getTasks(TaskQuery query = {}) = 0;
    virtual QCoro::Task<void> saveTask(RepositoryTaskRecord record) = 0;
    virtual QCoro::Task<void> setStatus(QString id, RepositoryTaskStatus status) = 0;
    virtual QCoro::Task<void> convertToNote(QString id) = 0;
    // Turns a live plain note into an active task, provided its text is still `expectedContent`.
    virtual QCoro::Task<void> convertNoteToTask(RepositoryTaskRecord record,
                                                QString expectedContent) = 0;
    virtual QCoro::Task<void> deleteTask(QString id) = 0;
};

}  // namespace vellumby
