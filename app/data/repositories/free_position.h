#pragma once

#include <QString>

#include "data/repositories/drift_write_context.h"

namespace vellumby {

// The ordered rows that a free position is chosen among.
enum class PositionScope {
    personEvents,     // one person's events; the scope key is the person id
    attachmentLinks,  // one parent's attachment links; the scope key is (parent type, parent id)
};

// The position at which `entityId` is written among the live rows of its scope: `requested`
// when no other live row holds it; else the entity's own current position when it is live in
// the scope; else after the last live row (0 when there is none).
qint64 freePosition(DriftWriteContext& context, PositionScope scope, const SqlArgs& scopeKey,
                    const QString& entityId, qint64 requested);

}  // namespace vellumby
