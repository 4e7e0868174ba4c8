#pragma once

#include <QString>

namespace vellumby {

// The comparison key of a human-entered name (page titles, category, tag and alias
// names, person facts): NFKC, full case folding, default-ignorable characters dropped,
// NFKC again, runs of white space collapsed to one space and trimmed. Two names with
// the same key are the same name, on every device and on the server.
// Fails with FormatError "title must not normalize to an empty key" when nothing is left.
QString normalizeSyncV5TitleKey(const QString& text);

}  // namespace vellumby
