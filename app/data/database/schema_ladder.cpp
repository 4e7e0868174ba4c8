/*
 * Climbs an existing SQLite database to a later schema version, one version per step. The entry
 * point works out where to start from the stored version and the header row, then walks an ordered
 * table of steps and hands each one that is due to a runner. The runner puts the step's work, the
 * test hook and the header update into one transaction, so data and recorded version move
 * together. Some steps carry their SQL as literal text, while others take statements from the
 * current schema definition and so create the present form of an entity. Steps that rebuild tables
 * also run with foreign keys off and check the references before they commit.
 */
#include "data/database/schema_ladder.h"

#include <QSet>

#include "data/database/page_delta_migration.h"
#include "data/database/page_document_migration.h"
#include "data/database/retired_task_status_migration.h"
#include "data/database/schema_definition.h"
#include "data/database/sqlite_connection.h"
#include "data/database/sync_v5_database_errors.h"

namespace vellumby {

namespace {

using Target = SchemaLadder::Target;

// Doubling embedded quotes keeps the whole name one SQL identifier: a"b becomes "a""b". The
// parameter is taken by value because replace() edits the string in place.
QString quotedName(QString name) {
    return QLatin1Char('"') + name.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

// Runs the statement the schema holds today, not the one in force at the step's version. A name
// the schema lacks throws before any SQL runs.
void createFromSchema(SqliteConnection& c, const Target& target, const QString& name) {
    const SchemaEntity* entity = target.schema.entity(name);
    if (!entity) throw StateError(QStringLiteral("Unknown schema entity ") + name);
    c.executeScript(entity->statement);
}

void failOnForeignKeyViolation(SqliteConnection& c, const QString& message) {
    if (!c.select(QStringLiteral("PRAGMA foreign_key_check")).empty())
        throw SyncV5DatabaseHeaderInvalid(message);
}

// Rebuilds a table to its current definition: a copy under a temporary name takes every
// column the current definition shares with the old table (`newColumns` take their
// defaults), the old table goes, the copy takes its name, and the table's indexes and
// triggers come back from their stored statements. The steps that use it run with foreign
// keys off.
void rebuildTable(SqliteConnection& c, const QString& table, const QStringList& newColumns = {}) {
    const bool legacyAlter =
        c.selectOne(QStringLiteral("PRAGMA legacy_alter_table"))->at(0).toInt64() != 0;
    // Collected before the drop, because DROP TABLE takes the table's indexes and triggers with
    // it.
    QStringList kept;
    for (const auto& row :
         c.select(QStringLiteral("SELECT type, name, sql FROM sqlite_master WHERE tbl_name = ?;"),
                  {table})) {
        const QString type = row.at(0).toText();
        // The table's own row is skipped since the copy replaces it. Indexes SQLite makes itself
        // for UNIQUE or PRIMARY KEY have a null sql and come back with the table's CREATE
        // statement.
        if (type == QLatin1String("table") || row.at(2).isNull()) continue;
        kept << row.at(2).toText();
    }
    TableDefinition copy = schemaTable(table);
    copy.name = QStringLiteral("tmp_for_copy_") + table;
    c.executeScript(copy.createStatement());
    // Built from the current definition, so a column only the old table has is left behind. A
    // column the old table lacks must be named in newColumns, or the SELECT below fails on it.
    QStringList columns;
    for (const auto& column : schemaTable(table).columnNames())
        if (!newColumns.contains(column)) columns << column;
    const QString list = columns.join(QStringLiteral(", "));
    // The same list serves both sides, so values are matched by name whatever the column order.
    // With columns a, b, c and newColumns {b}, it reads a and c, and b takes its default. The copy
    // has no triggers yet, so none fire on it.
    c.execute(QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3").arg(copy.name, list, table));
    // With foreign keys on, SQLite would first delete the rows implicitly, which can set off ON
    // DELETE actions in referring tables; hence the need for them to be off.
    c.executeScript(QStringLiteral("DROP TABLE ") + table);
    // Without the legacy mode, RENAME also checks triggers and views across the schema, and one
    // that mentions the table just dropped would make it fail.
    if (!legacyAlter) c.executeScript(QStringLiteral("pragma legacy_alter_table = 1;"));
    c.executeScript(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(copy.name, table));
    if (!legacyAlter) c.executeScript(QStringLiteral("pragma legacy_alter_table = 0;"));
    // Must follow the rename, as the stored statements refer to the table by its final name.
    for (const auto& statement : kept) c.executeScript(statement);
}

// Version 13: the tables that once carried encrypted content take their current form; the
// triggers that spoke of encryption are dropped and, where the schema still has them, made
// again as it defines them.
void migrateEntitySchema(SqliteConnection& c, const Target& target) {
    // Holds names only, not the old SQL: it drives the drops here and later selects which current
    // definitions to run.
    QSet<QString> dropped;
    for (const auto& row : c.select(QStringLiteral(
             "SELECT name FROM sqlite_schema WHERE type = 'trigger' AND sql LIKE '%encrypted%'")))
        dropped.insert(row.at(0).toText());
    // Dropped before the rebuilds, which would otherwise pick up the old trigger text and put it
    // back.
    for (const auto& name : dropped)
        c.executeScript(QStringLiteral("DROP TRIGGER ") + quotedName(name));
    // Naming content as new means it is not read from the old table; every existing row gets the
    // column's default.
    rebuildTable(c, QStringLiteral("documents"), {QStringLiteral("content")});
    rebuildTable(c, QStringLiteral("people"));
    rebuildTable(c, QStringLiteral("attachments"));
    rebuildTable(c, QStringLiteral("attachment_links"));
    // Follows the schema's creation order. A dropped trigger with no current definition stays
    // gone, and triggers that were not dropped are left to the rebuilds.
    for (const auto& entity : target.schema.entities())
        if (entity.kind == SchemaEntity::Kind::trigger && dropped.contains(entity.name))
            c.executeScript(entity.statement);
    failOnForeignKeyViolation(
        c, QStringLiteral("foreign key violation after entity schema migration"));
}

// Version 17: the retired task status goes, and the notes table loses it from its check.
// Every trigger is set aside around the rebuild and comes back exactly as it was stored.
void migrateTaskStatus(SqliteConnection& c, const Target& target) {
    // Covers triggers on every table, not just notes. With none in place, the data changes below
    // fire nothing, and the rebuild finds no trigger to restore, so none is created twice.
    const SqlRows triggers =
        c.select(QStringLiteral("SELECT name, sql FROM sqlite_schema WHERE type = 'trigger'"));
    for (const auto& trigger : triggers)
        c.executeScript(QStringLiteral("DROP TRIGGER ") + quotedName(trigger.at(0).toText()));
    // Has to come before the rebuild: a row still holding the retired status would break the new
    // check when it is copied.
    migrateRetiredTaskStatus(c, target.account);
    rebuildTable(c, QStringLiteral("notes"));
    for (const auto& trigger : triggers) c.executeScript(trigger.at(1).toText());
    failOnForeignKeyViolation(c,
                              QStringLiteral("foreign key violation after task status migration"));
}

// Replaces the stored text of two triggers with the schema's current one. A trigger the schema
// does not define is never reached, so a stored one of that name is left alone; IF EXISTS covers a
// file that has none yet.
void renewTagLinkTriggers(SqliteConnection& c, const Target& target) {
    for (const auto& entity : target.schema.entities()) {
        if (entity.kind != SchemaEntity::Kind::trigger ||
            (entity.name != QLatin1String("note_tags_plaintext_note_insert") &&
             entity.name != QLatin1String("note_tags_plaintext_note_update")))
            continue;
        c.executeScript(QStringLiteral("DROP TRIGGER IF EXISTS ") + quotedName(entity.name));
        c.executeScript(entity.statement);
    }
}

// Limits only the work of a step. In a local profile an account step does nothing but raise the
// header version, so both kinds of database count through the same numbers.
enum class Reach { both, account };

// A step starts from version to - 1. The work is a plain function pointer, so only free functions
// and lambdas without captures fit.
struct Step {
    int to;
    Reach reach;
    // Whether the step runs with foreign keys off around its transaction (table rebuilds).
    bool foreignKeysOff;
    // The header update; the guarded ones change only a row at the step's starting version.
    const char* headerUpdate;
    void (*work)(SqliteConnection&, const Target&);
};

void script(SqliteConnection& c, const QString& statements) { c.executeScript(statements); }

// Rows must stay in ascending order without gaps, because the table is walked once and each row is
// taken only from the version just below it.
const Step kSteps[] = {
    {2, Reach::both, false,
     "UPDATE database_header SET schema_version = 2 WHERE singleton_id = 1 AND schema_version = 1",
     [](SqliteConnection& c, const Target&) {
         // The UNINDEXED columns are stored but cannot be searched by text. The table starts
         // empty.
         script(c, QStringLiteral("CREATE VIRTUAL TABLE plaintext_fts USING fts5(\n  entity_type "
                                  "UNINDEXED,\n  entity_id UNINDEXED,\n  title,\n  body,\n  "
                                  "tokenize = 'unicode61 remove_diacritics 2'\n)\n"));
     }},
    {3, Reach::both, false,
     "UPDATE database_header SET schema_version = 3 WHERE singleton_id = 1 AND schema_version = 2",
     [](SqliteConnection& c, const Target& t) {
         // Both names must stay in the schema of both kinds of database, or an upgrade from
         // version 2 stops with a StateError.
         createFromSchema(c, t, QStringLiteral("attachment_transfers_local_profile_upload_insert"));
         createFromSchema(c, t, QStringLiteral("attachment_transfers_local_profile_upload_update"));
     }},
    {4, Reach::account, false,
     "UPDATE database_header SET schema_version = 4 WHERE singleton_id = 1 AND schema_version = 3",
     [](SqliteConnection& c, const Target&) {
         // Creates the table in its current form, so a column added to the definition later is
         // already there; a later step that adds it by ALTER TABLE would then fail on a duplicate
         // column for files passing through here.
         script(c, schemaTable(QStringLiteral("bootstrap_entities")).createStatement());
         script(c, QStringLiteral("CREATE INDEX bootstrap_entities_install_order\nON "
                                  "bootstrap_entities(entity_type, entity_id)\n"));
     }},
    {5, Reach::account, false,
     "UPDATE database_header SET schema_version = 5 WHERE singleton_id = 1 AND schema_version = 4",
     [](SqliteConnection& c, const Target&) {
         // Existing rows get NULL, which the check allows.
         script(c,
                QStringLiteral("ALTER TABLE sync_outbox ADD COLUMN conflict_resolution_json TEXT "
                               "CHECK (conflict_resolution_json IS NULL OR "
                               "(json_valid(conflict_resolution_json) AND "
                               "json_type(conflict_resolution_json) = 'object'))"));
     }},
    {6, Reach::account, false,
     "UPDATE database_header SET schema_version = 6 WHERE singleton_id = 1 AND schema_version = 5",
     [](SqliteConnection& c, const Target&) {
         script(c, schemaTable(QStringLiteral("linked_delete_intents")).createStatement());
         script(c, QStringLiteral("CREATE INDEX IF NOT EXISTS linked_delete_intents_state\nON "
                                  "linked_delete_intents(state, created_at)\n"));
     }},
    {7, Reach::account, false,
     "UPDATE database_header SET schema_version = 7 WHERE singleton_id = 1 AND schema_version = 6",
     [](SqliteConnection& c, const Target&) {
         // Emptied first so that no earlier cached row is left with the blank owner that the new
         // column's default would give it.
         script(c, QStringLiteral("DELETE FROM shared_page_cache"));
         script(c, QStringLiteral("ALTER TABLE shared_page_cache ADD COLUMN owner_id TEXT NOT NULL "
                                  "DEFAULT '' CHECK (owner_id = '' OR (") +
                       uuidCheck(QStringLiteral("owner_id")) + QStringLiteral("))"));
     }},
    {8, Reach::both, false,
     "UPDATE database_header SET schema_version = 8 WHERE singleton_id = 1 AND schema_version = 7",
     [](SqliteConnection& c, const Target&) {
         // The primary key allows one position per category, but positions themselves are not
         // unique.
         script(c, QStringLiteral("CREATE TABLE category_local_order (\n  category_id TEXT NOT "
                                  "NULL PRIMARY KEY REFERENCES categories(id),\n  position "
                                  "INTEGER NOT NULL CHECK (position >= 0)\n) STRICT\n"));
     }},
    {9, Reach::account, false,
     "UPDATE database_header SET schema_version = 9 WHERE singleton_id = 1 AND schema_version = 8",
     [](SqliteConnection& c, const Target&) {
         // SQLite accepts a NOT NULL column on an existing table only with a non-null default, and
         // '[]' also passes the column's own check.
         script(c, QStringLiteral("ALTER TABLE sync_outbox ADD COLUMN rollback_snapshot_json TEXT "
                                  "NOT NULL DEFAULT '[]' CHECK (json_valid(rollback_snapshot_json) "
                                  "AND json_type(rollback_snapshot_json) = 'array')"));
     }},
    {10, Reach::both, false,
     "UPDATE database_header SET schema_version = 10 WHERE singleton_id = 1 AND schema_version = 9",
     [](SqliteConnection& c, const Target&) {
         script(c, QStringLiteral("ALTER TABLE account_settings_cache ADD COLUMN "
                                  "timezone_first_run_handled INTEGER NOT NULL DEFAULT 0 CHECK "
                                  "(timezone_first_run_handled IN (0, 1))"));
     }},
    {11, Reach::both, false,
     "UPDATE database_header SET schema_version = 11 WHERE singleton_id = 1 AND schema_version = "
     "10",
     [](SqliteConnection& c, const Target&) {
         // There is no IF EXISTS, so a file without this table fails the step and stays at version
         // 10.
         script(c, QStringLiteral("DROP TABLE encryption_transitions"));
     }},
    {12, Reach::account, false,
     "UPDATE database_header SET schema_version = 12 WHERE singleton_id = 1 AND schema_version = "
     "11",
     [](SqliteConnection& c, const Target&) {
         // SQLite refuses to drop a column that an index, trigger or view still uses.
         script(c, QStringLiteral("ALTER TABLE sync_conflicts DROP COLUMN encrypted"));
     }},
    {13, Reach::both, true,
     "UPDATE database_header SET schema_version = 13 WHERE singleton_id = 1 AND schema_version = "
     "12",
     &migrateEntitySchema},
    {14, Reach::account, false,
     "UPDATE database_header SET schema_version = 14 WHERE singleton_id = 1 AND schema_version = "
     "13",
     [](SqliteConnection& c, const Target&) {
         for (const char* table : {"sync_cursor", "sync_outbox"})
             script(c, QStringLiteral("ALTER TABLE ") + QLatin1String(table) +
                           QStringLiteral(" ADD COLUMN personal_data_generation INTEGER NOT NULL "
                                          "DEFAULT 0 CHECK (personal_data_generation >= 0)"));
     }},
    {15, Reach::account, false,
     "UPDATE database_header SET schema_version = 15 WHERE singleton_id = 1 AND schema_version = "
     "14",
     [](SqliteConnection& c, const Target&) {
         script(c, QStringLiteral("ALTER TABLE bootstrap_state ADD COLUMN personal_data_generation "
                                  "INTEGER NOT NULL DEFAULT 0 CHECK (personal_data_generation >= "
                                  "0)"));
     }},
    {16, Reach::account, false,
     "UPDATE database_header SET schema_version = 16 WHERE singleton_id = 1 AND schema_version = "
     "15",
     [](SqliteConnection& c, const Target&) {
         // The key and its check together allow at most one row, and the step inserts none.
         script(c, QStringLiteral("CREATE TABLE sync_replica_reset (singleton_id INTEGER NOT NULL "
                                  "PRIMARY KEY CHECK (singleton_id = 1)) STRICT"));
     }},
    {17, Reach::both, true,
     "UPDATE database_header SET schema_version = 17 WHERE singleton_id = 1 AND schema_version = "
     "16",
     &migrateTaskStatus},
    {18, Reach::both, false,
     "UPDATE database_header SET schema_version = 18 WHERE singleton_id = 1",
     [](SqliteConnection& c, const Target& t) { migratePageDocuments(c, t.account); }},
    {19, Reach::both, false,
     "UPDATE database_header SET schema_version = 19 WHERE singleton_id = 1",
     &renewTagLinkTriggers},
    {20, Reach::both, false, "UPDATE database_header SET schema_version=20 WHERE singleton_id=1",
     [](SqliteConnection& c, const Target& t) { migratePageDelta(c, t.account); }},
};

// Carries out one step as a unit: if the work, the hook or the header update throws, the
// transaction does not commit and the exception goes on to the caller.
void runStep(SqliteConnection& c, const Target& target, const Step& step) {
    const auto work = [&] {
        if (step.reach == Reach::both || target.account) step.work(c, target);
        if (auto& hook = SchemaLadder::stepHook()) hook(step.to);
        // Written last, in the same transaction as the work, so the header never names a version
        // whose changes were not committed.
        c.execute(QString::fromLatin1(step.headerUpdate));
    };
    if (!step.foreignKeysOff) {
        c.transaction(work);
        return;
    }
    // Foreign keys can only be switched outside a transaction; they come back on whatever
    // happens.
    c.executeScript(QStringLiteral("PRAGMA foreign_keys = OFF"));
    try {
        c.transaction(work);
    } catch (...) {
        c.executeScript(QStringLiteral("PRAGMA foreign_keys = ON"));
        throw;
    }
    c.executeScript(QStringLiteral("PRAGMA foreign_keys = ON"));
}

// The version to go on from: the header row records the last step that committed, which
// lies above the stored user version when an earlier upgrade stopped part-way.
int startingVersion(SqliteConnection& c, int fromVersion, int toVersion) {
    // The header is not read here; an equal version then needs no steps, and a higher one is
    // rejected by the caller.
    if (fromVersion >= toVersion) return fromVersion;
    const auto row = c.selectOne(
        QStringLiteral("SELECT schema_version FROM database_header WHERE singleton_id = 1"));
    if (!row) return fromVersion;
    const qint64 recorded = row->at(0).toInt64();
    // Going from 5 to 20, a recorded 12 resumes at 12, while a recorded 3 or 25 is disregarded and
    // the climb starts at 5. The bounds also make the narrowing to int lossless.
    return recorded > fromVersion && recorded <= toVersion ? int(recorded) : fromVersion;
}

}  // namespace

// Returns a reference to one process-wide function, so a test sets it by assignment and must
// assign an empty one to clear it.
std::function<void(int)>& SchemaLadder::stepHook() {
    static std::function<void(int)> hook;
    return hook;
}

void SchemaLadder::run(SqliteConnection& c, const Target& target,
                       const SyncV5ClientObservability& observability, int fromVersion,
                       int toVersion) {
    auto span = observability.startSpan(SyncV5ClientMetric::databaseMigrationDuration,
                                        target.clientMode, SyncV5RepositorySurface::database);
    try {
        int reached = startingVersion(c, fromVersion, toVersion);
        for (const auto& step : kSteps) {
            // One pass is enough: from 17 to 20, the rows up to 17 are passed over, then 18, 19
            // and 20 each match in turn. The second condition stops the climb at toVersion even
            // when later rows exist.
            if (reached == step.to - 1 && toVersion > reached) {
                runStep(c, target, step);
                reached = step.to;
            }
        }
        // Reached when the start lies above toVersion or no row leads on from it, such as version
        // 0, as the first row starts from 1. The error reports the stored version, not the one
        // resumed from.
        if (reached != toVersion) throw UnsupportedSyncV5DatabaseVersion(fromVersion, toVersion);
    } catch (...) {
        span.finish();
        throw;
    }
    span.finish();
}

}  // namespace vellumby
