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

Json jsonOf(const SqlValue& value) {
    if (value.isNull()) return nullptr;
    if (value.isInteger()) return value.toInt64();
    if (value.isReal()) return value.toDouble();
    return value.toText().toStdString();
}

std::string text(std::string_view view) { return std::string(view); }

// Thrown to roll a unit's transaction back after it has read what it needs.
struct RollBack {};

}  // namespace

SyncedEntities syncedEntities(SyncV5Database& database) {
    return onWorker(database, [](SqliteConnection& c) {
        SyncedEntities entities;
        for (const auto& info : syncV5EntityTypes()) {
            if (info.singleRow) continue;
            for (const auto& row :
                 c.select(QStringLiteral("SELECT * FROM %1 WHERE deleted_at IS NULL")
                              .arg(QString::fromLatin1(info.table.data(),
                                                       qsizetype(info.table.size()))))) {
                Json payload = Json::object();
                for (const auto& key : info.payloadKeys) {
                    const QString column = QString::fromLatin1(key.data(), qsizetype(key.size()));
                    const SqlValue& value = row[column];
                    if (key == "scheduled_at" && !value.isNull()) {
                        payload[text(key)] =
                            SyncV5Contract::canonicalUtcInstantOfEpochMs(value.toInt64())
                                .toStdString();
                    } else if (key == "has_explicit_time") {
                        payload[text(key)] = value.toInt64() != 0;
                    } else {
                        payload[text(key)] = jsonOf(value);
                    }
                }
                entities[{text(info.wireName), row.text(QStringLiteral("id")).toStdString()}] = {
                    row.integer(QStringLiteral("server_version")), writeCanonicalJson(payload)};
            }
        }
        return entities;
    });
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
        const QString read = QStringLiteral(
            "SELECT entity_type || ' ' || entity_id || ' [' || coalesce(title, '') || '] [' || "
            "coalesce(body, '') || ']' "
            "FROM plaintext_fts ORDER BY 1");
        QStringList held;
        QStringList rebuilt;
        try {
            c.transaction([&] {
                for (const auto& row : c.select(read)) held << row.at(0).toText();
                SyncV5StoreUnit unit(c, 0);
                SyncV5Compensation::rebuildPlaintextFts(unit);
                for (const auto& row : c.select(read)) rebuilt << row.at(0).toText();
                throw RollBack{};
            });
        } catch (const RollBack&) {
        }
        QStringList lines;
        for (const auto& line : rebuilt)
            if (!held.contains(line)) lines << QStringLiteral("missing full-text row ") + line;
        for (const auto& line : held)
            if (!rebuilt.contains(line)) lines << QStringLiteral("stray full-text row ") + line;
        return lines;
    });
}

}  // namespace vellumby::test
