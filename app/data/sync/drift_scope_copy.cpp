/*
 * Copies a profile's live rows under new ids so that they can belong to another scope. The table
 * list sets what is read and in which order, since references are checked while the rows pass.
 * Work goes in two passes: the builder gathers the source ids, checks the references and draws the
 * new ids in `finish`; the resulting remap then rewrites one row at a time. `prepare` makes both
 * passes over a snapshot in memory, while a caller that reads in pieces can drive the builder and
 * `remapRow` itself. `validateAssetLinks` is a separate check of asset paths against what the
 * builder gathered.
 */
#include "data/sync/drift_scope_copy.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>
#include <algorithm>

#include "data/database/schema_definition.h"
#include "data/database/sync_v5_database.h"
#include "utils/name_based_uuid.h"
#include "utils/path_utils.h"
#include "utils/unsupported_operation_error.h"

namespace vellumby {

namespace {

// The live rows that a copy takes. A copied note is a live note of a live document, a copied
// event a live event of a live person, a copied link a live link to a live attachment whose
// parent is copied.
const QString kCopiedLinks = QStringLiteral(
    "copied_links AS (SELECT l.* FROM attachment_links l "
    "JOIN attachments a ON a.id = l.attachment_id AND a.deleted_at IS NULL "
    "WHERE l.deleted_at IS NULL AND ("
    "(l.parent_type = 'note' AND l.parent_id IN (SELECT n.id FROM notes n JOIN documents d "
    "ON d.id = n.document_id WHERE n.deleted_at IS NULL AND d.deleted_at IS NULL)) OR "
    "(l.parent_type = 'page' AND l.parent_id IN (SELECT id FROM documents WHERE deleted_at IS "
    "NULL)) OR "
    "(l.parent_type = 'person_event' AND l.parent_id IN (SELECT e.id FROM person_events e JOIN "
    "people p ON p.id = e.person_id WHERE e.deleted_at IS NULL AND p.deleted_at IS NULL))))");

// Both joined tables have an `id`, so each column gets the child's alias: "id, person_id" becomes
// "c.id, c.person_id". The list is split on a comma and one space and must be written that way.
// Live children of a deleted person are left out.
QString personChildQuery(const QString& table, const QString& columns) {
    QStringList qualified;
    for (const QString& column : columns.split(QStringLiteral(", ")))
        qualified << QStringLiteral("c.") + column;
    return QStringLiteral(
               "SELECT %1 FROM %2 c JOIN people p ON p.id = c.person_id AND "
               "p.deleted_at IS NULL WHERE c.deleted_at IS NULL "
               "ORDER BY c.person_id, c.position, c.id")
        .arg(qualified.join(QStringLiteral(", ")), table);
}

// A column that holds another row's id, and the name of the id map that gives its new value. The
// map is named like a copied table, except for `reminders`: those rows are not copied, only their
// ids are replaced.
struct Reference {
    const char* column;
    const char* map;
};

// `references` drives both the check in `Builder::add` and the rewrite in `remapRow`: an id column
// added to a query but not listed here would keep the source's id. The parent of an attachment
// link is handled apart, as its map depends on the row.
struct CopyTable {
    ScopeCopyTableInfo info;
    QString query;
    std::vector<Reference> references;
    // False for a table whose rows have no id of their own: none is drawn, and an error then names
    // the referenced id instead of the row's.
    bool hasIds = true;
};

// The order matters: `Builder::add` checks references row by row, so a table must stand after
// those it names, as notes stand after documents, categories, people and important dates. The
// joins leave out live rows whose owner is deleted. A note naming a deleted category is still
// read, and fails the reference check.
const std::vector<CopyTable>& copyTables() {
    static const std::vector<CopyTable> tables = {
        {{"documents", "document"},
         QStringLiteral(
             "SELECT id, document_type, journal_date, title, title_key, content, "
             "created_at, updated_at FROM documents WHERE deleted_at IS NULL ORDER BY id"),
         {}},
        {{"people", "person"},
         QStringLiteral("SELECT id, display_name, how_we_met, important_now, circle, created_at, "
                        "updated_at FROM people WHERE deleted_at IS NULL ORDER BY id"),
         {}},
        {{"categories", "category"},
         QStringLiteral("SELECT id, name, name_key, color, created_at, updated_at FROM categories "
                        "WHERE deleted_at IS NULL ORDER BY id"),
         {}},
        {{"category_local_order", nullptr},
         QStringLiteral("SELECT o.category_id, o.position FROM category_local_order o JOIN "
                        "categories c ON c.id = o.category_id AND c.deleted_at IS NULL "
                        "ORDER BY o.position, o.category_id"),
         {{"category_id", "categories"}},
         false},
        {{"person_aliases", "person_alias"},
         personChildQuery(QStringLiteral("person_aliases"),
                          QStringLiteral("id, person_id, alias, alias_key, position, created_at, "
                                         "updated_at")),
         {{"person_id", "people"}}},
        {{"person_facts", "person_fact"},
         personChildQuery(QStringLiteral("person_facts"),
                          QStringLiteral("id, person_id, value, position, created_at, updated_at")),
         {{"person_id", "people"}}},
        {{"person_important_dates", "person_important_date"},
         personChildQuery(QStringLiteral("person_important_dates"),
                          QStringLiteral("id, person_id, label, day, month, year, position, "
                                         "created_at, updated_at")),
         {{"person_id", "people"}}},
        {{"person_events", "person_event"},
         personChildQuery(QStringLiteral("person_events"),
                          QStringLiteral("id, person_id, occurred_on, title, details, position, "
                                         "created_at, updated_at")),
         {{"person_id", "people"}}},
        {{"notes", "note"},
         QStringLiteral(
             "SELECT n.id, n.document_id, n.raw_content, n.kind, n.task_status, n.scheduled_at, "
             "n.scheduled_on, n.scheduled_local_date, n.scheduled_local_time, n.utc_offset, "
             "n.has_explicit_time, n.recurrence_rule, n.category_id, n.person_id, n.reminder_id, "
             "n.important_date_id, n.position, n.created_at, n.updated_at FROM notes n "
             "JOIN documents d ON d.id = n.document_id AND d.deleted_at IS NULL "
             "WHERE n.deleted_at IS NULL ORDER BY n.document_id, n.position, n.id"),
         {{"document_id", "documents"},
          {"category_id", "categories"},
          {"person_id", "people"},
          {"important_date_id", "person_important_dates"},
          {"reminder_id", "reminders"}}},
        {{"tags", "tag"},
         QStringLiteral("SELECT id, name, name_key, created_at, updated_at FROM tags "
                        "WHERE deleted_at IS NULL ORDER BY id"),
         {}},
        {{"note_tags", "note_tag"},
         QStringLiteral("SELECT nt.id, nt.note_id, nt.tag_id, nt.created_at FROM note_tags nt "
                        "JOIN notes n ON n.id = nt.note_id AND n.deleted_at IS NULL "
                        "JOIN documents d ON d.id = n.document_id AND d.deleted_at IS NULL "
                        "JOIN tags t ON t.id = nt.tag_id AND t.deleted_at IS NULL "
                        "WHERE nt.deleted_at IS NULL ORDER BY nt.id"),
         {{"note_id", "notes"}, {"tag_id", "tags"}}},
        {{"attachments", "attachment"},
         QStringLiteral("WITH ") + kCopiedLinks +
             QStringLiteral(" SELECT id, content_hash, storage_key, original_name, mime_type, "
                            "kind, size_bytes, created_at FROM attachments WHERE id IN "
                            "(SELECT attachment_id FROM copied_links) ORDER BY id"),
         {}},
        {{"attachment_links", "attachment_link"},
         QStringLiteral("WITH ") + kCopiedLinks +
             QStringLiteral(" SELECT id, attachment_id, parent_type, parent_id, display_name, "
                            "display_mime_type, position, created_at FROM copied_links "
                            "ORDER BY parent_type, parent_id, position, id"),
         {{"attachment_id", "attachments"}}},
    };
    return tables;
}

const CopyTable* copyTable(const QString& name) {
    for (const CopyTable& table : copyTables())
        if (name == QLatin1String(table.info.table)) return &table;
    return nullptr;
}

// The map that an attachment link's parent type names.
const char* parentMap(const QString& parentType) {
    // These are the parent types that a copy supports; for another one the result is null, which
    // the builder and `remapRow` turn into an error.
    if (parentType == QLatin1String("note")) return "notes";
    if (parentType == QLatin1String("page")) return "documents";
    if (parentType == QLatin1String("person_event")) return "person_events";
    return nullptr;
}

// Goes by the name alone: `id`, `note_id` and `parent_id` count, `storage_key` does not.
bool isIdColumn(const QString& column) {
    return column == QLatin1String("id") || column.endsWith(QLatin1String("_id"));
}

QString randomId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// New ids must be lower case, because `ScopeCopyId` holds that form only. A source id in upper
// case is still accepted elsewhere, as plain text.
bool isLowerCanonical(const QString& id) {
    return RepositoryScope::isCanonicalUuid(id) && id == id.toLower();
}

// Static, so that a method returning a reference can hand out an empty list that outlives the
// call.
const SqlRows& noRows() {
    static const SqlRows none;
    return none;
}

// The copy of a row with some values replaced. The copy takes the row's own values over (the
// row is one of a snapshot taken apart, left empty), so no row is ever held twice; the copies
// of a table's rows share one list of columns.
class RowEditor {
public:
    explicit RowEditor(SqlRow& row) : row_(row) {}
    // Kept aside until `done`: the row reads as it was meanwhile.
    void set(const QString& column, SqlValue value) {
        changes_.emplace_back(std::size_t(row_.columns().indexOf(column)), std::move(value));
    }
    SqlRow done(std::shared_ptr<const QStringList>& columns) {
        // The caller keeps `columns` from row to row, so a new list is made only for the first row
        // or when the columns change.
        if (!columns || *columns != row_.columns())
            columns = std::make_shared<const QStringList>(row_.columns());
        // The accessor gives a const view only. The cast lets long texts be moved out instead of
        // copied, and is allowed because `row_` refers to a row that is not const.
        auto& values = const_cast<std::vector<SqlValue>&>(row_.values());
        for (auto& [index, value] : changes_) values[index] = std::move(value);
        SqlRow copy(columns, std::move(values));
        row_ = SqlRow();
        return copy;
    }

private:
    SqlRow& row_;
    std::vector<std::pair<std::size_t, SqlValue>> changes_;
};

}  // namespace

const std::vector<ScopeCopyTableInfo>& scopeCopyTables() {
    // Derived once from the full list, so names and order stay the same in both.
    static const std::vector<ScopeCopyTableInfo> infos = [] {
        std::vector<ScopeCopyTableInfo> list;
        for (const CopyTable& table : copyTables()) list.push_back(table.info);
        return list;
    }();
    return infos;
}

const SqlRows& DriftScopeCopySnapshot::rows(const QString& table) const {
    // A table that is not in the snapshot reads as one without rows.
    for (const auto& entry : tables_)
        if (entry.name == table) return entry.rows;
    return noRows();
}

const RepositoryScope& DriftScopeCopyReader::scope() const { return database_->scope(); }

void DriftScopeCopyReader::readPieces(SqliteConnection& connection,
                                      const PieceHandler& onPiece) const {
    for (const CopyTable& table : copyTables()) {
        const QString name = QString::fromLatin1(table.info.table);
        // A piece size of zero or less is raised to one row.
        connection.selectInPieces(table.query, {}, std::size_t(std::max(pieces_.rows, 1)),
                                  [&](SqlRows& rows) {
                                      // The observer is told the size before the handler runs,
                                      // since the handler may move the rows away, as the one in
                                      // `read` does.
                                      if (pieces_.observer) pieces_.observer(name, rows.size());
                                      onPiece(name, rows);
                                  });
    }
}

QCoro::Task<DriftScopeCopySnapshot> DriftScopeCopyReader::read() {
    std::function<std::vector<DriftScopeCopyTable>(SqliteConnection&)> unit =
        [this](SqliteConnection& connection) {
            std::vector<DriftScopeCopyTable> tables;
            readPieces(connection, [&](const QString& table, SqlRows& rows) {
                // `readPieces` finishes one table before the next, so a piece belongs to the last
                // entry or starts a new one: three pieces of notes end up in a single entry.
                if (tables.empty() || tables.back().name != table) tables.push_back({table, {}});
                SqlRows& kept = tables.back().rows;
                kept.insert(kept.end(), std::make_move_iterator(rows.begin()),
                            std::make_move_iterator(rows.end()));
            });
            return tables;
        };
    // One transaction spans the queries of the whole list, so the tables show a single state of
    // the profile and their references fit together.
    std::vector<DriftScopeCopyTable> tables = co_await inTransaction(std::move(unit));
    co_return DriftScopeCopySnapshot(scope(), std::move(tables));
}

QCoro::Task<std::optional<qint64>> DriftScopeCopyReader::lastWrite() {
    // The maxima run over whole tables, without the conditions of the copy queries. A deletion
    // takes a row out of the copy but is still a write, which is why `deleted_at` is asked for
    // too.
    static const QString query = [] {
        QStringList instants;
        for (const CopyTable& table : copyTables()) {
            const QString name = QString::fromLatin1(table.info.table);
            // A row added to a table without an update time (a file attached, its link, a
            // tag link) shows by its creation time; elsewhere the update time tells it (a
            // creation time may be a day the user chose, not the time of the write).
            const bool updated = schemaTable(name).hasColumn(QStringLiteral("updated_at"));
            for (const QString column :
                 {updated ? QStringLiteral("updated_at") : QStringLiteral("created_at"),
                  QStringLiteral("deleted_at")})
                if (schemaTable(name).hasColumn(column))
                    instants << QStringLiteral("SELECT max(%1) AS at FROM %2").arg(column, name);
        }
        return QStringLiteral("SELECT max(at) FROM (%1)")
            .arg(instants.join(QStringLiteral(" UNION ALL ")));
    }();
    std::function<std::optional<qint64>(SqliteConnection&)> unit = [](SqliteConnection& c) {
        // An aggregate without grouping gives exactly one row, so the dereference holds. SQL's max
        // skips nulls; if no table has a time, the value is null.
        return c.selectOne(query)->at(0).toOptionalInt64();
    };
    co_return co_await inTransaction(std::move(unit));
}

// The base class is built before the members, so the message reads `map` before it is moved away.
ScopeCopyMissingReference::ScopeCopyMissingReference(QString map, QString table, QString rowId)
    : StateError(QStringLiteral("Copy has a missing %1 reference").arg(map)),
      map_(std::move(map)),
      table_(std::move(table)),
      rowId_(std::move(rowId)) {}

// Filled by `prepare`; a remap taken straight from the builder has no rows here.
const SqlRows& DriftScopeCopyRemap::rows(const QString& table) const {
    for (const auto& entry : tables_)
        if (entry.name == table) return entry.rows;
    return noRows();
}

// Packs the 32 hex digits into two 64-bit halves. Only lower case with dashes in the usual places
// is accepted, so that `toString` gives back exactly the same text. Another form yields nothing,
// and the callers then keep the id as text.
std::optional<ScopeCopyId> ScopeCopyId::parse(QStringView text) {
    if (text.size() != 36) return std::nullopt;
    quint64 parts[2] = {0, 0};
    int digit = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-') return std::nullopt;
            continue;
        }
        quint64 value = 0;
        if (c >= u'0' && c <= u'9') {
            value = quint64(c - u'0');
        } else if (c >= u'a' && c <= u'f') {
            value = quint64(c - u'a' + 10);
        } else {
            return std::nullopt;
        }
        // Digits 0 to 15 fill the first half and 16 to 31 the second. Each new digit pushes the
        // earlier ones up four bits: `a` followed by `3` gives 0xa3.
        parts[digit / 16] = (parts[digit / 16] << 4) | value;
        ++digit;
    }
    return ScopeCopyId{parts[0], parts[1]};
}

