#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <optional>

#include "domain/entities/repository_enums.h"

namespace vellumby {

// One task as stored in a note row of kind task. Like every repository record it is a
// plain value: all fields are set when it is built and nobody changes them afterwards.
// Instants are UTC date-times; calendar dates are QDate values.
struct RepositoryTaskRecord {
    QString id{};
    QString documentId{};
    QString rawContent{};
    RepositoryTaskStatus status = RepositoryTaskStatus::active;
    std::optional<QDateTime> scheduledAt{};  // the scheduled moment (UTC)
    std::optional<QDate> scheduledOn{};      // a schedule by day only
    std::optional<QString> categoryId{};
    std::optional<QString> personId{};
    std::optional<QString> reminderId{};
    std::optional<QString> importantDateId{};
    qint64 position = 0;
    std::optional<QDate> scheduledLocalDate{};    // wall-clock date of the schedule
    std::optional<QString> scheduledLocalTime{};  // wall-clock time "HH:mm"
    std::optional<QString> utcOffset{};           // "+HH:MM" / "-HH:MM" in force when scheduled
    std::optional<QString> recurrenceRule{};      // "daily", "weekly", ... without "@"
    std::optional<QDateTime> createdAt{};         // a write without one uses its client time
    std::optional<QDateTime> updatedAt{};
    // The server version of the row as read (0 on a record not read from the store).
    qint64 serverVersion = 0;

    bool operator==(const RepositoryTaskRecord&) const = default;
};

}  // namespace vellumby
