/*
 * Fills both values in one pass, so a "%1" inside them stays literal.
 */
#include "domain/repositories/entry_deleted.h"

namespace vellumby {

EntryDeleted::EntryDeleted(const QString& entityType, const QString& id)
    : Error(QStringLiteral("The %1 %2 was deleted meanwhile").arg(entityType, id)) {}

}  // namespace vellumby
