#pragma once

#include <QString>

namespace vellumby {

// White space exactly as QChar::isSpace (and so QString::trimmed) sees it, as a character
// class for QRegularExpression: tab to carriage return, U+0085 and every Unicode separator
// (which includes the space and U+00A0). The expression's own `\s` is ASCII-only, and the
// option that widens it to Unicode widens `\d` and `\w` as well; the text rules that both
// trim and match use this class so that the two agree.
inline QString whiteSpaceClass() { return QStringLiteral("[\\t-\\r\\x{85}\\p{Z}]"); }

}  // namespace vellumby
