#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "data/database/repository_write_gate.h"
#include "data/database/sync_v5_database.h"
#include "data/repositories/drift_write_context.h"
#include "diagnostics/sync_v5_client_observability.h"
#include "utils/errors.h"
#include "utils/stream.h"

namespace vellumby {

enum class DeferredDeleteState { pending, applied, rejected };

// The outcome of one server-confirmed delete.
struct DeferredDeleteResult {
    DeferredDeleteState state = DeferredDeleteState::pending;
    std::optional<QString> errorCode;
    nlohmann::ordered_json errorDetails = nlohmann::ordered_json::object();
};

// The one road between the repositories of a scope and its database: timed reads, live
// queries, gated statements, and the repository write (one gate pass, one transaction, one
// outbox mutation in an account).
class DriftRepositoryStore {
public:
    // Milliseconds since the epoch, UTC. Read on the caller's thread, when a write starts.
    using Clock = std::function<qint64()>;
    using LocalChangeCallback = std::function<QCoro::Task<void>()>;

    explicit DriftRepositoryStore(std::shared_ptr<SyncV5Database> database, Clock clock = {});

    const RepositoryScope& scope() const { return database_->scope(); }
    SyncV5ClientMode metricMode() const { return clientModeFor(scope()); }
    bool isAccount() const { return scope().isOnlineAccount(); }
    SyncV5Database& database() { return *database_; }
    const std::shared_ptr<SyncV5Database>& databasePointer() const { return database_; }
    qint64 now() const { return clock_(); }

    // Set by the scope's bindings to the sync coordinator's local-change notification.
    void setLocalChangeCallback(LocalChangeCallback callback) {
        localChange_ = std::move(callback);
    }

    QCoro::Task<SqlRows> select(QString sql, SqlArgs args = {});
    // A read whose whole work (its statements and what is made of their rows) runs as one
    // unit on the worker, so that the caller's thread gets only the outcome; `surfaceSql`
    // names the metric surface as the query's SQL would.
    template <typename T>
    QCoro::Task<T> read(QString surfaceSql, std::function<T(SqliteConnection&)> unit);
    QCoro::Task<std::optional<SqlRow>> selectOne(QString sql, SqlArgs args = {});
    // A live query over `tables` (names that are not tables of the schema are ignored); `rows`
    // names the only rows it reads of some of them (see `WatchedRows`).
    Stream<SqlRows> watch(QString sql, QStringList tables, SqlArgs args = {},
                          QList<WatchedRows> rows = {});
    // As `watch`, with `make` making the rows into what the listeners get on the worker too:
    // the listeners' thread gets only what is made of them.
    template <typename T>
    Stream<T> watchRows(QString sql, QStringList tables, SqlArgs args, QList<WatchedRows> rows,
                        T (*make)(const SqlRows&));
    // A live query whose whole read runs as one unit on the worker; `surfaceSql` names the
    // metric surface as the query's SQL would. Listeners of queries with the same non-empty
    // `key` share one run after each commit.
    template <typename T>
    Stream<T> watchQuery(QString surfaceSql, QStringList tables,
                         std::function<T(SqliteConnection&)> query, QString key = {},
                         QList<WatchedRows> rows = {});
    // One data-changing statement under the write gate; gives the number of changed rows.
    QCoro::Task<int> execute(QString sql, QStringList tables, SqlArgs args = {},
                             WriteLeaseContext leases = {});

    // A repository write: `action(context)` runs on the database worker inside one
    // transaction; in an account the recorded changes become one outbox mutation.
    template <typename F>
    auto write(F action, WriteLeaseContext leases = {})
        -> QCoro::Task<std::invoke_result_t<F, DriftWriteContext&>>;

    // A repository write too large for one outbox mutation: `step(context)` runs with one
    // context after another until it gives true, all in one transaction. In an account each
    // context's changes become their own mutation, the mutations consecutive in the outbox
    // and committed together; any failure leaves nothing of the call. A step that gives false
    // must have recorded changes, else the write fails (StateError).
    template <typename F>
    QCoro::Task<void> writeSeries(F step, WriteLeaseContext leases = {});

