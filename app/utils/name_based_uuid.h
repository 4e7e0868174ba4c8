#pragma once

#include <QString>

namespace vellumby {

// The name-based (version 5) UUID of `name` in the namespace `namespaceUuid`, in lower-case
// canonical text: the same name gives the same id on every device.
QString nameBasedUuid(const QString& namespaceUuid, const QString& name);

}  // namespace vellumby
