/*
 * Compares the schema of newly created databases with the definitions they are built from.
 * storedSchema() reads what SQLite keeps in sqlite_schema, and expectSchema() holds it against a
 * written-out list of names, the totals by type and the definitions' own text. The lists pin the
 * creation order, so moving an entity means changing them, and adding or removing one also changes
 * the totals in the tests. Separate tests fix the wording of selected statements and the lookup of
 * table names.
 */
#include <gtest/gtest.h>

#include "data/database/schema_definition.h"
#include "data/database/sqlite_error.h"
#include "support/database_fixture.h"
#include "utils/errors.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// Names in the order in which an account database creates them, 114 in all. The sync tables come
// first and bring attachments and attachment_links with them, ahead of database_header. Each piece
// of the literal but the last ends with a space, because the pieces are joined before split(' ');
// without it two names would fuse into one.
const QStringList kAccountOrder =
    QStringLiteral(
        "sync_replica_reset sync_outbox sync_outbox_retry linked_delete_intents "
        "linked_delete_intents_state "
        "sync_cursor sync_conflicts sync_conflicts_entity bootstrap_state bootstrap_entities "
        "bootstrap_entities_install_order shared_page_cache shared_page_cache_subscription "
        "attachments "
        "attachment_links attachment_links_shared_page_insert attachment_links_shared_page_update "
        "database_header database_header_scope_immutable database_header_not_deletable documents "
        "documents_active_journal_date documents_active_page_title_key documents_journal_lookup "
        "documents_page_lookup documents_updated_at documents_deleted_at documents_server_version "
        "people "
        "people_active_display_name people_updated_at people_deleted_at people_server_version "
        "categories "
        "categories_active_name_key categories_updated_at categories_deleted_at "
        "categories_server_version "
        "category_local_order person_important_dates notes notes_active_document_position "
        "notes_document_ordering notes_timed_tasks notes_date_tasks notes_category notes_person "
        "notes_updated_at notes_deleted_at notes_server_version notes_plaintext_parent_insert "
        "notes_plaintext_parent_update person_aliases person_aliases_active_key "
        "person_aliases_active_position person_aliases_deleted_at person_aliases_server_version "
        "person_facts person_facts_active_position person_facts_deleted_at "
        "person_facts_server_version "
        "person_important_dates_active_position person_important_dates_deleted_at "
        "person_important_dates_server_version person_events person_events_history "
        "person_events_active_position person_events_deleted_at person_events_server_version "
        "person_aliases_plaintext_parent_insert person_aliases_plaintext_parent_update "
        "person_facts_plaintext_parent_insert person_facts_plaintext_parent_update "
        "person_important_dates_plaintext_parent_insert "
        "person_important_dates_plaintext_parent_update "
        "person_events_plaintext_parent_insert person_events_plaintext_parent_update "
        "notes_important_date_matches_person_insert notes_important_date_matches_person_update "
        "tags "
        "tags_active_name_key tags_updated_at tags_deleted_at tags_server_version note_tags "
        "note_tags_active_pair note_tags_note note_tags_tag note_tags_deleted_at "
        "note_tags_server_version "
        "note_tags_plaintext_note_insert note_tags_plaintext_note_update attachments_content_hash "
        "attachments_storage_key attachments_deleted_at attachments_server_version "
        "attachments_local_profile_storage_key_insert attachments_local_profile_storage_key_update "
        "attachment_links_active_parent attachment_links_active_position "
        "attachment_links_attachment "
        "attachment_links_parent attachment_links_deleted_at attachment_links_server_version "
        "attachment_links_parent_insert attachment_links_parent_update account_settings_cache "
        "account_settings_cache_server_version attachment_transfers attachment_transfers_retry "
        "attachment_transfers_local_profile_upload_insert "
        "attachment_transfers_local_profile_upload_update "
        "plaintext_fts page_document_migration_backup")
        .split(' ');

