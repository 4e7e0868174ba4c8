#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>

#include "data/database/background_connection.h"
#include "data/database/repository_write_gate.h"
#include "data/database/schema_definition.h"
#include "diagnostics/sync_v5_client_observability.h"
#include "domain/repositories/repository_scope.h"

namespace vellumby {

SyncV5ClientMode clientModeFor(const RepositoryScope& scope);

// What both kinds of scope database share: the scope, the file, the write gate, the
// connection on its worker, and the opening sequence (creation, upgrade, header check) that
// runs with the first unit of work.
class SyncV5Database {
public:
    static constexpr int schemaVersion = 20;

    virtual ~SyncV5Database();
    SyncV5Database(const SyncV5Database&) = delete;
    SyncV5Database& operator=(const SyncV5Database&) = delete;

    const RepositoryScope& scope() const { return scope_; }
    const QString& databaseFile() const { return databaseFile_; }
    qint64 creationTime() const { return creationTime_; }
    const SyncV5ClientObservability& observability() const { return observability_; }
    RepositoryWriteGate& repositoryWriteGate() { return writeGate_; }
    BackgroundConnection& connection() { return *connection_; }
    const SchemaDefinition& schema() const { return schema_(); }

    // Opens the file now, so that creation, upgrade and the header check run (and fail) here.
    QCoro::Task<void> ensureReady();
    // Pauses the write gate for good, waits for the writes in flight, then closes the
    // connection. Not to be awaited from inside a write of this database.
    QCoro::Task<void> close();

    // For tests: called before every creation statement with its index; may throw to
    // simulate a failure part-way through creating a new file.
    static std::function<void(int)>& creationStatementHook();

protected:
    SyncV5Database(QString databaseFile, const SyncV5ClientObservability& observability,
                   RepositoryScope scope);
    // Derived constructors call this once their scope check has passed. `schema` gives the
    // scope's schema; it is asked for only when a file is created or upgraded (or by
    // `schema()`), so that opening a current file does not build every statement of the schema
    // on the UI thread.
    void startConnection(const SchemaDefinition& (*schema)());

private:
    void openingSequence(SqliteConnection& connection);
    void create(SqliteConnection& connection);
    void upgrade(SqliteConnection& connection, int fromVersion);
    void validateHeader(SqliteConnection& connection);

    RepositoryScope scope_;
    QString databaseFile_;
    qint64 creationTime_;
    const SyncV5ClientObservability& observability_;
    RepositoryWriteGate writeGate_;
    const SchemaDefinition& (*schema_)() = nullptr;
    std::unique_ptr<BackgroundConnection> connection_;
};

}  // namespace vellumby
