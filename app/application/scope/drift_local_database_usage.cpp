/*
 * Counts the live notes and the allocated bytes of an open local-profile database. An account
 * database is refused at construction, so the read runs its one query without looking at the scope
 * again.
 */
#include "application/scope/drift_local_database_usage.h"

namespace vellumby {

DriftLocalDatabaseUsage::DriftLocalDatabaseUsage(std::shared_ptr<SyncV5Database> database)
    : database_(std::move(database)) {
    if (!database_ || !database_->scope().isLocalProfile())
        throw ArgumentError(QStringLiteral("database"),
                            QStringLiteral("Local usage requires a local profile database"));
}

QCoro::Task<LocalDatabaseUsage> DriftLocalDatabaseUsage::read() {
    // The copy in the coroutine's frame keeps the database alive across the suspension, even when
    // this object is destroyed meanwhile.
    auto database = database_;
    co_return co_await database->connection().run([](SqliteConnection& connection) {
        static const QString sql = QStringLiteral(
            "SELECT (SELECT count(*) FROM notes n JOIN documents d ON d.id = n.document_id "
            "WHERE n.deleted_at IS NULL AND d.deleted_at IS NULL) AS note_count, "
            "(SELECT page_count FROM pragma_page_count()) * "
            "(SELECT page_size FROM pragma_page_size()) AS allocated_bytes");
        // A select of scalar values without a FROM gives one row even when there are no notes, so
        // the row is used unchecked.
        const auto row = connection.selectOne(sql);
        LocalDatabaseUsage usage;
        usage.noteCount = row->integer(QStringLiteral("note_count"));
        usage.allocatedBytes = row->integer(QStringLiteral("allocated_bytes"));
        return usage;
    });
}

}  // namespace vellumby
