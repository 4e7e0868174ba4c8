/*
 * Holds the SQLite schema as data and renders it to CREATE statements. Tables are built by
 * allTables and kept in a hash by name; entityRegistry adds the indexes and triggers, and
 * buildSchema picks entities from it in the order given by one of two name lists, for an account
 * database or a local profile. That list order is the order of creation, so a new table, index or
 * trigger needs both a definition and a place in the list. Value formats and parent rules are
 * enforced by SQL text, in CHECK clauses and triggers, and not by C++ code. The registry and both
 * schemas are built on first use and then stay unchanged, so references to them remain valid.
 */
#include "data/database/schema_definition.h"

#include <QHash>

#include "utils/errors.h"

namespace vellumby {

// offsetCheck turns this list into the SQL IN list for notes and account_settings_cache, so an
// offset missing here is refused by both tables. '+05:30' can be stored, while '+05:45' fails the
// CHECK. Spelling counts as well: the comparison is on text, so '+5:30' does not match.
const QStringList& allowedUtcOffsets() {
    static const QStringList offsets = {
        "-12:00", "-11:00", "-10:00", "-09:00", "-08:00", "-07:00", "-06:00", "-05:00",
        "-04:00", "-03:00", "-02:00", "-01:00", "+00:00", "+01:00", "+02:00", "+03:00",
        "+03:30", "+04:00", "+04:30", "+05:00", "+05:30", "+06:00", "+06:30", "+07:00",
        "+08:00", "+09:00", "+09:30", "+10:00", "+11:00", "+12:00", "+13:00", "+14:00"};
    return offsets;
}

// Accepts a UUID in lower-case text form with dashes. Length 36, dashes at 9, 14, 19 and 24, and
// 32 characters left once dashes are removed together mean exactly four dashes; the rest must be
// hex digits. Position 15 is the version digit (1 to 8) and position 20 the variant (8, 9, a or
// b), so an id made of zeros is refused. The argument is pasted in as SQL, so it must be a column
// name or expression. For a NULL column the condition is NULL, which a CHECK lets through.
QString uuidCheck(const QString& x) {
    return QStringLiteral(
               "length(%1) = 36 AND %1 = lower(%1) AND substr(%1, 9, 1) = '-' AND "
               "substr(%1, 14, 1) = '-' AND substr(%1, 19, 1) = '-' AND substr(%1, 24, 1) = '-' "
               "AND "
               "length(replace(%1, '-', '')) = 32 AND replace(%1, '-', '') NOT GLOB '*[^0-9a-f]*' "
               "AND "
               "substr(%1, 15, 1) GLOB '[1-8]' AND substr(%1, 20, 1) GLOB '[89ab]'")
        .arg(x);
}

// Accepts a real calendar date written as YYYY-MM-DD. The GLOB fixes the shape, then the day is
// compared with the length of its month. For '2024-02-30' the month is 2 and 2024 is a leap year,
// so the limit is 28 + 1 = 29 and 30 fails. For '1900-02-29', 1900 divides by 100 but not by 400,
// so the limit is 28. The space after the remainder sign matters: without it Qt would read the
// digits that follow as a place marker.
QString dateCheck(const QString& x) {
    const QString month = QStringLiteral("CAST(substr(%1, 6, 2) AS INTEGER)").arg(x);
    const QString day = QStringLiteral("CAST(substr(%1, 9, 2) AS INTEGER)").arg(x);
    const QString year = QStringLiteral("CAST(substr(%1, 1, 4) AS INTEGER)").arg(x);
    return QStringLiteral(
               "length(%1) = 10 AND %1 GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]' AND "
               "%2 BETWEEN 1 AND 12 AND %3 BETWEEN 1 AND CASE WHEN %2 = 2 THEN 28 + CASE WHEN "
               "%4 % 400 = 0 OR (%4 % 4 = 0 AND %4 % 100 != 0) THEN 1 ELSE 0 END "
               "WHEN %2 IN (4, 6, 9, 11) THEN 30 ELSE 31 END")
        .arg(x, month, day, year);
}

// The GLOB alone would let hours 24 to 29 through, because it tests digit by digit; the BETWEEN
// cuts them off. '23:59' passes, '24:00' matches the pattern but fails on the hour, and '9:00'
// fails on its length.
QString timeCheck(const QString& x) {
    return QStringLiteral(
               "length(%1) = 5 AND %1 GLOB '[0-2][0-9]:[0-5][0-9]' AND "
               "CAST(substr(%1, 1, 2) AS INTEGER) BETWEEN 0 AND 23")
        .arg(x);
}

// Puts the allowed offsets in quotes and joins them, giving for example utc_offset IN ('-12:00',
// '-11:00', ...). The values go in without escaping, which holds as long as no offset contains a
// quote.
QString offsetCheck(const QString& x) {
    QStringList quoted;
    for (const auto& offset : allowedUtcOffsets())
        quoted << QLatin1Char('\'') + offset + QLatin1Char('\'');
    return QStringLiteral("%1 IN (%2)").arg(x, quoted.join(QStringLiteral(", ")));
}

namespace {

QString check(const QString& condition) {
    return QStringLiteral("CHECK (") + condition + QLatin1Char(')');
}
// Spells out that NULL is accepted, for optional columns. The inner brackets keep a condition made
// of several ANDs together behind the OR.
QString checkOrNull(const QString& x, const QString& condition) {
    return QStringLiteral("CHECK (%1 IS NULL OR (%2))").arg(x, condition);
}
// NOT NULL is needed beside the CHECK, since the UUID condition gives NULL for a NULL value and
// SQLite does not count that as a violation.
QString uuidColumn(const QString& x) { return QStringLiteral("NOT NULL ") + check(uuidCheck(x)); }
// The condition is written for a column called id, so a primary key with another name has to build
// its own constraint, as mutation_id in sync_outbox does.
QString idColumn() { return QStringLiteral("NOT NULL PRIMARY KEY ") + check(uuidCheck("id")); }

ColumnDefinition col(QString name, QString type, QString constraint = {}) {
    return {std::move(name), std::move(type), std::move(constraint)};
}

// These four texts are appended to a column definition as they stand, and three of them name their
// column inside the CHECK, so they fit just the columns server_version, local_revision and
// position. They are namespace-scope objects that allTables reads, so the registry must not be
// first used from a static initialiser in another source file, where they might not be constructed
// yet.
const QString kServerVersion = QStringLiteral("NOT NULL CHECK (server_version >= 1)");
const QString kLocalRevision = QStringLiteral("NOT NULL CHECK (local_revision >= 0)");
const QString kNotNull = QStringLiteral("NOT NULL");
const QString kPosition = QStringLiteral("NOT NULL CHECK (position >= 0)");

// Appends the shared trailing columns in a fixed order: person_facts, called with true and false,
// ends in created_at, updated_at, deleted_at, server_version. The flags leave out columns that a
// table does not have. The tables documents, notes and people write out the same columns by hand,
// so a change made here does not reach them.
std::vector<ColumnDefinition> withBookkeeping(std::vector<ColumnDefinition> columns, bool updatedAt,
                                              bool localRevision) {
    columns.push_back(col("created_at", "INTEGER", kNotNull));
    if (updatedAt) columns.push_back(col("updated_at", "INTEGER", kNotNull));
    // Has no NOT NULL because NULL marks a live row: the partial indexes and the triggers test
    // deleted_at IS NULL. Deleting such a row means setting a time here, and the row itself stays.
    columns.push_back(col("deleted_at", "INTEGER"));
    columns.push_back(col("server_version", "INTEGER", kServerVersion));
    if (localRevision) columns.push_back(col("local_revision", "INTEGER", kLocalRevision));
    return columns;
}

// STRICT makes SQLite reject a value that cannot be stored as the declared type; an ordinary table
// would keep text in an INTEGER column. The last member, virtualModule, is left empty, which sends
// createStatement down its ordinary table branch.
TableDefinition strict(QString name, std::vector<ColumnDefinition> columns,
                       QStringList constraints = {}) {
    return {std::move(name),
            std::move(columns),
            std::move(constraints),
            {QStringLiteral("STRICT")},
            {}};
}

// Shared by sync_conflicts and bootstrap_entities, so a new entity type is refused by both until
// it is added here. A database that already has these tables keeps its old list, because CREATE
// TABLE IF NOT EXISTS leaves an existing table untouched; widening the list therefore also needs
// an upgrade step.
const QString kEntityTypeCheck = QStringLiteral(
    "NOT NULL CHECK (entity_type IN ('document', 'note', 'person', 'person_alias', 'person_fact', "
    "'person_important_date', 'person_event', 'tag', 'note_tag', 'category', 'attachment', "
    "'attachment_link', 'account_setting'))");

// The order of the definitions here has no effect, since they go into a hash by name. A table
// defined here but not named in accountCreationOrder is found by schemaTable, yet is not part of
// either schema.
std::vector<TableDefinition> allTables() {
    std::vector<TableDefinition> t;

    // Content tables.
    t.push_back(strict(
        "database_header",
        {col("singleton_id", "INTEGER", "NOT NULL PRIMARY KEY CHECK (singleton_id = 1)"),
         col("schema_version", "INTEGER", "NOT NULL CHECK (schema_version >= 1)"),
         col("scope_type", "TEXT", "NOT NULL CHECK (scope_type IN ('account', 'local_profile'))"),
         col("scope_uuid", "TEXT", uuidColumn("scope_uuid")),
         col("created_at", "INTEGER", kNotNull)}));

    // The table CHECK splits rows into two shapes. A journal needs a valid journal_date and must
    // have neither title nor title_key; a page needs a title that is not blank and a non-empty
    // title_key, and must have no journal_date. A page titled with three spaces fails, because
    // trim leaves length 0. Changing document_type therefore means changing the date and both
    // title columns in the same UPDATE.
    t.push_back(strict(
        "documents",
        {col("id", "TEXT", idColumn()),
         col("document_type", "TEXT", "NOT NULL CHECK (document_type IN ('journal', 'page'))"),
         col("journal_date", "TEXT"), col("title", "TEXT"), col("title_key", "TEXT"),
         col("content", "TEXT", "NOT NULL DEFAULT ''"), col("created_at", "INTEGER", kNotNull),
         col("updated_at", "INTEGER", kNotNull), col("deleted_at", "INTEGER"),
         col("server_version", "INTEGER", kServerVersion),
         col("local_revision", "INTEGER", kLocalRevision)},
        {check(
            QStringLiteral("(document_type = 'journal' AND journal_date IS NOT NULL AND (%1) AND "
                           "title IS NULL AND title_key IS NULL) OR (document_type = 'page' AND "
                           "journal_date IS NULL AND title IS NOT NULL AND length(trim(title)) > 0 "
                           "AND title_key IS NOT NULL AND length(title_key) > 0)")
                .arg(dateCheck("journal_date")))}));

    // The long CHECK allows three shapes. A plain note has no status, schedule, recurrence,
    // reminder or important date. A timed task (has_explicit_time = 1) needs scheduled_at, local
    // date, local time and offset together, with scheduled_on NULL. An untimed task has those four
    // NULL and may set scheduled_on: '2024-05-01' alone passes, but adding a utc_offset fails.
    // Turning a task into a note must clear these fields in one UPDATE; category_id and person_id
    // may stay. A reminder also needs a person, and an important date needs both a person and a
    // reminder.
    t.push_back(strict(
        "notes",
        {col("id", "TEXT", idColumn()),
         col("document_id", "TEXT", "NOT NULL REFERENCES documents(id)"),
         col("raw_content", "TEXT", kNotNull),
         col("kind", "TEXT", "NOT NULL CHECK (kind IN ('note', 'task'))"),
         col("task_status", "TEXT",
             "CHECK (task_status IS NULL OR task_status IN ('active', 'completed'))"),
         col("scheduled_at", "INTEGER"),
         col("scheduled_on", "TEXT", checkOrNull("scheduled_on", dateCheck("scheduled_on"))),
         col("scheduled_local_date", "TEXT",
             checkOrNull("scheduled_local_date", dateCheck("scheduled_local_date"))),
         col("scheduled_local_time", "TEXT",
             checkOrNull("scheduled_local_time", timeCheck("scheduled_local_time"))),
         col("utc_offset", "TEXT", checkOrNull("utc_offset", offsetCheck("utc_offset"))),
         col("has_explicit_time", "INTEGER", "NOT NULL CHECK (has_explicit_time IN (0, 1))"),
         col("recurrence_rule", "TEXT",
             "CHECK (recurrence_rule IS NULL OR recurrence_rule IN ('daily', 'weekly', 'monthly', "
             "'yearly'))"),
         col("category_id", "TEXT", "REFERENCES categories(id)"),
         col("person_id", "TEXT", "REFERENCES people(id)"),
         col("reminder_id", "TEXT", checkOrNull("reminder_id", uuidCheck("reminder_id"))),
         col("important_date_id", "TEXT", "REFERENCES person_important_dates(id)"),
         col("position", "INTEGER", kPosition),
         col("created_at", "INTEGER", kNotNull),
         col("updated_at", "INTEGER", kNotNull),
         col("deleted_at", "INTEGER"),
         col("server_version", "INTEGER", kServerVersion),
         col("local_revision", "INTEGER", kLocalRevision)},
        {check(
             "(kind = 'note' AND task_status IS NULL AND scheduled_at IS NULL AND scheduled_on IS "
             "NULL AND scheduled_local_date IS NULL AND scheduled_local_time IS NULL AND "
             "utc_offset "
             "IS NULL AND recurrence_rule IS NULL AND reminder_id IS NULL AND important_date_id IS "
             "NULL AND has_explicit_time = 0) OR (kind = 'task' AND task_status IS NOT NULL AND "
             "has_explicit_time = 1 AND scheduled_at IS NOT NULL AND scheduled_local_date IS NOT "
             "NULL AND scheduled_local_time IS NOT NULL AND utc_offset IS NOT NULL AND "
             "scheduled_on "
             "IS NULL) OR (kind = 'task' AND task_status IS NOT NULL AND has_explicit_time = 0 AND "
             "scheduled_at IS NULL AND scheduled_local_date IS NULL AND scheduled_local_time IS "
             "NULL AND utc_offset IS NULL)"),
         "CHECK(reminder_id IS NULL OR person_id IS NOT NULL)",
         "CHECK(important_date_id IS NULL OR(person_id IS NOT NULL AND reminder_id IS NOT "
         "NULL))"}));

    // Besides id, the columns a row must fill are its times and revision numbers. display_name may
    // be NULL and has no unique index, so it can neither identify a person nor be relied on to be
    // present.
    t.push_back(strict(
        "people",
        {col("id", "TEXT", idColumn()), col("display_name", "TEXT"), col("how_we_met", "TEXT"),
         col("important_now", "TEXT"),
         col("circle", "TEXT",
             "CHECK (circle IS NULL OR circle IN ('close', 'friends', 'acquaintances', 'work'))"),
         col("created_at", "INTEGER", kNotNull), col("updated_at", "INTEGER", kNotNull),
         col("deleted_at", "INTEGER"), col("server_version", "INTEGER", kServerVersion),
         col("local_revision", "INTEGER", kLocalRevision)}));

    // alias_key has to be supplied by the writer, as nothing in the schema derives it from alias.
    // Uniqueness is tested on the key per person: two people may share a key, but one person
    // cannot have it twice among live rows.
    t.push_back(
        strict("person_aliases",
               withBookkeeping({col("id", "TEXT", idColumn()),
                                col("person_id", "TEXT", "NOT NULL REFERENCES people(id)"),
                                col("alias", "TEXT", "NOT NULL CHECK (length(trim(alias)) > 0)"),
                                col("alias_key", "TEXT", "NOT NULL CHECK (length(alias_key) > 0)"),
                                col("position", "INTEGER", kPosition)},
                               true, false)));

    // The check uses length without trim, so a value of one space passes here, while the alias,
    // label and title columns of the neighbouring tables refuse it.
    t.push_back(strict("person_facts",
                       withBookkeeping({col("id", "TEXT", idColumn()),
                                        col("person_id", "TEXT", "NOT NULL REFERENCES people(id)"),
                                        col("value", "TEXT", "NOT NULL CHECK (length(value) > 0)"),
                                        col("position", "INTEGER", kPosition)},
                                       true, false)));

    // The year is optional, so the last CHECK treats a missing year as a leap year. Month 2 with
    // year NULL allows day 29, with 2023 it allows 28, and month 4 stops at 30. Adding a year
    // later can therefore fail for a 29 February saved without one. The column check of day up to
    // 31 is just the outer range.
    t.push_back(strict(
        "person_important_dates",
        withBookkeeping({col("id", "TEXT", idColumn()),
                         col("person_id", "TEXT", "NOT NULL REFERENCES people(id)"),
                         col("label", "TEXT", "NOT NULL CHECK (length(trim(label)) > 0)"),
                         col("day", "INTEGER", "NOT NULL CHECK (day BETWEEN 1 AND 31)"),
                         col("month", "INTEGER", "NOT NULL CHECK (month BETWEEN 1 AND 12)"),
                         col("year", "INTEGER", "CHECK (year IS NULL OR year BETWEEN 1 AND 9999)"),
                         col("position", "INTEGER", kPosition)},
                        true, false),
        {"CHECK(day <= CASE month WHEN 2 THEN 28 + CASE WHEN year IS NULL OR year % 400 = 0 "
         "OR(year "
         "% 4 = 0 AND year % 100 != 0)THEN 1 ELSE 0 END WHEN 4 THEN 30 WHEN 6 THEN 30 WHEN 9 THEN "
         "30 "
         "WHEN 11 THEN 30 ELSE 31 END)"}));

    // occurred_on must be a real, complete date, unlike person_important_dates, where the year may
    // be missing. details may be empty text but not NULL.
    t.push_back(strict(
        "person_events",
        withBookkeeping({col("id", "TEXT", idColumn()),
                         col("person_id", "TEXT", "NOT NULL REFERENCES people(id)"),
                         col("occurred_on", "TEXT",
                             QStringLiteral("NOT NULL ") + check(dateCheck("occurred_on"))),
                         col("title", "TEXT", "NOT NULL CHECK (length(trim(title)) > 0)"),
                         col("details", "TEXT", kNotNull), col("position", "INTEGER", kPosition)},
                        true, false)));

    // name_key is unique among live categories through categories_active_name_key, so deleting a
    // category frees its key. As with aliases, the writer must keep name_key in step with name
    // when it renames.
    t.push_back(
        strict("categories",
               withBookkeeping({col("id", "TEXT", idColumn()),
                                col("name", "TEXT", "NOT NULL CHECK (length(trim(name)) > 0)"),
                                col("name_key", "TEXT", "NOT NULL CHECK (length(name_key) > 0)"),
                                col("color", "TEXT")},
                               true, false)));

    // Has no server_version, deleted_at or revision column, so the order is held apart from the
    // versioned categories row and can change without touching it. position has no unique index,
    // so two categories may share a number and a reader needs a second sort key for a stable
    // order.
    t.push_back(
        strict("category_local_order",
               {col("category_id", "TEXT", "NOT NULL PRIMARY KEY REFERENCES categories(id)"),
                col("position", "INTEGER", kPosition)}));

    t.push_back(strict(
        "tags", withBookkeeping({col("id", "TEXT", idColumn()),
                                 col("name", "TEXT", "NOT NULL CHECK (length(trim(name)) > 0)"),
                                 col("name_key", "TEXT", "NOT NULL CHECK (length(name_key) > 0)")},
                                true, false)));

    // Has no updated_at: a link carries nothing but its two ends. The same pair may occur again
    // after a link is marked deleted, because note_tags_active_pair counts live rows alone.
    t.push_back(strict("note_tags",
                       withBookkeeping({col("id", "TEXT", idColumn()),
                                        col("note_id", "TEXT", "NOT NULL REFERENCES notes(id)"),
                                        col("tag_id", "TEXT", "NOT NULL REFERENCES tags(id)")},
                                       false, false)));

    // content_hash must be 64 lower-case hex digits. Its index is not unique, so two attachments
    // may have the same content, and a lookup by hash can return several rows. An empty file is
    // refused by size_bytes >= 1. storage_key may be NULL, and in a local profile a trigger keeps
    // it so.
    t.push_back(strict(
        "attachments",
        withBookkeeping(
            {col("id", "TEXT", idColumn()),
             col("content_hash", "TEXT",
                 "NOT NULL CHECK (length(content_hash) = 64 AND content_hash = lower(content_hash) "
                 "AND "
                 "content_hash NOT GLOB '*[^0-9a-f]*')"),
             col("storage_key", "TEXT", checkOrNull("storage_key", uuidCheck("storage_key"))),
             col("original_name", "TEXT"), col("mime_type", "TEXT"),
             col("kind", "TEXT",
                 "NOT NULL CHECK (kind IN ('image', 'document', 'video', 'other'))"),
             col("size_bytes", "INTEGER", "NOT NULL CHECK (size_bytes >= 1)")},
            false, false)));

    // parent_id has no REFERENCES clause because the table it points into depends on parent_type.
    // The attachment_links triggers do that lookup instead, so a new parent type needs a branch in
    // their condition as well as an entry in this list; without the branch its parent would go
    // unchecked.
    t.push_back(strict(
        "attachment_links",
        withBookkeeping(
            {col("id", "TEXT", idColumn()),
             col("attachment_id", "TEXT", "NOT NULL REFERENCES attachments(id)"),
             col("parent_type", "TEXT",
                 "NOT NULL CHECK (parent_type IN ('note', 'page', 'person_event', 'shared_page'))"),
             col("parent_id", "TEXT", uuidColumn("parent_id")), col("display_name", "TEXT"),
             col("display_mime_type", "TEXT"), col("position", "INTEGER", kPosition)},
            false, false)));

    // The key allows one upload and one download for an attachment at the same time, but not two
    // uploads. Queueing the same direction again must update the existing row. There is no state
    // for a finished transfer.
    t.push_back(strict(
        "attachment_transfers",
        {col("attachment_id", "TEXT", "NOT NULL REFERENCES attachments(id)"),
         col("direction", "TEXT", "NOT NULL CHECK (direction IN ('upload', 'download'))"),
         col("local_path", "TEXT", "NOT NULL CHECK (length(local_path) > 0)"),
         col("state", "TEXT", "NOT NULL CHECK (state IN ('pending', 'in_progress', 'failed'))"),
         col("attempt_count", "INTEGER", "NOT NULL CHECK (attempt_count >= 0)"),
         col("next_attempt_at", "INTEGER"), col("last_error_code", "TEXT"),
         col("created_at", "INTEGER", kNotNull), col("updated_at", "INTEGER", kNotNull)},
        {"PRIMARY KEY(attachment_id, direction)"}));

    // singleton_id is the primary key and must be 1, so the table holds at most one row. The same
    // device is used for database_header, sync_cursor and bootstrap_state, and a second plain
    // INSERT into any of them fails.
    t.push_back(strict(
        "account_settings_cache",
        {col("singleton_id", "INTEGER", "NOT NULL PRIMARY KEY CHECK (singleton_id = 1)"),
         col("utc_offset", "TEXT", QStringLiteral("NOT NULL ") + check(offsetCheck("utc_offset"))),
         col("morning_reminder_time", "TEXT",
             QStringLiteral("NOT NULL ") + check(timeCheck("morning_reminder_time"))),
         col("evening_reminder_time", "TEXT",
             QStringLiteral("NOT NULL ") + check(timeCheck("evening_reminder_time"))),
         col("locale", "TEXT"),
         col("timezone_first_run_handled", "INTEGER",
             "NOT NULL DEFAULT 0 CHECK (timezone_first_run_handled IN (0, 1))"),
         col("updated_at", "INTEGER", kNotNull), col("server_version", "INTEGER", kServerVersion),
         col("local_revision", "INTEGER", kLocalRevision)}));

    {
        // Built without strict() because a virtual table takes its whole definition from the
        // module text: createStatement uses just name and virtualModule here. The column list
        // serves columnNames and hasColumn, so a column added to one must be added to the other by
        // hand, in the same order.
        TableDefinition fts;
        fts.name = "plaintext_fts";
        fts.columns = {col("entity_type", ""), col("entity_id", ""), col("title", ""),
                       col("body", "")};
        // The two UNINDEXED columns are stored with each entry but not searched, so a hit can be
        // traced back to its entity without the id matching as text. The tokenizer ignores case
        // and diacritics, so a search for 'cafe' also finds 'café'.
        fts.virtualModule =
            "fts5(entity_type UNINDEXED, entity_id UNINDEXED, title, body, tokenize = 'unicode61 "
            "remove_diacritics 2')";
        t.push_back(fts);
    }

    // The key gives one saved row per entity, so a plain INSERT for an entity already saved fails
    // and leaves the first copy in place. row_json is not checked for valid JSON, unlike the JSON
    // columns of the sync tables.
    t.push_back(strict("page_document_migration_backup",
                       {col("entity_type", "TEXT", kNotNull), col("entity_id", "TEXT", kNotNull),
                        col("row_json", "TEXT", kNotNull)},
                       {"PRIMARY KEY(entity_type, entity_id)"}));

    // Sync tables (account database only).
    t.push_back(
        strict("sync_replica_reset",
               {col("singleton_id", "INTEGER", "NOT NULL PRIMARY KEY CHECK (singleton_id = 1)")}));

    // ordered_changes_json must be a non-empty JSON array: '[]' fails on its length and '{}' on
    // its type, so a mutation without changes cannot be queued. rollback_snapshot_json may be
    // empty and defaults to '[]'. schema_version is pinned to one value, so queued rows cannot mix
    // formats. mutation_id is the primary key, so queueing the same mutation twice fails.
    t.push_back(strict(
        "sync_outbox",
        {col("personal_data_generation", "INTEGER",
             "NOT NULL DEFAULT 0 CHECK (personal_data_generation >= 0)"),
         col("mutation_id", "TEXT",
             QStringLiteral("NOT NULL PRIMARY KEY ") + check(uuidCheck("mutation_id"))),
         col("schema_version", "INTEGER", "NOT NULL CHECK (schema_version = 2)"),
         col("ordered_changes_json", "TEXT",
             "NOT NULL CHECK (json_valid(ordered_changes_json) AND json_type(ordered_changes_json) "
             "= "
             "'array' AND json_array_length(ordered_changes_json) > 0)"),
         col("conflict_resolution_json", "TEXT",
             "CHECK (conflict_resolution_json IS NULL OR(json_valid(conflict_resolution_json) AND "
             "json_type(conflict_resolution_json) = 'object'))"),
         col("rollback_snapshot_json", "TEXT",
             "NOT NULL DEFAULT '[]' CHECK (json_valid(rollback_snapshot_json) AND "
             "json_type(rollback_snapshot_json) = 'array')"),
         col("state", "TEXT", "NOT NULL CHECK (state IN ('pending', 'in_progress', 'failed'))"),
         col("attempt_count", "INTEGER", "NOT NULL CHECK (attempt_count >= 0)"),
         col("next_attempt_at", "INTEGER"), col("last_error_code", "TEXT"),
         col("created_at", "INTEGER", kNotNull)}));

    // The last CHECK ties the columns to the state. A pending row has no error and no
    // completed_at; an applied one has completed_at and no error; a rejected one has completed_at
    // and error_code, with details optional. State and the columns that go with it must change in
    // one UPDATE: setting completed_at first, while the row is still pending, fails. entity_id is
    // not checked for UUID form here.
    t.push_back(strict(
        "linked_delete_intents",
        {col("mutation_id", "TEXT",
             QStringLiteral("NOT NULL PRIMARY KEY ") + check(uuidCheck("mutation_id"))),
         col("entity_kind", "TEXT",
             "NOT NULL CHECK (entity_kind IN ('category', 'person', 'important_date', 'event', "
             "'note', 'page', 'task', 'reminder', 'attachment', 'attachment_link'))"),
         col("entity_id", "TEXT", kNotNull),
         col("state", "TEXT", "NOT NULL CHECK (state IN ('pending', 'applied', 'rejected'))"),
         col("error_code", "TEXT"),
         col("error_details_json", "TEXT",
             "CHECK (error_details_json IS NULL OR(json_valid(error_details_json) AND "
             "json_type(error_details_json) = 'object'))"),
         col("created_at", "INTEGER", kNotNull), col("completed_at", "INTEGER")},
        {"CHECK((state = 'pending' AND error_code IS NULL AND error_details_json IS NULL AND "
         "completed_at IS NULL)OR(state = 'applied' AND error_code IS NULL AND error_details_json "
         "IS "
         "NULL AND completed_at IS NOT NULL)OR(state = 'rejected' AND error_code IS NOT NULL AND "
         "completed_at IS NOT NULL))"}));

    // after_sequence may be 0, so a cursor row can exist before anything has been received.
    // personal_data_generation also appears in sync_outbox and bootstrap_state; an INSERT that
    // leaves it out gets 0.
    t.push_back(
        strict("sync_cursor",
               {col("personal_data_generation", "INTEGER",
                    "NOT NULL DEFAULT 0 CHECK (personal_data_generation >= 0)"),
                col("singleton_id", "INTEGER", "NOT NULL PRIMARY KEY CHECK (singleton_id = 1)"),
                col("after_sequence", "INTEGER", "NOT NULL CHECK (after_sequence >= 0)"),
                col("updated_at", "INTEGER", kNotNull)}));

    // base_server_version may be 0 while current_server_version starts at 1, like server_version
    // elsewhere. mutation_id is not a foreign key to sync_outbox, so a conflict may remain after
    // its mutation has left the queue. Both changes are stored whole, as JSON objects, so showing
    // a conflict does not depend on the entity's present row.
    t.push_back(strict(
        "sync_conflicts",
        {col("conflict_id", "TEXT",
             QStringLiteral("NOT NULL PRIMARY KEY ") + check(uuidCheck("conflict_id"))),
         col("mutation_id", "TEXT", uuidColumn("mutation_id")),
         col("kind", "TEXT",
             "NOT NULL CHECK (kind IN ('edit_edit', 'edit_delete', 'create_create_journal'))"),
         col("entity_type", "TEXT", kEntityTypeCheck),
         col("entity_id", "TEXT", uuidColumn("entity_id")),
         col("base_server_version", "INTEGER", "NOT NULL CHECK (base_server_version >= 0)"),
         col("current_server_version", "INTEGER", "NOT NULL CHECK (current_server_version >= 1)"),
         col("local_change_json", "TEXT",
             "NOT NULL CHECK (json_valid(local_change_json) AND json_type(local_change_json) = "
             "'object')"),
         col("server_change_json", "TEXT",
             "NOT NULL CHECK (json_valid(server_change_json) AND json_type(server_change_json) = "
             "'object')"),
         col("local_changed_at", "INTEGER", kNotNull),
         col("server_changed_at", "INTEGER", kNotNull), col("created_at", "INTEGER", kNotNull)}));

    // One row at most, so two bootstraps cannot be recorded side by side; starting another means
    // replacing this row. The two states have no finished value, and page_cursor may be NULL.
    t.push_back(
        strict("bootstrap_state",
               {col("personal_data_generation", "INTEGER",
                    "NOT NULL DEFAULT 0 CHECK (personal_data_generation >= 0)"),
                col("singleton_id", "INTEGER", "NOT NULL PRIMARY KEY CHECK (singleton_id = 1)"),
                col("bootstrap_id", "TEXT", uuidColumn("bootstrap_id")),
                col("snapshot_sequence", "INTEGER", "NOT NULL CHECK (snapshot_sequence >= 0)"),
                col("page_cursor", "TEXT"),
                col("state", "TEXT", "NOT NULL CHECK (state IN ('in_progress', 'installing'))"),
                col("updated_at", "INTEGER", kNotNull)}));

    {
        // Entities wait here as JSON objects, apart from the content tables, so their foreign keys
        // and parent triggers do not apply while the rows are staged.
        TableDefinition staged = strict("bootstrap_entities",
                                        {col("entity_type", "TEXT", kEntityTypeCheck),
                                         col("entity_id", "TEXT", uuidColumn("entity_id")),
                                         col("server_version", "INTEGER", kServerVersion),
                                         col("payload_json", "TEXT",
                                             "NOT NULL CHECK (json_valid(payload_json) AND "
                                             "json_type(payload_json) = 'object')")},
                                        {"PRIMARY KEY(entity_type, entity_id)"});
        // Replaces the list set by strict(), so STRICT has to be repeated or the table would lose
        // its type checks. The statement ends in ") WITHOUT ROWID, STRICT;". WITHOUT ROWID stores
        // the rows in the table's primary key order, by entity_type and then entity_id.
        staged.options = {QStringLiteral("WITHOUT ROWID"), QStringLiteral("STRICT")};
        t.push_back(staged);
    }

    // The shared-page trigger on attachment_links looks up shared_page_id here, so a page must be
    // stored in this table before links to it can be inserted.
    t.push_back(strict(
        "shared_page_cache",
        {col("shared_page_id", "TEXT",
             QStringLiteral("NOT NULL PRIMARY KEY ") + check(uuidCheck("shared_page_id"))),
         col("owner_id", "TEXT",
             QStringLiteral("NOT NULL DEFAULT '' CHECK (owner_id = '' OR (%1))")
                 .arg(uuidCheck("owner_id"))),
         col("title", "TEXT", "NOT NULL CHECK (length(trim(title)) > 0)"),
         col("content", "TEXT", kNotNull),
         col("current_version", "INTEGER", "NOT NULL CHECK (current_version >= 1)"),
         col("access_role", "TEXT", "NOT NULL CHECK (access_role IN ('owner', 'participant'))"),
         col("subscribed", "INTEGER", "NOT NULL CHECK (subscribed IN (0, 1))"),
         col("updated_at", "INTEGER", kNotNull)}));

    return t;
}

// The function-local static is built once, even when threads race for the first call, and is not
// changed afterwards; that is why callers may keep references into it. Iteration follows the hash
// and has no useful order.
const QHash<QString, TableDefinition>& tableRegistry() {
    static const QHash<QString, TableDefinition> registry = [] {
        QHash<QString, TableDefinition> map;
        // QHash::insert replaces an existing entry, so two definitions with the same table name
        // would leave just the later one, without an error.
        for (auto& table : allTables()) map.insert(table.name, table);
        return map;
    }();
    return registry;
}

// columns and where are raw SQL: columns may name several columns and a direction, as in
// 'occurred_on DESC', and a null where indexes the whole table.
struct IndexSpec {
    const char* name;
    bool unique;
    const char* table;
    const char* columns;
    const char* where;
};

// The unique indexes cover live rows alone, so a deleted tag does not block a new one with the
// same name_key. Uniqueness of position is checked row by row: to swap live notes at 0 and 1,
// moving the first to 1 fails while the second is still there, so one must pass through a free
// position, and not a negative one, as position >= 0 also holds. SQLite uses a partial index only
// if the query implies its condition; the two task indexes need kind = 'task' in the query.
const IndexSpec kIndexes[] = {
    {"documents_active_journal_date", true, "documents", "journal_date",
     "deleted_at IS NULL AND document_type = 'journal'"},
    {"documents_active_page_title_key", true, "documents", "title_key",
     "deleted_at IS NULL AND document_type = 'page'"},
    {"categories_active_name_key", true, "categories", "name_key", "deleted_at IS NULL"},
    {"tags_active_name_key", true, "tags", "name_key", "deleted_at IS NULL"},
    {"notes_active_document_position", true, "notes", "document_id, position",
     "deleted_at IS NULL"},
    {"person_aliases_active_key", true, "person_aliases", "person_id, alias_key",
     "deleted_at IS NULL"},
    {"person_aliases_active_position", true, "person_aliases", "person_id, position",
     "deleted_at IS NULL"},
    {"person_facts_active_position", true, "person_facts", "person_id, position",
     "deleted_at IS NULL"},
    {"person_important_dates_active_position", true, "person_important_dates",
     "person_id, position", "deleted_at IS NULL"},
    {"person_events_active_position", true, "person_events", "person_id, position",
     "deleted_at IS NULL"},
    {"note_tags_active_pair", true, "note_tags", "note_id, tag_id", "deleted_at IS NULL"},
    {"attachment_links_active_parent", true, "attachment_links",
     "attachment_id, parent_type, parent_id", "deleted_at IS NULL"},
    {"attachment_links_active_position", true, "attachment_links",
     "parent_type, parent_id, position", "deleted_at IS NULL"},
    {"documents_journal_lookup", false, "documents", "document_type, journal_date", nullptr},
    {"documents_page_lookup", false, "documents", "document_type, title_key", nullptr},
    {"documents_updated_at", false, "documents", "updated_at", nullptr},
    {"documents_deleted_at", false, "documents", "deleted_at", nullptr},
    {"documents_server_version", false, "documents", "server_version", nullptr},
    {"people_active_display_name", false, "people", "display_name", "deleted_at IS NULL"},
    {"people_updated_at", false, "people", "updated_at", nullptr},
    {"people_deleted_at", false, "people", "deleted_at", nullptr},
    {"people_server_version", false, "people", "server_version", nullptr},
    {"categories_updated_at", false, "categories", "updated_at", nullptr},
    {"categories_deleted_at", false, "categories", "deleted_at", nullptr},
    {"categories_server_version", false, "categories", "server_version", nullptr},
    {"notes_document_ordering", false, "notes", "document_id, deleted_at, position", nullptr},
    {"notes_timed_tasks", false, "notes", "kind, task_status, scheduled_at", "kind = 'task'"},
    {"notes_date_tasks", false, "notes", "kind, task_status, scheduled_on", "kind = 'task'"},
    {"notes_category", false, "notes", "category_id", nullptr},
    {"notes_person", false, "notes", "person_id", nullptr},
    {"notes_updated_at", false, "notes", "updated_at", nullptr},
    {"notes_deleted_at", false, "notes", "deleted_at", nullptr},
    {"notes_server_version", false, "notes", "server_version", nullptr},
    {"person_aliases_deleted_at", false, "person_aliases", "deleted_at", nullptr},
    {"person_aliases_server_version", false, "person_aliases", "server_version", nullptr},
    {"person_facts_deleted_at", false, "person_facts", "deleted_at", nullptr},
    {"person_facts_server_version", false, "person_facts", "server_version", nullptr},
    {"person_important_dates_deleted_at", false, "person_important_dates", "deleted_at", nullptr},
    {"person_important_dates_server_version", false, "person_important_dates", "server_version",
     nullptr},
    {"person_events_history", false, "person_events", "person_id, occurred_on DESC, position",
     nullptr},
    {"person_events_deleted_at", false, "person_events", "deleted_at", nullptr},
    {"person_events_server_version", false, "person_events", "server_version", nullptr},
    {"tags_updated_at", false, "tags", "updated_at", nullptr},
    {"tags_deleted_at", false, "tags", "deleted_at", nullptr},
    {"tags_server_version", false, "tags", "server_version", nullptr},
    {"note_tags_note", false, "note_tags", "note_id", nullptr},
    {"note_tags_tag", false, "note_tags", "tag_id", nullptr},
    {"note_tags_deleted_at", false, "note_tags", "deleted_at", nullptr},
    {"note_tags_server_version", false, "note_tags", "server_version", nullptr},
    {"attachments_content_hash", false, "attachments", "content_hash", nullptr},
    {"attachments_storage_key", false, "attachments", "storage_key", nullptr},
    {"attachments_deleted_at", false, "attachments", "deleted_at", nullptr},
    {"attachments_server_version", false, "attachments", "server_version", nullptr},
    {"attachment_links_attachment", false, "attachment_links", "attachment_id", nullptr},
    {"attachment_links_parent", false, "attachment_links", "parent_type, parent_id", nullptr},
    {"attachment_links_deleted_at", false, "attachment_links", "deleted_at", nullptr},
    {"attachment_links_server_version", false, "attachment_links", "server_version", nullptr},
    {"account_settings_cache_server_version", false, "account_settings_cache", "server_version",
     nullptr},
    {"attachment_transfers_retry", false, "attachment_transfers", "state, next_attempt_at",
     nullptr},
    // Account database only.
    {"sync_outbox_retry", false, "sync_outbox", "state, next_attempt_at, created_at", nullptr},
    {"linked_delete_intents_state", false, "linked_delete_intents", "state, created_at", nullptr},
    {"sync_conflicts_entity", false, "sync_conflicts", "entity_type, entity_id, created_at",
     nullptr},
    {"bootstrap_entities_install_order", false, "bootstrap_entities", "entity_type, entity_id",
     nullptr},
    {"shared_page_cache_subscription", false, "shared_page_cache", "subscribed, updated_at",
     nullptr},
};

// condition describes the forbidden case: the statement is aborted when it is true. An empty
// condition yields a trigger without WHEN, which fires for every matching row.
struct TriggerSpec {
    const char* name;
    const char* event;
    const char* table;
    QString condition;
    const char* message;
};

// Most rules come as an insert and an update trigger sharing one condition, because a row can
// become invalid either way. A change to a condition below therefore affects both.
std::vector<TriggerSpec> triggerSpecs() {
    // Does not look at NEW.deleted_at, and the update trigger covers all columns, so even marking
    // a note as deleted needs a live document. When a document is deleted with its notes, the
    // notes must be updated first; after the document is marked, updates to its notes abort.
    const QString n1 =
        "NOT EXISTS (SELECT 1 FROM documents WHERE id = NEW.document_id AND deleted_at IS NULL)";
    // Used for aliases, facts, important dates and events. The same order applies as for notes:
    // the children have to be marked deleted while the person is still live.
    const QString p1 =
        "NOT EXISTS (SELECT 1 FROM people WHERE id = NEW.person_id AND deleted_at IS NULL)";
    // Compares person_id as well as id, so changing the person of a note fails unless the
    // important date is changed or cleared in the same UPDATE. deleted_at is not tested, so a note
    // may go on pointing at a date that has been marked deleted.
    const QString d1 =
        "NEW.important_date_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM person_important_dates "
        "WHERE "
        "id = NEW.important_date_id AND person_id = NEW.person_id)";
    // Starts with NEW.deleted_at IS NULL, so a tag link can still be marked deleted after its note
    // or document is gone; the note condition above does not allow that. A live link needs both a
    // live note and a live document.
    const QString t1 =
        "NEW.deleted_at IS NULL AND NOT EXISTS (SELECT 1 FROM notes AS n JOIN documents AS d ON "
        "d.id = "
        "n.document_id WHERE n.id = NEW.note_id AND n.deleted_at IS NULL AND d.deleted_at IS NULL)";
    // The scope is read from database_header at the time of the write. With no header row the
    // comparison gives NULL and the trigger does not fire, so the header must be inserted before
    // attachment rows for the rule to hold.
    const QString s1 =
        "NEW.storage_key IS NOT NULL AND (SELECT scope_type FROM database_header WHERE "
        "singleton_id = "
        "1) = 'local_profile'";
    // Has one branch per parent type. A page must be a live document of type page, so a journal
    // cannot be the parent; a note needs its document live too, and an event its person. A shared
    // page is allowed in an account database alone, where its existence is tested by the separate
    // condition on shared_page_cache. Links being marked deleted skip these tests, so they can be
    // removed after their parent.
    const QString l1 =
        "NEW.deleted_at IS NULL AND ((NEW.parent_type = 'page' AND NOT EXISTS (SELECT 1 FROM "
        "documents "
        "WHERE id = NEW.parent_id AND document_type = 'page' AND deleted_at IS NULL)) OR "
        "(NEW.parent_type = 'note' AND NOT EXISTS (SELECT 1 FROM notes AS n JOIN documents AS d ON "
        "d.id "
        "= n.document_id WHERE n.id = NEW.parent_id AND n.deleted_at IS NULL AND d.deleted_at IS "
        "NULL)) "
        "OR (NEW.parent_type = 'person_event' AND NOT EXISTS (SELECT 1 FROM person_events AS e "
        "JOIN "
        "people AS p ON p.id = e.person_id WHERE e.id = NEW.parent_id AND e.deleted_at IS NULL AND "
        "p.deleted_at IS NULL)) OR (NEW.parent_type = 'shared_page' AND (SELECT scope_type FROM "
        "database_header WHERE singleton_id = 1) != 'account'))";
    // Blocks uploads in a local profile but leaves downloads alone.
    const QString u1 =
        "NEW.direction = 'upload' AND (SELECT scope_type FROM database_header WHERE singleton_id = "
        "1) "
        "= 'local_profile'";
    // Kept apart from the parent condition above because shared_page_cache exists just in account
    // databases. localProfileCreationOrder leaves out the two triggers that use it; if they were
    // created there, link inserts would fail on the missing table.
    const QString l2 =
        "NEW.deleted_at IS NULL AND NEW.parent_type = 'shared_page' AND NOT EXISTS (SELECT 1 FROM "
        "shared_page_cache WHERE shared_page_id = NEW.parent_id)";
    const char* personChild = "person child requires an active person";
    // The header update trigger names its columns, so schema_version can still be raised by an
    // upgrade while scope and creation time stay fixed. UPDATE OF goes by the columns named in
    // SET, not by changed values: writing scope_type back with the same value aborts too. The
    // storage_key and direction triggers use the same form, so other updates to those tables skip
    // their test.
    return {
        {"database_header_not_deletable",
         "BEFORE DELETE",
         "database_header",
         {},
         "database_header is required"},
        {"database_header_scope_immutable",
         "BEFORE UPDATE OF scope_type, scope_uuid, created_at",
         "database_header",
         {},
         "database_header is immutable"},
        {"notes_plaintext_parent_insert", "BEFORE INSERT", "notes", n1,
         "note parent must be an active document"},
        {"notes_plaintext_parent_update", "BEFORE UPDATE", "notes", n1,
         "note parent must be an active document"},
        {"person_aliases_plaintext_parent_insert", "BEFORE INSERT", "person_aliases", p1,
         personChild},
        {"person_aliases_plaintext_parent_update", "BEFORE UPDATE", "person_aliases", p1,
         personChild},
        {"person_facts_plaintext_parent_insert", "BEFORE INSERT", "person_facts", p1, personChild},
        {"person_facts_plaintext_parent_update", "BEFORE UPDATE", "person_facts", p1, personChild},
        {"person_important_dates_plaintext_parent_insert", "BEFORE INSERT",
         "person_important_dates", p1, personChild},
        {"person_important_dates_plaintext_parent_update", "BEFORE UPDATE",
         "person_important_dates", p1, personChild},
        {"person_events_plaintext_parent_insert", "BEFORE INSERT", "person_events", p1,
         personChild},
        {"person_events_plaintext_parent_update", "BEFORE UPDATE", "person_events", p1,
         personChild},
        {"notes_important_date_matches_person_insert", "BEFORE INSERT", "notes", d1,
         "important date must belong to note person"},
        {"notes_important_date_matches_person_update", "BEFORE UPDATE", "notes", d1,
         "important date must belong to note person"},
        {"note_tags_plaintext_note_insert", "BEFORE INSERT", "note_tags", t1,
         "tag links require an active note"},
        {"note_tags_plaintext_note_update", "BEFORE UPDATE", "note_tags", t1,
         "tag links require an active note"},
        {"attachments_local_profile_storage_key_insert", "BEFORE INSERT", "attachments", s1,
         "local profile attachment cannot have a storage key"},
        {"attachments_local_profile_storage_key_update", "BEFORE UPDATE OF storage_key",
         "attachments", s1, "local profile attachment cannot have a storage key"},
        {"attachment_links_parent_insert", "BEFORE INSERT", "attachment_links", l1,
         "attachment link parent is invalid for this scope"},
        {"attachment_links_parent_update", "BEFORE UPDATE", "attachment_links", l1,
         "attachment link parent is invalid for this scope"},
        {"attachment_transfers_local_profile_upload_insert", "BEFORE INSERT",
         "attachment_transfers", u1, "local profile cannot create upload transfers"},
        {"attachment_transfers_local_profile_upload_update", "BEFORE UPDATE OF direction",
         "attachment_transfers", u1, "local profile cannot create upload transfers"},
        {"attachment_links_shared_page_insert", "BEFORE INSERT", "attachment_links", l2,
         "shared page attachment requires cached membership"},
        {"attachment_links_shared_page_update", "BEFORE UPDATE", "attachment_links", l2,
         "shared page attachment requires cached membership"},
    };
}

// Tables, indexes and triggers share one map, so a name must be unique across the three kinds; a
// repeated one would replace the earlier entry.
QHash<QString, SchemaEntity> entityRegistry() {
    QHash<QString, SchemaEntity> map;
    for (const auto& table : tableRegistry()) {
        map.insert(table.name,
                   {table.name, SchemaEntity::Kind::table, table.name, table.createStatement()});
    }
    for (const auto& index : kIndexes) {
        // Gives for example CREATE INDEX notes_person ON notes (person_id). Unlike the table
        // statements it has no IF NOT EXISTS, so running it where the index already exists is an
        // error.
        QString statement = QStringLiteral("CREATE %1 %2 ON %3 (%4)")
                                .arg(index.unique ? "UNIQUE INDEX" : "INDEX", index.name,
                                     index.table, index.columns);
        if (index.where) statement += QStringLiteral(" WHERE ") + index.where;
        map.insert(index.name, {index.name, SchemaEntity::Kind::index, index.table, statement});
    }
    for (const auto& trigger : triggerSpecs()) {
        QString statement = QStringLiteral("CREATE TRIGGER %1 %2 ON %3")
                                .arg(trigger.name, trigger.event, trigger.table);
        // The condition is added by concatenation, after the place markers have been filled, so
        // its text is not scanned for markers.
        if (!trigger.condition.isEmpty()) statement += QStringLiteral(" WHEN ") + trigger.condition;
        // ABORT undoes the statement that fired the trigger but leaves an open transaction
        // running, so the caller decides whether to roll back. The message is placed between
        // single quotes as it is and so must not contain one.
        statement += QStringLiteral(" BEGIN SELECT RAISE (ABORT, '%1');END").arg(trigger.message);
        map.insert(trigger.name,
                   {trigger.name, SchemaEntity::Kind::trigger, trigger.table, statement});
    }
    return map;
}

// A table must come before its own indexes and triggers, or their CREATE statements fail. The text
// is split on a comma and one space, so each piece but the last must end in both; otherwise two
// names run together and buildSchema throws on the result.
const QStringList& accountCreationOrder() {
    static const QStringList order =
        QStringLiteral(
            "sync_replica_reset, sync_outbox, sync_outbox_retry, linked_delete_intents, "
            "linked_delete_intents_state, sync_cursor, sync_conflicts, sync_conflicts_entity, "
            "bootstrap_state, bootstrap_entities, bootstrap_entities_install_order, "
            "shared_page_cache, "
            "shared_page_cache_subscription, attachments, attachment_links, "
            "attachment_links_shared_page_insert, attachment_links_shared_page_update, "
            "database_header, "
            "database_header_scope_immutable, database_header_not_deletable, documents, "
            "documents_active_journal_date, documents_active_page_title_key, "
            "documents_journal_lookup, "
            "documents_page_lookup, documents_updated_at, documents_deleted_at, "
            "documents_server_version, "
            "people, people_active_display_name, people_updated_at, people_deleted_at, "
            "people_server_version, categories, categories_active_name_key, categories_updated_at, "
            "categories_deleted_at, categories_server_version, category_local_order, "
            "person_important_dates, notes, notes_active_document_position, "
            "notes_document_ordering, "
            "notes_timed_tasks, notes_date_tasks, notes_category, notes_person, notes_updated_at, "
            "notes_deleted_at, notes_server_version, notes_plaintext_parent_insert, "
            "notes_plaintext_parent_update, person_aliases, person_aliases_active_key, "
            "person_aliases_active_position, person_aliases_deleted_at, "
            "person_aliases_server_version, "
            "person_facts, person_facts_active_position, person_facts_deleted_at, "
            "person_facts_server_version, person_important_dates_active_position, "
            "person_important_dates_deleted_at, person_important_dates_server_version, "
            "person_events, "
            "person_events_history, person_events_active_position, person_events_deleted_at, "
            "person_events_server_version, person_aliases_plaintext_parent_insert, "
            "person_aliases_plaintext_parent_update, person_facts_plaintext_parent_insert, "
            "person_facts_plaintext_parent_update, person_important_dates_plaintext_parent_insert, "
            "person_important_dates_plaintext_parent_update, "
            "person_events_plaintext_parent_insert, "
            "person_events_plaintext_parent_update, notes_important_date_matches_person_insert, "
            "notes_important_date_matches_person_update, tags, tags_active_name_key, "
            "tags_updated_at, "
            "tags_deleted_at, tags_server_version, note_tags, note_tags_active_pair, "
            "note_tags_note, "
            "note_tags_tag, note_tags_deleted_at, note_tags_server_version, "
            "note_tags_plaintext_note_insert, note_tags_plaintext_note_update, "
            "attachments_content_hash, "
            "attachments_storage_key, attachments_deleted_at, attachments_server_version, "
            "attachments_local_profile_storage_key_insert, "
            "attachments_local_profile_storage_key_update, "
            "attachment_links_active_parent, attachment_links_active_position, "
            "attachment_links_attachment, attachment_links_parent, attachment_links_deleted_at, "
            "attachment_links_server_version, attachment_links_parent_insert, "
            "attachment_links_parent_update, account_settings_cache, "
            "account_settings_cache_server_version, attachment_transfers, "
            "attachment_transfers_retry, "
            "attachment_transfers_local_profile_upload_insert, "
            "attachment_transfers_local_profile_upload_update, plaintext_fts, "
            "page_document_migration_backup")
            .split(QStringLiteral(", "));
    return order;
}

// Derives the local order from the account one, so an entity added to the account list also
// appears in local profiles unless it is excluded here.
QStringList localProfileCreationOrder() {
    // An excluded table needs its indexes and triggers in this list too, since creating them
    // without the table would fail.
    static const QStringList accountOnly = {"sync_replica_reset",
                                            "sync_outbox",
                                            "linked_delete_intents",
                                            "sync_cursor",
                                            "sync_conflicts",
                                            "bootstrap_state",
                                            "bootstrap_entities",
                                            "shared_page_cache",
                                            "sync_outbox_retry",
                                            "linked_delete_intents_state",
                                            "sync_conflicts_entity",
                                            "bootstrap_entities_install_order",
                                            "shared_page_cache_subscription",
                                            "attachment_links_shared_page_insert",
                                            "attachment_links_shared_page_update"};
    QStringList order;
    for (const auto& name : accountCreationOrder()) {
        // The two attachment tables stand near the start of the account list. They are skipped
        // there and put back further down, directly before their first index.
        if (accountOnly.contains(name) || name == "attachments" || name == "attachment_links")
            continue;
        // These two index names mark where the tables go back in. If one of them were renamed or
        // dropped from the account list, the local profile would lose the table while keeping its
        // other indexes and triggers.
        if (name == "attachments_content_hash") order << "attachments";
        if (name == "attachment_links_active_parent") order << "attachment_links";
        order << name;
    }
    return order;
}

// Copies the entities in list order. A name that is listed but not defined throws; one that is
// defined but not listed goes unreported.
SchemaDefinition buildSchema(const QStringList& order) {
    const auto registry = entityRegistry();
    std::vector<SchemaEntity> entities;
    for (const auto& name : order) {
        auto it = registry.find(name);
        // Reached when a schema is first asked for. A static whose initialiser throws stays
        // unbuilt, so the next call to account() or localProfile() tries again and throws again.
        if (it == registry.end()) throw StateError(QStringLiteral("Unknown schema entity ") + name);
        entities.push_back(*it);
    }
    return SchemaDefinition(std::move(entities));
}

}  // namespace

// Renders sync_replica_reset, for instance, as CREATE TABLE IF NOT EXISTS sync_replica_reset
// (singleton_id INTEGER NOT NULL PRIMARY KEY CHECK (singleton_id = 1)) STRICT; and a virtual table
// from its module text, ignoring columns, constraints and options.
QString TableDefinition::createStatement() const {
    if (!virtualModule.isEmpty()) {
        return QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS %1 USING %2;")
            .arg(name, virtualModule);
    }
    QStringList parts;
    for (const auto& column : columns) {
        QString definition = column.name + QLatin1Char(' ') + column.type;
        if (!column.constraint.isEmpty()) definition += QLatin1Char(' ') + column.constraint;
        parts << definition;
    }
    // Table constraints go after the last column, as SQLite's grammar requires.
    parts << constraints;
    // The three texts are filled in by one arg call, so a percent sign inside a CHECK is not taken
    // for a place marker, as could happen with chained calls.
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2) %3;")
        .arg(name, parts.join(QStringLiteral(", ")), options.join(QStringLiteral(", ")));
}

