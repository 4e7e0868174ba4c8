#include "data/repositories/drift_people_repository.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <map>

#include "data/repositories/free_position.h"
#include "data/repositories/note_rows.h"
#include "data/repositories/plaintext_fts_rows.h"
#include "data/repositories/screen_edit.h"
#include "data/sync/sync_v5_replica_applier.h"
#include "domain/entities/record_values.h"
#include "domain/repositories/entry_deleted.h"
#include "models/person_important_date.h"
#include "sync/contracts/sync_v5_contract.h"
#include "sync/contracts/sync_v5_title_key.h"
#include "utils/errors.h"
#include "utils/name_based_uuid.h"

namespace vellumby {

namespace {

using Json = nlohmann::ordered_json;

// The stored label of an important date whose label is empty (the birthday).
const QString kBirthdayLabel = QStringLiteral("tessmark:birthday");
// What a person reminder's text ends with, before the person's display name.
const QString kReminderSeparator = QStringLiteral(" · ");

const QStringList kPersonTables = {QStringLiteral("people"), QStringLiteral("person_aliases"),
                                   QStringLiteral("person_facts"),
                                   QStringLiteral("person_important_dates")};

// The person's columns with the live aliases, facts and important dates joined to them.
const QString kPersonColumns = QStringLiteral(
    "SELECT p.id, p.display_name, p.how_we_met, p.important_now, p.circle, p.created_at, "
    "p.updated_at, p.server_version, a.id AS alias_id, a.alias AS alias, a.position AS "
    "alias_position, f.id AS "
    "fact_id, f.value AS fact, f.position AS fact_position, d.id AS date_id, d.label AS "
    "date_label, d.day AS date_day, d.month AS date_month, d.year AS date_year, d.position AS "
    "date_position, d.server_version AS date_server_version FROM ");
const QString kPersonChildren = QStringLiteral(
    " p LEFT JOIN person_aliases a ON a.person_id = p.id AND a.deleted_at IS NULL LEFT JOIN "
    "person_facts f ON f.person_id = p.id AND f.deleted_at IS NULL LEFT JOIN "
    "person_important_dates d ON d.person_id = p.id AND d.deleted_at IS NULL ");
const QString kPeopleQuery =
    kPersonColumns +
    QStringLiteral(
        "(SELECT * FROM people WHERE deleted_at IS NULL ORDER BY display_name, id LIMIT "
        "? OFFSET 0)") +
    kPersonChildren +
    QStringLiteral("ORDER BY p.display_name, p.id, a.position, f.position, d.position");
const QString kPersonQuery =
    kPersonColumns + QStringLiteral("people") + kPersonChildren +
    QStringLiteral(
        "WHERE p.id = ? AND p.deleted_at IS NULL ORDER BY a.position, f.position, "
        "d.position");
const QString kEventsQuery = QStringLiteral(
    "SELECT * FROM person_events WHERE person_id = ? AND deleted_at IS NULL ORDER BY occurred_on "
    "DESC, position LIMIT ?");

// Every person's live events in one read, each person's in the order and up to the limit of
// `kEventsQuery`.
const QString kEventsOfEveryoneQuery = QStringLiteral(
    "SELECT * FROM (SELECT *, row_number() OVER (PARTITION BY person_id ORDER BY occurred_on "
    "DESC, position) AS rank_in_person FROM person_events WHERE deleted_at IS NULL) WHERE "
    "rank_in_person <= ? ORDER BY person_id, rank_in_person");

// One child of a person as the join gives it, kept by id.
template <typename T>
using ChildrenById = std::map<QString, std::pair<qint64, T>>;

template <typename T>
QList<T> byPosition(const ChildrenById<T>& children) {
    std::vector<std::pair<qint64, T>> ordered;
    for (const auto& entry : children) ordered.push_back(entry.second);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<T> list;
    for (auto& entry : ordered) list << std::move(entry.second);
    return list;
}

QList<PersonRecord> peopleFromRows(const SqlRows& rows) {
    struct Building {
        PersonRecord record;
        ChildrenById<QString> aliases;
        ChildrenById<QString> facts;
        ChildrenById<PersonImportantDateRecord> dates;
    };
    std::vector<Building> people;
    QHash<QString, size_t> index;
    for (const auto& row : rows) {
        const QString id = row.text(QStringLiteral("id"));
        auto found = index.constFind(id);
        if (found == index.constEnd()) {
            Building person;
            person.record.id = id;
            person.record.displayName = row.text(QStringLiteral("display_name"));
            person.record.howWeMet = row.text(QStringLiteral("how_we_met"));
            person.record.importantNow = row.text(QStringLiteral("important_now"));
            person.record.circle =
                repositoryPersonCircleFromStored(row.optText(QStringLiteral("circle")));
            person.record.createdAt = instantFromEpochMs(row.integer(QStringLiteral("created_at")));
            person.record.updatedAt = instantFromEpochMs(row.integer(QStringLiteral("updated_at")));
            person.record.serverVersion = row.integer(QStringLiteral("server_version"));
            found = index.insert(id, people.size());
            people.push_back(std::move(person));
        }
        Building& person = people[*found];
        if (const auto alias = row.optText(QStringLiteral("alias_id"))) {
            person.aliases[*alias] = {row.integer(QStringLiteral("alias_position")),
                                      row.text(QStringLiteral("alias"))};
        }
        if (const auto fact = row.optText(QStringLiteral("fact_id"))) {
            person.facts[*fact] = {row.integer(QStringLiteral("fact_position")),
                                   row.text(QStringLiteral("fact"))};
        }
        if (const auto date = row.optText(QStringLiteral("date_id"))) {
            PersonImportantDateRecord record;
            record.id = *date;
            const QString label = row.text(QStringLiteral("date_label"));
            record.label = label == kBirthdayLabel ? QString() : label;
            record.day = int(row.integer(QStringLiteral("date_day")));
            record.month = int(row.integer(QStringLiteral("date_month")));
            if (const auto year = row.optInteger(QStringLiteral("date_year")))
                record.year = int(*year);
            record.serverVersion = row.integer(QStringLiteral("date_server_version"));
            person.dates[*date] = {row.integer(QStringLiteral("date_position")), record};
        }
    }
    QList<PersonRecord> records;
    for (auto& person : people) {
        person.record.aliases = byPosition(person.aliases);
        person.record.facts = byPosition(person.facts);
        person.record.importantDates = byPosition(person.dates);
        records << std::move(person.record);
    }
    return records;
}

// The event of a row; none for an event on a date the app cannot show.
std::optional<PersonEventRecord> eventFromRow(const SqlRow& row) {
    const auto occurredOn = listedCalendarDate(row.text(QStringLiteral("occurred_on")));
    if (!occurredOn) return std::nullopt;
    PersonEventRecord event;
    event.id = row.text(QStringLiteral("id"));
    event.personId = row.text(QStringLiteral("person_id"));
    event.occurredOn = *occurredOn;
    event.title = row.text(QStringLiteral("title"));
    event.details = row.text(QStringLiteral("details"));
    event.position = row.integer(QStringLiteral("position"));
    event.serverVersion = row.integer(QStringLiteral("server_version"));
    return event;
}

QList<PersonEventRecord> eventsFromRows(const SqlRows& rows) {
    QList<PersonEventRecord> events;
    for (const auto& row : rows) {
        // An event on a date the app cannot show is left out of the history.
        if (auto event = eventFromRow(row)) events << std::move(*event);
    }
    return events;
}

PersonEventsById eventsByPersonFromRows(const SqlRows& rows) {
    PersonEventsById events;
    for (const auto& row : rows) {
        if (auto event = eventFromRow(row)) {
            QList<PersonEventRecord>& own = events[event->personId];
            own << std::move(*event);
        }
    }
    return events;
}

QString personFtsBody(const PersonRecord& record) {
    QStringList labels;
    for (const auto& date : record.importantDates) labels << date.label;
    return PersonSearchText::body(record.aliases, record.howWeMet, record.importantNow,
                                  record.facts, labels);
}

// The text of a reminder after the person's rename, or none when it does not end with the
// separator and the old name.
std::optional<QString> renamedReminderText(const QString& text, const QString& oldName,
                                           const QString& newName) {
    if (!text.endsWith(kReminderSeparator + oldName)) return std::nullopt;
    return text.chopped(oldName.size()) + newName;
}

// Records the upsert change of a note that the caller has just updated, and refreshes its
// full-text row and tags when its text changed.
void recordNoteUpdate(DriftWriteContext& context, const QString& noteId, qint64 baseServerVersion,
                      const std::optional<QString>& newText) {
    const auto row =
        context.selectOne(QStringLiteral("SELECT * FROM notes WHERE id = ?"), {noteId});
    context.upsertChange(SyncV5EntityType::note, noteId, baseServerVersion,
                         NoteRows::notePayloadFromRow(*row));
    if (!newText) return;
    NoteRows::replaceFts(context, QStringLiteral("note"), noteId, QString(), *newText);
    NoteRows::updateNoteTags(context, noteId, *newText);
}

// Deletes each live row of one of a person's child lists that is not kept (after
// `beforeDelete`); gives the live rows as they were.
SqlRows deleteChildrenNotKept(DriftWriteContext& context, SyncV5EntityType type,
                              const QString& personId, const QStringList& keptIds,
                              const std::function<void(const QString&)>& beforeDelete) {
    const QString table = DriftWriteContext::tableOf(type);
    auto live = context.select(
        QStringLiteral(
            "SELECT id, server_version FROM %1 WHERE person_id = ? AND deleted_at IS NULL ORDER "
            "BY id")
            .arg(table),
        {personId});
    for (const auto& row : live) {
        const QString id = row.text(QStringLiteral("id"));
        if (keptIds.contains(id)) continue;
        if (beforeDelete) beforeDelete(id);
        context.captureRollback(type, id);
        context.execute(
            QStringLiteral("UPDATE %1 SET deleted_at = ?, updated_at = ? WHERE id = ?").arg(table),
            {context.nowEpochMs(), context.nowEpochMs(), id}, {table});
        context.deleteChange(type, id, row.integer(QStringLiteral("server_version")));
    }
    return live;
}

// Steps shared by the three child lists of a person's whole save: each live row that is not
// kept is deleted (after `beforeDelete`), every live row is captured, and positions 0 to
// `givenCount` - 1 are freed.
void retireChildren(DriftWriteContext& context, SyncV5EntityType type, const QString& personId,
                    const QStringList& keptIds, int givenCount,
                    const std::function<void(const QString&)>& beforeDelete = {}) {
    const auto live = deleteChildrenNotKept(context, type, personId, keptIds, beforeDelete);
    for (const auto& row : live) context.captureRollback(type, row.text(QStringLiteral("id")));
    context.makeRoomForPositions(givenCount, personId, DriftWriteContext::tableOf(type));
}

// The server version of a child row in any state, or 0; captures the row.
qint64 captureChild(DriftWriteContext& context, SyncV5EntityType type, const QString& id) {
    const auto row =
        context.selectOne(QStringLiteral("SELECT server_version, created_at FROM %1 WHERE id = ?")
                              .arg(DriftWriteContext::tableOf(type)),
                          {id});
    context.captureRollback(type, id);
    return row ? row->integer(QStringLiteral("server_version")) : 0;
}

Json childPayload(const QString& personId) {
    Json payload;
    payload["person_id"] = personId.toStdString();
    return payload;
}

// Stores one alias of a person at `position` and records its upsert.
void writeAlias(DriftWriteContext& context, const QString& personId, const QString& id,
                const QString& text, qint64 position) {
    const qint64 base = captureChild(context, SyncV5EntityType::personAlias, id);
    context.execute(
        QStringLiteral(
            "INSERT INTO person_aliases (id, person_id, alias, alias_key, position, "
            "created_at, updated_at, deleted_at, server_version) VALUES (?, ?, ?, ?, ?, ?, ?, "
            "NULL, 1) ON CONFLICT(id) DO UPDATE SET alias = excluded.alias, alias_key = "
            "excluded.alias_key, position = excluded.position, updated_at = "
            "excluded.updated_at, deleted_at = NULL"),
        {id, personId, text, normalizeSyncV5TitleKey(text), position, context.nowEpochMs(),
         context.nowEpochMs()},
        {QStringLiteral("person_aliases")});
    Json payload = childPayload(personId);
    payload["alias"] = text.toStdString();
    payload["position"] = position;
    context.upsertChange(SyncV5EntityType::personAlias, id, base, payload);
}

// Stores one fact of a person at `position` and records its upsert.
void writeFact(DriftWriteContext& context, const QString& personId, const QString& id,
               const QString& value, qint64 position) {
    const qint64 base = captureChild(context, SyncV5EntityType::personFact, id);
    context.execute(
        QStringLiteral("INSERT INTO person_facts (id, person_id, value, position, created_at, "
                       "updated_at, deleted_at, server_version) VALUES (?, ?, ?, ?, ?, ?, "
                       "NULL, 1) ON CONFLICT(id) DO UPDATE SET value = excluded.value, "
                       "position = excluded.position, updated_at = excluded.updated_at, "
                       "deleted_at = NULL"),
        {id, personId, value, position, context.nowEpochMs(), context.nowEpochMs()},
        {QStringLiteral("person_facts")});
    Json payload = childPayload(personId);
    payload["value"] = value.toStdString();
    payload["position"] = position;
    context.upsertChange(SyncV5EntityType::personFact, id, base, payload);
}

void replaceAliases(DriftWriteContext& context, const QString& personId,
                    const QStringList& aliases) {
    struct Alias {
        QString id;
        QString text;
        QString key;
        int position;
    };
    std::vector<Alias> wanted;
    for (int i = 0; i < aliases.size(); ++i) {
        const QString key = normalizeSyncV5TitleKey(aliases[i]);
        const QString id = nameBasedUuid(personId, QStringLiteral("alias:") + key);
        auto same = std::find_if(wanted.begin(), wanted.end(),
                                 [&](const Alias& alias) { return alias.id == id; });
        if (same != wanted.end()) {
            same->text = aliases[i];
            same->position = i;
        } else {
            wanted.push_back({id, aliases[i], key, i});
        }
    }
    QStringList ids;
    for (const auto& alias : wanted) ids << alias.id;
    retireChildren(context, SyncV5EntityType::personAlias, personId, ids, int(aliases.size()));
    for (const auto& alias : wanted)
        writeAlias(context, personId, alias.id, alias.text, alias.position);
}

void replaceFacts(DriftWriteContext& context, const QString& personId, const QStringList& facts) {
    struct Fact {
        QString id;
        QString value;
        int position;
    };
    std::vector<Fact> wanted;
    for (int i = 0; i < facts.size(); ++i) {
        const QString value = facts[i].trimmed();
        if (value.isEmpty()) continue;
        const QString key = normalizeSyncV5TitleKey(value);
        wanted.push_back(
            {nameBasedUuid(personId, QStringLiteral("fact:%1:").arg(i) + key), value, i});
    }
    QStringList ids;
    for (const auto& fact : wanted) ids << fact.id;
    retireChildren(context, SyncV5EntityType::personFact, personId, ids, int(facts.size()));
    for (const auto& fact : wanted)
        writeFact(context, personId, fact.id, fact.value, fact.position);
}

// Moves the reminder of one important date to the date's next occurrence; further reminders
// of the date are deleted.
void rescheduleReminders(DriftWriteContext& context, const QString& personId,
                         const PersonImportantDateRecord& date, const QString& newName,
                         const std::optional<QString>& oldName) {
    if (!QDate(2000, date.month, date.day).isValid()) {
        throw ArgumentError(QStringLiteral("importantDate"),
                            QStringLiteral("Invalid important date"),
                            QStringLiteral("%1-%2").arg(date.month).arg(date.day));
    }
    const auto notes = context.select(
        QStringLiteral("SELECT * FROM notes WHERE person_id = ? AND important_date_id = ? AND "
                       "reminder_id IS NOT NULL AND deleted_at IS NULL ORDER BY position, id"),
        {personId, date.id});
    if (notes.empty()) return;

    const SqlRow& note = notes.front();
    const QString noteId = note.text(QStringLiteral("id"));
    const QString offset =
        note.optText(QStringLiteral("utc_offset")).value_or(QStringLiteral("+00:00"));
    static const QRegularExpression offsetPattern(QStringLiteral("\\A([+-])(\\d{2}):(\\d{2})\\z"));
    const auto match = offsetPattern.match(offset);
    if (!match.hasMatch()) throw StateError(QStringLiteral("Invalid reminder UTC offset"));
    const qint64 offsetMs = (match.captured(1) == QLatin1String("-") ? -1 : 1) *
                            (match.captured(2).toLongLong() * 60 + match.captured(3).toLongLong()) *
                            60000;
    const QDate today =
        QDateTime::fromMSecsSinceEpoch(context.nowEpochMs() + offsetMs, QTimeZone::utc()).date();
    // Valid in the leap year 2000, so it occurs within the next nine years.
    const QDate occurrence =
        *PersonImportantDate(date.id, date.label, date.day, date.month).nextOccurrence(today);
    const QString localTime =
        note.optText(QStringLiteral("scheduled_local_time")).value_or(QStringLiteral("10:00"));
    const QStringList hm = localTime.split(QLatin1Char(':'));
    const QTime time(hm.value(0).toInt(), hm.value(1).toInt());
    const qint64 instant =
        QDateTime(occurrence, time, QTimeZone::utc()).toMSecsSinceEpoch() - offsetMs;

    const QString text = note.text(QStringLiteral("raw_content"));
    auto renamed = oldName ? renamedReminderText(text, *oldName, newName) : std::nullopt;
    if (renamed == text) renamed.reset();  // only a changed text refreshes the search and tags
    context.captureRollback(SyncV5EntityType::note, noteId);
    context.execute(
        QStringLiteral(
            "UPDATE notes SET raw_content = ?, scheduled_at = ?, scheduled_on = NULL, "
            "scheduled_local_date = ?, scheduled_local_time = ?, utc_offset = ?, "
            "has_explicit_time = 1, updated_at = ?, local_revision = local_revision + 1 WHERE id "
            "= ?"),
        {renamed.value_or(text), instant, calendarDateText(occurrence), localTime, offset,
         context.nowEpochMs(), noteId},
        {QStringLiteral("notes")});
    recordNoteUpdate(context, noteId, note.integer(QStringLiteral("server_version")), renamed);

    for (size_t i = 1; i < notes.size(); ++i)
        NoteRows::deleteNoteWithLinks(context, notes[i].text(QStringLiteral("id")));
}

// Stores one important date of a person at `position` and records its upsert; a live date
// that moves takes its reminders with it.
void writeImportantDate(DriftWriteContext& context, const QString& personId,
                        const PersonImportantDateRecord& date, qint64 position,
                        const QString& newName, const std::optional<QString>& oldName) {
    const auto existing = context.selectOne(
        QStringLiteral("SELECT server_version, created_at, day, month, year, deleted_at FROM "
                       "person_important_dates WHERE id = ?"),
        {date.id});
    context.captureRollback(SyncV5EntityType::personImportantDate, date.id);
    const QString trimmed = date.label.trimmed();
    const QString label = trimmed.isEmpty() ? kBirthdayLabel : trimmed;
    const SqlValue year = date.year ? SqlValue(*date.year) : SqlValue();
    context.execute(
        QStringLiteral(
            "INSERT INTO person_important_dates (id, person_id, label, day, month, year, "
            "position, created_at, updated_at, deleted_at, server_version) VALUES (?, ?, ?, "
            "?, ?, ?, ?, ?, ?, NULL, 1) ON CONFLICT(id) DO UPDATE SET label = excluded.label, "
            "day = excluded.day, month = excluded.month, year = excluded.year, position = "
            "excluded.position, updated_at = excluded.updated_at, deleted_at = NULL"),
        {date.id, personId, label, date.day, date.month, year, position, context.nowEpochMs(),
         context.nowEpochMs()},
        {QStringLiteral("person_important_dates")});
    Json payload = childPayload(personId);
    payload["label"] = label.toStdString();
    payload["day"] = date.day;
    payload["month"] = date.month;
    payload["year"] = date.year ? Json(*date.year) : Json(nullptr);
    payload["position"] = position;
    context.upsertChange(SyncV5EntityType::personImportantDate, date.id,
                         existing ? existing->integer(QStringLiteral("server_version")) : 0,
                         payload);
    const bool wasLive = existing && (*existing)[QStringLiteral("deleted_at")].isNull();
    if (wasLive && (existing->integer(QStringLiteral("day")) != date.day ||
                    existing->integer(QStringLiteral("month")) != date.month ||
                    existing->optInteger(QStringLiteral("year")) !=
                        (date.year ? std::optional<qint64>(*date.year) : std::nullopt))) {
        rescheduleReminders(context, personId, date, newName, oldName);
    }
}

// Deletes the live reminders of an important date that goes.
void deleteDateReminders(DriftWriteContext& context, const QString& dateId) {
    for (const auto& note : context.select(
             QStringLiteral("SELECT id FROM notes WHERE important_date_id = ? AND deleted_at "
                            "IS NULL ORDER BY id"),
             {dateId})) {
        NoteRows::deleteNoteWithLinks(context, note.text(QStringLiteral("id")));
    }
}

void replaceImportantDates(DriftWriteContext& context, const QString& personId,
                           const QList<PersonImportantDateRecord>& dates, const QString& newName,
                           const std::optional<QString>& oldName) {
    struct Date {
        PersonImportantDateRecord record;
        int position;
    };
    std::vector<Date> wanted;
    for (int i = 0; i < dates.size(); ++i) {
        auto same = std::find_if(wanted.begin(), wanted.end(),
                                 [&](const Date& date) { return date.record.id == dates[i].id; });
        if (same != wanted.end()) {
            *same = {dates[i], i};
        } else {
            wanted.push_back({dates[i], i});
        }
    }
    QStringList ids;
    for (const auto& date : wanted) ids << date.record.id;
    // A removed date takes its reminders with it.
    retireChildren(context, SyncV5EntityType::personImportantDate, personId, ids, int(dates.size()),
                   [&context](const QString& dateId) { deleteDateReminders(context, dateId); });
    for (const auto& [date, position] : wanted)
        writeImportantDate(context, personId, date, position, newName, oldName);
}

// A person's save is one write that cannot be split: in an account, one whose changes do not
// fit one mutation is refused (its write rolls back) with the number of details that fit.
void checkFitsOneMutation(const DriftWriteContext& context) {
    constexpr std::size_t limit = SyncV5Contract::maxChangesPerMutation;
    if (!context.isAccount() || context.changes().size() <= limit) return;
    std::size_t details = 0;
    for (const auto& change : context.changes()) {
        const auto type = change.at("entity_type");
        if (change.at("operation") == "upsert" &&
            (type == "person_alias" || type == "person_fact" || type == "person_important_date"))
            ++details;
    }
    const std::size_t others = context.changes().size() - details;
    throw TooManyPersonDetails(others >= limit ? 0 : int(limit - others));
}

}  // namespace

QString PersonSearchText::body(const QStringList& aliases, const QString& howWeMet,
                               const QString& importantNow, const QStringList& facts,
                               const QStringList& dateLabels) {
    QStringList parts = aliases;
    parts << howWeMet << importantNow;
    parts << facts;
    parts << dateLabels;
    return parts.join(QLatin1Char(' '));
}

void PersonSearchText::refresh(SqliteConnection& connection, const QString& personId) {
    const auto person = connection.selectOne(
        QStringLiteral("SELECT display_name, how_we_met, important_now, deleted_at FROM people "
                       "WHERE id = ?"),
        {personId});
    if (!person || !(*person)[QStringLiteral("deleted_at")].isNull()) {
        PlaintextFtsRows::remove(connection, QStringLiteral("person"), personId);
        return;
    }
    auto live = [&](const char* column, const char* table) {
        QStringList values;
        for (const auto& row : connection.select(
                 QStringLiteral("SELECT %1 FROM %2 WHERE person_id = ? AND deleted_at IS NULL "
                                "ORDER BY position")
                     .arg(QLatin1String(column), QLatin1String(table)),
                 {personId})) {
            values << row.at(0).toText();
        }
        return values;
    };
    QStringList labels = live("label", "person_important_dates");
    for (auto& label : labels)
        if (label == kBirthdayLabel) label.clear();
    PlaintextFtsRows::replace(
        connection, QStringLiteral("person"), personId,
        person->text(QStringLiteral("display_name")),
        body(live("alias", "person_aliases"), person->text(QStringLiteral("how_we_met")),
             person->text(QStringLiteral("important_now")), live("value", "person_facts"), labels));
}

DriftPeopleRepository::DriftPeopleRepository(std::shared_ptr<DriftRepositoryStore> store)
    : store_(std::move(store)) {}

Stream<QList<PersonRecord>> DriftPeopleRepository::watchPeople(int windowSize) {
    if (windowSize <= 0) {
        return Stream<QList<PersonRecord>>::failing(std::make_exception_ptr(ArgumentError(
            QStringLiteral("windowSize"), QStringLiteral("People window must be positive"),
            QString::number(windowSize))));
    }
    // Made into people on the worker: the UI thread gets only the records.
    return store_->watchRows<QList<PersonRecord>>(kPeopleQuery, kPersonTables, {windowSize}, {},
                                                  peopleFromRows);
}

Stream<std::optional<PersonRecord>> DriftPeopleRepository::watchPerson(QString personId) {
    // The person's own rows: a write of another person leaves it be.
    const QList<WatchedRows> personRows{
        {QStringLiteral("people"), QStringLiteral("id"), personId},
        {QStringLiteral("person_aliases"), QStringLiteral("person_id"), personId},
        {QStringLiteral("person_facts"), QStringLiteral("person_id"), personId},
        {QStringLiteral("person_important_dates"), QStringLiteral("person_id"), personId}};
    return store_->watch(kPersonQuery, kPersonTables, {personId}, personRows)
        .map([](const SqlRows& rows) -> std::optional<PersonRecord> {
            const auto people = peopleFromRows(rows);
            if (people.isEmpty()) return std::nullopt;
            return people.first();
        });
}

Stream<QList<PersonEventRecord>> DriftPeopleRepository::watchEvents(QString personId,
                                                                    std::optional<int> limit) {
    if (limit && *limit <= 0) {
        return Stream<QList<PersonEventRecord>>::failing(std::make_exception_ptr(ArgumentError(
            QStringLiteral("limit"), QStringLiteral("People history window must be positive"),
            QString::number(*limit))));
    }
    // The people screen follows the events of every person it lists: an event written wakes
    // only its own person's query.
    const QList<WatchedRows> personEvents{
        {QStringLiteral("person_events"), QStringLiteral("person_id"), personId}};
    return store_
        ->watch(kEventsQuery, {QStringLiteral("person_events")}, {personId, limit.value_or(-1)},
                personEvents)
        .map(eventsFromRows);
}

Stream<PersonEventsById> DriftPeopleRepository::watchEventsOfEveryone(int limitPerPerson) {
    if (limitPerPerson <= 0) {
        return Stream<PersonEventsById>::failing(std::make_exception_ptr(
            ArgumentError(QStringLiteral("limitPerPerson"),
                          QStringLiteral("People history window must be positive"),
                          QString::number(limitPerPerson))));
    }
    // Made by person on the worker: the UI thread gets only the grouped events.
    return store_->watchRows<PersonEventsById>(kEventsOfEveryoneQuery,
                                               {QStringLiteral("person_events")}, {limitPerPerson},
                                               {}, eventsByPersonFromRows);
}

namespace {

// Writes the person's own row of `record` and records its upsert; gives the stored display
// name before the write (none for a new person).
std::optional<QString> writePersonRow(DriftWriteContext& context, const PersonRecord& record) {
    const QString& id = record.id;
    const auto existing = context.selectOne(
        QStringLiteral("SELECT server_version, created_at, display_name FROM people WHERE id = ?"),
        {id});
    context.captureRollback(SyncV5EntityType::person, id);
    const QString name = record.displayName.trimmed();
    const QString howWeMet = record.howWeMet.trimmed();
    const QString importantNow = record.importantNow.trimmed();
    const QString circle = repositoryPersonCircleName(record.circle);
    context.execute(
        QStringLiteral(
            "INSERT INTO people (id, display_name, how_we_met, important_now, circle, "
            "created_at, updated_at, deleted_at, server_version, local_revision) VALUES (?, "
            "?, ?, ?, ?, ?, ?, NULL, 1, 1) ON CONFLICT(id) DO UPDATE SET display_name = "
            "excluded.display_name, how_we_met = excluded.how_we_met, important_now = "
            "excluded.important_now, circle = excluded.circle, updated_at = "
            "excluded.updated_at, deleted_at = NULL, local_revision = people.local_revision + "
            "1"),
        {id, name, howWeMet, importantNow, circle, context.nowEpochMs(), context.nowEpochMs()},
        {QStringLiteral("people")});
    Json payload;
    payload["display_name"] = name.toStdString();
    payload["how_we_met"] = howWeMet.toStdString();
    payload["important_now"] = importantNow.toStdString();
    payload["circle"] = circle.toStdString();
    context.upsertChange(SyncV5EntityType::person, id,
                         existing ? existing->integer(QStringLiteral("server_version")) : 0,
                         payload);
    // A stored name that is NULL reads as the empty text.
    return existing ? std::optional(existing->text(QStringLiteral("display_name"))) : std::nullopt;
}

// Writes the person `record` with all its aliases, facts and important dates.
void writePerson(DriftWriteContext& context, const PersonRecord& record) {
    const QString& id = record.id;
    const std::optional<QString> oldName = writePersonRow(context, record);
    const QString name = record.displayName.trimmed();
    NoteRows::replaceFts(context, QStringLiteral("person"), id, record.displayName,
                         personFtsBody(record));
    replaceAliases(context, id, record.aliases);
    replaceFacts(context, id, record.facts);
    replaceImportantDates(context, id, record.importantDates, name, oldName);
    if (oldName && *oldName != name)
        DriftPeopleRepository::renameReminders(context, id, *oldName, name);
    checkFitsOneMutation(context);
}

// The positions of a person's child list in its order, given each row's live position (none
// for a row to be added): a row keeps its position while that comes after the one before it,
// and any other takes the position right after it (a later row holding that one moves on in
// turn), so the rows the user left where they were are not written again.
std::vector<qint64> editedPositions(const std::vector<std::optional<qint64>>& live) {
    std::vector<qint64> positions;
    qint64 last = -1;
    for (const auto& position : live) {
        last = position && *position > last ? *position : last + 1;
        positions.push_back(last);
    }
    return positions;
}

// The live rows of one of a person's child lists, by id: their position and the row.
std::map<QString, SqlRow> liveChildren(DriftWriteContext& context, SyncV5EntityType type,
                                       const QString& personId) {
    std::map<QString, SqlRow> rows;
    for (auto& row : context.select(
             QStringLiteral("SELECT * FROM %1 WHERE person_id = ? AND deleted_at IS NULL")
                 .arg(DriftWriteContext::tableOf(type)),
             {personId})) {
        rows.emplace(row.text(QStringLiteral("id")), row);
    }
    return rows;
}

// One row of an edited child list: its id, its live row when it has one, and whether what the
// user sees of it differs from that row.
struct EditedChild {
    QString id;
    std::optional<SqlRow> live;
    bool changed = true;
};

// Adds the row `id` holding `value` to an edited list (`values` beside it), with its live row
// from `live` when it has one; a row already in the list takes the later value instead.
template <typename Value>
void addEditedChild(std::vector<EditedChild>& list, QList<Value>& values,
                    const std::map<QString, SqlRow>& live, const QString& id, const Value& value) {
    const auto same = std::find_if(list.begin(), list.end(),
                                   [&](const EditedChild& child) { return child.id == id; });
    if (same != list.end()) {
        values[int(same - list.begin())] = value;
        return;
    }
    EditedChild child;
    child.id = id;
    if (const auto row = live.find(id); row != live.end()) child.live = row->second;
    list.push_back(std::move(child));
    values << value;
}

// Gives the rows of `list` their positions, deletes the live rows not in it (after
// `beforeDelete`), and writes with `write`, last first so that no position is held twice, only
// the rows that are new, changed or moved.
void writeEditedChildren(DriftWriteContext& context, SyncV5EntityType type, const QString& personId,
                         const std::vector<EditedChild>& list,
                         const std::function<void(size_t, qint64)>& write,
                         const std::function<void(const QString&)>& beforeDelete = {}) {
    QStringList ids;
    std::vector<std::optional<qint64>> live;
    for (const auto& child : list) {
        ids << child.id;
        live.push_back(child.live ? std::optional(child.live->integer(QStringLiteral("position")))
                                  : std::nullopt);
    }
    deleteChildrenNotKept(context, type, personId, ids, beforeDelete);
    const std::vector<qint64> positions = editedPositions(live);
    for (size_t i = list.size(); i-- > 0;) {
        if (!list[i].changed && live[i] == positions[i]) continue;
        write(i, positions[i]);
    }
}

// Writes the edit that turned the person `now` (as it stands in the write) into `edited`: the
// person's own row only when one of its fields changed, and of its aliases, facts and important
// dates only the ones added, changed, moved or removed, so that a save never sends again what
// another device may have changed meanwhile.
void writePersonEdits(DriftWriteContext& context, const PersonRecord& now,
                      const PersonRecord& edited) {
    const QString& id = now.id;
    const QString name = edited.displayName.trimmed();
    std::optional<QString> oldName = now.displayName;
    if (name != now.displayName || edited.howWeMet.trimmed() != now.howWeMet ||
        edited.importantNow.trimmed() != now.importantNow || edited.circle != now.circle)
        oldName = writePersonRow(context, edited);
    NoteRows::replaceFts(context, QStringLiteral("person"), id, edited.displayName,
                         personFtsBody(edited));

    // Aliases are known by their title key, and a later one of the same key stands for both.
    auto aliases = liveChildren(context, SyncV5EntityType::personAlias, id);
    std::vector<EditedChild> aliasList;
    QStringList aliasTexts;
    for (const QString& text : edited.aliases) {
        addEditedChild(aliasList, aliasTexts, aliases,
                       nameBasedUuid(id, QStringLiteral("alias:") + normalizeSyncV5TitleKey(text)),
                       text);
    }
    for (size_t i = 0; i < aliasList.size(); ++i) {
        if (aliasList[i].live)
            aliasList[i].changed =
                aliasList[i].live->text(QStringLiteral("alias")) != aliasTexts[int(i)];
    }
    writeEditedChildren(context, SyncV5EntityType::personAlias, id, aliasList,
                        [&](size_t i, qint64 position) {
                            writeAlias(context, id, aliasList[i].id, aliasTexts[int(i)], position);
                        });

    // A fact stays the row of the same text it was, else of the same title key (its text then
    // changed); a blank one is none. The rows are looked at in the order the user saw them.
    std::vector<std::pair<QString, SqlRow>> facts;
    QStringList liveFactIds;
    for (auto& [factId, row] : liveChildren(context, SyncV5EntityType::personFact, id)) {
        facts.emplace_back(factId, row);
        liveFactIds << factId;
    }
    std::stable_sort(facts.begin(), facts.end(), [](const auto& a, const auto& b) {
        return a.second.integer(QStringLiteral("position")) <
               b.second.integer(QStringLiteral("position"));
    });
    std::vector<EditedChild> factList;
    QStringList factValues;
    for (const QString& fact : edited.facts) {
        const QString value = fact.trimmed();
        if (value.isEmpty()) continue;
        const QString key = normalizeSyncV5TitleKey(value);
        auto row = std::find_if(facts.begin(), facts.end(), [&](const auto& live) {
            return live.second.text(QStringLiteral("value")) == value;
        });
        if (row == facts.end()) {
            row = std::find_if(facts.begin(), facts.end(), [&](const auto& live) {
                return normalizeSyncV5TitleKey(live.second.text(QStringLiteral("value"))) == key;
            });
        }
        EditedChild child;
        if (row != facts.end()) {
            child = {row->first, row->second, row->second.text(QStringLiteral("value")) != value};
            facts.erase(row);
        }
        factList.push_back(std::move(child));
        factValues << value;
    }
    writeEditedChildren(
        context, SyncV5EntityType::personFact, id, factList, [&](size_t i, qint64 position) {
            QString factId = factList[i].id;
            if (!factList[i].live) {
                factId = nameBasedUuid(id, QStringLiteral("fact:%1:").arg(position) +
                                               normalizeSyncV5TitleKey(factValues[int(i)]));
                // A row that this write keeps elsewhere or deletes holds that id already.
                if (liveFactIds.contains(factId)) factId = context.nextUuid();
            }
            writeFact(context, id, factId, factValues[int(i)], position);
        });

    auto dates = liveChildren(context, SyncV5EntityType::personImportantDate, id);
    std::vector<EditedChild> dateList;
    QList<PersonImportantDateRecord> dateRecords;
    for (const auto& date : edited.importantDates)
        addEditedChild(dateList, dateRecords, dates, date.id, date);
    for (size_t i = 0; i < dateList.size(); ++i) {
        if (!dateList[i].live) continue;
        const auto current = std::find_if(
            now.importantDates.begin(), now.importantDates.end(),
            [&](const PersonImportantDateRecord& d) { return d.id == dateList[i].id; });
        dateList[i].changed = current == now.importantDates.end() ||
                              current->label.trimmed() != dateRecords[int(i)].label.trimmed() ||
                              current->day != dateRecords[int(i)].day ||
                              current->month != dateRecords[int(i)].month ||
                              current->year != dateRecords[int(i)].year;
    }
    writeEditedChildren(
        context, SyncV5EntityType::personImportantDate, id, dateList,
        [&](size_t i, qint64 position) {
            writeImportantDate(context, id, dateRecords[int(i)], position, name, oldName);
        },
        [&context](const QString& dateId) { deleteDateReminders(context, dateId); });
    if (oldName && *oldName != name)
        DriftPeopleRepository::renameReminders(context, id, *oldName, name);
    checkFitsOneMutation(context);
}

bool sameDate(const PersonImportantDateRecord& a, const PersonImportantDateRecord& b) {
    return a.id == b.id && a.label == b.label && a.day == b.day && a.month == b.month &&
           a.year == b.year;
}

bool sameDates(const QList<PersonImportantDateRecord>& a,
               const QList<PersonImportantDateRecord>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameDate);
}

// A list of texts as it is now with the user's edit (`shown` to `edited`) applied: as edited
// when nobody else changed it; otherwise the texts the user removed go and those the user
// added come after the present ones.
QStringList textsWithEdits(QStringList now, const QStringList& shown, const QStringList& edited) {
    if (edited == shown) return now;
    if (now == shown) return edited;
    for (const QString& text : shown) {
        if (!edited.contains(text)) now.removeAll(text);
    }
    for (const QString& text : edited) {
        if (!shown.contains(text) && !now.contains(text)) now << text;
    }
    return now;
}

// The important dates as they are now with the user's edit applied, by id, in the same way.
QList<PersonImportantDateRecord> datesWithEdits(QList<PersonImportantDateRecord> now,
                                                const QList<PersonImportantDateRecord>& shown,
                                                const QList<PersonImportantDateRecord>& edited) {
    if (sameDates(edited, shown)) return now;
    if (sameDates(now, shown)) return edited;
    const auto byId = [](const QList<PersonImportantDateRecord>& dates, const QString& id) {
        return std::find_if(dates.begin(), dates.end(),
                            [&](const PersonImportantDateRecord& date) { return date.id == id; });
    };
    for (const auto& date : shown) {
        if (byId(edited, date.id) == edited.end())
            now.removeIf([&](const PersonImportantDateRecord& d) { return d.id == date.id; });
    }
    for (const auto& date : edited) {
        const auto before = byId(shown, date.id);
        if (before != shown.end() && sameDate(*before, date)) continue;
        const auto present =
            std::find_if(now.begin(), now.end(),
                         [&](const PersonImportantDateRecord& d) { return d.id == date.id; });
        if (present != now.end()) {
            *present = date;
        } else {
            now << date;
        }
    }
    return now;
}

// Whether the user changed one of the person's own fields (`edited` against `shown`) that the
// person as it is now also holds otherwise than shown, and otherwise than the user made it.
bool personEditsContested(const PersonRecord& now, const PersonRecord& shown,
                          const PersonRecord& edited) {
    return editsContested(now, shown, edited, &PersonRecord::displayName, &PersonRecord::howWeMet,
                          &PersonRecord::importantNow, &PersonRecord::circle);
}

// The important dates as the screen read them (`shown`) that the user changed or removed and
// that are now otherwise than shown (changed or removed meanwhile), and otherwise than the user
// made them.
QList<PersonImportantDateRecord> contestedDates(const PersonRecord& now, const PersonRecord& shown,
                                                const PersonRecord& edited) {
    const auto find = [](const QList<PersonImportantDateRecord>& dates,
                         const QString& id) -> const PersonImportantDateRecord* {
        for (const auto& date : dates)
            if (date.id == id) return &date;
        return nullptr;
    };
    const auto same = [](const PersonImportantDateRecord* a, const PersonImportantDateRecord* b) {
        if (!a || !b) return !a && !b;
        return a->label == b->label && a->day == b->day && a->month == b->month &&
               a->year == b->year;
    };
    QList<PersonImportantDateRecord> contested;
    for (const auto& date : shown.importantDates) {
        const PersonImportantDateRecord* mine = find(edited.importantDates, date.id);
        const PersonImportantDateRecord* theirs = find(now.importantDates, date.id);
        if (!same(mine, &date) && !same(theirs, &date) && !same(mine, theirs)) contested << date;
    }
    return contested;
}

// The person as it is now with the fields and details that `edited` changed against `shown`.
PersonRecord personWithEdits(PersonRecord now, const PersonRecord& shown,
                             const PersonRecord& edited) {
    if (edited.displayName != shown.displayName) now.displayName = edited.displayName;
    if (edited.howWeMet != shown.howWeMet) now.howWeMet = edited.howWeMet;
    if (edited.importantNow != shown.importantNow) now.importantNow = edited.importantNow;
    if (edited.circle != shown.circle) now.circle = edited.circle;
    now.aliases = textsWithEdits(now.aliases, shown.aliases, edited.aliases);
    now.facts = textsWithEdits(now.facts, shown.facts, edited.facts);
    now.importantDates =
        datesWithEdits(now.importantDates, shown.importantDates, edited.importantDates);
    return now;
}

}  // namespace

