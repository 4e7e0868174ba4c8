#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "data/database/sql_value.h"
#include "data/database/sqlite_connection.h"
#include "domain/repositories/repository_scope.h"
#include "sync/contracts/sync_v5_entity_type.h"

namespace vellumby {

// The state of one repository write: its client time, the changes it records, and the
// rows as they were before the write (for an account's rollback snapshot). It runs on the
// database worker, inside the write's transaction.
class DriftWriteContext {
public:
    DriftWriteContext(SqliteConnection& connection, RepositoryScope scope, bool isAccount,
                      qint64 clientTimeMs, bool captureRollback);
    DriftWriteContext(const DriftWriteContext&) = delete;
    DriftWriteContext& operator=(const DriftWriteContext&) = delete;

    const RepositoryScope& scope() const { return scope_; }
    // The write's connection, for reads shared with the sync store (statements that change
    // rows go through execute).
    SqliteConnection& connection() { return connection_; }
    bool isAccount() const { return isAccount_; }

    SqlRows select(const QString& sql, const SqlArgs& args = {});
    // Nothing for no row; a StateError when the query yields more than one row.
    std::optional<SqlRow> selectOne(const QString& sql, const SqlArgs& args = {});
    // `tables` names the tables the statement changes (besides its own target).
    int execute(const QString& sql, const SqlArgs& args = {}, const QStringList& tables = {});

    QString nextUuid() const;
    qint64 nowEpochMs() const { return clientTimeMs_; }
    QString nowInstant() const;

    void captureRollback(SyncV5EntityType entityType, const QString& entityId);
    // The same, with the entity's full row (or nothing) as the caller has just read it.
    void captureRollback(SyncV5EntityType entityType, const QString& entityId,
                         const std::optional<SqlRow>& row);
    // Bases the entity's next recorded change on `readVersion`, the version a screen read,
    // older than the row's (a pull brought another device's change of what the user changed
    // since): the row as it stands becomes the write's rollback row and keeps `readVersion`, as
    // a row whose pulled change waited for a queued edit does, so the server refuses the change
    // as a conflict that the user decides instead of taking it over the other device's.
    void baseOnReadVersion(SyncV5EntityType entityType, const QString& entityId,
                           qint64 readVersion);
    // A screen's edit of a field that a pull changed too (`contested`): in an account, when
    // the row's `storedVersion` is newer than the `readVersion` the screen read, bases the edit
    // on `readVersion` (baseOnReadVersion) and gives true; otherwise does nothing and gives
    // false.
    bool baseContestedEdit(SyncV5EntityType entityType, const QString& entityId, qint64 readVersion,
                           qint64 storedVersion, bool contested);
    // In an account, a change that no outbox mutation can carry fails with ChangeTooLarge
    // before anything of it is recorded.
    void upsertChange(SyncV5EntityType entityType, const QString& entityId,
                      qint64 baseServerVersion, nlohmann::ordered_json payload);
    void deleteChange(SyncV5EntityType entityType, const QString& entityId,
                      qint64 baseServerVersion);
    // Moves a person's live rows of a child table above positions 0 .. count - 1.
    void makeRoomForPositions(int count, const QString& personId, const QString& table);

    const std::vector<nlohmann::ordered_json>& changes() const { return changes_; }
    // Whether this write has recorded a change of the entity.
    bool hasChange(SyncV5EntityType entityType, const QString& entityId) const;

    // Runs `piece` and keeps what it did (statements, changes, captured rows) when the write's
    // changes still fit one outbox mutation (by their number and their encoded size);
    // otherwise stops it at the first change past the limit, undoes all of it and gives false.
    // In a local profile, which has no outbox, every piece fits.
    bool runIfItFits(const std::function<void()>& piece);
    // Inserts the write's outbox row (account database with changes) and gives its mutation id
    // (`mutationId`, else a new random one). Changes too large for one mutation fail with
    // ChangeTooLarge.
    std::optional<QString> commitOutbox(std::optional<QString> mutationId = std::nullopt);

    // A stored row as a rollback snapshot holds it: column name to value, in table order.
    static nlohmann::ordered_json rowJson(const SqlRow& row);
    // The only row of `rows`, or nothing; a StateError when there is more than one.
    static std::optional<SqlRow> atMostOneRow(SqlRows rows);
    // The table that holds the rows of an entity type.
    static QString tableOf(SyncV5EntityType entityType);

private:
    void recordRollbackEntry(SyncV5EntityType entityType, const QString& entityId);
    void appendChange(SyncV5EntityType entityType, const QString& entityId, const char* operation,
                      qint64 baseServerVersion, nlohmann::ordered_json payload);

    SqliteConnection& connection_;
    RepositoryScope scope_;
    bool isAccount_;
    qint64 clientTimeMs_;
    bool captureRollback_;
    bool limited_ = false;  // inside runIfItFits
    std::map<QString, std::optional<nlohmann::ordered_json>> preWriteRows_;
    QStringList captureOrder_;  // the keys of preWriteRows_, in the order they were captured
    std::vector<nlohmann::ordered_json> changes_;
    // The encoded size of changes_ as the outbox may come to hold them (account only).
    std::size_t changeBytes_ = 0;
    QStringList rollbackOrder_;
    std::map<QString, nlohmann::ordered_json> rollbackEntries_;
};

}  // namespace vellumby
