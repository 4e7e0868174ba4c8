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
    // The server version of the row as read (0 on a record made for a just appended note).
    qint64 serverVersion = 0;
};

// How a screen's edit of a note's text was stored (JournalRepository::editNote).
enum class JournalNoteEditOutcome {
    // The text went onto the note as it stands.
    saved,
    // The note already holds the text: nothing was written.
    unchanged,
    // Another device's change of the text arrived after the screen read it: the edit is stored
    // on the version the screen read, so that the server records a conflict that the user
    // decides (the other text is kept until then).
    awaitsDecision,
    // The note was deleted after the screen read it: the text became a new note of the day,
    // and the delete stays.
    savedAsNewNote,
};

// One journal document with its live notes in position order (empty for a day without).
struct JournalDayRecord {
    QString documentId{};
    QDate date{};
    QList<JournalNoteRecord> notes{};
};

}  // namespace vellumby