QCoro::Task<void> DriftPeopleRepository::savePerson(PersonRecord record) {
    auto action = [record](DriftWriteContext& context) { writePerson(context, record); };
    co_await store_->write(action);
}

QCoro::Task<bool> DriftPeopleRepository::updatePerson(PersonRecord shown, PersonRecord edited) {
    auto action = [shown, edited](DriftWriteContext& context) {
        const QList<PersonRecord> now = peopleFromRows(context.select(kPersonQuery, {shown.id}));
        if (now.isEmpty()) throw EntryDeleted(QStringLiteral("person"), shown.id);
        // A field of the person's own that the user changed and a pull changed too since the
        // screen read it: the edit goes on the version the screen read, and the server's
        // conflict lets the user decide between the two.
        bool contested = context.baseContestedEdit(
            SyncV5EntityType::person, shown.id, shown.serverVersion, now.front().serverVersion,
            personEditsContested(now.front(), shown, edited));
        // The same for each important date (a row of its own) that both sides changed.
        for (const auto& date : contestedDates(now.front(), shown, edited)) {
            const auto stored = context.selectOne(
                QStringLiteral("SELECT server_version FROM person_important_dates WHERE id = ?"),
                {date.id});
            if (stored && context.baseContestedEdit(
                              SyncV5EntityType::personImportantDate, date.id, date.serverVersion,
                              stored->integer(QStringLiteral("server_version")), true))
                contested = true;
        }
        writePersonEdits(context, now.front(), personWithEdits(now.front(), shown, edited));
        return contested;
    };
    co_return co_await store_->write(action);
}

