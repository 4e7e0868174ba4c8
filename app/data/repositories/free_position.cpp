/*
 * Finds a position that no other live row of the scope holds, by up to three reads in turn:
 * whether the requested place is taken, where the row itself stands, and where the last live row
 * stands.
 */
#include "data/repositories/free_position.h"

#include "utils/list_positions.h"

namespace vellumby {

namespace {

struct ScopeSql {
    const char* table;
    const char* condition;
};

// The statement texts are made only from this table of ours.
ScopeSql scopeSql(PositionScope scope) {
    switch (scope) {
        case PositionScope::personEvents:
            return {"person_events", "person_id = ?"};
        case PositionScope::attachmentLinks:
            return {"attachment_links", "parent_type = ? AND parent_id = ?"};
    }
    return {"person_events", "person_id = ?"};
}

}  // namespace

qint64 freePosition(DriftWriteContext& context, PositionScope scope, const SqlArgs& scopeKey,
                    const QString& entityId, qint64 requested) {
    const ScopeSql sql = scopeSql(scope);
    const QString table = QLatin1String(sql.table);
    const QString condition = QLatin1String(sql.condition);

    SqlArgs args = scopeKey;
    args.push_back(requested);
    args.push_back(entityId);
    if (!context.selectOne(QStringLiteral("SELECT id FROM %1 WHERE %2 AND position = ? AND id != ? "
                                          "AND deleted_at IS NULL LIMIT 1")
                               .arg(table, condition),
                           args)) {
        return requested;
    }

    // The arguments are bound in the order of the placeholders, and here the id stands before the
    // scope condition, so the list is built anew with the id first.
    args = {entityId};
    args.insert(args.end(), scopeKey.begin(), scopeKey.end());
    if (const auto own = context.selectOne(
            QStringLiteral("SELECT position FROM %1 WHERE id = ? AND %2 AND deleted_at IS NULL")
                .arg(table, condition),
            args)) {
        return own->integer(QStringLiteral("position"));
    }

    const auto last = context.selectOne(
        QStringLiteral("SELECT MAX(position) AS position FROM %1 WHERE %2 AND deleted_at IS NULL")
            .arg(table, condition),
        scopeKey);
    // MAX without GROUP BY gives one row even when nothing matches, so `last` always holds a row
    // and only its value can be null; an empty scope starts at 0.
    return last->at(0).isNull() ? 0 : positionAfter(last->at(0).toInt64(), 1);
}

}  // namespace vellumby
