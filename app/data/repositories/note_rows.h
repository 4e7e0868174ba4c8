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

// Deletes a live note with its tag links and attachments; nothing for a note that is not live.
void deleteNoteWithLinks(DriftWriteContext& context, const QString& noteId);
// Deletes the live attachment links of the parents, and each attachment left without one.
void deleteAttachmentsForParents(DriftWriteContext& context,
                                 const QList<QPair<QString, QString>>& parents);

std::optional<QString> nullableCalendarDate(const std::optional<QDate>& date);
}  // namespace NoteRows

}  // namespace vellumby