QString ScopeCopyId::toString() const {
    static constexpr char16_t digits[] = u"0123456789abcdef";
    QString text(36, Qt::Uninitialized);
    QChar* out = text.data();
    int digit = 0;
    for (int i = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            out[i] = QLatin1Char('-');
            continue;
        }
        const quint64 part = digit < 16 ? high : low;
        // The reverse of `parse`: digit 0 is the top four bits of `high` (shift 60), digit 15 the
        // lowest (shift 0), and digit 16 begins again at shift 60 in `low`.
        out[i] = QChar(digits[(part >> (4 * (15 - digit % 16))) & 0xf]);
        ++digit;
    }
    return text;
}

// Qt's hash containers find this overload through the namespace of the key type, so it has to stay
// beside `ScopeCopyId`.
size_t qHash(const ScopeCopyId& id, size_t seed) noexcept {
    return qHashMulti(seed, id.high, id.low);
}

// The form of the text decides which hash is searched. `slot` splits in the same way, and the two
// must agree, or an id would be stored where it is not looked for. An entry is found as soon as
// `slot` has made it, even while its new id is still null. The pointer holds until the map
// changes.
const ScopeCopyId* ScopeCopyIdMap::find(QStringView source) const {
    if (const auto id = ScopeCopyId::parse(source)) {
        const auto found = ids_.constFind(*id);
        return found == ids_.cend() ? nullptr : &*found;
    }
    const auto found = otherIds_.constFind(source.toString());
    return found == otherIds_.cend() ? nullptr : &*found;
}