    // Gate and one transaction for device-local tables: no changes, no outbox.
    template <typename F>
    auto localWrite(F action, WriteLeaseContext leases = {})
        -> QCoro::Task<std::invoke_result_t<F, SqliteConnection&>>;

    // Account only: the delete changes that `action` records go into one outbox mutation
    // with a pending intent row; gives the mutation id, or nothing when nothing was recorded.
    QCoro::Task<std::optional<QString>> queueDeferredDelete(
        std::function<void(DriftWriteContext&)> action, QString entityId, QString entityKind,
        WriteLeaseContext leases = {});
    // Account only: a deferred delete too large for one mutation, as a series (see
    // writeSeries): one transaction, each context's changes their own mutation with its own
    // pending intent. Every intent of the series names the same entity kind and id and has the
    // same created_at (the client time of the call), which is how the series is found again.
    // Gives the mutation id of the last context that recorded changes (the one that deletes
    // the entity itself), or nothing when none recorded any.
    QCoro::Task<std::optional<QString>> queueDeferredDeleteSeries(
        std::function<bool(DriftWriteContext&)> step, QString entityId, QString entityKind,
        WriteLeaseContext leases = {});
    // The outcome of the deferred delete whose mutation (the last of its series) is
    // `mutationId`: rejected when any intent of the series is, with that intent's error;
    // applied when all of them are; pending otherwise. Nothing when there is no such intent.
    QCoro::Task<std::optional<DeferredDeleteResult>> deferredDeleteResult(QString mutationId);

    static SyncV5RepositorySurface repositorySurface(const QString& sql);

private:
    struct SeriesOutcome {
        bool changed = false;
        std::optional<QString> lastMutationId;
    };
    // Runs `step` with one context after another inside the caller's transaction until it
    // gives true, committing each context's outbox mutation and passing its id to `committed`.
    static SeriesOutcome runSeries(
        SqliteConnection& connection, const RepositoryScope& scope, bool account, qint64 clientTime,
        bool captureRollback, const std::function<bool(DriftWriteContext&)>& step,
        const std::function<void(DriftWriteContext&, const QString&)>& committed);
    // The metric spans of one repository transaction and of one query or statement.
    SyncV5ClientMetricSpan transactionSpan() const;
    SyncV5ClientMetricSpan querySpan(const QString& sql) const;
    void notifyLocalChange();
    static QSet<QString> knownTables(const QStringList& tables);
    // The key of a live query of `sql` over `args`: listeners with the same one share a run.
    static QString liveQueryKey(const QString& sql, const SqlArgs& args);
    // Runs `unit` on the worker under the write gate. Every gated unit of the store goes
    // through here, with its callables held as named locals (the compiler trap).
    template <typename R>
    QCoro::Task<R> gated(std::function<R(SqliteConnection&)> unit, WriteLeaseContext leases);