// The 99 names of a local profile. Compared with the account list it lacks 8 tables, 5 indexes and
// the 2 attachment_links_shared_page triggers, and attachments and attachment_links stand after
// the note_tags group instead of near the front. page_document_migration_backup closes both lists.
const QStringList kProfileOrder =
    QStringLiteral(
        "database_header database_header_scope_immutable database_header_not_deletable documents "
        "documents_active_journal_date documents_active_page_title_key documents_journal_lookup "
        "documents_page_lookup documents_updated_at documents_deleted_at documents_server_version "
        "people "
        "people_active_display_name people_updated_at people_deleted_at people_server_version "
        "categories "
        "categories_active_name_key categories_updated_at categories_deleted_at "
        "categories_server_version "
        "category_local_order person_important_dates notes notes_active_document_position "
        "notes_document_ordering notes_timed_tasks notes_date_tasks notes_category notes_person "
        "notes_updated_at notes_deleted_at notes_server_version notes_plaintext_parent_insert "
        "notes_plaintext_parent_update person_aliases person_aliases_active_key "
        "person_aliases_active_position person_aliases_deleted_at person_aliases_server_version "
        "person_facts person_facts_active_position person_facts_deleted_at "
        "person_facts_server_version "
        "person_important_dates_active_position person_important_dates_deleted_at "
        "person_important_dates_server_version person_events person_events_history "
        "person_events_active_position person_events_deleted_at person_events_server_version "
        "person_aliases_plaintext_parent_insert person_aliases_plaintext_parent_update "
        "person_facts_plaintext_parent_insert person_facts_plaintext_parent_update "
        "person_important_dates_plaintext_parent_insert "
        "person_important_dates_plaintext_parent_update "
        "person_events_plaintext_parent_insert person_events_plaintext_parent_update "
        "notes_important_date_matches_person_insert notes_important_date_matches_person_update "
        "tags "
        "tags_active_name_key tags_updated_at tags_deleted_at tags_server_version note_tags "
        "note_tags_active_pair note_tags_note note_tags_tag note_tags_deleted_at "
        "note_tags_server_version "
        "note_tags_plaintext_note_insert note_tags_plaintext_note_update attachments "
        "attachments_content_hash attachments_storage_key attachments_deleted_at "
        "attachments_server_version attachments_local_profile_storage_key_insert "
        "attachments_local_profile_storage_key_update attachment_links "
        "attachment_links_active_parent "
        "attachment_links_active_position attachment_links_attachment attachment_links_parent "
        "attachment_links_deleted_at attachment_links_server_version "
        "attachment_links_parent_insert "
        "attachment_links_parent_update account_settings_cache "
        "account_settings_cache_server_version "
        "attachment_transfers attachment_transfers_retry "
        "attachment_transfers_local_profile_upload_insert "
        "attachment_transfers_local_profile_upload_update plaintext_fts "
        "page_document_migration_backup")
        .split(' ');

// One row of sqlite_schema. The sql field is the text that SQLite stored, which can differ
// slightly from the text that was executed.
struct SchemaRow {
    QString type;
    QString name;
    QString sql;
};

// The file's own schema, without SQLite's automatic indexes and the full-text shadow tables.
std::vector<SchemaRow> storedSchema(SyncV5Database& db) {
    // The rows are copied into plain strings, so the result can be used after the worker is done.
    // In a newly created file, ordering by rowid gives the order of creation, which the name lists
    // rely on.
    return onWorker(db, [](SqliteConnection& c) {
        std::vector<SchemaRow> rows;
        for (const auto& row :
             c.select("SELECT type, name, sql FROM sqlite_schema ORDER BY rowid")) {
            const QString name = row.text("name");
            // The underscore at the end of plaintext_fts_ matters: it drops the shadow tables that
            // FTS5 creates, such as plaintext_fts_data, but keeps plaintext_fts itself, which is
            // in the lists. Automatic indexes have no SQL text to compare.
            if (name.startsWith("sqlite_autoindex_") || name.startsWith("plaintext_fts_")) continue;
            rows.push_back({row.text("type"), name, row.text("sql")});
        }
        return rows;
    });
}

// Checks the names, then the totals by type, then the statements. The first checks use EXPECT, so
// a wrong name does not hide a wrong total. The three totals must add up to the length of the
// list: 26 + 64 + 24 = 114 for an account.
void expectSchema(SyncV5Database& db, const QStringList& order, int tables, int indexes,
                  int triggers) {
    const auto rows = storedSchema(db);
    QStringList names;
    int counts[3] = {0, 0, 0};
    for (const auto& row : rows) {
        names << row.name;
        // Slot 0 counts tables, slot 1 indexes and slot 2 the rest, which in these schemas means
        // triggers. SQLite gives a virtual table the type table, so plaintext_fts counts in slot
        // 0.
        counts[row.type == "table" ? 0 : row.type == "index" ? 1 : 2]++;
    }
    EXPECT_EQ(names, order);
    EXPECT_EQ(counts[0], tables);
    EXPECT_EQ(counts[1], indexes);
    EXPECT_EQ(counts[2], triggers);
    // Every stored statement is the definition's own text.
    const auto& entities = db.schema().entities();
    // The loop below uses one index for both lists, so equal lengths are a precondition. ASSERT
    // leaves only this function; the calling test still goes on to close its database.
    ASSERT_EQ(entities.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        // SQLite stores a table's statement without IF NOT EXISTS and without the final semicolon,
        // so both are taken off the definition: CREATE TABLE IF NOT EXISTS tags (...) STRICT;
        // becomes CREATE TABLE tags (...) STRICT. Row i is compared with entity i, so entities()
        // has to be in creation order too.
        QString expected = entities[i].statement;
        expected.replace("CREATE TABLE IF NOT EXISTS ", "CREATE TABLE ");
        expected.replace("CREATE VIRTUAL TABLE IF NOT EXISTS ", "CREATE VIRTUAL TABLE ");
        if (expected.endsWith(';')) expected.chop(1);
        EXPECT_EQ(rows[i].sql, expected) << rows[i].name.toStdString();
    }
}

}  // namespace