QString ScopeCopyIdMap::value(QStringView source) const {
    const ScopeCopyId* found = find(source);
    return found ? found->toString() : QString();
}

ScopeCopyId& ScopeCopyIdMap::slot(QStringView source) {
    // Makes a missing entry with a null id, which the builder reads as not drawn yet.
    if (const auto id = ScopeCopyId::parse(source)) return ids_[*id];
    return otherIds_[source.toString()];
}

void ScopeCopyIdMap::forEach(
    const std::function<void(const QString& source, const QString& copy)>& visit) const {
    // Visits in hash order, not in row order, and the ids in the compact form before the others.
    for (auto it = ids_.cbegin(); it != ids_.cend(); ++it)
        visit(it.key().toString(), it.value().toString());
    for (auto it = otherIds_.cbegin(); it != otherIds_.cend(); ++it)
        visit(it.key(), it.value().toString());
}

// An unknown name gives a shared empty map, so a lookup in it finds nothing instead of failing.
const DriftScopeCopyRemap::IdMap& DriftScopeCopyRemap::idMap(const QString& name) const {
    static const IdMap none;
    const auto it = idMaps_.find(name);
    return it == idMaps_.end() ? none : *it;
}

namespace {

// Source ids in the order given, 16 bytes each; the text of one in another form is kept aside
// with its position.
struct SourceIds {
    std::vector<ScopeCopyId> ids;
    std::vector<std::pair<std::size_t, QString>> others;

