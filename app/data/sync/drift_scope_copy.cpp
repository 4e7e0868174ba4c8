#include "data/sync/drift_scope_copy.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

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

struct Reference {
    const char* column;
    const char* map;
};

struct CopyTable {
    ScopeCopyTableInfo info;
    QString query;
    std::vector<Reference> references;
    bool hasIds = true;
};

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
    if (parentType == QLatin1String("note")) return "notes";
    if (parentType == QLatin1String("page")) return "documents";
    if (parentType == QLatin1String("person_event")) return "person_events";
    return nullptr;
}

bool isIdColumn(const QString& column) {
    return column == QLatin1String("id") || column.endsWith(QLatin1String("_id"));
}

QString randomId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

bool isLowerCanonical(const QString& id) {
    return RepositoryScope::isCanonicalUuid(id) && id == id.toLower();
}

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
        if (!columns || *columns != row_.columns())
            columns = std::make_shared<const QStringList>(row_.columns());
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
    static const std::vector<ScopeCopyTableInfo> infos = [] {
        std::vector<ScopeCopyTableInfo> list;
        for (const CopyTable& table : copyTables()) list.push_back(table.info);
        return list;
    }();
    return infos;
}

const SqlRows& DriftScopeCopySnapshot::rows(const QString& table) const {
    for (const auto& entry : tables_)
        if (entry.name == table) return entry.rows;
    return noRows();
}

QCoro::Task<DriftScopeCopySnapshot> DriftScopeCopyReader::read() {
    co_await database_->ensureReady();
    std::function<std::vector<DriftScopeCopyTable>(SqliteConnection&)> unit =
        [](SqliteConnection& connection) {
            std::vector<DriftScopeCopyTable> tables;
            for (const CopyTable& table : copyTables())
                tables.push_back(
                    {QString::fromLatin1(table.info.table), connection.select(table.query)});
            return tables;
        };
    std::vector<DriftScopeCopyTable> tables =
        co_await database_->connection().transaction(std::move(unit));
    co_return DriftScopeCopySnapshot(database_->scope(), std::move(tables));
}

ScopeCopyMissingReference::ScopeCopyMissingReference(QString map, QString table, QString rowId)
    : StateError(QStringLiteral("Copy has a missing %1 reference").arg(map)),
      map_(std::move(map)),
      table_(std::move(table)),
      rowId_(std::move(rowId)) {}

const SqlRows& DriftScopeCopyRemap::rows(const QString& table) const {
    for (const auto& entry : tables_)
        if (entry.name == table) return entry.rows;
    return noRows();
}

const DriftScopeCopyRemap::IdMap& DriftScopeCopyRemap::idMap(const QString& name) const {
    static const IdMap none;
    const auto it = idMaps_.find(name);
    return it == idMaps_.end() ? none : *it;
}

