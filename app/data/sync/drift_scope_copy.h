#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "data/database/sql_value.h"
#include "domain/repositories/repository_scope.h"
#include "utils/errors.h"

namespace vellumby {

class SyncV5Database;

// One table of a scope copy: its name and its rows (column name to stored value).
struct DriftScopeCopyTable {
    QString name;
    SqlRows rows;
};

// The tables a scope copy takes, in order, with the entity type each travels as (none for
// "category_local_order", which is copied but never sent).
struct ScopeCopyTableInfo {
    const char* table;
    const char* entityType;  // nullptr: not sent
};
const std::vector<ScopeCopyTableInfo>& scopeCopyTables();

// A consistent copy of every live row of a scope's 13 content tables, as stored.
class DriftScopeCopySnapshot {
public:
    DriftScopeCopySnapshot(RepositoryScope scope, std::vector<DriftScopeCopyTable> tables)
        : scope_(std::move(scope)), tables_(std::move(tables)) {}

    const RepositoryScope& scope() const { return scope_; }
    const std::vector<DriftScopeCopyTable>& tables() const { return tables_; }
    // The rows of a table (none for a table it does not hold).
    const SqlRows& rows(const QString& table) const;
    // The tables, taken out of the snapshot (left without them).
    std::vector<DriftScopeCopyTable> takeTables() { return std::move(tables_); }

private:
    RepositoryScope scope_;
    std::vector<DriftScopeCopyTable> tables_;
};

// Reads the snapshot of a scope database: every table's query inside one transaction.
class DriftScopeCopyReader {
public:
    explicit DriftScopeCopyReader(std::shared_ptr<SyncV5Database> database)
        : database_(std::move(database)) {}
    QCoro::Task<DriftScopeCopySnapshot> read();

private:
    std::shared_ptr<SyncV5Database> database_;
};

// A copy whose row refers to an id that the copy does not hold: "Copy has a missing <map>
// reference". The text is kept exactly; the table and the row's (source) id tell the page
// which row it is.
class ScopeCopyMissingReference : public StateError {
public:
    ScopeCopyMissingReference(QString map, QString table, QString rowId);
    const QString& map() const { return map_; }
    const QString& table() const { return table_; }
    const QString& rowId() const { return rowId_; }

private:
    QString map_;
    QString table_;
    QString rowId_;
};

// A snapshot copied for another scope: every row has a fresh id and every reference is
// rewritten to the new ids. An image reference ("attachment:<id>") to an attachment that the
// copy does not hold stays as it is (the page shows it as missing, as an export does).
class DriftScopeCopyRemap {
public:
    using IdMap = QHash<QString, QString>;
    // Draws a new id (a random version-4 UUID by default).
    using IdGenerator = std::function<QString()>;

    // Argument error "Copy requires a different scope"; state errors "Unsupported copy table",
    // "Duplicate source ID", "Copy ID generator returned an invalid or occupied ID",
    // ScopeCopyMissingReference, "Unsupported copy attachment parent". The snapshot's rows
    // are let go one by one as their copies are made (pass a moved snapshot that is no longer
    // needed: the copy never holds both in full).
    static DriftScopeCopyRemap prepare(DriftScopeCopySnapshot snapshot,
                                       const RepositoryScope& targetScope,
                                       IdGenerator generator = {});

    const RepositoryScope& sourceScope() const { return sourceScope_; }
    const RepositoryScope& targetScope() const { return targetScope_; }
    const std::vector<DriftScopeCopyTable>& tables() const { return tables_; }
    const SqlRows& rows(const QString& table) const;
    // One map per table (empty for "category_local_order") plus "reminders".
    const QHash<QString, IdMap>& idMaps() const { return idMaps_; }
    const IdMap& idMap(const QString& name) const;

    // Fails (UnsupportedOperationError) unless every legacy asset link ("assets/...") in the
    // copy is the text of a copied note and backed by a copied attachment linked to that note:
    // "Legacy asset link has no supported attachment parent", "Legacy asset path escapes
    // assets", "Legacy asset link has no proven copied attachment".
    void validateAssetLinks() const;

private:
    DriftScopeCopyRemap(RepositoryScope source, RepositoryScope target)
        : sourceScope_(std::move(source)), targetScope_(std::move(target)) {}

    RepositoryScope sourceScope_;
    RepositoryScope targetScope_;
    std::vector<DriftScopeCopyTable> tables_;
    QHash<QString, IdMap> idMaps_;
};

}  // namespace vellumby
