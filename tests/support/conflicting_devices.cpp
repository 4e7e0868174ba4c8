/*
 * Makes sync conflicts by letting device B reach the server first while device A still works from
 * what it knew before. The scenarios change B, synchronize B, then change A and synchronize A; the
 * order of these steps is what makes A's change the refused one. The reading methods turn a
 * device's database or the server's entity into short texts that tests can compare directly.
 */
#include "support/conflicting_devices.h"

#include <QTimeZone>
#include <QUuid>

#include "support/run_task.h"

namespace vellumby::test {

namespace {

QString deviceId(int n) {
    // Pads the number to twelve decimal digits: 10 gives d0000000-0000-4000-8000-000000000010.
    return QStringLiteral("d0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

}  // namespace

ConflictingDevices::ConflictingDevices() { startDevices(deviceId(10), deviceId(11)); }

ConflictingDevices::~ConflictingDevices() { stopDevices(); }

void ConflictingDevices::savePerson(CoordinatedDevice& device, const QString& personId,
                                    const QString& name) {
    PersonRecord person;
    person.id = personId;
    person.displayName = name;
    runTask(device.people->savePerson(person));
}

void ConflictingDevices::ensurePerson(const QString& personId) {
    // A live person on A is kept with its present name. A missing or deleted one is saved as
    // "Someone", and A synchronizes before B so that B can pull it.
    if (a->count("SELECT count(*) FROM people WHERE id = ? AND deleted_at IS NULL", {personId}) ==
        0) {
        savePerson(*a, personId, QStringLiteral("Someone"));
    }
    a->synchronize();
    b->synchronize();
}

void ConflictingDevices::renameOnBoth(const QString& personId, const QString& localName,
                                      const QString& serverName) {
    ensurePerson(personId);
    savePerson(*b, personId, serverName);
    b->synchronize();
    // A must not synchronize between B's push and this save: it would then know B's version, and
    // its rename would no longer conflict.
    savePerson(*a, personId, localName);
    a->synchronize();
}

void ConflictingDevices::renameDeletedPerson(const QString& personId, const QString& localName) {
    ensurePerson(personId);
    runTask(b->people->deletePerson(personId));
    b->synchronize();
    // A still has the person live here, as it has not yet pulled B's delete.
    savePerson(*a, personId, localName);
    a->synchronize();
}

void ConflictingDevices::append(CoordinatedDevice& device, QDate day, const QString& text) {
    // Both ids are drawn anew on each call, so A and B bring different ones for the same day. The
    // time is 09:00 UTC for each note and does not tell their order.
    runTask(device.journal->appendNote(text, QDateTime(day, QTime(9, 0), QTimeZone::utc()), day,
                                       newId(), newId()));
}

void ConflictingDevices::startDayOnBoth(QDate day, const QStringList& serverNotes,
                                        const QStringList& localNotes) {
    for (const QString& text : serverNotes) append(*b, day, text);
    b->synchronize();
    // A writes its notes before pulling B's, so it starts the day without knowing that the server
    // already has one.
    for (const QString& text : localNotes) append(*a, day, text);
    a->synchronize();
}

void ConflictingDevices::synchronize() {
    a->synchronize();
    b->synchronize();
}

QString ConflictingDevices::person(CoordinatedDevice& device, const QString& personId) {
    const SqlRows rows = device.rows(
        "SELECT display_name, server_version FROM people WHERE id = ? AND deleted_at IS NULL",
        {personId});
    return rows.size() == 1 ? rows[0].text("display_name") + QStringLiteral(" v") +
                                  QString::number(rows[0].integer("server_version"))
                            : QStringLiteral("(none)");
}

QString ConflictingDevices::serverPerson(const QString& personId) {
    const auto entity = server.entity(kAccountUuid.toStdString(), "person", personId.toStdString());
    // A deleted entity can still be present on the server, so it is given the same text as a
    // missing one.
    if (!entity || entity->deleted) return QStringLiteral("(none)");
    return QString::fromStdString(entity->payload.at("display_name").get<std::string>()) +
           QStringLiteral(" v") + QString::number(entity->serverVersion);
}

QStringList ConflictingDevices::day(CoordinatedDevice& device, QDate day) {
    QStringList notes;
    for (const auto& row :
         device.rows("SELECT n.raw_content, n.position FROM notes n JOIN documents d ON d.id = "
                     "n.document_id WHERE d.journal_date = ? AND n.deleted_at IS NULL AND "
                     "d.deleted_at IS NULL ORDER BY n.position",
                     {day.toString(Qt::ISODate)})) {
        notes << row.text("raw_content") + QLatin1Char('@') +
                     QString::number(row.integer("position"));
    }
    return notes;
}

qint64 ConflictingDevices::outbox(CoordinatedDevice& device) {
    return device.count("SELECT count(*) FROM sync_outbox");
}

}  // namespace vellumby::test
