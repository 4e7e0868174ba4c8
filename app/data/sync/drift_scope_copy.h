#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "data/database/sql_value.h"
#include "data/database/sync_v5_database.h"
#include "domain/repositories/repository_scope.h"
#include "utils/errors.h"

namespace vellumby {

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

// Reads a scope database's copy: every table's query inside one transaction, either whole
// (`read`) or a piece at a time (`readPieces`), so that a move never holds every row at once.
// How a copy is read: the rows of a piece, and what sees each piece before it is handed on (a
// test stops a move between two pieces).
struct ScopeCopyPieces {
    int rows = 256;
    std::function<void(const QString& table, std::size_t rows)> observer;
};

class DriftScopeCopyReader {
public:
    // One piece of a table's rows (the handler may take them); every table gives at least one
    // piece, an empty one when it has no rows.
    using PieceHandler = std::function<void(const QString& table, SqlRows& rows)>;

    explicit DriftScopeCopyReader(std::shared_ptr<SyncV5Database> database,
                                  ScopeCopyPieces pieces = {})
        : database_(std::move(database)), pieces_(std::move(pieces)) {}

    const RepositoryScope& scope() const;
    QCoro::Task<DriftScopeCopySnapshot> read();
    // The latest instant (epoch milliseconds) at which a row of the copy's tables was written
    // (added, for rows that keep no update time) or marked deleted; none for a scope without
    // such rows.
    QCoro::Task<std::optional<qint64>> lastWrite();

    // Runs `unit` on the database's worker inside one transaction, so that every piece it
    // reads comes from one state of the scope.
    template <typename R>
    QCoro::Task<R> inTransaction(std::function<R(SqliteConnection&)> unit) {
        co_await database_->ensureReady();
        co_return co_await database_->connection().transaction(std::move(unit));
    }
    // Blocking, inside `inTransaction`: the copy's tables in order, each a piece of at most
    // `pieces.rows` rows at a time, in the table's order.
    void readPieces(SqliteConnection& connection, const PieceHandler& onPiece) const;

private:
    std::shared_ptr<SyncV5Database> database_;
    ScopeCopyPieces pieces_;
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

// An id of a copy in 16 bytes: the text of a stored id, lower-case hexadecimal 8-4-4-4-12
// (its digits in order, so the text is given back exactly). The null id is never drawn.
struct ScopeCopyId {
    quint64 high = 0;
    quint64 low = 0;

    // The id that `text` is, when it is in that form.
    static std::optional<ScopeCopyId> parse(QStringView text);
    QString toString() const;
    bool isNull() const { return high == 0 && low == 0; }
    friend bool operator==(const ScopeCopyId&, const ScopeCopyId&) = default;
};
size_t qHash(const ScopeCopyId& id, size_t seed = 0) noexcept;

// The new ids of one kind of row, by source id, 16 bytes each. A source id in another form
// (a row may name one, a stored one never is) keeps its text as the key. A source id whose new
// id is not drawn yet maps to the null id.
class ScopeCopyIdMap {
public:
    bool contains(QStringView source) const { return find(source) != nullptr; }
    // The new id of `source` (empty when it has none).
    QString value(QStringView source) const;
    qsizetype size() const { return ids_.size() + otherIds_.size(); }
    bool isEmpty() const { return size() == 0; }
    // Every source id with its new id, in no particular order.
    void forEach(
        const std::function<void(const QString& source, const QString& copy)>& visit) const;

    // The new id of `source`, or nullptr when the map does not hold it.
    const ScopeCopyId* find(QStringView source) const;
    // The new id of `source`, a null one added when the map does not hold it.
    ScopeCopyId& slot(QStringView source);
    ScopeCopyId& slot(const ScopeCopyId& source) { return ids_[source]; }

private:
    QHash<ScopeCopyId, ScopeCopyId> ids_;
    QHash<QString, ScopeCopyId> otherIds_;
};

// A snapshot copied for another scope: every row has a fresh id and every reference is
// rewritten to the new ids. An image reference ("attachment:<id>") to an attachment that the
// copy does not hold stays as it is (the page shows it as missing, as an export does).
//
// A copy is made in two passes over the rows, so that a large profile is never held whole: a
// `Builder` takes every piece of the snapshot once and keeps only the ids (it draws the new
// ones and finds every fault the copy has); `remapRow` then rewrites each row as a second
// reading hands it over. `prepare` does both over a snapshot held in memory.
class DriftScopeCopyRemap {
public:
    using IdMap = ScopeCopyIdMap;
    // Draws a new id (a random version-4 UUID by default).
    using IdGenerator = std::function<QString()>;

    // The first pass: the tables' rows in the copy's order, a piece at a time.
    class Builder {
    public:
        // ArgumentError "Copy requires a different scope".
        Builder(RepositoryScope sourceScope, RepositoryScope targetScope,
                IdGenerator generator = {});
        void add(const QString& table, const SqlRows& rows);
        // The copy's ids: state errors "Unsupported copy table", "Duplicate source ID", "Copy
        // ID generator returned an invalid or occupied ID", then the first row's
        // ScopeCopyMissingReference or "Unsupported copy attachment parent".
        DriftScopeCopyRemap finish();

    private:
        struct State;
        std::shared_ptr<State> state_;
    };

    // Argument error "Copy requires a different scope"; the errors of `Builder::finish`. The
    // snapshot's rows are let go one by one as their copies are made (pass a moved snapshot
    // that is no longer needed: the copy never holds both in full).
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

    // The copy of one row of `table` (the row's values are taken over). `columns` is kept
    // between calls, so that the copies of one table's rows share one list of columns.
    SqlRow remapRow(const QString& table, SqlRow& row,
                    std::shared_ptr<const QStringList>& columns) const;

    // Fails (UnsupportedOperationError) unless every legacy asset link ("assets/...") in the
    // copy is the text of a copied note and backed by a copied attachment linked to that note:
    // "Legacy asset link has no supported attachment parent", "Legacy asset path escapes
    // assets", "Legacy asset link has no proven copied attachment".
    void validateAssetLinks() const;

private:
    // A text of the copy that holds legacy asset paths.
    struct AssetUse {
        bool inNoteText;  // the raw_content of a note
        QString noteId;   // the note's source id
        QStringList paths;
    };

    DriftScopeCopyRemap(RepositoryScope source, RepositoryScope target)
        : sourceScope_(std::move(source)), targetScope_(std::move(target)) {}

    RepositoryScope sourceScope_;
    RepositoryScope targetScope_;
    std::vector<DriftScopeCopyTable> tables_;
    QHash<QString, IdMap> idMaps_;
    std::vector<AssetUse> assetUses_;
    // The (attachment, note) source ids of every copied link to a note.
    QSet<QPair<QString, QString>> noteLinks_;
};

}  // namespace vellumby
