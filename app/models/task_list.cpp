#include "models/task_list.h"

namespace vellumby {

TaskList TaskListMaker::make(QList<RepositoryTaskRecord> records, const QTimeZone& zone,
                             const QDateTime& now) {
    if (zone != madeZone_) {
        made_.clear();
        madeZone_ = zone;
    }
    // The kept tasks are updated in place, not copied into a new table: a copy of thousands
    // of records and tasks cost as much as making the tasks anew.
    const quint64 reading = ++reading_;
    // Room for every task at once, each new one moved in rather than copied: the table grown a
    // step at a time moved its tasks again at each step.
    made_.reserve(records.size());
    TaskList list;
    list.zone = zone;
    list.tasks.reserve(records.size());
    qsizetype kept = 0;
    for (const RepositoryTaskRecord& record : records) {
        // A task with neither a schedule nor a creation time takes its time from now: it is
        // made anew every time.
        if (!record.scheduledAt && !record.scheduledOn && !record.createdAt) {
            list.tasks.append(Task::fromRecord(record, zone, now));
            continue;
        }
        auto made = made_.find(record.id);
        if (made == made_.end()) {
            made =
                made_.emplace(record.id, MadeTask{record, Task::fromRecord(record, zone, now), 0});
        } else if (!(made->record == record)) {
            *made = MadeTask{record, Task::fromRecord(record, zone, now), made->reading};
        }
        if (made->reading != reading) ++kept;
        made->reading = reading;
        list.tasks.append(made->task);
    }
    // The tasks of records gone go.
    if (made_.size() > kept) {
        made_.removeIf([reading](const auto& made) { return made.value().reading != reading; });
    }
    list.records = std::move(records);
    return list;
}

}  // namespace vellumby
