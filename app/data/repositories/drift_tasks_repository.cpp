/*
 * Reads and writes tasks, which are rows of the `notes` table with kind 'task'. The reading side
 * runs one fixed query and maps its rows through `recordFromRow`, once for `getTasks` and again
 * after changes for the two streams. The writing side hands the store an action that reads the
 * stored row afresh inside the write, decides from that row and not from what the caller last saw,
 * and passes the result on through `NoteRows` or the write context. A row's old state has to be
 * captured before its update, and its change recorded after it. Rescheduling is static and runs
 * inside a write that the caller has opened.
 */
#include "data/repositories/drift_tasks_repository.h"

#include <QRegularExpression>
#include <tuple>

#include "data/repositories/note_rows.h"
#include "data/repositories/screen_edit.h"
#include "domain/entities/record_values.h"
#include "domain/repositories/entry_deleted.h"
#include "utils/errors.h"

namespace vellumby {

namespace {

// `scheduled_at IS NULL` is 0 for a row with an instant and 1 without, so timed tasks come first
// by instant, then those with only a date, then the unscheduled ones by position. A task at 09:00
// thus precedes one that has just the date of the day before. The id settles equal positions,
// which keeps the order the same from one reading to the next.
const QString kTasksQuery = QStringLiteral(
    "SELECT * FROM notes WHERE kind = 'task' AND deleted_at IS NULL ORDER BY scheduled_at IS NULL, "
    "scheduled_at, "
    "scheduled_on IS NULL, scheduled_on, position, id");

// A live task of a live document: a task whose document is deleted here (until a pull settles a
// refused revival of it) can no more change than a deleted one.
const QString kLiveTask = QStringLiteral(
    "SELECT n.* FROM notes n JOIN documents d ON d.id = n.document_id WHERE n.id = ? AND n.kind = "
    "'task' AND n.deleted_at IS NULL AND d.deleted_at IS NULL");

// The streams and `getTasks` all pass through here, so they leave out the same rows. The reserved
// size is an upper bound, since skipped rows make the list shorter.
QList<RepositoryTaskRecord> recordsFrom(const SqlRows& rows) {
    QList<RepositoryTaskRecord> records;
    records.reserve(qsizetype(rows.size()));
    for (const auto& row : rows) {
        if (!NoteRows::scheduledOnUnlistedDate(row))
            records << DriftTasksRepository::recordFromRow(row);
    }
    return records;
}

// Only writes of rows that are tasks, or were until then, change the live tasks: typing in a
// journal note leaves them be.
QList<WatchedRows> liveTaskRows() {
    return {{QStringLiteral("notes"), QStringLiteral("kind"), QStringLiteral("task")}};
}

}  // namespace

DriftTasksRepository::DriftTasksRepository(std::shared_ptr<DriftRepositoryStore> store,
                                           QTimeZone timeZone)
    : store_(std::move(store)), timeZone_(std::move(timeZone)) {}

// Needs a row with the full set of `notes` columns, which is why the joined queries of this file
// select `n.*`. Columns that may be null become optional fields.
RepositoryTaskRecord DriftTasksRepository::recordFromRow(const SqlRow& row) {
    RepositoryTaskRecord record;
    record.id = row.text("id");
    record.documentId = row.text("document_id");
    record.rawContent = row.text("raw_content");
    record.status = repositoryTaskStatusFromName(row.text("task_status"));
    // A null instant leaves the field unset; read as a plain integer it could not be told from a
    // real instant.
    if (auto at = row.optInteger("scheduled_at")) record.scheduledAt = instantFromEpochMs(*at);
    record.scheduledOn = NoteRows::optionalCalendarDate(row["scheduled_on"]);
    record.categoryId = row.optText("category_id");
    record.personId = row.optText("person_id");
    record.reminderId = row.optText("reminder_id");
    record.importantDateId = row.optText("important_date_id");
    record.position = row.integer("position");
    record.scheduledLocalDate = NoteRows::optionalCalendarDate(row["scheduled_local_date"]);
    record.scheduledLocalTime = row.optText("scheduled_local_time");
    record.utcOffset = row.optText("utc_offset");
    record.recurrenceRule = row.optText("recurrence_rule");
    record.createdAt = instantFromEpochMs(row.integer("created_at"));
    record.updatedAt = instantFromEpochMs(row.integer("updated_at"));
    record.serverVersion = row.integer("server_version");
    return record;
}

Stream<QList<RepositoryTaskRecord>> DriftTasksRepository::watchTasks(TaskQuery) {
    // The query text is passed a second time as the shared key, so listeners of this list can
    // share one run; its result depends on nothing that belongs to a single listener.
    return store_->watchQuery<QList<RepositoryTaskRecord>>(
        kTasksQuery, {QStringLiteral("notes")},
        [](SqliteConnection& c) { return recordsFrom(c.select(kTasksQuery)); }, kTasksQuery,
        liveTaskRows());
}

Stream<TaskList> DriftTasksRepository::watchTaskList(std::shared_ptr<const TaskListZone> zone) {
    // The maker keeps the tasks of one reading for the next, on the worker only; each listener
    // has its own run (no shared key), as each may read its tasks in another zone.
    auto maker = std::make_shared<TaskListMaker>();
    return store_->watchQuery<TaskList>(
        kTasksQuery, {QStringLiteral("notes")},
        [zone, maker](SqliteConnection& c) {
            // The zone and the present time are taken at each run, not when the stream is made, so
            // a later reading works with the values of its own moment.
            return maker->make(recordsFrom(c.select(kTasksQuery)), zone->zone(),
                               QDateTime::currentDateTimeUtc());
        },
        QString(), liveTaskRows());
}

QCoro::Task<QList<RepositoryTaskRecord>> DriftTasksRepository::getTasks(TaskQuery) {
    co_return recordsFrom(co_await store_->select(kTasksQuery));
}

QCoro::Task<void> DriftTasksRepository::saveTask(RepositoryTaskRecord record) {
    // The action holds its own copies of the record and the zone and does not reach back into the
    // repository.
    const QTimeZone zone = timeZone_;
    auto action = [record, zone](DriftWriteContext& context) {
        QString documentId = record.documentId;
        // The document named by the record may be gone by the time the write runs. It is looked up
        // inside the write, so nothing can delete it between this check and the upsert.
        if (!context.selectOne(
                QStringLiteral("SELECT id FROM documents WHERE id = ? AND deleted_at IS NULL"),
                {documentId})) {
            // The task goes to the journal day of its creation.
            const qint64 createdMs =
                record.createdAt ? record.createdAt->toMSecsSinceEpoch() : context.nowEpochMs();
            // The day is the local one: a task created at 23:30 UTC on 1 March belongs to 2 March
            // in a zone two hours ahead of UTC. Without a creation time the time of the write
            // decides.
            const QDate day = QDateTime::fromMSecsSinceEpoch(createdMs, zone).date();
            documentId = NoteRows::journalDocumentOfDay(context, day, documentId);
        }
        // Comes after the choice of document, because the position is worked out for the document
        // the task ends up in, which may not be the one the record names.
        const qint64 position =
            NoteRows::notePosition(context, record.id, documentId, record.position);
        NoteRows::upsertNote(context, NoteWrite::fromTask(record, documentId, position));
    };
    co_await store_->write(action);
}

namespace {

// The groups of fields that a screen's edit changes as a whole: the schedule's fields change
// together, as do the reminder's links.
const auto editableTextOf = [](const RepositoryTaskRecord& task) { return task.rawContent; };
const auto editableStatusOf = [](const RepositoryTaskRecord& task) { return task.status; };
// A tuple makes the five fields compare as one value, so a difference in any of them counts as a
// change of the whole schedule.
const auto editableScheduleOf = [](const RepositoryTaskRecord& task) {
    return std::make_tuple(task.scheduledAt, task.scheduledOn, task.scheduledLocalDate,
                           task.scheduledLocalTime, task.utcOffset);
};
const auto editableRuleOf = [](const RepositoryTaskRecord& task) { return task.recurrenceRule; };
const auto editableCategoryOf = [](const RepositoryTaskRecord& task) { return task.categoryId; };
const auto editableReminderOf = [](const RepositoryTaskRecord& task) {
    return std::make_tuple(task.personId, task.reminderId, task.importantDateId);
};

// The task as it is now with the fields that `edited` changed against `shown`; a field the
// user left as the screen showed it keeps its present value.
RepositoryTaskRecord taskWithEdits(RepositoryTaskRecord now, const RepositoryTaskRecord& shown,
                                   const RepositoryTaskRecord& edited) {
    // Compares the edit with what the screen showed, not with the stored task. If the screen
    // showed text "Buy milk" and no category, a pull has since set a category, and the user typed
    // "Buy oat milk", only the text differs here: the new text is taken and the pulled category
    // stays.
    const auto changed = [&](const auto& field) { return field(edited) != field(shown); };
    if (changed(editableTextOf)) now.rawContent = edited.rawContent;
    if (changed(editableStatusOf)) now.status = edited.status;
    // The five fields are copied together even if one differs, as an instant from one version
    // beside the local date or offset of another would describe two different times.
    if (changed(editableScheduleOf)) {
        now.scheduledAt = edited.scheduledAt;
        now.scheduledOn = edited.scheduledOn;
        now.scheduledLocalDate = edited.scheduledLocalDate;
        now.scheduledLocalTime = edited.scheduledLocalTime;
        now.utcOffset = edited.utcOffset;
    }
    if (changed(editableRuleOf)) now.recurrenceRule = edited.recurrenceRule;
    if (changed(editableCategoryOf)) now.categoryId = edited.categoryId;
    if (changed(editableReminderOf)) {
        now.personId = edited.personId;
        now.reminderId = edited.reminderId;
        now.importantDateId = edited.importantDateId;
    }
    // Taken from the edit even when no group changed. Identity, document, position, creation time
    // and server version stay those of the stored task.
    now.updatedAt = edited.updatedAt;
    return now;
}

}  // namespace

// Merges the edit into the task as stored now and answers whether it was contested. A task that is
// no longer live raises `EntryDeleted`, so the screen's edit is not dropped without a word.
QCoro::Task<bool> DriftTasksRepository::updateTask(RepositoryTaskRecord shown,
                                                   RepositoryTaskRecord edited) {
    auto action = [shown, edited](DriftWriteContext& context) {
        const auto task = context.selectOne(kLiveTask, {shown.id});
        if (!task) throw EntryDeleted(QStringLiteral("task"), shown.id);
        const RepositoryTaskRecord now = recordFromRow(*task);
        // A field the user changed that a pull changed too since the screen read the task: the
        // edit goes on the version the screen read, and the server's conflict lets the user
        // decide between the two.
        const bool contested = context.baseContestedEdit(
            SyncV5EntityType::note, shown.id, shown.serverVersion, now.serverVersion,
            editsContested(now, shown, edited, editableTextOf, editableStatusOf, editableScheduleOf,
                           editableRuleOf, editableCategoryOf, editableReminderOf));
        const RepositoryTaskRecord written = taskWithEdits(now, shown, edited);
        // A live task's document is live: it keeps its place there.
        NoteRows::upsertNote(context, NoteWrite::fromTask(written));
        return contested;
    };
    co_return co_await store_->write(action);
}

// Changes the status alone, whatever else a pull or another screen has changed since. A task that
// is not live gives false here, where `updateTask` throws.
QCoro::Task<bool> DriftTasksRepository::setStatus(QString id, RepositoryTaskStatus status) {
    auto action = [id, status](DriftWriteContext& context) {
        const auto task = context.selectOne(kLiveTask, {id});
        if (!task) return false;
        // Has to precede the UPDATE: the snapshot is read from the table, and taken later it would
        // hold the new status as the state to go back to.
        context.captureRollback(SyncV5EntityType::note, id);
        context.execute(
            QStringLiteral("UPDATE notes SET task_status = ?, updated_at = ?, local_revision = "
                           "local_revision + 1 WHERE id = ?"),
            {repositoryTaskStatusName(status), context.nowEpochMs(), id},
            {QStringLiteral("notes")});
        // Read again so that the recorded change carries the new status, time and revision; `task`
        // still holds the row from before the update. The row was found above in this same write,
        // so it is there to dereference.
        const auto row =
            context.selectOne(QStringLiteral("SELECT * FROM notes WHERE id = ?"), {id});
        NoteRows::recordNoteUpsert(context, task, *row);
        return true;
    };
    co_return co_await store_->write(action);
}

QCoro::Task<bool> DriftTasksRepository::convertToNote(QString id) {
    auto action = [id](DriftWriteContext& context) {
        const auto task = context.selectOne(kLiveTask, {id});
        if (!task) return false;
        // Identity, document, text, position and creation time are carried over, so the note keeps
        // its place in the document. The schedule, category, recurrence and reminder links are not
        // handed on.
        NoteWrite note;
        note.id = id;
        note.documentId = task->text("document_id");
        note.rawContent = task->text("raw_content");
        note.kind = QStringLiteral("note");
        note.position = task->integer("position");
        note.createdAtMs = task->integer("created_at");
        NoteRows::upsertNote(context, note);
        return true;
    };
    co_return co_await store_->write(action);
}

// Turns a live note into an active task, provided its text is still the one the caller saw. The
// checks run inside the write, so the note cannot change between them and the upsert.
QCoro::Task<void> DriftTasksRepository::convertNoteToTask(RepositoryTaskRecord record,
                                                          QString expectedContent) {
    auto action = [record, expectedContent](DriftWriteContext& context) {
        const auto note =
            context.selectOne(QStringLiteral("SELECT n.* FROM notes n JOIN documents d ON d.id = "
                                             "n.document_id WHERE n.id = ? AND "
                                             "n.document_id = ? AND n.kind = 'note' AND "
                                             "n.deleted_at IS NULL AND d.deleted_at IS NULL"),
                              {record.id, record.documentId});
        // Also reached when the note has moved to another document or has already become a task,
        // since the query asks for the record's document and for kind 'note'.
        if (!note || note->text("raw_content") != expectedContent) {
            throw StateError(QStringLiteral("Note changed or is no longer available"));
        }
        // Trimmed before the test, so text made only of spaces or line breaks is refused as empty.
        const QString text = record.rawContent.trimmed();
        if (text.isEmpty()) {
            throw ArgumentError(QStringLiteral("content"), QStringLiteral("must not be empty"),
                                record.rawContent);
        }
        // The caller's record supplies the text, schedule, category and recurrence. Document,
        // position, reminder links and creation time are overwritten from the stored note, so
        // stale values in the record do no harm to them.
        RepositoryTaskRecord task = record;
        task.rawContent = text;
        task.status = RepositoryTaskStatus::active;
        task.documentId = note->text("document_id");
        task.position = note->integer("position");
        task.personId = note->optText("person_id");
        task.reminderId = note->optText("reminder_id");
        task.importantDateId = note->optText("important_date_id");
        task.createdAt = instantFromEpochMs(note->integer("created_at"));
        task.updatedAt = QDateTime::fromMSecsSinceEpoch(context.nowEpochMs(), QTimeZone::utc());
        NoteRows::upsertNote(context, NoteWrite::fromTask(task));
    };
    co_await store_->write(action);
}

QCoro::Task<void> DriftTasksRepository::deleteTask(QString id) {
    auto step = [id](DriftWriteContext& context) {
        // Goes through a series and not a single write: a series can cut its changes into several
        // writes where one would pass the limit of a mutation. The deletion itself is the one
        // piece of this series.
        return runSeriesSteps(context, {NoteRows::noteDeletePiece(id)});
    };
    co_await store_->writeSeries(step);
}

namespace {

// Milliseconds of a "+HH:MM" / "-HH:MM" offset, negative west of UTC.
qint64 offsetMsOf(const QString& utcOffset) {
    // `\A` and `\z` bind the pattern to the whole string; `$` would let a trailing line break
    // through.
    static const QRegularExpression pattern(QStringLiteral("\\A([+-])(\\d{2}):(\\d{2})\\z"));
    const auto match = pattern.match(utcOffset);
    if (!match.hasMatch()) {
        throw ArgumentError(QStringLiteral("fixedUtcOffset"),
                            QStringLiteral("must be of the form +HH:MM"), utcOffset);
    }
    const int sign = match.captured(1) == QLatin1String("-") ? -1 : 1;
    // The sign applies to hours and minutes together: "-05:30" gives -(5 * 60 + 30) * 60000 =
    // -19800000.
    return sign * (match.captured(2).toLongLong() * 60 + match.captured(3).toLongLong()) * 60000;
}

}  // namespace

int DriftTasksRepository::rescheduleTasks(DriftWriteContext& context, const QString& utcOffset) {
    // Called only for its exception: a malformed offset fails here before a task is read, even
    // when there are no tasks to move.
    offsetMsOf(utcOffset);
    const auto tasks = timedTasks(context);
    // The rows were read in full beforehand, so the updates do not disturb the list being walked.
    // The count returned includes tasks that `rescheduleTask` leaves as they are.
    for (const auto& task : tasks) rescheduleTask(context, task, utcOffset);
    return int(tasks.size());
}

SqlRows DriftTasksRepository::timedTasks(DriftWriteContext& context) {
    // Tasks without an explicit time are left out, as they have no time of day to carry over. A
    // move does not change the id, so the order holds for a caller that continues in a later
    // write.
    return context.select(
        QStringLiteral("SELECT * FROM notes WHERE kind = 'task' AND task_status = 'active' AND "
                       "has_explicit_time = 1 AND deleted_at IS NULL ORDER BY id"));
}

// Keeps the task's local date and time and works out the instant they mean at the new offset.
// `task` must be a full row as `timedTasks` gives it.
void DriftTasksRepository::rescheduleTask(DriftWriteContext& context, const SqlRow& task,
                                          const QString& utcOffset) {
    const qint64 offsetMs = offsetMsOf(utcOffset);
    const QString id = task.text("id");
    // A local date the app cannot show stays as it is: its instant is not worked out here.
    const auto listed = listedCalendarDate(task.text("scheduled_local_date"));
    if (!listed) return;
    const QDate date = *listed;
    const QStringList hm = task.text("scheduled_local_time").split(QLatin1Char(':'));
    bool okH = false, okM = false;
    // `value` gives an empty string for a missing part, whose conversion fails, so the parts can
    // be read before their number is checked. "09:30" passes, while "09" and "09:30:00" are both
    // refused below.
    const int hours = hm.value(0).toInt(&okH);
    const int minutes = hm.value(1).toInt(&okM);
    if (hm.size() != 2 || !okH || !okM) {
        throw ArgumentError(QStringLiteral("scheduled_local_time"),
                            QStringLiteral("is not a local time"),
                            task.text("scheduled_local_time"));
    }
    // Midnight is built as if the local date were a UTC date, so no zone's clock changes enter the
    // sum. For 09:30 at "+02:00", 570 minutes add 34200000 ms and the offset takes off 7200000,
    // which leaves 27000000 ms after midnight, or 07:30 UTC. For 22:00 at "-05:00" the same sum
    // reaches 03:00 UTC of the next day.
    const QDateTime wallClock(date, QTime(0, 0), QTimeZone::utc());
    const qint64 instant =
        wallClock.toMSecsSinceEpoch() + (qint64(hours) * 60 + minutes) * 60000 - offsetMs;
    // The old instant and offset have to be captured before the UPDATE replaces them.
    context.captureRollback(SyncV5EntityType::note, id);
    context.execute(
        QStringLiteral("UPDATE notes SET scheduled_at = ?, utc_offset = ?, updated_at = ?, "
                       "local_revision = local_revision + 1 WHERE id = ?"),
        {instant, utcOffset, context.nowEpochMs(), id}, {QStringLiteral("notes")});
    const auto row = context.selectOne(QStringLiteral("SELECT * FROM notes WHERE id = ?"), {id});
    // The payload comes from the row as updated, the base version from the row the caller passed
    // in; the UPDATE above does not touch `server_version`.
    context.upsertChange(SyncV5EntityType::note, id, task.integer("server_version"),
                         NoteRows::notePayloadFromRow(*row));
}

}  // namespace vellumby
