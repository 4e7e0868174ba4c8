#pragma once

#include <QDate>
#include <QString>
#include <optional>

#include "domain/entities/repository_task_record.h"

namespace vellumby {

// One note row to be written (a plain note or a task).
struct NoteWrite {
    QString id;
    QString documentId;
    QString rawContent;
    QString kind;  // "note" or "task"
    qint64 position = 0;
    std::optional<QString> taskStatus;
    std::optional<qint64> scheduledAtMs;  // UTC milliseconds
    std::optional<QDate> scheduledOn;
    std::optional<QDate> scheduledLocalDate;
    std::optional<QString> scheduledLocalTime;
    std::optional<QString> utcOffset;
    std::optional<QString> recurrenceRule;
    std::optional<QString> categoryId;
    std::optional<QString> personId;
    std::optional<QString> reminderId;
    std::optional<QString> importantDateId;
    std::optional<qint64> createdAtMs;
    std::optional<qint64> updatedAtMs;

    // The write of a task; the document id and position default to the record's.
    static NoteWrite fromTask(const RepositoryTaskRecord& record,
                              const std::optional<QString>& documentId = std::nullopt,
                              const std::optional<qint64>& position = std::nullopt);
};

}  // namespace vellumby