TEST(Schema, FreshAccountDatabaseHoldsEveryEntityInCreationOrder) {
    DatabaseFixture fixture;
    auto db = fixture.openAccount();
    expectSchema(*db, kAccountOrder, 26, 64, 24);
    runTask(db->close());
}

TEST(Schema, FreshLocalProfileDatabaseHoldsItsNinetyNineEntities) {
    DatabaseFixture fixture;
    auto db = fixture.openProfile();
    // 18 tables, 59 indexes and 22 triggers make up the 99 entities of the test's name.
    expectSchema(*db, kProfileOrder, 18, 59, 22);
    // Three of the eight tables that only an account has stand for the rest. Selecting from a
    // table that does not exist is an error in SQLite, which surfaces here as SqliteError.
    for (const auto* table : {"sync_outbox", "sync_cursor", "shared_page_cache"}) {
        EXPECT_THROW(onWorker(*db,
                              [table](SqliteConnection& c) {
                                  c.select(QStringLiteral("SELECT * FROM %1").arg(table));
                              }),
                     SqliteError);
    }
    runTask(db->close());
}

TEST(Schema, StatementTextsFollowTheirFixedForm) {
    const auto& entities = SchemaDefinition::account().entities();
    // Looks up a statement by entity name. An unknown name gives an empty string, so a renamed
    // entity fails its comparison and the other checks still run.
    auto statementOf = [&](const QString& name) {
        for (const auto& e : entities)
            if (e.name == name) return e.statement;
        return QString();
    };
    // The index and trigger texts checked here have neither IF NOT EXISTS nor a closing semicolon,
    // while the two full table texts have both. The comparison goes character by character, so the
    // space in RAISE (ABORT and the missing one in ;END are part of the form.
    EXPECT_EQ(
        statementOf("tags_active_name_key"),
        "CREATE UNIQUE INDEX tags_active_name_key ON tags (name_key) WHERE deleted_at IS NULL");
    EXPECT_EQ(statementOf("database_header_not_deletable"),
              "CREATE TRIGGER database_header_not_deletable BEFORE DELETE ON database_header BEGIN "
              "SELECT RAISE (ABORT, 'database_header is required');END");
    EXPECT_EQ(statementOf("person_events_history"),
              "CREATE INDEX person_events_history ON person_events (person_id, occurred_on DESC, "
              "position)");
    EXPECT_EQ(
        statementOf("category_local_order"),
        "CREATE TABLE IF NOT EXISTS category_local_order (category_id TEXT NOT NULL PRIMARY KEY "
        "REFERENCES categories(id), position INTEGER NOT NULL CHECK (position >= 0)) STRICT;");
    EXPECT_EQ(statementOf("plaintext_fts"),
              "CREATE VIRTUAL TABLE IF NOT EXISTS plaintext_fts USING fts5(entity_type UNINDEXED, "
              "entity_id UNINDEXED, title, body, tokenize = 'unicode61 remove_diacritics 2');");
    // Only the ending is pinned for this table: both options have to be there, in this order.
    EXPECT_TRUE(statementOf("bootstrap_entities").endsWith(") WITHOUT ROWID, STRICT;"));
}

TEST(Schema, ATableNameOutsideTheSchemaIsAnArgumentError) {
    // The lookup takes the whole name: notes is found, while note, one letter shorter, is not.
    // isSchemaTable() answers the same question without an exception.
    EXPECT_EQ(schemaTable(QStringLiteral("notes")).name, QStringLiteral("notes"));
    EXPECT_FALSE(isSchemaTable(QStringLiteral("note")));
    // An unknown name must throw, and the error has to carry the parameter's name and the rejected
    // value. ADD_FAILURE catches the case in which the call simply returns.
    try {
        schemaTable(QStringLiteral("note"));
        ADD_FAILURE() << "accepted";
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.name(), "name");
        EXPECT_EQ(error.invalidValue(), "note");
    }
}
