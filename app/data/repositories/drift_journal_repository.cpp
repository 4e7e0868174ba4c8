#include "data/repositories/drift_journal_repository.h"

#include <QHash>

#include "data/repositories/note_rows.h"
#include "domain/entities/record_values.h"
#include "utils/errors.h"
#include "utils/list_positions.h"

namespace vellumby {

namespace {

const QStringList kJournalTables = {QStringLiteral("documents"), QStringLiteral("notes"),
                                    QStringLiteral("categories")};
// The journal queries read no document but the journal days: a saved page leaves them be. Their
// notes and categories are read through the days' ids, which one column cannot name, so every
// write of those tables still wakes them.
const QList<WatchedRows> kJournalDocumentRows{
    {QStringLiteral("documents"), QStringLiteral("document_type"), QStringLiteral("journal")}};

// The note and category columns of a day query over documents `d`.
const QString kNoteColumns = QStringLiteral(
    "n.id AS note_id, n.raw_content, n.position, n.created_at, n.updated_at, n.kind, "
    "n.task_status, n.scheduled_on, n.scheduled_local_date, n.scheduled_local_time, "
    "n.utc_offset, n.recurrence_rule, n.server_version AS note_server_version, c.id AS "
    "category_id, c.name AS category_name, c.color AS "
    "category_color");
const QString kNoteJoins = QStringLiteral(
    " LEFT JOIN notes n ON n.document_id = d.id AND n.deleted_at IS NULL LEFT JOIN categories c "
    "ON c.id = n.category_id AND c.deleted_at IS NULL");

const QString kDayQuery = QStringLiteral("SELECT d.id AS document_id, d.journal_date, ") +
                          kNoteColumns + QStringLiteral(" FROM documents d") + kNoteJoins +
                          QStringLiteral(
                              " WHERE d.document_type = 'journal' AND d.journal_date = ? AND "
                              "d.deleted_at IS NULL ORDER BY n.position");

// The window query: today's document first, then the others newest first. `conditions` are
// fixed texts of ours; every value is bound.
QString windowQuery(const QStringList& conditions) {
    const QString where = conditions.join(QStringLiteral(" AND "));
    return QStringLiteral(
               "WITH today_document AS (SELECT id, journal_date, 0 AS priority FROM documents "
               "WHERE ") +
           where +
           QStringLiteral(
               " AND journal_date = ?), other_documents AS (SELECT id, journal_date, 1 AS "
               "priority FROM documents WHERE ") +
           where +
           QStringLiteral(
               " AND journal_date != ? ORDER BY journal_date DESC LIMIT ?), selected_documents "
               "AS (SELECT id, journal_date, priority FROM today_document UNION ALL SELECT id, "
               "journal_date, priority FROM other_documents ORDER BY priority, journal_date DESC "
               "LIMIT ? OFFSET ?) SELECT d.id AS document_id, d.journal_date, d.priority, ") +
           kNoteColumns + QStringLiteral(" FROM selected_documents d") + kNoteJoins +
           QStringLiteral(" ORDER BY d.priority, d.journal_date DESC, n.position");
}

// The note of a day's row; nothing for a note scheduled on a date the app cannot show.
std::optional<JournalNoteRecord> noteFromRow(const SqlRow& row) {
    if (NoteRows::scheduledOnUnlistedDate(row)) return std::nullopt;
    JournalNoteRecord note;
    note.id = row.text(QStringLiteral("note_id"));
    note.documentId = row.text(QStringLiteral("document_id"));
    note.rawContent = row.text(QStringLiteral("raw_content"));
    note.position = row.integer(QStringLiteral("position"));
    note.createdAt = instantFromEpochMs(row.integer(QStringLiteral("created_at")));
    note.updatedAt = instantFromEpochMs(row.integer(QStringLiteral("updated_at")));
    if (row.text(QStringLiteral("kind")) == QLatin1String("task")) {
        note.taskStatus = repositoryTaskStatusFromName(row.text(QStringLiteral("task_status")));
    }
    if (const auto categoryId = row.optText(QStringLiteral("category_id"))) {
        note.category = CategoryRecord{*categoryId, row.text(QStringLiteral("category_name")),
                                       row.optText(QStringLiteral("category_color")), 0};
    }
    note.scheduledDate =
        NoteRows::optionalCalendarDate(row[QStringLiteral("scheduled_local_date")]);
    if (!note.scheduledDate)
        note.scheduledDate = NoteRows::optionalCalendarDate(row[QStringLiteral("scheduled_on")]);
    note.scheduledLocalTime = row.optText(QStringLiteral("scheduled_local_time"));
    note.utcOffset = row.optText(QStringLiteral("utc_offset"));
    note.recurrenceRule = row.optText(QStringLiteral("recurrence_rule"));
    note.serverVersion = row.integer(QStringLiteral("note_server_version"));
    return note;
}

}  // namespace

DriftJournalRepository::DriftJournalRepository(std::shared_ptr<DriftRepositoryStore> store,
                                               QTimeZone timeZone)
    : store_(std::move(store)), timeZone_(std::move(timeZone)) {}

QList<JournalDayRecord> DriftJournalRepository::daysFromRows(const SqlRows& rows) {
    QList<JournalDayRecord> days;
    // A day dated where the app cannot show it maps to -1: its rows are left out.
    QHash<QString, qsizetype> indexOf;
    for (const auto& row : rows) {
        const QString documentId = row.text(QStringLiteral("document_id"));
        auto found = indexOf.constFind(documentId);
        if (found == indexOf.constEnd()) {
            const auto date = listedCalendarDate(row.text(QStringLiteral("journal_date")));
            found = indexOf.insert(documentId, date ? days.size() : -1);
            if (date) days.append(JournalDayRecord{documentId, *date, {}});
        }
        if (*found < 0 || row[QStringLiteral("note_id")].isNull()) continue;
        if (auto note = noteFromRow(row)) days[*found].notes.append(std::move(*note));
    }
    return days;
}

Stream<std::optional<JournalDayRecord>> DriftJournalRepository::watchJournal(QDate date) {
    SqlArgs args;
    args.push_back(calendarDateText(date));
    return store_->watchRows<std::optional<JournalDayRecord>>(
        kDayQuery, kJournalTables, std::move(args), kJournalDocumentRows,
        [](const SqlRows& rows) -> std::optional<JournalDayRecord> {
            const auto days = daysFromRows(rows);
            if (days.isEmpty()) return std::nullopt;
            return days.first();
        });
}

Stream<QList<JournalDayRecord>> DriftJournalRepository::watchJournalDays(std::optional<QDate> from,
                                                                         std::optional<int> limit) {
    if (limit && *limit <= 0) {
        throw ArgumentError(QStringLiteral("limit"),
                            QStringLiteral("Journal window must be positive"),
                            QString::number(*limit));
    }
    QStringList conditions = {QStringLiteral("document_type = 'journal'"),
                              QStringLiteral("deleted_at IS NULL")};
    if (from) conditions << QStringLiteral("journal_date >= ?");
    const QString today =
        calendarDateText(QDateTime::fromMSecsSinceEpoch(store_->now(), timeZone_).date());
    // SQLite reads a negative limit as no limit.
    const qint64 bound = limit ? qint64(*limit) : -1;
    SqlArgs args;
    if (from) args.push_back(calendarDateText(*from));
    args.push_back(today);
    if (from) args.push_back(calendarDateText(*from));
    args.insert(args.end(), {today, bound, bound, 0});
    // The days are made of the rows on the database worker: the rows of a window of a full
    // journal's days would otherwise be converted on the UI thread before the first frame.
    return store_->watchRows<QList<JournalDayRecord>>(windowQuery(conditions), kJournalTables,
                                                      std::move(args), kJournalDocumentRows,
                                                      &DriftJournalRepository::daysFromRows);
}

QCoro::Task<JournalNoteRecord> DriftJournalRepository::appendNote(QString text, QDateTime createdAt,
                                                                  QDate date, QString documentId,
                                                                  QString noteId) {
    const qint64 createdAtMs = createdAt.toMSecsSinceEpoch();
    auto action = [text, createdAtMs, date, documentId, noteId](DriftWriteContext& context) {
        const QString dayId = NoteRows::journalDocumentOfDay(context, date, documentId);
        const auto last = context.selectOne(
            QStringLiteral("SELECT max(position) AS position FROM notes WHERE document_id = ? AND "
                           "deleted_at IS NULL"),
            {dayId});
        const qint64 position =
            last->at(0).isNull() ? 1024 : positionAfter(last->at(0).toInt64(), 1024);

        NoteWrite write;
        write.id = noteId;
        write.documentId = dayId;
        write.rawContent = text;
        write.kind = QStringLiteral("note");
        write.position = position;
        write.createdAtMs = createdAtMs;
        NoteRows::upsertNote(context, write);

        JournalNoteRecord note;
        note.id = noteId;
        note.documentId = dayId;
        note.rawContent = text;
        note.position = position;
        note.createdAt = instantFromEpochMs(createdAtMs);
        return note;
    };
    co_return co_await store_->write(action);
}

QCoro::Task<void> DriftJournalRepository::saveNote(QDate date, JournalNoteRecord note) {
    auto action = [date, note](DriftWriteContext& context) {
        const auto document = context.selectOne(
            QStringLiteral("SELECT id, journal_date, server_version FROM documents WHERE id = ? "
                           "AND deleted_at IS NULL"),
            {note.documentId});
        QString documentId = note.documentId;
        if (!document) {
            // The day's document is gone (deleted elsewhere while the note was on screen): the
            // note goes to the day's live document, or to a new one.
            documentId = NoteRows::journalDocumentOfDay(context, date, documentId);
        } else if (document->optText(QStringLiteral("journal_date")) != calendarDateText(date)) {
            throw StateError(QStringLiteral("Journal note document/date identity mismatch"));
        }
        NoteWrite write;
        write.id = note.id;
        write.documentId = documentId;
        write.rawContent = note.rawContent;
        write.kind = QStringLiteral("note");
        write.position = NoteRows::notePosition(context, note.id, documentId, note.position);
        write.createdAtMs = note.createdAt.toMSecsSinceEpoch();
        if (note.updatedAt) write.updatedAtMs = note.updatedAt->toMSecsSinceEpoch();
        NoteRows::upsertNote(context, write, true);
    };
    co_await store_->write(action);
}

QCoro::Task<JournalNoteEditOutcome> DriftJournalRepository::editNote(QDate date,
                                                                     JournalNoteRecord shown,
                                                                     QString text,
                                                                     QString newNoteId) {
    auto action = [date, shown, text, newNoteId](DriftWriteContext& context) {
        const auto stored =
            context.selectOne(QStringLiteral("SELECT * FROM notes WHERE id = ?"), {shown.id});
        if (!stored || !(*stored)[QStringLiteral("deleted_at")].isNull()) {
            // Deleted meanwhile (on another device, or here from another screen): bringing the
            // note back would undo that delete, refusing the save would lose the typed words.
            // They become a note of their own on the same day.
            const QString dayId = NoteRows::journalDocumentOfDay(context, date, shown.documentId);
            NoteWrite write;
            write.id = newNoteId;
            write.documentId = dayId;
            write.rawContent = text;
            write.kind = QStringLiteral("note");
            write.position = NoteRows::notePosition(
                context, newNoteId, dayId,
                stored ? stored->integer(QStringLiteral("position")) : shown.position);
            write.createdAtMs = shown.createdAt.toMSecsSinceEpoch();
            NoteRows::upsertNote(context, write);
            return JournalNoteEditOutcome::savedAsNewNote;
        }
        const QString storedText = stored->text(QStringLiteral("raw_content"));
        if (storedText == text) return JournalNoteEditOutcome::unchanged;
        // The note stays where it is now; only a day deleted meanwhile moves it to the day's
        // live document.
        QString documentId = stored->text(QStringLiteral("document_id"));
        qint64 position = stored->integer(QStringLiteral("position"));
        const auto document = context.selectOne(
            QStringLiteral(
                "SELECT journal_date FROM documents WHERE id = ? AND deleted_at IS NULL"),
            {documentId});
        if (!document) {
            documentId = NoteRows::journalDocumentOfDay(context, date, documentId);
            position = NoteRows::notePosition(context, shown.id, documentId, position);
        } else if (document->optText(QStringLiteral("journal_date")) != calendarDateText(date)) {
            throw StateError(QStringLiteral("Journal note document/date identity mismatch"));
        }
        // The text the user edited is no longer the stored one: a pull brought another device's
        // text after the screen read the note. The edit goes on the version the screen read, and
        // the server's conflict shows the user both texts to decide between.
        const qint64 storedVersion = stored->integer(QStringLiteral("server_version"));
        const bool otherText = context.isAccount() && storedText != shown.rawContent &&
                               shown.serverVersion > 0 && shown.serverVersion < storedVersion;
        if (otherText)
            context.baseOnReadVersion(SyncV5EntityType::note, shown.id, shown.serverVersion);
        NoteWrite write;
        write.id = shown.id;
        write.documentId = documentId;
        write.rawContent = text;
        write.kind = QStringLiteral("note");
        write.position = position;
        // A note turned into a task meanwhile stays a task.
        NoteRows::upsertNote(context, write, true);
        return otherText ? JournalNoteEditOutcome::awaitsDecision : JournalNoteEditOutcome::saved;
    };
    co_return co_await store_->write(action);
}

QCoro::Task<void> DriftJournalRepository::deleteNote(QString id) {
    auto step = [id](DriftWriteContext& context) {
        return runSeriesSteps(context, {NoteRows::noteDeletePiece(id)});
    };
    co_await store_->writeSeries(step);
}

}  // namespace vellumby