    void append(const QString& text) {
        if (const auto id = ScopeCopyId::parse(text)) {
            ids.push_back(*id);
        } else {
            // The position is taken before the placeholder is pushed. If the third id has another
            // form, `others` gets position 2 and `ids` a null at index 2, so the row order is
            // kept.
            others.emplace_back(ids.size(), text);
            ids.push_back({});
        }
    }
    // `visit` is given the new id of each source id in `map`, in order.
    template <typename Visit>
    void forEachSlot(ScopeCopyIdMap& map, const Visit& visit) const {
        // The positions in `others` rise, so one iterator moving along with the index is enough.
        auto other = others.begin();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (other != others.end() && other->first == i) {
                visit(map.slot(other->second));
                ++other;
            } else {
                visit(map.slot(ids[i]));
            }
        }
    }
};

}  // namespace

struct DriftScopeCopyRemap::Builder::State {
    DriftScopeCopyRemap remap;
    IdGenerator generator;
    // The tables in the order given, and the source ids of each in row order.
    std::vector<std::pair<QString, SourceIds>> tables;
    // Every text of an id column in the stored form (a new id, always in that form, must be
    // none of them).
    QSet<ScopeCopyId> occupied;
    // The reminder ids that the notes name, each once, in the order they are first met.
    SourceIds reminders;
    // The first fault found while rewriting would be, thrown once the ids are drawn.
    std::exception_ptr rewriteFailure;
};

