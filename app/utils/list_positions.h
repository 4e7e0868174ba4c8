#pragma once

#include <QString>
#include <QtGlobal>

#include "utils/errors.h"

namespace vellumby {

// The position `step` places after `last` in an ordered list (notes of a document, a person's
// rows, a parent's attachments). Positions also come from the server, which allows any
// non-negative 64-bit value: a list whose last row stands too near the top has no room after it,
// and the write fails with StateError instead of wrapping around.
inline qint64 positionAfter(qint64 last, qint64 step) {
    qint64 next = 0;
    if (__builtin_add_overflow(last, step, &next)) {
        throw StateError(QStringLiteral("No position is left after ") + QString::number(last));
    }
    return next;
}

}  // namespace vellumby
