#include "data/sync/sync_v5_orphan_children.h"

#include "data/database/schema_definition.h"

namespace vellumby {

namespace {

namespace values = SyncV5StoreValues;
using Json = nlohmann::ordered_json;
using Type = SyncV5EntityType;

const Type kPersonChildren[] = {Type::personAlias, Type::personFact, Type::personImportantDate,
                                Type::personEvent};

}  // namespace

std::optional<SyncV5OrphanChildren::Parent> SyncV5OrphanChildren::parentOf(Type type) {
    switch (type) {
        case Type::note:
            return Parent{QStringLiteral("documents"), QStringLiteral("document_id")};
        case Type::personAlias:
        case Type::personFact:
        case Type::personImportantDate:
        case Type::personEvent:
            return Parent{QStringLiteral("people"), QStringLiteral("person_id")};
        default:
            return std::nullopt;
    }
}

void SyncV5OrphanChildren::deleteLiveChildren(SyncV5StoreUnit& unit, SyncV5ReplicaApplier& applier,
                                              SyncV5QueuedChanges& queued, const Json& change) {
    if (values::optionalText(change, "operation") == QLatin1String("upsert")) return;
    const QString parentType = values::requiredText(change, "entity_type");
    std::vector<Type> children;
    if (parentType == QLatin1String("document")) {
        children = {Type::note};
    } else if (parentType == QLatin1String("person")) {
        children.assign(std::begin(kPersonChildren), std::end(kPersonChildren));
    } else {
        return;
    }
    // A tombstone that leaves the row as it is deletes nothing here.
    if (!applier.willWrite(change)) return;
    const QString parentId = values::requiredText(change, "entity_id");
    bool personChanged = false;
    for (const Type type : children) {
        const SyncV5EntityTypeInfo& info = syncV5EntityTypeInfo(type);
        const QString table = values::tableName(info);
        const QString column = parentOf(type)->column;
        for (const auto& row : unit.select(
                 QStringLiteral("SELECT * FROM %1 WHERE %2 = ? AND deleted_at IS NULL ORDER BY id")
                     .arg(table, column),
                 {parentId})) {
            const QString id = row.text(QStringLiteral("id"));
            DriftWriteContext& context = queued.next(1);
            context.captureRollback(type, id, row);
            QString sql = QStringLiteral("UPDATE %1 SET deleted_at = ?").arg(table);
            SqlArgs args{unit.nowMs()};
            if (schemaTable(table).hasColumn(QStringLiteral("updated_at"))) {
                sql += QStringLiteral(", updated_at = ?");
                args.push_back(unit.nowMs());
            }
            if (schemaTable(table).hasColumn(QStringLiteral("local_revision")))
                sql += QStringLiteral(", local_revision = local_revision + 1");
            sql += QStringLiteral(" WHERE id = ?");
            args.push_back(id);
            context.execute(sql, args, {table});
            context.deleteChange(type, id, row.integer(QStringLiteral("server_version")));
            if (type == Type::note || type == Type::personEvent) {
                applier.deleteFts(values::wireName(info), id);
            } else {
                personChanged = true;
            }
        }
    }
    if (personChanged) applier.refreshPersonFts(parentId);
}

void SyncV5OrphanChildren::deleteUnstoredChild(SyncV5StoreUnit& unit, SyncV5QueuedChanges& queued,
                                               const QString& entityType, const QString& entityId,
                                               qint64 serverVersion) {
    const Type type = values::entityTable(entityType).type;
    DriftWriteContext& context = queued.next(1);
    const auto stored = unit.selectOne(QStringLiteral("SELECT * FROM %1 WHERE id = ?")
                                           .arg(values::tableName(syncV5EntityTypeInfo(type))),
                                       {entityId});
    context.captureRollback(type, entityId, stored);
    context.deleteChange(type, entityId, serverVersion);
}

}  // namespace vellumby
