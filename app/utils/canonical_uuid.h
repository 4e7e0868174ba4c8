#pragma once

#include <QString>

namespace vellumby {

// Whether `text` is a UUID in the form every stored id has: lower-case hexadecimal
// 8-4-4-4-12, version digit 1 to 8, variant digit 8, 9, a or b.
bool isCanonicalUuid(const QString& text);

}  // namespace vellumby