DriftScopeCopyRemap::Builder::Builder(RepositoryScope sourceScope, RepositoryScope targetScope,
                                      IdGenerator generator) {
    if (targetScope == sourceScope) {
        throw ArgumentError(QStringLiteral("targetScope"),
                            QStringLiteral("Copy requires a different scope"),
                            targetScope.toString());
    }
    // Without a given generator the new ids are random UUIDs.
    state_ = std::make_shared<State>(
        State{DriftScopeCopyRemap(std::move(sourceScope), std::move(targetScope)),
              generator ? std::move(generator) : IdGenerator(randomId),
              {},
              {},
              {},
              {}});
    // Every map exists from the start (references into the hash stay valid).
    auto& maps = state_->remap.idMaps_;
    for (const CopyTable& table : copyTables()) maps[QString::fromLatin1(table.info.table)];
    maps[QStringLiteral("reminders")];
}

// First pass, over rows that come in the order of the table list; a table may be spread over
// several calls. New ids are not drawn yet: each must differ from every id in the copy, and the
// later tables have not been seen. The rows are only read and can be released afterwards.
void DriftScopeCopyRemap::Builder::add(const QString& table, const SqlRows& rows) {
    State& state = *state_;
    auto& maps = state.remap.idMaps_;
    if (state.tables.empty() || state.tables.back().first != table)
        state.tables.push_back({table, {}});
    SourceIds& ids = state.tables.back().second;
    const CopyTable* info = copyTable(table);
    const bool isNotes = table == QLatin1String("notes");
    const bool isLinks = table == QLatin1String("attachment_links");
    IdMap& reminders = maps[QStringLiteral("reminders")];
    for (const SqlRow& row : rows) {
        const QString rowId =
            row.has(QStringLiteral("id")) ? row.text(QStringLiteral("id")) : QString();
        for (int i = 0; i < row.size(); ++i) {
            if (!row.at(i).isText()) continue;
            const QString& column = row.columns().at(i);
            // References count as well as the rows' own ids: a reminder's id is occupied although
            // its row is not copied.
            if (isIdColumn(column)) {
                if (const auto id = ScopeCopyId::parse(row.at(i).toText()))
                    state.occupied.insert(*id);
            }
            // Text in each column is searched, not just that of notes. A path found elsewhere is
            // recorded with a false flag, which makes `validateAssetLinks` refuse the copy.
            QStringList paths = PathUtils::extractManagedAssetPathsFromMarkdown(row.at(i).toText());
            if (!paths.isEmpty()) {
                state.remap.assetUses_.push_back(
                    {isNotes && column == QLatin1String("raw_content"), rowId, std::move(paths)});
            }
        }
        // There are no rules for a table outside the list; `finish` raises the error for it.
        if (!info) continue;
        if (info->hasIds) {
            ids.append(rowId);
            // The slot stays null until `finish`, but its presence already lets the rows of later
            // tables find the id.
            maps[table].slot(rowId);
        }
        if (isNotes) {
            const SqlValue& reminder = row[QStringLiteral("reminder_id")];
            // Two notes that name one reminder must share its new id. Listed twice, it would be
            // drawn twice in `finish`, the second id replacing the first.
            if (!reminder.isNull() && !reminders.contains(reminder.toText())) {
                reminders.slot(reminder.toText());
                state.reminders.append(reminder.toText());
            }
        }
        if (isLinks && row.text(QStringLiteral("parent_type")) == QLatin1String("note")) {
            // Kept as source ids, because `validateAssetLinks` looks for a pair of source ids.
            state.remap.noteLinks_.insert(
                {row.text(QStringLiteral("attachment_id")), row.text(QStringLiteral("parent_id"))});
        }
        // After the first fault only the checks stop. The ids are still gathered above, because
        // `finish` draws them and reports a duplicate or a bad generator before this fault.
        if (state.rewriteFailure) continue;
        // Every reference names a table that comes before its own in the copy, so the map
        // holds all its ids by now; the reminders' map holds every reminder of a note.
        const auto missing = [&](const char* map, const QString& value) {
            if (maps[QString::fromLatin1(map)].contains(value)) return false;
            state.rewriteFailure = std::make_exception_ptr(ScopeCopyMissingReference(
                QString::fromLatin1(map), table, info->hasIds ? rowId : value));
            return true;
        };
        bool failed = false;
        for (const Reference& reference : info->references) {
            const SqlValue& value = row[QString::fromLatin1(reference.column)];
            // A null reference is allowed, as in a note without a category, and stays null in the
            // copy.
            if (!value.isNull() && missing(reference.map, value.toText())) {
                failed = true;
                break;
            }
        }
        // The reference list cannot hold a link's parent, since the parent type picks the map, so
        // it is checked here.
        if (failed || !isLinks) continue;
        const char* parent = parentMap(row.text(QStringLiteral("parent_type")));
        if (!parent) {
            state.rewriteFailure = std::make_exception_ptr(
                StateError(QStringLiteral("Unsupported copy attachment parent")));
        } else {
            missing(parent, row.text(QStringLiteral("parent_id")));
        }
    }
}