TooManyPersonDetails::TooManyPersonDetails(int maxDetails)
    : Error(QStringLiteral("One save of a person can hold at most %1 aliases, facts and "
                           "important dates")
                .arg(maxDetails)),
      maxDetails_(maxDetails) {}

void DriftPeopleRepository::renameReminders(DriftWriteContext& context, const QString& personId,
                                            const QString& oldName, const QString& newName) {
    if (oldName == newName) return;
    const auto notes = context.select(
        QStringLiteral("SELECT id, raw_content, server_version FROM notes WHERE person_id = ? AND "
                       "reminder_id IS NOT NULL AND deleted_at IS NULL ORDER BY id"),
        {personId});
    for (const auto& note : notes) {
        const auto text =
            renamedReminderText(note.text(QStringLiteral("raw_content")), oldName, newName);
        if (!text) continue;
        const QString id = note.text(QStringLiteral("id"));
        context.captureRollback(SyncV5EntityType::note, id);
        context.execute(QStringLiteral("UPDATE notes SET raw_content = ?, updated_at = ?, "
                                       "local_revision = local_revision + 1 WHERE id = ?"),
                        {*text, context.nowEpochMs(), id}, {QStringLiteral("notes")});
        recordNoteUpdate(context, id, note.integer(QStringLiteral("server_version")), text);
    }
}

