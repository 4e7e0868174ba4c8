/*
 * Carries a single write: it runs the statements, keeps the rows as they were beforehand, gathers
 * the changes in order and finally stores them as one pending row of `sync_outbox`. For each
 * entity the order is fixed: `captureRollback` first, then the statements that alter the row, then
 * `upsertChange` or `deleteChange`, which throws if the capture is missing. `commitOutbox` comes
 * last and takes everything gathered. Sizes are added up along the way, so that `runIfItFits` can
 * undo a piece that would pass the limits of one mutation. Outside an account the statements still
 * run, but no snapshots, size limits or outbox row apply.
 */
#include "data/repositories/drift_write_context.h"

#include <QDateTime>
#include <QTimeZone>
#include <QUuid>
#include <algorithm>
#include <limits>

#include "data/database/schema_definition.h"
#include "domain/repositories/change_too_large.h"
#include "sync/contracts/canonical_json.h"
#include "sync/contracts/sync_v5_contract.h"
#include "sync/contracts/sync_v5_entity_payloads.h"
#include "utils/errors.h"
#include "utils/list_positions.h"

namespace vellumby {

namespace {

// Thrown by a change recorded past the limit of one mutation inside runIfItFits, which
// catches it; it never leaves the write context.
class ChangeLimitReached : public Error {
public:
    ChangeLimitReached() : Error(QStringLiteral("One mutation holds no more changes")) {}
};

// The type is part of the key, so entities of two types with the same id keep separate snapshots
// and rollback entries.
QString writeEntityKey(SyncV5EntityType type, const QString& id) {
    return syncV5EntityTypeWireName(type) + QLatin1Char(':') + id;
}

// The encoded size of a mutation as the push sends it, without its changes: the largest
// personal data generation, ids of 36 characters and an empty change list.
std::size_t mutationEnvelopeBytes() {
    static const std::size_t bytes = [] {
        // As long as an id from `nextUuid`, which is spelled without braces.
        const std::string id(36, '0');
        nlohmann::ordered_json mutation;
        mutation["mutation_id"] = id;
        mutation["device_id"] = id;
        mutation["schema_version"] = SyncV5Contract::schemaVersion;
        // The generation in force is read only when `commitOutbox` inserts its row, so the widest
        // spelling, 19 digits, is counted here.
        mutation["personal_data_generation"] = std::numeric_limits<std::int64_t>::max();
        mutation["changes"] = nlohmann::ordered_json::array();
        return SyncV5Contract::canonicalSize(mutation);
    }();
    return bytes;
}

// The encoded size of a mutation of `count` changes whose sizes add up to `changeBytes`.
std::size_t mutationBytes(std::size_t count, std::size_t changeBytes) {
    // Changes in the list are parted by commas, one fewer than there are changes: three changes of
    // 900 bytes together add 902 to the envelope. The test for more than one keeps a count of 0
    // from wrapping around in unsigned arithmetic.
    return mutationEnvelopeBytes() + changeBytes + (count > 1 ? count - 1 : 0);
}

// The encoded size that a change may reach in the outbox: the push raises a change's base
// server version to the version the server acknowledged meanwhile, so the version counts
// with its widest spelling.
std::size_t outboxChangeBytes(const nlohmann::ordered_json& change, qint64 baseServerVersion) {
    // A change of 200 bytes with base version 7 counts as 200 + 19 - 1 = 218, so it still fits
    // when the version later grows to more digits.
    const std::size_t widest = std::to_string(std::numeric_limits<std::int64_t>::max()).size();
    return SyncV5Contract::canonicalSize(change) + widest -
           std::to_string(baseServerVersion).size();
}

const QStringList kPersonChildTables = {
    QStringLiteral("person_aliases"), QStringLiteral("person_facts"),
    QStringLiteral("person_important_dates"), QStringLiteral("person_events")};

}  // namespace

// Keeps the columns in the order of the query and tells null, integer and real values apart, so a
// snapshot holds the row with its value types.
nlohmann::ordered_json DriftWriteContext::rowJson(const SqlRow& row) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (int i = 0; i < row.size(); ++i) {
        const auto& value = row.at(i);
        const std::string column = row.columns().at(i).toStdString();
        if (value.isNull()) {
            object[column] = nullptr;
        } else if (value.isInteger()) {
            object[column] = value.toInt64();
        } else if (value.isReal()) {
            object[column] = value.toDouble();
        } else {
            // WTF-8 can hold an unpaired surrogate, which UTF-8 cannot, so such text is kept in
            // the snapshot as it was.
            object[column] = wtf8FromUtf16(value.toText());
        }
    }
    return object;
}