    std::shared_ptr<SyncV5Database> database_;
    Clock clock_;
    LocalChangeCallback localChange_;
};

template <typename T>
QCoro::Task<T> DriftRepositoryStore::read(QString surfaceSql,
                                          std::function<T(SqliteConnection&)> unit) {
    ScopedMetricSpan timing(querySpan(surfaceSql));
    co_return co_await database_->connection().run(unit);
}

template <typename T>
Stream<T> DriftRepositoryStore::watchQuery(QString surfaceSql, QStringList tables,
                                           std::function<T(SqliteConnection&)> query, QString key,
                                           QList<WatchedRows> rows) {
    auto source = database_->connection().watch<T>(knownTables(tables), std::move(query),
                                                   std::move(key), std::move(rows));
    const auto mode = metricMode();
    const auto surface = repositorySurface(surfaceSql);
    const SyncV5ClientObservability* recorder = &database_->observability();
    // The stream keeps the database open while anyone holds it.
    auto database = database_;
    return Stream<T>(
        [source, mode, surface, recorder, database](typename Stream<T>::DataSink onData,
                                                    typename Stream<T>::ErrorSink onError) {
            // Timed up to the first result only.
            auto span = std::make_shared<SyncV5ClientMetricSpan>(
                recorder->startSpan(SyncV5ClientMetric::repositoryQueryDuration, mode, surface));
            return source.listen(
                [span, onData](const T& value) {
                    span->finish();
                    onData(value);
                },
                onError);
        });
}

template <typename T>
Stream<T> DriftRepositoryStore::watchRows(QString sql, QStringList tables, SqlArgs args,
                                          QList<WatchedRows> rows, T (*make)(const SqlRows&)) {
    const QString key = liveQueryKey(sql, args);
    return watchQuery<T>(
        sql, std::move(tables),
        [sql, args, make](SqliteConnection& c) { return make(c.select(sql, args)); }, key,
        std::move(rows));
}

template <typename F>
auto DriftRepositoryStore::write(F action, WriteLeaseContext leases)
    -> QCoro::Task<std::invoke_result_t<F, DriftWriteContext&>> {
    using R = std::invoke_result_t<F, DriftWriteContext&>;
    using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;
    struct Outcome {
        Stored result;
        bool changed;
    };
    ScopedMetricSpan timing(transactionSpan());
    const bool account = isAccount();
    const RepositoryScope scope = this->scope();
    const qint64 clientTime = clock_();
    std::function<Outcome(SqliteConnection&)> unit = [action, account, scope,
                                                      clientTime](SqliteConnection& c) mutable {
        return c.transaction([&] {
            DriftWriteContext context(c, scope, account, clientTime, true);
            if constexpr (std::is_void_v<R>) {
                action(context);
                context.commitOutbox();
                return Outcome{true, !context.changes().empty()};
            } else {
                R result = action(context);
                context.commitOutbox();
                return Outcome{std::move(result), !context.changes().empty()};
            }
        });
    };
    Outcome outcome = co_await gated<Outcome>(std::move(unit), std::move(leases));
    if (outcome.changed && account) notifyLocalChange();
    if constexpr (!std::is_void_v<R>) co_return std::move(outcome.result);
}

template <typename F>
QCoro::Task<void> DriftRepositoryStore::writeSeries(F step, WriteLeaseContext leases) {
    ScopedMetricSpan timing(transactionSpan());
    const bool account = isAccount();
    const RepositoryScope scope = this->scope();
    const qint64 clientTime = clock_();
    std::function<bool(DriftWriteContext&)> each = step;
    std::function<bool(SqliteConnection&)> unit = [each, account, scope,
                                                   clientTime](SqliteConnection& c) {
        return c.transaction(
            [&] { return runSeries(c, scope, account, clientTime, true, each, {}).changed; });
    };
    const bool changed = co_await gated<bool>(std::move(unit), std::move(leases));
    if (changed && account) notifyLocalChange();
}

template <typename F>
auto DriftRepositoryStore::localWrite(F action, WriteLeaseContext leases)
    -> QCoro::Task<std::invoke_result_t<F, SqliteConnection&>> {
    using R = std::invoke_result_t<F, SqliteConnection&>;
    ScopedMetricSpan timing(transactionSpan());
    std::function<R(SqliteConnection&)> unit = [action](SqliteConnection& c) mutable {
        return c.transaction([&] { return action(c); });
    };
    co_return co_await gated<R>(std::move(unit), std::move(leases));
}

template <typename R>
QCoro::Task<R> DriftRepositoryStore::gated(std::function<R(SqliteConnection&)> unit,
                                           WriteLeaseContext leases) {
    auto& connection = database_->connection();
    std::function<QCoro::Task<R>(WriteLeaseContext)> action =
        [&connection, unit](WriteLeaseContext) -> QCoro::Task<R> {
        co_return co_await connection.run(unit);
    };
    co_return co_await database_->repositoryWriteGate().run<R>(action, leases);
}

}  // namespace vellumby
