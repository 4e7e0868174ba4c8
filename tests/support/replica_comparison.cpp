/*
 * Reduces entities from three sources, a replica's tables, the fake server and a single snapshot
 * row, to one form: a server version paired with the synced fields as canonical JSON text. Rows
 * from the database and from snapshots pass through the same payload builder, which turns column
 * values into wire values, so entities can then be compared by plain equality. The full-text check
 * instead compares the index with a rebuild of itself, made inside a transaction that is always
 * rolled back. Database work runs through onWorker, and its results come back as plain values.
 */
#include "support/replica_comparison.h"

#include "data/sync/sync_v5_compensation.h"
#include "data/sync/sync_v5_store_unit.h"
#include "support/database_fixture.h"
#include "sync/contracts/canonical_json.h"
#include "sync/contracts/sync_v5_contract.h"
#include "sync/contracts/sync_v5_entity_type.h"

namespace vellumby::test {

namespace {

using Json = nlohmann::ordered_json;

// Integers and reals stay distinct JSON types because syncedPayload tests for an integer before it
// converts a column. Whatever is not null, integer or real is read as text.
Json jsonOf(const SqlValue& value) {
    if (value.isNull()) return nullptr;
    if (value.isInteger()) return value.toInt64();
    if (value.isReal()) return value.toDouble();
    return value.toText().toStdString();
}

std::string text(std::string_view view) { return std::string(view); }

// Thrown to roll a unit's transaction back after it has read what it needs.
struct RollBack {};

// The synced fields of a row of `info`'s table, each column's value given by `valueOf`.
template <typename ValueOf>
std::string syncedPayload(const SyncV5EntityTypeInfo& info, ValueOf valueOf) {
    Json payload = Json::object();
    for (const auto& key : info.payloadKeys) {
        const Json value = valueOf(QString::fromLatin1(key.data(), qsizetype(key.size())));
        // The column holds epoch milliseconds while the payload carries a UTC instant as text. A
        // null is no integer, so it falls through to the last branch and stays null.
        if (key == "scheduled_at" && value.is_number_integer()) {
            payload[text(key)] =
                SyncV5Contract::canonicalUtcInstantOfEpochMs(value.get<qint64>()).toStdString();
        } else if (key == "has_explicit_time") {
            // The column holds a number but the payload carries a boolean: 1 gives true, while 0,
            // null or a missing column gives false.
            payload[text(key)] = value.is_number_integer() && value.get<qint64>() != 0;
        } else {
            payload[text(key)] = value;
        }
    }
    return writeCanonicalJson(payload);
}

}  // namespace

SyncedEntities syncedEntities(SyncV5Database& database) {
    return onWorker(database, [](SqliteConnection& c) {
        SyncedEntities entities;
        for (const auto& info : syncV5EntityTypes()) {
            // Types kept in a single row are left out here, as the server overload leaves out
            // account_setting.
            if (info.singleRow) continue;
            for (const auto& row :
                 c.select(QStringLiteral("SELECT * FROM %1 WHERE deleted_at IS NULL")
                              .arg(QString::fromLatin1(info.table.data(),
                                                       qsizetype(info.table.size()))))) {
                const std::string payload = syncedPayload(
                    info, [&row](const QString& column) { return jsonOf(row[column]); });
                entities[{text(info.wireName), row.text(QStringLiteral("id")).toStdString()}] = {
                    row.integer(QStringLiteral("server_version")), payload};
            }
        }
        return entities;
    });
}

std::optional<SyncedEntities::mapped_type> syncedEntity(const std::string& entityType,
                                                        const nlohmann::ordered_json& row) {
    const auto type = syncV5EntityTypeFromWireName(entityType);
    if (!type || !row.is_object()) return std::nullopt;
    const SyncV5EntityTypeInfo& info = syncV5EntityTypeInfo(*type);
    // A snapshot without a deleted_at column counts as live, since the default is null.
    if (info.singleRow || !row.value("deleted_at", Json()).is_null()) return std::nullopt;
    const std::string payload = syncedPayload(
        info, [&row](const QString& column) { return row.value(column.toStdString(), Json()); });
    // A missing or null version becomes 0.
    const Json version = row.value("server_version", Json());
    return SyncedEntities::mapped_type{version.is_number_integer() ? version.get<qint64>() : 0,
                                       payload};
}

SyncedEntities syncedEntities(const FakeAccountServer& server, const std::string& accountId) {
    SyncedEntities entities;
    for (const auto& entity : server.entities(accountId)) {
        if (entity.deleted || entity.type == "account_setting") continue;
        entities[{entity.type, entity.id}] = {entity.serverVersion,
                                              writeCanonicalJson(entity.payload)};
    }
    return entities;
}

QStringList entityDifferences(const SyncedEntities& left, const QString& leftName,
                              const SyncedEntities& right, const QString& rightName) {
    QStringList lines;
    auto name = [](const auto& key) {
        return QString::fromStdString(key.first + " " + key.second);
    };
    // This pass reports entities only on the left and those whose version or payload differs; the
    // second pass needs to add only keys absent from the left, so no entity is reported twice.
    for (const auto& [key, value] : left) {
        const auto other = right.find(key);
        if (other == right.end()) {
            lines << QStringLiteral("%1 only on %2: v%3 %4")
                         .arg(name(key), leftName)
                         .arg(value.first)
                         .arg(QString::fromStdString(value.second));
        } else if (other->second != value) {
            lines << QStringLiteral("%1 differs: %2 v%3 %4 / %5 v%6 %7")
                         .arg(name(key), leftName)
                         .arg(value.first)
                         .arg(QString::fromStdString(value.second), rightName)
                         .arg(other->second.first)
                         .arg(QString::fromStdString(other->second.second));
        }
    }
    for (const auto& [key, value] : right) {
        if (!left.count(key)) {
            lines << QStringLiteral("%1 only on %2: v%3 %4")
                         .arg(name(key), rightName)
                         .arg(value.first)
                         .arg(QString::fromStdString(value.second));
        }
    }
    return lines;
}

QStringList fullTextDifferences(SyncV5Database& database) {
    return onWorker(database, [](SqliteConnection& c) {
        // In SQL, joining text with NULL gives NULL, so coalesce keeps the row identifiable: type
        // "a", id "7", no title and body "x" read as "a 7 [] [x]".
        const QString read = QStringLiteral(
            "SELECT entity_type || ' ' || entity_id || ' [' || coalesce(title, '') || '] [' || "
            "coalesce(body, '') || ']' "
            "FROM plaintext_fts ORDER BY 1");
        QStringList held;
        QStringList rebuilt;
        try {
            c.transaction([&] {
                // The held rows must be read before the rebuild, which changes the table they come
                // from.
                for (const auto& row : c.select(read)) held << row.at(0).toText();
                SyncV5StoreUnit unit(c, 0);
                SyncV5Compensation::rebuildPlaintextFts(unit);
                for (const auto& row : c.select(read)) rebuilt << row.at(0).toText();
                // Leaving by exception undoes the rebuild, so the check does not repair the index
                // it examines; both lists live outside the transaction and survive.
                throw RollBack{};
            });
        } catch (const RollBack&) {
        }
        QStringList lines;
        // Whole lines are compared, so an entry whose indexed body is out of date appears twice:
        // as missing with the new text and as stray with the old.
        for (const auto& line : rebuilt)
            if (!held.contains(line)) lines << QStringLiteral("missing full-text row ") + line;
        for (const auto& line : held)
            if (!rebuilt.contains(line)) lines << QStringLiteral("stray full-text row ") + line;
        return lines;
    });
}

}  // namespace vellumby::test
