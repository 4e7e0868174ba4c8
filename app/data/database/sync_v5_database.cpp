/*
 * Opens the database file of one scope on a background connection and brings it to the current
 * schema. The constructor only stores its arguments; startConnection must follow, because it sets
 * the schema and makes the connection that ensureReady and close use. The connection is given
 * openingSequence, which creates or upgrades the file, checks its header against the scope and
 * then sets up the full-text functions and keys. Closing drains the write gate before the
 * connection goes.
 */
#include "data/database/sync_v5_database.h"

#include <QDateTime>

#include "data/database/schema_ladder.h"
#include "data/database/sync_v5_database_errors.h"
#include "data/repositories/plaintext_fts_rows.h"

namespace vellumby {

SyncV5ClientMode clientModeFor(const RepositoryScope& scope) {
    return scope.isOnlineAccount() ? SyncV5ClientMode::onlineAccount
                                   : SyncV5ClientMode::localProfile;
}

namespace {
// The busy timeout is in milliseconds, so 5 seconds. A negative cache size counts KiB: -16384 is
// 16 MiB.
const QStringList kConnectionPragmas = {
    QStringLiteral("PRAGMA journal_mode = WAL"),  QStringLiteral("PRAGMA synchronous = FULL"),
    QStringLiteral("PRAGMA busy_timeout = 5000"), QStringLiteral("PRAGMA foreign_keys = ON"),
    QStringLiteral("PRAGMA secure_delete = ON"),  QStringLiteral("PRAGMA cache_size = -16384")};
}

SyncV5Database::SyncV5Database(QString databaseFile, const SyncV5ClientObservability& observability,
                               RepositoryScope scope)
    : scope_(std::move(scope)),
      databaseFile_(std::move(databaseFile)),
      creationTime_(QDateTime::currentMSecsSinceEpoch()),
      observability_(observability) {}

SyncV5Database::~SyncV5Database() = default;

void SyncV5Database::startConnection(const SchemaDefinition& (*schema)()) {
    // Set before the connection exists, since the opening sequence calls this function through
    // create and upgrade. The lambda below holds this object, which must therefore outlive its
    // use.
    schema_ = schema;
    connection_ = std::make_unique<BackgroundConnection>(
        databaseFile_, kConnectionPragmas, [this](SqliteConnection& c) { openingSequence(c); });
}

std::function<void(int)>& SyncV5Database::creationStatementHook() {
    // One hook for the whole process, empty unless set. Create calls it before each schema
    // statement with an index from 0; an exception from it rolls the creation back.
    static std::function<void(int)> hook;
    return hook;
}

QCoro::Task<void> SyncV5Database::ensureReady() {
    auto probe = [](SqliteConnection& c) {
        // The rows are dropped; what counts is that the read succeeds.
        c.select(QStringLiteral("SELECT singleton_id FROM database_header"));
    };
    co_await connection_->run(probe);
}

QCoro::Task<void> SyncV5Database::close() {
    // The gate stays paused for good: no write reaches a closed database, and nobody's
    // resume opens it again.
    co_await writeGate_.closeAndDrain();
    co_await connection_->close();
}

void SyncV5Database::openingSequence(SqliteConnection& c) {
    // SQLite reports user version 0 for a new file, so 0 means not yet created. Any other number
    // that differs from schemaVersion, lower or higher, goes to upgrade.
    const int stored = int(c.selectOne(QStringLiteral("PRAGMA user_version"))->at(0).toInt64());
    if (stored == 0) {
        create(c);
    } else if (stored != schemaVersion) {
        upgrade(c, stored);
    }
    c.executeScript(QStringLiteral("PRAGMA foreign_keys = ON"));
    c.executeScript(QStringLiteral("PRAGMA secure_delete = ON"));
    validateHeader(c);
    // Written here only once validateHeader has accepted the upgraded file; create sets the number
    // in its own transaction.
    if (stored != 0 && stored != schemaVersion) {
        c.executeScript(QStringLiteral("PRAGMA user_version = %1").arg(schemaVersion));
    }
    PlaintextFtsRows::registerSqlFunctions(c);
    // The screens' live queries look their tables up as they start: the tables are made here,
    // while the file opens, not on the UI thread.
    prepareSchemaTables();
    // Reads only the header of a keyed file; a file with full-text rows of an earlier build
    // has them re-keyed here, once.
    PlaintextFtsRows::ensureKeyed(c);
}

void SyncV5Database::create(SqliteConnection& c) {
    auto span = observability_.startSpan(SyncV5ClientMetric::databaseMigrationDuration,
                                         clientModeFor(scope_), SyncV5RepositorySurface::database);
    try {
        // One transaction: an interrupted creation leaves an empty file with user version 0,
        // which the next opening creates again from the start.
        c.transaction([&] {
            int index = 0;
            for (const auto& entity : schema_().entities()) {
                if (auto& hook = creationStatementHook()) hook(index);
                c.executeScript(entity.statement);
                ++index;
            }
            c.execute(QStringLiteral("INSERT INTO database_header (singleton_id, schema_version, "
                                     "scope_type, scope_uuid, created_at) VALUES (1, ?, ?, ?, ?)"),
                      {schemaVersion, repositoryScopeTypeHeaderText(scope_.type()), scope_.uuid(),
                       creationTime_});
            c.executeScript(QStringLiteral("PRAGMA user_version = %1").arg(schemaVersion));
            PlaintextFtsRows::markKeyed(c);
        });
    } catch (...) {
        // The span ends on failure too, and the error goes on to the caller.
        span.finish();
        throw;
    }
    span.finish();
}

void SyncV5Database::upgrade(SqliteConnection& c, int fromVersion) {
    SchemaLadder::run(c, {schema_(), scope_.isOnlineAccount(), clientModeFor(scope_)},
                      observability_, fromVersion, schemaVersion);
}

void SyncV5Database::validateHeader(SqliteConnection& c) {
    // Read without a filter on singleton_id, so a surplus row is noticed as well as a missing one.
    const auto rows =
        c.select(QStringLiteral("SELECT schema_version, scope_type, scope_uuid FROM "
                                "database_header ORDER BY singleton_id"));
    if (rows.size() != 1) {
        throw SyncV5DatabaseHeaderInvalid(
            QStringLiteral("expected exactly one row, found %1").arg(rows.size()));
    }
    const auto& row = rows.front();
    // A NULL version reads as 0 and is refused as a mismatch.
    const qint64 version = row.at(0).toInt64();
    if (version != schemaVersion) {
        throw SyncV5DatabaseHeaderInvalid(
            QStringLiteral("header schema %1 does not match %2").arg(version).arg(schemaVersion));
    }
    const QString type = row.at(1).toText();
    const QString uuid = row.at(2).toText();
    // Type and uuid must both match, so a file made for another scope is refused even if its
    // schema fits.
    if (type != repositoryScopeTypeHeaderText(scope_.type()) || uuid != scope_.uuid()) {
        throw SyncV5DatabaseScopeMismatch(scope_, type, uuid);
    }
    if (c.selectOne(QStringLiteral("PRAGMA foreign_keys"))->at(0).toInt64() != 1) {
        throw SyncV5DatabaseHeaderInvalid(QStringLiteral("foreign keys are disabled"));
    }
}

}  // namespace vellumby
