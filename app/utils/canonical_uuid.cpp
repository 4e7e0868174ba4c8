#include "utils/canonical_uuid.h"

#include <QRegularExpression>

namespace vellumby {

bool isCanonicalUuid(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral(
        "\\A[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\z"));
    return pattern.match(text).hasMatch();
}

}  // namespace vellumby