DriftScopeCopyRemap DriftScopeCopyRemap::prepare(DriftScopeCopySnapshot snapshot,
                                                 const RepositoryScope& targetScope,
                                                 IdGenerator generator) {
    if (targetScope == snapshot.scope()) {
        throw ArgumentError(QStringLiteral("targetScope"),
                            QStringLiteral("Copy requires a different scope"),
                            targetScope.toString());
    }
    if (!generator) generator = randomId;
    DriftScopeCopyRemap remap(snapshot.scope(), targetScope);

    // Every map exists from the start (references into the hash stay valid).
    for (const CopyTable& table : copyTables())
        remap.idMaps_[QString::fromLatin1(table.info.table)];
    remap.idMaps_[QStringLiteral("reminders")];

    QSet<QString> occupied;
    for (const auto& table : snapshot.tables()) {
        for (const SqlRow& row : table.rows) {
            for (int i = 0; i < row.size(); ++i)
                if (isIdColumn(row.columns().at(i)) && row.at(i).isText())
                    occupied.insert(row.at(i).toText());
        }
    }
    const auto draw = [&]() {
        const QString id = generator();
        if (!isLowerCanonical(id) || occupied.contains(id))
            throw StateError(
                QStringLiteral("Copy ID generator returned an invalid or occupied ID"));
        occupied.insert(id);
        return id;
    };

    for (const auto& table : snapshot.tables()) {
        const CopyTable* info = copyTable(table.name);
        if (!info) throw StateError(QStringLiteral("Unsupported copy table"));
        IdMap& map = remap.idMaps_[table.name];
        if (!info->hasIds) continue;
        for (const SqlRow& row : table.rows) {
            const QString id = row.text(QStringLiteral("id"));
            if (map.contains(id)) throw StateError(QStringLiteral("Duplicate source ID"));
            map.insert(id, draw());
        }
    }
    IdMap& reminders = remap.idMaps_[QStringLiteral("reminders")];
    for (const SqlRow& note : snapshot.rows(QStringLiteral("notes"))) {
        const SqlValue& reminder = note[QStringLiteral("reminder_id")];
        if (!reminder.isNull() && !reminders.contains(reminder.toText()))
            reminders.insert(reminder.toText(), draw());
    }

    static const QRegularExpression imageSource(QStringLiteral("attachment:([0-9a-f-]{36})"));
    const IdMap& attachmentMap = remap.idMaps_[QStringLiteral("attachments")];
    for (DriftScopeCopyTable& table : snapshot.takeTables()) {
        const CopyTable* info = copyTable(table.name);
        const IdMap& ownMap = remap.idMaps_[table.name];
        DriftScopeCopyTable copied{table.name, {}};
        copied.rows.reserve(table.rows.size());
        std::shared_ptr<const QStringList> columns;
        for (SqlRow& row : table.rows) {
            RowEditor edited(row);
            const QString rowId = info->hasIds ? row.text(QStringLiteral("id")) : QString();
            const auto lookUp = [&](const char* mapName, const QString& value) {
                const IdMap& map = remap.idMaps_[QString::fromLatin1(mapName)];
                const auto found = map.find(value);
                if (found == map.end()) {
                    throw ScopeCopyMissingReference(QString::fromLatin1(mapName), table.name,
                                                    info->hasIds ? rowId : value);
                }
                return *found;
            };
            if (info->hasIds) edited.set(QStringLiteral("id"), ownMap.value(rowId));
            for (const Reference& reference : info->references) {
                const QString column = QString::fromLatin1(reference.column);
                const SqlValue& value = row[column];
                if (!value.isNull()) edited.set(column, lookUp(reference.map, value.toText()));
            }
            if (table.name == QLatin1String("documents")) {
                const SqlValue& content = row[QStringLiteral("content")];
                if (content.isText()) {
                    const QString text = content.toText();
                    QString rewritten;
                    qsizetype copiedUpTo = 0;
                    auto matches = imageSource.globalMatch(text);
                    while (matches.hasNext()) {
                        const auto match = matches.next();
                        const auto found = attachmentMap.find(match.captured(1));
                        // An image of an attachment that is not copied keeps its source.
                        if (found == attachmentMap.end()) continue;
                        rewritten +=
                            QStringView(text).mid(copiedUpTo, match.capturedStart(1) - copiedUpTo);
                        rewritten += *found;
                        copiedUpTo = match.capturedEnd(1);
                    }
                    if (copiedUpTo > 0) {
                        rewritten += QStringView(text).mid(copiedUpTo);
                        edited.set(QStringLiteral("content"), rewritten);
                    }
                }
            } else if (table.name == QLatin1String("attachment_links")) {
                const char* map = parentMap(row.text(QStringLiteral("parent_type")));
                if (!map) throw StateError(QStringLiteral("Unsupported copy attachment parent"));
                edited.set(QStringLiteral("parent_id"),
                           lookUp(map, row.text(QStringLiteral("parent_id"))));
            } else if (table.name == QLatin1String("attachments")) {
                edited.set(QStringLiteral("storage_key"), SqlValue());
            }
            copied.rows.push_back(edited.done(columns));
        }
        SqlRows().swap(table.rows);
        remap.tables_.push_back(std::move(copied));
    }
    return remap;
}

void DriftScopeCopyRemap::validateAssetLinks() const {
    const IdMap& attachments = idMap(QStringLiteral("attachments"));
    // The new ids of the notes that each copied attachment is linked to.
    QSet<QPair<QString, QString>> noteLinks;
    for (const SqlRow& link : rows(QStringLiteral("attachment_links"))) {
        if (link.text(QStringLiteral("parent_type")) == QLatin1String("note"))
            noteLinks.insert({link.text(QStringLiteral("attachment_id")),
                              link.text(QStringLiteral("parent_id"))});
    }
    for (const auto& table : tables_) {
        const bool isNotes = table.name == QLatin1String("notes");
        for (const SqlRow& row : table.rows) {
            for (int i = 0; i < row.size(); ++i) {
                if (!row.at(i).isText()) continue;
                const QStringList paths =
                    PathUtils::extractManagedAssetPathsFromMarkdown(row.at(i).toText());
                if (paths.isEmpty()) continue;
                if (!isNotes || row.columns().at(i) != QLatin1String("raw_content")) {
                    throw UnsupportedOperationError(
                        QStringLiteral("Legacy asset link has no supported attachment parent"));
                }
                for (const QString& path : paths) {
                    const QString normalised = QDir::cleanPath(path);
                    if (!normalised.startsWith(QLatin1String("assets/"))) {
                        throw UnsupportedOperationError(
                            QStringLiteral("Legacy asset path escapes assets"));
                    }
                    const QString sourceId = nameBasedUuid(
                        sourceScope_.uuid(), QStringLiteral("attachment:") + normalised);
                    const auto copied = attachments.find(sourceId);
                    if (copied == attachments.end() ||
                        !noteLinks.contains({*copied, row.text(QStringLiteral("id"))})) {
                        throw UnsupportedOperationError(
                            QStringLiteral("Legacy asset link has no proven copied attachment"));
                    }
                }
            }
        }
    }
}

}  // namespace vellumby
