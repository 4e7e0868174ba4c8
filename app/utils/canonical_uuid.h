#pragma once

#include <QString>

namespace vellumby {

// Which letters a canonical UUID may have.
enum class UuidLetters { lowerCase, eitherCase };

// Whether `text` is a UUID in the form every stored id has: hexadecimal 8-4-4-4-12, version
// digit 1 to 8, variant digit 8, 9, a or b; in lower case unless `letters` allows either.
// Checked character by character: it runs on the way to the first frame, where compiling a
// pattern costs more than the whole check.
bool isCanonicalUuid(const QString& text, UuidLetters letters = UuidLetters::lowerCase);

}  // namespace vellumby
