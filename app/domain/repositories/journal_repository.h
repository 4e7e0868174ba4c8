#pragma once

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "domain/entities/journal_records.h"
#include "domain/repositories/repository_scope.h"
#include "utils/stream.h"

namespace vellumby {

// Reads the journal day by day and adds, edits and deletes its notes.
class JournalRepository : public ScopedRepository {
public:
    // The live journal day of `date`, or none when that day has no live journal document.
    virtual Stream<std::optional<JournalDayRecord>> watchJournal(QDate date) = 0;
    // Today's day first, then the others newest first; `from` keeps the days on or after it,
    // `limit` (positive) caps the number of days. A limit of 0 or less is refused at once
    // with an ArgumentError.
    virtual Stream<QList<JournalDayRecord>> watchJournalDays(
        std::optional<QDate> from = std::nullopt, std::optional<int> limit = std::nullopt) = 0;
    // Appends a plain note at the end of `date`'s day; `documentId` becomes the day's
    // document when the day has none yet.
    virtual QCoro::Task<JournalNoteRecord> appendNote(QString text, QDateTime createdAt, QDate date,
                                                      QString documentId, QString noteId) = 0;
    // Writes an edited note back into the journal document of `date`; a task stays a task.
    virtual QCoro::Task<void> saveNote(QDate date, JournalNoteRecord note) = 0;
    // Stores a screen's edit of a note's text: `shown` is the note as the screen read it (its
    // text the one the user edited), `text` the typed one. Only the text goes onto the note as
    // it stands now. When the stored text changed since on another device (an account's pull),
    // the change is based on the version the screen read (awaitsDecision); when the note is no
    // longer live, the text becomes a new note `newNoteId` of the day, at the note's old place
    // when it is free (savedAsNewNote).
    virtual QCoro::Task<JournalNoteEditOutcome> editNote(QDate date, JournalNoteRecord shown,
                                                         QString text, QString newNoteId) = 0;
    // Deletes one live note with its tag links and attachments.
    virtual QCoro::Task<void> deleteNote(QString id) = 0;
};

}  // namespace vellumby
