#include "ui/tasks/tasks_view_model.h"

#include <QRegularExpression>
#include <QUuid>
#include <algorithm>

#include "domain/repositories/categories_repository.h"
#include "domain/repositories/entry_deleted.h"
#include "domain/repositories/tasks_repository.h"
#include "utils/date_time_utils.h"
#include "utils/errors.h"
#include "utils/task_schedule.h"

namespace vellumby {

namespace {

// The stored rule of a recurrence given with or without its "@"; none for no rule.
std::optional<QString> storedRule(const std::optional<QString>& recurrence) {
    if (!recurrence) return std::nullopt;
    QString rule = *recurrence;
    const qsizetype at = rule.indexOf(QLatin1Char('@'));
    if (at >= 0) rule.remove(at, 1);
    // An "@" alone is no rule: an empty rule would read as none everywhere else.
    if (rule.isEmpty()) return std::nullopt;
    return rule;
}

bool timelessTaskRecord(const RepositoryTaskRecord& record) {
    return !record.scheduledAt && !record.scheduledOn && !record.createdAt;
}

bool anyTimelessTaskRecord(const QList<RepositoryTaskRecord>& records) {
    return std::any_of(records.cbegin(), records.cend(), timelessTaskRecord);
}

}  // namespace

TasksViewModel::TasksViewModel(std::shared_ptr<TasksRepository> tasksRepository,
                               std::shared_ptr<CategoriesRepository> categoriesRepository,
                               DeleteTask deleteTask, DeleteCategory deleteCategory,
                               std::shared_ptr<const Clock> clock, UuidSource newUuid)
    : tasksRepository_(std::move(tasksRepository)),
      categoriesRepository_(std::move(categoriesRepository)),
      deleteTask_(std::move(deleteTask)),
      deleteCategory_(std::move(deleteCategory)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      newUuid_(std::move(newUuid)) {
    if (!newUuid_) {
        newUuid_ = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); };
    }
    zone_ = std::make_shared<TaskListZone>(clock_->timeZone());
    tasks_ = tasksRepository_->watchTaskList(zone_);
    categories_ = categoriesRepository_->watchCategories();
}

void TasksViewModel::acceptRecords(const TaskList& list) {
    // The emission itself is kept, shared, not copied into a table by id: each emission of
    // thousands of tasks paid for that table on the UI thread, while a task is looked up only
    // when the user acts on one.
    latestRecords_ = list.records;
}

QList<Task> TasksViewModel::displayTasks(const TaskList& list, const QString& searchText) const {
    const QString needle = searchText.trimmed().toLower();
    // The clock is read once for the whole list: the system zone is looked up anew on each
    // reading, a cost that thousands of tasks would multiply.
    const QTimeZone zone = clock_->timeZone();
    // A list made in a zone the device has left since is made again here, and the next
    // readings are made in the new zone.
    const bool remade = zone != list.zone;
    if (remade) zone_->setZone(zone);
    const QDateTime now = clock_->now();
    QList<Task> tasks;
    // The whole list as made, shared: nothing of it is made or copied on this thread.
    if (needle.isEmpty() && !remade && !anyTimelessTaskRecord(list.records)) return list.tasks;
    tasks.reserve(list.tasks.size());
    for (qsizetype i = 0; i < list.records.size(); ++i) {
        const RepositoryTaskRecord& record = list.records.at(i);
        if (!needle.isEmpty() && !record.rawContent.toLower().contains(needle)) continue;
        // A task with neither a schedule nor a creation time takes its time from now.
        if (remade || timelessTaskRecord(record)) {
            tasks.append(Task::fromRecord(record, zone, now));
        } else {
            tasks.append(list.tasks.at(i));
        }
    }
    return tasks;
}

std::optional<Task> TasksViewModel::taskFor(const QString& id) const {
    const RepositoryTaskRecord* found = latestRecordOf(id);
    if (!found) return std::nullopt;
    return taskFromRecord(*found);
}

std::optional<RepositoryTaskRecord> TasksViewModel::recordFor(const QString& id) const {
    const RepositoryTaskRecord* found = latestRecordOf(id);
    if (!found) return std::nullopt;
    return *found;
}

const RepositoryTaskRecord* TasksViewModel::latestRecordOf(const QString& id) const {
    // The last one with the id: a later record wins.
    for (auto record = latestRecords_.crbegin(); record != latestRecords_.crend(); ++record)
        if (record->id == id) return &*record;
    return nullptr;
}

Task TasksViewModel::taskFromRecord(const RepositoryTaskRecord& record) const {
    return Task::fromRecord(record, clock_->timeZone(), clock_->now());
}