namespace {

// Creates or updates one event of a live person, on the row's present server version.
void writeEvent(DriftWriteContext& context, const PersonEventRecord& record) {
    if (!context.selectOne(
            QStringLiteral("SELECT id FROM people WHERE id = ? AND deleted_at IS NULL"),
            {record.personId})) {
        throw StateError(QStringLiteral("Person ") + record.personId +
                         QStringLiteral(" does not exist"));
    }
    const auto existing = context.selectOne(
        QStringLiteral("SELECT server_version, created_at FROM person_events WHERE id = ?"),
        {record.id});
    const qint64 position = freePosition(context, PositionScope::personEvents, {record.personId},
                                         record.id, record.position);
    context.captureRollback(SyncV5EntityType::personEvent, record.id);
    const QString occurredOn = calendarDateText(record.occurredOn);
    const QString title = record.title.trimmed();
    context.execute(
        QStringLiteral(
            "INSERT INTO person_events (id, person_id, occurred_on, title, details, position, "
            "created_at, updated_at, deleted_at, server_version) VALUES (?, ?, ?, ?, ?, ?, ?, "
            "?, NULL, 1) ON CONFLICT(id) DO UPDATE SET person_id = excluded.person_id, "
            "occurred_on = excluded.occurred_on, title = excluded.title, details = "
            "excluded.details, position = excluded.position, updated_at = "
            "excluded.updated_at, deleted_at = NULL"),
        {record.id, record.personId, occurredOn, title, record.details, position,
         context.nowEpochMs(), context.nowEpochMs()},
        {QStringLiteral("person_events")});
    Json payload = childPayload(record.personId);
    payload["occurred_on"] = occurredOn.toStdString();
    payload["title"] = title.toStdString();
    payload["details"] = record.details.toStdString();
    payload["position"] = position;
    context.upsertChange(SyncV5EntityType::personEvent, record.id,
                         existing ? existing->integer(QStringLiteral("server_version")) : 0,
                         payload);
    NoteRows::replaceFts(context, QStringLiteral("person_event"), record.id, record.title,
                         record.details);
}

}  // namespace