// Draws ids table by table in row order and the reminders last, so a generator with a fixed
// sequence gives the same ids for the same rows. An unknown table, a duplicate or an unusable new
// id is raised while drawing; a missing reference comes after that, although it was found earlier.
DriftScopeCopyRemap DriftScopeCopyRemap::Builder::finish() {
    State& state = *state_;
    auto& maps = state.remap.idMaps_;
    const auto draw = [&]() {
        const QString text = state.generator();
        const auto id = isLowerCanonical(text) ? ScopeCopyId::parse(text) : std::nullopt;
        if (!id || state.occupied.contains(*id))
            throw StateError(
                QStringLiteral("Copy ID generator returned an invalid or occupied ID"));
        // Drawn ids become occupied too, so a generator that repeats itself fails on the second
        // draw instead of giving two rows one id.
        state.occupied.insert(*id);
        return *id;
    };
    for (const auto& [table, ids] : state.tables) {
        const CopyTable* info = copyTable(table);
        if (!info) throw StateError(QStringLiteral("Unsupported copy table"));
        ids.forEachSlot(maps[table], [&](ScopeCopyId& drawn) {
            // Rows with the same id share one slot, so the second visit finds the id drawn at the
            // first. Equal ids in different tables do not clash, as each table has its own map.
            if (!drawn.isNull()) throw StateError(QStringLiteral("Duplicate source ID"));
            drawn = draw();
        });
    }
    state.reminders.forEachSlot(maps[QStringLiteral("reminders")],
                                [&](ScopeCopyId& drawn) { drawn = draw(); });
    if (state.rewriteFailure) std::rethrow_exception(state.rewriteFailure);
    // The builder is spent after this: its state is moved out and dropped, and neither `add` nor
    // `finish` may be called again.
    DriftScopeCopyRemap remap = std::move(state.remap);
    state_.reset();
    return remap;
}

