#include "data/sync/sync_v5_replica_applier.h"

#include <algorithm>
#include <map>

#include "data/database/schema_definition.h"
#include "data/repositories/drift_people_repository.h"
#include "data/repositories/drift_write_context.h"
#include "data/repositories/plaintext_fts_rows.h"
#include "domain/documents/page_content.h"
#include "sync/contracts/sync_v5_entity_type.h"
#include "sync/contracts/sync_v5_title_key.h"
#include "utils/errors.h"
#include "utils/list_positions.h"

namespace vellumby {

namespace {

namespace values = SyncV5StoreValues;
using Json = nlohmann::ordered_json;
using Type = SyncV5EntityType;

// Where a column's value comes from.
enum class Source {
    value,            // the payload's value as it is (absent: NULL)
    requiredText,     // a text the payload must hold
    requiredBoolean,  // a boolean the payload must hold
    instant,          // an instant the payload must hold, as milliseconds
    nullableInstant,  // an instant or null, as milliseconds
    titleKey,         // the title key of the text the payload must hold under `key`
    nullableTitleKey  // the same, NULL when that text is absent
};

struct Column {
    const char* name;
    Source source;
    const char* key;  // the payload key; the column's name when null
};

constexpr Column kCreatedAt{"created_at", Source::instant, nullptr};
constexpr Column kUpdatedAt{"updated_at", Source::instant, nullptr};

// The columns that an upsert writes, in statement order, after the key.
std::vector<Column> columnsOf(Type type) {
    switch (type) {
        case Type::document:
            return {{"document_type", Source::value, nullptr},
                    {"journal_date", Source::value, nullptr},
                    {"title", Source::value, nullptr},
                    {"title_key", Source::nullableTitleKey, "title"},
                    {"content", Source::requiredText, nullptr},
                    kCreatedAt,
                    kUpdatedAt};
        case Type::note:
            return {{"document_id", Source::value, nullptr},
                    {"raw_content", Source::requiredText, nullptr},
                    {"kind", Source::value, nullptr},
                    {"task_status", Source::value, nullptr},
                    {"scheduled_at", Source::nullableInstant, nullptr},
                    {"scheduled_on", Source::value, nullptr},
                    {"scheduled_local_date", Source::value, nullptr},
                    {"scheduled_local_time", Source::value, nullptr},
                    {"utc_offset", Source::value, nullptr},
                    {"has_explicit_time", Source::requiredBoolean, nullptr},
                    {"recurrence_rule", Source::value, nullptr},
                    {"category_id", Source::value, nullptr},
                    {"person_id", Source::value, nullptr},
                    {"reminder_id", Source::value, nullptr},
                    {"important_date_id", Source::value, nullptr},
                    {"position", Source::value, nullptr},
                    kCreatedAt,
                    kUpdatedAt};
        case Type::person:
            return {{"display_name", Source::value, nullptr},
                    {"how_we_met", Source::value, nullptr},
                    {"important_now", Source::value, nullptr},
                    {"circle", Source::value, nullptr},
                    kCreatedAt,
                    kUpdatedAt};
        case Type::personAlias:
            return {{"person_id", Source::value, nullptr},
                    {"alias", Source::requiredText, nullptr},
                    {"alias_key", Source::titleKey, "alias"},
                    {"position", Source::value, nullptr},
                    kCreatedAt,
                    kUpdatedAt};
        case Type::personFact:
            return {{"person_id", Source::value, nullptr},
                    {"value", Source::value, nullptr},
                    {"position", Source::value, nullptr},
                    kCreatedAt,
                    kUpdatedAt};
        case Type::personImportantDate:
            return {{"person_id", Source::value, nullptr},
                    {"label", Source::value, nullptr},
                    {"day", Source::value, nullptr},
                    {"month", Source::value, nullptr},
                    {"year", Source::value, nullptr},
                    {"position", Source::value, nullptr},
                    kCreatedAt,
                    kUpdatedAt};
        case Type::personEvent:
            return {{"person_id", Source::value, nullptr},
                    {"occurred_on", Source::value, nullptr},
                    {"title", Source::requiredText, nullptr},
                    {"details", Source::requiredText, nullptr},
                    {"position", Source::value, nullptr},
                    kCreatedAt,
                    kUpdatedAt};
        case Type::tag:
            return {{"name", Source::value, nullptr},
                    {"name_key", Source::titleKey, "name"},
                    kCreatedAt,
                    kUpdatedAt};
        case Type::noteTag:
            return {{"note_id", Source::value, nullptr},
                    {"tag_id", Source::value, nullptr},
                    kCreatedAt};
        case Type::category:
            return {{"name", Source::value, nullptr},
                    {"name_key", Source::titleKey, "name"},
                    {"color", Source::value, nullptr},
                    kCreatedAt,
                    kUpdatedAt};
        case Type::attachment:
            return {{"content_hash", Source::value, nullptr},
                    {"storage_key", Source::value, nullptr},
                    {"original_name", Source::value, nullptr},
                    {"mime_type", Source::value, nullptr},
                    {"kind", Source::value, nullptr},
                    {"size_bytes", Source::value, nullptr},
                    kCreatedAt};
        case Type::attachmentLink:
            return {{"attachment_id", Source::value, nullptr},
                    {"parent_type", Source::value, nullptr},
                    {"parent_id", Source::value, nullptr},
                    {"display_name", Source::value, nullptr},
                    {"display_mime_type", Source::value, nullptr},
                    {"position", Source::value, nullptr},
                    kCreatedAt};
        case Type::accountSetting:
            return {{"utc_offset", Source::value, nullptr},
                    {"morning_reminder_time", Source::value, nullptr},
                    {"evening_reminder_time", Source::value, nullptr},
                    {"locale", Source::value, nullptr},
                    kUpdatedAt};
    }
    return {};
}

// The versioned upsert of a type: inserted live, or an existing row (live or deleted)
// replaced and made live, only for a higher server version.
QString buildUpsertStatement(Type type) {
    const SyncV5EntityTypeInfo& info = syncV5EntityTypeInfo(type);
    const QString table = values::tableName(info);
    const QString key = values::keyColumn(info);
    const bool soft = !info.singleRow;
    const bool revision = schemaTable(table).hasColumn(QStringLiteral("local_revision"));
    QStringList names{key};
    QStringList marks{info.singleRow ? QString::number(kSingleRowKey) : QStringLiteral("?")};
    QStringList assignments;
    for (const Column& column : columnsOf(type)) {
        const QString name = QLatin1String(column.name);
        names << name;
        marks << QStringLiteral("?");
        assignments << name + QStringLiteral(" = excluded.") + name;
    }
    if (type == Type::accountSetting) {
        // The account's settings come from the server only once a device has saved them: their
        // offset, "+00:00" as much as any other, is the account's choice, and the first-run
        // question is answered here too. The mark stays on the device; the payload has no part
        // of it, and the stored value means what it meant before.
        names << QStringLiteral("timezone_first_run_handled");
        marks << QStringLiteral("1");
        assignments << QStringLiteral("timezone_first_run_handled = 1");
    }
    if (soft) {
        // NULL but for a row that a collision rule keeps out of the live rows on this device.
        names << QStringLiteral("deleted_at");
        marks << QStringLiteral("?");
        assignments << QStringLiteral("deleted_at = excluded.deleted_at");
    }
    names << QStringLiteral("server_version");
    marks << QStringLiteral("?");
    assignments << QStringLiteral("server_version = excluded.server_version");
    if (revision) {
        names << QStringLiteral("local_revision");
        marks << QStringLiteral("0");
    }
    return QStringLiteral(
               "INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT(%4) DO UPDATE SET %5 WHERE "
               "excluded.server_version > %1.server_version")
        .arg(table, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")), key,
             assignments.join(QStringLiteral(", ")));
}

const QString& upsertStatement(Type type) {
    // Built once, before any worker reads them.
    static const std::vector<QString> statements = [] {
        std::vector<QString> all;
        for (const auto& info : syncV5EntityTypes()) all.push_back(buildUpsertStatement(info.type));
        return all;
    }();
    return statements.at(std::size_t(type));
}

SqlValue columnValue(const Column& column, const Json& payload) {
    const char* key = column.key ? column.key : column.name;
    switch (column.source) {
        case Source::value: {
            const auto found = payload.find(key);
            if (found == payload.end()) return {};
            return values::sqlValue(*found, QLatin1String(key));
        }
        case Source::requiredText:
            return values::requiredText(payload, key);
        case Source::requiredBoolean: {
            const auto found = payload.find(key);
            if (found == payload.end() || !found->is_boolean())
                throw StateError(QStringLiteral("Missing boolean %1").arg(QLatin1String(key)));
            return SqlValue(found->get<bool>());
        }
        case Source::instant:
            return values::instantEpochMs(payload, key);
        case Source::nullableInstant:
            return values::nullableInstantEpochMs(payload, key);
        case Source::titleKey:
            return normalizeSyncV5TitleKey(values::requiredText(payload, key));
        case Source::nullableTitleKey: {
            const auto text = values::optionalText(payload, key);
            if (!text) return {};
            return normalizeSyncV5TitleKey(*text);
        }
    }
    return {};
}

Type typeOf(const QString& entityType) {
    if (isSyncV5AccountSetting(entityType)) return Type::accountSetting;
    return values::entityTable(entityType).type;
}

bool hasUpdatedAt(const QString& table) {
    return schemaTable(table).hasColumn(QStringLiteral("updated_at"));
}

const QString kDocument = QStringLiteral("document");
const QString kApplierNote = QStringLiteral("note");
const QString kPerson = QStringLiteral("person");
const QString kPersonEvent = QStringLiteral("person_event");

}  // namespace

bool SyncV5ReplicaApplier::applyLedgerChange(const Json& change) {
    const QString type = values::requiredText(change, "entity_type");
    const QString id = values::requiredText(change, "entity_id");
    const qint64 version =
        values::sqlValue(change.value("server_version", Json()), QStringLiteral("server_version"))
            .toInt64();
    const Json& payload = change.contains("payload") ? change.at("payload") : Json();
    if (values::optionalText(change, "operation") == QLatin1String("upsert")) {
        if (!payload.is_object()) throw StateError(QStringLiteral("Missing upsert payload"));
        return applyUpsert(id, type, payload, version);
    }
    if (!payload.is_object()) throw StateError(QStringLiteral("Missing tombstone"));
    return applyDelete(values::requiredText(payload, "deleted_at"), id, type, version);
}

void SyncV5ReplicaApplier::applyLedgerChanges(const std::vector<Json>& changes) {
    std::vector<Json> written;
    for (const auto& change : changes)
        if (willWrite(change)) written.push_back(change);
    SyncV5Positions::prepare(unit_, written);
    for (const auto& change : changes) applyLedgerChange(change);
}

std::optional<QString> SyncV5ReplicaApplier::currentPerson(const QString& table,
                                                           const QString& entityId) {
    const auto row = unit_.selectOne(
        QStringLiteral("SELECT person_id FROM %1 WHERE id = ?").arg(table), {entityId});
    if (!row) return std::nullopt;
    return row->at(0).toOptionalText();
}

bool SyncV5ReplicaApplier::applyUpsert(const QString& entityId, const QString& entityType,
                                       const Json& payload, qint64 serverVersion,
                                       std::optional<qint64> deletedAtMs) {
    const Type type = typeOf(entityType);
    if (deletedAtMs && liveParents_) liveParents_->clear();
    // Both instants are required of every type, also where the table keeps only one.
    values::instantEpochMs(payload, "created_at");
    values::instantEpochMs(payload, "updated_at");
    // Decided before any statement runs: the insert half of the versioned upsert fires the
    // table's BEFORE INSERT triggers before the key's conflict is found, so an echo (an equal
    // or lower version) of a row whose parent is gone here would be refused by a trigger
    // although it leaves the row as it is.
    if (const auto stored = storedVersion(entityType, entityId); stored && *stored >= serverVersion)
        return false;
    const SyncV5EntityTypeInfo& info = syncV5EntityTypeInfo(type);
    const QString table = values::tableName(info);

    std::optional<QString> previousPerson;
    if (type == Type::personAlias || type == Type::personFact)
        previousPerson = currentPerson(table, entityId);

    if (type == Type::note) SyncV5StandIns::keepNamedRows(unit_, payload);

    SqlArgs args;
    if (!info.singleRow) args.push_back(entityId);
    for (const Column& column : columnsOf(type)) args.push_back(columnValue(column, payload));
    if (!info.singleRow) args.push_back(deletedAtMs ? SqlValue(*deletedAtMs) : SqlValue());
    args.push_back(serverVersion);
    const bool written = unit_.execute(upsertStatement(type), {table}, args) > 0;
    if (!written) return false;
    // The schema wrote the note under a live document: a parent of tag links now.
    if (type == Type::note && !deletedAtMs && liveParents_)
        SyncV5LiveParents::noteWrittenLive(*liveParents_, entityId);

    switch (type) {
        case Type::document: {
            const QString content = values::requiredText(payload, "content");
            // Like the repositories, only a page has a full-text row.
            if (values::optionalText(payload, "document_type") == QLatin1String("page")) {
                replaceFts(kDocument, entityId, content,
                           values::optionalText(payload, "title").value_or(QString()));
            } else {
                deleteFts(kDocument, entityId);
            }
            break;
        }
        case Type::note:
            replaceFts(kApplierNote, entityId, values::requiredText(payload, "raw_content"),
                       QString());
            break;
        case Type::person:
            refreshPersonFts(entityId);
            break;
        case Type::personAlias:
        case Type::personFact: {
            const auto person = values::optionalText(payload, "person_id");
            if (previousPerson && previousPerson != person) refreshPersonFts(*previousPerson);
            if (person) refreshPersonFts(*person);
            break;
        }
        case Type::personImportantDate:
            // The labels are part of the person's search text.
            if (const auto person = values::optionalText(payload, "person_id"))
                refreshPersonFts(*person);
            break;
        case Type::personEvent:
            replaceFts(kPersonEvent, entityId, values::requiredText(payload, "details"),
                       values::requiredText(payload, "title"));
            break;
        default:
            break;
    }
    return true;
}

namespace {

// The parent of a stored live note or person's child whose parent is stored here and deleted: the
// parent's table and id and its deletion time.
struct DeletedParent {
    QString table;
    QString id;
    SqlValue deletedAt;
};

std::optional<DeletedParent> deletedParentOfLiveChild(SyncV5StoreUnit& unit, Type type,
                                                      const QString& entityId) {
    QString parentTable = QStringLiteral("people");
    QString column = QStringLiteral("person_id");
    switch (type) {
        case Type::note:
            parentTable = QStringLiteral("documents");
            column = QStringLiteral("document_id");
            break;
        case Type::personAlias:
        case Type::personFact:
        case Type::personImportantDate:
        case Type::personEvent:
            break;
        default:
            return std::nullopt;
    }
    const auto row = unit.selectOne(
        QStringLiteral("SELECT p.id, p.deleted_at FROM %1 c JOIN %2 p ON p.id = c.%3 WHERE c.id = "
                       "? AND c.deleted_at IS NULL AND p.deleted_at IS NOT NULL")
            .arg(values::tableName(syncV5EntityTypeInfo(type)), parentTable, column),
        {entityId});
    if (!row) return std::nullopt;
    return DeletedParent{parentTable, row->at(0).toText(), row->at(1)};
}

// Runs `write`, a change of a child of `parent`, with the parent live, as the schema asks of any
// change of such a row, and leaves the parent deleted again as it was. A live document of the
// parent's day or title (which the unique indexes of live documents would meet) is marked deleted
// meanwhile the same way. Nothing of the parents is seen outside the caller's transaction.
template <typename Write>
auto writeUnderLiveParent(SyncV5StoreUnit& unit, const DeletedParent& parent, Write write) {
    const QStringList tables{parent.table};
    std::vector<SqlValue> setAside;
    if (parent.table == QLatin1String("documents")) {
        for (const auto& row : unit.select(
                 QStringLiteral("SELECT o.id FROM documents p JOIN documents o ON o.id != p.id AND "
                                "o.deleted_at IS NULL AND o.document_type = p.document_type AND "
                                "(o.title_key = p.title_key OR o.journal_date = p.journal_date) "
                                "WHERE p.id = ?"),
                 {parent.id})) {
            setAside.push_back(row.at(0));
        }
    }
    const QString mark =
        QStringLiteral("UPDATE %1 SET deleted_at = ? WHERE id = ?").arg(parent.table);
    for (const auto& id : setAside) unit.execute(mark, tables, {parent.deletedAt, id});
    unit.execute(mark, tables, {SqlValue(), parent.id});
    const auto restore = [&] {
        unit.execute(mark, tables, {parent.deletedAt, parent.id});
        for (const auto& id : setAside) unit.execute(mark, tables, {SqlValue(), id});
    };
    try {
        auto result = write();
        restore();
        return result;
    } catch (...) {
        restore();
        throw;
    }
}

}  // namespace

bool SyncV5ReplicaApplier::frozenUnderDeletedParent(const QString& entityType,
                                                    const QString& entityId, bool deleting) {
    const Type type = typeOf(entityType);
    if (!SyncV5LiveParents::hasParent(type)) return false;
    // A live note or person's child takes a tombstone under a deleted parent (applyDelete).
    if (deleting && deletedParentOfLiveChild(unit_, type, entityId)) return false;
    const auto row = unit_.selectOne(QStringLiteral("SELECT * FROM %1 WHERE id = ?")
                                         .arg(values::tableName(syncV5EntityTypeInfo(type))),
                                     {entityId});
    if (!row) return false;
    Json fields = DriftWriteContext::rowJson(*row);
    if (deleting && fields.value("deleted_at", Json()).is_null()) fields["deleted_at"] = 0;
    return !SyncV5LiveParents::allowed(unit_, type, fields);
}

bool SyncV5ReplicaApplier::parentNotLive(const Json& change) {
    if (values::optionalText(change, "operation") != QLatin1String("upsert")) return false;
    const auto payload = change.find("payload");
    if (payload == change.end() || !payload->is_object()) return false;
    return !SyncV5LiveParents::allowed(unit_, typeOf(values::requiredText(change, "entity_type")),
                                       *payload, liveParents_ ? &*liveParents_ : nullptr);
}

Json SyncV5ReplicaApplier::storedRow(const Json& change) {
    const Type type = typeOf(values::requiredText(change, "entity_type"));
    const SyncV5EntityTypeInfo& info = syncV5EntityTypeInfo(type);
    const Json& payload = change.at("payload");
    QStringList columns{values::keyColumn(info)};
    std::vector<SqlValue> row{SqlValue(values::requiredText(change, "entity_id"))};
    for (const Column& column : columnsOf(type)) {
        columns << QLatin1String(column.name);
        row.push_back(columnValue(column, payload));
    }
    columns << QStringLiteral("deleted_at") << QStringLiteral("server_version");
    row.push_back(SqlValue());
    row.push_back(SqlValue(change.at("server_version").get<qint64>()));
    if (schemaTable(values::tableName(info)).hasColumn(QStringLiteral("local_revision"))) {
        columns << QStringLiteral("local_revision");
        row.push_back(SqlValue(0));
    }
    return DriftWriteContext::rowJson(
        SqlRow(std::make_shared<const QStringList>(std::move(columns)), std::move(row)));
}

bool SyncV5ReplicaApplier::applyDelete(const QString& deletedAt, const QString& entityId,
                                       const QString& entityType, qint64 serverVersion) {
    // A row that leaves the live rows may be a parent found live before.
    if (liveParents_) liveParents_->clear();
    const Type type = typeOf(entityType);
    // The schema refuses to mark it deleted while its parent is not live (deleted already, or
    // out of the live rows with its parent): the tombstone has nothing left to change.
    if (frozenUnderDeletedParent(entityType, entityId, true)) return false;
    if (type == Type::accountSetting) {
        const auto row = unit_.selectOne(QStringLiteral(
            "SELECT server_version FROM account_settings_cache WHERE singleton_id = 1"));
        if (!row || row->at(0).toInt64() >= serverVersion) return false;
        unit_.execute(QStringLiteral("DELETE FROM account_settings_cache"),
                      {QStringLiteral("account_settings_cache")});
        return true;
    }
    Json tombstone = Json::object();
    tombstone["deleted_at"] = deletedAt.toStdString();
    const qint64 deletedAtMs = values::instantEpochMs(tombstone, "deleted_at");
    const SyncV5EntityTypeInfo& info = syncV5EntityTypeInfo(type);
    const QString table = values::tableName(info);
    std::optional<QString> person;
    if (type == Type::personAlias || type == Type::personFact)
        person = currentPerson(table, entityId);
    const bool stored =
        unit_.selectOne(QStringLiteral("SELECT 1 FROM %1 WHERE id = ?").arg(table), {entityId})
            .has_value();
    SqlArgs args{deletedAtMs};
    QString sql = QStringLiteral("UPDATE %1 SET deleted_at = ?, ").arg(table);
    if (hasUpdatedAt(table)) {
        sql += QStringLiteral("updated_at = ?, ");
        args.push_back(deletedAtMs);
    }
    sql += QStringLiteral("server_version = ? WHERE id = ? AND server_version < ?");
    args.push_back(serverVersion);
    args.push_back(entityId);
    args.push_back(serverVersion);
    const auto update = [&] { return unit_.execute(sql, {table}, args) > 0; };
    // A live note or person's child under a parent deleted here (the server's tombstone of the
    // parent taken in place of a refused revival) takes its own tombstone all the same.
    const bool written = SyncV5LiveParents::deleteUnderDeletedParent(unit_, type, entityId, update);
    // A row left as it is keeps its full-text row too; one that is not stored has none.
    if (!written && stored) return false;
    switch (type) {
        case Type::document:
        case Type::note:
        case Type::person:
        case Type::personEvent:
            deleteFts(values::wireName(info), entityId);
            break;
        case Type::personAlias:
        case Type::personFact:
        case Type::personImportantDate:
            if (type == Type::personImportantDate) person = currentPerson(table, entityId);
            if (person) refreshPersonFts(*person);
            break;
        default:
            break;
    }
    return written;
}

void SyncV5ReplicaApplier::acknowledgeVersion(const QString& entityType, const QString& entityId,
                                              qint64 serverVersion) {
    if (isSyncV5AccountSetting(entityType)) {
        unit_.execute(QStringLiteral("UPDATE account_settings_cache SET server_version = ? WHERE "
                                     "singleton_id = 1 AND server_version < ?"),
                      {QStringLiteral("account_settings_cache")}, {serverVersion, serverVersion});
        return;
    }
    // A child that the schema refuses to change while its parent is not live (deleted
    // together with it, or a live link under a parent deleted meanwhile) keeps its version; a
    // later tombstone leaves the first alone too, and a later version of the second goes the
    // way of a pulled child under a parent that is not live.
    if (frozenUnderDeletedParent(entityType, entityId)) return;
    const QString table = values::tableName(values::entityTable(entityType));
    unit_.execute(
        QStringLiteral("UPDATE %1 SET server_version = ? WHERE id = ? AND server_version < ?")
            .arg(table),
        {table}, {serverVersion, entityId, serverVersion});
}

std::optional<qint64> SyncV5ReplicaApplier::storedVersion(const QString& entityType,
                                                          const QString& entityId) {
    const Type type = typeOf(entityType);
    const SyncV5EntityTypeInfo& info = syncV5EntityTypeInfo(type);
    const auto row =
        info.singleRow
            ? unit_.selectOne(QStringLiteral(
                  "SELECT server_version FROM account_settings_cache WHERE singleton_id = 1"))
            : unit_.selectOne(QStringLiteral("SELECT server_version FROM %1 WHERE id = ?")
                                  .arg(values::tableName(info)),
                              {entityId});
    if (!row) return std::nullopt;
    return row->at(0).toInt64();
}

bool SyncV5ReplicaApplier::willWrite(const Json& change) {
    const qint64 version =
        values::sqlValue(change.value("server_version", Json()), QStringLiteral("server_version"))
            .toInt64();
    const auto stored = storedVersion(values::requiredText(change, "entity_type"),
                                      values::requiredText(change, "entity_id"));
    if (values::optionalText(change, "operation") == QLatin1String("upsert"))
        return !stored || *stored < version;
    return stored && *stored < version &&
           !frozenUnderDeletedParent(values::requiredText(change, "entity_type"),
                                     values::requiredText(change, "entity_id"), true);
}

void SyncV5ReplicaApplier::replaceFts(const QString& entityType, const QString& entityId,
                                      const QString& body, const QString& title) {
    const QString text = entityType == kDocument ? PageContent::plainText(body) : body;
    if (fullText_) {
        fullText_->replace(entityType, entityId, title, text);
        return;
    }
    PlaintextFtsRows::replace(unit_.connection(), entityType, entityId, title, text);
}

void SyncV5ReplicaApplier::deleteFts(const QString& entityType, const QString& entityId) {
    flushFullText();
    PlaintextFtsRows::remove(unit_.connection(), entityType, entityId);
}

void SyncV5ReplicaApplier::refreshPersonFts(const QString& personId) {
    flushFullText();
    PersonSearchText::refresh(unit_.connection(), personId);
}

void SyncV5ReplicaApplier::beginBulkWrite(std::size_t fullTextBatch) {
    fullText_.emplace(unit_.connection(), fullTextBatch);
    liveParents_.emplace();
}

void SyncV5ReplicaApplier::flushBulk() {
    if (fullText_) fullText_->flush();
    if (liveParents_) liveParents_->clear();
}

void SyncV5ReplicaApplier::flushFullText() {
    if (fullText_) fullText_->flush();
}

bool SyncV5LiveParents::hasParent(Type type) {
    switch (type) {
        case Type::note:
        case Type::personAlias:
        case Type::personFact:
        case Type::personImportantDate:
        case Type::personEvent:
        case Type::noteTag:
        case Type::attachmentLink:
            return true;
        default:
            return false;
    }
}

namespace {

// The parent that the schema's trigger asks for, as a query of one id.
const QString liveDocument =
    QStringLiteral("SELECT 1 FROM documents WHERE id = ? AND deleted_at IS NULL");
const QString livePerson =
    QStringLiteral("SELECT 1 FROM people WHERE id = ? AND deleted_at IS NULL");
const QString liveNote = QStringLiteral(
    "SELECT 1 FROM notes n JOIN documents d ON d.id = n.document_id WHERE "
    "n.id = ? AND n.deleted_at IS NULL AND d.deleted_at IS NULL");
const QString livePage = QStringLiteral(
    "SELECT 1 FROM documents WHERE id = ? AND document_type = 'page' AND deleted_at IS NULL");
const QString liveEvent = QStringLiteral(
    "SELECT 1 FROM person_events e JOIN people p ON p.id = e.person_id WHERE "
    "e.id = ? AND e.deleted_at IS NULL AND p.deleted_at IS NULL");
const QString cachedSharedPage =
    QStringLiteral("SELECT 1 FROM shared_page_cache WHERE shared_page_id = ?");

}  // namespace

bool SyncV5LiveParents::deleteUnderDeletedParent(SyncV5StoreUnit& unit, Type type,
                                                 const QString& entityId,
                                                 const std::function<bool()>& write) {
    const auto parent = deletedParentOfLiveChild(unit, type, entityId);
    return parent ? writeUnderLiveParent(unit, *parent, write) : write();
}

void SyncV5LiveParents::noteWrittenLive(Known& known, const QString& noteId) {
    known.insert({&liveNote, noteId});
}

bool SyncV5LiveParents::allowed(SyncV5StoreUnit& unit, Type type, const Json& fields,
                                Known* known) {
    // A link marked deleted needs no parent; a note or a person's child needs it in any state.
    const bool live = fields.value("deleted_at", Json()).is_null();
    const QString* query = nullptr;
    const char* parentKey = nullptr;
    switch (type) {
        case Type::note:
            query = &liveDocument;
            parentKey = "document_id";
            break;
        case Type::personAlias:
        case Type::personFact:
        case Type::personImportantDate:
        case Type::personEvent:
            query = &livePerson;
            parentKey = "person_id";
            break;
        case Type::noteTag:
            if (!live) return true;
            query = &liveNote;
            parentKey = "note_id";
            break;
        case Type::attachmentLink: {
            if (!live) return true;
            const auto parentType = values::optionalText(fields, "parent_type");
            if (parentType == QLatin1String("page")) {
                query = &livePage;
            } else if (parentType == QLatin1String("note")) {
                query = &liveNote;
            } else if (parentType == QLatin1String("person_event")) {
                query = &liveEvent;
            } else if (parentType == QLatin1String("shared_page")) {
                query = &cachedSharedPage;
            } else {
                return true;
            }
            parentKey = "parent_id";
            break;
        }
        default:
            return true;
    }
    // Without a parent id the schema decides.
    const auto parent = values::optionalText(fields, parentKey);
    if (!parent) return true;
    if (!known) return unit.selectOne(*query, {*parent}).has_value();
    std::pair<const QString*, QString> key{query, *parent};
    if (known->count(key)) return true;
    if (!unit.selectOne(*query, {*parent})) return false;
    known->insert(std::move(key));
    return true;
}

void SyncV5StandIns::keepNamedRows(SyncV5StoreUnit& unit, const Json& notePayload) {
    static const std::pair<const char*, QString> kNamed[] = {
        {"category_id",
         QStringLiteral("INSERT INTO categories (id, name, name_key, color, created_at, "
                        "updated_at, deleted_at, server_version) VALUES (?1, ?1, ?1, NULL, 0, 0, "
                        "0, 1)")},
        {"person_id",
         QStringLiteral("INSERT INTO people (id, created_at, updated_at, deleted_at, "
                        "server_version, local_revision) VALUES (?1, 0, 0, 0, 1, 0)")}};
    for (const auto& [column, insert] : kNamed) {
        const auto id = values::optionalText(notePayload, column);
        if (!id) continue;
        const QString table = QLatin1String(column) == QLatin1String("category_id")
                                  ? QStringLiteral("categories")
                                  : QStringLiteral("people");
        if (unit.selectOne(QStringLiteral("SELECT 1 FROM %1 WHERE id = ?").arg(table), {*id}))
            continue;
        unit.execute(insert, {table}, {*id});
    }
    // An important date, under the note's person (the note's own rule), which the schema asks to
    // be live for any row of it: a person deleted here is live for that one statement.
    const auto date = values::optionalText(notePayload, "important_date_id");
    const auto person = values::optionalText(notePayload, "person_id");
    if (!date || !person ||
        unit.selectOne(QStringLiteral("SELECT 1 FROM person_important_dates WHERE id = ?"),
                       {*date}))
        return;
    const auto insert = [&] {
        return unit.execute(
            QStringLiteral("INSERT INTO person_important_dates (id, person_id, label, day, month, "
                           "year, position, created_at, updated_at, deleted_at, server_version) "
                           "VALUES (?1, ?2, ?1, 1, 1, NULL, 0, 0, 0, 0, 1)"),
            {QStringLiteral("person_important_dates")}, {*date, *person});
    };
    if (const auto deleted = unit.selectOne(
            QStringLiteral("SELECT deleted_at FROM people WHERE id = ? AND deleted_at IS NOT NULL"),
            {*person})) {
        writeUnderLiveParent(unit, DeletedParent{QStringLiteral("people"), *person, deleted->at(0)},
                             insert);
    } else {
        insert();
    }
}

QString SyncV5StandIns::received(const QString& alias) {
    return (alias.isEmpty() ? QString() : alias + QLatin1Char('.')) +
           QStringLiteral("created_at != 0");
}

void SyncV5Positions::prepare(SyncV5StoreUnit& unit,
                              const std::vector<nlohmann::ordered_json>& items) {
    // Each table with a unique position among the live rows of a parent, and the parent's
    // columns.
    static const std::pair<Type, QStringList> kPositioned[] = {
        {Type::note, {QStringLiteral("document_id")}},
        {Type::personAlias, {QStringLiteral("person_id")}},
        {Type::personFact, {QStringLiteral("person_id")}},
        {Type::personImportantDate, {QStringLiteral("person_id")}},
        {Type::personEvent, {QStringLiteral("person_id")}},
        {Type::attachmentLink, {QStringLiteral("parent_type"), QStringLiteral("parent_id")}}};
    for (const auto& [type, parent] : kPositioned) {
        const SyncV5EntityTypeInfo& info = syncV5EntityTypeInfo(type);
        const QString wire = values::wireName(info);
        QStringList ids;
        qint64 top = 0;
        for (const auto& item : items) {
            if (values::optionalText(item, "entity_type") != wire) continue;
            // A delete takes no place: its row leaves the live rows where it stands (and a live
            // link whose parent is gone here may be marked deleted, but not moved).
            if (values::optionalText(item, "operation") == QLatin1String("delete")) continue;
            const QString id = values::requiredText(item, "entity_id");
            if (!ids.contains(id)) ids << id;
            const auto payload = item.find("payload");
            const Json* source = payload != item.end() && !payload->is_null()
                                     ? &*payload
                                     : (item.contains("row") ? &item.at("row") : nullptr);
            if (source && source->is_object()) {
                const auto position = source->find("position");
                if (position != source->end() && position->is_number_integer())
                    top = std::max<qint64>(top, position->get<qint64>());
            }
        }
        if (ids.isEmpty()) continue;
        const QString table = values::tableName(info);
        // The stored live rows of the items, by their current parent: each moves above every
        // position of its parent's live rows and of the incoming items. A parent's maximum is
        // read through its position index, never by a scan of the table.
        QStringList marks;
        SqlArgs idArgs;
        for (const auto& id : ids) {
            marks << QStringLiteral("?");
            idArgs.push_back(id);
        }
        std::map<QStringList, QStringList> byParent;
        for (const auto& row : unit.select(
                 QStringLiteral("SELECT id, %1 FROM %2 WHERE id IN (%3) AND deleted_at IS NULL")
                     .arg(parent.join(QStringLiteral(", ")), table, marks.join(QLatin1Char(','))),
                 idArgs)) {
            QStringList key;
            for (int i = 1; i < row.size(); ++i) key << row.at(i).toText();
            byParent[key] << row.at(0).toText();
        }
        QStringList tests;
        for (const auto& column : parent) tests << column + QStringLiteral(" = ?");
        for (const auto& [key, moved] : byParent) {
            SqlArgs parentArgs;
            for (const auto& value : key) parentArgs.push_back(value);
            const auto live = unit.selectOne(
                QStringLiteral("SELECT MAX(position) AS position FROM %1 WHERE %2 AND deleted_at "
                               "IS NULL")
                    .arg(table, tests.join(QStringLiteral(" AND "))),
                parentArgs);
            qint64 parentTop = top;
            if (live && !live->at(0).isNull())
                parentTop = std::max(parentTop, live->at(0).toInt64());
            SqlArgs args{positionAfter(parentTop, 1)};
            QStringList movedMarks;
            for (const auto& id : moved) {
                movedMarks << QStringLiteral("?");
                args.push_back(id);
            }
            unit.execute(QStringLiteral("UPDATE %1 SET position = position + ? WHERE id IN (%2) "
                                        "AND deleted_at IS NULL")
                             .arg(table, movedMarks.join(QLatin1Char(','))),
                         {table}, args);
        }
    }
}

}  // namespace vellumby
