#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QTimeZone>

#include "domain/entities/repository_task_record.h"
#include "models/task.h"

namespace vellumby {

// One reading of the live tasks: the records as read and, in the same order, the task each
// record makes in `zone`.
struct TaskList {
    QList<RepositoryTaskRecord> records;
    QList<Task> tasks;
    QTimeZone zone;
};

// The zone in which the tasks of the live tasks are made: the one the screen read last. The
// screen sets it, the database worker reads it.
class TaskListZone {
public:
    explicit TaskListZone(QTimeZone zone) : zone_(std::move(zone)) {}

    QTimeZone zone() const {
        QMutexLocker lock(&mutex_);
        return zone_;
    }
    void setZone(const QTimeZone& zone) {
        QMutexLocker lock(&mutex_);
        zone_ = zone;
    }

private:
    mutable QMutex mutex_;
    QTimeZone zone_;
};

// Makes the task lists of one live query, one reading after the other on one thread. A record
// as it was at the last reading gives the task made then: a change of one task among
// thousands remakes that one only.
class TaskListMaker {
public:
    // `now` is the time of a record with neither a schedule nor a creation time.
    TaskList make(QList<RepositoryTaskRecord> records, const QTimeZone& zone, const QDateTime& now);

private:
    struct MadeTask {
        RepositoryTaskRecord record;
        Task task;
        // The reading that showed it last.
        quint64 reading = 0;
    };
    QHash<QString, MadeTask> made_;
    QTimeZone madeZone_;
    quint64 reading_ = 0;
};

}  // namespace vellumby