// Second pass, for a single row, once the builder has finished. The lookups read source values
// throughout, because `RowEditor` holds its changes back until `done`. That last call leaves `row`
// empty, so a row can be rewritten only once; after an exception it is still as it was.
SqlRow DriftScopeCopyRemap::remapRow(const QString& table, SqlRow& row,
                                     std::shared_ptr<const QStringList>& columns) const {
    // The group captures the id alone, so the prefix before it stays in the text.
    static const QRegularExpression imageSource(QStringLiteral("attachment:([0-9a-f-]{36})"));
    const CopyTable* info = copyTable(table);
    if (!info) throw StateError(QStringLiteral("Unsupported copy table"));
    RowEditor edited(row);
    const QString rowId = info->hasIds ? row.text(QStringLiteral("id")) : QString();
    const auto lookUp = [&](const char* mapName, const QString& value) {
        const ScopeCopyId* found = idMap(QString::fromLatin1(mapName)).find(value);
        if (!found) {
            throw ScopeCopyMissingReference(QString::fromLatin1(mapName), table,
                                            info->hasIds ? rowId : value);
        }
        return found->toString();
    };
    // The row's own id goes through the same lookup as a reference, so a row that the builder was
    // not given fails here.
    if (info->hasIds) edited.set(QStringLiteral("id"), lookUp(info->info.table, rowId));
    for (const Reference& reference : info->references) {
        const QString column = QString::fromLatin1(reference.column);
        const SqlValue& value = row[column];
        if (!value.isNull()) edited.set(column, lookUp(reference.map, value.toText()));
    }
    if (table == QLatin1String("documents")) {
        const SqlValue& content = row[QStringLiteral("content")];
        if (content.isText()) {
            const IdMap& attachmentMap = idMap(QStringLiteral("attachments"));
            const QString text = content.toText();
            QString rewritten;
            // The text before this index has been carried over. In "see attachment:ID now", with
            // an ID of 36 characters, the ID spans 15 to 51: characters 0 to 14 are copied, the
            // new id is added, the index becomes 51 and the rest follows after the loop.
            qsizetype copiedUpTo = 0;
            auto matches = imageSource.globalMatch(text);
            while (matches.hasNext()) {
                const auto match = matches.next();
                const ScopeCopyId* found = attachmentMap.find(match.capturedView(1));
                // An image of an attachment that is not copied keeps its source.
                if (!found) continue;
                rewritten += QStringView(text).mid(copiedUpTo, match.capturedStart(1) - copiedUpTo);
                rewritten += found->toString();
                copiedUpTo = match.capturedEnd(1);
            }
            // Still zero when no image was replaced, and the content then keeps its own value
            // without being rebuilt.
            if (copiedUpTo > 0) {
                rewritten += QStringView(text).mid(copiedUpTo);
                edited.set(QStringLiteral("content"), rewritten);
            }
        }
    } else if (table == QLatin1String("attachment_links")) {
        // The parent type picks the map: for a `page` link the parent is looked up among the
        // documents.
        const char* map = parentMap(row.text(QStringLiteral("parent_type")));
        if (!map) throw StateError(QStringLiteral("Unsupported copy attachment parent"));
        edited.set(QStringLiteral("parent_id"), lookUp(map, row.text(QStringLiteral("parent_id"))));
    } else if (table == QLatin1String("attachments")) {
        // Set to null rather than carried over, so the copied row does not name the source's
        // storage key.
        edited.set(QStringLiteral("storage_key"), SqlValue());
    }
    return edited.done(columns);
}