QStringList TableDefinition::columnNames() const {
    QStringList names;
    for (const auto& column : columns) names << column.name;
    return names;
}

// Compares names exactly, case included, although SQLite itself ignores case in column names.
bool TableDefinition::hasColumn(const QString& column) const {
    for (const auto& c : columns)
        if (c.name == column) return true;
    return false;
}

// Searches the tables of both scopes, so sync_outbox is found even when the open database is a
// local profile. An unknown name throws ArgumentError. The reference points into the static
// registry and stays valid.
const TableDefinition& schemaTable(const QString& name) {
    const auto& registry = tableRegistry();
    auto it = registry.find(name);
    if (it == registry.end())
        throw ArgumentError(QStringLiteral("name"), QStringLiteral("is not a table of the schema"),
                            name);
    return *it;
}

// Answers for the schema as a whole, not for one database; SchemaDefinition::table tells whether a
// given scope has the table.
bool isSchemaTable(const QString& name) { return tableRegistry().contains(name); }

// Called for its side effect: it builds the table registry now, so that a later lookup does not
// pay for it. The two SchemaDefinition objects are still built on their own first use.
void prepareSchemaTables() { tableRegistry(); }

// Returns nullptr for an index or trigger name and for a table outside this schema, such as
// sync_cursor in the local profile. The pointer leads into the shared registry, not into this
// object.
const TableDefinition* SchemaDefinition::table(const QString& name) const {
    for (const auto& entity : entities_)
        if (entity.kind == SchemaEntity::Kind::table && entity.name == name)
            return &schemaTable(name);
    return nullptr;
}

// Finds tables, indexes and triggers alike. The pointer refers to this object's own list, so it is
// valid as long as the SchemaDefinition is.
const SchemaEntity* SchemaDefinition::entity(const QString& name) const {
    for (const auto& entity : entities_)
        if (entity.name == name) return &entity;
    return nullptr;
}

// Keeps creation order, and includes plaintext_fts, which is registered as a table although it is
// virtual.
QStringList SchemaDefinition::tableNames() const {
    QStringList names;
    for (const auto& entity : entities_)
        if (entity.kind == SchemaEntity::Kind::table) names << entity.name;
    return names;
}

// Built on the first call and shared from then on; the static makes that first call safe from
// several threads.
const SchemaDefinition& SchemaDefinition::account() {
    static const SchemaDefinition schema = buildSchema(accountCreationOrder());
    return schema;
}

const SchemaDefinition& SchemaDefinition::localProfile() {
    static const SchemaDefinition schema = buildSchema(localProfileCreationOrder());
    return schema;
}

}  // namespace vellumby
