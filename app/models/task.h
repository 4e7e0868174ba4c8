#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <optional>

#include "domain/entities/repository_task_record.h"

namespace vellumby {

class Translator;

// One task as the task views show it, built from a stored task record. `displayLine` is the
// line of the task grammar from which the views and TaskUtils read prefix, date, time and
// rule: "NOW|DONE|REPEAT [dd.MM.yyyy [HH:mm]] [@rule] content".
class Task {
public:
    // Local times are read in `zone`; `now` is used when the record has neither a schedule
    // nor a creation time.
    static Task fromRecord(const RepositoryTaskRecord& record, const QTimeZone& zone,
                           const QDateTime& now);

    const QString& id() const { return id_; }
    // The stored task text as the user wrote it.
    const QString& content() const { return content_; }
    // The scheduled wall-clock time; without a schedule the creation time, else "now";
    // always in the zone the task was built with.
    const QDateTime& dateTime() const { return dateTime_; }
    const QString& displayLine() const { return displayLine_; }
    bool isCompleted() const { return isCompleted_; }
    const std::optional<QString>& categoryId() const { return categoryId_; }
    // "@" and the stored rule, or none for a one-off task.
    const std::optional<QString>& recurrence() const { return recurrence_; }
    bool isRecurring() const { return recurrence_.has_value(); }
    // Whether the task has a scheduled instant (not only a day).
    bool hasTime() const { return hasTime_; }

    // DateFormatter::formatTaskDateTime of dateTime().
    QString formattedDate(const QDate& today, const Translator& translator) const;

private:
    Task() = default;

    QString id_;
    QString content_;
    QDateTime dateTime_;
    QString displayLine_;
    bool isCompleted_ = false;
    std::optional<QString> categoryId_;
    std::optional<QString> recurrence_;
    bool hasTime_ = false;
};

}  // namespace vellumby