QCoro::Task<void> DriftPeopleRepository::saveEvent(PersonEventRecord record) {
    auto action = [record](DriftWriteContext& context) { writeEvent(context, record); };
    co_await store_->write(action);
}

QCoro::Task<bool> DriftPeopleRepository::updateEvent(PersonEventRecord shown,
                                                     PersonEventRecord edited) {
    auto action = [shown, edited](DriftWriteContext& context) {
        const auto row = context.selectOne(
            QStringLiteral("SELECT e.* FROM person_events e JOIN people p ON p.id = e.person_id "
                           "WHERE e.id = ? AND e.deleted_at IS NULL AND p.deleted_at IS NULL"),
            {shown.id});
        const auto now = row ? eventFromRow(*row) : std::nullopt;
        if (!now) throw EntryDeleted(QStringLiteral("person_event"), shown.id);
        const auto edit = screenEdit(context, SyncV5EntityType::personEvent, *now, shown, edited,
                                     &PersonEventRecord::occurredOn, &PersonEventRecord::title,
                                     &PersonEventRecord::details);
        writeEvent(context, edit.written);
        return edit.contested;
    };
    co_return co_await store_->write(action);
}

namespace {

// Marks one live child row of a person deleted and records its delete change; also while the
// person is deleted here until a pull settles it (the user's delete stays, whether the person
// comes back or not).
void deleteChild(DriftWriteContext& context, SyncV5EntityType type, const QString& id,
                 qint64 serverVersion) {
    const QString table = DriftWriteContext::tableOf(type);
    context.captureRollback(type, id);
    SyncV5StoreUnit unit(context.connection(), context.nowEpochMs());
    SyncV5LiveParents::deleteUnderDeletedParent(unit, type, id, [&] {
        return context.execute(
                   QStringLiteral("UPDATE %1 SET deleted_at = ?, updated_at = ? WHERE id = ?")
                       .arg(table),
                   {context.nowEpochMs(), context.nowEpochMs(), id}, {table}) > 0;
    });
    if (type == SyncV5EntityType::personEvent)
        NoteRows::deleteFts(context, QStringLiteral("person_event"), id);
    context.deleteChange(type, id, serverVersion);
}

}  // namespace

