/*
 * Turns a task record into the note row that a repository write stores, with points in time as UTC
 * milliseconds and missing local schedule fields filled in.
 */
#include "data/repositories/note_write.h"

#include <QTimeZone>

namespace vellumby {

NoteWrite NoteWrite::fromTask(const RepositoryTaskRecord& record,
                              const std::optional<QString>& documentId,
                              const std::optional<qint64>& position) {
    NoteWrite write;
    write.id = record.id;
    write.documentId = documentId.value_or(record.documentId);
    write.rawContent = record.rawContent;
    write.kind = QStringLiteral("task");
    write.position = position.value_or(record.position);
    write.taskStatus = repositoryTaskStatusName(record.status);
    write.scheduledOn = record.scheduledOn;
    // Without a point in time, the local date, time and offset stay unset even if the record has
    // them. With one, a missing field comes from the UTC value: 09:30 at +02:00 with none of the
    // three gives 07:30 and "+00:00".
    if (record.scheduledAt) {
        const QDateTime utc = record.scheduledAt->toTimeZone(QTimeZone::utc());
        write.scheduledAtMs = utc.toMSecsSinceEpoch();
        write.scheduledLocalDate = record.scheduledLocalDate.value_or(utc.date());
        write.scheduledLocalTime =
            record.scheduledLocalTime.value_or(utc.time().toString(QStringLiteral("HH:mm")));
        write.utcOffset = record.utcOffset.value_or(QStringLiteral("+00:00"));
    }
    write.recurrenceRule = record.recurrenceRule;
    write.categoryId = record.categoryId;
    write.personId = record.personId;
    write.reminderId = record.reminderId;
    write.importantDateId = record.importantDateId;
    // A missing timestamp stays unset here instead of becoming 0.
    if (record.createdAt) write.createdAtMs = record.createdAt->toMSecsSinceEpoch();
    if (record.updatedAt) write.updatedAtMs = record.updatedAt->toMSecsSinceEpoch();
    return write;
}

}  // namespace vellumby
