#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "domain/entities/category_record.h"
#include "domain/entities/repository_enums.h"

namespace vellumby {

// One note or task of a journal day.
struct JournalNoteRecord {
    QString id{};
    QString documentId{};
    QString rawContent{};
    qint64 position = 0;
    QDateTime createdAt{};
    std::optional<QDateTime> updatedAt{};  // none on a record made for a just appended note
    std::optional<RepositoryTaskStatus> taskStatus{};  // set only for a task
    std::optional<CategoryRecord> category{};          // the live category (position 0), if any
    std::optional<QDate> scheduledDate{};              // stored local date, else the scheduled day
    std::optional<QString> scheduledLocalTime{};       // "HH:mm"
    std::optional<QString> utcOffset{};                // "+HH:MM" / "-HH:MM"
    std::optional<QString> recurrenceRule{};           // without "@"
};

// One journal document with its live notes in position order (empty for a day without).
struct JournalDayRecord {
    QString documentId{};
    QDate date{};
    QList<JournalNoteRecord> notes{};
};

}  // namespace vellumby