QCoro::Task<void> DriftPeopleRepository::deleteEvent(QString eventId) {
    auto step = [eventId](DriftWriteContext& context) {
        const auto event = context.selectOne(
            QStringLiteral(
                "SELECT server_version FROM person_events WHERE id = ? AND deleted_at IS NULL"),
            {eventId});
        if (!event) return true;
        const qint64 version = event->at(0).toInt64();
        return runSeriesSteps(
            context, {NoteRows::attachmentsDeletePiece({{QStringLiteral("person_event"), eventId}}),
                      {[eventId, version](DriftWriteContext& c) {
                          deleteChild(c, SyncV5EntityType::personEvent, eventId, version);
                      }}});
    };
    co_await store_->writeSeries(step);
}

QCoro::Task<void> DriftPeopleRepository::deletePerson(QString personId) {
    // In the order of the person's graph: the events' files, the notes, the children, the
    // person last.
    auto step = [personId](DriftWriteContext& context) {
        const auto person = context.selectOne(
            QStringLiteral("SELECT server_version FROM people WHERE id = ? AND deleted_at IS NULL"),
            {personId});
        if (!person) return true;

        QList<QPair<QString, QString>> events;
        for (const auto& event :
             context.select(QStringLiteral("SELECT id FROM person_events WHERE person_id = ? AND "
                                           "deleted_at IS NULL ORDER BY id"),
                            {personId})) {
            events.append({QStringLiteral("person_event"), event.text(QStringLiteral("id"))});
        }
        std::vector<SeriesStep> pieces = {NoteRows::attachmentsDeletePiece(events)};

        for (const auto& note : context.select(
                 QStringLiteral(
                     "SELECT * FROM notes WHERE person_id = ? AND deleted_at IS NULL ORDER BY id"),
                 {personId})) {
            const QString noteId = note.text(QStringLiteral("id"));
            if (!note[QStringLiteral("reminder_id")].isNull()) {
                pieces.push_back(NoteRows::noteDeletePiece(noteId));
                continue;
            }
            pieces.push_back({[note, noteId](DriftWriteContext& c) {
                c.captureRollback(SyncV5EntityType::note, noteId, note);
                c.execute(QStringLiteral("UPDATE notes SET person_id = NULL, reminder_id = NULL, "
                                         "important_date_id = NULL, updated_at = ?, "
                                         "local_revision = local_revision + 1 WHERE id = ?"),
                          {c.nowEpochMs(), noteId}, {QStringLiteral("notes")});
                recordNoteUpdate(c, noteId, note.integer(QStringLiteral("server_version")),
                                 std::nullopt);
            }});
        }

        for (const auto type :
             {SyncV5EntityType::personAlias, SyncV5EntityType::personFact,
              SyncV5EntityType::personImportantDate, SyncV5EntityType::personEvent}) {
            for (const auto& child : context.select(
                     QStringLiteral("SELECT id, server_version FROM %1 WHERE person_id = ? AND "
                                    "deleted_at IS NULL ORDER BY id")
                         .arg(DriftWriteContext::tableOf(type)),
                     {personId})) {
                const QString id = child.text(QStringLiteral("id"));
                const qint64 version = child.integer(QStringLiteral("server_version"));
                pieces.push_back({[type, id, version](DriftWriteContext& c) {
                    deleteChild(c, type, id, version);
                }});
            }
        }

        const qint64 version = person->at(0).toInt64();
        pieces.push_back({[personId, version](DriftWriteContext& c) {
            c.captureRollback(SyncV5EntityType::person, personId);
            c.execute(QStringLiteral("UPDATE people SET deleted_at = ?, updated_at = ?, "
                                     "local_revision = local_revision + 1 WHERE id = ?"),
                      {c.nowEpochMs(), c.nowEpochMs(), personId}, {QStringLiteral("people")});
            NoteRows::deleteFts(c, QStringLiteral("person"), personId);
            c.deleteChange(SyncV5EntityType::person, personId, version);
        }});
        return runSeriesSteps(context, pieces);
    };
    co_await store_->writeSeries(step);
}

}  // namespace vellumby