DriftScopeCopyRemap DriftScopeCopyRemap::prepare(DriftScopeCopySnapshot snapshot,
                                                 const RepositoryScope& targetScope,
                                                 IdGenerator generator) {
    Builder builder(snapshot.scope(), targetScope, std::move(generator));
    // The builder has to see the whole snapshot before the first row is rewritten, since the ids
    // exist only after `finish`.
    for (const auto& table : snapshot.tables()) builder.add(table.name, table.rows);
    DriftScopeCopyRemap remap = builder.finish();
    for (DriftScopeCopyTable& table : snapshot.takeTables()) {
        DriftScopeCopyTable copied{table.name, {}};
        copied.rows.reserve(table.rows.size());
        // Started afresh for each table; `remapRow` fills it with the first row and reuses it for
        // the others.
        std::shared_ptr<const QStringList> columns;
        for (SqlRow& row : table.rows)
            copied.rows.push_back(remap.remapRow(table.name, row, columns));
        // Swapping with an empty list frees the memory at once, where `clear` would keep the
        // capacity. The old and the new list thus overlap for one table at a time.
        SqlRows().swap(table.rows);
        remap.tables_.push_back(std::move(copied));
    }
    return remap;
}

void DriftScopeCopyRemap::validateAssetLinks() const {
    const IdMap& attachments = idMap(QStringLiteral("attachments"));
    for (const AssetUse& use : assetUses_) {
        // Only a note's text can be matched with a copied link below, so a path in another column
        // stops the check at once.
        if (!use.inNoteText) {
            throw UnsupportedOperationError(
                QStringLiteral("Legacy asset link has no supported attachment parent"));
        }
        for (const QString& path : use.paths) {
            // Dots are resolved before the test: `assets/a/../b.png` becomes `assets/b.png` and
            // passes, while `assets/../b.png` becomes `b.png` and is refused.
            const QString normalised = QDir::cleanPath(path);
            if (!normalised.startsWith(QLatin1String("assets/")))
                throw UnsupportedOperationError(QStringLiteral("Legacy asset path escapes assets"));
            // The id is computed from the source profile's id and the cleaned path, so one path
            // leads to one attachment without a database query. Both that attachment and its link
            // to this very note must be in the copy; a link from another note is not enough.
            const QString sourceId =
                nameBasedUuid(sourceScope_.uuid(), QStringLiteral("attachment:") + normalised);
            // A copied link names the copies of both; the maps are one to one.
            if (!attachments.contains(sourceId) || !noteLinks_.contains({sourceId, use.noteId})) {
                throw UnsupportedOperationError(
                    QStringLiteral("Legacy asset link has no proven copied attachment"));
            }
        }
    }
}

}  // namespace vellumby
