/*
 * Lets a test feed server changes to a sync store and look at what they leave in the database. A
 * builder in `replica` makes an entity's payload, `upsert` or `tombstone` wraps it as a ledger
 * change, and `apply` runs that change through the replica applier inside one unit of the store.
 * The tables are then read back with plain SQL through `row`, `rows` and `fts`. The sync store
 * works on the same database as the base fixture, so rows written by either are seen by both.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "data/sync/drift_sync_v5_store.h"
#include "data/sync/sync_v5_replica_applier.h"
#include "domain/documents/page_content.h"
#include "support/fake_server_fixture.h"
#include "support/store_fixture.h"

namespace vellumby::test {

using SyncJson = nlohmann::ordered_json;

// An account database with a repository store and a sync store on one adjustable clock.
class SyncStoreFixture : public StoreFixture {
public:
    // The base is built before `sync`, so `database` is ready to be passed on. The clock reads
    // `nowMs` at each call, so a test that changes it later moves the store's time too. It holds
    // `this`, so no copy of `sync` may ask for the time once the fixture is gone.
    SyncStoreFixture()
        : StoreFixture(true),
          sync(std::make_shared<DriftSyncV5Store>(database, [this] { return nowMs; })) {}

    // Runs `fn(unit)` as one unit of the sync store.
    template <typename F>
    auto unit(F fn) {
        return runTask(sync->transaction(std::move(fn)));
    }
    bool apply(const SyncJson& ledgerChange) {
        // The change is captured by copy, so the task owns its data. The applier is bound to this
        // unit and ends with it, so two calls of `apply` are two separate units.
        return unit([ledgerChange](SyncV5StoreUnit& u) {
            SyncV5ReplicaApplier applier(u);
            return applier.applyLedgerChange(ledgerChange);
        });
    }
    std::optional<SqlRow> row(const QString& sql, const SqlArgs& args = {}) {
        return onWorker(*database,
                        [sql, args](SqliteConnection& c) { return c.selectOne(sql, args); });
    }
    SqlRows rows(const QString& sql, const SqlArgs& args = {}) {
        return onWorker(*database,
                        [sql, args](SqliteConnection& c) { return c.select(sql, args); });
    }
    // The entity's full-text row as "title|body", or nothing.
    std::optional<QString> fts(const QString& type, const QString& id) {
        // Title "Ana" and body "met in May" give "Ana|met in May". A row with both texts empty
        // gives "|", which differs from no row at all.
        const auto found =
            row("SELECT title, body FROM plaintext_fts WHERE entity_type = ? AND entity_id = ?",
                {type, id});
        if (!found) return std::nullopt;
        return found->at(0).toText() + QLatin1Char('|') + found->at(1).toText();
    }
    // Runs the statement straight on the connection, outside any unit of the sync store.
    void exec(const QString& sql, const SqlArgs& args = {}) {
        onWorker(*database, [sql, args](SqliteConnection& c) { c.execute(sql, args); });
    }

    std::shared_ptr<DriftSyncV5Store> sync;
};

// Replica-form payloads (the push keys plus created_at and updated_at) of each entity type.
namespace replica {

inline const std::string kCreated = "2024-03-01T08:00:00.000Z";

// Sets both keys by assignment, so calling it again on a finished payload with another `updatedAt`
// replaces that time and leaves `created_at` at `kCreated`.
inline SyncJson withTimes(SyncJson payload, const std::string& updatedAt = kCreated) {
    payload["created_at"] = kCreated;
    payload["updated_at"] = updatedAt;
    return payload;
}
inline SyncJson journal(const std::string& date) {
    return withTimes(fake_server::journalPayload(date));
}
inline SyncJson page(const std::string& title, const QString& text) {
    return withTimes({{"content", PageContent::fromText(text).toStdString()},
                      {"document_type", "page"},
                      {"journal_date", nullptr},
                      {"title", title}});
}
// Text comes before position here, but after it in `notePayload`.
inline SyncJson note(const QString& documentId, const std::string& text, qint64 position) {
    return withTimes(fake_server::notePayload(documentId.toStdString(), position, text));
}
inline SyncJson person(const std::string& name, const std::string& howWeMet = "") {
    return withTimes(fake_server::personPayload(name, howWeMet));
}
// The JSON keeps insertion order: `person_id`, the type's own fields, `position`, then the times.
// A `position` inside `fields` is overwritten by the argument.
inline SyncJson child(const QString& personId, qint64 position, SyncJson fields) {
    SyncJson payload = {{"person_id", personId.toStdString()}};
    for (auto& [key, value] : fields.items()) payload[key] = value;
    payload["position"] = position;
    return withTimes(payload);
}
inline SyncJson alias(const QString& personId, const std::string& text, qint64 position) {
    return child(personId, position, {{"alias", text}});
}
inline SyncJson fact(const QString& personId, const std::string& text, qint64 position) {
    return child(personId, position, {{"value", text}});
}
inline SyncJson date(const QString& personId, const std::string& label, qint64 position) {
    return child(personId, position,
                 {{"label", label}, {"day", 10}, {"month", 3}, {"year", nullptr}});
}
inline SyncJson event(const QString& personId, const std::string& title, qint64 position) {
    return child(personId, position,
                 {{"occurred_on", "2024-02-01"}, {"title", title}, {"details", "at the market"}});
}
inline SyncJson tag(const std::string& name) { return withTimes({{"name", name}}); }
inline SyncJson noteTag(const QString& noteId, const QString& tagId) {
    return withTimes({{"note_id", noteId.toStdString()}, {"tag_id", tagId.toStdString()}});
}
inline SyncJson category(const std::string& name) {
    return withTimes({{"name", name}, {"color", "#4CAF50"}});
}
// Hash, storage key and size are fixed, so two attachments made here differ only in
// `original_name`.
inline SyncJson attachment(const std::string& name) {
    return withTimes({{"content_hash", std::string(64, 'a')},
                      {"storage_key", "5a000000-0000-4000-8000-000000000001"},
                      {"original_name", name},
                      {"mime_type", "image/png"},
                      {"kind", "image"},
                      {"size_bytes", 1000}});
}
inline SyncJson link(const QString& attachmentId, const QString& noteId, qint64 position) {
    return withTimes({{"attachment_id", attachmentId.toStdString()},
                      {"parent_type", "note"},
                      {"parent_id", noteId.toStdString()},
                      {"display_name", "photo.png"},
                      {"display_mime_type", "image/png"},
                      {"position", position}});
}
inline SyncJson settings(const std::string& offset) {
    return withTimes({{"utc_offset", offset},
                      {"morning_reminder_time", "08:00"},
                      {"evening_reminder_time", "20:00"},
                      {"locale", nullptr}});
}

inline SyncJson upsert(const std::string& type, const QString& id, qint64 version,
                       SyncJson payload) {
    return {{"entity_type", type},
            {"entity_id", id.toStdString()},
            {"operation", "upsert"},
            {"server_version", version},
            {"payload", std::move(payload)}};
}
// The payload repeats type, id and version from the same arguments, so it always agrees with the
// outer change. The default deletion time is one day after `kCreated`.
inline SyncJson tombstone(const std::string& type, const QString& id, qint64 version,
                          const std::string& deletedAt = "2024-03-02T08:00:00.000Z") {
    return {{"entity_type", type},
            {"entity_id", id.toStdString()},
            {"operation", "delete"},
            {"server_version", version},
            {"payload",
             {{"entity_type", type},
              {"entity_id", id.toStdString()},
              {"server_version", version},
              {"deleted_at", deletedAt}}}};
}

}  // namespace replica

}  // namespace vellumby::test
