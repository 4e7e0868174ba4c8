#pragma once

#include <QDateTime>
#include <QTimeZone>
#include <memory>

#include "domain/entities/repository_task_record.h"
#include "models/task.h"
#include "ui/tasks/category_lookup.h"
#include "utils/clock.h"

namespace vellumby::test {

// Tasks as the task views get them, built from records the way the tasks view model builds
// them, in one zone with a clock standing at `now`.
class TaskFactory {
public:
    TaskFactory(QDateTime localNow, QTimeZone zone = QTimeZone("Europe/Moscow"))
        : zone_(std::move(zone)),
          clock_(std::make_shared<FixedClock>(QDateTime(localNow.date(), localNow.time(), zone_),
                                              zone_)) {}

    const std::shared_ptr<FixedClock>& clock() const { return clock_; }
    const QTimeZone& zone() const { return zone_; }

    // A one-off task at `time` on `day` (wall clock).
    Task timed(const QString& id, const QString& text, const QDate& day, const QTime& time,
               const std::optional<QString>& categoryId = std::nullopt) const {
        RepositoryTaskRecord record = base(id, text);
        record.scheduledAt = QDateTime(day, time, zone_).toUTC();
        record.scheduledLocalDate = day;
        record.scheduledLocalTime = time.toString(QStringLiteral("HH:mm"));
        record.categoryId = categoryId;
        return build(record);
    }

    // A task on `day` without a time.
    Task dated(const QString& id, const QString& text, const QDate& day,
               const std::optional<QString>& categoryId = std::nullopt) const {
        RepositoryTaskRecord record = base(id, text);
        record.scheduledOn = day;
        record.categoryId = categoryId;
        return build(record);
    }

    // A task without a date (created on the clock's day).
    Task undated(const QString& id, const QString& text) const { return build(base(id, text)); }

    // A task repeating by `rule` ("daily", ...) from `time` on `day`.
    Task repeating(const QString& id, const QString& text, const QDate& day, const QTime& time,
                   const QString& rule, bool completed = false) const {
        RepositoryTaskRecord record = base(id, text);
        record.scheduledAt = QDateTime(day, time, zone_).toUTC();
        record.scheduledLocalDate = day;
        record.scheduledLocalTime = time.toString(QStringLiteral("HH:mm"));
        record.recurrenceRule = rule;
        if (completed) record.status = RepositoryTaskStatus::completed;
        return build(record);
    }

    Task completed(const Task& task) const {
        RepositoryTaskRecord record = records_.value(task.id());
        record.status = RepositoryTaskStatus::completed;
        return build(record);
    }

    // The record a task was built from.
    RepositoryTaskRecord recordOf(const Task& task) const { return records_.value(task.id()); }

private:
    RepositoryTaskRecord base(const QString& id, const QString& text) const {
        RepositoryTaskRecord record;
        record.id = id;
        record.documentId = QStringLiteral("d0000000-0000-4000-8000-0000000000aa");
        record.rawContent = text;
        record.createdAt = clock_->now().addSecs(-3600);
        return record;
    }

    Task build(const RepositoryTaskRecord& record) const {
        records_.insert(record.id, record);
        return Task::fromRecord(record, zone_, clock_->now());
    }

    QTimeZone zone_;
    std::shared_ptr<FixedClock> clock_;
    mutable QHash<QString, RepositoryTaskRecord> records_;
};

// Two categories as the tasks tab shows them: "Work" (#E53935) and "Home" (no colour: the
// tab gives it the second fallback colour).
inline CategoryLookup twoCategories() {
    CategoryRecord work{QStringLiteral("c0000000-0000-4000-8000-000000000001"),
                        QStringLiteral("Work"), QStringLiteral("#E53935"), 0};
    CategoryRecord home{QStringLiteral("c0000000-0000-4000-8000-000000000002"),
                        QStringLiteral("Home"), std::nullopt, 1};
    return tasksTabCategoryLookup({work, home});
}

}  // namespace vellumby::test