// The one client time serves for the whole write: the changes and the outbox row carry the same
// instant however long the write takes. Rollback capture is on only for an account, since the
// snapshots have no other use than the outbox row.
DriftWriteContext::DriftWriteContext(SqliteConnection& connection, RepositoryScope scope,
                                     bool isAccount, qint64 clientTimeMs, bool captureRollback)
    : connection_(connection),
      scope_(std::move(scope)),
      isAccount_(isAccount),
      clientTimeMs_(clientTimeMs),
      captureRollback_(captureRollback && isAccount) {}

SqlRows DriftWriteContext::select(const QString& sql, const SqlArgs& args) {
    return connection_.select(sql, args);
}

// More than one row is an error and not a reason to take the first, so a query that is less
// selective than its caller believes shows up at once. No row gives an empty optional.
std::optional<SqlRow> DriftWriteContext::atMostOneRow(SqlRows rows) {
    if (rows.size() > 1)
        throw StateError(QStringLiteral("Expected at most one row, found %1").arg(rows.size()));
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

QString DriftWriteContext::tableOf(SyncV5EntityType entityType) {
    const auto table = syncV5EntityTypeInfo(entityType).table;
    return QString::fromLatin1(table.data(), qsizetype(table.size()));
}

std::optional<SqlRow> DriftWriteContext::selectOne(const QString& sql, const SqlArgs& args) {
    return atMostOneRow(connection_.select(sql, args));
}

// The caller names the tables the statement writes, as the SQL is not examined. They are marked
// only after it has succeeded, and names outside the schema are passed over.
int DriftWriteContext::execute(const QString& sql, const SqlArgs& args, const QStringList& tables) {
    const int changed = connection_.execute(sql, args);
    for (const auto& table : tables)
        if (isSchemaTable(table)) connection_.markTouched(table);
    return changed;
}

QString DriftWriteContext::nextUuid() const {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString DriftWriteContext::nowInstant() const {
    return SyncV5Contract::canonicalUtcInstantOfEpochMs(clientTimeMs_);
}

void DriftWriteContext::captureRollback(SyncV5EntityType entityType, const QString& entityId) {
    if (!captureRollback_) return;
    // The first capture in a write wins. By a second call the row may already have been altered,
    // and its snapshot would no longer be the state before the write.
    if (preWriteRows_.count(writeEntityKey(entityType, entityId))) return;
    const SyncV5EntityTypeInfo& type = syncV5EntityTypeInfo(entityType);
    const QString sql = QStringLiteral("SELECT * FROM %1 WHERE %2 = ?")
                            .arg(QLatin1String(type.table), QLatin1String(type.keyColumn));
    // A type with a single row is found by its fixed key, while the snapshot is still filed under
    // the entity id.
    const SqlValue key = type.singleRow ? SqlValue(kSingleRowKey) : SqlValue(entityId);
    captureRollback(entityType, entityId, selectOne(sql, {key}));
}

// For a caller that has already read the row, which must be its state before this write changes
// it. The check for an earlier capture is repeated, as this overload can be called directly.
void DriftWriteContext::captureRollback(SyncV5EntityType entityType, const QString& entityId,
                                        const std::optional<SqlRow>& row) {
    if (!captureRollback_) return;
    const QString key = writeEntityKey(entityType, entityId);
    if (preWriteRows_.count(key)) return;
    // A missing row is stored as an empty value, so "did not exist before" stays distinct from
    // "was never captured".
    preWriteRows_[key] = row ? std::optional(rowJson(*row)) : std::nullopt;
    // The order lets `runIfItFits` find the captures that belong to an undone piece.
    captureOrder_ << key;
}

void DriftWriteContext::baseOnReadVersion(SyncV5EntityType entityType, const QString& entityId,
                                          qint64 readVersion) {
    // Comes before the UPDATE, so the snapshot keeps the stored version and not the older one
    // written next.
    captureRollback(entityType, entityId);
    const SyncV5EntityTypeInfo& type = syncV5EntityTypeInfo(entityType);
    const QString table = QString::fromLatin1(type.table);
    execute(QStringLiteral("UPDATE %1 SET server_version = ? WHERE %2 = ?")
                .arg(table, QLatin1String(type.keyColumn)),
            {readVersion, entityId}, {table});
}

bool DriftWriteContext::baseContestedEdit(SyncV5EntityType entityType, const QString& entityId,
                                          qint64 readVersion, qint64 storedVersion,
                                          bool contested) {
    // Only an account's edit on an older, positive version is rebased: read 4 against stored 6
    // goes on, while 6 against 6 or 0 against 6 gives false and changes nothing.
    if (!contested || !isAccount_ || readVersion <= 0 || readVersion >= storedVersion) return false;
    baseOnReadVersion(entityType, entityId, readVersion);
    return true;
}

// Turns the captured row into the entry that `commitOutbox` stores. A missing capture means the
// row was altered without its old state being kept, so the write fails and no change goes out that
// could not be taken back.
void DriftWriteContext::recordRollbackEntry(SyncV5EntityType entityType, const QString& entityId) {
    if (!captureRollback_) return;
    const QString key = writeEntityKey(entityType, entityId);
    auto captured = preWriteRows_.find(key);
    if (captured == preWriteRows_.end()) {
        throw StateError(QStringLiteral("Missing pre-write rollback snapshot for ") + key);
    }
    // An entity changed twice in one write needs only one entry, as both changes go back to the
    // same earlier row.
    if (rollbackEntries_.count(key)) return;
    nlohmann::ordered_json entry;
    entry["entity_type"] = std::string(syncV5EntityTypeInfo(entityType).wireName);
    entry["entity_id"] = entityId.toStdString();
    entry["row"] = captured->second ? *captured->second : nlohmann::ordered_json(nullptr);
    rollbackEntries_[key] = std::move(entry);
    rollbackOrder_ << key;
}

// The common path of `upsertChange` and `deleteChange`. The checks and the rollback entry come
// before the change is added, so one that throws leaves the list and the byte sum as they were.
void DriftWriteContext::appendChange(SyncV5EntityType entityType, const QString& entityId,
                                     const char* operation, qint64 baseServerVersion,
                                     nlohmann::ordered_json payload) {
    nlohmann::ordered_json change;
    change["entity_type"] = std::string(syncV5EntityTypeInfo(entityType).wireName);
    change["entity_id"] = entityId.toStdString();
    change["operation"] = operation;
    change["base_server_version"] = baseServerVersion;
    change["client_modified_at"] = nowInstant().toStdString();
    change["payload"] = std::move(payload);
    std::size_t bytes = 0;
    // Without an account the change is still kept, so `hasChange` answers alike, but it counts as
    // 0 bytes and meets no limit.
    if (isAccount_) {
        bytes = outboxChangeBytes(change, baseServerVersion);
        // A change that no mutation can carry fails its write, whatever else it holds.
        if (bytes > SyncV5Contract::maxPayloadBytes) {
            // The payload is part of the change, so it can pass its limit only when the change
            // does; the second encoding is spared in the usual case.
            const std::size_t payloadBytes = SyncV5Contract::canonicalSize(change["payload"]);
            if (payloadBytes > SyncV5Contract::maxPayloadBytes)
                throw ChangeTooLarge(payloadBytes, SyncV5Contract::maxPayloadBytes);
        }
        // Tested as if this were the mutation's only change, and ahead of the limit for a piece.
        // The other way round, a change too large for any mutation would merely make `runIfItFits`
        // give false, however empty the next write.
        if (mutationBytes(1, bytes) > SyncV5Contract::maxMutationBytes)
            throw ChangeTooLarge(bytes, SyncV5Contract::maxMutationBytes);
        // A piece that would bring the write past one mutation, by count or by size, stops at
        // once (runIfItFits).
        if (limited_ && (changes_.size() >= SyncV5Contract::maxChangesPerMutation ||
                         mutationBytes(changes_.size() + 1, changeBytes_ + bytes) >
                             SyncV5Contract::maxMutationBytes)) {
            throw ChangeLimitReached();
        }
    }
    recordRollbackEntry(entityType, entityId);
    changes_.push_back(std::move(change));
    changeBytes_ += bytes;
}

void DriftWriteContext::upsertChange(SyncV5EntityType entityType, const QString& entityId,
                                     qint64 baseServerVersion, nlohmann::ordered_json payload) {
    appendChange(entityType, entityId, "upsert", baseServerVersion, std::move(payload));
}

// A deletion carries a JSON null as its payload, and its base version is the one the caller knew
// the entity by.
void DriftWriteContext::deleteChange(SyncV5EntityType entityType, const QString& entityId,
                                     qint64 baseServerVersion) {
    appendChange(entityType, entityId, "delete", baseServerVersion, nullptr);
}

bool DriftWriteContext::hasChange(SyncV5EntityType entityType, const QString& entityId) const {
    const std::string type(syncV5EntityTypeInfo(entityType).wireName);
    const std::string id = entityId.toStdString();
    return std::any_of(changes_.begin(), changes_.end(), [&](const nlohmann::ordered_json& change) {
        return change.at("entity_id") == id && change.at("entity_type") == type;
    });
}

// Runs `piece` and gives true if its changes fit beside those already gathered; otherwise it takes
// back the piece's statements and records and gives false, so the caller can put it in a later
// write. The piece must let the limit's exception pass: if it caught it, a half-finished piece
// would count as done.
bool DriftWriteContext::runIfItFits(const std::function<void()>& piece) {
    if (!isAccount_) {
        piece();
        return true;
    }
    static const QString savepoint = QStringLiteral("SAVEPOINT one_mutation");
    static const QString release = QStringLiteral("RELEASE one_mutation");
    static const QString undo = QStringLiteral("ROLLBACK TO one_mutation");
    // These sizes mark where the piece begins in each list; whatever lies beyond them afterwards
    // belongs to the piece.
    const std::size_t changes = changes_.size();
    const std::size_t changeBytes = changeBytes_;
    const qsizetype rollbackEntries = rollbackOrder_.size();
    const qsizetype captures = captureOrder_.size();
    // A piece that fails otherwise fails the whole write, whose transaction then rolls back.
    connection_.execute(savepoint);
    // The limit is enforced only while the piece runs. Changes recorded outside one are added up
    // and tested as a whole in `commitOutbox`.
    limited_ = true;
    try {
        piece();
        limited_ = false;
        // Drops the savepoint and keeps the piece's statements as part of the enclosing
        // transaction.
        connection_.execute(release);
        return true;
    } catch (const ChangeLimitReached&) {
        limited_ = false;
    } catch (...) {
        limited_ = false;
        throw;
    }
    // In SQLite, ROLLBACK TO undoes the statements but leaves the savepoint open, so it still has
    // to be released.
    connection_.execute(undo);
    connection_.execute(release);
    // What is held in memory is cut back to match the database; otherwise the outbox would carry
    // changes whose rows have just been undone.
    changes_.resize(changes);
    changeBytes_ = changeBytes;
    // The keys come from the tail of the order list, so they are erased before it is shortened.
    // With 3 entries before the piece and 5 after, those at index 3 and 4 go.
    for (qsizetype i = rollbackEntries; i < rollbackOrder_.size(); ++i)
        rollbackEntries_.erase(rollbackOrder_[i]);
    rollbackOrder_.resize(rollbackEntries);
    // Captures made by the piece go as well. Earlier ones stay, as the write may already have
    // altered their rows.
    for (qsizetype i = captures; i < captureOrder_.size(); ++i)
        preWriteRows_.erase(captureOrder_[i]);
    captureOrder_.resize(captures);
    return false;
}

// Moves the person's live rows in `table` up to make room for `count` new ones in front. Only
// positions are written here, so a caller that records the moved rows has to capture them before
// this call.
void DriftWriteContext::makeRoomForPositions(int count, const QString& personId,
                                             const QString& table) {
    // The table name goes into the statement text, so only our own child tables are accepted.
    if (!kPersonChildTables.contains(table)) {
        throw ArgumentError(QStringLiteral("table"), QStringLiteral("is not a person child table"),
                            table);
    }
    const auto row = selectOne(
        QStringLiteral(
            "SELECT MAX(position) AS position FROM %1 WHERE person_id = ? AND deleted_at IS NULL")
            .arg(table),
        {personId});
    // MAX over no rows gives one row holding null: the person has no live entries and nothing
    // needs to move.
    if (!row || row->at(0).isNull()) return;
    // Each row moves by the same amount, worked out from the highest position and the count, so
    // the rows keep their order among themselves.
    execute(QStringLiteral(
                "UPDATE %1 SET position = position + ? WHERE person_id = ? AND deleted_at IS NULL")
                .arg(table),
            {positionAfter(row->at(0).toInt64(), qint64(count) + 1), personId}, {table});
}

// Gives the id of the stored mutation, or nothing when there is no account or no change to send.
// It reads what has been gathered, so it belongs after the last change of the write.
std::optional<QString> DriftWriteContext::commitOutbox(std::optional<QString> chosenId) {
    if (!isAccount_ || changes_.empty()) return std::nullopt;
    // Changes that one write cannot split (a series cuts its writes before this).
    const std::size_t bytes = mutationBytes(changes_.size(), changeBytes_);
    if (bytes > SyncV5Contract::maxMutationBytes)
        throw ChangeTooLarge(bytes, SyncV5Contract::maxMutationBytes);
    const QString mutationId = chosenId ? *chosenId : nextUuid();
    nlohmann::ordered_json changes = nlohmann::ordered_json::array();
    for (const auto& change : changes_) changes.push_back(change);

    nlohmann::ordered_json mutation;
    mutation["mutation_id"] = mutationId.toStdString();
    mutation["device_id"] = scope_.uuid().toStdString();
    mutation["schema_version"] = 2;
    mutation["changes"] = changes;
    nlohmann::ordered_json request;
    request["schema_version"] = 2;
    request["mutations"] = nlohmann::ordered_json::array({mutation});
    // The request is built only to be checked against the contract before anything is stored. The
    // row below keeps the bare list of changes, with the mutation id in a column of its own.
    SyncV5Contract::validate(QStringLiteral("push_request"), request);

    nlohmann::ordered_json rollback = nlohmann::ordered_json::array();
    // Entries follow the order in which the entities were first changed, one for each entity.
    for (const auto& key : rollbackOrder_) rollback.push_back(rollbackEntries_.at(key));

    // The generation is read from `sync_cursor` by the same statement that stores the row, with 0
    // while that table has no row yet. The mutation starts as pending with no attempts made.
    execute(QStringLiteral(
                "INSERT INTO sync_outbox (mutation_id, schema_version, ordered_changes_json, "
                "personal_data_generation, rollback_snapshot_json, state, attempt_count, "
                "next_attempt_at, "
                "last_error_code, created_at) VALUES (?, ?, ?, COALESCE((SELECT "
                "personal_data_generation "
                "FROM sync_cursor WHERE singleton_id = 1), 0), ?, 'pending', 0, NULL, NULL, ?)"),
            {mutationId, 2, QString::fromStdString(writeCanonicalJson(changes)),
             QString::fromStdString(writeCanonicalJson(rollback)), clientTimeMs_},
            {QStringLiteral("sync_outbox")});
    return mutationId;
}

}  // namespace vellumby
