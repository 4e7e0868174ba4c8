/*
 * Rewrites stored page text into what PageContent::fromText makes of it, first in the plain
 * content columns and then, for an account, inside the JSON columns of the outbox and the
 * conflicts. migratePageSnapshot builds a converted copy without touching its input, and
 * migratePageDelta writes a column back when the copy differs. A change to an outbox row's ordered
 * changes also sends that row through requeue.
 */
#include "data/database/page_delta_migration.h"

#include "data/database/data_migration_support.h"
#include "data/database/sqlite_connection.h"
#include "domain/documents/page_content.h"
#include "utils/type_error.h"
#include "utils/utf8_text.h"

namespace vellumby {

namespace {

using data_migration::Json;

struct JsonTable {
    QString name;
    QStringList jsonColumns;
};

const JsonTable kJsonTables[] = {
    {QStringLiteral("sync_outbox"),
     {QStringLiteral("ordered_changes_json"), QStringLiteral("rollback_snapshot_json"),
      QStringLiteral("conflict_resolution_json")}},
    {QStringLiteral("sync_conflicts"),
     {QStringLiteral("local_change_json"), QStringLiteral("server_change_json")}},
};

// The select must yield the key first and the old text second; the update takes the new content
// first and the key second.
void convertContents(SqliteConnection& c, const QString& select, const QString& update) {
    for (const auto& row : c.select(select)) {
        c.execute(update, {PageContent::fromText(row.at(1).toText()), row.at(0)});
    }
}

// With a recorded conflict the id and state stay. Otherwise the intents follow to a new id and the
// attempts start from zero. A mutation that is failed with no next attempt time stays failed; one
// in another state, or failed with a retry time set, becomes pending.
void requeue(SqliteConnection& c, const SqlRow& row) {
    const QString oldId = row.text(QStringLiteral("mutation_id"));
    const QString state = row.text(QStringLiteral("state"));
    if (c.selectOne(QStringLiteral("SELECT 1 FROM sync_conflicts WHERE mutation_id=?"), {oldId}))
        return;
    const QString newId = data_migration::randomMutationId();
    const bool failedForGood =
        state == QLatin1String("failed") && row[QStringLiteral("next_attempt_at")].isNull();
    c.execute(QStringLiteral("UPDATE linked_delete_intents SET mutation_id=? WHERE mutation_id=?"),
              {newId, oldId});
    c.execute(QStringLiteral("UPDATE sync_outbox SET mutation_id=?,state=?,attempt_count=0,"
                             "next_attempt_at=NULL WHERE mutation_id=?"),
              {newId, failedForGood ? QStringLiteral("failed") : QStringLiteral("pending"), oldId});
}

}  // namespace

Json migratePageSnapshot(const Json& value) {
    if (value.is_array()) {
        Json converted = Json::array();
        for (const auto& element : value) converted.push_back(migratePageSnapshot(element));
        return converted;
    }
    if (!value.is_object()) return value;
    const auto type = value.find("document_type");
    // Looked up before the loop, so the content is recognised even when it stands ahead of
    // document_type among the members.
    const bool page = type != value.end() && *type == "page";
    Json converted = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (page && it.key() == "content") {
            const Json& text = it.value();
            if (!text.is_null() && !text.is_string())
                throw TypeError(QStringLiteral("Page snapshot content must be a text"));
            const QString old = text.is_null() ? QString() : textFromUtf8(text.get<std::string>());
            converted[it.key()] = PageContent::fromText(old).toStdString();
        } else {
            converted[it.key()] = migratePageSnapshot(it.value());
        }
    }
    return converted;
}

void migratePageDelta(SqliteConnection& c, bool account) {
    convertContents(c,
                    QStringLiteral("SELECT id, content FROM documents WHERE document_type='page'"),
                    QStringLiteral("UPDATE documents SET content=? WHERE id=?"));
    if (!account) return;
    convertContents(
        c, QStringLiteral("SELECT shared_page_id,content FROM shared_page_cache"),
        QStringLiteral("UPDATE shared_page_cache SET content=? WHERE shared_page_id=?"));
    for (const auto& table : kJsonTables) {
        for (const auto& row :
             c.select(QStringLiteral("SELECT rowid AS migration_rowid,* FROM ") + table.name)) {
            bool changesRewritten = false;
            for (const auto& column : table.jsonColumns) {
                const SqlValue& stored = row[column];
                if (stored.isNull()) continue;
                const Json parsed = data_migration::parseStored(stored.toText());
                const QString converted = data_migration::compact(migratePageSnapshot(parsed));
                // Both sides are compared in compact form, so a stored {"a": 1} against {"a":1}
                // does not count as a change and the column is left alone.
                if (converted == data_migration::compact(parsed)) continue;
                c.execute(QStringLiteral("UPDATE ") + table.name + QStringLiteral(" SET ") +
                              column + QStringLiteral("=? WHERE rowid=?"),
                          {converted, row[QStringLiteral("migration_rowid")]});
                if (column == QLatin1String("ordered_changes_json")) changesRewritten = true;
            }
            // Runs after the row's columns are written; those updates go by rowid and do not
            // depend on the mutation id replaced here.
            if (changesRewritten) requeue(c, row);
        }
    }
    c.execute(QStringLiteral("DELETE FROM bootstrap_entities"));
    c.execute(QStringLiteral("DELETE FROM bootstrap_state"));
}

}  // namespace vellumby
