/*
 * Derives a repeatable id through Qt's version 5 UUID, without Qt's default braces.
 */
#include "utils/name_based_uuid.h"

#include <QUuid>

namespace vellumby {

QString nameBasedUuid(const QString& namespaceUuid, const QString& name) {
    return QUuid::createUuidV5(QUuid::fromString(namespaceUuid), name)
        .toString(QUuid::WithoutBraces);
}

}  // namespace vellumby