QCoro::Task<bool> TasksViewModel::save(std::optional<QString> categoryId,
                                       std::optional<QString> recurrence,
                                       std::optional<QDateTime> localDateTime, QString text,
                                       std::optional<RepositoryTaskRecord> existing,
                                       std::optional<QString> utcOffset) {
    const QDateTime now = clock_->now().toUTC();
    // The wall-clock date and time, to the minute.
    std::optional<QDate> localDate;
    std::optional<QTime> localTime;
    if (localDateTime) {
        localDate = localDateTime->date();
        localTime = QTime(localDateTime->time().hour(), localDateTime->time().minute());
    }

    // A given offset is checked even for an undated task, so a malformed one never saves.
    qint64 offsetSeconds = 0;
    if (utcOffset) {
        offsetSeconds = parseUtcOffset(*utcOffset);
    } else if (localDate) {
        const QTimeZone zone = clock_->timeZone();
        offsetSeconds = zone.offsetFromUtc(wallClockDateTime(*localDate, *localTime, zone));
    }

    RepositoryTaskRecord record;
    if (localDate) {
        const TaskSchedule::Stored schedule =
            TaskSchedule::stored(*localDate, *localTime, offsetSeconds);
        record.scheduledAt = schedule.instant;
        record.scheduledLocalDate = schedule.localDate;
        record.scheduledLocalTime = schedule.localTime;
        record.utcOffset = schedule.utcOffset;
    }
    record.rawContent = text.trimmed();
    record.categoryId = std::move(categoryId);
    record.recurrenceRule = storedRule(recurrence);
    record.updatedAt = now;
    if (existing) {
        record.id = existing->id;
        record.documentId = existing->documentId;
        record.status = existing->status;
        record.personId = existing->personId;
        record.reminderId = existing->reminderId;
        record.importantDateId = existing->importantDateId;
        record.position = existing->position;
        record.createdAt = existing->createdAt;
    } else {
        record.id = newUuid_();
        record.documentId = newUuid_();
        record.status = RepositoryTaskStatus::active;
        record.position = 0;
        record.createdAt = now;
    }
    if (existing) co_return co_await tasksRepository_->updateTask(*existing, record);
    co_await tasksRepository_->saveTask(record);
    co_return false;
}

QCoro::Task<void> TasksViewModel::quickCreate(QString text) {
    co_await save(std::nullopt, std::nullopt, std::nullopt, std::move(text));
}

QCoro::Task<void> TasksViewModel::saveSemantic(OnlineTaskInterpretation interpretation) {
    QString text = interpretation.confidence >= kSemanticConfidence ? interpretation.title
                                                                    : interpretation.text;
    co_await save(interpretation.categoryId, interpretation.recurrence, interpretation.scheduledAt,
                  std::move(text), std::nullopt, interpretation.utcOffset);
}

QCoro::Task<void> TasksViewModel::toggle(Task task) {
    // A task shown on a screen that the latest records no longer hold was deleted (or made a
    // note) since: the tick is refused rather than passed over as if it had been done.
    const auto record = recordFor(task.id());
    if (!record) throw EntryDeleted(QStringLiteral("task"), task.id());
    if (TaskSchedule::repeats(record->recurrenceRule)) co_return;
    // The state the user saw the task change to, not the opposite of the stored one: a pull
    // may have changed the status since the task was shown.
    const RepositoryTaskStatus status =
        task.isCompleted() ? RepositoryTaskStatus::active : RepositoryTaskStatus::completed;
    // No live task in the store: deleted since the latest records were read.
    if (!co_await tasksRepository_->setStatus(record->id, status))
        throw EntryDeleted(QStringLiteral("task"), record->id);
}

QCoro::Task<void> TasksViewModel::moveToCategory(Task task, std::optional<QString> categoryId) {
    const auto shown = recordFor(task.id());
    if (!shown || shown->categoryId == categoryId) co_return;
    RepositoryTaskRecord edited = *shown;
    edited.categoryId = std::move(categoryId);
    edited.updatedAt = clock_->now().toUTC();
    co_await tasksRepository_->updateTask(*shown, std::move(edited));
}

QCoro::Task<void> TasksViewModel::convertToNote(Task task) {
    // No live task in the store: deleted (or made a note) since the task was shown.
    if (!co_await tasksRepository_->convertToNote(task.id()))
        throw EntryDeleted(QStringLiteral("task"), task.id());
}

QCoro::Task<void> TasksViewModel::deleteTask(Task task) { co_await deleteTask_(task.id(), false); }

qint64 TasksViewModel::parseUtcOffset(const QString& text) {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("([+-])([0-9]{2}):([0-9]{2})")));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        throw ArgumentError(QStringLiteral("utcOffset"),
                            QStringLiteral("Expected an offset of the form +HH:MM or -HH:MM"),
                            text);
    }
    const qint64 seconds =
        match.captured(2).toLongLong() * 3600 + match.captured(3).toLongLong() * 60;
    return match.captured(1) == QLatin1String("-") ? -seconds : seconds;
}

}  // namespace vellumby
