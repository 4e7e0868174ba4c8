/*
 * Builds one JSON object of a scope's content, with an array of row objects under each table name.
 * The live rows are loaded first, and then rows whose owner is not in the snapshot are dropped,
 * from the owners down: a filter uses the ids left by the one before it, so changing the order
 * would let orphans through. Attachment links come last, since they can hang on notes, documents,
 * person events or shared pages.
 */
#include "data/repositories/drift_export_source.h"

#include <QSet>

#include "data/database/background_connection.h"
#include "data/database/sqlite_connection.h"
#include "data/repositories/drift_repository_store.h"

namespace vellumby {

namespace {

using Json = nlohmann::ordered_json;

// The content tables, in the order they are read and written.
const char* const kLiveTables[] = {
    "documents",      "notes",        "people",
    "person_aliases", "person_facts", "person_important_dates",
    "person_events",  "categories",   "tags",
    "note_tags",      "attachments",  "attachment_links",
};

// JSON has no binary type, so a blob becomes Base64 text: the bytes 01 02 give "AQI=". The result
// looks like any other text, and a reader must know from the column which one it is. NULL becomes
// a JSON null.
Json valueOf(const SqlValue& value) {
    if (value.isInteger()) return value.toInt64();
    if (value.isReal()) return value.toDouble();
    if (value.isText()) return value.toText().toStdString();
    if (value.isBlob()) return value.toBlob().toBase64().toStdString();
    return nullptr;
}

// The keys are the column names the query delivers, so with SELECT * a new column enters the
// export by itself. An empty table gives an empty array, not null.
Json rowsOf(SqliteConnection& c, const QString& sql) {
    Json rows = Json::array();
    for (const SqlRow& row : c.select(sql)) {
        Json object = Json::object();
        const QStringList& columns = row.columns();
        for (int i = 0; i < row.size(); ++i)
            object[columns.at(i).toStdString()] = valueOf(row.at(i));
        rows.push_back(std::move(object));
    }
    return rows;
}

QSet<std::string> idsOf(const Json& rows, const char* column = "id") {
    QSet<std::string> ids;
    for (const Json& row : rows) {
        const auto found = row.find(column);
        if (found != row.end() && found->is_string()) ids.insert(found->get<std::string>());
    }
    return ids;
}

// Keeps the rows whose `column` is in `ids`.
void keepOwned(Json& rows, const char* column, const QSet<std::string>& ids) {
    // A row with a NULL or otherwise non-text value in the column is dropped as well. The
    // survivors keep their order.
    Json kept = Json::array();
    for (Json& row : rows) {
        const auto found = row.find(column);
        if (found != row.end() && found->is_string() && ids.contains(found->get<std::string>())) {
            kept.push_back(std::move(row));
        }
    }
    rows = std::move(kept);
}

ExportSnapshot readSnapshot(SqliteConnection& c, bool account) {
    ExportSnapshot tables = ExportSnapshot::object();
    for (const char* table : kLiveTables) {
        tables[table] = rowsOf(
            c,
            QStringLiteral("SELECT * FROM %1 WHERE deleted_at IS NULL").arg(QLatin1String(table)));
    }
    keepOwned(tables["notes"], "document_id", idsOf(tables["documents"]));
    const QSet<std::string> people = idsOf(tables["people"]);
    for (const char* table :
         {"person_aliases", "person_facts", "person_important_dates", "person_events"}) {
        keepOwned(tables[table], "person_id", people);
    }
    // Runs after the notes were filtered: a live note of a deleted document is already gone here,
    // and its tag rows go with it. A tag row needs both its note and its tag to stay.
    keepOwned(tables["note_tags"], "note_id", idsOf(tables["notes"]));
    keepOwned(tables["note_tags"], "tag_id", idsOf(tables["tags"]));
    tables["account_settings_cache"] =
        rowsOf(c, QStringLiteral("SELECT * FROM account_settings_cache"));
    tables["category_local_order"] =
        rowsOf(c, QStringLiteral("SELECT * FROM category_local_order"));
    // For a local profile the key is absent from the snapshot, rather than present with an empty
    // array.
    if (account)
        tables["shared_page_cache"] = rowsOf(c, QStringLiteral("SELECT * FROM shared_page_cache"));
    // The order table has no deletion mark and keeps the rows of deleted categories, so they are
    // sorted out here.
    keepOwned(tables["category_local_order"], "category_id", idsOf(tables["categories"]));

    // Attachment links whose parent is in the snapshot, by the kind of parent.
    const QHash<std::string, QSet<std::string>> parents = {
        {"note", idsOf(tables["notes"])},
        {"page", idsOf(tables["documents"])},
        {"person_event", idsOf(tables["person_events"])},
        {"shared_page",
         account ? idsOf(tables["shared_page_cache"], "shared_page_id") : QSet<std::string>()},
    };
    const QSet<std::string> attachments = idsOf(tables["attachments"]);
    Json kept = Json::array();
    // A link stays when its parent type is known, the parent is in that type's set and the
    // attachment is live. A link to an event of a deleted person goes, because the event was
    // dropped above. The attachments themselves are not filtered, so one without links remains in
    // the snapshot.
    for (Json& link : tables["attachment_links"]) {
        const auto type = link.find("parent_type");
        const auto parent = link.find("parent_id");
        const auto attachment = link.find("attachment_id");
        if (type == link.end() || !type->is_string() || parent == link.end() ||
            !parent->is_string() || attachment == link.end() || !attachment->is_string()) {
            continue;
        }
        const auto ids = parents.find(type->get<std::string>());
        if (ids == parents.end() || !ids->contains(parent->get<std::string>())) continue;
        if (!attachments.contains(attachment->get<std::string>())) continue;
        kept.push_back(std::move(link));
    }
    tables["attachment_links"] = std::move(kept);
    return tables;
}

}  // namespace

DriftExportSource::DriftExportSource(std::shared_ptr<DriftRepositoryStore> store)
    : store_(std::move(store)) {}

QCoro::Task<ExportSnapshot> DriftExportSource::readExportSnapshot() {
    const bool account = store_->isAccount();
    // The coroutine holds its own reference, so the store and its connection outlive the wait even
    // if this object is destroyed meanwhile.
    std::shared_ptr<DriftRepositoryStore> store = store_;
    // One transaction, so every table comes from one committed state; no write gate.
    co_return co_await store->database().connection().transaction(
        [account](SqliteConnection& c) { return readSnapshot(c, account); });
}

}  // namespace vellumby
