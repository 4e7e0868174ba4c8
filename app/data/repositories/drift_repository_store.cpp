/*
 * Runs SQL on one shared database as one-off reads, live queries, single writes and series of
 * outbox mutations. Reads go through read() or watchQuery() and writes through gated() with the
 * caller's leases; each is handed over as a function that receives the SqliteConnection. A
 * deferred delete is queued as one or more mutations in a single transaction, with an intent row
 * for each mutation id. The id returned from queueing is later given to deferredDeleteResult(),
 * which folds the intents of that series into one answer.
 */
#include "data/repositories/drift_repository_store.h"

#include <QDateTime>
#include <QLoggingCategory>

#include "data/database/schema_definition.h"
#include "utils/errors.h"
#include "utils/json_text.h"

namespace vellumby {

Q_LOGGING_CATEGORY(repositoryStoreLog, "vellumby.repository_store")

DriftRepositoryStore::DriftRepositoryStore(std::shared_ptr<SyncV5Database> database, Clock clock)
    : database_(std::move(database)), clock_(std::move(clock)) {
    // An empty clock falls back to system time in milliseconds since the epoch, so clock_ can be
    // called without a check.
    if (!clock_) clock_ = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

// Picks the metric label for a statement by searching its lower-cased text, not by parsing it. The
// first match wins, so the order of the tests is part of the result: a full-text query that joins
// notes and people counts as search because "plaintext_fts" is tested first.
SyncV5RepositorySurface DriftRepositoryStore::repositorySurface(const QString& sql) {
    const QString s = sql.toLower();
    if (s.contains(QLatin1String("plaintext_fts"))) return SyncV5RepositorySurface::search;
    if (s.contains(QLatin1String("attachment_"))) return SyncV5RepositorySurface::attachments;
    if (s.contains(QLatin1String("shared_page"))) return SyncV5RepositorySurface::sharedPages;
    if (s.contains(QLatin1String("person"))) return SyncV5RepositorySurface::people;
    if (s.contains(QLatin1String("categor"))) return SyncV5RepositorySurface::categories;
    if (s.contains(QLatin1String("account_settings")))
        return SyncV5RepositorySurface::accountSettings;
    if (s.contains(QLatin1String("sync_")) || s.contains(QLatin1String("bootstrap_")))
        return SyncV5RepositorySurface::sync;
    // Must stay ahead of the two "documents" tests: "SELECT id FROM documents WHERE kind = 'task'"
    // is labelled tasks here and would otherwise end up as pages. The match needs exactly this
    // spacing around the equals sign.
    if (s.contains(QLatin1String("task_status")) || s.contains(QLatin1String("kind = 'task'")))
        return SyncV5RepositorySurface::tasks;
    if (s.contains(QLatin1String("documents")) && s.contains(QLatin1String("journal")))
        return SyncV5RepositorySurface::journal;
    if (s.contains(QLatin1String("documents")) || s.contains(QLatin1String("notes")))
        return SyncV5RepositorySurface::pages;
    return SyncV5RepositorySurface::database;
}

SyncV5ClientMetricSpan DriftRepositoryStore::transactionSpan() const {
    return database_->observability().startSpan(SyncV5ClientMetric::repositoryTransactionDuration,
                                                metricMode(), SyncV5RepositorySurface::database);
}

SyncV5ClientMetricSpan DriftRepositoryStore::querySpan(const QString& sql) const {
    return database_->observability().startSpan(SyncV5ClientMetric::repositoryQueryDuration,
                                                metricMode(), repositorySurface(sql));
}

// Names that are not schema tables are dropped without an error, and duplicates collapse in the
// set.
QSet<QString> DriftRepositoryStore::knownTables(const QStringList& tables) {
    QSet<QString> known;
    for (const auto& table : tables)
        if (isSchemaTable(table)) known.insert(table);
    return known;
}

// The lambda holds its own copies of the SQL and arguments, so it does not depend on this
// coroutine's parameters.
QCoro::Task<SqlRows> DriftRepositoryStore::select(QString sql, SqlArgs args) {
    std::function<SqlRows(SqliteConnection&)> unit = [sql, args](SqliteConnection& c) {
        return c.select(sql, args);
    };
    co_return co_await read(sql, unit);
}

QCoro::Task<std::optional<SqlRow>> DriftRepositoryStore::selectOne(QString sql, SqlArgs args) {
    auto rows = co_await select(sql, std::move(args));
    co_return DriftWriteContext::atMostOneRow(std::move(rows));
}

namespace {
// Each part as its length, ':' and its exact text, so that no two different queries (SQL and
// arguments with their types) share a key, whatever characters they contain.
void appendKeyPart(QString& key, const QString& part) {
    key += QString::number(part.size()) + QLatin1Char(':') + part;
}

}  // namespace

// Builds the identity of a live query from its SQL followed by its arguments in order. "SELECT 1"
// without arguments gives "8:SELECT 1"; a text argument "ab" then adds its type index, a colon and
// "2:ab".
QString DriftRepositoryStore::liveQueryKey(const QString& sql, const SqlArgs& args) {
    QString key;
    appendKeyPart(key, sql);
    for (const auto& arg : args) {
        // The index of the stored alternative keeps values of different types apart even when
        // their text is equal, such as the integer 1 and the text "1".
        key += QString::number(arg.storage().index()) + QLatin1Char(':');
        // Blobs are compared byte for byte; every other value's text is exact.
        appendKeyPart(key, arg.isBlob() ? QString::fromLatin1(arg.toBlob().toHex()) : arg.toText());
    }
    return key;
}

Stream<SqlRows> DriftRepositoryStore::watch(QString sql, QStringList tables, SqlArgs args,
                                            QList<WatchedRows> rows) {
    // Only the SQL and arguments enter the key; the watched tables and rows do not.
    const QString key = liveQueryKey(sql, args);
    return watchQuery<SqlRows>(
        sql, std::move(tables), [sql, args](SqliteConnection& c) { return c.select(sql, args); },
        key, std::move(rows));
}

QCoro::Task<int> DriftRepositoryStore::execute(QString sql, QStringList tables, SqlArgs args,
                                               WriteLeaseContext leases) {
    ScopedMetricSpan timing(querySpan(sql));
    const QSet<QString> touched = knownTables(tables);
    std::function<int(SqliteConnection&)> unit = [sql, args, touched](SqliteConnection& c) {
        const int n = c.execute(sql, args);
        // Tables are marked only after the statement has succeeded; if it throws, none of them is
        // marked by this write.
        for (const auto& table : touched) c.markTouched(table);
        return n;
    };
    co_return co_await gated<int>(std::move(unit), std::move(leases));
}

QCoro::Task<std::optional<QString>> DriftRepositoryStore::queueDeferredDelete(
    std::function<void(DriftWriteContext&)> action, QString entityId, QString entityKind,
    WriteLeaseContext leases) {
    // Returning true makes this a series of exactly one step, for which recording no change is
    // allowed.
    std::function<bool(DriftWriteContext&)> step = [action](DriftWriteContext& context) {
        action(context);
        return true;
    };
    co_return co_await queueDeferredDeleteSeries(step, entityId, entityKind, std::move(leases));
}

// Calls step until it returns true, giving each call a fresh context and its own outbox commit.
// Steps returning false, false, true, each with a change that yields an id, produce three
// mutations, and lastMutationId is the third. It opens no transaction itself; the caller provides
// one around the whole series.
DriftRepositoryStore::SeriesOutcome DriftRepositoryStore::runSeries(
    SqliteConnection& connection, const RepositoryScope& scope, bool account, qint64 clientTime,
    bool captureRollback, const std::function<bool(DriftWriteContext&)>& step,
    const std::function<void(DriftWriteContext&, const QString&)>& committed) {
    SeriesOutcome outcome;
    for (;;) {
        DriftWriteContext context(connection, scope, account, clientTime, captureRollback);
        const bool done = step(context);
        // A step that asks for another round must have recorded something, otherwise the loop
        // could run forever. An empty final step is accepted.
        if (!done && context.changes().empty())
            throw StateError(QStringLiteral("A write of a series recorded nothing"));
        outcome.changed = outcome.changed || !context.changes().empty();
        // A commit without an id skips the callback and leaves the id of an earlier step in place.
        if (const auto id = context.commitOutbox()) {
            if (committed) committed(context, *id);
            outcome.lastMutationId = id;
        }
        if (done) return outcome;
    }
}

QCoro::Task<std::optional<QString>> DriftRepositoryStore::queueDeferredDeleteSeries(
    std::function<bool(DriftWriteContext&)> step, QString entityId, QString entityKind,
    WriteLeaseContext leases) {
    if (!isAccount())
        throw StateError(QStringLiteral("Deferred deletes require an online account database"));
    ScopedMetricSpan timing(transactionSpan());
    const RepositoryScope scope = this->scope();
    // Read once for the whole series: every intent stores this value as created_at, and
    // deferredDeleteResult() uses it to find the intents that belong together. A reading per step
    // would split the series.
    const qint64 clientTime = clock_();
    std::function<std::optional<QString>(SqliteConnection&)> unit =
        [step, scope, clientTime, entityId, entityKind](SqliteConnection& c) {
            const std::function<void(DriftWriteContext&, const QString&)> intent =
                [&](DriftWriteContext& context, const QString& mutationId) {
                    context.execute(
                        QStringLiteral(
                            "INSERT INTO linked_delete_intents (mutation_id, entity_kind, "
                            "entity_id, state, error_code, error_details_json, created_at, "
                            "completed_at) VALUES (?, ?, ?, 'pending', NULL, NULL, ?, NULL)"),
                        {mutationId, entityKind, entityId, clientTime},
                        {QStringLiteral("linked_delete_intents")});
                };
            // One transaction covers all steps and their intent rows, so a step that throws leaves
            // no partly queued series behind.
            return c.transaction([&] {
                return runSeries(c, scope, true, clientTime, false, step, intent).lastMutationId;
            });
        };
    const std::optional<QString> last =
        co_await gated<std::optional<QString>>(std::move(unit), std::move(leases));
    // Reached only once the gated write has returned; a failed write throws past it, and a series
    // that queued no mutation notifies nobody.
    if (last) notifyLocalChange();
    co_return last;
}

namespace {
DeferredDeleteResult deferredDeleteResultFromRow(const SqlRow& row) {
    DeferredDeleteResult result;
    const QString state = row.text(QStringLiteral("state"));
    if (state == QLatin1String("pending")) {
        result.state = DeferredDeleteState::pending;
    } else if (state == QLatin1String("applied")) {
        result.state = DeferredDeleteState::applied;
    } else if (state == QLatin1String("rejected")) {
        result.state = DeferredDeleteState::rejected;
    } else {
        // An unknown state is an error rather than being taken for pending or applied.
        throw StateError(QStringLiteral("Unknown deferred delete state ") + state);
    }
    result.errorCode = row.optText(QStringLiteral("error_code"));
    if (auto details = row.optText(QStringLiteral("error_details_json"))) {
        // Stored from a server answer: read with the nesting bound of every outside text.
        auto parsed = json_text::parse(*details);
        if (!parsed.is_object())
            throw StateError(QStringLiteral("Deferred delete details are not an object"));
        result.errorDetails = std::move(parsed);
    }
    return result;
}
}  // namespace

// Combines the intents of a series: any rejection wins, otherwise any pending intent makes the
// whole pending, and applied means all were applied. Applied, pending, rejected gives rejected;
// applied, pending, applied gives pending. An id without an intent row gives nullopt.
QCoro::Task<std::optional<DeferredDeleteResult>> DriftRepositoryStore::deferredDeleteResult(
    QString mutationId) {
    SqlArgs args;
    args.push_back(mutationId);
    // The intents of the series: the same entity and created_at as the given one.
    const SqlRows rows = co_await select(
        QStringLiteral("SELECT i.state, i.error_code, i.error_details_json FROM "
                       "linked_delete_intents i JOIN linked_delete_intents last ON "
                       "last.entity_kind = i.entity_kind AND last.entity_id = i.entity_id AND "
                       "last.created_at = i.created_at WHERE last.mutation_id = ? ORDER BY "
                       "i.rowid"),
        std::move(args));
    if (rows.empty()) co_return std::nullopt;
    DeferredDeleteResult outcome;
    outcome.state = DeferredDeleteState::applied;
    for (const auto& row : rows) {
        DeferredDeleteResult result = deferredDeleteResultFromRow(row);
        // Returns the first rejection in rowid order with its own error code and details, even if
        // an earlier intent is still pending.
        if (result.state == DeferredDeleteState::rejected) co_return result;
        if (result.state == DeferredDeleteState::pending) outcome.state = result.state;
    }
    co_return outcome;
}

namespace {
// Takes the callback by value so that the callable, with anything it captured, lives in this
// coroutine's frame until the call has finished. Exceptions end here in the log, since nobody
// awaits the task to receive them.
QCoro::Task<void> runDetached(DriftRepositoryStore::LocalChangeCallback callback) {
    try {
        co_await callback();
    } catch (const std::exception& e) {
        qCWarning(repositoryStoreLog) << "local-change notification failed:" << e.what();
    } catch (...) {
        qCWarning(repositoryStoreLog) << "local-change notification failed";
    }
}
}  // namespace

void DriftRepositoryStore::notifyLocalChange() {
    if (!localChange_) return;
    // Not awaited: the write has committed whatever the notification does.
    runDetached(localChange_);
}

}  // namespace vellumby
