#pragma once

#include <QDate>
#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "data/database/sql_value.h"
#include "data/repositories/drift_write_context.h"
#include "data/repositories/note_write.h"
#include "data/repositories/series_step.h"
#include "domain/entities/record_values.h"
#include "utils/errors.h"

namespace vellumby {

// A save whose hashtags would bring its changes over what one outbox mutation may hold, in
// an account. Nothing is written; `maxNewTags` is how many new tags that save could add.
class TooManyNewTags : public Error {
public:
    explicit TooManyNewTags(int maxNewTags);

    int maxNewTags() const { return maxNewTags_; }

private:
    int maxNewTags_;
};

// The steps that the document, people, categories and settings repositories share for
// note rows, tags, full-text rows and journal days. Each runs inside a repository write.
namespace NoteRows {

// Writes one note row with its change, full-text row and tags. With
// `preserveTaskMetadata`, an existing task keeps its task fields. Fails with
// TooManyNewTags, before writing anything, as `updateNoteTags` does.
void upsertNote(DriftWriteContext& context, const NoteWrite& note,
                bool preserveTaskMetadata = false);

nlohmann::ordered_json notePayloadFromRow(const SqlRow& row);
// Records the upsert of the note `written` (its row after the write) based on `before` (its
// row before the write, if any). A write that leaves a live note's synced fields as they were
// records nothing: a save that changes nothing sends nothing, so it cannot bring back on the
// server a note deleted there meanwhile (a delete that waits for the server's answer leaves the
// note live here until then).
void recordNoteUpsert(DriftWriteContext& context, const std::optional<SqlRow>& before,
                      const SqlRow& written);
nlohmann::ordered_json documentPayload(const QString& documentType,
                                       const std::optional<QString>& title = std::nullopt,
                                       const QString& content = QString(),
                                       const std::optional<QString>& journalDate = std::nullopt);

// Keeps the note's live tag links in step with the hashtags of its text; a hashtag whose
// key a live tag has links to that tag. In an account, fails with TooManyNewTags before
// writing anything when the write's changes would not fit one outbox mutation.
void updateNoteTags(DriftWriteContext& context, const QString& noteId, const QString& text);
// The distinct hashtags of a text, in order of first occurrence.
QStringList hashtags(const QString& text);
// "#" and a run of characters other than white space and "#.,!?;:"; the run is group 1.
const QRegularExpression& hashtagPattern();

// The entity's full-text row, written and removed through PlaintextFtsRows.
void replaceFts(DriftWriteContext& context, const QString& entityType, const QString& entityId,
                const QString& title, const QString& body);
void deleteFts(DriftWriteContext& context, const QString& entityType, const QString& entityId);

// Creates the journal document of `date` under `documentId`.
void insertJournalDocument(DriftWriteContext& context, const QString& documentId,
                           const QDate& date);
// The id of the live journal document of `date`; when the day has none, its journal document
// is created under `documentId`, or under a fresh id when a deleted document holds that id
// (the day was deleted elsewhere while a screen held the id).
QString journalDocumentOfDay(DriftWriteContext& context, const QDate& date,
                             const QString& documentId);
// The position at which a note is saved in a document: `requested`, unless another live note
// of the document holds it (a record read before a synchronization moved the notes); the note
// then keeps its own place when it is already live in the document, else goes 1024 after the
// document's last live note.
qint64 notePosition(DriftWriteContext& context, const QString& noteId, const QString& documentId,
                    qint64 requested);

// Deletes a live note with its tag links and attachments; nothing for a note that is not live.
void deleteNoteWithLinks(DriftWriteContext& context, const QString& noteId);
// Deletes the live attachment links of the parents, and each attachment left without one;
// with `attachmentId`, only the links of that attachment (and it, when left without one).
void deleteAttachmentsForParents(DriftWriteContext& context,
                                 const QList<QPair<QString, QString>>& parents,
                                 const std::optional<QString>& attachmentId = std::nullopt);
// The same two deletes as pieces of a series (series_step.h): one that does not fit one
// mutation splits into the attachments one by one, the note's tag links and the note.
SeriesStep noteDeletePiece(const QString& noteId);
// The condition "(type = ? AND id = ?) OR ..." over the parent columns of attachment links
// (`linkAlias` is the links' table alias with its dot, or empty); appends the arguments.
QString parentConditions(const QString& linkAlias, const QList<QPair<QString, QString>>& parents,
                         SqlArgs& args);
SeriesStep attachmentsDeletePiece(const QList<QPair<QString, QString>>& parents);

std::optional<QString> nullableCalendarDate(const std::optional<QDate>& date);
// The date of a stored date column, or none when it is null.
std::optional<QDate> optionalCalendarDate(const SqlValue& value);
// Whether a note row is scheduled on a date the lists cannot show (the year 0000): such a row
// stays stored and is left out of the lists.
bool scheduledOnUnlistedDate(const SqlRow& row);
}  // namespace NoteRows

}  // namespace vellumby
